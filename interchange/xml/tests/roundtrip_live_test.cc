// Export, import into the same schema emptied of its objects, export again: the two
// documents are identical but for the generation date and a consistent renumbering of
// the objects. Once for the example program's database, once for a fixture of every type.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvxml/runs.h"
#include "sample_fixture.h"

#if defined(KVS_PROGRAM_PATH) && defined(KV_EXAMPLE_PROGRAM_PATH)

// Each test fills a live server's database and passes its own connection to
// ExportEmptyImportExport, which writes first.xml, removes the objects of the listed classes,
// loads first.xml back and writes second.xml. The library entries run while the thread has no
// current connection, so RunEntry detaches the caller's before each one and sets it again after,
// which makes it current once more for the removal and the later checks. The two texts, stripped
// of their date, are compared after Renumbered, because imported objects get new OIDs.
extern char** environ;

namespace {

// A file that cannot be opened reads as an empty string, not as an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs an entry with the calling thread's connection put aside; the result text.
template <typename Entry>
std::string RunEntry(KvConnection own, Entry entry) {
  // EXPECT rather than ASSERT: a fatal assertion needs a void function, and the connection must be
  // set again below even when a check fails.
  EXPECT_EQ(KvNoCurrentConnection(), STS_KORVANE_SUCCESS);
  char* result = entry();
  // The text is copied before XMLFree releases it; a null result becomes empty text, which fails
  // the callers' prefix checks.
  std::string text = result != nullptr ? result : "";
  XMLFree(result);
  EXPECT_EQ(KvSetCurrentConnection(own), STS_KORVANE_SUCCESS) << KvError();
  return text;
}

// Export, empty, import, export; the two documents.
struct RoundTrip {
  std::string first;
  std::string second;
};

RoundTrip ExportEmptyImportExport(KvConnection own, const std::string& database, const std::string& directory,
                                  const std::vector<const char*>& classes) {
  const std::string first_path = directory + "/first.xml";
  const std::string second_path = directory + "/second.xml";
  RoundTrip trip;
  std::string result = RunEntry(own, [&] {
    return XMLExportDataFile("localhost", database.c_str(), nullptr, nullptr, first_path.c_str());
  });
  // rfind from position 0 can match only at the start, so this tests a prefix and leaves the rest
  // of the text open.
  EXPECT_EQ(result.rfind("XML Data exporting completed.\n", 0), 0u) << result;
  kvxmltest::RemoveAll(classes);
  result = RunEntry(own, [&] {
    return XMLImportDataFile("localhost", database.c_str(), nullptr, nullptr, first_path.c_str());
  });
  EXPECT_EQ(result.rfind("XML Data loading completed.\n", 0), 0u) << result;
  result = RunEntry(own, [&] {
    return XMLExportDataFile("localhost", database.c_str(), nullptr, nullptr, second_path.c_str());
  });
  EXPECT_EQ(result.rfind("XML Data exporting completed.\n", 0), 0u) << result;
  trip.first = kvxmltest::WithoutDate(ReadFile(first_path));
  trip.second = kvxmltest::WithoutDate(ReadFile(second_path));
  return trip;
}

class ExampleRoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.Available()) GTEST_SKIP() << "the development server is not built";
    ASSERT_TRUE(server_.Start()) << server_.Log();
  }
  void TearDown() override {
    // TearDown also runs after a skipped or failed SetUp, when no connection was allocated.
    if (connection_ == 0) return;
    KvNoCurrentConnection();
    KvDisconnectDatabase(connection_);
    KvFreeConnection(connection_);
  }

  kvtest::LiveServer server_{KVS_PROGRAM_PATH};
  KvConnection connection_ = 0;
};

TEST_F(ExampleRoundTripTest, TheExampleProgramsDatabase) {
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>("korvane_example"), const_cast<char*>("localhost"),
                  const_cast<char*>(server_.database().c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is discarded; the example's error output still reaches the test log.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // posix_spawn returns the error number itself, so 0 means the process was started.
  ASSERT_EQ(posix_spawn(&pid, KV_EXAMPLE_PROGRAM_PATH, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The export must not begin until the example has exited with status 0, or it could miss
  // objects.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << server_.Log();

  ASSERT_EQ(KvAllocateConnection(&connection_), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvConnectDatabase(connection_, "localhost", server_.database().c_str(), nullptr, nullptr),
            STS_KORVANE_SUCCESS)
      << KvError();
  ASSERT_EQ(KvSetCurrentConnection(connection_), STS_KORVANE_SUCCESS);
  const RoundTrip trip =
      ExportEmptyImportExport(connection_, server_.database(), server_.home(), {"Employee", "Department"});
  // Two documents without objects would also compare equal, so the first must show both classes.
  EXPECT_NE(trip.first.find("<Department oid=\""), std::string::npos) << trip.first;
  EXPECT_NE(trip.first.find("<Employee oid=\""), std::string::npos) << trip.first;
  // Equal raw texts would mean the old OIDs came back; only the renumbered forms may match.
  EXPECT_NE(trip.first, trip.second) << "the objects are new ones";
  EXPECT_EQ(kvxmltest::Renumbered(trip.first), kvxmltest::Renumbered(trip.second));
}

using kvxmltest::SampleTest;

TEST_F(SampleTest, EveryValueTypeSurvivesARoundTrip) {
  ASSERT_NO_FATAL_FAILURE(MakeSamples());

  const RoundTrip trip = ExportEmptyImportExport(connection_, server_.database(), server_.home(), {"Sample"});
  EXPECT_NE(trip.first.find("<au KvBasicType=\"KV_AUDIO\" segment=\"1\" seg_total=\"1\"></au>"), std::string::npos);
  EXPECT_NE(trip.first.find("<any KvBasicType=\"KV_INTERVAL\">"), std::string::npos);
  // The samples were removed between the exports, so the two counted here come from the import.
  EXPECT_EQ(Instances("Sample"), 2u);
  EXPECT_EQ(kvxmltest::Renumbered(trip.first), kvxmltest::Renumbered(trip.second));
}

}  // namespace

#endif

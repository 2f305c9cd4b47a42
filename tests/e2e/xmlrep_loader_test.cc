// kv_xmlrep against one port monitor and three development servers (db1 to db3 at
// localhost) seeded alike by kv_sdl from the sample schema: a container document lands
// whole and in document order in each database, a document with primary-key declarations
// loads too, and a database that is not started, refuses a commit, dies at a commit (or
// after making it) or holds a commit while the loader is killed fails alone and is left
// for recovery, which loads nothing twice.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "portmon_support.h"
#include "wait_for.h"

namespace {

const std::string kKvs = e2e::BuiltProgram("devserver/kvs");
const std::string kSdl = e2e::BuiltProgram("tools/schema/kv_sdl");
const std::string kXml = e2e::BuiltProgram("interchange/xml/kv_xml");
const std::string kLoader = e2e::BuiltProgram("tools/xmlrep/kv_xmlrep");
const std::string kExamples = std::string(getenv("KORVANE_TEST_SOURCE") != nullptr ? getenv("KORVANE_TEST_SOURCE")
                                                                                     : ".") +
                              "/examples";

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Runs the loader; its exit status (low byte) or -1 when it did not exit.
int RunLoader(const std::vector<std::string>& args, std::string* output) {
  const int status = e2e::Run(kLoader, args, output);
  return status;
}

class XmlrepE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& program : {kSdl, kXml, kLoader}) {
      if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " not built";
    }
    ASSERT_TRUE(monitor_.ready) << e2e::ReadFile(monitor_.output_path);
    std::filesystem::create_directories(installation_.root() + "/rec");
  }

  // Starts database `name` and seeds it with the sample schema. The server's test faults
  // (when given) count only the calls after the seeding.
  void StartDatabase(const std::string& name, const std::string& faults = "") {
    installation_.WriteDatabaseConfig(name, false);
    const std::string armed = installation_.root() + "/" + name + ".armed";
    if (!faults.empty()) {
      installation_.Set("KVS_TEST_FAULTS", faults);
      installation_.Set("KVS_TEST_FAULTS_AFTER", armed);
    }
    servers_[name] = std::make_unique<e2e::Child>(kKvs, std::vector<std::string>{name, "initialize"},
                                                  installation_.root() + "/" + name + ".out");
    installation_.Unset("KVS_TEST_FAULTS");
    installation_.Unset("KVS_TEST_FAULTS_AFTER");
    ASSERT_TRUE(e2e::ListedByMonitor(Upper(name))) << e2e::ReadFile(installation_.root() + "/" + name + ".out");
    std::string output;
    ASSERT_EQ(e2e::Run(kSdl, {"-d", name + "@localhost", "import", "-odl", kExamples + "/library.odl"}, &output), 0)
        << output;
    if (!faults.empty()) std::ofstream{armed};
  }

  void StartDatabasesWithFaultyDb2(const std::string& faults) {
    StartDatabase("db1");
    StartDatabase("db2", faults);
    StartDatabase("db3");
  }

  // Starts database `name` again over what it holds, without faults, once the monitor has
  // let the ended server's registration go.
  void RestartDatabase(const std::string& name) {
    ASSERT_TRUE(e2e::UnlistedByMonitor(Upper(name)));
    servers_[name] = std::make_unique<e2e::Child>(kKvs, std::vector<std::string>{name, "start"},
                                                  installation_.root() + "/" + name + ".restart.out");
    ASSERT_TRUE(e2e::ListedByMonitor(Upper(name)))
        << e2e::ReadFile(installation_.root() + "/" + name + ".restart.out");
  }

  static std::string Upper(std::string name) {
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
  }

  std::string ServerLog(const std::string& name) { return e2e::ReadFile(installation_.log() + "/" + name + ".log"); }

  // Each of Org1..Org<count> once in `database`, and nothing else.
  void ExpectWholeDocument(const std::string& database, int count) {
    SCOPED_TRACE(database);
    const std::string exported = Export(database);
    EXPECT_EQ(Occurrences(exported, "<Organisation"), static_cast<size_t>(count)) << exported;
    for (int i = 1; i <= count; ++i) EXPECT_EQ(Occurrences(exported, ">Org" + std::to_string(i) + "<"), 1u) << i;
  }

  std::string Config(int commit) {
    const std::string path = installation_.root() + "/load.cfg";
    std::ofstream(path) << "<recovery_path>" << installation_.root() << "/rec</recovery_path>\n<commit>" << commit
                        << "</commit>\n<server>db1@localhost</server>\n<server>db2@localhost</server>\n"
                           "<server>db3@localhost</server>\n";
    return path;
  }

  // A container document of `count` organisations named Org1, Org2, ...
  std::string Document(int count) {
    const std::string path = installation_.root() + "/orgs.xml";
    std::ofstream out(path);
    out << "<?xml version=\"1.0\"?>\n<?kv_xml container=\"yes\"?>\n<KvContainer>\n";
    for (int i = 1; i <= count; ++i) out << "<Organisation><name>Org" << i << "</name></Organisation>\n";
    out << "</KvContainer>\n";
    return path;
  }

  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = installation_.root() + "/" + name;
    std::ofstream(path) << text;
    return path;
  }

  std::string Recovery(const std::string& xml_name) {
    return e2e::ReadFile(installation_.root() + "/rec/recovery." + xml_name);
  }

  std::string Export(const std::string& database) {
    std::string output;
    EXPECT_EQ(e2e::Run(kXml, {"-d", database + "@localhost", "-xml", "-out", "-full"}, &output), 0) << output;
    return output;
  }

  // After a run in which db2 alone failed at its second commit of four objects: the
  // recovery file reads `recovery` (a pattern), and db2 holds `held` organisations.
  void ExpectDb2LeftAfterItsFirstBatch(const std::string& output, const std::string& recovery, size_t held = 4) {
    EXPECT_NE(output.find("0:  failed server is db2@localhost\n"), std::string::npos) << output;
    EXPECT_EQ(Occurrences(output, "0:  failed server is "), 1u) << output;
    EXPECT_TRUE(std::regex_match(Recovery("orgs.xml"), std::regex(recovery))) << Recovery("orgs.xml");
    EXPECT_EQ(Occurrences(Export("db2"), "<Organisation"), held);
  }

  // -recover loads db2's last `rest` objects alone; then every database holds the document
  // once.
  void RecoverDb2(const std::string& config, const std::string& document, int rest = 5,
                  const std::string& doubt = "") {
    std::string output;
    ASSERT_EQ(RunLoader({"-recover", "-cfg", config, document}, &output), 9) << output;
    EXPECT_EQ(Occurrences(output, "0:  loaded " + std::to_string(rest) + " objects\n"), 1u) << output;
    EXPECT_EQ(Occurrences(output, "0:  loaded "), 1u) << output;
    if (!doubt.empty()) EXPECT_NE(output.find("0:  " + doubt + "\n"), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(installation_.root() + "/rec/recovery.orgs.xml"));
    for (const char* name : {"db1", "db2", "db3"}) ExpectWholeDocument(name, 9);
  }

  e2e::Installation installation_;
  e2e::Monitor monitor_{installation_};
  std::map<std::string, std::unique_ptr<e2e::Child>> servers_;
};

TEST_F(XmlrepE2e, EveryDatabaseReceivesTheWholeDocumentInOrder) {
  for (const char* name : {"db1", "db2", "db3"}) StartDatabase(name);
  const std::string config = Config(10);
  std::string output;
  ASSERT_EQ(RunLoader({"-cfg", config, Document(25)}, &output), 9) << output;
  EXPECT_EQ(Occurrences(output, "0:  loaded 25 objects\n"), 3u) << output;
  EXPECT_FALSE(std::filesystem::exists(installation_.root() + "/rec/recovery.orgs.xml"));
  for (const char* name : {"db1", "db2", "db3"}) {
    SCOPED_TRACE(name);
    const std::string exported = Export(name);
    EXPECT_EQ(Occurrences(exported, "<Organisation"), 25u) << exported;
    size_t last = 0;
    for (int i = 1; i <= 25; ++i) {
      const size_t at = exported.find(">Org" + std::to_string(i) + "</name>");
      ASSERT_NE(at, std::string::npos) << i;
      EXPECT_GT(at, last) << i;
      last = at;
    }
  }
  // Primary-key declarations resolve on a connected thread: organisations found again
  // by name get no second object.
  const std::string keyed = installation_.root() + "/keyed.xml";
  std::ofstream(keyed) << "<?xml version=\"1.0\"?>\n<?kv_xml container=\"yes\" KvPrimaryKey=\"Organisation::name\" "
                          "KvEntryPointDictionary=\"PartyByName\"?>\n<KvContainer>\n"
                          "<Organisation><name>Org3</name></Organisation>\n"
                          "<Organisation><name>Keyed</name></Organisation>\n</KvContainer>\n";
  ASSERT_EQ(RunLoader({"-cfg", config, keyed}, &output), 9) << output;
  for (const char* name : {"db1", "db2", "db3"}) {
    const std::string exported = Export(name);
    EXPECT_EQ(Occurrences(exported, ">Org3</name>"), 1u) << name;
    EXPECT_EQ(Occurrences(exported, ">Keyed</name>"), 1u) << name;
  }
  // The sample document: its staff are made by reference, then filled by their own
  // elements within the batch, so the checked commit finds every required value; a
  // biography (held in UTF-16) written as plain text is stored widened.
  ASSERT_EQ(RunLoader({"-cfg", config, kExamples + "/library.xml"}, &output), 9) << output;
  EXPECT_EQ(Occurrences(output, "0:  loaded 3 objects\n"), 3u) << output;
  std::string biography = "<biography KvBasicType=\"KV_TEXT\" CharEncoding=\"UTF16\">";
  for (const char c : std::string("Mends torn spines.")) {
    char unit[8];
    std::snprintf(unit, sizeof unit, "%02X00", static_cast<unsigned>(c));
    biography += unit;
  }
  biography += "</biography>";
  for (const char* name : {"db1", "db2", "db3"}) {
    const std::string exported = Export(name);
    for (const char* person : {">Ann Archer</name>", ">Bob Binder</name>", ">Herman Melville</name>"}) {
      EXPECT_EQ(Occurrences(exported, person), 1u) << name << person;
    }
    EXPECT_EQ(Occurrences(exported, biography), 1u) << name << exported;
  }
}

TEST_F(XmlrepE2e, ADatabaseNotStartedFailsAloneAndIsLeftForRecovery) {
  StartDatabase("db1");
  StartDatabase("db3");
  const std::string config = Config(4);
  std::string output;
  ASSERT_EQ(RunLoader({"-cfg", config, Document(9)}, &output), 34) << output;
  EXPECT_EQ(Occurrences(output, "0:  loaded 9 objects\n"), 2u) << output;
  EXPECT_NE(output.find("0:  failed server is db2@localhost\n"), std::string::npos) << output;
  const std::string log = e2e::ReadFile(installation_.log() + "/db2@localhost.log");
  EXPECT_NE(log.find("KvConnectDatabase:  error 0x"), std::string::npos) << log;
  // The databases loaded stay in the file, marked done, until every one is.
  EXPECT_EQ(e2e::ReadFile(installation_.root() + "/rec/recovery.orgs.xml"),
            "db1@localhost 9 done\ndb2@localhost 0\ndb3@localhost 9 done\n");
  EXPECT_EQ(Occurrences(Export("db1"), "<Organisation"), 9u);

  // A run without -recover is refused; once db2 runs, -recover loads db2 alone.
  ASSERT_NE(RunLoader({"-cfg", config, installation_.root() + "/orgs.xml"}, &output), 9);
  EXPECT_NE(output.find("-recover option not specified but found"), std::string::npos) << output;
  StartDatabase("db2");
  ASSERT_EQ(RunLoader({"-recover", "-cfg", config, installation_.root() + "/orgs.xml"}, &output), 9) << output;
  EXPECT_EQ(Occurrences(output, "0:  loaded 9 objects\n"), 1u) << output;
  EXPECT_FALSE(std::filesystem::exists(installation_.root() + "/rec/recovery.orgs.xml"));
  for (const char* name : {"db1", "db2", "db3"}) EXPECT_EQ(Occurrences(Export(name), "<Organisation"), 9u) << name;
}

// db2 refuses its second commit: it alone fails with the first batch kept and nothing
// left open; -recover then loads it from its first object not committed.
TEST_F(XmlrepE2e, ARefusedCommitFailsThatDatabaseAloneAndRecoveryResumesIt) {
  StartDatabasesWithFaultyDb2("kvs_oos_commit:2:" + std::to_string(0x85A808A));
  const std::string config = Config(4);
  const std::string document = Document(9);
  std::string output;
  ASSERT_EQ(RunLoader({"-cfg", config, document}, &output), 34) << output;
  EXPECT_NE(output.find("0:  KvCommitTransaction:  error 0x85a808a\n"), std::string::npos) << output;
  ExpectDb2LeftAfterItsFirstBatch(output, "db1@localhost 9 done\ndb2@localhost 4\ndb3@localhost 9 done\n");
  ExpectWholeDocument("db3", 9);
  RecoverDb2(config, document);
}

// db2's server dies at its second commit, either as it arrives ("exit": not made) or once it
// is made, before its answer ("exitafter"): db2 alone fails with that commit in doubt;
// restarted, -recover finds out whether it was made from an object it created, so db2 gets
// every object once.
struct DyingCommit {
  const char* action;
  const char* logged;  // the server's log line of the fault
  size_t held;       // organisations db2 holds after the failed run
  int rest;          // objects -recover loads into db2
  const char* doubt;  // what -recover says of the commit in doubt
};

class XmlrepDyingServer : public XmlrepE2e, public ::testing::WithParamInterface<DyingCommit> {};

TEST_P(XmlrepDyingServer, RecoveryLoadsNothingTwice) {
  const DyingCommit& c = GetParam();
  StartDatabasesWithFaultyDb2(std::string("kvs_oos_commit:2:") + c.action);
  const std::string config = Config(4);
  const std::string document = Document(9);
  std::string output;
  ASSERT_EQ(RunLoader({"-cfg", config, document}, &output), 34) << output;
  EXPECT_EQ(servers_["db2"]->Wait(30000), 75) << ServerLog("db2");
  EXPECT_NE(ServerLog("db2").find(c.logged), std::string::npos) << ServerLog("db2");
  RestartDatabase("db2");
  ExpectDb2LeftAfterItsFirstBatch(output, "db1@localhost 9 done\ndb2@localhost 4 8 0x[0-9a-f]+\ndb3@localhost 9 done\n",
                                  c.held);
  RecoverDb2(config, document, c.rest, c.doubt);
}

INSTANTIATE_TEST_SUITE_P(
    Commits, XmlrepDyingServer,
    ::testing::Values(DyingCommit{"exit", "Test fault: exiting at kvs_oos_commit call 2", 4, 5,
                                  "the commit in doubt of objects 5 to 8 was not made"},
                      DyingCommit{"exitafter", "Test fault: exiting after kvs_oos_commit", 8, 1,
                                  "the commit in doubt of objects 5 to 8 was made"}),
    [](const ::testing::TestParamInfo<DyingCommit>& info) { return std::string(info.param.action); });

// The loader is killed while db2 holds its second commit (db1 and db3 have committed
// theirs and wait for it): the recovery file tells each database's committed objects,
// the held batch is not in db2, a run without -recover is refused and -recover
// completes every database.
TEST_F(XmlrepE2e, ALoaderKilledDuringACommitLeavesAConsistentRecoveryFile) {
  StartDatabasesWithFaultyDb2("kvs_oos_commit:2:hold");
  const std::string config = Config(4);
  const std::string document = Document(9);
  // db2's second commit is in doubt, with an object it made.
  const std::regex expected("db1@localhost 8\ndb2@localhost 4 8 0x[0-9a-f]+\ndb3@localhost 8\n");
  {
    e2e::Child loader(kLoader, {"-cfg", config, document}, installation_.root() + "/loader.out");
    ASSERT_TRUE(kvtest::WaitFor([&] {
      return ServerLog("db2").find("Test fault: holding kvs_oos_commit call 2") != std::string::npos &&
             std::regex_match(Recovery("orgs.xml"), expected);
    })) << Recovery("orgs.xml") << e2e::ReadFile(installation_.root() + "/loader.out");
    EXPECT_EQ(loader.StopWith(SIGKILL, 10000), -1);
  }
  ASSERT_TRUE(kvtest::WaitFor([&] { return ServerLog("db2").find("Test fault: dropped") != std::string::npos; }));
  EXPECT_TRUE(std::regex_match(Recovery("orgs.xml"), expected)) << Recovery("orgs.xml");
  EXPECT_EQ(Occurrences(Export("db2"), "<Organisation"), 4u);
  for (const char* name : {"db1", "db3"}) EXPECT_EQ(Occurrences(Export(name), "<Organisation"), 8u) << name;

  std::string output;
  ASSERT_EQ(RunLoader({"-cfg", config, document}, &output), -1) << output;  // an abnormal end
  EXPECT_NE(output.find("-recover option not specified but found"), std::string::npos) << output;
  ASSERT_EQ(RunLoader({"-recover", "-cfg", config, document}, &output), 9) << output;
  EXPECT_NE(output.find("0:  the commit in doubt of objects 5 to 8 was not made\n"), std::string::npos) << output;
  EXPECT_EQ(Occurrences(output, "0:  loaded 1 objects\n"), 2u) << output;
  EXPECT_EQ(Occurrences(output, "0:  loaded 5 objects\n"), 1u) << output;
  EXPECT_FALSE(std::filesystem::exists(installation_.root() + "/rec/recovery.orgs.xml"));
  for (const char* name : {"db1", "db2", "db3"}) ExpectWholeDocument(name, 9);
}

// One database named three ways (its name in capitals, its host by this computer's own
// name) is loaded once; settings that name no database are refused, not reported loaded.
TEST_F(XmlrepE2e, ADatabaseNamedThreeWaysIsLoadedOnce) {
  StartDatabase("db1");
  char own[256] = {};
  ASSERT_EQ(gethostname(own, sizeof own - 1), 0);
  const std::string host = std::string(own).substr(0, std::string(own).find('.'));
  const std::string config = Write("twice.cfg", "<recovery_path>" + installation_.root() + "/rec</recovery_path>\n"
                                                "<commit>4</commit>\n<server>db1@localhost</server>\n"
                                                "<server>DB1@localhost</server>\n<server>db1@" + host + "</server>\n");
  std::string output;
  ASSERT_EQ(RunLoader({"-cfg", config, Document(10)}, &output), 9) << output;
  EXPECT_EQ(Occurrences(output, "0:  loaded 10 objects\n"), 1u) << output;
  EXPECT_NE(output.find("0:  DB1@localhost names the same database as db1@localhost: it is loaded once\n"),
            std::string::npos)
      << output;
  ExpectWholeDocument("db1", 10);

  const std::string none = Write("none.cfg", "<recovery_path>" + installation_.root() + "/rec</recovery_path>\n"
                                             "<commit>4</commit>\n");
  ASSERT_EQ(RunLoader({"-cfg", none, Document(10)}, &output), -1) << output;  // an abnormal end
  EXPECT_NE(output.find("0:  server missing from file " + none + "\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("starting..."), std::string::npos) << output;
  ExpectWholeDocument("db1", 10);
}

// A mistyped server fails and is left for recovery; once its name is corrected, -recover
// loads the database under its right name, not the one already loaded, and leaves the
// mistyped name out of the recovery file: every object is then in every database.
TEST_F(XmlrepE2e, RecoveryAfterAServerNameIsCorrectedLoadsIt) {
  StartDatabase("db1");
  StartDatabase("db2");
  const std::string settings = "<recovery_path>" + installation_.root() + "/rec</recovery_path>\n<commit>4</commit>\n"
                               "<server>db1@localhost</server>\n";
  const std::string config = Write("load.cfg", settings + "<server>db2@lcalhost</server>\n");
  const std::string document = Document(9);
  std::string output;
  ASSERT_EQ(RunLoader({"-cfg", config, document}, &output), 34) << output;
  EXPECT_EQ(Recovery("orgs.xml"), "db1@localhost 9 done\ndb2@lcalhost 0\n");

  Write("load.cfg", settings + "<server>db2@localhost</server>\n");
  ASSERT_EQ(RunLoader({"-recover", "-cfg", config, document}, &output), 9) << output;
  EXPECT_NE(output.find("0:  db2@localhost is not in the recovery file: it is loaded from the document's start\n"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("0:  db2@lcalhost of the recovery file is not configured and holds nothing of the document: "
                        "it leaves the recovery file\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(Occurrences(output, "0:  loaded "), 1u) << output;
  EXPECT_FALSE(std::filesystem::exists(installation_.root() + "/rec/recovery.orgs.xml"));
  ExpectWholeDocument("db1", 9);
  ExpectWholeDocument("db2", 9);
}

// A syntax error in the third batch: every database keeps the first two and fails; a
// document without container mode is refused before anything is loaded.
TEST_F(XmlrepE2e, DocumentsThatCannotBeReadFailEveryDatabase) {
  for (const char* name : {"db1", "db2", "db3"}) StartDatabase(name);
  const std::string config = Config(2);
  std::string body;
  for (int i = 1; i <= 4; ++i) body += "<Organisation><name>Org" + std::to_string(i) + "</name></Organisation>\n";
  const std::string broken =
      Write("broken.xml", "<?xml version=\"1.0\"?>\n<?kv_xml container=\"yes\"?>\n<KvContainer>\n" + body +
                              "<Organisation><name>Org5</name></Oops>\n<Organisation><name>Org6</name></Organisation>\n"
                              "</KvContainer>\n");
  std::string output;
  ASSERT_EQ(RunLoader({"-cfg", config, broken}, &output), 34) << output;
  EXPECT_EQ(Occurrences(output, "KvXMLRepParseObject:  error 0x"), 3u) << output;
  EXPECT_EQ(Recovery("broken.xml"), "db1@localhost 4\ndb2@localhost 4\ndb3@localhost 4\n");
  for (const char* name : {"db1", "db2", "db3"}) {
    const std::string exported = Export(name);
    EXPECT_EQ(Occurrences(exported, "<Organisation"), 4u) << name;
    EXPECT_EQ(Occurrences(exported, ">Org5<"), 0u) << name;
  }

  const std::string plain = Write("plain.xml", "<Organisation><name>Lone</name></Organisation>\n");
  ASSERT_EQ(RunLoader({"-cfg", config, plain}, &output), 34) << output;
  EXPECT_NE(output.find("0:  " + plain + " is not a container document: nothing is loaded\n"), std::string::npos)
      << output;
  for (const char* name : {"db1", "db2", "db3"}) EXPECT_EQ(Occurrences(Export(name), ">Lone<"), 0u) << name;
}

}  // namespace

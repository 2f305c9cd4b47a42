// The example client program against a port monitor and a development server of its own:
// it builds a schema, stores and reads back objects, looks them up through a dictionary
// and an index, reads a named version, and reports failures by exit status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "portmon_support.h"

namespace example_program_test {

const std::string kKvs = e2e::BuiltProgram("devserver/kvs");
const std::string kExample = e2e::BuiltProgram("examples/korvane_example");

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ExampleProgramE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kExample.c_str(), X_OK) != 0) GTEST_SKIP() << "the example program is not built";
    ASSERT_TRUE(monitor_.ready) << e2e::ReadFile(monitor_.output_path);
    std::filesystem::create_directories(installation_.root() + "/data");
    std::ofstream(installation_.config() + "/demo.cfg")
        << "NAME: demo\nPAGESIZ: 8\nSECURITY: 0\nPATH: " << installation_.root() << "/data/demo.dat 4M\n";
  }

  // True once the monitor lists the server of database demo.
  bool Registered() { return e2e::ListedByMonitor("DEMO"); }

  e2e::Installation installation_;
  e2e::Monitor monitor_{installation_};
};

TEST_F(ExampleProgramE2e, BuildsSchemaStoresReadsBackLooksUpAndLooksBack) {
  e2e::Child server(kKvs, {"demo", "initialize"}, installation_.root() + "/kvs.out");
  ASSERT_TRUE(Registered()) << e2e::ReadFile(installation_.root() + "/kvs.out");
  std::string output;
  ASSERT_EQ(e2e::Run(kExample, {"localhost", "demo"}, &output), 0)
      << output << "\n" << e2e::ReadFile(installation_.log() + "/demo.log");
  const std::vector<std::string> lines = Lines(output);
  auto has = [&](const std::string& wanted) {
    for (const std::string& line : lines) {
      if (line == wanted) return true;
    }
    return false;
  };
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "connected to demo on localhost");
  EXPECT_EQ(lines.back(), "disconnected");
  EXPECT_TRUE(has("schema: committed")) << output;
  EXPECT_TRUE(has("read: 3 employees")) << output;
  EXPECT_TRUE(has("read: Ada, age 36, salary 5200.50, hired 2019-03-01 09:00:00, skills analysis, engines"))
      << output;
  EXPECT_TRUE(has("read: Linus, age 28, salary 4300.25, hired 2023-01-09 10:15:00, skills kernels, mail"))
      << output;
  EXPECT_TRUE(has("follow: Ada works in Research")) << output;
  EXPECT_TRUE(has("follow: Research has 3 staff: Ada Grace Linus")) << output;
  // The version name is the prefix and eight lower-case hex digits.
  std::string version;
  for (const std::string& line : lines) {
    const std::string head = "data: committed as version ";
    if (line.rfind(head, 0) == 0) version = line.substr(head.size());
  }
  ASSERT_EQ(version.size(), 12u) << output;
  EXPECT_EQ(version.substr(0, 4), "demo");
  EXPECT_EQ(version.find_first_not_of("0123456789abcdef", 4), std::string::npos) << version;

  // The dictionary finds a name in any case; the index finds an age.
  EXPECT_TRUE(has("schema: index byAge")) << output;
  EXPECT_TRUE(has("schema: entry-point dictionary names")) << output;
  EXPECT_TRUE(has("lookup: names[GRACE] finds Grace")) << output;
  EXPECT_TRUE(has("lookup: byAge[28] finds Linus")) << output;
  // A later change does not reach the named version.
  EXPECT_TRUE(has("update: Ada is now 37")) << output;
  EXPECT_TRUE(has("version: at " + version + " Ada was 36")) << output;
}

TEST_F(ExampleProgramE2e, UnknownDatabaseFailsWithTheErrorText) {
  std::string output;
  EXPECT_EQ(e2e::Run(kExample, {"localhost", "nosuchdb"}, &output), 1) << output;
  EXPECT_NE(output.find("korvane_example: connecting failed: "), std::string::npos) << output;
  EXPECT_EQ(output.find("connected to"), std::string::npos) << output;
}

}  // namespace example_program_test

// kv_dts and kv_xml when their work fails, run as programs against a port monitor and a
// development server: a failed export leaves the file it would have replaced byte for
// byte, an import stopped in the middle of a CSV file says how far its commits reached,
// and bad XML input is refused with a message that says what and where (or, for elements
// the class does not know, skipped with a warning).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "portmon_support.h"

namespace interchange_failures_test {

const std::string kKvs = e2e::BuiltProgram("devserver/kvs");
const std::string kSql = e2e::BuiltProgram("tools/admin/sqltool/kv_sql");
const std::string kDts = e2e::BuiltProgram("interchange/csv/kv_dts");
const std::string kXml = e2e::BuiltProgram("interchange/xml/kv_xml");

struct Result {
  int status = -1;
  std::string output;
};

class InterchangeFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(monitor_.ready) << e2e::ReadFile(monitor_.output_path);
    installation_.WriteDatabaseConfig("demo", false);
    server_ = std::make_unique<e2e::Child>(kKvs, std::vector<std::string>{"demo", "initialize"},
                                           installation_.root() + "/kvs.out");
    ASSERT_TRUE(e2e::ListedByMonitor("DEMO")) << e2e::ReadFile(installation_.root() + "/kvs.out");
    const Result made = Sql(
        "CREATE TABLE Rec (n INTEGER, b BYTE);\nCREATE TABLE Org (name VARCHAR(40), budget NUMERIC(12,2));\n"
        "COMMIT;\nINSERT INTO Rec (n, b) VALUES (1, 1);\nINSERT INTO Org (name, budget) VALUES ('Old', 5);\n"
        "COMMIT;\n");
    ASSERT_EQ(made.status, 0) << made.output;
  }

  std::string Path(const std::string& name) const { return installation_.root() + "/" + name; }

  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
    return Path(name);
  }

  static Result Tool(const std::string& program, const std::vector<std::string>& args) {
    Result result;
    result.status = e2e::Run(program, args, &result.output, 60000);
    return result;
  }

  Result Sql(const std::string& script) {
    return Tool("/bin/bash", {"-c", kSql + " -d demo@localhost < " + Write("script.sql", script)});
  }

  e2e::Installation installation_;
  e2e::Monitor monitor_{installation_};
  std::unique_ptr<e2e::Child> server_;
};

TEST_F(InterchangeFailures, FailedExportLeavesTheFileAsItWas) {
  struct Case {
    const char* what;
    std::string program;
    std::vector<std::string> args;  // after the database; the file last
    int failed_status;
  };
  const Case cases[] = {
      {"csv", kDts, {"export"}, 2},
      {"xml", kXml, {"-xml"}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string kept = std::string(100000, 'k') + "\n";
    const std::string file = Write(std::string("precious.") + c.what, kept);
    std::vector<std::string> args{"-d", "demo@localhost"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(file);
    std::vector<std::string> failing = args;
    failing.insert(failing.end(), {"-sql", "SELECT nosuch FROM Rec"});
    const Result failed = Tool(c.program, failing);
    EXPECT_EQ(failed.status, c.failed_status) << failed.output;
    EXPECT_EQ(e2e::ReadFile(file), kept);
    // A successful export does replace it.
    std::vector<std::string> working = args;
    working.insert(working.end(), {"-sql", c.program == kXml ? "SELECT OID FROM Rec" : "SELECT n FROM Rec"});
    const Result done = Tool(c.program, working);
    EXPECT_EQ(done.status, 0) << done.output;
    EXPECT_NE(e2e::ReadFile(file), kept);
  }
  // Nothing of the failed runs is left beside the files.
  std::set<std::string> beside;
  for (const auto& entry : std::filesystem::directory_iterator(installation_.root())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("precious.", 0) == 0) beside.insert(name);
  }
  EXPECT_EQ(beside, (std::set<std::string>{"precious.csv", "precious.xml"}));
}

TEST_F(InterchangeFailures, ImportStoppedMidFileSaysHowFarItsCommitsReached) {
  std::string csv = "n,b\n";
  for (int n = 2; n <= 300; ++n) csv += std::to_string(n) + "," + std::to_string(n % 200) + "\n";
  csv += "301,256\n";  // a byte out of range stops the import on line 301
  for (int n = 302; n <= 320; ++n) csv += std::to_string(n) + ",1\n";
  const std::string options =
      Write("options.xml", "<options><DTSconnection><objectsPerTransaction>64</objectsPerTransaction>"
                           "</DTSconnection></options>\n");
  const Result stopped = Tool(kDts, {"-d", "demo@localhost", "-o", options, "import", Write("Rec.csv", csv)});
  EXPECT_EQ(stopped.status, 3) << stopped.output;
  // Lines 2 to 257 filled four batches of 64, each committed; the fifth was not.
  EXPECT_NE(stopped.output.find("Byte out of range (256) on line 301 - column 1\n256 rows were committed before "
                                "the failure and stay in the database; the rows from line 258 of the file on "
                                "were not loaded"),
            std::string::npos)
      << stopped.output;
  const Result counted = Sql("SELECT COUNT(*) FROM Rec;\n");
  EXPECT_NE(counted.output.find("                 257 \n1 row selected"), std::string::npos) << counted.output;
}

TEST_F(InterchangeFailures, BadXmlInputIsRefusedSayingWhatAndWhere) {
  struct Case {
    const char* what;
    std::string document;  // the file's text; empty: the directory itself
    std::string message;
  };
  const Case cases[] = {
      {"a directory", "", "\nError: File " + installation_.root() + " cannot be read: Is a directory.\n\n"},
      {"a bad value", "<Org>\n<name>Y</name>\n<budget>abc</budget>\n</Org>\n",
       "value=abc; Not valid numeric format (attribute budget)\n"},
      {"tags that do not match", "<Org>\n<name>Z</nome>\n</Org>\n",
       "KVXML-E-INVALXML, Invalid XML document: Parsing error around line 2: start tag <name> and end tag "
       "</nome> does not match\n"},
      {"a broken tag", "<Org>\n<name>Z</name>\n<budget 12</budget>\n</Org>\n",
       "KVXML-E-INVALXML, Invalid XML document: Parsing error around line 3: unexpected '"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = c.document.empty() ? installation_.root() : Write("bad.xml", c.document);
    const Result refused = Tool(kXml, {"-d", "demo@localhost", file});
    EXPECT_EQ(refused.status, 3) << refused.output;
    EXPECT_NE(refused.output.find(c.message), std::string::npos) << refused.output;
  }
  // Nothing of them was created.
  const Result counted = Sql("SELECT COUNT(*) FROM Org;\n");
  EXPECT_NE(counted.output.find("                   1 \n1 row selected"), std::string::npos) << counted.output;

  // An element that is neither an attribute nor a relationship is skipped, not silently.
  const Result skipped =
      Tool(kXml, {"-d", "demo@localhost", Write("skip.xml", "<Org>\n<name>X</name>\n<budgit>12</budgit>\n</Org>\n")});
  EXPECT_EQ(skipped.status, 0) << skipped.output;
  EXPECT_EQ(skipped.output,
            "kv_xml: Warning: 1 element(s) skipped as neither an attribute nor a relationship of their class "
            "(Org.budgit)\n");
}

}  // namespace interchange_failures_test

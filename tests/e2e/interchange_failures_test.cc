// kv_dts and kv_xml when their work fails, run as programs against a port monitor and a
// development server: a failed export leaves the file it would have replaced byte for
// byte, an import stopped in the middle of a CSV file says how far its commits reached,
// and bad XML input is refused with a message that says what and where (or, for elements
// the class does not know, skipped with a warning).
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "portmon_support.h"
#include "wait_for.h"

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
    // The server's test faults count only the calls made once the tables are there.
    const std::string armed = Path("faults.armed");
    if (!Faults().empty()) {
      installation_.Set("KVS_TEST_FAULTS", Faults());
      installation_.Set("KVS_TEST_FAULTS_AFTER", armed);
    }
    server_ = std::make_unique<e2e::Child>(kKvs, std::vector<std::string>{"demo", "initialize"},
                                           installation_.root() + "/kvs.out");
    installation_.Unset("KVS_TEST_FAULTS");
    installation_.Unset("KVS_TEST_FAULTS_AFTER");
    ASSERT_TRUE(e2e::ListedByMonitor("DEMO")) << e2e::ReadFile(installation_.root() + "/kvs.out");
    const Result made = Sql(
        "CREATE TABLE Rec (n INTEGER, b BYTE);\nCREATE TABLE Org (name VARCHAR(40), budget NUMERIC(12,2));\n"
        "CREATE TABLE Keyed (n INTEGER NOT NULL, label VARCHAR(20), UNIQUE (n));\n"
        "COMMIT;\nINSERT INTO Rec (n, b) VALUES (1, 1);\nINSERT INTO Org (name, budget) VALUES ('Old', 5);\n"
        "COMMIT;\n");
    ASSERT_EQ(made.status, 0) << made.output;
    if (!Faults().empty()) std::ofstream{armed};
  }

  // The server's test faults (none by default).
  virtual std::string Faults() const { return ""; }

  // Starts the server again over what it holds, once the monitor has let the ended one go.
  void RestartServer() {
    ASSERT_TRUE(e2e::UnlistedByMonitor("DEMO"));
    server_ = std::make_unique<e2e::Child>(kKvs, std::vector<std::string>{"demo", "start"},
                                           installation_.root() + "/kvs.restart.out");
    ASSERT_TRUE(e2e::ListedByMonitor("DEMO")) << e2e::ReadFile(installation_.root() + "/kvs.restart.out");
  }

  // The number a one-row, one-column SELECT printed; -1 (a failure of the test) when it
  // printed none.
  long Count(const std::string& select) {
    std::string output;
    const long count = TryCount(select, &output);
    if (count < 0) ADD_FAILURE() << select << "\n" << output;
    return count;
  }
  // The same, -1 without failing the test: for polls.
  long TryCount(const std::string& select, std::string* output = nullptr) {
    const Result counted = Sql(select + "\n");
    if (output != nullptr) *output = counted.output;
    std::smatch number;
    if (!std::regex_search(counted.output, number, std::regex(" +(-?\\d+) \n1 row selected"))) return -1;
    return std::stol(number[1]);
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

// The server ends at kv_dts's third commit, either once it is made and before its answer
// ("exitafter") or as it arrives ("exit"): either way its rows are in doubt. The failure
// text says which lines were committed, which are in doubt and from where nothing was
// loaded, and gives the query of the unique key that tells; run against the server started
// again it tells the truth, and the rerun it advises loads every row once.
struct LostCommit {
  const char* action;
  long found;  // what the advised query counts
};

class InterchangeLostCommit : public InterchangeFailures, public ::testing::WithParamInterface<LostCommit> {
 protected:
  std::string Faults() const override { return std::string("kvs_oos_commit:3:") + GetParam().action; }
};

TEST_P(InterchangeLostCommit, TheImportSaysWhichRowsAreInDoubtAndHowToTell) {
  const LostCommit& c = GetParam();
  const std::string header = "n,label\n";
  std::vector<std::string> rows;  // rows[i] is on line i + 2
  for (int line = 2; line <= 301; ++line) rows.push_back(std::to_string(line) + ",row " + std::to_string(line) + "\n");
  std::string csv = header;
  for (const std::string& row : rows) csv += row;
  const std::string options =
      Write("options.xml", "<options><DTSconnection><objectsPerTransaction>64</objectsPerTransaction>"
                           "</DTSconnection></options>\n");
  const Result cut = Tool(kDts, {"-d", "demo@localhost", "-o", options, "import", Write("Keyed.csv", csv)});
  EXPECT_EQ(cut.status, 2) << cut.output;
  // The connection's end is no line's fault.
  EXPECT_NE(cut.output.find("\"" + Path("Keyed.csv") + "\" : Error: KORVANE-E-CONNLOST, Connection with database"),
            std::string::npos)
      << cut.output;
  const std::string advice =
      "128 rows were committed before the failure and stay in the database; the commit of the next 64 rows, from "
      "line 130 to line 193 of the file, got no answer: they may or may not be in the database; the rows from line "
      "194 of the file on were not loaded.\nTo tell which, count the row of line 130 by its unique key: SELECT "
      "COUNT(*) FROM \"Keyed\" WHERE \"n\" = 130; gives 1 when they are in the database (rerun with the header line "
      "and the lines from line 194 on) and 0 when they are not (rerun with the header line and the lines from line "
      "130 on).\nData Import failed.";
  EXPECT_NE(cut.output.find(advice), std::string::npos) << cut.output;
  EXPECT_EQ(server_->Wait(30000), 75);
  RestartServer();

  const long found = Count("SELECT COUNT(*) FROM \"Keyed\" WHERE \"n\" = 130;");
  EXPECT_EQ(found, c.found);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Keyed;"), 128 + 64 * c.found);
  std::string rest = header;
  for (size_t i = found == 1 ? 192 : 128; i < rows.size(); ++i) rest += rows[i];
  const Result rerun = Tool(kDts, {"-d", "demo@localhost", "-o", options, "import", Write("Keyed.csv", rest)});
  EXPECT_EQ(rerun.status, 0) << rerun.output;
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Keyed;"), 300);
  EXPECT_EQ(Count("SELECT SUM(n) FROM Keyed;"), (2 + 301) * 300 / 2);  // each line once
}

INSTANTIATE_TEST_SUITE_P(Commits, InterchangeLostCommit,
                         ::testing::Values(LostCommit{"exitafter", 1}, LostCommit{"exit", 0}),
                         [](const ::testing::TestParamInfo<LostCommit>& info) { return std::string(info.param.action); });

// Without a unique key among the file's columns no query can tell: the text says so.
class InterchangeLostCommitWithoutKey : public InterchangeFailures {
 protected:
  std::string Faults() const override { return "kvs_oos_commit:1:exitafter"; }
};

TEST_F(InterchangeLostCommitWithoutKey, TheImportSaysNoKeyTellsWhich) {
  std::string csv = "n,b\n";
  for (int n = 2; n <= 100; ++n) csv += std::to_string(n) + ",1\n";
  const Result cut = Tool(kDts, {"-d", "demo@localhost", "import", Write("Rec.csv", csv)});
  EXPECT_EQ(cut.status, 2) << cut.output;
  EXPECT_NE(cut.output.find("\nNo rows were committed before the failure; the commit of the next 99 rows, from line 2 "
                            "to the end of the file, got no answer: they may or may not be in the database.\nNo "
                            "unique key of the class among the file's columns tells which.\nData Import failed."),
            std::string::npos)
      << cut.output;
}

// The server killed (-9) in the middle of an import: kv_dts fails with status 2 and says
// how many rows its committed batches hold, and, when its last commit got no answer, that
// those rows may or may not be there and the query that tells. The server started again
// holds exactly what the text says, and the rerun it advises loads every row once.
TEST_F(InterchangeFailures, AnImportWhoseServerIsKilledSaysWhatWasCommitted) {
  constexpr long kRows = 100000;
  std::string csv = "n,label\n";  // n is on line n + 1
  csv.reserve(kRows * 10);
  for (long n = 1; n <= kRows; ++n) csv += std::to_string(n) + ",r\n";
  const std::string output = Path("dts.out");
  e2e::Child dts(kDts, {"-d", "demo@localhost", "import", Write("Keyed.csv", csv)}, output);
  ASSERT_TRUE(kvtest::WaitFor([&] { return TryCount("SELECT COUNT(*) FROM Keyed;") > 0 || !dts.running(); }));
  ASSERT_TRUE(dts.running()) << e2e::ReadFile(output);
  kill(server_->pid(), SIGKILL);
  EXPECT_EQ(dts.Wait(60000), 2);
  const std::string said = e2e::ReadFile(output);
  std::smatch plain;
  std::smatch doubt;
  const bool in_doubt = std::regex_search(
      said, doubt,
      std::regex("\n(\\d+) rows were committed before the failure and stay in the database; the commit of the next "
                 "(\\d+) rows, from line (\\d+) to line (\\d+) of the file, got no answer: they may or may not be in "
                 "the database; the rows from line (\\d+) of the file on were not loaded\\.\nTo tell which, count "
                 "the row of line \\3 by its unique key: (SELECT COUNT\\(\\*\\) FROM \"Keyed\" WHERE \"n\" = (\\d+);) "
                 "gives 1 when"));
  ASSERT_TRUE(in_doubt || std::regex_search(said, plain,
                                            std::regex("\n(\\d+) rows were committed before the failure and stay in "
                                                       "the database; the rows from line (\\d+) of the file on were "
                                                       "not loaded \\(a rerun of the whole file loads the committed "
                                                       "rows again\\)\\.\nData Import failed\\.")))
      << said;
  server_->Wait(30000);
  RestartServer();
  long committed = std::stol(in_doubt ? doubt[1] : plain[1]);
  long resume = std::stol(in_doubt ? doubt[3] : plain[2]);
  EXPECT_GT(committed, 0);
  EXPECT_EQ(resume, committed + 2);  // one row a line, after the header
  if (in_doubt) {
    EXPECT_EQ(std::stol(doubt[7]), resume - 1);  // the key of the first row in doubt
    EXPECT_EQ(std::stol(doubt[4]) + 1, std::stol(doubt[5]));
    EXPECT_EQ(std::stol(doubt[5]) - resume, std::stol(doubt[2]));
    if (Count(doubt[6]) == 1) {
      committed += std::stol(doubt[2]);
      resume = std::stol(doubt[5]);
    }
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Keyed;"), committed);
  EXPECT_EQ(Count("SELECT MAX(n) FROM Keyed;"), committed);
  std::string rest = "n,label\n";
  for (long n = resume - 1; n <= kRows; ++n) rest += std::to_string(n) + ",r\n";
  std::string rerun;
  EXPECT_EQ(e2e::Run(kDts, {"-d", "demo@localhost", "import", Write("Keyed.csv", rest)}, &rerun, 240000), 0)
      << rerun;
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Keyed;"), kRows);
  EXPECT_EQ(Count("SELECT SUM(n) FROM Keyed;"), (1 + kRows) * kRows / 2);  // each line once
}

// Ctrl-C (or SIGTERM) of kv_dts stops the import at a line: the text says how many rows
// the committed batches hold and the line to resume from, those rows and no other are in
// the database, and the process ends by the signal.
class InterchangeInterrupt : public InterchangeFailures, public ::testing::WithParamInterface<int> {};

TEST_P(InterchangeInterrupt, AnInterruptedImportSaysHowFarItsCommitsReached) {
  const int signal = GetParam();
  std::string csv = "n,b\n";
  constexpr int kRows = 1000000;  // far more than the import loads while the test waits for its first commit
  csv.reserve(kRows * 10);
  for (int n = 1; n <= kRows; ++n) csv += std::to_string(n) + ",7\n";
  const std::string file = Write("Rec.csv", csv);
  const std::string output = Path("dts.out");
  e2e::Child dts(kDts, {"-d", "demo@localhost", "import", file}, output);
  ASSERT_TRUE(kvtest::WaitFor([&] { return TryCount("SELECT COUNT(*) FROM Rec;") > 1 || !dts.running(); }));
  ASSERT_TRUE(dts.running()) << e2e::ReadFile(output);
  kill(dts.pid(), signal);
  EXPECT_EQ(dts.Wait(60000), -1);
  EXPECT_EQ(dts.ended_by(), signal);
  const std::string said = e2e::ReadFile(output);
  std::smatch counts;
  ASSERT_TRUE(std::regex_search(
      said, counts,
      std::regex("^\"" + file + "\" : Interrupted by " + (signal == SIGINT ? "SIGINT" : "SIGTERM") +
                 "\\.\n(\\d+) rows were committed before the interruption and stay in the database; the rows from "
                 "line (\\d+) of the file on were not loaded \\(a rerun of the whole file loads the committed rows "
                 "again\\)\\.\nData Import failed\\.\n\n\"" +
                 file + "\" has not been loaded\\.\n\n$")))
      << said;
  const long committed = std::stol(counts[1]);
  EXPECT_GT(committed, 0);
  EXPECT_EQ(committed % 1024, 0);
  EXPECT_EQ(std::stol(counts[2]), committed + 2);  // one row a line, after the header
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Rec;"), committed + 1);
  EXPECT_EQ(Count("SELECT MAX(n) FROM Rec;"), committed);
}

INSTANTIATE_TEST_SUITE_P(Signals, InterchangeInterrupt, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

}  // namespace interchange_failures_test

// kv_sql as a program, with its input from a file and its output compared exactly.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korvane.h"
#include "kvbase/kvcrypt.h"
#include "kvrpc/kvs_ops.h"
#include "kvrpc/rpc.h"
#include "live_server.h"
#include "program_runner.h"
#include "schema_builder.h"

namespace {

using kvxmltest::ProgramRun;

class KvSqlProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kvsql-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::filesystem::create_directory(dir_ + "/lib");
    std::filesystem::copy_file(KV_SQL_HELP_FILE, dir_ + "/lib/sqlhelp.txt");
    env_.Set("KORVANE_HOME", dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  ProgramRun Run(const std::vector<std::string>& args, const std::string& input) {
    const std::string path = dir_ + "/input.sql";
    kvxmltest::WriteFile(path, input);
    return kvxmltest::RunProgram(KV_SQL_PROGRAM_PATH, args, path);
  }

  std::string dir_;
  kvtest::ScopedEnvironment env_;
};

const char kBanner[] =
    "KORVANE 7.0 Interactive Query Tool\nType 'help' for a summary of sql commands\n"
    "Run as '" KV_SQL_PROGRAM_PATH " -d dbname@host' to avoid this message\n\n";

TEST_F(KvSqlProgram, WithoutDatabaseHelpAndQuit) {
  const ProgramRun run = Run({}, "help\n  HELP   insert ;\nhelp nothing\nquit\nhelp select\n");
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string expected = std::string(kBanner) + "sql> " +
                               "SQL statements (type 'help <statement>' for more):\n";
  ASSERT_EQ(run.out.substr(0, expected.size()), expected);
  EXPECT_NE(run.out.find("sql> INSERT INTO class [(attribute, ...)] VALUES (value, ...);\n"
                         "  Creates one object of the class.\nsql> No help found for 'nothing'\nsql> "),
            std::string::npos)
      << run.out;
  // Nothing after quit is read.
  EXPECT_EQ(run.out.find("SELECT [DISTINCT]"), std::string::npos);
  EXPECT_EQ(run.out.substr(run.out.size() - 5), "sql> ");
}

TEST_F(KvSqlProgram, PromptsCountTheLinesOfAStatement) {
  std::string input;
  for (int i = 0; i < 100; ++i) input += "a\n";
  const ProgramRun run = Run({}, input);
  // The input ends inside the statement, which is therefore not run.
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "kv_sql: the input ended inside a statement (no ';' ends it); it was not run: a\n");
  std::string prompts = "sql> ";
  for (int line = 2; line <= 101; ++line) {
    char prompt[16];
    std::snprintf(prompt, sizeof prompt, line < 10 ? "  %d> " : line < 100 ? " %d> " : "%d> ", line);
    prompts += prompt;
  }
  EXPECT_EQ(run.out, std::string(kBanner) + prompts);
  EXPECT_NE(prompts.find("  2>  "), std::string::npos);
  EXPECT_NE(prompts.find(" 10> "), std::string::npos);
  EXPECT_NE(prompts.find("100> "), std::string::npos);
}

TEST_F(KvSqlProgram, QuietHasNoPromptsAndHelpOnlyOnFirstLine) {
  // "quit" on the second line of a statement is statement text, so the tool reads on.
  const ProgramRun run = Run({"-q"}, "select\nquit\nx;\nhelp nothing\n");
  // Without a connection the statement fails, and the exit status says so.
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.out.find("No help found for 'nothing'\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("sql> "), std::string::npos);
}

// Bad option values end the tool before it connects; a display size out of its range is
// brought into it, and that is said.
TEST_F(KvSqlProgram, OptionErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_start;  // empty: nothing on standard output
    std::string err;
  } cases[] = {
      {{"-b", "0", "-d", "demo"}, 1, "Invalid buffer size:'0'\n", ""},
      {{"-s", "abc", "-d", "demo"}, 1, "", "Invalid display size:'abc'\n"},
      {{"-s", "12x", "-d", "demo"}, 1, "", "Invalid display size:'12x'\n"},
      {{"-s", "", "-d", "demo"}, 1, "", "Invalid display size:''\n"},
      {{"-s", "0"}, 0, kBanner, "kv_sql: display size 0 is not positive; 20 is used\n"},
      {{"-s", "-7"}, 0, kBanner, "kv_sql: display size -7 is not positive; 20 is used\n"},
      {{"-s", "99999"}, 0, kBanner, "kv_sql: display size 99999 is more than 4096; 4096 is used\n"},
      {{"-s", "99999999999999999999"}, 0, kBanner,
       "kv_sql: display size 99999999999999999999 is more than 4096; 4096 is used\n"},
      {{"-s", "4096"}, 0, kBanner, ""},
      {{"-V"}, 0, "KORVANE Version 7.0.9 (32bit Edition) - Oct 10 2005.\n", ""},
      {{"-h"}, 0, "Usage: " KV_SQL_PROGRAM_PATH " [-d [user:]dbname[@host[:port]]] [-qpsmbhV] \n", ""},
      {{"-x"}, 1, "Usage: " KV_SQL_PROGRAM_PATH " [-d [user:]dbname[@host[:port]]] [-qpsmbhV] \n",
       KV_SQL_PROGRAM_PATH ": invalid option -- 'x'\n"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = Run(c.args, "");
    const std::string args = c.args.size() > 1 ? c.args[0] + " " + c.args[1] : c.args[0];
    EXPECT_EQ(run.status, c.status) << args;
    if (c.out_start.empty()) {
      EXPECT_EQ(run.out, "") << args;
    } else {
      EXPECT_EQ(run.out.substr(0, c.out_start.size()), c.out_start) << args;
    }
    EXPECT_EQ(run.err, c.err) << args;
  }
  const ProgramRun empty = Run({"-d", ""}, "");
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "unspecified database\n");
}

TEST_F(KvSqlProgram, FailedConnectionEndsTheTool) {
  env_.Set("KORVANE_PORTMON_ADDR", "tcp-" + std::to_string(kvtest::FreeLoopbackPort()));
  const ProgramRun run = Run({"-d", "demo@localhost"}, "quit\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("KORVANE Error: ", 0), 0u) << run.err;
  EXPECT_EQ(run.out, "");
}

}  // namespace

namespace {

// A development server for kv_sql's connected runs.
class KvSqlLive : public KvSqlProgram {
 protected:
  void SetUp() override {
    KvSqlProgram::SetUp();
    server_ = std::make_unique<kvtest::LiveServer>(KVS_PROGRAM_PATH);
    if (!server_->Available()) GTEST_SKIP() << "no development server";
  }
  std::string Database(const std::string& user = "") {
    return (user.empty() ? "" : user + ":") + "demo@localhost:" + std::to_string(server_->port());
  }
  std::unique_ptr<kvtest::LiveServer> server_;
};

TEST_F(KvSqlLive, StatementsRunWithTheirErrorPlaces) {
  ASSERT_TRUE(server_->Start());
  // A block goes as one statement once its END line ends it; "quit" on a second line is
  // statement text; the next statement starts with the prompt of line 1 again.
  const std::string input =
      "  ) x\n;\n"
      "BEGIN\n  x;\n  y;\nEND;\n"
      "select\nquit\n;\n"
      ";;\n"
      "help nothing\n";
  const ProgramRun run = Run({"-b", "128", "-d", Database()}, input);
  EXPECT_EQ(run.status, 3) << run.err;  // statements failed
  // The block opened a transaction before it failed.
  EXPECT_EQ(run.err, "kv_sql: the input ended inside a transaction; it was rolled back (COMMIT keeps changes)\n");
  const std::string syntax = "85a8892 [KORVANE-E-SYNTAX_ERROR, KORVANE SQL syntax error]\n";
  // The caret stands under the column of the error.
  const std::string first = "sql>   2>       ^\n>>> Error at line 1: " + syntax;
  EXPECT_EQ(run.out.substr(0, first.size()), first) << run.out;
  EXPECT_NE(run.out.find("sql>   2>   3>   4> "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("sql>   2>   3> "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Korvane Error 85a87ba: KORVANE-E-INVALID_REQUEST"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("sql> No help found for 'nothing'\nsql> "), std::string::npos) << run.out;
  // Four statements ran: four results, each after a first-line prompt.
  size_t results = 0;
  for (const char* mark : {">>> Error", "Korvane Error"}) {
    for (size_t at = run.out.find(mark); at != std::string::npos; at = run.out.find(mark, at + 1)) ++results;
  }
  EXPECT_EQ(results, 4u) << run.out;
}

// An input that cannot be read (a directory) has not reached its end: that is said, and
// the exit status is that of statements that were not run.
TEST_F(KvSqlLive, AnInputThatCannotBeReadIsNoEndOfInput) {
  ASSERT_TRUE(server_->Start());
  const ProgramRun run = kvxmltest::RunProgram(KV_SQL_PROGRAM_PATH, {"-q", "-d", Database()}, dir_);
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "kv_sql: the input could not be read: Is a directory\n");
  EXPECT_EQ(run.out, "");
}

TEST_F(KvSqlLive, QuietPrintsOnlyErrors) {
  ASSERT_TRUE(server_->Start());
  const ProgramRun run = Run({"-q", "-t", "-d", Database()}, "  ) x;\n");
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_EQ(run.out, "      ^\n>>> Error at line 1: 85a8892 [KORVANE-E-SYNTAX_ERROR, KORVANE SQL syntax error]\n");
}

// The class Person with two people, made through kv_sql itself.
class KvSqlRows : public KvSqlLive {
 protected:
  void SetUp() override {
    KvSqlLive::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(server_->Start());
    const ProgramRun made = Run(
        {"-d", Database()},
        "CREATE TABLE Person (name VARCHAR(80), age INTEGER, born TIMESTAMP, score DOUBLE);\nCOMMIT;\n"
        "INSERT INTO Person (name, age, born, score)\n"
        "  VALUES ('Ada Lovelace of Byron', 36, TIMESTAMP '2020-01-02 03:04:05.678', 1.5);\n"
        "INSERT INTO Person (name, age, score) VALUES ('Bob', 12, 2.25);\nCOMMIT VERSION first;\n");
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(made.out.find("Error"), std::string::npos) << made.out;
    ASSERT_NE(made.out.find("sql> Class \"Person\" created\nsql> Transaction commited\n"), std::string::npos)
        << made.out;
    ASSERT_NE(made.out.find("Transaction commited (version FIRST"), std::string::npos) << made.out;
  }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(KvSqlRows, ColumnsTakeTheWidthsOfTheirTypes) {
  const std::string select = "SELECT name, age, born, score FROM Person ORDER BY age DESC;\n";
  // Strings take the display size (-s 0 and no -s give 20), cut to it; integers 11,
  // timestamps 26, doubles 14; strings left-aligned, the others (a null too) right-aligned.
  const std::string wide =
      "sql> name                 age         born                       score          \n"
      "-------------------- ----------- -------------------------- -------------- \n"
      "Ada Lovelace of Byro          36 2020-01-02 03:04:05.678000            1.5 \n"
      "Bob                           12                       NULL           2.25 \n"
      "2 Person objects selected\nsql> ";
  const std::string narrow =
      "sql> name     age         born                       score          \n"
      "-------- ----------- -------------------------- -------------- \n"
      "Ada Love          36 2020-01-02 03:04:05.678000            1.5 \n"
      "Bob               12                       NULL           2.25 \n"
      "2 Person objects selected\nsql> ";
  // Past 4096 the display size is 4096.
  auto widest = [](std::string text) {
    text.resize(4096, ' ');
    return text + " ";
  };
  const std::string widest_out =
      "sql> " + widest("name") + "age         born                       score          \n" +
      std::string(4096, '-') + " ----------- -------------------------- -------------- \n" +
      widest("Ada Lovelace of Byron") + "         36 2020-01-02 03:04:05.678000            1.5 \n" + widest("Bob") +
      "         12                       NULL           2.25 \n" + "2 Person objects selected\nsql> ";
  struct Case {
    std::vector<std::string> size;
    const std::string& out;
    std::string err;
  } cases[] = {{{}, wide, ""},
               {{"-s", "0"}, wide, "kv_sql: display size 0 is not positive; 20 is used\n"},
               {{"-s", "8"}, narrow, ""},
               {{"-s", "99999"}, widest_out, "kv_sql: display size 99999 is more than 4096; 4096 is used\n"}};
  for (const Case& c : cases) {
    std::vector<std::string> args = c.size;
    args.insert(args.end(), {"-d", Database()});
    const ProgramRun run = Run(args, select);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.out) << (c.size.empty() ? "default" : c.size[1]);
    EXPECT_EQ(run.err, c.err);
  }
}

TEST_F(KvSqlRows, ObjectColumnsNameTheirClass) {
  const ProgramRun quiet = Run({"-q", "-d", Database()}, "SELECT OID, name FROM Person ORDER BY name;\n");
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");  // -q prints nothing for successful statements
  const ProgramRun shown = Run({"-d", Database()}, "SELECT OID, age FROM Person ORDER BY name;\n");
  const std::vector<std::string> lines = Lines(shown.out);
  ASSERT_EQ(lines.size(), 6u) << shown.out;
  EXPECT_EQ(lines[0], "sql> OID                  age         ");
  // An object column is as wide as the display size, left-aligned.
  EXPECT_TRUE(std::regex_match(lines[2], std::regex("0x[0-9a-f]+ Person +36 "))) << lines[2];
  EXPECT_TRUE(std::regex_match(lines[3], std::regex("0x[0-9a-f]+ Person +12 "))) << lines[3];
  EXPECT_EQ(lines[2].size(), 33u);
  EXPECT_NE(lines[2].substr(0, 6), lines[3].substr(0, 6));
  EXPECT_EQ(lines[4], "2 Person objects selected");
  EXPECT_EQ(lines[5], "sql> ");
}

TEST_F(KvSqlRows, NoProjectionAndTimingLines) {
  const ProgramRun run = Run({"-Q", "-t", "-d", Database()}, "SELECT name, age FROM Person;\n");
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 5u) << run.out;
  // No header and no rows, only the count.
  EXPECT_EQ(lines[0], "sql> 2 Person objects selected");
  const std::string clock = "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}";
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("   \\[TIME\\] Start exec:          \t " + clock +
                                                    " \t\tElapsed 00:00\\.000")))
      << lines[1];
  const std::string since = " \t\tElapsed [0-9]{2}:[0-9]{2}\\.[0-9]{3}";
  EXPECT_TRUE(std::regex_match(lines[2], std::regex("   \\[TIME\\] Exec done:           \t " + clock + since)))
      << lines[2];
  EXPECT_TRUE(std::regex_match(lines[3], std::regex("   \\[TIME\\] Projection done:     \t " + clock + since)))
      << lines[3];
  EXPECT_EQ(lines[4], "sql> ");
}

TEST_F(KvSqlRows, ResultLineOfEachStatementKind) {
  const ProgramRun run = Run({"-d", Database()},
                             "SET TRANSACTION READ WRITE 3;\n"
                             "UPDATE Person SET age = age WHERE age > 0;\n"
                             "DELETE FROM Person WHERE age > 1000;\n"
                             "ROLLBACK;\n"
                             "SET TRANSACTION READ ONLY;\n"
                             "COMMIT;\n"
                             "ALTER TABLE Person ADD ATTRIBUTE extra INTEGER;\n"
                             "ALTER TABLE Person ALTER ATTRIBUTE extra SHORT;\n"
                             "ALTER TABLE Person ADD RELATIONSHIP friends RELATIONSHIP SET (Person);\n"
                             "ALTER TABLE Person ADD REFERENCES seen READONLY (Person);\n"
                             "ALTER TABLE Person DROP RELATIONSHIP friends;\n"
                             "ALTER TABLE Person DROP ATTRIBUTE extra;\n"
                             "CREATE INDEX by_age ON Person (age);\n"
                             "DROP INDEX by_age;\n"
                             "COMMIT;\n"
                             "CREATE TABLE Spare (a INTEGER NOT NULL);\n"
                             "CREATE ENTRY_POINT DICTIONARY spare_d ON Spare (a);\n"
                             "COMMIT;\n"
                             "DROP ENTRY_POINT DICTIONARY spare_d;\n"
                             "DROP TABLE Spare;\n"
                             "COMMIT;\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "sql> Transaction read write started 3\n"
            "sql> 2 Person objects updated\n"
            "sql> 0 Person objects deleted\n"
            "sql> Transaction aborted\n"
            "sql> Transaction read only started true\n"
            "sql> Transaction commited\n"
            "sql> Attribute \"extra\" in class \"Person\" added\n"
            "sql> Attribute \"extra\" in class \"Person\" altered\n"
            "sql> Relationship \"friends\" in class \"Person\" added\n"
            "sql> Relationship \"seen\" in class \"Person\" defined\n"
            "sql> Relationship \"friends\" in class \"Person\" dropped\n"
            "sql> Attribute \"extra\" in class \"Person\" dropped\n"
            "sql> Index \"by_age\" created\n"
            "sql> Index \"by_age\" dropped\n"
            "sql> Transaction commited\n"
            "sql> Class \"Spare\" created\n"
            "sql> Entry Point Dictionary \"spare_d\" created\n"
            "sql> Transaction commited\n"
            "sql> Entry Point Dictionary \"spare_d\" dropped\n"
            "sql> Class \"Spare\" dropped\n"
            "sql> Transaction commited\n"
            "sql> ");
}

// Names print whole, up to the 256 bytes a name may have: a class's in the result line of
// each statement kind, beside an attribute's as long in the same statement.
TEST_F(KvSqlLive, LongNamesPrintWhole) {
  ASSERT_TRUE(server_->Start());
  for (const size_t length : {63u, 64u, 256u}) {
    const std::string c(length, 'c');
    const std::string a(length, 'a');
    const ProgramRun run = Run({"-d", Database()}, "CREATE TABLE " + c + " (x INTEGER);\nCOMMIT;\n"
                                                   "ALTER TABLE " + c + " ADD ATTRIBUTE " + a + " INTEGER;\nCOMMIT;\n"
                                                   "INSERT INTO " + c + " (x) VALUES (1);\n"
                                                   "SELECT x FROM " + c + ";\n"
                                                   "UPDATE " + c + " SET x = 2 WHERE x = 1;\n"
                                                   "DELETE FROM " + c + " WHERE x > 0;\nCOMMIT;\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "sql> Class \"" + c + "\" created\nsql> Transaction commited\n"
                       "sql> Attribute \"" + a + "\" in class \"" + c + "\" added\nsql> Transaction commited\n"
                       "sql> 1 " + c + " object inserted\n"
                       "sql> x           \n----------- \n          1 \n1 " + c + " objects selected\n"
                       "sql> 1 " + c + " objects updated\nsql> 1 " + c + " objects deleted\n"
                       "sql> Transaction commited\nsql> ")
        << length;
  }
}

TEST_F(KvSqlRows, InputEndingInsideATransactionCommitsNothing) {
  const ProgramRun open = Run({"-d", Database()},
                              "UPDATE Person SET age = 99 WHERE name = 'Bob';\n"
                              "INSERT INTO Person (name, age) VALUES ('Ghost', 1);\n");
  EXPECT_EQ(open.status, 0) << open.err;
  EXPECT_EQ(open.err, "kv_sql: the input ended inside a transaction; it was rolled back (COMMIT keeps changes)\n");
  EXPECT_NE(open.out.find("sql> 1 Person objects updated\n"), std::string::npos) << open.out;
  EXPECT_NE(open.out.find("sql> 1 Person object inserted\n"), std::string::npos) << open.out;
  const ProgramRun after = Run({"-d", Database()}, "SELECT name, age FROM Person ORDER BY age;\n");
  EXPECT_EQ(after.out,
            "sql> name                 age         \n"
            "-------------------- ----------- \n"
            "Bob                           12 \n"
            "Ada Lovelace of Byro          36 \n"
            "2 Person objects selected\nsql> ");
}

// A script's last statement without its ';' is not run, and a transaction left open is
// rolled back: both are said on standard error, and the exit status tells of the first.
TEST_F(KvSqlRows, ScriptEndsThatLoseWorkAreReported) {
  const ProgramRun run = Run({"-q", "-d", Database()},
                             "INSERT INTO Person (name, age) VALUES ('Ghost', 1);\n"
                             "-- keep it\nCOMMIT");
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err,
            "kv_sql: the input ended inside a statement (no ';' ends it); it was not run: COMMIT\n"
            "kv_sql: the input ended inside a transaction; it was rolled back (COMMIT keeps changes)\n");
  // A script that ends on a comment after its last statement ends cleanly.
  const ProgramRun clean = Run({"-q", "-d", Database()}, "SELECT name FROM Person;\n-- done\n/* really */\n");
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(clean.err, "");
  const ProgramRun after = Run({"-d", Database()}, "SELECT COUNT(*) FROM Person;\n");
  EXPECT_EQ(after.out, "sql> count                \n-------------------- \n                   2 \n1 row selected\nsql> ");
}

// A quote of the other kind inside a string is text; a NUL byte keeps its statement from
// running without swallowing the ones after it; rows of values are counted as rows.
TEST_F(KvSqlRows, StatementsEndWhereTheirTextDoes) {
  const std::string input = std::string("SELECT name FROM Person WHERE name = 'say \"hi';\n") +
                            "SELECT name FROM Person WHERE name = 'a" + std::string(1, '\0') + "b';\n" +
                            "SELECT age FROM Person GROUP BY age;\n";
  const ProgramRun run = Run({"-d", Database()}, input);
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "kv_sql: a statement holds a NUL byte and was not run: SELECT name FROM Person WHERE name = 'a b';\n");
  EXPECT_EQ(run.out,
            "sql> name                 \n-------------------- \n0 Person objects selected\n"
            "sql> sql> age         \n----------- \n         12 \n         36 \n2 rows selected\nsql> ");
}

// A TABLE method's rows are values, no objects of a class: its CALL counts them as rows,
// none too.
TEST_F(KvSqlRows, ATableMethodsRowsAreCountedAsRows) {
  const ProgramRun made = Run({"-q", "-d", Database()},
                              "CREATE STATIC METHOD older(v INTEGER) RETURNS TABLE (a INTEGER) FOR Person\n"
                              "BEGIN SELECT age FROM Person WHERE age > v ORDER BY age; END;\nCOMMIT;\n");
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  const ProgramRun run = Run({"-d", Database()}, "CALL Person::older(10);\nCALL Person::older(99);\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "sql> a           \n----------- \n         12 \n         36 \n2 rows selected\n"
            "sql> a           \n----------- \n0 rows selected\nsql> ");
}

// Integer arithmetic gives LONG columns (over SMALLINT and INTEGER too), whose values
// past 16 and 32 bits print whole. A negation keeps its operand's type, so -(-32768) is
// no SMALLINT: it overflows as it is computed, which ends the rows as any overflow does
// (the row before it stands, no count line), and the exit status says that a statement
// failed (with -Q too).
TEST_F(KvSqlLive, IntegerColumnsPrintWholeAndANegationPastItsTypeEndsTheRows) {
  ASSERT_TRUE(server_->Start());
  const ProgramRun made = Run({"-q", "-d", Database()},
                              "CREATE TABLE T (k INTEGER, a INTEGER, s SMALLINT);\nCOMMIT;\n"
                              "INSERT INTO T (k, a, s) VALUES (1, 3, 300);\n"
                              "INSERT INTO T (k, a, s) VALUES (2, -2147483648, -32768);\nCOMMIT;\n");
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  const ProgramRun wide =
      Run({"-d", Database()},
          "SELECT k, a * 1000000000, k FROM T ORDER BY k;\nSELECT k, s * s, k FROM T ORDER BY k;\n");
  EXPECT_EQ(wide.status, 0) << wide.err;
  const std::string header =
      "k                                k           \n"
      "----------- -------------------- ----------- \n";
  EXPECT_EQ(wide.out, "sql> " + header + "          1           3000000000           1 \n" +
                          "          2 -2147483648000000000           2 \n2 T objects selected\n" + "sql> " +
                          header + "          1                90000           1 \n" +
                          "          2           1073741824           2 \n2 T objects selected\nsql> ");

  const std::string input = "SELECT k, -s, -a, k FROM T ORDER BY k;\nSELECT k FROM T WHERE k = 2;\n";
  const std::string overflow =
      "Korvane Error 85a857a: KORVANE-E-NUMERICOVERFLOW, Current numeric exceeds maximum set precision\n";
  const ProgramRun failed = Run({"-d", Database()}, input);
  EXPECT_EQ(failed.status, 3) << failed.err;
  EXPECT_EQ(failed.out,
            "sql> k                              k           \n"
            "----------- ------ ----------- ----------- \n"
            "          1   -300          -3           1 \n" +
                overflow + "sql> k           \n----------- \n          2 \n1 T objects selected\nsql> ");
  const ProgramRun unprinted = Run({"-Q", "-d", Database()}, input);
  EXPECT_EQ(unprinted.status, 3) << unprinted.err;
  EXPECT_EQ(unprinted.out, "sql> " + overflow + "sql> 1 T objects selected\nsql> ");
}

// A row that cannot be computed ends the rows with its error: the statement failed there,
// so no count line claims its objects (the rows before it stand), and the next statement
// runs; with -Q too.
TEST_F(KvSqlLive, ARowThatCannotBeComputedEndsTheRowsWithoutACount) {
  ASSERT_TRUE(server_->Start());
  const ProgramRun made = Run({"-q", "-d", Database()},
                              "CREATE TABLE Nums (k INTEGER, l BIGINT);\nCOMMIT;\n"
                              "INSERT INTO Nums (k, l) VALUES (1, 3);\n"
                              "INSERT INTO Nums (k, l) VALUES (2, 9000000000);\n"
                              "INSERT INTO Nums (k, l) VALUES (3, 4);\nCOMMIT;\n");
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  const std::string input =
      "SELECT l * l FROM Nums WHERE k = 2;\nSELECT k, l * l FROM Nums ORDER BY k;\nSELECT k FROM Nums WHERE k = 3;\n";
  const std::string overflow =
      "Korvane Error 85a857a: KORVANE-E-NUMERICOVERFLOW, Current numeric exceeds maximum set precision\n";
  const ProgramRun run = Run({"-d", Database()}, input);
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_EQ(run.out, "sql> " + std::string(20, ' ') + " \n" + std::string(20, '-') + " \n" + overflow +
                         "sql> k                                \n----------- -------------------- \n"
                         "          1                    9 \n" +
                         overflow + "sql> k           \n----------- \n          3 \n1 Nums objects selected\nsql> ");
  const ProgramRun unprinted = Run({"-Q", "-d", Database()}, input);
  EXPECT_EQ(unprinted.status, 3) << unprinted.err;
  EXPECT_EQ(unprinted.out, "sql> " + overflow + "sql> " + overflow + "sql> 1 Nums objects selected\nsql> ");
}

// A list column gives a row per element, printed as the element alone in its column; an
// object without elements is one row ("()" for an empty list, NULL for none).
TEST_F(KvSqlLive, ListColumnsPrintARowPerElement) {
  ASSERT_TRUE(server_->Start());
  const ProgramRun made = Run({"-q", "-d", Database()},
                              "CREATE TABLE Bag (name VARCHAR(20), n LIST(INTEGER), w LIST(STRING));\nCOMMIT;\n"
                              "INSERT INTO Bag (name, n, w)\n"
                              "  VALUES ('cut', LIST(INTEGER)(123456789, 2), LIST(STRING)('abcdefghijklmnopqrstuvwxyz'));\n"
                              "INSERT INTO Bag (name, n, w) VALUES ('short', LIST(INTEGER)(7), LIST(STRING)('a'));\n"
                              "INSERT INTO Bag (name) VALUES ('none');\nCOMMIT;\n");
  ASSERT_EQ(made.out, "");
  const ProgramRun run = Run({"-d", Database()}, "SELECT name, n, w FROM Bag ORDER BY name;\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "sql> name                 n           w                    \n"
            "-------------------- ----------- -------------------- \n"
            "cut                    123456789 abcdefghijklmnopqrst \n"
            "cut                            2                 NULL \n"
            "none                        NULL                 NULL \n"
            "short                          7 a                    \n"
            "3 Bag objects selected\nsql> ");
}

// People of a class made through the client interface: a list, an array and a name.
class KvSqlCollections : public KvSqlLive {
 protected:
  void SetUp() override {
    KvSqlLive::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(server_->Start());
    KvContext* ctx = nullptr;
    ASSERT_EQ(KvCtxAllocateContext(&ctx), STS_KORVANE_SUCCESS);
    ASSERT_EQ(KvCtxConnectDatabase(ctx, "localhost", "demo", nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxSetConnectionOption(ctx, 2, 2), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxStartTransaction(ctx, 0), STS_KORVANE_SUCCESS) << KvError();
    kvtest::SchemaBuilder build(ctx);
    const KvOid person = build.Class("Person");
    build.Attribute(person, "name", build.Type(KV_STRING, 40));
    build.Attribute(person, "scores", build.Type(KV_INTEGER_LIST));
    build.Attribute(person, "rgb", build.Type(KV_INTEGER_ARRAY));
    ASSERT_TRUE(build.ok());
    ASSERT_EQ(KvCtxCommitTransaction(ctx, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxSetConnectionOption(ctx, 2, 0), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxStartTransaction(ctx, 0), STS_KORVANE_SUCCESS) << KvError();
    struct Person {
      const char* name;
      std::vector<int32_t> scores;
      std::vector<int32_t> rgb;
    } people[] = {{"Ann", {3, 5, 8}, {255, 128, 0}}, {"Bob", {}, {123456789, 123456789, 123456789}}, {"Cy", {}, {}}};
    for (Person& p : people) {
      KvOid oid = 0;
      ASSERT_EQ(KvCtxCreateObject(ctx, &oid, "Person"), STS_KORVANE_SUCCESS) << KvError();
      build.Check(KvCtxSetValue(ctx, oid, "name", KV_STRING, const_cast<char*>(p.name), 0));
      // Bob's list is empty, Cy has none and no array either.
      if (!p.scores.empty()) {
        build.Check(KvCtxSetValue(ctx, oid, "scores", KV_INTEGER_LIST, p.scores.data(), 1, KvSize(p.scores.size())));
      } else if (p.name[0] == 'B') {
        build.Check(KvCtxSetValue(ctx, oid, "scores", KV_INTEGER_LIST, nullptr, 0));
      }
      if (!p.rgb.empty()) {
        build.Check(KvCtxSetValue(ctx, oid, "rgb", KV_INTEGER_ARRAY, p.rgb.data(), 1, KvSize(p.rgb.size())));
      }
    }
    ASSERT_TRUE(build.ok());
    ASSERT_EQ(KvCtxCommitTransaction(ctx, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvCtxDisconnectDatabase(ctx), STS_KORVANE_SUCCESS);
    EXPECT_EQ(KvCtxFreeContext(ctx), STS_KORVANE_SUCCESS);
  }
};

// The rows of a list are its elements, and the objects selected are still counted as
// objects; an array prints whole, element by element, cut with "...)" where it outgrows its
// column; REF of the class is each object. No value prints as of an unknown type.
TEST_F(KvSqlCollections, ListsArraysAndReferences) {
  const ProgramRun run = Run({"-d", Database()},
                             "SELECT name, scores, rgb FROM Person ORDER BY name;\n"
                             "SELECT REF(Person), name FROM Person ORDER BY name;\n");
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 15u) << run.out;
  const std::vector<std::string> collections(lines.begin(), lines.begin() + 8);
  EXPECT_EQ(collections, (std::vector<std::string>{
                             "sql> name                 scores      rgb                  ",
                             "-------------------- ----------- -------------------- ",
                             "Ann                            3 (255, 128, 0)        ",
                             "Ann                            5 (255, 128, 0)        ",
                             "Ann                            8 (255, 128, 0)        ",
                             "Bob                  ()          (123456789, 123...)  ",
                             "Cy                          NULL                 NULL ",
                             "3 Person objects selected",
                         }));
  EXPECT_EQ(lines[8], "sql> ref                  name                 ");
  for (int row = 0; row < 3; ++row) {
    EXPECT_TRUE(std::regex_match(lines[10 + row], std::regex("0x[0-9a-f]+ Person +(Ann|Bob|Cy) +")))
        << lines[10 + row];
  }
  EXPECT_EQ(lines[13], "3 Person objects selected");
  EXPECT_EQ(run.out.find("Unknown"), std::string::npos) << run.out;
}

// Stored methods made, called and compiled through kv_sql; a block sent once; a CALL's
// value left-aligned in 70 columns; a compile failure names its method.
TEST_F(KvSqlRows, MethodsBlocksAndSettings) {
  const ProgramRun run = Run({"-d", Database()},
                             "CREATE STATIC METHOD twice(v INTEGER) RETURNS INTEGER FOR Person BEGIN RETURN v * 2; END;\n"
                             "CREATE STATIC METHOD hello(who STRING) RETURNS STRING FOR Person BEGIN RETURN who; END;\n"
                             "COMMIT;\n"
                             "CALL Person::twice(21);\n"
                             "CALL Person::hello('Ada');\n"
                             "CALL Person::nothing();\n"
                             "COMPILE METHOD twice FOR Person;\n"
                             "COMPILE ALL;\n"
                             "COMMIT;\n"
                             "BEGIN\n  DECLARE i INTEGER DEFAULT 0;\n  SET i = i + 1;\n  RETURN i;\nEND;\n"
                             "CREATE STATIC METHOD outer(v INTEGER) RETURNS INTEGER FOR Person\n"
                             "  BEGIN RETURN Person::inner(v); END;\n"
                             "COMPILE METHOD outer FOR Person;\n"
                             "ROLLBACK;\n"
                             "SET MEMORY_QUOTA 100;\n"
                             "SELECT REF(Person) FROM Person WHERE age > 20 INTO grown;\n"
                             "DROP SELECTION grown;\n");
  EXPECT_EQ(run.status, 3) << run.err;  // the CALL of a missing method and a compile failed
  const std::string unresolved = "KORVANE-W-UNRESOLVED_METHOD, KORVANE SQL method outer references unresolved method ";
  EXPECT_EQ(run.out,
            "sql> Method \"twice\" created\n"
            "sql> Method \"hello\" created\n"
            "sql> Transaction commited\n"
            "sql> " + std::string("42") + std::string(68, ' ') + "\n"
            "sql> Ada" + std::string(67, ' ') + "\n"
            "sql>                           ^\n"
            ">>> Error at line 1: 85a8502 [KORVANE-E-NOSUCHMETHOD, Method \"nothing\" is not found]\n"
            "sql> Method \"twice\" compiled\n"
            "sql> All methods compiled\n"
            "sql> Transaction commited\n"
            "sql>   2>   3>   4>   5> 1" + std::string(69, ' ') + "\n"
            "sql>   2> Korvane Warning 85a8018: " + unresolved +
            "Only the method signature was compiled. Try COMPILE ALL or COMPILE METHOD to fully recompile this "
            "method later\n"
            "sql> >>> Compile error at line 2 in method outer: 85a8018 [" + unresolved +
            "Try COMPILE ALL to recompile this method later]\n"
            "sql> Transaction aborted\n"
            "sql> Option memory_quota set: 100M\n"
            "sql> 1 Person objects selected into grown\n"
            "sql> Selection \"grown\" dropped\n"
            "sql> ");
}

// A user who may only read connects by the read-only retry once the database has its
// predefined schema; a wrong password is refused in both access modes and ends the tool.
TEST_F(KvSqlLive, ReadOnlyUserConnectsByTheRetryAWrongPasswordNot) {
  std::ofstream(server_->home() + "/config/demo.cfg", std::ios::trunc)
      << "NAME: demo\nPAGESIZ: 8\nSECURITY: 1\nPATH: " << server_->home() << "/data/demo.dat 4M\n";
  server_->SetEnv("KVS_ADMIN_USER", "admin");
  server_->SetEnv("KVS_ADMIN_PASSWORD_HASH", kvs_crypt("secret", "secret"));
  ASSERT_TRUE(server_->Start());
  kvs_rpc_connection* admin = nullptr;
  ASSERT_EQ(kvs_connect(&admin, "127.0.0.1", "demo", "admin", "secret", "kvsadmin", 0, 0), 1u);
  ASSERT_EQ(kvs_add_user("reader", 0, "pw"), 1u);
  kvs_disconnect(admin);

  // The first connection through the client creates the predefined schema, which a user
  // who may only read cannot do: that connection asks for schema changes (mode 2).
  const ProgramRun too_early = Run({"-d", Database("reader"), "-p", "pw"}, "quit\n");
  EXPECT_EQ(too_early.status, 1);
  EXPECT_EQ(too_early.err,
            "KORVANE Error: KORVANE-E-OPDENIED, Operation denied: Insufficient privileges or wrong password (user "
            "reader may only read, and data access mode 2 (schema changes) needs a user who may write)\n");
  const ProgramRun first = Run({"-d", Database("admin"), "-p", "secret"}, "quit\n");
  ASSERT_EQ(first.status, 0) << first.err;

  // A user who may only read is refused a normal connection and let in to read.
  const ProgramRun reader = Run({"-d", Database("reader"), "-p", "pw"}, "quit\n");
  EXPECT_EQ(reader.status, 0) << reader.err;
  EXPECT_EQ(reader.err, "");
  EXPECT_EQ(reader.out, "sql> ");

  const ProgramRun wrong = Run({"-d", Database("reader"), "-p", "nope"}, "quit\n");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "KORVANE Error: KORVANE-E-OPDENIED, Operation denied: Insufficient privileges or wrong password\n");
  EXPECT_EQ(wrong.out, "");

  // Without a terminal the script's first line is not taken for the password; the
  // environment can give it.
  const ProgramRun scripted = Run({"-d", Database("admin")}, "secret\nquit\n");
  EXPECT_EQ(scripted.status, 1);
  EXPECT_EQ(scripted.err,
            "No terminal to ask for the KORVANE password: set KORVANE_PASSWORD\n"
            "KORVANE Error: KORVANE-E-INVALPASSWDLEN, Invalid password length\n");
  env_.Set("KORVANE_PASSWORD", "secret");
  const ProgramRun given = Run({"-d", Database("admin")}, "quit\n");
  EXPECT_EQ(given.status, 0) << given.err;
  EXPECT_EQ(given.err, "");
}

}  // namespace

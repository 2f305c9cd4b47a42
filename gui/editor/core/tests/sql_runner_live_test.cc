// The SQL console's runner against a development server: help topics from the help file,
// the result texts, errors, and the transaction retry of a statement refused in a version.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "editor_test_support.h"
#include "kveditor/sql_runner.h"

namespace kveditor::testing {
namespace {

// Sends SQL texts through a SqlRunner connected to a development server and compares what reaches
// the display: columns, rows, the object behind a row and one status text. RecordingDisplay takes
// the place of the result window and stores the calls it gets. SqlRunnerTest shares one server per
// suite, connects the editor for each test and counts the runner's calls of its two transaction
// hooks. SqlRunnerRowsTest adds classes and objects that are created once per suite, so a test
// that changes a Row object has to put the old value back.
class RecordingDisplay : public ResultDisplay {
 public:
  struct Column {
    std::string title;
    int width;
    bool right;
  };
  // Columns are numbered from 1, so column 2 lands at index 1. The size only grows: column 1
  // arriving after column 2 leaves both in place.
  void AddColumn(int column, const std::string& title, int width, bool right_aligned) override {
    columns.resize(std::max<size_t>(columns.size(), column));
    columns[column - 1] = Column{title, width, right_aligned};
  }
  void AddCell(int column, const std::string& text, KvOid object) override {
    // Column 1 opens a new row, and only its object is kept. Later cells go to the newest row and
    // are dropped when there is none. Cells must arrive in ascending order, because resize(column)
    // would cut off higher ones; a skipped column stays an empty string.
    if (column == 1) rows.push_back(Row{{text}, object});
    else if (!rows.empty()) rows.back().cells.resize(column), rows.back().cells[column - 1] = text;
  }
  // Each call replaces the text before it, so a test sees only the last status of its runs.
  void SetStatusText(const std::string& text) override { status = text; }
  struct Row {
    std::vector<std::string> cells;
    // The object passed with the first cell; 0 for rows that stand for no object, such as help
    // lines.
    KvOid object;
  };
  std::vector<Column> columns;
  std::vector<Row> rows;
  std::string status;
};

class SqlRunnerTest : public EditorTest {
 protected:
  // GoogleTest calls this once before the suite's first test. SqlRunnerRowsTest declares its own
  // function of this name, which hides this one, but inherits TearDownTestSuite.
  static void SetUpTestSuite() {
    StartServerWith([](KvContext*, SchemaBuilder& build) {
      build.Class("Item");
      return true;
    });
  }
  static void TearDownTestSuite() { StopServer(); }

  void SetUp() override {
    EditorTest::SetUp();
    // Must come before the runner is built, which dereferences state_ and describer_.
    ConnectEditor();
    runner_ = std::make_unique<SqlRunner>(
        ui_, *state_, *describer_,
        TransactionHooks{[this] {
                           // Counted before the attempt, so a transaction that fails to open would
                           // count as well.
                           ++transactions_started_;
                           return state_->OpenTransaction();
                         },
                         [this] {
                           ++back_to_latest_;
                           state_->StartVersionAccess(std::nullopt);
                         }});
  }

  // A help file in a fresh KORVANE_HOME (after a first directory without one).
  void WriteHelpFile(const std::string& content) {
    // mkdtemp writes the final name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char name[] = "/tmp/kveditor_helpXXXXXX";
    home_ = mkdtemp(name);
    mkdir((home_ + "/lib").c_str(), 0755);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a test reads it.
    std::ofstream(home_ + "/lib/sqlhelp.txt") << content;
    // Two directories separated by a semicolon. The first does not exist, so a topic is found only
    // if the search goes on to the second.
    setenv("KORVANE_HOME", ("/nonexistent;" + home_).c_str(), 1);
  }
  // The environment belongs to the whole process, so the variable is removed here or the next test
  // would inherit it. The runner goes before the base TearDown because it was built over the
  // fixture's state.
  void TearDown() override {
    if (!home_.empty()) std::system(("rm -rf '" + home_ + "'").c_str());
    unsetenv("KORVANE_HOME");
    runner_.reset();
    EditorTest::TearDown();
  }

  std::unique_ptr<SqlRunner> runner_;
  std::string home_;
  // Both counters start at 0 in each test, since GoogleTest builds a new fixture object every
  // time.
  int transactions_started_ = 0;
  int back_to_latest_ = 0;
};

TEST_F(SqlRunnerTest, HelpTopicsAndMisses) {
  // The file mixes "help" with "HELP" and has one line ending in a carriage return, which must not
  // show up in the row "CREATE". A topic runs up to the next "sql> help" line, so the blank line
  // after the SELECT text belongs to that topic and comes out as an empty row.
  WriteHelpFile(
      "sql> help summary\nSELECT, UPDATE\nCREATE\r\nsql> HELP select\nSELECT cols FROM class\n\n"
      "sql> help create class\nCREATE CLASS name\n");
  // The typed forms vary in case, in runs of blanks and tabs, and in a trailing semicolon or line
  // break; all must reach the same topic. A miss gives no rows and names the topic in the status.
  struct Case {
    const char* typed;
    std::vector<std::string> rows;
    const char* status;
  } cases[] = {
      {"help", {"SELECT, UPDATE", "CREATE"}, ""},
      {"  HELP select ;\n", {"SELECT cols FROM class", ""}, ""},
      {"help   create \t class;", {"CREATE CLASS name"}, ""},
      {"help nothing", {}, "No help found for 'nothing'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    RecordingDisplay display;
    runner_->Run(c.typed, display);
    std::vector<std::string> rows;
    for (const auto& row : display.rows) {
      rows.push_back(row.cells[0]);
      EXPECT_EQ(row.object, 0u);
    }
    EXPECT_EQ(rows, c.rows);
    // Help text is shown without column headings, unlike the result of a SELECT.
    EXPECT_TRUE(display.columns.empty());
    EXPECT_EQ(display.status, c.status);
  }
  // Every wait that was begun has ended, after the miss as well.
  EXPECT_EQ(ui_.wait_depth, 0);

  // Now no directory of the list has a help file, which gives another status than an unknown
  // topic. home_ still holds the first directory, so TearDown removes it.
  setenv("KORVANE_HOME", "/nonexistent", 1);
  RecordingDisplay display;
  runner_->Run("help", display);
  EXPECT_EQ(display.status, "help file not found");
}

TEST_F(SqlRunnerTest, EmptyTextAndFailedStatement) {
  RecordingDisplay display;
  runner_->Run(" \r\n\t ", display);
  EXPECT_TRUE(display.rows.empty());
  EXPECT_EQ(display.status, "");

  runner_->Run("this is not sql;", display);
  EXPECT_FALSE(display.status.empty());
  // rfind with position 0 can match only at the start, so this is a prefix test. Either form of
  // error text is accepted.
  EXPECT_TRUE(display.status.rfind(">>> Error at line ", 0) == 0 || display.status.rfind("Korvane Error ", 0) == 0)
      << display.status;
  EXPECT_EQ(ui_.wait_depth, 0);
}

// The class Row (n, code) with kRows objects: n = 0, 1, ... and code "c" followed by n.
constexpr int kRows = 15;

// Adds fifteen Row objects and two Tint objects to the suite and sets the browse limit to 10, so
// that a full SELECT on Row has more rows than may be shown.
class SqlRunnerRowsTest : public SqlRunnerTest {
 protected:
  static void SetUpTestSuite() {
    StartServerWith([](KvContext*, SchemaBuilder& build) {
      const KvOid row = build.Class("Row");
      build.Attribute(row, "n", KV_INTEGER);
      build.Attribute(row, "code", KV_STRING);
      const KvOid tint = build.Class("Tint");
      build.Attribute(tint, "n", KV_INTEGER);
      build.Attribute(tint, "scores", KV_INTEGER_LIST);
      build.Attribute(tint, "rgb", KV_INTEGER_ARRAY);
      return true;
    });
    tints_ = CreateObjects("Tint", 2, [](KvContext* ctx, KvOid object, int i) {
      int32_t scores[] = {3, 5, 8};
      int32_t rgb[] = {255, 128, 0};
      // The second object gets long numbers so that its text, 25 characters in full, outgrows a
      // column of 20.
      if (i == 1) rgb[0] = rgb[1] = 123456789;
      EXPECT_EQ(KvCtxSetValue(ctx, object, "n", KV_INTEGER, &i, 0), STS_KORVANE_SUCCESS) << KvError();
      // The element count is 3 for i = 0 and 1 for i = 1, so the second list holds just the 3. The
      // formula works for these two objects only.
      EXPECT_EQ(KvCtxSetValue(ctx, object, "scores", KV_INTEGER_LIST, scores, 1, KvSize(3 - 2 * i)),
                STS_KORVANE_SUCCESS)
          << KvError();
      EXPECT_EQ(KvCtxSetValue(ctx, object, "rgb", KV_INTEGER_ARRAY, rgb, 1, KvSize{3}), STS_KORVANE_SUCCESS)
          << KvError();
    });
    rows_ = CreateObjects("Row", kRows, [](KvContext* ctx, KvOid object, int i) {
      const std::string code = "c" + std::to_string(i);
      EXPECT_EQ(KvCtxSetValue(ctx, object, "n", KV_INTEGER, &i, 0), STS_KORVANE_SUCCESS) << KvError();
      EXPECT_EQ(KvCtxSetValue(ctx, object, "code", KV_STRING, const_cast<char*>(code.c_str()), 0),
                STS_KORVANE_SUCCESS)
          << KvError();
    });
  }
  void SetUp() override {
    SqlRunnerTest::SetUp();
    SetBrowsePreferences(0, 10, 1, 2);
  }
  void TearDown() override {
    SetBrowsePreferencesForTest();
    SqlRunnerTest::TearDown();
  }
  // Indexed by n: rows_[3] is the object whose n is 3. Tests rely on this to name the objects they
  // expect.
  static std::vector<KvOid> rows_;
  // n 0 and 1, scores (3, 5, 8) and (3), rgb (255, 128, 0) and (123456789, 123456789, 0)
  static std::vector<KvOid> tints_;
};
std::vector<KvOid> SqlRunnerRowsTest::rows_;
std::vector<KvOid> SqlRunnerRowsTest::tints_;

// Needs at least one cell in each row, which holds because RecordingDisplay creates a row together
// with its first cell.
std::vector<std::string> FirstCells(const RecordingDisplay& display) {
  std::vector<std::string> cells;
  for (const auto& row : display.rows) cells.push_back(row.cells[0]);
  return cells;
}

TEST_F(SqlRunnerRowsTest, RowsStopAtTheNumberOfObjects) {
  struct Case {
    const char* select;
    std::vector<std::string> first_cells;
  } cases[] = {
      // More rows than the preference, and exactly as many: both end with "...".
      {"SELECT code, n FROM Row ORDER BY n", {"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9", "..."}},
      {"SELECT code, n FROM Row WHERE n < 10 ORDER BY n",
       {"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9", "..."}},
      {"SELECT code, n FROM Row WHERE n >= 12 ORDER BY n", {"c12", "c13", "c14"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.select);
    RecordingDisplay display;
    runner_->Run(c.select, display);
    EXPECT_EQ(FirstCells(display), c.first_cells) << display.status;
    // Fatal on a mismatch, since the lines below index both columns.
    ASSERT_EQ(display.columns.size(), 2u);
    // A string takes the widest column (20), left-aligned; an integer 11, right-aligned.
    EXPECT_EQ(display.columns[0].title, "code");
    EXPECT_EQ(display.columns[0].width, 20);
    EXPECT_FALSE(display.columns[0].right);
    EXPECT_EQ(display.columns[1].title, "n");
    EXPECT_EQ(display.columns[1].width, 11);
    EXPECT_TRUE(display.columns[1].right);
    // Strips the "c" to get the value of n: "c12" gives "12", which is expected behind nine blanks
    // to fill the width of 11.
    const std::string number = c.first_cells[0].substr(1);
    EXPECT_EQ(display.rows[0].cells[1], std::string(11 - number.size(), ' ') + number)
        << "an integer is right-aligned to its width";
    // Only the wording is checked, not the number in front of it.
    EXPECT_TRUE(display.status.find(" objects selected") != std::string::npos) << display.status;
    EXPECT_TRUE(runner_->HasLastSelection());
  }
  EXPECT_EQ(ui_.wait_depth, 0);
}

// An OID cell carries its object along with the text, and the text is the hexadecimal identifier
// followed by the class name.
TEST_F(SqlRunnerRowsTest, AnObjectInTheFirstColumnOpensItsRow) {
  RecordingDisplay display;
  runner_->Run("SELECT OID, n FROM Row WHERE n = 3", display);
  ASSERT_EQ(display.rows.size(), 1u) << display.status;
  EXPECT_EQ(display.rows[0].object, rows_[3]);
  EXPECT_EQ(display.rows[0].cells[0], "0x" + Hex(rows_[3]) + " Row");
  EXPECT_EQ(display.rows[0].cells[1], "          3");
  EXPECT_TRUE(ui_.fatal.empty());
}

// The last selection outlives the run's statement: the objects the run's last SELECT
// selected are offered afterwards, one item each.
TEST_F(SqlRunnerRowsTest, TheLastSelectionIsOfferedAfterTheRun) {
  RecordingDisplay display;
  runner_->Run("SELECT OID, n FROM Row WHERE n = 5; SELECT OID, n FROM Row WHERE n < 3", display);
  ASSERT_EQ(display.rows.size(), 3u) << display.status;
  std::vector<std::string> items;
  std::vector<KvOid> ids;
  // The first SELECT picked the object with n = 5 and the second those with 0, 1 and 2. Three
  // items show that the second selection replaced the first and was not added to it.
  EXPECT_EQ(runner_->CollectInstances(&items, &ids), 3);
  EXPECT_TRUE(ui_.reports.empty()) << std::hex << (ui_.reports.empty() ? 0u : ui_.reports[0].status) << " " << KvError();
  // Compared as sets because the SELECT has no ORDER BY.
  EXPECT_EQ(std::set<KvOid>(ids.begin(), ids.end()), (std::set<KvOid>{rows_[0], rows_[1], rows_[2]}));
  EXPECT_EQ(items.size(), 3u);
}

TEST_F(SqlRunnerRowsTest, OnlyTheLastStatementShowsItsResult) {
  RecordingDisplay display;
  runner_->Run("SELECT code FROM Row WHERE n = 1; -- the first\n SELECT n FROM Row WHERE n = 2;", display);
  ASSERT_EQ(display.columns.size(), 1u);
  EXPECT_EQ(display.columns[0].title, "n");
  // This is the check that the first result never arrived: its heading would have been overwritten
  // by the second one in column 1, but its row would still be here.
  ASSERT_EQ(display.rows.size(), 1u);
  EXPECT_EQ(display.rows[0].cells[0], "          2");
}

// The editor reads a version: a change is refused there, runs again in a transaction the
// runner asks the editor for, and a COMMIT takes the editor back to the latest state.
TEST_F(SqlRunnerRowsTest, AChangeInAVersionRunsAgainInATransaction) {
  RecordingDisplay display;
  runner_->Run("UPDATE Row SET code = 'changed' WHERE n = 14", display);
  // One start for one refused statement; the status below is that of the second run.
  EXPECT_EQ(transactions_started_, 1);
  EXPECT_EQ(display.status, "1 objects updated");
  runner_->Run("COMMIT", display);
  EXPECT_EQ(display.status, "Transaction commited");
  EXPECT_EQ(back_to_latest_, 1);

  // A fresh display, so that its rows come from this SELECT alone.
  RecordingDisplay after;
  runner_->Run("SELECT code FROM Row WHERE n = 14", after);
  EXPECT_EQ(FirstCells(after), std::vector<std::string>{"changed"});
  // Puts the old code back, since the Row objects are shared by the suite. The count of 2 below
  // also shows that the SELECT in between started no transaction.
  runner_->Run("UPDATE Row SET code = 'c14' WHERE n = 14;\nCOMMIT", after);
  EXPECT_EQ(transactions_started_, 2);
  EXPECT_EQ(after.status, "Transaction commited");
}

// Definitions need a schema transaction of their own: in the editor's version they run
// once the runner's transaction has ended.
TEST_F(SqlRunnerRowsTest, DefinitionSettingAndSelectionResults) {
  // The cases build on each other and must stay in this order: Extra is created, indexed,
  // extended, committed, and then taken apart down to the class itself. The selection "late" holds
  // the objects with n = 12, 13 and 14.
  struct Case {
    const char* statement;
    const char* status;
  } cases[] = {
      {"CREATE TABLE Extra (a INTEGER NOT NULL)", "Class \"Extra\" created"},
      {"CREATE INDEX extra_a ON Extra (a)", "Index \"extra_a\" created"},
      {"ALTER TABLE Extra ADD ATTRIBUTE b INTEGER", "Attribute \"b\" in class \"Extra\" added"},
      // A dictionary's statement names its class too, which comes first.
      {"CREATE ENTRY_POINT DICTIONARY extra_d ON Extra (a)", "Class \"Extra\" created"},
      {"COMMIT", "Transaction commited"},
      {"DROP ENTRY_POINT DICTIONARY extra_d", "Entry Point Dictionary \"extra_d\" dropped"},
      {"ALTER TABLE Extra DROP ATTRIBUTE b", "Attribute \"b\" in class \"Extra\" dropped"},
      {"DROP INDEX extra_a", "Index \"extra_a\" dropped"},
      {"DROP TABLE Extra", "Class \"Extra\" dropped"},
      {"COMMIT", "Transaction commited"},
      {"SET MEMORY_QUOTA 100", "Option memory_quota set: 100M"},
      {"SELECT REF(Row) FROM Row WHERE n > 11 INTO late", "3 objects selected"},
      {"DROP SELECTION late", "Selection \"late\" dropped"},
  };
  // The display is new for each statement, while the runner and any open transaction carry over to
  // the next.
  for (const Case& c : cases) {
    RecordingDisplay display;
    runner_->Run(c.statement, display);
    EXPECT_EQ(display.status, c.status) << c.statement;
  }
}

// Stored methods and blocks: a CALL's value and a block's as one row, the compile lines,
// and a compile failure naming its method.
TEST_F(SqlRunnerRowsTest, MethodsCallsAndBlocks) {
  // Order matters here too: "twice" and "hello" must exist before they are called. A number is
  // padded to 70 characters, as in 68 blanks and "42" or 69 blanks and "8", while a string such as
  // "Ada" comes without padding. The last method calls one that does not exist, so its status is
  // the server's warning.
  struct Case {
    const char* statement;
    std::vector<std::string> rows;
    const char* status;
  } cases[] = {
      {"CREATE STATIC METHOD twice(v INTEGER) RETURNS INTEGER FOR Row BEGIN RETURN v * 2; END", {},
       "Method \"twice\" created"},
      // A block closes only at an END that starts a line.
      {"CREATE STATIC METHOD hello(who STRING) RETURNS STRING FOR Row BEGIN RETURN who;\nEND;\nCOMMIT", {},
       "Transaction commited"},
      {"CALL Row::twice(21)", {std::string(68, ' ') + "42"}, ""},
      {"CALL Row::hello('Ada')", {"Ada"}, ""},
      {"COMPILE METHOD twice FOR Row", {}, "Method \"twice\" compiled"},
      {"COMPILE ALL;\nCOMMIT", {}, "Transaction commited"},
      // A block is one statement however many lines and semicolons it holds; only the
      // last statement of a text shows its result.
      {"BEGIN\n  DECLARE i INTEGER DEFAULT 0;\n  SET i = i + 1;\n  RETURN i;\nEND;\nCALL Row::twice(4)",
       {std::string(69, ' ') + "8"}, ""},
      {"BEGIN\n  DECLARE i INTEGER DEFAULT 0;\n  SET i = i + 1;\n  RETURN i;\nEND", {std::string(69, ' ') + "1"}, ""},
      {"CREATE STATIC METHOD outer(v INTEGER) RETURNS INTEGER FOR Row\n  BEGIN RETURN Row::inner(v); END", {},
       "Korvane Error 85a8018: KORVANE-W-UNRESOLVED_METHOD, KORVANE SQL method outer references unresolved "
       "method Only the method signature was compiled. Try COMPILE ALL or COMPILE METHOD to fully recompile this "
       "method later"},
  };
  for (const Case& c : cases) {
    RecordingDisplay display;
    runner_->Run(c.statement, display);
    EXPECT_EQ(FirstCells(display), c.rows) << c.statement;
    EXPECT_EQ(display.status, c.status) << c.statement;
  }
  RecordingDisplay display;
  runner_->Run("COMPILE METHOD outer FOR Row", display);
  EXPECT_EQ(display.status,
            ">>> Compile error at line 2 in method outer: 85a8018 [KORVANE-W-UNRESOLVED_METHOD, KORVANE SQL method "
            "outer references unresolved method Try COMPILE ALL to recompile this method later]");
  // A method name longer than the 64 bytes a statement's texts once had is shown whole.
  const std::string name(100, 'm');
  // The status of this run is not checked; it only has to leave a signature that the next
  // statement can compile.
  runner_->Run("CREATE STATIC METHOD " + name + "(v INTEGER) RETURNS INTEGER FOR Row\n  BEGIN RETURN Row::inner(v); END",
               display);
  runner_->Run("COMPILE METHOD " + name + " FOR Row", display);
  EXPECT_EQ(display.status, ">>> Compile error at line 2 in method " + name +
                                ": 85a8018 [KORVANE-W-UNRESOLVED_METHOD, KORVANE SQL method " + name +
                                " references unresolved method Try COMPILE ALL to recompile this method later]");
  // Drops both methods with unresolved calls, which were created after the last COMMIT; "twice"
  // and "hello" were committed and stay.
  runner_->Run("ROLLBACK", display);
  EXPECT_EQ(display.status, "Transaction aborted");
  EXPECT_EQ(ui_.wait_depth, 0);
}

// A list column gives a row per element, shown as the element alone in its column.
TEST_F(SqlRunnerRowsTest, ListValues) {
  RecordingDisplay display;
  runner_->Run("CREATE TABLE Bag (name VARCHAR(20), n LIST(INTEGER), w LIST(STRING));\nCOMMIT;\n"
               "INSERT INTO Bag (name, n, w) VALUES ('cut', LIST(INTEGER)(123456789), LIST(STRING)('x'));\n"
               "INSERT INTO Bag (name, n) VALUES ('short', LIST(INTEGER)(7));\nCOMMIT",
               display);
  // Fatal, because without the committed rows the rest would compare nothing useful.
  ASSERT_EQ(display.status, "Transaction commited");
  RecordingDisplay rows;
  runner_->Run("SELECT name, n, w FROM Bag ORDER BY name", rows);
  ASSERT_EQ(rows.rows.size(), 2u) << rows.status;
  // The list column takes the width of its element type: nine digits behind two blanks make 11. In
  // the second row the list left out of the INSERT reads "NULL".
  EXPECT_EQ(rows.rows[0].cells, (std::vector<std::string>{"cut", "  123456789", "x"}));
  EXPECT_EQ(rows.rows[1].cells, (std::vector<std::string>{"short", "          7", "NULL"}));
}

// Several elements give several rows of one object; an array shows whole, element by
// element, cut with "...  " where it outgrows its column; REF of the class is the object,
// whose row opens it. Nothing shows as of an unknown type.
TEST_F(SqlRunnerRowsTest, ListArrayAndReferenceColumns) {
  RecordingDisplay lists;
  runner_->Run("SELECT n, scores, rgb FROM Tint ORDER BY n", lists);
  std::vector<std::vector<std::string>> cells;
  for (const auto& row : lists.rows) cells.push_back(row.cells);
  const std::string zero = std::string(10, ' ') + "0";
  const std::string one = std::string(10, ' ') + "1";
  // The object with n = 0 has three scores, so it gives three rows that repeat n and rgb; the one
  // with n = 1 gives a single row. Its array text stops after the first element, at 17 characters,
  // since the second would not fit.
  EXPECT_EQ(cells, (std::vector<std::vector<std::string>>{{zero, std::string(10, ' ') + "3", "(255, 128, 0)"},
                                                          {zero, std::string(10, ' ') + "5", "(255, 128, 0)"},
                                                          {zero, std::string(10, ' ') + "8", "(255, 128, 0)"},
                                                          {one, std::string(10, ' ') + "3", "(123456789, ...  "}}))
      << lists.status;
  // Counts objects, not rows: four rows were shown for two objects.
  EXPECT_EQ(lists.status, "2 objects selected");
  ASSERT_EQ(lists.columns.size(), 3u);
  EXPECT_EQ(lists.columns[1].width, 11);
  EXPECT_TRUE(lists.columns[1].right);
  EXPECT_FALSE(lists.columns[2].right);

  RecordingDisplay refs;
  runner_->Run("SELECT REF(Tint), n FROM Tint ORDER BY n", refs);
  ASSERT_EQ(refs.rows.size(), 2u) << refs.status;
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(refs.rows[i].cells[0], "0x" + Hex(tints_[i]) + " Tint");
    EXPECT_EQ(refs.rows[i].object, tints_[i]);
  }
  EXPECT_EQ(refs.status, "2 objects selected");
  EXPECT_TRUE(ui_.fatal.empty());
}

// Plain conversions that need no server, hence no fixture. The width of a string type is 255 here,
// while the row tests see it limited to 20 on display. An identifier needs "0x" and lower-case
// hexadecimal digits and ends at the blank; 0 means that the text holds none.
TEST(SqlRunnerFormsTest, WidthsAndObjectIds) {
  EXPECT_EQ(SqlTypeWidth(KV_INTEGER), 11);
  EXPECT_EQ(SqlTypeWidth(KV_STRING), 255);
  EXPECT_EQ(ObjectIdFromText("0x1a2b Item"), 0x1a2bu);
  EXPECT_EQ(ObjectIdFromText("0x1a2b"), 0x1a2bu);
  EXPECT_EQ(ObjectIdFromText("0x1A2B Item"), 0u);  // upper-case digits are no identifier
  EXPECT_EQ(ObjectIdFromText("0xzz"), 0u);
  EXPECT_EQ(ObjectIdFromText("12"), 0u);
}

}  // namespace
}  // namespace kveditor::testing

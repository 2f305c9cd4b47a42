// The SQL console's runner against a development server: help topics from the help file,
// the result texts, errors, and the transaction retry of a statement refused in a version.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "editor_test_support.h"
#include "kveditor/sql_runner.h"

namespace kveditor::testing {
namespace {

class RecordingDisplay : public ResultDisplay {
 public:
  struct Column {
    std::string title;
    int width;
    bool right;
  };
  void AddColumn(int column, const std::string& title, int width, bool right_aligned) override {
    columns.resize(std::max<size_t>(columns.size(), column));
    columns[column - 1] = Column{title, width, right_aligned};
  }
  void AddCell(int column, const std::string& text, KvOid object) override {
    if (column == 1) rows.push_back(Row{{text}, object});
    else if (!rows.empty()) rows.back().cells.resize(column), rows.back().cells[column - 1] = text;
  }
  void SetStatusText(const std::string& text) override { status = text; }
  struct Row {
    std::vector<std::string> cells;
    KvOid object;
  };
  std::vector<Column> columns;
  std::vector<Row> rows;
  std::string status;
};

class SqlRunnerTest : public EditorTest {
 protected:
  static void SetUpTestSuite() {
    StartServerWith([](KvContext*, SchemaBuilder& build) {
      build.Class("Item");
      return true;
    });
  }
  static void TearDownTestSuite() { StopServer(); }

  void SetUp() override {
    EditorTest::SetUp();
    ConnectEditor();
    runner_ = std::make_unique<SqlRunner>(
        ui_, *state_, *describer_,
        TransactionHooks{[this] {
                           ++transactions_started_;
                           return state_->OpenTransaction();
                         },
                         [this] { ++back_to_latest_; }});
  }

  // A help file in a fresh KORVANE_HOME (after a first directory without one).
  void WriteHelpFile(const std::string& content) {
    char name[] = "/tmp/kveditor_helpXXXXXX";
    home_ = mkdtemp(name);
    mkdir((home_ + "/lib").c_str(), 0755);
    std::ofstream(home_ + "/lib/sqlhelp.txt") << content;
    setenv("KORVANE_HOME", ("/nonexistent;" + home_).c_str(), 1);
  }
  void TearDown() override {
    if (!home_.empty()) std::system(("rm -rf '" + home_ + "'").c_str());
    unsetenv("KORVANE_HOME");
    runner_.reset();
    EditorTest::TearDown();
  }

  std::unique_ptr<SqlRunner> runner_;
  std::string home_;
  int transactions_started_ = 0;
  int back_to_latest_ = 0;
};

TEST_F(SqlRunnerTest, HelpTopicsAndMisses) {
  WriteHelpFile(
      "sql> help summary\nSELECT, UPDATE\nCREATE\r\nsql> HELP select\nSELECT cols FROM class\n\n"
      "sql> help create class\nCREATE CLASS name\n");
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
    EXPECT_TRUE(display.columns.empty());
    EXPECT_EQ(display.status, c.status);
  }
  EXPECT_EQ(ui_.wait_depth, 0);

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
  EXPECT_TRUE(display.status.rfind(">>> Error at line ", 0) == 0 || display.status.rfind("Korvane Error ", 0) == 0)
      << display.status;
  EXPECT_EQ(ui_.wait_depth, 0);
}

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

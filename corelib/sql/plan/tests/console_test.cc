// The front ends' line functions and the help lookup: line reading and trimming, the
// statement-end scan whose state carries from line to line, the terminating semicolon,
// compound BEGIN/END lines, and help topics from fixture files under KORVANE_HOME.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "korvane.h"

namespace {

// A file of the given text, open for reading.
FILE* TextFile(const std::string& text) {
  FILE* file = tmpfile();
  fwrite(text.data(), 1, text.size(), file);
  rewind(file);
  return file;
}

std::vector<std::string> ReadAll(const std::string& text) {
  FILE* file = TextFile(text);
  std::vector<std::string> lines;
  while (const char* line = KvSQLReadQuery(file)) lines.emplace_back(line);
  fclose(file);
  return lines;
}

TEST(ConsoleTest, ReadQueryTrimsWholeLinesOnly) {
  EXPECT_EQ(ReadAll("SELECT *  \t\r\nFROM A;\n   \n"), (std::vector<std::string>{"SELECT *\n", "FROM A;\n", "\n"}));
  // A last line without a newline keeps every character, its blanks included.
  EXPECT_EQ(ReadAll("a \nb;  "), (std::vector<std::string>{"a\n", "b;  "}));
  EXPECT_EQ(ReadAll("x;"), (std::vector<std::string>{"x;"}));
  EXPECT_TRUE(ReadAll("").empty());
  EXPECT_EQ(KvSQLReadQuery(nullptr), nullptr);
  // A NUL byte is left out: the rest of its line is still read.
  EXPECT_EQ(ReadAll(std::string("SELECT 'a\0b';\nx\n", 16)), (std::vector<std::string>{"SELECT 'ab';\n", "x\n"}));

  // A long line comes in pieces of 8191 characters, none of them cut short.
  const std::string first(8191, 'a');
  const std::vector<std::string> pieces = ReadAll(first + "bc \n");
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], first);
  EXPECT_EQ(pieces[1], "bc\n");
}

// Each case is a sequence of lines given to one scan, and what each line answers.
TEST(ConsoleTest, StatementEndsCarryQuotesAndCommentsAcrossLines) {
  const struct {
    std::vector<std::string> lines;
    std::vector<int> ends;
  } cases[] = {
      {{"SELECT * FROM a;\n"}, {1}},
      {{"SELECT * FROM a ;  \t\r\n"}, {1}},
      {{"SELECT * FROM a\n", "WHERE x = 1;\n"}, {0, 1}},
      // A quote left open keeps the next lines inside it.
      {{"SELECT ';\n", "';\n"}, {0, 1}},
      {{"SELECT \"a;\n", "\" FROM b;\n"}, {0, 1}},
      // A quote of the other kind inside a string or a name is text.
      {{"INSERT INTO t VALUES ('say \"hi');\n"}, {1}},
      {{"SELECT \"it's\" FROM t;\n"}, {1}},
      {{"SELECT 'a''b' FROM t;\n"}, {1}},
      // ... and the statement after it still ends at its own semicolon.
      {{"SELECT 'say \"hi' FROM a;\n", "SELECT 1;\n"}, {1, 1}},
      {{"SELECT \"it's\" FROM a;\n", "SELECT 1;\n"}, {1, 1}},
      // A comment is seen before the end test.
      {{"SELECT 1; -- done\n"}, {0}},
      {{"SELECT '--'; \n"}, {1}},
      {{"SELECT 1 /* a\n", "b; \n", "c */;\n"}, {0, 0, 1}},
      {{"SELECT 1 /*/ ;\n"}, {1}},
      {{"SELECT '/*' FROM a;\n"}, {1}},
      // The last character is not examined: a line without its newline does not end.
      {{"SELECT 1;"}, {0}},
      {{";\n"}, {1}},
      {{" ;\n"}, {1}},
      {{"\n"}, {0}},
  };
  for (const auto& c : cases) {
    for (size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(KvSQLEndOfSQLStmt(c.lines[i].c_str()), c.ends[i]) << c.lines[i];
    }
  }
  EXPECT_EQ(KvSQLEndOfSQLStmt(nullptr), 0);
}

TEST(ConsoleTest, RemovingTheTerminatingSemicolonSkipsQuotesAndComments) {
  const struct {
    const char* text;
    const char* left;
  } cases[] = {
      {"a; b", "a"},
      {"SELECT 1;\n", "SELECT 1"},
      {"SELECT 1", "SELECT 1"},
      {"UPDATE c SET s = 'x;y'", "UPDATE c SET s = 'x;y'"},
      {"UPDATE c SET s = 'x;y';", "UPDATE c SET s = 'x;y'"},
      {"UPDATE c SET s = 'it''s;';", "UPDATE c SET s = 'it''s;'"},
      {"SELECT \"a;b\" FROM c; -- last; line", "SELECT \"a;b\" FROM c"},
      {"SELECT 1; /* a; b */", "SELECT 1"},
      {"SELECT 1 /* a; b", "SELECT 1 /* a; b"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    KvSQLRemoveTerminatingSemiColon(text.data());
    EXPECT_STREQ(text.c_str(), c.left) << c.text;
  }
  KvSQLRemoveTerminatingSemiColon(nullptr);
}

TEST(ConsoleTest, CompoundBeginAndEndLines) {
  const struct {
    const char* line;
    int begin;
    int end;
  } cases[] = {
      {"begin\n", 1, 0},
      {" \tBEGIN \r\n", 1, 0},
      {"BEGIN -- block\n", 1, 0},
      {"BEGIN/* block */\n", 1, 0},
      {"BEGIN SET X = 1;\n", 0, 0},
      {"BEGINNING\n", 0, 0},
      {"BEGIN", 0, 0},
      {"END;\n", 0, 1},
      {"  end \n", 0, 1},
      {"END IF;\n", 0, 0},
      {"END", 0, 0},
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KvSQLIsCompoundBEGIN(c.line), c.begin) << c.line;
    EXPECT_EQ(KvSQLIsCompoundEND(c.line), c.end) << c.line;
  }
  EXPECT_EQ(KvSQLIsCompoundBEGIN(nullptr), 0);
  EXPECT_EQ(KvSQLIsCompoundEND(nullptr), 0);
}

// Two installation folders, each with a help file, under a temporary directory; the
// settings store is an empty file of its own.
class HelpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kvsqlhelpXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    first_ = root_ + "/first";
    second_ = root_ + "/second";
    Write(first_, "intro\nsql> help SELECT\nSELECT reads rows.\n  Its clauses follow.\nSQL> HELP INSERT\nx\n");
    Write(second_, "sql> help insert into\nINSERT adds rows.\nsql> help SELECT\nnot this one\n");
    std::ofstream(root_ + "/registry").close();
    if (const char* registry = getenv("KORVANE_REGISTRY")) saved_registry_ = registry;
    setenv("KORVANE_REGISTRY", (root_ + "/registry").c_str(), 1);
    Home(first_ + ";" + second_);
  }
  void TearDown() override {
    unsetenv("KORVANE_HOME");
    if (saved_registry_.empty()) {
      unsetenv("KORVANE_REGISTRY");
    } else {
      setenv("KORVANE_REGISTRY", saved_registry_.c_str(), 1);
    }
    chmod((first_ + "/lib/sqlhelp.txt").c_str(), 0644);
    std::string command = "rm -rf '" + root_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }

  static void Write(const std::string& home, const std::string& text) {
    mkdir(home.c_str(), 0755);
    mkdir((home + "/lib").c_str(), 0755);
    std::ofstream(home + "/lib/sqlhelp.txt") << text;
  }
  static void Home(const std::string& value) { setenv("KORVANE_HOME", value.c_str(), 1); }

  std::string Help(const char* topic, KvStatus* status, KvSize size = 256) {
    std::string buffer(size, '#');
    *status = KvSQLGetSQLHelp(topic, buffer.data(), size);
    return buffer.substr(0, buffer.find('\0'));
  }

  std::string root_, first_, second_;
  std::string saved_registry_;
};

TEST_F(HelpTest, TopicsComeFromTheFirstFolderThatHasAHelpFile) {
  KvStatus st = 0;
  EXPECT_EQ(Help("SELECT", &st), "SELECT reads rows.\n  Its clauses follow.\n");
  EXPECT_EQ(st, STS_KORVANE_SUCCESS);
  // Runs of blanks count as one; letter case does not count.
  EXPECT_EQ(Help("select", &st), "SELECT reads rows.\n  Its clauses follow.\n");
  EXPECT_EQ(Help("INSERT", &st), "x\n");
  EXPECT_EQ(st, STS_KORVANE_SUCCESS);
  // The first file that opens answers, whether or not it has the topic.
  EXPECT_EQ(Help("INSERT \t INTO", &st), "");
  EXPECT_EQ(st, STS_KORVANE_NOTIMPLEMENTED);

  // A missing file, an empty entry, and the next folder's file answers.
  Home(root_ + "/none;;" + second_);
  EXPECT_EQ(Help("INSERT \t INTO", &st), "INSERT adds rows.\n");
  EXPECT_EQ(st, STS_KORVANE_SUCCESS);
  EXPECT_EQ(Help("UPDATE", &st), "");
  EXPECT_EQ(st, STS_KORVANE_NOTIMPLEMENTED);
}

TEST_F(HelpTest, LinesThatDoNotFitTheBufferAreDropped) {
  KvStatus st = 0;
  // "SELECT reads rows.\n" counts 20 bytes, the next line 23: 20 < 40, 43 is not.
  EXPECT_EQ(Help("SELECT", &st, 40), "SELECT reads rows.\n");
  EXPECT_EQ(st, STS_KORVANE_SUCCESS);
  EXPECT_EQ(Help("SELECT", &st, 20), "");
  EXPECT_EQ(st, STS_KORVANE_SUCCESS);
  EXPECT_EQ(Help("SELECT", &st, 44), "SELECT reads rows.\n  Its clauses follow.\n");
}

TEST_F(HelpTest, FailuresOfTheLookup) {
  char buffer[64];
  EXPECT_EQ(KvSQLGetSQLHelp(nullptr, buffer, sizeof buffer), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvSQLGetSQLHelp("SELECT", nullptr, sizeof buffer), STS_KORVANE_NULLPOINTER);

  // Topics and folders beyond their limits are refused, not overrun.
  EXPECT_EQ(KvSQLGetSQLHelp(std::string(128, 'A').c_str(), buffer, sizeof buffer), STS_KORVANE_NOTIMPLEMENTED);
  EXPECT_EQ(KvSQLGetSQLHelp((std::string(127, 'A') + "  ").c_str(), buffer, sizeof buffer),
            STS_KORVANE_NOTIMPLEMENTED) << "not found, within the limit";
  Home(std::string(1008, 'd') + ";" + first_);
  EXPECT_EQ(KvSQLGetSQLHelp("SELECT", buffer, sizeof buffer), STS_KORVANE_NOTIMPLEMENTED);

  // A help file that cannot be opened for another reason than its absence.
  std::ofstream(root_ + "/plain").close();
  Home(root_ + "/plain;" + first_);
  EXPECT_EQ(KvSQLGetSQLHelp("SELECT", buffer, sizeof buffer), STS_KORVANE_OPDENIED);

  // A denied file is passed over (root opens it anyway).
  if (geteuid() != 0) {
    chmod((first_ + "/lib/sqlhelp.txt").c_str(), 0);
    Home(first_ + ";" + second_);
    EXPECT_EQ(KvSQLGetSQLHelp("SELECT", buffer, sizeof buffer), STS_KORVANE_SUCCESS);
    EXPECT_STREQ(buffer, "not this one\n");
  }

  unsetenv("KORVANE_HOME");
  EXPECT_EQ(KvSQLGetSQLHelp("SELECT", buffer, sizeof buffer), STS_KORVANE_NOTIMPLEMENTED);
}

}  // namespace

// Host figures and the splitting of SQL scripts into statements.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kvsadm/hostinfo.h"
#include "live_server.h"

namespace {

using Statements = std::vector<std::string>;

// Blank lines ahead of a statement belong to none, so a script of blanks gives an empty list. A
// semicolon ends a statement neither inside BEGIN ... END nor inside a quoted text, even at the
// end of a line. Blanks at the very end of a script turn into one newline, while a script ending
// right after its text gets none.
TEST(SplitSql, ScriptsIntoStatements) {
  const struct {
    const char* script;
    Statements expected;
  } cases[] = {
      {"select * from a;\n\nselect * from b;", {"select * from a;\n", "select * from b;"}},
      {"BEGIN\n  insert into t values (1);\n  insert into t values (2);\nEND;\nselect 1;\n",
       {"BEGIN\n  insert into t values (1);\n  insert into t values (2);\nEND;\n", "select 1;\n"}},
      {"select 1", {"select 1"}},
      {"  \n\t\nselect 1;\n   \n\nselect 2;\n", {"select 1;\n", "select 2;\n"}},
      {"select 1  ", {"select 1\n"}},
      {"\t  select 1;\n", {"select 1;\n"}},
      {"select 'a;\nb' from t;\nselect 2;\n", {"select 'a;\nb' from t;\n", "select 2;\n"}},
      {"", {}},
      {"\n\n  \n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(kvsadm::SplitSql(c.script), c.expected) << c.script;
}

// One line of 40018 characters and one statement of 5002 lines must both come back whole. Only the
// last of those lines ends in a semicolon, so the lines before it have to be gathered.
TEST(SplitSql, StatementsOfAnyLength) {
  const std::string literal(40000, 'x');
  const std::string one_line = "select '" + literal + "' from t;\n";
  std::string many_lines = "insert into t values (\n";
  for (int i = 0; i < 5000; ++i) many_lines += "  " + std::to_string(i) + ",\n";
  many_lines += "  0);\n";
  EXPECT_EQ(kvsadm::SplitSql(one_line + many_lines + "select 1;"), (Statements{one_line, many_lines, "select 1;"}));
}

// If the open quote outlived the first call, the semicolon after "select 1" would count as quoted
// and the second script would come back as one statement.
TEST(SplitSql, AnOpenQuoteDoesNotCarryIntoTheNextScript) {
  EXPECT_EQ(kvsadm::SplitSql("select 'open;\n"), Statements{"select 'open;\n"});
  EXPECT_EQ(kvsadm::SplitSql("select 1;\nselect 2;\n"), (Statements{"select 1;\n", "select 2;\n"}));
}

// A line with its own newline keeps the blank before it. The last line has none, so its space, tab
// and carriage return give way to a single newline. The position carries over from call to call,
// and the third call finds nothing left.
TEST(NextLine, LastLineBlanksBecomeOneNewline) {
  const std::string script = "ab \ncd \t\r";
  size_t position = 0;
  std::string line;
  ASSERT_TRUE(kvsadm::NextLine(script, &position, &line));
  EXPECT_EQ(line, "ab \n");
  ASSERT_TRUE(kvsadm::NextLine(script, &position, &line));
  EXPECT_EQ(line, "cd\n");
  EXPECT_FALSE(kvsadm::NextLine(script, &position, &line));
}

TEST(SystemInfo, AllFiguresOrOnlyTheDynamicOnes) {
  char pattern[] = "/tmp/kvsadm-host-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  kvtest::ScopedEnvironment env;
  env.Set("KORVANE_REGISTRY", std::string(pattern) + "/registry");
  std::ofstream(std::string(pattern) + "/registry").close();
  env.Set("KORVANE_HOME", pattern);

  kvsadm_system_record all{};
  kvsadm_system_info(&all, 0);
  EXPECT_STREQ(all.processor, "i8664");
  ASSERT_EQ(std::string(all.system_id).size(), 12u);
  // The cast matters because isxdigit is undefined for a negative char value.
  for (char c : std::string(all.system_id)) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c))) << all.system_id;
  EXPECT_EQ(all.processors, sysconf(_SC_NPROCESSORS_ONLN));
  EXPECT_GT(all.memory_mb, 0);
  EXPECT_GT(all.memory_used, 0);
  EXPECT_LE(all.memory_used, all.memory_mb);
  EXPECT_GT(all.free_disk_mb, 0);
  EXPECT_GT(all.processes, 1);
  EXPECT_GE(all.cpu_load, 0);
  EXPECT_LE(all.cpu_load, 100);

  // The record starts zeroed, so the empty and zero fields below mean that the call put no figure
  // there.
  kvsadm_system_record dynamic{};
  kvsadm_system_info(&dynamic, 1);
  EXPECT_STREQ(dynamic.processor, "");
  EXPECT_STREQ(dynamic.system_id, "");
  EXPECT_EQ(dynamic.processors, 0);
  EXPECT_EQ(dynamic.memory_mb, 0);
  EXPECT_EQ(dynamic.page_file, 0);
  EXPECT_GT(dynamic.memory_used, 0);
  EXPECT_GT(dynamic.processes, 1);

  unsetenv("KORVANE_HOME");
  // The record is used again on purpose: free_disk_mb has to be set to 0 when no home directory is
  // known, not left at the figure of the call before.
  kvsadm_system_info(&dynamic, 1);
  EXPECT_EQ(dynamic.free_disk_mb, 0);
  std::filesystem::remove_all(pattern);
}

}  // namespace

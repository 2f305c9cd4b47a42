// Snippets of the README and of kv_sql's help, run as they are written (with the build's
// paths in place of an installation's) against a port monitor and a development server
// with access control: the administrator's password hash, a script run with the password
// from the environment, and the CREATE TABLE example of "help create".
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kvbase/kvcrypt.h"
#include "portmon_support.h"
#include "readme_support.h"

namespace readme_snippets_test {

const std::string kKvs = e2e::BuiltProgram("devserver/kvs");

struct Result {
  int status = -1;
  std::string output;
};

class ReadmeSnippets : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(monitor_.ready) << e2e::ReadFile(monitor_.output_path);
    installation_.WriteDatabaseConfig("demo", true);
    installation_.Set("KVS_ADMIN_USER", "admin");
    installation_.Set("KVS_ADMIN_PASSWORD_HASH", kvs_crypt("secret", "secret"));
    installation_.Set("PATH", std::string(KV_BIN_DIR) + "/tools/admin/sqltool:" + std::getenv("PATH"));
    server_ = std::make_unique<e2e::Child>(kKvs, std::vector<std::string>{"demo", "initialize"},
                                           installation_.root() + "/kvs.out");
    ASSERT_TRUE(e2e::ListedByMonitor("DEMO")) << e2e::ReadFile(installation_.root() + "/kvs.out");
  }

  // Runs `command` with bash in the installation's directory.
  Result Shell(const std::string& command) {
    Result result;
    result.status = e2e::Run("/bin/bash", {"-c", "cd " + installation_.root() + " && " + command}, &result.output);
    return result;
  }

  e2e::Installation installation_;
  e2e::Monitor monitor_{installation_};
  std::unique_ptr<e2e::Child> server_;
};

TEST_F(ReadmeSnippets, AdministratorHashIsTheOneClientsSend) {
#if defined(__SANITIZE_THREAD__)
  // The interpreter cannot load a library built with ThreadSanitizer (its runtime needs
  // static thread-local room that a library loaded later does not get).
  GTEST_SKIP() << "a ThreadSanitizer build of the library does not load into python3";
#endif
  const std::vector<std::string> snippet = e2e::DocumentBlock("docs/settings.md", "python3 -c 'import ctypes");
  ASSERT_EQ(snippet.size(), 2u);
  const std::string command = e2e::Replaced(snippet[0] + "\n" + snippet[1], "build/", std::string(KV_BIN_DIR) + "/");
  // A sanitizer build of the library loads into the interpreter only with its runtime's
  // order check off.
  const Result hash = Shell("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 " + command);
  ASSERT_EQ(hash.status, 0) << hash.output;
  EXPECT_EQ(hash.output, std::string(kvs_crypt("secret", "secret")) + "\n");
}

TEST_F(ReadmeSnippets, ScriptWithThePasswordFromTheEnvironment) {
  const std::string snippet = e2e::DocumentLine("docs/kv_sql.md", "    KORVANE_PASSWORD=secret kv_sql");
  ASSERT_FALSE(snippet.empty());
  std::ofstream(installation_.root() + "/script.sql") << "CREATE TABLE Person (name VARCHAR(40));\nCOMMIT;\n";
  const Result clean = Shell(snippet);
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.output, "");
  std::ofstream(installation_.root() + "/script.sql") << "SELECT nosuch FROM Person;\n";
  const Result failed = Shell(snippet);
  EXPECT_EQ(failed.status, 0);
  EXPECT_NE(failed.output.find("a statement failed\n"), std::string::npos) << failed.output;
}

TEST_F(ReadmeSnippets, HelpCreateExampleRuns) {
  std::string example = e2e::DocumentLine("tools/admin/sqltool/sqlhelp.txt", "    e.g. CREATE TABLE ");
  ASSERT_FALSE(example.empty());
  example = example.substr(example.find("CREATE"));
  std::ofstream(installation_.root() + "/help.sql")
      << "CREATE TABLE Person (name VARCHAR(40));\n" << example << "\nCOMMIT;\n";
  const Result made = Shell("KORVANE_PASSWORD=secret kv_sql -d admin:demo@localhost < help.sql");
  EXPECT_EQ(made.status, 0) << made.output;
  EXPECT_NE(made.output.find("Class \"Book\" created\n"), std::string::npos) << made.output;
}

// Every tool of the README's password table connects as a user with the password from
// the environment, without a terminal; without it, each says why it has no password.
TEST_F(ReadmeSnippets, EveryToolTakesThePasswordFromTheEnvironment) {
  std::ofstream(installation_.root() + "/person.sql") << "CREATE TABLE Person (name VARCHAR(40));\nCOMMIT;\n";
  const Result made = Shell("KORVANE_PASSWORD=secret kv_sql -q -d admin:demo@localhost < person.sql");
  ASSERT_EQ(made.status, 0) << made.output;
  const std::string bin = std::string(KV_BIN_DIR) + "/";
  const std::vector<std::string> commands = {
      bin + "tools/admin/kv_server -d admin:demo@localhost info -t",
      "kv_sql -q -d admin:demo@localhost < /dev/null",
      bin + "tools/schema/kv_sdl -d admin:demo@localhost export -odl schema.odl",
      bin + "interchange/csv/kv_dts -d admin:demo@localhost export rows.csv -sql \"SELECT name FROM Person\"",
      bin + "interchange/xml/kv_xml -d demo@localhost -u admin -xml objects.xml -full",
  };
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    const Result with = Shell("KORVANE_PASSWORD=secret " + command);
    EXPECT_EQ(with.status, 0) << with.output;
    const Result without = Shell("unset KORVANE_PASSWORD; " + command);
    EXPECT_NE(without.status, 0) << without.output;
    EXPECT_NE(without.output.find("No terminal to ask for the KORVANE password: set KORVANE_PASSWORD\n"),
              std::string::npos)
        << without.output;
  }
}

}  // namespace readme_snippets_test

// The restore recipe of the README, run as it is written (with the backup directory of the
// test) through the shell against a port monitor and the server-management service: it
// brings back exactly the rows of the backup. The steps that cannot do their work while a
// server runs refuse with exit code 1 and say why.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "portmon_support.h"
#include "readme_support.h"
#include "wait_for.h"

namespace restore_recipe_test {

const std::string kKvs = e2e::BuiltProgram("devserver/kvs");

struct Result {
  int status = -1;
  std::string output;
};

class RestoreRecipe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(monitor_.ready) << e2e::ReadFile(monitor_.output_path);
    installation_.WriteDatabaseConfig("demo", false);
    // The programs as an installation has them: by name on the PATH.
    std::string path;
    for (const char* dir : {"tools/admin", "tools/admin/backup", "tools/admin/sqltool", "devserver"}) {
      path += std::string(KV_BIN_DIR) + "/" + dir + ":";
    }
    installation_.Set("PATH", path + std::getenv("PATH"));
    installation_.Set("KVS_EXEC_NAME", kKvs);
    backups_ = installation_.root() + "/backups";
    std::filesystem::create_directories(backups_);
  }
  void TearDown() override { e2e::KillServerOfLog(installation_.log() + "/demo.log", kKvs); }

  Result Shell(const std::string& command) {
    Result result;
    result.status = e2e::Run("/bin/bash", {"-c", command}, &result.output, 60000);
    return result;
  }

  // Runs an SQL script through kv_sql.
  Result Sql(const std::string& script) {
    const std::string path = installation_.root() + "/script.sql";
    std::ofstream(path) << script;
    return Shell("kv_sql -q -d demo@localhost < " + path);
  }

  // The rows of class Item, as kv_sql counts them; -1 when it cannot.
  int CountItems() {
    const std::string path = installation_.root() + "/count.sql";
    std::ofstream(path) << "SELECT COUNT(*) FROM Item;\n";
    const Result counted = Shell("kv_sql -d demo@localhost < " + path);
    std::smatch match;
    if (counted.status != 0 || !std::regex_search(counted.output, match, std::regex(" +([0-9]+) \n1 row selected"))) {
      ADD_FAILURE() << counted.output;
      return -1;
    }
    return std::stoi(match[1]);
  }

  // INSERTs of `count` items from `first` on, committed.
  static std::string Inserts(int first, int count) {
    std::string script;
    for (int n = first; n < first + count; ++n) script += "INSERT INTO Item (n) VALUES (" + std::to_string(n) + ");\n";
    return script + "COMMIT;\n";
  }

  e2e::Installation installation_;
  e2e::Monitor monitor_{installation_};
  std::string backups_;
};

TEST_F(RestoreRecipe, ReadmeRecipeBringsBackTheBackedUpRows) {
  e2e::Child service(e2e::BuiltProgram("services/portmon/kv_kvsm"), {"-console"}, installation_.root() + "/kvsm.out");
  // The service takes the request once it listens: until then the command says it is not running.
  Result step;
  ASSERT_TRUE(kvtest::WaitFor([&] {
    step = Shell("kv_server -s -d demo initialize");
    return step.status == 0;
  })) << step.output;
  step = Sql("CREATE TABLE Item (n INTEGER);\nCOMMIT;\n" + Inserts(1, 25));
  ASSERT_EQ(step.status, 0) << step.output;
  step = Shell("kv_backup -d demo start -f && kv_backup -d demo write -f " + backups_ +
               " -s 512M && kv_backup -d demo end");
  ASSERT_EQ(step.status, 0) << step.output;
  step = Sql(Inserts(100, 5));
  ASSERT_EQ(step.status, 0) << step.output;
  ASSERT_EQ(CountItems(), 30);

  // While the server runs, a new server of the database would be refused by the port
  // monitor: the commands that start one say so instead of reporting success.
  for (const char* action : {"prerestore", "start"}) {
    step = Shell(std::string("kv_server -s -d demo ") + action);
    EXPECT_EQ(step.status, 1) << action << ": " << step.output;
    EXPECT_NE(step.output.find("Error:database demo is running on this host: stop it first"), std::string::npos)
        << step.output;
  }
  EXPECT_EQ(CountItems(), 30);

  const std::vector<std::string> recipe = e2e::DocumentBlock("docs/backup-replication.md", "kv_server -d demo stop ");
  ASSERT_EQ(recipe.size(), 4u);
  for (const std::string& line : recipe) {
    step = Shell(e2e::Replaced(line, "/backups", backups_));
    ASSERT_EQ(step.status, 0) << line << "\n" << step.output << e2e::ReadFile(installation_.log() + "/demo.log");
  }
  EXPECT_EQ(CountItems(), 25);
}

}  // namespace restore_recipe_test

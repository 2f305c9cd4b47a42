// Snippets of the README, the docs and kv_sql's help, run as they are written (with the
// build's paths in place of an installation's) against a port monitor and a development
// server with access control: the administrator's password hash, a script run with the
// password from the environment, the CREATE TABLE example of "help create", the copy of the
// help file, the services started by hand in a build tree, and kv_dts's example of an
// import and a link and of timestamps.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kvbase/kvcrypt.h"
#include "portmon_support.h"
#include "readme_support.h"
#include "wait_for.h"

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

// The help file comes from the source tree, by the line of kv_sql.md run at its top.
TEST_F(ReadmeSnippets, SqlHelpFileCopiedFromTheSourceTree) {
  const std::string snippet = e2e::DocumentLine("docs/kv_sql.md", "    mkdir -p $KORVANE_HOME/lib && cp ");
  ASSERT_FALSE(snippet.empty());
  const std::string home = installation_.root() + "/helphome";
  const Result copied = Shell("export KORVANE_HOME=" + home + " && cd " KV_SOURCE_DIR " && " + snippet);
  ASSERT_EQ(copied.status, 0) << copied.output;
  const Result help = Shell("echo help | KORVANE_HOME=" + home + " kv_sql");
  EXPECT_NE(help.output.find("sql> SQL statements (type 'help <statement>' for more):\n"), std::string::npos)
      << help.output;
}

// The programs a snippet started in the background (their pids in a file), ended when the
// test ends, each only while it still runs one of the build's programs.
class BackgroundPrograms {
 public:
  // `server_log`: the log of a server they may have started (kv_kvsm does), ended too.
  BackgroundPrograms(std::string pid_file, std::string server_log)
      : pid_file_(std::move(pid_file)), server_log_(std::move(server_log)) {}
  ~BackgroundPrograms() {
    e2e::KillServerOfLog(server_log_, kKvs);
    std::ifstream in(pid_file_);
    for (pid_t pid = 0; in >> pid;) {
      std::error_code error;
      const std::filesystem::path program = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
      if (error || program.string().rfind(KV_BIN_DIR, 0) != 0) continue;
      kill(pid, SIGTERM);
      kvtest::WaitFor([pid] { return kill(pid, 0) != 0; });
    }
  }

 private:
  std::string pid_file_;
  std::string server_log_;
};

// The hand start of services.md, as written, in a build tree (the test's folder with `build`
// naming the build): the port monitor, a server, and kv_kvsm, through which kv_server then
// starts the server again.
TEST_F(ReadmeSnippets, ServicesStartedByHandInABuildTree) {
  const std::vector<std::string> block = e2e::DocumentBlock("docs/services.md", "export KORVANE_HOME=/tmp/kv");
  ASSERT_GE(block.size(), 9u);
  const std::string home = installation_.root() + "/kv";
  const std::string port = "tcp-" + std::to_string(e2e::FreePort());
  auto local = [&](const std::string& line) {
    return e2e::Replaced(e2e::Replaced(line, "/tmp/kv", home), "tcp-5999", port);
  };
  const std::string settings = local(block[0] + "\n" + block[1] + "\n");
  std::string script;
  for (const std::string& line : block) script += local(line) + "\n";
  std::filesystem::create_symlink(KV_BIN_DIR, installation_.root() + "/build");
  const BackgroundPrograms started(installation_.root() + "/started.pids", home + "/log/demo.log");
  const Result ran = Shell(script + "jobs -p > started.pids");
  ASSERT_EQ(ran.status, 0) << ran.output;
  auto tool = [&](const std::string& command) { return Shell(settings + "build/" + command); };
  ASSERT_TRUE(kvtest::WaitFor([&] { return tool("services/portmon/kv_pmadm -L").output.find("\nDEMO\n") != std::string::npos; }));
  EXPECT_EQ(tool("tools/admin/kv_server -d demo stop").status, 0);
  ASSERT_TRUE(kvtest::WaitFor([&] { return tool("services/portmon/kv_pmadm -L").output.find("\nDEMO\n") == std::string::npos; }));
  const Result again = tool("tools/admin/kv_server -s -d demo start");
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(tool("tools/admin/kv_server -d demo stop").status, 0);
}

// The example of kv_dts.md: the schema, the two files and the XRD file as written, the runs
// (as the administrator of the test's database), the first run's report, and the links.
TEST_F(ReadmeSnippets, KvDtsExampleLoadsAndLinks) {
  const std::string page = "docs/kv_dts.md";
  const struct {
    const char* file;
    const char* first;
  } files[] = {{"schema.sql", "CREATE TABLE Dept "}, {"Dept.csv", "deptno,dname"}, {"Emp.csv", "empno,ename,deptno"},
               {"links.xrd", "<?xml version=\"1.0\"?>"}};
  for (const auto& f : files) {
    const std::vector<std::string> lines = e2e::DocumentBlock(page, f.first);
    ASSERT_FALSE(lines.empty()) << f.first;
    std::ofstream out(installation_.root() + "/" + f.file);
    for (const std::string& line : lines) out << line << "\n";
  }
  const std::string bin = std::string(KV_BIN_DIR) + "/";
  ASSERT_EQ(Shell("KORVANE_PASSWORD=secret kv_sql -q -d admin:demo@localhost < schema.sql").status, 0);
  const std::vector<std::string> runs = e2e::DocumentBlock(page, "kv_dts -d demo@localhost import Dept.csv");
  ASSERT_EQ(runs.size(), 4u);
  std::vector<Result> results;
  for (const std::string& run : runs) {
    const std::string command = e2e::Replaced(e2e::Replaced(run, "-d demo@localhost", "-d admin:demo@localhost"),
                                              "kv_dts ", bin + "interchange/csv/kv_dts ");
    results.push_back(Shell("export KORVANE_PASSWORD=secret; " + command));
    EXPECT_EQ(results.back().status, 0) << command << "\n" << results.back().output;
  }
  std::string report;
  for (const std::string& line : e2e::DocumentBlock(page, "Data Import completed.")) report += line + "\n";
  EXPECT_EQ(results[0].output, report + "\n\n");
  // Each employee with its department's name, in columns of 20 characters.
  auto row = [](std::string name, std::string department) {
    name.resize(20, ' ');
    department.resize(20, ' ');
    return name + " " + department + " \n";
  };
  const std::string& rows = results[3].output;
  EXPECT_NE(rows.find("- \n" + row("ann", "Sales") + row("bob", "Research") + row("cid", "Sales") +
                      "3 Emp objects selected\n"),
            std::string::npos)
      << rows;
  // The foreign key marked DeleteAfter is gone.
  const Result dropped = Shell("echo 'SELECT deptno FROM Emp;' | KORVANE_PASSWORD=secret kv_sql -q -d admin:demo@localhost");
  EXPECT_EQ(dropped.status, 3) << dropped.output;
}

// kv_dts.md's timestamp example: read in local time, shown by kv_sql as stored.
TEST_F(ReadmeSnippets, KvDtsReadsTimestampsInLocalTime) {
  if (access("/usr/share/zoneinfo/Europe/Paris", R_OK) != 0) GTEST_SKIP() << "no time zone data";
  const std::vector<std::string> block =
      e2e::DocumentBlock("docs/kv_dts.md", "printf 'CREATE TABLE Ev (name VARCHAR(10), stamp TIMESTAMP)");
  ASSERT_EQ(block.size(), 4u);
  std::string script = "export KORVANE_PASSWORD=secret\n";
  for (const std::string& line : block) {
    script += e2e::Replaced(e2e::Replaced(line, "-d demo@localhost", "-d admin:demo@localhost"), "kv_dts ",
                            std::string(KV_BIN_DIR) + "/interchange/csv/kv_dts ") +
              "\n";
  }
  const Result ran = Shell(script);
  EXPECT_EQ(ran.status, 0) << ran.output;
  EXPECT_NE(ran.output.find("\n2001-01-02 07:00:00.000000 \n1 Ev objects selected\n"), std::string::npos) << ran.output;
}

}  // namespace readme_snippets_test

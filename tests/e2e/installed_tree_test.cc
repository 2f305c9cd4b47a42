// The suite as its users get it: `cmake --install` into a fresh prefix, then the example
// client program built from outside the source tree, once with pkg-config and once through
// the CMake package, and run against a port monitor, a server-management service and
// development servers started from the installed programs only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "portmon/pm_files.h"
#include "portmon_support.h"
#include "wait_for.h"

namespace installed_tree_test {

namespace fs = std::filesystem;

constexpr int kBuildTimeoutMs = 180000;

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Each test installs into a prefix inside an installation of its own (settings, configuration
// and logs for the programs it starts), removed afterwards.
class InstalledTree : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string output;
    ASSERT_EQ(e2e::Run(KV_CMAKE_COMMAND, {"--install", KV_BIN_DIR, "--prefix", prefix_}, &output, kBuildTimeoutMs),
              0)
        << output;
  }

  // Runs a build step; its output goes into the failure message.
  void Build(const std::string& program, const std::vector<std::string>& args) {
    std::string output;
    EXPECT_EQ(e2e::Run(program, args, &output, kBuildTimeoutMs), 0) << program << "\n" << output;
  }

  e2e::Installation installation_;
  const std::string root_ = installation_.root();
  const std::string prefix_ = root_ + "/prefix";
};

TEST_F(InstalledTree, LibraryHeadersAndPackageFilesStandAlone) {
  const std::string lib = prefix_ + "/lib";
  EXPECT_EQ(fs::read_symlink(lib + "/libkorvane.so"), "libkorvane.so.7");
  EXPECT_EQ(fs::read_symlink(lib + "/libkorvane.so.7"), "libkorvane.so.7.0.9");
  std::string dynamic;
  ASSERT_EQ(e2e::Run(KV_OBJDUMP, {"-p", lib + "/libkorvane.so.7.0.9"}, &dynamic), 0) << dynamic;
  EXPECT_NE(dynamic.find("SONAME               libkorvane.so.7\n"), std::string::npos) << dynamic;
  for (const std::string program : {"kv_portmon", "kv_kvsm", "kv_pmadm", "kvs"}) {
    EXPECT_EQ(access((prefix_ + "/bin/" + program).c_str(), X_OK), 0) << program;
  }
  // Internal static libraries stay in the build.
  for (const auto& entry : fs::recursive_directory_iterator(prefix_)) {
    EXPECT_NE(entry.path().extension(), ".a") << entry.path();
  }

  // Every installed header compiles on its own, as strict C99 and as C++, with nothing but
  // the installed include directory.
  const std::string include = prefix_ + "/include/korvane";
  ASSERT_TRUE(fs::exists(include + "/korvane.h"));
  int headers = 0;
  for (const auto& entry : fs::recursive_directory_iterator(include)) {
    if (entry.path().extension() != ".h") continue;
    ++headers;
    const std::string name = fs::relative(entry.path(), include).string();
    const std::string unit = root_ + "/unit.c";
    std::ofstream(unit) << "#include \"" << name << "\"\nint kv_unit_is_not_empty;\n";
    Build(KV_C_COMPILER, {"-std=c99", "-Wall", "-Wextra", "-Werror", "-pedantic", "-fsyntax-only", "-I" + include,
                          unit});
    Build(KV_CXX_COMPILER, {"-std=c++11", "-Wall", "-Wextra", "-Werror", "-pedantic", "-fsyntax-only", "-x",
                            "c++", "-I" + include, unit});
  }
  EXPECT_GE(headers, 2);

  // Nothing installed points back into the source or the build tree.
  for (const std::string folder : {"/include", "/lib/pkgconfig", "/lib/cmake"}) {
    for (const auto& entry : fs::recursive_directory_iterator(prefix_ + folder)) {
      if (!entry.is_regular_file()) continue;
      const std::string text = e2e::ReadFile(entry.path().string());
      EXPECT_EQ(text.find(KV_SOURCE_DIR), std::string::npos) << entry.path();
      EXPECT_EQ(text.find(KV_BIN_DIR), std::string::npos) << entry.path();
    }
  }
  for (const std::string file : {"/bin/kvs", "/bin/kv_kvsm", "/bin/kv_portmon", "/lib/libkorvane.so.7.0.9"}) {
    std::string headers_text;
    ASSERT_EQ(e2e::Run(KV_OBJDUMP, {"-p", prefix_ + file}, &headers_text), 0) << headers_text;
    EXPECT_EQ(headers_text.find(KV_BIN_DIR), std::string::npos) << file << " keeps a path of the build tree";
  }
}

TEST_F(InstalledTree, ExampleBuiltWithPkgConfigAndWithTheCMakePackageRuns) {
  const std::string example_source = std::string(KV_SOURCE_DIR) + "/examples/korvane_example.c";

  // pkg-config alone gives every flag.
  installation_.Set("PKG_CONFIG_PATH", prefix_ + "/lib/pkgconfig");
  std::string flags;
  ASSERT_EQ(e2e::Run(KV_PKG_CONFIG, {"--cflags", "--libs", "korvane"}, &flags), 0) << flags;
  const std::string by_pkg_config = root_ + "/example_pkg_config";
  std::vector<std::string> compile{example_source, "-o", by_pkg_config};
  for (const std::string& word : Words(flags)) compile.push_back(word);
  Build(KV_C_COMPILER, compile);

  // A project of its own that finds the package.
  const std::string project = root_ + "/project";
  fs::create_directories(project);
  std::ofstream(project + "/CMakeLists.txt") << "cmake_minimum_required(VERSION 3.20)\n"
                                                "project(korvane_user C)\n"
                                                "find_package(Korvane 7 REQUIRED)\n"
                                                "add_executable(example \""
                                             << example_source
                                             << "\")\n"
                                                "target_link_libraries(example PRIVATE Korvane::korvane)\n";
  Build(KV_CMAKE_COMMAND, {"-S", project, "-B", project + "/build", "-G", KV_CMAKE_GENERATOR,
                           "-DCMAKE_MAKE_PROGRAM=" KV_MAKE_PROGRAM, "-DCMAKE_C_COMPILER=" KV_C_COMPILER,
                           "-DCMAKE_PREFIX_PATH=" + prefix_});
  Build(KV_CMAKE_COMMAND, {"--build", project + "/build"});
  const std::string by_package = project + "/build/example";
  ASSERT_FALSE(HasFailure());

  // The installed port monitor and server-management service; the service finds the
  // installed kvs beside itself, with no PATH entry for it.
  const std::string bin = prefix_ + "/bin";
  installation_.Unset("KVS_EXEC_NAME");
  installation_.Set("PATH", "/usr/bin:/bin");
  for (const std::string database : {"demo", "second"}) {
    fs::create_directories(installation_.root() + "/data");
    std::ofstream(installation_.config() + "/" + database + ".cfg")
        << "NAME: " << database << "\nPAGESIZ: 8\nSECURITY: 0\nPATH: " << installation_.root() << "/data/"
        << database << ".dat 4M\n";
  }
  e2e::Child monitor(bin + "/kv_portmon", {"-console"}, installation_.root() + "/portmon.out");
  const bool monitor_up =
      kvtest::WaitFor([&] { return pm_is_running(PM_TAG, nullptr) || !monitor.running(); }) && monitor.running();
  ASSERT_TRUE(monitor_up) << e2e::ReadFile(installation_.root() + "/portmon.out");
  e2e::Child service(bin + "/kv_kvsm", {"-console"}, installation_.root() + "/kvsm.out");
  auto start_server = [&](const std::string& database) { return e2e::StartedByService(database, "initialize"); };
  auto registered = [&](const std::string& tag) { return e2e::ListedByMonitor(tag, bin + "/kv_pmadm"); };
  auto expect_runs = [&](const std::string& program, const std::string& database) {
    std::string output;
    EXPECT_EQ(e2e::Run(program, {"localhost", database}, &output), 0)
        << output << "\n"
        << e2e::ReadFile(installation_.log() + "/" + database + ".log");
    EXPECT_NE(output.find("lookup: byAge[28] finds Linus\n"), std::string::npos) << output;
    EXPECT_NE(output.find("\ndisconnected\n"), std::string::npos) << output;
  };

  // The service's servers run in sessions of their own: they are stopped here by pid, and
  // each is the installed kvs.
  struct StopServers {
    std::vector<std::string> logs;
    std::string program;
    ~StopServers() {
      for (const std::string& log : logs) e2e::KillServerOfLog(log, program);
    }
  } stop_servers{{installation_.log() + "/demo.log", installation_.log() + "/second.log"}, bin + "/kvs"};
  auto expect_installed_server = [&](const std::string& database) {
    const pid_t pid = e2e::ServerPidFromLog(installation_.log() + "/" + database + ".log");
    ASSERT_GT(pid, 0);
    std::error_code error;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error), fs::path(bin + "/kvs"));
  };

  ASSERT_TRUE(start_server("demo")) << e2e::ReadFile(installation_.root() + "/kvsm.out");
  ASSERT_TRUE(registered("DEMO")) << e2e::ReadFile(installation_.log() + "/demo.log");
  expect_installed_server("demo");
  // Built without a run path: the installed library is found through the loader's path.
  installation_.Set("LD_LIBRARY_PATH", prefix_ + "/lib");
  expect_runs(by_pkg_config, "demo");
  installation_.Unset("LD_LIBRARY_PATH");

  ASSERT_TRUE(start_server("second")) << e2e::ReadFile(installation_.root() + "/kvsm.out");
  ASSERT_TRUE(registered("SECOND")) << e2e::ReadFile(installation_.log() + "/second.log");
  expect_installed_server("second");
  expect_runs(by_package, "second");
}

}  // namespace installed_tree_test

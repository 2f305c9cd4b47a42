// kv_pelorin, one process per case, with a stand-in tool that reports how it was started.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

namespace fs = std::filesystem;

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kv-pelorin-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  // An installation whose lib/korvanePLRN.jar is the given jar (none: no jars at all).
  std::string Home(const std::string& name, const char* jar) {
    const std::string home = root_ + "/" + name;
    fs::create_directories(home + "/lib");
    if (jar != nullptr) fs::copy_file(jar, home + "/lib/korvanePLRN.jar");
    return home;
  }

  // Runs kv_pelorin with the arguments and KORVANE_HOME (none when empty); its exit code.
  int Launch(const std::vector<std::string>& args, const std::string& home_setting, bool tool_throws = false) {
    std::vector<std::string> pairs = {"PELORIN_REPORT=" + Report()};
    for (const char* keep : {"PATH", "UBSAN_OPTIONS"}) {
      if (const char* value = std::getenv(keep)) pairs.push_back(std::string(keep) + "=" + value);
    }
    // The leak checker stops every thread of the process at its end, which a process that
    // ran a Java virtual machine does not survive; the launcher keeps nothing of its own.
    const char* asan = std::getenv("ASAN_OPTIONS");
    pairs.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") + "detect_leaks=0");
    if (!home_setting.empty()) pairs.push_back("KORVANE_HOME=" + home_setting);
    if (tool_throws) pairs.push_back("PELORIN_THROW=1");
    std::vector<char*> envp;
    for (std::string& pair : pairs) envp.push_back(pair.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = {KV_PELORIN_PATH};
    words.insert(words.end(), args.begin(), args.end());
    const pid_t pid = kvtest::StartTiedChild(KV_PELORIN_PATH, words, envp.data(),
                                             {"", root_ + "/out.txt", root_ + "/out.txt"});
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string Report() const { return root_ + "/report.txt"; }
  std::map<std::string, std::string> ReadReport() const {
    std::map<std::string, std::string> values;
    std::ifstream in(Report());
    std::string line;
    while (std::getline(in, line)) {
      const size_t equal = line.find('=');
      if (equal != std::string::npos) values[line.substr(0, equal)] = line.substr(equal + 1);
    }
    return values;
  }
  std::string Output() const {
    std::ifstream in(root_ + "/out.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string root_;
};

TEST_F(LauncherTest, HomeFromTheOptionOrTheEnvironment) {
  const std::string given = Home("given", PELORIN_STUB_JAR);
  const std::string set = Home("set", PELORIN_STUB_JAR);
  const struct {
    std::vector<std::string> args;
    std::string environment;
    std::string home;
  } cases[] = {
      {{"-KORVANE_HOME", given}, "", given},
      {{"-korvane_home", given}, set, given},
      {{"-korvane_home"}, set, set},
      {{"-korvane_home", given, "more"}, set, set},
      {{"-other", given}, set, set},
      {{}, set, set},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("no arguments") : c.args[0] + " (" + std::to_string(c.args.size()) + ")");
    fs::remove(Report());
    ASSERT_EQ(Launch(c.args, c.environment), 0) << Output();
    auto report = ReadReport();
    EXPECT_EQ(report["class.path"], c.home + "/lib/korvane.jar:" + c.home + "/lib/korvanePLRN.jar");
    EXPECT_EQ(report["library.path"], c.home + "/bin:" + c.home + "/lib");
    EXPECT_EQ(report["KORVANE_HOME"], c.home);
    EXPECT_EQ(report["args"], "null");
    EXPECT_NE(report["vm.info"].find("interpreted mode"), std::string::npos) << report["vm.info"];
  }
}

TEST_F(LauncherTest, ExitCodes) {
  const std::string stub = Home("stub", PELORIN_STUB_JAR);
  const std::string nomain = Home("nomain", PELORIN_NOMAIN_JAR);
  const std::string empty = Home("empty", nullptr);
  EXPECT_EQ(Launch({"-korvane_home", empty}, ""), 1);   // no main class
  EXPECT_EQ(Launch({"-korvane_home", nomain}, ""), 1);  // no main method
  EXPECT_EQ(Launch({}, ""), 1);                          // the default home holds no tool here
  EXPECT_FALSE(fs::exists(Report()));
  EXPECT_EQ(Launch({"-korvane_home", stub}, "", true), 0) << Output();  // an exception out of main
  EXPECT_TRUE(fs::exists(Report()));
}

}  // namespace

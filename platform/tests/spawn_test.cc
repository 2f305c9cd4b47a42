// Tests of program start with an argument vector and of child reaping.
#include "kvplatform/spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace kv::platform {
namespace spawn_test {

class SpawnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kv_spawn_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Waits until `path` exists (the child renames it into place when done).
  static std::string WaitForFile(const std::string& path) {
    for (int i = 0; i < 200; ++i) {
      std::ifstream in(path);
      if (in) {
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return "<no file>";
  }

  std::string dir_;
};

TEST_F(SpawnTest, ArgumentsArriveAsGivenWithoutAShell) {
  const std::string out = dir_ + "/argv";
  // Each argument on its own line, then the count; a shell would have split or
  // expanded these.
  const std::string script =
      "printf '%s\\n' \"$@\" \"$#\" > '" + out + ".tmp' && mv '" + out + ".tmp' '" + out + "'";
  pid_t pid = 0;
  ASSERT_EQ(SpawnDetached("/bin/sh", {"-c", script, "sh", "SALES; rm -rf /", "$HOME *", "a\"b"}, &pid), 0);
  EXPECT_GT(pid, 0);
  EXPECT_EQ(WaitForFile(out), "SALES; rm -rf /\n$HOME *\na\"b\n3\n");
}

TEST_F(SpawnTest, ProgramIsFoundInPathAndMissingProgramsFail) {
  pid_t pid = 0;
  EXPECT_EQ(SpawnDetached("true", {}, &pid), 0);
  EXPECT_EQ(SpawnDetached(dir_ + "/no-such-program", {"x"}, &pid), ENOENT);
  EXPECT_EQ(SpawnDetached("kv-no-such-program-in-path", {}, &pid), ENOENT);
  EXPECT_EQ(SpawnDetached("", {}, &pid), ENOENT);
}

// Programs installed together find each other in their own directory before PATH.
TEST_F(SpawnTest, BareNamesAreFoundBesideTheStarterFirst) {
  std::ofstream(dir_ + "/kvtool") << "#!/bin/sh\n";
  ASSERT_EQ(chmod((dir_ + "/kvtool").c_str(), 0700), 0);
  std::ofstream(dir_ + "/plain") << "data\n";
  ASSERT_EQ(mkdir((dir_ + "/folder").c_str(), 0700), 0);
  ASSERT_EQ(chmod((dir_ + "/folder").c_str(), 0700), 0);
  const struct {
    std::string name;
    std::string own_dir;
    std::string expected;
  } cases[] = {
      {"kvtool", dir_, dir_ + "/kvtool"},  // executable beside the starter
      {"plain", dir_, "plain"},            // not executable: PATH decides
      {"folder", dir_, "folder"},          // a directory is no program
      {"missing", dir_, "missing"},
      {"./kvtool", dir_, "./kvtool"},  // a path is taken as given
      {"kvtool", "", "kvtool"},        // own directory unknown
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProgramBesideStarter(c.name, c.own_dir), c.expected) << c.name << " in '" << c.own_dir << "'";
  }
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  const std::string exe(self, static_cast<size_t>(length));
  EXPECT_EQ(OwnProgramDirectory() + "/" + exe.substr(exe.rfind('/') + 1), exe);
}

TEST_F(SpawnTest, ChildGetsOwnSessionCleanSignalsAndNoExtraDescriptors) {
  // An inheritable descriptor and a blocked signal in the starter must not reach
  // the child.
  const int opened = open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  const int leaked = dup2(opened, 50);
  close(opened);
  ASSERT_EQ(leaked, 50);
  sigset_t block;
  sigset_t old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);

  const std::string out = dir_ + "/facts";
  // The shell reads its own mask first, with a built-in, as the starter left it: the shell
  // blocks every signal while it starts or waits for a program of its own, and clears its
  // mask after one has run.
  const std::string script =
      "exec > '" + out +
      ".tmp'; while read -r key value; do [ \"$key\" = SigBlk: ] && printf 'SigBlk:\\t%s\\n' \"$value\"; done"
      " < /proc/$$/status; echo sid=$(cut -d' ' -f6 /proc/$$/stat) pid=$$;"
      " for f in /proc/$$/fd/*; do echo fd=${f##*/}; done; mv '" +
      out + ".tmp' '" + out + "'";
  pid_t pid = 0;
  const int error = SpawnDetached("/bin/sh", {"-c", script}, &pid);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(leaked);
  ASSERT_EQ(error, 0);

  const std::string facts = WaitForFile(out);
  EXPECT_NE(facts.find("sid=" + std::to_string(pid) + " pid=" + std::to_string(pid)), std::string::npos)
      << facts;
  EXPECT_NE(facts.find("SigBlk:\t0000000000000000"), std::string::npos) << facts;
  // The glob itself may hold one descriptor open while the shell lists it.
  std::istringstream lines(facts);
  std::string line;
  int extra = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("fd=", 0) == 0 && std::atoi(line.c_str() + 3) > 2) ++extra;
  }
  EXPECT_LE(extra, 1) << facts;
  EXPECT_EQ(facts.find("fd=" + std::to_string(leaked) + "\n"), std::string::npos) << facts;
}

TEST_F(SpawnTest, EndedChildrenAreReapedWithoutBlocking) {
  ReapExitedChildren();  // whatever earlier tests of this process left
  pid_t pid = 0;
  ASSERT_EQ(SpawnDetached("true", {}, &pid), 0);
  int reaped = 0;
  // A zombie still answers kill(pid, 0); a reaped child does not.
  for (int i = 0; i < 200 && kill(pid, 0) == 0; ++i) {
    reaped += ReapExitedChildren();
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(reaped, 1);
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(ReapExitedChildren(), 0);

  // A child still running is left alone.
  ASSERT_EQ(SpawnDetached("sleep", {"5"}, &pid), 0);
  EXPECT_EQ(ReapExitedChildren(), 0);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

TEST_F(SpawnTest, RunToCompletionWritesOutputToTheGivenDescriptorAndReportsTheStatus) {
  const std::string out = dir_ + "/out";
  const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 3);
  int status = -1;
  // One argument holding blanks, ';' and $( ): no shell splits or runs it.
  ASSERT_EQ(RunToCompletion("printf", {"[%s]", "a b;$(touch x)"}, fd, &status), 0);
  close(fd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(WaitForFile(out), "[a b;$(touch x)]");

  ASSERT_EQ(RunToCompletion("sh", {"-c", "exit 3"}, -1, &status), 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
  ASSERT_EQ(RunToCompletion("sh", {"-c", "kill -TERM $$"}, -1, &status), 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(RunToCompletion("kv_no_such_program_anywhere", {}, -1, &status), ENOENT);
}

}  // namespace spawn_test
}  // namespace kv::platform

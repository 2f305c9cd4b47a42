// A test process that dies without running its destructors (a crash, SIGKILL from a
// time-out) takes the servers it started with it: none is left holding CTest's output
// pipe, its port or its files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "child_process.h"
#include "live_server.h"
#include "portmon_support.h"

namespace child_cleanup_test {

// What the doomed test process reports: the server's pid and its installation.
struct Started {
  pid_t server = -1;
  char home[256] = {};
};

// Waits up to 20 seconds for `pid`, a child of this process, to end. Its wait status,
// or -1 when it still runs (it is then killed).
int WaitForEnd(pid_t pid) {
  for (int i = 0; i < 2000; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

TEST(ChildCleanupTest, AServerEndsWithTheTestProcessThatStartedIt) {
  // Orphans of our children become ours, so the server can be watched and reaped here.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t doomed = fork();
  ASSERT_GE(doomed, 0);
  if (doomed == 0) {
    // A test process as it stands while its server runs.
    close(report[0]);
    kvtest::LiveServer server(e2e::BuiltProgram("devserver/kvs"));
    Started started;
    if (server.Start()) {
      started.server = server.pid();
      std::strncpy(started.home, server.home().c_str(), sizeof started.home - 1);
    }
    if (write(report[1], &started, sizeof started) != sizeof started) _exit(2);
    for (;;) pause();
  }
  close(report[1]);
  Started started;
  const ssize_t got = read(report[0], &started, sizeof started);
  close(report[0]);
  kill(doomed, SIGKILL);
  waitpid(doomed, nullptr, 0);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof started));
  ASSERT_GT(started.server, 0) << "the doomed process could not start its server";

  const int status = WaitForEnd(started.server);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  std::error_code ignored;
  std::filesystem::remove_all(started.home, ignored);
  ASSERT_NE(status, -1) << "the server outlived the test process that started it";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A start that cannot happen answers -1 with the reason in errno and leaves no child; a
// started program reads and writes the streams it was given.
TEST(ChildCleanupTest, AStartReportsWhyItFailedAndGivesTheChildItsStreams) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("kv_child_start_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string missing = (dir / "no-such-program").string();
  const std::string unwritable = (dir / "no-such-folder" / "out").string();
  struct Failing {
    std::string program;
    kvtest::ChildStreams streams;
    int error;
  } failing[] = {
      {missing, {}, ENOENT},
      {"/bin/sh", {"", unwritable, ""}, ENOENT},
      {"/bin/sh", {(dir / "no-input").string(), "", ""}, ENOENT},
  };
  for (const Failing& c : failing) {
    errno = 0;
    EXPECT_EQ(kvtest::StartTiedChild(c.program, {"sh", "-c", "exit 0"}, nullptr, c.streams), -1) << c.program;
    EXPECT_EQ(errno, c.error) << c.program;
  }
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a failed start left a child behind";

  {
    std::ofstream(dir / "in") << "line from the input\n";
  }
  const std::string out = (dir / "out").string();
  const pid_t pid = kvtest::StartTiedChild("/bin/sh", {"sh", "-c", "cat; echo to-error >&2; exit 3"}, nullptr,
                                           {(dir / "in").string(), out, out});
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
  EXPECT_EQ(ReadFile(out), "line from the input\nto-error\n");
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace child_cleanup_test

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
#include <string>
#include <thread>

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

}  // namespace child_cleanup_test

// Liveness through the pid file, the port test, and file names.
#include "portmon/pm_files.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "pm_test_env.h"
#include "portmon/pm_list.h"
#include "portmon/pm_messages.h"

namespace {

std::string PidPath(const pm_test::TempEnvironment& env) {
  return env.config() + "/" + PM_TAG + "." + env.node() + ".pid";
}

// A child process that takes the pid file and publishes a record, then either ends at
// once or waits to be killed. Returns its id once the record is written.
pid_t StartHolder(bool stay) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    pm_pid_file record{static_cast<int32_t>(getpid()), 3, 4};
    const bool ok =
        pm_pid_file_create(PM_TAG) == STS_PORTMON_NORMAL && pm_pid_file_write(&record) == STS_PORTMON_NORMAL;
    const char answer = ok ? 'y' : 'n';
    if (write(ready[1], &answer, 1) != 1) _exit(2);
    if (stay) pause();
    _exit(0);
  }
  close(ready[1]);
  char answer = 'n';
  const bool ok = read(ready[0], &answer, 1) == 1 && answer == 'y';
  close(ready[0]);
  return ok ? child : -1;
}

TEST(PmFiles, IsRunningFollowsTheHolderOfThePidFile) {
  pm_test::TempEnvironment env;
  EXPECT_EQ(0, pm_is_running(PM_TAG, nullptr));  // no file

  std::ofstream(PidPath(env)) << "short";
  EXPECT_EQ(0, pm_is_running(PM_TAG, nullptr));

  pid_t holder = StartHolder(true);
  ASSERT_GT(holder, 0);
  pm_pid_file copy{};
  EXPECT_EQ(1, pm_is_running(PM_TAG, &copy));
  EXPECT_EQ(holder, copy.pid);
  EXPECT_EQ(3, copy.reply_read);
  EXPECT_EQ(4, copy.command_write);
  // A second monitor cannot take the file while the first holds it, and can tell why.
  EXPECT_EQ(STS_PORTMON_INITFAILED, pm_pid_file_create(PM_TAG));
  EXPECT_EQ(1, pm_pid_file_held(PM_TAG));
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  // The file is still there, whole, but nobody holds it.
  EXPECT_EQ(1, access(PidPath(env).c_str(), F_OK) == 0);
  EXPECT_EQ(0, pm_is_running(PM_TAG, nullptr));
  EXPECT_EQ(0, pm_pid_file_held(PM_TAG));

  pid_t ended = StartHolder(false);
  ASSERT_GT(ended, 0);
  waitpid(ended, nullptr, 0);
  EXPECT_EQ(0, pm_is_running(PM_TAG, nullptr));
}

TEST(PmFiles, AMonitorThatHasNotPublishedYetIsNotRunning) {
  pm_test::TempEnvironment env;
  // The record left by a monitor that has ended...
  pid_t ended = StartHolder(false);
  ASSERT_GT(ended, 0);
  waitpid(ended, nullptr, 0);
  // ...while the next one holds the lock and has not yet emptied the file.
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  pid_t starting = fork();
  if (starting == 0) {
    close(ready[0]);
    int fd = open(PidPath(env).c_str(), O_RDWR | O_CLOEXEC);
    const char answer = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
    if (write(ready[1], &answer, 1) != 1) _exit(2);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char answer = 'n';
  ASSERT_EQ(1, read(ready[0], &answer, 1));
  close(ready[0]);
  EXPECT_EQ('y', answer);
  EXPECT_EQ(0, pm_is_running(PM_TAG, nullptr));
  // Not running yet, but a second monitor must not start beside it.
  EXPECT_EQ(1, pm_pid_file_held(PM_TAG));
  kill(starting, SIGKILL);
  waitpid(starting, nullptr, 0);
}

// Listens on a port of the system's choosing and returns its "s:<port>" address.
static int ListenOnSomePort(std::string* taken) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  *taken = "s:" + std::to_string(ntohs(address.sin_port));
  return fd;
}

// What pm_port_in_use answers for a port while it is listened on, and once it is let go.
struct PortAnswers {
  int held = -1;
  int freed = -1;
};

// A port let go on the host may be taken at once by any other program (another test's
// connection picks it), so the port is let go in a network namespace of its own, in a
// child process: no other program has a socket there, and a freed port stays free.
// False when the child cannot have a namespace of its own.
bool AnswersInOwnNetwork(PortAnswers* answers) {
  int channel[2];
  if (pipe(channel) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    // As root a network namespace alone; else inside a user namespace of its own.
    if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) _exit(1);
    PortAnswers found;
    std::string taken;
    const int fd = ListenOnSomePort(&taken);
    if (fd >= 0) {
      found.held = pm_port_in_use(taken.c_str());
      close(fd);
      found.freed = pm_port_in_use(taken.c_str());
    }
    _exit(write(channel[1], &found, sizeof found) == static_cast<ssize_t>(sizeof found) ? 0 : 1);
  }
  close(channel[1]);
  const bool answered = child > 0 && read(channel[0], answers, sizeof *answers) == sizeof *answers;
  close(channel[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return answered;
}

TEST(PmFiles, PortInUse) {
  // On the host, a port the test holds reads taken (nobody can free it meanwhile); only
  // a server's address kind counts.
  std::string taken;
  const int fd = ListenOnSomePort(&taken);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(1, pm_port_in_use(taken.c_str()));
  EXPECT_EQ(0, pm_port_in_use(("p:" + taken.substr(2)).c_str()));
  close(fd);
  EXPECT_EQ(0, pm_port_in_use("s:notaport"));

  PortAnswers answers;
  if (!AnswersInOwnNetwork(&answers)) GTEST_SKIP() << "no network namespace of its own for the freed port";
  EXPECT_EQ(1, answers.held);
  EXPECT_EQ(0, answers.freed);
}

TEST(PmFiles, PathsAndTags) {
  pm_test::TempEnvironment env;
  char path[4096];
  ASSERT_EQ(1, pm_table_path(PM_TAG, path, sizeof path));
  EXPECT_EQ(env.config() + "/kvtcp." + env.node() + ".tab", path);
  ASSERT_EQ(1, pm_log_path(PM_TAG, path, sizeof path));
  EXPECT_EQ(env.log() + "/kvtcp." + env.node() + ".log", path);
  char tag[PM_TAG_SIZE];
  EXPECT_STREQ("kvtcp", pm_tag_from_path("/a.b/kvtcp.node.tab", tag));
  env.Unset("KORVANE_LOG");
  EXPECT_EQ(0, pm_log_path(PM_TAG, path, sizeof path));
  FILE* log = nullptr;
  EXPECT_EQ(STS_PORTMON_NOLOG, pm_log_open(PM_TAG, &log));
}

}  // namespace

namespace {

TEST(PmList, NoConfigurationIsAStatusNotAnExit) {
  pm_test::TempEnvironment env;
  env.Unset("KORVANE_CFG");
  char* list = reinterpret_cast<char*>(1);
  EXPECT_EQ(STS_PMADM_NOKVCONFIG, pm_list_portmons(&list));
  EXPECT_EQ(nullptr, list);
  env.Set("KORVANE_CFG", env.config());
  EXPECT_EQ(1u, pm_list_portmons(&list));  // none running
  EXPECT_EQ(nullptr, list);
  int transport = 0;
  EXPECT_EQ(STS_SS_ABORT, pm_list_services(PM_TAG, &transport, &list));
}

}  // namespace

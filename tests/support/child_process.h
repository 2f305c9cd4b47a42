// Programs that a test starts (servers, port monitors, services) as children that cannot
// outlive it. A test binary that crashes, fails an assertion in a fixture's constructor or
// is killed with SIGKILL runs no destructor; a server left running would keep the test's
// output pipe open, so CTest would wait for its time-out, and would hold its port and
// files. The child asks the kernel for SIGKILL when its parent ends (PR_SET_PDEATHSIG)
// before it runs the program. Header-only, like the other test support.
//
// The signal comes when the thread that started the child ends, so start children from
// the test's own thread (or one that outlives them), never from a short-lived helper.
#ifndef KORVANE_TESTS_SUPPORT_CHILD_PROCESS_H
#define KORVANE_TESTS_SUPPORT_CHILD_PROCESS_H

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace kvtest {

// Where the child's standard streams go; an empty path keeps the test's own stream. An
// error path equal to the output path shares the output file (2>&1).
struct ChildStreams {
  std::string input;
  std::string output;
  std::string error;
};

namespace child_internal {

// Opens path on fd in the child; false on failure. Only calls that are safe after fork.
inline bool Redirect(const char* path, int fd, int flags) {
  if (path == nullptr) return true;
  const int opened = open(path, flags, 0600);
  if (opened < 0) return false;
  if (opened != fd) {
    if (dup2(opened, fd) < 0) return false;
    close(opened);
  }
  return true;
}

}  // namespace child_internal

// Starts `program` with the words `argv` (argv[0] included) and the environment `envp`
// (null: the test's own). Returns the child's pid, or -1 with errno set when it could not
// be started: the program's exec failed (ENOENT, EACCES ...) or a stream could not be
// opened. The child is killed when the starting thread or the whole test process ends.
inline pid_t StartTiedChild(const std::string& program, const std::vector<std::string>& argv,
                            char* const* envp = nullptr, const ChildStreams& streams = {}) {
  std::vector<char*> words;
  words.reserve(argv.size() + 1);
  for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
  words.push_back(nullptr);
  char* const* environment = envp != nullptr ? envp : environ;
  const auto path_of = [](const std::string& path) { return path.empty() ? nullptr : path.c_str(); };
  const char* input = path_of(streams.input);
  const char* output = path_of(streams.output);
  const char* error = path_of(streams.error);
  const bool error_to_output = error != nullptr && output != nullptr && streams.error == streams.output;

  // The child reports a failed start through this pipe; a successful exec closes it.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    const int saved = errno;
    close(report[0]);
    close(report[1]);
    errno = saved;
    return -1;
  }
  if (pid == 0) {
    close(report[0]);
    int failure = 0;
    // The parent may have ended before the request took effect.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
    if (!child_internal::Redirect(input, 0, O_RDONLY) ||
        !child_internal::Redirect(output, 1, O_WRONLY | O_CREAT | O_TRUNC) ||
        (error_to_output ? dup2(1, 2) < 0 : !child_internal::Redirect(error, 2, O_WRONLY | O_CREAT | O_TRUNC))) {
      failure = errno;
    } else {
      execve(program.c_str(), words.data(), environment);
      failure = errno;
    }
    const ssize_t ignored = write(report[1], &failure, sizeof failure);
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  int failure = 0;
  ssize_t got;
  do {
    got = read(report[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    int ignored_status;
    while (waitpid(pid, &ignored_status, 0) < 0 && errno == EINTR) {
    }
    errno = failure;
    return -1;
  }
  return pid;
}

}  // namespace kvtest

#endif  // KORVANE_TESTS_SUPPORT_CHILD_PROCESS_H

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
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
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

// What the child needs to start the program. The child runs in the parent's memory on a
// stack of its own until its exec (the parent waits meanwhile), so a start costs the
// parent nothing: a fork would write-protect every page of the test process, and each
// page it writes afterwards would fault again.
struct StartRequest {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* input;
  const char* output;
  const char* error;
  bool error_to_output;
  pid_t parent;
  int report;
  sigset_t mask;  // the parent's signal mask, put back just before the exec
};

// The child makes raw system calls only: no library state of the parent may change, and
// the sanitizers' bookkeeping does not know the child's stack.
#define KVTEST_CHILD_CODE __attribute__((no_sanitize_address, no_sanitize_undefined, noinline))

// Opens path on fd; 0, or the error number.
KVTEST_CHILD_CODE inline int Redirect(const char* path, int fd, int flags) {
  if (path == nullptr) return 0;
  const long opened = syscall(SYS_openat, AT_FDCWD, path, flags, 0600);
  if (opened < 0) return errno;
  if (opened != fd) {
    if (syscall(SYS_dup3, opened, fd, 0) < 0) return errno;
    syscall(SYS_close, opened);
  }
  return 0;
}

// A failed start ends the whole child (exit_group): a forked child may hold a thread of the
// sanitizer's besides this one.
KVTEST_CHILD_CODE inline int StartInChild(void* argument) {
  const StartRequest* request = static_cast<const StartRequest*>(argument);
  // The parent may have ended before the request took effect.
  if (syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || syscall(SYS_getppid) != request->parent) {
    syscall(SYS_exit_group, 127);
  }
  int failure = Redirect(request->input, 0, O_RDONLY);
  if (failure == 0) failure = Redirect(request->output, 1, O_WRONLY | O_CREAT | O_TRUNC);
  if (failure == 0) {
    if (request->error_to_output) {
      if (syscall(SYS_dup3, 1, 2, 0) < 0) failure = errno;
    } else {
      failure = Redirect(request->error, 2, O_WRONLY | O_CREAT | O_TRUNC);
    }
  }
  if (failure == 0) {
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &request->mask, nullptr, _NSIG / 8);
    syscall(SYS_execve, request->program, request->argv, request->envp);
    failure = errno;
  }
  syscall(SYS_write, request->report, &failure, sizeof failure);
  syscall(SYS_exit_group, 127);
  return 127;
}

#undef KVTEST_CHILD_CODE

constexpr size_t kChildStackBytes = 64 * 1024;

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
  const auto path_of = [](const std::string& path) { return path.empty() ? nullptr : path.c_str(); };
  child_internal::StartRequest request{};
  request.program = program.c_str();
  request.argv = words.data();
  request.envp = envp != nullptr ? envp : environ;
  request.input = path_of(streams.input);
  request.output = path_of(streams.output);
  request.error = path_of(streams.error);
  request.error_to_output = request.error != nullptr && request.output != nullptr && streams.error == streams.output;
  request.parent = getpid();

  // The child reports a failed start through this pipe; a successful exec closes it.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  request.report = report[1];
  void* stack = mmap(nullptr, child_internal::kChildStackBytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) {
    const int saved = errno;
    close(report[0]);
    close(report[1]);
    errno = saved;
    return -1;
  }
  // No handler of the parent's may run on the child's stack before the exec.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &request.mask);
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer takes a clone for a fork: in a child that shares our memory its
  // after-fork code would switch off, for good, the recording of this thread's locks (every
  // later report then blames correctly locked data). There the child is a real fork.
  const pid_t pid = fork();
  if (pid == 0) child_internal::StartInChild(&request);
#else
  const pid_t pid = clone(child_internal::StartInChild, static_cast<char*>(stack) + child_internal::kChildStackBytes,
                          CLONE_VM | CLONE_VFORK | SIGCHLD, &request);
#endif
  const int clone_error = errno;
  pthread_sigmask(SIG_SETMASK, &request.mask, nullptr);
  munmap(stack, child_internal::kChildStackBytes);
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    errno = clone_error;
    return -1;
  }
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

// A child process under a host name of its own, for tests of what a machine does when its
// own name resolves nowhere.
#ifndef KV_TESTS_SUPPORT_OWN_HOST_NAME_H
#define KV_TESTS_SUPPORT_OWN_HOST_NAME_H

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

namespace kvtest {

// The child's answer when this machine gives no process a host name of its own.
constexpr int kNoOwnHostName = 2;

// Runs `body` in a child process whose host name is `name` (a namespace of its own: as root,
// or in a user namespace of its own) and answers the child's exit status: what `body`
// returns, kNoOwnHostName when no name could be taken, -1 when the child did not exit.
inline int RunUnderOwnHostName(const char* name, const std::function<int()>& body) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    const bool own_name = (unshare(CLONE_NEWUTS) == 0 || unshare(CLONE_NEWUSER | CLONE_NEWUTS) == 0) &&
                          sethostname(name, std::strlen(name)) == 0;
    _exit(own_name ? body() : kNoOwnHostName);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace kvtest

#endif  // KV_TESTS_SUPPORT_OWN_HOST_NAME_H

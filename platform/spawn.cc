// Program start with an argument vector through posix_spawn, and child reaping.
#include "kvplatform/spawn.h"

#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kv::platform {
namespace {

// Spawn attributes and file actions, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    attr_ok_ = posix_spawnattr_init(&attr_) == 0;
    actions_ok_ = posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (attr_ok_) posix_spawnattr_destroy(&attr_);
    if (actions_ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // 0 or the errno of the step that failed.
  int Prepare() {
    if (!attr_ok_ || !actions_ok_) return ENOMEM;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // The starter may block or ignore signals for its own threads; the child must
    // not inherit that.
    int error = posix_spawnattr_setsigmask(&attr_, &none);
    if (error == 0) error = posix_spawnattr_setsigdefault(&attr_, &all);
    if (error == 0) {
      error = posix_spawnattr_setflags(&attr_,
                                       POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    return error;
  }

  posix_spawnattr_t* attr() { return &attr_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
  bool attr_ok_ = false;
  bool actions_ok_ = false;
};

}  // namespace

std::string ProgramBesideStarter(const std::string& name, const std::string& own_dir) {
  if (name.empty() || own_dir.empty() || name.find('/') != std::string::npos) return name;
  const std::string beside = own_dir + "/" + name;
  struct stat info;
  if (stat(beside.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(beside.c_str(), X_OK) == 0) return beside;
  return name;
}

std::string OwnProgramDirectory() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return std::string();
  const std::string file(path, static_cast<size_t>(length));
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

int SpawnDetached(const std::string& name, const std::vector<std::string>& args, pid_t* pid) {
  if (name.empty()) return ENOENT;
  const std::string program = ProgramBesideStarter(name, OwnProgramDirectory());
  SpawnSetup setup;
  int error = setup.Prepare();
  if (error != 0) return error;

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t child = 0;
  error = posix_spawnp(&child, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  if (error != 0) return error;
  if (pid != nullptr) *pid = child;
  return 0;
}

int ReapExitedChildren() {
  int reaped = 0;
  for (;;) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid > 0) {
      ++reaped;
      continue;
    }
    if (pid < 0 && errno == EINTR) continue;
    return reaped;
  }
}

}  // namespace kv::platform

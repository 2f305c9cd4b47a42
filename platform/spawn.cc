// Program start with an argument vector through posix_spawn, and child reaping.
#include "kvplatform/spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts programs with posix_spawnp and collects their exit. Each start fills a SpawnSetup, which
// gives the child a clean signal state and closes its extra descriptors, then builds an argv and
// passes on the starter's environment. SpawnDetached and SpawnService put the child in a new
// session and return at once, leaving its exit to ReapExitedChildren. RunToCompletion keeps the
// child in the starter's session and waits for it. Failures come back as errno values.
extern char** environ;

namespace kv::platform {
namespace {

// Spawn attributes and file actions, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    // Each result is remembered because only an initialised object may be destroyed; Prepare turns
    // a failure into ENOMEM.
    attr_ok_ = posix_spawnattr_init(&attr_) == 0;
    actions_ok_ = posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (attr_ok_) posix_spawnattr_destroy(&attr_);
    if (actions_ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // 0 or the errno of the step that failed. With new_session the child also leaves the
  // starter's session; an output_fd of 0 or more becomes its standard output.
  int Prepare(bool new_session, int output_fd = -1) {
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
      const int session = new_session ? POSIX_SPAWN_SETSID : 0;
      // The mask and the default set stored above take effect only when their flags are set here.
      error = posix_spawnattr_setflags(&attr_,
                                       static_cast<short>(session | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    }
    // The output is put in place before the other descriptors are closed.
    if (error == 0 && output_fd >= 0) error = posix_spawn_file_actions_adddup2(&actions_, output_fd, 1);
    // Descriptors 0 to 2 stay open in the child; everything from 3 up is closed.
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

// argv of a program and its arguments; the texts stay owned by the caller.
std::vector<char*> ArgumentVector(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // Two extra slots: one for the program name in front, one for the null pointer that ends argv.
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

std::string ProgramBesideStarter(const std::string& name, const std::string& own_dir) {
  // A name with a slash is already a path and is returned as it is.
  if (name.empty() || own_dir.empty() || name.find('/') != std::string::npos) return name;
  const std::string beside = own_dir + "/" + name;
  struct stat info;
  // Directories can pass the X_OK test too, hence the check for a regular file. If "/opt/kv/tool"
  // does not qualify, the bare "tool" is returned and posix_spawnp searches PATH for it.
  if (stat(beside.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(beside.c_str(), X_OK) == 0) return beside;
  return name;
}

std::string OwnProgramDirectory() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return std::string();
  // readlink adds no ending null, so the string is built from the returned length.
  const std::string file(path, static_cast<size_t>(length));
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

namespace {

int SpawnInNewSession(const std::string& name, const std::string& program, const std::vector<std::string>& args,
                      bool quiet, pid_t* pid) {
  SpawnSetup setup;
  int error = setup.Prepare(true);
  // With quiet, standard input, output and error are opened on /dev/null, input for reading and
  // the others for writing.
  for (int fd = 0; error == 0 && quiet && fd <= 2; ++fd) {
    error = posix_spawn_file_actions_addopen(setup.actions(), fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  if (error != 0) return error;
  // The child sees name as argv[0], even when program is the full path found beside the starter.
  std::vector<char*> argv = ArgumentVector(name, args);
  pid_t child = 0;
  error = posix_spawnp(&child, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  if (error != 0) return error;
  if (pid != nullptr) *pid = child;
  return 0;
}

}  // namespace

int SpawnDetached(const std::string& name, const std::vector<std::string>& args, pid_t* pid) {
  if (name.empty()) return ENOENT;
  return SpawnInNewSession(name, ProgramBesideStarter(name, OwnProgramDirectory()), args, false, pid);
}

int SpawnService(const std::string& program, pid_t* pid) {
  // Only an absolute path is accepted, so PATH is never searched for a service.
  if (program.empty() || program[0] != '/') return ENOENT;
  return SpawnInNewSession(program, program, {}, true, pid);
}

int RunToCompletion(const std::string& program, const std::vector<std::string>& args, int output_fd,
                    int* wait_status) {
  if (program.empty()) return ENOENT;
  SpawnSetup setup;
  int error = setup.Prepare(false, output_fd);
  if (error != 0) return error;
  std::vector<char*> argv = ArgumentVector(program, args);
  pid_t child = 0;
  error = posix_spawnp(&child, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  if (error != 0) return error;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  // This is the raw wait status, to be read with WIFEXITED and its kin. A program that ran and
  // failed still makes this function return 0.
  if (wait_status != nullptr) *wait_status = status;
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
    // Reached when waitpid gives 0, as children exist but none has exited, or fails, for instance
    // because no children are left.
    return reaped;
  }
}

}  // namespace kv::platform

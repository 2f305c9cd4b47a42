// Service frame: install, remove, console and service modes over systemd unit files.
#include "kvplatform/service_frame.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "kvplatform/settings_store.h"

namespace kv::platform {
namespace {

// Installs, removes or runs one service, chosen by the first command-line argument. Installing
// writes a unit file into the service directory; removing asks a running service to stop and
// deletes that file. The two running modes share one path: signals are blocked and handed to a
// separate thread, the parameters hook may refuse, then the worker runs on the calling thread
// until it returns. The service mode also locks a pid file, and that lock, not the file's
// presence, tells a removing process that the service runs.
constexpr char kServiceDirSetting[] = "KORVANE_SERVICE_DIR";
constexpr size_t kErrorTextMax = 256;
// A stopping service is polled this often; a dot is printed each time it still runs.
constexpr int kStopPollMs = 2000;
// A service that ignores the stop request for this long is reported as failed to
// stop, so that removal never hangs.
constexpr int kStopGiveUpMs = 60000;

// "-install" and "/INSTALL" both match "install"; "--install" does not, because only one leading
// character is skipped. An empty argument fails the first test, so arg + 1 is not read past its
// end.
bool SwitchIs(const char* arg, const char* word) {
  return (arg[0] == '-' || arg[0] == '/') && strcasecmp(arg + 1, word) == 0;
}

// Both strings are passed whatever the format uses, since printf ignores surplus arguments; a
// format may therefore hold at most two %s. The flush makes progress dots appear while a stop is
// still being waited for.
void Print(std::FILE* out, const char* format, const std::string& a, const std::string& b = {}) {
  std::fprintf(out, format, a.c_str(), b.c_str());
  std::fflush(out);
}

std::string UnitPath(const ServiceInstance& instance) {
  return ServiceDirectory() + "/" + instance.service_name + ".service";
}

// WaitRunning in service_manager.cc builds this same path itself, so the two must change together.
std::string PidPath(const ServiceInstance& instance) {
  return ServiceDirectory() + "/" + instance.service_name + ".pid";
}

// The unit directory stands in for the service manager: it must exist and take new files.
bool OpenServiceManager(std::FILE* out) {
  const std::string dir = ServiceDirectory();
  struct stat st;
  int error = 0;
  if (stat(dir.c_str(), &st) != 0) {
    error = errno;
  } else if (!S_ISDIR(st.st_mode)) {
    // stat succeeded here, so errno holds nothing useful and the reason is set by hand.
    error = ENOTDIR;
  } else if (access(dir.c_str(), W_OK | X_OK) != 0) {
    error = errno;
  }
  if (error == 0) return true;
  Print(out, "OpenSCManager failed - %s\n", ServiceErrorText(error));
  return false;
}

// ExecStart takes a quoted word in which '\' and '"' are escaped and '%' and '$' are
// doubled, so that no path can add arguments or expand specifiers.
std::string QuoteExecPath(const std::string& path) {
  // For example, /opt/a$b becomes "/opt/a$$b" with the quotes included. UnitProgram in
  // service_manager.cc undoes this quoting and must follow any change to it.
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '\\' || c == '"') quoted += '\\';
    if (c == '%' || c == '$') quoted += c;
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// A line break in a path or display name would end its line in the unit file and begin another
// directive. The bytes are read as unsigned so that UTF-8 bytes from 0x80 up are not taken for
// negative values below 0x20.
bool HasControlCharacter(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

std::string UnitText(const ServiceInstance& instance, const std::string& program_path) {
  std::string text = "[Unit]\n";
  text += "Description=" + instance.display_name + "\n\n";
  text += "[Service]\nType=simple\n";
  text += "ExecStart=" + QuoteExecPath(program_path) + "\n";
  // Programs the service starts run on after it stops.
  text += "KillMode=process\n\n";
  text += "[Install]\nWantedBy=multi-user.target\n";
  return text;
}

// Continues after short writes and interrupted calls. A write that returns 0 counts as failure, so
// the loop cannot spin without progress.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

int Install(const ServiceInstance& instance, std::FILE* out) {
  char path[4096];
  const ssize_t len = readlink("/proc/self/exe", path, sizeof(path) - 1);
  // readlink neither ends the text with a null nor reports truncation. A result that fills all
  // 4095 usable bytes may have been cut, so it is refused as too long.
  if (len <= 0 || static_cast<size_t>(len) >= sizeof(path) - 1) {
    Print(out, "Unable to install %s - %s\n", instance.display_name,
          ServiceErrorText(len < 0 ? errno : ENAMETOOLONG));
    return 1;
  }
  path[len] = '\0';
  const std::string program_path(path);
  if (HasControlCharacter(program_path) || HasControlCharacter(instance.display_name)) {
    Print(out, "Unable to install %s - %s\n", instance.display_name, ServiceErrorText(EINVAL));
    return 1;
  }
  if (!OpenServiceManager(out)) return 1;

  const std::string unit = UnitPath(instance);
  // O_EXCL makes a second install fail with EEXIST instead of overwriting the unit already there.
  const int fd = open(unit.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    Print(out, "CreateService failed - %s\n", ServiceErrorText(errno));
    return 1;
  }
  const bool written = WriteAll(fd, UnitText(instance, program_path));
  const int write_error = errno;
  // close stands first in the condition so that it runs even after a failed write. The incomplete
  // unit is then deleted, as it would otherwise make the next install fail on O_EXCL.
  if (close(fd) != 0 || !written) {
    unlink(unit.c_str());
    Print(out, "CreateService failed - %s\n", ServiceErrorText(written ? errno : write_error));
    return 1;
  }
  Print(out, "%s installed.\n", instance.display_name);
  return 0;
}

// Waits up to one poll period for the service to stop; true once it has.
bool WaitStopped(const std::string& pid_path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopPollMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!ServicePidFileHeld(pid_path, nullptr)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last look after the deadline catches a service that stopped during the final sleep.
  return !ServicePidFileHeld(pid_path, nullptr);
}

// Does nothing when no process holds the lock, the pid cannot be read or the signal cannot be
// sent. The pid must be positive because kill with 0 would signal the caller's own process group.
// Remove goes on to delete the unit whatever the outcome here.
void StopForRemoval(const ServiceInstance& instance, std::FILE* out) {
  const std::string pid_path = PidPath(instance);
  pid_t pid = 0;
  if (!ServicePidFileHeld(pid_path, &pid) || pid <= 0 || kill(pid, SIGTERM) != 0) return;
  Print(out, "Stopping %s.", instance.display_name);
  bool stopped = false;
  // 60000 / 2000 gives at most 30 rounds, with one dot for each round that ends with the service
  // still running.
  for (int waited = 0; waited < kStopGiveUpMs; waited += kStopPollMs) {
    stopped = WaitStopped(pid_path);
    if (stopped) break;
    Print(out, ".", {});
  }
  Print(out, stopped ? "\n%s stopped.\n" : "\n%s failed to stop.\n", instance.display_name);
}

int Remove(const ServiceInstance& instance, std::FILE* out) {
  if (!OpenServiceManager(out)) return 1;
  const std::string unit = UnitPath(instance);
  struct stat st;
  // A missing unit is reported before anything is signalled, so removing a service that is not
  // installed stops nothing.
  if (stat(unit.c_str(), &st) != 0) {
    Print(out, "OpenService failed - %s\n", ServiceErrorText(errno));
    return 1;
  }
  StopForRemoval(instance, out);
  if (unlink(unit.c_str()) != 0) {
    Print(out, "DeleteService failed - %s\n", ServiceErrorText(errno));
    return 1;
  }
  Print(out, "%s removed.\n", instance.display_name);
  return 0;
}

// Takes SIGINT, SIGTERM and SIGQUIT on a thread of its own, so that the stop hook
// never runs inside a signal handler.
class SignalThread {
 public:
  SignalThread() = default;
  // The thread's lambda captures this, and the object owns two descriptors, so a copy would close
  // them twice.
  SignalThread(const SignalThread&) = delete;
  SignalThread& operator=(const SignalThread&) = delete;
  ~SignalThread() { Finish(); }

  // Blocks the signals in the calling thread (and so in every thread it starts
  // afterwards) and starts taking them. Returns 0 or an errno.
  int Start(std::function<void(int)> on_signal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGQUIT);
    int error = pthread_sigmask(SIG_BLOCK, &set, &old_mask_);
    if (error != 0) return error;
    // Set only once old_mask_ has been filled, so that Finish does not restore an unset mask. The
    // error returns below leave their cleanup to Finish, through the destructor.
    masked_ = true;
    signal_fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signal_fd_ < 0) return errno;
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return errno;
    on_signal_ = std::move(on_signal);
    thread_ = std::thread([this] { Loop(); });
    return 0;
  }

  // Can be called repeatedly: a second call finds no joinable thread, no descriptors and no mask
  // to restore. The thread is joined before the descriptors it polls are closed. It must not be
  // called from the signal hook, which runs on the thread being joined.
  void Finish() {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      while (write(wake_fd_, &one, sizeof(one)) < 0 && errno == EINTR) {
      }
      thread_.join();
    }
    if (signal_fd_ >= 0) close(signal_fd_);
    if (wake_fd_ >= 0) close(wake_fd_);
    signal_fd_ = wake_fd_ = -1;
    if (masked_) pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    masked_ = false;
  }

 private:
  void Loop() {
    for (;;) {
      pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The wake is tested before the signals, so once Finish has written to it no further round
      // starts the hook.
      if (fds[1].revents != 0) return;
      signalfd_siginfo info;
      // One wakeup may cover several signals. The descriptor is non-blocking, so the read fails
      // once they are drained and the loop goes back to poll.
      while (read(signal_fd_, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
        on_signal_(static_cast<int>(info.ssi_signo));
      }
    }
  }

  int signal_fd_ = -1;
  int wake_fd_ = -1;
  bool masked_ = false;
  sigset_t old_mask_;
  std::function<void(int)> on_signal_;
  std::thread thread_;
};

// Builds an argv-like list that ends in a null pointer. With first = 2, the arguments {prog,
// -console, a} become {name0, a, null}. The list points into name0 and argv, which must outlive
// it.
std::vector<char*> ParameterVector(const std::string& name0, int argc, char** argv, int first) {
  std::vector<char*> params;
  params.push_back(const_cast<char*>(name0.c_str()));
  for (int i = first; i < argc; ++i) params.push_back(argv[i]);
  params.push_back(nullptr);
  return params;
}

bool CallParameters(const ServiceInstance& instance, std::vector<char*>& params) {
  if (!instance.parameters) return true;
  // The count leaves out the closing null pointer, as argc does.
  return instance.parameters(static_cast<int>(params.size()) - 1, params.data());
}

int Console(const ServiceInstance& instance, int argc, char** argv, std::FILE* out) {
  Print(out, "Debugging %s.\n", instance.display_name);
  SignalThread signals;
  // Runs on the signal thread while the worker is still running, so the stop hook has to be able
  // to end the worker from another thread.
  const int error = signals.Start([&instance, out](int) {
    Print(out, "Stopping %s.\n", instance.display_name);
    if (instance.stop) instance.stop();
  });
  if (error != 0) return 1;
  const std::string name0 = argv[0] != nullptr ? argv[0] : instance.program_name;
  std::vector<char*> params = ParameterVector(name0, argc, argv, 2);
  if (!CallParameters(instance, params)) {
    Print(out, "serviceProcessParameters() returned FALSE.\n", {});
    return 1;
  }
  const int result = instance.worker ? instance.worker() : 0;
  signals.Finish();
  return result;
}

// The pid file of a running service, locked for the service's life.
class PidFile {
 public:
  ~PidFile() { Release(); }

  // Returns 0, or an errno (EWOULDBLOCK when another instance runs). A directory
  // that cannot take the file is no failure: the service then just cannot be
  // stopped through -remove.
  int Claim(const std::string& path) {
    // Opened without O_TRUNC, because the file may belong to a running instance whose pid must
    // survive a failed claim; it is emptied only once the lock is held.
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return 0;
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      close(fd_);
      fd_ = -1;
      return error;
    }
    path_ = path;
    const std::string text = std::to_string(getpid()) + "\n";
    if (ftruncate(fd_, 0) != 0 || !WriteAll(fd_, text)) Release();
    return 0;
  }

  void Release() {
    if (fd_ < 0) return;
    // Unlinked while the lock is still held. After close, another instance could lock the same
    // file, and the unlink would then take its pid file away.
    unlink(path_.c_str());
    close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  std::string path_;
};

int Service(const ServiceInstance& instance, int argc, char** argv, std::FILE* out) {
  const char* program = instance.program_name.c_str();
  std::fprintf(out, "%s -install          to install the service\n", program);
  std::fprintf(out, "%s -remove           to remove the service\n", program);
  std::fprintf(out, "\nStartServiceCtrlDispatcher being called.\n");
  std::fprintf(out, "This may take several seconds.  Please wait.\n");
  std::fflush(out);

  // Any of the three signals is the stop control: systemd stops with SIGTERM.
  SignalThread signals;
  if (signals.Start([&instance](int) {
        if (instance.stop) instance.stop();
      }) != 0) {
    return 1;
  }
  std::vector<char*> params = ParameterVector(instance.service_name, argc, argv, 1);
  // Refused parameters end the service mode with 0, while the console mode returns 1 for them.
  if (!CallParameters(instance, params)) return 0;
  PidFile pid_file;
  const int claimed = pid_file.Claim(PidPath(instance));
  if (claimed == EWOULDBLOCK) Print(out, "%s is already running.\n", instance.display_name);
  if (claimed != 0) return 1;
  const int result = instance.worker ? instance.worker() : 0;
  // pid_file is declared after signals and so is destroyed first; finishing here ends the signal
  // thread before the lock is given up.
  signals.Finish();
  return result;
}

}  // namespace

std::string ServiceDirectory() {
  std::string dir = ServiceSetting(kServiceDirSetting);
  return dir.empty() ? std::string(kDefaultServiceDirectory) : dir;
}

std::string ServiceErrorText(int error_number) {
  char buffer[kErrorTextMax];
  const char* text = strerror_r(error_number, buffer, sizeof(buffer));
  // The suffix needs up to 13 characters, as in " (0xffffffff)", plus the closing null, hence 14.
  // ENOENT, for example, gives "No such file or directory (0x2)".
  if (text == nullptr || text[0] == '\0' || std::strlen(text) + 14 > kErrorTextMax) return {};
  char formatted[kErrorTextMax + 16];
  std::snprintf(formatted, sizeof(formatted), "%s (0x%x)", text, static_cast<unsigned>(error_number));
  return formatted;
}

int RunServiceFrame(const ServiceInstance& instance, int argc, char** argv, std::FILE* out) {
  if (argc > 1 && argv[1] != nullptr) {
    if (SwitchIs(argv[1], "install")) return Install(instance, out);
    if (SwitchIs(argv[1], "remove")) return Remove(instance, out);
    if (SwitchIs(argv[1], "console")) return Console(instance, argc, argv, out);
  }
  // An unknown first argument also lands here and is passed on to the parameters hook.
  return Service(instance, argc, argv, out);
}

std::string ServiceSetting(const char* name) {
  const char* env = std::getenv(name);
  // A variable set to an empty string counts as unset, so the stored setting is used.
  if (env != nullptr && env[0] != '\0') return env;
  SettingsReadResult stored = ReadSetting(name);
  if (stored.lookup == SettingsLookup::kFound) return stored.value;
  return {};
}

// The running service holds an exclusive lock on its pid file; a lock that can be
// shared means nobody runs.
bool ServicePidFileHeld(const std::string& pid_path, pid_t* pid) {
  const int fd = open(pid_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  bool running = false;
  if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
    // Other lock errors count as not running. When nobody runs, *pid is left untouched, so a
    // number left in an old file is not handed out.
    running = errno == EWOULDBLOCK;
  }
  if (running && pid != nullptr) {
    char text[32] = {};
    // At most 31 bytes are read into the zeroed buffer, which keeps it null-terminated for strtol.
    // "1234\n" gives 1234; an empty or out-of-range text gives 0, which StopForRemoval refuses.
    const ssize_t n = read(fd, text, sizeof(text) - 1);
    char* end = nullptr;
    const long value = n > 0 ? std::strtol(text, &end, 10) : 0;
    *pid = value > 0 && value <= INT32_MAX ? static_cast<pid_t>(value) : 0;
  }
  close(fd);
  return running;
}

}  // namespace kv::platform

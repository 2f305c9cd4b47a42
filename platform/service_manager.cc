// Opening and starting installed services: unit files found ignoring case, started
// through systemctl or directly.
#include "kvplatform/service_manager.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "kvplatform/service_frame.h"
#include "kvplatform/spawn.h"

namespace kv::platform {
namespace {

// Finds an installed service by name and starts it. The lookup yields the unit's own spelling and
// path, which the start then uses, either through systemctl or by launching the program read from
// the ExecStart line. Both ways end in the same wait: the start succeeds only when the service has
// locked its pid file, so a service that never takes that lock is reported as timed out.
constexpr char kManagerSetting[] = "KORVANE_SERVICE_MANAGER";
constexpr char kUnitSuffix[] = ".service";
constexpr int kStartWaitMs = 10000;
constexpr int kStartPollMs = 50;

// A setting that is present decides alone, and a value other than "systemd" means a direct start.
// Without one, systemd must be running and the service directory must be the default one.
bool UseSystemd() {
  const std::string chosen = ServiceSetting(kManagerSetting);
  if (!chosen.empty()) return strcasecmp(chosen.c_str(), "systemd") == 0;
  struct stat st;
  return stat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode) &&
         ServiceDirectory() == kDefaultServiceDirectory;
}

// The program of the unit's ExecStart line: one quoted word as the frame writes it
// ('\' escapes, '%%' and '$$' doubled), or a bare word.
std::string UnitProgram(const std::string& unit_path) {
  std::ifstream in(unit_path);
  const std::string key = "ExecStart=";
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, key.size(), key) != 0) continue;
    const std::string value = line.substr(key.size());
    // A bare word ends at the first space; with no space, find returns npos and substr keeps the
    // whole value.
    if (value.empty() || value[0] != '"') return value.substr(0, value.find(' '));
    std::string program;
    for (size_t i = 1; i < value.size() && value[i] != '"'; ++i) {
      char c = value[i];
      // Reads back what QuoteExecPath wrote: "/opt/a$$b" gives /opt/a$b. An escaped quote is
      // consumed here, so it does not end the loop.
      if (c == '\\' && i + 1 < value.size()) {
        c = value[++i];
      } else if ((c == '%' || c == '$') && i + 1 < value.size() && value[i + 1] == c) {
        ++i;
      }
      program += c;
    }
    return program;
  }
  return {};
}

// systemctl's own messages stay out of the caller's output; its errors go to standard error.
int RunSystemctl(const std::vector<std::string>& args) {
  const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
  int status = 0;
  const int error = RunToCompletion("systemctl", args, quiet, &status);
  if (quiet >= 0) close(quiet);
  if (error != 0) return error;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : EIO;
}

int StartWithSystemd(const std::string& unit) {
  // The reload comes first so that systemd knows a unit file written since it last read them. The
  // first failing step ends the sequence.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"daemon-reload"}, {"enable", unit + kUnitSuffix}, {"start", unit + kUnitSuffix}}) {
    if (const int error = RunSystemctl(args); error != 0) return error;
  }
  return 0;
}

// Waits for the service to take its pid file; a directly started child that ends
// first fails at once.
int WaitRunning(const std::string& unit, pid_t child) {
  const std::string pid_path = ServiceDirectory() + "/" + unit + ".pid";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
  while (true) {
    if (ServicePidFileHeld(pid_path, nullptr)) return 0;
    // child is 0 when systemd started the service, as there is then no child to watch. Otherwise
    // WNOHANG keeps the check from blocking, and a child that has ended is reaped here.
    if (child > 0 && waitpid(child, nullptr, WNOHANG) == child) return ESRCH;
    if (std::chrono::steady_clock::now() >= deadline) return ETIMEDOUT;
    std::this_thread::sleep_for(std::chrono::milliseconds(kStartPollMs));
  }
}

}  // namespace

int OpenServiceManager() {
  DIR* dir = opendir(ServiceDirectory().c_str());
  if (dir == nullptr) return errno;
  closedir(dir);
  return 0;
}

// Takes the first entry that matches in directory order. Asking for "Abc" when the file is
// abc.service gives the unit "abc"; *service is not changed when nothing matches.
int OpenInstalledService(const std::string& name, InstalledService* service) {
  const std::string directory = ServiceDirectory();
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return errno;
  const std::string wanted = name + kUnitSuffix;
  int result = ENOENT;
  while (const dirent* entry = readdir(dir)) {
    if (strcasecmp(entry->d_name, wanted.c_str()) != 0) continue;
    const std::string file = entry->d_name;
    // sizeof counts the closing null, so 9 - 1 = 8 characters of suffix are cut.
    service->unit = file.substr(0, file.size() - (sizeof(kUnitSuffix) - 1));
    service->unit_path = directory + "/" + file;
    result = 0;
    break;
  }
  closedir(dir);
  return result;
}

int StartInstalledService(const InstalledService& service) {
  if (UseSystemd()) {
    if (const int error = StartWithSystemd(service.unit); error != 0) return error;
    return WaitRunning(service.unit, 0);
  }
  const std::string program = UnitProgram(service.unit_path);
  // Only an absolute path is started directly; a missing ExecStart line gives an empty program and
  // ends here too.
  if (program.empty() || program[0] != '/') return ENOEXEC;
  pid_t child = 0;
  if (const int error = SpawnService(program, &child); error != 0) return error;
  return WaitRunning(service.unit, child);
}

}  // namespace kv::platform

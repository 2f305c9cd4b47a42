// Helpers of the port-monitor end-to-end tests: a temporary installation, programs
// started and always stopped, and a small TCP client that speaks the monitor's messages.
#ifndef E2E_PORTMON_SUPPORT_H
#define E2E_PORTMON_SUPPORT_H

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// Path of a program of the build ("services/portmon/kv_portmon").
std::string BuiltProgram(const std::string& relative);

// A loopback TCP port that nothing listens on right now.
uint16_t FreePort();

// Configuration, log and settings of their own, in a fresh temporary directory, with
// KORVANE_PORTMON_ADDR naming a free port; the process environment is restored and the
// directory removed on destruction. Programs started meanwhile inherit it.
class Installation {
 public:
  Installation();
  ~Installation();
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  void Set(const std::string& name, const std::string& value);
  void Unset(const std::string& name);
  const std::string& root() const { return root_; }
  std::string config() const { return root_ + "/config"; }
  std::string log() const { return root_ + "/log"; }
  uint16_t port() const { return port_; }
  // "<dir>/kvtcp.<node>.<extension>" of the config or log directory.
  std::string MonitorFile(const std::string& extension) const;
  // The configuration of database `name` with one data file under data/, and that folder.
  void WriteDatabaseConfig(const std::string& name, bool security) const;

 private:
  void Save(const std::string& name);
  std::string root_;
  uint16_t port_ = 0;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A started program. The destructor stops it (SIGTERM, then SIGKILL) and reaps it, so a
// failed assertion never leaves it behind.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, const std::string& output_path);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // Sends signal and waits up to timeout_ms for the end. The exit status, or -1 when it
  // did not end in time (or ended by a signal).
  int StopWith(int signal, int timeout_ms);
  // Waits up to timeout_ms for the program to end by itself; its exit status or -1.
  int Wait(int timeout_ms);
  // The signal that ended the program, once it ended; 0 when it exited.
  int ended_by() const { return signal_; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = -1;
  int signal_ = 0;
};

// The pid of the development server that wrote the log at log_path (its start line names
// its process), or -1.
pid_t ServerPidFromLog(const std::string& log_path);

// Kills the server of that log with SIGKILL when that process still runs `program` (never
// some other process that reused the number). For servers that a service started in a
// session of their own, which no test owns.
void KillServerOfLog(const std::string& log_path, const std::string& program);

// Runs a program to its end (killed after timeout_ms). Returns the exit status, -1 when
// it was killed; its standard output and error go to *output.
int Run(const std::string& program, const std::vector<std::string>& args, std::string* output,
        int timeout_ms = 30000);

// Starts kv_portmon in the console and waits until it publishes its pid file.
// The child is returned even when the monitor does not come up (ready() tells).
struct Monitor {
  explicit Monitor(const Installation& installation, std::vector<std::string> extra = {});
  bool ready = false;
  std::string output_path;
  Child child;
};

// Sends kv_kvsm the request to run `action` on the server of `database` as soon as the
// service's pipe answers (within the tests' deadline for a state); true when the service
// replied that it started the server.
bool StartedByService(const std::string& database, const std::string& action);

// One exchange with a port monitor on 127.0.0.1:port.
struct Answer {
  bool received = false;  // a whole reply header arrived
  uint32_t code = 0;
  std::string name;
  std::string payload;
  int socket = -1;  // still open when keep_open was asked
};
Answer Exchange(uint16_t port, uint32_t code, const std::string& name,
                const std::optional<std::string>& payload, bool keep_open = false);

// True when the peer closed the socket (reads end of file within timeout_ms).
bool ClosedByPeer(int socket, int timeout_ms);

std::string ReadFile(const std::string& path);

// True when a line of `text` ends with `end` (log lines begin with their time stamp).
bool HasLineEndingWith(const std::string& text, const std::string& end);

// True when `text` has exactly as many lines as `ends`, each ending with its own.
bool LinesEndWith(const std::string& text, const std::vector<std::string>& ends);

// True once kv_pmadm -L lists the server of database `name` (upper case) as one of its
// lines, within the tests' deadline for a state. `pmadm` names another kv_pmadm than the
// build's (an installed one).
bool ListedByMonitor(const std::string& name, const std::string& pmadm = "");

// True once kv_pmadm -L no longer lists it: the monitor has dropped the registration of a
// server that ended, and a new server of the database may register.
bool UnlistedByMonitor(const std::string& name);

}  // namespace e2e

#endif

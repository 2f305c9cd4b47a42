// Helpers of the port-monitor end-to-end tests.
#include "portmon_support.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "child_process.h"
#include "free_port.h"
#include "kvbase/sysinfo.h"
#include "portmon/kvsm_client.h"
#include "portmon/pm_files.h"
#include "portmon/pm_wire.h"
#include "wait_for.h"


namespace e2e {
namespace {

// Runs the real port monitor and other built programs inside a throwaway installation and talks to
// the monitor with raw requests. An Installation creates the directory tree and redirects the
// environment to it, so it has to exist before a Monitor is built from it, and its destructor puts
// the old environment back. Child owns one process from start to reaping; Monitor and Run build on
// it. Exchange makes one request and reads one reply, while the text helpers judge what logs and
// listings contain.
void SleepMs(int ms) {
  timespec wait{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&wait, nullptr);
}

}  // namespace

std::string BuiltProgram(const std::string& relative) { return std::string(KV_BIN_DIR) + "/" + relative; }

uint16_t FreePort() { return kvtest::FreeLoopbackPort(); }

Installation::Installation() {
  // A writable array, since mkdtemp fills in the X characters in place.
  char pattern[] = "/tmp/kv-e2e-portmon-XXXXXX";
  root_ = mkdtemp(pattern);
  std::filesystem::create_directories(config());
  std::filesystem::create_directories(log());
  // The temporary stream leaves an empty registry file behind.
  std::ofstream(root_ + "/registry").flush();
  port_ = FreePort();
  Set("KORVANE_REGISTRY", root_ + "/registry");
  Set("KORVANE_CFG", config());
  Set("KORVANE_LOG", log());
  Set("KORVANE_HOME", root_);
  Set("KORVANE_SERVICE_DIR", root_);
  Set("KORVANE_PORTMON_ADDR", "tcp-" + std::to_string(port_));
  Unset("KORVANE_PORTMON_NAME");
}

// Restores in reverse because a name may be saved more than once. If X goes from A to B to C, the
// saved values are A then B; undoing B first and A last ends with the original.
Installation::~Installation() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      unsetenv(it->first.c_str());
    }
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

void Installation::Set(const std::string& name, const std::string& value) {
  Save(name);
  setenv(name.c_str(), value.c_str(), 1);
}

void Installation::Unset(const std::string& name) {
  Save(name);
  unsetenv(name.c_str());
}

// Copies the old value, as the pointer from getenv may not survive the coming setenv. An unset
// variable is kept as nullopt, apart from an empty one, so the destructor can unset it again.
void Installation::Save(const std::string& name) {
  const char* old = getenv(name.c_str());
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
}

std::string Installation::MonitorFile(const std::string& extension) const {
  char node[SYSINFO_NAME_BUF];
  SysInfoNodeName(node);
  const std::string directory = extension == "log" ? log() : config();
  return directory + "/" + PM_TAG + "." + node + "." + extension;
}

// Makes the data directory but not the .dat file. The stream is a temporary, so the configuration
// is closed before the method returns.
void Installation::WriteDatabaseConfig(const std::string& name, bool security) const {
  std::filesystem::create_directories(root_ + "/data");
  std::ofstream(config() + "/" + name + ".cfg")
      << "NAME: " << name << "\nSECURITY: " << (security ? 1 : 0) << "\nPATH: " << root_ << "/data/" << name
      << ".dat 4M\n";
}

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const std::string& output_path) {
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  pid_ = kvtest::StartTiedChild(program, words, nullptr, {"/dev/null", output_path, output_path});
}

// StopWith gives -1 both for a timeout and for a death by signal, so reaped_ is checked again
// afterwards. Only a child that outlived SIGTERM gets SIGKILL; a reaped pid may already belong to
// another process.
Child::~Child() {
  if (pid_ > 0 && !reaped_ && StopWith(SIGTERM, 3000) == -1 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// Also reaps: the first call after the child's end stores its status, and later calls answer from
// reaped_ without waiting on the pid again.
bool Child::running() {
  if (pid_ <= 0 || reaped_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    reaped_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return false;
  }
  return true;
}

// The result is the exit code, or -1 for either a timeout or a death by signal. Time is counted in
// 10 ms sleeps, so a timeout of 25 gives up after the third.
int Child::Wait(int timeout_ms) {
  for (int waited = 0; running(); waited += 10) {
    if (waited >= timeout_ms) return -1;
    SleepMs(10);
  }
  return status_;
}

int Child::StopWith(int signal, int timeout_ms) {
  if (running()) kill(pid_, signal);
  return Wait(timeout_ms);
}

// Takes the last match, so a log with several starts yields the newest process. The 10 skips the
// length of ", process "; text that is no number becomes 0 and is returned as -1.
pid_t ServerPidFromLog(const std::string& log_path) {
  const std::string log = ReadFile(log_path);
  const size_t at = log.rfind(", process ");
  if (at == std::string::npos) return -1;
  const pid_t pid = static_cast<pid_t>(std::atoi(log.c_str() + at + 10));
  return pid > 0 ? pid : -1;
}

// A pid from an old log may have been reused, so the process is killed only if its executable link
// equals `program`, which must therefore be the full resolved path.
void KillServerOfLog(const std::string& log_path, const std::string& program) {
  const pid_t pid = ServerPidFromLog(log_path);
  if (pid <= 0) return;
  std::error_code error;
  const std::filesystem::path running = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (!error && running == std::filesystem::path(program)) kill(pid, SIGKILL);
}

int Run(const std::string& program, const std::vector<std::string>& args, std::string* output, int timeout_ms) {
  char pattern[] = "/tmp/kv-e2e-output-XXXXXX";
  int fd = mkstemp(pattern);
  if (fd >= 0) close(fd);
  int status;
  {
    // The scope ends the child before its output is read, even after a timeout.
    Child child(program, args, pattern);
    status = child.Wait(timeout_ms);
  }
  if (output != nullptr) *output = ReadFile(pattern);
  unlink(pattern);
  return status;
}

// The free port serves only as a suffix, giving a restarted monitor its own output file.
Monitor::Monitor(const Installation& installation, std::vector<std::string> extra)
    : output_path(installation.root() + "/portmon.out." + std::to_string(FreePort())),
      child(
          BuiltProgram("services/portmon/kv_portmon"),
          [&extra] {
            std::vector<std::string> args{"-console"};
            args.insert(args.end(), extra.begin(), extra.end());
            return args;
          }(),
          output_path) {
  // The wait also ends when the child dies, hence the second running() check.
  ready = kvtest::WaitFor([this] { return pm_is_running(PM_TAG, nullptr) || !child.running(); }) &&
          child.running();
}

// Retries only while no service is found; any other outcome ends the wait.
bool StartedByService(const std::string& database, const std::string& action) {
  int32_t reply = 0;
  kv::kvsm::ClientOutcome outcome = kv::kvsm::ClientOutcome::kNoService;
  kvtest::WaitFor([&] {
    outcome = kv::kvsm::SendRequest(database.c_str(), action.c_str(), &reply);
    return outcome != kv::kvsm::ClientOutcome::kNoService;
  });
  return outcome == kv::kvsm::ClientOutcome::kReplied && reply == 1;
}

namespace {

// Reads `length` bytes into `data` by `deadline`; the bytes read.
size_t ReceiveBy(int fd, char* data, size_t length, std::chrono::steady_clock::time_point deadline) {
  size_t got = 0;
  while (got < length) {
    // Recomputed each round, so bytes trickling in cannot extend the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd wait{fd, POLLIN, 0};
    const int ready = poll(&wait, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = recv(fd, data + got, length - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

}  // namespace

// With keep_open the caller owns answer.socket and must close it, even when no reply came. A
// failed connection returns the default Answer.
Answer Exchange(uint16_t port, uint32_t code, const std::string& name,
                const std::optional<std::string>& payload, bool keep_open) {
  Answer answer;
  // The request is whole before the connection is made: the monitor drops a connection
  // whose first byte is late.
  kvs_pm_message header{code, payload ? static_cast<uint32_t>(payload->size() + 1) : 0u, {}};
  pm_set_name(header.name, name.c_str());
  std::string bytes(PM_MESSAGE_SIZE, '\0');
  pm_message_encode(&header, reinterpret_cast<uint8_t*>(bytes.data()));
  // The terminating NUL is sent and counted: "s:1" is announced as 4 bytes.
  if (payload) bytes.append(payload->c_str(), payload->size() + 1);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return answer;
  }
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);

  // A loaded machine makes the answer slow, never wrong: it has the tests' deadline.
  const auto deadline = std::chrono::steady_clock::now() + kvtest::kStateDeadline;
  char reply[PM_MESSAGE_SIZE];
  kvs_pm_message decoded{};
  if (ReceiveBy(fd, reply, sizeof reply, deadline) == sizeof reply &&
      pm_message_decode(reinterpret_cast<uint8_t*>(reply), reinterpret_cast<uint8_t*>(reply) + sizeof reply,
                        &decoded)) {
    answer.received = true;
    answer.code = decoded.code;
    answer.name = decoded.name;
    std::string text(decoded.length, '\0');
    const size_t have = ReceiveBy(fd, text.data(), text.size(), deadline);
    // Cuts at the first NUL, or at the bytes received if the payload came short.
    text.resize(strnlen(text.c_str(), have));
    answer.payload = text;
  }
  if (keep_open) {
    answer.socket = fd;
  } else {
    close(fd);
  }
  return answer;
}

// Only an orderly close counts; waiting data gives false and loses one byte.
bool ClosedByPeer(int socket, int timeout_ms) {
  pollfd wait{socket, POLLIN, 0};
  if (poll(&wait, 1, timeout_ms) <= 0) return false;
  char byte;
  return recv(socket, &byte, 1, 0) == 0;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

namespace {

bool EndsWith(const std::string& line, const std::string& end) {
  return line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

bool HasLineEndingWith(const std::string& text, const std::string& end) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (EndsWith(line, end)) return true;
  }
  return false;
}

// Line count must match too: an extra line fails in the loop, a lacking one at the end.
bool LinesEndWith(const std::string& text, const std::vector<std::string>& ends) {
  std::istringstream lines(text);
  size_t count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    if (count >= ends.size() || !EndsWith(line, ends[count])) return false;
  }
  return count == ends.size();
}

namespace {

// True once `name` is (or is no longer) one of the lines of kv_pmadm -L.
bool MonitorListing(const std::string& name, bool listed, std::string pmadm = "") {
  if (pmadm.empty()) pmadm = BuiltProgram("services/portmon/kv_pmadm");
  return kvtest::WaitFor([&] {
    std::string listing;
    // A failed run must not pass for a name being unlisted.
    return Run(pmadm, {"-L"}, &listing) == 0 && kvtest::HasLine(listing, name) == listed;
  });
}

}  // namespace

bool ListedByMonitor(const std::string& name, const std::string& pmadm) { return MonitorListing(name, true, pmadm); }

bool UnlistedByMonitor(const std::string& name) { return MonitorListing(name, false); }

}  // namespace e2e

// A development data server run as a child process for one test: its own temporary
// installation (settings file, configuration, log and data folders), a free loopback port,
// and the environment that points clients at it. Header-only so that every test binary
// that talks to a real server shares it.
#ifndef KORVANE_TESTS_SUPPORT_LIVE_SERVER_H
#define KORVANE_TESTS_SUPPORT_LIVE_SERVER_H

#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "free_port.h"
#include "wait_for.h"

namespace kvtest {

// Sets environment variables and puts the old values back when destroyed.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second.empty()) {
        unsetenv(it->first.c_str());
      } else {
        setenv(it->first.c_str(), it->second.c_str() + 1, 1);
      }
    }
  }
  void Set(const std::string& name, const std::string& value) {
    const char* old = getenv(name.c_str());
    saved_.emplace_back(name, old != nullptr ? std::string("=") + old : std::string());
    setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;  // name, "=" + old value or ""
};

// One `kvs` process serving the database `database` of a fresh installation.
//
//   kvtest::LiveServer server(KVS_PROGRAM_PATH);
//   ASSERT_TRUE(server.Start());      // spawns `kvs demo initialize`, waits for its port
//   ... KvCtxConnectDatabase(ctx, "localhost", "demo", nullptr, nullptr) ...
//   server.Kill(); server.Start();    // a crash and a restart over the same files
class LiveServer {
 public:
  explicit LiveServer(std::string program, std::string database = "demo")
      : program_(std::move(program)), database_(std::move(database)) {
    char pattern[] = "/tmp/kvlive-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    home_ = pattern;
    for (const char* sub : {"config", "log", "data"}) std::filesystem::create_directory(home_ + "/" + sub);
    std::ofstream(home_ + "/registry").close();
    SetDataFile(home_ + "/data/" + database_ + ".dat");
    env_.Set("KORVANE_REGISTRY", home_ + "/registry");
    env_.Set("KORVANE_HOME", home_);
    env_.Set("KORVANE_CFG", home_ + "/config");
    env_.Set("KORVANE_LOG", home_ + "/log");
    UsePort(FreeLoopbackPort());
  }
  LiveServer(const LiveServer&) = delete;
  LiveServer& operator=(const LiveServer&) = delete;
  ~LiveServer() {
    Stop();
    std::error_code ignored;
    if (!home_.empty()) std::filesystem::remove_all(home_, ignored);
  }

  // True when the program exists and is executable (tests skip otherwise).
  bool Available() const { return !home_.empty() && access(program_.c_str(), X_OK) == 0; }

  // Spawns `kvs <database> <verb>` and waits until its port answers. Without a verb the
  // first start initialises the database and later ones start it (a start serves an
  // existing database only). A port another test's server took between the pick and the
  // bind is given up for a new one.
  bool Start(const char* verb = nullptr) {
    if (!Available()) return false;
    if (verb == nullptr) verb = initialized_ ? "start" : "initialize";
    for (int attempt = 0; attempt < 3; ++attempt) {
      // The server ends with the test process, also when a crash or SIGKILL skips Stop.
      pid_ = StartTiedChild(program_, {"kvs", database_, verb});
      if (pid_ < 0) return false;
      const Outcome outcome = WaitUntilUp();
      if (outcome == Outcome::kUp) initialized_ = true;
      if (outcome != Outcome::kPortTaken) return outcome == Outcome::kUp;
      UsePort(FreeLoopbackPort());
    }
    return false;
  }

  // Ends the server without giving it a chance to tidy up.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Asks the server to stop, then kills it if it does not within five seconds.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 500 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (kill(pid_, 0) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

  std::string Log() const {
    std::ifstream in(home_ + "/log/" + database_ + ".log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  const std::string& home() const { return home_; }
  const std::string& database() const { return database_; }
  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  // More settings for the server or its clients (set before Start for the server).
  void SetEnv(const std::string& name, const std::string& value) { env_.Set(name, value); }
  // The database's one data file of 4 MB, with a mirror when `mirror` is given (before the
  // first Start; the server keeps its store beside the file).
  void SetDataFile(const std::string& path, const std::string& mirror = "") {
    std::ofstream(home_ + "/config/" + database_ + ".cfg")
        << "NAME: " << database_ << "\nPAGESIZ: 8\nSECURITY: 0\nPATH: " << path
        << (mirror.empty() ? "" : " | " + mirror) << " 4M\n";
  }

 private:
  enum class Outcome { kUp, kGaveUp, kPortTaken };

  void UsePort(uint16_t port) {
    port_ = port;
    env_.Set("KVS_LOOKUP_PORT", std::to_string(port));
    env_.Set("KORVANE_PORTMON_ADDR", "tcp-" + std::to_string(port));
  }

  // Up once our own process listens on the port: with many servers on the machine, another
  // test's server may answer on it while ours fails to bind.
  Outcome WaitUntilUp() {
    bool someone_else_listened = false;
    Outcome outcome = Outcome::kGaveUp;
    WaitFor(
        [&] {
          const int fd = socket(AF_INET, SOCK_STREAM, 0);
          sockaddr_in address{};
          address.sin_family = AF_INET;
          address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          address.sin_port = htons(port_);
          const bool answered = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
          close(fd);
          if (answered) {
            if (ProcessListensOn(pid_, port_)) {
              outcome = Outcome::kUp;
              return true;
            }
            someone_else_listened = true;
          }
          if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;  // the server gave up (its log tells why)
            outcome = someone_else_listened ? Outcome::kPortTaken : Outcome::kGaveUp;
            return true;
          }
          return false;
        },
        kStateDeadline, std::chrono::milliseconds(50));
    return outcome;
  }

  std::string program_;
  std::string database_;
  std::string home_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  bool initialized_ = false;  // a server has run: the database exists
  ScopedEnvironment env_;
};

}  // namespace kvtest

#endif  // KORVANE_TESTS_SUPPORT_LIVE_SERVER_H

// The server-management service's log: where it lives and how lines reach it.
#ifndef PORTMON_KVSM_LOG_H
#define PORTMON_KVSM_LOG_H

#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <string>

#include "kvbase/status.h"

namespace kv::kvsm {

// Generations of the log kept beside the current one.
inline constexpr int kLogGenerations = 5;

// The log directory: KORVANE_LOG when it names an existing directory; else
// "<KORVANE_HOME>/log" when that is an existing directory, which is then put into
// the environment as KORVANE_LOG so that started servers log there too. Empty
// when neither holds.
std::string FindLogDirectory();

// "<dir>/KVSM_<node name>.log".
std::string LogPath(const std::string& dir);

// One log shared by every thread of the service. Lines go to the open log, or to
// standard error while none is open. Thread-safe.
class ServiceLog {
 public:
  ServiceLog() = default;
  ServiceLog(const ServiceLog&) = delete;
  ServiceLog& operator=(const ServiceLog&) = delete;
  ~ServiceLog() { Close(); }

  // Moves the older generations on and opens the log at path, truncated.
  // false when it cannot be opened.
  bool Open(const std::string& path);

  // Writes status's KVSM message with its text arguments as one time-stamped line.
  void Put(KvStatus status, std::initializer_list<const char*> args = {});

  void Close();

 private:
  std::mutex mutex_;
  std::FILE* out_ = nullptr;  // guarded by mutex_
};

}  // namespace kv::kvsm

#endif

// The server's log file: one log line per event in the system's log-line form,
// shared by every session thread. Without a log file, lines go to standard
// error so that a server started by hand still says what it does.
#ifndef KVS_SERVER_LOG_H
#define KVS_SERVER_LOG_H

#include <cstdio>
#include <string>

#include "kvbase/kvthread.h"
#include "kvbase/status.h"

namespace kvs {

class ServerLog {
 public:
  ServerLog();
  ~ServerLog();
  ServerLog(const ServerLog&) = delete;
  ServerLog& operator=(const ServerLog&) = delete;

  // Appends to `path`; false when it cannot be opened (lines then go to
  // standard error). An empty path keeps standard error.
  bool Open(const std::string& path);

  // One plain line.
  void Line(const std::string& text);
  // A status with its message text, then `context` on a line of its own
  // when not empty.
  void Status(KvStatus status, const std::string& context);

 private:
  FILE* file_ = nullptr;
  kvs_mutex mutex_;
};

}  // namespace kvs

#endif

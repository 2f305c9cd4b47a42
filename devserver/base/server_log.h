// The server's log file: one log line per event in the system's log-line form,
// shared by every session thread. Without a log file, lines go to standard
// error so that a server started by hand still says what it does.
//
// Text from peers (host and user names) is written as it came: the log writer
// escapes every control character, so no peer can start a line of its own.
// Lines a peer can make the server write at will go through the Peer forms,
// which keep a flood of them to a few lines and a summary.
#ifndef KVS_SERVER_LOG_H
#define KVS_SERVER_LOG_H

#include <cstdio>
#include <string>

#include "kvbase/kvthread.h"
#include "kvbase/lograte.h"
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
  // Moves the log file on to its back-ups ("<path>_1" ... "<path>_<generations>")
  // and goes on in a fresh file. Returns 1, or the failure of the move or of the
  // new file (lines then go on in the old one). Without a log file, 1.
  KvStatus Rotate(int generations);

  // One plain line.
  void Line(const std::string& text);
  // A status with its message text, then `context` on a line of its own
  // when not empty.
  void Status(KvStatus status, const std::string& context);

  // The same for lines a peer causes: of one `kind`, a few per period are
  // written and the rest counted, their number told in one summary line once
  // the period is over (or at the latest when the server stops).
  void PeerLine(const std::string& kind, const std::string& text);
  void PeerStatus(const std::string& kind, KvStatus status, const std::string& context);
  // Writes every summary still pending.
  void FlushSummaries();

 private:
  FILE* Out() const { return file_ != nullptr ? file_ : stderr; }
  // Writes the summaries that are due and tells whether a line of `kind` may
  // be written now.
  bool Admit(const std::string& kind);
  void WriteDueSummaries();

  FILE* file_ = nullptr;
  std::string path_;
  kvs_mutex mutex_;
  kv::LogRateLimit peer_limit_;
};

}  // namespace kvs

#endif

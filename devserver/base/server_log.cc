// Log lines of the development data server.
#include "server_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "kvbase/filetools.h"
#include "kvbase/msglog.h"
#include "server_limits.h"

namespace kvs {

// Writes log lines under one mutex, which the message log calls receive as an argument. Lines that
// a peer can cause first pass a limiter by kind; what it leaves out comes back as summaries,
// written when a later line finds them due or at destruction. Open sets the stream without taking
// the mutex, so it belongs before other threads log.
ServerLog::ServerLog() : peer_limit_(kPeerLogBurst, kPeerLogPeriodMs) { kvs_mutex_init(&mutex_); }

ServerLog::~ServerLog() {
  // The last summaries still need the stream and the mutex, so they go out before either is gone.
  FlushSummaries();
  if (file_ != nullptr) std::fclose(file_);
  kvs_mutex_destroy(&mutex_);
}

bool ServerLog::Open(const std::string& path) {
  if (path.empty()) return true;
  FILE* file = std::fopen(path.c_str(), "a");
  if (file == nullptr) return false;
  file_ = file;
  path_ = path;
  return true;
}

KvStatus ServerLog::Rotate(int generations) {
  if (file_ == nullptr) return 1;
  kvs_mutex_lock(&mutex_);
  // Buffered lines must reach the old file now; flushed after the dup2 they would land in the new
  // one.
  std::fflush(file_);
  KvStatus status = ft_newversions(path_.c_str(), generations);
  if (KV_STS_SUCCESS(status)) {
    // The stream stays the same; only the file under it changes, so writers that
    // already hold the stream write on into the new file.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // dup2 puts the new file under the stream's own descriptor number, so the temporary descriptor
    // can be closed afterwards. When the open fails, the stream keeps its old file.
    if (fd < 0 || ::dup2(fd, fileno(file_)) < 0) status = STS_SS_ABORT;
    if (fd >= 0) ::close(fd);
  }
  kvs_mutex_unlock(&mutex_);
  return status;
}

void ServerLog::Line(const std::string& text) {
  WriteDueSummaries();
  msglog_putmsg(Out(), nullptr, &mutex_, text.c_str());
}

void ServerLog::Status(KvStatus status, const std::string& context) {
  WriteDueSummaries();
  char message[KV_STS_MSG_SIZE];
  sts_msgl(message, status, 0, nullptr);
  if (context.empty()) {
    msglog_putmsg(Out(), nullptr, &mutex_, message);
  } else {
    msglog_putmsgs(Out(), nullptr, &mutex_, 2, message, context.c_str());
  }
}

void ServerLog::PeerLine(const std::string& kind, const std::string& text) {
  if (Admit(kind)) msglog_putmsg(Out(), nullptr, &mutex_, text.c_str());
}

void ServerLog::PeerStatus(const std::string& kind, KvStatus status, const std::string& context) {
  if (Admit(kind)) Status(status, context);
}

bool ServerLog::Admit(const std::string& kind) {
  std::vector<std::string> summaries;
  const bool admitted = peer_limit_.Admit(kind, kv::MonotonicMs(), &summaries);
  // Written even if this line is refused, and ahead of it if it is admitted.
  for (const std::string& summary : summaries) msglog_putmsg(Out(), nullptr, &mutex_, summary.c_str());
  WriteDueSummaries();
  return admitted;
}

void ServerLog::WriteDueSummaries() {
  // Zero milliseconds left means that a summary is due now.
  if (peer_limit_.NextSummaryMs(kv::MonotonicMs()) != 0) return;
  for (const std::string& summary : peer_limit_.TakeSummaries(kv::MonotonicMs())) {
    msglog_putmsg(Out(), nullptr, &mutex_, summary.c_str());
  }
}

void ServerLog::FlushSummaries() {
  for (const std::string& summary : peer_limit_.TakeSummaries(kv::MonotonicMs(), true)) {
    msglog_putmsg(Out(), nullptr, &mutex_, summary.c_str());
  }
}

}  // namespace kvs

// Log lines of the development data server.
#include "server_log.h"

#include "kvbase/msglog.h"

namespace kvs {

ServerLog::ServerLog() { kvs_mutex_init(&mutex_); }

ServerLog::~ServerLog() {
  // file_ never holds stderr, so only a file that Open opened is closed.
  if (file_ != nullptr) std::fclose(file_);
  kvs_mutex_destroy(&mutex_);
}

// file_ changes only on success and without taking the mutex, so open the log before other threads
// write to it.
bool ServerLog::Open(const std::string& path) {
  if (path.empty()) return true;
  FILE* file = std::fopen(path.c_str(), "a");
  if (file == nullptr) return false;
  file_ = file;
  return true;
}

void ServerLog::Line(const std::string& text) {
  msglog_putmsg(file_ != nullptr ? file_ : stderr, nullptr, &mutex_, text.c_str());
}

void ServerLog::Status(KvStatus status, const std::string& context) {
  char message[KV_STS_MSG_SIZE];
  sts_msgl(message, status, 0, nullptr);
  if (context.empty()) {
    msglog_putmsg(file_ != nullptr ? file_ : stderr, nullptr, &mutex_, message);
  } else {
    // The 2 counts the texts that follow: message and context.
    msglog_putmsgs(file_ != nullptr ? file_ : stderr, nullptr, &mutex_, 2, message, context.c_str());
  }
}

}  // namespace kvs

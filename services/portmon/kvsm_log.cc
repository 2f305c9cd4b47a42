// Log directory, log path and the shared log of the server-management service.
#include "portmon/kvsm_log.h"

#include <sys/stat.h>

#include <cstdint>
#include <vector>

#include "kvbase/filetools.h"
#include "kvbase/msglog.h"
#include "kvbase/settings.h"
#include "kvbase/sysinfo.h"
#include "portmon/kvsm_messages.h"

namespace kv::kvsm {
namespace {

// Finds the log directory, names the log after the node and writes messages to it. The directory
// from FindLogDirectory goes through LogPath to ServiceLog::Open; Open, Put and Close share out_
// under mutex_, and Put falls back to stderr while no log is open.
bool IsDirectory(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Setting(const char* name) {
  const char* value = kvs_getenv_registry(name);
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

std::string FindLogDirectory() {
  const std::string log = Setting("KORVANE_LOG");
  if (IsDirectory(log)) return log;
  const std::string home = Setting("KORVANE_HOME");
  if (home.empty()) return {};
  const std::string under_home = home + "/log";
  if (!IsDirectory(under_home)) return {};
  // Stores the choice where the next lookup reads it first; if that fails, no directory is
  // reported.
  if (!KV_STS_SUCCESS(kvs_setenv("KORVANE_LOG", under_home.c_str()))) return {};
  return under_home;
}

std::string LogPath(const std::string& dir) {
  char node[SYSINFO_NAME_BUF];
  SysInfoNodeName(node);
  return dir + "/KVSM_" + node + ".log";
}

bool ServiceLog::Open(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second Open keeps the current file and rotates nothing.
  if (out_ != nullptr) return true;
  // A failed rotation loses old generations at worst; the new log still opens.
  ft_newversions(path.c_str(), kLogGenerations);
  // The "e" closes the file on exec, so started servers do not inherit it.
  out_ = std::fopen(path.c_str(), "we");
  return out_ != nullptr;
}

void ServiceLog::Put(KvStatus status, std::initializer_list<const char*> args) {
  std::vector<intptr_t> words;
  words.reserve(args.size());
  for (const char* arg : args) words.push_back(reinterpret_cast<intptr_t>(arg));
  char text[KV_STS_MSG_SIZE];
  sts_msgl_from_tab(kvsm_facility(), text, status, static_cast<int>(words.size()), words.data());
  // The text is formatted before the lock is taken, so threads wait only for the writing.
  std::lock_guard<std::mutex> lock(mutex_);
  msglog_putmsg(out_ != nullptr ? out_ : stderr, nullptr, nullptr, text);
}

void ServiceLog::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (out_ != nullptr) std::fclose(out_);
  // Null lets a second Close do nothing.
  out_ = nullptr;
}

}  // namespace kv::kvsm

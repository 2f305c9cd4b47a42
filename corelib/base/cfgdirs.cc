// Installation directories, database file names and environment-expanded paths.
#include "kvbase/cfgdirs.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <mutex>
#include <string>

#include "kvbase/msglog.h"
#include "kvbase/settings.h"

namespace kv {
namespace {

// Builds file names from the installation's settings, expands environment variables in paths and
// tells raw devices from ordinary paths. The directories come from KORVANE_CFG and KORVANE_LOG;
// cfg_define_env_config derives them from KORVANE_HOME where they are unset, so it has to run
// before names are built if those defaults are wanted. Results go into buffers of fixed size that
// the caller provides.
constexpr char kDefaultRawRoot[] = "/dev/";

std::mutex raw_root_mutex;
std::string raw_root = kDefaultRawRoot;

// Returns a copy, so the lock is not held while a caller compares paths or calls stat.
std::string RawRoot() {
  std::lock_guard<std::mutex> lock(raw_root_mutex);
  return raw_root;
}

// Gives the setting a default below KORVANE_HOME unless it is set already.
void DefineBelowHome(const char* name, const char* home, const char* leaf) {
  if (kvs_getenv_registry(name) != nullptr) return;
  std::string value = std::string(home) + "/" + leaf;
  kvs_setenv(name, value.c_str());
}

// "<dir>/<db><ext>" from a directory setting, or the bare name without one.
char* DatabaseFileName(const char* setting, const char* db, const char* ext, char* buffer) {
  const char* dir = kvs_getenv_registry(setting);
  if (db == nullptr) db = "";
  if (dir != nullptr && dir[0] != '\0') {
    // The caller's buffer must hold CFG_PATH_SIZE bytes; a longer name is cut to fit.
    snprintf(buffer, CFG_PATH_SIZE, "%s/%s%s", dir, db, ext);
  } else {
    snprintf(buffer, CFG_PATH_SIZE, "%s%s", db, ext);
  }
  return buffer;
}

// Appends text to out unless it would leave no room for the terminator.
bool Append(std::string* out, const char* text, size_t len, size_t limit) {
  if (out->size() + len >= limit) return false;
  out->append(text, len);
  return true;
}

}  // namespace

std::string DevicesFilePath() {
  const char* dir = kvs_getenv_registry("KORVANE_CFG");
  if (dir == nullptr || dir[0] == '\0') return "devices";
  return std::string(dir) + "/devices";
}

bool IsRawDevicePath(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  std::string root = RawRoot();
  // Anything below the root counts as raw without a look at the file system, but the root itself
  // does not: /dev/sda passes here, /dev/ goes on to stat.
  if (strncmp(path, root.c_str(), root.size()) == 0 && path[root.size()] != '\0') return true;
  struct stat st;
  return stat(path, &st) == 0 && S_ISBLK(st.st_mode);
}

void SetRawDeviceRootForTesting(const std::string& root) {
  std::lock_guard<std::mutex> lock(raw_root_mutex);
  raw_root = root.empty() ? kDefaultRawRoot : root;
}

}  // namespace kv

KV_BEGIN_C

int cfg_define_env_config(void) {
  const char* home = kvs_getenv_registry("KORVANE_HOME");
  if (home == nullptr) {
    msglog_putmsg(stdout, nullptr, nullptr, "KORVANE_HOME is undefined\n");
    return 0;
  }
  // Copy first: defining the next settings may move the environment's strings.
  std::string home_copy = home;
  kv::DefineBelowHome("KORVANE_CFG", home_copy.c_str(), "config");
  kv::DefineBelowHome("KORVANE_LOG", home_copy.c_str(), "log");
  return 1;
}

char* cfg_get_config_filename(const char* db, char* buffer) {
  return kv::DatabaseFileName("KORVANE_CFG", db, ".cfg", buffer);
}

char* cfg_get_log_filename(const char* db, char* buffer) {
  return kv::DatabaseFileName("KORVANE_LOG", db, ".log", buffer);
}

// Rebuilds the path component by component. With HOME=/k, the path $HOME/data and the file a give
// /k/data/a, and without a file /k/data. An empty path or a result that does not fit gives nullptr
// and a zeroed buffer.
char* cfg_get_filepath(const char* path, const char* file, char* buffer) {
  memset(buffer, 0, CFG_FILEPATH_SIZE);
  if (path == nullptr || path[0] == '\0') return nullptr;
  std::string out;
  const char* p = path;
  while (*p != '\0') {
    const char* end = strchr(p, '/');
    size_t len = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
    // A lone "$" is plain text, and an undefined variable stays as written.
    if (len > 1 && p[0] == '$') {
      std::string name(p + 1, len - 1);
      const char* value = getenv(name.c_str());
      if (value != nullptr) {
        if (!kv::Append(&out, value, strlen(value), CFG_FILEPATH_SIZE)) return nullptr;
      } else if (!kv::Append(&out, p, len, CFG_FILEPATH_SIZE)) {
        return nullptr;
      }
    } else if (!kv::Append(&out, p, len, CFG_FILEPATH_SIZE)) {
      return nullptr;
    }
    // Every component, empty ones included, is followed by a separator; this
    // keeps leading and doubled separators as written.
    if (!kv::Append(&out, "/", 1, CFG_FILEPATH_SIZE)) return nullptr;
    if (end == nullptr) break;
    p = end + 1;
  }
  if (file != nullptr && file[0] != '\0') {
    if (!kv::Append(&out, file, strlen(file), CFG_FILEPATH_SIZE)) return nullptr;
  } else if (out.size() > 1) {
    out.pop_back();
  }
  // The terminator is already there: the buffer was zeroed and Append keeps the text shorter than
  // it.
  memcpy(buffer, out.data(), out.size());
  return buffer;
}

int cfg_expand_siloname(const char* path, char* buffer) {
  char expanded[CFG_FILEPATH_SIZE];
  if (cfg_get_filepath(path, "", expanded) == nullptr) {
    if (buffer != nullptr) buffer[0] = '\0';
    return 0;
  }
  // The expansion may be longer than the caller's buffer, which takes CFG_PATH_SIZE bytes at most.
  snprintf(buffer, CFG_PATH_SIZE, "%s", expanded);
  return 1;
}

KV_END_C

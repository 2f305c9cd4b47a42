// The monitor's command line and password, the server check, and the small texts its
// pages show.
#include <cstdlib>

#include "kvbase/status.h"
#include "kvmonitor/monitor_pages.h"

namespace kvmonitor {

namespace {

// Cuts `text` at its first blank: what is before it, and what is after it in `rest`.
std::string CutAtBlank(const std::string& text, std::string* rest) {
  const size_t blank = text.find(' ');
  if (blank == std::string::npos) {
    rest->clear();
    return text;
  }
  *rest = text.substr(blank + 1);
  return text.substr(0, blank);
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments, const char* environment_password) {
  std::string raw;
  for (const std::string& argument : arguments) raw += (raw.empty() ? "" : " ") + argument;
  CommandLine line;
  std::string rest;
  line.database = CutAtBlank(raw, &rest);
  line.user = CutAtBlank(rest, &line.password);
  if (line.password.empty() && environment_password != nullptr) line.password = environment_password;
  return line;
}

std::string TakeEnvironmentPassword() {
  const char* value = std::getenv("KORVANE_PASSWORD");
  std::string password = value != nullptr ? value : "";
  unsetenv("KORVANE_PASSWORD");
  return password;
}

KvStatus CheckServer(const kvs_server_info& info, bool bit32, bool big_endian) {
  if (!bit32 || big_endian) return STS_KVSMON_INVMACHCOMPAT;
  if (info.server_version[0] != 7 || info.server_version[1] != 0) return STS_KVSMON_INVVERCOMPAT;
  return 1;
}

std::string StateName(int32_t state) {
  static const char* const kNames[] = {"INITIALIZING", "PREINITIALIZING", "RESTARTING", "ONLINE",
                                       "UPGRADING",    "DESTROYING",      "SHUTDOWN",   "EXITED"};
  return state >= 0 && state < 8 ? kNames[state] : "???????";
}

std::string ShortFunctionName(const std::string& name) {
  std::string shown = name;
  for (const char* prefix : {"kvs_", "mob_", "oos_"}) {
    if (shown.size() > 4 && shown.compare(0, 4, prefix) == 0) shown.erase(0, 4);
  }
  const std::string ending = "_many";
  if (shown.size() > 5 && shown.compare(shown.size() - ending.size(), ending.size(), ending) == 0) {
    shown.erase(shown.size() - ending.size());
  }
  return shown;
}

int32_t DeltaTables::Delta(Table table, int32_t identifier, int32_t value) {
  // The tables hold identifiers 0 to 254; a server that names another gets no delta.
  if (identifier < 0 || identifier >= static_cast<int32_t>(last_[table].size())) return 0;
  int32_t& last = last_[table][static_cast<size_t>(identifier)];
  const int32_t delta = last == 0 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(value) - static_cast<uint32_t>(last));
  last = value;
  return delta;
}

}  // namespace kvmonitor

// Reading a server run's settings from its configuration file and the
// installation settings.
#include "server_settings.h"

#include <arpa/inet.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kvbase/cfgdirs.h"
#include "kvbase/cfgfile.h"
#include "kvbase/settings.h"
#include "kvs_errors.h"

namespace kvs {

namespace {

struct ActionName {
  const char* word;
  ServerAction action;
};

// "restart", "remap" and "upgrade" serve the database as it is: this server
// has no on-disk layout that needs remapping or upgrading.
constexpr ActionName kActions[] = {
    {"start", ServerAction::kStart},           {"restart", ServerAction::kStart},
    {"remap", ServerAction::kStart},           {"upgrade", ServerAction::kStart},
    {"initialize", ServerAction::kInitialize}, {"preinitialize", ServerAction::kPreinitialize},
    {"destroy", ServerAction::kDestroy},
};

std::string ConfigProblems;  // guarded by being used from start-up only

void CollectConfigProblem(const char* message) {
  if (message == nullptr) return;
  if (!ConfigProblems.empty()) ConfigProblems += "; ";
  ConfigProblems += message;
}

// Names become file names and protocol fields: only letters and digits.
bool ValidDatabaseName(const std::string& name) {
  if (name.empty() || name.size() > kMaxDatabaseName) return false;
  for (unsigned char c : name) {
    if (!std::isalnum(c)) return false;
  }
  return true;
}

// A decimal number in low..high and nothing else.
bool ParseNumber(const char* text, unsigned long low, unsigned long high, unsigned long* number) {
  if (text == nullptr || !std::isdigit(static_cast<unsigned char>(*text))) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < low || value > high) return false;
  *number = value;
  return true;
}

bool ParsePort(const char* text, uint16_t* port) {
  unsigned long value = 0;
  if (!ParseNumber(text, 1, 65535, &value)) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

const char* Setting(const char* name) {
  const char* value = kvs_getenv_registry(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// A setting that holds a number of `unit` in low..high: false when it is set and holds
// anything else (`problem` then says so); *number is left alone when it is not set.
bool NumberSetting(const char* name, unsigned long low, unsigned long high, const char* unit,
                   unsigned long* number, bool* set, std::string* problem) {
  *set = false;
  const char* text = Setting(name);
  if (text == nullptr) return true;
  if (!ParseNumber(text, low, high, number)) {
    *problem = std::string(name) + " is not a number of " + unit + " from " + std::to_string(low) + " to " +
               std::to_string(high) + ": " + text;
    return false;
  }
  *set = true;
  return true;
}

// A setting that holds a byte count: false when it is set and holds anything else
// (`problem` then says so); *bytes is left alone when it is not set.
bool ByteCountSetting(const char* name, uint64_t* bytes, std::string* problem) {
  const char* text = Setting(name);
  if (text == nullptr) return true;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-') {
    *problem = std::string(name) + " is not a byte count: " + text;
    return false;
  }
  *bytes = value;
  return true;
}

}  // namespace

kvstore::StoreOptions DefaultStoreOptions() {
  kvstore::StoreOptions options;
  options.journal_retention_limit = kJournalRetentionLimitBytes;
  return options;
}

bool ParseAction(const std::string& word, ServerAction* action) {
  for (const ActionName& entry : kActions) {
    if (word == entry.word) {
      *action = entry.action;
      return true;
    }
  }
  return false;
}

KvStatus LoadServerSettings(const std::string& database, const std::string& action_word,
                            ServerSettings* settings, std::string* problem) {
  if (!ValidDatabaseName(database)) {
    *problem = "invalid database name '" + database + "'";
    return KV_STS_WITH_SEV(STS_KVS_INVDATABASENAME, KV_SEV_FATAL);
  }
  // Known before anything else can fail, so that every failure can be logged.
  if (Setting("KORVANE_LOG") != nullptr) {
    char log_path[CFG_PATH_SIZE];
    settings->log_path = cfg_get_log_filename(database.c_str(), log_path);
  }

  if (!ParseAction(action_word, &settings->action)) {
    *problem = "unknown action '" + action_word + "'";
    return KV_STS_WITH_SEV(STS_KVS_UNSUPPORTED, KV_SEV_ERROR);
  }
  settings->action_word = action_word;
  settings->database = database;
  settings->config_name = database;
  for (char& c : settings->database) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  ConfigProblems.clear();
  const KvStatus read = cfg_read_config_file(database.c_str(), CollectConfigProblem);
  if (!KV_STS_SUCCESS(read)) {
    *problem = "configuration file of " + database + " not usable" +
               (ConfigProblems.empty() ? std::string() : ": " + ConfigProblems);
    return read;
  }
  settings->security = cfg_get_config_ivalue("SECURITY", nullptr) != 0;
  const int32_t page_kb = cfg_get_config_ivalue("PAGESIZ", nullptr);
  if (page_kb > 0) settings->page_size = static_cast<uint32_t>(page_kb) * 1024u;
  int32_t low = 0;
  int32_t high = 0;
  if (cfg_get_config_rgvalue("PORTS", &low, &high) != 0 && low > 0 && high >= low && high <= 65535) {
    settings->port_low = static_cast<uint16_t>(low);
    settings->port_high = static_cast<uint16_t>(high);
  }

  // The store lives beside the first data file the file lists, whatever files are added later.
  const std::vector<kv::ConfigDataFile> files = kv::ConfigDataFiles();
  if (files.empty()) {
    *problem = "configuration file of " + database + " names no data file";
    return KV_STS_WITH_SEV(STS_CFG_NOFILE, KV_SEV_FATAL);
  }
  const char* path = files.front().path.c_str();
  char expanded[CFG_PATH_SIZE] = {};
  settings->data_directory = DirectoryOf(cfg_expand_siloname(path, expanded) ? expanded : path);

  if (const char* address = Setting("KVS_LISTEN_ADDR")) {
    in_addr parsed{};
    if (inet_pton(AF_INET, address, &parsed) != 1) {
      *problem = std::string("KVS_LISTEN_ADDR is not an IPv4 address: ") + address;
      return KV_STS_WITH_SEV(STS_KVS_INVTRANSPORT, KV_SEV_FATAL);
    }
    settings->bind_address = address;
  }
  if (const char* lookup = Setting("KVS_LOOKUP_PORT")) {
    if (!ParsePort(lookup, &settings->lookup_port)) {
      *problem = std::string("KVS_LOOKUP_PORT is not a port: ") + lookup;
      return KV_STS_WITH_SEV(STS_KVS_NOPMADDR, KV_SEV_FATAL);
    }
    settings->answer_lookups = true;
    settings->register_with_portmon = false;
  }
  if (const char* foreign = Setting("KVS_FOREIGN_BYTE_ORDER")) {
    settings->foreign_byte_order = std::strcmp(foreign, "1") == 0;
  }
  unsigned long number = 0;
  bool set = false;
  if (!NumberSetting("KVS_MAX_SESSIONS", 1, kMaxSessionsSetting, "sessions", &number, &set, problem)) {
    return KV_STS_WITH_SEV(STS_KVS_INVCFGFILE, KV_SEV_FATAL);
  }
  if (set) settings->limits.max_sessions = static_cast<int>(number);
  if (!NumberSetting("KVS_MAX_SESSIONS_PER_PEER", 1, static_cast<unsigned long>(settings->limits.max_sessions),
                     "sessions", &number, &set, problem)) {
    return KV_STS_WITH_SEV(STS_KVS_INVCFGFILE, KV_SEV_FATAL);
  }
  if (set) settings->limits.max_sessions_per_peer = static_cast<int>(number);
  if (!NumberSetting("KVS_IDLE_TIMEOUT", 0, 24ul * 3600, "seconds", &number, &set, problem)) {
    return KV_STS_WITH_SEV(STS_KVS_INVCFGFILE, KV_SEV_FATAL);
  }
  if (set) settings->limits.idle_timeout_ms = static_cast<uint32_t>(number * 1000);
  if (!NumberSetting("KVS_TRANSACTION_BUDGET", 1, kMaxTransactionBudgetSetting, "megabytes", &number, &set,
                     problem)) {
    return KV_STS_WITH_SEV(STS_KVS_INVCFGFILE, KV_SEV_FATAL);
  }
  if (set) settings->limits.transaction_budget_bytes = uint64_t{number} << 20;
  if (!NumberSetting("KVS_MAX_LOCK_WAIT", 0, 24ul * 3600, "seconds", &number, &set, problem)) {
    return KV_STS_WITH_SEV(STS_KVS_INVCFGFILE, KV_SEV_FATAL);
  }
  if (set) settings->limits.max_lock_wait_ms = static_cast<int64_t>(number) * 1000;
  if (!NumberSetting("KVS_STATEMENT_TIMEOUT", 0, 24ul * 3600, "seconds", &number, &set, problem)) {
    return KV_STS_WITH_SEV(STS_KVS_INVCFGFILE, KV_SEV_FATAL);
  }
  if (set) settings->limits.statement_time_limit_ms = static_cast<uint32_t>(number * 1000);
  if (const char* user = Setting("KVS_ADMIN_USER")) settings->admin_user = user;
  if (const char* hash = Setting("KVS_ADMIN_PASSWORD_HASH")) settings->admin_password_hash = hash;
  // From the environment of the one start that needs it, never from the settings store,
  // where it would be left to act on every start after.
  if (const char* reset = std::getenv("KVS_ADMIN_RESET"); reset != nullptr && *reset != '\0') {
    if (std::string(reset) != "1") {
      *problem = std::string("KVS_ADMIN_RESET is not 1: ") + reset;
      return KV_STS_WITH_SEV(STS_KVS_INVCFGFILE, KV_SEV_FATAL);
    }
    if (settings->admin_user.empty() || settings->admin_password_hash.empty()) {
      *problem = "KVS_ADMIN_RESET needs KVS_ADMIN_USER and KVS_ADMIN_PASSWORD_HASH";
      return KV_STS_WITH_SEV(STS_KVS_INVCFGFILE, KV_SEV_FATAL);
    }
    settings->admin_reset = true;
  }
  if (!ByteCountSetting("KVS_CHECKPOINT_BYTES", &settings->store.checkpoint_bytes, problem)) {
    return KV_STS_WITH_SEV(STS_KVS_INVCFGFILE, KV_SEV_FATAL);
  }
  if (!ByteCountSetting("KVS_JOURNAL_RETAIN_BYTES", &settings->store.journal_retention_limit, problem)) {
    return KV_STS_WITH_SEV(STS_KVS_INVCFGFILE, KV_SEV_FATAL);
  }
  // For the benchmark of what the locks cost alone, from the environment only.
  if (const char* off = std::getenv("KVS_BENCH_NO_LOCKS")) settings->store.locking = std::strcmp(off, "1") != 0;
  return kSuccess;
}

}  // namespace kvs

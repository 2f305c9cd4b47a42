// Environment access, the installation settings lookup over the settings
// store, and the exit helpers of the command-line tools.
#include "kvbase/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "kvplatform/settings_store.h"

namespace {

// glibc's environment is not safe against a setenv racing a getenv, and the
// store is read and written by several threads: one mutex serialises both.
// Recursive, because the lookup reads the store and then sets the variable.
std::recursive_mutex& SettingsMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// The store's value is handed out in a per-thread buffer, so a read on one
// thread never overwrites what another thread is still using.
thread_local char t_registry_value[KVS_REGISTRY_VALUE_MAX];

void WarnStoreCannotOpen(int error) {
  std::fprintf(stderr, "Warning: cannot open HKEY_LOCAL_MACHINE\\SOFTWARE\\KORVANE registry key (%ld)\n",
               static_cast<long>(error));
}

// Reports a store that cannot be opened; true when the store was read.
bool StoreReachable(const kv::platform::SettingsReadResult& read) {
  if (read.lookup != kv::platform::SettingsLookup::kCannotOpen) return true;
  WarnStoreCannotOpen(read.error);
  return false;
}

int WriteOutcome(const kv::platform::SettingsWriteResult& write) {
  if (write.outcome == kv::platform::SettingsWrite::kCannotOpen) WarnStoreCannotOpen(write.error);
  return write.outcome == kv::platform::SettingsWrite::kDone ? 1 : 0;
}

}  // namespace

KV_BEGIN_C

KvStatus kvs_setenv(const char* name, const char* value) {
  if (name == nullptr || value == nullptr || name[0] == '\0' || std::strchr(name, '=') != nullptr) {
    return STS_SS_ABORT;
  }
  std::lock_guard<std::recursive_mutex> guard(SettingsMutex());
  // glibc keeps every string setenv made reachable, so pointers handed out by
  // earlier lookups stay valid after a later change.
  if (::setenv(name, value, 1) != 0) return errno == ENOMEM ? STS_SS_INSFMEM : STS_SS_ABORT;
  return STS_SS_NORMAL;
}

const char* kvs_getenv(const char* name) {
  if (name == nullptr) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(SettingsMutex());
  return std::getenv(name);
}

const char* kvs_getenv_registry(const char* name) {
  if (name == nullptr) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(SettingsMutex());
  if (const char* value = std::getenv(name)) return value;
  const char* stored = getinKorvaneRegistryKey(name);
  if (stored == nullptr) return nullptr;
  if (!KV_STS_SUCCESS(kvs_setenv(name, stored))) return nullptr;
  return std::getenv(name);
}

char* getinKorvaneRegistryKey(const char* name) {
  if (name == nullptr) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(SettingsMutex());
  kv::platform::SettingsReadResult read = kv::platform::ReadSetting(name);
  if (!StoreReachable(read)) return nullptr;
  if (read.lookup != kv::platform::SettingsLookup::kFound) return nullptr;
  if (read.value.size() >= sizeof t_registry_value) return nullptr;
  std::memcpy(t_registry_value, read.value.c_str(), read.value.size() + 1);
  return t_registry_value;
}

int setinKorvaneRegistryKey(const char* name, const char* text) {
  if (name == nullptr || text == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> guard(SettingsMutex());
  return WriteOutcome(kv::platform::WriteSetting(name, text));
}

int unsetinKorvaneRegistryKey(const char* name) {
  if (name == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> guard(SettingsMutex());
  return WriteOutcome(kv::platform::RemoveSetting(name));
}

void exit_error(const char* text) {
  std::printf("%s\n", text != nullptr ? text : "");
  std::fflush(stdout);
  std::exit(1);
}

void exit_insuf_args(const char* usage) {
  std::printf("Wrong number of arguments, command syntax is:\n");
  std::printf("%s\n", usage != nullptr ? usage : "");
  std::fflush(stdout);
  std::exit(1);
}

KV_END_C

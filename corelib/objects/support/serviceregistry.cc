// The process-wide service registry behind its lock.
#include "kvobjects/serviceregistry.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "kvobjects/errstate.h"

namespace {

std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}

// Made by the first registration, kept for the life of the process.
KvServiceFunctionMap* registry_map = nullptr;

// The kind of each name, keyed by the name in lower case to match the map's comparison.
std::unordered_map<std::string, KvServiceKind>& KindTable() {
  static std::unordered_map<std::string, KvServiceKind> kinds;
  return kinds;
}

std::string KindKey(const char* name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// Names longer than a map key can hold are refused as not found.
bool KeyLength(const char* name, int16_t* length) {
  const size_t n = std::strlen(name);
  if (n > INT16_MAX) return false;
  *length = static_cast<int16_t>(n);
  return true;
}

// Registers under the registry's lock and names a failure by its code only: the error
// is raised by the caller once the lock is released, since raising it may set up the
// thread's error state, which takes the process-wide once-lock, and nothing may wait
// for that lock while holding this one.
KvStatus RegisterLocked(const char* name, int16_t length, KvServiceFunction function, int flag, int replace,
                        KvServiceKind kind) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  if (registry_map == nullptr) {
    registry_map = new (std::nothrow) KvServiceFunctionMap(KvServiceRegistry::kBuckets);
    if (registry_map == nullptr) return STS_KORVANE_MEMORYFAULT;
  }
  if (!replace && registry_map->Seek(name, length) != nullptr) return STS_KORVANE_SFUNCREDEFINED;
  std::string key;
  try {
    key = KindKey(name);
    KindTable().try_emplace(key, KvServiceKind::kUnspecified);
  } catch (const std::bad_alloc&) {
    return STS_KORVANE_MEMORYFAULT;
  }
  if (!registry_map->Set(name, length, function, flag)) return STS_KORVANE_MEMORYFAULT;
  if (kind != KvServiceKind::kUnspecified) KindTable()[key] = kind;
  return STS_KORVANE_SUCCESS;
}

}  // namespace

KvStatus KvServiceRegistry::Register(const char* name, KvServiceFunction function, int flag, int replace,
                                     KvServiceKind kind) {
  if (name == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  int16_t length = 0;
  if (!KeyLength(name, &length)) return KvSetErrorArgs(STS_KORVANE_INVALSTRINGSIZE, 3, name, 1, 32767);
  const KvStatus status = RegisterLocked(name, length, function, flag, replace, kind);
  if (status == STS_KORVANE_SFUNCREDEFINED) return KvSetErrorArgs(status, 1, name);
  if (!KV_STS_SUCCESS(status)) return KvSetError(status);
  return status;
}

KvStatus KvServiceRegistry::RegisterTable(int32_t count, const KvServiceRow* rows, int flag, int replace,
                                          KvServiceKind kind) {
  for (int32_t i = 0; i < count; ++i) {
    const KvServiceKind row_kind = rows[i].kind != KvServiceKind::kUnspecified ? rows[i].kind : kind;
    const KvStatus st = Register(rows[i].name, rows[i].function, flag, replace, row_kind);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  return STS_KORVANE_SUCCESS;
}

KvServiceFunction KvServiceRegistry::Find(const char* name, int only_unflagged, KvServiceKind kind) {
  if (name == nullptr) return nullptr;
  int16_t length = 0;
  if (!KeyLength(name, &length)) return nullptr;
  std::lock_guard<std::mutex> guard(RegistryLock());
  if (registry_map == nullptr) return nullptr;
  KvServiceFunction function = registry_map->Find(name, length, only_unflagged);
  if (function == nullptr || kind == KvServiceKind::kUnspecified) return function;
  std::string key;
  try {
    key = KindKey(name);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  const auto it = KindTable().find(key);
  const KvServiceKind registered = it == KindTable().end() ? KvServiceKind::kUnspecified : it->second;
  // A function of no known kind has no known argument list, so it is never called for one.
  if ((static_cast<uint8_t>(registered) & static_cast<uint8_t>(kind)) == 0) return nullptr;
  return function;
}

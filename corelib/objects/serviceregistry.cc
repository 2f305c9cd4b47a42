// The process-wide service registry behind its lock.
#include "kvobjects/serviceregistry.h"

#include <cstring>
#include <mutex>
#include <new>

#include "kvobjects/errstate.h"

namespace {

// The function-local static is built on the first call, under C++'s guarantee that only one thread
// does so, which lets static initialisers elsewhere register services in whatever order they run.
std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}

// Made by the first registration, kept for the life of the process.
KvServiceFunctionMap* registry_map = nullptr;

// Names longer than a map key can hold are refused as not found.
bool KeyLength(const char* name, int16_t* length) {
  const size_t n = std::strlen(name);
  // The test comes before the narrowing cast: 32767 still fits an int16_t, while 32768 would turn
  // negative.
  if (n > INT16_MAX) return false;
  *length = static_cast<int16_t>(n);
  return true;
}

}  // namespace

KvStatus KvServiceRegistry::Register(const char* name, KvServiceFunction function, int flag, int replace) {
  if (name == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  int16_t length = 0;
  if (!KeyLength(name, &length)) return KvSetErrorArgs(STS_KORVANE_INVALSTRINGSIZE, 3, name, 1, 32767);
  std::lock_guard<std::mutex> guard(RegistryLock());
  if (registry_map == nullptr) {
    registry_map = new (std::nothrow) KvServiceFunctionMap(kBuckets);
    if (registry_map == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
  }
  // The lookup and the Set below happen under one hold of the lock, so two threads that register
  // the same name without replace cannot both succeed.
  if (!replace && registry_map->Seek(name, length) != nullptr) {
    return KvSetErrorArgs(STS_KORVANE_SFUNCREDEFINED, 1, name);
  }
  if (!registry_map->Set(name, length, function, flag)) return KvSetError(STS_KORVANE_MEMORYFAULT);
  return STS_KORVANE_SUCCESS;
}

// Stops at the first row that fails and returns its status; the rows before it stay registered.
// Register takes the lock for each row, so other threads may get in between.
KvStatus KvServiceRegistry::RegisterTable(int32_t count, const KvServiceRow* rows, int flag, int replace) {
  for (int32_t i = 0; i < count; ++i) {
    const KvStatus st = Register(rows[i].name, rows[i].function, flag, replace);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  return STS_KORVANE_SUCCESS;
}

KvServiceFunction KvServiceRegistry::Find(const char* name, int only_unflagged) {
  if (name == nullptr) return nullptr;
  int16_t length = 0;
  if (!KeyLength(name, &length)) return nullptr;
  std::lock_guard<std::mutex> guard(RegistryLock());
  if (registry_map == nullptr) return nullptr;
  return registry_map->Find(name, length, only_unflagged);
}

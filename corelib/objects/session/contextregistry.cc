// Process-wide registry of connection contexts: the table behind connection numbers.
#include <cstdlib>
#include <cstring>

#include "kvbase/kvthread.h"
#include "kvobjects/context.h"

namespace {

// Zero is the state from which the first LockRegistry call runs the mutex initialisation; nothing
// else may use registry_mutex before that.
kvs_once registry_once = 0;
kvs_mutex registry_mutex;
KvContext** registry_slots = nullptr;  // malloc'ed; slot 0 is never used
int32_t registry_count = 0;

int InitRegistryMutex(void*) { return kvs_mutex_init(&registry_mutex); }

void LockRegistry() {
  // Whichever registry call comes first sets up the mutex, and the once flag keeps threads that
  // arrive together from initialising it twice.
  kvs_thread_once(InitRegistryMutex, nullptr, &registry_once);
  kvs_mutex_lock(&registry_mutex);
}

void UnlockRegistry() { kvs_mutex_unlock(&registry_mutex); }

// Adds `extra` empty slots. REQUIRES: the registry mutex is held.
bool GrowRegistry(int32_t extra) {
  // On the first call both the table and the count are empty, and realloc then acts as an
  // allocation. The new slots must be zeroed because Add takes null as the mark of an empty slot.
  const size_t slots = static_cast<size_t>(registry_count) + static_cast<size_t>(extra);
  void* grown = realloc(registry_slots, slots * sizeof(KvContext*));
  if (grown == nullptr) return false;
  registry_slots = static_cast<KvContext**>(grown);
  memset(registry_slots + registry_count, 0, static_cast<size_t>(extra) * sizeof(KvContext*));
  registry_count = static_cast<int32_t>(slots);
  return true;
}

}  // namespace

int32_t KvContextRegistry::Add(KvContext* context) {
  LockRegistry();
  if (registry_slots == nullptr && !GrowRegistry(kInitialSlots)) {
    UnlockRegistry();
    return 0;
  }
  // Starting at 1 leaves 31 usable numbers in the first 32 slots. A 32nd context finds the search
  // ending at 32, the table grows to 48, and it gets number 32.
  int32_t slot = 1;
  while (slot < registry_count && registry_slots[slot] != nullptr) ++slot;
  if (slot == registry_count && !GrowRegistry(kGrowth)) {
    UnlockRegistry();
    return 0;
  }
  registry_slots[slot] = context;
  UnlockRegistry();
  return slot;
}

KvContext* KvContextRegistry::Lookup(int32_t number) {
  if (number <= 0) return nullptr;
  LockRegistry();
  // The bound is read under the lock along with the slot, because Add may be moving the table to a
  // larger block at the same time.
  KvContext* context = number < registry_count ? registry_slots[number] : nullptr;
  UnlockRegistry();
  return context;
}

void KvContextRegistry::Remove(int32_t number, const KvContext* context) {
  if (number <= 0) return;
  LockRegistry();
  // Comparing the pointer keeps a stale number from emptying a slot that now belongs to another
  // context. A context that Add could not store has number 0 and has already returned above.
  if (number < registry_count && registry_slots[number] == context) {
    registry_slots[number] = nullptr;
  }
  UnlockRegistry();
}

int32_t KvContextRegistry::SlotCount() {
  LockRegistry();
  // Counts slots, not contexts: empty ones and slot 0 are included, so valid numbers lie between 1
  // and count - 1.
  const int32_t count = registry_count;
  UnlockRegistry();
  return count;
}

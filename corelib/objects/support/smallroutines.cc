// Key copies, duplicate checks of identifier lists and the maps that own their keys.
#include "kvobjects/smallroutines.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "kvbase/aoc.h"
#include "kvobjects/collections.h"

// Copies keys, looks for repeated identifiers and keeps maps whose keys are malloc'ed copies.
// Setting copies a key only when the map holds no equal one yet. Removing takes the stored key out
// first, deletes the entry, then frees the copy and passes the value to the map's deleter if there
// is one. Removing and clearing free the stored keys, so they may be used only on maps whose keys
// were allocated that way.
void KvCopyKey(char* buffer, const char* text, int length, int case_sensitive) {
  const size_t n = length > 0 ? static_cast<size_t>(length) : 0;
  if (case_sensitive) {
    memcpy(buffer, text, n);
    buffer[n] = '\0';
  } else {
    aocntolowern(buffer, text, n);
  }
}

namespace {

// Looks only at entries before index, so of two equal identifiers the second is the one reported.
bool RepeatsEarlier(const KvOid* oids, int32_t index) {
  for (int32_t j = 0; j < index; ++j) {
    if (oids[j] == oids[index]) return true;
  }
  return false;
}

// Lists longer than this are screened with a running range first: most lists handed
// in are sorted, and an identifier outside the range seen so far cannot repeat one.
constexpr int32_t kPairwiseLimit = 7;

}  // namespace

KvStatus KvCheckNoDuplicates(int32_t count, const KvOid* oids) {
  // Tested before the pointer, so an empty list may come with a null pointer.
  if (count <= 0) return STS_KORVANE_SUCCESS;
  if (oids == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  if (count <= kPairwiseLimit) {
    for (int32_t i = 1; i < count; ++i) {
      if (RepeatsEarlier(oids, i)) return KvSetErrorArgs(STS_KORVANE_UNEXPECTEDDUPLICATES, 1, oids[i]);
    }
    return STS_KORVANE_SUCCESS;
  }
  // Each identifier seen so far lies between these two, bounds included. In 3, 5, 4, 5 and so on,
  // the first 5 raises the upper bound, 4 falls inside and is searched for in vain, and the second
  // 5 equals the bound and is found at index 1.
  KvOid lowest = oids[0];
  KvOid highest = oids[0];
  for (int32_t i = 1; i < count; ++i) {
    const KvOid oid = oids[i];
    if (oid > highest) {
      highest = oid;
    } else if (oid < lowest) {
      lowest = oid;
    } else if (RepeatsEarlier(oids, i)) {
      return KvSetErrorArgs(STS_KORVANE_UNEXPECTEDDUPLICATES, 1, oid);
    }
  }
  return STS_KORVANE_SUCCESS;
}

namespace {

// A malloc'ed, terminated copy of (key, length); null when it cannot be allocated.
char* CopyOfKey(const char* key, int16_t length) {
  const size_t n = length > 0 ? static_cast<size_t>(length) : 0;
  char* copy = static_cast<char*>(malloc(n + 1));
  if (copy == nullptr) return nullptr;
  if (n > 0) memcpy(copy, key, n);
  copy[n] = '\0';
  return copy;
}

template <typename Map, typename Value>
auto* FindOrInsertOwned(Map* map, const char* key, int16_t length, Value value) {
  using Cell = decltype(map->FindOrInsert(key, length));
  // A key already stored keeps its first copy and spelling; only the value changes, so nothing is
  // allocated.
  if (Pix pos = map->Seek(key, length)) {
    Cell cell = map->Contents(pos);
    *cell = value;
    return cell;
  }
  char* copy = CopyOfKey(key, length);
  // Nothing has been inserted yet, so the map is unchanged. The cast gives this return the type of
  // the others, as the deduced return type requires.
  if (copy == nullptr) return static_cast<Cell>(nullptr);
  Cell cell = map->FindOrInsert(copy, length);
  *cell = value;
  return cell;
}

struct OwnedEntry {
  char* key;
  int16_t length;
  void* value;
};

void (*ValueDeleterOf(CharPtrGenPtrMap* map))(void*) {
  // Only a KvOwnedPtrMap carries a deleter; the values of other maps stay with the caller.
  auto* owned = dynamic_cast<KvOwnedPtrMap*>(map);
  return owned != nullptr ? owned->GetDeleter() : nullptr;
}

// Removes one entry whose key copy and value have been taken out already.
void ReleaseEntry(const OwnedEntry& entry, void (*deleter)(void*)) {
  free(entry.key);
  if (deleter != nullptr) deleter(entry.value);
}

template <typename Map, typename ValueOf>
std::vector<OwnedEntry> TakeEntries(Map* map, ValueOf value_of) {
  // Gathered in full before the caller deletes anything, so the walk never steps through a
  // changing map.
  std::vector<OwnedEntry> entries;
  entries.reserve(static_cast<size_t>(map->Count()));
  for (Pix pos = map->First(); pos != nullptr; map->Next(&pos)) {
    entries.push_back({const_cast<char*>(*map->Key(pos)), map->KeyLength(pos), value_of(map, pos)});
  }
  return entries;
}

}  // namespace

void KvNameMapSet(CharPtrGenPtrMap* map, const char* key, int16_t length, void* value) {
  FindOrInsertOwned(map, key, length, value);
}

void KvNameMapSet(CharPtrU32HashMap* map, const char* key, int16_t length, uint32_t value) {
  FindOrInsertOwned(map, key, length, value);
}

void** KvNameMapFindOrInsert(CharPtrGenPtrMap* map, const char* key, int16_t length, void* value) {
  return FindOrInsertOwned(map, key, length, value);
}

uint32_t* KvNameMapFindOrInsert(CharPtrU32HashMap* map, const char* key, int16_t length, uint32_t value) {
  return FindOrInsertOwned(map, key, length, value);
}

void KvNameMapRemove(CharPtrGenPtrMap* map, const char* key, int16_t length) {
  Pix pos = map->Seek(key, length);
  if (pos == nullptr) return;
  // Read before Del, which ends the entry. The key to free is the stored copy, not the caller's
  // text.
  const OwnedEntry entry{const_cast<char*>(*map->Key(pos)), map->KeyLength(pos), *map->Contents(pos)};
  map->Del(key, length);
  ReleaseEntry(entry, ValueDeleterOf(map));
}

void KvNameMapRemove(CharPtrU32Map* map, const char* key, int16_t length) {
  Pix pos = map->Seek(key, length);
  if (pos == nullptr) return;
  char* copy = const_cast<char*>(*map->Key(pos));
  map->Del(key, length);
  free(copy);
}

void KvNameMapClear(CharPtrGenPtrMap* map) {
  auto entries = TakeEntries(map, [](CharPtrGenPtrMap* m, Pix pos) { return *m->Contents(pos); });
  void (*deleter)(void*) = ValueDeleterOf(map);
  for (const OwnedEntry& entry : entries) {
    // The stored copy is itself the search key here, so it may be freed only after Del returns.
    map->Del(entry.key, entry.length);
    ReleaseEntry(entry, deleter);
  }
}

void KvNameMapClear(CharPtrU32Map* map) {
  auto entries = TakeEntries(map, [](CharPtrU32Map*, Pix) -> void* { return nullptr; });
  for (const OwnedEntry& entry : entries) {
    map->Del(entry.key, entry.length);
    free(entry.key);
  }
}

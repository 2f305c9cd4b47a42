// Generic operations of the abstract maps, built on the position operations.
#include "kvbase/maps.h"

#include <stdio.h>

#include "kvbase/aoc.h"

namespace {

// Gives the abstract maps working defaults for searching, ownership checks and clearing, using
// only First, Next, Key, KeyLength and Del. The searches walk the positions one by one, so their
// cost grows with the map, and Contains relies on Seek. Clear also relies on count_, which Del
// must lower whenever it removes an entry.
bool SameTextKey(const char* a, int16_t a_length, const char* b, int16_t b_length) {
  if (a_length != b_length) return false;
  // Two equal lengths of zero or less match without reading either pointer; a negative one cast to
  // size_t would become huge.
  if (a_length <= 0) return true;
  return aocncasecmp(a, b, static_cast<size_t>(a_length)) == 0;
}

// Walks First/Next for a position equal to `pos`.
template <typename Map>
int WalkOwns(Map* map, Pix pos) {
  if (pos == nullptr) return 0;
  for (Pix p = map->First(); p != nullptr; map->Next(&p)) {
    if (p == pos) return 1;
  }
  return 0;
}

// Returns the first match in walk order, or null after a full walk.
template <typename Map>
Pix WalkSeekText(Map* map, const char* key, int16_t length) {
  for (Pix p = map->First(); p != nullptr; map->Next(&p)) {
    if (SameTextKey(*map->Key(p), map->KeyLength(p), key, length)) return p;
  }
  return nullptr;
}

}  // namespace

void CharPtrGenPtrMap::Error(const char* message) {
  fprintf(stderr, "CharPtrGenPtrMap **ERROR** %s\n", message);
}

int CharPtrGenPtrMap::Contains(const char* key, int16_t length) {
  return Seek(key, length) != nullptr ? 1 : 0;
}

void CharPtrGenPtrMap::Clear() {
  // Starts again from First each time, because p may no longer be valid once its entry is deleted.
  for (Pix p = First(); p != nullptr; p = First()) {
    int32_t before = count_;
    Del(*Key(p), KeyLength(p));
    if (count_ == before) break;  // a Del that removes nothing would loop forever
  }
}

// Only compares position values, so `pos` itself is never dereferenced.
int CharPtrGenPtrMap::Owns(Pix pos) { return WalkOwns(this, pos); }

Pix CharPtrGenPtrMap::Seek(const char* key, int16_t length) { return WalkSeekText(this, key, length); }

void CharPtrU32Map::Error(const char* message) { fprintf(stderr, "CharPtrU32Map **ERROR** %s\n", message); }

int CharPtrU32Map::Contains(const char* key, int16_t length) { return Seek(key, length) != nullptr ? 1 : 0; }

void CharPtrU32Map::Clear() {
  for (Pix p = First(); p != nullptr; p = First()) {
    int32_t before = count_;
    Del(*Key(p), KeyLength(p));
    if (count_ == before) break;
  }
}

int CharPtrU32Map::Owns(Pix pos) { return WalkOwns(this, pos); }

Pix CharPtrU32Map::Seek(const char* key, int16_t length) { return WalkSeekText(this, key, length); }

void U32GenPtrMap::Error(const char* message) { fprintf(stderr, "U32GenPtrMap **ERROR** %s\n", message); }

int U32GenPtrMap::Contains(uint32_t key) { return Seek(key) != nullptr ? 1 : 0; }

void U32GenPtrMap::Clear() {
  for (Pix p = First(); p != nullptr; p = First()) {
    int32_t before = count_;
    Del(*Key(p));
    // Stops when Del removed nothing, since First would keep returning the same entry.
    if (count_ == before) break;
  }
}

int U32GenPtrMap::Owns(Pix pos) { return WalkOwns(this, pos); }

Pix U32GenPtrMap::Seek(uint32_t key) {
  for (Pix p = First(); p != nullptr; Next(&p)) {
    if (*Key(p) == key) return p;
  }
  return nullptr;
}

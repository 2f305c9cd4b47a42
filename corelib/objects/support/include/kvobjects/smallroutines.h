// Small routines shared across the object model: key copies, duplicate checks of
// identifier lists, identifier order, and the string-keyed maps whose entries own a copy
// of their key (schema name tables, owned-pointer maps).
//
// Threading: none; the maps belong to one connection or are used under their owner's
// lock.
#ifndef KVOBJECTS_SMALLROUTINES_H
#define KVOBJECTS_SMALLROUTINES_H

#include <cstdint>

#include "kvbase/hashmaps.h"
#include "kvbase/maps.h"
#include "kvbase/status.h"
#include "kvobjects/errstate.h"

// Room for an entry-point key or schema name of up to 256 bytes and its terminator.
constexpr int kKvKeyBufferSize = 268;

// Copies length bytes of text into buffer, lower-cased (ASCII) unless case_sensitive,
// and terminates it. REQUIRES: buffer holds length + 1 bytes; text holds length bytes.
void KvCopyKey(char* buffer, const char* text, int length, int case_sensitive);

// UNEXPECTEDDUPLICATES (formatted with the first identifier that repeats an earlier one)
// or SUCCESS. Beyond 7 identifiers only those within the range of the earlier ones are
// compared, so an ascending or descending list costs no pairwise comparison.
KvStatus KvCheckNoDuplicates(int32_t count, const KvOid* oids);

// Identifier order of identifier sorts: unsigned 32-bit.
inline bool KvOidLess(KvOid a, KvOid b) { return a < b; }

// Maps whose entries own a malloc'ed, terminated copy of their key. key need not be
// terminated and stays the caller's. When a key copy cannot be allocated nothing is
// inserted (FindOrInsert then returns null).
//
// Replaces the value of a present key, or inserts a key copy with value.
void KvNameMapSet(CharPtrGenPtrMap* map, const char* key, int16_t length, void* value);
void KvNameMapSet(CharPtrU32HashMap* map, const char* key, int16_t length, uint32_t value);
// The key's value cell (inserting a key copy when absent), with value stored in it.
void** KvNameMapFindOrInsert(CharPtrGenPtrMap* map, const char* key, int16_t length, void* value);
uint32_t* KvNameMapFindOrInsert(CharPtrU32HashMap* map, const char* key, int16_t length, uint32_t value);
// Removes a present key, freeing its copy; the value goes to the map's deleter when the
// map is a KvOwnedPtrMap with one set.
void KvNameMapRemove(CharPtrGenPtrMap* map, const char* key, int16_t length);
void KvNameMapRemove(CharPtrU32Map* map, const char* key, int16_t length);
// Removes every entry the same way.
void KvNameMapClear(CharPtrGenPtrMap* map);
void KvNameMapClear(CharPtrU32Map* map);

#endif  // KVOBJECTS_SMALLROUTINES_H

// Collections the object model builds on the base lists and maps: unique and ordered
// insertion on lists, lists owning copies of their texts, the service registry's map,
// maps owning their keys and values, and identifier maps owning their values.
//
// Allocation failures are not reported: an insertion that cannot allocate inserts
// nothing. Threading: none; each collection belongs to one connection, or to the
// service registry, which serialises access itself.
#ifndef KVOBJECTS_COLLECTIONS_H
#define KVOBJECTS_COLLECTIONS_H

#include <cstdint>
#include <new>

#include "kvbase/hashmaps.h"
#include "kvbase/maps.h"
#include "kvbase/sllist.h"
#include "kvbase/splaymaps.h"
#include "kvobjects/errstate.h"

// Pointer lists. Positions are those of the base lists.
// Insert unless the list holds item; 1 when inserted.
int KvListAppendUnique(GenPtrSLList* list, void* item);
int KvListPrependUnique(GenPtrSLList* list, void* item);
int KvListAppendUnique(U32SLList* list, uint32_t item);
int KvListPrependUnique(U32SLList* list, uint32_t item);

// Ordering of KvListInsertSorted: negative, 0 or positive as a sorts before, with or
// after b.
using KvListCompare = int (*)(void* a, void* b);
// Inserts item before the first element e with compare(item, e) <= 0, or at the end.
// When e is item itself nothing is inserted and e's position is returned; otherwise the
// new position (null when it cannot be allocated).
Pix KvListInsertSorted(GenPtrSLList* list, void* item, KvListCompare compare);

// Walk in list order: the first position, and the one after pos (null after the last).
Pix KvListFirst(const GenPtrSLList& list);
Pix KvListNext(const GenPtrSLList& list, Pix pos);
Pix KvListFirst(const U32SLList& list);
Pix KvListNext(const U32SLList& list, Pix pos);
Pix KvListFirst(const CharPtrSLList& list);
Pix KvListNext(const CharPtrSLList& list, Pix pos);

// The element at a position; null (0) for no position.
void* KvListElementAt(Pix pos);
uint32_t KvListU32At(Pix pos);
// Unlinks and frees the node holding item; 1 when found.
int KvListRemove(GenPtrSLList* list, void* item);
int KvListRemove(U32SLList* list, uint32_t item);

// Text lists owning their texts: each element is a malloc'ed, terminated copy.
// Insert a copy of (text, length) unless an equal element is found with the list's
// compare callback; 1 when inserted.
int KvListAppendCopyUnique(CharPtrSLList* list, const char* text, int16_t length);
int KvListPrependCopyUnique(CharPtrSLList* list, const char* text, int16_t length);
// Unlinks the equal element and frees its text; 1 when found.
int KvListRemoveCopy(CharPtrSLList* list, const char* text, int16_t length);
// The element's text; null for no position.
const char* KvListTextAt(Pix pos);
// Frees every element's text, then empties the list.
void KvListDestroyCopies(CharPtrSLList* list);

// A registered service function (check, daemon, make-entry or print function); callers
// cast it back to the form they registered it with.
using KvServiceFunction = void (*)();

struct KvServiceRecord {
  KvServiceFunction function;
  int flag;
};

// Name -> {function, flag}. Keys are malloc'ed copies of the names and records are
// owned by the map; names compare ignoring ASCII case.
class KvServiceFunctionMap : public CharPtrGenPtrHashMap {
 public:
  explicit KvServiceFunctionMap(int32_t slots) : CharPtrGenPtrHashMap(nullptr, slots) {}
  ~KvServiceFunctionMap() override;

  // Updates the record of a present name, or inserts a record under a copy of the name.
  // false when the copy or record cannot be allocated.
  bool Set(const char* name, int16_t length, KvServiceFunction function, int flag);
  // The function of a present name; null when absent, or when filter is set and the
  // record's flag is not 0.
  KvServiceFunction Find(const char* name, int16_t length, int filter);
  // Removes the entry at pos, freeing its key copy and record.
  void RemoveAt(Pix pos);
  // Removes every entry that way.
  void Clear() override;
};

// Name -> pointer, keys owned as malloc'ed copies, values handed to the deleter (none
// at construction) when they leave the map through KvNameMapRemove or KvNameMapClear.
class KvOwnedPtrMap : public CharPtrGenPtrHashMap {
 public:
  using Deleter = void (*)(void* value);

  explicit KvOwnedPtrMap(int32_t capacity) : CharPtrGenPtrHashMap(nullptr, capacity) {}
  ~KvOwnedPtrMap() override;

  void SetDeleter(Deleter deleter) { deleter_ = deleter; }
  Deleter GetDeleter() const { return deleter_; }
  // Removes every entry, freeing key copies and handing values to the deleter.
  void Clear() override;

 private:
  Deleter deleter_ = nullptr;
};

// Makes a name table of the given capacity and stores it at table[slot]; returns it, or
// null (stored too) when it cannot be allocated.
template <typename Map = CharPtrU32HashMap>
Map* KvMakeNameTable(Map** table, int slot, int32_t capacity) {
  Map* map = new (std::nothrow) Map(0, capacity);
  table[slot] = map;
  return map;
}

// A buffer owned through a KvOidRecordMap; buffer is malloc'ed.
struct KvOidRecord {
  void* buffer;
  uint32_t size;
};

// Identifier -> KvOidRecord*, records and their buffers owned by the map (malloc'ed).
class KvOidRecordMap : public U32GenPtrSplayMap {
 public:
  KvOidRecordMap() : U32GenPtrSplayMap(nullptr) {}
  ~KvOidRecordMap() override;
  KvOidRecordMap(const KvOidRecordMap&) = delete;
  KvOidRecordMap& operator=(const KvOidRecordMap&) = delete;

  // Frees every record and its buffer, then empties the map.
  void Clear() override;

  // The map's own iteration cursor.
  Pix cursor() const { return cursor_; }
  void set_cursor(Pix pos) { cursor_ = pos; }

 private:
  void FreeRecords();

  Pix cursor_ = nullptr;
};

// Identifier -> Object*, objects owned by the map and destroyed through their
// (virtual) destructors.
template <typename Object>
class KvOidObjectMap : public U32GenPtrSplayMap {
 public:
  KvOidObjectMap() : U32GenPtrSplayMap(nullptr) {}
  ~KvOidObjectMap() override { Clear(); }

  // Destroys the object mapped to oid and removes oid; 1 when it was present.
  int RemoveObject(KvOid oid) {
    Pix pos = Seek(oid);
    if (pos == nullptr) return 0;
    Object* object = static_cast<Object*>(*Contents(pos));
    Del(oid);
    delete object;
    return 1;
  }

  // RemoveObject for the identifier oid_of(object) of each object of list.
  template <typename OidOf>
  void RemoveObjects(const GenPtrSLList& list, OidOf oid_of) {
    for (Pix pos = KvListFirst(list); pos != nullptr; pos = KvListNext(list, pos)) {
      RemoveObject(oid_of(static_cast<const Object*>(KvListElementAt(pos))));
    }
  }

  // Destroys every mapped object and removes every identifier, first entry first.
  void Clear() override {
    while (Pix pos = First()) {
      const uint32_t oid = *Key(pos);
      Object* object = static_cast<Object*>(*Contents(pos));
      Del(oid);
      delete object;
    }
  }
};

#endif  // KVOBJECTS_COLLECTIONS_H

// Growable array of object identifiers or pointers behind the identifier lists of the
// object model (successor lists, created and deleted instances, statement object lists).
//
// Items are compared by value. An item is pointer-sized so that it can hold either an
// object identifier (zero-extended) or a pointer; the array owns its storage, never what
// items point to. Allocation failures leave the array unchanged and are reported only by
// the operations that return a result.
//
// An array that holds at most one item keeps it inside itself: most identifier lists of a
// transaction (one successor, one added object) then need no heap block. The capacity
// reported is still the one the growth rules give; the heap block of that capacity is
// made when a second item comes. Moving an array therefore moves its first item too.
//
// Threading: none; an array belongs to one connection or one caller.
#ifndef KVOBJECTS_PTRARRAY_H
#define KVOBJECTS_PTRARRAY_H

#include <cstdint>
#include <vector>

#include "kvbase/status.h"
#include "kvobjects/errstate.h"

using KvPtrItem = uintptr_t;

// Ordering callback of InsertSorted and SortBy: -1 puts a before b; 2 marks a and b as
// one group (a new item goes before the first member of a group); any other answer puts
// a after b.
using KvPtrCompare = int (*)(void* user_data, KvPtrItem a, KvPtrItem b);

class KvPtrArray {
 public:
  KvPtrArray() = default;
  ~KvPtrArray() { Release(); }
  // New storage of exactly other's count; capacity = count.
  KvPtrArray(const KvPtrArray& other);
  KvPtrArray& operator=(const KvPtrArray& other);
  KvPtrArray(KvPtrArray&& other) noexcept;
  KvPtrArray& operator=(KvPtrArray&& other) noexcept;

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  // The items, null when the array has no storage. Valid until the array next grows or
  // is moved.
  const KvPtrItem* Items() const { return items_; }
  KvPtrItem* Items() { return items_; }
  // REQUIRES: 0 <= index < Count().
  KvPtrItem At(int32_t index) const { return items_[index]; }

  // Frees the storage; count and capacity become 0.
  void Release();
  // Empties the array, keeping its storage.
  void Clear() { count_ = 0; }

  // Appends n items, growing to b + max(b / 4, 4) with b = capacity + n when they do
  // not fit. false (array unchanged) when n < 0 or the storage cannot be allocated.
  bool Append(int32_t n, const KvPtrItem* items);
  bool Push(KvPtrItem item) { return Append(1, &item); }
  // Appends n object identifiers (zero-extended) as Append does, growing at most once.
  bool AppendOids(int32_t n, const KvOid* oids);

  // 1 when an item equal to item is present, else 0.
  int Contains(KvPtrItem item) const;
  // Removes the first item equal to item, moving the later ones up; 1 when removed.
  int RemoveFirst(KvPtrItem item);
  // Position of the first item equal to item or of the first null item; Count() when
  // neither is present.
  int32_t IndexOf(KvPtrItem item) const;
  // Position of the first item equal to item; -1 when absent.
  int32_t Find(KvPtrItem item) const;
  // Inserts item before position index (Count() appends); a full array grows by exactly
  // one item. false when index is out of range or the storage cannot be allocated.
  bool InsertAt(int32_t index, KvPtrItem item);
  // Removes the item at index, moving the later ones up. REQUIRES: 0 <= index < Count().
  void RemoveAt(int32_t index);
  // Removes n items from index on, moving the later ones up once.
  // REQUIRES: 0 <= index, 0 <= n, index + n <= Count().
  void RemoveRange(int32_t index, int32_t n);
  // Plans, without changing the array, what removing for each of the `count` ids in turn
  // the first equal item still held would do (Find and RemoveAt, one id at a time), in
  // O((Count() + count) log Count()): places[i] receives the position the i-th removal
  // finds (-1 when no equal item is left), *taken the positions, in the array as it is
  // now, of the items those removals take. false (nothing planned) when memory runs out.
  bool PlanFirstOccurrenceRemovals(const KvOid* ids, int32_t count, int32_t* places,
                                   std::vector<int32_t>* taken) const;
  // Removes the items at the given positions (distinct, any order; the vector is sorted
  // in place), moving the rest up in one pass.
  void RemovePositions(std::vector<int32_t>* positions);

  // A malloc'ed copy of the items (null when empty or when allocation fails); the caller
  // frees it. CopyOutOids narrows each item to an object identifier.
  KvPtrItem* CopyOut() const;
  KvOid* CopyOutOids() const;
  // Copies the items to dest when *count (the room at dest) is at least Count() and sets
  // *count to Count(); otherwise formats ARRAYTOOSMALL with Count() and leaves dest and
  // *count alone. NULLPOINTER for a null count, or a null dest with items to copy.
  // The KvOid form narrows each item to an object identifier.
  KvStatus CopyTo(KvPtrItem* dest, int32_t* count) const;
  KvStatus CopyTo(KvOid* dest, int32_t* count) const;

  // Inserts item at its place in the compare order (see KvPtrCompare); an item equal to
  // it already present ends the walk and nothing is inserted. 1 when inserted.
  int InsertSorted(KvPtrItem item, KvPtrCompare compare, void* user_data);
  // Re-inserts every item, in the current order, with InsertSorted into the emptied
  // array (equal items collapse to one). Returns the new count; fewer than 2 items are
  // left alone.
  int32_t SortBy(KvPtrCompare compare, void* user_data);
  // Sorts ascending as unsigned values, then drops null items and repeats (an array
  // holding only nulls keeps one null). Returns the new count; fewer than 2 items are
  // left alone.
  int32_t SortUnique();

  // Set operations.
  // Appends unless present; 1 when appended.
  int AddUnique(KvPtrItem item);
  // Inserts at the front unless present; 1 when inserted.
  int PrependUnique(KvPtrItem item);
  // Inserts at the front; a full array grows by exactly one item. false when the
  // storage cannot be allocated.
  bool Prepend(KvPtrItem item);
  // Inserts item right after the first item equal to key, or at the end when key is
  // absent; a full array grows by exactly one item.
  bool InsertAfter(KvPtrItem key, KvPtrItem item);
  // AddUnique of each item of other in order, up to other's first null item.
  void AddAll(const KvPtrArray& other);
  // Appends every item of other, duplicates kept.
  bool AppendItems(const KvPtrArray& other);
  // Appends to result each item of other, up to other's first null item, that this
  // array contains.
  void CollectCommon(KvPtrArray* result, const KvPtrArray& other) const;
  // *out receives this array's items with duplicates dropped. Returns SUCCESS.
  KvStatus Clone(KvPtrArray* out) const;

 private:
  // Makes room for one more item at exactly capacity + 1 when full.
  bool GrowByOne();
  // Raises the capacity to at least capacity (new storage of exactly that size).
  bool Reserve(int32_t capacity);
  // Storage for total items, total <= capacity: the inline item for one, else a heap
  // block of the capacity.
  bool Fit(int32_t total);
  // Moves the items to a new heap block of exactly capacity items.
  bool MoveToHeap(int32_t capacity);
  bool IsInline() const { return items_ == &first_; }
  // Takes other's items, leaving other empty without storage.
  void Take(KvPtrArray* other);

  KvPtrItem* items_ = nullptr;  // null when the array has no storage; &first_ while inline
  int32_t count_ = 0;
  int32_t capacity_ = 0;
  KvPtrItem first_ = 0;  // the storage of an array that never needed more than one item
};

#endif  // KVOBJECTS_PTRARRAY_H

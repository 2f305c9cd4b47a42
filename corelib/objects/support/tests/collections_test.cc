// Set operations of arrays, unique and ordered list insertion, and the maps that own
// their keys, records or objects (leaks show up under the address sanitizer).
#include "kvobjects/collections.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvobjects/ptrarray.h"
#include "kvobjects/smallroutines.h"

namespace collections_test {

// Builds small containers, changes them and compares the whole content in order, so a misplaced
// element shows as well as a missing one. ItemsOf and Walk turn arrays and lists into vectors for
// that comparison. Ownership is tested by overwriting a source buffer after insertion, and by
// counting deleter and destructor calls in variables that outlive the objects. The tests share
// only g_deleted, which the test using it clears first.
std::vector<KvPtrItem> ItemsOf(const KvPtrArray& array) {
  return std::vector<KvPtrItem>(array.Items(), array.Items() + array.Count());
}

KvPtrArray ArrayOf(std::initializer_list<KvPtrItem> items) {
  KvPtrArray array;
  for (KvPtrItem item : items) array.Push(item);
  return array;
}

using Items = std::vector<KvPtrItem>;

TEST(PtrArraySetTest, InsertAfterAndPrependGrowByOne) {
  KvPtrArray array = ArrayOf({1, 2, 3, 2, 5});
  // Without a full array here, the capacity checks below would not show that an insertion grows it
  // by exactly one.
  ASSERT_EQ(array.Capacity(), 5);
  // The key 2 stands at indexes 1 and 3; the new item follows the first of them.
  EXPECT_TRUE(array.InsertAfter(2, 9));
  EXPECT_EQ(ItemsOf(array), (Items{1, 2, 9, 3, 2, 5}));
  EXPECT_EQ(array.Capacity(), 6);
  EXPECT_TRUE(array.InsertAfter(5, 10));   // key last: item after it
  EXPECT_TRUE(array.InsertAfter(77, 11));  // key absent: item last
  EXPECT_EQ(ItemsOf(array), (Items{1, 2, 9, 3, 2, 5, 10, 11}));
  EXPECT_EQ(array.Capacity(), 8);

  KvPtrArray front;
  // Each item goes before the previous ones, so 3, 2, 1 ends up as 1, 2, 3.
  for (KvPtrItem item : {3, 2, 1}) {
    EXPECT_TRUE(front.Prepend(item));
    EXPECT_EQ(front.Capacity(), front.Count());
  }
  EXPECT_EQ(ItemsOf(front), (Items{1, 2, 3}));
  EXPECT_EQ(front.PrependUnique(2), 0);
  EXPECT_EQ(front.PrependUnique(0), 1);
  EXPECT_EQ(front.AddUnique(3), 0);
  EXPECT_EQ(front.AddUnique(4), 1);
  EXPECT_EQ(ItemsOf(front), (Items{0, 1, 2, 3, 4}));
}

TEST(PtrArraySetTest, PlacedInsertAndRemoval) {
  KvPtrArray array = ArrayOf({4, 7, 9, 7});
  // 7 is stored twice, and the lower index is the one returned.
  EXPECT_EQ(array.Find(7), 1);
  EXPECT_EQ(array.Find(8), -1);
  array.RemoveAt(1);
  EXPECT_EQ(ItemsOf(array), (Items{4, 9, 7}));
  EXPECT_TRUE(array.InsertAt(3, 5));  // at the count: appended
  EXPECT_TRUE(array.InsertAt(1, 6));
  EXPECT_EQ(ItemsOf(array), (Items{4, 6, 9, 7, 5}));
  // The count is 5, so 5 would be the last valid index. A refused insertion must leave the array
  // as it was.
  EXPECT_FALSE(array.InsertAt(6, 1));
  EXPECT_FALSE(array.InsertAt(-1, 1));
  EXPECT_EQ(array.Count(), 5);
}

TEST(PtrArraySetTest, AddAllCloneAndCommonStopAtNull) {
  KvPtrArray target = ArrayOf({7});
  // 5 is added, 7 is skipped as already present, and the 0 ends the source, so 6 is never reached.
  target.AddAll(ArrayOf({5, 7, 0, 6}));
  EXPECT_EQ(ItemsOf(target), (Items{7, 5}));

  KvPtrArray clone = ArrayOf({99});
  // The target's old 99 is replaced, and the second 4 is dropped as a duplicate.
  EXPECT_EQ(ArrayOf({4, 8, 4}).Clone(&clone), STS_KORVANE_SUCCESS);
  EXPECT_EQ(ItemsOf(clone), (Items{4, 8}));

  KvPtrArray both = ArrayOf({1, 2, 3});
  // Source and target are the same array, so the count must be taken before it grows and the items
  // must survive a move of the storage. Unlike AddAll, this keeps duplicates.
  EXPECT_TRUE(both.AppendItems(both));
  EXPECT_EQ(ItemsOf(both), (Items{1, 2, 3, 1, 2, 3}));

  KvPtrArray common = ArrayOf({42});
  // The result follows the order of the argument: 3 and 1 are common, 9 is not, and the 0 stops
  // the scan before 2. The 42 shows that the target is appended to, not replaced.
  ArrayOf({1, 2, 3}).CollectCommon(&common, ArrayOf({3, 9, 1, 0, 2}));
  EXPECT_EQ(ItemsOf(common), (Items{42, 3, 1}));
}

TEST(PtrArraySetTest, IndexOfFindsItemOrFirstNull) {
  KvPtrArray array = ArrayOf({4, 5, 0, 5});
  EXPECT_EQ(array.IndexOf(5), 1);
  // An absent item gives the index of the first null, or the count when there is none. The result
  // is never -1 here, unlike that of Find.
  EXPECT_EQ(array.IndexOf(8), 2);
  EXPECT_EQ(ArrayOf({4, 5}).IndexOf(8), 2);
  EXPECT_EQ(KvPtrArray().IndexOf(1), 0);
}

std::vector<void*> Walk(const GenPtrSLList& list) {
  std::vector<void*> items;
  for (Pix pos = KvListFirst(list); pos != nullptr; pos = KvListNext(list, pos))
    items.push_back(KvListElementAt(pos));
  return items;
}

// Negative, zero or positive in the manner of strcmp; the subtraction cannot overflow for the
// small values used here.
int ByPointedValue(void* a, void* b) { return *static_cast<int*>(a) - *static_cast<int*>(b); }

TEST(ListTest, UniqueInsertionAndRemoval) {
  // All four values are zero, so the list can tell the elements apart only by their addresses.
  int v[4] = {};
  GenPtrSLList list;
  EXPECT_EQ(KvListAppendUnique(&list, &v[1]), 1);
  EXPECT_EQ(KvListAppendUnique(&list, &v[1]), 0);
  EXPECT_EQ(KvListPrependUnique(&list, &v[0]), 1);
  EXPECT_EQ(KvListPrependUnique(&list, &v[1]), 0);
  EXPECT_EQ(KvListAppendUnique(&list, &v[2]), 1);
  EXPECT_EQ(Walk(list), (std::vector<void*>{&v[0], &v[1], &v[2]}));
  EXPECT_EQ(KvListRemove(&list, &v[1]), 1);
  EXPECT_EQ(KvListRemove(&list, &v[3]), 0);
  EXPECT_EQ(Walk(list), (std::vector<void*>{&v[0], &v[2]}));
  EXPECT_EQ(KvListElementAt(nullptr), nullptr);

  U32SLList numbers;
  EXPECT_EQ(KvListAppendUnique(&numbers, 5), 1);
  EXPECT_EQ(KvListPrependUnique(&numbers, 5), 0);
  EXPECT_EQ(KvListPrependUnique(&numbers, 3), 1);
  EXPECT_EQ(KvListU32At(KvListFirst(numbers)), 3u);
  EXPECT_EQ(KvListU32At(KvListNext(numbers, KvListFirst(numbers))), 5u);
  // A null position reads as 0, just as a stored 0 would, so the end of a list has to be
  // recognised by the position.
  EXPECT_EQ(KvListU32At(nullptr), 0u);
  EXPECT_EQ(KvListRemove(&numbers, 3u), 1);
  EXPECT_EQ(numbers.Length(), 1);
}

TEST(ListTest, InsertSortedKeepsOrderAndSkipsThePointerItself) {
  int v[] = {10, 20, 30, 20, 5, 40};
  GenPtrSLList list;
  KvListInsertSorted(&list, &v[1], ByPointedValue);
  KvListInsertSorted(&list, &v[0], ByPointedValue);  // front
  KvListInsertSorted(&list, &v[2], ByPointedValue);  // end
  EXPECT_EQ(Walk(list), (std::vector<void*>{&v[0], &v[1], &v[2]}));

  const int before = list.Length();
  // This very pointer is already in the list, so its existing position comes back and nothing is
  // inserted.
  Pix pos = KvListInsertSorted(&list, &v[1], ByPointedValue);
  EXPECT_EQ(list.Length(), before);
  EXPECT_EQ(KvListElementAt(pos), &v[1]);

  // An equal value held elsewhere is a different element: it goes before the first equal.
  KvListInsertSorted(&list, &v[3], ByPointedValue);
  KvListInsertSorted(&list, &v[4], ByPointedValue);
  KvListInsertSorted(&list, &v[5], ByPointedValue);
  // By value this is 5, 10, 20, 20, 30, 40, with v[3] ahead of v[1].
  EXPECT_EQ(Walk(list), (std::vector<void*>{&v[4], &v[0], &v[3], &v[1], &v[2], &v[5]}));
}

// Tells only equal from unequal and gives no order. Lengths are compared first, so a prefix never
// matches and the texts need no terminator.
int IgnoringCase(const char* text, int16_t length, const char* key, int16_t key_length) {
  return length == key_length && strncasecmp(text, key, static_cast<size_t>(length)) == 0 ? 0 : 1;
}

TEST(ListTest, TextListsOwnTheirCopies) {
  CharPtrSLList list(IgnoringCase);
  char source[] = "Alpha-and-more";
  // The length cuts the copy to "Alpha"; the rest of the source must not be stored.
  EXPECT_EQ(KvListAppendCopyUnique(&list, source, 5), 1);
  EXPECT_EQ(KvListAppendCopyUnique(&list, "ALPHA", 5), 0);
  EXPECT_EQ(KvListPrependCopyUnique(&list, "beta", 4), 1);
  EXPECT_EQ(KvListAppendCopyUnique(&list, "gamma", 5), 1);
  // Spoils the source, so the "Alpha" read below can only come from the list's own copy.
  memset(source, 'x', 5);
  EXPECT_STREQ(KvListTextAt(KvListFirst(list)), "beta");
  EXPECT_STREQ(KvListTextAt(KvListNext(list, KvListFirst(list))), "Alpha");
  EXPECT_EQ(KvListTextAt(nullptr), nullptr);
  EXPECT_EQ(KvListRemoveCopy(&list, "BETA", 4), 1);
  EXPECT_EQ(KvListRemoveCopy(&list, "beta", 4), 0);
  EXPECT_EQ(list.Length(), 2);
  KvListDestroyCopies(&list);
  EXPECT_EQ(list.Length(), 0);
}

// Never called: the map tests tell the two apart by address alone.
void ServiceA() {}
void ServiceB() {}

TEST(ServiceFunctionMapTest, SetFindFilterAndRemove) {
  KvServiceFunctionMap map(50);
  char name[] = "class-print";
  ASSERT_TRUE(map.Set(name, 11, ServiceA, 0));
  memset(name, 'z', 5);  // the map holds its own copy
  EXPECT_EQ(map.Find("class-print", 11, 1), ServiceA);
  // Differs from the stored name only in case, so it replaces function and flag instead of adding
  // an entry. The flag of 1 then hides it from a lookup that accepts only unflagged functions.
  ASSERT_TRUE(map.Set("CLASS-PRINT", 11, ServiceB, 1));
  EXPECT_EQ(map.Count(), 1);
  EXPECT_EQ(map.Find("class-print", 11, 0), ServiceB);
  EXPECT_EQ(map.Find("class-print", 11, 1), nullptr);
  EXPECT_EQ(map.Find("nothing", 7, 0), nullptr);
  ASSERT_TRUE(map.Set("type-check", 10, ServiceA, 0));
  map.RemoveAt(map.Seek("type-check", 10));
  EXPECT_EQ(map.Find("type-check", 10, 0), nullptr);
  EXPECT_EQ(map.Count(), 1);
  map.Set("not-empty-string", 16, ServiceA, 0);
  map.Clear();
  EXPECT_EQ(map.Count(), 0);
  // Left in place on purpose, so that the destructor has a key copy to free.
  map.Set("left-for-the-destructor", 23, ServiceA, 0);
}

std::vector<std::string> g_deleted;
// The text is copied into the record before the value is freed.
void RecordDeleted(void* value) {
  g_deleted.emplace_back(static_cast<char*>(value));
  free(value);
}

TEST(NameMapTest, OwnedMapHandsEachValueToTheDeleterOnce) {
  g_deleted.clear();
  {
    KvOwnedPtrMap map(10);
    map.SetDeleter(RecordDeleted);
    KvNameMapSet(&map, "one", 3, strdup("v1"));
    KvNameMapSet(&map, "two", 3, strdup("v2"));
    KvNameMapSet(&map, "three", 5, strdup("v3"));
    // One of these two calls removes the entry and the other finds nothing, so the deleter must
    // run once.
    KvNameMapRemove(&map, "TWO", 3);
    KvNameMapRemove(&map, "two", 3);
    EXPECT_EQ(g_deleted, (std::vector<std::string>{"v2"}));
    EXPECT_EQ(map.Count(), 2);
  }
  // The end of the scope destroyed the map, which handed over v1 and v3 in addition to v2.
  EXPECT_EQ(g_deleted.size(), 3u);
  // Without a deleter the values stay the caller's.
  int value = 5;
  // The value is a local variable, so any attempt to free it would be an error.
  KvOwnedPtrMap plain(10);
  KvNameMapSet(&plain, "x", 1, &value);
  KvNameMapClear(&plain);
  EXPECT_EQ(plain.Count(), 0);
  EXPECT_EQ(value, 5);
}

TEST(NameMapTest, NameTablesOwnKeyCopies) {
  CharPtrU32HashMap* tables[3] = {};
  CharPtrU32HashMap* map = KvMakeNameTable(tables, 1, 10);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(tables[1], map);
  char key[] = "PersonXYZ";
  // Only the first 6 characters, "Person", form the key.
  KvNameMapSet(map, key, 6, 0x101u);
  // Leaves the terminator alone and overwrites the rest, to show that the map does not point into
  // this buffer.
  memset(key, '-', sizeof key - 1);
  Pix pos = map->Seek("person", 6);
  ASSERT_NE(pos, nullptr);
  EXPECT_EQ(*map->Contents(pos), 0x101u);
  EXPECT_STREQ(*map->Key(pos), "Person");
  // Equal to "Person" apart from case, so the existing cell is overwritten and the count stays 1.
  KvNameMapSet(map, "PERSON", 6, 0x202u);
  EXPECT_EQ(map->Count(), 1);
  EXPECT_EQ(*map->Contents(map->Seek("person", 6)), 0x202u);
  uint32_t* cell = KvNameMapFindOrInsert(map, "Company", 7, 0x303u);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(*cell, 0x303u);
  KvNameMapRemove(map, "person", 6);
  EXPECT_EQ(map->Count(), 1);
  KvNameMapClear(map);
  EXPECT_EQ(map->Count(), 0);
  delete map;

  CharPtrGenPtrHashMap pointers(nullptr, 10);
  int a = 1;
  int b = 2;
  void** slot = KvNameMapFindOrInsert(&pointers, "k", 1, &a);
  EXPECT_EQ(*slot, &a);
  EXPECT_EQ(*KvNameMapFindOrInsert(&pointers, "K", 1, &b), &b);
  EXPECT_EQ(pointers.Count(), 1);
  // Frees the key copy only; the values are addresses of locals.
  KvNameMapClear(&pointers);
}

TEST(OidMapTest, RecordMapFreesRecordsAndBuffers) {
  KvOidRecordMap map;
  for (uint32_t oid = 1; oid <= 3; ++oid) {
    auto* record = static_cast<KvOidRecord*>(malloc(sizeof(KvOidRecord)));
    // Record and buffer are separate allocations, so the map has to free both.
    record->buffer = malloc(16 * oid);
    record->size = 16 * oid;
    *map.FindOrInsert(oid) = record;
  }
  map.Clear();
  EXPECT_EQ(map.Count(), 0);
  // Added after the Clear, so that the destructor also has a record to free.
  auto* record = static_cast<KvOidRecord*>(malloc(sizeof(KvOidRecord)));
  record->buffer = malloc(8);
  record->size = 8;
  *map.FindOrInsert(9) = record;
}

struct Tracked {
  explicit Tracked(KvOid oid, int* destroyed) : oid(oid), destroyed(destroyed) {}
  // Counts in the test's own variable, which can still be read once the object is gone.
  virtual ~Tracked() { ++*destroyed; }
  KvOid oid;
  int* destroyed;
};
struct TrackedChild : Tracked {
  TrackedChild(KvOid oid, int* destroyed, int* child_destroyed)
      : Tracked(oid, destroyed), child(child_destroyed) {}
  // Stays uncounted if the object is destroyed as a plain Tracked, which is what the child counter
  // detects.
  ~TrackedChild() override { ++*child; }
  int* child;
};

TEST(OidMapTest, ObjectMapDestroysThroughVirtualDestructors) {
  int destroyed = 0;
  int child_destroyed = 0;
  KvOidObjectMap<Tracked> map;
  GenPtrSLList objects;
  for (KvOid oid = 1; oid <= 5; ++oid) {
    Tracked* object =
        oid == 2 ? new TrackedChild(oid, &destroyed, &child_destroyed) : new Tracked(oid, &destroyed);
    *map.FindOrInsert(oid) = object;
    // Objects 1 to 3 are also listed for removal as a group; 4 is removed singly and 5 is left for
    // Clear.
    if (oid <= 3) objects.Append(object);
  }
  EXPECT_EQ(map.RemoveObject(9), 0);
  EXPECT_EQ(map.RemoveObject(4), 1);
  EXPECT_EQ(destroyed, 1);
  // Destroys the three listed objects, taking the count from 1 to 4. Object 2 is the one
  // TrackedChild among them.
  map.RemoveObjects(objects, [](const Tracked* t) { return t->oid; });
  EXPECT_EQ(destroyed, 4);
  EXPECT_EQ(child_destroyed, 1);
  EXPECT_EQ(map.Count(), 1);
  map.Clear();
  EXPECT_EQ(destroyed, 5);
  EXPECT_EQ(map.Count(), 0);
}

}  // namespace collections_test

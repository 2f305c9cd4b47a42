// Identifier and pointer arrays: growth, copies, ordering; key copies and duplicate checks.
#include "kvobjects/ptrarray.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "kvobjects/smallroutines.h"

namespace ptrarray_test {

// Exercises KvPtrArray through its public calls, then two helpers, KvCopyKey and
// KvCheckNoDuplicates. ArrayOf builds an array by single pushes, so its capacity follows the
// growth rule, and ItemsOf copies the contents into a vector so that a whole array compares in one
// expectation. Capacities are checked as exact numbers, so a change to the growth rule has to be
// carried into several tests. Error paths are checked by status, by the text KvError() holds
// afterwards and by the outputs staying unchanged.
std::vector<KvPtrItem> ItemsOf(const KvPtrArray& array) {
  return std::vector<KvPtrItem>(array.Items(), array.Items() + array.Count());
}

KvPtrArray ArrayOf(std::initializer_list<KvPtrItem> items) {
  KvPtrArray array;
  for (KvPtrItem item : items) array.Push(item);
  return array;
}

TEST(PtrArrayTest, GrowthFollowsQuarterOrFourRule) {
  struct Case {
    int32_t pushes;
    int32_t capacity;
  };
  // One push at a time: b = capacity + 1, new capacity b + max(b / 4, 4).
  const Case cases[] = {{1, 5}, {5, 5}, {6, 10}, {11, 15}, {16, 20}, {21, 26}, {27, 33}};
  // Each case sits on a growth step: the 6th push finds capacity 5 full, so b = 6 and the result
  // is 6 + 4 = 10. From 21 pushes on the quarter wins: b = 21 gives 21 + 5 = 26, and b = 27 gives
  // 27 + 6 = 33.
  for (const Case& c : cases) {
    KvPtrArray array;
    for (int32_t i = 0; i < c.pushes; ++i) ASSERT_TRUE(array.Push(static_cast<KvPtrItem>(i + 1)));
    EXPECT_EQ(array.Capacity(), c.capacity) << c.pushes << " pushes";
    EXPECT_EQ(array.Count(), c.pushes);
    for (int32_t i = 0; i < c.pushes; ++i) ASSERT_EQ(array.At(i), static_cast<KvPtrItem>(i + 1));
  }
  KvPtrArray bulk;
  std::vector<KvPtrItem> twenty(20, 7);
  // A bulk append grows once, with b = capacity + items added: b = 0 + 20, plus 20 / 4, gives 25.
  // Twenty single pushes would have stopped at 20.
  ASSERT_TRUE(bulk.Append(20, twenty.data()));
  EXPECT_EQ(bulk.Capacity(), 25);
  // A negative count is refused and leaves the array as it was.
  EXPECT_FALSE(bulk.Append(-1, twenty.data()));
  EXPECT_EQ(bulk.Count(), 20);
}

// Identifiers appended in one call land after what was there, widened, whether the array
// was empty, held its one item inline or was on the heap; one item stays inline.
TEST(PtrArrayTest, AppendedIdentifiersFollowTheItemsThere) {
  // The first identifier has its top bit set, so a widening that extended the sign would differ
  // from the expected items.
  const KvOid oids[] = {0xFFFFFFF0u, 7, 9, 11, 13, 15};
  const struct {
    const char* name;
    std::vector<KvPtrItem> before;
    int32_t n;
  } cases[] = {
      {"empty, one", {}, 1}, {"empty, many", {}, 6}, {"inline, many", {3}, 6}, {"heap, many", {1, 2, 3, 4, 5, 6}, 5},
      {"none", {1, 2}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KvPtrArray array;
    for (KvPtrItem item : c.before) array.Push(item);
    ASSERT_TRUE(array.AppendOids(c.n, oids));
    std::vector<KvPtrItem> expected = c.before;
    // The vector's own element conversion does the widening here, which keeps the expected result
    // independent of AppendOids.
    expected.insert(expected.end(), oids, oids + c.n);
    EXPECT_EQ(ItemsOf(array), expected);
    // Capacity as one Append of the same items gives.
    KvPtrArray appended;
    for (KvPtrItem item : c.before) appended.Push(item);
    const std::vector<KvPtrItem> wide(oids, oids + c.n);
    ASSERT_TRUE(appended.Append(c.n, wide.data()));
    EXPECT_EQ(array.Capacity(), appended.Capacity());
    // Only the "empty, one" case ends with a single item. Its address must then fall within the
    // bytes of the array object itself, which shows that no heap block is in use.
    if (array.Count() == 1) {
      const char* at = reinterpret_cast<const char*>(array.Items());
      EXPECT_TRUE(at >= reinterpret_cast<const char*>(&array) && at < reinterpret_cast<const char*>(&array + 1));
    }
  }
  KvPtrArray array;
  // Both refusals must come before any change: a negative count, and a null source with a positive
  // count.
  EXPECT_FALSE(array.AppendOids(-1, oids));
  EXPECT_FALSE(array.AppendOids(2, nullptr));
  EXPECT_EQ(array.Count(), 0);
}

TEST(PtrArrayTest, CopyHasExactCapacityAndOwnStorage) {
  KvPtrArray source = ArrayOf({1, 2, 3});
  KvPtrArray copy(source);
  // The source was grown by pushes to capacity 5; the copy gets 3, one slot for each item.
  EXPECT_EQ(copy.Capacity(), 3);
  EXPECT_EQ(ItemsOf(copy), ItemsOf(source));
  EXPECT_NE(copy.Items(), source.Items());
  // Pushing to the full copy makes it grow, and the source must not notice.
  copy.Push(4);
  EXPECT_EQ(source.Count(), 3);
  KvPtrArray empty;
  KvPtrArray empty_copy(empty);
  EXPECT_EQ(empty_copy.Items(), nullptr);
  source.Release();
  EXPECT_EQ(source.Items(), nullptr);
  EXPECT_EQ(source.Capacity(), 0);
}

TEST(PtrArrayTest, RemoveFirstKeepsOrder) {
  KvPtrArray array = ArrayOf({4, 7, 9, 7});
  // The result is 1 when an item was removed and 0 when none matched. Only the first 7 goes; the
  // later one closes up behind the 9.
  EXPECT_EQ(array.RemoveFirst(7), 1);
  EXPECT_EQ(ItemsOf(array), (std::vector<KvPtrItem>{4, 9, 7}));
  EXPECT_EQ(array.RemoveFirst(5), 0);
  EXPECT_EQ(array.Contains(9), 1);
  EXPECT_EQ(array.Contains(5), 0);
}

TEST(PtrArrayTest, OneItemLivesInTheArrayAndMovesWithIt) {
  KvPtrArray one = ArrayOf({7});
  EXPECT_EQ(one.Capacity(), 5);  // the capacity the growth rule gives
  const KvPtrItem* inside = one.Items();
  EXPECT_TRUE(reinterpret_cast<const char*>(inside) >= reinterpret_cast<const char*>(&one) &&
              reinterpret_cast<const char*>(inside) < reinterpret_cast<const char*>(&one + 1));

  // An inline item has no heap block to hand over, so the move has to carry the item itself and
  // leave the source empty.
  KvPtrArray moved(std::move(one));
  EXPECT_EQ(ItemsOf(moved), std::vector<KvPtrItem>{7});
  EXPECT_EQ(one.Items(), nullptr);
  EXPECT_EQ(one.Count(), 0);
  KvPtrArray assigned = ArrayOf({1, 2, 3});
  // The target holds three items on the heap before the assignment; afterwards it must show the
  // inline item and the source's capacity of 5, not its own old state.
  assigned = std::move(moved);
  EXPECT_EQ(ItemsOf(assigned), std::vector<KvPtrItem>{7});
  EXPECT_EQ(assigned.Capacity(), 5);

  // A second item takes the heap block of the capacity; an item taken from the array's
  // own storage is read before it moves.
  ASSERT_TRUE(assigned.Append(1, assigned.Items()));
  EXPECT_EQ(ItemsOf(assigned), (std::vector<KvPtrItem>{7, 7}));
  EXPECT_EQ(assigned.Capacity(), 5);
  KvPtrArray single = ArrayOf({9});
  // The temporary vector lives until the end of the full expression, so its data outlasts the
  // call. Here b = 5 + 5 = 10, and 10 + 4 gives the capacity of 14 below.
  ASSERT_TRUE(single.Append(5, std::vector<KvPtrItem>{1, 2, 3, 4, 5}.data()));
  EXPECT_EQ(ItemsOf(single), (std::vector<KvPtrItem>{9, 1, 2, 3, 4, 5}));
  EXPECT_EQ(single.Capacity(), 14);

  // Copies of one item, emptied and refilled arrays, sorted insertion into one.
  const KvPtrArray source = ArrayOf({4});
  KvPtrArray copy(source);
  EXPECT_EQ(copy.Capacity(), 1);
  EXPECT_EQ(ItemsOf(copy), std::vector<KvPtrItem>{4});
  copy.Clear();
  ASSERT_TRUE(copy.Push(6));
  // The copy still has capacity 1 after Clear and Push, so this insertion must grow it: b = 2 and
  // 2 + 4 = 6.
  EXPECT_EQ(copy.InsertSorted(5, [](void*, KvPtrItem a, KvPtrItem b) { return a < b ? -1 : 1; }, nullptr), 1);
  EXPECT_EQ(ItemsOf(copy), (std::vector<KvPtrItem>{5, 6}));
  EXPECT_EQ(copy.Capacity(), 6);
  copy.Release();
  EXPECT_EQ(copy.Items(), nullptr);
  ASSERT_TRUE(copy.Push(8));
  EXPECT_EQ(ItemsOf(copy), std::vector<KvPtrItem>{8});
}

TEST(PtrArrayTest, CopyToChecksRoomFirst) {
  KvPtrArray array = ArrayOf({0x10, 0x20, 0x30});
  KvOid dest[2] = {0xAA, 0xBB};
  int32_t count = 2;
  // The count goes in as the room in dest and comes back as the number of items copied. On this
  // failure neither the count nor dest may change, while the error text names the room needed.
  EXPECT_EQ(array.CopyTo(dest, &count), STS_KORVANE_ARRAYTOOSMALL);
  EXPECT_STREQ(KvError(), "KORVANE-E-ARRAYTOOSMALL, Array too small - 3 elements needed");
  EXPECT_EQ(count, 2);
  EXPECT_EQ(dest[0], 0xAAu);

  KvPtrArray five = ArrayOf({1, 2, 3, 4, 5});
  KvPtrItem room[4] = {};
  count = 4;
  EXPECT_EQ(five.CopyTo(room, &count), STS_KORVANE_ARRAYTOOSMALL);
  EXPECT_STREQ(KvError(), "KORVANE-E-ARRAYTOOSMALL, Array too small - 5 elements needed");
  count = -1;  // a negative room is too small, not a huge one
  EXPECT_EQ(five.CopyTo(room, &count), STS_KORVANE_ARRAYTOOSMALL);

  KvOid wide[5] = {};
  count = 5;
  EXPECT_EQ(array.CopyTo(wide, &count), STS_KORVANE_SUCCESS);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(wide[2], 0x30u);
  // The cast selects the KvOid overload, since a bare nullptr would fit both pointer types.
  EXPECT_EQ(array.CopyTo(static_cast<KvOid*>(nullptr), nullptr), STS_KORVANE_NULLPOINTER);
}

TEST(PtrArrayTest, CopyOutIsCallerOwned) {
  KvPtrArray empty;
  // An empty array yields null instead of a zero-length block, so callers must not take null alone
  // for a failure.
  EXPECT_EQ(empty.CopyOut(), nullptr);
  EXPECT_EQ(empty.CopyOutOids(), nullptr);
  KvPtrArray array = ArrayOf({3, 1});
  KvPtrItem* items = array.CopyOut();
  KvOid* oids = array.CopyOutOids();
  ASSERT_NE(items, nullptr);
  ASSERT_NE(oids, nullptr);
  EXPECT_EQ(items[1], 1u);
  EXPECT_EQ(oids[0], 3u);
  // The copies are released with free, so CopyOut and CopyOutOids have to allocate with the malloc
  // family.
  free(items);
  free(oids);
}

// Never returns 0, not even for equal items, so a test that expects a repeat to be skipped does
// not depend on the comparison reporting equality.
int Ascending(void*, KvPtrItem a, KvPtrItem b) { return a < b ? -1 : 1; }

// Items of one decade form a group; groups ascend.
int ByDecade(void*, KvPtrItem a, KvPtrItem b) {
  // The value 2 marks a different item of the same group, as for 23 and 21, where both divide to
  // 2. It tells the insertion where the group is without ordering the two items.
  if (a / 10 == b / 10) return 2;
  return a < b ? -1 : 1;
}

TEST(PtrArrayTest, InsertSortedPlacesAndSkipsPresentItems) {
  KvPtrArray array;
  EXPECT_EQ(array.InsertSorted(5, Ascending, nullptr), 1);
  EXPECT_EQ(array.InsertSorted(2, Ascending, nullptr), 1);
  EXPECT_EQ(array.InsertSorted(9, Ascending, nullptr), 1);
  EXPECT_EQ(array.InsertSorted(7, Ascending, nullptr), 1);
  // The repeat returns 0 and leaves the array alone, where each real insertion returned 1.
  EXPECT_EQ(array.InsertSorted(5, Ascending, nullptr), 0);
  EXPECT_EQ(ItemsOf(array), (std::vector<KvPtrItem>{2, 5, 7, 9}));

  // A new group member goes before the group's first member, not inside the group.
  KvPtrArray grouped = ArrayOf({11, 21, 22, 31});
  EXPECT_EQ(grouped.InsertSorted(23, ByDecade, nullptr), 1);
  EXPECT_EQ(ItemsOf(grouped), (std::vector<KvPtrItem>{11, 23, 21, 22, 31}));
  EXPECT_EQ(grouped.InsertSorted(12, ByDecade, nullptr), 1);
  EXPECT_EQ(ItemsOf(grouped), (std::vector<KvPtrItem>{12, 11, 23, 21, 22, 31}));
}

TEST(PtrArrayTest, SortByReinsertsAndCollapsesEqualItems) {
  KvPtrArray array = ArrayOf({8, 3, 8, 1});
  // The result is the item count after sorting: the second 8 is dropped on reinsertion, so four
  // items become three.
  EXPECT_EQ(array.SortBy(Ascending, nullptr), 3);
  EXPECT_EQ(ItemsOf(array), (std::vector<KvPtrItem>{1, 3, 8}));
  KvPtrArray one = ArrayOf({4});
  EXPECT_EQ(one.SortBy(Ascending, nullptr), 1);
}

TEST(PtrArrayTest, SortUniqueDropsNullsAndRepeats) {
  struct Case {
    std::vector<KvPtrItem> in;
    std::vector<KvPtrItem> out;
  };
  // Zeros are dropped beside other items, but an array of nothing but zeros keeps one. The
  // 0xFFFFFFFF case needs unsigned order: read as a signed 32-bit value it would sort before 2.
  const Case cases[] = {
      {{5, 0, 3, 5, 1, 0}, {1, 3, 5}},
      {{0, 0, 0}, {0}},
      {{0xFFFFFFFF, 2}, {2, 0xFFFFFFFF}},
      {{0}, {0}},
      {{9, 9}, {9}},
  };
  for (const Case& c : cases) {
    KvPtrArray array;
    array.Append(static_cast<int32_t>(c.in.size()), c.in.data());
    EXPECT_EQ(array.SortUnique(), static_cast<int32_t>(c.out.size()));
    EXPECT_EQ(ItemsOf(array), c.out);
  }
}

TEST(SmallRoutinesTest, CopyKeyFoldsUnlessCaseSensitiveAndStopsAtLength) {
  char buffer[kKvKeyBufferSize];
  // Filling the buffer first means the string ends at the right place only if KvCopyKey writes the
  // terminator itself.
  memset(buffer, '#', sizeof buffer);
  const char text[] = "MixedCASE-Key and more";
  KvCopyKey(buffer, text, 9, 0);
  EXPECT_STREQ(buffer, "mixedcase");
  KvCopyKey(buffer, text, 9, 1);
  EXPECT_STREQ(buffer, "MixedCASE");
  KvCopyKey(buffer, text, 0, 1);
  EXPECT_STREQ(buffer, "");
  // A key of 256 characters needs 257 bytes with its terminator, so kKvKeyBufferSize may not be
  // smaller than that.
  std::string longest(256, 'Q');
  KvCopyKey(buffer, longest.c_str(), 256, 0);
  EXPECT_EQ(std::string(buffer), std::string(256, 'q'));
}

TEST(SmallRoutinesTest, CheckNoDuplicatesReportsFirstRepeat) {
  struct Case {
    std::vector<KvOid> oids;
    KvOid repeated;  // 0: none
  };
  // The lists cover rising, falling and mixed order. In the fifth, 60 repeats at index 8 and 2 at
  // index 9, so 60 must be reported.
  const Case cases[] = {
      {{5, 1, 5}, 5},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0},
      {{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 0},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 4}, 4},      // inside the range seen so far
      {{50, 1, 100, 2, 3, 60, 70, 80, 60, 2}, 60},  // first repeat wins
      {{7, 7}, 7},
      {{0xFFFFFFFF, 1, 2, 3, 4, 5, 6, 7, 0xFFFFFFFF}, 0xFFFFFFFF},  // equal to the maximum
      {{}, 0},
  };
  for (const Case& c : cases) {
    KvStatus status = KvCheckNoDuplicates(static_cast<int32_t>(c.oids.size()), c.oids.data());
    if (c.repeated == 0) {
      EXPECT_EQ(status, STS_KORVANE_SUCCESS);
      continue;
    }
    EXPECT_EQ(status, STS_KORVANE_UNEXPECTEDDUPLICATES);
    // The longest message, with eight hex digits, takes 76 bytes including the terminator.
    char expected[80];
    snprintf(expected, sizeof expected,
             "KORVANE-E-UNEXPECTEDDUPLICATES, 0x%x is referenced twice unexpectedly", c.repeated);
    EXPECT_STREQ(KvError(), expected);
  }
  // Identifiers compare as unsigned: 0x80000000 is above 1, although a signed comparison would put
  // it below.
  EXPECT_TRUE(KvOidLess(1, 0x80000000u));
  EXPECT_FALSE(KvOidLess(0x80000000u, 1));
}

}  // namespace ptrarray_test

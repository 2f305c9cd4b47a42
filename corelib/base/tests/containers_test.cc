// Tests of the circular list links and the 32-bit sorts.
#include <gtest/gtest.h>
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <random>
#include <vector>

#include "kvbase/kvsort.h"
#include "kvbase/llist.h"

namespace containers_test {

// Checks the list and sort primitives by running them on small known inputs and comparing whole
// results. The list test links records around a sentinel on the stack, then uses a helper that
// walks the ring and turns each node back into its record through the link offset. The sort tests
// share seeded input and pairs of comparison callbacks, which reach the sort through a context
// structure. Some contexts carry a call counter behind the base, so the callbacks can tell that
// they were really used.
struct Record {
  int value;
  llist_node link;
};

// The link is not the first member, so this offset is above zero and a missing node-to-record
// adjustment shows up as a wrong address.
constexpr size_t kLinkOffset = offsetof(Record, link);

std::vector<int> Values(llist_node* sentinel) {
  std::vector<int> out;
  // Ends on coming back to the sentinel, which is not part of a Record and must not be converted
  // to one.
  for (llist_node* n = sentinel->next; n != sentinel; n = n->next) {
    // At the last node this compares the sentinel's own prev, so a tail insert that forgot it
    // fails here.
    EXPECT_EQ(n->next->prev, n);
    out.push_back(reinterpret_cast<Record*>(reinterpret_cast<char*>(n) - kLinkOffset)->value);
  }
  return out;
}

TEST(LlistTest, InsertAndRemoveAroundSentinel) {
  // A sentinel pointing at itself in both directions is the empty list. Zeroed links would not be.
  llist_node head{&head, &head};
  Record a{1, {}}, b{2, {}}, c{3, {}};
  EXPECT_EQ(llist_insert_adj(&head, &a.link, kLinkOffset), &a);  // front
  // Insertion is after the given node, so naming the sentinel's prev appends. The ring is now a,
  // c.
  llist_insert(head.prev, &c.link);                              // end
  llist_insert(&a.link, &b.link);                                // middle
  EXPECT_EQ(Values(&head), (std::vector<int>{1, 2, 3}));

  EXPECT_EQ(llist_remove_adj(&b.link, kLinkOffset), &b);
  EXPECT_EQ(Values(&head), (std::vector<int>{1, 3}));
  EXPECT_EQ(llist_remove(&a.link), &a.link);
  EXPECT_EQ(llist_remove(&c.link), &c.link);
  EXPECT_EQ(head.next, &head);
  EXPECT_EQ(head.prev, &head);

  // An empty list's sentinel is alone: nothing to remove, nothing changes.
  EXPECT_EQ(llist_remove(&head), nullptr);
  // The adjusted form must return a plain null here, not null moved back by the link offset.
  EXPECT_EQ(llist_remove_adj(&head, kLinkOffset), nullptr);
  EXPECT_EQ(head.next, &head);
  EXPECT_EQ(head.prev, &head);
}

// Orders by the high 24 bits only, so values with equal keys are
// distinguishable by their low byte.
int KeyLessEqual(sort_uint32_ctx*, uint32_t a, uint32_t b) { return (a >> 8) <= (b >> 8); }
// Must agree with KeyLessEqual on the key: 0x0105 and 0x0109 both have key 1, so that one returns
// 1 and this one 0.
int KeyLess(sort_uint32_ctx*, uint32_t a, uint32_t b) { return (a >> 8) < (b >> 8); }
// Reversing both callbacks turns the order round: 9 counts as "less" than 5 and is placed first.
int DescLessEqual(sort_uint32_ctx*, uint32_t a, uint32_t b) { return a >= b; }
int DescLess(sort_uint32_ctx*, uint32_t a, uint32_t b) { return a > b; }

// The base has to stay the first member. The callbacks receive only its address and cast it back
// to the whole structure to reach the counter.
struct CountingCtx {
  sort_uint32_ctx base;
  long calls;
};

int CountingLessEqual(sort_uint32_ctx* ctx, uint32_t a, uint32_t b) {
  reinterpret_cast<CountingCtx*>(ctx)->calls++;
  return a <= b;
}
int CountingLess(sort_uint32_ctx* ctx, uint32_t a, uint32_t b) {
  reinterpret_cast<CountingCtx*>(ctx)->calls++;
  return a < b;
}

// A modulus of 0 means the full 32-bit range. The fixed seed repeats the same input on every run.
std::vector<uint32_t> RandomValues(size_t n, uint32_t seed, uint32_t modulus) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> v(n);
  for (uint32_t& x : v) x = modulus == 0 ? rng() : rng() % modulus;
  return v;
}

TEST(SortTest, BothSortsMatchReferenceOrder) {
  // Around the insertion-sort threshold, plus larger inputs with and without
  // many duplicates and values above 2^31.
  const size_t sizes[] = {0, 1, 2, 29, 30, 31, 32, 100, 5000};
  for (size_t n : sizes) {
    for (uint32_t modulus : {0u, 7u}) {
      std::vector<uint32_t> input = RandomValues(n, uint32_t(n) + modulus, modulus);
      std::vector<uint32_t> expected = input;
      std::sort(expected.begin(), expected.end());

      std::vector<uint32_t> plain = input;
      sort_uint32_array(plain.data(), uint32_t(plain.size()));
      EXPECT_EQ(plain, expected) << n;

      // The context takes the less-or-equal callback first and the strict one second.
      CountingCtx ctx{{CountingLessEqual, CountingLess}, 0};
      std::vector<uint32_t> compared = input;
      sort_uint32_array_cmp(&ctx.base, compared.data(), uint32_t(compared.size()));
      EXPECT_EQ(compared, expected) << n;
      // Zero or one element needs no comparison, so the counter is checked from two upwards.
      if (n >= 2) {
        EXPECT_GT(ctx.calls, 0);
      }
    }
  }
}

TEST(SortTest, ComparingSortFollowsTheContext) {
  std::vector<uint32_t> v = RandomValues(1000, 42, 0);
  sort_uint32_ctx desc{DescLessEqual, DescLess};
  sort_uint32_array_cmp(&desc, v.data(), uint32_t(v.size()));
  // Read backwards the values must ascend, which means the array itself is descending.
  EXPECT_TRUE(std::is_sorted(v.rbegin(), v.rend()));
}

TEST(SortTest, ShortRangesKeepEqualElementsInOrder) {
  // 30 elements: sorted by insertion alone, which never moves an element
  // past an equal one.
  std::vector<uint32_t> v;
  // The key goes above the low byte and the position into it: i = 4 gives 28 % 3 = 1, so 0x0104.
  // Positions stay below 30 and never spill into the key.
  for (uint32_t i = 0; i < 30; ++i) v.push_back(((i * 7) % 3) << 8 | i);
  sort_uint32_ctx by_key{KeyLessEqual, KeyLess};
  sort_uint32_array_cmp(&by_key, v.data(), uint32_t(v.size()));
  for (size_t i = 1; i < v.size(); ++i) {
    ASSERT_LE(v[i - 1] >> 8, v[i] >> 8);
    if ((v[i - 1] >> 8) == (v[i] >> 8)) {
      // Positions rose with the input, so within one key they must still rise.
      EXPECT_LT(v[i - 1] & 0xFF, v[i] & 0xFF);
    }
  }
}

TEST(SortTest, ManyEqualValuesDoNotExhaustTheRangeStack) {
  std::vector<uint32_t> v(10000, 5);
  sort_uint32_ctx by_key{KeyLessEqual, KeyLess};
  sort_uint32_array_cmp(&by_key, v.data(), uint32_t(v.size()));
  // Counting all 10000 shows that no element was lost or overwritten, which a sortedness check
  // could not tell on equal values.
  EXPECT_EQ(std::count(v.begin(), v.end(), 5u), 10000);

  // Already sorted and reverse-sorted input stress the pivot choice.
  std::vector<uint32_t> up(20000), down(20000);
  for (uint32_t i = 0; i < 20000; ++i) up[i] = i, down[i] = 20000 - i;
  sort_uint32_ctx plain{CountingLessEqual, CountingLess};
  // Each context gets its own copy of the callbacks inside a CountingCtx. Passing plain itself
  // would make the callbacks count in memory behind it.
  CountingCtx up_ctx{plain, 0}, down_ctx{plain, 0};
  sort_uint32_array_cmp(&up_ctx.base, up.data(), 20000);
  sort_uint32_array_cmp(&down_ctx.base, down.data(), 20000);
  EXPECT_TRUE(std::is_sorted(up.begin(), up.end()));
  EXPECT_TRUE(std::is_sorted(down.begin(), down.end()));
}

}  // namespace containers_test

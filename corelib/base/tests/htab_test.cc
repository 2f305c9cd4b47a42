// Tests of the chained hash table and the weighted string hash.
#include "kvbase/htab.h"

#include <gtest/gtest.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

namespace htab_test {

// The link is the first member, so an Item and its table entry share one address. The tests rely
// on this when they compare what the table returns with the address of an Item.
struct Item {
  htab_entry link;
  int payload;
};

uint32_t TextHash(uintptr_t key) { return mark_hash_string_key(key); }

// A key is the address of a string cast to an integer, so equality has to follow both pointers and
// compare the text. A string used as a key must stay alive for as long as its entry is in the
// table.
int TextEqual(uintptr_t entry_key, uintptr_t key) {
  return strcmp(reinterpret_cast<const char*>(entry_key), reinterpret_cast<const char*>(key)) == 0;
}

std::vector<uintptr_t> KeysInIterationOrder(htab* table) {
  std::vector<uintptr_t> keys;
  // The cursor and the index together hold the place of the walk, which starts from null and 0.
  void* cursor = nullptr;
  uint32_t index = 0;
  while (void* e = htab_next(table, &cursor, &index)) {
    keys.push_back(static_cast<htab_entry*>(e)->key);
  }
  return keys;
}

TEST(HtabTest, BucketCountFollowsSizeAndHashChoice) {
  struct Case {
    uint32_t size;
    bool with_hash;
    // What the table keeps in its size field: the modulus when a hash function is given, the mask
    // when there is none.
    uint32_t stored_size;
  };
  const Case cases[] = {
      {127, true, 127},   // modulus
      {255, false, 255},  // 256 buckets, mask 255
      {256, false, 511},  // strictly above
      {1, false, 1},      // at least 2 buckets
      {0, false, 1},
  };
  for (const Case& c : cases) {
    htab* t = htab_make(c.size, c.with_hash ? TextHash : nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(t, nullptr) << c.size;
    EXPECT_EQ(t->size, c.stored_size) << c.size;
    EXPECT_EQ(t->count, 0u);
    // A modulus of 127 means 127 buckets, but a mask of 255 means 256, so the table without a hash
    // has one more slot to check.
    uint32_t buckets = c.with_hash ? c.stored_size : c.stored_size + 1;
    for (uint32_t i = 0; i < buckets; ++i) EXPECT_EQ(t->buckets[i], nullptr);
    htab_unmake(t);
  }
  // Without a hash a size of 0 still gives 2 buckets; with one it would be a modulus of 0, and the
  // table is refused.
  EXPECT_EQ(htab_make(0, TextHash, nullptr, nullptr, nullptr), nullptr);
}

TEST(HtabTest, IteratesBucketByBucketNewestFirst) {
  htab* t = htab_make(7, nullptr, nullptr, nullptr, nullptr);  // 8 buckets
  Item items[4];
  const uintptr_t keys[] = {3, 11, 1, 19};  // 3, 11 and 19 share bucket 3
  // With mask 7, both 11 & 7 and 19 & 7 give 3. Bucket 1 is visited before bucket 3, and a new
  // entry goes to the head of its chain, hence 1 and then 19, 11, 3.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(htab_insert(t, keys[i], &items[i]), &items[i]);
  EXPECT_EQ(KeysInIterationOrder(t), (std::vector<uintptr_t>{1, 19, 11, 3}));
  EXPECT_EQ(t->count, 4u);
  htab_unmake(t);
}

TEST(HtabTest, InsertLookupRemove) {
  htab* t = htab_make(255, TextHash, TextEqual, nullptr, nullptr);
  Item a{}, b{}, c{};
  char key_a[] = "alpha";
  char same_as_a[] = "alpha";  // equal text, different pointer
  ASSERT_EQ(htab_insert(t, reinterpret_cast<uintptr_t>(key_a), &a), &a);
  EXPECT_EQ(a.link.key, reinterpret_cast<uintptr_t>(key_a));
  // A duplicate is refused with null and the first entry stays in place, so b never enters the
  // table and the count does not move.
  EXPECT_EQ(htab_insert(t, reinterpret_cast<uintptr_t>(same_as_a), &b), nullptr);
  EXPECT_EQ(t->count, 1u);
  ASSERT_EQ(htab_insert(t, reinterpret_cast<uintptr_t>("beta"), &c), &c);

  EXPECT_EQ(htab_lookup(t, reinterpret_cast<uintptr_t>(same_as_a)), &a);
  EXPECT_EQ(htab_lookup(t, reinterpret_cast<uintptr_t>("gamma")), nullptr);
  EXPECT_EQ(htab_remove(t, reinterpret_cast<uintptr_t>("gamma")), nullptr);
  EXPECT_EQ(t->count, 2u);
  EXPECT_EQ(htab_remove(t, reinterpret_cast<uintptr_t>("alpha")), &a);
  EXPECT_EQ(t->count, 1u);
  EXPECT_EQ(htab_lookup(t, reinterpret_cast<uintptr_t>("alpha")), nullptr);
  EXPECT_EQ(htab_lookup(t, reinterpret_cast<uintptr_t>("beta")), &c);
  htab_unmake(t);
}

TEST(HtabTest, RemoveFromMiddleOfChainKeepsTheRest) {
  htab* t = htab_make(3, nullptr, nullptr, nullptr, nullptr);  // 4 buckets
  Item items[3];
  // The keys are 1, 5 and 9, and each gives 1 under mask 3. The chain reads 9, 5, 1, so taking out
  // 5 has to join 9 to 1.
  for (int i = 0; i < 3; ++i) htab_insert(t, uintptr_t(1 + 4 * i), &items[i]);  // one chain
  EXPECT_EQ(htab_remove(t, 5), &items[1]);
  EXPECT_EQ(KeysInIterationOrder(t), (std::vector<uintptr_t>{9, 1}));
  htab_unmake(t);
}

TEST(HtabTest, RemoveNextEmptiesEveryBucket) {
  htab* t = htab_make(3, nullptr, nullptr, nullptr, nullptr);
  Item items[6];
  // The keys 0, 3, 6, 9, 12 and 15 land in buckets 0, 3, 2, 1, 0 and 3, so the walk meets chains
  // of one entry and of two.
  for (int i = 0; i < 6; ++i) htab_insert(t, uintptr_t(i * 3), &items[i]);
  std::vector<void*> seen;
  void* cursor = nullptr;
  uint32_t index = 0;
  while (void* e = htab_remove_next(t, &cursor, &index)) seen.push_back(e);
  EXPECT_EQ(seen.size(), 6u);
  for (Item& item : items) EXPECT_EQ(std::count(seen.begin(), seen.end(), &item), 1);
  // The size is the mask 3 here, so the bound is inclusive to reach all 4 buckets.
  for (uint32_t i = 0; i <= t->size; ++i) EXPECT_EQ(t->buckets[i], nullptr);
  EXPECT_EQ(t->count, 6u);  // left to the caller, who unmakes the table next
  htab_unmake(t);
}

int g_allocations = 0;
int g_frees = 0;
int g_fail_at = -1;  // allocation number that fails, -1 for none

void* HtabAlloc(size_t size) {
  // Allocations are numbered from 0, and the counter also advances on the call that fails.
  if (g_allocations++ == g_fail_at) return nullptr;
  return malloc(size);
}

void HtabFree(void* p) {
  ++g_frees;
  free(p);
}

TEST(HtabTest, UsesCallerAllocatorAndFreesPartialTable) {
  for (int fail_at : {-1, 0, 1}) {
    g_allocations = g_frees = 0;
    g_fail_at = fail_at;
    htab* t = htab_make(15, nullptr, nullptr, HtabAlloc, HtabFree);
    if (fail_at < 0) {
      ASSERT_NE(t, nullptr);
      htab_unmake(t);
    } else {
      EXPECT_EQ(t, nullptr) << fail_at;
    }
    // Whatever was obtained was given back.
    int obtained = fail_at < 0 ? g_allocations : fail_at;
    // With fail_at 1, allocation 0 succeeded and allocation 1 failed: g_allocations is 2, but just
    // one block was obtained and one free is due.
    EXPECT_EQ(g_frees, obtained) << fail_at;
  }
  g_fail_at = -1;
}

// Each character counts as its code minus 64, times a weight that depends on its position. '@' has
// code 64 and adds nothing, so a run of it moves the final 'A' to a chosen position without
// changing the sum.
TEST(HtabTest, StringHash) {
  struct Case {
    const char* text;
    uint32_t hash;
  };
  const Case cases[] = {
      {"ABC", 22},  // 1x1 + 2x3 + 3x5
      {"", 0},
      {"0", uint32_t(-16)},                      // below 64: negative terms, wrapping
      {"\xC0", uint32_t(-128)},                  // signed 8-bit character
      {"@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@A", 0},  // the 33rd character is ignored
      {"@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@A", 97},  // the 32nd weighs 97
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mark_hash_string_key(reinterpret_cast<uintptr_t>(c.text)), c.hash) << c.text;
  }
}

TEST(HtabTest, AdjPtr) {
  Item item{};
  EXPECT_EQ(htab_adj_ptr(&item.payload, offsetof(Item, payload)), &item);
  // Null must stay null; subtracting the offset from it would give a bad pointer that no longer
  // tests as null.
  EXPECT_EQ(htab_adj_ptr(nullptr, 16), nullptr);
}

}  // namespace htab_test

// Tests of the open-addressing hash maps and the splay-tree maps.
#include <gtest/gtest.h>
#include <stdint.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kvbase/hashmaps.h"
#include "kvbase/splaymaps.h"

namespace maps_test {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Keys are passed to the maps as a pointer plus a 16-bit length, so a test key must stay below
// 32768 characters for this cast to keep its value.
int16_t Len(const std::string& s) { return static_cast<int16_t>(s.size()); }

// Exposes slot numbers and lets tests break the structure on purpose.
class GenPtrSlots : public CharPtrGenPtrHashMap {
 public:
  using CharPtrGenPtrHashMap::CharPtrGenPtrHashMap;
  // A position is the address of an element of keys_, so subtracting the start of the array gives
  // the slot index. It needs a position of this very map, and a rebuild of the table makes an
  // older one meaningless.
  long SlotOf(Pix pos) const { return static_cast<const char**>(pos) - keys_; }
  // Raises the count without filling a slot, so that count and occupied slots disagree and
  // CheckInvariant has something to find.
  void MiscountEntries() { ++count_; }
};

class U32Slots : public CharPtrU32HashMap {
 public:
  using CharPtrU32HashMap::CharPtrU32HashMap;
  // Writes a status that the invariant check must reject, although the map is empty and its count
  // is right.
  void MarkSlotInvalid() { status_[0] = 7; }
};

class BrokenSplay : public U32GenPtrSplayMap {
 public:
  using U32GenPtrSplayMap::U32GenPtrSplayMap;
  // Keys are ordered by signed 32-bit difference. Against this new root key, 5 - 0x7FFFFFFF is
  // 0x80000006, which is negative, so a right child of 5 now lies on the wrong side of the root.
  void RaiseRootKey() { root_->key = 0x7FFFFFFF; }
};

class TextSplay : public CharPtrGenPtrSplayMap {
 public:
  using CharPtrGenPtrSplayMap::CharPtrGenPtrSplayMap;
  // The opposite error to the one made for the hash map: the tree holds one node more than it
  // counts.
  void MiscountEntries() { --count_; }
};

// Builds distinct keys such as key0, key1 and so on. Tests store the addresses of these strings as
// map values, so the vector must not be resized while a map refers to it.
std::vector<std::string> MakeKeys(int n, const char* prefix) {
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i) keys.push_back(prefix + std::to_string(i));
  return keys;
}

// Works for hash maps and splay trees alike: Next moves the position on and sets it to null after
// the last entry, which ends the loop. Hash maps give slot order, trees give key order.
template <typename Map>
std::vector<std::string> KeysInOrder(Map& map) {
  std::vector<std::string> out;
  for (Pix p = map.First(); p != nullptr; map.Next(&p)) {
    // Key yields a pointer to the stored text pointer. The length has to come from KeyLength,
    // because the text need not end in a zero byte.
    out.emplace_back(*map.Key(p), static_cast<size_t>(map.KeyLength(p)));
  }
  return out;
}

// With 10 slots the ninth insertion still fits, while the tenth brings the count plus one to 10
// and rebuilds to 100. A rebuild need not enlarge the table: at 100 slots the hundredth insertion
// leaves 100, all filled, and the next one gives 200. An initial size of 0 or below ends up as 100
// slots.
TEST(HashMapTest, GrowsOnlyWhenCountPlusOneReachesSize) {
  struct Case {
    int32_t initial;
    int inserts;
    int32_t size_after;
  };
  const Case cases[] = {
      {10, 9, 10},     {10, 10, 100},    // the 10th insertion rebuilds
      {100, 99, 100},  {100, 100, 100},  // rebuilt at 100 and filled completely
      {100, 101, 200}, {0, 1, 100},     {-5, 1, 100},
  };
  for (const Case& c : cases) {
    std::vector<std::string> keys = MakeKeys(c.inserts, "key");
    CharPtrGenPtrHashMap ptrs(nullptr, c.initial);
    CharPtrU32HashMap nums(7, c.initial);
    // Both maps get the same keys, so one expected size covers the pointer map and the number map.
    for (int i = 0; i < c.inserts; ++i) {
      void** value = ptrs.FindOrInsert(keys[i].data(), Len(keys[i]));
      // A new entry starts with the default given to the constructor, null here and 7 in the
      // number map. Reading it before the assignment also shows that the key was not found as an
      // existing one.
      EXPECT_EQ(*value, nullptr);
      *value = &keys[i];
      uint32_t* slot = nums.FindOrInsert(keys[i].data(), Len(keys[i]));
      EXPECT_EQ(*slot, 7u);
      *slot = uint32_t(i);
    }
    EXPECT_EQ(ptrs.Size(), c.size_after) << c.initial << "/" << c.inserts;
    EXPECT_EQ(nums.Size(), c.size_after) << c.initial << "/" << c.inserts;
    EXPECT_EQ(ptrs.Count(), c.inserts);
    // Values survive the rebuilds.
    for (int i = 0; i < c.inserts; ++i) {
      // Every position is looked up again after the last insertion, since the slot of a key can
      // change when the table is rebuilt.
      Pix p = ptrs.Seek(keys[i].data(), Len(keys[i]));
      ASSERT_NE(p, nullptr) << keys[i];
      EXPECT_EQ(*ptrs.Contents(p), &keys[i]);
      Pix q = nums.Seek(keys[i].data(), Len(keys[i]));
      ASSERT_NE(q, nullptr) << keys[i];
      EXPECT_EQ(*nums.Contents(q), uint32_t(i));
    }
    // A full table still answers an absent key.
    EXPECT_EQ(ptrs.Seek("absent", 6), nullptr);
    // In the case of 100 slots and 100 keys there is no empty slot to stop at, so the search has
    // to end after a full round.
    EXPECT_EQ(nums.Contains("absent", 6), 0);
    EXPECT_EQ(ptrs.CheckInvariant(), 1);
    EXPECT_EQ(nums.CheckInvariant(), 1);
  }
}

// The hashes are 97, 125, 104, 111 and 118, each 6 modulo 7. The expected slots fit a stride of
// hash / 7 modulo 7: for } that is 17 modulo 7 = 3, so 6 + 3 wraps to slot 2. For v it is 16
// modulo 7 = 2, which leads to slot 1.
TEST(HashMapTest, ProbesWithStrideThenLinearlyAndReusesDeletedSlots) {
  // One-letter keys hash to their byte; in 7 slots a, }, h, o and v all
  // start at slot 6 and differ in the stride to their second slot.
  GenPtrSlots map(nullptr, 7);
  for (const char* k : {"a", "}", "h", "o"}) map.FindOrInsert(k, 1);
  EXPECT_EQ(map.SlotOf(map.Seek("a", 1)), 6);
  EXPECT_EQ(map.SlotOf(map.Seek("}", 1)), 2);  // stride 3
  EXPECT_EQ(map.SlotOf(map.Seek("h", 1)), 0);  // stride 0 taken as 1
  EXPECT_EQ(map.SlotOf(map.Seek("o", 1)), 1);  // slot 0 taken, then the next
  // Iteration follows the slots 0, 1, 2 and 6, not the order of insertion.
  EXPECT_EQ(KeysInOrder(map), (std::vector<std::string>{"h", "o", "}", "a"}));

  map.Del("}", 1);
  map.Del("x", 1);  // absent: nothing changes
  EXPECT_EQ(map.Count(), 3);
  EXPECT_EQ(map.Seek("}", 1), nullptr);
  map.FindOrInsert("v", 1);  // passes o at 1, remembers deleted 2, stops at empty 3
  EXPECT_EQ(map.SlotOf(map.Seek("v", 1)), 2);

  map.Del("h", 1);  // a deleted slot does not end a search
  // The path to o runs through slot 6, which holds a, and slot 0, where h was deleted. If a
  // deleted slot counted as empty, the search would stop there and o would be lost.
  EXPECT_EQ(map.SlotOf(map.Seek("o", 1)), 1);
  // The slot numbers above hold for 7 slots only, so this confirms that no insertion caused a
  // rebuild.
  EXPECT_EQ(map.Size(), 7);
  EXPECT_EQ(map.CheckInvariant(), 1);
}

// The expected values follow from hash = hash * 16 + byte, with the whole hash shifted right by 24
// once its top nibble is set. Seven letters a give 0x67777771, which becomes 0x67, and the eighth
// gives 0x670 + 0x61 = 0x6d1. The byte 0xe9 is -23, wraps to 0xffffffe9 and becomes 0xff.
TEST(HashMapTest, KeysMatchIgnoringCaseAndHashLowerCase) {
  // With more slots than any of these hashes, a key's slot is its hash.
  struct Case {
    const char* key;
    long hash;
  };
  const Case cases[] = {
      {"ab", 0x672},                            // 0x61 * 16 + 0x62
      {"AB", 0x672},                            // folded before hashing
      {"aaaaaaaa", 0x6d1},                      // the top nibble filled: shifted down by 24
      {"abcdefghij", 0x6defa}, {"\xe9", 0xff},  // signed byte: -23 wraps, then the shift
  };
  for (const Case& c : cases) {
    // The largest hash here is 0x6defa, or 450298, so 500000 slots keep the modulo from changing
    // any of them.
    GenPtrSlots map(nullptr, 500000);
    int16_t length = static_cast<int16_t>(std::char_traits<char>::length(c.key));
    map.FindOrInsert(c.key, length);
    EXPECT_EQ(map.SlotOf(map.First()), c.hash) << c.key;
  }
  GenPtrSlots map(nullptr, 2000);
  map.FindOrInsert("ab", 2);
  EXPECT_EQ(map.Seek("AB", 2), map.Seek("ab", 2));

  CharPtrGenPtrHashMap ptrs(nullptr, 10);
  CharPtrU32HashMap nums(0, 10);
  ptrs.FindOrInsert("Name", 4);
  nums.FindOrInsert("Name", 4);
  // Both calls must find the existing entry and return the same value address; a second entry for
  // another spelling would also show in the counts below.
  EXPECT_EQ(ptrs.FindOrInsert("NAME", 4), ptrs.FindOrInsert("name", 4));
  EXPECT_EQ(nums.FindOrInsert("NAME", 4), nums.FindOrInsert("name", 4));
  EXPECT_EQ(ptrs.Count(), 1);
  EXPECT_EQ(nums.Count(), 1);
  // Length is part of the key; the texts need no terminator.
  EXPECT_EQ(ptrs.Seek("NAMES", 4), ptrs.Seek("name", 4));
  EXPECT_EQ(ptrs.Seek("Nam", 3), nullptr);

  CharPtrGenPtrSplayMap tree(nullptr);
  tree.FindOrInsert("Name", 4);
  tree.FindOrInsert("NAME", 4);
  // The trees compare bytes, so two spellings that share one entry in a hash map are two entries
  // here.
  EXPECT_EQ(tree.Count(), 2);
}

TEST(MapTest, EmptyMapsAndPositionEnds) {
  CharPtrGenPtrHashMap hash(nullptr, 10);
  CharPtrU32HashMap nums(0, 10);
  CharPtrGenPtrSplayMap text_tree(nullptr);
  U32GenPtrSplayMap num_tree(nullptr);
  EXPECT_EQ(hash.First(), nullptr);
  EXPECT_EQ(nums.First(), nullptr);
  EXPECT_EQ(text_tree.First(), nullptr);
  EXPECT_EQ(num_tree.First(), nullptr);
  EXPECT_EQ(text_tree.CheckInvariant(), 1);
  EXPECT_EQ(num_tree.CheckInvariant(), 1);

  hash.FindOrInsert("only", 4);
  num_tree.FindOrInsert(9);
  Pix p = hash.First();
  // Stepping past the last entry does two things: the call returns null and the position itself
  // becomes null, which is what loops test.
  EXPECT_EQ(hash.Next(&p), nullptr);
  EXPECT_EQ(p, nullptr);
  Pix q = num_tree.First();
  EXPECT_EQ(num_tree.Next(&q), nullptr);
  EXPECT_EQ(q, nullptr);
  // A null position has length 0 as its defined answer.
  EXPECT_EQ(hash.KeyLength(nullptr), 0);
}

// The message names the abstract map, not the concrete class, so the hash map and the splay tree
// with text keys and pointer values print the same text. The result is null in each case.
TEST(MapTest, NullPositionsAreReportedPerFamily) {
  CharPtrGenPtrHashMap hash(nullptr, 10);
  CharPtrGenPtrSplayMap text_tree(nullptr);
  CharPtrU32HashMap nums(0, 10);
  U32GenPtrSplayMap num_tree(nullptr);
  struct Case {
    std::function<const void*()> call;
    const char* message;
  };
  const Case cases[] = {
      {[&] { return hash.Key(nullptr); }, "CharPtrGenPtrMap **ERROR** null Pix\n"},
      {[&] { return hash.Contents(nullptr); }, "CharPtrGenPtrMap **ERROR** null Pix\n"},
      {[&] { return text_tree.Key(nullptr); }, "CharPtrGenPtrMap **ERROR** null Pix\n"},
      {[&] { return text_tree.Contents(nullptr); }, "CharPtrGenPtrMap **ERROR** null Pix\n"},
      {[&] { return nums.Key(nullptr); }, "CharPtrU32Map **ERROR** null Pix\n"},
      {[&] { return nums.Contents(nullptr); }, "CharPtrU32Map **ERROR** null Pix\n"},
      {[&] { return num_tree.Key(nullptr); }, "U32GenPtrMap **ERROR** null Pix\n"},
      {[&] { return num_tree.Contents(nullptr); }, "U32GenPtrMap **ERROR** null Pix\n"},
  };
  for (const Case& c : cases) {
    // Capturing has to start before the call and is ended by reading the text, so each case sees
    // its own message alone.
    CaptureStderr();
    const void* result = c.call();
    EXPECT_EQ(GetCapturedStderr(), c.message);
    EXPECT_EQ(result, nullptr);
  }
}

// Each map is damaged in its own way: a count too high, an unknown slot status, a key out of order
// and a count too low. The check must answer 0 and print one message under the abstract map's
// name.
TEST(MapTest, CheckInvariantReportsBrokenStructures) {
  GenPtrSlots hash(nullptr, 10);
  hash.FindOrInsert("a", 1);
  hash.MiscountEntries();
  U32Slots nums(0, 10);
  nums.MarkSlotInvalid();
  BrokenSplay tree(nullptr);
  for (uint32_t k : {5u, 1u, 9u}) tree.FindOrInsert(k);
  tree.Seek(1);  // root is 1 with 5 and 9 to its right
  tree.RaiseRootKey();
  TextSplay text_tree(nullptr);
  text_tree.FindOrInsert("a", 1);
  text_tree.MiscountEntries();
  struct Case {
    std::function<int()> check;
    const char* message;
  };
  const Case cases[] = {
      {[&] { return hash.CheckInvariant(); }, "CharPtrGenPtrMap **ERROR** invariant failure\n"},
      {[&] { return nums.CheckInvariant(); }, "CharPtrU32Map **ERROR** invariant failure\n"},
      {[&] { return tree.CheckInvariant(); }, "U32GenPtrMap **ERROR** invariant failure\n"},
      {[&] { return text_tree.CheckInvariant(); }, "CharPtrGenPtrMap **ERROR** invariant failure\n"},
  };
  for (const Case& c : cases) {
    CaptureStderr();
    EXPECT_EQ(c.check(), 0);
    EXPECT_EQ(GetCapturedStderr(), c.message);
  }
}

// Bytes decide first, so B (0x42) precedes a (0x61) and abc precedes b despite its length. Length
// matters when one key is the beginning of the other, as with a, ab and abc.
TEST(SplayMapTest, TextKeysOrderBytewiseShorterFirst) {
  CharPtrGenPtrSplayMap tree(nullptr);
  for (const char* k : {"b", "abc", "B", "ab", "a"}) {
    tree.FindOrInsert(k, static_cast<int16_t>(std::char_traits<char>::length(k)));
  }
  EXPECT_EQ(KeysInOrder(tree), (std::vector<std::string>{"B", "a", "ab", "abc", "b"}));
  std::vector<std::string> backwards;
  for (Pix p = tree.Last(); p != nullptr; tree.Prev(&p)) {
    backwards.emplace_back(*tree.Key(p), size_t(tree.KeyLength(p)));
  }
  EXPECT_EQ(backwards, (std::vector<std::string>{"b", "abc", "ab", "a", "B"}));
}

// The order is the sign of the 32-bit difference, not plain unsigned order. It is consistent only
// for keys that lie less than 2^31 apart.
TEST(SplayMapTest, NumberKeysOrderByWrappingDifference) {
  U32GenPtrSplayMap tree(nullptr);
  for (uint32_t k : {2u, 0xFFFFFFFFu, 1u}) tree.FindOrInsert(k);
  std::vector<uint32_t> keys;
  for (Pix p = tree.First(); p != nullptr; tree.Next(&p)) keys.push_back(*tree.Key(p));
  // 0xFFFFFFFF - 1 wraps to -2, so it sorts first.
  EXPECT_EQ(keys, (std::vector<uint32_t>{0xFFFFFFFFu, 1, 2}));
}

// Random insertions, deletions and lookups against an ordered model.
TEST(SplayMapTest, MatchesOrderedModelUnderRandomOperations) {
  // The seed is fixed, so a failing run can be repeated with the same sequence of operations.
  std::mt19937 rng(1234);
  std::vector<std::string> pool = MakeKeys(300, "k");
  CharPtrGenPtrSplayMap text_tree(nullptr);
  U32GenPtrSplayMap num_tree(nullptr);
  std::map<std::string, void*> text_model;
  std::map<uint32_t, void*> num_model;
  for (int step = 0; step < 6000; ++step) {
    size_t i = rng() % pool.size();
    const std::string& key = pool[i];
    // The value depends on the key alone, so inserting a present key again stores the same pointer
    // and the lookups below know what to expect.
    void* value = &pool[i];
    switch (rng() % 3) {
      case 0:
        *text_tree.FindOrInsert(key.data(), Len(key)) = value;
        *num_tree.FindOrInsert(uint32_t(i)) = value;
        text_model[key] = value;
        num_model[uint32_t(i)] = value;
        break;
      // The key may be absent at this point; deleting it must then change nothing, as erase does
      // in the model.
      case 1:
        text_tree.Del(key.data(), Len(key));
        num_tree.Del(uint32_t(i));
        text_model.erase(key);
        num_model.erase(uint32_t(i));
        break;
      default: {
        Pix t = text_tree.Seek(key.data(), Len(key));
        Pix n = num_tree.Seek(uint32_t(i));
        ASSERT_EQ(t != nullptr, text_model.count(key) == 1);
        ASSERT_EQ(n != nullptr, num_model.count(uint32_t(i)) == 1);
        if (t != nullptr) {
          EXPECT_EQ(*text_tree.Contents(t), value);
        }
        if (n != nullptr) {
          EXPECT_EQ(*num_tree.Contents(n), value);
        }
      }
    }
    // Checked at every 500th step to notice damage near the operation that caused it without
    // walking both trees 6000 times.
    if (step % 500 == 0) {
      ASSERT_EQ(text_tree.CheckInvariant(), 1);
      ASSERT_EQ(num_tree.CheckInvariant(), 1);
    }
  }
  std::vector<std::string> model_keys;
  for (auto& kv : text_model) model_keys.push_back(kv.first);
  // std::map orders strings by unsigned bytes with the shorter prefix first, the same order as the
  // tree, so both lists can be compared directly.
  EXPECT_EQ(KeysInOrder(text_tree), model_keys);
  EXPECT_EQ(text_tree.Count(), int32_t(text_model.size()));
  std::vector<uint32_t> nums, model_nums;
  for (Pix p = num_tree.First(); p != nullptr; num_tree.Next(&p)) nums.push_back(*num_tree.Key(p));
  for (auto& kv : num_model) model_nums.push_back(kv.first);
  // The number keys stay below 300, where wrapping and plain unsigned order agree.
  EXPECT_EQ(nums, model_nums);
  EXPECT_EQ(num_tree.Count(), int32_t(num_model.size()));
}

TEST(SplayMapTest, DegenerateTreeCopiesAndClearsWithoutRecursion) {
  // Ascending insertions leave a path as deep as the tree is large.
  constexpr uint32_t kKeys = 200000;
  U32GenPtrSplayMap tree(nullptr);
  // Each new largest key becomes the root with the older tree to its left. A copy or clear that
  // recursed once per level would need 200000 stack frames.
  for (uint32_t k = 0; k < kKeys; ++k) *tree.FindOrInsert(k) = &tree;
  U32GenPtrSplayMap copy(tree);
  EXPECT_EQ(copy.Count(), int32_t(kKeys));
  EXPECT_EQ(copy.CheckInvariant(), 1);
  // Key 0 sits at the far end of the path, so finding it with its value shows that the copy
  // reached the bottom.
  EXPECT_EQ(*copy.Contents(copy.Seek(0)), &tree);
  tree.Clear();
  EXPECT_EQ(tree.Count(), 0);
  EXPECT_EQ(tree.First(), nullptr);
  EXPECT_NE(copy.Seek(kKeys - 1), nullptr);  // the copy owns its own nodes
}

// A call qualified with the abstract class runs that class's own version instead of the override.
// These versions must agree with the specialised ones, down to the position returned and the
// folding of case.
TEST(MapTest, GenericOperationsOfTheAbstractMaps) {
  CharPtrGenPtrHashMap hash(nullptr, 10);
  CharPtrGenPtrHashMap other(nullptr, 10);
  hash.FindOrInsert("Alpha", 5);
  hash.FindOrInsert("beta", 4);
  other.FindOrInsert("Alpha", 5);
  EXPECT_EQ(hash.CharPtrGenPtrMap::Seek("ALPHA", 5), hash.Seek("alpha", 5));
  EXPECT_EQ(hash.CharPtrGenPtrMap::Seek("alph", 4), nullptr);
  EXPECT_EQ(hash.Owns(hash.Seek("beta", 4)), 1);
  // The other map holds an equal key, so ownership has to be decided by the position and not by
  // the key it leads to.
  EXPECT_EQ(hash.Owns(other.First()), 0);
  EXPECT_EQ(hash.Owns(nullptr), 0);
  hash.CharPtrGenPtrMap::Clear();
  EXPECT_EQ(hash.Count(), 0);
  EXPECT_EQ(hash.First(), nullptr);

  CharPtrU32HashMap nums(0, 10);
  nums.FindOrInsert("x", 1);
  nums.FindOrInsert("y", 1);
  EXPECT_EQ(nums.CharPtrU32Map::Seek("Y", 1), nums.Seek("y", 1));
  nums.CharPtrU32Map::Clear();
  EXPECT_EQ(nums.Count(), 0);

  U32GenPtrSplayMap tree(nullptr);
  for (uint32_t k : {3u, 1u, 2u}) tree.FindOrInsert(k);
  // Seek may rearrange the tree, but it moves links and not nodes, so both calls return the same
  // address in whichever order they run.
  EXPECT_EQ(tree.U32GenPtrMap::Seek(2), tree.Seek(2));
  EXPECT_EQ(tree.U32GenPtrMap::Contains(4), 0);
  tree.U32GenPtrMap::Clear();
  EXPECT_EQ(tree.Count(), 0);
  EXPECT_EQ(tree.CheckInvariant(), 1);
}

}  // namespace maps_test

// The identifier map agrees with a standard map through any mix of changes, the
// node pool hands each block to one user at a time, row orders agree with their
// definitions, and pruning a version chain keeps exactly what reads at the kept times see.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kvstore/oid_map.h"
#include "kvstore/versioned_table.h"
#include "kvstore/write_arena.h"

namespace kvstore {
namespace {

TEST(OidMapTest, AgreesWithAStandardMapThroughInsertsAndErasures) {
  std::mt19937 random(7);
  OidMap<int> map;
  std::map<uint32_t, int> expected;
  for (int step = 0; step < 20000; ++step) {
    // Few distinct keys, so that probe chains collide, wrap and get erased into: far
    // apart, or a dense range whose neighbours share their runs of slots.
    const uint32_t key = random() % 2 == 0 ? random() % 300 * 4096 : 70000 + random() % 200;
    switch (random() % 4) {
      case 0:
      case 1: {
        bool inserted = false;
        map.FindOrInsert(key, &inserted) = step;
        EXPECT_EQ(inserted, expected.count(key) == 0);
        expected[key] = step;
        break;
      }
      case 2:
        EXPECT_EQ(map.Erase(key), expected.erase(key) == 1);
        break;
      case 3: {
        // Changed in place, or erased when the value it held was odd.
        bool called = false;
        map.ChangeOrErase(key, [&](int& value) {
          called = true;
          return value++ % 2 != 0;
        });
        auto it = expected.find(key);
        EXPECT_EQ(called, it != expected.end());
        if (it != expected.end() && it->second++ % 2 != 0) expected.erase(it);
        break;
      }
    }
    if (step % 1000 == 0) map.reserve(map.size() + 50);
    if (step % 7000 == 6999) {
      map.EraseAll();
      expected.clear();
      EXPECT_EQ(map.Find(key), nullptr);
    }
  }
  ASSERT_EQ(map.size(), expected.size());
  for (const auto& [key, value] : expected) {
    const int* found = map.Find(key);
    ASSERT_NE(found, nullptr) << key;
    EXPECT_EQ(*found, value);
  }
  std::map<uint32_t, int> walked(map.begin(), map.end());
  EXPECT_EQ(walked, expected);
  EXPECT_EQ(map.Find(12345), nullptr);
}

TEST(OidMapTest, GrowingMovesNoEntryAndKeepsTheirOrder) {
  OidMap<std::string> map;
  map.FindOrInsert(7) = "seven";
  const std::string* seven = map.Find(7);
  for (uint32_t key = 100; key < 100000; ++key) map.FindOrInsert(key) = std::to_string(key);
  map.reserve(300000);
  EXPECT_EQ(map.Find(7), seven);
  EXPECT_EQ(*seven, "seven");
  // Insertion order; an erasure moves the last entry into the hole.
  ASSERT_TRUE(map.Erase(100));
  std::vector<uint32_t> keys;
  for (const auto& [key, value] : map) {
    EXPECT_EQ(value, key == 7 ? "seven" : std::to_string(key));
    keys.push_back(key);
  }
  ASSERT_EQ(keys.size(), 99900u);
  EXPECT_EQ(keys[0], 7u);
  EXPECT_EQ(keys[1], 99999u);
  EXPECT_EQ(keys[2], 101u);
  EXPECT_EQ(keys.back(), 99998u);
  OidMap<std::string> moved = std::move(map);
  EXPECT_EQ(moved.Find(7), seven);
  EXPECT_TRUE(map.empty());
  map.FindOrInsert(1) = "one";
  EXPECT_EQ(*map.Find(1), "one");
}

// Entry-point rows: a key part, then an 8-byte suffix (class, object).
std::string SuffixedRow(const std::string& part, uint32_t oid) {
  std::string row = part + std::string(4, '\0');
  for (int shift = 24; shift >= 0; shift -= 8) row += static_cast<char>(oid >> shift);
  return row;
}

// The blocks each thread took (taken[t]), aligned and still holding thread t's mark
// (t + 1) at both ends: a block handed out twice shows another thread's mark. All of
// them go into `distinct`.
void ExpectMarkedBlocks(const std::vector<std::vector<void*>>& taken, size_t block_size, std::set<void*>* distinct) {
  for (size_t t = 0; t < taken.size(); ++t) {
    const auto mark = static_cast<unsigned char>(t + 1);
    for (void* block : taken[t]) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u);
      const auto* bytes = static_cast<const unsigned char*>(block);
      ASSERT_EQ(bytes[0], mark);
      ASSERT_EQ(bytes[block_size - 1], mark);
      distinct->insert(block);
    }
  }
}

TEST(NodePoolTest, ThreadsGetBlocksOfTheirOwnAndFreedBlocksComeBack) {
  constexpr size_t kBlock = 120;
  NodePool pool(kBlock);
  // Threads take blocks at once, well past the first chunks, and fill them with their
  // own mark: a block handed out twice shows another thread's mark.
  constexpr int kThreads = 4;
  constexpr int kBlocks = 30000;
  std::vector<std::vector<void*>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kBlocks; ++i) {
        void* block = pool.allocate(i % 2 ? kBlock : kBlock / 2, alignof(std::max_align_t));
        std::memset(block, t + 1, kBlock);
        taken[t].push_back(block);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<void*> distinct;
  ExpectMarkedBlocks(taken, kBlock, &distinct);
  EXPECT_EQ(distinct.size(), size_t{kThreads * kBlocks});
  // Freed blocks are handed out again before any new one is cut.
  std::set<void*> freed;
  for (int i = 0; i < 100; ++i) {
    freed.insert(taken[0][i]);
    pool.deallocate(taken[0][i], kBlock, alignof(std::max_align_t));
  }
  for (int i = 0; i < 100; ++i) EXPECT_EQ(freed.count(pool.allocate(kBlock, alignof(std::max_align_t))), 1u);
  // A batch counts as its pool, which takes back what the batch handed out.
  std::set<void*> left;
  {
    NodePool::Batch batch(&pool, 10);
    EXPECT_TRUE(batch.is_equal(pool));
    EXPECT_TRUE(pool.is_equal(batch));
    EXPECT_FALSE(NodePool(kBlock).is_equal(batch));
    for (int i = 0; i < 6; ++i) {
      void* block = batch.allocate(kBlock, alignof(std::max_align_t));
      EXPECT_EQ(distinct.count(block), 0u);
      pool.deallocate(block, kBlock, alignof(std::max_align_t));  // the pool frees a batch's block
      left.insert(block);
    }
  }
  std::set<void*> again;
  for (int i = 0; i < 10; ++i) again.insert(pool.allocate(kBlock, alignof(std::max_align_t)));
  for (void* block : left) EXPECT_EQ(again.count(block), 1u);
  // A larger request is not cut from a block.
  void* large = pool.allocate(kBlock * 4, alignof(std::max_align_t));
  std::memset(large, 0, kBlock * 4);
  EXPECT_EQ(distinct.count(large), 0u);
  pool.deallocate(large, kBlock * 4, alignof(std::max_align_t));
}

// Batches take the pool's freed blocks first, then new ones across chunks; threads
// taking batches at once never share a block, and what a batch leaves goes back.
TEST(NodePoolTest, BatchesTakeFreedBlocksThenNewOnesAndGiveBackWhatIsLeft) {
  constexpr size_t kBlock = 112;
  NodePool pool(kBlock);
  std::set<void*> freed;
  std::vector<void*> first;
  for (int i = 0; i < 50; ++i) first.push_back(pool.allocate(kBlock, alignof(std::max_align_t)));
  for (void* block : first) {
    freed.insert(block);
    pool.deallocate(block, kBlock, alignof(std::max_align_t));
  }
  // Batches of several chunks' worth each (the first chunks hold a few hundred blocks).
  constexpr int kThreads = 4;
  constexpr size_t kCount = 20000;
  constexpr size_t kUsed = kCount - 7;  // the last few stay unused
  std::vector<std::vector<void*>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      NodePool::Batch batch(&pool, kCount);
      for (size_t i = 0; i < kUsed; ++i) {
        void* block = batch.allocate(kBlock, alignof(std::max_align_t));
        std::memset(block, t + 1, kBlock);
        taken[t].push_back(block);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<void*> distinct;
  ExpectMarkedBlocks(taken, kBlock, &distinct);
  size_t reused = 0;
  for (void* block : freed) reused += distinct.count(block);
  EXPECT_EQ(distinct.size(), kThreads * kUsed);
  EXPECT_EQ(reused, freed.size());  // every freed block went to a batch
  // The blocks the batches left are the next ones the pool hands out.
  for (size_t i = 0; i < kThreads * (kCount - kUsed); ++i) {
    void* block = pool.allocate(kBlock, alignof(std::max_align_t));
    EXPECT_EQ(distinct.count(block), 0u);
    EXPECT_TRUE(distinct.insert(block).second);
  }
}

// A tree of the pool makes its nodes in a batch's blocks while the batch is in use on
// its thread, and in the pool's own once the batch is spent or out of use.
TEST(NodePoolTest, ATreeMakesItsNodesInTheBatchInUse) {
  NodePool pool(kRowNodeBytes);
  VersionedTable table(KeyOrder::Bytes(), &pool);
  VersionedTable::Rows& rows = table.mutable_rows();
  // A row lies inside its node.
  auto node_of = [](VersionedTable::Rows::iterator row) { return reinterpret_cast<const char*>(&*row); };
  NodePool::Batch batch(&pool, 3);
  std::vector<std::pair<char*, char*>> pieces = batch.FreshPieces(size_t{1} << 20);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(static_cast<size_t>(pieces[0].second - pieces[0].first), 3 * kRowNodeBytes);
  NodePool::Touch(pieces[0].first, pieces[0].second);
  auto in_batch = [&](const char* node) { return node >= pieces[0].first && node < pieces[0].second; };
  const char* outside = node_of(rows.emplace("a", VersionChain()).first);  // no batch in use
  EXPECT_FALSE(in_batch(outside));
  std::set<const char*> made;
  {
    NodePool::UseBatch use(&batch);
    for (const char* key : {"b", "c", "d"}) made.insert(node_of(rows.emplace(key, VersionChain()).first));
    // Another thread's nodes come from the pool.
    std::thread([&] { EXPECT_FALSE(in_batch(node_of(rows.emplace("e", VersionChain()).first))); }).join();
    EXPECT_FALSE(in_batch(node_of(rows.emplace("f", VersionChain()).first)));  // the batch is spent
    NodePool::UseBatch none(nullptr);
    EXPECT_FALSE(in_batch(node_of(rows.emplace("g", VersionChain()).first)));
  }
  ASSERT_EQ(made.size(), 3u);
  for (const char* node : made) EXPECT_TRUE(in_batch(node));
  EXPECT_EQ(rows.size(), 7u);
}

TEST(NodePoolTest, LargeChunksGoBackToTheArenaWithThePool) {
  constexpr size_t kBlock = 128;
  constexpr size_t kLarge = WriteArenaMemory::kLargeBlock;
  WriteArenaMemory* arena = WriteArenaMemory::Shared();
  size_t kept_while_alive = 0;
  {
    NodePool pool(kBlock);
    // Past the smaller first chunks and through at least three large ones.
    for (size_t i = 0; i < 5 * kLarge / kBlock; ++i) {
      std::memset(pool.allocate(kBlock, alignof(std::max_align_t)), 0x5a, kBlock);
    }
    kept_while_alive = arena->kept_bytes();
  }
  if (kept_while_alive + 3 * kLarge > WriteArenaMemory::kKeptBytes) GTEST_SKIP() << "the arena keeps its bound";
  // Every large chunk is kept for the next write set or pool.
  EXPECT_GE(arena->kept_bytes(), kept_while_alive + 3 * kLarge);
}

int Sign(int c) { return (c > 0) - (c < 0); }

// Suffixed order by its definition: rows shorter than the suffix by their bytes; else
// the key parts in byte order (a shorter prefix first), then the suffixes.
int SuffixedOrder(const std::string& a, const std::string& b, size_t suffix) {
  if (a.size() < suffix || b.size() < suffix) return Sign(a.compare(b));
  const int c = Sign(a.compare(0, a.size() - suffix, b, 0, b.size() - suffix));
  if (c != 0) return c;
  return Sign(a.compare(a.size() - suffix, suffix, b, b.size() - suffix, suffix));
}

TEST(KeyOrderTest, ByteAndSuffixedOrdersAgreeWithTheirDefinitions) {
  // Few distinct bytes (0x00 and 0xff among them), so that pairs share long prefixes;
  // the second row of a pair is mostly made from the first.
  std::mt19937 rng(11);
  const char alphabet[] = {'\0', 'a', 'b', '\xff'};
  auto random_row = [&] {
    std::string row(rng() % 21, '\0');
    for (char& c : row) c = alphabet[rng() % 4];
    return row;
  };
  const auto bytes = KeyOrder::Bytes();
  const auto by4 = KeyOrder::Suffixed(4);
  const auto by8 = KeyOrder::Suffixed(8);
  for (int i = 0; i < 20000; ++i) {
    const std::string a = random_row();
    std::string b;
    switch (rng() % 4) {
      case 0:
        b = random_row();
        break;
      case 1:  // one byte changed
        b = a;
        if (!b.empty()) b[rng() % b.size()] = alphabet[rng() % 4];
        break;
      case 2:  // cut short
        b = a.substr(0, a.empty() ? 0 : rng() % a.size());
        break;
      default:  // longer by a few bytes, anywhere
        b = a;
        b.insert(rng() % (b.size() + 1), random_row().substr(0, 1 + rng() % 3));
        break;
    }
    SCOPED_TRACE(::testing::PrintToString(a) + " vs " + ::testing::PrintToString(b));
    ASSERT_EQ(bytes->Compare(a, b), Sign(a.compare(b)));
    ASSERT_EQ(by4->Compare(a, b), SuffixedOrder(a, b, 4));
    ASSERT_EQ(by8->Compare(a, b), SuffixedOrder(a, b, 8));
    ASSERT_EQ(by8->Compare(b, a), -by8->Compare(a, b));
  }
}

// A search among packed rows that starts where the last one ended finds what a whole
// search finds, for keys asked for in order (as a commit's rows come) and out of it.
TEST(PackedRowsTest, ASearchFromTheLastPlaceFindsWhatAWholeSearchFinds) {
  const auto order = KeyOrder::Bytes();
  PackedRows rows;
  std::vector<std::string> keys;
  for (int i = 0; i < 3000; i += 3) keys.push_back(std::to_string(100000 + i));
  for (size_t i = 0; i < keys.size(); ++i) ASSERT_TRUE(rows.Append(keys[i], 1, "v"));
  for (size_t i = 0; i < keys.size(); i += 7) rows.SetGone(i);
  std::mt19937 random(5);
  std::vector<std::string> asked;
  for (int i = 0; i < 2000; ++i) asked.push_back(std::to_string(99990 + random() % 3020));
  std::vector<std::string> sorted = asked;
  std::sort(sorted.begin(), sorted.end());
  for (const auto* sequence : {&sorted, &asked}) {
    size_t from = 0;
    for (const std::string& key : *sequence) {
      SCOPED_TRACE(key);
      const size_t expected = rows.Find(*order, key);
      ASSERT_EQ(rows.Find(*order, key, &from), expected);
      ASSERT_EQ(from, std::min(rows.LowerBound(*order, key), rows.size()));
    }
  }
}

// Rows read from a snapshot go packed when they have one present version and come in
// order, else into the tree; a key is refused the second time wherever it went. The
// cursor walks both as one table from any key, and a packed row taken into the tree
// is walked once, with its version.
TEST(VersionedTableTest, LoadedRowsArePackedOrTreeRowsAndWalkAsOneTable) {
  VersionedTable table(KeyOrder::Bytes());
  auto chain = [](std::initializer_list<std::pair<LTime, const char*>> versions) {
    VersionChain c;
    for (const auto& [time, value] : versions) {
      c.Apply(time, value ? std::optional<std::string>(value) : std::nullopt);
    }
    return c;
  };
  struct {
    const char* key;
    VersionChain chain;
    bool added;
  } loaded[] = {
      {"b", chain({{3, "b3"}}), true},
      {"d", chain({{2, "d2"}, {5, "d5"}}), true},  // two versions: the tree
      {"f", chain({{4, "f4"}}), true},
      {"c", chain({{1, "c1"}}), true},  // out of order: the tree
      {"f", chain({{6, "f6"}}), false},
      {"d", chain({{7, "d7"}}), false},
      {"h", chain({{2, nullptr}, {6, "h6"}}), true},  // erased, then present: the tree
      {"j", chain({{1, ""}}), true},
  };
  for (auto& row : loaded) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(table.AddLoaded(row.key, std::move(row.chain)), row.added);
  }
  table.FinishLoad();
  EXPECT_EQ(table.packed().live(), 3u);  // b f j
  EXPECT_EQ(table.rows().size(), 3u);    // c d h
  auto walk = [&](const std::string& from, LTime time) {
    std::string seen;
    for (RowCursor row(table, from); !row.done(); row.Next()) {
      const std::optional<std::string_view> value = row.At(time);
      seen += row.key() + "=" + std::string(value.value_or("-")) + (row.packed() ? "p " : " ");
    }
    return seen;
  };
  EXPECT_EQ(walk("", 10), "b=b3p c=c1 d=d5 f=f4p h=h6 j=p ");
  EXPECT_EQ(walk("c", 3), "c=c1 d=d2 f=-p h=- j=p ");
  EXPECT_EQ(walk("e", 10), "f=f4p h=h6 j=p ");
  EXPECT_EQ(walk("k", 10), "");
  EXPECT_EQ(table.At("f", 4), std::optional<std::string_view>("f4"));
  EXPECT_EQ(table.At("f", 3), std::nullopt);
  EXPECT_EQ(table.At("e", 10), std::nullopt);
  // A change to a packed row takes it into the tree, its version first.
  table.Apply("f", 8, std::nullopt);
  EXPECT_EQ(table.packed().live(), 2u);
  EXPECT_EQ(walk("", 5), "b=b3p c=c1 d=d5 f=f4 h=- j=p ");
  EXPECT_EQ(walk("", 8), "b=b3p c=c1 d=d5 f=- h=h6 j=p ");
  EXPECT_FALSE(table.empty());
}

TEST(VersionedTableTest, TheNotedEndOfARunFindsPlacesNearItUntilARowIsErased) {
  VersionedTable table(KeyOrder::Suffixed(8));
  auto add = [&](const std::string& row) { return table.mutable_rows().emplace(row, VersionChain()).first; };
  for (uint32_t oid = 1; oid <= 100; ++oid) add(SuffixedRow("k", oid * 10));
  add(SuffixedRow("kk", 5));
  auto last = table.mutable_rows().find(SuffixedRow("k", 1000));
  VersionedTable::Rows::iterator place;
  EXPECT_FALSE(table.NearRunEnd(SuffixedRow("k", 1001), &place));  // nothing noted yet
  table.NoteRunEnd(std::prev(last));  // not the end of its run: ignored
  EXPECT_FALSE(table.NearRunEnd(SuffixedRow("k", 1001), &place));
  table.NoteRunEnd(last);
  struct Case {
    uint32_t oid;
    bool near;
    uint32_t before;  // the oid of the "k" row it goes before; 0 for the "kk" row
  } cases[] = {{1001, true, 0}, {995, true, 1000}, {1000, true, 1000}, {851, true, 860},
               {200, false, 0}, {5, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oid);
    ASSERT_EQ(table.NearRunEnd(SuffixedRow("k", c.oid), &place), c.near);
    if (c.near) {
      EXPECT_EQ(place->first, c.before ? SuffixedRow("k", c.before) : SuffixedRow("kk", 5));
    }
  }
  EXPECT_FALSE(table.NearRunEnd(SuffixedRow("j", 1), &place));  // another key part
  // Rows joined after the noted end are stepped over; the new end is noted in turn.
  for (uint32_t oid = 1001; oid <= 1005; ++oid) add(SuffixedRow("k", oid));
  ASSERT_TRUE(table.NearRunEnd(SuffixedRow("k", 1006), &place));
  EXPECT_EQ(place->first, SuffixedRow("kk", 5));
  table.NoteRunEnd(add(SuffixedRow("k", 1006)));
  ASSERT_TRUE(table.NearRunEnd(SuffixedRow("k", 1007), &place));
  // Erasing any row forgets every noted end (the noted row may be the one erased).
  table.Erase(table.mutable_rows().find(SuffixedRow("k", 1006)));
  EXPECT_FALSE(table.NearRunEnd(SuffixedRow("k", 1007), &place));
  // A table in plain byte order notes nothing.
  VersionedTable plain(KeyOrder::Bytes());
  auto row = plain.mutable_rows().emplace("a", VersionChain()).first;
  plain.mutable_rows().emplace("a1", VersionChain());
  plain.NoteRunEnd(std::next(row));
  EXPECT_FALSE(plain.NearRunEnd("a2", &place));
}

TEST(VersionedTableTest, RunEndsOfMoreKeyPartsThanKeptFindTheirPlaceOrNothing) {
  // Twice as many key parts as the table keeps: parts displace each other, and a part
  // looked up either finds the exact place of a new row or is not found.
  VersionedTable table(KeyOrder::Suffixed(8));
  auto& rows = table.mutable_rows();
  constexpr int kParts = 8192;
  for (int part = 0; part < kParts; ++part) {
    const std::string key = "p" + std::to_string(part);
    rows.emplace(SuffixedRow(key, 1), VersionChain());
    table.NoteRunEnd(rows.emplace(SuffixedRow(key, 3), VersionChain()).first);
  }
  int found = 0;
  for (int part = 0; part < kParts; ++part) {
    const std::string key = "p" + std::to_string(part);
    for (uint32_t oid : {2u, 4u}) {
      VersionedTable::Rows::iterator place;
      if (!table.NearRunEnd(SuffixedRow(key, oid), &place)) continue;
      ++found;
      ASSERT_EQ(place, rows.lower_bound(SuffixedRow(key, oid))) << key << " " << oid;
    }
  }
  EXPECT_GT(found, kParts / 2);  // most parts noted last are still kept
}

// A chain of versions at times 2, 4, 6 (6 an erasure) and 8.
VersionChain Chain() {
  VersionChain chain;
  chain.Apply(2, std::string("a"));
  chain.Apply(4, std::string("b"));
  chain.Apply(6, std::nullopt);
  chain.Apply(8, std::string("c"));
  return chain;
}

std::string Seen(const VersionChain& chain, LTime time) {
  const std::string* v = chain.At(time);
  return v ? *v : "-";
}

TEST(VersionChainTest, PruningKeepsWhatTheKeptTimesSee) {
  struct Case {
    std::vector<LTime> times;
    LTime horizon;
    std::vector<LTime> kept;  // times of the versions left
  } cases[] = {
      {{}, 8, {8}},
      {{}, 5, {4, 6, 8}},       // the erasure at 6 follows a seen version
      {{}, 7, {8}},             // a leading erasure goes
      {{3}, 8, {2, 8}},
      {{4, 5}, 9, {4, 8}},
      {{1}, 8, {8}},            // nothing existed at 1
      {{2, 4, 6}, 8, {2, 4, 6, 8}},
      {{7}, 9, {8}},            // absent at 7: the erasure is not needed first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("horizon " + std::to_string(c.horizon));
    VersionChain chain = Chain();
    const VersionChain before = Chain();
    chain.Prune(c.times, c.horizon);
    std::vector<LTime> kept;
    for (size_t i = 0; i < chain.size(); ++i) kept.push_back(chain[i].time);
    EXPECT_EQ(kept, c.kept);
    for (LTime t : c.times) EXPECT_EQ(Seen(chain, t), Seen(before, t)) << "at " << t;
    for (LTime t = c.horizon; t < 12; ++t) EXPECT_EQ(Seen(chain, t), Seen(before, t)) << "at " << t;
  }
  VersionChain erased;
  erased.Apply(3, std::nullopt);
  erased.Prune({}, 5);
  EXPECT_TRUE(erased.empty());
}

TEST(VersionChainTest, TakingTheNewestVersionBackRestoresTheChain) {
  VersionChain chain = Chain();
  EXPECT_EQ(chain.PopNewest(), std::optional<std::string>("c"));
  EXPECT_EQ(chain.PopNewest(), std::nullopt);  // the erasure
  EXPECT_EQ(Seen(chain, 9), "b");
  chain.PopNewest();
  EXPECT_EQ(chain.PopNewest(), std::optional<std::string>("a"));
  EXPECT_TRUE(chain.empty());
}

TEST(VersionChainTest, AChainTakenBackToOneVersionGrowsAgain) {
  VersionChain chain = Chain();
  chain.PopNewest();
  chain.PopNewest();
  chain.PopNewest();
  ASSERT_EQ(chain.size(), 1u);
  chain.Apply(5, std::string("d"));
  chain.Apply(5, std::string("e"));  // the same time replaces
  chain.Apply(7, std::nullopt);
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(Seen(chain, 4), "a");
  EXPECT_EQ(Seen(chain, 6), "e");
  EXPECT_EQ(Seen(chain, 7), "-");
  VersionChain moved = std::move(chain);
  EXPECT_EQ(moved.size(), 3u);
  EXPECT_EQ(moved.newest().time, 7u);
}

}  // namespace
}  // namespace kvstore

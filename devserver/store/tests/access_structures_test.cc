// Indexes and entry-point dictionaries: key order of the shared key
// comparison both ways, ranges, class filters, upkeep, unique keys and bad
// input.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <tuple>
#include <vector>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "kvstore/store.h"
#include "store_fixture.h"

namespace kvstore {
namespace access_structures_test {

KvStatus Err(KvStatus code) { return KV_STS_WITH_SEV(code, KV_SEV_ERROR); }

std::string Int32Key(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// A two-segment key: a signed 32-bit value and one unsigned byte.
std::string PairKey(int32_t a, uint8_t b) { return Int32Key(a) + static_cast<char>(b); }

class AccessStructuresTest : public StoreFixture {
 protected:
  static constexpr Oid kIndex = 900;
  static constexpr Oid kAttr = 800;

  void Commit(Transaction& txn) {
    LTime t = 0;
    ASSERT_EQ(store_->Commit(txn, CommitCheck{}, &t), STS_SS_NORMAL);
  }
  std::vector<Oid> ScanOids(const ReadView& view, const IndexRange& range, bool reverse,
                            const std::vector<Oid>& classes = {}) {
    std::vector<IndexEntry> entries;
    KvStatus st = store_->IndexScan(view, kIndex, range, reverse, classes, &entries);
    EXPECT_TRUE(st == STS_SS_NORMAL || st == STS_KVS_IDXKEYNOTFOUND) << st;
    std::vector<Oid> oids;
    for (const auto& e : entries) oids.push_back(e.oid);
    return oids;
  }
};

// A range over a one-segment index is read from its start key to past its end key, in
// the segment's own order (here descending), uncommitted entries included.
TEST_F(AccessStructuresTest, OneSegmentRangesStartAtTheirStartKey) {
  kvs_key_dsc dsc;
  ASSERT_EQ(kvs_index_key_dsc_init(&dsc, 1, KVS_KEY_INT32, 4, 0), 1u);
  auto txn = Begin();
  ASSERT_EQ(store_->IndexCreate(*txn, kIndex, dsc, false,
                                {{Int32Key(1), 1, 10}, {Int32Key(3), 2, 10}, {Int32Key(3), 3, 10}, {Int32Key(8), 4, 10}},
                                nullptr),
            STS_SS_NORMAL);
  Commit(*txn);
  auto more = Begin();
  ASSERT_EQ(store_->IndexInsert(*more, kIndex, {{Int32Key(5), 5, 10}, {Int32Key(-2), 6, 10}}, nullptr), STS_SS_NORMAL);
  // Descending: 8 5 3 3 1 -2.
  const struct {
    int32_t start, end;
    uint8_t start_kind, end_kind;
    std::vector<Oid> oids;
  } cases[] = {
      {5, 1, kBoundGe, kBoundLe, {5, 2, 3, 1}},
      {5, 1, kBoundGt, kBoundLt, {2, 3}},
      {3, 3, kBoundGe, kBoundLe, {2, 3}},
      {9, -5, kBoundGe, kBoundLe, {4, 5, 2, 3, 1, 6}},
      {0, -1, kBoundGe, kBoundLe, {}},
  };
  for (const auto& c : cases) {
    IndexRange range;
    range.start = Int32Key(c.start);
    range.start_kinds[0] = c.start_kind;
    range.end = Int32Key(c.end);
    range.end_kinds[0] = c.end_kind;
    EXPECT_EQ(ScanOids(ReadView::Of(*more), range, false), c.oids) << c.start << ".." << c.end;
  }
}

TEST_F(AccessStructuresTest, IndexScansFollowTheKeyOrderBothWaysAndThroughUpkeep) {
  kvs_key_dsc dsc;
  ASSERT_EQ(kvs_index_key_dsc_init(&dsc, 2, KVS_KEY_INT32, 4, 1, KVS_KEY_UINT8, 1, 0), 1u);
  auto txn = Begin();
  // Existing instances indexed at creation: negative numbers must sort first,
  // which plain byte order of little-endian keys would get wrong.
  ASSERT_EQ(store_->IndexCreate(*txn, kIndex, dsc, false,
                                {{PairKey(5, 1), 1, 10}, {PairKey(-3, 0), 2, 10}, {PairKey(300, 0), 3, 11}},
                                nullptr),
            STS_SS_NORMAL);
  // The second segment is descending: (5, 9) comes before (5, 1).
  ASSERT_EQ(store_->IndexInsert(*txn, kIndex, {{PairKey(5, 9), 4, 10}, {PairKey(-70000, 2), 5, 11}}, nullptr),
            STS_SS_NORMAL);
  const std::vector<Oid> forward{5, 2, 4, 1, 3};
  EXPECT_EQ(ScanOids(ReadView::Of(*txn), IndexRange{}, false), forward);
  Commit(*txn);
  Reopen();
  EXPECT_EQ(ScanOids(ReadView::AtTime(0), IndexRange{}, false), forward);
  EXPECT_EQ(ScanOids(ReadView::AtTime(0), IndexRange{}, true), (std::vector<Oid>{3, 1, 4, 2, 5}));
  EXPECT_EQ(ScanOids(ReadView::AtTime(0), IndexRange{}, false, {11}), (std::vector<Oid>{5, 3}));

  // -3 <= first segment < 300, second segment ignored.
  IndexRange range;
  range.start = PairKey(-3, 0);
  range.start_kinds[1] = kBoundNone;
  range.end = PairKey(300, 0);
  range.end_kinds[0] = kBoundLt;
  range.end_kinds[1] = kBoundNone;
  EXPECT_EQ(ScanOids(ReadView::AtTime(0), range, false), (std::vector<Oid>{2, 4, 1}));
  range.start_kinds[0] = kBoundGt;
  EXPECT_EQ(ScanOids(ReadView::AtTime(0), range, true), (std::vector<Oid>{1, 4}));

  // An update moves an entry (delete the old key, insert the new one).
  const LTime before_update = store_->CurrentTime();
  auto upd = Begin();
  ASSERT_EQ(store_->IndexDelete(*upd, kIndex, {{PairKey(-70000, 2), 5, 11}, {PairKey(1, 1), 77, 11}}),
            STS_SS_NORMAL);
  ASSERT_EQ(store_->IndexInsert(*upd, kIndex, {{PairKey(1000, 0), 5, 11}}, nullptr), STS_SS_NORMAL);
  EXPECT_EQ(ScanOids(ReadView::Of(*upd), IndexRange{}, false), (std::vector<Oid>{2, 4, 1, 3, 5}));
  EXPECT_EQ(ScanOids(ReadView::AtTime(0), IndexRange{}, false), forward);  // not yet committed
  Commit(*upd);
  EXPECT_EQ(ScanOids(ReadView::AtTime(before_update), IndexRange{}, false), forward);  // an older version
  uint32_t count = 0;
  ASSERT_EQ(store_->IndexCount(ReadView::AtTime(0), kIndex, &count), STS_SS_NORMAL);
  EXPECT_EQ(count, 5u);
  IndexRange empty;
  empty.start = PairKey(2000, 0);
  std::vector<IndexEntry> entries;
  EXPECT_EQ(store_->IndexScan(ReadView::AtTime(0), kIndex, empty, false, {}, &entries),
            STS_KVS_IDXKEYNOTFOUND);
}

TEST_F(AccessStructuresTest, UniqueIndexStopsAtTheEntryThatBreaksItAndKeepsTheEarlierOnes) {
  kvs_key_dsc dsc;
  ASSERT_EQ(kvs_index_key_dsc_init(&dsc, 1, KVS_KEY_INT32, 4, 1), 1u);
  auto txn = Begin();
  ASSERT_EQ(store_->IndexCreate(*txn, kIndex, dsc, true, {{Int32Key(1), 1, 10}}, nullptr), STS_SS_NORMAL);
  Commit(*txn);

  auto batch = Begin();
  Oid failing = 0;
  EXPECT_EQ(
      store_->IndexInsert(
          *batch, kIndex,
          {{Int32Key(2), 2, 10}, {Int32Key(3), 3, 10}, {Int32Key(1), 4, 10}, {Int32Key(5), 5, 10}}, &failing),
      STS_KVS_IDXKEYEXISTS);
  EXPECT_EQ(failing, 4u);
  EXPECT_EQ(ScanOids(ReadView::Of(*batch), IndexRange{}, false), (std::vector<Oid>{1, 2, 3}));
  // A duplicate inside one batch is caught too; re-inserting the same entry is not a duplicate.
  EXPECT_EQ(store_->IndexInsert(*batch, kIndex, {{Int32Key(3), 3, 10}, {Int32Key(2), 6, 10}}, &failing),
            STS_KVS_IDXKEYEXISTS);
  EXPECT_EQ(failing, 6u);
  Commit(*batch);

  // Creating a unique index over existing duplicates names the offender.
  auto create = Begin();
  EXPECT_EQ(store_->IndexCreate(*create, kIndex + 1, dsc, true,
                                {{Int32Key(8), 20, 10}, {Int32Key(8), 21, 10}}, &failing),
            STS_KVS_IDXKEYEXISTS);
  EXPECT_EQ(failing, 21u);
  store_->Abort(*create);

  // Two transactions racing for one key: the second commit is refused.
  auto a = Begin();
  auto b = Begin();
  ASSERT_EQ(store_->IndexInsert(*a, kIndex, {{Int32Key(9), 30, 10}}, nullptr), STS_SS_NORMAL);
  ASSERT_EQ(store_->IndexInsert(*b, kIndex, {{Int32Key(9), 31, 10}}, nullptr), STS_SS_NORMAL);
  Commit(*a);
  LTime t = 0;
  EXPECT_EQ(store_->Commit(*b, CommitCheck{}, &t), STS_KVS_IDXKEYEXISTS);
  EXPECT_NE(store_->FindTransaction(b->id()), nullptr);  // still open for the client to abort
  store_->Abort(*b);
}

TEST_F(AccessStructuresTest, VariableLengthTextKeysAreDistinctByLength) {
  kvs_key_dsc dsc;
  ASSERT_EQ(kvs_index_key_dsc_init(&dsc, 1, KVS_KEY_STRING, -1, 1), 1u);
  auto txn = Begin();
  ASSERT_EQ(store_->IndexCreate(*txn, kIndex, dsc, true, {}, nullptr), STS_SS_NORMAL);
  Oid failing = 0;
  EXPECT_EQ(store_->IndexInsert(*txn, kIndex, {{"abcd", 1, 10}, {"abc", 2, 10}, {"abd", 3, 10}, {"b", 4, 10}},
                                &failing),
            STS_SS_NORMAL);
  EXPECT_EQ(ScanOids(ReadView::Of(*txn), IndexRange{}, false), (std::vector<Oid>{2, 1, 3, 4}));
  EXPECT_EQ(store_->IndexInsert(*txn, kIndex, {{"abc", 5, 10}}, &failing), STS_KVS_IDXKEYEXISTS);
}

// A bound is a text: an entry that is its prefix, or extends it, lies below or above it
// as the texts do, whatever the bound's kind and the criterion's direction. The empty
// text is a key like the others.
TEST_F(AccessStructuresTest, TextBoundsOrderPrefixesAsTheTextsDo) {
  const std::vector<IndexEntry> entries = {{"apple", 1, 10}, {"b", 2, 10}, {"a", 3, 10}, {"ab", 4, 10}, {"", 5, 10}};
  const struct {
    const char* bound;
    bool start;  // a start bound (else an end bound)
    uint8_t kind;
    std::set<Oid> ascending, descending;  // what passes, by the criterion's direction
  } cases[] = {
      {"a", true, kBoundGt, {1, 2, 4}, {5}},        {"a", true, kBoundGe, {1, 2, 3, 4}, {3, 5}},
      {"a", false, kBoundLt, {5}, {1, 2, 4}},       {"apple", false, kBoundLt, {3, 4, 5}, {2}},
      {"apple", false, kBoundLe, {1, 3, 4, 5}, {1, 2}}, {"ab", true, kBoundGt, {1, 2}, {3, 5}},
      {"", true, kBoundGe, {1, 2, 3, 4, 5}, {5}},   {"", true, kBoundGt, {1, 2, 3, 4}, {}},
  };
  for (const int ascending : {1, 0}) {
    kvs_key_dsc dsc;
    ASSERT_EQ(kvs_index_key_dsc_init(&dsc, 1, KVS_KEY_STRING, -1, ascending), 1u);
    const Oid index = kIndex + static_cast<Oid>(ascending);
    auto txn = Begin();
    ASSERT_EQ(store_->IndexCreate(*txn, index, dsc, false, entries, nullptr), STS_SS_NORMAL);
    for (const auto& c : cases) {
      IndexRange range;
      (c.start ? range.start : range.end) = std::string(c.bound);
      (c.start ? range.start_kinds : range.end_kinds)[0] = c.kind;
      std::vector<IndexEntry> found;
      const KvStatus st = store_->IndexScan(ReadView::Of(*txn), index, range, false, {}, &found);
      EXPECT_TRUE(st == STS_SS_NORMAL || st == STS_KVS_IDXKEYNOTFOUND) << st;
      std::set<Oid> oids;
      for (const IndexEntry& e : found) oids.insert(e.oid);
      EXPECT_EQ(oids, ascending ? c.ascending : c.descending)
          << (c.start ? "start " : "end ") << int{c.kind} << " '" << c.bound << "', ascending " << ascending;
    }
    store_->Abort(*txn);
  }
}

TEST_F(AccessStructuresTest, IndexInputsOutsideTheContractGiveStatuses) {
  kvs_key_dsc dsc;
  ASSERT_EQ(kvs_index_key_dsc_init(&dsc, 1, KVS_KEY_INT32, 4, 1), 1u);
  kvs_key_dsc bad = dsc;
  bad.key_length = 9;
  auto txn = Begin();
  EXPECT_EQ(store_->IndexCreate(*txn, kIndex, bad, false, {}, nullptr), STS_KVS_INVKEYDSC);
  EXPECT_EQ(store_->IndexCreate(*txn, 0, dsc, false, {}, nullptr), STS_KVS_NULLOBJID);
  ASSERT_EQ(store_->IndexCreate(*txn, kIndex, dsc, false, {}, nullptr), STS_SS_NORMAL);
  EXPECT_EQ(store_->IndexCreate(*txn, kIndex, dsc, false, {}, nullptr), Err(STS_KVS_OBJALREADYEXIST));
  Oid failing = 0;
  struct Case {
    const char* what;
    Oid index;
    IndexEntry entry;
    KvStatus expect;
  } cases[] = {
      {"unknown index", 12345, {Int32Key(1), 1, 10}, STS_KVS_INVINDEX},
      {"short key", kIndex, {"abc", 1, 10}, STS_KVS_INVKEYLEN},
      {"long key", kIndex, {"abcde", 1, 10}, STS_KVS_INVKEYLEN},
      {"null object", kIndex, {Int32Key(1), 0, 10}, STS_KVS_NULLOBJID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(store_->IndexInsert(*txn, c.index, {c.entry}, &failing), c.expect);
  }
  IndexRange range;
  range.start = Int32Key(0);
  range.start_kinds[0] = 9;
  std::vector<IndexEntry> entries;
  EXPECT_EQ(store_->IndexScan(ReadView::Of(*txn), kIndex, range, false, {}, &entries),
            Err(STS_KVS_INVCOMPTYP));
  range.start = std::string(5, 'x');
  range.start_kinds[0] = kBoundGe;
  EXPECT_EQ(store_->IndexScan(ReadView::Of(*txn), kIndex, range, false, {}, &entries), STS_KVS_INVKEYLEN);
  // Dropped with the transaction's other writes on abort.
  store_->Abort(*txn);
  auto later = Begin();
  EXPECT_EQ(store_->IndexInsert(*later, kIndex, {{Int32Key(1), 1, 10}}, &failing), STS_KVS_INVINDEX);
}

TEST_F(AccessStructuresTest, CommitsIntoLongRunsOfOneKeyKeepEveryEntryOnce) {
  // Each commit adds to runs of one key far longer than a short walk from the last
  // row's place, binds an entry that is already there again, takes one out, and
  // (every other commit) moves the schema time, a row the commit gains at the end.
  auto txn = Begin();
  ASSERT_EQ(store_->EntryPointCreate(*txn, kAttr, EntryPointOptions{}, {{"m", 10, 1}}, nullptr), STS_SS_NORMAL);
  Commit(*txn);
  std::map<std::string, std::vector<Oid>> expected{{"m", {1}}};
  Oid next = 2;
  for (int round = 0; round < 6; ++round) {
    auto t = Begin();
    for (const std::string key : {"a", "m", "z"}) {
      std::vector<Oid> oids;
      for (int i = 0; i < 12; ++i) oids.push_back(next++);
      ASSERT_EQ(store_->EntryPointAdd(*t, kAttr, key, 10, oids, nullptr), STS_SS_NORMAL);
      expected[key].insert(expected[key].end(), oids.begin(), oids.end());
    }
    ASSERT_EQ(store_->EntryPointAdd(*t, kAttr, "m", 10, {1}, nullptr), STS_SS_NORMAL);
    const Oid gone = expected["a"][static_cast<size_t>(round)];
    ASSERT_EQ(store_->EntryPointRemove(*t, kAttr, "a", 10, {gone}), STS_SS_NORMAL);
    std::erase(expected["a"], gone);
    CommitCheck check;
    check.schema_modified = round % 2 == 1;
    LTime at = 0;
    ASSERT_EQ(store_->Commit(*t, check, &at), STS_SS_NORMAL);
    if (check.schema_modified) EXPECT_EQ(store_->SchemaTime(), at);
  }
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<EntryPointEntry> entries;
    ASSERT_EQ(store_->EntryPointScan(ReadView::AtTime(0), kAttr, std::nullopt, std::nullopt, false, {}, &entries),
              STS_SS_NORMAL);
    std::map<std::string, std::vector<Oid>> seen;
    for (const EntryPointEntry& e : entries) seen[e.key].push_back(e.oid);
    EXPECT_EQ(seen, expected);
    Reopen();
  }
}

// A run of 10,000 rows of one key, grown across commits at its end and in its middle,
// re-bound and thinned, with neighbouring keys that share its first byte; checkpoints
// erase the rows taken out (among them the run's last row) between commits.
TEST_F(AccessStructuresTest, ALongRunOfOneKeyKeepsItsRowsThroughRebindingRemovalAndCheckpoints) {
  using Row = std::tuple<std::string, Oid, Oid>;  // key, class, object
  std::set<Row> expected{{"k", 10, 1}};
  auto txn = Begin();
  ASSERT_EQ(store_->EntryPointCreate(*txn, kAttr, EntryPointOptions{}, {{"k", 10, 1}}, nullptr), STS_SS_NORMAL);
  Commit(*txn);
  std::mt19937 random(11);
  std::vector<Oid> in_run{1};  // objects bound to "k" in class 10
  Oid next = 100000;
  auto add = [&](Transaction& t, const std::string& key, Oid class_id, Oid oid) {
    ASSERT_EQ(store_->EntryPointAdd(t, kAttr, key, class_id, {oid}, nullptr), STS_SS_NORMAL);
    expected.emplace(key, class_id, oid);
  };
  auto remove = [&](Transaction& t, Oid oid) {
    ASSERT_EQ(store_->EntryPointRemove(t, kAttr, "k", 10, {oid}), STS_SS_NORMAL);
    expected.erase(Row{"k", 10, oid});
    std::erase(in_run, oid);
  };
  for (int round = 0; round < 20; ++round) {
    auto t = Begin();
    for (const std::string key : {"j", "kk", "l"}) add(*t, key, 10, next + 1000000);
    for (int i = 0; i < 500; ++i) in_run.push_back(next++), add(*t, "k", 10, in_run.back());
    // Behind the run's end: a lower class, and objects older than the run's last.
    add(*t, "k", 9, next);
    for (int i = 0; i < 3; ++i) add(*t, "k", 10, static_cast<Oid>(2 + round * 3 + i));
    for (int i = 0; i < 5; ++i) add(*t, "k", 10, in_run[random() % in_run.size()]);  // bound again
    for (int i = 0; i < 5; ++i) remove(*t, in_run[1 + random() % (in_run.size() - 1)]);
    Commit(*t);
    if (round % 5 == 2) {
      // The run's last row goes; the checkpoint's collection erases it before the
      // next commit adds after it.
      auto last = Begin();
      remove(*last, in_run.back());
      Commit(*last);
      ASSERT_EQ(store_->Checkpoint(), STS_SS_NORMAL);
    }
  }
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<EntryPointEntry> entries;
    ASSERT_EQ(store_->EntryPointScan(ReadView::AtTime(0), kAttr, std::nullopt, std::nullopt, false, {}, &entries),
              STS_SS_NORMAL);
    std::vector<Row> seen;
    for (const EntryPointEntry& e : entries) seen.emplace_back(e.key, e.class_id, e.oid);
    EXPECT_GT(seen.size(), 10000u);
    EXPECT_EQ(seen, std::vector<Row>(expected.begin(), expected.end()));
    Reopen();
  }
}

// A bulk commit whose keys fall among those bound before: mostly right after the row
// of the same key, sometimes many rows further on (codes "C1000".."C1999" lie beyond
// the five-digit codes bound before them). The rows are found in
// key order at the new time, not at the old one, and again after a restart.
TEST_F(AccessStructuresTest, ABulkCommitAmongKeysBoundBeforeKeepsTheKeyOrderAndTheOldState) {
  using Row = std::tuple<std::string, Oid, Oid>;  // key, class, object
  auto code = [](int n) { return "C" + std::to_string(n); };
  auto bind = [&](int from, int to, Oid first_oid, std::set<Row>* rows) {
    auto txn = Begin();
    std::vector<Store::EntryPointChange> changes;
    for (int n = from; n < to; ++n) {
      const Oid oid = first_oid + static_cast<Oid>(n - from);
      changes.push_back(Store::EntryPointChange{true, code(n), 10, {oid}});
      rows->emplace(code(n), 10, oid);
    }
    std::sort(changes.begin(), changes.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    Oid failing = 0;
    size_t failed_change = 0;
    ASSERT_EQ(store_->EntryPointChanges(*txn, kAttr, changes, &failing, &failed_change), STS_SS_NORMAL);
    Commit(*txn);
  };
  auto txn = Begin();
  ASSERT_EQ(store_->EntryPointCreate(*txn, kAttr, EntryPointOptions{}, {}, nullptr), STS_SS_NORMAL);
  Commit(*txn);
  // More rows than one thread makes the nodes of, at both commits.
  std::set<Row> before;
  bind(0, 80000, 1, &before);
  const LTime old_time = store_->CurrentTime();
  std::set<Row> after = before;
  bind(0, 40000, 100000, &after);  // among the rows bound before
  auto scan = [&](LTime time) {
    std::vector<EntryPointEntry> entries;
    EXPECT_EQ(store_->EntryPointScan(ReadView::AtTime(time), kAttr, std::nullopt, std::nullopt, false, {}, &entries),
              STS_SS_NORMAL);
    std::vector<Row> seen;
    for (const EntryPointEntry& e : entries) seen.emplace_back(e.key, e.class_id, e.oid);
    return seen;
  };
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(scan(0), std::vector<Row>(after.begin(), after.end()));
    EXPECT_EQ(scan(old_time), std::vector<Row>(before.begin(), before.end()));
    std::vector<Oid> oids;
    ASSERT_EQ(store_->EntryPointLookup(ReadView::AtTime(0), kAttr, code(1500), {}, &oids), STS_SS_NORMAL);
    EXPECT_EQ(oids, (std::vector<Oid>{1501, 101500}));
    ASSERT_EQ(store_->EntryPointLookup(ReadView::AtTime(0), kAttr, code(39999), {}, &oids), STS_SS_NORMAL);
    EXPECT_EQ(oids, (std::vector<Oid>{40000, 139999}));
    Reopen();
  }
}

TEST_F(AccessStructuresTest, EntryPointsLookUpByKeyAndScanInKeyOrder) {
  EntryPointOptions options;
  options.classes = {10, 11};
  auto txn = Begin();
  ASSERT_EQ(store_->EntryPointCreate(*txn, kAttr, options, {{"pear", 10, 1}, {"apple", 11, 2}}, nullptr),
            STS_SS_NORMAL);
  ASSERT_EQ(store_->EntryPointAdd(*txn, kAttr, "apple", 10, {3, 4}, nullptr), STS_SS_NORMAL);
  ASSERT_EQ(store_->EntryPointAdd(*txn, kAttr, "app", 10, {5}, nullptr), STS_SS_NORMAL);
  ASSERT_EQ(store_->EntryPointAdd(*txn, kAttr, "", 10, {6}, nullptr), STS_SS_NORMAL);  // empty value key
  Commit(*txn);
  Reopen();

  const ReadView now = ReadView::AtTime(0);
  std::vector<Oid> oids;
  ASSERT_EQ(store_->EntryPointLookup(now, kAttr, "apple", {}, &oids), STS_SS_NORMAL);
  EXPECT_EQ(oids, (std::vector<Oid>{2, 3, 4}));
  ASSERT_EQ(store_->EntryPointLookup(now, kAttr, "apple", {11}, &oids), STS_SS_NORMAL);
  EXPECT_EQ(oids, std::vector<Oid>{2});
  ASSERT_EQ(store_->EntryPointLookup(now, kAttr, "banana", {}, &oids), STS_SS_NORMAL);
  EXPECT_TRUE(oids.empty());

  std::vector<EntryPointEntry> entries;
  auto keys = [&entries] {
    std::string out;
    for (const auto& e : entries) out += "[" + e.key + "]";
    return out;
  };
  ASSERT_EQ(store_->EntryPointScan(now, kAttr, std::nullopt, std::nullopt, false, {}, &entries),
            STS_SS_NORMAL);
  EXPECT_EQ(keys(), "[][app][apple][apple][apple][pear]");
  ASSERT_EQ(store_->EntryPointScan(now, kAttr, std::string("app"), std::string("apple"), true, {}, &entries),
            STS_SS_NORMAL);
  EXPECT_EQ(keys(), "[apple][apple][apple][app]");
  EXPECT_EQ(store_->EntryPointScan(now, kAttr, std::string("q"), std::nullopt, false, {}, &entries),
            STS_KVS_KEYNOTFOUND);

  auto upd = Begin();
  ASSERT_EQ(store_->EntryPointRemove(*upd, kAttr, "apple", 10, {3, 99}), STS_SS_NORMAL);
  ASSERT_EQ(store_->EntryPointLookup(ReadView::Of(*upd), kAttr, "apple", {}, &oids), STS_SS_NORMAL);
  EXPECT_EQ(oids, (std::vector<Oid>{2, 4}));
  EXPECT_EQ(store_->EntryPointAdd(*upd, 12345, "x", 10, {1}, nullptr), Err(STS_KVS_EPNOTFOUND));
  EXPECT_EQ(store_->EntryPointAdd(*upd, kAttr, std::string(kMaxDictKey + 1, 'k'), 10, {1}, nullptr),
            STS_KVS_KEYTOOLONG);
}

TEST_F(AccessStructuresTest, UniqueEntryPointRefusesAKeyOfAnotherObjectAndKeepsTheEarlierOnes) {
  EntryPointOptions options;
  options.unique = true;
  options.case_sensitive = true;
  auto txn = Begin();
  ASSERT_EQ(store_->EntryPointCreate(*txn, kAttr, options, {{"alpha", 10, 1}}, nullptr), STS_SS_NORMAL);
  Oid failing = 0;
  EXPECT_EQ(store_->EntryPointCreate(*txn, kAttr + 1, options, {{"x", 10, 1}, {"x", 10, 2}}, &failing),
            STS_KVS_IDXKEYEXISTS);
  EXPECT_EQ(failing, 2u);
  ASSERT_EQ(store_->EntryPointAdd(*txn, kAttr, "beta", 10, {2}, &failing), STS_SS_NORMAL);
  EXPECT_EQ(store_->EntryPointAdd(*txn, kAttr, "alpha", 10, {1}, &failing), STS_SS_NORMAL);  // same object
  EXPECT_EQ(store_->EntryPointAdd(*txn, kAttr, "alpha", 11, {3}, &failing), STS_KVS_KEYEXISTS);
  EXPECT_EQ(failing, 3u);
  Commit(*txn);
  EntryPointOptions read;
  ASSERT_EQ(store_->EntryPointOptionsOf(ReadView::AtTime(0), kAttr, &read), STS_SS_NORMAL);
  EXPECT_TRUE(read.unique);
  EXPECT_TRUE(read.case_sensitive);
  std::vector<Oid> oids;
  ASSERT_EQ(store_->EntryPointLookup(ReadView::AtTime(0), kAttr, "beta", {}, &oids), STS_SS_NORMAL);
  EXPECT_EQ(oids, std::vector<Oid>{2});

  // Removing the holder in the same transaction frees the key.
  auto move = Begin();
  ASSERT_EQ(store_->EntryPointRemove(*move, kAttr, "beta", 10, {2}), STS_SS_NORMAL);
  EXPECT_EQ(store_->EntryPointAdd(*move, kAttr, "beta", 10, {7}, &failing), STS_SS_NORMAL);
  Commit(*move);
}

// A unique key whose holder an earlier commit removed is free again, although the
// removed row's versions are still kept; one still held is not.
TEST_F(AccessStructuresTest, AUniqueKeyRemovedByAnEarlierCommitIsFreeAgain) {
  EntryPointOptions options;
  options.unique = true;
  kvs_key_dsc dsc;
  ASSERT_EQ(kvs_index_key_dsc_init(&dsc, 1, KVS_KEY_INT32, 4, 0), 1u);
  auto make = Begin();
  ASSERT_EQ(store_->EntryPointCreate(*make, kAttr, options, {{"freed", 10, 1}, {"held", 10, 1}}, nullptr),
            STS_SS_NORMAL);
  ASSERT_EQ(store_->IndexCreate(*make, kIndex, dsc, true, {{Int32Key(5), 1, 10}, {Int32Key(6), 1, 10}}, nullptr),
            STS_SS_NORMAL);
  Commit(*make);
  auto remove = Begin();
  ASSERT_EQ(store_->EntryPointRemove(*remove, kAttr, "freed", 10, {1}), STS_SS_NORMAL);
  ASSERT_EQ(store_->IndexDelete(*remove, kIndex, {{Int32Key(5), 1, 10}}), STS_SS_NORMAL);
  Commit(*remove);

  auto txn = Begin();
  Oid failing = 0;
  EXPECT_EQ(store_->EntryPointAdd(*txn, kAttr, "freed", 10, {2}, &failing), STS_SS_NORMAL);
  EXPECT_EQ(store_->EntryPointAdd(*txn, kAttr, "held", 10, {2}, &failing), STS_KVS_KEYEXISTS);
  EXPECT_EQ(failing, 2u);
  EXPECT_EQ(store_->IndexInsert(*txn, kIndex, {{Int32Key(5), 2, 10}}, &failing), STS_SS_NORMAL);
  EXPECT_EQ(store_->IndexInsert(*txn, kIndex, {{Int32Key(6), 2, 10}}, &failing), STS_KVS_IDXKEYEXISTS);
  EXPECT_EQ(failing, 2u);
  Commit(*txn);
  std::vector<Oid> oids;
  ASSERT_EQ(store_->EntryPointLookup(ReadView::AtTime(0), kAttr, "freed", {}, &oids), STS_SS_NORMAL);
  EXPECT_EQ(oids, std::vector<Oid>{2});
}

// Entries read back from a snapshot are kept apart from those committed later; both
// must read, change, count and check uniqueness as one index. Random inserts and
// removals against a model, through checkpoints and restarts (from the snapshot with
// the journal after it too), reading the newest state and one pinned before a round.
TEST_F(AccessStructuresTest, EntriesReadBackFromASnapshotChangeAndReadAsOneIndexWithTheLaterOnes) {
  using Entry = std::pair<int32_t, Oid>;  // key, object
  kvs_key_dsc dsc;
  ASSERT_EQ(kvs_index_key_dsc_init(&dsc, 1, KVS_KEY_INT32, 4, 1), 1u);
  std::set<Entry> model;
  std::vector<IndexEntry> first;
  for (int32_t k = 0; k < 3000; k += 2) {
    first.push_back({Int32Key(k), static_cast<Oid>(k + 1), 10});
    model.emplace(k, k + 1);
  }
  auto make = Begin();
  ASSERT_EQ(store_->IndexCreate(*make, kIndex, dsc, false, first, nullptr), STS_SS_NORMAL);
  Commit(*make);
  ASSERT_EQ(store_->Checkpoint(), STS_SS_NORMAL);
  Reopen();

  auto scan = [&](const ReadView& view, std::optional<int32_t> from, std::optional<int32_t> to) {
    IndexRange range;
    if (from) range.start = Int32Key(*from);
    if (to) range.end = Int32Key(*to);
    std::vector<IndexEntry> entries;
    const KvStatus st = store_->IndexScan(view, kIndex, range, false, {}, &entries);
    EXPECT_TRUE(st == STS_SS_NORMAL || st == STS_KVS_IDXKEYNOTFOUND) << st;
    std::vector<Entry> seen;
    for (const IndexEntry& e : entries) {
      int32_t key = 0;
      std::memcpy(&key, e.key.data(), 4);
      seen.emplace_back(key, e.oid);
    }
    return seen;
  };
  auto expect_model = [&](const ReadView& view, const std::set<Entry>& want) {
    EXPECT_EQ(scan(view, std::nullopt, std::nullopt), std::vector<Entry>(want.begin(), want.end()));
    std::vector<Entry> middle;
    for (const Entry& e : want) {
      if (e.first >= 1000 && e.first <= 1500) middle.push_back(e);
    }
    EXPECT_EQ(scan(view, 1000, 1500), middle);
    uint32_t count = 0;
    ASSERT_EQ(store_->IndexCount(view, kIndex, &count), STS_SS_NORMAL);
    EXPECT_EQ(count, want.size());
  };

  std::mt19937 random(7);
  Oid next = 100000;
  for (int round = 0; round < 12; ++round) {
    LTime pinned = 0;
    ASSERT_EQ(store_->StartVersionAccess(0, &pinned), STS_SS_NORMAL);
    const std::set<Entry> before = model;
    auto txn = Begin();
    std::vector<IndexEntry> added, removed;
    for (int i = 0; i < 200; ++i) {
      const int32_t key = static_cast<int32_t>(random() % 3100) - 50;
      added.push_back({Int32Key(key), next, 10});
      model.emplace(key, next++);
    }
    for (int i = 0; i < 200 && !model.empty(); ++i) {
      auto victim = std::next(model.begin(), static_cast<long>(random() % model.size()));
      removed.push_back({Int32Key(victim->first), victim->second, 10});
      model.erase(victim);
    }
    ASSERT_EQ(store_->IndexInsert(*txn, kIndex, added, nullptr), STS_SS_NORMAL);
    ASSERT_EQ(store_->IndexDelete(*txn, kIndex, removed), STS_SS_NORMAL);
    expect_model(ReadView::Of(*txn), model);
    if (round % 4 == 1) {
      // Taken back: nothing of it stays.
      store_->Abort(*txn);
      model = before;
    } else {
      Commit(*txn);
    }
    expect_model(ReadView::AtTime(0), model);
    expect_model(ReadView::AtTime(pinned), before);
    store_->EndVersionAccess(pinned);
    if (round % 3 == 0) ASSERT_EQ(store_->Checkpoint(), STS_SS_NORMAL);
    if (round % 2 == 0) {
      Reopen();
      expect_model(ReadView::AtTime(0), model);
    }
  }
}

// Unique keys held by entries read back from a snapshot are refused to other objects
// and free again once their entry goes.
TEST_F(AccessStructuresTest, AUniqueKeyReadBackFromASnapshotIsHeldUntilItsEntryGoes) {
  kvs_key_dsc dsc;
  ASSERT_EQ(kvs_index_key_dsc_init(&dsc, 1, KVS_KEY_INT32, 4, 1), 1u);
  auto make = Begin();
  ASSERT_EQ(
      store_->IndexCreate(*make, kIndex, dsc, true, {{Int32Key(5), 1, 10}, {Int32Key(6), 1, 10}}, nullptr),
      STS_SS_NORMAL);
  Commit(*make);
  ASSERT_EQ(store_->Checkpoint(), STS_SS_NORMAL);
  Reopen();

  Oid failing = 0;
  auto refused = Begin();
  EXPECT_EQ(store_->IndexInsert(*refused, kIndex, {{Int32Key(6), 2, 10}}, &failing), STS_KVS_IDXKEYEXISTS);
  EXPECT_EQ(failing, 2u);
  store_->Abort(*refused);
  // Two transactions: one frees the key, the other takes it; the taker's commit is
  // checked against the committed entries again.
  auto taker = Begin();
  auto freer = Begin();
  ASSERT_EQ(store_->IndexDelete(*freer, kIndex, {{Int32Key(5), 1, 10}}), STS_SS_NORMAL);
  EXPECT_EQ(store_->IndexInsert(*taker, kIndex, {{Int32Key(5), 2, 10}}, &failing), STS_KVS_IDXKEYEXISTS);
  Commit(*freer);
  EXPECT_EQ(store_->IndexInsert(*taker, kIndex, {{Int32Key(5), 3, 10}}, &failing), STS_SS_NORMAL);
  Commit(*taker);
  std::vector<IndexEntry> entries;
  ASSERT_EQ(store_->IndexScan(ReadView::AtTime(0), kIndex, IndexRange{}, false, {}, &entries), STS_SS_NORMAL);
  std::vector<Oid> oids;
  for (const IndexEntry& e : entries) oids.push_back(e.oid);
  EXPECT_EQ(oids, (std::vector<Oid>{3, 1}));
}

// An entry a client sent and the unique index refused stays its transaction's: a query of
// that transaction (IndexScanForQuery) lists it in its key order inside its range and
// classes while its object exists and is not listed already (an entry left out of date
// by a later key lists it once); the plain scan, and every other transaction, see the
// index alone.
TEST_F(AccessStructuresTest, EntriesTheUniqueIndexRefusedAClientAreListedForItsTransactionsQueries) {
  kvs_key_dsc dsc;
  ASSERT_EQ(kvs_index_key_dsc_init(&dsc, 1, KVS_KEY_INT32, 4, 1), 1u);
  auto make = Begin();
  ASSERT_EQ(store_->CreateObject(*make, 1, 10, "a", "", -1), STS_SS_NORMAL);
  ASSERT_EQ(store_->CreateObject(*make, 4, 10, "d", "", -1), STS_SS_NORMAL);
  ASSERT_EQ(store_->IndexCreate(*make, kIndex, dsc, true, {{Int32Key(5), 1, 10}, {Int32Key(9), 4, 10}}, nullptr),
            STS_SS_NORMAL);
  Commit(*make);

  auto txn = Begin();
  auto other = Begin();
  for (Oid oid : {2u, 3u}) ASSERT_EQ(store_->CreateObject(*txn, oid, oid == 2 ? 10 : 11, "b", "", -1), STS_SS_NORMAL);
  // As a client sends them: refused at one entry, it goes on with the entries after it.
  Oid failing = 0;
  EXPECT_EQ(store_->IndexInsertSent(*txn, kIndex, {{Int32Key(5), 2, 10}, {Int32Key(9), 3, 11}}, &failing),
            STS_KVS_IDXKEYEXISTS);
  EXPECT_EQ(failing, 2u);
  EXPECT_EQ(store_->IndexInsertSent(*txn, kIndex, {{Int32Key(9), 3, 11}}, &failing), STS_KVS_IDXKEYEXISTS);
  EXPECT_EQ(failing, 3u);
  const auto query = [&](Transaction& t, std::optional<int32_t> from, std::optional<int32_t> to, bool reverse,
                         const std::vector<Oid>& classes = {}) {
    IndexRange range;
    if (from) range.start = Int32Key(*from);
    if (to) range.end = Int32Key(*to);
    std::vector<IndexEntry> entries;
    const KvStatus st = store_->IndexScanForQuery(ReadView::Of(t), kIndex, range, reverse, classes, &entries);
    EXPECT_EQ(st, entries.empty() ? STS_KVS_IDXKEYNOTFOUND : STS_SS_NORMAL);
    std::vector<std::pair<int32_t, Oid>> found;
    for (const IndexEntry& e : entries) {
      int32_t key = 0;
      std::memcpy(&key, e.key.data(), 4);
      found.emplace_back(key, e.oid);
    }
    return found;
  };
  using Found = std::vector<std::pair<int32_t, Oid>>;
  EXPECT_EQ(query(*txn, {}, {}, false), (Found{{5, 1}, {5, 2}, {9, 3}, {9, 4}}));
  EXPECT_EQ(query(*txn, {}, {}, true), (Found{{9, 4}, {9, 3}, {5, 2}, {5, 1}}));
  EXPECT_EQ(query(*txn, 5, 5, false), (Found{{5, 1}, {5, 2}}));
  EXPECT_EQ(query(*txn, 7, {}, false, {11}), (Found{{9, 3}}));
  EXPECT_EQ(query(*txn, 6, 8, false), Found{});
  EXPECT_EQ(ScanOids(ReadView::Of(*txn), IndexRange{}, false), (std::vector<Oid>{1, 4}));
  EXPECT_EQ(query(*other, {}, {}, false), (Found{{5, 1}, {9, 4}}));
  // Object 2 takes key 6, which enters the index: listed once, under the index's key,
  // where both are in the range; the out-of-date entry alone lists it under key 5.
  EXPECT_EQ(store_->IndexInsertSent(*txn, kIndex, {{Int32Key(6), 2, 10}}, &failing), STS_SS_NORMAL);
  EXPECT_EQ(query(*txn, {}, {}, false), (Found{{5, 1}, {6, 2}, {9, 3}, {9, 4}}));
  EXPECT_EQ(query(*txn, 5, 5, false), (Found{{5, 1}, {5, 2}}));
  // Key 9 freed, the entry sent again enters the index and is listed once.
  ASSERT_EQ(store_->IndexDelete(*txn, kIndex, {{Int32Key(9), 4, 10}}), STS_SS_NORMAL);
  EXPECT_EQ(store_->IndexInsertSent(*txn, kIndex, {{Int32Key(9), 3, 11}}, &failing), STS_SS_NORMAL);
  EXPECT_EQ(query(*txn, {}, {}, false), (Found{{5, 1}, {6, 2}, {9, 3}}));
  // An object deleted takes its refused entry out of the list.
  ASSERT_EQ(store_->DeleteObject(*txn, 2, -1), STS_SS_NORMAL);
  EXPECT_EQ(query(*txn, 5, 5, false), (Found{{5, 1}}));
  // Once the index is dropped nothing is kept for it.
  EXPECT_EQ(store_->IndexInsertSent(*txn, kIndex, {{Int32Key(5), 3, 11}}, &failing), STS_KVS_IDXKEYEXISTS);
  EXPECT_EQ(query(*txn, 5, 5, false), (Found{{5, 1}, {5, 3}}));
  ASSERT_EQ(store_->IndexDrop(*txn, kIndex), STS_SS_NORMAL);
  ASSERT_EQ(store_->IndexCreate(*txn, kIndex, dsc, true, {}, nullptr), STS_SS_NORMAL);
  EXPECT_EQ(query(*txn, {}, {}, false), Found{});
  store_->Abort(*txn);
  store_->Abort(*other);
}

}  // namespace access_structures_test
}  // namespace kvstore

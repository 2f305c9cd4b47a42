// Counts and the tables behind them: class extent counts and members, and index entry
// counts, checked against a model of what each commit left, in transactions (their own
// writes), after aborts and deletions, at older times through version access, after a
// restart (journal replay) and after checkpoints (snapshot reading and collection); the
// extent and object tables against plain models through random changes; and a snapshot
// of the first file format still opening.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kvstore/codec.h"
#include "kvstore/extent_table.h"
#include "kvstore/object_table.h"
#include "kvstore/snapshot.h"
#include "kvstore/store.h"
#include "kvstore/store_files.h"
#include "store_fixture.h"

namespace kvstore {
namespace counts_test {

constexpr Oid kClass = 5;
constexpr Oid kIndex = 300;

std::string Le32(uint32_t n) {
  std::string value;
  PutLe32(&value, n);
  return value;
}

std::string Key(uint32_t n) {
  std::string key;
  PutBe32(&key, n);
  return key;
}

class CountsTest : public StoreFixture {
 protected:
  CountsTest() { options_.checkpoint_bytes = 0; }  // each test says when a checkpoint comes

  LTime Commit(Transaction& txn) {
    LTime t = 0;
    EXPECT_EQ(store_->Commit(txn, CommitCheck{}, &t), STS_SS_NORMAL);
    return t;
  }
  // What the view sees: the count, and the members walked (they must agree).
  uint32_t Instances(const ReadView& view) {
    uint32_t count = 0;
    std::vector<Oid> oids;
    EXPECT_EQ(store_->CountInstances(view, kClass, &count), STS_SS_NORMAL);
    EXPECT_EQ(store_->ClassInstances(view, kClass, &oids), STS_SS_NORMAL);
    EXPECT_TRUE(std::is_sorted(oids.begin(), oids.end()));
    EXPECT_EQ(count, oids.size());
    return count;
  }
  std::set<Oid> Members(const ReadView& view) {
    std::vector<Oid> oids;
    EXPECT_EQ(store_->ClassInstances(view, kClass, &oids), STS_SS_NORMAL);
    return std::set<Oid>(oids.begin(), oids.end());
  }
  uint32_t Entries(const ReadView& view) {
    uint32_t count = 0;
    std::vector<IndexEntry> entries;
    EXPECT_EQ(store_->IndexCount(view, kIndex, &count), STS_SS_NORMAL);
    const KvStatus st = store_->IndexScan(view, kIndex, IndexRange{}, false, {}, &entries);
    EXPECT_TRUE(st == STS_SS_NORMAL || st == STS_KVS_IDXKEYNOTFOUND);
    EXPECT_EQ(count, entries.size());
    return count;
  }
  // Objects of kClass with their extent rows and index entries (key = identifier).
  void Create(Transaction& txn, const std::vector<Oid>& oids) {
    std::vector<IndexEntry> entries;
    for (Oid oid : oids) {
      ASSERT_EQ(store_->CreateObject(txn, oid, kClass, "a", "", -1), STS_SS_NORMAL);
      entries.push_back(IndexEntry{Key(oid), oid, kClass});
    }
    ASSERT_EQ(store_->ExtentAdd(txn, kClass, oids), STS_SS_NORMAL);
    ASSERT_EQ(store_->IndexInsert(txn, kIndex, entries, nullptr), STS_SS_NORMAL);
  }
  void Delete(Transaction& txn, Oid oid) {
    ASSERT_EQ(store_->DeleteObject(txn, oid, -1), STS_SS_NORMAL);
    ASSERT_EQ(store_->IndexDelete(txn, kIndex, {IndexEntry{Key(oid), oid, kClass}}), STS_SS_NORMAL);
  }
  void MakeIndex() {
    auto txn = Begin();
    kvs_key_dsc dsc;
    ASSERT_EQ(kvs_index_key_dsc_init(&dsc, 1, KVS_KEY_INT32, 4, 1), 1u);
    ASSERT_EQ(store_->IndexCreate(*txn, kIndex, dsc, false, {}, nullptr), STS_SS_NORMAL);
    Commit(*txn);
  }
  // The state after each commit: its members (the index holds one entry per member).
  void Expect(LTime time, const std::set<Oid>& members) { model_[time] = members; }
  // Every time the model knows is read through a version access.
  void CheckAllTimes(const char* when) {
    SCOPED_TRACE(when);
    for (const auto& [time, members] : model_) {
      SCOPED_TRACE("time " + std::to_string(time));
      LTime granted = 0;
      ASSERT_EQ(store_->StartVersionAccess(time, &granted), STS_SS_NORMAL);
      EXPECT_EQ(Instances(ReadView::AtTime(granted)), members.size());
      EXPECT_EQ(Members(ReadView::AtTime(granted)), members);
      EXPECT_EQ(Entries(ReadView::AtTime(granted)), members.size());
      store_->EndVersionAccess(granted);
    }
  }

  std::map<LTime, std::set<Oid>> model_;
};

TEST_F(CountsTest, CountsFollowCommitsAbortsDeletesAndOwnWritesAtEveryTime) {
  MakeIndex();
  auto txn = Begin();
  Create(*txn, {10, 11, 12, 13});
  // A transaction sees its own members before it commits; others do not.
  EXPECT_EQ(Instances(ReadView::Of(*txn)), 4u);
  EXPECT_EQ(Entries(ReadView::Of(*txn)), 4u);
  EXPECT_EQ(Instances(ReadView::AtTime(0)), 0u);
  Expect(Commit(*txn), {10, 11, 12, 13});

  // Deleted in a transaction that then aborts: nothing changes.
  auto aborted = Begin();
  Delete(*aborted, 11);
  Create(*aborted, {20});
  EXPECT_EQ(Members(ReadView::Of(*aborted)), (std::set<Oid>{10, 12, 13, 20}));
  EXPECT_EQ(Entries(ReadView::Of(*aborted)), 4u);
  store_->Abort(*aborted);
  EXPECT_EQ(Instances(ReadView::AtTime(0)), 4u);

  // Deletions and creations together, members before and after the others.
  txn = Begin();
  Delete(*txn, 11);
  Delete(*txn, 13);
  Create(*txn, {5, 30});
  EXPECT_EQ(Members(ReadView::Of(*txn)), (std::set<Oid>{5, 10, 12, 30}));
  EXPECT_EQ(Instances(ReadView::Of(*txn)), 4u);
  // Adding a member twice or removing a non-member changes nothing.
  ASSERT_EQ(store_->ExtentAdd(*txn, kClass, {10}), STS_SS_NORMAL);
  ASSERT_EQ(store_->ExtentRemove(*txn, kClass, {99}), STS_SS_NORMAL);
  EXPECT_EQ(Instances(ReadView::Of(*txn)), 4u);
  Expect(Commit(*txn), {5, 10, 12, 30});

  // A member removed and added again at a later time.
  txn = Begin();
  ASSERT_EQ(store_->ExtentRemove(*txn, kClass, {12}), STS_SS_NORMAL);
  ASSERT_EQ(store_->IndexDelete(*txn, kIndex, {IndexEntry{Key(12), 12, kClass}}), STS_SS_NORMAL);
  Expect(Commit(*txn), {5, 10, 30});
  txn = Begin();
  ASSERT_EQ(store_->ExtentAdd(*txn, kClass, {12}), STS_SS_NORMAL);
  ASSERT_EQ(store_->IndexInsert(*txn, kIndex, {IndexEntry{Key(12), 12, kClass}}, nullptr), STS_SS_NORMAL);
  Expect(Commit(*txn), {5, 10, 12, 30});
  // A transaction that began before a commit counts the newest state.
  auto early = Begin();
  txn = Begin();
  Delete(*txn, 30);
  Expect(Commit(*txn), {5, 10, 12});
  EXPECT_EQ(Instances(ReadView::Of(*early)), 3u);
  EXPECT_EQ(Instances(ReadView::AtTime(0)), 3u);
  store_->Abort(*early);

  CheckAllTimes("as committed");
  Reopen();
  CheckAllTimes("after the journal's replay");
  // Every time stays readable through a checkpoint while a name or access holds it.
  for (const auto& [time, members] : model_) {
    LTime granted = 0;
    ASSERT_EQ(store_->StartVersionAccess(time, &granted), STS_SS_NORMAL);
  }
  ASSERT_EQ(store_->Checkpoint(), STS_SS_NORMAL);
  CheckAllTimes("after a checkpoint");
  Reopen();  // the accesses end with the store; the named state of the snapshot stays
  const std::set<Oid> last = model_.rbegin()->second;
  EXPECT_EQ(Members(ReadView::AtTime(0)), last);
  EXPECT_EQ(Entries(ReadView::AtTime(0)), last.size());
  // What reads can no longer reach goes with the next checkpoint; the newest state stays.
  ASSERT_EQ(store_->Checkpoint(), STS_SS_NORMAL);
  model_ = {{store_->CurrentTime(), last}};
  CheckAllTimes("after collection");
  Reopen();
  CheckAllTimes("from the collected snapshot");
}

TEST_F(CountsTest, ALargeCommitTakenBackByAFailedJournalWriteLeavesTheCountsAsTheyWere) {
  MakeIndex();
  std::vector<Oid> first, second;
  for (Oid oid = 100; oid < 5100; ++oid) (oid % 2 == 0 ? first : second).push_back(oid);
  auto txn = Begin();
  Create(*txn, first);
  Expect(Commit(*txn), std::set<Oid>(first.begin(), first.end()));
  // The journal cannot grow: the commit fails and its rows are taken out again.
  txn = Begin();
  Create(*txn, second);
  Delete(*txn, first[0]);
  struct rlimit old_limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit tight = old_limit;
  tight.rlim_cur = std::filesystem::file_size(Store::JournalPath(dir_)) + 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  LTime t = 0;
  const KvStatus failed = store_->Commit(*txn, CommitCheck{}, &t);
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(failed, KV_STS_WITH_SEV(STS_KVS_FILEEXTENDERR, KV_SEV_ERROR));
  CheckAllTimes("after the failed commit");
  EXPECT_EQ(Instances(ReadView::AtTime(0)), first.size());
  // The transaction stays open with its writes, and commits once the journal can grow.
  EXPECT_EQ(Instances(ReadView::Of(*txn)), first.size() + second.size() - 1);
  std::set<Oid> all(first.begin() + 1, first.end());
  all.insert(second.begin(), second.end());
  Expect(Commit(*txn), all);
  CheckAllTimes("after the commit");
}

// The extent table against a model of each member's versions, through random changes,
// takings back and prunings, with blocks split and emptied on the way. After a pruning
// only the times reads may still ask for are compared: the one time kept and every time
// from the horizon on.
TEST(ExtentTableTest, AgreesWithAModelThroughRandomChanges) {
  std::mt19937 random(7);
  ExtentTable table;
  std::map<std::pair<Oid, Oid>, VersionChain> model;  // per (class, oid)
  LTime now = 0, horizon = 0, kept = 0;
  auto check = [&]() {
    for (Oid c : {1u, 2u}) {
      for (LTime time = 1; time <= now; ++time) {
        if (time < horizon && time != kept) continue;
        std::vector<Oid> walked;
        table.ForEach(c, time, 0, [&](Oid oid) {
          walked.push_back(oid);
          return true;
        });
        std::vector<Oid> expected;
        for (const auto& [key, chain] : model) {
          if (key.first == c && chain.At(time) != nullptr) expected.push_back(key.second);
        }
        ASSERT_EQ(walked, expected) << "class " << c << " time " << time;
        ASSERT_EQ(table.Count(c, time), expected.size()) << "class " << c << " time " << time;
        for (Oid oid : expected) ASSERT_TRUE(table.Contains(c, oid, time));
      }
    }
  };
  for (int commit = 0; commit < 300; ++commit) {
    ++now;
    std::set<std::pair<Oid, Oid>> changed;
    for (int change = 0; change < 40; ++change) {
      const Oid c = 1 + random() % 2;
      // Mostly new members after the others, some anywhere (blocks split).
      const Oid oid = random() % 4 == 0 ? static_cast<Oid>(random() % (now * 40 + 1)) : now * 40 + change;
      if (!changed.insert({c, oid}).second) continue;
      const bool present = random() % 3 != 0;
      table.Apply(c, oid, now, present);
      model[{c, oid}].Apply(now, present ? std::optional<std::string>("") : std::nullopt);
    }
    if (commit % 17 == 5) {
      // Taken back (a commit whose journal write failed).
      for (const auto& key : changed) {
        table.Unapply(key.first, key.second, now);
        VersionChain& chain = model.at(key);
        chain.PopNewest();
        if (chain.empty()) model.erase(key);
      }
      --now;
    }
    if (commit % 50 == 49) {
      ASSERT_NO_FATAL_FAILURE(check());
      // The first time kept stays readable through every later pruning.
      if (kept == 0) kept = now / 2;
      table.Prune({kept}, now);
      horizon = now;
      ASSERT_NO_FATAL_FAILURE(check());
    }
  }
  ASSERT_NO_FATAL_FAILURE(check());
}

// The object table against VersionChains through random versions, takings back and
// prunings; its rows in identifier order with their versions.
TEST(ObjectTableTest, AgreesWithVersionChainsThroughRandomChanges) {
  std::mt19937 random(11);
  ObjectTable table;
  std::map<Oid, VersionChain> model;
  LTime now = 0;
  auto check = [&]() {
    for (const auto& [oid, chain] : model) {
      for (LTime time = 0; time <= now + 1; ++time) {
        const std::string* expected = chain.At(time);
        const std::optional<std::string_view> got = table.At(oid, time);
        ASSERT_EQ(got.has_value(), expected != nullptr) << oid << " at " << time;
        if (got) {
          ASSERT_EQ(*got, *expected);
        }
      }
    }
    size_t present = 0;
    for (const auto& [oid, chain] : model) present += chain.empty() ? 0 : 1;
    ASSERT_EQ(table.size(), present);
    std::vector<Oid> rows;
    Oid from = 0;
    while (table.Rows(&from, 3, [&](Oid oid, const ObjectTable::Version* versions, size_t count) {
      rows.push_back(oid);
      const VersionChain& chain = model.at(oid);
      ASSERT_EQ(count, chain.size());
      for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(versions[i].time, chain[i].time);
        EXPECT_EQ(versions[i].present, chain[i].present);
        if (versions[i].present) {
          EXPECT_EQ(versions[i].value, chain[i].value);
        }
      }
    })) {
    }
    std::vector<Oid> expected;
    for (const auto& [oid, chain] : model) {
      if (!chain.empty()) expected.push_back(oid);
    }
    ASSERT_EQ(rows, expected);
  };
  for (int commit = 0; commit < 200; ++commit) {
    ++now;
    std::set<Oid> changed;
    for (int change = 0; change < 20; ++change) {
      // Identifiers across several pages, some far apart.
      const Oid oid = random() % 5 == 0 ? static_cast<Oid>(random() % 100000) : static_cast<Oid>(random() % 300);
      if (!changed.insert(oid).second) continue;
      std::optional<std::string> value;
      if (random() % 4 != 0) value = std::string(random() % 40, static_cast<char>('a' + commit % 26));
      table.Apply(oid, now, value);
      model[oid].Apply(now, std::optional<std::string>(value));
    }
    if (commit % 13 == 4) {
      for (Oid oid : changed) {
        const std::optional<std::string> taken = table.Unapply(oid, now);
        VersionChain& chain = model.at(oid);
        const std::optional<std::string> expected = chain.PopNewest();
        EXPECT_EQ(taken, expected);
        if (chain.empty()) model.erase(oid);
      }
      --now;
    }
    if (commit % 40 == 39) {
      ASSERT_NO_FATAL_FAILURE(check());
      const std::vector<LTime> times{now / 3, now / 2};
      Oid from = 0;
      while (table.Prune(&from, 7, times, now - 5)) {
      }
      for (auto m = model.begin(); m != model.end();) {
        m->second.Prune(times, now - 5);
        m = m->second.empty() ? model.erase(m) : std::next(m);
      }
      ASSERT_NO_FATAL_FAILURE(check());
    }
  }
}

// A snapshot in the first file format (fixed-width fields) still opens, objects, extent
// members and other rows alike; the next checkpoint writes the current format.
TEST_F(CountsTest, ASnapshotOfTheFirstFormatStillOpens) {
  store_.reset();
  auto block = [](uint8_t kind, const std::string& body) {
    std::string payload(1, static_cast<char>(kind));
    payload += body;
    std::string out;
    PutLe32(&out, kSnapshotMagic);
    PutLe32(&out, static_cast<uint32_t>(payload.size()));
    PutLe32(&out, Crc32(payload.data(), payload.size()));
    return out + payload;
  };
  auto row = [](const std::string& key, std::vector<std::pair<LTime, std::optional<std::string>>> versions) {
    std::string out;
    PutLe32(&out, static_cast<uint32_t>(key.size()));
    out += key;
    PutLe32(&out, static_cast<uint32_t>(versions.size()));
    for (const auto& [time, value] : versions) {
      PutLe32(&out, time);
      PutLe8(&out, value ? 1 : 0);
      if (value) {
        PutLe32(&out, static_cast<uint32_t>(value->size()));
        out += *value;
      }
    }
    return out;
  };
  auto key = [](char tag, Oid a, std::optional<Oid> b = std::nullopt) {
    std::string k(1, tag);
    PutBe32(&k, a);
    if (b) PutBe32(&k, *b);
    return k;
  };
  auto object = [](Oid class_id, const std::string& attributes) {
    std::string v;
    PutLe32(&v, class_id);
    PutLe32(&v, static_cast<uint32_t>(attributes.size()));
    return v + attributes;
  };
  std::string header;
  for (uint32_t word : {1u, 3u, 50u, 1u, 0u}) PutLe32(&header, word);  // version 1, time 3, next 50, horizon 1
  std::string orders;
  PutLe32(&orders, 0);
  std::string rows;
  PutLe8(&rows, 0);
  PutLe32(&rows, 0);
  PutLe32(&rows, 5);
  rows += row(key('o', 10), {{1, object(kClass, "ten")}});
  rows += row(key('o', 11), {{1, object(kClass, "eleven")}, {3, std::nullopt}});
  rows += row(key('e', kClass, 10), {{1, ""}});
  rows += row(key('e', kClass, 11), {{1, ""}, {3, std::nullopt}});
  rows += row("d" + std::string(4, '\0') + "dump-version", {{2, Le32(9)}});
  std::string end;
  PutLe32(&end, 5);
  PutLe32(&end, 0);
  std::ofstream(SnapshotPath(dir_), std::ios::binary) << block(1, header) << block(2, orders) << block(3, rows)
                                                       << block(4, end);
  Reopen();
  EXPECT_EQ(store_->CurrentTime(), 3u);
  EXPECT_EQ(Members(ReadView::AtTime(0)), (std::set<Oid>{10}));
  EXPECT_EQ(Members(ReadView::AtTime(2)), (std::set<Oid>{10, 11}));
  EXPECT_EQ(Instances(ReadView::AtTime(2)), 2u);
  StoredObject stored;
  ASSERT_EQ(store_->ReadObject(ReadView::AtTime(2), 11, &stored), STS_SS_NORMAL);
  EXPECT_EQ(stored.attributes, "eleven");
  EXPECT_EQ(store_->ReadObject(ReadView::AtTime(0), 11, &stored), STS_KVS_OBJNOTFOUND);
  uint32_t value = 0;
  ASSERT_EQ(store_->DictEval(ReadView::AtTime(0), kDatabaseDictionary, "dump-version", &value), STS_SS_NORMAL);
  EXPECT_EQ(value, 9u);
  // Rewritten in the current format, the same state comes back.
  ASSERT_EQ(store_->Checkpoint(), STS_SS_NORMAL);
  Reopen();
  EXPECT_EQ(Members(ReadView::AtTime(0)), (std::set<Oid>{10}));
  ASSERT_EQ(store_->ReadObject(ReadView::AtTime(0), 10, &stored), STS_SS_NORMAL);
  EXPECT_EQ(stored.attributes, "ten");
}

}  // namespace counts_test
}  // namespace kvstore

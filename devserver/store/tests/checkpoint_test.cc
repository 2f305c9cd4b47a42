// Checkpoints: the snapshot and the journal segments after it give back every
// commit, whatever step of a checkpoint a crash interrupted; a damaged snapshot
// refuses to open; history that no read can reach is dropped while named
// versions, open transactions and version accesses keep theirs; a journal that
// refuses a write leaves the state as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kvstore/store.h"
#include "kvstore/store_files.h"

namespace kvstore {
namespace {

namespace fs = std::filesystem;

KvStatus Err(KvStatus code) { return KV_STS_WITH_SEV(code, KV_SEV_ERROR); }

class CheckpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kvstore-checkpoint-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    Reopen();
    MakeDictionary();
  }
  void TearDown() override {
    store_.reset();
    fs::remove_all(dir_);
  }
  // Automatic checkpoints are off: each test says when one happens.
  void Reopen(KvStatus expect = STS_SS_NORMAL) {
    store_.reset();
    StoreOptions options;
    options.checkpoint_bytes = 0;
    ASSERT_EQ(Store::Open(dir_, OpenMode::kOpen, options, &store_), expect);
  }
  std::shared_ptr<Transaction> Begin() {
    std::shared_ptr<Transaction> txn;
    EXPECT_EQ(store_->Begin(ClientInfo{}, &txn), STS_SS_NORMAL);
    return txn;
  }
  // Commits `att` as object `oid` of class 5 (created when new, with its
  // extent entry and an entry-point key equal to the attribute block).
  LTime Put(Oid oid, const std::string& att) {
    auto txn = Begin();
    StoredObject old;
    if (store_->ReadObject(ReadView::Of(*txn), oid, &old) == STS_SS_NORMAL) {
      EXPECT_EQ(store_->UpdateAttributes(*txn, oid, att, -1), STS_SS_NORMAL);
      EXPECT_EQ(store_->EntryPointRemove(*txn, 77, old.attributes, 5, {oid}), STS_SS_NORMAL);
    } else {
      EXPECT_EQ(store_->CreateObject(*txn, oid, 5, att, "", -1), STS_SS_NORMAL);
      EXPECT_EQ(store_->ExtentAdd(*txn, 5, {oid}), STS_SS_NORMAL);
    }
    EXPECT_EQ(store_->EntryPointAdd(*txn, 77, att, 5, {oid}, nullptr), STS_SS_NORMAL);
    LTime t = 0;
    EXPECT_EQ(store_->Commit(*txn, CommitCheck{}, &t), STS_SS_NORMAL);
    return t;
  }
  void MakeDictionary() {
    auto txn = Begin();
    ASSERT_EQ(store_->EntryPointCreate(*txn, 77, EntryPointOptions{}, {}, nullptr), STS_SS_NORMAL);
    LTime t = 0;
    ASSERT_EQ(store_->Commit(*txn, CommitCheck{}, &t), STS_SS_NORMAL);
  }
  std::string AttAt(LTime time, Oid oid) {
    StoredObject obj;
    const KvStatus st = store_->ReadObject(ReadView::AtTime(time), oid, &obj);
    if (st == Err(STS_KVS_INACCLTIME)) return "<inaccessible>";
    return st == STS_SS_NORMAL ? obj.attributes : "<absent>";
  }
  // The objects, extent and dictionary as the newest state holds them.
  std::string Contents() {
    std::vector<Oid> extent;
    EXPECT_EQ(store_->ClassInstances(ReadView::AtTime(0), 5, &extent), STS_SS_NORMAL);
    std::string out;
    for (Oid oid : extent) {
      std::vector<Oid> found;
      const std::string att = AttAt(0, oid);
      EXPECT_EQ(store_->EntryPointLookup(ReadView::AtTime(0), 77, att, {}, &found), STS_SS_NORMAL);
      out += std::to_string(oid) + "=" + att + (found == std::vector<Oid>{oid} ? " " : "(key lost) ");
    }
    return out;
  }
  // Commits `txn` while the journal's file may not grow by more than 100 bytes: the
  // write fails (EFBIG, its signal ignored).
  KvStatus CommitWithTheJournalFull(Transaction& txn) {
    struct rlimit old {};
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = old;
    tight.rlim_cur = fs::file_size(SegmentPath(dir_, 0)) + 100;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    LTime t = 0;
    const KvStatus status = store_->Commit(txn, CommitCheck{}, &t);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    return status;
  }
  std::vector<uint64_t> Segments() const { return ListSegments(dir_); }
  bool HasSnapshot() const { return fs::exists(SnapshotPath(dir_)); }

  std::string dir_;
  std::unique_ptr<Store> store_;
};

TEST_F(CheckpointTest, ReopeningFromTheSnapshotGivesBackEveryCommit) {
  std::vector<Oid> oids;
  ASSERT_EQ(store_->AllocateOids(10, &oids), STS_SS_NORMAL);
  for (Oid oid : oids) Put(oid, "a" + std::to_string(oid));
  LTime named = 0;
  ASSERT_EQ(store_->DeclareVersion("before", &named), STS_SS_NORMAL);
  Put(oids[0], "changed");
  const std::string expected = Contents();
  const LTime now = store_->CurrentTime();
  ASSERT_EQ(store_->Checkpoint(), STS_SS_NORMAL);
  EXPECT_TRUE(HasSnapshot());
  EXPECT_EQ(Segments(), std::vector<uint64_t>{1});  // the snapshot covers segment 0
  Put(oids[1], "after");

  Reopen();
  EXPECT_TRUE(store_->replay_report().snapshot);
  EXPECT_EQ(store_->replay_report().records, 1u);  // only the commit after the snapshot
  EXPECT_EQ(store_->CurrentTime(), now + 1);
  EXPECT_EQ(AttAt(0, oids[1]), "after");
  EXPECT_EQ(AttAt(now, oids[1]), "a" + std::to_string(oids[1]));
  EXPECT_EQ(AttAt(named, oids[0]), "a" + std::to_string(oids[0]));  // the named version's state is kept
  // Identifiers handed out before never come again.
  std::vector<Oid> fresh;
  ASSERT_EQ(store_->AllocateOids(1, &fresh), STS_SS_NORMAL);
  EXPECT_GT(fresh[0], oids.back());
  Put(oids[1], "a" + std::to_string(oids[1]));
  std::string restored = Contents();
  EXPECT_EQ(restored, expected);
  // A second checkpoint replaces the first and its segment.
  ASSERT_EQ(store_->Checkpoint(), STS_SS_NORMAL);
  EXPECT_EQ(Segments(), std::vector<uint64_t>{2});
  Reopen();
  EXPECT_EQ(store_->replay_report().records, 0u);
  EXPECT_EQ(Contents(), expected);
}

TEST_F(CheckpointTest, ACrashAtAnyStepOfACheckpointLosesNothing) {
  Put(100, "one");
  Put(101, "two");
  const std::string segment0 = SegmentPath(dir_, 0);
  fs::copy_file(segment0, dir_ + "/saved-segment");
  ASSERT_EQ(store_->Checkpoint(), STS_SS_NORMAL);
  Put(102, "three");  // lands in segment 1
  const std::string expected = Contents();
  store_.reset();
  fs::copy_file(SnapshotPath(dir_), dir_ + "/saved-snapshot");

  // Stopped before the old segment went: its records are in the snapshot too.
  fs::copy_file(dir_ + "/saved-segment", segment0);
  Reopen();
  EXPECT_EQ(Contents(), expected);
  store_.reset();
  EXPECT_EQ(Segments(), (std::vector<uint64_t>{0, 1}));  // opening removes nothing by itself

  // Stopped before the snapshot was renamed into place: the segments hold all.
  fs::rename(SnapshotPath(dir_), SnapshotTempPath(dir_));
  Reopen();
  EXPECT_FALSE(store_->replay_report().snapshot);
  EXPECT_EQ(Contents(), expected);
  EXPECT_FALSE(fs::exists(SnapshotTempPath(dir_)));  // the half-made one is gone
  // A checkpoint from here leaves one segment again.
  ASSERT_EQ(store_->Checkpoint(), STS_SS_NORMAL);
  EXPECT_EQ(Segments(), std::vector<uint64_t>{2});
  Reopen();
  EXPECT_EQ(Contents(), expected);
}

TEST_F(CheckpointTest, ADamagedSnapshotRefusesToOpen) {
  for (Oid oid = 100; oid < 120; ++oid) Put(oid, std::string(40, 'x') + std::to_string(oid));
  ASSERT_EQ(store_->Checkpoint(), STS_SS_NORMAL);
  store_.reset();
  std::string good;
  {
    std::ifstream in(SnapshotPath(dir_), std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto write = [&](const std::string& bytes) {
    std::ofstream out(SnapshotPath(dir_), std::ios::binary | std::ios::trunc);
    out << bytes;
  };
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a flipped byte in the rows", good.substr(0, good.size() / 2) + char(good[good.size() / 2] ^ 0x10) +
                                         good.substr(good.size() / 2 + 1)},
      {"cut before its end block", good.substr(0, good.size() - 21)},
      {"cut inside a block", good.substr(0, good.size() - 30)},
      {"bytes after its end", good + "x"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write(c.bytes);
    Reopen(Err(STS_KVS_DATABASEDAMAGED));
    EXPECT_EQ(store_, nullptr);
  }
  write(good);
  Reopen();
  EXPECT_EQ(store_->CurrentTime(), 21u);
}

TEST_F(CheckpointTest, HistoryNoReadCanReachIsDroppedAndTheRestKept) {
  const LTime t1 = Put(100, "v1");
  const LTime t2 = Put(100, "v2");
  LTime named = 0;
  ASSERT_EQ(store_->DeclareVersion("kept", &named), STS_SS_NORMAL);  // binds t2
  const LTime t3 = Put(100, "v3");
  auto reader = Begin();  // reads the newest state, whatever time it began at
  const LTime t4 = Put(100, "v4");
  LTime access = 0;
  ASSERT_EQ(store_->StartVersionAccess(t4, &access), STS_SS_NORMAL);
  const LTime t5 = Put(100, "v5");
  Put(100, "v6");
  const LTime t7 = Put(100, "v7");
  Put(100, "v8");
  store_->EndVersionAccess(access);  // released before the checkpoint: not kept
  ASSERT_EQ(store_->Checkpoint(), STS_SS_NORMAL);
  const LTime now = store_->CurrentTime();

  EXPECT_EQ(AttAt(t1, 100), "<inaccessible>");
  EXPECT_EQ(AttAt(named, 100), "v2");
  StoredObject obj;
  ASSERT_EQ(store_->ReadObject(ReadView::Of(*reader), 100, &obj), STS_SS_NORMAL);
  EXPECT_EQ(obj.attributes, "v8");
  EXPECT_EQ(AttAt(t3, 100), "<inaccessible>");
  EXPECT_EQ(AttAt(t4, 100), "<inaccessible>");
  EXPECT_EQ(AttAt(t7, 100), "<inaccessible>");
  EXPECT_EQ(AttAt(now, 100), "v8");
  LTime granted = 0;
  EXPECT_EQ(store_->StartVersionAccess(t5, &granted), Err(STS_KVS_INACCLTIME));
  ASSERT_EQ(store_->StartVersionAccess(named, &granted), STS_SS_NORMAL);
  store_->EndVersionAccess(granted);
  // Every time from the checkpoint on stays readable as commits go on.
  Put(100, "v9");
  EXPECT_EQ(AttAt(now, 100), "v8");

  // After a restart, the named version and the newest times are still there.
  store_->Abort(*reader);
  reader.reset();
  Reopen();
  EXPECT_EQ(AttAt(named, 100), "v2");
  EXPECT_EQ(AttAt(now, 100), "v8");
  EXPECT_EQ(AttAt(t1, 100), "<inaccessible>");
  // The name gone, its state goes with the next checkpoint.
  ASSERT_EQ(store_->UndeclareVersion("kept"), STS_SS_NORMAL);
  ASSERT_EQ(store_->Checkpoint(), STS_SS_NORMAL);
  EXPECT_EQ(AttAt(named, 100), "<inaccessible>");
}

// A commit made with its time kept stays readable at that time across checkpoints, while
// later commits go on, until the time is let go; a name then binds that commit's state
// (not the newest), and keeps it once the commit's own keep is gone. A name is not bound
// to a time to come, nor to one no longer readable.
TEST_F(CheckpointTest, ACommitsKeptTimeCanBeNamedAfterLaterCommits) {
  Put(100, "before");
  auto txn = Begin();
  ASSERT_EQ(store_->UpdateAttributes(*txn, 100, "mine", -1), STS_SS_NORMAL);
  LTime mine = 0;
  ASSERT_EQ(store_->Commit(*txn, CommitCheck{}, &mine, true), STS_SS_NORMAL);
  const LTime later = Put(100, "later");
  Put(100, "latest");
  ASSERT_EQ(store_->Checkpoint(), STS_SS_NORMAL);
  EXPECT_EQ(AttAt(mine, 100), "mine");
  EXPECT_EQ(AttAt(later, 100), "<inaccessible>");
  LTime bound = 0;
  EXPECT_EQ(store_->DeclareVersion("future", &bound, store_->CurrentTime() + 1), Err(STS_KVS_INVLTIME));
  EXPECT_EQ(store_->DeclareVersion("gone", &bound, later), Err(STS_KVS_INACCLTIME));
  ASSERT_EQ(store_->DeclareVersion("mine", &bound, mine), STS_SS_NORMAL);
  EXPECT_EQ(bound, mine);
  store_->EndVersionAccess(mine);
  Put(100, "after the name");
  ASSERT_EQ(store_->Checkpoint(), STS_SS_NORMAL);
  LTime looked_up = 0;
  ASSERT_EQ(store_->LookupVersion("mine", &looked_up), STS_SS_NORMAL);
  EXPECT_EQ(looked_up, mine);
  EXPECT_EQ(AttAt(mine, 100), "mine");
  // Without a name, a kept time let go goes with the next checkpoint.
  auto unnamed = Begin();
  ASSERT_EQ(store_->UpdateAttributes(*unnamed, 100, "unnamed", -1), STS_SS_NORMAL);
  LTime kept = 0;
  ASSERT_EQ(store_->Commit(*unnamed, CommitCheck{}, &kept, true), STS_SS_NORMAL);
  Put(100, "over it");
  store_->EndVersionAccess(kept);
  ASSERT_EQ(store_->Checkpoint(), STS_SS_NORMAL);
  EXPECT_EQ(AttAt(kept, 100), "<inaccessible>");
}

TEST_F(CheckpointTest, AnObjectErasedBeforeTheCheckpointLeavesNoTrace) {
  Put(100, "kept");
  Put(101, "gone");
  auto txn = Begin();
  ASSERT_EQ(store_->DeleteObject(*txn, 101, -1), STS_SS_NORMAL);
  LTime t = 0;
  ASSERT_EQ(store_->Commit(*txn, CommitCheck{}, &t), STS_SS_NORMAL);
  ASSERT_EQ(store_->Checkpoint(), STS_SS_NORMAL);
  Reopen();
  EXPECT_EQ(AttAt(0, 101), "<absent>");
  std::vector<Oid> extent;
  ASSERT_EQ(store_->ClassInstances(ReadView::AtTime(0), 5, &extent), STS_SS_NORMAL);
  EXPECT_EQ(extent, std::vector<Oid>{100});
  // It can be made again under the same identifier.
  Put(101, "again");
  EXPECT_EQ(AttAt(0, 101), "again");
}

TEST_F(CheckpointTest, AJournalThatRefusesAWriteLeavesTheStateAndTheTransactionAsTheyWere) {
  Put(100, "one");
  const LTime before = store_->CurrentTime();
  auto txn = Begin();
  ASSERT_EQ(store_->UpdateAttributes(*txn, 100, std::string(8192, 'u'), -1), STS_SS_NORMAL);
  ASSERT_EQ(store_->CreateObject(*txn, 101, 5, "new", "", -1), STS_SS_NORMAL);
  ASSERT_EQ(store_->ExtentAdd(*txn, 5, {101}), STS_SS_NORMAL);
  const uint64_t size = fs::file_size(SegmentPath(dir_, 0));
  EXPECT_EQ(CommitWithTheJournalFull(*txn), Err(STS_KVS_FILEEXTENDERR));
  EXPECT_EQ(store_->CurrentTime(), before);
  EXPECT_EQ(AttAt(0, 100), "one");
  EXPECT_EQ(AttAt(0, 101), "<absent>");
  EXPECT_EQ(fs::file_size(SegmentPath(dir_, 0)), size);
  // The transaction still holds its writes and commits once the disk allows.
  StoredObject obj;
  ASSERT_EQ(store_->ReadObject(ReadView::Of(*txn), 100, &obj), STS_SS_NORMAL);
  EXPECT_EQ(obj.attributes, std::string(8192, 'u'));
  LTime t = 0;
  ASSERT_EQ(store_->Commit(*txn, CommitCheck{}, &t), STS_SS_NORMAL);
  EXPECT_EQ(t, before + 1);
  Reopen();
  EXPECT_EQ(AttAt(0, 100), std::string(8192, 'u'));
  EXPECT_EQ(AttAt(0, 101), "new");
}

// A commit large enough for its objects, its extent rows and its entry-point rows to be
// applied side by side is taken back whole when the journal refuses it, and applied
// whole, and replayed the same, when it goes through.
TEST_F(CheckpointTest, ALargeCommitIsTakenBackWholeOrAppliedWhole) {
  constexpr uint32_t kCount = 6000;
  std::vector<Oid> oids;
  ASSERT_EQ(store_->AllocateOids(kCount + 1, &oids), STS_SS_NORMAL);
  const Oid old = oids.back();
  oids.pop_back();
  Put(old, "one");
  const std::string before = Contents();
  const LTime before_time = store_->CurrentTime();
  std::vector<std::string> atts;
  for (Oid oid : oids) atts.push_back("n" + std::to_string(oid));
  std::vector<Store::NewObject> made;
  std::vector<Store::EntryPointChange> keys;
  for (uint32_t i = 0; i < kCount; ++i) {
    made.push_back(Store::NewObject{oids[i], 5, atts[i], ""});
    keys.push_back(Store::EntryPointChange{true, atts[i], 5, {oids[i]}});
  }
  // The keys come sorted, as a client sends them.
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  auto txn = Begin();
  Oid failed = 0;
  size_t failed_change = 0;
  ASSERT_EQ(store_->CreateObjects(*txn, made, -1, &failed), STS_SS_NORMAL);
  ASSERT_EQ(store_->ExtentAdd(*txn, 5, oids), STS_SS_NORMAL);
  ASSERT_EQ(store_->EntryPointChanges(*txn, 77, keys, &failed, &failed_change), STS_SS_NORMAL);
  ASSERT_EQ(store_->UpdateAttributes(*txn, old, "two", -1), STS_SS_NORMAL);
  ASSERT_EQ(store_->EntryPointRemove(*txn, 77, "one", 5, {old}), STS_SS_NORMAL);
  ASSERT_EQ(store_->EntryPointAdd(*txn, 77, "two", 5, {old}, nullptr), STS_SS_NORMAL);

  EXPECT_EQ(CommitWithTheJournalFull(*txn), Err(STS_KVS_FILEEXTENDERR));
  EXPECT_EQ(store_->CurrentTime(), before_time);
  EXPECT_EQ(Contents(), before);

  LTime t = 0;
  ASSERT_EQ(store_->Commit(*txn, CommitCheck{}, &t), STS_SS_NORMAL);
  EXPECT_EQ(t, before_time + 1);
  const std::string after = Contents();
  EXPECT_EQ(after.find("(key lost)"), std::string::npos);
  uint32_t count = 0;
  ASSERT_EQ(store_->CountInstances(ReadView::AtTime(0), 5, &count), STS_SS_NORMAL);
  EXPECT_EQ(count, kCount + 1);
  EXPECT_EQ(AttAt(before_time, oids.back()), "<absent>");
  EXPECT_EQ(AttAt(before_time, old), "one");
  EXPECT_EQ(AttAt(t, old), "two");
  Reopen();
  EXPECT_EQ(Contents(), after);
}

// A snapshot is taken a step of rows at a time, each step's blocks written to the file
// once the store's lock is released: objects that fill several steps, and objects so
// large that the blocks waiting outgrow their bound within one step, read back whole.
TEST_F(CheckpointTest, ASnapshotOfManyStepsAndOfLargeObjectsReadsBackWhole) {
  constexpr Oid kFirst = 1000;
  constexpr Oid kCount = 10000;
  auto value = [](Oid oid) {
    return oid % 2500 == 0 ? std::string(3u << 20, static_cast<char>('a' + oid % 7))
                           : "row " + std::to_string(oid);
  };
  auto txn = Begin();
  std::vector<Oid> members;
  for (Oid oid = kFirst; oid < kFirst + kCount; ++oid) {
    ASSERT_EQ(store_->CreateObject(*txn, oid, 5, value(oid), "", -1), STS_SS_NORMAL);
    members.push_back(oid);
  }
  ASSERT_EQ(store_->ExtentAdd(*txn, 5, members), STS_SS_NORMAL);
  LTime t = 0;
  ASSERT_EQ(store_->Commit(*txn, CommitCheck{}, &t), STS_SS_NORMAL);
  ASSERT_EQ(store_->Checkpoint(), STS_SS_NORMAL);
  Reopen();
  ASSERT_NE(store_, nullptr);
  EXPECT_TRUE(store_->replay_report().snapshot);
  std::vector<Oid> extent;
  ASSERT_EQ(store_->ClassInstances(ReadView::AtTime(0), 5, &extent), STS_SS_NORMAL);
  EXPECT_EQ(extent, members);
  for (Oid oid = kFirst; oid < kFirst + kCount; ++oid) ASSERT_EQ(AttAt(0, oid), value(oid)) << oid;
}

TEST_F(CheckpointTest, CheckpointsRunBesideConcurrentCommits) {
  store_.reset();
  StoreOptions options;
  options.checkpoint_bytes = 2048;  // a checkpoint after every few commits
  ASSERT_EQ(Store::Open(dir_, OpenMode::kOpen, options, &store_), STS_SS_NORMAL);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 60;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) Put(1000 + t * kPerThread + i, std::string(100, 'a' + t));
    });
  }
  for (auto& th : threads) th.join();
  const std::string expected = Contents();
  const LTime now = store_->CurrentTime();
  Reopen();
  EXPECT_TRUE(store_->replay_report().snapshot);
  EXPECT_EQ(store_->CurrentTime(), now);
  EXPECT_EQ(Contents(), expected);
  EXPECT_LE(Segments().size(), 2u);
}

}  // namespace
}  // namespace kvstore

namespace kvstore {
namespace {

// Records a backup or a replica still needs stay in the journal across checkpoints;
// without such a need they go, and asking for them says so.
TEST_F(CheckpointTest, RetainedCommitRecordsOutliveCheckpoints) {
  const LTime kept_after = Put(1, "a");
  store_->RetainJournalAfter(kept_after);
  const LTime second = Put(2, "b");
  Put(1, "c");
  ASSERT_EQ(store_->Checkpoint(), STS_SS_NORMAL);
  Reopen();
  store_->RetainJournalAfter(kept_after);
  const LTime last = Put(3, "d");
  ASSERT_EQ(store_->Checkpoint(), STS_SS_NORMAL);
  std::vector<LTime> times;
  ASSERT_EQ(store_->ReadCommits(kept_after, last, [&](JournalRecord& r) {
    times.push_back(r.commit_time);
    return true;
  }), STS_SS_NORMAL);
  EXPECT_EQ(times, (std::vector<LTime>{second, second + 1, last}));

  store_->RetainJournalAfter(std::nullopt);
  Put(4, "e");
  ASSERT_EQ(store_->Checkpoint(), STS_SS_NORMAL);
  EXPECT_EQ(store_->ReadCommits(kept_after, last, [](JournalRecord&) { return true; }), Err(STS_KVS_NOINCBACKUP));
}

// A replica: the master's exported state goes into an empty store, then the master's
// commits follow at the master's times, durably, each once and only in order.
TEST_F(CheckpointTest, AnExportedStateAndTheCommitsAfterItMakeAReplica) {
  Put(1, "a");
  Put(2, "b");
  store_->RetainJournalAfter(0);
  const std::string image = dir_ + "/state.image";
  LTime exported = 0;
  ASSERT_EQ(store_->ExportSnapshot(image, &exported), STS_SS_NORMAL);
  EXPECT_EQ(exported, store_->CurrentTime());
  Put(1, "c");
  Put(3, "d");

  const std::string replica_dir = dir_ + "/replica";
  fs::create_directories(replica_dir);
  std::unique_ptr<Store> replica;
  StoreOptions options;
  options.checkpoint_bytes = 0;
  ASSERT_EQ(Store::Open(replica_dir, OpenMode::kOpen, options, &replica), STS_SS_NORMAL);
  ASSERT_EQ(replica->InstallState(image), STS_SS_NORMAL);
  EXPECT_EQ(replica->CurrentTime(), exported);
  EXPECT_EQ(replica->InstallState(image), Err(STS_KVS_INVREPLSTATE));
  std::vector<JournalRecord> records;
  ASSERT_EQ(store_->ReadCommits(exported, store_->CurrentTime(), [&](JournalRecord& r) {
    records.push_back(r);
    return true;
  }), STS_SS_NORMAL);
  ASSERT_EQ(records.size(), 2u);
  JournalRecord out_of_order = records[1];
  EXPECT_EQ(replica->ApplyReplicated(out_of_order), Err(STS_KVS_INVREPLSTATE));
  for (JournalRecord record : records) ASSERT_EQ(replica->ApplyReplicated(record), STS_SS_NORMAL);
  JournalRecord again = records[0];
  EXPECT_EQ(replica->ApplyReplicated(again), STS_SS_NORMAL);

  const std::string master_contents = Contents();
  replica.reset();
  ASSERT_EQ(Store::Open(replica_dir, OpenMode::kOpen, options, &replica), STS_SS_NORMAL);
  EXPECT_EQ(replica->CurrentTime(), store_->CurrentTime());
  std::swap(store_, replica);
  EXPECT_EQ(Contents(), master_contents);
  EXPECT_EQ(Contents(), "1=c 2=b 3=d ");
  std::swap(store_, replica);
}

}  // namespace
}  // namespace kvstore

// Transactions, snapshots, named versions, the meta-schema bootstrap, locks (and the
// lock manager's release of all a transaction holds), objects, dictionaries, bags,
// sorted lists and large values.
#include "kvstore/lock_manager.h"
#include "test_locks.h"
#include "kvstore/store.h"
#include "store_fixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace kvstore {
namespace store_test {

KvStatus Err(KvStatus code) { return KV_STS_WITH_SEV(code, KV_SEV_ERROR); }

class StoreTest : public StoreFixture {
 protected:
  StoreTest() {
    options_.default_lock_wait_ms = 5000;
    client_ = ClientInfo{"host", "user", 42};
  }
  LTime Commit(Transaction& txn) {
    LTime t = 0;
    EXPECT_EQ(store_->Commit(txn, CommitCheck{}, &t), STS_SS_NORMAL);
    return t;
  }
  // Commits one object of class 5 with the given attribute block.
  LTime Put(Oid oid, const std::string& att) {
    auto txn = Begin();
    StoredObject existing;
    if (store_->ReadObject(ReadView::Of(*txn), oid, &existing) == STS_SS_NORMAL) {
      EXPECT_EQ(store_->UpdateAttributes(*txn, oid, att, -1), STS_SS_NORMAL);
    } else {
      EXPECT_EQ(store_->CreateObject(*txn, oid, 5, att, "", -1), STS_SS_NORMAL);
    }
    return Commit(*txn);
  }
  std::string AttAt(const ReadView& view, Oid oid) {
    StoredObject obj;
    KvStatus st = store_->ReadObject(view, oid, &obj);
    return st == STS_SS_NORMAL ? obj.attributes : "<absent>";
  }
};

TEST_F(StoreTest, TransactionsReadTheNewestCommitsAndNeverAnUncommittedWrite) {
  Put(100, "v1");
  auto reader = Begin();
  auto writer = Begin();
  ASSERT_EQ(store_->UpdateAttributes(*writer, 100, "v2", -1), STS_SS_NORMAL);
  ASSERT_EQ(store_->CreateObject(*writer, 101, 5, "new", "", -1), STS_SS_NORMAL);
  // The writer sees its own writes; nobody else does.
  EXPECT_EQ(AttAt(ReadView::Of(*writer), 100), "v2");
  EXPECT_EQ(AttAt(ReadView::Of(*reader), 100), "v1");
  EXPECT_EQ(AttAt(ReadView::AtTime(0), 101), "<absent>");
  const LTime committed = Commit(*writer);
  // The reader began before the commit and reads it (no lock of its kept it out).
  EXPECT_EQ(AttAt(ReadView::Of(*reader), 100), "v2");
  EXPECT_EQ(AttAt(ReadView::Of(*reader), 101), "new");
  EXPECT_EQ(AttAt(ReadView::AtTime(0), 100), "v2");
  EXPECT_EQ(AttAt(ReadView::AtTime(committed - 1), 100), "v1");
  // A commit answers a new logical time; an empty one keeps the time.
  EXPECT_EQ(store_->CurrentTime(), committed);
  EXPECT_EQ(Commit(*reader), committed);
  // Reading at a time not reached yet is refused.
  StoredObject obj;
  EXPECT_EQ(store_->ReadObject(ReadView::AtTime(committed + 1), 100, &obj), Err(STS_KVS_INVLTIME));
}

// A locking read takes the object's read lock first: a writer waits for the reader's
// end (or is refused when it may not wait), and what the reader read stays so.
TEST_F(StoreTest, ALockingReadKeepsWritersOut) {
  Put(100, "v1");
  Put(101, "w1");
  auto reader = Begin();
  Put(100, "v2");  // committed after the reader began
  const ReadView locking = ReadView::Locking(*reader, LockMode::kRead, 50);
  EXPECT_EQ(AttAt(locking, 100), "v2");
  std::vector<StoredObject> both;
  Oid missing = 0;
  ASSERT_EQ(store_->ReadObjects(locking, {100, 101}, &both, &missing), STS_SS_NORMAL);

  auto writer = Begin();
  EXPECT_EQ(store_->UpdateAttributes(*writer, 100, "v3", 50), STS_KVS_LOCKTIMEOUT);
  EXPECT_EQ(store_->UpdateAttributes(*writer, 101, "w2", 50), STS_KVS_LOCKTIMEOUT);
  auto other = Begin();
  EXPECT_EQ(AttAt(ReadView::Locking(*other, LockMode::kRead, 0), 100), "v2") << "readers share";
  store_->Abort(*other);
  EXPECT_EQ(AttAt(locking, 100), "v2");
  // A locking read for writing waits for the reader as well.
  EXPECT_EQ(store_->ReadObject(ReadView::Locking(*writer, LockMode::kWrite, 50), 100, &both[0]),
            STS_KVS_LOCKTIMEOUT);
  store_->Abort(*reader);
  ASSERT_EQ(store_->UpdateAttributes(*writer, 100, "v3", 50), STS_SS_NORMAL);
  Commit(*writer);
  EXPECT_EQ(AttAt(ReadView::AtTime(0), 100), "v3");
}

// Listed through a locking view, a class's members are locked: a writer of one waits,
// and a member another transaction is deleting keeps the listing waiting.
TEST_F(StoreTest, ALockingListingLocksTheMembersItLists) {
  auto txn = Begin();
  for (Oid oid : {100u, 101u, 102u}) ASSERT_EQ(store_->CreateObject(*txn, oid, 5, "a", "", -1), STS_SS_NORMAL);
  ASSERT_EQ(store_->ExtentAdd(*txn, 5, {100, 101, 102}), STS_SS_NORMAL);
  Commit(*txn);
  auto deleter = Begin();
  ASSERT_EQ(store_->DeleteObject(*deleter, 102, -1), STS_SS_NORMAL);
  ASSERT_EQ(store_->ExtentRemove(*deleter, 5, {102}), STS_SS_NORMAL);
  auto scanner = Begin();
  std::vector<Oid> members;
  EXPECT_EQ(store_->ClassInstances(ReadView::Locking(*scanner, LockMode::kRead, 0), 5, &members),
            STS_KVS_LOCKTIMEOUT);
  Commit(*deleter);
  ASSERT_EQ(store_->ClassInstances(ReadView::Locking(*scanner, LockMode::kRead, 0), 5, &members), STS_SS_NORMAL);
  EXPECT_EQ(members, (std::vector<Oid>{100, 101}));
  auto writer = Begin();
  EXPECT_EQ(store_->UpdateAttributes(*writer, 101, "b", 0), STS_KVS_LOCKTIMEOUT);
}

TEST_F(StoreTest, VersionAccessAndNamedVersionsSeeTheStateOfTheirTime) {
  const LTime t1 = Put(100, "one");
  LTime bound = 0;
  ASSERT_EQ(store_->DeclareVersion("release-1", &bound), STS_SS_NORMAL);
  EXPECT_EQ(bound, t1);
  Put(100, "two");
  EXPECT_EQ(store_->DeclareVersion("release-1", nullptr), STS_KVS_STIMEEXISTS);
  ASSERT_EQ(store_->DeclareVersion("release-2", nullptr), STS_SS_NORMAL);

  Reopen();  // names and old versions are durable
  LTime named = 0;
  ASSERT_EQ(store_->LookupVersion("release-1", &named), STS_SS_NORMAL);
  LTime granted = 0;
  ASSERT_EQ(store_->StartVersionAccess(named, &granted), STS_SS_NORMAL);
  EXPECT_EQ(AttAt(ReadView::AtTime(granted), 100), "one");
  EXPECT_EQ(AttAt(ReadView::AtTime(0), 100), "two");
  EXPECT_EQ(store_->StartVersionAccess(store_->CurrentTime() + 1, &granted), Err(STS_KVS_INVLTIME));

  auto names = store_->ListVersions(0);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].name, "release-1");
  EXPECT_EQ(names[1].name, "release-2");
  EXPECT_EQ(store_->ListVersions(names[1].time).size(), 1u);  // only the older one

  ASSERT_EQ(store_->UndeclareVersion("release-1"), STS_SS_NORMAL);
  EXPECT_EQ(store_->LookupVersion("release-1", &named), STS_KVS_NOSUCHSTIME);
  EXPECT_EQ(store_->UndeclareVersion("release-1"), STS_KVS_NOSUCHSTIME);
  EXPECT_EQ(store_->DeclareVersion("", nullptr), STS_KVS_INVKEYLEN);
  EXPECT_EQ(store_->DeclareVersion(std::string(256, 'n'), nullptr), STS_KVS_INVKEYLEN);
}

TEST_F(StoreTest, AbortLeavesNothingBehind) {
  auto txn = Begin();
  ASSERT_EQ(store_->CreateObject(*txn, 100, 5, "a", "r", -1), STS_SS_NORMAL);
  ASSERT_EQ(store_->ExtentAdd(*txn, 5, {100}), STS_SS_NORMAL);
  ASSERT_EQ(store_->DictBind(*txn, kDatabaseDictionary, "k", 1), STS_SS_NORMAL);
  Oid value = 0;
  ASSERT_EQ(store_->WriteLargeValue(*txn, &value, LargeWriteMode::kCreate, 0, "bytes", false), STS_SS_NORMAL);
  kvs_key_dsc dsc;
  ASSERT_EQ(kvs_index_key_dsc_init(&dsc, 1, KVS_KEY_INT32, 4, 1), 1u);
  ASSERT_EQ(store_->IndexCreate(*txn, 300, dsc, true, {{std::string(4, '\1'), 100, 5}}, nullptr),
            STS_SS_NORMAL);
  store_->Abort(*txn);
  store_->Abort(*txn);  // twice is harmless

  LTime t = 0;
  EXPECT_EQ(store_->Commit(*txn, CommitCheck{}, &t), STS_KVS_INVTRANID);
  EXPECT_EQ(store_->CreateObject(*txn, 101, 5, "", "", -1), STS_KVS_INVTRANID);
  EXPECT_TRUE(store_->ActiveTransactions().empty());
  for (int pass = 0; pass < 2; ++pass) {
    const ReadView now = ReadView::AtTime(0);
    EXPECT_EQ(AttAt(now, 100), "<absent>");
    uint32_t count = 9, v = 0;
    EXPECT_EQ(store_->CountInstances(now, 5, &count), STS_SS_NORMAL);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(store_->DictEval(now, kDatabaseDictionary, "k", &v), STS_KVS_KEYNOTFOUND);
    std::string data;
    EXPECT_EQ(store_->ReadLargeValue(now, value, 0, 10, &data, nullptr), STS_KVS_OBJNOTFOUND);
    EXPECT_EQ(store_->IndexCount(now, 300, &count), STS_KVS_INVINDEX);
    EXPECT_EQ(store_->CurrentTime(), 0u);
    Reopen();
  }
}

TEST_F(StoreTest, CommitRefusesWhenASchemaObjectChangedAfterTheCachedSchemaTime) {
  const LTime t1 = Put(50, "class v1");
  auto txn = Begin();
  ASSERT_EQ(store_->CreateObject(*txn, 60, 5, "x", "", -1), STS_SS_NORMAL);
  CommitCheck check;
  check.schema_objects = {50};
  check.schema_time = t1;
  // Unchanged since t1: accepted, and a schema change moves the schema time.
  check.schema_modified = true;
  LTime t2 = 0;
  ASSERT_EQ(store_->Commit(*txn, check, &t2), STS_SS_NORMAL);
  EXPECT_EQ(store_->SchemaTime(), t2);

  Put(50, "class v2");
  auto late = Begin();
  ASSERT_EQ(store_->CreateObject(*late, 61, 5, "y", "", -1), STS_SS_NORMAL);
  check.schema_modified = false;
  LTime t = 0;
  EXPECT_EQ(store_->Commit(*late, check, &t), STS_KVS_SCHEMATRANABORTED);
  EXPECT_EQ(AttAt(ReadView::AtTime(0), 61), "<absent>");
  EXPECT_EQ(store_->FindTransaction(late->id()), nullptr);  // already ended
  Reopen();
  EXPECT_EQ(store_->SchemaTime(), t2);
}

TEST_F(StoreTest, MetaSchemaBootstrapComesFirstAndOnlyOnce) {
  auto first = Begin();
  std::vector<Oid> ids;
  ASSERT_EQ(store_->InitMetaSchema(*first, 66, -1, &ids), STS_SS_NORMAL);
  ASSERT_EQ(ids.size(), 66u);
  // In their order from the first identifier: none below the codes the SQL plans keep
  // (256), and the root class KvObject (index 1) is the plans' 0x1003.
  for (uint32_t i = 0; i < 66; ++i) EXPECT_EQ(ids[i], kFirstOid + i);
  EXPECT_EQ(ids[1], 0x1003u);

  // A concurrent bootstrap waits for the first and then finds it done.
  auto second = Begin();
  auto racing = std::async(std::launch::async, [&] {
    std::vector<Oid> other;
    return store_->InitMetaSchema(*second, 66, -1, &other);
  });
  EXPECT_EQ(racing.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  uint32_t v = 0;
  EXPECT_EQ(store_->DictEval(ReadView::AtTime(0), kDatabaseDictionary, "dump-version", &v),
            STS_KVS_KEYNOTFOUND);
  Commit(*first);
  EXPECT_EQ(racing.get(), STS_KVS_KEYEXISTS);
  store_->Abort(*second);

  Reopen();
  const ReadView now = ReadView::AtTime(0);
  EXPECT_EQ(store_->DictEval(now, kDatabaseDictionary, "dump-version", &v), STS_SS_NORMAL);
  EXPECT_EQ(v, 9u);
  EXPECT_EQ(store_->DictEval(now, kDatabaseDictionary, "meta-schema-version", &v), STS_SS_NORMAL);
  EXPECT_EQ(v, 2u);
  std::vector<Oid> loaded;
  ASSERT_EQ(store_->MetaSchemaIds(now, &loaded), STS_SS_NORMAL);
  EXPECT_EQ(loaded, ids);
  // Identifiers are never handed out twice, also after reopening.
  std::vector<Oid> more;
  ASSERT_EQ(store_->AllocateOids(3, &more), STS_SS_NORMAL);
  EXPECT_EQ(more, (std::vector<Oid>{kFirstOid + 66, kFirstOid + 67, kFirstOid + 68}));
  EXPECT_EQ(store_->AllocateOids(0, &more), STS_KVS_INVNUMIDS);
  EXPECT_EQ(store_->AllocateOids(kMaxAllocate + 1, &more), STS_KVS_INVNUMIDS);
}

TEST_F(StoreTest, ConflictingLockTimesOutAndSharedLocksCoexist) {
  Put(100, "a");
  auto t1 = Begin();
  auto t2 = Begin();
  Oid failed = 0;
  ASSERT_EQ(store_->LockObjects(*t1, {{100, 1}}, -1, &failed), STS_SS_NORMAL);
  ASSERT_EQ(store_->LockObjects(*t2, {{100, 1}}, 0, &failed), STS_SS_NORMAL);
  EXPECT_EQ(store_->LockObjects(*t2, {{100, 2}}, 50, &failed), STS_KVS_LOCKTIMEOUT);
  EXPECT_EQ(failed, 100u);
  EXPECT_EQ(store_->UpdateAttributes(*t2, 100, "b", 50), STS_KVS_LOCKTIMEOUT);
  store_->ReleaseReadLocks(*t1, {100});
  EXPECT_EQ(store_->LockObjects(*t2, {{100, 2}}, 50, &failed), STS_SS_NORMAL);

  struct Case {
    LockRequest request;
    KvStatus expect;
  } cases[] = {
      {{100, 3}, STS_KVS_INVLOCKTYPE},
      {{0, 1}, STS_KVS_NULLOBJID},
      {{999, 1}, STS_KVS_OBJNOTFOUND},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store_->LockObjects(*t1, {c.request}, 0, &failed), c.expect);
    EXPECT_EQ(failed, c.request.oid);
  }
}

// A transaction that holds every lock there is (a bulk creation's) lets them all go at
// once; one whose locks others share, or beside others' locks, lets only its own go.
TEST(LockManagerTest, ReleasingAllLetsGoOfTheTransactionsLocksAndNoOthers) {
  TestLocks locks;
  std::vector<uint32_t> many;
  for (uint32_t r = 1; r <= 5000; ++r) many.push_back(r);
  size_t failed = 0;
  auto all_held = [&](uint32_t txn) {
    return std::all_of(many.begin(), many.end(), [&](uint32_t r) { return locks.Holds(txn, r); });
  };
  auto none_held = [&](uint32_t txn) {
    return std::none_of(many.begin(), many.end(), [&](uint32_t r) { return locks.Holds(txn, r); });
  };
  // Alone: every lock goes, and another transaction takes them all without waiting.
  ASSERT_EQ(locks.AcquireAll(1, many, LockMode::kWrite, 0, &failed), STS_SS_NORMAL);
  locks.ReleaseAll(1);
  EXPECT_TRUE(none_held(1));
  ASSERT_EQ(locks.AcquireAll(2, many, LockMode::kWrite, 0, &failed), STS_SS_NORMAL);
  // Beside another transaction's lock: that one stays.
  ASSERT_EQ(locks.Acquire(3, 9999, LockMode::kWrite, 0), STS_SS_NORMAL);
  locks.ReleaseAll(2);
  EXPECT_TRUE(none_held(2));
  EXPECT_TRUE(locks.Holds(3, 9999));
  locks.ReleaseAll(3);
  // Shared: the other reader keeps every lock and still keeps a writer out.
  ASSERT_EQ(locks.AcquireAll(4, many, LockMode::kRead, 0, &failed), STS_SS_NORMAL);
  ASSERT_EQ(locks.AcquireAll(5, many, LockMode::kRead, 0, &failed), STS_SS_NORMAL);
  locks.ReleaseAll(4);
  EXPECT_TRUE(none_held(4));
  EXPECT_TRUE(all_held(5));
  EXPECT_EQ(locks.Acquire(6, 2500, LockMode::kWrite, 0), STS_KVS_LOCKTIMEOUT);
  locks.ReleaseAll(5);
  EXPECT_EQ(locks.AcquireAll(6, many, LockMode::kWrite, 0, &failed), STS_SS_NORMAL);
  EXPECT_TRUE(all_held(6));
}

TEST_F(StoreTest, DeadlockAbortsExactlyOneVictim) {
  Put(100, "a");
  Put(200, "b");
  auto t1 = Begin();
  auto t2 = Begin();
  ASSERT_EQ(store_->UpdateAttributes(*t1, 100, "t1", -1), STS_SS_NORMAL);
  ASSERT_EQ(store_->UpdateAttributes(*t2, 200, "t2", -1), STS_SS_NORMAL);
  auto blocked =
      std::async(std::launch::async, [&] { return store_->UpdateAttributes(*t1, 200, "t1", 5000); });
  ASSERT_EQ(blocked.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  Oid failed = 0;
  EXPECT_EQ(store_->LockObjects(*t2, {{100, 2}}, 5000, &failed), STS_KVS_DEADLOCKABORT);
  // The victim is gone with its writes; the survivor gets its lock and commits.
  EXPECT_EQ(store_->FindTransaction(t2->id()), nullptr);
  EXPECT_EQ(blocked.get(), STS_SS_NORMAL);
  Commit(*t1);
  EXPECT_EQ(AttAt(ReadView::AtTime(0), 100), "t1");
  EXPECT_EQ(AttAt(ReadView::AtTime(0), 200), "t1");
}

// The older of two transactions goes on whichever closes the cycle, and one begun in
// an older place (a deadlock's victim run again) counts as older than those begun since.
TEST_F(StoreTest, TheYoungerOfTwoDeadlockedTransactionsIsTheVictim) {
  Put(100, "a");
  Put(200, "b");
  struct Case {
    const char* what;
    bool young_in_old_place;
  } cases[] = {{"by their beginning", false}, {"the younger in an older victim's place", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto old = Begin();
    std::shared_ptr<Transaction> young;
    ASSERT_EQ(store_->Begin(client_, &young, c.young_in_old_place ? old->order() - 1 : 0), STS_SS_NORMAL);
    ASSERT_NE(young->order(), old->order());
    auto& first = c.young_in_old_place ? young : old;   // survives
    auto& second = c.young_in_old_place ? old : young;  // the victim
    ASSERT_EQ(store_->UpdateAttributes(*second, 100, "victim", -1), STS_SS_NORMAL);
    ASSERT_EQ(store_->UpdateAttributes(*first, 200, "survivor", -1), STS_SS_NORMAL);
    // The victim waits; the survivor's request closes the cycle and waits for its end.
    auto refused =
        std::async(std::launch::async, [&] { return store_->UpdateAttributes(*second, 200, "victim", 20000); });
    ASSERT_EQ(refused.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(store_->UpdateAttributes(*first, 100, "survivor", 20000), STS_SS_NORMAL);
    EXPECT_EQ(refused.get(), STS_KVS_DEADLOCKABORT);
    EXPECT_TRUE(second->deadlock_victim());
    EXPECT_FALSE(first->deadlock_victim());
    Commit(*first);
    EXPECT_EQ(AttAt(ReadView::AtTime(0), 100), "survivor");
  }
}

// New members of a class take its read lock: a transaction that holds the class's write
// lock (one building an index over the class) keeps them waiting until it ends.
TEST_F(StoreTest, NewMembersOfAClassWaitForTheHolderOfItsWriteLock) {
  Put(5, "the class");
  Put(100, "an instance");
  auto builder = Begin();
  Oid failed = 0;
  ASSERT_EQ(store_->LockObjects(*builder, {{5, 2}}, 0, &failed), STS_SS_NORMAL);
  auto creator = Begin();
  EXPECT_EQ(store_->ExtentAdd(*creator, 5, {100}, 50), STS_KVS_LOCKTIMEOUT);
  EXPECT_EQ(creator->last_refusal().resource, 5u);
  EXPECT_EQ(creator->last_refusal().holder, builder->id());
  EXPECT_EQ(store_->ExtentRemove(*creator, 5, {100}), STS_SS_NORMAL) << "leaving a class takes no class lock";
  store_->Abort(*builder);
  EXPECT_EQ(store_->ExtentAdd(*creator, 5, {100}, 0), STS_SS_NORMAL);
}

TEST_F(StoreTest, AbortFromAnotherThreadEndsALockWait) {
  Put(100, "a");
  auto holder = Begin();
  auto waiter = Begin();
  ASSERT_EQ(store_->UpdateAttributes(*holder, 100, "h", -1), STS_SS_NORMAL);
  auto blocked =
      std::async(std::launch::async, [&] { return store_->UpdateAttributes(*waiter, 100, "w", 10000); });
  ASSERT_EQ(blocked.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  store_->Abort(*waiter);
  EXPECT_EQ(blocked.get(), STS_KVS_TRANABORTED);
}

TEST_F(StoreTest, ObjectsRefuseBadIdentifiersAndBulkReadsNameTheMissingOne) {
  Put(100, "a");
  Put(101, "b");
  auto txn = Begin();
  EXPECT_EQ(store_->CreateObject(*txn, 0, 5, "", "", -1), STS_KVS_NULLOBJID);
  EXPECT_EQ(store_->CreateObject(*txn, 100, 5, "", "", -1), Err(STS_KVS_OBJALREADYEXIST));
  EXPECT_EQ(store_->UpdateRelationships(*txn, 555, "r", -1), STS_KVS_OBJNOTFOUND);
  EXPECT_EQ(store_->DeleteObject(*txn, 555, -1), STS_KVS_OBJNOTFOUND);

  std::vector<StoredObject> objects;
  Oid missing = 0;
  EXPECT_EQ(store_->ReadObjects(ReadView::Of(*txn), {100, 101}, &objects, &missing), STS_SS_NORMAL);
  EXPECT_EQ(objects.size(), 2u);
  EXPECT_EQ(store_->ReadObjects(ReadView::Of(*txn), {100, 777, 101}, &objects, &missing),
            STS_KVS_OBJNOTFOUND);
  EXPECT_EQ(missing, 777u);
  EXPECT_TRUE(objects.empty());
  std::vector<Oid> classes;
  EXPECT_EQ(store_->ObjectClasses(ReadView::Of(*txn), {101, 888}, &classes, &missing), STS_KVS_INVOBJREAD);
  EXPECT_EQ(missing, 888u);

  // Deleting takes the object out of its extent.
  ASSERT_EQ(store_->ExtentAdd(*txn, 5, {100, 101}), STS_SS_NORMAL);
  ASSERT_EQ(store_->DeleteObject(*txn, 100, -1), STS_SS_NORMAL);
  Commit(*txn);
  std::vector<Oid> extent;
  ASSERT_EQ(store_->ClassInstances(ReadView::AtTime(0), 5, &extent), STS_SS_NORMAL);
  EXPECT_EQ(extent, std::vector<Oid>{101});
  ASSERT_EQ(store_->ClassInstances(ReadView::AtTime(0), 6, &extent), STS_SS_NORMAL);
  EXPECT_TRUE(extent.empty());
}

// A bulk creation's consecutive objects are locked as one run: another transaction
// waits for any of them until the creator ends, then finds them made or free again.
TEST_F(StoreTest, ABulkCreationsObjectsStayLockedUntilItEnds) {
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "aborted");
    auto creator = Begin();
    std::vector<Store::NewObject> batch;
    for (Oid oid = 1000; oid < 1100; ++oid) batch.push_back({oid, 5, "made", ""});
    Oid failed = 0;
    ASSERT_EQ(store_->CreateObjects(*creator, batch, -1, &failed), STS_SS_NORMAL);
    auto other = Begin();
    for (const Oid oid : {1000u, 1050u, 1099u}) {
      EXPECT_EQ(store_->CreateObjects(*other, {{oid, 5, "mine", ""}}, 0, &failed), STS_KVS_LOCKTIMEOUT) << oid;
      EXPECT_EQ(failed, oid);
    }
    EXPECT_EQ(store_->CreateObjects(*other, {{1100, 5, "next", ""}}, 0, &failed), STS_SS_NORMAL);
    store_->Abort(*other);
    if (commit) {
      Commit(*creator);
    } else {
      store_->Abort(*creator);
    }
    auto after = Begin();
    EXPECT_EQ(store_->CreateObjects(*after, {{1050, 5, "again", ""}}, 0, &failed),
              commit ? Err(STS_KVS_OBJALREADYEXIST) : STS_SS_NORMAL);
    EXPECT_EQ(AttAt(ReadView::Of(*after), 1050), commit ? "made" : "again");
    store_->Abort(*after);
  }
}

TEST_F(StoreTest, ABatchOfCreationsStopsAtAnObjectThatExistsAndLeavesItAsItWas) {
  Put(100, "committed");
  // The savepoint case runs first and is rolled back, so both see the same store.
  for (const bool under_savepoint : {true, false}) {
    SCOPED_TRACE(under_savepoint ? "under a savepoint" : "plain");
    auto txn = Begin();
    uint64_t mark = 0;
    if (under_savepoint) {
      ASSERT_EQ(store_->Savepoint(*txn, &mark), STS_SS_NORMAL);
    }
    ASSERT_EQ(store_->CreateObject(*txn, 200, 5, "mine", "", -1), STS_SS_NORMAL);
    ASSERT_EQ(store_->CreateObject(*txn, 300, 5, "gone", "", -1), STS_SS_NORMAL);
    ASSERT_EQ(store_->DeleteObject(*txn, 300, -1), STS_SS_NORMAL);
    // Each refusal stops its batch there: the objects before it are made, the ones after are not.
    struct Refused {
      Oid existing;
      std::string kept;
    };
    for (const Refused& r : {Refused{100, "committed"}, Refused{200, "mine"}}) {
      Oid failed = 0;
      const std::vector<Store::NewObject> batch{{300 + r.existing, 5, "before", ""}, {r.existing, 5, "again", ""},
                                                {500 + r.existing, 5, "after", ""}};
      EXPECT_EQ(store_->CreateObjects(*txn, batch, -1, &failed), Err(STS_KVS_OBJALREADYEXIST));
      EXPECT_EQ(failed, r.existing);
      EXPECT_EQ(AttAt(ReadView::Of(*txn), r.existing), r.kept);
      EXPECT_EQ(AttAt(ReadView::Of(*txn), 300 + r.existing), "before");
      EXPECT_EQ(AttAt(ReadView::Of(*txn), 500 + r.existing), "<absent>");
    }
    // An object this transaction deleted can be made again.
    Oid failed = 0;
    EXPECT_EQ(store_->CreateObjects(*txn, {{300, 5, "again", ""}}, -1, &failed), STS_SS_NORMAL);
    EXPECT_EQ(failed, 0u);
    if (under_savepoint) {
      store_->RollbackTo(*txn, mark);
      EXPECT_EQ(AttAt(ReadView::Of(*txn), 200), "<absent>");
      EXPECT_EQ(AttAt(ReadView::Of(*txn), 400), "<absent>");
      EXPECT_EQ(AttAt(ReadView::Of(*txn), 100), "committed");
      store_->Abort(*txn);
      continue;
    }
    Commit(*txn);
    EXPECT_EQ(AttAt(ReadView::AtTime(0), 100), "committed");
    EXPECT_EQ(AttAt(ReadView::AtTime(0), 300), "again");
    EXPECT_EQ(AttAt(ReadView::AtTime(0), 500), "before");
    EXPECT_EQ(AttAt(ReadView::AtTime(0), 600), "<absent>");
  }
}

TEST_F(StoreTest, DictionariesBindOnceAndEnumerateInKeyOrder) {
  auto txn = Begin();
  Oid dict = 0;
  ASSERT_EQ(store_->DictMake(*txn, &dict), STS_SS_NORMAL);
  ASSERT_EQ(store_->DictBind(*txn, dict, "beta", 2), STS_SS_NORMAL);
  ASSERT_EQ(store_->DictBind(*txn, dict, "alpha", 1), STS_SS_NORMAL);
  EXPECT_EQ(store_->DictBind(*txn, dict, "alpha", 3), STS_KVS_KEYEXISTS);
  EXPECT_EQ(store_->DictBind(*txn, dict + 1000, "x", 3), Err(STS_KVS_INVDICT));
  EXPECT_EQ(store_->DictBind(*txn, dict, std::string(kMaxDictKey + 1, 'k'), 3), STS_KVS_KEYTOOLONG);
  Commit(*txn);
  Reopen();
  std::vector<std::pair<std::string, uint32_t>> entries;
  ASSERT_EQ(store_->DictEntries(ReadView::AtTime(0), dict, &entries), STS_SS_NORMAL);
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, uint32_t>>{{"alpha", 1}, {"beta", 2}}));
  auto txn2 = Begin();
  uint32_t old = 0;
  ASSERT_EQ(store_->DictUnbind(*txn2, dict, "alpha", &old), STS_SS_NORMAL);
  EXPECT_EQ(old, 1u);
  EXPECT_EQ(store_->DictUnbind(*txn2, dict, "alpha", &old), STS_KVS_KEYNOTFOUND);
  EXPECT_EQ(store_->DictEval(ReadView::Of(*txn2), dict, "alpha", &old), STS_KVS_KEYNOTFOUND);
  EXPECT_EQ(store_->DictEval(ReadView::AtTime(0), dict, "alpha", &old), STS_SS_NORMAL);
}

TEST_F(StoreTest, BagsCountMultiplicityAndSortedListsFillInOrder) {
  auto txn = Begin();
  Oid bag = 0, list = 0;
  ASSERT_EQ(store_->BagMake(*txn, 4, &bag), STS_SS_NORMAL);
  ASSERT_EQ(store_->BagAddItems(*txn, bag, {30, 10, 30}), STS_SS_NORMAL);
  ASSERT_EQ(store_->BagRemoveItem(*txn, bag, 30), STS_SS_NORMAL);
  EXPECT_EQ(store_->BagRemoveItem(*txn, bag, 99), Err(STS_KVS_OBJNOTINBAG));
  EXPECT_EQ(store_->BagAddItems(*txn, bag + 500, {1}), Err(STS_KVS_INVBAG));
  ASSERT_EQ(store_->SortedListMake(*txn, &list), STS_SS_NORMAL);
  for (uint32_t e : {500u, 7u, 0x80000000u, 42u})
    ASSERT_EQ(store_->SortedListInsert(*txn, list, e), STS_SS_NORMAL);
  EXPECT_EQ(store_->SortedListInsert(*txn, list, 7), Err(STS_KVS_ENTRYEXISTS));
  EXPECT_EQ(store_->SortedListDelete(*txn, list, 8), Err(STS_KVS_ENTRYNOTFOUND));
  Commit(*txn);
  Reopen();
  const ReadView now = ReadView::AtTime(0);
  std::vector<Oid> items;
  ASSERT_EQ(store_->BagItems(now, bag, &items), STS_SS_NORMAL);
  EXPECT_EQ(items, (std::vector<Oid>{10, 30}));
  uint32_t arity = 0;
  ASSERT_EQ(store_->BagArity(now, bag, &arity), STS_SS_NORMAL);
  EXPECT_EQ(arity, 4u);
  std::vector<uint32_t> elements;
  EXPECT_EQ(store_->SortedListFill(now, list, 1, 2, &elements), STS_SS_NORMAL);
  EXPECT_EQ(elements, (std::vector<uint32_t>{42, 500}));
  EXPECT_EQ(store_->SortedListFill(now, list, 2, 5, &elements), STS_KVS_ENDOFSTREAM);
  EXPECT_EQ(elements, (std::vector<uint32_t>{500, 0x80000000u}));
  bool present = false;
  ASSERT_EQ(store_->SortedListContains(now, list, 42, &present), STS_SS_NORMAL);
  EXPECT_TRUE(present);
  uint32_t count = 0;
  ASSERT_EQ(store_->SortedListCount(now, list, &count), STS_SS_NORMAL);
  EXPECT_EQ(count, 4u);
}

TEST_F(StoreTest, LargeValuesAreWrittenAndReadInPieces) {
  auto txn = Begin();
  Oid id = 0;
  ASSERT_EQ(store_->WriteLargeValue(*txn, &id, LargeWriteMode::kCreate, 0, "0123", false), STS_SS_NORMAL);
  ASSERT_NE(id, 0u);
  ASSERT_EQ(store_->WriteLargeValue(*txn, &id, LargeWriteMode::kWrite, 4, "4567", false), STS_SS_NORMAL);
  ASSERT_EQ(store_->WriteLargeValue(*txn, &id, LargeWriteMode::kWrite, 2, "ab", false), STS_SS_NORMAL);
  EXPECT_EQ(store_->WriteLargeValue(*txn, &id, LargeWriteMode::kWrite, 9, "x", false),
            Err(STS_KVS_FRAGOUTOFRANGE));
  Oid unknown = id + 100;
  EXPECT_EQ(store_->WriteLargeValue(*txn, &unknown, LargeWriteMode::kWrite, 0, "x", false),
            STS_KVS_OBJNOTFOUND);
  Commit(*txn);
  Reopen();
  std::string part;
  uint64_t total = 0;
  ASSERT_EQ(store_->ReadLargeValue(ReadView::AtTime(0), id, 0, 8, &part, &total), STS_SS_NORMAL);
  EXPECT_EQ(part, "01ab4567");
  EXPECT_EQ(total, 8u);
  EXPECT_EQ(store_->ReadLargeValue(ReadView::AtTime(0), id, 6, 5, &part, &total), STS_KVS_OBJTOOSMALL);
  EXPECT_EQ(part, "67");

  auto txn2 = Begin();
  ASSERT_EQ(store_->WriteLargeValue(*txn2, &id, LargeWriteMode::kWrite, 1, "Z", true), STS_SS_NORMAL);
  ASSERT_EQ(store_->ReadLargeValue(ReadView::Of(*txn2), id, 0, 8, &part, &total), STS_KVS_OBJTOOSMALL);
  EXPECT_EQ(part, "0Z");
  ASSERT_EQ(store_->WriteLargeValue(*txn2, &id, LargeWriteMode::kEmpty, 0, "", false), STS_SS_NORMAL);
  ASSERT_EQ(store_->ReadLargeValue(ReadView::Of(*txn2), id, 0, 0, &part, &total), STS_SS_NORMAL);
  EXPECT_EQ(total, 0u);
}

TEST_F(StoreTest, ConcurrentSessionsCommitEverythingOnce) {
  // Each session's commits add rows to the same class extent while the others' commits
  // add theirs; every third transaction is aborted and must leave nothing.
  constexpr int kThreads = 4;
  constexpr int kPerThread = 40;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  std::vector<std::vector<Oid>> kept(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        std::vector<Oid> oid;
        std::shared_ptr<Transaction> txn;
        LTime at = 0;
        if (store_->AllocateOids(2, &oid) != STS_SS_NORMAL || store_->Begin(ClientInfo{}, &txn) != STS_SS_NORMAL ||
            store_->CreateObject(*txn, oid[0], 5, std::to_string(t), "", -1) != STS_SS_NORMAL ||
            store_->CreateObject(*txn, oid[1], 5, std::to_string(t), "", -1) != STS_SS_NORMAL ||
            store_->ExtentAdd(*txn, 5, oid) != STS_SS_NORMAL) {
          ++failures;
          continue;
        }
        if (i % 3 == 2) {
          store_->Abort(*txn);
          continue;
        }
        if (store_->Commit(*txn, CommitCheck{}, &at) != STS_SS_NORMAL) ++failures;
        kept[t].insert(kept[t].end(), oid.begin(), oid.end());
        uint32_t seen = 0;
        if (store_->CountInstances(ReadView::AtTime(at), 5, &seen) != STS_SS_NORMAL || seen == 0) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  std::vector<Oid> expected;
  for (const auto& mine : kept) expected.insert(expected.end(), mine.begin(), mine.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(store_->CurrentTime(), static_cast<LTime>(expected.size() / 2));
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<Oid> extent;
    ASSERT_EQ(store_->ClassInstances(ReadView::AtTime(0), 5, &extent), STS_SS_NORMAL);
    EXPECT_EQ(extent, expected);
    Reopen();
  }
}

TEST_F(StoreTest, CommitsStagedTogetherEachHaveTheirOwnOutcome) {
  // Sessions released at once commit while another holds or waits for the exclusive
  // lock, so that one stages several: each still gets its own answer. Each round has
  // four kinds: a creation with a unique key of its own (kept), creations racing for
  // one unique key (one kept, the others refused and left open), a transaction with
  // nothing to keep, and one relying on a schema object changed since (aborted).
  constexpr Oid kIndex = 900;
  constexpr int kThreads = 16;
  constexpr int kRounds = 25;
  kvs_key_dsc dsc;
  ASSERT_EQ(kvs_index_key_dsc_init(&dsc, 1, KVS_KEY_INT32, 4, 1), 1u);
  auto setup = Begin();
  ASSERT_EQ(store_->IndexCreate(*setup, kIndex, dsc, true, {}, nullptr), STS_SS_NORMAL);
  Commit(*setup);
  Put(50, "schema");
  auto key = [](int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  std::atomic<int> arrived{0};
  std::atomic<int> failures{0};
  std::vector<std::atomic<int>> winners(kRounds);
  std::vector<std::vector<Oid>> kept(kThreads), dropped(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        ++arrived;
        while (arrived < (round + 1) * kThreads) std::this_thread::yield();
        const Oid oid = 1000 + round * kThreads + t;
        std::shared_ptr<Transaction> txn;
        if (store_->Begin(ClientInfo{}, &txn) != STS_SS_NORMAL) {
          ++failures;
          continue;
        }
        const int kind = t % 4;
        const int32_t unique = kind == 1 ? -1 - round : static_cast<int32_t>(oid);
        if (kind != 2 && store_->CreateObject(*txn, oid, 5, "x", "", -1) != STS_SS_NORMAL) ++failures;
        const KvStatus inserted =
            kind < 2 ? store_->IndexInsert(*txn, kIndex, {{key(unique), oid, 5}}, nullptr) : STS_SS_NORMAL;
        CommitCheck check;
        if (kind == 3) check.schema_objects = {50};  // changed after schema time 0
        LTime at = 0;
        // A racer may see the key taken already (by a commit that is durable).
        const KvStatus st = inserted == STS_SS_NORMAL ? store_->Commit(*txn, check, &at) : inserted;
        const bool ended = store_->FindTransaction(txn->id()) == nullptr;
        if (kind == 1 && st == STS_KVS_IDXKEYEXISTS && !ended) {
          store_->Abort(*txn);  // waits for nothing: the commit is over
          dropped[t].push_back(oid);
          continue;
        }
        const KvStatus expected = kind == 3 ? STS_KVS_SCHEMATRANABORTED : STS_SS_NORMAL;
        if (st != expected || !ended || (st == STS_SS_NORMAL && (at == 0 || at > store_->CurrentTime()))) {
          ++failures;
        }
        if (kind == 1 && st == STS_SS_NORMAL) ++winners[round];
        (kind < 2 ? kept : dropped)[t].push_back(oid);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  for (int round = 0; round < kRounds; ++round) EXPECT_EQ(winners[round], 1) << "round " << round;
  std::vector<Oid> expected;
  for (const auto& mine : kept) expected.insert(expected.end(), mine.begin(), mine.end());
  std::sort(expected.begin(), expected.end());
  for (int pass = 0; pass < 2; ++pass) {
    // One logical time per commit that kept something.
    EXPECT_EQ(store_->CurrentTime(), static_cast<LTime>(2 + expected.size()));
    std::vector<IndexEntry> entries;
    ASSERT_EQ(store_->IndexScan(ReadView::AtTime(0), kIndex, IndexRange{}, false, {}, &entries), STS_SS_NORMAL);
    std::vector<Oid> indexed;
    for (const IndexEntry& entry : entries) indexed.push_back(entry.oid);
    std::sort(indexed.begin(), indexed.end());
    EXPECT_EQ(indexed, expected);
    for (Oid oid : expected) EXPECT_NE(AttAt(ReadView::AtTime(0), oid), "<absent>") << oid;
    for (const auto& none : dropped) {
      for (Oid oid : none) EXPECT_EQ(AttAt(ReadView::AtTime(0), oid), "<absent>") << oid;
    }
    Reopen();
  }
}

TEST_F(StoreTest, AbortsFromElsewhereLeaveWritingSessionsConsistent) {
  // Sessions create objects and commit while another thread lists the open
  // transactions, describes them and aborts some: a transaction either commits
  // whole or leaves nothing, and its session learns which.
  constexpr int kThreads = 4;
  constexpr int kPerThread = 30;
  std::atomic<int> writers_left{kThreads};
  std::atomic<int> failures{0};
  std::atomic<uint32_t> commits{0};
  std::vector<std::vector<Oid>> kept(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        std::vector<Oid> oids;
        std::shared_ptr<Transaction> txn;
        if (store_->AllocateOids(2, &oids) != STS_SS_NORMAL || store_->Begin(ClientInfo{}, &txn) != STS_SS_NORMAL) {
          ++failures;
          continue;
        }
        KvStatus refused = store_->CreateObject(*txn, oids[0], 5, "a", "", -1);
        if (refused == STS_SS_NORMAL) refused = store_->CreateObject(*txn, oids[1], 5, "b", "", -1);
        if (refused == STS_SS_NORMAL) refused = store_->ExtentAdd(*txn, 5, oids);
        const bool written = refused == STS_SS_NORMAL;
        // A write refused here can only be one to a transaction aborted meanwhile
        // (the abort may still be on its way out of the transaction table).
        if (!written && refused != STS_KVS_TRANABORTED && refused != STS_KVS_INVTRANID) {
          ++failures;
          ADD_FAILURE() << "write refused for another reason than an abort: " << refused;
        }
        LTime at = 0;
        const KvStatus st = written ? store_->Commit(*txn, CommitCheck{}, &at) : STS_KVS_INVTRANID;
        if (st == STS_SS_NORMAL) {
          ++commits;
          kept[t].insert(kept[t].end(), oids.begin(), oids.end());
        } else if (st != STS_KVS_INVTRANID) {
          ++failures;
          ADD_FAILURE() << "commit answered " << st;
        }
      }
      --writers_left;
    });
  }
  threads.emplace_back([&] {
    uint32_t seen = 0;
    while (writers_left > 0) {
      for (uint32_t id : store_->ActiveTransactions()) {
        TransactionInfo info;
        std::shared_ptr<Transaction> txn = store_->FindTransaction(id);
        if (txn == nullptr || store_->GetTransactionInfo(id, &info) != STS_SS_NORMAL) continue;
        if (++seen % 2 == 0) store_->Abort(*txn);
      }
      std::this_thread::yield();
    }
  });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  std::vector<Oid> expected;
  for (const auto& mine : kept) expected.insert(expected.end(), mine.begin(), mine.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(store_->CurrentTime(), commits.load());
  EXPECT_TRUE(store_->ActiveTransactions().empty());
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<Oid> extent;
    ASSERT_EQ(store_->ClassInstances(ReadView::AtTime(0), 5, &extent), STS_SS_NORMAL);
    EXPECT_EQ(extent, expected);
    for (Oid oid : expected) EXPECT_EQ(AttAt(ReadView::AtTime(0), oid).size(), 1u);
    Reopen();
  }
}

TEST_F(StoreTest, TransactionsCanBeDisabledAndDescribed) {
  auto txn = Begin();
  ASSERT_EQ(store_->CreateObject(*txn, 100, 5, "", "", -1), STS_SS_NORMAL);
  TransactionInfo info;
  ASSERT_EQ(store_->GetTransactionInfo(txn->id(), &info), STS_SS_NORMAL);
  EXPECT_EQ(info.client.user, "user");
  EXPECT_EQ(info.client.pid, 42u);
  EXPECT_EQ(info.creates, 1u);
  EXPECT_EQ(store_->ActiveTransactions(), std::vector<uint32_t>{txn->id()});
  store_->SetTransactionsEnabled(false);
  std::shared_ptr<Transaction> refused;
  EXPECT_EQ(store_->Begin(ClientInfo{}, &refused), STS_KVS_TRANDISABLED);
  Commit(*txn);  // a running one still commits
  EXPECT_EQ(store_->GetTransactionInfo(txn->id(), &info), STS_KVS_INVTRANID);
  store_->SetTransactionsEnabled(true);
  EXPECT_EQ(store_->Begin(ClientInfo{}, &refused), STS_SS_NORMAL);
}

}  // namespace store_test
}  // namespace kvstore

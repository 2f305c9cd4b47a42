// Methods' stored plans and dependency lists: pieces up to the total, erasing,
// transactions, reopening from the journal and from a snapshot, and the
// dependants answered in batches.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kvstore/journal.h"
#include "kvstore/store.h"
#include "store_fixture.h"

namespace kvstore {
namespace sqlplans_test {

KvStatus Err(KvStatus code) { return KV_STS_WITH_SEV(code, KV_SEV_ERROR); }

class SqlPlansTest : public StoreFixture {
 protected:
  static constexpr Oid kMethod = 700;
  static constexpr Oid kClass = 50;

  void Commit(Transaction& txn) {
    LTime t = 0;
    ASSERT_EQ(store_->Commit(txn, CommitCheck{}, &t), STS_SS_NORMAL);
  }
  KvStatus Read(Oid method, std::string* plan) {
    return store_->ReadSqlPlan(ReadView::AtTime(0), method, plan);
  }
  // Every dependant of `object`, asked `batch` at a time; the sizes of the batches.
  std::vector<Oid> AllDependants(Oid object, uint32_t batch, std::vector<size_t>* sizes) {
    std::vector<Oid> all;
    Oid after = 0;
    for (bool more = true; more;) {
      std::vector<Oid> some;
      EXPECT_EQ(store_->Dependants(ReadView::AtTime(0), object, after, batch, &some, &more), STS_SS_NORMAL);
      sizes->push_back(some.size());
      all.insert(all.end(), some.begin(), some.end());
      if (!some.empty()) after = some.back();
      if (sizes->size() > 100) break;
    }
    return all;
  }
};

TEST_F(SqlPlansTest, PiecesMakeThePlanUpToItsTotal) {
  auto txn = Begin();
  ASSERT_EQ(store_->WriteSqlPlan(*txn, kMethod, "abcd", 10), STS_SS_NORMAL);
  std::string plan;
  EXPECT_EQ(store_->ReadSqlPlan(ReadView::Of(*txn), kMethod, &plan), Err(STS_KVS_NOTCOMPILED));
  ASSERT_EQ(store_->WriteSqlPlan(*txn, kMethod, "efgh", 0), STS_SS_NORMAL);
  // The last piece brings more than the total announced: the rest is not part of the plan.
  ASSERT_EQ(store_->WriteSqlPlan(*txn, kMethod, "ijXYZ", 0), STS_SS_NORMAL);
  Commit(*txn);
  ASSERT_EQ(Read(kMethod, &plan), STS_SS_NORMAL);
  EXPECT_EQ(plan, "abcdefghij");

  // A first piece starts the plan anew; appending to a method without a plan is refused.
  txn = Begin();
  ASSERT_EQ(store_->WriteSqlPlan(*txn, kMethod, "new", 3), STS_SS_NORMAL);
  EXPECT_EQ(store_->WriteSqlPlan(*txn, kMethod + 1, "tail", 0), STS_KVS_KEYNOTFOUND);
  Commit(*txn);
  ASSERT_EQ(Read(kMethod, &plan), STS_SS_NORMAL);
  EXPECT_EQ(plan, "new");
}

TEST_F(SqlPlansTest, ErasedAndAbortedPlans) {
  auto txn = Begin();
  ASSERT_EQ(store_->WriteSqlPlan(*txn, kMethod, "plan", 4), STS_SS_NORMAL);
  Commit(*txn);

  txn = Begin();
  ASSERT_EQ(store_->EraseSqlPlan(*txn, kMethod), STS_SS_NORMAL);
  EXPECT_EQ(store_->EraseSqlPlan(*txn, kMethod), STS_KVS_KEYNOTFOUND);
  store_->Abort(*txn);
  std::string plan;
  ASSERT_EQ(Read(kMethod, &plan), STS_SS_NORMAL) << "an aborted erase keeps the plan";
  EXPECT_EQ(plan, "plan");

  txn = Begin();
  ASSERT_EQ(store_->EraseSqlPlan(*txn, kMethod), STS_SS_NORMAL);
  Commit(*txn);
  EXPECT_EQ(Read(kMethod, &plan), STS_KVS_KEYNOTFOUND);
  EXPECT_EQ(store_->EraseSqlPlan(*Begin(), kMethod + 5), STS_KVS_KEYNOTFOUND);
}

TEST_F(SqlPlansTest, PlansAndDependenciesOutliveARestart) {
  auto txn = Begin();
  ASSERT_EQ(store_->WriteSqlPlan(*txn, kMethod, std::string("\0\1\2", 3), 3), STS_SS_NORMAL);
  ASSERT_EQ(store_->SetDepends(*txn, kMethod, {kClass, kClass + 1}), STS_SS_NORMAL);
  Commit(*txn);
  for (bool checkpoint : {false, true}) {
    SCOPED_TRACE(checkpoint ? "from the snapshot" : "from the journal");
    if (checkpoint) ASSERT_EQ(store_->Checkpoint(), STS_SS_NORMAL);
    Reopen();
    std::string plan;
    ASSERT_EQ(Read(kMethod, &plan), STS_SS_NORMAL);
    EXPECT_EQ(plan, std::string("\0\1\2", 3));
    std::vector<size_t> sizes;
    EXPECT_EQ(AllDependants(kClass + 1, 10, &sizes), std::vector<Oid>{kMethod});
  }
}

// A plan stored by an earlier server (no plan format in its header) reads as not compiled
// and is among the methods to compile again; the same commit with the header as this
// server writes it reads back. Both reach a store of their own as a replica takes them.
TEST_F(SqlPlansTest, APlanOfAnEarlierFormatIsToCompileAgain) {
  store_->RetainJournalAfter(0);
  auto txn = Begin();
  ASSERT_EQ(store_->WriteSqlPlan(*txn, kMethod, "plan", 4), STS_SS_NORMAL);
  ASSERT_EQ(store_->SetDepends(*txn, kMethod, {kClass}), STS_SS_NORMAL);
  Commit(*txn);
  std::vector<JournalRecord> records;
  ASSERT_EQ(store_->ReadCommits(0, store_->CurrentTime(), [&](JournalRecord& r) {
    records.push_back(r);
    return true;
  }), STS_SS_NORMAL);
  ASSERT_EQ(records.size(), 1u);
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "earlier format" : "this server's format");
    JournalRecord record = records[0];
    bool plan_row = false;
    for (JournalOp& op : record.ops) {
      if (op.key.empty() || op.key[0] != 'q' || !op.value) continue;
      plan_row = true;
      ASSERT_GE(op.value->size(), 4u);
      EXPECT_EQ(static_cast<uint8_t>((*op.value)[0]), 4u) << "the total, little-endian";
      if (earlier) (*op.value)[3] = static_cast<char>((*op.value)[3] & 0x1F);
    }
    ASSERT_TRUE(plan_row);
    const std::string replica_dir = dir_ + (earlier ? "/earlier" : "/current");
    std::filesystem::create_directories(replica_dir);
    std::unique_ptr<Store> replica;
    ASSERT_EQ(Store::Open(replica_dir, OpenMode::kOpen, options_, &replica), STS_SS_NORMAL);
    ASSERT_EQ(replica->ApplyReplicated(record), STS_SS_NORMAL);
    std::string plan;
    std::vector<Oid> to_compile;
    bool more = false;
    ASSERT_EQ(replica->MethodsToRecompile(ReadView::AtTime(0), 0, 10, &to_compile, &more), STS_SS_NORMAL);
    if (earlier) {
      EXPECT_EQ(replica->ReadSqlPlan(ReadView::AtTime(0), kMethod, &plan), Err(STS_KVS_NOTCOMPILED));
      EXPECT_EQ(to_compile, std::vector<Oid>{kMethod});
    } else {
      ASSERT_EQ(replica->ReadSqlPlan(ReadView::AtTime(0), kMethod, &plan), STS_SS_NORMAL);
      EXPECT_EQ(plan, "plan");
      EXPECT_TRUE(to_compile.empty());
    }
  }
}

TEST_F(SqlPlansTest, DependantsComeInBatches) {
  auto txn = Begin();
  std::vector<Oid> expected;
  for (Oid method = 100; method < 125; ++method) {
    ASSERT_EQ(store_->SetDepends(*txn, method, {kClass, method}), STS_SS_NORMAL);
    expected.push_back(method);
  }
  ASSERT_EQ(store_->SetDepends(*txn, 200, {kClass + 1}), STS_SS_NORMAL);
  Commit(*txn);
  std::vector<size_t> sizes;
  EXPECT_EQ(AllDependants(kClass, 10, &sizes), expected);
  EXPECT_EQ(sizes, (std::vector<size_t>{10, 10, 5}));

  // A batch that ends exactly with the last dependant says no more follow.
  sizes.clear();
  expected.resize(20);
  txn = Begin();
  for (Oid method = 120; method < 125; ++method) ASSERT_EQ(store_->SetDepends(*txn, method, {}), STS_SS_NORMAL);
  Commit(*txn);
  EXPECT_EQ(AllDependants(kClass, 10, &sizes), expected);
  EXPECT_EQ(sizes, (std::vector<size_t>{10, 10}));
}

TEST_F(SqlPlansTest, ANewListReplacesTheOld) {
  auto txn = Begin();
  EXPECT_EQ(store_->SetDepends(*txn, kMethod, {}), STS_KVS_KEYNOTFOUND) << "nothing to clear";
  ASSERT_EQ(store_->SetDepends(*txn, kMethod, {kClass, kClass + 1}), STS_SS_NORMAL);
  ASSERT_EQ(store_->SetDepends(*txn, kMethod, {kClass + 1, kClass + 2}), STS_SS_NORMAL);
  Commit(*txn);
  std::vector<size_t> sizes;
  EXPECT_TRUE(AllDependants(kClass, 10, &sizes).empty());
  EXPECT_EQ(AllDependants(kClass + 2, 10, &sizes), std::vector<Oid>{kMethod});

  txn = Begin();
  ASSERT_EQ(store_->SetDepends(*txn, kMethod, {}), STS_SS_NORMAL);
  store_->Abort(*txn);
  EXPECT_EQ(AllDependants(kClass + 1, 10, &sizes), std::vector<Oid>{kMethod}) << "an aborted clear keeps the list";
}

}  // namespace sqlplans_test
}  // namespace kvstore

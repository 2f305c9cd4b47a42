// Savepoints inside a transaction: the writes after a mark are undone by rolling back to
// it (objects, rows and dictionary bindings written for the first time or written over),
// nested marks undo only their own part, and kept writes commit.
#include <gtest/gtest.h>

#include "kvstore/store.h"
#include "store_fixture.h"

namespace kvstore {
namespace {

class SavepointTest : public StoreFixture {
 protected:
  std::string AttributesOf(const ReadView& view, Oid oid) {
    StoredObject object;
    const KvStatus st = store_->ReadObject(view, oid, &object);
    return KV_STS_SUCCESS(st) ? object.attributes : "<none>";
  }
};

TEST_F(SavepointTest, RollbackUndoesOnlyTheWritesAfterItsMark) {
  auto txn = Begin();
  std::vector<Oid> oids;
  ASSERT_EQ(store_->AllocateOids(3, &oids), STS_SS_NORMAL);
  Oid dict = 0;
  ASSERT_EQ(store_->DictMake(*txn, &dict), STS_SS_NORMAL);
  ASSERT_EQ(store_->CreateObject(*txn, oids[0], 7, "a0", "", -1), STS_SS_NORMAL);

  uint64_t outer = 0, inner = 0;
  ASSERT_EQ(store_->Savepoint(*txn, &outer), STS_SS_NORMAL);
  ASSERT_EQ(store_->UpdateAttributes(*txn, oids[0], "a1", -1), STS_SS_NORMAL);
  ASSERT_EQ(store_->CreateObject(*txn, oids[1], 7, "b", "", -1), STS_SS_NORMAL);
  ASSERT_EQ(store_->DictBind(*txn, dict, "k", 5), STS_SS_NORMAL);
  ASSERT_EQ(store_->Savepoint(*txn, &inner), STS_SS_NORMAL);
  ASSERT_EQ(store_->CreateObject(*txn, oids[2], 7, "c", "", -1), STS_SS_NORMAL);
  ASSERT_EQ(store_->UpdateAttributes(*txn, oids[0], "a2", -1), STS_SS_NORMAL);
  store_->RollbackTo(*txn, inner);

  const ReadView view = ReadView::Of(*txn);
  EXPECT_EQ(AttributesOf(view, oids[0]), "a1");
  EXPECT_EQ(AttributesOf(view, oids[1]), "b");
  EXPECT_EQ(AttributesOf(view, oids[2]), "<none>");

  store_->RollbackTo(*txn, outer);
  EXPECT_EQ(AttributesOf(view, oids[0]), "a0");
  EXPECT_EQ(AttributesOf(view, oids[1]), "<none>");
  uint32_t bound = 0;
  EXPECT_NE(store_->DictEval(view, dict, "k", &bound), STS_SS_NORMAL);

  // A kept savepoint's writes stay and commit.
  ASSERT_EQ(store_->Savepoint(*txn, &outer), STS_SS_NORMAL);
  ASSERT_EQ(store_->UpdateAttributes(*txn, oids[0], "a3", -1), STS_SS_NORMAL);
  store_->KeepSavepoint(*txn, outer);
  LTime time = 0;
  ASSERT_EQ(store_->Commit(*txn, {}, &time), STS_SS_NORMAL);
  EXPECT_EQ(AttributesOf(ReadView::AtTime(0), oids[0]), "a3");
  EXPECT_EQ(AttributesOf(ReadView::AtTime(0), oids[1]), "<none>");
}

}  // namespace
}  // namespace kvstore

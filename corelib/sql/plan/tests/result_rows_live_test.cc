// The result cursor over more objects than one load batch: every object is a row once.
#include <gtest/gtest.h>

#include <set>

#include "plangen_fixture.h"

#ifdef KVS_PROGRAM_PATH

namespace {

using kvtest::PlanGenTest;

TEST_F(PlanGenTest, RowsBeyondOneLoadBatchAreEachReadOnce) {
  constexpr int kObjects = 3 * SqlExecContext::kBatch + 5;
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  for (int32_t i = 0; i < kObjects; ++i) {
    KvOid oid = 0;
    ASSERT_EQ(KvCtxCreateObject(ctx_, &oid, "C"), STS_KORVANE_SUCCESS) << KvError();
    int32_t a = i;
    ASSERT_EQ(KvCtxSetValue(ctx_, oid, "a", KV_INTEGER, &a, 0), STS_KORVANE_SUCCESS) << KvError();
  }
  ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  KvStmt statement = 0;
  ASSERT_EQ(KvCtxSQLAllocStmt(ctx_, &statement), STS_KORVANE_SUCCESS) << KvError();
  for (const char* text : {"SELECT a FROM C", "SELECT a FROM C ORDER BY a"}) {
    ASSERT_EQ(KvCtxSQLExecDirect(ctx_, statement, text), STS_KORVANE_SUCCESS) << text << ": " << KvError();
    KvStream stream = 0;
    ASSERT_EQ(KvCtxSQLOpenStream(ctx_, &stream, statement), STS_KORVANE_SUCCESS) << KvError();
    std::multiset<int32_t> seen;
    for (KvStatus next = KvCtxSQLNext(ctx_, stream); next != STS_KORVANE_ENDOFSTREAM;
         next = KvCtxSQLNext(ctx_, stream)) {
      ASSERT_EQ(next, STS_KORVANE_SUCCESS) << KvError();
      int32_t a = -1;
      KvType type = 0;
      KvSize size = sizeof a;
      ASSERT_EQ(KvCtxSQLGetRowValue(ctx_, stream, 1, &type, &a, &size), STS_KORVANE_SUCCESS) << KvError();
      seen.insert(a);
    }
    EXPECT_EQ(KvCtxCloseStream(ctx_, stream), STS_KORVANE_SUCCESS);
    std::multiset<int32_t> expected;
    for (int32_t i = 0; i < kObjects; ++i) expected.insert(i);
    EXPECT_EQ(seen, expected) << text;
  }
  EXPECT_EQ(KvCtxSQLFreeStmt(ctx_, statement), STS_KORVANE_SUCCESS);
}

}  // namespace

#endif  // KVS_PROGRAM_PATH

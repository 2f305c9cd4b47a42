// The result cursor over more objects than one load batch: every object is a row once;
// the rows of list, array and REF columns, read through the row calls.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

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

// A row's value of one column as text: "<type>:<value>", the value of an integer, an
// object or the elements of an integer array; "4" for NULL. An integer of column 2 (a
// list's element) is followed by the list its row reads whole.
std::string RowText(KvContext* ctx, KvStream stream, int32_t column) {
  int32_t buffer[8] = {};
  KvType type = 0;
  KvSize size = sizeof buffer;
  const KvStatus st = KvCtxSQLGetRowValue(ctx, stream, column, &type, buffer, &size);
  if (st != STS_KORVANE_SUCCESS) return "failed " + std::to_string(st);
  std::string text = std::to_string(type);
  if (type == KV_INTEGER && column == 2) {
    // The list the element comes from reads whole on each of its rows.
    int32_t elements[8] = {};
    KvSize count = 8;
    if (KvCtxSQLGetRowListElements(ctx, stream, column, KV_INTEGER_LIST, elements, &count, 0) != STS_KORVANE_SUCCESS) {
      return "list elements failed";
    }
    text += ":" + std::to_string(buffer[0]) + " of";
    for (KvSize i = 0; i < count; ++i) text += (i == 0 ? " " : ",") + std::to_string(elements[i]);
  } else if (type == KV_INTEGER_ARRAY) {
    for (KvSize i = 0; i < size / sizeof(int32_t); ++i) text += (i == 0 ? ":" : ",") + std::to_string(buffer[i]);
  } else if (type == KV_INTEGER || type == KV_OID) {
    text += ":" + std::to_string(buffer[0]);
  } else if (type != KV_NULL) {
    text += " size " + std::to_string(size);
  }
  return text;
}

// Each row of a select list as text, and information text 4 (the objects selected).
struct Rows {
  std::vector<std::string> rows;
  std::string objects;
};

Rows SelectRows(KvContext* ctx, const char* text) {
  Rows out;
  KvStmt statement = 0;
  EXPECT_EQ(KvCtxSQLAllocStmt(ctx, &statement), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(KvCtxSQLExecDirect(ctx, statement, text), STS_KORVANE_SUCCESS) << text << ": " << KvError();
  int32_t columns = 0;
  EXPECT_EQ(KvCtxSQLNumResultCols(ctx, statement, &columns), STS_KORVANE_SUCCESS);
  KvStream stream = 0;
  EXPECT_EQ(KvCtxSQLOpenStream(ctx, &stream, statement), STS_KORVANE_SUCCESS) << KvError();
  for (KvStatus next = KvCtxSQLNext(ctx, stream); next == STS_KORVANE_SUCCESS; next = KvCtxSQLNext(ctx, stream)) {
    std::string row;
    for (int32_t column = 1; column <= columns; ++column) row += (column > 1 ? " " : "") + RowText(ctx, stream, column);
    out.rows.push_back(row);
  }
  EXPECT_EQ(KvCtxCloseStream(ctx, stream), STS_KORVANE_SUCCESS);
  char count[16] = "";
  KvSize size = sizeof count;
  EXPECT_EQ(KvCtxSQLGetStmtInfo(ctx, statement, 4, count, &size), STS_KORVANE_SUCCESS);
  out.objects = count;
  EXPECT_EQ(KvCtxSQLFreeStmt(ctx, statement), STS_KORVANE_SUCCESS);
  return out;
}

// A list column gives a row per element, each the element alone in the list's element
// type, while the count of objects selected stays that of the objects; an empty list is
// one row of the empty list. An array is one value, its elements together. REF of the
// class alias is the object itself.
TEST_F(PlanGenTest, ListArrayAndRefColumns) {
  ASSERT_NO_FATAL_FAILURE(InSchemaTransaction([&] {
    const KvOid p = NewNamed("KvClass", "P");
    AddAttribute(p, "n", NewType(KV_INTEGER));
    AddAttribute(p, "scores", NewType(KV_INTEGER_LIST));
    AddAttribute(p, "rgb", NewType(KV_INTEGER_ARRAY));
  }));
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  const std::vector<std::vector<int32_t>> scores = {{3, 5, 8}, {}, {7}};
  std::vector<KvOid> people;
  for (int32_t n = 0; n < 3; ++n) {
    KvOid oid = 0;
    ASSERT_EQ(KvCtxCreateObject(ctx_, &oid, "P"), STS_KORVANE_SUCCESS) << KvError();
    people.push_back(oid);
    ASSERT_EQ(KvCtxSetValue(ctx_, oid, "n", KV_INTEGER, &n, 0), STS_KORVANE_SUCCESS) << KvError();
    std::vector<int32_t> list = scores[n];
    // An empty list is set without data.
    const KvStatus set = list.empty() ? KvCtxSetValue(ctx_, oid, "scores", KV_INTEGER_LIST, nullptr, 0)
                                      : KvCtxSetValue(ctx_, oid, "scores", KV_INTEGER_LIST, list.data(), 1,
                                                      KvSize(list.size()));
    ASSERT_EQ(set, STS_KORVANE_SUCCESS) << KvError();
    int32_t rgb[3] = {n, 128, 255};
    ASSERT_EQ(KvCtxSetValue(ctx_, oid, "rgb", KV_INTEGER_ARRAY, rgb, 1, KvSize{3}), STS_KORVANE_SUCCESS)
        << KvError();
  }
  ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();

  const Rows listed = SelectRows(ctx_, "SELECT n, scores FROM P ORDER BY n");
  EXPECT_EQ(listed.rows, (std::vector<std::string>{"46:0 46:3 of 3,5,8", "46:0 46:5 of 3,5,8", "46:0 46:8 of 3,5,8",
                                                   "46:1 " + std::to_string(KV_INTEGER_LIST) + " size 0",
                                                   "46:2 46:7 of 7"}));
  EXPECT_EQ(listed.objects, "3");

  const Rows arrays = SelectRows(ctx_, "SELECT n, rgb FROM P ORDER BY n");
  EXPECT_EQ(arrays.rows, (std::vector<std::string>{"46:0 48:0,128,255", "46:1 48:1,128,255", "46:2 48:2,128,255"}));

  const Rows refs = SelectRows(ctx_, "SELECT n, REF(P) FROM P ORDER BY n");
  std::vector<std::string> expected;
  for (int32_t n = 0; n < 3; ++n) expected.push_back("46:" + std::to_string(n) + " 1:" + std::to_string(people[n]));
  EXPECT_EQ(refs.rows, expected);

  // The columns are described in the types their rows come in.
  KvStmt statement = 0;
  ASSERT_EQ(KvCtxSQLAllocStmt(ctx_, &statement), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvCtxSQLExecDirect(ctx_, statement, "SELECT scores, rgb, REF(P) FROM P"), STS_KORVANE_SUCCESS)
      << KvError();
  const KvType types[] = {KV_INTEGER, KV_INTEGER_ARRAY, KV_OID};
  for (int32_t column = 1; column <= 3; ++column) {
    KvType type = 0;
    char name[32] = "";
    KvSize size = sizeof name;
    ASSERT_EQ(KvCtxSQLGetColumnInfo(ctx_, statement, column, &type, name, &size), STS_KORVANE_SUCCESS);
    EXPECT_EQ(type, types[column - 1]) << name;
  }
  EXPECT_EQ(KvCtxSQLFreeStmt(ctx_, statement), STS_KORVANE_SUCCESS);
}

}  // namespace

#endif  // KVS_PROGRAM_PATH

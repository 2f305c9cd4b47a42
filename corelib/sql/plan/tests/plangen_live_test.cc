// Plan generation of SELECT and data-change statements: generated lists read through their
// dumps before planning, and statements run end to end.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "plangen_fixture.h"

#ifdef KVS_PROGRAM_PATH

namespace {

using kvtest::PlanGenTest;

// Statement texts go through the fixture's Generate, which parses them and builds their lists, and
// the tests compare text dumps of those lists before any planning. Registers are numbered in the
// order in which parts are compiled, so an expected dump fixes that order as well as the content.
// The results stay in the fixture's deque, so a reference stays valid across further Generate
// calls, and TearDown frees them. The last test stores two objects and runs statements through the
// interface instead.
TEST_F(PlanGenTest, PlainSelectGivesTheSourceListAndOneColumnPerItem) {
  Generated& g = Generate("SELECT a FROM C WHERE b = 5");
  ASSERT_EQ(g.status, STS_KORVANE_SUCCESS) << g.error;
  // The WHERE clause is compiled before the select list: b takes v1 and the constant v2, so column
  // a starts at v3.
  EXPECT_EQ(sqlDumpQueryLists(*g.lists),
            "kind 148\nsource\n"
            "44 limit 0 offset 0\n"
            "2 o0 class " + Oid(c_) + "\n"
            "23 o0 attr " + Oid(b_) + " -> v1\n"
            "26 v2\n"
            "10 v1 v2\n"
            "column 0\n"
            "23 o0 attr " + Oid(a_) + " -> v3 end\n");
  EXPECT_EQ(g.constants(), 3);
  EXPECT_FALSE(g.gen.constant_select_list);

  // The result instruction after the source list: FROM register, result register, bound.
  SqlPlanLink* planned = g.lists->source;
  // The test takes the source list over and destroys it itself below, so the lists must no longer
  // point to it when TearDown deletes them.
  g.lists->source = nullptr;
  sqlPlanDissolveAnds(planned);
  sqlCompileResultCollect(&g.gen, g.lists, &planned, true);
  const std::string dump = sqlDumpPlanList(planned);
  // Searching from the end finds the last instruction, even if the digits 115 also occur earlier,
  // say in a class identifier.
  EXPECT_EQ(dump.substr(dump.rfind("115")), "115 (0, 0, 1)\n");
  SqlPlanLink::destroyList(planned);
}

// Registers follow evaluation order. For a + b * 2 > 3, a is v1, b is v2 and the 2 is v3; the
// product goes to v4, the sum to v5, and the 3 takes v6 for the comparison of v5 with v6.
TEST_F(PlanGenTest, ConditionsNestAndFold) {
  const struct {
    const char* where;
    const char* source;  // after the limit and the scan
  } cases[] = {
      // Each side of an AND under its own AND node: the side written last first.
      {"a = 1 AND b = 2",
       "8 hint 0\n  8 hint 0\n    23 o0 attr B -> v1\n    26 v2\n    10 v1 v2\n"
       "  8 hint 0\n    23 o0 attr A -> v3\n    26 v4\n    10 v3 v4\n"},
      {"a = 1 OR b = 2",
       "9 hint 0\n  8 hint 0\n    23 o0 attr B -> v1\n    26 v2\n    10 v1 v2\n"
       "  8 hint 0\n    23 o0 attr A -> v3\n    26 v4\n    10 v3 v4\n"},
      // A side that restricts nothing: an AND keeps the other side, an OR lets all through.
      {"a = 1 AND 'x' LIKE 'x'", "8 hint 0\n  8 hint 0\n    23 o0 attr A -> v1\n    26 v2\n    10 v1 v2\n"},
      {"a = 1 OR 'x' LIKE 'x'", ""},
      // A constant LIKE is decided at once: nothing when it holds, FALSE when not.
      {"'abc' LIKE 'a%'", ""},
      {"'abc' LIKE 'b%'", "0\n"},
      {"'abc' NOT LIKE 'b%'", ""},
      // A repeated constant shares its register.
      {"a = 7 OR b = 7", "9 hint 0\n  8 hint 0\n    23 o0 attr B -> v1\n    26 v2\n    10 v1 v2\n"
                         "  8 hint 0\n    23 o0 attr A -> v3\n    26 v2 shared\n    10 v3 v2\n"},
      {"name LIKE 'x%'", "23 o0 attr N -> v1\n26 v2\n16 v1 v2\n"},
      {"a + b * 2 > 3", "23 o0 attr A -> v1\n23 o0 attr B -> v2\n26 v3\n22 v4 = v2 op3 v3\n22 v5 = v1 op0 v4\n"
                        "26 v6\n14 v5 v6\n"},
  };
  for (const auto& c : cases) {
    // Each case has a context and generator of its own, so its registers start again at v1.
    Generated& g = Generate(std::string("SELECT a FROM C WHERE ") + c.where);
    ASSERT_EQ(g.status, STS_KORVANE_SUCCESS) << c.where << ": " << g.error;
    std::string expected = c.source;
    for (const auto& [mark, oid] : {std::pair<std::string, KvOid>{"attr A", a_}, {"attr B", b_}, {"attr N", name_}}) {
      // Identifiers are known only at run time, so the expected text carries marks. Searching from
      // the start each time still ends, because the digits put in can't form a mark again.
      for (size_t at = expected.find(mark); at != std::string::npos; at = expected.find(mark)) {
        expected.replace(at, mark.size(), "attr " + Oid(oid));
      }
    }
    std::string dump = sqlDumpPlanList(g.lists->source);
    // The inner find stops at the first line end and the outer one at the second. A condition that
    // restricts nothing leaves an empty rest, which matches "".
    dump = dump.substr(dump.find('\n', dump.find('\n') + 1) + 1);  // past the limit and scan
    EXPECT_EQ(dump, expected) << c.where;
  }
}

TEST_F(PlanGenTest, OrderByAndDistinctMakeKeys) {
  Generated& ordered = Generate("SELECT a FROM C ORDER BY b DESC");
  ASSERT_EQ(ordered.status, STS_KORVANE_SUCCESS) << ordered.error;
  // Sorting changes the statement kind to 88, while DISTINCT below leaves it at 148 and puts its
  // keys in a list of their own, in select-list order.
  EXPECT_EQ(ordered.lists->kind, 88);
  EXPECT_EQ(sqlDumpPlanList(ordered.lists->actions), "88 attr " + Oid(b_) + " desc\n");

  Generated& distinct = Generate("SELECT DISTINCT a, b FROM C");
  ASSERT_EQ(distinct.status, STS_KORVANE_SUCCESS) << distinct.error;
  EXPECT_EQ(distinct.lists->kind, 148);
  EXPECT_EQ(sqlDumpPlanList(distinct.lists->distinct),
            "88 attr " + Oid(a_) + " asc distinct\n88 attr " + Oid(b_) + " asc distinct\n");

  const struct {
    const char* items;
    const char* argument;
  } refused[] = {{"a + 1", "non-attribute"}, {"l", "list"}, {"r", "relationship"}};
  for (const auto& c : refused) {
    Generated& g = Generate(std::string("SELECT DISTINCT ") + c.items + " FROM C");
    EXPECT_EQ(g.status, STS_KORVANE_INVALID_DISTINCT) << c.items;
    EXPECT_NE(g.error.find(std::string("DISTINCT does not work with ") + c.argument), std::string::npos)
        << c.items << ": " << g.error;
  }
}

TEST_F(PlanGenTest, AggregatesOutsideMethodsAreLimited) {
  Generated& two = Generate("SELECT MIN(a), MAX(b) FROM C");
  EXPECT_EQ(two.status, STS_KORVANE_STMT_TOO_COMPLEX);
  EXPECT_NE(two.error.find("only one aggregate function allowed"), std::string::npos) << two.error;
  // The lists exist although the build failed, since Generate allocates them once the parse has
  // succeeded. The empty action list shows that the refusal came before any action was added.
  EXPECT_EQ(two.lists->actions, nullptr);
}

TEST_F(PlanGenTest, ConstantLimitIsBelow512) {
  const auto chain = [](int n) {
    SqlValue* first = nullptr;
    // The chain grows through the address of its head, and the caller owns the result and must
    // destroy it.
    for (int i = 0; i < n; ++i) sqlConstantAdd(new SqlValue, &first);
    return first;
  };
  SqlValue* within = chain(511);
  SqlValue* over = chain(512);
  EXPECT_TRUE(sqlConstantsWithinLimit(within));
  EXPECT_FALSE(sqlConstantsWithinLimit(over));
  SqlValue::destroyChain(within);
  SqlValue::destroyChain(over);
}

TEST_F(PlanGenTest, DataChangesNeedATransaction) {
  // Parsed inside the query's own transaction, built in version mode.
  Generated& g = Generate("DELETE FROM C", [&] {
    // A failed assertion in here leaves only the lambda, and Generate would still go on to build
    // the lists.
    ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxStartVersionAccess(ctx_, nullptr), STS_KORVANE_SUCCESS) << KvError();
  });
  EXPECT_EQ(g.status, STS_KORVANE_NOTRANS);
  EXPECT_NE(g.error.find("No transaction opened"), std::string::npos) << g.error;
  EXPECT_EQ(sqlStatementType(g.record), kSqlTypeFailed);
  // Unlike the refusal of two aggregates, this one comes when the action is already in the list.
  EXPECT_EQ(sqlDumpPlanList(g.lists->actions), "39\n");
}

// Statements run end to end through the interface over two objects of C.
TEST_F(PlanGenTest, SelectsRunOverTheObjectsFound) {
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  KvOid made[2] = {};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(KvCtxCreateObject(ctx_, &made[i], "C"), STS_KORVANE_SUCCESS) << KvError();
    int32_t a = i == 0 ? 3 : 7;
    ASSERT_EQ(KvCtxSetValue(ctx_, made[i], "a", KV_INTEGER, &a, 0), STS_KORVANE_SUCCESS) << KvError();
  }
  // The objects are committed before the statements below search for them.
  ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  KvStmt statement = 0;
  ASSERT_EQ(KvCtxSQLAllocStmt(ctx_, &statement), STS_KORVANE_SUCCESS) << KvError();
  const struct {
    const char* text;
    const char* rows;
  } cases[] = {
      {"SELECT a FROM C", "2"},
      // A select list of constants still gives one row per object, and none without.
      {"SELECT 1 FROM C", "2"},
      {"SELECT 1 FROM C WHERE 'abc' LIKE 'b%'", "0"},
      {"SELECT a FROM C WHERE 'abc' LIKE 'a%'", "2"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(KvCtxSQLExecDirect(ctx_, statement, c.text), STS_KORVANE_SUCCESS) << c.text << ": " << KvError();
    char text[40] = {};
    // The size goes in as the room in the buffer and is passed by address, so it is set anew for
    // each call.
    KvSize size = sizeof text;
    ASSERT_EQ(KvCtxSQLGetStmtInfo(ctx_, statement, 4, text, &size), STS_KORVANE_SUCCESS) << c.text;
    EXPECT_STREQ(text, c.rows) << c.text;
  }

  // Rows read back in order, with the object itself as a column.
  ASSERT_EQ(KvCtxSQLExecDirect(ctx_, statement, "SELECT OID, a FROM C ORDER BY a DESC"), STS_KORVANE_SUCCESS)
      << KvError();
  KvStream stream = 0;
  ASSERT_EQ(KvCtxSQLOpenStream(ctx_, &stream, statement), STS_KORVANE_SUCCESS) << KvError();
  std::vector<std::pair<KvOid, int64_t>> rows;
  // Only the end of the stream finishes the loop; any other status but success fails the assertion
  // inside and ends the test.
  for (KvStatus next = KvCtxSQLNext(ctx_, stream); next != STS_KORVANE_ENDOFSTREAM;
       next = KvCtxSQLNext(ctx_, stream)) {
    ASSERT_EQ(next, STS_KORVANE_SUCCESS) << KvError();
    KvType type = 0;
    KvOid oid = 0;
    KvSize size = sizeof oid;
    ASSERT_EQ(KvCtxSQLGetRowValue(ctx_, stream, 1, &type, &oid, &size), STS_KORVANE_SUCCESS) << KvError();
    // The attribute was stored with 32 bits. Starting from zero, this variable holds the right
    // small positive value on a little-endian machine whether four or eight bytes are written.
    int64_t a = 0;
    size = sizeof a;
    ASSERT_EQ(KvCtxSQLGetRowValue(ctx_, stream, 2, &type, &a, &size), STS_KORVANE_SUCCESS) << KvError();
    rows.emplace_back(oid, a);
  }
  EXPECT_EQ(KvCtxCloseStream(ctx_, stream), STS_KORVANE_SUCCESS);
  ASSERT_EQ(rows.size(), 2u);
  // The object created second comes first, so creation order alone could not satisfy these two
  // checks.
  EXPECT_EQ(rows[0], std::make_pair(made[1], int64_t{7}));
  EXPECT_EQ(rows[1], std::make_pair(made[0], int64_t{3}));

  EXPECT_EQ(KvCtxSQLFreeStmt(ctx_, statement), STS_KORVANE_SUCCESS);
}

}  // namespace

#endif  // KVS_PROGRAM_PATH

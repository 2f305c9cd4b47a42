// Planning of source lists against a development server's schema and counts: folding,
// OR simplification, index access paths and the greedy order, read through dumps of the
// planned lists; and statements with index scans run end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "plan_planner.h"
#include "plangen_fixture.h"

#ifdef KVS_PROGRAM_PATH

namespace {

class PlannerTest : public kvtest::PlanGenTest {
 protected:
  // An ascending index over `criteria` of class `owner`.
  KvOid AddIndex(const char* name, KvOid owner, std::vector<KvOid> criteria) {
    KvOid index = 0;
    InSchemaTransaction([&] {
      index = NewNamed("KvIndex", name);
      std::vector<int32_t> ascending(criteria.size(), 1);
      EXPECT_EQ(KvCtxSetValue(ctx_, index, "KvCriteriaOrder", KV_INTEGER_LIST, ascending.data(), 1,
                              static_cast<KvSize>(ascending.size())),
                STS_KORVANE_SUCCESS)
          << KvError();
      for (KvOid criterion : criteria) {
        if (criterion == name_) {  // a string criterion has a size
          KvOid type = 0;
          int32_t size = 32;
          EXPECT_EQ(KvCtx_GetAttributeType(ctx_, &type, criterion), STS_KORVANE_SUCCESS) << KvError();
          EXPECT_EQ(KvCtxSetValue(ctx_, type, "KvMaxSize", KV_INTEGER, &size, 0), STS_KORVANE_SUCCESS) << KvError();
        }
        int32_t nullable = 0;  // a criterion needs a value in every object
        EXPECT_EQ(KvCtxSetValue(ctx_, criterion, "KvNullable", KV_BOOLEAN, &nullable, 0), STS_KORVANE_SUCCESS)
            << KvError();
        EXPECT_EQ(KvCtxAddSuccessor(ctx_, index, "KvCriteria", criterion, KVAPPEND), STS_KORVANE_SUCCESS)
            << KvError();
      }
      EXPECT_EQ(KvCtxAddSuccessor(ctx_, index, "KvClasses", owner, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
    });
    names_[index] = name;
    return index;
  }

  // Objects of C with the given (a, b, name).
  struct Row {
    int32_t a, b;
    const char* name;
  };
  std::vector<KvOid> Fill(const std::vector<Row>& rows) {
    std::vector<KvOid> made;
    EXPECT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
    for (const Row& row : rows) {
      KvOid oid = 0;
      EXPECT_EQ(KvCtxCreateObject(ctx_, &oid, "C"), STS_KORVANE_SUCCESS) << KvError();
      int32_t a = row.a;
      int32_t b = row.b;
      EXPECT_EQ(KvCtxSetValue(ctx_, oid, "a", KV_INTEGER, &a, 0), STS_KORVANE_SUCCESS) << KvError();
      EXPECT_EQ(KvCtxSetValue(ctx_, oid, "b", KV_INTEGER, &b, 0), STS_KORVANE_SUCCESS) << KvError();
      EXPECT_EQ(KvCtxSetValue(ctx_, oid, "name", KV_STRING, const_cast<char*>(row.name), 0), STS_KORVANE_SUCCESS)
          << KvError();
      made.push_back(oid);
    }
    EXPECT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
    return made;
  }

  // The planned source list of a statement, object identifiers shown by name.
  std::string Planned(const std::string& text, int32_t* cost = nullptr) {
    Generated& g = Generate(text);
    EXPECT_EQ(g.status, STS_KORVANE_SUCCESS) << text << ": " << g.error;
    if (g.status != STS_KORVANE_SUCCESS) return "";
    SqlPlanLink* out = nullptr;
    int32_t planned_cost = 0;
    const KvStatus st = sqlPlanOptimize(g.record, g.lists->source, g.lists->kind, &g.gen.constants, &out,
                                        &planned_cost, g.lists->from_register, nullptr);
    EXPECT_EQ(st, STS_KORVANE_SUCCESS) << text;
    if (cost != nullptr) *cost = planned_cost;
    last_constants_ = g.gen.constants;
    std::string dump = sqlDumpPlanList(out);
    SqlPlanLink::destroyList(out);
    return Named(dump);
  }

  std::string Named(std::string dump) const {
    std::map<KvOid, std::string> names = names_;
    names[c_] = "C";
    names[a_] = "A";
    names[b_] = "B";
    names[name_] = "NAME";
    for (const auto& [oid, name] : names) {
      if (oid == 0) continue;
      const std::string id = " " + std::to_string(oid);
      for (size_t at = dump.find(id + " "); at != std::string::npos; at = dump.find(id + " ", at + 1)) {
        dump.replace(at + 1, id.size() - 1, name);
      }
      for (size_t at = dump.find(id + "\n"); at != std::string::npos; at = dump.find(id + "\n", at + 1)) {
        dump.replace(at + 1, id.size() - 1, name);
      }
    }
    return dump;
  }

  // The string constant at register r of the last planned statement.
  std::string ConstantText(int32_t r) const {
    for (const SqlValue* v = last_constants_; v != nullptr; v = v->next) {
      if (v->registerNumber == r) return std::string(reinterpret_cast<const char*>(v->textBytes()), v->byteLength);
    }
    return "?";
  }

  // The first column of every row of a query, read through the client interface.
  std::vector<int64_t> Column(const std::string& text) {
    std::vector<int64_t> values;
    KvStmt statement = 0;
    EXPECT_EQ(KvCtxSQLAllocStmt(ctx_, &statement), STS_KORVANE_SUCCESS) << KvError();
    if (KvCtxSQLExecDirect(ctx_, statement, text.c_str()) != STS_KORVANE_SUCCESS) {
      ADD_FAILURE() << text << ": " << KvError();
      KvCtxSQLFreeStmt(ctx_, statement);
      return values;
    }
    values = FirstColumn(statement);
    KvCtxSQLFreeStmt(ctx_, statement);
    return values;
  }

  std::map<KvOid, std::string> names_;
  SqlValue* last_constants_ = nullptr;
};

// A condition nested `levels` deep, AND and OR in turn.
std::string Nest(int levels) {
  std::string nest = "a = 0";
  for (int i = 1; i <= levels; ++i) {
    nest = "a = " + std::to_string(i) + (i % 2 != 0 ? " AND (b = 1 OR (" : " OR (b = 2 AND (") + nest + "))";
  }
  return nest;
}

// (c0 OR c1 OR ... ) IS UNKNOWN of n comparisons of a and b.
std::string UnknownChain(int n) {
  const char* comparisons[] = {"a < b", "b < 5", "a <> 2"};
  std::string chain = comparisons[0];
  for (int i = 1; i < n; ++i) chain += std::string(" OR ") + comparisons[i % 3];
  return "(" + chain + ") IS UNKNOWN";
}

// b IN (0, 1, ..., n - 1).
std::string InList(int n) {
  std::string in = "b IN (0";
  for (int i = 1; i < n; ++i) in += "," + std::to_string(i);
  return in + ")";
}

std::vector<int64_t> Sorted(std::vector<int64_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST_F(PlannerTest, ComparisonsFoldAndOrsSimplify) {
  const std::string scan = "44 limit 0 offset 0\n2 o0 class C\n";
  const struct {
    const char* where;
    std::string planned;
    int64_t kept;  // the constant of v2 when it matters, else 0
  } cases[] = {
      {"a > 3 AND a > 5", "26 v2\n" + scan + "23 o0 attr A -> v1\n14 v1 v2\n", 5},
      {"a < 5 AND a = 1", "26 v2\n" + scan + "23 o0 attr A -> v1\n10 v1 v2\n", 1},
      {"a <= 5 AND a >= 5", "26 v2 shared\n" + scan + "23 o0 attr A -> v1\n10 v1 v2\n", 5},
      {"a = 1 AND a = 2", "0\n", 0},
      {"a < a", "0\n", 0},
      // A value against itself still rejects NULL: the comparison stays.
      {"a = a", scan + "23 o0 attr A -> v1\n10 v1 v1\n", 0},
      {"a >= a", scan + "23 o0 attr A -> v1\n15 v1 v1\n", 0},
      // a = 1 common to both alternatives moves out of the OR.
      {"(a = 1 AND b = 2) OR (a = 1 AND name = 'x')",
       "26 v2\n26 v4 shared\n26 v6\n" + scan +
           "23 o0 attr A -> v3\n10 v3 v4\n9 hint 0\n  8 hint 0\n    23 o0 attr NAME -> v1\n    10 v1 v2\n"
           "  8 hint 0\n    23 o0 attr B -> v5\n    10 v5 v6\n",
       0},
      // An alternative left empty lets every row through: the OR goes.
      {"a = 1 OR (a = 1 AND b = 2)", "26 v2\n26 v4 shared\n" + scan + "23 o0 attr A -> v3\n10 v3 v4\n", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Planned(std::string("SELECT a FROM C WHERE ") + c.where), c.planned) << c.where;
    if (c.kept == 0) continue;
    const SqlValue* v = last_constants_;
    while (v != nullptr && v->registerNumber != 2) v = v->next;
    ASSERT_NE(v, nullptr) << c.where;
    EXPECT_EQ(v->payload.i64, c.kept) << c.where;
  }
}

// Cost questions grow with a condition, not with every order of its levels: without
// memoised AND and OR costs each level of a nested condition multiplies the calls of the
// next. A truth test nests once per predicate of its condition, each level an OR whose
// alternatives read registers the level around it sets (a chain of 48 once planned for
// good).
TEST_F(PlannerTest, LongConditionsCostABoundedNumberOfCalls) {
  const struct {
    const char* shape;
    std::string smaller, larger;  // the larger twice the size of the smaller
  } cases[] = {
      {"5 and 10 levels of AND and OR", Nest(5), Nest(10)},
      {"truth tests of 8 and 16 comparisons", UnknownChain(8), UnknownChain(16)},
  };
  auto calls_for = [&](const std::string& condition) {
    const uint64_t before = sqlPlanCostCalls();
    EXPECT_NE(Planned("SELECT a FROM C WHERE " + condition), "");
    return sqlPlanCostCalls() - before;
  };
  for (const auto& c : cases) {
    const uint64_t smaller = calls_for(c.smaller);
    const uint64_t larger = calls_for(c.larger);
    EXPECT_GT(smaller, 0u) << c.shape;
    EXPECT_LT(larger, 4 * smaller) << c.shape << ": " << smaller << " and " << larger << " calls";
  }
}

// A plan that needs more work than a planning run may spend is refused as too complex,
// through the planner and through the client interface, rather than planned for as long
// as it takes; within the limit the same statement plans and runs.
TEST_F(PlannerTest, PlansPastTheWorkLimitAreTooComplex) {
  const std::string text = "SELECT a FROM C WHERE " + UnknownChain(8);
  const std::string refusal =
      "KORVANE-E-STMT_TOO_COMPLEX, KORVANE SQL statement too complex; too many ways to order its conditions";
  const uint64_t limit = sqlPlanSetWorkLimit(100);
  Generated& g = Generate(text);
  ASSERT_EQ(g.status, STS_KORVANE_SUCCESS) << g.error;
  SqlPlanLink* out = nullptr;
  int32_t cost = 0;
  const KvStatus st = sqlPlanOptimize(g.record, g.lists->source, g.lists->kind, &g.gen.constants, &out, &cost,
                                      g.lists->from_register, nullptr);
  EXPECT_EQ(st, STS_KORVANE_STMT_TOO_COMPLEX);
  EXPECT_EQ(KvError(), refusal);
  SqlPlanLink::destroyList(out);
  KvStmt statement = 0;
  ASSERT_EQ(KvCtxSQLAllocStmt(ctx_, &statement), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(KvCtxSQLExecDirect(ctx_, statement, text.c_str()), STS_KORVANE_STMT_TOO_COMPLEX);
  EXPECT_EQ(KvError(), refusal);
  sqlPlanSetWorkLimit(limit);
  EXPECT_EQ(KvCtxSQLExecDirect(ctx_, statement, text.c_str()), STS_KORVANE_SUCCESS) << KvError();
  KvCtxSQLFreeStmt(ctx_, statement);
}

TEST_F(PlannerTest, IndexesServeComparisonsAndSplitOrs) {
  const KvOid by_b = AddIndex("by_b", c_, {b_});
  ASSERT_NE(by_b, 0u);
  const std::string rows = "  2 o0 class C\n  23 o0 attr B -> v1\n";
  const struct {
    const char* where;
    std::string planned;
  } cases[] = {
      // One criterion; the class scan becomes a class test in the row sub-list. The
      // index of one class without subclasses restricts nothing.
      {"b = 5", "26 v2\n44 limit 0 offset 0\n28 o0 index by_b class 0 [2 v2, 4 v2]\n" + rows + "  10 v1 v2\n"},
      {"b BETWEEN 1 AND 5",
       "26 v2\n26 v4\n44 limit 0 offset 0\n28 o0 index by_b class 0 [2 v4, 4 v2]\n" + rows +
           "  15 v1 v4\n  13 v1 v2\n"},
      // The pair folds to b > 5 before the index is chosen.
      {"b > 3 AND b > 5", "26 v2\n44 limit 0 offset 0\n28 o0 index by_b class 0 [3 v2, 6 v-1]\n" + rows +
                              "  14 v1 v2\n"},
      // Each alternative its own index scan: cheaper than one scan of the class.
      {"b = 1 OR b = 2",
       "26 v4\n26 v2\n44 limit 0 offset 0\n9 hint 0\n  8 hint 0\n"
       "    28 o0 index by_b class 0 [2 v2, 4 v2]\n      2 o0 class C\n      23 o0 attr B -> v1\n      10 v1 v2\n"
       "  8 hint 0\n    28 o0 index by_b class 0 [2 v4, 4 v4]\n      2 o0 class C\n      23 o0 attr B -> v3\n"
       "      10 v3 v4\n"},
      // Without an index on a the split costs two class scans: the OR stays whole.
      {"a = 1 OR a = 2",
       "26 v2\n26 v4\n44 limit 0 offset 0\n2 o0 class C\n23 o0 attr A -> v1\n9 hint 0\n  8 hint 0\n"
       "    10 v1 v2\n  8 hint 0\n    10 v1 v4\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Planned(std::string("SELECT a FROM C WHERE ") + c.where), c.planned) << c.where;
  }
}

TEST_F(PlannerTest, AnIndexOfAClassWithSubclassesKeepsTheRestriction) {
  InSchemaTransaction([&] {
    const KvOid d = NewNamed("KvClass", "D");
    EXPECT_EQ(KvCtxAddSuccessor(ctx_, d, "KvSuperclasses", c_, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
  });
  ASSERT_NE(AddIndex("by_b", c_, {b_}), 0u);
  const std::string planned = Planned("SELECT a FROM C WHERE b = 5");
  EXPECT_NE(planned.find("28 o0 index by_b class C [2 v2, 4 v2]\n"), std::string::npos) << planned;
}

// Predicates on two object registers of one class never share an index scan: each scan
// binds its own register, and a scan of another register is no alternative to the best.
TEST_F(PlannerTest, IndexScansOfTwoRegistersStayApart) {
  ASSERT_NE(AddIndex("by_b", c_, {b_}), 0u);
  Generated& g = Generate("SELECT a FROM C");
  ASSERT_EQ(g.status, STS_KORVANE_SUCCESS) << g.error;
  SqlValue* chain = nullptr;
  for (int64_t value : {1000, 500}) {
    auto* v = new SqlValue;
    v->initLong(value, sqltype::kLong);
    v->isConstant = true;
    sqlConstantAdd(v, &chain);  // v1 = 1000, v2 = 500
  }
  SqlPlanLink* list = nullptr;
  for (int32_t object : {0, 1}) list = sqlPlanAdd(list, new SqlClassScanOp(sqlplan::kOpClassScan, object, c_, nullptr, false));
  for (int32_t object : {0, 1}) {
    list = sqlPlanAdd(list, new SqlAttributeOp(sqlplan::kOpAttribute, object, 3 + object, b_, 0));
    list = sqlPlanAdd(list, new SqlVariableOp(1 + object));
    list = sqlPlanAdd(list, new SqlCompareOp(sqlplan::kOpEqual, 3 + object, 1 + object));
  }
  SqlPlanLink* out = nullptr;
  int32_t cost = 0;
  ASSERT_EQ(sqlPlanOptimize(g.record, list, 148, &chain, &out, &cost, 0, nullptr), STS_KORVANE_SUCCESS);
  const std::string planned = Named(sqlDumpPlanList(out));
  EXPECT_NE(planned.find("28 o0 index by_b class 0 [2 v1, 4 v1]\n"), std::string::npos) << planned;
  EXPECT_EQ(planned.find("alternatives"), std::string::npos) << planned;
  EXPECT_NE(planned.find("2 o1 class C\n"), std::string::npos) << planned;
  EXPECT_NE(planned.find("10 v4 v2\n"), std::string::npos) << planned;
  SqlPlanLink::destroyList(out);
  SqlPlanLink::destroyList(list);
  SqlValue::destroyChain(chain);
}

// Rows through KvSQLExecDirect: index scans (the server runs their row sub-lists), LIKE
// prefix bounds, OR splits, ORDER BY over an index and IN lists.
TEST_F(PlannerTest, IndexedQueriesGiveTheRowsOfTheFixture) {
  ASSERT_NE(AddIndex("by_b", c_, {b_}), 0u);
  ASSERT_NE(AddIndex("by_name", c_, {name_}), 0u);
  Fill({{1, 1, "ab"}, {2, 3, "abc"}, {3, 5, "b"}, {4, 6, "aa"}, {5, 5, "ac"}});
  const struct {
    std::string text;
    std::vector<int64_t> a;
    bool ordered;
  } cases[] = {
      {"SELECT a FROM C WHERE b = 5", {3, 5}, false},
      {"SELECT a FROM C WHERE b BETWEEN 1 AND 5", {1, 2, 3, 5}, false},
      {"SELECT a FROM C WHERE b > 3 AND b > 5", {4}, false},
      {"SELECT a FROM C WHERE name LIKE 'ab%'", {1, 2}, false},
      {"SELECT a FROM C WHERE b = 1 OR b = 6", {1, 4}, false},
      {"SELECT a FROM C WHERE b = 5 OR a = 1", {1, 3, 5}, false},
      {"SELECT a FROM C WHERE b >= 3 ORDER BY b DESC, a", {4, 3, 5, 2}, true},
      {"SELECT a FROM C WHERE " + InList(7), {1, 2, 3, 4, 5}, false},
      {"SELECT a FROM C WHERE " + InList(4), {1, 2}, false},
  };
  for (const auto& c : cases) {
    const std::vector<int64_t> got = Column(c.text);
    EXPECT_EQ(c.ordered ? got : Sorted(got), c.a) << c.text;
  }
  // The LIKE bounds are the prefix and the prefix with its last byte incremented.
  const std::string planned = Planned("SELECT a FROM C WHERE name LIKE 'ab%'");
  EXPECT_NE(planned.find("28 o0 index by_name class 0 [2 v4, 5 v5]"), std::string::npos) << planned;
  EXPECT_EQ(ConstantText(4), "ab");
  EXPECT_EQ(ConstantText(5), "ac");
}

TEST_F(PlannerTest, ConditionsAtTheNestingLimitArePlannedWrittenAndReleased) {
  // The longest IN list a condition may hold: one nested OR per item through flattening,
  // folding, costing, the writing of the request and the release of the lists.
  ASSERT_NE(AddIndex("by_b", c_, {b_}), 0u);
  Generated& g = Generate("SELECT a FROM C WHERE " + InList(256));
  ASSERT_EQ(g.status, STS_KORVANE_SUCCESS) << g.error;
  SqlPlanLink* out = nullptr;
  int32_t cost = 0;
  ASSERT_EQ(sqlPlanOptimize(g.record, g.lists->source, g.lists->kind, &g.gen.constants, &out, &cost,
                            g.lists->from_register, nullptr),
            STS_KORVANE_SUCCESS);
  EXPECT_LT(cost, kSqlCostUndefined);
  EXPECT_NE(sqlDumpPlanList(out).find("9 hint 0"), std::string::npos);
  SqlExecContext ctx(g.record);
  std::vector<uint8_t> request(1u << 22);
  ctx.request_limit = static_cast<uint32_t>(request.size());
  uint8_t* end = sqlPlanMarshalList(&ctx, out, request.data(), request.data(), 0);
  EXPECT_EQ(ctx.status, STS_KORVANE_SUCCESS);
  EXPECT_GT(end, request.data());
  SqlPlanLink::destroyList(out);
  // One item more is refused when the statement is read.
  Generated& longer = Generate("SELECT a FROM C WHERE " + InList(257));
  EXPECT_EQ(longer.status, STS_KORVANE_STMT_TOO_COMPLEX) << longer.error;
}

}  // namespace

#endif  // KVS_PROGRAM_PATH

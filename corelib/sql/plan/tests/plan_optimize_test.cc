// The planner's rules without a server: what a pair of comparisons of one attribute with
// constants folds to, and the greedy order of a list.
#include <gtest/gtest.h>

#include <string>

#include "plan_planner.h"

namespace {

using A = SqlFoldAction;
using namespace sqlplan;

std::string ActionName(A a) {
  switch (a) {
    case A::kKeep:
      return "keep";
    case A::kDropM:
      return "drop M";
    case A::kDropL:
      return "drop L";
    case A::kFalse:
      return "FALSE";
    case A::kEqual:
      return "=";
  }
  return "?";
}

// Constants: 'x' (a string) is not comparable with a number: every test of it answers 0.
SqlValue* Constant(char which) {
  auto* v = new SqlValue;
  if (which == 'x') {
    v->initString("x", 1, sqltype::kString);
  } else {
    v->initLong(which - '0', sqltype::kLong);
  }
  v->isConstant = true;
  return v;
}

TEST(FoldRuleTest, PairsOfComparisonsWithConstants) {
  const struct {
    int32_t l, m;
    char a, b;  // L's constant, M's constant
    A expected;
    bool mended;  // the rule read "not comparable" as false
  } rows[] = {
      {kOpEqual, kOpEqual, '1', '1', A::kDropM, false},
      {kOpEqual, kOpEqual, '1', '5', A::kFalse, false},
      {kOpEqual, kOpEqual, '1', 'x', A::kKeep, true},
      {kOpEqual, kOpNotEqual, '1', '1', A::kFalse, false},
      {kOpEqual, kOpNotEqual, '1', '5', A::kKeep, false},
      {kOpEqual, kOpLess, '1', '5', A::kDropM, false},
      {kOpEqual, kOpLess, '5', '5', A::kFalse, false},
      {kOpEqual, kOpLess, '1', 'x', A::kKeep, true},
      {kOpEqual, kOpLessEqual, '5', '5', A::kDropM, false},
      {kOpEqual, kOpLessEqual, '5', '1', A::kFalse, false},
      {kOpEqual, kOpLessEqual, '1', 'x', A::kKeep, true},
      {kOpEqual, kOpGreater, '5', '5', A::kFalse, false},
      {kOpEqual, kOpGreater, '5', '1', A::kDropM, false},
      {kOpEqual, kOpGreater, '1', 'x', A::kKeep, true},
      {kOpEqual, kOpGreaterEqual, '1', '5', A::kFalse, false},
      {kOpEqual, kOpGreaterEqual, '5', '5', A::kDropM, false},
      {kOpEqual, kOpGreaterEqual, '1', 'x', A::kKeep, true},
      {kOpNotEqual, kOpNotEqual, '1', '1', A::kDropM, false},
      {kOpNotEqual, kOpNotEqual, '1', '5', A::kKeep, false},
      {kOpNotEqual, kOpLess, '5', '5', A::kDropL, false},
      {kOpNotEqual, kOpLess, '1', '5', A::kKeep, false},
      {kOpNotEqual, kOpLess, '1', 'x', A::kKeep, true},
      {kOpNotEqual, kOpLessEqual, '5', '1', A::kDropL, false},
      {kOpNotEqual, kOpLessEqual, '5', '5', A::kKeep, false},
      {kOpNotEqual, kOpLessEqual, '1', 'x', A::kKeep, true},
      {kOpNotEqual, kOpGreater, '5', '5', A::kDropL, false},
      {kOpNotEqual, kOpGreater, '5', '1', A::kKeep, false},
      {kOpNotEqual, kOpGreaterEqual, '1', '5', A::kDropL, false},
      {kOpNotEqual, kOpGreaterEqual, '5', '5', A::kKeep, false},
      {kOpLess, kOpLess, '1', '5', A::kDropM, false},
      {kOpLess, kOpLess, '5', '1', A::kDropL, false},
      {kOpLess, kOpLess, '1', 'x', A::kKeep, false},
      {kOpLess, kOpLessEqual, '5', '5', A::kDropM, false},
      {kOpLess, kOpLessEqual, '5', '1', A::kDropL, false},
      {kOpLess, kOpGreater, '5', '5', A::kFalse, false},
      {kOpLess, kOpGreater, '5', '1', A::kKeep, false},
      {kOpLess, kOpGreaterEqual, '1', '5', A::kFalse, false},
      {kOpGreater, kOpGreater, '1', '5', A::kDropL, false},
      {kOpGreater, kOpGreater, '5', '5', A::kDropM, false},
      {kOpGreater, kOpGreaterEqual, '5', '1', A::kDropM, false},
      {kOpGreater, kOpGreaterEqual, '1', 'x', A::kKeep, false},
      {kOpGreater, kOpLessEqual, '5', '5', A::kFalse, false},
      {kOpGreater, kOpLessEqual, '5', '1', A::kFalse, false},
      {kOpGreater, kOpLessEqual, '1', '5', A::kKeep, false},
      {kOpLessEqual, kOpLessEqual, '1', '5', A::kDropM, false},
      {kOpLessEqual, kOpLessEqual, '5', '1', A::kDropL, false},
      {kOpLessEqual, kOpGreaterEqual, '1', '5', A::kFalse, false},
      {kOpLessEqual, kOpGreaterEqual, '5', '5', A::kEqual, false},
      {kOpLessEqual, kOpGreaterEqual, '5', '1', A::kKeep, false},
      {kOpGreaterEqual, kOpGreaterEqual, '1', '5', A::kDropL, false},
      {kOpGreaterEqual, kOpGreaterEqual, '5', '1', A::kDropM, false},
      {kOpGreaterEqual, kOpGreaterEqual, 'x', '1', A::kKeep, false},
  };
  for (const auto& row : rows) {
    SqlValue* a = Constant(row.a);
    SqlValue* b = Constant(row.b);
    EXPECT_EQ(ActionName(sqlFoldRule(row.l, row.m, a, b)), ActionName(row.expected))
        << row.l << " " << row.a << " with " << row.m << " " << row.b << (row.mended ? " (mended row)" : "");
    delete a;
    delete b;
  }
}

class OrderTest : public ::testing::Test {
 protected:
  std::string Order(SqlPlanLink** list, int32_t* cost) {
    std::vector<int32_t> defined(kSqlPlanningRegisters, 0);
    *cost = sqlPlanGreedyOrder(&ctx_, nullptr, list, defined.data(), true, true);
    return sqlDumpPlanList(*list);
  }
  SqlExecContext ctx_{nullptr};
};

TEST_F(OrderTest, CheapRunnableOperatorsComeFirst) {
  // Written in an order that cannot run: the read before the scan of its object.
  SqlPlanLink* list = nullptr;
  list = sqlPlanAdd(list, new SqlAttributeOp(kOpAttribute, 512, 1, 70, 0));
  list = sqlPlanAdd(list, new SqlCompareOp(kOpEqual, 1, 2));
  list = sqlPlanAdd(list, new SqlVariableOp(2));
  list = sqlPlanAdd(list, new SqlClassScanOp(kOpClassScan, 512, 67, nullptr, false));
  int32_t cost = 0;
  EXPECT_EQ(Order(&list, &cost), "26 v2\n2 o512 class 67\n23 o512 attr 70 -> v1\n10 v1 v2\n");
  EXPECT_EQ(cost, 100);  // the scan's cost without instance counts
  SqlPlanLink::destroyList(list);
}

TEST_F(OrderTest, AListThatCannotRunKeepsItsOrder) {
  SqlPlanLink* list = nullptr;
  list = sqlPlanAdd(list, new SqlCompareOp(kOpEqual, 1, 2));
  list = sqlPlanAdd(list, new SqlVariableOp(2));
  int32_t cost = 0;
  EXPECT_EQ(Order(&list, &cost), "10 v1 v2\n26 v2\n");
  EXPECT_EQ(cost, kSqlCostUndefined);
  SqlPlanLink::destroyList(list);
}

TEST_F(OrderTest, AnOperatorThatGivesNoRowMakesTheListFalse) {
  SqlPlanLink* list = nullptr;
  list = sqlPlanAdd(list, new SqlVariableOp(2));
  list = sqlPlanAdd(list, new SqlPlanOperator(kOpFalse));
  int32_t cost = 0;
  EXPECT_EQ(Order(&list, &cost), "0\n");
  EXPECT_EQ(cost, 0);
  SqlPlanLink::destroyList(list);
}

// Splitting an OR gives each alternative the operators around it: one operator object then
// stands in several lists. What one list renumbers the others read too, where the register
// it now names may be set by nothing.
class SharedOperatorTest : public ::testing::Test {
 protected:
  static SqlPlanLink* List(std::initializer_list<SqlPlanOperator*> ops) {
    SqlPlanLink* list = nullptr;
    for (SqlPlanOperator* op : ops) list = sqlPlanAdd(list, op);
    return list;
  }
  static SqlPlanOperator* And(std::initializer_list<SqlPlanOperator*> ops) { return new SqlLogicalOp(kOpAnd, 0, List(ops)); }
  static SqlPlanOperator* Or(SqlPlanOperator* first, SqlPlanOperator* second) {
    return new SqlLogicalOp(kOpOr, 0, List({first, second}));
  }
  static SqlAttributeOp* ReadA(int32_t result) { return new SqlAttributeOp(kOpAttribute, 512, result, 70, 0); }
};

// Both alternatives read attribute 70 twice, once through the shared read into v10. The first
// keeps the shared read and drops its own; the second keeps its own, so dropping the shared
// read there would renumber the shared comparison to v3, which the first never sets.
TEST_F(SharedOperatorTest, FlatteningMergesNoReadThatAnotherListStillNeeds) {
  SqlAttributeOp* read = ReadA(10);
  auto* test = new SqlCompareOp(kOpGreater, 10, 11);
  SqlPlanLink* list = List({Or(And({read, test, ReadA(1), new SqlCompareOp(kOpLess, 1, 2)}),
                               And({ReadA(3), new SqlCompareOp(kOpGreaterEqual, 3, 5), read, test}))});
  sqlPlanFlatten(&list);
  EXPECT_EQ(sqlDumpPlanList(list),
            "9 hint 0\n"
            "  8 hint 0\n    23 o512 attr 70 -> v10\n    14 v10 v11\n    12 v10 v2\n"
            "  8 hint 0\n    23 o512 attr 70 -> v3\n    15 v3 v5\n    23 o512 attr 70 -> v10\n    14 v10 v11\n");
  SqlPlanLink::destroyList(list);
}

// An inner OR whose alternatives read attribute 70 into v1 and v3; the comparison of v3 is
// shared with another OR's alternative. Factoring the read out of the inner OR would
// renumber that comparison to v1, which the other OR's alternative never sets.
TEST_F(SharedOperatorTest, FactoringAnOrRenumbersNoOperatorAnotherListHolds) {
  SqlAttributeOp* own = ReadA(3);
  auto* test = new SqlCompareOp(kOpLess, 3, 4);
  SqlPlanLink* list = List({Or(
      And({new SqlVariableOp(2), new SqlVariableOp(4), new SqlClassScanOp(kOpClassScan, 512, 67, nullptr, false),
           Or(And({ReadA(1), new SqlCompareOp(kOpEqual, 1, 2)}), And({own, test}))}),
      And({Or(And({own, test}), And({new SqlAttributeOp(kOpAttribute, 512, 6, 71, 0), new SqlCompareOp(kOpGreater, 6, 4)}))}))});
  SqlExecContext ctx(nullptr);
  SqlPlanState state;
  state.ctx = &ctx;
  sqlPlanSimplifyOr(&state, &list);
  const std::string shared = "        23 o512 attr 70 -> v3\n        12 v3 v4\n";
  EXPECT_EQ(sqlDumpPlanList(list),
            "9 hint 0\n"
            "  8 hint 0\n    26 v2\n    26 v4\n    2 o512 class 67\n"
            "    9 hint 0\n      8 hint 0\n        23 o512 attr 70 -> v1\n        10 v1 v2\n      8 hint 0\n" +
                shared +
                "  8 hint 0\n    9 hint 0\n      8 hint 0\n" + shared +
                "      8 hint 0\n        23 o512 attr 71 -> v6\n        14 v6 v4\n");
  SqlPlanLink::destroyList(list);
}

// The test behind an OR reads v1, which each alternative sets with its own read (here one
// operator in both, as splitting the OR leaves it). Within the first alternative that read
// is equivalent to the earlier one into v6, but dropping it would renumber only that
// alternative's operators: the test behind the OR would read v1 where nothing sets it.
TEST_F(SharedOperatorTest, FlatteningKeepsAReadThatAnOperatorBehindTheOrReads) {
  SqlAttributeOp* read = ReadA(1);
  SqlPlanLink* list = List({Or(And({ReadA(6), read, new SqlCompareOp(kOpGreater, 6, 5)}),
                               And({new SqlCompareOp(kOpGreaterEqual, 7, 8), read})),
                            new SqlCompareOp(kOpLessEqual, 1, 2)});
  const std::string planned = sqlDumpPlanList(list);
  sqlPlanFlatten(&list);
  EXPECT_EQ(sqlDumpPlanList(list), planned);
  SqlPlanLink::destroyList(list);
}

// A value compared with or taken from itself reads one register twice: renumbering it
// renumbers both operands.
TEST_F(SharedOperatorTest, MergingAReadRenumbersBothOperandsOfAValueWithItself) {
  SqlPlanLink* list = List({ReadA(1), ReadA(2), new SqlArithmeticOp(3, 2, 1, 2), new SqlCompareOp(kOpLess, 3, 4),
                            new SqlCompareOp(kOpEqual, 2, 2)});
  sqlPlanFlatten(&list);
  EXPECT_EQ(sqlDumpPlanList(list), "23 o512 attr 70 -> v1\n22 v3 = v1 op1 v1\n12 v3 v4\n10 v1 v1\n");
  SqlPlanLink::destroyList(list);
}

}  // namespace

namespace {

// Entry-point lookups of the FROM class bind the FROM register themselves: the class scan
// goes when they alone read the register.
TEST(RedundantScanTest, EntryPointLookupsAloneMakeTheClassScanRedundant) {
  for (bool read_too : {false, true}) {
    SqlPlanLink* list = nullptr;
    list = sqlPlanAdd(list, new SqlClassScanOp(sqlplan::kOpClassScan, 0, 67, nullptr, false));
    list = sqlPlanAdd(list, new SqlVariableOp(1));
    list = sqlPlanAdd(list, new SqlEntryPointScanOp(sqlplan::kOpEntryPointEqual, 0, 1, 70, 67));
    if (read_too) list = sqlPlanAdd(list, new SqlAttributeOp(sqlplan::kOpAttribute, 0, 2, 71, 0));
    SqlPlanLink* out = nullptr;
    int32_t cost = 0;
    ASSERT_EQ(sqlPlanOptimize(nullptr, list, 148, nullptr, &out, &cost, 0, nullptr), STS_KORVANE_SUCCESS);
    const std::string lookup = "26 v1\n6 o0 key v1 attr 70 class 67 case 0\n";
    EXPECT_EQ(sqlDumpPlanList(out), read_too ? lookup + "23 o0 attr 71 -> v2\n2 o0 class 67\n" : lookup);
    SqlPlanLink::destroyList(out);
    SqlPlanLink::destroyList(list);
  }
}

}  // namespace

namespace {

// Where one range comparison lands in an index scan: the register that holds the bound
// (low 'L' or high 'H') and the mode written at that end; the other end stays open.
TEST(IndexCriterionTest, ARangeBoundAndItsModeGoToTheSameEnd) {
  constexpr uint8_t kNone = SqlIndexScanOp::kNoBound;
  const struct {
    int32_t op;
    int32_t order;  // 1 ascending, 0 descending
    char end;
    uint8_t mode;
  } cases[] = {
      {kOpLess, 1, 'H', SqlIndexScanOp::kHighExclusive},
      {kOpLessEqual, 1, 'H', SqlIndexScanOp::kHighInclusive},
      {kOpGreater, 1, 'L', SqlIndexScanOp::kLowExclusive},
      {kOpGreaterEqual, 1, 'L', SqlIndexScanOp::kLowInclusive},
      // Descending keys: values below the bound come after it.
      {kOpLess, 0, 'L', SqlIndexScanOp::kLowExclusive},
      {kOpLessEqual, 0, 'L', SqlIndexScanOp::kLowInclusive},
      {kOpGreater, 0, 'H', SqlIndexScanOp::kHighExclusive},
      {kOpGreaterEqual, 0, 'H', SqlIndexScanOp::kHighInclusive},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "op " << c.op << " order " << c.order);
    SqlIndexScanOp scan(1, 77, 0, 0, nullptr, c.op, KV_INTEGER, 0, c.order, 2, c.order != 0 ? 1 : -1);
    const bool low = c.end == 'L';
    EXPECT_EQ(scan.low[0], low ? 2 : -1);
    EXPECT_EQ(scan.high[0], low ? -1 : 2);
    EXPECT_EQ(scan.low_modes[0], low ? c.mode : kNone);
    EXPECT_EQ(scan.high_modes[0], low ? kNone : c.mode);
  }
  // Both ends of a descending criterion: a < 8 and a > 1 read from 8 down to 1.
  SqlIndexScanOp scan(1, 77, 0, 0, nullptr, kOpLess, KV_INTEGER, 0, 0, 2, -1);
  scan.addCriterion(nullptr, kOpGreater, KV_INTEGER, 0, 0, 4);
  EXPECT_EQ(scan.low[0], 2);
  EXPECT_EQ(scan.high[0], 4);
  EXPECT_EQ(scan.low_modes[0], SqlIndexScanOp::kLowExclusive);
  EXPECT_EQ(scan.high_modes[0], SqlIndexScanOp::kHighExclusive);
}

}  // namespace

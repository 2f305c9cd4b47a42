// Client evaluation of the function, row-aggregate and set-operation operators.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kvsql/exec_context.h"
#include "kvsql/plan_ops.h"
#include "kvsql/sqlerrors.h"

using namespace sqlplan;

namespace {

// The length comes from strlen, so the text ends at its first zero byte; values with embedded
// zeros, such as 16-bit text, have to be built by hand.
SqlValue* Text(const char* text) {
  auto* v = new SqlValue;
  v->initString(text, static_cast<uint32_t>(strlen(text)), sqltype::kString);
  return v;
}

// The type is the one the value is declared with. Mod relies on it to tell an INTEGER divisor from
// a LONG dividend, although both are initialised from an int64_t.
SqlValue* Long(int64_t value, int32_t type = sqltype::kLong) {
  auto* v = new SqlValue;
  v->initLong(value, type);
  return v;
}

SqlValue* Null() { return new SqlValue; }

SqlValue* Ids(std::vector<KvOid> ids) {
  auto* v = new SqlValue;
  // The extra byte keeps the request above zero for an empty list, since malloc(0) may return
  // null. Nothing here frees the copy; it is handed to the value together with its element count.
  auto* copy = static_cast<KvOid*>(malloc(ids.size() * sizeof(KvOid) + 1));
  // An empty vector's data() may be null, and memcpy must not be given a null pointer even for
  // zero bytes.
  if (!ids.empty()) memcpy(copy, ids.data(), ids.size() * sizeof(KvOid));
  v->initOidList(copy, static_cast<uint32_t>(ids.size()), sqltype::kOidList);
  return v;
}

SqlValue* Timestamps(std::vector<uint32_t> minutes) {
  auto* array = static_cast<kvs_timestamp*>(malloc(minutes.size() * sizeof(kvs_timestamp)));
  for (size_t i = 0; i < minutes.size(); ++i) array[i] = kvs_timestamp{minutes[i], 0};
  auto* v = new SqlValue;
  // initList takes the element size as well as the count, because the same call also builds lists
  // of int64_t.
  v->initList(array, static_cast<uint32_t>(minutes.size()), sqltype::kTimestampList, sizeof(kvs_timestamp));
  return v;
}

std::vector<KvOid> IdsOf(const SqlValue* v) {
  // A missing value, a value of another type and a list without data all read as an empty vector,
  // so callers can compare contents without checking the register first.
  if (v == nullptr || v->workingType != sqltype::kOidList || v->data == nullptr) return {};
  const auto* ids = static_cast<const KvOid*>(v->data);
  return std::vector<KvOid>(ids, ids + v->wireCount);
}

// Registers 1 to n hold the operands; the operator writes register 10.
class FunctionEvaluation : public ::testing::Test {
 protected:
  FunctionEvaluation() : ctx_(nullptr) {}

  // Runs opcode over the operands; the result register's value (null when none came).
  const SqlValue* Run(int32_t opcode, std::vector<SqlValue*> operands) {
    std::vector<int32_t> registers;
    for (size_t i = 0; i < operands.size(); ++i) {
      // Operand 0 goes to register 1, operand 1 to register 2, and so on. With at most four
      // operands in these tests, register 10 stays clear for the result.
      const int32_t r = static_cast<int32_t>(i) + 1;
      registers.push_back(r);
      ctx_.setValue(r, operands[i]);
    }
    // The register vector lives until Run returns and the operator is destroyed before that, so
    // the array passed here stays valid for the operator's whole life.
    auto* op = new SqlFunctionOp(opcode, 10, static_cast<int>(registers.size()), registers.data());
    SqlPlanLink* list = sqlPlanAdd(nullptr, op);
    // The operator is opened on the context before the list runs, and the operands are already in
    // their registers by then.
    op->open(&ctx_);
    SqlPlanLink::run(list, &ctx_, 0);
    // Destroying the list also disposes of the operator, which is not deleted separately. The
    // result is read from the context afterwards, so it must not depend on the operator.
    SqlPlanLink::destroyList(list);
    return ctx_.value(10);
  }

  // One context serves all Run calls of a test, and each call writes register 10 again. Finish
  // with a returned pointer before the next Run.
  SqlExecContext ctx_;
};

TEST_F(FunctionEvaluation, Instr) {
  struct Case {
    const char* text;
    const char* searched;
    // An empty optional means that the operand is left out, which differs from passing 0: a start
    // of 0 is a case of its own and finds the same place as no start.
    std::optional<int64_t> start, occurrence;
    // Positions count from 1, and 0 means not found. A negative start counts from the end and
    // searches backwards: in "abcabc", -3 is character 4, and going back from there "bc" is first
    // met at 2. Starts of 9 and -9 lie outside the six characters and give 0.
    int64_t expected;
  } cases[] = {
      {"abcabc", "bc", {}, {}, 2},   {"abcabc", "bc", 3, {}, 5}, {"abcabc", "bc", -1, {}, 5},
      {"abcabc", "bc", {}, 2, 5},    {"abc", "x", {}, {}, 0},    {"abcabc", "bc", -3, {}, 2}, {"abcabc", "bc", -1, 2, 2},
      {"abcabc", "bc", 0, {}, 2},    {"abcabc", "bc", 9, {}, 0}, {"abcabc", "bc", -9, {}, 0},
      {"abcabc", "abcabcabc", {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + c.searched);
    std::vector<SqlValue*> operands = {Text(c.text), Text(c.searched)};
    // Operands are positional, so an occurrence without a start needs the start filled in.
    // Occurrence 2 alone becomes (text, searched, 1, 2), which finds the second "bc" at 5.
    if (c.start || c.occurrence) operands.push_back(Long(c.start.value_or(1)));
    if (c.occurrence) operands.push_back(Long(*c.occurrence));
    const SqlValue* r = Run(kOpInstrBytes, operands);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->kind(), sqltype::kLong);
    EXPECT_EQ(r->getLong(), c.expected);
  }
  // A zero occurrence or a non-text operand has no answer.
  EXPECT_EQ(Run(kOpInstrBytes, {Text("abc"), Text("b"), Long(1), Long(0)})->workingType, sqltype::kNull);
  EXPECT_EQ(Run(kOpInstrBytes, {Long(5), Text("b")})->workingType, sqltype::kNull);
}

TEST_F(FunctionEvaluation, InstrCountsSixteenBitCharacters) {
  // "a b a b" in 16-bit units: the second "b" is character 4.
  const char units[] = {'a', 0, 'b', 0, 'a', 0, 'b', 0};
  auto* text = new SqlValue;
  // The length is in bytes: 8 bytes make four characters. Text() would stop after the first 'a',
  // because the next byte is zero.
  text->initString(units, 8, sqltype::kString);
  auto* searched = new SqlValue;
  // Offset 2 with length 2 is the unit 'b', 0, one whole character.
  searched->initString(units + 2, 2, sqltype::kString);
  // Start 3 is also a character position and skips the "b" at character 2. The match begins at
  // byte offset 6, so counting bytes would answer 7 instead of 4.
  const SqlValue* r = Run(kOpInstrChars, {text, searched, Long(3)});
  ASSERT_EQ(r->kind(), sqltype::kLong);
  EXPECT_EQ(r->getLong(), 4);
}

TEST_F(FunctionEvaluation, Mod) {
  // A zero divisor is not an error: the dividend comes back unchanged.
  const SqlValue* r = Run(kOpMod, {Long(7), Long(0, sqltype::kInteger)});
  ASSERT_EQ(r->kind(), sqltype::kLong);
  EXPECT_EQ(r->getLong(), 7);
  EXPECT_EQ(r->declaredType, sqltype::kInteger) << "declared as the divisor";
  EXPECT_EQ(Run(kOpMod, {Long(7), Long(3)})->getLong(), 1);
  // The plain C++ expression INT64_MIN % -1 is undefined, because the quotient does not fit in 64
  // bits, so the operator has to reach 0 another way.
  EXPECT_EQ(Run(kOpMod, {Long(INT64_MIN), Long(-1)})->getLong(), 0);
  EXPECT_EQ(Run(kOpMod, {Null(), Long(2)})->workingType, sqltype::kNull);
}

TEST_F(FunctionEvaluation, ListAggregatesOfTimestamps) {
  // Timestamps can be ordered but not added, so their sum is NULL while the minimum of the same
  // list is an ordinary timestamp.
  EXPECT_EQ(Run(kOpListSum, {Timestamps({300, 100, 200})})->workingType, sqltype::kNull);
  const SqlValue* earliest = Run(kOpListMin, {Timestamps({300, 100, 200})});
  ASSERT_EQ(earliest->workingType, sqltype::kTimestamp);
  EXPECT_EQ(earliest->payload.timestamp.minutes, 100u);
  // An empty list has no largest element, and the answer is NULL rather than a zero timestamp.
  EXPECT_EQ(Run(kOpListMax, {Timestamps({})})->workingType, sqltype::kNull);
}

TEST_F(FunctionEvaluation, ListAverageAndElementCount) {
  auto* numbers = static_cast<int64_t*>(malloc(3 * sizeof(int64_t)));
  numbers[0] = 1, numbers[1] = 2, numbers[2] = 4;
  auto* list = new SqlValue;
  list->initList(numbers, 3, sqltype::kLongList, sizeof(int64_t));
  const SqlValue* avg = Run(kOpListAvg, {list});
  ASSERT_EQ(avg->kind(), sqltype::kDouble);
  // The elements are integers but the average is not cut to one: (1 + 2 + 4) / 3 is about 2.33,
  // not 2.
  EXPECT_DOUBLE_EQ(avg->getDouble(), 7.0 / 3);
  EXPECT_EQ(Run(kOpElementCount, {Ids({4, 5, 6})})->getLong(), 3);
  // A NULL list has an unknown number of elements, so the count is NULL and not 0.
  EXPECT_EQ(Run(kOpElementCount, {Null()})->workingType, sqltype::kNull);
}

TEST_F(FunctionEvaluation, Ref) {
  const SqlValue* r = Run(kOpRef, {Text("0x1a2b")});
  ASSERT_EQ(r->workingType, sqltype::kOid);
  EXPECT_EQ(r->payload.oid, 0x1a2bu);
  // The whole text must be a hexadecimal number; the valid leading "12" is not taken as an answer.
  EXPECT_EQ(Run(kOpRef, {Text("12zz")})->workingType, sqltype::kNull);
  // A class alias or a relationship reaches REF as the object itself.
  auto* object = new SqlValue;
  object->setOid(0x86);
  const SqlValue* itself = Run(kOpRef, {object});
  ASSERT_EQ(itself->workingType, sqltype::kOid);
  EXPECT_EQ(itself->payload.oid, 0x86u);
  EXPECT_EQ(Run(kOpRef, {Null()})->workingType, sqltype::kNull);
}

// A text given as the plan runs becomes a pattern as a literal one does when compiled; the
// escape comes as a one-character string; anything but a string pattern is NULL.
TEST_F(FunctionEvaluation, LikePatternOfARunTimeText) {
  const struct {
    const char* text;
    const char* escape;  // null: no escape operand
    // In the result, byte 2 stands for a run of % and byte 1 for a single _. An escaped character
    // stays literal: "a!%_" with escape "!" gives "a%" and byte 1. Without an escape operand "!"
    // is ordinary text. The literal "a\x02" "b" is split because b would otherwise be read as
    // another hex digit.
    const char* pattern;
  } cases[] = {
      {"a%%b", nullptr, "a\x02" "b"}, {"%_", nullptr, "\x01\x02"}, {"a!%_", "!", "a%\x01"},
      {"a!!c", "!", "a!c"},          {"a!%", nullptr, "a!\x02"},  {"", nullptr, ""},
  };
  for (const auto& c : cases) {
    std::vector<SqlValue*> operands{Text(c.text)};
    if (c.escape != nullptr) operands.push_back(Text(c.escape));
    const SqlValue* r = Run(kOpLikePattern, operands);
    ASSERT_EQ(r->workingType, sqltype::kString) << c.text;
    // The string is built from byteLength, not from a terminator. The empty text must give a
    // string of length 0, which the type check above tells apart from NULL.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->textBytes()), r->byteLength), c.pattern) << c.text;
  }
  EXPECT_EQ(Run(kOpLikePattern, {Null()})->workingType, sqltype::kNull);
  EXPECT_EQ(Run(kOpLikePattern, {Long(5)})->workingType, sqltype::kNull);
  EXPECT_EQ(Run(kOpLikePattern, {Null(), Text("!")})->workingType, sqltype::kNull);
}

// Row aggregates fold one row value at a time.
TEST(RowAggregates, FoldValues) {
  struct Case {
    int32_t opcode;
    std::vector<int64_t> longs;
    double expected;
  } cases[] = {
      {kOpAvg, {1, 2}, 1.5},
      {kOpSum, {1, 2, 3}, 6},
      {kOpMin, {5, 2, 9}, 2},
      {kOpMax, {5, 2, 9}, 9},
      {kOpAvg, {4}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opcode);
    // These two values and the count are the whole state of one aggregate. The caller keeps them
    // from row to row and starts each aggregate with fresh ones.
    SqlValue result, running;
    int32_t count = 0;
    for (int64_t l : c.longs) {
      SqlValue v;
      v.initLong(l, sqltype::kLong);
      ASSERT_EQ(sqlAccumulate(c.opcode, &result, &running, &count, &v), STS_KORVANE_SUCCESS);
    }
    // An average is a double even when it comes out whole, as for the single value 4; sum, minimum
    // and maximum of integers stay integers.
    if (c.opcode == kOpAvg) {
      ASSERT_EQ(result.kind(), sqltype::kDouble);
      EXPECT_DOUBLE_EQ(result.getDouble(), c.expected);
    } else {
      ASSERT_EQ(result.kind(), sqltype::kLong);
      EXPECT_EQ(result.getLong(), static_cast<int64_t>(c.expected));
    }
  }
}

TEST(RowAggregates, TimestampsTakePartInMinAndMaxOnly) {
  SqlValue early, late;
  early.initTimestamp(kvs_timestamp{100, 0}, sqltype::kTimestamp);
  late.initTimestamp(kvs_timestamp{200, 0}, sqltype::kTimestamp);
  for (int32_t opcode : {kOpMin, kOpMax, kOpSum, kOpAvg}) {
    SCOPED_TRACE(opcode);
    SqlValue result, running;
    int32_t count = 0;
    // The later time comes first, so the minimum has to replace its first value and the maximum
    // has to keep it.
    sqlAccumulate(opcode, &result, &running, &count, &late);
    sqlAccumulate(opcode, &result, &running, &count, &early);
    if (opcode == kOpMin || opcode == kOpMax) {
      ASSERT_EQ(result.workingType, sqltype::kTimestamp);
      EXPECT_EQ(result.payload.timestamp.minutes, opcode == kOpMin ? 100u : 200u);
    } else {
      EXPECT_EQ(result.workingType, sqltype::kNull);
    }
  }
}

TEST(RowAggregates, SumOverflowIsReportedAndKeepsTheSum) {
  SqlValue result, running, big;
  int32_t count = 0;
  big.initLong(INT64_MAX, sqltype::kLong);
  ASSERT_EQ(sqlAccumulate(kOpSum, &result, &running, &count, &big), STS_KORVANE_SUCCESS);
  // The first INT64_MAX fits exactly; adding a second one overflows. The call must fail without
  // wrapping the sum or clearing it.
  EXPECT_FALSE(KV_STS_SUCCESS(sqlAccumulate(kOpSum, &result, &running, &count, &big)));
  EXPECT_EQ(result.getLong(), INT64_MAX);
}

// Doubles fold in the order the rows come, as a chain of additions; a mix of integers
// and doubles folds to a double; a sum that leaves the doubles is reported and kept.
TEST(RowAggregates, DoublesAndMixedNumbersFoldAsAdditionsInRowOrder) {
  struct Value {
    bool is_double;
    double number;
  };
  struct Case {
    int32_t opcode;
    std::vector<Value> values;
    double expected;
  } cases[] = {
      {kOpSum, {{true, 0.1}, {true, 0.2}, {true, 0.3}}, (0.1 + 0.2) + 0.3},
      {kOpAvg, {{true, 0.1}, {true, 0.2}, {true, 0.3}}, ((0.1 + 0.2) + 0.3) / 3},
      {kOpSum, {{false, 2}, {true, 0.5}, {false, 3}}, 5.5},
      {kOpAvg, {{true, 0.5}, {false, 2}, {true, 1e16}, {true, 1}}, (((0.5 + 2) + 1e16) + 1) / 4},
      {kOpSum, {{true, -1.5}, {true, 1.5}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opcode);
    SqlValue result, running;
    int32_t count = 0;
    for (const Value& value : c.values) {
      SqlValue v;
      if (value.is_double) {
        v.initDouble(value.number, sqltype::kDouble);
      } else {
        v.initLong(static_cast<int64_t>(value.number), sqltype::kLong);
      }
      ASSERT_EQ(sqlAccumulate(c.opcode, &result, &running, &count, &v), STS_KORVANE_SUCCESS);
    }
    ASSERT_EQ(result.workingType, sqltype::kDouble);
    EXPECT_EQ(result.declaredType, sqltype::kDouble);
    // The comparison is exact on purpose, because the order of additions shows in the last bits:
    // (0.1 + 0.2) + 0.3 gives 0.6000000000000001, whereas 0.1 + (0.2 + 0.3) gives 0.6.
    EXPECT_EQ(result.getDouble(), c.expected);
  }
  for (int32_t opcode : {kOpSum, kOpAvg}) {
    SCOPED_TRACE(opcode);
    SqlValue result, running, big;
    int32_t count = 0;
    big.initDouble(1.5e308, sqltype::kDouble);
    ASSERT_EQ(sqlAccumulate(opcode, &result, &running, &count, &big), STS_KORVANE_SUCCESS);
    // Twice 1.5e308 is 3e308, above the largest double of about 1.8e308. The average fails as
    // well, since it needs the same sum.
    EXPECT_FALSE(KV_STS_SUCCESS(sqlAccumulate(opcode, &result, &running, &count, &big)));
    EXPECT_EQ(result.getDouble(), 1.5e308);
    // The refused row is not counted, so sum, count and average still describe the one accepted
    // row.
    EXPECT_EQ(count, 1);
  }
}

// Registers 1 and 2 hold the operands; register 5 the result.
TEST(SetOperations, CombineTwoListsAndLeaveThemAsTheyWere) {
  struct Case {
    int32_t opcode;
    std::vector<KvOid> first, second, expected;
  } cases[] = {
      {kOpUnion, {3, 1}, {2, 3}, {1, 2, 3}},     {kOpIntersect, {3, 1}, {2, 3}, {3}},
      {kOpExcept, {3, 1}, {2, 3}, {1}},          {kOpConcatenate, {3, 1}, {2, 3}, {3, 1, 2, 3}},
      {kOpUnion, {1, 1}, {}, {1, 1}},            {kOpExcept, {4, 5}, {}, {4, 5}},
      {kOpIntersect, {2, 2, 7}, {2, 7, 7}, {2, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opcode);
    SqlExecContext ctx(nullptr);
    ctx.setValue(1, Ids(c.first));
    ctx.setValue(2, Ids(c.second));
    auto* op = new SqlSetOp(c.opcode, 5, 1, 2, true);
    SqlPlanLink* list = sqlPlanAdd(nullptr, op);
    op->open(&ctx);
    SqlPlanLink::run(list, &ctx, 0);
    EXPECT_TRUE(ctx.row_produced);
    // Order and duplicates matter here. Union of {3, 1} and {2, 3} comes out sorted with 3 once,
    // while concatenation keeps {3, 1, 2, 3}. Duplicates within one operand survive a union with
    // an empty list, and intersection pairs equal elements: {2, 2, 7} and {2, 7, 7} share one 2
    // and one 7.
    EXPECT_EQ(IdsOf(ctx.value(5)), c.expected);
    EXPECT_EQ(IdsOf(ctx.value(1)), c.first) << "operands are not sorted in place";
    EXPECT_EQ(IdsOf(ctx.value(2)), c.second);
    SqlPlanLink::destroyList(list);
  }
}

TEST(SetOperations, CollectPassesTheRowWhenItsNavigationEnds) {
  SqlExecContext ctx(nullptr);
  auto* collect = new SqlSetOp(kOpCollect, 3, 5, 7);
  SqlPlanLink* list = sqlPlanAdd(nullptr, collect);
  // The operator is opened once and then run once per object, so the list in register 5 grows over
  // the three runs.
  collect->open(&ctx);
  std::vector<bool> passed;
  for (KvOid object : {11u, 12u, 13u}) {
    ctx.setFree(3, false);
    ctx.setWord(3, object);
    // Register 7 carries the end-of-navigation mark, set only with object 13. The first two runs
    // collect their object but hold the row back.
    ctx.setLastElement(7, object == 13 ? 1 : 0);
    // The flag is cleared before each run so that a value left from the previous one cannot be
    // mistaken for this run's answer.
    ctx.row_produced = false;
    SqlPlanLink::run(list, &ctx, 0);
    passed.push_back(ctx.row_produced);
  }
  EXPECT_EQ(passed, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(IdsOf(ctx.value(5)), (std::vector<KvOid>{11, 12, 13}));
  SqlPlanLink::destroyList(list);
}

}  // namespace

namespace {

TEST(Comparisons, NullNeverPassesAndInTestsMembership) {
  // The smart pointers own the operands; the cases below only borrow them, so these must outlive
  // the loop.
  std::unique_ptr<SqlValue> null(Null()), five(Long(5)), three(Long(3)), list(Ids({1, 3}));
  auto* numbers = static_cast<int64_t*>(malloc(2 * sizeof(int64_t)));
  numbers[0] = 1, numbers[1] = 3;
  SqlValue longs;
  longs.initList(numbers, 2, sqltype::kLongList, sizeof(int64_t));
  struct Case {
    int32_t opcode;
    const SqlValue* left;
    const SqlValue* right;
    // Opcode 91 is the negation of 90 only for non-null operands. 5 is not in {1, 3}, so 90 fails
    // and 91 passes; with NULL on the left both fail. NULL against NULL fails under opcode 10 too.
    bool passes;
  } cases[] = {
      {10, null.get(), five.get(), false}, {11, null.get(), five.get(), false}, {10, null.get(), null.get(), false},
      {12, five.get(), null.get(), false}, {15, null.get(), five.get(), false}, {11, five.get(), three.get(), true},
      {90, three.get(), &longs, true},     {91, three.get(), &longs, false},    {90, five.get(), &longs, false},
      {91, five.get(), &longs, true},      {90, null.get(), &longs, false},     {91, null.get(), &longs, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opcode);
    EXPECT_EQ(SqlCompareOp::passes(c.opcode, c.left, c.right), c.passes);
  }
}

TEST(RunStatus, TheFirstFailureStays) {
  SqlExecContext ctx(nullptr);
  EXPECT_TRUE(ctx.checkLimit(nullptr, nullptr));
  ctx.request_limit = 8;
  const uint8_t area[16] = {};
  // The area spans 9 bytes against a limit of 8. The array has 16 bytes, so area + 9 is a valid
  // pointer.
  EXPECT_FALSE(ctx.checkLimit(area, area + 9));
  EXPECT_EQ(ctx.status, STS_KORVANE_STMT_TOO_COMPLEX);
  ctx.fail(STS_KORVANE_FAILURE);
  // Both later reports, a plain failure and a runtime error, leave the first status in place.
  ctx.runtimeError(3);
  EXPECT_EQ(ctx.status, STS_KORVANE_STMT_TOO_COMPLEX);
  EXPECT_TRUE(ctx.stop);
  // A fresh context is needed, because the first one already has its status and stop flag set.
  SqlExecContext other(nullptr);
  other.runtimeError(10);
  EXPECT_FALSE(other.stop) << "kind 10 does not stop the run";
  // The error is still recorded in the status although the run may go on.
  EXPECT_TRUE(sqlSameCode(other.status, STS_KORVANE_SQLERROR));
}

}  // namespace

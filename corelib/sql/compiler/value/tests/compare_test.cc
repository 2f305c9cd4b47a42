// Three-valued comparisons over the working types: NULL and its test operand, the
// mismatch and UNKNOWN codes, booleans, numbers of every kind, texts, dates, intervals.
#include "value_test_support.h"

namespace {

using valuetest::Cell;

// A cell of one of the engine's own codes (63, 67, 68), as the operations leave them.
Cell Special(int32_t type) {
  Cell c = valuetest::NewCell();
  // The payload is left alone: for these codes the type is the whole value.
  c->workingType = c->declaredType = type;
  return c;
}

Cell ReplyBoolean(int64_t v) {
  // A boolean may carry the working type kLong or kBoolean. The case "reply TRUE = TRUE" compares
  // one of each form.
  Cell c = valuetest::Long(v, sqltype::kBoolean);
  c->workingType = sqltype::kBoolean;  // as decoded from a reply
  return c;
}

// Widening to double is exact, so 1.1f is stored as about 1.10000002384 and not as 1.1. The
// declared type still says float.
Cell FloatAttribute(float f) { return valuetest::Double(f, sqltype::kFloat); }

struct Case {
  const char* name;
  Cell left, right;
  // Both answers use 1 for true, 2 for false and 0 for no answer.
  int equals, isLess;
};

TEST(ValueCompare, EqualsAndIsLessOverTheWorkingTypes) {
  std::vector<Case> cases;
  auto add = [&](const char* name, Cell l, Cell r, int eq, int lt) {
    cases.push_back({name, std::move(l), std::move(r), eq, lt});
  };
  // NULL, the IS NULL operand (63), mismatch (67) and UNKNOWN (68).
  add("NULL = NULL", valuetest::Null(), valuetest::Null(), 2, 0);
  // Operand 63 answers true against NULL on either side and false against an ordinary value, while
  // NULL = NULL is false. None of these special cells has an order, hence the 0 for isLess.
  add("63 = NULL", Special(63), valuetest::Null(), 1, 0);
  add("67 = NULL", Special(67), valuetest::Null(), 0, 0);
  add("NULL = 63", valuetest::Null(), Special(63), 1, 0);
  add("67 = 63", Special(67), Special(63), 0, 0);
  add("5 = 63", valuetest::Long(5), Special(63), 2, 0);
  // Operand 68 matches a mismatch (67) on either side, though two mismatches compared with each
  // other give no answer.
  add("68 = 67", Special(68), Special(67), 1, 0);
  add("67 = 67", Special(67), Special(67), 0, 0);
  add("67 = 68", Special(67), Special(68), 1, 0);
  add("5 = 68", valuetest::Long(5), Special(68), 2, 0);
  add("63 = 5", Special(63), valuetest::Long(5), 2, 0);
  add("68 = 'a'", Special(68), valuetest::Text("a"), 2, 0);
  // Booleans compare with booleans only.
  add("TRUE = 1", valuetest::Long(1, sqltype::kBoolean), valuetest::Long(1), 0, 0);
  // Equality is defined for two booleans but order is not, so isLess stays 0.
  add("TRUE = TRUE", valuetest::Long(1, sqltype::kBoolean), valuetest::Long(1, sqltype::kBoolean), 1, 0);
  add("TRUE = FALSE", valuetest::Long(1, sqltype::kBoolean), valuetest::Long(0, sqltype::kBoolean), 2, 0);
  add("reply TRUE = TRUE", ReplyBoolean(1), valuetest::Long(1, sqltype::kBoolean), 1, 0);
  // Numbers of the three kinds.
  add("3 = 3.0", valuetest::Long(3), valuetest::Double(3.0), 1, 2);
  // Mixed kinds are tried in both operand orders, because the answer must not depend on which side
  // gets converted.
  add("3.0 = 3", valuetest::Double(3.0), valuetest::Long(3), 1, 2);
  add("2 < 3", valuetest::Long(2), valuetest::Long(3), 2, 1);
  add("numeric 3.00 = 3", valuetest::Numeric("3.00"), valuetest::Long(3), 1, 2);
  add("3 = numeric 3.00", valuetest::Long(3), valuetest::Numeric("3.00"), 1, 2);
  add("numeric 2.5 < 3", valuetest::Numeric("2.5"), valuetest::Long(3), 2, 1);
  add("3 < numeric 2.5", valuetest::Long(3), valuetest::Numeric("2.5"), 2, 2);
  add("2.4 < numeric 2.5", valuetest::Double(2.4), valuetest::Numeric("2.5"), 2, 1);
  add("numeric 2.5 < 2.6", valuetest::Numeric("2.5"), valuetest::Double(2.6), 2, 1);
  // The same value at different scales, 25 tenths and 250 hundredths, must compare equal.
  add("numeric 2.5 = numeric 2.50", valuetest::Numeric("2.5"), valuetest::Numeric("2.50", 4, 2), 1, 2);
  add("1.1 = float 1.1", valuetest::Double(1.1), FloatAttribute(1.1f), 1,
      1);  // equal once rounded, yet below
  // These differ by 1e-8, less than the 2.4e-8 of the case before, yet are unequal. The rounding
  // therefore comes from the float operand and is no general tolerance.
  add("1.00000001 = 1.0", valuetest::Double(1.00000001), valuetest::Double(1.0), 2, 2);
  add("1.1 = numeric 1.1", valuetest::Double(1.1), valuetest::Numeric("1.1"), 1, 2);
  add("'a' = 5", valuetest::Text("a"), valuetest::Long(5), 0, 0);
  // Texts.
  add("'abc' = 'abc'", valuetest::Text("abc"), valuetest::Text("abc"), 1, 2);
  add("'ab' < 'abc'", valuetest::Text("ab"), valuetest::Text("abc"), 2, 1);
  add("'abd' < 'abc'", valuetest::Text("abd"), valuetest::Text("abc"), 2, 2);
  add("5 = 'a'", valuetest::Long(5), valuetest::Text("a"), 0, 0);
  // Timestamps, intervals, object ids.
  add("ts = ts", valuetest::Stamp(10, 5), valuetest::Stamp(10, 5), 1, 2);
  add("ts < later ts", valuetest::Stamp(10, 5), valuetest::Stamp(10, 6), 2, 1);
  // A text against a timestamp is plainly unequal (2), while a text against a number has no answer
  // (0). Neither pair has an order.
  add("'a' = ts", valuetest::Text("a"), valuetest::Stamp(10, 5), 2, 0);
  add("interval = interval", valuetest::Interval(-2, -3), valuetest::Interval(-2, -3), 1, 2);
  add("interval < longer interval", valuetest::Interval(1, 0), valuetest::Interval(2, 0), 2, 1);
  // Minutes are equal here, so the microseconds decide.
  add("interval < interval by microseconds", valuetest::Interval(1, 5), valuetest::Interval(1, 6), 2, 1);
  add("negative interval < zero", valuetest::Interval(-1, 0), valuetest::Interval(0, 0), 2, 1);
  add("interval above shorter", valuetest::Interval(0, 7), valuetest::Interval(0, -7), 2, 2);
  add("5 < interval", valuetest::Long(5), valuetest::Interval(1, 0), 2, 0);
  // Both ids are 4, and still neither comparison gives an answer.
  add(
      "oid = oid",
      [] {
        Cell c = valuetest::NewCell();
        c->setOid(4);
        return c;
      }(),
      [] {
        Cell c = valuetest::NewCell();
        c->setOid(4);
        return c;
      }(),
      0, 0);
  for (const Case& c : cases) {
    EXPECT_EQ(SqlValue::equals(c.left.get(), c.right.get()), c.equals) << c.name;
    EXPECT_EQ(SqlValue::isLess(c.left.get(), c.right.get()), c.isLess) << c.name;
    // The pointer must be one of the two operands, not a copy. Equal values give the right one,
    // since isLess is 2 for them; without an order the result is null.
    const SqlValue* lesser = SqlValue::lesserOf(c.left.get(), c.right.get());
    const SqlValue* want = c.isLess == 1 ? c.left.get() : c.isLess == 2 ? c.right.get() : nullptr;
    EXPECT_EQ(lesser, want) << c.name;
  }
  // Rows 0 and 2 supply two NULLs, for which equals gives 2. Putting new rows in front of them
  // changes these operands.
  EXPECT_EQ(SqlValue::alwaysTrue(cases[0].left.get(), cases[2].right.get()), 1);
}

TEST(ValueCompare, BytesOrderShorterPrefixFirst) {
  EXPECT_EQ(sqlCompareBytes("abc", 3, "abc", 3), 0);
  // Only the sign of the result is relied on, not its size.
  EXPECT_LT(sqlCompareBytes("ab", 2, "abc", 3), 0);
  EXPECT_GT(sqlCompareBytes("abc", 3, "ab", 2), 0);
  // The first differing byte decides before the lengths do.
  EXPECT_GT(sqlCompareBytes("b", 1, "abc", 3), 0);
  EXPECT_LT(sqlCompareBytes("", 0, "a", 1), 0);
  EXPECT_GT(sqlCompareBytes("\xff", 1, "\x01", 1), 0);  // bytes compare unsigned
}

}  // namespace

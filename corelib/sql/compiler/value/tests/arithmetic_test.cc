// Arithmetic on values: result types, overflow and division by zero with the result
// cell untouched, negation, date and interval arithmetic, lists element by element, and
// the list aggregates.
#include <cmath>
#include <limits>

#include "value_test_support.h"

namespace {

using valuetest::Cell;

// These two mark the ends of the 64-bit range. kMin is -kMax - 1, so negating kMax fits while
// negating kMin does not, and the overflow cases below rest on that one-step difference.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Calls SqlValue::arithmetic directly, past sqlArithmeticOperation, which changes what division
// does. There a zero divisor gives NULL and the divisor of a number is first cast to double; here
// 7 / 0 is an error and 7 / 2 stays an integer division. The primitives pointer is dereferenced
// unchecked, so op must be an operation that has an entry: the tests pass add, subtract, multiply
// and divide, and negation has its own test.
KvStatus Apply(SqlValue* result, const Cell& l, const Cell& r, int op) {
  return SqlValue::arithmetic(result, l.get(), r.get(), *sqlArithmeticPrimitives(op), op);
}

// A result carries two types. The working type says how the value is held, so bytes, shorts,
// integers and longs all come out as kLong. The declared type follows the wider operand: byte +
// byte stays kByte, byte + integer becomes kInteger. A double on either side makes a double, even
// against a numeric, while an integer with a numeric makes a numeric.
TEST(ValueArithmetic, ResultTypesOfNumbers) {
  struct Case {
    const char* name;
    Cell left, right;
    int op;
    int32_t working, declared;
    // One double serves for all three kinds of result. The expected numbers are small integers or
    // binary fractions such as 2.25, so the conversion loses nothing and an exact comparison
    // works. Integer division drops the fraction towards zero: -7 / 2 is -3, not -4.
    double value;
  } cases[] = {
      {"byte + byte", valuetest::Long(3, sqltype::kByte), valuetest::Long(4, sqltype::kByte), kSqlAdd,
       sqltype::kLong, sqltype::kByte, 7},
      {"byte + integer", valuetest::Long(3, sqltype::kByte), valuetest::Long(4, sqltype::kInteger), kSqlAdd,
       sqltype::kLong, sqltype::kInteger, 7},
      {"short * short", valuetest::Long(3, sqltype::kShort), valuetest::Long(4, sqltype::kShort),
       kSqlMultiply, sqltype::kLong, sqltype::kShort, 12},
      {"integer - long", valuetest::Long(3, sqltype::kInteger), valuetest::Long(4), kSqlSubtract,
       sqltype::kLong, sqltype::kLong, -1},
      {"integer + double", valuetest::Long(3, sqltype::kInteger), valuetest::Double(0.5), kSqlAdd,
       sqltype::kDouble, sqltype::kDouble, 3.5},
      {"7 / 2", valuetest::Long(7), valuetest::Long(2), kSqlDivide, sqltype::kLong, sqltype::kLong, 3},
      {"-7 / 2", valuetest::Long(-7), valuetest::Long(2), kSqlDivide, sqltype::kLong, sqltype::kLong, -3},
      {"5 * 0", valuetest::Long(5), valuetest::Long(0), kSqlMultiply, sqltype::kLong, sqltype::kLong, 0},
      {"double / numeric", valuetest::Double(1.0), valuetest::Numeric("0.5"), kSqlDivide, sqltype::kDouble,
       sqltype::kDouble, 2},
      {"long + numeric", valuetest::Long(2), valuetest::Numeric("0.25"), kSqlAdd, sqltype::kNumeric,
       sqltype::kNumeric, 2.25},
  };
  for (Case& c : cases) {
    SqlValue result;
    // A failed operation leaves no payload worth reading, so the assertion ends the test here; the
    // cases after it do not run.
    ASSERT_EQ(Apply(&result, c.left, c.right, c.op), STS_KORVANE_SUCCESS) << c.name;
    EXPECT_EQ(result.workingType, c.working) << c.name;
    EXPECT_EQ(result.declaredType, c.declared) << c.name;
    // The payload member to read depends on the working type. The double is taken first, and the
    // next two lines replace it when the result is an integer or a numeric.
    double got = result.payload.f64;
    if (result.workingType == sqltype::kLong) got = static_cast<double>(result.payload.i64);
    if (result.workingType == sqltype::kNumeric) kvs_numeric_to_double(&result.payload.numeric, &got);
    EXPECT_EQ(got, c.value) << c.name;
  }
}

// The product and quotient of kMin and -1 would be 2^63, one more than kMax. The multiplication is
// tried in both orders because a check on only one operand would miss the other. 1e308 * 10
// overflows too, since the largest double is about 1.8e308.
TEST(ValueArithmetic, FailuresLeaveTheResultUntouched) {
  struct Case {
    const char* name;
    Cell left, right;
    int op;
    KvStatus status;
  } cases[] = {
      {"max + 1", valuetest::Long(kMax), valuetest::Long(1), kSqlAdd, STS_KORVANE_NUMERICOVERFLOW},
      {"min - 1", valuetest::Long(kMin), valuetest::Long(1), kSqlSubtract, STS_KORVANE_NUMERICOVERFLOW},
      {"min * -1", valuetest::Long(kMin), valuetest::Long(-1), kSqlMultiply, STS_KORVANE_NUMERICOVERFLOW},
      {"-1 * min", valuetest::Long(-1), valuetest::Long(kMin), kSqlMultiply, STS_KORVANE_NUMERICOVERFLOW},
      {"min / -1", valuetest::Long(kMin), valuetest::Long(-1), kSqlDivide, STS_KORVANE_NUMERICOVERFLOW},
      {"7 / 0", valuetest::Long(7), valuetest::Long(0), kSqlDivide, STS_KORVANE_DIVISION_BY_ZERO},
      {"1.0 / 0.0", valuetest::Double(1.0), valuetest::Double(0.0), kSqlDivide, STS_KORVANE_DIVISION_BY_ZERO},
      {"1e308 * 10", valuetest::Double(1e308), valuetest::Long(10), kSqlMultiply,
       STS_KORVANE_NUMERICOVERFLOW},
      {"numeric / 0", valuetest::Numeric("1.5"), valuetest::Long(0), kSqlDivide,
       STS_KORVANE_DIVISION_BY_ZERO},
  };
  for (Case& c : cases) {
    SqlValue result;
    // The known 42 makes a stray write visible: a failing operation must change neither the type
    // nor the payload, so both are checked after the call.
    result.initLong(42, sqltype::kLong);
    EXPECT_EQ(Apply(&result, c.left, c.right, c.op), c.status) << c.name;
    EXPECT_EQ(result.workingType, sqltype::kLong) << c.name;
    EXPECT_EQ(result.payload.i64, 42) << c.name;
  }
}

// An operand of an unsuitable kind is not an error: the call succeeds and writes NULL. The cell is
// set to 42 again before each call, so that the NULL seen is the one just written and not left
// from the call before.
TEST(ValueArithmetic, OperandsWithoutANumberGiveNull) {
  SqlValue result;
  result.initLong(42, sqltype::kLong);
  EXPECT_EQ(Apply(&result, valuetest::Text("a"), valuetest::Long(1), kSqlAdd), STS_KORVANE_SUCCESS);
  EXPECT_EQ(result.workingType, sqltype::kNull);
  result.initLong(42, sqltype::kLong);
  // An empty list gives a plain NULL, not an empty list.
  EXPECT_EQ(Apply(&result, valuetest::List<int64_t>({}, sqltype::kLongList), valuetest::Long(1), kSqlAdd),
            STS_KORVANE_SUCCESS);
  EXPECT_EQ(result.workingType, sqltype::kNull);
  // An integer times an interval has no value; only a left interval is scaled.
  result.initLong(42, sqltype::kLong);
  EXPECT_EQ(Apply(&result, valuetest::Long(2), valuetest::Interval(1, 0), kSqlMultiply), STS_KORVANE_SUCCESS);
  EXPECT_EQ(result.workingType, sqltype::kNull);
}

// The declared type decides what fits, not the 64-bit cell. Negating the short -32768 would give
// 32768, above the short limit of 32767, so it overflows although a long could hold it. Bytes are
// the exception: they hold 0 to 255, so -5 is widened to kInteger while 0 remains a byte, the same
// rule as in sqlNegatedIntegerType. A boolean is no number here and gives NULL.
TEST(ValueArithmetic, Negation) {
  struct Case {
    const char* name;
    Cell value;
    KvStatus status;
    int32_t working, declared;
    // Compared only where the working type is kLong; the 0 in the overflow and NULL rows is not
    // looked at.
    int64_t integer;
  } cases[] = {
      {"byte 5", valuetest::Long(5, sqltype::kByte), STS_KORVANE_SUCCESS, sqltype::kLong, sqltype::kInteger,
       -5},
      {"byte 0", valuetest::Long(0, sqltype::kByte), STS_KORVANE_SUCCESS, sqltype::kLong, sqltype::kByte, 0},
      {"short", valuetest::Long(-5, sqltype::kShort), STS_KORVANE_SUCCESS, sqltype::kLong, sqltype::kShort,
       5},
      {"long max", valuetest::Long(kMax), STS_KORVANE_SUCCESS, sqltype::kLong, sqltype::kLong, -kMax},
      {"long min", valuetest::Long(kMin), STS_KORVANE_NUMERICOVERFLOW, sqltype::kNull, sqltype::kNull, 0},
      {"short min", valuetest::Long(-32768, sqltype::kShort), STS_KORVANE_NUMERICOVERFLOW, sqltype::kNull,
       sqltype::kNull, 0},
      {"short max", valuetest::Long(32767, sqltype::kShort), STS_KORVANE_SUCCESS, sqltype::kLong, sqltype::kShort,
       -32767},
      {"integer min", valuetest::Long(-2147483648LL, sqltype::kInteger), STS_KORVANE_NUMERICOVERFLOW,
       sqltype::kNull, sqltype::kNull, 0},
      {"boolean", valuetest::Long(1, sqltype::kBoolean), STS_KORVANE_SUCCESS, sqltype::kNull, sqltype::kNull,
       0},
      {"text", valuetest::Text("a"), STS_KORVANE_SUCCESS, sqltype::kNull, sqltype::kNull, 0},
  };
  for (Case& c : cases) {
    SqlValue result;
    EXPECT_EQ(SqlValue::negate(&result, c.value.get()), c.status) << c.name;
    EXPECT_EQ(result.workingType, c.working) << c.name;
    EXPECT_EQ(result.declaredType, c.declared) << c.name;
    if (c.working == sqltype::kLong) {
      EXPECT_EQ(result.payload.i64, c.integer) << c.name;
    }
  }
  SqlValue result;
  // The temporary cell lives until the end of the full expression, so the pointer from get() is
  // good for this call but must not be kept for a later statement.
  ASSERT_EQ(SqlValue::negate(&result, valuetest::Numeric("2.5").get()), STS_KORVANE_SUCCESS);
  char text[32];
  kvs_print_numeric(&result.payload.numeric, text, sizeof text);
  // The printed text checks the scale along with the value: two decimals are expected here,
  // although the input was written with one.
  EXPECT_STREQ(text, "-2.50");
  ASSERT_EQ(SqlValue::negate(&result, valuetest::Double(0.5).get()), STS_KORVANE_SUCCESS);
  EXPECT_EQ(result.payload.f64, -0.5);
}

TEST(ValueArithmetic, DatesAndIntervals) {
  // Minutes in a day. The first word of a timestamp or interval counts minutes and the second the
  // microseconds within the minute, which stay below 60000000.
  const uint32_t day = 1440;
  struct Case {
    const char* name;
    Cell left, right;
    int op;
    KvStatus status;
    int32_t working, declared;
    // Borrow and carry pass between the two words. 100 min 5 us less 1 min 10 us is 99 min and -5
    // us, which becomes 98 and 59999995. In the other direction, 30000000 + 30000001 us is
    // 60000001, so one minute is carried and 1 us remains, giving 2 and 1.
    int64_t first, second;  // the two words of the timestamp or interval
  } cases[] = {
      {"date + interval", valuetest::Stamp(10 * day, 0, sqltype::kDate), valuetest::Interval(day, 0), kSqlAdd,
       STS_KORVANE_SUCCESS, sqltype::kTimestamp, sqltype::kDate, 11 * day, 0},
      {"ts - interval", valuetest::Stamp(100, 5), valuetest::Interval(1, 10), kSqlSubtract,
       STS_KORVANE_SUCCESS, sqltype::kTimestamp, sqltype::kTimestamp, 98, 59999995},
      {"ts - ts", valuetest::Stamp(100, 5), valuetest::Stamp(90, 10), kSqlSubtract, STS_KORVANE_SUCCESS,
       sqltype::kInterval, sqltype::kInterval, 9, 59999995},
      {"ts + ts", valuetest::Stamp(100, 5), valuetest::Stamp(90, 10), kSqlAdd, STS_KORVANE_SUCCESS,
       sqltype::kNull, sqltype::kNull, 0, 0},
      {"ts * 2", valuetest::Stamp(100, 5), valuetest::Long(2), kSqlMultiply, STS_KORVANE_SUCCESS,
       sqltype::kNull, sqltype::kNull, 0, 0},
      {"interval + interval", valuetest::Interval(1, 30000000), valuetest::Interval(0, 30000001), kSqlAdd,
       STS_KORVANE_SUCCESS, sqltype::kInterval, sqltype::kInterval, 2, 1},
      {"interval * 3", valuetest::Interval(1, 30000000), valuetest::Long(3), kSqlMultiply,
       STS_KORVANE_SUCCESS, sqltype::kInterval, sqltype::kInterval, 4, 30000000},
      {"interval / 2", valuetest::Interval(3, 0), valuetest::Long(2), kSqlDivide, STS_KORVANE_SUCCESS,
       sqltype::kInterval, sqltype::kInterval, 1, 30000000},
      {"interval * 1.5", valuetest::Interval(3, 0), valuetest::Double(1.5), kSqlMultiply, STS_KORVANE_SUCCESS,
       sqltype::kNull, sqltype::kNull, 0, 0},
      {"interval / 0", valuetest::Interval(3, 0), valuetest::Long(0), kSqlDivide,
       STS_KORVANE_DIVISION_BY_ZERO, sqltype::kNull, sqltype::kNull, 0, 0},
      {"interval * 2^32 + 1", valuetest::Interval(3, 0), valuetest::Long((int64_t{1} << 32) + 1),
       kSqlMultiply, STS_KORVANE_NUMERICOVERFLOW, sqltype::kNull, sqltype::kNull, 0, 0},
      {"ts past the last day", valuetest::Stamp(kvs_time_max().minutes, 0), valuetest::Interval(day, 0),
       kSqlAdd, STS_KORVANE_INVALID_TIMESTAMP, sqltype::kNull, sqltype::kNull, 0, 0},
  };
  // The multiplier 2^32 + 1 would turn into 1 if it were cut to 32 bits, and the product would
  // pass as 3 minutes; the row demands an overflow instead. Adding a day to the last timestamp has
  // its own status, STS_KORVANE_INVALID_TIMESTAMP, not the numeric overflow.
  for (Case& c : cases) {
    SqlValue result;
    EXPECT_EQ(Apply(&result, c.left, c.right, c.op), c.status) << c.name;
    EXPECT_EQ(result.workingType, c.working) << c.name;
    EXPECT_EQ(result.declaredType, c.declared) << c.name;
    // Chosen by working type, so the date row is checked here as well: its declared type stays
    // kDate, but the value is a timestamp of 11 * 1440 = 15840 minutes.
    if (c.working == sqltype::kTimestamp) {
      EXPECT_EQ(result.payload.timestamp.minutes, c.first) << c.name;
      EXPECT_EQ(result.payload.timestamp.microseconds, c.second) << c.name;
    }
    if (c.working == sqltype::kInterval) {
      EXPECT_EQ(result.payload.interval.minutes, c.first) << c.name;
      EXPECT_EQ(result.payload.interval.microseconds, c.second) << c.name;
    }
  }
}

TEST(ValueArithmetic, ListsElementByElement) {
  SqlValue result;
  // Integers and a scalar: every element, 64-bit integers.
  ASSERT_EQ(
      Apply(&result, valuetest::List<int64_t>({1, 2, 3}, sqltype::kLongList), valuetest::Long(10), kSqlAdd),
      STS_KORVANE_SUCCESS);
  EXPECT_EQ(result.workingType, sqltype::kLongList);
  EXPECT_EQ(result.declaredType, sqltype::kLongList);
  ASSERT_EQ(result.count, 3u);
  EXPECT_EQ(valuetest::List<int64_t>({11, 12, 13}, sqltype::kLongList)->byteLength, result.byteLength);
  valuetest::ExpectSameValue(*valuetest::List<int64_t>({11, 12, 13}, sqltype::kLongList), result,
                             "list + 10");
  // Two lists: as many elements as the shorter; a double side makes doubles.
  ASSERT_EQ(Apply(&result, valuetest::List<double>({1.5, 2.5}, sqltype::kFloatList),
                  valuetest::List<int64_t>({2, 4, 6}, sqltype::kShortList), kSqlMultiply),
            STS_KORVANE_SUCCESS);
  // 1.5 * 2 is 3.0 and 2.5 * 4 is 10.0; the 6 has no partner and is dropped. Floats and shorts
  // together give a list of doubles, not of floats.
  valuetest::ExpectSameValue(*valuetest::List<double>({3.0, 10.0}, sqltype::kDoubleList), result,
                             "floats * shorts");
  // A short list and an integer: integers.
  ASSERT_EQ(Apply(&result, valuetest::List<int64_t>({1}, sqltype::kShortList),
                  valuetest::Long(1, sqltype::kInteger), kSqlAdd),
            STS_KORVANE_SUCCESS);
  EXPECT_EQ(result.declaredType, sqltype::kIntegerList);
  // A failing element fails the whole operation and leaves the result as it was.
  result.initLong(42, sqltype::kLong);
  // The first element alone would succeed with 2 and only the second overflows, so this catches a
  // result that is written before the whole list has been worked out.
  EXPECT_EQ(
      Apply(&result, valuetest::List<int64_t>({1, kMax}, sqltype::kLongList), valuetest::Long(1), kSqlAdd),
      STS_KORVANE_NUMERICOVERFLOW);
  EXPECT_EQ(result.payload.i64, 42);
  // The cell needs no new 42 here, because the failure just before must have left it in place.
  EXPECT_EQ(
      Apply(&result, valuetest::List<int64_t>({4, 2}, sqltype::kLongList), valuetest::Long(0), kSqlDivide),
      STS_KORVANE_DIVISION_BY_ZERO);
  EXPECT_EQ(result.payload.i64, 42);
  // Lists of other kinds have no arithmetic.
  ASSERT_EQ(Apply(&result, valuetest::StringList({"a"}), valuetest::Long(1), kSqlAdd), STS_KORVANE_SUCCESS);
  EXPECT_EQ(result.workingType, sqltype::kNull);
}

// The second argument selects the aggregate. Over 5, -2, 9, -2 the expected results show which is
// which: 63 gives the minimum -2, 64 the maximum 9 and 65 the sum 10, with the repeated -2 counted
// twice.
TEST(ValueArithmetic, ListAggregates) {
  int64_t l = 0;
  const Cell longs = valuetest::List<int64_t>({5, -2, 9, -2}, sqltype::kLongList);
  EXPECT_EQ(sqlListAggregateLong(longs.get(), 63, &l), STS_KORVANE_SUCCESS);
  EXPECT_EQ(l, -2);
  EXPECT_EQ(sqlListAggregateLong(longs.get(), 64, &l), STS_KORVANE_SUCCESS);
  EXPECT_EQ(l, 9);
  EXPECT_EQ(sqlListAggregateLong(longs.get(), 65, &l), STS_KORVANE_SUCCESS);
  EXPECT_EQ(l, 10);
  // A fresh value, different from the sum before, shows that an overflowing sum leaves the output
  // alone.
  l = 7;
  EXPECT_EQ(sqlListAggregateLong(valuetest::List<int64_t>({kMax, 1}, sqltype::kLongList).get(), 65, &l),
            STS_KORVANE_NUMERICOVERFLOW);
  EXPECT_EQ(l, 7);
  // An empty list has no minimum, and this function reports that as a failure, not as a NULL or 0.
  EXPECT_EQ(sqlListAggregateLong(valuetest::List<int64_t>({}, sqltype::kLongList).get(), 63, &l),
            STS_KORVANE_FAILURE);
  // The list must match the function's own type; doubles are refused, not converted to integers.
  EXPECT_EQ(sqlListAggregateLong(valuetest::List<double>({1.0}, sqltype::kDoubleList).get(), 63, &l),
            STS_KORVANE_FAILURE);

  double d = 0;
  EXPECT_EQ(sqlListAggregateDouble(valuetest::List<double>({1.5, 0.25}, sqltype::kDoubleList).get(), 65, &d),
            STS_KORVANE_SUCCESS);
  EXPECT_EQ(d, 1.75);

  // MAX of a timestamp list gives the whole latest timestamp, in either form.
  kvs_timestamp t{};
  // Two entries share the largest minute, 7, so the microseconds must decide between 1 and 3. The
  // winner is neither first nor last, so taking an end of the list would not pass.
  const Cell stamps =
      valuetest::List<kvs_timestamp>({{5, 9}, {7, 1}, {7, 3}, {6, 0}}, sqltype::kTimestampList);
  EXPECT_EQ(sqlListAggregateTimestamp(stamps.get(), 64, &t), STS_KORVANE_SUCCESS);
  EXPECT_EQ(t.minutes, 7u);
  EXPECT_EQ(t.microseconds, 3u);
  // The same list type can also hold timestamps split into calendar fields. The aggregate still
  // returns the minutes-and-microseconds form, so the result is split again below before its hour
  // and microsecond are compared.
  const Cell split = valuetest::List<KvTimestamp>(
      {{2005, 1, 1, 0, 0, 0, 0}, {2005, 1, 1, 23, 59, 59, 999999}}, sqltype::kTimestampList);
  EXPECT_EQ(sqlListAggregateTimestamp(split.get(), 64, &t), STS_KORVANE_SUCCESS);
  KvTimestamp fields{};
  kvs_time_split(t, &fields);
  EXPECT_EQ(fields.hour, 23);
  EXPECT_EQ(fields.microsecond, 999999u);
  EXPECT_EQ(sqlListAggregateTimestamp(stamps.get(), 65, &t), STS_KORVANE_FAILURE);  // no SUM of timestamps

  kvs_interval iv{};
  EXPECT_EQ(sqlListAggregateInterval(valuetest::List<KvInterval>({{1, 0, 0, 1, 30, 0}, {1, 0, 0, 0, 45, 0}},
                                                                 sqltype::kIntervalList)
                                         .get(),
                                     65, &iv),
            STS_KORVANE_SUCCESS);
  // 1 min 30 s plus 45 s is 135 s, which is 2 minutes and 15000000 microseconds, so the seconds
  // must carry into the minutes.
  EXPECT_EQ(iv.minutes, 2);
  EXPECT_EQ(iv.microseconds, 15000000);

  KvNumeric a;
  KvNumeric b;
  kvs_numeric_build("1.25", 3, 2, &a);
  kvs_numeric_build("-3.5", 2, 1, &b);
  KvNumeric n;
  const Cell numerics = valuetest::List<KvNumeric>({a, b}, sqltype::kNumericList);
  // The two elements have different scales, 2 and 1, which the sum has to bring together: 1.25 -
  // 3.5 is -2.25.
  EXPECT_EQ(sqlListAggregateNumeric(numerics.get(), 65, &n), STS_KORVANE_SUCCESS);
  char text[32];
  kvs_print_numeric(&n, text, sizeof text);
  EXPECT_STREQ(text, "-2.25");
  EXPECT_EQ(sqlListAggregateNumeric(numerics.get(), 63, &n), STS_KORVANE_SUCCESS);
  kvs_print_numeric(&n, text, sizeof text);
  // The minimum is one of the elements and keeps that element's single decimal, so it is not
  // padded to -3.50.
  EXPECT_STREQ(text, "-3.5");
}

}  // namespace

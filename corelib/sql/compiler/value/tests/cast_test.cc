// CAST: the matrix of sources and targets with the texts it produces, the range checks
// of integer targets and the failures with their message arguments.
#include <cmath>
#include <limits>

#include "value_test_support.h"

namespace {

using valuetest::Cell;

// The result printed the way a column shows it; failures print their code's name.
std::string Printed(const SqlValue& v) {
  char text[128];
  // The branch goes by the working type, so a boolean, byte or short prints as a plain integer and
  // a float as a double. The declared type does not show in the text; the matrix loop checks it
  // separately.
  switch (v.workingType) {
    case sqltype::kNull:
      return "NULL";
    case sqltype::kString:
      // The quotes make blanks visible: an empty text cast to char gives "' '".
      return "'" + valuetest::TextOf(v) + "'";
    case sqltype::kLong:
      return std::to_string(v.payload.i64);
    case sqltype::kDouble:
      // Seventeen significant digits identify a double exactly, so the rounding of a cast to float
      // shows: 0.1 becomes 0.10000000149011612, while 2.5 still prints as 2.5.
      std::snprintf(text, sizeof text, "%.17g", v.payload.f64);
      return text;
    case sqltype::kNumeric:
      kvs_print_numeric(&v.payload.numeric, text, sizeof text);
      return text;
    case sqltype::kTimestamp:
      kvs_time_ascii(v.payload.timestamp, "%Y-%m-%D %H:%M:%S.%U", text, sizeof text);
      return text;
    case sqltype::kInterval:
      kvs_interval_ascii(v.payload.interval, "%s%D %H:%M:%S.%U", text, sizeof text);
      return text;
    default:
      return "?";
  }
}

// Folds status and value into one string, so a case needs a single expected text. On failure the
// cell is not printed; the loop checks on its own that it became NULL.
std::string Outcome(KvStatus st, const SqlValue& result) {
  switch (st) {
    case STS_KORVANE_SUCCESS:
      return Printed(result);
    case STS_KORVANE_NUMERICOVERFLOW:
      return "NUMERICOVERFLOW";
    case STS_KORVANE_INVALID_CAST:
      return "INVALID_CAST";
    case STS_KORVANE_INVALID_TIMESTAMP:
      return "INVALID_TIMESTAMP";
    case STS_KORVANE_INVALID_TIMEINTERVAL:
      return "INVALID_TIMEINTERVAL";
    default:
      // A code not listed above shows its number in the failure message.
      return "status " + std::to_string(st);
  }
}

Cell At(const char* text) {
  KvTimestamp fields{};
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and would not
  // compile in a function that returns a cell.
  EXPECT_EQ(kvs_time_parse_ascii(&fields, text), KVS_TIME_OK) << text;
  kvs_timestamp t{};
  kvs_time_build(&fields, &t);
  return valuetest::Stamp(t.minutes, t.microseconds);
}

// A char cell is a text of one byte under the declared type kChar.
Cell Char(char c) {
  Cell v = valuetest::NewCell();
  v->initString(&c, 1, sqltype::kChar);
  return v;
}

struct Case {
  const char* name;
  Cell source;
  int32_t target;
  std::string want;
  // Precision and scale both stay 0 when the target states none. Scale 0 is then not taken
  // literally: '12.3' as numeric keeps decimals and prints 12.30.
  int precision = 0;
  int scale = 0;
};

TEST(ValueCast, Matrix) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<Case> cases;
  // Cells are moved into the table, so each source lives until the loop below has cast it.
  auto add = [&](const char* name, Cell source, int32_t target, std::string want, int precision = 0,
                 int scale = 0) {
    cases.push_back({name, std::move(source), target, std::move(want), precision, scale});
  };
  // From texts.
  add("'true' as boolean", valuetest::Text("true"), sqltype::kBoolean, "1");
  add("'FaLsE' as boolean", valuetest::Text("FaLsE"), sqltype::kBoolean, "0");
  // Case is ignored, but other words and a trailing blank are refused.
  add("'yes' as boolean", valuetest::Text("yes"), sqltype::kBoolean, "INVALID_CAST");
  add("'true ' as boolean", valuetest::Text("true "), sqltype::kBoolean, "INVALID_CAST");
  add("'255' as byte", valuetest::Text("255"), sqltype::kByte, "255");
  // A well-formed number outside the target's range is an overflow; a text that is no number is an
  // invalid cast.
  add("'300' as byte", valuetest::Text("300"), sqltype::kByte, "NUMERICOVERFLOW");
  add("'-32768' as short", valuetest::Text("-32768"), sqltype::kShort, "-32768");
  // 2147483648 is 2^31, one more than a 32-bit integer holds; the next case does the same for 64
  // bits with 2^63.
  add("'2147483648' as integer", valuetest::Text("2147483648"), sqltype::kInteger, "NUMERICOVERFLOW");
  add("'9223372036854775808' as long", valuetest::Text("9223372036854775808"), sqltype::kLong,
      "NUMERICOVERFLOW");
  add("'12x' as long", valuetest::Text("12x"), sqltype::kLong, "INVALID_CAST");
  // The stray x is the last of 392 characters, so a reader that looked at a shortened copy would
  // miss it. The twin case below shows that the length alone is no error: 390 leading zeros and a
  // 5 give 5.
  add("long text with garbage at its end", valuetest::Text(std::string(390, '0') + "5x"), sqltype::kLong,
      "INVALID_CAST");
  add("long text of a number", valuetest::Text(std::string(390, '0') + "5"), sqltype::kLong, "5");
  add("'1.5e3' as double", valuetest::Text("1.5e3"), sqltype::kDouble, "1500");
  add("' 2' as double", valuetest::Text(" 2"), sqltype::kDouble, "2");
  // A leading blank is accepted, a trailing one is not.
  add("'2 ' as double", valuetest::Text("2 "), sqltype::kDouble, "INVALID_CAST");
  // The C library's strtod would read this as 16, so the cast cannot rely on its grammar alone.
  add("'0x10' as double", valuetest::Text("0x10"), sqltype::kDouble, "INVALID_CAST");
  add("'1e400' as double", valuetest::Text("1e400"), sqltype::kDouble, "NUMERICOVERFLOW");
  // Too small to be anything but 0 is out of range as too large is, as every reader of
  // real texts has it; a subnormal float is a value of its own.
  add("'1e-400' as double", valuetest::Text("1e-400"), sqltype::kDouble, "NUMERICOVERFLOW");
  // The largest float is about 3.4028e38.
  add("'3.5e38' as float", valuetest::Text("3.5e38"), sqltype::kFloat, "NUMERICOVERFLOW");
  // The smallest subnormal float is about 1.4e-45. 1e-46 is less than half of that and would round
  // to 0, while 1e-45 in the next case rounds up to it.
  add("'1e-46' as float", valuetest::Text("1e-46"), sqltype::kFloat, "NUMERICOVERFLOW");
  add("'1e-45' as float", valuetest::Text("1e-45"), sqltype::kFloat, "1.4012984643248171e-45");
  add("'0.1' as float", valuetest::Text("0.1"), sqltype::kFloat, "0.10000000149011612");
  // A longer text gives its first character, an empty one a blank.
  add("'abc' as char", valuetest::Text("abc"), sqltype::kChar, "'a'");
  add("'' as char", valuetest::Text(""), sqltype::kChar, "' '");
  add("'x' as text", valuetest::Text("x"), sqltype::kText, "'x'");
  // A date is a timestamp cell with the time of day set to midnight.
  add("date text as date", valuetest::Text("2005-10-31 12:00:00"), sqltype::kDate,
      "2005-10-31 00:00:00.000000");
  add("date text as timestamp", valuetest::Text("2005-10-31 12:00:00.5"), sqltype::kTimestamp,
      "2005-10-31 12:00:00.500000");
  add("bad date", valuetest::Text("2005-02-30"), sqltype::kTimestamp, "INVALID_TIMESTAMP");
  add("interval text", valuetest::Text("-3 04:05:06.000007"), sqltype::kInterval, "-3 04:05:06.000007");
  add("bad interval", valuetest::Text("3 24:00:00"), sqltype::kInterval, "INVALID_TIMEINTERVAL");
  // The third decimal is dropped here, whereas the double 0.085 and the numeric 2.25 further down
  // round up.
  add("'12.345' as numeric(5,2)", valuetest::Text("12.345"), sqltype::kNumeric, "12.34", 5, 2);
  add("'12.3' as numeric", valuetest::Text("12.3"), sqltype::kNumeric, "12.30");
  // Outcome prints NULL only after a success, so this pair of types yields NULL without an error
  // status.
  add("'x' as bytes", valuetest::Text("x"), sqltype::kBytes, "NULL");
  // From doubles.
  add("1.5 as string", valuetest::Double(1.5), sqltype::kString, "'1.5000000000000000E+00'");
  // The declared type chooses the digits: six decimals for a float, sixteen for a double of the
  // same value.
  add("float 1.5 as string", valuetest::Double(1.5, sqltype::kFloat), sqltype::kString, "'1.500000E+00'");
  add("1e100 as string", valuetest::Double(1e100), sqltype::kString, "'1.0000000000000000E+100'");
  // The fraction is cut before the range check, so 255.9 fits a byte as 255 while 300.7 does not.
  add("255.9 as byte", valuetest::Double(255.9), sqltype::kByte, "255");
  add("300.7 as byte", valuetest::Double(300.7), sqltype::kByte, "NUMERICOVERFLOW");
  // Cutting goes toward zero: -1, not -2.
  add("-1.5 as integer", valuetest::Double(-1.5), sqltype::kInteger, "-1");
  // Converting a double beyond the 64-bit range to an integer is undefined in C++, so the range
  // has to be tested on the double first.
  add("1e19 as long", valuetest::Double(1e19), sqltype::kLong, "NUMERICOVERFLOW");
  // NaN compares false with both bounds, so a check for "below the minimum or above the maximum"
  // would let it pass.
  add("NaN as long", valuetest::Double(nan), sqltype::kLong, "NUMERICOVERFLOW");
  add("65.0 as char", valuetest::Double(65.0), sqltype::kChar, "'A'");
  add("256.0 as char", valuetest::Double(256.0), sqltype::kChar, "NUMERICOVERFLOW");
  add("1e39 as float", valuetest::Double(1e39), sqltype::kFloat, "NUMERICOVERFLOW");
  add("1e-46 as float", valuetest::Double(1e-46), sqltype::kFloat, "NUMERICOVERFLOW");
  // A zero source is no underflow, and its sign survives.
  add("-0.0 as float", valuetest::Double(-0.0), sqltype::kFloat, "-0");
  add("0.07 as numeric(10,2)", valuetest::Double(0.07), sqltype::kNumeric, "0.07", 10, 2);
  add("7e-5 as numeric(18,6)", valuetest::Double(7e-5), sqltype::kNumeric, "0.000070", 18, 6);
  // 0.085 is 8.5 hundredths and rounds up to 9.
  add("0.085 as numeric(10,2)", valuetest::Double(0.085), sqltype::kNumeric, "0.09", 10, 2);
  // A value too small for the scale becomes 0.00 and succeeds, unlike a double too small for a
  // float.
  add("1e-20 as numeric(10,2)", valuetest::Double(1e-20), sqltype::kNumeric, "0.00", 10, 2);
  add("0.25 as numeric", valuetest::Double(0.25), sqltype::kNumeric, "0.25");
  // From timestamps and intervals.
  add("timestamp as date", At("2005-10-31 12:34:56.000007"), sqltype::kDate, "2005-10-31 00:00:00.000000");
  add("timestamp as string", At("2005-10-31 12:34:56.000007"), sqltype::kString,
      "'2005-10-31 12:34:56.000007'");
  add(
      "date as string",
      [] {
        Cell d = At("2005-10-31");
        // Only the label changes; the payload is still a timestamp. The declared type makes the
        // text leave out the time of day.
        d->declaredType = sqltype::kDate;
        return d;
      }(),
      sqltype::kString, "'2005-10-31'");
  // -3 days, 4 hours and 5 minutes are -(4320 + 240 + 5) = -4565 minutes. Both parts are negative,
  // yet the text carries a single sign in front.
  add("interval as string", valuetest::Interval(-3 * 1440 - 4 * 60 - 5, -6000007), sqltype::kString,
      "'-3 04:05:06.000007'");
  // From integers, booleans and chars.
  add("TRUE as string", valuetest::Long(1, sqltype::kBoolean), sqltype::kString, "'TRUE'");
  add("FALSE as string", valuetest::Long(0, sqltype::kBoolean), sqltype::kString, "'FALSE'");
  add("-42 as string", valuetest::Long(-42), sqltype::kString, "'-42'");
  // Code 0 becomes a blank, as the empty text does above.
  add("0 as char", valuetest::Long(0), sqltype::kChar, "' '");
  add("65 as char", valuetest::Long(65), sqltype::kChar, "'A'");
  add("300 as char", valuetest::Long(300), sqltype::kChar, "NUMERICOVERFLOW");
  add("70000 as short", valuetest::Long(70000), sqltype::kShort, "NUMERICOVERFLOW");
  add("7 as numeric(5,2)", valuetest::Long(7), sqltype::kNumeric, "7.00", 5, 2);
  add("7 as double", valuetest::Long(7), sqltype::kDouble, "7");
  add("char 'A' as integer", Char('A'), sqltype::kInteger, "65");
  add("char 'A' as string", Char('A'), sqltype::kString, "'A'");
  // From numerics.
  add("numeric as string", valuetest::Numeric("-12.5", 4, 1), sqltype::kString, "'-12.5'");
  // A cast to an integer cuts -12.9 to -12, but a cast to a smaller scale rounds: 2.25 becomes 2.3
  // below.
  add("numeric as integer", valuetest::Numeric("-12.9", 4, 1), sqltype::kInteger, "-12");
  add("numeric as byte", valuetest::Numeric("256"), sqltype::kByte, "NUMERICOVERFLOW");
  add("numeric beyond 64 bits as long", valuetest::Numeric("123456789012345678901", 21, 0), sqltype::kLong,
      "NUMERICOVERFLOW");
  add("numeric as double", valuetest::Numeric("2.5"), sqltype::kDouble, "2.5");
  add("numeric as numeric(3,1)", valuetest::Numeric("2.25"), sqltype::kNumeric, "2.3", 3, 1);
  // numeric(3,1) leaves two digits before the point, so 99.9 is its largest value.
  add("numeric too large for numeric(3,1)", valuetest::Numeric("123.5"), sqltype::kNumeric, "NUMERICOVERFLOW",
      3, 1);
  add("NULL as string", valuetest::Null(), sqltype::kString, "NULL");
  for (Case& c : cases) {
    SqlValue result;
    // The old value 99 proves that a NULL found after a failed cast was written by the cast and
    // not left over.
    result.initLong(99, sqltype::kLong);
    const KvStatus st = sqlCast(c.source.get(), c.target, c.precision, c.scale, &result);
    EXPECT_EQ(Outcome(st, result), c.want) << c.name;
    // A NULL result is checked for its working type alone, whether it comes from a failure or from
    // a successful cast.
    if (KV_STS_SUCCESS(st) && result.workingType != sqltype::kNull) {
      EXPECT_EQ(result.declaredType, c.target) << c.name;
    } else {
      EXPECT_EQ(result.workingType, sqltype::kNull) << c.name;
    }
  }
}

TEST(ValueCast, InvalidCastsCarryTheTextAndTheKind) {
  SqlValue result;
  SqlValueFault fault;
  EXPECT_EQ(sqlCast(valuetest::Text("yes").get(), sqltype::kBoolean, 0, 0, &result, &fault),
            STS_KORVANE_INVALID_CAST);
  EXPECT_EQ(fault.code, STS_KORVANE_INVALID_CAST);
  EXPECT_EQ(fault.argument, "yes");
  EXPECT_STREQ(fault.kind, "boolean");
  // A new fault for each cast, so that fields filled by the one before cannot satisfy the checks.
  SqlValueFault number;
  EXPECT_EQ(sqlCast(valuetest::Text("4 apples").get(), sqltype::kDouble, 0, 0, &result, &number),
            STS_KORVANE_INVALID_CAST);
  // The argument is the whole source text, not just the part after the 4 where reading stopped.
  EXPECT_EQ(number.argument, "4 apples");
  EXPECT_STREQ(number.kind, "number");
  SqlValueFault overflow;
  EXPECT_EQ(sqlCast(valuetest::Text("300").get(), sqltype::kByte, 0, 0, &result, &overflow),
            STS_KORVANE_NUMERICOVERFLOW);
  EXPECT_EQ(overflow.code, STS_KORVANE_NUMERICOVERFLOW);
  // An overflow has no kind to name, so the pointer itself is compared with null.
  EXPECT_EQ(overflow.kind, nullptr);
}

TEST(ValueCast, ResultMayBeTheSourceCell) {
  // With source and result in one cell, a cast that cleared the result before reading the source
  // would lose this text.
  Cell v = valuetest::Text("a text of more than twenty-four bytes: 17");
  ASSERT_EQ(sqlCast(v.get(), sqltype::kString, 0, 0, v.get()), STS_KORVANE_SUCCESS);
  EXPECT_EQ(valuetest::TextOf(*v), "a text of more than twenty-four bytes: 17");
}

}  // namespace

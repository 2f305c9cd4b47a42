// Tests of decimal numerics: text form, operations, rounding, conversions.
#include "kvbase/numeric.h"

#include <gtest/gtest.h>

#include "kvbase/numerictext.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace numeric_test {

// Shorthand for operands that must be valid. A failed build is recorded with its text but does not
// stop the test, and the value then starts from all zero bytes.
KvNumeric Num(const char* text, int precision, int scale) {
  KvNumeric n{};
  EXPECT_EQ(kvs_numeric_build(text, precision, scale, &n), KVS_NUM_OK) << text;
  return n;
}

// The longest output is 38 digits with sign, point, leading zero and terminator, 42 bytes, so 64
// are enough. A failure becomes text like "rc " and the code, which makes a failed comparison show
// the reason.
std::string Str(const KvNumeric& n) {
  char buf[64];
  const int rc = kvs_print_numeric(&n, buf, sizeof buf);
  return rc == KVS_NUM_OK ? std::string(buf) : "rc " + std::to_string(rc);
}

// Printed value with its precision and scale, "12.34 (5,2)".
std::string Full(const KvNumeric& n) {
  // Comparing this form checks the type of a result together with its value: 1.5 as (3,1) and 1.50
  // as (3,2) are equal numbers but different results.
  return Str(n) + " (" + std::to_string(n.precision) + "," + std::to_string(n.scale) + ")";
}

// The largest value that 38 digits can hold, used to reach the overflow limit with the smallest
// possible step.
const std::string k38Nines(38, '9');

// Surplus decimals are cut, not rounded, so 12.345 at scale 2 is 12.34. A comma works as the
// decimal point, an empty text is zero, and a value cut to zero loses its minus sign. Precision 0
// selects 19 digits, with scale 2 if the scale is 0 as well.
TEST(KvNumericText, BuildAndPrint) {
  struct Case {
    const char* text;
    int precision, scale;
    int result;
    // Null for a case that must fail, where there is no value to print.
    const char* full;
  } cases[] = {
      {"12.345", 5, 2, KVS_NUM_OK, "12.34 (5,2)"},
      {"  -0,5  ", 3, 1, KVS_NUM_OK, "-0.5 (3,1)"},
      {"1.5", 5, 2, KVS_NUM_OK, "1.50 (5,2)"},
      {"-0.05", 5, 2, KVS_NUM_OK, "-0.05 (5,2)"},
      {"42", 2, 0, KVS_NUM_OK, "42 (2,0)"},
      {"+.5", 2, 1, KVS_NUM_OK, "0.5 (2,1)"},
      {"0007.10", 3, 2, KVS_NUM_OK, "7.10 (3,2)"},
      {"12.5", 0, 0, KVS_NUM_OK, "12.50 (19,2)"},
      {"12.5", 0, 4, KVS_NUM_OK, "12.5000 (19,4)"},
      {"", 4, 2, KVS_NUM_OK, "0.00 (4,2)"},
      {"-0", 3, 0, KVS_NUM_OK, "0 (3,0)"},
      {"-0.001", 3, 2, KVS_NUM_OK, "0.00 (3,2)"},
      {"1.2.3", 5, 2, KVS_NUM_INVALID, nullptr},
      {"1,2.3", 5, 2, KVS_NUM_INVALID, nullptr},
      {"12 3", 5, 0, KVS_NUM_INVALID, nullptr},
      {"1e5", 5, 0, KVS_NUM_INVALID, nullptr},
      {"--1", 5, 0, KVS_NUM_INVALID, nullptr},
      {"123", 4, 2, KVS_NUM_OVERFLOW, nullptr},
      {"1", 39, 0, KVS_NUM_OVERFLOW, nullptr},
      {"1", 20, 17, KVS_NUM_OVERFLOW, nullptr},
      {"1", 3, 4, KVS_NUM_OVERFLOW, nullptr},
      {"1", -1, 0, KVS_NUM_OVERFLOW, nullptr},
      {"1", 5, -1, KVS_NUM_OVERFLOW, nullptr},
  };
  // The overflow cases fall into two groups: 123 does not fit the two integer digits of (4,2),
  // while the others have an impossible type, such as precision 39, scale 17, a scale above the
  // precision or a negative number.
  for (const Case& c : cases) {
    KvNumeric n{};
    EXPECT_EQ(kvs_numeric_build(c.text, c.precision, c.scale, &n), c.result) << c.text;
    if (c.full != nullptr) {
      EXPECT_EQ(Full(n), c.full) << c.text;
    }
  }
  const std::string nines = k38Nines;
  EXPECT_EQ(Str(Num(nines.c_str(), 38, 0)), nines);
  KvNumeric n;
  // One more nine makes 39 digits, which must be refused and not shortened.
  EXPECT_EQ(kvs_numeric_build((nines + "9").c_str(), 38, 0, &n), KVS_NUM_OVERFLOW);
  EXPECT_EQ(kvs_numeric_build(nullptr, 5, 0, &n), KVS_NUM_NULLARG);
  EXPECT_EQ(kvs_numeric_build("1", 5, 0, nullptr), KVS_NUM_NULLARG);
}

// The struct is compared byte by byte: precision, scale, state, then two digits per byte. The
// digits are padded with leading zeros to the precision and start at the high nibble, so 12.34 as
// (5,2) is 01234, stored as 01 23 40.
TEST(KvNumericText, ByteLayout) {
  const KvNumeric n = Num("12.345", 5, 2);
  const uint8_t expected[24] = {5, 2, 0, 0x01, 0x23, 0x40};
  EXPECT_EQ(std::memcmp(&n, expected, sizeof expected), 0);
  // Ties the 24 compared bytes to the whole struct, so unused digit bytes are checked to be zero
  // and a change of layout fails to compile.
  static_assert(sizeof(KvNumeric) == 24);

  const KvNumeric neg = Num("-9.5", 4, 1);
  // State 1 marks the negative value. The four digits of 9.5 as (4,1) are 0095, hence the bytes 00
  // and 95.
  const uint8_t expected_neg[24] = {4, 1, 1, 0x00, 0x95};
  EXPECT_EQ(std::memcmp(&neg, expected_neg, sizeof expected_neg), 0);
}

TEST(KvNumericText, PrintLimitsAndInvalidValues) {
  const KvNumeric n = Num("-12.34", 5, 2);
  char buf[8];
  std::memset(buf, 'X', sizeof buf);
  EXPECT_EQ(kvs_print_numeric(&n, buf, 7), KVS_NUM_OK);  // six characters and the terminator
  EXPECT_STREQ(buf, "-12.34");
  std::memset(buf, 'X', sizeof buf);
  EXPECT_EQ(kvs_print_numeric(&n, buf, 6), KVS_NUM_NOSPACE);
  // The byte just past the stated size keeps its filler, so a refused print does not write beyond
  // the buffer it was given.
  EXPECT_EQ(buf[6], 'X');

  KvNumeric bad_digit = Num("12", 2, 0);
  // The low nibble A is no decimal digit, although the precision, scale and state of the value are
  // all in order.
  bad_digit.digits[0] = 0x1A;
  KvNumeric bad_precision = Num("12", 2, 0);
  bad_precision.precision = 39;
  KvNumeric zero_precision = Num("12", 2, 0);
  zero_precision.precision = 0;
  KvNumeric scale_above_precision = Num("12", 2, 0);
  scale_above_precision.scale = 3;
  KvNumeric bad_state = Num("12", 2, 0);
  bad_state.state = 5;
  KvNumeric invalid_state = Num("12", 2, 0);
  invalid_state.state = KVS_NUM_STATE_INVALID;
  // Each value breaks one rule of the format, and every operation called here has to detect it by
  // itself. Some calls pass the bad value as the second operand, so checking the first alone is
  // not enough.
  for (const KvNumeric& bad : {bad_digit, bad_precision, zero_precision, scale_above_precision,
                               bad_state, invalid_state}) {
    EXPECT_EQ(kvs_print_numeric(&bad, buf, sizeof buf), KVS_NUM_INVALID);
    const KvNumeric one = Num("1", 1, 0);
    KvNumeric out{};
    int cmp;
    int64_t value;
    double d;
    EXPECT_EQ(kvs_add_numeric(&bad, &one, &out), KVS_NUM_INVALID);
    EXPECT_EQ(kvs_multiply_numeric(&one, &bad, &out), KVS_NUM_INVALID);
    EXPECT_EQ(kvs_divide_numeric(&bad, &one, &out), KVS_NUM_INVALID);
    EXPECT_EQ(kvs_compare_numeric(&one, &bad, &cmp), KVS_NUM_INVALID);
    EXPECT_EQ(numeric_round_half_up(&out, &bad, 1), KVS_NUM_INVALID);
    EXPECT_EQ(kvs_numeric_to_long(&value, &bad), KVS_NUM_INVALID);
    EXPECT_EQ(numeric_to_internal(&value, &bad), KVS_NUM_INVALID);
    EXPECT_EQ(kvs_numeric_to_double(&bad, &d), KVS_NUM_INVALID);
  }

  // States 3 and 4 act as whole numbers.
  KvNumeric whole = Num("12.34", 5, 2);
  // In this state the fraction digits stay stored but count as zero: 12.34 prints as 12.00, still
  // with the two decimals of its scale.
  whole.state = KVS_NUM_STATE_POSITIVE_INT;
  EXPECT_EQ(Str(whole), "12.00");
  whole.state = KVS_NUM_STATE_NEGATIVE_INT;
  EXPECT_EQ(Str(whole), "-12.00");
  int64_t value = 0;
  EXPECT_EQ(kvs_numeric_to_long(&value, &whole), KVS_NUM_OK);
  // The sign comes from the state as well, so the same digits now convert to -12.
  EXPECT_EQ(value, -12);
}

// One row for an operation on two values: text, precision and scale of each operand, then the
// expected code and result.
struct BinaryCase {
  const char* a;
  int pa, sa;
  const char* b;
  int pb, sb;
  int result;
  const char* full;  // printed result with precision and scale
};

// Runs one table through one operation. The function pointer lets addition, subtraction,
// multiplication and division share the same checks on value, type and failure.
void RunBinary(const char* name, int (*op)(const KvNumeric*, const KvNumeric*, KvNumeric*),
               const BinaryCase* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const BinaryCase& c = cases[i];
    const KvNumeric a = Num(c.a, c.pa, c.sa);
    const KvNumeric b = Num(c.b, c.pb, c.sb);
    KvNumeric out{};
    // The filler makes an untouched result recognisable: 0x77 is 119, which no valid precision can
    // be.
    std::memset(&out, 0x77, sizeof out);
    EXPECT_EQ(op(&a, &b, &out), c.result) << c.a << " " << name << " " << c.b;
    if (c.full != nullptr) {
      EXPECT_EQ(Full(out), c.full) << c.a << " " << name << " " << c.b;
    } else {
      // An operation that fails in these tables must leave its output alone. Division by zero does
      // write to it and is therefore tested apart from them.
      EXPECT_EQ(out.precision, 0x77) << "out written on failure: " << c.a << name << c.b;
    }
  }
}

// The result takes the larger scale, and its precision grows when the digits need it: 99 + 1 in
// two digits gives 100 as (3,0). What counts against the limit is the digits in use, not the
// declared precision, so 1 as (38,0) plus 0.5 fits while 38 nines plus 0.5 would need 39 digits.
TEST(KvNumericArithmetic, AddAndSubtract) {
  const std::string nines = k38Nines;
  const BinaryCase adds[] = {
      {"0.1", 2, 1, "0.02", 3, 2, KVS_NUM_OK, "0.12 (3,2)"},
      {"99", 2, 0, "1", 2, 0, KVS_NUM_OK, "100 (3,0)"},
      {"12", 5, 0, "1", 2, 0, KVS_NUM_OK, "13 (5,0)"},
      {"-3", 1, 0, "5", 1, 0, KVS_NUM_OK, "2 (1,0)"},
      {"3", 1, 0, "-5", 1, 0, KVS_NUM_OK, "-2 (1,0)"},
      {"-1.5", 3, 1, "-2.25", 4, 2, KVS_NUM_OK, "-3.75 (4,2)"},
      {"5", 3, 1, "-5", 4, 0, KVS_NUM_OK, "0.0 (4,1)"},
      {nines.c_str(), 38, 0, "1", 1, 0, KVS_NUM_OVERFLOW, nullptr},
      {"1", 38, 0, "0.5", 2, 1, KVS_NUM_OK, "1.5 (38,1)"},
      {nines.c_str(), 38, 0, "0.5", 2, 1, KVS_NUM_OVERFLOW, nullptr},
  };
  RunBinary("+", kvs_add_numeric, adds, std::size(adds));
  // Subtracting 0.001 from 1000 gives (7,3) although 999.999 has six digits: the operand brought
  // to scale 3, 1000.000, already takes seven. Equal operands give a zero without sign, at the
  // larger scale.
  const BinaryCase subs[] = {
      {"5", 1, 0, "5", 1, 0, KVS_NUM_OK, "0 (1,0)"},
      {"5", 3, 1, "5", 4, 2, KVS_NUM_OK, "0.00 (4,2)"},
      {"1.5", 2, 1, "0.25", 3, 2, KVS_NUM_OK, "1.25 (3,2)"},
      {"0.25", 3, 2, "1.5", 2, 1, KVS_NUM_OK, "-1.25 (3,2)"},
      {"-2", 1, 0, "-7", 1, 0, KVS_NUM_OK, "5 (1,0)"},
      {"-9", 1, 0, "1", 1, 0, KVS_NUM_OK, "-10 (2,0)"},
      {"1000", 4, 0, "0.001", 4, 3, KVS_NUM_OK, "999.999 (7,3)"},
  };
  RunBinary("-", kvs_subtract_numeric, subs, std::size(subs));
}

// While everything fits, the scales add up and the precision is the sum of both plus one: (2,1)
// times (3,2) gives (6,3). The long product has 25 integer digits, which leaves 38 - 25 = 13 of
// its 16 decimals. With 31 integer digits only 7 would remain, and that is an overflow.
TEST(KvNumericArithmetic, Multiply) {
  const BinaryCase cases[] = {
      {"1.5", 2, 1, "2", 1, 0, KVS_NUM_OK, "3.0 (4,1)"},
      {"-1.5", 2, 1, "2.25", 3, 2, KVS_NUM_OK, "-3.375 (6,3)"},
      {"-1.5", 2, 1, "-4", 1, 0, KVS_NUM_OK, "6.0 (4,1)"},
      {"0.1", 2, 1, "0.1", 2, 1, KVS_NUM_OK, "0.01 (5,2)"},
      {"0", 1, 0, "-4", 1, 0, KVS_NUM_OK, "0 (3,0)"},
      {"99999999999999999", 17, 0, "99999999999999999", 17, 0, KVS_NUM_OK,
       "9999999999999999800000000000000001 (35,0)"},
      // The scale is cut to 16 and then shrinks to keep 38 digits.
      {"1000000000000000000000000.5", 26, 1, "1.000000000000001", 16, 15, KVS_NUM_OK,
       "1000000000000001000000000.5000000000000 (38,13)"},
      // Fewer than 8 fraction digits would be left.
      {"1000000000000000000000000000000", 31, 0, "1.23456789", 9, 8, KVS_NUM_OVERFLOW, nullptr},
      // More than 44 significant digits between the operands.
      {"1234567890123456789012", 22, 0, "1234567890123456789012", 22, 0, KVS_NUM_OVERFLOW,
       nullptr},
      {"100000000000000000000", 21, 0, "100000000000000000000", 21, 0, KVS_NUM_OVERFLOW, nullptr},
  };
  RunBinary("*", kvs_multiply_numeric, cases, std::size(cases));
}

TEST(KvNumericArithmetic, Divide) {
  const std::string nines = k38Nines;
  const std::string nines_full = nines + " (38,0)";
  const BinaryCase cases[] = {
      {"1", 1, 0, "3", 1, 0, KVS_NUM_OK, "0.3333333333333333 (38,16)"},
      {"1", 1, 0, "7", 1, 0, KVS_NUM_OK, "0.1428571428571428 (38,16)"},
      {"-7", 1, 0, "2", 1, 0, KVS_NUM_OK, "-3.5000000000000000 (38,16)"},
      {"-7", 1, 0, "-0.5", 2, 1, KVS_NUM_OK, "14.0000000000000000 (38,16)"},
      {"100.00", 5, 2, "3.00", 3, 2, KVS_NUM_OK, "33.3333333333333333 (38,16)"},
      {"0.05", 3, 2, "0.002", 4, 3, KVS_NUM_OK, "25.0000000000000000 (38,16)"},
      {"0", 3, 1, "7", 1, 0, KVS_NUM_OK, "0.0 (3,1)"},
      // A scale below 8 is raised as far as 38 digits allow.
      {"10000000000000000000000000000000000", 35, 0, "1.00", 3, 2, KVS_NUM_OK,
       "10000000000000000000000000000000000.000 (38,3)"},
      {"10000000000000000000000000000", 29, 0, "1.00", 3, 2, KVS_NUM_OK,
       "10000000000000000000000000000.00000000 (38,8)"},
      {nines.c_str(), 38, 0, "1", 1, 0, KVS_NUM_OK, nines_full.c_str()},
      {nines.c_str(), 38, 0, "0.5", 2, 1, KVS_NUM_OVERFLOW, nullptr},
  };
  RunBinary("/", kvs_divide_numeric, cases, std::size(cases));

  // The two scales differ on purpose, so that the check of the result's scale below tells which
  // operand it came from.
  const KvNumeric ten = Num("10", 4, 1);
  const KvNumeric zero = Num("0", 3, 2);
  KvNumeric out{};
  EXPECT_EQ(kvs_divide_numeric(&ten, &zero, &out), KVS_NUM_DIVZERO);
  // Unlike the overflows above, this failure fills the output with a value marked invalid that has
  // the dividend's scale of 1. Later operations then refuse it, as the print below does.
  EXPECT_EQ(out.state, KVS_NUM_STATE_INVALID);
  EXPECT_EQ(out.scale, 1);
  char buf[16];
  EXPECT_EQ(kvs_print_numeric(&out, buf, sizeof buf), KVS_NUM_INVALID);
}

// Null is tried as first operand, second operand and output, and must be answered by a code and
// not by a crash.
TEST(KvNumericArithmetic, NullArguments) {
  const KvNumeric one = Num("1", 1, 0);
  KvNumeric out;
  int cmp;
  EXPECT_EQ(kvs_compare_numeric(nullptr, &one, &cmp), KVS_NUM_NULLARG);
  EXPECT_EQ(kvs_add_numeric(nullptr, &one, &out), KVS_NUM_NULLARG);
  EXPECT_EQ(kvs_subtract_numeric(&one, nullptr, &out), KVS_NUM_NULLARG);
  EXPECT_EQ(kvs_multiply_numeric(&one, &one, nullptr), KVS_NUM_NULLARG);
  EXPECT_EQ(kvs_divide_numeric(&one, &one, nullptr), KVS_NUM_NULLARG);
  EXPECT_EQ(kvs_compare_numeric(&one, &one, nullptr), KVS_NUM_NULLARG);
  EXPECT_EQ(numeric_truncate(nullptr, &one, 0), KVS_NUM_NULLARG);
  // A null destination alone is allowed here and means rescaling in place, so the error needs a
  // null value too.
  EXPECT_EQ(numeric_rescale(nullptr, nullptr, 5, 2), KVS_NUM_NULLARG);
  EXPECT_EQ(kvs_print_numeric(&one, nullptr, 5), KVS_NUM_NULLARG);
  EXPECT_EQ(kvs_numeric_kv64_compare(&one, 1, nullptr), KVS_NUM_NULLARG);
}

// Values are compared after their scales are matched, so 1.50 equals 1.5, and a larger declared
// precision has no influence.
TEST(KvNumericCompare, OrdersValues) {
  struct Case {
    const char* a;
    int pa, sa;
    const char* b;
    int pb, sb;
    int expected;
  } cases[] = {
      {"1.50", 3, 2, "1.5", 2, 1, 0},
      {"2", 1, 0, "10", 2, 0, -1},
      {"-2", 1, 0, "-10", 2, 0, 1},
      {"-0.01", 3, 2, "0", 1, 0, -1},
      {"0.01", 3, 2, "0.009", 4, 3, 1},
      {"123.4", 10, 2, "123.40", 5, 2, 0},
  };
  for (const Case& c : cases) {
    const KvNumeric a = Num(c.a, c.pa, c.sa);
    const KvNumeric b = Num(c.b, c.pb, c.sb);
    // The start value 9 is no possible outcome, so a comparison that returned success without
    // writing its answer would be noticed.
    int cmp = 9;
    ASSERT_EQ(kvs_compare_numeric(&a, &b, &cmp), KVS_NUM_OK);
    EXPECT_EQ(cmp, c.expected) << c.a << " vs " << c.b;
    // Swapping the operands must turn the sign around, which covers both directions with one
    // table.
    ASSERT_EQ(kvs_compare_numeric(&b, &a, &cmp), KVS_NUM_OK);
    EXPECT_EQ(cmp, -c.expected) << c.b << " vs " << c.a;
  }
  // A zero carrying the negative state sorts below the plain zero.
  KvNumeric negative_zero = Num("0", 1, 0);
  // Set by hand, because building from text drops the sign of a zero.
  negative_zero.state = KVS_NUM_STATE_NEGATIVE;
  const KvNumeric zero = Num("0", 1, 0);
  int cmp = 9;
  ASSERT_EQ(kvs_compare_numeric(&negative_zero, &zero, &cmp), KVS_NUM_OK);
  EXPECT_EQ(cmp, -1);
}

// Half even differs from half up at an exact half only: 2.45 stays at 2.4 because 4 is even, while
// 2.451 lies above the half and becomes 2.5. Floor and ceiling go by value and not by magnitude,
// so -2.31 becomes -2.4 and -2.3. The precision stays as it was while the scale changes.
TEST(KvNumericRounding, AllModes) {
  using RoundFn = int (*)(KvNumeric*, const KvNumeric*, int);
  struct Case {
    RoundFn fn;
    const char* name;
    const char* in;
    int precision, scale;
    // Number of decimals to keep. A negative number acts as 0, so 2.5 rounded to -3 decimals is 3,
    // not a multiple of 1000.
    int decimals;
    const char* full;
  } cases[] = {
      {numeric_round_half_up, "half up", "2.35", 3, 2, 1, "2.4 (3,1)"},
      {numeric_round_half_even, "half even", "2.35", 3, 2, 1, "2.4 (3,1)"},
      {numeric_round_half_up, "half up", "2.45", 3, 2, 1, "2.5 (3,1)"},
      {numeric_round_half_even, "half even", "2.45", 3, 2, 1, "2.4 (3,1)"},
      {numeric_round_half_even, "half even", "2.451", 4, 3, 1, "2.5 (4,1)"},
      {numeric_round_half_even, "half even", "-0.5", 2, 1, 0, "0 (2,0)"},
      {numeric_round_half_even, "half even", "1.5", 2, 1, 0, "2 (2,0)"},
      {numeric_round_floor, "floor", "-2.31", 3, 2, 1, "-2.4 (3,1)"},
      {numeric_round_ceiling, "ceiling", "-2.31", 3, 2, 1, "-2.3 (3,1)"},
      {numeric_round_floor, "floor", "2.31", 3, 2, 1, "2.3 (3,1)"},
      {numeric_round_ceiling, "ceiling", "2.31", 3, 2, 1, "2.4 (3,1)"},
      {numeric_truncate, "truncate", "-2.39", 3, 2, 1, "-2.3 (3,1)"},
      {numeric_round_half_up, "half up", "-2.35", 3, 2, 1, "-2.4 (3,1)"},
      {numeric_round_half_up, "half up", "1.50", 3, 2, 2, "1.5 (3,1)"},
      {numeric_round_half_up, "half up", "7", 3, 2, 2, "7 (3,0)"},
      {numeric_round_half_up, "half up", "9.99", 3, 2, 1, "10.0 (3,1)"},
      {numeric_round_half_up, "half up", "9.5", 2, 1, 0, "10 (2,0)"},
      {numeric_round_half_up, "half up", "2.5", 2, 1, -3, "3 (2,0)"},
      {numeric_round_half_up, "half up", "-0.04", 3, 2, 1, "0.0 (3,1)"},
      {numeric_round_ceiling, "ceiling", "0.0001", 5, 4, 0, "1 (5,0)"},
  };
  for (const Case& c : cases) {
    const KvNumeric in = Num(c.in, c.precision, c.scale);
    KvNumeric out{};
    ASSERT_EQ(c.fn(&out, &in, c.decimals), KVS_NUM_OK) << c.name << " " << c.in;
    // The scale shows whether rounding took place. If there is nothing to cut, trailing zeros go,
    // so 1.50 to two decimals becomes 1.5 as (3,1); after real rounding they stay, so 9.99 becomes
    // 10.0. A result of zero has no minus sign.
    EXPECT_EQ(Full(out), c.full) << c.name << " " << c.in << " to " << c.decimals;
  }
}

TEST(KvNumericRounding, Rescale) {
  KvNumeric n = Num("1.255", 4, 3);
  // The null destination makes the value itself the target, so each of the following steps starts
  // from the result of the one before.
  ASSERT_EQ(numeric_rescale(nullptr, &n, 5, 2), KVS_NUM_OK);
  EXPECT_EQ(Full(n), "1.26 (5,2)");
  // Repeating the call must change nothing, since the value already has the type asked for.
  ASSERT_EQ(numeric_rescale(nullptr, &n, 5, 2), KVS_NUM_OK);
  EXPECT_EQ(Full(n), "1.26 (5,2)");
  // A larger scale fills up with zeros and cannot bring back the digit lost in the first step.
  ASSERT_EQ(numeric_rescale(nullptr, &n, 10, 4), KVS_NUM_OK);
  EXPECT_EQ(Full(n), "1.2600 (10,4)");

  KvNumeric big = Num("12345.6", 6, 1);
  EXPECT_EQ(numeric_rescale(nullptr, &big, 5, 1), KVS_NUM_OVERFLOW);
  // 12345.6 needs six digits and five are allowed. In-place work makes it essential that a failure
  // leaves the value as it was.
  EXPECT_EQ(Full(big), "12345.6 (6,1)");

  const std::string long_text = "1234567890123456789012.5";
  KvNumeric too_long = Num(long_text.c_str(), 30, 1);
  // Dropping a digit from this 23-digit value is refused with a code of its own, although 30
  // digits would hold the result.
  EXPECT_EQ(numeric_rescale(nullptr, &too_long, 30, 0), KVS_NUM_NOSPACE);
  EXPECT_EQ(Str(too_long), long_text);
}

// An integer gets as many digits as it needs and scale 0. The smallest 64-bit value is the
// delicate one, because its magnitude 9223372036854775808 has no positive 64-bit counterpart.
TEST(KvNumericConvert, Integers) {
  struct Case {
    int64_t value;
    const char* full;
  } cases[] = {
      {0, "0 (1,0)"},
      {-7, "-7 (1,0)"},
      {1234567, "1234567 (7,0)"},
      {std::numeric_limits<int64_t>::max(), "9223372036854775807 (19,0)"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808 (19,0)"},
  };
  for (const Case& c : cases) {
    KvNumeric n{};
    ASSERT_EQ(kvs_kv64_to_numeric(c.value, &n), KVS_NUM_OK);
    EXPECT_EQ(Full(n), c.full);
    // The start value 1 occurs in none of the cases, so an output left unwritten cannot pass as a
    // correct one.
    int64_t back = 1;
    ASSERT_EQ(kvs_numeric_to_long(&back, &n), KVS_NUM_OK);
    EXPECT_EQ(back, c.value);
  }

  // The fraction is cut before the range is checked, so 9223372036854775807.9 still converts while
  // 9223372036854775808 does not. The negative side reaches one further. Cutting goes towards
  // zero: -12.7 gives -12.
  struct LongCase {
    const char* text;
    int precision, scale;
    int result;
    int64_t value;
  } long_cases[] = {
      {"9223372036854775807.9", 20, 1, KVS_NUM_OK, std::numeric_limits<int64_t>::max()},
      {"9223372036854775808", 19, 0, KVS_NUM_OVERFLOW, 0},
      {"-9223372036854775808.5", 20, 1, KVS_NUM_OK, std::numeric_limits<int64_t>::min()},
      {"-9223372036854775809", 19, 0, KVS_NUM_OVERFLOW, 0},
      {"99999999999999999999", 20, 0, KVS_NUM_OVERFLOW, 0},
      {"-12.7", 3, 1, KVS_NUM_OK, -12},
      {"0.9", 2, 1, KVS_NUM_OK, 0},
  };
  for (const LongCase& c : long_cases) {
    const KvNumeric n = Num(c.text, c.precision, c.scale);
    int64_t value = 42;
    EXPECT_EQ(kvs_numeric_to_long(&value, &n), c.result) << c.text;
    // On overflow the output must still hold the 42 it started with.
    EXPECT_EQ(value, c.result == KVS_NUM_OK ? c.value : 42) << c.text;
  }

  const KvNumeric half = Num("1.5", 2, 1);
  KvNumeric out{};
  // For subtraction the two mixed forms differ in which side the integer is on: 5 - 1.5 is 3.5,
  // and 1.5 - 5 is -3.5.
  ASSERT_EQ(kvs_subtract_kv64_numeric(5, &half, &out), KVS_NUM_OK);
  EXPECT_EQ(Str(out), "3.5");
  ASSERT_EQ(kvs_subtract_numeric_kv64(&half, 5, &out), KVS_NUM_OK);
  EXPECT_EQ(Str(out), "-3.5");
  ASSERT_EQ(kvs_add_numeric_kv64(&half, -2, &out), KVS_NUM_OK);
  EXPECT_EQ(Str(out), "-0.5");
  ASSERT_EQ(kvs_multiply_numeric_kv64(&half, 3, &out), KVS_NUM_OK);
  EXPECT_EQ(Str(out), "4.5");
  ASSERT_EQ(kvs_divide_kv64_numeric(3, &half, &out), KVS_NUM_OK);
  // Mixed division gives the same 16 decimals as division of two numerics.
  EXPECT_EQ(Str(out), "2.0000000000000000");
  ASSERT_EQ(kvs_divide_numeric_kv64(&half, 0, &out), KVS_NUM_DIVZERO);
  int cmp = 9;
  ASSERT_EQ(kvs_numeric_kv64_compare(&half, 2, &cmp), KVS_NUM_OK);
  EXPECT_EQ(cmp, -1);
  ASSERT_EQ(kvs_numeric_kv64_compare(&half, 1, &cmp), KVS_NUM_OK);
  EXPECT_EQ(cmp, 1);
}

// The 64-bit integer counts units of the last decimal place, so -5 at scale 2 is -0.05. Precision
// 0 with scale 0 selects (19,2), as it does when building from text. Converting back must return
// the same integer.
TEST(KvNumericConvert, ScaledInternalForm) {
  struct Case {
    int64_t value;
    int precision, scale;
    const char* full;
  } cases[] = {
      {-5, 5, 2, "-0.05 (5,2)"},
      {1234, 0, 0, "12.34 (19,2)"},
      {0, 4, 2, "0.00 (4,2)"},
      {42, 3, 0, "42 (3,0)"},
      {std::numeric_limits<int64_t>::min(), 19, 16, "-922.3372036854775808 (19,16)"},
      {std::numeric_limits<int64_t>::max(), 19, 2, "92233720368547758.07 (19,2)"},
  };
  for (const Case& c : cases) {
    KvNumeric n{};
    ASSERT_EQ(internal_to_numeric(&n, c.value, c.precision, c.scale), KVS_NUM_OK) << c.value;
    EXPECT_EQ(Full(n), c.full);
    int64_t back = 1;
    ASSERT_EQ(numeric_to_internal(&back, &n), KVS_NUM_OK);
    EXPECT_EQ(back, c.value);
  }
  KvNumeric n{};
  // Five digits do not fit a precision of 3. The next call fails by its scale of 17, one above the
  // limit of 16, whatever the value.
  EXPECT_EQ(internal_to_numeric(&n, 12345, 3, 1), KVS_NUM_OVERFLOW);
  EXPECT_EQ(internal_to_numeric(&n, 1, 20, 17), KVS_NUM_OVERFLOW);

  // The scale uses up part of the 64-bit range. At scale 16, 100 becomes 10^18 and fits, while
  // 1000 would be 10^19, above the maximum of about 9.22 * 10^18. At scale 2 the limit is
  // 92233720368547758.07, with one unit more on the negative side.
  struct OverflowCase {
    const char* text;
    int precision, scale;
    int result;
    int64_t value;
  } to_internal[] = {
      {"12.5", 5, 3, KVS_NUM_OK, 12500},
      {"-92233720368547758.08", 19, 2, KVS_NUM_OK, std::numeric_limits<int64_t>::min()},
      {"92233720368547758.08", 19, 2, KVS_NUM_OVERFLOW, 0},
      {"100000000000000000.00", 20, 2, KVS_NUM_OVERFLOW, 0},
      {"1", 38, 16, KVS_NUM_OK, 10000000000000000},
      {"100", 38, 16, KVS_NUM_OK, 100 * int64_t{10000000000000000}},
      {"1000", 38, 16, KVS_NUM_OVERFLOW, 0},
      {"922.3372036854775807", 19, 16, KVS_NUM_OK, std::numeric_limits<int64_t>::max()},
      {"922.3372036854775808", 19, 16, KVS_NUM_OVERFLOW, 0},
  };
  for (const OverflowCase& c : to_internal) {
    const KvNumeric num = Num(c.text, c.precision, c.scale);
    int64_t value = 42;
    EXPECT_EQ(numeric_to_internal(&value, &num), c.result) << c.text;
    EXPECT_EQ(value, c.result == KVS_NUM_OK ? c.value : 42) << c.text;
  }
  KvNumeric whole = Num("12.34", 5, 2);
  whole.state = KVS_NUM_STATE_NEGATIVE_INT;
  int64_t value = 0;
  ASSERT_EQ(numeric_to_internal(&value, &whole), KVS_NUM_OK);
  // The fraction is dropped first and the scale applied afterwards: -12.34 counts as -12, which is
  // -1200 hundredths.
  EXPECT_EQ(value, -1200);
}

// The result follows the short decimal form, not the exact binary value, so 0.1 becomes 0.1 with
// the type (2,1), the leading zero included. Below the 16th decimal it rounds: 1.5e-16 gives 2 in
// the last place, 1.4e-16 gives 1, and 1e-20 gives 0. 1e38 would need 39 digits.
TEST(KvNumericConvert, Doubles) {
  struct Case {
    double value;
    int result;
    const char* full;
  } cases[] = {
      {0.1, KVS_NUM_OK, "0.1 (2,1)"},
      {123.25, KVS_NUM_OK, "123.25 (5,2)"},
      {-2.5, KVS_NUM_OK, "-2.5 (2,1)"},
      {100.0, KVS_NUM_OK, "100 (3,0)"},
      {0.0, KVS_NUM_OK, "0 (1,0)"},
      {1234567890123456.0, KVS_NUM_OK, "1234567890123456 (16,0)"},
      // Past the 16 digits a plain text shows, and below the 16 decimals a numeric holds.
      {1e16, KVS_NUM_OK, "10000000000000000 (17,0)"},
      {-1e-5, KVS_NUM_OK, "-0.00001 (6,5)"},
      {0.07, KVS_NUM_OK, "0.07 (3,2)"},
      {0.21 / 3, KVS_NUM_OK, "0.07 (3,2)"},
      {0.085, KVS_NUM_OK, "0.085 (4,3)"},
      {7.0e-5, KVS_NUM_OK, "0.00007 (6,5)"},
      {1.5e-16, KVS_NUM_OK, "0.0000000000000002 (17,16)"},
      {1.4e-16, KVS_NUM_OK, "0.0000000000000001 (17,16)"},
      {1e-20, KVS_NUM_OK, "0 (1,0)"},
      {0.99999999999999999, KVS_NUM_OK, "1 (1,0)"},
      {1.234567890123456e37, KVS_NUM_OK, "12345678901234560000000000000000000000 (38,0)"},
      {1e38, KVS_NUM_OVERFLOW, nullptr},
      {-0.0, KVS_NUM_OK, "0 (1,0)"},
      {std::nan(""), KVS_NUM_INVALID, nullptr},
      {std::numeric_limits<double>::infinity(), KVS_NUM_INVALID, nullptr},
  };
  for (const Case& c : cases) {
    KvNumeric n{};
    EXPECT_EQ(kvs_double_to_numeric(&n, c.value), c.result) << c.value;
    if (c.full != nullptr) {
      EXPECT_EQ(Full(n), c.full) << c.value;
    }
  }
  double d = 0;
  const KvNumeric n = Num("-0.05", 5, 2);
  ASSERT_EQ(kvs_numeric_to_double(&n, &d), KVS_NUM_OK);
  // The nearest double is enough here; this comparison allows a distance of 4 units in the last
  // place. It also lets 38 nines count as 1e38 below.
  EXPECT_DOUBLE_EQ(d, -0.05);
  const KvNumeric big = Num(k38Nines.c_str(), 38, 0);
  ASSERT_EQ(kvs_numeric_to_double(&big, &d), KVS_NUM_OK);
  EXPECT_DOUBLE_EQ(d, 1e38);
}

// These helpers count and do not validate the number as a whole. The precision of 12a is 3
// although it contains a letter, and the scale of 1.2.3 is 3, the length of what follows the first
// point. Signs and points do not count towards the precision.
TEST(KvNumericText, PrecisionAndScaleOfText) {
  struct Case {
    const char* text;
    int precision_result, precision;
    int scale_result, scale;
  } cases[] = {
      {"-12.345", KVS_NUM_OK, 5, KVS_NUM_OK, 3},
      {"+7", KVS_NUM_OK, 1, KVS_NUM_OK, 0},
      {"1.2.3", KVS_NUM_OK, 3, KVS_NUM_OK, 3},
      {"12a", KVS_NUM_OK, 3, KVS_NUM_INVALID, 0},
      {"", KVS_NUM_OK, 0, KVS_NUM_OK, 0},
  };
  for (const Case& c : cases) {
    int precision = -1, scale = -1;
    EXPECT_EQ(kvs_get_precision(c.text, &precision), c.precision_result) << c.text;
    // The count is looked at only after success; a failed call makes no promise about it here.
    if (c.precision_result == KVS_NUM_OK) {
      EXPECT_EQ(precision, c.precision) << c.text;
    }
    EXPECT_EQ(kvs_get_scale(c.text, &scale), c.scale_result) << c.text;
    if (c.scale_result == KVS_NUM_OK) {
      EXPECT_EQ(scale, c.scale) << c.text;
    }
  }
  int count;
  EXPECT_EQ(kvs_get_precision(std::string(38, '1').c_str(), &count), KVS_NUM_OK);
  EXPECT_EQ(count, 38);
  // The limit is the 38 digits a numeric can hold, and a longer text is reported as invalid, not
  // as an overflow.
  EXPECT_EQ(kvs_get_precision(std::string(39, '1').c_str(), &count), KVS_NUM_INVALID);
  EXPECT_EQ(kvs_get_precision(nullptr, &count), KVS_NUM_NULLARG);
  EXPECT_EQ(kvs_get_scale("1.5", nullptr), KVS_NUM_NULLARG);
}

// A text read as the numeric it writes: every digit kept, at the precision and scale of its
// own digits, as the interchange paths read values before the client rounds them once.
TEST(KvNumericText, ReadAsWritten) {
  // Leading zeros are not counted, so .5 is (1,1) and -0,05 is (2,2). Of the long text, 34 integer
  // digits leave room for 4 decimals; 39 integer digits overflow, because only decimals may be
  // dropped. An empty text is an error here, while kvs_numeric_build reads it as zero.
  struct Case {
    const char* text;
    int result;
    const char* full;
  } cases[] = {
      {"12.50", KVS_NUM_OK, "12.50 (4,2)"},
      {" -007 ", KVS_NUM_OK, "-7 (1,0)"},
      {"1.23456", KVS_NUM_OK, "1.23456 (6,5)"},
      {"-0,05", KVS_NUM_OK, "-0.05 (2,2)"},
      {"0", KVS_NUM_OK, "0 (1,0)"},
      {".5", KVS_NUM_OK, "0.5 (1,1)"},
      {"9999999999999999999", KVS_NUM_OK, "9999999999999999999 (19,0)"},
      {"999.9999999999999999", KVS_NUM_OK, "999.9999999999999999 (19,16)"},
      // Fraction digits past the 16th, and past 38 digits in all, are dropped.
      {"0.123456789012345678", KVS_NUM_OK, "0.1234567890123456 (16,16)"},
      {"1234567890123456789012345678901234.56789", KVS_NUM_OK, "1234567890123456789012345678901234.5678 (38,4)"},
      {"123456789012345678901234567890123456789", KVS_NUM_OVERFLOW, ""},
      {"", KVS_NUM_INVALID, ""},
      {"-", KVS_NUM_INVALID, ""},
      {".", KVS_NUM_INVALID, ""},
      {"1.2.3", KVS_NUM_INVALID, ""},
      {"12a", KVS_NUM_INVALID, ""},
      {"1e5", KVS_NUM_INVALID, ""},
  };
  for (const Case& c : cases) {
    KvNumeric n{};
    // A wrong code ends the test at once, since the value could not be judged without knowing
    // whether the text was read.
    ASSERT_EQ(kv::ReadNumericText(c.text, &n), c.result) << c.text;
    if (c.result == KVS_NUM_OK) EXPECT_EQ(Full(n), c.full) << c.text;
  }
}

}  // namespace numeric_test

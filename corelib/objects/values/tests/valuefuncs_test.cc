// Numeric, timestamp and interval functions: status mapping, local failures, local time.
#include "kvobjects/valuefuncs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

#include "kvobjects/errstate.h"

namespace valuefuncs_test {

// Each row sends one code through both mappers, so the table also fixes what a mapper makes of a
// code that is not its own. KvNumericStatus answers STS_KORVANE_ERROR for these, even for
// KVS_TIME_OK and 0, while KvTimeStatus answers success, even for KVS_NUM_OVERFLOW and 3103. A new
// code therefore needs an entry in the mapper that is meant to report it.
TEST(ValueFuncsTest, LocalResultsMapToClientCodes) {
  const struct {
    int local;
    KvStatus numeric;
    KvStatus time;
  } cases[] = {
      {KVS_NUM_OK, STS_KORVANE_SUCCESS, STS_KORVANE_SUCCESS},
      {KVS_NUM_OVERFLOW, STS_KORVANE_NUMERICOVERFLOW, STS_KORVANE_SUCCESS},
      {KVS_NUM_INVALID, STS_KORVANE_INVALNUMFORMAT, STS_KORVANE_SUCCESS},
      {KVS_NUM_NULLARG, STS_KORVANE_NULLPOINTER, STS_KORVANE_SUCCESS},
      {KVS_NUM_DIVZERO, STS_KORVANE_DIVISION_BY_ZERO, STS_KORVANE_SUCCESS},
      {KVS_NUM_NOSPACE, STS_KORVANE_NOTENOUGHSPACE, STS_KORVANE_SUCCESS},
      {3103, STS_KORVANE_ERROR, STS_KORVANE_SUCCESS},
      {KVS_TIME_OK, STS_KORVANE_ERROR, STS_KORVANE_SUCCESS},
      {KVS_TIME_BADINTERVAL, STS_KORVANE_ERROR, STS_KORVANE_INVALID_TIMEINTERVAL},
      {KVS_TIME_BADTIME, STS_KORVANE_ERROR, STS_KORVANE_INVALID_TIMESTAMP},
      {KVS_TIME_NOSPACE, STS_KORVANE_ERROR, STS_KORVANE_NOTENOUGHSPACE},
      {KVS_TIME_DIVZERO, STS_KORVANE_ERROR, STS_KORVANE_DIVISION_BY_ZERO},
      {KVS_TIME_NULLARG, STS_KORVANE_ERROR, STS_KORVANE_NULLPOINTER},
      {0, STS_KORVANE_ERROR, STS_KORVANE_SUCCESS},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KvNumericStatus(c.local), c.numeric) << c.local;
    EXPECT_EQ(KvTimeStatus(c.local), c.time) << c.local;
  }
}

// Uses EXPECT rather than ASSERT because a fatal gtest assertion can only stand in a function
// returning void. After a failed build the test goes on with whatever n holds, and the streamed
// text tells which literal was refused.
KvNumeric Num(const char* text, int precision = 20, int scale = 4) {
  KvNumeric n{};
  EXPECT_EQ(KvNumericBuild(&n, text, precision, scale), STS_KORVANE_SUCCESS) << text;
  return n;
}

// 64 bytes are enough for 38 digits with a sign, a decimal point and the terminator.
std::string Print(const KvNumeric& n) {
  char buf[64];
  EXPECT_EQ(KvNumericPrint(buf, sizeof buf, &n), STS_KORVANE_SUCCESS);
  return buf;
}

// The last argument, 1, has the text read as UTC, so these values do not depend on the machine's
// time zone. A date without a time is accepted too.
KvTimestamp Ts(const char* text) {
  KvTimestamp t{};
  EXPECT_EQ(KvTimestampBuild(&t, text, 1), STS_KORVANE_SUCCESS) << text;
  return t;
}

KvInterval Iv(const char* text) {
  KvInterval iv{};
  EXPECT_EQ(KvIntervalBuild(&iv, text), STS_KORVANE_SUCCESS) << text;
  return iv;
}

// With utc nonzero the stored fields are printed as UTC; with 0 they are shifted to local time
// first. Case matters in the format: %m is the month and %M the minutes.
std::string PrintTs(const KvTimestamp& t, int utc) {
  char buf[64];
  EXPECT_EQ(KvTimestampPrint(buf, sizeof buf, "%Y-%m-%D %H:%M:%S", &t, utc), STS_KORVANE_SUCCESS);
  return buf;
}

// %s prints the sign, also for positive values, and %U the microseconds as six digits, so one day
// and a half hour below zero reads "-1 00:30:00.000000".
std::string PrintIv(const KvInterval& iv) {
  char buf[64];
  EXPECT_EQ(KvIntervalPrint(buf, sizeof buf, "%s%D %H:%M:%S.%U", &iv), STS_KORVANE_SUCCESS);
  return buf;
}

// Each row makes one call fail and checks two things: the returned status and the text that
// KvError gives afterwards. The calls are lambdas so that they run inside the loop, after the
// error text has been preset, and not while the table is built.
TEST(ValueFuncsTest, LocalFailuresGiveClientCodesWithTheirOwnText) {
  const KvNumeric zero = Num("0");
  // The largest value of 38 digits: added to itself it needs a 39th digit and overflows, and
  // printing it takes 39 bytes with the terminator.
  const KvNumeric big = Num("99999999999999999999999999999999999999", 38, 0);
  // 10 to the 20th fits 38 digits but lies beyond the int64_t maximum of about 9.22 times 10 to
  // the 18th.
  const KvNumeric huge = Num("100000000000000000000", 38, 0);
  // Lies in the last second of the timestamp range, so adding one day must fail.
  const KvTimestamp last = Ts("8163-12-31 23:59:59");
  const KvTimestamp first = Ts("2026-01-01");
  // A bare number counts days. Under "%s%D %H" this prints as "+1 00", five characters and a
  // terminator, hence the 6 bytes expected below.
  const KvInterval day = Iv("1");
  KvNumeric n{};
  KvTimestamp t{};
  KvInterval iv{};
  int order = 0;
  int64_t whole = 0;
  // Too short on purpose for the prints below, which need 39, 5 and 6 bytes.
  char small[3];
  const struct {
    const char* what;
    std::function<KvStatus()> call;
    KvStatus expected;
    int32_t needed = 0;  // for a print that does not fit: the bytes it needs
  } cases[] = {
      {"bad numeric text", [&] { return KvNumericBuild(&n, "12a", 10, 2); }, STS_KORVANE_INVALNUMFORMAT},
      {"too many digits", [&] { return KvNumericBuild(&n, "123456", 3, 0); }, STS_KORVANE_NUMERICOVERFLOW},
      {"null numeric text", [&] { return KvNumericBuild(&n, nullptr, 10, 2); }, STS_KORVANE_NULLPOINTER},
      {"numeric sum overflows", [&] { return KvNumericAdd(&n, &big, &big); }, STS_KORVANE_NUMERICOVERFLOW},
      {"numeric division by zero", [&] { return KvNumericDivide(&n, &big, &zero); },
       STS_KORVANE_DIVISION_BY_ZERO},
      {"numeric print too long", [&] { return KvNumericPrint(small, sizeof small, &big); },
       STS_KORVANE_NOTENOUGHSPACE, 39},
      {"numeric beyond 64 bits", [&] { return KvNumericToLong(&whole, &huge); }, STS_KORVANE_NUMERICOVERFLOW},
      {"null compare output", [&] { return KvNumericCompare(nullptr, &big, &zero); },
       STS_KORVANE_NULLPOINTER},
      {"precision of 39 digits", [&] { return KvNumericGetPrecision(&order, std::string(39, '1').c_str()); },
       STS_KORVANE_INVALNUMFORMAT},
      {"bad timestamp text", [&] { return KvTimestampBuild(&t, "2026-13-01", 1); },
       STS_KORVANE_INVALID_TIMESTAMP},
      {"null timestamp text", [&] { return KvTimestampBuild(&t, nullptr, 1); }, STS_KORVANE_NULLPOINTER},
      {"timestamp past the last", [&] { return KvTimestampAdd(&t, &last, &day); },
       STS_KORVANE_INVALID_TIMESTAMP},
      {"null timestamp operand", [&] { return KvTimestampSubtract(&t, nullptr, &day); },
       STS_KORVANE_NULLPOINTER},
      {"null timestamp result", [&] { return KvTimestampAdd(nullptr, &first, &day); },
       STS_KORVANE_NULLPOINTER},
      {"null timestamp order", [&] { return KvTimestampCompare(nullptr, &last, &last); },
       STS_KORVANE_NULLPOINTER},
      {"timestamp print too long", [&] { return KvTimestampPrint(small, sizeof small, "%Y", &last, 1); },
       STS_KORVANE_NOTENOUGHSPACE, 5},
      {"unknown timestamp letter", [&] { return KvTimestampPrint(small, sizeof small, "%Q", &last, 1); },
       STS_KORVANE_NOTENOUGHSPACE},
      {"bad interval text", [&] { return KvIntervalBuild(&iv, "1 25:00:00"); },
       STS_KORVANE_INVALID_TIMEINTERVAL},
      {"interval division by zero", [&] { return KvIntervalDivide(&iv, &day, 0); },
       STS_KORVANE_DIVISION_BY_ZERO},
      {"interval product overflows", [&] { return KvIntervalMultiply(&iv, &day, 0x7FFFFFFF); },
       STS_KORVANE_INVALID_TIMEINTERVAL},
      {"interval print too long", [&] { return KvIntervalPrint(small, sizeof small, "%s%D %H", &day); },
       STS_KORVANE_NOTENOUGHSPACE, 6},
      {"null interval order", [&] { return KvIntervalCompare(nullptr, &day, &day); },
       STS_KORVANE_NULLPOINTER},
  };
  for (const auto& c : cases) {
    // No row expects this status, so a call that returns the right code but records no text of its
    // own leaves this one in place and fails the comparison below.
    KvSetError(STS_KORVANE_NOTRANS);
    EXPECT_EQ(c.call(), c.expected) << c.what;
    // The failure's own text, never the one an earlier failure left.
    char own[KV_ERROR_TEXT_SIZE] = "";
    // The byte count is an argument of the message, so the comparison covers the reported size as
    // well: for the year 8163 it is four digits plus the terminator, 5.
    if (c.needed != 0) {
      sts_msg(own, c.expected, c.needed);
    } else {
      sts_msg(own, c.expected);
    }
    EXPECT_STREQ(KvError(), own) << c.what;
  }
}

// r and order are reused from step to step, so the statements depend on their order: the
// comparison with -0.75, for instance, reads the difference just stored in r.
TEST(ValueFuncsTest, NumericArithmeticAndConversions) {
  KvNumeric a = Num("1.50");
  KvNumeric b = Num("2.25");
  KvNumeric r{};
  ASSERT_EQ(KvNumericAdd(&r, &a, &b), STS_KORVANE_SUCCESS);
  // Both sides go through the same printing, so the check does not depend on how many decimal
  // places the sum is printed with.
  EXPECT_EQ(Print(r), Print(Num("3.75")));
  ASSERT_EQ(KvNumericSubtract(&r, &a, &b), STS_KORVANE_SUCCESS);
  int order = 0;
  KvNumeric minus = Num("-0.75");
  ASSERT_EQ(KvNumericCompare(&order, &r, &minus), STS_KORVANE_SUCCESS);
  EXPECT_EQ(order, 0);
  ASSERT_EQ(KvNumericCompare(&order, &a, &b), STS_KORVANE_SUCCESS);
  EXPECT_EQ(order, -1);
  // The value needs more than 32 bits, so a conversion that narrowed it on the way would not give
  // it back.
  ASSERT_EQ(KvNumericFromLong(&r, -1234567890123LL), STS_KORVANE_SUCCESS);
  int64_t back = 0;
  ASSERT_EQ(KvNumericToLong(&back, &r), STS_KORVANE_SUCCESS);
  EXPECT_EQ(back, -1234567890123LL);
  double d = 0;
  ASSERT_EQ(KvNumericToDouble(&d, &b), STS_KORVANE_SUCCESS);
  EXPECT_DOUBLE_EQ(d, 2.25);
  int precision = 0;
  int scale = 0;
  ASSERT_EQ(KvNumericGetPrecision(&precision, "-123.4567"), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvNumericGetScale(&scale, "-123.4567"), STS_KORVANE_SUCCESS);
  // Three digits before the point and four after it; the sign and the point do not count.
  EXPECT_EQ(precision, 7);
  EXPECT_EQ(scale, 4);
  KvNumeric rescaled = Num("12.345", 10, 3);
  ASSERT_EQ(KvNumericSetPrecScale(&rescaled, 6, 2), STS_KORVANE_SUCCESS);
  // Going from three decimal places to two rounds the half up, 12.345 to 12.35, instead of cutting
  // it off.
  EXPECT_EQ(Print(rescaled), "12.35");
  KvNumeric wide = Num("123456.78", 10, 2);
  // Precision 4 with scale 2 leaves two digits before the point, and 123456.78 has six.
  EXPECT_EQ(KvNumericSetPrecScale(&wide, 4, 2), STS_KORVANE_NUMERICOVERFLOW);
  ASSERT_EQ(KvNumericMultiplyLong(&r, &a, 4), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvNumericCompareLong(&order, &r, 6), STS_KORVANE_SUCCESS);
  EXPECT_EQ(order, 0);
  // r is operand and result at once, 1 divided by 6, and the call must accept that. Only the
  // status is checked.
  EXPECT_EQ(KvLongDivideNumeric(&r, 1, &r), STS_KORVANE_SUCCESS);
  KvNumeric zero = Num("0");
  EXPECT_EQ(KvLongDivideNumeric(&r, 1, &zero), STS_KORVANE_DIVISION_BY_ZERO);
}

// 2.45 lies exactly halfway between 2.4 and 2.5, and the negative twin shows how a mode treats the
// sign: mode 1 goes upward for both (2.5 and -2.4), mode 5 downward (2.4 and -2.5). Modes 0 and 2
// give equal results here, as do 3 and 4, so these values cannot tell those pairs apart.
TEST(ValueFuncsTest, RoundModesPickTheirRoutine) {
  const struct {
    int mode;
    const char* positive;  // 2.45 to one place
    const char* negative;  // -2.45 to one place
  } cases[] = {
      {0, "2.5", "-2.5"}, {2, "2.5", "-2.5"}, {1, "2.5", "-2.4"},
      {3, "2.4", "-2.4"}, {4, "2.4", "-2.4"}, {5, "2.4", "-2.5"},
  };
  const KvNumeric pos = Num("2.45", 10, 2);
  const KvNumeric neg = Num("-2.45", 10, 2);
  for (const auto& c : cases) {
    KvNumeric r{};
    ASSERT_EQ(KvNumericRound(&r, &pos, 1, c.mode), STS_KORVANE_SUCCESS) << c.mode;
    EXPECT_EQ(Print(r), c.positive) << "mode " << c.mode;
    ASSERT_EQ(KvNumericRound(&r, &neg, 1, c.mode), STS_KORVANE_SUCCESS) << c.mode;
    EXPECT_EQ(Print(r), c.negative) << "mode " << c.mode;
  }
  KvNumeric r{};
  // 6 and -1 lie just outside the accepted modes 0 to 5, and the message must quote the mode that
  // was passed.
  EXPECT_EQ(KvNumericRound(&r, &pos, 1, 6), STS_KORVANE_INVALOPTION);
  EXPECT_STREQ(KvError(), "KORVANE-E-INVALOPTION, Invalid option 6");
  EXPECT_EQ(KvNumericRound(&r, &pos, 1, -1), STS_KORVANE_INVALOPTION);
  EXPECT_STREQ(KvError(), "KORVANE-E-INVALOPTION, Invalid option -1");
}

TEST(ValueFuncsTest, TimestampAndIntervalArithmetic) {
  // 2026 is not a leap year, so 90 minutes after this moment is 1 March, without a 29 February.
  const KvTimestamp start = Ts("2026-02-28 23:30:00");
  const KvInterval ninety = Iv("0 01:30:00");
  KvTimestamp t{};
  ASSERT_EQ(KvTimestampAdd(&t, &start, &ninety), STS_KORVANE_SUCCESS);
  EXPECT_EQ(PrintTs(t, 1), "2026-03-01 01:00:00");
  // The result overwrites the first operand, so the function must cope with both being the same
  // object; the interval calls below do this too.
  ASSERT_EQ(KvTimestampSubtract(&t, &t, &ninety), STS_KORVANE_SUCCESS);
  EXPECT_EQ(PrintTs(t, 1), "2026-02-28 23:30:00");

  KvInterval iv{};
  const KvTimestamp later = Ts("2026-03-02 00:00:00.250000");
  // The difference is the first timestamp minus the second, so an earlier first operand gives a
  // negative interval.
  ASSERT_EQ(KvTimestampDiff(&iv, &start, &later), STS_KORVANE_SUCCESS);
  EXPECT_EQ(PrintIv(iv), "-1 00:30:00.250000");
  int order = 0;
  ASSERT_EQ(KvTimestampCompare(&order, &later, &start), STS_KORVANE_SUCCESS);
  EXPECT_EQ(order, 1);

  ASSERT_EQ(KvIntervalMultiply(&iv, &ninety, 3), STS_KORVANE_SUCCESS);
  EXPECT_EQ(PrintIv(iv), "+0 04:30:00.000000");
  ASSERT_EQ(KvIntervalDivide(&iv, &iv, 4), STS_KORVANE_SUCCESS);
  // 4:30:00 is 270 minutes; a quarter is 67.5 minutes, or 1:07:30.
  EXPECT_EQ(PrintIv(iv), "+0 01:07:30.000000");
  ASSERT_EQ(KvIntervalSubtract(&iv, &iv, &ninety), STS_KORVANE_SUCCESS);
  // 1:07:30 minus 1:30:00. The sign belongs to the whole interval and is printed even when the day
  // count is 0.
  EXPECT_EQ(PrintIv(iv), "-0 00:22:30.000000");
  ASSERT_EQ(KvIntervalAdd(&iv, &iv, &ninety), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvIntervalCompare(&order, &iv, &ninety), STS_KORVANE_SUCCESS);
  EXPECT_EQ(order, -1);

  KvTimestamp now{};
  ASSERT_EQ(KvTimestampGetCurrent(&now), STS_KORVANE_SUCCESS);
  EXPECT_GE(now.year, 2024);
}

TEST(ValueFuncsTest, IntervalBuildWithNullTextLeavesResult) {
  KvInterval iv{};
  // A marker value: it survives only if the failing build writes nothing to the result.
  iv.days = 77;
  EXPECT_EQ(KvIntervalBuild(&iv, nullptr), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(iv.days, 77);
  EXPECT_EQ(KvIntervalBuild(nullptr, "1"), STS_KORVANE_NULLPOINTER);
}

TEST(ValueFuncsTest, LocalTimeEastOfGreenwich) {
  // Nine hours east, no daylight saving: local text minus nine hours is UTC.
  setenv("TZ", "KVT-9", 1);
  // The C library rereads TZ here. POSIX offsets count hours west of Greenwich, so the minus sign
  // in "KVT-9" means east.
  tzset();
  KvTimestamp t{};
  ASSERT_EQ(KvTimestampBuild(&t, "2026-01-01 05:00:00", 0), STS_KORVANE_SUCCESS);
  EXPECT_EQ(PrintTs(t, 1), "2025-12-31 20:00:00");
  EXPECT_EQ(PrintTs(t, 0), "2026-01-01 05:00:00");
  EXPECT_EQ(KvTimestampBuild(&t, "2026-01-01 xx", 0), STS_KORVANE_INVALID_TIMESTAMP);
  // The last moment's local time is on the day after the range: printed, and read back.
  const KvTimestamp last = {8163, 12, 31, 23, 59, 59, 999999};
  // Nine hours after 23:59:59 is 08:59:59 on the next day, here in year 8164.
  EXPECT_EQ(PrintTs(last, 0), "8164-01-01 08:59:59");
  // The range applies to the UTC moment and not to the local text, so a local date in 8164 is
  // accepted as long as it falls back into 8163. One microsecond more, 09:00:00, is midnight UTC
  // of 8164 and is refused.
  ASSERT_EQ(KvTimestampBuild(&t, "8164-01-01 08:59:59.999999", 0), STS_KORVANE_SUCCESS);
  EXPECT_EQ(PrintTs(t, 1), "8163-12-31 23:59:59");
  EXPECT_EQ(t.microsecond, 999999u);
  EXPECT_EQ(KvTimestampBuild(&t, "8164-01-01 09:00:00", 0), STS_KORVANE_INVALID_TIMESTAMP) << "past the last moment";
  // TZ belongs to the whole process, so it is removed and reread for the tests that run
  // afterwards.
  unsetenv("TZ");
  tzset();
}

}  // namespace valuefuncs_test

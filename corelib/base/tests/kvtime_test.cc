// Tests of timestamps and intervals: calendar, arithmetic, local time,
// printers and parsers.
#include "kvbase/kvtime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <time.h>

namespace kvtime_test {

// Minutes from 0001-01-01, the zero of the time scale, to 1970-01-01. That is 719162 days of 1440
// minutes, or 1,035,593,280, and the same day count appears in CivilFromDays.
constexpr uint32_t kEpoch = KVS_TIME_UNIX_EPOCH_MINUTES;
constexpr int32_t kMicrosPerMinute = 60'000'000;

// The casts to 16 bits do no range check, so tests can make impossible dates such as month 14 or
// day 0. A value outside 0 to 65535 would wrap here before the library saw it.
KvTimestamp Fields(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                   uint32_t micro = 0) {
  KvTimestamp t{};
  t.year = static_cast<uint16_t>(year);
  t.month = static_cast<uint16_t>(month);
  t.day = static_cast<uint16_t>(day);
  t.hour = static_cast<uint16_t>(hour);
  t.minute = static_cast<uint16_t>(minute);
  t.second = static_cast<uint16_t>(second);
  t.microsecond = micro;
  return t;
}

// The pattern gives 26 characters for a four-digit year, well within the buffer. Letters for month
// names are left out, so fields with a bad month can still be shown as numbers in failure
// messages.
std::string Text(const KvTimestamp& t) {
  char buf[64];
  EXPECT_EQ(kvs_time_split_ascii(&t, "%Y-%m-%D %H:%M:%S.%U", buf, sizeof buf), KVS_TIME_OK);
  return buf;
}

std::string Text(kvs_timestamp t) {
  KvTimestamp f;
  kvs_time_split(t, &f);
  return Text(f);
}

// EXPECT is used because the ASSERT macros return without a value and do not compile in a function
// that returns one. After a failed build the test therefore goes on with whatever the call left in
// t.
kvs_timestamp Build(const KvTimestamp& f) {
  kvs_timestamp t{};
  EXPECT_EQ(kvs_time_build(&f, &t), KVS_TIME_OK) << Text(f);
  return t;
}

// Independent day-number to civil-date conversion (days since 0001-01-01).
void CivilFromDays(int64_t days, int* year, int* month, int* day) {
  // Years are counted from 1 March, which puts the leap day at the end of the year. For day 0, z
  // is 306, doe and doy are 306 and mp is 10, which gives day 1, month 1 and year 1.
  int64_t z = days - 719162 + 719468;  // shift to the 0000-03-01 era origin
  // 146097 days make one 400-year cycle. Plain division is enough because z is at least 306 for
  // the days passed in; a negative z would round towards zero and pick the wrong era.
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  // The terms take out the leap days before dividing by 365: one each 1460 days, less one each
  // 36524. The last term matters only on the final day of the cycle: for doe 146096 the sum is
  // 145999 and the year 399, where without it 146000 would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months from March run in groups of five that total 153 days, so this formula finds the month
  // with March as 0. January and February come out as 10 and 11 and belong to the next civil year,
  // hence the 1 added to the year below.
  const int64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(yoe + era * 400 + (*month <= 2 ? 1 : 0));
}

TEST(KvTimeCalendar, SplitsKnownMinutes) {
  // The cases sit on both sides of the leap-year boundaries. Day 1460 is the last of leap year 4,
  // day 36524 starts year 101 because year 100 has no leap day, and day 146096 is the extra day
  // that year 400 does have. In the last case 754 minutes are 12:34.
  struct Case {
    uint32_t minutes;
    uint32_t micros;
    const char* text;
  } cases[] = {
      {0, 0, "0001-01-01 00:00:00.000000"},
      {kEpoch, 0, "1970-01-01 00:00:00.000000"},
      {4'293'322'559u, 59'999'999, "8163-12-31 23:59:59.999999"},
      {1460u * 1440, 0, "0004-12-31 00:00:00.000000"},
      {1461u * 1440, 0, "0005-01-01 00:00:00.000000"},
      {36524u * 1440, 0, "0101-01-01 00:00:00.000000"},
      {146096u * 1440, 0, "0400-12-31 00:00:00.000000"},
      {146097u * 1440, 0, "0401-01-01 00:00:00.000000"},
      {kEpoch + 1440 * 11016 + 754, 12'345'678, "2000-02-29 12:34:12.345678"},
  };
  for (const Case& c : cases) {
    const kvs_timestamp t{c.minutes, c.micros};
    EXPECT_EQ(Text(t), c.text) << c.minutes;
    KvTimestamp f;
    kvs_time_split(t, &f);
    const kvs_timestamp back = Build(f);
    EXPECT_EQ(back.minutes, c.minutes);
    EXPECT_EQ(back.microseconds, c.micros);
  }
  kvs_timestamp max = kvs_time_max();
  // The last minute of day 2,981,473, since 2,981,474 times 1440 is one more than this. Unsigned
  // 32 bits hold 1,644,736 larger values, which lie outside the range, so code must compare with
  // the maximum and not wait for a wrap.
  EXPECT_EQ(max.minutes, 4'293'322'559u);
  EXPECT_EQ(max.microseconds, 59'999'999u);
}

TEST(KvTimeCalendar, EveryDayOfTheRangeSplitsAndBuildsBack) {
  const uint32_t last_day = kvs_time_max().minutes / 1440;
  for (uint32_t day = 0; day <= last_day; ++day) {
    // Vary the time of day so hour and minute extraction is covered too.
    const uint32_t minute_of_day = (day * 37) % 1440;
    // From about day 542,000 on, day * 7919 exceeds 32 bits and wraps. That is well defined for
    // unsigned numbers and harmless here, as the remainder stays below one minute and only has to
    // vary.
    const kvs_timestamp t{day * 1440 + minute_of_day, (day * 7919) % 60'000'000};
    KvTimestamp f;
    // ASSERT ends the test at the first bad day; EXPECT would carry on through almost three
    // million days and could report each of them.
    ASSERT_EQ(kvs_time_split(t, &f), KVS_TIME_OK);
    int year, month, mday;
    CivilFromDays(day, &year, &month, &mday);
    ASSERT_EQ(f.year, year) << day;
    ASSERT_EQ(f.month, month) << day;
    ASSERT_EQ(f.day, mday) << day;
    ASSERT_EQ(f.hour * 60 + f.minute, minute_of_day);
    kvs_timestamp back;
    ASSERT_EQ(kvs_time_build(&f, &back), KVS_TIME_OK);
    ASSERT_EQ(back.minutes, t.minutes) << day;
    ASSERT_EQ(back.microseconds, t.microseconds) << day;
  }
}

TEST(KvTimeCalendar, PrintParseRoundTripAcrossTheRange) {
  const uint32_t max_minutes = kvs_time_max().minutes;
  // The stride is 1049 modulo 1440 and shares no factor with it, so the roughly 41,000 stops pass
  // through each minute of the day as well as through the years.
  for (uint64_t m = 0; m <= max_minutes; m += 104'729) {  // a prime stride
    const kvs_timestamp t{static_cast<uint32_t>(m), static_cast<uint32_t>(m % 60'000'000)};
    char buf[40];
    ASSERT_EQ(kvs_time_ascii(t, "%Y-%m-%D %H:%M:%S.%U", buf, sizeof buf), KVS_TIME_OK);
    KvTimestamp parsed;
    ASSERT_EQ(kvs_time_parse_ascii(&parsed, buf), KVS_TIME_OK) << buf;
    kvs_timestamp back = Build(parsed);
    ASSERT_EQ(back.minutes, t.minutes) << buf;
    ASSERT_EQ(back.microseconds, t.microseconds) << buf;
  }
}

TEST(KvTimeCalendar, BuildQuirksAndLimits) {
  // The value 7 is a marker: the zeros checked below can then only come from the call. A failed
  // build clears its output, unlike the failed additions and differences further down, which leave
  // theirs alone.
  kvs_timestamp t{7, 7};
  KvTimestamp after_max = Fields(8164, 1, 1);
  EXPECT_EQ(kvs_time_build(&after_max, &t), KVS_TIME_BADTIME);
  EXPECT_EQ(t.minutes, 0u);
  EXPECT_EQ(t.microseconds, 0u);

  // The marker has to be set again because the failed call before has just cleared it.
  t = kvs_timestamp{7, 7};
  KvTimestamp month14 = Fields(2000, 14, 1);
  EXPECT_EQ(kvs_time_build(&month14, &t), KVS_TIME_BADTIME);
  EXPECT_EQ(t.minutes, 0u);

  // Fields past the end of the range must not wrap into an early year.
  t = kvs_timestamp{7, 7};
  // Days past the end of a month roll forward, so 32 December would be 8164-01-01, one day beyond
  // the maximum. The year alone looks valid, which is why the check has to be made on the
  // resulting time.
  KvTimestamp day_past_max = Fields(8163, 12, 32);
  EXPECT_EQ(kvs_time_build(&day_past_max, &t), KVS_TIME_BADTIME);
  EXPECT_EQ(t.minutes, 0u);
  // Day 0 would be the day before minute 0, and an unsigned minute count has no value for it.
  KvTimestamp day_zero_of_year_one = Fields(1, 1, 0);
  EXPECT_EQ(kvs_time_build(&day_zero_of_year_one, &t), KVS_TIME_BADTIME);

  // Month 13 lands in the next January, month 0 counts as January.
  EXPECT_EQ(Text(Build(Fields(2004, 13, 5))), "2005-01-05 00:00:00.000000");
  EXPECT_EQ(Text(Build(Fields(2004, 0, 5))), "2004-01-05 00:00:00.000000");
  // Build carries excess days and hours into the next unit: 29 February 2001 becomes 1 March, and
  // 24:00 becomes midnight of the next day. Success from build thus does not show that the fields
  // named a real date.
  EXPECT_EQ(Text(Build(Fields(2001, 2, 29))), "2001-03-01 00:00:00.000000");
  EXPECT_EQ(Text(Build(Fields(2005, 10, 31, 24, 0, 0))), "2005-11-01 00:00:00.000000");
  EXPECT_EQ(Build(Fields(8163, 12, 31, 23, 59, 59, 999'999)).minutes, kvs_time_max().minutes);
}

TEST(KvTimeCalendar, FieldsValid) {
  // This check is stricter than build: 2001-02-29 and hour 24 are refused here though build
  // accepts both. 1900 is no leap year but 1600 and 2000 are, as a century year must divide by
  // 400.
  struct Case {
    KvTimestamp fields;
    int valid;
  } cases[] = {
      {Fields(2005, 10, 31, 23, 59, 59, 999'999), 1},
      {Fields(2000, 2, 29), 1},
      {Fields(1600, 2, 29), 1},
      {Fields(1, 1, 1), 1},
      {Fields(8163, 12, 31, 23, 59, 59, 999'999), 1},
      {Fields(2001, 2, 29), 0},
      {Fields(1900, 2, 29), 0},
      {Fields(2005, 4, 31), 0},
      {Fields(2005, 10, 31, 24), 0},
      {Fields(2005, 10, 31, 0, 60), 0},
      {Fields(2005, 10, 31, 0, 0, 60), 0},
      {Fields(2005, 10, 31, 0, 0, 0, 1'000'000), 0},
      {Fields(0, 1, 1), 0},
      {Fields(2005, 0, 1), 0},
      {Fields(2005, 13, 1), 0},
      {Fields(2005, 1, 0), 0},
      {Fields(8164, 1, 1), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kvs_time_fields_valid(&c.fields), c.valid) << Text(c.fields);
  }
}

TEST(KvTimeArithmetic, AddAndSubtract) {
  // Going below zero stops at zero and still reports success: 3 minutes less 5 gives {0, 0}.
  // Microseconds borrow from the minutes, so {1, 5} plus {0, -10} is {0, 59'999'995}. Subtracting
  // a negative interval adds it, with a carry where needed.
  struct Case {
    kvs_timestamp t;
    kvs_interval iv;
    bool subtract;
    int result;
    kvs_timestamp expected;
  } cases[] = {
      {{3, 0}, {5, 0}, true, KVS_TIME_OK, {0, 0}},
      {{1, 5}, {0, -10}, false, KVS_TIME_OK, {0, 59'999'995}},
      {{1, 5}, {-1, -10}, false, KVS_TIME_OK, {0, 0}},
      {{10, 59'999'999}, {0, 1}, false, KVS_TIME_OK, {11, 0}},
      {{10, 30'000'000}, {1, 30'000'000}, false, KVS_TIME_OK, {12, 0}},
      {{10, 0}, {-3, -1}, true, KVS_TIME_OK, {13, 1}},
      {kvs_time_max(), {0, 0}, false, KVS_TIME_OK, kvs_time_max()},
  };
  for (const Case& c : cases) {
    kvs_timestamp out{99, 99};
    int rc = c.subtract ? kvs_time_sub(c.t, c.iv, &out) : kvs_time_add(c.t, c.iv, &out);
    EXPECT_EQ(rc, c.result);
    EXPECT_EQ(out.minutes, c.expected.minutes) << c.t.minutes << " " << c.iv.minutes;
    EXPECT_EQ(out.microseconds, c.expected.microseconds);
  }
  // Past the end of the range: an error, never a wrapped time.
  kvs_timestamp out{99, 99};
  EXPECT_EQ(kvs_time_add(kvs_time_max(), kvs_interval{0, 1}, &out), KVS_TIME_BADTIME);
  // In 32 bits this sum would wrap to minute 89 and look like an ordinary early time.
  EXPECT_EQ(kvs_time_add(kvs_timestamp{UINT32_MAX - 10, 0}, kvs_interval{100, 0}, &out),
            KVS_TIME_BADTIME);
  // Subtracting the minimum means adding a span whose minutes do not fit a signed 32-bit number
  // once negated, so negating first and then adding in 32 bits would go wrong.
  EXPECT_EQ(kvs_time_sub(kvs_time_max(), kvs_interval_min(), &out), KVS_TIME_BADTIME);
  // None of the three failed calls may write to the output, so the marker is still there after the
  // last.
  EXPECT_EQ(out.minutes, 99u);
}

TEST(KvTimeArithmetic, DiffAlignsSignsAndRefusesOverflow) {
  // Minutes and microseconds of a result share one sign. {10, 5} less {8, 10} is first 2 minutes
  // and -5 microseconds, then one minute is borrowed to give {1, 59'999'995}; the reverse gives
  // the same numbers, both negative.
  struct Case {
    kvs_timestamp a, b;
    kvs_interval expected;
  } cases[] = {
      {{10, 5}, {8, 10}, {1, 59'999'995}},
      {{8, 10}, {10, 5}, {-1, -59'999'995}},
      {{8, 10}, {8, 10}, {0, 0}},
      {{8, 0}, {8, 10}, {0, -10}},
  };
  for (const Case& c : cases) {
    kvs_interval out;
    ASSERT_EQ(kvs_time_diff(c.a, c.b, &out), KVS_TIME_OK);
    EXPECT_EQ(out.minutes, c.expected.minutes);
    EXPECT_EQ(out.microseconds, c.expected.microseconds);
    // Adding the difference back gives the first time.
    kvs_timestamp back;
    ASSERT_EQ(kvs_time_add(c.b, out, &back), KVS_TIME_OK);
    EXPECT_EQ(back.minutes, c.a.minutes);
    EXPECT_EQ(back.microseconds, c.a.microseconds);
  }
  kvs_interval out{7, 7};
  // The whole range is 4,293,322,559 minutes, about twice what a signed 32-bit minute count holds,
  // so two valid times can have a difference that no interval expresses.
  EXPECT_EQ(kvs_time_diff(kvs_time_max(), kvs_time_zero(), &out), KVS_TIME_BADINTERVAL);
  EXPECT_EQ(out.minutes, 7);
}

TEST(KvTimeArithmetic, IntervalAddNormalises) {
  struct Case {
    kvs_interval a, b;
    kvs_interval expected;
  } cases[] = {
      // A whole minute of microseconds carries, so equal durations compare equal.
      {{0, 30'000'000}, {0, 30'000'000}, {1, 0}},
      {{0, 30'000'000}, {0, 30'000'001}, {1, 1}},
      {{0, -30'000'000}, {0, -30'000'000}, {-1, 0}},
      {{1, 0}, {0, -30'000'000}, {0, 30'000'000}},
      {{-1, 0}, {0, 30'000'000}, {0, -30'000'000}},
      {{5, 10}, {-5, -10}, {0, 0}},
  };
  for (const Case& c : cases) {
    kvs_interval out;
    ASSERT_EQ(kvs_interval_add(c.a, c.b, &out), KVS_TIME_OK);
    EXPECT_EQ(out.minutes, c.expected.minutes);
    EXPECT_EQ(out.microseconds, c.expected.microseconds);
    // 2 is not a possible answer of the comparison, so the 0 expected below must have been written
    // by the call.
    int cmp = 2;
    kvs_interval_compare(out, c.expected, &cmp);
    EXPECT_EQ(cmp, 0);
  }
  kvs_interval diff;
  ASSERT_EQ(kvs_interval_sub(kvs_interval{2, 0}, kvs_interval{0, 1}, &diff), KVS_TIME_OK);
  // Two minutes less one microsecond borrows a minute, which leaves 1 minute and 59,999,999
  // microseconds and not {2, -1}.
  EXPECT_EQ(diff.minutes, 1);
  EXPECT_EQ(diff.microseconds, kMicrosPerMinute - 1);

  kvs_interval out{7, 7};
  EXPECT_EQ(kvs_interval_add(kvs_interval_max(), kvs_interval{1, 0}, &out), KVS_TIME_BADINTERVAL);
  EXPECT_EQ(kvs_interval_sub(kvs_interval_min(), kvs_interval{1, 0}, &out), KVS_TIME_BADINTERVAL);
  EXPECT_EQ(out.minutes, 7);
}

TEST(KvTimeArithmetic, MultiplyAndDivide) {
  // Products need more than 32 bits on the way: 59,999,999 microseconds times a million is a
  // million minutes less one second, or {999'999, 59'000'000}. In a division the remaining minutes
  // pass into the microseconds, so 7 minutes by 2 is 3 minutes 30 seconds, and what is left is cut
  // towards zero.
  struct Case {
    kvs_interval iv;
    int32_t n;
    bool divide;
    int result;
    kvs_interval expected;
  } cases[] = {
      {{1, 30'000'000}, 3, false, KVS_TIME_OK, {4, 30'000'000}},
      {{1, 30'000'000}, -3, false, KVS_TIME_OK, {-4, -30'000'000}},
      {{0, 59'999'999}, 1'000'000, false, KVS_TIME_OK, {999'999, 59'000'000}},
      {{7, 0}, 2, true, KVS_TIME_OK, {3, 30'000'000}},
      {{-7, 0}, 2, true, KVS_TIME_OK, {-3, -30'000'000}},
      {{1, 1}, 3, true, KVS_TIME_OK, {0, 20'000'000}},
      {{10, 0}, 0, true, KVS_TIME_DIVZERO, {55, 55}},
      {{INT32_MIN, 0}, -1, true, KVS_TIME_BADINTERVAL, {55, 55}},
      {{INT32_MAX / 2 + 1, 0}, 2, false, KVS_TIME_BADINTERVAL, {55, 55}},
      {{INT32_MAX, 59'999'999}, 1, false, KVS_TIME_OK, {INT32_MAX, 59'999'999}},
  };
  for (const Case& c : cases) {
    // 55 marks an untouched output: the cases expected to fail list {55, 55} as their result.
    kvs_interval out{55, 55};
    int rc = c.divide ? kvs_interval_divide(c.iv, c.n, &out)
                      : kvs_interval_multiply(c.iv, c.n, &out);
    EXPECT_EQ(rc, c.result) << c.iv.minutes << (c.divide ? " / " : " * ") << c.n;
    EXPECT_EQ(out.minutes, c.expected.minutes);
    EXPECT_EQ(out.microseconds, c.expected.microseconds);
  }
}

TEST(KvTimeArithmetic, Compare) {
  int out = 9;
  EXPECT_EQ(kvs_time_compare(kvs_timestamp{5, 1}, kvs_timestamp{5, 2}, &out), KVS_TIME_OK);
  EXPECT_EQ(out, -1);
  // Unsigned: the top of the range is above the bottom.
  kvs_time_compare(kvs_time_max(), kvs_timestamp{0x7FFFFFFF, 0}, &out);
  EXPECT_EQ(out, 1);
  kvs_time_compare(kvs_timestamp{5, 2}, kvs_timestamp{5, 2}, &out);
  EXPECT_EQ(out, 0);
  // Intervals compare as signed numbers with the minutes first, so minus one minute comes before
  // five microseconds.
  kvs_interval_compare(kvs_interval{-1, 0}, kvs_interval{0, 5}, &out);
  EXPECT_EQ(out, -1);
  kvs_interval_compare(kvs_interval_max(), kvs_interval_min(), &out);
  EXPECT_EQ(out, 1);
}

TEST(KvTimeInterval, SplitAndBuild) {
  KvInterval f;
  // The sign is held once and the other fields are magnitudes: -4565 minutes split into 3 days, 4
  // hours and 5 minutes, and -6,000,007 microseconds into 6 seconds and 7 microseconds.
  ASSERT_EQ(kvs_interval_split(kvs_interval{-(3 * 1440 + 4 * 60 + 5), -6'000'007}, &f),
            KVS_TIME_OK);
  EXPECT_EQ(f.sign, -1);
  EXPECT_EQ(f.days, 3);
  EXPECT_EQ(f.hours, 4);
  EXPECT_EQ(f.minutes, 5);
  EXPECT_EQ(f.seconds, 6);
  EXPECT_EQ(f.microseconds, 7);
  kvs_interval back;
  ASSERT_EQ(kvs_interval_build(&f, &back), KVS_TIME_OK);
  EXPECT_EQ(back.minutes, -(3 * 1440 + 4 * 60 + 5));
  EXPECT_EQ(back.microseconds, -6'000'007);

  // The minimum's negation does not fit 32 bits; it must still split.
  ASSERT_EQ(kvs_interval_split(kvs_interval_min(), &f), KVS_TIME_OK);
  EXPECT_EQ(f.sign, -1);
  // The sum is done in 64 bits because the total, 2,147,483,683 minutes, is more than a 32-bit int
  // holds. The extra 35 minutes come from the minimum's microsecond part, which is itself far
  // longer than a minute.
  const int64_t total_minutes = int64_t{f.days} * 1440 + f.hours * 60 + f.minutes;
  EXPECT_EQ(total_minutes, 2147483648LL + 35);  // 2^31 µs is 35 min 47.483648 s
  EXPECT_EQ(f.seconds, 47);
  EXPECT_EQ(f.microseconds, 483'648);

  KvInterval too_many_days{1, INT32_MAX, 0, 0, 0, 0};
  EXPECT_EQ(kvs_interval_build(&too_many_days, &back), KVS_TIME_BADINTERVAL);
  // The validity check covers the total length as well as the single fields, since INT32_MAX days
  // is far more than 32 bits of minutes.
  EXPECT_EQ(kvs_interval_fields_valid(&too_many_days), 0);

  KvInterval other_sign{5, 1, 0, 0, 0, 0};  // any sign but -1 is positive
  ASSERT_EQ(kvs_interval_build(&other_sign, &back), KVS_TIME_OK);
  EXPECT_EQ(back.minutes, 1440);

  // Days may be any count that fits, but not negative, as the direction belongs to the sign field
  // alone. Hours, minutes, seconds and microseconds must each stay below one of the next larger
  // unit.
  struct ValidCase {
    KvInterval f;
    int valid;
  } valid_cases[] = {
      {{1, 3, 23, 59, 59, 999'999}, 1},
      {{-1, 0, 0, 0, 0, 1}, 1},
      {{1, 3, 24, 0, 0, 0}, 0},
      {{1, 3, 0, 60, 0, 0}, 0},
      {{1, 3, 0, 0, 60, 0}, 0},
      {{1, 3, 0, 0, 0, 1'000'000}, 0},
      {{1, -1, 0, 0, 0, 0}, 0},
  };
  for (const ValidCase& c : valid_cases) {
    EXPECT_EQ(kvs_interval_fields_valid(&c.f), c.valid) << c.f.days << " " << c.f.hours;
  }
}

TEST(KvTimePrint, TimestampLetters) {
  // With 123,456 microseconds %U prints all six digits and %c the hundredths, cut to 12 and not
  // rounded.
  const KvTimestamp t = Fields(2005, 10, 31, 23, 59, 59, 123'456);
  struct Case {
    const char* format;
    const char* text;
  } cases[] = {
      {"%D %b. %Y %H:%M:%S", "31 Oct. 2005 23:59:59"},
      {"%D-%b-%Y", "31-Oct-2005"},
      {"%B %y %m", "October 05 10"},
      {"%U %c 100%%", "123456 12 100%"},
      {"", ""},
  };
  for (const Case& c : cases) {
    char buf[64];
    ASSERT_EQ(kvs_time_split_ascii(&t, c.format, buf, sizeof buf), KVS_TIME_OK) << c.format;
    EXPECT_STREQ(buf, c.text);
  }
  char buf[16];
  const KvTimestamp early = Fields(7, 1, 2);
  ASSERT_EQ(kvs_time_split_ascii(&early, "%Y/%y/%b", buf, sizeof buf), KVS_TIME_OK);
  EXPECT_STREQ(buf, "0007/07/Jan");
}

TEST(KvTimePrint, FailuresStillTerminate) {
  const KvTimestamp t = Fields(2005, 10, 31, 23, 59, 59);
  // The size includes the terminator. A field is written whole or not at all, so ten bytes hold
  // "2005-10-" but not the day, while plain text is copied character by character until one place
  // is left. An unknown letter or a lone percent sign gives the same error even with room to
  // spare.
  struct Case {
    const char* format;
    size_t size;
    int result;
    const char* text;
  } cases[] = {
      {"%Y-%m-%D", 11, KVS_TIME_OK, "2005-10-31"},  // exactly fits with its terminator
      {"%Y-%m-%D", 10, KVS_TIME_NOSPACE, "2005-10-"},
      {"abc", 3, KVS_TIME_NOSPACE, "ab"},
      {"%Y", 4, KVS_TIME_NOSPACE, ""},
      {"%Y %s", 32, KVS_TIME_NOSPACE, "2005 "},  // %s is an interval letter
      {"%Y %", 32, KVS_TIME_NOSPACE, "2005 "},
      {"%B", 7, KVS_TIME_NOSPACE, ""},
  };
  for (const Case& c : cases) {
    char buf[48];
    std::memset(buf, 'X', sizeof buf);
    EXPECT_EQ(kvs_time_split_ascii(&t, c.format, buf, c.size), c.result) << c.format;
    EXPECT_STREQ(buf, c.text) << c.format;
    // The byte just after the stated size must keep its fill. The sizes in the table go up to 32,
    // so this index stays inside the 48 bytes.
    EXPECT_EQ(buf[c.size], 'X') << "wrote past the buffer: " << c.format;
  }
  char buf[8];
  EXPECT_EQ(kvs_time_split_ascii(&t, nullptr, buf, sizeof buf), KVS_TIME_NULLARG);
  EXPECT_EQ(kvs_time_split_ascii(&t, "%Y", nullptr, 8), KVS_TIME_NULLARG);
  EXPECT_EQ(kvs_time_ascii(kvs_time_zero(), "%Y-%m-%D %H", buf, sizeof buf), KVS_TIME_NOSPACE);
  // The second hyphen is dropped: seven characters and the terminator already fill the eight
  // bytes.
  EXPECT_STREQ(buf, "0001-01");
}

TEST(KvTimePrint, IntervalLetters) {
  char buf[64];
  const kvs_interval iv{-(3 * 1440 + 4 * 60 + 5), -6'120'007};
  ASSERT_EQ(kvs_interval_ascii(iv, "%s%D %H:%M:%S.%U", buf, sizeof buf), KVS_TIME_OK);
  EXPECT_STREQ(buf, "-3 04:05:06.120007");
  // For intervals %D is the day count without padding, and %s prints a plus as well as a minus.
  ASSERT_EQ(kvs_interval_ascii(kvs_interval{1440 * 400, 990'000}, "%s%D %c%%", buf, sizeof buf),
            KVS_TIME_OK);
  EXPECT_STREQ(buf, "+400 99%");

  // A field that does not fit gives 6, running out between fields -1.
  std::memset(buf, 'X', sizeof buf);
  EXPECT_EQ(kvs_interval_ascii(iv, "%D %H", buf, 3), KVS_TIME_IVFULL);
  EXPECT_STREQ(buf, "3 ");
  // One character of room is left here but the hour needs two digits. In the call before, "3 " and
  // its terminator had used all three bytes before %H was reached, hence the different code.
  EXPECT_EQ(kvs_interval_ascii(iv, "%H", buf, 2), KVS_TIME_NOSPACE);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(kvs_interval_ascii(iv, "%Y", buf, sizeof buf), KVS_TIME_NOSPACE);
  EXPECT_EQ(kvs_interval_ascii(iv, nullptr, buf, sizeof buf), KVS_TIME_NULLARG);
}

TEST(KvTimeParse, Timestamps) {
  // Fraction digits count by decimal place, so ".5" is 500,000 microseconds and a seventh digit is
  // dropped. The time may be left out entirely but not given in part, and trailing blanks are
  // allowed.
  struct Case {
    const char* text;
    int result;
    const char* fields;  // printed back when parsed
  } cases[] = {
      {"2005-10-31", KVS_TIME_OK, "2005-10-31 00:00:00.000000"},
      {"2005-10-31 23:59:59.5  ", KVS_TIME_OK, "2005-10-31 23:59:59.500000"},
      {"2005-10-31 23:59:59", KVS_TIME_OK, "2005-10-31 23:59:59.000000"},
      {"2005-10-31   ", KVS_TIME_OK, "2005-10-31 00:00:00.000000"},
      {"2005-10-31 01:02:03.0000071", KVS_TIME_OK, "2005-10-31 01:02:03.000007"},
      {"2005-10-31 01:02:03.1x3", KVS_TIME_OK, "2005-10-31 01:02:03.103000"},
      {"8163-12-31 23:59:59.999999", KVS_TIME_OK, "8163-12-31 23:59:59.999999"},
      {"2005-10-31 23:59", KVS_TIME_BADTIME, nullptr},
      {"2005-02-30", KVS_TIME_BADTIME, nullptr},
      {"2005-10-31 12:00:00.", KVS_TIME_BADTIME, nullptr},
      {"2005-10-31 12:00:00 x", KVS_TIME_BADTIME, nullptr},
      {"2005-10-31 x", KVS_TIME_BADTIME, nullptr},
      {"2005-10-31x", KVS_TIME_BADTIME, nullptr},
      {"2005-10", KVS_TIME_BADTIME, nullptr},
      {"2005/10/31", KVS_TIME_BADTIME, nullptr},
      {"-2005-10-31", KVS_TIME_BADTIME, nullptr},
      {"67541-10-31", KVS_TIME_BADTIME, nullptr},  // would wrap to 2005 in 16 bits
      {"8164-01-01", KVS_TIME_BADTIME, nullptr},
      {"2005-10-31 24:00:00", KVS_TIME_BADTIME, nullptr},
      {"", KVS_TIME_BADTIME, nullptr},
  };
  for (const Case& c : cases) {
    KvTimestamp f;
    EXPECT_EQ(kvs_time_parse_ascii(&f, c.text), c.result) << c.text;
    // A null text marks the cases that must fail; f starts uninitialised and is read only after a
    // successful parse.
    if (c.fields != nullptr) {
      EXPECT_EQ(Text(f), c.fields) << c.text;
    }
  }
  KvTimestamp f;
  EXPECT_EQ(kvs_time_parse_ascii(&f, nullptr), KVS_TIME_NULLARG);
}

TEST(KvTimeParse, Intervals) {
  // Ten-digit day counts must not wrap: 4294967297 would become 1 in 32 bits. Unlike the timestamp
  // parser, which reads ".1x3" as .103, this one refuses a letter within the fraction.
  struct Case {
    const char* text;
    int result;
    KvInterval expected;
  } cases[] = {
      {"-3 04:05:06.000007", KVS_TIME_OK, {-1, 3, 4, 5, 6, 7}},
      {"  +12", KVS_TIME_OK, {1, 12, 0, 0, 0, 0}},
      {"7 23:59:59.5  ", KVS_TIME_OK, {1, 7, 23, 59, 59, 500'000}},
      {"0 00:00:01.1234567", KVS_TIME_OK, {1, 0, 0, 0, 1, 123'456}},
      {"3 24:00:00", KVS_TIME_BADINTERVAL, {}},
      {"3 04:05", KVS_TIME_BADINTERVAL, {}},
      {"3 04:05:06.", KVS_TIME_BADINTERVAL, {}},
      {"3 04:05:06.x", KVS_TIME_BADINTERVAL, {}},
      {"3 04:05:06.5x", KVS_TIME_BADINTERVAL, {}},
      {"x3", KVS_TIME_BADINTERVAL, {}},
      {"", KVS_TIME_BADINTERVAL, {}},
      {"-", KVS_TIME_BADINTERVAL, {}},
      {"4294967297", KVS_TIME_BADINTERVAL, {}},
      {"2000000", KVS_TIME_BADINTERVAL, {}},  // more minutes than 32 bits hold
  };
  for (const Case& c : cases) {
    KvInterval f;
    EXPECT_EQ(kvs_interval_parse_ascii(&f, c.text), c.result) << c.text;
    if (c.result != KVS_TIME_OK) continue;
    EXPECT_EQ(f.sign, c.expected.sign) << c.text;
    EXPECT_EQ(f.days, c.expected.days) << c.text;
    EXPECT_EQ(f.hours, c.expected.hours) << c.text;
    EXPECT_EQ(f.minutes, c.expected.minutes) << c.text;
    EXPECT_EQ(f.seconds, c.expected.seconds) << c.text;
    EXPECT_EQ(f.microseconds, c.expected.microseconds) << c.text;
  }
  // Parse and print agree.
  KvInterval f;
  // The days, hours and minutes come to exactly 2,147,483,648, which fits a signed 32-bit count
  // only when negative, so this text tests the lower edge.
  ASSERT_EQ(kvs_interval_parse_ascii(&f, "-1491308 02:08:47.483648"), KVS_TIME_OK);
  char buf[40];
  ASSERT_EQ(kvs_interval_split_ascii(&f, "%s%D %H:%M:%S.%U", buf, sizeof buf), KVS_TIME_OK);
  EXPECT_STREQ(buf, "-1491308 02:08:47.483648");
}

// Sets TZ for the life of the object and restores the previous value.
class ScopedTimeZone {
 public:
  // TZ belongs to the whole process, so objects of this class must end in the reverse order of
  // their creation and no other thread may use the environment meanwhile.
  explicit ScopedTimeZone(const char* tz) {
    const char* old = std::getenv("TZ");
    had_old_ = old != nullptr;
    // The text is copied because the pointer from getenv may no longer be valid after setenv.
    if (had_old_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    // An unset TZ and an empty one are different settings, so a variable that was not there is
    // removed again and not set to an empty text.
    if (had_old_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // The C library keeps the zone it last read; without this call later conversions could still
    // use the test's zone.
    tzset();
  }

 private:
  bool had_old_ = false;
  std::string old_;
};

TEST(KvTimeLocal, ConvertsUnderExplicitZones) {
  // POSIX zone rules: no time-zone database is needed.
  struct Case {
    // POSIX offsets count westwards: "JST-9" is nine hours ahead of UTC and "HST10" ten hours
    // behind. "M3.2.0" is the second Sunday in March and "M11.1.0" the first Sunday in November.
    const char* tz;
    KvTimestamp utc;
    const char* local;
  } cases[] = {
      {"UTC0", Fields(2005, 10, 31, 23, 30), "2005-10-31 23:30:00.000000"},
      {"JST-9", Fields(2005, 10, 31, 23, 30, 15, 7), "2005-11-01 08:30:15.000007"},
      {"JST-9", Fields(2005, 12, 31, 20), "2006-01-01 05:00:00.000000"},
      {"HST10", Fields(2005, 11, 1, 5), "2005-10-31 19:00:00.000000"},
      {"HST10", Fields(2005, 3, 1, 5), "2005-02-28 19:00:00.000000"},
      {"IST-5:30", Fields(2005, 6, 30, 20, 0), "2005-07-01 01:30:00.000000"},
      {"EST5EDT,M3.2.0,M11.1.0", Fields(2005, 7, 1, 12), "2005-07-01 08:00:00.000000"},
      {"EST5EDT,M3.2.0,M11.1.0", Fields(2005, 1, 1, 12), "2005-01-01 07:00:00.000000"},
      // Far past 2038 the zone rules still apply.
      {"EST5EDT,M3.2.0,M11.1.0", Fields(2100, 7, 1, 12), "2100-07-01 08:00:00.000000"},
  };
  for (const Case& c : cases) {
    ScopedTimeZone zone(c.tz);
    const kvs_timestamp utc = Build(c.utc);
    const kvs_timestamp local = kvs_utc_to_local(utc);
    EXPECT_EQ(Text(local), c.local) << c.tz;
    const kvs_timestamp back = kvs_local_to_utc(local);
    EXPECT_EQ(back.minutes, utc.minutes) << c.tz << " " << c.local;
    EXPECT_EQ(back.microseconds, utc.microseconds) << c.tz;
  }
}

TEST(KvTimeLocal, EarlyTimesUseTheOffsetOf1970AndEndsStop) {
  ScopedTimeZone zone("JST-9");
  EXPECT_EQ(Text(kvs_utc_to_local(Build(Fields(1900, 5, 1, 10)))), "1900-05-01 19:00:00.000000");
  EXPECT_EQ(Text(kvs_local_to_utc(Build(Fields(1900, 5, 1, 19)))), "1900-05-01 10:00:00.000000");
  // Nine hours more would pass the maximum, and nine hours less would fall before zero, so these
  // two functions stop at the ends. Near them a conversion therefore cannot be undone; the field
  // versions tested next can go a day further.
  EXPECT_EQ(Text(kvs_utc_to_local(kvs_time_max())), Text(kvs_time_max()));
  EXPECT_EQ(Text(kvs_local_to_utc(kvs_time_zero())), Text(kvs_time_zero()));
}

// Every moment of the range has a local time, a day past either end where the offset
// carries it there, and that local time reads back as the moment. The day before and the
// day after are the only ones past the ends; a local time whose moment is outside the
// range is refused.
TEST(KvTimeLocal, LocalFieldsReachADayPastTheEndsAndReadBack) {
  struct Case {
    const char* tz;
    kvs_timestamp utc;
    const char* local;
  } cases[] = {
      {"JST-9", kvs_time_max(), "8164-01-01 08:59:59.999999"},
      {"JST-9", Build(Fields(8163, 12, 31, 14, 59, 59, 999999)), "8163-12-31 23:59:59.999999"},
      {"JST-9", kvs_time_zero(), "0001-01-01 09:00:00.000000"},
      {"EST5", kvs_time_zero(), "0000-12-31 19:00:00.000000"},
      {"EST5", Build(Fields(1, 1, 1, 5)), "0001-01-01 00:00:00.000000"},
      {"EST5", kvs_time_max(), "8163-12-31 18:59:59.999999"},
      {"UTC0", kvs_time_max(), "8163-12-31 23:59:59.999999"},
      {"EST5EDT,M3.2.0,M11.1.0", Build(Fields(2005, 7, 1, 12)), "2005-07-01 08:00:00.000000"},
  };
  for (const Case& c : cases) {
    ScopedTimeZone zone(c.tz);
    KvTimestamp local{};
    ASSERT_EQ(kvs_utc_to_local_fields(c.utc, &local), KVS_TIME_OK) << c.tz << " " << c.local;
    EXPECT_EQ(Text(local), c.local) << c.tz;
    kvs_timestamp back{};
    ASSERT_EQ(kvs_local_fields_to_utc(&local, &back), KVS_TIME_OK) << c.tz << " " << c.local;
    EXPECT_EQ(Text(back), Text(c.utc)) << c.tz << " " << c.local;
    // The local parser must accept what the local printer can show, including 0000-12-31 and
    // 8164-01-01, which the plain parser refuses.
    KvTimestamp parsed{};
    EXPECT_EQ(kvs_time_parse_local_ascii(&parsed, c.local), KVS_TIME_OK) << c.local;
  }
  ScopedTimeZone zone("EST5");
  kvs_timestamp utc{};
  // 8164-01-01 00:00 five hours west is past the end; two days out is no local time at all.
  for (const KvTimestamp& refused : {Fields(8164, 1, 1), Fields(0, 12, 30, 23), Fields(8164, 1, 2)}) {
    // Being on the extra day is not enough: 0000-12-31 19:00 in this zone is minute zero and is
    // accepted above, but 8164-01-01 00:00 would be 05:00 UTC on a day past the end.
    EXPECT_EQ(kvs_local_fields_to_utc(&refused, &utc), KVS_TIME_BADTIME) << Text(refused);
  }
  KvTimestamp parsed{};
  EXPECT_EQ(kvs_time_parse_local_ascii(&parsed, "8164-01-02"), KVS_TIME_BADTIME);
  EXPECT_EQ(kvs_time_parse_ascii(&parsed, "8164-01-01"), KVS_TIME_BADTIME) << "a stored value has no such day";
}

// At a change of summer time a local text stands for one moment, whatever was converted
// before it: the hour the change back repeats is read as its first moment (summer time),
// the hour the change forward skips with the offset of before the change.
TEST(KvTimeLocal, TheRepeatedAndTheSkippedHourOfASummerTimeChange) {
  ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
  const kvs_timestamp first = Build(Fields(2005, 11, 6, 5, 30));   // 01:30 EDT
  const kvs_timestamp second = Build(Fields(2005, 11, 6, 6, 30));  // 01:30 EST
  KvTimestamp a{};
  KvTimestamp b{};
  ASSERT_EQ(kvs_utc_to_local_fields(first, &a), KVS_TIME_OK);
  ASSERT_EQ(kvs_utc_to_local_fields(second, &b), KVS_TIME_OK);
  EXPECT_EQ(Text(a), "2005-11-06 01:30:00.000000");
  // The fields hold no summer-time mark, so the two moments an hour apart cannot be told apart
  // once converted, and reading them back needs a fixed choice.
  EXPECT_EQ(Text(b), Text(a));
  // Clocks go from 02:00 straight to 03:00 on this day. With the winter offset of five hours 02:30
  // is read as 07:30 UTC.
  const KvTimestamp skipped = Fields(2005, 3, 13, 2, 30);
  // Each read after a summer and after a winter time: the C library's mktime would answer
  // the repeated hour by the last offset it met.
  for (const KvTimestamp& before : {Fields(2005, 7, 1, 12), Fields(2005, 1, 1, 12)}) {
    kvs_timestamp ignored{};
    ASSERT_EQ(kvs_local_fields_to_utc(&before, &ignored), KVS_TIME_OK);
    kvs_timestamp back{};
    ASSERT_EQ(kvs_local_fields_to_utc(&a, &back), KVS_TIME_OK);
    EXPECT_EQ(Text(back), Text(first)) << Text(before);
    ASSERT_EQ(kvs_local_fields_to_utc(&skipped, &back), KVS_TIME_OK);
    EXPECT_EQ(Text(back), "2005-03-13 07:30:00.000000") << Text(before);
  }
}

TEST(KvTimeLocal, CurrentTime) {
  ScopedTimeZone zone("JST-9");
  const kvs_timestamp before = kvs_time_get();
  const kvs_timestamp local = kvs_localtime_get();
  const kvs_timestamp after = kvs_time_get();
  const int64_t now_minutes = static_cast<int64_t>(time(nullptr)) / 60 + kEpoch;
  EXPECT_LE(before.minutes, now_minutes);
  // The clock may pass into a new minute between the last two readings, so one minute of slack is
  // allowed.
  EXPECT_GE(after.minutes + 1, now_minutes);
  EXPECT_LT(before.microseconds, 60'000'000u);
  EXPECT_EQ(before.microseconds % 1000, 0u);  // millisecond resolution
  // The local time was read between two UTC readings and the zone has no summer time, so it must
  // lie between them plus nine hours.
  EXPECT_GE(local.minutes, before.minutes + 9 * 60);
  EXPECT_LE(local.minutes, after.minutes + 9 * 60);
}

TEST(KvTimeSwap, ReversesAllEightBytes) {
  uint64_t value = 0x0102030405060708ULL;
  // The swapped value is both returned and stored in place, so the caller's variable changes too.
  // A null pointer gives 0, the same answer as swapping zero.
  EXPECT_EQ(kvs_swap_uint64(&value), 0x0807060504030201ULL);
  EXPECT_EQ(value, 0x0807060504030201ULL);
  uint64_t zero = 0;
  EXPECT_EQ(kvs_swap_uint64(&zero), 0u);
  EXPECT_EQ(kvs_swap_uint64(nullptr), 0u);
}

}  // namespace kvtime_test

// Calendar arithmetic of timestamps and intervals: limits, split and build,
// field checks and the 64-bit byte swap.
#include "kvbase/kvtime.h"
#include "kvtime_internal.h"

#include <cstdint>

namespace {

using kv::time::kMicrosPerMinute;
using kv::time::kMinutesPerDay;
constexpr uint32_t kMaxMinutes = 4'293'322'559u;  // 8163-12-31 23:59
constexpr uint32_t kMaxMicros = 59'999'999u;
// Days before 8164-01-01: building any later year fails.
constexpr int64_t kMaxDaysBeforeYear = 2'981'320;

struct GregorianPeriod {
  int64_t days;
  int64_t years;
};
// Largest first; each is a whole number of years of the proleptic calendar.
constexpr GregorianPeriod kPeriods[] = {
    {146097, 400}, {36524, 100}, {7305, 20}, {1461, 4}, {365, 1}};
// Must equal the number of entries in kPeriods: kvs_time_split compares against it to tell that
// the one-year step was reached.
constexpr int kPeriodCount = 5;

// Days before the end of each month.
constexpr int kCommonMonthEnds[12] = {31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
constexpr int kLeapMonthEnds[12] = {31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};

bool IsLeapYear(int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

const int* MonthEnds(int64_t year) { return IsLeapYear(year) ? kLeapMonthEnds : kCommonMonthEnds; }

// Days in the given number of whole years counted from year 1.
int64_t DaysInWholeYears(int64_t years) {
  int64_t days = 0;
  for (const GregorianPeriod& period : kPeriods) {
    days += (years / period.years) * period.days;
    years %= period.years;
  }
  return days;
}

bool SameTimestampFields(const KvTimestamp& a, const KvTimestamp& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second && a.microsecond == b.microsecond;
}

// The sign is not compared: a zero interval given with sign -1 splits back with sign 1 and still
// counts as equal.
bool SameIntervalFields(const KvInterval& a, const KvInterval& b) {
  return a.days == b.days && a.hours == b.hours && a.minutes == b.minutes &&
         a.seconds == b.seconds && a.microseconds == b.microseconds;
}

}  // namespace

kvs_timestamp kvs_time_zero(void) { return kvs_timestamp{0, 0}; }
kvs_timestamp kvs_time_max(void) { return kvs_timestamp{kMaxMinutes, kMaxMicros}; }
kvs_interval kvs_interval_zero(void) { return kvs_interval{0, 0}; }
kvs_interval kvs_interval_min(void) { return kvs_interval{INT32_MIN, INT32_MIN}; }
// Microseconds may exceed a minute here; kvs_interval_split carries the excess, 35 whole minutes
// for INT32_MAX.
kvs_interval kvs_interval_max(void) { return kvs_interval{INT32_MAX, INT32_MAX}; }

int kvs_time_split(kvs_timestamp t, KvTimestamp* out) {
  if (out == nullptr) return KVS_TIME_NULLARG;
  int64_t days = t.minutes / kMinutesPerDay;
  int64_t years = 0;
  // Tells apart two ways of reaching remainder 0. Day 1460 gets there in the one-year step (4 *
  // 365), so it is day 366 of year 4; day 1461 gets there in the four-year step and is day 1 of
  // year 5. Likewise day 146096 is four 100-year periods and closes year 400, while day 146097 is
  // one 400-year period and opens year 401.
  int periods_used = 0;
  for (const GregorianPeriod& period : kPeriods) {
    if (days == 0) break;
    years += (days / period.days) * period.years;
    days %= period.days;
    ++periods_used;
  }
  // A leap year that closes a period has no "following year" day 0: the
  // remainder 0 then means its own day 366.
  int64_t year;
  int64_t day_of_year;
  if (years != 0 && IsLeapYear(years) && days == 0 &&
      (periods_used == kPeriodCount || (years % 400 == 0 && periods_used > 1))) {
    year = years;
    day_of_year = 366;
  } else {
    year = years + 1;
    day_of_year = days + 1;
  }
  const int* ends = MonthEnds(year);
  // Finds the first month whose end is not before the day. Day 60 is 1 March in a common year (59
  // < 60) but 29 February in a leap year.
  int month = 0;
  while (month < 11 && ends[month] < day_of_year) ++month;
  const int64_t before_month = month == 0 ? 0 : ends[month - 1];

  out->year = static_cast<uint16_t>(year);
  out->month = static_cast<uint16_t>(month + 1);
  out->day = static_cast<uint16_t>(day_of_year - before_month);
  out->hour = static_cast<uint16_t>((t.minutes % kMinutesPerDay) / 60);
  out->minute = static_cast<uint16_t>(t.minutes % 60);
  out->second = static_cast<uint16_t>(t.microseconds / 1'000'000);
  out->microsecond = t.microseconds % 1'000'000;
  return KVS_TIME_OK;
}

int kvs_time_build(const KvTimestamp* fields, kvs_timestamp* out) {
  if (fields == nullptr || out == nullptr) return KVS_TIME_NULLARG;
  // Seconds and microseconds wrap without carrying, so second 61 becomes 1. Minutes, hours and
  // days do carry: minute 90 adds an hour and a half.
  const int64_t micros =
      fields->microsecond % 1'000'000 + static_cast<int64_t>(fields->second % 60) * 1'000'000;
  int64_t minutes = fields->minute + static_cast<int64_t>(fields->hour) * 60 +
                    (static_cast<int64_t>(fields->day) - 1) * kMinutesPerDay;
  if (fields->month > 13) {
    *out = kvs_time_zero();
    return KVS_TIME_BADTIME;
  }
  // Month 0 counts as January; month 13 adds the whole year, landing in the
  // next January.
  if (fields->month >= 2) minutes += MonthEnds(fields->year)[fields->month - 2] * kMinutesPerDay;
  // Years 0 and 1 both have no days before them.
  const int64_t whole_years = fields->year > 0 ? fields->year - 1 : 0;
  const int64_t days_before_year = DaysInWholeYears(whole_years);
  // Year 8163 has 2981109 days before it and passes; year 8164 has 2981474 and fails.
  if (days_before_year > kMaxDaysBeforeYear) {
    *out = kvs_time_zero();
    return KVS_TIME_BADTIME;
  }
  minutes += days_before_year * kMinutesPerDay;
  // Out-of-range fields (day 0 of year 1, day 65535 of year 8163) must not
  // wrap into some other valid-looking time.
  if (minutes < 0 || minutes > kMaxMinutes) {
    *out = kvs_time_zero();
    return KVS_TIME_BADTIME;
  }
  out->minutes = static_cast<uint32_t>(minutes);
  out->microseconds = static_cast<uint32_t>(micros);
  return KVS_TIME_OK;
}

// Valid means that building and splitting again gives the same fields. 2023-02-29 builds without
// error but comes back as 2023-03-01, so it is rejected, as is any field that wrapped or carried.
int kvs_time_fields_valid(const KvTimestamp* fields) {
  if (fields == nullptr) return 0;
  kvs_timestamp built;
  if (kvs_time_build(fields, &built) != KVS_TIME_OK) return 0;
  KvTimestamp again;
  kvs_time_split(built, &again);
  return SameTimestampFields(*fields, again) ? 1 : 0;
}

int kvs_interval_split(kvs_interval iv, KvInterval* out) {
  if (out == nullptr) return KVS_TIME_NULLARG;
  // Work on the exact total so that the minimum (whose negation does not fit
  // 32 bits) and mixed-sign values split correctly.
  int64_t total = static_cast<int64_t>(iv.minutes) * kMicrosPerMinute + iv.microseconds;
  // The fields hold magnitudes and the sign stands apart. Minutes -1 with microseconds 30000000
  // total -30000000, which splits into sign -1 and 30 seconds.
  out->sign = 1;
  if (total < 0) {
    out->sign = -1;
    total = -total;
  }
  const int64_t minutes = total / kMicrosPerMinute;
  const int64_t micros = total % kMicrosPerMinute;
  out->days = static_cast<int32_t>(minutes / kMinutesPerDay);
  out->hours = static_cast<uint16_t>((minutes % kMinutesPerDay) / 60);
  out->minutes = static_cast<uint16_t>(minutes % 60);
  out->seconds = static_cast<uint16_t>(micros / 1'000'000);
  out->microseconds = static_cast<int32_t>(micros % 1'000'000);
  return KVS_TIME_OK;
}

// Only sign -1 negates, and it applies to both parts: 1 day, 2 hours and 3 minutes become -1563
// minutes. Unlike kvs_time_build, a result out of range leaves the output untouched.
int kvs_interval_build(const KvInterval* fields, kvs_interval* out) {
  if (fields == nullptr || out == nullptr) return KVS_TIME_NULLARG;
  int64_t micros = fields->microseconds % 1'000'000 + static_cast<int64_t>(fields->seconds % 60) * 1'000'000;
  // Summed in 64 bits so that a large day count reaches the range check below instead of
  // overflowing first.
  int64_t minutes = fields->minutes + static_cast<int64_t>(fields->hours) * 60 +
                    static_cast<int64_t>(fields->days) * kMinutesPerDay;
  if (fields->sign == -1) {
    micros = -micros;
    minutes = -minutes;
  }
  if (minutes < INT32_MIN || minutes > INT32_MAX) return KVS_TIME_BADINTERVAL;
  out->minutes = static_cast<int32_t>(minutes);
  out->microseconds = static_cast<int32_t>(micros);
  return KVS_TIME_OK;
}

// The same round trip as for timestamps: 25 hours come back as 1 day and 1 hour, and 75 seconds as
// 15, so both are rejected.
int kvs_interval_fields_valid(const KvInterval* fields) {
  if (fields == nullptr) return 0;
  kvs_interval built;
  if (kvs_interval_build(fields, &built) != KVS_TIME_OK) return 0;
  KvInterval again;
  kvs_interval_split(built, &again);
  return SameIntervalFields(*fields, again) ? 1 : 0;
}

// Swaps in place and also returns the new value: 0x0102030405060708 becomes 0x0807060504030201. A
// return of 0 means either a null pointer or a stored zero, which is its own swap.
uint64_t kvs_swap_uint64(uint64_t* value) {
  if (value == nullptr || *value == 0) return 0;
  *value = __builtin_bswap64(*value);
  return *value;
}

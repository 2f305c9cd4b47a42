// DATE and SYSTEMTIME. A DATE is a day count from 1899-12-30 with the time of day as a
// fraction; before that day the integer part counts back while the fraction still
// counts forward (-1.25 is 1899-12-29 06:00).
#include <cmath>

#include "kvcom/api.h"
#include "vartime_internal.h"

namespace kv::com {
namespace {

// Converts between calendar fields and DATE values by way of a signed day count from 1970-01-01,
// which kDateEpoch shifts to the DATE origin. Encoding validates the fields first, then joins days
// and milliseconds into one double. Decoding splits the double, rounds to a millisecond and
// rebuilds the fields. Both return 0 on refused input, leaving the output untouched, and 1 on
// success.
constexpr int kMinYear = 100;
constexpr int kMaxYear = 9999;
constexpr int64_t kMillisecondsPerDay = 86400000;

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  // January and February count as months of the year before, so a leap day falls at the year's
  // end.
  year -= month <= 2;
  // Rounds down for negative years too: year -1 gives era -1, where plain division would give 0.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<int64_t>(day_of_era) - 719468;
}

void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned day_of_era = static_cast<unsigned>(days - era * 146097);
  // Takes out the leap days before dividing. The last term keeps the final day of an era, 146096,
  // in year 399 instead of 400.
  const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned mp = (5 * day_of_year + 2) / 153;
  *day = day_of_year - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int64_t>(year_of_era) + era * 400 + (*month <= 2);
}

// Comes to -25569.
const int64_t kDateEpoch = DaysFromCivil(1899, 12, 30);

bool IsLeap(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned DaysInMonth(unsigned year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

}  // namespace

bool ValidSystemTime(const SYSTEMTIME& t) {
  // The month test must stay ahead of DaysInMonth, which indexes its table with month - 1.
  // wDayOfWeek is not checked.
  return t.wYear >= kMinYear && t.wYear <= kMaxYear && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
         t.wDay <= DaysInMonth(t.wYear, t.wMonth) && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 &&
         t.wMilliseconds < 1000;
}

}  // namespace kv::com

using kv::com::CivilFromDays;
using kv::com::DaysFromCivil;
using kv::com::kDateEpoch;
using kv::com::kMillisecondsPerDay;

extern "C" {

INT SystemTimeToVariantTime(const SYSTEMTIME* time, DATE* date) {
  if (time == nullptr || date == nullptr || !kv::com::ValidSystemTime(*time)) return 0;
  const int64_t days = DaysFromCivil(time->wYear, time->wMonth, time->wDay) - kDateEpoch;
  const int64_t ms = ((time->wHour * 60 + time->wMinute) * 60 + time->wSecond) * int64_t{1000} + time->wMilliseconds;
  // 06:00 gives 0.25, which is subtracted when days is negative: day -1 becomes -1.25, not -0.75.
  const double fraction = static_cast<double>(ms) / static_cast<double>(kMillisecondsPerDay);
  *date = days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
  return 1;
}

INT VariantTimeToSystemTime(DATE date, SYSTEMTIME* time) {
  if (time == nullptr || !std::isfinite(date)) return 0;
  // Beyond these the day count cannot name a year from 100 to 9999.
  if (date < -700000.0 || date > 3000000.0) return 0;
  // Truncation, not floor, fits the DATE form: -1.25 splits into day -1 and 0.25, or 21600000 ms.
  int64_t days = static_cast<int64_t>(std::trunc(date));
  int64_t ms = std::llround(std::fabs(date - static_cast<double>(days)) * static_cast<double>(kMillisecondsPerDay));
  if (ms >= kMillisecondsPerDay) {  // rounded up to the next midnight
    ms -= kMillisecondsPerDay;
    // Adding is right before the epoch as well, since the time of day runs forward there.
    days += 1;
  }
  int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  CivilFromDays(days + kDateEpoch, &year, &month, &day);
  // The range test above is looser than the year limits, so the exact check is here, before the
  // first write to *time.
  if (year < 100 || year > 9999) return 0;
  time->wYear = static_cast<WORD>(year);
  time->wMonth = static_cast<WORD>(month);
  time->wDay = static_cast<WORD>(day);
  // 1970-01-01 was a Thursday.
  const int64_t from_thursday = (days + kDateEpoch) % 7;
  // The remainder can be negative, hence the 7; the 4 makes Sunday 0. Day 0 gives -5, then 6, a
  // Saturday.
  time->wDayOfWeek = static_cast<WORD>((from_thursday + 7 + 4) % 7);
  time->wHour = static_cast<WORD>(ms / 3600000);
  time->wMinute = static_cast<WORD>(ms / 60000 % 60);
  time->wSecond = static_cast<WORD>(ms / 1000 % 60);
  time->wMilliseconds = static_cast<WORD>(ms % 1000);
  return 1;
}

}  // extern "C"

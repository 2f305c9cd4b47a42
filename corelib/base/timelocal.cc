// Current time and conversion between UTC and local time.
#include <time.h>

#include <cstdint>
#include <mutex>

#include "kvbase/kvthread.h"
#include "kvbase/kvtime.h"

namespace {

constexpr int64_t kEpochMinutes = KVS_TIME_UNIX_EPOCH_MINUTES;

// The local-time conversion back to seconds reads the process-wide
// time-zone state as the calendar splits do; it runs one at a time too.
std::mutex& MakeTimeMutex() {
  static std::mutex mutex;
  return mutex;
}

// Seconds since 1970 of a timestamp; earlier times use 1970-01-01 00:00 so
// they get the zone's offset in force then.
time_t UnixSecondsOf(kvs_timestamp t) {
  if (t.minutes < kEpochMinutes) return 0;
  return static_cast<time_t>((static_cast<int64_t>(t.minutes) - kEpochMinutes) * 60);
}

// Hour correction for two calendar splits of one moment that fall on
// different days: +1 when the first is a day ahead of the second, -1 when
// behind, 0 on the same day. Month ends make the day difference jump to
// -27..-30 or 27..30.
int DayShift(const struct tm& first, const struct tm& second) {
  const int d = first.tm_mday - second.tm_mday;
  if (d == 1 || (d >= -30 && d <= -27)) return 1;
  if (d == -1 || (d >= 27 && d <= 30)) return -1;
  return 0;
}

// Adds an offset in minutes, stopping at the ends of the timestamp range.
kvs_timestamp ShiftMinutes(kvs_timestamp t, int64_t offset_minutes) {
  kvs_timestamp shifted;
  const kvs_interval offset{static_cast<int32_t>(offset_minutes), 0};
  if (kvs_time_add(t, offset, &shifted) != KVS_TIME_OK) return kvs_time_max();
  return shifted;
}

}  // namespace

kvs_timestamp kvs_time_get(void) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t seconds = now.tv_sec;
  const int64_t millis = now.tv_nsec / 1'000'000;
  kvs_timestamp t;
  t.minutes = static_cast<uint32_t>(seconds / 60 + kEpochMinutes);
  t.microseconds = static_cast<uint32_t>((seconds % 60 * 1000 + millis) * 1000);
  return t;
}

kvs_timestamp kvs_localtime_get(void) { return kvs_utc_to_local(kvs_time_get()); }

namespace {

// Minutes local time is ahead of universal time at the moment `utc`.
int64_t LocalOffset(kvs_timestamp utc) {
  const time_t seconds = UnixSecondsOf(utc);
  struct tm as_utc {};
  struct tm as_local {};
  kvs_gmtime(seconds, &as_utc);
  kvs_localtime(seconds, &as_local);
  const int utc_hour = as_utc.tm_hour + 24 * DayShift(as_utc, as_local);
  return (as_local.tm_hour - utc_hour) * 60 + as_local.tm_min - as_utc.tm_min;
}

// Minutes universal time is ahead of the local time `local`; 0 when the zone cannot tell.
int64_t UtcOffset(kvs_timestamp local) {
  KvTimestamp fields;
  kvs_time_split(local, &fields);
  struct tm as_local {};
  as_local.tm_sec = fields.second;
  as_local.tm_min = fields.minute;
  as_local.tm_hour = fields.hour;
  as_local.tm_mday = fields.day;
  as_local.tm_mon = fields.month - 1;
  as_local.tm_year = (fields.year < 1970 ? 1970 : fields.year) - 1900;
  as_local.tm_isdst = -1;
  time_t seconds;
  {
    std::lock_guard<std::mutex> lock(MakeTimeMutex());
    tzset();
    seconds = mktime(&as_local);  // normalises as_local too
  }
  if (seconds == static_cast<time_t>(-1)) return 0;
  struct tm as_utc {};
  kvs_gmtime(seconds, &as_utc);
  int utc_hour = as_utc.tm_hour;
  int local_hour = as_local.tm_hour;
  const int shift = DayShift(as_utc, as_local);
  if (shift > 0) utc_hour += 24;
  if (shift < 0) local_hour += 24;
  return (utc_hour - local_hour) * 60 + as_utc.tm_min - as_local.tm_min;
}

// The moment shifted by whole minutes; the time module's code for a result outside the
// timestamp range.
int ShiftChecked(kvs_timestamp t, int64_t offset_minutes, kvs_timestamp* out) {
  // The addition of the time module stops at the zero timestamp; here that end refuses too.
  if (static_cast<int64_t>(t.minutes) + offset_minutes < 0) return KVS_TIME_BADTIME;
  return kvs_time_add(t, kvs_interval{static_cast<int32_t>(offset_minutes), 0}, out);
}

}  // namespace

kvs_timestamp kvs_utc_to_local(kvs_timestamp utc) { return ShiftMinutes(utc, LocalOffset(utc)); }

kvs_timestamp kvs_local_to_utc(kvs_timestamp local) { return ShiftMinutes(local, UtcOffset(local)); }

int kvs_utc_to_local_checked(kvs_timestamp utc, kvs_timestamp* local) {
  return ShiftChecked(utc, LocalOffset(utc), local);
}

int kvs_local_to_utc_checked(kvs_timestamp local, kvs_timestamp* utc) {
  return ShiftChecked(local, UtcOffset(local), utc);
}

// Current time and conversion between UTC and local time.
#include <time.h>

#include <cstdint>
#include <initializer_list>

#include "kvbase/kvthread.h"
#include "kvbase/kvtime.h"
#include "kvtime_internal.h"

namespace {

constexpr int64_t kEpochMinutes = KVS_TIME_UNIX_EPOCH_MINUTES;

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

KvTimestamp Fields(kvs_timestamp t) {
  KvTimestamp fields;
  kvs_time_split(t, &fields);
  return fields;
}

// A local time may lie a day past either end of the range: on 0000-12-31, the day before
// the first, or on 8164-01-01, the day after the last. Such a day is handled as the day
// next to it inside the range, a whole day's minutes away.
using kv::time::kMinutesPerDay;

// The fields of the minute counted from 0001-01-01 00:00 (negative for year 0) and the
// microseconds within it; KVS_TIME_BADTIME more than a day past either end.
int FieldsOfMinute(int64_t minute, uint32_t microseconds, KvTimestamp* out) {
  const int64_t last = kvs_time_max().minutes;
  if (minute < -kMinutesPerDay || minute > last + kMinutesPerDay) return KVS_TIME_BADTIME;
  const int64_t shift = minute < 0 ? kMinutesPerDay : minute > last ? -kMinutesPerDay : 0;
  kvs_time_split(kvs_timestamp{static_cast<uint32_t>(minute + shift), microseconds}, out);
  if (shift > 0) *out = KvTimestamp{0, 12, 31, out->hour, out->minute, out->second, out->microsecond};
  if (shift < 0) *out = KvTimestamp{8164, 1, 1, out->hour, out->minute, out->second, out->microsecond};
  return KVS_TIME_OK;
}

// The minute of valid fields, which may lie on 0000-12-31 or 8164-01-01; false for others.
bool MinuteOfFields(const KvTimestamp& fields, int64_t* minute) {
  KvTimestamp inside = fields;
  int64_t shift = 0;
  if (fields.year == 0 && fields.month == 12 && fields.day == 31) {
    inside.year = 1, inside.month = 1, inside.day = 1;
    shift = -kMinutesPerDay;
  } else if (fields.year == 8164 && fields.month == 1 && fields.day == 1) {
    inside.year = 8163, inside.month = 12, inside.day = 31;
    shift = kMinutesPerDay;
  }
  kvs_timestamp t;
  if (!kvs_time_fields_valid(&inside) || kvs_time_build(&inside, &t) != KVS_TIME_OK) return false;
  *minute = static_cast<int64_t>(t.minutes) + shift;
  return true;
}

// Minutes local time is ahead of universal time at the minute `minute` (counted from
// 0001-01-01 00:00 UTC), taken at the nearest end of the range outside it.
int64_t LocalOffsetAt(int64_t minute) {
  const int64_t last = kvs_time_max().minutes;
  const int64_t inside = minute < 0 ? 0 : minute > last ? last : minute;
  return LocalOffset(kvs_timestamp{static_cast<uint32_t>(inside), 0});
}

// Minutes universal time is ahead of the local time at the wall-clock minute `local`
// (counted as MinuteOfFields counts): the offset of the first moment whose local time it
// is. A local time that a change of offset repeats (the hour back from summer time) is its
// first moment; one that a change skips (the hour forward into summer time) is read with
// the offset of before the change. Both offsets around a local time are the zone's a day
// before and a day after it, so the rule is the zone's own, whatever was converted before
// (the C library's mktime answers a repeated hour by the last offset it met).
int64_t UtcOffsetAt(int64_t local) {
  const int64_t before = LocalOffsetAt(local - kMinutesPerDay);
  const int64_t after = LocalOffsetAt(local + kMinutesPerDay);
  // The larger offset gives the earlier moment.
  const int64_t first = before > after ? before : after;
  const int64_t second = before > after ? after : before;
  for (const int64_t offset : {first, second}) {
    if (LocalOffsetAt(local - offset) == offset) return -offset;
  }
  return -before;
}

// The same for the local time `fields`; 0 for fields that name no local time.
int64_t UtcOffset(const KvTimestamp& fields) {
  int64_t local = 0;
  return MinuteOfFields(fields, &local) ? UtcOffsetAt(local) : 0;
}

}  // namespace

kvs_timestamp kvs_utc_to_local(kvs_timestamp utc) { return ShiftMinutes(utc, LocalOffset(utc)); }

kvs_timestamp kvs_local_to_utc(kvs_timestamp local) { return ShiftMinutes(local, UtcOffset(Fields(local))); }

int kvs_utc_to_local_fields(kvs_timestamp utc, KvTimestamp* local) {
  if (local == nullptr) return KVS_TIME_NULLARG;
  if (utc.minutes > kvs_time_max().minutes || utc.microseconds >= kv::time::kMicrosPerMinute) return KVS_TIME_BADTIME;
  return FieldsOfMinute(static_cast<int64_t>(utc.minutes) + LocalOffset(utc), utc.microseconds, local);
}

int kvs_local_fields_to_utc(const KvTimestamp* local, kvs_timestamp* utc) {
  if (local == nullptr || utc == nullptr) return KVS_TIME_NULLARG;
  int64_t minute = 0;
  if (!MinuteOfFields(*local, &minute)) return KVS_TIME_BADTIME;
  const int64_t universal = minute + UtcOffsetAt(minute);
  if (universal < 0 || universal > kvs_time_max().minutes) return KVS_TIME_BADTIME;
  utc->minutes = static_cast<uint32_t>(universal);
  utc->microseconds = static_cast<uint32_t>(local->second) * 1'000'000 + local->microsecond;
  return KVS_TIME_OK;
}

int kvs_local_fields_valid(const KvTimestamp* local) {
  int64_t minute = 0;
  return local != nullptr && MinuteOfFields(*local, &minute) ? 1 : 0;
}

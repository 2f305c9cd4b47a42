// Arithmetic and comparison of timestamps and intervals.
#include <cstdint>

#include "kvbase/kvtime.h"
#include "kvtime_internal.h"

namespace {

using kv::time::kMicrosPerMinute;

// Exact microsecond totals: every value of either type fits 64 bits with
// room for one addition, so nothing here can wrap.
int64_t TotalMicros(kvs_timestamp t) {
  // Widening comes before the product, so 2 minutes and 5 microseconds give 120,000,005.
  return static_cast<int64_t>(t.minutes) * kMicrosPerMinute + t.microseconds;
}
int64_t TotalMicros(kvs_interval iv) {
  return static_cast<int64_t>(iv.minutes) * kMicrosPerMinute + iv.microseconds;
}

// Splits a total into an interval whose fields share its sign. False when
// the minutes do not fit 32 bits.
bool IntervalFromTotal(int64_t total, kvs_interval* out) {
  // A total of -90,000,000 becomes -1 minute and -30,000,000 microseconds, so both fields carry
  // the sign.
  const int64_t minutes = total / kMicrosPerMinute;  // both truncate toward zero
  const int64_t micros = total % kMicrosPerMinute;
  // Only the minutes need a check: the remainder is always under one minute in size. On false,
  // *out is left unwritten.
  if (minutes < INT32_MIN || minutes > INT32_MAX) return false;
  out->minutes = static_cast<int32_t>(minutes);
  out->microseconds = static_cast<int32_t>(micros);
  return true;
}

// Takes 64-bit values so that unsigned timestamp fields and signed interval fields both arrive
// unchanged.
int CompareValues(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

int kvs_time_add(kvs_timestamp t, kvs_interval iv, kvs_timestamp* out) {
  if (out == nullptr) return KVS_TIME_NULLARG;
  const int64_t total = TotalMicros(t) + TotalMicros(iv);
  // The two ends differ: past the maximum is an error that leaves *out alone, while below zero
  // succeeds with the zero timestamp. ShiftMinutes in timelocal.cc relies on this when it turns a
  // failure into kvs_time_max().
  if (total > TotalMicros(kvs_time_max())) return KVS_TIME_BADTIME;
  if (total < 0) {
    *out = kvs_time_zero();  // the value stops at the zero timestamp
    return KVS_TIME_OK;
  }
  // The total now lies between zero and the maximum, so neither unsigned cast can meet a negative
  // value.
  out->minutes = static_cast<uint32_t>(total / kMicrosPerMinute);
  out->microseconds = static_cast<uint32_t>(total % kMicrosPerMinute);
  return KVS_TIME_OK;
}

int kvs_time_sub(kvs_timestamp t, kvs_interval iv, kvs_timestamp* out) {
  if (out == nullptr) return KVS_TIME_NULLARG;
  // Subtracts totals instead of negating the interval, since -INT32_MIN does not fit its 32-bit
  // field.
  const int64_t total = TotalMicros(t) - TotalMicros(iv);
  // Subtracting a negative interval moves forward, so the upper end needs its check here too.
  if (total > TotalMicros(kvs_time_max())) return KVS_TIME_BADTIME;
  if (total < 0) {
    *out = kvs_time_zero();
    return KVS_TIME_OK;
  }
  out->minutes = static_cast<uint32_t>(total / kMicrosPerMinute);
  out->microseconds = static_cast<uint32_t>(total % kMicrosPerMinute);
  return KVS_TIME_OK;
}

int kvs_time_diff(kvs_timestamp a, kvs_timestamp b, kvs_interval* out) {
  if (out == nullptr) return KVS_TIME_NULLARG;
  kvs_interval diff;
  // The result is negative when a is earlier than b. Unsigned minutes can lie further apart than a
  // signed 32-bit field holds, which gives KVS_TIME_BADINTERVAL.
  if (!IntervalFromTotal(TotalMicros(a) - TotalMicros(b), &diff)) return KVS_TIME_BADINTERVAL;
  *out = diff;
  return KVS_TIME_OK;
}

int kvs_interval_add(kvs_interval a, kvs_interval b, kvs_interval* out) {
  if (out == nullptr) return KVS_TIME_NULLARG;
  kvs_interval sum;
  if (!IntervalFromTotal(TotalMicros(a) + TotalMicros(b), &sum)) return KVS_TIME_BADINTERVAL;
  *out = sum;
  return KVS_TIME_OK;
}

int kvs_interval_sub(kvs_interval a, kvs_interval b, kvs_interval* out) {
  if (out == nullptr) return KVS_TIME_NULLARG;
  kvs_interval difference;
  if (!IntervalFromTotal(TotalMicros(a) - TotalMicros(b), &difference)) {
    return KVS_TIME_BADINTERVAL;
  }
  *out = difference;
  return KVS_TIME_OK;
}

int kvs_interval_multiply(kvs_interval iv, int32_t n, kvs_interval* out) {
  if (out == nullptr) return KVS_TIME_NULLARG;
  // Fields multiply separately: each product fits 64 bits exactly.
  const int64_t scaled_micros = static_cast<int64_t>(iv.microseconds) * n;
  const int64_t carry = scaled_micros / kMicrosPerMinute;
  // For 1 minute 40,000,000 microseconds times 2, the 80,000,000 carries 1, giving 3 minutes and
  // 20,000,000 microseconds. Multiplying one combined total could exceed 64 bits.
  const int64_t minutes = static_cast<int64_t>(iv.minutes) * n + carry;
  const int64_t micros = scaled_micros - carry * kMicrosPerMinute;
  if (minutes < INT32_MIN || minutes > INT32_MAX) return KVS_TIME_BADINTERVAL;
  out->minutes = static_cast<int32_t>(minutes);
  out->microseconds = static_cast<int32_t>(micros);
  return KVS_TIME_OK;
}

int kvs_interval_divide(kvs_interval iv, int32_t n, kvs_interval* out) {
  if (out == nullptr) return KVS_TIME_NULLARG;
  if (n == 0) return KVS_TIME_DIVZERO;
  const int64_t minutes = static_cast<int64_t>(iv.minutes) / n;
  const int64_t remainder = static_cast<int64_t>(iv.minutes) % n;
  // Minutes left over are divided as microseconds: 5 minutes by 2 gives 2, remainder 1, then
  // 60,000,000 / 2 = 30,000,000. Fractions of a microsecond are dropped toward zero.
  const int64_t micros = (remainder * kMicrosPerMinute + iv.microseconds) / n;
  // Dividing INT32_MIN by -1 gives 2147483648, one more than either field can hold.
  if (minutes < INT32_MIN || minutes > INT32_MAX || micros < INT32_MIN || micros > INT32_MAX) {
    return KVS_TIME_BADINTERVAL;
  }
  out->minutes = static_cast<int32_t>(minutes);
  out->microseconds = static_cast<int32_t>(micros);
  return KVS_TIME_OK;
}

// The order goes to *out as -1, 0 or 1; the return value is only the status.
int kvs_time_compare(kvs_timestamp a, kvs_timestamp b, int* out) {
  if (out == nullptr) return KVS_TIME_NULLARG;
  *out = a.minutes != b.minutes ? CompareValues(a.minutes, b.minutes)
                                : CompareValues(a.microseconds, b.microseconds);
  return KVS_TIME_OK;
}

// Microseconds decide only between equal minutes, which presumes fields in the form
// IntervalFromTotal produces: one shared sign and less than a minute of microseconds.
int kvs_interval_compare(kvs_interval a, kvs_interval b, int* out) {
  if (out == nullptr) return KVS_TIME_NULLARG;
  *out = a.minutes != b.minutes ? CompareValues(a.minutes, b.minutes)
                                : CompareValues(a.microseconds, b.microseconds);
  return KVS_TIME_OK;
}

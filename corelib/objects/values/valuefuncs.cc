// Numeric, timestamp and interval functions of the client interface over the base
// routines, with their local results mapped to client statuses.
#include "kvobjects/valuefuncs.h"

#include <cstring>

#include "kvobjects/errstate.h"

namespace {

// The value functions' failures carry their own text, so that no earlier call's text
// stands for them.
KvStatus Reported(KvStatus status) { return KV_STS_SUCCESS(status) ? status : KvSetError(status); }

// A print's failure; for a text that does not fit, the bytes it needs as the text's
// argument (found by printing into room of our own).
template <typename Print>
KvStatus PrintReported(KvStatus status, Print print) {
  // Only a full buffer leads to a second print; other results, success included, take the common
  // path.
  if (status != STS_KORVANE_NOTENOUGHSPACE) return Reported(status);
  char room[1024];
  // When the text doesn't fit in 1024 bytes either, its length stays unknown and the status is
  // reported without an argument.
  if (!KV_STS_SUCCESS(print(room, sizeof room))) return KvSetError(status);
  // One more than the length, for the terminator: "1-1-2" has 5 characters and needs 6 bytes.
  return KvSetErrorArgs(status, 1, static_cast<int32_t>(strlen(room) + 1));
}

}  // namespace

// Works in place: no separate result is passed, so value is both the input and the only place for
// the outcome.
KvStatus KvNumericSetPrecScale(KvNumeric* value, int precision, int scale) {
  return Reported(KvNumericStatus(numeric_rescale(nullptr, value, precision, scale)));
}

// The base routines take the result last while these functions take it first, so the arguments
// change places in each call.
KvStatus KvNumericAddLong(KvNumeric* result, const KvNumeric* left, int64_t right) {
  return Reported(KvNumericStatus(kvs_add_numeric_kv64(left, right, result)));
}
KvStatus KvNumericSubtractLong(KvNumeric* result, const KvNumeric* left, int64_t right) {
  return Reported(KvNumericStatus(kvs_subtract_numeric_kv64(left, right, result)));
}
// Subtraction depends on the order of its operands, so a long on the left needs a function of its
// own, as it does in division; addition and multiplication do without one.
KvStatus KvLongSubtractNumeric(KvNumeric* result, int64_t left, const KvNumeric* right) {
  return Reported(KvNumericStatus(kvs_subtract_kv64_numeric(left, right, result)));
}
KvStatus KvNumericMultiplyLong(KvNumeric* result, const KvNumeric* left, int64_t right) {
  return Reported(KvNumericStatus(kvs_multiply_numeric_kv64(left, right, result)));
}
KvStatus KvNumericDivideLong(KvNumeric* result, const KvNumeric* left, int64_t right) {
  return Reported(KvNumericStatus(kvs_divide_numeric_kv64(left, right, result)));
}
KvStatus KvLongDivideNumeric(KvNumeric* result, int64_t left, const KvNumeric* right) {
  return Reported(KvNumericStatus(kvs_divide_kv64_numeric(left, right, result)));
}
KvStatus KvNumericCompareLong(int* order, const KvNumeric* left, int64_t right) {
  return Reported(KvNumericStatus(kvs_numeric_kv64_compare(left, right, order)));
}

namespace {

// Stored forms of the caller's split values. Each step's local result is kept so that
// the first failure is the one reported.
int BuildTimestamp(const KvTimestamp* fields, kvs_timestamp* out) { return kvs_time_build(fields, out); }
int BuildInterval(const KvInterval* fields, kvs_interval* out) { return kvs_interval_build(fields, out); }

using TimestampOp = int (*)(kvs_timestamp, kvs_interval, kvs_timestamp*);
using IntervalOp = int (*)(kvs_interval, kvs_interval, kvs_interval*);
using IntervalScaleOp = int (*)(kvs_interval, int32_t, kvs_interval*);

// The path for a timestamp changed by an interval: both are built into stored form, op works on
// those, and the outcome is split back into fields. The result is written only in the last step,
// after the inputs have been read, so it may be the same object as timestamp.
KvStatus TimestampWithInterval(TimestampOp op, KvTimestamp* result, const KvTimestamp* timestamp,
                               const KvInterval* interval) {
  // Left unset on purpose of the chain below: each is read only after the step that fills it has
  // returned KVS_TIME_OK.
  kvs_timestamp t;
  kvs_interval iv;
  kvs_timestamp out;
  int local = BuildTimestamp(timestamp, &t);
  if (local == KVS_TIME_OK) local = BuildInterval(interval, &iv);
  if (local == KVS_TIME_OK) local = op(t, iv, &out);
  if (local == KVS_TIME_OK) local = kvs_time_split(out, result);
  return Reported(KvTimeStatus(local));
}

// Left is built before right, so when both are invalid the error reported is that of left.
KvStatus IntervalWithInterval(IntervalOp op, KvInterval* result, const KvInterval* left,
                              const KvInterval* right) {
  kvs_interval a;
  kvs_interval b;
  kvs_interval out;
  int local = BuildInterval(left, &a);
  if (local == KVS_TIME_OK) local = BuildInterval(right, &b);
  if (local == KVS_TIME_OK) local = op(a, b, &out);
  if (local == KVS_TIME_OK) local = kvs_interval_split(out, result);
  return Reported(KvTimeStatus(local));
}

// The integer goes to op as it is, with no range check here; a factor or divisor that op can't
// accept shows up as its local result.
KvStatus IntervalByInteger(IntervalScaleOp op, KvInterval* result, const KvInterval* interval, int32_t n) {
  kvs_interval iv;
  kvs_interval out;
  int local = BuildInterval(interval, &iv);
  if (local == KVS_TIME_OK) local = op(iv, n, &out);
  if (local == KVS_TIME_OK) local = kvs_interval_split(out, result);
  return Reported(KvTimeStatus(local));
}

}  // namespace

KV_BEGIN_C

KvStatus KvNumericBuild(KvNumeric* result, const char* text, int precision, int scale) {
  return Reported(KvNumericStatus(kvs_numeric_build(text, precision, scale, result)));
}

KvStatus KvNumericAdd(KvNumeric* result, const KvNumeric* left, const KvNumeric* right) {
  return Reported(KvNumericStatus(kvs_add_numeric(left, right, result)));
}

KvStatus KvNumericSubtract(KvNumeric* result, const KvNumeric* left, const KvNumeric* right) {
  return Reported(KvNumericStatus(kvs_subtract_numeric(left, right, result)));
}

KvStatus KvNumericMultiply(KvNumeric* result, const KvNumeric* left, const KvNumeric* right) {
  return Reported(KvNumericStatus(kvs_multiply_numeric(left, right, result)));
}

KvStatus KvNumericDivide(KvNumeric* result, const KvNumeric* left, const KvNumeric* right) {
  return Reported(KvNumericStatus(kvs_divide_numeric(left, right, result)));
}

KvStatus KvNumericCompare(int* order, const KvNumeric* left, const KvNumeric* right) {
  // Checked here because the comparison writes its answer through order; the result's sign is not
  // part of the returned status.
  if (order == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  return Reported(KvNumericStatus(kvs_compare_numeric(left, right, order)));
}

KvStatus KvNumericPrint(char* buffer, size_t size, const KvNumeric* value) {
  // Kept as a function of buffer and room, since PrintReported may run the same print a second
  // time to find the size needed.
  const auto print = [&](char* to, size_t room) { return KvNumericStatus(kvs_print_numeric(value, to, room)); };
  return PrintReported(print(buffer, size), print);
}

KvStatus KvNumericFromLong(KvNumeric* result, int64_t value) {
  return Reported(KvNumericStatus(kvs_kv64_to_numeric(value, result)));
}

// The mode only picks the routine, and the value and scale go to it unchanged. Modes 0 and 2 share
// one routine, so they give the same result.
KvStatus KvNumericRound(KvNumeric* result, const KvNumeric* value, int scale, int mode) {
  // Stays null only until a mode matches; an unknown mode returns from the default branch, so the
  // call below has a routine to run.
  int (*round)(KvNumeric*, const KvNumeric*, int) = nullptr;
  switch (mode) {
    case 0:
    case 2:
      round = numeric_round_half_up;
      break;
    case 1:
      round = numeric_round_ceiling;
      break;
    case 3:
      round = numeric_round_half_even;
      break;
    case 4:
      round = numeric_truncate;
      break;
    case 5:
      round = numeric_round_floor;
      break;
    default:
      // The refused mode is passed as the error's argument, so the message can name it, and result
      // is left untouched.
      return KvSetErrorArgs(STS_KORVANE_INVALOPTION, 1, mode);
  }
  return Reported(KvNumericStatus(round(result, value, scale)));
}

// Works from the text and not from a built numeric, so a caller can learn the precision before
// choosing one for KvNumericBuild.
KvStatus KvNumericGetPrecision(int* precision, const char* text) {
  return Reported(KvNumericStatus(kvs_get_precision(text, precision)));
}

KvStatus KvNumericGetScale(int* scale, const char* text) {
  return Reported(KvNumericStatus(kvs_get_scale(text, scale)));
}

KvStatus KvNumericToDouble(double* result, const KvNumeric* value) {
  return Reported(KvNumericStatus(kvs_numeric_to_double(value, result)));
}

// This base routine takes the result first, unlike kvs_numeric_to_double above.
KvStatus KvNumericFromDouble(KvNumeric* result, double value) {
  return Reported(KvNumericStatus(kvs_double_to_numeric(result, value)));
}

// Result first here as well, so the order of arguments can't be copied from one conversion to the
// next.
KvStatus KvNumericToLong(int64_t* result, const KvNumeric* value) {
  return Reported(KvNumericStatus(kvs_numeric_to_long(result, value)));
}

// The fields are split straight from the stored time, with no conversion to local time.
KvStatus KvTimestampGetCurrent(KvTimestamp* result) {
  return Reported(KvTimeStatus(kvs_time_split(kvs_time_get(), result)));
}

KvStatus KvTimestampAdd(KvTimestamp* result, const KvTimestamp* timestamp, const KvInterval* interval) {
  return TimestampWithInterval(kvs_time_add, result, timestamp, interval);
}

KvStatus KvTimestampSubtract(KvTimestamp* result, const KvTimestamp* timestamp, const KvInterval* interval) {
  return TimestampWithInterval(kvs_time_sub, result, timestamp, interval);
}

// Takes two timestamps and gives an interval, so TimestampWithInterval doesn't fit, but the chain
// is the same: build both, apply the operation, split the outcome. Left and right keep their
// order, on which the difference depends.
KvStatus KvTimestampDiff(KvInterval* result, const KvTimestamp* left, const KvTimestamp* right) {
  kvs_timestamp a;
  kvs_timestamp b;
  kvs_interval out;
  int local = BuildTimestamp(left, &a);
  if (local == KVS_TIME_OK) local = BuildTimestamp(right, &b);
  if (local == KVS_TIME_OK) local = kvs_time_diff(a, b, &out);
  if (local == KVS_TIME_OK) local = kvs_interval_split(out, result);
  return Reported(KvTimeStatus(local));
}

KvStatus KvTimestampCompare(int* order, const KvTimestamp* left, const KvTimestamp* right) {
  if (order == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  kvs_timestamp a;
  kvs_timestamp b;
  // Both sides are built first, so fields that don't form a valid timestamp are reported as an
  // error and order is not set by a comparison.
  int local = BuildTimestamp(left, &a);
  if (local == KVS_TIME_OK) local = BuildTimestamp(right, &b);
  if (local == KVS_TIME_OK) local = kvs_time_compare(a, b, order);
  return Reported(KvTimeStatus(local));
}

KvStatus KvTimestampBuild(KvTimestamp* result, const char* text, int utc) {
  if (result == nullptr || text == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  // A universal text needs no conversion, so its fields are parsed straight into the result.
  if (utc) return Reported(KvTimeStatus(kvs_time_parse_ascii(result, text)));
  // A local time of a moment at an end of the range may lie a day past it.
  int local = kvs_time_parse_local_ascii(result, text);
  kvs_timestamp universal;
  // The result serves as working space: it holds the local fields until the split below replaces
  // them with universal ones. If the conversion fails, the local fields are what remains in it.
  if (local == KVS_TIME_OK) local = kvs_local_fields_to_utc(result, &universal);
  if (local == KVS_TIME_OK) local = kvs_time_split(universal, result);
  return Reported(KvTimeStatus(local));
}

KvStatus KvTimestampPrint(char* buffer, size_t size, const char* format, const KvTimestamp* timestamp,
                          int utc) {
  // Needed before the copy on the next line, which reads through the pointer.
  if (timestamp == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  // A copy, so that the change to local time leaves the caller's fields alone. With utc set, the
  // fields go to the printer as given, without being built first.
  KvTimestamp shown = *timestamp;
  if (!utc) {
    kvs_timestamp t;
    int local = BuildTimestamp(timestamp, &t);
    // Every moment has a local text: at the ends of the range it may fall on 0000-12-31
    // (the first hours of year 1 west of Greenwich) or 8164-01-01 (the last ones east).
    if (local == KVS_TIME_OK) local = kvs_utc_to_local_fields(t, &shown);
    if (local != KVS_TIME_OK) return Reported(KvTimeStatus(local));
  }
  // Captures the converted fields, so a second print for the size repeats only the formatting and
  // not the conversion.
  const auto print = [&](char* to, size_t room) { return KvTimeStatus(kvs_time_split_ascii(&shown, format, to, room)); };
  return PrintReported(print(buffer, size), print);
}

KvStatus KvIntervalAdd(KvInterval* result, const KvInterval* left, const KvInterval* right) {
  return IntervalWithInterval(kvs_interval_add, result, left, right);
}

KvStatus KvIntervalSubtract(KvInterval* result, const KvInterval* left, const KvInterval* right) {
  return IntervalWithInterval(kvs_interval_sub, result, left, right);
}

KvStatus KvIntervalCompare(int* order, const KvInterval* left, const KvInterval* right) {
  // Tested before either interval is built, so a null order is reported even when the intervals
  // are invalid too.
  if (order == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  kvs_interval a;
  kvs_interval b;
  int local = BuildInterval(left, &a);
  if (local == KVS_TIME_OK) local = BuildInterval(right, &b);
  if (local == KVS_TIME_OK) local = kvs_interval_compare(a, b, order);
  return Reported(KvTimeStatus(local));
}

KvStatus KvIntervalMultiply(KvInterval* result, const KvInterval* interval, int32_t factor) {
  return IntervalByInteger(kvs_interval_multiply, result, interval, factor);
}

// A zero divisor isn't tested here: it goes on to kvs_interval_divide, and the local result of
// that call decides the status.
KvStatus KvIntervalDivide(KvInterval* result, const KvInterval* interval, int32_t divisor) {
  return IntervalByInteger(kvs_interval_divide, result, interval, divisor);
}

KvStatus KvIntervalBuild(KvInterval* result, const char* text) {
  if (result == nullptr || text == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  // The parser fills the split fields itself, so there is no stored form to build or split, unlike
  // in the arithmetic functions.
  return Reported(KvTimeStatus(kvs_interval_parse_ascii(result, text)));
}

KvStatus KvIntervalPrint(char* buffer, size_t size, const char* format, const KvInterval* interval) {
  // The interval printer has its own code for a full buffer; a cut text is no success.
  const auto print = [&](char* to, size_t room) {
    const int local = kvs_interval_split_ascii(interval, format, to, room);
    // Turned into the common status so that PrintReported recognises the full buffer and adds the
    // size needed; other codes go through the usual mapping.
    return local == KVS_TIME_IVFULL ? STS_KORVANE_NOTENOUGHSPACE : KvTimeStatus(local);
  };
  return PrintReported(print(buffer, size), print);
}

KV_END_C

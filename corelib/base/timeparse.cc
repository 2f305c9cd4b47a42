// Text parsers of timestamps ("YYYY-MM-DD hh:mm:ss.ffffff") and intervals
// ("-D hh:mm:ss.ffffff").
#include <cstdint>

#include "kvbase/kvtime.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads an unsigned decimal number after optional blanks, as the C scanner
// does, but refuses signs and values above max instead of wrapping them.
bool ReadNumber(const char*& p, uint32_t max, uint32_t* value) {
  const char* q = p;
  while (IsBlank(*q)) ++q;
  if (!IsDigit(*q)) return false;
  uint64_t n = 0;
  for (; IsDigit(*q); ++q) {
    n = n * 10 + static_cast<uint64_t>(*q - '0');
    if (n > max) return false;
  }
  *value = static_cast<uint32_t>(n);
  p = q;
  return true;
}

bool ReadField16(const char*& p, uint16_t* field) {
  uint32_t value;
  if (!ReadNumber(p, UINT16_MAX, &value)) return false;
  *field = static_cast<uint16_t>(value);
  return true;
}

bool Expect(const char*& p, char c) {
  if (*p != c) return false;
  ++p;
  return true;
}

bool OnlyBlanksLeft(const char* p) {
  while (IsBlank(*p)) ++p;
  return *p == '\0';
}

struct ClockFields {
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint32_t microsecond = 0;
};

// How the digits after the point are read.
enum class FractionRule {
  kSixPositions,   // six characters carry the value; non-digits add nothing
  kDigitsOnly,     // stops at the first non-digit; at least one digit
};

enum class ClockResult { kRead, kAbsent, kBad };

// The optional " hh:mm:ss[.f]" part. On kRead, p is past the fraction; the
// caller checks what follows.
ClockResult ReadClock(const char*& p, FractionRule rule, ClockFields* clock) {
  if (*p == '\0') return ClockResult::kAbsent;
  if (!IsBlank(*p)) return ClockResult::kBad;
  if (!ReadField16(p, &clock->hour)) return OnlyBlanksLeft(p) ? ClockResult::kAbsent : ClockResult::kBad;
  if (!Expect(p, ':') || !ReadField16(p, &clock->minute)) return ClockResult::kBad;
  if (!Expect(p, ':') || !ReadField16(p, &clock->second)) return ClockResult::kBad;
  if (*p != '.') return ClockResult::kRead;
  ++p;
  if (*p == '\0') return ClockResult::kBad;
  uint32_t place = 100'000;
  if (rule == FractionRule::kSixPositions) {
    for (int k = 0; k < 6 && *p != '\0'; ++k, ++p, place /= 10) {
      if (IsDigit(*p)) clock->microsecond += static_cast<uint32_t>(*p - '0') * place;
    }
  } else {
    if (!IsDigit(*p)) return ClockResult::kBad;
    for (int k = 0; k < 6 && IsDigit(*p); ++k, ++p, place /= 10) {
      clock->microsecond += static_cast<uint32_t>(*p - '0') * place;
    }
  }
  while (IsDigit(*p)) ++p;  // precision beyond the microsecond is dropped
  return ClockResult::kRead;
}

}  // namespace

namespace {

// The fields of "YYYY-MM-DD[ hh:mm:ss[.ffffff]]" followed only by blanks, not checked.
int ParseTimestampFields(KvTimestamp* out, const char* text) {
  if (out == nullptr || text == nullptr) return KVS_TIME_NULLARG;
  out->hour = out->minute = out->second = 0;
  out->microsecond = 0;
  const char* p = text;
  if (!ReadField16(p, &out->year) || !Expect(p, '-') || !ReadField16(p, &out->month) ||
      !Expect(p, '-') || !ReadField16(p, &out->day)) {
    return KVS_TIME_BADTIME;
  }
  ClockFields clock;
  switch (ReadClock(p, FractionRule::kSixPositions, &clock)) {
    case ClockResult::kBad: return KVS_TIME_BADTIME;
    case ClockResult::kAbsent: break;
    case ClockResult::kRead:
      out->hour = clock.hour;
      out->minute = clock.minute;
      out->second = clock.second;
      out->microsecond = clock.microsecond;
      if (!OnlyBlanksLeft(p)) return KVS_TIME_BADTIME;
      break;
  }
  return KVS_TIME_OK;
}

}  // namespace

int kvs_time_parse_ascii(KvTimestamp* out, const char* text) {
  const int read = ParseTimestampFields(out, text);
  if (read != KVS_TIME_OK) return read;
  return kvs_time_fields_valid(out) ? KVS_TIME_OK : KVS_TIME_BADTIME;
}

int kvs_time_parse_local_ascii(KvTimestamp* out, const char* text) {
  const int read = ParseTimestampFields(out, text);
  if (read != KVS_TIME_OK) return read;
  return kvs_local_fields_valid(out) ? KVS_TIME_OK : KVS_TIME_BADTIME;
}

int kvs_interval_parse_ascii(KvInterval* out, const char* text) {
  if (out == nullptr || text == nullptr) return KVS_TIME_NULLARG;
  out->sign = 1;
  out->days = 0;
  out->hours = out->minutes = out->seconds = 0;
  out->microseconds = 0;
  const char* p = text;
  while (IsBlank(*p)) ++p;
  if (*p == '+' || *p == '-') {
    out->sign = *p == '-' ? -1 : 1;
    ++p;
  } else if (!IsDigit(*p)) {
    return KVS_TIME_BADINTERVAL;
  }
  uint32_t days;
  if (!ReadNumber(p, INT32_MAX, &days)) return KVS_TIME_BADINTERVAL;
  out->days = static_cast<int32_t>(days);
  ClockFields clock;
  switch (ReadClock(p, FractionRule::kDigitsOnly, &clock)) {
    case ClockResult::kBad: return KVS_TIME_BADINTERVAL;
    case ClockResult::kAbsent: break;
    case ClockResult::kRead:
      out->hours = clock.hour;
      out->minutes = clock.minute;
      out->seconds = clock.second;
      out->microseconds = static_cast<int32_t>(clock.microsecond);
      if (!OnlyBlanksLeft(p)) return KVS_TIME_BADINTERVAL;
      break;
  }
  return kvs_interval_fields_valid(out) ? KVS_TIME_OK : KVS_TIME_BADINTERVAL;
}

// Run-time type rules of SQL values that need more than a table: decimal integer texts,
// the declared type of a negated integer and the element sizes of list constants.
#include "kvsqlvalue/sqltypes.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "kvbase/realtext.h"

namespace sqltype {
namespace {

constexpr int kInvalid = 22;     // EINVAL
constexpr int kOutOfRange = 34;  // ERANGE

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The text read as the C runtime's 64-bit conversion reads it: blanks, a sign, digits
// accumulated with two's-complement wrap-around, stopping at the first other character.
// *end receives where it stopped; *digits whether any digit was read.
int64_t WrappingConversion(const char* text, const char** end, bool* digits) {
  const char* p = text;
  while (IsBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint64_t magnitude = 0;
  *digits = false;
  for (; IsDigit(*p); ++p) {
    magnitude = magnitude * 10u + static_cast<uint64_t>(*p - '0');
    *digits = true;
  }
  *end = p;
  return static_cast<int64_t>(negative ? 0u - magnitude : magnitude);
}

}  // namespace

bool FitsIntegerType(int64_t value, int32_t type) {
  switch (type) {
    case kChar:
    case kByte:
      return value >= 0 && value <= 255;
    case kShort:
      return value >= std::numeric_limits<int16_t>::min() && value <= std::numeric_limits<int16_t>::max();
    case kInteger:
      return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
    default:
      return true;
  }
}

bool FitsRealType(double value, int32_t type) {
  return type == kFloat ? kv::FloatHolds(value) : std::isfinite(value);
}

bool TruncateToLong(double value, int64_t* out) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (!(value >= -kTwoTo63 && value < kTwoTo63)) return false;  // NaN fails both
  *out = static_cast<int64_t>(value);
  return true;
}

int ParseDecimalInt64(const char* text, int64_t* out) {
  if (text == nullptr || *text == '\0') return kInvalid;
  const bool minus = text[0] == '-';
  const char* rest = text;
  while (*rest == '0' || *rest == ' ' || *rest == '+' || *rest == '-') ++rest;
  if (std::strlen(rest) > 19) return kOutOfRange;
  for (const char* p = rest; *p != '\0'; ++p) {
    if (!IsDigit(*p)) return kInvalid;
  }
  const char* end = nullptr;
  bool digits = false;
  const int64_t value = WrappingConversion(text, &end, &digits);
  *out = value;
  // A sign that does not match the text's shows that the conversion wrapped.
  if ((minus && value > 0) || (!minus && value < 0)) return kOutOfRange;
  if (value == 0 && (!digits || *end != '\0')) return kInvalid;
  return 0;
}

}  // namespace sqltype

int32_t sqlNegatedIntegerType(int32_t declared, bool negative) {
  switch (declared) {
    case sqltype::kByte:
      return negative ? sqltype::kInteger : sqltype::kByte;
    case sqltype::kShort:
    case sqltype::kInteger:
    case sqltype::kLong:
      return declared;
    default:
      return sqltype::kNull;
  }
}

int32_t sqlTypeElementSize(int32_t type) {
  switch (sqltype::ListElement(type)) {
    case sqltype::kOid:
    case sqltype::kBoolean:
    case sqltype::kFloat:
    case sqltype::kInteger:
      return 4;
    case sqltype::kChar:
    case sqltype::kByte:
    case sqltype::kBytes:
    case sqltype::kAudio:
    case sqltype::kImage:
    case sqltype::kVideo:
      return 1;
    case sqltype::kShort:
      return 2;
    case sqltype::kDouble:
    case sqltype::kLong:
    case sqltype::kDate:
    case sqltype::kTimestamp:
    case sqltype::kInterval:
      return 8;
    case sqltype::kNumeric:
      return 24;
    default:
      return 0;
  }
}

// Integer constants: decimal texts to 64 bits with the overflow the conversion shows,
// hexadecimal texts to 32 bits.
#include "kvsql/constants.h"

#include <cstring>

#include "kvsql/sqlerrors.h"

namespace {

constexpr size_t kMostDecimalDigits = 19;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// As strtoll, except that the value wraps instead of saturating, so that the caller
// sees the overflow in the sign. *end: the first character not converted.
int64_t ConvertWrapping(const char* text, const char** end) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  const char* digits = p;
  uint64_t magnitude = 0;
  for (; IsDigit(*p); ++p) magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
  *end = p == digits ? text : p;
  const uint64_t value = negative ? ~magnitude + 1 : magnitude;
  return static_cast<int64_t>(value);
}

}  // namespace

int sqlParseDecimalInt64(const char* text, int64_t* value) {
  *value = 0;
  if (text == nullptr || *text == '\0') return kSqlNumberInvalid;
  const bool negative = text[0] == '-';
  const char* rest = text;
  while (*rest == '0' || *rest == ' ' || *rest == '+' || *rest == '-') ++rest;
  if (strlen(rest) > kMostDecimalDigits) return kSqlNumberOutOfRange;
  for (const char* p = rest; *p != '\0'; ++p) {
    if (!IsDigit(*p)) return kSqlNumberInvalid;
  }
  const char* end = nullptr;
  const int64_t converted = ConvertWrapping(text, &end);
  *value = converted;
  if ((negative && converted > 0) || (!negative && converted < 0)) return kSqlNumberOutOfRange;
  if (converted == 0 && (end == text || *end != '\0')) return kSqlNumberInvalid;
  return 0;
}

KvStatus sqlParseIntegerConstant(SqlStatementContext* ctx, const char* text, int64_t* value) {
  *value = 0;
  if (text == nullptr) return STS_KORVANE_SUCCESS;
  if (text[0] != '\0' && (text[1] == 'x' || text[1] == 'X')) {
    const char* digits = text + 2;
    uint64_t magnitude = 0;
    bool valid = *digits != '\0';
    for (const char* p = digits; valid && *p != '\0'; ++p) {
      const int digit = HexDigit(*p);
      valid = digit >= 0;
      magnitude = magnitude * 16 + static_cast<uint64_t>(digit);
      // Past the largest signed 32-bit value the text is out of range.
      if (magnitude > INT32_MAX) valid = false;
    }
    if (!valid) return sqlReportError(STS_KORVANE_INVALID_NUM_VALUE, sqlContextStatement(ctx), 0);
    *value = static_cast<int64_t>(static_cast<int32_t>(magnitude));
    return STS_KORVANE_SUCCESS;
  }
  if (sqlParseDecimalInt64(text, value) == kSqlNumberOutOfRange) {
    return sqlReportError(STS_KORVANE_CONSTANT_TOO_LONG, sqlContextStatement(ctx), 0);
  }
  return STS_KORVANE_SUCCESS;
}

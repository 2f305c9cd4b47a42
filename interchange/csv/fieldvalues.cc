// Converting CSV fields by attribute type.
#include "fieldvalues.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "kvbase/kvtime.h"
#include "kvbase/numerictext.h"
#include "kvbase/realtext.h"
#include "kvxml/status.h"
#include "typenames.h"

namespace {

// The refusal of an integer beyond its range, the XML format's text.
constexpr char kIntegerRange[] = "Integer out of range";
constexpr int kCentury = 2000;

CsvConversion Bad(const char* type_word, bool numeric) {
  CsvConversion result;
  result.outcome = CsvConvert::kBadField;
  result.type_word = type_word;
  result.numeric = numeric;
  return result;
}

CsvConversion Refused(const char* refusal) {
  CsvConversion result;
  result.outcome = CsvConvert::kRefused;
  result.refusal = refusal;
  return result;
}

CsvConversion Value(KvType type) {
  CsvConversion result;
  result.value.type = type;
  return result;
}

// Most fields are plain decimals: sign? digits ('.' digits?)?, read here without the C
// library's general conversions.
struct PlainDecimal {
  bool negative = false;
  uint64_t digits = 0;      // every digit, the point left out
  int digit_count = 0;      // of `digits`, leading zeros included
  int fraction_count = 0;   // digits after the point
  bool point = false;
  bool leading_zero = false;  // the first digit is 0 and others follow it
};

// Whether `text` is wholly a plain decimal of at most 18 digits (so that `digits` holds it).
bool ReadPlainDecimal(const std::string& text, PlainDecimal* out) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) out->negative = text[i++] == '-';
  const size_t first = i;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      if (++out->digit_count > 18) return false;
      out->digits = out->digits * 10 + static_cast<uint64_t>(c - '0');
      if (out->point) ++out->fraction_count;
    } else if (c == '.' && !out->point && out->digit_count > 0) {
      out->point = true;
    } else {
      return false;
    }
  }
  out->leading_zero = out->digit_count - out->fraction_count > 1 && text[first] == '0';
  return out->digit_count > 0;
}

enum class Read { kOk, kInvalid, kRange };

// A whole-number prefix of `text` in `base` (0: C prefixes): kInvalid when no digit reads,
// kRange when the number lies outside [low, high].
Read ReadInteger(const std::string& text, int base, int64_t low, int64_t high, int64_t* value) {
  // Without a leading zero (an octal or hexadecimal prefix under base 0) the digits read
  // alike in every base taken here.
  PlainDecimal plain;
  if (ReadPlainDecimal(text, &plain) && !plain.point && !plain.leading_zero) {
    const int64_t read = plain.negative ? -static_cast<int64_t>(plain.digits) : static_cast<int64_t>(plain.digits);
    if (read < low || read > high) return Read::kRange;
    *value = read;
    return Read::kOk;
  }
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long read = strtoll(begin, &end, base);
  if (end == begin) return Read::kInvalid;
  if (errno == ERANGE || read < low || read > high) return Read::kRange;
  *value = read;
  return Read::kOk;
}

template <typename T>
Read ReadIntegerOf(const std::string& text, int base, int64_t* value) {
  return ReadInteger(text, base, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), value);
}

// A floating-point prefix of `text`, read as a float or a double: kRange for a number
// beyond the type's range (an infinity too).
Read ReadReal(const std::string& text, bool as_float, double* value) {
  // A double of at most 15 digits is its digits, exact as a double, divided by an exact
  // power of ten: one correctly rounded division gives the nearest double, as the C
  // library's reading does.
  static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  PlainDecimal plain;
  if (!as_float && ReadPlainDecimal(text, &plain) && plain.digit_count <= 15) {
    const double read = static_cast<double>(plain.digits) / kPowersOfTen[plain.fraction_count];
    *value = plain.negative ? -read : read;
    return Read::kOk;
  }
  switch (kv::ReadRealText(text.c_str(), as_float, value, nullptr)) {
    case kv::RealRead::kInvalid:
      return Read::kInvalid;
    case kv::RealRead::kRange:
      return Read::kRange;
    case kv::RealRead::kOk:
      break;
  }
  return std::isfinite(*value) ? Read::kOk : Read::kRange;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Pairs of hexadecimal digits; a last single digit is dropped.
bool HexToByte(const std::string& text, std::vector<uint8_t>* bytes) {
  for (const char c : text) {
    if (HexDigit(c) < 0) return false;
  }
  bytes->reserve(text.size() / 2);
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes->push_back(static_cast<uint8_t>(HexDigit(text[i]) * 16 + HexDigit(text[i + 1])));
  }
  return true;
}

// A decimal text: sign? digits ('.' digits?)? or sign? '.' digits.
bool DecimalText(const std::string& text) {
  size_t i = text[0] == '+' || text[0] == '-' ? 1 : 0;
  size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  return digits > 0 && i == text.size();
}

// A numeric as the text writes it; the client rounds it to the attribute's scale and
// refuses what the attribute cannot hold, as it does for every path.
CsvConversion Numeric(std::string text, CsvToken token) {
  if (token == kCsvNumeric && !text.empty() && text.back() == 'N') text.pop_back();
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.pop_back();
  if (text.empty() || !DecimalText(text)) return Bad("numeric", true);
  CsvConversion result = Value(KV_NUMERIC);
  switch (kv::ReadNumericText(text.c_str(), &result.value.scalar.numeric)) {
    case KVS_NUM_OK:
      return result;
    case KVS_NUM_OVERFLOW:
      return Refused(kvxml::NumericOverflowText());
    default:
      return Bad("numeric", true);
  }
}

CsvConversion Date(const std::string& text, const CsvDateRules& rules) {
  CsvConversion result = Value(KV_DATE);
  if (!ExtractCsvDate(text, rules, &result.value.scalar.time)) return Bad("date", false);
  return result;
}

// The date part read by position, rewritten with the time that follows it, read as local
// time.
CsvConversion Timestamp(const std::string& text, const CsvDateRules& rules) {
  KvTimestamp date{};
  if (!ExtractCsvDate(text, rules, &date, true)) return Bad("timestamp", false);
  const size_t date_part = static_cast<size_t>(rules.yearDigits) + 6;
  const std::string time = text.size() > date_part + 1 ? text.substr(date_part + 1) : std::string();
  char rewritten[64];
  snprintf(rewritten, sizeof rewritten, "%04d-%02d-%02d %s", date.year, date.month, date.day, time.c_str());
  CsvConversion result = Value(KV_TIMESTAMP);
  if (time.size() >= sizeof rewritten - 12 ||
      KvTimestampBuild(&result.value.scalar.time, rewritten, 0) != STS_KORVANE_SUCCESS) {
    return Bad("timestamp", false);
  }
  return result;
}

CsvConversion Interval(const std::string& text) {
  CsvConversion result = Value(KV_INTERVAL);
  if (KvIntervalBuild(&result.value.scalar.interval, text.c_str()) != STS_KORVANE_SUCCESS) {
    return Bad("interval", false);
  }
  return result;
}

CsvConversion Text(KvType type, const std::string& text) {
  CsvConversion result = Value(type);
  result.value.text = text;
  return result;
}

CsvConversion Boolean(int32_t flag) {
  CsvConversion result = Value(KV_BOOLEAN);
  result.value.scalar.integer = flag;
  return result;
}

// Shorts and integers read with C prefixes (0x hexadecimal, a leading 0 octal), longs in
// decimal.
template <typename T>
CsvConversion Integral(KvType type, const std::string& text, const char* word, const char* range) {
  int64_t read = 0;
  switch (ReadIntegerOf<T>(text, type == KV_LONG ? 10 : 0, &read)) {
    case Read::kInvalid:
      return Bad(word, true);
    case Read::kRange:
      return Refused(range);
    case Read::kOk:
      break;
  }
  CsvConversion result = Value(type);
  if (type == KV_SHORT) {
    result.value.scalar.shortint = static_cast<int16_t>(read);
  } else if (type == KV_LONG) {
    result.value.scalar.longint = read;
  } else {
    result.value.scalar.integer = static_cast<int32_t>(read);
  }
  return result;
}

// A float or a double; a number beyond the type's range (an infinity too) is refused, as
// the client refuses to store one.
CsvConversion Real(KvType type, const std::string& text) {
  const bool as_float = type == KV_FLOAT;
  double value = 0;
  switch (ReadReal(text, as_float, &value)) {
    case Read::kInvalid:
      return Bad(as_float ? "float" : "double", true);
    case Read::kRange:
      return Refused(as_float ? "Overflow or underflow for float" : "Overflow or underflow for double");
    case Read::kOk:
      break;
  }
  CsvConversion result = Value(type);
  if (as_float) {
    result.value.scalar.flt = static_cast<float>(value);
  } else {
    result.value.scalar.dbl = value;
  }
  return result;
}

CsvConversion ByAnyToken(CsvToken token, const std::string& text, const CsvDateRules& rules) {
  switch (token) {
    case kCsvTrue:
      return Boolean(1);
    case kCsvFalse:
      return Boolean(0);
    case kCsvInteger:
      return Integral<int32_t>(KV_INTEGER, text, "integer", kIntegerRange);
    case kCsvReal:
      return Real(KV_DOUBLE, text);
    case kCsvNumeric:
      return Numeric(text, token);
    case kCsvDate:
      return Date(text, rules);
    case kCsvTimestamp:
      return Timestamp(text, rules);
    case kCsvInterval:
      return Interval(text);
    default:
      return Text(KV_STRING, text);
  }
}

CsvConversion Media(KvType type, const std::string& text, const char* word) {
  CsvConversion result = Value(type);
  if (!HexToByte(text, &result.value.bytes)) return Bad(word, false);
  return result;
}

// A decimal byte; a number outside 0 to 255 (also one too large to read) is out of range.
CsvConversion Byte(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long read = strtoll(begin, &end, 10);
  if (end == begin) return Bad("byte", true);
  if (errno == ERANGE || read < 0 || read > 255) return Refused("Byte out of range");
  CsvConversion result = Value(KV_BYTE);
  result.value.scalar.byte = static_cast<uint8_t>(read);
  return result;
}

CsvConversion Unsupported() {
  CsvConversion result;
  result.outcome = CsvConvert::kUnsupported;
  return result;
}

}  // namespace

bool CsvFieldValue::HasElements() const {
  return type == KV_BYTES || type == KV_IMAGE || type == KV_AUDIO || type == KV_VIDEO;
}

void* CsvFieldValue::Data() {
  if (type == KV_STRING || type == KV_TEXT) return text.data();
  if (HasElements()) return bytes.data();
  return &scalar;
}

bool ExtractCsvDate(const std::string& text, const CsvDateRules& rules, KvTimestamp* date, bool local_time) {
  // Digits [from, from + count) as a number; false unless they are all digits.
  const auto number = [&text](size_t from, size_t count, int* out) {
    if (count == 0 || from + count > text.size()) return false;
    *out = 0;
    for (size_t i = from; i < from + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      *out = *out * 10 + (text[i] - '0');
    }
    return true;
  };
  // The year from position 6 on: its run of digits.
  const auto trailing_year = [&](int* year, size_t* digits) {
    *digits = 0;
    while (6 + *digits < text.size() && *digits < 4 && text[6 + *digits] >= '0' && text[6 + *digits] <= '9') {
      ++*digits;
    }
    return number(6, *digits, year);
  };
  int year = 0;
  int month = 0;
  int day = 0;
  size_t year_digits = 0;
  bool read = false;
  switch (rules.dateOrder) {
    case 1:
      read = number(0, 2, &month) && number(3, 2, &day) && trailing_year(&year, &year_digits);
      break;
    case 3:
      read = number(0, 2, &day) && number(3, 2, &month) && trailing_year(&year, &year_digits);
      break;
    default: {
      year_digits = static_cast<size_t>(rules.yearDigits);
      read = number(0, year_digits, &year) && number(year_digits + 1, 2, &month) &&
             number(year_digits + 4, 2, &day);
    }
  }
  if (!read) return false;
  if (year_digits < 4) year += kCentury;
  *date = KvTimestamp{};
  date->year = static_cast<uint16_t>(year);
  date->month = static_cast<uint16_t>(month);
  date->day = static_cast<uint16_t>(day);
  return (local_time ? kvs_local_fields_valid(date) : kvs_time_fields_valid(date)) != 0;
}

CsvConversion ConvertCsvField(KvType attribute_type, CsvToken token, const std::string& text,
                              const CsvDateRules& rules) {
  int64_t read = 0;
  switch (attribute_type) {
    case KV_ANY:
      return ByAnyToken(token, text, rules);
    case KV_AUDIO:
      return Media(KV_AUDIO, text, "audio");
    case KV_IMAGE:
      return Media(KV_IMAGE, text, "image");
    case KV_VIDEO:
      return Media(KV_VIDEO, text, "video");
    case KV_BYTES:
      return Media(KV_BYTES, text, "bytes");
    case KV_TEXT:
    case KV_STRING:
      return Text(attribute_type, text);
    case KV_CHAR: {
      // One character; the client never sees the rest of a longer text.
      if (text.size() > 1) {
        CsvConversion result = Value(KV_CHAR);
        result.outcome = CsvConvert::kCharTooLong;
        return result;
      }
      CsvConversion result = Value(KV_CHAR);
      result.value.scalar.character = text.empty() ? '\0' : text[0];
      return result;
    }
    case KV_BOOLEAN:
      if (token == kCsvTrue || token == kCsvFalse) return Boolean(token == kCsvTrue ? 1 : 0);
      if (ReadIntegerOf<int32_t>(text, 10, &read) != Read::kOk) return Bad("boolean", false);
      return Boolean(static_cast<int32_t>(read));
    case KV_DOUBLE:
    case KV_FLOAT:
      return Real(attribute_type, text);
    case KV_DATE:
      return Date(text, rules);
    case KV_TIMESTAMP:
      return Timestamp(text, rules);
    case KV_INTERVAL:
      return Interval(text);
    case KV_BYTE:
      return Byte(text);
    case KV_SHORT:
      return Integral<int16_t>(KV_SHORT, text, "short", "Short out of range");
    case KV_INTEGER:
      return Integral<int32_t>(KV_INTEGER, text, "integer", kIntegerRange);
    case KV_LONG:
      return Integral<int64_t>(KV_LONG, text, "long", "Long out of range");
    case KV_NUMERIC:
      return Numeric(text, token);
    default:
      return Unsupported();
  }
}

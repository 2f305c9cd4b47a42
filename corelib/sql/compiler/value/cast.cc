// CAST of an SQL value to a value type, with the text forms it produces and the range
// checks of the integer targets.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "kvbase/localstatus.h"
#include "kvbase/realtext.h"
#include "kvsqlvalue/sqlvalue.h"

namespace {

// Casts one SQL value to a target type. sqlCast copies what it needs of the source, sets the
// result to NULL and hands the copy to the routine for the source's kind, which switches on the
// target. Those routines write through small setters, of which the integer and real ones check the
// range before they touch the result. A pair with no cast is not an error: the routine returns
// success and the result stays NULL. Afterwards sqlCast rescales numerics, turns a failure into a
// NULL result, and otherwise stamps the target type.
constexpr int kSizeOfUtf16 = 0x8000;

// What the cast reads of its source, copied first so that the result may be the
// source cell itself.
struct Source {
  int32_t kind;
  // Tells apart sources that share a kind: float from double, date from timestamp, boolean from
  // integer.
  int32_t declared;
  SqlValue::Payload payload;
  std::string text;
  // Handed on by a text-to-text cast whose size lacks the UTF-16 bit; the other text results take
  // SetText's default.
  int32_t encoding;
  bool fromChar;  // a char source, read as the code of its first character
};

Source Snapshot(const SqlValue& v) {
  Source s{v.kind(), v.declaredType, v.payload, {}, v.encoding, false};
  // Null data leaves the text empty, so the routines never meet a null pointer.
  if ((s.kind == sqltype::kString || s.kind == sqltype::kBytes) && v.data != nullptr)
    s.text.assign(static_cast<const char*>(v.data), v.byteLength);
  // A char becomes an integer source here, so FromLong serves it and FromText never sees one: 'A'
  // casts to the integer 65. The text has to be copied before this point, since the code is taken
  // from it.
  if (s.declared == sqltype::kChar) {
    s.kind = sqltype::kLong;
    // Going through uint8_t keeps codes above 127 positive: where char is signed, byte 0xE9 would
    // otherwise read as -23 instead of 233. An empty char reads as 0.
    s.payload.i64 = s.text.empty() ? 0 : static_cast<uint8_t>(s.text[0]);
    s.fromChar = true;
  }
  return s;
}

// Records the refused text and the name of the wanted kind for the message; the status itself
// reaches the fault at the end of sqlCast. The fault is optional.
KvStatus InvalidCast(const std::string& text, const char* kind, SqlValueFault* fault) {
  if (fault != nullptr) {
    fault->argument = text;
    fault->kind = kind;
  }
  return STS_KORVANE_INVALID_CAST;
}

// Boolean and char are left out although SetInteger and SetCharacter range-check them too;
// FromLong relies on this to give NULL for a boolean cast to char.
bool IntegerTarget(int32_t target) {
  return target == sqltype::kByte || target == sqltype::kShort || target == sqltype::kInteger ||
         target == sqltype::kLong;
}

KvStatus SetText(SqlValue* result, const std::string& text, int32_t target, int32_t encoding = 1) {
  const KvStatus st = result->setString(text.data(), static_cast<uint32_t>(text.size()));
  if (!KV_STS_SUCCESS(st)) return st;
  result->declaredType = target;
  result->encoding = encoding;
  return STS_KORVANE_SUCCESS;
}

// The check comes before the write, so an overflow leaves the result as the NULL that sqlCast put
// there.
KvStatus SetInteger(SqlValue* result, int64_t v, int32_t target) {
  if (!sqltype::FitsIntegerType(v, target)) return STS_KORVANE_NUMERICOVERFLOW;
  result->setLong(v);
  result->declaredType = target;
  return STS_KORVANE_SUCCESS;
}

// A float target keeps the float the value rounds to, as a FLOAT attribute would.
KvStatus SetDouble(SqlValue* result, double v, int32_t target) {
  // Must precede the narrowing below: converting a double outside the range of float is undefined
  // in C++.
  if (!sqltype::FitsRealType(v, target)) return STS_KORVANE_NUMERICOVERFLOW;
  // The value is still stored as a double, but with float precision: 0.1 becomes
  // 0.10000000149011612.
  result->setDouble(target == sqltype::kFloat ? static_cast<double>(static_cast<float>(v)) : v);
  result->declaredType = target;
  return STS_KORVANE_SUCCESS;
}

KvStatus SetTimestamp(SqlValue* result, kvs_timestamp t, int32_t target) {
  result->setTimestamp(t);
  result->declaredType = target;
  return STS_KORVANE_SUCCESS;
}

// The one-character text of a code.
KvStatus SetCharacter(SqlValue* result, int64_t code) {
  if (!sqltype::FitsIntegerType(code, sqltype::kChar)) return STS_KORVANE_NUMERICOVERFLOW;
  return SetText(result, std::string(1, static_cast<char>(code)), sqltype::kChar);
}

// A double as an integer, truncated; NUMERICOVERFLOW outside the 64-bit range.
KvStatus Truncated(double v, int64_t* out) {
  return sqltype::TruncateToLong(v, out) ? STS_KORVANE_SUCCESS : STS_KORVANE_NUMERICOVERFLOW;
}

// "%.16E" (or "%.6E" for a float) with a three-digit exponent whose first digit is 0
// cut to two digits.
std::string ScientificText(double v, bool fromFloat) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, fromFloat ? "%.6E" : "%.16E", v);
  std::string text = buffer;
  const size_t e = text.find('E');
  // C promises at least two exponent digits, and some libraries print three. E+005 becomes E+05,
  // while E+100 keeps its three digits and E+05 is too short to match. Infinity and NaN print
  // without an 'E' and pass unchanged.
  if (e != std::string::npos && text.size() == e + 5 && text[e + 2] == '0') text.erase(e + 2, 1);
  return text;
}

// Midnight of the timestamp's day, found by splitting it into calendar fields, clearing the time
// fields and building it again.
kvs_timestamp DayOf(kvs_timestamp t) {
  KvTimestamp fields{};
  kvs_time_split(t, &fields);
  fields.hour = fields.minute = fields.second = 0;
  fields.microsecond = 0;
  kvs_timestamp day{};
  kvs_time_build(&fields, &day);
  return day;
}

// A decimal floating-point text, blanks allowed before it and nothing after it. A number
// too large, or so small that nothing but 0 is left of it, is refused as the other readers
// of real texts refuse it.
KvStatus ParseDouble(const std::string& text, double* out, SqlValueFault* fault) {
  const char* begin = text.c_str();
  // The reader works on a terminated string and would stop at an embedded zero byte, taking
  // "12\0x" for 12. The character set keeps out spellings such as "inf", "nan" and hexadecimal
  // numbers.
  const bool decimal = text.find('\0') == std::string::npos &&
                       text.find_first_not_of(" \t+-.0123456789eE") == std::string::npos;
  char* end = nullptr;
  double v = 0;
  const kv::RealRead read = kv::ReadRealText(begin, false, &v, &end);
  // Tested before the range, so a malformed text is an invalid cast even if its number is also too
  // large: "1e999x" is refused for the x. The end pointer is looked at only when the reader did
  // not answer kInvalid.
  if (!decimal || read == kv::RealRead::kInvalid || *end != '\0') return InvalidCast(text, "number", fault);
  if (read == kv::RealRead::kRange) return STS_KORVANE_NUMERICOVERFLOW;
  *out = v;
  return STS_KORVANE_SUCCESS;
}

// Compares without regard to ASCII case. The word must be given in capitals, because only the
// text's letters are raised. Blanks are not skipped, so " TRUE" does not match.
bool SameLetters(const std::string& text, const char* word) {
  const size_t n = std::strlen(word);
  if (text.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != word[i]) return false;
  }
  return true;
}

KvStatus FromText(const Source& s, int32_t target, int precision, int scale, SqlValue* result,
                  SqlValueFault* fault) {
  const std::string& text = s.text;
  switch (target) {
    case sqltype::kText:
    case sqltype::kString:
    {
      // A size (a variable's VARCHAR(n)) refuses a longer text as an attribute does; its
      // top bit says the text is UTF-16 (alone: of any length), counted in 16-bit
      // characters, which the result then says too: where a plan runs, a text given to a
      // variable may be known only as its bytes.
      const int size = precision + (scale << 8);
      const bool wide = (size & kSizeOfUtf16) != 0;
      const int limit = size & ~kSizeOfUtf16;
      const size_t characters = wide ? text.size() / 2 : text.size();
      if (limit != 0 && characters > static_cast<size_t>(limit)) {
        if (fault != nullptr) fault->count = static_cast<uint32_t>(characters);
        return STS_KORVANE_INVALATTSIZE;
      }
      return SetText(result, text, target, wide ? sqltype::kEncodingUtf16 : s.encoding);
    }
    case sqltype::kChar:
      // Keeps the first byte; an empty text becomes a blank, so the result is one byte long either
      // way.
      return SetText(result, text.empty() ? std::string(" ") : text.substr(0, 1), target);
    case sqltype::kBoolean:
      if (SameLetters(text, "TRUE")) return SetInteger(result, 1, target);
      if (SameLetters(text, "FALSE")) return SetInteger(result, 0, target);
      return InvalidCast(text, "boolean", fault);
    case sqltype::kDouble:
    case sqltype::kFloat: {
      double v = 0;
      const KvStatus st = ParseDouble(text, &v, fault);
      return KV_STS_SUCCESS(st) ? SetDouble(result, v, target) : st;
    }
    case sqltype::kDate:
    case sqltype::kTimestamp: {
      KvTimestamp fields{};
      // The parser takes a terminated string, so whatever follows a zero byte would be dropped
      // unnoticed.
      if (text.find('\0') != std::string::npos) return STS_KORVANE_INVALID_TIMESTAMP;
      int local = kvs_time_parse_ascii(&fields, text.c_str());
      if (local != KVS_TIME_OK) return KvTimeStatus(local);
      // The time is cleared before the build, so a date from a text is midnight, just as DayOf
      // makes it from a timestamp.
      if (target == sqltype::kDate) {
        fields.hour = fields.minute = fields.second = 0;
        fields.microsecond = 0;
      }
      kvs_timestamp t{};
      local = kvs_time_build(&fields, &t);
      return local == KVS_TIME_OK ? SetTimestamp(result, t, target) : KvTimeStatus(local);
    }
    case sqltype::kInterval: {
      KvInterval fields{};
      if (text.find('\0') != std::string::npos) return STS_KORVANE_INVALID_TIMEINTERVAL;
      int local = kvs_interval_parse_ascii(&fields, text.c_str());
      kvs_interval iv{};
      // Built only from fields that parsed; one check then reports the failure of either step.
      if (local == KVS_TIME_OK) local = kvs_interval_build(&fields, &iv);
      if (local != KVS_TIME_OK) return KvTimeStatus(local);
      result->setInterval(iv);
      return STS_KORVANE_SUCCESS;
    }
    case sqltype::kByte:
    case sqltype::kShort:
    case sqltype::kInteger:
    case sqltype::kLong: {
      int64_t v = 0;
      const int outcome =
          text.find('\0') != std::string::npos ? 22 : sqltype::ParseDecimalInt64(text.c_str(), &v);
      if (outcome == 34) return STS_KORVANE_NUMERICOVERFLOW;
      if (outcome != 0) return InvalidCast(text, "number", fault);
      return SetInteger(result, v, target);
    }
    case sqltype::kNumeric: {
      KvNumeric n;
      const int local = kvs_numeric_build(text.c_str(), precision, scale, &n);
      if (local != KVS_NUM_OK) return KvNumericStatus(local);
      result->setNumeric(n);
      return STS_KORVANE_SUCCESS;
    }
    default:
      return STS_KORVANE_SUCCESS;  // no such cast: NULL
  }
}

// Bytes to bytes only (the conversion of a value given to a BYTES(n) variable): a size
// refuses more bytes as an attribute of that size does.
KvStatus FromBytes(const Source& s, int32_t target, int precision, int scale, SqlValue* result,
                   SqlValueFault* fault) {
  if (target != sqltype::kBytes) return STS_KORVANE_SUCCESS;
  // No bit is set aside here as in FromText: scale 0x80 with precision 0 is a plain limit of 32768
  // bytes. Size 0 sets no limit.
  const size_t size = static_cast<size_t>(precision + (scale << 8));
  if (size != 0 && s.text.size() > size) {
    if (fault != nullptr) fault->count = static_cast<uint32_t>(s.text.size());
    return STS_KORVANE_INVALATTSIZE;
  }
  // The cell's own register number and link are passed back in, so it keeps its place in a chain
  // of values.
  return result->initBytes(s.text.data(), static_cast<uint32_t>(s.text.size()), sqltype::kBytes,
                           result->registerNumber, result->next);
}

KvStatus FromDouble(const Source& s, int32_t target, SqlValue* result) {
  const double v = s.payload.f64;
  int64_t whole = 0;
  switch (target) {
    case sqltype::kChar: {
      // The fraction is dropped before the code is range-checked: 65.9 gives 'A'.
      const KvStatus st = Truncated(v, &whole);
      return KV_STS_SUCCESS(st) ? SetCharacter(result, whole) : st;
    }
    case sqltype::kString:
      // A float prints with fewer digits because the rest would be rounding noise: 0.1 kept as a
      // float gives 1.000000E-01, where the double format would show 1.0000000149011612E-01.
      return SetText(result, ScientificText(v, s.declared == sqltype::kFloat), target);
    case sqltype::kDouble:
    case sqltype::kFloat:
      return SetDouble(result, v, target);
    case sqltype::kByte:
    case sqltype::kShort:
    case sqltype::kInteger:
    case sqltype::kLong: {
      const KvStatus st = Truncated(v, &whole);
      return KV_STS_SUCCESS(st) ? SetInteger(result, whole, target) : st;
    }
    case sqltype::kNumeric: {
      KvNumeric n;
      const int local = kvs_double_to_numeric(&n, v);
      if (local != KVS_NUM_OK) return KvNumericStatus(local);
      result->setNumeric(n);
      return STS_KORVANE_SUCCESS;
    }
    default:
      return STS_KORVANE_SUCCESS;
  }
}

KvStatus FromTimestamp(const Source& s, int32_t target, SqlValue* result) {
  const kvs_timestamp t = s.payload.timestamp;
  const bool date = s.declared == sqltype::kDate;
  char text[100];
  switch (target) {
    case sqltype::kString:
      kvs_time_ascii(t, date ? "%Y-%m-%D" : "%Y-%m-%D %H:%M:%S.%U", text, sizeof text);
      return SetText(result, text, target);
    case sqltype::kDate:
      // A source declared as a date is taken to be at midnight already and is not rebuilt.
      return SetTimestamp(result, date ? t : DayOf(t), target);
    case sqltype::kTimestamp:
      return SetTimestamp(result, t, target);
    default:
      return STS_KORVANE_SUCCESS;
  }
}

KvStatus FromInterval(const Source& s, int32_t target, SqlValue* result) {
  char text[100];
  switch (target) {
    case sqltype::kString:
      kvs_interval_ascii(s.payload.interval, "%s%D %H:%M:%S.%U", text, sizeof text);
      return SetText(result, text, target);
    case sqltype::kInterval:
      result->setInterval(s.payload.interval);
      return STS_KORVANE_SUCCESS;
    default:
      return STS_KORVANE_SUCCESS;
  }
}

KvStatus FromLong(const Source& s, int32_t target, SqlValue* result) {
  const int64_t v = s.payload.i64;
  // Booleans are handled apart, before the switch: they print as words and convert only to text,
  // boolean and the integer types. Other targets, such as double or numeric, give NULL. In the
  // other direction, a plain integer has no cast to boolean.
  if (s.declared == sqltype::kBoolean) {
    if (target == sqltype::kString) return SetText(result, v != 0 ? "TRUE" : "FALSE", target);
    return target == sqltype::kBoolean || IntegerTarget(target) ? SetInteger(result, v, target)
                                                                : STS_KORVANE_SUCCESS;
  }
  char text[32];
  switch (target) {
    case sqltype::kChar:
      // Code 0 becomes a blank, so an empty char cast to char ends as FromText would make it from
      // an empty text.
      return v == 0 ? SetText(result, " ", target) : SetCharacter(result, v);
    case sqltype::kString:
      // A char source yields its character and an integer its digits: 'A' gives "A", while 65
      // gives "65". Code 0 gives an empty text, since the buffer is read up to its terminator.
      if (s.fromChar) {
        std::snprintf(text, sizeof text, "%c", static_cast<int>(v));
      } else {
        std::snprintf(text, sizeof text, "%" PRId64, v);
      }
      return SetText(result, text, target);
    case sqltype::kDouble:
    case sqltype::kFloat:
      return SetDouble(result, static_cast<double>(v), target);
    case sqltype::kByte:
    case sqltype::kShort:
    case sqltype::kInteger:
    case sqltype::kLong:
      return SetInteger(result, v, target);
    case sqltype::kNumeric: {
      KvNumeric n;
      const int local = kvs_kv64_to_numeric(v, &n);
      if (local != KVS_NUM_OK) return KvNumericStatus(local);
      result->setNumeric(n);
      return STS_KORVANE_SUCCESS;
    }
    default:
      return STS_KORVANE_SUCCESS;
  }
}

KvStatus FromNumeric(const Source& s, int32_t target, SqlValue* result) {
  // Refers to the snapshot, not to the caller's cell, so it stays valid while the result is
  // written.
  const KvNumeric& n = s.payload.numeric;
  int64_t whole = 0;
  int local = KVS_NUM_OK;
  switch (target) {
    case sqltype::kChar:
    case sqltype::kByte:
    case sqltype::kShort:
    case sqltype::kInteger:
    case sqltype::kLong:
      local = kvs_numeric_to_long(&whole, &n);
      if (local != KVS_NUM_OK) return KvNumericStatus(local);
      return target == sqltype::kChar ? SetCharacter(result, whole) : SetInteger(result, whole, target);
    case sqltype::kString: {
      char text[100];
      local = kvs_print_numeric(&n, text, sizeof text);
      return local == KVS_NUM_OK ? SetText(result, text, target) : KvNumericStatus(local);
    }
    case sqltype::kDouble:
    case sqltype::kFloat: {
      double v = 0;
      local = kvs_numeric_to_double(&n, &v);
      return local == KVS_NUM_OK ? SetDouble(result, v, target) : KvNumericStatus(local);
    }
    case sqltype::kNumeric:
      result->setNumeric(n);
      return STS_KORVANE_SUCCESS;
    default:
      return STS_KORVANE_SUCCESS;
  }
}

}  // namespace

KvStatus sqlCast(const SqlValue* value, int32_t target, int precision, int scale, SqlValue* result,
                 SqlValueFault* fault) {
  const Source s = Snapshot(*value);
  // From here on the caller's value must not be read, as it may be this same cell. The NULL is
  // also the answer for each pair that has no cast.
  result->setNull();
  KvStatus st = STS_KORVANE_SUCCESS;
  switch (s.kind) {
    case sqltype::kString:
      st = FromText(s, target, precision, scale, result, fault);
      break;
    case sqltype::kDouble:
      st = FromDouble(s, target, result);
      break;
    case sqltype::kTimestamp:
      st = FromTimestamp(s, target, result);
      break;
    case sqltype::kInterval:
      st = FromInterval(s, target, result);
      break;
    case sqltype::kLong:
      st = FromLong(s, target, result);
      break;
    case sqltype::kNumeric:
      st = FromNumeric(s, target, result);
      break;
    case sqltype::kBytes:
      st = FromBytes(s, target, precision, scale, result, fault);
      break;
    default:  // NULL and every other source
      break;
  }
  // The result's type is tested too, because a NULL source or a pair without a cast succeeds with
  // no numeric to rescale. Precision 10 with scale 0 is used as given; the defaults need both to
  // be 0.
  if (KV_STS_SUCCESS(st) && target == sqltype::kNumeric && result->workingType == sqltype::kNumeric) {
    // A numeric without precision and scale has the defaults 19 and 2.
    const bool defaults = precision == 0 && scale == 0;
    st = KvNumericStatus(numeric_rescale(nullptr, &result->payload.numeric,
                                         defaults ? KVS_NUM_DEFAULT_PRECISION : precision,
                                         defaults ? KVS_NUM_DEFAULT_SCALE : scale));
  }
  // Also catches a failed rescale, which happens after a numeric was stored, so the result has to
  // be set to NULL again. The fault's code is written only on failure.
  if (!KV_STS_SUCCESS(st)) {
    result->setNull();
    if (fault != nullptr) fault->code = st;
    return st;
  }
  // The numeric, interval and bytes paths do not set the declared type themselves, so it is set
  // here; a NULL result is left as setNull made it.
  if (result->workingType != sqltype::kNull) result->declaredType = target;
  return STS_KORVANE_SUCCESS;
}

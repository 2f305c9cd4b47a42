// Scalar values from document text.
#include "scalartext.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "kvbase/numerictext.h"
#include "kvbase/realtext.h"
#include "kvbase/status.h"
#include "kvxml/format.h"
#include "kvxml/status.h"

namespace kvxml {

namespace {

// Turns document text into a typed value by one switch on the type code in ReadScalar. Bytes,
// shorts and integers go through ReadWholeInto to ReadWhole, reals through ReadReal, and dates,
// intervals and numerics to library parsers. Parsed carries the outcome out of the number helpers,
// and ReadScalar answers with a refusal text, or null on success. After a success,
// ScalarValue::Pointer called with the same type gives the address of the member that was filled.
bool IsTrailingBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// True when nothing but blanks, tabs and newlines follows `end`.
bool OnlyBlanksAfter(const char* end) {
  while (*end != '\0' && (IsTrailingBlank(*end) || *end == '\r')) ++end;
  return *end == '\0';
}

enum class Parsed { kOk, kInvalid, kRange };

// A signed number with the C base prefixes, within [low, high].
Parsed ReadWhole(const std::string& text, int base, int64_t low, int64_t high, int64_t* out) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so an ERANGE left by an earlier call would
  // refuse a good number.
  errno = 0;
  const long long value = strtoll(begin, &end, base);
  // Tested before the range, so a huge number followed by letters is invalid, not out of range. An
  // empty or blank text leaves end at begin.
  if (end == begin || !OnlyBlanksAfter(end)) return Parsed::kInvalid;
  // On overflow strtoll returns the nearest int64 limit, which would pass a caller whose bounds
  // are those limits; errno tells the two apart.
  if (errno == ERANGE || value < low || value > high) return Parsed::kRange;
  *out = value;
  return Parsed::kOk;
}

Parsed ReadReal(const std::string& text, bool single, double* out) {
  char* end = nullptr;
  switch (kv::ReadRealText(text.c_str(), single, out, &end)) {
    case kv::RealRead::kInvalid:
      return Parsed::kInvalid;
    case kv::RealRead::kRange:
      // The range refusal holds only if the whole text was a number; other characters after it
      // make the text invalid.
      return OnlyBlanksAfter(end) ? Parsed::kRange : Parsed::kInvalid;
    case kv::RealRead::kOk:
      break;
  }
  return OnlyBlanksAfter(end) ? Parsed::kOk : Parsed::kInvalid;
}

// Maps the outcome to the caller's texts. *out is written only on success, so a refused text
// leaves the caller's initial value.
const char* ReadWholeInto(const std::string& text, int base, int64_t low, int64_t high, int64_t* out,
                          const char* range_text, const char* invalid_text) {
  switch (ReadWhole(text, base, low, high, out)) {
    case Parsed::kOk: return nullptr;
    case Parsed::kRange: return range_text;
    case Parsed::kInvalid: return invalid_text;
  }
  return invalid_text;
}

// A carriage return is not in this set and stops the trimming, whereas OnlyBlanksAfter skips it.
std::string WithoutTrailingBlanks(const std::string& text) {
  size_t end = text.size();
  while (end > 0 && IsTrailingBlank(text[end - 1])) --end;
  return text.substr(0, end);
}

}  // namespace

void* ScalarValue::Pointer(int32_t type) {
  // The text pointer holds until `text` is changed or the ScalarValue is destroyed.
  if (type == KV_STRING || type == KV_TEXT) return text.data();
  return &numeric_value;  // every member of the union starts there
}

const char* NumericOverflowText() {
  // Static per thread, so the text outlives the return without the caller freeing it. The next
  // call on the same thread reuses the buffer; copy the text to keep it.
  thread_local char text[KV_STS_MSG_SIZE];
  return sts_msg(text, STS_KORVANE_NUMERICOVERFLOW);
}

const char* ReadScalar(int32_t type, const std::string& text, ScalarValue* out) {
  int64_t whole = 0;
  const char* refusal = nullptr;
  switch (type) {
    case KV_STRING:
    case KV_TEXT:
      out->text = text;
      return nullptr;
    case KV_CHAR:
      if (text.size() > 1) return kCharTooLong;
      out->char_value = text.empty() ? '\0' : text[0];
      return nullptr;
    case KV_BOOLEAN:
      if (EqualsNoCase(text, "true") || EqualsNoCase(text, "false")) {
        out->integer_value = EqualsNoCase(text, "true") ? 1 : 0;
        return nullptr;
      }
      return "Boolean must be either true or false";
    case KV_BYTE:
      // Base 0 lets the prefix choose: "0x1F" gives 31, "010" gives 8, and "256" is out of range.
      refusal = ReadWholeInto(text, 0, 0, 255, &whole, "Byte out of range", "Not valid numeric input for byte");
      // The bounds passed above make the narrowing lossless. After a refusal `whole` is still 0,
      // so the member becomes 0.
      out->byte_value = static_cast<uint8_t>(whole);
      return refusal;
    case KV_SHORT:
      refusal = ReadWholeInto(text, 0, INT16_MIN, INT16_MAX, &whole, "Short out of range",
                              "Not valid numeric input for short");
      out->short_value = static_cast<int16_t>(whole);
      return refusal;
    case KV_INTEGER:
      refusal = ReadWholeInto(text, 0, INT32_MIN, INT32_MAX, &whole, "Integer out of range",
                              "Not valid numeric input for Integer");
      out->integer_value = static_cast<int32_t>(whole);
      return refusal;
    case KV_LONG: {
      // The number the text begins with; the format has no refusal for a text without
      // one, so the attribute reader leaves such a value alone before it gets here.
      const char* begin = text.c_str();
      char* end = nullptr;
      errno = 0;
      // Base 10 reads "010" as 10. What follows the number is not checked, so "12 km" gives 12 and
      // "0x10" gives 0.
      const long long value = strtoll(begin, &end, 10);
      if (end == begin) return "Not valid numeric input for long";
      if (errno == ERANGE) return "Long out of range";
      out->long_value = value;
      return nullptr;
    }
    case KV_FLOAT:
    case KV_DOUBLE: {
      const bool single = type == KV_FLOAT;
      double real = 0;
      switch (ReadReal(text, single, &real)) {
        case Parsed::kRange:
          return single ? "Overflow or underflow for float" : "Overflow or underflow for double";
        case Parsed::kInvalid:
          return single ? "Not valid numeric input for float" : "Not valid numeric input for double";
        case Parsed::kOk:
          break;
      }
      if (single) {
        out->float_value = static_cast<float>(real);
      } else {
        out->double_value = real;
      }
      return nullptr;
    }
    case KV_DATE:
    case KV_TIMESTAMP:
      // The trimmed copy is a temporary that lives until the full expression ends, so its c_str()
      // is valid throughout the call.
      return KV_STS_SUCCESS(KvTimestampBuild(&out->timestamp_value, WithoutTrailingBlanks(text).c_str(), 1))
                 ? nullptr
                 : "Not valid timestamp/date format";
    case KV_INTERVAL:
      return KV_STS_SUCCESS(KvIntervalBuild(&out->interval_value, text.c_str())) ? nullptr
                                                                                 : "Not valid interval format";
    case KV_NUMERIC:
      // Overflow alone has its own text, taken from the client's messages; every other failure is
      // a format refusal.
      switch (kv::ReadNumericText(text.c_str(), &out->numeric_value)) {
        case KVS_NUM_OK:
          return nullptr;
        case KVS_NUM_OVERFLOW:
          return NumericOverflowText();
        default:
          return "Not valid numeric format";
      }
    default:
      return "Invalid Type";
  }
}

}  // namespace kvxml

// String functions: case change, SUBSTRING, TRIM, CONCAT. UTF-16 texts (encoding 9)
// are handled as 16-bit units in the host's order and keep their encoding; case is
// mapped for ASCII letters only, whatever the process locale. The texts of one call are
// in one encoding (the compiler sees to it), though where a plan runs only some of them
// may say so (a constant's image carries no encoding): a call is in UTF-16 when any of
// its texts is.
#include <cstring>
#include <string>

#include "kvsqlvalue/sqlvalue.h"

namespace {

constexpr int32_t kUtf16 = sqltype::kEncodingUtf16;
constexpr int kIsString = 1;
constexpr int kIsNull = 0;
constexpr int kWrongType = -1;

int Classify(const SqlValue* operand) {
  if (operand->workingType == sqltype::kString) return kIsString;
  if (operand->workingType == sqltype::kNull) return kIsNull;
  return kWrongType;
}

void SetMismatch(SqlValue* result) {
  result->setNull();
  result->workingType = result->declaredType = sqltype::kMismatch;
}

// `length` bytes as units: each byte, or (`wide`) each 16-bit unit in the host's order.
std::u16string UnitsOf(const uint8_t* bytes, uint32_t length, bool wide) {
  std::u16string units;
  if (bytes == nullptr) return units;
  if (wide) {
    units.resize(length / 2);
    if (!units.empty()) std::memcpy(units.data(), bytes, units.size() * 2);
  } else {
    units.assign(bytes, bytes + length);
  }
  return units;
}

// The text's characters as units: bytes, or 16-bit units of a UTF-16 text.
std::u16string Units(const SqlValue& text) {
  return UnitsOf(static_cast<const uint8_t*>(text.data), text.byteLength, text.encoding == kUtf16);
}

// Stores units as a text of the given encoding and declared type.
void SetUnits(SqlValue* result, const std::u16string& units, int32_t encoding, int32_t declared) {
  std::string bytes;
  if (encoding == kUtf16) {
    bytes.resize(units.size() * 2);
    if (!units.empty()) std::memcpy(bytes.data(), units.data(), bytes.size());
  } else {
    bytes.assign(units.begin(), units.end());
  }
  result->setString(bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (result->workingType != sqltype::kString) return;  // out of memory: NULL
  result->declaredType = declared;
  result->encoding = encoding;
}

bool IsInteger(const SqlValue* v) { return v->kind() == sqltype::kLong; }

}  // namespace

int SqlValue::checkStringOperand(SqlValue* result, const SqlValue* operand) {
  const int verdict = Classify(operand);
  if (verdict == kIsNull) result->setNull();
  if (verdict == kWrongType) SetMismatch(result);
  return verdict;
}

void SqlValue::changeCase(SqlValue* result, const SqlValue* text, int code) {
  if (checkStringOperand(result, text) != kIsString) return;
  std::u16string units = Units(*text);
  const bool upper = code == 54;
  for (char16_t& u : units) {
    if (upper && u >= u'a' && u <= u'z') u = static_cast<char16_t>(u - 32);
    if (!upper && u >= u'A' && u <= u'Z') u = static_cast<char16_t>(u + 32);
  }
  SetUnits(result, units, text->encoding, text->declaredType);
}

void SqlValue::substring(SqlValue* result, const SqlValue* text, const SqlValue* start,
                         const SqlValue* length, int code) {
  const int verdict = Classify(text);
  if (verdict == kIsNull) {
    result->setNull();
    return;
  }
  if (verdict == kWrongType || !IsInteger(start) || (length != nullptr && !IsInteger(length))) {
    SetMismatch(result);
    return;
  }
  // Code 53 counts 16-bit characters whatever the cell says of its encoding: where the
  // plan runs the text may be known only as its bytes.
  const std::u16string units =
      UnitsOf(static_cast<const uint8_t*>(text->data), text->data != nullptr ? text->byteLength : 0, code == 53);
  const int64_t n = static_cast<int64_t>(units.size());
  int64_t from = start->payload.i64;
  if (from == 0) from = 1;
  if (from < 0) from = from + n + 1;  // counted from the end
  if (from < 1) from = 1;
  int64_t count = length != nullptr ? length->payload.i64 : -1;
  if (length == nullptr || count > n + 1 - from) count = n - from + 1;
  std::u16string part;
  // A start beyond the end, or a negative length, gives the empty text.
  if (count > 0) part = units.substr(static_cast<size_t>(from - 1), static_cast<size_t>(count));
  // SUBSTRING in bytes keeps the bytes as they are, whatever the encoding.
  SetUnits(result, part, code == 53 ? kUtf16 : 1, text->declaredType);
  result->encoding = code == 53 ? kUtf16 : text->encoding;
}

void SqlValue::trim(SqlValue* result, const SqlValue* text, const SqlValue* set, int code) {
  const int verdict = Classify(text);
  const int setVerdict = set != nullptr ? Classify(set) : kIsString;
  if (verdict == kWrongType || setVerdict == kWrongType) {
    SetMismatch(result);
    return;
  }
  if (verdict == kIsNull || setVerdict == kIsNull) {  // no characters to trim by: NULL
    result->setNull();
    return;
  }
  const bool wide = text->encoding == kUtf16 || (set != nullptr && set->encoding == kUtf16);
  std::u16string units = UnitsOf(static_cast<const uint8_t*>(text->data), text->byteLength, wide);
  const std::u16string drop =
      set != nullptr ? UnitsOf(static_cast<const uint8_t*>(set->data), set->byteLength, wide) : std::u16string(1, u' ');
  if (code == 56) {
    const size_t first = units.find_first_not_of(drop);
    units.erase(0, first == std::u16string::npos ? units.size() : first);
  } else {
    const size_t last = units.find_last_not_of(drop);
    units.erase(last == std::u16string::npos ? 0 : last + 1);
  }
  SetUnits(result, units, wide ? kUtf16 : text->encoding, text->declaredType);
}

void SqlValue::concat(SqlValue* result, const SqlValue* first, const SqlValue* second) {
  const int a = Classify(first);
  const int b = Classify(second);
  if (a == kWrongType || b == kWrongType) {
    SetMismatch(result);
    return;
  }
  if (a == kIsNull && b == kIsNull) {
    result->setNull();
    return;
  }
  std::string bytes;
  if (a == kIsString && first->data != nullptr)
    bytes.append(static_cast<const char*>(first->data), first->byteLength);
  if (b == kIsString && second->data != nullptr) {
    bytes.append(static_cast<const char*>(second->data), second->byteLength);
  }
  const bool wide = (a == kIsString && first->encoding == kUtf16) || (b == kIsString && second->encoding == kUtf16);
  const int32_t encoding = wide ? kUtf16 : a == kIsString ? first->encoding : second->encoding;
  result->setString(bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (result->workingType != sqltype::kString) return;
  result->declaredType = sqltype::kString;
  result->encoding = encoding;
}

// The table of list and array types.
#include "list_types.h"

#include <cstring>

namespace kveditor {
namespace {

// Ties each list or array type code to its element kind, integer bounds and element size, beside
// the text tests that go with them. A caller finds a row with ListTypeOf and can hand its two
// bounds to IntegerTextWithin, which compares digits as text, so no conversion can overflow.
// NumericScale reads only its text and needs no row.
constexpr ListTypeInfo kListTypes[] = {
    {KV_BOOLEAN_LIST, ElementKind::kBoolean, nullptr, nullptr, sizeof(int32_t)},
    {KV_STRING_LIST, ElementKind::kString, nullptr, nullptr, sizeof(char*)},
    {KV_STRING_ARRAY, ElementKind::kString, nullptr, nullptr, sizeof(char*)},
    {KV_DOUBLE_LIST, ElementKind::kFloat, nullptr, nullptr, sizeof(double)},
    {KV_DOUBLE_ARRAY, ElementKind::kFloat, nullptr, nullptr, sizeof(double)},
    {KV_FLOAT_LIST, ElementKind::kFloat, nullptr, nullptr, sizeof(float)},
    {KV_FLOAT_ARRAY, ElementKind::kFloat, nullptr, nullptr, sizeof(float)},
    {KV_DATE_LIST, ElementKind::kDate, nullptr, nullptr, sizeof(KvTimestamp)},
    {KV_TIMESTAMP_LIST, ElementKind::kTimestamp, nullptr, nullptr, sizeof(KvTimestamp)},
    {KV_INTERVAL_LIST, ElementKind::kInterval, nullptr, nullptr, sizeof(KvInterval)},
    {KV_BYTES, ElementKind::kInteger, kByteBound, nullptr, sizeof(uint8_t)},
    {KV_BYTE_ARRAY, ElementKind::kInteger, kByteBound, nullptr, sizeof(uint8_t)},
    {KV_SHORT_LIST, ElementKind::kInteger, kShortBound, kShortBound, sizeof(int16_t)},
    {KV_SHORT_ARRAY, ElementKind::kInteger, kShortBound, kShortBound, sizeof(int16_t)},
    {KV_INTEGER_LIST, ElementKind::kInteger, kIntegerBound, kIntegerBound, sizeof(int32_t)},
    {KV_INTEGER_ARRAY, ElementKind::kInteger, kIntegerBound, kIntegerBound, sizeof(int32_t)},
    {KV_LONG_LIST, ElementKind::kInteger, kLongBound, kLongNegativeBound, sizeof(int64_t)},
    {KV_NUMERIC_LIST, ElementKind::kNumeric, nullptr, nullptr, sizeof(KvNumeric)},
};

}  // namespace

// The pointer leads into the constant table, so it stays valid for the whole program and is not
// the caller's to free.
const ListTypeInfo* ListTypeOf(KvType code) {
  for (const ListTypeInfo& row : kListTypes) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

bool IsIntegerText(std::string_view text) {
  const size_t start = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (start == text.size()) return false;  // empty, or a sign alone
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

bool IntegerTextWithin(std::string_view text, const char* bound, const char* negative_bound) {
  if (!IsIntegerText(text)) return false;
  // IsIntegerText has refused the empty text, so there is a first character to read.
  const bool negative = text[0] == '-';
  // With a null negative bound even "-0" is refused, as for the two byte rows.
  if (negative) bound = negative_bound;
  if (bound == nullptr) return false;
  const std::string_view digits = negative || text[0] == '+' ? text.substr(1) : text;
  const size_t bound_digits = std::strlen(bound);
  if (digits.size() != bound_digits) return digits.size() < bound_digits;
  // Digit strings of equal length sort as their numbers do: against "255", "256" fails here, while
  // "99" has already passed on length.
  return digits.compare(bound) <= 0;
}

int NumericScale(std::string_view text) {
  const size_t point = text.rfind('.');
  if (point == std::string_view::npos) return 0;
  // For "12.345" the point is at index 2, so 6 - 2 - 1 gives 3.
  const size_t after = text.size() - point - 1;
  return after == 0 ? 1 : static_cast<int>(after);
}

}  // namespace kveditor

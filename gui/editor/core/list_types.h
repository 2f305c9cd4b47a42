// What the editor knows of each list and array type: the kind of element its literal
// takes, the bounds of its integers, and the size of one element in the value blocks that
// Kv_SetValue takes and Kv_MGetValue gives (native sizes: a string element is a pointer).
#ifndef KVEDITOR_LIST_TYPES_H
#define KVEDITOR_LIST_TYPES_H

#include <cstddef>
#include <string_view>

#include "korvane.h"

namespace kveditor {

// Integer bounds, as the largest magnitude in decimal digits. A 64-bit integer reaches one
// further below zero than above it.
inline constexpr char kByteBound[] = "255";
inline constexpr char kShortBound[] = "32767";
inline constexpr char kIntegerBound[] = "2147483647";
inline constexpr char kLongBound[] = "9223372036854775807";
inline constexpr char kLongNegativeBound[] = "9223372036854775808";

enum class ElementKind { kNone, kInteger, kBoolean, kString, kFloat, kDate, kTimestamp, kInterval, kNumeric };

struct ListTypeInfo {
  KvType code;
  ElementKind kind;
  const char* bound;           // integer kinds: the largest magnitude, in decimal digits
  const char* negative_bound;  // integer kinds: the largest magnitude after '-'; null: '-' refused
  size_t element_size;
};

// The row of a list or array type code; null for any other code.
const ListTypeInfo* ListTypeOf(KvType code);

// True for decimal digits with an optional leading sign.
bool IsIntegerText(std::string_view text);
// True for an integer text whose digits (leading zeros counted) are no more than the
// bound's and, with as many, not greater than the bound compared character by character;
// negative_bound applies after '-' and, when null, refuses it.
bool IntegerTextWithin(std::string_view text, const char* bound, const char* negative_bound);
// The scale a numeric is built with from its text: the characters after the last '.',
// 1 for a final point, 0 without a point.
int NumericScale(std::string_view text);

}  // namespace kveditor

#endif  // KVEDITOR_LIST_TYPES_H

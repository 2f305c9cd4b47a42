// Scalar values read from the text of an XML data document, by value type, with the
// refusal texts of the format. Used for attribute values and for primary keys looked up
// through an index.
//
// Threading: pure functions.
#ifndef KVXML_SCALARTEXT_H
#define KVXML_SCALARTEXT_H

#include <cstdint>
#include <string>

#include "korvane.h"

namespace kvxml {

// Room for one scalar value of any type; strings point into `text`.
struct ScalarValue {
  union {
    uint8_t byte_value;
    int16_t short_value;
    int32_t integer_value;  // also booleans
    int64_t long_value;
    float float_value;
    double double_value;
    char char_value;
    KvTimestamp timestamp_value;
    KvInterval interval_value;
    KvNumeric numeric_value;
  };
  std::string text;  // strings and texts
  ScalarValue() : numeric_value{} {}

  // The value as the client interface takes it for `type` (a pointer to the value, or to
  // the text for strings).
  void* Pointer(int32_t type);
};

// The refusal ReadScalar gives a text of more than one character for a char: the caller
// names the size, as the client names a text too long for its attribute.
inline constexpr char kCharTooLong[] = "Char too long";

// Reads `text` as a value of the scalar `type` into *out. Numbers take the C prefixes 0
// (octal) and 0x (hexadecimal), except longs (decimal); dates and timestamps lose their
// trailing blanks, tabs and newlines first; numerics are read as the text writes them, at
// the precision and scale of its digits (the client brings them to an attribute's, half
// up, when it stores them); a char is one character (an empty text is the character 0).
// Returns null on success, else the refusal text. A type that is not a scalar gives
// "Invalid Type".
const char* ReadScalar(int32_t type, const std::string& text, ScalarValue* out);

}  // namespace kvxml

#endif  // KVXML_SCALARTEXT_H

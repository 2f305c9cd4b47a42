// The value model of the round-trip test: a value as the object model holds it, written in
// one text per element so that every path's reading can be compared exactly with what was
// stored; the attribute it is stored in (a column of the test's schema); and the caller's
// form of the client interface, which several paths hand over or receive.
#ifndef KORVANE_TESTS_E2E_ROUNDTRIP_VALUES_H
#define KORVANE_TESTS_E2E_ROUNDTRIP_VALUES_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvane.h"

namespace roundtrip {

// One attribute `v` of a class of its own (`cls`), beside the `tag` string that names the
// object written.
struct Column {
  std::string cls;       // "Rt" + a short name
  KvType type;           // the attribute's type; KV_ANY takes every value type
  std::string odl;       // its declaration in the schema file, before the name
  int precision = 0;     // numerics
  int scale = 0;
  bool utf16 = false;    // strings and texts held in 16-bit characters
};

// A stored value. Element texts, by element type:
//   integers, bytes, characters: decimal (characters and bytes 0 to 255); booleans 0 or 1;
//   floats and doubles: "%a" (exact); numerics: KvNumericPrint at the column's scale;
//   dates "YYYY-MM-DD"; timestamps "YYYY-MM-DD HH:MM:SS.uuuuuu" (UTC);
//   intervals "[-]D HH:MM:SS.uuuuuu"; strings and texts: their UTF-8 bytes;
//   byte lists (bytes and media types): one element, the bytes in upper-case hexadecimal.
struct Value {
  KvType type = KV_NULL;                          // KV_NULL: the attribute has no value
  std::vector<std::optional<std::string>> items;  // storage order; nullopt: a null element
  std::vector<uint32_t> dims;                     // lists and arrays with elements: sizes

  bool IsNull() const { return type == KV_NULL; }
  bool operator==(const Value& other) const {
    return type == other.type && items == other.items && dims == other.dims;
  }
};

// "KV_INTEGER_LIST[3]{1, 2, NULL}": for messages.
std::string Describe(const Value& value);

// Kinds of types.
bool IsListType(KvType type);        // the *_LIST types
bool IsArrayType(KvType type);       // the *_ARRAY types
bool IsByteListType(KvType type);    // KV_BYTES and the media types: one hexadecimal element
bool IsTextType(KvType type);        // KV_STRING, KV_TEXT
KvType ElementType(KvType type);     // a list's or array's element type; scalars themselves
uint32_t CallerElementSize(KvType element);  // bytes of one element in the caller's form

// Text conversions shared by the paths.
std::string Utf16ToUtf8(const std::u16string& text);
std::u16string Utf8ToUtf16(const std::string& text);
std::string Hex(const std::string& bytes);      // upper case
std::string Unhex(const std::string& hex);      // pairs of hexadecimal digits
std::string XmlEscaped(const std::string& text);  // &, <, >, " and ' as their entities
std::string FloatText(float f);
std::string DoubleText(double d);
double DoubleOf(const std::string& item);       // of a float's or double's element text
std::string TimestampText(const KvTimestamp& t, bool date_only);
std::string IntervalText(const KvInterval& i);
bool ParseTimestamp(const std::string& item, KvTimestamp* out);  // "YYYY-MM-DD[ HH:MM:SS.uuuuuu]"
bool ParseInterval(const std::string& item, KvInterval* out);
std::string NumericText(const KvNumeric& n);
// The element text of the numeric written `text` at precision and scale (0, 0: 19, 2).
std::string NumericCanon(const std::string& text, int precision, int scale);

// The caller's form of a value for KvCtxSetValue, or as KvCtxMGetValue hands it back.
struct CallerValue {
  KvType type = KV_NULL;
  std::vector<uint8_t> data;            // scalars and fixed-size elements
  std::vector<std::string> strings;     // texts (8-bit, or UTF-16 code units as bytes)
  std::vector<char*> pointers;          // string lists and arrays
  std::vector<KvSize> dims;             // rank = dims.size()
  const void* Pointer() const;          // what SetValue takes; null for KV_NULL
};

// The caller's form of `value` in `column` (UTF-16 texts when the column holds them).
CallerValue ToCaller(const Value& value, const Column& column);
// The value of a caller's form read back: `memory` as the M forms return it, `dims` the
// dimension sizes (GetDimension), `utf16` whether texts are 16-bit.
Value FromCaller(KvType type, const void* memory, const std::vector<uint32_t>& dims, bool utf16, int precision,
                 int scale);

}  // namespace roundtrip

#endif  // KORVANE_TESTS_E2E_ROUNDTRIP_VALUES_H

// The names that generated C++ code uses for a type record: element type, type constant,
// value type, argument type and accessor stem by type kind, each in a scalar and a
// collection form, and whether element accessors are generated. One table; the functions
// below read it.
#ifndef KVSCHEMA_CXX_TYPES_H
#define KVSCHEMA_CXX_TYPES_H

#include <cstdint>

#include "schema_model.h"

// Turns a type kind and a single-or-collection code into the strings that generated C++ is put
// together from. Each lookup takes a row from cxx_type_row; the constant, value, argument and stem
// lookups then let cxx_pick choose the scalar or collection form of one column. The kind is the
// row's position in the table, so rows must stay in kind order, and a kind outside the table falls
// back to one extra row. Everything is constexpr and the results point at string literals, so
// callers own nothing and free nothing.
struct CxxTypeForms {
  const char* scalar;
  const char* collection;
};

// Rows are filled by position, so a new field has to be added at the same place in each row and in
// kCxxOtherTypeRow. No field holds the kind itself; moving or inserting a row changes what the
// later kinds mean.
struct CxxTypeRow {
  // The type of one part, not of the whole value: the audio row has "::KvByte" here beside the
  // constant "KV_AUDIO".
  const char* element;  // consulted only where element accessors exist
  CxxTypeForms constant;
  CxxTypeForms value;
  CxxTypeForms argument;
  CxxTypeForms stem;
  // True for text, audio, image and video (kinds 15 to 18).
  bool scalar_elements;      // element accessors for a scalar of this kind
  // True for float, double, integer, short and octet (kinds 0 to 3 and 7).
  bool collection_elements;  // ... for a collection of this kind
};

// clang-format off
inline constexpr CxxTypeRow kCxxTypeRows[] = {
    // 0 float
    {"::KvFloat", {"KV_FLOAT", "KV_FLOAT_LIST"}, {"float", "KvArray<float>"}, {"float", "const KvArray<float> &"},
     {"Float", "Floats"}, false, true},
    // 1 double
    {"::KvDouble", {"KV_DOUBLE", "KV_DOUBLE_LIST"}, {"double", "KvArray<double>"}, {"double", "const KvArray<double> &"},
     {"Double", "Doubles"}, false, true},
    // 2 integer
    {"::KvInteger", {"KV_INTEGER", "KV_INTEGER_LIST"}, {"int", "KvArray<int>"}, {"int", "const KvArray<int> &"},
     {"Integer", "Integers"}, false, true},
    // 3 short
    {"::KvShort", {"KV_SHORT", "KV_SHORT_LIST"}, {"short", "KvArray<short>"}, {"short", "const KvArray<short> &"},
     {"Short", "Shorts"}, false, true},
    // 4 char
    {"::KvChar", {"KV_CHAR", "KV_STRING"}, {"char", "KvArray<char>"}, {"char", "const KvArray<char> &"},
     {"Char", "Chars"}, false, false},
    // 5 string
    {"::KvString", {"KV_STRING", "KV_STRING_LIST"}, {"std::string", "KvArray<std::string>"},
     {"const std::string &", "const KvArray<std::string> &"}, {"String", "Strings"}, false, false},
    // 6 boolean
    {"::KvBoolean", {"KV_BOOLEAN", "KV_BOOLEAN_LIST"}, {"bool", "KvArray<bool>"}, {"bool", "const KvArray<bool> &"},
     {"Boolean", "Booleans"}, false, false},
    // 7 octet
    {"::KvByte", {"KV_BYTE", "KV_BYTES"}, {"unsigned char", "KvArray<unsigned char>"},
     {"unsigned char", "const KvArray<unsigned char> &"}, {"Byte", "Bytes"}, false, true},
    // 8 null
    {"void", {"KV_NULL", "KV_NULL"}, {"void", "KvArray<void>"}, {"void", "const KvArray<void> &"},
     {"Null", "Nulls"}, false, false},
    // 9 timestamp
    {"::KvTimestamp", {"KV_TIMESTAMP", "KV_TIMESTAMP_LIST"}, {"korvane::KvTimestamp", "KvArray<korvane::KvTimestamp>"},
     {"const korvane::KvTimestamp &", "const KvArray<korvane::KvTimestamp> &"}, {"Timestamp", "Timestamps"}, false,
     false},
    // 10 local timestamp
    {"::KvTimestamp", {"KV_TIMESTAMP", "KV_TIMESTAMP_LIST"}, {"korvane::KvTimestamp", "KvArray<korvane::KvTimestamp>"},
     {"const korvane::KvTimestamp &", "const KvArray<korvane::KvTimestamp> &"}, {"Timestamp", "Timestamps"}, false,
     false},
    // 11 date
    {"::KvTimestamp", {"KV_DATE", "KV_DATE_LIST"}, {"korvane::KvTimestamp", "KvArray<korvane::KvTimestamp>"},
     {"const korvane::KvTimestamp &", "const KvArray<korvane::KvTimestamp> &"}, {"Date", "Dates"}, false, false},
    // 12 interval
    {"::KvInterval", {"KV_INTERVAL", "KV_INTERVAL_LIST"}, {"korvane::KvInterval", "KvArray<korvane::KvInterval>"},
     {"const korvane::KvInterval &", "const KvArray<korvane::KvInterval> &"}, {"Interval", "Intervals"}, false, false},
    // 13 numeric
    {"::KvNumeric", {"KV_NUMERIC", "KV_NUMERIC_LIST"}, {"korvane::KvNumeric", "KvArray<korvane::KvNumeric>"},
     {"const korvane::KvNumeric &", "const KvArray<korvane::KvNumeric> &"}, {"Numeric", "Numerics"}, false, false},
    // 14 long
    {"::KvLong", {"KV_LONG", "KV_LONG_LIST"}, {"KvLong", "KvArray<KvLong>"}, {"KvLong", "const KvArray<KvLong> &"},
     {"Long", "Longs"}, false, false},
    // 15 text
    {"::KvString", {"KV_STRING", "KV_ANY"}, {"std::string", "KvArray<std::string>"},
     {"const std::string &", "const KvArray<std::string> &"}, {"Text", "Texts"}, true, false},
    // 16 audio
    {"::KvByte", {"KV_AUDIO", "KV_ANY"}, {"KvArray<unsigned char>", "KvArray<KvArray<unsigned char> >"},
     {"const KvArray<unsigned char> &", "const KvArray<KvArray<unsigned char> > &"}, {"Audio", "Audios"}, true, false},
    // 17 image
    {"::KvByte", {"KV_IMAGE", "KV_ANY"}, {"KvArray<unsigned char>", "KvArray<KvArray<unsigned char> >"},
     {"const KvArray<unsigned char> &", "const KvArray<KvArray<unsigned char> > &"}, {"Image", "Images"}, true, false},
    // 18 video
    {"::KvByte", {"KV_VIDEO", "KV_ANY"}, {"KvArray<unsigned char>", "KvArray<KvArray<unsigned char> >"},
     {"const KvArray<unsigned char> &", "const KvArray<KvArray<unsigned char> > &"}, {"Video", "Videos"}, true, false},
    // 19 any
    {"void", {"KV_ANY", "KV_ANY"}, {"KvValue", "KvValue"}, {"const KvValue &", "const KvValue &"},
     {"Value", "Value"}, false, false},
};
// Kind 20 (a named class) and any other kind.
inline constexpr CxxTypeRow kCxxOtherTypeRow = {
    "void", {"KV_ANY", "KV_ANY"}, {"KvValue", "KvValue"}, {"KvValue", "KvValue"}, {"Value", "Value"}, false, false};
// clang-format on

constexpr const CxxTypeRow& cxx_type_row(int32_t kind) {
  // Twenty rows make 0 to 19 valid: kind 19 gives the last row, while -1 and 20 give
  // kCxxOtherTypeRow. The two differ in the argument form, "const KvValue &" against plain
  // "KvValue".
  return kind >= 0 && kind < static_cast<int32_t>(sizeof kCxxTypeRows / sizeof kCxxTypeRows[0]) ? kCxxTypeRows[kind]
                                                                                                  : kCxxOtherTypeRow;
}

// Only kSdlSingle selects the scalar form; every other code counts as a collection, so different
// collection codes share one form.
constexpr const char* cxx_pick(const CxxTypeForms& forms, int32_t collection) {
  return collection == kSdlSingle ? forms.scalar : forms.collection;
}

// Rows without element access can hold "void" here, so ask cxx_has_element_access before using the
// name.
constexpr const char* cxx_element_type_name(int32_t kind) { return cxx_type_row(kind).element; }
constexpr const char* cxx_type_constant_name(int32_t kind, int32_t collection) {
  // The result cannot be mapped back to a kind: 9 and 10 both give "KV_TIMESTAMP", and a single
  // text (15) gives "KV_STRING" just as a string (5) does.
  return cxx_pick(cxx_type_row(kind).constant, collection);
}
constexpr const char* cxx_value_type_name(int32_t kind, int32_t collection) {
  // Nested arrays are spelled "KvArray<KvArray<unsigned char> >" with a space, because before
  // C++11 ">>" was read as a shift operator.
  return cxx_pick(cxx_type_row(kind).value, collection);
}
constexpr const char* cxx_argument_type_name(int32_t kind, int32_t collection) {
  // In the table, numbers, characters and booleans go by value; strings, structures and arrays go
  // by const reference.
  return cxx_pick(cxx_type_row(kind).argument, collection);
}
constexpr const char* cxx_accessor_stem(int32_t kind, int32_t collection) {
  // Collections get the plural, so kind 2 gives "Integer" or "Integers"; "Value" serves both forms
  // of kind 19.
  return cxx_pick(cxx_type_row(kind).stem, collection);
}
constexpr bool cxx_has_element_access(int32_t kind, int32_t collection) {
  // Chooses as cxx_pick does, but between two flags: kind 3 gives false for a single value and
  // true for a collection, kind 15 the reverse.
  const CxxTypeRow& row = cxx_type_row(kind);
  return collection == kSdlSingle ? row.scalar_elements : row.collection_elements;
}

// The forms used where a type record is missing.
inline constexpr const char* kCxxNoRecordValue = "KvValue";
// Equals the argument form of kind 19, not that of kCxxOtherTypeRow, which passes by value.
inline constexpr const char* kCxxNoRecordArgument = "const KvValue &";
inline constexpr const char* kCxxNoRecordStem = "Value";

#endif  // KVSCHEMA_CXX_TYPES_H

// Eiffel names of attribute types: the type, the binding's getter and setter, the default
// constant and the clone rule, by type record. One table; the routine names are the
// binding's.
#include <cstring>

#include "eiffel_stub_generator.h"

namespace {

// How the collection kind picks a form: A arrays apart from other collections, B every
// collection alike, or one form whatever the collection.
enum class Pattern { kA, kB, kFixed };

// The three names one entry can take. scalar also serves a kFixed row whatever the collection,
// array serves kSdlArray, and other serves the collection codes left over.
struct Forms {
  const char* scalar;
  const char* array;
  const char* other;
};

struct NameRow {
  // Matched against SdlTypeSpec::kind by RowFor. The rows are grouped by pattern and not sorted by
  // kind, so the position of a row means nothing: kind 13 stands between 7 and 4.
  int32_t kind;
  int32_t encoding;  // string rows only; 0 elsewhere
  // Pick tests only for kFixed. What sets kB apart from kA is the data: a kB row repeats one text
  // as array and other, so an array and a list of kind 6 both give LINKED_LIST [BOOLEAN].
  Pattern pattern;
  Forms type, getter, setter;
};

// Fills the collection forms of the kind 4 row and goes out as type, getter and setter alike. The
// text starts with two hyphens, so Eiffel reads it as a comment. kNotSupported is a separate text,
// for an attribute without a type record.
constexpr const char kNotSopported[] = "-- Not Sopported";

// clang-format off
constexpr NameRow kRows[] = {
    {0, 0, Pattern::kA, {"REAL", "ARRAY [REAL]", "LINKED_LIST [REAL]"},
     {"kv_get_real_by_position", "kv_get_real_array_by_position", "kv_get_real_list_by_position"},
     {"kv_set_real", "kv_set_real_array", "kv_set_real_list"}},
    {1, 0, Pattern::kA, {"DOUBLE", "ARRAY [DOUBLE]", "LINKED_LIST [DOUBLE]"},
     {"kv_get_double_by_position", "kv_get_double_array_by_position", "kv_get_double_list_by_position"},
     {"kv_set_double", "kv_set_double_array", "kv_set_double_list"}},
    {2, 0, Pattern::kA, {"INTEGER", "ARRAY [INTEGER]", "LINKED_LIST [INTEGER]"},
     {"kv_get_integer_by_position", "kv_get_integer_array_by_position", "kv_get_integer_list_by_position"},
     {"kv_set_integer", "kv_set_integer_array", "kv_set_integer_list"}},
    {3, 0, Pattern::kA, {"INTEGER", "ARRAY [INTEGER_16]", "LINKED_LIST [INTEGER_16]"},
     {"kv_get_short_by_position", "kv_get_short_array_by_position", "kv_get_short_list_by_position"},
     {"kv_set_short", "kv_set_short_array", "kv_set_short_list"}},
    {5, 1, Pattern::kA, {"STRING", "ARRAY [STRING]", "LINKED_LIST [STRING]"},
     {"kv_get_string_by_position", "kv_get_string_array_by_position", "kv_get_string_list_by_position"},
     {"kv_set_string", "kv_set_string_array", "kv_set_string_list"}},
    {5, 2, Pattern::kA, {"UC_STRING", "ARRAY [UC_STRING]", "LINKED_LIST [UC_STRING]"},
     {"kv_get_string_utf8_by_position", "kv_get_string_utf8_array_by_position", "kv_get_string_utf8_list_by_position"},
     {"kv_set_string_utf8", "kv_set_string_utf8_array", "kv_set_string_utf8_list"}},
    {5, 3, Pattern::kA, {"UC_STRING", "ARRAY [UC_STRING]", "LINKED_LIST [UC_STRING]"},
     {"kv_get_string_utf16_by_position", "kv_get_string_utf16_array_by_position",
      "kv_get_string_utf16_list_by_position"},
     {"kv_set_string_utf16", "kv_set_string_utf16_array", "kv_set_string_utf16_list"}},
    {7, 0, Pattern::kA, {"INTEGER", "ARRAY [CHARACTER]", "ARRAY [CHARACTER]"},
     {"kv_get_byte_by_position", "kv_get_byte_array_by_position", "kv_get_byte_list_by_position"},
     {"kv_set_byte", "kv_set_byte_array", "kv_set_byte_list"}},
    {13, 0, Pattern::kA, {"DECIMAL", "ARRAY [DECIMAL]", "LINKED_LIST [DECIMAL]"},
     {"kv_get_decimal_by_position", "kv_get_decimal_array_by_position", "kv_get_decimal_list_by_position"},
     {"kv_set_decimal", "kv_set_decimal_array", "kv_set_decimal_list"}},
    {4, 0, Pattern::kB, {"CHARACTER", kNotSopported, kNotSopported},
     {"kv_get_character_by_position", kNotSopported, kNotSopported},
     {"kv_set_character", kNotSopported, kNotSopported}},
    {6, 0, Pattern::kB, {"BOOLEAN", "LINKED_LIST [BOOLEAN]", "LINKED_LIST [BOOLEAN]"},
     {"kv_get_boolean_by_position", "kv_get_boolean_list_by_position", "kv_get_boolean_list_by_position"},
     {"kv_set_boolean", "kv_set_boolean_list", "kv_set_boolean_list"}},
    {9, 0, Pattern::kB, {"DATE_TIME", "LINKED_LIST [DATE_TIME]", "LINKED_LIST [DATE_TIME]"},
     {"kv_get_timestamp_by_position", "kv_get_timestamp_list_by_position", "kv_get_timestamp_list_by_position"},
     {"kv_set_timestamp", "kv_set_timestamp_list", "kv_set_timestamp_list"}},
    {11, 0, Pattern::kB, {"DATE", "LINKED_LIST [DATE]", "LINKED_LIST [DATE]"},
     {"kv_get_date", "kv_get_date_list", "kv_get_date_list"},
     {"kv_set_date", "kv_set_date_list", "kv_set_date_list"}},
    {12, 0, Pattern::kB, {"DATE_TIME_DURATION", "LINKED_LIST [DATE_TIME_DURATION]", "LINKED_LIST [DATE_TIME_DURATION]"},
     {"kv_get_time_interval_by_position", "kv_get_time_interval_List_by_position",
      "kv_get_time_interval_List_by_position"},
     {"kv_set_time_interval", "kv_set_time_interval_list", "kv_set_time_interval_list"}},
    {14, 0, Pattern::kB, {"INTEGER_64", "LINKED_LIST [INTEGER_64]", "LINKED_LIST [INTEGER_64]"},
     {"kv_get_integer64_by_position", "kv_get_integer64_list_by_position", "kv_get_integer64_list_by_position"},
     {"kv_set_integer64", "kv_set_integer64_list", "kv_set_integer64_list"}},
    {8, 0, Pattern::kFixed, {"void", "void", "void"},
     {"kv_get_value_by_position", "kv_get_value_by_position", "kv_get_value_by_position"},
     {"kv_set_value", "kv_set_value", "kv_set_value"}},
    {10, 0, Pattern::kFixed, {"DATE_TIME", "DATE_TIME", "DATE_TIME"},
     {"kvGetLocalTimestamp", "kvGetLocalTimestamp", "kvGetLocalTimestamp"},
     {"kvSetValue", "kvSetValue", "kvSetValue"}},
    {15, 0, Pattern::kFixed, {"ARRAY [CHARACTER]", "ARRAY [CHARACTER]", "ARRAY [CHARACTER]"},
     {"kv_get_text_by_position", "kv_get_text_by_position", "kv_get_text_by_position"},
     {"kv_set_text", "kv_set_text", "kv_set_text"}},
    {16, 0, Pattern::kFixed, {"ARRAY [CHARACTER]", "ARRAY [CHARACTER]", "ARRAY [CHARACTER]"},
     {"kv_get_audio_by_position", "kv_get_audio_by_position", "kv_get_audio_by_position"},
     {"kv_set_audio", "kv_set_audio", "kv_set_audio"}},
    {17, 0, Pattern::kFixed, {"ARRAY [CHARACTER]", "ARRAY [CHARACTER]", "ARRAY [CHARACTER]"},
     {"kv_get_image_by_position", "kv_get_image_by_position", "kv_get_image_by_position"},
     {"kv_set_image", "kv_set_image", "kv_set_image"}},
    {18, 0, Pattern::kFixed, {"ARRAY [CHARACTER]", "ARRAY [CHARACTER]", "ARRAY [CHARACTER]"},
     {"kv_get_video_by_position", "kv_get_video_by_position", "kv_get_video_by_position"},
     {"kv_set_video", "kv_set_video", "kv_set_video"}},
    {19, 0, Pattern::kFixed, {"ANY", "ANY", "ANY"},
     {"kv_get_value_by_position", "kv_get_value_by_position", "kv_get_value_by_position"},
     {"kv_set_value", "kv_set_value", "kv_set_value"}},
    // A named class: its own name as the type (filled in below), read and written as a value.
    {20, 0, Pattern::kFixed, {"", "", ""},
     {"kv_get_value_by_position", "kv_get_value_by_position", "kv_get_value_by_position"},
     {"kv_set_value", "kv_set_value", "kv_set_value"}},
};
// clang-format on

constexpr const char kNotSupported[] = "-- Not Supported";

const NameRow* RowFor(const SdlTypeSpec& type) {
  for (const NameRow& row : kRows) {
    if (row.kind != type.kind) continue;
    // Kind 5 has one row for each of the encodings 1, 2 and 3, so the kind alone would stop at the
    // first. With encoding 2 that row is passed over and the UC_STRING row with the utf8 routines
    // is returned. Other kinds ignore the encoding.
    if (row.kind == kSdlString && row.encoding != type.encoding) continue;
    return &row;
  }
  return nullptr;
}

// Called for type, getter and setter with the same row and collection, so the three fit together:
// an array of kind 2 gives ARRAY [INTEGER], kv_get_integer_array_by_position and
// kv_set_integer_array.
const char* Pick(const Forms& forms, const NameRow& row, int32_t collection) {
  if (row.pattern == Pattern::kFixed || collection == kSdlSingle) return forms.scalar;
  // Collection codes outside 0 to kSdlSingle have no form. The result is an empty text and not
  // null because the caller assigns it to a std::string. Fixed rows were answered above and ignore
  // even such a code.
  if (collection > kSdlSingle || collection < 0) return "";
  return collection == kSdlArray ? forms.array : forms.other;
}

// The default constant of a cached value.
const char* DefaultConstant(const SdlTypeSpec* type) {
  if (type == nullptr) return "Void";
  // A collection of numbers or booleans is itself an object in Eiffel, so its unset value is Void:
  // kSdlInteger gives Integer_default_value as a single value and Void as an array.
  const bool scalar = type->collection == kSdlSingle;
  switch (type->kind) {
    case kSdlFloat:
      return scalar ? "Real_default_value" : "Void";
    case kSdlDouble:
      return scalar ? "Double_default_value" : "Void";
    case kSdlInteger:
    case kSdlShort:
    case kSdlOctet:
      return scalar ? "Integer_default_value" : "Void";
    case kSdlLong:
      return scalar ? "Integer64_default_value" : "Void";
    case kSdlBoolean:
      return scalar ? "Boolean_default_value" : "Void";
    case kSdlChar:
      return "Character_default_value";
    default:
      return "Void";
  }
}

// Without a record the answer is true, while a collection answers false before its kind is looked
// at.
bool NeedsClone(const SdlTypeSpec* type) {
  if (type == nullptr) return true;
  if (type->collection != kSdlSingle) return false;
  // The range test leans on the numeric order of the kinds. A new kind numbered between
  // kSdlTimestamp and kSdlVideo is cloned too unless this line changes.
  return type->kind == kSdlString || (type->kind >= kSdlTimestamp && type->kind <= kSdlVideo);
}

}  // namespace

// The result is borrowed: the attribute's types own the record, so it must not be freed and lasts
// only as long as they do. An empty list, or three or more records, gives null, which
// eiffel_type_names accepts.
const SdlTypeSpec* eiffel_attribute_type(const SchemaAttribute& attribute) {
  const auto& types = attribute.types;
  if (types.size() == 1) return types[0].get();
  if (types.size() != 2) return nullptr;
  // When both records are null records this test wins, and the result is the second record, not a
  // null pointer.
  if (types[0]->kind == kSdlNull) return types[1].get();
  if (types[1]->kind == kSdlNull) return types[0].get();
  return nullptr;
}

EiffelTypeNames eiffel_type_names(const SdlTypeSpec* type) {
  EiffelTypeNames names;
  // Set before the early returns below, so fallback and clone are filled even when the names are
  // not: a null type yields Void, true and three times kNotSupported.
  names.fallback = DefaultConstant(type);
  names.clone = NeedsClone(type);
  if (type == nullptr) {
    names.type = names.getter = names.setter = kNotSupported;
    return names;
  }
  const NameRow* row = RowFor(*type);
  // A kind outside 0 to 20 has no row and ends here as well.
  if (row == nullptr) return names;  // a string of an unknown encoding: empty names
  names.type = Pick(row->type, *row, type->collection);
  names.getter = Pick(row->getter, *row, type->collection);
  names.setter = Pick(row->setter, *row, type->collection);
  // Must come after the picks, since the kind 20 row holds an empty type that would overwrite the
  // class name. The row is fixed, so the plain class name serves collections too.
  if (type->kind == kSdlNamedClass) names.type = type->class_name;
  return names;
}

std::string eiffel_strip_kv_prefix(const std::string& name) {
  // The length test keeps the result from becoming empty: KV_ alone comes back unchanged, while
  // KV_PERSON becomes PERSON. Case matters, and one prefix is taken off, so KV_KV_A becomes KV_A.
  if (name.size() > 3 && name.compare(0, 3, "KV_") == 0) return name.substr(3);
  return name;
}

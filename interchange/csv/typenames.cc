// Type words of the refusal messages; fixed texts.
#include "typenames.h"

namespace kvcsv {

namespace {

// Finds the English words for a value type by scanning one of two constant tables, list and array
// types in one, audio and video in the other.
struct TypeWords {
  KvType type;
  const char* words;
};

constexpr TypeWords kComposites[] = {
    {KV_BOOLEAN_LIST, "Boolean List"},   {KV_STRING_LIST, "String List"},     {KV_STRING_ARRAY, "String Array"},
    {KV_DOUBLE_LIST, "Double List"},     {KV_DOUBLE_ARRAY, "Double Array"},   {KV_FLOAT_LIST, "Float List"},
    {KV_FLOAT_ARRAY, "Float Array"},     {KV_DATE_LIST, "Date List"},         {KV_TIMESTAMP_LIST, "Timestamp List"},
    {KV_INTERVAL_LIST, "Interval List"}, {KV_BYTE_ARRAY, "Byte Array"},       {KV_SHORT_LIST, "Short List"},
    {KV_SHORT_ARRAY, "Short Array"},     {KV_INTEGER_LIST, "Integer List"},   {KV_INTEGER_ARRAY, "Integer Array"},
    {KV_LONG_LIST, "Long List"},         {KV_NUMERIC_LIST, "Numeric List"},
};

constexpr TypeWords kMedia[] = {{KV_AUDIO, "Audio"}, {KV_VIDEO, "Video"}};

// Taking the table by array reference lets N be deduced, so a new row is searched without a count
// to update.
template <size_t N>
const char* Find(const TypeWords (&table)[N], KvType type) {
  for (const TypeWords& row : table) {
    if (row.type == type) return row.words;
  }
  // Null means the type is not in this table, so callers can use it as a membership test.
  return nullptr;
}

}  // namespace

const char* CompositeTypeWords(KvType type) { return Find(kComposites, type); }
const char* MediaTypeWords(KvType type) { return Find(kMedia, type); }

}  // namespace kvcsv

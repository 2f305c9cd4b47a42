// The table of value text forms.
#include "valueforms.h"

#include "korvane.h"

namespace kvxml {

namespace {

// Maps each value type to its text form, the scalar type of one element and whether it is an
// array. FormOf scans the rows in order and IsPiecedBytes builds on it, so a new type needs a row
// here and nothing else in these lookups. The reader and the writer both refuse a type without a
// row as not supported. KV_NULL and KV_ANY carry element 0 because they have no scalar of their
// own.
constexpr ValueForm kForms[] = {
    {KV_STRING, TextForm::kString, KV_STRING, false},
    {KV_TEXT, TextForm::kString, KV_TEXT, false},
    {KV_CHAR, TextForm::kScalar, KV_CHAR, false},
    {KV_BOOLEAN, TextForm::kScalar, KV_BOOLEAN, false},
    {KV_BYTE, TextForm::kScalar, KV_BYTE, false},
    {KV_SHORT, TextForm::kScalar, KV_SHORT, false},
    {KV_INTEGER, TextForm::kScalar, KV_INTEGER, false},
    {KV_LONG, TextForm::kScalar, KV_LONG, false},
    {KV_FLOAT, TextForm::kScalar, KV_FLOAT, false},
    {KV_DOUBLE, TextForm::kScalar, KV_DOUBLE, false},
    {KV_DATE, TextForm::kScalar, KV_DATE, false},
    {KV_TIMESTAMP, TextForm::kScalar, KV_TIMESTAMP, false},
    {KV_INTERVAL, TextForm::kScalar, KV_INTERVAL, false},
    {KV_NUMERIC, TextForm::kScalar, KV_NUMERIC, false},
    {KV_BOOLEAN_LIST, TextForm::kBlankList, KV_BOOLEAN, false},
    {KV_SHORT_LIST, TextForm::kBlankList, KV_SHORT, false},
    {KV_SHORT_ARRAY, TextForm::kBlankList, KV_SHORT, true},
    {KV_INTEGER_LIST, TextForm::kBlankList, KV_INTEGER, false},
    {KV_INTEGER_ARRAY, TextForm::kBlankList, KV_INTEGER, true},
    {KV_LONG_LIST, TextForm::kBlankList, KV_LONG, false},
    {KV_FLOAT_LIST, TextForm::kBlankList, KV_FLOAT, false},
    {KV_FLOAT_ARRAY, TextForm::kBlankList, KV_FLOAT, true},
    {KV_DOUBLE_LIST, TextForm::kBlankList, KV_DOUBLE, false},
    {KV_DOUBLE_ARRAY, TextForm::kBlankList, KV_DOUBLE, true},
    {KV_DATE_LIST, TextForm::kDateList, KV_DATE, false},
    {KV_TIMESTAMP_LIST, TextForm::kDateList, KV_TIMESTAMP, false},
    {KV_INTERVAL_LIST, TextForm::kIntervalList, KV_INTERVAL, false},
    {KV_NUMERIC_LIST, TextForm::kNumericList, KV_NUMERIC, false},
    {KV_STRING_LIST, TextForm::kStringList, KV_STRING, false},
    {KV_STRING_ARRAY, TextForm::kStringList, KV_STRING, true},
    {KV_BYTES, TextForm::kBytes, KV_BYTE, false},
    {KV_AUDIO, TextForm::kBytes, KV_BYTE, false},
    {KV_IMAGE, TextForm::kBytes, KV_BYTE, false},
    {KV_VIDEO, TextForm::kBytes, KV_BYTE, false},
    {KV_BYTE_ARRAY, TextForm::kBytes, KV_BYTE, true},
    {KV_NULL, TextForm::kLeave, 0, false},
    {KV_ANY, TextForm::kAny, 0, false},
};

}  // namespace

// The pointer leads into the constant table, so it stays valid and the caller frees nothing.
// ReadElementValue uses the result for a KV_ANY type name without a null test, so each type in
// kAnyTypes must keep its row.
const ValueForm* FormOf(int32_t type) {
  for (const ValueForm& form : kForms) {
    if (form.type == type) return &form;
  }
  return nullptr;
}

bool IsPiecedBytes(int32_t type) {
  const ValueForm* form = FormOf(type);
  // KV_BYTE_ARRAY shares the kBytes form, and only the array flag keeps it out, so it is written
  // as one element without segments.
  return form != nullptr && form->form == TextForm::kBytes && !form->array;
}

}  // namespace kvxml

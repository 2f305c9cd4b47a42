// Type actions of the KVODL grammar: the type description that the type productions set,
// the pending type records, and the value-type code of a type record.
#include <cstdlib>

#include "odl_state.h"
#include "sdl_context.h"

namespace {

// Collects the pieces of a type as the grammar reads them and turns them into records for the
// actions that define elements. Each type production calls odl_type, which finds its row in a
// table and changes the shared description in odl_state(): a base type resets it, while encodings
// and collections refine what is there, so the base type has to come first. odl_push_type then
// copies the result to the pending list, from which odl_take_pending_type hands out the newest
// record. Named classes and void skip the description and go straight to the list. The value-type
// lookup is separate and uses no parser state.
enum class Sets {
  kWhole,       // the whole description: everything else goes back to zero
  kEncoding,    // the character encoding only
  kCollection,  // collection, sized flag and bound; the element type stays
};

// What one type production sets. `from_text`: its number is on the value stack (a size, a
// bound, or precision and scale).
struct TypeRow {
  OdlTypeRule rule;
  Sets sets;
  // Read only for kWhole rows. The 0 in the other rows is filler, not a kind, and never reaches
  // the description.
  int32_t kind;
  int32_t collection;
  int32_t sized;
  int32_t encoding;
  // Tells that the type is one that can carry a maximum size, not that one was written: plain
  // String has 1 here with sized 0, and its max_size stays 0.
  int32_t max_given;
  // Decides whether a collection row touches the bound at all. Where it is 0, a number from the
  // stack is still popped but not kept.
  int32_t bound_given;
  int32_t numeric;
  bool from_text;
};

// clang-format off
constexpr TypeRow kTypeRows[] = {
    // rule                            sets               kind          collection      sized enc max bound num text
    {OdlTypeRule::kString,             Sets::kWhole,      kSdlString,    kSdlSingle,     0,  1,  1,  0,  0, false},
    {OdlTypeRule::kStringSized,        Sets::kWhole,      kSdlString,    kSdlSingle,     1,  1,  1,  0,  0, true},
    {OdlTypeRule::kText,               Sets::kWhole,      kSdlText,      kSdlSingle,     0,  1,  1,  0,  0, false},
    {OdlTypeRule::kTextSized,          Sets::kWhole,      kSdlText,      kSdlSingle,     1,  1,  1,  0,  0, true},
    {OdlTypeRule::kEncodingDefault,    Sets::kEncoding,   0,             0,              0,  1,  0,  0,  0, false},
    {OdlTypeRule::kEncodingUtf8,       Sets::kEncoding,   0,             0,              0,  2,  0,  0,  0, false},
    {OdlTypeRule::kEncodingUtf16,      Sets::kEncoding,   0,             0,              0,  3,  0,  0,  0, false},
    {OdlTypeRule::kInterval,           Sets::kWhole,      kSdlInterval,  kSdlSingle,     0,  0,  0,  0,  0, false},
    {OdlTypeRule::kNumeric,            Sets::kWhole,      kSdlNumeric,   kSdlSingle,     0,  0,  0,  0,  1, false},
    {OdlTypeRule::kNumericPrecision,   Sets::kWhole,      kSdlNumeric,   kSdlSingle,     0,  0,  0,  0,  1, true},
    {OdlTypeRule::kTimestamp,          Sets::kWhole,      kSdlTimestamp, kSdlSingle,     0,  0,  0,  0,  0, false},
    {OdlTypeRule::kDate,               Sets::kWhole,      kSdlDate,      kSdlSingle,     0,  0,  0,  0,  0, false},
    {OdlTypeRule::kAudio,              Sets::kWhole,      kSdlAudio,     kSdlSingle,     0,  0,  1,  0,  0, false},
    {OdlTypeRule::kAudioSized,         Sets::kWhole,      kSdlAudio,     kSdlSingle,     1,  0,  1,  0,  0, true},
    {OdlTypeRule::kImage,              Sets::kWhole,      kSdlImage,     kSdlSingle,     0,  0,  1,  0,  0, false},
    {OdlTypeRule::kImageSized,         Sets::kWhole,      kSdlImage,     kSdlSingle,     1,  0,  1,  0,  0, true},
    {OdlTypeRule::kVideo,              Sets::kWhole,      kSdlVideo,     kSdlSingle,     0,  0,  1,  0,  0, false},
    {OdlTypeRule::kVideoSized,         Sets::kWhole,      kSdlVideo,     kSdlSingle,     1,  0,  1,  0,  0, true},
    {OdlTypeRule::kBytes,              Sets::kWhole,      kSdlOctet,     kSdlList,       0,  0,  1,  0,  0, false},
    {OdlTypeRule::kBytesSized,         Sets::kWhole,      kSdlOctet,     kSdlList,       1,  0,  1,  0,  0, true},
    {OdlTypeRule::kBoolean,            Sets::kWhole,      kSdlBoolean,   kSdlSingle,     0,  0,  0,  0,  0, false},
    {OdlTypeRule::kFloat,              Sets::kWhole,      kSdlFloat,     kSdlSingle,     0,  0,  0,  0,  0, false},
    {OdlTypeRule::kDouble,             Sets::kWhole,      kSdlDouble,    kSdlSingle,     0,  0,  0,  0,  0, false},
    {OdlTypeRule::kInteger,            Sets::kWhole,      kSdlInteger,   kSdlSingle,     0,  0,  0,  0,  0, false},
    {OdlTypeRule::kLong,               Sets::kWhole,      kSdlLong,      kSdlSingle,     0,  0,  0,  0,  0, false},
    {OdlTypeRule::kShort,              Sets::kWhole,      kSdlShort,     kSdlSingle,     1,  0,  0,  0,  0, false},
    {OdlTypeRule::kOctet,              Sets::kWhole,      kSdlOctet,     kSdlSingle,     1,  0,  0,  0,  0, false},
    {OdlTypeRule::kAny,                Sets::kWhole,      kSdlAny,       kSdlSingle,     0,  0,  0,  0,  0, false},
    {OdlTypeRule::kChar,               Sets::kWhole,      kSdlChar,      kSdlSingle,     0,  0,  0,  0,  0, false},
    {OdlTypeRule::kNull,               Sets::kWhole,      kSdlNull,      kSdlSingle,     0,  0,  0,  0,  0, false},
    {OdlTypeRule::kBag,                Sets::kCollection, 0,             kSdlBag,        0,  0,  0,  0,  0, false},
    {OdlTypeRule::kList,               Sets::kCollection, 0,             kSdlList,       0,  0,  0,  1,  0, false},
    {OdlTypeRule::kListBounded,        Sets::kCollection, 0,             kSdlList,       1,  0,  0,  1,  0, true},
    {OdlTypeRule::kSet,                Sets::kCollection, 0,             kSdlSet,        0,  0,  0,  1,  0, false},
    {OdlTypeRule::kSetBounded,         Sets::kCollection, 0,             kSdlSet,        1,  0,  0,  1,  0, true},
    {OdlTypeRule::kArray,              Sets::kCollection, 0,             kSdlArray,      0,  0,  0,  1,  0, false},
    {OdlTypeRule::kArrayBounded,       Sets::kCollection, 0,             kSdlArray,      1,  0,  0,  1,  0, true},
    {OdlTypeRule::kSequence,           Sets::kCollection, 0,             kSdlSequence,   0,  0,  0,  1,  0, false},
    {OdlTypeRule::kSequenceBounded,    Sets::kCollection, 0,             kSdlSequence,   1,  0,  0,  1,  0, true},
    // [n] after an attribute name: the number is read and dropped.
    {OdlTypeRule::kFixedArray,         Sets::kCollection, 0,             kSdlArray,      1,  0,  0,  0,  0, true},
};
// clang-format on

// Default precision and scale of Numeric without them.
constexpr int32_t kDefaultPrecision = 19;
constexpr int32_t kDefaultScale = 2;

// Takes exactly one entry off the value stack, whatever it holds; an entry that is not text, or
// text without leading digits, counts as 0. Base 10 is fixed, so "010" is ten and not an octal
// eight.
int32_t PopNumber() {
  const OdlValue value = sdl_context().PopValue();
  return value.IsText() ? static_cast<int32_t>(std::strtol(value.text.c_str(), nullptr, 10)) : 0;
}

// Value-type codes per type kind: single, list, array (kinds 0 to 19; 20 is a class).
struct CodeRow {
  int32_t single, list, array;
};
// The position of a row is its type kind, so the order must follow the numbering of the kinds, and
// a new kind needs its row at its own index. KV_NULL marks combinations without a code, such as a
// list of texts.
constexpr CodeRow kCodeRows[] = {
    {KV_FLOAT, KV_FLOAT_LIST, KV_FLOAT_ARRAY},       {KV_DOUBLE, KV_DOUBLE_LIST, KV_DOUBLE_ARRAY},
    {KV_INTEGER, KV_INTEGER_LIST, KV_INTEGER_ARRAY}, {KV_SHORT, KV_SHORT_LIST, KV_SHORT_ARRAY},
    {KV_CHAR, KV_BYTES, KV_BYTE_ARRAY},              {KV_STRING, KV_STRING_LIST, KV_STRING_ARRAY},
    {KV_BOOLEAN, KV_BOOLEAN_LIST, KV_INTEGER_ARRAY}, {KV_BYTE, KV_BYTES, KV_BYTE_ARRAY},
    {KV_NULL, KV_NULL, KV_NULL},                     {KV_TIMESTAMP, KV_TIMESTAMP_LIST, KV_NULL},
    {KV_NULL, KV_NULL, KV_NULL},                     {KV_DATE, KV_DATE_LIST, KV_NULL},
    {KV_INTERVAL, KV_INTERVAL_LIST, KV_NULL},        {KV_NUMERIC, KV_NUMERIC_LIST, KV_NULL},
    {KV_LONG, KV_LONG_LIST, KV_NULL},                {KV_TEXT, KV_NULL, KV_NULL},
    {KV_AUDIO, KV_NULL, KV_NULL},                    {KV_IMAGE, KV_NULL, KV_NULL},
    {KV_VIDEO, KV_NULL, KV_NULL},                    {KV_ANY, KV_NULL, KV_NULL},
};

}  // namespace

int32_t odl_value_type_code(int32_t kind, int32_t collection) {
  // Classes (kind 20) lie just past the table and end here, as do negative kinds, so the index
  // below stays in range.
  if (kind < 0 || kind >= static_cast<int32_t>(sizeof kCodeRows / sizeof kCodeRows[0])) return KV_NULL;
  const CodeRow& row = kCodeRows[kind];
  if (collection == kSdlSingle) return row.single;
  // Several collections share a column: sequences use the array code, and sets and bags the list
  // code. Kind 2 in a set therefore gives KV_INTEGER_LIST, and in a sequence KV_INTEGER_ARRAY.
  if (collection == kSdlArray || collection == kSdlSequence) return row.array;
  if (collection == kSdlSet || collection == kSdlList || collection == kSdlBag) return row.list;
  return KV_NULL;
}

// Looks the rule up by value, so the table rows need not follow the order of the enum. A rule
// without a row would leave both the description and the value stack unchanged.
void odl_type(OdlTypeRule rule) {
  OdlTypeDescription& type = odl_state().type;
  for (const TypeRow& row : kTypeRows) {
    if (row.rule != rule) continue;
    switch (row.sets) {
      case Sets::kEncoding:
        // Kind and size survive: String of 40 followed by UTF8 keeps max_size 40 and moves
        // encoding from 1 to 2. The reverse order would lose the encoding, because the String row
        // resets it to 1.
        type.encoding = row.encoding;
        return;
      case Sets::kCollection:
        // The element type read before stays in kind and max_size, while sized now describes the
        // collection. A String of 20 in a list bounded by 5 ends with max_size 20, bound 5 and
        // sized 1; in an unbounded list sized drops to 0 and max_size is still 20.
        type.collection = row.collection;
        type.sized = row.sized;
        if (row.from_text) {
          // Popped even when the row does not keep it, as for the fixed array; left on the stack,
          // it would be taken as the operand of a later action.
          const int32_t n = PopNumber();
          if (row.bound_given) type.bound = n;
        } else if (row.bound_given) {
          // Clears a bound that an earlier collection production left in the same description.
          type.bound = 0;
        }
        if (row.bound_given) type.bound_given = 1;
        return;
      case Sets::kWhole:
        // Starts from zeros so that no size, bound, precision or collection of the previous type
        // leaks into this one.
        type = OdlTypeDescription();
        type.kind = row.kind;
        type.collection = row.collection;
        type.sized = row.sized;
        type.encoding = row.encoding;
        type.max_given = row.max_given;
        if (row.numeric) {
          type.numeric = 1;
          if (row.from_text) {
            // The stack returns the numbers in reverse: for a precision of 10 and a scale of 3,
            // the 3 was pushed last and comes off first. Swapping these two lines would swap the
            // values.
            type.scale = PopNumber();
            type.precision = PopNumber();
          } else {
            type.precision = kDefaultPrecision;
            type.scale = kDefaultScale;
          }
        } else if (row.from_text) {
          type.max_size = PopNumber();
        }
        return;
    }
  }
}

// The flag lies outside the description, so a later odl_type does not clear it; it lasts until the
// next odl_push_type.
void odl_type_nullable() { odl_state().nullable = 1; }

// Takes a snapshot of the description, so it has to run after the last production of the type.
// Only four fields go into the record; maximum size, bound, precision and scale stay in the
// description, which is not cleared here and can be read until the next type production changes
// it.
void odl_push_type() {
  OdlActionState& state = odl_state();
  auto record = std::make_unique<SdlTypeSpec>();
  record->kind = state.type.kind;
  record->collection = state.type.collection;
  record->sized = state.type.sized;
  record->encoding = state.type.encoding;
  state.pending_types.push_back(std::move(record));
  // Keeps the flag of this type from applying to the next one.
  state.nullable = 0;
}

std::unique_ptr<SdlTypeSpec> odl_take_pending_type() {
  auto& pending = odl_state().pending_types;
  if (pending.empty()) return nullptr;
  // The record is moved out before pop_back destroys its slot; from here on the caller owns it.
  std::unique_ptr<SdlTypeSpec> last = std::move(pending.back());
  pending.pop_back();
  return last;
}

// Uses a class name from the value stack as the type. The shared description is neither read nor
// changed, so what an earlier odl_type set is still there afterwards.
void odl_push_named_type() {
  const OdlValue name = sdl_context().PopValue();
  auto record = std::make_unique<SdlTypeSpec>();
  record->kind = kSdlNamedClass;
  record->collection = kSdlSingle;
  record->class_name = name.text;
  odl_state().pending_types.push_back(std::move(record));
}

void odl_push_void_type() {
  // The entry on top is dropped though void pushed none: what lies there belongs to no
  // construct still being read (a marker an attribute left, or nothing).
  sdl_context().PopValue();
  // Void gets a record of its own, with the same kind and collection as the kNull row, so that
  // odl_take_pending_type finds an entry for it as for other types.
  auto record = std::make_unique<SdlTypeSpec>();
  record->kind = kSdlNull;
  record->collection = kSdlSingle;
  odl_state().pending_types.push_back(std::move(record));
}

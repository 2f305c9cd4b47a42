// The handler registry, and the value texts, sets and type choices of attributes.
#include "kveditor/value_handlers.h"

#include <strings.h>

#include "kveditor/editor_ui.h"
#include "value_forms.h"

namespace kveditor {
namespace {

// Turns attribute values into text for the editor and edited text back into stored values. A
// ValueHandler, which bundles a print, an optional check and a set, is picked by the value's type
// code or, for a few schema attributes, by the attribute's name. The constructor makes one handler
// per row of the table and indexes them by code, while six role handlers are members that a lookup
// by code does not return. ValueText reads and prints a value and hands out the handler to edit it
// with. That handler then goes to CheckText and to SetAttributeFromText, which does not run the
// check itself.
struct HandlerRow {
  KvType code;
  ValueHandler::PrintFn print;
  // Null where a type has no check of its own; CheckText then accepts the text as it is.
  ValueHandler::CheckFn check;
  ValueHandler::SetFn set;
};

// The registered handlers, one per type code, in the order they are made.
constexpr HandlerRow kRegisteredHandlers[] = {
    {KV_NULL, PrintNull, nullptr, SetNull},
    {KV_AUDIO, PrintMedia, nullptr, SetNothing},
    {KV_IMAGE, PrintMedia, nullptr, SetNothing},
    {KV_VIDEO, PrintMedia, nullptr, SetNothing},
    {KV_TEXT, PrintString, nullptr, SetString},
    {KV_STRING, PrintString, nullptr, SetString},
    {KV_CHAR, PrintChar, nullptr, SetChar},
    {KV_BYTE, PrintChar, nullptr, SetChar},
    {KV_BOOLEAN, PrintBoolean, CheckBoolean, SetBoolean},
    {KV_DOUBLE, PrintDouble, CheckNumber, SetDouble},
    {KV_FLOAT, PrintFloat, CheckNumber, SetFloat},
    {KV_DATE, PrintDate, CheckDate, SetTimestamp},
    {KV_TIMESTAMP, PrintTimestamp, CheckTimestamp, SetTimestamp},
    {KV_INTERVAL, PrintInterval, CheckInterval, SetInterval},
    {KV_SHORT, PrintShort, CheckShort, SetShort},
    {KV_INTEGER, PrintInteger, CheckInteger, SetInteger},
    {KV_LONG, PrintLong, CheckLong, SetLong},
    {KV_NUMERIC, PrintNumeric, nullptr, SetNumeric},
    {KV_BOOLEAN_LIST, PrintList, CheckListOneDimension, SetList},
    {KV_STRING_LIST, PrintList, CheckListOneDimension, SetList},
    {KV_STRING_ARRAY, PrintList, CheckListAnyRank, SetList},
    {KV_DOUBLE_LIST, PrintList, CheckListOneDimension, SetList},
    {KV_DOUBLE_ARRAY, PrintList, CheckListAnyRank, SetList},
    {KV_FLOAT_LIST, PrintList, CheckListOneDimension, SetList},
    {KV_FLOAT_ARRAY, PrintList, CheckListAnyRank, SetList},
    {KV_DATE_LIST, PrintList, CheckListOneDimension, SetList},
    {KV_TIMESTAMP_LIST, PrintList, CheckListOneDimension, SetList},
    {KV_INTERVAL_LIST, PrintList, CheckListOneDimension, SetList},
    {KV_BYTES, PrintList, CheckListOneDimension, SetList},
    {KV_BYTE_ARRAY, PrintList, CheckListAnyRank, SetList},
    {KV_SHORT_LIST, PrintList, CheckListOneDimension, SetList},
    {KV_SHORT_ARRAY, PrintList, CheckListAnyRank, SetList},
    {KV_INTEGER_LIST, PrintList, CheckListAnyRank, SetList},
    {KV_INTEGER_ARRAY, PrintList, CheckListAnyRank, SetList},
    {KV_LONG_LIST, PrintList, CheckListOneDimension, SetList},
    {KV_NUMERIC_LIST, PrintList, CheckListOneDimension, SetList},
};

// The type names in the order the editor offers them.
constexpr KvType kDisplayedTypes[] = {
    KV_STRING,      KV_CHAR,           KV_SHORT,         KV_INTEGER,      KV_LONG,       KV_NUMERIC,
    KV_FLOAT,       KV_DOUBLE,         KV_DATE,          KV_TIMESTAMP,    KV_INTERVAL,   KV_BOOLEAN,
    KV_BYTE,        KV_TEXT,           KV_AUDIO,         KV_IMAGE,        KV_VIDEO,      KV_STRING_LIST,
    KV_SHORT_LIST,  KV_INTEGER_LIST,   KV_LONG_LIST,     KV_NUMERIC_LIST, KV_FLOAT_LIST, KV_DOUBLE_LIST,
    KV_DATE_LIST,   KV_TIMESTAMP_LIST, KV_INTERVAL_LIST, KV_BOOLEAN_LIST, KV_BYTES,      KV_STRING_ARRAY,
    KV_SHORT_ARRAY, KV_INTEGER_ARRAY,  KV_FLOAT_ARRAY,   KV_DOUBLE_ARRAY, KV_BYTE_ARRAY,
};

// Ignores case, so "kvname" matches "KvName".
bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The attribute of object's class with the given name.
KvStatus ClassAttribute(KvOid object, const std::string& name, KvOid* attribute) {
  // The name is looked up in the class of the object, not in the object. If the class cannot be
  // read, the lookup is skipped and *attribute stays as the caller set it.
  KvOid class_oid = 0;
  KvStatus status = KvGetObjectClass(&class_oid, object);
  if (KV_STS_SUCCESS(status)) status = Kv_GetClassAttribute(attribute, class_oid, name.c_str());
  return status;
}

// A 4-byte value of a meta-schema attribute; *present is false when it has none.
KvStatus ReadWord(KvOid object, const char* attribute, int32_t* value, bool* present) {
  // Starting from KV_NULL and 0 gives a defined result if the read fails. A stored 0 and a missing
  // value both leave 0 in *value, so callers have to look at *present.
  KvType type = KV_NULL;
  KvSize size = sizeof *value;
  *value = 0;
  const KvStatus status = KvGetValue(object, attribute, &type, value, nullptr, &size, nullptr);
  *present = KV_STS_SUCCESS(status) && type != KV_NULL;
  return status;
}

}  // namespace

// An exact, case-sensitive match against the placeholders that prints return in place of a value.
// The media placeholder is not among them.
bool IsFixedText(const std::string& text) {
  return text == kUnspecifiedValueText || text == kNullText || text == kNullStringText;
}

// Keeps pointers to ui and literal, so both must outlive this object. The role handlers carry the
// type code the value is stored as, but can have their own print and set: type_name_ is a
// KV_INTEGER handler that shows a type's name instead of a number.
ValueHandlers::ValueHandlers(EditorUi& ui, LiteralState& literal)
    : ui_(&ui),
      literal_(&literal),
      type_name_(KV_INTEGER, HandlerRole::kTypeName, PrintTypeName, nullptr, SetTypeName),
      name_(KV_STRING, HandlerRole::kName, PrintString, nullptr, SetString),
      cardinality_(KV_INTEGER_LIST, HandlerRole::kCardinality, PrintList, nullptr, SetList),
      criteria_order_(KV_INTEGER_LIST, HandlerRole::kCriteriaOrder, PrintCriteriaOrder, CheckListOneDimension,
                      SetList),
      size_list_(KV_INTEGER_LIST, HandlerRole::kSizeList, PrintSizeList, CheckListOneDimension, SetList),
      default_value_(KV_INTEGER, HandlerRole::kDefaultValue, PrintNull, nullptr, SetDefault) {
  for (const HandlerRow& row : kRegisteredHandlers) {
    // Each handler is allocated on its own, so the raw pointers in registry_ stay valid when made_
    // grows.
    made_.push_back(
        std::make_unique<ValueHandler>(row.code, HandlerRole::kRegistered, row.print, row.check, row.set));
    // The first handler made for a code is the registered one.
    const ValueHandler* handler = made_.back().get();
    // A code outside the slots still gets a handler in made_, but HandlerForType cannot find it.
    if (row.code >= 0 && row.code < kRegistrySlots && registry_[row.code] == nullptr)
      registry_[row.code] = handler;
  }
}

ValueHandlers::~ValueHandlers() = default;

// Null for a code out of range or without a row, so callers must test the result before using it.
const ValueHandler* ValueHandlers::HandlerForType(KvType code) const {
  return code >= 0 && code < kRegistrySlots ? registry_[code] : nullptr;
}

// Undoes TypeDisplayName: "STRING LIST" becomes "KV_STRING_LIST", which KvStringToType turns into
// the code.
const ValueHandler* ValueHandlers::HandlerForTypeName(const std::string& name) const {
  std::string type_name = "KV_" + name;
  for (char& c : type_name) {
    if (c == ' ') c = '_';
  }
  return HandlerForType(KvStringToType(type_name.c_str()));
}

// The handler is passed to its own print so that one function can serve many types; PrintList and
// PrintMedia read the code from it.
std::string ValueHandlers::Print(const ValueHandler& handler, const ValueView& value) const {
  return handler.print_(*this, handler, value);
}

KvStatus ValueHandlers::ValueText(KvOid object, const std::string& attribute_name, KvOid attribute,
                                  std::string* text, const ValueHandler** handler, bool cut) const {
  // Both outputs are reset first, so a failed read returns empty text and no handler.
  text->clear();
  *handler = nullptr;
  KvType type = KV_NULL;
  void* value = nullptr;
  KvSize rank = 0;
  int is_default = 0;
  const KvStatus status = ui_->FatalCheck(Kv_MGetValue(object, attribute, &type, &value, &rank, &is_default));
  if (!KV_STS_SUCCESS(status)) return status;
  ValueView view{object, attribute, type, value, rank, is_default != 0, cut};
  // The handler that prints and the one that edits can differ: a default value is printed by its
  // type but edited through default_value_.
  const ValueHandler* printer = nullptr;
  const ValueHandler* editor = nullptr;
  // These attributes are chosen by name before the type is looked at. KvBasicType holds an
  // integer, which the registered handler would show as a bare number.
  if (SameName(attribute_name, "KvBasicType") || SameName(attribute_name, "KvName")) {
    editor = printer = SameName(attribute_name, "KvName") ? &name_ : &type_name_;
    view.rank = 0;
  } else if (SameName(attribute_name, "KvCardinality") || SameName(attribute_name, "KvCriteriaOrder")) {
    editor = SameName(attribute_name, "KvCardinality") ? &cardinality_ : &criteria_order_;
    // A null value prints the null or unspecified text, where PrintList would give "{}". The
    // editor stays the list handler, so that a list can be typed in place of the null.
    printer = type == KV_NULL ? HandlerForType(KV_NULL) : editor;
  } else {
    printer = HandlerForType(type);
    editor = is_default != 0 ? &default_value_ : printer;
  }
  // A type without a handler leaves the text empty. Unless the value is a default, the editor is
  // null too, which HandlerSetAndCheck turns into an error.
  if (printer != nullptr) *text = Print(*printer, view);
  *handler = editor;
  // The view points into this memory, so it is freed only after the print has built its own
  // string.
  KvMFree(value);
  return status;
}

KvStatus ValueHandlers::AttributeValueText(KvOid object, const std::string& attribute_name,
                                           std::string* text) const {
  text->clear();
  KvOid attribute = 0;
  const KvStatus status = ui_->FatalCheck(ClassAttribute(object, attribute_name, &attribute));
  if (!KV_STS_SUCCESS(status)) return status;
  const ValueHandler* handler = nullptr;
  // Asks for the uncut text and drops the handler, as the caller only wants to read.
  return ValueText(object, attribute_name, attribute, text, &handler, false);
}

// A missing handler passes as well, so true does not mean that the text can be set.
bool ValueHandlers::CheckText(const ValueHandler* handler, std::string* text) const {
  return handler == nullptr || handler->check_ == nullptr || handler->check_(*this, *handler, text);
}

KvStatus ValueHandlers::HandlerSetAndCheck(const ValueHandler* handler, KvOid object, KvOid attribute,
                                           const std::string& text) const {
  if (handler == nullptr) return KvPrintErrorMessage_(STS_KORVANE_NULLPOINTER, 0);
  KvStatus status = ui_->FatalCheck(handler->set_(*this, *handler, object, attribute, text));
  // The value is already set when the attribute check runs, so an error from here does not mean
  // that the old value is still in place. Kv_CheckAttribute takes the attribute first, the reverse
  // of the sets.
  if (KV_STS_SUCCESS(status) && handler->type_code() != 0) {
    status = ui_->FatalCheck(Kv_CheckAttribute(attribute, object));
  }
  return status;
}

bool ValueHandlers::SetAttributeFromText(KvOid object, const std::string& attribute_name,
                                         const ValueHandler* handler, const std::string& text) const {
  KvOid attribute = 0;
  KvStatus status = ui_->FatalCheck(ClassAttribute(object, attribute_name, &attribute));
  if (KV_STS_SUCCESS(status)) status = HandlerSetAndCheck(handler, object, attribute, text);
  // Reported on success as well as on failure, and once for the lookup and the set together.
  ui_->ReportStatus(status, std::string());
  return KV_STS_SUCCESS(status);
}

// The two optional entries come last, so the positions of the type names do not depend on the
// flags.
std::vector<std::string> ValueHandlers::TypeDisplayNames(bool with_any, bool with_null) {
  std::vector<std::string> names;
  for (KvType code : kDisplayedTypes) names.push_back(TypeDisplayName(code));
  if (with_any) names.push_back("ANY");
  if (with_null) names.push_back(kNullText);
  return names;
}

std::string ValueHandlers::HandlerDisplayName(const ValueHandler* handler) {
  if (handler == nullptr) return std::string();
  // Role handlers answer with a fixed name; the default value gives "INTEGER" whatever the
  // attribute's type is. Registered handlers leave the switch and are named by their code.
  switch (handler->role()) {
    case HandlerRole::kTypeName:
    case HandlerRole::kDefaultValue:
      return "INTEGER";
    case HandlerRole::kName:
      return "STRING";
    case HandlerRole::kCardinality:
    case HandlerRole::kCriteriaOrder:
    case HandlerRole::kSizeList:
      return "INTEGER LIST";
    case HandlerRole::kRegistered:
      break;
  }
  return TypeDisplayName(handler->type_code());
}

// Fills two parallel lists, where handlers[i] belongs to names[i], and returns their length. The
// result is 0, with both lists empty, when the attribute or its basic type cannot be read.
int ValueHandlers::AttributeTypeChoices(KvOid object, const std::string& attribute_name,
                                        std::vector<std::string>* names,
                                        std::vector<const ValueHandler*>* handlers) const {
  names->clear();
  handlers->clear();
  KvOid attribute = 0;
  int32_t nullable = 0;
  int32_t basic_type = 0;
  bool nullable_present = false;
  bool basic_present = false;
  KvStatus status = ui_->FatalCheck(ClassAttribute(object, attribute_name, &attribute));
  if (KV_STS_SUCCESS(status))
    status = ui_->FatalCheck(ReadWord(attribute, "KvNullable", &nullable, &nullable_present));
  KvOid type_object = 0;
  // A failure to get the type object is not kept in status, but basic_present then stays false and
  // the test below returns 0.
  if (KV_STS_SUCCESS(status) &&
      KV_STS_SUCCESS(ui_->FatalCheck(Kv_GetAttributeType(&type_object, attribute)))) {
    status = ui_->FatalCheck(ReadWord(type_object, "KvBasicType", &basic_type, &basic_present));
  }
  if (!KV_STS_SUCCESS(status) || !basic_present) return 0;
  // An attribute without a KvNullable value counts as not nullable.
  const bool is_nullable = nullable_present && nullable != 0;
  // An attribute of any type offers all 35 displayed types, so a nullable one ends up with 37
  // choices, counting null and the default. A nullable STRING attribute has three.
  if (basic_type == KV_ANY) {
    for (const std::string& name : TypeDisplayNames(false, is_nullable)) {
      names->push_back(name);
      // Pushed even when no handler is found, since skipping one would shift the two lists against
      // each other.
      handlers->push_back(HandlerForTypeName(name));
    }
  } else {
    names->push_back(TypeDisplayName(basic_type));
    handlers->push_back(HandlerForType(basic_type));
    if (is_nullable) {
      names->push_back(kNullText);
      handlers->push_back(HandlerForType(KV_NULL));
    }
  }
  names->push_back("default value");
  handlers->push_back(&default_value_);
  return static_cast<int>(names->size());
}

}  // namespace kveditor

// Values by type: how the editor prints every attribute value as one line of text, tests
// text the user typed, and stores accepted text. One handler per value type code, kept in
// a registry indexed by type code, plus the handlers of the meta-schema attributes whose
// values need their own text (type names, names, cardinalities, index orders, sizes, the
// "default value" choice).
//
// Every client status these functions receive passes through the user interface's fatal
// check. Threading: made once at program start; used on the user-interface thread.
#ifndef KVEDITOR_VALUE_HANDLERS_H
#define KVEDITOR_VALUE_HANDLERS_H

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "korvane.h"

namespace kveditor {

class EditorUi;
class LiteralState;
class ValueHandlers;
struct ValueView;

// The texts a print gives for a value it cannot show.
inline constexpr const char kUnspecifiedValueText[] = "[UNSPECIFIED VALUE]";
inline constexpr const char kNullText[] = "NULL";
inline constexpr const char kNullStringText[] = "<*STRING null>";
// True for one of the three texts above.
bool IsFixedText(const std::string& text);

enum class HandlerRole {
  kRegistered,     // the handler of a type code
  kTypeName,       // KvBasicType values: type names
  kName,           // KvName values
  kCardinality,    // KvCardinality values: two integers
  kCriteriaOrder,  // KvCriteriaOrder values: ASCEND and DESCEND
  kSizeList,       // integer lists whose -1 is SIZEOF TYPE
  kDefaultValue,   // the "default value" choice: the attribute returns to its default
};

class ValueHandler {
 public:
  using PrintFn = std::string (*)(const ValueHandlers& all, const ValueHandler& self, const ValueView& value);
  // May rewrite the text into the form the set stores.
  using CheckFn = bool (*)(const ValueHandlers& all, const ValueHandler& self, std::string* text);
  using SetFn = KvStatus (*)(const ValueHandlers& all, const ValueHandler& self, KvOid object,
                             KvOid attribute, const std::string& text);

  ValueHandler(KvType code, HandlerRole role, PrintFn print, CheckFn check, SetFn set)
      : code_(code), role_(role), print_(print), check_(check), set_(set) {}

  KvType type_code() const { return code_; }
  HandlerRole role() const { return role_; }
  // A handler without a check accepts every text.
  bool has_check() const { return check_ != nullptr; }

 private:
  friend class ValueHandlers;
  KvType code_;
  HandlerRole role_;
  PrintFn print_;
  CheckFn check_;
  SetFn set_;
};

class ValueHandlers {
 public:
  static constexpr int kRegistrySlots = 62;

  // Makes the registry and every handler (program start). ui and literal must outlive it.
  ValueHandlers(EditorUi& ui, LiteralState& literal);
  ~ValueHandlers();
  ValueHandlers(const ValueHandlers&) = delete;
  ValueHandlers& operator=(const ValueHandlers&) = delete;

  // The registered handler of a type code; null for a code without one.
  const ValueHandler* HandlerForType(KvType code) const;
  // The registered handler of a type named as the editor shows it ("STRING LIST"); null
  // for a name that is no type name.
  const ValueHandler* HandlerForTypeName(const std::string& name) const;

  // The value of an attribute of object as text, with the handler that edits it (null
  // when the value has no handler). cut: long lists end in "../..". On a failure to read
  // the value, the text is empty, the handler null and the status is returned.
  KvStatus ValueText(KvOid object, const std::string& attribute_name, KvOid attribute, std::string* text,
                     const ValueHandler** handler, bool cut) const;
  // The same by attribute name only, uncut.
  KvStatus AttributeValueText(KvOid object, const std::string& attribute_name, std::string* text) const;
  // Stores text into the attribute through handler, runs the attribute's checks and
  // reports a failure; true when it succeeded.
  bool SetAttributeFromText(KvOid object, const std::string& attribute_name, const ValueHandler* handler,
                            const std::string& text) const;
  // The handler's test of typed text (which it may rewrite); true when accepted.
  bool CheckText(const ValueHandler* handler, std::string* text) const;
  // The handler's set, then the attribute's checks; the status of the first that fails.
  KvStatus HandlerSetAndCheck(const ValueHandler* handler, KvOid object, KvOid attribute,
                              const std::string& text) const;
  // Prints a value read with Kv_MGetValue through handler.
  std::string Print(const ValueHandler& handler, const ValueView& value) const;

  // The 35 type names in the editor's order, then "ANY" and "NULL" when asked.
  static std::vector<std::string> TypeDisplayNames(bool with_any, bool with_null);
  // The type name under which a handler edits values.
  static std::string HandlerDisplayName(const ValueHandler* handler);
  // The value types the attribute of object may take, each with its handler, ending with
  // "default value"; the number of choices (0 when the attribute cannot be read).
  int AttributeTypeChoices(KvOid object, const std::string& attribute_name, std::vector<std::string>* names,
                           std::vector<const ValueHandler*>* handlers) const;

  bool IsTypeNameHandler(const ValueHandler* h) const { return h == &type_name_; }
  bool IsNameHandler(const ValueHandler* h) const { return h == &name_; }
  bool IsCardinalityHandler(const ValueHandler* h) const { return h == &cardinality_; }
  bool IsDefaultValueHandler(const ValueHandler* h) const { return h == &default_value_; }
  bool IsCriteriaOrderHandler(const ValueHandler* h) const { return h == &criteria_order_; }
  bool IsSizeListHandler(const ValueHandler* h) const { return h == &size_list_; }
  const ValueHandler& type_name_handler() const { return type_name_; }
  const ValueHandler& name_handler() const { return name_; }
  const ValueHandler& cardinality_handler() const { return cardinality_; }
  const ValueHandler& criteria_order_handler() const { return criteria_order_; }
  const ValueHandler& size_list_handler() const { return size_list_; }
  const ValueHandler& default_value_handler() const { return default_value_; }

  EditorUi& ui() const { return *ui_; }
  LiteralState& literal() const { return *literal_; }

 private:
  EditorUi* ui_;
  LiteralState* literal_;
  std::vector<std::unique_ptr<ValueHandler>> made_;  // every registered-kind handler made
  std::array<const ValueHandler*, kRegistrySlots> registry_{};
  ValueHandler type_name_;
  ValueHandler name_;
  ValueHandler cardinality_;
  ValueHandler criteria_order_;
  ValueHandler size_list_;
  ValueHandler default_value_;
};

// A value as Kv_MGetValue gave it, with what its print needs.
struct ValueView {
  KvOid object = 0;
  KvOid attribute = 0;
  KvType type = KV_NULL;
  const void* value = nullptr;  // the value in the caller's form; null when absent
  KvSize rank = 0;              // 0 for a scalar
  bool is_default = false;      // the value is the attribute's default
  bool cut = false;             // end long lists in "../.."
};

}  // namespace kveditor

#endif  // KVEDITOR_VALUE_HANDLERS_H

// Value sets: accepted text stored into an attribute.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvbindings/texts.h"
#include "kveditor/literal_state.h"
#include "list_types.h"
#include "value_forms.h"

namespace kveditor {
namespace {

using kvbindings::AttributeHoldsUtf16;
using kvbindings::WidenedText;

// A builder's failure, given the thread's error text so that the report names it.
KvStatus BuilderFailure(KvStatus status) { return KvPrintErrorMessage_(status, 0); }

template <typename T>
KvStatus SetScalar(KvOid object, KvOid attribute, KvType type, T value) {
  return Kv_SetValue(object, attribute, type, &value, 0);
}

// Stores the values block the literal state built, with its rank and all eight sizes.
KvStatus SetFilledList(LiteralState& literal, KvOid object, KvOid attribute, KvType type) {
  const KvSize* s = literal.sizes();
  void* values = literal.values();
  // The strings of an attribute held in UTF-16 go in as 16-bit texts.
  std::vector<std::string> wide;
  std::vector<char*> pointers;
  if ((type == KV_STRING_LIST || type == KV_STRING_ARRAY) && values != nullptr && AttributeHoldsUtf16(attribute)) {
    size_t count = literal.rank() == 0 ? 0 : 1;
    for (int i = 0; i < literal.rank(); ++i) count *= s[i] != 0 ? s[i] : 1;
    const auto* texts = static_cast<char* const*>(values);
    wide.reserve(count);
    for (size_t i = 0; i < count; ++i) wide.push_back(texts[i] != nullptr ? WidenedText(texts[i]) : std::string());
    for (size_t i = 0; i < count; ++i) pointers.push_back(texts[i] != nullptr ? wide[i].data() : nullptr);
    values = pointers.data();
  }
  return Kv_SetValue(object, attribute, type, values, static_cast<KvSize>(literal.rank()), s[0], s[1], s[2], s[3],
                     s[4], s[5], s[6], s[7]);
}

}  // namespace

KvStatus SetNull(const ValueHandlers&, const ValueHandler&, KvOid object, KvOid attribute,
                 const std::string&) {
  return Kv_SetValue(object, attribute, KV_NULL, nullptr, 0);
}

// Media values are not edited as text: the value stays as it is, and the attribute's
// checks that follow tell whether it holds one.
KvStatus SetNothing(const ValueHandlers&, const ValueHandler&, KvOid, KvOid, const std::string&) {
  return STS_KORVANE_SUCCESS;
}

KvStatus SetString(const ValueHandlers&, const ValueHandler& self, KvOid object, KvOid attribute,
                   const std::string& text) {
  if (AttributeHoldsUtf16(attribute)) {
    std::string wide = WidenedText(text);
    return Kv_SetValue(object, attribute, self.type_code(), wide.data(), 0);
  }
  return Kv_SetValue(object, attribute, self.type_code(), const_cast<char*>(text.c_str()), 0);
}

KvStatus SetChar(const ValueHandlers&, const ValueHandler& self, KvOid object, KvOid attribute,
                 const std::string& text) {
  return SetScalar(object, attribute, self.type_code(), ParseCharacter(text));
}

// The check has turned every accepted text into "1" or "0".
KvStatus SetBoolean(const ValueHandlers&, const ValueHandler&, KvOid object, KvOid attribute,
                    const std::string& text) {
  return SetScalar(object, attribute, KV_BOOLEAN, int32_t{text == "1" ? 1 : 0});
}

KvStatus SetDouble(const ValueHandlers&, const ValueHandler&, KvOid object, KvOid attribute,
                   const std::string& text) {
  return SetScalar(object, attribute, KV_DOUBLE, std::strtod(text.c_str(), nullptr));
}

KvStatus SetFloat(const ValueHandlers&, const ValueHandler&, KvOid object, KvOid attribute,
                  const std::string& text) {
  return SetScalar(object, attribute, KV_FLOAT, std::strtof(text.c_str(), nullptr));  // rounded once
}

// Dates and timestamps, read as UTC.
KvStatus SetTimestamp(const ValueHandlers&, const ValueHandler& self, KvOid object, KvOid attribute,
                      const std::string& text) {
  KvTimestamp timestamp{};
  const KvStatus status = KvTimestampBuild(&timestamp, text.c_str(), 1);
  if (!KV_STS_SUCCESS(status)) return BuilderFailure(status);
  return SetScalar(object, attribute, self.type_code(), timestamp);
}

KvStatus SetInterval(const ValueHandlers&, const ValueHandler&, KvOid object, KvOid attribute,
                     const std::string& text) {
  KvInterval interval{};
  const KvStatus status = KvIntervalBuild(&interval, text.c_str());
  if (!KV_STS_SUCCESS(status)) return BuilderFailure(status);
  return SetScalar(object, attribute, KV_INTERVAL, interval);
}

KvStatus SetShort(const ValueHandlers&, const ValueHandler&, KvOid object, KvOid attribute,
                  const std::string& text) {
  return SetScalar(object, attribute, KV_SHORT, static_cast<int16_t>(std::strtol(text.c_str(), nullptr, 10)));
}

KvStatus SetInteger(const ValueHandlers&, const ValueHandler&, KvOid object, KvOid attribute,
                    const std::string& text) {
  return SetScalar(object, attribute, KV_INTEGER,
                   static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10)));
}

KvStatus SetLong(const ValueHandlers&, const ValueHandler&, KvOid object, KvOid attribute,
                 const std::string& text) {
  return SetScalar(object, attribute, KV_LONG, static_cast<int64_t>(std::strtoll(text.c_str(), nullptr, 10)));
}

KvStatus SetNumeric(const ValueHandlers&, const ValueHandler&, KvOid object, KvOid attribute,
                    const std::string& text) {
  KvNumeric numeric{};
  const KvStatus status = KvNumericBuild(&numeric, text.c_str(), 19, NumericScale(text));
  if (!KV_STS_SUCCESS(status)) return BuilderFailure(status);
  return SetScalar(object, attribute, KV_NUMERIC, numeric);
}

// A literal is stored whole or not at all: the counting pass runs again on the text, so
// that text no check accepted is refused, and a filling pass that fails (a numeric or a
// date that no value holds) stores nothing. A cardinality is always two integers.
KvStatus SetList(const ValueHandlers& all, const ValueHandler& self, KvOid object, KvOid attribute,
                 const std::string& text) {
  LiteralState& literal = all.literal();
  const KvType code = self.type_code();
  if (self.role() == HandlerRole::kCardinality) {
    literal.SetShape(1, {2});
  } else {
    literal.StartCounting(text, code);
    if (literal.ParseLiteral() != 0) return BuilderFailure(STS_KORVANE_INVALID_LIST_ELEMENT);
  }
  literal.StartFilling(text, code);
  if (literal.ParseLiteral() != 0) {
    const KvStatus failure = literal.fill_status();
    return BuilderFailure(KV_STS_SUCCESS(failure) ? STS_KORVANE_INVALID_LIST_ELEMENT : failure);
  }
  return SetFilledList(literal, object, attribute, code);
}

// A type name as the editor shows it ("STRING LIST") stored as its type code.
KvStatus SetTypeName(const ValueHandlers&, const ValueHandler&, KvOid object, KvOid attribute,
                     const std::string& text) {
  std::string name = "KV_" + text;
  for (char& c : name) {
    if (c == ' ') c = '_';
  }
  const int32_t code = name == "KV_ANY" ? KV_ANY : KvStringToType(name.c_str());
  return SetScalar(object, attribute, KV_INTEGER, code);
}

KvStatus SetDefault(const ValueHandlers&, const ValueHandler&, KvOid object, KvOid attribute,
                    const std::string&) {
  return Kv_RemoveValue(object, attribute);
}

}  // namespace kveditor

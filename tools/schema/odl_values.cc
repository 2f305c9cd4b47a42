// Literal actions of the KVODL grammar and the conversion of the literal texts on the value
// stack into typed values. When a value is complete the stack holds, from the bottom: the
// property name, a marker, and the literal texts in file order; odl_store_value converts
// them by literal kind and shape and gives the value to the current element.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "kvbase/numeric.h"
#include "kvbase/numerictext.h"
#include "odl_state.h"
#include "sdl_context.h"

namespace {

// Decimal texts convert without range checks; narrower types keep the low bits.
int64_t DecimalValue(const OdlValue& value) { return value.IsText() ? std::strtoll(value.text.c_str(), nullptr, 10) : 0; }

double FloatingValue(const OdlValue& value) { return value.IsText() ? std::strtod(value.text.c_str(), nullptr) : 0; }

// The text of a numeric literal without its N suffix.
std::string NumericDigits(const OdlValue& value) {
  const size_t n = value.text.find('N');
  return n == std::string::npos ? value.text : value.text.substr(0, n);
}

const char* TimeError(int32_t kind) {
  return kind == kSdlDate ? "Invalid date format" : "Invalid time format";
}

// Fills `out` from one literal text of a timestamp, date or interval kind; false (after the
// error) when the text is invalid.
bool BuildTime(int32_t kind, const OdlValue& text, void* out) {
  if (kind == kSdlInterval) {
    if (KvIntervalBuild(static_cast<KvInterval*>(out), text.text.c_str()) == STS_KORVANE_SUCCESS) return true;
    sdl_error("Invalid time interval format");
    return false;
  }
  if (KvTimestampBuild(static_cast<KvTimestamp*>(out), text.text.c_str(), 1) == STS_KORVANE_SUCCESS) return true;
  sdl_error("%s", TimeError(kind));
  return false;
}

std::unique_ptr<SdlTypedValue> ScalarValue(int32_t kind, const std::vector<OdlValue>& texts) {
  const OdlActionState& state = odl_state();
  const SchemaElement* current = sdl_context().current_element;
  const OdlValue text = texts.empty() ? OdlValue() : texts.front();
  switch (kind) {
    case kSdlFloat:
      return SdlTypedValue::Float(static_cast<float>(FloatingValue(text)));
    case kSdlDouble:
      return SdlTypedValue::Double(FloatingValue(text));
    case kSdlInteger:
      return SdlTypedValue::Integer(static_cast<int32_t>(DecimalValue(text)));
    case kSdlShort:
      return SdlTypedValue::Short(static_cast<int16_t>(DecimalValue(text)));
    case kSdlChar:
      return SdlTypedValue::Char(text.text.empty() ? '\0' : text.text[0]);
    case kSdlString:
    case kSdlText:
      // No text before the marker: String(NULL) and its kin.
      return SdlTypedValue::Text(text.IsText() ? text.text.c_str() : nullptr, kind);
    case kSdlBoolean:
      return SdlTypedValue::Boolean(state.last_boolean);
    case kSdlOctet:
      return SdlTypedValue::Byte(static_cast<uint8_t>(DecimalValue(text)));
    case kSdlNull:
      return std::make_unique<SdlTypedValue>();
    case kSdlTimestamp:
    case kSdlDate: {
      KvTimestamp value{};
      if (!BuildTime(kind, text, &value)) return nullptr;
      return SdlTypedValue::Timestamp(value, kind);
    }
    case kSdlInterval: {
      KvInterval value{};
      if (!BuildTime(kind, text, &value)) return nullptr;
      return SdlTypedValue::Interval(value);
    }
    case kSdlNumeric: {
      // Read with every digit it writes and rounded half up to the element's precision and
      // scale, as the client rounds every numeric it stores, so that the value compares
      // equal with the one stored. One that does not fit them stays as written, for the
      // client to refuse; a text no numeric can hold is stored as the build left it.
      KvNumeric value{};
      const int precision = current != nullptr && current->precision_scale_given ? current->precision : 0;
      const int scale = current != nullptr && current->precision_scale_given ? current->scale : 0;
      const std::string digits = NumericDigits(text);
      if (kv::ReadNumericText(digits.c_str(), &value) != KVS_NUM_OK) {
        KvNumericBuild(&value, digits.c_str(), precision, scale);
      } else if (precision != 0) {
        KvNumeric rounded = value;
        if (numeric_rescale(nullptr, &rounded, precision, scale) == KVS_NUM_OK) value = rounded;
      }
      return SdlTypedValue::Numeric(value);
    }
    case kSdlLong:
      return SdlTypedValue::Long(DecimalValue(text));
    case kSdlAudio:
    case kSdlImage:
    case kSdlVideo:
    case kOdlLiteralBytes:
      return SdlTypedValue::Bytes(0, nullptr, kind);
    default:
      return nullptr;
  }
}

template <typename T, typename Convert>
std::unique_ptr<SdlTypedValue> FixedElements(KvType type, bool array, const std::vector<OdlValue>& texts,
                                             Convert convert) {
  std::vector<T> elements(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) convert(texts[i], &elements[i]);
  const uint32_t count = static_cast<uint32_t>(elements.size());
  if (array) return SdlTypedValue::Array(type, 1, elements.data(), &count);
  return SdlTypedValue::List(type, count, elements.data());
}

std::unique_ptr<SdlTypedValue> CollectionValue(int32_t kind, bool array, const std::vector<OdlValue>& texts) {
  switch (kind) {
    case kSdlFloat:
      return FixedElements<float>(array ? KV_FLOAT_ARRAY : KV_FLOAT_LIST, array, texts,
                                  [](const OdlValue& t, float* out) { *out = static_cast<float>(FloatingValue(t)); });
    case kSdlDouble:
      return FixedElements<double>(array ? KV_DOUBLE_ARRAY : KV_DOUBLE_LIST, array, texts,
                                   [](const OdlValue& t, double* out) { *out = FloatingValue(t); });
    case kSdlInteger:
      return FixedElements<int32_t>(array ? KV_INTEGER_ARRAY : KV_INTEGER_LIST, array, texts,
                                    [](const OdlValue& t, int32_t* out) { *out = static_cast<int32_t>(DecimalValue(t)); });
    case kSdlShort:
      return FixedElements<int16_t>(array ? KV_SHORT_ARRAY : KV_SHORT_LIST, array, texts,
                                    [](const OdlValue& t, int16_t* out) { *out = static_cast<int16_t>(DecimalValue(t)); });
    case kSdlOctet:
      return FixedElements<uint8_t>(array ? KV_BYTE_ARRAY : KV_BYTES, array, texts,
                                    [](const OdlValue& t, uint8_t* out) { *out = static_cast<uint8_t>(DecimalValue(t)); });
    case kSdlLong:
      // Long arrays are stored as lists: the interface has no long array type.
      return FixedElements<int64_t>(KV_LONG_LIST, false, texts,
                                    [](const OdlValue& t, int64_t* out) { *out = DecimalValue(t); });
    case kSdlBoolean:
      return FixedElements<int32_t>(KV_BOOLEAN_LIST, false, texts, [](const OdlValue& t, int32_t* out) {
        *out = (t.text == "FALSE" || t.text == "KV_FALSE") ? 0 : 1;
      });
    case kSdlTimestamp:
    case kSdlDate:
      return FixedElements<KvTimestamp>(kind == kSdlDate ? KV_DATE_LIST : KV_TIMESTAMP_LIST, false, texts,
                                        [kind](const OdlValue& t, KvTimestamp* out) { BuildTime(kind, t, out); });
    case kSdlInterval:
      return FixedElements<KvInterval>(KV_INTERVAL_LIST, false, texts,
                                       [](const OdlValue& t, KvInterval* out) { BuildTime(kSdlInterval, t, out); });
    case kSdlNumeric:
      return FixedElements<KvNumeric>(KV_NUMERIC_LIST, false, texts, [](const OdlValue& t, KvNumeric* out) {
        const std::string digits = NumericDigits(t);
        int precision = 0;
        int scale = 0;
        KvNumericGetPrecision(&precision, digits.c_str());
        KvNumericGetScale(&scale, digits.c_str());
        KvNumericBuild(out, digits.c_str(), precision, scale);
      });
    case kSdlString: {
      std::vector<const char*> elements;
      for (const OdlValue& t : texts) elements.push_back(t.IsText() ? t.text.c_str() : nullptr);
      const uint32_t count = static_cast<uint32_t>(elements.size());
      if (array) return SdlTypedValue::Array(KV_STRING_ARRAY, 1, elements.data(), &count);
      return SdlTypedValue::List(KV_STRING_LIST, count, elements.data());
    }
    default:
      return nullptr;
  }
}

}  // namespace

void odl_literal_kind(int32_t kind) { odl_state().literal_kind = kind; }

void odl_value_shape(int32_t shape) { odl_state().shape = shape; }

void odl_boolean_literal(bool value) { odl_state().last_boolean = value ? 1 : 0; }

void odl_push_null_string() { sdl_context().PushNullString(); }

void odl_begin_default_value() {
  sdl_context().PushValue("KvDefaultValue");
  sdl_context().PushValue(nullptr);
}

void odl_store_value() {
  SdlContext& ctx = sdl_context();
  OdlActionState& state = odl_state();
  const std::vector<OdlValue> texts = ctx.PopUntilMarker();
  const OdlValue name = ctx.PopValue();
  std::unique_ptr<SdlTypedValue> value = state.shape == kOdlShapeScalar
                                             ? ScalarValue(state.literal_kind, texts)
                                             : CollectionValue(state.literal_kind, state.shape == kOdlShapeArray, texts);
  state.shape = kOdlShapeScalar;
  if (value != nullptr && ctx.current_element != nullptr) {
    ctx.current_element->AddAttributeValue(name.text, std::move(value));
  }
}

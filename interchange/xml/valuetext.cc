// Attribute elements read as values, by the attribute's type.
#include "valuetext.h"

#include <cstring>

#include "kvxml/format.h"
#include "kvplatform/utf.h"
#include "kvxml/status.h"
#include "scalartext.h"
#include "valueforms.h"

namespace kvxml {

namespace {

// The types a KV_ANY attribute's KvBasicType may name.
constexpr int32_t kAnyTypes[] = {
    KV_BYTE,         KV_SHORT,        KV_INTEGER,      KV_LONG,          KV_STRING,         KV_CHAR,
    KV_FLOAT,        KV_DOUBLE,       KV_BOOLEAN,      KV_DATE,          KV_TIMESTAMP,      KV_INTERVAL,
    KV_NUMERIC,      KV_BOOLEAN_LIST, KV_BYTES,        KV_SHORT_LIST,    KV_INTEGER_LIST,   KV_LONG_LIST,
    KV_FLOAT_LIST,   KV_DOUBLE_LIST,  KV_DATE_LIST,    KV_TIMESTAMP_LIST, KV_INTERVAL_LIST, KV_NUMERIC_LIST,
    KV_STRING_LIST,  KV_STRING_ARRAY, KV_DOUBLE_ARRAY, KV_FLOAT_ARRAY,   KV_BYTE_ARRAY,     KV_SHORT_ARRAY,
    KV_INTEGER_ARRAY,
};

// The type a KV_ANY attribute's element is read as, or 0 for a name it may not take.
int32_t AnyType(const std::string& name) {
  const int32_t type = TypeFromNameNoCase(name);
  for (int32_t allowed : kAnyTypes) {
    if (allowed == type) return type;
  }
  return 0;
}

// A text is kept up to its first NUL character, so one that holds a NUL is refused
// rather than cut.
constexpr char kNulInText[] = "A text cannot hold a NUL character";

bool IsWordBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string TrimLeading(const std::string& text) {
  size_t begin = 0;
  while (begin < text.size() && IsWordBlank(text[begin])) ++begin;
  return text.substr(begin);
}

std::string TrimTrailing(const std::string& text) {
  size_t end = text.size();
  while (end > 0 && IsWordBlank(text[end - 1])) --end;
  return text.substr(0, end);
}

// True when the text starts, after blanks, with an optionally signed digit.
bool BeginsWithNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && IsWordBlank(text[i])) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return items;
    start = comma + 1;
  }
}

std::vector<uint8_t> WithTerminator(const void* chars, size_t size) {
  std::vector<uint8_t> bytes(size + 2, 0);
  if (size != 0) std::memcpy(bytes.data(), chars, size);
  return bytes;
}

// UTF-16 bytes ending with a whole zero unit, also after an odd number of bytes: the
// client reads such a string unit by unit up to its zero unit.
std::vector<uint8_t> WithUtf16Terminator(const void* units, size_t size) {
  std::vector<uint8_t> bytes = WithTerminator(units, size);
  if (size % 2 != 0) bytes.push_back(0);
  return bytes;
}

// Document text (UTF-8) as little-endian UTF-16 units; what is not UTF-8 becomes U+FFFD.
std::vector<uint8_t> Utf16Units(const std::string& text) {
  const std::u16string wide = kv::platform::Utf8ToUtf16Replacing(text);
  std::vector<uint8_t> units;
  units.reserve(wide.size() * 2);
  for (const char16_t unit : wide) {
    units.push_back(static_cast<uint8_t>(unit & 0xFF));
    units.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return units;
}

class ElementReader {
 public:
  ElementReader(const XMLValue& value, const AttributeFacts& facts, ElementValue* out)
      : value_(value), facts_(facts), out_(out) {}

  KvStatus Refuse(const char* refusal, const std::string& text) const {
    return RefuseElement(facts_.attribute, value_.name, refusal, text);
  }
  KvStatus Refuse(const char* refusal) const { return Refuse(refusal, value_.text); }

  KvStatus Piece(int32_t type) {
    out_->type = type;
    out_->list = true;
    if (!value_.has_text) {
      // The writer's form of an empty value, one piece of one with no digits, reads back
      // as that empty value; any other piece without text nulls the value.
      const std::string* total = value_.FindTagAttribute(kAttrSegTotal);
      const bool empty_value = *value_.FindTagAttribute(kAttrSegment) == "1" && total != nullptr && *total == "1";
      out_->action = empty_value ? ElementValue::Action::kSet : ElementValue::Action::kSetNull;
      return STS_KVXML_SUCCESS;
    }
    if (!DecodeHex(value_.text, &out_->data)) return Refuse("Not valid Bytes format");
    out_->count = static_cast<uint32_t>(out_->data.size());
    out_->first_segment = *value_.FindTagAttribute(kAttrSegment) == "1";
    out_->action = ElementValue::Action::kPiece;
    return STS_KVXML_SUCCESS;
  }

  KvStatus Read(const ValueForm& form, int32_t type) {
    out_->type = type;
    switch (form.form) {
      case TextForm::kString: return String();
      case TextForm::kScalar: return Scalar(form.element);
      case TextForm::kBlankList: return BlankList(form.element);
      case TextForm::kDateList:
        return CommaList(form.element, &TrimTrailing, "Empty element is not allowed in a timestamp/date list");
      case TextForm::kIntervalList:
        return CommaList(form.element, [](const std::string& s) { return TrimLeading(TrimTrailing(s)); },
                         "Empty element is not allowed in a time interval list");
      case TextForm::kNumericList:
        return CommaList(form.element, &TrimLeading, "Empty element is not allowed in a numeric list");
      case TextForm::kStringList: return StringEntry();
      case TextForm::kBytes: return Bytes();
      case TextForm::kLeave:
      case TextForm::kAny: break;
    }
    return STS_KVXML_SUCCESS;
  }

 private:
  // The element's own text as one string value: null, UTF-16 from hexadecimal, or as it
  // stands ("" without text), widened to UTF-16 for an attribute that holds UTF-16.
  KvStatus StringBytes(bool* null, std::vector<uint8_t>* bytes) const {
    *null = value_.FindTagAttribute(kAttrNullpointer) != nullptr;
    if (*null) return STS_KVXML_SUCCESS;
    const std::string* encoding = value_.FindTagAttribute(kAttrCharEncoding);
    if (encoding != nullptr && *encoding == kUtf16Encoding) {
      std::vector<uint8_t> units;
      if (!DecodeHex(value_.text, &units)) return Refuse("Not valid Bytes format");
      // A text ends at its first zero unit: one inside it would cut it.
      for (size_t i = 0; i + 1 < units.size(); i += 2) {
        if (units[i] == 0 && units[i + 1] == 0) return Refuse(kNulInText);
      }
      *bytes = WithUtf16Terminator(units.data(), units.size());
    } else if (facts_.utf16) {
      const std::vector<uint8_t> units = Utf16Units(value_.text);
      *bytes = WithUtf16Terminator(units.data(), units.size());
    } else {
      *bytes = WithTerminator(value_.text.data(), value_.text.size());
    }
    return STS_KVXML_SUCCESS;
  }

  KvStatus String() {
    bool null = false;
    const KvStatus status = StringBytes(&null, &out_->data);
    if (KV_STS_SUCCESS(status)) out_->action = null ? ElementValue::Action::kSetNull : ElementValue::Action::kSet;
    return status;
  }

  KvStatus StringEntry() {
    out_->list = true;
    out_->action = ElementValue::Action::kSet;
    if (value_.FindTagAttribute(kAttrEmptylist) != nullptr) return STS_KVXML_SUCCESS;  // set empty
    out_->accumulates = true;
    bool null = false;
    std::vector<uint8_t> bytes;
    const KvStatus status = StringBytes(&null, &bytes);
    if (!KV_STS_SUCCESS(status)) return status;
    out_->entries.push_back(std::move(bytes));
    out_->null_entries.push_back(null);
    out_->count = 1;
    return STS_KVXML_SUCCESS;
  }

  // Reads one scalar of `type` from `text` and appends it to the data; `refused_text` is
  // what a refusal names as the value.
  KvStatus AppendScalar(int32_t type, const std::string& text, const std::string& refused_text) {
    ScalarValue scalar;
    const char* refusal = ReadScalar(type, text, &scalar);
    if (refusal == kCharTooLong) {
      // Named as the client names a text too long for its attribute.
      const std::string size = SizeRefusalText(facts_.object, facts_.attribute, text.size());
      return Report(STS_KVXML_INVALATTVALUE, static_cast<int32_t>(facts_.attribute), refused_text.c_str(),
                    size.c_str());
    }
    if (refusal != nullptr) {
      if (type == KV_NUMERIC && out_->list) {
        // The client's own text for a numeric it cannot read in a list.
        KvNumeric ignored{};
        const KvStatus client = KvNumericBuild(&ignored, text.c_str(), facts_.precision, facts_.scale);
        char message[KV_STS_MSG_SIZE];
        return ReportClient(client, sts_msg(message, client));
      }
      return Refuse(refusal, refused_text);
    }
    const auto* bytes = static_cast<const uint8_t*>(scalar.Pointer(type));
    out_->data.insert(out_->data.end(), bytes, bytes + CallerSize(type));
    return STS_KVXML_SUCCESS;
  }

  KvStatus Scalar(int32_t type) {
    if (!value_.has_text) return STS_KVXML_SUCCESS;  // left as it is
    // A long without a number is not refused: it changes nothing.
    if (type == KV_LONG && !BeginsWithNumber(value_.text)) return STS_KVXML_SUCCESS;
    const KvStatus status = AppendScalar(type, value_.text, value_.text);
    if (KV_STS_SUCCESS(status)) out_->action = ElementValue::Action::kSet;
    return status;
  }

  KvStatus BlankList(int32_t element) {
    out_->list = true;
    out_->accumulates = true;
    for (const std::string_view view : SplitWords(value_.text, IsWordBlank)) {
      const std::string word(view);
      if (element == KV_LONG && !BeginsWithNumber(word)) {
        *out_ = ElementValue();
        return STS_KVXML_SUCCESS;  // left as it is, as a single long would be
      }
      const KvStatus status = AppendScalar(element, word, value_.text);
      if (!KV_STS_SUCCESS(status)) return status;
      ++out_->count;
    }
    out_->action = ElementValue::Action::kSet;
    return STS_KVXML_SUCCESS;
  }

  template <typename Trim>
  KvStatus CommaList(int32_t element, Trim trim, const char* empty_refusal) {
    out_->list = true;
    out_->accumulates = true;
    if (!value_.has_text) return Refuse(empty_refusal, "");
    for (const std::string& item : SplitCommas(value_.text)) {
      const std::string text = trim(item);
      if (text.empty()) return Refuse(empty_refusal, "");
      const KvStatus status = AppendScalar(element, text, value_.text);
      if (!KV_STS_SUCCESS(status)) return status;
      ++out_->count;
    }
    out_->action = ElementValue::Action::kSet;
    return STS_KVXML_SUCCESS;
  }

  KvStatus Bytes() {
    out_->list = true;
    out_->accumulates = true;
    if (!DecodeHex(value_.text, &out_->data)) return Refuse("Not valid Bytes format");
    out_->count = static_cast<uint32_t>(out_->data.size());
    out_->action = ElementValue::Action::kSet;
    return STS_KVXML_SUCCESS;
  }

  const XMLValue& value_;
  const AttributeFacts& facts_;
  ElementValue* out_;
};

}  // namespace

KvStatus RefuseElement(KvOid attribute, const std::string& name, const std::string& reason, const std::string& text) {
  // The message names the attribute by its number; the reason adds its name.
  const std::string named = name.empty() ? reason : reason + " (attribute " + name + ")";
  return Report(STS_KVXML_INVALATTVALUE, static_cast<int32_t>(attribute), text.c_str(), named.c_str());
}

bool HoldsText(int32_t type) {
  return type == KV_STRING || type == KV_TEXT || type == KV_STRING_LIST || type == KV_STRING_ARRAY;
}

size_t CallerSize(int32_t type) {
  switch (type) {
    case KV_CHAR:
    case KV_BYTE: return 1;
    case KV_SHORT: return sizeof(int16_t);
    case KV_BOOLEAN:
    case KV_INTEGER: return sizeof(int32_t);
    case KV_LONG: return sizeof(int64_t);
    case KV_FLOAT: return sizeof(float);
    case KV_DOUBLE: return sizeof(double);
    case KV_DATE:
    case KV_TIMESTAMP: return sizeof(KvTimestamp);
    case KV_INTERVAL: return sizeof(KvInterval);
    case KV_NUMERIC: return sizeof(KvNumeric);
    default: return 0;
  }
}

void ElementValue::Append(ElementValue&& more) {
  data.insert(data.end(), more.data.begin(), more.data.end());
  for (auto& entry : more.entries) entries.push_back(std::move(entry));
  null_entries.insert(null_entries.end(), more.null_entries.begin(), more.null_entries.end());
  count += more.count;
}

void* ElementValue::Pointer(std::vector<const char*>* pointers) {
  if (!entries.empty()) {
    pointers->clear();
    for (size_t i = 0; i < entries.size(); ++i) {
      pointers->push_back(null_entries[i] ? nullptr : reinterpret_cast<const char*>(entries[i].data()));
    }
    return pointers->data();
  }
  if (list && count == 0) return nullptr;
  return data.empty() ? nullptr : data.data();
}

BytesForm DecodeBytesForm(const XMLValue& value, std::string* text) {
  const std::string* encoding = value.FindTagAttribute(kAttrCharEncoding);
  if (encoding == nullptr || *encoding != kBytesEncoding) return BytesForm::kPlain;
  std::vector<uint8_t> bytes;
  if (!DecodeHex(value.text, &bytes)) return BytesForm::kBad;
  text->assign(bytes.begin(), bytes.end());
  return BytesForm::kDecoded;
}

namespace {

// The element with `text` in place of its BYTES form.
XMLValue WithDecodedText(const XMLValue& value, std::string text) {
  XMLValue decoded = value;
  decoded.tag_attributes.clear();
  for (const XMLTagAttribute& attribute : value.tag_attributes) {
    if (attribute.name != kAttrCharEncoding) decoded.tag_attributes.push_back(attribute);
  }
  decoded.text = std::move(text);
  decoded.has_text = true;
  return decoded;
}

}  // namespace

KvStatus ReadElementValue(const XMLValue& value, const AttributeFacts& facts, const std::string& any_type_name,
                          ElementValue* out) {
  std::string decoded;
  switch (DecodeBytesForm(value, &decoded)) {
    case BytesForm::kBad:
      *out = ElementValue();
      return ElementReader(value, facts, out).Refuse("Not valid Bytes format");
    case BytesForm::kDecoded:
      if (decoded.find('\0') != std::string::npos &&
          HoldsText(facts.type == KV_ANY ? AnyType(any_type_name) : facts.type)) {
        *out = ElementValue();
        return ElementReader(value, facts, out).Refuse(kNulInText);
      }
      return ReadElementValue(WithDecodedText(value, std::move(decoded)), facts, any_type_name, out);
    case BytesForm::kPlain:
      break;
  }
  *out = ElementValue();
  if (value.has_basic_type && value.basic_type == kNullTypeName) {
    out->action = ElementValue::Action::kSetNull;
    out->type = facts.type;
    return STS_KVXML_SUCCESS;
  }
  ElementReader reader(value, facts, out);
  const ValueForm* form = FormOf(facts.type);
  if (form == nullptr) {
    const char* name = KvTypeToString(facts.type);
    return Report(STS_KVXML_TYPENOTSUPPORTED, name != nullptr ? name : "");
  }
  int32_t type = facts.type;
  if (form->form == TextForm::kAny) {
    // An element without text changes nothing, whatever the name in force.
    if (!value.has_text && value.FindTagAttribute(kAttrSegment) == nullptr) return STS_KVXML_SUCCESS;
    type = AnyType(any_type_name);
    if (type == 0) return reader.Refuse("Invalid Type");
    form = FormOf(type);
  }
  if (value.FindTagAttribute(kAttrSegment) != nullptr) return reader.Piece(type);
  return reader.Read(*form, type);
}

}  // namespace kvxml

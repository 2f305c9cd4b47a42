// Values converted from document text and set on objects.
#include "convert.h"

#include <cstring>
#include <vector>

#include "kvxml/format.h"
#include "kvxml/status.h"
#include "schemainfo.h"

namespace kvxml {

namespace {

KvStatus Refuse(const XMLValue& value, const char* refusal) {
  return Report(STS_KVXML_INVALATTVALUE, static_cast<int32_t>(value.attribute), value.text.c_str(), refusal);
}

KvStatus SetNull(KvOid object, KvOid attribute) {
  const KvStatus status = Kv_SetValue(object, attribute, KV_NULL, nullptr, 0);
  return ClientOk(status) ? STS_KVXML_SUCCESS : ReportClient(status);
}

KvStatus SetScalar(KvOid object, KvOid attribute, int32_t type, void* value) {
  const KvStatus status = Kv_SetValue(object, attribute, type, value, 0);
  return ClientOk(status) ? STS_KVXML_SUCCESS : ReportClient(status);
}

KvStatus SetString(KvOid object, int32_t type, const XMLValue& value) {
  if (value.FindTagAttribute(kAttrNullpointer) != nullptr) return SetNull(object, value.attribute);
  const std::string* encoding = value.FindTagAttribute(kAttrCharEncoding);
  if (encoding != nullptr && *encoding == kUtf16Encoding) {
    std::vector<uint8_t> units;
    if (!DecodeHex(value.text, &units)) return Refuse(value, "Not valid Bytes format");
    units.push_back(0);
    units.push_back(0);
    return SetScalar(object, value.attribute, type, units.data());
  }
  std::string text = value.text;
  return SetScalar(object, value.attribute, type, text.data());
}

}  // namespace

KvStatus SetValueFromText(XMLApplyContext& context, KvOid object, const XMLValue& value) {
  int32_t type = 0;
  if (!ClientOk(AttributeBasicType(value.attribute, &type))) {
    return Report(STS_KVXML_NOATTTYPE, AttributeName(value.attribute).c_str());
  }
  if (value.has_basic_type && value.basic_type == kNullTypeName) return SetNull(object, value.attribute);
  switch (type) {
    case KV_STRING:
    case KV_TEXT:
      return SetString(object, type, value);
    case KV_NULL:
      return STS_KVXML_SUCCESS;
    default: {
      const char* name = KvTypeToString(type);
      return Report(STS_KVXML_TYPENOTSUPPORTED, name != nullptr ? name : "");
    }
  }
}

}  // namespace kvxml

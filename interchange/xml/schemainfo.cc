// Attribute definitions read through the client interface.
#include "schemainfo.h"

#include <cstdio>

#include "kvxml/status.h"

namespace kvxml {

namespace {

// Reads single facts about schema objects: type codes, precision, names and flags. For an
// attribute's type facts, Kv_GetAttributeType first gives the type object, and the value is then
// read from that. A value counts only if the client reports the expected type for it, so a success
// status can still come with a fallback result. No state is kept between calls.
constexpr int kDefaultPrecision = 19;
constexpr int kDefaultScale = 2;
// The character-encoding code of UTF-16 strings, fixed.
constexpr int32_t kUtf16EncodingCode = 9;

}  // namespace

KvStatus AttributeBasicType(KvOid attribute, int32_t* type) {
  KvOid type_object = 0;
  KvStatus status = Kv_GetAttributeType(&type_object, attribute);
  if (!ClientOk(status)) return status;
  KvSize size = sizeof *type;
  KvType value_type = 0;
  status = KvGetValue(type_object, "KvBasicType", &value_type, type, nullptr, &size, nullptr);
  // A value of another type becomes 0 under a success status, so callers must expect 0. If the
  // type object can't be found, *type is left as it was.
  if (ClientOk(status) && value_type != KV_INTEGER) *type = 0;
  return status;
}

KvStatus AttributePrecisionScale(KvOid attribute, int* precision, int* scale) {
  *precision = kDefaultPrecision;
  *scale = kDefaultScale;
  KvOid type_object = 0;
  KvStatus status = Kv_GetAttributeType(&type_object, attribute);
  if (!ClientOk(status)) return status;
  int32_t pair[2] = {0, 0};
  KvSize size = sizeof pair;
  KvType value_type = 0;
  int is_default = 0;
  status = KvGetValue(type_object, "KvPrecisionScale", &value_type, pair, nullptr, &size, &is_default);
  // Both numbers must be present: one integer alone fills 4 of the 8 bytes, and the defaults of 19
  // and 2 stay.
  if (ClientOk(status) && value_type == KV_INTEGER_LIST && size >= sizeof pair && !is_default) {
    *precision = pair[0];
    *scale = pair[1];
  }
  return status;
}

std::string AttributeName(KvOid attribute) {
  std::string name;
  return ClientOk(SchemaName(attribute, &name)) ? name : std::string();
}

KvStatus SchemaName(KvOid object, std::string* name) {
  name->clear();
  void* value = nullptr;
  KvType type = 0;
  const KvStatus status = KvMGetValue(object, "KvName", &type, &value, nullptr, nullptr);
  if (ClientOk(status) && type == KV_STRING && value != nullptr) *name = static_cast<const char*>(value);
  // The client allocated the value, so it is freed here on every path, after *name has taken its
  // copy.
  KvMFree(value);
  return status;
}

std::string SizeRefusalText(uint32_t object, uint32_t attribute, size_t length) {
  // The attribute and the object as the client's own size refusals name them.
  KvOid class_oid = 0;
  std::string class_name;
  // A failure is tolerated because this only builds a message: the class name stays empty and the
  // object's number still appears.
  if (ClientOk(KvGetObjectClass(&class_oid, object))) SchemaName(class_oid, &class_name);
  char owner[300];
  // snprintf cuts a very long class name to the buffer and still terminates it.
  std::snprintf(owner, sizeof owner, "<%s 0x%x>", class_name.c_str(), static_cast<unsigned>(object));
  const std::string named = "<KvAttribute \"" + AttributeName(attribute) + "\">";
  // The arguments are bare addresses, so `named` and `owner` must stay alive until sts_msgl has
  // returned.
  const intptr_t args[] = {static_cast<intptr_t>(length), reinterpret_cast<intptr_t>(named.c_str()),
                           reinterpret_cast<intptr_t>(owner)};
  char text[KV_STS_MSG_SIZE];
  return sts_msgl(text, STS_KORVANE_INVALATTSIZE, 3, args);
}

KvStatus SchemaFlag(KvOid object, const char* attribute, bool* flag) {
  int32_t value = 0;
  KvSize size = sizeof value;
  KvType type = 0;
  const KvStatus status = KvGetValue(object, attribute, &type, &value, nullptr, &size, nullptr);
  *flag = ClientOk(status) && type == KV_BOOLEAN && value != 0;
  return status;
}

KvStatus AttributeIsUtf16(KvOid attribute, bool* utf16) {
  *utf16 = false;
  KvOid type_object = 0;
  KvStatus status = Kv_GetAttributeType(&type_object, attribute);
  if (!ClientOk(status)) return status;
  int32_t encoding = 0;
  KvSize size = sizeof encoding;
  KvType value_type = 0;
  status = KvGetValue(type_object, "KvCharacterEncoding", &value_type, &encoding, nullptr, &size, nullptr);
  // *utf16 was set to false on entry and changes only after a successful read.
  if (ClientOk(status)) *utf16 = value_type == KV_INTEGER && encoding == kUtf16EncodingCode;
  return status;
}

}  // namespace kvxml

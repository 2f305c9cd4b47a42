// Texts of attributes held in UTF-16, for the users of the client interface that hand texts
// over as UTF-8 (automation, Java, the editor): an attribute's texts come out of the
// interface in its own encoding, so they are narrowed when read and widened when written.
#ifndef KVBINDINGS_TEXTS_H
#define KVBINDINGS_TEXTS_H

#include <cstring>
#include <string>

#include "korvane.h"
#include "kvplatform/utf.h"

namespace kvbindings {

// Whether the attribute's texts are held in UTF-16 (its type's KvCharacterEncoding is 9);
// false when that cannot be read.
inline bool AttributeHoldsUtf16(KvContext* ctx, KvOid attribute) {
  KvOid type_object = 0;
  if (ctx == nullptr || attribute == 0 || KvCtx_GetAttributeType(ctx, &type_object, attribute) != STS_KORVANE_SUCCESS) {
    return false;
  }
  int32_t encoding = 0;
  KvType type = 0;
  KvSize size = sizeof encoding;
  return KvCtxGetValue(ctx, type_object, "KvCharacterEncoding", &type, &encoding, nullptr, &size, nullptr) ==
             STS_KORVANE_SUCCESS &&
         type == KV_INTEGER && encoding == 9;
}

// The same on the calling thread's current connection.
inline bool AttributeHoldsUtf16(KvOid attribute) {
  KvContext* ctx = nullptr;
  return KvCtxGetContextFromOffset(&ctx, KvCurrentConnection()) == STS_KORVANE_SUCCESS &&
         AttributeHoldsUtf16(ctx, attribute);
}

// Zero-terminated 16-bit units as UTF-8.
inline std::string NarrowedText(const char* utf16) {
  std::u16string units;
  for (const char* p = utf16;; p += 2) {
    char16_t unit;
    std::memcpy(&unit, p, 2);
    if (unit == 0) break;
    units.push_back(unit);
  }
  return kv::platform::Utf16ToUtf8Replacing(units);
}

// UTF-8 as 16-bit units, with both zero bytes of their end.
inline std::string WidenedText(const std::string& utf8) {
  const std::u16string units = kv::platform::Utf8ToUtf16Replacing(utf8);
  std::string bytes(reinterpret_cast<const char*>(units.data()), units.size() * 2);
  return bytes.append(2, '\0');
}

}  // namespace kvbindings

#endif  // KVBINDINGS_TEXTS_H

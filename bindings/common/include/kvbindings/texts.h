// Texts of attributes held in UTF-16, for the users of the client interface that hand texts
// over as UTF-8 (automation, Java, the editor): an attribute's texts come out of the
// interface in its own encoding, so they are narrowed when read and widened when written.
#ifndef KVBINDINGS_TEXTS_H
#define KVBINDINGS_TEXTS_H

#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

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

// Texts of an attribute held in UTF-16, converted for one call and kept for its life:
// narrowed to UTF-8 when read (Narrowed), widened to UTF-16 when written (Widened).
class ConvertedTexts {
 public:
  using Convert = std::string (*)(const char*);
  explicit ConvertedTexts(Convert convert) : convert_(convert) {}
  ConvertedTexts(const ConvertedTexts&) = delete;
  ConvertedTexts& operator=(const ConvertedTexts&) = delete;

  static std::string Narrowed(const char* utf16) { return NarrowedText(utf16); }
  static std::string Widened(const char* utf8) { return WidenedText(utf8); }

  // A scalar's text.
  const char* Text(const void* text) {
    texts_.push_back(convert_(static_cast<const char*>(text)));
    return texts_.back().c_str();
  }

  // A string list's pointer table over the converted texts (absent strings stay null).
  char** Table(const void* pointer_table, uint32_t count) {
    const auto* pointers = static_cast<const char* const*>(pointer_table);
    texts_.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      texts_.push_back(pointers[i] != nullptr ? convert_(pointers[i]) : "");
    }
    for (uint32_t i = 0; i < count; ++i) {
      pointers_.push_back(pointers[i] != nullptr ? texts_[i].data() : nullptr);
    }
    return pointers_.data();
  }

 private:
  Convert convert_;
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

}  // namespace kvbindings

#endif  // KVBINDINGS_TEXTS_H

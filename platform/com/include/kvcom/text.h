// Text conversions of the component layer: UTF-8 (the multibyte form of every text the
// suite keeps) to and from UTF-16 (the unit of BSTR and OLECHAR texts).
#ifndef KVCOM_TEXT_H
#define KVCOM_TEXT_H

#include <string>
#include <string_view>

#include "kvcom/types.h"

namespace kv::com {

// UTF-8 to UTF-16. False, with *out unspecified, for bytes that are not UTF-8 (a
// truncated or overlong sequence, a surrogate or a value past U+10FFFF).
KVCOM_EXPORT bool Utf8ToUtf16(std::string_view text, std::u16string* out);
// UTF-16 to UTF-8. False for an unpaired surrogate.
KVCOM_EXPORT bool Utf16ToUtf8(std::u16string_view text, std::string* out);
// The longest prefix of the UTF-8 text that has at most max_bytes bytes and ends on a
// character boundary.
KVCOM_EXPORT std::string_view CutUtf8(std::string_view text, size_t max_bytes);

// The units of a BSTR (empty for null).
inline std::u16string_view BstrView(BSTR text) {
  if (text == nullptr) return {};
  const uint32_t bytes = reinterpret_cast<const uint32_t*>(text)[-1];
  return std::u16string_view(text, bytes / sizeof(OLECHAR));
}
// A new BSTR of the UTF-8 text: E_INVALIDARG when it is not UTF-8, E_OUTOFMEMORY.
KVCOM_EXPORT HRESULT BstrFromUtf8(std::string_view text, BSTR* out);
// The UTF-8 form of a BSTR: E_INVALIDARG for an unpaired surrogate.
KVCOM_EXPORT HRESULT Utf8FromBstr(BSTR text, std::string* out);

// The braced text form of an identifier, and its reading (false for another form).
KVCOM_EXPORT std::string GuidToText(REFGUID guid);
KVCOM_EXPORT bool GuidFromText(std::string_view text, GUID* guid);

}  // namespace kv::com

#endif  // KVCOM_TEXT_H

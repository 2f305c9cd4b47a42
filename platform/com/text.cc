// UTF-8 and UTF-16 conversions (the platform layer's), and BSTR texts made from and read as
// UTF-8.
#include "kvcom/text.h"

#include "kvcom/api.h"
#include "kvplatform/utf.h"

namespace kv::com {

bool Utf8ToUtf16(std::string_view text, std::u16string* out) { return kv::platform::Utf8ToUtf16(text, out); }

bool Utf16ToUtf8(std::u16string_view text, std::string* out) { return kv::platform::Utf16ToUtf8(text, out); }

std::string_view CutUtf8(std::string_view text, size_t max_bytes) { return kv::platform::CutUtf8(text, max_bytes); }

// On success the caller owns the BSTR and must free it; on failure *out is null. Broken UTF-8 and
// lack of memory give different results.
HRESULT BstrFromUtf8(std::string_view text, BSTR* out) {
  *out = nullptr;
  std::u16string wide;
  if (!Utf8ToUtf16(text, &wide)) return E_INVALIDARG;
  // A BSTR keeps its length in bytes as 32 bits, so the units times their size must fit there.
  if (wide.size() > UINT32_MAX / sizeof(OLECHAR)) return E_OUTOFMEMORY;
  *out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT Utf8FromBstr(BSTR text, std::string* out) {
  // Unpaired surrogates make this fail, as they have no UTF-8 form.
  return Utf16ToUtf8(BstrView(text), out) ? S_OK : E_INVALIDARG;
}

}  // namespace kv::com

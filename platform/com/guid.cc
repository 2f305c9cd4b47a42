// Identifiers in their braced text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#include "kvcom/api.h"
#include "kvcom/text.h"

namespace {

// Converts GUIDs to and from text, in UTF-16 for the C functions and in narrow strings for
// GuidToText and GuidFromText, which wrap them. Both directions go through 16 bytes in text order,
// so the digits do not depend on the machine's byte order, and both place dashes by DashAfter, so
// they agree on the form.
constexpr char kHex[] = "0123456789ABCDEF";
// 2 braces, 32 digits and 4 dashes.
constexpr int kTextUnits = 38;  // without the zero unit

// The identifier's 16 bytes in text order.
void TextOrderBytes(const GUID& g, uint8_t out[16]) {
  // Most significant byte first: Data1 0x12345678 gives 12 34 56 78.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(g.Data1 >> (24 - 8 * i));
  out[4] = static_cast<uint8_t>(g.Data2 >> 8), out[5] = static_cast<uint8_t>(g.Data2);
  out[6] = static_cast<uint8_t>(g.Data3 >> 8), out[7] = static_cast<uint8_t>(g.Data3);
  for (int i = 0; i < 8; ++i) out[8 + i] = g.Data4[i];
}

int HexValue(OLECHAR c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Positions after which a dash stands, counted in bytes of text order.
bool DashAfter(int byte_index) { return byte_index == 3 || byte_index == 5 || byte_index == 7 || byte_index == 9; }

}  // namespace

extern "C" {

INT StringFromGUID2(REFGUID guid, LPOLESTR text, INT max) {
  if (text == nullptr || max < kTextUnits + 1) return 0;
  uint8_t bytes[16];
  TextOrderBytes(guid, bytes);
  int n = 0;
  text[n++] = '{';
  for (int i = 0; i < 16; ++i) {
    text[n++] = kHex[bytes[i] >> 4];
    text[n++] = kHex[bytes[i] & 15];
    if (DashAfter(i)) text[n++] = '-';
  }
  text[n++] = '}';
  text[n++] = 0;
  return n;
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
  if (text == nullptr || clsid == nullptr) return E_INVALIDARG;
  uint8_t bytes[16];
  int n = 0;
  if (text[n++] != '{') return CO_E_CLASSSTRING;
  for (int i = 0; i < 16; ++i) {
    const int high = HexValue(text[n]);
    // The second digit is read only when the first was valid, so a text that ends early is not
    // read past its zero unit.
    const int low = high < 0 ? -1 : HexValue(text[n + 1]);
    if (low < 0) return CO_E_CLASSSTRING;
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
    n += 2;
    if (DashAfter(i) && text[n++] != '-') return CO_E_CLASSSTRING;
  }
  if (text[n++] != '}' || text[n] != 0) return CO_E_CLASSSTRING;
  // clsid is written only from here on, so a refused text leaves it unchanged. The casts keep a
  // first byte of 0x80 or more from shifting into the sign of an int.
  clsid->Data1 = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                 static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  clsid->Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  clsid->Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) clsid->Data4[i] = bytes[8 + i];
  return S_OK;
}

}  // extern "C"

namespace kv::com {

std::string GuidToText(REFGUID guid) {
  OLECHAR text[kTextUnits + 1];
  StringFromGUID2(guid, text, kTextUnits + 1);
  return std::string(text, text + kTextUnits);
}

bool GuidFromText(std::string_view text, GUID* guid) {
  // The exact length also keeps the copy below within wide.
  if (text.size() != kTextUnits) return false;
  OLECHAR wide[kTextUnits + 1];
  for (int i = 0; i < kTextUnits; ++i) wide[i] = static_cast<unsigned char>(text[i]);
  wide[kTextUnits] = 0;
  return CLSIDFromString(wide, guid) == S_OK;
}

}  // namespace kv::com

// UTF-8 and UTF-16 conversions, checking and replacing.
#include "kvplatform/utf.h"

namespace kv::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }
bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

// Decodes one character at *i, which must be below text.size(). On success *i moves past it; on
// false both *i and *out are unchanged, so the caller decides how far to skip.
bool NextUtf8(std::string_view text, size_t* i, char32_t* out) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(*i);
  size_t length = 0;
  char32_t value = 0;
  // The smallest value that needs this sequence length; a lower result is an overlong form.
  char32_t minimum = 0;
  if (lead < 0x80) {
    *out = lead;
    *i += 1;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    // A stray continuation byte (80 to BF) or F8 to FF cannot start a character.
    return false;
  }
  // Must come before the loop, which reads length - 1 bytes beyond the lead without a bounds
  // check.
  if (text.size() - *i < length) return false;
  for (size_t k = 1; k < length; ++k) {
    if (!IsContinuation(byte(*i + k))) return false;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    value = (value << 6) | (byte(*i + k) & 0x3F);
  }
  // Examples of what fails here: C0 80 gives 0, below 0x80; ED A0 80 gives the surrogate 0xD800;
  // F4 90 80 80 gives 0x110000.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *out = value;
  *i += length;
  return true;
}

// Does not check c: a surrogate would come out as three ill-formed bytes, so ToUtf8 filters those
// first.
void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

namespace {

void EncodeUtf16(char32_t c, std::u16string* out) {
  if (c < 0x10000) {
    out->push_back(static_cast<char16_t>(c));
  } else {
    // For 0x1F600 the rest is 0xF600: its upper ten bits, 0x3D, give D83D and its lower ten,
    // 0x200, give DE00.
    c -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 | (c >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
  }
}

// Both directions once; with `replace` an ill-formed piece becomes U+FFFD, else the
// conversion stops and answers false.
bool FromUtf8(std::string_view text, std::u16string* out, bool replace) {
  out->clear();
  // Enough for any input, since no character takes more UTF-16 units than UTF-8 bytes.
  out->reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    if (!NextUtf8(text, &i, &c)) {
      // On this return out keeps what was converted before the bad byte.
      if (!replace) return false;
      c = kReplacement;
      // Skips one byte only, so decoding resumes at the next: E2 82 41 becomes two U+FFFD and then
      // 'A'.
      ++i;
    }
    EncodeUtf16(c, out);
  }
  return true;
}

bool ToUtf8(std::u16string_view text, std::string* out, bool replace) {
  out->clear();
  // A starting size only; one unit can need three bytes.
  out->reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      // Reverses EncodeUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step
      // of i passes the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      if (!replace) return false;
      c = kReplacement;
    }
    AppendUtf8(c, out);
  }
  return true;
}

}  // namespace

bool Utf8ToUtf16(std::string_view text, std::u16string* out) { return FromUtf8(text, out, false); }

bool Utf16ToUtf8(std::u16string_view text, std::string* out) { return ToUtf8(text, out, false); }

std::u16string Utf8ToUtf16Replacing(std::string_view text) {
  std::u16string out;
  FromUtf8(text, &out, true);
  return out;
}

std::string Utf16ToUtf8Replacing(std::u16string_view text) {
  std::string out;
  ToUtf8(text, &out, true);
  return out;
}

// The result is a view into text's own storage, so it lives no longer than that.
std::string_view CutUtf8(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[end] is readable because text is longer than max_bytes. With 61 E2 82 AC and a limit of
  // 3, end goes 3, 2, 1 and stops at the lead byte E2, leaving "a".
  size_t end = max_bytes;
  // Back off the continuation bytes of a character that the cut would split.
  while (end > 0 && IsContinuation(static_cast<unsigned char>(text[end]))) --end;
  return text.substr(0, end);
}

size_t CutUtf16(std::u16string_view text, size_t max_units) {
  if (text.size() <= max_units) return text.size();
  // A pair split by the cut loses its high half too.
  if (max_units > 0 && IsHighSurrogate(text[max_units - 1]) && IsLowSurrogate(text[max_units])) {
    // D83D DE00 with a limit of 1 gives 0. An unpaired surrogate at the cut is kept.
    return max_units - 1;
  }
  return max_units;
}

}  // namespace kv::platform

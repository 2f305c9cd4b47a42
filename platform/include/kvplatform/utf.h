// UTF-8 (the multibyte form of every text the suite keeps) to and from UTF-16 (the unit of
// the component layer's texts and of Java strings).
//
// Two readings of ill-formed input: the checking forms refuse it; the replacing forms put
// U+FFFD in place of each ill-formed piece, as Java's own charset conversions do.
// All functions are pure and may be called from any thread.
#ifndef KVPLATFORM_UTF_H
#define KVPLATFORM_UTF_H

#include <string>
#include <string_view>

namespace kv::platform {

// UTF-8 to UTF-16. False, with *out unspecified, for bytes that are not UTF-8 (a
// truncated or overlong sequence, a surrogate or a value past U+10FFFF).
bool Utf8ToUtf16(std::string_view text, std::u16string* out);
// UTF-16 to UTF-8. False for an unpaired surrogate.
bool Utf16ToUtf8(std::u16string_view text, std::string* out);

// The same conversions, never failing: each invalid UTF-8 sequence (one byte at a time)
// and each unpaired surrogate becomes U+FFFD.
std::u16string Utf8ToUtf16Replacing(std::string_view text);
std::string Utf16ToUtf8Replacing(std::u16string_view text);

// One character of UTF-8: decodes the one at text[*i] into *out and moves *i past it;
// false, *i unchanged, for an invalid sequence (as Utf8ToUtf16 refuses).
bool NextUtf8(std::string_view text, size_t* i, char32_t* out);
// Appends the UTF-8 bytes of `c`, which is at most U+10FFFF and no surrogate.
void AppendUtf8(char32_t c, std::string* out);

// The longest prefix of the UTF-8 text that has at most max_bytes bytes and ends on a
// character boundary.
std::string_view CutUtf8(std::string_view text, size_t max_bytes);
// The number of leading UTF-16 units to keep so that at most max_units remain and a
// surrogate pair is not split.
size_t CutUtf16(std::u16string_view text, size_t max_units);

}  // namespace kv::platform

#endif  // KVPLATFORM_UTF_H

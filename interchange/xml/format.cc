// Escaping, the hexadecimal codec, type names and the `kv_xml` instruction words.
#include "kvxml/format.h"

#include <climits>
#include <cstdint>

#include "kvplatform/utf.h"


namespace kvxml {

namespace {

// Changes only the 26 ASCII capitals and does not depend on the locale; bytes of multibyte UTF-8
// characters pass through unchanged.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The equals sign separates words just as blanks do, so `oid="yes"` and `oid = "yes"` both give
// the two words `oid` and `"yes"`.
bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '='; }

// Needs two characters, so that a word made of a single quote mark is not taken for both its
// opening and its closing quote.
std::string_view Unquoted(std::string_view word) {
  if (word.size() >= 2 && word.front() == '"' && word.back() == '"') return word.substr(1, word.size() - 2);
  return word;
}

// `"yes"` with its double quotes, the letters in any case.
bool IsQuotedYes(std::string_view word) {
  return word.size() == 5 && word.front() == '"' && word.back() == '"' && EqualsNoCase(word.substr(1, 3), "yes");
}

// A decimal number in double quotes, saturated at INT32_MAX; false for anything else.
bool QuotedCount(std::string_view word, int32_t* out) {
  // Three characters are the least, two quotes and one digit, so an empty pair of quotes is not a
  // number.
  if (word.size() < 3 || word.front() != '"' || word.back() != '"') return false;
  int64_t value = 0;
  for (char c : word.substr(1, word.size() - 2)) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    // Cutting back after each digit keeps the product within 64 bits however long the number is:
    // `"99999999999"` gives 2147483647.
    if (value > INT32_MAX) value = INT32_MAX;
  }
  *out = static_cast<int32_t>(value);
  return true;
}

// Splits at the first double colon: `"Person::name"` gives class Person and attribute name, while
// `"name"` gives the attribute alone and leaves the class name as it was initialised.
KeyDeclarationWords KeyDeclaration(std::string_view qualified) {
  KeyDeclarationWords key;
  const std::string_view name = Unquoted(qualified);
  const size_t colons = name.find("::");
  if (colons == std::string_view::npos) {
    key.attribute = name;
  } else {
    key.class_name = name.substr(0, colons);
    key.attribute = name.substr(colons + 2);
  }
  return key;
}

}  // namespace

// The words are views into `text`, so they must not outlive it. Runs of separators, also at either
// end, produce no empty words.
std::vector<std::string_view> SplitWords(std::string_view text, bool (*is_separator)(char)) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_separator(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !is_separator(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

std::string EscapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the bytes, so the ampersands of the references added here are not escaped again.
  // Multibyte UTF-8 characters hold no ASCII bytes and reach the default case unchanged.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // Written as a reference because an XML parser turns a literal carriage return into a line
      // feed, and the value would not come back the same.
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

// Below 0x20 only tab, line feed and carriage return pass. The later ranges leave out the
// surrogates as well as 0xFFFE and 0xFFFF.
bool IsXmlCharacter(uint32_t code) {
  if (code < 0x20) return code == 0x9 || code == 0xA || code == 0xD;
  return (code <= 0xD7FF) || (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// Tells whether a text can stand in a document as characters: it must be well-formed UTF-8 made
// only of XML characters. NextUtf8 moves `i` forward, and an empty text passes.
bool XmlCarries(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    char32_t code = 0;
    if (!kv::platform::NextUtf8(text, &i, &code) || !IsXmlCharacter(code)) return false;
  }
  return true;
}

void AppendHex(const void* bytes, size_t size, std::string* out) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const auto* p = static_cast<const uint8_t*>(bytes);
  out->reserve(out->size() + 2 * size);
  // High half first: the byte 0x3F is appended as the characters 3 and F.
  for (size_t i = 0; i < size; ++i) {
    out->push_back(kDigits[p[i] >> 4]);
    out->push_back(kDigits[p[i] & 0xF]);
  }
}

// Appends to *out, and only once all the digits have proved valid, so bad input leaves it
// unchanged. "1f" gives 1 * 16 + 15 = 31, and an empty text succeeds with nothing added.
bool DecodeHex(std::string_view text, std::vector<uint8_t>* out) {
  if (text.size() % 2 != 0) return false;
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexValue(text[i]);
    const int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  out->insert(out->end(), bytes.begin(), bytes.end());
  return true;
}

int32_t TypeFromNameNoCase(std::string_view name) {
  static constexpr struct {
    int32_t code;
    const char* name;
  } kTypes[] = {
#define KV_VALUE_TYPE(code, name, enumerator) {code, #name},
#include "kvobjects/valuetypes.def"
#undef KV_VALUE_TYPE
  };
  // The names are the ones in valuetypes.def, turned into strings by the macro, so a type added
  // there is found here without further change. A name that matches none gives 0.
  for (const auto& type : kTypes) {
    if (EqualsNoCase(name, type.name)) return type.code;
  }
  return 0;
}

// Goes through the words from left to right and passes over those it does not know. A keyword that
// takes a value moves `i` past it, so the value is not read as a keyword itself.
bool ReadInstructionWords(std::string_view data, InstructionWords* out) {
  const std::vector<std::string_view> words = SplitWords(data, IsSeparator);
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    const bool has_next = i + 1 < words.size();
    if (word == "container" || word == "oid") {
      // The next word is consumed only when it is a quoted yes. In `container oid "yes"` the first
      // keyword has no effect, and `oid` is still read as a keyword.
      if (has_next && IsQuotedYes(words[i + 1])) {
        (word == "oid" ? out->oid : out->container) = true;
        ++i;
      }
    } else if (word == "prealloc") {
      out->has_prealloc = true;
      out->prealloc = kDefaultPrealloc;
      // QuotedCount leaves its output alone when it fails, so a missing or malformed number keeps
      // the default set just above, and the next word is read as a keyword.
      if (has_next && QuotedCount(words[i + 1], &out->prealloc)) ++i;
    } else if (word == "KvPrimaryKey" && has_next) {
      // Too many key declarations fail the whole instruction; the keys read before that remain in
      // *out.
      if (out->keys.size() >= static_cast<size_t>(kMaxKeyDeclarations)) return false;
      KeyDeclarationWords key = KeyDeclaration(words[++i]);
      // The access part is optional. `KvPrimaryKey="Person::name" KvIndex="ByName"` gives class
      // Person, attribute name, access kIndex and access name ByName. If the text ends right after
      // KvIndex, the access name is left unset.
      if (i + 1 < words.size() && (words[i + 1] == "KvIndex" || words[i + 1] == "KvEntryPointDictionary")) {
        key.access = words[++i] == "KvIndex" ? KeyDeclarationWords::Access::kIndex
                                              : KeyDeclarationWords::Access::kDictionary;
        if (i + 1 < words.size()) key.access_name = Unquoted(words[++i]);
      }
      out->keys.push_back(std::move(key));
    }
  }
  return true;
}

}  // namespace kvxml

// LIKE patterns: the translated form that the compiler stores and the matcher that the
// client's operators and the development server share. An 8-bit text is matched by its
// bytes, a UTF-16 text by its 16-bit units (host order), with one code for both.
#include "kvsqlvalue/like.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint8_t kAnyOne = kSqlLikeAnyOne;
constexpr uint8_t kAnyRun = kSqlLikeAnyRun;

template <typename Unit>
bool IsWildcard(Unit c) {
  return c == kAnyOne || c == kAnyRun;
}

// What stands at position p of a translated pattern: a wildcard, or a literal character
// (`*literal`) whose form takes `*width` units.
enum class Item { kAnyOne, kAnyRun, kLiteral };
template <typename Unit>
Item ItemAt(const Unit* pattern, uint32_t length, uint32_t p, Unit* literal, uint32_t* width) {
  const Unit c = pattern[p];
  if (c == kAnyRun && p + 2 < length && pattern[p + 1] == kAnyOne) {
    *literal = pattern[p + 2];
    *width = 3;
    return Item::kLiteral;
  }
  *width = 1;
  *literal = c;
  if (c == kAnyRun) return Item::kAnyRun;
  return c == kAnyOne ? Item::kAnyOne : Item::kLiteral;
}

template <typename Unit>
std::vector<Unit> Translate(const Unit* units, uint32_t length, Unit escape) {
  std::vector<Unit> out;
  out.reserve(length);
  // Wildcards are merged and reordered only among themselves, never across a literal.
  size_t wildcards_from = 0;
  for (uint32_t i = 0; i < length; ++i) {
    Unit c = units[i];
    bool literal = true;
    if (escape != 0 && c == escape && i + 1 < length) {
      c = units[++i];  // the escaped character stays as a literal
    } else if (c == '%' || c == '_') {
      literal = false;
    }
    if (literal) {
      if (IsWildcard(c)) {
        out.push_back(kAnyRun);
        out.push_back(kAnyOne);
      }
      out.push_back(c);
      wildcards_from = out.size();
    } else if (c == '%') {
      if (out.size() == wildcards_from || out.back() != kAnyRun) out.push_back(kAnyRun);
    } else {
      // A '_' after a run moves before it; runs that then meet are one run.
      size_t at = out.size();
      while (at > wildcards_from && out[at - 1] == kAnyRun) --at;
      if (at < out.size()) {
        out.resize(at);
        out.push_back(kAnyOne);
        out.push_back(kAnyRun);
      } else {
        out.push_back(kAnyOne);
      }
    }
  }
  return out;
}

template <typename Unit>
bool Matches(const Unit* text, uint32_t length, const Unit* pattern, uint32_t pattern_length) {
  // Iterative: a run goes back to its last start only, which gives the same answers as
  // trying every occurrence, in linear space.
  uint32_t t = 0;
  uint32_t p = 0;
  uint32_t run_p = UINT32_MAX;
  uint32_t run_t = 0;
  Unit literal = 0;
  uint32_t width = 1;
  while (t < length) {
    const Item item = p < pattern_length ? ItemAt(pattern, pattern_length, p, &literal, &width) : Item::kLiteral;
    if (p < pattern_length && item == Item::kAnyRun) {
      run_p = ++p;
      run_t = t;
    } else if (p < pattern_length && (item == Item::kAnyOne || literal == text[t])) {
      p += width;
      ++t;
    } else if (run_p != UINT32_MAX) {
      p = run_p;
      t = ++run_t;
    } else {
      return false;
    }
  }
  while (p < pattern_length && ItemAt(pattern, pattern_length, p, &literal, &width) == Item::kAnyRun) ++p;
  return p == pattern_length;
}

// `length` bytes as 16-bit units in the host's order (an odd last byte is dropped).
std::u16string Units(const void* bytes, uint32_t length) {
  std::u16string units(length / 2, u'\0');
  if (!units.empty()) std::memcpy(units.data(), bytes, units.size() * 2);
  return units;
}

}  // namespace

std::string sqlTranslateLikePatternText(const char* pattern, uint32_t length, char escape, bool wide) {
  if (!wide) {
    const auto out = Translate(reinterpret_cast<const unsigned char*>(pattern), length,
                               static_cast<unsigned char>(escape));
    return std::string(out.begin(), out.end());
  }
  const std::u16string units = Units(pattern, length);
  const std::vector<char16_t> out = Translate(units.data(), static_cast<uint32_t>(units.size()),
                                              static_cast<char16_t>(static_cast<unsigned char>(escape)));
  return std::string(reinterpret_cast<const char*>(out.data()), out.size() * 2);
}

char* sqlTranslateLikePattern(const char* pattern, char escape) {
  if (pattern == nullptr) return nullptr;
  const std::string text = sqlTranslateLikePatternText(pattern, static_cast<uint32_t>(strlen(pattern)), escape);
  auto* copy = static_cast<char*>(malloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

bool sqlLikeMatches(const uint8_t* text, uint32_t length, const uint8_t* pattern, uint32_t pattern_length,
                    bool wide) {
  if (!wide) return Matches(text, length, pattern, pattern_length);
  const std::u16string t = Units(text, length);
  const std::u16string p = Units(pattern, pattern_length);
  return Matches(t.data(), static_cast<uint32_t>(t.size()), p.data(), static_cast<uint32_t>(p.size()));
}

bool sqlLikeMatches(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr) return false;
  return sqlLikeMatches(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(strlen(text)),
                        reinterpret_cast<const uint8_t*>(pattern), static_cast<uint32_t>(strlen(pattern)));
}

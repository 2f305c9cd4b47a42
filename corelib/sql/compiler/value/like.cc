// LIKE patterns: the translated form that the compiler stores and the matcher that the
// client's operators and the development server share.
#include "kvsqlvalue/like.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint8_t kAnyOne = kSqlLikeAnyOne;
constexpr uint8_t kAnyRun = kSqlLikeAnyRun;

bool IsWildcardByte(uint8_t c) { return c == kAnyOne || c == kAnyRun; }

// What stands at position p of a translated pattern: a wildcard, or a literal byte
// (`*literal`) whose form takes `*width` bytes.
enum class Item { kAnyOne, kAnyRun, kLiteral };
Item ItemAt(const uint8_t* pattern, uint32_t length, uint32_t p, uint8_t* literal, uint32_t* width) {
  const uint8_t c = pattern[p];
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

}  // namespace

std::string sqlTranslateLikePatternText(const char* pattern, uint32_t length, char escape) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(pattern);
  std::string out;
  out.reserve(length);
  // Wildcards are merged and reordered only among themselves, never across a literal.
  size_t wildcards_from = 0;
  for (uint32_t i = 0; i < length; ++i) {
    uint8_t c = bytes[i];
    bool literal = true;
    if (escape != 0 && c == static_cast<uint8_t>(escape) && i + 1 < length) {
      c = bytes[++i];  // the escaped character stays as a literal
    } else if (c == '%' || c == '_') {
      literal = false;
    }
    if (literal) {
      if (IsWildcardByte(c)) {
        out.push_back(static_cast<char>(kAnyRun));
        out.push_back(static_cast<char>(kAnyOne));
      }
      out.push_back(static_cast<char>(c));
      wildcards_from = out.size();
    } else if (c == '%') {
      if (out.size() == wildcards_from || static_cast<uint8_t>(out.back()) != kAnyRun) {
        out.push_back(static_cast<char>(kAnyRun));
      }
    } else {
      // A '_' after a run moves before it; runs that then meet are one run.
      size_t at = out.size();
      while (at > wildcards_from && static_cast<uint8_t>(out[at - 1]) == kAnyRun) --at;
      if (at < out.size()) {
        out.resize(at);
        out.push_back(static_cast<char>(kAnyOne));
        out.push_back(static_cast<char>(kAnyRun));
      } else {
        out.push_back(static_cast<char>(kAnyOne));
      }
    }
  }
  return out;
}

char* sqlTranslateLikePattern(const char* pattern, char escape) {
  if (pattern == nullptr) return nullptr;
  const std::string text = sqlTranslateLikePatternText(pattern, static_cast<uint32_t>(strlen(pattern)), escape);
  auto* copy = static_cast<char*>(malloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

bool sqlLikeMatches(const uint8_t* text, uint32_t length, const uint8_t* pattern, uint32_t pattern_length) {
  // Iterative: a run goes back to its last start only, which gives the same answers as
  // trying every occurrence, in linear space.
  uint32_t t = 0;
  uint32_t p = 0;
  uint32_t run_p = UINT32_MAX;
  uint32_t run_t = 0;
  uint8_t literal = 0;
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

bool sqlLikeMatches(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr) return false;
  return sqlLikeMatches(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(strlen(text)),
                        reinterpret_cast<const uint8_t*>(pattern), static_cast<uint32_t>(strlen(pattern)));
}

// LIKE patterns: the translated form that the compiler stores and the matcher that the
// client's operators and the development server share.
#include "kvsqlvalue/like.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint8_t kAnyOne = kSqlLikeAnyOne;
constexpr uint8_t kAnyRun = kSqlLikeAnyRun;

}  // namespace

uint32_t sqlTranslateLikePatternInto(char* buffer, uint32_t length, char escape) {
  auto* bytes = reinterpret_cast<uint8_t*>(buffer);
  uint32_t out = 0;
  for (uint32_t i = 0; i < length; ++i) {
    const uint8_t c = bytes[i];
    if (escape != 0 && c == static_cast<uint8_t>(escape) && i + 1 < length) {
      bytes[out++] = bytes[++i];  // the escaped character stays as a literal
    } else if (c == '%') {
      if (out == 0 || bytes[out - 1] != kAnyRun) bytes[out++] = kAnyRun;
    } else if (c == '_') {
      // A '_' after a run moves before it; runs that then meet are one run.
      uint32_t at = out;
      while (at > 0 && bytes[at - 1] == kAnyRun) --at;
      if (at < out) {
        bytes[at] = kAnyOne;
        bytes[at + 1] = kAnyRun;
        out = at + 2;
      } else {
        bytes[out++] = kAnyOne;
      }
    } else {
      bytes[out++] = c;
    }
  }
  if (out < length) bytes[out] = '\0';
  return out;
}

char* sqlTranslateLikePattern(const char* pattern, char escape) {
  if (pattern == nullptr) return nullptr;
  const size_t length = strlen(pattern);
  auto* copy = static_cast<char*>(malloc(length + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, pattern, length + 1);
  const uint32_t n = sqlTranslateLikePatternInto(copy, static_cast<uint32_t>(length), escape);
  copy[n] = '\0';
  return copy;
}

bool sqlLikeMatches(const uint8_t* text, uint32_t length, const uint8_t* pattern, uint32_t pattern_length) {
  // Iterative: a run goes back to its last start only, which gives the same answers as
  // trying every occurrence, in linear space.
  uint32_t t = 0;
  uint32_t p = 0;
  uint32_t run_p = UINT32_MAX;
  uint32_t run_t = 0;
  while (t < length) {
    if (p < pattern_length && pattern[p] == kAnyRun) {
      run_p = ++p;
      run_t = t;
    } else if (p < pattern_length && (pattern[p] == kAnyOne || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (run_p != UINT32_MAX) {
      p = run_p;
      t = ++run_t;
    } else {
      return false;
    }
  }
  while (p < pattern_length && pattern[p] == kAnyRun) ++p;
  return p == pattern_length;
}

bool sqlLikeMatches(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr) return false;
  return sqlLikeMatches(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(strlen(text)),
                        reinterpret_cast<const uint8_t*>(pattern), static_cast<uint32_t>(strlen(pattern)));
}

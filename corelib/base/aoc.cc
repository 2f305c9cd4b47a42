// Locale-independent 8-bit text functions: ASCII folding, bounded copies,
// case-insensitive comparison and integer parsing.
#include "kvbase/aoc.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

char FoldLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char FoldUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Copies at most n characters through fold; returns how many were copied
// (fewer than n when src ended first).
size_t CopyFolded(char* dst, const char* src, size_t n, char (*fold)(char)) {
  size_t i = 0;
  for (; i < n && src[i] != '\0'; ++i) dst[i] = fold(src[i]);
  return i;
}

// Folded characters compared as signed 8-bit values.
int FoldedDifference(char a, char b) {
  return static_cast<int>(static_cast<signed char>(FoldLower(a))) -
         static_cast<int>(static_cast<signed char>(FoldLower(b)));
}

}  // namespace

KV_BEGIN_C

char* aocdup(const char* text) {
  size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

char* aocncpyn_f(char* dst, const char* src, size_t n) {
  std::strncpy(dst, src, n);
  dst[n] = '\0';
  return dst;
}

char* aoctolower(char* dst, const char* src) {
  size_t i = CopyFolded(dst, src, SIZE_MAX, FoldLower);
  dst[i] = '\0';
  return dst;
}

char* aoctoup(char* dst, const char* src) {
  size_t i = CopyFolded(dst, src, SIZE_MAX, FoldUpper);
  dst[i] = '\0';
  return dst;
}

char* aocntolower(char* dst, const char* src, size_t n) {
  size_t i = CopyFolded(dst, src, n, FoldLower);
  if (i < n) dst[i] = '\0';
  return dst;
}

char* aocntoup(char* dst, const char* src, size_t n) {
  size_t i = CopyFolded(dst, src, n, FoldUpper);
  if (i < n) dst[i] = '\0';
  return dst;
}

char* aocntolowern(char* dst, const char* src, size_t n) {
  dst[CopyFolded(dst, src, n, FoldLower)] = '\0';
  return dst;
}

char* aocntoupn(char* dst, const char* src, size_t n) {
  dst[CopyFolded(dst, src, n, FoldUpper)] = '\0';
  return dst;
}

int aoccasecmp(const char* a, const char* b) { return aocncasecmp(a, b, SIZE_MAX); }

int aocncasecmp(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    int diff = FoldedDifference(a[i], b[i]);
    if (diff != 0 || a[i] == '\0') return diff;
  }
  return 0;
}

int64_t aocatoint64(const char* text) { return static_cast<int64_t>(std::strtoll(text, nullptr, 10)); }

int64_t aochextoint64(const char* text) {
  // Converted as a 32-bit long: out-of-range texts saturate at its limits.
  long long value = std::strtoll(text, nullptr, 16);
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  return static_cast<int64_t>(value);
}

KV_END_C

// 16-bit character strings, handled unit by unit in little-endian order
// whatever the alignment of the buffer.
#include "kvbase/utf16.h"

#include <cstdlib>
#include <cstring>

namespace {

// The unit at byte offset pos of s.
unsigned Unit(const unsigned char* s, size_t pos) {
  // Bytes 0x41 0x00 give 0x0041 at odd addresses and on any host, which a direct 16-bit read would
  // not promise.
  return static_cast<unsigned>(s[pos]) | (static_cast<unsigned>(s[pos + 1]) << 8);
}

// Folds ASCII letters alone: 'A' (65) becomes 97, while accented letters still compare by their
// exact unit.
unsigned FoldUnit(unsigned u) { return (u >= 'A' && u <= 'Z') ? u - 'A' + 'a' : u; }

int CompareUnits(const utf16* a, const utf16* b, bool fold) {
  const auto* pa = reinterpret_cast<const unsigned char*>(a);
  const auto* pb = reinterpret_cast<const unsigned char*>(b);
  for (size_t pos = 0;; pos += 2) {
    unsigned ua = Unit(pa, pos);
    unsigned ub = Unit(pb, pos);
    if (fold) {
      ua = FoldUnit(ua);
      ub = FoldUnit(ub);
    }
    // A string that is a prefix of the other ends here: its 0 is below the longer one's unit, so
    // it sorts first.
    if (ua != ub) return static_cast<int>(ua) - static_cast<int>(ub);
    if (ua == 0) return 0;
  }
}

}  // namespace

KV_BEGIN_C

size_t utf16strlen(const utf16* s, size_t limit) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  // An odd limit of 5 becomes 4, so Unit does not read past it. The result counts bytes.
  size_t even_limit = limit & ~static_cast<size_t>(1);
  size_t pos = 0;
  while (pos < even_limit && Unit(p, pos) != 0) pos += 2;
  return pos;
}

utf16* utf16dup(const utf16* s) {
  size_t size = utf16strlen(s, SIZE_MAX) + 2;
  void* copy = std::malloc(size);
  if (copy != nullptr) std::memcpy(copy, s, size);
  return static_cast<utf16*>(copy);
}

int utf16strcmp(const utf16* a, const utf16* b) { return CompareUnits(a, b, false); }

int utf16casecmp(const utf16* a, const utf16* b) { return CompareUnits(a, b, true); }

KV_END_C

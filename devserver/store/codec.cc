// Fixed-width field codecs and CRC-32.
#include "kvstore/codec.h"

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kvstore {

void PutLe32(std::string* out, uint32_t v) {
  char b[4];
  StoreLe32(b, v);
  out->append(b, 4);
}

void PutLe8(std::string* out, uint8_t v) { out->push_back(static_cast<char>(v)); }

// With the high byte first, comparing the bytes as unsigned gives the same order as comparing the
// numbers.
void PutBe32(std::string* out, uint32_t v) {
  char b[4];
  StoreBe32(b, v);
  out->append(b, 4);
}

// Writes seven bits per byte, lowest group first, with the top bit set on each byte but the last.
// 300 becomes AC 02; 32 bits need at most five bytes.
void PutVarint32(std::string* out, uint32_t v) {
  char b[5];
  size_t n = 0;
  for (; v >= 0x80; v >>= 7) b[n++] = static_cast<char>(v | 0x80);
  b[n++] = static_cast<char>(v);
  out->append(b, n);
}

uint32_t GetBe32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | uint32_t{u[3]};
}

// A failed read clears ok_, and each later read then fails as well, so a caller may make several
// reads and test only the last result.
bool Reader::GetLe8(uint8_t* v) {
  if (!ok_ || end_ - pos_ < 1) return ok_ = false;
  *v = static_cast<uint8_t>(*pos_++);
  return true;
}

bool Reader::GetLe32(uint32_t* v) {
  if (!ok_ || end_ - pos_ < 4) return ok_ = false;
  const auto* u = reinterpret_cast<const unsigned char*>(pos_);
  *v = uint32_t{u[0]} | (uint32_t{u[1]} << 8) | (uint32_t{u[2]} << 16) | (uint32_t{u[3]} << 24);
  pos_ += 4;
  return true;
}

bool Reader::GetVarint32(uint32_t* v) {
  // The fifth byte reaches bit 34, so the sum is kept in 64 bits to make an overflow visible. FF
  // FF FF FF 0F gives UINT32_MAX; with 10 as the last byte it is 2^32 and is refused.
  uint64_t value = 0;
  for (int shift = 0; shift < 35; shift += 7) {
    if (!ok_ || pos_ == end_) return ok_ = false;
    const auto byte = static_cast<unsigned char>(*pos_++);
    value |= uint64_t{byte & 0x7Fu} << shift;
    if ((byte & 0x80) == 0) {
      if (value > UINT32_MAX) return ok_ = false;
      *v = static_cast<uint32_t>(value);
      return true;
    }
  }
  // Five bytes that all ask for another one cannot be a 32-bit value.
  return ok_ = false;
}

// The view points into the reader's input and is valid only as long as that input. Comparing n
// with the bytes left avoids moving a pointer past the end.
bool Reader::GetBytes(size_t n, std::string_view* v) {
  if (!ok_ || static_cast<size_t>(end_ - pos_) < n) return ok_ = false;
  *v = std::string_view(pos_, n);
  pos_ += n;
  return true;
}

namespace {

void PutLe16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v));
  out->push_back(static_cast<char>(v >> 8));
}

uint16_t GetLe16(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(u[0] | (u[1] << 8));
}

}  // namespace

// Writes field by field, so neither struct padding nor the host's byte order reaches the output.
// All segments are written, whatever count says, which keeps the length fixed.
std::string EncodeKeyDsc(const kvs_key_dsc& dsc) {
  std::string out;
  PutLe8(&out, dsc.count);
  PutLe8(&out, dsc.max);
  PutLe16(&out, dsc.entry_length);
  PutLe16(&out, dsc.key_length);
  for (const kvs_key_segment& s : dsc.seg) {
    PutLe16(&out, s.size);
    PutLe16(&out, s.offset);
    PutLe8(&out, s.type);
    PutLe8(&out, s.zero);
    PutLe8(&out, s.ascending);
    PutLe8(&out, s.ordering);
  }
  return out;
}

bool DecodeKeyDsc(std::string_view bytes, kvs_key_dsc* dsc) {
  // The exact length is required first, because the reads below use fixed offsets: 6 bytes of
  // head, then 8 per segment, so segment 1 starts at 14.
  if (bytes.size() != KVS_KEY_DSC_SIZE) return false;
  const char* p = bytes.data();
  dsc->count = static_cast<uint8_t>(p[0]);
  dsc->max = static_cast<uint8_t>(p[1]);
  dsc->entry_length = GetLe16(p + 2);
  dsc->key_length = GetLe16(p + 4);
  for (int i = 0; i < KVS_MAX_KEY_SEGMENTS; ++i) {
    const char* s = p + 6 + 8 * i;
    dsc->seg[i].size = GetLe16(s);
    dsc->seg[i].offset = GetLe16(s + 2);
    dsc->seg[i].type = static_cast<uint8_t>(s[4]);
    dsc->seg[i].zero = static_cast<uint8_t>(s[5]);
    dsc->seg[i].ascending = static_cast<uint8_t>(s[6]);
    dsc->seg[i].ordering = static_cast<uint8_t>(s[7]);
  }
  return true;
}

namespace {

// Eight tables: table k advances the CRC of a byte followed by k zero bytes,
// so that eight bytes are folded in at a time.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

CrcTables MakeCrcTables() {
  CrcTables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // Handles one bit per step, lowest bit first. For 128, seven steps only shift it down to 1 and
    // the eighth yields 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    // Appends one more zero byte to the entry of the table before, so the tables must be filled in
    // rising k.
    for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
  return t;
}

// Folds eight bytes at a time; `c` is the running (inverted) remainder.
uint32_t CrcTableUpdate(uint32_t c, const unsigned char* p, size_t n) {
  // Built once, on first use; C++ makes this initialization safe between threads.
  static const CrcTables kT = MakeCrcTables();
  for (; n >= 8; n -= 8, p += 8) {
    // The remainder is 32 bits wide and so mixes only with the first four bytes. The first byte
    // has seven more behind it and therefore uses table 7, the last one table 0.
    const uint32_t lo = c ^ (uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24));
    const uint32_t hi = uint32_t{p[4]} | (uint32_t{p[5]} << 8) | (uint32_t{p[6]} << 16) | (uint32_t{p[7]} << 24);
    c = kT[7][lo & 0xFF] ^ kT[6][(lo >> 8) & 0xFF] ^ kT[5][(lo >> 16) & 0xFF] ^ kT[4][lo >> 24] ^
        kT[3][hi & 0xFF] ^ kT[2][(hi >> 8) & 0xFF] ^ kT[1][(hi >> 16) & 0xFF] ^ kT[0][hi >> 24];
  }
  for (; n > 0; --n, ++p) c = kT[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return c;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Crc32Update tests this macro, so builds without the instructions use the tables alone.
#define KVSTORE_CRC_CLMUL 1

// Carry-less multiplication folds 64 bytes at a time into four 128-bit lanes, then the
// lanes into one, then reduces that to 32 bits (Barrett). The constants are powers of
// x modulo the reflected polynomial (x^(512+32), x^(512-32), x^(128+32), x^(128-32),
// x^64) and the polynomial with its Barrett quotient. Takes *n >= 64 bytes, folds a
// multiple of 16 of them and leaves in *n the bytes left for the table.
#define KVSTORE_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

// The input may start at any address, hence the unaligned load.
KVSTORE_CLMUL_TARGET inline __m128i Load128(const unsigned char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// A lane carried over the next 128 (or 512) bits, with those bits added.
KVSTORE_CLMUL_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  // 0x00 multiplies the two low halves and 0x11 the two high ones; each half has its own constant
  // because they lie 64 bits apart.
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

KVSTORE_CLMUL_TARGET uint32_t CrcClmulUpdate(uint32_t c, const unsigned char* p, size_t* n) {
  const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
  const __m128i poly = _mm_set_epi64x(0x1F7011641, 0x1DB710641);
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  size_t len = *n - 64;
  // The running remainder enters through the first four bytes, just as it does in the table
  // version.
  __m128i x1 = _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(static_cast<int>(c)));
  __m128i x2 = Load128(p + 16), x3 = Load128(p + 32), x4 = Load128(p + 48);
  for (p += 64; len >= 64; len -= 64, p += 64) {
    x1 = Fold(x1, k1k2, Load128(p));
    x2 = Fold(x2, k1k2, Load128(p + 16));
    x3 = Fold(x3, k1k2, Load128(p + 32));
    x4 = Fold(x4, k1k2, Load128(p + 48));
  }
  // The lanes are joined in the order of their data, each fold moving x1 on by 16 bytes.
  x1 = Fold(x1, k3k4, x2);
  x1 = Fold(x1, k3k4, x3);
  x1 = Fold(x1, k3k4, x4);
  for (; len >= 16; len -= 16, p += 16) x1 = Fold(x1, k3k4, Load128(p));
  // 128 bits to 64, then to 32 with 32 zero bits appended, then the remainder.
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(k3k4, x1, 0x01));
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00));
  // The first product, with the high half of poly, estimates the quotient; the second multiplies
  // it by the polynomial. Adding that to x1 leaves the remainder in its second 32-bit word.
  __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
  q = _mm_clmulepi64_si128(_mm_and_si128(q, mask32), poly, 0x00);
  x1 = _mm_xor_si128(x1, q);
  *n = len;
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}
#undef KVSTORE_CLMUL_TARGET

bool HasClmul() {
  // Both features are needed, as the folding code is compiled for both; the answer is kept after
  // the first call.
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}
#endif

}  // namespace

uint32_t Crc32(const void* data, size_t n) { return Crc32Update(0, data, n); }

// Takes and returns finished CRCs: the inversion on entry undoes the one on exit, so
// Crc32Update(Crc32(a), b) equals the CRC of a followed by b. Zero bytes return crc unchanged.
uint32_t Crc32Update(uint32_t crc, const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint32_t c = crc ^ 0xFFFFFFFFu;
#ifdef KVSTORE_CRC_CLMUL
  if (n >= 64 && HasClmul()) {
    size_t rest = n;
    c = CrcClmulUpdate(c, p, &rest);
    // Skips what was folded: of 100 bytes, 96 are done and the table takes the last 4.
    p += n - rest;
    n = rest;
  }
#endif
  return CrcTableUpdate(c, p, n) ^ 0xFFFFFFFFu;
}

}  // namespace kvstore

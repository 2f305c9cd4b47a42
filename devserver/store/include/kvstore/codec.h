// Fixed-width little- and big-endian field codecs and the CRC-32 of journal records.
#ifndef KVSTORE_CODEC_H
#define KVSTORE_CODEC_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "kvrpc/keydsc.h"

namespace kvstore {

// Appends `v` to `out` in little-endian order (journal fields).
void PutLe32(std::string* out, uint32_t v);
void PutLe8(std::string* out, uint8_t v);
// Appends `v` in big-endian order; used inside table keys so that byte order of
// the key equals numeric order.
void PutBe32(std::string* out, uint32_t v);
// Appends `v` in 1 to 5 bytes, seven bits a byte from the lowest, the top bit set on
// every byte but the last (snapshot rows).
void PutVarint32(std::string* out, uint32_t v);

// Write `v` at `at` (4 bytes) in little- or big-endian order; the byte after it.
inline char* StoreLe32(char* at, uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(at, &v, 4);  // one store
#else
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>(v >> (8 * i));
#endif
  return at + 4;
}
inline char* StoreBe32(char* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>(v >> (24 - 8 * i));
  return at + 4;
}

// Reads a big-endian u32 from 4 bytes. REQUIRES: p points at 4 readable bytes.
uint32_t GetBe32(const char* p);

// A bounded reader over [begin, end). Every Get fails (returns false and leaves
// the reader failed) rather than read past the end.
class Reader {
 public:
  Reader(const char* begin, const char* end) : pos_(begin), end_(end) {}
  explicit Reader(std::string_view s) : pos_(s.data()), end_(s.data() + s.size()) {}

  bool GetLe8(uint8_t* v);
  bool GetLe32(uint32_t* v);
  // As PutVarint32 writes it; fails on more than five bytes or a value above 32 bits.
  bool GetVarint32(uint32_t* v);
  // Takes `n` bytes as a view into the underlying buffer.
  bool GetBytes(size_t n, std::string_view* v);
  size_t Remaining() const { return ok_ ? static_cast<size_t>(end_ - pos_) : 0; }
  bool ok() const { return ok_; }

 private:
  const char* pos_;
  const char* end_;
  bool ok_ = true;
};

// A key descriptor as 38 bytes: count, max, then the 16-bit fields
// little-endian, each segment as size, offset, type, zero, ascending, ordering.
std::string EncodeKeyDsc(const kvs_key_dsc& dsc);
// False when `bytes` is not 38 long. The result is not checked.
bool DecodeKeyDsc(std::string_view bytes, kvs_key_dsc* dsc);

// CRC-32 (IEEE 802.3 polynomial, reflected), as written in journal headers.
uint32_t Crc32(const void* data, size_t n);
// The CRC-32 of what `crc` covered followed by `data`: Crc32Update(0, d, n)
// is Crc32(d, n).
uint32_t Crc32Update(uint32_t crc, const void* data, size_t n);

}  // namespace kvstore

#endif

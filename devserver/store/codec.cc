// Fixed-width field codecs and CRC-32.
#include "kvstore/codec.h"

#include <array>

namespace kvstore {

void PutLe32(std::string* out, uint32_t v) {
  char b[4];
  StoreLe32(b, v);
  out->append(b, 4);
}

void PutLe8(std::string* out, uint8_t v) { out->push_back(static_cast<char>(v)); }

void PutBe32(std::string* out, uint32_t v) {
  char b[4];
  StoreBe32(b, v);
  out->append(b, 4);
}

uint32_t GetBe32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | uint32_t{u[3]};
}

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
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
  return t;
}

}  // namespace

uint32_t Crc32(const void* data, size_t n) { return Crc32Update(0, data, n); }

uint32_t Crc32Update(uint32_t crc, const void* data, size_t n) {
  static const CrcTables kT = MakeCrcTables();
  const auto* p = static_cast<const unsigned char*>(data);
  uint32_t c = crc ^ 0xFFFFFFFFu;
  for (; n >= 8; n -= 8, p += 8) {
    const uint32_t lo = c ^ (uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24));
    const uint32_t hi = uint32_t{p[4]} | (uint32_t{p[5]} << 8) | (uint32_t{p[6]} << 16) | (uint32_t{p[7]} << 24);
    c = kT[7][lo & 0xFF] ^ kT[6][(lo >> 8) & 0xFF] ^ kT[5][(lo >> 16) & 0xFF] ^ kT[4][lo >> 24] ^
        kT[3][hi & 0xFF] ^ kT[2][(hi >> 8) & 0xFF] ^ kT[1][(hi >> 16) & 0xFF] ^ kT[0][hi >> 24];
  }
  for (; n > 0; --n, ++p) c = kT[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

}  // namespace kvstore

// Helpers shared by the files of the value library: byte order, element access, texts.
#ifndef KVSQLVALUE_VALUE_INTERNAL_H
#define KVSQLVALUE_VALUE_INTERNAL_H

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kvbase/kvtime.h"
#include "kvsqlvalue/sqlvalue.h"

namespace sqlvalue {

// --- Byte order: the host's order, reversed when the peer's differs ----------------
inline uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t Swap64(uint64_t v) { return __builtin_bswap64(v); }

inline void Put32(uint8_t* p, uint32_t v, bool swap) {
  if (swap) v = Swap32(v);
  std::memcpy(p, &v, 4);
}
inline void Put64(uint8_t* p, uint64_t v, bool swap) {
  if (swap) v = Swap64(v);
  std::memcpy(p, &v, 8);
}
inline uint32_t Get32(const uint8_t* p, bool swap) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return swap ? Swap32(v) : v;
}
inline uint64_t Get64(const uint8_t* p, bool swap) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return swap ? Swap64(v) : v;
}

// --- Elements of list data (any alignment) --------------------------------------------
template <typename T>
T Load(const void* data, size_t index) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(data) + index * sizeof(T), sizeof(T));
  return value;
}
template <typename T>
void Store(void* data, size_t index, const T& value) {
  std::memcpy(static_cast<uint8_t*>(data) + index * sizeof(T), &value, sizeof(T));
}

// Element i of a timestamp list in either form, as the 8-byte value.
inline kvs_timestamp TimestampAt(const SqlValue& list, size_t i) {
  if (!list.splitRecords) return Load<kvs_timestamp>(list.data, i);
  const KvTimestamp fields = Load<KvTimestamp>(list.data, i);
  kvs_timestamp t{};
  kvs_time_build(&fields, &t);
  return t;
}
// Element i of an interval list in either form, as the 8-byte value.
inline kvs_interval IntervalAt(const SqlValue& list, size_t i) {
  if (!list.splitRecords) return Load<kvs_interval>(list.data, i);
  const KvInterval fields = Load<KvInterval>(list.data, i);
  kvs_interval iv{};
  kvs_interval_build(&fields, &iv);
  return iv;
}

// A number (double, integer, numeric) as a double; false for a value that is no number
// or a numeric that does not convert.
inline bool NumberAsDouble(const SqlValue& v, double* out) {
  switch (v.kind()) {
    case sqltype::kDouble:
      *out = v.payload.f64;
      return true;
    case sqltype::kLong:
      *out = static_cast<double>(v.payload.i64);
      return true;
    case sqltype::kNumeric:
      return kvs_numeric_to_double(&v.payload.numeric, out) == KVS_NUM_OK;
    default:
      return false;
  }
}

// --- Texts ---------------------------------------------------------------------------
// Length in bytes of a terminated text: up to the first zero byte, or the first zero
// 16-bit unit of a UTF-16 text.
inline uint32_t TerminatedLength(const char* text, int32_t encoding) {
  if (text == nullptr) return 0;
  if (encoding != 9) return static_cast<uint32_t>(std::strlen(text));
  uint32_t n = 0;
  while (text[n] != 0 || text[n + 1] != 0) n += 2;
  return n;
}

// One malloc block of `count` text pointers followed by copies of the texts, each with
// two zero bytes (enough to end an 8-bit or a UTF-16 text). Null texts stay null.
// Null when the block cannot be allocated.
char** CopyStringArray(char* const* texts, const uint32_t* lengths, uint32_t count);

// Blocks from malloc; null only when the allocation fails (a size of 0 gets 1 byte).
inline void* Allocate(size_t size) { return std::malloc(size != 0 ? size : 1); }

}  // namespace sqlvalue

#endif

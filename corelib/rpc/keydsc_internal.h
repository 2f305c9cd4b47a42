// Key helpers that the operation engine shares with the key descriptor code.
#ifndef KVRPC_KEYDSC_INTERNAL_H
#define KVRPC_KEYDSC_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "kvrpc/keydsc.h"

namespace kvrpc {

// Order of two values of one segment: -1, 0 or 1, ascending.
// REQUIRES: both pointers hold `size` bytes (the type's size for fixed types).
int CompareSegment(int type, const uint8_t* a, const uint8_t* b, int size);

// Reverses each complete segment value of a bare key of `length` bytes in place.
KvStatus SwapKeyValues(const kvs_key_dsc* dsc, uint8_t* key, int length);

// Converts `count` index entries laid end to end in `p`, never reading beyond
// `room` bytes; INVIDXKEY for an entry that does not fit or is malformed.
KvStatus UnmarshallEntries(uint8_t* p, size_t room, int count, int flag);

}  // namespace kvrpc

#endif

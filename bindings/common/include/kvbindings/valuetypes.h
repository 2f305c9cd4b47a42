// What the language bindings know of the client's value type codes: the element type of a
// list or array code, the size of one C value of an element type, and room for one scalar.
#ifndef KVBINDINGS_VALUETYPES_H
#define KVBINDINGS_VALUETYPES_H

#include <cstddef>
#include <cstdint>

#include "korvane.h"

namespace kv::bindings {

static_assert(sizeof(KvTimestamp) == 16 && sizeof(KvInterval) == 20 && sizeof(KvNumeric) == 24,
              "client value sizes of the interface");

// The element type of a list or array code; any other code is its own element type (a
// code is a scalar exactly when that holds). 59 is the list of 58, a code without a name.
constexpr KvType ElementType(KvType code) {
  switch (code) {
    case 5: case 6: case 7: case 39: case 40: return KV_BYTE;
    case 11: return KV_BOOLEAN;
    case 15: case 16: return KV_STRING;
    case 19: case 20: return KV_DOUBLE;
    case 23: case 24: return KV_FLOAT;
    case 27: return KV_DATE;
    case 31: return KV_TIMESTAMP;
    case 35: return KV_INTERVAL;
    case 43: case 44: return KV_SHORT;
    case 47: case 48: return KV_INTEGER;
    case 51: return KV_LONG;
    case 55: return KV_NUMERIC;
    case 59: return 58;
    default: return code;
  }
}

// Bytes of one C value of the element type. A text is a pointer, of the machine's size.
constexpr size_t ValueSize(KvType element) {
  switch (element) {
    case KV_CHAR: case KV_BYTE: return 1;
    case KV_SHORT: return 2;
    case KV_DOUBLE: case KV_LONG: return 8;
    case KV_DATE: case KV_TIMESTAMP: return sizeof(KvTimestamp);
    case KV_INTERVAL: return sizeof(KvInterval);
    case KV_NUMERIC: return sizeof(KvNumeric);
    case KV_TEXT: case KV_STRING: return sizeof(char*);
    default: return 4;
  }
}

// Room for one C value of any scalar code (texts excepted).
union ScalarSlot {
  int32_t i4;
  int8_t i1;
  uint8_t u1;
  int16_t i2;
  float r4;
  double r8;
  int64_t i8;
  KvTimestamp timestamp;
  KvInterval interval;
  KvNumeric numeric;
};

}  // namespace kv::bindings

#endif  // KVBINDINGS_VALUETYPES_H

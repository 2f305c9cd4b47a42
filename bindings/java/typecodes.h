// The three classifications of value type codes that both directions of conversion use.
#ifndef KORVANEJAVA_TYPECODES_H
#define KORVANEJAVA_TYPECODES_H

#include <cstddef>

#include "korvane.h"

namespace kvj {

// Codes whose Java form is one scalar (58 carries no name in the type table but is a
// scalar all the same); every other code is a list or an array.
constexpr bool kvj_is_scalar_type(KvType code) {
  switch (code) {
    case 1: case 4: case 8: case 9: case 10: case 14: case 18: case 22: case 26: case 30: case 34: case 38:
    case 42: case 46: case 50: case 54: case 58:
      return true;
    default:
      return false;
  }
}

// The element type of a list or array code; any other code is its own element type.
constexpr KvType kvj_element_type(KvType code) {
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

// Bytes of one C value of the code. A text is a pointer, of the machine's size.
constexpr size_t kvj_element_size(KvType code) {
  switch (code) {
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

constexpr bool IsText(KvType code) { return code == KV_TEXT || code == KV_STRING; }
constexpr bool IsDateOrTimestamp(KvType code) { return code == KV_DATE || code == KV_TIMESTAMP; }
constexpr bool IsDateList(KvType code) { return code == KV_DATE_LIST || code == KV_TIMESTAMP_LIST; }
constexpr bool IsStringList(KvType code) { return code == KV_STRING_LIST || code == KV_STRING_ARRAY; }

// The character encoding of a value that is UTF-16 text.
constexpr int32_t kUtf16Encoding = 9;

// The Java short[] of a date or timestamp: year, month, day, hour, minute, second, ms.
constexpr int kShortsPerDate = 7;

static_assert(sizeof(KvTimestamp) == 16 && sizeof(KvInterval) == 20 && sizeof(KvNumeric) == 24,
              "client value sizes of the interface");

}  // namespace kvj

#endif  // KORVANEJAVA_TYPECODES_H

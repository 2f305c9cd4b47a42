// The three classifications of value type codes that both directions of conversion use.
#ifndef KORVANEJAVA_TYPECODES_H
#define KORVANEJAVA_TYPECODES_H

#include <cstddef>

#include "korvane.h"
#include "kvbindings/valuetypes.h"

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
constexpr KvType kvj_element_type(KvType code) { return kv::bindings::ElementType(code); }

// Bytes of one C value of the code. A text is a pointer, of the machine's size.
constexpr size_t kvj_element_size(KvType code) { return kv::bindings::ValueSize(code); }

constexpr bool IsText(KvType code) { return code == KV_TEXT || code == KV_STRING; }
constexpr bool IsDateOrTimestamp(KvType code) { return code == KV_DATE || code == KV_TIMESTAMP; }
constexpr bool IsDateList(KvType code) { return code == KV_DATE_LIST || code == KV_TIMESTAMP_LIST; }
constexpr bool IsStringList(KvType code) { return code == KV_STRING_LIST || code == KV_STRING_ARRAY; }

// A statement parameter of this code holds a selection handle (a KvStmt).
constexpr KvType kSelectionType = 2;

// The character encoding of a value that is UTF-16 text.
constexpr int32_t kUtf16Encoding = 9;

// The Java short[] of a date or timestamp: year, month, day, hour, minute, second, ms.
constexpr int kShortsPerDate = 7;

}  // namespace kvj

#endif  // KORVANEJAVA_TYPECODES_H

// Helpers of the value tests: bytes from hex text, cells made in one call, and a check
// that two cells hold the same value.
#ifndef KVSQLVALUE_TESTS_VALUE_TEST_SUPPORT_H
#define KVSQLVALUE_TESTS_VALUE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "kvsqlvalue/sqlvalue.h"

namespace valuetest {

// Bytes of a hex text; blanks and '|' separate fields for the reader only.
inline std::vector<uint8_t> Hex(const std::string& text) {
  // Separators are dropped first and the digits then taken in pairs, so a blank may stand
  // anywhere. "0402|00" gives the bytes 4, 2, 0; an odd last digit is left out, and an empty text
  // gives no bytes.
  std::vector<uint8_t> bytes;
  std::string digits;
  for (char c : text) {
    if (c != ' ' && c != '|' && c != '\n') digits += c;
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// A blank goes in after each four bytes, whatever spacing the expected text had, so two byte
// strings compare fairly only when both went through here.
inline std::string ToHex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    if (i != 0 && i % 4 == 0) text += ' ';
    text += digits[p[i] >> 4];
    text += digits[p[i] & 15];
  }
  return text;
}

using Cell = std::unique_ptr<SqlValue>;

inline Cell NewCell() { return std::make_unique<SqlValue>(); }

inline Cell Long(int64_t v, int32_t type = sqltype::kLong) {
  Cell c = NewCell();
  c->initLong(v, type);
  return c;
}
inline Cell Double(double v, int32_t type = sqltype::kDouble) {
  Cell c = NewCell();
  c->initDouble(v, type);
  return c;
}
inline Cell Text(const std::string& s, int32_t encoding = 1) {
  Cell c = NewCell();
  // The length comes from size and not from a terminator, so zero bytes inside the text are kept;
  // the UTF-16 helper depends on that.
  c->initString(s.data(), static_cast<uint32_t>(s.size()), sqltype::kString);
  c->encoding = encoding;
  return c;
}
// UTF-16 text of the given units, in the host's order.
inline Cell Utf16(const std::u16string& units) {
  return Text(std::string(reinterpret_cast<const char*>(units.data()), units.size() * 2), 9);
}
inline Cell Numeric(const char* text, int precision = 0, int scale = 0) {
  KvNumeric n;
  EXPECT_EQ(kvs_numeric_build(text, precision, scale, &n), KVS_NUM_OK) << text;
  Cell c = NewCell();
  c->initNumeric(n, sqltype::kNumeric);
  return c;
}
inline Cell Stamp(uint32_t minutes, uint32_t micro, int32_t type = sqltype::kTimestamp) {
  Cell c = NewCell();
  c->initTimestamp(kvs_timestamp{minutes, micro}, type);
  return c;
}
inline Cell Interval(int32_t minutes, int32_t micro) {
  Cell c = NewCell();
  c->initInterval(kvs_interval{minutes, micro}, sqltype::kInterval);
  return c;
}
// A cell that no init method has touched is the null value.
inline Cell Null() { return NewCell(); }

// A list constant of the given elements (copied into a malloc block).
template <typename T>
Cell List(std::initializer_list<T> elements, int32_t type) {
  // The extra byte keeps the request above zero for an empty list, where malloc may return null.
  // The cell takes the block over in initList; nothing here frees it.
  void* block = std::malloc(elements.size() * sizeof(T) + 1);
  if (elements.size() != 0) std::memcpy(block, elements.begin(), elements.size() * sizeof(T));
  Cell c = NewCell();
  // The element size goes along because one list type can hold two layouts: kTimestampList is
  // filled from KvTimestamp records as well as from kvs_timestamp pairs.
  c->initList(block, static_cast<uint32_t>(elements.size()), type, sizeof(T));
  return c;
}

inline Cell OidList(std::initializer_list<KvOid> ids) {
  auto* block = static_cast<KvOid*>(std::malloc(ids.size() * sizeof(KvOid) + 1));
  if (ids.size() != 0) std::memcpy(block, ids.begin(), ids.size() * sizeof(KvOid));
  Cell c = NewCell();
  c->initOidList(block, static_cast<uint32_t>(ids.size()), sqltype::kOidList);
  return c;
}

// A string list; a null entry is a null element.
inline Cell StringList(std::initializer_list<const char*> texts) {
  // Pointers and characters share one block. For {"a", nullptr, "bc"} and 8-byte pointers that is
  // 24 + 2 + 0 + 3 = 29 bytes, with the characters starting right behind the third pointer.
  size_t size = texts.size() * sizeof(char*);
  for (const char* t : texts) size += t != nullptr ? std::strlen(t) + 1 : 0;
  auto** block = static_cast<char**>(std::malloc(size + 1));
  char* chars = reinterpret_cast<char*>(block + texts.size());
  size_t i = 0;
  for (const char* t : texts) {
    block[i++] = t != nullptr ? chars : nullptr;
    if (t != nullptr) {
      std::strcpy(chars, t);
      chars += std::strlen(t) + 1;
    }
  }
  Cell c = NewCell();
  c->initStringList(block, static_cast<uint32_t>(texts.size()), sqltype::kStringList);
  return c;
}

inline std::string TextOf(const SqlValue& v) {
  return v.data != nullptr ? std::string(static_cast<const char*>(v.data), v.byteLength) : std::string();
}

inline std::string StringAt(const SqlValue& v, uint32_t i) {
  return v.strings != nullptr && v.strings[i] != nullptr ? std::string(v.strings[i]) : std::string("<null>");
}

// The same value: kind (a boolean of working type 10 counts as 50), declared type, and
// the payload, text or elements that the kind gives meaning to.
inline void ExpectSameValue(const SqlValue& want, const SqlValue& got, const std::string& where) {
  SCOPED_TRACE(where);
  // A different kind ends the check here, since the switch would read the payload of got by the
  // kind of want. ASSERT leaves only this function, not the test that called it.
  ASSERT_EQ(want.kind(), got.kind());
  EXPECT_EQ(want.declaredType, got.declaredType);
  switch (want.kind()) {
    case sqltype::kOid:
      EXPECT_EQ(want.payload.oid, got.payload.oid);
      break;
    case sqltype::kLong:
      EXPECT_EQ(want.payload.i64, got.payload.i64);
      break;
    case sqltype::kDouble:
      EXPECT_EQ(want.payload.f64, got.payload.f64);
      break;
    case sqltype::kTimestamp:
    case sqltype::kInterval:
    case sqltype::kNumeric:
      // The comparison is bytewise: 8 bytes hold the two halves of a timestamp or interval, and
      // numerics of equal amount but different scale count as different.
      EXPECT_EQ(0, std::memcmp(want.payload.bytes, got.payload.bytes,
                               want.kind() == sqltype::kNumeric ? sizeof(KvNumeric) : 8));
      break;
    case sqltype::kString:
    case sqltype::kBytes:
      EXPECT_EQ(TextOf(want), TextOf(got));
      break;
    case sqltype::kOidList:
      // The byte comparison below takes the count of want for both blocks, so unequal counts have
      // to stop the function first.
      ASSERT_EQ(want.wireCount, got.wireCount);
      EXPECT_EQ(0, std::memcmp(want.data, got.data, 4 * size_t{want.wireCount}));
      break;
    case sqltype::kBooleanList:
    case sqltype::kStringList:
    case sqltype::kDoubleList:
    case sqltype::kTimestampList:
    case sqltype::kIntervalList:
    case sqltype::kLongList:
    case sqltype::kNumericList: {
      ASSERT_EQ(want.count, got.count);
      for (uint32_t i = 1; i <= want.count; ++i) {
        SqlValue index;
        index.initLong(i, sqltype::kLong);
        SqlValue a;
        SqlValue b;
        // Positions start at 1. Going through elementAt rather than the raw blocks lets a list of
        // split records equal one of folded pairs. The recursion ends after one level, because an
        // element is not a list.
        SqlValue::elementAt(&a, &want, &index);
        SqlValue::elementAt(&b, &got, &index);
        ExpectSameValue(a, b, where + " element " + std::to_string(i));
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace valuetest

#endif

// Tests of the value-type table, the scalar value types and the one-time start.
#include "kvobjects/valuetype.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kvbase/kvtime.h"
#include "kvbase/numeric.h"
#include "kvobjects/errstate.h"
#include "kvobjects/serviceregistry.h"
#include "kvrpc/keydsc.h"
#include "valuetype_testbuffer.h"

namespace valuetype_test {

// Puts caller values through the value types' own operations and compares the results with fixed
// text, hex bytes and status codes. The rows of ScalarCases drive both the scalar and the list
// test: Assign fills a cell, Put and Get carry it through a TestValueBuffer in either byte order,
// ElementCopy makes index keys and CopyOut returns the caller's form. A cell filled by Assign or
// Get may own memory, which Free releases. The table tests check descriptors by type code, and the
// start tests run in child processes because the start state belongs to the process.
std::string Printed(const KvValueType* type, const KvValueField* cell) {
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
  type->Print(cell, stream);
  // open_memstream sets text and size only on a flush or close, so the stream must be closed
  // before they are read. The buffer then belongs to the caller, hence the free after the copy.
  fclose(stream);
  std::string out(text, size);
  free(text);
  return out;
}

// Swap 0 expects the little-endian bytes and swap 1 the big-endian ones, so one loop over swap
// covers both columns of a case.
std::string Swapped(const char* le_hex, int swap, const char* be_hex) { return swap ? be_hex : le_hex; }

// Every code of the table: its name, sizes and flags.
struct TableRow {
  KvType code;
  const char* name;  // null: no type of its own
  // Differs from wire_size where the wire form is packed: a boolean has 4 here and 1 on the wire,
  // a date 16 and 4, an interval 20 and 8. It need not be what CopyOut needs: KV_NUMERIC has 8
  // here, while its scalar case needs 24 bytes.
  int32_t value_size;
  int32_t wire_size;
  // Set for KV_STRING and KV_STRING_LIST, but 0 for KV_CHAR and KV_STRING_ARRAY, so it can't be
  // derived from the name.
  int32_t char_data;
  // Set for the _LIST types alone; the _ARRAY types and KV_BYTES have 0 although they hold several
  // elements.
  int32_t list;
};

// Taken from the struct, so the expected size follows its layout; the wire size of the same types
// stays 4.
const int32_t kStringRecord = static_cast<int32_t>(sizeof(KvStringElement));

// A code with no row here, such as 12 or 17, is expected to behave as an unknown type. A new type
// therefore needs its row, or the table test fails on it.
const TableRow kTable[] = {
    {4, "KV_NULL", 0, 0, 0, 0},
    {5, "KV_AUDIO", 1, 1, 1, 0},
    {6, "KV_IMAGE", 1, 1, 1, 0},
    {7, "KV_VIDEO", 1, 1, 1, 0},
    {8, "KV_TEXT", 1, 1, 1, 0},
    {9, "KV_CHAR", 1, 1, 0, 0},
    {10, "KV_BOOLEAN", 4, 1, 0, 0},
    {11, "KV_BOOLEAN_LIST", 4, 1, 0, 1},
    {14, "KV_STRING", 1, 1, 1, 0},
    {15, "KV_STRING_LIST", kStringRecord, 4, 1, 1},
    {16, "KV_STRING_ARRAY", kStringRecord, 4, 0, 0},
    {18, "KV_DOUBLE", 8, 8, 0, 0},
    {19, "KV_DOUBLE_LIST", 8, 8, 0, 1},
    {20, "KV_DOUBLE_ARRAY", 8, 8, 0, 0},
    {22, "KV_FLOAT", 4, 4, 0, 0},
    {23, "KV_FLOAT_LIST", 4, 4, 0, 1},
    {24, "KV_FLOAT_ARRAY", 4, 4, 0, 0},
    {26, "KV_DATE", 16, 4, 0, 0},
    {27, "KV_DATE_LIST", 16, 4, 0, 1},
    {30, "KV_TIMESTAMP", 16, 8, 0, 0},
    {31, "KV_TIMESTAMP_LIST", 16, 8, 0, 1},
    {34, "KV_INTERVAL", 20, 8, 0, 0},
    {35, "KV_INTERVAL_LIST", 20, 8, 0, 1},
    {38, "KV_BYTE", 1, 1, 0, 0},
    {39, "KV_BYTES", 1, 1, 1, 0},
    {40, "KV_BYTE_ARRAY", 1, 1, 0, 0},
    {42, "KV_SHORT", 2, 2, 0, 0},
    {43, "KV_SHORT_LIST", 2, 2, 0, 1},
    {44, "KV_SHORT_ARRAY", 2, 2, 0, 0},
    {46, "KV_INTEGER", 4, 4, 0, 0},
    {47, "KV_INTEGER_LIST", 4, 4, 0, 1},
    {48, "KV_INTEGER_ARRAY", 4, 4, 0, 0},
    {50, "KV_LONG", 8, 8, 0, 0},
    {51, "KV_LONG_LIST", 8, 8, 0, 1},
    {54, "KV_NUMERIC", 8, 8, 0, 0},
    {55, "KV_NUMERIC_LIST", 8, 8, 0, 1},
};

// Walks the codes from 0 up to kKvTypeCount, gaps included, so that a type added to or dropped
// from KvValueTypeTable without a matching change in kTable is noticed.
TEST(ValueTypeTable, EveryCodeHasItsDescriptorNameAndSizes) {
  for (KvType code = 0; code < kKvTypeCount; ++code) {
    const TableRow* row = nullptr;
    for (const TableRow& r : kTable) {
      if (r.code == code) row = &r;
    }
    const KvValueType* type = KvValueTypeTable[code];
    ASSERT_NE(type, nullptr) << code;
    EXPECT_EQ(type, KvValueTypeOf(code));
    if (row == nullptr) {
      // A gap still has a descriptor, so a lookup by code gives no null pointer. That descriptor
      // reports code 0 whatever code was asked for, and Validate is what refuses it.
      EXPECT_EQ(type->code(), 0) << code;
      EXPECT_STREQ(type->name(), "UNKNOWN TYPE");
      EXPECT_EQ(type->Validate(), STS_KORVANE_INVALTYPE) << code;
      // These two have no descriptor of their own but do have names, as the names test shows with
      // KV_OID for 1 and KV_ANY for 3, so the null-name check can't cover them.
      if (code != kKvOid && code != kKvAny) {
        EXPECT_EQ(KvTypeNameFromCode(code), nullptr) << code;
      }
      continue;
    }
    SCOPED_TRACE(row->name);
    EXPECT_EQ(type->code(), code);
    EXPECT_STREQ(type->name(), row->name);
    EXPECT_EQ(type->value_size(), row->value_size);
    EXPECT_EQ(type->wire_size(), row->wire_size);
    EXPECT_EQ(type->char_data(), row->char_data);
    EXPECT_EQ(type->list(), row->list);
    EXPECT_STREQ(KvTypeNameFromCode(code), row->name);
    EXPECT_EQ(KvTypeCodeFromName(row->name), code);
    EXPECT_EQ(type->Validate(), STS_KORVANE_SUCCESS);
    // IsList is wider than the list flag: KV_BYTES and the codes from audio to video pass with a
    // flag of 0. It is narrower too: KV_STRING_LIST has the flag but is refused. KV_TEXT, code 8,
    // lies just past the range and is refused.
    EXPECT_EQ(type->IsList(), row->list || code == kKvBytes || (code >= kKvAudio && code <= kKvVideo)
                                  ? (code == kKvStringList ? STS_KORVANE_TYPENOTALLOWED : STS_KORVANE_SUCCESS)
                                  : STS_KORVANE_TYPENOTALLOWED);
  }
  // Codes outside the table, above or below, must give the entry of code 0 instead of an index
  // past its ends.
  EXPECT_EQ(KvValueTypeOf(62), KvValueTypeTable[0]);
  EXPECT_EQ(KvValueTypeOf(-1), KvValueTypeTable[0]);
  EXPECT_EQ(KvNullValueType(), KvValueTypeTable[kKvNull]);
}

// A code without a name gives null and a text without a type gives 0, so 0 stands for "no such
// type" in this direction.
TEST(ValueTypeNames, ConvertBothWays) {
  const struct {
    KvType code;
    const char* name;
  } kNames[] = {{1, "KV_OID"}, {3, "KV_ANY"}, {4, "KV_NULL"}, {0, nullptr}, {2, nullptr},
                {12, nullptr}, {56, nullptr}, {62, nullptr},  {-3, nullptr}};
  for (const auto& c : kNames) EXPECT_STREQ(KvTypeToString(c.code), c.name) << c.code;
  EXPECT_EQ(KvStringToType("KV_INTEGER"), 46);
  // Names are matched with their case: the lower-case form of a valid name is unknown.
  EXPECT_EQ(KvStringToType("kv_integer"), 0);
  // The text that a gap's descriptor gives as its name doesn't convert back to a type.
  EXPECT_EQ(KvStringToType("UNKNOWN TYPE"), 0);
  EXPECT_EQ(KvStringToType("KV_ANY"), 3);
  EXPECT_EQ(KvStringToType("KV_OID"), 1);
  EXPECT_EQ(KvStringToType(nullptr), 0);
}

// One scalar value of each type: its printed form, its wire bytes in both byte orders
// (after the header word) and the bytes CopyOut needs; `high` is a greater value, whose
// key must sort after `low`'s.
struct ScalarCase {
  KvType code;
  const void* low;
  const void* high;
  const char* printed;
  // The first 8 hex digits are the header word, which holds the byte count of what follows; for
  // KV_SHORT it is 2, followed by fbff for -5.
  const char* wire_le;
  const char* wire_be;
  // Zero leaves out the CopyOut and Duplicate checks, as for KV_NULL, which has no bytes to copy.
  // Strings count their terminator: "abc" needs 4 although 3 bytes go on the wire.
  uint32_t needed;
};

// One byte with no terminator, since KV_CHAR takes a single character and not a string.
const char kChar[] = {'a'};
const char kCharHigh[] = {'b'};
// 200 read as a signed byte would be -56 and sort before 1, so this pair shows that byte keys are
// ordered as unsigned.
const uint8_t kByte = 1, kByteHigh = 200;
// A true value other than 1: it is stored as 1, so what CopyOut gives back differs from what the
// caller passed.
const int32_t kFalse = 0, kTrueSeven = 7;
const int16_t kShort = -5, kShortHigh = 3;
const int32_t kInteger = -70000, kIntegerHigh = 2;
const int64_t kLong = -2, kLongHigh = 1;
// The bits of -2.5f are c0200000 and those of 1.0f are 3f800000, so a key compared as plain
// unsigned bytes would put the negative value last.
const float kFloat = -2.5f, kFloatHigh = 1.0f;
const double kDouble = -0.5, kDoubleHigh = 1e300;
// One day after 0001-01-01: the date's wire word counts minutes, so it holds 1440, or 5a0 in hex.
const KvTimestamp kDate = {1, 1, 2, 0, 0, 0, 0};
const KvTimestamp kDateHigh = {2001, 2, 3, 0, 0, 0, 0};
// The wire form is two words, here 1 for the one minute past the start of year 1 and 5 for the
// microseconds.
const KvTimestamp kStamp = {1, 1, 1, 0, 1, 0, 5};
const KvTimestamp kStampHigh = {2020, 5, 6, 7, 8, 9, 100000};
// The first field is the sign and the second the days, so this is minus one day: the wire word is
// -1440, fffffa60 in hex. The expected printed text shows the day without the sign.
const KvInterval kInterval = {-1, 1, 0, 0, 0, 0};
const KvInterval kIntervalHigh = {1, 0, 2, 0, 0, 0};

// Gives a reference to one of two static slots, picked by the sign, so that a case can hold one
// negative and one other value at a time. A second text of the same sign overwrites the first.
// With scale 2, "-1.50" is held as -150, which ends in 6a on the wire.
const KvNumeric& Numeric(const char* text) {
  static KvNumeric values[2];
  KvNumeric* slot = &values[text[0] == '-' ? 0 : 1];
  kvs_numeric_build(text, 5, 2, slot);
  return *slot;
}

// The rows keep pointers and not copies, so what they point to must outlive the vector; the
// constants, string literals and Numeric's static slots do.
std::vector<ScalarCase> ScalarCases() {
  return {
      {kKvChar, kChar, kCharHigh, "a", "0100000061", "0000000161", 1},
      {kKvByte, &kByte, &kByteHigh, "1", "0100000001", "0000000101", 1},
      {kKvBoolean, &kFalse, &kTrueSeven, "FALSE", "0100000000", "0000000100", 4},
      {kKvShort, &kShort, &kShortHigh, "-5", "02000000fbff", "00000002fffb", 2},
      {kKvInteger, &kInteger, &kIntegerHigh, "-70000", "0400000090eefeff", "00000004fffeee90", 4},
      {kKvLong, &kLong, &kLongHigh, "-2", "08000000feffffffffffffff", "00000008fffffffffffffffe", 8},
      {kKvFloat, &kFloat, &kFloatHigh, "-2.500000", "04000000000020c0", "00000004c0200000", 4},
      {kKvDouble, &kDouble, &kDoubleHigh, "-0.500000", "08000000000000000000e0bf", "00000008bfe0000000000000",
       8},
      {kKvNumeric, &Numeric("-1.50"), &Numeric("2.25"), "", "080000006affffffffffffff",
       "00000008ffffffffffffff6a", 24},
      {kKvDate, &kDate, &kDateHigh, "1-1-2", "04000000a0050000", "00000004000005a0", 16},
      {kKvTimestamp, &kStamp, &kStampHigh, "1-1-1 00:01:00.000005", "080000000100000005000000",
       "000000080000000100000005", 16},
      {kKvInterval, &kInterval, &kIntervalHigh, "1 00:00:00.000000", "0800000060faffff00000000",
       "00000008fffffa6000000000", 20},
      {kKvString, "abc", "abd", "\"abc\"", "03000000616263", "00000003616263", 4},
      {kKvText, "abc", "abd", "\"abc\"", "03000000616263", "00000003616263", 4},
      {kKvNull, nullptr, nullptr, "NULL", "00000000", "00000000", 0},
  };
}

// Keys of `low` and `high` under a one-segment descriptor of the type's key type.
int CompareKeys(const KvValueType* type, const KvValueField& low, const KvValueField& high) {
  // The limit table is read on the next line, so it has to be filled first.
  kvs_index_key_limits_init();
  const kvs_index_key_limit_row& row = kvs_index_key_limit[type->code()];
  // A row size of 0 means that the type sets no fixed key size; 8 bytes then hold the short
  // strings of the cases and fill the arrays below.
  int size = row.size != 0 ? row.size : 8;
  kvs_key_dsc dsc;
  EXPECT_EQ(kvs_index_key_dsc_init(&dsc, 1, row.key_type, size, 1), 1u);
  uint8_t a[8] = {};
  uint8_t b[8] = {};
  EXPECT_GT(type->ElementCopy(&low, a, size, 0), 0);
  type->ElementCopy(&high, b, size, 0);
  return kvs_index_key_compare(&dsc, a, size, b, size);
}

TEST(ScalarValueTypes, PrintWireKeysAndCopyOut) {
  // Precision 5 and scale 2 match what Numeric builds with, so a numeric comes back unchanged; the
  // last member is the encoding that Assign is given too.
  const KvValueTypeInfo info = {5, 2, 1};
  for (const ScalarCase& c : ScalarCases()) {
    const KvValueType* type = KvValueTypeOf(c.code);
    SCOPED_TRACE(type->name());
    KvValueField low{};
    KvValueField high{};
    ASSERT_EQ(type->CheckRank(c.low, 0, nullptr), STS_KORVANE_SUCCESS);
    ASSERT_EQ(type->Assign(&low, c.low, 0, nullptr, nullptr, 1), STS_KORVANE_SUCCESS);
    ASSERT_EQ(type->Assign(&high, c.high, 0, nullptr, nullptr, 1), STS_KORVANE_SUCCESS);
    EXPECT_EQ(Printed(type, &low), c.printed);

    for (int swap = 0; swap <= 1; ++swap) {
      TestValueBuffer buffer(swap);
      ASSERT_EQ(type->Put(&low, &buffer), STS_KORVANE_SUCCESS);
      EXPECT_EQ(buffer.Hex(), Swapped(c.wire_le, swap, c.wire_be)) << "swap " << swap;
      // The 4 is the header word, which WireSize leaves out.
      EXPECT_EQ(buffer.bytes.size(), 4 + type->WireSize(&low));
      KvValueField back{};
      ASSERT_EQ(type->Get(&back, &buffer), STS_KORVANE_SUCCESS);
      // Cells may hold pointers, so two of them can't be compared directly. Writing the value
      // again and comparing the bytes shows that Get lost nothing.
      TestValueBuffer again(swap);
      type->Put(&back, &again);
      EXPECT_EQ(again.bytes, buffer.bytes);
      type->Free(&back);
    }

    // A key type of 0 marks a type that can't be an index key, so there is no order to check.
    if (kvs_index_key_limit[c.code].key_type != 0 && c.code != kKvText) {
      // Both directions are checked, since a comparison that gave -1 for any input would pass the
      // first alone.
      EXPECT_EQ(CompareKeys(type, low, high), -1);
      EXPECT_EQ(CompareKeys(type, high, low), 1);
    }

    if (c.needed != 0) {
      // The fill byte shows whether a refused copy touched the destination, and the size is one
      // short to hit the exact limit.
      std::vector<uint8_t> dest(c.needed + 8, 0xEE);
      uint32_t size = c.needed - 1;
      EXPECT_EQ(type->CopyOut(&low, dest.data(), &size, nullptr, &info), STS_KORVANE_NOTENOUGHSPACE);
      EXPECT_EQ(std::string(KvError()), "KORVANE-E-NOTENOUGHSPACE, Not enough space to copy data. " +
                                            std::to_string(c.needed) + " bytes needed");
      EXPECT_EQ(size, c.needed - 1);
      EXPECT_EQ(dest[0], 0xEE);
      // The size goes in as the room available, 8 more than needed, and comes back as the bytes
      // copied.
      size = static_cast<uint32_t>(dest.size());
      ASSERT_EQ(type->CopyOut(&low, dest.data(), &size, nullptr, &info), STS_KORVANE_SUCCESS);
      EXPECT_EQ(size, c.needed);
      EXPECT_EQ(type->DataSize(&low, 1), c.needed);
      // Numerics are compared by value and not by their bytes. cmp starts at 2 so that a
      // comparison that set nothing can't pass for equality.
      if (c.code == kKvNumeric) {
        int cmp = 2;
        kvs_compare_numeric(reinterpret_cast<const KvNumeric*>(dest.data()),
                            static_cast<const KvNumeric*>(c.low), &cmp);
        EXPECT_EQ(cmp, 0);
      } else {
        EXPECT_EQ(std::memcmp(dest.data(), c.low, c.needed), 0);
      }
      // The duplicate belongs to the caller and is released with free, not through the type. It
      // must match CopyOut's bytes under the same info.
      void* dup = type->Duplicate(&low, nullptr, &info);
      ASSERT_NE(dup, nullptr);
      EXPECT_EQ(std::memcmp(dup, dest.data(), c.needed), 0);
      free(dup);
    }
    type->Free(&low);
    type->Free(&high);
  }
}

// Each list type holds its scalar type's elements: the same element wire form, key and
// ordering, and the caller's form is the scalar's repeated.
TEST(ScalarValueTypes, ListTypesShareTheirScalarsElementForms) {
  const KvValueTypeInfo info = {5, 2, 1};
  int lists = 0;
  for (const ScalarCase& c : ScalarCases()) {
    const KvValueType* list = KvValueTypeOf(c.code + 1);
    // The code after a scalar need not be its list: 10 after KV_CHAR is KV_BOOLEAN, and a gap
    // reports code 0. KV_BYTES has no list flag but holds the elements of KV_BYTE, so it is let in
    // by code.
    bool has_list = list->code() == c.code + 1 && (list->list() == 1 || list->code() == kKvBytes);
    if (c.code == kKvString || !has_list) continue;
    ++lists;
    SCOPED_TRACE(list->name());
    // The caller's list is its elements side by side with no gap: low at 0, high at the scalar's
    // own size.
    std::vector<uint8_t> caller(2 * c.needed);
    std::memcpy(caller.data(), c.low, c.needed);
    std::memcpy(caller.data() + c.needed, c.high, c.needed);
    const uint32_t two = 2;
    KvValueField cell{};
    ASSERT_EQ(list->CheckRank(caller.data(), 1, &two), STS_KORVANE_SUCCESS);
    ASSERT_EQ(list->Assign(&cell, caller.data(), 1, &two, nullptr, 1), STS_KORVANE_SUCCESS);

    for (int swap = 0; swap <= 1; ++swap) {
      TestValueBuffer buffer(swap);
      ASSERT_EQ(list->Put(&cell, &buffer), STS_KORVANE_SUCCESS);
      // Cuts the scalar's header word, 8 hex digits, and leaves the bytes of one element. For
      // KV_INTEGER that is 90eefeff, so the list's header word is 4 + 8 = 12.
      std::string body = std::string(Swapped(c.wire_le, swap, c.wire_be)).substr(8);
      TestValueBuffer head(swap);
      head.PutHeaderWord(static_cast<int32_t>(4 + body.size()));  // 4 + 2 elements of body.size() / 2 bytes
      head.PutHeaderWord(2);
      EXPECT_EQ(buffer.Hex().substr(0, 16), head.Hex());
      // Only the first element has known bytes here; the second is covered by the round trip
      // below.
      EXPECT_EQ(buffer.Hex().substr(16, body.size()), body);
      KvValueField back{};
      ASSERT_EQ(list->Get(&back, &buffer), STS_KORVANE_SUCCESS);
      TestValueBuffer again(swap);
      list->Put(&back, &again);
      EXPECT_EQ(again.bytes, buffer.bytes);
      list->Free(&back);
    }

    kvs_index_key_limits_init();
    const kvs_index_key_limit_row& row = kvs_index_key_limit[list->code()];
    if (row.key_type != 0) {
      kvs_key_dsc dsc;
      kvs_index_key_dsc_init(&dsc, 1, row.key_type, row.size, 1);
      uint8_t a[8] = {};
      uint8_t b[8] = {};
      // The last argument picks the element, 0 for low and 1 for high, so the keys must compare in
      // that order.
      EXPECT_EQ(list->ElementCopy(&cell, a, row.size, 0), row.size);
      EXPECT_EQ(list->ElementCopy(&cell, b, row.size, 1), row.size);
      EXPECT_EQ(kvs_index_key_compare(&dsc, a, row.size, b, row.size), -1);
    }

    std::vector<uint8_t> dest(2 * c.needed);
    uint32_t size = 2 * c.needed - 1;
    EXPECT_EQ(list->CopyOut(&cell, dest.data(), &size, nullptr, &info), STS_KORVANE_NOTENOUGHSPACE);
    EXPECT_EQ(std::string(KvError()), "KORVANE-E-NOTENOUGHSPACE, Not enough space to copy data. " +
                                          std::to_string(2 * c.needed) + " bytes needed");
    size = 2 * c.needed;
    ASSERT_EQ(list->CopyOut(&cell, dest.data(), &size, nullptr, &info), STS_KORVANE_SUCCESS);
    // The boolean 7 comes back as 1, and a numeric is compared by value elsewhere, so neither is
    // held to the caller's exact bytes.
    if (c.code != kKvNumeric && c.code != kKvBoolean) {
      EXPECT_EQ(dest, caller);
    }
    list->Free(&cell);
  }
  // Guards the filter above: should a list type stop matching, the loop would skip it silently,
  // but the count would fall below 11.
  EXPECT_EQ(lists, 11);
}

TEST(ScalarValueTypes, WrongHeaderWordIsRefusedWithTheTypesText) {
  const struct {
    KvType code;
    const char* text;
  } kCases[] = {{kKvShort, "Wrong KvS16 value"},
                {kKvBoolean, "Wrong KvBoolean value"},
                {kKvDate, "Wrong KvDateType value"},
                {kKvNumeric, "Wrong KvNumericValue"},
                {kKvNull, "Wrong KvNil value"}};
  for (const auto& c : kCases) {
    TestValueBuffer buffer;
    // 3 is the wire size of none of these types, which have 2, 1, 4, 8 and 0, so each must refuse
    // it.
    buffer.PutHeaderWord(3);
    buffer.PutInteger(0);
    KvValueField cell{};
    // A marker value: after a refused read it must still be there, which shows that the cell
    // wasn't touched.
    cell.i64 = 77;
    EXPECT_EQ(KvValueTypeOf(c.code)->Get(&cell, &buffer), STS_KORVANE_INTERNALERROR);
    EXPECT_EQ(std::string(KvError()), std::string("KORVANE-E-INTERNALERROR, ") + c.text);
    EXPECT_EQ(cell.i64, 77);
  }
}

// Any non-zero boolean is stored as 1, so its key, its printed form and its wire form
// agree with what the server gives back.
TEST(ScalarValueTypes, BooleanIsStoredAsZeroOrOne) {
  const KvValueType* type = KvValueTypeOf(kKvBoolean);
  // 256 has a zero low byte, so cutting the value to one byte instead of testing it would store
  // false.
  for (int32_t v : {7, 256, -1}) {
    KvValueField cell{};
    type->Assign(&cell, &v, 0, nullptr, nullptr, 1);
    EXPECT_EQ(Printed(type, &cell), "TRUE");
    uint8_t key = 0xEE;
    EXPECT_EQ(type->ElementCopy(&cell, &key, 1, 0), 1);
    EXPECT_EQ(key, 1);
    TestValueBuffer buffer;
    type->Put(&cell, &buffer);
    EXPECT_EQ(buffer.Hex(), "0100000001");
  }
}

TEST(ScalarValueTypes, DateKeepsOnlyTheDate) {
  const KvValueType* type = KvValueTypeOf(kKvDate);
  KvTimestamp with_time = {2001, 2, 3, 4, 5, 6, 7};
  KvValueField cell{};
  ASSERT_EQ(type->Assign(&cell, &with_time, 0, nullptr, nullptr, 1), STS_KORVANE_SUCCESS);
  EXPECT_EQ(Printed(type, &cell), "2001-2-3");
  KvTimestamp out{};
  uint32_t size = sizeof out;
  type->CopyOut(&cell, &out, &size, nullptr, nullptr);
  EXPECT_EQ(out.hour + out.minute + out.second + out.microsecond, 0u);
  // A field that holds a time of day (made by another path) cannot be written as a date.
  static_cast<KvTimestamp*>(cell.ptr)->second = 30;
  TestValueBuffer buffer;
  EXPECT_EQ(type->Put(&cell, &buffer), STS_KORVANE_INTERNALERROR);
  EXPECT_STREQ(KvError(), "KORVANE-E-INTERNALERROR, Wrong KvDataType value");
  // The check comes before the header word is written, so a refused value leaves no half message
  // in the buffer.
  EXPECT_TRUE(buffer.bytes.empty());
  type->Free(&cell);

  // Each field is within its own range, but February has no 30th day, so the date must be checked
  // as a whole.
  KvTimestamp invalid = {2001, 2, 30, 0, 0, 0, 0};
  EXPECT_EQ(type->CheckRank(&invalid, 0, nullptr), STS_KORVANE_INVALTIMESTAMP);
  KvInterval bad = {1, 0, 25, 0, 0, 0};
  EXPECT_EQ(KvValueTypeOf(kKvInterval)->CheckRank(&bad, 0, nullptr), STS_KORVANE_INVALTIMEINTERVAL);
  EXPECT_EQ(KvValueTypeOf(kKvInteger)->CheckRank(&kInteger, 1, nullptr), STS_KORVANE_INCOMPRANKVALUE);
  EXPECT_EQ(KvValueTypeOf(kKvInteger)->CheckRank(nullptr, 0, nullptr), STS_KORVANE_NULLPOINTER);
}

TEST(ScalarValueTypes, IntervalKeysOrderNegativeBeforePositive) {
  const KvValueType* type = KvValueTypeOf(kKvInterval);
  // In ascending order, from minus two days through zero to three days. Each neighbouring pair is
  // compared, so a new value must be put in its sorted place.
  const KvInterval values[] = {
      {-1, 2, 0, 0, 0, 0}, {-1, 0, 0, 0, 1, 500}, {1, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 1}, {1, 3, 0, 0, 0, 0}};
  for (size_t i = 0; i + 1 < sizeof values / sizeof values[0]; ++i) {
    KvValueField a{};
    KvValueField b{};
    type->Assign(&a, &values[i], 0, nullptr, nullptr, 1);
    type->Assign(&b, &values[i + 1], 0, nullptr, nullptr, 1);
    EXPECT_EQ(CompareKeys(type, a, b), -1) << i;
    type->Free(&a);
    type->Free(&b);
  }
}

TEST(StringValueType, EncodingsSizesAndKeys) {
  const KvValueType* type = KvValueTypeOf(kKvString);
  const uint16_t wide[] = {'x', 'y', 'z', 0};
  KvValueField cell{};
  ASSERT_EQ(type->Assign(&cell, wide, 0, nullptr, nullptr, kKvEncodingUtf16), STS_KORVANE_SUCCESS);
  // Three characters and the terminator at 2 bytes each: the stored length counts bytes and
  // includes the terminator.
  EXPECT_EQ(static_cast<KvStringValue*>(cell.ptr)->stored_length, 8);
  const KvValueTypeInfo utf16 = {0, 0, kKvEncodingUtf16};
  uint8_t out[16];
  uint32_t size = sizeof out;
  ASSERT_EQ(type->CopyOut(&cell, out, &size, nullptr, &utf16), STS_KORVANE_SUCCESS);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(std::memcmp(out, wide, 8), 0);
  type->Free(&cell);

  KvValueField null_string{};
  // A null string is a valid value and not an error; it copies out as 0 bytes and prints a text of
  // its own.
  ASSERT_EQ(type->Assign(&null_string, nullptr, 0, nullptr, nullptr, 1), STS_KORVANE_SUCCESS);
  size = sizeof out;
  EXPECT_EQ(type->CopyOut(&null_string, out, &size, nullptr, nullptr), STS_KORVANE_SUCCESS);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(Printed(type, &null_string), "<*STRING null>");
  // Filled with 9 so that the next checks show all four key bytes being written, even when
  // ElementCopy returns 0.
  uint8_t key[4] = {9, 9, 9, 9};
  EXPECT_EQ(type->ElementCopy(&null_string, key, 4, 0), 0);
  EXPECT_EQ(std::memcmp(key, "\0\0\0\1", 4), 0);
  TestValueBuffer buffer;
  type->Put(&null_string, &buffer);
  // A null string goes out as length -1 followed by one zero byte.
  EXPECT_EQ(buffer.Hex(), "ffffffff00");
  KvValueField back{};
  // Any non-null pointer serves here: Get must clear it for a null string and not leave the old
  // one.
  back.ptr = &back;
  EXPECT_EQ(type->Get(&back, &buffer), STS_KORVANE_SUCCESS);
  EXPECT_EQ(back.ptr, nullptr);

  KvValueField ab{};
  type->Assign(&ab, "ab", 0, nullptr, nullptr, 1);
  EXPECT_EQ(type->ElementCopy(&ab, key, 4, 0), 2);
  // The key is padded with zeros to its full size, which also clears the 1 left by the null
  // string's key, while the result counts just the 2 characters.
  EXPECT_EQ(std::memcmp(key, "ab\0\0", 4), 0);
  type->Free(&ab);
}

// A string header that no server sends is refused before anything is allocated.
TEST(StringValueType, ImpossibleLengthsFromTheServerAreRefused) {
  // -2 is below -1, the mark of a null string, and 0x7fffffff is the largest 32-bit length, which
  // leaves no room to add a terminator.
  for (int32_t header : {-2, 0x7fffffff}) {
    TestValueBuffer buffer;
    buffer.PutHeaderWord(header);
    buffer.PutChars("abc", 3);
    KvValueField cell{};
    EXPECT_EQ(KvValueTypeOf(kKvString)->Get(&cell, &buffer), STS_KORVANE_INTERNALERROR) << header;
    EXPECT_EQ(cell.ptr, nullptr);
  }
  TestValueBuffer short_stream;
  // The length is plausible but only 3 of the 10 bytes follow. The buffer's own status must come
  // through unchanged, and the cell must not keep a partly read string.
  short_stream.PutHeaderWord(10);
  short_stream.PutChars("abc", 3);
  KvValueField cell{};
  EXPECT_EQ(KvValueTypeOf(kKvString)->Get(&cell, &short_stream), kTestPeerFailure);
  EXPECT_EQ(cell.ptr, nullptr);
}

TEST(ScalarValueTypes, OperationsThatScalarsDoNotHave) {
  KvValueField cell{};
  uint32_t size = 5;
  EXPECT_EQ(KvValueTypeOf(kKvInteger)->DimensionAt(&cell, 0, &size), STS_KORVANE_INCOMPOP);
  EXPECT_STREQ(KvError(), "KORVANE-E-INCOMPOP, Operation incompatible with type KV_INTEGER");
  EXPECT_EQ(KvValueTypeOf(kKvInteger)->Rank(&cell), 0);
  EXPECT_EQ(KvValueTypeOf(kKvInteger)->Dimensions(&cell), nullptr);
  // KV_NULL differs from the other scalars here: the call succeeds and sets the size, 5 before, to
  // 0.
  EXPECT_EQ(KvValueTypeOf(kKvNull)->DimensionAt(&cell, 0, &size), STS_KORVANE_SUCCESS);
  EXPECT_EQ(size, 0u);
  // 52 is a gap in the table, so the type is refused before the rank or the value matters.
  EXPECT_EQ(KvValueTypeOf(52)->CheckRank(&cell, 0, nullptr), STS_KORVANE_INVALTYPE);
  EXPECT_EQ(KvValueTypeOf(kKvNull)->CheckRank(&cell, 1, nullptr), STS_KORVANE_INCOMPRANKVALUE);
  uint32_t elements = 3;
  void* out = nullptr;
  EXPECT_EQ(KvValueTypeOf(kKvInteger)->GetListElements(&cell, &out, &elements, 0, nullptr, nullptr),
            STS_KORVANE_TYPENOTALLOWED);
}

// A failed start is not forgotten: every later call reports it. Run in a child process,
// since the start happens once per process.
TEST(ValueTypeStart, FailedStartIsReportedEveryTime) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a new copy of the program: nothing started yet
  // The child can answer only through its exit code, which is 0 when both calls gave the step's
  // own failure. _Exit ends it without running static destructors.
  EXPECT_EXIT(
      {
        KvStartSteps steps{};
        steps.make_shared_null_value = [] { return KvSetError(STS_KORVANE_MEMORYFAULT); };
        KvInstallStartSteps(steps);
        KvStatus first = KvEnsureValueTypes(nullptr, 0, 0);
        KvStatus second = KvEnsureValueTypes(nullptr, 0, 0);
        std::_Exit(first == STS_KORVANE_MEMORYFAULT && second == STS_KORVANE_MEMORYFAULT ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Empty, since only the function's address is registered and looked up.
void TestServiceA() {}
void TestServiceB() {}
const KvServiceRow kRows[] = {{"vt-test-a", TestServiceA}, {"vt-test-b", TestServiceB}};

TEST(ValueTypeStart, RunsStepsInOrderOnceAndRegistersRows) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a new copy of the program: nothing started yet
  // The order "nsd" shows sequence and count at once, as a second run would make it longer. The
  // rows are handled on each call though the steps run once: the second call registers both, and a
  // third with a row already known is refused. The string is static so that lambdas without
  // captures can append to it.
  EXPECT_EXIT(
      {
        static std::string order;
        KvStartSteps steps{};
        steps.make_shared_null_value = [] {
          order += "n";
          return KvStatus{STS_KORVANE_SUCCESS};
        };
        steps.register_services = [] {
          order += "s";
          return KvStatus{STS_KORVANE_SUCCESS};
        };
        steps.build_daemon_attachments = [] {
          order += "d";
          return KvStatus{STS_KORVANE_SUCCESS};
        };
        KvInstallStartSteps(steps);
        bool ok = KvEnsureValueTypes(nullptr, 0, 0) == STS_KORVANE_SUCCESS &&
                  KvEnsureValueTypes(kRows, 2, 0) == STS_KORVANE_SUCCESS && order == "nsd" &&
                  KvServiceRegistry::Find("vt-test-a", 0) == kRows[0].function &&
                  KvEnsureValueTypes(kRows, 1, 0) == STS_KORVANE_SFUNCREDEFINED &&
                  kvs_index_key_limit[kKvInteger].key_type == KVS_KEY_INT32;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace valuetype_test

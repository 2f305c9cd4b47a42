// Key descriptors: layout, checks, ordering of every key type, byte-order
// conversion of entries, segment access, limits and the key makers.
#include "kvrpc/keydsc.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvbase/kvtime.h"

namespace keydsc_test {

// Builds a one-segment descriptor, ascending unless told otherwise. The check is EXPECT because
// ASSERT cannot be used in a function that returns a value, so a failed init still hands back d.
kvs_key_dsc Dsc1(int type, int size, int asc = 1) {
  kvs_key_dsc d;
  EXPECT_EQ(1u, kvs_index_key_dsc_init(&d, 1, type, size, asc));
  return d;
}

TEST(KeyDscLayout, FixedOffsetsAndSizes) {
  // The header takes 6 bytes and each of the four segments 8, giving 38; a 256-byte key area
  // brings the entry to 294. Later tests index raw bytes by these offsets, so any padding would
  // break them.
  EXPECT_EQ(38u, sizeof(kvs_key_dsc));
  EXPECT_EQ(294u, sizeof(kvs_index_entry));
  EXPECT_EQ(2u, offsetof(kvs_key_dsc, entry_length));
  EXPECT_EQ(4u, offsetof(kvs_key_dsc, key_length));
  EXPECT_EQ(6u, offsetof(kvs_key_dsc, seg));
  EXPECT_EQ(8u, sizeof(kvs_key_segment));
}

TEST(KeyDscLayout, InitBuildsOffsetsTotalsAndEvenEntryLength) {
  kvs_key_dsc d;
  // A size of -1 gives the string the whole 256-byte key area, which makes the largest entry: 38 +
  // 256 = 294.
  ASSERT_EQ(1u, kvs_index_key_dsc_init(&d, 1, KVS_KEY_STRING, -1, 1));
  EXPECT_EQ(256, d.seg[0].size);
  EXPECT_EQ(256, d.key_length);
  EXPECT_EQ(294, d.entry_length);

  // Offsets count from the start of the entry, not of the key: 38, then 38 + 4 = 42. The 5-byte
  // key ends at 43, which rounds up to 44.
  ASSERT_EQ(1u, kvs_index_key_dsc_init(&d, 2, KVS_KEY_INT32, 4, 1, KVS_KEY_UINT8, 1, 0));
  EXPECT_EQ(38, d.seg[0].offset);
  EXPECT_EQ(42, d.seg[1].offset);
  EXPECT_EQ(5, d.key_length);
  EXPECT_EQ(44, d.entry_length);
  EXPECT_EQ(2, d.count);
  EXPECT_EQ(2, d.max);
  EXPECT_EQ(0, d.seg[1].ascending);
  EXPECT_EQ(0, d.seg[0].ordering);
  EXPECT_EQ(0, d.seg[2].size);  // unused slots stay zero

  const int types[] = {KVS_KEY_INT16, KVS_KEY_STRING};
  const int orders[] = {2, 1};
  const int sizes[] = {2, 7};
  const int asc[] = {1, 1};
  // The array form also takes an ordering for each segment; the variadic form above leaves it 0.
  ASSERT_EQ(1u, kvs_index_key_dsc_init_v(&d, 2, types, orders, sizes, asc));
  EXPECT_EQ(2, d.seg[0].ordering);
  EXPECT_EQ(48, d.entry_length);  // 38 + 9, rounded up to even
}

TEST(KeyDscCheck, FailuresInOrder) {
  kvs_key_dsc d;
  EXPECT_EQ(STS_KVS_NULLPTR, kvs_index_key_dsc_init(nullptr, 1, KVS_KEY_INT32, 4, 1));
  // These two calls pass no segment arguments, so the count has to be refused before any of them
  // is read.
  EXPECT_EQ(STS_KVS_INVNUMSEG, kvs_index_key_dsc_init(&d, 0));
  EXPECT_EQ(STS_KVS_INVNUMSEG, kvs_index_key_dsc_init(&d, 5));
  EXPECT_EQ(STS_KVS_INVKEYLEN, kvs_index_key_dsc_init(&d, 1, KVS_KEY_INT32, 8, 1));
  EXPECT_EQ(1u, kvs_index_key_dsc_init(&d, 1, KVS_KEY_STRING, 7, 1));
  EXPECT_EQ(STS_KVS_INVKEYTYPE, kvs_index_key_dsc_init(&d, 1, 13, 4, 1));
  // Each string fits by itself, but the sum of 300 exceeds the 256-byte key area.
  EXPECT_EQ(STS_KVS_KEYTOOLONG,
            kvs_index_key_dsc_init(&d, 2, KVS_KEY_STRING, 200, 1, KVS_KEY_STRING, 100, 1));

  // Each case damages a single field of a valid descriptor, so the expected status can be traced
  // to that field.
  struct Case {
    const char* what;
    void (*spoil)(kvs_key_dsc*);
    KvStatus expected;
  };
  // The valid descriptor has offsets 38 and 42, key length 8 and entry length 46. So 43 leaves a
  // gap between segments, 6 disagrees with the sizes, 42 cannot hold the key and 296 exceeds the
  // 294-byte entry.
  const Case cases[] = {
      {"max 0", [](kvs_key_dsc* x) { x->max = 0; }, STS_KVS_INVNUMSEG},
      {"count above max", [](kvs_key_dsc* x) { x->count = 3; }, STS_KVS_INVNUMSEG},
      {"type 0", [](kvs_key_dsc* x) { x->seg[1].type = 0; }, STS_KVS_INVKEYTYPE},
      {"size 0", [](kvs_key_dsc* x) { x->seg[0].size = 0; }, STS_KVS_INVKEYLEN},
      {"offset", [](kvs_key_dsc* x) { x->seg[1].offset = 43; }, STS_KVS_INVKEYDSC},
      {"key length", [](kvs_key_dsc* x) { x->key_length = 6; }, STS_KVS_INVKEYDSC},
      {"entry short", [](kvs_key_dsc* x) { x->entry_length = 42; }, STS_KVS_INVKEYDSC},
      {"entry long", [](kvs_key_dsc* x) { x->entry_length = 296; }, STS_KVS_INVKEYDSC},
  };
  for (const Case& c : cases) {
    // Built anew on every pass, so damage from one case does not leak into the next.
    ASSERT_EQ(1u, kvs_index_key_dsc_init(&d, 2, KVS_KEY_INT32, 4, 1, KVS_KEY_STRING, 4, 1));
    c.spoil(&d);
    EXPECT_EQ(c.expected, kvs_index_check_dsc(&d)) << c.what;
  }
}

// Keys of every type: a lower and a higher value of each.
struct OrderCase {
  int type;
  int size;
  // Raw value bytes in host order, as many as size says.
  std::vector<uint8_t> low, high;
};

template <typename T>
std::vector<uint8_t> Bytes(T v) {
  std::vector<uint8_t> b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// Joins two 32-bit halves into an 8-byte time key. The first half decides the order and the second
// only breaks ties: (1, 900) sorts before (2, 0).
std::vector<uint8_t> Time(uint32_t first, uint32_t second) {
  auto b = Bytes(first);
  auto s = Bytes(second);
  b.insert(b.end(), s.begin(), s.end());
  return b;
}

TEST(KeyCompare, EveryTypeAscendingAndDescending) {
  // The values are picked so that a wrong reading reverses the order. On a little-endian host
  // 0x00FF is stored as FF 00, so a plain byte compare would put it after 0xFF00; 0x80000000 read
  // as signed would fall below 7; negative floats compared by their bits would sort backwards.
  const OrderCase cases[] = {
      {KVS_KEY_UINT8, 1, {0x7F}, {0x80}},
      {KVS_KEY_INT8, 1, {0xFF}, {0x01}},  // -1 < 1
      {KVS_KEY_UINT16, 2, Bytes<uint16_t>(0x00FF), Bytes<uint16_t>(0xFF00)},
      {KVS_KEY_INT16, 2, Bytes<int16_t>(-300), Bytes<int16_t>(2)},
      {KVS_KEY_UINT32, 4, Bytes<uint32_t>(7), Bytes<uint32_t>(0x80000000u)},
      {KVS_KEY_INT32, 4, Bytes<int32_t>(INT32_MIN), Bytes<int32_t>(-1)},
      {KVS_KEY_UINT64, 8, Bytes<uint64_t>(1), Bytes<uint64_t>(0x8000000000000000ull)},
      {KVS_KEY_INT64, 8, Bytes<int64_t>(-5), Bytes<int64_t>(3)},
      {KVS_KEY_FLOAT, 4, Bytes<float>(-1e30f), Bytes<float>(-1.0f)},
      {KVS_KEY_FLOAT, 4, Bytes<float>(-2.5f), Bytes<float>(0.5f)},
      {KVS_KEY_DOUBLE, 8, Bytes<double>(-1e300), Bytes<double>(-2.0)},
      {KVS_KEY_STRING, 3, {'a', 'b', 0}, {'b', 0, 0}},
      {KVS_KEY_STRING, 1, {0x7F}, {0x80}},  // unsigned bytes
      {KVS_KEY_TIME, 8, Time(1, 900), Time(2, 0)},
      {KVS_KEY_TIME, 8, Time(5, 1), Time(5, 2)},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type);
    kvs_key_dsc up = Dsc1(c.type, c.size, 1);
    kvs_key_dsc down = Dsc1(c.type, c.size, 0);
    const int n = c.size;
    EXPECT_EQ(-1, kvs_index_key_compare(&up, c.low.data(), n, c.high.data(), n));
    EXPECT_EQ(1, kvs_index_key_compare(&up, c.high.data(), n, c.low.data(), n));
    EXPECT_EQ(0, kvs_index_key_compare(&up, c.low.data(), n, c.low.data(), n));
    // A descending segment flips the sign of the result; the bytes compared are the same.
    EXPECT_EQ(1, kvs_index_key_compare(&down, c.low.data(), n, c.high.data(), n));
    EXPECT_EQ(-1, kvs_index_key_compare_all(&up, c.low.data(), n, c.high.data(), n));
  }
}

TEST(KeyCompare, SegmentsInOrderAndDisagreement) {
  kvs_key_dsc d;
  ASSERT_EQ(1u, kvs_index_key_dsc_init(&d, 2, KVS_KEY_INT32, 4, 1, KVS_KEY_INT32, 4, 0));
  int32_t a[2] = {1, 5};
  int32_t b[2] = {2, 9};  // first ascending says -1, second descending says +1
  // The plain compare stops at the first segment that differs, so the second is not consulted.
  EXPECT_EQ(-1, kvs_index_key_compare(&d, a, 8, b, 8));
  // The result 2 means that segments differ in opposite directions, so neither key is lower in all
  // of them.
  EXPECT_EQ(2, kvs_index_key_compare_all(&d, a, 8, b, 8));
  int32_t c[2] = {1, 9};
  // Equal first segments have no say. In the second, 5 is below 9, and descending order turns that
  // into +1.
  EXPECT_EQ(1, kvs_index_key_compare_all(&d, a, 8, c, 8));
  // Only the shorter length counts: the second segments are not compared.
  EXPECT_EQ(0, kvs_index_key_compare(&d, a, 4, c, 8));
}

TEST(KeyLimits, OpenBoundsTakeInEveryValue) {
  // Called before the table is first read below.
  kvs_index_key_limits_init();
  struct Row {
    // Value types and key types are numbered separately. Value type 46 maps to key type 6 with
    // size 4, and its list form 47 to the same pair with list set; 39, 5 and 8 map to key type 0.
    int value_type, key_type, size, list;
  };
  const Row rows[] = {{1, 5, 4, 0},   {26, 5, 4, 0},  {27, 5, 4, 1}, {9, 1, 1, 0},  {10, 1, 1, 0},
                      {14, 11, 0, 0}, {15, 11, 0, 1}, {42, 4, 2, 0}, {46, 6, 4, 0}, {47, 6, 4, 1},
                      {50, 8, 8, 0},  {54, 8, 8, 0},  {22, 9, 4, 0}, {23, 9, 4, 1}, {18, 10, 8, 0},
                      {30, 12, 8, 0}, {35, 12, 8, 1}, {39, 0, 0, 1}, {5, 0, 0, 1},  {8, 0, 0, 0}};
  for (const Row& r : rows) {
    const kvs_index_key_limit_row& row = kvs_index_key_limit[r.value_type];
    EXPECT_EQ(r.key_type, row.key_type) << r.value_type;
    EXPECT_EQ(r.size, row.size) << r.value_type;
    EXPECT_EQ(r.list, row.list) << r.value_type;
  }
  // Every negative floating-point value lies inside the open range.
  kvs_key_dsc f = Dsc1(KVS_KEY_FLOAT, 4);
  // FLT_MIN is the smallest positive normal number, so as a lower bound it would lie above this
  // value and the next check would fail.
  float low = -1e38f;
  EXPECT_EQ(-1, kvs_index_key_compare(&f, kvs_index_key_limit[22].min, 4, &low, 4));
  EXPECT_EQ(-1, kvs_index_key_compare(&f, &low, 4, kvs_index_key_limit[22].max, 4));
  kvs_key_dsc g = Dsc1(KVS_KEY_DOUBLE, 8);
  double dlow = -1e307;
  EXPECT_EQ(-1, kvs_index_key_compare(&g, kvs_index_key_limit[18].min, 8, &dlow, 8));
  int32_t imin;
  // Copied out with memcpy so that the bound need not be aligned for an int32_t.
  std::memcpy(&imin, kvs_index_key_limit[46].min, 4);
  EXPECT_EQ(INT32_MIN, imin);
  kvs_timestamp tmax;
  std::memcpy(&tmax, kvs_index_key_limit[30].max, 8);
  EXPECT_EQ(kvs_time_max().minutes, tmax.minutes);
}

// An entry of three segments: int32, time, string of 3.
kvs_index_entry SampleEntry() {
  // Zeroed first because tests compare all 54 bytes: 38 + 4 + 8 + 3 = 53, plus one byte that makes
  // the length even.
  kvs_index_entry e{};
  EXPECT_EQ(1u,
            kvs_index_key_dsc_init(&e.dsc, 3, KVS_KEY_INT32, 4, 1, KVS_KEY_TIME, 8, 1, KVS_KEY_STRING, 3, 1));
  // Every byte differs within each number, so a swap that is missing or has the wrong width shows
  // up.
  const int32_t v = 0x01020304;
  const uint32_t t[2] = {0x0A0B0C0D, 0x11223344};
  // Arguments come as selector, value and length, closed by KVS_SEL_END. "xy" fills two bytes of a
  // three-byte segment, and the third is zero.
  EXPECT_EQ(1u, kvs_index_key_set_segments(&e, 1, &v, 4, 2, t, 8, 3, "xy", 2, KVS_SEL_END));
  return e;
}

TEST(KeyMarshall, ReversesHeaderAndValuesByType) {
  kvs_index_entry e = SampleEntry();
  kvs_index_entry out;
  std::memset(&out, 0xEE, sizeof out);
  EXPECT_EQ(1u, kvs_index_key_marshall(&e, &out, 0));
  EXPECT_EQ(0xEE, reinterpret_cast<uint8_t*>(&out)[0]);  // untouched without the flag
  // A null input entry counts as success with nothing to do, while a null output is an error.
  EXPECT_EQ(1u, kvs_index_key_marshall(nullptr, &out, 1));
  EXPECT_EQ(STS_KVS_NULLPTR, kvs_index_key_marshall(&e, nullptr, 1));

  ASSERT_EQ(1u, kvs_index_key_marshall(&e, &out, 1));
  const auto* b = reinterpret_cast<const uint8_t*>(&out);
  // The two leading counts are single bytes and stay put. The 16-bit fields come out high byte
  // first: entry length 54, key length 15, then size 4 and offset 38 of the first segment.
  const uint8_t expected_header[] = {3, 3, 0, 54, 0, 15, 0, 4, 0, 38, 6, 0, 1, 0};
  EXPECT_EQ(0, std::memcmp(b, expected_header, sizeof expected_header));
  // The time is reversed as two separate 4-byte halves. Reversing all 8 bytes at once would put
  // 0x11 first. String bytes keep their order.
  const uint8_t expected_key[] = {1, 2, 3, 4, 0x0A, 0x0B, 0x0C, 0x0D, 0x11, 0x22, 0x33, 0x44, 'x', 'y', 0};
  EXPECT_EQ(0, std::memcmp(b + 38, expected_key, sizeof expected_key));

  // Two entries end to end come back as they were.
  uint8_t both[2 * 294] = {};
  // Entries are packed by their entry length of 54, not by the 294 bytes of the struct, so the
  // second one is found through the length of the first.
  std::memcpy(both, &out, 54);
  std::memcpy(both + 54, &out, 54);
  ASSERT_EQ(1u, kvs_index_key_unmarshall(both, 2, 1, 0));
  // This covers the byte after the 15-byte key too. out was filled with 0xEE, so marshalling has
  // to carry that byte across as well.
  EXPECT_EQ(0, std::memcmp(both, &e, 54));
  EXPECT_EQ(0, std::memcmp(both + 54, &e, 54));
}

TEST(KeyMarshall, RejectsInvalidEntries) {
  kvs_index_entry e = SampleEntry();
  kvs_index_entry out;
  // The int32 occupies bytes 38 to 41, so a second segment at 40 overlaps it. Marshalling reports
  // this as an invalid entry rather than with the descriptor check's own status.
  e.dsc.seg[1].offset = 40;
  EXPECT_EQ(STS_KVS_INVIDXKEY, kvs_index_key_marshall(&e, &out, 1));

  uint8_t raw[294] = {};
  raw[2] = 0x01;  // entry length 0x0127 = 295 once reversed
  raw[3] = 0x27;
  EXPECT_EQ(STS_KVS_INVIDXKEY, kvs_index_key_unmarshall(raw, 1, 1, 0));
  kvs_index_entry good = SampleEntry();
  ASSERT_EQ(1u, kvs_index_key_marshall(&good, &out, 1));
  // Byte 6 is the high byte of the first segment's size, so 4 becomes 0x0104 = 260, far beyond the
  // 54-byte entry.
  reinterpret_cast<uint8_t*>(&out)[6] = 0x01;  // a segment reaching past its entry
  EXPECT_EQ(STS_KVS_INVIDXKEY, kvs_index_key_unmarshall(&out, 1, 1, 0));
}

TEST(KeyMarshall, BareKeySwapAndDescriptorSwap) {
  kvs_key_dsc d;
  ASSERT_EQ(1u, kvs_index_key_dsc_init(&d, 2, KVS_KEY_INT16, 2, 1, KVS_KEY_DOUBLE, 8, 1));
  uint8_t key[10] = {1, 2, 1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t out[10];
  // The key has no header here, so the descriptor supplies the widths: two bytes are reversed,
  // then eight as one unit.
  ASSERT_EQ(1u, kvs_index_key_swap(&d, key, 10, out));
  const uint8_t expected[10] = {2, 1, 8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(0, std::memcmp(out, expected, 10));

  kvs_key_dsc s;
  kvs_index_key_dsc_swap(&d, &s);
  // Only 16-bit fields are swapped: key length 10 is 0x000A and becomes 0x0A00. The type is a
  // single byte and keeps its value.
  EXPECT_EQ(0x0A00, s.key_length);
  EXPECT_EQ(0x2600, s.seg[0].offset);
  EXPECT_EQ(0x2800, s.seg[1].offset);
  EXPECT_EQ(KVS_KEY_DOUBLE, s.seg[1].type);
}

TEST(KeySegments, SetAndGet) {
  kvs_index_entry e{};
  kvs_key_dsc d;
  ASSERT_EQ(1u, kvs_index_key_dsc_init(&d, 2, KVS_KEY_STRING, 6, 1, KVS_KEY_INT32, 4, 1));
  const int32_t v = 77;
  // The descriptor goes first because e starts zeroed, with a count of 0, and a segment number
  // beyond the count is refused.
  ASSERT_EQ(1u,
            kvs_index_key_set_segments(&e, KVS_SEL_DESCRIPTOR, &d, 38, 1, "abc", 3, 2, &v, 4, KVS_SEL_END));
  const uint8_t expected[] = {'a', 'b', 'c', 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(e.key, expected, 6));

  char text[6];
  int32_t got = 0;
  uint8_t count = 0;
  // The whole 6-byte segment is copied, and its zero padding is what lets text be compared as a C
  // string below.
  ASSERT_EQ(1u,
            kvs_index_key_get_segments(&e, 1, text, 6, 2, &got, 4, KVS_SEL_COUNT, &count, 1, KVS_SEL_END));
  EXPECT_EQ(77, got);
  EXPECT_EQ(2, count);
  EXPECT_STREQ("abc", text);

  // Setting the count to 1 shortens the key.
  const uint8_t one = 1;
  ASSERT_EQ(1u, kvs_index_key_set_segments(&e, KVS_SEL_COUNT, &one, 1, KVS_SEL_END));
  // The int32 segment drops out, taking the key from 10 bytes to 6. The cases below rely on this
  // count of 1.
  EXPECT_EQ(6, e.dsc.key_length);

  struct Bad {
    // Either a segment number counted from 1 or one of the KVS_SEL_ codes.
    int sel;
    const void* value;
    int len;
    KvStatus expected;
  };
  // Lengths are strict: 7 bytes overflow the 6-byte string, 37 is one short of a descriptor, and a
  // count takes one byte. An empty value is refused as well.
  const Bad bad[] = {{7, &v, 4, STS_KVS_INVSEGNUM},
                     {2, &v, 4, STS_KVS_INVSEGNUM},  // beyond the count of 1
                     {1, "1234567", 7, STS_KVS_INVKEYLEN},
                     {1, nullptr, 3, STS_KVS_NULLPTR},
                     {1, "x", 0, STS_KVS_INVKEYLEN},
                     {KVS_SEL_DESCRIPTOR, &d, 37, STS_KVS_INVKEYLEN},
                     {KVS_SEL_COUNT, &v, 3, STS_KVS_INVKEYLEN}};
  for (const Bad& b : bad) {
    EXPECT_EQ(b.expected, kvs_index_key_set_segments(&e, b.sel, b.value, b.len, KVS_SEL_END)) << b.sel;
  }
  int32_t small;
  // A buffer smaller than the segment is refused rather than given a shortened value.
  EXPECT_EQ(STS_KVS_INVKEYLEN, kvs_index_key_get_segments(&e, 1, &small, 4, KVS_SEL_END));
}

// Key makers.
struct Made {
  std::vector<std::string> keys;
  // Runs parallel to keys: the flag at an index belongs to the key at that index.
  std::vector<int> empties;
  // Return value of the last call. It is 0 when the maker had no key to give, and nonzero when the
  // counter ended the loop.
  int result = 0;
};

// Calls a key maker until it is done and gathers its keys. cursor and counter live outside the
// loop because the maker keeps its position in them between calls.
Made MakeAll(kvs_make_entry_fn fn, int in_buffer, int type, const void* value, int length, int list = 0,
             int count = 0, int encoding = 0) {
  Made m;
  void* cursor = nullptr;
  int counter = 0;
  // The limit of 20 calls stops a maker that would never finish.
  for (int guard = 0; guard < 20; ++guard) {
    char key[KVS_KEY_OUTPUT_SIZE];
    int key_length = -1, empty = -1;
    m.result = fn(in_buffer, &counter, key, &key_length, &cursor, type, encoding, value, length, list, &count,
                  &empty);
    if (m.result == 0) break;
    m.keys.emplace_back(key, key_length);
    m.empties.push_back(empty);
    // A counter of 0 marks the key just stored as the last, so this test must follow the push or
    // that key would be lost.
    if (counter == 0) break;
  }
  // make-entry's cursor points into the value; a word maker's is allocated.
  if (fn != kvs_make_entry) std::free(cursor);
  return m;
}

TEST(KeyMakers, KindsAndFunctions) {
  // Names match in any letter case. Unknown and null names give -1, and the kinds 0 to 2 select
  // the function.
  EXPECT_EQ(0, kvs_make_entry_kind("MAKE-ENTRY"));
  EXPECT_EQ(1, kvs_make_entry_kind("make-full-text-entry"));
  EXPECT_EQ(2, kvs_make_entry_kind("Make-Iso-Text-Entry"));
  EXPECT_EQ(-1, kvs_make_entry_kind("make-entries"));
  EXPECT_EQ(-1, kvs_make_entry_kind(nullptr));
  EXPECT_EQ(&kvs_make_entry, kvs_make_entry_function(0));
  EXPECT_EQ(&kvs_make_iso_text_entry, kvs_make_entry_function(2));
  EXPECT_EQ(nullptr, kvs_make_entry_function(3));
}

TEST(KeyMakers, MakeEntryByType) {
  const int32_t ints[3] = {10, 20, 30};
  // A list outside a buffer is walked from its end, so the last element gives the first key.
  Made m = MakeAll(kvs_make_entry, 0, 47, ints, 12, 1, 3);
  EXPECT_EQ((std::vector<std::string>{"30", "20", "10"}), m.keys);

  const double d = 1.5;
  // Value type 18 makes no key here, although the limit table has a row for it.
  EXPECT_EQ(0, MakeAll(kvs_make_entry, 0, 18, &d, 8).result);

  // Needs more than 32 bits, so a cut to int would change the text.
  const int64_t big = -9000000000LL;
  EXPECT_EQ(std::vector<std::string>{"-9000000000"}, MakeAll(kvs_make_entry, 0, 50, &big, 8).keys);
  const uint8_t byte = 200;
  EXPECT_EQ(std::vector<std::string>{"200"}, MakeAll(kvs_make_entry, 1, 38, &byte, 1).keys);
  EXPECT_EQ(std::vector<std::string>{"null"}, MakeAll(kvs_make_entry, 0, 4, nullptr, 0).keys);
  // In a buffer this type is read from one byte; outside one, as below, it is a 4-byte integer.
  const uint8_t yes = 1;
  EXPECT_EQ(std::vector<std::string>{"true"}, MakeAll(kvs_make_entry, 1, 10, &yes, 1).keys);
  const int32_t no = 0;
  EXPECT_EQ(std::vector<std::string>{"false"}, MakeAll(kvs_make_entry, 0, 10, &no, 4).keys);

  Made s = MakeAll(kvs_make_entry, 0, 14, "Abc", 3);
  EXPECT_EQ(std::vector<std::string>{"Abc"}, s.keys);
  EXPECT_EQ(0, s.empties[0]);
  Made empty = MakeAll(kvs_make_entry, 0, 14, "", 0);
  EXPECT_EQ(std::vector<std::string>{""}, empty.keys);
  // An empty string still makes a key, and this flag tells it apart from an element that was
  // skipped.
  EXPECT_EQ(1, empty.empties[0]);
  std::string longtext(300, 'q');
  // Text beyond the 256-byte key limit is cut, not refused.
  EXPECT_EQ(256u, MakeAll(kvs_make_entry, 0, 14, longtext.data(), 300).keys[0].size());

  // One value serves two types: 26 prints only the date, while 30 adds the time and pads the
  // fraction 12 to six digits.
  KvTimestamp ts{2024, 3, 5, 7, 8, 9, 12};
  EXPECT_EQ(std::vector<std::string>{"2024-03-05"}, MakeAll(kvs_make_entry, 0, 26, &ts, 16).keys);
  EXPECT_EQ(std::vector<std::string>{"2024-03-05 07:08:09.000012"},
            MakeAll(kvs_make_entry, 0, 30, &ts, 16).keys);

  // A list without a value makes no key.
  EXPECT_EQ(0, MakeAll(kvs_make_entry, 0, 47, nullptr, 0, 1, 3).result);
}

TEST(KeyMakers, StringListInBufferSkipsNullElements) {
  // "ab", a null element, then an empty string.
  const uint8_t buf[] = {2, 0, 0, 0, 'a', 'b', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0};
  // Each element is a 4-byte length followed by its bytes; the length FF FF FF FF marks a null and
  // has no bytes after it. Unlike the array of integers, a buffer is read front to back.
  Made m = MakeAll(kvs_make_entry, 1, 15, buf, sizeof buf, 1, 3);
  // The null element still uses up a call, so it shows here as an empty text with its flag at 0.
  ASSERT_EQ(3u, m.keys.size());
  EXPECT_EQ("ab", m.keys[0]);
  EXPECT_EQ("", m.keys[1]);
  EXPECT_EQ(0, m.empties[1]);  // skipped, not an empty value
  EXPECT_EQ(1, m.empties[2]);

  const char* ptrs[2] = {"left", nullptr};
  Made p = MakeAll(kvs_make_entry, 0, 15, ptrs, 0, 1, 2);
  // Pointers are taken from the end, so the null comes first. The length passed is 0, yet "left"
  // comes out whole.
  EXPECT_EQ((std::vector<std::string>{"", "left"}), p.keys);
}

TEST(KeyMakers, WordsOfAText) {
  const std::string one = "  alpha,beta  ";
  Made m = MakeAll(kvs_make_iso_text_entry, 0, 14, one.data(), static_cast<int>(one.size()));
  // Blanks around the text are dropped, but a comma does not split a word.
  EXPECT_EQ(std::vector<std::string>{"alpha,beta"}, m.keys);

  const std::string blanks = "   ";
  Made b = MakeAll(kvs_make_full_text_entry, 0, 14, blanks.data(), 3);
  // A text of blanks alone gives one empty key, not none.
  EXPECT_EQ(std::vector<std::string>{""}, b.keys);

  // The run of 257 letters is one byte over the key limit. A word maker drops such a word
  // entirely, whereas make-entry cuts long text. A tab separates words just as a blank does.
  std::string text = "one " + std::string(257, 'z') + " two\tthree";
  Made w = MakeAll(kvs_make_iso_text_entry, 0, 8, text.data(), static_cast<int>(text.size()));
  EXPECT_EQ((std::vector<std::string>{"one", "two", "three"}), w.keys);

  const int32_t n = 5;
  // A number has no words, so the word maker returns 0 for it.
  EXPECT_EQ(0, MakeAll(kvs_make_iso_text_entry, 0, 46, &n, 4).result);
}

}  // namespace keydsc_test

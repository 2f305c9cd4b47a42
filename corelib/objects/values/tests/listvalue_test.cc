// Tests of array and list value types: ranks and dimensions, transfer-buffer forms,
// copying out, slices, distinct elements and index keys.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kvbase/kvtime.h"
#include "kvbase/numeric.h"
#include "kvobjects/errstate.h"
#include "kvobjects/valuetype.h"
#include "kvrpc/keydsc.h"
#include "valuetype_testbuffer.h"

namespace listvalue_test {

// A value field that frees what it holds through its descriptor.
class Value {
 public:
  explicit Value(KvType code) : type_(KvValueTypeOf(code)) {}
  // The cell is released through the descriptor chosen at construction, so a test that stores
  // another type's block in it has to free that block itself.
  ~Value() { type_->Free(&cell_); }
  const KvValueType* type() const { return type_; }
  KvValueField* cell() { return &cell_; }
  // Gives null while the cell holds nothing.
  KvArrayValue* block() { return static_cast<KvArrayValue*>(cell_.ptr); }

  template <typename T>
  KvStatus AssignList(const std::vector<T>& elems, KvValueBuffer* buffer = nullptr) {
    // Passes the vector as a rank 1 value, so an empty vector becomes rank 1 with dimension 0, not
    // the rank 0 form used for empty values elsewhere.
    uint32_t n = static_cast<uint32_t>(elems.size());
    return type_->Assign(&cell_, elems.data(), 1, &n, buffer, 1);
  }

  template <typename T>
  std::vector<T> Elements(KvValueBuffer* buffer = nullptr, const KvValueTypeInfo* info = nullptr) {
    // Sizes the area from DataSize, lets CopyOut fill it and then trims it to the bytes CopyOut
    // reports. A list held by the server needs the buffer argument, because its elements are
    // fetched through it.
    uint32_t size = type_->DataSize(&cell_, 1);
    // The extra element keeps data() non-null for an empty list and shows that CopyOut reports the
    // bytes used, not the room offered.
    std::vector<T> out(size / sizeof(T) + 1);
    uint32_t room = static_cast<uint32_t>(out.size() * sizeof(T));
    EXPECT_EQ(type_->CopyOut(&cell_, out.data(), &room, buffer, info), STS_KORVANE_SUCCESS);
    out.resize(room / sizeof(T));
    return out;
  }

 private:
  const KvValueType* type_;
  KvValueField cell_{};
};

// Consecutive integers: Range(10, 3) gives 10, 11, 12.
std::vector<int32_t> Range(int32_t from, int32_t count) {
  std::vector<int32_t> v;
  for (int32_t i = 0; i < count; ++i) v.push_back(from + i);
  return v;
}

// A 3 by 4 integer array holds 48 data bytes and takes 1 + 4 + 4 + 48 = 57 on the wire: the rank
// byte, two dimensions and the elements. The header word carrying that 57 does not count itself.
TEST(ArrayValueType, RankTwoIntegerArrayLayoutAndWireForm) {
  for (int swap = 0; swap <= 1; ++swap) {
    Value array(kKvIntegerArray);
    std::vector<int32_t> elems = Range(1, 12);
    const uint32_t dims[] = {3, 4};
    ASSERT_EQ(array.type()->CheckRank(elems.data(), 2, dims), STS_KORVANE_SUCCESS);
    ASSERT_EQ(array.type()->Assign(array.cell(), elems.data(), 2, dims, nullptr, 1), STS_KORVANE_SUCCESS);
    EXPECT_EQ(array.type()->Rank(array.cell()), 2);
    EXPECT_EQ(array.block()->data_length, 48u);
    EXPECT_EQ(array.type()->WireSize(array.cell()), 57u);

    TestValueBuffer buffer(swap);
    ASSERT_EQ(array.type()->Put(array.cell(), &buffer), STS_KORVANE_SUCCESS);
    // The expected bytes are built by hand through the same kind of buffer, so one set of calls
    // serves both byte orders.
    TestValueBuffer expected(swap);
    expected.PutHeaderWord(57);
    expected.PutByte(2);
    expected.PutUInt32(3);
    expected.PutUInt32(4);
    expected.Put(elems.data(), 48, 4);
    EXPECT_EQ(buffer.bytes, expected.bytes);
    EXPECT_EQ(buffer.bytes.size(), 4u + 57u);
    // 57 is hex 39, followed by the rank byte 02, which is the same in either byte order.
    EXPECT_EQ(buffer.Hex().substr(0, 10), swap ? "0000003902" : "3900000002");

    Value back(kKvIntegerArray);
    ASSERT_EQ(back.type()->Get(back.cell(), &buffer), STS_KORVANE_SUCCESS);
    EXPECT_EQ(back.Elements<int32_t>(), elems);
    uint32_t size = 0;
    // Dimension indexes start at 0, so index 1 is the second dimension, 4.
    EXPECT_EQ(back.type()->DimensionAt(back.cell(), 1, &size), STS_KORVANE_SUCCESS);
    EXPECT_EQ(size, 4u);
    // Dimensions returns a copy that the caller has to free.
    uint32_t* copy = back.type()->Dimensions(back.cell());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy[0], 3u);
    free(copy);
  }
}

TEST(ArrayValueType, CheckRankRules) {
  const int32_t value = 1;
  const uint32_t one[] = {1};
  // Nine dimensions of 1 serve the rank 8 and rank 9 cases alike, and keep the element count at 1
  // so that the rank is what decides.
  const uint32_t nine[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  // The top bit makes this negative when taken as a signed word, which is why it is refused as a
  // dimension.
  const uint32_t negative[] = {0x80000000u};
  // The rows fix these rules: arrays take ranks 1 to 8, lists just rank 1, and rank 0 is for a
  // null value without dimensions. A null value with rank 1 is a null pointer error, not an empty
  // value.
  const struct {
    KvType code;
    const void* value;
    int32_t rank;
    const uint32_t* dims;
    KvStatus expected;
  } kCases[] = {
      {kKvIntegerArray, &value, 9, nine, STS_KORVANE_INCOMPRANKVALUE},
      {kKvIntegerArray, &value, 0, nullptr, STS_KORVANE_INCOMPRANKVALUE},
      {kKvIntegerArray, nullptr, 0, nullptr, STS_KORVANE_SUCCESS},
      {kKvIntegerArray, nullptr, 0, one, STS_KORVANE_INVALDIM},
      {kKvIntegerArray, nullptr, 1, one, STS_KORVANE_NULLPOINTER},
      {kKvIntegerArray, &value, 1, negative, STS_KORVANE_INVALDIM},
      {kKvIntegerArray, &value, 8, nine, STS_KORVANE_SUCCESS},
      {kKvIntegerList, &value, 2, nine, STS_KORVANE_INCOMPRANKVALUE},
      {kKvIntegerList, &value, 1, one, STS_KORVANE_SUCCESS},
      {kKvStringList, &value, 2, nine, STS_KORVANE_INCOMPRANKVALUE},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(KvValueTypeOf(c.code)->CheckRank(c.value, c.rank, c.dims), c.expected)
        << KvValueTypeOf(c.code)->name() << " rank " << c.rank;
  }
}

TEST(ArrayValueType, DimensionIndexOutOfRange) {
  Value array(kKvShortArray);
  const int16_t elems[6] = {};
  const uint32_t dims[] = {2, 3};
  array.type()->Assign(array.cell(), elems, 2, dims, nullptr, 1);
  // For rank 2 the valid indexes are 0 and 1, so 2 and -1 lie just outside on either side.
  for (int32_t index : {2, -1}) {
    uint32_t size = 9;
    EXPECT_EQ(array.type()->DimensionAt(array.cell(), index, &size), STS_KORVANE_INVALRANKINDEX);
    EXPECT_EQ(std::string(KvError()),
              "KORVANE-E-INVALRANKINDEX, " + std::to_string(index) + " should be between 0 and 1");
    // The 9 set beforehand shows that a refused index clears the output instead of leaving it
    // alone.
    EXPECT_EQ(size, 0u);
  }
  Value empty(kKvShortArray);
  empty.type()->Assign(empty.cell(), nullptr, 0, nullptr, nullptr, 1);
  uint32_t size = 9;
  // An array of rank 0 has no index range to check, so even index 3 succeeds.
  EXPECT_EQ(empty.type()->DimensionAt(empty.cell(), 3, &size), STS_KORVANE_SUCCESS);
  // There is nothing to copy from an empty array, so a null duplicate is not a failure here.
  EXPECT_EQ(empty.type()->Duplicate(empty.cell(), nullptr, nullptr), nullptr);
  TestValueBuffer buffer;
  empty.type()->Put(empty.cell(), &buffer);
  // The header word says 1, for the rank byte 0 that follows it. An empty string array differs: it
  // sends a zero header and no rank byte.
  EXPECT_EQ(buffer.Hex(), "0100000000");
}

// Sizes the server announces are checked before they are used.
TEST(ListValueType, ImpossibleSizesFromTheServerAreRefused) {
  // Builds a value from the announced length, an optional rank byte for arrays and further words,
  // then reports how Get answers. The cell has to stay null after a refusal, so no half-read block
  // is left behind.
  auto refused = [](KvType code, const std::vector<int32_t>& words, int rank_byte = -1) {
    TestValueBuffer buffer;
    buffer.PutHeaderWord(words[0]);
    if (rank_byte >= 0) buffer.PutByte(static_cast<uint8_t>(rank_byte));
    for (size_t i = 1; i < words.size(); ++i) buffer.PutInteger(words[i]);
    // The zero bytes give Get something to read past the words, so that a refusal comes from a
    // size check and not simply from running out of data.
    for (int i = 0; i < 64; ++i) buffer.PutByte(0);
    KvValueField cell{};
    KvStatus st = KvValueTypeOf(code)->Get(&cell, &buffer);
    EXPECT_EQ(cell.ptr, nullptr);
    return st;
  };
  // A negative count marks a list held by the server, with the size as its absolute value.
  // INT32_MIN has no positive counterpart in 32 bits.
  EXPECT_EQ(refused(kKvIntegerList, {8, INT32_MIN, 5}), STS_KORVANE_INTERNALERROR);
  // A held list is a count and an id, 8 bytes, so an announced length of 12 does not fit.
  EXPECT_EQ(refused(kKvIntegerList, {12, -5, 5}), STS_KORVANE_INTERNALERROR);
  // The count asks for 1 GiB of integers, while a length of 8 leaves 4 bytes for them.
  EXPECT_EQ(refused(kKvIntegerList, {8, 0x10000000}), STS_KORVANE_INTERNALERROR);
  // Two integers need 4 + 8 = 12 bytes, not the 8 announced.
  EXPECT_EQ(refused(kKvIntegerList, {8, 2}), STS_KORVANE_INTERNALERROR);
  // The form of a held list is refused for strings.
  EXPECT_EQ(refused(kKvStringList, {8, -1, 5}), STS_KORVANE_INTERNALERROR);
  // The one string takes 4 + 1 bytes after the count, 9 in all, which does not match the announced
  // 20.
  EXPECT_EQ(refused(kKvStringList, {20, 1, 1}), STS_KORVANE_INTERNALERROR);
  // The length is right for nine dimensions, 1 + 9 * 4 = 37, so it is the rank that is refused.
  EXPECT_EQ(refused(kKvIntegerArray, {37, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 9), STS_KORVANE_INTERNALERROR);
  // 0x40000000 elements of 4 bytes make 2^32, which would wrap to 0 in a 32-bit size.
  EXPECT_EQ(refused(kKvIntegerArray, {9, 0x40000000}, 1), STS_KORVANE_INTERNALERROR);
  // One element needs 1 + 4 + 4 = 9 bytes, so 4 of the announced 13 would be left over.
  EXPECT_EQ(refused(kKvIntegerArray, {13, 1, 7}, 1), STS_KORVANE_INTERNALERROR);
}

TEST(ListValueType, InMemoryAndServerHeldWireForms) {
  for (int swap = 0; swap <= 1; ++swap) {
    Value list(kKvShortList);
    const std::vector<int16_t> elems = {1, -2, 3};
    ASSERT_EQ(list.AssignList(elems), STS_KORVANE_SUCCESS);
    TestValueBuffer buffer(swap);
    list.type()->Put(list.cell(), &buffer);
    // The length 10 covers the 4-byte count and three 2-byte elements.
    EXPECT_EQ(buffer.Hex(), swap ? "0000000a00000003"
                                   "0001fffe0003"
                                 : "0a00000003000000"
                                   "0100feff0300");

    Value server(kKvIntegerList);
    TestValueBuffer held(swap);
    held.PutHeaderWord(8);
    // The negated count says that 70 elements stay on the server and that an id follows instead of
    // data.
    held.PutHeaderWord(-70);
    held.PutOid(4242);
    ASSERT_EQ(server.type()->Get(server.cell(), &held), STS_KORVANE_SUCCESS);
    EXPECT_EQ(server.block()->in_memory, 0);
    EXPECT_EQ(server.block()->server_id, 4242u);
    // DataSize still tells the room the caller needs, 70 * 4 = 280, although the wire carries just
    // the count and the id.
    EXPECT_EQ(server.type()->DataSize(server.cell(), 1), 280u);
    EXPECT_EQ(server.type()->WireSize(server.cell()), 8u);
    TestValueBuffer again(swap);
    server.type()->Put(server.cell(), &again);
    // Writing a held list again gives back the same count and id, without fetching the elements.
    EXPECT_EQ(again.bytes, held.bytes);
  }
  Value empty(kKvIntegerList);
  empty.type()->Assign(empty.cell(), nullptr, 0, nullptr, nullptr, 1);
  TestValueBuffer buffer;
  empty.type()->Put(empty.cell(), &buffer);
  // An empty list sends length 4 and count 0.
  EXPECT_EQ(buffer.Hex(), "0400000000000000");
  uint32_t size = 99;
  // With nothing to copy a null destination is accepted, and the size comes back as 0.
  EXPECT_EQ(empty.type()->CopyOut(empty.cell(), nullptr, &size, nullptr, nullptr), STS_KORVANE_SUCCESS);
  EXPECT_EQ(size, 0u);
}

// Checks the elements whose wire form differs from the caller's: times and intervals become 8
// bytes, booleans 1. The three lists share one buffer, so a Get that consumed too much or too
// little would upset the next.
TEST(ListValueType, ElementFormsRoundTripThroughTheBuffer) {
  const std::vector<KvTimestamp> stamps = {{2001, 2, 3, 4, 5, 6, 7}, {1, 1, 1, 0, 0, 0, 0}};
  const std::vector<KvInterval> intervals = {{-1, 3, 4, 5, 6, 7}, {1, 0, 0, 0, 0, 1}};
  const std::vector<int32_t> booleans = {0, 5, 1};
  for (int swap = 0; swap <= 1; ++swap) {
    Value ts(kKvTimestampList), iv(kKvIntervalList), bl(kKvBooleanList);
    ts.AssignList(stamps);
    iv.AssignList(intervals);
    bl.AssignList(booleans);
    TestValueBuffer buffer(swap);
    ts.type()->Put(ts.cell(), &buffer);
    iv.type()->Put(iv.cell(), &buffer);
    bl.type()->Put(bl.cell(), &buffer);
    // In each sum the 8 is the length word and the count word.
    EXPECT_EQ(buffer.bytes.size(), (8 + 16) + (8 + 16) + (8 + 3));
    Value ts2(kKvTimestampList), iv2(kKvIntervalList), bl2(kKvBooleanList);
    ASSERT_EQ(ts2.type()->Get(ts2.cell(), &buffer), STS_KORVANE_SUCCESS);
    ASSERT_EQ(iv2.type()->Get(iv2.cell(), &buffer), STS_KORVANE_SUCCESS);
    ASSERT_EQ(bl2.type()->Get(bl2.cell(), &buffer), STS_KORVANE_SUCCESS);
    auto t = ts2.Elements<KvTimestamp>();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(std::memcmp(&t[0], &stamps[0], sizeof(KvTimestamp)), 0);
    auto i = iv2.Elements<KvInterval>();
    ASSERT_EQ(i.size(), 2u);
    EXPECT_EQ(i[0].sign, -1);
    EXPECT_EQ(i[0].days, 3);
    EXPECT_EQ(i[0].microseconds, 7);
    // The 5 comes back as 1, since a boolean travels as zero or one.
    EXPECT_EQ(bl2.Elements<int32_t>(), (std::vector<int32_t>{0, 1, 1}));
  }
}

// Each element of a time or interval list is checked as the scalar of its type is, and an
// invalid one is refused with the scalar's code: stored, it would travel as some other time
// (the wire form of a time the fields cannot build is the first day of year 1).
TEST(ListValueType, TimeAndIntervalElementsAreCheckedAsTheirScalars) {
  const KvTimestamp good = {2024, 2, 29, 23, 59, 59, 999999};
  // The last moment accepted; the row dated 8164 starts one microsecond later.
  const KvTimestamp last = {8163, 12, 31, 23, 59, 59, 999999};
  const struct {
    const char* what;
    KvTimestamp bad;
  } kTimes[] = {
      {"month 13, day 45", {2024, 13, 45, 0, 0, 0, 0}},
      {"all zero", {0, 0, 0, 0, 0, 0, 0}},
      {"February 30, 25:61:61, a whole second of microseconds", {2024, 2, 30, 25, 61, 61, 1000000}},
      {"one day past the last", {8164, 1, 1, 0, 0, 0, 0}},
      {"year 9999", {9999, 12, 31, 0, 0, 0, 0}},
  };
  for (const auto& t : kTimes) {
    for (const auto [scalar, list] : {std::pair{kKvDate, kKvDateList}, std::pair{kKvTimestamp, kKvTimestampList}}) {
      SCOPED_TRACE(std::string(t.what) + " in " + KvValueTypeOf(list)->name());
      // The scalar's answer is taken first and then used as the expected one for the list, so the
      // two cannot drift apart unnoticed.
      const KvStatus refused = KvValueTypeOf(scalar)->CheckRank(&t.bad, 0, nullptr);
      EXPECT_EQ(refused, STS_KORVANE_INVALTIMESTAMP);
      // The bad element comes last, so a check that looked at the first element alone would miss
      // it.
      const KvTimestamp elements[3] = {good, last, t.bad};
      const uint32_t three[] = {3};
      EXPECT_EQ(KvValueTypeOf(list)->CheckRank(elements, 1, three), refused);
      EXPECT_EQ(KvValueTypeOf(list)->CheckElements(elements, 3), refused);
      // With a count of 2 the bad third element lies outside the range and must not be looked at.
      EXPECT_EQ(KvValueTypeOf(list)->CheckElements(elements, 2), STS_KORVANE_SUCCESS);
    }
  }
  // The first span is the largest time of day an interval takes and the second has 25 hours, so
  // checking a single element succeeds and checking both fails.
  const KvInterval spans[2] = {{1, 0, 23, 59, 59, 999999}, {1, 0, 25, 0, 0, 0}};
  const uint32_t two[] = {2};
  EXPECT_EQ(KvValueTypeOf(kKvInterval)->CheckRank(&spans[1], 0, nullptr), STS_KORVANE_INVALTIMEINTERVAL);
  EXPECT_EQ(KvValueTypeOf(kKvIntervalList)->CheckRank(spans, 1, two), STS_KORVANE_INVALTIMEINTERVAL);
  EXPECT_EQ(KvValueTypeOf(kKvIntervalList)->CheckElements(spans, 1), STS_KORVANE_SUCCESS);
  // Element types whose every value is valid are not looked at.
  static const int32_t kOne = 1;
  EXPECT_EQ(KvValueTypeOf(kKvIntegerList)->CheckElements(&kOne, 1), STS_KORVANE_SUCCESS);
}

// A date keeps only its day in a list as a date alone does: its wire word has no room for
// the seconds, and an hour and minute kept would read back as a time the caller never had.
TEST(ListValueType, DateElementsKeepOnlyTheirDay) {
  const std::vector<KvTimestamp> with_time = {{2001, 2, 3, 4, 5, 6, 7}, {1999, 12, 31, 23, 59, 59, 999999}};
  const std::vector<KvTimestamp> days = {{2001, 2, 3, 0, 0, 0, 0}, {1999, 12, 31, 0, 0, 0, 0}};
  Value assigned(kKvDateList), sliced(kKvDateList), plain(kKvDateList);
  ASSERT_EQ(assigned.AssignList(with_time), STS_KORVANE_SUCCESS);
  ASSERT_EQ(plain.AssignList(days), STS_KORVANE_SUCCESS);
  // Writing a slice is a second way into the list, so it has to drop the time of day just as
  // assigning does.
  ASSERT_EQ(sliced.type()->SetListElements(sliced.cell(), with_time.data(), 2, 0, 1, nullptr), STS_KORVANE_SUCCESS);
  for (Value* v : {&assigned, &sliced}) {
    const std::vector<KvTimestamp> got = v->Elements<KvTimestamp>();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(std::memcmp(got.data(), days.data(), 2 * sizeof(KvTimestamp)), 0);
    TestValueBuffer buffer, expected;
    v->type()->Put(v->cell(), &buffer);
    // The plain list never had a time of day, so equal bytes show that none leaked onto the wire.
    plain.type()->Put(plain.cell(), &expected);
    EXPECT_EQ(buffer.bytes, expected.bytes);
  }
  // The key of a date given as a key value is its day, as the stored element's is.
  uint8_t key[4] = {}, day_key[4] = {};
  int32_t length = 0, day_length = 0;
  EXPECT_EQ(KvScalarKeyBytes(kKvDateList, &with_time[0], key, 4, &length), STS_KORVANE_SUCCESS);
  EXPECT_EQ(KvScalarKeyBytes(kKvDateList, &days[0], day_key, 4, &day_length), STS_KORVANE_SUCCESS);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(day_length, 4);
  EXPECT_EQ(std::memcmp(key, day_key, 4), 0);
}

TEST(StringListValueType, CopyOutPointersThenCharacters) {
  Value list(kKvStringList);
  const char* strings[] = {"ab", nullptr};
  const uint32_t n = 2;
  ASSERT_EQ(list.type()->Assign(list.cell(), strings, 1, &n, nullptr, 1), STS_KORVANE_SUCCESS);
  // Two pointers and "ab" with its terminator; the null string adds no characters.
  const uint32_t needed = 2 * sizeof(char*) + 3;
  EXPECT_EQ(list.type()->DataSize(list.cell(), 1), needed);
  std::vector<uint8_t> out(needed);
  // One byte short is enough to be refused, and the message names the room needed.
  uint32_t size = needed - 1;
  EXPECT_EQ(list.type()->CopyOut(list.cell(), out.data(), &size, nullptr, nullptr),
            STS_KORVANE_NOTENOUGHSPACE);
  EXPECT_EQ(std::string(KvError()), "KORVANE-E-NOTENOUGHSPACE, Not enough space to copy data. " +
                                        std::to_string(needed) + " bytes needed");
  size = needed;
  ASSERT_EQ(list.type()->CopyOut(list.cell(), out.data(), &size, nullptr, nullptr), STS_KORVANE_SUCCESS);
  EXPECT_EQ(size, needed);
  char** pointers = reinterpret_cast<char**>(out.data());
  // The characters begin directly behind the pointer table, inside the caller's own area.
  EXPECT_EQ(pointers[0], reinterpret_cast<char*>(out.data() + 2 * sizeof(char*)));
  EXPECT_STREQ(pointers[0], "ab");
  EXPECT_EQ(pointers[1], nullptr);

  TestValueBuffer buffer;
  list.type()->Put(list.cell(), &buffer);
  // The length 15 is the count word, 4 + 2 for "ab", and 5 for the null: header -1 and one marker
  // byte.
  EXPECT_EQ(buffer.Hex(),
            "0f000000"
            "02000000"
            "020000006162"
            "ffffffff00");
  Value back(kKvStringList);
  ASSERT_EQ(back.type()->Get(back.cell(), &buffer), STS_KORVANE_SUCCESS);
  // The size is the same after the round trip, so the null did not turn into an empty string,
  // which would need a terminator.
  EXPECT_EQ(back.type()->DataSize(back.cell(), 1), needed);

  // Equal strings make one key; a null element is its own key, never an earlier key's bytes.
  const char* repeated[] = {"x", nullptr, "x", nullptr, "y"};
  const uint32_t five = 5;
  Value keys(kKvStringList);
  keys.type()->Assign(keys.cell(), repeated, 1, &five, nullptr, 1);
  // The keys are "x", null and "y"; both nulls count as one.
  EXPECT_EQ(keys.type()->DistinctCount(keys.cell(), 4), 3u);
  uint8_t key[4] = {7, 7, 7, 7};
  // The key starts out filled with 7 to show that all of it is rewritten, even though the copy
  // reports 0 bytes.
  EXPECT_EQ(keys.type()->ElementCopy(keys.cell(), key, 4, 1), 0);
  EXPECT_EQ(std::memcmp(key, "\0\0\0\1", 4), 0);
  EXPECT_EQ(keys.type()->IsList(), STS_KORVANE_TYPENOTALLOWED);
}

TEST(StringArrayValueType, WireFormAndEmptyArray) {
  Value array(kKvStringArray);
  const char* strings[] = {"hi", nullptr, ""};
  const uint32_t dims[] = {3};
  ASSERT_EQ(array.type()->Assign(array.cell(), strings, 1, dims, nullptr, 1), STS_KORVANE_SUCCESS);
  TestValueBuffer buffer;
  array.type()->Put(array.cell(), &buffer);
  // The length 20 is the rank byte, one dimension word and 6 + 5 + 4 element bytes. The empty
  // string is a bare zero header, unlike the null with its -1 and marker.
  EXPECT_EQ(buffer.Hex(),
            "14000000"
            "01"
            "03000000"
            "020000006869"
            "ffffffff00"
            "00000000");
  Value back(kKvStringArray);
  ASSERT_EQ(back.type()->Get(back.cell(), &buffer), STS_KORVANE_SUCCESS);
  // The duplicate is one allocation holding pointers and characters together, so a single free
  // releases it.
  auto copy = static_cast<char**>(back.type()->Duplicate(back.cell(), nullptr, nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy[0], "hi");
  EXPECT_EQ(copy[1], nullptr);
  EXPECT_STREQ(copy[2], "");
  free(copy);

  Value empty(kKvStringArray);
  empty.type()->Assign(empty.cell(), nullptr, 0, nullptr, nullptr, 1);
  TestValueBuffer none;
  empty.type()->Put(empty.cell(), &none);
  // An empty string array is just a zero header word.
  EXPECT_EQ(none.Hex(), "00000000");
}

TEST(ListValueType, PrintedForms) {
  // open_memstream sets text and size for good when the stream is closed, so they are read after
  // fclose, and the caller frees the text.
  auto printed = [](Value& v) {
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    v.type()->Print(v.cell(), stream);
    fclose(stream);
    std::string out(text, size);
    free(text);
    return out;
  };
  Value bools(kKvBooleanList), bytes(kKvBytes), media(kKvAudio), array(kKvByteArray), strings(kKvStringList);
  bools.AssignList(std::vector<int32_t>{1, 0});
  bytes.AssignList(std::vector<uint8_t>{8, 'A'});
  media.AssignList(std::vector<uint8_t>{'h', 'i'});
  const uint8_t raw[] = {'h', 'i'};
  const uint32_t two = 2;
  array.type()->Assign(array.cell(), raw, 1, &two, nullptr, 1);
  const char* s[] = {"a", nullptr};
  strings.type()->Assign(strings.cell(), s, 1, &two, nullptr, 1);
  EXPECT_EQ(printed(bools), "TRUE FALSE \n");
  // Bytes print in octal: 8 is 10 and 'A', 65, is 101.
  EXPECT_EQ(printed(bytes), "10 101 \n");
  // Media prints as plain characters without separators, while the byte array below puts a space
  // after every element.
  EXPECT_EQ(printed(media), "hi\n");
  EXPECT_EQ(printed(array), "h i \n");
  EXPECT_EQ(printed(strings), "a <*STRING null> \n");
}

// Numerics are stored as 64-bit integers scaled by the attribute: 1.25 with scale 2 becomes 125,
// and -3.50 becomes -350. The two take 16 bytes in the block and 48 in the caller's form.
TEST(ListValueType, NumericListsConvertWithTheAttributesScale) {
  KvNumeric a, b;
  kvs_numeric_build("1.25", 6, 2, &a);
  kvs_numeric_build("-3.50", 6, 2, &b);
  Value list(kKvNumericList);
  ASSERT_EQ(list.AssignList(std::vector<KvNumeric>{a, b}), STS_KORVANE_SUCCESS);
  EXPECT_EQ(list.block()->data_length, 16u);
  EXPECT_EQ(list.type()->DataSize(list.cell(), 1), 48u);
  // Precision 6, scale 2 and encoding 1. The stored integer does not carry its scale, so CopyOut
  // needs it from here.
  const KvValueTypeInfo info = {6, 2, 1};
  auto out = list.Elements<KvNumeric>(nullptr, &info);
  ASSERT_EQ(out.size(), 2u);
  // Starts at 2, so that the 0 checked below has to come from the comparison.
  int cmp = 2;
  kvs_compare_numeric(&out[1], &b, &cmp);
  EXPECT_EQ(cmp, 0);
  int64_t scaled;
  std::memcpy(&scaled, static_cast<uint8_t*>(list.block()->data) + 8, 8);
  EXPECT_EQ(scaled, -350);
}

TEST(ListDistinctElements, CountsAndPositions) {
  Value list(kKvIntegerList);
  list.AssignList(std::vector<int32_t>{5, 7, 5, 9});
  const KvValueType* type = list.type();
  // The second 5 repeats the first, which leaves 5, 7 and 9.
  EXPECT_EQ(type->DistinctCount(list.cell(), 4), 3u);
  EXPECT_EQ(type->NextDistinct(list.cell(), 0, 4, 3), 0u);
  // Starting at position 2, the repeated 5 is skipped and the 9 at position 3 is next. Starting at
  // the end, as below, returns the element count.
  EXPECT_EQ(type->NextDistinct(list.cell(), 2, 4, 3), 3u);
  EXPECT_EQ(type->NextDistinct(list.cell(), 4, 4, 3), 4u);

  Value none(kKvIntegerList);
  const uint32_t zero = 0;
  none.type()->Assign(none.cell(), nullptr, 1, &zero, nullptr, 1);
  // Rank 1 with dimension 0 has no keys at all, whereas a list of rank 0 counts as one.
  EXPECT_EQ(none.type()->DistinctCount(none.cell(), 4), 0u);

  // A NaN is one key of its own: it neither swallows nor is swallowed by a number.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Value floats(kKvFloatList);
  floats.AssignList(std::vector<float>{nan, 5.0f, -nan, 0.0f, -0.0f});
  // The keys are NaN, 5 and 0: both signs of NaN fall together, and so do both signs of zero.
  EXPECT_EQ(floats.type()->DistinctCount(floats.cell(), 4), 3u);
  // Position 1 is returned itself, so the 5 is not taken for a repeat of the NaN before it.
  EXPECT_EQ(floats.type()->NextDistinct(floats.cell(), 1, 4, 3), 1u);

  Value bools(kKvBooleanList);
  bools.AssignList(std::vector<int32_t>{7, 1, 0});
  // 7 and 1 are both stored as 1, so two keys remain.
  EXPECT_EQ(bools.type()->DistinctCount(bools.cell(), 1), 2u);

  // Intervals differ only in what the caller left in padding bytes: one key.
  KvInterval x{};
  // Fills the whole struct, padding included, before the fields are set. Keys made from the raw
  // bytes would then differ from those of y.
  std::memset(&x, 0xAB, sizeof x);
  x.sign = 1;
  x.days = 2;
  x.hours = x.minutes = x.seconds = 0;
  x.microseconds = 0;
  KvInterval y{1, 2, 0, 0, 0, 0};
  Value intervals(kKvIntervalList);
  intervals.AssignList(std::vector<KvInterval>{x, y});
  EXPECT_EQ(intervals.type()->DistinctCount(intervals.cell(), 8), 1u);
}

// List element keys take the scalar key form and never more room than the segment.
TEST(ListIndexKeys, ElementsUseTheScalarKeyForm) {
  const KvTimestamp stamp = {2001, 2, 3, 4, 5, 6, 7};
  const KvInterval interval = {-1, 0, 1, 0, 0, 0};
  const int32_t seven = 7;
  // Every row names a list type, its scalar type, one element in the caller's form and the size of
  // the key segment.
  const struct {
    KvType list;
    KvType scalar;
    const void* elem;
    size_t caller_size;
    int32_t key_size;
  } kCases[] = {
      {kKvTimestampList, kKvTimestamp, &stamp, sizeof stamp, 8},
      {kKvDateList, kKvDate, &stamp, sizeof stamp, 4},
      {kKvIntervalList, kKvInterval, &interval, sizeof interval, 8},
      {kKvBooleanList, kKvBoolean, &seven, sizeof seven, 1},
      {kKvIntegerList, kKvInteger, &seven, sizeof seven, 4},
  };
  for (const auto& c : kCases) {
    Value list(c.list);
    const uint32_t one = 1;
    list.type()->Assign(list.cell(), c.elem, 1, &one, nullptr, 1);
    uint8_t key[16];
    std::memset(key, 0xEE, sizeof key);
    EXPECT_EQ(list.type()->ElementCopy(list.cell(), key, c.key_size, 0), c.key_size) << list.type()->name();
    // The byte just behind the segment still holds the filler, so the copy stayed inside its room.
    EXPECT_EQ(key[c.key_size], 0xEE) << "wrote past the segment";
    uint8_t scalar_key[16] = {};
    int32_t length = 0;
    // The date row is asked for under the list's code, so both sides are keys of a date list
    // element.
    EXPECT_EQ(KvScalarKeyBytes(c.scalar == kKvDate ? kKvDateList : c.scalar, c.elem, scalar_key, c.key_size, &length),
              STS_KORVANE_SUCCESS);
    EXPECT_EQ(length, c.key_size);
    EXPECT_EQ(std::memcmp(key, scalar_key, static_cast<size_t>(c.key_size)), 0) << list.type()->name();
  }

  // An empty list yields one key: the lowest key of its type.
  Value empty(kKvIntegerList);
  empty.type()->Assign(empty.cell(), nullptr, 0, nullptr, nullptr, 1);
  // A rank 0 list still counts as one key, so ElementCopy has to supply something for index 0.
  EXPECT_EQ(empty.type()->DistinctCount(empty.cell(), 4), 1u);
  int32_t lowest = 0;
  EXPECT_EQ(empty.type()->ElementCopy(empty.cell(), &lowest, 4, 0), 4);
  EXPECT_EQ(lowest, INT32_MIN);
  Value empty_ts(kKvTimestampList);
  empty_ts.type()->Assign(empty_ts.cell(), nullptr, 0, nullptr, nullptr, 1);
  uint8_t key[9];
  std::memset(key, 0xEE, sizeof key);
  EXPECT_EQ(empty_ts.type()->ElementCopy(empty_ts.cell(), key, 8, 0), 8);
  // The ninth byte stands guard behind the 8-byte key.
  EXPECT_EQ(key[8], 0xEE);
}

// A value its type refuses to keep has no key: made anyway, it would be another value's
// (an invalid time the zero time's, a numeric past 64 bits 0's). The refusal is the code
// the value meets when it is set.
TEST(ListIndexKeys, RefusedValuesHaveNoKey) {
  const KvTimestamp thirteenth_month = {2001, 13, 3, 0, 0, 0, 0};
  // 1000000 microseconds would be a whole further second, one more than the field can hold.
  const KvTimestamp whole_second = {2001, 2, 3, 4, 5, 6, 1000000};
  const KvInterval hours_past_a_day = {1, 0, 24, 0, 0, 0};
  KvNumeric past_64_bits{};
  // With scale 2 this is 9223372036854775808, one more than INT64_MAX. The value below it, ending
  // in .07, is exactly INT64_MAX.
  ASSERT_EQ(kvs_numeric_build("92233720368547758.08", 19, 2, &past_64_bits), KVS_NUM_OK);
  KvNumeric fits{};
  ASSERT_EQ(kvs_numeric_build("92233720368547758.07", 19, 2, &fits), KVS_NUM_OK);
  const struct {
    KvType type;
    const void* value;
    KvStatus refused;
  } kCases[] = {
      {kKvTimestamp, &thirteenth_month, STS_KORVANE_INVALTIMESTAMP},
      {kKvDate, &thirteenth_month, STS_KORVANE_INVALTIMESTAMP},
      {kKvTimestampList, &whole_second, STS_KORVANE_INVALTIMESTAMP},
      {kKvInterval, &hours_past_a_day, STS_KORVANE_INVALTIMEINTERVAL},
      {kKvNumeric, &past_64_bits, STS_KORVANE_NUMERICOVERFLOW},
      {kKvNumericList, &past_64_bits, STS_KORVANE_NUMERICOVERFLOW},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type);
    uint8_t key[8];
    std::memset(key, 0xEE, sizeof key);
    // Starts at -1, so the 0 expected below shows that a refusal sets the length, while the key
    // bytes stay untouched.
    int32_t length = -1;
    EXPECT_EQ(KvScalarKeyBytes(c.type, c.value, key, sizeof key, &length), c.refused);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(key[0], 0xEE);
  }
  // The largest numeric that fits is keyed as the 64-bit value it is stored as.
  uint8_t key[8] = {};
  int32_t length = 0;
  ASSERT_EQ(KvScalarKeyBytes(kKvNumeric, &fits, key, sizeof key, &length), STS_KORVANE_SUCCESS);
  int64_t keyed = 0;
  std::memcpy(&keyed, key, sizeof keyed);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(keyed, INT64_MAX);
}

TEST(ListSlices, ReadPositionAndBounds) {
  Value list(kKvIntegerList);
  list.AssignList(Range(10, 6));
  const KvValueType* type = list.type();
  uint32_t count = 3;
  void* out = nullptr;
  // Start -2 means go on from where the last read ended. Nothing has been read yet, so there is no
  // such place.
  EXPECT_EQ(type->GetListElements(list.cell(), &out, &count, -2, nullptr, nullptr),
            STS_KORVANE_INVALLISTOFFSET);
  EXPECT_STREQ(
      KvError(),
      "KORVANE-E-INVALLISTOFFSET, The first element offset exceeds the list total number of elements");
  int32_t got[8] = {};
  out = got;
  count = 3;
  ASSERT_EQ(type->GetListElements(list.cell(), &out, &count, 0, nullptr, nullptr), STS_KORVANE_SUCCESS);
  EXPECT_EQ(got[2], 12);
  // The first read ended at position 3 of 6, so asking for 10 elements yields the 3 that are left
  // and sets the count to match.
  count = 10;
  ASSERT_EQ(type->GetListElements(list.cell(), &out, &count, -2, nullptr, nullptr), STS_KORVANE_SUCCESS);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(got[0], 13);
  count = 1;
  // A start equal to the number of elements is already past the last one and is refused for
  // reading.
  EXPECT_EQ(type->GetListElements(list.cell(), &out, &count, 6, nullptr, nullptr),
            STS_KORVANE_INVALLISTOFFSET);

  const int32_t one = 99;
  // With 6 elements a write may start at 6 at most; starting at 7 would leave a gap.
  EXPECT_EQ(type->SetListElements(list.cell(), &one, 1, 7, 0, nullptr), STS_KORVANE_INVALLISTOFFSET);
  // Start -1 appends. The limit in the message is 0x7fffffff / 4 rounded down, 536870911.
  EXPECT_EQ(type->SetListElements(list.cell(), &one, 0x7fffffff, -1, 0, nullptr), STS_KORVANE_INVALLISTSIZE);
  // Sizes of the list's data are 32-bit signed words, so 4-byte elements stop at a quarter.
  EXPECT_STREQ(KvError(), "KORVANE-E-INVALLISTSIZE, The list size is limited to 536870911 elements");
  // The 6 elements present and these 536870906 come to one more than the limit, so the existing
  // length has to be counted too.
  EXPECT_EQ(type->SetListElements(list.cell(), &one, 536870911 - 5, -1, 0, nullptr),
            STS_KORVANE_INVALLISTSIZE);
  // None of the refused writes changed the list.
  EXPECT_EQ(list.Elements<int32_t>(), Range(10, 6));

  // Overwrite in place, then truncate, then empty.
  const int32_t two[] = {-1, -2};
  // Without the truncate flag the elements behind the slice stay.
  ASSERT_EQ(type->SetListElements(list.cell(), two, 2, 1, 0, nullptr), STS_KORVANE_SUCCESS);
  EXPECT_EQ(list.Elements<int32_t>(), (std::vector<int32_t>{10, -1, -2, 13, 14, 15}));
  // For a write, -2 goes on where the last write ended, here position 3. The truncate flag then
  // drops the old 15 behind the new elements.
  ASSERT_EQ(type->SetListElements(list.cell(), two, 2, -2, 1, nullptr), STS_KORVANE_SUCCESS);
  EXPECT_EQ(list.Elements<int32_t>(), (std::vector<int32_t>{10, -1, -2, -1, -2}));
  ASSERT_EQ(type->SetListElements(list.cell(), nullptr, 0, 0, 1, nullptr), STS_KORVANE_SUCCESS);
  // Cutting at position 0 with no elements turns the list back into the rank 0 form.
  EXPECT_EQ(type->Rank(list.cell()), 0);
  count = 1;
  // Position 0 of an empty list is not an offset error: the read succeeds with a count of 0.
  EXPECT_EQ(type->GetListElements(list.cell(), &out, &count, 0, nullptr, nullptr), STS_KORVANE_SUCCESS);
  EXPECT_EQ(count, 0u);
}

TEST(ListSlices, BooleansAreStoredAsZeroOrOne) {
  Value list(kKvBooleanList);
  // 256 has a zero low byte, so it becomes 1 just when the whole integer is tested.
  const int32_t values[] = {7, 0, 256};
  ASSERT_EQ(list.type()->SetListElements(list.cell(), values, 3, -1, 0, nullptr), STS_KORVANE_SUCCESS);
  EXPECT_EQ(list.Elements<int32_t>(), (std::vector<int32_t>{1, 0, 1}));
}

TEST(ListSlices, GrowingListMovesToTheServerAtTwoHundredFiftySixBytes) {
  TestValueBuffer server;
  Value list(kKvIntegerList);
  std::vector<int32_t> first = Range(0, 40);
  // 40 integers are 160 bytes, below the limit, so nothing is sent although a server is at hand.
  ASSERT_EQ(list.type()->SetListElements(list.cell(), first.data(), 40, -1, 0, &server), STS_KORVANE_SUCCESS);
  EXPECT_EQ(list.block()->in_memory, 1);
  EXPECT_TRUE(server.exchanges.empty());

  Value stays(kKvIntegerList);
  // 63 integers are 252 bytes, the longest integer list that stays in memory. One more element
  // makes 256.
  std::vector<int32_t> sixty_three = Range(0, 63);
  stays.type()->SetListElements(stays.cell(), sixty_three.data(), 63, -1, 0, &server);
  EXPECT_EQ(stays.block()->in_memory, 1);

  std::vector<int32_t> more = Range(40, 24);
  ASSERT_EQ(list.type()->SetListElements(list.cell(), more.data(), 24, -1, 0, &server), STS_KORVANE_SUCCESS);
  EXPECT_EQ(list.block()->in_memory, 0);
  EXPECT_EQ(list.block()->rank, 1);
  EXPECT_EQ(list.block()->dims[0], 64u);
  // The move takes two exchanges: the 160 bytes already in memory with mode 0, then the new slice
  // behind them with mode 1.
  ASSERT_EQ(server.exchanges.size(), 2u);
  EXPECT_EQ(server.exchanges[0].mode, 0);
  EXPECT_EQ(server.exchanges[0].length, 160u);
  EXPECT_EQ(server.exchanges[1].mode, 1);
  EXPECT_EQ(server.exchanges[1].offset, 160u);
  EXPECT_EQ(list.Elements<int32_t>(&server), Range(0, 64));

  // Slices of the held list are read from the server, and the read position follows.
  int32_t got[4] = {};
  void* out = got;
  uint32_t count = 4;
  ASSERT_EQ(list.type()->GetListElements(list.cell(), &out, &count, 10, &server, nullptr),
            STS_KORVANE_SUCCESS);
  EXPECT_EQ(got[3], 13);
  count = 1;
  // The last read covered positions 10 to 13, so -2 continues at 14.
  ASSERT_EQ(list.type()->GetListElements(list.cell(), &out, &count, -2, &server, nullptr),
            STS_KORVANE_SUCCESS);
  EXPECT_EQ(got[0], 14);

  // Without a caller's area the slice is allocated for the caller.
  void* allocated = nullptr;
  count = 2;
  ASSERT_EQ(list.type()->GetListElements(list.cell(), &allocated, &count, 62, &server, nullptr),
            STS_KORVANE_SUCCESS);
  EXPECT_EQ(static_cast<int32_t*>(allocated)[1], 63);
  free(allocated);

  // A failed read gives no copy and leaves the read position where it was.
  server.FailExchange(0);
  EXPECT_EQ(list.type()->Duplicate(list.cell(), &server, nullptr), nullptr);
  // A failure is set for one exchange, and the duplicate above used it up, so it is set again for
  // the slice read.
  server.FailExchange(0);
  count = 1;
  EXPECT_EQ(list.type()->GetListElements(list.cell(), &out, &count, 0, &server, nullptr), kTestPeerFailure);
  // The last read that succeeded took positions 62 and 63, which left the position at 64.
  EXPECT_EQ(list.block()->read_position, 64u);

  // A failed write to the held list changes nothing here.
  server.FailExchange(0);
  const int32_t v = 1;
  EXPECT_EQ(list.type()->SetListElements(list.cell(), &v, 1, -1, 0, &server), kTestPeerFailure);
  // The dimension grows after the server has taken the data, so a failed append leaves it at 64.
  EXPECT_EQ(list.block()->dims[0], 64u);
  // Emptying a held list brings it back as an empty list in memory.
  ASSERT_EQ(list.type()->SetListElements(list.cell(), nullptr, 0, 0, 1, &server), STS_KORVANE_SUCCESS);
  EXPECT_EQ(list.block()->in_memory, 1);
  EXPECT_EQ(list.type()->Rank(list.cell()), 0);
  // Emptying is sent to the server with mode 2, and not just done to the block here.
  EXPECT_EQ(server.exchanges.back().mode, 2);
}

// A list assigned whole stays in memory however long; when a later slice moves it to
// the server, the elements after the slice go too.
TEST(ListSlices, MovingToTheServerKeepsTheTail) {
  TestValueBuffer server(1);
  Value list(kKvIntegerList);
  list.AssignList(Range(0, 100));
  // 400 bytes, well over 256, are still in memory because assigning a whole list does not move it.
  EXPECT_EQ(list.block()->in_memory, 1);
  std::vector<int32_t> head = Range(1000, 70);
  // The slice covers positions 0 to 69 without truncating, so the values 70 to 99 must reach the
  // server as well.
  ASSERT_EQ(list.type()->SetListElements(list.cell(), head.data(), 70, 0, 0, &server), STS_KORVANE_SUCCESS);
  EXPECT_EQ(list.block()->in_memory, 0);
  std::vector<int32_t> expected = Range(1000, 70);
  for (int32_t i = 70; i < 100; ++i) expected.push_back(i);
  EXPECT_EQ(list.Elements<int32_t>(&server), expected);
}

// A slice write of another element type replaces the value instead of writing into the
// old, smaller block.
TEST(ListSlices, ChangingTheElementTypeStartsAFreshList) {
  TestValueBuffer server;
  Value holder(kKvIntegerList);
  holder.AssignList(Range(0, 10));
  // Writes through the double list's descriptor into a cell that holds an integer list.
  const KvValueType* doubles = KvValueTypeOf(kKvDoubleList);
  // Six doubles need 48 bytes, while the block of ten integers has 40.
  const double six[] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(doubles->SetListElements(holder.cell(), six, 6, 0, 1, &server), STS_KORVANE_SUCCESS);
  auto* block = static_cast<KvArrayValue*>(holder.cell()->ptr);
  EXPECT_EQ(block->type, kKvDoubleList);
  EXPECT_EQ(block->data_length, 48u);
  std::vector<double> out(6);
  uint32_t size = 48;
  ASSERT_EQ(doubles->CopyOut(holder.cell(), out.data(), &size, nullptr, nullptr), STS_KORVANE_SUCCESS);
  EXPECT_EQ(out[5], 6.0);
  // Freed through the descriptor of the type the block now has; the holder's own is still the
  // integer list's.
  doubles->Free(holder.cell());
}

TEST(MediaValueType, LargeValueGoesToTheServerOnAssign) {
  TestValueBuffer server;
  std::vector<uint8_t> bytes(300);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  Value media(kKvImage);
  // Unlike an assigned list, media of 300 bytes goes to the server at once, in one exchange that
  // also cuts whatever lay behind it.
  ASSERT_EQ(media.AssignList(bytes, &server), STS_KORVANE_SUCCESS);
  EXPECT_EQ(media.block()->in_memory, 0);
  ASSERT_EQ(server.exchanges.size(), 1u);
  EXPECT_EQ(server.exchanges[0].mode, 0);
  EXPECT_EQ(server.exchanges[0].truncate, 1);
  EXPECT_EQ(media.Elements<uint8_t>(&server), bytes);

  Value small(kKvImage);
  // Ten bytes are below the limit, so they stay in memory even with a server given.
  small.AssignList(std::vector<uint8_t>(10, 1), &server);
  EXPECT_EQ(small.block()->in_memory, 1);
}

}  // namespace listvalue_test

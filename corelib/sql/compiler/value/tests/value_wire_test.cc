// The value image and its out-of-line data, against bytes written out by hand in both
// byte orders: every working type encoded, the same bytes decoded again, and replies
// that are damaged (offsets, counts and lengths beyond the bytes held).
#include <random>

#include "value_test_support.h"

namespace {

using valuetest::Cell;
using valuetest::Hex;
using valuetest::ToHex;

// Image fields, as the table lays them out: payload (24) | zero (16) | offset (8) |
// count (4) | byte length (4) | wire type (4) | zero (4).
const std::string Z4 = "00000000";
// The number in each name counts bytes, so Z8 is sixteen digits. Each constant is built from the
// ones above it, and objects in one source file are initialised from top to bottom; moving one up
// would join strings not built yet.
const std::string Z8 = Z4 + Z4;
const std::string Z16 = Z8 + Z8;
const std::string Z20 = Z16 + Z4;
const std::string Z24 = Z16 + Z8;
// Every data block below lands at offset 64 from the base.
const std::string kOffLE = "40000000 00000000";
const std::string kOffBE = "00000000 00000040";

// The parts must add up to 24 + 16 + 8 + 4 + 4 + 4 + 4 = 64 bytes. That puts the offset at byte
// 40, the count at 48, the length at 52 and the type at 56, positions that tests below use as
// plain numbers.
std::string Image(const std::string& payload, const std::string& offset, const std::string& count,
                  const std::string& length, const std::string& type) {
  return payload + "|" + Z16 + "|" + offset + "|" + count + "|" + length + "|" + type + "|" + Z4;
}

// The LE strings are matched with swap false and the BE strings with swap true, so the table
// assumes a little-endian host. make is a function because a Cell cannot be copied and each test
// needs its own.
struct Golden {
  const char* name;
  Cell (*make)();
  std::string imageLE, dataLE, imageBE, dataBE;
  // What the decoder makes of the image, when it differs from the cell encoded.
  Cell (*decoded)() = nullptr;
};

// These are the two values of the "timestamp list" entry, {1, 2} and {3, 4}, stored as split
// records. Both entries expect the same bytes, so the layout in memory must not reach the wire.
Cell TimestampListSplit() {
  // 0001-01-01 00:01:00.000002 and 00:03:00.000004: minutes 1 and 3, microseconds 2, 4.
  return valuetest::List<KvTimestamp>({{1, 1, 1, 0, 1, 0, 2}, {1, 1, 1, 0, 3, 0, 4}},
                                      sqltype::kTimestampList);
}

// The last image argument is the type number in hex: 32000000 is 0x32 = 50, a long. An empty data
// string means that no block follows the image. The numeric has the same payload in both orders,
// because it travels as a string of bytes and not as a number to swap.
const Golden kGoldens[] = {
    {"object id",
     [] {
       Cell c = valuetest::NewCell();
       // setOid puts the id into the payload, where the image takes it from, whereas initOid
       // leaves payload.oid at 0 and keeps the id in the cell's object.
       c->setOid(0x01020304);
       return c;
     },
     Image("04030201" + Z20, Z8, Z4, Z4, "01000000"), "", Image("01020304" + Z20, Z8, Z4, Z4, "00000001"),
     ""},
    {"long", [] { return valuetest::Long(-2); }, Image("feffffff ffffffff" + Z16, Z8, Z4, Z4, "32000000"), "",
     Image("ffffffff fffffffe" + Z16, Z8, Z4, Z4, "00000032"), ""},
    {"integer travels as long", [] { return valuetest::Long(7, sqltype::kInteger); },
     Image("07000000 00000000" + Z16, Z8, Z4, Z4, "32000000"), "",
     Image("00000000 00000007" + Z16, Z8, Z4, Z4, "00000032"), "", [] { return valuetest::Long(7); }},
    {"double", [] { return valuetest::Double(1.5); },
     Image("00000000 0000f83f" + Z16, Z8, Z4, Z4, "12000000"), "",
     Image("3ff80000 00000000" + Z16, Z8, Z4, Z4, "00000012"), ""},
    {"date", [] { return valuetest::Stamp(0x41424344, 0x00010203, sqltype::kDate); },
     Image("44434241 03020100" + Z16, Z8, Z4, Z4, "1a000000"), "",
     Image("41424344 00010203" + Z16, Z8, Z4, Z4, "0000001a"), ""},
    {"timestamp", [] { return valuetest::Stamp(0x41424344, 0x00010203); },
     Image("44434241 03020100" + Z16, Z8, Z4, Z4, "1e000000"), "",
     Image("41424344 00010203" + Z16, Z8, Z4, Z4, "0000001e"), ""},
    {"interval", [] { return valuetest::Interval(-2, -3); },
     Image("feffffff fdffffff" + Z16, Z8, Z4, Z4, "22000000"), "",
     Image("fffffffe fffffffd" + Z16, Z8, Z4, Z4, "00000022"), ""},
    {"numeric", [] { return valuetest::Numeric("12.34", 4, 2); },
     Image("04020012 34000000" + Z16, Z8, Z4, Z4, "36000000"), "",
     Image("04020012 34000000" + Z16, Z8, Z4, Z4, "00000036"), ""},
    {"boolean", [] { return valuetest::Long(1, sqltype::kBoolean); },
     Image("01000000 00000000" + Z16, Z8, Z4, Z4, "0a000000"), "",
     Image("00000000 00000001" + Z16, Z8, Z4, Z4, "0000000a"), ""},
    {"null", [] { return valuetest::Null(); }, Image(Z24, Z8, Z4, Z4, "04000000"), "",
     Image(Z24, Z8, Z4, Z4, "00000004"), ""},
    {"empty register",
     [] {
       Cell c = valuetest::NewCell();
       c->initCommon(sqltype::kNoType, 0, nullptr);
       return c;
     },
     Image(Z24, Z8, Z4, Z4, "42000000"), "", Image(Z24, Z8, Z4, Z4, "00000042"), ""},
    {"string", [] { return valuetest::Text("abc"); }, Image(Z24, kOffLE, Z4, "03000000", "0e000000"),
     "616263", Image(Z24, kOffBE, Z4, "00000003", "0000000e"), "616263"},
    {"bytes",
     [] {
       Cell c = valuetest::NewCell();
       c->initBytes("\xde\xad\xbe", 3, sqltype::kBytes);
       return c;
     },
     Image(Z24, kOffLE, Z4, "03000000", "27000000"), "deadbe", Image(Z24, kOffBE, Z4, "00000003", "00000027"),
     "deadbe"},
    {"boolean list",
     [] {
       // The cell holds four bytes for each element, the wire one. The byte length of 3 is
       // therefore also the number of elements, but the block takes 3 * 4 = 12 bytes, the last
       // nine zero.
       return valuetest::List<int32_t>({1, 0, 1}, sqltype::kBooleanList);
     },
     Image(Z24, kOffLE, Z4, "03000000", "0b000000"), "010001 000000000000000000",
     Image(Z24, kOffBE, Z4, "00000003", "0000000b"), "010001 000000000000000000"},
    {"object-id list",
     [] {
       // An object-id list carries its count beside the length, 2 and 2 * 4 = 8. The lists of
       // longs, doubles and timestamps leave the count field zero, so there the number of elements
       // follows from the length.
       return valuetest::OidList({5, 6});
     },
     Image(Z24, kOffLE, "02000000", "08000000", "02000000"), "05000000 06000000",
     Image(Z24, kOffBE, "00000002", "00000008", "00000002"), "00000005 00000006"},
    {"double list",
     [] {
       return valuetest::List<double>({1.0, -2.0}, sqltype::kDoubleList);
     },
     Image(Z24, kOffLE, Z4, "10000000", "13000000"), "00000000 0000f03f 00000000 000000c0",
     Image(Z24, kOffBE, Z4, "00000010", "00000013"), "3ff00000 00000000 c0000000 00000000"},
    {"timestamp list",
     [] {
       // Minutes and microseconds are two numbers of four bytes: each is swapped alone and the
       // minutes stay first. A long list swaps all eight bytes of an element as one.
       return valuetest::List<kvs_timestamp>({{1, 2}, {3, 4}}, sqltype::kTimestampList);
     },
     Image(Z24, kOffLE, Z4, "10000000", "1f000000"), "01000000 02000000 03000000 04000000",
     Image(Z24, kOffBE, Z4, "00000010", "0000001f"), "00000001 00000002 00000003 00000004"},
    {"date list",
     [] {
       return valuetest::List<kvs_timestamp>({{1, 2}, {3, 4}}, sqltype::kDateList);
     },
     Image(Z24, kOffLE, Z4, "10000000", "1b000000"), "01000000 02000000 03000000 04000000",
     Image(Z24, kOffBE, Z4, "00000010", "0000001b"), "00000001 00000002 00000003 00000004"},
    {"timestamp list of split records", TimestampListSplit, Image(Z24, kOffLE, Z4, "10000000", "1f000000"),
     "01000000 02000000 03000000 04000000", Image(Z24, kOffBE, Z4, "00000010", "0000001f"),
     "00000001 00000002 00000003 00000004"},
    {"interval list",
     [] {
       return valuetest::List<kvs_interval>({{-1, -2}}, sqltype::kIntervalList);
     },
     Image(Z24, kOffLE, Z4, "08000000", "23000000"), "ffffffff feffffff",
     Image(Z24, kOffBE, Z4, "00000008", "00000023"), "ffffffff fffffffe"},
    {"long list",
     [] {
       return valuetest::List<int64_t>({1, -1}, sqltype::kLongList);
     },
     Image(Z24, kOffLE, Z4, "10000000", "33000000"), "01000000 00000000 ffffffff ffffffff",
     Image(Z24, kOffBE, Z4, "00000010", "00000033"), "00000000 00000001 ffffffff ffffffff"},
    {"numeric list",
     [] {
       // In the expected bytes 04 is the precision, 02 the scale, and 12 34 are the digits packed
       // two to a byte. The length 0x18 = 24 covers one whole KvNumeric, so the unused digits
       // travel as zeros.
       KvNumeric n;
       kvs_numeric_build("12.34", 4, 2, &n);
       return valuetest::List<KvNumeric>({n}, sqltype::kNumericList);
     },
     Image(Z24, kOffLE, Z4, "18000000", "37000000"), "04020012 34000000" + Z16,
     Image(Z24, kOffBE, Z4, "00000018", "00000037"), "04020012 34000000" + Z16},
    {"string list",
     [] {
       // Each element is a record of a four-byte length and its characters, without terminator or
       // padding; a length of ffffffff marks the null. That makes 6 + 4 + 5 = 15 = 0x0f bytes.
       return valuetest::StringList({"ab", nullptr, "c"});
     },
     Image(Z24, kOffLE, "03000000", "0f000000", "0f000000"), "02000000 6162 ffffffff 01000000 63",
     Image(Z24, kOffBE, "00000003", "0000000f", "0000000f"), "00000002 6162 ffffffff 00000001 63"},
};

// One value in a buffer laid out as a request or reply: the image at the base, its data
// block right after it.
struct Encoded {
  std::vector<uint8_t> bytes;
  size_t image = 0;
  size_t end = 0;  // one past the data
};

// Offsets in an image count from the value's base, not from the start of the buffer. A base of 40
// keeps the two apart: a block written at byte 104 must still be recorded as 64.
constexpr size_t kBase = 40;

Encoded Encode(const SqlValue& v, bool swap) {
  Encoded e;
  e.bytes.assign(512, 0xCC);  // not zero, so that every byte written shows
  e.image = kBase;
  SqlWireOut wire{e.bytes.data(), e.bytes.data() + e.bytes.size(), swap};
  uint8_t* image = e.bytes.data() + e.image;
  // The order matters: marshal writes the 64-byte image and returns the place behind it, and
  // marshalData puts the block there. Only the second step is given the base, so the offset can be
  // filled in only then, which is why it needs the image again.
  uint8_t* after = v.marshal(wire, image);
  EXPECT_EQ(after, image + kSqlValueImageSize);
  uint8_t* end = v.marshalData(wire, e.bytes.data() + kBase, image, after);
  EXPECT_NE(end, nullptr);
  e.end = end != nullptr ? static_cast<size_t>(end - e.bytes.data()) : 0;
  return e;
}

TEST(ValueWire, EveryWorkingTypeEncodesToItsGoldenBytesInBothOrders) {
  for (const Golden& g : kGoldens) {
    SCOPED_TRACE(g.name);
    Cell cell = g.make();
    for (bool swap : {false, true}) {
      const std::vector<uint8_t> image = Hex(swap ? g.imageBE : g.imageLE);
      const std::vector<uint8_t> data = Hex(swap ? g.dataBE : g.dataLE);
      ASSERT_EQ(image.size(), kSqlValueImageSize);
      const Encoded e = Encode(*cell, swap);
      EXPECT_EQ(ToHex(e.bytes.data() + e.image, kSqlValueImageSize), ToHex(image.data(), image.size()))
          << (swap ? "opposite order" : "same order");
      if (data.empty()) {
        EXPECT_EQ(e.end, e.image + kSqlValueImageSize);
      } else {
        EXPECT_EQ(ToHex(e.bytes.data() + e.image + kSqlValueImageSize, data.size()),
                  ToHex(data.data(), data.size()))
            << (swap ? "opposite order" : "same order");
        EXPECT_EQ(e.end, e.image + kSqlValueImageSize + data.size());
      }
    }
  }
}

TEST(ValueWire, GoldenBytesDecodeToTheValueInBothOrders) {
  for (const Golden& g : kGoldens) {
    SCOPED_TRACE(g.name);
    Cell want = g.decoded != nullptr ? g.decoded() : g.make();
    for (bool swap : {false, true}) {
      std::vector<uint8_t> bytes(kBase, 0);
      const std::vector<uint8_t> image = Hex(swap ? g.imageBE : g.imageLE);
      const std::vector<uint8_t> data = Hex(swap ? g.dataBE : g.dataLE);
      bytes.insert(bytes.end(), image.begin(), image.end());
      bytes.insert(bytes.end(), data.begin(), data.end());
      SqlWireIn wire{bytes.data(), bytes.data() + bytes.size(), swap};
      SqlValue got;
      // Image and base are the same address for a single value. The cell may go on pointing into
      // bytes, which therefore has to live until the comparison is done.
      ASSERT_EQ(got.unmarshal(wire, bytes.data() + kBase, bytes.data() + kBase), STS_KORVANE_SUCCESS);
      valuetest::ExpectSameValue(*want, got, swap ? "opposite order" : "same order");
    }
  }
}

// Reply edge cases: what a decoded cell looks like beyond its value.
TEST(ValueWire, ReplyValuesTakeTheirTypesFromTheWire) {
  struct Case {
    const char* type;
    int32_t declaredBefore, declared, working;
  } cases[] = {
      {"2e000000", 0, sqltype::kInteger, sqltype::kLong},    // 46: an integer
      {"1a000000", 0, sqltype::kDate, sqltype::kTimestamp},  // 26: a date
      {"1a000000", sqltype::kTimestamp, sqltype::kDate, sqltype::kTimestamp},
      {"0a000000", 0, sqltype::kBoolean, sqltype::kBoolean},           // a reply boolean works as 10
      {"32000000", sqltype::kShort, sqltype::kShort, sqltype::kLong},  // a declared type stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const std::vector<uint8_t> bytes = Hex(Image("05000000 00000000" + Z16, Z8, Z4, Z4, c.type));
    SqlValue v;
    // The declared type found in the cell takes part in the result: a kShort survives a long from
    // the wire, while a kTimestamp gives way when the wire says date.
    v.declaredType = c.declaredBefore;
    SqlWireIn wire{bytes.data(), bytes.data() + bytes.size(), false};
    ASSERT_EQ(v.unmarshal(wire, bytes.data(), bytes.data()), STS_KORVANE_SUCCESS);
    EXPECT_EQ(v.declaredType, c.declared);
    EXPECT_EQ(v.workingType, c.working);
  }
}

TEST(ValueWire, DecodedDataOfTheSameOrderStayInTheReplyBuffer) {
  const Cell list = valuetest::List<int64_t>({1, 2, 3}, sqltype::kLongList);
  const Encoded e = Encode(*list, false);
  SqlWireIn same{e.bytes.data(), e.bytes.data() + e.end, false};
  SqlValue v;
  ASSERT_EQ(v.unmarshal(same, e.bytes.data() + kBase, e.bytes.data() + kBase), STS_KORVANE_SUCCESS);
  EXPECT_FALSE(v.owned);
  EXPECT_EQ(v.data, e.bytes.data() + kBase + 64);
  EXPECT_EQ(v.count, 3u);

  const Encoded swapped = Encode(*list, true);
  SqlWireIn other{swapped.bytes.data(), swapped.bytes.data() + swapped.end, true};
  // The same cell is decoded into again and goes from borrowed data to an owned copy; the borrowed
  // block must not be freed on the way.
  ASSERT_EQ(v.unmarshal(other, swapped.bytes.data() + kBase, swapped.bytes.data() + kBase),
            STS_KORVANE_SUCCESS);
  EXPECT_TRUE(v.owned);  // converted into a copy: the reply buffer is never changed
  valuetest::ExpectSameValue(*list, v, "opposite order");

  // Decoding the same bytes twice gives the same value both times.
  SqlValue again;
  // A decoder that swapped in place would read the first element, 1, as 0x0100000000000000 on this
  // second pass.
  ASSERT_EQ(again.unmarshal(other, swapped.bytes.data() + kBase, swapped.bytes.data() + kBase),
            STS_KORVANE_SUCCESS);
  valuetest::ExpectSameValue(*list, again, "second decoding");
}

TEST(ValueWire, MarshallingTwiceWritesTheSameBytes) {
  const Cell cells[] = {valuetest::Text("a text longer than twenty-four bytes"),
                        valuetest::StringList({"x", "yz"}), valuetest::Long(1, sqltype::kBoolean)};
  for (const Cell& c : cells) {
    for (bool swap : {false, true}) {
      // Whole buffers of 512 bytes are compared, so zero fields and padding must also come out the
      // same, not only the value.
      EXPECT_EQ(Encode(*c, swap).bytes, Encode(*c, swap).bytes);
    }
  }
}

TEST(ValueWire, EncodingStopsAtTheEndOfTheBuffer) {
  const Cell text = valuetest::Text("abcdefgh");
  std::vector<uint8_t> bytes(kBase + kSqlValueImageSize + 7);
  bytes.reserve(bytes.size() + 1);  // the pointers below survive the push_back
  SqlWireOut wire{bytes.data(), bytes.data() + bytes.size(), false};
  uint8_t* image = bytes.data() + kBase;
  EXPECT_EQ(text->marshal(SqlWireOut{bytes.data(), image + 63, false}, image), nullptr);
  uint8_t* after = text->marshal(wire, image);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(text->marshalData(wire, bytes.data() + kBase, image, after), nullptr);  // 8 bytes, 7 held
  bytes.push_back(0);
  // The first wire still ends at the old limit, so the added byte counts only in a new SqlWireOut.
  // The text now ends exactly at the limit, which is allowed.
  SqlWireOut roomy{bytes.data(), bytes.data() + bytes.size(), false};
  EXPECT_EQ(text->marshalData(roomy, bytes.data() + kBase, image, after), bytes.data() + bytes.size());
}

TEST(ValueWire, DataBlocksStartAtEightByteBoundaries) {
  const Cell first = valuetest::Text("abc");
  const Cell second = valuetest::List<int64_t>({7}, sqltype::kLongList);
  std::vector<uint8_t> bytes(256, 0xCC);
  SqlWireOut wire{bytes.data(), bytes.data() + bytes.size(), false};
  uint8_t* base = bytes.data() + kBase;
  uint8_t* images = base;
  // The inner call runs first, and the address it returns is where the second image starts. All
  // images come before all data, so the data begin at 2 * 64 = 128.
  uint8_t* data = second->marshal(wire, first->marshal(wire, images));
  data = first->marshalData(wire, base, images, data);
  // The text ends at 128 + 3 = 131, and the list moves up to the next multiple of 8, 136 = 0x88.
  // The skipped bytes must be written as zeros, which shows because the buffer was filled with
  // 0xCC.
  data = second->marshalData(wire, base, images + 64, data);
  // "abc" right after the two images (offset 128), zero padding, the list at 136.
  EXPECT_EQ(ToHex(images + 40, 8), "80000000 00000000");
  EXPECT_EQ(ToHex(images + 64 + 40, 8), "88000000 00000000");
  EXPECT_EQ(ToHex(base + 128, 16), "61626300 00000000 07000000 00000000");
  EXPECT_EQ(data, base + 144);
}

// Damaged replies: each changes one field of a good reply. The decoder must refuse it
// without reading a byte past the reply (ASan watches the reads).
TEST(ValueWire, DamagedRepliesFailWithoutReadingPastThem) {
  // Apart from the first two, the cases keep offset 64 and claim more than the block there holds:
  // three ids, for example, need 12 bytes where the length says 8. Offset 0x1000 lies far behind a
  // reply of 67 bytes, and the negative one is -16.
  struct Case {
    const char* name;
    std::string image;
    // In the last two cases two lengths of 0xfffffffe would wrap to 0xfffffffc, and 0x40000001
    // elements of four bytes to just 4, so a bound checked against a 32-bit result would compare
    // the wrong number.
    std::string data;
  } cases[] = {
      {"offset past the end", Image(Z24, "00100000 00000000", Z4, "03000000", "0e000000"), "616263"},
      {"negative offset", Image(Z24, "f0ffffff ffffffff", Z4, "03000000", "0e000000"), "616263"},
      {"text longer than held", Image(Z24, kOffLE, Z4, "04000000", "0e000000"), "616263"},
      {"huge byte length", Image(Z24, kOffLE, Z4, "ffffffff", "13000000"), "00000000 00000000"},
      {"ids beyond the length", Image(Z24, kOffLE, "03000000", "08000000", "02000000"), "05000000 06000000"},
      {"boolean list longer than held", Image(Z24, kOffLE, Z4, "05000000", "0b000000"), "010001"},
      {"string list count beyond the records", Image(Z24, kOffLE, "ffffff7f", "04000000", "0f000000"),
       "00000000"},
      {"string record longer than held", Image(Z24, kOffLE, "01000000", "08000000", "0f000000"),
       "05000000 616263"},
      {"string record cut in its length", Image(Z24, kOffLE, "02000000", "06000000", "0f000000"),
       "01000000 61 00"},
      // Sizes whose sums or products would wrap in 32 bits.
      {"string records summing past 4 GB", Image(Z24, kOffLE, "02000000", "08000000", "0f000000"),
       "feffffff 61 feffffff"},
      {"boolean list whose words wrap", Image(Z24, kOffLE, Z4, "01000040", "0b000000"), "01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image = Hex(c.image);
    std::vector<uint8_t> data = Hex(c.data);
    // The reply exactly as long as its bytes, on the heap so that ASan sees its end.
    auto* reply = static_cast<uint8_t*>(std::malloc(image.size() + data.size()));
    std::memcpy(reply, image.data(), image.size());
    std::memcpy(reply + image.size(), data.data(), data.size());
    SqlWireIn wire{reply, reply + image.size() + data.size(), false};
    SqlValue v;
    EXPECT_EQ(v.unmarshal(wire, reply, reply), STS_KORVANE_FAILURE);
    // After a failure the cell is a null without data, so nothing in it points into the reply that
    // is freed below.
    EXPECT_EQ(v.workingType, sqltype::kNull);
    EXPECT_EQ(v.data, nullptr);
    std::free(reply);
  }
  // An image that is not held whole.
  std::vector<uint8_t> shortReply(63);
  SqlWireIn wire{shortReply.data(), shortReply.data() + shortReply.size(), false};
  SqlValue v;
  // 63 bytes are one short of an image. The fourth argument is the status to return on failure;
  // the calls above leave it out and get STS_KORVANE_FAILURE.
  EXPECT_EQ(v.unmarshal(wire, shortReply.data(), shortReply.data(), STS_KVS_INVFORMAT), STS_KVS_INVFORMAT);
}

// Random replies of every data-bearing type: decoding either succeeds or fails, never
// reads past the reply, and a decoded list holds no more elements than its bytes allow.
TEST(ValueWire, RandomRepliesNeverReadPastTheBytesHeld) {
  // The fixed seed gives the same replies on each run, so a failure can be repeated.
  std::mt19937 random(20240511);
  const uint32_t types[] = {2, 11, 14, 15, 19, 27, 31, 35, 39, 51, 55, 66};
  for (int round = 0; round < 3000; ++round) {
    const size_t size = 64 + random() % 64;
    auto* reply = static_cast<uint8_t*>(std::malloc(size));
    for (size_t i = 0; i < size; ++i) reply[i] = static_cast<uint8_t>(random());
    const bool swap = random() % 2 == 0;
    const uint32_t type = types[random() % (sizeof types / sizeof types[0])];
    // One offset in three is an arbitrary 32-bit number; the others lie from 64 to 135, near the
    // block and partly past the end of the reply. Count and length are mixed likewise, small in
    // about three of four rounds, so that replies can get past the first checks.
    const uint64_t offset = random() % 3 == 0 ? random() : 64 + random() % 72;
    const uint32_t count = random() % 4 == 0 ? static_cast<uint32_t>(random()) : random() % 16;
    const uint32_t length = random() % 4 == 0 ? static_cast<uint32_t>(random()) : random() % 80;
    // The fields go in by the order the decoder is told; otherwise a small count would be read as
    // a huge one whenever swap is set.
    auto put32 = [&](size_t at, uint32_t v) {
      if (swap) v = __builtin_bswap32(v);
      std::memcpy(reply + at, &v, 4);
    };
    put32(48, count);
    put32(52, length);
    put32(56, type);
    const uint64_t o = swap ? __builtin_bswap64(offset) : offset;
    std::memcpy(reply + 40, &o, 8);
    SqlWireIn wire{reply, reply + size, swap};
    SqlValue v;
    const KvStatus st = v.unmarshal(wire, reply, reply);
    // Only borrowed data must end inside the reply; a converted copy lies in a block of its own.
    if (KV_STS_SUCCESS(st) && v.data != nullptr && !v.owned) {
      EXPECT_LE(static_cast<const uint8_t*>(v.data) + v.byteLength, reply + size);
    }
    if (KV_STS_SUCCESS(st) && v.strings != nullptr) {
      for (uint32_t i = 0; i < v.count; ++i) (void)std::strlen(v.strings[i]);
    }
    std::free(reply);
  }
}

TEST(ValueWire, ClientBooleansAndReplyBooleansTravelAlike) {
  // A boolean made on the client (working 50) and one read from a reply (working 10)
  // encode to the same bytes in either order.
  const Cell client = valuetest::Long(1, sqltype::kBoolean);
  for (bool swap : {false, true}) {
    const Encoded e = Encode(*client, swap);
    SqlWireIn wire{e.bytes.data(), e.bytes.data() + e.end, swap};
    SqlValue reply;
    ASSERT_EQ(reply.unmarshal(wire, e.bytes.data() + kBase, e.bytes.data() + kBase), STS_KORVANE_SUCCESS);
    EXPECT_EQ(reply.workingType, sqltype::kBoolean);
    EXPECT_EQ(reply.payload.i64, 1);
    // The cell read back works as 10 and not 50, yet writes the same type 0a and payload, so a
    // boolean can be sent on as it came.
    EXPECT_EQ(Encode(reply, swap).bytes, e.bytes);
  }
}

}  // namespace

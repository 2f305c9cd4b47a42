// The server's half of the SQL value image: the constants of a plan request read from
// bytes written out by hand (data offsets from request byte 40), and result values
// written as reply bytes (data offsets from reply byte 32), in both byte orders.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvsqlvalue/sqlvalue.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : hex) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(std::stoi(digits.substr(i, 2), nullptr, 16));
  return out;
}

std::string Text(const SqlValue& v) { return std::string(static_cast<const char*>(v.data), v.byteLength); }

// A request: a 40-byte head, then three constant images (registers 0 to 2), then their
// data, each block at an 8-byte boundary. The head is never read by the value codec.
struct RequestBytes {
  const char* order;
  bool swap;
  std::string hex;
};

const RequestBytes kRequests[] = {
    {"same order", false,
     // head
     "30010400 00000000 00000000 00000000 94000000 00000000 00000000 00000000 00000000 00000000"
     // register 0: the long -1234 (0xFFFFFFFFFFFFFB2E)
     "2efbffff ffffffff 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"
     "00000000 00000000 00000000 00000000 32000000 00000000"
     // register 1: the text "hi", data at request byte 232 (offset 192)
     "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"
     "c0000000 00000000 00000000 02000000 0e000000 00000000"
     // register 2: the string list "x", "", data at byte 240 (offset 200), 9 record bytes
     "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"
     "c8000000 00000000 02000000 09000000 0f000000 00000000"
     // data: "hi", padding, records
     "6869 000000000000 01000000 78 00000000"},
    {"opposite order", true,
     "00040130 00000000 00000000 00000000 00000094 00000000 00000000 00000000 00000000 00000000"
     "ffffffff fffffb2e 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"
     "00000000 00000000 00000000 00000000 00000032 00000000"
     "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"
     "00000000 000000c0 00000000 00000002 0000000e 00000000"
     "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"
     "00000000 000000c8 00000002 00000009 0000000f 00000000"
     "6869 000000000000 00000001 78 00000000"},
};

TEST(SqlValueImageServer, ReadsTheConstantsOfARequest) {
  for (const RequestBytes& r : kRequests) {
    SCOPED_TRACE(r.order);
    const std::vector<uint8_t> request = Bytes(r.hex);
    ASSERT_EQ(request.size(), 40u + 3 * 64 + 17);
    SqlWireIn wire{request.data(), request.data() + request.size(), r.swap};
    const uint8_t* base = request.data() + kSqlRequestDataBase;
    SqlValue constants[3];
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(constants[i].unmarshal(wire, base + 64 * i, base, STS_KVS_INVFORMAT), STS_KORVANE_SUCCESS)
          << i;
    }
    EXPECT_EQ(constants[0].workingType, sqltype::kLong);
    EXPECT_EQ(constants[0].payload.i64, -1234);
    EXPECT_EQ(constants[1].workingType, sqltype::kString);
    EXPECT_EQ(Text(constants[1]), "hi");
    EXPECT_EQ(constants[2].workingType, sqltype::kStringList);
    ASSERT_EQ(constants[2].count, 2u);
    EXPECT_STREQ(constants[2].strings[0], "x");
    EXPECT_STREQ(constants[2].strings[1], "");
  }
}

TEST(SqlValueImageServer, RefusesConstantsWhoseDataLieOutsideTheRequest) {
  std::vector<uint8_t> request = Bytes(kRequests[0].hex);
  // Register 1's text now claims 200 bytes; register 2's list 300 records.
  request[40 + 64 + 52] = 200;
  request[40 + 128 + 48] = 0x2c;
  request[40 + 128 + 49] = 0x01;
  SqlWireIn wire{request.data(), request.data() + request.size(), false};
  const uint8_t* base = request.data() + kSqlRequestDataBase;
  SqlValue text;
  EXPECT_EQ(text.unmarshal(wire, base + 64, base, STS_KVS_INVFORMAT), STS_KVS_INVFORMAT);
  SqlValue list;
  EXPECT_EQ(list.unmarshal(wire, base + 128, base, STS_KVS_INVFORMAT), STS_KVS_INVFORMAT);
}

// Reply bytes the server writes for a long list declared integer list (-4, 3) and a
// date, the images at reply byte 32 and the list's data after them.
TEST(SqlValueImageServer, WritesResultValuesAsReplyBytes) {
  struct Order {
    bool swap;
    std::string images;
    std::string data;
  } orders[] = {
      {false,
       "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"
       "80000000 00000000 00000000 10000000 33000000 00000000"
       "10203040 50607080 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"
       "00000000 00000000 00000000 00000000 1a000000 00000000",
       "fcffffff ffffffff 03000000 00000000"},
      {true,
       "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"
       "00000000 00000080 00000000 00000010 00000033 00000000"
       "40302010 80706050 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"
       "00000000 00000000 00000000 00000000 0000001a 00000000",
       "ffffffff fffffffc 00000000 00000003"},
  };
  for (const Order& o : orders) {
    SCOPED_TRACE(o.swap ? "opposite order" : "same order");
    auto* elements = static_cast<int64_t*>(std::malloc(16));
    elements[0] = -4;
    elements[1] = 3;
    SqlValue list;
    list.initList(elements, 2, sqltype::kIntegerList, 8);
    SqlValue date;
    date.initTimestamp(kvs_timestamp{0x40302010, 0x80706050}, sqltype::kDate);

    std::vector<uint8_t> reply(32 + 128 + 16, 0xEE);
    SqlWireOut wire{reply.data(), reply.data() + reply.size(), o.swap};
    uint8_t* base = reply.data() + kSqlReplyValueBase;
    uint8_t* at = date.marshal(wire, list.marshal(wire, base));
    ASSERT_NE(at, nullptr);
    at = list.marshalData(wire, base, base, at);
    ASSERT_EQ(at, reply.data() + reply.size());
    EXPECT_EQ(std::vector<uint8_t>(base, base + 128), Bytes(o.images));
    EXPECT_EQ(std::vector<uint8_t>(base + 128, base + 144), Bytes(o.data));
  }
}

}  // namespace

// Tests of large list values moved to and from the server in parts.
#include "kvobjects/largevalue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kvbase/kvtime.h"
#include "kvobjects/valuetype.h"
#include "valuetype_testbuffer.h"

namespace largevalue_test {

// Writes lists from the caller's element form to a simulated server and reads them back, checking
// how the data is cut into parts. The test buffer takes a byte-order flag and a part size, and
// records every exchange with its offset, length and mode. Elements are converted to their wire
// size before they are split, and an element is never divided between two parts. The last test
// covers a failing exchange, writes without elements, short reads and a part too small for one
// element.
TEST(LargeListValue, BooleanListTravelsInTwoParts) {
  TestValueBuffer server(0, 64592);
  std::vector<int32_t> elems(100000);
  // A boolean shrinks from 4 caller bytes to 1 wire byte, so 100000 elements make 64592 + 35408
  // bytes.
  for (size_t i = 0; i < elems.size(); ++i) elems[i] = i % 3 == 0 ? 1 : 0;
  KvOid id = 0;
  ASSERT_EQ(KvWriteListValue(&server, &id, elems.data(), kKvBooleanList, 100000, 4, 0, 1, 0),
            STS_KORVANE_SUCCESS);
  ASSERT_EQ(server.exchanges.size(), 2u);
  EXPECT_EQ(server.exchanges[0].length, 64592u);
  EXPECT_EQ(server.exchanges[0].mode, 0);
  EXPECT_EQ(server.exchanges[1].length, 35408u);
  EXPECT_EQ(server.exchanges[1].offset, 64592u);
  EXPECT_EQ(server.exchanges[1].mode, 1);
  EXPECT_EQ(server.values[id].size(), 100000u);

  // Filled with 7, which no written element holds, so an element the read missed would show.
  std::vector<int32_t> back(100000, 7);
  ASSERT_EQ(KvReadListValue(&server, id, back.data(), kKvBooleanList, 100000, 4, 0), STS_KORVANE_SUCCESS);
  EXPECT_EQ(back, elems);
}

TEST(LargeListValue, ElementsKeepTheirValueInBothByteOrdersAcrossParts) {
  const KvTimestamp stamp = {2001, 2, 3, 4, 5, 6, 7};
  for (int swap = 0; swap <= 1; ++swap) {
    // Three 8-byte elements fit in a part of 28 bytes; the rest of the part is unused.
    TestValueBuffer server(swap, 28);
    std::vector<KvTimestamp> stamps(10, stamp);
    // Every element gets its own day, so a mix-up at a part boundary would be seen.
    for (size_t i = 0; i < stamps.size(); ++i) stamps[i].day = static_cast<uint16_t>(i + 1);
    KvOid id = 0;
    ASSERT_EQ(
        KvWriteListValue(&server, &id, stamps.data(), kKvTimestampList, 10, sizeof(KvTimestamp), 0, 0, 0),
        STS_KORVANE_SUCCESS);
    // Ten elements go out as 3 + 3 + 3 + 1.
    EXPECT_EQ(server.exchanges.size(), 4u);
    EXPECT_EQ(server.values[id].size(), 80u);
    kvs_timestamp built{};
    kvs_time_build(&stamps[0], &built);
    uint32_t first_word;
    std::memcpy(&first_word, server.values[id].data(), 4);
    EXPECT_EQ(first_word, swap ? __builtin_bswap32(built.minutes) : built.minutes);

    // A slice from element 5 reads from byte offset 40.
    std::vector<KvTimestamp> back(4);
    // Cleared so that exchanges[0] below is the first read, not the first write.
    server.exchanges.clear();
    ASSERT_EQ(KvReadListValue(&server, id, back.data(), kKvTimestampList, 4, sizeof(KvTimestamp), 5),
              STS_KORVANE_SUCCESS);
    EXPECT_EQ(server.exchanges[0].offset, 40u);
    // Element i was given day i + 1, so elements 5 to 8 carry days 6 to 9.
    EXPECT_EQ(back[0].day, 6);
    EXPECT_EQ(back[3].day, 9);
    EXPECT_EQ(back[3].microsecond, 7u);

    std::vector<int32_t> ints = {1, -2, 3};
    KvOid ints_id = 0;
    KvWriteListValue(&server, &ints_id, ints.data(), kKvIntegerList, 3, 4, 0, 0, 0);
    // The low byte of the integer 1 comes first in the unswapped form and last in the swapped one.
    EXPECT_EQ(server.values[ints_id][swap ? 3 : 0], 1);
    std::vector<int32_t> ints_back(3);
    KvReadListValue(&server, ints_id, ints_back.data(), kKvIntegerList, 3, 4, 0);
    EXPECT_EQ(ints_back, ints);
  }
}

TEST(LargeListValue, FailuresAndEdgeCases) {
  TestValueBuffer server(0, 16);
  std::vector<int64_t> longs(10, 5);
  KvOid id = 0;
  // Exchanges are counted from 0, so the second one fails. With 16-byte parts that is the one
  // carrying elements 2 and 3.
  server.FailExchange(1);
  EXPECT_EQ(KvWriteListValue(&server, &id, longs.data(), kKvLongList, 10, 8, 0, 0, 0), kTestPeerFailure);
  EXPECT_EQ(server.exchanges.size(), 2u) << "stops at the first failure";

  server.exchanges.clear();
  ASSERT_EQ(KvWriteListValue(&server, &id, longs.data(), kKvLongList, 10, 8, 0, 0, 0), STS_KORVANE_SUCCESS);
  server.exchanges.clear();
  // Start element 3 with no elements and no cut requested sends nothing. The next call differs
  // just in asking for the cut, which leaves 3 * 8 = 24 bytes.
  EXPECT_EQ(KvWriteListValue(&server, &id, nullptr, kKvLongList, 0, 8, 3, 0, 1), STS_KORVANE_SUCCESS);
  EXPECT_TRUE(server.exchanges.empty()) << "nothing to write, nothing to cut";
  EXPECT_EQ(KvWriteListValue(&server, &id, nullptr, kKvLongList, 0, 8, 3, 1, 1), STS_KORVANE_SUCCESS);
  EXPECT_EQ(server.values[id].size(), 24u) << "a cut with no elements still reaches the server";
  // The last argument 2 empties the value even though no cut is requested.
  EXPECT_EQ(KvWriteListValue(&server, &id, nullptr, kKvLongList, 0, 8, 0, 0, 2), STS_KORVANE_SUCCESS);
  EXPECT_TRUE(server.values[id].empty());

  // A server that returns fewer bytes than asked for is not read past what it sent.
  std::vector<int64_t> more(12, 9);
  // The value was emptied above, so the server has no bytes to give for the 12 elements asked for.
  EXPECT_EQ(KvReadListValue(&server, id, more.data(), kKvLongList, 12, 8, 0), STS_KORVANE_INTERNALERROR);

  TestValueBuffer tiny(0, 4);
  // A 4-byte part cannot hold a single 8-byte element, so the write is refused.
  EXPECT_EQ(KvWriteListValue(&tiny, &id, longs.data(), kKvLongList, 1, 8, 0, 0, 0),
            STS_KORVANE_INTERNALERROR);
  EXPECT_EQ(KvReadListValue(&server, id, longs.data(), kKvLongList, 0, 8, 0), STS_KORVANE_SUCCESS);

  // The second argument is the caller's element size, and the result is the size on the wire.
  EXPECT_EQ(KvLargeValueWireSize(kKvBooleanList, 4), 1u);
  EXPECT_EQ(KvLargeValueWireSize(kKvDateList, 16), 4u);
  EXPECT_EQ(KvLargeValueWireSize(kKvIntervalList, 20), 8u);
  EXPECT_EQ(KvLargeValueWireSize(kKvAudio, 1), 1u);
}

}  // namespace largevalue_test

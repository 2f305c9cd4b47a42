// The request tap sees every request packet exactly as the server receives it, and
// nothing once cleared: the benchmarks replay these bytes on a bare socket.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kvrpc/kvs_ops.h"
#include "request_tap.h"
#include "test_peer.h"

namespace request_tap_test {

using kvrpc::testing::PeerCall;
using kvrpc::testing::PeerEnvironment;
using kvrpc::testing::TestPeer;

void Record(void* packets, const uint8_t* packet, uint32_t length) {
  static_cast<std::vector<std::vector<uint8_t>>*>(packets)->emplace_back(packet, packet + length);
}

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

TEST(RequestTapTest, SeesEachRequestAsSentAndNothingOnceCleared) {
  TestPeer peer;
  peer.Handle("kvs_time", [](PeerCall& call) {
    const uint32_t now = 1234;
    std::memcpy(call.args[0].pointer, &now, 4);
    return KvStatus{1};
  });
  PeerEnvironment env;
  env.PointAt(peer);
  std::vector<std::vector<uint8_t>> packets;
  kvrpc::SetRequestTap(&Record, &packets);
  kvs_rpc_connection* handle = nullptr;
  ASSERT_EQ(1u, kvs_connect(&handle, "127.0.0.1", "TAPDB", "user", "secret", "kvsoos", 0, 0));
  int32_t now = 0;
  ASSERT_EQ(1u, kvs_time(&now));
  ASSERT_EQ(1u, kvs_time(&now));
  kvrpc::SetRequestTap(nullptr, nullptr);
  ASSERT_EQ(1u, kvs_time(&now));
  EXPECT_EQ(1u, kvs_disconnect(handle));

  // The surface call and two calls: the third call came after the tap was cleared.
  const std::vector<std::vector<uint8_t>> received = peer.Requests();
  ASSERT_EQ(packets.size(), 3u);
  ASSERT_EQ(received.size(), 4u);
  for (size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    const std::vector<uint8_t>& packet = packets[i];
    ASSERT_GT(packet.size(), 8u);
    EXPECT_EQ(Load32(packet.data()), 0x010F020Eu);  // packet magic
    const uint32_t payload = Load32(packet.data() + 4);
    ASSERT_EQ(payload, packet.size() - 8);
    ASSERT_GE(received[i].size(), payload);
    EXPECT_EQ(0, std::memcmp(packet.data() + 8, received[i].data(), payload));
  }
}

}  // namespace request_tap_test

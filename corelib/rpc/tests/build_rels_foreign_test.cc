// The relationship builds against a server of the other byte order: the object that
// the server names when a build fails comes back in host order.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kvrpc/kvs_ops.h"
#include "test_peer.h"

namespace build_rels_foreign_test {

using kvrpc::testing::PeerCall;
using kvrpc::testing::PeerEnvironment;
using kvrpc::testing::PeerOptions;
using kvrpc::testing::TestPeer;

// Runs both relationship builds against an in-process peer set to the other byte order. Its
// handlers write a byte-reversed object number into the last argument and return the status the
// test has chosen, so the client must convert that output for a success and for a failure alike.
// The four bytes of the constant differ, which makes a missing conversion visible as 0x04030201.
constexpr uint32_t kFailing = 0x01020304;

class BuildRelsForeignTest : public ::testing::Test {
 protected:
  BuildRelsForeignTest() : peer_(Foreign()) {
    for (const char* name : {"kvs_mob_build_rels", "kvs_mob_build_m2m_rels"}) {
      // The handler reads answer_ through this at call time, so the test can change the result
      // between calls.
      peer_.Handle(name, [this](PeerCall& call) {
        const uint32_t value = __builtin_bswap32(kFailing);
        std::memcpy(call.args[call.arg_count - 1].pointer, &value, 4);
        return answer_;
      });
    }
  }
  void SetUp() override {
    env_.PointAt(peer_);
    ASSERT_EQ(1u, kvs_connect(&handle_, "127.0.0.1", "OPSDB", "user", "secret", "kvsoos", 0, 0));
    ASSERT_EQ(1u, kvs_rpc_client_swap(handle_));
  }
  void TearDown() override {
    if (handle_ != nullptr) kvs_disconnect(handle_);
  }
  static PeerOptions Foreign() {
    PeerOptions options;
    options.foreign_byte_order = true;
    return options;
  }

  // Declared before env_, so the peer is destroyed after the environment that was pointed at it.
  TestPeer peer_;
  PeerEnvironment env_;
  kvs_rpc_connection* handle_ = nullptr;
  KvStatus answer_ = 1;
};

TEST_F(BuildRelsForeignTest, FailingObjectIsConvertedWhateverTheResult) {
  for (const KvStatus answer : {KvStatus{1}, KvStatus{STS_KVS_IDXKEYNOTFOUND}}) {
    answer_ = answer;
    uint32_t first[1] = {11};
    uint32_t second[1] = {12};
    int32_t failing = 0;
    EXPECT_EQ(answer, kvs_mob_build_rels(1, first, 1, second, 1, 5, 6, nullptr, 0, 0, 0, &failing));
    EXPECT_EQ(kFailing, static_cast<uint32_t>(failing)) << std::hex << answer;

    // Cleared so that the value from the first build cannot satisfy the second check.
    failing = 0;
    EXPECT_EQ(answer,
              kvs_mob_build_m2m_rels(1, first, 1, second, 1, 5, 6, 7, nullptr, 0, 0, 0, 0, 0, &failing));
    EXPECT_EQ(kFailing, static_cast<uint32_t>(failing)) << std::hex << answer;
    // The caller's input array must keep its host-order value after both calls.
    EXPECT_EQ(11u, first[0]);
  }
}

}  // namespace build_rels_foreign_test

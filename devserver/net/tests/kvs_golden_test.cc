// Exact bytes: the server decodes the requests that the client library's own
// tests pin down, and answers with the reply layout byte for byte, in its own
// byte order or, in the test mode, in the other one.
#include <gtest/gtest.h>

#include <cstring>

#include "kvrpc/callbuf.h"
#include "kvs_test_env.h"
#include "operations.h"
#include "raw_client.h"

namespace kvs::testing {
namespace {

// The named kvs_time request (one out argument by reference, 4 bytes).
Bytes NamedTimeRequest() {
  Bytes expected = Words({RPC_BUF_IN_ID, 56, 0, 1});
  Bytes name(32, 0);
  std::memcpy(name.data(), "kvs_time", 8);
  Append(&expected, name);
  Append(&expected, {0x00, 0x00, 0x02, 0x02, 0x04, 0x00, 0x00, 0x00});
  Append(&expected, Words({0, 0, RPC_BUF_INOUT_ID, 24, 3, 0}));
  return expected;
}

// The same call by the number the server gave.
Bytes NumberedTimeRequest(uint32_t number) {
  Bytes request = Words({RPC_BUF_IN_ID, 24, number, 1});
  Append(&request, {0x00, 0x00, 0x02, 0x02, 0x04, 0x00, 0x00, 0x00});
  Append(&request, Words({0, 0, RPC_BUF_INOUT_ID, 24, 3, 0}));
  return request;
}

uint32_t Word(const Bytes& bytes, size_t offset, bool reversed) {
  uint32_t v;
  std::memcpy(&v, bytes.data() + offset, 4);
  return reversed ? __builtin_bswap32(v) : v;
}

class KvsGoldenTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    installation_.WriteConfig("gold", false);
    ServerOptions options;
    options.foreign_byte_order = GetParam();
    server_ = StartServer("gold", options);
    ASSERT_NE(server_, nullptr);
  }

  // Checks a reply that carries a call status only: 16 trailer bytes and the
  // 24-byte reply header.
  void ExpectCallStatus(const Bytes& reply, KvStatus status) {
    const bool r = GetParam();
    ASSERT_EQ(reply.size(), 40u);
    EXPECT_EQ(Word(reply, 0, r), RPC_BUF_INOUT_ID);
    EXPECT_EQ(Word(reply, 16, r), RPC_BUF_REPLY_ID);
    EXPECT_EQ(Word(reply, 20, r), 24u);
    EXPECT_EQ(Word(reply, 24, r), status);
    EXPECT_EQ(Word(reply, 28, r), 0u);
  }

  TestInstallation installation_;
  std::unique_ptr<Server> server_;
};

TEST_P(KvsGoldenTest, TimeByNameThenByNumber) {
  const bool r = GetParam();
  RawClient client(server_->lookup_port());
  ASSERT_EQ(client.Lookup("GOLD"), 10u);
  kvrpc::ServerHello hello;
  ASSERT_TRUE(client.Hello("tester", "", 0, &hello));
  EXPECT_EQ(hello.swap, r ? 1u : 0u);
  EXPECT_EQ(hello.port_size, 65536u);
  EXPECT_EQ(hello.machine, r ? 2 : 1);

  Bytes reply;
  ASSERT_TRUE(client.SendPacket(SurfaceRequest("kvsoos")));
  ASSERT_TRUE(client.ReceivePacket(&reply));
  ASSERT_EQ(reply.size(), 40u);      // trailer from T + 8, reply header, no blocks
  EXPECT_EQ(Word(reply, 8, r), 5u);  // state: reply written
  EXPECT_EQ(Word(reply, 24, r), 0u);
  EXPECT_EQ(Word(reply, 28, r), 1u);

  const uint32_t number = FunctionNumberOf(kvrpc::kOp_kvs_time);
  for (const Bytes& request : {NamedTimeRequest(), NumberedTimeRequest(number)}) {
    ASSERT_TRUE(client.SendPacket(request));
    ASSERT_TRUE(client.ReceivePacket(&reply));
    // T + 8 .. T + L + R with L = 24 and R = 24 + one 16-byte out block.
    ASSERT_EQ(reply.size(), 56u);
    EXPECT_EQ(Word(reply, 0, r), RPC_BUF_INOUT_ID);
    EXPECT_EQ(Word(reply, 4, r), 24u);
    EXPECT_EQ(Word(reply, 8, r), 5u);
    EXPECT_EQ(Word(reply, 16, r), RPC_BUF_REPLY_ID);
    EXPECT_EQ(Word(reply, 20, r), 40u);
    EXPECT_EQ(Word(reply, 24, r), 0u);      // call status
    EXPECT_EQ(Word(reply, 28, r), 1u);      // result
    EXPECT_EQ(Word(reply, 32, r), number);  // number to cache
    // The block's 64-bit length, then the time in the server's order.
    const Bytes length(reply.begin() + 40, reply.begin() + 48);
    EXPECT_EQ(length, r ? (Bytes{0, 0, 0, 0, 0, 0, 0, 4}) : (Bytes{4, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Word(reply, 48, r), server_->LogicalTime());
  }
}

TEST_P(KvsGoldenTest, RefusalsTravelAsCallStatus) {
  RawClient client(server_->lookup_port());
  Bytes reply;
  ASSERT_EQ(client.Lookup("gold"), 10u);
  kvrpc::ServerHello hello;
  ASSERT_TRUE(client.Hello("tester", "", 0, &hello));

  // Before a surface is named nothing else is served.
  ASSERT_TRUE(client.SendPacket(NamedTimeRequest()));
  ASSERT_TRUE(client.ReceivePacket(&reply));
  ExpectCallStatus(reply, STS_RPC_UNKNOWNSURF);

  ASSERT_TRUE(client.SendPacket(SurfaceRequest("kvsfoo")));
  ASSERT_TRUE(client.ReceivePacket(&reply));
  ExpectCallStatus(reply, STS_RPC_UNKNOWNSURF);

  ASSERT_TRUE(client.SendPacket(SurfaceRequest("kvsmon")));
  ASSERT_TRUE(client.ReceivePacket(&reply));

  // A name or number the table does not have.
  Bytes unknown = NamedTimeRequest();
  std::memcpy(unknown.data() + 16, "kvs_no_such_op\0", 15);
  ASSERT_TRUE(client.SendPacket(unknown));
  ASSERT_TRUE(client.ReceivePacket(&reply));
  ExpectCallStatus(reply, KV_STS_WITH_SEV(STS_RPC_FUNCNOTFOUND, KV_SEV_ERROR));
  ASSERT_TRUE(client.SendPacket(NumberedTimeRequest(kvrpc::kOpCount + 1)));
  ASSERT_TRUE(client.ReceivePacket(&reply));
  ExpectCallStatus(reply, KV_STS_WITH_SEV(STS_RPC_FUNCNOTFOUND, KV_SEV_ERROR));

  // kvs_time with its one argument sent in, not out: the table does not match.
  Bytes mismatched = Words({RPC_BUF_IN_ID, 40, FunctionNumberOf(kvrpc::kOp_kvs_time), 1});
  Append(&mismatched, {0x00, 0x00, 0x01, 0x02, 0x04, 0x00, 0x00, 0x00});
  Append(&mismatched, Words({4, 0, 9, 0}));
  Append(&mismatched, Words({0, 0, RPC_BUF_INOUT_ID, 24, 3, 0}));
  ASSERT_TRUE(client.SendPacket(mismatched));
  ASSERT_TRUE(client.ReceivePacket(&reply));
  ExpectCallStatus(reply, STS_RPC_BUFINVCALLFORM);

  // The session goes on.
  ASSERT_TRUE(client.SendPacket(NamedTimeRequest()));
  ASSERT_TRUE(client.ReceivePacket(&reply));
  EXPECT_EQ(Word(reply, 28, GetParam()), 1u);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, KvsGoldenTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "OtherByteOrder" : "SameByteOrder";
                         });

}  // namespace
}  // namespace kvs::testing

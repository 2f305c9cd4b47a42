// The client library against the server: surfaces, time, server information
// and the unsupported answer, in both byte orders.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "kvbase/status.h"
#include "kvrpc/kvs_ops.h"
#include "kvrpc/rpc.h"
#include "kvs_test_env.h"

namespace kvs::testing {
namespace {

// Each test body runs twice, once per byte order, against a server started afresh for the database
// "demo". SetUp writes the configuration, starts the server and then points the client library at
// its lookup port, which is known only once the server runs.
class KvsConnectTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    installation_.WriteConfig("demo", false);
    ServerOptions options;
    options.foreign_byte_order = GetParam();
    server_ = StartServer("demo", options);
    // A fatal failure here makes googletest skip the test body, so the tests can use server_
    // without checking it.
    ASSERT_NE(server_, nullptr);
    PointClientsAt(&installation_, server_->lookup_port());
  }

  // Hands back the raw status, so a test can expect either 1 or a particular refusal. It sends no
  // user or password.
  KvStatus Connect(const char* surface, kvs_rpc_connection** handle) {
    return kvs_connect(handle, "127.0.0.1", "demo", nullptr, nullptr, surface, 0, 0);
  }

  TestInstallation installation_;
  // Declared after installation_, so it is destroyed first, while the installation still exists.
  std::unique_ptr<Server> server_;
};

TEST_P(KvsConnectTest, EverySurfaceServesTimeAndServerInformation) {
  for (const char* surface : {"kvsoos", "kvsoper", "kvsmon", "kvsadmin", "kvsbase"}) {
    SCOPED_TRACE(surface);
    kvs_rpc_connection* handle = nullptr;
    ASSERT_EQ(Connect(surface, &handle), 1u);
    EXPECT_EQ(kvs_rpc_client_swap(handle), GetParam() ? 1u : 0u);
    EXPECT_EQ(kvs_rpc_big_endian_machine(handle), GetParam() ? 1 : 0);
    EXPECT_EQ(kvs_rpc_port_size(handle), 65536);

    // Twice: the second call travels by the number the first reply gave.
    for (int round = 0; round < 2; ++round) {
      int32_t now = 0;
      EXPECT_EQ(kvs_time(&now), 1u);
      EXPECT_EQ(now, static_cast<int32_t>(server_->LogicalTime()));
    }

    kvs_server_info info;
    // The filler makes the zeros expected below meaningful: last_backup and times[1][0] read 0
    // only if the call wrote them.
    std::memset(&info, 0xEE, sizeof(info));
    ASSERT_EQ(kvs_get_server_info(&info, sizeof(info)), 1u);
    EXPECT_EQ(info.server_version[0], 7);
    EXPECT_EQ(info.server_version[1], 0);
    EXPECT_EQ(info.server_version[2], 9);
    EXPECT_EQ(info.page_size, 8192u);
    EXPECT_EQ(info.last_backup, 0u);
    EXPECT_EQ(info.times[0][0], server_->start_time().minutes);
    EXPECT_EQ(info.times[0][1], server_->start_time().microseconds);
    EXPECT_EQ(info.times[1][0], 0u);

    EXPECT_EQ(kvs_install_process_handler(), 1u);
    EXPECT_EQ(kvs_disconnect(handle), 1u);
  }
}

TEST_P(KvsConnectTest, OperationsNotYetServedAnswerUnsupported) {
  kvs_rpc_connection* handle = nullptr;
  ASSERT_EQ(Connect("kvsoper", &handle), 1u);
  EXPECT_EQ(kvs_clear_cache(), KV_STS_WITH_SEV(STS_KVS_UNSUPPORTED, KV_SEV_ERROR));
  EXPECT_EQ(kvs_obj_read_loop(0), KV_STS_WITH_SEV(STS_KVS_UNSUPPORTED, KV_SEV_ERROR));
  // The channel is still good afterwards.
  int32_t now = 0;
  EXPECT_EQ(kvs_time(&now), 1u);
  EXPECT_EQ(kvs_disconnect(handle), 1u);
}

TEST_P(KvsConnectTest, UnknownSurfaceAndUnknownDatabaseAreRefused) {
  kvs_rpc_connection* handle = nullptr;
  EXPECT_EQ(Connect("kvsnothing", &handle), STS_KVS_NOSUCHSURFACE);
  // Calls the library directly, since Connect() fixes the database name to "demo".
  EXPECT_EQ(kvs_connect(&handle, "127.0.0.1", "other", nullptr, nullptr, "kvsoos", 0, 0),
            STS_KVS_NOSUCHSERVER);
  // Neither refusal disturbs a good connect afterwards.
  ASSERT_EQ(Connect("kvsoos", &handle), 1u);
  EXPECT_EQ(kvs_disconnect(handle), 1u);
}

TEST_P(KvsConnectTest, ManyClientsAtOnce) {
  constexpr int kClients = 8;
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&] {
      kvs_rpc_connection* handle = nullptr;
      // A client that fails here leaves the count short, and the check after the joins reports it.
      if (Connect("kvsoos", &handle) != 1u) return;
      int32_t now = 0;
      bool ok = true;
      // Once one call fails, the short circuit skips the remaining ones and ok stays false.
      for (int call = 0; call < 20; ++call) ok = ok && kvs_time(&now) == 1u;
      if (kvs_disconnect(handle) == 1u && ok) good++;
    });
  }
  // The joins must come first: the threads use good by reference, and its value is final only when
  // they have ended.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(good.load(), kClients);
}

TEST_P(KvsConnectTest, ShutdownAnswersBeforeTheServerGoes) {
  kvs_rpc_connection* other = nullptr;
  kvs_rpc_connection* handle = nullptr;
  ASSERT_EQ(Connect("kvsoper", &other), 1u);
  // Connected last, so the shutdown calls below go over this connection while the other one counts
  // as the second client.
  ASSERT_EQ(Connect("kvsoper", &handle), 1u);
  // Another client is connected: only a forced shutdown goes ahead.
  EXPECT_EQ(kvs_shutdown(0), STS_KVS_NONEXCLUSIVE);
  EXPECT_EQ(kvs_shutdown(1 | 2), 1u);
  // Waits for the stop that the client's request set off; Stop() comes only after it.
  server_->WaitForStop();
  server_->Stop();
  EXPECT_EQ(kvs_disconnect(handle), 1u);
  EXPECT_EQ(kvs_disconnect(other), 1u);
  // Nothing answers at the lookup port any more, so the status differs from the
  // STS_KVS_NOSUCHSERVER that a running server gives for an unknown database.
  EXPECT_EQ(Connect("kvsoper", &handle), STS_KVS_PMCONFAILED);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, KvsConnectTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // The text becomes the end of the test's name, so it must be unique per
                           // value and free of spaces and punctuation.
                           return info.param ? "OtherByteOrder" : "SameByteOrder";
                         });

}  // namespace
}  // namespace kvs::testing

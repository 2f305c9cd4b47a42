// A server that stops while a client waits for events ends the wait at once instead of
// holding the session, and with it the stop, until the wait's own time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "kvbase/status.h"
#include "kvrpc/kvs_ops.h"
#include "kvrpc/rpc.h"
#include "kvs_test_env.h"
#include "operations.h"

namespace kvs::testing {
namespace {

constexpr KvStatus kOk = 1;

class EventWaitStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installation_.WriteConfig("evstop", false);
    ServerOptions options;
    options.action = "initialize";
    server_ = StartServer("evstop", options);
    ASSERT_NE(server_, nullptr);
    PointClientsAt(&installation_, server_->lookup_port());
    ASSERT_EQ(kvs_connect(&listener_, "127.0.0.1", "evstop", nullptr, nullptr, "kvsoos", 0, 0), kOk);
    uint64_t wanted = 0x1;
    ASSERT_EQ(kvs_event_subscribe(&wanted), kOk);
  }
  void TearDown() override {
    if (listener_ != nullptr) kvs_disconnect(listener_);
  }

  // A wait longer than any the server grants, on a thread of its own.
  std::future<KvStatus> StartWaiting() {
    std::promise<void> started;
    auto waiter = std::async(std::launch::async, [this, &started] {
      uint64_t occurred = 0;
      kvs_rpc_set_handle(listener_);
      started.set_value();
      return kvs_event_wait(600000, &occurred);
    });
    started.get_future().wait();
    // Let the wait reach the server; one that arrives after the close is refused alike.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return waiter;
  }

  TestInstallation installation_;
  std::unique_ptr<Server> server_;
  kvs_rpc_connection* listener_ = nullptr;
};

TEST_F(EventWaitStopTest, ClosingTheWaitsAnswersAWaitingSessionAsDisconnected) {
  std::future<KvStatus> waiter = StartWaiting();
  CloseEventWaits(server_.get());
  EXPECT_EQ(waiter.get(), STS_KVS_DISCONNECT);
  // Later waits are refused the same way; the session itself still answers.
  uint64_t occurred = 0;
  EXPECT_EQ(kvs_event_wait(600000, &occurred), STS_KVS_DISCONNECT);
  uint64_t signalled = 0x1;
  EXPECT_EQ(kvs_event_notify(&signalled), kOk);
}

TEST_F(EventWaitStopTest, StopWithAWaitingSessionReturns) {
  std::future<KvStatus> waiter = StartWaiting();
  server_->Stop();
  const KvStatus status = waiter.get();
  EXPECT_FALSE(KV_STS_SUCCESS(status)) << std::hex << status;
  EXPECT_NE(KV_STS_WITH_SEV(status, 0), KV_STS_WITH_SEV(STS_KVS_EVTTIMEOUT, 0)) << std::hex << status;
}

}  // namespace
}  // namespace kvs::testing

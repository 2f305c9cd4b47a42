// The event operations of the server through the client library, in both byte orders:
// subscriptions per session, notifications from any session, waits that time out or wake,
// and the answers without a subscription.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "kvbase/status.h"
#include "kvrpc/kvs_ops.h"
#include "kvrpc/rpc.h"
#include "kvs_test_env.h"

namespace kvs::testing {
namespace {

constexpr KvStatus kOk = 1;

class EventOperationsTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    installation_.WriteConfig("events", false);
    ServerOptions options;
    options.action = "initialize";
    options.foreign_byte_order = GetParam();
    server_ = StartServer("events", options);
    ASSERT_NE(server_, nullptr);
    PointClientsAt(&installation_, server_->lookup_port());
    listener_ = Connect();
    signaller_ = Connect();
    ASSERT_NE(listener_, nullptr);
    ASSERT_NE(signaller_, nullptr);
  }
  void TearDown() override {
    for (kvs_rpc_connection* handle : {listener_, signaller_}) {
      if (handle != nullptr) EXPECT_EQ(kvs_disconnect(handle), kOk);
    }
  }

  kvs_rpc_connection* Connect() {
    kvs_rpc_connection* handle = nullptr;
    EXPECT_EQ(kvs_connect(&handle, "127.0.0.1", "events", nullptr, nullptr, "kvsoos", 0, 0), kOk);
    return handle;
  }
  KvStatus On(kvs_rpc_connection* handle) { return kvs_rpc_set_handle(handle); }

  TestInstallation installation_;
  std::unique_ptr<Server> server_;
  kvs_rpc_connection* listener_ = nullptr;
  kvs_rpc_connection* signaller_ = nullptr;
};

TEST_P(EventOperationsTest, NotifiedEventsReachSubscribersOnly) {
  // Both words of the set travel, in whichever order the server speaks.
  uint64_t wanted = 0x0000000100000005ull;
  ASSERT_EQ(On(listener_), kOk);
  ASSERT_EQ(kvs_event_subscribe(&wanted), kOk);
  EXPECT_EQ(wanted, 0x0000000100000005ull);

  ASSERT_EQ(On(signaller_), kOk);
  uint64_t signalled = 0x0000000100000006ull;
  ASSERT_EQ(kvs_event_notify(&signalled), kOk);
  uint64_t occurred = 0;
  // The signaller has no subscription of its own.
  EXPECT_EQ(kvs_event_wait(0, &occurred), STS_KVS_NOEVTACTIVE);

  ASSERT_EQ(On(listener_), kOk);
  ASSERT_EQ(kvs_event_wait(1000, &occurred), kOk);
  EXPECT_EQ(occurred, 0x0000000100000004ull);
  // Collected events are gone; a notify of unwanted events leaves nothing to collect.
  ASSERT_EQ(On(signaller_), kOk);
  uint64_t unwanted = 0x8;
  ASSERT_EQ(kvs_event_notify(&unwanted), kOk);
  ASSERT_EQ(On(listener_), kOk);
  EXPECT_EQ(kvs_event_wait(50, &occurred), STS_KVS_EVTTIMEOUT);
  EXPECT_EQ(kvs_event_wait(0, &occurred), STS_KVS_EVTTIMEOUT);
}

TEST_P(EventOperationsTest, WaitWakesWhenAnotherSessionNotifies) {
  uint64_t wanted = 0x2;
  ASSERT_EQ(On(listener_), kOk);
  ASSERT_EQ(kvs_event_subscribe(&wanted), kOk);
  std::promise<void> started;
  auto waiter = std::async(std::launch::async, [&] {
    uint64_t occurred = 0;
    EXPECT_EQ(kvs_rpc_set_handle(listener_), kOk);
    started.set_value();
    const KvStatus status = kvs_event_wait(20000, &occurred);
    return std::make_pair(status, occurred);
  });
  started.get_future().wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(On(signaller_), kOk);
  uint64_t signalled = 0x3;
  ASSERT_EQ(kvs_event_notify(&signalled), kOk);
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto [status, occurred] = waiter.get();
  EXPECT_EQ(status, kOk);
  EXPECT_EQ(occurred, 0x2u);
}

TEST_P(EventOperationsTest, SubscriptionRulesAndSessionEnd) {
  uint64_t none = 0;
  uint64_t occurred = 0;
  ASSERT_EQ(On(listener_), kOk);
  EXPECT_EQ(kvs_event_subscribe(&none), STS_KVS_REGISTEREVTFAIL);
  EXPECT_EQ(kvs_event_unsubscribe(), STS_KVS_NOEVTACTIVE);
  // Subscriptions add up until cancelled.
  uint64_t first = 0x1;
  uint64_t second = 0x4;
  ASSERT_EQ(kvs_event_subscribe(&first), kOk);
  ASSERT_EQ(kvs_event_subscribe(&second), kOk);
  uint64_t both = 0x5;
  ASSERT_EQ(kvs_event_notify(&both), kOk);  // a subscriber hears its own notifications
  ASSERT_EQ(kvs_event_wait(1000, &occurred), kOk);
  EXPECT_EQ(occurred, 0x5u);
  ASSERT_EQ(kvs_event_unsubscribe(), kOk);
  EXPECT_EQ(kvs_event_wait(0, &occurred), STS_KVS_NOEVTACTIVE);

  // Once a subscriber has left, the others carry on.
  kvs_rpc_connection* leaving = Connect();
  ASSERT_NE(leaving, nullptr);
  ASSERT_EQ(kvs_event_subscribe(&first), kOk);
  ASSERT_EQ(kvs_disconnect(leaving), kOk);
  ASSERT_EQ(On(signaller_), kOk);
  ASSERT_EQ(kvs_event_subscribe(&first), kOk);
  ASSERT_EQ(kvs_event_notify(&first), kOk);
  ASSERT_EQ(kvs_event_wait(1000, &occurred), kOk);
  EXPECT_EQ(occurred, 0x1u);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, EventOperationsTest, ::testing::Bool());

}  // namespace
}  // namespace kvs::testing

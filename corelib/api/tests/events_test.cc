// Events between two connections of a development server: subscribing, signalling,
// waiting with a time-out, both words of an event set, and unsubscribing.
#include <chrono>
#include <future>
#include <thread>

#include "api_test_support.h"
#include "live_server.h"

namespace events_test {

// Needs no server and therefore stands outside the KVS_PROGRAM_PATH condition.
TEST(EventsArguments, NullContextAndOutput) {
  KvEventSet events = 5;
  EXPECT_EQ(KvCtxEventSubscribe(nullptr, 1, 0), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxEventUnsubscribe(nullptr), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxEventNotify(nullptr, 1, 0), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxEventWait(nullptr, 0, &events), STS_KORVANE_NULLPOINTER);
  KvContext* ctx = nullptr;
  ASSERT_EQ(KvCtxAllocateContext(&ctx), STS_KORVANE_SUCCESS);
  // The context was never connected, yet the answer is NULLPOINTER: the missing output is reported
  // ahead of any connection error.
  EXPECT_EQ(KvCtxEventWait(ctx, 0, nullptr), STS_KORVANE_NULLPOINTER);
  EXPECT_EQ(KvCtxFreeContext(ctx), STS_KORVANE_SUCCESS);
}

#ifdef KVS_PROGRAM_PATH

// Gives each test its own server and two separate connections, so a signal has to travel through
// the server to reach the listener.
class EventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp() bypasses the test body, but TearDown() still runs, with both contexts
    // null.
    if (!server_.Available()) GTEST_SKIP() << "the development server is not built";
    ASSERT_TRUE(server_.Start()) << server_.Log();
    for (KvContext** ctx : {&listener_, &signaller_}) {
      ASSERT_EQ(KvCtxAllocateContext(ctx), STS_KORVANE_SUCCESS);
      ASSERT_EQ(KvCtxConnectDatabase(*ctx, "localhost", "demo", nullptr, nullptr), STS_KORVANE_SUCCESS)
          << KvError() << "\n" << server_.Log();
    }
  }
  void TearDown() override {
    for (KvContext* ctx : {listener_, signaller_}) {
      // Null after a skip or when SetUp() stopped early; such a context has nothing to disconnect
      // or free.
      if (ctx == nullptr) continue;
      EXPECT_EQ(KvCtxDisconnectDatabase(ctx), STS_KORVANE_SUCCESS) << KvError();
      EXPECT_EQ(KvCtxFreeContext(ctx), STS_KORVANE_SUCCESS);
    }
  }

  // Being a member, the server is destroyed only after TearDown(), so it is still there for the
  // disconnects.
  kvtest::LiveServer server_{KVS_PROGRAM_PATH};
  KvContext* listener_ = nullptr;
  KvContext* signaller_ = nullptr;
};

TEST_F(EventsTest, SignalledEventsReachTheSubscriber) {
  // The first mask is the low word of the event set and the second the high word: bits 0 and 2
  // low, bit 0 high.
  ASSERT_EQ(KvCtxEventSubscribe(listener_, 0x5, 0x1), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxEventNotify(signaller_, 0x4, 0x0), STS_KORVANE_SUCCESS) << KvError();
  KvEventSet events = 0;
  ASSERT_EQ(KvCtxEventWait(listener_, 1000, &events), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(events, 0x4u);

  // Only subscribed events arrive; those signalled before a wait are gathered by it.
  ASSERT_EQ(KvCtxEventNotify(signaller_, 0x2, 0x1), STS_KORVANE_SUCCESS);
  // Two signals precede one wait. Of the first, low 0x2 is not subscribed and only high 0x1
  // counts; the second adds low 0x1.
  ASSERT_EQ(KvCtxEventNotify(signaller_, 0x1, 0x0), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvCtxEventWait(listener_, 1000, &events), STS_KORVANE_SUCCESS) << KvError();
  // The high word sits 32 bits up, giving 0x100000001. The 0x4 from before is absent because the
  // earlier wait consumed it.
  EXPECT_EQ(events, (uint64_t{1} << 32) | 0x1u);
}

TEST_F(EventsTest, WaitTimesOutAndStateStays) {
  ASSERT_EQ(KvCtxEventSubscribe(listener_, 0x8, 0), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxEventNotify(signaller_, 0x10, 0), STS_KORVANE_SUCCESS);
  // Starts non-zero so that the check for 0 below proves the time-out wrote the output.
  KvEventSet events = 7;
  EXPECT_TRUE(kvtest::FailsWith(KvCtxEventWait(listener_, 100, &events), STS_KORVANE_TIMEOUT,
                                "No resources obtained due to short wait time"));
  EXPECT_EQ(events, 0u);
  EXPECT_EQ(listener_->State(), CONNECTED);

  // A time-out inside a transaction does not abort it.
  ASSERT_EQ(KvCtxStartTransaction(listener_, 0), STS_KORVANE_SUCCESS) << KvError();
  // With a wait time of 0 and nothing pending, the answer is still TIMEOUT, not success with an
  // empty set.
  EXPECT_EQ(KvCtxEventWait(listener_, 0, &events), STS_KORVANE_TIMEOUT);
  EXPECT_EQ(listener_->State(), TRANSACTION);
  EXPECT_EQ(KvCtxAbortTransaction(listener_), STS_KORVANE_SUCCESS);
}

// A waiter blocked on the server wakes when another connection signals.
TEST_F(EventsTest, BlockedWaiterWakesOnNotify) {
  ASSERT_EQ(KvCtxEventSubscribe(listener_, 0, 0x80000000u), STS_KORVANE_SUCCESS) << KvError();
  std::promise<void> waiting;
  auto waiter = std::async(std::launch::async, [&] {
    KvEventSet events = 0;
    // Only tells that the thread is running, not that it is waiting already, so the pause below
    // gives it time to block. A signal sent too early would still be gathered, but without testing
    // the wake-up.
    waiting.set_value();
    // The 20 seconds exceed the 10 the main thread allows, so a waiter that is ready in time was
    // woken and did not time out.
    const KvStatus st = KvCtxEventWait(listener_, 20000, &events);
    return std::make_pair(st, events);
  });
  waiting.get_future().wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(KvCtxEventNotify(signaller_, 0, 0x80000000u), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto [status, events] = waiter.get();
  EXPECT_EQ(status, STS_KORVANE_SUCCESS);
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined; the expected set
  // is 0x8000000000000000, the topmost bit.
  EXPECT_EQ(events, uint64_t{0x80000000u} << 32);
}

TEST_F(EventsTest, NoSubscription) {
  KvEventSet events = 0;
  const std::string kNoEvents = "No events has been subscribed to";
  EXPECT_TRUE(kvtest::FailsWith(KvCtxEventWait(listener_, 0, &events), STS_KORVANE_NOEVENTACTIVE, kNoEvents));
  // Both masks empty is refused, so it cannot serve as a way to unsubscribe.
  EXPECT_TRUE(kvtest::FailsWith(KvCtxEventSubscribe(listener_, 0, 0), STS_KORVANE_EVENTSUBSCRIBEFAIL,
                                "Failed to subscribe to events"));
  ASSERT_EQ(KvCtxEventSubscribe(listener_, 0x3, 0), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvCtxEventUnsubscribe(listener_), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxEventNotify(signaller_, 0x3, 0), STS_KORVANE_SUCCESS);
  EXPECT_EQ(KvCtxEventWait(listener_, 0, &events), STS_KORVANE_NOEVENTACTIVE);
  EXPECT_EQ(KvCtxEventUnsubscribe(listener_), STS_KORVANE_NOEVENTACTIVE);
  // Nobody listening is no failure for the signaller.
  EXPECT_EQ(KvCtxEventNotify(signaller_, 0x3, 0), STS_KORVANE_SUCCESS);
}

#endif  // KVS_PROGRAM_PATH

}  // namespace events_test

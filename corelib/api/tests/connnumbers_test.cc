// Connection numbers, the current connection of a thread and the hand-over of a
// connection between threads.
#include <atomic>
#include <thread>

#include "api_test_support.h"
#include "wait_for.h"

namespace connnumbers_test {

using kvtest::FailsWith;
using kvtest::InvalOpText;

// True when a thread waits for the locked mutex: glibc sets the lock word to 2 as soon as
// a second thread finds the mutex taken, before that thread sleeps on it.
bool HasWaiter(kvs_mutex* mutex) { return __atomic_load_n(&mutex->__data.__lock, __ATOMIC_ACQUIRE) == 2; }

class ConnNumbersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kvtest::UseTemporaryRegistry();
    ASSERT_EQ(KvAllocateConnection(&a_), STS_KORVANE_SUCCESS);
    ASSERT_EQ(KvAllocateConnection(&b_), STS_KORVANE_SUCCESS);
  }
  void TearDown() override {
    while (KvCurrentConnection() != 0) KvNoCurrentConnection();
    for (KvConnection n : {a_, b_}) {
      if (KvContext* ctx = Context(n)) ctx->SetState(INITED);
      EXPECT_EQ(KvFreeConnection(n), STS_KORVANE_SUCCESS) << KvError();
    }
  }
  static KvContext* Context(KvConnection n) {
    KvContext* ctx = nullptr;
    KvCtxGetContextFromOffset(&ctx, n);
    return ctx;
  }

  KvConnection a_ = 0;
  KvConnection b_ = 0;
};

TEST_F(ConnNumbersTest, NumbersNameTheirContexts) {
  EXPECT_GE(a_, 1);
  EXPECT_NE(a_, b_);
  KvContext* ctx = Context(a_);
  ASSERT_NE(ctx, nullptr);
  KvConnection back = 0;
  ASSERT_EQ(KvCtxGetContextOffset(ctx, &back), STS_KORVANE_SUCCESS);
  EXPECT_EQ(back, a_);

  KvContext* none = ctx;
  EXPECT_TRUE(FailsWith(KvCtxGetContextFromOffset(&none, 0), STS_KORVANE_INVALCONNECTION,
                        "0 is not a valid connection"));
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(FailsWith(KvCtxGetContextFromOffset(&none, 0x7abc), STS_KORVANE_INVALCONNECTION,
                        "7abc is not a valid connection"));
  EXPECT_EQ(KvAllocateConnection(nullptr), STS_KORVANE_NULLPOINTER);
  EXPECT_TRUE(FailsWith(KvFreeConnection(0), STS_KORVANE_INVALCONNECTION, "0 is not a valid connection"));
}

TEST_F(ConnNumbersTest, CurrentConnectionOfTheThread) {
  EXPECT_EQ(KvCurrentConnection(), 0);
  EXPECT_TRUE(FailsWith(KvNoCurrentConnection(), STS_KORVANE_NOCURRENTCONNECTION, "No current connection"));
  ASSERT_EQ(KvSetCurrentConnection(a_), STS_KORVANE_SUCCESS);
  EXPECT_EQ(KvCurrentConnection(), a_);
  // A refused switch keeps the current connection.
  EXPECT_TRUE(
      FailsWith(KvSetCurrentConnection(0), STS_KORVANE_INVALCONNECTION, "0 is not a valid connection"));
  EXPECT_EQ(KvCurrentConnection(), a_);
  ASSERT_EQ(KvSetCurrentConnection(b_), STS_KORVANE_SUCCESS);
  EXPECT_EQ(KvCurrentConnection(), b_);
  ASSERT_EQ(KvNoCurrentConnection(), STS_KORVANE_SUCCESS);
  EXPECT_EQ(KvCurrentConnection(), 0);
  // Another thread has its own current connection.
  ASSERT_EQ(KvSetCurrentConnection(a_), STS_KORVANE_SUCCESS);
  KvConnection seen = -1;
  std::thread([&] { seen = KvCurrentConnection(); }).join();
  EXPECT_EQ(seen, 0);
}

TEST_F(ConnNumbersTest, ConnectAndDisconnectRefusedWhileACurrentConnectionIsHeld) {
  ASSERT_EQ(KvSetCurrentConnection(a_), STS_KORVANE_SUCCESS);
  EXPECT_TRUE(FailsWith(KvConnectDatabase(b_, "h", "db", "u", "p"), STS_KORVANE_INVALOP,
                        InvalOpText("KvConnectDatabase", "INITED")));
  Context(a_)->SetState(TRANSACTION);
  EXPECT_TRUE(FailsWith(KvDisconnectDatabase(0), STS_KORVANE_INVALOP,
                        InvalOpText("KvDisconnectDatabase", "TRANSACTION")));
  Context(a_)->SetState(INITED);
  ASSERT_EQ(KvNoCurrentConnection(), STS_KORVANE_SUCCESS);
  EXPECT_TRUE(FailsWith(KvConnectDatabase(0, "h", "db", "u", "p"), STS_KORVANE_INVALCONNECTION, "0 is not"));
  EXPECT_EQ(KvConnectDatabase(b_, "h", nullptr, "u", "p"), STS_KORVANE_NULLPOINTER);
}

TEST_F(ConnNumbersTest, NoSwitchWhileACallIsUnderWay) {
  ASSERT_EQ(KvSetCurrentConnection(a_), STS_KORVANE_SUCCESS);
  for (KvConnectionState s : {SRVNOCHECK, SRVCHECK, COMMIT, STREAMREAD, STREAMMODIF}) {
    Context(a_)->SetState(s);
    const char* name = nullptr;
    switch (s) {
      case SRVNOCHECK:
        name = "SRVNOCHECK";
        break;
      case SRVCHECK:
        name = "SRVCHECK";
        break;
      case COMMIT:
        name = "COMMIT";
        break;
      case STREAMREAD:
        name = "STREAMREAD";
        break;
      default:
        name = "STREAMMODIF";
        break;
    }
    SCOPED_TRACE(name);
    EXPECT_TRUE(FailsWith(KvSetCurrentConnection(b_), STS_KORVANE_INVALOP,
                          InvalOpText("KvSetCurrentConnection", name)));
    EXPECT_TRUE(
        FailsWith(KvNoCurrentConnection(), STS_KORVANE_INVALOP, InvalOpText("KvNoCurrentConnection", name)));
    EXPECT_EQ(KvCurrentConnection(), a_);
  }
  Context(a_)->SetState(STREAMMODIFCONTEXT);
  EXPECT_EQ(KvNoCurrentConnection(), STS_KORVANE_SUCCESS);
}

// A second thread that makes a connection current waits until the first lets it go; the
// same connection made current twice by one thread is held once.
TEST_F(ConnNumbersTest, SecondThreadWaitsForTheConnection) {
  ASSERT_EQ(KvSetCurrentConnection(a_), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvSetCurrentConnection(a_), STS_KORVANE_SUCCESS);
  std::atomic<bool> taken{false};
  std::thread other([&] {
    EXPECT_EQ(KvSetCurrentConnection(a_), STS_KORVANE_SUCCESS);
    taken = true;
    EXPECT_EQ(KvNoCurrentConnection(), STS_KORVANE_SUCCESS);
  });
  // The other thread either queues on the connection's mutex or, wrongly, takes it.
  kvs_mutex* held = Context(a_)->Mutex();
  EXPECT_TRUE(kvtest::WaitFor([&] { return HasWaiter(held) || taken.load(); }));
  EXPECT_FALSE(taken.load());
  ASSERT_EQ(KvNoCurrentConnection(), STS_KORVANE_SUCCESS);
  other.join();
  EXPECT_TRUE(taken.load());
}

// Two threads, each with its own connection current, setting an option on the other's:
// neither may wait for the other forever.
TEST_F(ConnNumbersTest, OptionsOnAnotherThreadsConnectionDoNotDeadlock) {
  std::atomic<int> ready{0};
  KvStatus results[2] = {0, 0};
  auto run = [&](KvConnection mine, KvConnection theirs, KvStatus* result) {
    EXPECT_EQ(KvSetCurrentConnection(mine), STS_KORVANE_SUCCESS);
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    *result = KvSetConnectionOption(theirs, 1, 5);
    ++ready;
    while (ready.load() < 4) std::this_thread::yield();
    EXPECT_EQ(KvNoCurrentConnection(), STS_KORVANE_SUCCESS);
  };
  std::thread t1(run, a_, b_, &results[0]);
  std::thread t2(run, b_, a_, &results[1]);
  t1.join();
  t2.join();
  for (KvStatus st : results) EXPECT_EQ(st, STS_KORVANE_INVALOP);
  // Without a current connection of its own the caller waits its turn and succeeds.
  EXPECT_EQ(KvSetConnectionOption(a_, 1, 6), STS_KORVANE_SUCCESS);
}

// A connection current on a thread is not freed under it, and a connected one is refused
// before anything is torn down.
TEST_F(ConnNumbersTest, FreeRefusals) {
  std::atomic<bool> hold{true};
  std::atomic<bool> holding{false};
  std::thread other([&] {
    EXPECT_EQ(KvSetCurrentConnection(a_), STS_KORVANE_SUCCESS);
    holding = true;
    while (hold.load()) std::this_thread::yield();
    EXPECT_EQ(KvNoCurrentConnection(), STS_KORVANE_SUCCESS);
  });
  while (!holding.load()) std::this_thread::yield();
  EXPECT_TRUE(
      FailsWith(KvFreeConnection(a_), STS_KORVANE_INVALOP, InvalOpText("KvFreeConnection", "INITED")));
  hold = false;
  other.join();

  ASSERT_EQ(KvSetCurrentConnection(b_), STS_KORVANE_SUCCESS);
  EXPECT_EQ(KvFreeConnection(b_), STS_KORVANE_INVALOP);
  ASSERT_EQ(KvNoCurrentConnection(), STS_KORVANE_SUCCESS);

  KvContext* ctx = Context(a_);
  ctx->SetState(CONNECTED);
  EXPECT_TRUE(
      FailsWith(KvFreeConnection(a_), STS_KORVANE_INVALOP, InvalOpText("KvFreeConnection", "CONNECTED")));
  EXPECT_EQ(Context(a_), ctx);
  EXPECT_EQ(ctx->State(), CONNECTED);
}

}  // namespace connnumbers_test

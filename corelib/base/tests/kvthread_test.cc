// Tests of threads, run-once, conditions, thread keys, look-ups and mapping.
#include "kvbase/kvthread.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kvthread_internal.h"
#include "own_host_name.h"

namespace kvthread_test {

// What a started thread saw of its own record.
struct ThreadProbe {
  // Set by the creator before the start. The two flags are written by the thread and read after
  // the join, so they need no lock.
  kvs_thread* rec = nullptr;
  bool handle_was_set = false;
  bool self_matched = false;
};

// Compares the stored handle and the library's idea of the current thread with the record the
// creator passed in. The return value 77 should turn up in the record's result.
uint32_t ProbeThread(void* arg) {
  auto* probe = static_cast<ThreadProbe*>(arg);
  probe->handle_was_set = pthread_equal(probe->rec->handle, pthread_self()) != 0;
  probe->self_matched = kvs_thread_self() == probe->rec;
  return 77;
}

uint32_t Noop(void*) { return 0; }

TEST(KvThread, StartRefusesBadArguments) {
  struct Case {
    bool null_record;
    kvs_thread_func start;
    int32_t priority;
  };
  // One bad argument per case: a priority below the range, one above it, no start function, no
  // record.
  const Case cases[] = {{false, Noop, -1}, {false, Noop, 4}, {false, nullptr, 1}, {true, Noop, 1}};
  for (const Case& c : cases) {
    kvs_thread rec;
    // A recognisable fill pattern, so that a write to the name of a refused record shows up.
    std::memset(&rec, 0xAB, sizeof rec);
    kvs_thread* target = c.null_record ? nullptr : &rec;
    EXPECT_EQ(kvs_thread_init_joinable(target, "x", c.start, nullptr, 0, c.priority, 0), -1)
        << "priority " << c.priority;
    EXPECT_EQ(kvs_thread_init(target, "x", c.start, nullptr, 0, c.priority, 0), -1);
    EXPECT_EQ(rec.name[0], static_cast<char>(0xAB)) << "a refused record is left untouched";
  }
}

TEST(KvThread, JoinableThreadRunsWithItsRecord) {
  kvs_thread rec;
  ThreadProbe probe;
  probe.rec = &rec;
  // Longer than the record's name can hold: 40 characters go in and 31 are kept, followed by the
  // terminator.
  const std::string long_name(40, 'n');
  ASSERT_EQ(kvs_thread_init_joinable(&rec, long_name.c_str(), ProbeThread, &probe, 0, 1, 99), 0);
  EXPECT_EQ(std::string(rec.name), std::string(31, 'n'));
  EXPECT_EQ(rec.spare, 99u);
  EXPECT_EQ(rec.joinable, 1u);
  EXPECT_EQ(kvs_thread_join(&rec), 0);
  // The result may be read only after the join, which guarantees that the thread has finished
  // writing it.
  EXPECT_EQ(rec.result, 77u);
  EXPECT_TRUE(probe.handle_was_set) << "the handle must be stored before the thread runs";
  EXPECT_TRUE(probe.self_matched);
  // A thread can be waited for once only.
  EXPECT_NE(kvs_thread_join(&rec), 0);
}

// A detached thread and what it set. Nothing tells when such a thread is done
// with its record, so every run's record is kept until the process ends.
struct DetachedRun {
  std::atomic<int> flag{0};
  kvs_thread rec;
};

// Hands out a record that is never freed. The vector holds pointers, so records keep their
// addresses when it grows, and the vector itself is never destroyed, so a detached thread still
// running at exit does not lose its record.
DetachedRun* NewDetachedRun() {
  static auto* runs = new std::vector<std::unique_ptr<DetachedRun>>;
  return runs->emplace_back(std::make_unique<DetachedRun>()).get();
}

TEST(KvThread, DetachedThreadCannotBeJoined) {
  DetachedRun* run = NewDetachedRun();
  ASSERT_EQ(kvs_thread_init(
                &run->rec, nullptr,
                [](void* arg) -> uint32_t {
                  // Tells the test that the start function ran, not that the thread is done with
                  // its record.
                  static_cast<std::atomic<int>*>(arg)->store(1);
                  return 0;
                },
                &run->flag, 0, 1, 0),
            0);
  // A null name is accepted and stored as an empty one.
  EXPECT_EQ(run->rec.name[0], '\0');
  EXPECT_EQ(run->rec.joinable, 0u);
  EXPECT_NE(kvs_thread_join(&run->rec), 0);
  while (run->flag.load() == 0) kvs_thread_yield();
}

TEST(KvThread, SelfAndEqualOutsideStartedThreads) {
  // Runs on a std::thread because the library did not start it and so has no record for it.
  // Binding a record also stays confined to this thread and does not affect the one that runs the
  // other tests.
  std::thread foreign([] {
    EXPECT_EQ(kvs_thread_self(), nullptr);
    kvs_thread mine;
    // Binds a record to a thread the library did not start; from here on kvs_thread_self returns
    // it.
    EXPECT_EQ(kvs_thread_record(&mine), 0);
    EXPECT_EQ(kvs_thread_self(), &mine);
    EXPECT_EQ(kvs_thread_equal(&mine, kvs_thread_self()), 1);
  });
  foreign.join();
  kvs_thread a, b;
  EXPECT_EQ(kvs_thread_equal(&a, &b), 0);
}

// Runs inside the started thread, since the priority functions are tried on its own record. A
// refused value, 7, must leave the stored priority at 1, and 0 must then be taken. The return
// value tells which step failed. On Linux the nice value belongs to a thread, so asking with the
// thread id reads the value of this thread alone.
uint32_t LowerOwnPriority(void* arg) {
  auto* nice_seen = static_cast<int*>(arg);
  kvs_thread* self = kvs_thread_self();
  if (kvs_thread_priority_set(self, 7) != -1 || kvs_thread_priority_get(self) != 1) return 1;
  if (kvs_thread_priority_set(self, 0) != 0 || kvs_thread_priority_get(self) != 0) return 2;
  errno = 0;
  *nice_seen = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  return 0;
}

TEST(KvThread, PriorityIsCheckedStoredAndApplied) {
  errno = 0;
  const int process_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  kvs_thread rec;
  // Lies below any nice value, so the final comparison fails if the thread never wrote to it.
  int nice_seen = -100;
  // Starts at priority 1, the value LowerOwnPriority expects to find after its refused change.
  ASSERT_EQ(kvs_thread_init_joinable(&rec, "prio", LowerOwnPriority, &nice_seen, 0, 1, 0), 0);
  ASSERT_EQ(kvs_thread_join(&rec), 0);
  EXPECT_EQ(rec.result, 0u);
  // The lowest priority runs the thread nicer than the process.
  EXPECT_GT(nice_seen, process_nice);
}

// Ends its own thread through the library. The cleanup function receives arg and sets the flag,
// which is how the test learns that the call got that far.
uint32_t DestroySelf(void* arg) {
  kvs_thread_destroy(
      kvs_thread_self(), [](void* flag) { static_cast<std::atomic<int>*>(flag)->store(1); }, arg);
  return 5;  // not reached
}

TEST(KvThread, DestroyEndsOnlyTheCallingThread) {
  DetachedRun* run = NewDetachedRun();
  ASSERT_EQ(kvs_thread_init(&run->rec, "destroy", DestroySelf, &run->flag, 0, 1, 0), 0);
  while (run->flag.load() == 0) kvs_thread_yield();
  // Had kvs_thread_destroy returned, the result would be 5.
  EXPECT_EQ(run->rec.result, 0u) << "the start function must not have returned";

  kvs_thread other;
  // Keeps the victim running until the attempt to destroy it has been made.
  std::atomic<bool> stop{false};
  ASSERT_EQ(kvs_thread_init_joinable(
                &other, "victim",
                [](void* arg) -> uint32_t {
                  while (!static_cast<std::atomic<bool>*>(arg)->load()) kvs_thread_yield();
                  return 3;
                },
                &stop, 0, 1, 0),
            0);
  std::atomic<int> other_cleaned{0};
  // A thread may end only itself: for another thread's record the call fails, and the cleanup
  // function is not run either.
  EXPECT_EQ(kvs_thread_destroy(
                &other, [](void* f) { static_cast<std::atomic<int>*>(f)->store(1); }, &other_cleaned),
            -1);
  EXPECT_EQ(other_cleaned.load(), 0);
  stop = true;
  EXPECT_EQ(kvs_thread_join(&other), 0);
  // A result of 3 shows that the victim reached its normal end, untouched by the refused call.
  EXPECT_EQ(other.result, 3u);
}

std::atomic<int> g_once_calls{0};

int CountedInit(void*) {
  ++g_once_calls;
  // Keeps the function running for a while, so that other threads arrive during the call and not
  // just after it.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return 42;
}

TEST(KvThreadOnce, ManyThreadsRunItOnce) {
  g_once_calls = 0;
  // Zero means not yet run. The flag is shared by all 16 threads and must outlive them, which the
  // joins below ensure.
  kvs_once flag = 0;
  std::atomic<int> got_result{0};
  std::atomic<int> got_zero{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      // The thread that runs the function gets its result, 42; the others get 0. The two counters
      // therefore have to end at 1 and 15.
      int r = kvs_thread_once(CountedInit, nullptr, &flag);
      if (r == 42) ++got_result;
      if (r == 0) ++got_zero;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(g_once_calls.load(), 1);
  EXPECT_EQ(got_result.load(), 1);
  EXPECT_EQ(got_zero.load(), 15);
  EXPECT_NE(flag, 0);
  EXPECT_EQ(kvs_thread_once(CountedInit, nullptr, &flag), 0);
  EXPECT_EQ(g_once_calls.load(), 1);
  // Without a flag the function runs every time.
  EXPECT_EQ(kvs_thread_once(CountedInit, nullptr, nullptr), 42);
  EXPECT_EQ(kvs_thread_once(CountedInit, nullptr, nullptr), 42);
  // One call under the flag and two without it.
  EXPECT_EQ(g_once_calls.load(), 3);
}

// The inner call runs while the outer function is still in progress, so run-once must not block on
// itself when it is nested with a different flag. The inner result -7 reaches the outer function,
// which returns -70.
TEST(KvThreadOnce, NestsAndKeepsFailingResult) {
  kvs_once inner = 0;
  kvs_once outer = 0;
  // Captures nothing, so that it converts to a plain function pointer; the inner flag comes in
  // through the argument instead.
  auto outer_fn = [](void* inner_flag) -> int {
    int inner_result =
        kvs_thread_once([](void*) -> int { return -7; }, nullptr, static_cast<kvs_once*>(inner_flag));
    return inner_result * 10;
  };
  EXPECT_EQ(kvs_thread_once(outer_fn, &inner, &outer), -70);
  // The flag is set whatever the function returned.
  EXPECT_NE(inner, 0);
  // A negative result is not retried: the second call skips the function and returns 0.
  EXPECT_EQ(kvs_thread_once(outer_fn, &inner, &outer), 0);
}

// A condition, its mutex and its wake flag.
class KvCondTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kvs_mutex_init(&mutex_);
    ASSERT_EQ(kvs_cond_init(&cond_), 0);
  }
  void TearDown() override {
    // The condition goes before the mutex its waiters used. By now each test has joined its
    // threads, so nobody is waiting on it.
    EXPECT_EQ(kvs_cond_destroy(&cond_), 0);
    kvs_mutex_destroy(&mutex_);
  }
  kvs_mutex mutex_;
  kvs_cond cond_;
  // Set to 1 by a signal or a broadcast and cleared by the wait that takes it. It must be 0 at the
  // start, or the first wait would return without a wake.
  uint32_t wake_ = 0;
};

TEST_F(KvCondTest, WakeBeforeWaitIsNotLost) {
  for (auto wake : {kvs_cond_signal, kvs_cond_broadcast}) {
    // The wake comes when nobody waits, so the condition variable alone would forget it. The flag
    // remembers it, and the wait below returns at once and clears it.
    EXPECT_EQ(wake(&cond_, &wake_), 0);
    EXPECT_EQ(wake_, 1u);
    kvs_mutex_lock(&mutex_);
    EXPECT_EQ(kvs_cond_wait(&cond_, &mutex_, &wake_), 0);
    EXPECT_EQ(wake_, 0u);
    kvs_mutex_unlock(&mutex_);
  }
}

// Waiters that count themselves in under the mutex before they wait: once the count is
// full, every one of them is asleep (the wait releases the mutex only while it sleeps).
struct Sleepers {
  int asleep = 0;    // guarded by the condition's mutex
  int released = 0;  // guarded by the condition's mutex
  int tokens = 0;    // wakes handed out by signals not yet taken; guarded likewise
  // Set when a waiter returns although no signal was left for it.
  bool overdrawn = false;
};

void SleepOnce(kvs_cond* cond, kvs_mutex* mutex, uint32_t* wake, Sleepers* sleepers, bool timed) {
  kvs_mutex_lock(mutex);
  // Counted in the same locked section that leads into the wait. Whoever later sees the count
  // while holding the mutex therefore knows that this thread has begun to wait.
  ++sleepers->asleep;
  // The timed form gets a limit of one hour, so that in practice a wake and not the limit ends it.
  const int err = timed ? kvs_cond_timed_wait(cond, mutex, wake, 3600 * 1000) : kvs_cond_wait(cond, mutex, wake);
  EXPECT_EQ(err, 0);
  ++sleepers->released;
  if (--sleepers->tokens < 0) sleepers->overdrawn = true;
  kvs_mutex_unlock(mutex);
}

// Polls until the count is reached. The count is a plain int, so it is read under the mutex, which
// is released between two looks to let the waiters move on.
void AwaitCount(kvs_mutex* mutex, const int* count, int wanted) {
  for (;;) {
    kvs_mutex_lock(mutex);
    const bool reached = *count >= wanted;
    kvs_mutex_unlock(mutex);
    if (reached) return;
    std::this_thread::yield();
  }
}

TEST_F(KvCondTest, BroadcastReleasesEverySleeper) {
  for (bool timed : {false, true}) {
    SCOPED_TRACE(timed ? "timed wait" : "wait");
    constexpr int kWaiters = 8;
    Sleepers sleepers;
    sleepers.tokens = kWaiters;  // one broadcast releases all
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
      // The shared objects go in as pointers because std::thread copies its arguments; they stay
      // alive until the joins below.
      waiters.emplace_back(SleepOnce, &cond_, &mutex_, &wake_, &sleepers, timed);
    }
    AwaitCount(&mutex_, &sleepers.asleep, kWaiters);
    kvs_mutex_lock(&mutex_);
    EXPECT_EQ(kvs_cond_broadcast(&cond_, &wake_), 0);
    kvs_mutex_unlock(&mutex_);
    for (std::thread& waiter : waiters) waiter.join();  // hangs if one went back to sleep
    EXPECT_EQ(sleepers.released, kWaiters);
    // The flag must be down again once the sleepers have left; otherwise the waits of the next
    // round would return without a broadcast.
    EXPECT_EQ(wake_, 0u);
  }
}

TEST_F(KvCondTest, SignalReleasesOneSleeper) {
  Sleepers sleepers;
  std::thread first(SleepOnce, &cond_, &mutex_, &wake_, &sleepers, false);
  std::thread second(SleepOnce, &cond_, &mutex_, &wake_, &sleepers, false);
  AwaitCount(&mutex_, &sleepers.asleep, 2);
  for (int round = 1; round <= 2; ++round) {
    kvs_mutex_lock(&mutex_);
    // Added under the same lock as the signal, so the woken waiter finds its token. If the first
    // signal released both threads, the second of them would take the count from 0 to -1.
    ++sleepers.tokens;
    EXPECT_EQ(kvs_cond_signal(&cond_, &wake_), 0);
    kvs_mutex_unlock(&mutex_);
    // Waits for this round's waiter to leave before the next signal, so that two signals cannot
    // merge into one set flag.
    AwaitCount(&mutex_, &sleepers.released, round);
  }
  first.join();
  second.join();
  // A waiter that returned without a signal of its own would have found no token left.
  EXPECT_FALSE(sleepers.overdrawn);
  EXPECT_EQ(sleepers.released, 2);
}

TEST_F(KvCondTest, TimedWaitWithoutWakeReturnsZero) {
  kvs_mutex_lock(&mutex_);
  // Reaching the limit gives 0, just as a wake does, so the return value does not tell the two
  // apart; a caller has to check its own state.
  EXPECT_EQ(kvs_cond_timed_wait(&cond_, &mutex_, &wake_, 0), 0);
  EXPECT_EQ(wake_, 0u);
  EXPECT_EQ(kvs_cond_timed_wait(&cond_, &mutex_, &wake_, 20), 0);
  EXPECT_EQ(wake_, 0u);
  kvs_mutex_unlock(&mutex_);
  // The mutex is held again on return: another thread cannot take it meanwhile.
  EXPECT_EQ(pthread_mutex_trylock(&mutex_), 0);
  kvs_mutex_unlock(&mutex_);
}

TEST_F(KvCondTest, TimedWaitReturnsOnWake) {
  kvs_mutex_lock(&mutex_);
  // Signals without holding the mutex. Whether the signal comes before or after the main thread
  // sleeps, the flag ensures that it is seen.
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kvs_cond_signal(&cond_, &wake_);
  });
  // A limit far beyond the test's run time: only the wake can end it.
  EXPECT_EQ(kvs_cond_timed_wait(&cond_, &mutex_, &wake_, 3600 * 1000), 0);
  EXPECT_EQ(wake_, 0u);
  kvs_mutex_unlock(&mutex_);
  waker.join();
}

// Two threads hand a token back and forth many times, each waking the other
// with no regard for whether it already sleeps; a lost wake-up hangs here.
TEST_F(KvCondTest, PingPongLosesNoWakeUp) {
  // Each player waits on a condition of its own, so a wake is always meant for the peer and cannot
  // be taken by the thread that sent it.
  kvs_cond other_cond;
  ASSERT_EQ(kvs_cond_init(&other_cond), 0);
  uint32_t other_wake = 0;
  int turn = 0;  // guarded by mutex_
  constexpr int kRounds = 2000;
  auto player = [&](int me, kvs_cond* my_cond, uint32_t* my_wake, kvs_cond* peer_cond, uint32_t* peer_wake,
                    bool use_broadcast) {
    for (int i = 0; i < kRounds; ++i) {
      kvs_mutex_lock(&mutex_);
      while (turn != me) kvs_cond_wait(my_cond, &mutex_, my_wake);
      // The turn changes under the mutex, but the wake is sent after the unlock. The peer may be
      // asleep, about to sleep or already past its check; the flag covers the first two, and the
      // loop around the wait covers a wake that comes late.
      turn = 1 - me;
      kvs_mutex_unlock(&mutex_);
      if (use_broadcast) {
        kvs_cond_broadcast(peer_cond, peer_wake);
      } else {
        kvs_cond_signal(peer_cond, peer_wake);
      }
    }
  };
  // Player 0 wakes its peer by signal and player 1 by broadcast, so both kinds go through the same
  // race.
  std::thread a(player, 0, &cond_, &wake_, &other_cond, &other_wake, false);
  std::thread b(player, 1, &other_cond, &other_wake, &cond_, &wake_, true);
  a.join();
  b.join();
  // Player 0 starts and player 1 makes the last move, which hands the turn back to 0.
  EXPECT_EQ(turn, 0);
  EXPECT_EQ(kvs_cond_destroy(&other_cond), 0);
}

TEST(KvMutex, IsRecursive) {
  kvs_mutex m;
  EXPECT_EQ(kvs_mutex_init(&m), 0);
  EXPECT_EQ(kvs_mutex_lock(&m), 0);
  EXPECT_EQ(kvs_mutex_lock(&m), 0);
  // Tried from a second thread, because the owner of a recursive mutex could lock it again and the
  // check would prove nothing.
  std::thread other([&] { EXPECT_NE(pthread_mutex_trylock(&m), 0); });
  other.join();
  EXPECT_EQ(kvs_mutex_unlock(&m), 0);
  // Two locks need two unlocks before the mutex is free and may be destroyed.
  EXPECT_EQ(kvs_mutex_unlock(&m), 0);
  EXPECT_EQ(kvs_mutex_destroy(&m), 0);
}

// Searches the library's table of live keys, which shows from outside whether a key was registered
// or taken out.
bool HasKey(kvs_thread_key key) {
  for (kvs_thread_key k : kv::ThreadKeyTable()) {
    if (k == key) return true;
  }
  return false;
}

TEST(KvThreadKey, ValuesArePerThread) {
  kvs_thread_key key;
  ASSERT_EQ(kvs_thread_key_init(&key), 0);
  EXPECT_TRUE(HasKey(key));
  int mine = 1;
  EXPECT_EQ(kvs_thread_key_get(&key), nullptr);
  EXPECT_EQ(kvs_thread_key_set(&key, &mine), 0);
  std::thread other([&] {
    // The value set by the main thread must not be visible here; a thread starts with null for the
    // key.
    EXPECT_EQ(kvs_thread_key_get(&key), nullptr);
    int theirs = 2;
    kvs_thread_key_set(&key, &theirs);
    EXPECT_EQ(kvs_thread_key_get(&key), &theirs);
  });
  other.join();
  EXPECT_EQ(kvs_thread_key_get(&key), &mine);
  EXPECT_EQ(kvs_thread_key_destroy(&key), 0);
  // Destroying a key also takes it out of the table, so the unload routine will not come across it
  // again.
  EXPECT_FALSE(HasKey(key));
}

std::atomic<int> g_freed_values{0};
// Called by the library on the exiting thread with the value that thread had stored; the count
// shows how often that happened.
void FreeCounted(void* value) {
  delete static_cast<int*>(value);
  ++g_freed_values;
}

TEST(KvThreadKey, OwnedValuesAreFreedAtThreadExit) {
  kvs_thread_key key;
  ASSERT_EQ(kv::ThreadKeyInitOwned(&key, FreeCounted), 0);
  g_freed_values = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // The thread leaves its int behind without deleting it; ownership has passed to the key.
    threads.emplace_back([&key, i] { kvs_thread_key_set(&key, new int(i)); });
  }
  // Reads the key but never sets it. A null value is not handed to the free function, so the count
  // must end at 4 and not 5.
  std::thread unset([&] { kvs_thread_key_get(&key); });
  for (auto& t : threads) t.join();
  unset.join();
  // Exact at this point, because the values of a thread are released before its join returns.
  EXPECT_EQ(g_freed_values.load(), 4);
  EXPECT_EQ(kvs_thread_key_destroy(&key), 0);
}

std::vector<int> g_release_order;
// Notes the id behind the value and frees nothing, as the ids are static variables.
void RecordRelease(void* value) { g_release_order.push_back(*static_cast<int*>(value)); }

// Returns 0 when the unload routine released the keys newest first.
int UnloadScenario() {
  // Static, so keys and ids are still valid if anything is released while the child process exits.
  static kvs_thread_key keys[3];
  static int ids[3] = {1, 2, 3};
  for (int i = 0; i < 3; ++i) {
    if (kv::ThreadKeyInitOwned(&keys[i], RecordRelease) != 0) return 10;
    kvs_thread_key_set(&keys[i], &ids[i]);
  }
  // Takes out the middle key, to show that the remaining order survives a gap. Its value must not
  // be released later.
  if (kvs_thread_key_destroy(&keys[1]) != 0) return 11;
  // The table may already hold keys made elsewhere in the program, so only the ones from this
  // scenario are compared.
  std::vector<kvs_thread_key> ours;
  for (kvs_thread_key k : kv::ThreadKeyTable()) {
    if (k == keys[0] || k == keys[1] || k == keys[2]) ours.push_back(k);
  }
  if (ours != std::vector<kvs_thread_key>{keys[0], keys[2]}) return 12;
  kv::ReleaseThreadKeys();
  if (!kv::ThreadKeyTable().empty()) return 13;
  // Key 3 was made last and goes first; 2 is absent because its key was destroyed before.
  return g_release_order == std::vector<int>{3, 1} ? 0 : 14;
}

// Returns 0 when the key past the table's room is refused.
int FullTableScenario() {
  kvs_thread_key key;
  // Counts from the current size of the table, since other keys may exist already. Each new key
  // overwrites the last in the variable, so they cannot be destroyed afterwards.
  for (size_t made = kv::ThreadKeyTable().size(); made < KVS_THREAD_KEY_MAX; ++made) {
    if (kvs_thread_key_init(&key) != 0) return 20;
  }
  return kvs_thread_key_init(&key) == -1 ? 0 : 21;
}

// Both scenarios release or use up every key, so they run in a child process.
TEST(KvThreadKeyDeathTest, UnloadReleasesNewestFirst) {
  // This style starts the test program anew for the child, so the scenario does not run in a copy
  // of a process that already had threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The scenario's return value becomes the exit code, so a failure report names the step that
  // went wrong.
  EXPECT_EXIT(std::exit(UnloadScenario()), ::testing::ExitedWithCode(0), "");
}

TEST(KvThreadKeyDeathTest, TableHoldsAtMostSixtyFourKeys) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(FullTableScenario()), ::testing::ExitedWithCode(0), "");
}

// A computer whose hosts file does not list its own name reaches itself under that name,
// whole or as its network name (the first label, cut to 15 characters); other unknown names
// stay unknown. The child takes a host name of its own, in a namespace of its own.
TEST(KvLookup, OwnNameResolvesToTheLoopbackWhenNothingListsIt) {
  const int failed = kvtest::RunUnderOwnHostName("kv-nowhere-host-name.invalid", [] {
    // Each check has a bit of its own, so that the single number handed back can report several
    // failures at once.
    int failed = 0;
    uint32_t addr = 0;
    if (kvs_gethostbyname("kv-nowhere-host-name.invalid", &addr) != 1 || addr != htonl(INADDR_LOOPBACK)) failed |= 8;
    // Cleared so that the address from the first look-up cannot make the second one pass.
    addr = 0;
    // The first label, "kv-nowhere-host-name", has 20 characters; its first 15 are
    // "kv-nowhere-host". Asking in capitals shows that case does not matter.
    if (kvs_gethostbyname("KV-NOWHERE-HOST", &addr) != 1 || addr != htonl(INADDR_LOOPBACK)) failed |= 16;
    if (kvs_gethostbyname("kv-elsewhere.invalid", &addr) != 0) failed |= 32;
    return failed;
  });
  if (failed == kvtest::kNoOwnHostName) GTEST_SKIP() << "this machine gives no process a host name of its own";
  EXPECT_EQ(failed, 0) << "8: the whole name, 16: the network name, 32: another name";
}

TEST(KvLookup, HostServiceAndCalendar) {
  uint32_t addr = 0;
  EXPECT_EQ(kvs_gethostbyname("127.0.0.1", &addr), 1);
  // The address comes back in network byte order, hence the htonl.
  EXPECT_EQ(addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(kvs_gethostbyname("", &addr), 0);
  uint16_t port = 0;
  EXPECT_EQ(kvs_getservbyname("no-such-korvane-service", "tcp", &port), 0);

  struct tm split;
  // One day plus 3661 seconds is 01:01:01 on 2 January 1970, a Friday. tm_year counts from 1900
  // and tm_wday from Sunday as 0.
  EXPECT_EQ(kvs_gmtime(86400 + 3661, &split), 0);
  EXPECT_EQ(split.tm_year, 70);
  EXPECT_EQ(split.tm_mday, 2);
  EXPECT_EQ(split.tm_hour, 1);
  EXPECT_EQ(split.tm_min, 1);
  EXPECT_EQ(split.tm_wday, 5);

  // The time zone is read afresh on every call.
  const char* old_tz = getenv("TZ");
  // Copied, because the setenv calls below may invalidate the pointer that getenv returned.
  const std::string saved_tz = old_tz != nullptr ? old_tz : "";
  setenv("TZ", "UTC0", 1);
  kvs_localtime(0, &split);
  EXPECT_EQ(split.tm_hour, 0);
  setenv("TZ", "EST5", 1);
  kvs_localtime(0, &split);
  // EST5 lies five hours behind UTC, so time 0 is 19:00 on 31 December 1969.
  EXPECT_EQ(split.tm_hour, 19);
  EXPECT_EQ(split.tm_year, 69);
  if (old_tz != nullptr) {
    setenv("TZ", saved_tz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // Brings the C library's own zone data back in line with the restored variable.
  tzset();
}

TEST(KvMmap, MapsFileViews) {
  // A writable array, because mkstemp replaces the X characters with the name it chose.
  char path[] = "/tmp/kvmmapXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Gives the file a full 4096 bytes first; touching a mapped page that lies beyond the end of the
  // file would raise SIGBUS.
  ASSERT_EQ(ftruncate(fd, 4096), 0);
  void* mapping = kvs_mmap_init(fd, 2, 0, 4096, nullptr);
  ASSERT_NE(mapping, nullptr);
  void* view = kvs_mmap(nullptr, 4096, 1, 0, mapping, 0);
  ASSERT_NE(view, nullptr);
  std::memcpy(view, "mapped", 6);
  EXPECT_EQ(kvs_munmap(view), 0);
  char back[6];
  // Reads through the descriptor and not the view, to prove that the write reached the file.
  ASSERT_EQ(pread(fd, back, 6, 0), 6);
  EXPECT_EQ(std::memcmp(back, "mapped", 6), 0);
  EXPECT_EQ(kvs_munmap(view), 1) << "a view is unmapped once";
  // The mapping was made for at most 4096 bytes, so a view of 8192 is refused.
  EXPECT_EQ(kvs_mmap(nullptr, 8192, 1, 0, mapping, 0), nullptr) << "beyond the maximum size";
  EXPECT_EQ(kvs_madvise(), 0);
  close(fd);
  unlink(path);
}

}  // namespace kvthread_test

// The loader's barrier: one completion per generation, run before any party leaves that
// generation, and parties that leave before arriving, as the last missing party, after a
// failed completion, or all of them.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <thread>
#include <vector>

#include "barrier.h"

namespace {

using kvxmlrep::Kv_Xmlrep_Barrier;

// Each party waits `generations` times; after every wait the completions counted must be
// exactly the generations passed.
void RunGenerations(int parties, int generations, int leavers_before) {
  Kv_Xmlrep_Barrier barrier(parties);
  std::atomic<int> completions{0};
  std::atomic<int> out_of_step{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < leavers_before; ++i) barrier.Leave();
  for (int p = 0; p < parties - leavers_before; ++p) {
    threads.emplace_back([&] {
      for (int g = 0; g < generations; ++g) {
        const bool done = barrier.Wait([&] {
          completions.fetch_add(1);
          return true;
        });
        if (!done || completions.load() != g + 1) out_of_step.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(completions.load(), generations);
  EXPECT_EQ(out_of_step.load(), 0);
  EXPECT_EQ(barrier.generation(), static_cast<uint64_t>(generations));
}

TEST(LoaderBarrier, OneCompletionPerGenerationBeforeAnyoneLeaves) {
  for (int parties : {1, 3, 8}) {
    SCOPED_TRACE(parties);
    RunGenerations(parties, 1000, 0);
  }
}

TEST(LoaderBarrier, PartiesThatLeaveBeforeArrivingAreNotAwaited) { RunGenerations(4, 200, 2); }

// Waits until `count` parties are in the current generation.
void AwaitArrivals(Kv_Xmlrep_Barrier& barrier, int count) {
  while (barrier.arrived() < count) sched_yield();
}

TEST(LoaderBarrier, TheLastMissingPartyLeavesAndAWaiterCompletes) {
  Kv_Xmlrep_Barrier barrier(3);
  std::atomic<int> completions{0};
  std::atomic<int> done{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      if (barrier.Wait([&] {
            completions.fetch_add(1);
            return true;
          })) {
        done.fetch_add(1);
      }
    });
  }
  AwaitArrivals(barrier, 2);
  barrier.Leave();
  for (std::thread& thread : waiters) thread.join();
  EXPECT_EQ(completions.load(), 1);
  EXPECT_EQ(done.load(), 2);
  EXPECT_EQ(barrier.parties(), 2);
  EXPECT_EQ(barrier.generation(), 1u);
}

// The last to arrive cannot complete: it leaves, and one of the waiting parties completes
// the generation with its own completion.
TEST(LoaderBarrier, AFailedCompletionPassesToAWaiter) {
  Kv_Xmlrep_Barrier barrier(3);
  std::atomic<int> completions{0};
  std::atomic<int> completed{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      if (barrier.Wait([&] {
            completions.fetch_add(1);
            return true;
          })) {
        completed.fetch_add(1);
      }
    });
  }
  AwaitArrivals(barrier, 2);
  bool asked = false;
  EXPECT_FALSE(barrier.Wait([&] {
    asked = true;
    return false;
  }));
  for (std::thread& thread : waiters) thread.join();
  EXPECT_TRUE(asked);
  EXPECT_EQ(completions.load(), 1);
  EXPECT_EQ(completed.load(), 2);
  EXPECT_EQ(barrier.parties(), 2);
}

TEST(LoaderBarrier, EveryPartyLeaves) {
  Kv_Xmlrep_Barrier barrier(3);
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  // One waits, then fails its own completion when the others have left.
  threads.emplace_back([&] {
    if (!barrier.Wait([] { return false; })) failed.fetch_add(1);
  });
  AwaitArrivals(barrier, 1);
  threads.emplace_back([&] { barrier.Leave(); });
  threads.emplace_back([&] { barrier.Leave(); });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 1);
  EXPECT_EQ(barrier.parties(), 0);
  EXPECT_EQ(barrier.generation(), 0u);
}

}  // namespace

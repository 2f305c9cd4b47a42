// Deadlock victims: the transaction whose request closes a cycle is the only victim,
// even when another party keeps asking for a lock it may not wait for.
#include "kvstore/lock_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>


namespace kvstore {
namespace {

constexpr uint32_t kHolder = 1, kProbe = 2, kReader = 3;
constexpr uint32_t kA = 100, kB = 200;

// The holder has B and then waits for A, which the probe and a reader share. The probe
// keeps asking for B without waiting: each ask either times out at once (the holder is
// not waiting yet) or closes the cycle and makes the probe the victim. The holder must
// never be chosen, however the two interleave; repeated to give a wrong interleaving
// its chance.
TEST(LockManagerTest, AProbeThatMayNotWaitIsNeverSeenWaitingByAnotherCycleCheck) {
  for (int round = 0; round < 300; ++round) {
    LockManager locks;
    ASSERT_EQ(locks.Acquire(kHolder, kB, LockMode::kWrite, 0), STS_SS_NORMAL);
    ASSERT_EQ(locks.Acquire(kProbe, kA, LockMode::kRead, 0), STS_SS_NORMAL);
    ASSERT_EQ(locks.Acquire(kReader, kA, LockMode::kRead, 0), STS_SS_NORMAL);

    std::atomic<KvStatus> holder{0};
    std::thread waiter([&] { holder = locks.Acquire(kHolder, kA, LockMode::kWrite, 10000); });
    KvStatus probed = STS_KVS_LOCKTIMEOUT;
    while (probed == STS_KVS_LOCKTIMEOUT && holder.load() == 0) {
      probed = locks.Acquire(kProbe, kB, LockMode::kWrite, 0);
    }
    locks.ReleaseAll(kProbe);
    locks.ReleaseAll(kReader);
    waiter.join();
    ASSERT_EQ(holder.load(), STS_SS_NORMAL) << "round " << round;
    ASSERT_EQ(probed, STS_KVS_DEADLOCK) << "round " << round;
  }
}

}  // namespace
}  // namespace kvstore

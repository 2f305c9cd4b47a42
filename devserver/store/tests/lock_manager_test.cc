// Deadlock victims: the transaction whose request closes a cycle is the only victim,
// even when another party keeps asking for a lock it may not wait for. Write locks
// on runs of consecutive resources keep others out like locks taken one by one.
#include "kvstore/lock_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>


namespace kvstore {
namespace {

constexpr uint32_t kHolder = 1, kProbe = 2, kReader = 3, kWriter = 4;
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

std::vector<uint32_t> Consecutive(uint32_t first, uint32_t count) {
  std::vector<uint32_t> resources;
  for (uint32_t r = first; r < first + count; ++r) resources.push_back(r);
  return resources;
}

// A run taken at once (in two parts that meet) is held whole, for writing: the holder
// asks again freely and keeps it past a read release; others wait for every resource of
// it, read or write, until the holder ends.
TEST(LockManagerTest, ARunOfWriteLocksIsHeldWholeUntilItsHolderEnds) {
  LockManager locks;
  size_t failed = 0;
  ASSERT_EQ(locks.AcquireAll(kHolder, Consecutive(1000, 100), LockMode::kWrite, 0, nullptr, &failed), STS_SS_NORMAL);
  EXPECT_EQ(failed, 100u);
  ASSERT_EQ(locks.AcquireAll(kHolder, Consecutive(1100, 100), LockMode::kWrite, 0, nullptr, &failed), STS_SS_NORMAL);
  for (uint32_t r : {1000u, 1099u, 1100u, 1199u}) {
    EXPECT_TRUE(locks.Holds(kHolder, r)) << r;
    EXPECT_FALSE(locks.Holds(kProbe, r)) << r;
    EXPECT_EQ(locks.Acquire(kProbe, r, LockMode::kRead, 0), STS_KVS_LOCKTIMEOUT) << r;
    EXPECT_EQ(locks.Acquire(kProbe, r, LockMode::kWrite, 0), STS_KVS_LOCKTIMEOUT) << r;
    EXPECT_EQ(locks.Acquire(kHolder, r, LockMode::kRead, 0), STS_SS_NORMAL) << r;
    locks.ReleaseRead(kHolder, r);
    EXPECT_TRUE(locks.Holds(kHolder, r)) << r;
  }
  // Just outside the run: free.
  EXPECT_FALSE(locks.Holds(kHolder, 999));
  EXPECT_FALSE(locks.Holds(kHolder, 1200));
  EXPECT_EQ(locks.Acquire(kProbe, 999, LockMode::kWrite, 0), STS_SS_NORMAL);
  EXPECT_EQ(locks.Acquire(kProbe, 1200, LockMode::kWrite, 0), STS_SS_NORMAL);
  // A run over another's lock is taken one by one up to it, and stops there.
  EXPECT_EQ(locks.AcquireAll(kReader, Consecutive(1190, 20), LockMode::kWrite, 0, nullptr, &failed),
            STS_KVS_LOCKTIMEOUT);
  EXPECT_EQ(failed, 0u);
  EXPECT_EQ(locks.AcquireAll(kReader, Consecutive(1201, 20), LockMode::kWrite, 0, nullptr, &failed), STS_SS_NORMAL);
  EXPECT_EQ(locks.AcquireAll(kReader, Consecutive(1180, 40), LockMode::kWrite, 0, nullptr, &failed),
            STS_KVS_LOCKTIMEOUT);
  EXPECT_EQ(failed, 0u);
  // Once the holder ends, the run is free to take (as a run again).
  locks.ReleaseAll(kHolder);
  EXPECT_FALSE(locks.Holds(kHolder, 1000));
  EXPECT_EQ(locks.AcquireAll(kReader, Consecutive(1000, 200), LockMode::kWrite, 0, nullptr, &failed), STS_SS_NORMAL);
  EXPECT_TRUE(locks.Holds(kReader, 1000));
  EXPECT_TRUE(locks.Holds(kReader, 1199));
}

// A waiter for a resource of a run waits for the run's holder: the cycle it closes is
// found.
TEST(LockManagerTest, WaitingForARunsHolderClosesACycle) {
  LockManager locks;
  size_t failed = 0;
  ASSERT_EQ(locks.AcquireAll(kHolder, Consecutive(1000, 100), LockMode::kWrite, 0, nullptr, &failed), STS_SS_NORMAL);
  ASSERT_EQ(locks.Acquire(kProbe, kB, LockMode::kWrite, 0), STS_SS_NORMAL);
  std::atomic<KvStatus> holder{0};
  std::thread waiter([&] { holder = locks.Acquire(kHolder, kB, LockMode::kWrite, 10000); });
  KvStatus probed = STS_KVS_LOCKTIMEOUT;
  while (probed == STS_KVS_LOCKTIMEOUT && holder.load() == 0) {
    probed = locks.Acquire(kProbe, 1050, LockMode::kRead, 0);
  }
  locks.ReleaseAll(kProbe);
  waiter.join();
  EXPECT_EQ(probed, STS_KVS_DEADLOCK);
  EXPECT_EQ(holder.load(), STS_SS_NORMAL);
}

// Returns once another transaction waits to write `resource`, which keeps a read of
// `prober` (holding nothing of it) out: the refusal. A read let in before lets go at once.
KvStatus AwaitWaitingWriter(LockManager& locks, uint32_t prober, uint32_t resource) {
  KvStatus status = STS_SS_NORMAL;
  while ((status = locks.Acquire(prober, resource, LockMode::kRead, 0)) == STS_SS_NORMAL) {
    locks.ReleaseRead(prober, resource);
  }
  return status;
}

// A reader that holds nothing of a resource waits behind a writer waiting for it, so
// that readers coming one after another never keep the writer out; one that already
// holds it goes on. The writer gets it once the readers before it have gone.
TEST(LockManagerTest, AReaderDoesNotPassAWaitingWriter) {
  LockManager locks;
  ASSERT_EQ(locks.Acquire(kReader, kA, LockMode::kRead, 0), STS_SS_NORMAL);
  std::atomic<KvStatus> writer{0};
  std::thread waiter([&] { writer = locks.Acquire(kWriter, kA, LockMode::kWrite, 10000); });
  EXPECT_EQ(AwaitWaitingWriter(locks, kProbe, kA), STS_KVS_LOCKTIMEOUT);
  EXPECT_EQ(writer.load(), 0) << "granted while a reader holds the lock";
  EXPECT_EQ(locks.Acquire(kReader, kA, LockMode::kRead, 0), STS_SS_NORMAL) << "a holder asks again";
  locks.ReleaseAll(kReader);
  waiter.join();
  EXPECT_EQ(writer.load(), STS_SS_NORMAL);
  EXPECT_EQ(locks.Acquire(kProbe, kA, LockMode::kRead, 0), STS_KVS_LOCKTIMEOUT);
  locks.ReleaseAll(kWriter);
  EXPECT_EQ(locks.Acquire(kProbe, kA, LockMode::kRead, 0), STS_SS_NORMAL);
}

// A reader held back by a waiting writer waits for it: the cycle that wait closes is
// found. The reader holds B and waits for A behind the writer, which waits for the
// holder of A; the holder then asks for B.
TEST(LockManagerTest, WaitingBehindAWaitingWriterClosesACycle) {
  LockManager locks;
  ASSERT_EQ(locks.Acquire(kHolder, kA, LockMode::kRead, 0), STS_SS_NORMAL);
  ASSERT_EQ(locks.Acquire(kReader, kB, LockMode::kWrite, 0), STS_SS_NORMAL);
  std::atomic<KvStatus> writer{0};
  std::thread writing([&] { writer = locks.Acquire(kWriter, kA, LockMode::kWrite, 10000); });
  // The reader asks once the writer waits (before, it would be let in).
  EXPECT_EQ(AwaitWaitingWriter(locks, kReader, kA), STS_KVS_LOCKTIMEOUT);
  std::atomic<KvStatus> reader{0};
  std::thread reading([&] { reader = locks.Acquire(kReader, kA, LockMode::kRead, 10000); });
  // The holder's ask for B waits for the reader, which waits for the writer, which waits
  // for the holder: a cycle, found however the waits line up.
  KvStatus held = STS_KVS_LOCKTIMEOUT;
  while (held == STS_KVS_LOCKTIMEOUT && reader.load() == 0) held = locks.Acquire(kHolder, kB, LockMode::kRead, 0);
  EXPECT_EQ(held, STS_KVS_DEADLOCK);
  locks.ReleaseAll(kHolder);
  writing.join();
  EXPECT_EQ(writer.load(), STS_SS_NORMAL);
  locks.ReleaseAll(kWriter);
  reading.join();
  EXPECT_EQ(reader.load(), STS_SS_NORMAL);
}

}  // namespace
}  // namespace kvstore

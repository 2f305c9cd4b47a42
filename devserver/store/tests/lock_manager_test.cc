// Deadlock victims: each cycle has one victim, its youngest transaction, whichever
// request closed it, so that a transaction run again in its victim's place (older than
// those begun since) goes on; a request that may not wait is its own cycle's victim, and
// is never seen waiting by another party's cycle check. Write locks on runs of
// consecutive resources keep others out like locks taken one by one. Readers and
// writers that cross never both hold a resource, and what a transaction held gives its
// memory back when it ends.
#include "kvstore/lock_manager.h"
#include "test_locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <future>
#include <map>
#include <memory>
#include <random>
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
    TestLocks locks;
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
  TestLocks locks;
  size_t failed = 0;
  ASSERT_EQ(locks.AcquireAll(kHolder, Consecutive(1000, 100), LockMode::kWrite, 0, &failed), STS_SS_NORMAL);
  EXPECT_EQ(failed, 100u);
  ASSERT_EQ(locks.AcquireAll(kHolder, Consecutive(1100, 100), LockMode::kWrite, 0, &failed), STS_SS_NORMAL);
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
  EXPECT_EQ(locks.AcquireAll(kReader, Consecutive(1190, 20), LockMode::kWrite, 0, &failed),
            STS_KVS_LOCKTIMEOUT);
  EXPECT_EQ(failed, 0u);
  EXPECT_EQ(locks.AcquireAll(kReader, Consecutive(1201, 20), LockMode::kWrite, 0, &failed), STS_SS_NORMAL);
  EXPECT_EQ(locks.AcquireAll(kReader, Consecutive(1180, 40), LockMode::kWrite, 0, &failed),
            STS_KVS_LOCKTIMEOUT);
  EXPECT_EQ(failed, 0u);
  // Once the holder ends, the run is free to take (as a run again).
  locks.ReleaseAll(kHolder);
  EXPECT_FALSE(locks.Holds(kHolder, 1000));
  EXPECT_EQ(locks.AcquireAll(kReader, Consecutive(1000, 200), LockMode::kWrite, 0, &failed), STS_SS_NORMAL);
  EXPECT_TRUE(locks.Holds(kReader, 1000));
  EXPECT_TRUE(locks.Holds(kReader, 1199));
}

// A waiter for a resource of a run waits for the run's holder: the cycle it closes is
// found.
TEST(LockManagerTest, WaitingForARunsHolderClosesACycle) {
  TestLocks locks;
  size_t failed = 0;
  ASSERT_EQ(locks.AcquireAll(kHolder, Consecutive(1000, 100), LockMode::kWrite, 0, &failed), STS_SS_NORMAL);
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
KvStatus AwaitWaitingWriter(TestLocks& locks, uint32_t prober, uint32_t resource) {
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
  TestLocks locks;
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
  TestLocks locks;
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

// Each request that closes a cycle: the youngest of the cycle (the highest place among
// the transactions) gives way, whether it is the one that closed it or one that waits in
// it; the others are granted once the victim lets go. Places are the transactions'
// identifiers unless given: transaction 7, run again in the place of an old victim
// (place 1), is the oldest of all.
TEST(LockManagerTest, TheYoungestTransactionOfACycleIsItsVictim) {
  struct Case {
    const char* what;
    std::vector<uint32_t> cycle;  // each holds its own resource and waits for the next one's;
                                  // the last asks for the first's and so closes the cycle
    uint32_t victim;
  };
  const Case cases[] = {
      {"the younger closes it", {1, 2}, 2},
      {"the older closes it", {2, 1}, 2},
      {"three, the youngest waits in the middle", {1, 3, 2}, 3},
      {"three, the youngest waits first", {3, 1, 2}, 3},
      {"one run again in an old victim's place closes it", {2, 7}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LockManager manager;
    std::map<uint32_t, std::unique_ptr<LockManager::Owner>> owners;
    for (uint32_t txn : c.cycle) owners[txn] = manager.Enter(txn, txn == 7 ? 1 : txn);
    const auto resource = [](uint32_t txn) { return 1000 + txn; };
    for (uint32_t txn : c.cycle) {
      ASSERT_EQ(manager.Acquire(*owners[txn], resource(txn), LockMode::kWrite, 0), STS_SS_NORMAL);
    }
    // Each request in a thread of its own; a victim lets go as its store would.
    std::map<uint32_t, std::future<KvStatus>> asked;
    for (size_t i = 0; i < c.cycle.size(); ++i) {
      const uint32_t txn = c.cycle[i];
      const uint32_t wanted = resource(c.cycle[(i + 1) % c.cycle.size()]);
      asked[txn] = std::async(std::launch::async, [&manager, &owners, txn, wanted] {
        const KvStatus status = manager.Acquire(*owners[txn], wanted, LockMode::kWrite, 20000);
        if (status == STS_KVS_DEADLOCK) manager.ReleaseAll(*owners[txn]);
        return status;
      });
      // The next asks once this one waits: the last request closes the cycle.
      if (i + 1 < c.cycle.size()) {
        ASSERT_EQ(asked[txn].wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
      }
    }
    // The others go on in turn as each survivor ends.
    std::vector<uint32_t> ended{c.victim};
    while (ended.size() < c.cycle.size()) {
      bool progressed = false;
      for (uint32_t txn : c.cycle) {
        if (std::find(ended.begin(), ended.end(), txn) != ended.end() ||
            asked[txn].wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
          continue;
        }
        manager.ReleaseAll(*owners[txn]);
        ended.push_back(txn);
        progressed = true;
      }
      if (!progressed) std::this_thread::yield();
    }
    for (uint32_t txn : c.cycle) {
      EXPECT_EQ(asked[txn].get(), txn == c.victim ? STS_KVS_DEADLOCK : STS_SS_NORMAL) << "transaction " << txn;
    }
  }
}

// A request whose wait ran out names the resource and a transaction that held it.
TEST(LockManagerTest, ALockWaitThatRunsOutNamesTheHolder) {
  TestLocks locks;
  ASSERT_EQ(locks.Acquire(kWriter, kA, LockMode::kWrite, 0), STS_SS_NORMAL);
  ASSERT_EQ(locks.Acquire(kReader, kB, LockMode::kRead, 0), STS_SS_NORMAL);
  struct Case {
    uint32_t resource;
    LockMode mode;
    uint32_t holder;
  } cases[] = {{kA, LockMode::kRead, kWriter}, {kA, LockMode::kWrite, kWriter}, {kB, LockMode::kWrite, kReader}};
  for (const Case& c : cases) {
    LockConflict conflict;
    EXPECT_EQ(locks.Acquire(kProbe, c.resource, c.mode, 20, &conflict), STS_KVS_LOCKTIMEOUT);
    EXPECT_EQ(conflict.resource, c.resource);
    EXPECT_EQ(conflict.holder, c.holder);
  }
}

// Readers and writers of a few resources in many threads: a write lock is never granted
// while another transaction reads the resource, nor a read while another writes it,
// however the requests cross.
TEST(LockManagerTest, ReadersAndWritersThatCrossNeverShareAResource) {
  constexpr uint32_t kResources = 16;
  constexpr int kThreads = 8;
  constexpr int kRounds = 3000;
  TestLocks locks(kThreads);
  std::atomic<int> readers[kResources] = {};
  std::atomic<bool> written[kResources] = {};
  std::atomic<int> shared_with_a_writer{0}, granted{0};
  std::vector<std::thread> threads;
  for (uint32_t t = 1; t <= kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(t);
      const bool writer = t % 4 == 0;
      for (int round = 0; round < kRounds; ++round) {
        const uint32_t r = random() % kResources;
        if (locks.Acquire(t, 1 + r, writer ? LockMode::kWrite : LockMode::kRead, 1000) != STS_SS_NORMAL) continue;
        ++granted;
        // Each holds its lock a while, long enough for a wrong grant to be seen.
        if (writer) {
          written[r] = true;
          std::this_thread::yield();
          if (readers[r].load() != 0) ++shared_with_a_writer;
          written[r] = false;
          locks.ReleaseAll(t);
        } else {
          ++readers[r];
          std::this_thread::yield();
          if (written[r].load()) ++shared_with_a_writer;
          --readers[r];
          locks.ReleaseRead(t, 1 + r);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(shared_with_a_writer.load(), 0);
  EXPECT_GT(granted.load(), 0);
}

// The tables a transaction's locks took are given back when it ends: after 100,000
// reads, after writes of 100,000 resources apart, after a run of 100,000 new ones.
TEST(LockManagerTest, WhatATransactionHeldIsGivenBackWhenItEnds) {
  constexpr uint32_t kMany = 100000;
  TestLocks locks;
  const uint64_t before = locks.manager.HeldBytes();
  std::vector<uint32_t> read, apart, run;
  for (uint32_t i = 0; i < kMany; ++i) {
    read.push_back(1 + i * 3);
    apart.push_back(2 + i * 3);
    run.push_back(1000000 + i);
  }
  size_t failed = 0;
  ASSERT_EQ(locks.AcquireAll(kReader, read, LockMode::kRead, 0, &failed), STS_SS_NORMAL);
  ASSERT_EQ(locks.AcquireAll(kWriter, apart, LockMode::kWrite, 0, &failed), STS_SS_NORMAL);
  ASSERT_EQ(locks.AcquireAll(kHolder, run, LockMode::kWrite, 0, &failed), STS_SS_NORMAL);
  EXPECT_GE(locks.manager.HeldBytes(), before + 2 * kMany * sizeof(uint32_t));
  locks.ReleaseAll(kReader);
  locks.ReleaseAll(kWriter);
  locks.ReleaseAll(kHolder);
  // The parts of the table of writes keep at most a few pages each for what comes.
  EXPECT_LE(locks.manager.HeldBytes(), before + 64 * 4096);
  EXPECT_FALSE(locks.Holds(kReader, 1));
  EXPECT_EQ(locks.Acquire(kProbe, 2, LockMode::kWrite, 0), STS_SS_NORMAL);
}

}  // namespace
}  // namespace kvstore

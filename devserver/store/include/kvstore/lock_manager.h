// Object locks of transactions: shared read and exclusive write locks with a
// bounded wait, and deadlock detection that picks exactly one victim: the youngest
// transaction of the cycle, so that the older ones go on.
//
// Thread-safe. Resources are 32-bit object identifiers. Each transaction takes part
// through an Owner, which keeps the locks it holds: a lock it takes where nobody
// conflicts touches its own table and no lock shared with other transactions (a
// reader looks at a count that tells whether anyone writes or waits to write in its
// part of the resources). A writer marks the resource in a table of write locks kept
// in parts, and then looks for readers in the other owners' tables. Requests that must
// wait meet under one mutex, where the waits and their cycles are seen.
#ifndef KVSTORE_LOCK_MANAGER_H
#define KVSTORE_LOCK_MANAGER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "kvbase/status.h"
#include "kvstore/oid_map.h"

namespace kvstore {

// Server lock modes as they travel in lock entries (fixed values).
enum class LockMode : uint32_t { kRead = 1, kWrite = 2 };

// What kept a lock request out: the resource, and a transaction that held it (or
// waited ahead of the request for its write lock); 0 when none was seen.
struct LockConflict {
  uint32_t resource = 0;
  uint32_t holder = 0;
};

class LockManager {
 public:
  class Table;  // what the owners share

  // One transaction's part in the locks. Made by Enter; the transaction's requests
  // come from one thread at a time, ReleaseAll from any. Ends its part when destroyed
  // (its locks must have been released), and may outlive the manager.
  class Owner {
   public:
    ~Owner();
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;
    uint32_t txn() const { return txn_; }
    uint64_t order() const { return order_; }

   private:
    friend class LockManager;
    friend class Table;
    Owner(std::shared_ptr<Table> table, uint32_t txn, uint64_t order);

    std::shared_ptr<Table> table_;
    const uint32_t txn_;
    const uint64_t order_;
    mutable std::mutex mu_;
    OidMap<LockMode> held_;        // guarded by mu_: every resource held, and how
    std::atomic<size_t> count_{0};  // held_.size(), changed under mu_ (read without it)
    uint32_t lowest_ = UINT32_MAX;  // guarded by mu_: the bounds of what held_ ever held
    uint32_t highest_ = 0;
    uint64_t epoch_ = 0;          // guarded by mu_: ReleaseAll calls so far
    std::vector<uint32_t> runs_;  // guarded by mu_: the first resources of its runs
    bool chosen_ = false;         // guarded by the waits' mutex: picked as a deadlock victim
  };

  LockManager();
  ~LockManager();
  LockManager(const LockManager&) = delete;
  LockManager& operator=(const LockManager&) = delete;

  // A part for transaction `txn`, `order` its place among the transactions (lower:
  // older). Of the transactions a cycle of waits holds, the one of the highest order
  // is the victim.
  std::unique_ptr<Owner> Enter(uint32_t txn, uint64_t order);

  // Grants `mode` on `resource` to `owner`, waiting up to `wait_ms` milliseconds
  // (negative: no limit) while other transactions hold a conflicting lock. A write
  // request of a transaction that holds the read lock upgrades it. A read request of a
  // transaction that holds nothing on `resource` also waits while another transaction
  // waits for its write lock, so that writers are not starved.
  // Returns SUCCESS; KVS LOCKTIMEOUT when the wait ran out (`conflict`, may be null,
  // names what kept it out); KVS DEADLOCK when the request's wait closed a cycle of
  // waiting transactions and this one is the youngest of them, or when a younger one's
  // request closed a cycle while this one waited (the victim is granted nothing; a
  // request that may not wait and would close a cycle is the victim itself); or KVS
  // TRANABORTED when `cancelled` (may be null) is set, checked before and after every
  // wait; whoever sets it then calls ReleaseAll to wake the waiter.
  KvStatus Acquire(Owner& owner, uint32_t resource, LockMode mode, int64_t wait_ms,
                   const std::atomic<bool>* cancelled = nullptr, LockConflict* conflict = nullptr);
  // Acquire for each resource in order, stopping at the first failure, whose
  // position goes to `*failed`. Each wait is bounded by `wait_ms` on its own.
  // Write locks on a run of consecutive resources that nobody holds (a bulk
  // creation's new objects) are held as one entry for the run.
  KvStatus AcquireAll(Owner& owner, const std::vector<uint32_t>& resources, LockMode mode, int64_t wait_ms,
                      const std::atomic<bool>* cancelled, size_t* failed, LockConflict* conflict = nullptr);

  // Drops a read lock (a write lock is kept).
  void ReleaseRead(Owner& owner, uint32_t resource);
  // Drops every lock of `owner`, gives their memory back and wakes the waiters. A request
  // of the owner that runs meanwhile keeps nothing it took before the release.
  void ReleaseAll(Owner& owner);

  // True when `owner` holds any lock on `resource`.
  bool Holds(const Owner& owner, uint32_t resource) const;
  // The bytes the lock tables hold: the owners' and the shared ones.
  uint64_t HeldBytes() const;

 private:
  std::shared_ptr<Table> table_;
};

}  // namespace kvstore

#endif

// Object locks of transactions: shared read and exclusive write locks with a
// bounded wait, and deadlock detection that picks exactly one victim.
//
// Thread-safe. Resources are 32-bit object identifiers; transactions are
// named by their identifiers.
#ifndef KVSTORE_LOCK_MANAGER_H
#define KVSTORE_LOCK_MANAGER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kvbase/status.h"
#include "kvstore/oid_map.h"

namespace kvstore {

// Server lock modes as they travel in lock entries (fixed values).
enum class LockMode : uint32_t { kRead = 1, kWrite = 2 };

class LockManager {
 public:
  // Grants `mode` on `resource` to `txn`, waiting up to `wait_ms` milliseconds
  // (negative: no limit) while other transactions hold a conflicting lock. A
  // write request of a transaction that holds the read lock upgrades it. A read
  // request of a transaction that holds nothing on `resource` also waits while
  // another transaction waits for its write lock, so that writers are not starved.
  // Returns SUCCESS, KVS LOCKTIMEOUT when the wait ran out, KVS DEADLOCK when
  // waiting would close a cycle of waiting transactions (the requester is the
  // victim and is granted nothing), or KVS TRANABORTED when `cancelled` (may
  // be null) is set, checked before and after every wait; whoever sets it
  // then calls ReleaseAll to wake the waiter.
  KvStatus Acquire(uint32_t txn, uint32_t resource, LockMode mode, int64_t wait_ms,
                   const std::atomic<bool>* cancelled = nullptr);
  // Acquire for each resource in order, stopping at the first failure, whose
  // position goes to `*failed`. Each wait is bounded by `wait_ms` on its own.
  // Write locks on a run of consecutive resources that nobody holds (a bulk
  // creation's new objects) are held as one entry for the run.
  KvStatus AcquireAll(uint32_t txn, const std::vector<uint32_t>& resources, LockMode mode, int64_t wait_ms,
                      const std::atomic<bool>* cancelled, size_t* failed);

  // Drops a read lock (a write lock is kept).
  void ReleaseRead(uint32_t txn, uint32_t resource);
  // Drops every lock of `txn` and wakes the waiters.
  void ReleaseAll(uint32_t txn);

  // True when `txn` holds any lock on `resource`.
  bool Holds(uint32_t txn, uint32_t resource) const;

 private:
  struct Waiting {
    uint32_t resource;
    LockMode mode;
  };
  // The holders of one resource; nearly always one, kept inline.
  struct Holders {
    std::pair<uint32_t, LockMode> first{0, LockMode::kRead};  // transaction 0: none
    std::vector<std::pair<uint32_t, LockMode>> more;

    LockMode* Find(uint32_t txn);
    bool Has(uint32_t txn) const { return const_cast<Holders*>(this)->Find(txn) != nullptr; }
    void Add(uint32_t txn, LockMode mode);
    void Remove(uint32_t txn);
    bool empty() const { return first.first == 0; }
    template <typename F>
    void ForEach(F f) const {
      if (!empty()) f(first.first, first.second);
      for (const auto& h : more) f(h.first, h.second);
    }
  };

  // Write locks of one transaction on the resources first..last.
  struct Run {
    uint32_t last;
    uint32_t txn;
  };
  // Runs shorter than this are held resource by resource.
  static constexpr size_t kLeastRun = 16;

  // The end of the consecutive resources from resources[from] on (one past the last).
  static size_t RunEnd(const std::vector<uint32_t>& resources, size_t from);
  // The transaction holding `resource` as part of a run, or 0.
  uint32_t RunHolder(uint32_t resource) const;
  // Whether no transaction holds any of first..last.
  bool NoneHeld(uint32_t first, uint32_t last) const;
  // Write-locks first..last for `txn`, joined to its run that ends just before.
  // REQUIRES: NoneHeld(first, last).
  void GrantRun(uint32_t txn, uint32_t first, uint32_t last);
  KvStatus AcquireLocked(std::unique_lock<std::mutex>& lock, uint32_t txn, uint32_t resource, LockMode mode,
                         int64_t wait_ms, const std::atomic<bool>* cancelled);
  // Whether another transaction waits for the write lock on `resource`.
  bool WriterQueued(uint32_t txn, uint32_t resource) const;
  // `txn` waits no more (the wait failed); wakes the readers a waiting writer held back.
  void StopWaiting(uint32_t txn);
  bool Grantable(uint32_t txn, uint32_t resource, LockMode mode) const;
  bool ClosesCycle(uint32_t txn) const;
  void Grant(uint32_t txn, uint32_t resource, LockMode mode);
  void Drop(uint32_t txn, uint32_t resource);

  mutable std::mutex mu_;
  std::condition_variable changed_;
  OidMap<Holders> holders_;                                       // by resource
  std::unordered_map<uint32_t, std::vector<uint32_t>> held_by_txn_;  // txn -> resources (may repeat)
  std::map<uint32_t, Waiting> waiting_;                            // txn -> what it waits for
  // By first resource; no resource of a run is in holders_ nor in another run.
  std::map<uint32_t, Run> runs_;
};

}  // namespace kvstore

#endif

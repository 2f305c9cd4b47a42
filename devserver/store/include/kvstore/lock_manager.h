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
#include <set>

#include "kvbase/status.h"

namespace kvstore {

// Server lock modes as they travel in lock entries (fixed values).
enum class LockMode : uint32_t { kRead = 1, kWrite = 2 };

class LockManager {
 public:
  // Grants `mode` on `resource` to `txn`, waiting up to `wait_ms` milliseconds
  // (negative: no limit) while other transactions hold a conflicting lock. A
  // write request of a transaction that holds the read lock upgrades it.
  // Returns SUCCESS, KVS LOCKTIMEOUT when the wait ran out, KVS DEADLOCK when
  // waiting would close a cycle of waiting transactions (the requester is the
  // victim and is granted nothing), or KVS TRANABORTED when `cancelled` (may
  // be null) is set, checked before and after every wait; whoever sets it
  // then calls ReleaseAll to wake the waiter.
  KvStatus Acquire(uint32_t txn, uint32_t resource, LockMode mode, int64_t wait_ms,
                   const std::atomic<bool>* cancelled = nullptr);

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

  bool Grantable(uint32_t txn, uint32_t resource, LockMode mode) const;
  bool ClosesCycle(uint32_t txn) const;
  void Grant(uint32_t txn, uint32_t resource, LockMode mode);

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::map<uint32_t, std::map<uint32_t, LockMode>> holders_;  // resource -> txn -> mode
  std::map<uint32_t, std::set<uint32_t>> held_by_txn_;        // txn -> resources
  std::map<uint32_t, Waiting> waiting_;                       // txn -> what it waits for
};

}  // namespace kvstore

#endif

// A lock manager with one owner for each of a few transactions, named by their
// identifiers (which are also their places among the transactions: 1 is the oldest),
// so that tests ask for locks as transactions do.
#ifndef KVSTORE_TEST_LOCKS_H
#define KVSTORE_TEST_LOCKS_H

#include <map>
#include <memory>
#include <vector>

#include "kvstore/lock_manager.h"

namespace kvstore {

class TestLocks {
 public:
  // Owners for transactions 1 to `count`, made before any thread asks.
  explicit TestLocks(uint32_t count = 8) {
    for (uint32_t txn = 1; txn <= count; ++txn) owners_[txn] = manager.Enter(txn, txn);
  }

  LockManager::Owner& Of(uint32_t txn) { return *owners_.at(txn); }
  KvStatus Acquire(uint32_t txn, uint32_t resource, LockMode mode, int64_t wait_ms,
                   LockConflict* conflict = nullptr) {
    return manager.Acquire(Of(txn), resource, mode, wait_ms, nullptr, conflict);
  }
  KvStatus AcquireAll(uint32_t txn, const std::vector<uint32_t>& resources, LockMode mode, int64_t wait_ms,
                      size_t* failed) {
    return manager.AcquireAll(Of(txn), resources, mode, wait_ms, nullptr, failed);
  }
  void ReleaseRead(uint32_t txn, uint32_t resource) { manager.ReleaseRead(Of(txn), resource); }
  void ReleaseAll(uint32_t txn) { manager.ReleaseAll(Of(txn)); }
  bool Holds(uint32_t txn, uint32_t resource) { return manager.Holds(Of(txn), resource); }

  LockManager manager;

 private:
  std::map<uint32_t, std::unique_ptr<LockManager::Owner>> owners_;
};

}  // namespace kvstore

#endif

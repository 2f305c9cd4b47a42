// Object locks with bounded waits and deadlock detection.
#include "kvstore/lock_manager.h"

#include <chrono>
#include <vector>

namespace kvstore {

bool LockManager::Grantable(uint32_t txn, uint32_t resource, LockMode mode) const {
  auto it = holders_.find(resource);
  if (it == holders_.end()) return true;
  for (const auto& [holder, held] : it->second) {
    if (holder == txn) continue;
    if (mode == LockMode::kWrite || held == LockMode::kWrite) return false;
  }
  return true;
}

// Follows "waits for" edges from txn; a path back to txn is a deadlock. Only
// the transaction that is about to wait checks, so the one that closes a cycle
// is its only victim.
bool LockManager::ClosesCycle(uint32_t txn) const {
  std::vector<uint32_t> stack{txn};
  std::set<uint32_t> seen;
  while (!stack.empty()) {
    uint32_t current = stack.back();
    stack.pop_back();
    auto w = waiting_.find(current);
    if (w == waiting_.end()) continue;
    auto h = holders_.find(w->second.resource);
    if (h == holders_.end()) continue;
    for (const auto& [holder, held] : h->second) {
      if (holder == current) continue;
      if (w->second.mode == LockMode::kRead && held == LockMode::kRead) continue;
      if (holder == txn) return true;
      if (seen.insert(holder).second) stack.push_back(holder);
    }
  }
  return false;
}

void LockManager::Grant(uint32_t txn, uint32_t resource, LockMode mode) {
  LockMode& held = holders_[resource].try_emplace(txn, mode).first->second;
  if (mode == LockMode::kWrite) held = LockMode::kWrite;
  held_by_txn_[txn].insert(resource);
}

KvStatus LockManager::Acquire(uint32_t txn, uint32_t resource, LockMode mode, int64_t wait_ms,
                              const std::atomic<bool>* cancelled) {
  std::unique_lock<std::mutex> lock(mu_);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms < 0 ? 0 : wait_ms);
  for (;;) {
    if (cancelled != nullptr && cancelled->load()) {
      waiting_.erase(txn);
      return STS_KVS_TRANABORTED;
    }
    if (Grantable(txn, resource, mode)) {
      waiting_.erase(txn);
      Grant(txn, resource, mode);
      return STS_SS_NORMAL;
    }
    waiting_[txn] = Waiting{resource, mode};
    if (ClosesCycle(txn)) {
      waiting_.erase(txn);
      return STS_KVS_DEADLOCK;
    }
    if (wait_ms < 0) {
      changed_.wait(lock);
    } else if (changed_.wait_until(lock, deadline) == std::cv_status::timeout &&
               !Grantable(txn, resource, mode)) {
      waiting_.erase(txn);
      return STS_KVS_LOCKTIMEOUT;
    }
  }
}

void LockManager::ReleaseRead(uint32_t txn, uint32_t resource) {
  std::lock_guard<std::mutex> lock(mu_);
  auto h = holders_.find(resource);
  if (h == holders_.end()) return;
  auto held = h->second.find(txn);
  if (held == h->second.end() || held->second != LockMode::kRead) return;
  h->second.erase(held);
  if (h->second.empty()) holders_.erase(h);
  held_by_txn_[txn].erase(resource);
  changed_.notify_all();
}

void LockManager::ReleaseAll(uint32_t txn) {
  std::lock_guard<std::mutex> lock(mu_);
  auto mine = held_by_txn_.find(txn);
  if (mine != held_by_txn_.end()) {
    for (uint32_t resource : mine->second) {
      auto h = holders_.find(resource);
      if (h == holders_.end()) continue;
      h->second.erase(txn);
      if (h->second.empty()) holders_.erase(h);
    }
    held_by_txn_.erase(mine);
  }
  changed_.notify_all();
}

bool LockManager::Holds(uint32_t txn, uint32_t resource) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto h = holders_.find(resource);
  return h != holders_.end() && h->second.count(txn) != 0;
}

}  // namespace kvstore

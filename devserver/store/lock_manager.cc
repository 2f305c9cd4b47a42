// Object locks with bounded waits and deadlock detection.
#include "kvstore/lock_manager.h"

#include <algorithm>
#include <chrono>
#include <set>

namespace kvstore {
namespace {

// Locks from which a transaction holding every lock there is drops them all at once
// (clearing the whole index, however large it grew, rather than a lookup each).
constexpr size_t kReleasedAtOnce = 4096;

}  // namespace

LockMode* LockManager::Holders::Find(uint32_t txn) {
  if (first.first == txn && txn != 0) return &first.second;
  for (auto& h : more) {
    if (h.first == txn) return &h.second;
  }
  return nullptr;
}

void LockManager::Holders::Add(uint32_t txn, LockMode mode) {
  if (empty()) {
    first = {txn, mode};
  } else {
    more.emplace_back(txn, mode);
  }
}

void LockManager::Holders::Remove(uint32_t txn) {
  if (first.first == txn) {
    if (more.empty()) {
      first = {0, LockMode::kRead};
    } else {
      first = more.back();
      more.pop_back();
    }
    return;
  }
  auto it = std::find_if(more.begin(), more.end(), [txn](const auto& h) { return h.first == txn; });
  if (it != more.end()) more.erase(it);
}

bool LockManager::Grantable(uint32_t txn, uint32_t resource, LockMode mode) const {
  const Holders* holders = holders_.Find(resource);
  if (holders == nullptr) return true;
  bool grantable = true;
  holders->ForEach([&](uint32_t holder, LockMode held) {
    if (holder != txn && (mode == LockMode::kWrite || held == LockMode::kWrite)) grantable = false;
  });
  return grantable;
}

// Follows "waits for" edges from txn; a path back to txn is a deadlock. Only
// the transaction that is about to wait checks, so the one that closes a cycle
// is its only victim.
bool LockManager::ClosesCycle(uint32_t txn) const {
  std::vector<uint32_t> stack{txn};
  std::set<uint32_t> seen;
  bool cycle = false;
  while (!stack.empty() && !cycle) {
    const uint32_t current = stack.back();
    stack.pop_back();
    auto w = waiting_.find(current);
    if (w == waiting_.end()) continue;
    const Holders* holders = holders_.Find(w->second.resource);
    if (holders == nullptr) continue;
    holders->ForEach([&](uint32_t holder, LockMode held) {
      if (holder == current) return;
      if (w->second.mode == LockMode::kRead && held == LockMode::kRead) return;
      if (holder == txn) cycle = true;
      if (seen.insert(holder).second) stack.push_back(holder);
    });
  }
  return cycle;
}

void LockManager::Grant(uint32_t txn, uint32_t resource, LockMode mode) {
  Holders& holders = holders_.FindOrInsert(resource);
  if (LockMode* held = holders.Find(txn)) {
    if (mode == LockMode::kWrite) *held = LockMode::kWrite;
    return;
  }
  holders.Add(txn, mode);
  held_by_txn_[txn].push_back(resource);
}

void LockManager::Drop(uint32_t txn, uint32_t resource) {
  holders_.ChangeOrErase(resource, [txn](Holders& holders) {
    holders.Remove(txn);
    return holders.empty();
  });
}

KvStatus LockManager::AcquireLocked(std::unique_lock<std::mutex>& lock, uint32_t txn, uint32_t resource,
                                    LockMode mode, int64_t wait_ms, const std::atomic<bool>* cancelled) {
  std::chrono::steady_clock::time_point deadline{};
  bool waited = false;
  for (;;) {
    if (cancelled != nullptr && cancelled->load()) {
      waiting_.erase(txn);
      return STS_KVS_TRANABORTED;
    }
    if (Grantable(txn, resource, mode)) {
      if (waited) waiting_.erase(txn);
      Grant(txn, resource, mode);
      return STS_SS_NORMAL;
    }
    if (!waited) {
      deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms < 0 ? 0 : wait_ms);
      waited = true;
    }
    waiting_[txn] = Waiting{resource, mode};
    if (ClosesCycle(txn)) {
      waiting_.erase(txn);
      return STS_KVS_DEADLOCK;
    }
    if (wait_ms < 0) {
      changed_.wait(lock);
    } else if (std::chrono::steady_clock::now() >= deadline) {
      // Out of time without letting go of the lock: a request that may not wait must not
      // be seen waiting by another transaction, whose cycle check would then pick that
      // other transaction as a deadlock victim on this one's account.
      waiting_.erase(txn);
      return STS_KVS_LOCKTIMEOUT;
    } else if (changed_.wait_until(lock, deadline) == std::cv_status::timeout &&
               !Grantable(txn, resource, mode)) {
      waiting_.erase(txn);
      return STS_KVS_LOCKTIMEOUT;
    }
  }
}

KvStatus LockManager::Acquire(uint32_t txn, uint32_t resource, LockMode mode, int64_t wait_ms,
                              const std::atomic<bool>* cancelled) {
  std::unique_lock<std::mutex> lock(mu_);
  return AcquireLocked(lock, txn, resource, mode, wait_ms, cancelled);
}

KvStatus LockManager::AcquireAll(uint32_t txn, const std::vector<uint32_t>& resources, LockMode mode,
                                 int64_t wait_ms, const std::atomic<bool>* cancelled, size_t* failed) {
  std::unique_lock<std::mutex> lock(mu_);
  holders_.reserve(holders_.size() + resources.size());
  std::vector<uint32_t>& mine = held_by_txn_[txn];
  if (mine.capacity() < mine.size() + resources.size()) {
    mine.reserve(std::max(mine.size() + resources.size(), 2 * mine.capacity()));  // growth stays geometric
  }
  for (size_t i = 0; i < resources.size(); ++i) {
    // A resource nobody holds (a new object's, mostly) is granted at once: one lookup.
    if (cancelled == nullptr || !cancelled->load()) {
      bool fresh = false;
      Holders& holders = holders_.FindOrInsert(resources[i], &fresh);
      if (fresh) {
        holders.Add(txn, mode);
        mine.push_back(resources[i]);
        continue;
      }
    }
    const KvStatus status = AcquireLocked(lock, txn, resources[i], mode, wait_ms, cancelled);
    if (status != STS_SS_NORMAL) {
      *failed = i;
      return status;
    }
  }
  *failed = resources.size();
  return STS_SS_NORMAL;
}

void LockManager::ReleaseRead(uint32_t txn, uint32_t resource) {
  std::lock_guard<std::mutex> lock(mu_);
  Holders* holders = holders_.Find(resource);
  if (holders == nullptr) return;
  LockMode* held = holders->Find(txn);
  if (held == nullptr || *held != LockMode::kRead) return;
  // The resource stays in the transaction's list; releasing it again is harmless.
  Drop(txn, resource);
  changed_.notify_all();
}

void LockManager::ReleaseAll(uint32_t txn) {
  std::lock_guard<std::mutex> lock(mu_);
  auto mine = held_by_txn_.find(txn);
  if (mine != held_by_txn_.end()) {
    if (mine->second.size() >= kReleasedAtOnce && mine->second.size() >= holders_.size() &&
        std::all_of(holders_.begin(), holders_.end(), [txn](const auto& entry) {
          return entry.second.first.first == txn && entry.second.more.empty();
        })) {
      // Every lock there is this transaction's alone (a bulk creation's, mostly): all go
      // at once, without a lookup each.
      holders_.EraseAll();
    } else {
      // Newest first: a resource that goes is then mostly the map's last entry, which
      // leaves no hole to fill.
      for (auto resource = mine->second.rbegin(); resource != mine->second.rend(); ++resource) Drop(txn, *resource);
    }
    held_by_txn_.erase(mine);
  }
  changed_.notify_all();
}

bool LockManager::Holds(uint32_t txn, uint32_t resource) const {
  std::lock_guard<std::mutex> lock(mu_);
  const Holders* holders = holders_.Find(resource);
  return holders != nullptr && holders->Has(txn);
}

}  // namespace kvstore

// Object locks with bounded waits and deadlock detection.
#include "kvstore/lock_manager.h"

#include <algorithm>
#include <chrono>
#include <iterator>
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

uint32_t LockManager::RunHolder(uint32_t resource) const {
  auto run = runs_.upper_bound(resource);
  if (run == runs_.begin()) return 0;
  --run;
  return resource <= run->second.last ? run->second.txn : 0;
}

bool LockManager::NoneHeld(uint32_t first, uint32_t last) const {
  // A run that overlaps starts at or before `last` and ends at or after `first`.
  auto after = runs_.upper_bound(last);
  if (after != runs_.begin() && std::prev(after)->second.last >= first) return false;
  if (holders_.empty()) return true;
  for (uint32_t resource = first;; ++resource) {
    if (holders_.Find(resource) != nullptr) return false;
    if (resource == last) return true;
  }
}

void LockManager::GrantRun(uint32_t txn, uint32_t first, uint32_t last) {
  // The runs of one bulk section's parts meet end to end: they become one.
  auto after = runs_.lower_bound(first);
  if (after != runs_.begin()) {
    Run& before = std::prev(after)->second;
    if (before.txn == txn && before.last + 1 == first) {
      before.last = last;
      return;
    }
  }
  runs_.emplace_hint(after, first, Run{last, txn});
}

bool LockManager::WriterQueued(uint32_t txn, uint32_t resource) const {
  for (const auto& [waiter, waits] : waiting_) {
    if (waiter != txn && waits.resource == resource && waits.mode == LockMode::kWrite) return true;
  }
  return false;
}

void LockManager::StopWaiting(uint32_t txn) {
  auto w = waiting_.find(txn);
  if (w == waiting_.end()) return;
  const bool writer = w->second.mode == LockMode::kWrite;
  waiting_.erase(w);
  // Readers kept back by this writer may go on now.
  if (writer) changed_.notify_all();
}

bool LockManager::Grantable(uint32_t txn, uint32_t resource, LockMode mode) const {
  if (const uint32_t holder = RunHolder(resource); holder != 0) return holder == txn;
  const Holders* holders = holders_.Find(resource);
  const bool holds = holders != nullptr && holders->Has(txn);
  if (mode == LockMode::kRead) {
    if (holds) return true;
    // A reader does not pass a writer that waits: with reads that lock, readers coming
    // one after another would otherwise keep a writer out for as long as they come.
    if (WriterQueued(txn, resource)) return false;
  }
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
    // A run's holder holds it for writing: every waiter waits for it.
    if (const uint32_t holder = RunHolder(w->second.resource); holder != 0 && holder != current) {
      if (holder == txn) cycle = true;
      if (seen.insert(holder).second) stack.push_back(holder);
    }
    // A reader waits for the writers that wait on the same resource too.
    if (w->second.mode == LockMode::kRead) {
      for (const auto& [writer, waits] : waiting_) {
        if (writer == current || waits.resource != w->second.resource || waits.mode != LockMode::kWrite) continue;
        if (writer == txn) cycle = true;
        if (seen.insert(writer).second) stack.push_back(writer);
      }
    }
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
  if (RunHolder(resource) == txn) return;  // held for writing already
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
      StopWaiting(txn);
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
      StopWaiting(txn);
      return STS_KVS_DEADLOCK;
    }
    if (wait_ms < 0) {
      changed_.wait(lock);
    } else if (std::chrono::steady_clock::now() >= deadline) {
      // Out of time without letting go of the lock: a request that may not wait must not
      // be seen waiting by another transaction, whose cycle check would then pick that
      // other transaction as a deadlock victim on this one's account.
      StopWaiting(txn);
      return STS_KVS_LOCKTIMEOUT;
    } else if (changed_.wait_until(lock, deadline) == std::cv_status::timeout &&
               !Grantable(txn, resource, mode)) {
      StopWaiting(txn);
      return STS_KVS_LOCKTIMEOUT;
    }
  }
}

KvStatus LockManager::Acquire(uint32_t txn, uint32_t resource, LockMode mode, int64_t wait_ms,
                              const std::atomic<bool>* cancelled) {
  std::unique_lock<std::mutex> lock(mu_);
  return AcquireLocked(lock, txn, resource, mode, wait_ms, cancelled);
}

size_t LockManager::RunEnd(const std::vector<uint32_t>& resources, size_t from) {
  size_t end = from + 1;
  while (end < resources.size() && resources[end - 1] != UINT32_MAX && resources[end] == resources[end - 1] + 1) {
    ++end;
  }
  return end;
}

KvStatus LockManager::AcquireAll(uint32_t txn, const std::vector<uint32_t>& resources, LockMode mode,
                                 int64_t wait_ms, const std::atomic<bool>* cancelled, size_t* failed) {
  std::unique_lock<std::mutex> lock(mu_);
  std::vector<uint32_t>* mine = nullptr;  // looked up at the first lock held alone
  size_t judged = 0;  // resources before this are not the start of a run
  for (size_t i = 0; i < resources.size(); ++i) {
    if (cancelled == nullptr || !cancelled->load()) {
      // Consecutive resources nobody holds (new objects, mostly) are granted at once as
      // one run; a resource nobody holds outside a run costs one lookup.
      if (mode == LockMode::kWrite && i >= judged) {
        judged = RunEnd(resources, i);
        if (judged - i >= kLeastRun && NoneHeld(resources[i], resources[judged - 1])) {
          GrantRun(txn, resources[i], resources[judged - 1]);
          i = judged - 1;
          continue;
        }
      }
      bool fresh = false;
      if (RunHolder(resources[i]) == 0 && (waiting_.empty() || !WriterQueued(txn, resources[i]))) {
        Holders& holders = holders_.FindOrInsert(resources[i], &fresh);
        if (fresh) {
          holders.Add(txn, mode);
          if (mine == nullptr) mine = &held_by_txn_[txn];
          mine->push_back(resources[i]);
          continue;
        }
        // Held already as strongly (a transaction mostly reads again what it has read):
        // the same one lookup.
        const LockMode* held = holders.Find(txn);
        if (held != nullptr && (mode == LockMode::kRead || *held == LockMode::kWrite)) continue;
      }
    }
    const KvStatus status = AcquireLocked(lock, txn, resources[i], mode, wait_ms, cancelled);
    mine = nullptr;  // the wait let others in: an abort may have dropped the list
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
  for (auto run = runs_.begin(); run != runs_.end();) {
    run = run->second.txn == txn ? runs_.erase(run) : std::next(run);
  }
  changed_.notify_all();
}

bool LockManager::Holds(uint32_t txn, uint32_t resource) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (const uint32_t holder = RunHolder(resource); holder != 0) return holder == txn;
  const Holders* holders = holders_.Find(resource);
  return holders != nullptr && holders->Has(txn);
}

}  // namespace kvstore

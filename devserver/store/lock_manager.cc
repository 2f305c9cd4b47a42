// Object locks with bounded waits and deadlock detection.
//
// Who holds what is kept in two places. Each owner keeps every lock it holds in a table
// of its own; a write lock, and a write request that waits, is also marked on its
// resource in the shared table of writes, kept in parts with a mutex each. A request
// first makes itself seen and then looks for what conflicts with it: a read puts the
// resource into its owner's table and then looks for a write mark, a write puts its
// mark and then looks into the other owners' tables. Of two such requests that cross,
// at least one therefore sees the other (every step that makes a request seen, and every
// count a look skips a table by, is a sequentially consistent change made under the
// mutex of what it changes), and the one that sees a conflict takes back what it put
// and waits. Reads where nobody writes thus take no mutex that another transaction's
// reads take.
//
// Requests that wait meet under the waits' mutex, which also orders every cycle check:
// a waiter is seen by the others' checks only while it holds its place in `waiting`.
#include "kvstore/lock_manager.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <map>
#include <shared_mutex>

namespace kvstore {
namespace {

constexpr std::memory_order kOrdered = std::memory_order_seq_cst;

// Parts of the table of writes; a resource's part comes from its hashed identifier, so
// that neighbouring objects fall in different parts.
constexpr unsigned kShardBits = 6;
constexpr size_t kShards = size_t{1} << kShardBits;
size_t ShardOf(uint32_t resource) { return (resource * 0x9E3779B9u) >> (32 - kShardBits); }

// Runs shorter than this are held resource by resource.
constexpr size_t kLeastRun = 16;

// A part of the table of writes left empty keeps no more than this for its next marks.
constexpr size_t kKeptShardBytes = 4096;

// The end of the consecutive resources from resources[from] on (one past the last).
size_t RunEnd(const std::vector<uint32_t>& resources, size_t from) {
  size_t end = from + 1;
  while (end < resources.size() && resources[end - 1] != UINT32_MAX && resources[end] == resources[end - 1] + 1) {
    ++end;
  }
  return end;
}

}  // namespace

class LockManager::Table {
 public:
  enum class Try { kGranted, kConflict, kEnded };

  // Registers and forgets owners.
  void Join(Owner* owner) {
    std::unique_lock<std::shared_mutex> lock(owners_mu_);
    owners_.push_back(owner);
  }
  void Leave(Owner* owner) {
    std::unique_lock<std::shared_mutex> lock(owners_mu_);
    owners_.erase(std::remove(owners_.begin(), owners_.end(), owner), owners_.end());
  }

  KvStatus Acquire(Owner& owner, uint32_t resource, LockMode mode, int64_t wait_ms,
                   const std::atomic<bool>* cancelled, LockConflict* conflict) {
    if (cancelled != nullptr && cancelled->load()) return STS_KVS_TRANABORTED;
    LockConflict seen;
    switch (TryGrant(owner, resource, mode, &seen)) {
      case Try::kGranted:
        return STS_SS_NORMAL;
      case Try::kEnded:
        return STS_KVS_TRANABORTED;
      case Try::kConflict:
        break;
    }
    return Wait(owner, resource, mode, wait_ms, cancelled, conflict);
  }

  KvStatus AcquireAll(Owner& owner, const std::vector<uint32_t>& resources, LockMode mode, int64_t wait_ms,
                      const std::atomic<bool>* cancelled, size_t* failed, LockConflict* conflict) {
    size_t judged = 0;  // resources before this are not the start of a run
    for (size_t i = 0; i < resources.size(); ++i) {
      // Consecutive resources nobody holds (new objects, mostly) are granted at once as one run.
      if (mode == LockMode::kWrite && i >= judged && (cancelled == nullptr || !cancelled->load())) {
        judged = RunEnd(resources, i);
        if (judged - i >= kLeastRun && TryRun(owner, resources[i], resources[judged - 1])) {
          i = judged - 1;
          continue;
        }
      }
      const KvStatus status = Acquire(owner, resources[i], mode, wait_ms, cancelled, conflict);
      if (status != STS_SS_NORMAL) {
        *failed = i;
        return status;
      }
    }
    *failed = resources.size();
    return STS_SS_NORMAL;
  }

  void ReleaseRead(Owner& owner, uint32_t resource) {
    {
      std::lock_guard<std::mutex> lock(owner.mu_);
      const LockMode* held = owner.held_.Find(resource);
      if (held == nullptr || *held != LockMode::kRead) return;
      Forget(owner, resource);
    }
    WakeWaiters();
  }

  void ReleaseAll(Owner& owner) {
    std::vector<uint32_t> written;
    std::vector<uint32_t> runs;
    {
      std::lock_guard<std::mutex> lock(owner.mu_);
      ++owner.epoch_;
      for (const auto& [resource, mode] : owner.held_) {
        if (mode == LockMode::kWrite) written.push_back(resource);
      }
      owner.held_ = OidMap<LockMode>();  // its memory goes with it
      owner.count_.store(0, kOrdered);
      owner.lowest_ = UINT32_MAX;
      owner.highest_ = 0;
      runs.swap(owner.runs_);
    }
    // The marks of each part at once.
    std::sort(written.begin(), written.end(),
              [](uint32_t a, uint32_t b) { return ShardOf(a) != ShardOf(b) ? ShardOf(a) < ShardOf(b) : a < b; });
    for (size_t from = 0; from < written.size();) {
      Shard& shard = shards_[ShardOf(written[from])];
      std::unique_lock<std::shared_mutex> lock(shard.mu);
      size_t to = from;
      for (; to < written.size() && ShardOf(written[to]) == ShardOf(written[from]); ++to) {
        ChangeSlot(shard, written[to], [&owner](Slot& slot) {
          if (slot.writer == &owner) slot.writer = nullptr;
        });
      }
      from = to;
    }
    if (!runs.empty()) {
      std::unique_lock<std::shared_mutex> lock(runs_mu_);
      for (uint32_t first : runs) {
        auto run = runs_.find(first);
        if (run != runs_.end() && run->second.owner == &owner) runs_.erase(run);
      }
      run_count_.store(runs_.size(), kOrdered);
    }
    WakeWaiters();
  }

  bool Holds(const Owner& owner, uint32_t resource) const {
    {
      std::lock_guard<std::mutex> lock(owner.mu_);
      if (owner.held_.Find(resource) != nullptr) return true;
    }
    return RunHolder(resource) == &owner;
  }

  uint64_t HeldBytes() const {
    uint64_t bytes = 0;
    {
      std::shared_lock<std::shared_mutex> lock(owners_mu_);
      for (const Owner* owner : owners_) {
        std::lock_guard<std::mutex> held(owner->mu_);
        bytes += owner->held_.MemoryBytes() + owner->runs_.capacity() * sizeof(uint32_t);
      }
    }
    for (const Shard& shard : shards_) {
      std::shared_lock<std::shared_mutex> lock(shard.mu);
      bytes += shard.slots.MemoryBytes();
    }
    std::shared_lock<std::shared_mutex> lock(runs_mu_);
    return bytes + runs_.size() * (sizeof(std::pair<const uint32_t, Run>) + 4 * sizeof(void*));
  }

 private:
  // The write lock on one resource, and the write requests that wait for it.
  struct Slot {
    Owner* writer = nullptr;  // holds the write lock, or is taking it
    uint32_t queued = 0;      // write requests waiting for it
    uint32_t queued_txn = 0;  // the transaction of the last of them
  };
  struct alignas(64) Shard {
    mutable std::shared_mutex mu;
    OidMap<Slot> slots;
    std::atomic<size_t> count{0};  // slots.size(), changed under mu
  };
  // Write locks of one owner on the resources first..last.
  struct Run {
    uint32_t last;
    Owner* owner;
  };
  struct Waiting {
    uint32_t resource;
    LockMode mode;
  };

  // ---- The owner's table. REQUIRES: owner.mu_ held ----
  static void Hold(Owner& owner, uint32_t resource, LockMode mode) {
    bool fresh = false;
    LockMode& held = owner.held_.FindOrInsert(resource, &fresh);
    if (!fresh) {
      if (mode == LockMode::kWrite) held = LockMode::kWrite;
      return;
    }
    held = mode;
    owner.lowest_ = std::min(owner.lowest_, resource);
    owner.highest_ = std::max(owner.highest_, resource);
    owner.count_.fetch_add(1, kOrdered);
  }
  static void Forget(Owner& owner, uint32_t resource) {
    if (owner.held_.Erase(resource)) owner.count_.fetch_sub(1, kOrdered);
  }

  // ---- The table of writes ----
  // Changes the slot of `resource` (made when absent) and drops it once it marks nothing.
  // REQUIRES: shard.mu held exclusively.
  template <typename Change>
  static void ChangeSlot(Shard& shard, uint32_t resource, const Change& change) {
    bool fresh = false;
    Slot& slot = shard.slots.FindOrInsert(resource, &fresh);
    if (fresh) shard.count.fetch_add(1, kOrdered);
    change(slot);
    if (slot.writer != nullptr || slot.queued != 0) return;
    shard.slots.Erase(resource);
    shard.count.fetch_sub(1, kOrdered);
    if (shard.slots.empty() && shard.slots.MemoryBytes() > kKeptShardBytes) shard.slots = OidMap<Slot>();
  }

  // The owner of the run that holds `resource`, or null.
  const Owner* RunHolder(uint32_t resource) const {
    if (run_count_.load(kOrdered) == 0) return nullptr;
    std::shared_lock<std::shared_mutex> lock(runs_mu_);
    return RunHolderLocked(resource);
  }
  // REQUIRES: runs_mu_ held.
  const Owner* RunHolderLocked(uint32_t resource) const {
    auto run = runs_.upper_bound(resource);
    if (run == runs_.begin()) return nullptr;
    --run;
    return resource <= run->second.last ? run->second.owner : nullptr;
  }

  // The transaction whose write lock, or waiting write request, keeps `owner`'s read of
  // `resource` out; 0 when none does.
  uint32_t ReadBlocker(const Owner& owner, uint32_t resource) const {
    const Shard& shard = shards_[ShardOf(resource)];
    if (shard.count.load(kOrdered) != 0) {
      std::shared_lock<std::shared_mutex> lock(shard.mu);
      if (const Slot* slot = shard.slots.Find(resource)) {
        if (slot->writer != nullptr && slot->writer != &owner) return slot->writer->txn();
        if (slot->queued != 0) return slot->queued_txn;
      }
    }
    const Owner* holder = RunHolder(resource);
    return holder != nullptr && holder != &owner ? holder->txn() : 0;
  }

  // The first owner other than `owner` that holds `resource` in any mode, or null.
  // REQUIRES: owners_mu_ held.
  Owner* OtherHolderLocked(const Owner& owner, uint32_t resource) const {
    for (Owner* other : owners_) {
      if (other == &owner || other->count_.load(kOrdered) == 0) continue;
      std::lock_guard<std::mutex> lock(other->mu_);
      if (resource < other->lowest_ || resource > other->highest_) continue;
      if (other->held_.Find(resource) != nullptr) return other;
    }
    return nullptr;
  }

  Try TryGrant(Owner& owner, uint32_t resource, LockMode mode, LockConflict* conflict) {
    if (RunHolder(resource) == &owner) return Try::kGranted;  // held for writing already
    return mode == LockMode::kRead ? TryRead(owner, resource, conflict) : TryWrite(owner, resource, conflict);
  }

  // A read: seen in the owner's table first, then taken back if a write is marked.
  Try TryRead(Owner& owner, uint32_t resource, LockConflict* conflict) {
    uint64_t epoch = 0;
    {
      std::lock_guard<std::mutex> lock(owner.mu_);
      if (owner.held_.Find(resource) != nullptr) return Try::kGranted;
      Hold(owner, resource, LockMode::kRead);
      epoch = owner.epoch_;
    }
    const uint32_t blocker = ReadBlocker(owner, resource);
    if (blocker == 0) return Try::kGranted;
    {
      std::lock_guard<std::mutex> lock(owner.mu_);
      if (owner.epoch_ == epoch) Forget(owner, resource);
    }
    *conflict = LockConflict{resource, blocker};
    return Try::kConflict;
  }

  // A write: marked first, then taken back if another owner holds the resource.
  Try TryWrite(Owner& owner, uint32_t resource, LockConflict* conflict) {
    uint64_t epoch = 0;
    {
      std::lock_guard<std::mutex> lock(owner.mu_);
      const LockMode* held = owner.held_.Find(resource);
      if (held != nullptr && *held == LockMode::kWrite) return Try::kGranted;
      epoch = owner.epoch_;
    }
    Shard& shard = shards_[ShardOf(resource)];
    uint32_t blocker = 0;
    {
      std::unique_lock<std::shared_mutex> lock(shard.mu);
      ChangeSlot(shard, resource, [&](Slot& slot) {
        if (slot.writer != nullptr && slot.writer != &owner) {
          blocker = slot.writer->txn();
        } else {
          slot.writer = &owner;
        }
      });
    }
    if (blocker == 0) {
      const Owner* holder = RunHolder(resource);
      if (holder != nullptr && holder != &owner) blocker = holder->txn();
    }
    if (blocker == 0) {
      std::shared_lock<std::shared_mutex> lock(owners_mu_);
      if (const Owner* other = OtherHolderLocked(owner, resource)) blocker = other->txn();
    }
    bool ended = false;
    if (blocker == 0) {
      std::lock_guard<std::mutex> lock(owner.mu_);
      if (owner.epoch_ == epoch) {
        Hold(owner, resource, LockMode::kWrite);
        return Try::kGranted;
      }
      ended = true;  // released meanwhile: the mark is this request's to take back
    }
    {
      std::unique_lock<std::shared_mutex> lock(shard.mu);
      ChangeSlot(shard, resource, [&owner](Slot& slot) {
        if (slot.writer == &owner) slot.writer = nullptr;
      });
    }
    if (ended) return Try::kEnded;
    *conflict = LockConflict{resource, blocker};
    return Try::kConflict;
  }

  // Write-locks first..last as one run when nobody holds any of them: the run is put
  // first, then the marks and the other owners' tables are looked through.
  bool TryRun(Owner& owner, uint32_t first, uint32_t last) {
    uint64_t epoch = 0;
    {
      std::lock_guard<std::mutex> lock(owner.mu_);
      epoch = owner.epoch_;
    }
    {
      std::unique_lock<std::shared_mutex> lock(runs_mu_);
      auto after = runs_.upper_bound(last);
      if (after != runs_.begin() && std::prev(after)->second.last >= first) return false;
      runs_.emplace_hint(after, first, Run{last, &owner});
      run_count_.store(runs_.size(), kOrdered);
    }
    bool free = NoMarkIn(owner, first, last) && NoOtherHolderIn(owner, first, last);
    if (free) {
      std::lock_guard<std::mutex> lock(owner.mu_);
      free = owner.epoch_ == epoch;
      if (free) owner.runs_.push_back(first);
    }
    if (free) return true;
    {
      std::unique_lock<std::shared_mutex> lock(runs_mu_);
      runs_.erase(first);
      run_count_.store(runs_.size(), kOrdered);
    }
    WakeWaiters();
    return false;
  }

  // Whether no other owner's write lock or waiting write marks a resource of first..last.
  bool NoMarkIn(const Owner& owner, uint32_t first, uint32_t last) const {
    const uint64_t span = uint64_t{last} - first + 1;
    for (size_t s = 0; s < kShards; ++s) {
      const Shard& shard = shards_[s];
      if (shard.count.load(kOrdered) == 0) continue;
      std::shared_lock<std::shared_mutex> lock(shard.mu);
      const auto marks = [&](uint32_t resource, const Slot& slot) {
        return resource >= first && resource <= last && ((slot.writer != nullptr && slot.writer != &owner) ||
                                                         slot.queued != 0);
      };
      if (shard.slots.size() < span) {
        for (const auto& [resource, slot] : shard.slots) {
          if (marks(resource, slot)) return false;
        }
        continue;
      }
      for (uint64_t r = first; r <= last; ++r) {
        const uint32_t resource = static_cast<uint32_t>(r);
        if (ShardOf(resource) != s) continue;
        if (const Slot* slot = shard.slots.Find(resource); slot != nullptr && marks(resource, *slot)) return false;
      }
    }
    return true;
  }

  // Whether no other owner holds a resource of first..last.
  bool NoOtherHolderIn(const Owner& owner, uint32_t first, uint32_t last) const {
    const uint64_t span = uint64_t{last} - first + 1;
    std::shared_lock<std::shared_mutex> owners(owners_mu_);
    for (const Owner* other : owners_) {
      if (other == &owner || other->count_.load(kOrdered) == 0) continue;
      std::lock_guard<std::mutex> lock(other->mu_);
      if (other->highest_ < first || other->lowest_ > last) continue;
      if (other->held_.size() < span) {
        for (const auto& [resource, mode] : other->held_) {
          if (resource >= first && resource <= last) return false;
        }
        continue;
      }
      for (uint64_t r = first; r <= last; ++r) {
        if (other->held_.Find(static_cast<uint32_t>(r)) != nullptr) return false;
      }
    }
    return true;
  }

  // ---- Waits ----
  // Wakes the waiters, if any, after a lock went or a mark was taken back. A waiter counts
  // itself before it looks at the locks, and this is called after the change it must see.
  void WakeWaiters() {
    std::atomic_thread_fence(kOrdered);
    if (waiters_.load(kOrdered) == 0) return;
    std::lock_guard<std::mutex> lock(wait_mu_);
    changed_.notify_all();
  }

  // Counts a write request that waits for `resource` on its mark (delta +1), or no more (-1).
  void Queue(const Owner& owner, uint32_t resource, int delta) {
    Shard& shard = shards_[ShardOf(resource)];
    std::unique_lock<std::shared_mutex> lock(shard.mu);
    ChangeSlot(shard, resource, [&](Slot& slot) {
      slot.queued += delta;
      if (delta > 0) slot.queued_txn = owner.txn();
    });
  }

  static bool Younger(const Owner& a, const Owner& b) {
    return a.order() != b.order() ? a.order() > b.order() : a.txn() > b.txn();
  }

  // The owners a waiter waits for: the holder of a conflicting lock and, for a read,
  // the writers that wait for the same resource ahead of it.
  // REQUIRES: wait_mu_ and owners_mu_ held.
  template <typename Each>
  void ForEachBlocker(const Owner& waiter, const Waiting& waits, const Each& each) const {
    if (const Owner* holder = RunHolder(waits.resource); holder != nullptr && holder != &waiter) {
      each(const_cast<Owner*>(holder));
    }
    {
      const Shard& shard = shards_[ShardOf(waits.resource)];
      std::shared_lock<std::shared_mutex> lock(shard.mu);
      const Slot* slot = shard.slots.Find(waits.resource);
      if (slot != nullptr && slot->writer != nullptr && slot->writer != &waiter) each(slot->writer);
    }
    if (waits.mode == LockMode::kRead) {
      for (const auto& [writer, wants] : waiting_) {
        if (writer != &waiter && wants.resource == waits.resource && wants.mode == LockMode::kWrite) each(writer);
      }
      return;
    }
    for (Owner* other : owners_) {
      if (other == &waiter || other->count_.load(kOrdered) == 0) continue;
      std::lock_guard<std::mutex> lock(other->mu_);
      if (other->held_.Find(waits.resource) != nullptr) each(other);
    }
  }

  // Follows the "waits for" edges from `start`: a path back to it is a deadlock, and its
  // youngest transaction the victim (`start` itself when `self_only`: a request that may
  // not wait takes nobody else with it). Null when no cycle closes. Only the request
  // that is about to wait checks, so each cycle is found once and has one victim.
  // REQUIRES: wait_mu_ held, `start` in waiting_.
  Owner* CycleVictim(Owner& start, bool self_only) const {
    std::shared_lock<std::shared_mutex> owners(owners_mu_);
    std::map<Owner*, Owner*> reached_from{{&start, nullptr}};
    std::vector<Owner*> stack{&start};
    Owner* closing = nullptr;  // the waiter whose edge leads back to start
    while (!stack.empty() && closing == nullptr) {
      Owner* current = stack.back();
      stack.pop_back();
      auto waits = waiting_.find(current);
      if (waits == waiting_.end()) continue;
      ForEachBlocker(*current, waits->second, [&](Owner* blocker) {
        if (closing != nullptr) return;
        if (blocker == &start) {
          closing = current;
        } else if (reached_from.emplace(blocker, current).second) {
          stack.push_back(blocker);
        }
      });
    }
    if (closing == nullptr) return nullptr;
    if (self_only) return &start;
    Owner* victim = &start;
    for (Owner* member = closing; member != nullptr; member = reached_from[member]) {
      if (Younger(*member, *victim)) victim = member;
    }
    return victim;
  }

  KvStatus Wait(Owner& owner, uint32_t resource, LockMode mode, int64_t wait_ms, const std::atomic<bool>* cancelled,
                LockConflict* conflict) {
    std::unique_lock<std::mutex> lock(wait_mu_);
    waiters_.fetch_add(1, kOrdered);
    // A request that took back what it tried may have kept one of them out.
    changed_.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms < 0 ? 0 : wait_ms);
    bool seen_waiting = false;
    LockConflict seen;
    KvStatus result = STS_SS_NORMAL;
    for (;;) {
      if (cancelled != nullptr && cancelled->load()) {
        result = STS_KVS_TRANABORTED;
        break;
      }
      if (owner.chosen_) {
        owner.chosen_ = false;
        result = STS_KVS_DEADLOCK;
        break;
      }
      const Try tried = TryGrant(owner, resource, mode, &seen);
      if (tried != Try::kConflict) {
        result = tried == Try::kGranted ? STS_SS_NORMAL : STS_KVS_TRANABORTED;
        break;
      }
      if (!seen_waiting) {
        waiting_[&owner] = Waiting{resource, mode};
        if (mode == LockMode::kWrite) Queue(owner, resource, 1);
        seen_waiting = true;
      }
      Owner* victim = CycleVictim(owner, wait_ms == 0);
      if (victim == &owner) {
        result = STS_KVS_DEADLOCK;
        break;
      }
      if (victim != nullptr) {
        // An older request goes on: the youngest of the cycle gives way, and is seen
        // waiting no more from now on, so that no other check picks a second victim.
        victim->chosen_ = true;
        waiting_.erase(victim);
        changed_.notify_all();
        continue;
      }
      if (wait_ms == 0) {
        // Out of time without letting go of the mutex: a request that may not wait is
        // never seen waiting by another transaction's cycle check.
        result = STS_KVS_LOCKTIMEOUT;
        break;
      }
      if (wait_ms < 0) {
        changed_.wait(lock);
      } else if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
        if (owner.chosen_) continue;
        const Try last = TryGrant(owner, resource, mode, &seen);
        result = last == Try::kGranted ? STS_SS_NORMAL
                                       : (last == Try::kEnded ? STS_KVS_TRANABORTED : STS_KVS_LOCKTIMEOUT);
        break;
      }
    }
    if (seen_waiting) {
      waiting_.erase(&owner);
      if (mode == LockMode::kWrite) {
        Queue(owner, resource, -1);
        // Readers kept back by this writer may go on now.
        changed_.notify_all();
      }
    }
    waiters_.fetch_sub(1, kOrdered);
    if (result == STS_KVS_LOCKTIMEOUT && conflict != nullptr) *conflict = seen;
    return result;
  }

  Shard shards_[kShards];

  mutable std::shared_mutex runs_mu_;
  std::map<uint32_t, Run> runs_;  // by first resource; no two overlap
  std::atomic<size_t> run_count_{0};

  mutable std::shared_mutex owners_mu_;  // taken after wait_mu_, before an owner's or a part's mutex
  std::vector<Owner*> owners_;

  std::mutex wait_mu_;
  std::condition_variable changed_;
  std::map<Owner*, Waiting> waiting_;  // guarded by wait_mu_
  std::atomic<int> waiters_{0};        // requests inside Wait
};

LockManager::Owner::Owner(std::shared_ptr<Table> table, uint32_t txn, uint64_t order)
    : table_(std::move(table)), txn_(txn), order_(order) {}

LockManager::Owner::~Owner() {
  table_->ReleaseAll(*this);
  table_->Leave(this);
}

LockManager::LockManager() : table_(std::make_shared<Table>()) {}
LockManager::~LockManager() = default;

std::unique_ptr<LockManager::Owner> LockManager::Enter(uint32_t txn, uint64_t order) {
  std::unique_ptr<Owner> owner(new Owner(table_, txn, order));
  table_->Join(owner.get());
  return owner;
}

KvStatus LockManager::Acquire(Owner& owner, uint32_t resource, LockMode mode, int64_t wait_ms,
                              const std::atomic<bool>* cancelled, LockConflict* conflict) {
  return table_->Acquire(owner, resource, mode, wait_ms, cancelled, conflict);
}

KvStatus LockManager::AcquireAll(Owner& owner, const std::vector<uint32_t>& resources, LockMode mode,
                                 int64_t wait_ms, const std::atomic<bool>* cancelled, size_t* failed,
                                 LockConflict* conflict) {
  return table_->AcquireAll(owner, resources, mode, wait_ms, cancelled, failed, conflict);
}

void LockManager::ReleaseRead(Owner& owner, uint32_t resource) { table_->ReleaseRead(owner, resource); }

void LockManager::ReleaseAll(Owner& owner) { table_->ReleaseAll(owner); }

bool LockManager::Holds(const Owner& owner, uint32_t resource) const { return table_->Holds(owner, resource); }

uint64_t LockManager::HeldBytes() const { return table_->HeldBytes(); }

}  // namespace kvstore

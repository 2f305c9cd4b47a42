// Stored objects: slots by identifier, version blocks and their memory.
#include "kvstore/object_table.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kvstore {

// ---- Blocks ----

ObjectBlocks::~ObjectBlocks() {
  for (char* chunk : chunks_) std::free(chunk);
  for (char* chunk : reserved_) std::free(chunk);
}

void ObjectBlocks::NextChunk() {
  char* chunk = nullptr;
  {
    std::lock_guard<std::mutex> lock(reserve_mu_);
    if (!reserved_.empty()) {
      chunk = reserved_.back();
      reserved_.pop_back();
    }
  }
  if (chunk == nullptr) {
    chunk = static_cast<char*>(std::malloc(kChunk));
    if (chunk == nullptr) throw std::bad_alloc();
  }
  // What is left of the chunk before goes to the free lists.
  while (end_ - next_ >= static_cast<std::ptrdiff_t>(kStep)) {
    // Cut into pieces of at most kLargest, since Free would hand a larger one to std::free, which
    // must not get a pointer into the middle of a chunk.
    const size_t rest = std::min(static_cast<size_t>(end_ - next_), kLargest);
    Free(next_, rest - rest % kStep);
    next_ += rest - rest % kStep;
  }
  chunks_.push_back(chunk);
  next_ = chunk;
  end_ = chunk + kChunk;
}

// Three sources by size: malloc above kLargest, then the free list for the rounded size, then the
// next bytes of the current chunk. A block is never smaller than FreeBlock, because once freed it
// holds its list link in its own bytes.
void* ObjectBlocks::Allocate(size_t bytes) {
  bytes = RoundUp(std::max(bytes, sizeof(FreeBlock)));
  if (bytes > kLargest) {
    void* block = std::malloc(bytes);
    if (block == nullptr) throw std::bad_alloc();
    return block;
  }
  FreeBlock*& list = free_[bytes / kStep];
  if (list != nullptr) {
    FreeBlock* block = list;
    list = block->next;
    return block;
  }
  if (static_cast<size_t>(end_ - next_) < bytes) NextChunk();
  void* block = next_;
  next_ += bytes;
  return block;
}

// `bytes` must round to the same size as in the Allocate call: it picks the list, or std::free
// instead, and nothing here records a block's size.
void ObjectBlocks::Free(void* block, size_t bytes) {
  bytes = RoundUp(std::max(bytes, sizeof(FreeBlock)));
  if (bytes > kLargest) return std::free(block);
  FreeBlock*& list = free_[bytes / kStep];
  list = new (block) FreeBlock{list};
}

void ObjectBlocks::Reserve(size_t bytes) {
  constexpr size_t kPage = 4096;
  size_t have = 0;
  {
    std::lock_guard<std::mutex> lock(reserve_mu_);
    have = reserved_.size() * kChunk;
  }
  std::vector<char*> made;
  for (size_t n = have; n < bytes; n += kChunk) {
    char* chunk = static_cast<char*>(std::malloc(kChunk));
    if (chunk == nullptr) break;  // the commit cuts its own then
    // A write to each page makes the system back it with memory now rather than at first use
    // during a commit; volatile keeps the writes from being dropped.
    for (size_t at = 0; at < kChunk; at += kPage) static_cast<volatile char*>(chunk)[at] = 0;
    made.push_back(chunk);
  }
  std::lock_guard<std::mutex> lock(reserve_mu_);
  reserved_.insert(reserved_.end(), made.begin(), made.end());
}

// ---- Slots and versions ----

ObjectTable::~ObjectTable() { clear(); }

ObjectTable::Slot* ObjectTable::SlotOf(Oid oid) const {
  const size_t page = oid >> kPageBits;
  if (page >= pages_.size() || pages_[page] == nullptr) return nullptr;
  return &pages_[page][oid & (kPageSlots - 1)];
}

ObjectTable::Slot& ObjectTable::MakeSlot(Oid oid) {
  const size_t page = oid >> kPageBits;
  if (page >= pages_.size()) pages_.resize(page + 1);
  if (pages_[page] == nullptr) pages_[page] = std::make_unique<Slot[]>(kPageSlots);  // null slots
  return pages_[page][oid & (kPageSlots - 1)];
}

// Header and value share one allocation, with the bytes right behind the Block. `word` holds the
// length beside the kErased and kOlder flags, hence the limit in the assert.
ObjectTable::Block* ObjectTable::NewBlock(LTime time, bool present, std::string_view value) {
  assert(value.size() <= Block::kLengthMask);
  auto* block = static_cast<Block*>(blocks_.Allocate(sizeof(Block) + value.size()));
  block->time = time;
  block->word = static_cast<uint32_t>(value.size()) | (present ? 0 : Block::kErased);
  if (!value.empty()) std::memcpy(block + 1, value.data(), value.size());
  return block;
}

ObjectTable::Block* ObjectTable::NewBlock(LTime time, const std::optional<std::string>& value) {
  return value ? NewBlock(time, true, *value) : NewBlock(time, false, std::string_view());
}

void ObjectTable::FreeBlock(Block* block) { blocks_.Free(block, sizeof(Block) + block->length()); }

// Gives the value of the newest version not later than `time`. With versions at 3, 7 and 12, a
// read at 9 passes over 12 and takes 7, and one at 2 finds nothing. The view points into the block
// and dies with it.
std::optional<std::string_view> ObjectTable::At(Oid oid, LTime time) const {
  const Slot* slot = SlotOf(oid);
  if (slot == nullptr || *slot == nullptr) return std::nullopt;
  const Block* block = *slot;
  if (block->time > time) {
    // Newest first: most reads want the newest state.
    block = nullptr;
    if ((*slot)->older()) {
      const std::vector<Block*>& older = *older_.Find(oid);
      for (auto v = older.rbegin(); v != older.rend(); ++v) {
        if ((*v)->time <= time) {
          block = *v;
          break;
        }
      }
    }
    if (block == nullptr) return std::nullopt;
  }
  if (!block->present()) return std::nullopt;
  return std::string_view(block->bytes(), block->length());
}

void ObjectTable::Prefetch(Oid oid) const {
  const Slot* slot = SlotOf(oid);
  if (slot != nullptr && *slot != nullptr) __builtin_prefetch(*slot);
}

std::optional<LTime> ObjectTable::NewestTime(Oid oid) const {
  const Slot* slot = SlotOf(oid);
  if (slot == nullptr || *slot == nullptr) return std::nullopt;
  return (*slot)->time;
}

// Versions of one object must arrive in ascending time. kOlder on the block in the slot says that
// older_ has an entry for this oid, so reading a lone version needs no lookup there.
void ObjectTable::Apply(Oid oid, LTime time, const std::optional<std::string>& value) {
  Slot& slot = MakeSlot(oid);
  Block* block = NewBlock(time, value);
  Block* newest = slot;
  if (newest == nullptr) {
    ++size_;
  } else if (newest->time == time) {
    // The new block replaces one of the same time and inherits its kOlder flag; without it reads
    // would no longer find the older versions.
    block->word |= newest->word & Block::kOlder;
    FreeBlock(newest);
  } else {
    assert(newest->time < time);
    older_.FindOrInsert(oid).push_back(newest);
    block->word |= Block::kOlder;
  }
  slot = block;
}

// Takes back the version of `time` only if it is the newest. An empty result can mean no such
// version or an erasure.
std::optional<std::string> ObjectTable::Unapply(Oid oid, LTime time) {
  Slot* slot = SlotOf(oid);
  if (slot == nullptr || *slot == nullptr || (*slot)->time != time) return std::nullopt;
  Block* taken = *slot;
  std::optional<std::string> value;
  if (taken->present()) value.emplace(taken->bytes(), taken->length());
  if (taken->older()) {
    std::vector<Block*>& older = *older_.Find(oid);
    Block* before = older.back();
    older.pop_back();
    // Blocks in older_ may still carry the flag from when they were newest, so it is set afresh
    // from what remains.
    before->word &= ~Block::kOlder;
    if (older.empty()) {
      older_.Erase(oid);
    } else {
      before->word |= Block::kOlder;
    }
    *slot = before;
  } else {
    *slot = nullptr;
    --size_;
  }
  FreeBlock(taken);
  return value;
}

// The last element of the chain becomes the newest, so the chain must run from oldest to newest.
// False means the object already had versions, which stay.
bool ObjectTable::Load(Oid oid, const VersionChain& chain) {
  if (chain.empty()) return true;
  Slot& slot = MakeSlot(oid);
  if (slot != nullptr) return false;
  for (size_t i = 0; i < chain.size(); ++i) {
    const RowVersion& v = chain[i];
    Block* block = NewBlock(v.time, v.present, v.value);
    if (slot != nullptr) {
      older_.FindOrInsert(oid).push_back(slot);
      block->word |= Block::kOlder;
    }
    slot = block;
  }
  ++size_;
  return true;
}

// Drops the versions that no read at or after `horizon`, nor at one of `times` (ascending), can
// see. Versions 2, 5, 9, 12 with horizon 10 and times {6}: 2 lasts until 5 and goes, 5 covers 6
// and stays, 9 lasts until 12 and stays, 12 is the newest and stays.
bool ObjectTable::PruneOne(Oid oid, Slot& slot, const std::vector<LTime>& times, LTime horizon) {
  Block* newest = slot;
  if (!newest->older()) {
    // A lone version is what every later read sees; a lone erasure is nothing.
    if (newest->present()) return true;
    FreeBlock(newest);
    slot = nullptr;
    --size_;
    return false;
  }
  std::vector<Block*> versions = std::move(*older_.Find(oid));
  older_.Erase(oid);
  versions.push_back(newest);
  // A version is seen from its own time until the next one's.
  std::vector<Block*> kept;
  size_t t = 0;
  for (size_t i = 0; i < versions.size(); ++i) {
    Block* v = versions[i];
    // 64 bits wide, so that the newest version's end lies above any horizon.
    const uint64_t until = i + 1 < versions.size() ? uint64_t{versions[i + 1]->time} : uint64_t{UINT32_MAX} + 1;
    while (t < times.size() && times[t] < v->time) ++t;
    const bool seen = until > horizon || (t < times.size() && times[t] < until);
    // An erasure with nothing kept before it reads the same as no version at all.
    if (seen && (v->present() || !kept.empty())) {
      v->word &= ~Block::kOlder;
      kept.push_back(v);
    } else {
      FreeBlock(v);
    }
  }
  if (kept.empty()) {
    slot = nullptr;
    --size_;
    return false;
  }
  slot = kept.back();
  kept.pop_back();
  if (!kept.empty()) {
    slot->word |= Block::kOlder;
    older_.FindOrInsert(oid) = std::move(kept);
  }
  return true;
}

// Visits at most `max` filled slots from *from on. True means more are left and *from is the first
// of them, ready for the next call; on false *from is unchanged. The 64-bit counter cannot wrap
// after the last Oid.
bool ObjectTable::Prune(Oid* from, size_t max, const std::vector<LTime>& times, LTime horizon) {
  size_t visited = 0;
  for (uint64_t oid = *from; (oid >> kPageBits) < pages_.size(); ++oid) {
    Slot* page = pages_[oid >> kPageBits].get();
    if (page == nullptr) {
      oid |= kPageSlots - 1;
      continue;
    }
    Slot& slot = page[oid & (kPageSlots - 1)];
    if (slot == nullptr) continue;
    if (visited == max) {
      *from = static_cast<Oid>(oid);
      return true;
    }
    PruneOne(static_cast<Oid>(oid), slot, times, horizon);
    ++visited;
  }
  return false;
}

void ObjectTable::clear() {
  for (auto& [oid, older] : older_) {
    for (Block* block : older) FreeBlock(block);
  }
  older_.clear();
  for (auto& page : pages_) {
    if (page == nullptr) continue;
    for (size_t i = 0; i < kPageSlots; ++i) {
      if (page[i] != nullptr) FreeBlock(page[i]);
    }
  }
  pages_.clear();
  size_ = 0;
}

}  // namespace kvstore

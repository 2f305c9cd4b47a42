// The stored objects of the store, by identifier, each with its versions.
//
// Identifiers are handed out one after the other, so the table is an array of slots
// indexed by identifier, in pages of kPageSlots made when first needed: an object's slot
// is one pointer, to the block of its newest version. A block holds the version's time,
// its length and two flags, then the object's bytes; blocks are cut from chunks of the
// table's own in steps of 8 bytes (ObjectBlocks), so that a small object costs its bytes,
// an 8-byte header and its slot. The earlier versions an object keeps for reads at earlier
// times hang apart, by identifier, in time order.
//
// The versions follow the rules of a row's VersionChain: a version is seen from its time
// until the next one's, an erasure is a version without bytes.
//
// Not thread-safe; the Store guards it with its own lock. Reserve alone may run beside
// the other calls.
#ifndef KVSTORE_OBJECT_TABLE_H
#define KVSTORE_OBJECT_TABLE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvstore/oid_map.h"
#include "kvstore/versioned_table.h"

namespace kvstore {

// Memory for the blocks of object versions: each size (in steps of kStep bytes, up to
// kLargest) is cut from chunks and kept on a free list of its own once freed; larger
// blocks come from the heap. Memory is never given back before the table goes.
class ObjectBlocks {
 public:
  static constexpr size_t kStep = 8;
  static constexpr size_t kLargest = 2048;

  ObjectBlocks() = default;
  ObjectBlocks(const ObjectBlocks&) = delete;
  ObjectBlocks& operator=(const ObjectBlocks&) = delete;
  ~ObjectBlocks();

  // A block of at least `bytes` (a multiple of kStep from the chunks), aligned to 8.
  void* Allocate(size_t bytes);
  void Free(void* block, size_t bytes);
  // Makes sure that about `bytes` of new blocks come from memory touched already (chunks
  // made and faulted in ahead, counting those still unused), so that a large commit does
  // not fault them in under the store's lock. Thread-safe.
  void Reserve(size_t bytes);

 private:
  static constexpr size_t kChunk = 256 << 10;
  struct FreeBlock {
    FreeBlock* next;
  };
  static size_t RoundUp(size_t bytes) { return (bytes + kStep - 1) / kStep * kStep; }
  // A new chunk: a reserved one, else one from the heap.
  void NextChunk();

  FreeBlock* free_[kLargest / kStep + 1] = {};
  char* next_ = nullptr;  // the uncut rest of the current chunk
  char* end_ = nullptr;
  std::vector<char*> chunks_;
  std::mutex reserve_mu_;
  std::vector<char*> reserved_;  // chunks touched ahead, guarded by reserve_mu_
};

class ObjectTable {
 public:
  using Oid = uint32_t;
  // One version of an object: its bytes when `present`.
  struct Version {
    LTime time;
    bool present;
    std::string_view value;
  };

  ObjectTable() = default;
  ObjectTable(const ObjectTable&) = delete;
  ObjectTable& operator=(const ObjectTable&) = delete;
  ~ObjectTable();

  // The object's bytes at `time`, or none when it is absent then. The view lives until
  // the next change of the table.
  std::optional<std::string_view> At(Oid oid, LTime time) const;
  // Starts fetching the object's newest version into the cache, for a read of many
  // objects that looks each one up after asking for all of them.
  void Prefetch(Oid oid) const;
  // The time of the object's newest version, or none when the table keeps none.
  std::optional<LTime> NewestTime(Oid oid) const;
  // Records the object's bytes (or its erasure, when `value` is empty) at `time`; a
  // version of the same time is replaced. REQUIRES: `time` is not older than the
  // object's newest version.
  void Apply(Oid oid, LTime time, const std::optional<std::string>& value);
  // Takes the version of `time` out again when it is the object's newest; its bytes when
  // it was present.
  std::optional<std::string> Unapply(Oid oid, LTime time);
  // Adds an object read back from a snapshot with its versions (ascending); false when
  // the table has the object already.
  bool Load(Oid oid, const VersionChain& chain);

  // Keeps the versions that a read at one of `times` (ascending) or after `horizon` can
  // see (as VersionChain::Prune), for the objects from `*from` on, at most `max` of them;
  // false when none is left after them, else `*from` is where to go on.
  bool Prune(Oid* from, size_t max, const std::vector<LTime>& times, LTime horizon);
  // The objects with their versions (ascending), from `*from` on in identifier order, at
  // most `max` of them: `visit(oid, versions, count)`. False when none is left after
  // them, else `*from` is where to go on.
  template <typename Visit>
  bool Rows(Oid* from, size_t max, const Visit& visit) const;

  // See ObjectBlocks::Reserve.
  void Reserve(size_t bytes) { blocks_.Reserve(bytes); }

  // Objects with a version kept.
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear();

 private:
  static constexpr unsigned kPageBits = 12;
  static constexpr size_t kPageSlots = size_t{1} << kPageBits;
  // The header of a version's block; the bytes follow it.
  struct Block {
    LTime time;
    uint32_t word;  // the length, and the two flags below
    static constexpr uint32_t kErased = 1u << 31;  // an erasure: no bytes
    static constexpr uint32_t kOlder = 1u << 30;   // (the newest) earlier versions are kept
    static constexpr uint32_t kLengthMask = kOlder - 1;

    size_t length() const { return word & kLengthMask; }
    bool present() const { return (word & kErased) == 0; }
    bool older() const { return (word & kOlder) != 0; }
    const char* bytes() const { return reinterpret_cast<const char*>(this + 1); }
    Version AsVersion() const { return Version{time, present(), std::string_view(bytes(), length())}; }
  };
  static_assert(sizeof(Block) == 8, "a version's header is eight bytes");
  using Slot = Block*;

  Slot* SlotOf(Oid oid) const;
  Slot& MakeSlot(Oid oid);
  Block* NewBlock(LTime time, const std::optional<std::string>& value);
  Block* NewBlock(LTime time, bool present, std::string_view value);
  void FreeBlock(Block* block);
  // Prunes one object's versions; false when none is left (its slot is then empty).
  bool PruneOne(Oid oid, Slot& slot, const std::vector<LTime>& times, LTime horizon);

  ObjectBlocks blocks_;
  std::vector<std::unique_ptr<Slot[]>> pages_;
  // Earlier versions of the objects whose newest block has kOlder, ascending.
  OidMap<std::vector<Block*>> older_;
  size_t size_ = 0;
};

template <typename Visit>
bool ObjectTable::Rows(Oid* from, size_t max, const Visit& visit) const {
  size_t visited = 0;
  std::vector<Version> versions;
  for (uint64_t oid = *from; (oid >> kPageBits) < pages_.size(); ++oid) {
    const Slot* page = pages_[oid >> kPageBits].get();
    if (page == nullptr) {
      oid |= kPageSlots - 1;  // the next page
      continue;
    }
    const Block* newest = page[oid & (kPageSlots - 1)];
    if (newest == nullptr) continue;
    if (visited == max) {
      *from = static_cast<Oid>(oid);
      return true;
    }
    versions.clear();
    if (newest->older()) {
      for (const Block* block : *older_.Find(static_cast<Oid>(oid))) versions.push_back(block->AsVersion());
    }
    versions.push_back(newest->AsVersion());
    visit(static_cast<Oid>(oid), versions.data(), versions.size());
    ++visited;
  }
  return false;
}

}  // namespace kvstore

#endif

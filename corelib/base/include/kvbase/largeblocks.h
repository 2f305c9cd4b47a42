// Large blocks for bulk memory that many small records share (the objects of a large
// transaction): whole multiples of 2 MB, mapped at a 2 MB boundary and advised
// as huge-page memory, so that filling one faults in a few huge pages instead of many
// small ones (the advice is harmless where the system has no huge pages). A block given
// back is kept, up to a limit, for the next user in the process: memory once touched is
// cheap to use again, memory handed back to the system costs its faults anew.
//
// The blocks are mapped by the library itself; the host's allocator and its settings
// are left alone.
//
// Threading: every call may come from any thread.
#ifndef KVBASE_LARGEBLOCKS_H
#define KVBASE_LARGEBLOCKS_H

#include <cstddef>
#include <mutex>

class KvLargeBlocks {
 public:
  // The unit of the blocks: the huge-page size of x86_64.
  static constexpr size_t kUnit = size_t{2} << 20;
  // What the shared source keeps at most: the objects of a transaction of about 130,000
  // (16 blocks of some 8,000) are made again without fresh pages, and an idle host holds
  // no more than that beyond its live data.
  static constexpr size_t kSharedKeptBytes = size_t{32} << 20;

  // The source all of the library's bulk memory comes from; lives as long as the process.
  static KvLargeBlocks& Shared();

  // A source that keeps at most kept_limit bytes of blocks given back.
  explicit KvLargeBlocks(size_t kept_limit) : kept_limit_(kept_limit) {}
  // Unmaps the blocks kept; blocks still out must not be given back afterwards.
  ~KvLargeBlocks();
  KvLargeBlocks(const KvLargeBlocks&) = delete;
  KvLargeBlocks& operator=(const KvLargeBlocks&) = delete;

  // A fresh mapping of `size` bytes (a multiple of kUnit) starting on a kUnit boundary,
  // advised as huge-page memory; null when the system refuses. Unmapped with munmap.
  static void* MapAligned(size_t size);

  // The size a block of `bytes` has: bytes rounded up to a multiple of kUnit.
  static size_t BlockSize(size_t bytes) { return (bytes + kUnit - 1) / kUnit * kUnit; }

  // A block of BlockSize(bytes), aligned to kUnit: one kept of that size when there is
  // one (its bytes as the last user left them), else a fresh mapping. Null when out of
  // memory or bytes is 0. The caller gives it back with Free.
  void* Allocate(size_t bytes);
  // Gives back a block from Allocate of the same bytes: kept while the kept blocks stay
  // within the limit (poisoned for the address sanitizer), else unmapped. Null is ignored.
  void Free(void* block, size_t bytes);

  // Bytes of the blocks kept now.
  size_t KeptBytes() const;

 private:
  // A kept block's head, in its first bytes.
  struct Kept {
    Kept* next;
    size_t size;
  };

  // A kept block of the size, taken off the list; null when there is none.
  void* TakeKept(size_t size);

  const size_t kept_limit_;
  mutable std::mutex mu_;
  Kept* kept_ = nullptr;   // guarded by mu_
  size_t kept_bytes_ = 0;  // guarded by mu_
};

#endif  // KVBASE_LARGEBLOCKS_H

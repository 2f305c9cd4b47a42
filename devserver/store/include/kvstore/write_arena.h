// Where the arenas of transactions' write sets (and the pool of the tables' nodes, and
// the commits' journal records) take their memory. Large blocks are
// mapped in huge pages where the system allows, so that a large transaction's rows
// land in memory faulted in a few times rather than page by page; blocks given back
// when a transaction ends are kept (up to a bound) for the next ones, whose rows then
// land in memory touched already. Small blocks come from the heap.
//
// Thread-safe (the write sets of all sessions draw on it).
#ifndef KVSTORE_WRITE_ARENA_H
#define KVSTORE_WRITE_ARENA_H

#include <cstddef>
#include <memory_resource>

#include "kvbase/largeblocks.h"

namespace kvstore {

class WriteArenaMemory final : public std::pmr::memory_resource {
 public:
  // Blocks from this size on are mapped whole; this is also their alignment.
  static constexpr size_t kLargeBlock = KvLargeBlocks::kUnit;
  // Bytes of given-back blocks kept for reuse at most.
  static constexpr size_t kKeptBytes = size_t{256} << 20;

  // The one the write sets share.
  static WriteArenaMemory* Shared();
  size_t kept_bytes() const;

 private:
  // The mapped size that serves `bytes`: a power of two, at least kLargeBlock.
  static size_t MappedSize(size_t bytes);
  void* do_allocate(size_t bytes, size_t alignment) override;
  void do_deallocate(void* p, size_t bytes, size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  KvLargeBlocks blocks_{kKeptBytes};  // the mapped blocks, and those given back kept
};

}  // namespace kvstore

#endif

// Large blocks for the write sets' arenas: mapped on a huge-page boundary, advised
// as huge-page memory, kept for reuse when given back.
#include "kvstore/write_arena.h"

#include <sys/mman.h>

#include <new>

#include "kvbase/largeblocks.h"

namespace kvstore {

WriteArenaMemory* WriteArenaMemory::Shared() {
  static WriteArenaMemory* shared = new WriteArenaMemory();  // lives as long as the process
  return shared;
}

size_t WriteArenaMemory::kept_bytes() const {
  std::lock_guard<std::mutex> hold(mu_);
  return kept_bytes_;
}

size_t WriteArenaMemory::MappedSize(size_t bytes) {
  size_t size = kLargeBlock;
  while (size < bytes) size *= 2;
  return size;
}

void* WriteArenaMemory::do_allocate(size_t bytes, size_t alignment) {
  if (bytes < kLargeBlock || alignment > kLargeBlock) {
    return ::operator new(bytes, std::align_val_t{alignment});
  }
  const size_t size = MappedSize(bytes);
  {
    std::lock_guard<std::mutex> hold(mu_);
    auto kept = kept_.find(size);
    if (kept != kept_.end()) {
      void* block = kept->second;
      kept_.erase(kept);
      kept_bytes_ -= size;
      return block;
    }
  }
  static_assert(kLargeBlock == KvLargeBlocks::kUnit, "blocks are whole huge pages");
  void* block = KvLargeBlocks::MapAligned(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void WriteArenaMemory::do_deallocate(void* p, size_t bytes, size_t alignment) {
  if (bytes < kLargeBlock || alignment > kLargeBlock) {
    ::operator delete(p, bytes, std::align_val_t{alignment});
    return;
  }
  const size_t size = MappedSize(bytes);
  {
    std::lock_guard<std::mutex> hold(mu_);
    if (kept_bytes_ + size <= kKeptBytes) {
      kept_.emplace(size, p);
      kept_bytes_ += size;
      return;
    }
  }
  munmap(p, size);
}

}  // namespace kvstore

// Large blocks for the write sets' arenas: mapped on a huge-page boundary, advised
// as huge-page memory, kept for reuse when given back.
#include "kvstore/write_arena.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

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
  // Mapped with room to start on a huge-page boundary; the rest is unmapped again.
  void* raw = mmap(nullptr, size + kLargeBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kLargeBlock - 1) & ~(uintptr_t{kLargeBlock} - 1);
  if (aligned > start) munmap(raw, aligned - start);
  if (const size_t after = start + kLargeBlock - aligned; after > 0) {
    munmap(reinterpret_cast<void*>(aligned + size), after);
  }
  void* block = reinterpret_cast<void*>(aligned);
  madvise(block, size, MADV_HUGEPAGE);  // advice only: plain pages serve as well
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

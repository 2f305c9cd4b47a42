// Large blocks for the write sets' arenas: mapped on a huge-page boundary, advised
// as huge-page memory, kept for reuse when given back.
#include "kvstore/write_arena.h"

#include <new>

namespace kvstore {

WriteArenaMemory* WriteArenaMemory::Shared() {
  static WriteArenaMemory* shared = new WriteArenaMemory();  // lives as long as the process
  return shared;
}

size_t WriteArenaMemory::kept_bytes() const { return blocks_.KeptBytes(); }

size_t WriteArenaMemory::MappedSize(size_t bytes) {
  size_t size = kLargeBlock;
  while (size < bytes) size *= 2;
  return size;
}

void* WriteArenaMemory::do_allocate(size_t bytes, size_t alignment) {
  if (bytes < kLargeBlock || alignment > kLargeBlock) {
    return ::operator new(bytes, std::align_val_t{alignment});
  }
  void* block = blocks_.Allocate(MappedSize(bytes));
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void WriteArenaMemory::do_deallocate(void* p, size_t bytes, size_t alignment) {
  if (bytes < kLargeBlock || alignment > kLargeBlock) {
    ::operator delete(p, bytes, std::align_val_t{alignment});
    return;
  }
  blocks_.Free(p, MappedSize(bytes));
}

}  // namespace kvstore

// Large blocks mapped on a huge-page boundary and a bounded reserve of those given back.
#include "kvbase/largeblocks.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define KV_LARGE_BLOCKS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_LARGE_BLOCKS_ASAN 1
#endif
#endif

#ifdef KV_LARGE_BLOCKS_ASAN
#include <sanitizer/asan_interface.h>
#define KV_LARGE_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define KV_LARGE_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define KV_LARGE_POISON(address, size) ((void)(address), (void)(size))
#define KV_LARGE_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

// Mapped with a unit to spare; the spare parts before and after are unmapped again.
void* KvLargeBlocks::MapAligned(size_t size) {
  void* raw = mmap(nullptr, size + kUnit, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kUnit - 1) & ~uintptr_t{kUnit - 1};
  if (aligned > start) munmap(raw, aligned - start);
  if (const size_t after = start + kUnit - aligned; after > 0) {
    munmap(reinterpret_cast<void*>(aligned + size), after);
  }
  void* block = reinterpret_cast<void*>(aligned);
  madvise(block, size, MADV_HUGEPAGE);  // advice only: plain pages serve as well
  return block;
}

KvLargeBlocks& KvLargeBlocks::Shared() {
  static KvLargeBlocks* shared = new KvLargeBlocks(kSharedKeptBytes);  // never freed
  return *shared;
}

KvLargeBlocks::~KvLargeBlocks() {
  while (kept_ != nullptr) {
    Kept* block = kept_;
    KV_LARGE_UNPOISON(block, block->size);
    kept_ = block->next;
    munmap(block, block->size);
  }
}

void* KvLargeBlocks::TakeKept(size_t size) {
  std::lock_guard<std::mutex> hold(mu_);
  for (Kept** link = &kept_; *link != nullptr; link = &(*link)->next) {
    Kept* block = *link;
    if (block->size != size) continue;
    *link = block->next;
    kept_bytes_ -= size;
    return block;
  }
  return nullptr;
}

void* KvLargeBlocks::Allocate(size_t bytes) {
  if (bytes == 0) return nullptr;
  const size_t size = BlockSize(bytes);
  if (size < bytes) return nullptr;  // bytes beyond any mapping
  void* block = TakeKept(size);
  if (block == nullptr) return MapAligned(size);
  KV_LARGE_UNPOISON(static_cast<char*>(block) + sizeof(Kept), size - sizeof(Kept));
  return block;
}

void KvLargeBlocks::Free(void* block, size_t bytes) {
  if (block == nullptr) return;
  const size_t size = BlockSize(bytes);
  {
    std::lock_guard<std::mutex> hold(mu_);
    if (kept_bytes_ + size <= kept_limit_) {
      // The head stays addressable for the list; the rest is off limits while kept.
      KV_LARGE_POISON(static_cast<char*>(block) + sizeof(Kept), size - sizeof(Kept));
      kept_ = new (block) Kept{kept_, size};
      kept_bytes_ += size;
      return;
    }
  }
  munmap(block, size);
}

size_t KvLargeBlocks::KeptBytes() const {
  std::lock_guard<std::mutex> hold(mu_);
  return kept_bytes_;
}

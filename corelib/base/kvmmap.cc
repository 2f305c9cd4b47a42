// A thin file-mapping layer: a mapping remembers its file and protection,
// views remember their length so they can be unmapped by address alone.
#include <sys/mman.h>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

#include "kvbase/kvthread.h"

namespace {

constexpr uint32_t kProtReadOnly = 1;
constexpr uint32_t kProtReadWrite = 2;
constexpr uint32_t kProtExecute = 4;

struct FileMapping {
  int fd;
  int page_prot;  // PROT_* of the views
  uint64_t max_size;
};

std::mutex& ViewsMutex() {
  static std::mutex mutex;
  return mutex;
}
// Mappings have no close call; they live as long as the process.
std::deque<FileMapping>& Mappings() {
  static auto* mappings = new std::deque<FileMapping>;
  return *mappings;
}
std::map<void*, size_t>& Views() {
  static auto* views = new std::map<void*, size_t>;
  return *views;
}

}  // namespace

KV_BEGIN_C

void* kvs_mmap_init(int fd, uint32_t prot, uint32_t max_size_high, uint32_t max_size_low, const char* name) {
  if (fd < 0) return nullptr;
  int page_prot = PROT_NONE;
  // Read-write wins when both page kinds are asked for.
  if (prot & kProtReadOnly) page_prot = PROT_READ;
  if (prot & kProtReadWrite) page_prot = PROT_READ | PROT_WRITE;
  if (prot & kProtExecute) page_prot |= PROT_EXEC;
  if (page_prot == PROT_NONE) return nullptr;
  uint64_t max_size = (static_cast<uint64_t>(max_size_high) << 32) | max_size_low;
  std::lock_guard<std::mutex> guard(ViewsMutex());
  return &Mappings().emplace_back(FileMapping{fd, page_prot, max_size});
}

void* kvs_mmap(void* ignored_addr, size_t length, uint32_t prot, uint32_t ignored_flags, void* mapping,
               uint32_t offset) {
  if (mapping == nullptr || length == 0) return nullptr;
  const auto* map = static_cast<const FileMapping*>(mapping);
  if (map->max_size != 0 && static_cast<uint64_t>(offset) + length > map->max_size) return nullptr;
  int page_prot = (prot & kProtReadOnly) ? map->page_prot : PROT_NONE;
  void* view = mmap(nullptr, length, page_prot, MAP_SHARED, map->fd, static_cast<off_t>(offset));
  if (view == MAP_FAILED) return nullptr;
  std::lock_guard<std::mutex> guard(ViewsMutex());
  Views()[view] = length;
  return view;
}

int kvs_munmap(void* addr) {
  size_t length = 0;
  {
    std::lock_guard<std::mutex> guard(ViewsMutex());
    auto it = Views().find(addr);
    if (it == Views().end()) return 1;
    length = it->second;
    Views().erase(it);
  }
  return munmap(addr, length) == 0 ? 0 : 1;
}

int kvs_madvise(void) { return 0; }

KV_END_C

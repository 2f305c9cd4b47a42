// The heap of a program that writes in bulk: huge pages, and kept once grown.
#include "kvbase/bulkheap.h"

#include <limits.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// The allocator's setting that advises its heaps for transparent huge pages.
constexpr char kHugePageTunable[] = "glibc.malloc.hugetlb";

// The heap grows in steps of kGrowthPadBytes (address space; pages are taken as they are
// touched) and is given back to the system only beyond kKeptBytes. Blocks from
// kOwnMappingBytes up (the collected parts of a large bulk section, a large journal batch)
// get mappings of their own and go back to the system when freed, so that one outsized
// request does not hold the heap.
constexpr int kOwnMappingBytes = 4 << 20;
constexpr int kKeptBytes = 1 << 30;
constexpr int kGrowthPadBytes = 32 << 20;

// Whether the system gives huge pages only to memory advised for them.
bool HugePagesOnAdvice() {
  std::string mode;
  std::getline(std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"), mode);
  return mode.find("[madvise]") != std::string::npos;
}

void RestartWithHugePageHeap(char** argv) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  (void)argv;
#else
  const char* given = std::getenv("GLIBC_TUNABLES");
  const bool had_tunables = given != nullptr;
  const std::string original = had_tunables ? given : "";
  if (original.find(kHugePageTunable) != std::string::npos || !HugePagesOnAdvice()) return;
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return;
  path[length] = '\0';
  const std::string tunables = original + (original.empty() ? "" : ":") + kHugePageTunable + "=1";
  if (setenv("GLIBC_TUNABLES", tunables.c_str(), 1) != 0) return;
  execv(path, argv);
  // Not started again: go on with the heap as it is.
  if (had_tunables) {
    setenv("GLIBC_TUNABLES", original.c_str(), 1);
  } else {
    unsetenv("GLIBC_TUNABLES");
  }
#endif
}

}  // namespace

void KvSetUpBulkHeap(char** argv) {
  RestartWithHugePageHeap(argv);
  mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
  mallopt(M_TRIM_THRESHOLD, kKeptBytes);
  mallopt(M_TOP_PAD, kGrowthPadBytes);
}

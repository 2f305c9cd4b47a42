// Starting a program again with its heap advised for huge pages.
#include "kvbase/hugepageheap.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// The allocator's setting that advises its heaps for transparent huge pages.
constexpr char kHugePageTunable[] = "glibc.malloc.hugetlb";

// Whether the system gives huge pages only to memory advised for them.
bool HugePagesOnAdvice() {
  std::string mode;
  std::getline(std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"), mode);
  return mode.find("[madvise]") != std::string::npos;
}

}  // namespace

void KvRestartWithHugePageHeap(char** argv) {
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

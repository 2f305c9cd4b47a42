// The development data server program: kvs <database> <action>.
#include <limits.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "server.h"
#include "server_log.h"
#include "server_settings.h"

namespace {

constexpr char kUsage[] =
    "Usage: kvs <database> <action>\n"
    "  action: start, restart, initialize, destroy, preinitialize, remap, upgrade\n";

// The heap: every session thread allocates from the one heap, which grows in steps of
// kHeapGrowthPadBytes (address space; pages are taken as they are touched) and is given
// back to the system only beyond kKeptHeapBytes. Blocks from kOwnMappingBytes up (the
// collected parts of a large bulk section, a large journal batch) get mappings of their
// own and go back to the system when freed, so that a session's budget bounds what
// such a section leaves behind.
constexpr int kOwnMappingBytes = 4 << 20;
constexpr int kKeptHeapBytes = 1 << 30;
constexpr int kHeapGrowthPadBytes = 32 << 20;

// The allocator's setting that advises its heaps for transparent huge pages.
constexpr char kHugePageTunable[] = "glibc.malloc.hugetlb";

// A fresh 4 KB page costs tens of microseconds on a virtual machine, and a bulk
// section touches tens of megabytes: backed by 2 MB pages, the server's heap takes a
// fraction of the faults (a sixth over a bulk create of 100,000 objects). The allocator reads that
// setting only when a program starts, so kvs starts itself again once with it set,
// unless the caller chose it already or the system gives huge pages only to memory
// advised for them. Nothing else changes: same process, arguments and descriptors.
void RestartWithHugePageHeap(char** argv) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  (void)argv;  // the sanitizers bring their own allocator
#else
  const char* given = std::getenv("GLIBC_TUNABLES");
  const bool had_tunables = given != nullptr;
  const std::string original = had_tunables ? given : "";
  std::string tunables = original;
  if (tunables.find(kHugePageTunable) != std::string::npos) return;
  std::string mode;
  std::getline(std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"), mode);
  if (mode.find("[madvise]") == std::string::npos) return;
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return;
  path[length] = '\0';
  tunables += (tunables.empty() ? "" : ":") + std::string(kHugePageTunable) + "=1";
  if (setenv("GLIBC_TUNABLES", tunables.c_str(), 1) != 0) return;
  execv(path, argv);
  // Not restarted: serve with the heap as it is.
  if (had_tunables) {
    setenv("GLIBC_TUNABLES", original.c_str(), 1);
  } else {
    unsetenv("GLIBC_TUNABLES");
  }
#endif
}

// Waits for SIGTERM, SIGINT or SIGHUP and asks the server to stop, so that a
// stop by signal unregisters like a stop by request.
void WatchSignals(kvs::Server* server, sigset_t signals) {
  int received = 0;
  sigwait(&signals, &received);
  server->RequestStop();
}

}  // namespace

int main(int argc, char** argv) {
  RestartWithHugePageHeap(argv);
  if (argc != 3) {
    std::fputs(kUsage, stdout);
    return 1;
  }
  // Memory the server has grown into is kept for its next requests instead of being
  // faulted in afresh. One heap for all sessions: a heap per thread would hold a huge
  // page for each idle session, and only the main heap is advised for huge pages
  // whenever it grows.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
  mallopt(M_TRIM_THRESHOLD, kKeptHeapBytes);
  mallopt(M_TOP_PAD, kHeapGrowthPadBytes);
  signal(SIGPIPE, SIG_IGN);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  kvs::ServerSettings settings;
  std::string problem;
  KvStatus status = kvs::LoadServerSettings(argv[1], argv[2], &settings, &problem);
  if (!KV_STS_SUCCESS(status)) {
    std::fprintf(stderr, "kvs: %s\n", problem.c_str());
    if (!settings.log_path.empty()) {
      kvs::ServerLog log;
      if (log.Open(settings.log_path)) log.Status(status, problem);
    }
    return 1;
  }
  kvs::Server server(std::move(settings));
  status = server.Start(&problem);
  if (!KV_STS_SUCCESS(status)) {
    std::fprintf(stderr, "kvs: %s\n", problem.c_str());
    return 1;
  }
  if (!server.serving()) return 0;
  std::thread watcher(WatchSignals, &server, signals);
  watcher.detach();
  server.WaitForStop();
  server.Stop();
  return 0;
}

// The development data server program: kvs <database> <action>.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "kvbase/hugepageheap.h"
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

// Waits for SIGTERM, SIGINT or SIGHUP and asks the server to stop, so that a
// stop by signal unregisters like a stop by request.
void WatchSignals(kvs::Server* server, sigset_t signals) {
  int received = 0;
  sigwait(&signals, &received);
  server->RequestStop();
}

}  // namespace

int main(int argc, char** argv) {
  // Backed by huge pages, a bulk section takes a sixth of the faults of its heap.
  KvRestartWithHugePageHeap(argv);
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

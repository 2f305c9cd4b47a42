// The development data server program: kvs <database> <action>.
#include <malloc.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <thread>

#include "kvbase/bulkheap.h"
#include "server.h"
#include "server_log.h"
#include "server_settings.h"

namespace {

constexpr char kUsage[] =
    "Usage: kvs <database> <action>\n"
    "  action: start, restart, initialize, destroy, preinitialize, remap, upgrade\n";

// Waits for SIGTERM, SIGINT or SIGHUP and asks the server to stop, so that a
// stop by signal unregisters like a stop by request.
void WatchSignals(kvs::Server* server, sigset_t signals) {
  int received = 0;
  sigwait(&signals, &received);
  server->RequestStop();
}

}  // namespace

int main(int argc, char** argv) {
  KvSetUpBulkHeap(argv);
  if (argc != 3) {
    std::fputs(kUsage, stdout);
    return 1;
  }
  // One heap for all sessions: a heap per thread would hold a huge page for each idle
  // session, and only the main heap is advised for huge pages whenever it grows.
  mallopt(M_ARENA_MAX, 1);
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

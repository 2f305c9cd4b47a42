// The server monitor's Overview page: one refresh (the collection of the server record,
// the counters, the clients, the data files and the version-collection list, then the
// page's texts) against a bare socket that replays the same request bytes. Starts its own
// development server and prints the ratio of the two rates.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "bare_client.h"
#include "kvbase/status.h"
#include "kvmonitor/monitor_pages.h"
#include "live_server.h"
#include "ratio_reporter.h"

namespace {

kvtest::LiveServer* g_server = nullptr;
kvmonitor::MonitorSession* g_monitor = nullptr;
std::vector<kvbench::Packet> g_setup;  // the monitor channel's connection
kvbench::Packet g_collect;             // one Overview collection

void OverviewRefresh(benchmark::State& state) {
  kvmonitor::PageView view;
  for (auto _ : state) {
    if (!KV_STS_SUCCESS(g_monitor->Refresh(kvmonitor::Page::kOverview, &view, 0))) {
      state.SkipWithError("refresh failed");
      return;
    }
    benchmark::DoNotOptimize(view.lists.size());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(OverviewRefresh)->UseRealTime();

void BareOverviewReplay(benchmark::State& state) {
  kvbench::BareClient client;
  if (!client.Connect(g_server->database().c_str()) || !client.Replay(g_setup, 0, g_setup.size())) {
    state.SkipWithError("bare connection failed");
    return;
  }
  for (auto _ : state) {
    if (!client.Exchange(g_collect)) {
      state.SkipWithError("bare exchange failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BareOverviewReplay)->UseRealTime();

// Records the monitor channel's connection and one Overview collection.
bool Capture() {
  {
    kvbench::RequestRecorder recorder;
    kvs_rpc_connection* channel = nullptr;
    if (!KV_STS_SUCCESS(kvs_connect(&channel, nullptr, g_server->database().c_str(), nullptr, nullptr, "kvsmon",
                                    65536, 3))) {
      return false;
    }
    g_setup = recorder.Take();
    kvs_disconnect(channel);
  }
  if (!KV_STS_SUCCESS(g_monitor->Connect(g_server->database(), "", "", ""))) return false;
  kvbench::RequestRecorder recorder;
  kvmonitor::PageView view;
  if (!KV_STS_SUCCESS(g_monitor->Refresh(kvmonitor::Page::kOverview, &view, 0))) return false;
  std::vector<kvbench::Packet> packets = recorder.Take();
  if (packets.size() != 1) return false;
  g_collect = std::move(packets.front());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kvtest::LiveServer server(KVS_PROGRAM_PATH);
  kvmonitor::MonitorSession monitor;
  g_server = &server;
  g_monitor = &monitor;
  if (!server.Start() || !Capture()) {
    std::fprintf(stderr, "kv_monitor_bench: could not start the server or capture the request\n");
    return 1;
  }
  kvbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("Overview refresh against the bare replay (time per collection)", "OverviewRefresh/real_time",
                      "BareOverviewReplay/real_time");
  monitor.Disconnect();
  benchmark::Shutdown();
  return 0;
}

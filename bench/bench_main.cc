// The benchmark program: starts its own development server, builds the saved database
// (schema and items), then for each figure runs the library against the saved state while
// capturing its request bytes, and replays those bytes on a bare socket against the same
// saved state. The SQL value codec's figures run in this process beside a memcpy of the
// same bytes. Prints Google Benchmark's lines, then the table: figure, library rate, bare
// rate, ratio; then the SQL parse figures and the write-path figures (write_path.h).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bare_client.h"
#include "bench_server.h"
#include "kvbase/bulkheap.h"
#include "value_codec.h"
#include "sql_parse.h"
#include "workloads.h"
#include "write_path.h"

namespace kvbench {
namespace {

constexpr int32_t kSavedItems = 20000;
constexpr int32_t kFetchEachItems = 2000;

using Clock = std::chrono::steady_clock;

struct Figure {
  std::string name;
  std::function<int64_t(KvContext*)> body;
};

struct Totals {
  int64_t items = 0;
  double seconds = 0;
  double Rate() const { return seconds > 0 ? static_cast<double>(items) / seconds : 0; }
};

struct Capture {
  std::vector<Packet> packets;
  size_t begin = 0;  // first packet of the measured body
  size_t end = 0;    // one past its last
  int64_t items = 0;
};

BenchServer* g_server = nullptr;
std::vector<KvOid> g_saved_items;
KvOid g_code_attribute = 0;
bool g_has_dictionary = false;
std::map<std::string, Capture> g_captures;
std::map<std::string, Totals> g_library;
std::map<std::string, Totals> g_bare;
std::map<std::string, double> g_memory;
std::vector<std::string> g_order;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

bool BuildSavedDatabase() {
  if (!g_server->Start()) return false;
  KvContext* ctx = ConnectContext();
  bool ok = ctx != nullptr && CreateItemSchema(ctx, &g_code_attribute);
  // Without entry-point dictionaries on the server only the lookup figure is lost.
  g_has_dictionary = ok && CreateCodeDictionary(ctx, g_code_attribute);
  if (ok) ok = PopulateItems(ctx, kSavedItems, &g_saved_items);
  DisconnectContext(ctx);
  return ok && g_server->SaveState();
}

// One library run of the figure on the saved state, its request bytes recorded.
bool RunLibrary(const Figure& figure, double* seconds) {
  if (!g_server->RestoreState()) return false;
  Capture capture;
  double elapsed = 0;
  {
    RequestRecorder recorder;
    KvContext* ctx = ConnectContext();
    if (ctx == nullptr) return false;
    capture.begin = recorder.count();
    const auto start = Clock::now();
    capture.items = figure.body(ctx);
    elapsed = Seconds(start, Clock::now());
    capture.end = recorder.count();
    DisconnectContext(ctx);
    capture.packets = recorder.Take();
  }
  if (capture.items < 0) return false;
  *seconds = elapsed;
  g_captures[figure.name] = std::move(capture);
  return true;
}

// The same bytes on a bare socket, on the same saved state.
bool RunBare(const Capture& capture, double* seconds) {
  if (!g_server->RestoreState()) return false;
  BareClient client;
  if (!client.Connect(kDatabase) || !client.Replay(capture.packets, 0, capture.begin)) return false;
  const uint32_t failed_before = client.failed_calls();
  const auto start = Clock::now();
  if (!client.Replay(capture.packets, capture.begin, capture.end)) return false;
  *seconds = Seconds(start, Clock::now());
  if (client.failed_calls() != failed_before) {
    std::fprintf(stderr, "kv_bench: %u replayed calls failed\n", client.failed_calls() - failed_before);
  }
  return true;
}

// Each iteration runs the library and then replays its bytes on a bare socket, so that
// both sides of a ratio meet the machine in the same moment (other load drifts slowly).
void FigureBenchmark(benchmark::State& state, const Figure& figure) {
  for (auto _ : state) {
    double library_seconds = 0;
    double bare_seconds = 0;
    if (!RunLibrary(figure, &library_seconds)) {
      state.SkipWithError("library run failed");
      return;
    }
    const Capture& capture = g_captures[figure.name];
    if (!RunBare(capture, &bare_seconds)) {
      state.SkipWithError("bare replay failed");
      return;
    }
    state.SetIterationTime(library_seconds);
    g_library[figure.name].items += capture.items;
    g_library[figure.name].seconds += library_seconds;
    g_bare[figure.name].items += capture.items;
    g_bare[figure.name].seconds += bare_seconds;
  }
  const Capture& capture = g_captures[figure.name];
  state.SetItemsProcessed(capture.items * static_cast<int64_t>(state.iterations()));
  state.counters["bare_per_second"] = g_bare[figure.name].Rate();
  state.counters["ratio"] = g_bare[figure.name].Rate() > 0 ? g_library[figure.name].Rate() / g_bare[figure.name].Rate() : 0;
  state.counters["requests"] = static_cast<double>(capture.end - capture.begin);
}

void MemoryBenchmark(benchmark::State& state) {
  for (auto _ : state) {
    if (!g_server->RestoreState()) {
      state.SkipWithError("server restart failed");
      return;
    }
    KvContext* ctx = ConnectContext();
    const double bytes = ctx != nullptr ? CachedObjectBytes(ctx, g_saved_items) : -1;
    DisconnectContext(ctx);
    if (bytes < 0) {
      state.SkipWithError("loading failed");
      return;
    }
    g_memory["bytes per cached object"] = bytes;
    state.counters["bytes_per_object"] = bytes;
  }
}

void RegisterFigure(Figure figure, int iterations) {
  auto shared = std::make_shared<Figure>(std::move(figure));
  g_order.push_back(shared->name);
  benchmark::RegisterBenchmark(shared->name.c_str(),
                               [shared](benchmark::State& state) { FigureBenchmark(state, *shared); })
      ->UseManualTime()
      ->Iterations(iterations)
      ->Unit(benchmark::kMillisecond);
}

// A figure measured in this process alone: the codec's rate beside a memcpy's.
void LocalBenchmark(benchmark::State& state, const LocalFigure& figure) {
  for (auto _ : state) {
    const LocalRound round = figure.round();
    if (round.items == 0) {
      state.SkipWithError("the codec failed");
      return;
    }
    state.SetIterationTime(round.codec_seconds);
    g_library[figure.name].items += round.items;
    g_library[figure.name].seconds += round.codec_seconds;
    g_bare[figure.name].items += round.items;
    g_bare[figure.name].seconds += round.copy_seconds;
  }
  const double copy_rate = g_bare[figure.name].Rate();
  state.counters["memcpy_per_second"] = copy_rate;
  state.counters["ratio"] = copy_rate > 0 ? g_library[figure.name].Rate() / copy_rate : 0;
}

void RegisterLocalFigure(LocalFigure figure, int iterations) {
  auto shared = std::make_shared<LocalFigure>(std::move(figure));
  g_order.push_back(shared->name);
  benchmark::RegisterBenchmark(shared->name.c_str(),
                               [shared](benchmark::State& state) { LocalBenchmark(state, *shared); })
      ->UseManualTime()
      ->Iterations(iterations)
      ->Unit(benchmark::kMillisecond);
}

void RegisterFigures() {
  RegisterFigure({"create+commit batch 1", [](KvContext* c) { return CreateAndCommit(c, 1, 200); }}, 3);
  RegisterFigure({"create+commit batch 100", [](KvContext* c) { return CreateAndCommit(c, 100, 20); }}, 3);
  RegisterFigure({"create+commit batch 10000", [](KvContext* c) { return CreateAndCommit(c, 10000, 1); }}, 5);
  RegisterFigure({"create+commit batch 20000", [](KvContext* c) { return CreateAndCommit(c, 20000, 1); }}, 5);
  RegisterFigure({"create+commit batch 100000", [](KvContext* c) { return CreateAndCommit(c, 100000, 1); }}, 2);
  RegisterFigure({"fetch single", [](KvContext* c) {
                    return FetchEach(c, std::vector<KvOid>(g_saved_items.begin(),
                                                           g_saved_items.begin() + kFetchEachItems));
                  }},
                 3);
  RegisterFigure({"entry-point lookup", [](KvContext* c) {
                    return g_has_dictionary ? LookupCodes(c, g_code_attribute, kFetchEachItems) : -1;
                  }},
                 3);
  RegisterFigure({"fetch bulk 20000", [](KvContext* c) { return FetchBulk(c, g_saved_items); }}, 3);
  RegisterFigure({"stream read 20000", [](KvContext* c) { return StreamInstances(c, 1000); }}, 3);
  benchmark::RegisterBenchmark("memory/cached object", MemoryBenchmark)->Iterations(1);
  for (LocalFigure& figure : ValueCodecFigures()) RegisterLocalFigure(std::move(figure), 3);
  RegisterSqlParseFigures();
}

void PrintTable() {
  // For the value figures the bare rate is a memcpy of the same encoded bytes.
  std::printf("\n%-34s %16s %16s %8s\n", "figure", "library/s", "bare/s", "ratio");
  for (const std::string& name : g_order) {
    if (g_library.count(name) == 0) continue;  // filtered out or failed
    const double library = g_library[name].Rate();
    const double bare = g_bare[name].Rate();
    std::printf("%-34s %16.0f %16.0f %8.2f\n", name.c_str(), library, bare, bare > 0 ? library / bare : 0.0);
  }
  for (const auto& [name, bytes] : g_memory) std::printf("%-34s %16.0f %16s %8s\n", name.c_str(), bytes, "-", "-");
  PrintSqlParseTable();
  if (WritePathFigures().empty()) return;
  std::printf("\n%-36s %8s  %s\n", "write path (ratios in one run)", "value", "bound");
  for (const WritePathFigure& figure : WritePathFigures()) {
    std::printf("%-36s %8.2f  %s\n", figure.name.c_str(), figure.value, figure.bound.c_str());
  }
}

}  // namespace
}  // namespace kvbench

int main(int argc, char** argv) {
  KvSetUpBulkHeap(argv);
  benchmark::Initialize(&argc, argv);
  kvbench::BenchServer server;
  kvbench::g_server = &server;
  if (!kvbench::BuildSavedDatabase()) {
    std::fprintf(stderr, "kv_bench: could not build the benchmark database\n%s", server.server().Log().c_str());
    return 1;
  }
  kvbench::RegisterFigures();
  kvbench::RegisterWritePathFigures(&server, &kvbench::g_saved_items);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  kvbench::PrintTable();
  return 0;
}

// One Parent given its Children one at a time through KvCtxAddSuccessor (the inverse kept
// by the library), for 1,000 and for 10,000 children, each in a transaction of its own
// that is aborted afterwards (so every run meets the same database). Only the additions are
// timed. A cost per successor that does not grow with the list shows as a ratio near 1.
// `--relationships_only=<n>` runs n additions once, without the benchmark framework, for
// a profiler.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "korvane.h"
#include "live_server.h"

namespace {

constexpr int32_t kShort = 1000;
constexpr int32_t kLong = 10000;

KvContext* g_ctx = nullptr;
std::map<int32_t, double> g_seconds_per_successor;  // best run for each length

bool Ok(KvStatus st, const char* what) {
  if (st == STS_KORVANE_SUCCESS) return true;
  std::fprintf(stderr, "kv_relationships_bench: %s failed: %s\n", what, KvError());
  return false;
}

bool Prepare() {
  KvStmt statement = 0;
  if (!Ok(KvCtxSQLAllocStmt(g_ctx, &statement), "allocating a statement")) return false;
  for (const char* text : {"CREATE TABLE Child (age INTEGER, parent REFERENCES (Parent) INVERSE Parent.kids)",
                           "CREATE TABLE Parent (kids REFERENCES (Child) INVERSE Child.parent)", "COMMIT"}) {
    if (!Ok(KvCtxSQLExecDirect(g_ctx, statement, text), text)) return false;
  }
  return Ok(KvCtxSQLFreeStmt(g_ctx, statement), "freeing the statement");
}

// Makes a Parent and `count` Children, then adds each Child to the Parent's kids; the
// seconds of the additions. Negative after a failure. The transaction is aborted.
double BuildOnce(int32_t count) {
  std::vector<KvOid> children(static_cast<size_t>(count));
  KvOid parent = 0;
  if (!Ok(KvCtxStartTransaction(g_ctx, 0), "starting a transaction") ||
      !Ok(KvCtxCreateObject(g_ctx, &parent, "Parent"), "creating the parent") ||
      !Ok(KvCtxCreateNumObjects(g_ctx, count, children.data(), "Child"), "creating the children")) {
    return -1;
  }
  const auto start = std::chrono::steady_clock::now();
  for (KvOid child : children) {
    if (!Ok(KvCtxAddSuccessor(g_ctx, parent, "kids", child, KVAPPEND), "adding a child")) return -1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return Ok(KvCtxAbortTransaction(g_ctx), "aborting") ? seconds : -1;
}

void Build(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    const double seconds = BuildOnce(count);
    if (seconds < 0) {
      state.SkipWithError("run failed");
      return;
    }
    state.SetIterationTime(seconds);
    double& best = g_seconds_per_successor[count];
    const double per = seconds / count;
    best = best > 0 ? std::min(best, per) : per;
  }
  state.SetItemsProcessed(int64_t{count} * static_cast<int64_t>(state.iterations()));
}

}  // namespace

BENCHMARK(Build)->Arg(kShort)->Arg(kLong)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  int32_t only = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--relationships_only=", 21) == 0) only = std::atoi(argv[i] + 21);
  }
  kvtest::LiveServer server(KVS_PROGRAM_PATH, "rels");
  if (!server.Start("initialize")) {
    std::fprintf(stderr, "kv_relationships_bench: the development server did not start\n");
    return 1;
  }
  if (!Ok(KvCtxAllocateContext(&g_ctx), "allocating a context") ||
      !Ok(KvCtxConnectDatabase(g_ctx, "localhost", "rels", nullptr, nullptr), "connecting") || !Prepare()) {
    return 1;
  }
  int status = 0;
  if (only > 0) {
    status = BuildOnce(only) < 0 ? 1 : 0;
  } else {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double short_cost = g_seconds_per_successor[kShort];
    const double long_cost = g_seconds_per_successor[kLong];
    std::printf("\nOne successor at a time (best of 3 runs)\n| successors | microseconds per successor |\n|---|---|\n");
    for (const auto& [count, seconds] : g_seconds_per_successor) std::printf("| %d | %.2f |\n", count, seconds * 1e6);
    std::printf("cost per successor %d/%d: %.2f (a list that costs the same per successor gives 1)\n", kLong, kShort,
                short_cost > 0 ? long_cost / short_cost : 0.0);
  }
  KvCtxDisconnectDatabase(g_ctx);
  KvCtxFreeContext(g_ctx);
  return status;
}

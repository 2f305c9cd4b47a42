// SELECT COUNT(*) FROM Emp WHERE (dept.budget > -5000 OR dept.dno < 30) AND (dept.budget
// > -5001 OR dept.dno < 30) AND ... with 4, 8, 16, 32 and 64 distinct such pairs, over 3,000 and
// 100,000 Emp objects, each reaching one of 15 Dept objects through `dept`. Every
// alternative lets every row through, so the rest of the filter after an OR is met by a
// row once per alternative: done naively that is 2^n runs of the rest a row. The same
// count without the path (on the Emp's own attributes) stands beside each figure.
//
// Prints Google Benchmark's lines, then the table: objects, pairs, milliseconds, and the
// milliseconds each pair past the first four adds (flat when the cost is linear in the
// pairs; doubling with each pair when it is not).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "korvane.h"
#include "live_server.h"

namespace {

constexpr int kDepts = 15;
constexpr int kBatch = 10000;
// 64 pairs through the path are more values than a plan holds (STMT_TOO_COMPLEX): 48 is
// the largest count of the series that fits.
constexpr int kPairCounts[] = {4, 8, 16, 32, 48};

KvContext* g_ctx = nullptr;
KvStmt g_statement = 0;
int g_loaded = 0;  // Emp objects made so far
std::vector<KvOid> g_depts;
// The best milliseconds of each (objects, pairs, path) figure.
std::map<std::pair<int, int>, std::pair<double, double>> g_best;

bool Ok(KvStatus st, const char* what) {
  if (st == STS_KORVANE_SUCCESS) return true;
  std::fprintf(stderr, "kv_sqlfilter_bench: %s failed: %s\n", what, KvError());
  return false;
}

bool Exec(const std::string& text) { return Ok(KvCtxSQLExecDirect(g_ctx, g_statement, text.c_str()), text.c_str()); }

bool Prepare() {
  if (!Ok(KvCtxSQLAllocStmt(g_ctx, &g_statement), "allocating a statement")) return false;
  for (const char* text : {"CREATE TABLE Dept (dno INTEGER, budget INTEGER)",
                           "CREATE TABLE Emp (eno INTEGER, age INTEGER, dept REFERENCES (Dept))", "COMMIT"}) {
    if (!Exec(text)) return false;
  }
  if (!Ok(KvCtxStartTransaction(g_ctx, 0), "starting a transaction")) return false;
  for (int32_t d = 0; d < kDepts; ++d) {
    KvOid dept = 0;
    int32_t budget = 1000 * d;
    if (!Ok(KvCtxCreateObject(g_ctx, &dept, "Dept"), "creating a Dept") ||
        !Ok(KvCtxSetValue(g_ctx, dept, "dno", KV_INTEGER, &d, 0), "setting dno") ||
        !Ok(KvCtxSetValue(g_ctx, dept, "budget", KV_INTEGER, &budget, 0), "setting budget")) {
      return false;
    }
    g_depts.push_back(dept);
  }
  return Ok(KvCtxCommitTransaction(g_ctx, nullptr, nullptr), "committing");
}

// Emp objects up to `objects`, each given its Dept, in transactions of kBatch.
bool LoadUpTo(int objects) {
  // The counts read in the version access SQL opens for them, which stays open.
  if (g_loaded < objects) KvCtxEndVersionAccess(g_ctx);
  while (g_loaded < objects) {
    const int count = std::min(kBatch, objects - g_loaded);
    std::vector<KvOid> emps(static_cast<size_t>(count));
    if (!Ok(KvCtxStartTransaction(g_ctx, 0), "starting a transaction") ||
        !Ok(KvCtxCreateNumObjects(g_ctx, count, emps.data(), "Emp"), "creating Emp objects")) {
      return false;
    }
    for (int i = 0; i < count; ++i) {
      int32_t eno = g_loaded + i, age = 20 + (eno % 40);
      const KvOid emp = emps[static_cast<size_t>(i)];
      if (!Ok(KvCtxSetValue(g_ctx, emp, "eno", KV_INTEGER, &eno, 0), "setting eno") ||
          !Ok(KvCtxSetValue(g_ctx, emp, "age", KV_INTEGER, &age, 0), "setting age") ||
          !Ok(KvCtxAddSuccessor(g_ctx, emp, "dept", g_depts[static_cast<size_t>(eno % kDepts)], KVAPPEND),
              "setting dept")) {
        return false;
      }
    }
    if (!Ok(KvCtxCommitTransaction(g_ctx, nullptr, nullptr), "committing")) return false;
    g_loaded += count;
  }
  return true;
}

// The filter of `pairs` ORs; through the path, or on the object's own attributes.
std::string Filter(int pairs, bool path) {
  std::string where;
  for (int i = 0; i < pairs; ++i) {
    if (i > 0) where += " AND ";
    // Sixteen constants make every pair distinct: a plan holds 256 values.
    const std::string low = std::to_string(-5000 - i % 8), high = std::to_string(30 + i / 8);
    where += path ? "(dept.budget > " + low + " OR dept.dno < " + high + ")"
                  : "(age > " + low + " OR eno < " + high + ")";
  }
  return "SELECT COUNT(*) FROM Emp WHERE " + where;
}

// Runs the count; its seconds, negative when it failed or counted wrong.
double CountOnce(int pairs, bool path) {
  const std::string text = Filter(pairs, path);
  const auto start = std::chrono::steady_clock::now();
  if (!Exec(text)) return -1;
  KvStream stream = 0;
  int64_t count = -1;  // COUNT(*) is a LONG
  KvType type = 0;
  KvSize size = sizeof count;
  const bool read = Ok(KvCtxSQLOpenStream(g_ctx, &stream, g_statement), "opening the rows") &&
                    Ok(KvCtxSQLNext(g_ctx, stream), "reading the row") &&
                    Ok(KvCtxSQLGetRowValue(g_ctx, stream, 1, &type, &count, &size), "reading the count");
  if (stream != 0) KvCtxCloseStream(g_ctx, stream);
  if (!read) return -1;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (count != g_loaded) {
    std::fprintf(stderr, "kv_sqlfilter_bench: counted %lld of %d objects\n", static_cast<long long>(count), g_loaded);
    return -1;
  }
  return seconds;
}

void Count(benchmark::State& state) {
  const int objects = static_cast<int>(state.range(0));
  const int pairs = static_cast<int>(state.range(1));
  const bool path = state.range(2) != 0;
  if (!LoadUpTo(objects)) {
    state.SkipWithError("loading failed");
    return;
  }
  for (auto _ : state) {
    const double seconds = CountOnce(pairs, path);
    if (seconds < 0) {
      state.SkipWithError("run failed");
      return;
    }
    state.SetIterationTime(seconds);
    auto& best = g_best[{objects, pairs}];
    double& slot = path ? best.first : best.second;
    if (slot == 0 || seconds * 1000 < slot) slot = seconds * 1000;
  }
  state.SetItemsProcessed(int64_t{objects} * static_cast<int64_t>(state.iterations()));
}

void Figures(benchmark::internal::Benchmark* b) {
  for (int objects : {3000, 100000}) {
    for (int pairs : kPairCounts) {
      for (int path : {1, 0}) b->Args({objects, pairs, path});
    }
  }
}

}  // namespace

BENCHMARK(Count)->Apply(Figures)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  kvtest::LiveServer server(KVS_PROGRAM_PATH, "filter");
  if (!server.Start("initialize")) {
    std::fprintf(stderr, "kv_sqlfilter_bench: the development server did not start\n");
    return 1;
  }
  if (!Ok(KvCtxAllocateContext(&g_ctx), "allocating a context") ||
      !Ok(KvCtxConnectDatabase(g_ctx, "localhost", "filter", nullptr, nullptr), "connecting") || !Prepare()) {
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nANDed ORs through a path, best of 3 runs\n"
              "| objects | pairs | ms through dept | ms on own attributes | ms per pair past the first 4 (dept) |\n"
              "|---|---|---|---|---|\n");
  for (const auto& [key, best] : g_best) {
    const auto [objects, pairs] = key;
    const double first = g_best[{objects, kPairCounts[0]}].first;
    const double per_pair = pairs > kPairCounts[0] ? (best.first - first) / (pairs - kPairCounts[0]) : 0;
    std::printf("| %d | %d | %.1f | %.1f | %.2f |\n", objects, pairs, best.first, best.second, per_pair);
  }
  KvCtxSQLFreeStmt(g_ctx, g_statement);
  KvCtxDisconnectDatabase(g_ctx);
  KvCtxFreeContext(g_ctx);
  return 0;
}

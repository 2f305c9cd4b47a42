// A trivial stored-method CALL (CALL Person::one(), whose body is RETURN 1, run through
// KvCtxSQLExecDirect and its result read back) beside a bare server-time round trip on
// the same connection; and a method whose body updates 10,000 objects beside the same
// UPDATE statement run directly. One server and one database; each figure is timed over
// its best of three runs. Prints Google Benchmark's lines, then the two tables: calls per
// second with the ratio to the bare round trip, objects updated per second with the ratio
// to the UPDATE statement.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "korvane.h"
#include "kvobjects/context.h"
#include "live_server.h"

namespace {

constexpr int kCalls = 10000;
constexpr int kObjects = 10000;
constexpr const char* kRoundTrip = "bare kvs_time round trip";
constexpr const char* kStatement = "UPDATE Person SET age = age + 1 (the statement)";

KvContext* g_ctx = nullptr;
KvStmt g_statement = 0;
std::map<std::string, double> g_calls_per_second;
std::map<std::string, double> g_objects_per_second;

bool Exec(const char* text) {
  if (KvCtxSQLExecDirect(g_ctx, g_statement, text) == STS_KORVANE_SUCCESS) return true;
  std::fprintf(stderr, "kv_methods_bench: %s failed: %s\n", text, KvError());
  return false;
}

// kObjects committed instances of Person, made through the object calls.
bool MakePeople() {
  if (KvCtxStartTransaction(g_ctx, 0) != STS_KORVANE_SUCCESS) return false;
  for (int32_t i = 0; i < kObjects; ++i) {
    KvOid made = 0;
    if (KvCtxCreateObject(g_ctx, &made, "Person") != STS_KORVANE_SUCCESS ||
        KvCtxSetValue(g_ctx, made, "age", KV_INTEGER, &i, 0) != STS_KORVANE_SUCCESS) {
      return false;
    }
  }
  return KvCtxCommitTransaction(g_ctx, nullptr, nullptr) == STS_KORVANE_SUCCESS;
}

bool Prepare() {
  return KvCtxSQLAllocStmt(g_ctx, &g_statement) == STS_KORVANE_SUCCESS && Exec("CREATE TABLE Person (age INTEGER)") &&
         Exec("COMMIT") && Exec("CREATE STATIC METHOD one() RETURNS INTEGER FOR Person BEGIN RETURN 1; END") &&
         Exec("CREATE STATIC METHOD older() RETURNS INTEGER FOR Person "
              "BEGIN UPDATE Person SET age = age + 1; RETURN 1; END") &&
         Exec("COMMIT") && MakePeople();
}

// Times `body` (true when every call succeeded) three times; the best rate is kept.
template <typename Body>
void Figure(benchmark::State& state, const char* figure, Body body) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = body();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok) {
      state.SkipWithError("run failed");
      return;
    }
    state.SetIterationTime(seconds);
    double& best = g_calls_per_second[figure];
    best = std::max(best, kCalls / seconds);
  }
  state.SetItemsProcessed(static_cast<int64_t>(kCalls) * static_cast<int64_t>(state.iterations()));
}

void ServerTime(benchmark::State& state) {
  Figure(state, kRoundTrip, [] {
    int32_t now = 0;
    for (int i = 0; i < kCalls; ++i) {
      if (g_ctx->GetServerTime(&now) != STS_KORVANE_SUCCESS) return false;
    }
    benchmark::DoNotOptimize(now);
    return true;
  });
}

void TrivialCall(benchmark::State& state) {
  Figure(state, "CALL Person::one() (parse, plan, run, read)", [] {
    for (int i = 0; i < kCalls; ++i) {
      int32_t value = 0;
      KvType type = 0;
      KvSize size = sizeof value;
      if (KvCtxSQLExecDirect(g_ctx, g_statement, "CALL Person::one()") != STS_KORVANE_SUCCESS ||
          KvCtxSQLGetParamValue(g_ctx, g_statement, 0, &type, &value, &size) != STS_KORVANE_SUCCESS || value != 1) {
        std::fprintf(stderr, "kv_methods_bench: CALL failed: %s\n", KvError());
        return false;
      }
    }
    return true;
  });
}

// Times one statement that updates every Person (rolled back after each run, untimed).
void Updates(benchmark::State& state, const char* figure, const char* text) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = Exec(text);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Exec("ROLLBACK");
    if (!ok) {
      state.SkipWithError("run failed");
      return;
    }
    state.SetIterationTime(seconds);
    double& best = g_objects_per_second[figure];
    best = std::max(best, kObjects / seconds);
  }
  state.SetItemsProcessed(static_cast<int64_t>(kObjects) * static_cast<int64_t>(state.iterations()));
}

void UpdateStatement(benchmark::State& state) { Updates(state, kStatement, "UPDATE Person SET age = age + 1"); }

void UpdateInMethod(benchmark::State& state) {
  Updates(state, "CALL Person::older() (the same UPDATE in a method body)", "CALL Person::older()");
}

}  // namespace

BENCHMARK(UpdateStatement)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(UpdateInMethod)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ServerTime)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(TrivialCall)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  kvtest::LiveServer server(KVS_PROGRAM_PATH, "methods");
  if (!server.Start("initialize")) {
    std::fprintf(stderr, "kv_methods_bench: the development server did not start\n");
    return 1;
  }
  if (KvCtxAllocateContext(&g_ctx) != STS_KORVANE_SUCCESS ||
      KvCtxConnectDatabase(g_ctx, "localhost", "methods", nullptr, nullptr) != STS_KORVANE_SUCCESS || !Prepare()) {
    std::fprintf(stderr, "kv_methods_bench: preparation failed: %s\n", KvError());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  KvCtxSQLExecDirect(g_ctx, g_statement, "ROLLBACK");
  KvCtxSQLFreeStmt(g_ctx, g_statement);
  KvCtxDisconnectDatabase(g_ctx);
  KvCtxFreeContext(g_ctx);
  const double round_trip = g_calls_per_second[kRoundTrip];
  std::printf("\n%d calls (best of 3 runs)\n| figure | calls/s | ratio to the bare round trip |\n|---|---|---|\n",
              kCalls);
  for (const auto& [figure, rate] : g_calls_per_second) {
    std::printf("| %s | %.0f | %.2f |\n", figure.c_str(), rate, round_trip > 0 ? rate / round_trip : 0.0);
  }
  const double statement = g_objects_per_second[kStatement];
  std::printf("\n%d objects updated (best of 3 runs)\n| figure | objects/s | ratio to the UPDATE statement |\n"
              "|---|---|---|\n",
              kObjects);
  for (const auto& [figure, rate] : g_objects_per_second) {
    std::printf("| %s | %.0f | %.2f |\n", figure.c_str(), rate, statement > 0 ? rate / statement : 0.0);
  }
  return 0;
}

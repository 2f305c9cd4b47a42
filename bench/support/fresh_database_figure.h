// One benchmark figure whose every iteration gets a fresh database on a development server
// of its own: `prepare` (untimed) then `body` (timed), each given the database's name and
// returning false after a failure (the figure then stops with an error). The iteration's
// time is reported as manual time and handed to `record`; each iteration counts `items`.
#ifndef KORVANE_BENCH_SUPPORT_FRESH_DATABASE_FIGURE_H
#define KORVANE_BENCH_SUPPORT_FRESH_DATABASE_FIGURE_H

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "live_server.h"

namespace kvbench {

// "bench1", "bench2", ...: a new name for each database of the process.
inline std::string NextBenchDatabase() {
  static int count = 0;
  return "bench" + std::to_string(++count);
}

template <typename Prepare, typename Body, typename Record>
void FreshDatabaseFigure(benchmark::State& state, int64_t items, Prepare prepare, Body body, Record record) {
  for (auto _ : state) {
    const std::string database = NextBenchDatabase();
    kvtest::LiveServer server(KVS_PROGRAM_PATH, database);
    if (!server.Start("initialize")) {
      state.SkipWithError("the development server did not start");
      return;
    }
    if (!prepare(database)) {
      state.SkipWithError("preparation failed");
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    const bool ok = body(database);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok) {
      state.SkipWithError("run failed");
      return;
    }
    state.SetIterationTime(seconds);
    record(seconds);
  }
  state.SetItemsProcessed(items * static_cast<int64_t>(state.iterations()));
}

}  // namespace kvbench

#endif  // KORVANE_BENCH_SUPPORT_FRESH_DATABASE_FIGURE_H

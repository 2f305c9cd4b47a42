// Figures timed against a development server of their own: each iteration starts a server
// on a fresh database, prepares it untimed and times one body; the best run of a figure
// is kept.
#ifndef KV_BENCH_LIVE_FIGURE_H
#define KV_BENCH_LIVE_FIGURE_H

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "live_server.h"

namespace kvbench {

// The best time of each figure, over `items` items per run.
class FigureRates {
 public:
  explicit FigureRates(int items) : items_(items) {}

  void Record(const std::string& figure, double seconds) {
    double& best = best_[figure];
    if (best == 0 || seconds < best) best = seconds;
  }
  // Items per second of the figure's best run; 0 when it never ran.
  double PerSecond(const std::string& figure) const {
    const auto found = best_.find(figure);
    return found != best_.end() && found->second > 0 ? items_ / found->second : 0;
  }
  int items() const { return items_; }

 private:
  int items_;
  std::map<std::string, double> best_;
};

// One figure: `body` runs on a fresh database (named `prefix` and a number) of a server of
// its own; `prepare` runs first, untimed. Both take the database's name and answer
// whether they succeeded.
template <typename Prepare, typename Body>
void LiveFigure(benchmark::State& state, FigureRates& rates, const char* server_program, const std::string& prefix,
                const std::string& name, Prepare prepare, Body body) {
  static int databases = 0;
  for (auto _ : state) {
    const std::string database = prefix + std::to_string(++databases);
    kvtest::LiveServer server(server_program, database);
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
    rates.Record(name, seconds);
  }
  state.SetItemsProcessed(static_cast<int64_t>(rates.items()) * static_cast<int64_t>(state.iterations()));
}

}  // namespace kvbench

#endif  // KV_BENCH_LIVE_FIGURE_H

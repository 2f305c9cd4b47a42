// A console reporter that also keeps each benchmark's time per iteration, so that a
// benchmark program can print the ratio of two figures after the run.
#ifndef KORVANE_BENCH_RATIO_REPORTER_H
#define KORVANE_BENCH_RATIO_REPORTER_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace kvbench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!run.error_occurred) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The time per iteration of the named benchmark, in its unit; 0 when it did not run.
  double Time(const std::string& name) const {
    auto found = times_.find(name);
    return found == times_.end() ? 0 : found->second;
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace kvbench

#endif  // KORVANE_BENCH_RATIO_REPORTER_H

// A console reporter that keeps each benchmark's time per iteration, so that a benchmark
// program can print the ratio of two of its figures after the run.
#ifndef KORVANE_BENCH_RATIO_REPORTER_H
#define KORVANE_BENCH_RATIO_REPORTER_H

#include <benchmark/benchmark.h>

#include <cstdio>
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
  // The figure's time per iteration (in the benchmark's time unit); 0 when it did not run.
  double Time(const std::string& name) const {
    auto found = times_.find(name);
    return found == times_.end() ? 0 : found->second;
  }
  // "<label>: <a> ns / <b> ns per call = <a/b>" when both figures ran.
  void PrintRatio(const char* label, const std::string& numerator, const std::string& denominator) const {
    const double a = Time(numerator);
    const double b = Time(denominator);
    if (a > 0 && b > 0) std::printf("\n%s: %.1f ns / %.1f ns per call = %.2f\n", label, a, b, a / b);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace kvbench

#endif  // KORVANE_BENCH_RATIO_REPORTER_H

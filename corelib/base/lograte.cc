// Rate limit of repeated log lines.
#include "kvbase/lograte.h"

#include <ctime>

namespace kv {

// Limits how many lines of one kind are logged per period and counts the rest, which are later
// reported in a summary line. Admit decides on each line, while TakeSummaries and NextSummaryMs
// let a caller report counts whose kind has gone quiet. These three share windows_ under mutex_,
// and their now_ms values must come from one clock.
bool LogRateLimit::Admit(const std::string& kind, int64_t now_ms, std::vector<std::string>* summaries) {
  std::lock_guard<std::mutex> lock(mutex_);
  Window& window = windows_[kind];
  if (window.written + window.left_out == 0 || now_ms - window.start_ms >= period_ms_) {
    if (window.left_out != 0 && summaries != nullptr) summaries->push_back(Summary(kind, window.left_out));
    window = Window{now_ms, 0, 0};
  }
  if (window.written < burst_) {
    ++window.written;
    return true;
  }
  ++window.left_out;
  return false;
}

std::vector<std::string> LogRateLimit::TakeSummaries(int64_t now_ms, bool all) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> summaries;
  for (auto it = windows_.begin(); it != windows_.end();) {
    Window& window = it->second;
    const bool ended = now_ms - window.start_ms >= period_ms_;
    if (window.left_out != 0 && (ended || all)) {
      summaries.push_back(Summary(it->first, window.left_out));
      // With `all` set the window may still be running; it keeps its written count, so reporting
      // early does not grant the kind a new burst.
      window.left_out = 0;
    }
    // A quiet kind is forgotten, so that the table holds only kinds seen lately.
    it = ended ? windows_.erase(it) : std::next(it);
  }
  return summaries;
}

int64_t LogRateLimit::NextSummaryMs(int64_t now_ms) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t next = -1;
  for (const auto& [kind, window] : windows_) {
    if (window.left_out == 0) continue;
    // With a period of 1000, a start of 500 and now at 1200, 300 ms are left; an overdue window
    // gives 0, and -1 means nothing is pending.
    const int64_t left = window.start_ms + period_ms_ - now_ms;
    const int64_t due = left > 0 ? left : 0;
    if (next < 0 || due < next) next = due;
  }
  return next;
}

std::string LogRateLimit::Summary(const std::string& kind, uint64_t count) {
  return std::to_string(count) + (count == 1 ? " more line" : " more lines") + " like this one not written: " +
         kind;
}

int64_t MonotonicMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace kv

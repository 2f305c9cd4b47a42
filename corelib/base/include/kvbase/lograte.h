// Keeps a flood of repeated log lines down to a few: within each period the first
// `burst` lines of one kind are written, the others are only counted, and once the
// period is over one summary line tells how many were left out. Services use it for the
// lines that a peer can make them write at will (malformed requests, refused
// connections), so that no peer can fill a disk or bury the lines that matter.
//
// Threading: every member may be called from any thread.
#ifndef KVBASE_LOGRATE_H
#define KVBASE_LOGRATE_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kv {

class LogRateLimit {
 public:
  LogRateLimit(uint32_t burst, int64_t period_ms) : burst_(burst), period_ms_(period_ms) {}

  // True when a line of `kind` may be written at `now_ms` (a monotonic clock); false
  // when it is to be counted and left out. A period that ended with lines left out adds
  // its summary to `summaries` first.
  bool Admit(const std::string& kind, int64_t now_ms, std::vector<std::string>* summaries);

  // The summaries of every kind whose period ended by `now_ms` with lines left out; with
  // `all`, those of the running periods too (for a service that stops).
  std::vector<std::string> TakeSummaries(int64_t now_ms, bool all = false);

  // Milliseconds from `now_ms` until the next summary is due; -1 when none is pending.
  int64_t NextSummaryMs(int64_t now_ms) const;

  // The summary line of `count` left-out lines of `kind`.
  static std::string Summary(const std::string& kind, uint64_t count);

 private:
  struct Window {
    int64_t start_ms = 0;
    uint32_t written = 0;
    uint64_t left_out = 0;
  };

  const uint32_t burst_;
  const int64_t period_ms_;
  mutable std::mutex mutex_;
  std::map<std::string, Window> windows_;
};

// Milliseconds of the monotonic clock.
int64_t MonotonicMs();

}  // namespace kv

#endif

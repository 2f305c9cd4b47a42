// Process statistics (elapsed and CPU time since a start point) and sleeping.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "kvbase/sysinfo.h"

namespace {

// Measures CPU and elapsed time between two points and provides sleeps that outlast signals.
// pstat_init stores a CPU and a monotonic clock reading in the record; pstat_time takes new
// readings and turns the differences into intervals without changing the record, so it can be
// called repeatedly.
constexpr int64_t kUnitsPerSecond = 10000000;  // CPU time is kept in 100-ns units
constexpr int64_t kNanosPerSecond = 1000000000;

// User and system time of the whole process; microseconds times 10 gives the unit.
int64_t CpuTimeUnits() {
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  const int64_t micros = (static_cast<int64_t>(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000000 +
                         usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
  return micros * 10;
}

// The monotonic clock is unaffected by changes to the wall clock.
int64_t MonotonicNanos() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * kNanosPerSecond + now.tv_nsec;
}

// Expects seconds of at least 0. 93784 splits into 1 day, 2 hours, 3 minutes and 4 seconds.
kvs_interval PositiveInterval(int64_t seconds, int32_t microseconds) {
  KvInterval fields{};
  fields.sign = 1;
  fields.days = static_cast<int32_t>(seconds / 86400);
  fields.hours = static_cast<uint16_t>(seconds / 3600 % 24);
  fields.minutes = static_cast<uint16_t>(seconds / 60 % 60);
  fields.seconds = static_cast<uint16_t>(seconds % 60);
  fields.microseconds = microseconds;
  kvs_interval value = kvs_interval_zero();
  kvs_interval_build(&fields, &value);
  return value;
}

void SleepFor(struct timespec remaining) {
  // When a signal interrupts it, nanosleep stores the time left, so the next round sleeps only for
  // that.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace

int kvs_process_sleep(int seconds) {
  if (seconds < 0) {
    // pause returns after each handled signal, so the loop is what makes a negative value wait
    // forever.
    for (;;) pause();
  }
  SleepFor({seconds, 0});
  return 1;
}

int kvs_process_usleep(int seconds, int nanoseconds) {
  // Nanoseconds are cut to whole milliseconds: 1500000 sleeps 1 ms, and less than 1 ms in total
  // returns at once.
  const int64_t millis = static_cast<int64_t>(seconds) * 1000 + nanoseconds / 1000000;
  if (millis > 0) SleepFor({static_cast<time_t>(millis / 1000), static_cast<long>(millis % 1000) * 1000000});
  return 1;
}

pstat* pstat_init(pstat* record) {
  // A record allocated here is released with pstat_free; one passed in stays the caller's.
  if (record == nullptr) {
    record = static_cast<pstat*>(std::malloc(sizeof(pstat)));
    if (record == nullptr) return nullptr;
  }
  record->cpu_start = CpuTimeUnits();
  record->counter_start = MonotonicNanos();
  return record;
}

int pstat_time(const pstat* record, kvs_interval* elapsed, kvs_interval* cpu) {
  if (record == nullptr) {
    if (elapsed != nullptr) *elapsed = kvs_interval_zero();
    if (cpu != nullptr) *cpu = kvs_interval_zero();
    return 1;
  }
  if (cpu != nullptr) {
    int64_t units = CpuTimeUnits() - record->cpu_start;
    // A failed CPU reading counts as 0 and could make the difference negative.
    if (units < 0) units = 0;
    *cpu = PositiveInterval(units / kUnitsPerSecond, static_cast<int32_t>(units % kUnitsPerSecond / 10));
  }
  if (elapsed != nullptr) {
    int64_t nanos = MonotonicNanos() - record->counter_start;
    if (nanos < 0) nanos = 0;
    *elapsed =
        PositiveInterval(nanos / kNanosPerSecond, static_cast<int32_t>(nanos % kNanosPerSecond / 1000));
  }
  return 1;
}

void pstat_free(pstat* record) { std::free(record); }

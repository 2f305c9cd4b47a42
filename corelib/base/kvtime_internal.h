// What the timestamp and interval files share.
#ifndef KVBASE_KVTIME_INTERNAL_H
#define KVBASE_KVTIME_INTERNAL_H

#include <cstdint>

namespace kv::time {

// The stored forms count microseconds within a minute; fixed.
constexpr int64_t kMicrosPerMinute = 60'000'000;
constexpr int64_t kMinutesPerDay = 1440;

}  // namespace kv::time

#endif

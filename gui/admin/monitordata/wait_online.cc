// Waiting until a freshly started server is on line: its state read through a private
// "kvsmon" channel every 3 seconds, within an overall limit.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

#include "kvbase/status.h"
#include "kvbase/sysinfo.h"
#include "kvrpc/kvs_ops.h"
#include "kvsmon/kvsmon.h"
#include "kvsmon_internal.h"

namespace kvsmon {
namespace {

constexpr int32_t kFirstSleepSeconds = 5;
constexpr int32_t kPollSleepSeconds = 3;
constexpr int32_t kStatePosition = 64;
constexpr int32_t kOnlinePriority = 3;

void RealSleep(int32_t seconds) { kvs_process_sleep(seconds); }

std::atomic<kvsmon_sleep_function> sleeper{&RealSleep};
std::atomic<CollectCall> collect_call{&kvs_monitor_collect};

// Counts the time waited both by the clock and by the sleeps asked for, so that a limit
// holds whether the sleeps are real or not.
class Limit {
 public:
  explicit Limit(int32_t seconds) : seconds_(seconds), start_(std::chrono::steady_clock::now()) {}
  // Sleeps unless that would pass the limit; false then.
  bool Sleep(int32_t seconds) {
    if (Waited() + seconds > seconds_) return false;
    sleeper.load()(seconds);
    slept_ += seconds;
    return true;
  }
  int64_t Waited() const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_);
    return std::max<int64_t>(slept_, elapsed.count());
  }

 private:
  int32_t seconds_;
  int64_t slept_ = 0;
  std::chrono::steady_clock::time_point start_;
};

// Polls the state on the current channel until it is ONLINE.
KvStatus PollUntilOnline(kvs_rpc_connection* channel, Limit* limit) {
  kvsmon_value state{};
  state.type = KVSMON_INT32;
  kvsmon_column column{};
  std::memcpy(column.name, "KVS", 4);
  column.position = kStatePosition;
  column.size = 4;
  column.type = KVSMON_INT32;
  column.holder = &state;
  const kvsmon_column_set columns{1, &column};
  kvsmon_entry_head head{};
  head.kind = KVSMON_KIND_RECORD;
  const kvsmon_entry entry{&head, &columns};
  const kvsmon_request request{1, &entry};

  const size_t space = static_cast<size_t>(std::max(kvs_rpc_port_space(channel), 0));
  std::vector<uint8_t> request_bytes(space), reply(space);
  size_t request_length = 0;
  const KvStatus written = kvsmon_serialize(&request, request_bytes.data(), space, &request_length);
  if (written != 1) return written;
  for (;;) {
    int32_t available = static_cast<int32_t>(space - request_length);
    const KvStatus collected = collect_call.load()(request_bytes.data(), static_cast<uint32_t>(request_length),
                                                   reply.data(), &available);
    if (!KV_STS_SUCCESS(collected)) return collected;
    // A reply that does not decode leaves the state as it was.
    kvsmon_decode(&request, reply.data(), std::min(static_cast<size_t>(std::max(available, 0)), space));
    if (state.v.i32 == KVSMON_STATE_ONLINE) return collected;
    if (!limit->Sleep(kPollSleepSeconds)) return STS_KORVANE_CONNTIMEOUT;
  }
}

KvStatus WaitOnline(const char* host, const char* database, const char* user, const char* password, Limit* limit) {
  if (!limit->Sleep(kFirstSleepSeconds)) return STS_KORVANE_CONNTIMEOUT;
  kvs_rpc_connection* channel = nullptr;
  const char* node = host != nullptr && host[0] != '\0' ? host : nullptr;
  const KvStatus connected = kvs_connect(&channel, node, database, user, password, "kvsmon", 0, kOnlinePriority);
  if (!KV_STS_SUCCESS(connected)) return connected;
  KvStatus status = STS_KVSMON_INVMACHCOMPAT;
  if (kvs_rpc_32bit_machine(channel) != 0 && kvs_rpc_big_endian_machine(channel) == 0) {
    status = PollUntilOnline(channel, limit);
  }
  kvs_disconnect(channel);
  return status;
}

}  // namespace

void SetWaitCollectCall(CollectCall call) { collect_call.store(call != nullptr ? call : &kvs_monitor_collect); }

}  // namespace kvsmon

extern "C" {

void kvsmon_set_sleep_function(kvsmon_sleep_function sleep) {
  kvsmon::sleeper.store(sleep != nullptr ? sleep : &kvsmon::RealSleep);
}

KvStatus kvsmon_wait_online_within(const char* host, const char* database, const char* user, const char* password,
                                   int32_t limit_seconds, int32_t* waited_seconds) {
  kvsmon::Limit limit(limit_seconds);
  const KvStatus status = kvsmon::WaitOnline(host, database, user, password, &limit);
  if (waited_seconds != nullptr) *waited_seconds = static_cast<int32_t>(limit.Waited());
  return status;
}

KvStatus kvsmon_wait_online(const char* host, const char* database, const char* user, const char* password) {
  return kvsmon_wait_online_within(host, database, user, password, KVSMON_WAIT_LIMIT_SECONDS, nullptr);
}

}  // extern "C"

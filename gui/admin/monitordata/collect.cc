// One collection of monitor data on the calling thread's channel, through buffers kept
// for the life of the process; and the row access to the reply it left.
#include <algorithm>
#include <mutex>
#include <vector>

#include "kvbase/status.h"
#include "kvrpc/kvs_ops.h"
#include "kvsmon/kvsmon.h"
#include "kvsmon_internal.h"

namespace kvsmon {
namespace {

struct SharedBuffers {
  std::mutex mutex;
  std::vector<uint8_t> request;
  std::vector<uint8_t> reply;
  size_t request_length = 0;
  size_t reply_length = 0;
  const kvsmon_request* serialized = nullptr;  // whose bytes are in `request`
};

SharedBuffers& Shared() {
  static SharedBuffers* shared = new SharedBuffers;  // lives until the process ends
  return *shared;
}

}  // namespace
}  // namespace kvsmon

extern "C" {

KvStatus kvsmon_collect(const kvsmon_request* request, kvs_rpc_connection* channel) {
  if (request == nullptr || channel == nullptr) return 1;
  const int32_t space = kvs_rpc_port_space(channel);
  if (space <= 0) return STS_KVSMON_INVCOLLECTSZ;
  kvsmon::SharedBuffers& shared = kvsmon::Shared();
  std::lock_guard<std::mutex> lock(shared.mutex);
  const size_t size = static_cast<size_t>(space);
  if (shared.request.size() < size) {
    // A channel with more room than the first one: larger buffers, written afresh.
    shared.request.assign(size, 0);
    shared.reply.assign(size, 0);
    shared.serialized = nullptr;
  }
  if (shared.serialized != request) {
    const KvStatus written = kvsmon_serialize(request, shared.request.data(), size, &shared.request_length);
    if (written != 1) {
      shared.serialized = nullptr;
      return written;
    }
    shared.serialized = request;
  }
  shared.reply_length = 0;
  int32_t available = static_cast<int32_t>(size - std::min(size, shared.request_length));
  const KvStatus called = kvs_monitor_collect(shared.request.data(), static_cast<uint32_t>(shared.request_length),
                                              shared.reply.data(), &available);
  if (!KV_STS_SUCCESS(called)) return called;
  shared.reply_length = std::min(static_cast<size_t>(std::max(available, 0)), shared.reply.size());
  return kvsmon_decode(request, shared.reply.data(), shared.reply_length);
}

KvStatus kvsmon_rows(const kvsmon_request* request, int32_t entry, int32_t* rows, const void** first) {
  kvsmon::SharedBuffers& shared = kvsmon::Shared();
  std::lock_guard<std::mutex> lock(shared.mutex);
  return kvsmon_reply_rows(request, shared.reply.data(), shared.reply_length, entry, rows, first);
}

}  // extern "C"

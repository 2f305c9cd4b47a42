// The process-wide request tap.
#include "request_tap.h"

#include <atomic>

namespace kvrpc {

namespace {

struct TapSlot {
  RequestTap tap;
  void* context;
};

std::atomic<TapSlot*> g_tap{nullptr};

}  // namespace

void SetRequestTap(RequestTap tap, void* context) {
  TapSlot* fresh = tap != nullptr ? new TapSlot{tap, context} : nullptr;
  // The old slot is leaked on purpose: a call on another thread may still read it,
  // and taps are set a handful of times per process.
  g_tap.exchange(fresh, std::memory_order_acq_rel);
}

void TapRequest(const uint8_t* packet, uint32_t length) {
  const TapSlot* slot = g_tap.load(std::memory_order_acquire);
  if (slot != nullptr) slot->tap(slot->context, packet, length);
}

}  // namespace kvrpc

// The process-wide request tap.
#include "request_tap.h"

#include <atomic>

namespace kvrpc {

namespace {

std::atomic<RequestTap> g_tap{nullptr};
std::atomic<void*> g_context{nullptr};

}  // namespace

void SetRequestTap(RequestTap tap, void* context) {
  // The context is in place before the tap that reads it, and the tap is gone before
  // its context.
  if (tap == nullptr) {
    g_tap.store(nullptr, std::memory_order_release);
    g_context.store(nullptr, std::memory_order_release);
    return;
  }
  g_context.store(context, std::memory_order_release);
  g_tap.store(tap, std::memory_order_release);
}

void TapRequest(const uint8_t* packet, uint32_t length) {
  const RequestTap tap = g_tap.load(std::memory_order_acquire);
  if (tap != nullptr) tap(g_context.load(std::memory_order_acquire), packet, length);
}

}  // namespace kvrpc

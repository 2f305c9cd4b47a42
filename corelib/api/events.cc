// Events: a connection subscribes to a set of events, waits for them, and signals them to
// the other subscribed connections; the server carries them between connections.
#include "callforms.h"
#include "kvobjects/context.h"
#include "kvobjects/errstate.h"

namespace {

uint64_t EventSet(uint32_t low, uint32_t high) { return (static_cast<uint64_t>(high) << 32) | low; }

KvStatus Finish(KvContext* ctx, KvStatus status) {
  return KV_STS_SUCCESS(status) ? STS_KORVANE_SUCCESS : KvCtxErrorExit(ctx, status);
}

}  // namespace

extern "C" {

KvStatus KvCtxEventSubscribe(KvContext* ctx, uint32_t low, uint32_t high) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  uint64_t events = EventSet(low, high);
  return Finish(ctx, ctx->EventSubscribe(&events));
}

KvStatus KvCtxEventUnsubscribe(KvContext* ctx) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  return Finish(ctx, ctx->EventUnsubscribe());
}

KvStatus KvCtxEventWait(KvContext* ctx, uint32_t wait_time, KvEventSet* events) {
  if (ctx == nullptr || events == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  *events = 0;
  uint64_t occurred = 0;
  const KvStatus st = ctx->EventWait(wait_time, &occurred);
  if (KV_STS_SUCCESS(st)) *events = occurred;
  return Finish(ctx, st);
}

KvStatus KvCtxEventNotify(KvContext* ctx, uint32_t low, uint32_t high) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  uint64_t events = EventSet(low, high);
  return Finish(ctx, ctx->EventNotify(&events));
}

}  // extern "C"

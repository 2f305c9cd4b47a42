// Logical times and named versions: the server's current time, the distance between two
// times, and the lookup and removal of named versions.
#include "callforms.h"
#include "kvobjects/errstate.h"
#include "staterules.h"

namespace {

// The value the server takes with a removal (the same as the administration tools send).
constexpr uint32_t kRemoveVersionValue = 0xFFFFFFFFu;

// A time of 0 stands for the server's current time, asked for anew each time.
KvStatus ActualTime(KvContext* ctx, KvLogicalTime time, int32_t* actual) {
  *actual = time;
  if (time != 0) return STS_KORVANE_SUCCESS;
  return ctx->GetServerTime(actual);
}

}  // namespace

extern "C" {

KvStatus KvCtxGetCurrentVersion(KvContext* ctx, KvLogicalTime* time) {
  if (ctx == nullptr || time == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  *time = 0;
  int32_t now = 0;
  const KvStatus st = ctx->GetServerTime(&now);
  if (!KV_STS_SUCCESS(st)) return KvCtxErrorExit(ctx, st);
  *time = now;
  return STS_KORVANE_SUCCESS;
}

KvStatus KvCtxVersionCompare(KvContext* ctx, int32_t* difference, KvLogicalTime time1, KvLogicalTime time2) {
  if (ctx == nullptr || difference == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  *difference = 0;
  if (const KvStatus lost = ctx->CheckLink(); !KV_STS_SUCCESS(lost)) return lost;
  int32_t first = 0;
  int32_t second = 0;
  KvStatus st = ActualTime(ctx, time1, &first);
  if (KV_STS_SUCCESS(st)) st = ActualTime(ctx, time2, &second);
  if (!KV_STS_SUCCESS(st)) return KvCtxErrorExit(ctx, st);
  // Wrapping subtraction: the difference is a signed 32-bit value whatever the times.
  *difference = static_cast<int32_t>(static_cast<uint32_t>(first) - static_cast<uint32_t>(second));
  return STS_KORVANE_SUCCESS;
}

KvStatus KvCtxRemoveVersion(KvContext* ctx, const char* version_name) {
  if (ctx == nullptr || version_name == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvStateGuard rule(ctx, KvStateRule::kUpdate, "KvRemoveVersion");
  if (!rule.ok()) return rule.status();
  return rule.Exit(ctx->RemoveVersion(version_name, kRemoveVersionValue, nullptr));
}

KvStatus KvCtxGetVersionFromName(KvContext* ctx, KvLogicalTime* time, const char* version_name) {
  if (ctx == nullptr || time == nullptr || version_name == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  *time = 0;
  KvStateGuard rule(ctx, KvStateRule::kRead, "KvGetVersionFromName");
  if (!rule.ok()) return rule.status();
  int32_t found = 0;
  const KvStatus st = ctx->LookupVersion(version_name, &found);
  if (!KV_STS_SUCCESS(st)) return rule.Exit(st);
  *time = found;
  return STS_KORVANE_SUCCESS;
}

}  // extern "C"

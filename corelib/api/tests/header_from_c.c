/* The public header used from a C program: types, constants and calls compile as C and
 * link against the library. Returns 0 when every step answered as expected. */
#include "korvane.h"

int KorvaneHeaderFromC(void) {
  KvContext* ctx = 0;
  KvConnectionState state = TRANNOMODIF;
  int32_t wait = 0;
  if (KvCtxAllocateContext(&ctx) != STS_KORVANE_SUCCESS) return 1;
  if (KvCtxGetConnectionState(ctx, &state) != STS_KORVANE_SUCCESS || state != INITED) return 2;
  if (KvCtxGetConnectionOption(ctx, 1, &wait) != STS_KORVANE_SUCCESS || wait != -1) return 3;
  if (KvCtxSetValue(ctx, 1, "a", KV_NULL, 0, 0) != STS_KORVANE_NOTRANS) return 4;
  if (KvCtxGetConfigurationInfo(ctx, KV_CONFIG_MAX_CRITERIA) != KV_MAX_CRITERIA) return 5;
  if (KvCtxFreeContext(ctx) != STS_KORVANE_SUCCESS) return 6;
  return KVAFTER == 2 && KVWRITE == 2 ? 0 : 7;
}

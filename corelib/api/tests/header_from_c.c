/* The public header used from a C program: types, constants and calls compile as C and
 * link against the library. Returns 0 when every step answered as expected. */
#include "korvane.h"

#include <string.h>

/* Every type code of the header with the name the library gives it. */
static const struct {
  int code;
  const char* name;
} kTypes[] = {
#define KV_VALUE_TYPE(code, name, enumerator) {name, #name},
#include "kvobjects/valuetypes.def"
#undef KV_VALUE_TYPE
};

/* The codes are constants usable where C wants them: case labels and array sizes. */
static int IsListCode(KvType type) {
  switch (type) {
    case KV_BOOLEAN_LIST:
    case KV_STRING_LIST:
    case KV_DOUBLE_LIST:
    case KV_FLOAT_LIST:
    case KV_DATE_LIST:
    case KV_TIMESTAMP_LIST:
    case KV_INTERVAL_LIST:
    case KV_SHORT_LIST:
    case KV_INTEGER_LIST:
    case KV_LONG_LIST:
    case KV_NUMERIC_LIST:
      return 1;
    default:
      return 0;
  }
}

/* 0 when every type code converts to its name and back; else the failing code + 100. */
int KorvaneTypeCodesFromC(void) {
  static const char kBySize[KV_NUMERIC_LIST + 1] = {0};
  size_t i;
  size_t lists = 0;
  for (i = 0; i < sizeof kTypes / sizeof kTypes[0]; ++i) {
    const char* name = KvTypeToString(kTypes[i].code);
    if (name == 0 || strcmp(name, kTypes[i].name) != 0) return kTypes[i].code + 100;
    if (KvStringToType(kTypes[i].name) != kTypes[i].code) return kTypes[i].code + 100;
    lists += (size_t)IsListCode(kTypes[i].code);
  }
  if (lists != 11 || sizeof kBySize != 56) return 1;
  if (KV_INTEGER_LIST != KV_INTEGER + 1 || KV_INTEGER_ARRAY != KV_INTEGER + 2) return 2;
  if (KV_CHAR != 9 || KV_BOOLEAN != 10 || KV_STRING != 14 || KV_OID != 1 || KV_ANY != 3) return 3;
  if (KvTypeToString(0) != 0 || KvTypeToString(2) != 0 || KvTypeToString(62) != 0) return 4;
  if (KvStringToType(0) != 0 || KvStringToType("kv_integer") != 0 || KvStringToType("UNKNOWN TYPE") != 0) {
    return 5;
  }
  return 0;
}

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

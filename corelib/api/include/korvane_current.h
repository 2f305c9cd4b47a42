/* Helpers that derive the current-connection form of a call from its row in the call
 * table. A row names its current-connection form in its fourth column, or KV_NOCUR when
 * the call has none. Included by korvane.h and by the library. */
#ifndef KORVANE_CURRENT_H
#define KORVANE_CURRENT_H

/* KV_CUR_HAS(cur) is 0 for KV_NOCUR and 1 for any other name. */
#define KV_CUR_PROBE_KV_NOCUR ~, 0
#define KV_CUR_SECOND(a, b, ...) b
#define KV_CUR_PICK(...) KV_CUR_SECOND(__VA_ARGS__, 1, ~)
#define KV_CUR_HAS_(probe) KV_CUR_PICK(probe)
#define KV_CUR_HAS(cur) KV_CUR_HAS_(KV_CUR_PROBE_##cur)
#define KV_CUR_CAT_(a, b) a##b
#define KV_CUR_CAT(a, b) KV_CUR_CAT_(a, b)

/* Parameter lists of a current-connection form: the row's parameters, or (void). */
#define KV_CUR_VOID_ void
#define KV_CUR_VOID_NO
#define KV_CUR_PARAMS(...) (__VA_OPT__(__VA_ARGS__) KV_CUR_VOID_##__VA_OPT__(NO))
#define KV_CUR_PARAMS_VA(...) (__VA_ARGS__, ...)

/* The prototype of a row's current-connection form, or nothing. */
#define KV_CUR_PROTO_0(ret, cur, params)
#define KV_CUR_PROTO_1(ret, cur, params) KV_EXPORT ret cur params;
#define KV_CUR_PROTO(ret, cur, params) KV_CUR_CAT(KV_CUR_PROTO_, KV_CUR_HAS(cur))(ret, cur, KV_CUR_PARAMS params)
#define KV_CUR_PROTO_VA(ret, cur, params) \
  KV_CUR_CAT(KV_CUR_PROTO_, KV_CUR_HAS(cur))(ret, cur, KV_CUR_PARAMS_VA params)

#endif /* KORVANE_CURRENT_H */

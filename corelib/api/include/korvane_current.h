/* Helpers that derive the current-connection form of a call from its row in the call
 * table. A row names its current-connection form in its fourth column, or KV_NOCUR when
 * the call has none. Included by korvane.h and by the library. */
#ifndef KORVANE_CURRENT_H
#define KORVANE_CURRENT_H

#include "kvbase/export.h"

/* KV_CUR_HAS(cur) is 0 for KV_NOCUR and 1 for any other name. */
#define KV_CUR_PROBE_KV_NOCUR ~, 0
#define KV_CUR_SECOND(a, b, ...) b
#define KV_CUR_PICK(...) KV_CUR_SECOND(__VA_ARGS__, 1, ~)
#define KV_CUR_HAS_(probe) KV_CUR_PICK(probe)
#define KV_CUR_HAS(cur) KV_CUR_HAS_(KV_CUR_PROBE_##cur)
#define KV_CUR_CAT_(a, b) a##b
#define KV_CUR_CAT(a, b) KV_CUR_CAT_(a, b)

/* KV_CUR_EMPTY(params) is 1 for a row's empty parameter list and 0 for any other. A
 * parameter list starts with a name (a type or a qualifier); pasted to KV_CUR_EMPTY_ it
 * makes a name that no macro has, except for the empty list, which makes the probe.
 * Plain C99: the header compiles without the newer __VA_OPT__. */
#define KV_CUR_EMPTY_ ~, 1
#define KV_CUR_EMPTY_PASTE(first) KV_CUR_EMPTY_##first
#define KV_CUR_EMPTY_OF(first) KV_CUR_EMPTY_PASTE(first)
#define KV_CUR_FIRST_(first, ...) first
#define KV_CUR_FIRST(...) KV_CUR_FIRST_(__VA_ARGS__, ~)
#define KV_CUR_EMPTY_PICK(...) KV_CUR_SECOND(__VA_ARGS__, 0, ~)
#define KV_CUR_EMPTY_PROBE(probe) KV_CUR_EMPTY_PICK(probe)
#define KV_CUR_EMPTY(...) KV_CUR_EMPTY_PROBE(KV_CUR_EMPTY_OF(KV_CUR_FIRST(__VA_ARGS__)))

/* Parameter lists of a current-connection form: the row's parameters, or (void). */
#define KV_CUR_PARAMS_1(...) (void)
#define KV_CUR_PARAMS_0(...) (__VA_ARGS__)
#define KV_CUR_PARAMS(...) KV_CUR_CAT(KV_CUR_PARAMS_, KV_CUR_EMPTY(__VA_ARGS__))(__VA_ARGS__)
#define KV_CUR_PARAMS_VA(...) (__VA_ARGS__, ...)

/* The prototype of a row's current-connection form, or nothing. */
#define KV_CUR_PROTO_0(ret, cur, params)
#define KV_CUR_PROTO_1(ret, cur, params) KV_EXPORT ret cur params;
#define KV_CUR_PROTO(ret, cur, params) KV_CUR_CAT(KV_CUR_PROTO_, KV_CUR_HAS(cur))(ret, cur, KV_CUR_PARAMS params)
#define KV_CUR_PROTO_VA(ret, cur, params) \
  KV_CUR_CAT(KV_CUR_PROTO_, KV_CUR_HAS(cur))(ret, cur, KV_CUR_PARAMS_VA params)

#endif /* KORVANE_CURRENT_H */

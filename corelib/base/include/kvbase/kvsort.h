/* In-place sorts of 32-bit values.
 *
 * Threading: none needed; the array belongs to the caller. */
#ifndef KVBASE_KVSORT_H
#define KVBASE_KVSORT_H

#include <stdint.h>

#include "kvbase/export.h"

KV_BEGIN_C

struct sort_uint32_ctx;

/* Comparison callbacks receive the context they were found in, so callers can
 * extend it with their own members after the two functions. */
typedef int (*sort_uint32_cmp_fn)(struct sort_uint32_ctx* ctx, uint32_t a, uint32_t b);

/* Context of the comparing sort. The two functions must stay first. */
typedef struct sort_uint32_ctx {
  sort_uint32_cmp_fn less_equal; /* non-zero when a <= b */
  sort_uint32_cmp_fn less;       /* non-zero when a < b */
} sort_uint32_ctx;

/* Sorts `count` unsigned values ascending, in place. */
KV_EXPORT void sort_uint32_array(uint32_t* array, uint32_t count);

/* Sorts `count` values in place in the order the context's comparisons give
 * (a non-recursive quicksort with insertion sort for short ranges; not
 * stable). The comparisons must describe one consistent order. */
KV_EXPORT void sort_uint32_array_cmp(sort_uint32_ctx* ctx, uint32_t* array, uint32_t count);

KV_END_C

#endif

/* Exact decimal numerics of up to 38 digits with up to 16 after the point:
 * the 24-byte KvNumeric value, its text form, the four operations with their
 * result precision and scale rules, comparison, rounding and conversions to
 * and from 64-bit integers (plain and scaled) and doubles.
 *
 * Results are local codes (KVS_NUM_*), not status codes. Every function is
 * reentrant and works in fixed stack buffers; none allocates. An out value is
 * written only when the operation succeeds, except that a division by zero
 * writes the invalid state.
 */
#ifndef KVBASE_NUMERIC_H
#define KVBASE_NUMERIC_H

#include <stddef.h>
#include <stdint.h>

#include "kvbase/export.h"

KV_BEGIN_C

/* Fixed 24-byte layout, shared with the interface's callers. */
typedef struct KvNumeric {
  uint8_t precision; /* total digits, 1 .. 38 */
  uint8_t scale;     /* digits after the point, 0 .. 16, at most precision */
  uint8_t state;     /* KVS_NUM_STATE_* */
  /* precision digits, two per byte, high half-byte first, right-aligned on
   * the point: (precision - scale) integer digits with leading zeros, then
   * scale fraction digits; unused half-bytes and bytes are 0. */
  uint8_t digits[21];
} KvNumeric;

#define KVS_NUM_STATE_POSITIVE 0
#define KVS_NUM_STATE_NEGATIVE 1
#define KVS_NUM_STATE_INVALID 2      /* result of a division by zero */
#define KVS_NUM_STATE_POSITIVE_INT 3 /* accepted on input: positive, fraction ignored */
#define KVS_NUM_STATE_NEGATIVE_INT 4 /* accepted on input: negative, fraction ignored */

#define KVS_NUM_MAX_PRECISION 38
#define KVS_NUM_MAX_SCALE 16
#define KVS_NUM_DEFAULT_PRECISION 19
#define KVS_NUM_DEFAULT_SCALE 2

/* Local result codes. */
#define KVS_NUM_OK 3101
#define KVS_NUM_OVERFLOW 3102 /* precision or scale out of range, or result too large */
#define KVS_NUM_INVALID 3104  /* invalid text or invalid numeric */
#define KVS_NUM_NULLARG 3106
#define KVS_NUM_DIVZERO 3108
#define KVS_NUM_NOSPACE 3110

/* Parses text ("  -12,5 ": blanks, a sign, digits with one "." or ",") into a
 * numeric of that precision and scale; fraction digits beyond the scale are
 * dropped. Precision 0 means 19 (and scale 0 then means 2). 3102 when the
 * precision or scale is out of range or the integer digits do not fit. */
KV_EXPORT int kvs_numeric_build(const char *text, int precision, int scale, KvNumeric *out);

/* Writes the text form ("-0.05", "42", "1.50": exactly `scale` fraction
 * digits) into buf. 3104 for an invalid numeric or the invalid state, 3110
 * when the text and its terminator do not fit. */
KV_EXPORT int kvs_print_numeric(const KvNumeric *num, char *buf, size_t size);

/* out = a op b. 3102 when the result does not fit 38 digits; division gives
 * 3108 for a zero divisor and leaves out in the invalid state. */
KV_EXPORT int kvs_add_numeric(const KvNumeric *a, const KvNumeric *b, KvNumeric *out);
KV_EXPORT int kvs_subtract_numeric(const KvNumeric *a, const KvNumeric *b, KvNumeric *out);
KV_EXPORT int kvs_multiply_numeric(const KvNumeric *a, const KvNumeric *b, KvNumeric *out);
KV_EXPORT int kvs_divide_numeric(const KvNumeric *a, const KvNumeric *b, KvNumeric *out);
/* *out = -1, 0 or 1. */
KV_EXPORT int kvs_compare_numeric(const KvNumeric *a, const KvNumeric *b, int *out);

/* The value with precision = its digit count, scale 0. */
KV_EXPORT int kvs_kv64_to_numeric(int64_t value, KvNumeric *out);
/* The operations with a 64-bit integer converted first. */
KV_EXPORT int kvs_add_numeric_kv64(const KvNumeric *a, int64_t b, KvNumeric *out);
KV_EXPORT int kvs_subtract_numeric_kv64(const KvNumeric *a, int64_t b, KvNumeric *out);
KV_EXPORT int kvs_multiply_numeric_kv64(const KvNumeric *a, int64_t b, KvNumeric *out);
KV_EXPORT int kvs_divide_numeric_kv64(const KvNumeric *a, int64_t b, KvNumeric *out);
KV_EXPORT int kvs_subtract_kv64_numeric(int64_t a, const KvNumeric *b, KvNumeric *out);
KV_EXPORT int kvs_divide_kv64_numeric(int64_t a, const KvNumeric *b, KvNumeric *out);
KV_EXPORT int kvs_numeric_kv64_compare(const KvNumeric *a, int64_t b, int *out);

/* Rounding to `decimals` places (negative counts as 0). The result keeps the
 * input's precision and state; its scale is the smaller of `decimals` and
 * the input's significant fraction digits ("1.50" to 2 places is "1.5"). */
KV_EXPORT int numeric_round_half_up(KvNumeric *out, const KvNumeric *in, int decimals);
KV_EXPORT int numeric_truncate(KvNumeric *out, const KvNumeric *in, int decimals);
KV_EXPORT int numeric_round_half_even(KvNumeric *out, const KvNumeric *in, int decimals);
KV_EXPORT int numeric_round_floor(KvNumeric *out, const KvNumeric *in, int decimals);
KV_EXPORT int numeric_round_ceiling(KvNumeric *out, const KvNumeric *in, int decimals);

/* Converts num in place to another precision and scale (rounding half up).
 * 3110 when the value's text is longer than 21 characters, 3102 when it does
 * not fit the new precision and scale; num is unchanged on failure. */
KV_EXPORT int numeric_rescale(void *ignored, KvNumeric *num, int precision, int scale);

/* Characters after the first "." (3104 when the text holds anything but
 * digits, "+", "-" and "."). */
KV_EXPORT int kvs_get_scale(const char *text, int *out);
/* Characters other than "+", "-" and "."; 3104 when 39 or more. */
KV_EXPORT int kvs_get_precision(const char *text, int *out);

KV_EXPORT int kvs_numeric_to_double(const KvNumeric *num, double *out);
/* From the value's 16 significant digits, written without an exponent and
 * rounded half up to 16 decimals (0.07 is 0.07, 7e-05 is 0.00007, 1e-20 is
 * 0); 3102 for a value of more than 38 integer digits, 3104 for an infinity
 * or a NaN. */
KV_EXPORT int kvs_double_to_numeric(KvNumeric *out, double value);
/* The integer part, truncated toward zero; 3102 outside the 64-bit range. */
KV_EXPORT int kvs_numeric_to_long(int64_t *out, const KvNumeric *num);

/* The stored form of numeric attribute values: a 64-bit integer scaled by
 * 10^scale. internal_to_numeric gives value / 10^scale with that precision
 * and scale (both 0 mean 19 and 2). */
KV_EXPORT int internal_to_numeric(KvNumeric *out, int64_t value, int precision, int scale);
/* *out = num * 10^scale. 3102 when that does not fit 64 bits, 3104 for an
 * invalid numeric; *out is untouched then. */
KV_EXPORT int numeric_to_internal(int64_t *out, const KvNumeric *num);

KV_END_C

#endif

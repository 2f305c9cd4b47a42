/* Numeric, timestamp and interval functions: the exported C functions of the client
 * interface (kvobjects/valuefuncs_c.h) and the library's own C++ helpers beside them.
 * Every function may be called from any thread.
 */
#ifndef KVOBJECTS_VALUEFUNCS_H
#define KVOBJECTS_VALUEFUNCS_H

#include "kvobjects/valuefuncs_c.h"

#ifdef __cplusplus
#include "kvbase/localstatus.h"

// Rescales value in place to precision and scale (rounding half up), for storing it
// into an attribute of that precision and scale.
KvStatus KvNumericSetPrecScale(KvNumeric* value, int precision, int scale);

// Arithmetic between a numeric and a 64-bit integer.
KvStatus KvNumericAddLong(KvNumeric* result, const KvNumeric* left, int64_t right);
KvStatus KvNumericSubtractLong(KvNumeric* result, const KvNumeric* left, int64_t right);
KvStatus KvLongSubtractNumeric(KvNumeric* result, int64_t left, const KvNumeric* right);
KvStatus KvNumericMultiplyLong(KvNumeric* result, const KvNumeric* left, int64_t right);
KvStatus KvNumericDivideLong(KvNumeric* result, const KvNumeric* left, int64_t right);
KvStatus KvLongDivideNumeric(KvNumeric* result, int64_t left, const KvNumeric* right);
KvStatus KvNumericCompareLong(int* order, const KvNumeric* left, int64_t right);
#endif

#endif  // KVOBJECTS_VALUEFUNCS_H

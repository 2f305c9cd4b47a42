/* Numeric, timestamp and interval functions of the client interface.
 *
 * Each converts between the caller's split forms and the stored forms, runs the base
 * routine and maps its local result to a client status. Results go through the first
 * argument unless noted; nothing is written there on failure except where the base
 * routine does (a division by zero leaves the invalid numeric state, a failed timestamp
 * parse leaves what was read). These functions format no message text, except
 * KvNumericRound's INVALOPTION. Every function may be called from any thread.
 */
#ifndef KVOBJECTS_VALUEFUNCS_C_H
#define KVOBJECTS_VALUEFUNCS_C_H

#include <stddef.h>
#include <stdint.h>

#include "kvbase/export.h"
#include "kvbase/kvtime.h"
#include "kvbase/numeric.h"
#include "kvbase/status_c.h"

KV_BEGIN_C

KV_EXPORT KvStatus KvNumericBuild(KvNumeric* result, const char* text, int precision, int scale);
KV_EXPORT KvStatus KvNumericAdd(KvNumeric* result, const KvNumeric* left, const KvNumeric* right);
KV_EXPORT KvStatus KvNumericSubtract(KvNumeric* result, const KvNumeric* left, const KvNumeric* right);
KV_EXPORT KvStatus KvNumericMultiply(KvNumeric* result, const KvNumeric* left, const KvNumeric* right);
KV_EXPORT KvStatus KvNumericDivide(KvNumeric* result, const KvNumeric* left, const KvNumeric* right);
/* *order = -1, 0 or 1. */
KV_EXPORT KvStatus KvNumericCompare(int* order, const KvNumeric* left, const KvNumeric* right);
/* NOTENOUGHSPACE when the text and its terminator do not fit size bytes. */
KV_EXPORT KvStatus KvNumericPrint(char* buffer, size_t size, const KvNumeric* value);
KV_EXPORT KvStatus KvNumericFromLong(KvNumeric* result, int64_t value);
/* mode 0 and 2 half up, 1 ceiling, 3 half even, 4 truncate, 5 floor; any other mode is
 * INVALOPTION, formatted with the mode. */
KV_EXPORT KvStatus KvNumericRound(KvNumeric* result, const KvNumeric* value, int scale, int mode);
/* Digits, and digits after the decimal point, of a decimal text. */
KV_EXPORT KvStatus KvNumericGetPrecision(int* precision, const char* text);
KV_EXPORT KvStatus KvNumericGetScale(int* scale, const char* text);
KV_EXPORT KvStatus KvNumericToDouble(double* result, const KvNumeric* value);
KV_EXPORT KvStatus KvNumericFromDouble(KvNumeric* result, double value);
KV_EXPORT KvStatus KvNumericToLong(int64_t* result, const KvNumeric* value);

/* Current UTC time. */
KV_EXPORT KvStatus KvTimestampGetCurrent(KvTimestamp* result);
KV_EXPORT KvStatus KvTimestampAdd(KvTimestamp* result, const KvTimestamp* timestamp,
                                  const KvInterval* interval);
KV_EXPORT KvStatus KvTimestampSubtract(KvTimestamp* result, const KvTimestamp* timestamp,
                                       const KvInterval* interval);
/* *result = left - right. */
KV_EXPORT KvStatus KvTimestampDiff(KvInterval* result, const KvTimestamp* left, const KvTimestamp* right);
KV_EXPORT KvStatus KvTimestampCompare(int* order, const KvTimestamp* left, const KvTimestamp* right);
/* Parses "YYYY-MM-DD[ hh:mm:ss[.ffffff]]". With utc 0 the text is local time and the
 * result is its UTC equivalent. */
KV_EXPORT KvStatus KvTimestampBuild(KvTimestamp* result, const char* text, int utc);
/* Prints timestamp with format (letters of kvs_time_split_ascii); with utc 0 the local
 * time of the timestamp is printed. */
KV_EXPORT KvStatus KvTimestampPrint(char* buffer, size_t size, const char* format,
                                    const KvTimestamp* timestamp, int utc);
KV_EXPORT KvStatus KvIntervalAdd(KvInterval* result, const KvInterval* left, const KvInterval* right);
KV_EXPORT KvStatus KvIntervalSubtract(KvInterval* result, const KvInterval* left, const KvInterval* right);
KV_EXPORT KvStatus KvIntervalCompare(int* order, const KvInterval* left, const KvInterval* right);
KV_EXPORT KvStatus KvIntervalMultiply(KvInterval* result, const KvInterval* interval, int32_t factor);
KV_EXPORT KvStatus KvIntervalDivide(KvInterval* result, const KvInterval* interval, int32_t divisor);
/* Parses "[+|-]D[ hh:mm:ss[.ffffff]]"; NULLPOINTER for a null result or text, result
 * untouched. */
KV_EXPORT KvStatus KvIntervalBuild(KvInterval* result, const char* text);
/* NOTENOUGHSPACE when the text does not fit size bytes (the buffer then holds what fit). */
KV_EXPORT KvStatus KvIntervalPrint(char* buffer, size_t size, const char* format, const KvInterval* interval);

KV_END_C

#endif

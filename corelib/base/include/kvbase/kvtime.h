/* Timestamps and intervals: the 8-byte stored forms, their split calendar
 * forms, arithmetic, UTC/local conversion, printers and text parsers.
 *
 * A timestamp counts minutes and microseconds from 0001-01-01 00:00 of the
 * proleptic Gregorian calendar and always holds UTC; local time appears only
 * at the edges (log lines, local-time forms of the interface). The stored
 * forms travel to the data server unchanged, so their layout is fixed.
 *
 * Results are small local codes (KVS_TIME_*), not status codes. Every
 * function is reentrant; the C library's time-zone and calendar calls are
 * serialised internally. Out arguments are written only on success unless a
 * function says otherwise.
 */
#ifndef KVBASE_KVTIME_H
#define KVBASE_KVTIME_H

#include <stddef.h>
#include <stdint.h>

#include "kvbase/export.h"

KV_BEGIN_C

/* Stored timestamp; fixed 8-byte layout. */
typedef struct kvs_timestamp {
  uint32_t minutes;      /* minutes since 0001-01-01 00:00 UTC */
  uint32_t microseconds; /* within the minute, 0 .. 59,999,999 */
} kvs_timestamp;

/* Stored interval; fixed 8-byte layout. Normalised when both fields have the
 * same sign and |microseconds| < 60,000,000. */
typedef struct kvs_interval {
  int32_t minutes;
  int32_t microseconds;
} kvs_interval;

/* Split timestamp (calendar fields). */
typedef struct KvTimestamp {
  uint16_t year;        /* 1 .. 8163 */
  uint16_t month;       /* 1 .. 12 */
  uint16_t day;         /* 1 .. 31 */
  uint16_t hour;        /* 0 .. 23 */
  uint16_t minute;      /* 0 .. 59 */
  uint16_t second;      /* 0 .. 59 */
  uint32_t microsecond; /* 0 .. 999,999 */
} KvTimestamp;

/* Split interval: a sign and the magnitude's fields. */
typedef struct KvInterval {
  int16_t sign;         /* 1 or -1 */
  int32_t days;
  uint16_t hours;       /* 0 .. 23 */
  uint16_t minutes;     /* 0 .. 59 */
  uint16_t seconds;     /* 0 .. 59 */
  int32_t microseconds; /* 0 .. 999,999 */
} KvInterval;

/* Local result codes. */
#define KVS_TIME_OK 1
#define KVS_TIME_BADINTERVAL 2  /* interval text or fields invalid, or out of range */
#define KVS_TIME_BADTIME 4      /* timestamp text or fields invalid, or out of range */
#define KVS_TIME_NOSPACE 6      /* output buffer too small, or unknown format letter */
#define KVS_TIME_DIVZERO 8
#define KVS_TIME_NULLARG 10
#define KVS_TIME_IVFULL (-1)    /* interval printer ran out of buffer */

/* Minute of 1970-01-01 00:00 UTC. */
#define KVS_TIME_UNIX_EPOCH_MINUTES 1035593280u

/* Limits: 0001-01-01 00:00:00.000000 and 8163-12-31 23:59:59.999999. */
KV_EXPORT kvs_timestamp kvs_time_zero(void);
KV_EXPORT kvs_timestamp kvs_time_max(void);
/* (0, 0); both words 0x80000000; both words 0x7FFFFFFF. */
KV_EXPORT kvs_interval kvs_interval_zero(void);
KV_EXPORT kvs_interval kvs_interval_min(void);
KV_EXPORT kvs_interval kvs_interval_max(void);

/* Current time in UTC, millisecond resolution. */
KV_EXPORT kvs_timestamp kvs_time_get(void);
/* Current local time: kvs_utc_to_local(kvs_time_get()). */
KV_EXPORT kvs_timestamp kvs_localtime_get(void);

/* Shift by the local zone's offset in force at that moment. Times before 1970
 * use the offset of 1970-01-01 00:00 UTC. Results stop at the range ends. */
KV_EXPORT kvs_timestamp kvs_utc_to_local(kvs_timestamp utc);
KV_EXPORT kvs_timestamp kvs_local_to_utc(kvs_timestamp local);
/* The local wall-clock time of every moment of the range, as split fields: the zone's
 * offset may carry it one day past either end of the range, to 0000-12-31 (year 0 of the
 * proleptic calendar) or 8164-01-01. KVS_TIME_OK, or KVS_TIME_BADTIME for a moment outside
 * the range (10 for a null out). */
KV_EXPORT int kvs_utc_to_local_fields(kvs_timestamp utc, KvTimestamp* local);
/* The moment whose local wall-clock time the fields are; they may lie on 0000-12-31 or
 * 8164-01-01. A local time that a change to summer time skips is read with the offset in
 * force before the change; one that the change back repeats, as the first of its two
 * moments (the zone's own offsets decide both, whatever was converted before).
 * KVS_TIME_BADTIME for fields that name no time, or a moment outside the range. */
KV_EXPORT int kvs_local_fields_to_utc(const KvTimestamp* local, kvs_timestamp* utc);
/* Whether the fields name a local time kvs_local_fields_to_utc takes: a valid time of
 * the range, or of 0000-12-31 or 8164-01-01. */
KV_EXPORT int kvs_local_fields_valid(const KvTimestamp* local);

/* *out = t + iv (t - iv). A result before the zero timestamp stops at
 * (0, 0) and still returns 1; a result after kvs_time_max returns 4 with
 * *out untouched. 10 for a null out. */
KV_EXPORT int kvs_time_add(kvs_timestamp t, kvs_interval iv, kvs_timestamp *out);
KV_EXPORT int kvs_time_sub(kvs_timestamp t, kvs_interval iv, kvs_timestamp *out);
/* *out = a - b, normalised; 2 when the minutes do not fit 32 bits. */
KV_EXPORT int kvs_time_diff(kvs_timestamp a, kvs_timestamp b, kvs_interval *out);

/* *out = a + b (a - b), normalised: a sum of a whole minute carries. 2 when
 * the minutes do not fit 32 bits (*out untouched). */
KV_EXPORT int kvs_interval_add(kvs_interval a, kvs_interval b, kvs_interval *out);
KV_EXPORT int kvs_interval_sub(kvs_interval a, kvs_interval b, kvs_interval *out);
/* *out = iv * n, microseconds carried into minutes; 2 on overflow. */
KV_EXPORT int kvs_interval_multiply(kvs_interval iv, int32_t n, kvs_interval *out);
/* *out = iv / n truncated toward zero, the remainder minutes carried into the
 * microseconds; 8 for n == 0 and 2 on overflow (*out untouched). */
KV_EXPORT int kvs_interval_divide(kvs_interval iv, int32_t n, kvs_interval *out);

/* *out = -1, 0 or 1; returns 1. Timestamps compare unsigned, intervals
 * signed, minutes first. */
KV_EXPORT int kvs_time_compare(kvs_timestamp a, kvs_timestamp b, int *out);
KV_EXPORT int kvs_interval_compare(kvs_interval a, kvs_interval b, int *out);

/* Calendar split; returns 1. */
KV_EXPORT int kvs_time_split(kvs_timestamp t, KvTimestamp *out);
/* Builds from fields without checking them (hour 25 rolls into the next day,
 * month 0 counts as January, month 13 as the next January). Returns 4 with
 * *out = (0, 0) for a month above 13, a year after 8163 or any value past
 * kvs_time_max; else 1. Use kvs_time_fields_valid to check the fields. */
KV_EXPORT int kvs_time_build(const KvTimestamp *fields, kvs_timestamp *out);
/* Splits an interval of any value (kvs_interval_min included); returns 1. */
KV_EXPORT int kvs_interval_split(kvs_interval iv, KvInterval *out);
/* Builds from fields; a sign other than -1 counts as positive. 2 when the
 * value does not fit (*out untouched), else 1. */
KV_EXPORT int kvs_interval_build(const KvInterval *fields, kvs_interval *out);

/* 1 when the fields name a real date and time in range, else 0. */
KV_EXPORT int kvs_time_fields_valid(const KvTimestamp *fields);
/* 1 when the fields are normalised (hours < 24 and so on), else 0. */
KV_EXPORT int kvs_interval_fields_valid(const KvInterval *fields);

/* Printers with their own format letters (never strftime's):
 *   %Y year %04d, %y year mod 100, %m month, %B / %b English month name /
 *   abbreviation, %D day, %H hour, %M minute, %S second (all %02d),
 *   %U microsecond %06d, %c hundredths %02d, %% a percent sign.
 * The interval printer takes %D days (%d), %H %M %S %U %c and %s ("-" for a
 * negative interval, else "+").
 * Results: 1; 10 for a null format or buffer; 6 for an unknown letter or a
 * field that does not fit. When the buffer runs out the timestamp printer
 * returns 6 and the interval printer -1. The buffer is always terminated when
 * size > 0, also on failure. */
KV_EXPORT int kvs_time_split_ascii(const KvTimestamp *fields, const char *format, char *buf,
                                   size_t size);
KV_EXPORT int kvs_time_ascii(kvs_timestamp t, const char *format, char *buf, size_t size);
KV_EXPORT int kvs_interval_split_ascii(const KvInterval *fields, const char *format, char *buf,
                                       size_t size);
KV_EXPORT int kvs_interval_ascii(kvs_interval iv, const char *format, char *buf, size_t size);

/* Parses "YYYY-MM-DD[ hh:mm:ss[.ffffff]]" followed only by blanks. 1, 4
 * (with *out holding whatever was read so far) or 10 for a null argument. */
KV_EXPORT int kvs_time_parse_ascii(KvTimestamp *out, const char *text);
/* The same for a local time, whose date may also be 0000-12-31 or 8164-01-01
 * (kvs_local_fields_valid). */
KV_EXPORT int kvs_time_parse_local_ascii(KvTimestamp *out, const char *text);
/* Parses "[+|-]D[ hh:mm:ss[.ffffff]]" followed only by blanks. 1, 2 or 10
 * for a null argument. */
KV_EXPORT int kvs_interval_parse_ascii(KvInterval *out, const char *text);

/* Reverses all 8 bytes of *value in place and returns the new value; a null
 * pointer or a zero value gives 0 and changes nothing. */
KV_EXPORT uint64_t kvs_swap_uint64(uint64_t *value);

KV_END_C

#endif

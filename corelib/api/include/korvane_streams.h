/* Types and constants of the stream calls and the entry-point and index lookups. Included by korvane.h. */
#ifndef KORVANE_STREAMS_H
#define KORVANE_STREAMS_H

#include <stdint.h>

/* A stream of one connection: the 1-based slot of the stream in the connection's stream
 * table; 0 names no stream. */
typedef int32_t KvStream;

/* The name buffer length that callers of KvCtxNextVersion pass: a 20-character commit
 * prefix followed by 8 hexadecimal digits of the commit time. */
#define KV_VERSION_NAME_MAX_LEN 28

#endif /* KORVANE_STREAMS_H */

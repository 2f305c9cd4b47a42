/* Types and constants of selections, checks, events, user fields and versions. Included by korvane.h. */
#ifndef KORVANE_SERVICES_H
#define KORVANE_SERVICES_H

#include <stdint.h>

/* A selection (or SQL statement) handle: the record's 1-based slot in the connection's
 * statement table; 0 names none. */
typedef int32_t KvStmt;

/* A user field of one connection, from 1; 0 is never a field. */
typedef int32_t KvField;

/* Receives every value that leaves a user field (removed, cleared, or the connection
 * freed). */
typedef void (*KvUserFieldFreeFunction)(int32_t value);

/* A set of up to 64 events. The calls that send a set take it as its low and its high
 * 32-bit word; the wait stores the whole set. The wait time of KvCtxEventWait is in
 * milliseconds (0: only what has already arrived); the server ends a single wait after
 * at most a minute with TIMEOUT. */
typedef uint64_t KvEventSet;

/* A logical time: a state of the database. 0 stands for the current time where a call
 * takes a time. */
typedef int32_t KvLogicalTime;

/* Longest selection name, in characters. */
#define KV_SELECTION_NAME_MAX_LEN 32

#endif /* KORVANE_SERVICES_H */

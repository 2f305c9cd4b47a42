/* Log lines: a local time stamp, a blank and a text, written and flushed as one entry. */
#ifndef KVBASE_MSGLOG_H
#define KVBASE_MSGLOG_H

#include <stdint.h>
#include <stdio.h>

#include "kvbase/export.h"
#include "kvbase/kvthread.h"
#include "kvbase/status.h"

/*
 * An entry is "DD Mon. YYYY hh:mm:ss text\n" in local time, with English month
 * abbreviations; each further text of the entry is a line of its own, indented by 16
 * blanks. An entry is at most 511 characters: a first text that does not fit is cut (the
 * line still ends with a line end), and further texts that do not fit are dropped with
 * all that follow them.
 *
 * Texts often carry what a peer sent (names, hosts), so every control character of a
 * text is written as a visible escape (\n, \r, \t, else \xHH): a text can never begin a
 * line of its own. One line end that closes a text is kept as it is.
 *
 * Each entry is written with one fputs and flushed at once. When mutex is not null it is
 * held around the write; a log shared by several threads must always be given its mutex.
 * The second stream argument is kept for callers that pass one and is not used.
 *
 * Every writer returns the result of fflush, or of kvs_mutex_unlock when a mutex is
 * given; EOF when out is null.
 */
KV_BEGIN_C

/* One text (a plain text, not a format). */
KV_EXPORT int msglog_putmsg(FILE* out, FILE* unused, kvs_mutex* mutex, const char* text);
/* n texts (const char*) as one entry of n lines. */
KV_EXPORT int msglog_putmsgs(FILE* out, FILE* unused, kvs_mutex* mutex, int n, ...);
KV_EXPORT int msglog_putmsgl(FILE* out, FILE* unused, kvs_mutex* mutex, int n, const char* const* texts);

/*
 * Status messages, formatted as sts_msgl does. In the variadic forms a status is passed
 * as a KvStatus, a count as an int, and every message argument as one pointer-sized word
 * (intptr_t, or a pointer for %s). msglog_putsts takes at most 128 arguments;
 * msglog_putstss and msglog_putstsl take at most 16 statuses, each a group of status,
 * argument count and arguments; msglog_putstsl has the groups laid end to end as words.
 */
KV_EXPORT int msglog_putsts(FILE* out, FILE* unused, kvs_mutex* mutex, KvStatus status, int argc, ...);
KV_EXPORT int msglog_putstss(FILE* out, FILE* unused, kvs_mutex* mutex, int n, ...);
KV_EXPORT int msglog_putstsl(FILE* out, FILE* unused, kvs_mutex* mutex, int n, const intptr_t* groups);

KV_END_C

#endif

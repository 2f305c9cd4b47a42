/* Console functions of the SQL engine: reading SQL text line by line and deciding where a
 * statement ends, for interactive and script-driven SQL front ends. They keep their state
 * in static storage (one line buffer; the quote and comment state of the end-of-statement
 * scan), so they serve one thread at a time. */
#ifndef KVSQL_CONSOLE_H
#define KVSQL_CONSOLE_H

#include <stdio.h>

#include "kvbase/export.h"

KV_BEGIN_C

/* The next line of `file` in a static buffer (overwritten by the next call), at most 8191
 * characters; blanks, tabs and carriage returns before the line's last character are cut
 * and the line ends with one newline there. Null at end of file or on a read error. */
KV_EXPORT char* KvSQLReadQuery(FILE* file);
/* 1 when the statement ends on this line (a ";" last, outside quotes and comments), else
 * 0. The quote and block-comment state carries over from one call to the next. */
KV_EXPORT int KvSQLEndOfSQLStmt(const char* line);
/* Cuts the text at its last ";". */
KV_EXPORT void KvSQLRemoveTerminatingSemiColon(char* text);
/* 1 for a line that is BEGIN alone (any case; then a newline, "-" or "/"). */
KV_EXPORT int KvSQLIsCompoundBEGIN(const char* line);
/* 1 for a line that is END alone (any case; then a newline or ";"). */
KV_EXPORT int KvSQLIsCompoundEND(const char* line);
/* Clears the quote and comment state of KvSQLEndOfSQLStmt, for a front end that starts
 * a new script. */
KV_EXPORT void KvSQLResetScanState(void);

KV_END_C

#endif /* KVSQL_CONSOLE_H */

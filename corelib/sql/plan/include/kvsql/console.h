/* What the suite's own script runners need of the SQL console functions beyond korvane.h
 * (KvSQLReadQuery, KvSQLEndOfSQLStmt and the others are declared there). */
#ifndef KVSQL_CONSOLE_H
#define KVSQL_CONSOLE_H

#include "korvane.h"

KV_BEGIN_C

/* Clears the quote and comment state of KvSQLEndOfSQLStmt, for a runner that starts a new
 * script in the same process. */
KV_EXPORT void KvSQLResetScanState(void);

KV_END_C

#endif /* KVSQL_CONSOLE_H */

// The executor of a statement: the callback that the grammar action recognising the
// statement chooses, and that the statement interface runs once the parse succeeded.
#ifndef KVSQL_EXECUTOR_H
#define KVSQL_EXECUTOR_H

#include "kvsql/statement_context.h"

class KvStatement;

// Stores the executor in the context (replacing one chosen before).
void sqlSetExecutor(SqlStatementContext* ctx, SqlExecutor executor);

// Runs the stored executor once, with the statement record, and clears it; result the
// executor's status. Without one (an empty statement, or one that chooses none):
// INVALID_REQUEST reported on the statement.
KvStatus sqlRunExecutor(SqlStatementContext* ctx, KvStatement* statement);

#endif  // KVSQL_EXECUTOR_H

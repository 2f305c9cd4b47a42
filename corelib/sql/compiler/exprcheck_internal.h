// What the expression checks share between their files.
#ifndef KVSQL_EXPRCHECK_INTERNAL_H
#define KVSQL_EXPRCHECK_INTERNAL_H

#include <cstdint>

#include "kvbase/status.h"
#include "kvsql/sqlnode.h"
#include "kvsql/statement_context.h"

// sqlCheckExpression at a nesting depth (1 for a whole expression).
KvStatus sqlCheckNode(SqlStatementContext* ctx, SqlNode** slot, int32_t depth);
// The checks of a function node's arguments and of its kind.
KvStatus sqlCheckFunctionArguments(SqlStatementContext* ctx, SqlNode* node, int32_t depth);
// Resolves a deferred path node (kind 8) now; the resolved node replaces it.
KvStatus sqlResolveDeferredPath(SqlStatementContext* ctx, SqlNode** slot, int32_t depth);
// Whether an outermost expression is checked as soon as it ends: not while the query
// block reads its select list or is a join whose FROM is unresolved; without any query
// block only inside a compound statement.
bool sqlExpressionChecksNow(SqlStatementContext* ctx);

// The expression being read at the innermost level, and a node that replaces it (and
// becomes the current node).
SqlNode* sqlExpressionRoot(SqlStatementContext* ctx);
void sqlReplaceExpressionRoot(SqlStatementContext* ctx, SqlNode* node);

#endif  // KVSQL_EXPRCHECK_INTERNAL_H

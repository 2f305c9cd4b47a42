// What the query actions share among themselves.
#ifndef KVSQL_QUERY_INTERNAL_H
#define KVSQL_QUERY_INTERNAL_H

#include "kvsql/query.h"

// Function kind of REF( ) nodes.
constexpr int32_t kSqlFunctionRef = 27;

// Appends an ORDER BY item at the end of the block's list.
void sqlAppendOrderItem(SqlStatementContext* ctx, SqlQueryBlock* query, int32_t direction, KvOid property,
                        SqlNode* node);

// Of the expression actions: the innermost expression level's root, taken off the stack;
// the check of an expression (which may replace it) and of a predicate.
SqlNode* sqlPopExpression(SqlStatementContext* ctx);
KvStatus sqlCheckExpression(SqlStatementContext* ctx, SqlNode** node);

#endif  // KVSQL_QUERY_INTERNAL_H

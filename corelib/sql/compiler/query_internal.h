// What the query actions share among themselves.
#ifndef KVSQL_QUERY_INTERNAL_H
#define KVSQL_QUERY_INTERNAL_H

#include "kvsql/query.h"

// Function kind of REF( ) nodes.
constexpr int32_t kSqlFunctionRef = 27;

// Appends an ORDER BY item at the end of the block's list.
void sqlAppendOrderItem(SqlStatementContext* ctx, SqlQueryBlock* query, int32_t direction, KvOid property,
                        SqlNode* node);


#endif  // KVSQL_QUERY_INTERNAL_H

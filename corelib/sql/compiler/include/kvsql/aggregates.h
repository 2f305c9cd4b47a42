// Aggregates of a query: which expressions hold a set function of the query's level, and
// the checks that a grouped select list and a HAVING condition use only grouped columns
// and set functions, without nesting them.
#ifndef KVSQL_AGGREGATES_H
#define KVSQL_AGGREGATES_H

#include <cstdint>

#include "kvbase/status.h"
#include "kvsql/sqlnode.h"
#include "kvsql/statement_context.h"

// What a walk of one expression found.
struct SqlAggregateScan {
  int32_t aggregate;  // a set function of this level was met
  int32_t ungrouped;  // a column that is no GROUP BY key, or an aggregate that cannot be one
  int32_t nesting;    // set functions nested around the columns met
};

// Walks node; set functions of this level are marked with level.
void sqlFindAggregates(SqlStatementContext* ctx, SqlNode* node, SqlAggregateScan* scan, int32_t level);
// Whether node holds a set function of this level (aggregate flag with a nesting of 1).
bool sqlHoldsAggregate(SqlStatementContext* ctx, SqlNode* node, int32_t level);
// Whether a column is a key of the current query part's GROUP BY.
bool sqlIsGroupKey(SqlStatementContext* ctx, const SqlNode* column);

// Each expression of the list with a fresh scan: NESTED_SET_FUNCTION for nested set
// functions, NOT_GROUPBY_EXPR for an ungrouped column outside a set function; reported.
KvStatus sqlCheckAggregates(SqlStatementContext* ctx, SqlValueItem* items, int32_t level);
// The operands of every predicate of a condition (right side of a connective first).
KvStatus sqlCheckConditionAggregates(SqlStatementContext* ctx, SqlConditionNode* condition, int32_t level);
// The current query part: its select list when it has GROUP BY or HAVING, and its HAVING.
KvStatus sqlCheckQueryAggregates(SqlStatementContext* ctx);

#endif  // KVSQL_AGGREGATES_H

// What the expression checks share between their files.
#ifndef KVSQL_EXPRCHECK_INTERNAL_H
#define KVSQL_EXPRCHECK_INTERNAL_H

#include <cstdint>

#include "kvbase/status.h"
#include "kvsql/sqlnode.h"
#include "kvsql/statement_context.h"

// sqlCheckExpression at a nesting depth (1 for a whole expression).
KvStatus sqlCheckNode(SqlStatementContext* ctx, SqlNode** slot, int32_t depth);
// An operator or function node whose operands are constants becomes the constant it
// computes, in place, keeping its name: the predicates of BETWEEN and of an IN list share
// the node and are each checked in turn, so the operands themselves stay as they were
// and no value is computed twice.
void sqlBecomeConstant(SqlNode* node, const SqlNode* constant);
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

// Whether the operand being read follows a minus sign of its own ("-" then a literal):
// the sign is then taken back, so that the literal carries it. The most negative long
// is such a literal: its digits alone are one past the largest long.
bool sqlTakeBackOperandMinus(SqlStatementContext* ctx);

// Whether the current query block reads its select list.
bool sqlQueryReadingSelectList(SqlStatementContext* ctx);
// COUNT(*) met in a select list: the query's aggregate mode becomes 1.
void sqlNoteCountAll(SqlStatementContext* ctx);

// Resolves a name path against a query block's FROM items into *out.
KvStatus sqlResolveFromPath(SqlStatementContext* ctx, SqlQueryBlock* query, const struct SqlNamePath* path,
                            SqlNode** out);
// "OID" appended to a deferred path (REF, IS OF in a join), or to the current name path
// whose resolution then replaces *operand; a full path is STMT_TOO_COMPLEX.
KvStatus sqlAppendOidToPath(SqlStatementContext* ctx, SqlNode* node);
KvStatus sqlResolvePathWithOid(SqlStatementContext* ctx, SqlNode** operand);
// A member of an object expression: a pseudo-column, attribute or relationship of its class.
KvStatus sqlMemberOfExpression(SqlStatementContext* ctx, SqlNode* expression, const char* name, SqlNode** out);
// (expression).name(arguments): a call on the object the expression gives; the call node
// into *out.
KvStatus sqlExpressionMethodCall(SqlStatementContext* ctx, SqlNode* receiver, const char* name,
                                 SqlValueItem* arguments, SqlNode** out);
// The arguments of the method just named at depth (each compiled in a child context)
// become the path's argument expressions at that depth.
void sqlTakeMethodArguments(SqlStatementContext* ctx, struct SqlNamePath* path, int32_t depth);
// A type's name, or unknown when it has none.
const char* sqlTypeNameOr(int32_t type, const char* unknown);

#endif  // KVSQL_EXPRCHECK_INTERNAL_H

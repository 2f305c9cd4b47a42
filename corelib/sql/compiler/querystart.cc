// The start of a query with its implicit transaction step, and the choices of data
// changes and DROP SELECTION that take transaction steps of their own.
#include "kvobjects/statement.h"
#include "kvsql/sqlactions.h"
#include "kvsql/query.h"
#include "kvsql/sqlerrors.h"
#include "kvsql/transactions.h"

namespace {

// Transaction kinds of sqlBeginQuery.
constexpr int32_t kDataChange = 0;
constexpr int32_t kRead = 1;

KvStatus TransactionStep(SqlStatementContext* ctx, int32_t kind) {
  KvStatement* statement = sqlContextStatement(ctx);
  if (kind == kDataChange) return sqlBeginDml(statement, 0);
  if (kind != kRead) return STS_KORVANE_SUCCESS;
  const KvStatus st = sqlBeginReadAccess(statement->Context());
  return KV_STS_SUCCESS(st) ? st : sqlFailStatement(st, statement);
}

}  // namespace

KvStatus sqlBeginDml(SqlStatementContext* ctx, int32_t tolerate_version_access) {
  return sqlBeginDml(sqlContextStatement(ctx), tolerate_version_access);
}

KvStatus sqlBeginDdl(SqlStatementContext* ctx) { return sqlBeginDdl(sqlContextStatement(ctx)); }

KvStatus sqlBeginQuery(SqlStatementContext* ctx, int32_t transaction_kind) {
  const KvStatus step = TransactionStep(ctx, transaction_kind);
  // The query block is set up whatever the step's outcome, which is the result.
  sqlSetUpQueryBlock(ctx);
  sqlBeginQueryPart(ctx);
  return step;
}

KvStatus sqlBeginUpdate(SqlStatementContext* ctx) {
  const KvStatus st = sqlBeginQuery(ctx, kDataChange);
  sqlMarkQueryChange(ctx, kSqlChangeUpdate);
  return st;
}

KvStatus sqlChooseInsert(SqlStatementContext* ctx) {
  const KvStatus st = sqlCheckInsertValues(ctx);
  if (!KV_STS_SUCCESS(st)) return st;
  sqlMarkQueryChange(ctx, kSqlChangeInsert);
  return sqlChooseStatement(ctx, kSqlKindInsert, sqlExecQuery);
}

KvStatus sqlChooseDelete(SqlStatementContext* ctx) {
  sqlMarkQueryChange(ctx, kSqlChangeDelete);
  return sqlChooseStatement(ctx, kSqlKindDelete, sqlExecQuery);
}

KvStatus sqlChooseDropSelection(SqlStatementContext* ctx) {
  // A statement only parsed opens no transaction, here as in the grammar.
  if (!sqlContextRoot(ctx)->parse_only) {
    const KvStatus st = sqlBeginDml(sqlContextStatement(ctx), 0);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  return sqlChooseStatement(ctx, kSqlKindDropSelection, sqlExecDropSelection);
}

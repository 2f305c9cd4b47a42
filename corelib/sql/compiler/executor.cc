// Choosing and running a statement's executor.
#include "kvsql/executor.h"

#include "kvsql/sqlerrors.h"

// Holds one executor per context and clears it before running it, so another run is refused unless
// an executor is set again.
void sqlSetExecutor(SqlStatementContext* ctx, SqlExecutor executor) { ctx->executor = executor; }

KvStatus sqlRunExecutor(SqlStatementContext* ctx, KvStatement* statement) {
  const SqlExecutor executor = ctx->executor;
  ctx->executor = nullptr;
  if (executor == nullptr) return sqlReportError(STS_KORVANE_INVALID_REQUEST, statement, 0);
  return executor(ctx, statement);
}

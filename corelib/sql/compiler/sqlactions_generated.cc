// Generated from sqlactions.def: the statement choosers, and stand-ins for the builders
// and executors that are not written yet. A pending builder answers SUCCESS and builds
// nothing; a pending executor fails the statement with NOTIMPLEMENTED, so that a
// statement whose semantics are missing never runs as if it had succeeded. Stand-in
// builders are weak, so that a test may put a small builder of its own in their place.
#include "kvsql/sqlactions.h"

#include "kvsql/executor.h"
#include "kvsql/sqlerrors.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

#define SQL_PENDING_BUILT(name, params)
#define SQL_PENDING_PENDING(name, params) \
  __attribute__((weak)) KvStatus name SQL_CTX_PARAMS params { return STS_KORVANE_SUCCESS; }
#define SQL_EXECUTOR_BUILT(name)
#define SQL_EXECUTOR_PENDING(name)                                                \
  KvStatus name(SqlStatementContext* ctx, KvStatement* statement) {               \
    return sqlReportError(STS_KORVANE_NOTIMPLEMENTED, statement, 1, #name);        \
  }

#define SQL_ACTION(name, run, result, state, params) SQL_PENDING_##state(name, params)
#define SQL_STEP(name, state, params) SQL_PENDING_##state(name, params)
#define SQL_CHOOSER(name, run, kind, executor) \
  KvStatus name(SqlStatementContext* ctx) { return sqlChooseStatement(ctx, kind, executor); }
#define SQL_EXECUTOR(name, state) SQL_EXECUTOR_##state(name)
#include "kvsql/sqlactions.def"

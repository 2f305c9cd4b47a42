// The grammar actions and executors of SET TRANSACTION, SET MEMORY_QUOTA, COMMIT and
// ROLLBACK.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kvsql/executor.h"
#include "kvsql/sqlactions.h"
#include "kvsql/sqlerrors.h"
#include "kvsql/transactions.h"

namespace {

// SET MEMORY_QUOTA: 0 asks for the default; other values are kept within the bounds.
constexpr int32_t kDefaultMemoryQuota = 500;
constexpr int32_t kLeastMemoryQuota = 50;
constexpr int32_t kMostMemoryQuota = 4000;

}  // namespace

// Restores the defaults: read-write, priority 0 and an empty version name.
KvStatus sqlTransactionOptionsReset(SqlStatementContext* ctx) {
  ctx->transaction_read_only = 0;
  ctx->transaction_priority = 0;
  ctx->transaction_version[0] = '\0';
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlTransactionReadOnly(SqlStatementContext* ctx) {
  ctx->transaction_read_only = 1;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlTransactionVersionName(SqlStatementContext* ctx, const char* name) {
  // Null becomes an empty name, and a name too long for the array is cut to leave room for the
  // terminator.
  strncpy(ctx->transaction_version, name != nullptr ? name : "", sizeof ctx->transaction_version - 1);
  // strncpy writes no terminator when the name fills its limit, so it is set here, before the
  // upper-casing reads the string.
  ctx->transaction_version[sizeof ctx->transaction_version - 1] = '\0';
  sqlUpperCaseInPlace(ctx->transaction_version);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlTransactionReadWrite(SqlStatementContext* ctx) {
  // Only the mode changes; a priority or version name already noted stays.
  ctx->transaction_read_only = 0;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlTransactionPriority(SqlStatementContext* ctx, const char* text) {
  // strtoll sets errno only on failure, so an old ERANGE left standing would refuse a valid
  // number.
  errno = 0;
  const long long value = strtoll(text != nullptr ? text : "", nullptr, 10);
  // The value is parsed wider than its field: 2147483648 fits a long long but exceeds INT32_MAX,
  // and is refused before the cast.
  if (errno == ERANGE || value > INT32_MAX) {
    return sqlReportError(STS_KORVANE_CONSTANT_TOO_LONG, sqlContextStatement(ctx), 0);
  }
  ctx->transaction_priority = static_cast<int32_t>(value);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlCommitOptionsReset(SqlStatementContext* ctx) {
  // Clears the name, so that a COMMIT without one passes null to sqlExecCommit.
  ctx->text_argument = nullptr;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlCommitVersionName(SqlStatementContext* ctx) {
  // The name is copied into the context's arena because it is read only later, when
  // sqlExecutorCommit runs.
  ctx->text_argument = sqlArenaString(ctx, sqlContextName(ctx));
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlChooseSetMemoryQuota(SqlStatementContext* ctx, int32_t quota) {
  int32_t megabytes = quota;
  // Zero is tested first, or it would be raised to the minimum. Thus 0 gives 500, 10 gives 50,
  // 1000 stays and 9000 gives 4000.
  if (quota == 0) {
    megabytes = kDefaultMemoryQuota;
  } else if (quota < kLeastMemoryQuota) {
    megabytes = kLeastMemoryQuota;
  } else if (quota > kMostMemoryQuota) {
    megabytes = kMostMemoryQuota;
  }
  // The quota travels in the navigation counter, which the statement does not use.
  sqlContextRoot(ctx)->navigation_count = megabytes;
  return sqlChooseStatement(ctx, kSqlKindSetMemoryQuota, sqlExecSetMemoryQuota);
}

KvStatus sqlExecutorSetTransaction(SqlStatementContext* ctx, KvStatement* statement) {
  // The mode decides which option counts: read-only uses the version name and ignores the
  // priority, read-write does the reverse.
  const KvStatus st = ctx->transaction_read_only
                          ? sqlExecSetTransactionReadOnly(statement, ctx->transaction_version)
                          : sqlExecSetTransactionReadWrite(statement, ctx->transaction_priority);
  // The reset follows the call because the call reads these fields, and it happens on failure too;
  // the status is already saved.
  sqlTransactionOptionsReset(ctx);
  return st;
}

KvStatus sqlExecutorCommit(SqlStatementContext* ctx, KvStatement* statement) {
  return sqlExecCommit(statement, ctx->text_argument);
}

KvStatus sqlExecutorRollback(SqlStatementContext*, KvStatement* statement) { return sqlExecRollback(statement); }

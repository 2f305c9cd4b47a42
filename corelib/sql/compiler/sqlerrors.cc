// Reporting failures on the statement record, once.
#include "kvsql/sqlerrors.h"

int32_t sqlStatementType(const KvStatement* statement) {
  return statement != nullptr ? statement->state_ : kSqlTypeOther;
}

void sqlSetStatementType(KvStatement* statement, int32_t type) {
  if (statement != nullptr) statement->state_ = type;
}

bool sqlStatementFailed(const KvStatement* statement) { return sqlStatementType(statement) == kSqlTypeFailed; }

namespace {

void MarkFailed(KvStatement* statement) {
  if (statement == nullptr) return;
  statement->state_ = kSqlTypeFailed;
  statement->ClearInfo();
}

}  // namespace

KvStatus sqlReportErrorArgs(KvStatus status, KvStatement* statement, const kv::MsgArg* args, int count) {
  if (sqlStatementFailed(statement)) return status;
  kv::SetErrorFromArgs(status, args, count);
  MarkFailed(statement);
  return status;
}

KvStatus sqlFailStatement(KvStatus status, KvStatement* statement) {
  if (sqlStatementFailed(statement)) return status;
  for (KvStatus own : {STS_KORVANE_INVALDATAACCESSMODE, STS_KORVANE_SQLERROR, STS_KORVANE_STMT_TOO_COMPLEX}) {
    if (sqlSameCode(status, own)) KvSetError(status);
  }
  MarkFailed(statement);
  return status;
}

KvStatus sqlForceError(KvStatus status, KvStatement* statement) {
  MarkFailed(statement);
  return KvSetError(status);
}

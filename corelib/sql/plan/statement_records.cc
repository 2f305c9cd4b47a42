// Statement records by handle.
#include "statement_records.h"

#include "kvobjects/errstate.h"

KvStatement* sqlAnyRecord(KvContext* ctx, KvStmt handle) {
  // Every record of the statement table is a KvStatement.
  return static_cast<KvStatement*>(ctx->Statement(handle));
}

KvStatement* sqlStatementRecord(KvContext* ctx, KvStmt handle) {
  KvStatement* record = sqlAnyRecord(ctx, handle);
  return record != nullptr && record->IsSqlStatement() ? record : nullptr;
}

KvStatus sqlInvalidSelection() { return KvSetErrorArgs(STS_KORVANE_INVALSELECTION, 1, "(null)"); }

KvStatus sqlInvalidStatement(KvStmt handle) { return KvSetErrorArgs(STS_KORVANE_INVALSTMT, 1, handle); }

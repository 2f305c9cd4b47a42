// The statement calls of the interface: handles, parse, execution, and the statement's
// type and information texts.
#include <cstring>

#include "korvane.h"
#include "kvobjects/context.h"
#include "kvobjects/errstate.h"
#include "kvsql/sqlerrors.h"
#include "statement_records.h"
#include "statement_run.h"

namespace {

// Keep-duplicates is set until a run sorts the result.
constexpr int kKeepDuplicates = 1;

// Parse (and, for kExecute, run) text on the handle's statement.
KvStatus ParseOrExecute(KvContext* ctx, KvStmt statement, const char* text, SqlParseMode mode) {
  if (ctx == nullptr || text == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvStatement* record = sqlStatementRecord(ctx, statement);
  // A selection's handle ends here too, since sqlStatementRecord returns null for it.
  if (record == nullptr) return sqlInvalidStatement(statement);
  // A statement works with the server: the channel is asked now.
  KvStatus st = ctx->CheckLinkNow();
  if (!KV_STS_SUCCESS(st)) return st;
  {
    // The block destroys run and then call before the return below, so KvCtxErrorExit is reached
    // with the statement context freed and the call scope closed.
    KvContext::CallScope call(ctx);
    SqlStatementRun run(record, mode);
    st = run.Parse(text);
    if (sqlParsed(st) && mode == SqlParseMode::kExecute) {
      // A method whose body calls a method not created yet is stored with its signature.
      st = sqlSameCode(st, STS_KORVANE_UNRESOLVED_METHOD) ? run.ExecuteUnresolvedMethod(text) : run.Execute(text);
    } else if (sqlParsed(st)) {
      // Without a run, the warning UNRESOLVED_METHOD counts as a successful parse, so callers
      // never see it from here.
      st = STS_KORVANE_SUCCESS;
    }
  }
  return KV_STS_SUCCESS(st) ? st : KvCtxErrorExit(ctx, st);
}

}  // namespace

extern "C" {

KvStatus KvCtxSQLAllocStmt(KvContext* ctx, KvStmt* statement) {
  if (ctx == nullptr || statement == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  *statement = 0;
  // The handle is already 0 at this point, so a lost link or a MEMORYFAULT leaves the caller with
  // 0 and not a stale value.
  if (const KvStatus lost = ctx->CheckLink(); !KV_STS_SUCCESS(lost)) return lost;
  KvStatement* record = KvCtxNewStatement(ctx, 0, KvStatement::kSqlStatement, kKeepDuplicates);
  if (record == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
  *statement = record->Handle();
  return STS_KORVANE_SUCCESS;
}

// Frees SQL statements only; a selection's handle gets INVALSTMT.
KvStatus KvCtxSQLFreeStmt(KvContext* ctx, KvStmt statement) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  if (const KvStatus lost = ctx->CheckLink(); !KV_STS_SUCCESS(lost)) return lost;
  KvStatement* record = sqlStatementRecord(ctx, statement);
  if (record == nullptr) return sqlInvalidStatement(statement);
  const KvStatus st = record->Free();
  return KV_STS_SUCCESS(st) ? st : KvCtxErrorExit(ctx, st);
}

KvStatus KvCtxSQLParse(KvContext* ctx, KvStmt statement, const char* text) {
  return ParseOrExecute(ctx, statement, text, SqlParseMode::kParseOnly);
}

// Parses the text itself, so no earlier KvCtxSQLParse is needed, and the result of one is
// replaced.
KvStatus KvCtxSQLExecDirect(KvContext* ctx, KvStmt statement, const char* text) {
  return ParseOrExecute(ctx, statement, text, SqlParseMode::kExecute);
}

// Accepts selections as well as SQL statements and answers kSqlTypeOther for a selection. An
// unknown handle therefore fails with INVALSELECTION, not INVALSTMT.
KvStatus KvCtxSQLGetStmtType(KvContext* ctx, KvStmt statement, SqlStatementType* type) {
  if (ctx == nullptr || type == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  if (const KvStatus lost = ctx->CheckLink(); !KV_STS_SUCCESS(lost)) return lost;
  const KvStatement* record = sqlAnyRecord(ctx, statement);
  if (record == nullptr) return sqlInvalidSelection();
  *type = record->IsSqlStatement() ? sqlStatementType(record) : kSqlTypeOther;
  return STS_KORVANE_SUCCESS;
}

// On entry *size is the buffer's capacity, on success the text's length without its terminator. A
// caller that reuses the variable must set it to the capacity again before the next call.
KvStatus KvCtxSQLGetStmtInfo(KvContext* ctx, KvStmt statement, int32_t number, char* buffer, KvSize* size) {
  if (ctx == nullptr || buffer == nullptr || size == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  if (const KvStatus lost = ctx->CheckLink(); !KV_STS_SUCCESS(lost)) return lost;
  const KvStatement* record = sqlAnyRecord(ctx, statement);
  if (record == nullptr) return sqlInvalidSelection();
  const char* text = record->InfoText(number);
  if (text == nullptr) return KvSetError(STS_KORVANE_INVALIDSTMTATT);
  const size_t length = strlen(text);
  // The terminator needs room too: a text of 5 characters fails with *size 5 and fits with 6. On
  // failure buffer and *size stay unchanged.
  if (length >= *size) return KvSetError(STS_KORVANE_NOTENOUGHSPACE);
  memcpy(buffer, text, length + 1);
  *size = static_cast<KvSize>(length);
  return STS_KORVANE_SUCCESS;
}

}  // extern "C"

// Builders the grammar needs of its own: statement choices, class lookups of data types
// and special functions, the stack of open SELECTION( ) calls and the refusal of a truth
// test against UNKNOWN.
#include "kvsql/blocks.h"
#include "kvsql/executor.h"
#include "kvsql/sqlactions.h"
#include "kvsql/sqlerrors.h"

// Small steps taken while a statement is parsed, leaving their results in its context. The two
// class lookups share the context's connection but differ in whether a failed lookup fails the
// statement. Open SELECTION calls form a stack in the root context, so contexts with the same root
// share it, and each successful begin is paired with an end.
KvStatus sqlChooseStatement(SqlStatementContext* ctx, int32_t kind, SqlExecutor executor) {
  // A negative kind leaves the context's present kind as it is.
  if (kind >= 0) ctx->kind = kind;
  sqlSetExecutor(ctx, executor);
  return STS_KORVANE_SUCCESS;
}

// Reads leading digits only: "12ab" gives 12, while null, empty or "-5" gives 0.
int32_t sqlDecimalValue(const char* text) {
  int64_t value = 0;
  for (const char* p = text != nullptr ? text : ""; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Tested after each digit, so the 64-bit value cannot overflow however long the text;
    // "2147483648" yields 2147483647.
    if (value > INT32_MAX) return INT32_MAX;
  }
  return static_cast<int32_t>(value);
}

KvStatus sqlClassByName(SqlStatementContext* ctx, const char* class_name, KvOid* class_id) {
  *class_id = 0;
  const KvStatus st = KvCtxGetClass(sqlContextConnection(ctx), class_id, class_name);
  return KV_STS_SUCCESS(st) ? st : sqlFailStatement(st, sqlContextStatement(ctx));
}

// Succeeds even when the lookup fails; the caller can tell only by the zero id.
KvStatus sqlSelectionClass(SqlStatementContext* ctx, const char* class_name, KvOid* class_id) {
  *class_id = 0;
  if (!KV_STS_SUCCESS(KvCtxGetClass(sqlContextConnection(ctx), class_id, class_name))) {
    *class_id = 0;
    // Kept for the declaration that reports the class as undefined.
    sqlBlockOperands(ctx)->unknown_class = sqlArenaString(ctx, class_name);
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlBeginSelectionCall(SqlStatementContext* ctx) {
  SqlStatementContext* root = sqlContextRoot(ctx);
  if (root->selection_call_depth == kSqlSelectionCallDepth) {
    return sqlReportError(STS_KORVANE_STMT_TOO_COMPLEX, sqlContextStatement(ctx), 1,
                          "too deeply nested SELECTION calls");
  }
  // Saves the current node for sqlEndSelectionCall to restore.
  root->selection_calls[root->selection_call_depth++] = sqlContextCurrentNode(ctx);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlEndSelectionCall(SqlStatementContext* ctx) {
  SqlStatementContext* root = sqlContextRoot(ctx);
  // An end without an open call changes nothing.
  if (root->selection_call_depth == 0) return STS_KORVANE_SUCCESS;
  SqlNode* call = root->selection_calls[--root->selection_call_depth];
  root->selection_calls[root->selection_call_depth] = nullptr;
  sqlContextSetCurrentNode(ctx, call);
  return STS_KORVANE_SUCCESS;
}

SqlNode* sqlSelectionCallTop(SqlStatementContext* ctx) {
  SqlStatementContext* root = sqlContextRoot(ctx);
  return root->selection_call_depth > 0 ? root->selection_calls[root->selection_call_depth - 1] : nullptr;
}

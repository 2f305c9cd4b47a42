// The result calls of the interface: parameters and columns of a statement's result,
// and the row stream over its rows. The statement's result-access table answers them;
// its codes are returned as they stand, a failure with its own text.
#include "callforms.h"
#include "korvane.h"
#include "kvobjects/errstate.h"
#include "kvobjects/streams.h"
#include "staterules.h"
#include "streamopening.h"
#include "statement_records.h"

namespace {

// The result-access operations answer without a text: a failure gets its own here (with
// the bytes needed, when the call reports them), so that no earlier call's text stands
// for it.
KvStatus WithOwnText(KvStatus st, uint32_t since, const KvSize* needed) {
  if (KV_STS_SUCCESS(st) || KvErrorTextCount() != since) return st;
  if (st == STS_KORVANE_NOTENOUGHSPACE && needed != nullptr) return KvSetErrorArgs(st, 1, *needed);
  return KvSetError(st);
}

// A parameter or column call: the record's result-access operation `op` with the call's
// arguments; `needed` is the call's size output, or null.
template <auto op, typename... Args>
KvStatus ResultCall(KvContext* ctx, KvStmt statement, const KvSize* needed, Args... args) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  if (const KvStatus lost = ctx->CheckLink(); !KV_STS_SUCCESS(lost)) return lost;
  KvStatement* record = sqlAnyRecord(ctx, statement);
  if (record == nullptr) return sqlInvalidSelection();
  const uint32_t since = KvErrorTextCount();
  return WithOwnText(record->CallResult<op>(args...), since, needed);
}

// The stream of a handle for the stream call `function`; failures go through the error
// exit.
KvStatus RowStream(KvContext* ctx, KvStream stream, const char* function, KvStreamBase** found) {
  void* object = nullptr;
  const KvStatus st = KvCtxStreamFromHandle(ctx, stream, function, &object);
  *found = static_cast<KvStreamBase*>(object);
  return KV_STS_SUCCESS(st) ? st : KvCtxErrorExit(ctx, st);
}

// Next and SetCurrent: the stream counts as positioned whatever the outcome.
template <typename Move>
KvStatus MoveRows(KvContext* ctx, KvStream stream, const char* function, Move move) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvStreamBase* rows = nullptr;
  KvStatus st = RowStream(ctx, stream, function, &rows);
  if (!KV_STS_SUCCESS(st)) return st;
  st = move(rows);
  rows->SetSqlPositioned();
  return KV_STS_SUCCESS(st) ? st : KvCtxErrorExit(ctx, st);
}

// A row call: INVALOP before the stream was positioned; then the stream's row operation.
template <typename Read>
KvStatus RowCall(KvContext* ctx, KvStream stream, const char* function, const KvSize* needed, Read read) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvStreamBase* rows = nullptr;
  const KvStatus st = RowStream(ctx, stream, function, &rows);
  if (!KV_STS_SUCCESS(st)) return st;
  if (!rows->SqlPositioned()) return KvInvalOp(function, ctx->State());
  const uint32_t since = KvErrorTextCount();
  return WithOwnText(read(rows), since, needed);
}

}  // namespace

extern "C" {

KvStatus KvCtxSQLGetParamValue(KvContext* ctx, KvStmt statement, int32_t parameter, KvType* type, void* buffer,
                               KvSize* size) {
  return ResultCall<&SqlResultAccess::get_param_value>(ctx, statement, size, parameter, type, buffer, size);
}

KvStatus KvCtxSQLMGetParamValue(KvContext* ctx, KvStmt statement, int32_t parameter, KvType* type, void** value,
                                KvSize* size) {
  return ResultCall<&SqlResultAccess::mget_param_value>(ctx, statement, size, parameter, type, value, size);
}

KvStatus KvCtxSQLGetParamTypeValue(KvContext* ctx, KvStmt statement, int32_t parameter, KvType* type,
                                   int32_t* encoding, void* buffer, KvSize* size) {
  return ResultCall<&SqlResultAccess::get_param_type_value>(ctx, statement, size, parameter, type, encoding, buffer,
                                                            size);
}

KvStatus KvCtxSQLMGetParamTypeValue(KvContext* ctx, KvStmt statement, int32_t parameter, KvType* type,
                                    int32_t* encoding, void** value, KvSize* size) {
  return ResultCall<&SqlResultAccess::mget_param_type_value>(ctx, statement, size, parameter, type, encoding, value,
                                                             size);
}

KvStatus KvCtxSQLGetParamListElements(KvContext* ctx, KvStmt statement, int32_t parameter, KvType type,
                                      void* buffer, KvSize* count, KvSize offset) {
  return ResultCall<&SqlResultAccess::get_param_list_elements>(ctx, statement, nullptr, parameter, type, buffer, count,
                                                               offset);
}

KvStatus KvCtxSQLGetParamDimensions(KvContext* ctx, KvStmt statement, int32_t parameter, int32_t* rank,
                                    KvSize* dimensions) {
  return ResultCall<&SqlResultAccess::get_param_dimensions>(ctx, statement, nullptr, parameter, rank, dimensions);
}

KvStatus KvCtxSQLGetColumnInfo(KvContext* ctx, KvStmt statement, int32_t column, KvType* type, char* name,
                               KvSize* size) {
  return ResultCall<&SqlResultAccess::get_column_info>(ctx, statement, nullptr, column, type, name, size);
}

KvStatus KvCtxSQLGetColumnPrecScale(KvContext* ctx, KvStmt statement, int32_t column, int32_t* precision,
                                    int32_t* scale) {
  return ResultCall<&SqlResultAccess::get_column_prec_scale>(ctx, statement, nullptr, column, precision, scale);
}

KvStatus KvCtxSQLGetColumnMaxSize(KvContext* ctx, KvStmt statement, int32_t column, KvSize* max_size) {
  return ResultCall<&SqlResultAccess::get_column_max_size>(ctx, statement, nullptr, column, max_size);
}

KvStatus KvCtxSQLNumResultCols(KvContext* ctx, KvStmt statement, int32_t* count) {
  return ResultCall<&SqlResultAccess::num_result_cols>(ctx, statement, nullptr, count);
}

KvStatus KvCtxSQLOpenStream(KvContext* ctx, KvStream* stream, KvStmt statement) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvStreamOpening opening(ctx, stream, "KvSQLOpenStream");
  if (!opening.ok()) return opening.Refused();
  KvStatement* record = sqlStatementRecord(ctx, statement);
  if (record == nullptr) return opening.Fail(sqlInvalidSelection());
  if (record->HasStream()) return opening.Fail(KvSetError(STS_KORVANE_SELECTIONSTREAMOPEN));
  // Only a run that left rows or a result installs a result; a data change, a setting or a
  // statement not run yet has no rows to stream, which the open says at once rather than
  // letting every row call fail.
  if (record->SqlResult() == nullptr) return opening.Fail(sqlInvalidSelection());
  return opening.AttachRows(record);
}

KvStatus KvCtxSQLNext(KvContext* ctx, KvStream stream) {
  return MoveRows(ctx, stream, "KvSQLNext", [](KvStreamBase* rows) { return rows->SQLNextRow(); });
}

KvStatus KvCtxSQLSetCurrent(KvContext* ctx, KvStream stream, int32_t row) {
  return MoveRows(ctx, stream, "KvSQLSetCurrent", [row](KvStreamBase* rows) { return rows->SQLSetCurrentRow(row); });
}

KvStatus KvCtxSQLGetRowValue(KvContext* ctx, KvStream stream, int32_t column, KvType* type, void* buffer,
                             KvSize* size) {
  return RowCall(ctx, stream, "KvSQLGetRowValue", size,
                 [&](KvStreamBase* rows) { return rows->SQLGetRowValue(column, type, buffer, size); });
}

KvStatus KvCtxSQLMGetRowValue(KvContext* ctx, KvStream stream, int32_t column, KvType* type, void** value,
                              KvSize* size) {
  return RowCall(ctx, stream, "KvSQLMGetRowValue", size,
                 [&](KvStreamBase* rows) { return rows->SQLMGetRowValue(column, type, value, size); });
}

KvStatus KvCtxSQLGetRowTypeValue(KvContext* ctx, KvStream stream, int32_t column, KvType* type, int32_t* encoding,
                                 void* buffer, KvSize* size) {
  return RowCall(ctx, stream, "KvSQLGetRowTypeValue", size,
                 [&](KvStreamBase* rows) { return rows->SQLGetRowTypeValue(column, type, encoding, buffer, size); });
}

KvStatus KvCtxSQLMGetRowTypeValue(KvContext* ctx, KvStream stream, int32_t column, KvType* type,
                                  int32_t* encoding, void** value, KvSize* size) {
  return RowCall(ctx, stream, "KvSQLMGetRowTypeValue", size,
                 [&](KvStreamBase* rows) { return rows->SQLMGetRowTypeValue(column, type, encoding, value, size); });
}

KvStatus KvCtxSQLGetRowListElements(KvContext* ctx, KvStream stream, int32_t column, KvType type, void* buffer,
                                    KvSize* count, KvSize offset) {
  return RowCall(ctx, stream, "KvSQLGetRowListElements", nullptr,
                 [&](KvStreamBase* rows) { return rows->SQLGetRowListElements(column, type, buffer, count, offset); });
}

}  // extern "C"

// The result calls of the interface: parameters and columns of a statement's result,
// and the row stream over its rows. The statement's result-access table answers them;
// its codes are returned as they stand, without a message.
#include "callforms.h"
#include "korvane.h"
#include "kvobjects/errstate.h"
#include "kvobjects/streams.h"
#include "staterules.h"
#include "streamopening.h"
#include "statement_records.h"

namespace {

// A parameter or column call: the record's result-access operation `op` with the call's
// arguments.
template <auto op, typename... Args>
KvStatus ResultCall(KvContext* ctx, KvStmt statement, Args... args) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvStatement* record = sqlAnyRecord(ctx, statement);
  if (record == nullptr) return sqlInvalidSelection();
  return record->CallResult<op>(args...);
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
KvStatus RowCall(KvContext* ctx, KvStream stream, const char* function, Read read) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  KvStreamBase* rows = nullptr;
  const KvStatus st = RowStream(ctx, stream, function, &rows);
  if (!KV_STS_SUCCESS(st)) return st;
  if (!rows->SqlPositioned()) return KvInvalOp(function, ctx->State());
  return read(rows);
}

}  // namespace

extern "C" {

KvStatus KvCtxSQLGetParamValue(KvContext* ctx, KvStmt statement, int32_t parameter, KvType* type, void* buffer,
                               KvSize* size) {
  return ResultCall<&SqlResultAccess::get_param_value>(ctx, statement, parameter, type, buffer, size);
}

KvStatus KvCtxSQLMGetParamValue(KvContext* ctx, KvStmt statement, int32_t parameter, KvType* type, void** value,
                                KvSize* size) {
  return ResultCall<&SqlResultAccess::mget_param_value>(ctx, statement, parameter, type, value, size);
}

KvStatus KvCtxSQLGetParamTypeValue(KvContext* ctx, KvStmt statement, int32_t parameter, KvType* type,
                                   int32_t* encoding, void* buffer, KvSize* size) {
  return ResultCall<&SqlResultAccess::get_param_type_value>(ctx, statement, parameter, type, encoding, buffer,
                                                            size);
}

KvStatus KvCtxSQLMGetParamTypeValue(KvContext* ctx, KvStmt statement, int32_t parameter, KvType* type,
                                    int32_t* encoding, void** value, KvSize* size) {
  return ResultCall<&SqlResultAccess::mget_param_type_value>(ctx, statement, parameter, type, encoding, value,
                                                             size);
}

KvStatus KvCtxSQLGetParamListElements(KvContext* ctx, KvStmt statement, int32_t parameter, KvType type,
                                      void* buffer, KvSize* count, KvSize offset) {
  return ResultCall<&SqlResultAccess::get_param_list_elements>(ctx, statement, parameter, type, buffer, count,
                                                               offset);
}

KvStatus KvCtxSQLGetParamDimensions(KvContext* ctx, KvStmt statement, int32_t parameter, int32_t* rank,
                                    KvSize* dimensions) {
  return ResultCall<&SqlResultAccess::get_param_dimensions>(ctx, statement, parameter, rank, dimensions);
}

KvStatus KvCtxSQLGetColumnInfo(KvContext* ctx, KvStmt statement, int32_t column, KvType* type, char* name,
                               KvSize* size) {
  return ResultCall<&SqlResultAccess::get_column_info>(ctx, statement, column, type, name, size);
}

KvStatus KvCtxSQLGetColumnPrecScale(KvContext* ctx, KvStmt statement, int32_t column, int32_t* precision,
                                    int32_t* scale) {
  return ResultCall<&SqlResultAccess::get_column_prec_scale>(ctx, statement, column, precision, scale);
}

KvStatus KvCtxSQLGetColumnMaxSize(KvContext* ctx, KvStmt statement, int32_t column, KvSize* max_size) {
  return ResultCall<&SqlResultAccess::get_column_max_size>(ctx, statement, column, max_size);
}

KvStatus KvCtxSQLNumResultCols(KvContext* ctx, KvStmt statement, int32_t* count) {
  return ResultCall<&SqlResultAccess::num_result_cols>(ctx, statement, count);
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
  return RowCall(ctx, stream, "KvSQLGetRowValue",
                 [&](KvStreamBase* rows) { return rows->SQLGetRowValue(column, type, buffer, size); });
}

KvStatus KvCtxSQLMGetRowValue(KvContext* ctx, KvStream stream, int32_t column, KvType* type, void** value,
                              KvSize* size) {
  return RowCall(ctx, stream, "KvSQLMGetRowValue",
                 [&](KvStreamBase* rows) { return rows->SQLMGetRowValue(column, type, value, size); });
}

KvStatus KvCtxSQLGetRowTypeValue(KvContext* ctx, KvStream stream, int32_t column, KvType* type, int32_t* encoding,
                                 void* buffer, KvSize* size) {
  return RowCall(ctx, stream, "KvSQLGetRowTypeValue",
                 [&](KvStreamBase* rows) { return rows->SQLGetRowTypeValue(column, type, encoding, buffer, size); });
}

KvStatus KvCtxSQLMGetRowTypeValue(KvContext* ctx, KvStream stream, int32_t column, KvType* type,
                                  int32_t* encoding, void** value, KvSize* size) {
  return RowCall(ctx, stream, "KvSQLMGetRowTypeValue",
                 [&](KvStreamBase* rows) { return rows->SQLMGetRowTypeValue(column, type, encoding, value, size); });
}

KvStatus KvCtxSQLGetRowListElements(KvContext* ctx, KvStream stream, int32_t column, KvType type, void* buffer,
                                    KvSize* count, KvSize offset) {
  return RowCall(ctx, stream, "KvSQLGetRowListElements",
                 [&](KvStreamBase* rows) { return rows->SQLGetRowListElements(column, type, buffer, count, offset); });
}

}  // extern "C"

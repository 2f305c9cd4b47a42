// One parse (and run) of a statement text on a statement record.
#include "statement_run.h"

#include <cstdio>
#include <new>

#include "kvsql/executor.h"
#include "kvsql/parsedriver.h"
#include "kvsql/sqlerrors.h"
#include "kvsql/sqlactions.h"
#include "kvsql/statement_kinds.h"

// Takes a statement text through one parse and, if wanted, one run. The constructor marks a new
// context with the mode and binds it to the record, Parse works on that context, and Execute hands
// it to the executor. Execute and ExecuteUnresolvedMethod use the context unchecked, so they may
// only follow a Parse whose status sqlParsed accepts, which rules out a null context.
bool sqlParsed(KvStatus status) {
  return status == STS_KORVANE_SUCCESS || sqlSameCode(status, STS_KORVANE_UNRESOLVED_METHOD);
}

SqlStatementRun::SqlStatementRun(KvStatement* record, SqlParseMode mode) : record_(record), ctx_(sqlContextNew()) {
  if (ctx_ == nullptr) return;
  ctx_->parse_only = mode != SqlParseMode::kExecute ? 1 : 0;
  ctx_->parameter_names_only = mode == SqlParseMode::kParameterNames ? 1 : 0;
  sqlContextSetStatement(ctx_, record);
  sqlContextBeginParse(ctx_);
}

SqlStatementRun::~SqlStatementRun() {
  if (ctx_ == nullptr) return;
  sqlContextResetRegisters(ctx_);
  sqlContextFree(ctx_);
}

namespace {

void SetNumberText(KvStatement* record, int32_t number, int value) {
  // The longest 32-bit value, -2147483648, takes 12 bytes with its terminator.
  char text[16];
  snprintf(text, sizeof text, "%d", value);
  record->SetInfoText(number, text);
}

}  // namespace

KvStatus SqlStatementRun::Parse(const char* text) {
  // The record is cleared before the context check, so even a MEMORYFAULT leaves no result or
  // texts of the previous statement.
  record_->ClearResult();
  sqlSetStatementType(record_, kSqlTypeSelect);
  record_->ClearInfo();
  if (ctx_ == nullptr) return sqlReportError(STS_KORVANE_MEMORYFAULT, record_, 0);
  int column = 0;
  int line = 1;
  int end_column = 0;
  KvStatus st = sqlParseStatement(ctx_, text, &column, &line, &end_column);
  if (sqlParsed(st)) {
    sqlSetStatementType(record_, sqlStatementTypeOfKind(ctx_->kind));
    return st;
  }
  if (st == STS_KORVANE_SYNTAX_ERROR) {
    st = sqlReportError(column != 0 ? STS_KORVANE_SYNTAX_ERROR : STS_KORVANE_INVALID_REQUEST, record_, 0);
  }
  SetNumberText(record_, 7, line);
  SetNumberText(record_, 6, column);
  return st;
}

KvStatus SqlStatementRun::ExecuteUnresolvedMethod(const char* text) {
  // Must come before Execute, which runs the executor set on the context.
  sqlSetExecutor(ctx_, sqlExecDdl);
  return Execute(text);
}

KvStatus SqlStatementRun::Execute(const char* text) {
  ctx_->statement_text = text;
  try {
    return sqlRunExecutor(ctx_, record_);
  } catch (const std::bad_alloc&) {
    return sqlReportError(STS_KORVANE_MEMORYFAULT, record_, 0);
  }
}

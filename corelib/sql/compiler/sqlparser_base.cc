// The SQL parser's status capture and nesting of statement contexts.
#include "sqlparser_base.h"

#include "kvsql/sqlerrors.h"

void SqlParserBase::panic(const char* message) { throw SqlParsePanic(message); }

void SqlParserBase::syn(_ANTLRTokenPtr, ANTLRChar*, SetWordType*, ANTLRTokenType, int) { ++syntaxErrCount; }

int SqlParserBase::printMessageV(FILE*, const char*, va_list) { return 0; }

void SqlParserBase::reportStatus(KvStatus status) {
  if (status == STS_KORVANE_SUCCESS) return;
  if (captured_status_ == 0) {
    captured_status_ = status;
    captured_line_ = lexer_ != nullptr ? lexer_->line() : 0;
    captured_column_ = lexer_ != nullptr ? lexer_->begcol() : 0;
  }
  status_ = status;
  // The rest of the statement is not read.
  while (LA(1) != Eof) consume();
}

SqlChildLink* SqlParserBase::openNestedContext() {
  if (depth_ == kNestingDepth) {
    take(sqlReportError(STS_KORVANE_STMT_TOO_COMPLEX, sqlContextStatement(context_), 1, "too many nested statements"));
    return nullptr;
  }
  SqlChildLink* link = sqlContextNewChild(context_);
  if (link == nullptr) {
    take(sqlReportError(STS_KORVANE_MEMORYFAULT, sqlContextStatement(context_), 0));
    return nullptr;
  }
  stack_[depth_++] = context_;
  context_ = link->context;
  return link;
}

SqlStatementContext* SqlParserBase::PopContext() {
  SqlStatementContext* child = context_;
  context_ = stack_[--depth_];
  stack_[depth_] = nullptr;
  return child;
}

void SqlParserBase::closeNestedBlock() {
  if (depth_ == 0) return;
  SqlStatementContext* child = PopContext();
  sqlContextAppendBlockStatement(context_, child);
}

KvStatus SqlParserBase::closeNestedArgument() {
  if (depth_ == 0) return STS_KORVANE_SUCCESS;
  SqlStatementContext* child = PopContext();
  for (int slot = 0; slot < kSqlMethodCallSlots; ++slot) {
    if (context_->method_calls[slot] != nullptr) continue;
    SqlValueItem** tail = &context_->method_arguments[slot];
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = sqlNewListCell(context_, nullptr, child);
    return STS_KORVANE_SUCCESS;
  }
  return sqlReportError(STS_KORVANE_STMT_TOO_COMPLEX, sqlContextStatement(context_), 1, "too many chained methods");
}

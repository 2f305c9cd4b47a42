// The parse driver: prepares the text, runs lexer and parser over it and turns their
// outcome into one status with the position where parsing stopped.
#include "kvsql/parsedriver.h"

#include "sqlparser.h"
#include "kvbase/aoc.h"
#include "parsedriver_internal.h"

namespace sqlparse_detail {

std::string UpperCaseCopy(const char* text, size_t length) {
  std::string copy;
  copy.reserve(length + 2);
  copy.assign(text, length);
  aoctoup(copy.data(), copy.data());
  copy.append(" ;");
  return copy;
}

KvStatus Outcome(SqlStatementContext* ctx, const SqlParserBase& parser, kvsql::grammar::SqlLexer& lexer, int signal,
                 int* column, int* line) {
  const KvStatus captured = parser.capturedStatus();
  if (captured != 0) {
    // A failure that its action did not report still marks the statement failed with its
    // own message; the warning of an unresolved method marks nothing.
    if (!sqlSameCode(captured, STS_KORVANE_UNRESOLVED_METHOD)) {
      sqlReportError(captured, sqlContextStatement(ctx), 0);
    }
    *column = parser.capturedColumn();
    *line = parser.capturedLine();
    return captured;
  }
  if (lexer.failure() != STS_KORVANE_SUCCESS) {
    return Stopped(ctx, lexer.failure(), "the statement nests too deeply", &lexer, column, line);
  }
  if (signal != 0) {
    *column = lexer.begcol();
    *line = lexer.line();
    return STS_KORVANE_SYNTAX_ERROR;
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus Stopped(SqlStatementContext* ctx, KvStatus status, const char* detail, kvsql::grammar::SqlLexer* lexer, int* column,
                 int* line) {
  sqlReportError(status, sqlContextStatement(ctx), detail != nullptr ? 1 : 0, detail != nullptr ? detail : "");
  *column = lexer != nullptr ? lexer->begcol() : 0;
  *line = lexer != nullptr ? lexer->line() : 1;
  return status;
}

}  // namespace sqlparse_detail

KvStatus sqlParseStatement(SqlStatementContext* ctx, const char* text, int* column, int* line, int* end_column) {
  using kvsql::grammar::SqlParser;
  return sqlRunParse<SqlParser>(ctx, text, column, line, end_column, [](SqlParser& parser) {
    int signal = 0;
    parser.sql_statement(&signal);
    return signal;
  });
}

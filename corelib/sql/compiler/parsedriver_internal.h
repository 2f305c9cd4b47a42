// The parse driver as a template over the parser class and the start of the parse, so
// that tests can drive the real lexer, token buffer and parser operations through a
// start function of their own. sqlParseStatement instantiates it with SqlParser and the
// start production sql_statement.
#ifndef KVSQL_PARSEDRIVER_INTERNAL_H
#define KVSQL_PARSEDRIVER_INTERNAL_H

#include <cstring>
#include <memory>
#include <new>
#include <string>

// The lexer's header brings the token numbers, which the runtime headers need first.
#include "sqllexer.h"
#include "ATokenBuffer.h"
#include "kvsql/sqlerrors.h"
#include "kvsql/statement_context.h"
#include "sqlparser_base.h"

// Token-text buffer of the lexer (a token keeps at most 8191 characters of its own text;
// names and strings take theirs from the caller's statement).
constexpr unsigned kSqlTokenTextSize = 8192;
// Tokens the buffer grows by.
constexpr int kSqlTokenChunk = 50;

namespace sqlparse_detail {

// The upper-case copy the lexer reads, with " ;" appended so that every text ends a
// statement.
std::string UpperCaseCopy(const char* text, size_t length);

// The outcome of a parse that ran to its end (no panic): a failure captured by an
// action, then one of the lexer, then the syntax signal.
KvStatus Outcome(SqlStatementContext* ctx, const SqlParserBase& parser, kvsql::grammar::SqlLexer& lexer, int signal,
                 int* column, int* line);

// A parse that the runtime or the heap stopped: reported on the statement.
KvStatus Stopped(SqlStatementContext* ctx, KvStatus status, const char* detail, kvsql::grammar::SqlLexer* lexer, int* column,
                 int* line);

}  // namespace sqlparse_detail

// start(parser) runs the parse and returns its signal (0 none).
template <class Parser, class Start>
KvStatus sqlRunParse(SqlStatementContext* ctx, const char* text, int* column, int* line, int* end_column,
                     Start&& start) {
  const size_t length = strlen(text);
  std::string copy;
  try {
    copy = sqlparse_detail::UpperCaseCopy(text, length);
  } catch (const std::bad_alloc&) {
    *end_column = 0;
    return sqlparse_detail::Stopped(ctx, STS_KORVANE_MEMORYFAULT, nullptr, nullptr, column, line);
  }
  SqlTextInput input(copy.data(), copy.size(), length);
  // Declared in the order they are built, so that each goes before what it reads.
  std::unique_ptr<kvsql::grammar::SqlLexer> lexer;
  std::unique_ptr<ANTLRTokenBuffer> tokens;
  std::unique_ptr<Parser> parser;
  KvStatus result = STS_KORVANE_SUCCESS;
  try {
    lexer = std::make_unique<kvsql::grammar::SqlLexer>(&input, kSqlTokenTextSize);
    lexer->attachStatement(&input, text, length);
    tokens = std::make_unique<ANTLRTokenBuffer>(lexer.get(), 1, kSqlTokenChunk);
    parser = std::make_unique<Parser>(tokens.get());
    tokens->setParser(parser.get());
    parser->setLexer(lexer.get());
    parser->init();
    parser->setContext(ctx);
    const int signal = start(*parser);
    result = sqlparse_detail::Outcome(ctx, *parser, *lexer, signal, column, line);
  } catch (const kvpccts::NestingTooDeep&) {
    result = sqlparse_detail::Stopped(ctx, STS_KORVANE_STMT_TOO_COMPLEX, "the statement nests too deeply",
                                      lexer.get(), column, line);
  } catch (const SqlParsePanic& panic) {
    result = sqlparse_detail::Stopped(ctx, STS_KORVANE_INTERNALERROR, panic.what(), lexer.get(), column, line);
  } catch (const std::bad_alloc&) {
    result = sqlparse_detail::Stopped(ctx, STS_KORVANE_MEMORYFAULT, nullptr, lexer.get(), column, line);
  }
  *end_column = lexer != nullptr ? lexer->endcol() : 0;
  return result;
}

#endif  // KVSQL_PARSEDRIVER_INTERNAL_H

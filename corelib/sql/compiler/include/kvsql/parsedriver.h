// The SQL parse driver: one statement text into a filled statement context.
#ifndef KVSQL_PARSEDRIVER_H
#define KVSQL_PARSEDRIVER_H

#include "kvbase/status.h"
#include "kvsql/statement_context.h"

// Parses text (upper-cased for the keywords; names and strings keep the caller's case)
// with the grammar's actions working on ctx. Result: SUCCESS; the failing status that an
// action (or the lexer) stopped the parse with, reported on the statement; the warning
// UNRESOLVED_METHOD; or SYNTAX_ERROR (not reported: the statement interface does that).
// *column and *line receive the place of the token where parsing stopped, only when the
// result is not SUCCESS; *end_column always receives the lexer's end column. Lines and
// columns count from 1. Every length, nesting and character of text gets a status;
// nothing is read past it. REQUIRES: ctx has its statement record; text is not null.
KvStatus sqlParseStatement(SqlStatementContext* ctx, const char* text, int* column, int* line, int* end_column);

#endif  // KVSQL_PARSEDRIVER_H

// The SQL lexer: the class dlg generates from tokens.g, with the members of
// sqllexer_members.h. Include this header, not the generated one.
//
// The lexer reads the upper-case copy of one statement (so keywords match whatever the
// caller's letter case) and takes the text of names, strings, escape characters and
// passwords from the statement as the caller wrote it, by the token's offsets. Lines and
// columns count from 1; every line end counts a line, also one inside a quoted token.
// One lexer serves one statement on one thread.
#ifndef KVSQL_SQLLEXER_H
#define KVSQL_SQLLEXER_H

#include "sqllexer_support.h"
#include "SqlLexer.h"

#endif  // KVSQL_SQLLEXER_H

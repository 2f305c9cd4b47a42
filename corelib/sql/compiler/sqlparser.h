// The SQL parser: the class antlr generates from sql.g, derived from SqlParserBase.
// Include this header, not the generated one (which needs the token numbers first).
#ifndef KVSQL_SQLPARSER_H
#define KVSQL_SQLPARSER_H

#include "sqllexer.h"
#include "SqlParser.h"

#endif  // KVSQL_SQLPARSER_H

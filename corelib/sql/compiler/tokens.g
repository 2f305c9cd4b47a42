/* Tokens and lexer modes of the SQL language.
 *
 * antlr numbers tokens in the order they are first defined, and dlg numbers the lexer
 * classes (modes) in the order they first appear. The token numbers and mode numbers
 * are the parser's token-name table and the lexer's mode-stack values, so this file
 * defines them in a fixed order: Eof (1), then the modes 1 to 11 with their new
 * tokens, and the statement-start mode 0 (START, implicit and first) last. A token
 * that a later mode reuses keeps the number it got where it was first defined.
 * Anonymous tokens (the skipped blanks, line ends and comment pieces) get a number per
 * mode in which they appear.
 *
 * Every keyword is matched in upper case: the lexer reads the upper-case copy of the
 * statement. Tokens that carry the user's text (names, strings, the escape character,
 * the password) take it from the statement as written (SqlLexer, sqllexer.cc).
 *
 * Actions are one-line calls into SqlLexer's members:
 *   pushMode(m) / popMode()      the mode stack (modes never nest more than 3 deep)
 *   lineEnd()                    a line end: count the line, restart the columns
 *   rawToken(t)                  the token with its text as written
 *   quotedToken(t, q)            a quoted token: doubled q folded, closing q dropped
 *   escapeToken(t)               the characters between the quotes, as written
 *   statementKeyword(t, m)       a statement's first keyword, which fixes the mode
 *   wholeKeyword(t)              a keyword of a mode that knows no names
 *   nameUnlessQuote(t)           the one-letter literal prefixes X and N
 */

/* Every generated file starts with the parser's base class, which brings the lexer's
 * support and the runtime headers in their order. */
#header << #include "sqlparser_base.h" >>
#lexprefix << #include "sqllexer_support.h" >>
#lexmember <<
#include "sqllexer_members.h"
>>

#token Eof "@"

/* 1: a line comment runs to its line end. */
#lexclass LINE_COMMENT
#token "(~[\n])*\n"             << skip(); lineEnd(); popMode(); >>
#token Eof "@"

/* 2: a block comment. */
#lexclass BLOCK_COMMENT
#token "\n"                     << skip(); lineEnd(); >>
#token "\*/"                    << skip(); popMode(); >>
#token "\*~[/]"                 << skip(); countInnerLines(); >>
#token "~[\*\n]+"               << skip(); >>
#token Eof "@"

/* 3: the body of a quoted name after its opening quote. */
#lexclass QUOTED_NAME
#token PK_NAME "(~[\"] | \"\")*\""   << popMode(); return quotedToken(PK_NAME, '"'); >>
#token Eof "@"

/* 4: a quoted member name after "." or "::"; ends the member mode as well. */
#lexclass QUOTED_MEMBER
#token PK_NAME "(~[\"] | \"\")*\""   << popMode(); popMode(); return quotedToken(PK_NAME, '"'); >>
#token Eof "@"

/* 5: the body of a string literal after its opening quote. */
#lexclass STRING_BODY
#token PK_TEXT_QUOTE "(~['] | '')*'"  << popMode(); return quotedToken(PK_TEXT_QUOTE, '\''); >>
#token Eof "@"

/* 6: the member after "." or "::" or the keyword METHOD. */
#lexclass MEMBER
#token "[\ \t]+"                << skip(); >>
#token "\n"                     << skip(); lineEnd(); >>
#token PK_ASTERISK "\*"         << popMode(); >>
#token PK_O_PAR "\("            << popMode(); >>
#token PK_ENTRY_POINT "ENTRY_POINT"  << popMode(); >>
#token "\""                     << skip(); pushMode(QUOTED_MEMBER); >>
#token PK_NAME "[A-Z_\#\$][A-Z0-9_\#\$]*"  << popMode(); return rawToken(PK_NAME); >>
#token Eof "@"

/* 7: session statements (SET, CONNECT, DISCONNECT, COMMIT, ROLLBACK). */
#lexclass SESSION
#token "[\ \t]+"                << skip(); >>
#token "\n"                     << skip(); lineEnd(); >>
#token "\015"                   << skip(); >>
#token PK_SEMI_COLON ";"
#token PK_COMMA ","
#token PK_DOT "\."
#token PK_TO "TO"
#token PK_AS "AS"
#token PK_USER "USER"
#token PK_DEFAULT "DEFAULT"
#token PK_SLASH "/"             << pushMode(PASSWORD); >>
#token PK_AT "\@"
#token PK_TRANSACTION "TRANSACTION"
#token PK_CONNECTION "CONNECTION"
#token PK_OFF "OFF"
#token PK_READ "READ"
#token PK_ONLY "ONLY"
#token PK_WRITE "WRITE"
#token PK_U_INT "[0-9]+ { [MK] } | [MK]"
#token PK_MEMORY_QUOTA "MEMORY_QUOTA"
#token PK_WORK "WORK"
#token PK_VERSION "VERSION"
#token PK_CURRENT "CURRENT"
#token PK_LINE_CMT "\-\-"       << skip(); pushMode(LINE_COMMENT); >>
#token PK_MLINE_CMT "/\*"       << skip(); pushMode(BLOCK_COMMENT); >>
#token "\""                     << skip(); pushMode(QUOTED_NAME); >>
#token PK_NAME "[A-Z_\#\$][A-Z0-9_\#\$]*"  << return rawToken(PK_NAME); >>
#token Eof "@"

/* 8: queries, data changes, DDL, compound statements, CALL and COMPILE. */
#lexclass MAIN
#token "[\ \t]+"                << skip(); >>
#token "\n"                     << skip(); lineEnd(); >>
#token "\015"                   << skip(); >>
#token PK_IN "IN"
#token PK_IS "IS"
#token PK_OF "OF"
#token PK_OR "OR"
#token PK_AND "AND"
#token PK_NOT "NOT"
#token PK_ALL "ALL"
#token PK_ANY "ANY"
#token PK_LIKE "LIKE"
#token PK_BETWEEN "BETWEEN"
#token PK_NULL "NULL"
#token PK_UNKNOWN "UNKNOWN"
#token PK_ESCAPE "ESCAPE"       << pushMode(ESCAPE_CHAR); >>
#token PK_HAVING "HAVING"
#token PK_GROUP "GROUP"
#token PK_CLASS "CLASS"
#token PK_FROM "FROM"
#token PK_INSERTED "INSERTED"
#token PK_DELETED "DELETED"
#token PK_UPDATED "UPDATED"
#token PK_WHERE "WHERE"
#token PK_ORDER "ORDER"
#token PK_BY "BY"
#token PK_INTO "INTO"
#token PK_SET "SET"
#token PK_VALUES "VALUES"
#token PK_RETURNING "RETURNING"
#token PK_JOIN "JOIN"
#token PK_INNER "INNER"
#token PK_NATURAL "NATURAL"
#token PK_DISTINCT "DISTINCT"
#token PK_AFTER "AFTER"
#token PK_BEFORE "BEFORE"
#token PK_LIMIT "LIMIT"
#token PK_OFFSET "OFFSET"
#token PK_SIGN "[\-\+]"
#token PK_X "X"                 << return nameUnlessQuote(PK_X); >>
#token PK_N "N"                 << return nameUnlessQuote(PK_N); >>
#token PK_CARDINALITY "CARDINALITY"
#token PK_REF "REF"
#token PK_CAST "CAST"
#token PK_EXTRACT "EXTRACT"
#token PK_LOOKUP "LOOKUP"
#token PK_LIST "LIST"
#token PK_NUM_INT "[0-9]+"
#token PK_NUM_REAL1 "[0-9]+ \. [0-9]* { E { [\-\+] } [0-9]+ } | [0-9]+ E { [\-\+] } [0-9]+"
#token PK_NUM_REAL2 "\. [0-9]+ { E { [\-\+] } [0-9]+ }"
#token PK_NUM_HEX "0X [0-9A-F]+"
#token PK_TIMESTAMP "TIMESTAMP"
#token PK_INTERVAL "INTERVAL"
#token PK_LOCAL "LOCAL"
#token PK_UTC "UTC"
#token PK_GMT "GMT"
#token PK_CURRENT_TS "CURRENT_TIMESTAMP"
#token PK_DATE "DATE"
#token PK_CURRENT_DATE "CURRENT_DATE"
#token PK_TRUE "TRUE"
#token PK_FALSE "FALSE"
#token PK_EQ "="
#token PK_LESS_T "<"
#token PK_LT_EQ "<="
#token PK_NOT_EQ "<>"
#token PK_GREATER_T ">"
#token PK_GT_EQ ">="
#token PK_DIV "/"
#token PK_C_PAR "\)"
#token PK_SELECTION "SELECTION"
#token PK_UNION "UNION"
#token PK_INTERSECT "INTERSECT"
#token PK_EXCEPT "EXCEPT"
#token PK_COLON ":"
#token PK_DCOLON "::"           << pushMode(MEMBER); >>
#token PK_O_BRACKET "\["
#token PK_C_BRACKET "\]"
#token PK_SELF "SELF"
#token PK_SELECT "SELECT"
#token PK_DELETE "DELETE"
#token PK_INSERT "INSERT"
#token PK_UPDATE "UPDATE"
#token PK_REMOVE "REMOVE"
#token PK_COMPILED "COMPILED"
#token PK_IF "IF"
#token PK_THEN "THEN"
#token PK_ELSE "ELSE"
#token PK_ELSEIF "ELSEIF"
#token PK_DO "DO"
#token PK_END "END"
#token PK_FOR "FOR"
#token PK_LOOP "LOOP"
#token PK_BEGIN "BEGIN"
#token PK_LEAVE "LEAVE"
#token PK_UNTIL "UNTIL"
#token PK_WHILE "WHILE"
#token PK_REPEAT "REPEAT"
#token PK_RETURN "RETURN"
#token PK_DECLARE "DECLARE"
#token PK_ITERATE "ITERATE"
#token PK_CONTINUE "CONTINUE"
#token PK_HANDLER "HANDLER"
#token PK_CONDITION "CONDITION"
#token PK_EXIT "EXIT"
#token PK_PRINT "KV_PRINT_LOG"
#token PK_SIGNAL "SIGNAL"
#token PK_RESIGNAL "RESIGNAL"
#token PK_MESSAGE_TEXT "MESSAGE_TEXT"
#token PK_KVEXCEPTION "KVEXCEPTION"
#token PK_DIVISION_BY_ZERO "DIVISION_BY_ZERO"
#token PK_NULL_OBJECT "NULL_OBJECT"
#token PK_AUDIO "AUDIO"
#token PK_IMAGE "IMAGE"
#token PK_VIDEO "VIDEO"
#token PK_TEXT "TEXT"
#token PK_CLOB "CLOB"
#token PK_BOOLEAN "BOOLEAN"
#token PK_LONG "LONG"
#token PK_BIGINT "BIGINT"
#token PK_BYTE "BYTE"
#token PK_TINYINT "TINYINT"
#token PK_BYTES "BYTES"
#token PK_BLOB "BLOB"
#token PK_SHORT "SHORT"
#token PK_SMALLINT "SMALLINT"
#token PK_INT "INT"
#token PK_INTEGER "INTEGER"
#token PK_CHAR "CHAR"
#token PK_CHARACTER "CHARACTER"
#token PK_DOUBLE "DOUBLE"
#token PK_PRECISION "PRECISION"
#token PK_STRING "STRING"
#token PK_VARCHAR "VARCHAR"
#token PK_NVARCHAR "NVARCHAR"
#token PK_VARYING "VARYING"
#token PK_FLOAT "FLOAT"
#token PK_REAL "REAL"
#token PK_NUMERIC "NUMERIC"
#token PK_DECIMAL "DECIMAL"
#token PK_UTF7 "UTF7"
#token PK_UTF8 "UTF8"
#token PK_UTF16 "UTF16"
#token PK_UTF32 "UTF32"
#token PK_U_UTF8 "_UTF8"
#token PK_U_UTF16 "_UTF16"
#token PK_ON "ON"
#token PK_OUT "OUT"
#token PK_INOUT "INOUT"
#token PK_ADD "ADD"
#token PK_ASC "ASC"
#token PK_CASE "CASE"
#token PK_DESC "DESC"
#token PK_DROP "DROP"
#token PK_ALTER "ALTER"
#token PK_INDEX "INDEX"
#token PK_TABLE "TABLE"
#token PK_UNDER "UNDER"
#token PK_MAKE_ENTRY "MAKE_ENTRY"
#token PK_UNIQUE "UNIQUE"
#token PK_METHOD "METHOD"       << pushMode(MEMBER); >>
#token PK_METHODS "METHODS"
#token PK_STATIC "STATIC"
#token PK_INSTANCE "INSTANCE"
#token PK_RETURNS "RETURNS"
#token PK_COMPARE "COMPARE"
#token PK_INHERIT "INHERIT"
#token PK_INVERSE "INVERSE"
#token PK_READONLY "READONLY"
#token PK_ATTRIBUTE "ATTRIBUTE"
#token PK_SENSITIVE "SENSITIVE"
#token PK_DICTIONARY "DICTIONARY"
#token PK_REFERENCES "REFERENCES"
#token PK_RELATIONSHIP "RELATIONSHIP"
#token PK_CONSTRAINT "CONSTRAINT"
#token PK_PRIMARY "PRIMARY"
#token PK_FOREIGN "FOREIGN"
#token PK_KEY "KEY"
#token PK_S_QUOTE "'"           << pushMode(STRING_BODY); >>
#token "\""                     << skip(); pushMode(QUOTED_NAME); >>
#token PK_SEMI_COLON ";"
#token PK_COMMA ","
#token PK_DOT "\."               << pushMode(MEMBER); >>
#token PK_ASTERISK "\*"
#token PK_O_PAR "\("
#token PK_ENTRY_POINT "ENTRY_POINT"
#token PK_AS "AS"
#token PK_ONLY "ONLY"
#token PK_CURRENT "CURRENT"
#token PK_DEFAULT "DEFAULT"
#token PK_AT "AT"
#token PK_LINE_CMT "\-\-"       << skip(); pushMode(LINE_COMMENT); >>
#token PK_MLINE_CMT "/\*"       << skip(); pushMode(BLOCK_COMMENT); >>
#token PK_NAME "[A-Z_\#\$][A-Z0-9_\#\$]*"  << return rawToken(PK_NAME); >>
#token Eof "@"

/* 9: the escape character after ESCAPE, written between single quotes. Several
 * characters between the quotes make one token, which the grammar refuses. */
#lexclass ESCAPE_CHAR
#token "[\ \t]+"                << skip(); >>
#token "\n"                     << skip(); lineEnd(); >>
#token "\015"                   << skip(); >>
#token PK_QUOTED_ESC "' ( ~[\ \t\n']+ | ' ) '"  << popMode(); return escapeToken(PK_QUOTED_ESC); >>
#token Eof "@"

/* 10: the arguments of an EVENT statement. */
#lexclass EVENT_ARGS
#token "[\ \t]+"                << skip(); >>
#token "\n"                     << skip(); lineEnd(); >>
#token "\015"                   << skip(); >>
#token PK_SUBSCRIBE "SUBSCRIBE"      << return wholeKeyword(PK_SUBSCRIBE); >>
#token PK_UNSUBSCRIBE "UNSUBSCRIBE"  << return wholeKeyword(PK_UNSUBSCRIBE); >>
#token PK_NOTIFY "NOTIFY"            << return wholeKeyword(PK_NOTIFY); >>
#token PK_WAIT "WAIT"                << return wholeKeyword(PK_WAIT); >>
#token PK_SEMI_COLON ";"
#token PK_SIGN "[\-\+]"
#token PK_NUM_INT "[0-9]+"
#token PK_LINE_CMT "\-\-"       << skip(); pushMode(LINE_COMMENT); >>
#token Eof "@"

/* 11: the password after "/" of a session statement. */
#lexclass PASSWORD
#token PK_PASSWD "~[\ \t\n\015]+"  << popMode(); return rawToken(PK_PASSWD); >>
#token Eof "@"

/* 0: the start of a statement. Its first keyword fixes the mode of the rest. */
#lexclass START
#token "[\ \t]+"                << skip(); >>
#token "\n"                     << skip(); lineEnd(); >>
#token "\015"                   << skip(); >>
#token PK_SEMI_COLON ";"
#token PK_CONNECT "CONNECT"          << return statementKeyword(PK_CONNECT, SESSION); >>
#token PK_DISCONNECT "DISCONNECT"    << return statementKeyword(PK_DISCONNECT, SESSION); >>
#token PK_COMMIT "COMMIT"            << return statementKeyword(PK_COMMIT, SESSION); >>
#token PK_ROLLBACK "ROLLBACK"        << return statementKeyword(PK_ROLLBACK, SESSION); >>
#token PK_CREATE "CREATE"            << return statementKeyword(PK_CREATE, MAIN); >>
#token PK_EVENT "EVENT"              << return statementKeyword(PK_EVENT, EVENT_ARGS); >>
#token PK_CALL "CALL"                << return statementKeyword(PK_CALL, MAIN); >>
#token PK_COMPILE "COMPILE"          << return statementKeyword(PK_COMPILE, MAIN); >>
#token PK_SET "SET"                  << return statementKeyword(PK_SET, SESSION); >>
#token PK_SELECT "SELECT"            << return statementKeyword(PK_SELECT, MAIN); >>
#token PK_DELETE "DELETE"            << return statementKeyword(PK_DELETE, MAIN); >>
#token PK_INSERT "INSERT"            << return statementKeyword(PK_INSERT, MAIN); >>
#token PK_UPDATE "UPDATE"            << return statementKeyword(PK_UPDATE, MAIN); >>
#token PK_BEGIN "BEGIN"              << return statementKeyword(PK_BEGIN, MAIN); >>
#token PK_ALTER "ALTER"              << return statementKeyword(PK_ALTER, MAIN); >>
#token PK_DROP "DROP"                << return statementKeyword(PK_DROP, MAIN); >>
#token PK_LINE_CMT "\-\-"       << skip(); pushMode(LINE_COMMENT); >>
#token PK_MLINE_CMT "/\*"       << skip(); pushMode(BLOCK_COMMENT); >>
#token Eof "@"

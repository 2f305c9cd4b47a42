// The builders that the SQL grammar's semantic actions call, declared from the one table
// sqlactions.def, and the records the grammar hands them.
//
// Every builder takes the statement context first and returns a KvStatus; for a
// builder whose row is marked STATUS the parser takes a failure as the parse status
// (the action protocol of sqlparser_base.h). A builder runs on the parsing thread
// and owns nothing it is given: token texts may go once it returns (copy what must last
// into the arena).
#ifndef KVSQL_SQLACTIONS_H
#define KVSQL_SQLACTIONS_H

#include <cstdint>

#include "korvane.h"
#include "kvsql/statement_context.h"
#include "kvsql/statement_kinds.h"

class KvStatement;

// The seven values of a written data type (those not given are 0).
struct SqlDataType {
  int32_t type;          // value type code; 2 SELECTION(class), 3 ANY, 4 NULL, 73 TABLE
  int32_t precision;
  int32_t scale;
  int32_t max_size;      // CHAR, VARCHAR, TEXT, BYTES ...; a list's string size
  int32_t max_elements;  // LIST(..., n)
  int32_t encoding;      // 5 UTF-8, 9 UTF-16 (CHARACTER SET, NVARCHAR), 1 for ANY
  KvOid class_id;        // SELECTION(class)
};

// What a special function's head gives sqlSpecialFunction.
struct SqlFunctionRequest {
  int32_t kind;       // 1 CARDINALITY, 7 REF, 18 CAST to a type, 19 CAST to a class, 24 EXTRACT, 32 LOOKUP
  int32_t field;      // EXTRACT's field code, set by sqlExtractField
  KvOid class_id;     // CAST to a class, LOOKUP
  SqlDataType type;   // CAST to a type
};

// The limit that LIMIT ALL passes to sqlQueryLimit: no limit (a number passes itself, 0
// included).
constexpr int32_t kSqlLimitAll = -1;

#define SQL_CTX_PARAMS(...) (SqlStatementContext * ctx __VA_OPT__(, ) __VA_ARGS__)
#define SQL_ACTION(name, run, result, state, params) KvStatus name SQL_CTX_PARAMS params;
#define SQL_STEP(name, state, params) KvStatus name SQL_CTX_PARAMS params;
#define SQL_CHOOSER(name, run, kind, executor) KvStatus name(SqlStatementContext* ctx);
#define SQL_EXECUTOR(name, state) KvStatus name(SqlStatementContext* ctx, KvStatement* statement);
#include "kvsql/sqlactions.def"
#undef SQL_ACTION
#undef SQL_STEP
#undef SQL_CHOOSER
#undef SQL_EXECUTOR

// Sets the statement kind (none for a negative kind) and the executor.
KvStatus sqlChooseStatement(SqlStatementContext* ctx, int32_t kind, SqlExecutor executor);

// The decimal value of a text of digits, at most INT32_MAX (0 for null).
int32_t sqlDecimalValue(const char* text);

// The SELECTION( ) call open innermost (the node sqlBeginSelectionCall found current);
// null when none is open. sqlBeginSelectionCall refuses an eighth open call with
// STMT_TOO_COMPLEX; sqlEndSelectionCall makes the innermost current again and closes it.
SqlNode* sqlSelectionCallTop(SqlStatementContext* ctx);

#endif  // KVSQL_SQLACTIONS_H

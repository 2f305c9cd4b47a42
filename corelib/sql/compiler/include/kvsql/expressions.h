// Expressions of a statement: the stack on which the expression actions build their
// trees, the name path that the path actions fill, and the checks that type every
// expression against the schema and fold constant arithmetic.
//
// The expression stack holds one level per expression being read (operands of
// predicates, function arguments and method arguments each open their own); a level
// holds one frame per open parenthesis, with the root read so far and the operator whose
// operand is still missing. Everything lives in the statement context's arena.
#ifndef KVSQL_EXPRESSIONS_H
#define KVSQL_EXPRESSIONS_H

#include <cstdint>

#include "kvbase/status.h"
#include "kvsql/sqlnode.h"
#include "kvsql/statement_context.h"

// Names of a path by depth 0 to 33; methods called with arguments at the first 16 depths.
constexpr int32_t kSqlPathNames = 34;
constexpr int32_t kSqlPathArgumentSlots = 16;
// How deep an expression tree or a condition tree may nest (operands of an operator
// chain, items of an IN list, parentheses): the checks and plan generation walk the
// trees recursively.
constexpr int32_t kSqlMaxNesting = 256;

// Operator codes of expression nodes.
enum SqlExpressionOperator : int32_t {
  kSqlExprAdd = 0,
  kSqlExprSubtract = 1,
  kSqlExprDivide = 2,
  kSqlExprMultiply = 3,
};

// The value operation (add, subtract, multiply, divide) of an expression node's operator.
int32_t sqlArithmeticCode(int32_t node_operator);

struct SqlExpressionFrame {
  SqlNode* root;
  SqlNode* pending;  // operator whose (right or unary) operand is still missing
  SqlExpressionFrame* below;
};

struct SqlExpressionLevel {
  SqlExpressionFrame* frame;  // innermost open frame
  SqlExpressionLevel* enclosing;
};

struct SqlNamePath {
  char* names[kSqlPathNames];
  int32_t class_filter[kSqlPathNames];  // 1 ONLY, 0 CLASS, as the grammar gives it
  SqlValueItem* arguments[kSqlPathArgumentSlots];
  int32_t count;         // names stored (the deepest depth + 1)
  int32_t all;           // '*' was given
  int32_t method_depth;  // depth of the first method called with arguments; -1 none
  char* last_name;
  int32_t called[kSqlPathNames];  // the name at this depth is a method called with arguments
};

// The expression and path state of a statement context (made on first use).
struct SqlExpressionState {
  SqlExpressionLevel* level;  // innermost level
  int32_t levels;
  SqlNamePath path;
};

SqlExpressionState* sqlExpressionState(SqlStatementContext* ctx);

// Removes the innermost expression level and gives its root (null when there is none).
SqlNode* sqlPopExpression(SqlStatementContext* ctx);
// Empties the name path.
void sqlClearPath(SqlStatementContext* ctx);
SqlNamePath* sqlPath(SqlStatementContext* ctx);

// The node's name: a column's or deferred path's name, a function's name, or the name
// given to a constant or an operator.
const char* sqlNodeName(const SqlNode* node);
void sqlSetNodeName(SqlNode* node, char* name);

// Checks node against the schema and the type rules, resolving deferred paths and
// folding constant operations; *node may be replaced. Failures are reported on the
// statement; a tree nested deeper than kSqlMaxNesting is STMT_TOO_COMPLEX.
KvStatus sqlCheckExpression(SqlStatementContext* ctx, SqlNode** node);

// Whether a value of type source may be cast to type target.
bool sqlCastAllowed(int32_t source, int32_t target);

// Negates a numeric constant in place (INT64_MIN cannot be: NUMERICOVERFLOW).
KvStatus sqlNegateConstant(SqlNode* node);

// Computes left op right for two constants into left (its value and type); the value
// operation's failure is returned.
KvStatus sqlFoldConstants(SqlStatementContext* ctx, SqlNode* left, int32_t op, const SqlNode* right);

// The character encoding of an expression: an attribute's, a text constant's, a
// variable's, a method result's or a function's; 0 for operators, 9 for UTF-16.
int32_t sqlNodeEncoding(const SqlNode* node);

// Texts of one operation in one encoding (8-bit texts hold UTF-8). A text constant of the
// other encoding than the other operand is transcoded in place; two computed texts of
// different encodings are refused, reported as INCOMPTYPE ("UTF-16 text", "8-bit text").
// Operands that are no texts pass.
KvStatus sqlMatchTextEncodings(SqlStatementContext* ctx, SqlNode* a, SqlNode* b);
// The same for a value given to a text of `encoding` (a variable, an attribute).
KvStatus sqlMatchTextEncoding(SqlStatementContext* ctx, int32_t encoding, SqlNode* value);

// STMT_TOO_COMPLEX with its reason, reported on the statement.
KvStatus sqlTooComplex(SqlStatementContext* ctx, const char* reason);

#endif  // KVSQL_EXPRESSIONS_H

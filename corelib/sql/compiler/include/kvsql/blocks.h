// Compound statements on the compiler's side: the operands that the statements inside a
// block keep in their own context (assignments, list statements, RETURN, SIGNAL, LEAVE
// and ITERATE), labels, and the process-wide counters of declared conditions.
#ifndef KVSQL_BLOCKS_H
#define KVSQL_BLOCKS_H

#include <cstdint>

#include "kvbase/status.h"
#include "kvsql/scopes.h"
#include "kvsql/sqlnode.h"
#include "kvsql/statement_context.h"

// Labels one statement may number (1 to 255).
constexpr int32_t kSqlMostLabels = 255;
// Condition names are shorter than this.
constexpr int32_t kSqlConditionNameLimit = 128;
// Condition ids run from 1 to this value and start again.
constexpr int32_t kSqlMostConditionId = 999;

struct SqlBlockOperands {
  SqlDeclaration* assign_target;      // SET: the variable
  SqlNode* assign_source;             // SET: the value (none for NULL), or a selection expression
  SqlNode* assign_index;              // SET x[i]: the element index
  int32_t assign_selection;           // the source is a selection expression
  int32_t assign_null;                // SET x = NULL
  SqlNode* list_operands[3];          // ADD, REMOVE, INSERT: list, value or index, index
  SqlNode* return_expression;         // RETURN: none for RETURN and RETURN NULL
  SqlConditionDecl* signal_condition; // SIGNAL: the condition
  char* signal_message;               // SIGNAL ... SET MESSAGE_TEXT
  SqlStatementContext* loop_target;   // LEAVE, ITERATE: the labelled context
  SqlNode* statement_expression;      // PRINT, an expression statement
  SqlDeclaration* loop_variable;      // FOR: the cursor variable
  char* unknown_class;                // SELECTION(class) of a class that does not exist
};

// The context's operands, made on first use.
SqlBlockOperands* sqlBlockOperands(SqlStatementContext* ctx);

// The next condition id: 1 to 999, then 1 again; atomic across threads.
int32_t sqlNextConditionId();

// The next label number of the statement (counted in the outermost context from 1).
int32_t sqlNextLabelNumber(SqlStatementContext* ctx);
// The label of a context of kind 1, 4, 11, 12 or 13; null otherwise.
const char* sqlContextLabel(const SqlStatementContext* ctx);
// This context or the nearest ancestor whose label is name (ignoring case); null none.
SqlStatementContext* sqlFindLabel(SqlStatementContext* ctx, const char* name);
// Whether this context or an ancestor has the in-block-DML flag.
bool sqlInBlockDml(SqlStatementContext* ctx);

// Accessors that plan generation reads.
SqlStatementContext* sqlContextLoopContext(SqlStatementContext* ctx);
SqlNode* sqlContextReturnExpression(SqlStatementContext* ctx);
bool sqlNameIsSelf(const SqlDeclaration* declaration);

#endif  // KVSQL_BLOCKS_H

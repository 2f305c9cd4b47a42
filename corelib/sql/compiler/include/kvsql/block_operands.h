// What the actions of a statement inside a compound statement record for plan
// generation: the operands of assignments, list statements, RETURN, PRINT, expression
// statements, SIGNAL and RESIGNAL, and the loop that LEAVE or ITERATE names.
//
// One record per statement context, zero-filled from its arena on first use.
#ifndef KVSQL_BLOCK_OPERANDS_H
#define KVSQL_BLOCK_OPERANDS_H

#include <cstdint>

#include "kvsql/scopes.h"
#include "kvsql/sqlnode.h"
#include "kvsql/statement_context.h"

struct SqlBlockOperands {
  // SET: the target variable, the value (null for SET x = NULL) and the element index.
  SqlDeclaration* target;
  SqlNode* source;
  SqlNode* index;
  // ADD, INSERT, REMOVE: the operands in the written order.
  SqlNode* list_operands[3];
  // RETURN (null: no value), PRINT and the expression statement.
  SqlNode* expression;
  // SIGNAL and RESIGNAL: the condition (null for a bare RESIGNAL).
  SqlConditionDecl* condition;
  // LEAVE and ITERATE: the labelled statement.
  SqlStatementContext* loop_target;
  // A FOR: the context of the loop's SELECT; UPDATE, INSERT, DELETE and SELECT inside a
  // block keep their query in their own context.
  SqlStatementContext* query_context;
  // The context is the method's TABLE result (the body's last SELECT).
  int32_t table_result;
};

// The record of ctx, made on first use.
inline SqlBlockOperands* sqlBlockOperands(SqlStatementContext* ctx) {
  if (ctx->block_operands == nullptr) ctx->block_operands = sqlNewRecord<SqlBlockOperands>(ctx);
  return ctx->block_operands;
}

#endif  // KVSQL_BLOCK_OPERANDS_H

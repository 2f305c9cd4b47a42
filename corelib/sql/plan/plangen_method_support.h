// The statements of a stored-method body that read or change objects: data changes,
// SELECT and FOR over queries. Each compiles one child statement context into its list.
#ifndef KVSQL_PLANGEN_METHOD_SUPPORT_H
#define KVSQL_PLANGEN_METHOD_SUPPORT_H

#include "kvsql/plangen.h"

// Compiles with ctx as the generator's context for the scope's life.
class SqlGenContextScope {
 public:
  SqlGenContextScope(SqlPlanGen* gen, SqlStatementContext* ctx) : gen_(gen), saved_(gen->ctx) { gen->ctx = ctx; }
  ~SqlGenContextScope() { gen_->ctx = saved_; }
  SqlGenContextScope(const SqlGenContextScope&) = delete;
  SqlGenContextScope& operator=(const SqlGenContextScope&) = delete;

 private:
  SqlPlanGen* gen_;
  SqlStatementContext* saved_;
};

KvStatus sqlCompileUpdateInBlock(SqlPlanGen* gen, SqlStatementContext* ctx, SqlPlanLink** list);
KvStatus sqlCompileInsertInBlock(SqlPlanGen* gen, SqlStatementContext* ctx, SqlPlanLink** list);
KvStatus sqlCompileDeleteInBlock(SqlPlanGen* gen, SqlStatementContext* ctx, SqlPlanLink** list);

// SELECT inside a body (INTO variables, ORDER BY, DISTINCT, LIMIT; a TABLE result).
KvStatus sqlCompileSelectInBlock(SqlPlanGen* gen, SqlStatementContext* ctx, SqlPlanLink** list);
// FOR v AS query DO ... END FOR: the query's rows, the body once per row. `body` compiles
// the loop's statements into the block it is given.
using SqlBlockBodyCompiler = KvStatus (*)(SqlPlanGen* gen, SqlStatementContext* ctx, SqlBlockOp* block);
KvStatus sqlCompileForLoop(SqlPlanGen* gen, SqlStatementContext* ctx, SqlBlockBodyCompiler body, SqlPlanLink** list);

// Plans a source list inside a body: statement kind 148, the body's assigned registers
// counting as defined. The source list stays the caller's.
KvStatus sqlPlanBlockSource(SqlPlanGen* gen, SqlPlanLink* source, int32_t from_register, SqlPlanLink** planned);

#endif  // KVSQL_PLANGEN_METHOD_SUPPORT_H

// Stored methods on the client: the plans of compound statements, CALLs and method
// bodies, the "KvSignature" bytes of a method, and the method statements (CREATE,
// DROP and COMPILE METHOD).
#ifndef KVSQL_METHOD_PLANS_H
#define KVSQL_METHOD_PLANS_H

#include <cstdint>
#include <vector>

#include "kvbase/status.h"
#include "kvsql/methods.h"
#include "kvsql/exec_context.h"
#include "kvsql/plan_operator.h"
#include "kvsql/statement_context.h"

class KvStatement;

// Statement types of blocks and CALLs.
constexpr int32_t kSqlTypeCallStatement = 17;
constexpr int32_t kSqlTypeCompoundStatement = 18;
constexpr int32_t kSqlTypeCompile = 19;
// Information text of the method a statement names.
constexpr int32_t kSqlTextMethod = 18;

// A compiled plan in its stored form (malloc'ed bytes).
struct SqlStoredPlan {
  uint8_t* bytes = nullptr;
  uint32_t size = 0;
};

// Compiles the block, CALL or method body of ctx into one plan. With `store` clear the
// plan runs at once; with it set its bytes are handed back in *stored (the caller frees
// them). Failures are reported on the statement.
KvStatus sqlCompileMethodBody(SqlStatementContext* ctx, KvStatement* statement, bool store, SqlStoredPlan* stored);

// The plan of ctx's body without running it (the block operator that heads it, or the
// CALL's list); the constants join *constants. For tests and for sqlCompileMethodBody.
// A CALL of a method that RETURNS TABLE hands its column records (freed by
// sqlPlanFreeColumns) to *table_columns when given.
KvStatus sqlCompileMethodPlan(SqlStatementContext* ctx, KvStatement* statement, SqlPlanLink** plan,
                              SqlValue** constants, SqlColumn** table_columns = nullptr,
                              int32_t* table_column_count = nullptr);

// The "KvSignature" bytes of a method: parameter count, return entry and 0, then per
// parameter its entry and mode byte. `parameters` is the method context's variable
// list (only the entries marked as parameters count).
void sqlBuildMethodSignature(const SqlDdlMethod* method, const SqlDeclaration* parameters,
                             std::vector<uint8_t>* out);

// Creates or replaces (recompile 0) or rewrites (recompile 1, `method_id` given) the
// method that `definition` describes; *changed tells whether name, static flag or
// signature differ from what was stored.
KvStatus sqlExecCreateMethod(SqlStatementContext* ctx, SqlDdlMethod* definition, KvStatement* statement,
                             int recompile, KvOid method_id, int* changed);
// Recompiles a stored method from its "KvSource"; the errors go on `statement`.
KvStatus sqlRecompileMethod(KvStatement* statement, KvOid method_id, int* changed);

#endif  // KVSQL_METHOD_PLANS_H

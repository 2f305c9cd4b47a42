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

// What a variable (or a method's result) of a declared type holds: the value converted
// as an attribute of that type converts it. An integer of a narrower type and a value of
// the type itself pass; other numbers are cast (truncated toward zero into an integer
// type, refused with NUMERICOVERFLOW past its range), a NUMERIC(p,s) rounds half up to
// its scale, a FLOAT takes the float the value rounds to, and a text of a sized type
// (VARCHAR(n), NVARCHAR(n), CHAR) longer than its size is refused with INVALATTSIZE when
// the statement runs. The register that holds the value so converted.
struct SqlDeclaredType {
  int32_t type = 0;
  int32_t precision = 0;
  int32_t scale = 0;
  int32_t max_size = 0;  // characters; 0 for none
  int32_t encoding = 0;
};
int32_t sqlCompileDeclaredConversion(SqlPlanGen* gen, const SqlDeclaredType& declared, const SqlTypeDesc& value_type,
                                     int32_t value, SqlPlanLink** list);
SqlDeclaredType sqlDeclaredTypeOf(const SqlDeclaration* declaration);
// The variable's value converted in place (a list that casts its register and copies the
// result back), for a value of `type` it took where no conversion could stand between;
// null when none is needed.
SqlPlanLink* sqlCompileVariableConversion(SqlPlanGen* gen, const SqlDeclaration* declaration,
                                          const SqlTypeDesc& type);
// A constant given to a variable `name` of the declared type, checked when compiled: a
// text longer than a sized type is INVALATTSIZE, a number is converted in place (a
// number the type cannot hold reported as the conversion fails).
KvStatus sqlCheckDeclaredConstant(SqlPlanGen* gen, const SqlDeclaredType& declared, const char* name,
                                  SqlNode* source);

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

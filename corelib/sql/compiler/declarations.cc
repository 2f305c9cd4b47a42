// Declarations of a compound statement: variables with their types and defaults,
// conditions, and exception handlers with the conditions they catch.
#include "kvobjects/errstate.h"
#include "kvsql/blocks.h"
#include "kvsql/expressions.h"
#include "kvsql/methods.h"
#include "kvsql/scopes.h"
#include "kvsql/sqlactions.h"
#include "kvsql/sqlerrors.h"
#include "kvsql/sqltypes.h"

namespace {

// Variables and conditions are kept as linked lists on the statement context. A declaration of
// several variables first appends each name untyped; then a default, if there is one, and the type
// are given to the names still waiting. The default has to come before the type, because
// sqlVariableDefault fills only untyped entries and sqlDeclareVariables ends that state. A
// condition name enters through the variable list and is moved to the conditions. Handler calls
// work on the last handler record: begin it, register its codes, then attach its body.
KvStatement* Statement(SqlStatementContext* ctx) { return sqlContextStatement(ctx); }

// All three fields are needed: a variable of a class keeps type.first at 0, so that field alone
// would not tell it from a name still waiting for its type.
bool Untyped(const SqlDeclaration* d) { return d->type.first == 0 && d->type.second == 0 && d->class_id == 0; }

// Whether name is an attribute or a relationship of class_id.
bool IsPropertyOf(KvContext* connection, KvOid class_id, const char* name) {
  // A name that is no property leaves no message behind.
  const KvErrorState saved = *KvErrorStateGet();
  KvOid property = 0;
  // A lookup that succeeds but gives a zero id counts as not found.
  bool found = KV_STS_SUCCESS(KvCtx_GetClassAttribute(connection, &property, class_id, name)) && property != 0;
  // Cleared so that an id left by the attribute lookup cannot pass for a relationship.
  property = 0;
  found = found || (KV_STS_SUCCESS(KvCtx_GetClassRelationship(connection, &property, class_id, name)) && property != 0);
  *KvErrorStateGet() = saved;
  return found;
}

// Inside an instance method no variable of ctx may carry the name of a property of the
// method's class.
KvStatus CheckVariableNames(SqlStatementContext* ctx) {
  if (!sqlInInstanceMethod(ctx)) return STS_KORVANE_SUCCESS;
  const SqlDdlMethod* method = sqlMethodDefinition(ctx);
  KvContext* connection = sqlContextConnection(ctx);
  for (const SqlDeclaration* d = ctx->variables; d != nullptr; d = d->next) {
    // The self entry is passed over before the schema is asked about it.
    if (sqlNameIsSelf(d) || !IsPropertyOf(connection, method->class_id, d->name)) continue;
    return sqlReportError(STS_KORVANE_INVALID_VAR, Statement(ctx), 2,
                          "name of attribute or relationship in the class cannot be used as variable name", d->name);
  }
  return STS_KORVANE_SUCCESS;
}

// Null when no handler has been begun, which sqlEndHandler reports as an error.
SqlHandlerCodes* LastHandler(SqlStatementContext* ctx) {
  SqlHandlerCodes* last = ctx->handler_codes;
  while (last != nullptr && last->next != nullptr) last = last->next;
  return last;
}

// Registers code in the last handler unless a handler of ctx has it already.
KvStatus RegisterCode(SqlStatementContext* ctx, int32_t code) {
  // A repeated code fails the declaration rather than being dropped.
  if (!sqlHandlerCodeIsNew(ctx, code)) return sqlReportError(STS_KORVANE_DUPLICATE_EXCEPTION, Statement(ctx), 0);
  return sqlAddHandlerCode(ctx, code);
}

}  // namespace

KvStatus sqlDeclareVariableName(SqlStatementContext* ctx, const char* name) {
  // tail points at the link, not the entry, so after the search it is the empty slot where the new
  // entry goes, also when the list is empty. Parameters are in the same list, so a variable that
  // repeats a parameter's name is refused too.
  SqlDeclaration** tail = &ctx->variables;
  for (; *tail != nullptr; tail = &(*tail)->next) {
    if (sqlNamesEqual((*tail)->name, name)) {
      return sqlReportError(STS_KORVANE_MULTI_DECLARATION, Statement(ctx), 1, name);
    }
  }
  SqlDeclaration* variable = sqlNewVariable(ctx);
  variable->name = sqlArenaString(ctx, name);
  variable->owner = ctx;
  *tail = variable;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlVariableDefault(SqlStatementContext* ctx, const SqlDataType* type, const char* name) {
  // A literal default is the current node; a selection default comes off the expression stack.
  SqlNode* value = sqlContextCurrentNode(ctx);
  if (value == nullptr) value = sqlPopExpression(ctx);
  // No default was written, which is no error; the entries keep what they have.
  if (value == nullptr) return STS_KORVANE_SUCCESS;
  const int32_t wanted = type->type == kSqlOidList ? kSqlOidList : type->type;
  // The check comes before the loop, so a default of the wrong type changes no entry.
  if (!sqlCheckOperandType(ctx, value, wanted, type->class_id)) {
    return sqlReportError(STS_KORVANE_INVALID_DEFAULTVALUE, Statement(ctx), 1, name);
  }
  for (SqlDeclaration* d = ctx->variables; d != nullptr; d = d->next) {
    // All names of one declaration share the same node: with a, b and default 5, both point at one
    // constant, and a change made through a would show in b.
    if (Untyped(d) && d->parameter == 0) d->default_value = value;
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlDeclareVariables(SqlStatementContext* ctx, const SqlDataType* type, const char* class_name) {
  if (class_name == nullptr && type->type == kSqlOidList && type->class_id == 0) {
    // The class of SELECTION(class) does not exist: said with the class's name.
    const char* unknown = ctx->block_operands != nullptr ? ctx->block_operands->unknown_class : nullptr;
    return sqlReportError(STS_KORVANE_NOSUCHCLASS, Statement(ctx), 1, unknown != nullptr ? unknown : "");
  }
  // This walks the whole list, names of earlier declarations included, and runs before any type is
  // set, so a refusal leaves the new entries untyped.
  KvStatus st = CheckVariableNames(ctx);
  if (!KV_STS_SUCCESS(st)) return st;
  KvOid class_id = type->class_id;
  if (class_name != nullptr) {
    // The class found by name takes the place of the id that came with the type.
    st = KvCtxGetClass(sqlContextConnection(ctx), &class_id, class_name);
    if (!KV_STS_SUCCESS(st)) return sqlFailStatement(st, Statement(ctx));
    if (sqlMethodDefinition(ctx) != nullptr) sqlAddMethodDependency(ctx, class_id);
  } else if (type->type == kSqlOidList && sqlMethodDefinition(ctx) != nullptr) {
    sqlAddMethodDependency(ctx, class_id);
  }
  for (SqlDeclaration* d = ctx->variables; d != nullptr; d = d->next) {
    // Entries typed by an earlier declaration are left alone: after a is an integer, declaring b
    // as a string changes only b. Parameters are skipped as well.
    if (!Untyped(d) || d->parameter != 0) continue;
    if (class_name != nullptr) {
      // An object variable is the pair 0 and KV_OID; other types are stored in both halves.
      d->type.first = 0;
      d->type.second = KV_OID;
    } else {
      d->type.first = type->type;
      d->type.second = type->type;
    }
    // Only the low eight bits are kept: 300 would be stored as 44, and -1 as 255.
    d->precision = type->precision & 0xFF;
    d->scale = type->scale & 0xFF;
    d->encoding = type->encoding;
    d->max_size = type->max_size > 0 ? type->max_size : 0;
    d->class_id = class_id;
  }
  return STS_KORVANE_SUCCESS;
}

// ---- Conditions --------------------------------------------------------------------------

KvStatus sqlDeclareCondition(SqlStatementContext* ctx) {
  // The name came in as a variable: that last entry is taken back.
  SqlDeclaration** link = &ctx->variables;
  // With no name read there is nothing to declare, and the call still succeeds.
  if (*link == nullptr) return STS_KORVANE_SUCCESS;
  while ((*link)->next != nullptr) link = &(*link)->next;
  // The name is read before its entry is unlinked. Unlinking comes ahead of the checks below, so
  // the entry is gone from the variables even when the condition is refused.
  const char* name = (*link)->name;
  *link = nullptr;
  SqlConditionDecl** tail = &ctx->conditions;
  for (; *tail != nullptr; tail = &(*tail)->next) {
    if (sqlNamesEqual((*tail)->name, name)) {
      return sqlReportError(STS_KORVANE_MULTI_DECLARATION, Statement(ctx), 1, name);
    }
  }
  // A name of exactly kSqlConditionNameLimit characters is already too long; the longest accepted
  // is one shorter.
  if (sqlTextLength(name) >= static_cast<size_t>(kSqlConditionNameLimit)) {
    return sqlReportError(STS_KORVANE_NAME_TOO_LONG, Statement(ctx), 2, name, "Condition");
  }
  SqlConditionDecl* condition = sqlNewConditionDecl(ctx);
  condition->name = sqlArenaString(ctx, name);
  // Handlers that name the condition register this id, even when the condition also has a code.
  condition->id = sqlNextConditionId();
  *tail = condition;
  return STS_KORVANE_SUCCESS;
}

// The number goes to the last condition in the list, so this has to follow its sqlDeclareCondition
// before another condition is declared. With no condition the number is ignored.
KvStatus sqlConditionCode(SqlStatementContext* ctx, const char* number) {
  SqlConditionDecl* last = ctx->conditions;
  while (last != nullptr && last->next != nullptr) last = last->next;
  if (last != nullptr) last->code = sqlDecimalValue(number);
  return STS_KORVANE_SUCCESS;
}

// ---- Handlers ----------------------------------------------------------------------------

KvStatus sqlBeginHandler(SqlStatementContext* ctx, int32_t kind) {
  sqlNewHandlerCodes(ctx)->kind = kind;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlHandlerCondition(SqlStatementContext* ctx, KvStatus code) {
  // A named condition was registered by its id already.
  if (sqlSameCode(code, STS_KVS_SQLUSREXCEPTION)) return STS_KORVANE_SUCCESS;
  return RegisterCode(ctx, static_cast<int32_t>(code));
}

KvStatus sqlHandlerNamedCondition(SqlStatementContext* ctx, const char* name) {
  const SqlConditionDecl* condition = sqlFindCondition(ctx, name);
  if (condition == nullptr) return sqlReportError(STS_KORVANE_UNDEFINED_EXCEPTION, Statement(ctx), 1, name);
  // A condition with a code also collides with a handler that lists the bare code: if -100 is
  // already handled, naming a condition declared for -100 is refused.
  if (condition->code != 0 && !sqlHandlerCodeIsNew(ctx, condition->code)) {
    return sqlReportError(STS_KORVANE_DUPLICATE_EXCEPTION, Statement(ctx), 0);
  }
  return RegisterCode(ctx, condition->id);
}

KvStatus sqlEndHandler(SqlStatementContext* ctx) {
  SqlHandlerCodes* handler = LastHandler(ctx);
  // The body is the block's last statement, taken out of the block so that it belongs to the
  // handler; it has to be complete by this call.
  SqlStatementContext* body = sqlContextTakeLastBlockStatement(ctx);
  if (handler == nullptr || body == nullptr) return sqlReportError(STS_KORVANE_ERROR, Statement(ctx), 0);
  handler->body = body;
  return STS_KORVANE_SUCCESS;
}

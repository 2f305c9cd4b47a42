// The header of a stored method: its definition record, FOR class, parameters, return
// type, the check against the method it overrides, its dependencies, and the check of
// its body's RETURN statements.
#include <cstring>

#include "kvobjects/errstate.h"
#include "kvsql/blocks.h"
#include "kvsql/method_signatures.h"
#include "kvsql/methods.h"
#include "kvsql/query.h"
#include "kvsql/schemalookups.h"
#include "kvsql/sqlactions.h"
#include "kvsql/sqlerrors.h"
#include "kvsql/statement_kinds.h"

namespace {

// Builds the SqlDdlMethod record of a stored method and keeps it attached to the context, where
// calls and checks in nested scopes find it by walking outward. sqlNewMethodDefinition must come
// first; parameters follow, then sqlMethodHeader resolves the return type and class, compares the
// header with an inherited method and opens the body. sqlCheckMethodReturns runs after the body,
// as it reads what the body left behind. Along the way sqlAddMethodDependency gathers the ids of
// classes and methods the definition relies on.
KvStatement* Statement(SqlStatementContext* ctx) { return sqlContextStatement(ctx); }

// A return type with this code makes sqlMethodHeader keep the column list and
// sqlCheckMethodReturns ask for a closing SELECT.
constexpr int32_t kTableType = 73;
// The limit itself is allowed: 255 columns pass, 256 are refused.
constexpr int32_t kMostTableColumns = 255;

// The class's id, or the statement failed with the lookup's own message.
KvStatus ClassId(SqlStatementContext* ctx, const char* name, KvOid* id) {
  const KvStatus st = KvCtxGetClass(sqlContextConnection(ctx), id, name);
  return KV_STS_SUCCESS(st) ? st : sqlFailStatement(st, Statement(ctx));
}

// Adds the class and all its superclasses to the dependencies; the superclasses (in
// the order the interface gives them) are handed to visit first, when given.
template <typename Visit>
KvStatus AddClassAndSuperclasses(SqlStatementContext* ctx, KvOid class_id, Visit visit) {
  KvSize count = 0;
  KvOid* superclasses = nullptr;
  KvStatus st = KvCtx_MGetAllSuperclasses(sqlContextConnection(ctx), &count, &superclasses, class_id);
  if (!KV_STS_SUCCESS(st)) return sqlFailStatement(st, Statement(ctx));
  // The status is held back until the end: the dependencies are recorded and the list is freed
  // even when visit refuses the header.
  st = visit(superclasses, count);
  sqlAddMethodDependency(ctx, class_id);
  for (KvSize i = 0; i < count; ++i) sqlAddMethodDependency(ctx, superclasses[i]);
  KvMFree(superclasses);
  return st;
}

// For classes that are only depended on, such as those of parameters, with nothing to compare.
KvStatus AddClassAndSuperclasses(SqlStatementContext* ctx, KvOid class_id) {
  return AddClassAndSuperclasses(ctx, class_id, [](const KvOid*, KvSize) { return STS_KORVANE_SUCCESS; });
}

// Compares the new header with the first superclass method of the same name.
KvStatus CheckInherited(SqlStatementContext* ctx, SqlDdlMethod* method, const KvOid* superclasses, KvSize count) {
  KvContext* connection = sqlContextConnection(ctx);
  for (KvSize i = 0; i < count; ++i) {
    KvOid inherited = 0;
    // Superclasses that do not list the method themselves are passed over. The first one that does
    // settles the check, and later ones are not looked at.
    if (sqlFindClassMethod(connection, method->name, superclasses[i], &inherited) == 0) continue;
    sqlAddMethodDependency(ctx, inherited);
    return sqlCheckDefinitionSignature(ctx, method, inherited);
  }
  return STS_KORVANE_SUCCESS;
}

int32_t CountColumns(const SqlTypeDesc* columns) {
  int32_t count = 0;
  for (const SqlTypeDesc* c = columns; c != nullptr; c = c->next) ++count;
  return count;
}

}  // namespace

// ---- Questions --------------------------------------------------------------------------

SqlStatementContext* sqlMethodContext(SqlStatementContext* ctx) {
  // Finds a scope only once sqlMethodHeader has set method_body, so while the header is being read
  // the answer is null.
  for (SqlStatementContext* scope = ctx; scope != nullptr; scope = scope->parent) {
    if (scope->method_body) return scope;
  }
  return nullptr;
}

SqlDdlMethod* sqlMethodDefinition(SqlStatementContext* ctx) {
  // Works as soon as sqlNewMethodDefinition has run, earlier than sqlMethodContext. That is why
  // dependencies can be recorded during the header.
  for (SqlStatementContext* scope = ctx; scope != nullptr; scope = scope->parent) {
    if (auto* method = sqlDdlAs<SqlDdlMethod>(scope->ddl_definition, kSqlDdlMethod)) return method;
  }
  return nullptr;
}

bool sqlInInstanceMethod(SqlStatementContext* ctx) {
  // Both are needed: a body that has been opened, and a definition that is not static.
  const SqlDdlMethod* method = sqlMethodContext(ctx) != nullptr ? sqlMethodDefinition(ctx) : nullptr;
  return method != nullptr && !method->is_static;
}

KvStatus sqlAddMethodDependency(SqlStatementContext* ctx, KvOid id) {
  SqlDdlMethod* method = sqlMethodDefinition(ctx);
  // Outside a method definition nothing is recorded. Callers may ignore this status, as those here
  // do.
  if (method == nullptr) return STS_KORVANE_FAILURE;
  // Each id is kept once, so callers need not check for repeats.
  for (int32_t i = 0; i < method->depend_count; ++i) {
    if (method->depends[i] == id) return STS_KORVANE_SUCCESS;
  }
  // Room is made before the write. A full list doubles, with the old ids copied to a new block of
  // the context; a list without capacity starts at the default size.
  if (method->depend_count == method->depend_capacity) {
    const int32_t capacity = method->depend_capacity == 0 ? kSqlMethodDependencyCapacity : method->depend_capacity * 2;
    auto* grown = static_cast<KvOid*>(sqlContextAlloc(ctx, sizeof(KvOid) * static_cast<size_t>(capacity)));
    if (method->depend_count > 0) memcpy(grown, method->depends, sizeof(KvOid) * static_cast<size_t>(method->depend_count));
    method->depends = grown;
    method->depend_capacity = capacity;
  }
  method->depends[method->depend_count++] = id;
  return STS_KORVANE_SUCCESS;
}

// Looks only at the methods the class itself lists and returns 1 or 0; *method is written only on
// a match. The error state is the same afterwards as before, whatever the lookups did.
int32_t sqlFindClassMethod(KvContext* connection, const char* name, KvOid class_id, KvOid* method) {
  KvSize count = 0;
  KvOid* methods = nullptr;
  const KvErrorState saved = *KvErrorStateGet();
  if (!KV_STS_SUCCESS(KvCtxMGetSuccessors(connection, &count, &methods, class_id, "KvMethods"))) {
    *KvErrorStateGet() = saved;
    return 0;
  }
  int32_t found = 0;
  for (KvSize i = 0; i < count && !found; ++i) {
    char text[256] = {};
    // One byte less than the zeroed buffer is offered, so a name that fills it still ends in a
    // zero.
    KvSize size = sizeof text - 1;
    // A method whose name cannot be read is skipped and does not end the search.
    if (!KV_STS_SUCCESS(KvCtxGetValue(connection, methods[i], "KvName", nullptr, text, nullptr, &size, nullptr))) continue;
    if (!sqlNamesEqual(text, name)) continue;
    *method = methods[i];
    found = 1;
  }
  KvMFree(methods);
  *KvErrorStateGet() = saved;
  return found;
}

// ---- Header actions ---------------------------------------------------------------------

KvStatus sqlNewMethodDefinition(SqlStatementContext* ctx, const char* name, int32_t is_static) {
  auto* method = sqlNewRecord<SqlDdlMethod>(ctx);
  method->kind = kSqlDdlMethod;
  method->name = sqlArenaString(ctx, name);
  method->is_static = is_static;
  method->depend_capacity = kSqlMethodDependencyCapacity;
  method->depends = static_cast<KvOid*>(sqlContextAlloc(ctx, sizeof(KvOid) * kSqlMethodDependencyCapacity));
  // From here on sqlMethodDefinition finds the record, which the other header actions need.
  sqlContextSetDdlDefinition(ctx, method);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlSetMethodClass(SqlStatementContext* ctx, const char* class_name) {
  SqlDdlMethod* method = sqlMethodDefinition(ctx);
  // Without a method definition in reach there is nothing to set, and that is no error.
  if (method == nullptr) return STS_KORVANE_SUCCESS;
  method->class_name = sqlArenaString(ctx, class_name);
  return ClassId(ctx, class_name, &method->class_id);
}

KvStatus sqlDeclareParameter(SqlStatementContext* ctx, const char* name, int32_t mode, const SqlDataType* type,
                             const char* class_name) {
  // Refused before a declaration is made, so the variable list stays as it was.
  if (mode == 2 || mode == 3) {
    return sqlReportError(STS_KORVANE_STMT_TOO_COMPLEX, Statement(ctx), 1,
                          "OUT or INOUT parameter is not currently supported, but will be supported in the future release");
  }
  SqlDeclaration* parameter = sqlNewVariable(ctx);
  parameter->name = sqlArenaString(ctx, name);
  parameter->mode = mode;
  parameter->owner = ctx;
  if (class_name != nullptr) {
    KvStatus st = ClassId(ctx, class_name, &parameter->class_id);
    if (!KV_STS_SUCCESS(st)) return st;
    // A class parameter makes the method depend on the class and its whole line of superclasses,
    // not on the class alone.
    st = AddClassAndSuperclasses(ctx, parameter->class_id);
    if (!KV_STS_SUCCESS(st)) return st;
    parameter->type.first = 0;
    parameter->type.second = KV_OID;
  } else {
    parameter->type.first = type->type;
    parameter->type.second = type->type;
    parameter->encoding = type->encoding;
    // Only the low byte of precision and scale is kept, and a size that is not positive becomes 0.
    parameter->precision = type->precision & 0xFF;
    parameter->scale = type->scale & 0xFF;
    parameter->max_size = type->max_size > 0 ? type->max_size : 0;
    parameter->class_id = type->class_id;
  }
  int32_t position = 1;
  SqlDeclaration** tail = &ctx->variables;
  // Walks to the end of the list while counting only declarations that are parameters. After two
  // parameters the new one gets position 3, even if other variables stand between them.
  for (; *tail != nullptr; tail = &(*tail)->next) position += (*tail)->parameter != 0 ? 1 : 0;
  parameter->parameter = position;
  *tail = parameter;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlMethodParametersEnd(SqlStatementContext* ctx) {
  // When the root context wants only parameter names, an error status is returned here although
  // nothing is reported.
  return sqlContextRoot(ctx)->parameter_names_only ? STS_KORVANE_SQLRUNTIMEERR : STS_KORVANE_SUCCESS;
}

KvStatus sqlMethodHeader(SqlStatementContext* ctx, const SqlDataType* return_type, const char* return_class,
                         const char* class_name) {
  SqlDdlMethod* method = sqlMethodDefinition(ctx);
  if (method == nullptr) return STS_KORVANE_SUCCESS;
  KvStatus st = STS_KORVANE_SUCCESS;
  if (return_class != nullptr) {
    // A returned class is described by return_class alone. Unlike a parameter's class, it is
    // recorded as a dependency without its superclasses.
    method->return_type = 0;
    st = ClassId(ctx, return_class, &method->return_class);
    if (!KV_STS_SUCCESS(st)) return st;
    sqlAddMethodDependency(ctx, method->return_class);
  } else {
    method->return_type = return_type->type;
    method->return_encoding = return_type->encoding;
    method->return_class = return_type->class_id;
    method->return_precision = return_type->precision;
    method->return_scale = return_type->scale;
    method->return_max_size = return_type->max_size;
    if (return_type->type == kTableType) {
      // The columns must already have been gathered in the context when the header is finished.
      method->return_table = ctx->table_columns;
      method->return_columns = CountColumns(ctx->table_columns);
      if (method->return_columns > kMostTableColumns) {
        return sqlReportError(STS_KORVANE_TOO_MANY_COLS, Statement(ctx), 0);
      }
    }
  }
  method->class_name = sqlArenaString(ctx, class_name);
  st = ClassId(ctx, class_name, &method->class_id);
  if (!KV_STS_SUCCESS(st)) return st;
  // The comparison runs inside the call, while the list of superclasses is still allocated. A
  // mismatch ends the header before the body is opened.
  st = AddClassAndSuperclasses(ctx, method->class_id, [&](const KvOid* superclasses, KvSize count) {
    return CheckInherited(ctx, method, superclasses, count);
  });
  if (!KV_STS_SUCCESS(st)) return st;

  ctx->kind = kSqlKindBlockStatement;
  ctx->block_line = 0;
  // The body gets a query of its own. Clearing its select_list flag below also keeps
  // CollectingSelectList from refusing method calls in the body.
  st = sqlBeginQuery(ctx, -1);
  if (!KV_STS_SUCCESS(st)) return st;
  // The body's query has no select list.
  if (ctx->current_query != nullptr) ctx->current_query->select_list = 0;
  // An instance method reads from its own class, so names in the body can resolve against the
  // object's row. A static method has no such source.
  if (!method->is_static) {
    sqlBeginFrom(ctx);
    st = sqlAddFromClass(ctx, class_name);
    if (KV_STS_SUCCESS(st)) st = sqlEndFrom(ctx);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  // Set only after the steps above have succeeded; from now on sqlMethodContext finds this scope.
  ctx->method_body = 1;
  if (method->is_static) return STS_KORVANE_SUCCESS;
  // Declaring takes two steps, the name and then its type. The type is left empty because SELF is
  // given by the name of the class.
  st = sqlDeclareVariableName(ctx, "SELF");
  if (!KV_STS_SUCCESS(st)) return st;
  SqlDataType object = {};
  return sqlDeclareVariables(ctx, &object, class_name);
}

KvStatus sqlCheckMethodReturns(SqlStatementContext* ctx) {
  SqlDdlMethod* method = sqlMethodDefinition(ctx);
  // With signature_only set, a call in the body could not be resolved, so its RETURN statements
  // are not judged.
  if (method == nullptr || method->signature_only) return STS_KORVANE_SUCCESS;
  if (method->return_type == kTableType) {
    SqlStatementContext* last = nullptr;
    // Walks the whole list to reach the last statement; an empty body leaves null, which counts as
    // a missing return.
    for (SqlBlockEntry* entry = ctx->block_statements; entry != nullptr; entry = entry->next) last = entry->context;
    if (last == nullptr || last->kind != kSqlKindSelect) {
      return sqlReportError(STS_KORVANE_RETURNEXPECTED, Statement(ctx), 0);
    }
    method->result_select = last;
    // The SELECT is also handed to the root context as the one that supplies the method's result.
    sqlContextRoot(ctx)->result_context = last;
    return STS_KORVANE_SUCCESS;
  }
  // A method declared without a return value needs no RETURN; for others one must have been noted
  // in has_return.
  if (method->return_type != KV_NULL && !method->has_return) {
    return sqlReportError(STS_KORVANE_RETURNEXPECTED, Statement(ctx), 0);
  }
  return STS_KORVANE_SUCCESS;
}

// Scopes of nested statement contexts, handler codes and source column records.
#include "kvsql/scopes.h"

#include "kvsql/sqlerrors.h"

// Resolves names declared in nested statement contexts and builds the records for variables,
// conditions, handler codes and source columns. Lookups go from the given context out through its
// parents, so an inner declaration hides an outer one of the same name. Handler codes belong to
// one context and gather in its last block, so sqlNewHandlerCodes must run before
// sqlAddHandlerCode has anywhere to store a code.
int32_t sqlScopeLookup(SqlStatementContext* ctx, const char* name, SqlDeclaration** declaration,
                       SqlStatementContext** found_in) {
  if (name == nullptr) return 0;
  for (SqlStatementContext* scope = ctx; scope != nullptr; scope = scope->parent) {
    for (SqlDeclaration* d = scope->variables; d != nullptr; d = d->next) {
      if (!sqlNamesEqual(d->name, name)) continue;
      // Even a lookup that asks for neither output marks the declaration as used.
      d->used = 1;
      if (declaration != nullptr) *declaration = d;
      if (found_in != nullptr) *found_in = scope;
      return 1;
    }
  }
  return 0;
}

// Searches in the same order as sqlScopeLookup, but leaves no mark on the condition it finds.
SqlConditionDecl* sqlFindCondition(SqlStatementContext* ctx, const char* name) {
  if (name == nullptr) return nullptr;
  for (SqlStatementContext* scope = ctx; scope != nullptr; scope = scope->parent) {
    for (SqlConditionDecl* c = scope->conditions; c != nullptr; c = c->next) {
      if (sqlNamesEqual(c->name, name)) return c;
    }
  }
  return nullptr;
}

// Compares against every block of this context, not only the last; parent contexts are not
// consulted.
bool sqlHandlerCodeIsNew(SqlStatementContext* ctx, int32_t code) {
  for (const SqlHandlerCodes* h = ctx->handler_codes; h != nullptr; h = h->next) {
    for (int32_t i = 0; i < h->count; ++i) {
      if (h->codes[i] == code) return false;
    }
  }
  return true;
}

KvStatus sqlAddHandlerCode(SqlStatementContext* ctx, int32_t code) {
  SqlHandlerCodes* last = ctx->handler_codes;
  if (last == nullptr) return STS_KORVANE_SUCCESS;
  while (last->next != nullptr) last = last->next;
  // A full block is refused rather than extended, which also keeps the index below within the
  // array.
  if (last->count == kSqlHandlerCodeSlots) {
    return sqlReportError(STS_KORVANE_STMT_TOO_COMPLEX, sqlContextStatement(ctx), 1,
                          "too many conditions in one handler");
  }
  // The count is both the next free slot and the length: with 2 codes stored, the new one goes to
  // index 2 and the count becomes 3.
  last->codes[last->count++] = code;
  return STS_KORVANE_SUCCESS;
}

SqlDeclaration* sqlNewVariable(SqlStatementContext* ctx) { return sqlNewRecord<SqlDeclaration>(ctx); }

SqlConditionDecl* sqlNewConditionDecl(SqlStatementContext* ctx) { return sqlNewRecord<SqlConditionDecl>(ctx); }

SqlHandlerCodes* sqlNewHandlerCodes(SqlStatementContext* ctx) {
  auto* block = sqlNewRecord<SqlHandlerCodes>(ctx);
  // Appending at the tail makes the new block the one that later codes go into.
  SqlHandlerCodes** tail = &ctx->handler_codes;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = block;
  return block;
}

SqlSourceColumn* sqlNewColumn(SqlStatementContext* ctx) { return sqlNewRecord<SqlSourceColumn>(ctx); }

SqlSourceColumn* sqlCopyColumn(SqlStatementContext* ctx, const SqlSourceColumn* column) {
  SqlSourceColumn* copy = sqlNewColumn(ctx);
  *copy = *column;
  copy->name = sqlArenaString(ctx, column->name);
  // The structure copy also took the link, which would otherwise lead from the copy into the
  // original list.
  copy->next = nullptr;
  return copy;
}

SqlSourceColumn* sqlCopyColumnList(SqlStatementContext* ctx, const SqlSourceColumn* list) {
  SqlSourceColumn* head = nullptr;
  // The tail points at the slot to fill next, so the order is kept and an empty list gives null.
  SqlSourceColumn** tail = &head;
  for (const SqlSourceColumn* c = list; c != nullptr; c = c->next) {
    *tail = sqlCopyColumn(ctx, c);
    tail = &(*tail)->next;
  }
  return head;
}

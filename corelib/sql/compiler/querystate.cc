// The query state of a statement context: query blocks, their parts and the work state
// that FROM, INTO, EVENT and the literals share.
#include "kvsql/query.h"
#include "kvsql/sqlactions.h"

// Holds the query being built in a statement context: a block, its chain of parts, and a work
// record created on first use. sqlSetUpQueryBlock makes the block current, and sqlBeginQueryPart
// must follow it, because items and conditions attach to the current part. Without a current
// block, appending an item or marking a change does nothing.
SqlQueryWork* sqlQueryWork(SqlStatementContext* ctx) {
  if (ctx->query_work == nullptr) ctx->query_work = sqlNewRecord<SqlQueryWork>(ctx);
  return ctx->query_work;
}

// Detaches the blocks without freeing them here. The work record is kept for reuse and loses only
// its INTO target.
void sqlClearQueryState(SqlStatementContext* ctx) {
  ctx->query = nullptr;
  ctx->current_query = nullptr;
  if (ctx->query_work != nullptr) ctx->query_work->into_target = nullptr;
}

void sqlResetFrom(SqlStatementContext* ctx) {
  SqlQueryWork* work = sqlQueryWork(ctx);
  work->expect_first_class = 0;
  work->only = 0;
  work->current_class = nullptr;
  work->last_item = nullptr;
  work->in_join_condition = 0;
}

SqlQueryBlock* sqlContextTopQuery(SqlStatementContext* ctx) { return ctx->query; }
SqlQueryBlock* sqlContextCurrentQuery(SqlStatementContext* ctx) { return ctx->current_query; }

// Reads the field directly rather than through sqlQueryWork, so that asking for the target creates
// no record.
const char* sqlContextIntoTarget(SqlStatementContext* ctx) {
  return ctx->query_work != nullptr ? ctx->query_work->into_target : nullptr;
}

SqlQueryPart* sqlCurrentQueryPart(SqlStatementContext* ctx) {
  return ctx->current_query != nullptr ? ctx->current_query->current_part : nullptr;
}

// Unlike sqlCurrentQueryPart, which looks at one context, this walks outwards, so a nested context
// with no query of its own gets the enclosing one.
SqlQueryBlock* sqlNearestQuery(SqlStatementContext* ctx) {
  for (SqlStatementContext* scope = ctx; scope != nullptr; scope = scope->parent) {
    if (scope->current_query != nullptr) return scope->current_query;
  }
  return nullptr;
}

void sqlAppendQueryItem(SqlStatementContext* ctx, SqlNode* item) {
  SqlQueryPart* part = sqlCurrentQueryPart(ctx);
  if (part == nullptr) return;
  // Holding the address of the link lets an empty list and the end of a longer one be handled
  // alike.
  SqlValueItem** link = &part->items;
  while (*link != nullptr) link = &(*link)->next;
  *link = sqlNewListCell(ctx, nullptr, item);
}

KvStatus sqlSetUpQueryBlock(SqlStatementContext* ctx) {
  sqlQueryWork(ctx);
  if (ctx->query == nullptr) {
    ctx->query = sqlNewRecord<SqlQueryBlock>(ctx);
    ctx->query->aggregate_mode = kSqlAggregateUnset;
  } else {
    // A reused block keeps its parts and change marks; only the ordering is dropped.
    ctx->query->order_by = nullptr;
  }
  ctx->current_query = ctx->query;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlBeginQueryPart(SqlStatementContext* ctx) {
  SqlQueryBlock* query = ctx->current_query;
  if (query == nullptr) return STS_KORVANE_SUCCESS;
  SqlQueryPart* part = sqlNewRecord<SqlQueryPart>(ctx);
  // The old part must be linked before current_part is overwritten below, or the chain would
  // break.
  if (query->current_part != nullptr) query->current_part->next = part;
  if (query->first_part == nullptr) query->first_part = part;
  query->current_part = part;
  // These flags belong to the block, not the part, so each new part starts them afresh; sqlEndFrom
  // clears select_list again.
  query->select_list = 1;
  query->join = 0;
  query->from_resolved = 0;
  query->in_where = 0;
  query->negate = 0;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlMarkQueryChange(SqlStatementContext* ctx, int32_t change) {
  SqlQueryBlock* query = ctx->current_query;
  if (query == nullptr) return STS_KORVANE_SUCCESS;
  // Marks are only set here, never cleared, and an unknown change leaves the block as it was.
  if (change == kSqlChangeUpdate) query->update = 1;
  if (change == kSqlChangeInsert) query->insert = 1;
  if (change == kSqlChangeDelete) query->remove = 1;
  return STS_KORVANE_SUCCESS;
}

const char* sqlFromItemName(const SqlFromItem* item) {
  // A given alias hides the source's name; with neither an alias nor a source the result is null.
  if (item->alias_kind == kSqlAliasGiven && item->alias != nullptr) return item->alias->name;
  return item->source != nullptr ? item->source->name : nullptr;
}

KvOid sqlFromItemClass(const SqlFromItem* item) { return item->source != nullptr ? item->source->desc.class_id : 0; }

bool sqlQueryJoinUnresolved(SqlStatementContext* ctx) {
  const SqlQueryBlock* query = sqlNearestQuery(ctx);
  // True between reading a join and resolving FROM, while sqlEndFrom puts off checking the select
  // list.
  return query != nullptr && query->join && !query->from_resolved;
}

bool sqlQueryStoreCondition(SqlStatementContext* ctx, SqlConditionNode* tree, bool in_where) {
  SqlQueryPart* part = sqlCurrentQueryPart(ctx);
  if (part == nullptr) return false;
  if (in_where) {
    part->where = tree;
  } else {
    part->having = tree;
  }
  return true;
}

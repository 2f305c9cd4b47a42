// The FROM clause: classes (with ONLY and aliases), joined classes and their ON
// conditions, transition tables, SELF and selection expressions, each entered as a FROM
// source with a FROM item of its own register.
#include <cstring>
#include <vector>

#include "kvobjects/context.h"
#include "kvobjects/statement.h"
#include "kvsql/methods.h"
#include "kvsql/query.h"
#include "kvsql/schemalookups.h"
#include "kvsql/sqlactions.h"
#include "kvsql/sqlerrors.h"
#include "kvsql/transactions.h"
#include "query_internal.h"

namespace {

// Enters what a FROM clause names as items of the current query block, each pointing at a source
// that holds the description and columns. After sqlBeginFrom the first source named becomes the
// main item, and classes after it are joined until sqlBeginFrom is called again. Aliases and
// transition tables apply to the last item entered, so they have to follow their class, while ONLY
// is set ahead of it. These flags and the source list live in the query work of the context, which
// all the actions share.
constexpr const char* kSelectionSourceName = "Selection Expression";
// Longest version name of a transition table.
constexpr size_t kVersionNameLimit = kSqlVersionNameSize - 1;

KvStatus Report(SqlStatementContext* ctx, KvStatus status) {
  return sqlReportError(status, sqlContextStatement(ctx), 0);
}

KvStatus Report(SqlStatementContext* ctx, KvStatus status, const char* text) {
  return sqlReportError(status, sqlContextStatement(ctx), 1, text);
}

// The source of a FROM class: the context's source of that name, or a newly resolved one.
// A name that is not a class is INVALID_CLASS; other failures are recorded as they stand.
KvStatus ClassSource(SqlStatementContext* ctx, const char* class_name, SqlFromSource** source) {
  SqlQueryWork* work = sqlQueryWork(ctx);
  for (SqlFromSource* s = work->sources; s != nullptr; s = s->next) {
    // SELF's source ranges over one object: a class named in the same statement is not it.
    if (s->desc.kind == kSqlSourceSelf) continue;
    // A class named twice shares one source, but each mention gets an item of its own, which is
    // what lets a class be joined with itself.
    if (s->name != nullptr && sqlNamesEqual(s->name, class_name)) {
      *source = s;
      if (work->only) s->desc.only = 1;
      return STS_KORVANE_SUCCESS;
    }
  }
  SqlSourceDesc desc{};
  char* name = sqlArenaString(ctx, class_name);
  int32_t count = 0;
  SqlSourceColumn* columns = nullptr;
  // Resolved into locals, so that a failure enters no half-filled source in the list.
  const KvStatus st = sqlResolveFromSource(ctx, name, &name, nullptr, nullptr, 0, &desc, &count, &columns);
  if (sqlSameCode(st, STS_KORVANE_CLASSEXPECTED)) return Report(ctx, STS_KORVANE_INVALID_CLASS);
  if (!KV_STS_SUCCESS(st)) return sqlFailStatement(st, sqlContextStatement(ctx));
  desc.only = work->only;
  *source = sqlNewFromSource(ctx, class_name, nullptr);
  (*source)->desc = desc;
  (*source)->column_count = count;
  (*source)->columns = columns;
  return STS_KORVANE_SUCCESS;
}

// Puts a first-class item at the head of the FROM list; the item that was the head
// belongs to an earlier query part from now on.
void EnterMainItem(SqlStatementContext* ctx, SqlQueryBlock* query, SqlFromSource* source) {
  SqlFromItem* item = sqlNewFromItem(ctx, source, 0);
  // Marking the head is enough: each earlier item put in here was marked when it lost that place.
  if (query->from_items != nullptr) query->from_items->depth = -1;
  item->next = query->from_items;
  query->from_items = item;
  SqlQueryWork* work = sqlQueryWork(ctx);
  work->last_item = item;
  // From here on a class name means a joined class.
  work->expect_first_class = 0;
  // ONLY holds for one item and must not carry over to the next.
  work->only = 0;
}

KvStatus AddJoinedClass(SqlStatementContext* ctx, SqlQueryBlock* query, const char* class_name) {
  query->join = 1;
  SqlFromSource* source = nullptr;
  const KvStatus st = ClassSource(ctx, class_name, &source);
  if (!KV_STS_SUCCESS(st)) return st;
  SqlFromItem* item = sqlNewFromItem(ctx, source, 0);
  // Joined items are pushed at the head, so they stand in reverse order: for A joined with B and
  // then C, joined_items is C, B, and A stays in from_items.
  item->next = query->joined_items;
  query->joined_items = item;
  SqlQueryWork* work = sqlQueryWork(ctx);
  work->last_item = item;
  work->only = 0;
  return STS_KORVANE_SUCCESS;
}

KvStatus TransitionTravel(SqlStatementContext* ctx, const char* text) {
  return Report(ctx, STS_KORVANE_INVAL_VERSION_TRAVEL, text);
}

}  // namespace

KvStatus sqlBeginFrom(SqlStatementContext* ctx) {
  sqlResetFrom(ctx);
  sqlQueryWork(ctx)->expect_first_class = 1;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlFromOnly(SqlStatementContext* ctx) {
  // Remembered until the next item is entered, which clears it.
  sqlQueryWork(ctx)->only = 1;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlAddFromClass(SqlStatementContext* ctx, const char* class_name) {
  SqlQueryBlock* query = ctx->current_query;
  // Without an open query block there is nothing to add the class to, and this is reported as an
  // invalid class.
  if (query == nullptr || class_name == nullptr) return Report(ctx, STS_KORVANE_INVALID_CLASS);
  SqlQueryWork* work = sqlQueryWork(ctx);
  work->current_class = sqlArenaString(ctx, class_name);
  // The choice depends on call order alone: the first class after sqlBeginFrom is the main one.
  if (!work->expect_first_class) return AddJoinedClass(ctx, query, class_name);
  SqlFromSource* source = nullptr;
  const KvStatus st = ClassSource(ctx, class_name, &source);
  if (!KV_STS_SUCCESS(st)) return st;
  EnterMainItem(ctx, query, source);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlSetFromAlias(SqlStatementContext* ctx, const char* class_name, const char* alias) {
  SqlQueryBlock* query = ctx->current_query;
  SqlQueryWork* work = sqlQueryWork(ctx);
  // An alias with no item to name is ignored without an error.
  if (query == nullptr || work->last_item == nullptr) return STS_KORVANE_SUCCESS;
  KvOid named = 0;
  // For an ordinary alias this lookup fails, as it should, so the error state is put back to leave
  // no trace of it.
  const KvErrorState saved = *KvErrorStateGet();
  const bool names_class = KV_STS_SUCCESS(KvCtxGetClass(sqlContextConnection(ctx), &named, alias));
  *KvErrorStateGet() = saved;
  // An alias may repeat its own class's name but not name another class: with classes Person and
  // City, Person may be aliased Person, but not City.
  if (names_class && !sqlNamesEqual(alias, class_name)) return Report(ctx, STS_KORVANE_INVALID_IDENTIFIER, alias);
  SqlAliasEntry* entry = sqlNewRecord<SqlAliasEntry>(ctx);
  entry->name = sqlArenaString(ctx, alias);
  // Item and alias entry point at each other, so either leads to the other.
  entry->item = work->last_item;
  entry->next = query->aliases;
  query->aliases = entry;
  work->last_item->alias_kind = kSqlAliasGiven;
  work->last_item->alias = entry;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlFromSelf(SqlStatementContext* ctx) {
  SqlQueryBlock* query = ctx->current_query;
  // SELF has a meaning only inside a stored method; elsewhere method stays null and the clause is
  // refused.
  const SqlDdlMethod* method = sqlInStoredMethod(ctx) ? sqlMethodDefinition(ctx) : nullptr;
  if (query == nullptr || method == nullptr || method->class_name == nullptr) {
    return Report(ctx, STS_KORVANE_INVALID_CLASS);
  }
  // A static method has no receiver for SELF to stand for.
  if (method->is_static) return Report(ctx, STS_KORVANE_SELF_NOT_ALLOWED);
  // The method's class, entered as a source of its own that stands for the receiver.
  SqlSourceDesc desc{};
  char* name = sqlArenaString(ctx, method->class_name);
  int32_t count = 0;
  SqlSourceColumn* columns = nullptr;
  const KvStatus st = sqlResolveFromSource(ctx, name, &name, nullptr, nullptr, 0, &desc, &count, &columns);
  if (!KV_STS_SUCCESS(st)) return sqlFailStatement(st, sqlContextStatement(ctx));
  // Set after the resolve, which describes an ordinary class. This kind is what makes ClassSource
  // pass the source over when the same class is named.
  desc.kind = kSqlSourceSelf;
  // A new source each time, with no search for an existing one, so the receiver is not mixed up
  // with a class source of the same name.
  SqlFromSource* source = sqlNewFromSource(ctx, name, nullptr);
  source->desc = desc;
  source->column_count = count;
  source->columns = columns;
  sqlQueryWork(ctx)->current_class = name;
  EnterMainItem(ctx, query, source);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlAddFromSelection(SqlStatementContext* ctx, KvOid class_id) {
  if (sqlInCompoundStatement(ctx)) {
    return Report(ctx, STS_KORVANE_INVALID_EXPRESSION, "Selection expression is not allowed for FROM clause in stored method");
  }
  SqlQueryBlock* query = ctx->current_query;
  // Outside a query block there is nothing to enter, and the call succeeds.
  if (query == nullptr) return STS_KORVANE_SUCCESS;
  SqlNode* expression = sqlContextCurrentNode(ctx);
  SqlSourceDesc desc{};
  desc.kind = kSqlSourceExpression;
  desc.expression = expression;
  // A class chosen by the caller wins; otherwise the expression's own list class is used, and 0
  // when there is no expression.
  desc.class_id = class_id != 0 ? class_id : (expression != nullptr ? sqlNodeListClass(ctx, expression) : 0);
  SqlFromSource* source = sqlNewFromSource(ctx, kSelectionSourceName, nullptr);
  const KvStatus st = sqlBuildColumnList(ctx, &desc, &source->column_count, &source->columns, 0);
  // Copied after the columns are built, because that call takes the description by address and may
  // change it.
  source->desc = desc;
  if (!KV_STS_SUCCESS(st)) return sqlFailStatement(st, sqlContextStatement(ctx));
  EnterMainItem(ctx, query, source);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlNameFromSelection(SqlStatementContext* ctx, const char* alias, KvOid* class_id) {
  if (sqlInCompoundStatement(ctx)) {
    return Report(ctx, STS_KORVANE_INVALID_EXPRESSION, "Selection expression is not allowed for FROM clause in stored method");
  }
  KvContext* connection = sqlContextConnection(ctx);
  KvOid named = 0;
  const KvErrorState saved = *KvErrorStateGet();
  const bool names_class = KV_STS_SUCCESS(KvCtxGetClass(connection, &named, alias));
  *KvErrorStateGet() = saved;
  // An alias that names no class is a plain alias: the call succeeds and *class_id keeps its
  // value.
  if (!names_class) return STS_KORVANE_SUCCESS;
  std::vector<KvOid> classes;
  if (SqlNode* expression = sqlContextCurrentNode(ctx)) sqlCollectClasses(ctx, expression, &classes);
  // The named class has to be a superclass of every class the expression can give; one that is not
  // refuses the alias. With no classes collected the loop does nothing and the name is accepted.
  for (KvOid c : classes) {
    if (!sqlClassIsSuperclassOf(connection, named, c)) return Report(ctx, STS_KORVANE_INVAL_SEL_ALIAS);
  }
  *class_id = named;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlAddFromTransition(SqlStatementContext* ctx, int32_t kind, const char* version, int32_t after) {
  SqlQueryWork* work = sqlQueryWork(ctx);
  if (work->last_item == nullptr) return STS_KORVANE_SUCCESS;
  KvContext* connection = sqlContextConnection(ctx);
  // Inside a stored method the connection's version access is not asked for; elsewhere a missing
  // connection is refused as well.
  if (!sqlInStoredMethod(ctx) && (connection == nullptr || !connection->InVersionAccess())) {
    return Report(ctx, STS_KORVANE_NOVERSIONACCESS);
  }
  // Bound by reference, so the settings below go straight into the source of the last item.
  SqlSourceDesc& desc = work->last_item->source->desc;
  if (version != nullptr) {
    // A longer name is no version's: it is refused, never cut to a name that may be.
    if (strlen(version) > kVersionNameLimit) return Report(ctx, STS_KORVANE_NOSUCHVERSION, version);
    // Filled with zeros and one longer than the longest name accepted, so copying only the
    // characters still leaves a terminator.
    char name[kSqlVersionNameSize] = {};
    memcpy(name, version, strlen(version));
    sqlUpperCaseInPlace(name);
    char full_name[kSqlVersionNameSize] = {};
    KvLogicalTime time = 0;
    // The search uses the upper-cased name, and so does the error, which may therefore differ from
    // what was written.
    if (!sqlFindVersionByName(connection, name, full_name, &time)) return Report(ctx, STS_KORVANE_NOSUCHVERSION, name);
    desc.version_time = time;
  } else {
    // No version name means CURRENT, which is accepted only with BEFORE.
    if (after) return TransitionTravel(ctx, "CURRENT works only with BEFORE");
    desc.transition_current = 1;
  }
  desc.transition = kind;
  desc.transition_after = after;
  // These two limits hold with a named version as well as with CURRENT: a deleted object has no
  // state after the change, and an inserted one none before it.
  if (kind == kSqlTransitionDeleted && after) return TransitionTravel(ctx, "DELETED works only with BEFORE");
  if (kind == kSqlTransitionInserted && !after) return TransitionTravel(ctx, "INSERTED works only with AFTER");
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlBeginJoinCondition(SqlStatementContext* ctx) {
  sqlQueryWork(ctx)->in_join_condition = 1;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlEndJoin(SqlStatementContext* ctx) {
  // This is a flag, not a count, so one call ends the condition however often it was begun.
  sqlQueryWork(ctx)->in_join_condition = 0;
  return STS_KORVANE_SUCCESS;
}

bool sqlInJoinCondition(SqlStatementContext* ctx) {
  // A context with no query work yet is in no join condition.
  return ctx->query_work != nullptr && ctx->query_work->in_join_condition != 0;
}

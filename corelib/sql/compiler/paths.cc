// Name paths: the names the path productions store, and their resolution into columns,
// relationship steps (each entered as a FROM item of the query), members of object
// expressions, entry-point references, variables and named selections.
#include <cstring>

#include "callforms.h"
#include "exprcheck_internal.h"
#include "kvobjects/errstate.h"
#include "kvsql/expressions.h"
#include "kvsql/query.h"
#include "kvsql/schemalookups.h"
#include "kvsql/scopes.h"
#include "kvsql/sqlactions.h"
#include "kvsql/sqlerrors.h"
#include "query_internal.h"

namespace {

// Collects the names of a path in one shared record of the expression state and turns that record
// into a node. sqlPathAddName fills it while the path is read; sqlResolvePath then tries
// variables, the FROM items and, for a single name, a named selection, and leaves the node as the
// current one. Where the FROM items cannot be used yet, a deferred node keeps its own copy of the
// path until sqlResolveDeferredPath replaces it. The next path overwrites the shared record, so
// whatever must outlive it has to be copied.
constexpr const char* kTooDeep = "too deep relationship navigations or cascaded methods";

KvStatement* Statement(SqlStatementContext* ctx) { return sqlContextStatement(ctx); }

KvStatus InvalidProperty(SqlStatementContext* ctx, const char* name) {
  return sqlReportError(STS_KORVANE_INVALID_PROPERTY, Statement(ctx), 1, name != nullptr ? name : "");
}

// Names stored at depth or appended: refused beyond the last depth.
KvStatus StoreName(SqlStatementContext* ctx, SqlNamePath* path, int32_t depth, char* name) {
  // The count only grows: storing at depth 1 of a three-name path replaces a name and leaves the
  // count at 3. The pointer itself is kept, so the name must live as long as the path.
  if (depth >= kSqlPathNames) return sqlTooComplex(ctx, kTooDeep);
  path->names[depth] = name;
  if (depth + 1 > path->count) path->count = depth + 1;
  return STS_KORVANE_SUCCESS;
}

SqlNamePath* CopyPath(SqlStatementContext* ctx, const SqlNamePath* path) {
  auto* copy = sqlNewRecord<SqlNamePath>(ctx);
  *copy = *path;
  return copy;
}

SqlNode* NewDeferredPath(SqlStatementContext* ctx, const SqlNamePath* path) {
  SqlNode* node = sqlNewNode(ctx);
  node->kind = kSqlNodeDeferredPath;
  // The node needs a copy because the shared path is cleared when the next path starts.
  node->column.names = CopyPath(ctx, path);
  // The attribute type tells a full projection from an ordinary path as long as the node is
  // unresolved.
  node->column.attribute_type = path->all ? kSqlPathAsterisk : kSqlPathMarker;
  node->column.working_type = node->column.attribute_type;
  node->column.name = path->last_name;
  return node;
}

// The node of a FROM item's own object.
SqlNode* FromVariableNode(SqlStatementContext* ctx, SqlFromItem* item, char* name) {
  // Property 0 with a class reference type stands for the object itself, not for one of its
  // properties.
  SqlNode* node = sqlNewColumnNode(ctx, name, nullptr, kSqlClassReference, sqlFromItemClass(item), 0, item);
  node->column.value_class = sqlFromItemClass(item);
  item->used = 1;
  return node;
}

SqlNode* ColumnNode(SqlStatementContext* ctx, SqlFromItem* item, const SqlSourceColumn* column, char* name) {
  SqlNode* node = sqlNewColumnNode(ctx, name, nullptr, column->value_type, sqlFromItemClass(item), column->property,
                                   item);
  node->column.encoding = column->encoding;
  item->used = 1;
  return node;
}

// The one FROM item of depth 0 that has the property; none or several fail.
KvStatus FindUnqualified(SqlStatementContext* ctx, SqlQueryBlock* query, const char* name, SqlFromItem** found,
                         SqlSourceColumn** column) {
  *found = nullptr;
  for (SqlFromItem* item = query->from_items; item != nullptr; item = item->next) {
    SqlSourceColumn* candidate = nullptr;
    // Items of a greater depth were entered by relationship steps; a name without qualifier must
    // not match them.
    if (item->depth != 0 || !KV_STS_SUCCESS(sqlFindClassProperty(ctx, item, name, &candidate))) continue;
    // The loop runs on after the first hit just to find this case: with two items that both have
    // the property, neither may win by its order.
    if (*found != nullptr) return sqlReportError(STS_KORVANE_AMBIGUOUS_IDENTIFIER, Statement(ctx), 0);
    *found = item;
    *column = candidate;
  }
  return *found != nullptr ? STS_KORVANE_SUCCESS : InvalidProperty(ctx, name);
}

// The classes a class filter lets through: the class and, without ONLY, its subclasses.
KvOid* FilterClasses(SqlStatementContext* ctx, KvOid class_id, int32_t only) {
  KvContext* connection = sqlContextConnection(ctx);
  KvSize count = 0;
  KvOid* subclasses = nullptr;
  // A failed lookup of the subclasses narrows the filter to the class itself instead of failing
  // the step.
  if (!only && !KV_STS_SUCCESS(KvCtx_MGetAllSubclasses(connection, &count, &subclasses, class_id))) count = 0;
  auto* classes = static_cast<KvOid*>(sqlContextAlloc(ctx, sizeof(KvOid) * (count + 2)));
  classes[0] = class_id;
  for (KvSize i = 0; i < count; ++i) classes[i + 1] = subclasses[i];
  KvMFree(subclasses);
  return classes;
}

// The state carried along a path: the item reached so far, the node of the step that led there and
// the class filter of that step. sqlResolveFromPath starts it with a null node, which also tells
// that no step was taken.
struct Step {
  SqlFromItem* item;
  SqlNode* node;  // the last relationship step's node
  int32_t class_filter;
  KvOid* filter_classes;
};

// One relationship step from step->item through names[*at]; a class filter after it
// is taken too (*at moves past it).
KvStatus NavigationStep(SqlStatementContext* ctx, const SqlNamePath* path, int32_t* at, int32_t depth, Step* step) {
  const char* relationship = path->names[*at];
  const char* from = sqlFromItemName(step->item);
  // An item entered by an earlier step is looked up together with the alias of the item it came
  // from.
  const char* qualifier = step->item->depth > 0 && step->item->source != nullptr ? step->item->source->alias : nullptr;
  KvOid relationship_id = 0;
  char* target_name = nullptr;
  KvOid target_id = 0;
  SqlFromItem* source_item = nullptr;
  KvStatus st = sqlResolveNavigation(ctx, from, qualifier, relationship, nullptr, &relationship_id, &target_name,
                                     &target_id, &source_item);
  const int32_t next = *at + 1;
  // The last name is the member to be read and is never taken as a filter. In e.dept.Sales.name, a
  // step at index 1 may try index 2 (2 < 3); in e.dept.name it may not (2 < 2 fails).
  const bool has_next = next < path->count - 1;
  step->class_filter = 0;
  step->filter_classes = nullptr;
  if (KV_STS_SUCCESS(st) && has_next) {
    KvContext* connection = sqlContextConnection(ctx);
    KvOid filter = 0;
    if (target_id != 0) {
      // With a known target class the next name is a filter only if it names a subclass of that
      // target. Otherwise it stays in place and is read as the next relationship.
      if (KV_STS_SUCCESS(KvCtxGetClass(connection, &filter, path->names[next])) &&
          sqlClassIsSubclassOf(connection, filter, target_id)) {
        target_id = filter;
        target_name = path->names[next];
        *at = next;
      } else {
        filter = 0;
      }
    } else {
      // Without a single target class the next name has to choose one, so the relationship is
      // resolved again with it, and a failure here fails the step.
      st = sqlResolveNavigation(ctx, from, qualifier, relationship, path->names[next], &relationship_id,
                                &target_name, &target_id, &source_item);
      filter = target_id;
      if (KV_STS_SUCCESS(st)) *at = next;
    }
    if (filter != 0) {
      // A nonzero mark on the filter's name means ONLY and keeps the subclasses out of the list.
      step->class_filter = path->class_filter[next] ? 1 : 0;
      step->filter_classes = FilterClasses(ctx, filter, step->class_filter);
    }
  }
  if (!KV_STS_SUCCESS(st)) {
    // An ambiguous successor class keeps its own status; other failures become an invalid property
    // that names the relationship.
    if (sqlSameCode(st, STS_KORVANE_AMBIGUOUS_SUCCLASS)) return st;
    return InvalidProperty(ctx, relationship);
  }
  SqlNode* node = sqlNewColumnNode(ctx, const_cast<char*>(relationship), nullptr, kSqlClassReference,
                                   sqlFromItemClass(step->item), relationship_id, step->item);
  node->column.value_class = target_id;
  // Steps are linked backwards: in e.a.b.c the node of b points to that of a, and the column c
  // will point to b.
  node->column.navigation = step->node;
  node->column.class_filter = step->class_filter;
  node->column.filter_classes = step->filter_classes;
  step->item->used = 1;
  SqlFromItem* reached = nullptr;
  // The step moves on only after this call has delivered the reached item; the node above was
  // built from the item being left.
  st = sqlNoteNavigationStep(ctx, target_name, relationship, depth, &reached);
  if (!KV_STS_SUCCESS(st)) return st;
  step->item = reached;
  step->node = node;
  return STS_KORVANE_SUCCESS;
}

// An UPDATE counts as being in SET until its WHERE begins.
bool InUpdateSet(const SqlQueryBlock* query) { return query->update && !query->in_where; }

// Looks for a pseudo column first, then an attribute, then a relationship. The node has no base
// yet; sqlMemberOfExpression sets it.
KvStatus MemberOfClass(SqlStatementContext* ctx, KvOid class_id, const char* name, SqlNode** out) {
  static const struct {
    const char* name;
    int32_t code;
  } kPseudo[] = {{"CLASS_NAME", 12}, {"CLASS_ID", 13}, {"OID", 11}};
  // These names are matched before the class is asked, so they hide attributes of the same name.
  // Their codes take the place of a property id, and the value is typed as a string.
  for (const auto& pseudo : kPseudo) {
    if (sqlNamesEqual(name, pseudo.name)) {
      *out = sqlNewColumnNode(ctx, sqlArenaString(ctx, name), nullptr, KV_STRING, class_id,
                              static_cast<KvOid>(pseudo.code), nullptr);
      return STS_KORVANE_SUCCESS;
    }
  }
  KvContext* connection = sqlContextConnection(ctx);
  KvOid property = 0;
  if (KV_STS_SUCCESS(KvCtx_GetClassAttribute(connection, &property, class_id, name))) {
    int32_t type = 0;
    int32_t encoding = 0;
    sqlGetAttributeTypeInfo(connection, &type, &encoding, property);
    *out = sqlNewColumnNode(ctx, sqlArenaString(ctx, name), nullptr, type, class_id, property, nullptr);
    (*out)->column.encoding = encoding;
    return STS_KORVANE_SUCCESS;
  }
  if (KV_STS_SUCCESS(KvCtx_GetClassRelationship(connection, &property, class_id, name))) {
    *out = sqlNewColumnNode(ctx, sqlArenaString(ctx, name), nullptr, kSqlClassReference, class_id, property, nullptr);
    return STS_KORVANE_SUCCESS;
  }
  return InvalidProperty(ctx, name);
}

}  // namespace

SqlNamePath* sqlPath(SqlStatementContext* ctx) { return &sqlExpressionState(ctx)->path; }

void sqlClearPath(SqlStatementContext* ctx) {
  SqlNamePath* path = sqlPath(ctx);
  *path = SqlNamePath{};
  // Depth 0 is a valid place for a call, so "no call yet" needs a value below it.
  path->method_depth = -1;
}

KvStatus sqlBeginPath(SqlStatementContext* ctx) {
  sqlClearPath(ctx);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlPathAddName(SqlStatementContext* ctx, const char* name, int32_t depth, int32_t class_filter,
                        int32_t method) {
  SqlNamePath* path = sqlPath(ctx);
  char* copy = sqlArenaString(ctx, name);
  // A negative depth means append. Such a name leaves last_name, the class filter and the method
  // marks alone.
  if (depth < 0) return StoreName(ctx, path, path->count, copy);
  // A first name starts the path afresh: the arguments of a head call M(a.b) are read
  // before their method's name and leave their own path behind.
  if (depth == 0) sqlClearPath(ctx);
  const KvStatus st = StoreName(ctx, path, depth, copy);
  if (!KV_STS_SUCCESS(st)) return st;
  path->last_name = copy;
  path->class_filter[depth] = class_filter;
  // Only the first call is recorded; in a.M().N() the depth stays that of M.
  if (method && path->method_depth < 0) path->method_depth = depth;
  if (method) sqlTakeMethodArguments(ctx, path, depth);
  return STS_KORVANE_SUCCESS;
}

// The star is stored like a name, but is allowed only in a select list or HAVING and never
// together with DISTINCT.
KvStatus sqlPathAddAll(SqlStatementContext* ctx, int32_t depth) {
  SqlQueryBlock* query = sqlContextCurrentQuery(ctx);
  if (query == nullptr || (!query->select_list && !query->in_having)) {
    return InvalidProperty(ctx, "* (only a select list and HAVING take it)");
  }
  if (query->distinct) return sqlReportError(STS_KORVANE_INVALID_DISTINCT, Statement(ctx), 1, "full projection");
  const KvStatus st = sqlPathAddName(ctx, "*", depth, 0, 0);
  // Set after the name is stored, since a star at depth 0 clears the path and would wipe the flag.
  if (KV_STS_SUCCESS(st)) sqlPath(ctx)->all = 1;
  return st;
}

// Handles a path that begins with a call. The limits are tested before anything is popped or
// moved, so a refusal leaves both the path and the expressions as they were.
KvStatus sqlPathHeadCall(SqlStatementContext* ctx, int32_t arguments, int32_t method) {
  SqlNamePath* path = sqlPath(ctx);
  // The shift below needs one free place, so a full path is refused.
  if (path->count >= kSqlPathNames) return sqlTooComplex(ctx, kTooDeep);
  if (path->method_depth >= 0 && path->method_depth + 1 >= kSqlPathArgumentSlots) return sqlTooComplex(ctx, kTooDeep);
  if (arguments > kSqlPathArgumentSlots) return sqlTooComplex(ctx, "too many method arguments");
  SqlValueItem* list = nullptr;
  // The arguments are popped, so for M(a, b) the list receives b first and then a.
  for (int32_t i = 0; i < arguments; ++i) list = sqlNewListCell(ctx, list, sqlPopExpression(ctx));
  // M(a, b).rest is SELF.M(a, b).rest: every name moves one depth further.
  for (int32_t depth = path->count; depth > 0; --depth) {
    path->names[depth] = path->names[depth - 1];
    path->class_filter[depth] = path->class_filter[depth - 1];
    path->called[depth] = path->called[depth - 1];
    if (depth < kSqlPathArgumentSlots) path->arguments[depth] = path->arguments[depth - 1];
  }
  ++path->count;
  path->names[0] = sqlArenaString(ctx, "SELF");
  path->class_filter[0] = 0;
  path->called[0] = 0;
  path->arguments[0] = nullptr;
  // A method's arguments are kept at its own depth.
  path->called[1] = 1;
  path->arguments[1] = list;
  path->method_depth = 1;
  // A path that ends in a call is finished by the call itself; otherwise its last name is still to
  // be read from the call's result.
  return method ? sqlMethodCall(ctx, 0, 0) : sqlResolveMethodPath(ctx);
}

// Splits a path such as SELF.M().x into the call and the member x. It needs at least two names,
// one for each part.
KvStatus sqlResolveMethodPath(SqlStatementContext* ctx) {
  SqlNamePath* path = sqlPath(ctx);
  if (path->count < 2) return sqlReportError(STS_KORVANE_SYNTAX_ERROR, Statement(ctx), 0);
  // The last name is a member of what the calls before it return.
  char* last = path->names[path->count - 1];
  // sqlMethodCall works on the shared path, so the member is cut off first and last_name is moved
  // back to the call.
  --path->count;
  path->last_name = path->names[path->count - 1];
  KvStatus st = sqlMethodCall(ctx, 0, 0);
  if (!KV_STS_SUCCESS(st)) return st;
  SqlNode* call = sqlContextTakeCurrentNode(ctx);
  const SqlQueryBlock* query = sqlContextCurrentQuery(ctx);
  SqlNode* node = nullptr;
  // In a select list, or in a join whose FROM is unresolved, the member has to wait. The deferred
  // node holds an empty path and the call as its base, and the base is what its resolution goes
  // by.
  if (query != nullptr && (query->select_list || (query->join && !query->from_resolved))) {
    SqlNamePath member{};
    member.last_name = last;
    node = NewDeferredPath(ctx, &member);
    node->column.base = call;
  } else {
    st = sqlMemberOfExpression(ctx, call, last, &node);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  node->column.name = last;
  sqlContextSetCurrentNode(ctx, node);
  return STS_KORVANE_SUCCESS;
}

// Finds the starting item, walks the relationship steps between it and the last name, and reads
// the last name from the item reached. Here at is the index of the first name not used up: 1 after
// a qualifier, 0 without one.
KvStatus sqlResolveFromPath(SqlStatementContext* ctx, SqlQueryBlock* query, const SqlNamePath* path, SqlNode** out) {
  const int32_t count = path->count;
  if (count == 0) return InvalidProperty(ctx, "an empty path");
  const char* first = path->names[0];
  Step step{};
  int32_t at = 0;
  bool qualified = false;
  if (sqlNamesEqual(first, "SELF") && query->from_items != nullptr) {
    step.item = query->from_items;
    qualified = true;
    // The name or alias of a FROM item wins over a property of the same name.
    at = 1;
  } else if (KV_STS_SUCCESS(sqlFindFromItem(query->from_items, first, nullptr, 0, &step.item))) {
    qualified = true;
    at = 1;
    if (count == 1) {
      *out = FromVariableNode(ctx, step.item, path->names[0]);
      return STS_KORVANE_SUCCESS;
    }
  } else {
    // A path without qualifier starts its steps from the first FROM item; just a single name is
    // searched in the others too.
    step.item = query->from_items;
    if (step.item == nullptr) return InvalidProperty(ctx, first);
  }
  // Counts the names between start and member: e.name gives 2 - 1 - 1 = 0, e.dept.name gives 1,
  // and dept.name without qualifier also gives 1.
  const int32_t steps_before = count - 1 - at;
  if (steps_before > 0 && InUpdateSet(query)) {
    return sqlTooComplex(ctx, "Relationship navigation is not allowed in the UPDATE SET clause");
  }
  // NavigationStep may move the index past a class filter, while the depth grows by one per
  // relationship, so the two can drift apart.
  for (int32_t depth = 1; at < count - 1; ++at, ++depth) {
    const KvStatus st = NavigationStep(ctx, path, &at, depth, &step);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  char* last = path->names[count - 1];
  if (path->all && sqlNamesEqual(last, "*")) {
    SqlNode* node = sqlNewColumnNode(ctx, last, nullptr, kSqlPathAsterisk, sqlFromItemClass(step.item), 0, step.item);
    node->column.navigation = step.node;
    *out = node;
    return STS_KORVANE_SUCCESS;
  }
  SqlFromItem* item = step.item;
  SqlSourceColumn* column = nullptr;
  KvStatus st = STS_KORVANE_SUCCESS;
  // After a qualifier or a step the item is settled, and the member must belong to it.
  if (!qualified && step.node == nullptr) {
    st = FindUnqualified(ctx, query, last, &item, &column);
  } else if (!KV_STS_SUCCESS(sqlFindClassProperty(ctx, item, last, &column))) {
    st = InvalidProperty(ctx, last);
  }
  if (!KV_STS_SUCCESS(st)) return st;
  SqlNode* node = ColumnNode(ctx, item, column, last);
  node->column.navigation = step.node;
  // Each step resets the filter, so the column carries that of the last step; earlier ones stay on
  // their own nodes.
  node->column.class_filter = step.class_filter;
  node->column.filter_classes = step.filter_classes;
  *out = node;
  return STS_KORVANE_SUCCESS;
}

// Reads the class and type of the expression, so these must be known by now. On success the
// expression becomes the member's base.
KvStatus sqlMemberOfExpression(SqlStatementContext* ctx, SqlNode* expression, const char* name, SqlNode** out) {
  const KvOid class_id = sqlNodeClass(expression);
  const int32_t type = sqlNodeType(expression);
  if (class_id == 0 || (type < 62 && type != KV_OID)) {
    std::string text = std::string("expression before ") + (name != nullptr ? name : "") +
                       " does not return object, or has multiple successor classes";
    return sqlReportError(STS_KORVANE_INVALID_EXPRESSION, Statement(ctx), 1, text.c_str());
  }
  const KvStatus st = MemberOfClass(ctx, class_id, name, out);
  if (KV_STS_SUCCESS(st)) (*out)->column.base = expression;
  return st;
}

namespace {

// A path inside a compound statement: a variable, or members of one.
KvStatus ResolveVariablePath(SqlStatementContext* ctx, const SqlNamePath* path, SqlNode** out, bool* found) {
  // found tells "not a variable" from a failure: false with success lets the caller go on with the
  // query, while an error in a later member comes back with found set.
  SqlDeclaration* declaration = nullptr;
  *found = sqlScopeLookup(ctx, path->names[0], &declaration, nullptr) != 0;
  if (!*found) return STS_KORVANE_SUCCESS;
  SqlNode* node = sqlNewNode(ctx);
  node->kind = kSqlNodeVariable;
  node->variable.declaration = declaration;
  // Each member becomes the base of the next, so v.a.b ends as b over a over v.
  for (int32_t i = 1; i < path->count; ++i) {
    SqlNode* member = nullptr;
    const KvStatus st = sqlMemberOfExpression(ctx, node, path->names[i], &member);
    if (!KV_STS_SUCCESS(st)) return st;
    node = member;
  }
  *out = node;
  return STS_KORVANE_SUCCESS;
}

// The order of the cases decides what a name means: a variable of the compound statement first,
// then the query's columns, either deferred or resolved at once, and last a named selection.
KvStatus ResolveNamePath(SqlStatementContext* ctx, const SqlNamePath* path, SqlNode** out) {
  if (sqlInCompoundStatement(ctx)) {
    bool found = false;
    const KvStatus st = ResolveVariablePath(ctx, path, out, &found);
    if (found || !KV_STS_SUCCESS(st)) return st;
    // Outside a data statement there are no columns to fall back on, so an unknown name is an
    // undefined variable.
    if (!ctx->dml_in_block) {
      return sqlReportError(STS_KORVANE_UNDEFINED_VAR, Statement(ctx), 1, path->names[0]);
    }
  }
  SqlQueryBlock* query = sqlNearestQuery(ctx);
  // This starting value lets a single name without any query reach the selection lookup below.
  KvStatus st = STS_KORVANE_INVALID_PROPERTY;
  // The select list is written before FROM, so its paths are kept until the items are known.
  if (query != nullptr && query->select_list) {
    *out = NewDeferredPath(ctx, path);
    return STS_KORVANE_SUCCESS;
  }
  if (query != nullptr && query->join && !query->from_resolved) {
    *out = NewDeferredPath(ctx, path);
    return STS_KORVANE_SUCCESS;
  }
  // Once the joins are resolved (the SET and WHERE of an UPDATE come after them), a path
  // is rewritten at once.
  if (query != nullptr && query->join && (!query->in_where || query->from_resolved)) {
    *out = NewDeferredPath(ctx, path);
    st = sqlResolveJoinPaths(ctx, *out);
    if (KV_STS_SUCCESS(st)) st = sqlCheckExpression(ctx, out);
    return st;
  }
  // The fallback to a named selection must not leave the lookup's report behind, so
  // the statement's failure mark is restored when it applies.
  const int32_t before = sqlStatementType(Statement(ctx));
  if (query != nullptr) st = sqlResolveFromPath(ctx, query, path, out);
  // Only "not found" leads to the fallback. An ambiguous name, a longer path or a compound
  // statement keeps the first result.
  if (path->count == 1 && sqlSameCode(st, STS_KORVANE_INVALID_PROPERTY) && !sqlInCompoundStatement(ctx)) {
    // A failed lookup must not replace the message already reported.
    const KvErrorState reported = *KvErrorStateGet();
    KvStmt selection = 0;
    if (KV_STS_SUCCESS(KvCtxSelectionGet(sqlContextConnection(ctx), &selection, path->names[0]))) {
      sqlSetStatementType(Statement(ctx), before);
      SqlNode* node = sqlNewNode(ctx);
      node->kind = kSqlNodeObjectList;
      node->objects.variant = query != nullptr ? kSqlSelectionByName : kSqlSelectionByNameUnresolved;
      node->objects.name = path->names[0];
      node->objects.handle = selection;
      *out = node;
      return STS_KORVANE_SUCCESS;
    }
    *KvErrorStateGet() = reported;
  }
  // Without a query no lookup has reported the name yet, so it is reported here.
  if (query == nullptr) return InvalidProperty(ctx, path->names[0]);
  return st;
}

}  // namespace

KvStatus sqlResolvePath(SqlStatementContext* ctx) {
  SqlNode* node = nullptr;
  const KvStatus st = ResolveNamePath(ctx, sqlPath(ctx), &node);
  if (!KV_STS_SUCCESS(st)) return st;
  sqlContextSetCurrentNode(ctx, node);
  return STS_KORVANE_SUCCESS;
}

// Replaces the deferred node in its slot, and only on success; after a failure the slot still
// holds the deferred one.
KvStatus sqlResolveDeferredPath(SqlStatementContext* ctx, SqlNode** slot, int32_t depth) {
  SqlNode* deferred = *slot;
  SqlQueryBlock* query = sqlNearestQuery(ctx);
  SqlNode* resolved = nullptr;
  const SqlNamePath* path = deferred->column.names;
  KvStatus st = STS_KORVANE_SUCCESS;
  // A base means that the name is a member of an expression. The base is checked first, as its
  // class and type decide where the member is looked up.
  if (deferred->column.base != nullptr) {
    st = sqlCheckNode(ctx, &deferred->column.base, depth + 1);
    if (KV_STS_SUCCESS(st)) st = sqlMemberOfExpression(ctx, deferred->column.base, deferred->column.name, &resolved);
  } else if (path == nullptr || query == nullptr) {
    return InvalidProperty(ctx, deferred->column.name);
  } else {
    st = sqlResolveFromPath(ctx, query, path, &resolved);
  }
  if (!KV_STS_SUCCESS(st)) return st;
  // Keeps the name the deferred node carried, which can differ from the last name of its path, as
  // when OID was appended for REF.
  if (deferred->column.name != nullptr) resolved->column.name = deferred->column.name;
  // The path of an entry point was resolved through its object id, so the marker and the
  // dictionary's attribute have to be carried over to the new node.
  if (deferred->column.attribute_type == kSqlPathEntryPoint) {
    resolved->column.attribute_type = kSqlPathEntryPoint;
    resolved->column.working_type = kSqlPathEntryPoint;
    resolved->column.property = deferred->column.property;
  }
  *slot = resolved;
  return STS_KORVANE_SUCCESS;
}

// Changes the node's own copy of the path, not the shared one: REF(e) turns the path e into e.OID,
// which is resolved later with the other deferred paths.
KvStatus sqlAppendOidToPath(SqlStatementContext* ctx, SqlNode* node) {
  if (node == nullptr || node->kind != kSqlNodeDeferredPath || node->column.names == nullptr ||
      node->column.names->count == 0) {
    return sqlReportError(STS_KORVANE_INVALID_EXPRESSION, Statement(ctx), 1, "The function REF has an invalid argument");
  }
  SqlNamePath* path = node->column.names;
  return StoreName(ctx, path, path->count, sqlArenaString(ctx, "OID"));
}

// The counterpart for the shared path, resolved at once. The operand is written only on success,
// and the node is taken so that it does not stay the current one.
KvStatus sqlResolvePathWithOid(SqlStatementContext* ctx, SqlNode** operand) {
  SqlNamePath* path = sqlPath(ctx);
  KvStatus st = StoreName(ctx, path, path->count, sqlArenaString(ctx, "OID"));
  if (!KV_STS_SUCCESS(st)) return st;
  path->last_name = path->names[path->count - 1];
  st = sqlResolvePath(ctx);
  if (KV_STS_SUCCESS(st)) *operand = sqlContextTakeCurrentNode(ctx);
  return st;
}

// The last name is a dictionary, and the names before it say whose entry point is meant. The node
// gets the attribute that the dictionary holds for the class of the first matching item.
KvStatus sqlResolveEntryPointPath(SqlStatementContext* ctx) {
  SqlNamePath* path = sqlPath(ctx);
  SqlQueryBlock* query = sqlNearestQuery(ctx);
  // Fetched before the path is changed; the pointer stays good when that place is given another
  // name below.
  const char* dictionary_name = path->count > 0 ? path->names[path->count - 1] : "";
  const bool qualified = path->count > 1;
  if (query != nullptr && query->join && !qualified) {
    return sqlReportError(STS_KORVANE_INVALID_EP_DICT, Statement(ctx), 1,
                          "ENTRY_POINT() needs to be preceded by a class name or an alias name");
  }
  KvContext* connection = sqlContextConnection(ctx);
  KvOid dictionary = 0;
  if (!KV_STS_SUCCESS(KvCtxGetEntryPointDictionary(connection, &dictionary, dictionary_name))) {
    return sqlReportError(STS_KORVANE_INVALID_EP_DICT, Statement(ctx), 1, dictionary_name);
  }
  SqlNode* node = nullptr;
  if (qualified) {
    // Putting the object id in the dictionary's place lets C.dict be resolved as the ordinary path
    // C.oid.
    path->names[path->count - 1] = sqlArenaString(ctx, "oid");
    path->last_name = path->names[path->count - 1];
    const KvStatus st = ResolveNamePath(ctx, path, &node);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  if (query != nullptr) {
    // The FROM items come first, then a join's joined items; the first item whose class has an
    // attribute in the dictionary ends the search.
    for (SqlFromItem* list : {query->from_items, query->join ? query->joined_items : nullptr}) {
      for (SqlFromItem* item = list; item != nullptr; item = item->next) {
        KvOid attribute = 0;
        if (!KV_STS_SUCCESS(
                KvCtx_GetClassAttributeFromDictionary(connection, &attribute, dictionary, sqlFromItemClass(item)))) {
          continue;
        }
        if (node == nullptr) node = sqlNewColumnNode(ctx, sqlArenaString(ctx, dictionary_name), nullptr, 0, 0, 0, item);
        // A deferred path and a join query's node keep their kind; on a deferred path the
        // type is the marker its resolution hands on.
        if (node->kind != kSqlNodeDeferredPath && !query->join) node->kind = kSqlNodeColumn;
        node->column.attribute_type = kSqlPathEntryPoint;
        node->column.working_type = kSqlPathEntryPoint;
        // A source found by resolving the qualifier is kept; the matching item only fills an empty
        // one.
        if (node->column.source == nullptr) node->column.source = item;
        node->column.property = attribute;
        sqlContextSetCurrentNode(ctx, node);
        return STS_KORVANE_SUCCESS;
      }
    }
  }
  return sqlReportError(STS_KORVANE_INVALID_EP_DICT, Statement(ctx), 1, dictionary_name);
}

// Allowed in compound statements only. The index is popped before the list is resolved, and the
// result has the list's element type.
KvStatus sqlResolveSubscript(SqlStatementContext* ctx) {
  if (!sqlInCompoundStatement(ctx)) return sqlReportError(STS_KORVANE_SYNTAX_ERROR, Statement(ctx), 0);
  SqlNode* index = sqlPopExpression(ctx);
  SqlNamePath* path = sqlPath(ctx);
  // Just the first name is resolved as the list; names after it are dropped from the path.
  path->count = 1;
  path->last_name = path->names[0];
  SqlNode* list = nullptr;
  const KvStatus st = ResolveNamePath(ctx, path, &list);
  if (!KV_STS_SUCCESS(st)) return st;
  if (!sqlTypeIsList(sqlNodeType(list))) return sqlReportError(STS_KORVANE_LIST_EXPECTED, Statement(ctx), 0);
  SqlNode* node = sqlNewNode(ctx);
  node->kind = kSqlNodeFunction;
  node->function.function = 25;
  node->function.result.first = sqlListElementType(sqlNodeType(list));
  node->function.arguments = sqlNewListCell(ctx, sqlNewListCell(ctx, nullptr, index), list);
  sqlContextSetCurrentNode(ctx, node);
  return STS_KORVANE_SUCCESS;
}

// Wraps the current expression in a function node that carries the named class and takes the
// expression's place as root. An unknown class fails the statement and leaves the root unchanged.
KvStatus sqlTreatAsClass(SqlStatementContext* ctx, const char* class_name) {
  KvOid class_id = 0;
  const KvStatus st = KvCtxGetClass(sqlContextConnection(ctx), &class_id, class_name);
  if (!KV_STS_SUCCESS(st)) return sqlFailStatement(st, Statement(ctx));
  SqlNode* node = sqlNewNode(ctx);
  node->kind = kSqlNodeFunction;
  node->function.function = 29;
  node->function.result.first = KV_OID;
  node->function.class_id = class_id;
  node->function.name = sqlArenaString(ctx, "object");
  node->function.arguments = sqlNewListCell(ctx, nullptr, sqlExpressionRoot(ctx));
  sqlReplaceExpressionRoot(ctx, node);
  return STS_KORVANE_SUCCESS;
}

// Form 2 is a method call on the parenthesized expression; other forms read a member of it. The
// root is replaced only once the new node exists.
KvStatus sqlParenthesizedMember(SqlStatementContext* ctx, int32_t form, const char* name) {
  SqlNode* expression = sqlExpressionRoot(ctx);
  if (expression == nullptr) return sqlReportError(STS_KORVANE_SYNTAX_ERROR, Statement(ctx), 0);
  if (form == 2) {
    SqlNamePath* path = sqlPath(ctx);
    // The call has no path of its own, so its arguments are parked at depth 0 of the shared one.
    sqlTakeMethodArguments(ctx, path, 0);
    KvStatus st = sqlExpressionChecksNow(ctx) ? sqlCheckExpression(ctx, &expression) : STS_KORVANE_SUCCESS;
    SqlNode* call = nullptr;
    if (KV_STS_SUCCESS(st)) st = sqlExpressionMethodCall(ctx, expression, name, path->arguments[0], &call);
    if (!KV_STS_SUCCESS(st)) return st;
    sqlReplaceExpressionRoot(ctx, call);
    return STS_KORVANE_SUCCESS;
  }
  // When checks have to wait, the member becomes a deferred node over the expression, and
  // sqlResolveDeferredPath later checks the base before it looks up the name.
  if (!sqlExpressionChecksNow(ctx)) {
    SqlNamePath path{};
    path.last_name = sqlArenaString(ctx, name);
    SqlNode* deferred = NewDeferredPath(ctx, &path);
    deferred->column.base = expression;
    sqlReplaceExpressionRoot(ctx, deferred);
    return STS_KORVANE_SUCCESS;
  }
  // The check comes first because the member lookup depends on the expression's class and type.
  KvStatus st = sqlCheckExpression(ctx, &expression);
  SqlNode* member = nullptr;
  if (KV_STS_SUCCESS(st)) st = sqlMemberOfExpression(ctx, expression, name, &member);
  if (!KV_STS_SUCCESS(st)) return st;
  sqlReplaceExpressionRoot(ctx, member);
  return STS_KORVANE_SUCCESS;
}

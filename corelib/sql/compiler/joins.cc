// Joins: every joined class is reached from the main FROM class through a relationship,
// named by a join predicate (X.OID against Y.r) or found in the schema. Once the joins
// are linked, the paths of the query are rewritten as navigations (B.x, B joined from A
// through r, reads A.r.(B).x) and one navigation predicate per joined class is ANDed
// into WHERE.
#include <string>
#include <vector>

#include "kvsql/conditions.h"
#include "kvsql/expressions.h"
#include "kvsql/query.h"
#include "kvsql/schemalookups.h"
#include "kvsql/sqlactions.h"
#include "kvsql/sqlerrors.h"
#include "query_internal.h"

namespace {

constexpr const char* kPathTooLong = "too deep relationship navigations or cascaded methods";
// Function code that the select-list loop of ResolveSelectListForJoin skips, so such a node's
// arguments are not rewritten there.
constexpr int32_t kCountAllFunction = 2;

KvStatus Report(SqlStatementContext* ctx, KvStatus status) {
  return sqlReportError(status, sqlContextStatement(ctx), 0);
}

// A null text is replaced by an empty one, so the single text argument announced by the count 1 is
// a valid string.
KvStatus Report(SqlStatementContext* ctx, KvStatus status, const char* text) {
  return sqlReportError(status, sqlContextStatement(ctx), 1, text != nullptr ? text : "");
}

// Gives null for a path that hangs on a base expression, because its names do not start at a FROM
// class. The join entries are made only from nodes that passed this test, which is why the linking
// functions use the result unchecked.
SqlNamePath* PathOf(const SqlNode* node) {
  if (node == nullptr || node->kind != kSqlNodeDeferredPath || node->column.base != nullptr) return nullptr;
  return node->column.names;
}

// Exactly two names are wanted: X.OID qualifies, X.r.OID does not.
bool IsOidPath(const SqlNamePath* path) {
  return path != nullptr && path->count == 2 && sqlNamesEqual(path->names[1], "OID");
}

// Further names are allowed, so Y.r and Y.r.(C) both qualify. Whether the second name really is a
// relationship is decided later by RelationshipOf.
bool IsRelationshipPath(const SqlNamePath* path) {
  return path != nullptr && path->count >= 2 && !sqlNamesEqual(path->names[1], "OID");
}

// Any lookup failure counts as "not found". The main class and the joined classes live in separate
// lists, and callers tell the two roles apart by which lookup answers.
SqlFromItem* MainItem(SqlQueryBlock* query, const char* name) {
  SqlFromItem* item = nullptr;
  return KV_STS_SUCCESS(sqlFindFromItem(query->from_items, name, nullptr, 0, &item)) ? item : nullptr;
}

SqlFromItem* JoinedItem(SqlQueryBlock* query, const char* name) {
  SqlFromItem* item = nullptr;
  return KV_STS_SUCCESS(sqlFindFromItem(query->joined_items, name, nullptr, 0, &item)) ? item : nullptr;
}

// The name of a relationship's inverse ("KvInverseRelationship", then its "KvName").
KvStatus InverseName(SqlStatementContext* ctx, KvOid relationship, char** name) {
  KvContext* connection = sqlContextConnection(ctx);
  KvSize count = 1;
  KvOid inverse = 0;
  KvStatus st = KvCtxGetSuccessors(connection, &count, &inverse, relationship, "KvInverseRelationship");
  // The array has room for a single object, so ARRAYTOOSMALL is not treated as a failure; the test
  // below still refuses an empty answer.
  if (!KV_STS_SUCCESS(st) && !sqlSameCode(st, STS_KORVANE_ARRAYTOOSMALL)) return st;
  if (count == 0 || inverse == 0) return STS_KORVANE_INVALID_JOIN;
  std::string text;
  st = sqlReadObjectName(connection, inverse, &text);
  if (!KV_STS_SUCCESS(st)) return st;
  *name = sqlArenaString(ctx, text.c_str());
  return STS_KORVANE_SUCCESS;
}

// The relationship named name of the item's class (OID and attributes are none).
KvOid RelationshipOf(SqlStatementContext* ctx, const SqlFromItem* item, const char* name) {
  SqlSourceColumn* column = nullptr;
  if (!KV_STS_SUCCESS(sqlFindClassProperty(ctx, item, name, &column))) return 0;
  // A property that is not typed as a class reference is an attribute, and OID is excluded by its
  // pseudo property. Both give 0, which callers read as "no relationship".
  if (column->value_type != kSqlClassReference || column->property == kSqlPseudoOid) return 0;
  return column->property;
}

const char* ClassName(const SqlFromItem* item) { return item->source != nullptr ? item->source->name : nullptr; }

// The strings go through sqlArenaString, so a caller may pass text that ends with its own scope,
// as InferLink does with a local std::string. Setting linked is what lets RewritePath follow the
// link and the linking loops skip the item.
void SetLink(SqlStatementContext* ctx, SqlFromItem* item, const char* from, const char* relationship,
             const char* filter, int32_t only) {
  item->link.source_alias = sqlArenaString(ctx, from);
  item->link.relationship = sqlArenaString(ctx, relationship);
  item->link.class_filter = sqlArenaString(ctx, filter);
  item->link.only = only;
  item->linked = 1;
}

// A path's class filter after its relationship (its third name), or none.
const char* PathFilter(const SqlNamePath* path) { return path->count >= 3 ? path->names[2] : nullptr; }

// ---- Linking -----------------------------------------------------------------------------

int32_t CountJoined(const SqlQueryBlock* query) {
  int32_t count = 0;
  for (const SqlFromItem* item = query->joined_items; item != nullptr; item = item->next) ++count;
  return count;
}

// True as well when there are no joined items, so a query without them needs neither a linking
// pass nor inference.
bool AllLinked(const SqlQueryBlock* query) {
  for (const SqlFromItem* item = query->joined_items; item != nullptr; item = item->next) {
    if (!item->linked) return false;
  }
  return true;
}

// The join entries that name the main FROM class link their joined class.
void LinkFromMain(SqlStatementContext* ctx, SqlQueryBlock* query) {
  for (SqlJoinEntry* entry = query->joins; entry != nullptr; entry = entry->next) {
    // A class that already has a link keeps it. Entries are put at the head of the list, so of two
    // that relate the same class to the main class, the one analyzed last wins.
    if (!entry->involves_main || entry->target == nullptr || entry->target->linked) continue;
    const SqlNamePath* path = PathOf(entry->other);
    // For B.OID = A.r with A the main class, B gets source alias A and relationship r.
    // class_filter[2] is the flag of the third name, so it belongs to the filter PathFilter
    // returns.
    SetLink(ctx, entry->target, path->names[0], path->names[1], PathFilter(path), path->class_filter[2]);
    entry->used = 1;
  }
}

// One pass over the unlinked items: each is linked through an unused entry that relates
// it to a linked item. False when the pass links nothing.
KvStatus LinkingPass(SqlStatementContext* ctx, SqlQueryBlock* query, bool* progress) {
  *progress = false;
  for (SqlJoinEntry* entry = query->joins; entry != nullptr; entry = entry->next) {
    // Entries with the main class were settled by LinkFromMain, so both sides of the ones handled
    // here are joined items.
    if (entry->used || entry->involves_main) continue;
    const SqlNamePath* path = PathOf(entry->other);
    SqlFromItem* from = entry->source;  // the relationship's side
    SqlFromItem* to = entry->target;    // the OID's side
    // Forward case: for C.OID = B.r with B linked, C is reached from B through r. Links made
    // earlier in the same pass count already, so a chain in a favourable order is finished in one
    // pass.
    if (from->linked && !to->linked) {
      SetLink(ctx, to, sqlFromItemName(from), path->names[1], PathFilter(path), path->class_filter[2]);
    } else if (to->linked && !from->linked) {
      // Reverse case: for C.OID = B.r with C linked first, B must be reached from C, which takes
      // the inverse of r. The path's own filter describes C's side, so B's class name is the
      // filter instead.
      char* inverse = nullptr;
      const KvStatus st = InverseName(ctx, RelationshipOf(ctx, from, path->names[1]), &inverse);
      if (!KV_STS_SUCCESS(st)) return Report(ctx, STS_KORVANE_INVALID_JOIN);
      SetLink(ctx, from, sqlFromItemName(to), inverse, ClassName(from), 0);
    } else {
      // Both sides are linked, or neither is. In the second case the entry stays unused and gets
      // another chance in the next pass.
      continue;
    }
    entry->used = 1;
    *progress = true;
  }
  return STS_KORVANE_SUCCESS;
}

// The relationships of the collected items' classes that reach the item's class: exactly
// one links it.
KvStatus InferLink(SqlStatementContext* ctx, const std::vector<SqlFromItem*>& collected, SqlFromItem* item,
                   bool* linked) {
  KvContext* connection = sqlContextConnection(ctx);
  const KvOid target = sqlFromItemClass(item);
  SqlFromItem* from = nullptr;
  KvOid found = 0;
  int32_t candidates = 0;
  for (SqlFromItem* source : collected) {
    KvSize count = 0;
    KvOid* relationships = nullptr;
    KvStatus st = KvCtx_MGetAllRelationships(connection, &count, &relationships, sqlFromItemClass(source));
    if (!KV_STS_SUCCESS(st) && !sqlSameCode(st, STS_KORVANE_ARRAYTOOSMALL)) return st;
    for (KvSize i = 0; relationships != nullptr && i < count; ++i) {
      KvSize successor_count = 0;
      KvOid* successors = nullptr;
      st = KvCtxMGetSuccessors(connection, &successor_count, &successors, relationships[i], "KvSuccessors");
      bool reaches = false;
      // The loop stops at the first successor class that fits, so a relationship counts as one
      // candidate however many of its successors match.
      for (KvSize k = 0; successors != nullptr && k < successor_count && !reaches; ++k) {
        reaches = sqlClassIsSubclassOf(connection, target, successors[k]);
      }
      // The successor array is allocated by the call for this one relationship and is released
      // before the next is read.
      KvMFree(successors);
      if (reaches) {
        // Candidates are counted over all collected classes together: one fitting relationship on
        // A and one on B make two, which leaves the choice open.
        ++candidates;
        from = source;
        found = relationships[i];
      }
    }
    KvMFree(relationships);
  }
  *linked = false;
  // Not an error here. With no candidate, the item may get one after more classes are collected;
  // with several, it cannot be settled later, since the collection only grows.
  if (candidates != 1) return STS_KORVANE_SUCCESS;
  std::string name;
  const KvStatus st = sqlReadObjectName(connection, found, &name);
  if (!KV_STS_SUCCESS(st)) return st;
  // The item's own class becomes the filter, because the relationship may be declared to reach a
  // more general class.
  SetLink(ctx, item, sqlFromItemName(from), name.c_str(), ClassName(item), 0);
  *linked = true;
  return STS_KORVANE_SUCCESS;
}

KvStatus InferJoinRelationships(SqlStatementContext* ctx, SqlQueryBlock* query) {
  // Inference starts from the main class and the classes that join predicates have already linked,
  // since a link must come from something reachable.
  std::vector<SqlFromItem*> collected{query->from_items};
  for (SqlFromItem* item = query->joined_items; item != nullptr; item = item->next) {
    if (item->linked) collected.push_back(item);
  }
  const int32_t rounds = CountJoined(query);
  // A round that goes on links at least one item, so as many rounds as there are joined items are
  // enough.
  for (int32_t round = 0; round < rounds && !AllLinked(query); ++round) {
    bool progress = false;
    for (SqlFromItem* item = query->joined_items; item != nullptr; item = item->next) {
      if (item->linked) continue;
      bool linked = false;
      const KvStatus st = InferLink(ctx, collected, item, &linked);
      // This comes from reading the schema, so it is recorded with sqlFailStatement; a join that
      // cannot be worked out is reported as INVALID_JOIN below.
      if (!KV_STS_SUCCESS(st)) return sqlFailStatement(st, sqlContextStatement(ctx));
      if (linked) {
        // The new item is a possible source at once for the items after it in the list, while
        // those before it wait for the next round. List order can therefore decide whether an item
        // still has a single candidate when its turn comes.
        collected.push_back(item);
        progress = true;
      }
    }
    if (!progress) break;
  }
  return AllLinked(query) ? STS_KORVANE_SUCCESS : Report(ctx, STS_KORVANE_INVALID_JOIN);
}

// Explicit predicates come first: those with the main class, then chains between joined classes.
// The schema is searched only for what remains unlinked, so an inferred relationship does not
// replace a stated one.
KvStatus LinkJoinedClasses(SqlStatementContext* ctx, SqlQueryBlock* query) {
  LinkFromMain(ctx, query);
  const int32_t passes = CountJoined(query);
  for (int32_t pass = 0; pass < passes && !AllLinked(query); ++pass) {
    bool progress = false;
    const KvStatus st = LinkingPass(ctx, query, &progress);
    if (!KV_STS_SUCCESS(st)) return st;
    if (!progress) break;
  }
  return AllLinked(query) ? STS_KORVANE_SUCCESS : InferJoinRelationships(ctx, query);
}

// ---- Rewriting paths ---------------------------------------------------------------------------

// Moves every name of the path by shift depths (with its class filter flag and, within
// the argument-list slots, its argument list); a name or argument list pushed beyond the
// path's room refuses the statement.
KvStatus ShiftPath(SqlStatementContext* ctx, SqlNamePath* path, int32_t shift) {
  if (path->count + shift > kSqlPathNames) return sqlTooComplex(ctx, kPathTooLong);
  // The slots that would fall off the end must be empty. With shift 1 that is the last slot, with
  // shift 2 the last two; the depth test covers a shift larger than the number of slots.
  for (int32_t depth = kSqlPathArgumentSlots - shift; depth < kSqlPathArgumentSlots; ++depth) {
    if (depth >= 0 && path->arguments[depth] != nullptr) return sqlTooComplex(ctx, kPathTooLong);
  }
  // Runs from the last name down so that no name is overwritten before it has moved: with two
  // names and shift 1, names[1] goes to 2 before names[0] goes to 1.
  for (int32_t depth = path->count - 1; depth >= 0; --depth) {
    path->names[depth + shift] = path->names[depth];
    path->class_filter[depth + shift] = path->class_filter[depth];
    if (depth + shift < kSqlPathArgumentSlots) path->arguments[depth + shift] = path->arguments[depth];
  }
  // The front places still hold the flags and argument lists of the names that moved away. The
  // names themselves are left for the caller to fill in.
  for (int32_t depth = 0; depth < shift; ++depth) {
    path->class_filter[depth] = 0;
    path->arguments[depth] = nullptr;
  }
  path->count += shift;
  // A negative depth means the path has no method (NewPath sets -1) and must stay negative.
  if (path->method_depth >= 0) path->method_depth += shift;
  return STS_KORVANE_SUCCESS;
}

// A path of one property name gets the FROM class that has the property in front.
KvStatus QualifySingleName(SqlStatementContext* ctx, SqlQueryBlock* query, SqlNamePath* path) {
  const char* name = path->names[0];
  // A name that is itself a FROM item is not a property and keeps its single name; RewritePath
  // then stops on the unchanged count.
  if (JoinedItem(query, name) != nullptr || MainItem(query, name) != nullptr) return STS_KORVANE_SUCCESS;
  SqlFromItem* owner = nullptr;
  int32_t owners = 0;
  SqlSourceColumn* column = nullptr;
  std::vector<SqlFromItem*> items{query->from_items};
  for (SqlFromItem* item = query->joined_items; item != nullptr; item = item->next) items.push_back(item);
  for (SqlFromItem* item : items) {
    // Two owners already make the name ambiguous, so the search ends there.
    if (owners >= 2) break;
    if (item != nullptr && KV_STS_SUCCESS(sqlFindClassProperty(ctx, item, name, &column))) {
      owner = item;
      ++owners;
    }
  }
  if (owners == 0) return Report(ctx, STS_KORVANE_INVALID_PROPERTY, name);
  if (owners > 1) return Report(ctx, STS_KORVANE_AMBIGUOUS_IDENTIFIER);
  // ShiftPath frees names[0] for the owner: x, found only in B, becomes B.x. RewritePath then goes
  // on to replace B by its link.
  const KvStatus st = ShiftPath(ctx, path, 1);
  if (!KV_STS_SUCCESS(st)) return st;
  path->names[0] = sqlArenaString(ctx, sqlFromItemName(owner));
  return STS_KORVANE_SUCCESS;
}

KvStatus RewritePath(SqlStatementContext* ctx, SqlQueryBlock* query, SqlNamePath* path) {
  if (path->count == 0) return STS_KORVANE_SUCCESS;
  // The '*' of COUNT(*) (in HAVING too) counts the rows, whichever class they start at.
  if (path->count == 1 && (path->all || sqlNamesEqual(path->names[0], "*"))) return STS_KORVANE_SUCCESS;
  if (path->count == 1 && !path->all) {
    const KvStatus st = QualifySingleName(ctx, query, path);
    if (!KV_STS_SUCCESS(st) || path->count == 1) return st;
  }
  // Every link leads towards the main class: at most one step per joined item.
  for (int32_t steps = 0; steps <= CountJoined(query); ++steps) {
    // A path that already starts at the main class is left alone, so rewriting a path twice does
    // no harm.
    if (MainItem(query, path->names[0]) != nullptr) return STS_KORVANE_SUCCESS;
    SqlFromItem* joined = JoinedItem(query, path->names[0]);
    if (joined == nullptr || !joined->linked) break;
    const SqlJoinLink& link = joined->link;
    // Example with a filter: B.x, B linked from A through r, has 2 names and is shifted by 2. The
    // old B lands at index 2 and is overwritten by the filter, giving A.r.(B).x with 4 names.
    // Without a filter the shift is 1 and the result is A.r.x. If A is itself a joined item, the
    // next round replaces it the same way.
    const int32_t front = link.class_filter != nullptr ? 3 : 2;
    // The joined item's own name gives way to the link.
    const KvStatus st = ShiftPath(ctx, path, front - 1);
    if (!KV_STS_SUCCESS(st)) return st;
    path->names[0] = link.source_alias;
    path->names[1] = link.relationship;
    if (link.class_filter != nullptr) {
      path->names[2] = link.class_filter;
      path->class_filter[2] = link.only;
    }
  }
  // Reached when the first name is no FROM item, or a joined item without a link; the message
  // names the first name as it stands after the replacements so far.
  return Report(ctx, STS_KORVANE_INVALID_PROPERTY, path->names[0]);
}

KvStatus RewriteNode(SqlStatementContext* ctx, SqlQueryBlock* query, SqlNode* node, int32_t depth);

KvStatus RewriteList(SqlStatementContext* ctx, SqlQueryBlock* query, SqlValueItem* items, int32_t depth) {
  for (SqlValueItem* cell = items; cell != nullptr; cell = cell->next) {
    const KvStatus st = RewriteNode(ctx, query, static_cast<SqlNode*>(cell->item), depth + 1);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus RewriteNode(SqlStatementContext* ctx, SqlQueryBlock* query, SqlNode* node, int32_t depth) {
  if (node == nullptr) return STS_KORVANE_SUCCESS;
  // Bounds the recursion, and with it the stack used for deeply nested expressions.
  if (depth > kSqlMaxNesting) return sqlTooComplex(ctx, "expression nested too deep");
  switch (node->kind) {
    case kSqlNodeDeferredPath: {
      // The names after a base expression are relative to it, so only the base can contain paths
      // that start at a FROM class.
      if (node->column.base != nullptr) return RewriteNode(ctx, query, node->column.base, depth + 1);
      SqlNamePath* path = node->column.names;
      if (path == nullptr) return STS_KORVANE_SUCCESS;
      // Arguments of methods in the path are expressions with paths of their own. They are
      // rewritten while still in their original slots, before RewritePath may shift them.
      for (int32_t slot = 0; slot < kSqlPathArgumentSlots; ++slot) {
        const KvStatus st = RewriteList(ctx, query, path->arguments[slot], depth);
        if (!KV_STS_SUCCESS(st)) return st;
      }
      return RewritePath(ctx, query, path);
    }
    case kSqlNodeOperator:
    case kSqlNodeClosedGroup: {
      KvStatus st = RewriteNode(ctx, query, node->op.left, depth + 1);
      // The right operand is followed only for the binary form.
      if (KV_STS_SUCCESS(st) && node->op.form == kSqlBinary) st = RewriteNode(ctx, query, node->op.right, depth + 1);
      return st;
    }
    case kSqlNodeFunction:
      return RewriteList(ctx, query, node->function.arguments, depth);
    case kSqlNodeValueItem:
      return RewriteNode(ctx, query, node->item.value, depth + 1);
    case kSqlNodeObjectList: {
      KvStatus st = RewriteList(ctx, query, node->objects.items, depth);
      if (KV_STS_SUCCESS(st)) st = RewriteNode(ctx, query, node->objects.left, depth + 1);
      if (KV_STS_SUCCESS(st)) st = RewriteNode(ctx, query, node->objects.right, depth + 1);
      return st;
    }
    default:
      return STS_KORVANE_SUCCESS;
  }
}

// ---- Select list and WHERE ---------------------------------------------------------------------

SqlNamePath* NewPath(SqlStatementContext* ctx) {
  auto* path = sqlNewRecord<SqlNamePath>(ctx);
  path->method_depth = -1;
  return path;
}

// The path must be complete and have at least one name, because its last name, count and all flag
// are read here.
SqlNode* NewDeferred(SqlStatementContext* ctx, SqlNamePath* path) {
  SqlNode* node = sqlNewNode(ctx);
  node->kind = kSqlNodeDeferredPath;
  node->column.names = path;
  node->column.attribute_type = path->all ? kSqlPathAsterisk : kSqlPathMarker;
  node->column.working_type = node->column.attribute_type;
  path->last_name = path->names[path->count - 1];
  node->column.name = path->last_name;
  return node;
}

// Builds B.*, which starts at the joined class; the rewriting loop of ResolveSelectListForJoin
// later turns it into a navigation such as A.r.(B).*.
SqlNode* AllOf(SqlStatementContext* ctx, const SqlFromItem* item) {
  SqlNamePath* path = NewPath(ctx);
  path->names[0] = sqlArenaString(ctx, sqlFromItemName(item));
  path->names[1] = sqlArenaString(ctx, "*");
  path->count = 2;
  path->all = 1;
  return NewDeferred(ctx, path);
}

// True for a bare *, not for B.*, which has two names.
bool IsLoneAll(const SqlNode* node) {
  const SqlNamePath* path = PathOf(node);
  return path != nullptr && path->count == 1 && path->all;
}

KvStatus ResolveSelectListForJoin(SqlStatementContext* ctx, SqlQueryBlock* query) {
  SqlQueryPart* part = query->current_part;
  // A leading * stands for the main class and every joined class: with A, B and C it becomes A.*,
  // B.*, C.*. The first cell is reused for A.*, new cells follow for the others, and the items
  // after the * are hooked on again at the end.
  if (part->items != nullptr && IsLoneAll(static_cast<SqlNode*>(part->items->item))) {
    SqlValueItem* rest = part->items->next;
    part->items->item = AllOf(ctx, query->from_items);
    SqlValueItem** link = &part->items->next;
    for (SqlFromItem* item = query->joined_items; item != nullptr; item = item->next) {
      *link = sqlNewListCell(ctx, nullptr, AllOf(ctx, item));
      link = &(*link)->next;
    }
    *link = rest;
  }
  for (SqlValueItem* cell = part->items; cell != nullptr; cell = cell->next) {
    auto* node = static_cast<SqlNode*>(cell->item);
    if (node->kind == kSqlNodeFunction && node->function.function == kCountAllFunction) continue;
    if (IsLoneAll(node)) continue;
    // Needs the links to be set, since an unlinked joined class makes RewritePath refuse the path.
    const KvStatus st = RewriteNode(ctx, query, node, 1);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  return STS_KORVANE_SUCCESS;
}

// The navigation of every joined class must reach an object of that class: the object
// its link reaches IS OF the class, ANDed into WHERE. The test walks the navigation, so
// that each row of the query is one linked object of every joined class.
KvStatus JoinConditionsToWhere(SqlStatementContext* ctx, SqlQueryBlock* query) {
  SqlQueryPart* part = query->current_part;
  for (SqlFromItem* item = query->joined_items; item != nullptr; item = item->next) {
    const SqlJoinLink& link = item->link;
    // The link's class filter, when it names a class (a longer path names a relationship
    // there), else the joined item's own class.
    SqlNode* classes = nullptr;
    // A third name that is not a class makes sqlClassListOperand fail. That failure is not
    // reported; it only selects the item's own class below.
    const bool filtered = link.class_filter != nullptr &&
                          KV_STS_SUCCESS(sqlClassListOperand(ctx, link.class_filter, link.only, &classes));
    if (!filtered) {
      const KvStatus st = sqlClassListOperand(ctx, ClassName(item), item->source->desc.only, &classes);
      if (!KV_STS_SUCCESS(st)) return sqlFailStatement(st, sqlContextStatement(ctx));
    }
    // For B linked from A through r with filter B, the predicate reads A.r.(B).OID IS OF B. The
    // source may itself be a joined item, as in B.s.(C).OID; CheckWhereNode rewrites it later to
    // start at the main class.
    SqlNamePath* path = NewPath(ctx);
    path->names[path->count++] = link.source_alias;
    path->names[path->count++] = link.relationship;
    if (filtered) {
      // The flag must be stored before count moves on, so that it shares the filter's index.
      path->class_filter[path->count] = link.only;
      path->names[path->count++] = link.class_filter;
    }
    path->names[path->count++] = sqlArenaString(ctx, "OID");
    SqlConditionNode* predicate = sqlNewPredicate(ctx, NewDeferred(ctx, path), kSqlIsOf, classes);
    // The user's condition stays as the left operand; without one, the first navigation predicate
    // becomes the whole WHERE.
    part->where = part->where != nullptr ? sqlNewConditionNode(ctx, kSqlAnd, part->where, predicate) : predicate;
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus CheckWhereNode(SqlStatementContext* ctx, SqlQueryBlock* query, SqlConditionNode* node, int32_t depth) {
  if (node == nullptr) return STS_KORVANE_SUCCESS;
  if (depth > kSqlMaxNesting) return sqlTooComplex(ctx, "search condition nested too deep");
  if (node->kind == kSqlConditionConnective) {
    const KvStatus st = CheckWhereNode(ctx, query, node->left, depth + 1);
    return KV_STS_SUCCESS(st) ? CheckWhereNode(ctx, query, node->right, depth + 1) : st;
  }
  if (node->kind != kSqlConditionPredicate) return STS_KORVANE_SUCCESS;
  // Each operand is rewritten before it is checked, so the check sees a path from the main class
  // and not a joined alias. The predicate as a whole is checked last, when both operands have
  // passed.
  KvStatus st = RewriteNode(ctx, query, node->left_operand, 1);
  if (KV_STS_SUCCESS(st)) st = sqlCheckExpression(ctx, &node->left_operand);
  if (KV_STS_SUCCESS(st)) st = RewriteNode(ctx, query, node->right_operand, 1);
  if (KV_STS_SUCCESS(st)) st = sqlCheckExpression(ctx, &node->right_operand);
  if (KV_STS_SUCCESS(st)) {
    st = sqlCheckPredicateReport(ctx, node->left_operand, node->right_operand, &node->op, true);
  }
  return st;
}

// The order matters: the select list and the navigation predicates read the links, and the WHERE
// check must come after those predicates are added so that they are rewritten and checked too.
KvStatus ResolveJoinQuery(SqlStatementContext* ctx, SqlQueryBlock* query) {
  KvStatus st = LinkJoinedClasses(ctx, query);
  if (KV_STS_SUCCESS(st)) st = ResolveSelectListForJoin(ctx, query);
  if (!KV_STS_SUCCESS(st)) return st;
  // Set before the remaining steps, so sqlEndWhereClause does not resolve the same joins again,
  // even if one of them fails.
  query->from_resolved = 1;
  st = sqlEndFrom(ctx);
  if (!KV_STS_SUCCESS(st)) return st;
  st = JoinConditionsToWhere(ctx, query);
  if (!KV_STS_SUCCESS(st)) return st;
  // The WHERE tree is checked as WHERE, also where an UPDATE resolves its joins before SET.
  const int32_t in_where = query->in_where;
  query->in_where = 1;
  st = CheckWhereNode(ctx, query, query->first_part->where, 1);
  // The earlier value comes back also when the check failed.
  query->in_where = in_where;
  return st;
}

}  // namespace

// A predicate that does not have the form of a join gives success with is_join false and remains
// an ordinary condition. Failure means that it has the form, but the named property is no
// relationship or the needed inverse cannot be found.
KvStatus sqlAnalyzeJoinPredicate(SqlStatementContext* ctx, SqlConditionNode* predicate, bool* is_join) {
  *is_join = false;
  SqlQueryBlock* query = sqlNearestQuery(ctx);
  if (query == nullptr || predicate == nullptr || predicate->kind != kSqlConditionPredicate) {
    return STS_KORVANE_SUCCESS;
  }
  if (predicate->op != kSqlEq && predicate->op != kSqlNe) return STS_KORVANE_SUCCESS;
  SqlNode* oid_side = predicate->left_operand;
  SqlNode* relationship_side = predicate->right_operand;
  // The OID may stand on either side, so the operands are put in order first. If neither is an OID
  // path, the test below ends the analysis.
  if (!IsOidPath(PathOf(oid_side))) std::swap(oid_side, relationship_side);
  SqlNamePath* x = PathOf(oid_side);
  SqlNamePath* y = PathOf(relationship_side);
  if (!IsOidPath(x) || !IsRelationshipPath(y) || sqlNamesEqual(x->names[0], y->names[0])) {
    return STS_KORVANE_SUCCESS;
  }
  SqlFromItem* x_main = MainItem(query, x->names[0]);
  SqlFromItem* x_joined = JoinedItem(query, x->names[0]);
  SqlFromItem* y_main = MainItem(query, y->names[0]);
  SqlFromItem* y_joined = JoinedItem(query, y->names[0]);
  SqlFromItem* y_item = y_main != nullptr ? y_main : y_joined;
  if (y_item == nullptr) return STS_KORVANE_SUCCESS;
  // When Y is a joined class, X must be a known FROM item; otherwise there is nothing to relate it
  // to.
  if (y_main == nullptr && x_main == nullptr && x_joined == nullptr) return STS_KORVANE_SUCCESS;
  const KvOid relationship = RelationshipOf(ctx, y_item, y->names[1]);
  if (relationship == 0) return Report(ctx, STS_KORVANE_INVALID_SCALAR_VALUE);
  SqlJoinEntry* entry = sqlNewRecord<SqlJoinEntry>(ctx);
  entry->predicate = predicate;
  entry->other = relationship_side;
  entry->source = y_item;
  if (y_main != nullptr) {
    // Y.r belongs to the main class, so the link already has the right direction and LinkFromMain
    // can use it as written.
    entry->involves_main = x_joined != nullptr ? 1 : 0;
    entry->target = x_joined;
  } else if (x_main != nullptr) {
    // The link must start at the main class: Y.r = X.OID reads X.inverse(r) = Y.OID.
    char* inverse = nullptr;
    const KvStatus st = InverseName(ctx, relationship, &inverse);
    if (!KV_STS_SUCCESS(st)) return Report(ctx, STS_KORVANE_INVALID_JOIN);
    y->names[0] = x->names[0];
    y->names[1] = inverse;
    // The path now starts at the main class, so LinkFromMain reads its first two names just as for
    // an entry written in that direction.
    entry->involves_main = 1;
    entry->source = x_main;
    entry->target = y_joined;
  } else {
    // Both classes are joined ones. Which of them is reached first is not known yet, so
    // LinkingPass picks the direction.
    entry->target = x_joined;
  }
  // Happens when Y is the main class and X is not a joined item: there is no class to link, so the
  // predicate is not a join.
  if (entry->target == nullptr) return STS_KORVANE_SUCCESS;
  const char* filter = PathFilter(y);
  entry->joined_class = sqlArenaString(ctx, filter != nullptr ? filter : ClassName(entry->target));
  entry->next = query->joins;
  query->joins = entry;
  *is_join = true;
  return STS_KORVANE_SUCCESS;
}

bool sqlJoinAnalyzePredicate(SqlStatementContext* ctx, SqlConditionNode* predicate) {
  bool is_join = false;
  const KvStatus st = sqlAnalyzeJoinPredicate(ctx, predicate, &is_join);
  if (!KV_STS_SUCCESS(st)) {
    SqlQueryWork* work = sqlQueryWork(ctx);
    // The result can only say whether the predicate is a join, so the failure is kept in the query
    // work for sqlEndWhereClause to return. The first one is kept, later ones are dropped.
    if (work->join_failure == 0) work->join_failure = st;
  }
  return is_join;
}

// For expressions outside WHERE handling. The joins must be linked before the call, since a path
// from an unlinked joined class is refused.
KvStatus sqlResolveJoinPaths(SqlStatementContext* ctx, SqlNode* node) {
  SqlQueryBlock* query = sqlNearestQuery(ctx);
  if (query == nullptr) return STS_KORVANE_SUCCESS;
  return RewriteNode(ctx, query, node, 1);
}

KvStatus sqlEndWhereClause(SqlStatementContext* ctx) {
  SqlQueryBlock* query = ctx->current_query;
  if (query == nullptr) return STS_KORVANE_SUCCESS;
  const KvStatus failure = sqlQueryWork(ctx)->join_failure;
  KvStatus st = failure != 0 ? failure : STS_KORVANE_SUCCESS;
  // A failure kept from the predicates prevents the resolution. Joins already resolved earlier are
  // not resolved again, which would add the navigation predicates a second time.
  if (KV_STS_SUCCESS(st) && query->join && !query->from_resolved) st = ResolveJoinQuery(ctx, query);
  // Cleared on failure too, so later clauses are not treated as part of WHERE.
  query->in_where = 0;
  return st;
}

KvStatus sqlAddJoinCondition(SqlStatementContext* ctx) {
  SqlQueryBlock* query = ctx->current_query;
  if (query == nullptr) return STS_KORVANE_SUCCESS;
  bool is_join = false;
  const KvStatus st = sqlAnalyzeJoinPredicate(ctx, query->current_predicate, &is_join);
  if (!KV_STS_SUCCESS(st)) return st;
  // Here the condition must be a join, unlike in sqlJoinAnalyzePredicate, where a predicate that
  // is none is simply an ordinary condition.
  if (!is_join) return Report(ctx, STS_KORVANE_INVALID_JOIN);
  // This flag is what makes sqlEndWhereClause resolve the joins.
  query->join = 1;
  return STS_KORVANE_SUCCESS;
}

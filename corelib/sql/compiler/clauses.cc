// The clauses of queries and data changes: INSERT and UPDATE targets and values, INTO,
// LIMIT and OFFSET, ORDER BY, GROUP BY and HAVING.
#include <string>
#include <vector>

#include "kvobjects/statement.h"
#include "kvsql/query.h"
#include "kvsql/expressions.h"
#include "query_internal.h"
#include "kvsql/schemalookups.h"
#include "kvsql/sqlactions.h"
#include "kvsql/sqlerrors.h"

namespace {

// Hands back the status that sqlReportError returns, so a check can report and leave in a single
// return statement.
KvStatus Report(SqlStatementContext* ctx, KvStatus status) {
  return sqlReportError(status, sqlContextStatement(ctx), 0);
}

// The count passed ahead of the arguments is taken from the parameter pack, so it cannot drift
// from the number of arguments really given.
template <typename... Args>
KvStatus Report(SqlStatementContext* ctx, KvStatus status, const Args&... args) {
  return sqlReportError(status, sqlContextStatement(ctx), static_cast<int>(sizeof...(Args)), args...);
}

// Type code 0 and a code without a name both read "Unknown", so the messages built in CheckValue
// get a real string in either case.
const char* TypeName(int32_t type) {
  const char* name = type != 0 ? KvTypeToString(type) : nullptr;
  return name != nullptr ? name : "Unknown";
}

// The item is made without a value. A null value marks a column as open: sqlAddValue looks for
// that mark and sqlCheckInsertValues refuses what still carries it.
SqlNode* NewTargetItem(SqlStatementContext* ctx, SqlNode* target) {
  SqlNode* item = sqlNewNode(ctx);
  item->kind = kSqlNodeValueItem;
  item->item.target = target;
  return item;
}

// The FROM item a column node records (null for none).
const SqlFromItem* ColumnItem(const SqlNode* node) {
  return node != nullptr && node->kind == kSqlNodeColumn ? static_cast<const SqlFromItem*>(node->column.source)
                                                         : nullptr;
}

// A node that is no column, or a column without a FROM item, counts as not navigated. Callers may
// therefore use ColumnItem without a null test once this has returned true.
bool ReachedByNavigation(const SqlNode* node) {
  const SqlFromItem* item = ColumnItem(node);
  return item != nullptr && item->depth > 0;
}

// The property a grouping or ordering column stands for: CLASS_NAME counts as CLASS_ID.
KvOid GroupedProperty(KvOid property) { return property == kSqlPseudoClassName ? kSqlPseudoClassId : property; }

// Group entries already hold the mapped property, since sqlAddGroupItem stores it that way, so
// just the argument is mapped here. With GROUP BY CLASS_ID, ORDER BY CLASS_NAME is found.
bool Grouped(const SqlQueryPart* part, KvOid property) {
  for (const SqlOrderEntry* g = part->group_by; g != nullptr; g = g->next) {
    if (g->property == GroupedProperty(property)) return true;
  }
  return false;
}

// Both sides are mapped because an order entry keeps the property as it was written. ORDER BY
// CLASS_NAME thus covers a group key stored as CLASS_ID.
bool Ordered(const SqlQueryBlock* query, KvOid property) {
  for (const SqlOrderEntry* o = query->order_by; o != nullptr; o = o->next) {
    if (GroupedProperty(o->property) == GroupedProperty(property)) return true;
  }
  return false;
}

// Columns of these type codes are refused as group keys by sqlAddGroupItem.
bool IsBinaryType(int32_t type) { return (type >= 5 && type <= 7) || type == 39; }

// Whether every class of value is one of the relationship's successor classes or a
// subclass of one.
KvStatus ValueClassesAccepted(SqlStatementContext* ctx, SqlNode* value, KvOid relationship, bool* accepted) {
  KvContext* connection = sqlContextConnection(ctx);
  KvSize count = 0;
  KvOid* successors = nullptr;
  KvStatus st = KvCtxMGetSuccessors(connection, &count, &successors, relationship, "KvSuccessors");
  // The array-too-small code does not count as a failure here; the count and the array are used as
  // they came back.
  if (sqlSameCode(st, STS_KORVANE_ARRAYTOOSMALL)) st = STS_KORVANE_SUCCESS;
  if (!KV_STS_SUCCESS(st)) return st;
  std::vector<KvOid> classes;
  sqlCollectClasses(ctx, value, &classes);
  *accepted = true;
  // One class that does not fit is enough to refuse the value. With the successor class Person and
  // a value of classes Student (under Person) and Car, Student fits, Car does not, and accepted
  // ends false. A value that yields no class is accepted.
  for (KvOid c : classes) {
    bool fits = false;
    for (KvSize i = 0; successors != nullptr && i < count && !fits; ++i) {
      fits = sqlClassIsSubclassOf(connection, c, successors[i]);
    }
    if (!fits) *accepted = false;
  }
  // The successor array is owned here and has to be released after the last comparison.
  KvMFree(successors);
  return STS_KORVANE_SUCCESS;
}

// Checks by the form of the value first and by its classes second. Outside a method or block the
// check ends after the form, so a value with classes foreign to the relationship passes at this
// point.
KvStatus CheckRelationshipValue(SqlStatementContext* ctx, const SqlNode* target, SqlNode* value) {
  // The OID column also has the class reference type and so arrives here, but it cannot be
  // assigned.
  if (target->column.property == kSqlPseudoOid) return Report(ctx, STS_KORVANE_TYPENOTALLOWED, "OID");
  const bool objects = value->kind == kSqlNodeObjectList ||
                       (value->kind == kSqlNodeVariable && sqlNodeType(value) == kSqlOidList) ||
                       sqlNodeType(value) == kSqlClassReference;
  if (!objects) return Report(ctx, STS_KORVANE_TYPEMISMATCH);
  if (!sqlInCompoundStatement(ctx)) return STS_KORVANE_SUCCESS;
  bool accepted = false;
  const KvStatus st = ValueClassesAccepted(ctx, value, target->column.property, &accepted);
  if (!KV_STS_SUCCESS(st)) return sqlFailStatement(st, sqlContextStatement(ctx));
  if (!accepted) return Report(ctx, STS_KORVANE_INVALSUCCESSOR, "Source selection", "the target relationship");
  return STS_KORVANE_SUCCESS;
}

// A missing target or value passes, since there is nothing to compare. Relationships are split off
// before the comparison of types because they are judged by the classes of the value.
KvStatus CheckValue(SqlStatementContext* ctx, const SqlNode* target, SqlNode* value) {
  if (target == nullptr || value == nullptr) return STS_KORVANE_SUCCESS;
  const int32_t target_type = sqlNodeType(target);
  if (target_type == kSqlClassReference) return CheckRelationshipValue(ctx, target, value);
  const int32_t value_type = sqlNodeType(value);
  // An attribute of type KV_ANY takes a value of any type.
  if (target_type == KV_ANY) return STS_KORVANE_SUCCESS;
  if (!sqlTypesComparable(target_type, value_type)) {
    return Report(ctx, STS_KORVANE_INCOMPTYPE, TypeName(value_type), TypeName(target_type));
  }
  return STS_KORVANE_SUCCESS;
}

}  // namespace

// Climbs through the enclosing contexts, so a statement nested in a method body is recognized at
// whatever depth it stands.
bool sqlInStoredMethod(SqlStatementContext* ctx) {
  for (SqlStatementContext* scope = ctx; scope != nullptr; scope = scope->parent) {
    if (scope->in_method_body || scope->method_body) return true;
  }
  return false;
}

// The block flag is read from the given context alone, whereas the method test also covers its
// parents.
bool sqlInCompoundStatement(SqlStatementContext* ctx) { return sqlInStoredMethod(ctx) || ctx->dml_in_block; }

// ---- INSERT and UPDATE ---------------------------------------------------------------------

KvStatus sqlAddTargetColumn(SqlStatementContext* ctx) {
  SqlQueryBlock* query = ctx->current_query;
  if (query == nullptr) return STS_KORVANE_SUCCESS;
  // The column just parsed is taken out of the current node and wrapped. The wrapper then becomes
  // the current node and is also appended to the query's items, where sqlAddValue finds it.
  SqlNode* item = NewTargetItem(ctx, sqlContextTakeCurrentNode(ctx));
  sqlContextSetCurrentNode(ctx, item);
  // The same action serves both statements. An UPDATE has its flag set beforehand, so what is left
  // must be an INSERT.
  if (!query->update) query->insert = 1;
  sqlAppendQueryItem(ctx, item);
  return STS_KORVANE_SUCCESS;
}

// Without a column list, the targets are made up from the columns of the first FROM item, in their
// stored order. For a class with OID, Name, Age and a relationship Parent, VALUES then fills Name
// and Age. With a column list the targets exist already and just the insert flag is set.
KvStatus sqlBeginValues(SqlStatementContext* ctx, int32_t columns_given) {
  SqlQueryBlock* query = ctx->current_query;
  if (query == nullptr) return STS_KORVANE_SUCCESS;
  query->insert = 1;
  SqlFromItem* item = query->from_items;
  if (columns_given || item == nullptr || item->source == nullptr) return STS_KORVANE_SUCCESS;
  for (SqlSourceColumn* c = item->source->columns; c != nullptr; c = c->next) {
    const bool pseudo = c->property == kSqlPseudoOid || c->property == kSqlPseudoClassName ||
                        c->property == kSqlPseudoClassId;
    // Pseudo columns and relationships get no target, so a VALUES list without column names must
    // not count them.
    if (pseudo || c->value_type == kSqlClassReference) continue;
    SqlNode* column =
        sqlNewColumnNode(ctx, c->name, nullptr, c->value_type, sqlFromItemClass(item), c->property, item);
    sqlAppendQueryItem(ctx, NewTargetItem(ctx, column));
  }
  return STS_KORVANE_SUCCESS;
}

// Pairs values with targets by position: each call fills the first item that is still open. For
// INSERT (A, B) the first value goes to A, the second to B, and a third finds no open item and is
// refused.
KvStatus sqlAddValue(SqlStatementContext* ctx, int32_t selection_value) {
  SqlQueryPart* part = sqlCurrentQueryPart(ctx);
  if (part == nullptr) return STS_KORVANE_SUCCESS;
  // The value is taken from its source before an open target is sought, so it is used up even when
  // the call ends in an error.
  SqlNode* value = selection_value ? sqlContextTakeCurrentNode(ctx) : sqlPopExpression(ctx);
  SqlNode* open = nullptr;
  for (SqlValueItem* cell = part->items; cell != nullptr && open == nullptr; cell = cell->next) {
    SqlNode* item = static_cast<SqlNode*>(cell->item);
    if (item->kind == kSqlNodeValueItem && item->item.value == nullptr) open = item;
  }
  if (open == nullptr) return Report(ctx, STS_KORVANE_TOO_MANY_VALUES);
  // A missing value becomes a NULL constant, because a null pointer would leave the column open
  // and the next value would land in it.
  if (value == nullptr) value = sqlNewTypedConstant(ctx, KV_NULL, 0, 0);
  // The value is kept whatever the check finds; the failure is reported.
  open->item.value = value;
  return CheckValue(ctx, open->item.target, value);
}

// Travels the path of a selection value: the constant is made the current node, and the argument 1
// makes sqlAddValue fetch it from there.
KvStatus sqlAddNullValue(SqlStatementContext* ctx) {
  sqlContextSetCurrentNode(ctx, sqlNewTypedConstant(ctx, KV_NULL, 0, 0));
  return sqlAddValue(ctx, 1);
}

// Belongs after the last value has been added. For INSERT (A, B) with one value, B is still open
// and the statement is refused.
KvStatus sqlCheckInsertValues(SqlStatementContext* ctx) {
  const SqlQueryPart* part = sqlCurrentQueryPart(ctx);
  if (part == nullptr) return STS_KORVANE_SUCCESS;
  for (const SqlValueItem* cell = part->items; cell != nullptr; cell = cell->next) {
    const SqlNode* item = static_cast<const SqlNode*>(cell->item);
    if (item->kind == kSqlNodeValueItem && item->item.value == nullptr) return Report(ctx, STS_KORVANE_TOO_FEW_VALUES);
  }
  return STS_KORVANE_SUCCESS;
}

// ---- INTO ------------------------------------------------------------------------------------

KvStatus sqlSetResultSelection(SqlStatementContext* ctx, const char* name) {
  SqlQueryBlock* query = ctx->current_query;
  if (query == nullptr) return STS_KORVANE_SUCCESS;
  KvContext* connection = sqlContextConnection(ctx);
  KvOid class_id = 0;
  // The class lookup below is expected to fail. The error state is saved first and put back after
  // NOSUCHCLASS, so the expected failure leaves no trace for the caller.
  const KvErrorState saved = *KvErrorStateGet();
  const KvStatus st = KvCtxGetClass(connection, &class_id, name);
  if (KV_STS_SUCCESS(st)) return Report(ctx, STS_KORVANE_CLASS_NAME_USED);
  // A different failure says nothing about whether the name is free, so it ends the statement.
  if (!sqlSameCode(st, STS_KORVANE_NOSUCHCLASS)) return sqlFailStatement(st, sqlContextStatement(ctx));
  *KvErrorStateGet() = saved;
  const SqlFromItem* first = query->from_items;
  // In a method or block the target is a declared variable. Its class has to be able to hold the
  // objects of the first FROM item, and its name must differ from that item's name.
  if (sqlInCompoundStatement(ctx)) {
    SqlDeclaration* variable = nullptr;
    if (!sqlScopeLookup(ctx, name, &variable, nullptr)) return Report(ctx, STS_KORVANE_UNDEFINED_VAR, name);
    if (first != nullptr && !sqlClassIsSuperclassOf(connection, variable->class_id, sqlFromItemClass(first))) {
      return Report(ctx, STS_KORVANE_INCOMPTYPE, "of the selection used in the INTO-clause", "the SQL statement");
    }
    if (first != nullptr && sqlNamesEqual(sqlFromItemName(first), name)) {
      return Report(ctx, STS_KORVANE_SELECTION_NAME_USED);
    }
  }
  // The name is copied into the arena so that it outlives the caller's buffer.
  sqlQueryWork(ctx)->into_target = sqlArenaString(ctx, name);
  // INSERT and UPDATE have no select list to test. A query must select exactly one item, a REF,
  // for its result to become a selection.
  if (query->insert || query->update) return STS_KORVANE_SUCCESS;
  const SqlValueItem* items = query->current_part != nullptr ? query->current_part->items : nullptr;
  const SqlNode* only = items != nullptr && items->next == nullptr ? static_cast<const SqlNode*>(items->item) : nullptr;
  if (only == nullptr || only->kind != kSqlNodeFunction || only->function.function != kSqlFunctionRef) {
    return Report(ctx, STS_KORVANE_REFEXPECTED);
  }
  return STS_KORVANE_SUCCESS;
}

// Needs a query block to carry the name, so it begins one and stores the name in the field that
// INTO uses as well.
KvStatus sqlDropSelectionName(SqlStatementContext* ctx, const char* name) {
  const KvStatus st = sqlBeginQuery(ctx, 1);
  if (!KV_STS_SUCCESS(st)) return st;
  // An unknown name parses on: running the statement reports NOSUCHSELECTION for it.
  sqlQueryWork(ctx)->into_target = sqlArenaString(ctx, name);
  return STS_KORVANE_SUCCESS;
}

// Fixes the number of targets from the select list, which must therefore be complete by now.
KvStatus sqlBeginIntoList(SqlStatementContext* ctx) {
  const SqlQueryPart* part = sqlCurrentQueryPart(ctx);
  int32_t count = 0;
  for (const SqlValueItem* cell = part != nullptr ? part->items : nullptr; cell != nullptr; cell = cell->next) ++count;
  SqlIntoList* list = sqlNewRecord<SqlIntoList>(ctx);
  list->expected = count;
  // The extra slot keeps the allocation from having size zero when nothing is selected.
  list->targets = static_cast<SqlDeclaration**>(sqlContextAlloc(ctx, sizeof(SqlDeclaration*) * (count + 1)));
  sqlQueryWork(ctx)->into_list = list;
  return STS_KORVANE_SUCCESS;
}

// An undeclared name is reported before a surplus one. With two selected items, the third declared
// target gives UNMATCHED_INTO_LIST. Too few targets are not reported here; filled then stays below
// expected.
KvStatus sqlAddIntoTarget(SqlStatementContext* ctx, const char* name) {
  SqlIntoList* list = sqlQueryWork(ctx)->into_list;
  SqlDeclaration* variable = nullptr;
  if (!sqlScopeLookup(ctx, name, &variable, nullptr)) return Report(ctx, STS_KORVANE_UNDEFINED_VAR, name);
  if (list == nullptr || list->filled >= list->expected) return Report(ctx, STS_KORVANE_UNMATCHED_INTO_LIST);
  list->targets[list->filled++] = variable;
  return STS_KORVANE_SUCCESS;
}

// ---- LIMIT, OFFSET ----------------------------------------------------------------------------

namespace {

// LIMIT and OFFSET count groups when the current part groups, else rows.
KvStatus SetRowsOrGroups(SqlStatementContext* ctx, int32_t value, int32_t SqlQueryBlock::*rows,
                         int32_t SqlQueryBlock::*groups) {
  SqlQueryBlock* query = ctx->current_query;
  if (query == nullptr) return STS_KORVANE_SUCCESS;
  // The answer depends on the group list, so GROUP BY must have been read before LIMIT or OFFSET.
  const bool grouped = query->current_part != nullptr && query->current_part->group_by != nullptr;
  // Both fields are written, so a value set earlier for the other kind cannot linger. LIMIT 5 with
  // GROUP BY gives a group limit of 5 and a row limit of 0.
  query->*groups = grouped ? value : 0;
  query->*rows = grouped ? 0 : value;
  return STS_KORVANE_SUCCESS;
}

}  // namespace

KvStatus sqlQueryLimit(SqlStatementContext* ctx, int32_t limit) {
  // The plan's limit of 0 means no limit: LIMIT ALL travels as 0, LIMIT 0 as a query
  // that answers no row.
  if (ctx->current_query != nullptr) ctx->current_query->no_rows = limit == 0 ? 1 : 0;
  return SetRowsOrGroups(ctx, limit == kSqlLimitAll ? 0 : limit, &SqlQueryBlock::row_limit,
                         &SqlQueryBlock::group_limit);
}

KvStatus sqlQueryOffset(SqlStatementContext* ctx, int32_t offset) {
  return SetRowsOrGroups(ctx, offset, &SqlQueryBlock::row_offset, &SqlQueryBlock::group_offset);
}

// ---- ORDER BY ----------------------------------------------------------------------------------

KvStatus sqlBeginOrderBy(SqlStatementContext* ctx) {
  // The direction stays in force until another action changes it, and sqlAddOrderItem reads it as
  // it adds an item, so it has to be set before that call.
  sqlQueryWork(ctx)->order_direction = kSqlAscending;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlOrderAscending(SqlStatementContext* ctx) {
  sqlQueryWork(ctx)->order_direction = kSqlAscending;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlOrderDescending(SqlStatementContext* ctx) {
  sqlQueryWork(ctx)->order_direction = kSqlDescending;
  return STS_KORVANE_SUCCESS;
}

// Entries go to the tail of the list, because their order is the priority of the sort keys.
void sqlAppendOrderItem(SqlStatementContext* ctx, SqlQueryBlock* query, int32_t direction, KvOid property,
                        SqlNode* node) {
  SqlOrderEntry* entry = sqlNewRecord<SqlOrderEntry>(ctx);
  entry->direction = direction;
  entry->property = property;
  entry->node = node;
  SqlOrderEntry** link = &query->order_by;
  while (*link != nullptr) link = &(*link)->next;
  *link = entry;
}

KvStatus sqlAddOrderItem(SqlStatementContext* ctx) {
  SqlQueryBlock* query = ctx->current_query;
  SqlNode* node = sqlContextCurrentNode(ctx);
  if (query == nullptr || node == nullptr) return STS_KORVANE_SUCCESS;
  if (node->kind != kSqlNodeColumn) {
    // The refusal names the item: sort keys are attributes.
    const char* name = sqlNodeName(node);
    const std::string text = std::string(name != nullptr ? name : "an expression") + " is no attribute";
    return Report(ctx, STS_KORVANE_INVALID_ORDER_CRIT, text.c_str());
  }
  // A navigated column is accepted just when the first FROM item is itself reached over the same
  // relationship. Relationship 0 means none, so two sources without one do not count as a match.
  if (ReachedByNavigation(node)) {
    const SqlFromItem* item = ColumnItem(node);
    const SqlFromItem* first = query->from_items;
    const bool same_way = first != nullptr && first->source != nullptr && first->source->desc.relationship != 0 &&
                          first->source->desc.relationship == item->source->desc.relationship;
    if (!same_way) {
      return Report(ctx, STS_KORVANE_INVALID_ORDER_CRIT,
                    query->join ? "multiple class criteria or relationship navigation cannot be used in ORDER BY clause"
                                : "relationship cannot be used in ORDER BY clause");
    }
  }
  const SqlQueryPart* part = query->current_part;
  // Once rows are grouped, a column outside the group keys has no single value per group to sort
  // by.
  if (part != nullptr && part->group_by != nullptr && !Grouped(part, node->column.property)) {
    return Report(ctx, STS_KORVANE_INVALID_ORDER_CRIT, "order-by criteria needs to appear in group-by clause");
  }
  sqlAppendOrderItem(ctx, query, sqlQueryWork(ctx)->order_direction, node->column.property, node);
  return STS_KORVANE_SUCCESS;
}

// Runs after GROUP BY and ORDER BY are both read and adds the group keys that the sort lacks.
// GROUP BY a, b with ORDER BY b DESC ends as b descending, then a ascending. The user's keys stay
// in front, so the requested order holds.
KvStatus sqlEndQueryClauses(SqlStatementContext* ctx) {
  SqlQueryBlock* query = ctx->current_query;
  if (query == nullptr || query->current_part == nullptr) return STS_KORVANE_SUCCESS;
  for (SqlOrderEntry* g = query->current_part->group_by; g != nullptr; g = g->next) {
    if (!Ordered(query, g->property)) sqlAppendOrderItem(ctx, query, kSqlAscending, g->property, g->node);
  }
  return STS_KORVANE_SUCCESS;
}

// ---- GROUP BY, HAVING ------------------------------------------------------------------------

KvStatus sqlAddGroupItem(SqlStatementContext* ctx) {
  SqlQueryPart* part = sqlCurrentQueryPart(ctx);
  SqlNode* node = sqlContextCurrentNode(ctx);
  if (part == nullptr) return STS_KORVANE_SUCCESS;
  const int32_t type = node != nullptr ? sqlNodeType(node) : 0;
  // A group key must be a plain column holding one value of a type that is not binary.
  if (node == nullptr || node->kind != kSqlNodeColumn || sqlNodeIsList(node) || IsBinaryType(type)) {
    return Report(ctx, STS_KORVANE_INVALID_GROUPBY);
  }
  if (ReachedByNavigation(node)) {
    return Report(ctx, STS_KORVANE_STMT_TOO_COMPLEX, "Relationship navigation cannot be used in GROUP BY");
  }
  // Tested before the entry is made, so a refused key changes neither the list nor the count.
  if (part->group_count >= kSqlGroupByLimit) {
    return Report(ctx, STS_KORVANE_STMT_TOO_COMPLEX, "group-by clause can have up to 16 attributes");
  }
  SqlOrderEntry* entry = sqlNewRecord<SqlOrderEntry>(ctx);
  // Stored in mapped form, which Grouped relies on when it compares.
  entry->property = GroupedProperty(node->column.property);
  entry->node = node;
  SqlOrderEntry** link = &part->group_by;
  while (*link != nullptr) link = &(*link)->next;
  *link = entry;
  ++part->group_count;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlBeginHaving(SqlStatementContext* ctx) {
  if (SqlQueryBlock* query = ctx->current_query) {
    // With in_where cleared, sqlEndCondition files the finished tree under the part's HAVING
    // rather than its WHERE.
    query->in_where = 0;
    query->in_having = 1;
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlEndHaving(SqlStatementContext* ctx) {
  if (SqlQueryBlock* query = ctx->current_query) query->in_having = 0;
  return STS_KORVANE_SUCCESS;
}

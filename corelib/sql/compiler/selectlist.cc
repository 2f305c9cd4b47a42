// The select list of a query block: its items, their aliases, and its completion once
// the FROM clause is known ('*' expanded, every item checked, the aggregate mode, the
// INTO variables matched).
#include "exprcheck_internal.h"
#include "kvsql/aggregates.h"
#include "kvsql/expressions.h"
#include "kvsql/query.h"
#include "kvsql/sqlactions.h"
#include "kvsql/sqlerrors.h"
#include "query_internal.h"

namespace {

KvStatement* Statement(SqlStatementContext* ctx) { return sqlContextStatement(ctx); }

bool IsAsteriskItem(const SqlNode* node) {
  return node != nullptr && node->kind == kSqlNodeDeferredPath && node->column.attribute_type == kSqlPathAsterisk &&
         node->column.base == nullptr;
}

bool IsAggregateCall(const SqlNode* node) {
  if (node->kind != kSqlNodeFunction) return false;
  const int32_t kind = node->function.function;
  return kind == 2 || (kind >= 19 && kind <= 22);
}

// The '*' item replaced by one item per property of the class reached: OID, then the
// attributes and relationships (not those known only as inverses, not CLASS_NAME or
// CLASS_ID). *cell is the list cell of the item; it ends at the last new cell.
KvStatus ExpandAll(SqlStatementContext* ctx, SqlQueryBlock* query, SqlValueItem** cell) {
  auto* asterisk = static_cast<SqlNode*>((*cell)->item);
  SqlNode* reached = nullptr;
  const KvStatus st = sqlResolveFromPath(ctx, query, asterisk->column.names, &reached);
  if (!KV_STS_SUCCESS(st)) return st;
  auto* item = static_cast<SqlFromItem*>(reached->column.source);
  SqlValueItem* after = (*cell)->next;
  SqlValueItem* first = nullptr;
  SqlValueItem** tail = &first;
  for (const SqlSourceColumn* column = item != nullptr && item->source != nullptr ? item->source->columns : nullptr;
       column != nullptr; column = column->next) {
    if (column->inverse) continue;
    if (column->value_type == KV_STRING && (column->property == kSqlPseudoClassName ||
                                            column->property == kSqlPseudoClassId)) {
      continue;
    }
    SqlNode* node = sqlNewColumnNode(ctx, column->name, nullptr, column->value_type, sqlFromItemClass(item),
                                     column->property, item);
    node->column.encoding = column->encoding;
    node->column.navigation = reached->column.navigation;
    *tail = sqlNewListCell(ctx, nullptr, node);
    tail = &(*tail)->next;
  }
  item->used = 1;
  if (first == nullptr) {
    (*cell)->item = nullptr;
    return STS_KORVANE_SUCCESS;
  }
  // The first new item takes the '*' item's cell.
  (*cell)->item = first->item;
  (*cell)->next = first->next != nullptr ? first->next : after;
  SqlValueItem* last = *cell;
  while (last->next != nullptr && last->next != after) last = last->next;
  last->next = after;
  *cell = last;
  return STS_KORVANE_SUCCESS;
}

struct ModeScan {
  int32_t examined = 0;
  int32_t level = 0;  // items holding an aggregate of the query's rows
  int32_t inner = 0;  // of those, items holding it inside an expression
  int32_t plain = 0;  // items holding no aggregate and no aggregate call over a path
};

// MIN, MAX, SUM or AVG whose argument walks a navigation: it folds the successors its
// path reaches, row by row (a list value's own aggregate is an item of its row).
bool IsPathAggregate(SqlStatementContext* ctx, SqlNode* node) {
  if (node->kind != kSqlNodeFunction || node->function.function < 19 || node->function.function > 22) return false;
  const auto* argument =
      node->function.arguments != nullptr ? static_cast<SqlNode*>(node->function.arguments->item) : nullptr;
  if (argument == nullptr || sqlNodeIsList(argument)) return false;
  SqlAggregateScan scan{};
  sqlFindAggregates(ctx, node, &scan, 1);
  return scan.nesting < 1;
}

void Classify(SqlStatementContext* ctx, SqlNode* node, ModeScan* scan) {
  ++scan->examined;
  if (sqlHoldsAggregate(ctx, node, 1)) {
    ++scan->level;
    if (!IsAggregateCall(node)) ++scan->inner;
  } else if (!IsPathAggregate(ctx, node)) {
    ++scan->plain;
  }
}

// A list of aggregate calls folds every row, an aggregate over a path too: SUM(r.x)
// alone sums what every row reaches. Beside plain items an aggregate of the rows makes
// the list one group of all rows (its plain items must then be constants); without one,
// each row stays a row and a path aggregate folds that row's successors.
int32_t AggregateMode(const ModeScan& scan) {
  if (scan.examined == 0) return kSqlAggregateUnset;
  if (scan.plain == 0) return scan.inner > 0 ? kSqlAggregateInner : kSqlAggregateAll;
  return scan.level > 0 ? kSqlAggregateMixed : kSqlAggregateNone;
}

KvStatus CheckInto(SqlStatementContext* ctx, SqlQueryPart* part) {
  SqlIntoList* into = sqlQueryWork(ctx)->into_list;
  if (into == nullptr) return STS_KORVANE_SUCCESS;
  if (into->filled != into->expected) return sqlReportError(STS_KORVANE_UNMATCHED_INTO_LIST, Statement(ctx), 0);
  int32_t i = 0;
  for (SqlValueItem* cell = part->items; cell != nullptr && i < into->filled; cell = cell->next, ++i) {
    SqlDeclaration* target = into->targets[i];
    auto* node = static_cast<SqlNode*>(cell->item);
    if (target == nullptr || node == nullptr) continue;
    if (!sqlCheckOperandType(ctx, node, target->type.code(), target->class_id)) {
      return sqlReportError(STS_KORVANE_INCOMPTYPE, Statement(ctx), 2, "of a select-list",
                            "one of the select-into variable");
    }
  }
  return STS_KORVANE_SUCCESS;
}

}  // namespace

bool sqlExpressionChecksNow(SqlStatementContext* ctx) {
  SqlQueryBlock* query = sqlContextCurrentQuery(ctx);
  if (query == nullptr) return sqlInCompoundStatement(ctx);
  return !query->select_list && !(query->join && !query->from_resolved);
}

bool sqlQueryReadingSelectList(SqlStatementContext* ctx) {
  SqlQueryBlock* query = sqlContextCurrentQuery(ctx);
  return query != nullptr && query->select_list != 0;
}

void sqlNoteCountAll(SqlStatementContext* ctx) {
  SqlQueryBlock* query = sqlContextCurrentQuery(ctx);
  if (query != nullptr && query->select_list) query->aggregate_mode = kSqlAggregateAll;
}

KvStatus sqlQueryIsSelect(SqlStatementContext* ctx) {
  if (SqlQueryBlock* query = sqlContextCurrentQuery(ctx)) query->select_list = 1;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlQueryDistinct(SqlStatementContext* ctx) {
  if (SqlQueryBlock* query = sqlContextCurrentQuery(ctx)) query->distinct = 1;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlAddSelectItem(SqlStatementContext* ctx, int32_t null_item) {
  SqlQueryBlock* query = sqlContextCurrentQuery(ctx);
  SqlNode* item = nullptr;
  if (null_item) {
    item = sqlNewTypedConstant(ctx, KV_NULL, 0, 0);
  } else if (query != nullptr && (query->update || query->insert)) {
    item = sqlContextTakeCurrentNode(ctx);
  } else {
    item = sqlPopExpression(ctx);
  }
  sqlAppendQueryItem(ctx, item);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlNameSelectItem(SqlStatementContext* ctx) {
  const char* alias = sqlContextNameAsWritten(ctx);
  if (alias != nullptr && sqlNamesEqual(alias, "OID")) {
    return sqlReportError(STS_KORVANE_INVALID_ALIAS, Statement(ctx), 0);
  }
  SqlQueryPart* part = sqlCurrentQueryPart(ctx);
  if (part == nullptr || part->items == nullptr) return STS_KORVANE_SUCCESS;
  SqlValueItem* last = part->items;
  while (last->next != nullptr) last = last->next;
  auto* node = static_cast<SqlNode*>(last->item);
  if (node == nullptr) return STS_KORVANE_SUCCESS;
  switch (node->kind) {
    case kSqlNodeConstant:
    case kSqlNodeOperator:
    case kSqlNodeClosedGroup:
    case kSqlNodeFunction:
    case kSqlNodeDeferredPath:
      sqlSetNodeName(node, sqlArenaString(ctx, alias));
      break;
    default:
      break;
  }
  return STS_KORVANE_SUCCESS;
}

namespace {

// The operand written last in an expression: the right operand of its last operator (a
// parenthesised group is an operand of its own).
const SqlNode* LastOperand(const SqlNode* node) {
  while (node != nullptr && node->kind == kSqlNodeOperator) {
    node = node->op.form == kSqlUnary ? node->op.left : node->op.right;
  }
  return node;
}

bool IsIntervalField(const char* name) {
  for (const char* field : {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND", "MICROSECOND"}) {
    if (sqlNamesEqual(name, field)) return true;
  }
  return false;
}

}  // namespace

KvStatus sqlNameSelectItemWithoutAs(SqlStatementContext* ctx) {
  // An interval literal takes no unit: INTERVAL '1' SECOND is refused here as it is in
  // any other place, never read as one day named SECOND.
  SqlQueryPart* part = sqlCurrentQueryPart(ctx);
  const char* alias = sqlContextNameAsWritten(ctx);
  if (part != nullptr && part->items != nullptr && alias != nullptr && IsIntervalField(alias)) {
    SqlValueItem* last = part->items;
    while (last->next != nullptr) last = last->next;
    const SqlNode* operand = LastOperand(static_cast<const SqlNode*>(last->item));
    if (operand != nullptr && operand->kind == kSqlNodeConstant && operand->constant.type == KV_INTERVAL) {
      return sqlReportError(STS_KORVANE_SYNTAX_ERROR, Statement(ctx), 0);
    }
  }
  return sqlNameSelectItem(ctx);
}

KvStatus sqlEndFrom(SqlStatementContext* ctx) {
  SqlQueryBlock* query = sqlContextCurrentQuery(ctx);
  if (query == nullptr) return STS_KORVANE_SUCCESS;
  if (query->join && !query->from_resolved) {
    query->select_list = 0;
    return STS_KORVANE_SUCCESS;
  }
  SqlQueryPart* part = query->current_part;
  ModeScan scan;
  query->aggregate_mode = kSqlAggregateUnset;
  for (SqlValueItem* cell = part != nullptr ? part->items : nullptr; cell != nullptr; cell = cell->next) {
    auto* node = static_cast<SqlNode*>(cell->item);
    if (node == nullptr) continue;
    KvStatus st = STS_KORVANE_SUCCESS;
    if (IsAsteriskItem(node)) {
      st = ExpandAll(ctx, query, &cell);
      if (!KV_STS_SUCCESS(st)) return st;
      continue;
    }
    st = sqlCheckExpression(ctx, reinterpret_cast<SqlNode**>(&cell->item));
    if (!KV_STS_SUCCESS(st)) return st;
    node = static_cast<SqlNode*>(cell->item);
    Classify(ctx, node, &scan);
  }
  query->aggregate_mode = AggregateMode(scan);
  const KvStatus st = part != nullptr ? CheckInto(ctx, part) : STS_KORVANE_SUCCESS;
  query->select_list = 0;
  return st;
}

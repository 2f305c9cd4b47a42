// Set functions of a query level and the checks of grouped queries.
#include "kvsql/aggregates.h"

#include <vector>

#include "kvsql/query.h"
#include "kvsql/scopes.h"
#include "kvsql/sqlerrors.h"

namespace {

constexpr int32_t kCountAll = 2;
// kMin to kAvg is tested as one inclusive range, 19 to 22. A function numbered outside it, other
// than kCountAll, is walked as an ordinary function.
constexpr int32_t kMin = 19;
constexpr int32_t kAvg = 22;

// A column read through a navigation that makes rows of its own: in a join query every
// row already holds the objects its joins reach, so a joined class's column is a column
// of the row.
bool ThroughNavigation(SqlStatementContext* ctx, const SqlNode* node) {
  const SqlQueryBlock* query = sqlContextCurrentQuery(ctx);
  if (query != nullptr && query->join) return false;
  return node->kind == kSqlNodeColumn && node->column.navigation != nullptr;
}

bool HasGroupBy(SqlStatementContext* ctx) {
  const SqlQueryPart* part = sqlCurrentQueryPart(ctx);
  return part != nullptr && part->group_by != nullptr;
}

void Walk(SqlStatementContext* ctx, SqlNode* node, SqlAggregateScan* scan, int32_t level);

// Counts a set function in scan->nesting and marks it as one of this level unless its argument
// brings rows of its own. From a zeroed scan, kMin over a plain column takes nesting from 0 to 1
// and it stays there, so level and aggregate are set. Over a column read through a navigation the
// walk takes nesting back to 0, below the 1 it began with, so neither is set and the result counts
// as an ungrouped value.
void SetFunction(SqlStatementContext* ctx, SqlNode* node, SqlAggregateScan* scan, int32_t level) {
  const int32_t kind = node->function.function;
  if (kind == kCountAll) {
    node->function.level = level;
    scan->aggregate = 1;
    scan->ungrouped = 1;
    ++scan->nesting;
    return;
  }
  auto* argument = node->function.arguments != nullptr ? static_cast<SqlNode*>(node->function.arguments->item) : nullptr;
  if (kind < kMin || kind > kAvg) {
    for (SqlValueItem* item = node->function.arguments; item != nullptr; item = item->next) {
      Walk(ctx, static_cast<SqlNode*>(item->item), scan, level);
    }
    return;
  }
  ++scan->nesting;
  if (argument == nullptr) return;
  if (sqlNodeIsList(argument)) {
    // A set function of a list value works on the list, not on the rows.
    --scan->nesting;
    if (ThroughNavigation(ctx, argument) && !HasGroupBy(ctx)) --scan->nesting;
    scan->ungrouped = 1;
    return;
  }
  const int32_t before = scan->nesting;
  const int32_t outer_aggregate = scan->aggregate;
  // Raised for the walk so that a navigation column inside the argument lowers the count, then put
  // back, because whether this function is itself a set function is settled only afterwards.
  scan->aggregate = 1;
  Walk(ctx, argument, scan, level);
  scan->aggregate = outer_aggregate;
  if (scan->nesting >= before) {
    node->function.level = level;
    scan->aggregate = 1;
  } else {
    scan->ungrouped = 1;
  }
}

void Walk(SqlStatementContext* ctx, SqlNode* node, SqlAggregateScan* scan, int32_t level) {
  if (node == nullptr) return;
  switch (node->kind) {
    case kSqlNodeColumn:
      if (!sqlIsGroupKey(ctx, node)) scan->ungrouped = 1;
      if (scan->aggregate && ThroughNavigation(ctx, node)) --scan->nesting;
      return;
    case kSqlNodeOperator:
    case kSqlNodeClosedGroup: {
      if (node->op.form == kSqlUnary) {
        Walk(ctx, node->op.left, scan, level);
        return;
      }
      const int32_t start = scan->nesting;
      // Each side starts from its own copy, so set functions side by side do not look nested:
      // kMin(a) + kMin(b) gives nesting 1 on both sides and 1 in total. The copies also keep an
      // aggregate flag raised on the left from changing how a navigation column on the right is
      // counted.
      SqlAggregateScan left = *scan;
      SqlAggregateScan right = *scan;
      Walk(ctx, node->op.left, &left, level);
      Walk(ctx, node->op.right, &right, level);
      scan->nesting = left.nesting != start ? left.nesting : right.nesting;
      scan->aggregate = left.aggregate | right.aggregate;
      scan->ungrouped = left.ungrouped | right.ungrouped;
      return;
    }
    case kSqlNodeFunction:
      SetFunction(ctx, node, scan, level);
      return;
    default:
      return;
  }
}

}  // namespace

// Only keys that are plain columns can match; an expression key is passed over. A class id key
// also covers a class name column, but not the reverse. The caller must pass a column node, since
// its column fields are read without a test of its kind.
bool sqlIsGroupKey(SqlStatementContext* ctx, const SqlNode* column) {
  const SqlQueryPart* part = sqlCurrentQueryPart(ctx);
  if (part == nullptr) return false;
  for (const SqlOrderEntry* key = part->group_by; key != nullptr; key = key->next) {
    const SqlNode* node = key->node;
    if (node == nullptr || node->kind != kSqlNodeColumn) continue;
    if (node->column.source == column->column.source && node->column.property == column->column.property) return true;
    if (node->column.property == kSqlPseudoClassId && column->column.property == kSqlPseudoClassName &&
        node->column.attribute_type == KV_STRING && column->column.attribute_type == KV_STRING) {
      return true;
    }
  }
  return false;
}

void sqlFindAggregates(SqlStatementContext* ctx, SqlNode* node, SqlAggregateScan* scan, int32_t level) {
  Walk(ctx, node, scan, level);
}

bool sqlHoldsAggregate(SqlStatementContext* ctx, SqlNode* node, int32_t level) {
  SqlAggregateScan scan{};
  Walk(ctx, node, &scan, level);
  // Nesting must be exactly 1: a set function inside another reaches 2 and gives false here.
  return scan.aggregate && scan.nesting == 1;
}

KvStatus sqlCheckAggregates(SqlStatementContext* ctx, SqlValueItem* items, int32_t level) {
  for (SqlValueItem* item = items; item != nullptr; item = item->next) {
    SqlAggregateScan scan{};
    Walk(ctx, static_cast<SqlNode*>(item->item), &scan, level);
    // Both tests need ungrouped, so constants and bare group keys pass. Grouped by a, a lone b
    // leaves aggregate at 0 and is refused, while kMin(b) has aggregate 1 and nesting 1 and
    // passes; kMin(kAvg(b)) reaches 2 and is refused as nested.
    if (scan.ungrouped && scan.nesting > 1) {
      return sqlReportError(STS_KORVANE_NESTED_SET_FUNCTION, sqlContextStatement(ctx), 0);
    }
    if (scan.ungrouped && !scan.aggregate) {
      return sqlReportError(STS_KORVANE_NOT_GROUPBY_EXPR, sqlContextStatement(ctx), 0);
    }
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlCheckConditionAggregates(SqlStatementContext* ctx, SqlConditionNode* condition, int32_t level) {
  std::vector<SqlConditionNode*> open{condition};
  while (!open.empty()) {
    SqlConditionNode* node = open.back();
    open.pop_back();
    if (node == nullptr) continue;
    if (node->kind == kSqlConditionConnective) {
      // The right side first, then the left.
      open.push_back(node->left);
      open.push_back(node->right);
      continue;
    }
    for (SqlNode* operand : {node->left_operand, node->right_operand}) {
      // A list of one entry lets a condition operand go through the same check as a select item; a
      // null operand passes, because the walk ignores it.
      SqlValueItem one{nullptr, operand};
      const KvStatus st = sqlCheckAggregates(ctx, &one, level);
      if (!KV_STS_SUCCESS(st)) return st;
    }
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlCheckQueryAggregates(SqlStatementContext* ctx) {
  SqlQueryPart* part = sqlCurrentQueryPart(ctx);
  // HAVING alone is enough to be checked: there are then no keys, so a plain column in the select
  // list is refused.
  if (part == nullptr || (part->group_by == nullptr && part->having == nullptr)) return STS_KORVANE_SUCCESS;
  const KvStatus st = sqlCheckAggregates(ctx, part->items, 1);
  if (!KV_STS_SUCCESS(st)) return st;
  return sqlCheckConditionAggregates(ctx, part->having, 1);
}

// Plan generation of aggregates: row aggregates over navigations (5), aggregate queries of
// a group (81, 82), the registers of FROM items while an aggregate's argument is
// compiled, grouped select lists with HAVING, and the COUNT shortcut.
#include <algorithm>
#include <cstring>

#include "kvsql/aggregates.h"
#include "kvsql/plan_ops.h"
#include "kvsql/plangen.h"
#include "kvsql/query.h"
#include "plangen_support.h"

using namespace sqlplan;

namespace {

constexpr int32_t kTypeLong = 50;
constexpr int32_t kTypeDouble = 18;
constexpr int32_t kTypeBoolean = 11;
// An aggregate base of 510 still passes sqlAggregateRenumberTooLarge, and 511 is the first one
// refused.
constexpr int32_t kMaxAggregateRegister = 510;
constexpr int32_t kWidePrecision = 38;

bool IsNumericCode(int32_t code) { return code == KV_NUMERIC; }

}  // namespace

// Derives the type from the opcode. A list argument is judged by its element type, so the row and
// list forms of an aggregate share each case. node_type matters for averages alone. The result
// descriptor is cleared first, so a case that sets only the type leaves the precision and scale
// unset.
void sqlAggregateResultType(int32_t opcode, const SqlTypeDesc& argument, int32_t node_type, SqlTypeDesc* type) {
  const int32_t element = sqltype::IsList(argument.type) ? sqltype::ListElement(argument.type) : argument.type;
  const int32_t normalized = sqlNormalizeType(element);
  *type = SqlTypeDesc{};
  type->encoding = 1;
  switch (opcode) {
    case kOpMin:
    case kOpMax:
    case kOpListMin:
    case kOpListMax:
      // The least or greatest value is one of the values: a date stays a date.
      *type = argument;
      // The copy above brings along the argument's other attributes. Only the type is replaced,
      // which also turns a list argument into the type of its elements.
      type->type = element == KV_DATE ? KV_DATE : normalized;
      return;
    case kOpSum:
    case kOpListSum:
      *type = argument;
      type->type = normalized;
      // A sum can need more digits than its terms but no more decimals: an argument of precision
      // 10 and scale 2 gives precision 38 and scale 2.
      if (IsNumericCode(normalized)) type->setPrecisionScale(kWidePrecision, argument.scale());
      return;
    case kOpAvg:
    case kOpListAvg: {
      const int32_t node = sqlNormalizeType(node_type);
      // The type declared on the node decides only when it normalizes to a timestamp, an interval
      // or a numeric. Averages of every other type come out as kTypeDouble, whatever the argument
      // is.
      if (node == KV_TIMESTAMP || node == KV_INTERVAL || IsNumericCode(node)) {
        type->type = node;
      } else {
        type->type = kTypeDouble;
      }
      if (IsNumericCode(type->type) && IsNumericCode(normalized)) {
        // All the added precision goes to the decimals. Precision 10 and scale 2 become precision
        // 38 and scale 2 + 38 - 10 = 30, which leaves the same 8 digits before the point. This
        // needs a numeric argument as well as a numeric result, since the formula reads the
        // argument's precision.
        type->setPrecisionScale(kWidePrecision, argument.scale() + kWidePrecision - argument.precision());
      }
      return;
    }
    default:
      // Opcodes not listed above, the counts among them, give kTypeLong regardless of the
      // argument.
      type->type = kTypeLong;
      return;
  }
}

// Shifts a list aggregate's opcode onto the row aggregate at the same offset, so kOpListMin
// becomes kOpMin. The opcodes from kOpListMin to kOpListAvg must therefore stay in the same order
// as those starting at kOpMin. An opcode outside that range is returned as it is.
int32_t sqlRowAggregateOpcode(int32_t opcode) {
  return opcode >= kOpListMin && opcode <= kOpListAvg ? opcode - kOpListMin + kOpMin : opcode;
}

// Returns null both for a call without arguments and for one whose first argument is the asterisk,
// so callers treat the two alike.
const SqlValueItem* sqlFunctionArguments(const SqlFunctionPayload& function) {
  const SqlValueItem* first = function.arguments;
  const auto* node = first != nullptr ? static_cast<const SqlNode*>(first->item) : nullptr;
  // The asterisk is recognized by its attribute type or by the column name "*"; either one is
  // enough.
  const bool all = node != nullptr && node->kind == kSqlNodeColumn &&
                   (node->column.attribute_type == kSqlPathAsterisk ||
                    (node->column.name != nullptr && strcmp(node->column.name, "*") == 0));
  return all ? nullptr : first;
}

// Three things must hold: no aggregate query is already being compiled, a group register has been
// assigned, and the function has a nonzero level. The group register must thus be set before the
// select items or HAVING are compiled.
bool sqlIsAggregateQuery(const SqlPlanGen* gen, const SqlNode* node) {
  return !gen->aggregate_query && gen->group_register != 0 && node->function.level != 0;
}

// Appends exactly one operator to the list on success. On failure the caller's list is left alone
// and the partly built argument list is destroyed here, though the result register has already
// been taken.
KvStatus sqlCompileAggregateQuery(SqlPlanGen* gen, SqlNode* node, int32_t opcode, SqlPlanLink** list, int32_t* reg,
                                  SqlTypeDesc* type) {
  const SqlFunctionPayload& function = node->function;
  *reg = sqlPlanNewValueRegister(gen);
  // Null is acceptable only together with kOpCountRows, because the general branch below reads the
  // argument's item without testing it.
  const auto* first = sqlFunctionArguments(function);
  const int16_t from = static_cast<int16_t>(sqlCurrentFromRegister(gen->ctx));
  const int16_t level = static_cast<int16_t>(function.level);
  SqlAggregateQueryOp* op = nullptr;
  if (opcode == kOpCountRows && first == nullptr) {
    // The count depends on the rows, so the select list stops being constant even though no
    // argument expression is compiled on this path.
    gen->constant_select_list = false;
    sqlPlanSetType(type, kTypeLong);
    op = new SqlAggregateQueryOp(kOpRowCountQuery, from, level, static_cast<int16_t>(*reg), nullptr, 0,
                                 static_cast<int16_t>(kTypeLong));
  } else {
    SqlPlanLink* arguments = nullptr;
    int32_t argument = 0;
    SqlTypeDesc argument_type{};
    const KvStatus st =
        sqlCompileExpression(gen, static_cast<SqlNode*>(first->item), &arguments, &argument, &argument_type);
    if (!KV_STS_SUCCESS(st)) {
      SqlPlanLink::destroyList(arguments);
      return st;
    }
    // The type has to be known before the two operators are built, as both the accumulating step
    // and the enclosing query operator take a copy of it.
    sqlAggregateResultType(opcode, argument_type, function.result.code(), type);
    // The navigations of the argument walk from each object of the group.
    bool first_step = true;
    for (SqlPlanLink* l = arguments; l != nullptr; l = l->next) {
      auto* step = dynamic_cast<SqlNavigateOp*>(l->op);
      if (step == nullptr) continue;
      // Only the first navigation learns which register holds the argument's value; the later ones
      // are merely marked as part of an argument.
      if (first_step) step->aggregated_register = argument;
      step->aggregate_argument = 1;
      first_step = false;
    }
    // The accumulating step goes last in the argument list, after the steps that fill its operand
    // register. It writes to the same register that the enclosing operator is given as its result.
    auto* accumulate = new SqlFunctionOp(opcode, *reg, 1, &argument);
    accumulate->resultType() = *type;
    arguments = sqlPlanAdd(arguments, accumulate);
    op = new SqlAggregateQueryOp(kOpAggregateQuery, from, level, static_cast<int16_t>(*reg), arguments,
                                 static_cast<int16_t>(opcode), static_cast<int16_t>(type->type));
  }
  op->resultType() = *type;
  op->setText(sqlPlanCopyText(function.name));
  *list = sqlPlanAdd(*list, op);
  return STS_KORVANE_SUCCESS;
}

// Splits the argument list at its first navigation. With A, N, B and the function F, where N
// navigates, the result is A followed by one aggregate holding N, B, F. Without a navigation the
// list comes back unchanged, wrapped stays false, and function and second are not linked anywhere,
// so the caller still has to place them.
SqlPlanLink* sqlWrapNavigationAggregate(SqlPlanLink* argument_list, SqlPlanOperator* function,
                                        SqlPlanOperator* second, int32_t opcode, int32_t result, SqlTypeDesc type,
                                        const char* name, bool* wrapped) {
  *wrapped = false;
  SqlPlanLink* at = argument_list;
  while (at != nullptr && at->op->opcode() != kOpNavigate) at = at->next;
  if (at == nullptr) return argument_list;
  auto* step = static_cast<SqlNavigateOp*>(at->op);
  // Cut the list before the navigation: it and what follows go under the aggregate.
  SqlPlanLink* head = at == argument_list ? nullptr : argument_list;
  // Both directions of the link are cut. Otherwise the head would still run on into the steps that
  // now belong to the aggregate, and they would point back into the head.
  if (at->previous != nullptr) at->previous->next = nullptr;
  at->previous = nullptr;
  SqlPlanLink* sub = sqlPlanAdd(at, function);
  if (second != nullptr) sub = sqlPlanAdd(sub, second);
  auto* aggregate = new SqlAggregateOp(static_cast<uint16_t>(step->source()), static_cast<uint16_t>(opcode),
                                       static_cast<uint16_t>(sqlNormalizeType(type.type)), sub);
  aggregate->result = result;
  aggregate->resultType() = type;
  aggregate->setText(sqlPlanCopyText(name));
  *wrapped = true;
  return sqlPlanAdd(head, aggregate);
}

// Saves the registers of the FROM items in list order and then assigns fresh ones, so that
// compiling the argument does not touch the registers of the surrounding query. Call
// sqlRestoreAfterAggregate with the same array and count afterwards. The array needs room for
// kSqlAggregateSaveRoom entries.
int32_t sqlRenumberForAggregate(SqlStatementContext* ctx, SqlQueryBlock* query, int32_t* save, int32_t* saved,
                                const SqlNode* argument) {
  *saved = 0;
  int32_t highest = 0;
  for (SqlFromItem* item = query->from_items; item != nullptr && *saved < kSqlAggregateSaveRoom; item = item->next) {
    save[(*saved)++] = item->reg;
    highest = std::max(highest, item->reg);
  }
  // Only the first aggregate of a query seeds the base from its highest register. Later ones go on
  // from the stored base, so they do not reuse numbers handed out before.
  if (query->aggregate_base == 0) query->aggregate_base = highest;
  // A fresh register that no other step holds: the larger of the next base and the
  // statement's own next register.
  const auto fresh = [&]() {
    const int32_t allocated = sqlContextNewRegister(ctx);
    // With a base of 7, an allocated register of 5 gives 8, while an allocated register of 12
    // gives 12. The base grows with each call in both cases.
    query->aggregate_base = std::max(query->aggregate_base + 1, allocated);
    return query->aggregate_base;
  };
  auto* variable = argument != nullptr && argument->kind == kSqlNodeColumn
                       ? static_cast<SqlFromItem*>(argument->column.source)
                       : nullptr;
  // An argument that is a plain column with a known source needs a fresh register for that source
  // alone. For anything else all saved items are renumbered; the bound on n keeps out items whose
  // register could not be restored.
  if (variable != nullptr) {
    variable->reg = fresh();
  } else {
    int32_t n = 0;
    for (SqlFromItem* item = query->from_items; item != nullptr && n < *saved; item = item->next, ++n) {
      item->reg = fresh();
    }
  }
  return query->aggregate_base;
}

// Registers are matched to items by position, so the FROM list must not have been reordered or
// changed since the save.
void sqlRestoreAfterAggregate(SqlQueryBlock* query, const int32_t* save, int32_t saved) {
  int32_t n = 0;
  for (SqlFromItem* item = query->from_items; item != nullptr && n < saved; item = item->next) item->reg = save[n++];
}

bool sqlAggregateRenumberTooLarge(int32_t base) { return base > kMaxAggregateRegister; }

// ---------------------------------------------------------------------------------------
// Grouped select lists

void sqlCompileHavingEnd(SqlPlanLink** list, int32_t from_register) {
  *list = sqlPlanAdd(*list, new SqlControlOp(kOpRowContinue, from_register, -1, -1));
}

// Fills one column of the projection: its operator list, its type and three values that are also
// registered among the generator's constants. If the expression fails, the three values are not
// created.
KvStatus sqlCompileGroupColumn(SqlPlanGen* gen, SqlNode* item, SqlColumn* column) {
  int32_t reg = 0;
  const KvStatus st = sqlCompileExpression(gen, item, &column->list, &reg, &column->type);
  if (!KV_STS_SUCCESS(st)) return st;
  sqlMarkColumnEnd(column->list);
  // The server accumulates the column's values of all groups and their null flags.
  auto* rows = new SqlValue;
  // The accumulated list is typed by the normalized element type, whereas the single value below
  // keeps the type exactly as compiled.
  rows->declaredType = sqlListTypeOf(sqlNormalizeType(column->type.type));
  sqlConstantAdd(rows, &gen->constants);
  column->rows = rows;
  auto* nulls = new SqlValue;
  nulls->declaredType = kTypeBoolean;
  sqlConstantAdd(nulls, &gen->constants);
  column->nulls = nulls;
  auto* value = new SqlValue;
  value->declaredType = column->type.type;
  sqlConstantAdd(value, &gen->constants);
  column->value = value;
  return STS_KORVANE_SUCCESS;
}

namespace plangen_aggregate {

// The window of the groups: without GROUP BY (one group of all rows) LIMIT and OFFSET were
// read as counting rows, and they count the one group instead.
void SetGroupWindow(const SqlQueryBlock* query, SqlProjectionOp* op) {
  // Tells a query with GROUP BY keys from one whose rows form a single group; the limit and the
  // offset must both be taken from the same side.
  const bool keys = query->first_part != nullptr && query->first_part->group_by != nullptr;
  op->group_limit = keys ? query->group_limit : query->row_limit;
  op->group_offset = keys ? query->group_offset : query->row_offset;
}

// One column per select item and the projection over them; the items' aggregates are
// checked against the grouping unless every row is its own.
KvStatus ProjectSelectList(SqlPlanGen* gen, SqlQueryBlock* query, SqlQueryLists* lists, bool check_aggregates,
                           SqlProjectionOp** projection) {
  SqlQueryPart* part = query->first_part;
  KvOid keys[SqlProjectionOp::kMaxGroupKeys] = {};
  uint16_t key_count = 0;
  // The bound keeps the copy within the fixed array of keys.
  for (const SqlOrderEntry* key = part->group_by; key != nullptr && key_count < SqlProjectionOp::kMaxGroupKeys;
       key = key->next) {
    keys[key_count++] = key->property;
  }
  // In a method body the projection groups the objects its query collected into the FROM
  // source's result register; elsewhere the server hands it the rows it collected.
  gen->group_register = gen->in_method ? gen->source_result : sqlPlanNewValueRegister(gen);
  // The check is given the group register, so it has to come after the assignment above. It
  // precedes the compilation of the columns so that a wrong select item is reported before
  // anything is built.
  KvStatus st =
      check_aggregates ? sqlCheckAggregates(gen->ctx, part->items, gen->group_register) : STS_KORVANE_SUCCESS;
  if (!KV_STS_SUCCESS(st)) return st;
  int32_t count = 0;
  for (const SqlValueItem* cell = part->items; cell != nullptr; cell = cell->next) ++count;
  lists->column_count = count;
  // The extra element keeps the array from being empty, and column_count does not include it. The
  // array is stored in lists before the columns are compiled, so after a failure it is still
  // reachable there, while the projection has not been set.
  lists->columns = new SqlColumn[count + 1];
  int32_t i = 0;
  for (SqlValueItem* cell = part->items; cell != nullptr; cell = cell->next, ++i) {
    st = sqlCompileGroupColumn(gen, static_cast<SqlNode*>(cell->item), &lists->columns[i]);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  // Without keys all rows are one group; a body's projection says so with 42 (41 there
  // makes a row of each object).
  const int32_t opcode = gen->in_method && key_count == 0 ? kOpTableProjection : kOpProjection;
  auto* op = new SqlProjectionOp(opcode, lists->columns, static_cast<uint16_t>(count), false);
  op->from_register = static_cast<uint16_t>(lists->from_register);
  op->group_count = key_count;
  std::copy(keys, keys + key_count, op->group_keys);
  SetGroupWindow(query, op);
  op->group_register = static_cast<uint16_t>(gen->group_register);
  *projection = op;
  return STS_KORVANE_SUCCESS;
}

}  // namespace plangen_aggregate

KvStatus sqlCompileGroupedProjection(SqlPlanGen* gen, SqlQueryBlock* query, SqlQueryLists* lists,
                                     SqlProjectionOp** projection) {
  return plangen_aggregate::ProjectSelectList(gen, query, lists, true, projection);
}

// When every row stands for itself, the aggregate check is skipped and the group window set by the
// shared code is overwritten with the row limits.
KvStatus sqlCompileJoinProjection(SqlPlanGen* gen, SqlQueryBlock* query, SqlQueryLists* lists, bool grouped,
                                  SqlProjectionOp** projection) {
  const KvStatus st = plangen_aggregate::ProjectSelectList(gen, query, lists, grouped, projection);
  if (!KV_STS_SUCCESS(st)) return st;
  SqlProjectionOp* op = *projection;
  op->join_rows = grouped ? kJoinRowsGrouped : kJoinRowsEach;
  if (!grouped) {
    // LIMIT and OFFSET count the tuples.
    op->group_limit = query->row_limit;
    op->group_offset = query->row_offset;
  }
  return STS_KORVANE_SUCCESS;
}

// Must run after the select list's projection is built, since it reuses that projection and its
// group register. If there is none yet, it creates one without columns just to carry the
// condition. Without HAVING nothing changes.
KvStatus sqlCompileHaving(SqlPlanGen* gen, SqlQueryBlock* query, SqlQueryLists* lists, SqlProjectionOp** projection) {
  SqlQueryPart* part = query->first_part;
  if (part->having == nullptr) return STS_KORVANE_SUCCESS;
  if (*projection == nullptr) {
    gen->group_register = sqlPlanNewValueRegister(gen);
    auto* op = new SqlProjectionOp(kOpProjection, nullptr, 0, false);
    op->from_register = static_cast<uint16_t>(lists->from_register);
    plangen_aggregate::SetGroupWindow(query, op);
    op->group_register = static_cast<uint16_t>(gen->group_register);
    *projection = op;
  }
  KvStatus st = sqlCheckConditionAggregates(gen->ctx, part->having, gen->group_register);
  if (!KV_STS_SUCCESS(st)) return st;
  SqlPlanLink* having = nullptr;
  // The condition is built in a list of its own and attached only once complete, so a failure
  // never leaves half a condition on the projection.
  st = sqlCompileCondition(gen, part->having, &having, 0);
  if (!KV_STS_SUCCESS(st)) {
    SqlPlanLink::destroyList(having);
    return st;
  }
  sqlCompileHavingEnd(&having, lists->from_register);
  (*projection)->having = having;
  return STS_KORVANE_SUCCESS;
}

// ---------------------------------------------------------------------------------------
// COUNT(*) over a whole class: the server counts the instances.

bool sqlPlanCountOnly(SqlPlanLink* from_list, SqlPlanLink* select_list, int32_t kind, bool allowed) {
  if (kind != kKindCount || !allowed || select_list == nullptr || select_list->next != nullptr) return false;
  auto* count = dynamic_cast<SqlFunctionOp*>(select_list->op);
  // A first operand of 0 or more means the count has an argument. COUNT of an expression skips
  // nulls, so the number of instances would not answer it.
  if (count == nullptr || count->opcode() != kOpCountRows || count->operand(0) >= 0) return false;
  for (SqlPlanLink* l = from_list; l != nullptr; l = l->next) {
    if (l->op == nullptr) return false;
    // The first class scan found is the one rewritten, and the search stops there.
    if (l->op->opcode() == kOpClassScan) {
      l->op->setOpcode(kOpCountInstances);
      return true;
    }
  }
  return false;
}

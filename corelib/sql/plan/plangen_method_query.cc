// Queries inside a stored-method body: SELECT (into variables) and FOR loops over a
// query's rows. The query's source list is planned like a top-level one, with the
// registers the body assigns counting as defined; what follows a row runs on the server.
#include <algorithm>
#include <vector>

#include "kvsql/aggregates.h"
#include "kvsql/methods.h"
#include "kvsql/plan_ops.h"
#include "kvsql/plangen.h"
#include "kvsql/query.h"
#include "kvsql/blocks.h"
#include "kvsql/sqlerrors.h"
#include "plangen_method_support.h"
#include "plangen_support.h"

using namespace sqlplan;

namespace {

#define QUERY_TRY(call)                                   \
  do {                                                    \
    const KvStatus try_status_ = (call);                  \
    if (!KV_STS_SUCCESS(try_status_)) return try_status_; \
  } while (0)

constexpr int32_t kTableReturn = 73;  // RETURNS TABLE

SqlPlanLink* One(SqlPlanOperator* op) { return sqlPlanAdd(nullptr, op); }

// Writes whether the planned list binds the FROM register into word c of its first 118.
void SetResultRegisterOperand(SqlPlanLink* planned, int32_t from_register) {
  const int binds = sqlPlanFindBinding(planned, from_register) == 1 ? 1 : 0;
  for (SqlPlanLink* l = planned; l != nullptr; l = l->next) {
    auto* control = dynamic_cast<SqlControlOp*>(l->op);
    if (control != nullptr && control->opcode() == kOpInitResult) {
      control->setC(binds);
      return;
    }
  }
}

// Offers a loop label to the first operator of the list that takes one.
void SetLoopLabelInList(SqlPlanLink* list, int32_t label) {
  for (SqlPlanLink* l = list; l != nullptr; l = l->next) {
    if (l->op->setLoopLabel(label) != 0) return;
  }
}

bool HasLimit(const SqlQueryBlock* q) { return q->row_limit != 0 || q->row_offset != 0; }

// Aggregates without GROUP BY fold all the rows into one row (HAVING alone makes that one
// group too): LIMIT and OFFSET count that row, not the objects folded into it.
bool OneRowOfAllRows(const SqlQueryBlock* q) {
  return q->first_part->group_by == nullptr && (sqlQueryIsGrouped(q) || q->aggregate_mode == kSqlAggregateAll ||
                                                q->aggregate_mode == kSqlAggregateInner);
}

// Whether the query's rows are the objects its source collects (its limit keeps some).
bool RowsAreObjects(const SqlQueryBlock* q) { return !sqlQueryIsGrouped(q) && !OneRowOfAllRows(q); }

// SELECT ... INTO variables folds each aggregate of a plain list of aggregates (beside
// constants) over the objects (112). Any other query whose rows are not its objects (groups,
// HAVING, a window over the one row) is read from the row the body's projection makes.
bool IntoReadsProjection(const SqlQueryBlock* q) {
  if (RowsAreObjects(q)) return false;
  const SqlQueryPart* part = q->first_part;
  const bool folds_items = part->group_by == nullptr && part->having == nullptr &&
                           (q->aggregate_mode == kSqlAggregateAll || sqlQueryMixesAggregates(q));
  return !folds_items || HasLimit(q) || q->no_rows != 0;
}

SqlControlOp* LoopLimit(const SqlQueryBlock* q, int32_t result) {
  auto* limit = new SqlControlOp(kOpLoopLimit, -1, result, q->row_limit);
  limit->d = q->row_offset;
  return limit;
}

// The query's lists and its planned source list P (ending in 114 for a SELECT).
struct PlannedQuery {
  SqlQueryLists lists;
  SqlPlanLink* planned = nullptr;
  SqlQueryBlock* query = nullptr;
  PlannedQuery() = default;
  PlannedQuery(const PlannedQuery&) = delete;
  PlannedQuery& operator=(const PlannedQuery&) = delete;
  ~PlannedQuery() { SqlPlanLink::destroyList(planned); }
  SqlPlanLink* take() {
    SqlPlanLink* out = planned;
    planned = nullptr;
    return out;
  }
};

KvStatus PlanQuery(SqlPlanGen* gen, PlannedQuery* out) {
  out->query = sqlContextTopQuery(gen->ctx);
  if (out->query == nullptr || out->query->first_part == nullptr) {
    return sqlReportError(STS_KORVANE_FAILURE, gen->statement, 0);
  }
  QUERY_TRY(sqlBuildQueryLists(gen, &out->lists, true));
  sqlPlanFreeColumns(out->lists.columns);
  out->lists.columns = nullptr;
  out->lists.column_count = 0;
  QUERY_TRY(sqlPlanBlockSource(gen, out->lists.source, out->lists.from_register, &out->planned));
  return STS_KORVANE_SUCCESS;
}

// One INTO variable's list: 111 (or 112 for an aggregate-only select list), the item,
// the copy into the variable. In an aggregate-only list every item folds all the rows,
// one over a path too (as the same list does outside a body and in a TABLE result);
// beside constants an item that holds no aggregate is a constant of the one row: it is
// computed without a row. *held_type is the item's type, for the variable's conversion.
KvStatus CompileIntoItem(SqlPlanGen* gen, SqlNode* item, SqlDeclaration* target, bool aggregates,
                         bool all_aggregates, int32_t from, int32_t result, SqlPlanLink** list,
                         SqlTypeDesc* held_type) {
  SqlControlOp* head = nullptr;
  if (!aggregates || all_aggregates || sqlHoldsAggregate(gen->ctx, item, 1)) {
    head = new SqlControlOp(aggregates ? kOpSelectIntoAggregate : kOpSelectIntoItem, from, result, -1);
    *list = sqlPlanAdd(*list, head);
  } else {
    aggregates = false;
  }
  int32_t reg = 0;
  SqlTypeDesc type{};
  gen->aggregate_query = aggregates;
  gen->aggregate_opcode = 0;
  const KvStatus st = sqlCompileExpression(gen, item, list, &reg, &type);
  gen->aggregate_query = false;
  if (!KV_STS_SUCCESS(st)) return st;
  if (aggregates) {
    head->setC(gen->aggregate_opcode);
    head->d = reg;
  }
  *list = sqlPlanAdd(*list, new SqlCopyOp(kOpCopy, target->reg, reg));
  *held_type = type;
  sqlMarkRegisterAssigned(gen->ctx, target->reg);
  return STS_KORVANE_SUCCESS;
}

// A list of sort or distinct keys names the result list it orders in its first key.
SqlPlanLink* KeysOf(SqlPlanLink* keys, int32_t result) {
  if (keys != nullptr) {
    if (auto* key = dynamic_cast<SqlIndexProbeOp*>(keys->op)) key->setResultList(result);
  }
  return keys;
}

KvStatus AddTo(SqlPlanGen* gen, SqlBlockOp* block, SqlPlanLink* list, uint16_t line) {
  if (list == nullptr || block->addStatement(list, line) != 0) return STS_KORVANE_SUCCESS;
  SqlPlanLink::destroyList(list);
  return sqlReportError(STS_KORVANE_STMT_TOO_COMPLEX, gen->statement, 1, "too many statements in a block");
}

KvStatus FillSelectBlock(SqlPlanGen* gen, SqlStatementContext* ctx, PlannedQuery* query, SqlBlockOp* block) {
  SqlQueryLists& lists = query->lists;
  const SqlQueryBlock* q = query->query;
  const int32_t result = gen->source_result;
  QUERY_TRY(AddTo(gen, block, query->take(), ctx->block_line));
  QUERY_TRY(AddTo(gen, block, KeysOf(lists.distinct, result), ctx->block_line));
  lists.distinct = nullptr;
  if (lists.kind == kKindOrdered) {
    QUERY_TRY(AddTo(gen, block, KeysOf(lists.actions, result), ctx->block_line));
    lists.actions = nullptr;
  }
  if (HasLimit(q) && RowsAreObjects(q)) QUERY_TRY(AddTo(gen, block, One(LoopLimit(q, result)), ctx->block_line));
  if (gen->into_object >= 0) {
    // SELECT REF(x) ... INTO an object variable: the one object selected.
    QUERY_TRY(AddTo(gen, block, sqlIntoObjectVariable(gen, lists.from_register), ctx->block_line));
  }
  const SqlIntoList* into = ctx->query_work != nullptr ? ctx->query_work->into_list : nullptr;
  if (into == nullptr || IntoReadsProjection(q)) return STS_KORVANE_SUCCESS;
  // Aggregates beside constants are the one row of all rows too.
  const bool aggregates = q->aggregate_mode == kSqlAggregateAll || sqlQueryMixesAggregates(q);
  int32_t i = 0;
  for (SqlValueItem* cell = q->first_part->items; cell != nullptr && i < into->filled; cell = cell->next, ++i) {
    SqlPlanLink* item = nullptr;
    SqlTypeDesc type{};
    const KvStatus st =
        CompileIntoItem(gen, static_cast<SqlNode*>(cell->item), into->targets[i], aggregates,
                        q->aggregate_mode == kSqlAggregateAll, lists.from_register, result, &item, &type);
    if (!KV_STS_SUCCESS(st)) {
      SqlPlanLink::destroyList(item);
      return st;
    }
    QUERY_TRY(AddTo(gen, block, item, ctx->block_line));
    // The value the variable took, as its type holds it (a list of its own: the item's list
    // ends in the copy the server fills the variable with).
    if (SqlPlanLink* held = sqlCompileVariableConversion(gen, into->targets[i], type)) {
      QUERY_TRY(AddTo(gen, block, held, ctx->block_line));
    }
  }
  return STS_KORVANE_SUCCESS;
}

// The declared columns of the method around ctx against the select list's columns.
KvStatus CheckTableColumns(SqlPlanGen* gen, const SqlColumn* columns, int32_t count) {
  const SqlDdlMethod* method = sqlMethodDefinition(gen->ctx);
  if (method == nullptr || method->return_type != kTableReturn) {
    return sqlReportError(STS_KORVANE_INVALID_RETURN_TYPE, gen->statement, 0);
  }
  std::vector<int32_t> types;
  for (int32_t i = 0; i < count; ++i) types.push_back(columns[i].type.type);
  int32_t all_match = 0;
  QUERY_TRY(sqlCheckArgumentTypes(gen->ctx, method->return_table, types.data(), count, &all_match));
  if (all_match == 0) return sqlReportError(STS_KORVANE_INVALID_RETURN_TYPE, gen->statement, 0);
  return STS_KORVANE_SUCCESS;
}

// Each column answers values of its declared type: the item's values are converted as a
// variable of that type converts them, in the column's own list, and the column says the
// declared type (the caller reads the rows as the method declares them).
KvStatus ConvertTableColumns(SqlPlanGen* gen, SqlColumn* columns, int32_t count) {
  const SqlTypeDesc* declared = sqlMethodDefinition(gen->ctx)->return_table;
  for (int32_t i = 0; i < count && declared != nullptr; ++i, declared = declared->next) {
    SqlColumn& column = columns[i];
    SqlPlanLink* last = column.list;
    while (last != nullptr && last->next != nullptr) last = last->next;
    int32_t value = last != nullptr ? last->op->outputRegister() : -1;
    if (auto* aggregate = last != nullptr ? dynamic_cast<SqlAggregateQueryOp*>(last->op) : nullptr) {
      value = aggregate->resultRegister();
    }
    // A value whose register is unknown here is given as it is, which only its own type
    // may be.
    if (value < 0) {
      if (sqlNormalizeType(declared->type) == sqlNormalizeType(column.type.type)) continue;
      return sqlReportError(STS_KORVANE_INVALID_RETURN_TYPE, gen->statement, 0);
    }
    SqlDeclaredType type;
    type.type = declared->type;
    type.precision = declared->precision();
    type.scale = declared->scale();
    type.max_size = declared->type == KV_CHAR ? 1 : declared->max_size;
    type.encoding = declared->encoding;
    if (sqlCompileDeclaredConversion(gen, type, column.type, value, &column.list) != value) {
      last->op->setEndOfColumn(0);
      sqlMarkColumnEnd(column.list);
    }
    column.type.type = declared->type;
    column.type.class_id = declared->class_id;
    column.type.precision_scale = declared->precision_scale;
    column.type.max_size = declared->max_size;
    column.type.encoding = declared->encoding;
    column.rows->declaredType = sqlListTypeOf(sqlNormalizeType(declared->type));
    column.value->declaredType = declared->type;
  }
  return STS_KORVANE_SUCCESS;
}

// The body's projection of the select list, with HAVING: the grouped projection for
// GROUP BY, HAVING or aggregates beside constants, else 41 (a row per object) or 42 (one
// row of all of them, with aggregates). The projection owns the column records; `columns`
// and `count` name them.
KvStatus CompileBodyProjection(SqlPlanGen* gen, PlannedQuery* query, SqlProjectionOp** out, SqlColumn** columns,
                               int32_t* count) {
  SqlQueryLists& lists = query->lists;
  SqlQueryBlock* q = query->query;
  SqlQueryPart* part = q->first_part;
  const bool aggregates = q->aggregate_mode == kSqlAggregateAll || q->aggregate_mode == kSqlAggregateInner;
  SqlProjectionOp* projection = nullptr;
  if (sqlQueryIsGrouped(q)) {
    QUERY_TRY(sqlCompileGroupedProjection(gen, q, &lists, &projection));
  } else {
    if (aggregates) gen->group_register = gen->source_result;
    if (q->aggregate_mode == kSqlAggregateAll) {
      // Every item is an aggregate call and folds all the rows, one over a path too (as
      // the same list does outside a body).
      for (SqlValueItem* cell = part->items; cell != nullptr; cell = cell->next) {
        static_cast<SqlNode*>(cell->item)->function.level = gen->group_register;
      }
    } else if (aggregates) {
      QUERY_TRY(sqlCheckAggregates(gen->ctx, part->items, gen->group_register));
    }
    int32_t n = 0;
    for (const SqlValueItem* cell = part->items; cell != nullptr; cell = cell->next) ++n;
    lists.column_count = n;
    lists.columns = new SqlColumn[n + 1];
    int32_t i = 0;
    for (SqlValueItem* cell = part->items; cell != nullptr; cell = cell->next, ++i) {
      QUERY_TRY(sqlCompileGroupColumn(gen, static_cast<SqlNode*>(cell->item), &lists.columns[i]));
      SqlTypeDesc& type = lists.columns[i].type;
      if (sqltype::IsList(type.type)) type.type = sqltype::ListElement(type.type);
    }
    sqlShareColumnNavigation(lists.columns, n);
    projection = new SqlProjectionOp(aggregates ? kOpTableProjection : kOpProjection, lists.columns,
                                     static_cast<uint16_t>(n), false);
    projection->from_register = static_cast<uint16_t>(lists.from_register);
    projection->group_register = static_cast<uint16_t>(gen->source_result);
  }
  if (OneRowOfAllRows(q)) {
    // LIMIT and OFFSET count the one row. LIMIT 0 left the source no object, and the fold
    // of none is still a row: the window starts past it.
    projection->group_limit = q->row_limit;
    projection->group_offset = q->no_rows != 0 ? std::max(q->row_offset, 1) : q->row_offset;
  }
  // The projection frees the records from now on.
  projection->takeColumns();
  *columns = lists.columns;
  *count = lists.column_count;
  lists.columns = nullptr;
  const KvStatus st = sqlCompileHaving(gen, q, &lists, &projection);
  if (!KV_STS_SUCCESS(st)) {
    projection->release();
    return st;
  }
  *out = projection;
  return STS_KORVANE_SUCCESS;
}

// The rows of a method that RETURNS TABLE: the body's projection, then 99 naming its
// column records.
KvStatus CompileTableResult(SqlPlanGen* gen, PlannedQuery* query, SqlBlockOp* block, uint16_t line) {
  SqlProjectionOp* projection = nullptr;
  SqlColumn* columns = nullptr;
  int32_t count = 0;
  QUERY_TRY(CompileBodyProjection(gen, query, &projection, &columns, &count));
  KvStatus st = CheckTableColumns(gen, columns, count);
  if (KV_STS_SUCCESS(st)) st = ConvertTableColumns(gen, columns, count);
  if (!KV_STS_SUCCESS(st)) {
    projection->release();
    return st;
  }
  QUERY_TRY(AddTo(gen, block, One(projection), line));
  auto* rows = new SqlControlOp(kOpTableResult, -1, -1, count);
  rows->columns = columns;
  return AddTo(gen, block, One(rows), line);
}

// SELECT ... INTO variables over groups, HAVING or a window over the one row: the body's
// projection, then for each variable 111 without a row object, which takes the value of
// the projection's one row in the item's column (NO_OBJ_SELECTED without a row,
// TOO_MANY_OBJS with several), and the copy into the variable.
KvStatus CompileIntoFromProjection(SqlPlanGen* gen, PlannedQuery* query, const SqlIntoList* into, SqlBlockOp* block,
                                   uint16_t line) {
  SqlProjectionOp* projection = nullptr;
  SqlColumn* columns = nullptr;
  int32_t count = 0;
  QUERY_TRY(CompileBodyProjection(gen, query, &projection, &columns, &count));
  QUERY_TRY(AddTo(gen, block, One(projection), line));
  for (int32_t i = 0; i < into->filled && i < count; ++i) {
    const int32_t value = columns[i].value->registerNumber;
    auto* row = new SqlControlOp(kOpSelectIntoItem, -1, columns[i].rows->registerNumber,
                                 columns[i].nulls->registerNumber);
    row->d = value;
    SqlPlanLink* item = sqlPlanAdd(One(row), new SqlCopyOp(kOpCopy, into->targets[i]->reg, value));
    sqlMarkRegisterAssigned(gen->ctx, into->targets[i]->reg);
    QUERY_TRY(AddTo(gen, block, item, line));
    if (SqlPlanLink* held = sqlCompileVariableConversion(gen, into->targets[i], columns[i].type)) {
      QUERY_TRY(AddTo(gen, block, held, line));
    }
  }
  return STS_KORVANE_SUCCESS;
}

}  // namespace

KvStatus sqlCompileSelectInBlock(SqlPlanGen* gen, SqlStatementContext* ctx, SqlPlanLink** list) {
  SqlGenContextScope scope(gen, ctx);
  PlannedQuery query;
  QUERY_TRY(PlanQuery(gen, &query));
  SqlQueryLists& lists = query.lists;
  sqlCompileResultCollect(gen, &lists, &query.planned, false);
  sqlPlanCountOnly(query.planned, lists.actions, lists.kind, query.query->first_part->where == nullptr);
  SetResultRegisterOperand(query.planned, lists.from_register);
  const SqlDdlMethod* method = sqlMethodDefinition(ctx);
  const bool table = method != nullptr && method->result_select == ctx;
  const SqlIntoList* into = ctx->query_work != nullptr ? ctx->query_work->into_list : nullptr;
  if (!table && into == nullptr && gen->into_object < 0 && lists.kind != kKindOrdered && lists.distinct == nullptr &&
      !HasLimit(query.query)) {
    *list = sqlPlanAppend(*list, query.take());
    return STS_KORVANE_SUCCESS;
  }
  auto* block = new SqlBlockOp(kOpBlock);
  KvStatus st = FillSelectBlock(gen, ctx, &query, block);
  if (KV_STS_SUCCESS(st) && table) st = CompileTableResult(gen, &query, block, ctx->block_line);
  if (KV_STS_SUCCESS(st) && into != nullptr && IntoReadsProjection(query.query)) {
    st = CompileIntoFromProjection(gen, &query, into, block, ctx->block_line);
  }
  if (!KV_STS_SUCCESS(st)) {
    block->release();
    return st;
  }
  *list = sqlPlanAdd(*list, block);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlCompileForLoop(SqlPlanGen* gen, SqlStatementContext* ctx, SqlBlockBodyCompiler body, SqlPlanLink** list) {
  PlannedQuery query;
  {
    SqlGenContextScope scope(gen, ctx);
    QUERY_TRY(PlanQuery(gen, &query));
  }
  SqlQueryLists& lists = query.lists;
  const int32_t from = lists.from_register;
  // The loop's rows are objects: the groups that HAVING keeps have no object list to walk,
  // and walking every group would run the body for groups the query leaves out.
  if (query.query->first_part->having != nullptr) {
    return sqlReportError(STS_KORVANE_STMT_TOO_COMPLEX, gen->statement, 1, "HAVING in the query of a FOR loop");
  }
  if (query.query->first_part->group_by != nullptr && lists.distinct == nullptr) {
    // A loop over groups runs once per group.
    SqlGenContextScope scope(gen, ctx);
    QUERY_TRY(sqlCompileGroupRows(gen, query.query, &lists.distinct));
  }
  const bool binds = sqlPlanFindBinding(query.planned, from) == 1;
  SetResultRegisterOperand(query.planned, from);

  // The body: the row's object into the loop variable, then the statements.
  auto* loop_body = new SqlBlockOp(kOpBlock);
  SqlDeclaration* variable = sqlBlockOperands(ctx)->loop_variable;
  if (variable != nullptr) {
    loop_body->addStatement(One(new SqlCopyOp(kOpCopyShifted, variable->reg, from)), ctx->block_line);
    sqlMarkRegisterAssigned(gen->ctx, variable->reg);
  }
  KvStatus st = body(gen, ctx, loop_body);
  if (!KV_STS_SUCCESS(st)) {
    loop_body->release();
    return st;
  }
  SqlControlOp* label_end = nullptr;
  if (ctx->label != nullptr) {
    SetLoopLabelInList(query.planned, ctx->label_number);
    label_end = new SqlControlOp(kOpLabelEnd, -1, -1, ctx->label_number);
  }
  const SqlQueryBlock* q = query.query;
  const bool extra_lists = lists.actions != nullptr || lists.distinct != nullptr || HasLimit(q);
  if (binds && !extra_lists) {
    if (label_end != nullptr) *list = sqlPlanAdd(*list, label_end);
    *list = sqlPlanAppend(*list, query.take());
    *list = sqlPlanAdd(*list, new SqlControlOp(kOpRowContinue, from, -1, -1));
    *list = sqlPlanAdd(*list, loop_body);
    return STS_KORVANE_SUCCESS;
  }
  const int32_t result = sqlPlanNewValueRegister(gen);
  *list = sqlPlanAdd(*list, new SqlControlOp(kOpInitResult, -1, result, 0));
  if (loop_body->endsControlFlow() != 0 && !extra_lists) {
    if (label_end != nullptr) *list = sqlPlanAdd(*list, label_end);
    *list = sqlPlanAppend(*list, query.take());
    *list = sqlPlanAdd(*list, new SqlControlOp(kOpRowContinue, from, -1, -1));
    *list = sqlPlanAdd(*list, new SqlControlOp(kOpForStep, from, result, -1));
    *list = sqlPlanAdd(*list, loop_body);
    return STS_KORVANE_SUCCESS;
  }
  // The rows are collected first, then the body walks them.
  query.planned = sqlPlanAdd(query.planned, new SqlControlOp(kOpCollectInto, from, result, 0));
  auto* rows = new SqlBlockOp(kOpBlock);
  rows->addStatement(query.take(), ctx->block_line);
  if (lists.distinct != nullptr) rows->addStatement(KeysOf(lists.distinct, result), ctx->block_line);
  lists.distinct = nullptr;
  if (lists.actions != nullptr) rows->addStatement(KeysOf(lists.actions, result), ctx->block_line);
  lists.actions = nullptr;
  if (HasLimit(q)) rows->addStatement(One(LoopLimit(q, result)), ctx->block_line);
  SqlPlanLink* walk = One(new SqlControlOp(kOpIterateList, from, result, ctx->label != nullptr ? ctx->label_number : -1));
  walk = sqlPlanAdd(walk, loop_body);
  if (rows->addStatement(walk, ctx->block_line) == 0) {
    SqlPlanLink::destroyList(walk);
    rows->release();
    if (label_end != nullptr) label_end->release();
    return sqlReportError(STS_KORVANE_STMT_TOO_COMPLEX, gen->statement, 1, "too many statements in a block");
  }
  if (label_end != nullptr) *list = sqlPlanAdd(*list, label_end);
  *list = sqlPlanAdd(*list, rows);
  return STS_KORVANE_SUCCESS;
}

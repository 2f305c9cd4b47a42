// Plan generation of SELECT and data-change statements: the source, action, distinct-key
// and projection lists and the column records of a query, and their run.
#include <new>

#include "kvobjects/attrmeta.h"
#include "kvobjects/statement.h"
#include "kvsql/aggregates.h"
#include "kvsql/plan_ops.h"
#include "kvsql/plangen.h"
#include "kvsql/run_plan.h"
#include "kvsql/sqlerrors.h"
#include "plangen_support.h"

using namespace sqlplan;

namespace {

constexpr int32_t kTypeUpdate = 8;
constexpr int32_t kTypeDelete = 9;
constexpr int32_t kTypeInsert = 10;
constexpr int32_t kDefaultKeyPrecision = 19;
constexpr int32_t kDefaultKeyScale = 2;
constexpr KvOid kFirstPseudoAttribute = 11;
constexpr KvOid kLastPseudoAttribute = 13;
constexpr int32_t kTypeObjectReference = 64;
constexpr int32_t kContextKindSelect = 14;  // the internal statement kind of a SELECT

bool IsDataChange(const SqlQueryBlock* q) { return q->update != 0 || q->insert != 0 || q->remove != 0; }

int32_t CountItems(const SqlValueItem* items) {
  int32_t n = 0;
  for (; items != nullptr; items = items->next) ++n;
  return n;
}

// Whether the key's value is an object (OID, or the successor of a relationship): the
// server orders and groups such keys by the object's identifier, and no attribute type
// gives them a precision and scale.
bool KeyIsAnObject(const SqlOrderEntry* key) {
  if (key->property == static_cast<KvOid>(kSqlPseudoOid)) return true;
  return key->node != nullptr && key->node->kind == kSqlNodeColumn &&
         key->node->column.working_type == kTypeObjectReference;
}

KvStatus CompileSortKeys(SqlPlanGen* gen, bool distinct, const SqlOrderEntry* keys, KvOid class_oid,
                         int32_t only, SqlPlanLink** list) {
  int32_t precision = kDefaultKeyPrecision;
  int32_t scale = kDefaultKeyScale;
  KvContext* connection = sqlContextConnection(gen->ctx);
  for (const SqlOrderEntry* key = keys; key != nullptr; key = key->next) {
    const int32_t a = sqlPlanNewValueRegister(gen);
    const int32_t b = sqlPlanNewValueRegister(gen);
    const bool pseudo = key->property >= kFirstPseudoAttribute && key->property <= kLastPseudoAttribute;
    if (!pseudo && !KeyIsAnObject(key)) {
      const KvStatus st = KvAttributeTypeInfo(connection, key->property, &precision, &scale, nullptr, nullptr);
      if (!KV_STS_SUCCESS(st)) return st;
    }
    *list = sqlPlanAdd(*list, new SqlIndexProbeOp(class_oid, key->direction, a, b, key->property,
                                                  static_cast<uint8_t>(precision), static_cast<uint8_t>(scale),
                                                  distinct ? 1 : 0, static_cast<uint8_t>(only)));
  }
  return STS_KORVANE_SUCCESS;
}

// Every DISTINCT item must be a plain scalar attribute of the FROM class.
KvStatus CompileDistinctKeys(SqlPlanGen* gen, const SqlQueryPart* part, KvOid class_oid, SqlPlanLink** list) {
  SqlOrderEntry* keys = nullptr;
  SqlOrderEntry** tail = &keys;
  for (const SqlValueItem* cell = part->items; cell != nullptr; cell = cell->next) {
    const auto* node = static_cast<const SqlNode*>(cell->item);
    const char* refused = nullptr;
    if (node == nullptr || node->kind != kSqlNodeColumn) {
      refused = "non-attribute";
    } else if (node->column.path != nullptr || node->column.navigation != nullptr ||
               node->column.working_type == kTypeObjectReference) {
      refused = "relationship";
    } else if (sqltype::IsList(node->column.attribute_type) ||
               sqlPlanIsBinaryType(node->column.attribute_type)) {
      refused = "list";
    }
    if (refused != nullptr) return sqlReportError(STS_KORVANE_INVALID_DISTINCT, gen->statement, 1, refused);
    auto* key = sqlNewRecord<SqlOrderEntry>(gen->ctx);
    key->property = node->column.property;
    *tail = key;
    tail = &key->next;
  }
  return CompileSortKeys(gen, true, keys, class_oid, 0, list);
}

KvStatus CompileProjection(SqlPlanGen* gen, const SqlQueryPart* part, SqlQueryLists* lists) {
  const int32_t count = CountItems(part->items);
  lists->column_count = count;
  if (count == 0) return STS_KORVANE_SUCCESS;
  lists->columns = new SqlColumn[count + 1];
  gen->constant_select_list = true;
  SqlColumn* column = lists->columns;
  for (const SqlValueItem* cell = part->items; cell != nullptr; cell = cell->next, ++column) {
    const KvStatus st = sqlCompileExpression(gen, static_cast<SqlNode*>(cell->item), &column->list,
                                             &lists->result_register, &column->type);
    if (!KV_STS_SUCCESS(st)) return st;
    sqlMarkColumnEnd(column->list);
  }
  sqlShareColumnNavigation(lists->columns, count);
  return STS_KORVANE_SUCCESS;
}

// An aggregate-only select list: each item into the action list, the statement kind the
// aggregate's opcode.
KvStatus CompileAggregateList(SqlPlanGen* gen, const SqlQueryPart* part, SqlQueryLists* lists) {
  gen->aggregate_query = true;
  gen->aggregate_opcode = 0;
  KvStatus st = STS_KORVANE_SUCCESS;
  for (const SqlValueItem* cell = part->items; cell != nullptr && KV_STS_SUCCESS(st); cell = cell->next) {
    st = sqlCompileExpression(gen, static_cast<SqlNode*>(cell->item), &lists->actions, &lists->result_register,
                              &lists->result_type);
  }
  gen->aggregate_query = false;
  if (KV_STS_SUCCESS(st) && gen->aggregate_opcode != 0) lists->kind = gen->aggregate_opcode;
  return st;
}

// UPDATE SET or INSERT VALUES: the value onto `values`, the assignment onto `assignments`.
KvStatus CompileSetItem(SqlPlanGen* gen, const SqlNode* item, const char* into, SqlPlanLink** values,
                        SqlPlanLink** assignments) {
  if (item == nullptr || item->kind != kSqlNodeValueItem || item->item.target == nullptr) return STS_KORVANE_ERROR;
  SqlPlanLink* value = nullptr;
  int32_t reg = 0;
  SqlTypeDesc type{};
  const KvStatus st = sqlCompileExpression(gen, item->item.value, &value, &reg, &type);
  if (!KV_STS_SUCCESS(st)) {
    SqlPlanLink::destroyList(value);
    return st;
  }
  const SqlColumnPayload& target = item->item.target->column;
  const auto* variable = static_cast<const SqlFromItem*>(target.source);
  *values = sqlPlanAppend(*values, value);
  *assignments = sqlPlanAdd(*assignments, new SqlUpdateOp(variable != nullptr ? variable->reg : 0, reg,
                                                          target.property, target.attribute_type, into));
  return STS_KORVANE_SUCCESS;
}

KvStatus CheckTransaction(SqlPlanGen* gen) {
  KvConnectionState state = INITED;
  KvCtxGetConnectionState(sqlContextConnection(gen->ctx), &state);
  if (state == INITED || state == CONNECTED || state == VERSIONMODE || state == STREAMVERSIONMODE) {
    return sqlFailStatement(KvSetError(STS_KORVANE_NOTRANS), gen->statement);
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus CompileDataChange(SqlPlanGen* gen, SqlQueryBlock* q, SqlQueryLists* lists) {
  const char* into = sqlContextIntoTarget(gen->ctx);
  const KvOid class_oid =
      q->from_items != nullptr && q->from_items->source != nullptr ? q->from_items->source->desc.class_id : 0;
  const int32_t object = q->from_items != nullptr ? q->from_items->reg : 0;
  if (q->insert != 0 || q->remove != 0) {
    const bool remove = q->remove != 0;
    lists->actions = sqlPlanAdd(lists->actions, new SqlInsertDeleteOp(remove ? kOpDelete : kOpInsert, object,
                                                                      class_oid, remove ? nullptr : into));
    lists->kind = remove ? kKindDelete : kKindInsert;
    sqlSetStatementType(gen->statement, remove ? kTypeDelete : kTypeInsert);
    // INSERT compiles no FROM source; its class names the statement all the same.
    if (!remove) gen->from_class = class_oid;
  }
  if (q->update != 0) {
    lists->kind = kKindUpdate;
    sqlSetStatementType(gen->statement, kTypeUpdate);
  }
  if (q->update != 0 || q->insert != 0) {
    // Every new value is computed from the object as it was before any is assigned:
    // SET a = b, b = a exchanges the two.
    SqlPlanLink* assignments = nullptr;
    for (const SqlValueItem* cell = q->first_part->items; cell != nullptr; cell = cell->next) {
      const KvStatus st =
          CompileSetItem(gen, static_cast<const SqlNode*>(cell->item), into, &lists->actions, &assignments);
      if (!KV_STS_SUCCESS(st)) {
        SqlPlanLink::destroyList(assignments);
        return sqlFailStatement(st, gen->statement);
      }
    }
    lists->actions = sqlPlanAppend(lists->actions, assignments);
  }
  return STS_KORVANE_SUCCESS;
}

}  // namespace

SqlQueryLists::~SqlQueryLists() {
  SqlPlanLink::destroyList(source);
  SqlPlanLink::destroyList(actions);
  SqlPlanLink::destroyList(distinct);
  SqlPlanLink::destroyList(projection);
  sqlPlanFreeColumns(columns);
}

namespace {

// The source list's row limit counts objects; where the rows are folded (aggregates,
// groups) or are a join's tuples, LIMIT and OFFSET count the rows of the result instead.
void LeaveRowsUnlimited(SqlPlanLink* source) {
  for (SqlPlanLink* l = source; l != nullptr; l = l->next) {
    if (auto* limit = dynamic_cast<SqlLimitOp*>(l->op); limit != nullptr && limit->opcode() == kOpLimit) {
      limit->words[0] = limit->words[2] = 0;
      return;
    }
  }
}

// A join's rows are its linked tuples, answered as a projection: for a SELECT outside
// method bodies, unless it fills a selection, which holds the FROM objects the joins link
// (as the statement's count says).
bool HasJoinRows(SqlPlanGen* gen, const SqlQueryBlock* q, bool in_method) {
  return q->join != 0 && !in_method && !IsDataChange(q) && sqlContextIntoTarget(gen->ctx) == nullptr;
}

}  // namespace

bool sqlQueryMixesAggregates(const SqlQueryBlock* q) {
  const SqlQueryPart* part = q->first_part;
  return q->aggregate_mode == kSqlAggregateMixed && part->group_by == nullptr && part->having == nullptr;
}

bool sqlQueryIsGrouped(const SqlQueryBlock* q) {
  const SqlQueryPart* part = q->first_part;
  return part->group_by != nullptr || part->having != nullptr || sqlQueryMixesAggregates(q);
}

KvStatus sqlCompileGroupRows(SqlPlanGen* gen, const SqlQueryBlock* q, SqlPlanLink** list) {
  return CompileSortKeys(gen, true, q->first_part->group_by, gen->from_class, 0, list);
}

KvStatus sqlBuildQueryLists(SqlPlanGen* gen, SqlQueryLists* lists, bool in_method) {
  SqlQueryBlock* q = sqlContextTopQuery(gen->ctx);
  if (q == nullptr || q->first_part == nullptr) return STS_KORVANE_ERROR;
  const SqlQueryPart* part = q->first_part;
  SqlSourceDesc* from = q->from_items != nullptr ? &q->from_items->source->desc : nullptr;
  gen->aggregate_query = false;
  lists->result_type = SqlTypeDesc{};
  lists->from_register = -1;
  KvStatus st = STS_KORVANE_SUCCESS;
  if (q->insert == 0) {
    st = sqlCompileFromSource(gen, q, from, &lists->source, &lists->from_register);
    if (KV_STS_SUCCESS(st)) st = sqlCompileCondition(gen, part->where, &lists->source, lists->from_register);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  if (IsDataChange(q)) {
    st = CompileDataChange(gen, q, lists);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  // Aggregates beside plain items make one group of all rows, as HAVING does.
  const bool grouped = sqlQueryIsGrouped(q);
  const bool join_rows = HasJoinRows(gen, q, in_method);
  if (q->aggregate_mode == kSqlAggregateInner && !in_method && !grouped) {
    return sqlReportError(STS_KORVANE_STMT_TOO_COMPLEX, gen->statement, 1,
                          "composite expression of aggregate functions are allowed only in SQL methods in this "
                          "release of Korvane");
  }
  const bool aggregate_list = q->aggregate_mode == kSqlAggregateAll && !grouped;
  if (!in_method && !IsDataChange(q)) {
    if (aggregate_list || grouped || join_rows) LeaveRowsUnlimited(lists->source);
    // An aggregate-only list answers one row: an offset passes it by.
    lists->no_rows = q->no_rows != 0 || (aggregate_list && !join_rows && q->row_offset > 0);
  } else if (q->no_rows != 0) {
    // A body's query with LIMIT 0 reads no object.
    lists->source = sqlPlanAdd(lists->source, new SqlPlanOperator(kOpFalse));
  }
  if (in_method && sqlQueryMixesAggregates(q)) {
    // Beside the aggregates of the rows a body's select list holds constants only, as
    // outside (where the grouped projection checks it).
    st = sqlCheckAggregates(gen->ctx, part->items, 1);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  if (aggregate_list) {
    if (CountItems(part->items) > 1 && !in_method) {
      return sqlReportError(STS_KORVANE_STMT_TOO_COMPLEX, gen->statement, 1, "only one aggregate function allowed");
    }
    if (!join_rows) st = CompileAggregateList(gen, part, lists);
    if (!KV_STS_SUCCESS(st)) return st;
  } else if (q->order_by != nullptr) {
    st = CompileSortKeys(gen, false, q->order_by, gen->from_class, from != nullptr ? from->only : 0,
                         &lists->actions);
    if (!KV_STS_SUCCESS(st)) return st;
    lists->kind = kKindOrdered;
  }
  SqlProjectionOp* projection = nullptr;
  if (!IsDataChange(q) && !in_method) {
    // An aggregate-only list keeps the aggregate's register as the result.
    const int32_t aggregate_register = lists->result_register;
    if (join_rows) {
      st = sqlCompileJoinProjection(gen, q, lists, grouped || aggregate_list, &projection);
    } else {
      st = grouped ? sqlCompileGroupedProjection(gen, q, lists, &projection)
                   : CompileProjection(gen, part, lists);
    }
    if (aggregate_list) lists->result_register = aggregate_register;
    if (KV_STS_SUCCESS(st) && q->distinct != 0) st = CompileDistinctKeys(gen, part, gen->from_class, &lists->distinct);
    if (KV_STS_SUCCESS(st)) st = sqlCompileHaving(gen, q, lists, &projection);
    if (projection != nullptr) lists->projection = sqlPlanAdd(lists->projection, projection);
    if (!KV_STS_SUCCESS(st)) return st;
  } else if (part->having != nullptr) {
    st = sqlCompileHaving(gen, q, lists, &projection);
    if (projection != nullptr) lists->projection = sqlPlanAdd(lists->projection, projection);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  // A body's SELECT and FOR keep one row per key too: the body's block runs the distinct
  // list over the rows it collected before it hands them on.
  if (in_method && !IsDataChange(q) && q->distinct != 0) {
    st = CompileDistinctKeys(gen, part, gen->from_class, &lists->distinct);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  if (lists->kind == kKindUpdate || lists->kind == kKindInsert || lists->kind == kKindDelete) return CheckTransaction(gen);
  return STS_KORVANE_SUCCESS;
}

void sqlCompileResultCollect(SqlPlanGen* gen, SqlQueryLists* lists, SqlPlanLink** planned, bool top_level) {
  SqlQueryBlock* q = sqlContextTopQuery(gen->ctx);
  if (q != nullptr && q->insert != 0) return;
  const int32_t binds = sqlPlanFindBinding(*planned, lists->from_register) == 1 ? 1 : 0;
  // Inside a method body the rows are collected into the FROM source's result register.
  *planned = sqlPlanAdd(*planned, new SqlControlOp(top_level ? kOpResultCollect : kOpCollectInto,
                                                   lists->from_register, top_level ? 0 : gen->source_result, binds));
  if (gen->ctx->kind == kContextKindSelect) {
    // The statement's result comes from this context's SELECT.
    SqlPlanLink* last = *planned;
    while (last->next != nullptr) last = last->next;
    gen->ctx->result_link = last;
    sqlRememberResultContext(gen->ctx);
  }
}

namespace {

// Refuses a plan of 512 constants or more (a request cannot carry them); the constants go.
KvStatus RefuseManyConstants(SqlPlanGen* gen, KvStatement* statement) {
  SqlValue::destroyChain(gen->constants);
  gen->constants = nullptr;
  return sqlRefuseManyConstants(statement);
}

}  // namespace

KvStatus sqlRunSelect(SqlStatementContext* ctx, SqlSourceDesc* /*from*/, SqlSourceDesc* result,
                      SqlValueItem* /*items*/, SqlConditionNode* /*where*/, KvStatement* statement,
                      SqlOrderEntry* /*order_by*/) {
  SqlPlanGen gen;
  gen.ctx = ctx;
  gen.statement = statement;
  SqlQueryLists lists;
  const SqlQueryBlock* q = sqlContextTopQuery(ctx);
  const char* into = sqlContextIntoTarget(ctx);
  // The plan's indexes are chosen with the transaction's changes on the server (an
  // INSERT has no plan to choose them for: its run decides what it sends).
  KvStatus st = q->insert != 0 ? STS_KORVANE_SUCCESS : sqlFlushChanges(sqlContextConnection(ctx));
  if (!KV_STS_SUCCESS(st)) return sqlFailStatement(st, statement);
  st = sqlBuildQueryLists(&gen, &lists, false);
  if (!KV_STS_SUCCESS(st)) {
    SqlValue::destroyChain(gen.constants);
    // Constructs whose plans are not built yet fail clearly, never as an empty result.
    if (st == STS_KORVANE_NOTIMPLEMENTED) return sqlReportError(st, statement, 1, "Planning this query");
    // A refusal found while planning keeps its text, or gets its code's own.
    return sqlFailStatement(st, statement);
  }
  // A plan of that many constants is refused whatever its order: planning it would only
  // take time.
  if (!sqlConstantsWithinLimit(gen.constants)) return RefuseManyConstants(&gen, statement);
  // The source list is planned; the planned copy runs.
  SqlPlanLink* planned = nullptr;
  int32_t cost = 0;
  st = sqlPlanOptimize(statement, lists.source, lists.kind, &gen.constants, &planned, &cost, lists.from_register,
                       nullptr);
  SqlPlanLink::destroyList(lists.source);
  lists.source = nullptr;
  if (!KV_STS_SUCCESS(st)) {
    SqlPlanLink::destroyList(planned);
    SqlValue::destroyChain(gen.constants);
    return sqlFailStatement(st, statement);
  }
  sqlCompileResultCollect(&gen, &lists, &planned, true);
  sqlPlanCountOnly(planned, lists.actions, lists.kind, q->first_part->where == nullptr);
  if (!sqlConstantsWithinLimit(gen.constants)) {
    SqlPlanLink::destroyList(planned);
    return RefuseManyConstants(&gen, statement);
  }
  SqlRunPlanArgs args;
  args.server_list = planned;
  args.client_list = lists.actions;
  args.first_extra = lists.distinct;
  args.second_extra = lists.projection;
  args.columns = lists.columns;
  args.output_count = lists.column_count;
  args.kind = lists.kind;
  args.constants = gen.constants;
  args.class_searched = gen.from_class;
  statement->SetClassOid(gen.from_class);
  args.statement = statement;
  // A constant select list still runs the source list: one row per object found.
  args.no_server_run = false;
  args.aggregate_present = gen.aggregate_present;
  args.result_type = lists.result_type;
  args.output_register = lists.result_register;
  args.plan_option = static_cast<uint8_t>(sqlPlanFindBinding(planned, lists.from_register) == 1 ? 1 : 0);
  args.no_rows = lists.no_rows;
  lists.columns = nullptr;  // the run takes the records
  st = sqlRunPlan(args);
  SqlPlanLink::destroyList(planned);
  if (!KV_STS_SUCCESS(st)) return st;
  if (result != nullptr) result->selection = nullptr;
  if (into == nullptr) return st;
  if (sqlStatementType(statement) == kSqlTypeSelect && !IsDataChange(q)) {
    KvStatement* selection = nullptr;
    st = sqlCopyIntoSelection(sqlContextConnection(ctx), into, gen.from_class, statement, &selection);
    if (!KV_STS_SUCCESS(st)) return st;
    const_cast<KvPtrArray&>(statement->Objects()).Release();
    statement->SetInfoText(1, into);
    if (result != nullptr) result->selection = selection;
  } else if (q->update != 0) {
    // RETURNING INTO: the selection holds the objects updated (an INSERT's operator adds
    // each object it makes).
    KvStatement* selection = nullptr;
    st = sqlCopyIntoSelection(sqlContextConnection(ctx), into, gen.from_class, statement, &selection);
    if (!KV_STS_SUCCESS(st)) return sqlFailStatement(st, statement);
  }
  return st;
}

// The statement runs: a query or data change (sqlRunPlan), a block (sqlRunBlock) and SET
// MEMORY_QUOTA; the client-side ORDER BY.
#include "kvsql/run_plan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kvsql/plan_request.h"
#include "kvsql/schemalookups.h"
#include "kvsql/sqlerrors.h"
#include "ops_support.h"

using namespace sqlplan;

namespace {

// The update and insert values bound an inclusive range in sqlRunPlan, so a statement type of 9
// also takes the branch that has no outputs.
constexpr int32_t kTypeUpdate = 8;
constexpr int32_t kTypeInsert = 10;
constexpr int32_t kTypeMemoryQuota = 4;
constexpr int32_t kTypeCall = 17;
constexpr int32_t kTypeCompound = 18;

void SetNumberText(KvStatement* statement, int32_t number, int64_t value) {
  char text[24];
  snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  statement->SetInfoText(number, text);
}

// Text 14: the name of the class searched.
void SetClassText(SqlExecContext* ctx) {
  // Without a class searched, text 14 keeps whatever it held before.
  if (ctx->class_searched == 0) return;
  char name[258] = {};
  KvType type = 0;
  // One byte less than the zeroed buffer, so a name that fills all 257 bytes still ends in a null
  // byte.
  KvSize size = 257;
  if (KV_STS_SUCCESS(KvCtxGetValue(ctx->connection(), ctx->class_searched, "KvName", &type, name, nullptr, &size,
                                   nullptr))) {
    ctx->statement()->SetInfoText(14, name);
  }
}

// Texts 4 and 5 of a statement with rows: the selection's size and the larger of that and
// the server's count.
void SetRowTexts(SqlExecContext* ctx) {
  int32_t objects = ctx->statement()->Objects().Count();
  // The rows of a join are its linked tuples, answered as values: they are what it found.
  const auto* projection =
      ctx->second_extra != nullptr ? dynamic_cast<const SqlProjectionOp*>(ctx->second_extra->op) : nullptr;
  if (projection != nullptr && projection->join_rows != kJoinRowsNone && ctx->value_set_rows) {
    // A negative row count becomes 0 here, so text 4 does not turn negative for a join.
    objects = std::max(ctx->row_count, 0);
  }
  SetNumberText(ctx->statement(), 4, objects);
  // With 3 objects and a server count of 10 the texts read 3 and 10; with a server count of 0 both
  // read 3.
  SetNumberText(ctx->statement(), 5, std::max(objects, ctx->server_count));
}

// The array carries no length: an entry with a null list ends it, and a null array counts as 0
// columns.
int32_t ColumnCount(const SqlColumn* columns) {
  int32_t n = 0;
  if (columns != nullptr) {
    while (columns[n].list != nullptr) ++n;
  }
  return n;
}

// The outputs of value-set rows: each column's value list and null-flag registers.
void TakeColumnOutputs(SqlExecContext* ctx, const SqlColumn* columns, int32_t n) {
  // A missing list or null flag is stored as register 0, which keeps both arrays aligned by column
  // index. Callers clamp n to kSqlRegisterCount beforehand.
  for (int32_t i = 0; i < n; ++i) {
    ctx->output_first[i] = columns[i].rows != nullptr ? columns[i].rows->registerNumber : 0;
    ctx->output_second[i] = columns[i].nulls != nullptr ? columns[i].nulls->registerNumber : 0;
  }
  ctx->output_count = n;
}

void SortUnique(KvStatement* statement) { const_cast<KvPtrArray&>(statement->Objects()).SortUnique(); }

// Installs a result-access table over ctx, or destroys ctx when the statement has none.
void Finish(SqlExecContext* ctx, bool rows) {
  // Ends the caller's use of ctx: either the statement's result takes it over or it is destroyed,
  // also when no access table could be made. Nothing may touch ctx afterwards.
  if (rows) {
    if (SqlResultAccess* access = sqlNewResultAccess(ctx)) {
      ctx->statement()->SetSqlResult(access);
      return;
    }
  }
  SqlExecContext::destroy(ctx);
}

}  // namespace

// Falls back to KV_STRING when the type lookup fails or yields KV_NULL, so a column gets a type in
// either case.
int32_t sqlAttributeColumnType(KvContext* connection, KvOid attribute) {
  int32_t basic = KV_NULL;
  if (KV_STS_SUCCESS(sqlGetAttributeTypeInfo(connection, &basic, nullptr, attribute)) && basic != KV_NULL) {
    return sqlListElementType(basic);
  }
  return KV_STRING;
}

// Hands the column array to ctx, which then owns it. An owned earlier array is freed first, unless
// it is the same one passed again, which would otherwise be freed while still in use.
void sqlSetResultColumns(SqlExecContext* ctx, SqlColumn* columns, int32_t count) {
  if (ctx->owns_columns && ctx->columns != columns) sqlPlanFreeColumns(ctx->columns);
  ctx->columns = columns;
  ctx->column_count = columns != nullptr ? count : 0;
  ctx->owns_columns = columns != nullptr;
  ctx->source_object_count = 0;
  for (int32_t i = 0; i < ctx->column_count; ++i) {
    const KvOid source = columns[i].source_object;
    if (source == 0 || ctx->source_object_count == SqlExecContext::kMaxSourceObjects) continue;
    KvOid* end = ctx->source_objects + ctx->source_object_count;
    // Keeps each source object once, in order of first appearance: sources 7, 0, 7, 9 leave 7 and
    // 9.
    if (std::find(ctx->source_objects, end, source) == end) ctx->source_objects[ctx->source_object_count++] = source;
  }
}

KvStatus sqlRunPlan(const SqlRunPlanArgs& args) {
  KvStatement* statement = args.statement;
  if (statement == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  auto* ctx = new SqlExecContext(statement);
  ctx->class_searched = args.class_searched;
  ctx->plan_option = args.plan_option;
  ctx->setObjectCollector(sqlCollectResultObjects);

  SqlValue* constants = args.constants;
  const int32_t type = sqlStatementType(statement);
  // These kinds answer with a single value. Its register is added to the local constants list, so
  // this must come before bindConstants, which receives the extended list.
  if (args.kind >= kKindMin && args.kind <= kKindCountInstances) {
    auto* result = new SqlValue;
    result->declaredType = args.result_type.type;
    ctx->output_first[0] = sqlConstantAdd(result, &constants);
    ctx->output_count = 1;
    ctx->result_value = result;
  } else if (type >= kTypeUpdate && type <= kTypeInsert) {
    ctx->output_count = 0;
  } else if (args.second_extra != nullptr) {
    TakeColumnOutputs(ctx, args.columns, std::min(ColumnCount(args.columns), kSqlRegisterCount));
  } else {
    ctx->output_first[0] = args.output_register;
    ctx->output_count = 1;
  }
  ctx->kind = args.kind;
  ctx->client_list = args.client_list;
  ctx->first_extra = args.first_extra;
  ctx->second_extra = args.second_extra;
  ctx->no_server_run = args.no_server_run;
  ctx->no_rows = args.no_rows;
  ctx->aggregate_present = args.aggregate_present;
  ctx->bindConstants(constants, false);

  KvStatus st = STS_KORVANE_SUCCESS;
  // When the run is skipped, st stays a success and the steps below still set the texts, type and
  // result.
  if (!args.no_server_run && !args.no_rows) st = ctx->run(args.server_list, args.columns);
  // A user exception is handled like a finished run, with texts and result set, but its code is
  // still returned to the caller.
  if (KV_STS_SUCCESS(st) || sqlSameCode(st, STS_KORVANE_USER_EXCEPTION)) {
    if (statement->Objects().Count() > 1 && !ctx->server_part_ran) {
      // SortUnique has to precede the ORDER BY sort, since running it later would undo the
      // requested order.
      SortUnique(statement);
      if (args.kind == kKindOrdered) sqlSortByOrder(ctx);
    }
    SetClassText(ctx);
    // Choosing the select type here also decides the end of the function: the type is read again
    // for Finish, which then keeps ctx for a result.
    if (args.client_list == nullptr || ctx->result_value != nullptr || args.kind == kKindOrdered) {
      sqlSetStatementType(statement, kSqlTypeSelect);
      if (SqlValue* result = ctx->result_value) {
        SetNumberText(statement, 4, 0);
        SetNumberText(statement, 5, 0);
        if (result->workingType != sqltype::kNull) result->declaredType = args.result_type.type;
        // A count that left its value null takes the server's count: server_count 42 becomes the
        // integer 42. Register number and next link are passed back in, so the value keeps its
        // place in the constants list.
        if (args.kind == kKindCount && result->workingType == sqltype::kNull) {
          result->initLong(ctx->server_count, sqltype::kInteger, result->registerNumber, result->next);
        }
      } else {
        SetRowTexts(ctx);
      }
    } else {
      SetNumberText(statement, 4, args.kind == kKindInsert ? 1 : ctx->processed);
    }
  } else {
    sqlFailStatement(st, statement);
  }
  // Runs after a failure as well, so the columns pass to ctx whatever the outcome of the run.
  sqlSetResultColumns(ctx, args.columns, ColumnCount(args.columns));
  Finish(ctx, sqlStatementType(statement) == kSqlTypeSelect);
  return st;
}

KvStatus sqlRunBlock(const SqlRunBlockArgs& args) {
  KvStatement* statement = args.statement;
  if (statement == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  auto* ctx = new SqlExecContext(statement);
  KvContext* connection = ctx->connection();
  if (args.into_selection != nullptr && connection != nullptr) {
    KvStmt existing = 0;
    // An existing selection of the target name is freed before the block runs; a failed lookup
    // just means there is nothing to free.
    if (KV_STS_SUCCESS(KvCtxSelectionGet(connection, &existing, args.into_selection)) && existing != 0) {
      KvCtxSelectionFree(connection, existing);
    }
  }
  ctx->setObjectCollector(sqlCollectResultObjects);
  ctx->class_searched = args.return_class;
  SqlValue* constants = args.constants;
  const int32_t table_columns = args.table_columns != nullptr ? std::min(args.table_column_count, kSqlRegisterCount) : 0;
  if (args.table_columns != nullptr) {
    ctx->value_set_rows = true;
    TakeColumnOutputs(ctx, args.table_columns, table_columns);
  } else {
    // Without table columns the block answers with one value, whose register must be in the
    // constants before they are bound.
    auto* result = new SqlValue;
    result->declaredType = args.return_type;
    result->encoding = args.return_encoding;
    ctx->output_first[0] = sqlConstantAdd(result, &constants);
    ctx->output_count = 1;
    ctx->result_value = result;
  }
  ctx->kind = kKindBlock;
  ctx->bindConstants(constants, false);

  const KvStatus st = ctx->runBlock(args.list, args.store_only, args.stored, args.stored_size, args.table_columns);
  // Store-only calls end here even on success, because they have no result to install. The columns
  // are freed directly since ctx has not taken them over yet; after sqlSetResultColumns that would
  // free them twice.
  if (args.store_only || (!KV_STS_SUCCESS(st) && !sqlSameCode(st, STS_KORVANE_USER_EXCEPTION))) {
    if (!KV_STS_SUCCESS(st) && !args.store_only) sqlFailStatement(st, statement);
    sqlPlanFreeColumns(args.table_columns);
    SqlExecContext::destroy(ctx);
    return st;
  }
  sqlSetResultColumns(ctx, args.table_columns, table_columns);
  const int32_t type = sqlStatementType(statement);
  bool rows = false;
  // Other statement types leave rows false, so Finish destroys ctx and no result is installed.
  if (type == kTypeCall || type == kTypeCompound) {
    if (args.table_columns != nullptr) sqlSetStatementType(statement, kSqlTypeSelect);
    SetRowTexts(ctx);
    rows = true;
  }
  Finish(ctx, rows);
  return st;
}

// ---------------------------------------------------------------------------------------
// ORDER BY on the client

namespace {

// One key: 1, -1, or 0 when the next key decides.
int CompareKey(SqlExecContext* ctx, SqlIndexProbeOp* key, KvOid a, KvOid b) {
  const bool descending = key->direction() != 0;
  int answer = 0;
  // Attribute 0 orders by the object id itself: ids 5 and 9 give -1, or 1 when descending.
  if (key->attribute() == 0) {
    answer = a == b ? 0 : (b < a ? 1 : -1);
  } else {
    SqlValue* first = ctx->valueOrNew(key->firstRegister());
    SqlValue* second = ctx->valueOrNew(key->secondRegister());
    if (first == nullptr || second == nullptr) return 0;
    // An attribute that cannot be read is compared as null, so the sort goes on and no register
    // keeps the value of an earlier comparison.
    if (!KV_STS_SUCCESS(sqlReadAttribute(ctx->connection(), a, key->attribute(), first))) first->setNull();
    if (!KV_STS_SUCCESS(sqlReadAttribute(ctx->connection(), b, key->attribute(), second))) second->setNull();
    answer = sqlOrderCompare(first, second);
  }
  return descending ? -answer : answer;
}

}  // namespace

// Walks the keys in list order and lets the first difference decide. Links that hold another kind
// of operation are skipped, and 0 means equal under all keys.
int sqlCompareForOrder(SqlExecContext* ctx, KvOid a, KvOid b) {
  for (SqlPlanLink* l = ctx->client_list; l != nullptr; l = l->next) {
    auto* key = dynamic_cast<SqlIndexProbeOp*>(l->op);
    if (key == nullptr) continue;
    const int answer = CompareKey(ctx, key, a, b);
    if (answer != 0) return answer;
  }
  return 0;
}

void sqlSortByOrder(SqlExecContext* ctx) {
  auto& objects = const_cast<KvPtrArray&>(ctx->statement()->Objects());
  KvPtrItem* items = objects.Items();
  // Being stable, the sort leaves objects with equal keys in their previous order. Attributes are
  // read again for each comparison, so the cost grows with comparisons rather than objects.
  std::stable_sort(items, items + objects.Count(), [ctx](KvPtrItem a, KvPtrItem b) {
    return sqlCompareForOrder(ctx, static_cast<KvOid>(a), static_cast<KvOid>(b)) < 0;
  });
}

// ---------------------------------------------------------------------------------------
// SET MEMORY_QUOTA

KvStatus sqlSendMemoryQuota(KvStatement* statement, int32_t megabytes) {
  // Sends the quota as a one-operation plan through a temporary context. The statement must not be
  // null; sqlExecSetMemoryQuota checks that first.
  auto* quota = new SqlLimitOp(kOpMemoryQuota);
  quota->words[0] = megabytes;
  auto* list = new SqlPlanLink(quota);
  auto* ctx = new SqlExecContext(statement);
  ctx->result_value = new SqlValue;
  ctx->kind = kKindSelect;
  ctx->copyByteOrder();
  SqlPlanLists lists;
  lists.main = list;
  lists.kind = kKindSelect;
  auto* request = new SqlPlanRequest(ctx);
  const KvStatus st = request->send(lists, false, nullptr, nullptr);
  // Request, list and context are released before the status is examined, so both outcomes free
  // them. The request goes first because it was built on ctx.
  delete request;
  SqlPlanLink::destroyList(list);
  SqlExecContext::destroy(ctx);
  if (!KV_STS_SUCCESS(st)) return st;
  // Type and texts change only after a successful send; a quota of 512 gives text 3 as 512M.
  sqlSetStatementType(statement, kTypeMemoryQuota);
  statement->SetInfoText(2, "memory_quota");
  char text[16];
  snprintf(text, sizeof text, "%dM", megabytes);
  statement->SetInfoText(3, text);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlExecSetMemoryQuota(SqlStatementContext* ctx, KvStatement* statement) {
  if (ctx == nullptr || statement == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  // The megabytes arrive in the statement context's navigation_count.
  const KvStatus st = sqlSendMemoryQuota(statement, ctx->navigation_count);
  return KV_STS_SUCCESS(st) ? st : sqlFailStatement(st, statement);
}

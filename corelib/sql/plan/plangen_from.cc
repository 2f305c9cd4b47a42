// Plan generation of a query's first FROM source: the row limit, the scan that binds the
// query's object register, transition tests, and the objects of a selection expression
// gathered on the client into the compilation's own selection.
#include "kvobjects/statement.h"
#include "kvsql/plan_ops.h"
#include "kvsql/plangen.h"
#include "kvsql/scopes.h"
#include "kvsql/sqlerrors.h"

using namespace sqlplan;

namespace {

constexpr int32_t kTypeLong = 50;

// FROM INSERTED, DELETED or UPDATED: a test of the transition's objects at its version
// (1 for the current one).
void CompileTransition(SqlPlanGen* gen, const SqlSourceDesc* source, int32_t from_register, SqlPlanLink** list) {
  auto* version = new SqlValue;
  version->initLong(source->transition_current != 0 ? 1 : source->version_time, kTypeLong);
  version->isConstant = true;
  const int32_t version_register = sqlConstantAdd(version, &gen->constants);
  auto* test = new SqlClassScanOp(source->transition, from_register, 0, nullptr, true);
  test->version_register = version_register;
  *list = sqlPlanAdd(*list, test);
}

// A selection expression: its objects, computed now, scanned from the compilation's own
// selection.
KvStatus CompileSelectionExpression(SqlPlanGen* gen, SqlSourceDesc* source, int32_t from_register,
                                    SqlPlanOperator** scan) {
  SqlPlanGen inner;
  inner.ctx = gen->ctx;
  inner.statement = gen->statement;
  inner.from_register = gen->from_register;
  SqlPlanLink* list = nullptr;
  int32_t result = 0;
  SqlTypeDesc type{};
  KvStatus st = sqlCompileExpression(&inner, source->expression, &list, &result, &type);
  if (KV_STS_SUCCESS(st)) {
    st = sqlMaterializeFromSelection(gen, list, inner.constants, result, source->class_id);
  } else {
    SqlValue::destroyChain(inner.constants);
  }
  inner.constants = nullptr;
  SqlPlanLink::destroyList(list);
  if (!KV_STS_SUCCESS(st)) return st;
  *scan = new SqlSelectionScanOp(from_register, gen->from_selection.record);
  return STS_KORVANE_SUCCESS;
}

// In a method: the result register of the source (the statement's INTO variable when it
// is a SELECTION, else a fresh NULL) prepared by 118. An object variable named by INTO
// keeps its object until the statement hands it the one it selected.
KvStatus CompileResultRegister(SqlPlanGen* gen, SqlPlanLink** list) {
  const char* into = sqlContextIntoTarget(gen->ctx);
  int32_t result = -1;
  gen->into_object = -1;
  if (into != nullptr) {
    SqlDeclaration* variable = nullptr;
    if (sqlScopeLookup(gen->ctx, into, &variable, nullptr) == 0 || variable == nullptr) {
      return sqlReportError(STS_KORVANE_FAILURE, gen->statement, 0);
    }
    if (variable->type.code() == kSqlOidList) {
      result = variable->reg;
    } else {
      gen->into_object = variable->reg;
    }
  }
  if (result < 0) result = sqlPlanNewValueRegister(gen);
  gen->source_result = result;
  *list = sqlPlanAdd(*list, new SqlControlOp(kOpInitResult, -1, result, 0));
  return STS_KORVANE_SUCCESS;
}

}  // namespace

void SqlPlanSelection::release() {
  if (record != nullptr) record->Free();
  record = nullptr;
}

SqlPlanLink* sqlIntoObjectVariable(SqlPlanGen* gen, int32_t from_register) {
  SqlPlanLink* list = sqlPlanAdd(nullptr, new SqlControlOp(kOpSelectIntoItem, from_register, gen->source_result, -1));
  list = sqlPlanAdd(list, new SqlCopyOp(kOpCopyShifted, gen->into_object, from_register));
  sqlMarkRegisterAssigned(gen->ctx, gen->into_object);
  return list;
}

void sqlCompileRowLimit(SqlQueryBlock* query, SqlPlanLink** list) {
  auto* limit = new SqlLimitOp(kOpLimit);
  limit->words[0] = query->row_limit;
  limit->words[2] = query->row_offset;
  *list = sqlPlanAdd(*list, limit);
}

KvStatus sqlMaterializeFromSelection(SqlPlanGen* gen, SqlPlanLink* list, SqlValue* constants,
                                     int32_t result_register, KvOid class_oid) {
  KvContext* connection = sqlContextConnection(gen->ctx);
  SqlExecContext run(gen->statement);
  run.bindConstants(constants, false);
  sqlPlanOpenAll(list, &run);
  if (run.ok()) SqlPlanLink::run(list, &run, 0);
  sqlPlanCloseAll(list, &run);
  if (!run.ok()) return run.status;
  // A nameless record of the connection's statement table: no program's selection can be
  // replaced by it, and it goes with the compilation.
  gen->from_selection.release();
  KvStatement* record = KvCtxNewStatement(connection, class_oid, KvStatement::kNamedSelection, 0);
  if (record == nullptr) return STS_KORVANE_MEMORYFAULT;
  gen->from_selection.record = record;
  const SqlValue* objects = run.value(result_register);
  if (objects == nullptr || objects->data == nullptr || objects->byteLength < sizeof(KvOid)) {
    return STS_KORVANE_SUCCESS;
  }
  return record->AddObjects(static_cast<int32_t>(objects->byteLength / sizeof(KvOid)),
                            static_cast<const KvOid*>(objects->data));
}

KvStatus sqlCompileFromSource(SqlPlanGen* gen, SqlQueryBlock* query, SqlSourceDesc* source, SqlPlanLink** list,
                              int32_t* from_register) {
  sqlCompileRowLimit(query, list);
  if (source == nullptr || query->from_items == nullptr) return sqlReportError(STS_KORVANE_FAILURE, gen->statement, 0);
  *from_register = query->from_items->reg;
  gen->from_register = *from_register;
  if (gen->in_method) {
    // SELF's one row is collected like any source's rows, so it gets a result register too.
    const KvStatus st = CompileResultRegister(gen, list);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  if (gen->in_method && source->kind == kSqlSourceSelf) {
    *list = sqlPlanAdd(*list, new SqlControlOp(kOpFromSelf, *from_register, -1, -1));
    gen->from_class = source->class_id;
    return STS_KORVANE_SUCCESS;
  }
  SqlPlanOperator* scan = nullptr;
  switch (source->kind) {
    case kSqlSourceClass:
      scan = new SqlClassScanOp(kOpClassScan, *from_register, source->class_id, nullptr, source->only != 0);
      break;
    case kSqlSourceSelection:
      scan = new SqlSelectionScanOp(*from_register, source->selection);
      break;
    case kSqlSourceExpression: {
      const KvStatus st = CompileSelectionExpression(gen, source, *from_register, &scan);
      if (!KV_STS_SUCCESS(st)) return st;
      break;
    }
    case kSqlSourceVariable: {
      if (!gen->in_method || source->variable == nullptr) return sqlReportError(STS_KORVANE_FAILURE, gen->statement, 0);
      auto* iterate = new SqlControlOp(kOpIterateList, *from_register, source->variable->reg, -1);
      if (source->only != 0) iterate->e = static_cast<int32_t>(source->class_id);
      scan = iterate;
      break;
    }
    case kSqlSourceSelf:
      return sqlReportError(STS_KORVANE_FAILURE, gen->statement, 0);
    default:
      return sqlReportError(STS_KORVANE_FAILURE, gen->statement, 0);
  }
  *list = sqlPlanAdd(*list, scan);
  if (source->transition != 0) CompileTransition(gen, source, *from_register, list);
  gen->from_class = source->class_id;
  return STS_KORVANE_SUCCESS;
}

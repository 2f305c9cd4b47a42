// Calls of stored methods in expressions, call statements and CALL: each call of a
// chain a.m1(...).m2(...) becomes a call instruction (123) whose target is the receiver
// (SELF, a row of the query, a register, or none for a static call) and whose argument
// table holds the result register first, then the arguments' registers. The built-in
// methods of objects and selections (s.get(1), s.add(x) ...) are calls of the same kind
// with their fixed ids; the server runs them on the receiver's register.
#include <vector>

#include "kvsql/methods.h"
#include "kvsql/plan_ops.h"
#include "kvsql/query.h"
#include "kvsql/plangen.h"
#include "kvsql/sqlerrors.h"
#include "kvsqlplan/planwire.h"
#include "plangen_support.h"

using namespace sqlplan;

namespace {

// Target kinds of a call instruction.
constexpr uint8_t kTargetSelf = 1;
constexpr uint8_t kTargetRow = 2;
constexpr uint8_t kTargetRegister = 3;
constexpr uint8_t kTargetStatic = 4;

// Where an attribute instruction finds its object: a FROM variable's register, or a
// register holding the object as a value.
constexpr uint8_t kFromVariable = 1;
constexpr uint8_t kObjectValue = 2;

// The numeric flag: 2 for a numeric return value, 1 for another number, else 0.
uint8_t NumericForm(int32_t type) {
  if (type == sqltype::kNumeric) return 2;
  switch (type) {
    case sqltype::kDouble:
    case sqltype::kFloat:
    case sqltype::kByte:
    case sqltype::kShort:
    case sqltype::kInteger:
    case sqltype::kLong:
      return 1;
    default:
      return 0;
  }
}

// The register the call's result is left in: a NULL carrying the return type.
int32_t ReturnRegister(SqlPlanGen* gen, const SqlTypeDesc& result) {
  auto* value = new SqlValue;
  value->declaredType = result.type;
  value->encoding = result.encoding != 0 ? result.encoding : 1;
  return sqlConstantAdd(value, &gen->constants);
}

// The receiver of the chain's first call.
KvStatus FirstTarget(SqlPlanGen* gen, SqlMethodCall* call, SqlPlanLink** list, uint8_t* kind, int32_t* target) {
  switch (call->receiver_kind) {
    case kSqlReceiverSelf:
      *kind = kTargetSelf;
      *target = 0;
      return STS_KORVANE_SUCCESS;
    case kSqlReceiverQueryRow:
      *kind = kTargetRow;
      // The row of the query the call names (a FOR row called inside a statement with a
      // query of its own), else the row of the query being compiled.
      if (call->query != nullptr && call->query != sqlContextCurrentQuery(gen->ctx) &&
          call->query->from_items != nullptr) {
        *target = call->query->from_items->reg;
      } else {
        *target = gen->from_register >= 0 ? gen->from_register : sqlCurrentFromRegister(gen->ctx);
      }
      return STS_KORVANE_SUCCESS;
    case kSqlReceiverClass:
      *kind = kTargetStatic;
      *target = 0;
      return STS_KORVANE_SUCCESS;
    case kSqlReceiverObject:
      *kind = kTargetRegister;
      if (call->receiver_object != 0) {
        // LOOKUP(class, 'number'): the object id as a constant, looked up before the call.
        *target = sqlObjectIdConstant(gen, call->receiver_object);
        sqlCompileLookup(gen, *target, call->receiver_class, list);
        return STS_KORVANE_SUCCESS;
      }
      if (call->variable != nullptr && call->variable->reg > 0) {
        *target = call->variable->reg;
        return STS_KORVANE_SUCCESS;
      }
      return STS_KORVANE_ERROR;
    default:
      return STS_KORVANE_ERROR;
  }
}

// The receiver reached through a relationship of an object value (a variable or a FOR
// row): its first successor (40), NULL when it has none.
KvStatus SuccessorReceiver(SqlPlanGen* gen, SqlNode* path, SqlPlanLink** list, int32_t* target) {
  int32_t object = 0;
  SqlTypeDesc type{};
  const KvStatus st = sqlCompileExpression(gen, path->column.base, list, &object, &type);
  if (!KV_STS_SUCCESS(st)) return st;
  *target = sqlPlanNewValueRegister(gen);
  auto* op = new SqlAttributeOp(kOpSuccessor, object, *target, path->column.property, kObjectValue);
  sqlPlanSetType(&type, sqltype::kOid);
  type.class_id = path->column.value_class;
  op->resultType() = type;
  op->setText(sqlPlanCopyText(path->column.name));
  *list = sqlPlanAdd(*list, op);
  return STS_KORVANE_SUCCESS;
}

// The receiver reached through the call's leading path: the object register its
// navigation ends in, the FROM item the path names, or the value of an expression.
KvStatus PathTarget(SqlPlanGen* gen, SqlNode* path, SqlPlanLink** list, uint8_t* kind, int32_t* target) {
  if (path->kind == kSqlNodeColumn && path->column.base != nullptr &&
      path->column.working_type == kSqlClassReference) {
    *kind = kTargetRegister;
    return SuccessorReceiver(gen, path, list, target);
  }
  if (path->kind == kSqlNodeColumn && path->column.property != 0 &&
      path->column.working_type == kSqlClassReference) {
    SqlPathResult reached;
    const KvStatus st = sqlCompilePath(gen, path, nullptr, list, &reached);
    if (!KV_STS_SUCCESS(st)) return st;
    *kind = kTargetRow;
    *target = reached.target;
    return STS_KORVANE_SUCCESS;
  }
  const auto* item = path->kind == kSqlNodeColumn ? static_cast<const SqlFromItem*>(path->column.source) : nullptr;
  if (item != nullptr && path->column.property == 0 && path->column.path == nullptr) {
    *kind = kTargetRow;
    *target = item->reg;
    return STS_KORVANE_SUCCESS;
  }
  SqlTypeDesc type{};
  *kind = kTargetRegister;
  return sqlCompileExpression(gen, path, list, target, &type);
}

// A relationship used as a method, r(n): the n-th successor (from 1) of the target
// through r, read by 145.
KvStatus CompileRelationshipCall(SqlPlanGen* gen, SqlMethodCall* call, uint8_t kind, int32_t target,
                                 SqlPlanLink** list, int32_t* result) {
  if (call->arguments == nullptr) return sqlReportError(STS_KORVANE_TOO_FEW_ARGUMENTS, gen->statement, 1, call->name);
  int32_t index = 0;
  SqlTypeDesc index_type{};
  const KvStatus st =
      sqlCompileExpression(gen, static_cast<SqlNode*>(call->arguments->item), list, &index, &index_type);
  if (!KV_STS_SUCCESS(st)) return st;
  *result = ReturnRegister(gen, call->result);
  // SELF's successors are read from the register that holds the receiver.
  int32_t object = kind == kTargetRow || kind == kTargetRegister ? target : 0;
  if (kind == kTargetSelf && call->variable != nullptr && call->variable->reg > 0) object = call->variable->reg;
  auto* op = new SqlAttributeOp(kOpNthSuccessor, object, *result, call->method,
                                kind == kTargetRow ? kFromVariable : kObjectValue);
  op->extra = index;
  op->resultType() = call->result;
  *list = sqlPlanAdd(*list, op);
  return STS_KORVANE_SUCCESS;
}

// One call of the chain on the given target; its result register into *result.
KvStatus CompileStep(SqlPlanGen* gen, SqlMethodCall* call, uint8_t kind, int32_t target, SqlPlanLink** list,
                     int32_t* result) {
  if (call->relationship != 0) return CompileRelationshipCall(gen, call, kind, target, list, result);
  std::vector<int32_t> arguments{ReturnRegister(gen, call->result)};
  for (SqlValueItem* item = call->arguments; item != nullptr; item = item->next) {
    if (arguments.size() > static_cast<size_t>(SqlMethodCallOp::kMaxArguments)) {
      return sqlReportError(STS_KORVANE_STMT_TOO_COMPLEX, gen->statement, 1, "too many method parameters");
    }
    int32_t reg = 0;
    SqlTypeDesc type{};
    const KvStatus st = sqlCompileExpression(gen, static_cast<SqlNode*>(item->item), list, &reg, &type);
    if (!KV_STS_SUCCESS(st)) return st;
    arguments.push_back(reg);
  }
  std::vector<KvOid> pairs;
  for (int32_t i = 0; i < call->dispatch_count; ++i) {
    pairs.push_back(call->dispatch[i].class_id);
    pairs.push_back(call->dispatch[i].method);
  }
  *list = sqlPlanAdd(*list, new SqlMethodCallOp(kOpMethodCall, kind, target, static_cast<int32_t>(arguments.size()),
                                                arguments.data(), call->method, call->dispatch_count, pairs.data(),
                                                NumericForm(call->result.type)));
  *result = arguments[0];
  return STS_KORVANE_SUCCESS;
}

}  // namespace

KvStatus sqlCompileMethodCall(SqlPlanGen* gen, SqlNode* node, SqlPlanLink** list, int32_t* reg, SqlTypeDesc* type) {
  SqlMethodCall* call = node != nullptr ? node->call.call : nullptr;
  if (call == nullptr) return STS_KORVANE_ERROR;
  uint8_t kind = 0;
  int32_t target = 0;
  KvStatus st = call->path != nullptr ? PathTarget(gen, call->path, list, &kind, &target)
                                      : FirstTarget(gen, call, list, &kind, &target);
  for (SqlMethodCall* step = call; KV_STS_SUCCESS(st) && step != nullptr; step = step->next) {
    st = CompileStep(gen, step, kind, target, list, reg);
    *type = step->result;
    kind = kTargetRegister;
    target = *reg;
  }
  return st;
}

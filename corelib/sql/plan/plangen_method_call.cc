// Calls of stored methods in expressions, call statements and CALL: each call of a
// chain a.m1(...).m2(...) becomes a call instruction (123) whose target is the receiver
// (SELF, a row of the query, a register, or none for a static call) and whose argument
// table holds the result register first, then the arguments' registers.
#include <vector>

#include "kvsql/methods.h"
#include "kvsql/plangen.h"
#include "kvsql/sqlerrors.h"
#include "kvsqlplan/planwire.h"

using namespace sqlplan;

namespace {

// Target kinds of a call instruction.
constexpr uint8_t kTargetSelf = 1;
constexpr uint8_t kTargetRow = 2;
constexpr uint8_t kTargetRegister = 3;
constexpr uint8_t kTargetStatic = 4;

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
      *target = gen->from_register >= 0 ? gen->from_register : sqlCurrentFromRegister(gen->ctx);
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

// One call of the chain on the given target; its result register into *result.
KvStatus CompileStep(SqlPlanGen* gen, SqlMethodCall* call, uint8_t kind, int32_t target, SqlPlanLink** list,
                     int32_t* result) {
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
  // A receiver reached through a navigation path is not compiled here yet.
  if (call->path != nullptr) return STS_KORVANE_NOTIMPLEMENTED;
  uint8_t kind = 0;
  int32_t target = 0;
  KvStatus st = FirstTarget(gen, call, list, &kind, &target);
  for (SqlMethodCall* step = call; KV_STS_SUCCESS(st) && step != nullptr; step = step->next) {
    st = CompileStep(gen, step, kind, target, list, reg);
    *type = step->result;
    kind = kTargetRegister;
    target = *reg;
  }
  return st;
}

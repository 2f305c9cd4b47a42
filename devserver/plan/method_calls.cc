/*
 * Gets a stored method ready to be called by another. The caller picks the method with
 * DispatchedMethod, loads its plan and runs it with values placed by BindArguments, which relies
 * on ParameterRegisters for the register of each position. CallDepthGuard shares one counter per
 * thread and has to live as long as the call it counts.
 */
#include "method_calls.h"

#include <algorithm>

#include "kvs_errors.h"
#include "kvsqlplan/planwire.h"
#include "kvsqlvalue/planfunctions.h"

using namespace sqlplan;

namespace kvs {

namespace {

thread_local int call_depth = 0;

}  // namespace

KvStatus LoadMethodPlan(const kvstore::Store& store, const kvstore::ReadView& view, kvstore::Oid method,
                        std::string* plan) {
  const KvStatus st = store.ReadSqlPlan(view, method, plan);
  if (st == STS_KVS_KEYNOTFOUND) return Failure(STS_KVS_NOTCOMPILED);
  return st;
}

kvstore::Oid DispatchedMethod(kvstore::Oid method, const std::vector<std::pair<uint32_t, uint32_t>>& dispatch,
                              kvstore::Oid receiver_class) {
  if (dispatch.empty()) return method;
  for (const auto& [class_id, found] : dispatch) {
    if (class_id == receiver_class) return found;
  }
  return dispatch.front().second;
}

KvStatus ParameterRegisters(const PlanReader& callee, std::vector<uint32_t>* registers) {
  registers->clear();
  const PlanHeader& h = callee.header();
  const uint32_t images = (h.tables - h.constants) / kSqlValueImageSize;
  // kWireRegisters marks a position not seen yet, since every `r` stays below it.
  std::vector<uint32_t> by_position(kMaxCallArguments + 1, kWireRegisters);
  uint32_t highest = 0;
  for (uint32_t r = 0; r < images && r < kWireRegisters; ++r) {
    const uint32_t image = h.constants + kSqlValueImageSize * r;
    uint32_t wire_type = 0;
    uint32_t position = 0;
    if (!callee.UWord(image + 56, &wire_type) || !callee.UWord(image + kParameterWordOffset, &position)) {
      return Failure(STS_KVS_SQLRUNTIMEERR);
    }
    if (position == 0 || wire_type == kEmptyRegisterType) continue;
    // The range test comes first because it guards the index.
    if (position > kMaxCallArguments || by_position[position] != kWireRegisters) {
      return Failure(STS_KVS_SQLRUNTIMEERR);
    }
    by_position[position] = r;
    highest = std::max(highest, position);
  }
  // Positions 2 and 1 in registers 5 and 9 give {9, 5}; positions 1 and 3 alone fail at 2.
  for (uint32_t position = 1; position <= highest; ++position) {
    if (by_position[position] == kWireRegisters) return Failure(STS_KVS_SQLRUNTIMEERR);
    registers->push_back(by_position[position]);
  }
  return STS_SS_NORMAL;
}

KvStatus BindArguments(const PlanReader& callee, const std::vector<const SqlValue*>& arguments,
                       PlanRegisters* registers) {
  std::vector<uint32_t> parameters;
  const KvStatus st = ParameterRegisters(callee, &parameters);
  if (!KV_STS_SUCCESS(st)) return st;
  if (parameters.size() != arguments.size()) return Failure(STS_KVS_SQLRUNTIMEERR);
  for (size_t k = 0; k < parameters.size(); ++k) {
    SqlValue* cell = registers->ValueOrNew(parameters[k]);
    // A null argument pointer binds a fresh, empty value.
    SqlValue none;
    const SqlValue* from = arguments[k] != nullptr ? arguments[k] : &none;
    if (cell == nullptr || !CopyValue(cell, from)) return Failure(STS_KVS_SQLRUNTIMEERR);
    registers->SetPending(parameters[k], false);
  }
  return STS_SS_NORMAL;
}

CallDepthGuard::CallDepthGuard() : status_(STS_SS_NORMAL) {
  // The count rises even for a refused call, so the destructor's decrement balances it. The 200th
  // nested call passes, the 201st is refused.
  if (++call_depth > kMaxCallDepth) status_ = Failure(STS_KVS_SQLSTACKOVF);
}

CallDepthGuard::~CallDepthGuard() { --call_depth; }

}  // namespace kvs

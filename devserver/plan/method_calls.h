// What a stored-method call needs from the development server: the callee's plan,
// the method a receiver's class dispatches to, its arguments bound to the callee's
// parameter registers, and the cap on how deep calls nest.
//
// A parameter is a constant register of the callee's plan whose value image carries
// the parameter's position (1 for the first) in its last word; argument k of the call
// (entry k of the call node's argument table, entry 0 being the result register)
// becomes the value of the register whose image carries k.
#ifndef KVS_METHOD_CALLS_H
#define KVS_METHOD_CALLS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kvbase/status.h"
#include "kvsqlvalue/sqlvalue.h"
#include "kvstore/store.h"
#include "plan_reader.h"
#include "plan_values.h"

namespace kvs {

// Offset of the parameter position inside a constant's value image.
constexpr uint32_t kParameterWordOffset = 60;
// Most arguments one call passes.
constexpr uint32_t kMaxCallArguments = 127;
// Calls nest at most this deep; one more answers SQLSTACKOVF.
constexpr int kMaxCallDepth = 200;

// The stored plan of `method`. NOTCOMPILED when it has none (never compiled or erased
// by a schema change) or when its pieces have not all arrived.
KvStatus LoadMethodPlan(const kvstore::Store& store, const kvstore::ReadView& view, kvstore::Oid method,
                        std::string* plan);

// The method a receiver of `receiver_class` runs: the method paired with its class in
// the call's dispatch table (class, method pairs), else the first pair's (the class the
// call was resolved for), else `method` itself when there is no table.
kvstore::Oid DispatchedMethod(kvstore::Oid method, const std::vector<std::pair<uint32_t, uint32_t>>& dispatch,
                              kvstore::Oid receiver_class);

// The callee's parameter registers by position: entry k-1 holds the register of
// parameter k. SQLRUNTIMEERR when a position repeats, exceeds kMaxCallArguments or
// leaves a gap.
KvStatus ParameterRegisters(const PlanReader& callee, std::vector<uint32_t>* registers);

// Copies `arguments` into the callee's parameter registers of `registers` (loaded from
// `callee`). SQLRUNTIMEERR when their number differs from the parameters' or a value
// cannot be copied.
KvStatus BindArguments(const PlanReader& callee, const std::vector<const SqlValue*>& arguments,
                       PlanRegisters* registers);

// Counts the calls a thread has entered; the guard of one deeper than kMaxCallDepth
// holds SQLSTACKOVF in `status`.
class CallDepthGuard {
 public:
  CallDepthGuard();
  ~CallDepthGuard();
  CallDepthGuard(const CallDepthGuard&) = delete;
  CallDepthGuard& operator=(const CallDepthGuard&) = delete;
  KvStatus status() const { return status_; }

 private:
  KvStatus status_;
};

}  // namespace kvs

#endif

// Runs one SQL plan request on a transaction's view of the store and lays out its
// reply. Lists run as pipelines: each node hands every row it passes to the rest of
// its list, an alternative of an OR goes on at its continuation, and the collect node
// adds the row's object to the result once.
//
// Failures of the run as a whole (broken plans, nodes this server cannot run, nesting,
// memory) are the call's status; failures of an evaluation are the reply's status.
#ifndef KVS_PLAN_INTERPRETER_H
#define KVS_PLAN_INTERPRETER_H

#include <cstdint>
#include <functional>
#include <string>

#include "kvbase/status.h"
#include "kvstore/store.h"
#include "plan_reader.h"

namespace kvs {

struct PlanRunOutcome {
  std::string reply;          // the whole reply, in the request's byte order
  uint32_t object_count = 0;  // objects the result holds
  bool quota_set = false;     // the plan set the memory quota
  uint32_t quota_mb = 0;
};

// Bytes a run may hold (0: no limit of its own); past them the run answers
// QUOTAEXCEEDED. `interruption`, when given, tells why the run must stop now (the
// client that asked for it has gone, its time is up): the loops of method bodies then
// stop with that status; 0 lets them go on.
// The data changes of method bodies go through the view's transaction when `may_write`
// (else they answer NOTRANORVERSION), waiting `wait_ms` for locks (-1: the default).
// `print`, when given, receives the text of each value a body's PRINT prints.
KvStatus RunPlan(const PlanReader& reader, kvstore::Store& store, const kvstore::ReadView& view,
                 uint64_t memory_limit, PlanRunOutcome* outcome,
                 const std::function<KvStatus()>& interruption = nullptr, bool may_write = true, int64_t wait_ms = -1,
                 const std::function<void(const std::string&)>& print = nullptr);

}  // namespace kvs

#endif

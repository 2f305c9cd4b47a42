// Operations that describe the database's schema and its replication to the
// client: schema objects found by name, and the replication state.
#include "kvs_errors.h"
#include "object_call_support.h"
#include "operations.h"
#include "server.h"

namespace kvs {

namespace {

// (peer text, its capacity in / length out, state word, transactions pending,
//  no-retry flag). This server never replicates: no peer, no state bits.
KvStatus ReplicateInfo(ServerCall& call) {
  call.SetBytes(0, "", 0);
  call.SetInt(1, 0);
  call.SetInt(2, 0);
  call.SetInt(3, 0);
  call.SetInt(4, 0);
  return kSuccess;
}

}  // namespace

void RegisterSchemaOperations(OperationTable* table) {
  table->Set(kvrpc::kOp_kvs_mob_replicate_info, &ReplicateInfo);
}

}  // namespace kvs

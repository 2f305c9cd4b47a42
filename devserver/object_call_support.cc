// Session state, transactions and read views of the object-store operations.
#include "object_call_support.h"

#include "server.h"

namespace kvs {

// Connects a server call to its session's object-store state and settles which transaction or
// point in time an operation works on. The other helpers look transactions up through this session
// state, so a call reaches only those its own session holds.
ObjectSession& SessionState(ServerCall& call) {
  return call.server.object_sessions().Of(&call.session, call.server.store(), &call.server.memory_budget(),
                                          call.server.limits());
}

kvstore::Store& StoreOf(ServerCall& call) { return call.server.store(); }

KvStatus OwnTransaction(ServerCall& call, uint32_t id, std::shared_ptr<kvstore::Transaction>* txn) {
  *txn = SessionState(call).Transaction(id);
  return *txn != nullptr ? STS_SS_NORMAL : STS_KVS_INVTRANID;
}

KvStatus WritableTransaction(ServerCall& call, uint32_t id, std::shared_ptr<kvstore::Transaction>* txn) {
  return OwnTransaction(call, id, txn);
}

KvStatus ReadTargetOf(ServerCall& call, uint32_t transaction, uint32_t read_time, ReadTarget* target) {
  // Identifier 0 means no transaction: the read is then made at `read_time`, which is ignored
  // otherwise.
  if (transaction != 0) {
    const KvStatus status = OwnTransaction(call, transaction, &target->txn);
    if (!KV_STS_SUCCESS(status)) return status;
    target->view = kvstore::ReadView::Of(*target->txn);
    return STS_SS_NORMAL;
  }
  target->view = kvstore::ReadView::AtTime(read_time);
  return STS_SS_NORMAL;
}

int64_t LockWaitMs(uint32_t lock_wait) {
  const int32_t seconds = static_cast<int32_t>(lock_wait);
  // Any negative wait becomes -1; 5 gives 5000. Widening before multiplying keeps large waits from
  // overflowing 32 bits.
  return seconds < 0 ? -1 : static_cast<int64_t>(seconds) * 1000;
}

}  // namespace kvs

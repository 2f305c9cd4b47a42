// Session state, transactions and read views of the object-store operations.
#include "object_call_support.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

#include "server.h"

namespace kvs {

// Turns the ids and numbers a call carries into what the store works with. Transaction ids are
// looked up in the calling session's own state, so an id it does not hold ends in
// STS_KVS_INVTRANID. The write and read helpers build on that lookup, and the locking read target
// replaces the plain view that the first step chose.
ObjectSession& SessionState(ServerCall& call) {
  const SessionShares shares{&call.server.memory_budget(), &call.server.transaction_budget(), nullptr};
  return call.server.object_sessions().Of(&call.session, call.server.store(), shares, call.server.limits(),
                                          call.session.user);
}

kvstore::Store& StoreOf(ServerCall& call) { return call.server.store(); }

KvStatus OwnTransaction(ServerCall& call, uint32_t id, std::shared_ptr<kvstore::Transaction>* txn) {
  *txn = SessionState(call).Transaction(id);
  return *txn != nullptr ? STS_SS_NORMAL : STS_KVS_INVTRANID;
}

KvStatus WritableTransaction(ServerCall& call, uint32_t id, std::shared_ptr<kvstore::Transaction>* txn) {
  const KvStatus status = OwnTransaction(call, id, txn);
  if (!KV_STS_SUCCESS(status)) return status;
  // Charged only once ownership is settled. If the charge fails, *txn is already set, so callers
  // must go by the status.
  return SessionState(call).ChargeTransactionData(id, call.RequestBytes());
}

KvStatus ReadTargetOf(ServerCall& call, uint32_t transaction, uint32_t read_time, ReadTarget* target) {
  if (transaction != 0) {
    const KvStatus status = OwnTransaction(call, transaction, &target->txn);
    if (!KV_STS_SUCCESS(status)) return status;
    target->view = kvstore::ReadView::Of(*target->txn);
    return STS_SS_NORMAL;
  }
  target->view = kvstore::ReadView::AtTime(read_time);
  return STS_SS_NORMAL;
}

KvStatus LockingReadTargetOf(ServerCall& call, uint32_t transaction, uint32_t read_time, uint32_t lock_wait,
                             ReadTarget* target) {
  const KvStatus status = ReadTargetOf(call, transaction, read_time, target);
  if (KV_STS_SUCCESS(status) && target->txn != nullptr) {
    // Without a transaction the view by read time stays, and lock_wait has no effect.
    target->view = kvstore::ReadView::Locking(*target->txn, kvstore::LockMode::kRead, LockWaitMs(call, lock_wait));
  }
  return status;
}

KvStatus BuildView(ServerCall& call, kvstore::Transaction& txn, const std::vector<kvstore::Oid>& classes,
                   int64_t wait_ms, kvstore::ReadView* view) {
  for (const kvstore::Oid class_id : classes) {
    kvstore::Oid failed = 0;
    const KvStatus status = StoreOf(call).LockObjects(
        txn, {kvstore::LockRequest{class_id, static_cast<uint32_t>(kvstore::LockMode::kWrite)}}, wait_ms, &failed);
    if (status == STS_KVS_OBJNOTFOUND || status == STS_KVS_NULLOBJID) continue;
    // Classes locked before this one are not unlocked here, and *view stays untouched.
    if (!KV_STS_SUCCESS(status)) return status;
  }
  *view = kvstore::ReadView::Locking(txn, kvstore::LockMode::kRead, wait_ms);
  return STS_SS_NORMAL;
}

bool ClientLeft(const ServerCall& call) {
  if (call.server.stopping()) return true;
  const int socket = call.session.socket;
  if (socket < 0) return false;
  pollfd p{socket, POLLIN | POLLRDHUP, 0};
  // The zero timeout makes this return at once; no event, or a failed poll, counts as still
  // connected.
  if (poll(&p, 1, 0) <= 0) return false;
  if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return true;
  char byte;
  // Peeking leaves a waiting byte for whoever reads the socket next. Only 0, the orderly end of
  // the stream, means the client left; an error does not.
  return recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

int64_t LockWaitMs(const ServerCall& call, uint32_t lock_wait) {
  const int32_t seconds = static_cast<int32_t>(lock_wait);
  if (seconds < 0) return -1;
  // Multiplied in 64 bits: 3,000,000 seconds are 3,000,000,000 ms, too many for int32_t. Negative
  // waits returned above skip this cap.
  return std::min<int64_t>(int64_t{seconds} * 1000, call.server.limits().max_lock_wait_ms);
}

}  // namespace kvs

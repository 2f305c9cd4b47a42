// What the object-store operations share: the calling session's state, the
// transaction a call names and the view its reads go through.
#ifndef KVS_OBJECT_CALL_SUPPORT_H
#define KVS_OBJECT_CALL_SUPPORT_H

#include <cstdint>
#include <memory>

#include "kvstore/store.h"
#include "object_session.h"
#include "server_call.h"

namespace kvs {

ObjectSession& SessionState(ServerCall& call);
kvstore::Store& StoreOf(ServerCall& call);

// The calling session's open transaction `id`; KVS INVTRANID when it is not
// one of this session's.
KvStatus OwnTransaction(ServerCall& call, uint32_t id, std::shared_ptr<kvstore::Transaction>* txn);

// The same for a call that changes data. Who may change data is the privilege
// table's to say (privileges.h): only writers reach the operations that use it.
// The data the call carries counts against the session's transaction budget until
// the transaction ends: KVS QUOTAEXCEEDED past it.
KvStatus WritableTransaction(ServerCall& call, uint32_t id, std::shared_ptr<kvstore::Transaction>* txn);

// Where a read with (transaction, read time) looks: inside the transaction
// when one is named, else the committed state at the read time (0: newest).
struct ReadTarget {
  std::shared_ptr<kvstore::Transaction> txn;  // keeps the view's transaction alive
  kvstore::ReadView view = kvstore::ReadView::AtTime(0);
};
KvStatus ReadTargetOf(ServerCall& call, uint32_t transaction, uint32_t read_time, ReadTarget* target);
// The same for the clients' object reads and plans: inside a transaction each object
// read first takes the object's read lock, waiting up to `lock_wait` (the client's,
// as LockWaitMs takes it), so that what a transaction reads stays as it read it until
// it ends, and whoever writes the object waits for it (or is told, on a deadlock).
KvStatus LockingReadTargetOf(ServerCall& call, uint32_t transaction, uint32_t read_time, uint32_t lock_wait,
                             ReadTarget* target);

// The view through which a build over every instance of `classes` (an index, an
// entry-point dictionary, relationships from keys) reads them, in transaction `txn`:
// the classes are write-locked first (a transaction that adds instances to a class takes
// its read lock, see Store::ExtentAdd: the build waits for those under way, and those
// that come wait for the build's end), and the view read-locks every instance it lists
// and reads, so that none changes before the build's transaction ends. A class that
// is no object holds nothing. LOCKTIMEOUT or DEADLOCKABORT as the locks fail.
KvStatus BuildView(ServerCall& call, kvstore::Transaction& txn, const std::vector<kvstore::Oid>& classes,
                   int64_t wait_ms, kvstore::ReadView* view);

// Whether the client of the call has closed its connection (or the server stops):
// long work for it may end early.
bool ClientLeft(const ServerCall& call);

// A client's lock wait (seconds; -1 or any negative value: the default) as
// the store takes it, never longer than the server's cap.
int64_t LockWaitMs(const ServerCall& call, uint32_t lock_wait);

// The store's plain success as this server answers it; other codes unchanged.
inline KvStatus Answer(KvStatus status) { return status == STS_SS_NORMAL ? 1 : status; }

}  // namespace kvs

#endif

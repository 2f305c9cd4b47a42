// Transactions, logical time, version access, the meta-schema bootstrap,
// identifier allocation and the database dictionary.
#include <algorithm>
#include <string>
#include <vector>

#include "call_arrays.h"
#include "kvs_errors.h"
#include "replication_state.h"
#include "object_call_support.h"
#include "operations.h"
#include "server.h"

namespace kvs {

namespace {

// Usable bytes of a storage bucket as this server reports it.
constexpr uint32_t kBucketUsefulSize = 16320;

// A replica takes its changes from its master only; a master tells its
// clients that their commits are replicated.
KvStatus TranStart(ServerCall& call) {
  if (IsReplica(call.server)) return Failure(STS_KVS_INVREPLSTATE);
  kvstore::ClientInfo client{call.session.host, call.session.user, call.session.process_id};
  ObjectSession& state = SessionState(call);
  // The last commit's state is kept for a name only until the session goes on.
  state.EndKeptCommitTime();
  std::shared_ptr<kvstore::Transaction> txn;
  const KvStatus status = StoreOf(call).Begin(client, &txn, state.NextTransactionOrder());
  if (!KV_STS_SUCCESS(status)) return status;
  call.SetInt(1, txn->id());
  state.Adopt(std::move(txn));
  return IsReplicationMaster(call.server) ? STS_KVS_REPLICATED : kSuccess;
}

KvStatus TranAbort(ServerCall& call) {
  const uint32_t id = call.Value(0);
  std::shared_ptr<kvstore::Transaction> txn;
  ObjectSession& state = SessionState(call);
  txn = state.Transaction(id);
  if (txn == nullptr) {
    // The administration programs abort other sessions' transactions.
    txn = StoreOf(call).FindTransaction(id);
    if (txn == nullptr) return STS_KVS_INVTRANID;
    if (!call.MayActForOthers()) return STS_KVS_OPDENIED;
  }
  StoreOf(call).Abort(*txn);
  state.Forget(id);
  call.server.administration().connections.TransactionEnded(id);
  return kSuccess;
}

// Commits and forgets the transaction once the store has ended it.
KvStatus CommitOwn(ServerCall& call, uint32_t id, const kvstore::CommitCheck& check, uint32_t out_index) {
  std::shared_ptr<kvstore::Transaction> txn;
  const KvStatus owned = OwnTransaction(call, id, &txn);
  if (!KV_STS_SUCCESS(owned)) return owned;
  // Changes become durable only for a writer: a user demoted since its changes were sent
  // may not commit them (the transaction stays open for an abort).
  if (call.session.privilege < kPrivilegeReadWrite && SessionState(call).MayHoldWrites(id)) {
    return STS_KVS_OPDENIED;
  }
  kvstore::TransactionInfo info;
  StoreOf(call).GetTransactionInfo(id, &info);
  kvstore::LTime commit_time = 0;
  // The commit's state stays readable for the name the client may give it next.
  const KvStatus status = StoreOf(call).Commit(*txn, check, &commit_time, true);
  if (KV_STS_SUCCESS(status)) {
    call.SetInt(out_index, commit_time);
    // The identifiers its new objects took are used: they no longer count against the user.
    SessionState(call).Committed(id, info.creates);
    SessionState(call).KeepCommitTime(commit_time);
  }
  if (StoreOf(call).FindTransaction(id) == nullptr) SessionState(call).Forget(id);
  // The client hears of it; the administrator reads it here (the server commits again
  // once there is room).
  if (KV_STS_MESSAGE(status) == KV_STS_MESSAGE(STS_KVS_DEVFULL)) {
    call.server.log().PeerStatus("Commit refused for a full disk", status,
                                 "Commit of transaction " + std::to_string(id) + " of user " + call.session.user +
                                     " from " + call.session.host + " refused: the store's disk is full");
  }
  return Answer(status);
}

KvStatus TranCommit(ServerCall& call) { return CommitOwn(call, call.Value(0), kvstore::CommitCheck{}, 1); }

KvStatus OosCommit(ServerCall& call) {
  kvstore::CommitCheck check;
  std::vector<uint32_t> schema_ids;
  if (!InWords(call, 1, call.Value(2), &schema_ids)) return STS_KVS_INVNUMIDS;
  check.schema_objects.assign(schema_ids.begin(), schema_ids.end());
  check.schema_modified = call.Value(3) != 0;
  check.schema_time = call.Value(4);
  return CommitOwn(call, call.Value(0), check, 5);
}

KvStatus VersionAccessStart(ServerCall& call) {
  uint32_t asked = 0;
  if (!call.Int(0, &asked)) return STS_KVS_NULLPTR;
  kvstore::LTime granted = 0;
  const KvStatus status = SessionState(call).StartVersionAccess(asked, &granted);
  if (!KV_STS_SUCCESS(status)) return status;
  call.SetInt(0, granted);
  return kSuccess;
}

KvStatus VersionAccessEnd(ServerCall& call) {
  SessionState(call).EndVersionAccess();
  return kSuccess;
}

KvStatus SchemaTime(ServerCall& call) {
  call.SetInt(0, StoreOf(call).SchemaTime());
  return kSuccess;
}

KvStatus BucketUsefulSize(ServerCall& call) {
  call.SetInt(0, kBucketUsefulSize);
  return kSuccess;
}

// Every session's transactions for those who may reach them, else the caller's own.
KvStatus TranEnumActive(ServerCall& call) {
  uint32_t after = 0;
  if (!call.Int(0, &after)) return STS_KVS_NULLPTR;
  const std::vector<uint32_t> active =
      call.MayActForOthers() ? StoreOf(call).ActiveTransactions() : SessionState(call).TransactionIds();
  auto next = std::upper_bound(active.begin(), active.end(), after);
  call.SetInt(0, next == active.end() ? 0 : *next);
  return kSuccess;
}

KvStatus TranEnable(ServerCall& call) {
  StoreOf(call).SetTransactionsEnabled(call.Value(0) != 0);
  return kSuccess;
}

KvStatus TranEnabled(ServerCall& call) {
  call.SetInt(0, StoreOf(call).TransactionsEnabled() ? 1 : 0);
  return kSuccess;
}

KvStatus TranInfo(ServerCall& call) {
  if (!call.MayActForOthers() && SessionState(call).Transaction(call.Value(0)) == nullptr) {
    return StoreOf(call).FindTransaction(call.Value(0)) != nullptr ? STS_KVS_OPDENIED : STS_KVS_INVTRANID;
  }
  kvstore::TransactionInfo info;
  const KvStatus status = StoreOf(call).GetTransactionInfo(call.Value(0), &info);
  if (!KV_STS_SUCCESS(status)) return status;
  const std::string host = info.client.host.substr(0, 15);
  const std::string user = info.client.user.substr(0, 15);
  call.SetBytes(1, host.c_str(), host.size() + 1);
  call.SetBytes(2, user.c_str(), user.size() + 1);
  const uint32_t words[] = {info.client.pid, info.start_time, info.commit_time, info.reads,
                            info.writes,     info.creates,    info.deletes};
  for (uint32_t i = 0; i < 7; ++i) call.SetInt(3 + i, words[i]);
  return kSuccess;
}

// The bootstrap: identifiers for the predefined objects, in index order.
KvStatus OosInit(ServerCall& call) {
  std::shared_ptr<kvstore::Transaction> txn;
  const KvStatus owned = WritableTransaction(call, call.Value(0), &txn);
  if (!KV_STS_SUCCESS(owned)) return owned;
  const uint32_t capacity = CountedCapacity(call, 1, 4);
  if (capacity == 0 || capacity > kvstore::kMaxMetaSchemaIds) return STS_KVS_INVNUMIDS;
  std::vector<kvstore::Oid> oids;
  const KvStatus status = StoreOf(call).InitMetaSchema(*txn, capacity, -1, &oids);
  if (!KV_STS_SUCCESS(status)) {
    call.SetInt(2, 0);
    return status;
  }
  OutCountedWords(call, 1, std::vector<uint32_t>(oids.begin(), oids.end()));
  return kSuccess;
}

KvStatus MetaSchemaIds(ServerCall& call) {
  ReadTarget target;
  KvStatus status = ReadTargetOf(call, call.Value(0), call.Value(1), &target);
  if (!KV_STS_SUCCESS(status)) return status;
  std::vector<kvstore::Oid> oids;
  status = StoreOf(call).MetaSchemaIds(target.view, &oids);
  if (!KV_STS_SUCCESS(status)) {
    call.SetInt(3, 0);
    return status;
  }
  // The initialisation hands out one reserved identifier after the 65
  // predefined objects; only the predefined ones are answered.
  constexpr size_t kPredefinedObjects = 65;
  if (oids.size() > kPredefinedObjects) oids.resize(kPredefinedObjects);
  const uint32_t capacity = CountedCapacity(call, 2, 4);
  const bool fits = oids.size() <= capacity;
  if (!fits) oids.resize(capacity);
  OutCountedWords(call, 2, std::vector<uint32_t>(oids.begin(), oids.end()));
  return fits ? kSuccess : STS_KVS_OBJTOOBIG;
}

// (transaction, -> identifiers, count): identifiers for the caller's own
// transaction, within the caps of the transaction and of the session's user.
KvStatus Allocate(ServerCall& call) {
  const uint32_t count = call.Value(2);
  uint32_t size = 0;
  if (call.Bytes(1, &size) == nullptr || count == 0 || count > kvstore::kMaxAllocate || size / 4 < count) {
    return STS_KVS_INVNUMIDS;
  }
  std::shared_ptr<kvstore::Transaction> txn;
  KvStatus status = WritableTransaction(call, call.Value(0), &txn);
  if (KV_STS_SUCCESS(status)) status = SessionState(call).CountIdentifiers(call.Value(0), count);
  if (!KV_STS_SUCCESS(status)) return status;
  std::vector<kvstore::Oid> oids;
  status = StoreOf(call).AllocateOids(count, &oids);
  if (!KV_STS_SUCCESS(status)) return status;
  OutWords(call, 1, std::vector<uint32_t>(oids.begin(), oids.end()));
  return kSuccess;
}

// (transaction, dictionary, read time, key, key length, -> value, unused)
KvStatus DictEval(ServerCall& call) {
  ReadTarget target;
  KvStatus status = ReadTargetOf(call, call.Value(0), call.Value(2), &target);
  if (!KV_STS_SUCCESS(status)) return status;
  const std::string key = InBytes(call, 3, call.Value(4));
  uint32_t value = 0;
  status = StoreOf(call).DictEval(target.view, call.Value(1), key, &value);
  if (KV_STS_SUCCESS(status)) call.SetInt(5, value);
  return Answer(status);
}

}  // namespace

void RegisterTransactionOperations(OperationTable* table) {
  table->Set(kvrpc::kOp_kvs_tran_start, &TranStart);
  table->Set(kvrpc::kOp_kvs_tran_abort, &TranAbort);
  table->Set(kvrpc::kOp_kvs_tran_commit, &TranCommit);
  table->Set(kvrpc::kOp_kvs_oos_commit, &OosCommit);
  table->Set(kvrpc::kOp_kvs_qtran_start, &VersionAccessStart);
  table->Set(kvrpc::kOp_kvs_qtran_end, &VersionAccessEnd);
  table->Set(kvrpc::kOp_kvs_oos_schema_time, &SchemaTime);
  table->Set(kvrpc::kOp_kvs_oos_get_bucket_useful_size, &BucketUsefulSize);
  table->Set(kvrpc::kOp_kvs_tran_enum_active, &TranEnumActive);
  table->Set(kvrpc::kOp_kvs_tran_enable, &TranEnable);
  table->Set(kvrpc::kOp_kvs_tran_enabled, &TranEnabled);
  table->Set(kvrpc::kOp_kvs_tran_info, &TranInfo);
  table->Set(kvrpc::kOp_kvs_oos_init, &OosInit);
  table->Set(kvrpc::kOp_kvs_mob_get_meta_schema_ids, &MetaSchemaIds);
  table->Set(kvrpc::kOp_kvs_mob_allocate, &Allocate);
  table->Set(kvrpc::kOp_kvs_dict_eval, &DictEval);
}

}  // namespace kvs

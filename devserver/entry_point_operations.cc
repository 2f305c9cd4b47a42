// Entry-point dictionaries: their creation and removal, and lookups of the
// objects bound under a key.
#include <algorithm>
#include <string>
#include <vector>

#include "call_arrays.h"
#include "kvs_errors.h"
#include "object_call_support.h"
#include "operations.h"
#include "server.h"

namespace kvs {

namespace {

// (attribute, 0, transaction, classes, class count, encoding, make-entry
//  kind, unique flag, case-sensitive flag, option, -> failing object)
KvStatus StructMake(ServerCall& call) {
  std::shared_ptr<kvstore::Transaction> txn;
  KvStatus status = WritableTransaction(call, call.Value(2), &txn);
  if (!KV_STS_SUCCESS(status)) return status;
  std::vector<uint32_t> classes;
  if (!InWords(call, 3, call.Value(4), &classes)) return STS_KVS_INVNUMIDS;
  kvstore::EntryPointOptions options;
  options.classes.assign(classes.begin(), classes.end());
  options.encoding = call.Value(5);
  options.make_entry_kind = call.Value(6);
  options.unique = call.Value(7) != 0;
  options.case_sensitive = call.Value(8) != 0;
  kvstore::Oid failing = 0;
  status = StoreOf(call).EntryPointCreate(*txn, call.Value(0), options, {}, &failing);
  call.SetInt(10, failing);
  return Answer(status);
}

// (attribute, transaction, unused)
KvStatus StructUnmake(ServerCall& call) {
  std::shared_ptr<kvstore::Transaction> txn;
  const KvStatus status = WritableTransaction(call, call.Value(1), &txn);
  if (!KV_STS_SUCCESS(status)) return status;
  return Answer(StoreOf(call).EntryPointDrop(*txn, call.Value(0)));
}

// (transaction, read time, attribute, key, key length, classes, class count,
//  objects, capacity in / count out, -> total found, six words of state,
//  lookup flag, lock wait). The first state word counts the objects already
//  handed out under this key.
KvStatus ReadObjects(ServerCall& call) {
  ReadTarget target;
  KvStatus status = ReadTargetOf(call, call.Value(0), call.Value(1), &target);
  if (!KV_STS_SUCCESS(status)) return status;
  std::vector<uint32_t> classes;
  if (!InWords(call, 5, call.Value(6), &classes)) return STS_KVS_INVNUMIDS;
  const std::string key = InBytes(call, 3, call.Value(4));
  std::vector<kvstore::Oid> oids;
  status = StoreOf(call).EntryPointLookup(target.view, call.Value(2), key,
                                          std::vector<kvstore::Oid>(classes.begin(), classes.end()), &oids);
  if (!KV_STS_SUCCESS(status)) return status;
  uint32_t position = 0;
  call.Int(10, &position);
  position = std::min<uint32_t>(position, static_cast<uint32_t>(oids.size()));
  const uint32_t count =
      std::min<uint32_t>(CountedCapacity(call, 7, 4), static_cast<uint32_t>(oids.size()) - position);
  OutCountedWords(call, 7, std::vector<uint32_t>(oids.begin() + position, oids.begin() + position + count));
  call.SetInt(9, static_cast<uint32_t>(oids.size()));
  call.SetInt(10, position + count);
  return kSuccess;
}

}  // namespace

void RegisterEntryPointOperations(OperationTable* table) {
  table->Set(kvrpc::kOp_kvs_att_eps_struct_make, &StructMake);
  table->Set(kvrpc::kOp_kvs_att_eps_struct_unmake, &StructUnmake);
  table->Set(kvrpc::kOp_kvs_ep_read_objs_sl, &ReadObjects);
}

}  // namespace kvs

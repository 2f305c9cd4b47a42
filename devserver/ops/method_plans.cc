// Stored SQL plans of methods and what they depend on: kvs_mob_write_sqlplan,
// kvs_mob_set_depends and kvs_mob_get_depends. Both live in the store inside
// the caller's transaction, so they commit, journal and abort with it.
#include <string>
#include <vector>

#include "call_arrays.h"
#include "kvs_errors.h"
#include "object_call_support.h"
#include "operations.h"
#include "server.h"

namespace kvs {

namespace {

// (transaction, method, name (0 for methods), write flag, piece bytes, piece
//  length, total length (first piece only, 0 after), lock wait). A write flag
// of 0 with no bytes erases the plan: KEYNOTFOUND when there is none.
KvStatus WriteSqlPlan(ServerCall& call) {
  std::shared_ptr<kvstore::Transaction> txn;
  KvStatus status = WritableTransaction(call, call.Value(0), &txn);
  if (!KV_STS_SUCCESS(status)) return status;
  const uint32_t method = call.Value(1);
  const uint32_t length = call.Value(5);
  if (method == 0) return STS_KVS_INVOBJID;
  if (call.Value(3) == 0 && length == 0) return Answer(StoreOf(call).EraseSqlPlan(*txn, method));
  return Answer(StoreOf(call).WriteSqlPlan(*txn, method, InBytes(call, 4, length), call.Value(6)));
}

// (transaction, method, identifiers, their count, lock wait): the method's
// dependency list; a count of 0 clears it (KEYNOTFOUND when there is none).
KvStatus SetDepends(ServerCall& call) {
  std::shared_ptr<kvstore::Transaction> txn;
  KvStatus status = WritableTransaction(call, call.Value(0), &txn);
  if (!KV_STS_SUCCESS(status)) return status;
  const uint32_t method = call.Value(1);
  if (method == 0) return STS_KVS_INVOBJID;
  std::vector<uint32_t> depends;
  if (!InWords(call, 2, call.Value(3), &depends)) return STS_KVS_INVNUMIDS;
  return Answer(StoreOf(call).SetDepends(*txn, method, std::vector<kvstore::Oid>(depends.begin(), depends.end())));
}

// Continuation words of kvs_mob_get_depends (in-out, the client hands them
// back unchanged): whether more follow, and the last method answered.
constexpr uint32_t kMoreWord = 5;
constexpr uint32_t kAfterWord = 6;

// (transaction, read time, schema object, -> dependants, their count, seven
//  continuation words, option, lock wait): the methods whose dependency list
// names the object, as many as the array holds, in identifier order; the
// first continuation word is 1 while more follow.
KvStatus GetDepends(ServerCall& call) {
  ReadTarget target;
  KvStatus status = ReadTargetOf(call, call.Value(0), call.Value(1), &target);
  if (!KV_STS_SUCCESS(status)) return status;
  uint32_t after = 0;
  if (!call.Int(kAfterWord, &after)) after = 0;
  const uint32_t room = CountedCapacity(call, 3, 4);
  std::vector<kvstore::Oid> methods;
  bool more = false;
  status = StoreOf(call).Dependants(target.view, call.Value(2), after, room, &methods, &more);
  if (!KV_STS_SUCCESS(status)) return status;
  OutCountedWords(call, 3, std::vector<uint32_t>(methods.begin(), methods.end()));
  call.SetInt(kMoreWord, more ? 1 : 0);
  call.SetInt(kAfterWord, methods.empty() ? after : methods.back());
  for (uint32_t index = kAfterWord + 1; index <= 11; ++index) call.SetInt(index, 0);
  return kSuccess;
}

// (transaction, read time, identifiers to recompile, their count, in-out value, lock
// wait). The in-out value names the last method a previous call answered (0: from the
// first); it comes back as the last method answered while more follow, else 0.
KvStatus GetRecompile(ServerCall& call) {
  constexpr uint32_t kIdsArg = 2;
  constexpr uint32_t kContinueArg = 4;
  ReadTarget target;
  KvStatus status = ReadTargetOf(call, call.Value(0), call.Value(1), &target);
  if (!KV_STS_SUCCESS(status)) return status;
  uint32_t after = 0;
  if (!call.Int(kContinueArg, &after)) after = 0;
  const uint32_t room = CountedCapacity(call, kIdsArg, 4);
  std::vector<kvstore::Oid> methods;
  bool more = false;
  status = StoreOf(call).MethodsToRecompile(target.view, after, room, &methods, &more);
  if (!KV_STS_SUCCESS(status)) return status;
  OutCountedWords(call, kIdsArg, std::vector<uint32_t>(methods.begin(), methods.end()));
  call.SetInt(kContinueArg, more && !methods.empty() ? methods.back() : 0);
  return kSuccess;
}

}  // namespace

void RegisterMethodPlanOperations(OperationTable* table) {
  table->Set(kvrpc::kOp_kvs_mob_write_sqlplan, &WriteSqlPlan);
  table->Set(kvrpc::kOp_kvs_mob_set_depends, &SetDepends);
  table->Set(kvrpc::kOp_kvs_mob_get_depends, &GetDepends);
  table->Set(kvrpc::kOp_kvs_mob_get_recompile, &GetRecompile);
}

}  // namespace kvs

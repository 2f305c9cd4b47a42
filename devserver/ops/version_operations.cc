// Named versions: names bound to logical times, their lookup and listing.
#include <string>
#include <vector>

#include "call_arrays.h"
#include "kvs_errors.h"
#include "object_call_support.h"
#include "operations.h"
#include "server.h"

namespace kvs {

namespace {

std::string NameArgument(const ServerCall& call) { return InBytes(call, 0, call.Value(1)); }

// (name, length, -> bound time (may be absent), value, in-out value). The name binds the
// newest state; a client naming the commit it has just made sends that commit's time as
// the value, and the name then binds the state of that commit, whatever the others
// committed since (the session kept its versions). Any other value is the caller's
// own (the administration programs send their wait).
KvStatus Declare(ServerCall& call) {
  ObjectSession& state = SessionState(call);
  const kvstore::LTime kept = state.KeptCommitTime();
  const kvstore::LTime at = kept != 0 && call.Value(3) == kept ? kept : 0;
  kvstore::LTime bound = 0;
  const KvStatus status = StoreOf(call).DeclareVersion(NameArgument(call), &bound, at);
  if (at != 0) state.EndKeptCommitTime();
  if (KV_STS_SUCCESS(status)) call.SetInt(2, bound);
  return Answer(status);
}

KvStatus Undeclare(ServerCall& call) { return Answer(StoreOf(call).UndeclareVersion(NameArgument(call))); }

KvStatus Lookup(ServerCall& call) {
  kvstore::LTime time = 0;
  const KvStatus status = StoreOf(call).LookupVersion(NameArgument(call), &time);
  if (KV_STS_SUCCESS(status)) call.SetInt(2, time);
  return Answer(status);
}

// (bound: versions older than it, 0 for all; -> handle)
KvStatus EnumStart(ServerCall& call) {
  std::vector<kvstore::NamedVersion> versions = StoreOf(call).ListVersions(call.Value(0));
  uint32_t handle = 0;
  VersionEnumeration* enumeration = nullptr;
  const KvStatus status = SessionState(call).version_enums.Open(HeldBytes(versions), &handle, &enumeration);
  if (!KV_STS_SUCCESS(status)) return status;
  enumeration->versions = std::move(versions);
  call.SetInt(1, handle);
  return kSuccess;
}

// (handle, name buffer, its capacity, -> time). A name that does not fit
// (with its terminator) is kept for a retry with a larger buffer.
KvStatus EnumNext(ServerCall& call) {
  VersionEnumeration* enumeration = SessionState(call).version_enums.Find(call.Value(0));
  if (enumeration == nullptr) return STS_KVS_INVSTREAM;
  if (enumeration->position >= enumeration->versions.size()) return STS_KVS_ENDOFSTREAM;
  const kvstore::NamedVersion& version = enumeration->versions[enumeration->position];
  uint32_t size = 0;
  call.Bytes(1, &size);
  if (version.name.size() + 1 > std::min(size, call.Value(2))) return STS_KVS_KEYTOOBIG;
  call.SetBytes(1, version.name.c_str(), version.name.size() + 1);
  call.SetInt(3, version.time);
  ++enumeration->position;
  return kSuccess;
}

KvStatus EnumEnd(ServerCall& call) {
  SessionState(call).version_enums.Erase(call.Value(0));
  return kSuccess;
}

}  // namespace

void RegisterVersionOperations(OperationTable* table) {
  table->Set(kvrpc::kOp_kvs_stime_declare, &Declare);
  table->Set(kvrpc::kOp_kvs_stime_undeclare, &Undeclare);
  table->Set(kvrpc::kOp_kvs_stime_lookup, &Lookup);
  table->Set(kvrpc::kOp_kvs_stime_enum_start, &EnumStart);
  table->Set(kvrpc::kOp_kvs_stime_enum, &EnumNext);
  table->Set(kvrpc::kOp_kvs_stime_enum_end, &EnumEnd);
}

}  // namespace kvs

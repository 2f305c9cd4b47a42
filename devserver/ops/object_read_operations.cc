// Reads of stored objects, one at a time or in bulk, object classes, and the
// class extents with their counts and enumerations.
#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "call_arrays.h"
#include "kvs_errors.h"
#include "object_call_support.h"
#include "operations.h"
#include "server.h"
#include "wire_sections.h"

namespace kvs {

namespace {

enum class ReadKind { kWhole, kAttributes, kRelationships };

// The bytes a single-object read returns: the blocks in order, ATT then REL.
std::string ObjectStream(const kvstore::StoredObject& object, ReadKind kind) {
  if (kind == ReadKind::kAttributes) return object.attributes;
  if (kind == ReadKind::kRelationships) return object.relationships;
  return object.attributes + object.relationships;
}

// (transaction, object, read time, -> class, buffer, capacity in / length out,
//  -> total size, offset, bytes wanted (0: as much as fits), read flag, lock wait)
KvStatus ReadObjectPart(ServerCall& call, ReadKind kind) {
  ReadTarget target;
  KvStatus status = LockingReadTargetOf(call, call.Value(0), call.Value(2), call.Value(10), &target);
  if (!KV_STS_SUCCESS(status)) return status;
  kvstore::StoredObject object;
  status = StoreOf(call).ReadObject(target.view, call.Value(1), &object);
  if (!KV_STS_SUCCESS(status)) {
    call.SetInt(5, 0);
    return status;
  }
  const std::string stream = ObjectStream(object, kind);
  const uint64_t offset = call.Value(7);
  const uint32_t wanted = call.Value(8);
  const uint32_t capacity = CountedCapacity(call, 4, 1);
  call.SetInt(3, object.class_id);
  call.SetInt(6, static_cast<uint32_t>(stream.size()));
  const uint64_t available = offset < stream.size() ? stream.size() - offset : 0;
  uint64_t length = wanted != 0 ? std::min<uint64_t>(wanted, available) : available;
  const bool clipped = length > capacity;
  length = std::min<uint64_t>(length, capacity);
  OutCountedBytes(call, 4, available != 0 ? stream.substr(offset, length) : std::string());
  if (wanted != 0 && offset + wanted > stream.size()) return STS_KVS_OBJTOOSMALL;
  if (wanted == 0 && offset > stream.size()) return STS_KVS_OBJTOOSMALL;
  if (clipped) return STS_KVS_OBJTOOBIG;
  return kSuccess;
}

KvStatus MobRead(ServerCall& call) { return ReadObjectPart(call, ReadKind::kWhole); }
KvStatus MobAttributesRead(ServerCall& call) { return ReadObjectPart(call, ReadKind::kAttributes); }
KvStatus MobRelationshipsRead(ServerCall& call) { return ReadObjectPart(call, ReadKind::kRelationships); }

// Hands out the next part of a bulk read; ENDOFSTREAM with the part that
// holds the end of the data, after which the handle is gone.
KvStatus NextReadPart(ServerCall& call, ObjectSession& state, uint32_t handle, uint32_t buffer_index) {
  BulkRead* read = state.bulk_reads.Find(handle);
  if (read == nullptr) return STS_KVS_INVSTREAM;
  const uint32_t capacity = CountedCapacity(call, buffer_index, 1);
  const size_t length = std::min<size_t>(capacity, read->stream.size() - read->position);
  OutCountedBytes(call, buffer_index, read->stream.substr(read->position, length));
  read->position += length;
  if (read->position < read->stream.size()) return kSuccess;
  state.bulk_reads.Erase(handle);
  return STS_KVS_ENDOFSTREAM;
}

// The objects a bulk read asks for, each once, in the order first named.
std::vector<kvstore::Oid> Distinct(const std::vector<uint32_t>& wanted) {
  std::vector<kvstore::Oid> oids;
  std::unordered_set<kvstore::Oid> seen;
  for (uint32_t oid : wanted) {
    if (seen.insert(oid).second) oids.push_back(oid);
  }
  return oids;
}

// Gathers the stream of a bulk read object by object, each charged to the bulk
// read before it is added: QUOTAEXCEEDED once the bulk read's budget or the
// session's would be passed. All or nothing, as a read of all at once.
KvStatus Gather(ServerCall& call, const kvstore::ReadView& view, const std::vector<kvstore::Oid>& oids,
                BulkRead* read) {
  const bool foreign = ForeignOrder(call);
  const uint64_t budget = SessionState(call).limits().bulk_read_budget_bytes;
  for (const kvstore::Oid oid : oids) {
    kvstore::StoredObject object;
    const KvStatus status = StoreOf(call).ReadObject(view, oid, &object);
    if (!KV_STS_SUCCESS(status)) return status;
    const uint64_t bytes = 8 + object.attributes.size() + object.relationships.size();
    if (read->stream.size() + bytes > budget || !read->charge.Grow(bytes)) return STS_KVS_QUOTAEXCEEDED;
    AppendWord(&read->stream, object.oid, foreign);
    AppendWord(&read->stream, object.class_id, foreign);
    read->stream += object.attributes;
    read->stream += object.relationships;
  }
  return STS_SS_NORMAL;
}

// (transaction, objects, count, -> handle, read time, buffer, capacity in /
//  length out, read flag, lock wait). Per object: id, class, ATT, REL; an
//  object named more than once comes once.
KvStatus MobReadStart(ServerCall& call) {
  ReadTarget target;
  KvStatus status = LockingReadTargetOf(call, call.Value(0), call.Value(4), call.Value(8), &target);
  if (!KV_STS_SUCCESS(status)) return status;
  std::vector<uint32_t> wanted;
  if (!InWords(call, 1, call.Value(2), &wanted)) return STS_KVS_INVNUMIDS;
  // The newest state is pinned, so that objects read one after another still
  // come from one state: held as a version access would hold it, so that a
  // checkpoint between two of the reads keeps its versions.
  kvstore::LTime held = 0;
  const bool hold = target.txn == nullptr && target.view.time() == 0;
  if (hold) {
    status = StoreOf(call).StartVersionAccess(0, &held);
    if (!KV_STS_SUCCESS(status)) return status;
    target.view = kvstore::ReadView::AtTime(held);
  }
  ObjectSession& state = SessionState(call);
  uint32_t handle = 0;
  BulkRead* read = nullptr;
  status = state.bulk_reads.Open(0, &handle, &read);
  if (KV_STS_SUCCESS(status)) {
    status = Gather(call, target.view, Distinct(wanted), read);
    if (!KV_STS_SUCCESS(status)) state.bulk_reads.Erase(handle);
  }
  if (hold) StoreOf(call).EndVersionAccess(held);
  if (!KV_STS_SUCCESS(status)) {
    call.SetInt(6, 0);
    return status;
  }
  call.SetInt(3, handle);
  return NextReadPart(call, state, handle, 5);
}

KvStatus MobReadMany(ServerCall& call) { return NextReadPart(call, SessionState(call), call.Value(0), 1); }

// A read that ended by itself is already gone; ending it again is harmless.
KvStatus MobReadEnd(ServerCall& call) {
  SessionState(call).bulk_reads.Erase(call.Value(0));
  return kSuccess;
}

// (transaction, read time, objects in / classes out, count, lock wait, flag)
KvStatus ObjectClasses(ServerCall& call) {
  ReadTarget target;
  KvStatus status = ReadTargetOf(call, call.Value(0), call.Value(1), &target);
  if (!KV_STS_SUCCESS(status)) return status;
  std::vector<uint32_t> oids;
  if (!InWords(call, 2, call.Value(3), &oids)) return STS_KVS_INVNUMIDS;
  std::vector<kvstore::Oid> classes;
  kvstore::Oid missing = 0;
  status = StoreOf(call).ObjectClasses(target.view, std::vector<kvstore::Oid>(oids.begin(), oids.end()),
                                       &classes, &missing);
  if (!KV_STS_SUCCESS(status)) return status;
  OutWords(call, 2, std::vector<uint32_t>(classes.begin(), classes.end()));
  return kSuccess;
}

// Extents need no structure of their own in this store.
KvStatus ClassStructure(ServerCall&) { return kSuccess; }

// (transaction, read time, class, -> count, caching flag, lock wait)
KvStatus ClassInstances(ServerCall& call) {
  ReadTarget target;
  KvStatus status = ReadTargetOf(call, call.Value(0), call.Value(1), &target);
  if (!KV_STS_SUCCESS(status)) return status;
  uint32_t count = 0;
  status = StoreOf(call).CountInstances(target.view, call.Value(2), &count);
  if (KV_STS_SUCCESS(status)) call.SetInt(3, count);
  return Answer(status);
}

// The next batch of an enumeration; ENDOFSTREAM once nothing is left after
// it, and the enumeration is then gone (a client that saw the end need not end it,
// and ending it again is harmless), as a bulk read that ended is.
KvStatus NextInstances(ServerCall& call, ObjectSession& state, uint32_t handle, uint32_t buffer_index) {
  ClassEnumeration* enumeration = state.class_enums.Find(handle);
  if (enumeration == nullptr) return STS_KVS_INVSTREAM;
  const uint32_t capacity = CountedCapacity(call, buffer_index, 4);
  const size_t count = std::min<size_t>(capacity, enumeration->oids.size() - enumeration->position);
  const auto first = enumeration->oids.begin() + static_cast<std::ptrdiff_t>(enumeration->position);
  OutCountedWords(call, buffer_index,
                  std::vector<uint32_t>(first, first + static_cast<std::ptrdiff_t>(count)));
  enumeration->position += count;
  if (enumeration->position < enumeration->oids.size()) return kSuccess;
  state.class_enums.Erase(handle);
  return STS_KVS_ENDOFSTREAM;
}

// (transaction, read time, -> handle, class, first instances, count, option):
// own instances of exactly that class.
KvStatus ClassEnumStart(ServerCall& call) {
  ReadTarget target;
  KvStatus status = ReadTargetOf(call, call.Value(0), call.Value(1), &target);
  if (!KV_STS_SUCCESS(status)) return status;
  std::vector<kvstore::Oid> oids;
  status = StoreOf(call).ClassInstances(target.view, call.Value(3), &oids);
  if (!KV_STS_SUCCESS(status)) return status;
  ObjectSession& state = SessionState(call);
  uint32_t handle = 0;
  ClassEnumeration* enumeration = nullptr;
  status = state.class_enums.Open(HeldBytes(oids), &handle, &enumeration);
  if (!KV_STS_SUCCESS(status)) return status;
  enumeration->oids = std::move(oids);
  call.SetInt(2, handle);
  return NextInstances(call, state, handle, 4);
}

KvStatus ClassEnumMany(ServerCall& call) { return NextInstances(call, SessionState(call), call.Value(0), 1); }

KvStatus ClassEnumEnd(ServerCall& call) {
  SessionState(call).class_enums.Erase(call.Value(0));
  return kSuccess;
}

}  // namespace

void RegisterObjectReadOperations(OperationTable* table) {
  table->Set(kvrpc::kOp_kvs_mob_read, &MobRead);
  table->Set(kvrpc::kOp_kvs_mob_atts_read, &MobAttributesRead);
  table->Set(kvrpc::kOp_kvs_mob_rels_read, &MobRelationshipsRead);
  table->Set(kvrpc::kOp_kvs_mob_read_start, &MobReadStart);
  table->Set(kvrpc::kOp_kvs_mob_read_many, &MobReadMany);
  table->Set(kvrpc::kOp_kvs_mob_read_end, &MobReadEnd);
  table->Set(kvrpc::kOp_kvs_mob_get_objs_classes, &ObjectClasses);
  table->Set(kvrpc::kOp_kvs_mob_class_struct_make, &ClassStructure);
  table->Set(kvrpc::kOp_kvs_mob_class_struct_unmake, &ClassStructure);
  table->Set(kvrpc::kOp_kvs_mob_class_instances, &ClassInstances);
  table->Set(kvrpc::kOp_kvs_mob_class_enum_start, &ClassEnumStart);
  table->Set(kvrpc::kOp_kvs_mob_class_enum_many, &ClassEnumMany);
  table->Set(kvrpc::kOp_kvs_mob_class_enum_end, &ClassEnumEnd);
}

}  // namespace kvs

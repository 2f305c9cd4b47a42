// Bulk writes of object data (updates, creations, class entries, entry-point
// entries) and object locks. A section may arrive in several parts cut
// anywhere; the parts are collected and the section is applied, entry by
// entry, when its last part arrives. Entries before a failing one stay
// applied inside the transaction, and the failure names the object.
#include <map>
#include <string>
#include <vector>

#include "call_arrays.h"
#include "kvs_errors.h"
#include "object_call_support.h"
#include "operations.h"
#include "server.h"
#include "wire_sections.h"

namespace kvs {

namespace {

constexpr uint8_t kAttributesFollow = 1;
constexpr uint8_t kEndOfEntry = 0;
constexpr uint8_t kAdded = 4;
constexpr uint8_t kRemoved = 5;
constexpr uint8_t kKeyFollows = 0x63;

const KvStatus kMalformed = Failure(STS_KVS_INVFORMAT);

// The state of applying one section: where it failed and why.
struct Apply {
  kvstore::Store& store;
  kvstore::Transaction& txn;
  int64_t wait_ms;
  bool foreign;
  uint32_t failing = 0;
  std::string message;
  uint32_t relationship_ops = 0;  // applied so far in this section
  std::map<uint32_t, uint32_t> entry_point_attributes;  // dictionary -> attribute, once found

  KvStatus Fail(KvStatus status, uint32_t oid, const std::string& what) {
    failing = oid;
    message = what;
    return status;
  }
};

// The entries up to the first malformed one are created in one batch, their
// blocks seen in place in the section's data.
KvStatus ApplyCreations(Apply& apply, WireReader& in) {
  std::vector<kvstore::Store::NewObject> objects;
  // Room for as many entries as the bytes left can hold: the least entry is its two
  // words and two blocks of a size word and at least eight bytes.
  constexpr size_t kLeastCreation = 32;
  objects.reserve(in.Left() / kLeastCreation + 1);
  uint32_t malformed = 0;
  bool whole = true;
  while (!in.AtEnd()) {
    kvstore::Store::NewObject object;
    whole = in.Word(&object.oid) && in.Word(&object.class_id) &&
            in.SizedBlock(kAttributeTag, &object.attributes) &&
            in.SizedBlock(kRelationshipTag, &object.relationships);
    if (!whole) {
      malformed = object.oid;
      break;
    }
    objects.push_back(object);
  }
  kvstore::Oid failed = 0;
  const KvStatus status = apply.store.CreateObjects(apply.txn, objects, apply.wait_ms, &failed);
  if (!KV_STS_SUCCESS(status)) return apply.Fail(status, failed, "Object could not be created");
  if (!whole) return apply.Fail(kMalformed, malformed, "Malformed creation entry");
  return STS_SS_NORMAL;
}

// Relationship operations of one object, up to the byte that ends them; the
// first operation code has been read already.
KvStatus ApplyRelationshipChanges(Apply& apply, WireReader& in, uint32_t oid, uint8_t op) {
  kvstore::StoredObject object;
  KvStatus status = apply.store.ReadObject(kvstore::ReadView::Of(apply.txn), oid, &object);
  if (!KV_STS_SUCCESS(status)) return apply.Fail(status, oid, "Object to update not found");
  Relationships relationships;
  if (!relationships.Decode(object.relationships, apply.foreign)) {
    return apply.Fail(Failure(STS_KVS_DATABASEDAMAGED), oid, "Stored relationships are damaged");
  }
  while (op != kEndOfEntry) {
    if (++apply.relationship_ops > kMaxRelationshipOpsPerSection) {
      return apply.Fail(STS_KVS_QUOTAEXCEEDED, oid, "Too many relationship changes in one section");
    }
    uint32_t relationship = 0;
    uint32_t count = 0;
    std::vector<uint32_t> oids;
    if (!in.Word(&relationship) || !in.Word(&count) || !in.Words(count, &oids) ||
        !ApplyRelationshipOp(&relationships, op, relationship, oids) || !in.Byte(&op)) {
      return apply.Fail(kMalformed, oid, "Malformed relationship change");
    }
  }
  status =
      apply.store.UpdateRelationships(apply.txn, oid, relationships.Encode(apply.foreign), apply.wait_ms);
  return KV_STS_SUCCESS(status) ? status : apply.Fail(status, oid, "Relationships could not be updated");
}

KvStatus ApplyUpdates(Apply& apply, WireReader& in) {
  while (!in.AtEnd()) {
    uint32_t oid = 0;
    uint8_t kind = 0;
    if (!in.Word(&oid) || !in.Byte(&kind)) return apply.Fail(kMalformed, oid, "Malformed update entry");
    KvStatus status;
    if (kind == kAttributesFollow) {
      std::string attributes;
      if (!in.SizedBlock(kAttributeTag, &attributes)) {
        return apply.Fail(kMalformed, oid, "Malformed attribute block");
      }
      status = apply.store.UpdateAttributes(apply.txn, oid, attributes, apply.wait_ms);
      if (!KV_STS_SUCCESS(status)) return apply.Fail(status, oid, "Attributes could not be updated");
    } else if (kind >= kOpAppendOrdered && kind <= kOpRemove) {
      status = ApplyRelationshipChanges(apply, in, oid, kind);
      if (!KV_STS_SUCCESS(status)) return status;
    } else {
      return apply.Fail(kMalformed, oid, "Unknown update entry");
    }
  }
  return STS_SS_NORMAL;
}

KvStatus ApplyClasses(Apply& apply, WireReader& in) {
  while (!in.AtEnd()) {
    uint32_t class_id = 0;
    if (!in.Word(&class_id)) return apply.Fail(kMalformed, 0, "Malformed class entry");
    for (;;) {
      uint8_t marker = 0;
      uint32_t count = 0;
      std::vector<uint32_t> oids;
      if (!in.Byte(&marker)) return apply.Fail(kMalformed, class_id, "Malformed class entry");
      if (marker == kEndOfEntry) break;
      if ((marker != kAdded && marker != kRemoved) || !in.Word(&count) || !in.Words(count, &oids)) {
        return apply.Fail(kMalformed, class_id, "Malformed class entry");
      }
      if (marker == kAdded) {
        const KvStatus status = apply.store.ExtentAdd(apply.txn, class_id, oids);
        if (!KV_STS_SUCCESS(status)) return apply.Fail(status, class_id, "Class extent could not be changed");
        continue;
      }
      for (uint32_t oid : oids) {
        const KvStatus status = apply.store.DeleteObject(apply.txn, oid, apply.wait_ms);
        if (!KV_STS_SUCCESS(status)) return apply.Fail(status, oid, "Object could not be deleted");
      }
    }
  }
  return STS_SS_NORMAL;
}

// The section names the dictionary object, while the store keeps each
// entry-point structure under the attribute it was made for: the dictionary's
// relationships name that attribute (the dictionary's own identifier is
// accepted too).
KvStatus FindEntryPointAttribute(Apply& apply, uint32_t dictionary, uint32_t* attribute) {
  const kvstore::ReadView view = kvstore::ReadView::Of(apply.txn);
  kvstore::EntryPointOptions options;
  if (KV_STS_SUCCESS(apply.store.EntryPointOptionsOf(view, dictionary, &options))) {
    *attribute = dictionary;
    return STS_SS_NORMAL;
  }
  kvstore::StoredObject object;
  Relationships relationships;
  if (KV_STS_SUCCESS(apply.store.ReadObject(view, dictionary, &object)) &&
      relationships.Decode(object.relationships, apply.foreign)) {
    for (const auto& item : relationships.items) {
      for (uint32_t oid : item.second) {
        if (KV_STS_SUCCESS(apply.store.EntryPointOptionsOf(view, oid, &options))) {
          *attribute = oid;
          return STS_SS_NORMAL;
        }
      }
    }
  }
  return STS_KVS_EPNOTFOUND;
}

KvStatus EntryPointAttributeOf(Apply& apply, uint32_t dictionary, uint32_t* attribute) {
  auto known = apply.entry_point_attributes.find(dictionary);
  if (known != apply.entry_point_attributes.end()) {
    *attribute = known->second;
    return STS_SS_NORMAL;
  }
  const KvStatus status = FindEntryPointAttribute(apply, dictionary, attribute);
  if (KV_STS_SUCCESS(status)) apply.entry_point_attributes[dictionary] = *attribute;
  return status;
}

// The changes of one key, up to the byte that ends them, appended to
// `changes`; false when they are malformed (the ones before stay appended).
bool ReadKeyChanges(WireReader& in, std::string_view key, std::vector<kvstore::Store::EntryPointChange>* changes) {
  for (;;) {
    uint8_t marker = 0;
    uint32_t class_id = 0;
    uint32_t count = 0;
    if (!in.Byte(&marker)) return false;
    if (marker == kEndOfEntry) return true;
    if ((marker != kAdded && marker != kRemoved) || !in.Word(&class_id) || !in.Word(&count) ||
        !in.HasWords(count)) {
      return false;
    }
    kvstore::Store::EntryPointChange& change = changes->emplace_back();
    change.add = marker == kAdded;
    change.key.assign(key);
    change.class_id = class_id;
    in.Words(count, change.oids.Resize(count));
  }
}

// The keys of one dictionary, up to the byte that ends them. The changes up
// to the first malformed part are made in one store call.
KvStatus ApplyDictionaryEntries(Apply& apply, WireReader& in, uint32_t dictionary) {
  std::vector<kvstore::Store::EntryPointChange> changes;
  // Room for as many changes as the bytes left can hold keys of one change with
  // one object (a bulk load's entries): their least size.
  constexpr size_t kLeastKeyEntry = 17;
  changes.reserve(in.Left() / kLeastKeyEntry + 1);
  const char* malformed = nullptr;
  uint32_t attribute = 0;
  bool found = false;
  for (;;) {
    uint8_t marker = 0;
    uint16_t length = 0;
    std::string_view key;
    if (!in.Byte(&marker)) {
      malformed = "Malformed entry-point section";
      break;
    }
    if (marker == kEndOfEntry) break;
    if (marker != kKeyFollows || !in.Short(&length) || !in.Bytes(length, &key)) {
      malformed = "Malformed entry-point key";
      break;
    }
    if (!found) {
      const KvStatus status = EntryPointAttributeOf(apply, dictionary, &attribute);
      if (!KV_STS_SUCCESS(status)) return apply.Fail(status, dictionary, "Entry point not found");
      found = true;
    }
    if (!ReadKeyChanges(in, key, &changes)) {
      malformed = "Malformed entry-point entry";
      break;
    }
  }
  if (!changes.empty()) {
    kvstore::Oid failing = 0;
    size_t failed = 0;
    const KvStatus status = apply.store.EntryPointChanges(apply.txn, attribute, changes, &failing, &failed);
    if (!KV_STS_SUCCESS(status)) {
      return apply.Fail(status, failing != 0 ? failing : dictionary,
                        "Entry-point key \"" + changes[failed].key + "\" refused");
    }
  }
  return malformed != nullptr ? apply.Fail(kMalformed, dictionary, malformed) : STS_SS_NORMAL;
}

KvStatus ApplyEntryPoints(Apply& apply, WireReader& in) {
  while (!in.AtEnd()) {
    uint32_t dictionary = 0;
    uint8_t unique = 0;
    if (!in.Word(&dictionary) || !in.Byte(&unique)) {
      return apply.Fail(kMalformed, 0, "Malformed entry-point section");
    }
    const KvStatus status = ApplyDictionaryEntries(apply, in, dictionary);
    if (!KV_STS_SUCCESS(status)) return status;
  }
  return STS_SS_NORMAL;
}

KvStatus ApplySection(Apply& apply, SectionKind kind, std::string_view data) {
  WireReader in(data, apply.foreign);
  switch (kind) {
    case SectionKind::kCreations:
      return ApplyCreations(apply, in);
    case SectionKind::kUpdates:
      return ApplyUpdates(apply, in);
    case SectionKind::kClasses:
      return ApplyClasses(apply, in);
    case SectionKind::kEntryPoints:
      return ApplyEntryPoints(apply, in);
  }
  return kMalformed;
}

// (transaction, handle in/out, lock wait)
KvStatus WriteManyStart(ServerCall& call) {
  std::shared_ptr<kvstore::Transaction> txn;
  const KvStatus owned = WritableTransaction(call, call.Value(0), &txn);
  if (!KV_STS_SUCCESS(owned)) return owned;
  uint32_t handle = 0;
  BulkWrite* write = nullptr;
  if (!SessionState(call).bulk_writes.New(&handle, &write)) return Failure(STS_KVS_INVCAPACITY);
  write->transaction = call.Value(0);
  write->lock_wait_ms = LockWaitMs(call.Value(2));
  call.SetInt(1, handle);
  return kSuccess;
}

// (handle, data, length, last-part flag). A handle whose section applied
// cleanly ends with it (the client does not end it); after a failure it stays
// until write_many_end collects the failure.
KvStatus WritePart(ServerCall& call, SectionKind kind) {
  ObjectSession& state = SessionState(call);
  const uint32_t handle = call.Value(0);
  BulkWrite* write = state.bulk_writes.Find(handle);
  if (write == nullptr || write->failed) return STS_KVS_INVSTREAM;
  if (write->have_kind && write->kind != kind && !write->pending.empty()) return STS_KVS_INVSTREAM;
  write->have_kind = true;
  write->kind = kind;
  const std::string_view part = InBytesView(call, 1, call.Value(2));
  // A section is collected whole before it is applied: its bytes are held
  // against the session's budget (and the server's) until then.
  if (!write->charge.Grow(part.size())) return STS_KVS_QUOTAEXCEEDED;
  const bool last = call.Value(3) != 0;
  // A section sent in one part is read where it arrived.
  std::string collected;
  std::string_view data = part;
  if (!last || !write->pending.empty()) {
    write->pending.append(part);
    if (!last) return kSuccess;
    collected.swap(write->pending);
    data = collected;
  }

  std::shared_ptr<kvstore::Transaction> txn;
  KvStatus status = OwnTransaction(call, write->transaction, &txn);
  write->charge.Reset();
  if (KV_STS_SUCCESS(status)) {
    Apply apply{StoreOf(call), *txn, write->lock_wait_ms, ForeignOrder(call)};
    status = ApplySection(apply, kind, data);
    write->failing_object = apply.failing;
    write->message = apply.message;
  }
  if (KV_STS_SUCCESS(status)) {
    state.bulk_writes.Erase(handle);
    return kSuccess;
  }
  write->failed = true;
  write->failure = status;
  return status;
}

KvStatus UpdateMany(ServerCall& call) { return WritePart(call, SectionKind::kUpdates); }
KvStatus CreateMany(ServerCall& call) { return WritePart(call, SectionKind::kCreations); }
KvStatus ClassWriteMany(ServerCall& call) { return WritePart(call, SectionKind::kClasses); }
KvStatus EntryPointWriteMany(ServerCall& call) { return WritePart(call, SectionKind::kEntryPoints); }

// (handle, -> failing object, -> failure, message, capacity in / length out,
//  -> second word, unused here)
KvStatus WriteManyEnd(ServerCall& call) {
  ObjectSession& state = SessionState(call);
  const uint32_t handle = call.Value(0);
  BulkWrite* write = state.bulk_writes.Find(handle);
  if (write == nullptr) return STS_KVS_INVSTREAM;
  call.SetInt(1, write->failing_object);
  call.SetInt(2, write->failure);
  const uint32_t capacity = CountedCapacity(call, 3, 1);
  std::string message = write->message.substr(0, capacity);
  OutCountedBytes(call, 3, message);
  call.SetInt(5, 0);
  state.bulk_writes.Erase(handle);
  return kSuccess;
}

// (transaction, {object, mode} entries, count, lock wait)
KvStatus MobLocks(ServerCall& call) {
  const uint32_t id = call.Value(0);
  std::shared_ptr<kvstore::Transaction> txn;
  KvStatus status = OwnTransaction(call, id, &txn);
  if (!KV_STS_SUCCESS(status)) return status;
  const uint32_t count = call.Value(2);
  std::vector<uint32_t> words;
  if (count == 0 || count > (1u << 24) || !InWords(call, 1, 2 * count, &words)) return STS_KVS_INVNUMIDS;
  std::vector<kvstore::LockRequest> locks(count);
  for (uint32_t i = 0; i < count; ++i) locks[i] = {words[2 * i], words[2 * i + 1]};
  kvstore::Oid failed = 0;
  status = StoreOf(call).LockObjects(*txn, locks, LockWaitMs(call.Value(3)), &failed);
  if (StoreOf(call).FindTransaction(id) == nullptr) SessionState(call).Forget(id);
  return Answer(status);
}

// (transaction, objects, count)
KvStatus ReleaseReadLocks(ServerCall& call) {
  std::shared_ptr<kvstore::Transaction> txn;
  const KvStatus status = OwnTransaction(call, call.Value(0), &txn);
  if (!KV_STS_SUCCESS(status)) return status;
  std::vector<uint32_t> oids;
  if (!InWords(call, 1, call.Value(2), &oids)) return STS_KVS_INVNUMIDS;
  StoreOf(call).ReleaseReadLocks(*txn, std::vector<kvstore::Oid>(oids.begin(), oids.end()));
  return kSuccess;
}

}  // namespace

void RegisterObjectWriteOperations(OperationTable* table) {
  table->Set(kvrpc::kOp_kvs_mob_write_many_start, &WriteManyStart);
  table->Set(kvrpc::kOp_kvs_mob_update_many, &UpdateMany);
  table->Set(kvrpc::kOp_kvs_mob_create_many, &CreateMany);
  table->Set(kvrpc::kOp_kvs_mob_class_write_many, &ClassWriteMany);
  table->Set(kvrpc::kOp_kvs_ep_write_many, &EntryPointWriteMany);
  table->Set(kvrpc::kOp_kvs_mob_write_many_end, &WriteManyEnd);
  table->Set(kvrpc::kOp_kvs_mob_locks, &MobLocks);
  table->Set(kvrpc::kOp_kvs_mob_release_read_locks, &ReleaseReadLocks);
}

}  // namespace kvs

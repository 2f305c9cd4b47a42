// Bulk writes of object data (updates, creations, class entries, entry-point
// entries) and object locks. A section may arrive in several parts cut
// anywhere; each part's complete entries are applied as it arrives, and an
// entry the part cuts short is held until the next part completes it. Entries
// before a failing one stay applied inside the transaction, and the failure,
// which comes with the part that holds it, names the object.
#include <algorithm>
#include <map>
#include <memory>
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

// Relationship changes between two looks whether the client is still there.
constexpr uint32_t kOpsPerClientCheck = 4096;

// The relationships of the object that the update entries just read change: the
// changes of consecutive entries of one object are made in memory and stored once.
struct OpenRelationships {
  bool open = false;
  uint32_t oid = 0;
  Relationships relationships;
  std::unique_ptr<RelationshipEditor> editor;
};

// The state of applying one part of a section: where it failed and why, or where
// the entry it cut short begins.
struct Apply {
  Apply(ServerCall& c, kvstore::Store& s, kvstore::Transaction& t, int64_t wait, bool foreign_order, bool last_part,
        SectionProgress& p)
      : call(c), store(s), txn(t), wait_ms(wait), foreign(foreign_order), last(last_part), progress(p) {}

  ServerCall& call;
  kvstore::Store& store;
  kvstore::Transaction& txn;
  int64_t wait_ms;
  bool foreign;
  bool last;                  // no part follows: an entry cut short is malformed
  SectionProgress& progress;  // what the parts before left
  size_t entry = 0;           // where the entry being read begins
  size_t kept = std::string_view::npos;  // where the entry held for the next part begins
  uint32_t failing = 0;
  std::string message;
  OpenRelationships relationships;

  KvStatus Fail(KvStatus status, uint32_t oid, const std::string& what) {
    failing = oid;
    message = what;
    return status;
  }
  bool Kept() const { return kept != std::string_view::npos; }
  // A read of the current entry failed: when the data only ran out before a later
  // part, the entry is held for that part; else it is malformed.
  KvStatus Short(const WireReader& in, uint32_t oid, const char* what) {
    if (last || !in.RanOut()) return Fail(kMalformed, oid, what);
    kept = entry;
    return STS_SS_NORMAL;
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
  bool malformed = false;
  while (!in.AtEnd()) {
    apply.entry = in.Position();
    kvstore::Store::NewObject object;
    if (!in.Word(&object.oid) || !in.Word(&object.class_id) ||
        !in.SizedBlock(kAttributeTag, &object.attributes) ||
        !in.SizedBlock(kRelationshipTag, &object.relationships)) {
      // A malformed entry is reported once the entries before it are made.
      malformed = !KV_STS_SUCCESS(apply.Short(in, object.oid, "Malformed creation entry"));
      break;
    }
    objects.push_back(object);
  }
  if (!objects.empty()) {
    kvstore::Oid failed = 0;
    const KvStatus status = apply.store.CreateObjects(apply.txn, objects, apply.wait_ms, &failed);
    if (!KV_STS_SUCCESS(status)) return apply.Fail(status, failed, "Object could not be created");
  }
  return malformed ? kMalformed : STS_SS_NORMAL;
}

// Stores the relationships changed in memory, when there are.
KvStatus StoreRelationships(Apply& apply) {
  OpenRelationships& open = apply.relationships;
  if (!open.open) return STS_SS_NORMAL;
  open.open = false;
  open.editor.reset();  // leaves the lists without their removed entries
  const KvStatus status = apply.store.UpdateRelationships(apply.txn, open.oid, open.relationships.Encode(apply.foreign),
                                                          apply.wait_ms);
  return KV_STS_SUCCESS(status) ? status : apply.Fail(status, open.oid, "Relationships could not be updated");
}

// The relationships of `oid` to change in memory: those open when they are its, else
// its stored ones (the ones open before are stored first).
KvStatus OpenRelationshipsOf(Apply& apply, uint32_t oid) {
  OpenRelationships& open = apply.relationships;
  if (open.open && open.oid == oid) return STS_SS_NORMAL;
  KvStatus status = StoreRelationships(apply);
  if (!KV_STS_SUCCESS(status)) return status;
  // Changed under its write lock, the stored list is the newest committed one: another
  // transaction's successors added meanwhile are kept, not overwritten.
  kvstore::StoredObject object;
  status = apply.store.ReadObject(kvstore::ReadView::Locking(apply.txn, kvstore::LockMode::kWrite, apply.wait_ms),
                                  oid, &object);
  if (!KV_STS_SUCCESS(status)) return apply.Fail(status, oid, "Object to update not found");
  // Reading a block costs its length: a section may make the server read only so much.
  uint64_t& read = apply.progress.relationship_bytes_read;
  read += object.relationships.size();
  if (read > kMaxRelationshipBytesReadPerSection) {
    return apply.Fail(STS_KVS_QUOTAEXCEEDED, oid, "Too many relationship changes in one section");
  }
  if (!open.relationships.Decode(object.relationships, apply.foreign)) {
    return apply.Fail(Failure(STS_KVS_DATABASEDAMAGED), oid, "Stored relationships are damaged");
  }
  open.oid = oid;
  open.open = true;
  open.editor = std::make_unique<RelationshipEditor>(&open.relationships);
  return STS_SS_NORMAL;
}

// Relationship operations of one object, up to the byte that ends them; the
// first operation code has been read already. The entry is checked whole before any
// of it is applied, so that one cut short by its part is applied once, with the next.
KvStatus ApplyRelationshipChanges(Apply& apply, WireReader& in, uint32_t oid, uint8_t op) {
  uint32_t& applied = apply.progress.relationship_ops;
  WireReader scan = in;
  for (uint8_t next = op; next != kEndOfEntry;) {
    if (++applied > kMaxRelationshipOpsPerSection) {
      return apply.Fail(STS_KVS_QUOTAEXCEEDED, oid, "Too many relationship changes in one section");
    }
    if (applied % kOpsPerClientCheck == 0 && ClientLeft(apply.call)) {
      return apply.Fail(Failure(STS_KVS_DISCONNECT), oid, "The client left");
    }
    uint32_t relationship = 0;
    uint32_t count = 0;
    std::string_view successors;
    if (next < kOpAppendOrdered || next > kOpRemove || !scan.Word(&relationship) || !scan.Word(&count) ||
        !scan.Bytes(size_t{count} * 4, &successors) || !scan.Byte(&next)) {
      return apply.Short(scan, oid, "Malformed relationship change");
    }
  }
  const KvStatus status = OpenRelationshipsOf(apply, oid);
  if (!KV_STS_SUCCESS(status)) return status;
  std::vector<uint32_t> oids;
  while (op != kEndOfEntry) {
    uint32_t relationship = 0;
    uint32_t count = 0;
    in.Word(&relationship);
    in.Word(&count);
    in.Words(count, &oids);
    apply.relationships.editor->Apply(op, relationship, oids);
    in.Byte(&op);
  }
  return STS_SS_NORMAL;
}

// One update entry: applied, refused, or (when the data ends inside it) held for
// the next part.
KvStatus ApplyUpdate(Apply& apply, WireReader& in) {
  uint32_t oid = 0;
  uint8_t kind = 0;
  if (!in.Word(&oid) || !in.Byte(&kind)) return apply.Short(in, oid, "Malformed update entry");
  if (kind == kAttributesFollow) {
    std::string attributes;
    if (!in.SizedBlock(kAttributeTag, &attributes)) return apply.Short(in, oid, "Malformed attribute block");
    const KvStatus status = apply.store.UpdateAttributes(apply.txn, oid, attributes, apply.wait_ms);
    return KV_STS_SUCCESS(status) ? status : apply.Fail(status, oid, "Attributes could not be updated");
  }
  if (kind >= kOpAppendOrdered && kind <= kOpRemove) return ApplyRelationshipChanges(apply, in, oid, kind);
  return apply.Fail(kMalformed, oid, "Unknown update entry");
}

// The entries of the part, up to the first that fails or that the part cuts short;
// the relationships changed in memory are stored before it returns.
KvStatus ApplyUpdates(Apply& apply, WireReader& in) {
  KvStatus status = STS_SS_NORMAL;
  while (!in.AtEnd()) {
    apply.entry = in.Position();
    // An entry held for the next part is read again then, its operations counted again.
    const uint32_t counted = apply.progress.relationship_ops;
    status = ApplyUpdate(apply, in);
    if (!KV_STS_SUCCESS(status)) break;
    if (apply.Kept()) {
      apply.progress.relationship_ops = counted;
      break;
    }
  }
  // The entries before a failing one stay applied.
  const KvStatus stored = StoreRelationships(apply);
  return KV_STS_SUCCESS(status) ? stored : status;
}

// Applies objects of the open list of the class entry open.
KvStatus ApplyClassList(Apply& apply, const std::vector<uint32_t>& oids) {
  const SectionProgress& at = apply.progress;
  if (at.list_marker == kAdded) {
    const KvStatus status = apply.store.ExtentAdd(apply.txn, at.class_id, oids, apply.wait_ms);
    return KV_STS_SUCCESS(status) ? status : apply.Fail(status, at.class_id, "Class extent could not be changed");
  }
  for (uint32_t oid : oids) {
    const KvStatus status = apply.store.DeleteObject(apply.txn, oid, apply.wait_ms);
    if (!KV_STS_SUCCESS(status)) return apply.Fail(status, oid, "Object could not be deleted");
  }
  return STS_SS_NORMAL;
}

// A class entry's lists may span parts: the objects of a list that a part holds
// are applied with it, and the rest with the next.
KvStatus ApplyClasses(Apply& apply, WireReader& in) {
  SectionProgress& at = apply.progress;
  std::vector<uint32_t> oids;
  for (;;) {
    apply.entry = in.Position();
    if (!at.in_class) {
      if (in.AtEnd()) return STS_SS_NORMAL;
      if (!in.Word(&at.class_id)) return apply.Short(in, 0, "Malformed class entry");
      at.in_class = true;
      continue;
    }
    if (at.list_left == 0) {
      uint8_t marker = 0;
      uint32_t count = 0;
      if (!in.Byte(&marker)) return apply.Short(in, at.class_id, "Malformed class entry");
      if (marker == kEndOfEntry) {
        at.in_class = false;
        continue;
      }
      if ((marker != kAdded && marker != kRemoved) || !in.Word(&count)) {
        return apply.Short(in, at.class_id, "Malformed class entry");
      }
      at.list_marker = marker;
      at.list_left = count;
      if (count != 0) continue;
      oids.clear();
    } else {
      // As much of the open list as the data holds.
      if (!in.HasWords(1)) return apply.Short(in, at.class_id, "Malformed class entry");
      const uint32_t count = static_cast<uint32_t>(std::min<size_t>(at.list_left, in.Left() / 4));
      in.Words(count, &oids);
      at.list_left -= count;
    }
    const KvStatus status = ApplyClassList(apply, oids);
    if (!KV_STS_SUCCESS(status)) return status;
  }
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

// The attribute of the dictionary open, found at its first key.
KvStatus OpenDictionaryAttribute(Apply& apply) {
  SectionProgress& at = apply.progress;
  if (at.attribute_found) return STS_SS_NORMAL;
  auto known = at.entry_point_attributes.find(at.dictionary);
  if (known != at.entry_point_attributes.end()) {
    at.attribute = known->second;
  } else {
    const KvStatus status = FindEntryPointAttribute(apply, at.dictionary, &at.attribute);
    if (!KV_STS_SUCCESS(status)) return apply.Fail(status, at.dictionary, "Entry point not found");
    at.entry_point_attributes[at.dictionary] = at.attribute;
  }
  at.attribute_found = true;
  return STS_SS_NORMAL;
}

// The changes of one key, up to the byte that ends them, appended to
// `changes`; false when they are malformed or cut short (the ones before stay
// appended).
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

// The keys of the dictionary open, up to the byte that ends them or the data's
// end. The changes up to the first malformed key are made in one store call.
KvStatus ApplyDictionaryEntries(Apply& apply, WireReader& in) {
  SectionProgress& at = apply.progress;
  std::vector<kvstore::Store::EntryPointChange> changes;
  // Room for as many changes as the bytes left can hold keys of one change with
  // one object (a bulk load's entries): their least size.
  constexpr size_t kLeastKeyEntry = 17;
  changes.reserve(in.Left() / kLeastKeyEntry + 1);
  bool malformed = false;
  for (;;) {
    apply.entry = in.Position();
    uint8_t marker = 0;
    uint16_t length = 0;
    std::string_view key;
    if (!in.Byte(&marker)) {
      malformed = !KV_STS_SUCCESS(apply.Short(in, at.dictionary, "Malformed entry-point section"));
      break;
    }
    if (marker == kEndOfEntry) {
      at.in_dictionary = false;
      break;
    }
    if (marker != kKeyFollows || !in.Short(&length) || !in.Bytes(length, &key)) {
      malformed = !KV_STS_SUCCESS(apply.Short(in, at.dictionary, "Malformed entry-point key"));
      break;
    }
    const KvStatus found = OpenDictionaryAttribute(apply);
    if (!KV_STS_SUCCESS(found)) return found;
    const size_t before = changes.size();
    if (!ReadKeyChanges(in, key, &changes)) {
      malformed = !KV_STS_SUCCESS(apply.Short(in, at.dictionary, "Malformed entry-point entry"));
      // A key held for the next part is read again whole then.
      if (apply.Kept()) changes.resize(before);
      break;
    }
  }
  if (!changes.empty()) {
    kvstore::Oid failing = 0;
    size_t failed = 0;
    const KvStatus status = apply.store.EntryPointChanges(apply.txn, at.attribute, changes, &failing, &failed);
    if (!KV_STS_SUCCESS(status)) {
      return apply.Fail(status, failing != 0 ? failing : at.dictionary,
                        "Entry-point key \"" + changes[failed].key + "\" refused");
    }
  }
  return malformed ? kMalformed : STS_SS_NORMAL;
}

KvStatus ApplyEntryPoints(Apply& apply, WireReader& in) {
  SectionProgress& at = apply.progress;
  for (;;) {
    if (!at.in_dictionary) {
      apply.entry = in.Position();
      if (in.AtEnd()) return STS_SS_NORMAL;
      uint8_t unique = 0;
      if (!in.Word(&at.dictionary) || !in.Byte(&unique)) return apply.Short(in, 0, "Malformed entry-point section");
      at.in_dictionary = true;
      at.attribute_found = false;
    }
    const KvStatus status = ApplyDictionaryEntries(apply, in);
    if (!KV_STS_SUCCESS(status) || apply.Kept()) return status;
  }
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
  write->lock_wait_ms = LockWaitMs(call, call.Value(2));
  call.SetInt(1, handle);
  return kSuccess;
}

// Holds the bytes of `data` from `from` on (an entry the part cut short) for the
// next part. `data` is the part, or the held bytes with the part joined to them.
void HoldCutEntry(ObjectSession& state, SectionProgress& progress, std::string_view data, size_t from) {
  if (data.data() == progress.tail.data()) {
    progress.tail.erase(0, from);
    return;
  }
  if (from == data.size()) return;
  if (progress.tail.capacity() < state.spare_section_bytes.capacity()) progress.tail.swap(state.spare_section_bytes);
  progress.tail.assign(data.substr(from));
}

// The section is over: the room of its held bytes is kept for the next one, unless it
// grew past what a session keeps outside its budget.
void EndSection(ObjectSession& state, BulkWrite& write) {
  write.charge.Reset();
  std::string& tail = write.progress.tail;
  tail.clear();
  if (tail.capacity() > state.spare_section_bytes.capacity() && tail.capacity() <= kMaxSpareSectionBytes) {
    state.spare_section_bytes.swap(tail);
  }
}

// (handle, data, length, last-part flag). A handle whose section applied
// cleanly ends with it (the client does not end it); after a failure it stays
// until write_many_end collects the failure.
KvStatus WritePart(ServerCall& call, SectionKind kind) {
  ObjectSession& state = SessionState(call);
  const uint32_t handle = call.Value(0);
  BulkWrite* write = state.bulk_writes.Find(handle);
  if (write == nullptr || write->failed) return STS_KVS_INVSTREAM;
  if (write->have_kind && write->kind != kind && write->received) return STS_KVS_INVSTREAM;
  write->have_kind = true;
  write->kind = kind;
  const std::string_view part = InBytesView(call, 1, call.Value(2));
  // What a part leaves unapplied (an entry it cuts short) is held for the next part:
  // each part must fit the session's budget (and the server's) beside what is held.
  if (!write->charge.Grow(part.size())) return STS_KVS_QUOTAEXCEEDED;
  // What the part brings stays in its transaction until that ends.
  if (state.Transaction(write->transaction) != nullptr &&
      !KV_STS_SUCCESS(state.ChargeTransactionData(write->transaction, part.size()))) {
    write->charge.ShrinkTo(write->charge.bytes() - part.size());
    return STS_KVS_QUOTAEXCEEDED;
  }
  write->received = write->received || !part.empty();
  const bool last = call.Value(3) != 0;
  SectionProgress& progress = write->progress;
  // A part is read where it arrived, unless an entry the part before cut goes on in it.
  std::string_view data = part;
  if (!progress.tail.empty()) {
    progress.tail.append(part);
    if (!last && progress.tail.size() < progress.retry_at) return kSuccess;
    data = progress.tail;
  }

  std::shared_ptr<kvstore::Transaction> txn;
  KvStatus status = OwnTransaction(call, write->transaction, &txn);
  if (KV_STS_SUCCESS(status)) {
    Apply apply{call, StoreOf(call), *txn, write->lock_wait_ms, ForeignOrder(call), last, progress};
    status = ApplySection(apply, kind, data);
    write->failing_object = apply.failing;
    write->message = apply.message;
    if (KV_STS_SUCCESS(status) && !last) {
      HoldCutEntry(state, progress, data, apply.Kept() ? apply.kept : data.size());
      progress.retry_at = 2 * progress.tail.size();
      write->charge.ShrinkTo(progress.tail.size());
      return kSuccess;
    }
  }
  EndSection(state, *write);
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
  status = StoreOf(call).LockObjects(*txn, locks, LockWaitMs(call, call.Value(3)), &failed);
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

// (transaction, -> object, -> holding transaction): what kept the transaction's last
// lock request that ran out of time out; 0 and 0 when none did (or nothing is known).
KvStatus LockInfo(ServerCall& call) {
  std::shared_ptr<kvstore::Transaction> txn;
  const KvStatus status = OwnTransaction(call, call.Value(0), &txn);
  if (!KV_STS_SUCCESS(status)) return status;
  const kvstore::LockConflict refusal = txn->last_refusal();
  call.SetInt(1, refusal.resource);
  call.SetInt(2, refusal.holder);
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
  table->Set(kvrpc::kOp_kvs_obj_lock_info, &LockInfo);
}

}  // namespace kvs

// Objects, class extents, object locks, the meta-schema bootstrap and large
// values of the store.
#include <algorithm>
#include <cstring>

#include "kvstore/codec.h"
#include "kvstore/store_internal.h"

namespace kvstore {
namespace {

// The lock that serialises meta-schema bootstraps; 0 is never an object.
constexpr Oid kBootstrapResource = 0;

// Layout of a stored object: class identifier, attribute length, the attribute bytes, then the
// relationship bytes up to the end. The relationship length is not stored. With 5 attribute and 3
// relationship bytes the value is 8 + 5 + 3 = 16 bytes long.
std::string EncodeObject(Oid class_id, std::string_view attributes, std::string_view relationships) {
  // Sized once and filled in place: the stored bytes' only allocation.
  std::string v(8 + attributes.size() + relationships.size(), '\0');
  char* out = v.data();
  out = StoreLe32(out, class_id);
  out = StoreLe32(out, static_cast<uint32_t>(attributes.size()));
  // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes;
  // hence the tests here and on the next copy.
  if (!attributes.empty()) std::memcpy(out, attributes.data(), attributes.size());
  if (!relationships.empty()) std::memcpy(out + attributes.size(), relationships.data(), relationships.size());
  return v;
}

// Reverse of EncodeObject. The identifier is not part of the stored bytes, so object->oid is left
// for the caller to set; on false the object may be partly filled.
bool DecodeObject(std::string_view v, StoredObject* object) {
  Reader in(v);
  uint32_t att_len = 0;
  std::string_view att;
  if (!in.GetLe32(&object->class_id) || !in.GetLe32(&att_len) || !in.GetBytes(att_len, &att)) return false;
  object->attributes.assign(att);
  // What the reader has not consumed is the relationship block. In a 16-byte value with 5
  // attribute bytes, 3 remain, so the block starts at 16 - 3 = 13.
  object->relationships.assign(v.substr(v.size() - in.Remaining()));
  return true;
}

// Reads one object as `at` sees it; callers hold s.mu. A zero identifier, an absent object and an
// undecodable value give three different statuses.
KvStatus ReadOne(const Store::State& s, const Resolved& at, Oid oid, StoredObject* object) {
  if (oid == 0) return STS_KVS_NULLOBJID;
  const std::optional<std::string_view> v = s.FindObject(at, oid);
  if (!v) return STS_KVS_OBJNOTFOUND;
  if (!DecodeObject(*v, object)) return AsError(STS_KVS_INVOBJECT);
  object->oid = oid;
  // Counted only once the read has succeeded, and only for a view that has a transaction.
  if (at.txn != nullptr) ++at.txn->reads;
  return STS_SS_NORMAL;
}

// ReadOne for the object's class and attribute block alone, with the same checks, copying
// nothing (the block is seen in place, valid while the store's lock is held).
KvStatus ReadClass(const Store::State& s, const Resolved& at, Oid oid, Oid* class_id,
                   std::string_view* attributes = nullptr) {
  if (oid == 0) return STS_KVS_NULLOBJID;
  const std::optional<std::string_view> v = s.FindObject(at, oid);
  if (!v) return STS_KVS_OBJNOTFOUND;
  Reader in(*v);
  uint32_t att_len = 0;
  std::string_view att;
  // The attribute length is checked even when the caller wants just the class, so a value that
  // ReadOne refuses is refused here as well.
  if (!in.GetLe32(class_id) || !in.GetLe32(&att_len) || !in.GetBytes(att_len, &att)) return AsError(STS_KVS_INVOBJECT);
  if (at.txn != nullptr) ++at.txn->reads;
  if (attributes != nullptr) *attributes = att;
  return STS_SS_NORMAL;
}

}  // namespace

// Takes the object locks a view asks for; a view without a lock mode or a transaction passes
// straight through. The read methods call this before taking s.mu, so that a wait for an object
// lock does not hold the store's mutex.
KvStatus LockForView(Store::State& s, const ReadView& view, const Oid* oids, size_t count) {
  if (!view.lock() || view.txn() == nullptr) return STS_SS_NORMAL;
  std::vector<Oid> wanted;
  wanted.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    // Zero is left out because it is kBootstrapResource in the lock table: locking it would
    // collide with a meta-schema bootstrap. The read that follows refuses the zero identifier
    // itself.
    if (oids[i] != 0) wanted.push_back(oids[i]);
  }
  if (wanted.empty()) return STS_SS_NORMAL;
  size_t failed = 0;
  return s.LockAllForTxn(*view.txn(), wanted, *view.lock(), view.lock_wait_ms(), &failed);
}

// ---- Meta-schema ----

KvStatus Store::InitMetaSchema(Transaction& txn, uint32_t count, int64_t wait_ms, std::vector<Oid>* oids) {
  // Allocates `count` identifiers and records them in the 'm' row, whose presence marks the
  // bootstrap as done.
  State& s = *state_;
  if (count == 0 || count > kMaxMetaSchemaIds) return STS_KVS_INVNUMIDS;
  // Taken before s.mu. Of two bootstraps at once, the second waits here for the first transaction
  // to end, and then finds the 'm' row below if that one committed.
  KvStatus st = s.LockForTxn(txn, kBootstrapResource, LockMode::kWrite, wait_ms);
  if (!KV_STS_SUCCESS(st)) return st;
  std::unique_lock<std::shared_mutex> write(s.mu);
  Transaction::Data& data = txn.data();
  st = s.CheckOpen(data);
  if (!KV_STS_SUCCESS(st)) return st;
  if (s.Get(s.Latest(&data), kMainTable, MainKey('m'))) return STS_KVS_KEYEXISTS;
  // Makes sure the whole batch fits before the first identifier is handed out. Written as a
  // subtraction because next_oid + count could wrap: with count 100, a next_oid above 4294967195
  // is refused.
  if (s.next_oid > UINT32_MAX - count) return AsError(STS_KVS_INSUFMEM);
  std::string ids;
  oids->clear();
  for (uint32_t i = 0; i < count; ++i) {
    oids->push_back(s.AllocateOne());
    PutLe32(&ids, oids->back());
  }
  // The identifiers and both version rows go into the same transaction, so the dictionary never
  // shows one without the others.
  s.Put(data, kMainTable, MainKey('m'), ids);
  s.Put(data, kMainTable, MainKey('d', kDatabaseDictionary, "dump-version"), Le32Value(kDumpVersion));
  s.Put(data, kMainTable, MainKey('d', kDatabaseDictionary, "meta-schema-version"),
        Le32Value(kMetaSchemaVersion));
  return STS_SS_NORMAL;
}

KvStatus Store::MetaSchemaIds(const ReadView& view, std::vector<Oid>* oids) const {
  std::shared_lock<std::shared_mutex> read(state_->mu);
  Resolved at;
  KvStatus st = state_->Resolve(view, &at);
  if (!KV_STS_SUCCESS(st)) return st;
  auto v = state_->Get(at, kMainTable, MainKey('m'));
  // No bootstrap is visible to this view; *oids is left as it was.
  if (!v) return STS_KVS_KEYNOTFOUND;
  oids->clear();
  // Identifiers come back in the order InitMetaSchema returned them, four bytes apiece; a tail
  // shorter than four bytes ends the loop.
  Reader in(*v);
  uint32_t oid = 0;
  while (in.Remaining() >= 4 && in.GetLe32(&oid)) oids->push_back(oid);
  return STS_SS_NORMAL;
}

// ---- Objects ----

KvStatus Store::CreateObject(Transaction& txn, Oid oid, Oid class_id, const std::string& attributes,
                             const std::string& relationships, int64_t wait_ms) {
  // A batch of one: the caller knows which object a refusal concerns, so no `failed` is passed.
  return CreateObjects(txn, {NewObject{oid, class_id, attributes, relationships}}, wait_ms, nullptr);
}

KvStatus Store::CreateObjects(Transaction& txn, const std::vector<NewObject>& objects, int64_t wait_ms,
                              Oid* failed) {
  // Works in three phases, checks, locks and writes, and each hands the next a leading part of the
  // list. A refusal does not undo the objects before it: they stay created in the transaction.
  State& s = *state_;
  // What needs no lock is checked first, up to the first refusal.
  KvStatus refusal = STS_SS_NORMAL;
  std::vector<Oid> oids;
  oids.reserve(objects.size());
  for (const NewObject& object : objects) {
    if (object.oid == 0) {
      refusal = STS_KVS_NULLOBJID;
    } else if (object.attributes.size() > kMaxLargeValue || object.relationships.size() > kMaxLargeValue) {
      refusal = AsError(STS_KVS_INVOBJSIZE);
    }
    // Stopping here keeps `oids` aligned with the front of `objects`, so that a count of locks is
    // also an index into `objects`.
    if (refusal != STS_SS_NORMAL) break;
    oids.push_back(object.oid);
  }
  // Then the locks, in one go (a later refusal leaves the ones after it held
  // until the transaction ends).
  size_t locked = 0;
  if (!oids.empty()) {
    const KvStatus st = s.LockAllForTxn(txn, oids, LockMode::kWrite, wait_ms, &locked);
    // A failed lock lies before any object the checks refused, so its status replaces theirs. If
    // the checks stop at index 2 and the lock at index 1 fails, the lock's status is returned and
    // one object is created.
    if (st != STS_SS_NORMAL) refusal = st;
  }
  size_t made = 0;
  if (locked > 0) {
    OwnWriteLock write(s.mu);
    Transaction::Data& data = txn.data();
    const KvStatus st = s.CheckOpen(data);
    if (!KV_STS_SUCCESS(st)) return st;
    const Resolved latest = s.Latest(&data);
    data.writes.objects.reserve(data.writes.objects.size() + locked);
    // The same time without the transaction, so that a lookup passes over the write set. The code
    // below needs this because by then it has put an empty slot there for the object, and an empty
    // slot reads as a deletion.
    const Resolved committed{nullptr, latest.time};
    for (; made < locked; ++made) {
      const NewObject& object = objects[made];
      if (data.savepoints > 0) {
        // Under a savepoint the write keeps its undo record.
        if (s.FindObject(latest, object.oid)) {
          refusal = AsError(STS_KVS_OBJALREADYEXIST);
          break;
        }
        s.PutObject(data, object.oid, EncodeObject(object.class_id, object.attributes, object.relationships));
        continue;
      }
      // One lookup in the write set finds the object's slot or makes it.
      bool fresh = false;
      std::optional<std::string>& slot = data.writes.objects.FindOrInsert(object.oid, &fresh);
      // A new slot means the transaction had not touched the object, so the committed state
      // decides. Otherwise its own last write does: a value means the object exists, an empty slot
      // means it was deleted here and may be created again.
      if (fresh ? s.FindObject(committed, object.oid).has_value() : slot.has_value()) {
        // Left in place, the empty slot would delete the committed object when the transaction
        // commits.
        if (fresh) data.writes.objects.Erase(object.oid);
        refusal = AsError(STS_KVS_OBJALREADYEXIST);
        break;
      }
      slot = EncodeObject(object.class_id, object.attributes, object.relationships);
    }
    // Counts what was really created, also when a refusal cut the batch short.
    data.creates += static_cast<uint32_t>(made);
  }
  // `made` is the index of the refused object whichever phase stopped. Of five objects with the
  // third too large, two are checked, locked and made, and objects[2] is reported.
  if (failed) *failed = made < objects.size() ? objects[made].oid : 0;
  return refusal;
}

namespace {

enum class Block { kAttributes, kRelationships };

// Read, change and write back of one block; the class and the other block are carried over. The
// object's write lock comes first, so that no other transaction can change the object between the
// read and the write.
KvStatus ReplaceBlock(Store::State& s, Transaction& txn, Oid oid, Block block, const std::string& bytes,
                      int64_t wait_ms) {
  if (oid == 0) return STS_KVS_NULLOBJID;
  // Tested before the lock, so that a value that cannot be stored does not wait for one.
  if (bytes.size() > kMaxLargeValue) return AsError(STS_KVS_INVOBJSIZE);
  KvStatus st = s.LockForTxn(txn, oid, LockMode::kWrite, wait_ms);
  if (!KV_STS_SUCCESS(st)) return st;
  OwnWriteLock write(s.mu);
  Transaction::Data& data = txn.data();
  st = s.CheckOpen(data);
  if (!KV_STS_SUCCESS(st)) return st;
  StoredObject object;
  // Reads through the transaction's own writes, so an attribute update followed by a relationship
  // update keeps both. ReadOne also counts this as a read of the transaction.
  st = ReadOne(s, s.Latest(&data), oid, &object);
  if (!KV_STS_SUCCESS(st)) return st;
  (block == Block::kAttributes ? object.attributes : object.relationships) = bytes;
  // The value is rebuilt whole, since the header holds the attribute length and the relationships
  // start right after the attributes.
  s.Put(data, kMainTable, MainKey('o', oid),
        EncodeObject(object.class_id, object.attributes, object.relationships));
  ++data.write_count;
  return STS_SS_NORMAL;
}

}  // namespace

KvStatus Store::UpdateAttributes(Transaction& txn, Oid oid, const std::string& attributes, int64_t wait_ms) {
  return ReplaceBlock(*state_, txn, oid, Block::kAttributes, attributes, wait_ms);
}

KvStatus Store::UpdateRelationships(Transaction& txn, Oid oid, const std::string& relationships,
                                    int64_t wait_ms) {
  return ReplaceBlock(*state_, txn, oid, Block::kRelationships, relationships, wait_ms);
}

KvStatus Store::DeleteObject(Transaction& txn, Oid oid, int64_t wait_ms) {
  if (oid == 0) return STS_KVS_NULLOBJID;
  State& s = *state_;
  KvStatus st = s.LockForTxn(txn, oid, LockMode::kWrite, wait_ms);
  if (!KV_STS_SUCCESS(st)) return st;
  OwnWriteLock write(s.mu);
  Transaction::Data& data = txn.data();
  st = s.CheckOpen(data);
  if (!KV_STS_SUCCESS(st)) return st;
  StoredObject object;
  // The object is read for its class, which is part of the key of its extent row.
  st = ReadOne(s, s.Latest(&data), oid, &object);
  if (!KV_STS_SUCCESS(st)) return st;
  s.Put(data, kMainTable, MainKey('o', oid), std::nullopt);
  // Without this the deleted object would still be counted by CountInstances. If the object was
  // never added to the extent, the empty row changes nothing there, as it matches the committed
  // state.
  s.Put(data, kMainTable, MainKey('e', object.class_id, oid), std::nullopt);
  ++data.deletes;
  return STS_SS_NORMAL;
}

KvStatus Store::ReadObject(const ReadView& view, Oid oid, StoredObject* object) const {
  const KvStatus locked = LockForView(*state_, view, &oid, 1);
  if (!KV_STS_SUCCESS(locked)) return locked;
  std::shared_lock<std::shared_mutex> read(state_->mu);
  Resolved at;
  KvStatus st = state_->Resolve(view, &at);
  if (!KV_STS_SUCCESS(st)) return st;
  return ReadOne(*state_, at, oid, object);
}

KvStatus Store::ReadObjects(const ReadView& view, const std::vector<Oid>& oids,
                            std::vector<StoredObject>* objects, Oid* missing) const {
  // All or nothing: the objects are read under one hold of the mutex and one resolved view, and
  // the first that fails empties the result and gives its status.
  const KvStatus locked = LockForView(*state_, view, oids.data(), oids.size());
  if (!KV_STS_SUCCESS(locked)) return locked;
  std::shared_lock<std::shared_mutex> read(state_->mu);
  Resolved at;
  KvStatus st = state_->Resolve(view, &at);
  if (!KV_STS_SUCCESS(st)) return st;
  objects->clear();
  objects->reserve(oids.size());
  for (Oid oid : oids) {
    StoredObject object;
    st = ReadOne(*state_, at, oid, &object);
    if (!KV_STS_SUCCESS(st)) {
      if (missing) *missing = oid;
      objects->clear();
      return st;
    }
    objects->push_back(std::move(object));
  }
  return STS_SS_NORMAL;
}

KvStatus Store::ReadAttributeBlocks(const ReadView& view, const Oid* oids, size_t count, std::string* blocks,
                                   std::vector<std::pair<size_t, size_t>>* spans) const {
  // The blocks are joined in one string, with one (begin, end) pair per identifier in request
  // order. Blocks of 3 and 5 bytes around an unreadable object give (0, 3), (kUnreadBlock, 0), (3,
  // 8).
  const KvStatus locked = LockForView(*state_, view, oids, count);
  if (!KV_STS_SUCCESS(locked)) return locked;
  std::shared_lock<std::shared_mutex> read(state_->mu);
  Resolved at;
  KvStatus st = state_->Resolve(view, &at);
  if (!KV_STS_SUCCESS(st)) return st;
  blocks->clear();
  spans->clear();
  // Every object's newest version asked for first, so that their cache misses overlap.
  for (size_t i = 0; i < count; ++i) state_->objects.Prefetch(oids[i]);
  for (size_t i = 0; i < count; ++i) {
    Oid class_id = 0;
    std::string_view attributes;
    // Unlike ReadObjects, a failed object does not end the call; its reason is dropped and its
    // span marked, which keeps spans[i] matched to oids[i].
    if (KV_STS_SUCCESS(ReadClass(*state_, at, oids[i], &class_id, &attributes))) {
      // Offsets rather than pointers, because the string may move as it grows.
      spans->emplace_back(blocks->size(), blocks->size() + attributes.size());
      blocks->append(attributes);
    } else {
      spans->emplace_back(kUnreadBlock, 0);
    }
  }
  return STS_SS_NORMAL;
}

KvStatus Store::ObjectClasses(const ReadView& view, const std::vector<Oid>& oids, std::vector<Oid>* classes,
                              Oid* missing) const {
  // Takes no object locks, even for a view that asks for them.
  std::shared_lock<std::shared_mutex> read(state_->mu);
  Resolved at;
  KvStatus st = state_->Resolve(view, &at);
  if (!KV_STS_SUCCESS(st)) return st;
  classes->clear();
  classes->reserve(oids.size());
  for (Oid oid : oids) {
    Oid class_id = 0;
    // Whatever the reason, a zero identifier included, the caller gets STS_KVS_INVOBJREAD and the
    // identifier. The classes found before it stay in *classes.
    if (!KV_STS_SUCCESS(ReadClass(*state_, at, oid, &class_id))) {
      if (missing) *missing = oid;
      return STS_KVS_INVOBJREAD;
    }
    classes->push_back(class_id);
  }
  return STS_SS_NORMAL;
}

// ---- Class extents ----

namespace {

// Writes one 'e' row per object: an empty string makes it a member, no value takes it out. Neither
// the object's existence nor its present membership is looked at.
KvStatus ChangeExtent(Store::State& s, Transaction& txn, Oid class_id, const std::vector<Oid>& oids,
                      bool add) {
  OwnWriteLock write(s.mu);
  Transaction::Data& data = txn.data();
  KvStatus st = s.CheckOpen(data);
  if (!KV_STS_SUCCESS(st)) return st;
  if (class_id == 0) return STS_KVS_NULLOBJID;
  // One key for all the rows: the class part stays, each object replaces the end.
  std::string key = MainKey('e', class_id);
  const size_t class_part = key.size();
  RowWrites* rows = nullptr;  // looked up at the first row
  for (Oid oid : oids) {
    // The rows written for the identifiers before this one stay in the transaction.
    if (oid == 0) return STS_KVS_NULLOBJID;
    key.resize(class_part);
    // Big-endian, so that byte order is number order: 255 ends in 00 FF and sorts before 256,
    // which ends in 01 00. OwnExtentWrites relies on this.
    PutBe32(&key, oid);
    if (rows == nullptr) rows = &s.RowsFor(data, kMainTable);
    // PutRow is given a copy, since `key` is used again for the next object.
    s.PutRow(data, *rows, kMainTable, std::string(key), add ? std::optional<std::string>("") : std::nullopt);
  }
  return STS_SS_NORMAL;
}

}  // namespace

KvStatus Store::ExtentAdd(Transaction& txn, Oid class_id, const std::vector<Oid>& oids, int64_t wait_ms) {
  if (class_id != 0 && !oids.empty()) {
    // A read lock lets several transactions add to one class together, while one holding the class
    // for writing keeps them out. Class 0 is not locked here; ChangeExtent refuses it.
    const KvStatus st = state_->LockForTxn(txn, class_id, LockMode::kRead, wait_ms);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  return ChangeExtent(*state_, txn, class_id, oids, true);
}

KvStatus Store::ExtentRemove(Transaction& txn, Oid class_id, const std::vector<Oid>& oids) {
  return ChangeExtent(*state_, txn, class_id, oids, false);
}

namespace {

// The transaction's own changes of a class extent: its 'e' rows of the class, in
// identifier order.
class OwnExtentWrites {
 public:
  // Without a transaction, or without writes to the main table, the iterators keep their default
  // state and more() is false from the start.
  OwnExtentWrites(const Resolved& at, Oid class_id) : prefix_(MainKey('e', class_id)) {
    if (at.txn == nullptr) return;
    const auto& written = at.txn->writes.rows;
    auto rows = written.find(kMainTable);
    if (rows == written.end()) return;
    const RowWrites& main = rows->second;
    next_ = main.lower_bound(prefix_);
    end_ = main.end();
  }
  // The write set also holds the rows of other classes and kinds, so the walk ends at the first
  // key without this class's prefix. oid(), member() and Next() may be called only while this is
  // true.
  bool more() const { return next_ != end_ && next_->first.compare(0, prefix_.size(), prefix_) == 0; }
  Oid oid() const { return GetBe32(next_->first.data() + prefix_.size()); }
  bool member() const { return next_->second.has_value(); }
  void Next() { ++next_; }

 private:
  std::string prefix_;
  RowWrites::const_iterator next_, end_;
};

}  // namespace

KvStatus Store::ClassInstances(const ReadView& view, Oid class_id, std::vector<Oid>* oids) const {
  // The list is complete and its ReadScope closed before HoldListed runs, the order the index and
  // entry-point scans keep too.
  const KvStatus st = ListInstances(view, class_id, oids);
  if (!KV_STS_SUCCESS(st)) return st;
  // An object stays in its class: one still there is still a member.
  return HoldListed(*state_, view, oids, [](Oid oid) { return oid; }, [](const ReadScope&, Oid) { return true; });
}

KvStatus Store::ListInstances(const ReadView& view, Oid class_id, std::vector<Oid>* oids) const {
  ReadScope r(*state_, view);
  if (!KV_STS_SUCCESS(r.status)) return r.status;
  oids->clear();
  // A starting size only: the transaction's own additions may go beyond it.
  oids->reserve(r.s.extents.Count(class_id, r.at.time));
  // The committed members, merged in order with the transaction's own changes.
  OwnExtentWrites mine(r.at, class_id);
  // A merge of two ascending sequences. Committed 2, 5, 9 with own changes add 3, remove 5, add 11
  // gives 2, 3, 9, 11.
  r.s.extents.ForEach(class_id, r.at.time, 0, [&](Oid oid) {
    for (; mine.more() && mine.oid() < oid; mine.Next()) {
      if (mine.member()) oids->push_back(mine.oid());
    }
    // Both sides name the object: the transaction's change decides, and it is listed at most once.
    if (mine.more() && mine.oid() == oid) {
      if (mine.member()) oids->push_back(oid);
      mine.Next();
    } else {
      oids->push_back(oid);
    }
    return true;
  });
  // Own changes beyond the last committed member, or all of them when the class has none.
  for (; mine.more(); mine.Next()) {
    if (mine.member()) oids->push_back(mine.oid());
  }
  return STS_SS_NORMAL;
}

KvStatus Store::CountInstances(const ReadView& view, Oid class_id, uint32_t* count) const {
  ReadScope r(*state_, view);
  if (!KV_STS_SUCCESS(r.status)) return r.status;
  uint32_t n = r.s.extents.Count(class_id, r.at.time);
  for (OwnExtentWrites mine(r.at, class_id); mine.more(); mine.Next()) {
    const bool committed = r.s.extents.Contains(class_id, mine.oid(), r.at.time);
    // Adding a present member or removing an absent one must not move the count. With 2, 5, 9
    // committed and add 3, remove 5, add 9, the result is 3 + 1 - 1 + 0 = 3.
    if (mine.member() != committed) n = mine.member() ? n + 1 : n - 1;
  }
  *count = n;
  return STS_SS_NORMAL;
}

// ---- Locks ----

KvStatus Store::LockObjects(Transaction& txn, const std::vector<LockRequest>& locks, int64_t wait_ms,
                            Oid* failed) {
  State& s = *state_;
  for (const LockRequest& request : locks) {
    // Set before the checks, so that every return from inside the loop names the request it is
    // about. Locks gained for earlier requests are not given back.
    if (failed) *failed = request.oid;
    // The mode arrives as a plain number and has to be one of the two known values before the cast
    // below.
    if (request.mode != static_cast<uint32_t>(LockMode::kRead) &&
        request.mode != static_cast<uint32_t>(LockMode::kWrite)) {
      return STS_KVS_INVLOCKTYPE;
    }
    if (request.oid == 0) return STS_KVS_NULLOBJID;
    {
      // The mutex is held for this block alone: LockForTxn may wait, and writers of the store
      // would be shut out meanwhile.
      std::shared_lock<std::shared_mutex> read(s.mu);
      KvStatus st = s.CheckOpen(txn.data());
      if (!KV_STS_SUCCESS(st)) return st;
      if (!s.FindObject(s.Latest(&txn.data()), request.oid)) return STS_KVS_OBJNOTFOUND;
    }
    KvStatus st = s.LockForTxn(txn, request.oid, static_cast<LockMode>(request.mode), wait_ms);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  if (failed) *failed = 0;
  return STS_SS_NORMAL;
}

void Store::ReleaseReadLocks(Transaction& txn, const std::vector<Oid>& oids) {
  LockManager::Owner* owner = txn.data().locks.get();
  // Without an owner the transaction has no locks to give back.
  if (owner == nullptr) return;
  for (Oid oid : oids) state_->locks.ReleaseRead(*owner, oid);
}

uint64_t Store::LockTableBytes() const { return state_->locks.HeldBytes(); }

// ---- Large values ----

KvStatus Store::WriteLargeValue(Transaction& txn, Oid* id, LargeWriteMode mode, uint64_t offset,
                                const std::string& data, bool truncate) {
  // Builds the new value in a copy and stores it whole at the end, so a refused write changes
  // nothing.
  State& s = *state_;
  std::unique_lock<std::shared_mutex> write(s.mu);
  Transaction::Data& txd = txn.data();
  KvStatus st = s.CheckOpen(txd);
  if (!KV_STS_SUCCESS(st)) return st;
  std::string value;
  if (mode == LargeWriteMode::kCreate) {
    if (s.next_oid == UINT32_MAX) return AsError(STS_KVS_INSUFMEM);
    offset = 0;
  } else if (mode == LargeWriteMode::kWrite || mode == LargeWriteMode::kEmpty) {
    auto v = s.Get(s.Latest(&txd), kMainTable, MainKey('l', *id));
    if (*id == 0 || !v) return STS_KVS_OBJNOTFOUND;
    value = std::move(*v);
  } else {
    return AsError(STS_KVS_INVOOSOPE);
  }
  if (mode == LargeWriteMode::kEmpty) {
    // Here the data, the offset and `truncate` play no part.
    value.clear();
  } else {
    // An offset equal to the size appends; a larger one would leave a gap and is refused.
    if (offset > value.size()) return AsError(STS_KVS_FRAGOUTOFRANGE);
    // The data size is tested first, so that the subtraction cannot wrap; together the tests also
    // keep offset + size from overflowing.
    if (data.size() > kMaxLargeValue || offset > kMaxLargeValue - data.size())
      return AsError(STS_KVS_INVOBJSIZE);
    const size_t end = static_cast<size_t>(offset) + data.size();
    // Writing 5 bytes at offset 8 of a 10-byte value gives end 13: the value grows to 13 and bytes
    // 8 to 12 are replaced.
    if (end > value.size()) value.resize(end);
    value.replace(static_cast<size_t>(offset), data.size(), data);
    // Cuts what lies behind the written part: 3 bytes at offset 2 of a 10-byte value leave 5
    // bytes.
    if (truncate) value.resize(end);
  }
  // The identifier is taken after the last check, so that a refused creation uses none up.
  if (mode == LargeWriteMode::kCreate) *id = s.AllocateOne();
  s.Put(txd, kMainTable, MainKey('l', *id), std::move(value));
  ++txd.write_count;
  return STS_SS_NORMAL;
}

KvStatus Store::ReadLargeValue(const ReadView& view, Oid id, uint64_t offset, uint32_t length,
                               std::string* data, uint64_t* total) const {
  std::shared_lock<std::shared_mutex> read(state_->mu);
  Resolved at;
  KvStatus st = state_->Resolve(view, &at);
  if (!KV_STS_SUCCESS(st)) return st;
  auto v = state_->Get(at, kMainTable, MainKey('l', id));
  if (id == 0 || !v) return STS_KVS_OBJNOTFOUND;
  // Set before the offset is tested, so a caller who asked past the end still learns the size.
  if (total) *total = v->size();
  data->clear();
  if (offset > v->size()) return STS_KVS_OBJTOOSMALL;
  const size_t available = v->size() - static_cast<size_t>(offset);
  data->assign(*v, static_cast<size_t>(offset), std::min<size_t>(available, length));
  // A short read is reported, but its bytes are delivered: 5 bytes asked at offset 8 of a 10-byte
  // value give 2 bytes and STS_KVS_OBJTOOSMALL.
  return length > available ? STS_KVS_OBJTOOSMALL : STS_SS_NORMAL;
}

}  // namespace kvstore

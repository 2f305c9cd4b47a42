// The object cache of a connection: tables, fetch forms, installation of decoded blocks,
// change marking and the end-of-transaction drop.
#include "kvobjects/objcache.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>

#include "kvobjects/metaobject.h"
#include "kvobjects/smallroutines.h"

// The object encoding reads and writes through the transfer buffer below this layer.
class KvObjCache::TransferStream : public KvValueBuffer {
 public:
  // The cache passes itself as the buffer and deletes this stream in its own destructor, so the
  // pointer is borrowed and nothing is released here.
  explicit TransferStream(KvTransferBuffer* buffer) : buffer_(buffer) {}
  KvStatus Put(const void* data, uint32_t total, uint32_t element_size) override {
    return buffer_->Put(data, total, element_size);
  }
  KvStatus Get(void* data, uint32_t total, uint32_t element_size) override {
    return buffer_->Get(data, total, element_size);
  }
  uint8_t* PutArea(uint32_t bytes) override { return buffer_->PutArea(bytes); }
  void PutAreaFilled(uint32_t bytes) override { buffer_->PutAreaFilled(bytes); }
  KvStatus ReadListValue(KvOid id, void* dest, KvType type, uint32_t count, uint32_t element_size,
                         uint32_t first) override {
    return buffer_->ReadListValue(id, dest, type, count, element_size, first);
  }
  KvStatus WriteListValue(KvOid* id, const void* elements, KvType type, uint32_t count, uint32_t element_size,
                          uint32_t first, int truncate, int mode) override {
    // The buffer below takes the oid as a signed in/out value. Going through a local lets an id it
    // writes come back to the caller, on failure as well as on success.
    int32_t value_oid = static_cast<int32_t>(*id);
    const KvStatus st = buffer_->WriteListValue(&value_oid, elements, type, count, element_size, first,
                                                static_cast<uint32_t>(truncate), static_cast<uint32_t>(mode));
    *id = static_cast<KvOid>(value_oid);
    return st;
  }

 private:
  KvTransferBuffer* buffer_;
};

namespace {

constexpr int32_t kNameMapBuckets = 50;
constexpr int32_t kTransactionNameMapBuckets = 10;

// Records the error and returns its status in one step, so a caller can simply return the result
// when an oid that should name a class does not.
KvStatus ClassExpected() {
  return KvSetErrorArgs(STS_KORVANE_INTERNALERROR, 1, "Loading object when class expected");
}

}  // namespace

// The trailing () zeroes each chain head, which the lookups need because they walk until null.
// Bucket counts must be powers of two, since an oid is mapped by masking with count - 1. Name maps
// for the schema kinds exist from here on, while the transaction ones are made by
// SetDataAccessMode.
KvObjCache::KvObjCache(uint32_t transfer_size)
    : transfer_size_(transfer_size),
      instances_(new KvCachedObj*[kTableBuckets]()),
      schema_(new KvCachedObj*[kTableBuckets]()),
      transfer_stream_(new TransferStream(this)) {
  for (int32_t kind = 0; kind < kKvSchemaKinds; ++kind)
    name_maps_[kind] = new CharPtrU32HashMap(0, kNameMapBuckets);
}

KvObjCache::~KvObjCache() {
  // Must come before the tables go: classes_with_changes_ holds plain pointers to class objects,
  // and each of them is called here.
  ReleaseClassLists();
  DestroyTable(instances_, &instance_count_);
  DestroyTable(schema_, &schema_count_);
  delete[] instances_;
  delete[] schema_;
  for (CharPtrU32HashMap* map : name_maps_) {
    if (map != nullptr) KvNameMapClear(map);
    delete map;
  }
  for (KvOwnedPtrMap* map : tran_name_maps_) delete map;
  delete transfer_stream_;
}

KvValueBuffer* KvObjCache::ObjectStream() { return transfer_stream_; }

// ---- Tables --------------------------------------------------------------------------

KvObjHandle* KvObjCache::Lookup(KvOid oid) const {
  // Instances are tried first, with a mask that follows the growing table; the schema table keeps
  // its fixed size. With 8 buckets, oid 13 would be searched in chain 13 & 7 = 5. Deleted objects
  // are returned too, so callers have to test for kKvStDeleted themselves.
  for (KvCachedObj* o = instances_[oid & (instance_buckets_ - 1)]; o != nullptr; o = o->cache_next_) {
    if (o->Oid() == oid) return static_cast<KvObjHandle*>(o);
  }
  for (KvCachedObj* o = schema_[oid & (kTableBuckets - 1)]; o != nullptr; o = o->cache_next_) {
    if (o->Oid() == oid) return static_cast<KvObjHandle*>(o);
  }
  return nullptr;
}

// Looks in the cache alone and never reads from the server. An oid that is not cached is a success
// with a null object; one marked deleted is an error, also with a null object.
KvStatus KvObjCache::Find(KvOid oid, KvObjHandle** object) const {
  *object = Lookup(oid);
  if (*object != nullptr && (*object)->Has(kKvStDeleted)) {
    *object = nullptr;
    return KvSetErrorArgs(STS_KORVANE_OBJECTDELETED, 1, oid);
  }
  return STS_KORVANE_SUCCESS;
}

// Needs both oid and kind to match, so an object cached under the same oid as another kind counts
// as absent. Unlike Find, it does not report deletion.
KvObjHandle* KvObjCache::LookupKind(KvOid oid, int32_t kind) const {
  KvCachedObj* const* table = kind == kKvKindInstance ? instances_ : schema_;
  for (KvCachedObj* o = table[BucketIn(table, oid)]; o != nullptr; o = o->cache_next_) {
    if (o->Oid() == oid && o->Kind() == kind) return static_cast<KvObjHandle*>(o);
  }
  return nullptr;
}

// Takes over ownership: the table deletes the object later. There is no check for an oid already
// present, so the caller must have looked first; a second entry would go to the head of the chain
// and hide the older one from Lookup.
void KvObjCache::Insert(KvObjHandle* object, int32_t kind) {
  object->SetKind(kind);
  const bool instance = kind == kKvKindInstance;
  KvCachedObj** table = instance ? instances_ : schema_;
  const uint32_t bucket = BucketIn(table, object->Oid());
  object->cache_next_ = table[bucket];
  table[bucket] = object;
  ++(instance ? instance_count_ : schema_count_);
  // Growth starts once chains average more than two objects: with 8 buckets, the 17th instance
  // doubles the table to 16. Schema objects do not trigger it.
  if (instance && static_cast<uint32_t>(instance_count_) > 2 * instance_buckets_) GrowInstanceTable();
}

// Doubles the bucket count, which keeps it a power of two. Objects are relinked and not copied, so
// pointers held elsewhere stay valid.
void KvObjCache::GrowInstanceTable() {
  const uint32_t buckets = instance_buckets_ * 2;
  KvCachedObj** grown = new (std::nothrow) KvCachedObj*[buckets]();
  if (grown == nullptr) return;  // longer chains, still correct
  for (uint32_t b = 0; b < instance_buckets_; ++b) {
    while (KvCachedObj* o = instances_[b]) {
      instances_[b] = o->cache_next_;
      // One more bit of the oid now counts, so a chain splits in two. Going from 8 to 16 buckets,
      // oid 5 stays in chain 5 while oid 13 moves from chain 5 to chain 13.
      KvCachedObj** head = &grown[o->Oid() & (buckets - 1)];
      o->cache_next_ = *head;
      *head = o;
    }
  }
  delete[] instances_;
  instances_ = grown;
  instance_buckets_ = buckets;
}

namespace {

// Unlinks the object with oid from one table; null when it is not there.
KvCachedObj* Unlink(KvCachedObj** table, uint32_t bucket, KvOid oid) {
  // link addresses the pointer that leads to the current object, be it the bucket head or a
  // predecessor's cache_next_, so removing the first object needs no case of its own.
  for (KvCachedObj** link = &table[bucket]; *link != nullptr; link = &(*link)->cache_next_) {
    if ((*link)->Oid() == oid) {
      KvCachedObj* found = *link;
      *link = found->cache_next_;
      // The object leaves without a link into the chain it came from; the caller owns it now and
      // must delete it.
      found->cache_next_ = nullptr;
      return found;
    }
  }
  return nullptr;
}

}  // namespace

// Unlinks and deletes the object. The schema table is searched only in mode 2, and then first; in
// other modes a schema object with this oid stays cached. An oid that is not found changes
// nothing.
void KvObjCache::Remove(KvOid oid) {
  KvCachedObj* found = nullptr;
  if (data_access_mode_ == 2) {
    found = Unlink(schema_, BucketIn(schema_, oid), oid);
    if (found != nullptr) --schema_count_;
  }
  if (found == nullptr) {
    found = Unlink(instances_, BucketIn(instances_, oid), oid);
    if (found != nullptr) --instance_count_;
  }
  if (found != nullptr) ++destroyed_count_;
  delete found;
}

// Deletes the objects of one table and sets its count to zero, keeping the bucket array for reuse.
void KvObjCache::DestroyTable(KvCachedObj** table, int32_t* count) {
  // Raised once per call, even for an empty table, whereas Remove and FreeUnchangedInstances raise
  // it per object. It therefore cannot be read as the number of objects deleted.
  ++destroyed_count_;
  // The count is kept with every link and unlink: once that many objects are gone the
  // other chains are empty. A statement's version access holds a few objects in a table
  // of thousands of chains, and ends with each statement.
  int32_t left = *count;
  for (uint32_t b = 0; b < BucketsOf(table) && left > 0; ++b) {
    while (KvCachedObj* o = table[b]) {
      // Unlinked before deletion, so the chain does not lead to a half-destroyed object while its
      // destructor runs.
      table[b] = o->cache_next_;
      delete o;
      --left;
    }
  }
  *count = 0;
  // An instance table that grew goes back to its starting size. Otherwise the walks over all
  // instance chains would keep paying for one large transaction.
  if (table == instances_ && instance_buckets_ > kTableBuckets) {
    KvCachedObj** small = new (std::nothrow) KvCachedObj*[kTableBuckets]();
    if (small == nullptr) return;  // the large empty table stays
    // The table argument is dangling after this line. Code that runs later has to go through
    // instances_ again, as the destructor does.
    delete[] instances_;
    instances_ = small;
    instance_buckets_ = kTableBuckets;
  }
}

// count must be the number of objects linked in this table, because the walk stops once that many
// have been visited. The objects stay cached and lose only their recorded index keys.
void KvObjCache::ForgetIndexKeys(KvCachedObj* const* table, int32_t count) {
  int32_t left = count;
  for (uint32_t b = 0; b < BucketsOf(table) && left > 0; ++b) {
    for (KvCachedObj* o = table[b]; o != nullptr; o = o->cache_next_, --left) o->ForgetIndexKeys();
  }
}

bool KvObjCache::ReleasableInstance(const KvObjHandle* object) {
  // An object still carrying an unsent creation, deletion or change must stay until the
  // commit has sent it or the transaction ends; so must a written creation, which the
  // changed-objects list holds for the commit's checks.
  constexpr uint32_t kPending = kKvStNew | kKvStDeleted | kKvStBeingDeleted | kKvStInUpdateList |
                                kKvStAttributesChanged | kKvStRelationshipsChanged | kKvStCreationWritten;
  // Schema objects fail the kind test and so are kept whatever their state bits say.
  return object->Kind() == kKvKindInstance && (object->State() & kPending) == 0;
}

// Frees the instances that carry no pending work and returns how many went. Any pointer a caller
// still holds to such an instance is dangling afterwards. The bucket array keeps its size here.
int32_t KvObjCache::FreeUnchangedInstances() {
  int32_t freed = 0;
  for (uint32_t b = 0; b < instance_buckets_; ++b) {
    // No step in the loop header: after a removal, link already leads to the next object, and
    // advancing as well would skip that one.
    for (KvCachedObj** link = &instances_[b]; *link != nullptr;) {
      KvCachedObj* o = *link;
      if (ReleasableInstance(static_cast<KvObjHandle*>(o))) {
        *link = o->cache_next_;
        delete o;
        --instance_count_;
        ++freed;
        ++destroyed_count_;
      } else {
        link = &o->cache_next_;
      }
    }
  }
  return freed;
}

// ---- Fetching ------------------------------------------------------------------------

std::vector<KvObjHandle*> KvObjCache::SentInstances() const {
  // Leaves out the two changed bits and kKvStCreationWritten that ReleasableInstance also tests.
  // An instance with only kKvStAttributesChanged is therefore listed, but one that is in the
  // update list too is not, since that change is still to be sent.
  constexpr uint32_t kUnsent = kKvStNew | kKvStDeleted | kKvStBeingDeleted | kKvStInUpdateList;
  std::vector<KvObjHandle*> sent;
  for (uint32_t b = 0; b < instance_buckets_; ++b) {
    for (KvCachedObj* o = instances_[b]; o != nullptr; o = o->cache_next_) {
      auto* object = static_cast<KvObjHandle*>(o);
      if (object->Kind() == kKvKindInstance && !ReleasableInstance(object) && (object->State() & kUnsent) == 0) {
        sent.push_back(object);
      }
    }
  }
  return sent;
}

// Reads the complete stored object and overwrites what is in memory. A failed read returns before
// the object is touched. Local changes would be lost, so it suits objects with nothing unsent,
// such as those SentInstances returns.
KvStatus KvObjCache::ReloadBlocks(KvObjHandle* object) {
  KvDecodedBlocks blocks;
  const KvStatus st = ReadStoredBlocks(object, KvReadPart::kComplete, &blocks);
  if (!KV_STS_SUCCESS(st)) return st;
  // Replaced, not merged: nothing of the transaction is left unsent in the object.
  object->AdoptValues(blocks.values);
  object->ReplaceRelationships(blocks.relationships);
  blocks.values = nullptr;
  blocks.relationships = nullptr;
  // OnLoad belongs to the step from incomplete to complete; an object that was complete already
  // has had it and is not prepared twice.
  if (object->LoadState() == kKvLoadComplete) return STS_KORVANE_SUCCESS;
  object->SetLoadState(kKvLoadComplete);
  return object->OnLoad(this);
}

// The five fetch calls differ only in the form, which decides the blocks an object must have
// before it is returned.
KvStatus KvObjCache::FetchObject(KvOid oid, KvObjHandle** object, int freeze) {
  return Fetch(oid, FetchForm::kComplete, object, freeze);
}
KvStatus KvObjCache::FetchWithAttributes(KvOid oid, KvObjHandle** object, int freeze) {
  return Fetch(oid, FetchForm::kAttributes, object, freeze);
}
KvStatus KvObjCache::FetchWithRelationships(KvOid oid, KvObjHandle** object, int freeze) {
  return Fetch(oid, FetchForm::kRelationships, object, freeze);
}
KvStatus KvObjCache::FetchHeader(KvOid oid, KvObjHandle** object, int freeze) {
  return Fetch(oid, FetchForm::kHeader, object, freeze);
}
// Matches FetchHeader for a cached object. For an uncached one it skips InstallBlocks, so the new
// object keeps the load state it was made with and does not move to kKvLoadClass.
KvStatus KvObjCache::FetchUnloaded(KvOid oid, KvObjHandle** object, int freeze) {
  return Fetch(oid, FetchForm::kUnloaded, object, freeze);
}

KvStatus KvObjCache::Fetch(KvOid oid, FetchForm form, KvObjHandle** object, int freeze) {
  *object = nullptr;
  // A cached object is reused, and only the blocks the form needs and the object lacks are read.
  // If that read fails, *object stays null although the object remains cached.
  KvObjHandle* found = Lookup(oid);
  if (found != nullptr && found->Has(kKvStDeleted)) return KvSetErrorArgs(STS_KORVANE_OBJECTDELETED, 1, oid);
  KvStatus st = STS_KORVANE_SUCCESS;
  if (found != nullptr) {
    const uint32_t load = found->LoadState();
    switch (form) {
      case FetchForm::kComplete:
        // freeze takes effect only when something is read or made. A cached object that already
        // has the blocks asked for is returned as it is.
        if (load != kKvLoadComplete) st = LoadMissingBlocks(found, freeze);
        break;
      case FetchForm::kAttributes:
        // Example: attributes are asked of an object in state kKvLoadRelationships. Only the
        // attribute block is read, and InstallBlocks then raises the state to kKvLoadComplete.
        if (load != kKvLoadAttributes && load != kKvLoadComplete)
          st = ReadBlocks(found, KvReadPart::kAttributes, freeze);
        break;
      case FetchForm::kRelationships:
        if (load != kKvLoadRelationships && load != kKvLoadComplete) {
          st = ReadBlocks(found, KvReadPart::kRelationships, freeze);
        }
        break;
      // Header and unloaded fetches need no blocks, so any cached object satisfies them.
      default:
        break;
    }
    if (KV_STS_SUCCESS(st)) *object = found;
    return st;
  }
  return FetchUncached(oid, form, object, freeze);
}

// Kept out of line: the cached path above is the frequent one and stays small.
[[gnu::noinline]] KvStatus KvObjCache::FetchUncached(KvOid oid, FetchForm form, KvObjHandle** object,
                                                     int freeze) {
  KvStatus st = STS_KORVANE_SUCCESS;
  KvOid class_oid = 0;
  KvDecodedBlocks blocks;
  uint32_t new_state = kKvLoadClass;
  // These two forms ask the server for the class oid alone and leave blocks empty. The others
  // begin an object read and decode it straight away.
  if (form == FetchForm::kHeader || form == FetchForm::kUnloaded) {
    st = ReadObjectClass(oid, &class_oid);
  } else {
    const KvReadPart part = form == FetchForm::kComplete     ? KvReadPart::kComplete
                            : form == FetchForm::kAttributes ? KvReadPart::kAttributes
                                                             : KvReadPart::kRelationships;
    new_state = form == FetchForm::kComplete     ? kKvLoadComplete
                : form == FetchForm::kAttributes ? kKvLoadAttributes
                                                 : kKvLoadRelationships;
    uint64_t size = 0;
    st = BeginObjectRead(oid, part, &class_oid, &size);
    if (KV_STS_SUCCESS(st)) st = KvDecodeObjectBlocks(ObjectStream(), size, &blocks);
  }
  KvObjHandle* made = nullptr;
  // Comes after the decode on purpose: MakeObject may have to fetch the class, which starts
  // another read through the same transfer buffer and would cut into an exchange still under way.
  if (KV_STS_SUCCESS(st)) st = MakeObject(oid, class_oid, &made);
  if (!KV_STS_SUCCESS(st)) {
    blocks.Free();
    return st;
  }
  if (freeze) made->SetFreeze(1);
  if (form != FetchForm::kUnloaded) st = InstallBlocks(made, new_state, &blocks);
  // InstallBlocks nulls the pointers it handed to the object, so this releases only what was not
  // taken over.
  blocks.Free();
  if (KV_STS_SUCCESS(st)) {
    *object = made;
  } else {
    Discard(made);  // a failed fetch leaves no half-made object behind
  }
  return st;
}

// Chooses the table by the object's own kind, in any access mode, unlike Remove. The object is
// deleted even if it was in no table; the count drops only when it was linked.
void KvObjCache::Discard(KvObjHandle* object) {
  const bool instance = object->Kind() == kKvKindInstance;
  KvCachedObj** table = instance ? instances_ : schema_;
  if (Unlink(table, BucketIn(table, object->Oid()), object->Oid()) != nullptr) {
    --(instance ? instance_count_ : schema_count_);
  }
  ++destroyed_count_;
  delete object;
}

// Reads the half that is missing. States other than the two halves and complete, for example
// kKvLoadClass, read the whole object.
KvStatus KvObjCache::LoadMissingBlocks(KvObjHandle* object, int freeze) {
  switch (object->LoadState()) {
    case kKvLoadComplete:
      return STS_KORVANE_SUCCESS;
    case kKvLoadAttributes:
      return ReadBlocks(object, KvReadPart::kRelationships, freeze);
    case kKvLoadRelationships:
      return ReadBlocks(object, KvReadPart::kAttributes, freeze);
    default:
      return ReadBlocks(object, KvReadPart::kComplete, freeze);
  }
}

// On failure the partly decoded blocks are already freed. On success they belong to the caller,
// who must hand them to an object or free them.
KvStatus KvObjCache::ReadStoredBlocks(const KvObjHandle* object, KvReadPart part, KvDecodedBlocks* blocks) {
  KvOid class_oid = 0;
  uint64_t size = 0;
  KvStatus st = BeginObjectRead(object->Oid(), part, &class_oid, &size);
  if (KV_STS_SUCCESS(st)) st = KvDecodeObjectBlocks(ObjectStream(), size, blocks);
  if (!KV_STS_SUCCESS(st)) blocks->Free();
  return st;
}

KvStatus KvObjCache::ReadBlocks(KvObjHandle* object, KvReadPart part, int freeze) {
  KvDecodedBlocks blocks;
  KvStatus st = ReadStoredBlocks(object, part, &blocks);
  if (!KV_STS_SUCCESS(st)) return st;
  // Set only once the read has succeeded, so a failed read leaves the object as it was, and before
  // the install, because OnLoad can run in there.
  if (freeze) object->SetFreeze(1);
  const uint32_t new_state = part == KvReadPart::kComplete     ? kKvLoadComplete
                             : part == KvReadPart::kAttributes ? kKvLoadAttributes
                                                               : kKvLoadRelationships;
  st = InstallBlocks(object, new_state, &blocks);
  blocks.Free();
  return st;
}

namespace {

// Merges a relationship block read from the server into the relationship table that
// the transaction already changed.
KvStatus MergeRelationships(KvRelTable* own, KvRelTable* read) {
  // Each pass detaches the first entry, so the table read ends up empty while its shell stays with
  // the caller. Entries under a relationship the object lacks are adopted; for the others the
  // successors read are merged into the object's own value.
  while (read->Count() > 0) {
    KvRelValue* loaded = read->Detach(0);
    KvRelValue* mine = own->Find(loaded->Relationship());
    bool ok = true;
    if (mine == nullptr) {
      ok = own->Adopt(loaded);
      // The table owns the value now; clearing the pointer turns the delete below into a no-op.
      // When Adopt fails, that delete releases the value instead.
      if (ok) loaded = nullptr;
    } else {
      KvOid* oids = loaded->CopySuccessors();
      // A null copy means memory ran out only if there were successors to copy; for an empty list
      // it is accepted.
      ok = (oids != nullptr || loaded->Successors().Count() == 0) &&
           mine->MergeLoaded(loaded->Successors().Count(), oids);
      std::free(oids);
    }
    delete loaded;
    if (!ok) return KvSetError(STS_KORVANE_MEMORYFAULT);
  }
  // Covers the object's entire table, including relationships the server sent nothing for.
  for (int32_t i = 0; i < own->Count(); ++i) {
    if (!own->At(i)->CompleteWithAdded()) return KvSetError(STS_KORVANE_MEMORYFAULT);
  }
  return STS_KORVANE_SUCCESS;
}

}  // namespace

// Moves decoded blocks into the object and advances its load state. Pointers taken over are nulled
// in blocks, and the caller frees the rest, on success and on failure alike.
KvStatus KvObjCache::InstallBlocks(KvObjHandle* object, uint32_t new_state, KvDecodedBlocks* blocks) {
  if (blocks->values != nullptr) {
    object->AdoptValues(blocks->values);
    blocks->values = nullptr;
  }
  const bool reads_relationships = new_state == kKvLoadRelationships || new_state == kKvLoadComplete;
  // An object that already has a relationship table may carry the transaction's changes there, so
  // the block read is merged and does not replace it.
  if (reads_relationships && object->Relationships() != nullptr) {
    // Stands in when the server sent no relationships: the merge must still run so that
    // CompleteWithAdded reaches the object's own entries.
    KvRelTable empty;
    const KvStatus st = MergeRelationships(object->Relationships(),
                                           blocks->relationships != nullptr ? blocks->relationships : &empty);
    if (!KV_STS_SUCCESS(st)) return st;
  } else if (blocks->relationships != nullptr) {
    object->ReplaceRelationships(blocks->relationships);
    blocks->relationships = nullptr;
  }
  const uint32_t old_state = object->LoadState();
  // A complete object keeps its state, and OnLoad is not run a second time.
  if (old_state == kKvLoadComplete) return STS_KORVANE_SUCCESS;
  // Complete is reached by a full read or by the second of the two halves: attributes arriving at
  // kKvLoadRelationships complete the object, while attributes arriving at kKvLoadClass only give
  // kKvLoadAttributes.
  const bool completes = new_state == kKvLoadComplete ||
                         (new_state == kKvLoadAttributes && old_state == kKvLoadRelationships) ||
                         (new_state == kKvLoadRelationships && old_state == kKvLoadAttributes);
  if (!completes) {
    object->SetLoadState(new_state);
    return STS_KORVANE_SUCCESS;
  }
  // Set before OnLoad, so that a fetch of this same object from within OnLoad finds it complete
  // and does not read it again.
  object->SetLoadState(kKvLoadComplete);
  return object->OnLoad(this);
}

// Returns the class object, complete with its blocks, from the cache or the server. *class_object
// is written only on success.
KvStatus KvObjCache::ObtainClass(KvOid class_oid, KvObjHandle** class_object) {
  KvObjHandle* cls = LookupKind(class_oid, kKvKindClass);
  if (cls == nullptr) {
    // Schema objects are read without the caller's lookup option.
    const uint32_t saved = lookup_option_;
    lookup_option_ = 0;
    const KvStatus st = FetchObject(class_oid, &cls, 0);
    // Restored before the status is tested, so a failed fetch does not leave the caller's option
    // at 0.
    lookup_option_ = saved;
    if (!KV_STS_SUCCESS(st)) return st;
  }
  KvObjHandle* meta = cls->Class();
  KvClassBase* meta_class = meta == nullptr ? nullptr : meta->AsClass();
  // Being an object is not enough: the class of cls must itself be one whose instances are
  // classes. KvClass passes because it is its own class.
  if (cls->AsClass() == nullptr || meta_class == nullptr || meta_class->InstanceKind() != kKvKindClass) {
    return ClassExpected();
  }
  // A class found in the cache may hold only some of its blocks. One fetched just above is
  // complete, and the call returns at once.
  const KvStatus st = LoadMissingBlocks(cls, 0);
  if (!KV_STS_SUCCESS(st)) return st;
  *class_object = cls;
  return STS_KORVANE_SUCCESS;
}

// Making an object needs its class, which may be fetched and so come through here again for its
// own class. The climb ends at the object whose class oid equals its own oid.
KvStatus KvObjCache::MakeObject(KvOid oid, KvOid class_oid, KvObjHandle** object) {
  if (oid == class_oid) {
    // Only KvClass is its own class.
    KvObjHandle* made = KvMakeKindObject(kKvKindClass, this, nullptr, oid);
    if (made == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
    made->SetOid(oid);
    made->SetClass(made);
    // Set by hand so that ObtainClass accepts this object as a class even before its stored blocks
    // are installed.
    made->AsClass()->SetInstanceKind(kKvKindClass);
    Insert(made, kKvKindClass);
    *object = made;
    return STS_KORVANE_SUCCESS;
  }
  KvObjHandle* cls = nullptr;
  const KvStatus st = ObtainClass(class_oid, &cls);
  if (!KV_STS_SUCCESS(st)) return st;
  KvObjHandle* made = cls->AsClass()->MakeClientObject(this, oid);
  if (made == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
  *object = made;
  return STS_KORVANE_SUCCESS;
}

// oids and count are in/out. Cached objects are completed and dropped from the list, which is
// packed in place; on success count is the number of oids requested from the server.
KvStatus KvObjCache::LoadObjects(KvOid* oids, int32_t* count) {
  int32_t kept = 0;
  for (int32_t i = 0; i < *count; ++i) {
    KvObjHandle* cached = nullptr;
    KvStatus st = Find(oids[i], &cached);
    if (!KV_STS_SUCCESS(st)) {
      // The failing oid and those after it close up behind the ones kept. With {5, 6, 7, 8}, 5
      // cached, 6 not cached and 7 deleted, kept is 1 and i is 2: the list becomes {6, 7, 8} and
      // count 3.
      for (int32_t k = i; k < *count; ++k) oids[kept + k - i] = oids[k];
      *count = kept + (*count - i);
      return st;
    }
    if (cached != nullptr) {
      st = LoadMissingBlocks(cached, 0);
      if (!KV_STS_SUCCESS(st)) return st;
      continue;
    }
    oids[kept++] = oids[i];
  }
  *count = kept;
  if (kept == 0) return STS_KORVANE_SUCCESS;

  struct Pending {
    KvOid oid;
    KvOid class_oid;
    KvDecodedBlocks blocks;
  };
  std::vector<Pending> pending;
  KvStatus st = BeginObjectsRead(oids, static_cast<uint32_t>(kept), lookup_option_);
  while (KV_STS_SUCCESS(st)) {
    Pending next{};
    int more = 0;
    st = NextObject(&next.oid, &next.class_oid, &more);
    if (!KV_STS_SUCCESS(st) || !more) break;
    // NextObject reports no size for the single object, so the largest value is passed as the
    // limit.
    st = KvDecodeListedObjectBlocks(ObjectStream(), std::numeric_limits<uint64_t>::max(), &next.blocks);
    if (!KV_STS_SUCCESS(st)) {
      next.blocks.Free();
      break;
    }
    // An object whose class is cached is made at once; the others wait until the
    // exchange is over, since fetching their class would start another read.
    KvObjHandle* cls = data_access_mode_ == 2 ? nullptr : LookupKind(next.class_oid, kKvKindClass);
    // An object that is its own class also waits, since MakeObject has the special case for it. In
    // mode 2 cls is null, so every object waits.
    if (cls != nullptr && cls->AsClass() != nullptr && next.oid != next.class_oid) {
      KvObjHandle* made = cls->AsClass()->MakeClientObject(this, next.oid);
      st = made == nullptr ? KvSetError(STS_KORVANE_MEMORYFAULT)
                           : InstallBlocks(made, kKvLoadComplete, &next.blocks);
      next.blocks.Free();
    } else {
      pending.push_back(next);
    }
  }
  for (Pending& p : pending) {
    // Looked up again because fetching the class of an earlier entry may have brought this object
    // into the cache. After an error the loop goes on only to free the remaining blocks.
    if (KV_STS_SUCCESS(st) && Lookup(p.oid) == nullptr) {
      KvObjHandle* made = nullptr;
      st = MakeObject(p.oid, p.class_oid, &made);
      if (KV_STS_SUCCESS(st)) st = InstallBlocks(made, kKvLoadComplete, &p.blocks);
    }
    p.blocks.Free();
  }
  return st;
}

namespace {

// The server's end of an enumeration, whatever severity it carries.
bool IsEndOfStream(KvStatus st) { return (st & ~7u) == (STS_KVS_ENDOFSTREAM & ~7u); }

// Both the size of the oid buffer and the count passed to each enumeration call, so the two cannot
// drift apart.
constexpr int32_t kEnumerationBatch = 1024;

struct DecodedObject {
  KvOid oid;
  KvOid class_oid;
  KvDecodedBlocks blocks;
};

}  // namespace

// Works in two phases: it reads and decodes all batches, then makes the objects. Making them
// during the enumeration could start a class fetch in the middle of an exchange.
KvStatus KvObjCache::LoadClassInstances(KvOid class_oid, int freeze) {
  std::vector<DecodedObject> decoded;
  auto release = [&decoded] {
    for (DecodedObject& d : decoded) d.blocks.Free();
  };
  std::vector<KvOid> batch(kEnumerationBatch);
  int32_t count = kEnumerationBatch;
  int32_t handle = -1;
  int ended = 0;
  KvStatus st = ClassEnumerationStart(class_oid, batch.data(), &count, &handle, &ended);
  while (KV_STS_SUCCESS(st) && count > 0) {
    // The count comes back from the enumeration call and is used as the length of batch, so a
    // value beyond the buffer must not get through.
    if (count > kEnumerationBatch) {
      st = KvSetErrorArgs(STS_KORVANE_INTERNALERROR, 1, "Invalid class enumeration batch");
      break;
    }
    st = BeginObjectsRead(batch.data(), static_cast<uint32_t>(count), lookup_option_);
    while (KV_STS_SUCCESS(st)) {
      DecodedObject next{};
      int more = 0;
      st = NextObject(&next.oid, &next.class_oid, &more);
      if (!KV_STS_SUCCESS(st) || !more) break;
      st = KvDecodeListedObjectBlocks(ObjectStream(), std::numeric_limits<uint64_t>::max(), &next.blocks);
      // Pushed before the status is looked at, so blocks left by a failed decode are freed by
      // release() as well.
      decoded.push_back(next);
    }
    // ended is tested only after the batch was read, because the end can arrive together with the
    // last oids.
    if (!KV_STS_SUCCESS(st) || ended) break;
    // count is in/out and now holds the size of the previous batch; it must offer the full buffer
    // again.
    count = kEnumerationBatch;
    st = ClassEnumerationNext(handle, batch.data(), &count, &ended);
  }
  // An enumeration that reached its end needs no closing. One that was broken off does, provided a
  // handle was given out; -1 means none was.
  if (!ended && handle != -1) ClassEnumerationEnd(handle);
  if (!KV_STS_SUCCESS(st)) {
    release();
    return st;
  }
  // Place in passes: an object waits until its class has been placed or is cached.
  std::vector<bool> placed(decoded.size(), false);
  size_t left = decoded.size();
  bool fetch_classes = false;
  // Suppose an instance of C is decoded before C itself and C's own class is cached. Pass one
  // skips the instance and places C, pass two places the instance. A pass that places nothing
  // turns on class fetching, after which each remaining entry is placed or fails, so the loop
  // ends.
  while (KV_STS_SUCCESS(st) && left > 0) {
    size_t placed_now = 0;
    for (size_t i = 0; KV_STS_SUCCESS(st) && i < decoded.size(); ++i) {
      if (placed[i]) continue;
      DecodedObject& d = decoded[i];
      KvObjHandle* object = Lookup(d.oid);
      if (object == nullptr) {
        if (d.oid != d.class_oid && !fetch_classes && LookupKind(d.class_oid, kKvKindClass) == nullptr)
          continue;
        st = MakeObject(d.oid, d.class_oid, &object);
        if (!KV_STS_SUCCESS(st)) break;
      } else if (object->LoadState() == kKvLoadComplete) {
        // The complete cached object wins over the copy just read, which keeps values the
        // transaction may have changed.
        d.blocks.Free();
      }
      if (object->LoadState() != kKvLoadComplete) {
        if (freeze) object->SetFreeze(1);
        st = InstallBlocks(object, kKvLoadComplete, &d.blocks);
      }
      placed[i] = true;
      --left;
      ++placed_now;
    }
    // Classes that no pass brings are read on their own now that the exchange is over.
    if (placed_now == 0) fetch_classes = true;
  }
  // Frees what was not taken over, including the blocks of entries never reached after an error.
  release();
  return st;
}

// A complete cached object is measured in memory, with any local changes. Otherwise a read is
// begun just to learn the stored size, and its blocks are not decoded.
KvStatus KvObjCache::ObjectSize(KvOid oid, uint32_t* size) {
  KvObjHandle* cached = Lookup(oid);
  if (cached != nullptr && cached->LoadState() == kKvLoadComplete) {
    *size = cached->EncodedSize();
    return STS_KORVANE_SUCCESS;
  }
  KvOid class_oid = 0;
  uint64_t stored = 0;
  const KvStatus st = BeginObjectRead(oid, KvReadPart::kComplete, &class_oid, &stored);
  if (KV_STS_SUCCESS(st)) *size = static_cast<uint32_t>(stored);
  return st;
}

// Reads the predefined objects in one exchange and makes them while it runs, so no class can be
// fetched on the way. An object's class must therefore be cached or have arrived before it.
KvStatus KvObjCache::LoadPredefinedObjects(int freeze) {
  KvOid oids[kKvPredefinedCount];
  std::copy(predefined_, predefined_ + kKvPredefinedCount, oids);
  const uint32_t saved = lookup_option_;
  lookup_option_ = 0;
  KvStatus st = BeginObjectsRead(oids, kKvPredefinedCount, 0);
  lookup_option_ = saved;
  KvObjHandle* class_class = nullptr;
  KvDecodedBlocks class_blocks;
  bool class_blocks_pending = false;
  for (int32_t read = 0; KV_STS_SUCCESS(st) && read < kKvPredefinedCount; ++read) {
    KvOid oid = 0;
    KvOid class_oid = 0;
    int more = 0;
    st = NextObject(&oid, &class_oid, &more);
    if (!KV_STS_SUCCESS(st)) break;
    // Exactly kKvPredefinedCount objects are expected; running out early is reported as an object
    // not found.
    if (!more) {
      st = KvSetErrorArgs(STS_KORVANE_OBJECTNOTFOUND, 1, predefined_[read]);
      break;
    }
    // Objects are matched by oid and not by position, so the index stays right whatever order they
    // arrive in.
    const int32_t index = static_cast<int32_t>(std::find(oids, oids + kKvPredefinedCount, oid) - oids);
    if (index == kKvPredefinedCount) {
      st = KvSetErrorArgs(STS_KORVANE_INTERNALERROR, 1, "Object read is not a predefined object");
      break;
    }
    KvDecodedBlocks blocks;
    st = KvDecodeListedObjectBlocks(ObjectStream(), std::numeric_limits<uint64_t>::max(), &blocks);
    KvObjHandle* object = KV_STS_SUCCESS(st) ? Lookup(oid) : nullptr;
    if (KV_STS_SUCCESS(st) && object == nullptr) {
      KvObjHandle* cls = Lookup(class_oid);
      object =
          cls != nullptr && cls->AsClass() != nullptr ? cls->AsClass()->MakeClientObject(this, oid) : nullptr;
      // With no class in the cache the arrival order is broken and the load stops; a class that is
      // there but yields no object is reported as a memory fault.
      if (object == nullptr) st = cls == nullptr ? ClassExpected() : KvSetError(STS_KORVANE_MEMORYFAULT);
      if (object != nullptr && freeze) object->SetFreeze(1);
    }
    if (!KV_STS_SUCCESS(st)) {
      blocks.Free();
      break;
    }
    object->SetStateBits(kKvStPredefined);
    object->SetPredefinedIndex(index);
    // Holds back only KvClass's blocks, and only while KvObject is cached but incomplete. The
    // KvClass object itself is already cached, so later objects can be made from it.
    if (index == kKvPdClass && Predefined(kKvPdObject) != nullptr &&
        Predefined(kKvPdObject)->LoadState() != kKvLoadComplete) {
      // KvClass's own blocks wait for KvObject's, which its preparation reads.
      std::swap(class_blocks, blocks);
      class_class = object;
      class_blocks_pending = true;
    } else {
      st = InstallBlocks(object, kKvLoadComplete, &blocks);
    }
    // KvObject has just been installed, so the blocks held back can follow.
    if (KV_STS_SUCCESS(st) && index == kKvPdObject && class_blocks_pending) {
      st = InstallBlocks(class_class, kKvLoadComplete, &class_blocks);
      class_blocks_pending = false;
    }
    blocks.Free();
  }
  if (KV_STS_SUCCESS(st) && class_blocks_pending)
    st = InstallBlocks(class_class, kKvLoadComplete, &class_blocks);
  class_blocks.Free();
  // Runs after the whole set is installed, so a class being prepared finds the other predefined
  // objects loaded. KvObject is left out, and entries that are missing or are not classes are
  // passed over.
  for (int32_t index = 0; KV_STS_SUCCESS(st) && index < kKvSchemaKinds; ++index) {
    if (index == kKvPdObject) continue;
    KvObjHandle* cls = Predefined(index);
    if (cls != nullptr && cls->AsClass() != nullptr) st = cls->AsClass()->PrepareClass(this);
  }
  return st;
}

// ---- Transaction bookkeeping ---------------------------------------------------------

void KvObjCache::MarkChangedAndList(KvObjHandle* object, uint32_t bit) {
  // Both flags are sampled first because the code below clears the bits they come from.
  const bool is_new = object->Has(kKvStNew);
  const bool written = object->Has(kKvStCreationWritten);
  // A new object whose creation is not yet written stays off the update list; only its change bit
  // is set. A stored object, or one whose creation was written, is listed once, guarded by
  // kKvStInUpdateList.
  if (!object->Has(kKvStInUpdateList) && (!is_new || written)) {
    update_list_.push_back(object);
    object->SetStateBits(kKvStInUpdateList);
  }
  // Tests the bits before this call sets its own, so only the first change lists the object: an
  // attribute change followed by a relationship change gives one entry.
  if (!object->Has(kKvStAttributesChanged | kKvStRelationshipsChanged) && !is_new) {
    changed_objects_.push_back(object);
  }
  // The creation has been written, so from here on the object is treated as a stored one with a
  // change. Marking it complete keeps a later fetch from reading blocks over the values in memory.
  if (is_new && written) {
    changed_objects_.push_back(object);
    object->SetLoadState(kKvLoadComplete);
    object->ClearStateBits(kKvStNew);
  }
  object->ClearStateBits(kKvStCreationWritten);
  object->SetStateBits(bit);
}

// Keeps the list sorted by oid and free of duplicates, so noting a class again is harmless. With
// classes 10 and 30 listed, class 20 goes in between them.
void KvObjCache::NoteClassWithChanges(KvClassBase* class_object) {
  auto at = std::lower_bound(classes_with_changes_.begin(), classes_with_changes_.end(), class_object,
                             [](const KvClassBase* a, const KvClassBase* b) { return a->Oid() < b->Oid(); });
  if (at != classes_with_changes_.end() && *at == class_object) return;
  classes_with_changes_.insert(at, class_object);
}

// The class objects must still exist when this runs, so it has to precede any destruction of the
// schema table.
void KvObjCache::ReleaseClassLists() {
  for (KvClassBase* cls : classes_with_changes_) cls->ReleaseInstanceLists();
  classes_with_changes_.clear();
}

void KvObjCache::ClearNameMaps() {
  for (CharPtrU32HashMap* map : name_maps_) KvNameMapClear(map);
}

void KvObjCache::DropTransactionObjects(int keep_schema) {
  // Order matters: the class lists are released while the classes and instances exist, then the
  // instances go, and the lists that point at them are emptied after that.
  ReleaseClassLists();
  DestroyTable(instances_, &instance_count_);
  pending_entry_points_.Clear();
  changed_objects_.clear();
  update_list_.clear();
  // The index objects are called here, so this must stay ahead of the schema table's destruction
  // below.
  for (KvObjHandle* index : index_entry_objects_) index->ReleaseCaches();
  index_entry_objects_.clear();
  external_names_.clear();
  // In mode 2 the schema objects belong to the transaction and go with it, along with the schema
  // change lists and name maps, unless keep_schema is set. In other modes they outlive it.
  if (data_access_mode_ == 2 && !keep_schema) {
    changed_schema_.clear();
    created_schema_.clear();
    deleted_schema_.clear();
    DestroyTable(schema_, &schema_count_);
    for (KvOwnedPtrMap* map : tran_name_maps_) {
      if (map != nullptr) map->Clear();
    }
    changed_schema_oids_.Release();
    FreeScratchBuffer();
  } else if (!keep_schema) {
    // The schema objects stay cached past the transaction's end; the keys they recorded
    // were the transaction's, and the next one records its own from the values then.
    ForgetIndexKeys(schema_, schema_count_);
  }
}

// Empties both tables in any access mode and clears the schema name maps too, which the
// transaction drop leaves alone. The maps and bucket arrays remain, so the cache can be filled
// again.
void KvObjCache::EmptyAll() {
  ReleaseClassLists();
  ClearNameMaps();
  DestroyTable(instances_, &instance_count_);
  DestroyTable(schema_, &schema_count_);
  pending_entry_points_.Clear();
  changed_objects_.clear();
  update_list_.clear();
  // Only cleared, without calling ReleaseCaches as the transaction drop does: the tables are
  // already destroyed, so these pointers must not be followed.
  index_entry_objects_.clear();
  external_names_.clear();
  changed_schema_.clear();
  created_schema_.clear();
  deleted_schema_.clear();
  for (KvOwnedPtrMap* map : tran_name_maps_) {
    if (map != nullptr) map->Clear();
  }
  changed_schema_oids_.Release();
}

void KvObjCache::SetDataAccessMode(int32_t mode) {
  // 99 is mode 0 with the commit checks off; any other mode turns them back on.
  commit_checks_off_ = mode == 99 ? 1 : 0;
  data_access_mode_ = mode == 99 ? 0 : mode;
  if (data_access_mode_ == 2) {
    for (KvOwnedPtrMap*& map : tran_name_maps_) {
      // Setting mode 2 again keeps the maps and their contents. If an allocation fails the entry
      // stays null, which is why the clearing loops test for it.
      if (map != nullptr) continue;
      map = new (std::nothrow) KvOwnedPtrMap(kTransactionNameMapBuckets);
      // Values are stored as void pointers, so the map needs this to delete each KvPtrArray with
      // its real type.
      if (map != nullptr) map->SetDeleter([](void* owners) { delete static_cast<KvPtrArray*>(owners); });
    }
    return;
  }
  // The per-transaction schema tables exist only in mode 2.
  for (KvOwnedPtrMap*& map : tran_name_maps_) {
    delete map;
    map = nullptr;
  }
}

// ---- Object manager hooks: defaults --------------------------------------------------

KvStatus KvObjCache::RunBeforeUpdateDaemon(KvObjHandle*, KvOid) { return STS_KORVANE_SUCCESS; }

KvStatus KvObjCache::StoreAttributeValue(KvObjHandle*, KvValueSlot* slot, const KvValueSlot* new_value) {
  // A missing or null new value is a success that leaves the slot as it was; it does not set the
  // slot to null.
  if (new_value == nullptr || new_value->IsNull()) return STS_KORVANE_SUCCESS;
  // The slot gets a value of its own: the caller keeps and frees new_value.
  const KvValueType* type = new_value->type;
  KvValueBuffer* stream = ObjectStream();
  // The copy goes through the value's type: Duplicate and Dimensions produce temporaries, Assign
  // builds the field from them, and both are freed here whether or not Assign succeeded.
  void* copy = type->Duplicate(&new_value->value, stream, nullptr);
  uint32_t* dims = type->Dimensions(&new_value->value);
  KvValueField field{};
  const KvStatus st = type->Assign(&field, copy, type->Rank(&new_value->value), dims, stream, 0);
  std::free(copy);
  std::free(dims);
  if (!KV_STS_SUCCESS(st)) return st;
  // The slot is written only after Assign succeeded, so a failure leaves its type and value
  // unchanged.
  slot->type = type;
  slot->value = field;
  return STS_KORVANE_SUCCESS;
}

KvStatus KvObjCache::CheckAttributeValue(KvObjHandle* attribute, KvValueSlot* slot, KvObjHandle* owner) {
  // Other kinds pass without a check; the test also guards the cast below.
  if (attribute->Kind() != kKvKindAttribute) return STS_KORVANE_SUCCESS;
  return static_cast<KvPropertyObj*>(attribute)->CheckValue(this, slot, owner);
}

KvStatus KvObjCache::LoadProperty(KvOid property, KvObjHandle** object) {
  return FetchObject(property, object, 0);
}

// ---- Server side: defaults over the transfer buffer ----------------------------------

KvStatus KvObjCache::BeginObjectRead(KvOid oid, KvReadPart part, KvOid* class_oid, uint64_t* size) {
  KvStatus st;
  // Each variant uses lookup_option_, which is why ObtainClass sets it to 0 around its fetch. The
  // size becomes known only once the read has begun.
  switch (part) {
    case KvReadPart::kAttributes:
      st = InitReadObjectAttributes(oid, class_oid, lookup_option_);
      break;
    case KvReadPart::kRelationships:
      st = InitReadObjectRelationships(oid, class_oid, lookup_option_);
      break;
    default:
      st = InitReadObjectComplete(oid, class_oid, lookup_option_);
      break;
  }
  *size = KvTransferBuffer::ObjectSize();
  return st;
}

KvStatus KvObjCache::ReadObjectClass(KvOid oid, KvOid* class_oid) {
  // The call works in place: the oid goes in, and the oid of its class comes back in the same
  // variable.
  uint32_t in_out = oid;
  const KvStatus st = GetObjectsClasses(&in_out, 1, lookup_option_);
  *class_oid = in_out;
  return st;
}

KvStatus KvObjCache::BeginObjectsRead(KvOid* oids, uint32_t count, uint32_t read_flag) {
  return InitReadFullObjects(oids, count, read_flag);
}

KvStatus KvObjCache::NextObject(KvOid* oid, KvOid* class_oid, int* more) {
  return NextObjectHeader(oid, class_oid, more);
}

// End of stream is turned into success with *ended set, so the caller can still use the oids
// delivered along with it. Other statuses pass through unchanged.
KvStatus KvObjCache::ClassEnumerationStart(KvOid class_oid, KvOid* oids, int32_t* count, int32_t* handle,
                                           int* ended) {
  const KvStatus st = ClassEnumStart(TransactionHandle(), ReadTime(), handle, class_oid, oids, count, 0);
  *ended = IsEndOfStream(st) ? 1 : 0;
  return *ended ? STS_KORVANE_SUCCESS : st;
}

KvStatus KvObjCache::ClassEnumerationNext(int32_t handle, KvOid* oids, int32_t* count, int* ended) {
  // The server's end arrives as a status here too and is reported in the same way, so the caller's
  // loop treats first and later batches alike.
  const KvStatus st = ClassEnumMany(static_cast<uint32_t>(handle), oids, count);
  *ended = IsEndOfStream(st) ? 1 : 0;
  return *ended ? STS_KORVANE_SUCCESS : st;
}

void KvObjCache::ClassEnumerationEnd(int32_t handle) { ClassEnumEnd(static_cast<uint32_t>(handle)); }

// Goes through the header fetch, so the object is cached afterwards, without its blocks if it was
// not there before. A deleted object gives an error and leaves *class_oid untouched.
KvStatus KvObjCache::FetchEntryClass(KvOid oid, KvOid* class_oid) {
  KvObjHandle* object = nullptr;
  const KvStatus st = FetchHeader(oid, &object, 0);
  if (!KV_STS_SUCCESS(st)) return st;
  return object->GetClassOid(class_oid);
}

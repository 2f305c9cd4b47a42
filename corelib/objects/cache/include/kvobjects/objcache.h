// Object cache of a connection: the layer of the connection above the transfer buffer
// that holds the client objects, fetches objects from the server in the amount a caller
// needs, keeps the transaction's lists of changed and pending objects, and decodes the
// objects the server sends.
//
// Ownership: every client object in the tables belongs to the cache; fetch forms hand out
// borrowed pointers valid until the object is dropped (end of transaction for ordinary
// instances, cache emptied for schema objects).
//
// Failures: every failure is formatted into the calling thread's error record and its
// code returned; a decoding failure may leave objects decoded before it installed.
//
// Threading: none; the connection is used by one thread at a time.
#ifndef KVOBJECTS_OBJCACHE_H
#define KVOBJECTS_OBJCACHE_H

#include <cstdint>
#include <vector>

#include "kvbase/hashmaps.h"
#include "kvbase/status.h"
#include "kvobjects/cachedobj.h"
#include "kvobjects/collections.h"
#include "kvobjects/displayname.h"
#include "kvobjects/epchangemap.h"
#include "kvobjects/metaschema.h"
#include "kvobjects/ptrarray.h"
#include "kvobjects/transferbuffer.h"
#include "kvobjects/valuebuffer.h"

class KvClassBase;

// What a server read brings.
enum class KvReadPart { kComplete, kAttributes, kRelationships };

// Tables of the decoded blocks of one object.
struct KvDecodedBlocks {
  KvValueTable* values = nullptr;       // null when the reply held no attribute block
  KvRelTable* relationships = nullptr;  // null when the reply held no relationship block
  void Free();
};

// Decoders of the object encoding. `stream` yields the reply's bytes; `limit` is the
// number of bytes the object holds (UINT64_MAX when only the stream bounds them). Counts
// and lengths beyond the bytes left fail with INTERNALERROR and nothing more is read.
//
// The blocks of a reply for one object: tagged blocks while bytes remain.
KvStatus KvDecodeObjectBlocks(KvValueBuffer* stream, uint64_t limit, KvDecodedBlocks* out);
// The blocks of one object of a reply for several: an optional ATT block, then a REL block.
KvStatus KvDecodeListedObjectBlocks(KvValueBuffer* stream, uint64_t limit, KvDecodedBlocks* out);

// Writes the class entry of a class with instances created or deleted in the transaction
// (nothing for a class without either).
KvStatus KvWriteClassEntry(KvObjCache* cache, KvClassBase* class_object);

class KvObjCache : public KvTransferBuffer {
 public:
  static constexpr uint32_t kTableBuckets = 0x4000;
  static constexpr uint32_t kDefaultTransferSize = 65064;

  explicit KvObjCache(uint32_t transfer_size = kDefaultTransferSize);
  ~KvObjCache() override;

  // Lookups.
  bool LookupOptionSet() const { return lookup_option_ == 1; }
  uint32_t LookupOption() const { return lookup_option_; }
  void SetLookupOption(uint32_t option) { lookup_option_ = option; }
  // From the instance table, else the schema table; null when absent.
  KvObjHandle* Lookup(KvOid oid) const;
  // As Lookup; OBJECTDELETED for an object deleted in the transaction. *object null
  // (SUCCESS) when not cached.
  KvStatus Find(KvOid oid, KvObjHandle** object) const;
  KvObjHandle* LookupKind(KvOid oid, int32_t kind) const;
  // Records the kind and links the object into the table of that kind; the cache owns it.
  void Insert(KvObjHandle* object, int32_t kind);
  // Grows whenever the cache destroys objects: a handle kept while it had one value may
  // be gone once it has another.
  uint64_t DestroyedCount() const { return destroyed_count_; }
  // Memory of the ordinary instances the cache makes, created or read.
  KvBlockPool* CreatedObjectPool() { return &created_objects_; }
  // Unlinks and destroys the object (schema table first in data access mode 2, else
  // only the instance table).
  void Remove(KvOid oid);

  // Whether an ordinary instance may be freed before the transaction ends: it carries no
  // unsent creation, deletion or change.
  static bool ReleasableInstance(const KvObjHandle* object);
  // Frees every ordinary instance that ReleasableInstance allows; returns how many.
  int32_t FreeUnchangedInstances();
  // The cached ordinary instances whose changes the server holds and that hold nothing
  // unsent: changed or created in the transaction and sent since, not deleted.
  std::vector<KvObjHandle*> SentInstances() const;
  // Reads `object` again whole and replaces its values and relationships with what the
  // server holds now; the object keeps its place in the cache and in the transaction's
  // lists. A failed read leaves the object as it was.
  KvStatus ReloadBlocks(KvObjHandle* object);

  // Fetch forms. freeze 1 gives an object made or completed by the fetch freeze byte 1.
  KvStatus FetchObject(KvOid oid, KvObjHandle** object, int freeze);
  KvStatus FetchWithAttributes(KvOid oid, KvObjHandle** object, int freeze);
  KvStatus FetchWithRelationships(KvOid oid, KvObjHandle** object, int freeze);
  KvStatus FetchHeader(KvOid oid, KvObjHandle** object, int freeze);
  KvStatus FetchUnloaded(KvOid oid, KvObjHandle** object, int freeze);
  // Loads whatever block of a cached object is missing.
  KvStatus LoadMissingBlocks(KvObjHandle* object, int freeze);
  // Reads every object not yet cached in one exchange; the array is compacted in place
  // to the objects that were not cached and *count lowered.
  KvStatus LoadObjects(KvOid* oids, int32_t* count);
  // Encoded size of a fully loaded cached object, else the size the server reports.
  KvStatus ObjectSize(KvOid oid, uint32_t* size);
  // Reads every instance of class_oid (class enumeration batches, each read in one
  // exchange) and places them: a complete cached object keeps its state, another cached
  // object takes the blocks read (freeze byte 1 when freeze is set), the others are made
  // once their class is cached.
  KvStatus LoadClassInstances(KvOid class_oid, int freeze);
  // Reads the 65 predefined objects (identifiers already in PredefinedOid) in one exchange.
  KvStatus LoadPredefinedObjects(int freeze);

  // Installs decoded blocks with load state new_state (1 to 4); runs OnLoad when the
  // object becomes complete. The tables are taken over (set to null in blocks).
  KvStatus InstallBlocks(KvObjHandle* object, uint32_t new_state, KvDecodedBlocks* blocks);

  // Transaction bookkeeping.
  void MarkAttributesChanged(KvObjHandle* object) { MarkChanged(object, kKvStAttributesChanged); }
  void MarkRelationshipsChanged(KvObjHandle* object) { MarkChanged(object, kKvStRelationshipsChanged); }
  // End of a transaction or version access.
  void DropTransactionObjects(int keep_schema);
  // Disconnect, meta-schema reload, switching to modes 1 and 2.
  void EmptyAll();
  // Records a class with instances created or deleted in the transaction (ascending
  // identifier order, each once).
  void NoteClassWithChanges(KvClassBase* class_object);

  // Data access mode 0, 1 or 2; 99 is kept as 0 with the commit checks off.
  void SetDataAccessMode(int32_t mode);
  int32_t DataAccessMode() const { return data_access_mode_; }
  int CommitChecksOff() const { return commit_checks_off_; }

  // Predefined objects.
  KvOid PredefinedOid(int32_t index) const {
    return index >= 0 && index < kKvPredefinedSlots ? predefined_[index] : 0;
  }
  void SetPredefinedOid(int32_t index, KvOid oid) {
    if (index >= 0 && index < kKvPredefinedSlots) predefined_[index] = oid;
  }
  KvObjHandle* Predefined(int32_t index) const { return Lookup(PredefinedOid(index)); }

  // Name maps of schema kinds 0 to 9 (names compared ignoring case); null for other kinds.
  CharPtrU32HashMap* SchemaNameMap(int32_t kind) const {
    return kind >= 0 && kind < kKvSchemaKinds ? name_maps_[kind] : nullptr;
  }

  // The next stretch of the display-name ring.
  char* DisplayNameArea(uint32_t size) { return display_names_.Take(size); }
  const KvDisplayNameRing& DisplayNames() const { return display_names_; }

  // The stream the object encoding reads and writes.
  virtual KvValueBuffer* ObjectStream();

  // Lists of the transaction.
  std::vector<KvObjHandle*>& ChangedObjects() { return changed_objects_; }
  std::vector<KvObjHandle*>& UpdateList() { return update_list_; }
  std::vector<KvObjHandle*>& ChangedSchemaList() { return changed_schema_; }
  std::vector<KvObjHandle*>& CreatedSchemaList() { return created_schema_; }
  std::vector<KvObjHandle*>& DeletedSchemaList() { return deleted_schema_; }
  std::vector<KvObjHandle*>& IndexEntryObjects() { return index_entry_objects_; }
  std::vector<KvObjHandle*>& ExternalNameList() { return external_names_; }
  std::vector<KvClassBase*>& ClassesWithChanges() { return classes_with_changes_; }
  KvPtrArray& ChangedSchemaOids() { return changed_schema_oids_; }
  KvEpChangeList& PendingEntryPoints() { return pending_entry_points_; }
  int32_t InstanceCount() const { return instance_count_; }
  int32_t SchemaCount() const { return schema_count_; }

  // Connection options kept on this layer.
  int32_t buffer_choice_ = 0;
  uint32_t second_buffer_size_ = 64 * 1024;
  uint32_t first_buffer_size_ = 64 * 1024;
  uint32_t transfer_size_;
  int32_t option_values_[2] = {-1, -1};

  // What the object manager decides for the object model; the object manager overrides.
  // Whether the daemons of the meta-schema are suppressed for the current change.
  virtual bool DaemonsSuppressed() const { return false; }
  // Runs the before-update daemon of attribute on object; SUCCESS when none.
  virtual KvStatus RunBeforeUpdateDaemon(KvObjHandle* object, KvOid attribute);
  // Lets the attribute store a copy of new_value into the null slot (the attribute
  // meta-object's job; the default copies the value as it is).
  virtual KvStatus StoreAttributeValue(KvObjHandle* object, KvValueSlot* slot, const KvValueSlot* new_value);
  // Loads a property object; OBJECTNOTFOUND or OBJECTDELETED when it no longer exists.
  virtual KvStatus LoadProperty(KvOid property, KvObjHandle** object);
  // The attribute value check of the attribute meta-object on one slot of owner (an
  // attribute's own CheckValue; other objects accept every value).
  virtual KvStatus CheckAttributeValue(KvObjHandle* attribute, KvValueSlot* slot, KvObjHandle* owner);
  // Per-transaction owner lists of names borne by several attributes (kind 2) or
  // relationships (kind 3); null outside data access mode 2.
  KvOwnedPtrMap* OwnerLists(int32_t kind) const {
    return kind == kKvKindAttribute      ? tran_name_maps_[0]
           : kind == kKvKindRelationship ? tran_name_maps_[1]
                                         : nullptr;
  }
  // Whether the predefined schema is being loaded (names then need no server lookup).
  virtual bool LoadingPredefinedSchema() const { return false; }

 protected:
  // Server side of fetching; the defaults use the transfer buffer, tests replace them.
  // Starts reading one object; *size receives the bytes the object holds.
  virtual KvStatus BeginObjectRead(KvOid oid, KvReadPart part, KvOid* class_oid, uint64_t* size);
  // The class of one object.
  virtual KvStatus ReadObjectClass(KvOid oid, KvOid* class_oid);
  // Starts reading several complete objects; NextObject walks them.
  virtual KvStatus BeginObjectsRead(KvOid* oids, uint32_t count, uint32_t read_flag);
  virtual KvStatus NextObject(KvOid* oid, KvOid* class_oid, int* more);
  // Class enumeration: the first batch (up to *count identifiers in, the number given
  // out), the next ones, and the end. *ended is set once the server has given the last.
  virtual KvStatus ClassEnumerationStart(KvOid class_oid, KvOid* oids, int32_t* count, int32_t* handle,
                                         int* ended);
  virtual KvStatus ClassEnumerationNext(int32_t handle, KvOid* oids, int32_t* count, int* ended);
  virtual void ClassEnumerationEnd(int32_t handle);

  KvStatus FetchEntryClass(KvOid oid, KvOid* class_oid) override;

 private:
  class TransferStream;
  enum class FetchForm { kComplete, kAttributes, kRelationships, kHeader, kUnloaded };

  KvStatus Fetch(KvOid oid, FetchForm form, KvObjHandle** object, int freeze);
  // Fetch of an object not in the cache.
  KvStatus FetchUncached(KvOid oid, FetchForm form, KvObjHandle** object, int freeze);
  KvStatus ReadBlocks(KvObjHandle* object, KvReadPart part, int freeze);
  // The stored blocks of `part` of a cached object, read from the server and decoded into
  // *blocks; nothing is left in *blocks after a failure.
  KvStatus ReadStoredBlocks(const KvObjHandle* object, KvReadPart part, KvDecodedBlocks* blocks);
  KvStatus ObtainClass(KvOid class_oid, KvObjHandle** class_object);
  KvStatus MakeObject(KvOid oid, KvOid class_oid, KvObjHandle** object);
  void MarkChanged(KvObjHandle* object, uint32_t bit) {
    // A new object not yet written, or one already listed as changed, only gains the bit.
    const uint32_t state = object->State();
    const uint32_t creation = state & (kKvStNew | kKvStCreationWritten);
    if (creation == kKvStNew ||
        (creation == 0 && (state & kKvStInUpdateList) != 0 &&
         (state & (kKvStAttributesChanged | kKvStRelationshipsChanged)) != 0)) {
      object->SetStateBits(bit);
      return;
    }
    MarkChangedAndList(object, bit);
  }
  // MarkChanged's steps where the object joins a list or ends its creation.
  void MarkChangedAndList(KvObjHandle* object, uint32_t bit);
  // Unlinks the object from the table of its kind and destroys it.
  void Discard(KvObjHandle* object);
  void DestroyTable(KvCachedObj** table, int32_t* count);
  // Drops the index keys the objects of a table recorded in the transaction.
  void ForgetIndexKeys(KvCachedObj* const* table, int32_t count);
  void ReleaseClassLists();
  void ClearNameMaps();
  // Bucket counts: the schema table keeps kTableBuckets; the instance table doubles
  // when its chains would grow past two objects on average, so that lookups stay short
  // however many objects a transaction holds, and is made small again when emptied.
  uint32_t BucketsOf(KvCachedObj* const* table) const {
    return table == instances_ ? instance_buckets_ : kTableBuckets;
  }
  uint32_t BucketIn(KvCachedObj* const* table, KvOid oid) const { return oid & (BucketsOf(table) - 1); }
  void GrowInstanceTable();

  KvOwnedPtrMap* tran_name_maps_[2] = {nullptr, nullptr};  // attributes, relationships
  int commit_checks_off_ = 0;
  CharPtrU32HashMap* name_maps_[kKvSchemaKinds] = {};
  KvPtrArray changed_schema_oids_;
  KvOid predefined_[kKvPredefinedSlots] = {};
  uint64_t destroyed_count_ = 0;
  KvCachedObj** instances_;  // instance_buckets_ chains
  uint32_t instance_buckets_ = kTableBuckets;
  KvCachedObj** schema_;     // kTableBuckets chains
  int32_t instance_count_ = 0;
  int32_t schema_count_ = 0;
  KvEpChangeList pending_entry_points_;
  std::vector<KvObjHandle*> changed_objects_;
  std::vector<KvObjHandle*> update_list_;
  std::vector<KvObjHandle*> changed_schema_;
  std::vector<KvObjHandle*> created_schema_;
  std::vector<KvObjHandle*> deleted_schema_;
  std::vector<KvObjHandle*> index_entry_objects_;
  std::vector<KvObjHandle*> external_names_;
  int32_t data_access_mode_ = 0;
  uint32_t lookup_option_ = 0;
  std::vector<KvClassBase*> classes_with_changes_;
  KvDisplayNameRing display_names_;
  TransferStream* transfer_stream_ = nullptr;
  KvBlockPool created_objects_{sizeof(KvCreatedInstanceObj)};
};

#endif  // KVOBJECTS_OBJCACHE_H

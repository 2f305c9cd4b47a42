// Client objects: the in-memory form of every database object a connection touches, with
// its state word, its table of attribute values (value slots) and its table of
// relationship values with their change lists, and the writing of an object into the
// transfer buffer at commit.
//
// Ownership: a client object belongs to its connection's cache, which alone creates and
// destroys it. A value slot owns its value through its descriptor; a relationship value
// owns its lists.
//
// Threading: none; client objects are used by the one thread that uses the connection.
#ifndef KVOBJECTS_CACHEDOBJ_H
#define KVOBJECTS_CACHEDOBJ_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "kvbase/status.h"
#include "kvobjects/changepairs.h"
#include "kvobjects/errstate.h"
#include "kvobjects/metaschema.h"
#include "kvobjects/ptrarray.h"
#include "kvobjects/valuetype.h"

class KvObjCache;
class KvObjHandle;
class KvClassBase;
class KvClassObj;
class KvAttributeObj;
class KvRelationshipObj;
class KvValueBuffer;
class CharPtrU32HashMap;
struct KvKeyRecord;

// Load states (state word bits 0-7).
enum KvLoadState : uint32_t {
  kKvLoadNothing = 0,
  kKvLoadClass = 1,          // only the class is known
  kKvLoadAttributes = 2,     // attribute block loaded
  kKvLoadRelationships = 3,  // relationship block loaded
  kKvLoadComplete = 4,       // both loaded, or the object is new
};

// State word bits.
constexpr uint32_t kKvLoadMask = 0xFFu;
constexpr uint32_t kKvFreezeShift = 8;
constexpr uint32_t kKvFreezeMask = 0xFF00u;
constexpr uint32_t kKvStPredefined = 1u << 18;
constexpr uint32_t kKvStDeleted = 1u << 19;  // deleted in the transaction
constexpr uint32_t kKvStNew = 1u << 20;      // created, not yet written
constexpr uint32_t kKvStCreationWritten = 1u << 21;
constexpr uint32_t kKvStInUpdateList = 1u << 22;
constexpr uint32_t kKvStAttributesChanged = 1u << 23;
constexpr uint32_t kKvStRelationshipsChanged = 1u << 24;
constexpr uint32_t kKvStBeingDeleted = 1u << 25;
constexpr uint32_t kKvStSchemaRead = 1u << 26;
constexpr uint32_t kKvStSubclassBits = 0xF8000000u;  // bits 27-31, kept for subclasses

// Change states of value slots and relationship values (bits 4-7 of their state).
enum KvChangeState : uint32_t {
  kKvUnchanged = 0,
  kKvChangeSet = 1,       // set in the transaction
  kKvChangeModified = 2,  // slots: update and daemons done; relationships: all successors removed
  kKvChangeGone = 3,      // the property no longer exists
  kKvChangeUpdating = 4,  // an update of the slot is running
};

// Slot flag of a value read from the server or set up by the bootstrap.
constexpr uint32_t kKvSlotFromServer = 1;
// Relationship value flags (low nibble).
constexpr uint32_t kKvRelComplete = 1;     // the successor list is complete
constexpr uint32_t kKvRelChangesOnly = 2;  // made without the relationship block: only changes count

// One attribute value of an object. Trivially copyable: a byte-wise copy shares the value,
// and exactly one of the two may release it.
struct KvValueSlot {
  KvOid attribute;
  uint32_t state;           // bits 0-3 creation flags, bits 4-7 change state
  const KvValueType* type;  // descriptor of the value held; KV_NULL for a null value
  KvValueField value;       // the value or a block owned through the descriptor

  // Descriptor of type_code from the value-type table, value word 0.
  void Init(KvOid attribute_oid, KvType type_code, uint32_t flags);
  // The same with the descriptor already at hand.
  void Init(KvOid attribute_oid, const KvValueType* descriptor, uint32_t flags) {
    attribute = attribute_oid;
    state = flags & 0xFu;
    type = descriptor;
    value.i64 = 0;
  }
  // Empties a list value, releases the value and makes the slot null.
  void SetNull(KvValueBuffer* buffer);
  // Releases the value without making the slot null.
  void Release();

  uint32_t ChangeState() const { return (state >> 4) & 0xFu; }
  void SetChangeState(uint32_t change) { state = (state & ~0xF0u) | ((change & 0xFu) << 4); }
  void MarkModified() { SetChangeState(kKvChangeModified); }
  void MarkUpdating() { SetChangeState(kKvChangeUpdating); }
  void MarkGone() { SetChangeState(kKvChangeGone); }

  // Only the KV_NULL descriptor carries the null code; value word 1 marks the slot null.
  bool IsNull() const { return value.i64 == 1 && type->code() == kKvNull; }
  // Neither null nor of a property that no longer exists.
  bool IsValid() const { return !IsNull() && ChangeState() != kKvChangeGone; }
  KvType TypeCode() const { return type->code(); }
  void* ValueData() const { return type->Data(&value); }
  uint32_t DataSize(int32_t encoding) const { return type->DataSize(&value, encoding); }
  // Bytes of the value in the transfer buffer after its header word.
  uint32_t WireSize() const { return type->WireSize(&value); }
};

// The slot that lookups return for an attribute without a slot: null, never valid.
const KvValueSlot* KvSharedEmptySlot();

// Attribute values of one object, in the order they were added. The first few slots live
// inside the table, so that an object of a small class needs no slot block of its own;
// slot pointers stay valid until the table next grows.
class KvValueTable {
 public:
  KvValueTable() = default;
  ~KvValueTable();
  KvValueTable(const KvValueTable&) = delete;
  KvValueTable& operator=(const KvValueTable&) = delete;

  int32_t Count() const { return count_; }
  KvValueSlot* At(int32_t i) { return &slots_[i]; }
  const KvValueSlot* At(int32_t i) const { return &slots_[i]; }
  KvValueSlot* Find(KvOid attribute) {
    for (int32_t i = 0; i < count_; ++i) {
      if (slots_[i].attribute == attribute) return &slots_[i];
    }
    return nullptr;
  }
  // Appends an initialised slot; null (table unchanged) when it cannot grow.
  KvValueSlot* Add(KvOid attribute, KvType type_code, uint32_t flags) {
    if (count_ == capacity_ && !Grow()) return nullptr;
    KvValueSlot* slot = &slots_[count_++];
    slot->Init(attribute, type_code, flags);
    return slot;
  }
  // A new table sharing every value with this one (byte-wise copies of the slots); the
  // caller must Forget() one of the two before destroying both. Null when out of memory.
  KvValueTable* ShallowCopy() const;
  // Drops the slots without releasing their values.
  void Forget();
  // Takes over the slots and values of other, which is left empty. REQUIRES: this table
  // is empty.
  void TakeSlotsOf(KvValueTable* other);
  // Releases every value and drops the slots: the table is empty again.
  void Clear();

 private:
  static constexpr int32_t kInlineSlots = 4;
  bool IsInline() const { return slots_ == inline_; }
  // Room for one more slot, doubling the capacity so that decoding stays linear. false
  // (table unchanged) when out of memory.
  bool Grow();

  KvValueSlot* slots_ = inline_;  // inline_ or a malloc'ed block
  int32_t count_ = 0;
  int32_t capacity_ = kInlineSlots;
  KvValueSlot inline_[kInlineSlots];
};

// What one addition or removal of a successor did to a relationship value, so that a
// failed change can take it back exactly (KvRelValue::TakeBack).
struct KvRelStep {
  KvOid successor = 0;
  bool added = false;         // an addition, else a removal
  int32_t list_at = -1;       // its place in the successor list; -1 when the list was left alone
  bool noted = false;         // whether the change lists took it
  int32_t cancelled_at = -1;  // place of the opposite change it cancelled; -1 when recorded
};

// The successors of one relationship of an object, with the changes of the transaction.
class KvRelValue {
 public:
  KvRelValue(KvOid relationship, uint32_t flags);
  ~KvRelValue();
  KvRelValue(const KvRelValue&) = delete;
  KvRelValue& operator=(const KvRelValue&) = delete;

  // A complete list of the given successors in order. false when out of memory.
  bool InitPredefined(int32_t count, const KvOid* successors);
  // Appended when the list is complete; recorded as added (cancelling a removal).
  // The optional step receives what was done, also when the call fails part way.
  bool AddSuccessor(KvOid successor, KvRelStep* step = nullptr);
  // where 1 first, 2 after `other` (last when other is absent), 3 last; recorded as added.
  bool InsertSuccessor(KvOid successor, int32_t where, KvOid other, KvRelStep* step = nullptr);
  // Removed from a complete list; recorded as removed (cancelling an addition).
  bool RemoveSuccessor(KvOid successor, KvRelStep* step = nullptr);
  // Marks the value emptied (change state 2), keeps a copy of the list, then removes
  // every successor from the removal start on. Keeping the inverse relationships in step
  // belongs to the property operations, which walk Copy() afterwards. Each removal made
  // is appended to steps when given.
  bool RemoveSuccessorsFrom(std::vector<KvRelStep>* steps = nullptr);
  // Takes back one step of this value; every later step must have been taken back first.
  // false only when a list could not grow.
  bool TakeBack(const KvRelStep& step);
  // Whether the value may change: in data access mode 2 its relationship must have an
  // inverse (INVALREL); no cached successor may be frozen (FROZENOBJECT).
  KvStatus CheckModifiable(KvObjCache* cache, KvObjHandle* owner);
  // Library-allocated copy of the successors (null when empty); the caller frees it.
  KvOid* CopySuccessors() const;
  // Merges a relationship block read from the server: the successors read that were
  // neither added nor removed in the transaction, then every added successor not yet
  // present. The list becomes complete; an empty result marks the value emptied.
  bool MergeLoaded(int32_t count, const KvOid* successors);
  // Makes a list that was not complete complete with the added successors appended.
  bool CompleteWithAdded();
  // After the value was written: forgets the change lists; an emptied value also frees
  // its list and is marked cleared on the server.
  void AfterWrite();

  // Options from the relationship meta-object, needed to write the value.
  void SetOptions(int preserve_order, int32_t min, int32_t max);

  KvOid Relationship() const { return relationship_; }
  uint32_t Flags() const { return state_ & 0xFu; }
  bool IsComplete() const { return (state_ & kKvRelComplete) != 0; }
  void SetComplete() { state_ = (state_ & ~0xFu) | kKvRelComplete; }
  uint32_t ChangeState() const { return (state_ >> 4) & 0xFu; }
  void SetChangeState(uint32_t change) { state_ = (state_ & ~0xF0u) | ((change & 0xFu) << 4); }
  bool IsEmptied() const { return ChangeState() == kKvChangeModified; }
  int ClearedOnServer() const { return cleared_on_server_; }
  int OptionsCached() const { return options_cached_; }
  int PreserveOrder() const { return preserve_order_; }
  int32_t CardinalityMin() const { return card_min_; }
  int32_t CardinalityMax() const { return card_max_; }
  int32_t RemovalStart() const { return removal_start_; }
  void SetRemovalStart(int32_t start) { removal_start_ = start; }

  // Read only: every change of the list goes through the operations above, which keep
  // the membership index of a long list in step.
  const KvPtrArray& Successors() const { return successors_; }
  // The list itself, changed as stored values (no change is recorded); the membership
  // index is dropped, to be built again at the next lookup.
  KvPtrArray& MutableSuccessors() {
    members_.reset();
    return successors_;
  }
  const KvPtrArray& Added() const { return changes_.Added(); }
  const KvPtrArray& Removed() const { return changes_.Removed(); }
  // The list as it was when RemoveSuccessorsFrom emptied it.
  int32_t CopyCount() const { return copy_count_; }
  const KvOid* Copy() const { return copy_; }
  // A short list is searched; a long one answers from a membership index built at its
  // first lookup, so that adding successors one at a time, each checked first, stays
  // linear in the length of the list.
  bool Contains(KvOid successor) const;

 private:
  friend class KvObjHandle;
  KvOid relationship_;
  uint32_t state_;             // bits 0-3 flags, bits 4-7 change state
  KvArrayPair changes_;        // successors added and removed since load
  int cleared_on_server_ = 0;  // 1 once an emptied value has been written
  int options_cached_ = 0;     // 1 once the three options below are filled
  int preserve_order_ = 0;
  int32_t card_min_ = 0;
  int32_t card_max_ = -1;
  int32_t removal_start_ = 0;
  int32_t copy_count_ = 0;
  KvOid* copy_ = nullptr;  // malloc'ed
  KvPtrArray successors_;
  // Occurrences of each successor of a long list, once Contains met it; dropped when the
  // list is replaced wholesale.
  mutable std::unique_ptr<std::unordered_map<KvOid, int32_t>> members_;

  // Keeps the index, when there is one, in step with one successor joining or leaving.
  void NoteMember(KvOid successor, int32_t change) const;
  // Removes copy_[start..] as RemoveSuccessor one successor after another would (each
  // by its first occurrence, its steps alike), in one pass over the list and the change
  // lists. false, nothing changed, when memory runs out.
  bool RemoveTailAtOnce(int32_t start, std::vector<KvRelStep>* steps);
};

// The value that lookups return for a relationship without a value: empty and complete.
KvRelValue* KvSharedEmptyRelValue();

// Relationship values of one object.
class KvRelTable {
 public:
  KvRelTable() = default;
  ~KvRelTable();
  KvRelTable(const KvRelTable&) = delete;
  KvRelTable& operator=(const KvRelTable&) = delete;

  int32_t Count() const { return count_; }
  // REQUIRES: 0 <= i < Count().
  KvRelValue* At(int32_t i) const { return values_[i]; }
  KvRelValue* Find(KvOid relationship) const;
  // Appends a value the table then owns; false (value not taken) when it cannot grow.
  bool Adopt(KvRelValue* value);
  // Hands value i to the caller and closes the gap. REQUIRES: 0 <= i < Count().
  KvRelValue* Detach(int32_t i);

  KvOid LargestRelationship() const { return largest_rel_; }
  int32_t LargestCount() const { return largest_count_; }
  void SetLargest(KvOid relationship, int32_t count) {
    largest_rel_ = relationship;
    largest_count_ = count;
  }

 private:
  KvOid largest_rel_ = 0;  // relationship with most successors at the last full write
  int32_t largest_count_ = 0;
  KvRelValue** values_ = nullptr;  // malloc'ed
  int32_t count_ = 0;
  int32_t capacity_ = 0;  // entries allocated; grows by doubling
};

// The index keys an object's values gave when they were recorded, by index: what a
// later change of the object takes out of each index. Each set is one malloc'ed block
// (the pointers, then the records) that the table owns.
class KvIndexKeySets {
 public:
  struct Set {
    int32_t count = 0;
    KvKeyRecord** keys = nullptr;
  };

  KvIndexKeySets() = default;
  KvIndexKeySets(const KvIndexKeySets&) = delete;
  KvIndexKeySets& operator=(const KvIndexKeySets&) = delete;
  ~KvIndexKeySets();

  // The set recorded for `index`; null when none is.
  const Set* Find(KvOid index) const;
  // Records `set` for `index` (the table takes its block), freeing one recorded before.
  void Put(KvOid index, Set set);
  // Frees the set recorded for `index`, if any.
  void Erase(KvOid index);
  int32_t Count() const { return static_cast<int32_t>(sets_.size()); }

 private:
  std::map<KvOid, Set> sets_;
};

// Root of the client objects: what the cache needs to hold and find an object.
class KvCachedObj {
 public:
  KvCachedObj() = default;
  KvCachedObj(const KvCachedObj&) = delete;
  KvCachedObj& operator=(const KvCachedObj&) = delete;

  // Frees the value table, the relationship table and the per-object maps.
  virtual ~KvCachedObj();
  // A new object: sets its class, marks it new and complete.
  virtual KvStatus InitNew(KvObjCache* cache, KvObjHandle* class_object);
  // Runs once both blocks are installed.
  virtual KvStatus OnLoad(KvObjCache* cache);
  // Server structures of a schema object in data access mode 2.
  virtual KvStatus MakeServerStructures(KvObjCache* cache);
  virtual KvStatus UpdateServerStructures(KvObjCache* cache);
  virtual KvStatus UnmakeServerStructures(KvObjCache* cache);
  // Drops derived data the object keeps.
  virtual void ReleaseCaches();

  int32_t PredefinedIndex() const { return predefined_index_; }
  void SetPredefinedIndex(int32_t index) { predefined_index_ = index; }
  KvOid Oid() const { return oid_; }
  void SetOid(KvOid oid) { oid_ = oid; }
  uint32_t State() const { return state_; }
  void SetStateBits(uint32_t bits) { state_ |= bits; }
  void ClearStateBits(uint32_t bits) { state_ &= ~bits; }
  bool Has(uint32_t bit) const { return (state_ & bit) != 0; }
  uint32_t LoadState() const { return state_ & kKvLoadMask; }
  void SetLoadState(uint32_t load) { state_ = (state_ & ~kKvLoadMask) | (load & kKvLoadMask); }
  uint32_t Freeze() const { return (state_ & kKvFreezeMask) >> kKvFreezeShift; }
  void SetFreeze(uint32_t freeze) {
    state_ = (state_ & ~kKvFreezeMask) | ((freeze << kKvFreezeShift) & kKvFreezeMask);
  }
  int32_t Kind() const { return kind_; }
  void SetKind(int32_t kind) { kind_ = kind; }
  KvObjHandle* Class() const { return class_; }
  void SetClass(KvObjHandle* class_object) { class_ = class_object; }

  KvValueTable* Values() const { return values_; }
  KvRelTable* Relationships() const { return relationships_; }
  // Replaces the table (the old one is destroyed); the object owns the new one.
  void ReplaceValues(KvValueTable* table);
  // Replaces the table with the values of a table made elsewhere (a decoded one): they
  // move into the table inside the object where it has one, and that table is destroyed;
  // else as ReplaceValues. The caller no longer holds the table.
  void AdoptValues(KvValueTable* table);
  // An empty value table for ReplaceValues: the one the object carries inside it while
  // that is unused, else a new allocation. Null when out of memory. A table that is not
  // installed after all goes back through DiscardValueTable.
  KvValueTable* NewValueTable();
  void DiscardValueTable(KvValueTable* table);
  void ReplaceRelationships(KvRelTable* table);

  // The index keys recorded for the object (the property operations'), null when none
  // are. They belong to the object and go with it: an object read again, at whatever
  // address, starts without them.
  KvIndexKeySets* IndexKeys() const { return index_keys_.get(); }
  // The same, made when missing; null when out of memory.
  KvIndexKeySets* RecordedIndexKeys();
  void ForgetIndexKeys() { index_keys_.reset(); }

  // Hash chain of the cache's table.
  KvCachedObj* cache_next_ = nullptr;

 protected:
  // Room for a value table inside the object, for kinds that carry one; else null.
  virtual KvValueTable* InsideValueTable() { return nullptr; }

  int32_t predefined_index_ = kKvNotPredefined;
  KvValueTable* values_ = nullptr;
  KvRelTable* relationships_ = nullptr;
  KvObjHandle* class_ = nullptr;
  void* object_maps_[3] = {nullptr, nullptr, nullptr};  // reserved for attribute and property upkeep
  std::unique_ptr<KvIndexKeySets> index_keys_;
  KvOid oid_ = 0;
  uint32_t state_ = 0;
  int32_t kind_ = kKvKindInstance;
  bool values_inside_ = false;  // values_ is the object's InsideValueTable()
};

// What every client object answers: values, relationships, checks, names and encoding.
class KvObjHandle : public KvCachedObj {
 public:
  // The object's meta-schema checks before commit.
  virtual KvStatus Check(KvObjCache* cache);
  // The cache's name map of this object's kind; null when the kind has none.
  virtual CharPtrU32HashMap* NameMap(KvObjCache* cache);
  virtual KvStatus UpdateMehotdTable(KvObjCache* cache);
  // Two queries without a caller in the library; they answer 0.
  virtual int32_t ReservedQueryA(intptr_t argument);
  virtual int32_t ReservedQueryB(intptr_t argument);
  virtual KvStatus GetInternalFunction(KvObjCache* cache);
  // Whether a relationship accepts successors of class_object; 0 but for relationships.
  virtual int AcceptsSuccessorClass(KvObjCache* cache, KvObjHandle* class_object);
  // The text naming the object in messages: printed to stream (result null) or formatted
  // into the next stretch of the cache's display-name ring (valid until three more names
  // are taken).
  virtual const char* DisplayName(KvObjCache* cache, FILE* stream);
  virtual KvStatus UnsupportedOperation(KvObjCache* cache);

  // Class hooks: a class object answers itself, everything else null.
  virtual KvClassBase* AsClass() { return nullptr; }
  // Kind hooks for the hot paths: the object itself when it is a full class, attribute or
  // relationship object (or derives from one), else null; what a dynamic_cast answers.
  virtual KvClassObj* AsClassObject() { return nullptr; }
  virtual KvAttributeObj* AsAttributeObject() { return nullptr; }
  virtual KvRelationshipObj* AsRelationshipObject() { return nullptr; }

  // Values.
  KvStatus GetClassOid(KvOid* class_oid) const {
    *class_oid = class_ == nullptr ? 0 : class_->Oid();
    return STS_KORVANE_SUCCESS;
  }
  // The slot of attribute, or the shared empty slot.
  const KvValueSlot* ValueSlot(KvOid attribute) const;
  KvValueSlot* MutableValueSlot(KvOid attribute) { return values_ == nullptr ? nullptr : values_->Find(attribute); }
  // The own slot when valid; else the attribute's KvDefaultValue when valid; else the
  // default of KvDefaultValue itself. Never null.
  const KvValueSlot* EffectiveValue(KvObjCache* cache, KvOid attribute);
  // Appends a slot; null when out of memory.
  KvValueSlot* AddValueSlot(KvOid attribute, KvType type_code, uint32_t flags);
  // Takes over the value of a malloc'ed slot (flags 1); the given slot is freed without
  // its value.
  KvValueSlot* AdoptValueSlot(KvValueSlot* slot);
  // Takes over a relationship value; false (value kept by the caller) when out of memory.
  bool AdoptRelValue(KvRelValue* value);
  // Appends an empty relationship value; null when out of memory.
  KvRelValue* AddRelValue(KvOid relationship, uint32_t flags);
  // The value of relationship, or null.
  KvRelValue* RelValue(KvOid relationship) const;

  // Updates one attribute value for the meta-schema daemons: refuses an update of a slot
  // whose update is running (INVALMODIF), runs the attribute's before-update daemon
  // unless daemons are suppressed, then stores new_value through the cache.
  KvStatus UpdateValue(KvObjCache* cache, const KvValueSlot* new_value, KvOid attribute);
  // Marks every slot and relationship value whose property no longer exists as gone.
  KvStatus PruneMissingProperties(KvObjCache* cache);

  // True when the object has no value for relationship or none of oids is a successor;
  // else false with the first that is.
  bool NoneIsSuccessor(KvOid relationship, int32_t count, const KvOid* oids, KvOid* offender) const;
  // True when the object has no value for relationship or all of oids are successors;
  // else false with the first that is not.
  bool AllAreSuccessors(KvOid relationship, int32_t count, const KvOid* oids, KvOid* offender) const;

  // Encoding at commit (the cache's object stream).
  KvStatus WriteCreation(KvObjCache* cache);
  KvStatus WriteUpdate(KvObjCache* cache);
  KvStatus WriteAttributeBlock(KvObjCache* cache);
  KvStatus WriteRelationshipBlock(KvObjCache* cache);
  KvStatus WriteRelationshipChanges(KvObjCache* cache);
  // Bytes of the creation entry after the identifier: 4 + attribute block + relationship
  // block.
  uint32_t EncodedSize() const;
  uint32_t AttributeBlockSize() const;
  uint32_t RelationshipBlockSize() const;
  // After a commit sent the object: the change lists of its relationship values go.
  void AfterWrite();

  // The read check of a relationship on this object: *valid 1 when it is one of the
  // class's relationships or its inverse accepts the class as a successor class.
  KvStatus IsRelationshipValidFor(KvObjCache* cache, KvObjHandle* relationship, int* valid);
  // Adds every class of this property's KvAttributeOf (property_list kKvPdAttributeOf)
  // or KvRelationshipOf list, and all their subclasses, to the changed-schema identifiers.
  KvStatus MarkClasses(KvObjCache* cache, int32_t property_list);

  // Print of the object's values and relationships (KvCtxObjectPrint).
  KvStatus Print(KvObjCache* cache, FILE* stream);

  // The object's own KvName when it is a KV_STRING of 1 to 256 characters; else null.
  const char* OwnName(KvObjCache* cache) const;
};

// The kind hooks with a null object allowed (null in, null out).
inline KvClassObj* KvAsClassObject(KvObjHandle* object) {
  return object != nullptr ? object->AsClassObject() : nullptr;
}
inline KvAttributeObj* KvAsAttributeObject(KvObjHandle* object) {
  return object != nullptr ? object->AsAttributeObject() : nullptr;
}
inline KvRelationshipObj* KvAsRelationshipObject(KvObjHandle* object) {
  return object != nullptr ? object->AsRelationshipObject() : nullptr;
}

// Ordinary instances (kind 10) and the predefined name dictionary.
class KvInstanceObj : public KvObjHandle {};

// Memory for the objects a cache creates in bulk: blocks of one size cut in turn from
// chunks of many, a chunk released when its last block is freed. The objects of a
// transaction go together at its end, so chunks empty as a whole; the chunk being cut
// from stays for the next transaction. The first chunks in a row come from the heap;
// a pool that goes on filling chunks takes large blocks from the process's shared
// source (kvbase/largeblocks.h) instead, and gives the one it cuts from back there when
// it empties. A freed block is poisoned for the address sanitizer. Blocks find their
// chunk by themselves, so a block may be freed after the pool is gone (the chunk then
// goes with its last block).
//
// Threading: none; a pool belongs to one cache, used by one thread at a time.
class KvBlockPool {
 public:
  explicit KvBlockPool(size_t block_size);
  ~KvBlockPool();
  KvBlockPool(const KvBlockPool&) = delete;
  KvBlockPool& operator=(const KvBlockPool&) = delete;

  // A block of at least the pool's block size, 16-byte aligned; null when out of memory.
  void* Allocate();
  // Frees a block from any pool's Allocate.
  static void Free(void* block);

  struct Chunk;

 private:
  // A chunk to cut from next, heap or large by the chunks made in a row; null when out
  // of memory.
  Chunk* NewChunk();

  size_t stride_;               // block bytes with the chunk word in front, a multiple of 16
  uint32_t small_blocks_;       // blocks per heap chunk
  uint32_t large_blocks_;       // blocks per large chunk
  uint32_t chunks_in_row_ = 0;  // chunks made since the pool's chunk last emptied
  Chunk* current_ = nullptr;
};

// An ordinary instance made by a cache, created in its connection or read: its value
// table lives inside it, so that making one takes a single allocation, from the cache's
// pool. The table is the object's from its first value on, until a loaded or copied
// table replaces it.
class KvCreatedInstanceObj final : public KvInstanceObj {
 public:
  static void* operator new(size_t size, KvBlockPool* pool) noexcept;
  static void operator delete(void* block, KvBlockPool* pool) noexcept;
  static void operator delete(void* block) noexcept;

 protected:
  KvValueTable* InsideValueTable() override { return &inside_; }

 private:
  KvValueTable inside_;
};

#endif  // KVOBJECTS_CACHEDOBJ_H

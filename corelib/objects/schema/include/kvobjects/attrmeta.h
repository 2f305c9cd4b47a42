// The attribute meta-object: the client object of an attribute. It caches the attribute's
// type description, checks one value of any object against the attribute, refuses the
// changes to the attribute's own definition that would invalidate stored instances, and
// keeps the server structure of the attribute's entry-point dictionary.
//
// Derived data (type description, check and make-entry functions, index cache) is read on
// first need and kept for the life of the cached object; -1 in a function word records
// that there is none. The saved values (nullable flag, type description) hold the state
// before the first change of the transaction; the meta-schema daemons take them.
//
// Failures: every failure is formatted into the calling thread's error record and its
// code returned; nothing is undone.
//
// Threading: none; the object belongs to one connection's cache.
#ifndef KVOBJECTS_ATTRMETA_H
#define KVOBJECTS_ATTRMETA_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kvbase/status.h"
#include "kvobjects/metaobject.h"
#include "kvobjects/ptrarray.h"
#include "kvrpc/keydsc.h"

class KvClassObj;

// Check function of an attribute: (cache, argument count 6, value type code, copy of the
// value, rank, dimensions, attribute, object).
using KvAttributeCheck = KvStatus (*)(KvObjCache*, int32_t, int32_t, void*, int32_t, uint32_t*, KvOid, KvOid);

// Built-in before-update hook (daemon calling form: cache, argument count 2, object,
// property).
using KvAttributeHook = KvStatus (*)(KvObjCache*, int32_t, KvOid, KvOid);

class KvAttributeObj : public KvPropertyObj {
 public:
  // hooks: 0 (resolved from the attachment table on first use) or a built-in function.
  KvAttributeObj(KvOid oid, KvAttributeHook before_update, KvAttributeHook after_update);
  ~KvAttributeObj() override;
  KvAttributeObj* AsAttributeObject() override { return this; }

  KvStatus InitNew(KvObjCache* cache, KvObjHandle* class_object) override;
  // Registers the name in the attribute name map and takes the dictionary's make-entry
  // name when the dictionary's server structure exists.
  KvStatus OnLoad(KvObjCache* cache) override;
  KvStatus MakeServerStructures(KvObjCache* cache) override;
  KvStatus UpdateServerStructures(KvObjCache* cache) override;
  KvStatus UnmakeServerStructures(KvObjCache* cache) override;
  // The rules on changes of the attribute's own definition; the first failure.
  KvStatus Check(KvObjCache* cache) override;
  CharPtrU32HashMap* NameMap(KvObjCache* cache) override;

  // The single successor of KvAttributeType (borrowed); INVALATTTYPE without a message
  // when there is none or more than one.
  KvStatus TypeObject(KvObjCache* cache, KvObjHandle** type);
  // Reads the type description into the fields. A failure leaves it not loaded.
  KvStatus LoadTypeInfo(KvObjCache* cache);
  // Validates slot, a value of owner for this attribute (a null slot pointer or an unset
  // slot stands for the attribute's default): type, nullability, size, check function.
  KvStatus CheckValue(KvObjCache* cache, const KvValueSlot* slot, KvObjHandle* owner);
  // Brings a caller's numbers of value type `type` (`elements` of them: 1 for a scalar,
  // the element count of a list or array) to what an object keeps of them under this
  // attribute, the one rule of every path that stores values and of the index keys made
  // for lookups: numerics are rounded half up, in place, to the attribute's precision and
  // scale (the defaults 19 and 2 when it has none, as an attribute of type KV_ANY) and
  // must reach the stored 64-bit scaled form; floats and doubles must be finite. Refused
  // with NUMERICOVERFLOW otherwise; other types pass untouched. REQUIRES: the type
  // description is loaded.
  KvStatus PrepareNumbers(KvType type, void* value, uint64_t elements) const;
  // Whether one of the attribute's classes has an instance (classes added to
  // KvAttributeOf in this transaction, and deleted ones, do not count).
  KvStatus HasInstances(KvObjCache* cache, int* has);
  // The make-entry function name of the attribute's dictionary (borrowed; null when none
  // or when the successor list is not complete). at_load: read as the load does (a
  // dictionary removed in the transaction still counts, one created in it does not).
  KvStatus DictionaryInfo(KvObjCache* cache, const char** name, int at_load);
  // The attribute's indexes that are indexes of class_object (borrowed, kept in the index
  // cache); null when the attribute is a criterion of no index.
  const KvPtrArray* IndexesForClass(KvObjCache* cache, KvClassBase* class_object);
  // Whether a list value of this attribute may be changed in place: INDEXEDATT when a
  // dictionary or an index of class_object depends on it, SCHEMAWITHDAEMONS when update
  // daemons are attached.
  KvStatus AllowsSliceUpdate(KvObjCache* cache, KvClassBase* class_object);
  // MULTIPLYDEFINEDPROP when another property of one of the attribute's classes (or their
  // subclasses) bears name.
  KvStatus CheckNameUnique(KvObjCache* cache, const char* name);

  // Distinct keys under which an object with value slot is found in the attribute's
  // dictionary (exact comparison when the dictionary is case-sensitive, else ignoring
  // case). No keys when the attribute has no make-entry function; NOSUCHFUNC (check-error
  // flag set) when the dictionary names an unregistered one.
  KvStatus MakeEntryKeys(KvObjCache* cache, const KvValueSlot* slot, int32_t encoding,
                         std::vector<std::string>* keys);

  // The dictionary side of a change of object's value for this attribute: the before steps
  // work out the keys of the old and of the new value, AfterValueChange hands both to the
  // cache's entry-point changes (a key that an earlier change of the transaction added is
  // taken back there). A before step and its after step follow each other for one object.
  KvStatus BeforeValueRemove(KvObjCache* cache, KvObjHandle* object, const KvValueSlot* old_value);
  KvStatus BeforeValueUpdate(KvObjCache* cache, KvObjHandle* object, const KvValueSlot* old_value,
                             const KvValueSlot* new_value);
  KvStatus AfterValueChange(KvObjCache* cache, KvObjHandle* object);

  // The daemon cache word of event 1 (before update) or 2 (after update): 0 unresolved,
  // -1 none, else the function, built in or resolved from the attachment table. Null for
  // any other event.
  intptr_t* UpdateHookWord(int32_t event) {
    return event == kKvEventBeforeUpdate ? &before_update_hook_
                                         : event == kKvEventAfterUpdate ? &after_update_hook_ : nullptr;
  }

  int HasDictionaries() const { return has_dictionaries_; }
  void SetHasDictionaries(int has) { has_dictionaries_ = has; }

  // Type description (valid once TypeLoaded()).
  int TypeLoaded() const { return type_loaded_; }
  void InvalidateType() { type_loaded_ = 0; }
  int32_t BasicType() const { return basic_type_; }
  int32_t Precision() const { return precision_; }
  int32_t Scale() const { return scale_; }
  int32_t Encoding() const { return encoding_; }
  int32_t MaxSize() const { return max_size_; }
  int32_t ByteSize() const { return byte_size_; }
  int Nullable() const { return nullable_; }
  int UniqueKey() const { return unique_key_; }
  int CaseSensitive() const { return case_sensitive_; }
  const char* MakeEntryName() const { return make_entry_name_; }

  // Saved values, taken at the first change in the transaction; later calls keep them.
  void SaveNullable(int nullable);
  // Saves the loaded type description (loads it first); its failure is returned.
  KvStatus SaveTypeInfo(KvObjCache* cache);
  int SavedNullablePresent() const { return saved_nullable_present_; }
  int SavedTypePresent() const { return saved_type_present_; }

 private:
  KvStatus ResolveCheckFunction(const char** resolved_now);
  KvStatus CheckSharing(KvObjCache* cache);
  KvStatus CheckOwnValues(KvObjCache* cache, int has_instances);
  KvStatus CheckDictionary(KvObjCache* cache, KvObjHandle* relationship, int has_instances);
  KvStatus CheckTypeChange(KvObjCache* cache);
  KvStatus MakeEntryStructure(KvObjCache* cache, int32_t kind);
  KvStatus UnmakeEntryStructure(KvObjCache* cache);
  void SetMakeEntryName(const char* name);
  intptr_t ResolveHook(intptr_t* field, int32_t event);
  KvStatus KeysOf(KvObjCache* cache, const KvValueSlot* slot, std::vector<std::string>* keys);
  void DropStaleKeys(KvObjCache* cache);
  // AfterValueChange's step once there are keys: hands them to the dictionary's changes.
  KvStatus NotePendingKeys(KvObjCache* cache, KvObjHandle* object);

  // Keys of the change under way (between a before step and its after step), valid
  // within the transaction whose handle is keys_transaction_. The lists keep their storage
  // from one change to the next.
  struct PendingKeys {
    KvOid object = 0;
    std::vector<std::string> removed;
    std::vector<std::string> added;
  };
  PendingKeys pending_keys_;
  uint32_t keys_transaction_ = 0;

  int saved_nullable_ = 0;
  int saved_nullable_present_ = 0;
  int saved_type_present_ = 0;
  int32_t saved_basic_type_ = 0;
  int32_t saved_precision_ = 0;
  int32_t saved_scale_ = 0;
  int32_t saved_encoding_ = 0;
  int32_t saved_max_size_ = 0;
  int nullable_ = 0;
  int32_t max_size_ = 0;   // elements; 0 unlimited or not applicable
  int32_t byte_size_ = 0;  // max_size_, doubled for two-byte characters
  int32_t basic_type_ = 0;
  int32_t precision_ = 0;
  int32_t scale_ = 0;
  int32_t encoding_ = 0;
  int type_loaded_ = 0;
  int32_t index_cache_count_ = 0;  // -1: a criterion of no index
  int32_t index_cache_capacity_ = 0;
  KvOid* index_cache_classes_ = nullptr;       // malloc'ed
  KvPtrArray** index_cache_lists_ = nullptr;   // malloc'ed; each list owned
  int has_dictionaries_ = 0;
  int unique_key_ = 0;
  int case_sensitive_ = 0;
  char* make_entry_name_ = nullptr;  // malloc'ed; present once the dictionary's structure exists
  intptr_t before_update_hook_;      // 0 unresolved, -1 none
  intptr_t after_update_hook_;
  intptr_t check_function_ = 0;
  intptr_t make_entry_function_ = 0;
};

// The attribute value check for the object model's hook (KvObjCache::CheckAttributeValue):
// attribute objects check the slot, other objects accept it.
KvStatus KvCheckAttributeSlot(KvObjCache* cache, KvObjHandle* attribute, KvValueSlot* slot, KvObjHandle* owner);

// The attribute object of `attribute` (borrowed), loaded with its type description;
// ATTEXPECTED when the object is no attribute, or the failure of a load.
KvStatus KvLoadAttributeType(KvObjCache* cache, KvOid attribute, KvAttributeObj** out);

// For the SQL layer and the value calls: the attribute is loaded, its type loaded when not
// yet; precision and scale for the numeric types (else 0); max_size and nullable when
// not null.
KvStatus KvAttributeTypeInfo(KvObjCache* cache, KvOid attribute, int32_t* precision, int32_t* scale,
                             int32_t* max_size, int* nullable);

// Installs the attribute meta-object's side of value changes in the property operations
// (one-time start).
void KvInstallAttributeKeyHooks();

// Installs the attribute maker in the kind factory table (one-time start). In data access
// mode 2 the attribute objects of KvName, KvCardinality and KvPreserveOrder receive
// before_update_hook as their built-in before-update hook.
void KvInstallAttributeFactory(KvAttributeHook before_update_hook);

#endif  // KVOBJECTS_ATTRMETA_H

// Index and entry-point dictionary meta-objects.
//
// KvIndexObj is the client object of an index: an ordered access path over one to four
// criteria (attributes of the indexed classes), each ascending or descending. It
// describes its key with a key descriptor, turns criterion values into key records,
// keeps the keys the transaction added and removed until commit sends them, answers the
// index description calls, makes the index's server structure and refuses index
// definitions that cannot work. KvEntryPointDictObj is the client object of an
// entry-point dictionary; the attribute meta-object makes its keys.
//
// Key record (KvKeyRecord): four 16-bit segment lengths, then 256 key bytes; segment i
// starts at the sum of the descriptor sizes of the segments before it, so every segment
// has a fixed place whatever its value's length. A key set is a count and an array of
// pointers to key records; the key makers allocate the pointers and the records in one
// block that the caller frees with free().
//
// Failures are formatted into the calling thread's error record and their code returned.
// Threading: none; the objects belong to one connection's cache.
#ifndef KVOBJECTS_INDEXMETA_H
#define KVOBJECTS_INDEXMETA_H

#include <cstdint>

#include "kvbase/status.h"
#include "kvobjects/cachedobj.h"
#include "kvobjects/indexentrylist.h"
#include "kvrpc/keydsc.h"

class KvAttributeObj;
class KvObjCache;

// Most criteria of an index.
constexpr int32_t kKvMaxCriteria = 4;

// What CriteriaInfo reads of the criteria, in criterion order.
struct KvCriteriaInfo {
  int32_t count;                            // criteria of the index
  KvOid criteria[kKvMaxCriteria];          // the attributes
  int32_t types[kKvMaxCriteria];           // basic type of each attribute's type object
  int32_t encodings[kKvMaxCriteria];       // character encoding of the type object
  int32_t sizes[kKvMaxCriteria];           // key-type size, else KvMaxSize, else 256
  int32_t ascending[kKvMaxCriteria];       // 1 ascending, 0 descending
  int32_t default_types[kKvMaxCriteria];   // type code of the attribute's default value
  int32_t default_counts[kKvMaxCriteria];  // its first dimension, 1 for a scalar
};

// Index description record handed to callers (72 bytes, 32-bit words in host order).
struct KvIndexCriterionInfo {
  int32_t attribute;
  int32_t basic_type;
  int32_t value_size;  // bytes the caller provides for a value of the criterion
  int32_t ascending;
};
struct KvIndexInfo {
  int32_t index;
  int32_t criterion_count;
  KvIndexCriterionInfo criteria[kKvMaxCriteria];  // entries beyond the count are not set
};
static_assert(sizeof(KvIndexInfo) == 72, "index description record is 72 bytes");

// One criterion row of the index's server structure (24 bytes, six 32-bit words).
struct KvIndexCriterionRow {
  uint32_t attribute;
  uint32_t basic_type;
  uint32_t key_size;
  uint32_t encoding;
  uint32_t zero[2];
};
static_assert(sizeof(KvIndexCriterionRow) == 24, "criterion row is 24 bytes");

class KvIndexObj : public KvInstanceObj {
 public:
  KvIndexObj();
  ~KvIndexObj() override;

  // Data access mode 2 only (INVALCREATION).
  KvStatus InitNew(KvObjCache* cache, KvObjHandle* class_object) override;
  // Registers the name, reads the criteria, builds the key descriptor, picks the key
  // maker and makes the default keys.
  KvStatus OnLoad(KvObjCache* cache) override;
  CharPtrU32HashMap* NameMap(KvObjCache* cache) override;
  // The index rules; the first failure.
  KvStatus Check(KvObjCache* cache) override;
  KvStatus MakeServerStructures(KvObjCache* cache) override;
  // An index this transaction created whose structure the server never made (its commit
  // failed there, and the index was dropped since) has none to unmake.
  KvStatus UnmakeServerStructures(KvObjCache* cache) override;
  // Empties both entry lists.
  void ReleaseCaches() override;

  // Reads the criteria. More than four criteria: ARRAYTOOSMALL with the count.
  KvStatus CriteriaInfo(KvObjCache* cache, KvCriteriaInfo* out);

  uint16_t KeySize() const { return dsc_.key_length; }
  // Size of segment position (0-based); 0 beyond the descriptor.
  uint16_t SegmentSize(int32_t position) const;
  // The segment size of attribute's position among the criteria; 0 when no criterion.
  uint16_t CriterionSegmentSize(KvObjCache* cache, KvOid attribute);
  int32_t CriterionCount(KvObjCache* cache);
  // 1 for exactly one criterion whose key type is string.
  int IsSingleStringIndex(KvObjCache* cache);
  const kvs_key_dsc& KeyDescriptor() const { return dsc_; }
  bool UsesMultipleKeys() const { return multiple_keys_; }

  // The keys of n criterion values (sizes and slots per criterion) through the maker
  // chosen at load. *keys is one malloc'ed block.
  KvStatus MakeKeys(int32_t* count, KvKeyRecord*** keys, int32_t n, const int32_t* sizes,
                    const KvValueSlot* const* values) const;
  // The maker of a single key, and the maker of every combination of distinct list
  // elements (the last criterion varying fastest).
  static KvStatus MakeSingleKey(int32_t* count, KvKeyRecord*** keys, int32_t n, const int32_t* sizes,
                                const KvValueSlot* const* values);
  static KvStatus MakeMultipleKeys(int32_t* count, KvKeyRecord*** keys, int32_t n, const int32_t* sizes,
                                   const KvValueSlot* const* values);

  // The criterion values of object, ready for MakeKeys. *usable 0 when a value is null or
  // of a type without the criterion's key: such an object has no entry in the index.
  KvStatus ObjectKeyValues(KvObjCache* cache, KvObjHandle* object, int* usable, int32_t* count,
                           int32_t sizes[kKvMaxCriteria], const KvValueSlot* values[kKvMaxCriteria]);

  // A copy of the default key set's pointers (malloc'ed; the records stay the index's);
  // count 0 and null when there are none.
  KvStatus DefaultKeys(int32_t* count, KvKeyRecord*** keys) const;
  bool HasDefaultKeys() const { return default_keys_ != nullptr; }

  // Entries of the transaction: an addition cancels a pending removal of the same
  // (key, object) and the other way round.
  void NoteAddedKeys(int32_t count, KvKeyRecord* const* keys, KvOid oid);
  void NoteRemovedKeys(int32_t count, KvKeyRecord* const* keys, KvOid oid);
  void ClearRemovedKeys() { removed_.Clear(); }
  void ClearKeys() {
    removed_.Clear();
    added_.Clear();
  }
  KvIndexEntryList& AddedKeys() { return added_; }
  KvIndexEntryList& RemovedKeys() { return removed_; }

  // A search key from c caller's values (each a pointer to the value in the form of the
  // value calls: KvTimestamp, KvInterval, KvNumeric, text for strings, else the scalar;
  // null for no value) ; missing or null values take the key type's
  // limit: for a start key, end 0, the minimum when ascending; for an end key the
  // maximum). *key must hold a key record.
  // A value is looked up as the value an object keeps under the criterion's attribute:
  // a numeric rounded half up to its scale; a value the attribute refuses is refused with
  // the same code (NUMERICOVERFLOW for a numeric or a real out of range, INVALTIMESTAMP
  // and INVALTIMEINTERVAL for invalid times, INVALATTSIZE naming the length, attribute
  // and index for a text longer than the attribute's maximum size).
  KvStatus BuildKey(KvObjCache* cache, KvKeyRecord* key, const void* const* values, int32_t c, int end);
  // The attribute of criterion `position` (0-based) with its type description loaded
  // (borrowed); INVALCRITERIANB when the index has fewer criteria.
  KvStatus CriterionAttribute(KvObjCache* cache, int32_t position, KvAttributeObj** attribute);
  // Key bytes back into one caller's value per criterion.
  KvStatus DecodeKey(KvObjCache* cache, const uint8_t* key, void* const* outputs);

  // Description, entry count and classes of the index. Each output is optional (null);
  // class_count is in/out (capacity in, classes out) and required with classes.
  KvStatus GetIndexInfo(KvObjCache* cache, int32_t* entry_count, int use_cached, KvIndexInfo* info,
                        int32_t* class_count, KvOid* classes);
  // The same with the description and the class array allocated (malloc) for the caller.
  KvStatus MGetIndexInfo(KvObjCache* cache, int32_t* entry_count, int use_cached, KvIndexInfo** info,
                         int32_t* class_count, KvOid** classes);

 private:
  KvStatus PrepareKeys(KvObjCache* cache, KvCriteriaInfo* info);
  KvStatus MakeDefaultKeys(KvObjCache* cache, const KvCriteriaInfo& info);
  KvStatus WriteCriterionKey(KvObjCache* cache, const KvCriteriaInfo& info, int32_t i, int32_t offset, int32_t s,
                             const void* value, KvKeyRecord* key);
  void FreeDefaultKeys();

  int32_t entry_count_ = 0;
  int entry_count_valid_ = 0;
  bool multiple_keys_ = false;  // the key maker chosen at load
  bool structure_pending_ = false;  // made in this cache, its server structure not yet
  kvs_key_dsc dsc_{};
  KvIndexEntryList added_;
  KvIndexEntryList removed_;
  int32_t default_key_count_ = 0;
  KvKeyRecord** default_keys_ = nullptr;  // one malloc'ed block, or null
};

class KvEntryPointDictObj : public KvInstanceObj {
 public:
  // Data access mode 2 only (INVALCREATION).
  KvStatus InitNew(KvObjCache* cache, KvObjHandle* class_object) override;
  // Registers the dictionary's name.
  KvStatus OnLoad(KvObjCache* cache) override;
  CharPtrU32HashMap* NameMap(KvObjCache* cache) override;
  // The first KvEntryPointOf successor; NOSUCHATT (code only) when there is none.
  KvStatus IndexedAttribute(KvObjCache* cache, KvOid* attribute);
};

// What the property operations need to keep an object's index entries current.
// The cached index object of index_oid; null when it is not cached or is no index.
KvIndexObj* KvCachedIndex(KvObjCache* cache, KvOid index_oid);
// Puts index on the cache's list of indexes with entry changes, once; commit writes their
// entries and the end of the transaction releases their lists.
void KvNoteIndexWithEntries(KvObjCache* cache, KvIndexObj* index);

// Installs the index and dictionary makers in the kind factory table (one-time start).
void KvInstallIndexFactories();

#endif  // KVOBJECTS_INDEXMETA_H

// The index meta-object: criteria, key descriptor, key makers, pending entries, search
// keys, description, the index rules and the server structure.
#include "kvobjects/indexmeta.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kvbase/kvtime.h"
#include "kvbase/numeric.h"
#include "kvobjects/attrmeta.h"
#include "kvobjects/metaobject.h"
#include "kvobjects/metaschema.h"
#include "kvobjects/objcache.h"
#include "kvobjects/smallroutines.h"
#include "kvobjects/valuetype.h"
#include "metaobject_internal.h"

namespace {

using kv::meta::NameForMessage;
using kv::meta::Pd;

// Turns the criteria of an index into a key descriptor, key records and the request for its server
// structure. Loading reads the criteria, builds the descriptor and picks the key maker before it
// makes the default keys, because MakeKeys depends on that choice. For an object, ObjectKeyValues
// collects slots and sizes, MakeKeys writes the records, and NoteAddedKeys and NoteRemovedKeys
// keep the net change in two lists. For a search, BuildKey writes a caller's values into a record
// and DecodeKey reads key bytes back. These paths walk the criteria in the same order and advance
// by whole segment sizes, so a size changed in one place must change in the others.
constexpr int32_t kKeyBytes = KVS_MAX_KEY_LENGTH;
// Bytes of one key of a key set block: its pointer and its record.
constexpr size_t kKeySlotBytes = sizeof(KvKeyRecord*) + sizeof(KvKeyRecord);
// More keys than this for one object are refused rather than allocated.
constexpr uint64_t kMaxKeysPerObject = 1u << 20;

// The 32-bit value of a KV_INTEGER or KV_BOOLEAN slot; false for a null or other slot.
bool ReadInt(const KvValueSlot* slot, int32_t* out) {
  // On false *out is left alone. Callers rely on this: they preset a default and ignore the
  // result, as CriteriaInfo does with the basic type.
  if (!slot->IsValid()) return false;
  if (slot->TypeCode() != kKvInteger && slot->TypeCode() != kKvBoolean) return false;
  const void* data = slot->ValueData();
  if (data == nullptr) return false;
  std::memcpy(out, data, sizeof(*out));
  return true;
}

// Elements of a KV_INTEGER_LIST slot; -1 when the slot holds no such list. At most room
// elements are copied.
int32_t ReadIntList(const KvValueSlot* slot, int32_t* out, int32_t room) {
  // The result is the full element count even when it exceeds room: six flags with room for four
  // copy four and return 6. Check needs this to notice surplus order flags.
  if (!slot->IsValid() || slot->TypeCode() != kKvIntegerList) return -1;
  uint32_t count = 0;
  // A value of rank 0 counts as an empty list, not as a missing one.
  if (slot->type->Rank(&slot->value) == 0) return 0;
  if (slot->type->DimensionAt(&slot->value, 0, &count) != STS_KORVANE_SUCCESS) return -1;
  const int32_t* data = static_cast<const int32_t*>(slot->ValueData());
  if (data == nullptr) return count == 0 ? 0 : -1;
  for (uint32_t i = 0; i < count && static_cast<int32_t>(i) < room; ++i) out[i] = data[i];
  return static_cast<int32_t>(count);
}

// The list is borrowed from the object and must not be freed. Null means the object holds no value
// for the relationship; callers treat that like an empty list.
const KvPtrArray* Successors(const KvObjHandle* object, KvObjCache* cache, int32_t relationship) {
  const KvRelValue* value = object->RelValue(Pd(cache, relationship));
  return value != nullptr ? &value->Successors() : nullptr;
}

// Returns 0 when there is no successor, which CriteriaInfo takes as "no type".
KvOid FirstSuccessor(const KvObjHandle* object, KvObjCache* cache, int32_t relationship) {
  const KvPtrArray* list = Successors(object, cache, relationship);
  return list != nullptr && list->Count() > 0 ? static_cast<KvOid>(list->At(0)) : 0;
}

// Runs the table's init before each access, so no caller has to. A code outside the table gets an
// all-zero row: size 0, key type 0, no list and null limits, which callers read as "no key" or "no
// fixed size".
const kvs_index_key_limit_row& LimitRow(int32_t type) {
  static const kvs_index_key_limit_row kNone{};
  kvs_index_key_limits_init();
  return type >= 0 && type < KVS_KEY_LIMIT_ROWS ? kvs_index_key_limit[type] : kNone;
}

// Enters the lower-cased name of a schema object in the cache's map of its kind.
void RegisterSchemaName(KvObjCache* cache, KvObjHandle* object, int32_t kind) {
  CharPtrU32HashMap* map = cache->SchemaNameMap(kind);
  const char* name = object->OwnName(cache);
  // An object without a name is left out of the map, and that is not an error.
  if (map == nullptr || name == nullptr) return;
  char lowered[kKvKeyBufferSize];
  const int length = static_cast<int>(std::strlen(name));
  KvCopyKey(lowered, name, length, 0);
  KvNameMapSet(map, lowered, static_cast<int16_t>(length), object->Oid());
}

// A key set block of count keys: the pointers, then the zeroed records.
KvKeyRecord** AllocateKeys(uint64_t count) {
  // The pointer array sits at the start of the block, so one free() of the returned pointer
  // releases the records too. With 8-byte pointers and 264-byte records, three keys take 816 bytes
  // and the first record begins at byte 24. Zeroing matters: the bytes behind a short value stay
  // zero, so equal values give equal records.
  void* block = std::calloc(static_cast<size_t>(count), kKeySlotBytes);
  if (block == nullptr) return nullptr;
  KvKeyRecord** pointers = static_cast<KvKeyRecord**>(block);
  KvKeyRecord* records = reinterpret_cast<KvKeyRecord*>(static_cast<uint8_t*>(block) + count * sizeof(KvKeyRecord*));
  for (uint64_t i = 0; i < count; ++i) pointers[i] = &records[i];
  return pointers;
}

// Segment sizes capped at the key length; INVKEYLEN when the segments do not fit.
KvStatus CheckSegments(int32_t n, const int32_t* sizes, const KvValueSlot* const* values) {
  // Runs before any allocation in both key makers, so a refusal leaves nothing to free. Zero
  // criteria pass.
  if (n < 0 || n > kKvMaxCriteria) return KvSetError(STS_KVS_INVKEYLEN);
  int32_t total = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (values[i] == nullptr) return KvSetError(STS_KVS_NULLPTR);
    if (sizes[i] <= 0) return KvSetError(STS_KVS_INVKEYLEN);
    // A single size of 300 is capped to 256 and passes, while 8 and 300 add up to 264 and are
    // refused. Testing the sum inside the loop also keeps it from growing past two key lengths.
    total += sizes[i] < kKeyBytes ? sizes[i] : kKeyBytes;
    if (total > kKeyBytes) return KvSetError(STS_KVS_INVKEYLEN);
  }
  return STS_KORVANE_SUCCESS;
}

// Must cap exactly as CheckSegments does; otherwise the offsets of the key makers could run past
// the 256 key bytes.
int32_t Capped(int32_t size) { return size < kKeyBytes ? size : kKeyBytes; }

// Bytes a caller provides for one value of a criterion of basic type `type`.
int32_t CallerValueSize(int32_t type, int32_t criterion_size) {
  // The caller's form of a value can differ from its key form, so the size of a key segment cannot
  // be used for the caller's buffer. Texts are the exception and take the criterion's own size.
  switch (type) {
    case kKvText:
    case kKvString:
    case kKvStringList:
      return criterion_size;
    // A caller's boolean is a 32-bit word, although DecodeKey takes it from a single key byte.
    case kKvBoolean:
      return 4;
    case kKvDate:
    case kKvDateList:
    case kKvTimestamp:
    case kKvTimestampList:
      return static_cast<int32_t>(sizeof(KvTimestamp));
    case kKvInterval:
    case kKvIntervalList:
      return 20;
    case kKvNumeric:
    case kKvNumericList:
      return 24;
    // Other types use their key size from the limit table; a type without one falls back to the
    // criterion's size.
    default: {
      const int32_t size = LimitRow(type).size;
      return size != 0 ? size : criterion_size;
    }
  }
}

// The low three bits are ignored on both sides, so the same condition matches whatever those bits
// carry: 26 and 28 compare equal, 26 and 34 do not.
bool IsStatus(KvStatus st, KvStatus code) { return (st & ~7u) == (code & ~7u); }

// Characters of a caller's text: 16-bit units up to the two-byte terminator for UTF-16,
// bytes up to the terminator otherwise.
int64_t TextLength(const char* text, int32_t encoding) {
  // UTF-16 needs its own scan because a single zero byte is often half of a character. The bytes
  // 41 00 42 00 00 00 give 2, where strlen would stop after one byte. Units are counted, so a
  // surrogate pair counts as two.
  if (encoding != kKvEncodingUtf16) return static_cast<int64_t>(std::strlen(text));
  int64_t n = 0;
  while (text[2 * n] != 0 || text[2 * n + 1] != 0) ++n;
  return n;
}

// A text's key bytes into segment i of s bytes: the text cut to the segment, then zeros.
void WriteTextSegment(KvKeyRecord* key, int32_t i, int32_t offset, int32_t s, int32_t encoding, const char* text) {
  // The stored length excludes the terminator and counts bytes, not characters. A text as long as
  // the segment or longer leaves no zero behind it, which DecodeKey has to allow for.
  uint8_t* segment = key->bytes + offset;
  int32_t n = 0;
  if (encoding == kKvEncodingUtf16) {
    while (n < s && (text[n] != 0 || text[n + 1] != 0)) n += 2;
    // The scan moves in steps of two, so an odd segment size can be overshot: with s = 5 it may
    // end at 6 and is cut back to 5.
    if (n > s) n = s;
  } else {
    // strnlen stops at the segment size, so a long text is not read beyond the part that is used.
    n = static_cast<int32_t>(strnlen(text, static_cast<size_t>(s)));
  }
  std::memcpy(segment, text, static_cast<size_t>(n));
  // The zero tail clears whatever the segment held before and lets DecodeKey find the end of a
  // short text.
  std::memset(segment + n, 0, static_cast<size_t>(s - n));
  key->segment_length[i] = static_cast<uint16_t>(n);
}

// Copies instead of casting because a segment may start at an odd offset, for instance behind a
// string segment of 5 bytes. With fewer than four bytes the rest of the word stays zero.
uint32_t LoadWord(const uint8_t* p, int32_t s) {
  uint32_t v = 0;
  std::memcpy(&v, p, static_cast<size_t>(s < 4 ? s : 4));
  return v;
}

// Whether class_object, or one of its superclasses, has attribute among its KvAttributes.
KvStatus ClassHasAttribute(KvObjCache* cache, KvObjHandle* class_object, KvOid attribute, bool* has) {
  *has = false;
  // The class's own list is tried first, which spares fetching superclasses in the common case.
  const KvPtrArray* own = Successors(class_object, cache, kKvPdAttributes);
  if (own != nullptr && own->Contains(attribute)) {
    *has = true;
    return STS_KORVANE_SUCCESS;
  }
  KvClassBase* cls = class_object->AsClass();
  // An object that is no class answers "does not have it" with success, so Check reports it as a
  // class without the criterion.
  if (cls == nullptr) return STS_KORVANE_SUCCESS;
  KvPtrArray supers;
  KvStatus st = cls->AllSuperclasses(cache, &supers);
  if (!KV_STS_SUCCESS(st)) return st;
  // Stops at the first superclass that lists the attribute; a failed fetch ends the search with
  // its code, and *has is then false.
  for (int32_t i = 0; i < supers.Count() && !*has; ++i) {
    KvObjHandle* super = nullptr;
    st = cache->FetchObject(static_cast<KvOid>(supers.At(i)), &super, 0);
    if (!KV_STS_SUCCESS(st)) return st;
    const KvPtrArray* list = Successors(super, cache, kKvPdAttributes);
    *has = list != nullptr && list->Contains(attribute);
  }
  return STS_KORVANE_SUCCESS;
}

// Appends class_oid and, transitively, its KvSubclasses successors (each once).
KvStatus AddClassAndSubclasses(KvObjCache* cache, KvOid class_oid, KvPtrArray* out) {
  // Adding before descending does two jobs: a class reached by two paths is listed once, and its
  // subtree is not walked again, so even a cycle would end. If B and C are below A and D is below
  // both, starting at A gives A, B, D, C.
  if (!out->AddUnique(class_oid)) return STS_KORVANE_SUCCESS;
  KvObjHandle* cls = nullptr;
  KvStatus st = cache->FetchObject(class_oid, &cls, 0);
  if (!KV_STS_SUCCESS(st)) return st;
  const KvPtrArray* subclasses = Successors(cls, cache, kKvPdSubclasses);
  for (int32_t i = 0; subclasses != nullptr && i < subclasses->Count(); ++i) {
    st = AddClassAndSubclasses(cache, static_cast<KvOid>(subclasses->At(i)), out);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  return STS_KORVANE_SUCCESS;
}

}  // namespace

KvIndexObj::KvIndexObj() = default;

// The default key block is held by a plain pointer and must be freed by hand. Pointer copies given
// out by DefaultKeys lead into this block and must not be used afterwards.
KvIndexObj::~KvIndexObj() {
  ClearKeys();
  FreeDefaultKeys();
}

// Resetting the pointer and count makes a repeated call harmless; MakeDefaultKeys calls this
// first, and the destructor calls it again.
void KvIndexObj::FreeDefaultKeys() {
  std::free(default_keys_);
  default_keys_ = nullptr;
  default_key_count_ = 0;
}

KvStatus KvIndexObj::InitNew(KvObjCache* cache, KvObjHandle* class_object) {
  if (cache->DataAccessMode() != 2) return KvSetError(STS_KORVANE_INVALCREATION);
  const KvStatus st = KvCachedObj::InitNew(cache, class_object);
  // Set only once the base initialization has succeeded. MakeServerStructures clears it, and
  // UnmakeServerStructures reads it to know whether the server has anything to remove.
  if (KV_STS_SUCCESS(st)) structure_pending_ = true;
  return st;
}

CharPtrU32HashMap* KvIndexObj::NameMap(KvObjCache* cache) { return cache->SchemaNameMap(kKvKindIndex); }

// The descriptor and default keys stay, because they follow from the index definition and not from
// the transaction's entries.
void KvIndexObj::ReleaseCaches() { ClearKeys(); }

// Collects all that later steps need in one pass: each attribute is fetched, then its type object,
// then its default value. Entries beyond the count are not written, so callers start from a zeroed
// structure.
KvStatus KvIndexObj::CriteriaInfo(KvObjCache* cache, KvCriteriaInfo* out) {
  const KvPtrArray* criteria = Successors(this, cache, kKvPdCriteria);
  const int32_t n = criteria != nullptr ? criteria->Count() : 0;
  // The descriptor and every table here hold four criteria; more cannot be keyed.
  if (n > kKvMaxCriteria) return KvSetErrorArgs(STS_KORVANE_ARRAYTOOSMALL, 1, n);
  out->count = n;
  for (int32_t i = 0; i < n; ++i) {
    out->criteria[i] = static_cast<KvOid>(criteria->At(i));
    KvObjHandle* attribute = nullptr;
    KvStatus st = cache->FetchObject(out->criteria[i], &attribute, 0);
    if (!KV_STS_SUCCESS(st)) return st;
    // A criterion being removed has lost its type already: it keys as an integer until
    // the removal's own checks have spoken.
    int32_t basic = kKvInteger;
    int32_t encoding = 0;
    int32_t max_size = 0;
    const KvOid type_oid = FirstSuccessor(attribute, cache, kKvPdAttributeType);
    if (type_oid != 0) {
      KvObjHandle* type = nullptr;
      st = cache->FetchObject(type_oid, &type, 0);
      if (!KV_STS_SUCCESS(st)) return st;
      // The three reads ignore their results on purpose: a property without a readable value keeps
      // the preset above (integer, encoding 0, no maximum).
      ReadInt(type->EffectiveValue(cache, Pd(cache, kKvPdBasicType)), &basic);
      ReadInt(type->EffectiveValue(cache, Pd(cache, kKvPdCharacterEncoding)), &encoding);
      ReadInt(type->EffectiveValue(cache, Pd(cache, kKvPdMaxSize)), &max_size);
    }
    out->types[i] = basic;
    out->encodings[i] = encoding;
    const int32_t table_size = LimitRow(basic).size;
    // A string type with maximum size 40 gets a 40-byte segment. Without a maximum it takes all
    // 256 bytes, which leaves no room for a second criterion.
    out->sizes[i] = table_size != 0 ? table_size : (max_size > 0 ? max_size : kKeyBytes);
    const KvValueSlot* def = attribute->ValueSlot(Pd(cache, kKvPdDefaultValue));
    if (def->IsValid()) {
      uint32_t first = 1;
      // A scalar default keeps the preset 1; a list of three elements gives 3. A missing default
      // is recorded below as type null with count 0, which makes MakeDefaultKeys give up.
      if (def->type->Rank(&def->value) > 0) def->type->DimensionAt(&def->value, 0, &first);
      out->default_types[i] = def->TypeCode();
      out->default_counts[i] = static_cast<int32_t>(first);
    } else {
      out->default_types[i] = kKvNull;
      out->default_counts[i] = 0;
    }
  }
  // Criteria without a flag stay ascending, and any non-zero flag means ascending too. Two
  // criteria with the single flag 0 come out as descending, ascending.
  int32_t order[kKvMaxCriteria] = {1, 1, 1, 1};
  ReadIntList(ValueSlot(Pd(cache, kKvPdCriteriaOrder)), order, kKvMaxCriteria);
  for (int32_t i = 0; i < n; ++i) out->ascending[i] = order[i] == 0 ? 0 : 1;
  return STS_KORVANE_SUCCESS;
}

KvStatus KvIndexObj::PrepareKeys(KvObjCache* cache, KvCriteriaInfo* info) {
  // CriteriaInfo fills only as many entries as there are criteria; this gives the remaining ones a
  // definite type code.
  for (int32_t i = 0; i < kKvMaxCriteria; ++i) info->types[i] = kKvInteger;
  KvStatus st = CriteriaInfo(cache, info);
  if (!KV_STS_SUCCESS(st)) return st;
  multiple_keys_ = false;
  // Cleared before the early return below, so an index without criteria does not keep an older
  // descriptor and SegmentSize answers 0 for it.
  std::memset(&dsc_, 0, sizeof dsc_);
  if (info->count == 0) return STS_KORVANE_SUCCESS;  // an index still being defined
  st = cache->IndexKeyDscInit(&dsc_, info->count, info->types, info->encodings, info->sizes, info->ascending);
  if (!KV_STS_SUCCESS(st)) return st;
  // The lists receive the descriptor after IndexKeyDscInit has filled it. Both get the same one,
  // since an entry in one list can cancel an entry in the other.
  added_.SetKeyDescriptor(&dsc_);
  removed_.SetKeyDescriptor(&dsc_);
  for (int32_t i = 0; i < info->count; ++i) {
    // One list criterion is enough to need the multiple key maker, which also handles the scalar
    // criteria beside it.
    if (LimitRow(info->types[i]).list) multiple_keys_ = true;
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus KvIndexObj::OnLoad(KvObjCache* cache) {
  // The name is entered before the steps that can fail, so the map has it even when the load ends
  // with an error. PrepareKeys must come before MakeDefaultKeys, because it sets the flag by which
  // MakeKeys chooses.
  RegisterSchemaName(cache, this, kKvKindIndex);
  KvCriteriaInfo info{};
  KvStatus st = PrepareKeys(cache, &info);
  if (!KV_STS_SUCCESS(st)) return st;
  return MakeDefaultKeys(cache, info);
}

KvStatus KvIndexObj::MakeDefaultKeys(KvObjCache* cache, const KvCriteriaInfo& info) {
  // Freeing first avoids a leak when keys are made again, and makes every early return below mean
  // "no default keys".
  FreeDefaultKeys();
  if (info.count == 0) return STS_KORVANE_SUCCESS;
  const KvValueSlot* values[kKvMaxCriteria] = {};
  for (int32_t i = 0; i < info.count; ++i) {
    // A key needs a value for each criterion. If the first has an integer default and the second
    // has none, or one of another type, the whole index goes without default keys, and the load
    // still succeeds.
    if (info.default_types[i] != info.types[i]) return STS_KORVANE_SUCCESS;
    KvObjHandle* attribute = cache->Lookup(info.criteria[i]);
    if (attribute == nullptr) return STS_KORVANE_SUCCESS;
    values[i] = attribute->ValueSlot(Pd(cache, kKvPdDefaultValue));
  }
  int32_t count = 0;
  KvKeyRecord** keys = nullptr;
  const KvStatus st = MakeKeys(&count, &keys, info.count, info.sizes, values);
  // Defaults that do not fit into a key are no reason to refuse the index. The makers leave the
  // key pointer null on failure, so there is nothing to free here.
  if (IsStatus(st, STS_KVS_INVKEYLEN) || IsStatus(st, STS_KVS_NULLPTR)) return STS_KORVANE_SUCCESS;
  if (!KV_STS_SUCCESS(st)) {
    return KvSetErrorArgs(STS_KORVANE_INTERNALERROR, 1, "inconsistent parameters to compute keys");
  }
  // Success without keys comes from MakeMultipleKeys when a default is an empty list.
  if (count == 0) {
    std::free(keys);
    return STS_KORVANE_SUCCESS;
  }
  // The index takes over the block; FreeDefaultKeys is what releases it.
  default_keys_ = keys;
  default_key_count_ = count;
  return STS_KORVANE_SUCCESS;
}

uint16_t KvIndexObj::SegmentSize(int32_t position) const {
  if (position < 0 || position >= dsc_.count) return 0;
  return dsc_.seg[position].size;
}

uint16_t KvIndexObj::CriterionSegmentSize(KvObjCache* cache, KvOid attribute) {
  const KvPtrArray* criteria = Successors(this, cache, kKvPdCriteria);
  if (criteria == nullptr) return 0;
  for (int32_t i = 0; i < criteria->Count(); ++i) {
    // A position among the criteria is also a descriptor position, because PrepareKeys passes the
    // criteria to IndexKeyDscInit in list order.
    if (static_cast<KvOid>(criteria->At(i)) == attribute) return SegmentSize(i);
  }
  return 0;
}

// Counts the relationship's successors, not the descriptor's segments; the two can differ when
// criteria changed after the descriptor was built.
int32_t KvIndexObj::CriterionCount(KvObjCache* cache) {
  const KvPtrArray* criteria = Successors(this, cache, kKvPdCriteria);
  return criteria != nullptr ? criteria->Count() : 0;
}

int KvIndexObj::IsSingleStringIndex(KvObjCache* cache) {
  // Both counts are tested, so a descriptor that no longer matches the criteria is not mistaken
  // for a single-string index.
  return CriterionCount(cache) == 1 && dsc_.count == 1 && dsc_.seg[0].type == KVS_KEY_STRING ? 1 : 0;
}

KvStatus KvIndexObj::MakeKeys(int32_t* count, KvKeyRecord*** keys, int32_t n, const int32_t* sizes,
                              const KvValueSlot* const* values) const {
  // An index with a list criterion must not use the single maker, which takes element 0 and would
  // leave the other elements without entries.
  return multiple_keys_ ? MakeMultipleKeys(count, keys, n, sizes, values)
                        : MakeSingleKey(count, keys, n, sizes, values);
}

KvStatus KvIndexObj::MakeSingleKey(int32_t* count, KvKeyRecord*** keys, int32_t n, const int32_t* sizes,
                                   const KvValueSlot* const* values) {
  *count = 0;
  *keys = nullptr;
  // No criteria at all still yield one all-zero key here, whereas MakeMultipleKeys yields none.
  KvStatus st = CheckSegments(n, sizes, values);
  if (!KV_STS_SUCCESS(st)) return st;
  KvKeyRecord** block = AllocateKeys(1);
  if (block == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
  int32_t offset = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t s = Capped(sizes[i]);
    const int32_t length = values[i]->type->ElementCopy(&values[i]->value, block[0]->bytes + offset, s, 0);
    block[0]->segment_length[i] = static_cast<uint16_t>(length);
    // Advances by the segment size, not by the copied length: with sizes 20 and 4 the second
    // segment starts at byte 20 even when the first text has 3 bytes. The real length is kept in
    // segment_length.
    offset += s;
  }
  *count = 1;
  *keys = block;
  return STS_KORVANE_SUCCESS;
}

KvStatus KvIndexObj::MakeMultipleKeys(int32_t* count, KvKeyRecord*** keys, int32_t n, const int32_t* sizes,
                                      const KvValueSlot* const* values) {
  *count = 0;
  *keys = nullptr;
  KvStatus st = CheckSegments(n, sizes, values);
  if (!KV_STS_SUCCESS(st)) return st;
  uint32_t distinct[kKvMaxCriteria] = {};
  // Starts at 1 as the neutral value of a product, or at 0 so that no criteria give no keys.
  uint64_t total = n > 0 ? 1 : 0;
  for (int32_t i = 0; i < n; ++i) {
    // The segment size is passed here and to NextDistinct below, and the two must agree; otherwise
    // the number of elements counted and the number found could differ.
    distinct[i] = values[i]->type->DistinctCount(&values[i]->value, Capped(sizes[i]));
    total *= distinct[i];
    // Tested after every factor, so the product cannot wrap: a value of at most 2^20 times a
    // 32-bit count fits easily into 64 bits. Refusing here also comes before any memory is
    // requested.
    if (total > kMaxKeysPerObject) return KvSetError(STS_KORVANE_MEMORYFAULT);
  }
  // An empty list in any criterion makes the product zero, and the object gets no keys. Returning
  // here also protects the division by distinct[k] below.
  if (total == 0) return STS_KORVANE_SUCCESS;
  KvKeyRecord** block = AllocateKeys(total);
  if (block == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
  // Criterion 0 is outermost: each group of g keys is cut into d runs of g / d keys, run
  // j taking the j-th distinct element of the criterion's value.
  uint64_t group = total;
  int32_t offset = 0;
  for (int32_t k = 0; k < n; ++k) {
    const KvValueSlot* value = values[k];
    const int32_t s = Capped(sizes[k]);
    // With 2 and 3 distinct elements there are 6 keys. Criterion 0 has group 6 and run 3, so keys
    // 0 to 2 take its first element and keys 3 to 5 its second. Criterion 1 has group 3 and run 1,
    // so its elements go to keys 0, 1, 2 and again to 3, 4, 5. The division is exact because group
    // is the product of the counts still to come.
    const uint64_t run = group / distinct[k];
    for (uint64_t start = 0; start < total; start += group) {
      uint32_t element = 0;
      for (uint32_t j = 0; j < distinct[k]; ++j) {
        // The search resumes behind the element found last, so elements must be visited in order
        // and element must survive from one j to the next.
        element = value->type->NextDistinct(&value->value, j == 0 ? 0 : element + 1, s, distinct[k]);
        for (uint64_t r = 0; r < run; ++r) {
          // In the 2 by 3 example, criterion 1 with start 3, j 2 and r 0 writes key 5.
          KvKeyRecord* key = block[start + j * run + r];
          const int32_t length = value->type->ElementCopy(&value->value, key->bytes + offset, s, element);
          key->segment_length[k] = static_cast<uint16_t>(length);
        }
      }
    }
    // The runs of this criterion are the groups of the next one; after the last criterion the
    // group has shrunk to 1.
    group = run;
    offset += s;
  }
  *count = static_cast<int32_t>(total);
  *keys = block;
  return STS_KORVANE_SUCCESS;
}

// The slots returned are borrowed from the object and must be used before its values change. Test
// *usable first: when it is 0, sizes and values are filled no further than the criterion that
// failed.
KvStatus KvIndexObj::ObjectKeyValues(KvObjCache* cache, KvObjHandle* object, int* usable, int32_t* count,
                                     int32_t sizes[kKvMaxCriteria], const KvValueSlot* values[kKvMaxCriteria]) {
  *usable = 1;
  const KvPtrArray* criteria = Successors(this, cache, kKvPdCriteria);
  const int32_t n = criteria != nullptr ? criteria->Count() : 0;
  // More criteria than descriptor segments means the definition has grown since the descriptor was
  // built. No key can be laid out for that, so the object is reported as having no entry.
  if (n > kKvMaxCriteria || n > dsc_.count) {
    *usable = 0;
    *count = 0;
    return STS_KORVANE_SUCCESS;
  }
  *count = n;
  for (int32_t i = 0; i < n; ++i) {
    sizes[i] = dsc_.seg[i].size;
    const KvValueSlot* value = object->EffectiveValue(cache, static_cast<KvOid>(criteria->At(i)));
    values[i] = value;
    const int32_t code = value->IsValid() ? value->TypeCode() : kKvNull;
    const kvs_index_key_limit_row& row = LimitRow(code);
    // Filters type codes before the table row is believed. In the range from 18 to 55 two of every
    // four codes pass: 18 and 19 do, 20 and 21 do not, 22 and 23 do again.
    const bool keyed = code == 9 || code == 10 || code == 11 || code == 14 || code == 15 ||
                       (code >= 18 && code <= 55 && (code % 4 == 2 || code % 4 == 3));
    // Key types are compared, not value types, so a value of another type still gets an entry if
    // it shares the criterion's key type.
    if (!keyed || row.key_type != dsc_.seg[i].type) {
      *usable = 0;
      return STS_KORVANE_SUCCESS;
    }
    // A fixed-size value uses its own key size; a string has none in the table and keeps the
    // segment size from the descriptor.
    if (row.size != 0) sizes[i] = row.size;
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus KvIndexObj::DefaultKeys(int32_t* count, KvKeyRecord*** keys) const {
  *count = 0;
  *keys = nullptr;
  // Unlike the result of MakeKeys, the copy holds pointers alone. The records behind it last until
  // the default keys are made again or the index is destroyed.
  if (default_keys_ == nullptr) return STS_KORVANE_SUCCESS;
  KvKeyRecord** copy = static_cast<KvKeyRecord**>(std::malloc(sizeof(KvKeyRecord*) * default_key_count_));
  if (copy == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
  std::memcpy(copy, default_keys_, sizeof(KvKeyRecord*) * default_key_count_);
  *count = default_key_count_;
  *keys = copy;
  return STS_KORVANE_SUCCESS;
}

void KvIndexObj::NoteAddedKeys(int32_t count, KvKeyRecord* const* keys, KvOid oid) {
  for (int32_t i = 0; i < count; ++i) {
    // An entry goes to the added list only if no pending removal was cancelled. If a value changes
    // from 5 to 7 and back to 5, the removal of 5 and the addition of 7 are both cancelled again,
    // and nothing is left to send.
    if (removed_.RemoveEntry(*keys[i], oid) == 0) added_.Add(*keys[i], oid);
  }
}

void KvIndexObj::NoteRemovedKeys(int32_t count, KvKeyRecord* const* keys, KvOid oid) {
  for (int32_t i = 0; i < count; ++i) {
    // The mirror image: removing a key added earlier in the transaction drops the addition, and
    // the server hears of neither.
    if (added_.RemoveEntry(*keys[i], oid) == 0) removed_.Add(*keys[i], oid);
  }
}

KvStatus KvIndexObj::BuildKey(KvObjCache* cache, KvKeyRecord* key, const void* const* values, int32_t c,
                              int end) {
  KvCriteriaInfo info{};
  KvStatus st = CriteriaInfo(cache, &info);
  if (!KV_STS_SUCCESS(st)) return st;
  // Clearing the record first gives defined contents to segments without a limit, and leaves
  // segment_length 0 for every segment that is filled from a limit.
  std::memset(key, 0, sizeof *key);
  int32_t offset = 0;
  for (int32_t i = 0; i < info.count; ++i) {
    const int32_t s = Capped(info.sizes[i]);
    if (offset + s > kKeyBytes) return KvSetError(STS_KVS_INVKEYLEN);
    // A criterion counts as missing when the caller gave fewer values, a null array or a null
    // pointer in it.
    const void* value = i < c && values != nullptr ? values[i] : nullptr;
    if (value == nullptr) {
      const kvs_index_key_limit_row& row = LimitRow(info.types[i]);
      // Ascending criteria take the minimum for a start key and the maximum for an end key;
      // descending ones take them the other way round, because their entries run from high to low.
      // Start with descending compares false with false, which is true, hence the maximum.
      const bool maximum = (end != 0) == (info.ascending[i] != 0);
      const void* limit = maximum ? row.max : row.min;
      if (limit != nullptr) {
        // Strings have no table size: their limit is a segment of the limit byte.
        if (row.size != 0) {
          // The segment size equals the row's size here, since CriteriaInfo took it from the same
          // row.
          std::memcpy(key->bytes + offset, limit, static_cast<size_t>(s));
        } else {
          std::memset(key->bytes + offset, *static_cast<const uint8_t*>(limit), static_cast<size_t>(s));
        }
      }
    } else {
      st = WriteCriterionKey(cache, info, i, offset, s, value, key);
      if (!KV_STS_SUCCESS(st)) return st;
    }
    offset += s;
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus KvIndexObj::CriterionAttribute(KvObjCache* cache, int32_t position, KvAttributeObj** attribute) {
  *attribute = nullptr;
  const int32_t count = CriterionCount(cache);
  // The message counts from 1, so position 2 of an index with two criteria is reported as 3 of 2.
  if (position < 0 || position >= count) return KvSetErrorArgs(STS_KORVANE_INVALCRITERIANB, 2, position + 1, count);
  // The range test above guarantees that the successor list exists and has this position.
  return KvLoadAttributeType(cache, static_cast<KvOid>(Successors(this, cache, kKvPdCriteria)->At(position)), attribute);
}

// The key a caller's value of criterion i looks up is the key of the value an object
// keeps, so the value meets the rules of the criterion's attribute first: a numeric is
// rounded to its scale, and a value the attribute would refuse (a numeric or real out of
// range, an invalid time, a text longer than its maximum) is refused alike rather than
// looked up as another value's key.
KvStatus KvIndexObj::WriteCriterionKey(KvObjCache* cache, const KvCriteriaInfo& info, int32_t i, int32_t offset,
                                       int32_t s, const void* value, KvKeyRecord* key) {
  KvAttributeObj* attribute = nullptr;
  KvStatus st = KvLoadAttributeType(cache, info.criteria[i], &attribute);
  if (!KV_STS_SUCCESS(st)) return st;
  const kvs_index_key_limit_row& row = LimitRow(info.types[i]);
  // The key type is tested, not the basic type, so every type keyed as a string takes this path,
  // lists included.
  if (row.key_type == KVS_KEY_STRING) {
    const char* text = static_cast<const char*>(value);
    // Without a maximum size the length is taken as 0 and the test passes; the text is then cut to
    // the segment. With maximum 10, a text of 12 characters is refused, and the message names 12.
    const int64_t length = attribute->MaxSize() > 0 ? TextLength(text, info.encodings[i]) : 0;
    if (length > attribute->MaxSize()) {
      return KvSetErrorArgs(STS_KORVANE_INVALATTSIZE, 3, static_cast<int32_t>(length), NameForMessage(cache, attribute),
                            NameForMessage(cache, this));
    }
    WriteTextSegment(key, i, offset, s, info.encodings[i], text);
    return STS_KORVANE_SUCCESS;
  }
  // Scalar and list criteria share the scalar's key form. The value is copied, so that
  // bringing a numeric to the criterion's scale leaves the caller's own as it was.
  const int32_t scalar = row.list ? info.types[i] - 1 : info.types[i];
  alignas(8) uint8_t copy[sizeof(KvNumeric)] = {};
  // The copy is bounded by the buffer, and a shorter value leaves the zeros behind it in place.
  std::memcpy(copy, value, std::min(sizeof copy, static_cast<size_t>(CallerValueSize(scalar, s))));
  // Must run before the key bytes are made, since it may change the copy, for example by rounding
  // a numeric.
  st = attribute->PrepareNumbers(scalar, copy, 1);
  if (!KV_STS_SUCCESS(st)) return st;
  uint8_t* segment = key->bytes + offset;
  std::memset(segment, 0, static_cast<size_t>(s));
  int32_t n = 0;
  st = KvScalarKeyBytes(scalar, copy, segment, s, &n);
  if (!KV_STS_SUCCESS(st)) return KvSetError(st);
  // A reported length of 0 is taken to mean that the value fills its segment.
  key->segment_length[i] = static_cast<uint16_t>(n > 0 ? n : s);
  return STS_KORVANE_SUCCESS;
}

// Takes bare key bytes without segment lengths, so segments are found by the sizes from
// CriteriaInfo, and the end of a text by its zeros.
KvStatus KvIndexObj::DecodeKey(KvObjCache* cache, const uint8_t* key, void* const* outputs) {
  KvCriteriaInfo info{};
  KvStatus st = CriteriaInfo(cache, &info);
  if (!KV_STS_SUCCESS(st)) return st;
  int32_t offset = 0;
  for (int32_t i = 0; i < info.count; ++i) {
    const int32_t s = info.sizes[i] == -1 ? kKeyBytes : Capped(info.sizes[i]);
    if (offset + s > kKeyBytes) return KvSetError(STS_KVS_INVKEYLEN);
    const uint8_t* segment = key + offset;
    void* out = outputs[i];
    // Advanced before the null test, so that skipping one output does not shift the criteria after
    // it.
    offset += s;
    if (out == nullptr) continue;
    switch (info.types[i]) {
      case kKvBoolean:
      case kKvBooleanList: {
        // The key byte is widened with its sign to the 32-bit word a caller expects.
        const int32_t v = static_cast<int8_t>(segment[0]);
        std::memcpy(out, &v, sizeof v);
        break;
      }
      case kKvDate:
      case kKvDateList:
      case kKvTimestamp:
      case kKvTimestampList: {
        // A segment of four bytes or fewer holds just the first word; the second is then 0.
        kvs_timestamp t{LoadWord(segment, s), s > 4 ? LoadWord(segment + 4, s - 4) : 0};
        kvs_time_split(t, static_cast<KvTimestamp*>(out));
        break;
      }
      case kKvInterval:
      case kKvIntervalList: {
        // Interval keys carry each word with its sign bit inverted.
        kvs_interval iv{static_cast<int32_t>(LoadWord(segment, s) ^ 0x80000000u),
                        static_cast<int32_t>(LoadWord(segment + 4, s - 4) ^ 0x80000000u)};
        // With the sign bit inverted, signed numbers sort correctly as unsigned bytes. Undoing it
        // turns 0x80000005 into 5 and 0x7FFFFFFF into -1.
        kvs_interval_split(iv, static_cast<KvInterval*>(out));
        break;
      }
      case kKvString:
      case kKvStringList: {
        const int terminator = info.encodings[i] == kKvEncodingUtf16 ? 2 : 1;
        // A text that fills its segment is copied without a terminator, so the caller must go by
        // the criterion's size and not search for a zero.
        if (segment[s - 1] != 0) {
          std::memcpy(out, segment, static_cast<size_t>(s));
        } else {
          int32_t n = 0;
          if (terminator == 2) {
            while (n + 1 < s && (segment[n] != 0 || segment[n + 1] != 0)) n += 2;
          } else {
            n = static_cast<int32_t>(strnlen(reinterpret_cast<const char*>(segment), static_cast<size_t>(s)));
          }
          // With a 10-byte segment, "abc" copies 4 bytes. Five UTF-16 letters fill all 10 and,
          // although the last byte may be zero, there is no room for a terminator, so 10 are
          // copied.
          const int32_t copy = n + terminator <= s ? n + terminator : s;
          std::memcpy(out, segment, static_cast<size_t>(copy));
        }
        break;
      }
      default:
        // Writes the whole segment, so the output must have room for the segment size.
        std::memcpy(out, segment, static_cast<size_t>(s));
        break;
    }
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus KvIndexObj::GetIndexInfo(KvObjCache* cache, int32_t* entry_count, int use_cached, KvIndexInfo* info,
                                  int32_t* class_count, KvOid* classes) {
  // Refused before any output is written.
  if (Has(kKvStNew)) return KvSetErrorArgs(STS_KORVANE_INDEXINCREATION, 1, OwnName(cache));
  if (entry_count != nullptr) {
    // The remembered count serves only callers who accept a cached one; with use_cached 0 the
    // count is fetched again. A failed fetch keeps the earlier count.
    if (!use_cached || !entry_count_valid_) {
      int32_t count = 0;
      const KvStatus st = cache->CountIndexEntries(oid_, &count, static_cast<uint32_t>(use_cached));
      if (!KV_STS_SUCCESS(st)) return st;
      entry_count_ = count;
      entry_count_valid_ = 1;
    }
    *entry_count = entry_count_;
  }
  if (info != nullptr) {
    KvCriteriaInfo criteria{};
    const KvStatus st = CriteriaInfo(cache, &criteria);
    if (!KV_STS_SUCCESS(st)) return st;
    info->index = static_cast<int32_t>(oid_);
    info->criterion_count = criteria.count;
    for (int32_t i = 0; i < criteria.count; ++i) {
      info->criteria[i].attribute = static_cast<int32_t>(criteria.criteria[i]);
      info->criteria[i].basic_type = criteria.types[i];
      // Gives the size of the caller's form, so an interval reports 20 bytes whatever its key
      // takes.
      info->criteria[i].value_size = CallerValueSize(criteria.types[i], criteria.sizes[i]);
      info->criteria[i].ascending = criteria.ascending[i];
    }
  }
  if (class_count != nullptr) {
    const KvPtrArray* list = Successors(this, cache, kKvPdClasses);
    const int32_t n = list != nullptr ? list->Count() : 0;
    // With room for 2 and 5 classes, the count is set to 5 and ARRAYTOOSMALL is returned, so the
    // caller can retry with enough space. The entry count and description have already been
    // written by then.
    if (classes != nullptr && *class_count < n) {
      *class_count = n;
      return KvSetErrorArgs(STS_KORVANE_ARRAYTOOSMALL, 1, n);
    }
    *class_count = n;
    for (int32_t i = 0; classes != nullptr && i < n; ++i) classes[i] = static_cast<KvOid>(list->At(i));
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus KvIndexObj::MGetIndexInfo(KvObjCache* cache, int32_t* entry_count, int use_cached, KvIndexInfo** info,
                                   int32_t* class_count, KvOid** classes) {
  // Cleared first, so both pointers are null after any failure and the caller may free them
  // regardless.
  if (info != nullptr) *info = nullptr;
  if (classes != nullptr) *classes = nullptr;
  if (Has(kKvStNew)) return KvSetErrorArgs(STS_KORVANE_INDEXINCREATION, 1, OwnName(cache));
  KvIndexInfo* record = nullptr;
  if (info != nullptr) {
    // Zeroed, so here the criteria beyond the count are zero, where GetIndexInfo leaves them
    // unset.
    record = static_cast<KvIndexInfo*>(std::calloc(1, sizeof(KvIndexInfo)));
    if (record == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
  }
  KvOid* array = nullptr;
  int32_t capacity = 0;
  if (class_count != nullptr) {
    const KvPtrArray* list = Successors(this, cache, kKvPdClasses);
    capacity = list != nullptr ? list->Count() : 0;
    // An index without classes allocates nothing: the caller gets a null array and count 0.
    if (capacity > 0 && classes != nullptr) {
      array = static_cast<KvOid*>(std::malloc(sizeof(KvOid) * capacity));
      if (array == nullptr) {
        std::free(record);
        return KvSetError(STS_KORVANE_MEMORYFAULT);
      }
    }
  }
  int32_t count = capacity;
  const KvStatus st = GetIndexInfo(cache, entry_count, use_cached, record, class_count != nullptr ? &count : nullptr,
                                   array);
  // GetIndexInfo works on local buffers; the caller's pointers are set after it succeeds, so
  // freeing both here leaves nothing dangling.
  if (!KV_STS_SUCCESS(st)) {
    std::free(record);
    std::free(array);
    return st;
  }
  if (class_count != nullptr) *class_count = count;
  if (info != nullptr) *info = record;
  if (classes != nullptr) {
    *classes = array;
  } else {
    std::free(array);
  }
  return STS_KORVANE_SUCCESS;
}

// Goes from the general to the particular: the index's own property values, then the criteria and
// their order flags, then the key size, and last the classes. Later steps use the attributes
// fetched by earlier ones, so the order matters.
KvStatus KvIndexObj::Check(KvObjCache* cache) {
  KvObjHandle* self = nullptr;
  KvStatus st = cache->FetchObject(oid_, &self, 0);
  if (!KV_STS_SUCCESS(st)) return st;
  for (int32_t i = 0; values_ != nullptr && i < values_->Count(); ++i) {
    KvValueSlot* slot = values_->At(i);
    // Slots that were not set in this transaction are skipped unless they are null; a null is
    // checked even when unchanged.
    if (slot->ChangeState() != kKvChangeSet && !slot->IsNull()) continue;
    KvObjHandle* attribute = cache->Lookup(slot->attribute);
    if (attribute == nullptr) continue;
    st = KvCheckAttributeSlot(cache, attribute, slot, this);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  for (int32_t i = 0; relationships_ != nullptr && i < relationships_->Count(); ++i) {
    KvRelValue* value = relationships_->At(i);
    // Relationship values without a set or modified mark are not checked again.
    if (value->ChangeState() != kKvChangeSet && value->ChangeState() != kKvChangeModified) continue;
    KvObjHandle* relationship = cache->Lookup(value->Relationship());
    if (relationship == nullptr || relationship->Kind() != kKvKindRelationship) continue;
    st = static_cast<KvRelationshipObj*>(relationship)->CheckValue(cache, value, this);
    if (!KV_STS_SUCCESS(st)) return st;
  }

  const KvPtrArray* criteria = Successors(this, cache, kKvPdCriteria);
  const int32_t n = criteria != nullptr ? criteria->Count() : 0;
  if (n > kKvMaxCriteria) return KvSetErrorArgs(STS_KORVANE_ARRAYTOOSMALL, 1, n);
  int32_t order[kKvMaxCriteria] = {};
  int32_t order_count = ReadIntList(ValueSlot(Pd(cache, kKvPdCriteriaOrder)), order, kKvMaxCriteria);
  if (order_count < 0) order_count = 0;  // no order value: no flags
  // Five flags for four criteria are caught although only four are copied, because ReadIntList
  // returns the full count. An index with neither criteria nor flags passes.
  if (order_count != n) {
    KvObjHandle* order_attribute = cache->Predefined(kKvPdCriteriaOrder);
    const char* name = order_attribute != nullptr ? NameForMessage(cache, order_attribute) : "KvCriteriaOrder";
    return KvSetErrorArgs(STS_KORVANE_INCOMPCRITERIANUMBER, 3, n, name, name);
  }

  KvObjHandle* attributes[kKvMaxCriteria] = {};
  int32_t total = 0;
  for (int32_t i = 0; i < n; ++i) {
    st = cache->FetchObject(static_cast<KvOid>(criteria->At(i)), &attributes[i], 0);
    if (!KV_STS_SUCCESS(st)) return st;
    // Must come before the cast below, which is valid for attribute objects alone.
    if (attributes[i]->Kind() != kKvKindAttribute) {
      return KvSetErrorArgs(STS_KORVANE_INVALCRITERION, 1, NameForMessage(cache, attributes[i]));
    }
    auto* attribute = static_cast<KvAttributeObj*>(attributes[i]);
    // The nullable flag, basic type and byte size read below come from the type description, so it
    // has to be loaded first.
    st = attribute->LoadTypeInfo(cache);
    if (!KV_STS_SUCCESS(st)) return st;
    if (attribute->Nullable()) return KvSetErrorArgs(STS_KORVANE_NULLABLECRITERION, 1, NameForMessage(cache, attribute));
    const kvs_index_key_limit_row& row = LimitRow(attribute->BasicType());
    if (row.key_type == 0) return KvSetErrorArgs(STS_KORVANE_INVALCRITERION, 1, NameForMessage(cache, attribute));
    const int32_t size = row.size != 0 ? row.size : attribute->ByteSize();
    const bool string = attribute->BasicType() == kKvString || attribute->BasicType() == kKvStringList;
    // A string must fit into a key by itself; one of 300 bytes is refused here under its own name.
    // The sum is tested after the loop.
    if (string && (size < 1 || size > kKeyBytes)) {
      return KvSetErrorArgs(STS_KORVANE_INVALCRITERIASIZE, 2, NameForMessage(cache, attribute), NameForMessage(cache, this));
    }
    total += size;
  }
  // Strings of 200 and 100 bytes each pass alone but need 300 together. The last criterion is the
  // one named; a positive total means that there is at least one.
  if (total > kKeyBytes) {
    return KvSetErrorArgs(STS_KORVANE_INVALCRITERIASIZE, 2, NameForMessage(cache, attributes[n - 1]), NameForMessage(cache, this));
  }

  const KvPtrArray* classes = Successors(this, cache, kKvPdClasses);
  for (int32_t c = 0; classes != nullptr && c < classes->Count(); ++c) {
    KvObjHandle* cls = nullptr;
    st = cache->FetchObject(static_cast<KvOid>(classes->At(c)), &cls, 0);
    if (!KV_STS_SUCCESS(st)) return st;
    for (int32_t i = 0; i < n; ++i) {
      bool has = false;
      // Inherited attributes count, so a class may be indexed on a criterion defined in a
      // superclass.
      st = ClassHasAttribute(cache, cls, attributes[i]->Oid(), &has);
      if (!KV_STS_SUCCESS(st)) return st;
      if (!has) return KvSetErrorArgs(STS_KORVANE_INVALCRITERIACLASS, 2, NameForMessage(cache, cls), NameForMessage(cache, this));
    }
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus KvIndexObj::MakeServerStructures(KvObjCache* cache) {
  KvCriteriaInfo info{};
  // The descriptor is built again from the present criteria, since they may have changed after the
  // load.
  KvStatus st = PrepareKeys(cache, &info);
  if (!KV_STS_SUCCESS(st)) return st;
  // The two words that only describe the key are filled rather than left to chance.
  KvIndexCriterionRow rows[kKvMaxCriteria] = {};
  for (int32_t i = 0; i < info.count; ++i) {
    rows[i].attribute = info.criteria[i];
    rows[i].basic_type = static_cast<uint32_t>(info.types[i]);
    // Taken from the descriptor and not from the criteria sizes, so the row agrees with the layout
    // sent beside it.
    rows[i].key_size = dsc_.seg[i].size;
    rows[i].encoding = static_cast<uint32_t>(info.encodings[i]);
  }
  KvPtrArray classes;
  const KvPtrArray* listed = Successors(this, cache, kKvPdClasses);
  for (int32_t c = 0; listed != nullptr && c < listed->Count(); ++c) {
    // All listed classes share one result list, so listing both a class and its subclass sends the
    // subclass once.
    st = AddClassAndSubclasses(cache, static_cast<KvOid>(listed->At(c)), &classes);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  KvOid* class_oids = classes.CopyOutOids();
  // A null array is a failure only when there were classes to copy.
  if (classes.Count() > 0 && class_oids == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
  int32_t unique = 0;
  ReadInt(EffectiveValue(cache, Pd(cache, kKvPdUniqueKey)), &unique);
  st = cache->IndexStructMake(cache->TransactionHandle(), oid_, &dsc_, static_cast<uint32_t>(unique), class_oids,
                              static_cast<uint32_t>(classes.Count()), rows, static_cast<uint32_t>(info.count),
                              static_cast<uint32_t>(cache->LockWaitTime()));
  // Freed before the status is looked at, so the failure paths need no cleanup of their own.
  std::free(class_oids);
  // A duplicate key gets an error naming the index, and the object that caused it is recorded
  // first. Other failures are returned as they come.
  if (IsStatus(st, STS_KVS_IDXKEYEXISTS)) {
    KvSetInvalidObject(cache->FailingObject());
    return KvSetErrorArgs(STS_KORVANE_INDEXKEYEXISTS, 1, NameForMessage(cache, this));
  }
  // Stays set after a failure, so dropping a newly created index later does not ask the server to
  // remove a structure it never made.
  if (KV_STS_SUCCESS(st)) structure_pending_ = false;
  return st;
}

KvStatus KvIndexObj::UnmakeServerStructures(KvObjCache* cache) {
  // Set by InitNew alone, so an index that was loaded rather than created goes on to the server
  // call.
  if (structure_pending_) return STS_KORVANE_SUCCESS;
  return cache->IndexStructUnmake(cache->TransactionHandle(), oid_, static_cast<uint32_t>(cache->LockWaitTime()));
}

KvIndexObj* KvCachedIndex(KvObjCache* cache, KvOid index_oid) {
  KvObjHandle* object = cache->Lookup(index_oid);
  // The kind is tested first, and the checked cast then gives null for an object of another class.
  return object != nullptr && object->Kind() == kKvKindIndex ? dynamic_cast<KvIndexObj*>(object) : nullptr;
}

void KvNoteIndexWithEntries(KvObjCache* cache, KvIndexObj* index) {
  std::vector<KvObjHandle*>& list = cache->IndexEntryObjects();
  // The linear search keeps an index from being listed twice however many entries it gains.
  if (std::find(list.begin(), list.end(), index) == list.end()) list.push_back(index);
}

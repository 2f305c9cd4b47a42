// The attribute meta-object: type description, value check, the rules on changes of an
// attribute's definition, the index cache and the entry-point dictionary's structure.
#include "kvobjects/attrmeta.h"

#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kvbase/localstatus.h"
#include "kvbase/numeric.h"
#include "kvobjects/classmeta.h"
#include "kvobjects/makeentry.h"
#include "kvobjects/metaschema.h"
#include "kvobjects/objcache.h"
#include "kvobjects/propops.h"
#include "kvobjects/serviceregistry.h"
#include "metaobject_internal.h"

namespace {

using kv::meta::NameForMessage;

// Shared marker for the intptr_t function fields of an attribute: 0 means not looked up yet, -1
// means looked up and nothing to call, and anything else is a function pointer. Code that tests
// such a field has to keep the three states apart.
constexpr intptr_t kNone = -1;
constexpr int32_t kIndexCacheGrowth = 5;
// Reported by DictionaryInfo for the KvName attribute, which needs no dictionary object to be
// keyed, and compared ignoring case in CheckDictionary.
constexpr const char* kMakeEntry = "make-entry";

// Set by KvInstallAttributeFactory and read each time the factory makes an attribute object. It is
// a global because the factory lambda captures nothing.
KvAttributeHook g_builtin_before_hook = nullptr;

// An integer-like value (KV_INTEGER, KV_BOOLEAN, KV_SHORT); `fallback` for anything else.
int32_t ReadInt(const KvValueSlot* slot, int32_t fallback) {
  // An unset slot, a slot without data and a value of another type all give the fallback, so
  // callers cannot tell "not set" from "set to the fallback".
  if (!slot->IsValid()) return fallback;
  const void* data = slot->ValueData();
  if (data == nullptr) return fallback;
  switch (slot->TypeCode()) {
    case kKvInteger:
    case kKvBoolean: {
      int32_t v = 0;
      std::memcpy(&v, data, sizeof(v));
      return v;
    }
    case kKvShort: {
      // A short is read at its own width and then widened with its sign, so a stored -1 comes back
      // as -1.
      int16_t v = 0;
      std::memcpy(&v, data, sizeof(v));
      return v;
    }
    default:
      return fallback;
  }
}

// The two elements of an integer list of rank 1 whose first dimension is 2.
bool ReadPair(const KvValueSlot* slot, int32_t pair[2]) {
  // The pair is written only when every test has passed; on false the caller's array is untouched.
  // LoadTypeInfo relies on the result and not on the contents, since it passes an uninitialised
  // array.
  if (!slot->IsValid() || slot->TypeCode() != kKvIntegerList) return false;
  if (slot->type->Rank(&slot->value) != 1) return false;
  uint32_t first = 0;
  if (!KV_STS_SUCCESS(slot->type->DimensionAt(&slot->value, 0, &first)) || first != 2) return false;
  int32_t values[2] = {0, 0};
  uint32_t size = sizeof(values);
  // Compared with plain success instead of through KV_STS_SUCCESS, so any other status counts as a
  // failure to read both elements.
  if (slot->type->CopyOut(&slot->value, values, &size, nullptr, nullptr) != STS_KORVANE_SUCCESS) return false;
  pair[0] = values[0];
  pair[1] = values[1];
  return true;
}

// Hands out the slot's own data pointer, not a copy. A caller that keeps the name beyond the
// slot's value must copy it, as SetMakeEntryName does with strdup.
const char* StringValue(const KvValueSlot* slot) {
  if (!slot->IsValid() || slot->TypeCode() != kKvString) return nullptr;
  return static_cast<const char*>(slot->ValueData());
}

// Decides for which basic types LoadTypeInfo reads a maximum size and an encoding; for the others
// both stay 0.
bool SizedType(int32_t type) {
  switch (type) {
    case kKvAudio:
    case kKvImage:
    case kKvVideo:
    case kKvBytes:
    case kKvText:
    case kKvString:
    case kKvStringList:
      return true;
    default:
      return false;
  }
}

bool NumericType(int32_t type) { return type == kKvNumeric || type == kKvNumericList; }

bool ByteType(int32_t type) { return type == kKvAudio || type == kKvImage || type == kKvVideo || type == kKvBytes; }

}  // namespace

// Installs the function that makes attribute objects. The hook is stored first, because the
// factory reads it from the global when an object is made. The factory yields null when memory
// runs out.
void KvInstallAttributeFactory(KvAttributeHook before_update_hook) {
  g_builtin_before_hook = before_update_hook;
  KvSetKindFactory(kKvKindAttribute, [](KvObjCache* cache, KvClassBase*, KvOid oid) -> KvObjHandle* {
    KvAttributeHook hook = nullptr;
    // In schema mode these three keep the old value for their after-update daemons.
    if (cache != nullptr && cache->DataAccessMode() == 2 &&
        (oid == cache->PredefinedOid(kKvPdName) || oid == cache->PredefinedOid(kKvPdCardinality) ||
         oid == cache->PredefinedOid(kKvPdPreserveOrder))) {
      // Other attributes, and these three outside schema mode, start with a null hook. The
      // constructor stores that as 0, which ResolveHook reads as not looked up yet.
      hook = g_builtin_before_hook;
    }
    return new (std::nothrow) KvAttributeObj(oid, hook, nullptr);
  });
}

// An object that is not an attribute has no type to check against, so its slot passes as a
// success.
KvStatus KvCheckAttributeSlot(KvObjCache* cache, KvObjHandle* attribute, KvValueSlot* slot, KvObjHandle* owner) {
  auto* a = KvAsAttributeObject(attribute);
  return a == nullptr ? STS_KORVANE_SUCCESS : a->CheckValue(cache, slot, owner);
}

// Loads the attribute object and makes sure its type description is read, once per object unless
// something reloads it. *out is written on success only. An object of another kind is refused with
// ATTEXPECTED.
KvStatus KvLoadAttributeType(KvObjCache* cache, KvOid attribute, KvAttributeObj** out) {
  KvObjHandle* object = nullptr;
  KvStatus st = KvLoadSchemaObject(cache, attribute, kKvKindAttribute, STS_KORVANE_ATTEXPECTED, &object);
  if (!KV_STS_SUCCESS(st)) return st;
  auto* a = KvAsAttributeObject(object);
  if (a == nullptr) return KvSetErrorArgs(STS_KORVANE_ATTEXPECTED, 1, NameForMessage(cache, object));
  if (!a->TypeLoaded()) {
    st = a->LoadTypeInfo(cache);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  *out = a;
  return STS_KORVANE_SUCCESS;
}

KvStatus KvAttributeTypeInfo(KvObjCache* cache, KvOid attribute, int32_t* precision, int32_t* scale,
                             int32_t* max_size, int* nullable) {
  KvAttributeObj* a = nullptr;
  const KvStatus st = KvLoadAttributeType(cache, attribute, &a);
  if (!KV_STS_SUCCESS(st)) return st;
  // Precision and scale have a meaning for numerics and numeric lists only, so other types report
  // 0 for both. Those two output pointers are required, while max_size and nullable may be null.
  const bool numeric = NumericType(a->BasicType());
  *precision = numeric ? a->Precision() : 0;
  *scale = numeric ? a->Scale() : 0;
  if (max_size != nullptr) *max_size = a->MaxSize();
  if (nullable != nullptr) *nullable = a->Nullable();
  return STS_KORVANE_SUCCESS;
}

// Hooks are kept as integers so that the same field can also hold 0 and kNone.
KvAttributeObj::KvAttributeObj(KvOid oid, KvAttributeHook before_update, KvAttributeHook after_update)
    : before_update_hook_(reinterpret_cast<intptr_t>(before_update)),
      after_update_hook_(reinterpret_cast<intptr_t>(after_update)) {
  oid_ = oid;
}

// The attribute owns the cached index lists, the two parallel arrays and the name. An
// index_cache_count_ of -1 makes the loop run zero times, so that marker needs no special case.
// The arrays come from realloc and the name from strdup, hence free and not delete.
KvAttributeObj::~KvAttributeObj() {
  for (int32_t i = 0; i < index_cache_count_; ++i) delete index_cache_lists_[i];
  std::free(index_cache_lists_);
  std::free(index_cache_classes_);
  std::free(make_entry_name_);
}

KvStatus KvAttributeObj::InitNew(KvObjCache* cache, KvObjHandle* class_object) {
  // Attributes are schema objects: a new one is accepted only in data access mode 2, before the
  // base class sets anything up.
  if (cache->DataAccessMode() != 2) return KvSetError(STS_KORVANE_INVALCREATION);
  return KvCachedObj::InitNew(cache, class_object);
}

CharPtrU32HashMap* KvAttributeObj::NameMap(KvObjCache* cache) { return cache->SchemaNameMap(kKvKindAttribute); }

void KvAttributeObj::SetMakeEntryName(const char* name) {
  // The old name is released before the new one is copied, so name must not point into
  // make_entry_name_. A failed copy leaves null, which OnLoad tests for.
  std::free(make_entry_name_);
  make_entry_name_ = name == nullptr ? nullptr : strdup(name);
}

// Registers the attribute's name in the cache, then records which make-entry function its
// dictionary already uses. From here on a non-null make_entry_name_ stands for a dictionary
// structure that exists on the server, and the structure methods below decide by it.
KvStatus KvAttributeObj::OnLoad(KvObjCache* cache) {
  if (const char* name = StringValue(ValueSlot(cache->PredefinedOid(kKvPdName)))) {
    const KvStatus st = RegisterName(cache, name);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  const char* make_entry = nullptr;
  // The last argument asks for the state at load: a dictionary whose removal is pending still
  // counts, and one that is itself new does not.
  const KvStatus st = DictionaryInfo(cache, &make_entry, 1);
  if (!KV_STS_SUCCESS(st)) return st;
  if (make_entry != nullptr) {
    SetMakeEntryName(make_entry);
    if (make_entry_name_ == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
    has_dictionaries_ = 1;
  }
  return STS_KORVANE_SUCCESS;
}

// ---- Type description ------------------------------------------------------------------

KvStatus KvAttributeObj::TypeObject(KvObjCache* cache, KvObjHandle** type) {
  *type = nullptr;
  // Exactly one type object is required; none or several give INVALATTTYPE. The status is returned
  // without error arguments, so that a caller such as CheckValue can add the names.
  const KvRelValue* value = RelValue(cache->PredefinedOid(kKvPdAttributeType));
  if (value == nullptr || value->Successors().Count() != 1) return STS_KORVANE_INVALATTTYPE;
  return cache->FetchObject(static_cast<KvOid>(value->Successors().At(0)), type, 0);
}

// Reads the type description from the separate type object, and the nullable flag from the
// attribute itself. type_loaded_ is cleared first and set only after the type object was found, so
// a failed load is tried again by the next caller that tests the flag.
KvStatus KvAttributeObj::LoadTypeInfo(KvObjCache* cache) {
  precision_ = 0;
  scale_ = 0;
  encoding_ = 0;
  type_loaded_ = 0;
  KvObjHandle* type = nullptr;
  const KvStatus st = TypeObject(cache, &type);
  if (!KV_STS_SUCCESS(st)) return st;
  basic_type_ = ReadInt(type->ValueSlot(cache->PredefinedOid(kKvPdBasicType)), 0);
  if (NumericType(basic_type_)) {
    int32_t pair[2];
    // When no valid pair is stored, precision_ and scale_ keep the 0 set above. PrepareNumbers
    // reads 0 and 0 as "not given".
    if (ReadPair(type->ValueSlot(cache->PredefinedOid(kKvPdPrecisionScale)), pair)) {
      precision_ = pair[0];
      scale_ = pair[1];
    }
  }
  // An unset flag takes KvNullable's default, as any unset value does.
  nullable_ = ReadInt(EffectiveValue(cache, cache->PredefinedOid(kKvPdNullable)), 0) == 1 ? 1 : 0;
  max_size_ = 0;
  type_loaded_ = 1;
  if (SizedType(basic_type_)) {
    // An unset maximum size becomes 0, which CheckValue takes as no limit. The encoding goes
    // through EffectiveValue instead, so a default of that property applies.
    max_size_ = ReadInt(type->ValueSlot(cache->PredefinedOid(kKvPdMaxSize)), 0);
    encoding_ = ReadInt(type->EffectiveValue(cache, cache->PredefinedOid(kKvPdCharacterEncoding)), 0);
    // The limit in bytes: a maximum of 10 characters gives 20 bytes in UTF-16 and 10 in any other
    // encoding.
    byte_size_ = encoding_ == kKvEncodingUtf16 ? max_size_ * 2 : max_size_;
  }
  return STS_KORVANE_SUCCESS;
}

void KvAttributeObj::SaveNullable(int nullable) {
  // The first call wins. Later changes of the flag must not overwrite the value that
  // CheckOwnValues compares against.
  if (saved_nullable_present_) return;
  saved_nullable_present_ = 1;
  saved_nullable_ = nullable;
}

KvStatus KvAttributeObj::SaveTypeInfo(KvObjCache* cache) {
  // Only the first snapshot is kept, so several type changes in a row are all measured by
  // CheckTypeChange against the same starting point. Type information already loaded is copied as
  // it stands and not read again.
  if (saved_type_present_) return STS_KORVANE_SUCCESS;
  if (!type_loaded_) {
    const KvStatus st = LoadTypeInfo(cache);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  saved_type_present_ = 1;
  saved_basic_type_ = basic_type_;
  saved_precision_ = precision_;
  saved_scale_ = scale_;
  saved_encoding_ = encoding_;
  saved_max_size_ = max_size_;
  return STS_KORVANE_SUCCESS;
}

// ---- The value check -------------------------------------------------------------------

KvStatus KvAttributeObj::ResolveCheckFunction(const char** resolved_now) {
  *resolved_now = nullptr;
  // Non-zero means settled, either to a function or to kNone, and ends the call without another
  // lookup.
  if (check_function_ != 0) return STS_KORVANE_SUCCESS;
  // Only predefined attributes can have a check function, found by index and event. For the others
  // name stays null and the field is settled to kNone.
  const char* name = predefined_index_ == kKvNotPredefined ? nullptr : KvDaemonLookup(predefined_index_, kKvEventCheck);
  if (name == nullptr) {
    check_function_ = kNone;
    return STS_KORVANE_SUCCESS;
  }
  KvServiceFunction function = KvServiceRegistry::Find(name, 0, KvServiceKind::kCheck);
  // Left unresolved, so that a function registered later is found.
  if (function == nullptr) return KvSetErrorArgs(STS_KORVANE_NOSUCHFUNC, 1, name);
  check_function_ = reinterpret_cast<intptr_t>(function);
  *resolved_now = name;
  return STS_KORVANE_SUCCESS;
}

// Checks one value in stages: null against nullable, basic type, size limit, then the registered
// check function if there is one. Cheap tests come first, so the check function sees only values
// that already fit the attribute's type.
KvStatus KvAttributeObj::CheckValue(KvObjCache* cache, const KvValueSlot* slot, KvObjHandle* owner) {
  // A missing value is judged by the attribute's own default. An attribute that is not nullable
  // therefore accepts a null as long as it has a valid default.
  if (slot == nullptr || slot->IsNull()) slot = ValueSlot(cache->PredefinedOid(kKvPdDefaultValue));
  if (!type_loaded_ && !KV_STS_SUCCESS(LoadTypeInfo(cache))) {
    return KvSetErrorArgs(STS_KORVANE_INVALATTTYPE, 2, NameForMessage(cache, this), NameForMessage(cache, owner));
  }
  const bool null_value = slot->IsNull() || slot->TypeCode() == kKvNull;
  if (null_value) {
    if (!nullable_) return KvSetErrorArgs(STS_KORVANE_NONULLVALUE, 2, NameForMessage(cache, this), NameForMessage(cache, owner));
  } else if (slot->TypeCode() != basic_type_ && basic_type_ != kKvAny) {
    return KvSetErrorArgs(STS_KORVANE_INVALATTTYPE, 2, NameForMessage(cache, this), NameForMessage(cache, owner));
  }
  if (!null_value && (basic_type_ == kKvString || basic_type_ == kKvText) && max_size_ != 0) {
    const int64_t length = slot->DataSize(encoding_);
    const bool wide = encoding_ == kKvEncodingUtf16;
    // The limit leaves room for a terminator on top of the characters. With a maximum of 10, up to
    // 11 bytes pass, or 22 in UTF-16. A value of 11 characters takes 12 or 24 bytes and is
    // refused, and both are reported as 11: 12 - 1, and (24 - 1) / 2.
    if (length > static_cast<int64_t>(byte_size_) + (wide ? 2 : 1)) {
      const int64_t reported = wide ? (length - 1) / 2 : length - 1;
      return KvSetErrorArgs(STS_KORVANE_INVALATTSIZE, 3, static_cast<int32_t>(reported), NameForMessage(cache, this),
                            NameForMessage(cache, owner));
    }
  }
  // A byte value's maximum size counts its bytes, as a text's counts its characters.
  if (!null_value && ByteType(basic_type_) && max_size_ != 0) {
    const int64_t length = slot->DataSize(encoding_);
    // No terminator is allowed for here: with a maximum of 10, ten bytes pass and eleven are
    // refused.
    if (length > static_cast<int64_t>(max_size_)) {
      return KvSetErrorArgs(STS_KORVANE_INVALATTSIZE, 3, static_cast<int32_t>(length), NameForMessage(cache, this),
                            NameForMessage(cache, owner));
    }
  }
  const char* resolved_now = nullptr;
  KvStatus st = ResolveCheckFunction(&resolved_now);
  if (!KV_STS_SUCCESS(st)) return st;
  if (check_function_ == kNone) return STS_KORVANE_SUCCESS;
  const KvValueTypeInfo info{precision_, scale_, encoding_};
  // The check function works on a duplicate made with the attribute's precision, scale and
  // encoding, not on the stored value. The duplicate and the dimension array belong to this method
  // and are freed right after the call, before its status is looked at.
  void* copy = slot->type->Duplicate(&slot->value, cache->ObjectStream(), &info);
  uint32_t* dims = slot->type->Dimensions(&slot->value);
  auto check = reinterpret_cast<KvAttributeCheck>(check_function_);
  st = check(cache, 6, slot->TypeCode(), copy, slot->type->Rank(&slot->value), dims, oid_, owner->Oid());
  std::free(copy);
  std::free(dims);
  // A status of Korvane's own facility, success included, is passed on as it is. One from another
  // facility is replaced by INVALSTATUS, so callers see only statuses they know.
  if (KV_STS_FACILITY(st) == KV_STS_FACILITY(STS_KORVANE_SUCCESS)) return st;
  return KvSetErrorArgs(STS_KORVANE_INVALSTATUS, 1, resolved_now != nullptr ? resolved_now : "");
}

// ---- Numbers as an object keeps them ------------------------------------------------------

namespace {

// Numerics in place at the precision and scale: rounded half up, and within the 64-bit
// scaled integer the object keeps (a numeric past it is refused, never kept as another).
KvStatus PrepareNumerics(KvNumeric* numerics, uint64_t count, int precision, int scale) {
  // Works in place and stops at the first element that fails, so after an error the elements
  // before it are already rescaled and the array should not be stored.
  for (uint64_t i = 0; i < count; ++i) {
    int rc = numeric_rescale(nullptr, &numerics[i], precision, scale);
    int64_t stored = 0;
    // The conversion is run only to learn whether the number fits; the result is dropped. At scale
    // 2, for instance, the largest signed 64-bit integer stands for 92233720368547758.07, and a
    // larger numeric overflows here even if the rescaling succeeded.
    if (rc == KVS_NUM_OK) rc = numeric_to_internal(&stored, &numerics[i]);
    // A text too long for the rescaling's buffer has more digits than 64 bits hold.
    if (rc == KVS_NUM_OVERFLOW || rc == KVS_NUM_NOSPACE) return KvSetError(STS_KORVANE_NUMERICOVERFLOW);
    if (rc != KVS_NUM_OK) return KvSetError(KvNumericStatus(rc));
  }
  return STS_KORVANE_SUCCESS;
}

// An infinity or a NaN is a result that overflowed, refused as SQL refuses such a result.
template <typename Real>
KvStatus CheckFinite(const void* value, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    Real real;
    // Copied out byte by byte because value is an untyped buffer whose alignment is not known.
    std::memcpy(&real, static_cast<const uint8_t*>(value) + i * sizeof(Real), sizeof real);
    if (!std::isfinite(real)) return KvSetError(STS_KORVANE_NUMERICOVERFLOW);
  }
  return STS_KORVANE_SUCCESS;
}

}  // namespace

// Readies a caller's buffer of numbers before it is stored. Scalars and lists share one path, so
// elements must be 1 for a scalar; with 0 nothing is checked. Numerics are changed in place,
// floats and doubles are only tested, and other types pass untouched. It does not load the type
// description, but uses the precision and scale already in the object.
KvStatus KvAttributeObj::PrepareNumbers(KvType type, void* value, uint64_t elements) const {
  if (value == nullptr) return STS_KORVANE_SUCCESS;
  switch (type) {
    case kKvNumeric:
    case kKvNumericList: {
      // Without a precision and scale (an attribute of type KV_ANY, say) a numeric is read
      // back at the defaults, so it is kept at those: at 0 and 0 12.50 would become 13.
      const bool unset = precision_ == 0 && scale_ == 0;
      // With precision 5 and scale 2, a 12.345 becomes 12.35. The defaults step in only when
      // precision and scale are both 0; a precision of 5 with scale 0 is taken as given and rounds
      // to whole numbers.
      return PrepareNumerics(static_cast<KvNumeric*>(value), elements,
                             unset ? KVS_NUM_DEFAULT_PRECISION : precision_, unset ? KVS_NUM_DEFAULT_SCALE : scale_);
    }
    case kKvFloat:
    case kKvFloatList:
    case kKvFloatArray:
      return CheckFinite<float>(value, elements);
    case kKvDouble:
    case kKvDoubleList:
    case kKvDoubleArray:
      return CheckFinite<double>(value, elements);
    default:
      return STS_KORVANE_SUCCESS;
  }
}

// ---- Instances, names, dictionaries ------------------------------------------------------

KvStatus KvAttributeObj::HasInstances(KvObjCache* cache, int* has) {
  *has = 0;
  // Walks the classes that have this attribute and stops at the first one with an instance. An
  // attribute that belongs to no class has none. Check uses the answer to decide which definition
  // changes are still allowed.
  const KvRelValue* classes = RelValue(cache->PredefinedOid(kKvPdAttributeOf));
  for (int32_t i = 0; classes != nullptr && i < classes->Successors().Count(); ++i) {
    const KvOid oid = static_cast<KvOid>(classes->Successors().At(i));
    // Classes the attribute joined by a pending change are passed over, so only instances of
    // classes it already belonged to count.
    if (classes->Added().Contains(oid)) continue;
    KvObjHandle* cls = cache->Lookup(oid);
    if (cls != nullptr && cls->Has(kKvStDeleted)) continue;
    // A cached class may hold only some of its blocks, so the rest is loaded before it is asked; a
    // class not in the cache is fetched whole.
    KvStatus st = cls != nullptr ? cache->LoadMissingBlocks(cls, 0) : cache->FetchObject(oid, &cls, 0);
    if (!KV_STS_SUCCESS(st)) return st;
    if (cls->AsClass() == nullptr) continue;
    st = cls->AsClass()->HasInstance(cache, has);
    if (!KV_STS_SUCCESS(st) || *has) return st;
  }
  return STS_KORVANE_SUCCESS;
}

// Looks in each class of the attribute for another property of the same name. Unlike HasInstances
// it includes classes just added, since a clash there is as real as in the old ones. Deleted
// classes are skipped.
KvStatus KvAttributeObj::CheckNameUnique(KvObjCache* cache, const char* name) {
  const KvRelValue* classes = RelValue(cache->PredefinedOid(kKvPdAttributeOf));
  for (int32_t i = 0; classes != nullptr && i < classes->Successors().Count(); ++i) {
    const KvOid oid = static_cast<KvOid>(classes->Successors().At(i));
    KvObjHandle* cls = cache->Lookup(oid);
    if (cls != nullptr && cls->Has(kKvStDeleted)) continue;
    const KvStatus st = cls != nullptr ? cache->LoadMissingBlocks(cls, 0) : cache->FetchObject(oid, &cls, 0);
    if (!KV_STS_SUCCESS(st)) return st;
    auto* class_object = KvAsClassObject(cls);
    if (class_object != nullptr && class_object->FindOtherProperty(cache, name, oid_) != 0) {
      return KvSetErrorArgs(STS_KORVANE_MULTIPLYDEFINEDPROP, 1, name);
    }
  }
  return STS_KORVANE_SUCCESS;
}

// Finds the make-entry function name of the attribute's dictionary. Success with a null name means
// there is no dictionary. When a dictionary is read, unique_key_ and case_sensitive_ are set on
// the way, and MakeEntryStructure, CheckDictionary and the key methods depend on them. The name
// points into the dictionary object and is not the caller's to free.
KvStatus KvAttributeObj::DictionaryInfo(KvObjCache* cache, const char** name, int at_load) {
  *name = nullptr;
  if (oid_ == cache->PredefinedOid(kKvPdName)) {
    *name = kMakeEntry;
    return STS_KORVANE_SUCCESS;
  }
  const KvRelValue* value = RelValue(cache->PredefinedOid(kKvPdEntryPoint));
  if (value == nullptr || !value->IsComplete()) return STS_KORVANE_SUCCESS;
  KvOid dictionary = 0;
  if (value->Successors().Count() > 0) {
    // The current dictionary comes first. Only at load, and only if there is no current one, does
    // a dictionary with a pending removal stand in, because its structure is still the one on the
    // server.
    dictionary = static_cast<KvOid>(value->Successors().At(0));
  } else if (at_load && value->Removed().Count() > 0) {
    dictionary = static_cast<KvOid>(value->Removed().At(0));
  }
  if (dictionary == 0) return STS_KORVANE_SUCCESS;
  KvObjHandle* d = nullptr;
  const KvStatus st =
      KvLoadSchemaObject(cache, dictionary, kKvKindEntryPointDictionary, STS_KORVANE_NOSUCHEPDICT, &d);
  if (!KV_STS_SUCCESS(st)) return st;
  // A dictionary object that is itself new cannot have a server structure yet, so at load nothing
  // is reported for it.
  if (at_load && d->Has(kKvStNew)) return STS_KORVANE_SUCCESS;
  // A dictionary that never set its function uses the attribute's default, "make-entry".
  *name = StringValue(d->EffectiveValue(cache, cache->PredefinedOid(kKvPdMakeEntryFunction)));
  unique_key_ = ReadInt(d->EffectiveValue(cache, cache->PredefinedOid(kKvPdUniqueKey)), 0) == 1 ? 1 : 0;
  case_sensitive_ = ReadInt(d->EffectiveValue(cache, cache->PredefinedOid(kKvPdCaseSensitive)), 0) == 1 ? 1 : 0;
  return STS_KORVANE_SUCCESS;
}

// Returns the indexes of the class that use this attribute as a criterion, collected once per
// class and cached by class oid. The list stays the attribute's property and is deleted by the
// destructor. A count of -1 records that the attribute is no criterion at all, which spares later
// calls the relationship lookup.
const KvPtrArray* KvAttributeObj::IndexesForClass(KvObjCache* cache, KvClassBase* class_object) {
  if (index_cache_count_ == -1 || class_object == nullptr) return nullptr;
  for (int32_t i = 0; i < index_cache_count_; ++i) {
    if (index_cache_classes_[i] == class_object->Oid()) return index_cache_lists_[i];
  }
  const KvRelValue* criterion_of = RelValue(cache->PredefinedOid(kKvPdCriterionOf));
  if (criterion_of == nullptr || criterion_of->Successors().Count() == 0) {
    index_cache_count_ = -1;
    return nullptr;
  }
  auto* list = new (std::nothrow) KvPtrArray();
  if (list == nullptr) return nullptr;
  // For a class object of another kind nothing is collected, and the empty list is cached all the
  // same, so the next call finds it.
  if (auto* cls = KvAsClassObject(class_object)) cls->Indexes().CollectCommon(list, criterion_of->Successors());
  if (index_cache_count_ == index_cache_capacity_) {
    const int32_t capacity = index_cache_capacity_ + kIndexCacheGrowth;
    auto* classes = static_cast<KvOid*>(std::realloc(index_cache_classes_, sizeof(KvOid) * capacity));
    // Each new pointer is stored at once, because a successful realloc has already released the
    // old block, even if the second realloc then fails. The capacity is raised only when both have
    // grown, so a failed attempt leaves a usable cache. Capacities run 0, 5, 10 and so on.
    if (classes != nullptr) index_cache_classes_ = classes;
    auto* lists = static_cast<KvPtrArray**>(std::realloc(index_cache_lists_, sizeof(KvPtrArray*) * capacity));
    if (lists != nullptr) index_cache_lists_ = lists;
    if (classes == nullptr || lists == nullptr) {
      delete list;
      return nullptr;
    }
    index_cache_capacity_ = capacity;
  }
  index_cache_classes_[index_cache_count_] = class_object->Oid();
  index_cache_lists_[index_cache_count_] = list;
  ++index_cache_count_;
  return list;
}

// Settles the field to kNone when the attribute is not predefined or no daemon is listed for the
// event. If one is listed, the field stays 0: a daemon exists but its function is not looked up
// here. Callers therefore compare with kNone and not with 0.
intptr_t KvAttributeObj::ResolveHook(intptr_t* field, int32_t event) {
  if (*field == 0 && (predefined_index_ == kKvNotPredefined || KvDaemonLookup(predefined_index_, event) == nullptr)) {
    *field = kNone;
  }
  return *field;
}

// Part of a value may be changed in place only if nothing derives from the whole value: no
// dictionary keys, no update daemons and no index of the object's class. Dictionary and index give
// INDEXEDATT, a daemon gives SCHEMAWITHDAEMONS.
KvStatus KvAttributeObj::AllowsSliceUpdate(KvObjCache* cache, KvClassBase* class_object) {
  if (make_entry_function_ == 0) {
    const char* name = nullptr;
    const KvStatus st = DictionaryInfo(cache, &name, 0);
    if (!KV_STS_SUCCESS(st)) return st;
    // Only the absence of a dictionary is recorded. If there is one, the field stays 0 for
    // MakeEntryKeys to look the function up, and the test below refuses 0 just as it refuses a
    // resolved function.
    if (name == nullptr) make_entry_function_ = kNone;
  }
  if (make_entry_function_ != kNone) return KvSetErrorArgs(STS_KORVANE_INDEXEDATT, 1, NameForMessage(cache, this));
  if (ResolveHook(&before_update_hook_, kKvEventBeforeUpdate) == kNone &&
      ResolveHook(&after_update_hook_, kKvEventAfterUpdate) == kNone) {
    // The cached list may be empty: the attribute is then a criterion of other classes'
    // indexes only, which a change of this object's value does not touch.
    const KvPtrArray* indexes = IndexesForClass(cache, class_object);
    if (indexes != nullptr && indexes->Count() > 0) {
      return KvSetErrorArgs(STS_KORVANE_INDEXEDATT, 1, NameForMessage(cache, this));
    }
    return STS_KORVANE_SUCCESS;
  }
  return KvSetErrorArgs(STS_KORVANE_SCHEMAWITHDAEMONS, 1, NameForMessage(cache, this));
}

// ---- Server structure of the dictionary ------------------------------------------------

KvStatus KvAttributeObj::MakeEntryStructure(KvObjCache* cache, int32_t kind) {
  // Gathers every class whose objects can hold the attribute, the owners and all their subclasses,
  // and has the server build the dictionary structure over them. unique_key_ and case_sensitive_
  // are taken from the object, so DictionaryInfo must have run before; both callers do that to get
  // the name.
  KvPtrArray classes;
  const KvRelValue* owners = RelValue(cache->PredefinedOid(kKvPdAttributeOf));
  for (int32_t i = 0; owners != nullptr && i < owners->Successors().Count(); ++i) {
    const KvOid oid = static_cast<KvOid>(owners->Successors().At(i));
    KvObjHandle* cls = cache->Lookup(oid);
    KvStatus st = cls != nullptr ? cache->LoadMissingBlocks(cls, 0) : cache->FetchObject(oid, &cls, 0);
    if (!KV_STS_SUCCESS(st)) return st;
    classes.AddUnique(oid);
    if (auto* class_object = KvAsClassObject(cls)) {
      const KvPtrArray* below = nullptr;
      st = class_object->AllSubclasses(cache, &below);
      if (!KV_STS_SUCCESS(st)) return st;
      classes.AddAll(*below);
    }
  }
  // Read again even if already loaded, because the encoding passed to the server has to match the
  // current type object.
  KvStatus st = LoadTypeInfo(cache);
  if (!KV_STS_SUCCESS(st)) return st;
  KvOid* list = classes.CopyOutOids();
  // A null list is an error only if there were classes to copy; an attribute without classes
  // passes a null list with a count of 0.
  if (list == nullptr && classes.Count() > 0) return KvSetError(STS_KORVANE_MEMORYFAULT);
  st = cache->AttEpsStructMake(oid_, 0, cache->TransactionHandle(), list, static_cast<uint32_t>(classes.Count()),
                               static_cast<uint32_t>(encoding_), static_cast<uint32_t>(kind),
                               static_cast<uint32_t>(unique_key_), static_cast<uint32_t>(case_sensitive_), 0);
  std::free(list);
  // Building a unique dictionary over existing values can meet the same key twice; that status is
  // turned into one that names the attribute.
  if (st == STS_KVS_IDXKEYEXISTS) return KvSetErrorArgs(STS_KORVANE_EPKEYEXISTS, 1, NameForMessage(cache, this));
  return st;
}

KvStatus KvAttributeObj::UnmakeEntryStructure(KvObjCache* cache) {
  return cache->AttEpsStructUnmake(oid_, cache->TransactionHandle(), 0);
}

KvStatus KvAttributeObj::MakeServerStructures(KvObjCache* cache) {
  const KvRelValue* value = RelValue(cache->PredefinedOid(kKvPdEntryPoint));
  // Acts only on an entry point set by a pending change, and not for predefined attributes. A name
  // already recorded means the structure exists, and the method then ends in success without
  // building it twice.
  if (value == nullptr || value->ChangeState() != kKvChangeSet || Has(kKvStPredefined)) return STS_KORVANE_SUCCESS;
  const char* name = nullptr;
  KvStatus st = DictionaryInfo(cache, &name, 0);
  if (!KV_STS_SUCCESS(st) || name == nullptr || make_entry_name_ != nullptr) return st;
  st = MakeEntryStructure(cache, kvs_make_entry_kind(name));
  // Recorded only after the server has built the structure, so the name never claims one that
  // failed.
  if (KV_STS_SUCCESS(st)) SetMakeEntryName(name);
  return st;
}

// Brings the server's structure in line with a changed entry point. What exists is known from
// make_entry_name_, what is wanted comes from DictionaryInfo, and the name is updated after each
// server call that succeeds.
KvStatus KvAttributeObj::UpdateServerStructures(KvObjCache* cache) {
  const KvRelValue* value = RelValue(cache->PredefinedOid(kKvPdEntryPoint));
  if (value == nullptr) return STS_KORVANE_SUCCESS;
  const uint32_t change = value->ChangeState();
  if (change != kKvChangeSet && change != kKvChangeModified) return STS_KORVANE_SUCCESS;
  // A modified entry point with a structure in place only drops that structure and returns. As the
  // name is cleared, a further call gets past this branch.
  if (change == kKvChangeModified && make_entry_name_ != nullptr) {
    const KvStatus st = UnmakeEntryStructure(cache);
    if (KV_STS_SUCCESS(st)) SetMakeEntryName(nullptr);
    return st;
  }
  if (!value->IsComplete()) return STS_KORVANE_SUCCESS;
  const char* name = nullptr;
  KvStatus st = DictionaryInfo(cache, &name, 0);
  if (!KV_STS_SUCCESS(st) || name == nullptr) return st;
  if (make_entry_name_ != nullptr) {
    // Function names compare ignoring case, so "Make-Entry" and "make-entry" keep the structure as
    // it is. A different function means other keys, so the old structure goes before the new one
    // is built.
    if (strcasecmp(make_entry_name_, name) == 0) return STS_KORVANE_SUCCESS;
    st = UnmakeEntryStructure(cache);
    if (!KV_STS_SUCCESS(st)) return st;
    // Cleared between the two steps: if the build below fails, the attribute correctly shows no
    // structure.
    SetMakeEntryName(nullptr);
  }
  st = MakeEntryStructure(cache, kvs_make_entry_kind(name));
  if (KV_STS_SUCCESS(st)) SetMakeEntryName(name);
  return st;
}

KvStatus KvAttributeObj::UnmakeServerStructures(KvObjCache* cache) {
  const KvRelValue* value = RelValue(cache->PredefinedOid(kKvPdEntryPoint));
  // An entry point that was set but is incomplete counts as no dictionary, as in DictionaryInfo,
  // so a structure still recorded is dropped.
  if (value == nullptr || value->ChangeState() != kKvChangeSet || value->IsComplete() || make_entry_name_ == nullptr) {
    return STS_KORVANE_SUCCESS;
  }
  return UnmakeEntryStructure(cache);
}

// ---- The rules on changes of an attribute's definition ------------------------------

KvStatus KvAttributeObj::CheckSharing(KvObjCache* cache) {
  // An unset flag counts as not sharable. One class is fine either way; from the second on the
  // flag must be 1.
  const int sharable = ReadInt(ValueSlot(cache->PredefinedOid(kKvPdSharable)), 0) == 1;
  const KvRelValue* classes = RelValue(cache->PredefinedOid(kKvPdAttributeOf));
  if (!sharable && classes != nullptr && classes->Successors().Count() > 1) {
    return KvSetErrorArgs(STS_KORVANE_INVALATTMODIF8, 1, NameForMessage(cache, this));
  }
  return STS_KORVANE_SUCCESS;
}

// Checks the attribute's own property values, each by the attribute object that defines the
// property. has_instances tightens the rule for the nullable flag.
KvStatus KvAttributeObj::CheckOwnValues(KvObjCache* cache, int has_instances) {
  const KvOid default_value = cache->PredefinedOid(kKvPdDefaultValue);
  const KvOid nullable = cache->PredefinedOid(kKvPdNullable);
  for (int32_t i = 0; values_ != nullptr && i < values_->Count(); ++i) {
    KvValueSlot* slot = values_->At(i);
    // Unchanged values were checked when they were set. Nulls are checked every time, because a
    // required property that was never filled in shows no change.
    if (slot->ChangeState() != kKvChangeSet && !slot->IsNull()) continue;
    auto* meta = KvAsAttributeObject(cache->Lookup(slot->attribute));
    if (meta == nullptr) continue;
    KvStatus st = meta->CheckValue(cache, slot, this);
    if (!KV_STS_SUCCESS(st)) return st;
    if (slot->attribute == default_value && slot->IsValid()) {
      // A default is checked twice: above as a value of its own property, and here by this
      // attribute's type, size and null rules, since it will stand in for missing values. A failed
      // check is reported as INVALATTMODIF5, while other failures pass through unchanged.
      st = CheckValue(cache, slot, this);
      if (!KV_STS_SUCCESS(st) && KvCheckErrorP(st)) {
        return KvSetErrorArgs(STS_KORVANE_INVALATTMODIF5, 2, NameForMessage(cache, meta), NameForMessage(cache, this));
      }
      if (!KV_STS_SUCCESS(st)) return st;
    } else if (slot->attribute == nullable && has_instances && saved_nullable_present_ && saved_nullable_ &&
               ReadInt(slot, 0) != 1) {
      // Stored instances may hold nulls: a nullable attribute stays nullable.
      return KvSetErrorArgs(STS_KORVANE_INVALATTMODIF1, 2, NameForMessage(cache, meta), NameForMessage(cache, this));
    }
  }
  return STS_KORVANE_SUCCESS;
}

// Tests whether the dictionary's function and flags suit the attribute. Without a dictionary there
// is nothing to refuse. relationship serves only to name the property in the message.
KvStatus KvAttributeObj::CheckDictionary(KvObjCache* cache, KvObjHandle* relationship, int has_instances) {
  const char* name = nullptr;
  KvStatus st = DictionaryInfo(cache, &name, 0);
  if (!KV_STS_SUCCESS(st) || name == nullptr) return st;
  const int32_t kind = kvs_make_entry_kind(name);
  // The same kind is what the structure methods hand to the server. A function of kind -1 is still
  // accepted while the attribute has no instances.
  if (has_instances && kind == -1) {
    return KvSetErrorArgs(STS_KORVANE_INVALATTMODIF4, 2, NameForMessage(cache, relationship), NameForMessage(cache, this));
  }
  st = LoadTypeInfo(cache);
  if (!KV_STS_SUCCESS(st)) return st;
  const bool plain = strcasecmp(name, kMakeEntry) == 0;
  // UTF-16 strings can be keyed only by the plain "make-entry" function and only with case kept;
  // each broken rule has its own status.
  if (encoding_ == kKvEncodingUtf16) {
    if (!plain) return KvSetErrorArgs(STS_KORVANE_INCOMPATDICTFN, 1, NameForMessage(cache, this));
    if (!case_sensitive_) return KvSetErrorArgs(STS_KORVANE_INCOMPATDICTCS, 1, NameForMessage(cache, this));
  }
  // Unique keys and nulls do not go together for the plain function; with another function the
  // combination is allowed.
  if (nullable_ && unique_key_ && plain) return KvSetErrorArgs(STS_KORVANE_DICTFNNOTNULL, 1, NameForMessage(cache, this));
  return STS_KORVANE_SUCCESS;
}

// Compares the type now with the one saved by SaveTypeInfo. Check calls it only when instances
// exist and a snapshot was taken, so each rule here protects values already stored.
KvStatus KvAttributeObj::CheckTypeChange(KvObjCache* cache) {
  if (!type_loaded_) {
    const KvStatus st = LoadTypeInfo(cache);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  // The basic type may stay the same or widen to KV_ANY, which can hold the old values; any other
  // change is refused.
  if (basic_type_ == 0 || (basic_type_ != kKvAny && basic_type_ != saved_basic_type_)) {
    return KvSetErrorArgs(STS_KORVANE_INVALATTMODIF1, 2, "KvBasicType", NameForMessage(cache, this));
  }
  // True when the limit gets tighter, with 0 meaning no limit: 20 to 10 and 0 to 10 are
  // restrictions, 10 to 20 and 10 to 0 are not.
  const bool restricted = max_size_ != 0 && (saved_max_size_ == 0 || max_size_ < saved_max_size_);
  // Chosen by the saved type and not the new one, because the stored values still have the old
  // type even when the attribute becomes KV_ANY.
  switch (saved_basic_type_) {
    case kKvAudio:
    case kKvImage:
    case kKvVideo:
    case kKvBytes:
      if (restricted) return KvSetErrorArgs(STS_KORVANE_INVALSIZEMODIF, 2, "KvMaxSize", NameForMessage(cache, this));
      return STS_KORVANE_SUCCESS;
    case kKvText:
    case kKvString:
    case kKvStringList:
      if (restricted) return KvSetErrorArgs(STS_KORVANE_INVALSIZEMODIF, 2, "KvMaxSize", NameForMessage(cache, this));
      // A KV_ANY attribute carries no encoding of its own; the stored strings keep theirs.
      if (basic_type_ != kKvAny && encoding_ != saved_encoding_) {
        return KvSetErrorArgs(STS_KORVANE_INVALATTMODIF1, 2, "KvCharacterEncoding", NameForMessage(cache, this));
      }
      return STS_KORVANE_SUCCESS;
    case kKvNumeric:
    case kKvNumericList:
      // Numerics are kept as scaled integers, so stored ones depend on the scale: 12.50 at scale 2
      // is 1250, which at scale 3 would read as 1.250.
      if (basic_type_ != kKvAny && (precision_ != saved_precision_ || scale_ != saved_scale_)) {
        return KvSetErrorArgs(STS_KORVANE_INVALATTMODIF1, 2, "KvPrecisionScale", NameForMessage(cache, this));
      }
      return STS_KORVANE_SUCCESS;
    default:
      return STS_KORVANE_SUCCESS;
  }
}

// Runs all rules on a changed attribute and returns the first failure. Missing blocks are loaded
// first, as every later step reads values or relationships from them, and the instance test comes
// early because several rules apply only with stored instances.
KvStatus KvAttributeObj::Check(KvObjCache* cache) {
  KvStatus st = cache->LoadMissingBlocks(this, 0);
  int has_instances = 0;
  if (KV_STS_SUCCESS(st)) st = HasInstances(cache, &has_instances);
  if (KV_STS_SUCCESS(st)) st = CheckSharing(cache);
  if (KV_STS_SUCCESS(st)) st = CheckOwnValues(cache, has_instances);
  if (!KV_STS_SUCCESS(st)) return st;
  const KvOid entry_point = cache->PredefinedOid(kKvPdEntryPoint);
  const KvOid attribute_type = cache->PredefinedOid(kKvPdAttributeType);
  for (int32_t i = 0; relationships_ != nullptr && i < relationships_->Count(); ++i) {
    KvRelValue* value = relationships_->At(i);
    const uint32_t change = value->ChangeState();
    const KvOid property = value->Relationship();
    // Unchanged relationships are skipped, except the attribute type: its description lies in
    // another object, which can change while the relationship stays the same.
    if (change != kKvChangeSet && change != kKvChangeModified && property != attribute_type) continue;
    auto* meta = KvAsRelationshipObject(cache->LookupKind(property, kKvKindRelationship));
    if (meta == nullptr) continue;
    st = meta->CheckValue(cache, value, this);
    if (KV_STS_SUCCESS(st) && property == entry_point) st = CheckDictionary(cache, meta, has_instances);
    if (KV_STS_SUCCESS(st) && property == attribute_type && has_instances && saved_type_present_) {
      st = CheckTypeChange(cache);
    }
    if (!KV_STS_SUCCESS(st)) return st;
  }
  const KvValueSlot* name = ValueSlot(cache->PredefinedOid(kKvPdName));
  // The name is compared with the classes' other properties only when it was changed, which saves
  // loading the classes otherwise.
  if (name->ChangeState() == kKvChangeSet) {
    if (const char* text = StringValue(name)) return CheckNameUnique(cache, text);
  }
  return STS_KORVANE_SUCCESS;
}

// ---- Entry-point keys of values ----------------------------------------------------------

namespace {

// Room for 256 characters of the widest encoding, a length beyond them and a terminator.
constexpr int kKeyArea = 2 * 257 + 2;
constexpr int kMaxKeyLength = 256;

// Lengths must agree before the bytes are compared. Without case sensitivity "Anna" and "ANNA" are
// the same key.
bool SameKey(const std::string& a, const char* b, int length, int case_sensitive) {
  if (a.size() != static_cast<size_t>(length)) return false;
  return case_sensitive ? std::memcmp(a.data(), b, a.size()) == 0 : strncasecmp(a.data(), b, a.size()) == 0;
}

}  // namespace

KvStatus KvAttributeObj::MakeEntryKeys(KvObjCache* cache, const KvValueSlot* slot, int32_t encoding,
                                       std::vector<std::string>* keys) {
  keys->clear();
  // Finds the make-entry function on first use. No dictionary settles the field to kNone; a
  // function that is not registered leaves it 0, so the next call looks again.
  if (make_entry_function_ == 0) {
    const char* name = nullptr;
    const KvStatus st = DictionaryInfo(cache, &name, 0);
    if (!KV_STS_SUCCESS(st)) return st;
    if (name == nullptr) {
      make_entry_function_ = kNone;
    } else {
      KvServiceFunction function = KvServiceRegistry::Find(name, 0, KvServiceKind::kMakeEntry);
      if (function == nullptr) {
        KvStatus failure = KvSetErrorArgs(STS_KORVANE_NOSUCHFUNC, 1, name);
        KvSetCheckError();
        return failure;
      }
      make_entry_function_ = reinterpret_cast<intptr_t>(function);
    }
  }
  if (make_entry_function_ == kNone) return STS_KORVANE_SUCCESS;
  auto make = reinterpret_cast<KvMakeEntryService>(make_entry_function_);
  const KvValueTypeInfo info{precision_, scale_, encoding_};
  // The maker reads the value only; a copy is made only where the stored form is not
  // already the caller's.
  const void* data = slot->type->CallerFormInPlace(&slot->value, &info);
  // Either data points at the stored value and copy is null, or both point at the duplicate. Only
  // copy is freed at the end, so the stored value is never released here.
  void* copy = data == nullptr ? slot->type->Duplicate(&slot->value, cache->ObjectStream(), &info) : nullptr;
  if (copy != nullptr) data = copy;
  uint32_t* dims = slot->type->Dimensions(&slot->value);
  char key[kKeyArea];
  void* cursor = nullptr;
  // The maker counts a list's elements down through `more`, so it is set only by the
  // maker once the calls began: resetting it between calls would skip the middle elements.
  int more = 0;
  KvStatus st = STS_KORVANE_SUCCESS;
  do {
    // Reset in every round, so a call that reports neither a length nor an empty key adds nothing.
    // cursor, like more, is left alone between calls and carries the maker's position.
    int length = 0;
    int empty = 0;
    st = make(cache, 11, &more, key, &length, &cursor, slot->TypeCode(), encoding, data,
              static_cast<int>(slot->WireSize()), slot->type->Rank(&slot->value), reinterpret_cast<const int*>(dims),
              &empty);
    if (!KV_STS_SUCCESS(st)) break;
    // A key longer than any dictionary holds is refused, not cut.
    if (length < 0 || length > kMaxKeyLength) {
      // Terminates the refused key so that it can go into the message: a length of 300 still fits
      // the area and ends there, while one outside the area ends at its last byte.
      key[length > 0 && length < kKeyArea ? length : kKeyArea - 1] = '\0';
      st = KvSetErrorArgs(STS_KORVANE_INVALSTRINGSIZE, 3, key, 1, kMaxKeyLength);
      break;
    }
    // Length 0 alone means no key in this round; with empty set, it is a real key of zero length
    // and is recorded.
    if (length > 0 || empty) {
      bool present = false;
      // A value gives each key once: a list with "red" and "Red" yields one key in a dictionary
      // that ignores case and two in one that does not.
      for (const std::string& k : *keys) present = present || SameKey(k, key, length, case_sensitive_);
      if (!present) keys->emplace_back(key, static_cast<size_t>(length));
    }
  } while (more != 0);
  std::free(copy);
  std::free(dims);
  if (KV_STS_SUCCESS(st)) return st;
  // After a failure the caller gets no keys at all, never the part made before it.
  keys->clear();
  if (KV_STS_FACILITY(st) == KV_STS_FACILITY(STS_KORVANE_SUCCESS)) return st;
  const char* name = nullptr;
  if (!KV_STS_SUCCESS(DictionaryInfo(cache, &name, 0))) name = nullptr;
  return KvSetErrorArgs(STS_KORVANE_INVALSTATUS, 1, name != nullptr ? name : "");
}

KvStatus KvAttributeObj::KeysOf(KvObjCache* cache, const KvValueSlot* slot, std::vector<std::string>* keys) {
  // The type must be loaded first, because MakeEntryKeys uses precision, scale and encoding
  // without loading them itself.
  if (!type_loaded_) {
    const KvStatus st = LoadTypeInfo(cache);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  return MakeEntryKeys(cache, slot, encoding_, keys);
}

// Keys recorded in another transaction belong to objects that were dropped with it.
void KvAttributeObj::DropStaleKeys(KvObjCache* cache) {
  // pending_keys_ is valid for one transaction; the handle saved with it tells when it has to be
  // emptied.
  if (keys_transaction_ == cache->TransactionHandle()) return;
  pending_keys_.object = 0;
  pending_keys_.removed.clear();
  pending_keys_.added.clear();
  keys_transaction_ = cache->TransactionHandle();
}

// First half of a key change: it notes the object and the keys of its old value before the value
// is overwritten, as they could not be made afterwards. AfterValueChange picks the record up.
// There is one record per attribute, so each new change replaces the one before.
KvStatus KvAttributeObj::BeforeValueRemove(KvObjCache* cache, KvObjHandle* object, const KvValueSlot* old_value) {
  DropStaleKeys(cache);
  pending_keys_.object = object->Oid();
  pending_keys_.removed.clear();
  pending_keys_.added.clear();
  if (make_entry_function_ == kNone || old_value == nullptr || !old_value->IsValid()) {
    return STS_KORVANE_SUCCESS;
  }
  // The old value's keys are what the dictionary holds for the object now: committed
  // ones, or those an earlier change of this transaction added (noting their removal
  // takes that addition back).
  return KeysOf(cache, old_value, &pending_keys_.removed);
}

KvStatus KvAttributeObj::BeforeValueUpdate(KvObjCache* cache, KvObjHandle* object, const KvValueSlot* old_value,
                                           const KvValueSlot* new_value) {
  const KvStatus st = BeforeValueRemove(cache, object, old_value);
  // make_entry_function_ is tested again because making the old value's keys may just have settled
  // it to kNone. Without a new value only the removals stay recorded.
  if (!KV_STS_SUCCESS(st) || make_entry_function_ == kNone || new_value == nullptr) return st;
  return KeysOf(cache, new_value, &pending_keys_.added);
}

// Second half of a key change, called once the value has changed. It passes on the recorded keys
// only if they belong to this object.
KvStatus KvAttributeObj::AfterValueChange(KvObjCache* cache, KvObjHandle* object) {
  if (cache->DaemonsSuppressed()) return STS_KORVANE_SUCCESS;
  DropStaleKeys(cache);
  if (pending_keys_.object != object->Oid()) return STS_KORVANE_SUCCESS;
  // Cleared before the keys are noted, so that a repeated call for the same change does not log
  // them twice.
  pending_keys_.object = 0;
  // Neither value had keys (or the attribute keys no dictionary): nothing to note.
  if (pending_keys_.removed.empty() && pending_keys_.added.empty()) return STS_KORVANE_SUCCESS;
  return NotePendingKeys(cache, object);
}

// Logs the recorded keys as pending changes of the dictionary, removals before additions, each
// with the object and its class. Without a dictionary nothing is logged.
KvStatus KvAttributeObj::NotePendingKeys(KvObjCache* cache, KvObjHandle* object) {
  const KvRelValue* entry_point = RelValue(cache->PredefinedOid(kKvPdEntryPoint));
  const KvOid dictionary =
      entry_point != nullptr && entry_point->Successors().Count() > 0 ? static_cast<KvOid>(entry_point->Successors().At(0)) : 0;
  if (dictionary == 0) return STS_KORVANE_SUCCESS;
  KvOid class_oid = 0;
  object->GetClassOid(&class_oid);
  auto note = [&](std::string& key, bool added) -> bool {
    // A dictionary that ignores case gets its keys in lower case, ASCII letters only. Changing
    // "Anna" to "ANNA" thus logs the removal and the addition of the same key "anna".
    if (!case_sensitive_) {
      for (char& ch : key) ch = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    }
    return cache->PendingEntryPoints().Log(key.data(), static_cast<uint32_t>(key.size()), dictionary,
                                           class_oid, object->Oid(), added);
  };
  for (std::string& key : pending_keys_.removed) {
    if (!note(key, false)) return KvSetError(STS_KORVANE_MEMORYFAULT);
  }
  for (std::string& key : pending_keys_.added) {
    if (!note(key, true)) return KvSetError(STS_KORVANE_MEMORYFAULT);
  }
  return STS_KORVANE_SUCCESS;
}

// Connects the key methods to the code that changes values. A before hook must run while the old
// value is still there, and after_change once the new one is in place.
void KvInstallAttributeKeyHooks() {
  KvEntryPointKeyHooks hooks{};
  hooks.before_remove = [](KvObjCache* cache, KvAttributeObj* attribute, KvObjHandle* object,
                           const KvValueSlot* old_value) {
    return attribute->BeforeValueRemove(cache, object, old_value);
  };
  hooks.before_update = [](KvObjCache* cache, KvAttributeObj* attribute, KvObjHandle* object,
                           const KvValueSlot* old_value, const KvValueSlot* new_value) {
    return attribute->BeforeValueUpdate(cache, object, old_value, new_value);
  };
  hooks.after_change = [](KvObjCache* cache, KvAttributeObj* attribute, KvObjHandle* object) {
    return attribute->AfterValueChange(cache, object);
  };
  KvSetEntryPointKeyHooks(hooks);
}

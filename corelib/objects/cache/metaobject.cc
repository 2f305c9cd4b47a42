// What the meta-objects share: the kind factories, the class hooks, names in messages,
// printing, the object check and the per-kind name maps.
#include "kvobjects/metaobject.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kvobjects/objcache.h"
#include "kvobjects/smallroutines.h"
#include "metaobject_internal.h"

namespace {

using kv::meta::kNameAbsent;
using kv::meta::kNameUnknown;
using kv::meta::kNameShared;

// Makes a bare object of the kind's class and ignores all three arguments. The identifier and
// class stay unset until the caller fills them in, as MakeClientObject does. Null when memory runs
// out.
template <typename T>
KvObjHandle* Make(KvObjCache*, KvClassBase*, KvOid) {
  return new (std::nothrow) T();
}

// An ordinary instance read into a cache lives until its transaction ends, as the ones
// created there do: it comes from the same pool, so that the memory of the objects one
// transaction made serves those the next one reads.
KvObjHandle* MakeInstance(KvObjCache* cache, KvClassBase*, KvOid) {
  // Without a cache there is no pool to draw from, so the object comes from the heap and is the
  // plain instance type.
  if (cache == nullptr) return new (std::nothrow) KvInstanceObj();
  return new (cache->CreatedObjectPool()) KvCreatedInstanceObj();
}

// Indexed by KvObjKind, so the order of the entries must follow that enum. The table is shared by
// all caches of the process, and KvSetKindFactory replaces entries in place.
KvKindFactory kind_factories[kKvKindFactoryCount] = {
    Make<KvClassBase>,        // 0 classes
    Make<KvMetaObj>,          // 1 KvObject
    Make<KvPropertyObj>,      // 2 attributes, until the attribute meta-object installs its maker
    Make<KvRelationshipObj>,  // 3 relationships
    Make<KvMetaObj>,          // 4 types
    Make<KvMetaObj>,          // 5 domains
    Make<KvMetaObj>,          // 6 indexes, until the index meta-object installs its maker
    Make<KvInstanceObj>,      // 7 entry-point dictionaries, until theirs is installed
    Make<KvMetaObj>,          // 8 methods
    Make<KvMetaObj>,          // 9 triggers
    MakeInstance,             // 10 ordinary instances
    nullptr,                  // 11 resolved first
};

// Borrowed text of a string slot, or null when the slot is not valid or holds another type. The
// pointer leads into the slot's value, so it must not outlive that value. The slot itself must not
// be null.
const char* SlotText(const KvValueSlot* slot) {
  if (!slot->IsValid() || slot->TypeCode() != kKvString) return nullptr;
  return static_cast<const char*>(slot->ValueData());
}

// Folds a missing entry into kNameAbsent, so that callers tell four cases apart by one number:
// absent, unknown, shared, or the identifier of the single owner.
uint32_t NameMapValue(CharPtrU32HashMap* map, const char* name, int16_t length) {
  Pix pos = map->Seek(name, length);
  return pos == nullptr ? kNameAbsent : *map->Contents(pos);
}

}  // namespace

// Out-of-range kinds are ignored without a report. Kind 11 is refused too: it stands for "resolve
// first", and KvMakeKindObject replaces it before it reaches the table.
void KvSetKindFactory(int32_t kind, KvKindFactory factory) {
  if (kind >= 0 && kind < kKvKindFactoryCount && kind != kKvKindUnresolved) kind_factories[kind] = factory;
}

// Null stands for several causes: no class or a failed resolution for kind 11, a kind outside 0 to
// 10, an entry without a maker, or a maker that returned null.
KvObjHandle* KvMakeKindObject(int32_t kind, KvObjCache* cache, KvClassBase* class_object, KvOid oid) {
  if (kind == kKvKindUnresolved) {
    if (class_object == nullptr || !KV_STS_SUCCESS(class_object->ResolveKind(cache))) return nullptr;
    kind = class_object->InstanceKind();
  }
  if (kind < 0 || kind >= kKvKindUnresolved || kind_factories[kind] == nullptr) return nullptr;
  return kind_factories[kind](cache, class_object, oid);
}

// ---- Class hooks ---------------------------------------------------------------------

KvStatus KvClassBase::InitNew(KvObjCache* cache, KvObjHandle* class_object) {
  // Classes can be created only in data access mode 2. The test comes first, so a refused handle
  // has not been touched by the base initialisation.
  if (cache->DataAccessMode() != 2) return KvSetError(STS_KORVANE_INVALCREATION);
  return KvCachedObj::InitNew(cache, class_object);
}

CharPtrU32HashMap* KvClassBase::NameMap(KvObjCache* cache) { return cache->SchemaNameMap(kKvKindClass); }

// Walks upward with pending as a stack. For a class D below B and C, which are both below A, out
// receives B, C and A, with A entered once. The starting class is left out. After a failed fetch,
// out keeps what was found so far.
KvStatus KvClassBase::AllSuperclasses(KvObjCache* cache, KvPtrArray* out) {
  const KvOid superclasses = cache->PredefinedOid(kKvPdSuperclasses);
  KvPtrArray pending;
  pending.Push(oid_);
  while (pending.Count() > 0) {
    const KvOid current = static_cast<KvOid>(pending.At(pending.Count() - 1));
    pending.RemoveFirst(current);
    KvObjHandle* cls = cache->Lookup(current);
    if (cls == nullptr) {
      const KvStatus st = cache->FetchWithRelationships(current, &cls, 0);
      if (!KV_STS_SUCCESS(st)) return st;
    }
    const KvRelValue* value = cls->RelValue(superclasses);
    for (int32_t i = 0; value != nullptr && i < value->Successors().Count(); ++i) {
      const KvPtrItem s = value->Successors().At(i);
      // Only an identifier new to out is pushed, which ends the walk on shared ancestors and on
      // cycles. Entries the caller had already put in out would therefore not be followed.
      if (s != oid_ && out->AddUnique(s)) pending.Push(s);
    }
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus KvClassBase::HasInstance(KvObjCache*, int* has) {
  *has = 0;
  return STS_KORVANE_SUCCESS;
}

// Adds nothing, so with this version the last loop of KvObjHandle::Check has no inverse
// relationships to go through.
KvStatus KvClassBase::InverseRelationshipsToCheck(KvObjCache*, KvPtrArray*) { return STS_KORVANE_SUCCESS; }

KvStatus KvClassBase::PrepareClass(KvObjCache*) { return STS_KORVANE_SUCCESS; }

// Gives the class itself first, then its direct and indirect subclasses, each once. The caller
// owns the array and releases it with std::free, as MarkClasses does. A failed fetch leaves both
// outputs unset.
KvStatus KvClassBase::ClassAndSubclasses(KvObjCache* cache, int32_t* count, KvOid** oids) {
  const KvOid subclasses = cache->PredefinedOid(kKvPdSubclasses);
  KvPtrArray all;
  all.Push(oid_);
  // The list is both result and work queue: subclasses are appended while it is walked, so the
  // count has to be read again on each turn.
  for (int32_t next = 0; next < all.Count(); ++next) {
    KvObjHandle* cls = nullptr;
    const KvStatus st = cache->FetchWithRelationships(static_cast<KvOid>(all.At(next)), &cls, 0);
    if (!KV_STS_SUCCESS(st)) return st;
    const KvRelValue* value = cls->RelValue(subclasses);
    for (int32_t i = 0; value != nullptr && i < value->Successors().Count(); ++i)
      all.AddUnique(value->Successors().At(i));
  }
  *count = all.Count();
  *oids = all.CopyOutOids();
  return *oids == nullptr ? KvSetError(STS_KORVANE_MEMORYFAULT) : STS_KORVANE_SUCCESS;
}

KvOid KvClassBase::FindOtherProperty(KvObjCache*, const char*, KvOid) { return 0; }

// Does nothing at this level. RenameInClasses calls it for each cached class that carries the
// renamed property.
void KvClassBase::RenameProperty(KvObjCache*, int32_t, const char*, const char*, KvOid) {}

// Looks at the class's own relationships first, which spares the walk over the superclasses when
// the answer is there. If that walk fails, *has stays 0 and the status is returned.
KvStatus KvClassBase::HasRelationship(KvObjCache* cache, KvOid relationship, int* has) {
  const KvOid relationships = cache->PredefinedOid(kKvPdRelationships);
  *has = 0;
  const KvRelValue* own = RelValue(relationships);
  if (own != nullptr && own->Contains(relationship)) {
    *has = 1;
    return STS_KORVANE_SUCCESS;
  }
  KvPtrArray supers;
  const KvStatus st = AllSuperclasses(cache, &supers);
  for (int32_t i = 0; KV_STS_SUCCESS(st) && i < supers.Count() && !*has; ++i) {
    // AllSuperclasses has just brought these classes into the cache, so a plain lookup is enough.
    KvObjHandle* cls = cache->Lookup(static_cast<KvOid>(supers.At(i)));
    const KvRelValue* value = cls == nullptr ? nullptr : cls->RelValue(relationships);
    *has = value != nullptr && value->Contains(relationship) ? 1 : 0;
  }
  return st;
}

KvStatus KvClassBase::ResolveKind(KvObjCache* cache) {
  if (instance_kind_ != kKvKindUnresolved) return STS_KORVANE_SUCCESS;
  instance_kind_ = kKvKindInstance;
  KvPtrArray supers;
  const KvStatus st = AllSuperclasses(cache, &supers);
  if (!KV_STS_SUCCESS(st)) return st;
  // KvObject (1) is every class's ancestor and says nothing about the kind.
  for (int32_t kind = 0; kind < kKvSchemaKinds; ++kind) {
    if (kind == kKvKindObject) continue;
    const KvOid predefined = cache->PredefinedOid(kind);
    // The class may be the predefined class itself or lie below it. A class derived from
    // predefined object 2 gets kind 2, so its instances are made as attributes. The lowest
    // matching kind wins, and without a match the kind stays 10. Identifier 0 means the predefined
    // object is not known and is skipped.
    if (predefined != 0 && (predefined == oid_ || supers.Contains(predefined))) {
      instance_kind_ = kind;
      break;
    }
  }
  return STS_KORVANE_SUCCESS;
}

KvObjHandle* KvClassBase::MakeClientObject(KvObjCache* cache, KvOid oid, bool created) {
  // An ordinary instance made here carries its value table inside it.
  KvObjHandle* made = created && instance_kind_ == kKvKindInstance
                          ? new (cache->CreatedObjectPool()) KvCreatedInstanceObj()
                          : KvMakeKindObject(instance_kind_, cache, this, oid);
  if (made == nullptr) return nullptr;
  // The identifier must be set before Insert, because the cache picks the hash chain from its low
  // bits: with 0x4000 buckets, 0x14005 goes to chain 5.
  made->SetOid(oid);
  made->SetClass(this);
  // instance_kind_ is read afresh here. If it was 11 on entry, KvMakeKindObject has resolved it
  // meanwhile, and the object goes under its real kind. From here on the cache owns the object and
  // the caller holds a borrowed pointer.
  cache->Insert(made, instance_kind_);
  return made;
}

// ---- Names in messages and printing ----------------------------------------------------

const char* KvObjHandle::DisplayName(KvObjCache* cache, FILE* stream) {
  const KvOid name_attribute = cache->PredefinedOid(kKvPdName);
  const char* class_name = class_ == nullptr ? nullptr : SlotText(class_->ValueSlot(name_attribute));
  if (class_name == nullptr) class_name = "";
  KvClassBase* cls = class_ == nullptr ? nullptr : class_->AsClass();
  // The class decides when there is one; the object's own kind is only the fallback for an object
  // without a usable class.
  const bool instance = cls != nullptr ? cls->InstanceKind() == kKvKindInstance : kind_ == kKvKindInstance;
  char text[KvDisplayNameRing::kNameSize];
  if (instance) {
    // An instance is shown by class and identifier: identifier 31 of class Person reads Person
    // 0x1f between angle brackets. A schema object shows its quoted name instead, or its
    // identifier when it has none. Longer text is cut to the buffer size.
    std::snprintf(text, sizeof(text), "<%s 0x%x>", class_name, oid_);
  } else if (const char* own = OwnName(cache)) {
    std::snprintf(text, sizeof(text), "<%s \"%s\">", class_name, own);
  } else {
    char hex[16];
    std::snprintf(hex, sizeof(hex), "0x%" PRIx32, oid_);
    std::snprintf(text, sizeof(text), "<%s %s>", class_name, hex);
  }
  // With a stream the name is written there and the result is null, so such a call must not use
  // the return value.
  if (stream != nullptr) {
    std::fputs(text, stream);
    return nullptr;
  }
  // The result lies in the cache's display-name ring. The caller does not free it and should use
  // it soon, since later names take further stretches of the same ring.
  char* area = cache->DisplayNameArea(KvDisplayNameRing::kNameSize);
  std::memcpy(area, text, sizeof(text));
  return area;
}

// Printing is not purely local: property objects and successors are loaded when needed, which may
// read from the server and add to the cache. The first failure is returned, with the text written
// so far left in the stream.
KvStatus KvObjHandle::Print(KvObjCache* cache, FILE* stream) {
  const KvOid name_attribute = cache->PredefinedOid(kKvPdName);
  std::fputs("( ", stream);
  for (int32_t i = 0; values_ != nullptr && i < values_->Count(); ++i) {
    const KvValueSlot* slot = values_->At(i);
    KvObjHandle* attribute = nullptr;
    const KvStatus st = cache->LoadProperty(slot->attribute, &attribute);
    if (!KV_STS_SUCCESS(st)) return st;
    const char* name = SlotText(attribute->ValueSlot(name_attribute));
    std::fprintf(stream, "\"%s\" ", name == nullptr ? "" : name);
    slot->type->Print(&slot->value, stream);
    std::fputs("\n", stream);
  }
  for (int32_t i = 0; relationships_ != nullptr && i < relationships_->Count(); ++i) {
    const KvRelValue* value = relationships_->At(i);
    KvObjHandle* relationship = nullptr;
    KvStatus st = cache->LoadProperty(value->Relationship(), &relationship);
    if (!KV_STS_SUCCESS(st)) return st;
    const char* name = SlotText(relationship->ValueSlot(name_attribute));
    std::fprintf(stream, "\"%s\" ( ", name == nullptr ? "" : name);
    for (int32_t k = 0; k < value->Successors().Count(); ++k) {
      KvObjHandle* successor = nullptr;
      st = cache->FetchObject(static_cast<KvOid>(value->Successors().At(k)), &successor, 0);
      if (!KV_STS_SUCCESS(st)) return st;
      successor->DisplayName(cache, stream);
      std::fputs(" ", stream);
    }
    std::fputs(")\n", stream);
  }
  std::fputs(")\n", stream);
  return STS_KORVANE_SUCCESS;
}

// ---- Relationship and property upkeep ------------------------------------------------

KvStatus KvObjHandle::IsRelationshipValidFor(KvObjCache* cache, KvObjHandle* relationship, int* valid) {
  *valid = 0;
  KvClassBase* cls = class_ == nullptr ? nullptr : class_->AsClass();
  // Without a class object the answer is "not valid" together with SUCCESS; it is not treated as
  // an error.
  if (cls == nullptr) return STS_KORVANE_SUCCESS;
  KvStatus st = cls->HasRelationship(cache, relationship->Oid(), valid);
  if (!KV_STS_SUCCESS(st) || *valid) return st;
  // Not one of the class's own: valid when the object may be a successor of the inverse.
  const KvRelValue* inverses = relationship->RelValue(cache->PredefinedOid(kKvPdInverseRelationship));
  // Only the first inverse counts; 0 means that the relationship has none.
  const KvOid inverse_oid = inverses == nullptr || inverses->Successors().Count() == 0
                                ? 0
                                : static_cast<KvOid>(inverses->Successors().At(0));
  // In data access mode 2 the cached object is not taken directly, so FetchObject and its status
  // decide. Other modes use a cached inverse and fetch only when it is absent.
  KvObjHandle* inverse = cache->DataAccessMode() == 2 ? nullptr : cache->Lookup(inverse_oid);
  if (inverse == nullptr && inverse_oid != 0) {
    st = cache->FetchObject(inverse_oid, &inverse, 0);
    if (st == STS_KORVANE_OBJECTNOTFOUND)
      inverse = nullptr;
    else if (!KV_STS_SUCCESS(st))
      return st;
  }
  // Reached both when no inverse is recorded and when the recorded one was not found. Either way
  // the caller gets INVALREL with the relationship's name, and *valid stays 0.
  if (inverse == nullptr)
    return KvSetErrorArgs(STS_KORVANE_INVALREL, 1, relationship->DisplayName(cache, nullptr));
  *valid = inverse->AcceptsSuccessorClass(cache, class_);
  return STS_KORVANE_SUCCESS;
}

// property_list is the predefined index of a relationship whose successors are classes. Those
// classes and their subclasses join the changed schema identifiers. Classes added before a failure
// stay listed.
KvStatus KvObjHandle::MarkClasses(KvObjCache* cache, int32_t property_list) {
  const KvRelValue* classes = RelValue(cache->PredefinedOid(property_list));
  for (int32_t i = 0; classes != nullptr && i < classes->Successors().Count(); ++i) {
    KvObjHandle* cls = nullptr;
    KvStatus st = cache->FetchWithRelationships(static_cast<KvOid>(classes->Successors().At(i)), &cls, 0);
    if (!KV_STS_SUCCESS(st)) return st;
    if (cls->AsClass() == nullptr) continue;
    int32_t count = 0;
    KvOid* all = nullptr;
    st = cls->AsClass()->ClassAndSubclasses(cache, &count, &all);
    if (!KV_STS_SUCCESS(st)) return st;
    // Two listed classes may share subclasses, so identifiers are added uniquely.
    for (int32_t k = 0; k < count; ++k) cache->ChangedSchemaOids().AddUnique(all[k]);
    std::free(all);
  }
  return STS_KORVANE_SUCCESS;
}

// ---- The object check ----------------------------------------------------------------

KvStatus KvObjHandle::Check(KvObjCache* cache) {
  for (int32_t i = 0; values_ != nullptr && i < values_->Count(); ++i) {
    KvValueSlot* slot = values_->At(i);
    // Values set in this transaction are checked, and null values whatever their change state.
    if (slot->ChangeState() != kKvChangeSet && !slot->IsNull()) continue;
    KvObjHandle* attribute = cache->Lookup(slot->attribute);
    if (attribute == nullptr) continue;
    const KvStatus st = cache->CheckAttributeValue(attribute, slot, this);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  for (int32_t i = 0; relationships_ != nullptr && i < relationships_->Count(); ++i) {
    KvRelValue* value = relationships_->At(i);
    if (value->ChangeState() != kKvChangeSet && value->ChangeState() != kKvChangeModified) continue;
    // Looking up by kind guarantees that the cast below meets a relationship object; the inverse
    // loop tests Kind() for the same reason.
    KvObjHandle* relationship = cache->LookupKind(value->Relationship(), kKvKindRelationship);
    if (relationship == nullptr) continue;
    const KvStatus st = static_cast<KvRelationshipObj*>(relationship)->CheckValue(cache, value, this);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  KvClassBase* cls = class_ == nullptr ? nullptr : class_->AsClass();
  if (cls == nullptr) return STS_KORVANE_SUCCESS;
  KvPtrArray inverses;
  KvStatus st = cls->InverseRelationshipsToCheck(cache, &inverses);
  for (int32_t i = 0; KV_STS_SUCCESS(st) && i < inverses.Count(); ++i) {
    KvObjHandle* inverse = nullptr;
    st = cache->FetchObject(static_cast<KvOid>(inverses.At(i)), &inverse, 0);
    if (!KV_STS_SUCCESS(st)) break;
    if (inverse->Kind() != kKvKindRelationship) continue;
    KvRelValue* value = RelValue(inverse->Oid());
    // An object without a value for the inverse is checked against the shared empty value, so that
    // having no successors at all is put to CheckValue too. A failure ends the loop through st.
    st = static_cast<KvRelationshipObj*>(inverse)->CheckValue(
        cache, value != nullptr ? value : KvSharedEmptyRelValue(), this);
  }
  return st;
}

KvStatus KvPropertyObj::CheckValue(KvObjCache*, const KvValueSlot*, KvObjHandle*) {
  return STS_KORVANE_SUCCESS;
}

// ---- Name maps -------------------------------------------------------------------------

KvStatus KvPropertyObj::RegisterName(KvObjCache* cache, const char* name) {
  CharPtrU32HashMap* map = NameMap(cache);
  if (map == nullptr || name == nullptr) return STS_KORVANE_SUCCESS;
  const size_t n = std::strlen(name);
  // Longer names are left out of the map without an error; Rename applies the same limit when it
  // gives up an old name.
  if (n > 256) return STS_KORVANE_SUCCESS;
  const int16_t length = static_cast<int16_t>(n);
  const uint32_t v = NameMapValue(map, name, length);
  if (v == oid_) return STS_KORVANE_SUCCESS;
  // A name known not to exist is free to take, like one never seen.
  if (v == kNameAbsent || v == kNameUnknown) {
    KvNameMapSet(map, name, length, oid_);
    return STS_KORVANE_SUCCESS;
  }
  KvOwnedPtrMap* owners = cache->OwnerLists(kind_);
  if (v == kNameShared) {
    // Owner lists exist only in data access mode 2. Elsewhere the map records that the name is
    // shared, but not by whom.
    if (owners != nullptr) {
      Pix pos = owners->Seek(name, length);
      if (pos != nullptr) static_cast<KvPtrArray*>(*owners->Contents(pos))->PrependUnique(oid_);
    }
    return STS_KORVANE_SUCCESS;
  }
  // A second owner turns the entry into a shared one. If 0x101 holds "age" and 0x102 registers it,
  // the list becomes 0x102, 0x101 and the map value changes from 0x101 to kNameShared.
  if (owners != nullptr) {
    KvPtrArray* list = new (std::nothrow) KvPtrArray();
    if (list == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
    list->Push(oid_);
    list->Push(v);
    KvNameMapRemove(owners, name, length);
    KvNameMapSet(owners, name, length, list);
  }
  // The mark is set after the list is in place, so running out of memory above leaves the name
  // with its single former owner.
  KvNameMapSet(map, name, length, kNameShared);
  return STS_KORVANE_SUCCESS;
}

KvStatus KvPropertyObj::Rename(KvObjCache* cache, const char* old_name, const char* new_name) {
  // The new name is registered before the old one is given up, so a failure here leaves the old
  // name's entry as it was. A null new name only gives up the old one.
  if (new_name != nullptr) {
    const KvStatus st = RegisterName(cache, new_name);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  CharPtrU32HashMap* map = NameMap(cache);
  if (old_name == nullptr || map == nullptr || std::strlen(old_name) > 256) {
    RenameInClasses(cache, old_name, new_name);
    return STS_KORVANE_SUCCESS;
  }
  const int16_t length = static_cast<int16_t>(std::strlen(old_name));
  if (NameMapValue(map, old_name, length) != kNameShared) {
    // The entry is kept and marked as not existing, which lets RegisterName hand the name to the
    // next property that asks.
    KvNameMapSet(map, old_name, length, kNameUnknown);
    RenameInClasses(cache, old_name, new_name);
    return STS_KORVANE_SUCCESS;
  }
  KvOwnedPtrMap* owners = cache->OwnerLists(kind_);
  Pix pos = owners == nullptr ? nullptr : owners->Seek(old_name, length);
  if (pos != nullptr) {
    KvPtrArray* list = static_cast<KvPtrArray*>(*owners->Contents(pos));
    list->RemoveFirst(oid_);
    // With one owner left the name stops being shared. If 0x102 leaves the list 0x102, 0x101, the
    // map value goes back to 0x101. That identifier is read from the list before the list's entry
    // is removed.
    if (list->Count() == 1) {
      KvNameMapSet(map, old_name, length, static_cast<uint32_t>(list->At(0)));
      KvNameMapRemove(owners, old_name, length);
    }
  }
  RenameInClasses(cache, old_name, new_name);
  return STS_KORVANE_SUCCESS;
}

// Passes the change to the classes that carry this property, found through relationship 38 for
// attributes and 40 otherwise. Either name may be null, as in Rename.
void KvPropertyObj::RenameInClasses(KvObjCache* cache, const char* old_name, const char* new_name) {
  const int32_t list = kind_ == kKvKindAttribute ? kKvPdAttributeOf : kKvPdRelationshipOf;
  const KvRelValue* classes = RelValue(cache->PredefinedOid(list));
  for (int32_t i = 0; classes != nullptr && i < classes->Successors().Count(); ++i) {
    KvObjHandle* cls = cache->Lookup(static_cast<KvOid>(classes->Successors().At(i)));
    // Nothing is fetched here: classes that are not cached or are deleted are passed over.
    if (cls == nullptr || cls->Has(kKvStDeleted) || cls->AsClass() == nullptr) continue;
    cls->AsClass()->RenameProperty(cache, kind_, old_name, new_name, oid_);
  }
}

// The class meta-object: flattened inherited lists, name maps, subclass and inverse
// relationship lists, lookups by name, instances and the server structures of a class.
#include "kvobjects/classmeta.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "kvobjects/attrmeta.h"
#include "kvobjects/lookups.h"
#include "kvobjects/metaschema.h"
#include "kvobjects/objcache.h"
#include "kvobjects/objman.h"
#include "kvobjects/propops.h"
#include "kvobjects/streams.h"
#include "kvobjects/smallroutines.h"
#include "metaobject_internal.h"

namespace {

using kv::meta::kNameAbsent;
using kv::meta::kNameUnknown;
using kv::meta::kNameShared;
using kv::meta::kMaxNameLength;
using kv::meta::NameForMessage;
using kv::meta::NameText;
using kv::meta::Successors;

// Bucket count for the two name maps that each class object carries.
constexpr int32_t kClassNameMapBuckets = 15;
// Size of the buffer for one GetDepends call; longer lists arrive in several rounds.
constexpr int32_t kDependsPerCall = 10;

// Both hooks are shared by the whole process and start null. While they are null, HasInstance
// opens a class stream and FindRelationshipByName reads the owner lists of the cache.
KvInstanceProbe g_instance_probe = nullptr;
KvRelationshipNameSearch g_name_search = nullptr;

// A missing map, a null name and a name not in the map give the same answer, kNameAbsent. The
// length is narrowed to 16 bits for the seek, so callers with names of unknown length test
// NameTooLong first.
uint32_t MapValue(CharPtrU32HashMap* map, const char* name) {
  if (map == nullptr || name == nullptr) return kNameAbsent;
  Pix pos = map->Seek(name, static_cast<int16_t>(std::strlen(name)));
  return pos == nullptr ? kNameAbsent : *map->Contents(pos);
}

void MapSet(CharPtrU32HashMap* map, const char* name, uint32_t value) {
  KvNameMapSet(map, name, static_cast<int16_t>(std::strlen(name)), value);
}

// The map values share one number space with three markers. A value must pass this test before it
// is used as an object identifier.
bool IsIdentifier(uint32_t v) { return v != kNameAbsent && v != kNameUnknown && v != kNameShared; }

bool NameTooLong(const char* name) { return std::strlen(name) > static_cast<size_t>(kMaxNameLength); }

KvClassObj* AsClassObj(KvObjHandle* object) { return KvAsClassObject(object); }

// Loads a class; CLASSEXPECTED when the object is not a class meta-object.
KvStatus LoadClass(KvObjCache* cache, KvOid oid, int freeze, KvClassObj** out) {
  KvObjHandle* object = nullptr;
  const KvStatus st = cache->FetchObject(oid, &object, freeze);
  if (!KV_STS_SUCCESS(st)) return st;
  *out = AsClassObj(object);
  if (*out == nullptr) return KvSetErrorArgs(STS_KORVANE_CLASSEXPECTED, 1, NameForMessage(cache, object));
  return STS_KORVANE_SUCCESS;
}

}  // namespace

void KvSetInstanceProbe(KvInstanceProbe probe) { g_instance_probe = probe; }
void KvSetRelationshipNameSearch(KvRelationshipNameSearch search) { g_name_search = search; }

// Fetches an object and insists on its kind. The out pointer stays null on failure, and wrong_kind
// lets the caller choose the error for an object that exists but is of another kind.
KvStatus KvLoadSchemaObject(KvObjCache* cache, KvOid oid, int32_t kind, KvStatus wrong_kind, KvObjHandle** out) {
  *out = nullptr;
  KvObjHandle* object = nullptr;
  const KvStatus st = cache->FetchObject(oid, &object, 0);
  if (!KV_STS_SUCCESS(st)) return st;
  if (object->Kind() != kind) return KvSetErrorArgs(wrong_kind, 1, NameForMessage(cache, object));
  *out = object;
  return STS_KORVANE_SUCCESS;
}

// Makes the cache build a KvClassObj for objects of the class kind. The allocation does not throw,
// so a lack of memory shows as a null object.
void KvInstallClassFactory() {
  KvSetKindFactory(kKvKindClass,
                   [](KvObjCache*, KvClassBase*, KvOid) -> KvObjHandle* { return new (std::nothrow) KvClassObj(); });
}

KvClassObj::KvClassObj()
    : relationship_names_(0, kClassNameMapBuckets), attribute_names_(0, kClassNameMapBuckets) {}

KvClassObj::~KvClassObj() {
  KvNameMapClear(&relationship_names_);
  KvNameMapClear(&attribute_names_);
}

// ---- Load ------------------------------------------------------------------------------

KvStatus KvClassObj::OnLoad(KvObjCache* cache) {
  // The name is entered in the map of the whole schema before the superclasses are loaded; a class
  // without a name is left out.
  if (const char* name = NameText(cache, this)) MapSet(cache->SchemaNameMap(kKvKindClass), name, oid_);
  const int freeze = static_cast<int>(Freeze());
  // The superclasses are loaded first, because their flattened lists are copied and must be
  // complete by then. Inherited entries therefore precede the class's own. With C below B and B
  // below A, the superclasses of C are listed as B, A.
  const KvPtrArray supers = Successors(this, cache->PredefinedOid(kKvPdSuperclasses));
  for (int32_t i = 0; i < supers.Count(); ++i) {
    KvClassObj* s = nullptr;
    const KvStatus st = LoadClass(cache, static_cast<KvOid>(supers.At(i)), freeze, &s);
    if (!KV_STS_SUCCESS(st)) return st;
    all_attributes_.AddAll(s->all_attributes_);
    all_relationships_.AddAll(s->all_relationships_);
    indexes_.AddAll(s->indexes_);
    all_superclasses_.AddUnique(s->Oid());
    all_superclasses_.AddAll(s->all_superclasses_);
  }
  all_attributes_.AddAll(Successors(this, cache->PredefinedOid(kKvPdAttributes)));
  all_relationships_.AddAll(Successors(this, cache->PredefinedOid(kKvPdRelationships)));
  indexes_.AddAll(Successors(this, cache->PredefinedOid(kKvPdIndexes)));
  // Tells the direct and indirect superclasses that this class exists. The class goes to the front
  // of their lists, and a repeated load does not add it twice.
  for (int32_t i = 0; i < all_superclasses_.Count(); ++i) {
    KvClassObj* s = nullptr;
    const KvStatus st = LoadClass(cache, static_cast<KvOid>(all_superclasses_.At(i)), 0, &s);
    if (!KV_STS_SUCCESS(st)) return st;
    s->known_subclasses_.PrependUnique(oid_);
  }
  // In other modes the name maps are not built at this point, and neither are they while the
  // predefined schema is being loaded.
  if (cache->DataAccessMode() == 2 && !cache->LoadingPredefinedSchema()) return BuildNameMaps(cache);
  return STS_KORVANE_SUCCESS;
}

void KvClassObj::UpdateMandatory(int32_t minimum) {
  // Once a minimum other than 0 has been seen the answer is settled. For minimums 0, 1, 0 the
  // first call notes that none is mandatory, the second withdraws that, and the third returns
  // here.
  if (minima_examined_ && !no_mandatory_relationship_) return;
  minima_examined_ = 1;
  no_mandatory_relationship_ = minimum == 0 ? 1 : 0;
}

// Fills the attribute and relationship maps from the flattened lists and, on the way, finds out
// whether some relationship has a minimum cardinality above zero. InverseRelationshipsToCheck
// later relies on that finding.
KvStatus KvClassObj::BuildNameMaps(KvObjCache* cache) {
  // Remembered lookups were answered from the old map contents, so they go before the maps change.
  ForgetResolvedNames();
  const int freeze = static_cast<int>(Freeze());
  for (int32_t i = 0; i < all_attributes_.Count(); ++i) {
    KvObjHandle* attribute = nullptr;
    const KvStatus st = cache->FetchObject(static_cast<KvOid>(all_attributes_.At(i)), &attribute, freeze);
    if (!KV_STS_SUCCESS(st)) return st;
    // An object on its way out gives up its name, so a lookup does not find it through this map.
    if (attribute->Has(kKvStBeingDeleted)) continue;
    if (const char* name = NameText(cache, attribute)) MapSet(&attribute_names_, name, attribute->Oid());
  }
  for (int32_t i = 0; i < all_relationships_.Count(); ++i) {
    KvObjHandle* object = nullptr;
    const KvStatus st = cache->FetchObject(static_cast<KvOid>(all_relationships_.At(i)), &object, freeze);
    if (!KV_STS_SUCCESS(st)) return st;
    if (object->Has(kKvStBeingDeleted)) continue;
    if (const char* name = NameText(cache, object)) MapSet(&relationship_names_, name, object->Oid());
    if (auto* relationship = KvAsRelationshipObject(object)) {
      // The options must be loaded before the minimum cardinality is read from the relationship.
      relationship->LoadOptions(cache);
      UpdateMandatory(relationship->CardinalityMin());
    }
  }
  // Predefined classes stop here: their inverse relationships are neither computed nor examined
  // for a mandatory minimum.
  if (Has(kKvStPredefined)) return STS_KORVANE_SUCCESS;
  KvStatus st = ComputeInverseRelationships(cache);
  for (int32_t i = 0; KV_STS_SUCCESS(st) && i < inverse_relationships_.Count(); ++i) {
    KvObjHandle* object = nullptr;
    st = cache->FetchObject(static_cast<KvOid>(inverse_relationships_.At(i)), &object, 0);
    // A failed fetch takes the continue as well; the loop condition then ends the loop and the
    // status is returned.
    if (!KV_STS_SUCCESS(st) || object->Has(kKvStBeingDeleted)) continue;
    if (auto* relationship = KvAsRelationshipObject(object)) {
      relationship->LoadOptions(cache);
      UpdateMandatory(relationship->CardinalityMin());
    }
  }
  return st;
}

// ---- Derived lists ---------------------------------------------------------------------

KvStatus KvClassObj::AllSuperclasses(KvObjCache*, KvPtrArray* out) {
  out->AddAll(all_superclasses_);
  return STS_KORVANE_SUCCESS;
}

// Answers with a pointer to the member list, not a copy. A later call can clear and refill that
// list, so callers must not hold on to the pointer across changes.
KvStatus KvClassObj::AllSubclasses(KvObjCache* cache, const KvPtrArray** out) {
  *out = &all_subclasses_;
  // Schema changes of the transaction move classes around: in that mode the list is
  // walked afresh at each use.
  if (all_subclasses_computed_ && cache->DataAccessMode() != kKvModeSchema) return STS_KORVANE_SUCCESS;
  // The flag is dropped before the walk, so that a walk stopped by a failed load is not taken for
  // a complete list next time.
  all_subclasses_computed_ = 0;
  all_subclasses_.Clear();
  // Breadth first, each class once, so that a cycle being made cannot loop.
  for (int32_t next = -1; next < all_subclasses_.Count(); ++next) {
    // Index -1 stands for this class; later indexes read the list while it grows. If A has B and C
    // below it and B has D, the list becomes B, C, then D when B is visited.
    KvClassObj* cls = this;
    if (next >= 0) {
      const KvStatus st = LoadClass(cache, static_cast<KvOid>(all_subclasses_.At(next)), 0, &cls);
      if (!KV_STS_SUCCESS(st)) return st;
    }
    const KvPtrArray direct = Successors(cls, cache->PredefinedOid(kKvPdSubclasses));
    for (int32_t i = 0; i < direct.Count(); ++i) {
      // The class itself is kept out of its own list, even when a cycle leads back to it.
      if (static_cast<KvOid>(direct.At(i)) != oid_) all_subclasses_.AddUnique(direct.At(i));
    }
  }
  all_subclasses_computed_ = 1;
  return STS_KORVANE_SUCCESS;
}

// Gives a malloc'ed array that the caller must free. On failure the count is 0 and the pointer
// null.
KvStatus KvClassObj::ClassAndSubclasses(KvObjCache* cache, int32_t* count, KvOid** oids) {
  *count = 0;
  *oids = nullptr;
  const KvPtrArray* below = nullptr;
  const KvStatus st = AllSubclasses(cache, &below);
  if (!KV_STS_SUCCESS(st)) return st;
  const int32_t n = below->Count() + 1;
  KvOid* list = static_cast<KvOid*>(std::malloc(sizeof(KvOid) * static_cast<size_t>(n)));
  if (list == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
  for (int32_t i = 0; i < below->Count(); ++i) list[i] = static_cast<KvOid>(below->At(i));
  // The subclasses come first and the class itself last: with three subclasses the array has four
  // entries and the class is at index 3.
  list[n - 1] = oid_;
  *count = n;
  *oids = list;
  return STS_KORVANE_SUCCESS;
}

// Collects the relationships that reach this class through their inverses, looking at the class
// and its superclasses. The list is kept for later calls, except in data access mode 2, where it
// is computed afresh.
KvStatus KvClassObj::ComputeInverseRelationships(KvObjCache* cache) {
  if (inverse_computed_ && cache->DataAccessMode() != 2) return STS_KORVANE_SUCCESS;
  inverse_relationships_.Clear();
  // Cleared before the walk, so that a failure half way does not leave a partial list marked as
  // computed.
  inverse_computed_ = 0;
  const KvOid successor_of = cache->PredefinedOid(kKvPdSuccessorOf);
  const KvOid inverse_rel = cache->PredefinedOid(kKvPdInverseRelationship);
  // Index -1 is the class itself; the superclasses follow from 0.
  for (int32_t k = -1; k < all_superclasses_.Count(); ++k) {
    KvObjHandle* cls = this;
    if (k >= 0) {
      KvClassObj* s = nullptr;
      const KvStatus st = LoadClass(cache, static_cast<KvOid>(all_superclasses_.At(k)), 0, &s);
      if (!KV_STS_SUCCESS(st)) return st;
      cls = s;
    }
    // These relationships have the class as successor. The inverse of one of them leads away from
    // the class, which is what is gathered below.
    const KvPtrArray leading = Successors(cls, successor_of);
    for (int32_t i = 0; i < leading.Count(); ++i) {
      KvObjHandle* r = nullptr;
      const KvStatus st = KvLoadSchemaObject(cache, static_cast<KvOid>(leading.At(i)), kKvKindRelationship,
                                             STS_KORVANE_RELEXPECTED, &r);
      if (!KV_STS_SUCCESS(st)) return st;
      const KvPtrArray& inverses = Successors(r, inverse_rel);
      for (int32_t j = 0; j < inverses.Count(); ++j) {
        // A relationship the class has itself is not an inverse relationship of it.
        if (all_relationships_.Contains(inverses.At(j))) continue;
        inverse_relationships_.AddUnique(inverses.At(j));
      }
    }
  }
  inverse_computed_ = 1;
  return STS_KORVANE_SUCCESS;
}

// Gathers the relationships that have this class or one of its superclasses as successor. Unlike
// ComputeInverseRelationships it takes them as they are and does not go on to their inverses.
KvStatus KvClassObj::ComputeRelationshipsTo(KvObjCache* cache) {
  if (relationships_to_computed_ && cache->DataAccessMode() != 2) return STS_KORVANE_SUCCESS;
  relationships_to_.Clear();
  const KvOid successor_of = cache->PredefinedOid(kKvPdSuccessorOf);
  relationships_to_.AddAll(Successors(this, successor_of));
  for (int32_t k = 0; k < all_superclasses_.Count(); ++k) {
    KvClassObj* s = nullptr;
    const KvStatus st = LoadClass(cache, static_cast<KvOid>(all_superclasses_.At(k)), 0, &s);
    if (!KV_STS_SUCCESS(st)) return st;
    relationships_to_.AddAll(Successors(s, successor_of));
  }
  relationships_to_computed_ = 1;
  return STS_KORVANE_SUCCESS;
}

KvStatus KvClassObj::InverseRelationshipsToCheck(KvObjCache* cache, KvPtrArray* out) {
  // Spares the computation when the minimums were not examined or no mandatory one was found. The
  // output list is then left as it came, so an untouched list means nothing to check.
  if (!minima_examined_ || no_mandatory_relationship_) return STS_KORVANE_SUCCESS;
  const KvStatus st = ComputeInverseRelationships(cache);
  if (KV_STS_SUCCESS(st)) out->AddAll(inverse_relationships_);
  return st;
}

KvStatus KvClassObj::CopyList(const KvPtrArray& list, KvOid* dest, int32_t* count) {
  // An empty list is answered here when there is a count to set, without touching dest. Other
  // cases go to CopyTo with the caller's count.
  if (list.Count() == 0 && count != nullptr) {
    *count = 0;
    return STS_KORVANE_SUCCESS;
  }
  return list.CopyTo(dest, count);
}

// Hands the caller an array of its own. An empty list is a success with count 0 and a null
// pointer, so callers must look at the count before reading the array.
KvStatus KvClassObj::MCopyList(const KvPtrArray& list, KvOid** dest, int32_t* count) {
  *count = list.Count();
  *dest = nullptr;
  if (list.Count() == 0) return STS_KORVANE_SUCCESS;
  *dest = list.CopyOutOids();
  if (*dest == nullptr) {
    *count = 0;
    return KvSetError(STS_KORVANE_MEMORYFAULT);
  }
  return STS_KORVANE_SUCCESS;
}

// Keeps the list as it was at the first call. Later calls return at once, so changes made in
// between do not overwrite the earlier state.
void KvClassObj::SaveAttributes(KvObjCache* cache) {
  if (saved_attributes_present_) return;
  // The flag is separate from the list because a class with no attributes has an empty list that
  // still counts as saved.
  saved_attributes_present_ = 1;
  saved_attributes_ = Successors(this, cache->PredefinedOid(kKvPdAttributes));
}

// Works as SaveAttributes does, for the relationships of the class itself without the inherited
// ones.
void KvClassObj::SaveRelationships(KvObjCache* cache) {
  if (saved_relationships_present_) return;
  saved_relationships_present_ = 1;
  saved_relationships_ = Successors(this, cache->PredefinedOid(kKvPdRelationships));
}

// Same first-call rule, for the direct superclasses.
void KvClassObj::SaveSuperclasses(KvObjCache* cache) {
  if (saved_superclasses_present_) return;
  saved_superclasses_present_ = 1;
  saved_superclasses_ = Successors(this, cache->PredefinedOid(kKvPdSuperclasses));
}

// ---- Lookups by name -------------------------------------------------------------------

KvStatus KvClassObj::FindAttribute(KvObjCache* cache, const char* name, KvObjHandle** attribute) {
  *attribute = nullptr;
  if (name == nullptr) return KvSetErrorArgs(STS_KORVANE_NOSUCHATT, 1, "");
  ResolvedName* remembered = RememberedAttribute(name);
  uint32_t v = 0;
  if (remembered != nullptr) {
    v = remembered->attribute;
    // The pointer may belong to an object that has since been destroyed. The comparison of
    // destroyed counts must therefore stay ahead of the tests that read through it.
    KvObjHandle* object = remembered->object;
    // What a fetch of the attribute would answer at once: a cached, complete object
    // that is not deleted (its kind was checked when it was remembered).
    if (object != nullptr && remembered->destroyed == cache->DestroyedCount() && !object->Has(kKvStDeleted) &&
        object->LoadState() == kKvLoadComplete) {
      *attribute = object;
      return STS_KORVANE_SUCCESS;
    }
  } else {
    // A name that is too long is taken as absent without a seek, whose length argument holds 16
    // bits.
    v = NameTooLong(name) ? kNameAbsent : MapValue(&attribute_names_, name);
    // The result may be null, when the name does not fit a slot; the lookup then works without
    // being remembered.
    if (IsIdentifier(v)) remembered = RememberAttribute(name, v);
  }
  if (IsIdentifier(v)) {
    const KvStatus st = KvLoadSchemaObject(cache, v, kKvKindAttribute, STS_KORVANE_ATTEXPECTED, attribute);
    // The slot gets its object after the kind check has passed, together with the destroyed count
    // of this moment. The next lookup of the name can then skip the load.
    if (KV_STS_SUCCESS(st) && remembered != nullptr) {
      remembered->object = *attribute;
      remembered->destroyed = cache->DestroyedCount();
    }
    return st;
  }
  KvOid other = 0;
  return GetClassAttribute(cache, name, &other);
}

// An identifier of 0 marks a slot that is not in use.
KvClassObj::ResolvedName* KvClassObj::RememberedAttribute(const char* name) {
  for (ResolvedName& r : resolved_) {
    // Names that differ in their first byte need no full comparison.
    if (r.attribute != 0 && r.name[0] == name[0] && std::strcmp(r.name, name) == 0) return &r;
  }
  return nullptr;
}

// Writes the slots in turn, so a new name replaces the one stored longest ago. A returned pointer
// is good until the slot is used again.
KvClassObj::ResolvedName* KvClassObj::RememberAttribute(const char* name, uint32_t attribute) {
  const size_t length = std::strlen(name);
  // The terminator needs a byte too, so a name of kResolvedNameRoom - 1 bytes is the longest that
  // fits.
  if (length >= kResolvedNameRoom) return nullptr;
  ResolvedName& r = resolved_[resolved_next_++ % resolved_.size()];
  std::memcpy(r.name, name, length + 1);
  r.attribute = attribute;
  // No object is known yet. FindAttribute sees the null pointer and loads the attribute before it
  // fills this in.
  r.object = nullptr;
  r.destroyed = 0;
  return &r;
}

// Gives the identifier without loading the attribute. It searches the map of this class, which
// includes inherited attributes.
KvStatus KvClassObj::GetClassAttribute(KvObjCache* cache, const char* name, KvOid* attribute) {
  *attribute = 0;
  if (name == nullptr) return KvSetErrorArgs(STS_KORVANE_NOSUCHATT, 1, "");
  if (!NameTooLong(name)) {
    const uint32_t v = MapValue(&attribute_names_, name);
    if (IsIdentifier(v)) {
      *attribute = v;
      return STS_KORVANE_SUCCESS;
    }
    const uint32_t known = MapValue(cache->SchemaNameMap(kKvKindAttribute), name);
    // The name exists somewhere in the schema but not in this class, so the error can name the
    // class. kNameShared passes this test, because it too means that the name is in use.
    if (known != kNameAbsent && known != kNameUnknown) {
      const char* class_name = NameText(cache, this);
      return KvSetErrorArgs(STS_KORVANE_NOSUCHCLASSATT, 2, name, class_name != nullptr ? class_name : "");
    }
  }
  return KvSetErrorArgs(STS_KORVANE_NOSUCHATT, 1, name);
}

// Tests whether this class can lead the relationship, by asking its inverse whether it accepts the
// class as successor. Two outcomes come back as plain codes without a message: NOSUCHREL for no
// inverse and NOSUCHCLASSREL for a class that is not accepted.
KvStatus KvClassObj::RelationshipAppliesTo(KvObjCache* cache, KvOid relationship) {
  KvObjHandle* r = nullptr;
  KvStatus st = KvLoadSchemaObject(cache, relationship, kKvKindRelationship, STS_KORVANE_RELEXPECTED, &r);
  if (!KV_STS_SUCCESS(st)) return st;
  const KvPtrArray& inverse = Successors(r, cache->PredefinedOid(kKvPdInverseRelationship));
  if (inverse.Count() == 0) return STS_KORVANE_NOSUCHREL;
  KvObjHandle* i = nullptr;
  st = KvLoadSchemaObject(cache, static_cast<KvOid>(inverse.At(0)), kKvKindRelationship, STS_KORVANE_RELEXPECTED, &i);
  if (!KV_STS_SUCCESS(st)) return st;
  return i->AcceptsSuccessorClass(cache, this) ? STS_KORVANE_SUCCESS : STS_KORVANE_NOSUCHCLASSREL;
}

// Searches the whole schema for a relationship of this name that applies to the class, passing
// over excepted. Callers must have limited the length of the name, since it is narrowed to 16 bits
// here.
KvStatus KvClassObj::FindRelationshipByName(KvObjCache* cache, const char* name, KvOid excepted, KvOid* found) {
  *found = 0;
  uint32_t v = MapValue(cache->SchemaNameMap(kKvKindRelationship), name);
  // In mode 2 a name missing from the map is handled like a shared one, so the candidates are
  // still searched; in other modes a missing name ends the search.
  if (v == kNameAbsent) v = cache->DataAccessMode() == 2 ? kNameShared : kNameUnknown;
  if (v == excepted || v == kNameUnknown) return STS_KORVANE_NOSUCHREL;
  // One identifier is stored for the name, so that relationship alone decides the result.
  if (v != kNameShared) {
    const KvStatus st = RelationshipAppliesTo(cache, v);
    if (KV_STS_SUCCESS(st)) *found = v;
    return st;
  }
  KvPtrArray candidates;
  if (g_name_search != nullptr) {
    const KvStatus st = g_name_search(cache, name, &candidates);
    if (!KV_STS_SUCCESS(st)) return st;
  } else if (KvOwnedPtrMap* owners = cache->OwnerLists(kKvKindRelationship)) {
    Pix pos = owners->Seek(name, static_cast<int16_t>(std::strlen(name)));
    if (pos != nullptr) candidates.AddAll(*static_cast<KvPtrArray*>(*owners->Contents(pos)));
  }
  KvStatus result = STS_KORVANE_NOSUCHREL;
  for (int32_t i = 0; i < candidates.Count(); ++i) {
    const KvOid r = static_cast<KvOid>(candidates.At(i));
    if (r == excepted) continue;
    const KvStatus st = RelationshipAppliesTo(cache, r);
    // Not applying to the class is the reason to try the next candidate. Success or another kind
    // of failure ends the search.
    if (st != STS_KORVANE_NOSUCHREL && st != STS_KORVANE_NOSUCHCLASSREL) {
      if (KV_STS_SUCCESS(st)) *found = r;
      return st;
    }
    // The more telling code wins and then stays: for NOSUCHREL, NOSUCHCLASSREL, NOSUCHREL the
    // result is NOSUCHCLASSREL. With no candidates it is NOSUCHREL.
    if (result != STS_KORVANE_NOSUCHCLASSREL) result = st;
  }
  return result;
}

// Uses GetClassRelationship for the name and drops its inverse flag, then loads the object and
// checks its kind.
KvStatus KvClassObj::FindRelationship(KvObjCache* cache, const char* name, KvObjHandle** relationship) {
  *relationship = nullptr;
  KvOid oid = 0;
  int inverse = 0;
  const KvStatus st = GetClassRelationship(cache, name, &oid, &inverse);
  if (!KV_STS_SUCCESS(st)) return st;
  return KvLoadSchemaObject(cache, oid, kKvKindRelationship, STS_KORVANE_RELEXPECTED, relationship);
}

// Looks in the map of the class first and then through the whole schema. A relationship found the
// second way is reported as inverse, and the plain codes of the search are turned into errors with
// the names filled in.
KvStatus KvClassObj::GetClassRelationship(KvObjCache* cache, const char* name, KvOid* relationship, int* inverse) {
  *relationship = 0;
  *inverse = 0;
  if (name == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  // Rejecting long names here also protects the map and owner list seeks further down, which take
  // a 16-bit length.
  if (name[0] == '\0' || NameTooLong(name)) {
    return KvSetErrorArgs(STS_KORVANE_INVALSTRINGSIZE, 3, name, 1, kMaxNameLength);
  }
  const uint32_t v = MapValue(&relationship_names_, name);
  if (IsIdentifier(v)) {
    *relationship = v;
    // A hit in the map may be an inverse relationship that an earlier call stored there, so the
    // flag has to be worked out from the inverse list even for a hit.
    const KvStatus st = ComputeInverseRelationships(cache);
    if (!KV_STS_SUCCESS(st)) return st;
    *inverse = inverse_relationships_.Contains(v);
    return STS_KORVANE_SUCCESS;
  }
  KvOid found = 0;
  const KvStatus st = FindRelationshipByName(cache, name, 0, &found);
  if (st == STS_KORVANE_NOSUCHCLASSREL) {
    const char* class_name = NameText(cache, this);
    return KvSetErrorArgs(STS_KORVANE_NOSUCHCLASSREL, 2, name, class_name != nullptr ? class_name : "");
  }
  if (st == STS_KORVANE_NOSUCHREL) return KvSetErrorArgs(STS_KORVANE_NOSUCHREL, 1, name);
  if (!KV_STS_SUCCESS(st)) return st;
  *relationship = found;
  *inverse = 1;
  if (cache->DataAccessMode() != 2) {
    // Found through its inverse: remember it for the class and the classes below.
    MapSet(&relationship_names_, name, found);
    const KvPtrArray* below = nullptr;
    // A failure here does not matter to the caller: the relationship is already found, and the
    // subclasses will search for themselves.
    if (KV_STS_SUCCESS(AllSubclasses(cache, &below))) {
      for (int32_t i = 0; i < below->Count(); ++i) {
        // Looked up and not fetched, so that remembering a name does not load classes.
        if (KvClassObj* d = AsClassObj(cache->Lookup(static_cast<KvOid>(below->At(i))))) {
          MapSet(&d->relationship_names_, name, found);
        }
      }
    }
  }
  return STS_KORVANE_SUCCESS;
}

// Looks for a property other than excepted that already uses the name in this class. A failed
// search gives 0, the same as a free name. The caller tests the length of the name.
KvOid KvClassObj::OwnOtherProperty(KvObjCache* cache, const char* name, KvOid excepted) {
  for (CharPtrU32HashMap* map : {&attribute_names_, &relationship_names_}) {
    const uint32_t v = MapValue(map, name);
    if (IsIdentifier(v) && v != excepted) return v;
  }
  KvOid found = 0;
  if (KV_STS_SUCCESS(FindRelationshipByName(cache, name, excepted, &found)) && found != 0) return found;
  return 0;
}

// Extends the search to the subclasses, since a property added here would be inherited by them. It
// returns the first clash found, or 0.
KvOid KvClassObj::FindOtherProperty(KvObjCache* cache, const char* name, KvOid excepted) {
  if (name == nullptr || NameTooLong(name)) return 0;
  if (const KvOid own = OwnOtherProperty(cache, name, excepted)) return own;
  const KvPtrArray* below = nullptr;
  if (!KV_STS_SUCCESS(AllSubclasses(cache, &below))) return 0;
  for (int32_t i = 0; i < below->Count(); ++i) {
    KvClassObj* d = nullptr;
    // A subclass that cannot be loaded is passed over and does not stop the search.
    if (!KV_STS_SUCCESS(LoadClass(cache, static_cast<KvOid>(below->At(i)), 0, &d))) continue;
    if (const KvOid other = d->OwnOtherProperty(cache, name, excepted)) return other;
  }
  return 0;
}

// ---- Instances -------------------------------------------------------------------------

KvStatus KvClassObj::IsInstanceOf(KvObjCache* cache, KvOid object, int* is) {
  *is = 0;
  KvObjHandle* o = nullptr;
  KvStatus st = cache->FetchHeader(object, &o, 0);
  if (!KV_STS_SUCCESS(st)) return st;
  KvOid k = 0;
  st = o->GetClassOid(&k);
  if (!KV_STS_SUCCESS(st)) return st;
  if (k == oid_) {
    *is = 1;
    return STS_KORVANE_SUCCESS;
  }
  const KvPtrArray* below = nullptr;
  st = AllSubclasses(cache, &below);
  if (KV_STS_SUCCESS(st)) *is = below->Contains(k);
  return st;
}

// Uses the installed probe if there is one and otherwise opens a stream and asks for a single
// object.
KvStatus KvClassObj::HasInstance(KvObjCache* cache, int* has) {
  *has = 0;
  // A class made or dropped in this transaction has nothing stored under it.
  if (Has(kKvStNew) || Has(kKvStDeleted)) return STS_KORVANE_SUCCESS;
  if (g_instance_probe != nullptr) return g_instance_probe(cache, oid_, has);
  auto* context = dynamic_cast<KvContext*>(cache);
  if (context == nullptr) return KvSetErrorArgs(STS_KORVANE_NOTIMPLEMENTED, 1, "HasInstance");
  // One object of the class or a subclass is enough.
  KvClassStream stream(context, 1);
  KvStatus st = stream.Open(this, context, 0);
  if (KV_STS_SUCCESS(st)) {
    KvOid first = 0;
    st = stream.NextObject(&first);
    if (KV_STS_SUCCESS(st)) *has = 1;
  }
  stream.Close();
  // The low three bits are masked off on both sides, so the end of the stream is recognised
  // whatever they hold. An empty stream is a success with has left at 0.
  if ((st & ~7u) == (STS_KORVANE_ENDOFSTREAM & ~7u)) return STS_KORVANE_SUCCESS;
  return st;
}

// Moves deleted objects between the created and deleted lists and keeps the cache's list of
// changed classes in step. Callers hand over identifiers that have just been deleted.
void KvClassObj::NoteDeletedInstances(KvObjCache* cache, int32_t count, const KvOid* oids) {
  KvPtrArray& created = CreatedInstances();
  KvPtrArray& deleted = DeletedInstances();
  // Taken before the loop, because it decides later whether the class must be announced as
  // changed.
  const bool deleted_was_empty = deleted.Count() == 0;
  if (created.Count() > 0) {
    bool recorded = false;
    for (int32_t i = count - 1; i >= 0; --i) {
      // An object created earlier and not yet written simply disappears from the created list. One
      // that is not in that list existed before and goes on to be recorded as deleted.
      if (created.RemoveFirst(oids[i])) {
        // Only a creation already written needs the server to forget the object.
        KvObjHandle* object = cache->Lookup(oids[i]);
        if (object == nullptr || !object->Has(kKvStCreationWritten)) continue;
      }
      deleted.Push(oids[i]);
      recorded = true;
    }
    // Creations and deletions have cancelled out. With 5 and 6 created, unwritten and both
    // deleted, the two lists are empty and the class has nothing left to write, so it leaves the
    // list of changed classes.
    if (created.Count() == 0 && !recorded && deleted.Count() == 0) {
      created_sent_ = 0;
      auto& list = cache->ClassesWithChanges();
      for (auto it = list.begin(); it != list.end(); ++it) {
        if (*it == this) {
          list.erase(it);
          break;
        }
      }
    } else if (recorded && deleted_was_empty) {
      cache->NoteClassWithChanges(this);
    }
    return;
  }
  if (deleted_was_empty) cache->NoteClassWithChanges(this);
  for (int32_t i = 0; i < count; ++i) deleted.Push(oids[i]);
}

KvStatus KvClassObj::InvalidateDependants(KvObjCache* cache) {
  return KvInvalidateDependantPlans(cache, oid_, 0);
}

// Clears the stored plans that depend on object, except the one given as kept, and stops at the
// first real failure.
KvStatus KvInvalidateDependantPlans(KvObjCache* cache, KvOid object, KvOid kept) {
  KvStatus st = STS_KORVANE_SUCCESS;
  // Carries the position in the server's list from one call to the next, so it is set up outside
  // the loop.
  int32_t state[7] = {0, 0, 0, 0, 0, 0, 0};
  for (;;) {
    uint32_t depends[kDependsPerCall] = {};
    // Set again in each round, because the call overwrites it with the number delivered.
    int32_t count = kDependsPerCall;
    st = cache->GetDepends(object, depends, &count, state, 0);
    if (!KV_STS_SUCCESS(st)) return st;
    // Keeps the loop below within the buffer if the count comes back out of range.
    if (count < 0 || count > kDependsPerCall) count = kDependsPerCall;
    for (int32_t i = 0; i < count; ++i) {
      if (depends[i] == kept) continue;
      st = cache->WriteSqlPlan(depends[i], 0, 0, nullptr, 0, 0);
      // A plan that an earlier change of the transaction cleared is cleared: the server
      // answers that it has none. Any other failure stops the change.
      if (kv::SameMessage(st, STS_KVS_KEYNOTFOUND)) st = STS_KORVANE_SUCCESS;
      if (!KV_STS_SUCCESS(st)) return st;
    }
    // The first continuation word tells whether the server holds more. The server's own
    // success code is not the interface's: callers hand this status on to the application.
    if (count < kDependsPerCall || state[0] == 0) return STS_KORVANE_SUCCESS;
  }
}

// ---- Server structures -----------------------------------------------------------------

KvStatus KvClassObj::MakeServerStructures(KvObjCache* cache) {
  return cache->ClassStructMake(oid_, cache->TransactionHandle(), 0);
}

// The server is asked in either case, but for a class made in this transaction its answer is
// ignored and the call succeeds.
KvStatus KvClassObj::UnmakeServerStructures(KvObjCache* cache) {
  const KvStatus st = cache->ClassStructUnmake(oid_, cache->TransactionHandle(), 0);
  return Has(kKvStNew) ? STS_KORVANE_SUCCESS : st;
}

// ---- List getters that compute first ---------------------------------------------------

KvStatus KvClassObj::GetAllSubclasses(KvObjCache* cache, KvOid* dest, int32_t* count) {
  const KvPtrArray* below = nullptr;
  const KvStatus st = AllSubclasses(cache, &below);
  return KV_STS_SUCCESS(st) ? CopyList(*below, dest, count) : st;
}

KvStatus KvClassObj::MGetAllSubclasses(KvObjCache* cache, KvOid** dest, int32_t* count) {
  const KvPtrArray* below = nullptr;
  const KvStatus st = AllSubclasses(cache, &below);
  return KV_STS_SUCCESS(st) ? MCopyList(*below, dest, count) : st;
}

KvStatus KvClassObj::GetAllInverseRelationships(KvObjCache* cache, KvOid* dest, int32_t* count) {
  const KvStatus st = ComputeInverseRelationships(cache);
  return KV_STS_SUCCESS(st) ? CopyList(inverse_relationships_, dest, count) : st;
}

KvStatus KvClassObj::MGetAllInverseRelationships(KvObjCache* cache, KvOid** dest, int32_t* count) {
  const KvStatus st = ComputeInverseRelationships(cache);
  return KV_STS_SUCCESS(st) ? MCopyList(inverse_relationships_, dest, count) : st;
}

KvStatus KvClassObj::MGetRelationshipsTo(KvObjCache* cache, KvOid** dest, int32_t* count) {
  const KvStatus st = ComputeRelationshipsTo(cache);
  return KV_STS_SUCCESS(st) ? MCopyList(relationships_to_, dest, count) : st;
}

// ---- Creation, methods, indexes --------------------------------------------------------

namespace {

// Tolerates identifiers that are 0 or already removed, as long as the cache has no object for
// them, so it can run after a creation that got part of the way.
void RemoveAll(KvObjCache* cache, int32_t n, const KvOid* oids) {
  for (int32_t i = 0; i < n; ++i) {
    if (cache->Lookup(oids[i]) != nullptr) cache->Remove(oids[i]);
  }
}

}  // namespace

// Makes n objects, loads the indexes and then initialises the objects. If one of the steps fails,
// the new objects are taken out of the cache again.
KvStatus KvClassObj::CreateInstances(KvObjCache* cache, int32_t n, KvOid* out) {
  if (n <= 0) return STS_KORVANE_SUCCESS;
  auto* om = dynamic_cast<KvObjMan*>(cache);
  if (om == nullptr) return KvSetErrorArgs(STS_KORVANE_INTERNALERROR, 1, "CreateInstances needs an object manager");
  // Cleared beforehand, so that the cleanup after a partial creation does not read leftover values
  // from the caller's array.
  for (int32_t i = 0; i < n; ++i) out[i] = 0;
  // The objects as they are made, so that initialising them needs no second lookup.
  std::unique_ptr<KvObjHandle*[]> made(new (std::nothrow) KvObjHandle*[static_cast<size_t>(n)]);
  if (made == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
  KvStatus st = KvSchemaLookup::CreateObjects(*om, oid_, n, out, made.get());
  if (KV_STS_SUCCESS(st)) st = LoadIndexes(cache);
  if (KV_STS_SUCCESS(st)) st = InitNewInstances(cache, n, out, made.get());
  // InitNewInstances may have removed the objects already; the lookup in RemoveAll makes this
  // second pass harmless.
  if (!KV_STS_SUCCESS(st)) RemoveAll(cache, n, out);
  return st;
}

// Gives new objects their empty values and relationships and enters them in the created list.
// Without an objects array the handles are looked up in the cache.
KvStatus KvClassObj::InitNewInstances(KvObjCache* cache, int32_t n, const KvOid* oids,
                                      KvObjHandle* const* objects) {
  for (int32_t i = 0; i < n; ++i) {
    KvObjHandle* object = objects != nullptr ? objects[i] : cache->Lookup(oids[i]);
    KvStatus st = object == nullptr ? KvSetErrorArgs(STS_KORVANE_OBJECTNOTFOUND, 1, oids[i])
                                    : object->InitNew(cache, this);
    if (KV_STS_SUCCESS(st)) {
      // Every attribute starts unset and every relationship complete and empty.
      KvValueTable* values = all_attributes_.Count() > 0 ? object->NewValueTable() : nullptr;
      auto* relationships = all_relationships_.Count() > 0 ? new (std::nothrow) KvRelTable() : nullptr;
      // A null table is a failure only when the class has something to put in it; a class without
      // attributes or relationships needs none.
      bool made = (values != nullptr || all_attributes_.Count() == 0) &&
                  (relationships != nullptr || all_relationships_.Count() == 0);
      for (int32_t k = 0; made && k < all_attributes_.Count(); ++k) {
        KvValueSlot* slot = values->Add(static_cast<KvOid>(all_attributes_.At(k)), kKvNull, 0);
        made = slot != nullptr;
        if (made) slot->value.i64 = 1;
      }
      for (int32_t k = 0; made && k < all_relationships_.Count(); ++k) {
        auto* value = new (std::nothrow) KvRelValue(static_cast<KvOid>(all_relationships_.At(k)), kKvRelComplete);
        // Adopt takes over the value when it succeeds. When it fails the value still belongs to
        // this loop and is deleted below.
        made = value != nullptr && relationships->Adopt(value);
        if (!made) {
          delete value;
          break;
        }
        value->SetComplete();
        value->SetChangeState(kKvChangeModified);
      }
      if (!made) {
        // The object has not received the tables yet, so they are released here.
        object->DiscardValueTable(values);
        delete relationships;
        st = KvSetError(STS_KORVANE_MEMORYFAULT);
      } else {
        if (values != nullptr) object->ReplaceValues(values);
        if (relationships != nullptr) object->ReplaceRelationships(relationships);
        cache->MarkAttributesChanged(object);
        cache->MarkRelationshipsChanged(object);
        // Comes after the tables are in place, so that the keys are taken from the object's new
        // values.
        st = AddInstanceKeys(cache, object);
      }
    }
    if (!KV_STS_SUCCESS(st)) {
      // One failure undoes the whole batch, including objects initialised in earlier rounds.
      RemoveAll(cache, n, oids);
      return st;
    }
  }
  // Reached when the whole batch succeeded. The class is announced as changed when the created
  // list goes from empty to filled, so a second batch does not announce it again.
  const bool first = CreatedInstances().Count() == 0;
  CreatedInstances().AppendOids(n, oids);
  if (first && n > 0) cache->NoteClassWithChanges(this);
  return STS_KORVANE_SUCCESS;
}

// Lists the methods of the class first and then those of its superclasses, in the order of the
// flattened list. The caller receives its own array through MCopyList.
KvStatus KvClassObj::GetClassMethods(KvObjCache* cache, int32_t* count, KvOid** methods) {
  *count = 0;
  *methods = nullptr;
  const KvOid methods_rel = cache->PredefinedOid(kKvPdMethods);
  KvPtrArray all;
  all.AppendItems(Successors(this, methods_rel));
  for (int32_t i = 0; i < all_superclasses_.Count(); ++i) {
    KvClassObj* s = nullptr;
    const KvStatus st = LoadClass(cache, static_cast<KvOid>(all_superclasses_.At(i)), 0, &s);
    if (!KV_STS_SUCCESS(st)) return st;
    all.AppendItems(Successors(s, methods_rel));
  }
  return MCopyList(all, methods, count);
}

// Brings the index objects into the cache and checks their kinds; the handles themselves are not
// needed here.
KvStatus KvClassObj::LoadIndexes(KvObjCache* cache) {
  for (int32_t i = 0; i < indexes_.Count(); ++i) {
    KvObjHandle* index = nullptr;
    const KvStatus st = KvLoadSchemaObject(cache, static_cast<KvOid>(indexes_.At(i)), kKvKindIndex,
                                           STS_KORVANE_INDEXEXPECTED, &index);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  return STS_KORVANE_SUCCESS;
}

// Skips the key work for a class without indexes, inherited ones included.
KvStatus KvClassObj::AddInstanceKeys(KvObjCache* cache, KvObjHandle* object) {
  return indexes_.Count() == 0 ? STS_KORVANE_SUCCESS : KvPropOps::AddIndexKeys(cache, object);
}

KvStatus KvClassObj::RemoveInstanceKeys(KvObjCache* cache, KvObjHandle* object) {
  return indexes_.Count() == 0 ? STS_KORVANE_SUCCESS : KvPropOps::RemoveIndexKeys(cache, object);
}

KvStatus KvClassObj::WriteInstanceChanges(KvObjCache* cache) { return KvWriteClassEntry(cache, this); }

void KvClassObj::QueueDeletedSchemaObjects(KvObjCache* cache) {
  // The instances of a predefined class are themselves schema objects; those of other classes are
  // plain data and are not queued.
  if (!Has(kKvStPredefined)) return;
  auto& queue = cache->DeletedSchemaList();
  for (int32_t i = 0; i < DeletedInstances().Count(); ++i) {
    KvObjHandle* object = cache->Lookup(static_cast<KvOid>(DeletedInstances().At(i)));
    // Inserting at the front reverses the order: objects deleted as 1, 2, 3 are queued as 3, 2, 1.
    // Those no longer in the cache are left out.
    if (object != nullptr) queue.insert(queue.begin(), object);
  }
}

// Finds the attribute that an entry point dictionary indexes, provided this class has it, directly
// or by inheritance.
KvStatus KvClassObj::DictionaryAttribute(KvObjCache* cache, KvOid dictionary, KvOid* attribute) {
  *attribute = 0;
  if (all_attributes_.Count() == 0) return KvSetErrorArgs(STS_KORVANE_NOSUCHATT, 1, "");
  KvObjHandle* d = nullptr;
  const KvStatus st =
      KvLoadSchemaObject(cache, dictionary, kKvKindEntryPointDictionary, STS_KORVANE_NOSUCHEPDICT, &d);
  if (!KV_STS_SUCCESS(st)) return st;
  const KvPtrArray& indexed = Successors(d, cache->PredefinedOid(kKvPdEntryPointOf));
  // The first entry alone is considered. An empty list and an attribute of another class end in
  // the same error below.
  if (indexed.Count() > 0 && all_attributes_.Contains(indexed.At(0))) {
    *attribute = static_cast<KvOid>(indexed.At(0));
    return STS_KORVANE_SUCCESS;
  }
  return KvSetErrorArgs(STS_KORVANE_NOSUCHATT, 1, "");
}

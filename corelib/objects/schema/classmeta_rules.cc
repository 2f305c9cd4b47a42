// The rules on changes of a class's definition: while a class has instances, the
// attributes, relationships and superclasses it gains or loses must leave every stored
// instance valid.
#include <cinttypes>
#include <cstdio>

#include "kvobjects/attrmeta.h"
#include "kvobjects/classmeta.h"
#include "kvobjects/metaschema.h"
#include "kvobjects/objcache.h"
#include "metaobject_internal.h"

namespace {

using kv::meta::NameForMessage;

// The name of a property the cache may no longer hold: its display name once loaded,
// else its identifier.
const char* PropertyName(KvObjCache* cache, KvOid oid) {
  // The name is fetched on a cache miss, so this can load an object merely to word an error
  // message. A failed fetch clears the pointer, which selects the fallback below instead of
  // passing on the failure.
  KvObjHandle* object = cache->Lookup(oid);
  if (object == nullptr && !KV_STS_SUCCESS(cache->FetchObject(oid, &object, 0))) object = nullptr;
  if (object != nullptr) return NameForMessage(cache, object);
  char* area = cache->DisplayNameArea(KvDisplayNameRing::kNameSize);
  // The identifier is printed in lowercase hexadecimal without padding, so 255 becomes "0xff". The
  // text lives in an area obtained from the cache, which lets the pointer outlive this call.
  std::snprintf(area, KvDisplayNameRing::kNameSize, "0x%" PRIx32, oid);
  return area;
}

// Validates value against the meta-relationship `property` when that is cached.
KvStatus CheckAgainstMeta(KvObjCache* cache, KvRelValue* value, KvOid property, KvObjHandle* owner) {
  // This is a cache lookup only. When it yields no relationship object, the value is accepted
  // unchecked and nothing is fetched.
  KvObjHandle* meta = cache->LookupKind(property, kKvKindRelationship);
  auto* relationship = KvAsRelationshipObject(meta);
  if (relationship == nullptr) return STS_KORVANE_SUCCESS;
  return relationship->CheckValue(cache, value, owner);
}

}  // namespace

// Validates the pending state of the class in two passes, attribute slots first and then
// relationship values, and returns the first failure. Missing blocks are loaded beforehand because
// both passes read the object's own value lists, either of which may be null.
KvStatus KvClassObj::Check(KvObjCache* cache) {
  KvStatus st = cache->LoadMissingBlocks(this, 0);
  if (!KV_STS_SUCCESS(st)) return st;
  for (int32_t i = 0; values_ != nullptr && i < values_->Count(); ++i) {
    KvValueSlot* slot = values_->At(i);
    // A slot that was not set is skipped unless it is null; a null slot is checked even when
    // nobody touched it.
    if (slot->ChangeState() != kKvChangeSet && !slot->IsNull()) continue;
    KvObjHandle* attribute = cache->Lookup(slot->attribute);
    if (attribute == nullptr) continue;
    st = KvCheckAttributeSlot(cache, attribute, slot, this);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  // These identifiers come from the cache at run time, so the dispatch below compares them one by
  // one. Only these three relationships have rules that depend on instances; any other changed
  // value is checked against its meta-relationship alone.
  const KvOid attributes = cache->PredefinedOid(kKvPdAttributes);
  const KvOid relationships = cache->PredefinedOid(kKvPdRelationships);
  const KvOid superclasses = cache->PredefinedOid(kKvPdSuperclasses);
  for (int32_t i = 0; relationships_ != nullptr && i < relationships_->Count(); ++i) {
    KvRelValue* value = relationships_->At(i);
    const uint32_t change = value->ChangeState();
    if (change != kKvChangeSet && change != kKvChangeModified) continue;
    const KvOid property = value->Relationship();
    if (property == attributes) {
      st = CheckAttributeRules(cache, value);
    } else if (property == relationships) {
      st = CheckRelationshipRules(cache, value);
    } else if (property == superclasses) {
      st = CheckSuperclassRules(cache, value);
    } else {
      st = CheckAgainstMeta(cache, value, property, this);
    }
    if (!KV_STS_SUCCESS(st)) return st;
  }
  return STS_KORVANE_SUCCESS;
}

// Shared by attributes added directly and those that arrive through a new superclass. Both callers
// have already established that the class has instances and that the attribute is not in
// saved_attributes_.
KvStatus KvClassObj::CheckAddedAttribute(KvObjCache* cache, KvOid oid) {
  KvObjHandle* object = nullptr;
  KvStatus st = KvLoadSchemaObject(cache, oid, kKvKindAttribute, STS_KORVANE_ATTEXPECTED, &object);
  if (!KV_STS_SUCCESS(st)) return st;
  if (object->Has(kKvStPredefined)) {
    return KvSetErrorArgs(STS_KORVANE_INVALCLASSMODIF11, 1, NameForMessage(cache, object));
  }
  auto* attribute = KvAsAttributeObject(object);
  if (attribute == nullptr) return STS_KORVANE_SUCCESS;
  // Existing instances take the default value: it must be one the attribute accepts.
  st = attribute->CheckValue(cache, attribute->ValueSlot(cache->PredefinedOid(kKvPdDefaultValue)), attribute);
  // Only failures that KvCheckErrorP recognises are reworded to name the attribute and the class.
  // Other failures reach the caller with their own status.
  if (!KV_STS_SUCCESS(st) && KvCheckErrorP(st)) {
    return KvSetErrorArgs(STS_KORVANE_INVALCLASSMODIF2, 2, NameForMessage(cache, attribute), NameForMessage(cache, this));
  }
  return st;
}

KvStatus KvClassObj::CheckAddedRelationship(KvObjCache* cache, KvOid oid) {
  KvObjHandle* object = nullptr;
  const KvStatus st = KvLoadSchemaObject(cache, oid, kKvKindRelationship, STS_KORVANE_RELEXPECTED, &object);
  if (!KV_STS_SUCCESS(st)) return st;
  if (object->Has(kKvStPredefined)) {
    return KvSetErrorArgs(STS_KORVANE_INVALCLASSMODIF11, 1, NameForMessage(cache, object));
  }
  auto* relationship = KvAsRelationshipObject(object);
  if (relationship == nullptr) return STS_KORVANE_SUCCESS;
  relationship->LoadOptions(cache);
  // Existing instances hold no value for a relationship that is new to them. With a minimum of 1
  // each of them would break the cardinality at once, so only a minimum of 0 is accepted.
  if (relationship->CardinalityMin() != 0) {
    return KvSetErrorArgs(STS_KORVANE_INVALCLASSMODIF5, 3, NameForMessage(cache, relationship),
                          relationship->CardinalityMin(), NameForMessage(cache, this));
  }
  const int32_t index = relationship->PredefinedIndex();
  // The index test comes first so that kKvNotPredefined is never used as a lookup key. A
  // relationship with a daemon registered for the check event is refused.
  if (index != kKvNotPredefined && KvDaemonLookup(index, kKvEventCheck) != nullptr) {
    return KvSetErrorArgs(STS_KORVANE_INVALCLASSMODIF6, 2, NameForMessage(cache, relationship), NameForMessage(cache, this));
  }
  return STS_KORVANE_SUCCESS;
}

// Decides whether a relationship the class no longer has may go. Unlike a lost attribute, which
// the callers refuse themselves, a lost relationship is judged here by its successor classes.
KvStatus KvClassObj::CheckRemovedRelationship(KvObjCache* cache, KvOid oid) {
  KvObjHandle* r = cache->Lookup(oid);
  // An object already in the cache may be only partly loaded, so its missing blocks are brought in
  // before its successors are read; otherwise it is fetched.
  KvStatus st = r != nullptr ? cache->LoadMissingBlocks(r, 0) : cache->FetchObject(oid, &r, 0);
  if (!KV_STS_SUCCESS(st)) return st;
  if (r->Has(kKvStDeleted)) return STS_KORVANE_SUCCESS;
  const KvRelValue* successors = r->RelValue(cache->PredefinedOid(kKvPdSuccessors));
  // A relationship without successors is refused straight away and the loop never runs. Otherwise
  // the loop stops at the first successor class that has instances: with two classes, the first
  // empty and the second populated, refused stays false after the first and turns true after the
  // second.
  bool refused = successors == nullptr || successors->Successors().Count() == 0;
  for (int32_t i = 0; !refused && i < successors->Successors().Count(); ++i) {
    KvObjHandle* cls = nullptr;
    st = cache->FetchObject(static_cast<KvOid>(successors->Successors().At(i)), &cls, 0);
    if (!KV_STS_SUCCESS(st)) return st;
    if (cls->AsClass() == nullptr) continue;
    int has = 0;
    st = cls->AsClass()->HasInstance(cache, &has);
    if (!KV_STS_SUCCESS(st)) return st;
    refused = has != 0;
  }
  if (refused) return KvSetErrorArgs(STS_KORVANE_INVALCLASSMODIF4, 2, NameForMessage(cache, r), NameForMessage(cache, this));
  return STS_KORVANE_SUCCESS;
}

KvStatus KvClassObj::CheckAttributeRules(KvObjCache* cache, KvRelValue* value) {
  KvStatus st = CheckAgainstMeta(cache, value, cache->PredefinedOid(kKvPdAttributes), this);
  int has = 0;
  if (KV_STS_SUCCESS(st)) st = HasInstance(cache, &has);
  // Without instances there is nothing stored to protect, so the check against the
  // meta-relationship is enough and its success is returned.
  if (!KV_STS_SUCCESS(st) || !has) return st;
  for (int32_t i = 0; i < value->Added().Count(); ++i) {
    const KvOid a = static_cast<KvOid>(value->Added().At(i));
    // An attribute in saved_attributes_ is not new to the class, for example when it was inherited
    // and is now also declared directly, so it needs no check.
    if (saved_attributes_.Contains(a)) continue;
    st = CheckAddedAttribute(cache, a);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  for (int32_t i = 0; i < value->Removed().Count(); ++i) {
    const KvOid a = static_cast<KvOid>(value->Removed().At(i));
    // The attribute is still in the full set, so the instances do not lose it by this removal.
    if (all_attributes_.Contains(a)) continue;
    KvObjHandle* cached = cache->Lookup(a);
    // Losing an attribute is tolerated only when the cache shows it as deleted. An attribute
    // absent from the cache is refused, which is why the message goes through PropertyName.
    if (cached != nullptr && cached->Has(kKvStDeleted)) continue;
    return KvSetErrorArgs(STS_KORVANE_INVALCLASSMODIF4, 2, PropertyName(cache, a), NameForMessage(cache, this));
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus KvClassObj::CheckRelationshipRules(KvObjCache* cache, KvRelValue* value) {
  KvStatus st = CheckAgainstMeta(cache, value, cache->PredefinedOid(kKvPdRelationships), this);
  int has = 0;
  if (KV_STS_SUCCESS(st)) st = HasInstance(cache, &has);
  if (!KV_STS_SUCCESS(st) || !has) return st;
  for (int32_t i = 0; i < value->Added().Count(); ++i) {
    const KvOid r = static_cast<KvOid>(value->Added().At(i));
    if (saved_relationships_.Contains(r)) continue;
    st = CheckAddedRelationship(cache, r);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  for (int32_t i = 0; i < value->Removed().Count(); ++i) {
    const KvOid r = static_cast<KvOid>(value->Removed().At(i));
    // Only a relationship missing from the full set is really lost; one still there by another
    // route is left alone.
    if (all_relationships_.Contains(r)) continue;
    st = CheckRemovedRelationship(cache, r);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  return STS_KORVANE_SUCCESS;
}

// Applies the rules for added and lost properties to everything a superclass brings or takes away,
// using its complete sets and not just what it declares itself.
KvStatus KvClassObj::CheckSuperclassRules(KvObjCache* cache, KvRelValue* value) {
  KvStatus st = CheckAgainstMeta(cache, value, cache->PredefinedOid(kKvPdSuperclasses), this);
  int has = 0;
  if (KV_STS_SUCCESS(st)) st = HasInstance(cache, &has);
  if (!KV_STS_SUCCESS(st) || !has) return st;
  // What the class would inherit from each added superclass.
  for (int32_t i = 0; i < value->Added().Count(); ++i) {
    KvObjHandle* object = nullptr;
    st = KvLoadSchemaObject(cache, static_cast<KvOid>(value->Added().At(i)), kKvKindClass,
                            STS_KORVANE_CLASSEXPECTED, &object);
    if (!KV_STS_SUCCESS(st)) return st;
    auto* s = KvAsClassObject(object);
    if (s == nullptr) continue;
    for (int32_t k = 0; k < s->all_attributes_.Count(); ++k) {
      const KvOid a = static_cast<KvOid>(s->all_attributes_.At(k));
      // If saved_attributes_ holds 1 and 2 and the new superclass carries 2 and 3, only 3 is
      // checked.
      if (saved_attributes_.Contains(a)) continue;
      st = CheckAddedAttribute(cache, a);
      if (!KV_STS_SUCCESS(st)) return st;
    }
    for (int32_t k = 0; k < s->all_relationships_.Count(); ++k) {
      const KvOid r = static_cast<KvOid>(s->all_relationships_.At(k));
      if (saved_relationships_.Contains(r)) continue;
      st = CheckAddedRelationship(cache, r);
      if (!KV_STS_SUCCESS(st)) return st;
    }
  }
  // What the class loses with each removed superclass.
  for (int32_t i = 0; i < value->Removed().Count(); ++i) {
    auto* s = KvAsClassObject(cache->Lookup(static_cast<KvOid>(value->Removed().At(i))));
    if (s == nullptr) continue;
    const bool gone = s->Has(kKvStDeleted);
    // For a deleted superclass the saved lists tell what it used to provide; otherwise its full
    // sets do. The references avoid copying the arrays.
    const KvPtrArray& lost_attributes = gone ? s->saved_attributes_ : s->all_attributes_;
    const KvPtrArray& lost_relationships = gone ? s->saved_relationships_ : s->all_relationships_;
    for (int32_t k = 0; k < lost_attributes.Count(); ++k) {
      const KvOid a = static_cast<KvOid>(lost_attributes.At(k));
      // If the superclass carried 2 and 3 and the class still has 1 and 2, then 3 is lost and the
      // change is refused.
      if (all_attributes_.Contains(a)) continue;
      KvObjHandle* attribute = nullptr;
      // The fetch serves only to name the attribute in the message, but if it fails, its status is
      // returned in place of the refusal.
      st = cache->FetchObject(a, &attribute, 0);
      if (!KV_STS_SUCCESS(st)) return st;
      return KvSetErrorArgs(STS_KORVANE_INVALCLASSMODIF4, 2, NameForMessage(cache, attribute), NameForMessage(cache, this));
    }
    for (int32_t k = 0; k < lost_relationships.Count(); ++k) {
      const KvOid r = static_cast<KvOid>(lost_relationships.At(k));
      if (all_relationships_.Contains(r)) continue;
      // A lost relationship is not refused outright: the loop goes on to the next one when this
      // check accepts it.
      st = CheckRemovedRelationship(cache, r);
      if (!KV_STS_SUCCESS(st)) return st;
    }
  }
  return STS_KORVANE_SUCCESS;
}

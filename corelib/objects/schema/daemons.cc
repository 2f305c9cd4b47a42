// The daemons of the meta-schema: what runs before and after a change of a schema
// object's property, the bookkeeping they leave for commit, and their registration table.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kvobjects/attrmeta.h"
#include "kvobjects/checks.h"
#include "kvobjects/classmeta.h"
#include "kvobjects/context.h"
#include "kvobjects/lookups.h"
#include "kvobjects/makeentry.h"
#include "kvobjects/metaobject.h"
#include "kvobjects/metaschema.h"
#include "kvobjects/objcache.h"
#include "kvobjects/smallroutines.h"
#include "metaobject_internal.h"

namespace {

using kv::meta::kDaemonArgs;
using kv::meta::kNameUnknown;
using kv::meta::NameForMessage;
using kv::meta::Pd;

constexpr int32_t kDaemonKeyArea = 268;

KvStatus TooFewArguments(int32_t argc) { return KvSetErrorArgs(STS_KORVANE_INSUFARGS, 2, argc, kDaemonArgs); }

// The object X of a daemon call, loaded with both blocks.
KvStatus LoadObject(KvObjCache* cache, int32_t argc, KvOid oid, KvObjHandle** out) {
  if (argc < kDaemonArgs) return TooFewArguments(argc);
  return cache->FetchObject(oid, out, 0);
}

const KvPtrArray* SuccessorList(const KvObjHandle* object, KvObjCache* cache, int32_t relationship) {
  const KvRelValue* value = object->RelValue(Pd(cache, relationship));
  return value != nullptr ? &value->Successors() : nullptr;
}

KvClassObj* ClassObject(KvObjHandle* object) { return KvAsClassObject(object); }
KvAttributeObj* AttributeObject(KvObjHandle* object) { return KvAsAttributeObject(object); }
KvRelationshipObj* RelationshipObject(KvObjHandle* object) { return KvAsRelationshipObject(object); }

bool CreatedInTransaction(const KvObjHandle* object) { return object->Has(kKvStNew); }

// How messages name a schema object whose removal has taken its name away: by the name it
// had (`old_name`, kept before the change), in the form they name every schema object.
const char* RemovedObjectName(KvObjCache* cache, KvObjHandle* object, const char* old_name) {
  if (old_name == nullptr) return NameForMessage(cache, object);
  const char* class_name = object->Class() != nullptr ? kv::meta::NameText(cache, object->Class()) : nullptr;
  char* area = cache->DisplayNameArea(KvDisplayNameRing::kNameSize);
  std::snprintf(area, KvDisplayNameRing::kNameSize, "<%s \"%s\">", class_name != nullptr ? class_name : "",
                old_name);
  return area;
}

bool BeingDeleted(const KvObjHandle* object) { return object->Has(kKvStBeingDeleted) || object->Has(kKvStDeleted); }

// Adds class_oid and every class below it to the changed-schema identifiers.
KvStatus MarkClassAndSubclasses(KvObjCache* cache, KvOid class_oid) {
  KvObjHandle* object = nullptr;
  KvStatus st = cache->FetchObject(class_oid, &object, 0);
  if (!KV_STS_SUCCESS(st)) return st;
  cache->ChangedSchemaOids().AddUnique(class_oid);
  KvClassObj* cls = ClassObject(object);
  if (cls == nullptr) return STS_KORVANE_SUCCESS;
  const KvPtrArray* below = nullptr;
  st = cls->AllSubclasses(cache, &below);
  if (!KV_STS_SUCCESS(st)) return st;
  for (int32_t i = 0; i < below->Count(); ++i) cache->ChangedSchemaOids().AddUnique(below->At(i));
  return STS_KORVANE_SUCCESS;
}

// Every class of a property (KvAttributeOf or KvRelationshipOf) and the classes below.
KvStatus MarkClasses(KvObjCache* cache, KvObjHandle* property) {
  const int32_t list = property->Kind() == kKvKindRelationship ? kKvPdRelationshipOf : kKvPdAttributeOf;
  const KvPtrArray* classes = SuccessorList(property, cache, list);
  for (int32_t i = 0; classes != nullptr && i < classes->Count(); ++i) {
    const KvStatus st = MarkClassAndSubclasses(cache, static_cast<KvOid>(classes->At(i)));
    if (!KV_STS_SUCCESS(st)) return st;
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus InvalidateDependants(KvObjCache* cache, KvObjHandle* object) {
  KvClassObj* cls = ClassObject(object);
  return cls != nullptr ? cls->InvalidateDependants(cache) : STS_KORVANE_SUCCESS;
}

// A method deleted: the methods that call it compile again before they run, and its own
// plan and dependency list go with it.
KvStatus ForgetDeletedMethod(KvObjCache* cache, KvOid method) {
  KvStatus st = KvInvalidateDependantPlans(cache, method, method);
  if (KV_STS_SUCCESS(st)) st = cache->WriteSqlPlan(method, 0, 0, nullptr, 0, 0);
  if (KV_STS_SUCCESS(st) || kv::SameMessage(st, STS_KVS_KEYNOTFOUND))
    st = cache->SetDepends(method, nullptr, 0);
  return KV_STS_SUCCESS(st) || kv::SameMessage(st, STS_KVS_KEYNOTFOUND) ? STS_KORVANE_SUCCESS : st;
}

KvStatus InvalidateDependantsOf(KvObjCache* cache, KvOid class_oid) {
  KvObjHandle* object = nullptr;
  const KvStatus st = cache->FetchObject(class_oid, &object, 0);
  return KV_STS_SUCCESS(st) ? InvalidateDependants(cache, object) : st;
}

// When X's value for property P is set, P's own check runs on it.
KvStatus CheckSetValue(KvObjCache* cache, KvObjHandle* object, KvOid property) {
  KvValueSlot* slot = object->MutableValueSlot(property);
  if (slot == nullptr || !slot->IsValid()) return STS_KORVANE_SUCCESS;
  KvObjHandle* attribute = nullptr;
  const KvStatus st = cache->FetchObject(property, &attribute, 0);
  if (!KV_STS_SUCCESS(st)) return st;
  return KvCheckAttributeSlot(cache, attribute, slot, object);
}

// A schema object made before this transaction whose shape must not change.
bool Established(const KvObjHandle* object) { return !CreatedInTransaction(object) && !BeingDeleted(object); }

// The attribute rule: an attribute that is a criterion of an index, or is keyed by an
// entry-point dictionary, made in an earlier transaction keeps its definition.
KvStatus AttributeRule(KvObjCache* cache, KvObjHandle* attribute, KvOid property) {
  if (BeingDeleted(attribute)) return STS_KORVANE_SUCCESS;
  const struct {
    int32_t list;
    KvStatus refusal;
  } rules[] = {{kKvPdCriterionOf, STS_KORVANE_INVALATTMODIF6}, {kKvPdEntryPoint, STS_KORVANE_INVALATTMODIF7}};
  for (const auto& rule : rules) {
    const KvPtrArray* users = SuccessorList(attribute, cache, rule.list);
    for (int32_t i = 0; users != nullptr && i < users->Count(); ++i) {
      KvObjHandle* user = nullptr;
      const KvStatus st = cache->FetchObject(static_cast<KvOid>(users->At(i)), &user, 0);
      if (!KV_STS_SUCCESS(st)) return st;
      if (CreatedInTransaction(user)) continue;
      KvObjHandle* prop = nullptr;
      const KvStatus loaded = cache->FetchObject(property, &prop, 0);
      if (!KV_STS_SUCCESS(loaded)) return loaded;
      const char* name = NameForMessage(cache, attribute);
      return KvSetErrorArgs(rule.refusal, 3, NameForMessage(cache, prop), name, name);
    }
  }
  return STS_KORVANE_SUCCESS;
}

// The KvObject link of a class: the class derives from KvObject exactly when it has no
// other superclass.
KvStatus UpdateObjectLink(KvObjCache* cache, KvObjHandle* object) {
  KvClassObj* cls = ClassObject(object);
  if (cls == nullptr || cls->PredefinedIndex() != kKvNotPredefined) return STS_KORVANE_SUCCESS;
  return cls->UpdateObjectLink(cache);
}

// Whether the superclass has an index made before this transaction.
KvStatus HasEstablishedIndex(KvObjCache* cache, KvObjHandle* cls, bool* has) {
  *has = false;
  const KvPtrArray* indexes = SuccessorList(cls, cache, kKvPdIndexes);
  for (int32_t i = 0; indexes != nullptr && i < indexes->Count() && !*has; ++i) {
    KvObjHandle* index = nullptr;
    const KvStatus st = cache->FetchObject(static_cast<KvOid>(indexes->At(i)), &index, 0);
    if (!KV_STS_SUCCESS(st)) return st;
    *has = !CreatedInTransaction(index);
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus HasInstances(KvObjCache* cache, KvObjHandle* object, int* has) {
  *has = 0;
  KvClassBase* cls = object->AsClass();
  return cls != nullptr ? cls->HasInstance(cache, has) : STS_KORVANE_SUCCESS;
}

// ---- Renaming ----------------------------------------------------------------------------

bool NamedKind(int32_t kind) {
  return kind == kKvKindClass || kind == kKvKindAttribute || kind == kKvKindRelationship || kind == kKvKindIndex ||
         kind == kKvKindEntryPointDictionary;
}

// Another relationship or attribute of one of the relationship's classes bears name.
KvStatus CheckRelationshipNameUnique(KvObjCache* cache, KvObjHandle* relationship, const char* name) {
  const KvPtrArray* classes = SuccessorList(relationship, cache, kKvPdRelationshipOf);
  for (int32_t i = 0; classes != nullptr && i < classes->Count(); ++i) {
    KvObjHandle* object = nullptr;
    const KvStatus st = cache->FetchObject(static_cast<KvOid>(classes->At(i)), &object, 0);
    if (!KV_STS_SUCCESS(st)) return st;
    if (BeingDeleted(object)) continue;
    KvClassObj* cls = ClassObject(object);
    if (cls != nullptr && cls->FindOtherProperty(cache, name, relationship->Oid()) != 0) {
      return KvSetErrorArgs(STS_KORVANE_MULTIPLYDEFINEDPROP, 1, name);
    }
  }
  return STS_KORVANE_SUCCESS;
}

// Classes, indexes and dictionaries: the name must be free in the kind's map; the new
// name then maps to X and the old one is marked as known not to exist.
KvStatus RenameSchemaObject(KvObjCache* cache, KvObjHandle* object, const char* new_name, const char* old_name) {
  const int32_t kind = object->Kind();
  CharPtrU32HashMap* map = cache->SchemaNameMap(kind);
  if (map == nullptr) return STS_KORVANE_SUCCESS;
  char lowered[kKvKeyBufferSize];
  const int length = static_cast<int>(strnlen(new_name, kKvKeyBufferSize - 1));
  KvCopyKey(lowered, new_name, length, 0);
  Pix pos = map->Seek(lowered, static_cast<int16_t>(length));
  uint32_t holder = pos != nullptr ? *map->Contents(pos) : kNameUnknown;
  auto* om = dynamic_cast<KvObjMan*>(cache);
  if (pos == nullptr && om != nullptr && cache->DataAccessMode() == kKvModeSchema) {
    // Only part of the schema is cached in this mode: a name the cache has never seen may
    // belong to an object the server holds.
    const KvStatus absent = kind == kKvKindClass   ? STS_KORVANE_NOSUCHCLASS
                            : kind == kKvKindIndex ? STS_KORVANE_NOSUCHINDEX
                                                   : STS_KORVANE_NOSUCHEPDICT;
    KvStatus found = absent;
    KvObjHandle* other = KvSchemaLookup::FindSchemaObject(*om, new_name, kind, &found);
    if (other != nullptr) {
      holder = other->Oid();
    } else if (KV_STS_WITH_SEV(found, 0) != KV_STS_WITH_SEV(absent, 0)) {
      return found;
    }
  }
  if (holder == object->Oid()) return STS_KORVANE_SUCCESS;
  if (holder != kNameUnknown && holder != 0) {
    KvObjHandle* other = nullptr;
    const KvStatus st = cache->FetchObject(holder, &other, 0);
    if (!KV_STS_SUCCESS(st)) return st;
    if (kind == kKvKindClass) return KvSetErrorArgs(STS_KORVANE_CLASSEXISTS, 2, new_name, NameForMessage(cache, other));
    if (kind == kKvKindIndex) return KvSetErrorArgs(STS_KORVANE_INDEXEXISTS, 2, new_name, NameForMessage(cache, other));
    return KvSetErrorArgs(STS_KORVANE_EPDICTEXISTS, 1, new_name);
  }
  KvNameMapSet(map, lowered, static_cast<int16_t>(length), object->Oid());
  if (old_name != nullptr) {
    const int old_length = static_cast<int>(strnlen(old_name, kKvKeyBufferSize - 1));
    KvCopyKey(lowered, old_name, old_length, 0);
    KvNameMapRemove(map, lowered, static_cast<int16_t>(old_length));
    KvNameMapSet(map, lowered, static_cast<int16_t>(old_length), kNameUnknown);
  }
  return STS_KORVANE_SUCCESS;
}

int32_t PropertyEncoding(KvObjCache* cache, KvOid property) {
  KvAttributeObj* attribute = AttributeObject(cache->Lookup(property));
  if (attribute == nullptr) return 0;
  if (!attribute->TypeLoaded() && !KV_STS_SUCCESS(attribute->LoadTypeInfo(cache))) return 0;
  return attribute->Encoding();
}

}  // namespace

// ---- Daemons -------------------------------------------------------------------------------

KvStatus KvAfterUpdExternalName(KvObjCache* cache, int32_t argc, KvOid oid, KvOid property) {
  KvObjHandle* object = nullptr;
  KvStatus st = LoadObject(cache, argc, oid, &object);
  if (!KV_STS_SUCCESS(st)) return st;
  const int32_t kind = object->Kind();
  if (kind == kKvKindClass) {
    st = UpdateObjectLink(cache, object);
    if (KV_STS_SUCCESS(st)) st = InvalidateDependants(cache, object);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  if (kind == kKvKindMethod && BeingDeleted(object) && property == Pd(cache, kKvPdName)) {
    st = ForgetDeletedMethod(cache, oid);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  st = CheckSetValue(cache, object, property);
  if (!KV_STS_SUCCESS(st) || !NamedKind(kind)) return st;
  auto* context = dynamic_cast<KvContext*>(cache);
  const char* old_name = context != nullptr ? context->saved_name_ : nullptr;
  if (kind == kKvKindClass && BeingDeleted(object)) {
    int has = 0;
    st = HasInstances(cache, object, &has);
    if (!KV_STS_SUCCESS(st)) return st;
    // The removal has taken the class's name with the rest of its values: it is named by
    // the name it had.
    if (has) return KvSetErrorArgs(STS_KORVANE_CLASSWITHINSTANCES, 1, RemovedObjectName(cache, object, old_name));
  }
  const KvValueSlot* slot = object->ValueSlot(property);
  const bool set = slot->IsValid();
  char key[kDaemonKeyArea] = {};
  int more = 0;
  int key_length = 0;
  void* cursor = nullptr;
  int empty = 0;
  const void* value = set ? slot->ValueData() : nullptr;
  st = KvMakeEntry(cache, 11, &more, key, &key_length, &cursor, set ? slot->TypeCode() : kKvNull,
                   PropertyEncoding(cache, property), value,
                   set ? static_cast<int>(slot->DataSize(0)) : 0, 0, nullptr, &empty);
  if (!KV_STS_SUCCESS(st)) return st;
  if (key_length < 0 || key_length >= kDaemonKeyArea) key_length = kDaemonKeyArea - 1;
  key[key_length] = 0;
  if (old_name != nullptr && strcasecmp(old_name, key) == 0) return STS_KORVANE_SUCCESS;
  const char* new_name = set && slot->TypeCode() == kKvString ? static_cast<const char*>(value) : nullptr;
  if (kind == kKvKindAttribute || kind == kKvKindRelationship) {
    auto* prop = dynamic_cast<KvPropertyObj*>(object);
    if (new_name != nullptr) {
      KvAttributeObj* attribute = AttributeObject(object);
      st = attribute != nullptr ? attribute->CheckNameUnique(cache, new_name)
                                : CheckRelationshipNameUnique(cache, object, new_name);
      if (!KV_STS_SUCCESS(st)) return st;
    }
    if (prop != nullptr) st = prop->Rename(cache, old_name, new_name);
    if (!KV_STS_SUCCESS(st)) return st;
  } else if (new_name != nullptr) {
    st = RenameSchemaObject(cache, object, new_name, old_name);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  if (kind == kKvKindClass && BeingDeleted(object)) cache->ChangedSchemaOids().RemoveFirst(oid);
  return STS_KORVANE_SUCCESS;
}

namespace {

// The common part of the relationship option daemons.
KvStatus AfterRelationshipOption(KvObjCache* cache, int32_t argc, KvOid oid, KvOid property, bool cardinality) {
  KvObjHandle* object = nullptr;
  KvStatus st = LoadObject(cache, argc, oid, &object);
  if (!KV_STS_SUCCESS(st)) return st;
  KvRelationshipObj* relationship = RelationshipObject(object);
  if (relationship != nullptr) relationship->ForgetOptions();
  st = CheckSetValue(cache, object, property);
  if (!KV_STS_SUCCESS(st)) return st;
  auto* context = dynamic_cast<KvContext*>(cache);
  if (relationship != nullptr && context != nullptr) {
    if (cardinality && context->saved_value_ != nullptr) {
      const auto* pair = static_cast<const int32_t*>(context->saved_value_);
      relationship->SaveCardinality(pair[0], pair[1]);
    } else if (!cardinality) {
      relationship->SavePreserveOrder(context->saved_word_);
    }
  }
  return MarkClasses(cache, object);
}

// Marks the classes of X (attribute or relationship).
KvStatus MarkOwnClasses(KvObjCache* cache, int32_t argc, KvOid oid) {
  KvObjHandle* object = nullptr;
  const KvStatus st = LoadObject(cache, argc, oid, &object);
  return KV_STS_SUCCESS(st) ? MarkClasses(cache, object) : st;
}

}  // namespace

KvStatus KvAfterUpdCardinality(KvObjCache* cache, int32_t argc, KvOid oid, KvOid property) {
  return AfterRelationshipOption(cache, argc, oid, property, true);
}

KvStatus KvAfterUpdPreserveOrder(KvObjCache* cache, int32_t argc, KvOid oid, KvOid property) {
  return AfterRelationshipOption(cache, argc, oid, property, false);
}

KvStatus KvAfterUpdCheckFunction(KvObjCache* cache, int32_t argc, KvOid oid, KvOid) {
  return MarkOwnClasses(cache, argc, oid);
}

KvStatus KvBeforeUpdNullable(KvObjCache* cache, int32_t argc, KvOid oid, KvOid property) {
  KvStatus st = KvCheckMetaSchema(cache, argc, oid, property);
  if (!KV_STS_SUCCESS(st)) return st;
  KvObjHandle* object = nullptr;
  st = LoadObject(cache, argc, oid, &object);
  if (KV_STS_SUCCESS(st)) st = AttributeRule(cache, object, property);
  if (!KV_STS_SUCCESS(st)) return st;
  KvAttributeObj* attribute = AttributeObject(object);
  if (attribute == nullptr) return STS_KORVANE_SUCCESS;
  attribute->InvalidateType();
  const KvValueSlot* nullable = object->EffectiveValue(cache, property);
  int32_t flag = 0;
  if (nullable->IsValid() && nullable->ValueData() != nullptr) std::memcpy(&flag, nullable->ValueData(), sizeof flag);
  attribute->SaveNullable(flag != 0 ? 1 : 0);
  return STS_KORVANE_SUCCESS;
}

KvStatus KvBeforeUpdType(KvObjCache* cache, int32_t argc, KvOid oid, KvOid property) {
  KvStatus st = KvCheckMetaSchema(cache, argc, oid, property);
  if (!KV_STS_SUCCESS(st)) return st;
  KvObjHandle* type = nullptr;
  st = LoadObject(cache, argc, oid, &type);
  if (!KV_STS_SUCCESS(st)) return st;
  const KvPtrArray* attributes = SuccessorList(type, cache, kKvPdAttributeTypeOf);
  for (int32_t i = 0; attributes != nullptr && i < attributes->Count(); ++i) {
    KvObjHandle* object = nullptr;
    st = cache->FetchObject(static_cast<KvOid>(attributes->At(i)), &object, 0);
    if (!KV_STS_SUCCESS(st)) return st;
    if (BeingDeleted(object)) continue;
    st = AttributeRule(cache, object, property);
    if (!KV_STS_SUCCESS(st)) return st;
    KvAttributeObj* attribute = AttributeObject(object);
    if (attribute == nullptr) continue;
    st = attribute->SaveTypeInfo(cache);
    if (!KV_STS_SUCCESS(st)) return st;
    attribute->InvalidateType();
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus KvAfterUpdType(KvObjCache* cache, int32_t argc, KvOid oid, KvOid property) {
  KvObjHandle* type = nullptr;
  KvStatus st = LoadObject(cache, argc, oid, &type);
  if (KV_STS_SUCCESS(st)) st = CheckSetValue(cache, type, property);
  if (!KV_STS_SUCCESS(st)) return st;
  const KvPtrArray* attributes = SuccessorList(type, cache, kKvPdAttributeTypeOf);
  for (int32_t i = 0; attributes != nullptr && i < attributes->Count(); ++i) {
    KvObjHandle* object = nullptr;
    st = cache->FetchObject(static_cast<KvOid>(attributes->At(i)), &object, 0);
    if (!KV_STS_SUCCESS(st)) return st;
    KvAttributeObj* attribute = AttributeObject(object);
    if (attribute != nullptr && !attribute->TypeLoaded()) {
      st = attribute->LoadTypeInfo(cache);
      if (!KV_STS_SUCCESS(st)) return st;
    }
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus KvBeforeUpdDefaultValue(KvObjCache* cache, int32_t argc, KvOid oid, KvOid property) {
  KvStatus st = KvCheckMetaSchema(cache, argc, oid, property);
  if (!KV_STS_SUCCESS(st)) return st;
  KvObjHandle* object = nullptr;
  st = LoadObject(cache, argc, oid, &object);
  if (!KV_STS_SUCCESS(st)) return st;
  const KvPtrArray* classes = SuccessorList(object, cache, kKvPdAttributeOf);
  for (int32_t i = 0; classes != nullptr && i < classes->Count(); ++i) {
    st = InvalidateDependantsOf(cache, static_cast<KvOid>(classes->At(i)));
    if (!KV_STS_SUCCESS(st)) return st;
  }
  if (!BeingDeleted(object)) {
    const KvPtrArray* indexes = SuccessorList(object, cache, kKvPdCriterionOf);
    for (int32_t i = 0; indexes != nullptr && i < indexes->Count(); ++i) {
      KvObjHandle* index = nullptr;
      st = cache->FetchObject(static_cast<KvOid>(indexes->At(i)), &index, 0);
      if (!KV_STS_SUCCESS(st)) return st;
      if (CreatedInTransaction(index)) continue;
      KvObjHandle* prop = nullptr;
      st = cache->FetchObject(property, &prop, 0);
      if (!KV_STS_SUCCESS(st)) return st;
      const char* name = NameForMessage(cache, object);
      return KvSetErrorArgs(STS_KORVANE_INVALATTMODIF6, 3, NameForMessage(cache, prop), name, name);
    }
  }
  // A stored default that no longer passes the attribute's own check is no failure here;
  // any other failure of the check is.
  KvValueSlot* slot = object->MutableValueSlot(property);
  KvAttributeObj* attribute = AttributeObject(object);
  if (attribute != nullptr && slot != nullptr && slot->IsValid() && slot->ChangeState() != kKvChangeSet) {
    st = attribute->CheckValue(cache, slot, object);
    if (!KV_STS_SUCCESS(st) && !KvCheckErrorP(st)) return st;
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus KvBeforeUpdObjectAttribute(KvObjCache* cache, int32_t argc, KvOid oid, KvOid property) {
  KvObjHandle* object = nullptr;
  KvStatus st = LoadObject(cache, argc, oid, &object);
  if (!KV_STS_SUCCESS(st)) return st;
  if (!Established(object)) return STS_KORVANE_SUCCESS;
  const int32_t kind = object->Kind();
  if (kind != kKvKindIndex && kind != kKvKindEntryPointDictionary) return STS_KORVANE_SUCCESS;
  KvObjHandle* prop = nullptr;
  st = cache->FetchObject(property, &prop, 0);
  if (!KV_STS_SUCCESS(st)) return st;
  const KvStatus refusal = kind == kKvKindIndex ? STS_KORVANE_INVALINDEXMODIF1 : STS_KORVANE_INVALEPDICTMODIF;
  const char* property_name = NameForMessage(cache, prop);
  return KvSetErrorArgs(refusal, 2, property_name, NameForMessage(cache, object));
}

namespace {

// Before a class's property list changes: KvObject keeps its own; the list is saved once.
KvStatus BeforePropertyList(KvObjCache* cache, int32_t argc, KvOid oid, bool attributes) {
  KvObjHandle* object = nullptr;
  const KvStatus st = LoadObject(cache, argc, oid, &object);
  if (!KV_STS_SUCCESS(st)) return st;
  if (object->PredefinedIndex() == kKvPdObject) {
    return KvSetErrorArgs(STS_KORVANE_METASCHEMAOBJECT, 1, NameForMessage(cache, object));
  }
  KvClassObj* cls = ClassObject(object);
  if (cls != nullptr) {
    if (attributes) {
      cls->SaveAttributes(cache);
    } else {
      cls->SaveRelationships(cache);
    }
  }
  return STS_KORVANE_SUCCESS;
}

// After properties were added to or removed from class X.
KvStatus AfterPropertyList(KvObjCache* cache, int32_t argc, KvOid oid, KvOid property, bool attributes, bool add) {
  KvObjHandle* object = nullptr;
  KvStatus st = LoadObject(cache, argc, oid, &object);
  if (!KV_STS_SUCCESS(st)) return st;
  const KvOid* pending = nullptr;
  const int32_t count = kv::DaemonPending(&pending);
  if (add) {
    KvRelationshipObj* relationship = RelationshipObject(cache->Lookup(property));
    KvRelValue* value = object->RelValue(property);
    if (relationship != nullptr && value != nullptr) {
      st = relationship->CheckValue(cache, value, object);
      if (!KV_STS_SUCCESS(st)) return st;
    }
  } else if (object->PredefinedIndex() != kKvNotPredefined) {
    for (int32_t i = 0; i < count; ++i) {
      KvObjHandle* removed = nullptr;
      st = cache->FetchObject(pending[i], &removed, 0);
      if (!KV_STS_SUCCESS(st)) return st;
      if (removed->PredefinedIndex() == kKvNotPredefined) continue;
      const char* name = NameForMessage(cache, removed);
      return KvSetErrorArgs(STS_KORVANE_INVALPROPREMOVE, 3, name, NameForMessage(cache, object), name);
    }
  }
  KvClassObj* cls = ClassObject(object);
  if (cls != nullptr) {
    if (attributes) {
      st = add ? cls->PropagateAddedAttributes(cache, count, pending)
               : cls->PropagateRemovedAttributes(cache, count, pending);
    } else {
      st = add ? cls->PropagateAddedRelationships(cache, count, pending)
               : cls->PropagateRemovedRelationships(cache, count, pending);
    }
    if (!KV_STS_SUCCESS(st)) return st;
  }
  if (!add) {
    for (int32_t i = 0; i < count; ++i) cache->ChangedSchemaOids().AddUnique(pending[i]);
  }
  st = MarkClassAndSubclasses(cache, oid);
  if (!KV_STS_SUCCESS(st)) return st;
  return InvalidateDependants(cache, object);
}

}  // namespace

KvStatus KvBeforeRelationships(KvObjCache* cache, int32_t argc, KvOid oid, KvOid) {
  return BeforePropertyList(cache, argc, oid, false);
}
KvStatus KvBeforeAttributes(KvObjCache* cache, int32_t argc, KvOid oid, KvOid) {
  return BeforePropertyList(cache, argc, oid, true);
}
KvStatus KvAfterAddRelationships(KvObjCache* cache, int32_t argc, KvOid oid, KvOid property) {
  return AfterPropertyList(cache, argc, oid, property, false, true);
}
KvStatus KvAfterRmRelationships(KvObjCache* cache, int32_t argc, KvOid oid, KvOid property) {
  return AfterPropertyList(cache, argc, oid, property, false, false);
}
KvStatus KvAfterAddAttributes(KvObjCache* cache, int32_t argc, KvOid oid, KvOid property) {
  return AfterPropertyList(cache, argc, oid, property, true, true);
}
KvStatus KvAfterRmAttributes(KvObjCache* cache, int32_t argc, KvOid oid, KvOid property) {
  return AfterPropertyList(cache, argc, oid, property, true, false);
}

KvStatus KvBeforeSuperclasses(KvObjCache* cache, int32_t argc, KvOid oid, KvOid property) {
  KvObjHandle* object = nullptr;
  KvStatus st = LoadObject(cache, argc, oid, &object);
  if (KV_STS_SUCCESS(st)) st = InvalidateDependants(cache, object);
  if (KV_STS_SUCCESS(st)) st = KvCheckMetaSchema(cache, argc, oid, property);
  if (!KV_STS_SUCCESS(st)) return st;
  KvClassObj* cls = ClassObject(object);
  if (cls != nullptr) {
    cls->SaveSuperclasses(cache);
    cls->SaveRelationships(cache);
    cls->SaveAttributes(cache);
  }
  return STS_KORVANE_SUCCESS;
}

namespace {

KvStatus AfterSuperclasses(KvObjCache* cache, int32_t argc, KvOid oid, bool add) {
  KvObjHandle* object = nullptr;
  KvStatus st = LoadObject(cache, argc, oid, &object);
  if (!KV_STS_SUCCESS(st)) return st;
  KvClassObj* cls = ClassObject(object);
  const KvOid* pending = nullptr;
  const int32_t count = kv::DaemonPending(&pending);
  std::vector<KvObjHandle*> supers(static_cast<size_t>(count), nullptr);
  for (int32_t i = 0; i < count; ++i) {
    st = cache->FetchObject(pending[i], &supers[i], 0);
    if (!KV_STS_SUCCESS(st)) return st;
    if (add) {
      if (supers[i]->Kind() != kKvKindClass) {
        return KvSetErrorArgs(STS_KORVANE_CLASSEXPECTED, 1, NameForMessage(cache, supers[i]));
      }
      bool cycle = pending[i] == oid;
      if (!cycle && cls != nullptr) {
        const KvPtrArray* below = nullptr;
        st = cls->AllSubclasses(cache, &below);
        if (!KV_STS_SUCCESS(st)) return st;
        cycle = below->Contains(pending[i]) != 0;

      }
      if (cycle) {
        return KvSetErrorArgs(STS_KORVANE_INVALSUPCLASS, 2, NameForMessage(cache, supers[i]), NameForMessage(cache, object));
      }
    } else if (object->PredefinedIndex() != kKvNotPredefined && supers[i]->PredefinedIndex() != kKvNotPredefined &&
               supers[i]->PredefinedIndex() != kKvPdObject) {
      const char* name = NameForMessage(cache, supers[i]);
      return KvSetErrorArgs(STS_KORVANE_INVALPROPREMOVE, 3, name, NameForMessage(cache, object), name);
    }
  }
  int has = 0;
  if (count > 0) {
    st = HasInstances(cache, object, &has);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  for (int32_t i = 0; has && i < count; ++i) {
    bool indexed = false;
    st = HasEstablishedIndex(cache, supers[i], &indexed);
    if (!KV_STS_SUCCESS(st)) return st;
    if (indexed) {
      return KvSetErrorArgs(add ? STS_KORVANE_INVALCLASSMODIF9 : STS_KORVANE_INVALCLASSMODIF10, 2,
                            NameForMessage(cache, supers[i]), NameForMessage(cache, object));
    }
  }
  if (cls != nullptr) {
    st = add ? cls->PropagateAddedSuperclasses(cache, count, pending)
             : cls->PropagateRemovedSuperclasses(cache, count, pending);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  if (add || !BeingDeleted(object)) {
    st = MarkClassAndSubclasses(cache, oid);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  st = UpdateObjectLink(cache, object);
  if (!KV_STS_SUCCESS(st)) return st;
  return InvalidateDependants(cache, object);
}

}  // namespace

KvStatus KvAfterAddSuperclasses(KvObjCache* cache, int32_t argc, KvOid oid, KvOid) {
  return AfterSuperclasses(cache, argc, oid, true);
}
KvStatus KvAfterRmSuperclasses(KvObjCache* cache, int32_t argc, KvOid oid, KvOid) {
  return AfterSuperclasses(cache, argc, oid, false);
}

KvStatus KvAfterAddSuccessors(KvObjCache* cache, int32_t argc, KvOid oid, KvOid property) {
  KvObjHandle* object = nullptr;
  KvStatus st = LoadObject(cache, argc, oid, &object);
  if (!KV_STS_SUCCESS(st)) return st;
  KvRelationshipObj* successors = RelationshipObject(cache->Lookup(property));
  KvRelValue* value = object->RelValue(property);
  if (successors == nullptr || value == nullptr) return STS_KORVANE_SUCCESS;
  return successors->CheckValue(cache, value, object);
}

KvStatus KvAfterRmSuccessors(KvObjCache* cache, int32_t argc, KvOid oid, KvOid) {
  KvObjHandle* object = nullptr;
  KvStatus st = LoadObject(cache, argc, oid, &object);
  if (!KV_STS_SUCCESS(st)) return st;
  const KvOid* pending = nullptr;
  const int32_t count = kv::DaemonPending(&pending);
  for (int32_t i = 0; i < count; ++i) {
    cache->ChangedSchemaOids().AddUnique(pending[i]);
    st = InvalidateDependantsOf(cache, pending[i]);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  return MarkClasses(cache, object);
}

namespace {

// Before classes are added to or removed from index X.
KvStatus BeforeIndexClasses(KvObjCache* cache, int32_t argc, KvOid oid, bool add) {
  KvObjHandle* index = nullptr;
  KvStatus st = LoadObject(cache, argc, oid, &index);
  if (!KV_STS_SUCCESS(st)) return st;
  const KvOid* pending = nullptr;
  const int32_t count = kv::DaemonPending(&pending);
  int has = 0;
  for (int32_t i = 0; i < count; ++i) {
    KvObjHandle* cls = nullptr;
    st = cache->FetchObject(pending[i], &cls, 0);
    if (!KV_STS_SUCCESS(st)) return st;
    if (BeingDeleted(cls)) continue;
    st = InvalidateDependants(cache, cls);
    if (KV_STS_SUCCESS(st) && !has) st = HasInstances(cache, cls, &has);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  const bool allowed = CreatedInTransaction(index) || (!add && BeingDeleted(index));
  if (!has || allowed) return STS_KORVANE_SUCCESS;
  return KvSetErrorArgs(add ? STS_KORVANE_INVALINDEXMODIF2 : STS_KORVANE_INVALINDEXMODIF3, 1, NameForMessage(cache, index));
}

}  // namespace

KvStatus KvBeforeAddClasses(KvObjCache* cache, int32_t argc, KvOid oid, KvOid) {
  return BeforeIndexClasses(cache, argc, oid, true);
}
KvStatus KvBeforeRmClasses(KvObjCache* cache, int32_t argc, KvOid oid, KvOid) {
  return BeforeIndexClasses(cache, argc, oid, false);
}

KvStatus KvBeforeAddCriteria(KvObjCache* cache, int32_t argc, KvOid oid, KvOid) {
  KvObjHandle* index = nullptr;
  const KvStatus st = LoadObject(cache, argc, oid, &index);
  if (!KV_STS_SUCCESS(st) || CreatedInTransaction(index)) return st;
  return KvSetErrorArgs(STS_KORVANE_INVALINDEXMODIF4, 1, NameForMessage(cache, index));
}

KvStatus KvBeforeRmCriteria(KvObjCache* cache, int32_t argc, KvOid oid, KvOid) {
  KvObjHandle* index = nullptr;
  const KvStatus st = LoadObject(cache, argc, oid, &index);
  if (!KV_STS_SUCCESS(st)) return st;
  if (CreatedInTransaction(index) || BeingDeleted(index) || index->Kind() != kKvKindIndex) return st;
  return KvSetErrorArgs(STS_KORVANE_INVALINDEXMODIF5, 1, NameForMessage(cache, index));
}

namespace {

KvStatus AfterDictionary(KvObjCache* cache, int32_t argc, KvOid oid, KvOid property, int has) {
  KvStatus st = KvCheckMetaSchema(cache, argc, oid, property);
  if (!KV_STS_SUCCESS(st)) return st;
  KvAttributeObj* attribute = AttributeObject(cache->Lookup(oid));
  if (attribute != nullptr) attribute->SetHasDictionaries(has);
  return STS_KORVANE_SUCCESS;
}

}  // namespace

KvStatus KvAfterAddDictionary(KvObjCache* cache, int32_t argc, KvOid oid, KvOid property) {
  return AfterDictionary(cache, argc, oid, property, 1);
}
KvStatus KvAfterRmDictionary(KvObjCache* cache, int32_t argc, KvOid oid, KvOid property) {
  return AfterDictionary(cache, argc, oid, property, 0);
}

#define KV_DAEMON_ROW(name, function) \
  { name, reinterpret_cast<KvServiceFunction>(function) }

const KvServiceRow KvDaemonFunctionTable[kKvDaemonFunctionCount] = {
    KV_DAEMON_ROW("after-upd-external-name", KvAfterUpdExternalName),
    KV_DAEMON_ROW("after-upd-cardinality", KvAfterUpdCardinality),
    KV_DAEMON_ROW("after-upd-prsvorder", KvAfterUpdPreserveOrder),
    KV_DAEMON_ROW("after-upd-rel-check-fct", KvAfterUpdCheckFunction),
    KV_DAEMON_ROW("after-upd-att-check-fct", KvAfterUpdCheckFunction),
    KV_DAEMON_ROW("before-upd-nullbl", KvBeforeUpdNullable),
    KV_DAEMON_ROW("before-upd-type", KvBeforeUpdType),
    KV_DAEMON_ROW("after-upd-type", KvAfterUpdType),
    KV_DAEMON_ROW("before-upd-defvalue", KvBeforeUpdDefaultValue),
    KV_DAEMON_ROW("after-upd-defvalue", KvAfterUpdCheckFunction),
    KV_DAEMON_ROW("before-upd-obj-att", KvBeforeUpdObjectAttribute),
    KV_DAEMON_ROW("before-add-relationships", KvBeforeRelationships),
    KV_DAEMON_ROW("before-rm-relationships", KvBeforeRelationships),
    KV_DAEMON_ROW("after-add-relationships", KvAfterAddRelationships),
    KV_DAEMON_ROW("after-rm-relationships", KvAfterRmRelationships),
    KV_DAEMON_ROW("before-add-attributes", KvBeforeAttributes),
    KV_DAEMON_ROW("before-rm-attributes", KvBeforeAttributes),
    KV_DAEMON_ROW("after-add-attributes", KvAfterAddAttributes),
    KV_DAEMON_ROW("after-rm-attributes", KvAfterRmAttributes),
    KV_DAEMON_ROW("before-add-superclasses", KvBeforeSuperclasses),
    KV_DAEMON_ROW("before-rm-superclasses", KvBeforeSuperclasses),
    KV_DAEMON_ROW("after-add-superclasses", KvAfterAddSuperclasses),
    KV_DAEMON_ROW("after-rm-superclasses", KvAfterRmSuperclasses),
    KV_DAEMON_ROW("after-add-successors", KvAfterAddSuccessors),
    KV_DAEMON_ROW("after-rm-successors", KvAfterRmSuccessors),
    KV_DAEMON_ROW("after-rm-invrel", KvAfterUpdCheckFunction),
    KV_DAEMON_ROW("after-add-invrel", KvAfterUpdCheckFunction),
    KV_DAEMON_ROW("before-add-classes", KvBeforeAddClasses),
    KV_DAEMON_ROW("before-rm-classes", KvBeforeRmClasses),
    KV_DAEMON_ROW("before-add-criteria", KvBeforeAddCriteria),
    KV_DAEMON_ROW("before-rm-criteria", KvBeforeRmCriteria),
    KV_DAEMON_ROW("after-add-dictionary", KvAfterAddDictionary),
    KV_DAEMON_ROW("after-rm-dictionary", KvAfterRmDictionary),
};

#undef KV_DAEMON_ROW

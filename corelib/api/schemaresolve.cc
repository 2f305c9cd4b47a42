// Resolution of attributes, classes and relationships by name or by identifier.
#include "schemaresolve.h"

#include "kvobjects/errstate.h"
#include "kvobjects/lookups.h"
#include "kvobjects/metaschema.h"
#include "kvobjects/propops.h"

namespace {

// Gives null both when the object has no class object and when that object is not a class, so
// callers have one case to test.
KvClassObj* ClassOf(KvObjHandle* object) {
  KvObjHandle* class_object = object->Class();
  if (class_object == nullptr) return nullptr;
  KvClassBase* cls = class_object->AsClass();
  return cls == nullptr ? nullptr : static_cast<KvClassObj*>(cls);
}

// The message carries the identifier of the object whose class is missing, not the name being
// looked for.
KvStatus NoClass(KvObjHandle* object) { return KvSetErrorArgs(STS_KORVANE_OBJECTNOTFOUND, 1, object->Oid()); }

}  // namespace

// By name, the attribute is searched for in the class of `object`. The output is null until the
// search has succeeded.
KvStatus KvResolveAttribute(KvContext* ctx, KvObjHandle* object, const char* name, KvAttributeObj** out) {
  *out = nullptr;
  KvClassObj* class_object = ClassOf(object);
  if (class_object == nullptr) return NoClass(object);
  KvObjHandle* found = nullptr;
  const KvStatus st = class_object->FindAttribute(ctx, name, &found);
  if (!KV_STS_SUCCESS(st)) return st;
  *out = static_cast<KvAttributeObj*>(found);
  return st;
}

// By identifier, `object` plays no part; it is there so that both overloads can be called alike
// from a template.
KvStatus KvResolveAttribute(KvContext* ctx, KvObjHandle* object, KvOid attribute, KvAttributeObj** out) {
  *out = nullptr;
  KvObjHandle* found = nullptr;
  const KvStatus st = KvSchemaLookup::GetAttribute(*ctx, attribute, &found);
  if (!KV_STS_SUCCESS(st)) return st;
  *out = static_cast<KvAttributeObj*>(found);
  return st;
}

// The static cast does no check of its own: it relies on FindClassByName to succeed with class
// objects alone.
KvStatus KvResolveClass(KvContext* ctx, const char* name, KvClassObj** out) {
  *out = nullptr;
  KvObjHandle* found = nullptr;
  const KvStatus st = KvSchemaLookup::FindClassByName(*ctx, name, &found);
  if (!KV_STS_SUCCESS(st)) return st;
  *out = static_cast<KvClassObj*>(found);
  return st;
}

KvStatus KvResolveClass(KvContext* ctx, KvOid class_oid, KvClassObj** out) {
  *out = nullptr;
  KvObjHandle* found = nullptr;
  const KvStatus st = KvSchemaLookup::GetClass(*ctx, class_oid, &found);
  if (!KV_STS_SUCCESS(st)) return st;
  *out = static_cast<KvClassObj*>(found);
  return st;
}

// A null name means that no class was asked for and counts as success. Callers must therefore test
// the pointer as well as the status before using the class.
KvStatus KvResolveOptionalClass(KvContext* ctx, const char* name, KvClassObj** out) {
  *out = nullptr;
  return name == nullptr ? STS_KORVANE_SUCCESS : KvResolveClass(ctx, name, out);
}

// Here 0 stands for no class, with the same result as a null name: success and a null output.
KvStatus KvResolveOptionalClass(KvContext* ctx, KvOid class_oid, KvClassObj** out) {
  *out = nullptr;
  return class_oid == 0 ? STS_KORVANE_SUCCESS : KvResolveClass(ctx, class_oid, out);
}

namespace {

// Runs a schema lookup that checks the object's kind, and types what it found.
template <typename Meta, typename Lookup>
KvStatus Typed(Lookup lookup, Meta** out) {
  KvObjHandle* found = nullptr;
  // The output is written in both outcomes, so it needs no clearing in the functions below; a
  // failed lookup gives null.
  const KvStatus st = lookup(&found);
  *out = KV_STS_SUCCESS(st) ? static_cast<Meta*>(found) : nullptr;
  return st;
}

}  // namespace

// The lambda captures by reference, which holds because Typed calls it before returning and does
// not keep it.
KvStatus KvResolveIndex(KvContext* ctx, const char* name, KvIndexObj** out) {
  return Typed([&](KvObjHandle** found) { return KvSchemaLookup::FindIndexByName(*ctx, name, found); }, out);
}

KvStatus KvResolveIndex(KvContext* ctx, KvOid index, KvIndexObj** out) {
  return Typed([&](KvObjHandle** found) { return KvSchemaLookup::GetIndex(*ctx, index, found); }, out);
}

KvStatus KvResolveDictionary(KvContext* ctx, const char* name, KvEntryPointDictObj** out) {
  return Typed([&](KvObjHandle** found) { return KvSchemaLookup::FindEPDictionaryByName(*ctx, name, found); }, out);
}

KvStatus KvResolveDictionary(KvContext* ctx, KvOid dictionary, KvEntryPointDictObj** out) {
  return Typed([&](KvObjHandle** found) { return KvSchemaLookup::GetEPDictionary(*ctx, dictionary, found); }, out);
}

// The scope decides where the name is searched: in the whole schema, where `object` is not used
// and may be null, or in the class of `object`, which must then be a valid handle.
KvStatus KvResolveRelationship(KvContext* ctx, KvObjHandle* object, const char* name, KvRelScope scope,
                               KvRelationshipObj** out) {
  *out = nullptr;
  KvObjHandle* found = nullptr;
  KvStatus st;
  if (scope == KvRelScope::kSchema) {
    // The status goes into the lookup already set to the not-found code, as FindSchemaObject
    // reports through its address and returns the handle.
    st = STS_KORVANE_NOSUCHREL;
    found = KvSchemaLookup::FindSchemaObject(*ctx, name, kKvKindRelationship, &st);
  } else {
    KvClassObj* class_object = ClassOf(object);
    if (class_object == nullptr) return NoClass(object);
    st = class_object->FindRelationship(ctx, name, &found);
  }
  if (!KV_STS_SUCCESS(st)) return st;
  *out = static_cast<KvRelationshipObj*>(found);
  return st;
}

// An identifier names one relationship by itself, so neither the object nor the scope is used.
KvStatus KvResolveRelationship(KvContext* ctx, KvObjHandle*, KvOid relationship, KvRelScope,
                               KvRelationshipObj** out) {
  *out = nullptr;
  KvObjHandle* found = nullptr;
  const KvStatus st = KvSchemaLookup::GetRelationship(*ctx, relationship, &found);
  if (!KV_STS_SUCCESS(st)) return st;
  *out = static_cast<KvRelationshipObj*>(found);
  return st;
}

// Finds the attribute whose type describes a value and makes sure that its type is loaded.
// Normally that is `attribute` itself. For the default value of an attribute object it is that
// object: the default of an integer attribute has to be read as an integer.
KvStatus KvValueOwner(KvContext* ctx, KvObjHandle* object, KvAttributeObj* attribute,
                      KvAttributeObj** owner) {
  *owner = attribute;
  KvOid class_oid = 0;
  object->GetClassOid(&class_oid);
  // All three conditions are needed: the attribute is the predefined default value, the object's
  // class is the predefined attribute class, and the object's kind allows the cast to
  // KvAttributeObj.
  if (attribute->Oid() == ctx->PredefinedOid(kKvPdDefaultValue) &&
      class_oid == ctx->PredefinedOid(kKvPdAttribute) && object->Kind() == kKvKindAttribute) {
    *owner = static_cast<KvAttributeObj*>(object);
  }
  // Type information already loaded ends the call here, so the fetch and the load below are left
  // to the first use.
  if ((*owner)->TypeLoaded()) return STS_KORVANE_SUCCESS;
  if (*owner != attribute) {
    // The value calls fetch the attribute block only; the type object is found through
    // the owner's relationships.
    KvObjHandle* with_relationships = nullptr;
    // The returned handle is not used; the call is made for the relationships it loads, which
    // LoadTypeInfo needs.
    const KvStatus st = ctx->FetchWithRelationships(object->Oid(), &with_relationships, 0);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  const KvStatus st = (*owner)->LoadTypeInfo(ctx);
  // A missing or doubled type object comes back without a message of its own.
  if (st == STS_KORVANE_INVALATTTYPE) {
    // The message names the attribute the caller asked for, not the owner, together with the
    // object it was asked on.
    return KvSetErrorArgs(STS_KORVANE_INVALATTTYPE, 2, KvPropOps::NameOf(ctx, attribute),
                          object->DisplayName(ctx, nullptr));
  }
  return st;
}

// Copies what the owner holds and loads nothing, so KvValueOwner has to have succeeded for this
// owner first.
KvValueTypeInfo KvOwnerTypeInfo(const KvAttributeObj* owner) {
  return KvValueTypeInfo{owner->Precision(), owner->Scale(), owner->Encoding()};
}

// Resolution of the schema objects that interface calls name: attributes, classes and
// relationships, given by name (8-bit text) or by object identifier. Each kind has one
// overload per form, so a call written once as a template serves both forms.
//
// Objects returned are borrowed from the connection's cache. Failures are formatted into
// the thread's error record and returned.
#ifndef KORVANE_API_SCHEMARESOLVE_H
#define KORVANE_API_SCHEMARESOLVE_H

#include "korvane.h"
#include "kvobjects/attrmeta.h"
#include "kvobjects/classmeta.h"
#include "kvobjects/context.h"
#include "kvobjects/indexmeta.h"
#include "kvobjects/metaobject.h"
#include "kvobjects/valuetype.h"

// Attribute among those of the object's class (NOSUCHATT and friends), or by identifier
// (ATTEXPECTED for another kind of object).
KvStatus KvResolveAttribute(KvContext* ctx, KvObjHandle* object, const char* name, KvAttributeObj** out);
KvStatus KvResolveAttribute(KvContext* ctx, KvObjHandle* object, KvOid attribute, KvAttributeObj** out);

// Class by name among all classes (NOSUCHCLASS) or by identifier (CLASSEXPECTED).
KvStatus KvResolveClass(KvContext* ctx, const char* name, KvClassObj** out);
KvStatus KvResolveClass(KvContext* ctx, KvOid class_oid, KvClassObj** out);

// A class given by a null name or the identifier 0 restricts nothing: SUCCESS and null;
// otherwise as KvResolveClass.
KvStatus KvResolveOptionalClass(KvContext* ctx, const char* name, KvClassObj** out);
KvStatus KvResolveOptionalClass(KvContext* ctx, KvOid class_oid, KvClassObj** out);

// Index or entry-point dictionary by name among all of the schema (NOSUCHINDEX,
// NOSUCHEPDICT) or by identifier; both lookups make sure of the object's kind. Null after
// a failure.
KvStatus KvResolveIndex(KvContext* ctx, const char* name, KvIndexObj** out);
KvStatus KvResolveIndex(KvContext* ctx, KvOid index, KvIndexObj** out);
KvStatus KvResolveDictionary(KvContext* ctx, const char* name, KvEntryPointDictObj** out);
KvStatus KvResolveDictionary(KvContext* ctx, KvOid dictionary, KvEntryPointDictObj** out);

// Where a relationship name is looked up: among the relationships of the object's class,
// or among all relationships of the schema.
enum class KvRelScope { kObjectClass, kSchema };
KvStatus KvResolveRelationship(KvContext* ctx, KvObjHandle* object, const char* name, KvRelScope scope,
                               KvRelationshipObj** out);
KvStatus KvResolveRelationship(KvContext* ctx, KvObjHandle* object, KvOid relationship, KvRelScope scope,
                               KvRelationshipObj** out);

// The attribute whose type description governs a value of `attribute` on `object`: the
// attribute itself, except for an attribute's own default value, which has the type of
// the attribute it belongs to. The description is loaded first when it is not yet.
KvStatus KvValueOwner(KvContext* ctx, KvObjHandle* object, KvAttributeObj* attribute, KvAttributeObj** owner);
KvValueTypeInfo KvOwnerTypeInfo(const KvAttributeObj* owner);

// The per-call limit of object identifiers of the connection.
inline KvSize KvPerCallLimit(KvContext* ctx) {
  return KvCtxGetConfigurationInfo(ctx, KV_CONFIG_MAX_OIDS_PER_CALL);
}

#endif  // KORVANE_API_SCHEMARESOLVE_H

// The entry-point dictionary meta-object, and the makers of index and dictionary client
// objects for the kind factory table.
#include <cstring>
#include <new>

#include "kvobjects/indexmeta.h"
#include "kvobjects/metaobject.h"
#include "kvobjects/metaschema.h"
#include "kvobjects/objcache.h"
#include "kvobjects/smallroutines.h"

// Guards, registers and resolves the client object of an entry-point dictionary. Creation is
// refused outside data access mode 2. Loading enters the object's key in the cache's name map for
// this kind, and the indexed attribute is read afresh from the relationship value at each call.
KvStatus KvEntryPointDictObj::InitNew(KvObjCache* cache, KvObjHandle* class_object) {
  if (cache->DataAccessMode() != 2) return KvSetError(STS_KORVANE_INVALCREATION);
  return KvCachedObj::InitNew(cache, class_object);
}

CharPtrU32HashMap* KvEntryPointDictObj::NameMap(KvObjCache* cache) {
  return cache->SchemaNameMap(kKvKindEntryPointDictionary);
}

KvStatus KvEntryPointDictObj::OnLoad(KvObjCache* cache) {
  CharPtrU32HashMap* map = NameMap(cache);
  const char* name = OwnName(cache);
  // A missing map or name is no failure: the load succeeds, and the object is simply not entered
  // by name.
  if (map == nullptr || name == nullptr) return STS_KORVANE_SUCCESS;
  char lowered[kKvKeyBufferSize];
  const int length = static_cast<int>(std::strlen(name));
  KvCopyKey(lowered, name, length, 0);
  KvNameMapSet(map, lowered, static_cast<int16_t>(length), oid_);
  return STS_KORVANE_SUCCESS;
}

KvStatus KvEntryPointDictObj::IndexedAttribute(KvObjCache* cache, KvOid* attribute) {
  const KvRelValue* value = RelValue(cache->PredefinedOid(kKvPdEntryPointOf));
  // No value and an empty successor list end alike: attribute 0 and an unformatted NOSUCHATT.
  // Otherwise only the first successor counts.
  if (value == nullptr || value->Successors().Count() == 0) {
    *attribute = 0;
    return STS_KORVANE_NOSUCHATT;
  }
  *attribute = static_cast<KvOid>(value->Successors().At(0));
  return STS_KORVANE_SUCCESS;
}

void KvInstallIndexFactories() {
  KvSetKindFactory(kKvKindIndex, [](KvObjCache*, KvClassBase*, KvOid) -> KvObjHandle* {
    // When memory runs out, the nothrow form makes this maker return null instead of throwing.
    return new (std::nothrow) KvIndexObj();
  });
  KvSetKindFactory(kKvKindEntryPointDictionary, [](KvObjCache*, KvClassBase*, KvOid) -> KvObjHandle* {
    return new (std::nothrow) KvEntryPointDictObj();
  });
}

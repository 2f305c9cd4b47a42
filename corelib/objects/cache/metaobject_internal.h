// Small helpers that the meta-object, daemon and propagation files share.
#ifndef KVOBJECTS_METAOBJECT_INTERNAL_H
#define KVOBJECTS_METAOBJECT_INTERNAL_H

#include <cstdint>
#include <cstring>

#include "kvobjects/cachedobj.h"
#include "kvobjects/metaschema.h"
#include "kvobjects/objcache.h"

namespace kv::meta {

// Marks of a name map entry besides an object's identifier.
constexpr uint32_t kNameAbsent = 0;           // not looked up yet
constexpr uint32_t kNameUnknown = 0xFFFFFFFFu;  // -1: known not to exist
constexpr uint32_t kNameShared = 0xFFFFFFFEu;   // -2: borne by several objects

// Longest name of a schema object, in bytes.
constexpr int32_t kMaxNameLength = 256;

// Arguments that a daemon receives before its own.
constexpr int32_t kDaemonArgs = 2;

// The text naming an object in messages (valid until three more names are taken).
inline const char* NameForMessage(KvObjCache* cache, KvObjHandle* object) { return object->DisplayName(cache, nullptr); }

// The identifier of predefined object `index` in the cache's database.
inline KvOid Pd(KvObjCache* cache, int32_t index) { return cache->PredefinedOid(index); }

// The object's KvName text when it is a string of at most kMaxNameLength bytes; else null.
inline const char* NameText(KvObjCache* cache, KvObjHandle* object) {
  const KvValueSlot* slot = object->ValueSlot(cache->PredefinedOid(kKvPdName));
  if (!slot->IsValid() || slot->TypeCode() != kKvString) return nullptr;
  const char* text = static_cast<const char*>(slot->ValueData());
  if (text == nullptr || std::strlen(text) > static_cast<size_t>(kMaxNameLength)) return nullptr;
  return text;
}

// The successors of the object in the relationship; an empty list when it has no value.
inline const KvPtrArray& Successors(KvObjHandle* object, KvOid relationship) {
  static const KvPtrArray empty;
  const KvRelValue* value = object->RelValue(relationship);
  return value == nullptr ? empty : value->Successors();
}

}  // namespace kv::meta

#endif  // KVOBJECTS_METAOBJECT_INTERNAL_H

// Schema propagation: after attributes, relationships or superclasses of a class were
// added or removed in data access mode 2, the cached class objects of that class and of
// every class below it are brought in step at once, so that later lookups of the same
// transaction see the new schema. The operations are members of KvClassObj
// (classmeta.h); this header holds what they need of the property operations.
//
// Threading: none; class objects belong to one connection's cache.
#ifndef KVOBJECTS_PROPAGATION_H
#define KVOBJECTS_PROPAGATION_H

#include <cstdint>

#include "kvbase/status.h"
#include "kvobjects/classmeta.h"

// Adds successor as the first successor of object's value of relationship (add 1), or
// removes it (add 0), keeping the inverse relationship in step, with the meta-schema
// daemons suppressed for the change. The object model's start installs the edit that goes
// through the property operations (so commit stores it); KvEditSuccessorInCache, which
// changes only the cached lists, serves caches that are not connection contexts.
using KvSuccessorEdit = KvStatus (*)(KvObjCache* cache, KvObjHandle* object, KvOid relationship, KvOid successor,
                                     int add);
void KvSetSuccessorEdit(KvSuccessorEdit edit);

// The edit on the cached objects alone: the object's value and, when the successor is
// cached, the successor's value of the inverse relationship; both are marked changed.
// MEMORYFAULT when a value cannot grow.
KvStatus KvEditSuccessorInCache(KvObjCache* cache, KvObjHandle* object, KvOid relationship, KvOid successor,
                                int add);

#endif  // KVOBJECTS_PROPAGATION_H

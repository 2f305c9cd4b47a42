// Object-manager services addressed by identifier or by name: typed access to schema
// objects, schema lookups by name, entry-point lookups that see the transaction's own
// uncommitted entry-point changes, object locks, instance counts, and the buffer of
// identifiers preallocated on the server for new objects.
//
// Every operation runs on the connection's cache and server session; schema objects are
// always read with the lookup option off (it is restored afterwards). Failures are
// formatted into the calling thread's error record and returned; a lookup by name that
// fails leaves the cache as it was.
//
// Threading: none; a connection is used by one thread at a time.
#ifndef KVOBJECTS_LOOKUPS_H
#define KVOBJECTS_LOOKUPS_H

#include <cstdint>

#include "kvbase/status.h"
#include "kvobjects/objman.h"
#include "kvobjects/schemaname.h"

class KvAttributeObj;
class KvClassObj;

class KvSchemaLookup {
 public:
  // The client object of oid when it is of `kind` (0 class, 2 attribute, 3 relationship,
  // 6 index, 7 dictionary); otherwise wrong_kind formatted with the object's display name.
  // Borrowed from the cache.
  static KvStatus GetTypedObject(KvObjMan& om, KvOid oid, int32_t kind, KvStatus wrong_kind,
                                 KvObjHandle** out);
  static KvStatus GetClass(KvObjMan& om, KvOid oid, KvObjHandle** out);
  static KvStatus GetAttribute(KvObjMan& om, KvOid oid, KvObjHandle** out);
  static KvStatus GetRelationship(KvObjMan& om, KvOid oid, KvObjHandle** out);
  static KvStatus GetIndex(KvObjMan& om, KvOid oid, KvObjHandle** out);
  static KvStatus GetEPDictionary(KvObjMan& om, KvOid oid, KvObjHandle** out);

  // The schema object of `kind` named name (ignoring case). *status is preset by the
  // caller to the not-found code and receives the result: NULLPOINTER, INVALSTRINGSIZE
  // (1, 256), the not-found code with the name, MULTIPLYDEFINEDPROP, or SUCCESS.
  static KvObjHandle* FindSchemaObject(KvObjMan& om, const char* name, int32_t kind,
                                       KvStatus* status);
  static KvStatus FindClassByName(KvObjMan& om, const char* name, KvObjHandle** out);
  static KvStatus FindIndexByName(KvObjMan& om, const char* name, KvObjHandle** out);
  static KvStatus FindEPDictionaryByName(KvObjMan& om, const char* name, KvObjHandle** out);
  // As FindSchemaObject, giving the identifier only (0 on failure); class_list_option is
  // the server lookup's option word in data access mode 2.
  static KvOid LookupSchemaName(KvObjMan& om, const char* name, int32_t kind,
                                uint32_t class_list_option, KvStatus* status);

  // Entry-point lookups. key holds key_length bytes; attribute is the dictionary's
  // attribute; class_oid (0 for none) restricts the search to it and its subclasses.
  // Counting-or-filling form: *count in is the room at oids (ignored without oids), out
  // the number found; ARRAYTOOSMALL with the count needed when the room is short.
  static KvStatus LookupEntryPoint(KvObjMan& om, const char* key, uint32_t key_length,
                                   KvOid attribute, KvOid class_oid, int32_t* count, KvOid* oids);
  // Allocating form: *oids is malloc'ed for the caller (null when nothing is found).
  static KvStatus MLookupEntryPoint(KvObjMan& om, const char* key, uint32_t key_length,
                                    KvOid attribute, KvOid class_oid, int32_t* count, KvOid** oids);
  // Locks every object under the key with mode (KVREAD 1, KVWRITE 2) in one lock call.
  static KvStatus LockObjectsFromEntryPoint(KvObjMan& om, int32_t mode, const char* key,
                                            uint32_t key_length, KvOid attribute, KvOid class_oid);
  // Locks count objects (modes KVREAD 1 / KVWRITE 2, validated by the caller). Objects new
  // in the transaction are skipped; a deleted one fails with OBJECTDELETED, a frozen one
  // with FROZENOBJECT. The caller's arrays are not changed.
  static KvStatus LockObjects(KvObjMan& om, const KvOid* oids, const int32_t* modes, int32_t count);

  // Instances of the class itself, and of the class and all its subclasses, counting the
  // creations and deletions of the transaction.
  static KvStatus OwnInstanceCount(KvObjMan& om, int32_t* count, KvOid class_oid, int caching);
  static KvStatus InstanceCount(KvObjMan& om, int32_t* count, KvOid class_oid, int caching);

  // Fills the preallocation buffer so that *count identifiers are available; *count out
  // is what is available (the buffer's capacity at most).
  static KvStatus PreallocateObjects(KvObjMan& om, int32_t* count);
  // 1 and the next identifier, or 0 when none is left.
  static int NextPreallocatedOid(KvObjMan& om, KvOid* oid);
  static int32_t NumPreallocatedObjects(const KvObjMan& om);
  // count new instances of the class, identifiers taken from the buffer, then from the
  // server; out receives them (room for count), and made, when given, the cached objects
  // in the same order (room for count; the cache owns them).
  static KvStatus CreateObjects(KvObjMan& om, KvOid class_oid, int32_t count, KvOid* out,
                                KvObjHandle** made = nullptr);

  // A class's stored instances for the class streams: the class is loaded first.
  static KvStatus ClassEnumStart(KvObjMan& om, KvOid class_oid, int32_t* handle, KvOid* oids,
                                 int32_t* count, uint32_t option);
  static KvStatus ClassEnumNext(KvObjMan& om, int32_t handle, KvOid* oids, int32_t* count);
  static KvStatus ClassEnumEnd(KvObjMan& om, int32_t handle);
};

// The bytes of an entry-point key as the dictionary attribute's encoding measures them:
// for UTF-16 (encoding 9) the bytes before the first zero 16-bit unit, else the text up to
// its terminator. attribute may be null. The measure stops one unit past 256 bytes so
// that an over-long key of either encoding is seen as such.
uint32_t KvCtxEntryPointKeyLength(KvObjCache* cache, const char* key, KvAttributeObj* attribute);

#endif  // KVOBJECTS_LOOKUPS_H

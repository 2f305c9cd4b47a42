// Property operations: reading and changing one attribute value or one relationship of
// one object, with the rules every change obeys and its side effects.
//
// Every change runs in this order: frozen test, class-membership test, type tests, the
// separation of schema and instance changes in data access mode 2, the property's before
// daemon, the change itself with inverse-relationship and index-key upkeep, the after
// daemon, the modification marks. A failing daemon sets the thread's check-error flag so
// that the common error exit aborts the transaction. A failure after the before daemon
// takes the change back (value, relationship lists on both sides, index and dictionary
// keys, modification marks), so no half-made change can reach a commit; what the daemons
// themselves changed stays, and the aborted transaction drops it.
//
// Objects and meta-objects are borrowed from the connection's cache; arrays handed out by
// the M-forms are malloc'ed for the caller. Failures are formatted into the calling
// thread's error record and returned.
//
// Threading: none; a connection is used by one thread at a time.
#ifndef KVOBJECTS_PROPOPS_H
#define KVOBJECTS_PROPOPS_H

#include <cstddef>
#include <cstdint>

#include "kvbase/status.h"
#include "kvobjects/errstate.h"
#include "kvobjects/cachedobj.h"
#include "kvobjects/valuetype.h"

class KvAttributeObj;
class KvContext;
class KvObjCache;
class KvRelationshipObj;

// Insertion places of AddSuccessor.
constexpr int32_t kKvFirst = 1;   // KVFIRST
constexpr int32_t kKvAfter = 2;   // KVAFTER
constexpr int32_t kKvAppend = 3;  // KVAPPEND

// Largest dimension a value may declare (INVALDIM quotes it).
constexpr int32_t kKvMaxDimension = 2147483647;

// The entry-point dictionary side of a value change, kept by the attribute meta-object:
// the keys of the old value before a change, and after it the keys that leave and enter
// the attribute's dictionary. Unset entries do nothing.
struct KvEntryPointKeyHooks {
  KvStatus (*before_remove)(KvObjCache* cache, KvAttributeObj* attribute, KvObjHandle* object,
                            const KvValueSlot* old_value);
  KvStatus (*before_update)(KvObjCache* cache, KvAttributeObj* attribute, KvObjHandle* object,
                            const KvValueSlot* old_value, const KvValueSlot* new_value);
  KvStatus (*after_change)(KvObjCache* cache, KvAttributeObj* attribute, KvObjHandle* object);
};
// Installs the hooks (one-time start of the object model).
void KvSetEntryPointKeyHooks(const KvEntryPointKeyHooks& hooks);

// The modification marks of one object (the changed bits of its state word and its places
// on the cache's update and changed-object lists), taken before a change so that a change
// taken back leaves the object no more "changed" than it was.
class KvChangeMarks {
 public:
  KvChangeMarks(KvObjCache* cache, KvObjHandle* object);
  // Puts the marked bits back and takes the object off the lists it joined since.
  void Restore() const;

 private:
  KvObjCache* cache_;
  KvObjHandle* object_;
  uint32_t state_;          // the bits the marking touches
  size_t update_entries_;   // length of the update list when the change began
  size_t changed_entries_;  // and of the changed-object list
};

class KvPropOps {
 public:
  // ---- Reading values ----
  // type, rank and is_default may be null. With a buffer, *size is its room in and the
  // bytes used out (NOTENOUGHSPACE with the bytes needed); without one, the bytes needed.
  static KvStatus GetValue(KvContext* ctx, KvObjHandle* object, KvAttributeObj* att, KvType* type, void* buffer,
                           int32_t* rank, uint32_t* size, int* is_default, const KvValueTypeInfo* info);
  // *copy (may be null) receives a malloc'ed copy of the value.
  static KvStatus MGetValue(KvContext* ctx, KvObjHandle* object, KvAttributeObj* att, KvType* type, void** copy,
                            int32_t* rank, int* is_default, const KvValueTypeInfo* info);
  // *count in: elements wanted; out: elements copied into buffer, from element start.
  static KvStatus GetListElements(KvContext* ctx, KvObjHandle* object, KvAttributeObj* att, KvType type,
                                  uint32_t* count, void* buffer, int32_t start, const KvValueTypeInfo* info);
  static KvStatus GetDimension(KvContext* ctx, KvObjHandle* object, KvAttributeObj* att, int32_t rank_index,
                               uint32_t* dimension);

  // ---- Changing values ----
  // dims holds rank entries; encoding is the attribute's character encoding.
  static KvStatus SetValue(KvContext* ctx, KvObjHandle* object, KvAttributeObj* att, KvType type,
                           const void* value, int32_t rank, const uint32_t* dims, int32_t encoding);
  static KvStatus SetListElements(KvContext* ctx, KvObjHandle* object, KvAttributeObj* att, KvType type,
                                  const void* values, uint32_t count, int32_t start, int discard);
  // Resets the attribute to its default.
  static KvStatus RemoveValue(KvContext* ctx, KvObjHandle* object, KvAttributeObj* att);

  // ---- Reading relationships ----
  // M-forms: *count always, *oids (may be null) a malloc'ed copy (null when empty).
  // Plain forms: *capacity is the room at oids; too small gives ARRAYTOOSMALL with the
  // count needed, also left in *capacity; a null array only reports the count.
  static KvStatus MGetSuccessors(KvContext* ctx, KvObjHandle* object, KvRelationshipObj* rel, int32_t* count,
                                 KvOid** oids);
  static KvStatus GetSuccessors(KvContext* ctx, KvObjHandle* object, KvRelationshipObj* rel, int32_t* count,
                                KvOid* oids, int32_t* capacity);
  static KvStatus SuccessorAt(KvContext* ctx, KvObjHandle* object, KvOid relationship, KvOid* successor,
                              int32_t index);
  static KvStatus MGetPredecessors(KvContext* ctx, KvObjHandle* object, KvRelationshipObj* rel, int32_t* count,
                                   KvOid** oids);
  static KvStatus GetPredecessors(KvContext* ctx, KvObjHandle* object, KvRelationshipObj* rel, int32_t* count,
                                  KvOid* oids, int32_t* capacity);
  static KvStatus MGetAddedSuccessors(KvContext* ctx, KvObjHandle* object, KvRelationshipObj* rel, int32_t* count,
                                      KvOid** oids);
  static KvStatus GetAddedSuccessors(KvContext* ctx, KvObjHandle* object, KvRelationshipObj* rel, int32_t* count,
                                     KvOid* oids, int32_t* capacity);
  static KvStatus MGetRemovedSuccessors(KvContext* ctx, KvObjHandle* object, KvRelationshipObj* rel,
                                        int32_t* count, KvOid** oids);
  static KvStatus GetRemovedSuccessors(KvContext* ctx, KvObjHandle* object, KvRelationshipObj* rel,
                                       int32_t* count, KvOid* oids, int32_t* capacity);

  // ---- Changing relationships ----
  // where: kKvFirst, kKvAfter (right after `after`) or kKvAppend.
  static KvStatus AddSuccessor(KvContext* ctx, KvObjHandle* object, KvRelationshipObj* rel, KvOid successor,
                               int32_t where, KvOid after);
  static KvStatus AddSuccessors(KvContext* ctx, KvObjHandle* object, KvRelationshipObj* rel, int32_t count,
                                const KvOid* oids);
  static KvStatus RemoveSuccessors(KvContext* ctx, KvObjHandle* object, KvRelationshipObj* rel, int32_t count,
                                   const KvOid* oids);
  static KvStatus RemoveAllSuccessors(KvContext* ctx, KvObjHandle* object, KvRelationshipObj* rel);

  // ---- Objects ----
  // Deletes the object: every value reset, every relationship emptied, index entries gone.
  static KvStatus Remove(KvContext* ctx, KvObjHandle* object);
  // The consistency checks of a changed object (commit and the check call).
  static KvStatus CheckObject(KvObjCache* cache, KvObjHandle* object);
  // The check of one attribute or relationship value of the object (PROPERTYEXPECTED else).
  static KvStatus CheckProperty(KvContext* ctx, KvObjHandle* object, KvObjHandle* property);
  static KvStatus IsPredefined(KvObjHandle* object, int* flag);

  // ---- Shared steps ----
  // Runs property's daemon for event on object (nothing when daemons are suppressed or
  // the property has none); a failure sets the check-error flag.
  static KvStatus RunDaemon(KvObjCache* cache, KvObjHandle* property, int32_t event, KvOid object,
                            KvOid property_oid);
  // The same for an attribute known as one (no type test on the way).
  static KvStatus RunDaemon(KvObjCache* cache, KvAttributeObj* property, int32_t event, KvOid object,
                            KvOid property_oid);
  // Index-key upkeep of an object for the indexes given (up to a null entry). The keys
  // recorded are kept in the object (KvCachedObj::IndexKeys) and go with it.
  static KvStatus RecordIndexKeys(KvObjCache* cache, KvObjHandle* object, const KvPtrArray* indexes);
  static KvStatus ReplaceIndexKeys(KvObjCache* cache, KvObjHandle* object, const KvPtrArray* indexes);
  // A new object's default keys in every index of its class; a deleted object's recorded
  // keys leave them.
  static KvStatus AddIndexKeys(KvObjCache* cache, KvObjHandle* object);
  static KvStatus RemoveIndexKeys(KvObjCache* cache, KvObjHandle* object);
  // After the server changed the transaction's objects (a stored method's run): an added
  // entry still to send (one the server refused) that is no longer among its object's
  // keys as the server holds them leaves its index's list, and so does every one of an
  // object the server deleted. The server's change put the object's keys right.
  static KvStatus DropOutdatedAddedKeys(KvObjCache* cache);

  // Prologue steps of every change: the frozen test and, in data access mode 2, the
  // separation of schema and instance changes within one transaction; after a successful
  // body the transaction's modification kind is recorded.
  static KvStatus CheckFrozen(KvObjCache* cache, KvObjHandle* object);
  static KvStatus CheckModificationKind(KvContext* ctx, KvObjHandle* object);
  static void NoteModification(KvContext* ctx, KvObjHandle* object);
  // Empties the object's relationship rel (daemons, inverse upkeep); SUCCESS when it has
  // no successors.
  static KvStatus EmptyRelationship(KvObjCache* cache, KvObjHandle* object, KvRelationshipObj* rel);
  // The message name of an object: its own name when it has one, else its display name.
  static const char* NameOf(KvObjCache* cache, KvObjHandle* object);

  // The inverse side of an added or removed successor. The optional step receives what
  // was done to the successor's value, so that a failed change can take it back.
  static KvStatus LinkInverseSuccessor(KvObjCache* cache, KvObjHandle* successor, KvRelationshipObj* inverse,
                                       KvOid object, KvRelStep* step = nullptr);
  static KvStatus UnlinkInverseSuccessor(KvObjCache* cache, KvObjHandle* successor, KvRelationshipObj* inverse,
                                         KvOid object, KvRelStep* step = nullptr);
};

#endif  // KVOBJECTS_PROPOPS_H

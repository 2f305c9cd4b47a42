// Pending additions and removals of object identifiers that cancel each other out: the
// successor changes of a relationship value and the per-class changes of an entry-point
// key within one transaction.
//
// Threading: none; a pair belongs to one connection context.
#ifndef KVOBJECTS_CHANGEPAIRS_H
#define KVOBJECTS_CHANGEPAIRS_H

#include "kvobjects/errstate.h"
#include "kvobjects/ptrarray.h"

class KvArrayPair {
 public:
  KvArrayPair() = default;

  // Records that id joined: cancels the first pending removal of id when there is one,
  // else appends id to the added list (an id added twice is listed twice). false only
  // when the added list could not grow.
  // *cancelled_at, when given, receives the place in the removed list of the removal it
  // cancelled, or -1 when id was recorded as added.
  bool NoteAdded(KvOid id, int32_t* cancelled_at = nullptr);
  // The mirror of NoteAdded: cancels a pending addition, else records a removal.
  bool NoteRemoved(KvOid id, int32_t* cancelled_at = nullptr);
  // NoteRemoved for each of the `count` ids in turn, with the same outcome and places
  // (cancelled_at[i] for the i-th), done in one pass over the lists instead of a search
  // and a move per id. false, both lists unchanged, when memory runs out.
  bool NoteRemovedMany(const KvOid* ids, int32_t count, int32_t* cancelled_at);
  // Take back the latest NoteAdded / NoteRemoved of id, given the place it reported: a
  // cancelled change goes back to its place, a recorded one (the last equal item) leaves.
  // false only when a list could not grow.
  bool TakeBackAdded(KvOid id, int32_t cancelled_at);
  bool TakeBackRemoved(KvOid id, int32_t cancelled_at);
  // Whether either list holds an identifier.
  bool HasChanges() const { return added_.Count() > 0 || removed_.Count() > 0; }

  const KvPtrArray& Added() const { return added_; }
  const KvPtrArray& Removed() const { return removed_; }
  KvPtrArray& Added() { return added_; }
  KvPtrArray& Removed() { return removed_; }

  void Clear() {
    added_.Release();
    removed_.Release();
  }

 private:
  KvPtrArray added_;    // joined in this transaction, in order of arrival
  KvPtrArray removed_;  // left in this transaction, in order of departure
};

#endif  // KVOBJECTS_CHANGEPAIRS_H

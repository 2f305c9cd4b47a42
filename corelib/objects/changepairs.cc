// Cancel-out recording of a change pair.
#include "kvobjects/changepairs.h"

namespace {

// A change in one direction first cancels a pending change in the other.
bool Note(KvPtrArray* cancel_from, KvPtrArray* record_in, KvOid id) {
  if (cancel_from->RemoveFirst(id) != 0) return true;
  return record_in->Push(id);
}

}  // namespace

bool KvArrayPair::NoteAdded(KvOid id) { return Note(&removed_, &added_, id); }

bool KvArrayPair::NoteRemoved(KvOid id) { return Note(&added_, &removed_, id); }

// Cancel-out recording of a change pair.
#include "kvobjects/changepairs.h"

#include <algorithm>
#include <new>
#include <vector>

namespace {

// A change in one direction first cancels a pending change in the other.
bool Note(KvPtrArray* cancel_from, KvPtrArray* record_in, KvOid id, int32_t* cancelled_at) {
  const int32_t at = cancel_from->Find(id);
  if (cancelled_at != nullptr) *cancelled_at = at;
  if (at >= 0) {
    cancel_from->RemoveAt(at);
    return true;
  }
  return record_in->Push(id);
}

// The reverse of Note: later changes have been taken back already, so a recorded id is
// the last equal item of its list and a cancelled one returns to the place it left.
bool Unnote(KvPtrArray* cancel_from, KvPtrArray* record_in, KvOid id, int32_t cancelled_at) {
  if (cancelled_at >= 0) return cancel_from->InsertAt(std::min(cancelled_at, cancel_from->Count()), id);
  for (int32_t i = record_in->Count() - 1; i >= 0; --i) {
    if (static_cast<KvOid>(record_in->At(i)) == id) {
      record_in->RemoveAt(i);
      break;
    }
  }
  return true;
}

}  // namespace

bool KvArrayPair::NoteAdded(KvOid id, int32_t* cancelled_at) { return Note(&removed_, &added_, id, cancelled_at); }

bool KvArrayPair::NoteRemoved(KvOid id, int32_t* cancelled_at) {
  return Note(&added_, &removed_, id, cancelled_at);
}

bool KvArrayPair::NoteRemovedMany(const KvOid* ids, int32_t count, int32_t* cancelled_at) {
  std::vector<int32_t> taken;
  std::vector<KvOid> recorded;
  if (!added_.PlanFirstOccurrenceRemovals(ids, count, cancelled_at, &taken)) return false;
  try {
    recorded.reserve(static_cast<size_t>(count) - taken.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (cancelled_at[i] < 0) recorded.push_back(ids[i]);
  }
  if (!removed_.AppendOids(static_cast<int32_t>(recorded.size()), recorded.data())) return false;
  added_.RemovePositions(&taken);
  return true;
}

bool KvArrayPair::TakeBackAdded(KvOid id, int32_t cancelled_at) {
  return Unnote(&removed_, &added_, id, cancelled_at);
}

bool KvArrayPair::TakeBackRemoved(KvOid id, int32_t cancelled_at) {
  return Unnote(&added_, &removed_, id, cancelled_at);
}

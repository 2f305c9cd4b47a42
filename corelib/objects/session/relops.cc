// Property operations on relationships: successor and predecessor reads, additions and
// removals with their daemons, and the upkeep of the inverse relationship on the
// successors' side.
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "kvobjects/checks.h"
#include "kvobjects/context.h"
#include "kvobjects/metaobject.h"
#include "kvobjects/propops.h"
#include "kvobjects/smallroutines.h"

namespace {

// The successors a change adds or removes, which its daemons read, for the length of the
// change; the list of an enclosing change (a daemon's own changes nest) comes back after.
class PendingScope {
 public:
  // The new list replaces the enclosing one; it is not merged with it. Saving has to come first,
  // because the second call overwrites what the first one reads.
  PendingScope(int32_t count, const KvOid* oids) {
    saved_count_ = kv::DaemonPending(&saved_oids_);
    KvSetDaemonPending(count, oids);
  }
  // Runs on every way out of the holding function, so a change that returns early with a failure
  // still gives the enclosing change its list back.
  ~PendingScope() { KvSetDaemonPending(saved_count_, saved_oids_); }
  // A copy would put the saved list back a second time, at a moment when another change may have
  // set its own.
  PendingScope(const PendingScope&) = delete;
  PendingScope& operator=(const PendingScope&) = delete;

 private:
  int32_t saved_count_ = 0;
  const KvOid* saved_oids_ = nullptr;
};

using kv::SameMessage;

// An object without a class gives an empty string, so the message still gets an argument.
const char* ClassName(KvObjCache* cache, KvObjHandle* object) {
  return object->Class() != nullptr ? KvPropOps::NameOf(cache, object->Class()) : "";
}

KvStatus NotRelationshipOfClass(KvObjCache* cache, KvObjHandle* object, KvObjHandle* rel) {
  return KvSetErrorArgs(STS_KORVANE_NOSUCHCLASSREL, 2, KvPropOps::NameOf(cache, rel), ClassName(cache, object));
}

// The read check: one of the class's relationships, or one whose inverse accepts the class.
KvStatus CheckReadable(KvObjCache* cache, KvObjHandle* object, KvRelationshipObj* rel) {
  // Two outcomes are kept apart: a check that could not be made passes its own status on, while a
  // check that was made and said no becomes the class error.
  int valid = 0;
  const KvStatus st = object->IsRelationshipValidFor(cache, rel, &valid);
  if (!KV_STS_SUCCESS(st)) return st;
  return valid ? STS_KORVANE_SUCCESS : NotRelationshipOfClass(cache, object, rel);
}

// The change check: one of the class's own or inherited relationships.
KvStatus CheckMember(KvObjCache* cache, KvObjHandle* object, KvRelationshipObj* rel) {
  KvClassBase* cls = object->Class() != nullptr ? object->Class()->AsClass() : nullptr;
  // Without a class description there is nothing to test membership against, so the change is let
  // through.
  if (cls == nullptr) return STS_KORVANE_SUCCESS;
  int has = 0;
  const KvStatus st = cls->HasRelationship(cache, rel->Oid(), &has);
  if (!KV_STS_SUCCESS(st)) return st;
  return has ? STS_KORVANE_SUCCESS : NotRelationshipOfClass(cache, object, rel);
}

// The frozen check comes first, so a frozen object reports that even when the relationship is
// wrong as well. EmptyRelationship and the inverse-side methods do not come through here; their
// callers have to check.
KvStatus Prologue(KvContext* ctx, KvObjHandle* object, KvRelationshipObj* rel) {
  const KvStatus st = KvPropOps::CheckFrozen(ctx, object);
  return KV_STS_SUCCESS(st) ? CheckMember(ctx, object, rel) : st;
}

// The options are kept on the value, so the relationship's own options are loaded just for a value
// that does not have them yet.
void FillOptions(KvObjCache* cache, KvRelValue* value, KvRelationshipObj* rel) {
  if (value->OptionsCached()) return;
  rel->LoadOptions(cache);
  value->SetOptions(rel->PreserveOrder(), rel->CardinalityMin(), rel->CardinalityMax());
}

// Tells whether the object's stored relationships are in memory. LinkInverseSuccessor uses it to
// decide whether a new list can count as complete.
bool RelationshipBlockLoaded(const KvObjHandle* object) {
  return object->LoadState() == kKvLoadRelationships || object->LoadState() == kKvLoadComplete;
}

// The flags matter only for a value made here; one that exists keeps its own. Null means that the
// value could not be made, which callers report as a memory fault.
KvRelValue* FindOrAddValue(KvObjHandle* object, KvOid relationship, uint32_t flags) {
  KvRelValue* value = object->RelValue(relationship);
  return value != nullptr ? value : object->AddRelValue(relationship, flags);
}

// Hands a list out: into the caller's array (room *capacity) or only its count.
KvStatus HandOut(const KvPtrArray& list, int32_t* count, KvOid* oids, int32_t* capacity) {
  const int32_t n = list.Count();
  if (oids != nullptr) {
    if (capacity == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
    // Nothing is copied when the room is too small; the caller learns the size it needs. With 5
    // successors and room for 3, *capacity becomes 5, the error carries 5, and both the array and
    // *count stay untouched.
    if (*capacity < n) {
      *capacity = n;
      return KvSetErrorArgs(STS_KORVANE_ARRAYTOOSMALL, 1, n);
    }
    for (int32_t i = 0; i < n; ++i) oids[i] = static_cast<KvOid>(list.At(i));
  }
  if (count != nullptr) *count = n;
  return STS_KORVANE_SUCCESS;
}

KvStatus MHandOut(const KvPtrArray& list, int32_t* count, KvOid** oids) {
  // The count is written before the copy is tried, so it is set even when the copy then fails.
  if (count != nullptr) *count = list.Count();
  if (oids != nullptr) {
    *oids = list.CopyOutOids();
    // A null array is a failure only when there was something to copy; for an empty list it is an
    // acceptable result.
    if (*oids == nullptr && list.Count() > 0) return KvSetError(STS_KORVANE_MEMORYFAULT);
  }
  return STS_KORVANE_SUCCESS;
}

// An object without a value for the relationship reads as the shared empty one, so callers need no
// null test. The result refers to the object's own list, so it must be used before that list
// changes again.
const KvPtrArray& SuccessorList(KvObjHandle* object, KvOid relationship) {
  const KvRelValue* value = object->RelValue(relationship);
  return (value != nullptr ? value : KvSharedEmptyRelValue())->Successors();
}

// Successors read first; the relationship is checked only when there are none.
KvStatus ReadSuccessors(KvContext* ctx, KvObjHandle* object, KvRelationshipObj* rel, const KvPtrArray** list) {
  *list = &SuccessorList(object, rel->Oid());
  // A list with items needs no class check. An empty one is ambiguous: the object may have no
  // successors, or the relationship may not belong to its class, and the check tells the two
  // apart.
  if ((*list)->Count() > 0) return STS_KORVANE_SUCCESS;
  return CheckReadable(ctx, object, rel);
}

// The object's successors through rel's inverse: the objects that have it as successor.
KvStatus ReadPredecessors(KvContext* ctx, KvObjHandle* object, KvRelationshipObj* rel, const KvPtrArray** list) {
  // The object stands on the successor side here, so what counts is whether the relationship
  // accepts its class as a successor, not whether its class has the relationship.
  if (!rel->AcceptsSuccessorClass(ctx, object->Class())) {
    return KvSetErrorArgs(STS_KORVANE_INVALIREL, 2, object->DisplayName(ctx, nullptr), KvPropOps::NameOf(ctx, rel));
  }
  // The relationship is itself an object, and its inverse is the first successor it has through
  // the predefined inverse relationship.
  const KvRelValue* inverses = rel->RelValue(ctx->PredefinedOid(kKvPdInverseRelationship));
  if (inverses == nullptr || inverses->Successors().Count() == 0) {
    return KvSetErrorArgs(STS_KORVANE_INVALREL, 1, KvPropOps::NameOf(ctx, rel));
  }
  KvObjHandle* inverse = nullptr;
  const KvStatus st = ctx->LoadProperty(static_cast<KvOid>(inverses->Successors().At(0)), &inverse);
  // An inverse that is named but missing or deleted is reported like one that was never set. Other
  // load failures keep their own status.
  if (SameMessage(st, STS_KORVANE_OBJECTNOTFOUND) || SameMessage(st, STS_KORVANE_OBJECTDELETED)) {
    return KvSetErrorArgs(STS_KORVANE_INVALREL, 1, KvPropOps::NameOf(ctx, rel));
  }
  if (!KV_STS_SUCCESS(st)) return st;
  *list = &SuccessorList(object, inverse->Oid());
  // If A has B as successor through rel, then B has A through the inverse, so the predecessors of
  // B are simply B's own list for the inverse. No other object is searched.
  return STS_KORVANE_SUCCESS;
}

KvStatus ReadChanges(KvContext* ctx, KvObjHandle* object, KvRelationshipObj* rel, bool added,
                     const KvPtrArray** list) {
  // Unlike ReadSuccessors, this checks the relationship each time, even when there are changes to
  // return.
  const KvStatus st = CheckReadable(ctx, object, rel);
  if (!KV_STS_SUCCESS(st)) return st;
  const KvRelValue* value = object->RelValue(rel->Oid());
  if (value == nullptr) value = KvSharedEmptyRelValue();
  *list = added ? &value->Added() : &value->Removed();
  return STS_KORVANE_SUCCESS;
}

// Loads the successor for a message naming it.
const char* SuccessorName(KvObjCache* cache, KvOid oid, bool class_only, KvStatus* st) {
  // On a null result *st holds the fetch failure, and callers return that in place of their own
  // message. With a name, *st is a success and callers must build the error themselves.
  KvObjHandle* successor = nullptr;
  *st = class_only ? cache->FetchHeader(oid, &successor, 0) : cache->FetchObject(oid, &successor, 0);
  return KV_STS_SUCCESS(*st) ? successor->DisplayName(cache, nullptr) : nullptr;
}

// The undo log of one successor change. Each side is a relationship value of one object
// that the change touches (the changed object's and each successor's inverse), kept with
// its change state and its owner's modification marks; the log then holds every step the
// change made on the sides, in order. A failed change is taken back step by step, the
// latest first, so the lists come back with their items in their places at a cost that
// grows with what the change did, not with the length of the lists.
class SuccessorUndo {
 public:
  explicit SuccessorUndo(KvObjCache* cache) : cache_(cache) {}

  // Starts a side before the change touches it; returns its number.
  size_t AddSide(KvObjHandle* owner, KvOid relationship) {
    // The value may not exist yet. That is noted as well, so that TakeBack can tell a value to
    // restore from one to remove.
    const KvRelValue* value = owner->RelValue(relationship);
    sides_.push_back(Side{owner, relationship, KvChangeMarks(cache_, owner), value != nullptr,
                          value != nullptr ? value->ChangeState() : 0});
    // Callers hold a number rather than a reference because adding further sides can move the
    // vector's elements.
    return sides_.size() - 1;
  }

  // Callers record a step before they test whether it worked, so a step that failed part of the
  // way is in the log too.
  void Record(size_t side, const KvRelStep& step) { steps_.emplace_back(side, step); }
  void Record(size_t side, const std::vector<KvRelStep>& steps) {
    for (const KvRelStep& step : steps) Record(side, step);
  }

  // Takes back every step, then puts each side's change state and marks back, the latest
  // side first; a value the change made is taken out again. No daemon runs: this takes
  // back what the failed call did. Returns failure, with its error record kept.
  KvStatus TakeBack(KvStatus failure) {
    KvErrorRecordKeeper keep;
    // Each step is undone on the list as it stood right after that step. If 5 and then 6 were put
    // first, the list starts 6, 5; taking out 6 and then 5 returns it to the start.
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
      const Side& side = sides_[it->first];
      KvRelValue* value = side.owner->RelValue(side.relationship);
      if (value != nullptr) value->TakeBack(it->second);
    }
    // One object can own two sides, for example when it is added to itself through a relationship
    // with a different inverse. Its second side is saved after the change has begun, so the first
    // side's older marks must be restored last to win.
    for (auto it = sides_.rbegin(); it != sides_.rend(); ++it) {
      KvRelValue* value = it->owner->RelValue(it->relationship);
      // There was no value before the change, so resetting its state would not be enough; the
      // object must be without one again.
      if (value != nullptr && !it->existed) {
        DropValue(it->owner, it->relationship);
      } else if (value != nullptr) {
        value->SetChangeState(it->change_state);
      }
      it->marks.Restore();
    }
    return failure;
  }

 private:
  struct Side {
    // Not owned: the object has to stay in memory until the change has ended or been taken back.
    KvObjHandle* owner;
    KvOid relationship;
    KvChangeMarks marks;
    // When this is false, change_state is just a filler and is not put back.
    bool existed;
    uint32_t change_state;
  };

  static void DropValue(KvObjHandle* owner, KvOid relationship) {
    KvRelTable* table = owner->Relationships();
    for (int32_t i = 0; table != nullptr && i < table->Count(); ++i) {
      if (table->At(i)->Relationship() == relationship) {
        // The table gives the value up before it is deleted, so it keeps no pointer to freed
        // memory. The loop ends at once because the positions after i may have shifted.
        delete table->Detach(i);
        return;
      }
    }
  }

  KvObjCache* cache_;
  std::vector<Side> sides_;
  // The number in each pair is the side's index in sides_. All sides share one log because their
  // steps interleave: a forward step, then the matching inverse step.
  std::vector<std::pair<size_t, KvRelStep>> steps_;
};

// The body of an addition, after every check passed. A failure after the before daemon
// leaves both sides as they were.
KvStatus AddBody(KvContext* ctx, KvObjHandle* object, KvRelationshipObj* rel, int32_t count, const KvOid* oids,
                 int32_t where, KvOid after) {
  KvRelationshipObj* inverse = nullptr;
  // The inverse is found before anything is touched, so a failure here needs no undo.
  KvStatus st = rel->InverseForAdd(ctx, count, oids, &inverse);
  if (!KV_STS_SUCCESS(st)) return st;
  // The value is made before the log starts, so the log sees it as existing: a failed addition
  // takes its new successors out but leaves the value in the table.
  KvRelValue* value = FindOrAddValue(object, rel->Oid(), kKvRelComplete);
  if (value == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
  FillOptions(ctx, value, rel);
  // Stays in force until the return, so the before and after daemons of rel read the same list.
  // LinkInverseSuccessor replaces it for the length of each inverse step.
  const PendingScope pending(count, oids);
  st = KvPropOps::RunDaemon(ctx, rel, kKvEventBeforeAdd, object->Oid(), rel->Oid());
  if (!KV_STS_SUCCESS(st)) return st;
  // The forward side first, so that it is put back last.
  SuccessorUndo undo(ctx);
  const size_t forward = undo.AddSide(object, rel->Oid());
  value = object->RelValue(rel->Oid());  // a daemon may have changed the table
  value->SetChangeState(kKvChangeSet);
  const bool self_inverse = inverse == rel;
  for (int32_t i = 0; i < count; ++i) {
    // Read again in each round, because the daemons of the previous inverse link may have changed
    // the table and left the old pointer stale.
    value = object->RelValue(rel->Oid());
    KvRelStep step;
    const bool placed_now = value->InsertSuccessor(oids[i], where, after, &step);
    undo.Record(forward, step);
    if (!placed_now) return undo.TakeBack(KvSetError(STS_KORVANE_MEMORYFAULT));
    // For a relationship that is its own inverse, adding the object to itself is already both
    // links. If object 7 adds 7 and 9, the 7 gets no inverse step, or it would be listed twice,
    // while 9 gets 7 as its successor.
    if (oids[i] == object->Oid() && self_inverse) continue;
    KvObjHandle* successor = ctx->Lookup(oids[i]);
    if (successor == nullptr) return undo.TakeBack(KvSetErrorArgs(STS_KORVANE_OBJECTNOTFOUND, 1, oids[i]));
    // The side must be started before the link, which may make the value; started later, that
    // value would look like an old one and survive the undo.
    const size_t side = undo.AddSide(successor, inverse->Oid());
    KvRelStep linked;
    st = KvPropOps::LinkInverseSuccessor(ctx, successor, inverse, object->Oid(), &linked);
    // The link can fail in its after daemon, when the successor is already in the list, so the
    // step is logged before the status is looked at.
    undo.Record(side, linked);
    if (!KV_STS_SUCCESS(st)) return undo.TakeBack(st);
  }
  ctx->MarkRelationshipsChanged(object);
  st = KvPropOps::RunDaemon(ctx, rel, kKvEventAfterAdd, object->Oid(), rel->Oid());
  // The after daemon can still refuse the whole addition, and the log covers the forward side and
  // all inverse links made so far. The marks set just above go back as well.
  if (!KV_STS_SUCCESS(st)) return undo.TakeBack(st);
  return st;
}

}  // namespace

// ---- Reading ----------------------------------------------------------------------------

KvStatus KvPropOps::MGetSuccessors(KvContext* ctx, KvObjHandle* object, KvRelationshipObj* rel, int32_t* count,
                                   KvOid** oids) {
  const KvPtrArray* list = nullptr;
  const KvStatus st = ReadSuccessors(ctx, object, rel, &list);
  return KV_STS_SUCCESS(st) ? MHandOut(*list, count, oids) : st;
}

KvStatus KvPropOps::GetSuccessors(KvContext* ctx, KvObjHandle* object, KvRelationshipObj* rel, int32_t* count,
                                  KvOid* oids, int32_t* capacity) {
  const KvPtrArray* list = nullptr;
  const KvStatus st = ReadSuccessors(ctx, object, rel, &list);
  return KV_STS_SUCCESS(st) ? HandOut(*list, count, oids, capacity) : st;
}

// No class check is made here. The index starts at 0: with 3 successors, 0 to 2 are valid. A
// relationship without a value has an empty list, so any index is out of range and *successor is
// not written.
KvStatus KvPropOps::SuccessorAt(KvContext*, KvObjHandle* object, KvOid relationship, KvOid* successor,
                                int32_t index) {
  const KvPtrArray& list = SuccessorList(object, relationship);
  if (index < 0 || index >= list.Count()) return KvSetError(STS_KORVANE_OUTOFRANGE);
  *successor = static_cast<KvOid>(list.At(index));
  return STS_KORVANE_SUCCESS;
}

KvStatus KvPropOps::MGetPredecessors(KvContext* ctx, KvObjHandle* object, KvRelationshipObj* rel, int32_t* count,
                                     KvOid** oids) {
  const KvPtrArray* list = nullptr;
  const KvStatus st = ReadPredecessors(ctx, object, rel, &list);
  // A failed read can leave the list pointer null, so it may be used only after the status has
  // been tested.
  return KV_STS_SUCCESS(st) ? MHandOut(*list, count, oids) : st;
}

KvStatus KvPropOps::GetPredecessors(KvContext* ctx, KvObjHandle* object, KvRelationshipObj* rel, int32_t* count,
                                    KvOid* oids, int32_t* capacity) {
  const KvPtrArray* list = nullptr;
  const KvStatus st = ReadPredecessors(ctx, object, rel, &list);
  return KV_STS_SUCCESS(st) ? HandOut(*list, count, oids, capacity) : st;
}

KvStatus KvPropOps::MGetAddedSuccessors(KvContext* ctx, KvObjHandle* object, KvRelationshipObj* rel,
                                        int32_t* count, KvOid** oids) {
  const KvPtrArray* list = nullptr;
  const KvStatus st = ReadChanges(ctx, object, rel, true, &list);
  // With no changes recorded the shared empty list is handed out, so the result is a count of 0
  // and not an error.
  return KV_STS_SUCCESS(st) ? MHandOut(*list, count, oids) : st;
}

KvStatus KvPropOps::GetAddedSuccessors(KvContext* ctx, KvObjHandle* object, KvRelationshipObj* rel, int32_t* count,
                                       KvOid* oids, int32_t* capacity) {
  const KvPtrArray* list = nullptr;
  const KvStatus st = ReadChanges(ctx, object, rel, true, &list);
  return KV_STS_SUCCESS(st) ? HandOut(*list, count, oids, capacity) : st;
}

KvStatus KvPropOps::MGetRemovedSuccessors(KvContext* ctx, KvObjHandle* object, KvRelationshipObj* rel,
                                          int32_t* count, KvOid** oids) {
  const KvPtrArray* list = nullptr;
  const KvStatus st = ReadChanges(ctx, object, rel, false, &list);
  return KV_STS_SUCCESS(st) ? MHandOut(*list, count, oids) : st;
}

KvStatus KvPropOps::GetRemovedSuccessors(KvContext* ctx, KvObjHandle* object, KvRelationshipObj* rel,
                                         int32_t* count, KvOid* oids, int32_t* capacity) {
  const KvPtrArray* list = nullptr;
  const KvStatus st = ReadChanges(ctx, object, rel, false, &list);
  return KV_STS_SUCCESS(st) ? HandOut(*list, count, oids, capacity) : st;
}

// ---- Changing ---------------------------------------------------------------------------

KvStatus KvPropOps::AddSuccessor(KvContext* ctx, KvObjHandle* object, KvRelationshipObj* rel, KvOid successor,
                                 int32_t where, KvOid after) {
  // The test relies on the position constants running in order, with kKvFirst the lowest and
  // kKvAppend the highest.
  if (where < kKvFirst || where > kKvAppend) return KvSetError(STS_KORVANE_INVALWHERE);
  KvStatus st = Prologue(ctx, object, rel);
  if (!KV_STS_SUCCESS(st)) return st;
  const KvRelValue* value = object->RelValue(rel->Oid());
  // If the successor's name cannot be loaded, the caller gets that load failure instead of the
  // message that it is already a successor.
  if (value != nullptr && value->Contains(successor)) {
    const char* name = SuccessorName(ctx, successor, true, &st);
    return name != nullptr ? KvSetErrorArgs(STS_KORVANE_ALREADYSUCC, 1, name) : st;
  }
  // The neighbour matters for kKvAfter alone and must already be in this list. The fetch serves to
  // name it in the error, so a neighbour that cannot be fetched gives the fetch status instead.
  if (where == kKvAfter && (after == 0 || value == nullptr || !value->Contains(after))) {
    KvObjHandle* missing = nullptr;
    st = ctx->FetchUnloaded(after, &missing, 0);
    if (!KV_STS_SUCCESS(st)) return st;
    return KvSetErrorArgs(STS_KORVANE_NOSUCHSUCC, 1, missing->DisplayName(ctx, nullptr));
  }
  st = CheckModificationKind(ctx, object);
  if (!KV_STS_SUCCESS(st)) return st;
  st = AddBody(ctx, object, rel, 1, &successor, where, after);
  // Noted only once the change stands; after a failure there is nothing to note.
  if (KV_STS_SUCCESS(st)) NoteModification(ctx, object);
  return st;
}

KvStatus KvPropOps::AddSuccessors(KvContext* ctx, KvObjHandle* object, KvRelationshipObj* rel, int32_t count,
                                  const KvOid* oids) {
  KvStatus st = Prologue(ctx, object, rel);
  if (!KV_STS_SUCCESS(st)) return st;
  // Adding nothing succeeds, but only after the frozen and membership checks, so an empty call on
  // a frozen object still fails.
  if (count <= 0) return STS_KORVANE_SUCCESS;
  if (oids == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  // The test against the list cannot catch repeats inside the array: for 5, 5 neither is a
  // successor yet, and both would be placed.
  st = KvCheckNoDuplicates(count, oids);
  if (!KV_STS_SUCCESS(st)) return st;
  KvOid present = 0;
  // One successor that is already there refuses the whole call before anything changes, and it is
  // the one named.
  if (!object->NoneIsSuccessor(rel->Oid(), count, oids, &present)) {
    const char* name = SuccessorName(ctx, present, false, &st);
    return name != nullptr ? KvSetErrorArgs(STS_KORVANE_ALREADYSUCC, 1, name) : st;
  }
  st = CheckModificationKind(ctx, object);
  if (!KV_STS_SUCCESS(st)) return st;
  st = AddBody(ctx, object, rel, count, oids, kKvAppend, 0);
  if (KV_STS_SUCCESS(st)) NoteModification(ctx, object);
  return st;
}

KvStatus KvPropOps::RemoveSuccessors(KvContext* ctx, KvObjHandle* object, KvRelationshipObj* rel, int32_t count,
                                     const KvOid* oids) {
  KvStatus st = Prologue(ctx, object, rel);
  if (!KV_STS_SUCCESS(st)) return st;
  if (count <= 0) return STS_KORVANE_SUCCESS;
  if (oids == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  // With 5, 5 both entries would pass the test against the current list, but the first removal
  // would leave nothing for the second.
  st = KvCheckNoDuplicates(count, oids);
  if (!KV_STS_SUCCESS(st)) return st;
  const KvRelValue* current = object->RelValue(rel->Oid());
  for (int32_t i = 0; i < count; ++i) {
    // All entries are tested before the first is removed, so an unknown one refuses the call with
    // the list untouched. Without a value, the first entry already counts as missing.
    if (current != nullptr && current->Contains(oids[i])) continue;
    KvObjHandle* missing = nullptr;
    st = ctx->FetchUnloaded(oids[i], &missing, 0);
    if (!KV_STS_SUCCESS(st)) return st;
    return KvSetErrorArgs(STS_KORVANE_NOSUCHSUCC, 1, missing->DisplayName(ctx, nullptr));
  }
  st = CheckModificationKind(ctx, object);
  if (!KV_STS_SUCCESS(st)) return st;

  KvRelationshipObj* inverse = nullptr;
  st = rel->InverseForRemove(ctx, count, oids, &inverse);
  if (!KV_STS_SUCCESS(st)) return st;
  // The value exists at this point: count is above 0 and each entry was found in it.
  KvRelValue* value = object->RelValue(rel->Oid());
  FillOptions(ctx, value, rel);
  const PendingScope pending(count, oids);
  st = RunDaemon(ctx, rel, kKvEventBeforeRemove, object->Oid(), rel->Oid());
  if (!KV_STS_SUCCESS(st)) return st;
  // A failure from here on takes back the successors removed and the inverse links undone.
  SuccessorUndo undo(ctx);
  const size_t forward = undo.AddSide(object, rel->Oid());
  value = object->RelValue(rel->Oid());
  value->SetChangeState(kKvChangeSet);
  for (int32_t i = 0; i < count; ++i) {
    // Read again because the daemons of the previous unlink may have changed the table.
    value = object->RelValue(rel->Oid());
    KvRelStep step;
    const bool removed = value->RemoveSuccessor(oids[i], &step);
    undo.Record(forward, step);
    if (!removed) return undo.TakeBack(KvSetError(STS_KORVANE_MEMORYFAULT));
    // The forward removal already took out both directions of a link from the object to itself.
    if (oids[i] == object->Oid() && inverse == rel) continue;
    KvObjHandle* successor = ctx->Lookup(oids[i]);
    if (successor == nullptr) return undo.TakeBack(KvSetErrorArgs(STS_KORVANE_OBJECTNOTFOUND, 1, oids[i]));
    const size_t side = undo.AddSide(successor, inverse->Oid());
    KvRelStep unlinked;
    st = UnlinkInverseSuccessor(ctx, successor, inverse, object->Oid(), &unlinked);
    undo.Record(side, unlinked);
    if (!KV_STS_SUCCESS(st)) return undo.TakeBack(st);
  }
  value = object->RelValue(rel->Oid());
  // Only a complete list can prove that no successor is left. Removing 4 and 6 from a complete
  // list of 4, 6 ends in kKvChangeModified; removing 4 alone, or emptying a list that holds only
  // changes, stays at kKvChangeSet.
  if (value->IsComplete() && value->Successors().Count() == 0) value->SetChangeState(kKvChangeModified);
  ctx->MarkRelationshipsChanged(object);
  st = RunDaemon(ctx, rel, kKvEventAfterRemove, object->Oid(), rel->Oid());
  if (!KV_STS_SUCCESS(st)) return undo.TakeBack(st);
  NoteModification(ctx, object);
  return st;
}

// Makes no frozen, membership or modification check and does not note the modification;
// RemoveAllSuccessors does that around it. No value means nothing to empty, which is a success
// here.
KvStatus KvPropOps::EmptyRelationship(KvObjCache* cache, KvObjHandle* object, KvRelationshipObj* rel) {
  KvRelValue* value = object->RelValue(rel->Oid());
  if (value == nullptr) return STS_KORVANE_SUCCESS;
  FillOptions(cache, value, rel);
  // The daemons need the successors after the list itself has been emptied, so they get a copy. It
  // is declared before the scope and therefore outlives it.
  std::vector<KvOid> successors;
  for (int32_t i = 0; i < value->Successors().Count(); ++i) {
    successors.push_back(static_cast<KvOid>(value->Successors().At(i)));
  }
  const PendingScope pending(static_cast<int32_t>(successors.size()), successors.data());
  KvStatus st = RunDaemon(cache, rel, kKvEventBeforeRemove, object->Oid(), rel->Oid());
  if (!KV_STS_SUCCESS(st)) return st;
  value = object->RelValue(rel->Oid());
  // A failure from here on puts every successor back on both sides.
  SuccessorUndo undo(cache);
  const size_t forward = undo.AddSide(object, rel->Oid());
  // Emptying takes several steps, which are logged together even when it fails midway, so that the
  // ones already made can be taken back.
  std::vector<KvRelStep> removals;
  const bool emptied = value->RemoveSuccessorsFrom(&removals);
  undo.Record(forward, removals);
  if (!emptied) return undo.TakeBack(KvSetError(STS_KORVANE_MEMORYFAULT));
  // The list has just been emptied, so the loop goes through the value's copy instead. The inverse
  // is loaded only when there is something to unlink.
  if (value->CopyCount() > 0) {
    KvRelationshipObj* inverse = nullptr;
    st = rel->LoadInverse(cache, &inverse);
    if (!KV_STS_SUCCESS(st)) return undo.TakeBack(st);
    for (int32_t i = 0; i < value->CopyCount(); ++i) {
      const KvOid oid = value->Copy()[i];
      if (oid == object->Oid() && inverse == rel) continue;
      KvObjHandle* successor = nullptr;
      st = cache->FetchUnloaded(oid, &successor, 0);
      if (!KV_STS_SUCCESS(st)) return undo.TakeBack(st);
      const size_t side = undo.AddSide(successor, inverse->Oid());
      KvRelStep step;
      st = UnlinkInverseSuccessor(cache, successor, inverse, object->Oid(), &step);
      undo.Record(side, step);
      if (!KV_STS_SUCCESS(st)) return undo.TakeBack(st);
      // The loop condition reads the value, and the unlink daemons may have changed the table, so
      // the pointer is renewed before the next round.
      value = object->RelValue(rel->Oid());
    }
  }
  st = RunDaemon(cache, rel, kKvEventAfterRemove, object->Oid(), rel->Oid());
  if (!KV_STS_SUCCESS(st)) return undo.TakeBack(st);
  // Marked after the last daemon has agreed, so a refusal by it comes before this mark is made.
  cache->MarkRelationshipsChanged(object);
  return STS_KORVANE_SUCCESS;
}

KvStatus KvPropOps::RemoveAllSuccessors(KvContext* ctx, KvObjHandle* object, KvRelationshipObj* rel) {
  KvStatus st = Prologue(ctx, object, rel);
  if (!KV_STS_SUCCESS(st)) return st;
  st = CheckModificationKind(ctx, object);
  if (!KV_STS_SUCCESS(st)) return st;
  KvRelValue* value = object->RelValue(rel->Oid());
  if (value != nullptr) FillOptions(ctx, value, rel);
  // An empty list counts as no successors only when it is complete. One that holds just changes
  // may stand for stored successors not in memory, so it goes on to be emptied unless it is
  // already marked emptied or gone.
  const bool has_successors = value != nullptr && value->Flags() != 0 && !value->IsEmptied() &&
                              value->ChangeState() != kKvChangeGone &&
                              !(value->IsComplete() && value->Successors().Count() == 0);
  // Having nothing to remove is an error for this call, whereas RemoveSuccessors accepts a count
  // of 0.
  if (!has_successors) {
    return KvSetErrorArgs(STS_KORVANE_NOSUCCESSORS, 2, object->DisplayName(ctx, nullptr), NameOf(ctx, rel));
  }
  st = value->CheckModifiable(ctx, object);
  if (!KV_STS_SUCCESS(st)) return st;
  st = EmptyRelationship(ctx, object, rel);
  if (KV_STS_SUCCESS(st)) NoteModification(ctx, object);
  return st;
}

// ---- The inverse side -------------------------------------------------------------------

KvStatus KvPropOps::LinkInverseSuccessor(KvObjCache* cache, KvObjHandle* successor, KvRelationshipObj* inverse,
                                         KvOid object, KvRelStep* step) {
  // Seen from the inverse side, the one pending successor is the changed object. The caller's own
  // list returns when this method ends, in time for its after daemon.
  const PendingScope pending(1, &object);
  KvStatus st = RunDaemon(cache, inverse, kKvEventBeforeAdd, successor->Oid(), inverse->Oid());
  if (!KV_STS_SUCCESS(st)) return st;
  // With the stored relationships loaded, a missing value means that there were no successors, so
  // the new list is complete. Otherwise it can hold only changes, because what is stored is
  // unknown.
  const uint32_t flags = RelationshipBlockLoaded(successor) ? kKvRelComplete : kKvRelChangesOnly;
  KvRelValue* value = FindOrAddValue(successor, inverse->Oid(), flags);
  if (value == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
  FillOptions(cache, value, inverse);
  value->SetChangeState(kKvChangeSet);
  if (!value->AddSuccessor(object, step)) return KvSetError(STS_KORVANE_MEMORYFAULT);
  st = RunDaemon(cache, inverse, kKvEventAfterAdd, successor->Oid(), inverse->Oid());
  // The new link is still in place on this return. Undoing it is the caller's task, by means of
  // the filled step, so a caller must log the step even on failure.
  if (!KV_STS_SUCCESS(st)) return st;
  cache->MarkRelationshipsChanged(successor);
  return STS_KORVANE_SUCCESS;
}

KvStatus KvPropOps::UnlinkInverseSuccessor(KvObjCache* cache, KvObjHandle* successor, KvRelationshipObj* inverse,
                                           KvOid object, KvRelStep* step) {
  const PendingScope pending(1, &object);
  KvStatus st = RunDaemon(cache, inverse, kKvEventBeforeRemove, successor->Oid(), inverse->Oid());
  if (!KV_STS_SUCCESS(st)) return st;
  // A value made here knows nothing of the other successors and only carries the removal, hence
  // the changes-only flag.
  KvRelValue* value = FindOrAddValue(successor, inverse->Oid(), kKvRelChangesOnly);
  if (value == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
  value->SetChangeState(kKvChangeSet);
  FillOptions(cache, value, inverse);
  if (!value->RemoveSuccessor(object, step)) return KvSetError(STS_KORVANE_MEMORYFAULT);
  // As in RemoveSuccessors, an empty list proves that nothing is left only when it is complete;
  // here the stored relationships must be loaded as well.
  if (RelationshipBlockLoaded(successor) && value->IsComplete() && value->Successors().Count() == 0) {
    value->SetChangeState(kKvChangeModified);
  }
  st = RunDaemon(cache, inverse, kKvEventAfterRemove, successor->Oid(), inverse->Oid());
  if (!KV_STS_SUCCESS(st)) return st;
  // Reached only after both daemons have agreed. As with linking, a failure before this point
  // leaves the undoing to the caller's log.
  cache->MarkRelationshipsChanged(successor);
  return STS_KORVANE_SUCCESS;
}

// Property operations on attribute values: reads with defaults, changes with their
// daemons and key upkeep, the deletion of an object and the object and property checks.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "kvobjects/attrmeta.h"
#include "kvobjects/classmeta.h"
#include "kvobjects/context.h"
#include "kvobjects/indexmeta.h"
#include "kvobjects/metaobject.h"
#include "kvobjects/propops.h"
#include "kvobjects/serviceregistry.h"

namespace {

// State word bit of an object whose vanished properties were marked.
constexpr uint32_t kPruned = 1u << 16;
// Stored in a daemon word once a lookup has found no daemon. It differs from 0, which means not
// looked up yet, so the lookup is not repeated for that word.
constexpr intptr_t kNoDaemon = -1;

using kv::SameMessage;

// Shared by all caches in the process. The members start out null, and the value-change hooks
// below test each one before calling it, so an unset hook simply drops its step.
KvEntryPointKeyHooks g_ep_hooks{};

// ---- Index keys recorded per object ----------------------------------------------------
// The key set each object's values gave for an index when last recorded, so that a later
// change can remove exactly those keys. Kept in the object (KvCachedObj::IndexKeys), so
// that they go with it: the end of the transaction drops its objects, and an object freed
// and read again starts afresh from the values the server holds then.

using KeySet = KvIndexKeySets::Set;

// A private copy of count key records in one block.
KvKeyRecord** CopyKeys(int32_t count, KvKeyRecord* const* keys) {
  // The block holds the pointers first and the records behind them, so one free releases both.
  // With count 3 there are three pointers, then three records, and copy[2] points at records[2].
  // For count 0 one byte is requested, so that a null result means only that memory ran out.
  const size_t bytes = static_cast<size_t>(count) * (sizeof(KvKeyRecord*) + sizeof(KvKeyRecord));
  auto** copy = static_cast<KvKeyRecord**>(malloc(bytes == 0 ? 1 : bytes));
  if (copy == nullptr) return nullptr;
  auto* records = reinterpret_cast<KvKeyRecord*>(copy + count);
  for (int32_t i = 0; i < count; ++i) {
    records[i] = *keys[i];
    copy[i] = &records[i];
  }
  return copy;
}

// Records `set` as the object's keys for `index`; the object takes the set's block (freed
// here when it cannot).
KvStatus Keep(KvObjHandle* object, KvOid index, KeySet set) {
  // The set's block changes hands in this call whatever the outcome, so a caller must not free it
  // afterwards. Callers that still have to tell the index about the keys do so before calling,
  // because a failure here frees them.
  KvIndexKeySets* keys = object->RecordedIndexKeys();
  if (keys == nullptr) {
    free(set.keys);
    return KvSetError(STS_KORVANE_MEMORYFAULT);
  }
  keys->Put(index, set);
  return STS_KORVANE_SUCCESS;
}

KvStatus LoadIndex(KvObjCache* cache, KvOid oid, KvIndexObj** index) {
  KvObjHandle* object = nullptr;
  // The fetch succeeds for an object of any kind, so the cast is what proves that the oid names an
  // index. A caller can rely on a non-null index whenever the status is a success.
  const KvStatus st = cache->FetchObject(oid, &object, 0);
  if (!KV_STS_SUCCESS(st)) return st;
  *index = dynamic_cast<KvIndexObj*>(object);
  if (*index == nullptr) return KvSetErrorArgs(STS_KORVANE_INDEXEXPECTED, 1, object->DisplayName(cache, nullptr));
  return STS_KORVANE_SUCCESS;
}

void NoteIndexChanged(KvObjCache* cache, KvIndexObj* index) {
  // The list keeps each index once, in the order of its first change. DropOutdatedAddedKeys later
  // walks it to find the indexes whose added keys need a second look.
  auto& list = cache->IndexEntryObjects();
  for (KvObjHandle* entry : list) {
    if (entry == index) return;
  }
  list.push_back(index);
}

// The object's current key set for the index. *usable 0: the object has no entry in it;
// *skip 1: the key layer refused the values and the index is left alone.
KvStatus MakeObjectKeys(KvObjCache* cache, KvIndexObj* index, KvObjHandle* object, KeySet* out, int* usable,
                        int* skip) {
  int32_t n = 0;
  int32_t sizes[kKvMaxCriteria] = {};
  const KvValueSlot* values[kKvMaxCriteria] = {};
  *skip = 0;
  KvStatus st = index->ObjectKeyValues(cache, object, usable, &n, sizes, values);
  // When the object has no entry, the function returns before any key is made and *out stays as
  // the caller set it up. Callers therefore have to test usable before they use the keys, even
  // after a success.
  if (!KV_STS_SUCCESS(st) || !*usable) return st;
  st = index->MakeKeys(&out->count, &out->keys, n, sizes, values);
  if (KV_STS_SUCCESS(st)) return st;
  // A value of unsuitable length or a null pointer is no error for the change itself. It is turned
  // into a success with *skip set, and the callers then touch neither the index nor the keys
  // already recorded for it.
  if (SameMessage(st, STS_KVS_INVKEYLEN) || SameMessage(st, STS_KVS_NULLPTR)) {
    *skip = 1;
    return STS_KORVANE_SUCCESS;
  }
  return KvSetErrorArgs(STS_KORVANE_INTERNALERROR, 1, "incoherent call to kvs_index_key_segments");
}

// Indexes that are themselves new or deleted get no key upkeep: the functions that record,
// replace, add, remove or recheck keys all pass over them.
bool Skipped(const KvIndexObj* index) { return index->Has(kKvStNew) || index->Has(kKvStDeleted); }

KvClassObj* ClassOf(KvObjHandle* object) { return KvAsClassObject(object->Class()); }

bool IsAttributeOfClass(KvObjHandle* object, KvAttributeObj* att) {
  KvClassObj* cls = ClassOf(object);
  // An object without a class object passes the check, since there is no attribute list to hold
  // against it.
  return cls == nullptr || cls->AllAttributes().Contains(att->Oid()) != 0;
}

KvStatus NotAttributeOfClass(KvObjCache* cache, KvObjHandle* object, KvAttributeObj* att) {
  const char* class_name = object->Class() != nullptr ? KvPropOps::NameOf(cache, object->Class()) : "";
  return KvSetErrorArgs(STS_KORVANE_NOSUCHCLASSATT, 2, KvPropOps::NameOf(cache, att), class_name);
}

const KvPtrArray* IndexesOf(KvObjCache* cache, KvObjHandle* object, KvAttributeObj* att) {
  KvClassObj* cls = ClassOf(object);
  // A null result means there is nothing to keep up. The hooks test for it, and RecordIndexKeys
  // and ReplaceIndexKeys also accept it as an empty list.
  return cls != nullptr ? att->IndexesForClass(cache, cls) : nullptr;
}

// ---- The attribute's value-change hooks ------------------------------------------------

KvStatus BeforeRemoveHook(KvObjCache* cache, KvAttributeObj* att, KvObjHandle* object, const KvValueSlot* old) {
  // During a deletion the keys are not recorded here, because Remove has recorded them for all
  // indexes of the class before it set the bit. Otherwise they must be taken now, while the old
  // value is still in the slot.
  if (!object->Has(kKvStBeingDeleted)) {
    const KvPtrArray* indexes = IndexesOf(cache, object, att);
    if (indexes != nullptr) {
      const KvStatus st = KvPropOps::RecordIndexKeys(cache, object, indexes);
      if (!KV_STS_SUCCESS(st)) return st;
    }
  }
  return g_ep_hooks.before_remove != nullptr ? g_ep_hooks.before_remove(cache, att, object, old)
                                             : STS_KORVANE_SUCCESS;
}

// `indexes` are the indexes the attribute has in the object's class (IndexesOf).
KvStatus BeforeUpdateHook(KvObjCache* cache, KvAttributeObj* att, KvObjHandle* object, const KvValueSlot* old,
                          const KvValueSlot* next, const KvPtrArray* indexes) {
  // The keys are computed from the values the object holds at this moment, so this has to run
  // before the new value is put in the slot. Later the old keys could no longer be worked out.
  if (indexes != nullptr) {
    const KvStatus st = KvPropOps::RecordIndexKeys(cache, object, indexes);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  return g_ep_hooks.before_update != nullptr ? g_ep_hooks.before_update(cache, att, object, old, next)
                                             : STS_KORVANE_SUCCESS;
}

KvStatus RunAttributeDaemon(KvObjCache* cache, KvAttributeObj* property, int32_t event, KvOid object,
                            KvOid property_oid);

// After an update or a removal: dictionary keys, index keys, then the after daemon.
// `indexes` as for BeforeUpdateHook.
KvStatus AfterChangeHook(KvObjCache* cache, KvAttributeObj* att, KvObjHandle* object, bool removal,
                         const KvPtrArray* indexes) {
  // Suppressing daemons also turns off the dictionary and index key upkeep that follows, not only
  // the daemon. UndoValueChange makes the same test, so it does not take back keys that were never
  // changed.
  if (cache->DaemonsSuppressed()) return STS_KORVANE_SUCCESS;
  KvStatus st = g_ep_hooks.after_change != nullptr ? g_ep_hooks.after_change(cache, att, object)
                                                   : STS_KORVANE_SUCCESS;
  if (!KV_STS_SUCCESS(st)) return st;
  // While an object is being deleted its index keys are left alone value by value. Remove
  // withdraws the recorded sets in one go at its end, through RemoveIndexKeys.
  if (!removal || !object->Has(kKvStBeingDeleted)) {
    if (indexes != nullptr) {
      st = KvPropOps::ReplaceIndexKeys(cache, object, indexes);
      if (!KV_STS_SUCCESS(st)) return st;
    }
  }
  // The daemon comes last, so it runs with the dictionary and index keys already matching the new
  // value. If it fails, the status reaches SetValue or ResetValue, which then undo the change.
  return RunAttributeDaemon(cache, att, kKvEventAfterUpdate, object->Oid(), att->Oid());
}

// Puts a slot's change state back: the slot is no longer being updated.
void RestoreChangeState(KvObjHandle* object, KvOid attribute, uint32_t change_state) {
  // The slot is looked up again by attribute instead of being passed in, because a daemon that ran
  // in between may have moved the table.
  KvValueSlot* slot = object->MutableValueSlot(attribute);
  if (slot != nullptr) slot->SetChangeState(change_state);
}

// Takes back a value change whose after step failed: the previous value returns to the
// slot, the dictionary and index keys follow it back, and the slot's change state and the
// object's marks are put back. No daemon runs. The previous value is taken over.
void UndoValueChange(KvObjCache* cache, KvAttributeObj* att, KvObjHandle* object, KvValueSlot* previous,
                     uint32_t change_state, const KvChangeMarks& marks) {
  KvErrorRecordKeeper keep;
  KvValueSlot* own = object->MutableValueSlot(att->Oid());
  // Without a slot there is nowhere to put the old value back. It was handed over to this
  // function, so it is released here.
  if (own == nullptr) {
    previous->Release();
    return;
  }
  // The failed value is set aside before the slot is overwritten. The dictionary hook needs both,
  // now with the roles turned round: the failed value is the old one and the restored value the
  // next one.
  KvValueSlot undone = *own;
  own->type = previous->type;
  own->value = previous->value;
  if (!cache->DaemonsSuppressed()) {
    // The hooks work as a pair: after_change is called only when before_update is set and has
    // accepted the swap. Statuses from here on are not returned, since the caller already reports
    // the failure that led to the undo.
    if (g_ep_hooks.before_update != nullptr && g_ep_hooks.after_change != nullptr &&
        KV_STS_SUCCESS(g_ep_hooks.before_update(cache, att, object, &undone, own))) {
      g_ep_hooks.after_change(cache, att, object);
    }
    const KvPtrArray* indexes = IndexesOf(cache, object, att);
    if (indexes != nullptr) KvPropOps::ReplaceIndexKeys(cache, object, indexes);
  }
  // The hooks may have moved the table, so the slot is fetched afresh before its change state is
  // written. The failed value is released only now, after the last step that used it.
  own = object->MutableValueSlot(att->Oid());
  undone.Release();
  if (own != nullptr) own->SetChangeState(change_state);
  marks.Restore();
}

// Resets one value to the default, with daemons and hooks (shared by RemoveValue and the
// deletion of an object). A failure leaves the slot as it was.
KvStatus ResetValue(KvObjCache* cache, KvObjHandle* object, KvAttributeObj* att) {
  const KvOid a = att->Oid();
  KvValueSlot* slot = object->MutableValueSlot(a);
  if (slot == nullptr) return STS_KORVANE_SUCCESS;
  // A slot already being updated means that this call came from within a change of the same value,
  // for instance from its daemon. It is refused, as the outer change still relies on the slot.
  if (slot->ChangeState() == kKvChangeUpdating) return KvSetError(STS_KORVANE_INVALMODIF);
  const uint32_t change_state = slot->ChangeState();
  // The mark goes on before the daemon runs, so that a change of the same value from inside the
  // daemon is recognised and refused. Each way out of this function replaces the mark again.
  slot->MarkUpdating();
  KvStatus st = KvPropOps::RunDaemon(cache, att, kKvEventBeforeUpdate, object->Oid(), a);
  if (KV_STS_SUCCESS(st)) {
    slot = object->MutableValueSlot(a);  // the daemon may have grown the table
    st = BeforeRemoveHook(cache, att, object, slot);
  }
  if (!KV_STS_SUCCESS(st)) {
    RestoreChangeState(object, a, change_state);
    return st;
  }
  // The value is set aside, not released, until the after steps have passed.
  const KvChangeMarks marks(cache, object);
  // This is a plain copy of the slot, so both name the same value until the slot is overwritten
  // below. From then on previous holds it alone: UndoValueChange takes it over on failure, and
  // SetNull drops it on success.
  KvValueSlot previous = *slot;
  slot->type = KvNullValueType();
  slot->value.i64 = 1;
  st = AfterChangeHook(cache, att, object, true, IndexesOf(cache, object, att));
  if (!KV_STS_SUCCESS(st)) {
    UndoValueChange(cache, att, object, &previous, change_state, marks);
    return st;
  }
  previous.SetNull(cache->ObjectStream());
  // Fetched once more, since the after daemon may also have grown the table.
  slot = object->MutableValueSlot(a);
  if (slot != nullptr) slot->MarkModified();
  cache->MarkAttributesChanged(object);
  return st;
}

KvStatus CheckTypeCode(KvType type, const KvValueType** descriptor) {
  // The range is tested before the table is indexed, so a negative code or one from kKvTypeCount
  // up never reaches it. An empty table entry or a descriptor that does not validate gives the
  // same error, and *descriptor is written only on success.
  const KvValueType* found = type < 0 || type >= kKvTypeCount ? nullptr : KvValueTypeTable[type];
  if (found == nullptr || !KV_STS_SUCCESS(found->Validate())) {
    return KvSetErrorArgs(STS_KORVANE_INVALTYPE, 1, static_cast<int32_t>(type));
  }
  *descriptor = found;
  return STS_KORVANE_SUCCESS;
}

KvStatus CheckListType(KvType type, const KvValueType** descriptor) {
  KvStatus st = CheckTypeCode(type, descriptor);
  if (!KV_STS_SUCCESS(st)) return st;
  // IsList answers with a status used as yes or no. Its failure is replaced by an error that names
  // the type.
  if (!KV_STS_SUCCESS((*descriptor)->IsList())) {
    return KvSetErrorArgs(STS_KORVANE_TYPENOTALLOWED, 1, (*descriptor)->name());
  }
  return STS_KORVANE_SUCCESS;
}

}  // namespace

// The whole set is replaced at once, so a member left null in the new set switches off a hook that
// was set before.
void KvSetEntryPointKeyHooks(const KvEntryPointKeyHooks& hooks) { g_ep_hooks = hooks; }

// ---- Modification marks -------------------------------------------------------------------

namespace {

// These are the state bits that marking a change can alter, and the only ones KvChangeMarks saves
// and puts back. A bit outside the mask keeps whatever the change did to it.
constexpr uint32_t kMarkBits = kKvLoadMask | kKvStNew | kKvStCreationWritten | kKvStInUpdateList |
                               kKvStAttributesChanged | kKvStRelationshipsChanged;

// Drops the object's entries from position `from` on: those it gained since then (the
// lists only grow while a change runs, unless a flush emptied them, which leaves nothing
// of the change to drop).
void DropEntriesFrom(std::vector<KvObjHandle*>* list, const KvObjHandle* object, size_t from) {
  if (from >= list->size()) return;
  // Entries of other objects stay in their order. From position 2, the list A B A C A with object
  // A becomes A B A C without its last entry and without the one at position 2, that is A B C.
  list->erase(std::remove(list->begin() + static_cast<std::ptrdiff_t>(from), list->end(), object), list->end());
}

}  // namespace

// The list sizes serve as positions: whatever lies beyond them later was added after this moment.
// The marks must therefore be taken before the change calls MarkAttributesChanged, or Restore
// would keep entries that belong to the failed change.
KvChangeMarks::KvChangeMarks(KvObjCache* cache, KvObjHandle* object)
    : cache_(cache),
      object_(object),
      state_(object->State() & kMarkBits),
      update_entries_(cache->UpdateList().size()),
      changed_entries_(cache->ChangedObjects().size()) {}

void KvChangeMarks::Restore() const {
  // All bits of the mask are cleared before the saved ones are set. Setting alone would leave the
  // bits the object gained during the change, and it would seem to be in an update list from which
  // its entry is dropped just below.
  object_->ClearStateBits(kMarkBits);
  object_->SetStateBits(state_);
  DropEntriesFrom(&cache_->UpdateList(), object_, update_entries_);
  DropEntriesFrom(&cache_->ChangedObjects(), object_, changed_entries_);
}

// ---- Shared steps -------------------------------------------------------------------------

const char* KvPropOps::NameOf(KvObjCache* cache, KvObjHandle* object) {
  // An object may have no name of its own, in which case the display name stands in for it in
  // error texts.
  const char* own = object->OwnName(cache);
  return own != nullptr ? own : object->DisplayName(cache, nullptr);
}

KvStatus KvPropOps::CheckFrozen(KvObjCache* cache, KvObjHandle* object) {
  // Only the answer 1 counts as frozen; any other value lets the change go on.
  if (object->Freeze() == 1) {
    return KvSetErrorArgs(STS_KORVANE_FROZENOBJECT, 1, object->DisplayName(cache, nullptr));
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus KvPropOps::CheckModificationKind(KvContext* ctx, KvObjHandle* object) {
  if (ctx->DataAccessMode() != kKvModeSchema) return STS_KORVANE_SUCCESS;
  // Kind 1 stands for schema objects and 2 for instances. In schema mode the two cannot be mixed:
  // once an instance has been changed the kind is 2, and changing a class then fails with
  // STS_KORVANE_INVALMODIF. Any other kind value allows both.
  const bool schema = object->Kind() != kKvKindInstance;
  const int32_t kind = ctx->ModificationKind();
  if ((schema && kind == 2) || (!schema && kind == 1)) return KvSetError(STS_KORVANE_INVALMODIF);
  return STS_KORVANE_SUCCESS;
}

// Callers do this last, after the change has succeeded, so that a failed change does not fix the
// kind for those that follow.
void KvPropOps::NoteModification(KvContext* ctx, KvObjHandle* object) {
  if (ctx->DataAccessMode() != kKvModeSchema) return;
  ctx->SetModificationKind(object->Kind() != kKvKindInstance ? 1 : 2);
}

namespace {

// The daemon cached in *word (0: not resolved yet, kNoDaemon: none) run for event.
KvStatus RunDaemonWord(KvObjCache* cache, KvObjHandle* property, intptr_t* word, int32_t event, KvOid object,
                       KvOid property_oid) {
  if (*word == kNoDaemon) return STS_KORVANE_SUCCESS;
  // The lookup goes by predefined index and event. A property beyond the predefined range, or one
  // without a daemon name for the event, gets kNoDaemon in its word.
  if (*word == 0) {
    const char* name = property->PredefinedIndex() < kKvPredefinedCount
                           ? KvDaemonLookup(property->PredefinedIndex(), event)
                           : nullptr;
    if (name == nullptr) {
      *word = kNoDaemon;
      return STS_KORVANE_SUCCESS;
    }
    const KvServiceFunction function = KvServiceRegistry::Find(name, 0, KvServiceKind::kDaemon);
    // The word stays 0 here, so a daemon whose function is not registered yet is looked up again
    // at the next event instead of being taken as absent.
    if (function == nullptr) return KvSetErrorArgs(STS_KORVANE_NOSUCHFUNC, 1, name);
    *word = reinterpret_cast<intptr_t>(function);
  }
  const auto daemon = reinterpret_cast<KvAttributeHook>(*word);
  const KvStatus st = daemon(cache, 2, object, property_oid);
  // The check error is set in addition to the daemon's own status, which still goes back to the
  // caller unchanged.
  if (!KV_STS_SUCCESS(st)) KvSetCheckError();
  return st;
}

// The attribute's daemon for event; inline for the value setting, where most attributes
// have none.
inline KvStatus RunAttributeDaemon(KvObjCache* cache, KvAttributeObj* property, int32_t event, KvOid object,
                                   KvOid property_oid) {
  // A function the attribute was made with (the schema-mode hooks that keep the old
  // value) stands in place of the attached one.
  intptr_t* built_in = property->UpdateHookWord(event);
  // The word counts as a function only when it is neither 0 nor kNoDaemon. In both of those cases
  // the attached daemon is looked up instead.
  const bool has_built_in = built_in != nullptr && *built_in != 0 && *built_in != kNoDaemon;
  // Daemons are attached to predefined attributes only: any other attribute without a
  // function of its own has none, whatever the event.
  if (!has_built_in && property->PredefinedIndex() >= kKvPredefinedCount) return STS_KORVANE_SUCCESS;
  if (cache->DaemonsSuppressed()) return STS_KORVANE_SUCCESS;
  // Attributes resolve each time.
  intptr_t local = 0;
  // The local word starts at 0 on each call, so RunDaemonWord resolves an attached daemon afresh
  // and what it stores is lost on return. A built-in function sits in its word already and needs
  // no lookup.
  intptr_t* word = has_built_in ? built_in : &local;
  return RunDaemonWord(cache, property, word, event, object, property_oid);
}

}  // namespace

KvStatus KvPropOps::RunDaemon(KvObjCache* cache, KvAttributeObj* property, int32_t event, KvOid object,
                              KvOid property_oid) {
  return RunAttributeDaemon(cache, property, event, object, property_oid);
}

KvStatus KvPropOps::RunDaemon(KvObjCache* cache, KvObjHandle* property, int32_t event, KvOid object,
                              KvOid property_oid) {
  if (cache->DaemonsSuppressed()) return STS_KORVANE_SUCCESS;
  if (auto* att = KvAsAttributeObject(property)) return RunDaemon(cache, att, event, object, property_oid);
  // Relationships keep the resolved daemon per event.
  intptr_t local = 0;
  // An event without a field of its own, or a property that is not a relationship, falls back to
  // this local word and is resolved on each call.
  intptr_t* word = &local;
  if (auto* rel = KvAsRelationshipObject(property)) {
    // The word points into the relationship object itself, so the result that RunDaemonWord stores
    // there, a function or kNoDaemon, serves the later events of the same kind.
    switch (event) {
      case kKvEventBeforeAdd: word = &rel->daemon_before_add_; break;
      case kKvEventBeforeRemove: word = &rel->daemon_before_remove_; break;
      case kKvEventAfterAdd: word = &rel->daemon_after_add_; break;
      case kKvEventAfterRemove: word = &rel->daemon_after_remove_; break;
      default: break;
    }
  }
  return RunDaemonWord(cache, property, word, event, object, property_oid);
}

// ---- Index keys ---------------------------------------------------------------------------

KvStatus KvPropOps::RecordIndexKeys(KvObjCache* cache, KvObjHandle* object, const KvPtrArray* indexes) {
  // An oid of 0 ends the list even when Count is larger, and a null list means no indexes. The
  // other loops over index lists in these functions stop at 0 in the same way.
  for (int32_t i = 0; indexes != nullptr && i < indexes->Count() && indexes->At(i) != 0; ++i) {
    KvIndexObj* index = nullptr;
    KvStatus st = LoadIndex(cache, static_cast<KvOid>(indexes->At(i)), &index);
    if (!KV_STS_SUCCESS(st)) return st;
    if (Skipped(index)) continue;
    // The first recording stands. If a value goes from 5 to 7 while upkeep is suppressed and then
    // to 9, the recorded key stays 5, which is what has to be removed from the index; recording 7
    // over it would lose that.
    if (object->IndexKeys() != nullptr && object->IndexKeys()->Find(index->Oid()) != nullptr) continue;
    KeySet set;
    int usable = 0;
    int skip = 0;
    st = MakeObjectKeys(cache, index, object, &set, &usable, &skip);
    if (!KV_STS_SUCCESS(st)) return st;
    // Nothing is recorded when the object has no entry or its values were refused, so a later call
    // tries again.
    if (!usable || skip) continue;
    st = Keep(object, index->Oid(), set);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  return STS_KORVANE_SUCCESS;
}

// The recorded keys are swapped for those of the current values. When a value goes from 5 to 7,
// the recorded key 5 is noted as removed, and 7 is noted as added and recorded in its place. The
// next change to 9 then removes 7. Old keys can be removed only if they were recorded, so
// RecordIndexKeys has to run before the value changes.
KvStatus KvPropOps::ReplaceIndexKeys(KvObjCache* cache, KvObjHandle* object, const KvPtrArray* indexes) {
  for (int32_t i = 0; indexes != nullptr && i < indexes->Count() && indexes->At(i) != 0; ++i) {
    KvIndexObj* index = nullptr;
    KvStatus st = LoadIndex(cache, static_cast<KvOid>(indexes->At(i)), &index);
    if (!KV_STS_SUCCESS(st)) return st;
    if (Skipped(index)) continue;
    KeySet fresh;
    int usable = 0;
    int skip = 0;
    st = MakeObjectKeys(cache, index, object, &fresh, &usable, &skip);
    if (!KV_STS_SUCCESS(st)) return st;
    // With refused values the index keeps its old entry and the old recorded set stays too, so
    // both still agree for the next change.
    if (skip) continue;
    KvIndexKeySets* keys = object->IndexKeys();
    if (const KeySet* old = keys != nullptr ? keys->Find(index->Oid()) : nullptr) {
      // The index is told of the old keys before they are erased, because the set found belongs to
      // the object's records and goes with the erase.
      index->NoteRemovedKeys(old->count, old->keys, object->Oid());
      keys->Erase(index->Oid());
    }
    // An object that no longer has an entry loses its old keys above and gains none here. The
    // index still counts as changed, so it is noted below in either case.
    if (usable) {
      index->NoteAddedKeys(fresh.count, fresh.keys, object->Oid());
      st = Keep(object, index->Oid(), fresh);
      if (!KV_STS_SUCCESS(st)) return st;
    }
    NoteIndexChanged(cache, index);
  }
  return STS_KORVANE_SUCCESS;
}

// The keys come from the index's defaults and not from the object's values, so this suits an
// object that has no values of its own yet. They are recorded like any others, and the first value
// set later removes exactly these.
KvStatus KvPropOps::AddIndexKeys(KvObjCache* cache, KvObjHandle* object) {
  KvClassObj* cls = ClassOf(object);
  if (cls == nullptr) return STS_KORVANE_SUCCESS;
  const KvPtrArray& indexes = cls->Indexes();
  for (int32_t i = 0; i < indexes.Count() && indexes.At(i) != 0; ++i) {
    KvIndexObj* index = nullptr;
    const KvStatus st = LoadIndex(cache, static_cast<KvOid>(indexes.At(i)), &index);
    if (!KV_STS_SUCCESS(st)) return st;
    if (Skipped(index) || !index->HasDefaultKeys()) continue;
    int32_t count = 0;
    KvKeyRecord** borrowed = nullptr;
    index->DefaultKeys(&count, &borrowed);
    // The records are copied because the object has to own the block it records. The pointer array
    // from DefaultKeys is needed only for this copy and is freed right after it, also when the
    // copy failed.
    KvKeyRecord** keys = CopyKeys(count, borrowed);
    free(borrowed);
    if (keys == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
    // The index gets the keys before Keep takes them over, since Keep frees the block when it
    // cannot record the set.
    index->NoteAddedKeys(count, keys, object->Oid());
    NoteIndexChanged(cache, index);
    const KvStatus kept = Keep(object, index->Oid(), KeySet{count, keys});
    if (!KV_STS_SUCCESS(kept)) return kept;
  }
  return STS_KORVANE_SUCCESS;
}

// The recorded sets are used instead of the current values, because Remove calls this after the
// values have been reset and the old keys can no longer be worked out. An index without a recorded
// set is passed over.
KvStatus KvPropOps::RemoveIndexKeys(KvObjCache* cache, KvObjHandle* object) {
  KvClassObj* cls = ClassOf(object);
  if (cls == nullptr) return STS_KORVANE_SUCCESS;
  const KvPtrArray& indexes = cls->Indexes();
  for (int32_t i = 0; i < indexes.Count() && indexes.At(i) != 0; ++i) {
    KvIndexObj* index = nullptr;
    const KvStatus st = LoadIndex(cache, static_cast<KvOid>(indexes.At(i)), &index);
    if (!KV_STS_SUCCESS(st)) return st;
    if (Skipped(index)) continue;
    KvIndexKeySets* keys = object->IndexKeys();
    const KeySet* set = keys != nullptr ? keys->Find(index->Oid()) : nullptr;
    if (set == nullptr) continue;
    index->NoteRemovedKeys(set->count, set->keys, object->Oid());
    NoteIndexChanged(cache, index);
    // Erased last, as the set passed to NoteRemovedKeys lives in the object's records until then.
    keys->Erase(index->Oid());
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus KvPropOps::DropOutdatedAddedKeys(KvObjCache* cache) {
  // The list may grow while objects are read: walk it by position.
  for (size_t i = 0; i < cache->IndexEntryObjects().size(); ++i) {
    auto* index = dynamic_cast<KvIndexObj*>(cache->IndexEntryObjects()[i]);
    if (index == nullptr || Skipped(index)) continue;
    KvIndexEntryList& added = index->AddedKeys();
    // Outdated entries are only collected during the walk and removed after it. Removing them at
    // once would change the list whose positions the loop is counting through.
    std::vector<std::pair<KvKeyRecord, KvOid>> outdated;
    for (int32_t p = 0; p < added.EntryCount(); ++p) {
      const KvOid oid = added.OidAt(p);
      if (oid == 0) continue;
      KvObjHandle* object = cache->Lookup(oid);
      // An object marked deleted in the cache is settled without a fetch. Its entry is outdated,
      // just as for one the server does not find.
      const bool deleted = object != nullptr && object->Has(kKvStDeleted);
      KvStatus st = deleted ? STS_KORVANE_SUCCESS : cache->FetchObject(oid, &object, 0);
      if (deleted || SameMessage(st, STS_KORVANE_OBJECTNOTFOUND)) {
        outdated.emplace_back(*added.KeyAt(p), oid);
        continue;
      }
      if (!KV_STS_SUCCESS(st)) return st;
      KeySet now;
      int usable = 0;
      int skip = 0;
      st = MakeObjectKeys(cache, index, object, &now, &usable, &skip);
      if (!KV_STS_SUCCESS(st)) return st;
      if (skip) continue;
      // The current keys go into a list of their own with the index's key descriptor, and an added
      // entry stays only if that list contains it. If key 5 was added for object 42 whose value is
      // now 7, the list holds 7 and the entry for 5 is dropped. An object without an entry leaves
      // the list empty, so its added keys all go.
      KvIndexEntryList keys(&index->KeyDescriptor());
      if (usable) keys.AddMany(now.count, now.keys, oid);
      free(now.keys);
      if (!keys.Contains(*added.KeyAt(p), oid)) outdated.emplace_back(*added.KeyAt(p), oid);
    }
    for (const auto& [key, oid] : outdated) added.RemoveEntry(key, oid);
  }
  return STS_KORVANE_SUCCESS;
}

// ---- Reading values -----------------------------------------------------------------------

KvStatus KvPropOps::GetValue(KvContext* ctx, KvObjHandle* object, KvAttributeObj* att, KvType* type, void* buffer,
                             int32_t* rank, uint32_t* size, int* is_default, const KvValueTypeInfo* info) {
  // The size belongs to a copy into the buffer, so a buffer without it is refused. A size without
  // a buffer is allowed and asks only for the length of the data.
  if (buffer != nullptr && size == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  const KvValueSlot* own = object->ValueSlot(att->Oid());
  const KvValueSlot* value = object->EffectiveValue(ctx, att->Oid());
  // Without a valid value of its own the object answers with the effective value, and the caller
  // can tell so from is_default.
  const bool from_default = !own->IsValid();
  if (is_default != nullptr) *is_default = from_default ? 1 : 0;
  if (type != nullptr) *type = value->TypeCode();
  if (rank != nullptr) *rank = value->type->Rank(&value->value);
  KvStatus st = STS_KORVANE_SUCCESS;
  if (buffer != nullptr) {
    st = value->type->CopyOut(&value->value, buffer, size, ctx->ObjectStream(), info);
  } else if (size != nullptr) {
    *size = value->DataSize(info != nullptr ? info->encoding : 0);
  }
  // The class is checked late, and only when the copy failed or a default was used; a valid own
  // value that was read well needs no lookup. The output arguments may thus have been filled in
  // even though the call ends with STS_KORVANE_NOSUCHCLASSATT.
  if ((!KV_STS_SUCCESS(st) || from_default) && !IsAttributeOfClass(object, att)) {
    return NotAttributeOfClass(ctx, object, att);
  }
  return st;
}

KvStatus KvPropOps::MGetValue(KvContext* ctx, KvObjHandle* object, KvAttributeObj* att, KvType* type, void** copy,
                              int32_t* rank, int* is_default, const KvValueTypeInfo* info) {
  const KvValueSlot* own = object->ValueSlot(att->Oid());
  const KvValueSlot* value = object->EffectiveValue(ctx, att->Oid());
  const bool from_default = !own->IsValid();
  // Here the class check comes before anything is written, so a refused call leaves all output
  // arguments untouched. GetValue checks afterwards.
  if (from_default && !IsAttributeOfClass(object, att)) return NotAttributeOfClass(ctx, object, att);
  if (is_default != nullptr) *is_default = from_default ? 1 : 0;
  if (type != nullptr) *type = value->TypeCode();
  if (rank != nullptr) *rank = value->type->Rank(&value->value);
  if (copy != nullptr) *copy = value->type->Duplicate(&value->value, ctx->ObjectStream(), info);
  return STS_KORVANE_SUCCESS;
}

KvStatus KvPropOps::GetListElements(KvContext* ctx, KvObjHandle* object, KvAttributeObj* att, KvType type,
                                    uint32_t* count, void* buffer, int32_t start, const KvValueTypeInfo* info) {
  const KvValueType* descriptor = nullptr;
  KvStatus st = CheckListType(type, &descriptor);
  if (!KV_STS_SUCCESS(st)) return st;
  const KvValueSlot* own = object->ValueSlot(att->Oid());
  const KvValueSlot* value = object->EffectiveValue(ctx, att->Oid());
  const bool from_default = !own->IsValid();
  // The type asked for must be exactly that of the value; nothing is converted. The mismatch is
  // not returned at once, because the test further down may replace it with the error that the
  // attribute is not in the class.
  if (value->TypeCode() != type) {
    st = KvSetError(STS_KORVANE_TYPEMISMATCH);
  } else {
    // The descriptor takes the address of the pointer, so a local copy is passed and the caller's
    // own pointer stays as it is.
    void* out = buffer;
    st = value->type->GetListElements(&value->value, &out, count, start, ctx->ObjectStream(), info);
  }
  if ((!KV_STS_SUCCESS(st) || from_default) && !IsAttributeOfClass(object, att)) {
    return NotAttributeOfClass(ctx, object, att);
  }
  return st;
}

KvStatus KvPropOps::GetDimension(KvContext* ctx, KvObjHandle* object, KvAttributeObj* att, int32_t rank_index,
                                 uint32_t* dimension) {
  // A negative index would read before the dimension sizes.
  if (rank_index < 0 || rank_index >= kKvMaxRank) {
    return KvSetErrorArgs(STS_KORVANE_INVALRANKINDEX, 2, rank_index, kKvMaxRank - 1);
  }
  // The index is checked above only against the largest rank there can be. Whether the value at
  // hand has that many dimensions is left to DimensionAt.
  if (!IsAttributeOfClass(object, att)) return NotAttributeOfClass(ctx, object, att);
  const KvValueSlot* value = object->EffectiveValue(ctx, att->Oid());
  return value->type->DimensionAt(&value->value, rank_index, dimension);
}

// ---- Changing values ----------------------------------------------------------------------

KvStatus KvPropOps::SetValue(KvContext* ctx, KvObjHandle* object, KvAttributeObj* att, KvType type,
                             const void* value, int32_t rank, const uint32_t* dims, int32_t encoding) {
  const KvValueType* descriptor = nullptr;
  KvStatus st = CheckTypeCode(type, &descriptor);
  if (!KV_STS_SUCCESS(st)) return st;
  // A rank counts dimensions, so kKvMaxRank itself is allowed, and 0 means no dimensions.
  // GetDimension takes an index instead and stops one short of it.
  if (rank < 0 || rank > kKvMaxRank) return KvSetErrorArgs(STS_KORVANE_INVALRANK, 2, rank, kKvMaxRank);
  st = descriptor->CheckRank(value, rank, dims);
  // A bad dimension is let through here and reported further down, where the error can name the
  // attribute and the object. Any other failure ends the call at once.
  if (!KV_STS_SUCCESS(st) && !SameMessage(st, STS_KORVANE_INVALDIM)) {
    static const KvStatus kPassed[] = {STS_KORVANE_INCOMPRANKVALUE, STS_KORVANE_INVALTIMEINTERVAL,
                                       STS_KORVANE_INVALTIMESTAMP,  STS_KORVANE_INVALTYPE,
                                       STS_KORVANE_NOTASCII,        STS_KORVANE_NULLPOINTER,
                                       STS_KORVANE_NUMERICOVERFLOW, STS_KORVANE_INVALNUMFORMAT};
    // The descriptor answers without a text; the failure is reported with its own, so
    // that no earlier call's text stands for it.
    if (SameMessage(st, STS_KORVANE_INVALTYPE)) return KvSetErrorArgs(STS_KORVANE_INVALTYPE, 1, type);
    for (KvStatus passed : kPassed) {
      if (SameMessage(st, passed)) return KvSetError(passed);
    }
    return KvSetErrorArgs(STS_KORVANE_INTERNALERROR, 1, "Unknown status");
  }
  // Every other failure has returned by now, so an unsuccessful status can only mean a bad
  // dimension.
  bool zero_dimension = !KV_STS_SUCCESS(st);
  if (rank > 0 && dims == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  // A dimension of 0 is refused as well: rank 2 with sizes 3 and 0 ends in STS_KORVANE_INVALDIM.
  // The test for null just above must come first, as the sizes are read here.
  for (int32_t i = 0; i < rank && !zero_dimension; ++i) zero_dimension = dims[i] == 0;
  if (zero_dimension) {
    return KvSetErrorArgs(STS_KORVANE_INVALDIM, 3, NameOf(ctx, att), object->DisplayName(ctx, nullptr),
                          kKvMaxDimension);
  }
  st = CheckFrozen(ctx, object);
  if (!KV_STS_SUCCESS(st)) return st;
  if (!IsAttributeOfClass(object, att)) return NotAttributeOfClass(ctx, object, att);
  st = CheckModificationKind(ctx, object);
  if (!KV_STS_SUCCESS(st)) return st;

  const KvOid a = att->Oid();
  KvValueSlot* own = object->MutableValueSlot(a);
  // A daemon that sets the very attribute it was called for would start the change over again. The
  // updating state, put on before the daemon runs, is what reveals this.
  if (own != nullptr && own->ChangeState() == kKvChangeUpdating) return KvSetError(STS_KORVANE_RECURSIVESETVALUE);
  if (own == nullptr) {
    own = object->AddValueSlot(a, kKvNull, 0);
    if (own == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
    own->SetNull(ctx->ObjectStream());  // no value yet, not an explicit null
  }
  // Kept for the failure paths, which put this state back so that the slot does not stay marked as
  // updating and refuse later changes.
  const uint32_t change_state = own->ChangeState();
  own->MarkUpdating();
  st = RunAttributeDaemon(ctx, att, kKvEventBeforeUpdate, object->Oid(), a);
  if (!KV_STS_SUCCESS(st)) {
    RestoreChangeState(object, a, change_state);
    return st;
  }
  // The daemon may have set other attributes and so moved the table, which makes the earlier
  // pointer unusable.
  own = object->MutableValueSlot(a);
  // The new value is built beside the slot. If the assignment or a before hook fails, only this
  // copy has to be released and the old value has not been touched.
  KvValueSlot fresh;
  fresh.Init(a, descriptor, 0);
  st = descriptor->Assign(&fresh.value, value, rank, dims, ctx->ObjectStream(), encoding);
  // The attribute's indexes in the class, for the hooks before and after the change.
  const KvPtrArray* indexes = KV_STS_SUCCESS(st) ? IndexesOf(ctx, object, att) : nullptr;
  if (KV_STS_SUCCESS(st)) st = BeforeUpdateHook(ctx, att, object, own, &fresh, indexes);
  if (!KV_STS_SUCCESS(st)) {
    fresh.Release();
    RestoreChangeState(object, a, change_state);
    return st;
  }
  // The old value is kept aside until the after steps have passed, so that their failure
  // can put it back.
  const KvChangeMarks marks(ctx, object);
  KvValueSlot previous = *own;
  // The slot takes over the new value, so fresh is not released from here on. Either the slot
  // keeps it or UndoValueChange disposes of it.
  own->type = fresh.type;
  own->value = fresh.value;
  // This comes after the marks were taken, so that Restore can remove the bits and list entries it
  // adds if an after step fails.
  ctx->MarkAttributesChanged(object);
  st = AfterChangeHook(ctx, att, object, false, indexes);
  if (!KV_STS_SUCCESS(st)) {
    UndoValueChange(ctx, att, object, &previous, change_state, marks);
    return st;
  }
  previous.Release();
  own = object->MutableValueSlot(a);
  if (own != nullptr) own->SetChangeState(kKvChangeSet);
  NoteModification(ctx, object);
  return STS_KORVANE_SUCCESS;
}

KvStatus KvPropOps::SetListElements(KvContext* ctx, KvObjHandle* object, KvAttributeObj* att, KvType type,
                                    const void* values, uint32_t count, int32_t start, int discard) {
  const KvValueType* descriptor = nullptr;
  KvStatus st = CheckListType(type, &descriptor);
  if (!KV_STS_SUCCESS(st)) return st;
  st = CheckFrozen(ctx, object);
  if (!KV_STS_SUCCESS(st)) return st;
  if (!IsAttributeOfClass(object, att)) return NotAttributeOfClass(ctx, object, att);
  if (KvClassObj* cls = ClassOf(object)) {
    // This path runs no daemon and no dictionary or index hook, unlike SetValue. The attribute is
    // therefore asked, for this class, whether its value may be changed in pieces.
    st = att->AllowsSliceUpdate(ctx, cls);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  st = CheckModificationKind(ctx, object);
  if (!KV_STS_SUCCESS(st)) return st;
  // The elements are checked as a whole value's are, before anything changes.
  st = descriptor->CheckElements(values, count);
  if (!KV_STS_SUCCESS(st)) return KvSetError(st);

  KvValueBuffer* stream = ctx->ObjectStream();
  KvValueSlot* own = object->MutableValueSlot(att->Oid());
  // With no slot yet, the list is completed in a local value and the slot added only afterwards. A
  // failure then leaves no half-made slot in the object.
  if (own == nullptr) {
    KvValueSlot fresh;
    fresh.Init(att->Oid(), type, 0);
    st = fresh.type->Assign(&fresh.value, nullptr, 0, nullptr, stream, 0);
    if (KV_STS_SUCCESS(st)) st = fresh.type->SetListElements(&fresh.value, values, count, start, discard, stream);
    if (!KV_STS_SUCCESS(st)) {
      fresh.Release();
      return st;
    }
    own = object->AddValueSlot(att->Oid(), type, 0);
    if (own == nullptr) {
      fresh.Release();
      return KvSetError(STS_KORVANE_MEMORYFAULT);
    }
    own->type = fresh.type;
    own->value = fresh.value;
  } else {
    if (own->ChangeState() == kKvChangeUpdating) return KvSetError(STS_KORVANE_RECURSIVESETVALUE);
    if (own->TypeCode() != type) {
      // Elements of another type can only start a new list, so start must be 0, and a value that
      // is not null also needs discard. For an integer list given strings at start 0, discard 0
      // fails with STS_KORVANE_TYPEMISMATCH and discard 1 replaces the list. At start 3 both fail.
      if (start != 0 || (own->TypeCode() != kKvNull && !discard)) return KvSetError(STS_KORVANE_TYPEMISMATCH);
      // A block made for one element type never holds another: start afresh.
      own->Release();
      own->type = descriptor;
      own->value.i64 = 0;
      st = descriptor->Assign(&own->value, nullptr, 0, nullptr, stream, 0);
      if (!KV_STS_SUCCESS(st)) return st;
    }
    st = own->type->SetListElements(&own->value, values, count, start, discard, stream);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  ctx->MarkAttributesChanged(object);
  own->SetChangeState(kKvChangeSet);
  NoteModification(ctx, object);
  return STS_KORVANE_SUCCESS;
}

KvStatus KvPropOps::RemoveValue(KvContext* ctx, KvObjHandle* object, KvAttributeObj* att) {
  KvStatus st = CheckFrozen(ctx, object);
  if (!KV_STS_SUCCESS(st)) return st;
  if (!IsAttributeOfClass(object, att)) return NotAttributeOfClass(ctx, object, att);
  st = CheckModificationKind(ctx, object);
  if (!KV_STS_SUCCESS(st)) return st;
  KvValueSlot* own = object->MutableValueSlot(att->Oid());
  // Tested here although ResetValue has its own test, because the caller gets
  // STS_KORVANE_RECURSIVESETVALUE from this one and STS_KORVANE_INVALMODIF from the other.
  if (own != nullptr && own->ChangeState() == kKvChangeUpdating) return KvSetError(STS_KORVANE_RECURSIVESETVALUE);
  // A value that comes only from the default cannot be removed. This covers both a missing slot
  // and one that is present but holds no value.
  if (own == nullptr || !own->IsValid()) {
    return KvSetErrorArgs(STS_KORVANE_NOVALUE, 2, NameOf(ctx, att), object->DisplayName(ctx, nullptr));
  }
  st = ResetValue(ctx, object, att);
  if (KV_STS_SUCCESS(st)) NoteModification(ctx, object);
  return st;
}

// ---- Objects ------------------------------------------------------------------------------

KvStatus KvPropOps::Remove(KvContext* ctx, KvObjHandle* object) {
  KvStatus st = CheckFrozen(ctx, object);
  if (!KV_STS_SUCCESS(st)) return st;
  st = CheckModificationKind(ctx, object);
  if (!KV_STS_SUCCESS(st)) return st;
  // The bit records that vanished properties were already dealt with, so the pruning is not
  // repeated for this object.
  if (!object->Has(kPruned)) {
    st = object->PruneMissingProperties(ctx);
    if (!KV_STS_SUCCESS(st)) return st;
    object->SetStateBits(kPruned);
  }
  KvClassObj* cls = ClassOf(object);
  if (cls != nullptr) {
    // Keys of all the class's indexes are recorded while every value is still in place.
    // RemoveIndexKeys at the end depends on them, as the values are reset in between.
    st = RecordIndexKeys(ctx, object, &cls->Indexes());
    if (!KV_STS_SUCCESS(st)) return st;
  }
  // From here on the value hooks leave the index keys alone, both before and after each reset.
  // Setting the bit before the recording above would not matter to it, but setting it after the
  // resets would replace keys value by value.
  object->SetStateBits(kKvStBeingDeleted);

  // Oids are collected first and the resets done in a second pass. The daemons run by a reset may
  // grow the slot table, so neither slot pointers nor the walk over the table could be relied on
  // while resetting.
  std::vector<KvOid> attributes;
  for (int32_t i = 0; object->Values() != nullptr && i < object->Values()->Count(); ++i) {
    KvValueSlot* slot = object->Values()->At(i);
    // A slot of a vanished property is only emptied. It has no attribute left whose hooks or
    // daemons could run, so it is not collected.
    if (slot->ChangeState() == kKvChangeGone) {
      slot->SetNull(ctx->ObjectStream());
      continue;
    }
    if (slot->ChangeState() == kKvChangeUpdating) return KvSetError(STS_KORVANE_INVALMODIF);
    KvObjHandle* att = nullptr;
    st = ctx->LoadProperty(slot->attribute, &att);
    if (!KV_STS_SUCCESS(st)) return st;
    auto* attribute = KvAsAttributeObject(att);
    if (attribute == nullptr) continue;
    st = BeforeRemoveHook(ctx, attribute, object, slot);
    if (!KV_STS_SUCCESS(st)) return st;
    attributes.push_back(slot->attribute);
  }
  std::vector<KvOid> relationships;
  for (int32_t i = 0; object->Relationships() != nullptr && i < object->Relationships()->Count(); ++i) {
    KvRelValue* value = object->Relationships()->At(i);
    if (value->ChangeState() == kKvChangeModified) continue;
    // Values of a vanished relationship are just marked as modified, and those already marked so
    // are passed over. Only the rest are checked here and emptied below.
    if (value->ChangeState() == kKvChangeGone) {
      value->SetChangeState(kKvChangeModified);
      continue;
    }
    st = value->CheckModifiable(ctx, object);
    if (!KV_STS_SUCCESS(st)) return st;
    relationships.push_back(value->Relationship());
  }
  for (KvOid a : attributes) {
    KvObjHandle* att = nullptr;
    st = ctx->LoadProperty(a, &att);
    if (!KV_STS_SUCCESS(st)) return st;
    // The cast needs no test, since the first pass collected only oids whose property proved to be
    // an attribute.
    st = ResetValue(ctx, object, static_cast<KvAttributeObj*>(att));
    if (!KV_STS_SUCCESS(st)) return st;
  }
  ctx->MarkAttributesChanged(object);
  // Relationships are emptied after the attributes have been reset, again by oid, since emptying
  // one may change the table it lives in.
  for (KvOid r : relationships) {
    KvObjHandle* rel = nullptr;
    st = ctx->LoadProperty(r, &rel);
    if (!KV_STS_SUCCESS(st)) return st;
    auto* relationship = KvAsRelationshipObject(rel);
    if (relationship == nullptr) continue;
    st = EmptyRelationship(ctx, object, relationship);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  ctx->MarkRelationshipsChanged(object);
  const KvOid oid = object->Oid();
  if (cls != nullptr) cls->NoteDeletedInstances(ctx, 1, &oid);
  object->SetStateBits(kKvStDeleted);
  // The keys recorded before the resets are withdrawn now. This step looks only at whether the
  // index is new or deleted, so the object's own deleted bit, set just above, does not stop it.
  st = RemoveIndexKeys(ctx, object);
  object->ClearStateBits(kKvStBeingDeleted);
  if (KV_STS_SUCCESS(st)) NoteModification(ctx, object);
  return st;
}

KvStatus KvPropOps::CheckObject(KvObjCache* cache, KvObjHandle* object) {
  // An object without recorded changes has nothing to check, and a deleted one is no longer held
  // to its rules.
  if (!object->Has(kKvStAttributesChanged | kKvStRelationshipsChanged) || object->Has(kKvStDeleted)) {
    return STS_KORVANE_SUCCESS;
  }
  KvStatus st = object->PruneMissingProperties(cache);
  if (!KV_STS_SUCCESS(st)) return st;
  object->SetStateBits(kPruned);
  if (object->Kind() == kKvKindObject) {
    return KvSetErrorArgs(STS_KORVANE_METASCHEMAOBJECT, 1, NameOf(cache, object));
  }
  if (object->Kind() == kKvKindType) {
    // An unchanged type of an attribute: that attribute's rules decide.
    const KvRelValue* of = object->RelValue(cache->PredefinedOid(kKvPdAttributeTypeOf));
    // The link counts as unchanged only if its flags are not 0 and its state is neither set nor
    // modified. Otherwise the attribute is not consulted and only the type's own check runs.
    const bool unchanged = of != nullptr && of->Flags() != 0 && of->ChangeState() != kKvChangeSet &&
                           of->ChangeState() != kKvChangeModified;
    if (unchanged && of->Successors().Count() > 0) {
      KvObjHandle* attribute = nullptr;
      st = cache->FetchObject(static_cast<KvOid>(of->Successors().At(0)), &attribute, 0);
      if (KV_STS_SUCCESS(st)) st = attribute->Check(cache);
      // A missing attribute is tolerated, so the type is then judged by its own check below. Any
      // other failure of the attribute is returned in place of that check.
      if (!KV_STS_SUCCESS(st) && !SameMessage(st, STS_KORVANE_OBJECTNOTFOUND)) return st;
    }
  }
  return object->Check(cache);
}

KvStatus KvPropOps::CheckProperty(KvContext* ctx, KvObjHandle* object, KvObjHandle* property) {
  if (auto* att = KvAsAttributeObject(property)) {
    // The effective value is checked, so an attribute without a value of its own is judged by its
    // default.
    return att->CheckValue(ctx, object->EffectiveValue(ctx, att->Oid()), object);
  }
  if (auto* rel = KvAsRelationshipObject(property)) {
    KvRelValue* value = object->RelValue(rel->Oid());
    // A relationship never set for this object has no value record. The shared empty one stands
    // in, so that the check runs on an empty value instead of a null pointer.
    return rel->CheckValue(ctx, value != nullptr ? value : KvSharedEmptyRelValue(), object);
  }
  return KvSetErrorArgs(STS_KORVANE_PROPERTYEXPECTED, 1, NameOf(ctx, property));
}

KvStatus KvPropOps::IsPredefined(KvObjHandle* object, int* flag) {
  if (flag == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  *flag = object->Has(kKvStPredefined) ? 1 : 0;
  return STS_KORVANE_SUCCESS;
}

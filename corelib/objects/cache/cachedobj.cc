// Client objects, value slots and relationship values.
#include "kvobjects/cachedobj.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kvbase/largeblocks.h"
#include "kvobjects/metaobject.h"
#include "kvobjects/objcache.h"

#if defined(__SANITIZE_ADDRESS__)
#define KV_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test sits in a nested #if because a preprocessor without __has_feature would reject the call
// even behind defined() in the same condition.
#define KV_POOL_ASAN 1
#endif
#endif

#ifdef KV_POOL_ASAN
#include <sanitizer/asan_interface.h>
#define KV_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define KV_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
// The arguments are still evaluated and cast to void, so variables computed just for poisoning
// cause no unused warnings.
#define KV_POISON(address, size) ((void)(address), (void)(size))
#define KV_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

// ---- Value slots ---------------------------------------------------------------------

void KvValueSlot::Init(KvOid attribute_oid, KvType type_code, uint32_t flags) {
  Init(attribute_oid, KvValueTypeOf(type_code), flags);
}

// A value word of 0 means nothing is held, and 1 under the KV_NULL descriptor means null; neither
// has anything to free. The word is zeroed afterwards, so a second Release does nothing, but the
// descriptor stays as it was.
void KvValueSlot::Release() {
  if (value.i64 != 0 && !IsNull()) type->Free(&value);
  value.i64 = 0;
}

void KvValueSlot::SetNull(KvValueBuffer* buffer) {
  if (value.i64 != 0 && !IsNull()) {
    // A list the server holds is emptied there before the slot lets go of it.
    if (type->IsList() == STS_KORVANE_SUCCESS) type->SetListElements(&value, nullptr, 0, 0, 1, buffer);
    // Free has to run while type is still the descriptor that owns the value; the null descriptor
    // goes in afterwards.
    type->Free(&value);
  }
  // IsNull tests both fields: an integer slot holding 1 is a real value, while 1 under the KV_NULL
  // descriptor is null.
  type = KvNullValueType();
  value.i64 = 1;
}

const KvValueSlot* KvSharedEmptySlot() {
  static const KvValueSlot empty = [] {
    KvValueSlot slot;
    slot.attribute = 0;
    slot.state = 0;
    slot.type = KvNullValueType();
    slot.value.i64 = 1;
    return slot;
  }();
  return &empty;
}

// ---- Value table ---------------------------------------------------------------------

namespace {

// Makes room for one more item in a malloc'ed array, doubling its capacity (from 4) so
// that filling a table item by item costs linear time. False (array unchanged) when out
// of memory.
template <typename T>
bool RoomForOneMore(T** items, int32_t count, int32_t* capacity) {
  if (count < *capacity) return true;
  const int32_t wanted = *capacity < 4 ? 4 : *capacity * 2;
  // The result is kept apart from *items because a failed realloc leaves the old block allocated,
  // and overwriting the pointer would lose it. The first growth passes null, which realloc treats
  // as malloc. Items are moved as bytes, so T must allow that.
  void* grown = std::realloc(*items, static_cast<size_t>(wanted) * sizeof(T));
  if (grown == nullptr) return false;
  *items = static_cast<T*>(grown);
  *capacity = wanted;
  return true;
}

}  // namespace

KvValueTable::~KvValueTable() {
  for (int32_t i = 0; i < count_; ++i) slots_[i].Release();
  if (!IsInline()) std::free(slots_);
}

// Capacity goes 4, 8, 16 and so on. Slots move when it grows, so a slot pointer taken before an
// Add must be looked up again after it.
bool KvValueTable::Grow() {
  if (count_ < capacity_) return true;
  const int32_t wanted = capacity_ * 2;
  const size_t bytes = static_cast<size_t>(wanted) * sizeof(KvValueSlot);
  KvValueSlot* grown = nullptr;
  // The inline slots are part of the table object and cannot be passed to realloc, so the first
  // growth copies them into a fresh block. Later growths let realloc move the block.
  if (IsInline()) {
    grown = static_cast<KvValueSlot*>(std::malloc(bytes));
    if (grown != nullptr) std::memcpy(grown, slots_, static_cast<size_t>(count_) * sizeof(KvValueSlot));
  } else {
    grown = static_cast<KvValueSlot*>(std::realloc(slots_, bytes));
  }
  if (grown == nullptr) return false;
  slots_ = grown;
  capacity_ = wanted;
  return true;
}

KvValueTable* KvValueTable::ShallowCopy() const {
  KvValueTable* copy = new (std::nothrow) KvValueTable();
  if (copy == nullptr) return nullptr;
  if (count_ > kInlineSlots) {
    copy->slots_ = static_cast<KvValueSlot*>(std::malloc(count_ * sizeof(KvValueSlot)));
    if (copy->slots_ == nullptr) {
      // Points the still empty copy back at its inline slots; with count_ at 0 the destructor then
      // finds no values to release and no block to free.
      copy->slots_ = copy->inline_;
      delete copy;
      return nullptr;
    }
    // The block fits the slots exactly: a copy of 6 slots has capacity 6, and its next Add grows
    // it to 12.
    copy->capacity_ = count_;
  }
  std::memcpy(copy->slots_, slots_, count_ * sizeof(KvValueSlot));
  copy->count_ = count_;
  return copy;
}

void KvValueTable::Forget() {
  if (!IsInline()) std::free(slots_);
  slots_ = inline_;
  count_ = 0;
  capacity_ = kInlineSlots;
}

// An inline source has to be copied, since its slots live inside the other table, while a heap
// block simply changes hands. The opening Forget does not release values, so values still held
// here would be lost.
void KvValueTable::TakeSlotsOf(KvValueTable* other) {
  Forget();
  if (other->IsInline()) {
    std::memcpy(inline_, other->inline_, static_cast<size_t>(other->count_) * sizeof(KvValueSlot));
  } else {
    slots_ = other->slots_;
    capacity_ = other->capacity_;
  }
  count_ = other->count_;
  // Detaching the block first matters: Forget would otherwise free memory that this table has just
  // taken over.
  other->slots_ = other->inline_;
  other->Forget();
}

void KvValueTable::Clear() {
  for (int32_t i = 0; i < count_; ++i) slots_[i].Release();
  Forget();
}

// ---- Relationship values -------------------------------------------------------------

KvRelValue::KvRelValue(KvOid relationship, uint32_t flags)
    : relationship_(relationship), state_(flags & 0xFu) {}

KvRelValue::~KvRelValue() { std::free(copy_); }

// The recorded changes are left as they are. If a push fails, the list keeps the successors added
// so far and the value is not marked complete by this call.
bool KvRelValue::InitPredefined(int32_t count, const KvOid* successors) {
  members_.reset();
  successors_.Release();
  for (int32_t i = 0; i < count; ++i) {
    if (!successors_.Push(successors[i])) return false;
  }
  SetComplete();
  return true;
}

bool KvRelValue::AddSuccessor(KvOid successor, KvRelStep* step) {
  return InsertSuccessor(successor, 3, 0, step);
}

bool KvRelValue::InsertSuccessor(KvOid successor, int32_t where, KvOid other, KvRelStep* step) {
  KvRelStep done;
  done.successor = successor;
  done.added = true;
  // The step is filled in before anything changes, so a caller that sees a failure from the list
  // itself gets list_at -1 and noted false, and TakeBack then has nothing to undo.
  if (step != nullptr) *step = done;
  if (IsComplete()) {
    // First, or right after other (last when other is absent): growth by one item, as
    // Prepend and InsertAfter; appending grows by the normal policy.
    int32_t at = successors_.Count();
    bool placed = false;
    if (where == 1 || where == 2) {
      const int32_t key = where == 2 ? successors_.Find(other) : -1;
      // With the list [5, 7, 9] and other 7, key is 1 and the new successor goes to 2, giving [5,
      // 7, new, 9]. An absent other leaves at on 3, the end.
      at = where == 1 ? 0 : key >= 0 ? key + 1 : at;
      placed = successors_.InsertAt(at, successor);
    } else {
      placed = successors_.Push(successor);
    }
    if (!placed) return false;
    done.list_at = at;
    NoteMember(successor, 1);
  }
  // The list has already changed here. If the change lists cannot take the addition, the step
  // still carries list_at with noted false, so TakeBack can undo the list half alone.
  done.noted = changes_.NoteAdded(successor, &done.cancelled_at);
  if (step != nullptr) *step = done;
  return done.noted;
}

// The first occurrence goes when the successor is listed more than once. A successor that is not
// in the list, or a list that is not complete, still gets the removal recorded, with list_at left
// at -1.
bool KvRelValue::RemoveSuccessor(KvOid successor, KvRelStep* step) {
  KvRelStep done;
  done.successor = successor;
  if (IsComplete()) {
    done.list_at = successors_.Find(successor);
    if (done.list_at >= 0) {
      successors_.RemoveAt(done.list_at);
      NoteMember(successor, -1);
    }
  }
  done.noted = changes_.NoteRemoved(successor, &done.cancelled_at);
  if (step != nullptr) *step = done;
  return done.noted;
}

// Order matters. Removing 8 and then 9 from [7, 8, 9] records place 1 twice. Taken back last
// first, 9 returns at 1 and 8 at 1, which restores [7, 8, 9]; the other way round the list would
// end as [7, 9, 8].
bool KvRelValue::TakeBack(const KvRelStep& step) {
  const KvOid oid = step.successor;
  if (step.noted) {
    const bool undone = step.added ? changes_.TakeBackAdded(oid, step.cancelled_at)
                                   : changes_.TakeBackRemoved(oid, step.cancelled_at);
    if (!undone) return false;
  }
  if (step.list_at < 0) return true;
  if (step.added) {
    // The recorded place is tried first because of duplicates: if an addition made [4, 8, 4] with
    // list_at 2, the last 4 must go, whereas Find would answer the first one.
    const int32_t at = step.list_at < successors_.Count() && static_cast<KvOid>(successors_.At(step.list_at)) == oid
                           ? step.list_at
                           : successors_.Find(oid);
    if (at >= 0) {
      successors_.RemoveAt(at);
      NoteMember(oid, -1);
    }
    return true;
  }
  // The place is capped at the current length, so a removal recorded at 5 goes back at the end of
  // a list of 3.
  if (!successors_.InsertAt(std::min(step.list_at, successors_.Count()), oid)) return false;
  NoteMember(oid, 1);
  return true;
}

namespace {

// Lists shorter than this are searched item by item.
constexpr int32_t kIndexedFrom = 64;
// Tails shorter than this are removed one successor after another.
constexpr int32_t kRemovedAtOnceFrom = 32;

}  // namespace

// The index is built on the first lookup that meets 64 or more successors. If the list later
// shrinks below that, lookups search it directly again, while NoteMember goes on maintaining the
// index for when it grows back.
bool KvRelValue::Contains(KvOid successor) const {
  if (successors_.Count() < kIndexedFrom) return successors_.Contains(successor) != 0;
  if (members_ == nullptr) {
    members_ = std::make_unique<std::unordered_map<KvOid, int32_t>>();
    members_->reserve(static_cast<size_t>(successors_.Count()));
    // Occurrences are counted rather than just noted: [7, 9, 7] gives 7 a count of 2, so removing
    // one 7 still leaves it a member.
    for (int32_t i = 0; i < successors_.Count(); ++i) ++(*members_)[static_cast<KvOid>(successors_.At(i))];
  }
  return members_->count(successor) != 0;
}

void KvRelValue::NoteMember(KvOid successor, int32_t change) const {
  if (members_ == nullptr) return;
  const auto it = members_->try_emplace(successor, 0).first;
  it->second += change;
  // Contains asks whether the key exists and ignores the count, so an entry that falls to 0 must
  // be erased or the successor would still be reported as present.
  if (it->second <= 0) members_->erase(it);
}

bool KvRelValue::RemoveSuccessorsFrom(std::vector<KvRelStep>* steps) {
  SetChangeState(kKvChangeModified);
  std::free(copy_);
  // The copy is taken before any removal because each one shifts the list; the loop below walks
  // the copy and can remove from the list meanwhile.
  copy_ = successors_.CopyOutOids();
  copy_count_ = copy_ == nullptr ? 0 : successors_.Count();
  // CopyOutOids gives null for an empty list too, so null counts as a failure when there were
  // successors to copy.
  if (successors_.Count() > 0 && copy_ == nullptr) return false;
  // A negative start counts as 0 and one past the end is cut to the length: start 10 with 6
  // successors gives 6, and nothing is removed.
  const int32_t start = std::min(removal_start_ < 0 ? 0 : removal_start_, copy_count_);
  // A false answer from the single pass means it changed nothing, so the loop below can still do
  // the same removals one at a time.
  if (copy_count_ - start >= kRemovedAtOnceFrom && RemoveTailAtOnce(start, steps)) return true;
  for (int32_t i = start; i < copy_count_; ++i) {
    KvRelStep step;
    const bool removed = RemoveSuccessor(copy_[i], &step);
    // The step is kept even when the removal failed, since the successor may already have left the
    // list and the caller needs the step to put it back.
    if (steps != nullptr) steps->push_back(step);
    if (!removed) return false;
  }
  return true;
}

bool KvRelValue::RemoveTailAtOnce(int32_t start, std::vector<KvRelStep>* steps) {
  const int32_t n = copy_count_ - start;
  const KvOid* tail = copy_ + start;
  std::vector<int32_t> places, cancelled, taken;
  try {
    places.assign(static_cast<size_t>(n), -1);
    cancelled.assign(static_cast<size_t>(n), -1);
    // Room for the steps is reserved before anything changes, so the push_back calls further down
    // cannot run out of memory halfway through.
    if (steps != nullptr) steps->reserve(steps->size() + static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // This works out which places to remove without touching the list; RemovePositions applies them
  // at the end. For a list that is not complete, places stays at -1 and taken stays empty, so only
  // the change lists are affected.
  if (IsComplete() && !successors_.PlanFirstOccurrenceRemovals(tail, n, places.data(), &taken)) return false;
  // This is the last step that can report failure, and it runs while the successor list and its
  // index are untouched, so returning false here leaves the value unchanged.
  if (!changes_.NoteRemovedMany(tail, n, cancelled.data())) return false;
  for (int32_t i = 0; i < n; ++i) {
    if (places[static_cast<size_t>(i)] >= 0) NoteMember(tail[i], -1);
    if (steps == nullptr) continue;
    KvRelStep step;
    step.successor = tail[i];
    step.list_at = places[static_cast<size_t>(i)];
    step.noted = true;
    step.cancelled_at = cancelled[static_cast<size_t>(i)];
    steps->push_back(step);
  }
  successors_.RemovePositions(&taken);
  return true;
}

KvOid* KvRelValue::CopySuccessors() const { return successors_.CopyOutOids(); }

// Every successor that is in the cache is checked, while one that is not cached is passed over. In
// mode 2 the inverse is loaded just for its status; the pointer itself is not used.
KvStatus KvRelValue::CheckModifiable(KvObjCache* cache, KvObjHandle*) {
  if (cache->DataAccessMode() == 2) {
    KvObjHandle* relationship = nullptr;
    KvStatus st = cache->LoadProperty(relationship_, &relationship);
    if (!KV_STS_SUCCESS(st)) return st;
    KvRelationshipObj* inverse = nullptr;
    // The kind is checked before the static_cast below, which does not verify the type itself.
    if (relationship->Kind() != kKvKindRelationship) {
      return KvSetErrorArgs(STS_KORVANE_INVALREL, 1, relationship->DisplayName(cache, nullptr));
    }
    st = static_cast<KvRelationshipObj*>(relationship)->LoadInverse(cache, &inverse);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  for (int32_t i = 0; i < successors_.Count(); ++i) {
    KvObjHandle* successor = cache->Lookup(static_cast<KvOid>(successors_.At(i)));
    if (successor != nullptr && successor->Freeze() == 1) {
      return KvSetErrorArgs(STS_KORVANE_FROZENOBJECT, 1, successor->DisplayName(cache, nullptr));
    }
  }
  return STS_KORVANE_SUCCESS;
}

bool KvRelValue::MergeLoaded(int32_t count, const KvOid* successors) {
  // The result is built aside, so running out of memory leaves the old list and its index in
  // place.
  KvPtrArray merged;
  for (int32_t i = 0; i < count; ++i) {
    const KvOid s = successors[i];
    // Added successors are skipped even when the server sent them, and are appended afterwards in
    // the order of the change list. Reading [1, 2, 3] with 3 and 4 added and 2 removed gives [1]
    // here and [1, 3, 4] at the end.
    if (Added().Contains(s) || Removed().Contains(s)) continue;
    if (!merged.Push(s)) return false;
  }
  for (int32_t i = 0; i < Added().Count(); ++i) {
    const KvPtrItem s = Added().At(i);
    if (!merged.Contains(s) && !merged.Push(s)) return false;
  }
  members_.reset();
  successors_ = std::move(merged);
  SetComplete();
  if (successors_.Count() == 0) SetChangeState(kKvChangeModified);
  return true;
}

// Whatever an incomplete list holds is dropped first, so the result is the added successors alone.
// A list that is already complete is left untouched.
bool KvRelValue::CompleteWithAdded() {
  if (IsComplete()) return true;
  members_.reset();
  successors_.Release();
  for (int32_t i = 0; i < Added().Count(); ++i) {
    if (!successors_.Push(Added().At(i))) return false;
  }
  SetComplete();
  return true;
}

// The change state is not reset here, so an emptied value still answers IsEmptied after the write.
void KvRelValue::AfterWrite() {
  changes_.Clear();
  if (IsEmptied()) {
    members_.reset();
    successors_.Release();
    cleared_on_server_ = 1;
  }
}

void KvRelValue::SetOptions(int preserve_order, int32_t min, int32_t max) {
  preserve_order_ = preserve_order;
  card_min_ = min;
  card_max_ = max;
  options_cached_ = 1;
}

KvRelValue* KvSharedEmptyRelValue() {
  // Allocated once and not deleted, so it stays usable while other static objects are destroyed at
  // exit. All callers share the one value, so a change made through the pointer would show up
  // wherever it is handed out.
  static KvRelValue* empty = new KvRelValue(0, kKvRelComplete);
  return empty;
}

// ---- Relationship table --------------------------------------------------------------

KvRelTable::~KvRelTable() {
  for (int32_t i = 0; i < count_; ++i) delete values_[i];
  std::free(values_);
}

KvRelValue* KvRelTable::Find(KvOid relationship) const {
  for (int32_t i = 0; i < count_; ++i) {
    if (values_[i]->Relationship() == relationship) return values_[i];
  }
  return nullptr;
}

KvRelValue* KvRelTable::Detach(int32_t i) {
  KvRelValue* value = values_[i];
  // Moving the later values down keeps their order: detaching 0 from [a, b, c] leaves [b, c]. The
  // array keeps its capacity.
  for (int32_t k = i + 1; k < count_; ++k) values_[k - 1] = values_[k];
  --count_;
  return value;
}

bool KvRelTable::Adopt(KvRelValue* value) {
  if (!RoomForOneMore(&values_, count_, &capacity_)) return false;
  values_[count_++] = value;
  return true;
}

// ---- Recorded index keys ---------------------------------------------------------------

KvIndexKeySets::~KvIndexKeySets() {
  for (auto& [index, set] : sets_) std::free(set.keys);
}

// The pointer points into the map, whose nodes do not move, so recording or erasing other indexes
// leaves it valid. It ends with Erase of this index or with the table.
const KvIndexKeySets::Set* KvIndexKeySets::Find(KvOid index) const {
  const auto it = sets_.find(index);
  return it != sets_.end() ? &it->second : nullptr;
}

void KvIndexKeySets::Put(KvOid index, Set set) {
  Set& slot = sets_[index];
  // A new entry starts with null keys, which free ignores. The set passed in must not hold the
  // block already recorded here, since that block is freed before the new pointer is stored.
  std::free(slot.keys);
  slot = set;
}

void KvIndexKeySets::Erase(KvOid index) {
  const auto it = sets_.find(index);
  if (it == sets_.end()) return;
  std::free(it->second.keys);
  sets_.erase(it);
}

// ---- KvCachedObj ---------------------------------------------------------------------

KvCachedObj::~KvCachedObj() {
  // A table inside the object went with the object's own members.
  if (!values_inside_) delete values_;
  delete relationships_;
}

KvIndexKeySets* KvCachedObj::RecordedIndexKeys() {
  if (index_keys_ == nullptr) index_keys_.reset(new (std::nothrow) KvIndexKeySets());
  return index_keys_.get();
}

KvStatus KvCachedObj::InitNew(KvObjCache*, KvObjHandle* class_object) {
  class_ = class_object;
  state_ |= kKvStNew;
  SetLoadState(kKvLoadComplete);
  return STS_KORVANE_SUCCESS;
}

// These defaults succeed without doing anything, so a kind of object overrides just the steps it
// takes part in.
KvStatus KvCachedObj::OnLoad(KvObjCache*) { return STS_KORVANE_SUCCESS; }
KvStatus KvCachedObj::MakeServerStructures(KvObjCache*) { return STS_KORVANE_SUCCESS; }
KvStatus KvCachedObj::UpdateServerStructures(KvObjCache*) { return STS_KORVANE_SUCCESS; }
KvStatus KvCachedObj::UnmakeServerStructures(KvObjCache*) { return STS_KORVANE_SUCCESS; }
void KvCachedObj::ReleaseCaches() {}

void KvCachedObj::ReplaceValues(KvValueTable* table) {
  // Installing the current table again has to be a no-op, as the code below would destroy the
  // table that is meant to stay.
  if (table == values_) return;
  if (values_inside_) {
    values_->Clear();
  } else {
    delete values_;
  }
  values_ = table;
  // The answer is stored because the destructor needs it: by the time the base destructor runs, a
  // virtual call no longer reaches the derived class's InsideValueTable.
  values_inside_ = table != nullptr && table == InsideValueTable();
}

// The table handed in must not be a separately allocated one that is already installed, because
// ReplaceValues would destroy it before its slots are moved.
void KvCachedObj::AdoptValues(KvValueTable* table) {
  KvValueTable* inside = InsideValueTable();
  if (table == nullptr || inside == nullptr || table == inside) {
    ReplaceValues(table);
    return;
  }
  ReplaceValues(inside);
  // When the inside table was already installed, ReplaceValues returned at once and its old values
  // are still there. They are released here, since TakeSlotsOf would drop them without freeing.
  inside->Clear();
  inside->TakeSlotsOf(table);
  delete table;
}

// Until the inside table is installed, a second call hands out the same one, so a caller prepares
// one table at a time.
KvValueTable* KvCachedObj::NewValueTable() {
  KvValueTable* inside = InsideValueTable();
  if (inside != nullptr && !values_inside_) return inside;
  return new (std::nothrow) KvValueTable();
}

void KvCachedObj::DiscardValueTable(KvValueTable* table) {
  if (table == nullptr || table == values_) return;
  if (table == InsideValueTable()) {
    // The inside table cannot be deleted; clearing it leaves it empty for the next NewValueTable.
    table->Clear();
  } else {
    delete table;
  }
}

void KvCachedObj::ReplaceRelationships(KvRelTable* table) {
  if (table == relationships_) return;
  delete relationships_;
  relationships_ = table;
}

// ---- KvObjHandle: root behaviour -----------------------------------------------------

CharPtrU32HashMap* KvObjHandle::NameMap(KvObjCache* cache) {
  KvClassBase* cls = class_ == nullptr ? nullptr : class_->AsClass();
  if (cls != nullptr && cls->InstanceKind() == kKvKindEntryPointDictionary) {
    return cache->SchemaNameMap(kKvKindEntryPointDictionary);
  }
  return nullptr;
}

KvStatus KvObjHandle::UpdateMehotdTable(KvObjCache*) {
  return KvSetErrorArgs(STS_KORVANE_INTERNALERROR, 1, "Invalid call to UpdateMehotdTable");
}

int32_t KvObjHandle::ReservedQueryA(intptr_t) { return 0; }
int32_t KvObjHandle::ReservedQueryB(intptr_t) { return 0; }

KvStatus KvObjHandle::GetInternalFunction(KvObjCache*) {
  return KvSetErrorArgs(STS_KORVANE_INTERNALERROR, 1, "Invalid call to GetInternalFunction");
}

int KvObjHandle::AcceptsSuccessorClass(KvObjCache*, KvObjHandle*) { return 0; }

KvStatus KvObjHandle::UnsupportedOperation(KvObjCache*) {
  return KvSetErrorArgs(STS_KORVANE_INTERNALERROR, 1, "");
}

// ---- KvObjHandle: values -------------------------------------------------------------

const KvValueSlot* KvObjHandle::ValueSlot(KvOid attribute) const {
  const KvValueSlot* slot = values_ == nullptr ? nullptr : values_->Find(attribute);
  return slot == nullptr ? KvSharedEmptySlot() : slot;
}

const KvValueSlot* KvObjHandle::EffectiveValue(KvObjCache* cache, KvOid attribute) {
  const KvValueSlot* own = ValueSlot(attribute);
  // An integer slot holding 0 is valid and wins over the default, while a null slot or one marked
  // gone falls through to it. Failed fetches below are not reported either; they lead on to the
  // next source.
  if (own->IsValid()) return own;
  const KvOid default_value = cache->PredefinedOid(kKvPdDefaultValue);
  KvObjHandle* attribute_object = nullptr;
  if (KV_STS_SUCCESS(cache->FetchWithAttributes(attribute, &attribute_object, 0)) &&
      attribute_object != nullptr) {
    const KvValueSlot* declared = attribute_object->ValueSlot(default_value);
    if (declared->IsValid()) return declared;
  }
  KvObjHandle* meta_default = nullptr;
  if (KV_STS_SUCCESS(cache->FetchWithAttributes(default_value, &meta_default, 0)) &&
      meta_default != nullptr) {
    return meta_default->ValueSlot(default_value);
  }
  return KvSharedEmptySlot();
}

// An existing slot for the attribute is not looked for, and Find returns the first match, so a
// second slot would stay hidden. Callers look first, as UpdateValue does.
KvValueSlot* KvObjHandle::AddValueSlot(KvOid attribute, KvType type_code, uint32_t flags) {
  if (values_ == nullptr) {
    KvValueTable* table = NewValueTable();
    if (table == nullptr) return nullptr;
    ReplaceValues(table);
  }
  return values_->Add(attribute, type_code, flags);
}

KvValueSlot* KvObjHandle::AdoptValueSlot(KvValueSlot* slot) {
  KvValueSlot* own = AddValueSlot(slot->attribute, slot->TypeCode(), kKvSlotFromServer);
  if (own == nullptr) return nullptr;
  // The slot was set up from the type code; the source's own descriptor replaces that one because
  // it is the descriptor the value belongs to.
  own->type = slot->type;
  own->value = slot->value;
  // The value now has one owner: the source is zeroed and its memory freed without releasing the
  // value. When no slot could be added, the caller still owns the source.
  slot->value.i64 = 0;
  std::free(slot);
  return own;
}

bool KvObjHandle::AdoptRelValue(KvRelValue* value) {
  if (relationships_ == nullptr) {
    relationships_ = new (std::nothrow) KvRelTable();
    if (relationships_ == nullptr) return false;
  }
  return relationships_->Adopt(value);
}

KvRelValue* KvObjHandle::AddRelValue(KvOid relationship, uint32_t flags) {
  KvRelValue* value = new (std::nothrow) KvRelValue(relationship, flags);
  if (value == nullptr) return nullptr;
  if (!AdoptRelValue(value)) {
    delete value;
    return nullptr;
  }
  return value;
}

KvRelValue* KvObjHandle::RelValue(KvOid relationship) const {
  return relationships_ == nullptr ? nullptr : relationships_->Find(relationship);
}

KvStatus KvObjHandle::UpdateValue(KvObjCache* cache, const KvValueSlot* new_value, KvOid attribute) {
  KvValueSlot* slot = MutableValueSlot(attribute);
  if (slot == nullptr) {
    slot = AddValueSlot(attribute, kKvNull, 0);
    if (slot == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
  }
  // A daemon that changes the very value it reacts to would recurse without end.
  if (slot->ChangeState() == kKvChangeUpdating) return KvSetError(STS_KORVANE_INVALMODIF);
  // Marked before the daemon runs, so that an update of the same attribute from inside the daemon
  // meets the check above and is refused.
  slot->MarkUpdating();
  if (!cache->DaemonsSuppressed()) {
    const KvStatus st = cache->RunBeforeUpdateDaemon(this, attribute);
    if (!KV_STS_SUCCESS(st)) return st;
    // The daemon may have added values, moving the table.
    slot = MutableValueSlot(attribute);
  }
  // The old value is released before the new one is stored, so new_value must not point at this
  // same slot.
  slot->SetNull(cache->ObjectStream());
  const KvStatus st = cache->StoreAttributeValue(this, slot, new_value);
  // Marked even if the store failed, because the old value is already gone. It also ends the
  // updating state, so a later update of the slot is accepted.
  slot->MarkModified();
  return st;
}

KvStatus KvObjHandle::PruneMissingProperties(KvObjCache* cache) {
  auto gone = [cache](KvOid property, bool* missing) -> KvStatus {
    KvObjHandle* object = nullptr;
    const KvStatus st = cache->LoadProperty(property, &object);
    *missing = st == STS_KORVANE_OBJECTNOTFOUND || st == STS_KORVANE_OBJECTDELETED;
    // A property that was not found or was deleted is an answer, not an error; other failures stop
    // the pruning, and marks made so far remain.
    return *missing || KV_STS_SUCCESS(st) ? STS_KORVANE_SUCCESS : st;
  };
  for (int32_t i = 0; values_ != nullptr && i < values_->Count(); ++i) {
    bool missing = false;
    const KvStatus st = gone(values_->At(i)->attribute, &missing);
    if (!KV_STS_SUCCESS(st)) return st;
    // The slot is fetched again by index instead of being held across the load, so the pointer is
    // right even if the table has grown in between.
    if (missing) values_->At(i)->MarkGone();
  }
  for (int32_t i = 0; relationships_ != nullptr && i < relationships_->Count(); ++i) {
    bool missing = false;
    const KvStatus st = gone(relationships_->At(i)->Relationship(), &missing);
    if (!KV_STS_SUCCESS(st)) return st;
    if (missing) relationships_->At(i)->SetChangeState(kKvChangeGone);
  }
  return STS_KORVANE_SUCCESS;
}

bool KvObjHandle::NoneIsSuccessor(KvOid relationship, int32_t count, const KvOid* oids,
                                  KvOid* offender) const {
  const KvRelValue* value = RelValue(relationship);
  if (value == nullptr) return true;
  for (int32_t i = 0; i < count; ++i) {
    if (value->Contains(oids[i])) {
      *offender = oids[i];
      return false;
    }
  }
  return true;
}

bool KvObjHandle::AllAreSuccessors(KvOid relationship, int32_t count, const KvOid* oids,
                                   KvOid* offender) const {
  const KvRelValue* value = RelValue(relationship);
  if (value == nullptr) return true;
  for (int32_t i = 0; i < count; ++i) {
    if (!value->Contains(oids[i])) {
      *offender = oids[i];
      return false;
    }
  }
  return true;
}

void KvObjHandle::AfterWrite() {
  for (int32_t i = 0; relationships_ != nullptr && i < relationships_->Count(); ++i)
    relationships_->At(i)->AfterWrite();
}

const char* KvObjHandle::OwnName(KvObjCache* cache) const {
  const KvValueSlot* slot = ValueSlot(cache->PredefinedOid(kKvPdName));
  if (!slot->IsValid() || slot->TypeCode() != kKvString) return nullptr;
  const char* text = static_cast<const char*>(slot->ValueData());
  if (text == nullptr) return nullptr;
  // Scanning stops at 257 bytes: a name of 256 gives 256 and passes, while one of 300 gives 257
  // and is refused without being read to its end.
  const size_t length = strnlen(text, 257);
  return length >= 1 && length <= 256 ? text : nullptr;
}

// ---- Block pool ----------------------------------------------------------------------

// A chunk's head; its blocks follow. Each block is preceded by a word naming its chunk,
// kept poisoned between the calls so that it also fences the blocks off from each other.
struct KvBlockPool::Chunk {
  KvBlockPool* pool;  // the pool cutting from this chunk; null once none does
  uint32_t stride;    // block bytes with their head
  uint32_t blocks;    // blocks the chunk holds
  uint32_t used;      // blocks cut so far
  uint32_t live;      // blocks cut and not freed
  uint32_t large;     // 1 for a large block of the shared source, 0 for the heap's
};

namespace {

constexpr size_t kChunkHead = 32;               // the chunk's head, keeping blocks 16-byte aligned
constexpr size_t kBlockHead = 16;               // the chunk word in front of a block, padded
constexpr size_t kSmallChunkBytes = 64 * 1024;  // about; a chunk holds at least one block
// Chunks from the heap in a row (some 5 MB) before the pool turns to large blocks: a
// transaction of twenty thousand objects or so stays on the heap, whose memory it shares
// with everything else the process allocates.
constexpr uint32_t kSmallChunksInRow = 80;
// With 8-byte pointers the fields take 8 + 5 * 4 = 28 bytes, padded to 32, so there is room for
// one more uint32_t and nothing larger.
static_assert(sizeof(KvBlockPool::Chunk) <= kChunkHead, "the chunk head keeps blocks aligned");

char* BlocksOf(void* chunk) { return static_cast<char*>(chunk) + kChunkHead; }

void ReleaseChunk(KvBlockPool::Chunk* chunk) {
  const size_t bytes = static_cast<size_t>(chunk->blocks) * chunk->stride;
  // The memory must be readable again before it goes back, or its next user would trip over the
  // poison left by this pool.
  KV_UNPOISON(BlocksOf(chunk), bytes);
  if (chunk->large != 0) {
    KvLargeBlocks::Shared().Free(chunk, kChunkHead + bytes);
  } else {
    std::free(chunk);
  }
}

}  // namespace

// The stride rounds head plus block up to 16: a block of 100 gives 131 and then 128, so a heap
// chunk holds (65536 - 32) / 128 = 511 of them.
KvBlockPool::KvBlockPool(size_t block_size) : stride_((kBlockHead + block_size + 15) & ~size_t{15}) {
  const size_t fits = (kSmallChunkBytes - kChunkHead) / stride_;
  small_blocks_ = static_cast<uint32_t>(fits > 0 ? fits : 1);
  // This can be 0 when one block does not fit a large unit; NewChunk then stays with heap chunks,
  // as small_blocks_ is at least 1.
  large_blocks_ = static_cast<uint32_t>((KvLargeBlocks::kUnit - kChunkHead) / stride_);
}

// Just the current chunk still points to the pool, because Allocate cleared that pointer in the
// full chunks it left behind.
KvBlockPool::~KvBlockPool() {
  if (current_ == nullptr) return;
  if (current_->live == 0) {
    ReleaseChunk(current_);
  } else {
    current_->pool = nullptr;  // released with its last block
  }
}

KvBlockPool::Chunk* KvBlockPool::NewChunk() {
  // A pool that keeps filling chunks holds many objects at once: its next chunks are
  // large blocks, which cost fewer and cheaper fresh pages and are shared in the process.
  const bool large = chunks_in_row_ >= kSmallChunksInRow && large_blocks_ > small_blocks_;
  // With the row counted from 0, chunks 1 to 80 come from the heap and the 81st is the first that
  // can be large.
  const uint32_t blocks = large ? large_blocks_ : small_blocks_;
  const size_t bytes = kChunkHead + static_cast<size_t>(blocks) * stride_;
  void* raw = large ? KvLargeBlocks::Shared().Allocate(bytes) : std::malloc(bytes);
  if (raw == nullptr) return nullptr;
  Chunk* chunk = static_cast<Chunk*>(raw);
  chunk->pool = this;
  chunk->stride = static_cast<uint32_t>(stride_);
  chunk->blocks = blocks;
  chunk->used = 0;
  chunk->live = 0;
  chunk->large = large ? 1 : 0;
  KV_POISON(BlocksOf(chunk), bytes - kChunkHead);
  ++chunks_in_row_;
  return chunk;
}

void* KvBlockPool::Allocate() {
  Chunk* chunk = current_;
  if (chunk == nullptr || chunk->used == chunk->blocks) {
    // The new chunk is obtained before the old one is let go, so a failure leaves the pool as it
    // was.
    chunk = NewChunk();
    if (chunk == nullptr) return nullptr;
    // A full chunk here still has a live block, since Free restarts or gives up the current chunk
    // when it empties. A later Free is therefore sure to release it.
    if (current_ != nullptr) current_->pool = nullptr;  // full: released with its last block
    current_ = chunk;
  }
  // With stride 128 and 3 blocks cut, the head lies at 32 + 384 = 416 and the caller gets 432, a
  // multiple of 16. Freed blocks are not handed out singly; their space is cut again once the
  // whole chunk has emptied.
  char* head = BlocksOf(chunk) + static_cast<size_t>(chunk->used) * chunk->stride;
  ++chunk->used;
  ++chunk->live;
  KV_UNPOISON(head, chunk->stride);
  *reinterpret_cast<Chunk**>(head) = chunk;
  KV_POISON(head, kBlockHead);
  return head + kBlockHead;
}

void KvBlockPool::Free(void* block) {
  if (block == nullptr) return;
  char* head = static_cast<char*>(block) - kBlockHead;
  // The chunk word is kept poisoned, so it is opened just long enough to be read.
  KV_UNPOISON(head, sizeof(Chunk*));
  Chunk* chunk = *reinterpret_cast<Chunk**>(head);
  KV_POISON(head, kBlockHead);
  KV_POISON(block, chunk->stride - kBlockHead);
  if (--chunk->live > 0) return;
  // A null pool means the chunk was full or its pool is gone, and it is released below.
  if (KvBlockPool* pool = chunk->pool; pool != nullptr) {
    // The pool's own chunk emptied, as at the end of a transaction: the next objects
    // start a new row. A heap chunk is cut again from its start; a large one goes back
    // to the shared source, for whichever connection next holds many objects.
    pool->chunks_in_row_ = 0;
    if (chunk->large == 0) {
      chunk->used = 0;
      return;
    }
    // The next Allocate finds no chunk and makes one, from the heap again because the row was just
    // reset.
    pool->current_ = nullptr;
  }
  ReleaseChunk(chunk);
}

// Returning null from a noexcept operator new makes the new expression yield null without running
// the constructor. The pool must have been made for blocks of at least this object's size.
void* KvCreatedInstanceObj::operator new(size_t size, KvBlockPool* pool) noexcept {
  return size <= sizeof(KvCreatedInstanceObj) ? pool->Allocate() : nullptr;
}

// The language calls this form when a constructor throws after the pool's operator new; the one
// below serves an ordinary delete. Neither needs the pool, as the block's head leads to its chunk.
void KvCreatedInstanceObj::operator delete(void* block, KvBlockPool*) noexcept { KvBlockPool::Free(block); }

void KvCreatedInstanceObj::operator delete(void* block) noexcept { KvBlockPool::Free(block); }

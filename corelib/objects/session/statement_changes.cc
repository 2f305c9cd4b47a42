// A data-changing statement's changes, kept apart from the transaction's earlier ones so
// that a statement that fails can be taken back whole.
#include "kvobjects/statement_changes.h"

#include <unordered_set>

#include "kvobjects/classmeta.h"
#include "kvobjects/context.h"
#include "kvobjects/indexmeta.h"
#include "kvobjects/propops.h"

namespace {

// Every live entry of a list, in order.
std::vector<std::pair<KvKeyRecord, KvOid>> LiveEntries(const KvIndexEntryList& list) {
  std::vector<std::pair<KvKeyRecord, KvOid>> out;
  for (int32_t at = 0; at < list.EntryCount(); ++at) {
    const KvOid oid = list.OidAt(at);
    const KvKeyRecord* key = list.KeyAt(at);
    if (oid != 0 && key != nullptr) out.emplace_back(*key, oid);
  }
  return out;
}

}  // namespace

KvStatementChanges::KvStatementChanges(KvContext* ctx) : ctx_(ctx) {}

KvStatementChanges::~KvStatementChanges() = default;

KvStatus KvStatementChanges::Mark() {
  kind_ = Kind::kNone;
  // Only a transaction that holds nothing unsent but refused keys can be marked: schema
  // changes wait for the commit.
  if (ctx_ == nullptr || ctx_->TransactionHandle() == 0 || ctx_->SchemaChanged() || !ctx_->UpdateList().empty() ||
      !ctx_->ClassesWithChanges().empty()) {
    return STS_KORVANE_SUCCESS;
  }
  changed_objects_ = ctx_->ChangedObjects().size();
  modification_kind_ = ctx_->ModificationKind();
  KeepRefusedEntries();
  entry_points_.reset();
  KvEpChangeList& pending = ctx_->PendingEntryPoints();
  if (!pending.Empty()) {
    entry_points_ = std::make_unique<KvEpChangeList>();
    if (!pending.CopyInto(entry_points_.get())) return KvSetError(STS_KORVANE_MEMORYFAULT);
  }
  kind_ = Kind::kSent;
  return STS_KORVANE_SUCCESS;
}

void KvStatementChanges::MarkMade() {
  kind_ = Kind::kNone;
  if (ctx_ == nullptr || ctx_->TransactionHandle() == 0 || ctx_->SchemaChanged()) return;
  created_.clear();
  for (KvClassBase* cls : ctx_->ClassesWithChanges()) created_.emplace_back(cls, cls->CreatedInstances().Count());
  modification_kind_ = ctx_->ModificationKind();
  kind_ = Kind::kMade;
}

void KvStatementChanges::KeepRefusedEntries() {
  refused_.clear();
  for (KvObjHandle* object : ctx_->IndexEntryObjects()) {
    auto* index = dynamic_cast<KvIndexObj*>(object);
    if (index == nullptr) continue;
    refused_.push_back(RefusedEntries{index, LiveEntries(index->AddedKeys()), LiveEntries(index->RemovedKeys())});
  }
}

void KvStatementChanges::RestoreRefusedEntries() {
  std::vector<KvObjHandle*>& list = ctx_->IndexEntryObjects();
  for (KvObjHandle* object : list) {
    if (auto* index = dynamic_cast<KvIndexObj*>(object)) index->ClearKeys();
  }
  list.clear();
  for (const RefusedEntries& kept : refused_) {
    for (const auto& [key, oid] : kept.removed) kept.index->RemovedKeys().Add(key, oid);
    for (const auto& [key, oid] : kept.added) kept.index->AddedKeys().Add(key, oid);
    list.push_back(kept.index);
  }
}

std::vector<KvOid> KvStatementChanges::MadeObjects() const {
  std::vector<KvOid> made;
  for (KvClassBase* cls : ctx_->ClassesWithChanges()) {
    int32_t from = 0;
    for (const auto& [marked, count] : created_) {
      if (marked == cls) from = count;
    }
    const KvPtrArray& created = cls->CreatedInstances();
    for (int32_t i = from; i < created.Count(); ++i) made.push_back(static_cast<KvOid>(created.At(i)));
  }
  return made;
}

bool KvStatementChanges::RemoveMade(KvOid oid) {
  KvObjHandle* object = ctx_->Lookup(oid);
  if (object == nullptr) return true;
  if (!object->Has(kKvStDeleted) && !KV_STS_SUCCESS(KvPropOps::Remove(ctx_, object))) return false;
  // Never written and now on no list of the transaction: nothing is left to send.
  ctx_->Remove(oid);
  return true;
}

void KvStatementChanges::TakeBack() {
  const Kind kind = kind_;
  kind_ = Kind::kNone;
  if (kind == Kind::kNone) return;
  // The statement's failure is what the caller reports, whatever the steps below meet.
  KvErrorRecordKeeper keep;
  // A transaction the server ended (a deadlock's victim) has nothing left to take back.
  if (ctx_->TransactionHandle() == 0) return;
  bool lost = false;
  if (kind == Kind::kMade) {
    for (KvOid oid : MadeObjects()) lost = !RemoveMade(oid) || lost;
    ctx_->SetModificationKind(modification_kind_);
    if (lost) {
      ctx_->AbortTransaction();
      ctx_->SetStateConnected();
    }
    return;
  }
  std::vector<KvObjHandle*> touched = ctx_->UpdateList();
  for (KvObjHandle* object : touched) {
    // A schema object changed by a statement is left as a schema statement leaves it.
    if (object->Kind() != kKvKindInstance) return;
  }
  // Nothing was made or deleted before the statement that the server does not hold: the
  // classes' lists are the statement's.
  std::vector<KvOid> made;
  for (KvClassBase* cls : ctx_->ClassesWithChanges()) {
    const KvPtrArray& created = cls->CreatedInstances();
    for (int32_t i = 0; i < created.Count(); ++i) made.push_back(static_cast<KvOid>(created.At(i)));
    cls->ReleaseInstanceLists();
    if (auto* class_object = KvAsClassObject(cls)) class_object->SetCreatedSent(0);
  }
  ctx_->ClassesWithChanges().clear();
  for (KvObjHandle* object : touched) object->ClearStateBits(kKvStInUpdateList);
  ctx_->UpdateList().clear();
  std::vector<KvObjHandle*>& changed = ctx_->ChangedObjects();
  const std::unordered_set<KvObjHandle*> earlier(changed.begin(),
                                                 changed.begin() + static_cast<std::ptrdiff_t>(changed_objects_));
  changed.resize(changed_objects_);
  // Made objects were never written: their keys go with the entries put back below.
  for (KvOid oid : made) ctx_->Remove(oid);
  for (KvObjHandle* object : touched) {
    if (earlier.count(object) == 0) {
      // Nothing of the transaction's own is in it: read again when next asked for.
      ctx_->Remove(object->Oid());
      continue;
    }
    // Changed and sent before the statement: it keeps its place on the check list with
    // what the server holds. Its recorded index keys are the statement's.
    object->ClearStateBits(kKvStDeleted | kKvStBeingDeleted);
    object->ForgetIndexKeys();
    if (!KV_STS_SUCCESS(ctx_->ReloadBlocks(object))) lost = true;
  }
  RestoreRefusedEntries();
  KvEpChangeList& pending = ctx_->PendingEntryPoints();
  pending.Clear();
  if (entry_points_ != nullptr) {
    pending = std::move(*entry_points_);
    entry_points_.reset();
  }
  ctx_->SetModificationKind(modification_kind_);
  if (lost) {
    // The transaction would hold part of the statement: it goes.
    ctx_->AbortTransaction();
    ctx_->SetStateConnected();
  }
}

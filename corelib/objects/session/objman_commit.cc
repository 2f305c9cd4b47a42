// Commit and flush: checks of the changed objects, the sections written through the
// transfer buffer, the index entries, the server's commit and the naming of the state.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kvobjects/classmeta.h"
#include "kvobjects/commit.h"
#include "kvobjects/indexmeta.h"
#include "kvobjects/metaobject.h"
#include "kvobjects/propops.h"

namespace {

using kv::SameMessage;

// What writing the entry-point section needs of a dictionary.
class DictionaryInfo : public KvEpDictionaryInfo {
 public:
  explicit DictionaryInfo(KvObjMan& om) : om_(om) {}
  int IsUniqueDictionary(KvOid dictionary) override {
    KvObjHandle* object = om_.Lookup(dictionary);
    if (object == nullptr) return 0;
    const KvValueSlot* slot = object->ValueSlot(om_.PredefinedOid(kKvPdUniqueKey));
    if (!slot->IsValid() || slot->type->value_size() < 1) return 0;
    return slot->value.bytes[0] != 0 ? 1 : 0;
  }
  // Messages name the attribute that the dictionary indexes.
  const char* DictionaryDisplayName(KvOid dictionary) override {
    KvObjHandle* object = om_.Lookup(dictionary);
    if (object == nullptr) return "";
    const KvRelValue* of = object->RelValue(om_.PredefinedOid(kKvPdEntryPointOf));
    if (of != nullptr && of->Successors().Count() > 0) {
      KvObjHandle* attribute = om_.Lookup(static_cast<KvOid>(of->Successors().At(0)));
      if (attribute != nullptr) return attribute->DisplayName(&om_, nullptr);
    }
    return object->DisplayName(&om_, nullptr);
  }

 private:
  KvObjMan& om_;
};

// Leaves a section that failed part-way; a failed flush has already left it.
void LeaveSection(KvObjMan& om) {
  if (om.CurrentMode() == KvTransferBuffer::kWriting) om.AbandonPut();
}

// After a failed updates section the server keeps the entries before the failed object:
// they leave both lists so that a later commit does not send them again. When the
// object the server names is not on the list nothing is known to be kept.
void DropAcceptedUpdates(KvObjMan& om) {
  const KvOid failed = om.FailingObject();
  auto& updates = om.UpdateList();
  auto at = std::find_if(updates.begin(), updates.end(), [failed](KvObjHandle* o) { return o->Oid() == failed; });
  if (failed == 0 || at == updates.end()) return;
  for (auto it = updates.begin(); it != at; ++it) (*it)->ClearStateBits(kKvStInUpdateList);
  updates.erase(updates.begin(), at);
  auto& changed = om.ChangedObjects();
  auto stop = std::find_if(changed.begin(), changed.end(), [failed](KvObjHandle* o) { return o->Oid() == failed; });
  if (stop != changed.end()) changed.erase(changed.begin(), stop);
}

void DropAcceptedClasses(KvObjMan& om) {
  const KvOid failed = om.FailingObject();
  auto& classes = om.ClassesWithChanges();
  auto at = std::find_if(classes.begin(), classes.end(), [failed](KvClassBase* c) { return c->Oid() == failed; });
  if (failed == 0 || at == classes.end()) return;
  for (auto it = classes.begin(); it != at; ++it) {
    (*it)->ReleaseInstanceLists();
    if (auto* cls = KvAsClassObject(*it)) cls->SetCreatedSent(0);
  }
  classes.erase(classes.begin(), at);
}

KvStatus WriteUpdates(KvObjMan& om) {
  KvStatus st = om.PutStartUpdates();
  if (!KV_STS_SUCCESS(st)) return st;
  for (KvObjHandle* object : om.UpdateList()) {
    if (!object->Has(kKvStInUpdateList)) continue;
    st = object->WriteUpdate(&om);
    if (!KV_STS_SUCCESS(st)) break;
  }
  if (KV_STS_SUCCESS(st)) st = om.PutEnd();
  if (!KV_STS_SUCCESS(st)) {
    LeaveSection(om);
    DropAcceptedUpdates(om);
    return KvCommitter::MapCommitStatus(om, st);
  }
  return STS_KORVANE_SUCCESS;
}

int32_t SentCount(KvClassBase* cls) {
  auto* class_obj = KvAsClassObject(cls);
  return class_obj != nullptr ? class_obj->CreatedSent() : 0;
}

void SetSentCount(KvClassBase* cls, int32_t sent) {
  if (auto* class_obj = KvAsClassObject(cls)) class_obj->SetCreatedSent(sent);
}

// The server knows a written object from now on: later changes are updates.
void MarkCreationWritten(KvObjMan& om, KvObjHandle* object) {
  object->AfterWrite();
  om.ChangedObjects().push_back(object);
  object->SetLoadState(kKvLoadComplete);
  object->ClearStateBits(kKvStNew);
  object->SetStateBits(kKvStCreationWritten);
}

// Objects and classes whose creations are in the section, with the number of parts sent
// when each was done. Parts go out while later ones are filled, so a refusal can arrive
// after further objects were written; those stay new, as if they had never been written.
class WrittenCreations {
 public:
  explicit WrittenCreations(KvObjMan& om) : om_(om) {}
  void Object(KvObjHandle* object) { objects_.push_back({object, om_.BulkPartsSent()}); }
  void Class(KvClassBase* cls) { classes_.push_back({cls, om_.BulkPartsSent()}); }
  // Marks what the server holds; after a refused part (1-based) only what ended in a part
  // before the refusal was noticed; after any other failure everything written.
  void Mark() {
    const uint32_t refused = om_.FailedBulkPart();
    const uint32_t limit = refused != 0 ? refused : UINT32_MAX;
    for (const auto& [object, parts] : objects_) {
      if (parts < limit) MarkCreationWritten(om_, object);
    }
    for (const auto& [cls, parts] : classes_) {
      if (parts < limit) SetSentCount(cls, cls->CreatedInstances().Count());
    }
  }

 private:
  KvObjMan& om_;
  std::vector<std::pair<KvObjHandle*, uint32_t>> objects_;
  std::vector<std::pair<KvClassBase*, uint32_t>> classes_;
};

// Logged entry-point changes settled per wait for a creation part: about what the
// server takes to store a part's creations.
constexpr size_t kSettleSlice = 2048;

bool SettleSlice(void* list) {
  auto* changes = static_cast<KvEpChangeList*>(list);
  return !changes->Settle(kSettleSlice) || changes->Settled();
}

void SettleRest(void* list) { static_cast<KvEpChangeList*>(list)->Settle(); }

// Ordering the keys to send takes longer than the server takes for a creation part, and
// less than it takes for the class entries: it goes while those are stored.
void OrderKeys(void* list) { static_cast<KvEpChangeList*>(list)->PrepareOrder(); }

KvStatus WriteCreations(KvObjMan& om) {
  KvStatus st = om.PutStartCreations();
  if (!KV_STS_SUCCESS(st)) return st;
  // While the server stores the parts, the logged entry-point changes go into their
  // dictionaries.
  KvEpChangeList& entry_points = om.PendingEntryPoints();
  if (!entry_points.Settled()) om.WhileWaiting(SettleSlice, &entry_points);
  WrittenCreations written(om);
  for (KvClassBase* cls : om.ClassesWithChanges()) {
    const KvPtrArray& created = cls->CreatedInstances();
    for (int32_t i = SentCount(cls); i < created.Count() && KV_STS_SUCCESS(st); ++i) {
      KvObjHandle* object = om.Lookup(static_cast<KvOid>(created.At(i)));
      if (object == nullptr) {
        st = KvSetErrorArgs(STS_KORVANE_OBJECTNOTFOUND, 1, static_cast<KvOid>(created.At(i)));
        break;
      }
      st = object->WriteCreation(&om);
      if (!KV_STS_SUCCESS(st)) break;
      written.Object(object);
    }
    if (!KV_STS_SUCCESS(st)) break;
    written.Class(cls);
  }
  if (KV_STS_SUCCESS(st)) st = entry_points.Settled() ? om.PutEnd() : om.PutEnd(SettleRest, &entry_points);
  if (!KV_STS_SUCCESS(st)) LeaveSection(om);
  written.Mark();
  return KV_STS_SUCCESS(st) ? STS_KORVANE_SUCCESS : KvCommitter::MapCommitStatus(om, st);
}

KvStatus WriteClasses(KvObjMan& om) {
  KvStatus st = om.PutStartClasses();
  if (!KV_STS_SUCCESS(st)) return st;
  for (KvClassBase* cls : om.ClassesWithChanges()) {
    st = KvWriteClassEntry(&om, cls);
    if (!KV_STS_SUCCESS(st)) break;
  }
  KvEpChangeList& entry_points = om.PendingEntryPoints();
  if (KV_STS_SUCCESS(st)) st = entry_points.Empty() ? om.PutEnd() : om.PutEnd(OrderKeys, &entry_points);
  if (!KV_STS_SUCCESS(st)) {
    LeaveSection(om);
    DropAcceptedClasses(om);
    return KvCommitter::MapCommitStatus(om, st);
  }
  for (KvClassBase* cls : om.ClassesWithChanges()) {
    cls->ReleaseInstanceLists();
    SetSentCount(cls, 0);
  }
  om.ClassesWithChanges().clear();
  return STS_KORVANE_SUCCESS;
}

KvStatus WriteEntryPoints(KvObjMan& om) {
  if (om.PendingEntryPoints().Empty()) return STS_KORVANE_SUCCESS;
  DictionaryInfo info(om);
  const KvStatus st = om.PendingEntryPoints().Write(&om, &info);
  return KV_STS_SUCCESS(st) ? st : KvCommitter::MapCommitStatus(om, st);
}

// Runs one server-structure operation on every object of a mode-2 list, emptying it. An
// object whose operation failed stays first on the list (the server keeps nothing of a
// failed operation), so that the next commit runs it again rather than committing the
// schema object without its structure.
KvStatus RunStructureList(KvObjMan& om, std::vector<KvObjHandle*>& list,
                          KvStatus (KvCachedObj::*operation)(KvObjCache*), bool skip_deleted) {
  while (!list.empty()) {
    KvObjHandle* object = list.front();
    if (skip_deleted && object->Has(kKvStDeleted)) {
      list.erase(list.begin());
      continue;
    }
    const KvStatus st = (object->*operation)(&om);
    if (!KV_STS_SUCCESS(st)) return KvCommitter::MapCommitStatus(om, st);
    const auto done = std::find(list.begin(), list.end(), object);
    if (done != list.end()) list.erase(done);
  }
  return STS_KORVANE_SUCCESS;
}

// Deleted instances of the predefined meta-classes are the schema objects to unmake.
void CollectDeletedSchema(KvObjMan& om) {
  auto& deleted = om.DeletedSchemaList();
  if (!deleted.empty()) return;
  for (KvClassBase* cls : om.ClassesWithChanges()) {
    if (cls->PredefinedIndex() >= kKvSchemaKinds) continue;
    const KvPtrArray& oids = cls->DeletedInstances();
    for (int32_t i = 0; i < oids.Count(); ++i) {
      KvObjHandle* object = om.Lookup(static_cast<KvOid>(oids.At(i)));
      if (object != nullptr) deleted.push_back(object);
    }
  }
}

KvStatus CheckChangedObjects(KvObjMan& om) {
  // The list may grow while checks load objects: walk it by position.
  for (size_t i = 0; i < om.ChangedObjects().size(); ++i) {
    KvObjHandle* object = om.ChangedObjects()[i];
    const KvStatus st = KvPropOps::CheckObject(&om, object);
    if (!KV_STS_SUCCESS(st)) {
      KvSetInvalidObject(object->Oid());
      return st;
    }
  }
  for (KvClassBase* cls : om.ClassesWithChanges()) {
    const KvPtrArray& created = cls->CreatedInstances();
    for (int32_t i = 0; i < created.Count(); ++i) {
      KvObjHandle* object = om.Lookup(static_cast<KvOid>(created.At(i)));
      if (object == nullptr) continue;
      const KvStatus st = KvPropOps::CheckObject(&om, object);
      if (!KV_STS_SUCCESS(st)) {
        KvSetInvalidObject(object->Oid());
        return st;
      }
    }
  }
  return STS_KORVANE_SUCCESS;
}

// The sending shared by commit and flush, up to the entry-point section.
KvStatus SendUpdatesAndCreations(KvObjMan& om, bool committing) {
  KvStatus st = WriteUpdates(om);
  if (!KV_STS_SUCCESS(st)) return st;
  // What went is forgotten as sent, also by a commit: one refused further on (a key a
  // unique index holds, a lock) leaves the transaction open, and its flushes and its next
  // commit must neither send these changes again nor miss the objects it changed.
  for (KvObjHandle* object : om.UpdateList()) {
    object->ClearStateBits(kKvStInUpdateList);
    object->AfterWrite();
  }
  om.UpdateList().clear();
  const bool schema_mode = committing && om.DataAccessMode() == kKvModeSchema;
  if (schema_mode) {
    st = RunStructureList(om, om.ChangedSchemaList(), &KvCachedObj::UpdateServerStructures, true);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  st = WriteCreations(om);
  if (!KV_STS_SUCCESS(st)) return st;
  if (schema_mode) {
    // A schema object dropped after a commit failed on its structure needs none.
    st = RunStructureList(om, om.CreatedSchemaList(), &KvCachedObj::MakeServerStructures, true);
    if (!KV_STS_SUCCESS(st)) return st;
    CollectDeletedSchema(om);
  }
  st = WriteClasses(om);
  if (!KV_STS_SUCCESS(st)) return st;
  st = WriteEntryPoints(om);
  if (!KV_STS_SUCCESS(st)) return st;
  if (schema_mode) {
    st = RunStructureList(om, om.DeletedSchemaList(), &KvCachedObj::UnmakeServerStructures, false);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  st = KvCommitter::WriteIndexEntries(om);
  return KV_STS_SUCCESS(st) ? st : KvCommitter::MapCommitStatus(om, st);
}

}  // namespace

char* KvCommitter::FormatVersionName(const char* prefix, uint32_t commit_time) {
  const size_t length = strlen(prefix);
  char* name = static_cast<char*>(malloc(length + 9));
  if (name == nullptr) return nullptr;
  snprintf(name, length + 9, "%s%08" PRIx32, prefix, commit_time);
  return name;
}

KvStatus KvCommitter::MapCommitStatus(KvObjMan& om, KvStatus status) {
  if (SameMessage(status, STS_KORVANE_TRANABORTED) || SameMessage(status, STS_KORVANE_SCHEMATRANABORTED)) {
    // The server has already ended the transaction.
    om.SetTransactionHandle(0);
    return status;
  }
  if (SameMessage(status, STS_KORVANE_WAITTIME)) {
    KvSetError(STS_KORVANE_WRITEWAITTIME);
    return om.LockWaitDetail().empty() ? STS_KORVANE_WRITEWAITTIME
                                       : KvAddErrorDetail(STS_KORVANE_WRITEWAITTIME, om.LockWaitDetail().c_str());
  }
  const bool schema_gone = SameMessage(status, STS_KVS_INVINDEX) || SameMessage(status, STS_KVS_NOSUCHATT) ||
                           SameMessage(status, STS_KVS_NOSUCHCLASS) || SameMessage(status, STS_KVS_NOSUCHREL);
  if (schema_gone && om.DataAccessMode() != kKvModeSchema) {
    if (om.TransactionHandle() != 0) om.TranAbort(om.TransactionHandle());
    om.SetTransactionHandle(0);
    return KvSetError(STS_KORVANE_SCHEMATRANABORTED);
  }
  return status;
}

KvStatus KvCommitter::LockChangedSchema(KvObjMan& om) {
  KvPtrArray& changed = om.ChangedSchemaOids();
  std::vector<KvOid> oids;
  std::vector<int32_t> modes;
  try {
    oids.reserve(static_cast<size_t>(changed.Count()));
    modes.reserve(static_cast<size_t>(changed.Count()));
  } catch (const std::bad_alloc&) {
    return KvSetError(STS_KORVANE_MEMORYFAULT);
  }
  for (int32_t i = 0; i < changed.Count(); ++i) {
    const KvOid oid = static_cast<KvOid>(changed.At(i));
    KvObjHandle* object = om.Lookup(oid);
    // Objects created in this transaction do not exist on the server yet.
    if (object != nullptr && (object->Has(kKvStNew) || object->Has(kKvStCreationWritten) || object->Has(kKvStDeleted))) {
      continue;
    }
    oids.push_back(oid);
    modes.push_back(2);
  }
  if (oids.empty()) return STS_KORVANE_SUCCESS;
  return om.LockObjectsInChunks(static_cast<uint32_t>(oids.size()), oids.data(), modes.data());
}

KvStatus KvCommitter::WriteIndexEntries(KvObjMan& om) {
  auto& list = om.IndexEntryObjects();
  std::vector<KvObjHandle*> refused;
  KvStatus result = STS_KORVANE_SUCCESS;
  bool any_refused = false;
  while (!list.empty()) {
    auto* index = dynamic_cast<KvIndexObj*>(list.front());
    if (index == nullptr) {
      list.erase(list.begin());
      continue;
    }
    const kvs_key_dsc& dsc = index->KeyDescriptor();
    const int variable = dsc.max == 1 && dsc.seg[0].type == KVS_KEY_STRING ? 1 : 0;
    KvStatus st = om.DeleteIndexEntries(index->Oid(), &index->RemovedKeys(), variable);
    // The server has taken the removed entries out: whatever happens to the added ones,
    // a later change must not count on the server still holding those.
    if (KV_STS_SUCCESS(st)) index->ClearRemovedKeys();
    if (KV_STS_SUCCESS(st)) st = om.InsertIndexEntries(index->Oid(), &index->AddedKeys(), variable);
    if (KV_STS_SUCCESS(st)) {
      index->ClearKeys();
      list.erase(list.begin());
      continue;
    }
    if (SameMessage(st, STS_KVS_IDXKEYEXISTS)) {
      // The walk goes on; the index keeps its unsent keys for a later attempt.
      if (!any_refused) {
        KvSetInvalidObject(om.FailingObject());
        result = KvSetErrorArgs(STS_KORVANE_INDEXKEYEXISTS, 1, index->DisplayName(&om, nullptr));
        any_refused = true;
      }
      refused.push_back(index);
      list.erase(list.begin());
      continue;
    }
    result = st;
    break;
  }
  list.insert(list.end(), refused.begin(), refused.end());
  return result;
}

KvStatus KvCommitter::FlushChanges(KvObjMan& om) {
  if (om.TransactionHandle() == 0) return KvSetError(STS_KORVANE_NOTRANS);
  KvStatus st = STS_KORVANE_SUCCESS;
  if (om.DataAccessMode() == kKvModeSchema) {
    st = LockChangedSchema(om);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  KvSetInvalidObject(0);
  return SendUpdatesAndCreations(om, false);
}

KvStatus KvCommitter::Commit(KvObjMan& om, const char* prefix, char** version_name, int schema_modified) {
  if (version_name != nullptr) *version_name = nullptr;
  if (om.TransactionHandle() == 0) return KvSetError(STS_KORVANE_NOTRANS);
  KvStatus st = STS_KORVANE_SUCCESS;
  if (om.DataAccessMode() == kKvModeSchema) {
    st = LockChangedSchema(om);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  if (!om.CommitChecksOff()) {
    st = CheckChangedObjects(om);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  KvSetInvalidObject(0);
  st = SendUpdatesAndCreations(om, true);
  if (!KV_STS_SUCCESS(st)) return st;

  std::vector<uint32_t> schema_ids;
  if (const KvPtrArray* read = om.SchemaRead()) {
    for (int32_t i = 0; i < read->Count(); ++i) schema_ids.push_back(static_cast<uint32_t>(read->At(i)));
  }
  int32_t commit_time = 0;
  st = om.OosCommit(om.TransactionHandle(), schema_ids.empty() ? nullptr : schema_ids.data(),
                    static_cast<uint32_t>(schema_ids.size()), static_cast<uint32_t>(schema_modified),
                    om.SchemaTime(), &commit_time);
  if (!KV_STS_SUCCESS(st)) return MapCommitStatus(om, st);
  st = STS_KORVANE_SUCCESS;

  if (prefix != nullptr) {
    char* name = FormatVersionName(prefix, static_cast<uint32_t>(commit_time));
    if (name == nullptr) {
      st = KvSetError(STS_KORVANE_MEMORYFAULT);
    } else {
      if (version_name != nullptr) {
        *version_name = name;
      }
      st = om.DeclareVersion(name, nullptr, static_cast<uint32_t>(commit_time), nullptr);
      // A name the database already holds is a naming failure like any other: the data is
      // committed, and the caller learns that the name does not denote this state.
      if (SameMessage(st, STS_KVS_STIMEEXISTS)) {
        st = KvSetErrorArgs(KV_STS_WITH_SEV(STS_KVS_STIMEEXISTS, KV_SEV_ERROR), 1, name);
      }
      if (version_name == nullptr) free(name);
    }
  }
  om.SetTransactionHandle(0);
  om.DropTransactionObjects(0);
  om.ForgetSchemaRead();
  return st;
}

// Object manager: connecting, the meta-schema version check, loading the cached
// meta-schema, switching the data access mode and writing the predefined meta-schema
// into a new database.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kvobjects/buffersizes.h"
#include "kvobjects/metaobject.h"
#include "kvobjects/metaschema.h"
#include "kvobjects/objects_start.h"
#include "kvobjects/objman.h"
#include "kvobjects/valuetype.h"
#include "kvrpc/kvs_ops.h"

namespace {

using kv::SameMessage;

// Extents loaded at connect, in this order (KvObject is not enumerated).
constexpr int32_t kExtentOrder[] = {
    kKvPdClass,     kKvPdEntryPointDictionary,
    kKvPdAttribute, kKvPdRelationship,
    kKvPdType,      kKvPdDomain,
    kKvPdIndex,     kKvPdMethod,
    kKvPdTrigger,
};

// Keeps the thread's error text across clean-up calls that may format their own.
class SavedErrorText {
 public:
  // The whole fixed-size buffer is copied, so saving and restoring need no allocation and work for
  // any text. Declare the object before the clean-up calls it shields: the text comes back when
  // its scope ends.
  SavedErrorText() { memcpy(text_, KvErrorStateGet()->text, sizeof text_); }
  ~SavedErrorText() { memcpy(KvErrorStateGet()->text, text_, sizeof text_); }

 private:
  char text_[KV_ERROR_TEXT_SIZE];
};

}  // namespace

// The qualified call stores the mode only. This class's own SetDataAccessMode would go on to act
// on a connection, and there is none yet.
KvObjMan::KvObjMan(int32_t data_access_mode, uint32_t transfer_size) : KvObjCache(transfer_size) {
  KvObjCache::SetDataAccessMode(data_access_mode);
  if (DataAccessMode() == kKvModeNormal) schema_read_ = new KvPtrArray();
}

KvObjMan::~KvObjMan() {
  delete schema_read_;
  // Pairs with the calloc in CreateMetaSchema. The pointer is normally null by now, which free
  // accepts, because that method releases the array on each of its ways out.
  free(bootstrap_handles_);
  free(preallocated_);
}

// ---------------------------------------------------------------------------------------
// Channel.

void KvObjMan::CloseAfterFailure() {
  // The callers return the status of the step that failed, so the error text must still belong to
  // that step after the cache is emptied and the channel closed. For the same reason the status of
  // Close is dropped.
  SavedErrorText keep;
  EmptyAll();
  SetTransactionHandle(0);
  SetReadTime(0);
  if (Connected()) Close();
}

// First half of both Connect and ConnectInMode. On success the channel is open, the exchange
// buffer is allocated and no transaction is set. A failure after Open closes the channel again; a
// failure up to and including Open returns at once, as there is nothing to close.
KvStatus KvObjMan::OpenChannel(const char* host, const char* database, const char* user, const char* password,
                               int32_t mode) {
  // May be called for each connection: the steps are installed through a once-guard, so only the
  // first call in the process does any work.
  KvInstallObjectModelStart();
  KvStatus status = KvEnsureValueTypes(nullptr, 0, 0);
  if (!KV_STS_SUCCESS(status)) return status;
  SetBufferSize(kvbuf::ExchangeBytes(transfer_size_));
  schema_time_asked_at_ = 0;  // another server's times
  status = Open(host, database, user, password, mode, &buffer_choice_);
  if (!KV_STS_SUCCESS(status)) return status;
  status = RecordUserPrivileges(user, password, mode);
  if (KV_STS_SUCCESS(status)) status = InstallProcessHandler();
  if (KV_STS_SUCCESS(status)) status = AllocateBuffer();
  if (!KV_STS_SUCCESS(status)) {
    CloseAfterFailure();
    return status;
  }
  SetTransactionHandle(0);
  return STS_KORVANE_SUCCESS;
}

// A user without privileges connects in read-only mode only; remember it so that the
// connection cannot be switched to writing later.
KvStatus KvObjMan::RecordUserPrivileges(const char* user, const char* password, int32_t mode) {
  // Cleared first because the same manager may have been connected before as another user. For
  // modes other than read-only it stays 0.
  read_only_user_ = 0;
  if (mode != kKvModeReadOnly) return STS_KORVANE_SUCCESS;
  // The user query takes no channel argument, so this manager's channel has to be made the current
  // one just before it.
  kvs_rpc_set_handle(Channel());
  int32_t privileges = 0;
  const KvStatus status = kvs_get_user_info(user, password, &privileges);
  // A server without user security has no privileges to report. The flag stays 0, and the
  // connection may switch to a writing mode later.
  if (SameMessage(status, STS_KVS_NOSECURITY)) return STS_KORVANE_SUCCESS;
  // Anything but a clear answer leaves the connection reading only.
  read_only_user_ = !KV_STS_SUCCESS(status) || privileges == 0 ? 1 : 0;
  // A failed query does not fail the connect. Its only effect is the flag that SetDataAccessMode
  // checks.
  return STS_KORVANE_SUCCESS;
}

KvStatus KvObjMan::Connect(const char* host, const char* database, const char* user, const char* password) {
  KvStatus status = OpenChannel(host, database, user, password, DataAccessMode());
  if (!KV_STS_SUCCESS(status)) return status;
  // The version is checked before anything is loaded, so that a meta-schema of another version is
  // refused before its objects are read into the cache.
  status = CheckMetaSchemaVersion();
  if (KV_STS_SUCCESS(status)) status = LoadMetaSchemaNow();
  if (!KV_STS_SUCCESS(status)) {
    CloseAfterFailure();
    return status;
  }
  SetTransactionHandle(0);
  SetReadTime(0);
  return STS_KORVANE_SUCCESS;
}

// Unlike Connect, this loads no meta-schema: it notes the server's present time as the schema
// time, checks the version keys and leaves the cache empty.
KvStatus KvObjMan::ConnectInMode(const char* host, const char* database, const char* user,
                                 const char* password, int32_t mode) {
  KvStatus status = OpenChannel(host, database, user, password, mode);
  if (!KV_STS_SUCCESS(status)) return status;
  int32_t now = 0;
  status = GetServerTime(&now);
  if (KV_STS_SUCCESS(status)) {
    SetTransactionHandle(0);
    schema_time_ = static_cast<uint32_t>(now);
    // The version keys are read as they are now: a read at `now` itself could meet a
    // checkpoint that has dropped that time's versions meanwhile.
    SetReadTime(0);
    status = CheckMetaSchemaVersion();
  }
  if (!KV_STS_SUCCESS(status)) {
    CloseAfterFailure();
    return status;
  }
  EmptyAll();
  SetReadTime(0);
  return STS_KORVANE_SUCCESS;
}

// The stored number must equal the expected one, so a newer meta-schema is refused just like an
// older one: with 5 expected, both 4 and 6 give INCOMPVERSION. A missing key is told apart from a
// wrong one and reported as a database that is not initialised, with its name and host.
KvStatus KvObjMan::EvaluateVersionKey(const char* key, int32_t expected) {
  int32_t value = 0;
  // The database dictionary is dictionary 0.
  const KvStatus status =
      DictEval(TransactionHandle(), 0, ReadTime(), key, static_cast<uint32_t>(strlen(key)), &value, 0);
  if (SameMessage(status, STS_KVS_KEYNOTFOUND)) {
    return KvSetErrorArgs(STS_KORVANE_DBNOTINIT, 2, Database() != nullptr ? Database() : "",
                          Host() != nullptr ? Host() : "");
  }
  if (!KV_STS_SUCCESS(status)) return status;
  if (value != expected) return KvSetError(STS_KORVANE_INCOMPVERSION);
  return STS_KORVANE_SUCCESS;
}

KvStatus KvObjMan::CheckMetaSchemaVersion() {
  const KvStatus status = EvaluateVersionKey(kKvDumpVersionKey, kKvDumpVersion);
  if (!KV_STS_SUCCESS(status)) return status;
  return EvaluateVersionKey(kKvMetaSchemaVersionKey, kKvMetaSchemaVersion);
}

// A count can be reused only while it cannot change, which means at a fixed read time and outside
// a transaction. Read time 0 stands for the present, where the next read may give another number.
// When the result is false, *count is left untouched.
bool KvObjMan::CachedInstanceCount(KvOid class_oid, int32_t* count) const {
  if (TransactionHandle() != 0 || ReadTime() == 0) return false;
  for (const InstanceCountAt& kept : instance_counts_) {
    if (kept.time == ReadTime() && kept.class_oid == class_oid) {
      *count = kept.count;
      return true;
    }
  }
  return false;
}

void KvObjMan::KeepInstanceCount(KvOid class_oid, int32_t count) {
  if (TransactionHandle() != 0 || ReadTime() == 0) return;
  // The table is a ring: after the last slot the index returns to 0 and the oldest count is
  // overwritten. With 4 slots, for instance, the fifth count kept would replace the first.
  instance_counts_[next_instance_count_] = InstanceCountAt{ReadTime(), class_oid, count};
  next_instance_count_ = (next_instance_count_ + 1) % kInstanceCountsKept;
}

KvStatus KvObjMan::Disconnect() {
  for (InstanceCountAt& kept : instance_counts_) kept = InstanceCountAt{};  // another database may follow
  EmptyAll();
  ForgetSchemaRead();
  // The abort needs both the open channel and the handle, so it comes before the handle is cleared
  // and the channel closed. Its status is not reported; the caller gets that of Close, or success
  // when there was no connection.
  if (Connected() && TransactionHandle() != 0) {
    SavedErrorText keep;
    TranAbort(TransactionHandle());
  }
  SetTransactionHandle(0);
  SetReadTime(0);
  read_only_user_ = 0;
  return Connected() ? Close() : STS_KORVANE_SUCCESS;
}

// ---------------------------------------------------------------------------------------
// Meta-schema loading.

KvStatus KvObjMan::MakePredefinedClasses() {
  // Everything cached goes first, since the predefined identifiers read below replace those of an
  // earlier load, perhaps from another database.
  EmptyAll();
  uint32_t oids[kKvPredefinedSlots] = {};
  int32_t count = kKvPredefinedCount;
  KvStatus status = GetMetaSchemaIds(oids, &count);
  if (!KV_STS_SUCCESS(status)) return status;
  if (count < kKvPredefinedCount) {
    return KvSetErrorArgs(STS_KORVANE_INTERNALERROR, 1, "Incomplete predefined meta-schema");
  }
  // Set before the first object is made, because code throughout the object model finds
  // attributes, relationships and classes through PredefinedOid.
  for (int32_t index = 0; index < kKvPredefinedCount; ++index) SetPredefinedOid(index, oids[index]);

  // KvClass is its own class; the other predefined classes are its instances.
  KvObjHandle* class_class = KvMakeKindObject(kKvKindClass, this, nullptr, oids[kKvPdClass]);
  // Until Insert hands it to the cache, nothing else holds this handle, so it has to be deleted
  // here on failure.
  if (class_class == nullptr || class_class->AsClass() == nullptr) {
    delete class_class;
    return KvSetError(STS_KORVANE_MEMORYFAULT);
  }
  class_class->SetOid(oids[kKvPdClass]);
  // The other predefined classes are made by their class object, but here that object is the one
  // being made. It is therefore built without a class and then pointed at itself.
  class_class->SetClass(class_class);
  class_class->AsClass()->SetInstanceKind(kKvKindClass);
  Insert(class_class, kKvKindClass);
  for (int32_t index = kKvPdClass + 1; index < kKvSchemaKinds; ++index) {
    KvObjHandle* made = class_class->AsClass()->MakeClientObject(this, oids[index]);
    if (made == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
    made->SetPredefinedIndex(index);
    // For these classes the predefined index doubles as the kind of their instances. The loop
    // covers the indexes after kKvPdClass and below kKvSchemaKinds, the same bound by which
    // CollectDeletedSchema recognises the meta-classes at commit.
    if (made->AsClass() != nullptr) made->AsClass()->SetInstanceKind(index);
  }
  class_class->SetPredefinedIndex(kKvPdClass);
  return STS_KORVANE_SUCCESS;
}

KvStatus KvObjMan::LoadClassExtent(KvOid class_oid, int freeze) {
  // The server enumerates own instances only: walk the subclasses here, each once.
  std::vector<KvOid> pending{class_oid};
  std::vector<KvOid> seen;
  while (!pending.empty()) {
    const KvOid current = pending.back();
    pending.pop_back();
    // A class can be reached through several superclasses. If A has subclasses B and C, and both
    // have D, the stack gives A, C, D, B and then D again, which is skipped here. The check also
    // ends the walk should the relationships form a cycle.
    if (std::find(seen.begin(), seen.end(), current) != seen.end()) continue;
    seen.push_back(current);
    const KvStatus status = LoadClassInstances(current, freeze);
    if (!KV_STS_SUCCESS(status)) return status;
    const KvObjHandle* class_object = Lookup(current);
    const KvRelValue* subclasses =
        class_object != nullptr ? class_object->RelValue(PredefinedOid(kKvPdSubclasses)) : nullptr;
    // A class that is not cached, or has no subclasses value, ends its branch without an error.
    if (subclasses == nullptr) continue;
    for (int32_t i = 0; i < subclasses->Successors().Count(); ++i) {
      pending.push_back(static_cast<KvOid>(subclasses->Successors().At(i)));
    }
  }
  return STS_KORVANE_SUCCESS;
}

namespace {

// Outside data access mode 2 a class builds its name maps only once the whole schema is
// cached (its attributes and relationships load after it). Every loaded class has entered
// its name in the class name map.
KvStatus PrepareLoadedClasses(KvObjMan* om) {
  if (om->DataAccessMode() == 2) return STS_KORVANE_SUCCESS;
  CharPtrU32HashMap* names = om->SchemaNameMap(kKvKindClass);
  if (names == nullptr) return STS_KORVANE_SUCCESS;
  std::vector<KvOid> classes;
  // The identifiers are copied out before any class is prepared, so that the walk does not depend
  // on the name map staying unchanged during PrepareClass.
  for (Pix pos = names->First(); pos != nullptr; names->Next(&pos)) classes.push_back(*names->Contents(pos));
  for (const KvOid oid : classes) {
    KvObjHandle* object = om->Lookup(oid);
    if (object == nullptr || object->Has(kKvStPredefined) || object->AsClass() == nullptr) continue;
    const KvStatus status = object->AsClass()->PrepareClass(om);
    if (!KV_STS_SUCCESS(status)) return status;
  }
  return STS_KORVANE_SUCCESS;
}

}  // namespace

// The order matters: the predefined objects come first because the extents are enumerated through
// their classes, and user classes are prepared last because that needs their attributes and
// relationships in the cache.
KvStatus KvObjMan::LoadSchemaExtents(int freeze) {
  KvStatus status = LoadPredefinedObjects(freeze);
  if (!KV_STS_SUCCESS(status)) return status;
  for (int32_t predefined_class : kExtentOrder) {
    status = LoadClassExtent(PredefinedOid(predefined_class), freeze);
    if (!KV_STS_SUCCESS(status)) return status;
  }
  // The predefined classes were prepared as they loaded; the marks make the predefined
  // objects recognisable whatever the extents brought.
  for (int32_t index = 0; index < kKvPredefinedCount; ++index) {
    KvObjHandle* object = Predefined(index);
    if (object == nullptr) continue;
    // PrepareLoadedClasses skips objects by this mark, so it has to be set before that call.
    object->SetStateBits(kKvStPredefined);
    if (freeze) object->SetFreeze(1);
  }
  return PrepareLoadedClasses(this);
}

KvStatus KvObjMan::LoadMetaSchemaNow() {
  // Its reads take many requests, all at one time: the version access keeps that time's
  // versions on the server until the last of them, whatever checkpoints run meanwhile.
  int32_t now = 0;
  KvStatus status = VersionAccessStart(&now);
  if (!KV_STS_SUCCESS(status)) {
    SetReadTime(0);
    return status;
  }
  status = ReloadMetaSchemaAt(static_cast<uint32_t>(now));
  // Reset before the status is looked at, so that later reads see the present state whether or not
  // the load succeeded.
  SetReadTime(0);
  if (!KV_STS_SUCCESS(status)) {
    // The version access has to end after a failed load too, or the server would go on keeping
    // that time's versions. The load's status and text are the ones reported.
    SavedErrorText keep;
    VersionAccessEnd();
    return status;
  }
  // Here the status of the ending counts: if it fails, the load is reported as failed even though
  // the cache is filled, and Connect then closes the channel.
  return VersionAccessEnd();
}

KvStatus KvObjMan::LoadMetaSchema(int freeze) {
  const KvStatus status = MakePredefinedClasses();
  if (!KV_STS_SUCCESS(status)) return status;
  return LoadSchemaExtents(freeze);
}

KvStatus KvObjMan::LoadPredefinedSchema(int freeze) {
  // Raised only while the predefined objects load. There is no return before it is lowered again,
  // so a failure cannot leave it set; keep it that way when adding steps.
  meta_schema_loading_ = 1;
  KvStatus status = MakePredefinedClasses();
  if (KV_STS_SUCCESS(status)) status = LoadPredefinedObjects(freeze);
  meta_schema_loading_ = 0;
  return KV_STS_SUCCESS(status) ? STS_KORVANE_SUCCESS : status;
}

// ---------------------------------------------------------------------------------------
// Data access mode.

KvStatus KvObjMan::SetDataAccessMode(int32_t mode) {
  // Privileges are checked when connecting; a read-only user must not gain writing by
  // switching modes afterwards.
  if (Connected() && read_only_user_ && mode != kKvModeReadOnly) {
    return KvSetError(STS_KORVANE_OPDENIED);
  }
  // Stored before any loading, because PrepareLoadedClasses reads the mode to decide whether
  // classes are prepared. Without a connection this is all that happens, and Connect later opens
  // the channel in the stored mode.
  KvObjCache::SetDataAccessMode(mode);
  if (!Connected()) return STS_KORVANE_SUCCESS;
  // Normal mode works with the whole schema cached as of one moment. The other modes start from an
  // empty cache and only note the server's time as the schema time.
  if (mode == kKvModeNormal) return LoadMetaSchemaNow();
  int32_t now = 0;
  const KvStatus status = GetServerTime(&now);
  if (!KV_STS_SUCCESS(status)) return status;
  schema_time_ = static_cast<uint32_t>(now);
  EmptyAll();
  SetReadTime(0);
  return STS_KORVANE_SUCCESS;
}

// ---------------------------------------------------------------------------------------
// Bootstrap of a database without meta-schema.

namespace {

// Value-type code of an 8-bit string (fixed).
constexpr KvType kStringTypeCode = 14;

// A boolean or integer value of a predefined object as 0 or 1.
int SlotFlag(const KvObjHandle* object, KvOid attribute) {
  const KvValueSlot* slot = object->ValueSlot(attribute);
  // An unset value counts as 0, and so does a slot without data below.
  if (!slot->IsValid()) return 0;
  const uint8_t* data = static_cast<const uint8_t*>(slot->ValueData());
  return data != nullptr && data[0] != 0 ? 1 : 0;
}

// What the entry-point section needs of the predefined dictionary.
class BootstrapDictionaryInfo : public KvEpDictionaryInfo {
 public:
  explicit BootstrapDictionaryInfo(KvObjCache* cache) : cache_(cache) {}
  int IsUniqueDictionary(KvOid dictionary) override {
    KvObjHandle* object = cache_->Lookup(dictionary);
    return object != nullptr ? SlotFlag(object, cache_->PredefinedOid(kKvPdUniqueKey)) : 0;
  }
  const char* DictionaryDisplayName(KvOid dictionary) override {
    KvObjHandle* object = cache_->Lookup(dictionary);
    return object != nullptr ? object->DisplayName(cache_, nullptr) : "";
  }

 private:
  KvObjCache* cache_;
};

// The attribute's classes followed by all their subclasses, each once.
void CollectAttributeClasses(KvObjCache* cache, const KvObjHandle* attribute,
                             std::vector<uint32_t>* classes) {
  const KvRelValue* owners = attribute->RelValue(cache->PredefinedOid(kKvPdAttributeOf));
  if (owners == nullptr) return;
  for (int32_t i = 0; i < owners->Successors().Count(); ++i) {
    classes->push_back(static_cast<uint32_t>(owners->Successors().At(i)));
  }
  // The list grows while it is walked, so it is read by position and its size is tested anew on
  // each round; an iterator would not survive push_back. Starting from class 4 with subclasses 7
  // and 9, where 9 is also under 7, it becomes 4, 7, 9, and the second 9 is found to be known.
  for (size_t next = 0; next < classes->size(); ++next) {
    const KvObjHandle* owner = cache->Lookup((*classes)[next]);
    const KvRelValue* subclasses =
        owner != nullptr ? owner->RelValue(cache->PredefinedOid(kKvPdSubclasses)) : nullptr;
    if (subclasses == nullptr) continue;
    for (int32_t i = 0; i < subclasses->Successors().Count(); ++i) {
      const uint32_t sub = static_cast<uint32_t>(subclasses->Successors().At(i));
      bool known = false;
      for (uint32_t c : *classes) known = known || c == sub;
      if (!known) classes->push_back(sub);
    }
  }
}

}  // namespace

// Entry-point structures of the predefined attributes that have dictionaries, and the
// keys of every predefined object under them, so that they can be found by name.
KvStatus KvObjMan::MakeBootstrapEntryPoints() {
  const KvOid entry_point_rel = PredefinedOid(kKvPdEntryPoint);
  for (int32_t index = 0; index < kKvPredefinedCount; ++index) {
    KvObjHandle* attribute = bootstrap_handles_[index];
    if (attribute == nullptr || attribute->Kind() != kKvKindAttribute) continue;
    const KvRelValue* dictionaries = attribute->RelValue(entry_point_rel);
    if (dictionaries == nullptr || dictionaries->Successors().Count() == 0) continue;
    KvObjHandle* dictionary = Lookup(static_cast<KvOid>(dictionaries->Successors().At(0)));
    if (dictionary == nullptr)
      return KvSetErrorArgs(STS_KORVANE_INTERNALERROR, 1, "Predefined dictionary missing");
    std::vector<uint32_t> classes;
    CollectAttributeClasses(this, attribute, &classes);
    // The attribute's first dictionary decides uniqueness and case for the server structure and
    // for the folding of keys, while the keys themselves are entered under each of its
    // dictionaries.
    const int unique = SlotFlag(dictionary, PredefinedOid(kKvPdUniqueKey));
    const int case_sensitive = SlotFlag(dictionary, PredefinedOid(kKvPdCaseSensitive));
    // This goes to the server at once, whereas the keys gathered below wait in PendingEntryPoints
    // until SendBootstrapObjects writes them. The structure therefore exists before its first key
    // arrives.
    const KvStatus status = AttEpsStructMake(
        attribute->Oid(), 0, TransactionHandle(), classes.data(), static_cast<uint32_t>(classes.size()), 0, 0,
        static_cast<uint32_t>(unique), static_cast<uint32_t>(case_sensitive), 0);
    if (!KV_STS_SUCCESS(status)) return status;

    for (int32_t o = 0; o < kKvPredefinedCount; ++o) {
      KvObjHandle* object = bootstrap_handles_[o];
      if (object == nullptr) continue;
      const KvValueSlot* slot = object->ValueSlot(attribute->Oid());
      if (!slot->IsValid() || slot->TypeCode() != kStringTypeCode) continue;
      const char* text = static_cast<const char*>(slot->ValueData());
      if (text == nullptr) continue;
      std::string key(text);
      // Only the letters A to Z are folded, whatever the locale, and other bytes stay as they are:
      // "KvClass" is entered as "kvclass", with length 7 and no terminator counted.
      if (!case_sensitive) {
        for (char& c : key) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      }
      KvOid class_oid = 0;
      object->GetClassOid(&class_oid);
      for (int32_t d = 0; d < dictionaries->Successors().Count(); ++d) {
        KvEpKeyChanges* changes =
            PendingEntryPoints().FindOrCreate(key.data(), static_cast<uint32_t>(key.size()),
                                              static_cast<KvOid>(dictionaries->Successors().At(d)));
        if (changes == nullptr || !changes->NoteAdded(class_oid, object->Oid())) {
          return KvSetError(STS_KORVANE_MEMORYFAULT);
        }
      }
    }
  }
  return STS_KORVANE_SUCCESS;
}

// Creations of the 65 objects, class entries of the 10 classes, the entry-point keys.
KvStatus KvObjMan::SendBootstrapObjects() {
  KvStatus status = PutStartCreations();
  // The status is part of the loop condition, so a section that could not be started skips the
  // loop and ends in the clean-up below it. The later loop over the classes works the same way.
  for (int32_t index = 0; KV_STS_SUCCESS(status) && index < kKvPredefinedCount; ++index) {
    KvObjHandle* object = bootstrap_handles_[index];
    status = object->WriteCreation(this);
    if (KV_STS_SUCCESS(status)) status = object->MakeServerStructures(this);
    KvObjHandle* class_object = object->Class();
    if (KV_STS_SUCCESS(status) && class_object != nullptr && class_object->AsClass() != nullptr) {
      // The created lists are filled as the objects are written, because the classes section that
      // follows needs them complete.
      class_object->AsClass()->CreatedInstances().Push(object->Oid());
      NoteClassWithChanges(class_object->AsClass());
    }
  }
  if (!KV_STS_SUCCESS(status)) {
    AbandonPut();
    return status;
  }
  status = PutEnd();
  if (KV_STS_SUCCESS(status)) status = PutStartClasses();
  for (int32_t index = 0; KV_STS_SUCCESS(status) && index < kKvSchemaKinds; ++index) {
    // No null check is needed: WriteBootstrap has already failed if a predefined object was
    // missing from the cache.
    KvObjHandle* class_object = bootstrap_handles_[index];
    if (class_object->AsClass() != nullptr) status = KvWriteClassEntry(this, class_object->AsClass());
  }
  if (!KV_STS_SUCCESS(status)) {
    AbandonPut();
    return status;
  }
  status = PutEnd();
  if (!KV_STS_SUCCESS(status)) return status;
  BootstrapDictionaryInfo info(this);
  // The keys refer to objects, so they go last, after the creations and class entries, in the same
  // order as a commit sends its sections.
  return PendingEntryPoints().Write(this, &info);
}

KvStatus KvObjMan::WriteBootstrap() {
  uint32_t oids[kKvPredefinedSlots] = {};
  // All slots are asked for here, while objects are made and looked up only for the first
  // kKvPredefinedCount of them. MakePredefinedClasses later asks for just those.
  int32_t count = kKvPredefinedSlots;
  KvStatus status = OosInit(TransactionHandle(), oids, &count);
  if (!KV_STS_SUCCESS(status)) return status;
  if (count < kKvPredefinedSlots) {
    return KvSetErrorArgs(STS_KORVANE_INTERNALERROR, 1, "Incomplete predefined identifiers");
  }
  for (int32_t index = 0; index < kKvPredefinedSlots; ++index) SetPredefinedOid(index, oids[index]);
  status = KvMakePredefinedHandles(this);
  if (!KV_STS_SUCCESS(status)) return status;
  for (int32_t index = 0; index < kKvPredefinedCount; ++index) {
    // The array only borrows these handles from the cache, so freeing it releases no object.
    bootstrap_handles_[index] = Lookup(oids[index]);
    if (bootstrap_handles_[index] == nullptr) {
      return KvSetErrorArgs(STS_KORVANE_INTERNALERROR, 1, "Predefined object missing");
    }
  }
  // The objects get their contents first, since the entry-point keys are taken from their values,
  // and sending comes last because it also writes those keys.
  status = KvApplyMetaSchemaBootstrap(this);
  if (KV_STS_SUCCESS(status)) status = MakeBootstrapEntryPoints();
  if (KV_STS_SUCCESS(status)) status = SendBootstrapObjects();
  if (!KV_STS_SUCCESS(status)) return status;
  int32_t commit_time = 0;
  // No schema objects were read, so the list is empty and its count 0. The 1 tells the server that
  // the schema was modified, and the 0 after it is the schema time, as none was noted.
  return OosCommit(TransactionHandle(), nullptr, 0, 1, 0, &commit_time);
}

// Works on a connection of its own, in one transaction: it opens the channel, writes the
// meta-schema, commits and closes again. The manager ends up unconnected with an empty cache, so
// Connect has to follow before the database can be used.
KvStatus KvObjMan::CreateMetaSchema(const char* host, const char* database, const char* user,
                                    const char* password) {
  free(bootstrap_handles_);
  // Zeroed memory matters, since the entry-point step treats a null entry as a slot to skip.
  bootstrap_handles_ = static_cast<KvObjHandle**>(calloc(kKvPredefinedSlots, sizeof(KvObjHandle*)));
  if (bootstrap_handles_ == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
  KvInstallObjectModelStart();
  KvStatus status = KvEnsureValueTypes(nullptr, 0, 0);
  if (KV_STS_SUCCESS(status)) {
    SetBufferSize(kvbuf::ExchangeBytes(transfer_size_));
    status = Open(host, database, user, password, kKvModeSchema, &buffer_choice_);
  }
  // The channel is not open at this point, so the array is all there is to release.
  if (!KV_STS_SUCCESS(status)) {
    free(bootstrap_handles_);
    bootstrap_handles_ = nullptr;
    return status;
  }
  // From here on there is no early return. Each step runs only if the ones before it succeeded,
  // and every outcome passes through the common clean-up at the end.
  status = InstallProcessHandler();
  int replicated = 0;
  if (KV_STS_SUCCESS(status)) status = IsReplicated(&replicated);
  if (KV_STS_SUCCESS(status) && replicated) {
    status = KvSetErrorArgs(STS_KORVANE_DBNOTINIT, 2, database != nullptr ? database : "",
                            host != nullptr ? host : "");
  }
  if (KV_STS_SUCCESS(status)) status = AllocateBuffer();
  int32_t transaction = 0;
  if (KV_STS_SUCCESS(status)) {
    status = TranStart(&transaction, 0);
    // Reported as any other transaction start reports it.
    if (SameMessage(status, STS_KVS_TRANDISABLED)) status = KvSetError(STS_KORVANE_TRANSDISABLED);
    // Recorded only for a transaction that really started, because the clean-up takes a non-zero
    // handle as one to abort.
    if (KV_STS_SUCCESS(status)) SetTransactionHandle(static_cast<uint32_t>(transaction));
  }
  if (KV_STS_SUCCESS(status)) status = WriteBootstrap();

  // Whatever happened, nothing of the bootstrap stays open.
  KvStatus result = status;
  if (!KV_STS_SUCCESS(status)) {
    SavedErrorText keep;
    if (TransactionHandle() != 0) TranAbort(TransactionHandle());
    Close();
    // Another client has created the meta-schema meanwhile.
    if (SameMessage(status, STS_KVS_KEYEXISTS)) result = STS_KORVANE_SUCCESS;
  } else {
    // The bootstrap is already committed here, so a failure reported from Close does not mean that
    // the meta-schema is absent.
    const KvStatus closed = Close();
    result = KV_STS_SUCCESS(closed) ? STS_KORVANE_SUCCESS : closed;
  }
  SetTransactionHandle(0);
  EmptyAll();
  free(bootstrap_handles_);
  bootstrap_handles_ = nullptr;
  return result;
}

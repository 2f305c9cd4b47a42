// Object manager: transactions, version access, debug resets and the schema objects a
// transaction used.
#include <cstring>

#include "kvobjects/commit.h"
#include "kvobjects/propops.h"
#include "kvobjects/metaschema.h"
#include "kvobjects/objman.h"

namespace {

using kv::SameMessage;

}  // namespace

// ---------------------------------------------------------------------------------------
// Commit and flush.

KvStatus KvObjMan::FlushChanges() { return KvCommitter::FlushChanges(*this); }

KvStatus KvObjMan::Commit(const char* prefix, char** version_name, int schema_modified) {
  return KvCommitter::Commit(*this, prefix, version_name, schema_modified);
}

// ---------------------------------------------------------------------------------------
// Transactions.

KvStatus KvObjMan::ReloadMetaSchemaAt(uint32_t time) {
  // The handle is cleared and the read time set before the load, so that the load runs with that
  // time in force and outside a transaction.
  SetTransactionHandle(0);
  schema_time_ = time;
  SetReadTime(time);
  return LoadMetaSchema(1);
}

KvStatus KvObjMan::StartTransaction(int32_t priority) {
  const uint32_t saved_option = LookupOption();
  SetLookupOption(0);
  KvStatus status;
  // Outside schema mode the cached meta-schema is brought up to date before the transaction
  // starts. With schema_time_ at 100, a server time of 120 causes a reload, while 100 or less
  // keeps the cache.
  if (DataAccessMode() != kKvModeSchema) {
    int32_t server_schema_time = 0;
    OosSchemaTime(&server_schema_time);
    if (static_cast<uint32_t>(server_schema_time) > schema_time_) {
      // Someone changed the schema since it was cached.
      status = LoadMetaSchemaNow();
      if (!KV_STS_SUCCESS(status)) {
        SetTransactionHandle(0);
        SetReadTime(0);
        return status;
      }
    }
    SetReadTime(0);
  }
  int32_t transaction = 0;
  status = TranStart(&transaction, static_cast<uint32_t>(priority));
  if (SameMessage(status, STS_KVS_TRANDISABLED)) return KvSetError(STS_KORVANE_TRANSDISABLED);
  if (!KV_STS_SUCCESS(status)) return status;
  // The handle is stored only once TranStart has succeeded, because a handle other than 0 tells
  // Abort, AbortOrEndAccess and ResetAccess that there is a transaction to abort.
  SetTransactionHandle(static_cast<uint32_t>(transaction));
  if (DataAccessMode() == kKvModeSchema) {
    status = LoadPredefinedSchema(0);
    if (!KV_STS_SUCCESS(status)) {
      // A deadlock or an administrator's abort has already ended it on the server.
      if (status != STS_KORVANE_DEADLOCKABORT && status != STS_KORVANE_TRANABORTED) {
        // TranAbort may overwrite the error text, so the text of the load failure is copied out
        // before it and back after it. The caller then sees why the load failed.
        char saved[KV_ERROR_TEXT_SIZE];
        memcpy(saved, KvErrorStateGet()->text, sizeof saved);
        TranAbort(TransactionHandle());
        memcpy(KvErrorStateGet()->text, saved, sizeof saved);
      }
      SetTransactionHandle(0);
      return status;
    }
  }
  lookup_forms_ = KvLookupForms::kTransaction;
  SetLookupOption(saved_option);
  return STS_KORVANE_SUCCESS;
}

// ForgetSchemaRead runs after the drop, so it clears the mark on those listed objects that Lookup
// still finds. The handle goes to 0 even when TranAbort fails, and that failure is returned.
KvStatus KvObjMan::Abort() {
  DropTransactionObjects(0);
  ForgetSchemaRead();
  if (TransactionHandle() != 0) {
    const KvStatus status = TranAbort(TransactionHandle());
    SetTransactionHandle(0);
    return status;
  }
  // The server has already ended the transaction: its end may have come with a schema
  // change, so the cached meta-schema is read again.
  return LoadMetaSchemaNow();
}

void KvObjMan::MarkSchemaRead(KvObjHandle* object) {
  if (schema_read_ == nullptr || DataAccessMode() != kKvModeNormal || object == nullptr ||
      object->Has(kKvStSchemaRead)) {
    return;
  }
  // The bit is set only when the push succeeded, so an object marked here is also in the list that
  // ForgetSchemaRead walks. The bit also keeps an object from being listed twice.
  if (schema_read_->Push(object->Oid())) object->SetStateBits(kKvStSchemaRead);
}

void KvObjMan::ForgetSchemaRead() {
  if (schema_read_ == nullptr) return;
  for (int32_t i = 0; i < schema_read_->Count(); ++i) {
    KvObjHandle* object = Lookup(static_cast<KvOid>(schema_read_->At(i)));
    if (object != nullptr) object->ClearStateBits(kKvStSchemaRead);
  }
  schema_read_->Clear();
}

// ---------------------------------------------------------------------------------------
// Version access.

KvStatus KvObjMan::ResolveVersion(const char* version_name, int32_t* time) {
  // The time goes into VersionAccessStart and comes back from it: 0 when no name was given, else
  // the time LookupVersion found. On success version access is open, and the caller has to end it
  // when a later step of its own fails.
  int32_t version_time = 0;
  if (version_name != nullptr) {
    if (version_name[0] == '\0') return KvSetErrorArgs(STS_KORVANE_NOSUCHVERSION, 1, "");
    const KvStatus status = LookupVersion(version_name, &version_time);
    if (!KV_STS_SUCCESS(status)) {
      if (SameMessage(status, STS_KORVANE_NOSUCHVERSION)) {
        return KvSetErrorArgs(STS_KORVANE_NOSUCHVERSION, 1, version_name);
      }
      return status;
    }
  }
  const KvStatus status = VersionAccessStart(&version_time);
  if (!KV_STS_SUCCESS(status)) return status;
  *time = version_time;
  return STS_KORVANE_SUCCESS;
}

KvStatus KvObjMan::StartVersionAccess(const char* version_name) {
  int32_t granted = 0;
  KvStatus status = ResolveVersion(version_name, &granted);
  if (!KV_STS_SUCCESS(status)) return status;
  const uint32_t version_time = static_cast<uint32_t>(granted);
  int32_t server_schema_time = 0;
  ServerSchemaTimeAt(version_time, &server_schema_time);
  // The version may read a schema other than the cached one.
  const bool older = version_time < schema_time_;
  // Take a cached time of 100. Version 80 is older and reloads the schema. Version 150 with server
  // schema time 120 reloads too, since the schema has moved past the cached one. Version 150 with
  // server time 100 keeps the cache.
  const bool newer = version_time > schema_time_ && schema_time_ < static_cast<uint32_t>(server_schema_time);
  if (older || newer) {
    status = ReloadMetaSchemaAt(version_time);
    if (!KV_STS_SUCCESS(status)) {
      SetReadTime(0);
      VersionAccessEnd();
      return status;
    }
  }
  SetReadTime(version_time);
  lookup_forms_ = KvLookupForms::kVersionAccess;
  return STS_KORVANE_SUCCESS;
}

void KvObjMan::ServerSchemaTimeAt(uint32_t version_time, int32_t* server_schema_time) {
  if (version_time != 0 && version_time == schema_time_asked_at_) {
    *server_schema_time = server_schema_time_;
    return;
  }
  // Forgotten before asking, so that a failed OosSchemaTime leaves no answer behind for a later
  // call. A time of 0 marks the empty cache, which is why the test above refuses 0.
  schema_time_asked_at_ = 0;
  if (!OosSchemaTime(server_schema_time)) return;
  schema_time_asked_at_ = version_time;
  server_schema_time_ = *server_schema_time;
}

// Unlike StartVersionAccess this compares no times: a schema is loaded on each call, and the data
// access mode picks which one.
KvStatus KvObjMan::StartVersionAccessInMode(const char* version_name) {
  int32_t granted = 0;
  KvStatus status = ResolveVersion(version_name, &granted);
  if (!KV_STS_SUCCESS(status)) return status;
  SetReadTime(static_cast<uint32_t>(granted));
  SetTransactionHandle(0);
  status = DataAccessMode() == kKvModeSchema ? LoadPredefinedSchema(1) : LoadMetaSchema(1);
  if (!KV_STS_SUCCESS(status)) {
    SetReadTime(0);
    VersionAccessEnd();
    return status;
  }
  lookup_forms_ = KvLookupForms::kVersionAccess;
  return STS_KORVANE_SUCCESS;
}

KvStatus KvObjMan::EndVersionAccess() {
  DropTransactionObjects(0);
  SetReadTime(0);
  return VersionAccessEnd();
}

// The cached objects are left in place here, whereas EndVersionAccess drops them first.
KvStatus KvObjMan::EndVersionAccessKeep() {
  SetReadTime(0);
  return VersionAccessEnd();
}

// ---------------------------------------------------------------------------------------
// Debug resets and cache flush.

KvStatus KvObjMan::AbortOrEndAccess() {
  if (TransactionHandle() != 0) {
    DropTransactionObjects(0);
    ForgetSchemaRead();
    const KvStatus status = TranAbort(TransactionHandle());
    SetTransactionHandle(0);
    return status;
  }
  if (ReadTime() == 0) return STS_KORVANE_SUCCESS;
  KvStatus status = EndVersionAccess();
  // The meta-schema is read again even when ending the access failed. Of two failures the first is
  // returned.
  const KvStatus reloaded = LoadMetaSchemaNow();
  return !KV_STS_SUCCESS(status) ? status : reloaded;
}

KvStatus KvObjMan::ResetAccess() {
  if (TransactionHandle() != 0) {
    DropTransactionObjects(0);
    const KvStatus status = TranAbort(TransactionHandle());
    SetTransactionHandle(0);
    return status;
  }
  if (ReadTime() != 0) return EndVersionAccessKeep();
  return STS_KORVANE_SUCCESS;
}

void KvObjMan::FlushCache() { DropTransactionObjects(1); }

KvStatus KvObjMan::ReloadAfterServerChanges() {
  if (TransactionHandle() == 0) return STS_KORVANE_SUCCESS;
  FreeUnchangedInstances();
  for (KvObjHandle* object : SentInstances()) {
    // Its recorded index keys are what the server's index held before the change.
    object->ForgetIndexKeys();
    const KvStatus st = ReloadBlocks(object);
    if (SameMessage(st, STS_KORVANE_OBJECTNOTFOUND)) {
      // The server no longer has the object. The deleted bit lets DropOutdatedAddedKeys throw out
      // its added keys below without fetching it again.
      object->SetStateBits(kKvStDeleted);
      continue;
    }
    if (!KV_STS_SUCCESS(st)) return st;
  }
  return KvPropOps::DropOutdatedAddedKeys(this);
}

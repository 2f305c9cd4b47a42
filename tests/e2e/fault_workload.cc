// Client work of the fault tests.
#include "fault_workload.h"

namespace faults {

namespace {

// Value-type codes and connection options (fixed by the interface).
constexpr KvType kInteger = 46;
constexpr KvType kString = 14;
constexpr int kOptionAccessMode = 2;

}  // namespace

KvContext* Connect(std::string* error) {
  KvContext* ctx = nullptr;
  if (KvCtxAllocateContext(&ctx) != STS_KORVANE_SUCCESS) {
    *error = KvError();
    return nullptr;
  }
  if (KvCtxConnectDatabase(ctx, "127.0.0.1", kDatabase, nullptr, nullptr) != STS_KORVANE_SUCCESS) {
    *error = KvError();
    // The error text is copied first, while the failed connect is still the latest call on this
    // context; the caller gets null and so has nothing to release.
    KvCtxFreeContext(ctx);
    return nullptr;
  }
  return ctx;
}

void Release(KvContext* ctx) {
  if (ctx == nullptr) return;
  KvConnectionState state = INITED;
  // INITED and CONNECTED mean that no transaction or access is open, so the abort is skipped for
  // them. Results of the clean-up calls are ignored, which lets a test release a context whose
  // server has died.
  if (KvCtxGetConnectionState(ctx, &state) == STS_KORVANE_SUCCESS && state != INITED && state != CONNECTED) {
    KvCtxAbortTransaction(ctx);
  }
  KvCtxDisconnectDatabase(ctx);
  KvCtxFreeContext(ctx);
}

KvStatus CreateItemSchema(KvContext* ctx) {
  KvOid item = 0;
  KvOid type = 0;
  KvOid attribute = 0;
  // The value is passed by address, so the code needs a variable; kInteger serves below both as
  // the type of the value passed and as the value itself.
  int32_t basic_type = kInteger;
  KvStatus status = KvCtxSetConnectionOption(ctx, kOptionAccessMode, 2);
  // Keeps the first failure. The argument is evaluated before the lambda runs, so the calls after
  // a failed one are still made and only their status is dropped.
  auto step = [&status](KvStatus next) {
    if (status == STS_KORVANE_SUCCESS) status = next;
  };
  step(KvCtxStartTransaction(ctx, 0));
  if (status != STS_KORVANE_SUCCESS) return status;
  step(KvCtxCreateObject(ctx, &item, "KvClass"));
  step(KvCtxSetValue(ctx, item, "KvName", kString, const_cast<char*>(kItemClass), 0));
  step(KvCtxCreateObject(ctx, &type, "KvType"));
  step(KvCtxSetValue(ctx, type, "KvBasicType", kInteger, &basic_type, 0));
  step(KvCtxCreateObject(ctx, &attribute, "KvAttribute"));
  step(KvCtxSetValue(ctx, attribute, "KvName", kString, const_cast<char*>(kItemNumber), 0));
  // Links the three objects from the inside out: the attribute gets its type, then the class gets
  // the attribute.
  step(KvCtxAddSuccessor(ctx, attribute, "KvAttributeType", type, KVAPPEND));
  step(KvCtxAddSuccessor(ctx, item, "KvAttributes", attribute, KVAPPEND));
  step(KvCtxCommitTransaction(ctx, nullptr, nullptr));
  if (status != STS_KORVANE_SUCCESS) return status;
  // Reached only after a successful commit; on an earlier return the connection keeps access mode
  // 2.
  return KvCtxSetConnectionOption(ctx, kOptionAccessMode, 0);
}

std::string LoadItemSchema() {
  std::string error;
  KvContext* ctx = Connect(&error);
  if (ctx == nullptr) return error;
  if (CreateItemSchema(ctx) != STS_KORVANE_SUCCESS) error = KvError();
  Release(ctx);
  return error;
}

long CountItems() {
  std::string error;
  KvContext* ctx = Connect(&error);
  if (ctx == nullptr) return -1;
  KvSize count = 0;
  // The count is read only if the transaction started, and that transaction is left for Release to
  // abort.
  const bool read = KvCtxStartTransaction(ctx, 0) == STS_KORVANE_SUCCESS &&
                    KvCtxGetInstancesNumber(ctx, &count, kItemClass) == STS_KORVANE_SUCCESS;
  Release(ctx);
  return read ? static_cast<long>(count) : -1;
}

KvStatus CreateItems(KvContext* ctx, int32_t count, int32_t number, std::vector<KvOid>* oids) {
  std::vector<KvOid> made(static_cast<size_t>(count));
  KvStatus status = KvCtxCreateNumObjects(ctx, count, made.data(), kItemClass);
  if (status != STS_KORVANE_SUCCESS) return status;
  // Appended before any value is set, so the caller knows the identifiers even when a later set or
  // the commit fails. A failed creation appends none.
  oids->insert(oids->end(), made.begin(), made.end());
  for (KvOid oid : made) {
    status = KvCtxSetValue(ctx, oid, kItemNumber, kInteger, &number, 0);
    if (status != STS_KORVANE_SUCCESS) return status;
  }
  return status;
}

KvStatus CommitItems(KvContext* ctx, int32_t count, int32_t number, std::vector<KvOid>* oids) {
  KvStatus status = KvCtxStartTransaction(ctx, 0);
  if (status != STS_KORVANE_SUCCESS) return status;
  status = CreateItems(ctx, count, number, oids);
  // The transaction stays open here; ending it is left to the caller, for instance through
  // Release.
  if (status != STS_KORVANE_SUCCESS) return status;
  return KvCtxCommitTransaction(ctx, nullptr, nullptr);
}

Presence ReadItem(KvContext* ctx, KvOid oid, int32_t* number) {
  KvType type = 0;
  KvSize rank = 0;
  KvSize size = sizeof *number;
  int is_default = 0;
  const KvStatus status = KvCtxGetValue(ctx, oid, kItemNumber, &type, number, &rank, &size, &is_default);
  if (status == STS_KORVANE_SUCCESS) return Presence::kPresent;
  // A lost connection ends up here, so it can't pass for a missing object.
  if (status == STS_KORVANE_OBJECTNOTFOUND) return Presence::kAbsent;
  return Presence::kError;
}

}  // namespace faults

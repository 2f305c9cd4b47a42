// The library side of the benchmarks.
#include "workloads.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "kvobjects/classmeta.h"
#include "kvobjects/context.h"
#include "kvobjects/lookups.h"
#include "kvobjects/streams.h"

namespace kvbench {

namespace {

// Value-type codes and connection options used here (fixed by the interface).
constexpr KvType kInteger = 46;
constexpr KvType kString = 14;
constexpr int kOptionAccessMode = 2;
constexpr int kModeNormal = 0;
constexpr int kModeSchema = 2;
// Objects per creation or load call, below the interface's limit per call.
constexpr int32_t kObjectsPerCall = 10000;

// Reports a failed call at once, reading KvError() right after the failure, and answers whether to
// go on. Because it returns bool, calls chained with && stop at the first failure, and only that
// step is printed.
bool Ok(KvStatus status, const char* step) {
  if (KV_STS_SUCCESS(status)) return true;
  std::fprintf(stderr, "kv_bench: %s failed (status 0x%X): %s\n", step, status, KvError());
  return false;
}

bool SetNumber(KvContext* ctx, KvOid object, int32_t value) {
  return Ok(KvCtxSetValue(ctx, object, kItemNumber, kInteger, &value, 0), "setting n");
}

// The code of the item numbered n; `out` holds at least 16 bytes.
void CodeOf(int32_t n, char* out, size_t size) { std::snprintf(out, size, "C%d", n); }

// The 16 bytes are enough for every int32_t: "C", at most 11 characters of number and the
// terminator make 13.
bool SetCode(KvContext* ctx, KvOid object, int32_t n) {
  char code[16];
  CodeOf(n, code, sizeof code);
  return Ok(KvCtxSetValue(ctx, object, kItemCode, kString, code, 0), "setting code");
}

}  // namespace

// Answers a connected context that the caller must hand to DisconnectContext. When connecting
// fails, the context is freed here, so a null result leaves nothing to release.
KvContext* ConnectContext() {
  KvContext* ctx = nullptr;
  if (!Ok(KvCtxAllocateContext(&ctx), "allocating a context")) return nullptr;
  if (!Ok(KvCtxConnectDatabase(ctx, "127.0.0.1", kDatabase, nullptr, nullptr), "connecting")) {
    KvCtxFreeContext(ctx);
    return nullptr;
  }
  return ctx;
}

void DisconnectContext(KvContext* ctx) {
  if (ctx == nullptr) return;
  // Starting from INITED means that a failed state query skips the abort and goes straight on to
  // disconnecting.
  KvConnectionState state = INITED;
  // Any state besides INITED and CONNECTED is taken as a transaction still open, as when
  // PopulateItems returns false halfway. It is aborted before the connection goes away.
  if (KvCtxGetConnectionState(ctx, &state) == STS_KORVANE_SUCCESS && state != INITED && state != CONNECTED) {
    KvCtxAbortTransaction(ctx);
  }
  KvCtxDisconnectDatabase(ctx);
  KvCtxFreeContext(ctx);
}

// Builds the item class with its number and code attributes in one transaction, and hands back the
// code attribute's oid, which CreateCodeDictionary and LookupCodes need. After a failed step
// nothing is undone here: the transaction stays open until DisconnectContext aborts it.
bool CreateItemSchema(KvContext* ctx, KvOid* code_attribute) {
  KvOid item = 0;
  KvOid type = 0;
  KvOid string_type = 0;
  KvOid attribute = 0;
  int32_t basic_type = kInteger;
  int32_t string_basic_type = kString;
  int32_t max_size = 32;
  // The chain runs strictly left to right: schema mode is set before the transaction starts, each
  // object is created before its oid is used, and normal mode returns only after the commit.
  return Ok(KvCtxSetConnectionOption(ctx, kOptionAccessMode, kModeSchema), "entering schema mode") &&
         Ok(KvCtxStartTransaction(ctx, 0), "starting the schema transaction") &&
         Ok(KvCtxCreateObject(ctx, &item, "KvClass"), "creating the class") &&
         Ok(KvCtxSetValue(ctx, item, "KvName", kString, const_cast<char*>(kItemClass), 0), "naming the class") &&
         Ok(KvCtxCreateObject(ctx, &type, "KvType"), "creating a type") &&
         Ok(KvCtxSetValue(ctx, type, "KvBasicType", kInteger, &basic_type, 0), "typing") &&
         Ok(KvCtxCreateObject(ctx, &attribute, "KvAttribute"), "creating the attribute") &&
         Ok(KvCtxSetValue(ctx, attribute, "KvName", kString, const_cast<char*>(kItemNumber), 0), "naming") &&
         Ok(KvCtxAddSuccessor(ctx, attribute, "KvAttributeType", type, KVAPPEND), "typing the attribute") &&
         Ok(KvCtxAddSuccessor(ctx, item, "KvAttributes", attribute, KVAPPEND), "adding the attribute") &&
         Ok(KvCtxCreateObject(ctx, &string_type, "KvType"), "creating a string type") &&
         Ok(KvCtxSetValue(ctx, string_type, "KvBasicType", kInteger, &string_basic_type, 0), "typing") &&
         Ok(KvCtxSetValue(ctx, string_type, "KvMaxSize", kInteger, &max_size, 0), "sizing") &&
         Ok(KvCtxCreateObject(ctx, code_attribute, "KvAttribute"), "creating the code attribute") &&
         Ok(KvCtxSetValue(ctx, *code_attribute, "KvName", kString, const_cast<char*>(kItemCode), 0), "naming") &&
         Ok(KvCtxAddSuccessor(ctx, *code_attribute, "KvAttributeType", string_type, KVAPPEND), "typing code") &&
         Ok(KvCtxAddSuccessor(ctx, item, "KvAttributes", *code_attribute, KVAPPEND), "adding code") &&
         Ok(KvCtxCommitTransaction(ctx, nullptr, nullptr), "committing the schema") &&
         Ok(KvCtxSetConnectionOption(ctx, kOptionAccessMode, kModeNormal), "leaving schema mode");
}

// Unlike CreateItemSchema, this tidies up after a failure: an open transaction is aborted and
// normal mode is restored, so the result is false but the context is back in normal mode.
bool CreateCodeDictionary(KvContext* ctx, KvOid code_attribute) {
  KvOid dictionary = 0;
  const bool ok =
      Ok(KvCtxSetConnectionOption(ctx, kOptionAccessMode, kModeSchema), "entering schema mode") &&
      Ok(KvCtxStartTransaction(ctx, 0), "starting the schema transaction") &&
      Ok(KvCtxCreateObject(ctx, &dictionary, "KvEntryPointDictionary"), "creating the dictionary") &&
      Ok(KvCtxSetValue(ctx, dictionary, "KvName", kString, const_cast<char*>("codes"), 0), "naming it") &&
      Ok(KvCtxAddSuccessor(ctx, dictionary, "KvEntryPointOf", code_attribute, KVAPPEND), "attaching it") &&
      Ok(KvCtxCommitTransaction(ctx, nullptr, nullptr), "committing the dictionary");
  KvConnectionState state = CONNECTED;
  if (KvCtxGetConnectionState(ctx, &state) == STS_KORVANE_SUCCESS && state != CONNECTED) KvCtxAbortTransaction(ctx);
  // The mode call stands before "&& ok" so that it runs even when an earlier step failed; the
  // other order would skip it and leave schema mode on.
  return Ok(KvCtxSetConnectionOption(ctx, kOptionAccessMode, kModeNormal), "leaving schema mode") && ok;
}

// Creates count items in a single transaction, numbered 0 to count - 1 with codes "C0", "C1" and
// so on. The oids are appended, in number order, only after the commit succeeds; on failure oids
// is untouched and the transaction stays open. Phase times are added to what phases already holds,
// and phases may be null.
bool PopulateItems(KvContext* ctx, int32_t count, std::vector<KvOid>* oids, PopulatePhases* phases) {
  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
  };
  std::vector<KvOid> made(static_cast<size_t>(count));
  const auto start = Clock::now();
  if (!Ok(KvCtxStartTransaction(ctx, 0), "starting a transaction")) return false;
  for (int32_t done = 0; done < count; done += kObjectsPerCall) {
    // The last chunk takes what is left: a count of 25,000 gives calls of 10,000, 10,000 and
    // 5,000, each writing its oids at offset done.
    const int32_t chunk = std::min(kObjectsPerCall, count - done);
    if (!Ok(KvCtxCreateNumObjects(ctx, chunk, made.data() + done, kItemClass), "creating items")) return false;
  }
  const auto created = Clock::now();
  for (int32_t i = 0; i < count; ++i) {
    if (!SetNumber(ctx, made[static_cast<size_t>(i)], i) || !SetCode(ctx, made[static_cast<size_t>(i)], i)) {
      return false;
    }
  }
  const auto set = Clock::now();
  if (!Ok(KvCtxCommitTransaction(ctx, nullptr, nullptr), "committing")) return false;
  if (phases != nullptr) {
    phases->create += seconds(start, created);
    phases->set += seconds(created, set);
    phases->commit += seconds(set, Clock::now());
  }
  oids->insert(oids->end(), made.begin(), made.end());
  return true;
}

// Numbering restarts at 0 in each transaction, so more than one transaction yields items with
// repeated codes, which LookupCodes would reject.
int64_t CreateAndCommit(KvContext* ctx, int32_t batch, int32_t transactions) {
  std::vector<KvOid> scratch;
  for (int32_t t = 0; t < transactions; ++t) {
    scratch.clear();
    if (!PopulateItems(ctx, batch, &scratch)) return -1;
  }
  // Widened before multiplying: 100,000 items in 30,000 transactions is 3,000,000,000, beyond
  // int32_t.
  return int64_t{batch} * transactions;
}

// Reads n with one call per object and discards it, the counterpart to the chunked loading in
// FetchBulk. Nothing is changed, so the transaction ends with an abort.
int64_t FetchEach(KvContext* ctx, const std::vector<KvOid>& oids) {
  if (!Ok(KvCtxStartTransaction(ctx, 0), "starting a transaction")) return -1;
  for (KvOid oid : oids) {
    KvType type = 0;
    int32_t value = 0;
    KvSize rank = 0;
    KvSize size = sizeof value;
    int is_default = 0;
    if (!Ok(KvCtxGetValue(ctx, oid, kItemNumber, &type, &value, &rank, &size, &is_default), "reading n")) {
      return -1;
    }
  }
  if (!Ok(KvCtxAbortTransaction(ctx), "ending the transaction")) return -1;
  return static_cast<int64_t>(oids.size());
}

namespace {

// Needs a transaction already started by the caller. Callers pass a copy of their oids because the
// load call takes a non-const pointer.
bool LoadAll(KvContext* ctx, std::vector<KvOid>* oids) {
  const int32_t count = static_cast<int32_t>(oids->size());
  for (int32_t done = 0; done < count; done += kObjectsPerCall) {
    const int32_t chunk = std::min(kObjectsPerCall, count - done);
    if (!Ok(KvCtxLoadNumObjects(ctx, chunk, oids->data() + done), "loading objects")) return false;
  }
  return true;
}

}  // namespace

// Loads all objects in chunks first, then gives each the same number and commits; the codes stay
// as they were.
int64_t UpdateNumbers(KvContext* ctx, const std::vector<KvOid>& oids, int32_t value) {
  std::vector<KvOid> copy = oids;
  if (!Ok(KvCtxStartTransaction(ctx, 0), "starting a transaction") || !LoadAll(ctx, &copy)) return -1;
  for (KvOid oid : oids) {
    if (!SetNumber(ctx, oid, value)) return -1;
  }
  if (!Ok(KvCtxCommitTransaction(ctx, nullptr, nullptr), "committing")) return -1;
  return static_cast<int64_t>(oids.size());
}

int64_t FetchBulk(KvContext* ctx, const std::vector<KvOid>& oids) {
  std::vector<KvOid> copy = oids;
  if (!Ok(KvCtxStartTransaction(ctx, 0), "starting a transaction") || !LoadAll(ctx, &copy) ||
      !Ok(KvCtxAbortTransaction(ctx), "ending the transaction")) {
    return -1;
  }
  return static_cast<int64_t>(oids.size());
}

// Looks up "C0" to the code of count - 1 and demands exactly one object for each, so the items
// must come from one PopulateItems call of at least count.
int64_t LookupCodes(KvContext* ctx, KvOid code_attribute, int32_t count) {
  if (!Ok(KvCtxStartTransaction(ctx, 0), "starting a transaction")) return -1;
  for (int32_t n = 0; n < count; ++n) {
    char code[16];
    CodeOf(n, code, sizeof code);
    KvOid found[4] = {};
    // Passed in as the capacity of found, and read afterwards as the number of matches.
    int32_t room = 4;
    if (!Ok(KvSchemaLookup::LookupEntryPoint(*ctx, code, static_cast<uint32_t>(std::strlen(code)), code_attribute,
                                             0, &room, found),
            "looking a code up")) {
      return -1;
    }
    if (room != 1) {
      std::fprintf(stderr, "kv_bench: code %s found %d objects\n", code, room);
      return -1;
    }
  }
  if (!Ok(KvCtxAbortTransaction(ctx), "ending the transaction")) return -1;
  return count;
}

int64_t StreamInstances(KvContext* ctx, int32_t per_call) {
  if (!Ok(KvCtxStartTransaction(ctx, 0), "starting a transaction")) return -1;
  KvObjHandle* handle = nullptr;
  if (!Ok(KvSchemaLookup::FindClassByName(*ctx, kItemClass, &handle), "finding the class")) return -1;
  int64_t served = 0;
  {
    // The inner block destroys the stream before the transaction is aborted.
    KvClassStream stream(ctx, per_call);
    if (!Ok(stream.Open(static_cast<KvClassObj*>(handle), ctx, 1), "opening the stream")) return -1;
    KvOid oid = 0;
    KvStatus status;
    while ((status = stream.NextObject(&oid)) == STS_KORVANE_SUCCESS) ++served;
    // End of stream is the normal way out of the loop; a failing status makes the whole count
    // invalid.
    if (status != STS_KORVANE_ENDOFSTREAM && !Ok(status, "reading the stream")) return -1;
    if (!Ok(stream.Close(), "closing the stream")) return -1;
  }
  if (!Ok(KvCtxAbortTransaction(ctx), "ending the transaction")) return -1;
  return served;
}

double CachedObjectBytes(KvContext* ctx, const std::vector<KvOid>& oids) {
  // Copied before the first heap reading, so the copy's own memory is not counted.
  std::vector<KvOid> copy = oids;
  if (!Ok(KvCtxStartTransaction(ctx, 0), "starting a transaction")) return -1;
  const size_t before = mallinfo2().uordblks;
  if (!LoadAll(ctx, &copy)) return -1;
  // Must be read before the abort, while the loaded objects are still held. Growth of 2,400,000
  // bytes over 10,000 oids gives 240 bytes an object.
  const size_t after = mallinfo2().uordblks;
  KvCtxAbortTransaction(ctx);
  return oids.empty() ? 0.0 : static_cast<double>(after - before) / static_cast<double>(oids.size());
}

}  // namespace kvbench

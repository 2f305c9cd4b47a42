// Entry-point dictionaries: their creation (over the instances that exist
// already) and removal, lookups of the objects bound under a key, and scans
// of a key range in key order both ways.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "call_arrays.h"
#include "instance_keys.h"
#include "kvs_errors.h"
#include "object_call_support.h"
#include "operations.h"
#include "server.h"

namespace kvs {

namespace {

constexpr uint32_t kNoHandle = 0xFFFFFFFFu;
constexpr uint32_t kDefaultWait = 0xFFFFFFFFu;  // -1

// (attribute, 0, transaction, classes, class count, encoding, make-entry
//  kind, unique flag, case-sensitive flag, option, -> failing object)
KvStatus StructMake(ServerCall& call) {
  std::shared_ptr<kvstore::Transaction> txn;
  KvStatus status = WritableTransaction(call, call.Value(2), &txn);
  if (!KV_STS_SUCCESS(status)) return status;
  std::vector<uint32_t> classes;
  if (!InWords(call, 3, call.Value(4), &classes)) return STS_KVS_INVNUMIDS;
  kvstore::EntryPointOptions options;
  options.classes.assign(classes.begin(), classes.end());
  options.encoding = call.Value(5);
  options.make_entry_kind = call.Value(6);
  options.unique = call.Value(7) != 0;
  options.case_sensitive = call.Value(8) != 0;
  // The values the classes' instances already hold are keyed now (the call names no
  // lock wait: the default one).
  kvstore::ReadView view = kvstore::ReadView::Of(*txn);
  status = BuildView(call, *txn, options.classes, LockWaitMs(call, kDefaultWait), &view);
  if (!KV_STS_SUCCESS(status)) return status;
  const InstanceSource source{StoreOf(call), view, ForeignOrder(call)};
  std::vector<kvstore::EntryPointEntry> entries;
  status = ExistingEntryPointEntries(source, call.Value(0), options, &entries);
  if (!KV_STS_SUCCESS(status)) return status;
  kvstore::Oid failing = 0;
  status = StoreOf(call).EntryPointCreate(*txn, call.Value(0), options, entries, &failing);
  call.SetInt(10, failing);
  return Answer(status);
}

// (attribute, transaction, unused)
KvStatus StructUnmake(ServerCall& call) {
  std::shared_ptr<kvstore::Transaction> txn;
  const KvStatus status = WritableTransaction(call, call.Value(1), &txn);
  if (!KV_STS_SUCCESS(status)) return status;
  return Answer(StoreOf(call).EntryPointDrop(*txn, call.Value(0)));
}

// (transaction, read time, attribute, key, key length, classes, class count,
//  objects, capacity in / count out, -> total found, six words of state,
//  lookup flag, lock wait). The first state word counts the objects already
//  handed out under this key.
KvStatus ReadObjects(ServerCall& call) {
  ReadTarget target;
  KvStatus status = ReadTargetOf(call, call.Value(0), call.Value(1), &target);
  if (!KV_STS_SUCCESS(status)) return status;
  std::vector<uint32_t> classes;
  if (!InWords(call, 5, call.Value(6), &classes)) return STS_KVS_INVNUMIDS;
  const std::string key = InBytes(call, 3, call.Value(4));
  std::vector<kvstore::Oid> oids;
  status = StoreOf(call).EntryPointLookup(target.view, call.Value(2), key,
                                          std::vector<kvstore::Oid>(classes.begin(), classes.end()), &oids);
  if (!KV_STS_SUCCESS(status)) return status;
  uint32_t position = 0;
  call.Int(10, &position);
  position = std::min<uint32_t>(position, static_cast<uint32_t>(oids.size()));
  const uint32_t count =
      std::min<uint32_t>(CountedCapacity(call, 7, 4), static_cast<uint32_t>(oids.size()) - position);
  OutCountedWords(call, 7, std::vector<uint32_t>(oids.begin() + position, oids.begin() + position + count));
  call.SetInt(9, static_cast<uint32_t>(oids.size()));
  call.SetInt(10, position + count);
  return kSuccess;
}

// A bound of a scan: absent unless its flag is set; an empty key is a bound
// of its own (the empty key is a valid entry-point key).
std::optional<std::string> ScanBound(const ServerCall& call, uint32_t key_index, uint32_t flag_index) {
  if (call.Value(flag_index) == 0) return std::nullopt;
  return InBytes(call, key_index, call.Value(key_index + 1));
}

// (transaction, read time, -> handle, attribute, first key, its length,
//  first-key flag, last key, its length, last-key flag, direction (1: key
//  order, else reversed), lookup flag, classes, count, lock wait, five
//  unused). Keys from the first
//  to the last, both included, in key order or reversed; an absent bound
//  leaves that end open. KEYNOTFOUND when nothing is in range.
KvStatus EnumStart(ServerCall& call) {
  ReadTarget target;
  KvStatus status = ReadTargetOf(call, call.Value(0), call.Value(1), &target);
  if (!KV_STS_SUCCESS(status)) return status;
  const std::optional<std::string> first = ScanBound(call, 4, 6);
  const std::optional<std::string> last = ScanBound(call, 7, 9);
  if ((first && first->size() != call.Value(5)) || (last && last->size() != call.Value(8))) {
    return STS_KVS_INVKEYLEN;
  }
  std::vector<uint32_t> classes;
  if (!InWords(call, 12, call.Value(13), &classes)) return STS_KVS_INVNUMIDS;
  // Clients send 1 for key order and 0 (or -1) for the reverse.
  const bool reverse = call.Value(10) != 1;
  std::vector<kvstore::EntryPointEntry> entries;
  status = StoreOf(call).EntryPointScan(target.view, call.Value(3), first, last, reverse,
                                        std::vector<kvstore::Oid>(classes.begin(), classes.end()), &entries);
  if (!KV_STS_SUCCESS(status)) return status;
  uint32_t handle = 0;
  EntryPointEnumeration* enumeration = nullptr;
  status = SessionState(call).entry_point_enums.Open(HeldBytes(entries), &handle, &enumeration);
  if (!KV_STS_SUCCESS(status)) return status;
  enumeration->entries = std::move(entries);
  call.SetInt(2, handle);
  return kSuccess;
}

// (handle, keys, their byte capacity in / count out, objects, count). Each
// object's key travels as {u16 length, key bytes}; a batch holds what fits
// both buffers, and the last one answers ENDOFSTREAM.
KvStatus EnumMany(ServerCall& call) {
  if (call.Value(0) == kNoHandle) return STS_KVS_ENDOFSTREAM;
  EntryPointEnumeration* enumeration = SessionState(call).entry_point_enums.Find(call.Value(0));
  if (enumeration == nullptr) return STS_KVS_INVSTREAM;
  uint32_t ignored = 0;
  const bool with_keys = call.Bytes(1, &ignored) != nullptr;
  const uint32_t key_room = with_keys ? CountedCapacity(call, 1, 1) : 0;
  const uint32_t capacity = CountedCapacity(call, 3, 4);
  std::string keys;
  std::vector<uint32_t> oids;
  while (enumeration->position < enumeration->entries.size() && oids.size() < capacity) {
    const kvstore::EntryPointEntry& entry = enumeration->entries[enumeration->position];
    if (with_keys) {
      if (keys.size() + 2 + entry.key.size() > key_room) break;
      const uint16_t length = static_cast<uint16_t>(entry.key.size());
      const uint16_t wire = ForeignOrder(call) ? __builtin_bswap16(length) : length;
      keys.append(reinterpret_cast<const char*>(&wire), 2);
      keys += entry.key;
    }
    oids.push_back(entry.oid);
    ++enumeration->position;
  }
  return AnswerScanBatch(call, oids, with_keys, keys, enumeration->position < enumeration->entries.size());
}

// An empty scan leaves the client with handle -1, which it may still end.
KvStatus EnumEnd(ServerCall& call) {
  SessionState(call).entry_point_enums.Erase(call.Value(0));
  return kSuccess;
}

}  // namespace

void RegisterEntryPointOperations(OperationTable* table) {
  table->Set(kvrpc::kOp_kvs_att_eps_struct_make, &StructMake);
  table->Set(kvrpc::kOp_kvs_att_eps_struct_unmake, &StructUnmake);
  table->Set(kvrpc::kOp_kvs_ep_read_objs_sl, &ReadObjects);
  table->Set(kvrpc::kOp_kvs_ep_enum_start, &EnumStart);
  table->Set(kvrpc::kOp_kvs_mob_ep_enum_many_sl, &EnumMany);
  table->Set(kvrpc::kOp_kvs_mob_ep_enum_end, &EnumEnd);
}

}  // namespace kvs

// Indexes of the object model: their structures, key upkeep from the
// client's batches, counts and scans in key order both ways. Descriptors and
// fixed-layout keys travel in the answering byte order; the store sees them
// in host order.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "call_arrays.h"
#include "instance_keys.h"
#include "kvs_errors.h"
#include "object_call_support.h"
#include "operations.h"
#include "server.h"
#include "wire_sections.h"

namespace kvs {

namespace {

constexpr uint8_t kVariableKeyType = 11;

// The descriptor of argument `index` in host order; false when absent or bad.
KvStatus DescriptorArgument(const ServerCall& call, uint32_t index, kvs_key_dsc* dsc) {
  uint32_t size = 0;
  const uint8_t* bytes = call.Bytes(index, &size);
  if (bytes == nullptr || size < sizeof(kvs_key_dsc)) return STS_KVS_NULLPTR;
  kvs_key_dsc wire;
  std::memcpy(&wire, bytes, sizeof(wire));
  if (ForeignOrder(call)) {
    kvs_index_key_dsc_swap(&wire, dsc);
  } else {
    *dsc = wire;
  }
  return kvs_index_check_dsc(dsc);
}

bool VariableKeys(const kvs_key_dsc& dsc) { return dsc.max == 1 && dsc.seg[0].type == kVariableKeyType; }

// A key between host and wire order (the conversion is its own inverse).
std::string ConvertKey(const ServerCall& call, const kvs_key_dsc& dsc, const std::string& key) {
  if (!ForeignOrder(call) || key.empty()) return key;
  std::string out(key.size(), '\0');
  kvs_index_key_swap(&dsc, key.data(), static_cast<int>(key.size()), out.data());
  return out;
}

// Key entries {u16 length, key bytes} of a batch, `count` of them. Each
// entry takes at least its length field, so no more entries can be there than
// the bytes sent allow: nothing is made for a count beyond that.
KvStatus KeyEntries(const ServerCall& call, const kvs_key_dsc& dsc, uint32_t count,
                    std::vector<std::string>* keys) {
  const std::string data = InBytes(call, 3, call.Value(4));
  if (count == 0) return STS_KVS_INVNUMIDS;
  if (count > data.size() / 2) return STS_KVS_INVKEYLEN;
  if (!VariableKeys(dsc) && data.size() != static_cast<uint64_t>(count) * (dsc.key_length + 2u)) {
    return STS_KVS_INVKEYLEN;
  }
  WireReader in(data, ForeignOrder(call));
  keys->resize(count);
  for (std::string& key : *keys) {
    uint16_t length = 0;
    if (!in.Short(&length) || !in.Bytes(length, &key)) return STS_KVS_INVKEYLEN;
    key = ConvertKey(call, dsc, key);
  }
  return in.AtEnd() ? STS_SS_NORMAL : STS_KVS_INVKEYLEN;
}

// Runs `change` on the transaction and keeps all of it or, when it fails, none of it: an
// index made in part (its entries up to a key that failed) would stay in the transaction,
// and a later commit would make it permanent. (Entries inserted into an index that exists
// may stay: each is an object's right key, and the client sends the rest again.)
template <typename Change>
KvStatus Wholly(ServerCall& call, kvstore::Transaction& txn, Change change) {
  kvstore::Store& store = StoreOf(call);
  uint64_t mark = 0;
  const KvStatus opened = store.Savepoint(txn, &mark);
  if (!KV_STS_SUCCESS(opened)) return opened;
  const KvStatus status = change();
  if (KV_STS_SUCCESS(status)) {
    store.KeepSavepoint(txn, mark);
  } else {
    store.RollbackTo(txn, mark);
  }
  return status;
}

// (transaction, index, descriptor, unique, classes, count, attribute rows,
//  count, lock wait, -> failing object)
KvStatus StructMake(ServerCall& call) {
  std::shared_ptr<kvstore::Transaction> txn;
  KvStatus status = WritableTransaction(call, call.Value(0), &txn);
  if (!KV_STS_SUCCESS(status)) return status;
  kvs_key_dsc dsc;
  status = DescriptorArgument(call, 2, &dsc);
  if (!KV_STS_SUCCESS(status)) return status;
  // Criterion rows are six words each; the first names the attribute.
  constexpr uint32_t kRowWords = 6;
  const uint32_t row_count = call.Value(7);
  std::vector<uint32_t> classes;
  std::vector<uint32_t> rows;
  if (!InWords(call, 4, call.Value(5), &classes)) return STS_KVS_INVNUMIDS;
  if (row_count < dsc.count || row_count > KVS_MAX_KEY_SEGMENTS ||
      !InWords(call, 6, row_count * kRowWords, &rows)) {
    return STS_KVS_INVNUMIDS;
  }
  std::vector<uint32_t> criteria;
  for (uint32_t i = 0; i < row_count; ++i) criteria.push_back(rows[i * kRowWords]);
  // The instances the classes already have are keyed now, every one whose transaction
  // may still commit included; later changes arrive as entries from the clients.
  const std::vector<kvstore::Oid> keyed(classes.begin(), classes.end());
  kvstore::ReadView view = kvstore::ReadView::Of(*txn);
  status = BuildView(call, *txn, keyed, LockWaitMs(call, call.Value(8)), &view);
  if (!KV_STS_SUCCESS(status)) return status;
  const InstanceSource source{StoreOf(call), view, ForeignOrder(call)};
  std::vector<kvstore::IndexEntry> entries;
  status = ExistingIndexEntries(source, keyed, criteria, dsc, &entries);
  if (!KV_STS_SUCCESS(status)) return status;
  kvstore::Oid failing = 0;
  status = Wholly(call, *txn, [&] {
    return StoreOf(call).IndexCreate(*txn, call.Value(1), dsc, call.Value(3) != 0, entries, &failing);
  });
  call.SetInt(9, failing);
  return Answer(status);
}

// (transaction, index, lock wait)
KvStatus StructUnmake(ServerCall& call) {
  std::shared_ptr<kvstore::Transaction> txn;
  const KvStatus status = WritableTransaction(call, call.Value(0), &txn);
  if (!KV_STS_SUCCESS(status)) return status;
  return Answer(StoreOf(call).IndexDrop(*txn, call.Value(1)));
}

// (transaction, read time, index, -> count, option, lock wait)
KvStatus Entries(ServerCall& call) {
  ReadTarget target;
  KvStatus status = ReadTargetOf(call, call.Value(0), call.Value(1), &target);
  if (!KV_STS_SUCCESS(status)) return status;
  uint32_t count = 0;
  status = StoreOf(call).IndexCount(target.view, call.Value(2), &count);
  if (KV_STS_SUCCESS(status)) call.SetInt(3, count);
  return Answer(status);
}

// Insert: (transaction, index, descriptor, key entries, their bytes, objects,
// count, classes, count, lock wait, -> failing object). Delete: the same
// without classes, failing object or its wait after the objects' count.
KvStatus ChangeEntries(ServerCall& call, bool insert) {
  std::shared_ptr<kvstore::Transaction> txn;
  KvStatus status = WritableTransaction(call, call.Value(0), &txn);
  if (!KV_STS_SUCCESS(status)) return status;
  if (call.Value(1) == 0) return STS_KVS_NULLOBJID;
  kvs_key_dsc dsc;
  status = DescriptorArgument(call, 2, &dsc);
  if (!KV_STS_SUCCESS(status)) return status;
  const uint32_t count = call.Value(6);
  std::vector<std::string> keys;
  status = KeyEntries(call, dsc, count, &keys);
  if (!KV_STS_SUCCESS(status)) return status;
  std::vector<uint32_t> oids;
  std::vector<uint32_t> classes;
  if (!InWords(call, 5, count, &oids)) return STS_KVS_INVNUMIDS;
  if (insert && (call.Value(8) != count || !InWords(call, 7, count, &classes))) return STS_KVS_INVNUMIDS;
  std::vector<kvstore::IndexEntry> entries(count);
  for (uint32_t i = 0; i < count; ++i) {
    entries[i] = {std::move(keys[i]), oids[i], insert ? classes[i] : 0};
  }
  if (!insert) return Answer(StoreOf(call).IndexDelete(*txn, call.Value(1), entries));
  kvstore::Oid failing = 0;
  status = StoreOf(call).IndexInsertSent(*txn, call.Value(1), entries, &failing);
  call.SetInt(10, failing);
  return Answer(status);
}

KvStatus InsertMany(ServerCall& call) { return ChangeEntries(call, true); }
KvStatus DeleteMany(ServerCall& call) { return ChangeEntries(call, false); }

// One bound of a scan: its key (absent when empty) and per-segment kinds.
KvStatus Bound(const ServerCall& call, const kvs_key_dsc& dsc, uint32_t key_index, uint32_t kinds_index,
               std::optional<std::string>* key, uint8_t* kinds) {
  const uint32_t length = call.Value(key_index + 1);
  if (length > dsc.key_length) return STS_KVS_INVKEYLEN;
  uint32_t size = 0;
  const uint8_t* bytes = call.Bytes(kinds_index, &size);
  if (bytes != nullptr && size >= KVS_MAX_KEY_SEGMENTS) std::memcpy(kinds, bytes, KVS_MAX_KEY_SEGMENTS);
  if (length == 0) return STS_SS_NORMAL;
  const std::string wire = InBytes(call, key_index, length);
  if (wire.size() != length) return STS_KVS_INVKEYLEN;
  *key = ConvertKey(call, dsc, wire);
  return STS_SS_NORMAL;
}

// (transaction, read time, -> handle, index, descriptor, start key, length,
//  start kinds, end key, length, end kinds, direction (1: key order, else
//  reversed), option, classes, count, lock wait)
KvStatus EnumStart(ServerCall& call) {
  ReadTarget target;
  KvStatus status = ReadTargetOf(call, call.Value(0), call.Value(1), &target);
  if (!KV_STS_SUCCESS(status)) return status;
  kvs_key_dsc dsc;
  status = DescriptorArgument(call, 4, &dsc);
  if (!KV_STS_SUCCESS(status)) return status;
  kvstore::IndexRange range;
  status = Bound(call, dsc, 5, 7, &range.start, range.start_kinds);
  if (KV_STS_SUCCESS(status)) status = Bound(call, dsc, 8, 10, &range.end, range.end_kinds);
  if (!KV_STS_SUCCESS(status)) return status;
  std::vector<uint32_t> classes;
  if (!InWords(call, 13, call.Value(14), &classes)) return STS_KVS_INVNUMIDS;
  // Clients send 1 for key order and 0 (or -1) for the reverse.
  const bool reverse = call.Value(11) != 1;
  std::vector<kvstore::IndexEntry> entries;
  status = StoreOf(call).IndexScan(target.view, call.Value(3), range, reverse,
                                   std::vector<kvstore::Oid>(classes.begin(), classes.end()), &entries);
  if (!KV_STS_SUCCESS(status)) return status;
  uint32_t handle = 0;
  IndexEnumeration* enumeration = nullptr;
  status = SessionState(call).index_enums.Open(HeldBytes(entries), &handle, &enumeration);
  if (!KV_STS_SUCCESS(status)) return status;
  enumeration->entries = std::move(entries);
  enumeration->dsc = dsc;
  call.SetInt(2, handle);
  return kSuccess;
}

// (handle, keys, their byte capacity in / count out, objects, count). Keys
// are the descriptor's key length each; ENDOFSTREAM with the last batch.
KvStatus EnumMany(ServerCall& call) {
  IndexEnumeration* enumeration = SessionState(call).index_enums.Find(call.Value(0));
  if (enumeration == nullptr) return STS_KVS_INVSTREAM;
  const uint32_t key_length = enumeration->dsc.key_length;
  uint32_t key_room = 0;
  const bool with_keys = call.Bytes(1, &key_room) != nullptr;
  uint32_t capacity = CountedCapacity(call, 3, 4);
  if (with_keys)
    capacity = std::min(capacity, key_length == 0 ? 0 : CountedCapacity(call, 1, 1) / key_length);
  const size_t count = std::min<size_t>(capacity, enumeration->entries.size() - enumeration->position);
  std::string keys;
  std::vector<uint32_t> oids;
  for (size_t i = 0; i < count; ++i) {
    const kvstore::IndexEntry& entry = enumeration->entries[enumeration->position + i];
    if (with_keys) {
      std::string key = entry.key;
      key.resize(key_length, '\0');
      keys += ConvertKey(call, enumeration->dsc, key);
    }
    oids.push_back(entry.oid);
  }
  enumeration->position += count;
  return AnswerScanBatch(call, oids, with_keys, keys, enumeration->position < enumeration->entries.size());
}

// An empty scan leaves the client with handle -1, which it may still end.
KvStatus EnumEnd(ServerCall& call) {
  SessionState(call).index_enums.Erase(call.Value(0));
  return kSuccess;
}

}  // namespace

void RegisterIndexOperations(OperationTable* table) {
  table->Set(kvrpc::kOp_kvs_mob_index_struct_make, &StructMake);
  table->Set(kvrpc::kOp_kvs_mob_index_struct_unmake, &StructUnmake);
  table->Set(kvrpc::kOp_kvs_mob_index_entries, &Entries);
  table->Set(kvrpc::kOp_kvs_mob_index_insert_many, &InsertMany);
  table->Set(kvrpc::kOp_kvs_mob_index_delete_many, &DeleteMany);
  table->Set(kvrpc::kOp_kvs_mob_index_enum_start, &EnumStart);
  table->Set(kvrpc::kOp_kvs_mob_index_enum_many, &EnumMany);
  table->Set(kvrpc::kOp_kvs_mob_index_enum_end, &EnumEnd);
}

}  // namespace kvs

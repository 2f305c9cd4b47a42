// Large attribute values, bags and sorted lists. Changes happen inside the
// caller's transaction; reads see the transaction, or the newest state when
// none is named.
//
// Bags and sorted lists have no caller in the client suite; their arguments
// are, in order: transaction, then for reads the read time, then the
// structure, then the operation's own values.
#include <algorithm>
#include <string>
#include <vector>

#include "call_arrays.h"
#include "kvs_errors.h"
#include "object_call_support.h"
#include "operations.h"
#include "server.h"

namespace kvs {

namespace {

// Runs `change` inside the session's transaction `id`.
template <typename Change>
KvStatus InTransaction(ServerCall& call, uint32_t id, Change change) {
  // Every change in this group goes through here: the session's claim on the transaction is
  // settled first, and on failure the change never runs and that status goes back as it is.
  std::shared_ptr<kvstore::Transaction> txn;
  const KvStatus status = WritableTransaction(call, id, &txn);
  if (!KV_STS_SUCCESS(status)) return status;
  // The change runs before this function returns, so callers may hand in lambdas that capture
  // their locals and the call by reference.
  return Answer(change(StoreOf(call), *txn));
}

// ---- Large values ----

// (transaction, read time, value, buffer, capacity in / length out, offset,
//  lock wait). A part past the end returns what exists with OBJTOOSMALL.
KvStatus ReadAttValue(ServerCall& call) {
  ReadTarget target;
  // View and read time are settled before the store is touched; a refusal ends the call with no
  // out argument written.
  KvStatus status = ReadTargetOf(call, call.Value(0), call.Value(1), &target);
  if (!KV_STS_SUCCESS(status)) return status;
  std::string data;
  uint64_t total = 0;
  status = StoreOf(call).ReadLargeValue(target.view, call.Value(2), call.Value(5),
                                        CountedCapacity(call, 3, 1), &data, &total);
  // OBJTOOSMALL is the one failure that still carries data, so it passes on to the copy below and
  // is answered after the bytes are set. Any other failure leaves the buffer and its length as the
  // caller sent them.
  if (!KV_STS_SUCCESS(status) && status != STS_KVS_OBJTOOSMALL) return status;
  OutCountedBytes(call, 3, data);
  return Answer(status);
}

// (transaction, value in / out, data, length, offset, mode 0 create / 1 write
//  / 2 empty, truncate flag, lock wait)
KvStatus WriteAttValue(ServerCall& call) {
  const uint32_t mode = call.Value(5);
  // The mode is unsigned, so this upper bound alone keeps the cast further down within the modes 0
  // to 2; 3 is refused before any transaction is looked up.
  if (mode > static_cast<uint32_t>(kvstore::LargeWriteMode::kEmpty)) return Failure(STS_KVS_INVOBJACCESS);
  uint32_t id = 0;
  // The result is not tested, because a create call need not name a value; the identifier starts
  // at 0 for that case.
  call.Int(1, &id);
  const std::string data = InBytes(call, 2, call.Value(3));
  return InTransaction(call, call.Value(0), [&](kvstore::Store& store, kvstore::Transaction& txn) {
    // The store gets the address of the identifier and can replace it, as a create must to report
    // the new value.
    const KvStatus status = store.WriteLargeValue(txn, &id, static_cast<kvstore::LargeWriteMode>(mode),
                                                  call.Value(4), data, call.Value(6) != 0);
    // The identifier goes back only after success, so a failed write leaves the caller's own one
    // in place.
    if (KV_STS_SUCCESS(status)) call.SetInt(1, id);
    return status;
  });
}

// ---- Bags ----

// (transaction, -> bag, arity)
KvStatus BagMake(ServerCall& call) {
  return InTransaction(call, call.Value(0), [&](kvstore::Store& store, kvstore::Transaction& txn) {
    kvstore::Oid bag = 0;
    const KvStatus status = store.BagMake(txn, call.Value(2), &bag);
    if (KV_STS_SUCCESS(status)) call.SetInt(1, bag);
    return status;
  });
}

// (transaction, bag)
KvStatus BagUnmake(ServerCall& call) {
  return InTransaction(call, call.Value(0), [&](kvstore::Store& store, kvstore::Transaction& txn) {
    return store.BagUnmake(txn, call.Value(1));
  });
}

// (transaction, bag, items, count, unused)
KvStatus BagAddItems(ServerCall& call) {
  std::vector<uint32_t> items;
  // The items are read before the transaction is looked up, so a bad array answers INVNUMIDS even
  // when the transaction is bad too.
  if (!InWords(call, 2, call.Value(3), &items)) return STS_KVS_INVNUMIDS;
  return InTransaction(call, call.Value(0), [&](kvstore::Store& store, kvstore::Transaction& txn) {
    return store.BagAddItems(txn, call.Value(1), std::vector<kvstore::Oid>(items.begin(), items.end()));
  });
}

// (transaction, bag, item, unused)
KvStatus BagRemoveItem(ServerCall& call) {
  return InTransaction(call, call.Value(0), [&](kvstore::Store& store, kvstore::Transaction& txn) {
    return store.BagRemoveItem(txn, call.Value(1), call.Value(2));
  });
}

// (transaction, read time, bag, -> arity or item count, unused)
template <bool kArity>
KvStatus BagNumber(ServerCall& call) {
  ReadTarget target;
  KvStatus status = ReadTargetOf(call, call.Value(0), call.Value(1), &target);
  if (!KV_STS_SUCCESS(status)) return status;
  uint32_t number = 0;
  // The flag is fixed at compile time, so each instance takes one branch only. The arity is asked
  // of the store directly, while the count is had by reading the whole item list and taking its
  // size.
  if (kArity) {
    status = StoreOf(call).BagArity(target.view, call.Value(2), &number);
  } else {
    std::vector<kvstore::Oid> items;
    status = StoreOf(call).BagItems(target.view, call.Value(2), &items);
    number = static_cast<uint32_t>(items.size());
  }
  if (KV_STS_SUCCESS(status)) call.SetInt(3, number);
  return Answer(status);
}

// (transaction, read time, bag, -> handle, unused)
KvStatus BagEnumStart(ServerCall& call) {
  ReadTarget target;
  KvStatus status = ReadTargetOf(call, call.Value(0), call.Value(1), &target);
  if (!KV_STS_SUCCESS(status)) return status;
  std::vector<kvstore::Oid> items;
  // The whole bag is read at the start. Later batches come from this copy and not from the store,
  // so changes made to the bag in between do not show in a running enumeration.
  status = StoreOf(call).BagItems(target.view, call.Value(2), &items);
  if (!KV_STS_SUCCESS(status)) return status;
  uint32_t handle = 0;
  ClassEnumeration* enumeration = nullptr;
  // The size is taken while the items are still here, which is why the move must come after Open.
  // When Open fails, no handle is sent and the list is dropped on return.
  status = SessionState(call).bag_enums.Open(HeldBytes(items), &handle, &enumeration);
  if (!KV_STS_SUCCESS(status)) return status;
  enumeration->oids = std::move(items);
  call.SetInt(3, handle);
  return kSuccess;
}

// (handle, items, count, -> items left)
KvStatus BagEnum(ServerCall& call) {
  ClassEnumeration* enumeration = SessionState(call).bag_enums.Find(call.Value(0));
  if (enumeration == nullptr) return STS_KVS_INVSTREAM;
  // The position never passes the size, so the subtraction cannot wrap. With 10 items and room for
  // 4, three calls give 4, 4 and 2 items and leave 6, 2 and 0.
  const size_t count =
      std::min<size_t>(CountedCapacity(call, 1, 4), enumeration->oids.size() - enumeration->position);
  const auto first = enumeration->oids.begin() + static_cast<std::ptrdiff_t>(enumeration->position);
  OutCountedWords(call, 1, std::vector<uint32_t>(first, first + static_cast<std::ptrdiff_t>(count)));
  // Moves on only after the copy, which starts from the old position.
  enumeration->position += count;
  const size_t left = enumeration->oids.size() - enumeration->position;
  call.SetInt(3, static_cast<uint32_t>(left));
  // ENDOFSTREAM comes together with the last items, not in a further call, so the client must take
  // the batch before it looks at the status. An empty bag answers it at once with no items. The
  // handle stays open until it is ended.
  return left != 0 ? kSuccess : STS_KVS_ENDOFSTREAM;
}

// (handle). The answer is success whatever the handle, as nothing is checked here.
KvStatus BagEnumEnd(ServerCall& call) {
  SessionState(call).bag_enums.Erase(call.Value(0));
  return kSuccess;
}

// ---- Sorted lists ----

// (transaction, -> list)
KvStatus ListMake(ServerCall& call) {
  return InTransaction(call, call.Value(0), [&](kvstore::Store& store, kvstore::Transaction& txn) {
    kvstore::Oid list = 0;
    const KvStatus status = store.SortedListMake(txn, &list);
    if (KV_STS_SUCCESS(status)) call.SetInt(1, list);
    return status;
  });
}

// (transaction, list)
KvStatus ListUnmake(ServerCall& call) {
  return InTransaction(call, call.Value(0), [&](kvstore::Store& store, kvstore::Transaction& txn) {
    return store.SortedListUnmake(txn, call.Value(1));
  });
}

// (transaction, list, element)
template <bool kInsert>
KvStatus ListChange(ServerCall& call) {
  uint32_t element = 0;
  // Read through Int and not Value so that an element that cannot be read is refused, instead of
  // some number being inserted or deleted in its place.
  if (!call.Int(2, &element)) return STS_KVS_NULLPTR;
  return InTransaction(call, call.Value(0), [&](kvstore::Store& store, kvstore::Transaction& txn) {
    return kInsert ? store.SortedListInsert(txn, call.Value(1), element)
                   : store.SortedListDelete(txn, call.Value(1), element);
  });
}

// (transaction, list, -> count)
KvStatus ListCount(ServerCall& call) {
  ReadTarget target;
  // The list reads take no read time from the client, unlike the bag reads; 0 stands in for it.
  KvStatus status = ReadTargetOf(call, call.Value(0), 0, &target);
  if (!KV_STS_SUCCESS(status)) return status;
  uint32_t count = 0;
  status = StoreOf(call).SortedListCount(target.view, call.Value(1), &count);
  if (KV_STS_SUCCESS(status)) call.SetInt(2, count);
  return Answer(status);
}

// (transaction, list, element, -> 1 when present)
KvStatus ListAccess(ServerCall& call) {
  uint32_t element = 0;
  if (!call.Int(2, &element)) return STS_KVS_NULLPTR;
  ReadTarget target;
  KvStatus status = ReadTargetOf(call, call.Value(0), 0, &target);
  if (!KV_STS_SUCCESS(status)) return status;
  bool present = false;
  status = StoreOf(call).SortedListContains(target.view, call.Value(1), element, &present);
  // A missing element is no failure: the answer is 0 with the store's success status. The argument
  // is left alone when the lookup itself fails.
  if (KV_STS_SUCCESS(status)) call.SetInt(3, present ? 1 : 0);
  return Answer(status);
}

// (transaction, list, position in / next position out, elements, count,
//  unused in-out)
KvStatus ListFill(ServerCall& call) {
  uint32_t position = 0;
  if (!call.Int(2, &position)) return STS_KVS_NULLPTR;
  ReadTarget target;
  KvStatus status = ReadTargetOf(call, call.Value(0), 0, &target);
  if (!KV_STS_SUCCESS(status)) return status;
  std::vector<uint32_t> elements;
  status = StoreOf(call).SortedListFill(target.view, call.Value(1), position, CountedCapacity(call, 3, 4),
                                        &elements);
  // ENDOFSTREAM may come with a last, shorter batch, so its elements and the next position are
  // still sent.
  if (!KV_STS_SUCCESS(status) && status != STS_KVS_ENDOFSTREAM) return status;
  OutCountedWords(call, 3, elements);
  // No state is kept between calls: the client passes this position back to go on. From position
  // 10 with 5 elements returned, the next one is 15; when nothing is returned it stays the same.
  call.SetInt(2, position + static_cast<uint32_t>(elements.size()));
  return Answer(status);
}

}  // namespace

// The handlers are local to this file, so an operation can be reached only through its entry here.
void RegisterCollectionOperations(OperationTable* table) {
  table->Set(kvrpc::kOp_kvs_mob_read_attvalue, &ReadAttValue);
  table->Set(kvrpc::kOp_kvs_mob_write_attvalue, &WriteAttValue);
  table->Set(kvrpc::kOp_kvs_bag_make, &BagMake);
  table->Set(kvrpc::kOp_kvs_bag_unmake, &BagUnmake);
  table->Set(kvrpc::kOp_kvs_bag_add_items, &BagAddItems);
  table->Set(kvrpc::kOp_kvs_bag_remove_item, &BagRemoveItem);
  table->Set(kvrpc::kOp_kvs_bag_user_arity, &BagNumber<true>);
  // Despite the operation's name, this answers the number of items; the items themselves are
  // fetched through the enumeration below.
  table->Set(kvrpc::kOp_kvs_bag_items, &BagNumber<false>);
  table->Set(kvrpc::kOp_kvs_bag_enum_start, &BagEnumStart);
  table->Set(kvrpc::kOp_kvs_bag_enum, &BagEnum);
  table->Set(kvrpc::kOp_kvs_bag_enum_end, &BagEnumEnd);
  table->Set(kvrpc::kOp_kvs_sl_make, &ListMake);
  table->Set(kvrpc::kOp_kvs_sl_unmake, &ListUnmake);
  table->Set(kvrpc::kOp_kvs_sl_insert, &ListChange<true>);
  table->Set(kvrpc::kOp_kvs_sl_delete, &ListChange<false>);
  table->Set(kvrpc::kOp_kvs_sl_count, &ListCount);
  table->Set(kvrpc::kOp_kvs_sl_access, &ListAccess);
  table->Set(kvrpc::kOp_kvs_sl_fill, &ListFill);
}

}  // namespace kvs

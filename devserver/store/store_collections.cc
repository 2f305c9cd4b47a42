// Dictionaries, bags and sorted lists of the store.
#include <algorithm>

#include "kvstore/codec.h"
#include "kvstore/store_internal.h"

namespace kvstore {
namespace {

// The database dictionary is accepted by its identifier alone, with no look at the table, so it
// needs no 'D' row. Any other dictionary exists when its 'D' row is found at the state `at` stands
// for.
bool DictExists(const Store::State& s, const Resolved& at, Oid dict) {
  return dict == kDatabaseDictionary || s.Get(at, kMainTable, MainKey('D', dict)).has_value();
}

// Callers answer STS_KVS_KEYTOOLONG for every key refused here, so an empty key gets that status
// too.
bool ValidDictKey(const std::string& key) { return !key.empty() && key.size() <= kMaxDictKey; }

}  // namespace

// ---- Dictionaries ----

KvStatus Store::DictMake(Transaction& txn, Oid* dict) {
  WriteScope w(*state_, txn);
  if (!KV_STS_SUCCESS(w.status)) return w.status;
  *dict = w.s.AllocateOne();
  // The row marks the dictionary as existing even before it has entries; DictExists tests only
  // that the row is there.
  w.s.Put(w.data, kMainTable, MainKey('D', *dict), std::string());
  return STS_SS_NORMAL;
}

// Removes the entries along with the marker row: once the marker is gone, the calls here refuse
// the dictionary, and entries left behind could no longer be reached through them. The database
// dictionary can't be removed.
KvStatus Store::DictUnmake(Transaction& txn, Oid dict) {
  WriteScope w(*state_, txn);
  if (!KV_STS_SUCCESS(w.status)) return w.status;
  if (dict == kDatabaseDictionary || !DictExists(w.s, w.latest(), dict)) return AsError(STS_KVS_INVDICT);
  for (const auto& row : w.s.ScanPrefix(w.latest(), kMainTable, MainKey('d', dict))) {
    w.s.Put(w.data, kMainTable, row.first, std::nullopt);
  }
  w.s.Put(w.data, kMainTable, MainKey('D', dict), std::nullopt);
  return STS_SS_NORMAL;
}

// Never replaces a value: a key already bound gives STS_KVS_KEYEXISTS, and changing it takes
// DictUnbind first. The key is checked before the write scope is opened.
KvStatus Store::DictBind(Transaction& txn, Oid dict, const std::string& key, uint32_t value) {
  if (!ValidDictKey(key)) return STS_KVS_KEYTOOLONG;
  WriteScope w(*state_, txn);
  if (!KV_STS_SUCCESS(w.status)) return w.status;
  if (!DictExists(w.s, w.latest(), dict)) return AsError(STS_KVS_INVDICT);
  if (w.s.Get(w.latest(), kMainTable, MainKey('d', dict, key))) return STS_KVS_KEYEXISTS;
  w.s.Put(w.data, kMainTable, MainKey('d', dict, key), Le32Value(value));
  return STS_SS_NORMAL;
}

KvStatus Store::DictUnbind(Transaction& txn, Oid dict, const std::string& key, uint32_t* old_value) {
  if (!ValidDictKey(key)) return STS_KVS_KEYTOOLONG;
  WriteScope w(*state_, txn);
  if (!KV_STS_SUCCESS(w.status)) return w.status;
  if (!DictExists(w.s, w.latest(), dict)) return AsError(STS_KVS_INVDICT);
  auto v = w.s.Get(w.latest(), kMainTable, MainKey('d', dict, key));
  uint32_t old = 0;
  // The old value is parsed into a local, so `*old_value` is written only when the entry was
  // found, and a caller that doesn't need it may pass null.
  if (!v || !ParseLe32Value(*v, &old)) return STS_KVS_KEYNOTFOUND;
  if (old_value) *old_value = old;
  w.s.Put(w.data, kMainTable, MainKey('d', dict, key), std::nullopt);
  return STS_SS_NORMAL;
}

KvStatus Store::DictEval(const ReadView& view, Oid dict, const std::string& key, uint32_t* value) const {
  if (!ValidDictKey(key)) return STS_KVS_KEYTOOLONG;
  ReadScope r(*state_, view);
  if (!KV_STS_SUCCESS(r.status)) return r.status;
  // The existence check and the lookup both use `r.at`, so the answer comes from one state of the
  // store.
  if (!DictExists(r.s, r.at, dict)) return AsError(STS_KVS_INVDICT);
  auto v = r.s.Get(r.at, kMainTable, MainKey('d', dict, key));
  if (!v || !ParseLe32Value(*v, value)) return STS_KVS_KEYNOTFOUND;
  return STS_SS_NORMAL;
}

KvStatus Store::DictEntries(const ReadView& view, Oid dict,
                            std::vector<std::pair<std::string, uint32_t>>* entries) const {
  ReadScope r(*state_, view);
  if (!KV_STS_SUCCESS(r.status)) return r.status;
  if (!DictExists(r.s, r.at, dict)) return AsError(STS_KVS_INVDICT);
  entries->clear();
  // Kept in a variable because its length is also what gets cut from each row key to give back the
  // caller's key.
  const std::string prefix = MainKey('d', dict);
  for (const auto& [key, value] : r.s.ScanPrefix(r.at, kMainTable, prefix)) {
    uint32_t v = 0;
    if (ParseLe32Value(value, &v)) entries->emplace_back(key.substr(prefix.size()), v);
  }
  return STS_SS_NORMAL;
}

// ---- Bags ----

KvStatus Store::BagMake(Transaction& txn, uint32_t arity, Oid* bag) {
  WriteScope w(*state_, txn);
  if (!KV_STS_SUCCESS(w.status)) return w.status;
  *bag = w.s.AllocateOne();
  // The marker row of a bag carries the arity as its value, which is where BagArity reads it.
  w.s.Put(w.data, kMainTable, MainKey('B', *bag), Le32Value(arity));
  return STS_SS_NORMAL;
}

KvStatus Store::BagUnmake(Transaction& txn, Oid bag) {
  WriteScope w(*state_, txn);
  if (!KV_STS_SUCCESS(w.status)) return w.status;
  if (!w.s.Get(w.latest(), kMainTable, MainKey('B', bag))) return AsError(STS_KVS_INVBAG);
  for (const auto& row : w.s.ScanPrefix(w.latest(), kMainTable, MainKey('b', bag))) {
    w.s.Put(w.data, kMainTable, row.first, std::nullopt);
  }
  w.s.Put(w.data, kMainTable, MainKey('B', bag), std::nullopt);
  return STS_SS_NORMAL;
}

// A bag has one row per distinct item, whose value is the number of occurrences. The row is read
// anew for each element of `items`, because a repeated item has to build on the count put for its
// earlier occurrence.
KvStatus Store::BagAddItems(Transaction& txn, Oid bag, const std::vector<Oid>& items) {
  WriteScope w(*state_, txn);
  if (!KV_STS_SUCCESS(w.status)) return w.status;
  if (!w.s.Get(w.latest(), kMainTable, MainKey('B', bag))) return AsError(STS_KVS_INVBAG);
  for (Oid item : items) {
    const std::string key = MainKey('b', bag, item);
    uint32_t count = 0;
    auto v = w.s.Get(w.latest(), kMainTable, key);
    // With no row yet, `count` stays 0 and the item is stored with 1; a stored 2 becomes 3.
    if (v) ParseLe32Value(*v, &count);
    // Adding one to UINT32_MAX would wrap to 0, a count that BagRemoveItem takes as not in the
    // bag.
    if (count == UINT32_MAX) return AsError(STS_KVS_ARITHOVERFLOW);
    w.s.Put(w.data, kMainTable, key, Le32Value(count + 1));
  }
  return STS_SS_NORMAL;
}

// Takes away one occurrence, not the item as a whole.
KvStatus Store::BagRemoveItem(Transaction& txn, Oid bag, Oid item) {
  WriteScope w(*state_, txn);
  if (!KV_STS_SUCCESS(w.status)) return w.status;
  if (!w.s.Get(w.latest(), kMainTable, MainKey('B', bag))) return AsError(STS_KVS_INVBAG);
  const std::string key = MainKey('b', bag, item);
  uint32_t count = 0;
  auto v = w.s.Get(w.latest(), kMainTable, key);
  if (!v || !ParseLe32Value(*v, &count) || count == 0) return AsError(STS_KVS_OBJNOTINBAG);
  // A count of 3 becomes 2, while a count of 1 deletes the row, so no zero count is written. The
  // explicit optional gives both branches of the conditional a common type.
  w.s.Put(w.data, kMainTable, key,
          count > 1 ? std::optional<std::string>(Le32Value(count - 1)) : std::nullopt);
  return STS_SS_NORMAL;
}

KvStatus Store::BagArity(const ReadView& view, Oid bag, uint32_t* arity) const {
  ReadScope r(*state_, view);
  if (!KV_STS_SUCCESS(r.status)) return r.status;
  auto v = r.s.Get(r.at, kMainTable, MainKey('B', bag));
  if (!v || !ParseLe32Value(*v, arity)) return AsError(STS_KVS_INVBAG);
  return STS_SS_NORMAL;
}

KvStatus Store::BagItems(const ReadView& view, Oid bag, std::vector<Oid>* items) const {
  ReadScope r(*state_, view);
  if (!KV_STS_SUCCESS(r.status)) return r.status;
  if (!r.s.Get(r.at, kMainTable, MainKey('B', bag))) return AsError(STS_KVS_INVBAG);
  // Cleared only after the checks, so a refused call leaves the caller's vector as it was.
  items->clear();
  for (const auto& [key, value] : r.s.ScanPrefix(r.at, kMainTable, MainKey('b', bag))) {
    uint32_t count = 0;
    if (!ParseLe32Value(value, &count)) continue;
    // The item follows the tag byte and the four bytes of the bag identifier, hence offset 5. It
    // is repeated as often as it was added: a count of 3 yields three equal elements.
    items->insert(items->end(), count, GetBe32(key.data() + 5));
  }
  return STS_SS_NORMAL;
}

// ---- Sorted lists ----

KvStatus Store::SortedListMake(Transaction& txn, Oid* list) {
  WriteScope w(*state_, txn);
  if (!KV_STS_SUCCESS(w.status)) return w.status;
  *list = w.s.AllocateOne();
  w.s.Put(w.data, kMainTable, MainKey('S', *list), std::string());
  return STS_SS_NORMAL;
}

KvStatus Store::SortedListUnmake(Transaction& txn, Oid list) {
  WriteScope w(*state_, txn);
  if (!KV_STS_SUCCESS(w.status)) return w.status;
  if (!w.s.Get(w.latest(), kMainTable, MainKey('S', list))) return AsError(STS_KVS_INVOBJID);
  for (const auto& row : w.s.ScanPrefix(w.latest(), kMainTable, MainKey('s', list))) {
    w.s.Put(w.data, kMainTable, row.first, std::nullopt);
  }
  w.s.Put(w.data, kMainTable, MainKey('S', list), std::nullopt);
  return STS_SS_NORMAL;
}

// The element is part of the row key, so a list holds it at most once. It is stored big-endian,
// which makes byte order agree with numeric order: 255 (00 00 00 FF) comes before 256 (00 00 01
// 00).
KvStatus Store::SortedListInsert(Transaction& txn, Oid list, uint32_t element) {
  WriteScope w(*state_, txn);
  if (!KV_STS_SUCCESS(w.status)) return w.status;
  if (!w.s.Get(w.latest(), kMainTable, MainKey('S', list))) return AsError(STS_KVS_INVOBJID);
  if (w.s.Get(w.latest(), kMainTable, MainKey('s', list, element))) return AsError(STS_KVS_ENTRYEXISTS);
  w.s.Put(w.data, kMainTable, MainKey('s', list, element), std::string());
  return STS_SS_NORMAL;
}

KvStatus Store::SortedListDelete(Transaction& txn, Oid list, uint32_t element) {
  WriteScope w(*state_, txn);
  if (!KV_STS_SUCCESS(w.status)) return w.status;
  if (!w.s.Get(w.latest(), kMainTable, MainKey('S', list))) return AsError(STS_KVS_INVOBJID);
  if (!w.s.Get(w.latest(), kMainTable, MainKey('s', list, element))) return AsError(STS_KVS_ENTRYNOTFOUND);
  w.s.Put(w.data, kMainTable, MainKey('s', list, element), std::nullopt);
  return STS_SS_NORMAL;
}

// An element that isn't in the list is a success with `*present` false; only an unknown list is an
// error.
KvStatus Store::SortedListContains(const ReadView& view, Oid list, uint32_t element, bool* present) const {
  ReadScope r(*state_, view);
  if (!KV_STS_SUCCESS(r.status)) return r.status;
  if (!r.s.Get(r.at, kMainTable, MainKey('S', list))) return AsError(STS_KVS_INVOBJID);
  *present = r.s.Get(r.at, kMainTable, MainKey('s', list, element)).has_value();
  return STS_SS_NORMAL;
}

// `from` is a position counted from 0, not an element value. Each call scans the whole list again,
// so reading it in many small pieces repeats that work.
KvStatus Store::SortedListFill(const ReadView& view, Oid list, uint32_t from, uint32_t max,
                               std::vector<uint32_t>* elements) const {
  ReadScope r(*state_, view);
  if (!KV_STS_SUCCESS(r.status)) return r.status;
  if (!r.s.Get(r.at, kMainTable, MainKey('S', list))) return AsError(STS_KVS_INVOBJID);
  elements->clear();
  auto rows = r.s.ScanPrefix(r.at, kMainTable, MainKey('s', list));
  for (size_t i = from; i < rows.size() && elements->size() < max; ++i) {
    elements->push_back(GetBe32(rows[i].first.data() + 5));
  }
  // The end is reported together with the last elements, so a caller must use them before
  // stopping. With 10 rows and `max` 3, `from` 4 gives positions 4 to 6 and normal status (7 <
  // 10); `from` 7 gives the last three and STS_KVS_ENDOFSTREAM. The sum is taken in 64 bits
  // because a large `from` plus `max` could wrap in 32.
  return static_cast<uint64_t>(from) + max >= rows.size() ? STS_KVS_ENDOFSTREAM : STS_SS_NORMAL;
}

// No count is stored with the list: the rows are scanned and counted on each call, so the cost
// grows with its length.
KvStatus Store::SortedListCount(const ReadView& view, Oid list, uint32_t* count) const {
  ReadScope r(*state_, view);
  if (!KV_STS_SUCCESS(r.status)) return r.status;
  if (!r.s.Get(r.at, kMainTable, MainKey('S', list))) return AsError(STS_KVS_INVOBJID);
  *count = static_cast<uint32_t>(r.s.ScanPrefix(r.at, kMainTable, MainKey('s', list)).size());
  return STS_SS_NORMAL;
}

}  // namespace kvstore

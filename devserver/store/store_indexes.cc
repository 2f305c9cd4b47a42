// Indexes and entry-point dictionaries of the store: creation over existing
// entries, key upkeep, unique keys, lookups and ordered scans.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "kvstore/codec.h"
#include "kvstore/store_internal.h"

namespace kvstore {
namespace {

constexpr size_t kEntryPointSuffix = 8;  // class, oid

TableRef IndexTable(Oid index) { return TableRef{TableKind::kIndex, index}; }
TableRef EntryPointTable(Oid attribute) { return TableRef{TableKind::kEntryPoint, attribute}; }

std::string IndexRow(const std::string& key, Oid oid) {
  std::string row = key;
  PutBe32(&row, oid);
  return row;
}

std::string EntryPointRow(const std::string& key, Oid class_id, Oid oid) {
  std::string row(key.size() + kEntryPointSuffix, '\0');
  key.copy(row.data(), key.size());
  StoreBe32(StoreBe32(row.data() + key.size(), class_id), oid);
  return row;
}

bool Contains(const std::vector<Oid>& classes, Oid class_id) {
  return classes.empty() || std::find(classes.begin(), classes.end(), class_id) != classes.end();
}

// A single-text-segment index takes keys of their own length; every other
// layout takes exactly the descriptor's key length.
bool ValidKeyLength(const kvs_key_dsc& dsc, size_t length) {
  // A key of one text segment is as long as its text: the empty text is a key too.
  if (dsc.max == 1 && dsc.seg[0].type == KVS_KEY_STRING) return length <= dsc.key_length;
  return length == dsc.key_length;
}

struct IndexMeta {
  kvs_key_dsc dsc;
  bool unique;
};

// Deletes, within the transaction, every row of a table as the transaction sees it.
void EraseTable(Store::State& s, Transaction::Data& data, TableRef table) {
  for (const auto& row : s.Scan(s.Latest(&data), table, "", [](const std::string&) { return true; })) {
    s.Put(data, table, row.first, std::nullopt);
  }
}

bool LoadIndexMeta(const Store::State& s, const Resolved& at, Oid index, IndexMeta* meta) {
  auto v = s.Get(at, kMainTable, MainKey('i', index));
  if (!v || v->size() != KVS_KEY_DSC_SIZE + 1) return false;
  if (!DecodeKeyDsc(std::string_view(*v).substr(0, KVS_KEY_DSC_SIZE), &meta->dsc)) return false;
  meta->unique = v->back() != 0;
  return true;
}

std::string EncodeEntryPointOptions(const EntryPointOptions& o) {
  std::string v;
  PutLe8(&v, o.unique ? 1 : 0);
  PutLe8(&v, o.case_sensitive ? 1 : 0);
  PutLe32(&v, o.make_entry_kind);
  PutLe32(&v, o.encoding);
  PutLe32(&v, static_cast<uint32_t>(o.classes.size()));
  for (Oid c : o.classes) PutLe32(&v, c);
  return v;
}

bool DecodeEntryPointOptions(const std::string& v, EntryPointOptions* o) {
  Reader in(v);
  uint8_t unique = 0, case_sensitive = 0;
  uint32_t n = 0;
  if (!in.GetLe8(&unique) || !in.GetLe8(&case_sensitive) || !in.GetLe32(&o->make_entry_kind) ||
      !in.GetLe32(&o->encoding) || !in.GetLe32(&n) || n > in.Remaining() / 4) {
    return false;
  }
  o->unique = unique != 0;
  o->case_sensitive = case_sensitive != 0;
  o->classes.resize(n);
  for (uint32_t i = 0; i < n; ++i) in.GetLe32(&o->classes[i]);
  return in.ok() && in.Remaining() == 0;
}

// True when the transaction sees a row of `table` from `from` on, while `same_key`
// holds, that `other` accepts: one of its own rows with a value, or a committed row
// visible at its time that it has not written. Reads in place, as a scan would see
// the rows merged.
template <typename SameKey, typename Other>
bool TakenInView(const Store::State& s, const Resolved& at, TableRef table, const std::string& from,
                 const SameKey& same_key, const Other& other) {
  const RowWrites* mine = nullptr;
  auto written = at.txn->writes.rows.find(table);
  if (written != at.txn->writes.rows.end()) {
    mine = &written->second;
    for (auto it = mine->lower_bound(from); it != mine->end() && same_key(it->first); ++it) {
      if (it->second && other(it->first)) return true;
    }
  }
  auto t = s.tables.find(table);
  if (t == s.tables.end()) return false;
  for (RowCursor it(*t->second, from); !it.done() && same_key(it.key()); it.Next()) {
    if (!other(it.key()) || !it.At(at.time)) continue;
    if (mine == nullptr || mine->find(it.key()) == mine->end()) return true;  // else seen above
  }
  return false;
}

// True when another object holds an equal key in the view (write set included).
bool IndexKeyTaken(const Store::State& s, const Resolved& at, Oid index, const std::string& row) {
  std::shared_ptr<const KeyOrder> order = s.OrderOf(IndexTable(index));
  const std::string from = row.substr(0, row.size() - 4) + std::string(4, '\0');
  auto same_key = [&](const std::string& other) {
    return other.size() == row.size() && order->CompareIndexKeys(other, row) == 0;
  };
  auto other_object = [&row](const std::string& hit) {
    return hit.compare(hit.size() - 4, 4, row, row.size() - 4, 4) != 0;
  };
  return TakenInView(s, at, IndexTable(index), from, same_key, other_object);
}

// Rows of one index with their objects' classes (Transaction::Data::refused_index_rows).
using RefusedRows = std::map<std::string, Oid>;

// With `refused`, the entry refused for its key is kept there, and an entry that enters
// the index leaves it.
KvStatus InsertIndexEntries(Store::State& s, Transaction::Data& data, Oid index, const IndexMeta& meta,
                            const std::vector<IndexEntry>& entries, Oid* failing, RefusedRows* refused = nullptr) {
  RowWrites* rows = nullptr;  // looked up at the first row
  for (const IndexEntry& e : entries) {
    if (failing) *failing = e.oid;
    if (e.oid == 0) return STS_KVS_NULLOBJID;
    if (!ValidKeyLength(meta.dsc, e.key.size())) return STS_KVS_INVKEYLEN;
    std::string row = IndexRow(e.key, e.oid);
    if (meta.unique && IndexKeyTaken(s, s.Latest(&data), index, row)) {
      if (refused) (*refused)[row] = e.class_id;
      return STS_KVS_IDXKEYEXISTS;
    }
    if (refused) refused->erase(row);
    if (rows == nullptr) rows = &s.RowsFor(data, IndexTable(index));
    s.PutRow(data, *rows, IndexTable(index), std::move(row), Le32Value(e.class_id));
  }
  if (failing) *failing = 0;
  return STS_SS_NORMAL;
}

// The segment `i` of `dsc` as a one-segment descriptor, so that a bound can be
// checked segment by segment with the shared key comparison.
kvs_key_dsc SegmentDescriptor(const kvs_key_dsc& dsc, int i) {
  kvs_key_dsc one{};
  one.count = one.max = 1;
  one.seg[0] = dsc.seg[i];
  one.seg[0].offset = KVS_KEY_DSC_SIZE;
  one.key_length = dsc.seg[i].size;
  one.entry_length = static_cast<uint16_t>((KVS_KEY_DSC_SIZE + one.key_length + 1) & ~1u);
  return one;
}

bool WithinBound(const kvs_key_dsc& dsc, std::string_view key, const std::string& bound, const uint8_t* kinds) {
  for (int i = 0; i < dsc.count && i < KVS_MAX_KEY_SEGMENTS; ++i) {
    if (kinds[i] == kBoundNone) continue;
    const kvs_key_segment& seg = dsc.seg[i];
    const bool text = seg.type == KVS_KEY_STRING;
    const size_t off = seg.offset - KVS_KEY_DSC_SIZE;
    // A text may be empty (a key of one text segment is as long as its text); a value of
    // another type cut short has no order.
    if (off > key.size() || off > bound.size() || (!text && (off == key.size() || off == bound.size()))) continue;
    const kvs_key_dsc one = SegmentDescriptor(dsc, i);
    const int la = static_cast<int>(std::min<size_t>(seg.size, key.size() - off));
    const int lb = static_cast<int>(std::min<size_t>(seg.size, bound.size() - off));
    int c = kvs_index_key_compare(&one, key.data() + off, la, bound.data() + off, lb);
    // The shared comparison compares texts over the shorter length only (a prefix finds
    // its longer keys). A bound is a value: a text that is the other's prefix is the
    // smaller text ('ab' lies above a bound 'a', 'a' below a bound 'apple', '' below
    // both), and so comes later on a descending criterion. A text ends at its first zero
    // byte: keys and bounds may be padded to the segment's size.
    if (c == 0 && text) {
      const size_t ta = strnlen(key.data() + off, static_cast<size_t>(la));
      const size_t tb = strnlen(bound.data() + off, static_cast<size_t>(lb));
      if (ta != tb) c = (ta < tb) == (seg.ascending != 0) ? -1 : 1;
    }
    const bool ok = (kinds[i] == kBoundGe && c >= 0) || (kinds[i] == kBoundGt && c > 0) ||
                    (kinds[i] == kBoundLe && c <= 0) || (kinds[i] == kBoundLt && c < 0);
    if (!ok) return false;
  }
  return true;
}

bool ValidKinds(const kvs_key_dsc& dsc, const uint8_t* kinds) {
  for (int i = 0; i < dsc.count && i < KVS_MAX_KEY_SEGMENTS; ++i) {
    if (kinds[i] < kBoundGe || kinds[i] > kBoundNone) return false;
  }
  return true;
}

bool ValidEntryPointKey(const std::string& key) { return key.size() <= kMaxDictKey; }

}  // namespace

// ---- Indexes ----

KvStatus Store::IndexCreate(Transaction& txn, Oid index, const kvs_key_dsc& dsc, bool unique,
                            const std::vector<IndexEntry>& entries, Oid* failing) {
  if (failing) *failing = 0;
  if (index == 0) return STS_KVS_NULLOBJID;
  KvStatus st = kvs_index_check_dsc(&dsc);
  if (!KV_STS_SUCCESS(st)) return st;
  State& s = *state_;
  std::unique_lock<std::shared_mutex> write(s.mu);
  Transaction::Data& data = txn.data();
  st = s.CheckOpen(data);
  if (!KV_STS_SUCCESS(st)) return st;
  if (s.Get(s.Latest(&data), kMainTable, MainKey('i', index))) return AsError(STS_KVS_OBJALREADYEXIST);
  // An index keeps its descriptor for the life of its identifier: the rows of
  // every past version are ordered by it.
  auto known = s.orders.find(IndexTable(index));
  if (known == s.orders.end()) {
    s.orders[IndexTable(index)] = KeyOrder::Index(dsc);
  } else if (EncodeKeyDsc(known->second->dsc()) != EncodeKeyDsc(dsc)) {
    return STS_KVS_INVKEYDSC;
  }
  std::string meta = EncodeKeyDsc(dsc);
  meta.push_back(unique ? 1 : 0);
  s.Put(data, kMainTable, MainKey('i', index), meta);
  return InsertIndexEntries(s, data, index, IndexMeta{dsc, unique}, entries, failing);
}

KvStatus Store::IndexDrop(Transaction& txn, Oid index) {
  State& s = *state_;
  std::unique_lock<std::shared_mutex> write(s.mu);
  Transaction::Data& data = txn.data();
  KvStatus st = s.CheckOpen(data);
  if (!KV_STS_SUCCESS(st)) return st;
  IndexMeta meta;
  if (!LoadIndexMeta(s, s.Latest(&data), index, &meta)) return STS_KVS_INVINDEX;
  EraseTable(s, data, IndexTable(index));
  s.Put(data, kMainTable, MainKey('i', index), std::nullopt);
  data.refused_index_rows.erase(index);
  return STS_SS_NORMAL;
}

namespace {

// IndexInsert, and with `keep_refused` IndexInsertSent.
KvStatus InsertEntries(Store::State& s, Transaction& txn, Oid index, const std::vector<IndexEntry>& entries,
                       Oid* failing, bool keep_refused) {
  if (failing) *failing = 0;
  OwnWriteLock write(s.mu);
  Transaction::Data& data = txn.data();
  KvStatus st = s.CheckOpen(data);
  if (!KV_STS_SUCCESS(st)) return st;
  IndexMeta meta;
  if (!LoadIndexMeta(s, s.Latest(&data), index, &meta)) return STS_KVS_INVINDEX;
  if (!keep_refused) return InsertIndexEntries(s, data, index, meta, entries, failing);
  RefusedRows& refused = data.refused_index_rows[index];
  st = InsertIndexEntries(s, data, index, meta, entries, failing, &refused);
  if (refused.empty()) data.refused_index_rows.erase(index);
  return st;
}

}  // namespace

KvStatus Store::IndexInsert(Transaction& txn, Oid index, const std::vector<IndexEntry>& entries,
                            Oid* failing) {
  return InsertEntries(*state_, txn, index, entries, failing, false);
}

KvStatus Store::IndexInsertSent(Transaction& txn, Oid index, const std::vector<IndexEntry>& entries,
                                Oid* failing) {
  return InsertEntries(*state_, txn, index, entries, failing, true);
}

KvStatus Store::IndexDelete(Transaction& txn, Oid index, const std::vector<IndexEntry>& entries) {
  State& s = *state_;
  OwnWriteLock write(s.mu);
  Transaction::Data& data = txn.data();
  KvStatus st = s.CheckOpen(data);
  if (!KV_STS_SUCCESS(st)) return st;
  IndexMeta meta;
  if (!LoadIndexMeta(s, s.Latest(&data), index, &meta)) return STS_KVS_INVINDEX;
  for (const IndexEntry& e : entries) {
    if (!ValidKeyLength(meta.dsc, e.key.size())) return STS_KVS_INVKEYLEN;
    std::string row = IndexRow(e.key, e.oid);
    if (s.Get(s.Latest(&data), IndexTable(index), row)) s.Put(data, IndexTable(index), row, std::nullopt);
  }
  return STS_SS_NORMAL;
}

namespace {

// The transaction's refused rows of the index (none without a transaction).
const RefusedRows* RefusedOf(const Resolved& at, Oid index) {
  if (at.txn == nullptr) return nullptr;
  const auto held = at.txn->refused_index_rows.find(index);
  return held != at.txn->refused_index_rows.end() ? &held->second : nullptr;
}

// The index's entries inside the range as `at` sees them, in key order or reversed. With
// `refused`, the transaction's refused entries whose objects it sees are put among them in
// their key order (one the index holds meanwhile is there once).
KvStatus ListIndexRange(const Store::State& s, const Resolved& at, Oid index, const IndexRange& range, bool reverse,
                        const std::vector<Oid>& classes, bool refused, std::vector<IndexEntry>* entries) {
  IndexMeta meta;
  if (!LoadIndexMeta(s, at, index, &meta)) return STS_KVS_INVINDEX;
  if ((range.start && !ValidKinds(meta.dsc, range.start_kinds)) ||
      (range.end && !ValidKinds(meta.dsc, range.end_kinds))) {
    return AsError(STS_KVS_INVCOMPTYP);
  }
  if ((range.start && range.start->size() > meta.dsc.key_length) ||
      (range.end && range.end->size() > meta.dsc.key_length)) {
    return STS_KVS_INVKEYLEN;
  }
  entries->clear();
  // Full keys of one fixed-size segment lie in table order: the scan starts at the start
  // key and stops past the end key. Other bounds are checked entry by entry.
  std::string from;
  bool bounded = false;
  const auto full = [&meta](const std::optional<std::string>& key, uint8_t kind) {
    return key && kind != kBoundNone && key->size() == meta.dsc.key_length;
  };
  if (meta.dsc.count == 1 && meta.dsc.seg[0].type != KVS_KEY_STRING) {
    if (full(range.start, range.start_kinds[0])) from = *range.start + std::string(4, '\0');
    bounded = full(range.end, range.end_kinds[0]);
  }
  const auto in_range = [&](const std::string& row) {
    return !bounded || row.size() < 4 ||
           WithinBound(meta.dsc, std::string_view(row).substr(0, row.size() - 4), *range.end, range.end_kinds);
  };
  const auto listed = [&](std::string_view key, uint32_t class_id) {
    return Contains(classes, class_id) && (!range.start || WithinBound(meta.dsc, key, *range.start, range.start_kinds)) &&
           (!range.end || WithinBound(meta.dsc, key, *range.end, range.end_kinds));
  };
  s.ForEachRow(at, IndexTable(index), from, in_range, [&](const std::string& row, std::string_view value) {
    const std::string_view key = std::string_view(row).substr(0, row.size() - 4);
    uint32_t class_id = 0;
    if (ParseLe32Value(value, &class_id) && listed(key, class_id)) {
      entries->push_back(IndexEntry{std::string(key), GetBe32(row.data() + row.size() - 4), class_id});
    }
    return true;
  });
  const RefusedRows* held = refused ? RefusedOf(at, index) : nullptr;
  if (held != nullptr) {
    const std::shared_ptr<const KeyOrder> order = s.OrderOf(IndexTable(index));
    const auto before = [&order](const IndexEntry& a, const IndexEntry& b) {
      return order->Compare(IndexRow(a.key, a.oid), IndexRow(b.key, b.oid)) < 0;
    };
    // A refused entry may be out of date: its client dropped it unsent when the object's
    // key changed, or a stored method changed the key on the server. An object listed
    // already (through the index, or by another refused entry) is not listed again; one
    // listed under a key it no longer has fails the query's own tests of its values.
    std::set<Oid> objects;
    for (const IndexEntry& e : *entries) objects.insert(e.oid);
    for (const auto& [row, class_id] : *held) {
      const std::string_view key = std::string_view(row).substr(0, row.size() - 4);
      const Oid oid = GetBe32(row.data() + row.size() - 4);
      if (!listed(key, class_id) || !s.FindObject(at, oid) || !objects.insert(oid).second) continue;
      IndexEntry entry{std::string(key), oid, class_id};
      const auto at_place = std::upper_bound(entries->begin(), entries->end(), entry, before);
      entries->insert(at_place, std::move(entry));
    }
  }
  if (reverse) std::reverse(entries->begin(), entries->end());
  return STS_SS_NORMAL;
}

KvStatus ScanIndex(Store::State& s, const ReadView& view, Oid index, const IndexRange& range, bool reverse,
                   const std::vector<Oid>& classes, bool refused, std::vector<IndexEntry>* entries) {
  KvStatus st;
  {
    ReadScope r(s, view);
    st = KV_STS_SUCCESS(r.status) ? ListIndexRange(r.s, r.at, index, range, reverse, classes, refused, entries)
                                  : r.status;
  }
  if (!KV_STS_SUCCESS(st)) return st;
  st = HoldListed(s, view, entries, [](const IndexEntry& e) { return e.oid; },
                  [index, refused](const ReadScope& r, const IndexEntry& e) {
                    const std::string row = IndexRow(e.key, e.oid);
                    if (r.s.Find(r.at, IndexTable(index), row).has_value()) return true;
                    const RefusedRows* held = refused ? RefusedOf(r.at, index) : nullptr;
                    return held != nullptr && held->count(row) != 0;
                  });
  if (!KV_STS_SUCCESS(st)) return st;
  return entries->empty() ? STS_KVS_IDXKEYNOTFOUND : STS_SS_NORMAL;
}

}  // namespace

KvStatus Store::IndexScan(const ReadView& view, Oid index, const IndexRange& range, bool reverse,
                          const std::vector<Oid>& classes, std::vector<IndexEntry>* entries) const {
  return ScanIndex(*state_, view, index, range, reverse, classes, false, entries);
}

KvStatus Store::IndexScanForQuery(const ReadView& view, Oid index, const IndexRange& range, bool reverse,
                                  const std::vector<Oid>& classes, std::vector<IndexEntry>* entries) const {
  return ScanIndex(*state_, view, index, range, reverse, classes, true, entries);
}

KvStatus Store::IndexCount(const ReadView& view, Oid index, uint32_t* count) const {
  ReadScope r(*state_, view);
  if (!KV_STS_SUCCESS(r.status)) return r.status;
  IndexMeta meta;
  if (!LoadIndexMeta(r.s, r.at, index, &meta)) return STS_KVS_INVINDEX;
  const TableRef table = IndexTable(index);
  const auto t = r.s.tables.find(table);
  const VersionedTable* committed = t != r.s.tables.end() ? t->second.get() : nullptr;
  uint32_t n = committed != nullptr ? committed->counts().At(r.at.time) : 0;
  // The transaction's own entries change the count where they change the entry's presence.
  if (r.at.txn != nullptr) {
    const auto& written = r.at.txn->writes.rows;
    if (auto own = written.find(table); own != written.end()) {
      for (const auto& [row, value] : own->second) {
        const bool before = committed != nullptr && committed->At(row, r.at.time).has_value();
        if (value.has_value() != before) n = value ? n + 1 : n - 1;
      }
    }
  }
  *count = n;
  return STS_SS_NORMAL;
}

KvStatus Store::IndexDescriptor(const ReadView& view, Oid index, kvs_key_dsc* dsc, bool* unique) const {
  std::shared_lock<std::shared_mutex> read(state_->mu);
  Resolved at;
  KvStatus st = state_->Resolve(view, &at);
  if (!KV_STS_SUCCESS(st)) return st;
  IndexMeta meta;
  if (!LoadIndexMeta(*state_, at, index, &meta)) return STS_KVS_INVINDEX;
  *dsc = meta.dsc;
  if (unique) *unique = meta.unique;
  return STS_SS_NORMAL;
}

// ---- Entry-point dictionaries ----

namespace {

bool LoadEntryPoint(const Store::State& s, const Resolved& at, Oid attribute, EntryPointOptions* options) {
  auto v = s.Get(at, kMainTable, MainKey('P', attribute));
  return v && DecodeEntryPointOptions(*v, options);
}

// `*rows` is the table's write set once looked up (null before).
KvStatus AddEntryPoint(Store::State& s, Transaction::Data& data, Oid attribute, bool unique,
                       const std::string& key, Oid class_id, const Store::OidList& oids, Oid* failing,
                       RowWrites** rows) {
  if (!ValidEntryPointKey(key)) return STS_KVS_KEYTOOLONG;
  const TableRef table = EntryPointTable(attribute);
  for (Oid oid : oids) {
    if (failing) *failing = oid;
    if (oid == 0) return STS_KVS_NULLOBJID;
    if (unique) {
      auto same_key = [&key](const std::string& row) {
        return row.size() == key.size() + kEntryPointSuffix && row.compare(0, key.size(), key) == 0;
      };
      auto other_object = [&key, oid](const std::string& row) { return GetBe32(row.data() + key.size() + 4) != oid; };
      if (TakenInView(s, s.Latest(&data), table, key + std::string(kEntryPointSuffix, '\0'), same_key, other_object)) {
        return STS_KVS_KEYEXISTS;
      }
    }
    if (*rows == nullptr) *rows = &s.RowsFor(data, table);
    s.PutRow(data, **rows, table, EntryPointRow(key, class_id, oid), std::string());
  }
  if (failing) *failing = 0;
  return STS_SS_NORMAL;
}

KvStatus RemoveEntryPoint(Store::State& s, Transaction::Data& data, Oid attribute, const std::string& key,
                          Oid class_id, const Store::OidList& oids) {
  if (!ValidEntryPointKey(key)) return STS_KVS_KEYTOOLONG;
  for (Oid oid : oids) {
    std::string row = EntryPointRow(key, class_id, oid);
    if (s.Find(s.Latest(&data), EntryPointTable(attribute), row)) {
      s.Put(data, EntryPointTable(attribute), row, std::nullopt);
    }
  }
  return STS_SS_NORMAL;
}

}  // namespace

KvStatus Store::EntryPointCreate(Transaction& txn, Oid attribute, const EntryPointOptions& options,
                                 const std::vector<EntryPointEntry>& entries, Oid* failing) {
  if (failing) *failing = 0;
  if (attribute == 0) return STS_KVS_NULLOBJID;
  State& s = *state_;
  std::unique_lock<std::shared_mutex> write(s.mu);
  Transaction::Data& data = txn.data();
  KvStatus st = s.CheckOpen(data);
  if (!KV_STS_SUCCESS(st)) return st;
  if (s.Get(s.Latest(&data), kMainTable, MainKey('P', attribute))) return AsError(STS_KVS_OBJALREADYEXIST);
  s.Put(data, kMainTable, MainKey('P', attribute), EncodeEntryPointOptions(options));
  RowWrites* rows = nullptr;
  for (const EntryPointEntry& e : entries) {
    st = AddEntryPoint(s, data, attribute, options.unique, e.key, e.class_id, {e.oid}, failing, &rows);
    if (st != STS_SS_NORMAL) return st == STS_KVS_KEYEXISTS ? STS_KVS_IDXKEYEXISTS : st;
  }
  return STS_SS_NORMAL;
}

KvStatus Store::EntryPointDrop(Transaction& txn, Oid attribute) {
  State& s = *state_;
  std::unique_lock<std::shared_mutex> write(s.mu);
  Transaction::Data& data = txn.data();
  KvStatus st = s.CheckOpen(data);
  if (!KV_STS_SUCCESS(st)) return st;
  EntryPointOptions options;
  if (!LoadEntryPoint(s, s.Latest(&data), attribute, &options)) return AsError(STS_KVS_EPNOTFOUND);
  EraseTable(s, data, EntryPointTable(attribute));
  s.Put(data, kMainTable, MainKey('P', attribute), std::nullopt);
  return STS_SS_NORMAL;
}

KvStatus Store::EntryPointAdd(Transaction& txn, Oid attribute, const std::string& key, Oid class_id,
                              const std::vector<Oid>& oids, Oid* failing) {
  size_t failed_change = 0;
  return EntryPointChanges(txn, attribute, {EntryPointChange{true, key, class_id, oids}}, failing, &failed_change);
}

KvStatus Store::EntryPointRemove(Transaction& txn, Oid attribute, const std::string& key, Oid class_id,
                                 const std::vector<Oid>& oids) {
  if (!ValidEntryPointKey(key)) return STS_KVS_KEYTOOLONG;
  size_t failed_change = 0;
  return EntryPointChanges(txn, attribute, {EntryPointChange{false, key, class_id, oids}}, nullptr,
                           &failed_change);
}

KvStatus Store::EntryPointChanges(Transaction& txn, Oid attribute, const std::vector<EntryPointChange>& changes,
                                  Oid* failing, size_t* failed_change) {
  if (failing) *failing = 0;
  *failed_change = 0;
  State& s = *state_;
  OwnWriteLock write(s.mu);
  Transaction::Data& data = txn.data();
  KvStatus st = s.CheckOpen(data);
  if (!KV_STS_SUCCESS(st)) return st;
  EntryPointOptions options;
  if (!LoadEntryPoint(s, s.Latest(&data), attribute, &options)) return AsError(STS_KVS_EPNOTFOUND);
  RowWrites* rows = nullptr;
  for (const EntryPointChange& change : changes) {
    st = change.add ? AddEntryPoint(s, data, attribute, options.unique, change.key, change.class_id, change.oids,
                                    failing, &rows)
                    : RemoveEntryPoint(s, data, attribute, change.key, change.class_id, change.oids);
    if (st != STS_SS_NORMAL) return st;
    ++*failed_change;
  }
  return STS_SS_NORMAL;
}

KvStatus Store::EntryPointLookup(const ReadView& view, Oid attribute, const std::string& key,
                                 const std::vector<Oid>& classes, std::vector<Oid>* oids) const {
  std::vector<EntryPointEntry> entries;
  oids->clear();
  KvStatus st = EntryPointScan(view, attribute, key, key, false, classes, &entries);
  if (st == STS_KVS_KEYNOTFOUND) return STS_SS_NORMAL;
  if (!KV_STS_SUCCESS(st)) return st;
  for (const EntryPointEntry& e : entries) oids->push_back(e.oid);
  std::sort(oids->begin(), oids->end());
  return STS_SS_NORMAL;
}

namespace {

// The dictionary's entries with first <= key <= last as `at` sees them, in key order or
// reversed.
KvStatus ListEntryPoints(const Store::State& s, const Resolved& at, Oid attribute,
                         const std::optional<std::string>& first, const std::optional<std::string>& last,
                         bool reverse, const std::vector<Oid>& classes, std::vector<EntryPointEntry>* entries) {
  EntryPointOptions options;
  if (!LoadEntryPoint(s, at, attribute, &options)) return AsError(STS_KVS_EPNOTFOUND);
  if ((first && !ValidEntryPointKey(*first)) || (last && !ValidEntryPointKey(*last)))
    return STS_KVS_KEYTOOLONG;
  const std::string from = first ? *first + std::string(kEntryPointSuffix, '\0') : std::string();
  auto up_to_last = [&last](const std::string& row) {
    return !last || row.compare(0, row.size() - kEntryPointSuffix, *last) <= 0;
  };
  entries->clear();
  s.ForEachRow(at, EntryPointTable(attribute), from, up_to_last,
               [&](const std::string& row, std::string_view) {
                 const size_t key_len = row.size() - kEntryPointSuffix;
                 const Oid class_id = GetBe32(row.data() + key_len);
                 if (Contains(classes, class_id))
                   entries->push_back(
                       EntryPointEntry{row.substr(0, key_len), class_id, GetBe32(row.data() + key_len + 4)});
                 return true;
               });
  if (reverse) std::reverse(entries->begin(), entries->end());
  return STS_SS_NORMAL;
}

}  // namespace

KvStatus Store::EntryPointScan(const ReadView& view, Oid attribute, const std::optional<std::string>& first,
                               const std::optional<std::string>& last, bool reverse,
                               const std::vector<Oid>& classes, std::vector<EntryPointEntry>* entries) const {
  KvStatus st;
  {
    ReadScope r(*state_, view);
    st = KV_STS_SUCCESS(r.status) ? ListEntryPoints(r.s, r.at, attribute, first, last, reverse, classes, entries)
                                  : r.status;
  }
  if (!KV_STS_SUCCESS(st)) return st;
  st = HoldListed(*state_, view, entries, [](const EntryPointEntry& e) { return e.oid; },
                  [attribute](const ReadScope& r, const EntryPointEntry& e) {
                    return r.s.Find(r.at, EntryPointTable(attribute), EntryPointRow(e.key, e.class_id, e.oid))
                        .has_value();
                  });
  if (!KV_STS_SUCCESS(st)) return st;
  return entries->empty() ? STS_KVS_KEYNOTFOUND : STS_SS_NORMAL;
}

KvStatus Store::EntryPointOptionsOf(const ReadView& view, Oid attribute, EntryPointOptions* options) const {
  std::shared_lock<std::shared_mutex> read(state_->mu);
  Resolved at;
  KvStatus st = state_->Resolve(view, &at);
  if (!KV_STS_SUCCESS(st)) return st;
  if (!LoadEntryPoint(*state_, at, attribute, options)) return AsError(STS_KVS_EPNOTFOUND);
  return STS_SS_NORMAL;
}

}  // namespace kvstore

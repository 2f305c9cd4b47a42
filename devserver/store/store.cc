// The store's core: table rows, opening, transactions, logical time, version
// access, named versions and identifier allocation.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "kvstore/codec.h"
#include "kvstore/store_internal.h"

namespace kvstore {

// ---- Keys ----

std::string MainKey(char tag) { return std::string(1, tag); }

// Big-endian, so that comparing keys as bytes orders them by number: tag 'D' with 258 gives 44 00
// 00 01 02, which sorts after the key for 2.
std::string MainKey(char tag, uint32_t a) {
  std::string k(1, tag);
  PutBe32(&k, a);
  return k;
}

std::string MainKey(char tag, uint32_t a, uint32_t b) {
  std::string k = MainKey(tag, a);
  PutBe32(&k, b);
  return k;
}

std::string MainKey(char tag, uint32_t a, std::string_view tail) {
  std::string k = MainKey(tag, a);
  k.append(tail);
  return k;
}

std::string Le32Value(uint32_t v) {
  std::string s;
  PutLe32(&s, v);
  return s;
}

// Exactly four bytes pass. A longer value has already set *v by the time it is refused, so use *v
// only on true.
bool ParseLe32Value(std::string_view s, uint32_t* v) {
  Reader in(s);
  return in.GetLe32(v) && in.Remaining() == 0;
}

// ---- Transaction handle ----

Transaction::Transaction(std::unique_ptr<Data> data) : data_(std::move(data)) {}
Transaction::~Transaction() = default;
uint32_t Transaction::id() const { return data_->id; }
uint64_t Transaction::order() const { return data_->locks != nullptr ? data_->locks->order() : data_->id; }
bool Transaction::deadlock_victim() const { return data_->deadlock_victim.load(); }
LockConflict Transaction::last_refusal() const { return data_->last_refusal; }

// ---- Rows ----

std::shared_ptr<const KeyOrder> Store::State::OrderOf(TableRef table) const {
  // Main rows sort by plain bytes, entry points by one shared order, and index tables by what
  // their 'i' row declared. An index not yet declared gives null.
  if (table.kind == TableKind::kMain) return KeyOrder::Bytes();
  if (table.kind == TableKind::kEntryPoint) {
    static const std::shared_ptr<const KeyOrder> kEntryPointOrder = KeyOrder::Suffixed(8);
    return kEntryPointOrder;
  }
  auto it = orders.find(table);
  return it == orders.end() ? nullptr : it->second;
}

// Turns a view into a transaction and a time. A transaction reads the latest committed state
// beneath its own writes; a plain view asks for a time, with 0 for the latest. *out is set only on
// success.
KvStatus Store::State::Resolve(const ReadView& view, Resolved* out) const {
  if (view.txn() != nullptr) {
    Transaction::Data& txn = view.txn()->data();
    if (!txn.open) return STS_KVS_INVTRANID;
    *out = Resolved{&txn, last_time};
    return STS_SS_NORMAL;
  }
  if (view.time() > last_time) return AsError(STS_KVS_INVLTIME);
  if (view.time() != 0 && !Accessible(view.time())) return AsError(STS_KVS_INACCLTIME);
  *out = Resolved{nullptr, view.time() == 0 ? last_time.load() : view.time()};
  return STS_SS_NORMAL;
}

// Times before the horizon may have lost versions to pruning, save those in `retained`, which must
// stay sorted for the search.
bool Store::State::Accessible(LTime time) const {
  return time >= horizon || std::binary_search(retained.begin(), retained.end(), time);
}

// The transaction's own write wins, and its own erasure hides the committed object instead of
// falling through to it.
std::optional<std::string_view> Store::State::FindObject(const Resolved& at, Oid oid) const {
  if (at.txn != nullptr) {
    if (const std::optional<std::string>* mine = at.txn->writes.objects.Find(oid)) {
      return *mine ? std::optional<std::string_view>(**mine) : std::nullopt;
    }
  }
  return objects.At(oid, at.time);
}

// Looks in the transaction's writes first, then in the extents or the versioned table. The view
// points into that storage, so it holds only while the caller's lock keeps the row in place; Get
// makes a copy.
std::optional<std::string_view> Store::State::Find(const Resolved& at, TableRef table,
                                                   const std::string& key) const {
  assert(!IsObjectKey(table, key));
  if (at.txn != nullptr) {
    auto ws = at.txn->writes.rows.find(table);
    if (ws != at.txn->writes.rows.end()) {
      auto row = ws->second.find(key);
      if (row != ws->second.end()) {
        if (!row->second) return std::nullopt;
        return *row->second;
      }
    }
  }
  if (IsExtentKey(table, key)) {
    // A membership's value is empty.
    const bool member = extents.Contains(GetBe32(key.data() + 1), GetBe32(key.data() + 5), at.time);
    return member ? std::optional<std::string_view>("") : std::nullopt;
  }
  auto t = tables.find(table);
  return t == tables.end() ? std::nullopt : t->second->At(key, at.time);
}

std::optional<std::string> Store::State::Get(const Resolved& at, TableRef table,
                                             const std::string& key) const {
  const std::optional<std::string_view> v = Find(at, table, key);
  return v ? std::optional<std::string>(*v) : std::nullopt;
}

std::vector<std::pair<std::string, std::string>> Store::State::Scan(
    const Resolved& at, TableRef table, const std::string& from,
    const std::function<bool(const std::string&)>& in_range) const {
  std::vector<std::pair<std::string, std::string>> out;
  ForEachRow(at, table, from, in_range, [&out](const std::string& key, std::string_view value) {
    out.emplace_back(key, value);
    return true;
  });
  return out;
}

// Starts at the prefix itself, which in byte order comes before every longer key that begins with
// it.
std::vector<std::pair<std::string, std::string>> Store::State::ScanPrefix(const Resolved& at, TableRef table,
                                                                          const std::string& prefix) const {
  return Scan(at, table, prefix, [&prefix](const std::string& key) {
    return key.size() >= prefix.size() && std::memcmp(key.data(), prefix.data(), prefix.size()) == 0;
  });
}

KvStatus Store::State::CheckOpen(const Transaction::Data& txn) const {
  return txn.open ? STS_SS_NORMAL : STS_KVS_INVTRANID;
}

// Objects are kept by identifier apart from the rows, so a key naming an object is turned into its
// Oid, the four bytes after the tag.
void Store::State::Put(Transaction::Data& txn, TableRef table, std::string key, std::optional<std::string> value) {
  if (IsObjectKey(table, key)) return PutObject(txn, GetBe32(key.data() + 1), std::move(value));
  PutRow(txn, RowsFor(txn, table), table, std::move(key), std::move(value));
}

RowWrites& Store::State::RowsFor(Transaction::Data& txn, TableRef table) {
  auto known = txn.writes.rows.find(table);
  return known != txn.writes.rows.end() ? known->second : txn.writes.RowsOf(table, OrderOf(table));
}

// While a savepoint is open, the state before the write goes to the undo log first. was_written
// false means the transaction had not touched the row, so a rollback takes the entry out instead
// of restoring a value; was_written with an empty `before` is an earlier erasure.
void Store::State::PutRow(Transaction::Data& txn, RowWrites& rows, TableRef table, std::string&& key,
                          std::optional<std::string>&& value) {
  if (txn.savepoints > 0) {
    UndoEntry undo{false, 0, table, key, false, std::nullopt};
    const auto held = rows.find(key);
    if (held != rows.end()) {
      undo.was_written = true;
      undo.before = held->second;
    }
    txn.undo.push_back(std::move(undo));
  }
  rows.Slot(std::move(key)) = std::move(value);
}

void Store::State::PutObject(Transaction::Data& txn, Oid oid, std::optional<std::string> value) {
  if (txn.savepoints > 0) {
    UndoEntry undo{true, oid, kMainTable, std::string(), false, std::nullopt};
    if (const std::optional<std::string>* held = txn.writes.objects.Find(oid)) {
      undo.was_written = true;
      undo.before = *held;
    }
    txn.undo.push_back(std::move(undo));
  }
  txn.writes.objects.FindOrInsert(oid) = std::move(value);
}

// The mark is the length of the undo log, which RollbackTo cuts back to. Savepoints nest, and each
// must end in one KeepSavepoint or RollbackTo, for both lower the count.
KvStatus Store::Savepoint(Transaction& txn, uint64_t* mark) {
  std::unique_lock<std::shared_mutex> write(state_->mu);
  Transaction::Data& data = txn.data();
  const KvStatus st = state_->CheckOpen(data);
  if (!KV_STS_SUCCESS(st)) return st;
  ++data.savepoints;
  *mark = data.undo.size();
  return STS_SS_NORMAL;
}

void Store::KeepSavepoint(Transaction& txn, [[maybe_unused]] uint64_t mark) {
  std::unique_lock<std::shared_mutex> write(state_->mu);
  Transaction::Data& data = txn.data();
  if (data.savepoints == 0) return;
  // An enclosing savepoint still needs the records; the outermost drops them.
  if (--data.savepoints == 0) data.undo.clear();
}

// Undoes newest first, so a row written twice since the mark ends with its earliest state. A row
// held A at the mark, then got B and C: the log holds A, B, and undoing puts back B, then A. The
// savepoint itself ends too.
void Store::RollbackTo(Transaction& txn, uint64_t mark) {
  std::unique_lock<std::shared_mutex> write(state_->mu);
  Transaction::Data& data = txn.data();
  if (data.savepoints == 0) return;
  while (data.undo.size() > mark) {
    UndoEntry& undo = data.undo.back();
    if (undo.is_object) {
      if (undo.was_written) data.writes.objects.FindOrInsert(undo.oid) = std::move(undo.before);
      else data.writes.objects.Erase(undo.oid);
    } else {
      auto rows = data.writes.rows.find(undo.table);
      if (rows != data.writes.rows.end()) {
        if (undo.was_written) rows->second[undo.key] = std::move(undo.before);
        else rows->second.erase(undo.key);
      }
    }
    data.undo.pop_back();
  }
  if (--data.savepoints == 0) data.undo.clear();
}

namespace {

// Main-table keys have the shapes their tags promise; readers rely on it.
bool MainKeyShapeValid(const std::string& key) {
  // Five bytes are a tag and one 32-bit number, nine a tag and two. 'd' needs at least one byte
  // after its number and 'v' at least one after the tag, so an empty version name is refused.
  if (key.empty()) return false;
  switch (key[0]) {
    case 'm':
    case 't':
      return key.size() == 1;
    case 'o':
    case 'D':
    case 'i':
    case 'P':
    case 'B':
    case 'S':
    case 'l':
    case 'q':
    case 'r':
      return key.size() == 5;
    case 'e':
    case 'R':
    case 'b':
    case 's':
      return key.size() == 9;
    case 'd':
      return key.size() > 5;
    case 'v':
      return key.size() > 1;
    default:
      return false;
  }
}

}  // namespace

// Looks only at the row itself, without the store's state. A null `value` is an erasure, for which
// the key alone is checked.
bool RowShapeValid(TableRef table, const std::string& key, const std::string* value) {
  switch (table.kind) {
    case TableKind::kMain: {
      if (table.id != 0 || !MainKeyShapeValid(key)) return false;
      if (key[0] != 'i' || !value) return true;
      kvs_key_dsc dsc;
      return value->size() == KVS_KEY_DSC_SIZE + 1 &&
             DecodeKeyDsc(std::string_view(*value).substr(0, KVS_KEY_DSC_SIZE), &dsc) &&
             kvs_index_check_dsc(&dsc) == 1;
    }
    case TableKind::kIndex:
      return key.size() >= 4 && (!value || value->size() == 4);  // the entry's class
    case TableKind::kEntryPoint:
      return key.size() >= 8;
  }
  return false;
}

// An index row needs an order that the store has or that an earlier row of the same record
// declared, so the 'i' row must come before the index's entries. Declaring an index again is
// accepted only with the same descriptor, because rows may already be sorted by the first.
bool Store::State::CheckRowOrder(TableRef table, const std::string& key, const std::string* value,
                                 std::map<TableRef, std::shared_ptr<const KeyOrder>>* new_orders) const {
  if (table.kind == TableKind::kIndex) return orders.count(table) != 0 || new_orders->count(table) != 0;
  if (table.kind != TableKind::kMain || key[0] != 'i' || !value) return true;
  kvs_key_dsc dsc;
  DecodeKeyDsc(std::string_view(*value).substr(0, KVS_KEY_DSC_SIZE), &dsc);
  const TableRef index{TableKind::kIndex, GetBe32(key.data() + 1)};
  auto known = orders.find(index);
  if (known != orders.end()) return EncodeKeyDsc(known->second->dsc()) == EncodeKeyDsc(dsc);
  auto added = new_orders->find(index);
  if (added != new_orders->end()) return EncodeKeyDsc(added->second->dsc()) == EncodeKeyDsc(dsc);
  (*new_orders)[index] = KeyOrder::Index(dsc);
  return true;
}

// The shape must come first: CheckRowOrder reads the index number and decodes the descriptor
// without testing either.
bool Store::State::CheckRow(TableRef table, const std::string& key, const std::string* value,
                            std::map<TableRef, std::shared_ptr<const KeyOrder>>* new_orders) const {
  return RowShapeValid(table, key, value) && CheckRowOrder(table, key, value, new_orders);
}

// Makes the table on first use. An index's order must be in `orders` by then, or OrderOf gives
// null.
VersionedTable& Store::State::TableOf(TableRef table) {
  auto t = tables.find(table);
  if (t == tables.end()) t = tables.emplace(table, MakeTable(OrderOf(table))).first;
  return *t->second;
}

// Puts one row of a commit in place at time_. Objects and extents have stores of their own; for
// other rows the applier remembers the table and the place after the last row, so that a sequence
// of rows near each other needs few searches.
void RowApplier::Apply(TableRef table, const std::string& key, std::optional<std::string>&& value) {
  if (IsObjectKey(table, key)) {
    s_.objects.Apply(GetBe32(key.data() + 1), time_, value);
    return;
  }
  if (IsExtentKey(table, key)) {
    s_.extents.Apply(GetBe32(key.data() + 1), GetBe32(key.data() + 5), time_, value.has_value());
    return;
  }
  // TableRef is compared with < alone, so both ways round test for another table. The hint and the
  // other remembered state belong to one table's rows and must be reset together.
  if (rows_ == nullptr || table < table_ || table_ < table) {
    table_rows_ = &s_.TableOf(table);
    rows_ = &table_rows_->mutable_rows();
    table_ = table;
    hint_ = rows_->begin();
    packed_from_ = 0;
    searched_last_ = false;
    made_ = nullptr;
    if (new_rows_ != nullptr) {
      auto made = new_rows_->tables.find(table);
      if (made != new_rows_->tables.end()) made_ = made->second.get();
    }
  }
  // A few steps forward from the last row find the place of most rows (new keys
  // often fall between close neighbours); else near the end of the rows of the same
  // key part, where a new entry of a key bound many times goes; else search. Every order
  // here is total over the bytes, so the row found is this one exactly when its bytes
  // are equal.
  // After a row that needed a search the next one mostly needs one too (a commit's
  // rows spread over the runs of many key parts): only a step past the last row's
  // neighbour is tried then (a new entry of a key bound before goes right after it).
  const KeyOrder& order = *rows_->key_comp().order;
  const int hint_steps = searched_last_ ? kStepsAfterSearch : kHintSteps;
  auto at = hint_;
  // `c` tells how the row at `at` compares with `key`: 0 is a hit, above 0 the place to insert
  // before. With rows b, d, f and the hint at b, key e passes b and d and stops at f.
  int c = -1;
  bool searched = false;
  for (int steps = 0; at != rows_->end() && (c = order.Compare(at->first, key)) < 0; ++at) {
    if (++steps > hint_steps) {
      searched = true;
      if (!value || !table_rows_->NearRunEnd(key, &at)) at = rows_->lower_bound(key);
      c = at == rows_->end() || at->first != key ? 1 : 0;
      break;
    }
  }
  if (at == rows_->end() || c != 0) {
    NodePool::UseBatch blocks(value ? made_ : nullptr);
    at = rows_->emplace_hint(at, key, VersionChain());
    table_rows_->TakePacked(key, &at->second, &packed_from_);
    // The next row of this key part will not be a short walk away either.
    if (searched) table_rows_->NoteRunEnd(at);
  }
  // Read before Apply changes the newest version. The count moves only when a row appears or
  // vanishes: a new value over an old one, or an erasure of nothing, leaves it alone.
  const bool was = !at->second.empty() && at->second.newest().present;
  const bool now = value.has_value();
  at->second.Apply(time_, std::move(value));
  if (was != now) table_rows_->counts().Change(time_, now ? 1 : -1);
  // Rows mostly land last in their table: the place after the last row is the end, had
  // at once rather than by a climb from the new leaf to the root.
  hint_ = at == std::prev(rows_->end()) ? rows_->end() : std::next(at);
  searched_last_ = searched;
}

// Two passes: the first checks the rows and changes nothing in the store, so a refused record
// leaves it as it was; the second moves the values out of `record`.
bool Store::State::ApplyRecord(JournalRecord& record) {
  // Every commit takes the time after the one before.
  if (record.commit_time != applied_time + 1) return false;
  std::map<TableRef, std::shared_ptr<const KeyOrder>> new_orders;
  for (const JournalOp& op : record.ops) {
    const std::string* value = op.value ? &*op.value : nullptr;
    if (!CheckRow(TableRef{op.table_kind, op.table_id}, op.key, value, &new_orders)) return false;
  }
  // Must come before the applier runs, since TableOf makes a new index table with the order found
  // here.
  orders.insert(new_orders.begin(), new_orders.end());
  RowApplier applier(*this, record.commit_time);
  for (JournalOp& op : record.ops) applier.Apply(TableRef{op.table_kind, op.table_id}, op.key, std::move(op.value));
  last_time = applied_time = record.commit_time;
  // Never lowered here, as identifiers beyond the record's may already have been handed out.
  next_oid = std::max(next_oid.load(), record.next_oid);
  return true;
}

// The caller holds `mu` exclusively; active_mu is taken inside it, the same order as in Begin.
// Object locks are not released here, so LockAllForTxn does that afterwards.
void Store::State::AbortLocked(Transaction::Data& txn) {
  txn.aborted = true;
  txn.open = false;
  txn.writes.clear();
  std::lock_guard<std::mutex> guard(active_mu);
  active.erase(txn.id);
}

KvStatus Store::State::LockForTxn(Transaction& txn, Oid oid, LockMode mode, int64_t wait_ms) {
  size_t failed = 0;
  return LockAllForTxn(txn, {oid}, mode, wait_ms, &failed);
}

// A negative wait_ms takes the default from the options. `mu` is not taken for the wait, only
// afterwards to abort, so this call does not hold up commits while it waits. A deadlock ends the
// whole transaction and returns STS_KVS_DEADLOCKABORT; a timeout does not end it and notes the
// conflict in last_refusal.
KvStatus Store::State::LockAllForTxn(Transaction& txn, const std::vector<Oid>& oids, LockMode mode,
                                     int64_t wait_ms, size_t* failed) {
  Transaction::Data& data = txn.data();
  if (data.aborted) return STS_KVS_INVTRANID;  // ended before this call
  if (data.locks == nullptr) {  // locking is off
    *failed = oids.size();
    return STS_SS_NORMAL;
  }
  if (wait_ms < 0) wait_ms = options.default_lock_wait_ms;
  LockConflict conflict;
  KvStatus st = locks.AcquireAll(*data.locks, oids, mode, wait_ms, &data.aborted, failed, &conflict);
  if (st == STS_KVS_LOCKTIMEOUT) data.last_refusal = conflict;
  if (st == STS_KVS_DEADLOCK) {
    deadlocks.fetch_add(1, std::memory_order_relaxed);
    aborted.fetch_add(1, std::memory_order_relaxed);
    data.deadlock_victim = true;
    {
      std::unique_lock<std::shared_mutex> write(mu);
      AbortLocked(data);
    }
    // Only after the writes are dropped, so whoever gets the locks next finds this transaction
    // closed.
    locks.ReleaseAll(*data.locks);
    return STS_KVS_DEADLOCKABORT;
  }
  return st;
}

// ---- Opening ----

Store::Store(std::unique_ptr<State> state) : state_(std::move(state)) {}

// The flag is set under wake_mu, so a waiter that tests it under the same mutex cannot miss the
// wake-up. The join must end before State is destroyed, as the thread holds a bare pointer to it.
Store::~Store() {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> lock(s.wake_mu);
    s.stopping = true;
  }
  s.wake.notify_all();
  if (s.checkpointer.joinable()) s.checkpointer.join();
}

std::string Store::JournalPath(const std::string& dir) { return SegmentPath(dir, 0); }

void Store::RemoveFiles(const std::string& dir) { RemoveStoreFiles(dir); }

// The directory lock comes before anything is deleted or loaded, so a failed Take leaves the files
// as they are. *out is untouched on failure.
KvStatus Store::Open(const std::string& dir, OpenMode mode, const StoreOptions& options,
                     std::unique_ptr<Store>* out) {
  auto state = std::make_unique<State>();
  state->options = options;
  state->keep_journal_after = options.keep_journal_after;
  state->dir = dir;
  state->tables.emplace(kMainTable, state->MakeTable(KeyOrder::Bytes()));
  KvStatus st = state->dir_lock.Take(dir);
  if (!KV_STS_SUCCESS(st)) return st;
  if (mode == OpenMode::kInitialize) RemoveStoreData(dir);
  ReplayReport report;
  st = state->Load(&report);
  if (!KV_STS_SUCCESS(st)) return st;
  out->reset(new Store(std::move(state)));
  (*out)->replay_report_ = report;
  // The thread starts last, after Load, since from then on State is shared. The pointer stays good
  // because the Store owns State and its destructor joins the thread.
  State* raw = (*out)->state_.get();
  raw->checkpointer = std::thread([raw] { raw->CheckpointLoop(); });
  return STS_SS_NORMAL;
}

KvStatus Store::Checkpoint() { return state_->Checkpoint(); }

void Store::SetAutoCollect(bool on) { state_->auto_collect.store(on); }

bool Store::AutoCollect() const { return state_->auto_collect.load(); }

LTime Store::CollectedTime() const {
  std::shared_lock<std::shared_mutex> read(state_->mu);
  return state_->horizon;
}

// ---- Time ----

LTime Store::CurrentTime() const {
  std::shared_lock<std::shared_mutex> read(state_->mu);
  return state_->last_time;
}

// Gives 0 if the 't' row is missing or is not four bytes long.
LTime Store::SchemaTime() const {
  std::shared_lock<std::shared_mutex> read(state_->mu);
  uint32_t t = 0;
  auto v = state_->Get(state_->Latest(nullptr), kMainTable, MainKey('t'));
  return v && ParseLe32Value(*v, &t) ? t : 0;
}

// Asking for 0 grants the latest time. The exclusive lock makes the check and the entry in
// version_accesses one step, so no other holder of the lock gets in between.
KvStatus Store::StartVersionAccess(LTime asked, LTime* granted) {
  std::unique_lock<std::shared_mutex> write(state_->mu);
  if (asked > state_->last_time) return AsError(STS_KVS_INVLTIME);
  if (asked != 0 && !state_->Accessible(asked)) return AsError(STS_KVS_INACCLTIME);
  *granted = asked == 0 ? state_->last_time.load() : asked;
  state_->version_accesses.insert(*granted);
  return STS_SS_NORMAL;
}

// Erases through the iterator, which takes out a single entry; a time that is not there is
// ignored.
void Store::EndVersionAccess(LTime granted) {
  std::unique_lock<std::shared_mutex> write(state_->mu);
  auto it = state_->version_accesses.find(granted);
  if (it != state_->version_accesses.end()) state_->version_accesses.erase(it);
}

// ---- Transactions ----

KvStatus Store::Begin(const ClientInfo& client, std::shared_ptr<Transaction>* out, uint64_t order) {
  std::shared_lock<std::shared_mutex> read(state_->mu);
  if (!state_->enabled) return STS_KVS_TRANDISABLED;
  auto data = std::make_unique<Transaction::Data>();
  data->start_time = state_->last_time;
  data->client = client;
  std::lock_guard<std::mutex> guard(state_->active_mu);
  data->id = state_->next_txn++;
  if (state_->options.locking) data->locks = state_->locks.Enter(data->id, order != 0 ? order : data->id);
  auto txn = std::make_shared<Transaction>(std::move(data));
  state_->active[txn->id()] = txn;
  *out = std::move(txn);
  state_->begun.fetch_add(1, std::memory_order_relaxed);
  return STS_SS_NORMAL;
}

Store::TransactionCounts Store::Counts() const {
  TransactionCounts counts;
  counts.begun = state_->begun.load(std::memory_order_relaxed);
  counts.committed = state_->committed.load(std::memory_order_relaxed);
  counts.aborted = state_->aborted.load(std::memory_order_relaxed);
  counts.deadlocks = state_->deadlocks.load(std::memory_order_relaxed);
  return counts;
}

std::shared_ptr<Transaction> Store::FindTransaction(uint32_t id) const {
  std::lock_guard<std::mutex> guard(state_->active_mu);
  auto it = state_->active.find(id);
  return it == state_->active.end() ? nullptr : it->second;
}

std::vector<uint32_t> Store::ActiveTransactions() const {
  std::lock_guard<std::mutex> guard(state_->active_mu);
  std::vector<uint32_t> ids;
  for (const auto& entry : state_->active) ids.push_back(entry.first);
  return ids;
}

// Looks only among active transactions, so commit_time is 0. The guard stays for the whole copy,
// so the entry cannot be removed meanwhile.
KvStatus Store::GetTransactionInfo(uint32_t id, TransactionInfo* info) const {
  std::lock_guard<std::mutex> guard(state_->active_mu);
  auto it = state_->active.find(id);
  if (it == state_->active.end()) return STS_KVS_INVTRANID;
  Transaction::Data& d = it->second->data();
  info->id = d.id;
  info->client = d.client;
  info->start_time = d.start_time;
  info->commit_time = 0;
  info->reads = d.reads;
  info->writes = d.write_count;
  info->creates = d.creates;
  info->deletes = d.deletes;
  return STS_SS_NORMAL;
}

// Exclusive, so a Begin that has already seen the old setting finishes first. Transactions already
// running are not touched.
void Store::SetTransactionsEnabled(bool enabled) {
  std::unique_lock<std::shared_mutex> write(state_->mu);
  state_->enabled = enabled;
}

bool Store::TransactionsEnabled() const {
  std::shared_lock<std::shared_mutex> read(state_->mu);
  return state_->enabled;
}

// ---- Named versions ----

namespace {

bool ValidName(const std::string& name) { return !name.empty() && name.size() <= kMaxNameLength; }

}  // namespace

// Commits the row "v" + name with the bound time as its value, where `at` 0 means the latest: at
// last_time 40 it stores 40. *bound is set only on success.
KvStatus Store::DeclareVersion(const std::string& name, LTime* bound, LTime at) {
  if (!ValidName(name)) return STS_KVS_INVKEYLEN;
  State& s = *state_;
  LTime now = 0;
  // Declarations still on their way to the journal count.
  KvStatus st = s.CommitOwnRow("v" + name, [&](std::optional<std::string>* value) -> KvStatus {
    if (at > s.last_time) return AsError(STS_KVS_INVLTIME);
    if (at != 0 && !s.Accessible(at)) return AsError(STS_KVS_INACCLTIME);
    if (s.Find(s.Applied(nullptr), kMainTable, "v" + name)) return STS_KVS_STIMEEXISTS;
    now = at != 0 ? at : s.last_time.load();
    *value = Le32Value(now);
    return STS_SS_NORMAL;
  });
  if (KV_STS_SUCCESS(st) && bound) *bound = now;
  return st;
}

// Resetting the value makes the commit an erasure of the row.
KvStatus Store::UndeclareVersion(const std::string& name) {
  State& s = *state_;
  return s.CommitOwnRow("v" + name, [&](std::optional<std::string>* value) {
    if (!ValidName(name) || !s.Find(s.Applied(nullptr), kMainTable, "v" + name)) return STS_KVS_NOSUCHSTIME;
    value->reset();
    return STS_SS_NORMAL;
  });
}

KvStatus Store::LookupVersion(const std::string& name, LTime* time) const {
  std::shared_lock<std::shared_mutex> read(state_->mu);
  auto v = state_->Get(state_->Latest(nullptr), kMainTable, "v" + name);
  if (!ValidName(name) || !v || !ParseLe32Value(*v, time)) return STS_KVS_NOSUCHSTIME;
  return STS_SS_NORMAL;
}

// `older_than` 0 sets no bound; otherwise the bound is strict, so 10 leaves out a version at 10.
// Rows whose value is not four bytes long are passed over.
std::vector<NamedVersion> Store::ListVersions(LTime older_than) const {
  std::shared_lock<std::shared_mutex> read(state_->mu);
  std::vector<NamedVersion> out;
  for (const auto& [key, value] : state_->ScanPrefix(state_->Latest(nullptr), kMainTable, "v")) {
    uint32_t t = 0;
    if (!ParseLe32Value(value, &t)) continue;
    if (older_than == 0 || t < older_than) out.push_back(NamedVersion{key.substr(1), t});
  }
  return out;
}

// ---- Identifiers ----

KvStatus Store::AllocateOids(uint32_t count, std::vector<Oid>* oids) {
  if (count == 0 || count > kMaxAllocate) return STS_KVS_INVNUMIDS;
  // Shared: the commits (which record next_oid) wait, the other allocations hold the
  // lock exclusively, and these take their range in one step.
  std::shared_lock<std::shared_mutex> read(state_->mu);
  // From 100 with count 3 the caller gets 100 to 102 and next_oid becomes 103. If another thread
  // was faster, `first` is reloaded and the range check runs again.
  Oid first = state_->next_oid.load();
  do {
    // Keeps first + count from wrapping round to identifiers already given out; *oids is left as
    // it was.
    if (first > UINT32_MAX - count) return AsError(STS_KVS_INSUFMEM);
  } while (!state_->next_oid.compare_exchange_weak(first, first + count));
  oids->clear();
  for (uint32_t i = 0; i < count; ++i) oids->push_back(first + i);
  return STS_SS_NORMAL;
}

}  // namespace kvstore

// The store's core: opening and replay, table rows, transactions and commit,
// logical time, named versions and identifier allocation.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "kvstore/codec.h"
#include "kvstore/store_internal.h"

namespace kvstore {

// ---- Keys ----

std::string MainKey(char tag) { return std::string(1, tag); }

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

bool ParseLe32Value(const std::string& s, uint32_t* v) {
  Reader in(s);
  return in.GetLe32(v) && in.Remaining() == 0;
}

// ---- Transaction handle ----

Transaction::Transaction(std::unique_ptr<Data> data) : data_(std::move(data)) {}
Transaction::~Transaction() = default;
uint32_t Transaction::id() const { return data_->id; }
LTime Transaction::read_time() const { return data_->read_time; }

// ---- Rows ----

std::shared_ptr<const KeyOrder> Store::State::OrderOf(TableRef table) const {
  if (table.kind == TableKind::kMain) return KeyOrder::Bytes();
  if (table.kind == TableKind::kEntryPoint) {
    static const std::shared_ptr<const KeyOrder> kEntryPointOrder = KeyOrder::Suffixed(8);
    return kEntryPointOrder;
  }
  auto it = orders.find(table);
  return it == orders.end() ? nullptr : it->second;
}

KvStatus Store::State::Resolve(const ReadView& view, Resolved* out) const {
  if (view.txn() != nullptr) {
    Transaction::Data& txn = view.txn()->data();
    if (!txn.open) return STS_KVS_INVTRANID;
    *out = Resolved{&txn, txn.read_time};
    return STS_SS_NORMAL;
  }
  if (view.time() > last_time) return AsError(STS_KVS_INVLTIME);
  *out = Resolved{nullptr, view.time() == 0 ? last_time : view.time()};
  return STS_SS_NORMAL;
}

std::optional<std::string> Store::State::Get(const Resolved& at, TableRef table,
                                             const std::string& key) const {
  if (at.txn != nullptr) {
    auto ws = at.txn->writes.find(table);
    if (ws != at.txn->writes.end()) {
      auto row = ws->second.find(key);
      if (row != ws->second.end()) return row->second;
    }
  }
  auto t = tables.find(table);
  if (t == tables.end()) return std::nullopt;
  const std::string* v = t->second->At(key, at.time);
  return v ? std::optional<std::string>(*v) : std::nullopt;
}

std::vector<std::pair<std::string, std::string>> Store::State::Scan(
    const Resolved& at, TableRef table, const std::string& from,
    const std::function<bool(const std::string&)>& in_range) const {
  std::shared_ptr<const KeyOrder> order = OrderOf(table);
  std::vector<std::pair<std::string, std::string>> out;
  if (!order) return out;
  std::map<std::string, std::string, KeyLess> merged(KeyLess{order.get()});
  auto t = tables.find(table);
  if (t != tables.end()) {
    const VersionedTable& vt = *t->second;
    for (auto it = vt.rows().lower_bound(from); it != vt.rows().end() && in_range(it->first); ++it) {
      if (const std::string* v = vt.At(it->first, at.time)) merged.emplace(it->first, *v);
    }
  }
  if (at.txn != nullptr) {
    auto ws = at.txn->writes.find(table);
    if (ws != at.txn->writes.end()) {
      for (auto it = ws->second.lower_bound(from); it != ws->second.end() && in_range(it->first); ++it) {
        if (it->second) {
          merged[it->first] = *it->second;
        } else {
          merged.erase(it->first);
        }
      }
    }
  }
  out.reserve(merged.size());
  for (auto& row : merged) out.emplace_back(row.first, std::move(row.second));
  return out;
}

std::vector<std::pair<std::string, std::string>> Store::State::ScanPrefix(const Resolved& at, TableRef table,
                                                                          const std::string& prefix) const {
  return Scan(at, table, prefix, [&prefix](const std::string& key) {
    return key.size() >= prefix.size() && std::memcmp(key.data(), prefix.data(), prefix.size()) == 0;
  });
}

KvStatus Store::State::CheckOpen(const Transaction::Data& txn) const {
  return txn.open ? STS_SS_NORMAL : STS_KVS_INVTRANID;
}

void Store::State::Put(Transaction::Data& txn, TableRef table, const std::string& key,
                       std::optional<std::string> value) {
  auto ws = txn.writes.find(table);
  if (ws == txn.writes.end()) {
    std::shared_ptr<const KeyOrder> order = OrderOf(table);
    txn.orders[table] = order;
    ws = txn.writes.emplace(table, WriteSet(KeyLess{order.get()})).first;
  }
  ws->second[key] = std::move(value);
}

namespace {

// Main-table keys have the shapes their tags promise; readers rely on it.
bool MainKeyShapeValid(const std::string& key) {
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
      return key.size() == 5;
    case 'e':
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

bool Store::State::CheckRecord(const JournalRecord& record,
                               std::map<TableRef, std::shared_ptr<const KeyOrder>>* new_orders_out) const {
  if (record.commit_time <= last_time) return false;
  std::map<TableRef, std::shared_ptr<const KeyOrder>>& new_orders = *new_orders_out;
  for (const JournalOp& op : record.ops) {
    const TableRef ref{op.table_kind, op.table_id};
    switch (op.table_kind) {
      case TableKind::kMain: {
        if (op.table_id != 0 || !MainKeyShapeValid(op.key)) return false;
        if (op.key[0] != 'i' || !op.value) break;
        kvs_key_dsc dsc;
        if (op.key.size() != 5 || op.value->size() != KVS_KEY_DSC_SIZE + 1) return false;
        if (!DecodeKeyDsc(std::string_view(*op.value).substr(0, KVS_KEY_DSC_SIZE), &dsc) ||
            kvs_index_check_dsc(&dsc) != 1) {
          return false;
        }
        const TableRef index{TableKind::kIndex, GetBe32(op.key.data() + 1)};
        auto known = orders.find(index);
        if (known != orders.end()) {
          if (EncodeKeyDsc(known->second->dsc()) != EncodeKeyDsc(dsc)) return false;
        } else {
          new_orders[index] = KeyOrder::Index(dsc);
        }
        break;
      }
      case TableKind::kIndex:
        if (op.key.size() < 4 || (orders.count(ref) == 0 && new_orders.count(ref) == 0)) return false;
        if (op.value && op.value->size() != 4) return false;  // the entry's class
        break;
      case TableKind::kEntryPoint:
        if (op.key.size() < 8) return false;
        break;
    }
  }
  return true;
}

bool Store::State::ApplyRecord(const JournalRecord& record) {
  std::map<TableRef, std::shared_ptr<const KeyOrder>> new_orders;
  if (!CheckRecord(record, &new_orders)) return false;
  orders.insert(new_orders.begin(), new_orders.end());
  for (const JournalOp& op : record.ops) {
    const TableRef ref{op.table_kind, op.table_id};
    auto t = tables.find(ref);
    if (t == tables.end()) t = tables.emplace(ref, std::make_unique<VersionedTable>(OrderOf(ref))).first;
    t->second->Apply(op.key, record.commit_time, op.value);
  }
  last_time = record.commit_time;
  next_oid = std::max(next_oid, record.next_oid);
  return true;
}

KvStatus Store::State::CommitOps(std::vector<JournalOp> ops, LTime* commit_time) {
  JournalRecord record;
  record.ops = std::move(ops);
  {
    std::shared_lock<std::shared_mutex> read(mu);
    if (last_time == UINT32_MAX) return STS_KVS_QUOTAEXCEEDED;  // logical time exhausted
    record.commit_time = last_time + 1;
    record.next_oid = next_oid;
    // What replay would refuse must never reach the journal.
    std::map<TableRef, std::shared_ptr<const KeyOrder>> unused;
    if (!CheckRecord(record, &unused)) return AsError(STS_KVS_INVOBJECT);
  }
  std::string encoded = EncodeJournalRecord(record);
  // Replay refuses what it could not have written; refuse it here first.
  if (encoded.size() - kJournalHeaderSize > kMaxPayload) return STS_KVS_QUOTAEXCEEDED;
  for (const JournalOp& op : record.ops) {
    if (op.key.size() > kMaxKey) return STS_KVS_KEYTOOLONG;
  }
  KvStatus st = journal->Append(encoded);
  if (!KV_STS_SUCCESS(st)) return st;
  std::unique_lock<std::shared_mutex> write(mu);
  const bool applied = ApplyRecord(record);
  assert(applied);
  (void)applied;
  if (commit_time) *commit_time = record.commit_time;
  return STS_SS_NORMAL;
}

void Store::State::AbortLocked(Transaction::Data& txn) {
  txn.aborted = true;
  txn.open = false;
  txn.writes.clear();
  active.erase(txn.id);
}

KvStatus Store::State::LockForTxn(Transaction& txn, Oid oid, LockMode mode, int64_t wait_ms) {
  Transaction::Data& data = txn.data();
  if (data.aborted) return STS_KVS_INVTRANID;  // ended before this call
  if (wait_ms < 0) wait_ms = options.default_lock_wait_ms;
  KvStatus st = locks.Acquire(data.id, oid, mode, wait_ms, &data.aborted);
  if (st == STS_KVS_DEADLOCK) {
    {
      std::unique_lock<std::shared_mutex> write(mu);
      AbortLocked(data);
    }
    locks.ReleaseAll(data.id);
    return STS_KVS_DEADLOCKABORT;
  }
  return st;
}

// ---- Opening ----

Store::Store(std::unique_ptr<State> state) : state_(std::move(state)) {}

Store::~Store() = default;

std::string Store::JournalPath(const std::string& dir) { return dir + "/kvstore.journal"; }

KvStatus Store::Open(const std::string& dir, OpenMode mode, const StoreOptions& options,
                     std::unique_ptr<Store>* out) {
  auto state = std::make_unique<State>();
  state->options = options;
  state->tables.emplace(kMainTable, std::make_unique<VersionedTable>(KeyOrder::Bytes()));
  KvStatus st = Journal::Open(JournalPath(dir), mode == OpenMode::kInitialize, &state->journal);
  if (!KV_STS_SUCCESS(st)) return st;
  ReplayReport report;
  State* raw = state.get();
  st = state->journal->Replay([raw](const JournalRecord& record) { return raw->ApplyRecord(record); },
                              &report);
  if (!KV_STS_SUCCESS(st)) return st;
  out->reset(new Store(std::move(state)));
  (*out)->replay_report_ = report;
  return STS_SS_NORMAL;
}

// ---- Time ----

LTime Store::CurrentTime() const {
  std::shared_lock<std::shared_mutex> read(state_->mu);
  return state_->last_time;
}

LTime Store::SchemaTime() const {
  std::shared_lock<std::shared_mutex> read(state_->mu);
  uint32_t t = 0;
  auto v = state_->Get(state_->Latest(nullptr), kMainTable, MainKey('t'));
  return v && ParseLe32Value(*v, &t) ? t : 0;
}

KvStatus Store::StartVersionAccess(LTime asked, LTime* granted) const {
  std::shared_lock<std::shared_mutex> read(state_->mu);
  if (asked > state_->last_time) return AsError(STS_KVS_INVLTIME);
  *granted = asked == 0 ? state_->last_time : asked;
  return STS_SS_NORMAL;
}

// ---- Transactions ----

KvStatus Store::Begin(const ClientInfo& client, std::shared_ptr<Transaction>* out) {
  std::unique_lock<std::shared_mutex> write(state_->mu);
  if (!state_->enabled) return STS_KVS_TRANDISABLED;
  auto data = std::make_unique<Transaction::Data>();
  data->id = state_->next_txn++;
  data->read_time = state_->last_time;
  data->client = client;
  auto txn = std::make_shared<Transaction>(std::move(data));
  state_->active[txn->id()] = txn;
  *out = std::move(txn);
  return STS_SS_NORMAL;
}

namespace {

// True when a unique index or entry-point dictionary already holds, in the
// committed state, the key of `row` for another object that this transaction
// does not remove.
bool TakenByOther(const Store::State& s, const Resolved& at, TableRef table, const std::string& row) {
  if (table.kind == TableKind::kIndex) {
    auto meta = s.Get(at, kMainTable, MainKey('i', table.id));
    if (!meta || meta->size() != KVS_KEY_DSC_SIZE + 1 || meta->back() == 0) return false;
  } else {
    auto meta = s.Get(at, kMainTable, MainKey('P', table.id));
    if (!meta || meta->empty() || (*meta)[0] == 0) return false;
  }
  auto t = s.tables.find(table);
  if (t == s.tables.end()) return false;
  const VersionedTable& vt = *t->second;
  const size_t suffix = table.kind == TableKind::kIndex ? 4 : 8;
  const size_t key_len = row.size() - suffix;
  const std::string own_oid = row.substr(row.size() - 4);
  std::string from = row.substr(0, key_len) + std::string(suffix, '\0');
  auto same_key = [&](const std::string& other) {
    if (other.size() != row.size()) return false;
    if (table.kind == TableKind::kIndex) return vt.order().CompareIndexKeys(other, row) == 0;
    return other.compare(0, key_len, row, 0, key_len) == 0;
  };
  for (auto it = vt.rows().lower_bound(from); it != vt.rows().end() && same_key(it->first); ++it) {
    if (it->first.compare(it->first.size() - 4, 4, own_oid) == 0) continue;
    if (vt.At(it->first, at.time) == nullptr) continue;
    auto ws = at.txn->writes.find(table);
    if (ws != at.txn->writes.end()) {
      auto mine = ws->second.find(it->first);
      if (mine != ws->second.end() && !mine->second) continue;
    }
    return true;
  }
  return false;
}

}  // namespace

KvStatus Store::Commit(Transaction& txn, const CommitCheck& check, LTime* commit_time) {
  State& s = *state_;
  Transaction::Data& data = txn.data();
  std::lock_guard<std::mutex> serial(s.commit_mu);
  std::vector<JournalOp> ops;
  {
    std::unique_lock<std::shared_mutex> write(s.mu);
    KvStatus st = s.CheckOpen(data);
    if (!KV_STS_SUCCESS(st)) return st;
    const auto& main = *s.tables.at(kMainTable);
    for (Oid oid : check.schema_objects) {
      auto row = main.rows().find(MainKey('o', oid));
      if (row != main.rows().end() && !row->second.empty() && row->second.back().time > check.schema_time) {
        s.AbortLocked(data);
        write.unlock();
        s.locks.ReleaseAll(data.id);
        return STS_KVS_SCHEMATRANABORTED;
      }
    }
    const Resolved latest = s.Latest(&data);
    for (const auto& [table, rows] : data.writes) {
      if (table.kind == TableKind::kMain) continue;
      for (const auto& [key, value] : rows) {
        if (value && TakenByOther(s, latest, table, key)) {
          return table.kind == TableKind::kIndex ? STS_KVS_IDXKEYEXISTS : STS_KVS_KEYEXISTS;
        }
      }
    }
    if (check.schema_modified) s.Put(data, kMainTable, MainKey('t'), Le32Value(s.last_time + 1));
    for (const auto& [table, rows] : data.writes) {
      for (const auto& [key, value] : rows) ops.push_back(JournalOp{table.kind, table.id, key, value});
    }
    if (ops.empty()) {
      if (commit_time) *commit_time = s.last_time;
      s.AbortLocked(data);  // nothing to keep: just end it
      write.unlock();
      s.locks.ReleaseAll(data.id);
      return STS_SS_NORMAL;
    }
  }
  KvStatus st = s.CommitOps(std::move(ops), commit_time);
  if (!KV_STS_SUCCESS(st)) return st;
  {
    std::unique_lock<std::shared_mutex> write(s.mu);
    s.AbortLocked(data);  // the writes now live in the tables
  }
  s.locks.ReleaseAll(data.id);
  return STS_SS_NORMAL;
}

void Store::Abort(Transaction& txn) {
  // Never between a commit's checks and its journal append.
  std::lock_guard<std::mutex> serial(state_->commit_mu);
  {
    std::unique_lock<std::shared_mutex> write(state_->mu);
    state_->AbortLocked(txn.data());
  }
  state_->locks.ReleaseAll(txn.id());
}

std::shared_ptr<Transaction> Store::FindTransaction(uint32_t id) const {
  std::shared_lock<std::shared_mutex> read(state_->mu);
  auto it = state_->active.find(id);
  return it == state_->active.end() ? nullptr : it->second;
}

std::vector<uint32_t> Store::ActiveTransactions() const {
  std::shared_lock<std::shared_mutex> read(state_->mu);
  std::vector<uint32_t> ids;
  for (const auto& entry : state_->active) ids.push_back(entry.first);
  return ids;
}

KvStatus Store::GetTransactionInfo(uint32_t id, TransactionInfo* info) const {
  std::shared_lock<std::shared_mutex> read(state_->mu);
  auto it = state_->active.find(id);
  if (it == state_->active.end()) return STS_KVS_INVTRANID;
  Transaction::Data& d = it->second->data();
  info->id = d.id;
  info->client = d.client;
  info->start_time = d.read_time;
  info->commit_time = 0;
  info->reads = d.reads;
  info->writes = d.write_count;
  info->creates = d.creates;
  info->deletes = d.deletes;
  return STS_SS_NORMAL;
}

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

KvStatus Store::DeclareVersion(const std::string& name, LTime* bound) {
  if (!ValidName(name)) return STS_KVS_INVKEYLEN;
  State& s = *state_;
  std::lock_guard<std::mutex> serial(s.commit_mu);
  LTime now = 0;
  {
    std::shared_lock<std::shared_mutex> read(s.mu);
    if (s.Get(s.Latest(nullptr), kMainTable, "v" + name)) return STS_KVS_STIMEEXISTS;
    now = s.last_time;
  }
  std::vector<JournalOp> ops;
  ops.push_back(JournalOp{TableKind::kMain, 0, "v" + name, Le32Value(now)});
  KvStatus st = s.CommitOps(std::move(ops), nullptr);
  if (!KV_STS_SUCCESS(st)) return st;
  if (bound) *bound = now;
  return STS_SS_NORMAL;
}

KvStatus Store::UndeclareVersion(const std::string& name) {
  State& s = *state_;
  std::lock_guard<std::mutex> serial(s.commit_mu);
  const std::string key = "v" + name;
  {
    std::shared_lock<std::shared_mutex> read(s.mu);
    if (!ValidName(name) || !s.Get(s.Latest(nullptr), kMainTable, key)) return STS_KVS_NOSUCHSTIME;
  }
  std::vector<JournalOp> ops;
  ops.push_back(JournalOp{TableKind::kMain, 0, key, std::nullopt});
  return s.CommitOps(std::move(ops), nullptr);
}

KvStatus Store::LookupVersion(const std::string& name, LTime* time) const {
  std::shared_lock<std::shared_mutex> read(state_->mu);
  auto v = state_->Get(state_->Latest(nullptr), kMainTable, "v" + name);
  if (!ValidName(name) || !v || !ParseLe32Value(*v, time)) return STS_KVS_NOSUCHSTIME;
  return STS_SS_NORMAL;
}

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
  std::unique_lock<std::shared_mutex> write(state_->mu);
  if (state_->next_oid > UINT32_MAX - count) return AsError(STS_KVS_INSUFMEM);
  oids->clear();
  for (uint32_t i = 0; i < count; ++i) oids->push_back(state_->AllocateOne());
  return STS_SS_NORMAL;
}

}  // namespace kvstore

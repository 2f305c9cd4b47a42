// Commits: the checks of a transaction's commit, staging its writes at a new
// logical time, and the journal writes that several commits share.
//
// A commit is applied to the tables as soon as it has a time (readers do not
// see it: they read at last_time) and queued for the journal. Whoever waits
// for a commit and finds no write in progress writes everything queued with
// one write and one sync, then makes it visible. Should the journal refuse a
// write, every commit not yet durable is taken out of the tables again and
// fails, and their transactions stay open.
#include <algorithm>
#include <cassert>
#include <future>
#include <memory>

#include "kvstore/codec.h"
#include "kvstore/store_internal.h"

namespace kvstore {
namespace {

// Rounds of waiting commits one hold of the exclusive lock stages at most.
constexpr int kStageRounds = 4;

// Rows (or objects) from which a part of a commit is worth a helper thread (see
// HelperThreads).
constexpr size_t kBesideRows = 4096;

// Bytes of fresh node memory one thread touches at most.
constexpr size_t kSliceBytes = size_t{4} << 20;

size_t WriteCount(const WriteSet& writes) {
  size_t n = writes.objects.size();
  for (const auto& [table, rows] : writes.rows) n += rows.size();
  return n;
}

// Drops a large write set (freeing its rows, giving its arena's blocks back) on a
// helper, so that the commit's answer does not wait for it; a small one here.
void DropBeside(WriteSet&& writes, HelperThreads& helpers) {
  if (WriteCount(writes) < kBesideRows) return writes.clear();
  auto spent = std::make_shared<WriteSet>(std::move(writes));
  helpers.Detach([spent] { spent->clear(); });
}

void AwaitAll(std::vector<std::future<void>>& helpers) {
  for (std::future<void>& helper : helpers) {
    if (helper.valid()) helper.get();
  }
}

// Whether a table's keys must be unique: a unique index or entry-point dictionary.
bool UniqueTable(const Store::State& s, const Resolved& at, TableRef table) {
  if (table.kind == TableKind::kIndex) {
    const std::optional<std::string_view> meta = s.Find(at, kMainTable, MainKey('i', table.id));
    return meta && meta->size() == KVS_KEY_DSC_SIZE + 1 && meta->back() != 0;
  }
  const std::optional<std::string_view> meta = s.Find(at, kMainTable, MainKey('P', table.id));
  return meta && !meta->empty() && (*meta)[0] != 0;
}

// True when the unique table already holds, in the committed state, the key
// of `row` for another object that this transaction does not remove.
bool TakenByOther(const Store::State& s, const Resolved& at, TableRef table, const std::string& row) {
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
  const RowWrites& mine = at.txn->writes.rows.at(table);
  for (RowCursor it(vt, from); !it.done() && same_key(it.key()); it.Next()) {
    if (it.key().compare(it.key().size() - 4, 4, own_oid) == 0) continue;
    if (!it.At(at.time)) continue;
    auto removed = mine.find(it.key());
    if (removed != mine.end() && !removed->second) continue;
    return true;
  }
  return false;
}

}  // namespace

void EncodeCommitRecord(const WriteSet& writes, LTime time, Oid next_oid, std::pmr::string* record) {
  size_t size = kJournalHeaderSize + 12;
  for (const auto& [oid, value] : writes.objects) size += 15 + (value ? 4 + value->size() : 0);
  for (const auto& [table, rows] : writes.rows) {
    for (const auto& [key, value] : rows) size += 10 + key.size() + (value ? 4 + value->size() : 0);
  }
  record->clear();
  record->reserve(size);
  BasicRecordEncoder<std::pmr::string> encoder(record, time, next_oid);
  char key[5] = {'o'};
  for (const auto& [oid, value] : writes.objects) {
    StoreBe32(key + 1, oid);  // as MainKey('o', oid)
    encoder.Add(TableKind::kMain, 0, std::string_view(key, sizeof key), value ? &*value : nullptr);
  }
  for (const auto& [table, rows] : writes.rows) {
    for (const auto& [key, value] : rows) encoder.Add(table.kind, table.id, key, value ? &*value : nullptr);
  }
  encoder.FinishPayload();
}

namespace {

// Takes the blocks of the tree nodes of the rows `writes` gives a value (objects aside)
// from `nodes`, the resource of every table's nodes, with their first touches, and
// checks the rows' shapes (see NewRowBlocks). Reads nothing of the store.
void TakeNewRowBlocks(const WriteSet& writes, NodePool* nodes, HelperThreads& helpers, NewRowBlocks* new_rows) {
  // Tables apart, a large one on a helper; the map of tables is filled first.
  struct Part {
    TableRef table;
    const RowWrites* rows;
    std::unique_ptr<NodePool::Batch>* made;
    bool valid = true;
  };
  std::vector<Part> parts;
  parts.reserve(writes.rows.size());
  for (const auto& [table, rows] : writes.rows) {
    parts.push_back(Part{table, &rows, rows.key_comp().order == nullptr ? nullptr : &new_rows->tables[table]});
  }
  // Rows that gain a value are mostly new (looking them up would cost what taking the
  // block saves); an erasure's row exists.
  auto wants_node = [](TableRef table, const std::string& key, const std::optional<std::string>& value) {
    return value && !IsObjectKey(table, key) && !IsExtentKey(table, key);
  };
  // A table's rows are checked and counted; its blocks' fresh memory is touched in
  // pieces, a large table's on helpers, so that several fault it in at once.
  auto build = [nodes, &helpers, &wants_node](Part* part) {
    const TableRef table = part->table;
    size_t count = 0;
    for (const auto& [key, value] : *part->rows) {
      if (key.size() > kMaxKey || !RowShapeValid(table, key, value ? &*value : nullptr)) {
        part->valid = false;  // the commit finds the row and says which fault
      }
      if (wants_node(table, key, value)) ++count;
    }
    if (part->made == nullptr || count == 0) return;
    *part->made = std::make_unique<NodePool::Batch>(nodes, count);
    std::vector<std::pair<char*, char*>> pieces = (*part->made)->FreshPieces(kSliceBytes);
    std::vector<std::future<void>> beside;
    for (size_t i = 1; i < pieces.size(); ++i) {
      beside.push_back(helpers.Run([piece = pieces[i]] { NodePool::Touch(piece.first, piece.second); }));
    }
    if (!pieces.empty()) NodePool::Touch(pieces.front().first, pieces.front().second);
    AwaitAll(beside);
  };
  std::vector<std::future<void>> beside;
  for (Part& part : parts) {
    if (part.rows->size() >= kBesideRows) {
      beside.push_back(helpers.Run([&build, &part] { build(&part); }));
    } else {
      build(&part);
    }
  }
  AwaitAll(beside);
  new_rows->shapes_valid = true;
  for (const Part& part : parts) {
    new_rows->shapes_valid = new_rows->shapes_valid && part.valid;
    // A table without blocks has no entry.
    if (part.made != nullptr && *part.made == nullptr) new_rows->tables.erase(part.table);
  }
}

}  // namespace

KvStatus Store::State::StageCommit(WriteSet& writes, PendingCommit* pending, NewRowBlocks* new_rows) {
  if (applied_time == UINT32_MAX) return STS_KVS_QUOTAEXCEEDED;  // logical time exhausted
  const LTime time = applied_time + 1;
  // What replay would refuse must never reach the journal.
  std::map<TableRef, std::shared_ptr<const KeyOrder>> new_orders;
  const bool shapes_valid = new_rows != nullptr && new_rows->shapes_valid;
  for (const auto& [table, rows] : writes.rows) {
    if (shapes_valid) {
      // Left: the descriptor rows ('i', together in the main table) and index rows.
      if (table.kind == TableKind::kEntryPoint) continue;
      const bool main = table.kind == TableKind::kMain;
      for (auto it = main ? rows.lower_bound(MainKey('i')) : rows.begin();
           it != rows.end() && (!main || it->first[0] == 'i'); ++it) {
        const std::string* value = it->second ? &*it->second : nullptr;
        if (!CheckRowOrder(table, it->first, value, &new_orders)) return AsError(STS_KVS_INVOBJECT);
      }
      continue;
    }
    for (const auto& [key, value] : rows) {
      if (key.size() > kMaxKey) return STS_KVS_KEYTOOLONG;
      if (!CheckRow(table, key, value ? &*value : nullptr, &new_orders)) return AsError(STS_KVS_INVOBJECT);
    }
  }
  // A record encoded ahead (see Store::Commit) only lacks its times.
  std::pmr::string& record = pending->record;
  if (record.empty()) {
    EncodeCommitRecord(writes, time, next_oid, &record);
  } else {
    SetJournalRecordTimes(record.data(), time, next_oid);
  }
  // Replay refuses what it could not have written; refuse it here first.
  if (record.size() - kJournalHeaderSize > kMaxPayload) {
    record.clear();
    return STS_KVS_QUOTAEXCEEDED;
  }
  orders.insert(new_orders.begin(), new_orders.end());
  applied_time = time;
  pending->time = time;
  pending->writes = &writes;
  {
    std::lock_guard<std::mutex> lock(journal_mu);
    queue.push_back(pending);
  }
  // A large commit's record goes to the journal while its rows are applied. Nobody
  // sees the commit before both are done: making a write visible (or taking it back)
  // waits for this lock.
  // (Not written here without a helper: publishing it waits for this lock.)
  if (WriteCount(writes) >= kBesideRows) pending->writer = helpers.Run([this] { WriteQueuedIfIdle(); }, false);
  // Each table's rows change that table alone: a large table's rows are applied on a
  // helper beside the objects and the other tables (the main table's only when it holds
  // no objects' rows, which go to the objects). The tables are all made
  // first, so that the helpers only look the map of tables up.
  std::vector<std::future<void>> applied;
  std::vector<const RowWrites*> beside;
  for (auto& [table, rows] : writes.rows) {
    if (rows.size() == 0) continue;
    TableOf(table);
    if (rows.size() < kBesideRows) continue;
    if (table.kind == TableKind::kMain) {
      auto object = rows.lower_bound(MainKey('o'));
      if (object != rows.end() && object->first[0] == 'o') continue;
    }
    beside.push_back(&rows);
    applied.push_back(helpers.Run([this, time, new_rows, table = table, rows = &rows] {
      RowApplier applier(*this, time, new_rows);
      for (auto& [key, value] : *rows) applier.Apply(table, key, std::move(value));
    }));
  }
  for (auto& [oid, value] : writes.objects) objects.Apply(oid, time, value);
  RowApplier applier(*this, time, new_rows);
  for (auto& [table, rows] : writes.rows) {
    if (std::find(beside.begin(), beside.end(), &rows) != beside.end()) continue;
    for (auto& [key, value] : rows) applier.Apply(table, key, std::move(value));
  }
  AwaitAll(applied);
  return STS_SS_NORMAL;
}

void Store::State::Unapply(WriteSet& writes, LTime time) {
  for (auto& [oid, value] : writes.objects) {
    if (objects.NewestTime(oid) != time) continue;
    std::optional<std::string> taken = objects.Unapply(oid, time);
    if (value) *value = taken.value_or(std::string());
  }
  for (auto& [table, rows] : writes.rows) {
    auto t = tables.find(table);
    if (t == tables.end()) continue;
    for (auto& [key, value] : rows) {
      if (IsExtentKey(table, key)) {
        extents.Unapply(GetBe32(key.data() + 1), GetBe32(key.data() + 5), time);
        continue;  // a membership's value is empty: the write set keeps its own
      }
      std::optional<std::string> taken = t->second->Unapply(key, time);
      if (value) *value = taken.value_or(std::string());
    }
  }
}

void Store::State::HandOverJournal() {
  // Any waiting owner of a queued commit writes them all; one that has not come yet
  // finds no writer when it does.
  for (PendingCommit* p : queue) {
    if (p->waiting) {
      p->woken.notify_one();
      break;
    }
  }
  journal_cv.notify_all();
}

KvStatus Store::State::AwaitDurable(PendingCommit& pending) {
  std::unique_lock<std::mutex> lock(journal_mu);
  while (!pending.done) {
    if (writing) {
      pending.waiting = true;
      pending.woken.wait(lock);
      pending.waiting = false;
      continue;
    }
    WriteQueued(lock);
  }
  return pending.result;
}

void Store::State::WriteQueuedIfIdle() {
  std::unique_lock<std::mutex> lock(journal_mu);
  if (!writing && !queue.empty()) WriteQueued(lock);
}

void Store::State::WriteQueued(std::unique_lock<std::mutex>& lock) {
  writing = true;
  std::vector<PendingCommit*> batch(queue.begin(), queue.end());
  queue.clear();
  lock.unlock();
  // The headers (checksums) are written here, outside the store's lock.
  std::vector<std::string_view> records;
  records.reserve(batch.size());
  for (PendingCommit* p : batch) {
    SealJournalRecord(p->record.data(), p->record.size());
    records.push_back(p->record);
  }
  const KvStatus status = journal->Append(records);
  if (KV_STS_SUCCESS(status)) {
    // The batch's versions are in the tables already; only the time moves.
    std::shared_lock<std::shared_mutex> read(mu);
    last_time.store(batch.back()->time);
  } else {
    std::unique_lock<std::shared_mutex> write(mu);
    // Nothing after the last durable commit can be kept: the failed
    // records and every record queued behind them go, newest first.
    {
      std::lock_guard<std::mutex> queued(journal_mu);
      batch.insert(batch.end(), queue.begin(), queue.end());
      queue.clear();
    }
    for (auto p = batch.rbegin(); p != batch.rend(); ++p) Unapply(*(*p)->writes, (*p)->time);
    applied_time = last_time;
  }
  lock.lock();
  for (PendingCommit* p : batch) {
    p->result = status;
    p->done = true;
    if (p->waiting) p->woken.notify_one();
  }
  writing = false;
  if (KV_STS_SUCCESS(status)) MaybeWantCheckpoint();
  HandOverJournal();
}

KvStatus Store::State::CommitOwnRow(const std::string& key,
                                    const std::function<KvStatus(std::optional<std::string>* value)>& decide) {
  WriteSet writes;
  PendingCommit pending;
  {
    std::unique_lock<std::shared_mutex> write(mu);
    std::optional<std::string> value;
    KvStatus st = decide(&value);
    if (!KV_STS_SUCCESS(st)) return st;
    writes.RowsOf(kMainTable, KeyOrder::Bytes()).emplace(key, std::move(value));
    st = StageCommit(writes, &pending);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  return AwaitDurable(pending);
}

// The part of a commit under the exclusive lock: the checks against every commit
// applied, then the staging. Run by whichever commit holds the lock for all that
// wait (see Store::Commit). A commit that goes no further is no longer under way.
void Store::State::StageWaiting(StageRequest& request) {
  Transaction::Data& data = *request.data;
  const CommitCheck& check = *request.check;
  auto leave = [&](StageRequest::Outcome outcome, KvStatus status) {
    data.committing = false;
    request.outcome = outcome;
    request.status = status;
  };
  for (Oid oid : check.schema_objects) {
    const std::optional<LTime> newest = objects.NewestTime(oid);
    if (newest && *newest > check.schema_time) {
      AbortLocked(data);
      return leave(StageRequest::Outcome::kEnded, STS_KVS_SCHEMATRANABORTED);
    }
  }
  // Unique keys are checked against every commit applied, durable or not.
  const Resolved applied = Applied(&data);
  for (const auto& [table, rows] : data.writes.rows) {
    if (table.kind == TableKind::kMain || !UniqueTable(*this, applied, table)) continue;
    for (const auto& [key, value] : rows) {
      if (value && TakenByOther(*this, applied, table, key)) {
        return leave(StageRequest::Outcome::kRefused,
                     table.kind == TableKind::kIndex ? STS_KVS_IDXKEYEXISTS : STS_KVS_KEYEXISTS);
      }
    }
  }
  if (check.schema_modified) Put(data, kMainTable, MainKey('t'), Le32Value(applied_time + 1));
  if (data.writes.empty()) {
    request.pending->time = last_time;
    if (request.keep_time && request.pending->time != 0) version_accesses.insert(request.pending->time);
    AbortLocked(data);  // nothing to keep: just end it
    return leave(StageRequest::Outcome::kEnded, STS_SS_NORMAL);
  }
  const KvStatus st = StageCommit(data.writes, request.pending, request.new_rows);
  if (!KV_STS_SUCCESS(st)) return leave(StageRequest::Outcome::kRefused, st);
  if (request.keep_time) version_accesses.insert(request.pending->time);  // never 0: a new time
  request.outcome = StageRequest::Outcome::kStaged;
}

KvStatus Store::Commit(Transaction& txn, const CommitCheck& check, LTime* commit_time, bool keep_time) {
  State& s = *state_;
  Transaction::Data& data = txn.data();
  {
    std::shared_lock<std::shared_mutex> read(s.mu);
    const KvStatus st = s.CheckOpen(data);
    if (!KV_STS_SUCCESS(st)) return st;
    // From here an abort from elsewhere waits for this commit to end (see Abort): the
    // write set holds still while no lock is held.
    data.committing = true;
  }
  // The blocks of the new rows' tree nodes (their allocation and first touches of fresh
  // memory) and the journal record (but for its times, unless the commit gains a row
  // under the lock: the schema time) are made without the store's lock: a long shared
  // hold would keep the commits waiting for the exclusive one out.
  // A large commit encodes its record on a helper while this one takes the blocks.
  PendingCommit pending;
  NewRowBlocks new_rows;
  std::future<void> encoded;
  if (!check.schema_modified) {
    auto encode = [&data, &pending] { EncodeCommitRecord(data.writes, 0, 0, &pending.record); };
    if (WriteCount(data.writes) >= kBesideRows) {
      encoded = s.helpers.Run(encode);
    } else {
      encode();
    }
  }
  // So are the blocks of the objects' new versions (their first touches) for a large one.
  std::future<void> reserved;
  if (data.writes.objects.size() >= kBesideRows) {
    size_t bytes = 0;
    for (const auto& [oid, value] : data.writes.objects) bytes += 16 + (value ? value->size() : 0);
    reserved = s.helpers.Run([&s, bytes] { s.objects.Reserve(bytes); });
  }
  TakeNewRowBlocks(data.writes, &s.row_nodes, s.helpers, &new_rows);
  if (encoded.valid()) encoded.get();
  if (reserved.valid()) reserved.get();
  // The commits that wait meanwhile are staged by whoever holds the exclusive lock,
  // in the order they came: one hand-over of the lock serves them all.
  StageRequest request{&data, &check, &pending, &new_rows, keep_time};
  {
    std::unique_lock<std::mutex> lock(s.stage_mu);
    s.stage_queue.push_back(&request);
    while (!request.done) {
      if (s.staging || request.taken) {
        request.woken.wait(lock);
        continue;
      }
      s.staging = true;
      lock.unlock();
      std::unique_lock<std::shared_mutex> write(s.mu);
      lock.lock();
      // Commits that queue while these are staged are staged too, for a few rounds;
      // then the lock goes to the readers and the next commit to come stages.
      std::vector<StageRequest*> staged;  // the others' commits staged in this hold
      for (int round = 0; round < kStageRounds && !s.stage_queue.empty(); ++round) {
        std::vector<StageRequest*> batch;
        batch.swap(s.stage_queue);
        for (StageRequest* waiting : batch) waiting->taken = true;
        lock.unlock();
        for (StageRequest* waiting : batch) s.StageWaiting(*waiting);
        lock.lock();
        for (StageRequest* waiting : batch) {
          if (waiting == &request) {
            waiting->done = true;
          } else if (waiting->outcome == StageRequest::Outcome::kStaged) {
            staged.push_back(waiting);
          } else {
            waiting->done = true;
            waiting->woken.notify_one();
          }
        }
      }
      s.staging = false;
      if (!s.stage_queue.empty()) s.stage_queue.front()->woken.notify_one();
      lock.unlock();
      write.unlock();
      // The staged commits go to the journal at once, with one write and one sync, unless
      // another writer is busy (who then writes them): their owners mostly wake once, to
      // find their commit durable.
      if (!staged.empty() || request.outcome == StageRequest::Outcome::kStaged) s.WriteQueuedIfIdle();
      lock.lock();
      for (StageRequest* waiting : staged) {
        waiting->done = true;
        waiting->woken.notify_one();
      }
    }
  }
  if (request.outcome != StageRequest::Outcome::kStaged) {
    s.commit_ended.notify_all();
    if (request.outcome == StageRequest::Outcome::kRefused) return request.status;
    s.ReleaseLocks(data);
    if (request.status == STS_KVS_SCHEMATRANABORTED) {
      s.aborted.fetch_add(1, std::memory_order_relaxed);
      return request.status;
    }
    s.committed.fetch_add(1, std::memory_order_relaxed);
    if (commit_time) *commit_time = pending.time;
    return STS_SS_NORMAL;
  }
  const KvStatus st = s.AwaitDurable(pending);
  if (pending.writer.valid()) pending.writer.get();
  WriteSet spent;  // the writes now live in the tables: dropped after the lock
  {
    // Only an abort from elsewhere (exclusive, waiting for `committing`) looks.
    std::shared_lock<std::shared_mutex> read(s.mu);
    data.committing = false;
    if (KV_STS_SUCCESS(st)) {
      std::swap(spent, data.writes);
      s.AbortLocked(data);
    }
  }
  s.commit_ended.notify_all();
  if (!KV_STS_SUCCESS(st)) {
    if (keep_time) EndVersionAccess(pending.time);
    return st;
  }
  DropBeside(std::move(spent), s.helpers);
  s.ReleaseLocks(data);
  s.committed.fetch_add(1, std::memory_order_relaxed);
  if (commit_time) *commit_time = pending.time;
  return STS_SS_NORMAL;
}

void Store::Abort(Transaction& txn) {
  State& s = *state_;
  {
    std::unique_lock<std::shared_mutex> write(s.mu);
    // A commit on its way to the journal ends first, one way or the other.
    s.commit_ended.wait(write, [&txn] { return !txn.data().committing; });
    if (!txn.data().aborted) s.aborted.fetch_add(1, std::memory_order_relaxed);
    s.AbortLocked(txn.data());
  }
  s.ReleaseLocks(txn.data());
}

}  // namespace kvstore

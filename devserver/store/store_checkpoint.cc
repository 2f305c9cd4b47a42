// Opening (snapshot, then journal segments), the collection of versions no read
// can reach, and checkpoints.
//
// A checkpoint runs beside the commits: it collects in short steps, switches
// the journal to a new segment between two writes (the snapshot's time is the
// last commit of the old segment), then writes the snapshot of the state at
// that time in short steps under the shared lock, renames it into place and
// removes the segments it covers. A crash at any point leaves a snapshot and
// segments that together hold every durable commit: opening skips the records
// a snapshot already holds. Segments kept past their checkpoint for a reader of the
// journal (backups, a replica) are bounded: a checkpoint that finds more than the
// bound kept lets them go and says so.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "kvstore/codec.h"
#include "kvstore/snapshot.h"
#include "kvstore/store_internal.h"

namespace kvstore {
namespace {

// Rows handled per hold of the lock while collecting or writing a snapshot.
constexpr size_t kRowsPerStep = 4096;

// Walks the rows in the tree of the ordered table `table` (not the packed ones) a
// step at a time, each step under its own hold of the exclusive lock, so that commits
// go on in between. `visit` handles one row and gives the row to go on with (the next
// one, or the one after a row it erased). Rows that commits add or remove between
// steps may or may not be seen.
template <typename Visit>
void WalkTreeRows(Store::State& s, TableRef table, const Visit& visit) {
  std::string next;  // the first row of the next step
  for (bool started = false, more = true; more; started = true) {
    std::unique_lock<std::shared_mutex> lock(s.mu);
    auto t = s.tables.find(table);
    if (t == s.tables.end()) return;
    VersionedTable::Rows& rows = t->second->mutable_rows();
    auto it = started ? rows.lower_bound(next) : rows.begin();
    for (size_t n = 0; it != rows.end() && n < kRowsPerStep; ++n) it = visit(*t->second, it);
    more = it != rows.end();
    if (more) next = it->first;
  }
}

// Reads every row of the ordered table `table`, the packed ones too, a step at a time
// under the shared lock; `between` runs after each step with the lock released. Rows
// that commits add or remove between steps may or may not be seen.
template <typename Visit, typename Between>
void ReadAllRows(Store::State& s, TableRef table, const Visit& visit, const Between& between) {
  std::string next;  // the first row of the next step; empty: from the first
  for (bool more = true; more;) {
    {
      std::shared_lock<std::shared_mutex> lock(s.mu);
      auto t = s.tables.find(table);
      if (t == s.tables.end()) return;
      RowCursor row(*t->second, next);
      for (size_t n = 0; !row.done() && n < kRowsPerStep; ++n, row.Next()) visit(row);
      more = !row.done();
      if (more) next = row.key();
    }
    between();
  }
}

// Bytes of the segments before `covered`: what the journal keeps beyond the snapshot.
uint64_t KeptSegmentBytes(const std::string& dir, const std::vector<uint64_t>& segments, uint64_t covered) {
  uint64_t bytes = 0;
  for (uint64_t sequence : segments) {
    struct stat info {};
    if (sequence < covered && stat(SegmentPath(dir, sequence).c_str(), &info) == 0) {
      bytes += static_cast<uint64_t>(info.st_size);
    }
  }
  return bytes;
}

}  // namespace

// ---- Opening ----

KvStatus Store::State::Load(ReplayReport* report) {
  std::remove(SnapshotTempPath(dir).c_str());
  LTime snapshot_time = 0;
  std::FILE* probe = std::fopen(SnapshotPath(dir).c_str(), "rb");
  // Only a snapshot that is not there is none: one that cannot be read would leave the
  // store with the commits after it alone.
  if (probe == nullptr && errno != ENOENT) return AsError(STS_KVS_FILEOPENERR);
  if (probe != nullptr) {
    std::fclose(probe);
    KvStatus st = LoadSnapshot(SnapshotPath(dir));
    if (!KV_STS_SUCCESS(st)) return st;
    snapshot_time = last_time;
    report->snapshot = true;
  }
  std::vector<uint64_t> segments = ListSegments(dir);
  if (segments.empty()) segments.push_back(0);
  for (size_t i = 0; i < segments.size(); ++i) {
    std::unique_ptr<Journal> segment_journal;
    KvStatus st = Journal::Open(SegmentPath(dir, segments[i]), false, &segment_journal);
    if (!KV_STS_SUCCESS(st)) return st;
    st = segment_journal->Replay(
        [&](JournalRecord& record) { return record.commit_time <= snapshot_time || ApplyRecord(record); },
        report);
    if (!KV_STS_SUCCESS(st)) return st;
    journal = std::move(segment_journal);
    segment = segments[i];
  }
  std::lock_guard<std::mutex> lock(journal_mu);
  MaybeWantCheckpoint();
  return STS_SS_NORMAL;
}

KvStatus Store::State::LoadSnapshot(const std::string& path) {
  std::map<TableRef, std::shared_ptr<const KeyOrder>> none;
  std::map<TableRef, std::map<LTime, int64_t>> count_changes;
  SnapshotSink sink;
  sink.header = [&](const SnapshotHeader& h) {
    last_time = applied_time = h.time;
    next_oid = std::max<Oid>(kFirstOid, h.next_oid);
    horizon = h.horizon;
    retained = h.retained;
    return h.horizon <= h.time;
  };
  sink.order = [&](uint32_t index, const kvs_key_dsc& dsc) {
    if (kvs_index_check_dsc(&dsc) != 1) return false;
    return orders.emplace(TableRef{TableKind::kIndex, index}, KeyOrder::Index(dsc)).second;
  };
  sink.row = [&](TableKind kind, uint32_t table_id, std::string&& key, VersionChain&& chain) {
    const TableRef table{kind, table_id};
    for (size_t i = 0; i < chain.size(); ++i) {
      const std::string* value = chain[i].present ? &chain[i].value : nullptr;
      if (!CheckRow(table, key, value, &none) || !none.empty()) return false;
    }
    if (IsObjectKey(table, key)) return objects.Load(GetBe32(key.data() + 1), chain);
    if (IsExtentKey(table, key)) {
      const Oid class_id = GetBe32(key.data() + 1), oid = GetBe32(key.data() + 5);
      if (extents.Has(class_id, oid)) return false;  // each member once
      for (size_t i = 0; i < chain.size(); ++i) extents.Apply(class_id, oid, chain[i].time, chain[i].present);
      return true;
    }
    auto t = tables.find(table);
    if (t == tables.end()) t = tables.emplace(table, MakeTable(OrderOf(table))).first;
    // The rows' presence changes make the table's counts once all are read.
    std::map<LTime, int64_t>& deltas = count_changes[table];
    for (size_t i = 0; i < chain.size(); ++i) {
      const bool was = i > 0 && chain[i - 1].present;
      if (chain[i].present != was) deltas[chain[i].time] += chain[i].present ? 1 : -1;
    }
    return t->second->AddLoaded(std::move(key), std::move(chain));
  };
  uint64_t bytes = 0;
  extents.BeginLoad();
  KvStatus st = ReadSnapshot(path, sink, &bytes);
  extents.EndLoad();
  for (const auto& [table, deltas] : count_changes) {
    auto t = tables.find(table);
    if (t != tables.end()) t->second->counts().Rebuild(deltas);
  }
  for (auto& [table, rows] : tables) rows->FinishLoad();
  if (!KV_STS_SUCCESS(st)) return st;
  snapshot_bytes = bytes;
  return STS_SS_NORMAL;
}

// ---- Collection ----

void Store::State::Collect() {
  LTime collected = 0;
  std::vector<LTime> times;
  {
    std::unique_lock<std::shared_mutex> write(mu);
    collected = last_time;
    // A transaction reads the newest state: only version accesses and names pin a time.
    times.insert(times.end(), version_accesses.begin(), version_accesses.end());
    // Names still on their way to the journal count too.
    for (const auto& [key, value] : ScanPrefix(Applied(nullptr), kMainTable, "v")) {
      uint32_t t = 0;
      if (ParseLe32Value(value, &t)) times.push_back(t);
    }
    // Times still readable from an earlier collection that a pin holds stay.
    times.erase(std::remove_if(times.begin(), times.end(),
                               [&](LTime t) { return t >= collected || !Accessible(t); }),
                times.end());
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    horizon = collected;
    retained = times;
  }
  // Objects, a step at a time.
  Oid from = 0;
  for (bool more = true; more;) {
    std::unique_lock<std::shared_mutex> write(mu);
    more = objects.Prune(&from, kRowsPerStep, times, collected);
  }
  {
    // Only members that left or joined again have versions to drop: a short hold.
    std::unique_lock<std::shared_mutex> write(mu);
    extents.Prune(times, collected);
  }
  std::vector<TableRef> refs;
  {
    std::shared_lock<std::shared_mutex> read(mu);
    for (const auto& entry : tables) refs.push_back(entry.first);
  }
  // Packed rows have a single version each: nothing of them to drop.
  for (TableRef ref : refs) {
    WalkTreeRows(*this, ref, [&](VersionedTable& table, auto it) {
      it->second.Prune(times, collected);
      return it->second.empty() ? table.Erase(it) : std::next(it);
    });
    std::unique_lock<std::shared_mutex> write(mu);
    auto t = tables.find(ref);
    if (t != tables.end()) t->second->counts().Prune(times, collected);
  }
}

// ---- Checkpoints ----

void Store::State::MaybeWantCheckpoint() {
  if (options.checkpoint_bytes == 0 || journal == nullptr) return;
  if (journal->size() < std::max(options.checkpoint_bytes, snapshot_bytes)) return;
  {
    std::lock_guard<std::mutex> lock(wake_mu);
    checkpoint_wanted = true;
  }
  wake.notify_one();
}

void Store::State::CheckpointLoop() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(wake_mu);
      wake.wait(lock, [this] { return checkpoint_wanted || stopping; });
      if (stopping) return;
      checkpoint_wanted = false;
    }
    Checkpoint(auto_collect.load());
  }
}

KvStatus Store::State::Checkpoint(bool collect) {
  std::lock_guard<std::mutex> one_at_a_time(checkpoint_mu);
  if (collect) Collect();
  // Switch segments between two writes: every record of the old segment is
  // durable and visible then, every later one goes to the new segment.
  {
    std::unique_lock<std::mutex> lock(journal_mu);
    journal_cv.wait(lock, [this] { return !writing; });
    writing = true;
  }
  // A segment that may end in a refused record is never followed by another:
  // replay would take that record for a commit.
  std::unique_ptr<Journal> next;
  KvStatus st = journal->broken() ? AsError(STS_KVS_FILEEXTENDERR)
                                  : Journal::Open(SegmentPath(dir, segment + 1), true, &next);
  SnapshotHeader header;
  std::vector<std::pair<uint32_t, kvs_key_dsc>> index_orders;
  std::vector<TableRef> refs;
  {
    std::shared_lock<std::shared_mutex> read(mu);
    header.time = last_time;
    header.next_oid = next_oid;
    header.horizon = horizon;
    header.retained = retained;
    for (const auto& [ref, order] : orders) index_orders.emplace_back(ref.id, order->dsc());
    for (const auto& entry : tables) refs.push_back(entry.first);
  }
  uint64_t covered = 0;  // segments before this one are covered by the snapshot
  {
    std::lock_guard<std::mutex> lock(journal_mu);
    if (KV_STS_SUCCESS(st)) {
      journal = std::move(next);
      ++segment;
    }
    covered = segment;
    writing = false;
    HandOverJournal();
  }
  if (!KV_STS_SUCCESS(st)) return st;

  uint64_t snapshot_file_bytes = 0;
  st = WriteSnapshot(SnapshotTempPath(dir), header, refs, index_orders, &snapshot_file_bytes);
  if (KV_STS_SUCCESS(st) && std::rename(SnapshotTempPath(dir).c_str(), SnapshotPath(dir).c_str()) != 0) {
    st = AsError(STS_KVS_FILEEXTENDERR);
  }
  if (!KV_STS_SUCCESS(st) || !SyncDirectory(dir)) {
    std::remove(SnapshotTempPath(dir).c_str());
    return KV_STS_SUCCESS(st) ? AsError(STS_KVS_FILEEXTENDERR) : st;
  }
  const std::vector<uint64_t> segments = ListSegments(dir);
  uint64_t released = 0;
  {
    std::lock_guard<std::mutex> lock(journal_mu);
    snapshot_bytes = snapshot_file_bytes;
    // Segments whose records someone still reads from (backups, a replica)
    // stay until a later checkpoint finds them no longer needed, or too many.
    if (keep_journal_after && *keep_journal_after < header.time) {
      const uint64_t kept = KeptSegmentBytes(dir, segments, covered);
      if (options.journal_retention_limit == 0 || kept <= options.journal_retention_limit) {
        covered = 0;
      } else {
        keep_journal_after.reset();
        released = kept;
      }
    }
  }
  for (uint64_t sequence : segments) {
    if (sequence < covered) std::remove(SegmentPath(dir, sequence).c_str());
  }
  SyncDirectory(dir);
  if (released != 0 && options.journal_released) options.journal_released(released);
  return STS_SS_NORMAL;
}

KvStatus Store::State::WriteSnapshot(const std::string& path, const SnapshotHeader& header,
                                     const std::vector<TableRef>& refs,
                                     const std::vector<std::pair<uint32_t, kvs_key_dsc>>& index_orders,
                                     uint64_t* bytes) {
  SnapshotWriter writer;
  KvStatus st = writer.Open(path, header);
  if (!KV_STS_SUCCESS(st)) return st;
  writer.Orders(index_orders);
  writer.BeginTable(TableKind::kMain, 0);
  // The objects in identifier order (those made after the state's time have no version
  // to write).
  std::string key = MainKey('o', 0);
  std::vector<SnapshotWriter::Version> written;
  Oid from = 0;
  // Each step's rows go to the file after the step, the lock released: a commit waits
  // for a step's copying, never for the disk.
  for (bool more = true; more;) {
    {
      std::shared_lock<std::shared_mutex> read(mu);
      more =
          objects.Rows(&from, kRowsPerStep, [&](Oid oid, const ObjectTable::Version* versions, size_t count) {
            StoreBe32(key.data() + 1, oid);
            written.clear();
            for (size_t i = 0; i < count; ++i) {
              written.push_back({versions[i].time, versions[i].present, versions[i].value});
            }
            writer.Row(key, written.data(), count, header.time);
          });
    }
    writer.WritePending();
  }
  // Then the members of the class extents, in key order.
  key = MainKey('e', 0, 0);
  Oid class_id = 0, member = 0;
  for (bool more = true; more;) {
    {
      std::shared_lock<std::shared_mutex> read(mu);
      more = extents.Rows(&class_id, &member, kRowsPerStep,
                          [&](Oid c, Oid oid, const ExtentTable::Version* versions, size_t count) {
                            StoreBe32(StoreBe32(key.data() + 1, c), oid);
                            written.clear();
                            for (size_t i = 0; i < count; ++i) {
                              written.push_back({versions[i].time, versions[i].present, {}});
                            }
                            writer.Row(key, written.data(), count, header.time);
                          });
    }
    writer.WritePending();
  }
  for (TableRef ref : refs) {
    writer.BeginTable(ref.kind, ref.id);
    ReadAllRows(
        *this, ref,
        [&](const RowCursor& row) {
          if (row.packed()) {
            const SnapshotWriter::Version version{row.packed_time(), true, row.packed_value()};
            writer.Row(row.key(), &version, 1, header.time);
          } else {
            writer.Row(row.key(), row.chain(), header.time);
          }
        },
        [&writer] { writer.WritePending(); });
  }
  st = writer.Finish();
  *bytes = writer.bytes();
  return st;
}

// ---- Exports for backups and replicas ----

KvStatus Store::ExportSnapshot(const std::string& path, LTime* time) {
  State& s = *state_;
  // The exported time's versions stay while the file is written.
  LTime granted = 0;
  KvStatus st = StartVersionAccess(0, &granted);
  if (!KV_STS_SUCCESS(st)) return st;
  SnapshotHeader header;
  std::vector<std::pair<uint32_t, kvs_key_dsc>> index_orders;
  std::vector<TableRef> refs;
  {
    std::shared_lock<std::shared_mutex> read(s.mu);
    header.time = granted;
    header.next_oid = s.next_oid;
    header.horizon = granted;  // the image holds its own time, no history
    for (const auto& [ref, order] : s.orders) index_orders.emplace_back(ref.id, order->dsc());
    for (const auto& entry : s.tables) refs.push_back(entry.first);
  }
  uint64_t bytes = 0;
  st = s.WriteSnapshot(path, header, refs, index_orders, &bytes);
  EndVersionAccess(granted);
  if (!KV_STS_SUCCESS(st)) {
    std::remove(path.c_str());
    return st;
  }
  *time = granted;
  return STS_SS_NORMAL;
}

void Store::RetainJournalAfter(std::optional<LTime> after) {
  std::lock_guard<std::mutex> lock(state_->journal_mu);
  state_->keep_journal_after = after;
}

KvStatus Store::ReadCommits(LTime after, LTime until, const std::function<bool(JournalRecord&)>& each) {
  State& s = *state_;
  if (until <= after) return STS_SS_NORMAL;
  LTime expected = after + 1;
  bool refused = false;
  const std::function<bool(JournalRecord&)> pick = [&](JournalRecord& record) {
    if (record.commit_time <= after || record.commit_time > until) return true;
    // Durable commits have consecutive times; a gap means records are gone.
    if (record.commit_time != expected) return false;
    ++expected;
    if (!each(record)) {
      refused = true;
      return false;
    }
    return true;
  };
  // The checkpoint that removes segments waits for this one.
  std::lock_guard<std::mutex> one_at_a_time(s.checkpoint_mu);
  for (uint64_t sequence : ListSegments(s.dir)) {
    const KvStatus st = Journal::Read(SegmentPath(s.dir, sequence), pick, nullptr);
    if (refused) return AsError(STS_KVS_FILEEXTENDERR);
    if (!KV_STS_SUCCESS(st) || expected > until) break;
  }
  return expected == until + 1 ? STS_SS_NORMAL : AsError(STS_KVS_NOINCBACKUP);
}

}  // namespace kvstore

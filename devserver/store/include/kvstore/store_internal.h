// What the parts of the Store share: its state, a transaction's write set, the
// keys of the main table and the row helpers. Not for users of the store.
#ifndef KVSTORE_STORE_INTERNAL_H
#define KVSTORE_STORE_INTERNAL_H

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kvstore/extent_table.h"
#include "kvstore/helper_threads.h"
#include "kvstore/object_table.h"
#include "kvstore/row_writes.h"
#include "kvstore/store.h"
#include "kvstore/snapshot.h"
#include "kvstore/store_files.h"
#include "kvstore/write_arena.h"

namespace kvstore {

// Main-table key tags (frozen: they are in the journal). Numbers in keys are
// big-endian so that byte order is numeric order.
//   'o' oid             -> object: u32 class, u32 attribute length, attributes, relationships
//   'e' class oid       -> class extent member (empty)
//   'D' dict            -> dictionary exists (empty)
//   'd' dict key        -> u32 bound value
//   'v' name            -> u32 logical time of a named version
//   'm'                 -> meta-schema identifiers, u32 each, in index order
//   't'                 -> u32 schema time
//   'i' index           -> 38 descriptor bytes (little-endian fields), u8 unique
//   'P' attribute       -> entry-point options: u8 unique, u8 case-sensitive,
//                          u32 maker kind, u32 encoding, u32 n, n class oids
//   'B' bag             -> u32 arity;  'b' bag item -> u32 multiplicity
//   'S' list            -> (empty);    's' list element -> (empty)
//   'l' id              -> large value bytes
//   'q' method          -> stored SQL plan: u32 total length, the bytes so far
//   'r' method          -> dependency list: u32 each, as the client gave it
//   'R' object method   -> the method depends on the object (empty)
// Index table rows: key bytes, u32 oid (big-endian) -> u32 class.
// Entry-point table rows: key bytes, u32 class, u32 oid (big-endian) -> (empty).
std::string MainKey(char tag);
std::string MainKey(char tag, uint32_t a);
std::string MainKey(char tag, uint32_t a, uint32_t b);
std::string MainKey(char tag, uint32_t a, std::string_view tail);
std::string Le32Value(uint32_t v);
bool ParseLe32Value(std::string_view s, uint32_t* v);

struct TableRef {
  TableKind kind;
  uint32_t id;
  bool operator<(const TableRef& o) const { return kind != o.kind ? kind < o.kind : id < o.id; }
};
constexpr TableRef kMainTable{TableKind::kMain, 0};

// Whether a main-table key names an object ('o' + identifier). Objects live
// in the object table, by identifier, not in the ordered main table; no scan
// of the main table ever covers them.
inline bool IsObjectKey(TableRef table, std::string_view key) {
  return table.kind == TableKind::kMain && key.size() == 5 && key[0] == 'o';
}

// Whether a main-table key names a class extent's member ('e' + class + identifier).
// Members live in the extent table, not in the ordered main table; no scan of the main
// table ever covers them either.
inline bool IsExtentKey(TableRef table, std::string_view key) {
  return table.kind == TableKind::kMain && key.size() == 9 && key[0] == 'e';
}

// A transaction's private writes (an empty value erases): objects by
// identifier, the other rows per table in table order, so that the main table
// (which creates indexes and entry-point dictionaries) comes first. The row
// maps' nodes come from an arena that is dropped whole with them.
struct WriteSet {
  std::unique_ptr<std::pmr::monotonic_buffer_resource> arena =
      std::make_unique<std::pmr::monotonic_buffer_resource>(WriteArenaMemory::Shared());
  OidMap<std::optional<std::string>> objects;
  std::map<TableRef, RowWrites> rows;
  std::map<TableRef, std::shared_ptr<const KeyOrder>> orders;  // keeps the row maps' orders alive

  bool empty() const { return objects.empty() && rows.empty(); }
  // The row map of `table`, made (in `order`) when absent.
  RowWrites& RowsOf(TableRef table, const std::shared_ptr<const KeyOrder>& order) {
    auto ws = rows.find(table);
    if (ws == rows.end()) {
      orders[table] = order;
      ws = rows.emplace(table, RowWrites(KeyLess{order.get()}, arena.get())).first;
    }
    return ws->second;
  }
  void clear() {
    objects.clear();
    rows.clear();
    orders.clear();
    arena->release();
  }
};

// What one write replaced in the write set: the row (or object) it held there
// before, or that it held none.
struct UndoEntry {
  bool is_object = false;
  Oid oid = 0;
  TableRef table{TableKind::kMain, 0};
  std::string key;
  bool was_written = false;
  std::optional<std::string> before;
};

struct Transaction::Data {
  uint32_t id = 0;
  LTime start_time = 0;  // the logical time it began at (reads see the newest state)
  ClientInfo client;
  std::unique_ptr<LockManager::Owner> locks;  // its part in the locks (null while locking is off)
  std::atomic<bool> aborted{false};
  std::atomic<bool> deadlock_victim{false};  // aborted as a deadlock's victim
  // What kept the last lock request that ran out of time out (its own thread's).
  LockConflict last_refusal;
  bool open = true;         // guarded by State::mu
  bool committing = false;  // guarded by State::mu: its commit is under way
  WriteSet writes;
  // Open savepoints and the undo records of the writes made under them.
  uint32_t savepoints = 0;
  std::vector<UndoEntry> undo;
  // Index entries its client sent (IndexInsertSent) that a unique index refused, a key
  // another object holds: by index, each row with its object's class. The client keeps
  // them to send again, so they stay the transaction's and its queries list them beside
  // the index's own (IndexScanForQuery) until one enters the index or the index is
  // dropped. Outside savepoints: no client sends entries while one is open.
  std::map<Oid, std::map<std::string, Oid>> refused_index_rows;
  std::atomic<uint32_t> reads{0}, write_count{0}, creates{0}, deletes{0};
};

// Where a read looks: the transaction's write set (may be null) over the
// committed state at `time`.
struct Resolved {
  Transaction::Data* txn;
  LTime time;
};

// A commit on its way to the journal: applied to the tables at `time`
// (invisible to readers until it is durable) and queued for the next write.
struct PendingCommit {
  LTime time = 0;
  // The encoded journal record (sealed by the writer). A large one takes mapped blocks,
  // faulted in by the huge page and kept for the next large record.
  std::pmr::string record{WriteArenaMemory::Shared()};
  WriteSet* writes = nullptr;  // what was applied, taken back should the journal fail
  KvStatus result = STS_SS_NORMAL;
  bool done = false;           // guarded by State::journal_mu, as are the two below
  bool waiting = false;        // its owner waits for another writer
  std::condition_variable woken;
  std::future<void> writer;    // a thread writing the journal beside the staging (a large commit)
};

// The checks of a commit's row that read nothing of the store: main-table keys have
// their tags' shapes, a descriptor row holds a valid descriptor, index and
// entry-point rows are long enough for their suffixes.
bool RowShapeValid(TableRef table, const std::string& key, const std::string* value);

// Encodes `writes` as the journal record of a commit at `time` (objects first, then
// the rows table by table), its header left to SealJournalRecord.
void EncodeCommitRecord(const WriteSet& writes, LTime time, Oid next_oid, std::pmr::string* record);

// The blocks of the tree nodes of the rows a commit gives a value, taken ahead, outside
// the store's lock, and touched: per table, enough for every such row. Under the lock
// the new rows' nodes are made in them (see NodePool::UseBatch), with no allocation
// and no first touch of fresh memory; a row that exists leaves its block unused, and
// what is left goes back to the pool.
struct NewRowBlocks {
  std::map<TableRef, std::unique_ptr<NodePool::Batch>> tables;
  // Every row passed the checks that read nothing of the store (RowShapeValid, the key
  // length): only CheckRowOrder is left for the rows that name indexes.
  bool shapes_valid = false;
};

// A commit waiting to be staged under the exclusive lock, and what became of it.
struct StageRequest {
  enum class Outcome { kStaged, kRefused, kEnded };  // kEnded: the transaction is over
  StageRequest(Transaction::Data* d, const CommitCheck* c, PendingCommit* p, NewRowBlocks* b, bool k)
      : data(d), check(c), pending(p), new_rows(b), keep_time(k) {}
  Transaction::Data* data;
  const CommitCheck* check;
  PendingCommit* pending;
  NewRowBlocks* new_rows;
  bool keep_time;  // the commit's time joins the version accesses once it has one
  Outcome outcome = Outcome::kRefused;
  KvStatus status = STS_SS_NORMAL;
  bool taken = false;  // guarded by State::stage_mu: a stager has it (it waits for done)
  bool done = false;   // guarded by State::stage_mu
  std::condition_variable woken;  // with stage_mu: done, or the lock is free to take
};

struct Store::State {
  StoreOptions options;
  std::string dir;
  DirectoryLock dir_lock;
  LockManager locks;
  // Transactions begun, committed, aborted and aborted as deadlock victims since the
  // store was opened (the server monitor shows them).
  std::atomic<uint32_t> begun{0}, committed{0}, aborted{0}, deadlocks{0};

  mutable std::shared_mutex mu;             // everything down to the journal's part
  std::condition_variable_any commit_ended;  // with mu: a transaction's commit ended
  // Tree nodes of every table (declared before them: it outlives them). Shared by
  // threads: a commit makes its new rows' nodes before it takes `mu` exclusively.
  NodePool row_nodes{kRowNodeBytes};
  ObjectTable objects;
  ExtentTable extents;  // the main table's 'e' rows
  std::map<TableRef, std::unique_ptr<VersionedTable>> tables;
  std::map<TableRef, std::shared_ptr<const KeyOrder>> orders;
  // Newest durable commit: the state readers see. Changed under the exclusive lock, or
  // by the journal writer under the shared one (so that publishing a durable batch
  // waits for no queue of writers): a reader takes it once per view.
  std::atomic<LTime> last_time{0};
  LTime applied_time = 0;  // newest commit in the tables, durable or on its way
  // Changed under the exclusive lock, or by AllocateOids under the shared one.
  std::atomic<Oid> next_oid{kFirstOid};
  bool enabled = true;
  std::atomic<bool> auto_collect{true};  // checkpoints collect
  // The open transactions and the next identifier: changed under `mu` (shared at
  // least) and `active_mu`, read under either `mu` exclusively or `active_mu`.
  mutable std::mutex active_mu;
  std::map<uint32_t, std::shared_ptr<Transaction>> active;
  uint32_t next_txn = 1;
  // History that reads can reach: every time from `horizon` on, and the
  // `retained` times before it (ascending). Version accesses keep their time.
  LTime horizon = 0;
  std::vector<LTime> retained;
  std::multiset<LTime> version_accesses;

  // ---- Commits waiting for the exclusive lock: its holder stages them all ----
  std::mutex stage_mu;  // never held while waiting for mu
  std::vector<StageRequest*> stage_queue;
  bool staging = false;  // a commit holds or waits for mu to stage the others

  // ---- The journal: one writer at a time, the others' records ride along ----
  std::mutex journal_mu;  // taken after mu when both are held
  std::condition_variable journal_cv;  // the journal is free (for a checkpoint's switch)
  std::unique_ptr<Journal> journal;
  uint64_t segment = 0;  // sequence number of `journal`
  std::deque<PendingCommit*> queue;
  bool writing = false;  // a writer (or a segment switch) owns `journal`
  uint64_t snapshot_bytes = 0;
  // Records after this time stay in the journal segments (see RetainJournalAfter).
  std::optional<LTime> keep_journal_after;

  // ---- Checkpoints ----
  std::mutex checkpoint_mu;  // one checkpoint at a time
  std::mutex wake_mu;        // guards the two flags below
  std::condition_variable wake;
  bool checkpoint_wanted = false;
  bool stopping = false;
  std::thread checkpointer;

  // ---- Threads for the parts of large commits run beside the committing one ----
  // Those that a commit of 100,000 objects uses at once start with the store: its
  // record, and the nodes of two large tables in four slices each. A helper started
  // within a commit would fault in its allocator's memory there.
  static constexpr size_t kStartedHelpers = 10;
  static constexpr size_t kMostHelpers = 16;
  HelperThreads helpers{kStartedHelpers, kMostHelpers};

  // ---- REQUIRES: mu held (shared at least) ----
  // The order of a table: main bytes, entry points suffixed, indexes by their
  // descriptor. Null for an index never created.
  std::shared_ptr<const KeyOrder> OrderOf(TableRef table) const;
  KvStatus Resolve(const ReadView& view, Resolved* out) const;
  // Whether reads at `time` (not after last_time) see a complete state.
  bool Accessible(LTime time) const;
  // The row as `at` sees it, or none; the view lives until the next change.
  // REQUIRES: `key` names no object (see FindObject).
  std::optional<std::string_view> Find(const Resolved& at, TableRef table, const std::string& key) const;
  // The object's bytes as `at` sees them, or none; the view lives until the next change.
  std::optional<std::string_view> FindObject(const Resolved& at, Oid oid) const;
  std::optional<std::string> Get(const Resolved& at, TableRef table, const std::string& key) const;
  // Calls `visit(key, value)` (a string and a string view) for the rows present in
  // the view from `from` on, in table order, while `in_range(key)` holds (it must
  // hold for a prefix of the rows from `from`) and `visit` answers true: the committed
  // rows, checked in place for their version at the view's time, merged with the
  // transaction's own. What `visit` is given lives until the next change of the table.
  template <typename InRange, typename Visit>
  void ForEachRow(const Resolved& at, TableRef table, const std::string& from, const InRange& in_range,
                  const Visit& visit) const;
  // Present rows from `from` while `in_range` holds, in table order (copies).
  std::vector<std::pair<std::string, std::string>> Scan(
      const Resolved& at, TableRef table, const std::string& from,
      const std::function<bool(const std::string&)>& in_range) const;
  std::vector<std::pair<std::string, std::string>> ScanPrefix(const Resolved& at, TableRef table,
                                                              const std::string& prefix) const;
  // A view of `txn` over the newest committed state (writes check with it).
  Resolved Latest(Transaction::Data* txn) const { return Resolved{txn, last_time}; }
  // A view over every commit applied, durable or not (commits check with it).
  Resolved Applied(Transaction::Data* txn) const { return Resolved{txn, applied_time}; }
  // Checks one row of a commit: main-table keys have their tags' shapes,
  // every index row has a valid descriptor (from before or from this commit,
  // collected in `new_orders`), and rows are long enough for their suffixes.
  bool CheckRow(TableRef table, const std::string& key, const std::string* value,
                std::map<TableRef, std::shared_ptr<const KeyOrder>>* new_orders) const;
  // What CheckRow adds to RowShapeValid: index rows name an index with a descriptor,
  // and a descriptor row agrees with the index's known order.
  bool CheckRowOrder(TableRef table, const std::string& key, const std::string* value,
                     std::map<TableRef, std::shared_ptr<const KeyOrder>>* new_orders) const;

  // ---- REQUIRES: mu held exclusively ----
  KvStatus CheckOpen(const Transaction::Data& txn) const;
  void Put(Transaction::Data& txn, TableRef table, std::string key, std::optional<std::string> value);
  // Put for many rows of one table (not the objects): the table's rows looked up once.
  RowWrites& RowsFor(Transaction::Data& txn, TableRef table);
  void PutRow(Transaction::Data& txn, RowWrites& rows, TableRef table, std::string&& key,
              std::optional<std::string>&& value);
  void PutObject(Transaction::Data& txn, Oid oid, std::optional<std::string> value);
  // Applies a committed record read back from the journal, taking its values;
  // false (and nothing applied) when it is not acceptable (only a damaged
  // journal holds such records): its time must follow, its rows pass CheckRow.
  bool ApplyRecord(JournalRecord& record);
  // The ordered table `table`, made when absent.
  VersionedTable& TableOf(TableRef table);
  std::unique_ptr<VersionedTable> MakeTable(std::shared_ptr<const KeyOrder> order) {
    return std::make_unique<VersionedTable>(std::move(order), &row_nodes);
  }
  // Encodes the write set as the next commit's journal record (or sets the times
  // of the one `pending` holds, encoded ahead), applies it to the tables (moving
  // its values) and queues it; AwaitDurable then waits for it. QUOTAEXCEEDED, KEYTOOLONG or INVOBJECT refuse it (nothing applied).
  // `new_rows` (may be null) holds blocks taken ahead for the nodes of new rows.
  KvStatus StageCommit(WriteSet& writes, PendingCommit* pending, NewRowBlocks* new_rows = nullptr);
  // Checks a waiting commit against the commits applied and stages it, recording the
  // outcome in `request`.
  void StageWaiting(StageRequest& request);
  // Takes the versions of `time` out again, giving their values back.
  void Unapply(WriteSet& writes, LTime time);
  Oid AllocateOne() { return next_oid++; }
  // Ends the transaction, dropping its writes. REQUIRES: mu held, exclusively unless
  // the caller is the transaction's own thread.
  void AbortLocked(Transaction::Data& txn);

  // ---- REQUIRES: no lock held ----
  // Waits until the staged commit is durable and visible, writing it (with
  // whatever else is queued) when no other writer is busy. A failed write
  // takes back every staged commit and fails them all.
  KvStatus AwaitDurable(PendingCommit& pending);
  // Writes the queued records unless another writer is busy (who then writes them).
  void WriteQueuedIfIdle();
  // Commits one main-table row of the store's own (a named version): under
  // the lock, `decide` sees every commit applied so far and gives the row's
  // value (or refuses with its status).
  KvStatus CommitOwnRow(const std::string& key,
                        const std::function<KvStatus(std::optional<std::string>* value)>& decide);
  // Lets go of every lock of the transaction.
  void ReleaseLocks(Transaction::Data& txn) {
    if (txn.locks != nullptr) locks.ReleaseAll(*txn.locks);
  }
  // Takes `oid`'s lock for `txn`; a deadlock aborts the transaction.
  KvStatus LockForTxn(Transaction& txn, Oid oid, LockMode mode, int64_t wait_ms);
  // Takes `mode` locks on all of `oids` (stopping at the first failure, whose
  // position goes to `*failed`); a deadlock aborts the transaction.
  KvStatus LockAllForTxn(Transaction& txn, const std::vector<Oid>& oids, LockMode mode, int64_t wait_ms,
                         size_t* failed);

  // ---- Opening and checkpoints (store_checkpoint.cc) ----
  // Loads the snapshot and replays the journal segments after it.
  KvStatus Load(ReplayReport* report);
  // Reads the snapshot file at `path` into the (empty) tables.
  KvStatus LoadSnapshot(const std::string& path);
  // Drops the versions no read can reach any more.
  void Collect();
  // Collects, starts a new journal segment, writes the snapshot of the state
  // at the switch and removes the segments it covers.
  // Without `collect` every version is kept (automatic collection off).
  KvStatus Checkpoint(bool collect = true);
  // Writes the snapshot of the state at `header.time` to `path` (synced), a
  // step at a time beside the commits; `*bytes` receives its size.
  KvStatus WriteSnapshot(const std::string& path, const SnapshotHeader& header, const std::vector<TableRef>& refs,
                         const std::vector<std::pair<uint32_t, kvs_key_dsc>>& index_orders, uint64_t* bytes);
  // Wakes a commit waiting to write the queued records and a checkpoint waiting to
  // switch segments, once the journal is free. REQUIRES: journal_mu held.
  void HandOverJournal();
  // Writes the queued records with one write and one sync, then makes them visible (or
  // takes them all back). REQUIRES: `lock` holds journal_mu, no writer is busy.
  void WriteQueued(std::unique_lock<std::mutex>& lock);
  // Asks the checkpoint thread for a checkpoint when the journal has grown
  // past the bound. REQUIRES: journal_mu held.
  void MaybeWantCheckpoint();
  void CheckpointLoop();
};

template <typename InRange, typename Visit>
void Store::State::ForEachRow(const Resolved& at, TableRef table, const std::string& from, const InRange& in_range,
                              const Visit& visit) const {
  const VersionedTable* committed = nullptr;
  if (auto t = tables.find(table); t != tables.end()) committed = t->second.get();
  const RowWrites* mine = nullptr;
  if (at.txn != nullptr) {
    if (auto ws = at.txn->writes.rows.find(table); ws != at.txn->writes.rows.end()) mine = &ws->second;
  }
  if (committed == nullptr && mine == nullptr) return;
  const KeyOrder& order = committed != nullptr ? committed->order() : *mine->key_comp().order;
  std::optional<RowCursor> c;
  if (committed != nullptr) c.emplace(*committed, from);
  RowWrites::const_iterator m, m_end;
  if (mine != nullptr) {
    m = mine->lower_bound(from);
    m_end = mine->end();
  }
  const auto committed_more = [&] { return !c->done() && in_range(c->key()); };
  bool c_more = c && committed_more();
  bool m_more = mine != nullptr && m != m_end && in_range(m->first);
  while (c_more || m_more) {
    const int side = !c_more ? 1 : (!m_more ? -1 : order.Compare(c->key(), m->first));
    if (side < 0) {
      // A committed row the transaction has not written.
      if (const std::optional<std::string_view> value = c->At(at.time)) {
        if (!visit(c->key(), *value)) return;
      }
      c->Next();
      c_more = committed_more();
      continue;
    }
    if (m->second && !visit(m->first, std::string_view(*m->second))) return;
    m_more = ++m != m_end && in_range(m->first);
    if (side == 0) {
      c->Next();
      c_more = committed_more();
    }
  }
}

// Applies the rows of one commit at `time`, taking their values. Rows come
// table by table, each table's rows in key order, so each lands right after
// the one before, mostly without a search. REQUIRES: mu held exclusively.
class RowApplier {
 public:
  RowApplier(Store::State& s, LTime time, NewRowBlocks* new_rows = nullptr)
      : s_(s), time_(time), new_rows_(new_rows) {}
  void Apply(TableRef table, const std::string& key, std::optional<std::string>&& value);

 private:
  // Steps forward from the last row's place before a search from the root.
  static constexpr int kHintSteps = 4;
  // The same after a row that needed a search.
  static constexpr int kStepsAfterSearch = 1;

  Store::State& s_;
  LTime time_;
  NewRowBlocks* new_rows_;
  NodePool::Batch* made_ = nullptr;  // the blocks taken ahead for table_
  VersionedTable* table_rows_ = nullptr;
  VersionedTable::Rows* rows_ = nullptr;
  TableRef table_{TableKind::kMain, 0};
  VersionedTable::Rows::iterator hint_;
  size_t packed_from_ = 0;      // where the last row was looked for among the packed ones
  bool searched_last_ = false;  // the last row of table_ needed a search
};

// Shared opening of a write: the exclusive lock held while the scope lives,
// the transaction open.
struct WriteScope {
  explicit WriteScope(Store::State& state, Transaction& txn)
      : s(state), lock(state.mu), data(txn.data()), status(state.CheckOpen(data)) {}
  Store::State& s;
  std::unique_lock<std::shared_mutex> lock;
  Transaction::Data& data;
  KvStatus status;
  Resolved latest() const { return s.Latest(&data); }
};

// Lock for a write that changes only the transaction's own write set (its rows,
// objects and undo records), never the store's: the shared lock. A transaction is
// used by one thread at a time (its session's); whoever ends it from elsewhere (an
// administrator's abort) or changes what the write reads (commits, collection)
// takes the lock exclusively. Writes that allocate identifiers or change the
// store's tables, orders or transactions take it exclusively too.
using OwnWriteLock = std::shared_lock<std::shared_mutex>;

// Shared opening of a read: the shared lock and where the view looks.
struct ReadScope {
  ReadScope(const Store::State& state, const ReadView& view) : s(state), lock(state.mu) {
    status = state.Resolve(view, &at);
  }
  const Store::State& s;
  std::shared_lock<std::shared_mutex> lock;
  Resolved at{nullptr, 0};
  KvStatus status;
};

// Takes the locks a locking view asks for before its object reads (never under the
// store's lock: a wait there would hold every commit up). Identifier 0 is no object,
// and its lock is the bootstrap's. Other views lock nothing.
KvStatus LockForView(Store::State& s, const ReadView& view, const Oid* oids, size_t count);

// A locking view holds what a scan lists (a class extent, an index range, the entries
// under a key): the listed objects are locked, and then each listed item that a commit
// removed before its lock was had is left out: its object is gone, or `still_listed`
// (given the read scope and the item) no longer finds it, so that what the scan hands
// over is what its reads then find. Other views keep the list as it is.
template <typename Item, typename OidOf, typename StillListed>
KvStatus HoldListed(Store::State& s, const ReadView& view, std::vector<Item>* items, const OidOf& oid_of,
                    const StillListed& still_listed) {
  if (!view.lock() || view.txn() == nullptr || items->empty()) return STS_SS_NORMAL;
  std::vector<Oid> oids;
  oids.reserve(items->size());
  for (const Item& item : *items) oids.push_back(oid_of(item));
  KvStatus st = LockForView(s, view, oids.data(), oids.size());
  if (!KV_STS_SUCCESS(st)) return st;
  ReadScope r(s, view);
  if (!KV_STS_SUCCESS(r.status)) return r.status;
  items->erase(std::remove_if(items->begin(), items->end(),
                              [&](const Item& item) {
                                return !r.s.FindObject(r.at, oid_of(item)).has_value() || !still_listed(r, item);
                              }),
               items->end());
  return STS_SS_NORMAL;
}

}  // namespace kvstore

#endif

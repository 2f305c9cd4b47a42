// The storage engine of the development data server: a durable, versioned
// object store with transactions, version access, named versions, dictionaries,
// indexes, entry-point dictionaries, bags, sorted lists, large values and locks.
//
// One Store per database directory. Every method is thread-safe; a Transaction
// belongs to one client session at a time (an administrator may abort it from
// another thread). Results are KvStatus codes: STS_SS_NORMAL on success, else
// the KVS code a data server answers (warnings such as ENDOFSTREAM, KEYEXISTS
// and IDXKEYEXISTS included); outputs go through pointer arguments and are
// owned by the caller.
//
// Reads go through a ReadView:
//  - inside a transaction: the newest committed state, overlaid with everything
//    the transaction wrote. A locking view (what the clients' object reads and
//    plans use) takes the object's lock before each object read, so that an object
//    the transaction has read stays as it read it until the transaction ends, and
//    changes made under a lock are never based on a stale image.
//  - at a logical time (version access, or a read without transaction): the
//    committed state as of that time.
//
// Writes of a transaction stay private until Commit, which appends one journal
// record, syncs it (commits that arrive together share one write and one
// sync) and then makes the writes visible at a new logical time. Abort
// discards them all. Object writes take the object's write lock first.
//
// Past versions are kept while a read may still reach them. When the journal
// has grown to the size of the data (StoreOptions::checkpoint_bytes at
// least), a checkpoint drops the versions that no named version or version
// access can see and that no read at a time from the
// checkpoint on needs, writes a snapshot of the state and starts a new
// journal segment; opening then replays only what came after the snapshot. A
// read at a time whose versions were dropped answers KVS INACCLTIME.
#ifndef KVSTORE_STORE_H
#define KVSTORE_STORE_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvbase/status.h"
#include "kvrpc/keydsc.h"
#include "kvstore/journal.h"
#include "kvstore/lock_manager.h"
#include "kvstore/versioned_table.h"

namespace kvstore {

using Oid = uint32_t;

// Identifier of the database dictionary, which holds "dump-version" and
// "meta-schema-version".
constexpr Oid kDatabaseDictionary = 0;
constexpr uint32_t kDumpVersion = 9;
constexpr uint32_t kMetaSchemaVersion = 2;
// The first identifier a new store hands out. The clients' SQL plans keep identifiers
// below 256 for codes of their own (the pseudo-attributes OID, CLASS_NAME and CLASS_ID are
// 11 to 13, the built-in methods 11 to 23), so that no schema object may have one, and
// their method signatures name the root class KvObject, of which every object is an
// instance, 0x1003. The client's bootstrap of a new database takes the first identifiers
// for the predefined objects, in their order: KvClass 0x1002, KvObject 0x1003. A store
// whose identifiers began at 1 hands out the next ones from here too.
constexpr Oid kFirstOid = 0x1002;
constexpr uint32_t kMaxAllocate = 65536;       // identifiers per allocation call
constexpr uint32_t kMaxMetaSchemaIds = 1024;   // identifiers a bootstrap may ask for
constexpr size_t kMaxNameLength = 255;         // named versions
constexpr size_t kMaxDictKey = 256;            // dictionary and entry-point keys
constexpr size_t kMaxLargeValue = 256u << 20;  // bytes of one large value

struct StoreOptions {
  // Lock wait used when a caller passes -1, in milliseconds.
  int64_t default_lock_wait_ms = 30000;
  // Whether transactions lock what they read and write. Off only to measure what the
  // locks cost (a benchmark's server): transactions then keep nothing apart.
  bool locking = true;
  // A checkpoint is due when the journal segment holds this many bytes and
  // at least as many as the last snapshot; 0 turns automatic checkpoints off.
  uint64_t checkpoint_bytes = 1u << 20;
  // Journal records committed after this time survive checkpoints (see
  // Store::RetainJournalAfter); none: checkpoints remove what they cover.
  std::optional<uint32_t> keep_journal_after;
  // Bytes of journal segments that a checkpoint keeps for that at most (0: no bound).
  // A checkpoint that finds more kept drops the retention and removes them, then
  // tells `journal_released` (on the checkpointing thread, no lock of the store held)
  // how many bytes it found kept.
  uint64_t journal_retention_limit = 0;
  std::function<void(uint64_t kept_bytes)> journal_released;
};

enum class OpenMode { kOpen, kInitialize };

// Who runs a transaction (reported by TransactionInfo).
struct ClientInfo {
  std::string host;  // at most 15 bytes are reported
  std::string user;
  uint32_t pid = 0;
};

struct TransactionInfo {
  uint32_t id = 0;
  ClientInfo client;
  LTime start_time = 0;
  LTime commit_time = 0;
  uint32_t reads = 0, writes = 0, creates = 0, deletes = 0;
};

class Store;

// A transaction's handle. Created by Store::Begin; ends with Commit or Abort
// (afterwards every use answers KVS INVTRANID).
class Transaction {
 public:
  struct Data;
  explicit Transaction(std::unique_ptr<Data> data);
  ~Transaction();

  uint32_t id() const;
  // Its place among the transactions for the choice of a deadlock's victim (lower:
  // older, and kept on): its own identifier, or the one Begin was given.
  uint64_t order() const;
  // Whether it ended as a deadlock's victim.
  bool deadlock_victim() const;
  // What kept its last lock request that ran out of time out: the object, and a
  // transaction that held it (0: unknown).
  LockConflict last_refusal() const;
  Data& data() { return *data_; }

 private:
  std::unique_ptr<Data> data_;
};

// What a read sees; cheap to copy. A view of a transaction must not outlive it.
class ReadView {
 public:
  static ReadView Of(Transaction& txn) { return ReadView(&txn, 0, std::nullopt, 0); }
  // Of(txn), and each object read (ReadObject, ReadObjects, ReadAttributeBlocks) first
  // takes the object's `mode` lock for the transaction, waiting up to `wait_ms` (-1: the
  // store's default). Such a read may then fail as LockObjects does: LOCKTIMEOUT, or
  // DEADLOCKABORT with the transaction aborted.
  static ReadView Locking(Transaction& txn, LockMode mode, int64_t wait_ms) {
    return ReadView(&txn, 0, mode, wait_ms);
  }
  // The committed state as of `time`; 0 means the newest state.
  static ReadView AtTime(LTime time) { return ReadView(nullptr, time, std::nullopt, 0); }

  Transaction* txn() const { return txn_; }
  LTime time() const { return time_; }
  // The lock an object read takes first, if any.
  const std::optional<LockMode>& lock() const { return lock_; }
  int64_t lock_wait_ms() const { return lock_wait_ms_; }

 private:
  ReadView(Transaction* txn, LTime time, std::optional<LockMode> lock, int64_t wait_ms)
      : txn_(txn), time_(time), lock_(lock), lock_wait_ms_(wait_ms) {}
  Transaction* txn_;
  LTime time_;
  std::optional<LockMode> lock_;
  int64_t lock_wait_ms_;
};

struct StoredObject {
  Oid oid = 0;
  Oid class_id = 0;
  std::string attributes;     // the attribute block as the client sent it
  std::string relationships;  // the relationship block as the client sent it
};

struct LockRequest {
  Oid oid;
  uint32_t mode;  // LockMode value: 1 read, 2 write; anything else is refused
};

// What Commit checks before it makes a transaction durable.
struct CommitCheck {
  std::vector<Oid> schema_objects;  // schema objects the transaction relied on
  LTime schema_time = 0;            // schema time the client had cached
  bool schema_modified = false;     // the commit changes the schema
};

struct NamedVersion {
  std::string name;
  LTime time;
};

// One entry of an index: key bytes (laid out by the index's descriptor), the
// object and its class.
struct IndexEntry {
  std::string key;
  Oid oid = 0;
  Oid class_id = 0;
};

// Per-segment bound kinds of index scans (one byte per segment); a scan
// refuses other kinds on the descriptor's segments with INVCOMPTYP.
enum BoundKind : uint8_t {
  kBoundGe = 2,
  kBoundGt = 3,
  kBoundLe = 4,
  kBoundLt = 5,
  kBoundNone = 6,
};

// A box of keys: each segment of an entry is compared with the same segment of
// the start and end keys as their bound kinds say. A bound whose key is absent
// does not restrict.
struct IndexRange {
  std::optional<std::string> start;
  uint8_t start_kinds[KVS_MAX_KEY_SEGMENTS] = {kBoundGe, kBoundGe, kBoundGe, kBoundGe};
  std::optional<std::string> end;
  uint8_t end_kinds[KVS_MAX_KEY_SEGMENTS] = {kBoundLe, kBoundLe, kBoundLe, kBoundLe};
};

// An entry-point dictionary on one attribute.
struct EntryPointOptions {
  bool unique = false;
  bool case_sensitive = false;
  uint32_t make_entry_kind = 0;
  uint32_t encoding = 0;
  std::vector<Oid> classes;
};

struct EntryPointEntry {
  std::string key;
  Oid class_id = 0;
  Oid oid = 0;
};

// Large value write modes (fixed values).
enum class LargeWriteMode : uint32_t { kCreate = 0, kWrite = 1, kEmpty = 2 };

class Store {
 public:
  // REQUIRES: no call into the store is still running (stop the sessions
  // first). Transactions still open are dropped uncommitted; a checkpoint
  // under way is finished first.
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Opens the database in `dir` (which must exist): loads its snapshot and
  // replays the journal after it; kInitialize starts an empty database. KVS
  // FILEOPENERR when the files cannot be opened or another store holds the
  // directory, DATABASEDAMAGED when the snapshot is damaged or a journal
  // segment is damaged before its end.
  static KvStatus Open(const std::string& dir, OpenMode mode, const StoreOptions& options,
                       std::unique_ptr<Store>* out);
  // Removes every file of a store from `dir`. REQUIRES: no store has it open.
  static void RemoveFiles(const std::string& dir);

  // Path of the first journal segment inside a database directory.
  static std::string JournalPath(const std::string& dir);
  const ReplayReport& replay_report() const { return replay_report_; }

  // Writes a checkpoint now (see above); the state does not change. KVS
  // FILECREATERR, FILEEXTENDERR or DEVFULL when the snapshot cannot be
  // written (the journal then keeps everything).
  KvStatus Checkpoint();
  // Whether the automatic checkpoints also collect (on at open). An explicit
  // Checkpoint always collects.
  void SetAutoCollect(bool on);
  bool AutoCollect() const;
  // The newest logical time collected: reads at earlier times that no named
  // version kept answer INACCLTIME. 0 before the first collection.
  LTime CollectedTime() const;

  // ---- Exports (backups, replicas) ----
  // Writes the committed state at the current logical time (returned in
  // `*time`) to a new snapshot file at `path`, synced; commits go on
  // meanwhile. The file holds that time only, no earlier history. Failures
  // as Checkpoint; no file is left behind.
  KvStatus ExportSnapshot(const std::string& path, LTime* time);
  // Keeps every journal record committed after `after` in the segment files
  // across checkpoints (none: checkpoints remove what their snapshot holds), within
  // the bound of StoreOptions::journal_retention_limit.
  void RetainJournalAfter(std::optional<LTime> after);
  // Hands the durable commit records with after < time <= until to `each`,
  // in order. KVS NOINCBACKUP when one of them is no longer in the journal;
  // FILEEXTENDERR when `each` refuses one.
  KvStatus ReadCommits(LTime after, LTime until, const std::function<bool(JournalRecord&)>& each);

  // ---- A replica's side ----
  // Loads the snapshot at `snapshot_path` into this store, which must be
  // empty (KVS INVREPLSTATE otherwise), and makes it durable with a
  // checkpoint. A damaged snapshot leaves the store empty (DATABASEDAMAGED).
  KvStatus InstallState(const std::string& snapshot_path);
  // Applies a commit record of the master at its own time, durably. A record
  // at or before the current time is taken as applied already; one that does
  // not follow it answers KVS INVREPLSTATE; INVOBJECT for rows replay would
  // refuse.
  KvStatus ApplyReplicated(JournalRecord& record);

  // ---- Logical time ----
  LTime CurrentTime() const;
  LTime SchemaTime() const;

  // ---- Transactions ----
  // Starts a transaction (it reads the newest committed state). Whoever begins
  // one must end it: a session that goes away aborts its transaction. `order` places it
  // among the transactions for the choice of deadlock victims (see Transaction::order):
  // 0 for a place of its own, after every transaction begun before; a session runs
  // a deadlock's victim again in the victim's place, so that it grows older and is not
  // chosen without end.
  // KVS TRANDISABLED while new transactions are disabled.
  KvStatus Begin(const ClientInfo& client, std::shared_ptr<Transaction>* out, uint64_t order = 0);
  // Makes the transaction durable and visible at a new logical time (an
  // empty transaction commits at the current time without a record).
  // KVS SCHEMATRANABORTED when a listed schema object changed after the
  // cached schema time (the transaction is then aborted); IDXKEYEXISTS or
  // KEYEXISTS when another commit took a unique key meanwhile (the
  // transaction stays open); a journal failure leaves it open as well.
  // With `keep_time` the versions of the commit's time are kept, as a version access
  // keeps them, from before the commit is visible until EndVersionAccess(*commit_time),
  // so that the state it made can still be named (a commit at time 0 keeps nothing).
  KvStatus Commit(Transaction& txn, const CommitCheck& check, LTime* commit_time, bool keep_time = false);
  // Discards everything the transaction wrote and releases its locks. Safe to
  // call twice and from another thread.
  void Abort(Transaction& txn);
  // The open transaction with this identifier, or null.
  std::shared_ptr<Transaction> FindTransaction(uint32_t id) const;
  // Identifiers of the open transactions, ascending.
  std::vector<uint32_t> ActiveTransactions() const;
  // KVS INVTRANID for an unknown identifier.
  KvStatus GetTransactionInfo(uint32_t id, TransactionInfo* info) const;
  void SetTransactionsEnabled(bool enabled);
  bool TransactionsEnabled() const;
  // Transactions begun, committed, aborted (deadlock victims included) and chosen as
  // deadlock victims since the store was opened.
  struct TransactionCounts {
    uint32_t begun = 0, committed = 0, aborted = 0, deadlocks = 0;
  };
  TransactionCounts Counts() const;

  // ---- Version access ----
  // Grants read access at `asked` (0: now) and keeps that time's versions
  // until EndVersionAccess. KVS INVLTIME for a time in the future, INACCLTIME
  // for one whose versions were dropped.
  KvStatus StartVersionAccess(LTime asked, LTime* granted);
  void EndVersionAccess(LTime granted);

  // ---- Named versions ----
  // Binds `name` to the current logical time, or to `at` when not 0 (a time whose
  // versions are kept: a commit's kept time), returned in `bound` (may be null). KVS
  // STIMEEXISTS when the name exists; INVKEYLEN for an empty name or one longer than
  // kMaxNameLength; INVLTIME or INACCLTIME for an `at` in the future or no longer readable.
  KvStatus DeclareVersion(const std::string& name, LTime* bound, LTime at = 0);
  // KVS NOSUCHSTIME when the name is unknown.
  KvStatus UndeclareVersion(const std::string& name);
  KvStatus LookupVersion(const std::string& name, LTime* time) const;
  // Names bound to a time before `older_than` (0: all), in name order.
  std::vector<NamedVersion> ListVersions(LTime older_than) const;

  // ---- Identifiers and the meta-schema ----
  // `count` new identifiers (1..kMaxAllocate, else KVS INVNUMIDS), ascending.
  KvStatus AllocateOids(uint32_t count, std::vector<Oid>* oids);
  // Bootstraps the meta-schema inside `txn`: allocates `count` identifiers in
  // index order, remembers them and creates the database dictionary values.
  // Bootstraps are serialised; once one has committed every later one answers
  // KVS KEYEXISTS (a warning).
  KvStatus InitMetaSchema(Transaction& txn, uint32_t count, int64_t wait_ms, std::vector<Oid>* oids);
  // KVS KEYNOTFOUND before the bootstrap.
  KvStatus MetaSchemaIds(const ReadView& view, std::vector<Oid>* oids) const;

  // ---- Objects ----
  // KVS NULLOBJID for identifier 0, OBJALREADYEXIST when the object exists.
  KvStatus CreateObject(Transaction& txn, Oid oid, Oid class_id, const std::string& attributes,
                        const std::string& relationships, int64_t wait_ms);
  struct NewObject {
    Oid oid = 0;
    Oid class_id = 0;
    std::string_view attributes;
    std::string_view relationships;
  };
  // Creates the objects in order, as CreateObject each; the first failure
  // stops the batch, names its object in `*failed` and leaves the ones before
  // it created.
  KvStatus CreateObjects(Transaction& txn, const std::vector<NewObject>& objects, int64_t wait_ms, Oid* failed);
  // Replace one block of an existing object (KVS OBJNOTFOUND otherwise).
  KvStatus UpdateAttributes(Transaction& txn, Oid oid, const std::string& attributes, int64_t wait_ms);
  KvStatus UpdateRelationships(Transaction& txn, Oid oid, const std::string& relationships, int64_t wait_ms);
  // Deletes the object and takes it out of its class extent.
  KvStatus DeleteObject(Transaction& txn, Oid oid, int64_t wait_ms);
  // KVS NULLOBJID or OBJNOTFOUND.
  KvStatus ReadObject(const ReadView& view, Oid oid, StoredObject* object) const;
  // All or nothing: on KVS OBJNOTFOUND `missing` names the first absent one.
  KvStatus ReadObjects(const ReadView& view, const std::vector<Oid>& oids, std::vector<StoredObject>* objects,
                       Oid* missing) const;
  // The attribute blocks of `count` objects from `oids` on, read in one go for a run that
  // reads many objects in turn: each one's block appended to `*blocks`, and in
  // `(*spans)[i]` where object i's begins and ends (begin kUnreadBlock for one that cannot
  // be read, left to ReadObject to answer for).
  static constexpr size_t kUnreadBlock = SIZE_MAX;
  KvStatus ReadAttributeBlocks(const ReadView& view, const Oid* oids, size_t count, std::string* blocks,
                               std::vector<std::pair<size_t, size_t>>* spans) const;
  // Classes of the objects, in order; KVS INVOBJREAD names (in `missing`) the
  // first unknown object.
  KvStatus ObjectClasses(const ReadView& view, const std::vector<Oid>& oids, std::vector<Oid>* classes,
                         Oid* missing) const;

  // ---- Class extents (own instances only) ----
  // New members take the class's read lock first (waiting up to `wait_ms`, -1: the
  // default): whoever builds something over all of a class's instances (an index) holds
  // its write lock, and so sees every member whose transaction may still commit.
  KvStatus ExtentAdd(Transaction& txn, Oid class_id, const std::vector<Oid>& oids, int64_t wait_ms = -1);
  KvStatus ExtentRemove(Transaction& txn, Oid class_id, const std::vector<Oid>& oids);
  // Through a locking view the members listed are locked, and those deleted meanwhile left out.
  KvStatus ClassInstances(const ReadView& view, Oid class_id, std::vector<Oid>* oids) const;
  KvStatus CountInstances(const ReadView& view, Oid class_id, uint32_t* count) const;

  // ---- Locks ----
  // Takes the locks in order; wait -1 means the store's default. Stops at the
  // first failure: KVS INVLOCKTYPE, NULLOBJID, OBJNOTFOUND, LOCKTIMEOUT, or
  // DEADLOCKABORT when this transaction was chosen as the deadlock victim (it
  // is then aborted). `failed` names the object of the failure.
  KvStatus LockObjects(Transaction& txn, const std::vector<LockRequest>& locks, int64_t wait_ms, Oid* failed);
  void ReleaseReadLocks(Transaction& txn, const std::vector<Oid>& oids);
  // The bytes the lock tables hold (they go back as transactions end).
  uint64_t LockTableBytes() const;

  // ---- Dictionaries (the database dictionary is kDatabaseDictionary) ----
  KvStatus DictMake(Transaction& txn, Oid* dict);
  KvStatus DictUnmake(Transaction& txn, Oid dict);
  // KEYEXISTS when the key is bound; INVDICT for an unknown dictionary;
  // KEYTOOLONG for an empty key or one above kMaxDictKey.
  KvStatus DictBind(Transaction& txn, Oid dict, const std::string& key, uint32_t value);
  KvStatus DictUnbind(Transaction& txn, Oid dict, const std::string& key, uint32_t* old_value);
  // KEYNOTFOUND when unbound.
  KvStatus DictEval(const ReadView& view, Oid dict, const std::string& key, uint32_t* value) const;
  KvStatus DictEntries(const ReadView& view, Oid dict,
                       std::vector<std::pair<std::string, uint32_t>>* entries) const;

  // ---- Indexes ----
  // Creates the index and inserts `entries` (the keys of existing instances).
  // INVKEYDSC-family codes for a bad descriptor; OBJALREADYEXIST when the
  // index exists; IDXKEYEXISTS as IndexInsert.
  KvStatus IndexCreate(Transaction& txn, Oid index, const kvs_key_dsc& dsc, bool unique,
                       const std::vector<IndexEntry>& entries, Oid* failing);
  KvStatus IndexDrop(Transaction& txn, Oid index);
  // Inserts in order. In a unique index the first entry whose key is already
  // held by another object stops the batch with KVS IDXKEYEXISTS; `failing`
  // names that entry's object and the entries before it stay inserted.
  // INVINDEX for an unknown index, INVKEYLEN for a key of the wrong length.
  KvStatus IndexInsert(Transaction& txn, Oid index, const std::vector<IndexEntry>& entries, Oid* failing);
  // IndexInsert for the entries a client sends of its transaction's objects. The entry a
  // unique index refuses stays the transaction's all the same (its client keeps it and
  // sends it again), and IndexScanForQuery lists it until it enters the index.
  KvStatus IndexInsertSent(Transaction& txn, Oid index, const std::vector<IndexEntry>& entries, Oid* failing);
  // Removes the entries that exist; absent ones are ignored.
  KvStatus IndexDelete(Transaction& txn, Oid index, const std::vector<IndexEntry>& entries);
  // Entries inside the range, in key order (reversed when `reverse`),
  // limited to `classes` when not empty. IDXKEYNOTFOUND when none. Through a
  // locking view the objects listed are locked, and an entry that a commit removed
  // meanwhile (with its object, or for another key) is left out.
  KvStatus IndexScan(const ReadView& view, Oid index, const IndexRange& range, bool reverse,
                     const std::vector<Oid>& classes, std::vector<IndexEntry>* entries) const;
  // IndexScan for a query that the view's transaction runs on the server (a stored
  // method's plan): the entries its client sent that the unique index refused are listed
  // too, in their key order, while their objects exist and are not listed already. Such
  // an entry may be out of date (the object's key changed since, and the client never sent
  // the refused key's removal): the query tests each object it is given against its own
  // conditions.
  KvStatus IndexScanForQuery(const ReadView& view, Oid index, const IndexRange& range, bool reverse,
                             const std::vector<Oid>& classes, std::vector<IndexEntry>* entries) const;
  KvStatus IndexCount(const ReadView& view, Oid index, uint32_t* count) const;
  KvStatus IndexDescriptor(const ReadView& view, Oid index, kvs_key_dsc* dsc, bool* unique) const;

  // ---- Entry-point dictionaries (named by their attribute) ----
  // Creates the dictionary and binds `entries` (the keys of existing
  // instances). NULLOBJID for attribute 0, OBJALREADYEXIST when it exists,
  // IDXKEYEXISTS naming the offending object (in `failing`) on a unique clash.
  // The other entry-point calls answer EPNOTFOUND for an unknown dictionary
  // and KEYTOOLONG for a key above kMaxDictKey bytes (an empty key is valid).
  KvStatus EntryPointCreate(Transaction& txn, Oid attribute, const EntryPointOptions& options,
                            const std::vector<EntryPointEntry>& entries, Oid* failing);
  KvStatus EntryPointDrop(Transaction& txn, Oid attribute);
  // Binds `oids` of `class_id` under `key`. In a unique dictionary a key
  // already bound to another object gives KVS KEYEXISTS naming (in `failing`)
  // the object that could not be bound; those before it stay bound.
  KvStatus EntryPointAdd(Transaction& txn, Oid attribute, const std::string& key, Oid class_id,
                         const std::vector<Oid>& oids, Oid* failing);
  KvStatus EntryPointRemove(Transaction& txn, Oid attribute, const std::string& key, Oid class_id,
                            const std::vector<Oid>& oids);
  // The objects of one entry-point change. The usual change names one object,
  // which is kept in place; more go to the heap.
  class OidList {
   public:
    OidList() = default;
    OidList(std::initializer_list<Oid> oids) { Assign(oids.begin(), oids.size()); }
    OidList(const std::vector<Oid>& oids) { Assign(oids.data(), oids.size()); }  // NOLINT: implicit on purpose

    const Oid* begin() const { return size_ > 1 ? more_.data() : &one_; }
    const Oid* end() const { return begin() + size_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Room for `count` objects (their values unset), replacing the ones held.
    Oid* Resize(size_t count) {
      size_ = count;
      if (count <= 1) {
        more_.clear();
        return &one_;
      }
      more_.resize(count);
      return more_.data();
    }

   private:
    void Assign(const Oid* oids, size_t count) { std::copy(oids, oids + count, Resize(count)); }

    Oid one_ = 0;
    size_t size_ = 0;
    std::vector<Oid> more_;
  };
  struct EntryPointChange {
    bool add = true;  // else remove
    std::string key;
    Oid class_id = 0;
    OidList oids;
  };
  // Applies the changes in order, as EntryPointAdd and EntryPointRemove
  // each. The first failure stops them, names the change in `*failed_change`
  // (and the object, as those calls do, in `*failing`); the changes before it
  // stay.
  KvStatus EntryPointChanges(Transaction& txn, Oid attribute, const std::vector<EntryPointChange>& changes,
                             Oid* failing, size_t* failed_change);
  // Objects bound under `key`, limited to `classes` when not empty, ascending.
  KvStatus EntryPointLookup(const ReadView& view, Oid attribute, const std::string& key,
                            const std::vector<Oid>& classes, std::vector<Oid>* oids) const;
  // Entries with first <= key <= last (absent bound: open), in key order or
  // reversed. KEYNOTFOUND when none. Through a locking view, as IndexScan: the
  // objects listed are locked, and entries a commit removed meanwhile left out.
  KvStatus EntryPointScan(const ReadView& view, Oid attribute, const std::optional<std::string>& first,
                          const std::optional<std::string>& last, bool reverse,
                          const std::vector<Oid>& classes, std::vector<EntryPointEntry>* entries) const;
  KvStatus EntryPointOptionsOf(const ReadView& view, Oid attribute, EntryPointOptions* options) const;

  // ---- Bags (multisets of object identifiers) ----
  KvStatus BagMake(Transaction& txn, uint32_t arity, Oid* bag);
  KvStatus BagUnmake(Transaction& txn, Oid bag);
  KvStatus BagAddItems(Transaction& txn, Oid bag, const std::vector<Oid>& items);
  // KVS OBJNOTINBAG when the item is not in the bag.
  KvStatus BagRemoveItem(Transaction& txn, Oid bag, Oid item);
  KvStatus BagArity(const ReadView& view, Oid bag, uint32_t* arity) const;
  // Items in ascending order, repeated by their multiplicity.
  KvStatus BagItems(const ReadView& view, Oid bag, std::vector<Oid>* items) const;

  // ---- Sorted lists (sets of 32-bit values kept in ascending order) ----
  KvStatus SortedListMake(Transaction& txn, Oid* list);
  KvStatus SortedListUnmake(Transaction& txn, Oid list);
  // KVS ENTRYEXISTS when present.
  KvStatus SortedListInsert(Transaction& txn, Oid list, uint32_t element);
  // KVS ENTRYNOTFOUND when absent.
  KvStatus SortedListDelete(Transaction& txn, Oid list, uint32_t element);
  KvStatus SortedListContains(const ReadView& view, Oid list, uint32_t element, bool* present) const;
  // Up to `max` elements from position `from` (0-based); ENDOFSTREAM when the
  // list ends within them.
  KvStatus SortedListFill(const ReadView& view, Oid list, uint32_t from, uint32_t max,
                          std::vector<uint32_t>* elements) const;
  KvStatus SortedListCount(const ReadView& view, Oid list, uint32_t* count) const;

  // ---- Large values ----
  // kCreate makes a new value from `data` and returns its identifier in *id;
  // kWrite writes `data` at `offset` of value *id (an offset beyond its end:
  // FRAGOUTOFRANGE), cutting it after the written part when `truncate`;
  // kEmpty empties value *id. OBJNOTFOUND for an unknown value, INVOBJSIZE
  // beyond kMaxLargeValue.
  KvStatus WriteLargeValue(Transaction& txn, Oid* id, LargeWriteMode mode, uint64_t offset,
                           const std::string& data, bool truncate);
  // Up to `length` bytes from `offset`. OBJTOOSMALL (a warning) when the part
  // asked for extends past the end: what exists is returned.
  KvStatus ReadLargeValue(const ReadView& view, Oid id, uint64_t offset, uint32_t length, std::string* data,
                          uint64_t* total) const;

  // ---- Stored SQL plans and dependency lists, one per method ----
  // A piece with `total` > 0 starts the method's plan anew; with 0 it is
  // appended, cut at the total the first piece gave. KEYNOTFOUND when there
  // is nothing to append to, INVOBJSIZE for a total beyond kMaxLargeValue.
  KvStatus WriteSqlPlan(Transaction& txn, Oid method, const std::string& piece, uint32_t total);
  // KEYNOTFOUND when the method has no plan.
  KvStatus EraseSqlPlan(Transaction& txn, Oid method);
  // The whole plan; KEYNOTFOUND when none is stored, NOTCOMPILED while
  // pieces are still missing.
  KvStatus ReadSqlPlan(const ReadView& view, Oid method, std::string* plan) const;
  // Replaces the method's dependency list; an empty one clears it
  // (KEYNOTFOUND when there was none).
  KvStatus SetDepends(Transaction& txn, Oid method, const std::vector<Oid>& depends);
  // The methods depending on `object` with identifiers above `after`, at most
  // `max`, ascending; *more tells whether further ones follow.
  KvStatus Dependants(const ReadView& view, Oid object, Oid after, uint32_t max, std::vector<Oid>* methods,
                      bool* more) const;
  // The methods with a dependency list whose plan is missing or unfinished (erased by
  // a schema change), identifiers above `after`, at most `max`, ascending.
  KvStatus MethodsToRecompile(const ReadView& view, Oid after, uint32_t max, std::vector<Oid>* methods,
                              bool* more) const;

  // ---- Statement savepoints ----
  // Marks the transaction's writes so far. Until the mark is kept or rolled
  // back, every write remembers what it replaced, so that RollbackTo undoes
  // the writes made after the mark (locks taken stay). Marks nest: keep or
  // roll back the newest one first.
  KvStatus Savepoint(Transaction& txn, uint64_t* mark);
  void KeepSavepoint(Transaction& txn, uint64_t mark);
  void RollbackTo(Transaction& txn, uint64_t mark);

  struct State;  // opaque outside the engine

 private:
  explicit Store(std::unique_ptr<State> state);
  // The members of a class extent as the view sees them, locking nothing.
  KvStatus ListInstances(const ReadView& view, Oid class_id, std::vector<Oid>* oids) const;

  std::unique_ptr<State> state_;
  ReplayReport replay_report_;
};

}  // namespace kvstore

#endif

// What one client session holds of the object store between calls: its open
// transactions, its version access, and the handles of its bulk reads, bulk
// writes and class enumerations. The registry hands each session its own
// state and, when the session ends, aborts whatever transaction it left open.
//
// What the handles hold is charged to the session's memory budget (and through it
// to the server's); each handle gives its bytes back when it is erased. The data
// that write calls carry into an open transaction is charged to the session's
// transaction budget (and through it to the server's) until the transaction ends.
//
// Threading: a session's state is used only by that session's thread; the
// registry's map is guarded by its own mutex.
#ifndef KVS_OBJECT_SESSION_H
#define KVS_OBJECT_SESSION_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kvbase/status.h"
#include "kvstore/store.h"
#include "memory_budget.h"
#include "server_limits.h"

namespace kvs {

// Handles a session may hold open at once, per kind; past this a start is
// refused rather than let a client grow the server without bound.
constexpr size_t kMaxOpenHandles = 256;
// Room for a section's cut entries that a session keeps between sections at most.
constexpr size_t kMaxSpareSectionBytes = size_t{1} << 20;

enum class SectionKind { kUpdates, kCreations, kEntryPoints, kClasses };

// What applying a section part by part carries from one part to the next.
struct SectionProgress {
  // The bytes of an entry the last part cut short; the next part is joined to them.
  std::string tail;
  // The entry held is read again once it has this many bytes: twice what it had when
  // it was last cut, so that an entry long enough to span many parts is read over a
  // bounded number of times.
  size_t retry_at = 0;
  uint32_t relationship_ops = 0;  // applied so far in the section
  uint64_t relationship_bytes_read = 0;  // of the stored blocks those changes read
  // The class entry open (its identifier read, its end not yet) and the objects its
  // open list has still to bring (0: a list marker or the entry's end comes next).
  bool in_class = false;
  uint32_t class_id = 0;
  uint8_t list_marker = 0;
  uint32_t list_left = 0;
  // The entry-point dictionary open and the attribute it names, once found.
  bool in_dictionary = false;
  uint32_t dictionary = 0;
  bool attribute_found = false;
  uint32_t attribute = 0;
  std::map<uint32_t, uint32_t> entry_point_attributes;  // dictionary -> attribute
};

struct BulkWrite {
  uint32_t transaction = 0;
  int64_t lock_wait_ms = -1;
  bool have_kind = false;
  bool received = false;  // bytes of the section have come: its kind is fixed
  SectionKind kind = SectionKind::kUpdates;
  SectionProgress progress;
  // Set by a failed part, reported by write_many_end.
  bool failed = false;
  uint32_t failing_object = 0;
  uint32_t failure = 0;
  std::string message;
  BudgetCharge charge;  // the cut entry held for the next part
};

struct BulkRead {
  std::string stream;
  size_t position = 0;
  BudgetCharge charge;
};

struct ClassEnumeration {
  std::vector<kvstore::Oid> oids;
  size_t position = 0;
  BudgetCharge charge;
};

struct IndexEnumeration {
  std::vector<kvstore::IndexEntry> entries;
  kvs_key_dsc dsc{};  // in host order
  size_t position = 0;
  BudgetCharge charge;
};

struct EntryPointEnumeration {
  std::vector<kvstore::EntryPointEntry> entries;
  size_t position = 0;
  BudgetCharge charge;
};

struct VersionEnumeration {
  std::vector<kvstore::NamedVersion> versions;
  size_t position = 0;
  BudgetCharge charge;
};

// A SQL plan request being received in pieces and the reply of the last run being
// handed out in the room each exchange offers; a session has one of each at a time.
struct PlanExchangeState {
  std::string request;     // bytes received of the request
  uint32_t expected = 0;   // its total size; 0 when none is being received
  std::string reply;       // the reply of the last run
  size_t delivered = 0;    // bytes of it handed out
  uint32_t object_count = 0;
  uint32_t quota_mb = 0;   // the session's SQL memory quota; 0: none beyond its budget
  BudgetCharge charge;     // what the request and the reply hold
};

// Bytes a scan's results hold in memory, as charged to a budget.
uint64_t HeldBytes(const std::vector<kvstore::Oid>& oids);
uint64_t HeldBytes(const std::vector<kvstore::IndexEntry>& entries);
uint64_t HeldBytes(const std::vector<kvstore::EntryPointEntry>& entries);
uint64_t HeldBytes(const std::vector<kvstore::NamedVersion>& versions);

// The identifiers each user holds without having used them for committed objects, over
// all its sessions (a user that reconnects finds what it left). Threading: any thread.
class IdentifierLedger {
 public:
  // Counts `count` more for `user`; false, with nothing counted, past `limit`.
  bool Take(const std::string& user, uint64_t count, uint64_t limit);
  // Counts `count` of them used (or given back).
  void Give(const std::string& user, uint64_t count);

 private:
  std::mutex mutex_;
  std::map<std::string, uint64_t> unused_;
};

// The server-wide shares a session draws on; a null member: none.
struct SessionShares {
  Budget* memory = nullptr;        // what sessions hold between calls
  Budget* transactions = nullptr;  // what open transactions' write calls carried
  IdentifierLedger* identifiers = nullptr;
};

class ObjectSession {
 public:
  // `shares` are the server's, `user` the session's user (whose identifiers are
  // counted together), `limits` the server's.
  ObjectSession(kvstore::Store& store, const SessionShares& shares, const ServerLimits& limits,
                const std::string& user = std::string());
  ~ObjectSession();

  // The open transaction `id` of this session, or null.
  std::shared_ptr<kvstore::Transaction> Transaction(uint32_t id);
  void Adopt(std::shared_ptr<kvstore::Transaction> txn);
  // Forgets a transaction the store has ended (committed or aborted). One that was a
  // deadlock's victim leaves its place among the transactions to the session's next.
  void Forget(uint32_t id);
  // The place the session's next transaction takes among the transactions (see
  // Store::Begin): that of its last deadlock victim since, once, else 0 (its own).
  uint64_t NextTransactionOrder();
  void AbortAll();
  // Identifiers of this session's open transactions, ascending.
  std::vector<uint32_t> TransactionIds() const;

  // Counts `count` new identifiers for transaction `id`: KVS QUOTAEXCEEDED, with
  // nothing counted, when the transaction or the session's user would pass its cap.
  KvStatus CountIdentifiers(uint32_t id, uint32_t count);
  // Transaction `id` committed having created `created` objects: that many of the
  // identifiers it took count as used.
  void Committed(uint32_t id, uint64_t created);

  // Counts `bytes` of data a write call carries into transaction `id` until the
  // transaction ends: KVS QUOTAEXCEEDED, with nothing counted, past the session's
  // transaction budget or the server's.
  KvStatus ChargeTransactionData(uint32_t id, uint64_t bytes);
  uint64_t transaction_bytes() const { return transaction_budget_.used(); }
  // Marks transaction `id` as one that may hold changes (a call that may write reached it,
  // as the write calls that charge their data do). Its commit then needs a writer.
  void NoteWrites(uint32_t id);
  bool MayHoldWrites(uint32_t id) const { return transaction_data_.count(id) != 0; }

  const ServerLimits& limits() const { return limits_; }
  SessionBudget& budget() { return budget_; }

  // Starts a version access (ending the one open before); the store keeps
  // the versions of its time until it ends, or the session does.
  KvStatus StartVersionAccess(kvstore::LTime asked, kvstore::LTime* granted);
  void EndVersionAccess();

  // The time of the session's last commit, whose versions the store keeps (it
  // committed with them kept) so that a name given to that commit binds its state:
  // until the session names it, commits again, begins a transaction or ends.
  void KeepCommitTime(kvstore::LTime time);
  // The kept commit time, 0 when none.
  kvstore::LTime KeptCommitTime() const { return kept_commit_time_; }
  void EndKeptCommitTime();

  // Handle tables. New() answers false when the table is full.
  template <typename T>
  struct Table {
    std::map<uint32_t, T> items;
    uint32_t next = 1;
    Budget* budget = nullptr;  // what the items' charges draw on
    // A new item whose charge draws on the table's budget; false when the table is full.
    bool New(uint32_t* handle, T** item) {
      if (items.size() >= kMaxOpenHandles) return false;
      while (next == 0 || next == 0xFFFFFFFFu || items.count(next) != 0) ++next;
      *handle = next++;
      *item = &items[*handle];
      (*item)->charge = BudgetCharge(budget);
      return true;
    }
    // A new item holding `bytes`: KVS INVCAPACITY when the table is full,
    // QUOTAEXCEEDED when the bytes pass the budget (nothing opened either way).
    KvStatus Open(uint64_t bytes, uint32_t* handle, T** item) {
      if (!New(handle, item)) return KV_STS_WITH_SEV(STS_KVS_INVCAPACITY, KV_SEV_ERROR);
      if ((*item)->charge.Grow(bytes)) return STS_SS_NORMAL;
      Erase(*handle);
      return STS_KVS_QUOTAEXCEEDED;
    }
    T* Find(uint32_t handle) {
      auto it = items.find(handle);
      return it == items.end() ? nullptr : &it->second;
    }
    void Erase(uint32_t handle) { items.erase(handle); }
  };

  Table<BulkWrite> bulk_writes;
  // The room of a finished section's cut entries, kept for the next section so that
  // its parts are joined in memory already touched (up to kMaxSpareSectionBytes: it
  // is charged to no budget).
  std::string spare_section_bytes;
  Table<BulkRead> bulk_reads;
  Table<ClassEnumeration> class_enums;
  Table<VersionEnumeration> version_enums;
  Table<IndexEnumeration> index_enums;
  Table<EntryPointEnumeration> entry_point_enums;
  Table<ClassEnumeration> bag_enums;  // items of a bag, in order
  PlanExchangeState plan;

 private:
  // The data charge of transaction `id`, made on first use.
  BudgetCharge& TransactionData(uint32_t id);

  kvstore::Store& store_;
  const ServerLimits limits_;
  const std::string user_;
  IdentifierLedger* ledger_;
  SessionBudget budget_;
  SessionBudget transaction_budget_;
  std::map<uint32_t, std::shared_ptr<kvstore::Transaction>> transactions_;
  std::map<uint32_t, uint64_t> identifiers_;  // new identifiers per open transaction
  std::map<uint32_t, BudgetCharge> transaction_data_;  // per open transaction
  bool version_access_ = false;
  kvstore::LTime version_time_ = 0;
  kvstore::LTime kept_commit_time_ = 0;  // 0: none
  uint64_t victim_order_ = 0;            // 0: no deadlock victim since the last Begin
};

class ObjectSessions {
 public:
  // The state of the session identified by `key`, made on first use with the
  // server's shares and limits, for `user`.
  ObjectSession& Of(const void* key, kvstore::Store& store, const SessionShares& shares, const ServerLimits& limits,
                    const std::string& user = std::string());
  // Counts the identifiers that every session's user holds unused.
  IdentifierLedger& identifiers() { return identifiers_; }
  // Ends the session's state, aborting its open transactions.
  void End(const void* key);
  // The state of `key`, or null when it has none yet. Only the session's own
  // thread may use what it points to.
  ObjectSession* Find(const void* key);
  void EndAll();

 private:
  std::mutex mutex_;
  std::map<const void*, std::unique_ptr<ObjectSession>> sessions_;
  IdentifierLedger identifiers_;
};

}  // namespace kvs

#endif

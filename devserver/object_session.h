// What one client session holds of the object store between calls: its open
// transactions, its version access, and the handles of its bulk reads, bulk
// writes and class enumerations. The registry hands each session its own
// state and, when the session ends, aborts whatever transaction it left open.
//
// What the handles hold is charged to the session's memory budget (and through it
// to the server's); each handle gives its bytes back when it is erased.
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

class ObjectSession {
 public:
  // `server_budget` is the server's memory budget (null: none); `limits` the server's.
  ObjectSession(kvstore::Store& store, Budget* server_budget, const ServerLimits& limits);
  ~ObjectSession();

  // The open transaction `id` of this session, or null.
  std::shared_ptr<kvstore::Transaction> Transaction(uint32_t id);
  void Adopt(std::shared_ptr<kvstore::Transaction> txn);
  // Forgets a transaction the store has ended (committed or aborted).
  void Forget(uint32_t id);
  void AbortAll();
  // Identifiers of this session's open transactions, ascending.
  std::vector<uint32_t> TransactionIds() const;

  // Counts `count` new identifiers for transaction `id`: KVS QUOTAEXCEEDED, with
  // nothing counted, when the transaction or the session would pass its cap.
  KvStatus CountIdentifiers(uint32_t id, uint32_t count);

  const ServerLimits& limits() const { return limits_; }
  SessionBudget& budget() { return budget_; }

  // Starts a version access (ending the one open before); the store keeps
  // the versions of its time until it ends, or the session does.
  KvStatus StartVersionAccess(kvstore::LTime asked, kvstore::LTime* granted);
  void EndVersionAccess();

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
  kvstore::Store& store_;
  const ServerLimits limits_;
  SessionBudget budget_;
  std::map<uint32_t, std::shared_ptr<kvstore::Transaction>> transactions_;
  std::map<uint32_t, uint64_t> identifiers_;  // new identifiers per open transaction
  uint64_t session_identifiers_ = 0;          // over the session's life
  bool version_access_ = false;
  kvstore::LTime version_time_ = 0;
};

class ObjectSessions {
 public:
  // The state of the session identified by `key`, made on first use with the
  // server's memory budget and limits.
  ObjectSession& Of(const void* key, kvstore::Store& store, Budget* server_budget, const ServerLimits& limits);
  // Ends the session's state, aborting its open transactions.
  void End(const void* key);
  // The state of `key`, or null when it has none yet. Only the session's own
  // thread may use what it points to.
  ObjectSession* Find(const void* key);
  void EndAll();

 private:
  std::mutex mutex_;
  std::map<const void*, std::unique_ptr<ObjectSession>> sessions_;
};

}  // namespace kvs

#endif

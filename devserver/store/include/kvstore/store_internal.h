// What the parts of the Store share: its state, a transaction's write set, the
// keys of the main table and the row helpers. Not for users of the store.
#ifndef KVSTORE_STORE_INTERNAL_H
#define KVSTORE_STORE_INTERNAL_H

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "kvstore/store.h"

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
// Index table rows: key bytes, u32 oid (big-endian) -> u32 class.
// Entry-point table rows: key bytes, u32 class, u32 oid (big-endian) -> (empty).
std::string MainKey(char tag);
std::string MainKey(char tag, uint32_t a);
std::string MainKey(char tag, uint32_t a, uint32_t b);
std::string MainKey(char tag, uint32_t a, std::string_view tail);
std::string Le32Value(uint32_t v);
bool ParseLe32Value(const std::string& s, uint32_t* v);

struct TableRef {
  TableKind kind;
  uint32_t id;
  bool operator<(const TableRef& o) const { return kind != o.kind ? kind < o.kind : id < o.id; }
};
constexpr TableRef kMainTable{TableKind::kMain, 0};

using WriteSet = std::map<std::string, std::optional<std::string>, KeyLess>;

struct Transaction::Data {
  uint32_t id = 0;
  LTime read_time = 0;
  ClientInfo client;
  std::atomic<bool> aborted{false};
  bool open = true;  // guarded by State::mu
  // Per table, in table order, so the main table (which creates indexes and
  // entry-point dictionaries) is written first.
  std::map<TableRef, WriteSet> writes;
  std::map<TableRef, std::shared_ptr<const KeyOrder>> orders;  // keeps write-set orders alive
  std::atomic<uint32_t> reads{0}, write_count{0}, creates{0}, deletes{0};
};

// Where a read looks: the transaction's write set (may be null) over the
// committed state at `time`.
struct Resolved {
  Transaction::Data* txn;
  LTime time;
};

struct Store::State {
  StoreOptions options;
  std::unique_ptr<Journal> journal;
  LockManager locks;

  std::mutex commit_mu;          // serialises journal appends; taken before mu
  mutable std::shared_mutex mu;  // everything below
  std::map<TableRef, std::unique_ptr<VersionedTable>> tables;
  std::map<TableRef, std::shared_ptr<const KeyOrder>> orders;
  LTime last_time = 0;
  Oid next_oid = 1;
  uint32_t next_txn = 1;
  bool enabled = true;
  std::map<uint32_t, std::shared_ptr<Transaction>> active;

  // ---- REQUIRES: mu held (shared at least) ----
  // The order of a table: main bytes, entry points suffixed, indexes by their
  // descriptor. Null for an index never created.
  std::shared_ptr<const KeyOrder> OrderOf(TableRef table) const;
  KvStatus Resolve(const ReadView& view, Resolved* out) const;
  // The row as `at` sees it.
  std::optional<std::string> Get(const Resolved& at, TableRef table, const std::string& key) const;
  // Present rows from `from` while `in_range` holds, in table order.
  std::vector<std::pair<std::string, std::string>> Scan(
      const Resolved& at, TableRef table, const std::string& from,
      const std::function<bool(const std::string&)>& in_range) const;
  std::vector<std::pair<std::string, std::string>> ScanPrefix(const Resolved& at, TableRef table,
                                                              const std::string& prefix) const;
  // A view of `txn` over the newest committed state (writes check with it).
  Resolved Latest(Transaction::Data* txn) const { return Resolved{txn, last_time}; }

  // ---- REQUIRES: mu held exclusively ----
  KvStatus CheckOpen(const Transaction::Data& txn) const;
  void Put(Transaction::Data& txn, TableRef table, const std::string& key, std::optional<std::string> value);
  // Checks the whole record so that it is applied whole or not at all: times
  // only grow, main-table keys have their tags' shapes, every index row has a
  // valid descriptor (from before or from this record, returned in
  // `new_orders`), and rows are long enough for their suffixes.
  // REQUIRES: mu held (shared at least).
  bool CheckRecord(const JournalRecord& record,
                   std::map<TableRef, std::shared_ptr<const KeyOrder>>* new_orders) const;
  // Applies a committed record; false (and nothing applied) when the check
  // refuses it (only a damaged journal holds such records).
  bool ApplyRecord(const JournalRecord& record);
  Oid AllocateOne() { return next_oid++; }

  // Appends `ops` as one commit at a new logical time and applies them.
  // REQUIRES: commit_mu held, mu not held.
  KvStatus CommitOps(std::vector<JournalOp> ops, LTime* commit_time);
  // Takes `oid`'s lock for `txn`; a deadlock aborts the transaction.
  // REQUIRES: neither lock held.
  KvStatus LockForTxn(Transaction& txn, Oid oid, LockMode mode, int64_t wait_ms);
  void AbortLocked(Transaction::Data& txn);  // REQUIRES: mu held exclusively
};

// Narrows a fixed or error code to the severity "error" for messages that have
// none of their own.
inline KvStatus AsError(KvStatus code) { return KV_STS_WITH_SEV(code, KV_SEV_ERROR); }

}  // namespace kvstore

#endif

// Per-session object-store state and its registry.
#include "object_session.h"

#include <algorithm>

namespace kvs {

// Takes the whole count or nothing. Comparing with `limit - count` avoids overflow in the sum: at
// a limit of 100 with 70 unused, 30 more pass and 31 are refused.
bool IdentifierLedger::Take(const std::string& user, uint64_t count, uint64_t limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t& unused = unused_[user];
  if (count > limit || unused > limit - count) return false;
  unused += count;
  return true;
}

void IdentifierLedger::Give(const std::string& user, uint64_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = unused_.find(user);
  if (it == unused_.end()) return;
  // Clamped so that giving back more than is counted ends at 0 instead of wrapping to a huge
  // number that would block the user.
  it->second -= std::min(it->second, count);
  if (it->second == 0) unused_.erase(it);
}

ObjectSession::ObjectSession(kvstore::Store& store, const SessionShares& shares, const ServerLimits& limits,
                             const std::string& user)
    : store_(store),
      limits_(limits),
      user_(user),
      ledger_(shares.identifiers),
      budget_(shares.memory, limits.session_budget_bytes),
      transaction_budget_(shares.transactions, limits.transaction_budget_bytes) {
  // These tables and the plan's charge point at this object's own `budget_`, so they must let go
  // of their charges before it is destroyed.
  bulk_writes.budget = &budget_;
  bulk_reads.budget = &budget_;
  class_enums.budget = &budget_;
  version_enums.budget = &budget_;
  index_enums.budget = &budget_;
  entry_point_enums.budget = &budget_;
  bag_enums.budget = &budget_;
  plan.charge = BudgetCharge(&budget_);
}

// The handles go before the budget they are charged to.
ObjectSession::~ObjectSession() {
  // Ends what the session still holds in the store: its open transactions, its version access and
  // its kept commit time.
  AbortAll();
  EndVersionAccess();
  EndKeptCommitTime();
  bulk_writes.items.clear();
  bulk_reads.items.clear();
  class_enums.items.clear();
  version_enums.items.clear();
  index_enums.items.clear();
  entry_point_enums.items.clear();
  bag_enums.items.clear();
  plan.charge.Reset();
}

// The store decides whether a transaction is still open; the map here may lag behind. The caller's
// shared pointer keeps the object alive even if the session forgets it later.
std::shared_ptr<kvstore::Transaction> ObjectSession::Transaction(uint32_t id) {
  auto it = transactions_.find(id);
  if (it == transactions_.end()) return nullptr;
  // An administrator may have aborted it from outside meanwhile.
  if (store_.FindTransaction(id) == nullptr) {
    Forget(id);
    return nullptr;
  }
  return it->second;
}

void ObjectSession::Adopt(std::shared_ptr<kvstore::Transaction> txn) {
  const uint32_t id = txn->id();
  transactions_[id] = std::move(txn);
}

// Drops the session's records without aborting anything in the store. The identifier count goes
// too, so Committed has to be called before this for the same id.
void ObjectSession::Forget(uint32_t id) {
  const auto it = transactions_.find(id);
  if (it != transactions_.end() && it->second->deadlock_victim()) {
    const uint64_t order = it->second->order();
    // Keeps the smallest order among the victims, with 0 meaning none: victims of order 12 and 7
    // leave 7.
    victim_order_ = victim_order_ == 0 ? order : std::min(victim_order_, order);
  }
  transactions_.erase(id);
  identifiers_.erase(id);
  transaction_data_.erase(id);
}

// Hands out the remembered victim order once and resets it; 0 means there was no victim.
uint64_t ObjectSession::NextTransactionOrder() {
  // Victims the client has not aborted on its side yet count too.
  for (const uint32_t id : TransactionIds()) {
    // Forget erases from `transactions_`, so the loop runs over a copy of the ids.
    if (store_.FindTransaction(id) == nullptr) Forget(id);
  }
  const uint64_t order = victim_order_;
  victim_order_ = 0;
  return order;
}

std::vector<uint32_t> ObjectSession::TransactionIds() const {
  std::vector<uint32_t> ids;
  for (const auto& [id, txn] : transactions_) ids.push_back(id);
  return ids;
}

KvStatus ObjectSession::CountIdentifiers(uint32_t id, uint32_t count) {
  uint64_t& of_transaction = identifiers_[id];
  // The transaction's limit is tested first, so a request it refuses takes nothing from the user's
  // ledger. The transaction's count grows only after both agree. With a limit of 1000 and 990
  // counted, 10 more pass and 11 do not.
  if (of_transaction + count > limits_.ids_per_transaction ||
      (ledger_ != nullptr && !ledger_->Take(user_, count, limits_.unused_ids_per_user))) {
    return STS_KVS_QUOTAEXCEEDED;
  }
  of_transaction += count;
  return STS_SS_NORMAL;
}

// Gives back the identifiers that became objects, at most as many as this transaction took: 40
// taken and 25 created return 25, and 15 stay counted against the user. The transaction's own
// count is not reduced, so call this once per commit.
void ObjectSession::Committed(uint32_t id, uint64_t created) {
  const auto it = identifiers_.find(id);
  if (it != identifiers_.end() && ledger_ != nullptr) ledger_->Give(user_, std::min(it->second, created));
}

KvStatus ObjectSession::ChargeTransactionData(uint32_t id, uint64_t bytes) {
  return TransactionData(id).Grow(bytes) ? STS_SS_NORMAL : STS_KVS_QUOTAEXCEEDED;
}

// The lookup is the whole effect: it makes an entry for the transaction if there is none, without
// charging any bytes.
void ObjectSession::NoteWrites(uint32_t id) { TransactionData(id); }

BudgetCharge& ObjectSession::TransactionData(uint32_t id) {
  // try_emplace leaves an existing charge in place, so the bytes of successive calls add up in one
  // charge per transaction.
  return transaction_data_.try_emplace(id, &transaction_budget_).first->second;
}

uint64_t HeldBytes(const std::vector<kvstore::Oid>& oids) { return sizeof(kvstore::Oid) * oids.size(); }

// Counts each entry's struct plus its key length, so an entry with a 20-byte key adds 20 to its
// fixed size. Spare capacity is not counted.
uint64_t HeldBytes(const std::vector<kvstore::IndexEntry>& entries) {
  uint64_t bytes = 0;
  for (const kvstore::IndexEntry& entry : entries) bytes += sizeof entry + entry.key.size();
  return bytes;
}

uint64_t HeldBytes(const std::vector<kvstore::EntryPointEntry>& entries) {
  uint64_t bytes = 0;
  for (const kvstore::EntryPointEntry& entry : entries) bytes += sizeof entry + entry.key.size();
  return bytes;
}

uint64_t HeldBytes(const std::vector<kvstore::NamedVersion>& versions) {
  uint64_t bytes = 0;
  for (const kvstore::NamedVersion& version : versions) bytes += sizeof version + version.name.size();
  return bytes;
}

KvStatus ObjectSession::StartVersionAccess(kvstore::LTime asked, kvstore::LTime* granted) {
  const KvStatus status = store_.StartVersionAccess(asked, granted);
  if (!KV_STS_SUCCESS(status)) return status;
  // The old access ends only after the new one is granted, so a refused request leaves the
  // session's current access as it was.
  EndVersionAccess();
  version_access_ = true;
  // The granted time is kept, not the one asked for, because EndVersionAccess must name it to the
  // store.
  version_time_ = *granted;
  return status;
}

void ObjectSession::EndVersionAccess() {
  if (!version_access_) return;
  store_.EndVersionAccess(version_time_);
  version_access_ = false;
}

// The session takes over ending this time's version access in the store. It holds one such time,
// so an earlier one is ended first; 0 stands for none.
void ObjectSession::KeepCommitTime(kvstore::LTime time) {
  EndKeptCommitTime();
  kept_commit_time_ = time;
}

void ObjectSession::EndKeptCommitTime() {
  if (kept_commit_time_ == 0) return;
  store_.EndVersionAccess(kept_commit_time_);
  kept_commit_time_ = 0;
}

// Bypasses Forget, so no victim order is recorded, and identifiers already taken stay counted in
// the user's ledger.
void ObjectSession::AbortAll() {
  for (auto& [id, txn] : transactions_) store_.Abort(*txn);
  transactions_.clear();
  identifiers_.clear();
  transaction_data_.clear();
}

// The first call for a key fixes the store, shares, limits and user; later calls return the same
// session and ignore those arguments. The reference holds until End or EndAll removes the key.
ObjectSession& ObjectSessions::Of(const void* key, kvstore::Store& store, const SessionShares& shares,
                                  const ServerLimits& limits, const std::string& user) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& slot = sessions_[key];
  if (slot == nullptr) {
    SessionShares with_ledger = shares;
    // Without a ledger from the caller, the registry's own is used, so all such sessions of one
    // user draw on the same count.
    if (with_ledger.identifiers == nullptr) with_ledger.identifiers = &identifiers_;
    slot = std::make_unique<ObjectSession>(store, with_ledger, limits, user);
  }
  return *slot;
}

// The lock covers only the lookup. The caller must make sure the session is not ended while it
// uses the pointer.
ObjectSession* ObjectSessions::Find(const void* key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sessions_.find(key);
  return it == sessions_.end() ? nullptr : it->second.get();
}

void ObjectSessions::End(const void* key) {
  std::unique_ptr<ObjectSession> ended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sessions_.find(key);
    if (it == sessions_.end()) return;
    // Once out of the map, the session can't be found by other threads while it is being torn
    // down.
    ended = std::move(it->second);
    sessions_.erase(it);
  }
  // Aborted outside the registry's lock: an abort may wait for the store.
  ended.reset();
}

void ObjectSessions::EndAll() {
  std::map<const void*, std::unique_ptr<ObjectSession>> ended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // `ended` is declared outside the locked block, so the sessions are destroyed, and their
    // transactions aborted, after the lock is released.
    ended.swap(sessions_);
  }
}

}  // namespace kvs

// Per-session object-store state and its registry.
#include "object_session.h"

namespace kvs {

// Keeps each session's open transactions and version access, and ends both when the session's
// state is destroyed. The registry maps a key to that state under its mutex, but destroys ended
// states only after releasing it.
ObjectSession::~ObjectSession() {
  AbortAll();
  EndVersionAccess();
}

std::shared_ptr<kvstore::Transaction> ObjectSession::Transaction(uint32_t id) {
  auto it = transactions_.find(id);
  if (it == transactions_.end()) return nullptr;
  // An administrator may have aborted it from outside meanwhile.
  if (store_.FindTransaction(id) == nullptr) {
    // Dropping the stale entry makes this and later lookups answer null, as for an unknown
    // identifier.
    transactions_.erase(it);
    return nullptr;
  }
  return it->second;
}

void ObjectSession::Adopt(std::shared_ptr<kvstore::Transaction> txn) {
  const uint32_t id = txn->id();
  transactions_[id] = std::move(txn);
}

void ObjectSession::Forget(uint32_t id) { transactions_.erase(id); }

KvStatus ObjectSession::StartVersionAccess(kvstore::LTime asked, kvstore::LTime* granted) {
  const KvStatus status = store_.StartVersionAccess(asked, granted);
  if (!KV_STS_SUCCESS(status)) return status;
  // The old access ends only once the new one is granted, so a refused request leaves it open. It
  // must end before version_time_ is overwritten, since that time is what the store is told to
  // release.
  EndVersionAccess();
  version_access_ = true;
  version_time_ = *granted;
  return status;
}

void ObjectSession::EndVersionAccess() {
  // Makes a repeated call harmless, as when the destructor follows an explicit end.
  if (!version_access_) return;
  store_.EndVersionAccess(version_time_);
  version_access_ = false;
}

void ObjectSession::AbortAll() {
  for (auto& [id, txn] : transactions_) store_.Abort(*txn);
  transactions_.clear();
}

ObjectSession& ObjectSessions::Of(const void* key, kvstore::Store& store) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& slot = sessions_[key];
  if (slot == nullptr) slot = std::make_unique<ObjectSession>(store);
  return *slot;
}

void ObjectSessions::End(const void* key) {
  std::unique_ptr<ObjectSession> ended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sessions_.find(key);
    if (it == sessions_.end()) return;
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
    // The swap empties the registry under the lock; the sessions are destroyed, and their
    // transactions aborted, when `ended` leaves scope after the lock is released.
    ended.swap(sessions_);
  }
}

}  // namespace kvs

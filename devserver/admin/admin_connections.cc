// The list of connected clients, and the operations that list them and cut
// them off.
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "admin_state.h"
#include "kvs_errors.h"
#include "operations.h"
#include "server.h"

namespace kvs {

namespace {

// Copies a text into a fixed field, cut to leave its NUL.
template <size_t N>
void PutField(char (&field)[N], const std::string& text) {
  // A text of 20 characters in a field of 16 is cut to 15, with the NUL at index 15. Bytes past
  // the NUL are not touched, so List hands in a zeroed record.
  const size_t length = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

// A field sent by a client may lack its NUL; strnlen stops at N, so the read stays inside the
// field.
template <size_t N>
std::string FieldOf(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// An empty or zero selector field matches every entry, and the fields that are given must all
// match. Host names compare without regard to case, user names exactly.
bool Matches(const ConnectionRegistry::Entry& entry, const kvs_conn_info& selector) {
  const std::string node = FieldOf(selector.node);
  const std::string user = FieldOf(selector.user);
  return (node.empty() || strcasecmp(node.c_str(), entry.host.c_str()) == 0) && (user.empty() || user == entry.user) &&
         (selector.pid == 0 || selector.pid == entry.pid) &&
         (selector.tran_id == 0 || selector.tran_id == entry.transaction);
}

// Swapping bytes is its own inverse, so the same function serves the records going out and the
// selector coming in.
void SwapWords(kvs_conn_info* record) {
  for (uint32_t* word : {&record->pid, &record->calls, &record->tran_id, &record->blocked_by}) {
    *word = __builtin_bswap32(*word);
  }
}

// (records, capacity in records, -> count). Those who may not reach other users'
// sessions see their own user's only.
KvStatus ConnEnum(ServerCall& call) {
  uint32_t size = 0;
  call.Bytes(0, &size);
  // The smaller of what the caller asks for and what its block holds: 50 asked with room for 10
  // gives 10, and a block smaller than one record gives 0.
  const size_t capacity = std::min<size_t>(call.Value(1), size / sizeof(kvs_conn_info));
  uint32_t total = 0;
  std::vector<kvs_conn_info> records = call.server.administration().connections.List(
      capacity, call.MayActForOthers() ? std::string() : call.session.user, &total);
  if (call.foreign()) {
    for (kvs_conn_info& record : records) SwapWords(&record);
  }
  // An empty list still clears the caller's block.
  static const kvs_conn_info kNone{};
  call.SetBytes(0, records.empty() ? &kNone : records.data(), records.size() * sizeof(kvs_conn_info));
  // The count can exceed the records sent, which is how a caller sees that its block was too
  // small.
  call.SetInt(2, total);
  return kSuccess;
}

// (selector record). A selector that names nothing would cut every client off:
// it is refused.
KvStatus ConnKill(ServerCall& call) {
  uint32_t size = 0;
  const uint8_t* bytes = call.Bytes(0, &size);
  if (bytes == nullptr || size < sizeof(kvs_conn_info)) return Failure(STS_KVS_NULLPTR);
  kvs_conn_info selector;
  // The argument is a plain byte pointer with no promise of alignment, so it is copied rather than
  // cast.
  std::memcpy(&selector, bytes, sizeof(selector));
  if (call.foreign()) SwapWords(&selector);
  if (selector.node[0] == '\0' && selector.user[0] == '\0' && selector.pid == 0 && selector.tran_id == 0) {
    return Failure(STS_KVS_NOSUCHNODE);
  }
  // The session's address is compared with the keys given to Add, so the caller is spared only if
  // its session was registered under that same address.
  const uint32_t killed = call.server.administration().connections.Kill(selector, &call.session);
  call.server.log().Line("Connections cut off by " + call.session.user + " on " + call.session.host + ": " +
                         std::to_string(killed));
  return killed > 0 ? kSuccess : Failure(STS_KVS_NOSUCHNODE);
}

}  // namespace

// A key must be removed before it is added again: otherwise its old sequence stays in order_ and
// List shows the client twice.
void ConnectionRegistry::Add(const void* key, int socket, const std::string& host, const std::string& user,
                             uint32_t pid) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry entry;
  entry.socket = socket;
  entry.host = host;
  entry.user = user;
  entry.pid = pid;
  const uint64_t sequence = next_++;
  order_[sequence] = key;
  entries_[key] = {sequence, entry};
}

// Kill uses the stored socket under this mutex, so an entry has to go before its descriptor is
// closed; a reused number could otherwise cut off another connection. An unknown key is ignored.
void ConnectionRegistry::Remove(const void* key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  order_.erase(it->second.first);
  entries_.erase(it);
}

void ConnectionRegistry::CallStarted(const void* key, const char* function) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  ++it->second.second.calls;
  it->second.second.function = function;
}

void ConnectionRegistry::CallEnded(const void* key, uint32_t transaction) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  it->second.second.function.clear();
  it->second.second.transaction = transaction;
}

// Entries are keyed by session, so all are searched. One that has already moved on to another
// transaction keeps it.
void ConnectionRegistry::TransactionEnded(uint32_t transaction) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [key, entry] : entries_) {
    if (entry.second.transaction == transaction) entry.second.transaction = 0;
  }
}

std::vector<kvs_conn_info> ConnectionRegistry::List(size_t capacity, const std::string& only_user,
                                                    uint32_t* total) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<kvs_conn_info> records;
  *total = 0;
  for (const auto& [sequence, key] : order_) {
    const Entry& entry = entries_.at(key).second;
    if (!only_user.empty() && entry.user != only_user) continue;
    ++*total;
    // Goes on rather than stopping, because the total must count the rest: 12 clients with a
    // capacity of 10 give 10 records and a total of 12.
    if (records.size() >= capacity) continue;
    kvs_conn_info record{};
    PutField(record.node, entry.host);
    PutField(record.user, entry.user);
    PutField(record.function, entry.function);
    record.pid = entry.pid;
    record.calls = entry.calls;
    record.tran_id = entry.transaction;
    records.push_back(record);
  }
  return records;
}

uint32_t ConnectionRegistry::Kill(const kvs_conn_info& selector, const void* asker) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t killed = 0;
  // shutdown leaves the descriptor open and the entry in the map until Remove, so a second Kill
  // before then counts the same client again.
  for (auto& [key, slot] : entries_) {
    if (key == asker || !Matches(slot.second, selector)) continue;
    // The session reads end of file and ends, aborting what it left open.
    ::shutdown(slot.second.socket, SHUT_RDWR);
    ++killed;
  }
  return killed;
}

void RegisterConnectionOperations(OperationTable* table) {
  table->Set(kvrpc::kOp_kvs_conn_enum, &ConnEnum);
  table->Set(kvrpc::kOp_kvs_conn_kill, &ConnKill);
}

}  // namespace kvs

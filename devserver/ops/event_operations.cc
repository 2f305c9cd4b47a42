// Events: subscriptions, notifications and waits between the sessions of one server.
//
// Each server has one board of subscribers. A subscriber holds the events it asked for
// and those signalled to it since its last wait; a notification from any session adds the
// signalled events to every subscriber that asked for them and wakes the waiters. A
// session's subscription ends when it unsubscribes or when its thread ends (a session
// runs on a thread of its own), so a departed client never keeps a place on the board.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "kvs_errors.h"
#include "operations.h"
#include "server.h"

namespace kvs {

namespace {

// Longest single wait (milliseconds). A longer time-out is answered as a time-out after
// this long, so that no client holds its session thread, and with it the server's stop,
// for longer.
constexpr uint32_t kMaxEventWaitMs = 60000;

struct Subscriber {
  uint64_t wanted = 0;   // events subscribed to
  uint64_t pending = 0;  // signalled and not yet collected by a wait
};

class EventBoard {
 public:
  KvStatus Subscribe(const void* session, uint64_t events) {
    if (events == 0) return STS_KVS_REGISTEREVTFAIL;
    std::lock_guard<std::mutex> lock(mutex_);
    subscribers_[session].wanted |= events;
    return kSuccess;
  }

  KvStatus Unsubscribe(const void* session) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (subscribers_.erase(session) == 0) return STS_KVS_NOEVTACTIVE;
    // A wait of this session cannot be running (it is the caller), but be plain about it.
    arrived_.notify_all();
    return kSuccess;
  }

  void Notify(uint64_t events) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int bit = 0; bit < 64; ++bit) {
      if ((events >> bit) & 1) ++triggers_[bit];
    }
    for (auto& [session, subscriber] : subscribers_) subscriber.pending |= events & subscriber.wanted;
    arrived_.notify_all();
  }

  // Ends every wait, and every wait begun from now on, as a lost connection.
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    arrived_.notify_all();
  }

  // The events signalled to the session, waiting up to `timeout_ms` for the first.
  KvStatus Wait(const void* session, uint32_t timeout_ms, uint64_t* events) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min(timeout_ms, kMaxEventWaitMs));
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (closed_) return STS_KVS_DISCONNECT;
      auto it = subscribers_.find(session);
      if (it == subscribers_.end()) return STS_KVS_NOEVTACTIVE;
      if (it->second.pending != 0) {
        *events = it->second.pending;
        it->second.pending = 0;
        return kSuccess;
      }
      if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout) {
        it = subscribers_.find(session);
        if (it == subscribers_.end()) return STS_KVS_NOEVTACTIVE;
        if (it->second.pending == 0) return STS_KVS_EVTTIMEOUT;
      }
    }
  }

  void Forget(const void* session) {
    std::lock_guard<std::mutex> lock(mutex_);
    subscribers_.erase(session);
  }

  // Every event that was signalled or is subscribed to, in event order.
  std::vector<EventActivity> Activity() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<EventActivity> rows;
    for (uint32_t bit = 0; bit < 64; ++bit) {
      uint32_t subscribers = 0;
      for (const auto& [session, subscriber] : subscribers_) subscribers += (subscriber.wanted >> bit) & 1;
      if (triggers_[bit] == 0 && subscribers == 0) continue;
      rows.push_back({bit, triggers_[bit], subscribers});
    }
    return rows;
  }

 private:
  uint32_t triggers_[64] = {};
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::map<const void*, Subscriber> subscribers_;
  bool closed_ = false;  // the server is stopping
};

// The board of each server of the process. Boards are kept for the life of the process
// (they are small and empty once their sessions are gone), so a session thread that ends
// late never meets a destroyed board.
// A stopped server's board is dropped, so that a later server at the same address starts
// with a fresh one.
struct BoardRegistry {
  std::mutex mutex;
  std::map<const Server*, std::shared_ptr<EventBoard>> boards;
};

BoardRegistry& Boards() {
  static auto* registry = new BoardRegistry;
  return *registry;
}

std::shared_ptr<EventBoard> BoardOf(const Server* server) {
  BoardRegistry& registry = Boards();
  std::lock_guard<std::mutex> lock(registry.mutex);
  std::shared_ptr<EventBoard>& board = registry.boards[server];
  if (board == nullptr) board = std::make_shared<EventBoard>();
  return board;
}

// Ends the subscription of the session that runs on this thread when the thread ends.
class SessionSubscription {
 public:
  ~SessionSubscription() {
    if (board_ != nullptr) board_->Forget(session_);
  }
  void Remember(std::shared_ptr<EventBoard> board, const void* session) {
    if (board_ != nullptr && board_ != board) board_->Forget(session_);
    board_ = std::move(board);
    session_ = session;
  }

 private:
  std::shared_ptr<EventBoard> board_;
  const void* session_ = nullptr;
};

thread_local SessionSubscription tls_subscription;

// A 64-bit event set sent in this server's byte order.
bool EventSetArgument(const ServerCall& call, uint32_t index, uint64_t* events) {
  uint32_t length = 0;
  const uint8_t* bytes = call.Bytes(index, &length);
  if (bytes == nullptr || length < sizeof(uint64_t)) return false;
  std::memcpy(events, bytes, sizeof(uint64_t));
  if (call.server.settings().foreign_byte_order) *events = __builtin_bswap64(*events);
  return true;
}

}  // namespace

std::vector<EventActivity> EventActivityOf(Server& server) { return BoardOf(&server)->Activity(); }

namespace {

KvStatus Subscribe(ServerCall& call) {
  uint64_t events = 0;
  if (!EventSetArgument(call, 0, &events)) return STS_KVS_NULLPTR;
  std::shared_ptr<EventBoard> board = BoardOf(&call.server);
  const KvStatus status = board->Subscribe(&call.session, events);
  if (status == kSuccess) tls_subscription.Remember(std::move(board), &call.session);
  return status;
}

KvStatus Unsubscribe(ServerCall& call) { return BoardOf(&call.server)->Unsubscribe(&call.session); }

KvStatus Notify(ServerCall& call) {
  uint64_t events = 0;
  if (!EventSetArgument(call, 0, &events)) return STS_KVS_NULLPTR;
  BoardOf(&call.server)->Notify(events);
  return kSuccess;
}

// (time-out in milliseconds, -> events)
KvStatus Wait(ServerCall& call) {
  uint64_t events = 0;
  const KvStatus status = BoardOf(&call.server)->Wait(&call.session, call.Value(0), &events);
  if (status != kSuccess) return status;
  if (call.server.settings().foreign_byte_order) events = __builtin_bswap64(events);
  call.SetBytes(1, &events, sizeof events);
  return kSuccess;
}

}  // namespace

void CloseEventWaits(const Server* server) { BoardOf(server)->Close(); }

void DropEventBoard(const Server* server) {
  BoardRegistry& registry = Boards();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.boards.erase(server);
}

void RegisterEventOperations(OperationTable* table) {
  table->Set(kvrpc::kOp_kvs_event_subscribe, &Subscribe);
  table->Set(kvrpc::kOp_kvs_event_unsubscribe, &Unsubscribe);
  table->Set(kvrpc::kOp_kvs_event_notify, &Notify);
  table->Set(kvrpc::kOp_kvs_event_wait, &Wait);
}

}  // namespace kvs

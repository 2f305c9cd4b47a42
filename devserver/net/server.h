// The development data server: listens for clients (and, in its lookup mode,
// for port-monitor lookups), registers its database with the host's port
// monitor, serves each client on a thread of its own, and keeps the state
// that the operations share (users, logical time, start time).
//
// Life: Start (performs the action, opens the log, the user list and the
// sockets, registers), then sessions run until RequestStop (an operation,
// a signal) wakes WaitForStop; Stop unregisters, ends every session and joins
// every thread. The destructor stops a server that is still running.
//
// Threading: Start, WaitForStop and Stop belong to the owning thread;
// everything else may be called from session threads.
#ifndef KVS_SERVER_H
#define KVS_SERVER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "admin_state.h"
#include "kvbase/kvtime.h"
#include "kvbase/status.h"
#include "credential_guard.h"
#include "login_waits.h"
#include "kvstore/store.h"
#include "memory_budget.h"
#include "object_session.h"
#include "portmon_registration.h"
#include "server_log.h"
#include "server_settings.h"
#include "user_store.h"

namespace kvs {

struct BackupBoard;
struct ReplicationBoard;
class Session;

// Version this server reports (fixed: tools print and compare it).
constexpr uint8_t kServerVersion[3] = {7, 0, 9};

class Server {
 public:
  explicit Server(ServerSettings settings);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Carries out the settings' action. For "destroy" the database's files are
  // removed and nothing is served (serving() stays false). Returns 1, or the
  // failing status with a readable reason in `problem` (also logged).
  KvStatus Start(std::string* problem);
  bool serving() const { return serving_; }

  // Blocks until RequestStop.
  void WaitForStop();
  void RequestStop();
  // Ends the server; safe to call twice.
  void Stop();

  uint16_t data_port() const { return data_port_; }
  uint16_t lookup_port() const { return lookup_port_; }

  // Shared state for the operations.
  const ServerSettings& settings() const { return settings_; }
  const ServerLimits& limits() const { return settings_.limits; }
  // What all sessions hold between calls, port buffers included.
  MemoryBudget& memory_budget() { return memory_budget_; }
  // What the write calls of all open transactions carried.
  MemoryBudget& transaction_budget() { return transaction_budget_; }
  ServerLog& log() { return log_; }
  UserStore& users() { return *users_; }
  // The object store; present while the server serves.
  kvstore::Store& store() { return *store_; }
  ObjectSessions& object_sessions() { return object_sessions_; }
  ServerAdministration& administration() { return administration_; }
  // The backup state; present while the store is open.
  BackupBoard& backup_board() { return *backup_board_; }
  // The replication role, made with the server.
  const std::shared_ptr<ReplicationBoard>& replication_board() const { return replication_board_; }
  // Where the object store keeps its files.
  std::string store_directory() const;
  bool preinitialized() const { return settings_.action == ServerAction::kPreinitialize; }
  uint32_t LogicalTime() const { return store_ != nullptr ? store_->CurrentTime() : logical_time_.load(); }
  kvs_timestamp start_time() const { return start_time_; }
  int ActiveSessions() const { return active_sessions_.load(); }
  // Logins put aside until their credential check may be made (they are no sessions).
  size_t WaitingLogins() const { return login_waits_.waiting(); }
  bool stopping() const { return stopping_.load(); }

  // A client on `socket` completed its login with `privilege`: it becomes a session.
  // False when no place is left for it: ordinary users leave a reserve of places that
  // only administrators take, and each peer address keeps to its share.
  bool EnterSession(int socket, uint32_t privilege);

  // Checks a user's password hash the way every credential check goes: after the
  // wait that earlier failures of that name call for (CredentialWait), and with a log
  // line (naming the user, the client's host and `what` was checked, never the hash)
  // when it fails. A logged-in session waits on its own thread; a login waits aside
  // (login_waits.h) and then calls CheckCredentials.
  bool CheckPassword(const std::string& user, const std::string& hash, const std::string& host,
                     const std::string& what, UserRecord* record);
  uint32_t CredentialWait(const std::string& user) const { return credentials_.DelayFor(user); }
  // The check itself, once its wait is over.
  bool CheckCredentials(const std::string& user, const std::string& hash, const std::string& host,
                        const std::string& what, UserRecord* record);

 private:
  // Where a connection is in its life; changed under sessions_mutex_.
  enum class Stage { kLoggingIn, kOrdinary, kAdministrator };

  struct SessionSlot {
    int socket = -1;   // -1 once a waiting login took it along
    std::string peer;  // the client's address
    std::unique_ptr<Session> session;  // used by the slot's thread only
    std::thread thread;
    std::atomic<bool> done{false};
    Stage stage = Stage::kLoggingIn;  // guarded by sessions_mutex_
    bool dropped = false;             // made room for a newer client; its thread is ending
  };

  KvStatus PrepareData(std::string* problem);
  KvStatus OpenStore(std::string* problem);
  KvStatus OpenListeners(std::string* problem);
  void AcceptLoop(int listener, bool lookup);
  // REQUIRES: sessions_mutex_ held, the connection admitted. Serves it on a thread of
  // its own; closes it when no thread can be had.
  void StartSession(int socket, const std::string& peer, std::unique_ptr<Session> session);
  void RunSession(SessionSlot* slot);
  // A login whose wait is over comes back as a new connection would.
  void ResumeLogin(WaitingLogin login);
  void ReapFinishedSessions();
  bool Admit(int socket, const std::string& peer);
  void DropLogin(SessionSlot* slot, const std::string& why);

  ServerSettings settings_;
  ServerLog log_;
  MemoryBudget memory_budget_;
  MemoryBudget transaction_budget_;
  CredentialGuard credentials_;
  std::unique_ptr<UserStore> users_;
  std::unique_ptr<kvstore::Store> store_;
  ObjectSessions object_sessions_;
  ServerAdministration administration_;
  std::shared_ptr<BackupBoard> backup_board_;
  std::shared_ptr<ReplicationBoard> replication_board_;
  PortmonRegistration registration_;
  std::atomic<uint32_t> logical_time_{1};
  kvs_timestamp start_time_{};
  bool serving_ = false;
  bool stopped_ = false;

  int data_listener_ = -1;
  int lookup_listener_ = -1;
  uint16_t data_port_ = 0;
  uint16_t lookup_port_ = 0;
  std::thread data_acceptor_;
  std::thread lookup_acceptor_;

  std::atomic<bool> stopping_{false};
  std::atomic<int> active_sessions_{0};
  std::mutex sessions_mutex_;
  std::list<SessionSlot> sessions_;
  LoginWaits login_waits_;

  std::mutex stop_mutex_;
  std::condition_variable stop_requested_;
  bool stop_flag_ = false;
};

}  // namespace kvs

#endif

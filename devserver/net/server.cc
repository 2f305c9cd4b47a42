// Start, serving and stop of the development data server.
#include "server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "backup_state.h"
#include "kvplatform/tcp_owner.h"
#include "kvstore/store_files.h"
#include "journal_retention.h"
#include "replication_board.h"
#include "kvs_errors.h"
#include "replication_state.h"
#include "operations.h"
#include "session.h"

namespace kvs {

namespace {

constexpr int kListenBacklog = 64;
// A credential check that must wait looks this often whether the server stops.
constexpr int kCredentialWaitSliceMs = 100;

// Binds a TCP listener on `address`:`port` (0: any free port); -1 on failure.
int Listen(const std::string& address, uint16_t port, uint16_t* bound) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in socket_address{};
  socket_address.sin_family = AF_INET;
  socket_address.sin_port = htons(port);
  socklen_t length = sizeof(socket_address);
  if (inet_pton(AF_INET, address.c_str(), &socket_address.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&socket_address), sizeof(socket_address)) != 0 ||
      listen(fd, kListenBacklog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&socket_address), &length) != 0) {
    close(fd);
    return -1;
  }
  *bound = ntohs(socket_address.sin_port);
  return fd;
}

std::string StoreDirectory(const ServerSettings& settings) {
  return settings.data_directory + "/" + settings.database + ".objects";
}

// Whether `path` opens for reading; errno tells why not.
bool Readable(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// A start serves the store that an initialisation made. A store that is missing or cannot
// be read (its disk not mounted, its folder moved or made unreadable) is refused, never
// taken for a new, empty database.
KvStatus CheckStoreToServe(const ServerSettings& settings, std::string* problem) {
  const std::string directory = StoreDirectory(settings);
  const auto refuse = [&](KvStatus status, const std::string& what) {
    *problem = "the object store " + directory + " of database " + settings.database + " " + what +
               "; a start serves an existing database only ('kvs " + settings.config_name +
               " initialize' makes a new, empty one)";
    return Failure(status);
  };
  struct stat info {};
  if (stat(directory.c_str(), &info) != 0) {
    const int error = errno;
    return refuse(error == ENOENT ? STS_KVS_NOSUCHFILE : STS_KVS_FILEOPENERR,
                  error == ENOENT ? "does not exist" : std::string("cannot be read: ") + std::strerror(error));
  }
  if (!S_ISDIR(info.st_mode)) return refuse(STS_KVS_FILEOPENERR, "is not a directory");
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return refuse(STS_KVS_FILEOPENERR, std::string("cannot be read: ") + std::strerror(errno));
  closedir(listing);
  std::vector<std::string> files;
  const std::string snapshot = kvstore::SnapshotPath(directory);
  if (access(snapshot.c_str(), F_OK) == 0) files.push_back(snapshot);
  for (uint64_t segment : kvstore::ListSegments(directory)) files.push_back(kvstore::SegmentPath(directory, segment));
  if (files.empty()) return refuse(STS_KVS_NOSUCHFILE, "holds no database (neither a snapshot nor a journal)");
  for (const std::string& file : files) {
    if (!Readable(file)) return refuse(STS_KVS_FILEOPENERR, "cannot be read: " + file + ": " + std::strerror(errno));
  }
  return kSuccess;
}

}  // namespace

std::string Server::store_directory() const { return StoreDirectory(settings_); }

Server::Server(ServerSettings settings)
    : settings_(std::move(settings)),
      memory_budget_(settings_.limits.server_budget_bytes),
      transaction_budget_(settings_.limits.server_transaction_budget_bytes),
      replication_board_(std::make_shared<ReplicationBoard>()),
      login_waits_([this](WaitingLogin login) { ResumeLogin(std::move(login)); },
                   [this](const std::string& why) { log_.PeerLine("Too many clients", why); }) {
  users_ = std::make_unique<UserStore>(settings_.data_directory + "/" + settings_.database + ".users");
  // As many logins wait as the server has places, each address its share.
  login_waits_.SetCaps(settings_.limits.max_sessions, settings_.limits.max_sessions_per_peer);
}

Server::~Server() { Stop(); }

KvStatus Server::Start(std::string* problem) {
  start_time_ = kvs_time_get();
  if (!log_.Open(settings_.log_path)) {
    *problem = "cannot open log file " + settings_.log_path;
    return STS_KVS_FILEOPENERR;
  }
  log_.Line("KORVANE Server Version 7.0.9: database " + settings_.database + ", action " +
            settings_.action_word + ", process " + std::to_string(getpid()));
  KvStatus status = PrepareData(problem);
  if (KV_STS_SUCCESS(status) && settings_.action == ServerAction::kDestroy) {
    log_.Line("Database " + settings_.database + " destroyed");
    return status;
  }
  if (KV_STS_SUCCESS(status)) status = OpenListeners(problem);
  if (KV_STS_SUCCESS(status) && settings_.register_with_portmon) {
    uint32_t reply = 0;
    status = registration_.Register(settings_.database, data_port_, &reply);
    if (KV_STS_SUCCESS(status) && !registration_.registered()) {
      status = RegistrationRefusalStatus(reply);
      *problem = RegistrationRefusal(settings_.database, reply);
    } else if (!KV_STS_SUCCESS(status)) {
      *problem = "cannot register with the port monitor";
    }
  }
  // Opened last: a second server of the same database is refused by its
  // registration first, which tells the user more than a held journal.
  if (KV_STS_SUCCESS(status)) status = OpenStore(problem);
  if (!KV_STS_SUCCESS(status)) {
    log_.Status(status, *problem);
    Stop();
    return status;
  }
  serving_ = true;
  // A registration the monitor loses while the server runs is made again.
  if (registration_.registered()) registration_.Watch([this](const std::string& line) { log_.Line(line); });
  data_acceptor_ = std::thread(&Server::AcceptLoop, this, data_listener_, false);
  if (lookup_listener_ >= 0) {
    lookup_acceptor_ = std::thread(&Server::AcceptLoop, this, lookup_listener_, true);
  }
  std::string where = "Listening on " + settings_.bind_address + " port " + std::to_string(data_port_);
  if (lookup_listener_ >= 0) where += ", port-monitor lookups on port " + std::to_string(lookup_port_);
  if (settings_.foreign_byte_order) where += ", answering in the other byte order";
  if (!settings_.store.locking) where += "; locks are off (KVS_BENCH_NO_LOCKS): transactions are not kept apart";
  log_.Line(where);
  return kSuccess;
}

// The server's own files live in the data directory: the user list so far.
KvStatus Server::PrepareData(std::string* problem) {
  // A start makes no folder: what it serves must be there.
  const bool start = settings_.action == ServerAction::kStart;
  if (!start && mkdir(settings_.data_directory.c_str(), 0700) != 0 && errno != EEXIST) {
    *problem = "cannot create data directory " + settings_.data_directory;
    return STS_KVS_FILECREATERR;
  }
  // A restore that a kill cut short while it swapped the restored store in is
  // completed or undone before anything reads the user list or the store.
  std::string recovered;
  const KvStatus recovery = RecoverInterruptedRestore(*this, &recovered);
  if (!KV_STS_SUCCESS(recovery)) {
    *problem = "database " + settings_.database + " " + recovered;
    return recovery;
  }
  if (!recovered.empty()) log_.Line(recovered);
  if (start) {
    const KvStatus found = CheckStoreToServe(settings_, problem);
    if (!KV_STS_SUCCESS(found)) return found;
  }
  // A pre-initialised server waits for a restore; it keeps what it has until
  // then rather than lose it to a mistaken start.
  if (settings_.action == ServerAction::kInitialize || settings_.action == ServerAction::kDestroy) {
    // Nothing is wiped while a running server holds the database: its store
    // lock is taken first and kept until the wiping is done.
    kvstore::DirectoryLock in_use;
    const std::string store_directory = StoreDirectory(settings_);
    struct stat info {};
    if (stat(store_directory.c_str(), &info) == 0 && !KV_STS_SUCCESS(in_use.Take(store_directory))) {
      *problem = "database " + settings_.database + " is in use by a running server: stop it first";
      return KV_STS_WITH_SEV(STS_KVS_FILEOPENERR, KV_SEV_ERROR);
    }
    const KvStatus cleared = users_->Clear();
    if (!KV_STS_SUCCESS(cleared)) {
      *problem = "cannot remove the user list of " + settings_.database;
      return cleared;
    }
    if (settings_.action == ServerAction::kDestroy) {
      kvstore::Store::RemoveFiles(StoreDirectory(settings_));
      rmdir(StoreDirectory(settings_).c_str());
      return kSuccess;
    }
  }
  KvStatus status = users_->Load();
  if (!KV_STS_SUCCESS(status)) {
    *problem = "user list of " + settings_.database + " is damaged";
    return status;
  }
  if (users_->Empty() && !settings_.admin_user.empty()) {
    status = users_->Add(settings_.admin_user, kPrivilegeAdministrator, settings_.admin_password_hash);
    if (!KV_STS_SUCCESS(status)) {
      *problem = "cannot create the first administrator " + settings_.admin_user;
      return status;
    }
    log_.Line("Administrator " + settings_.admin_user + " created");
  } else if (settings_.admin_reset) {
    // The operator, who can start the server on its files, gets an administrator back
    // without wiping the database.
    status = users_->MakeAdministrator(settings_.admin_user, settings_.admin_password_hash);
    if (!KV_STS_SUCCESS(status)) {
      *problem = "cannot make " + settings_.admin_user + " an administrator again";
      return status;
    }
    log_.Line("Administrator " + settings_.admin_user + " reset (KVS_ADMIN_RESET)");
  }
  if (settings_.security && users_->Empty()) {
    log_.Line("Access control is on but no user exists: every connection will be refused");
  }
  return kSuccess;
}

// The database's objects live in a folder of their own inside the data
// directory; "initialize" starts them empty.
KvStatus Server::OpenStore(std::string* problem) {
  const std::string directory = StoreDirectory(settings_);
  if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    *problem = "cannot create object store directory " + directory;
    return STS_KVS_FILECREATERR;
  }
  const kvstore::OpenMode mode = settings_.action == ServerAction::kInitialize ? kvstore::OpenMode::kInitialize
                                                                              : kvstore::OpenMode::kOpen;
  backup_board_ = LoadBackupBoard(settings_);
  LoadReplicationRole(*this);
  kvstore::StoreOptions options = settings_.store;
  options.keep_journal_after = JournalRetention(*this);
  options.journal_released = [this](uint64_t kept_bytes) { JournalReleased(*this, kept_bytes); };
  const KvStatus status = kvstore::Store::Open(directory, mode, options, &store_);
  if (!KV_STS_SUCCESS(status)) {
    *problem = "cannot open the object store " + directory + " of database " + settings_.database;
    return status;
  }
  StartReplication(*this);
  return status;
}

KvStatus Server::OpenListeners(std::string* problem) {
  if (settings_.port_low != 0) {
    for (uint32_t port = settings_.port_low; port <= settings_.port_high && data_listener_ < 0; ++port) {
      data_listener_ = Listen(settings_.bind_address, static_cast<uint16_t>(port), &data_port_);
    }
  } else {
    data_listener_ = Listen(settings_.bind_address, 0, &data_port_);
  }
  if (data_listener_ < 0) {
    *problem = "cannot listen on " + settings_.bind_address;
    return STS_NET_REJECT;
  }
  if (settings_.answer_lookups) {
    lookup_listener_ = Listen(settings_.bind_address, settings_.lookup_port, &lookup_port_);
    if (lookup_listener_ < 0) {
      *problem = "cannot listen for lookups on port " + std::to_string(settings_.lookup_port);
      return STS_NET_REJECT;
    }
  }
  return kSuccess;
}

void Server::AcceptLoop(int listener, bool lookup) {
  while (!stopping_) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (stopping_) return;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors or memory for a moment: wait rather than spin or give up.
        log_.PeerLine("Accepting failed", "Accepting a connection failed: " + std::string(std::strerror(errno)));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      log_.Line("Accepting a connection failed: " + std::string(std::strerror(errno)));
      return;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    ReapFinishedSessions();
    const std::string peer = kv::platform::TcpPeerAddress(fd);
    std::lock_guard<std::mutex> lock(sessions_mutex_);
    if (stopping_) {
      close(fd);
      return;
    }
    if (!Admit(fd, peer)) continue;
    StartSession(fd, peer, std::make_unique<Session>(*this, fd, lookup));
  }
}

void Server::StartSession(int socket, const std::string& peer, std::unique_ptr<Session> session) {
  SessionSlot& slot = sessions_.emplace_back();
  slot.socket = socket;
  slot.peer = peer;
  slot.session = std::move(session);
  active_sessions_++;
  try {
    slot.thread = std::thread(&Server::RunSession, this, &slot);
  } catch (const std::system_error& error) {
    log_.PeerLine("No thread for a client", std::string("No thread for a new client: ") + error.what());
    active_sessions_--;
    close(socket);
    sessions_.pop_back();
  }
}

void Server::ResumeLogin(WaitingLogin login) {
  ReapFinishedSessions();
  std::lock_guard<std::mutex> lock(sessions_mutex_);
  if (stopping_) {
    CloseLogin(&login);
    return;
  }
  if (!Admit(login.socket, login.peer)) {
    login.socket = -1;  // Admit closed it
    CloseLogin(&login);
    return;
  }
  StartSession(login.socket, login.peer, std::move(login.session));
}

// REQUIRES: sessions_mutex_ held. Makes room for a new connection of `peer`: a peer at
// its share of logins in progress loses the one logging in longest, a full server the
// one logging in longest of all. Silent or slow logins thus never keep a client out; a
// client that logs in at once is never the oldest. False (the connection is closed)
// when the server is full of logged-in sessions, or of threads still ending.
bool Server::Admit(int socket, const std::string& peer) {
  const ServerLimits& limits = settings_.limits;
  if (active_sessions_.load() >= kMaxSessionThreadsFactor * limits.max_sessions) {
    log_.PeerLine("Too many clients", "Too many clients; a new connection was closed");
    close(socket);
    return false;
  }
  int live = 0;
  int logging_in_from_peer = 0;
  SessionSlot* oldest = nullptr;
  SessionSlot* oldest_of_peer = nullptr;
  for (SessionSlot& slot : sessions_) {
    if (slot.done || slot.dropped || slot.socket < 0) continue;  // ended, or gone to wait
    ++live;
    if (slot.stage != Stage::kLoggingIn) continue;
    if (oldest == nullptr) oldest = &slot;
    if (slot.peer != peer) continue;
    ++logging_in_from_peer;
    if (oldest_of_peer == nullptr) oldest_of_peer = &slot;
  }
  if (logging_in_from_peer >= limits.max_sessions_per_peer) {
    DropLogin(oldest_of_peer, "Too many clients from " + peer + " logging in; the one waiting longest was dropped");
    --live;
  }
  if (live < limits.max_sessions) return true;
  if (oldest == nullptr) {
    log_.PeerLine("Too many clients", "Too many clients; a new connection was closed");
    close(socket);
    return false;
  }
  DropLogin(oldest, "Too many clients; the one logging in longest was dropped");
  return true;
}

// REQUIRES: sessions_mutex_ held. Its thread reads the end of the connection and ends.
void Server::DropLogin(SessionSlot* slot, const std::string& why) {
  log_.PeerLine("Too many clients", why);
  slot->dropped = true;
  shutdown(slot->socket, SHUT_RDWR);
}

bool Server::EnterSession(int socket, uint32_t privilege) {
  const ServerLimits& limits = settings_.limits;
  std::lock_guard<std::mutex> lock(sessions_mutex_);
  SessionSlot* own = nullptr;
  int ordinary = 0;
  int ordinary_from_peer = 0;
  for (SessionSlot& slot : sessions_) {
    if (!slot.done && slot.socket == socket) own = &slot;
  }
  if (own == nullptr || own->dropped) return false;
  if (own->stage != Stage::kLoggingIn) return true;  // named its surface again
  if (privilege >= kPrivilegeAdministrator) {
    own->stage = Stage::kAdministrator;
    return true;
  }
  for (const SessionSlot& slot : sessions_) {
    if (slot.done || slot.dropped || slot.stage != Stage::kOrdinary) continue;
    ++ordinary;
    ordinary_from_peer += slot.peer == own->peer ? 1 : 0;
  }
  const int reserve = std::min(kAdministratorReserve, limits.max_sessions / 8);
  if (ordinary >= limits.max_sessions - reserve || ordinary_from_peer >= limits.max_sessions_per_peer) {
    log_.PeerLine("Too many clients", "Too many clients" +
                                          std::string(ordinary_from_peer >= limits.max_sessions_per_peer
                                                          ? " from " + own->peer
                                                          : "") +
                                          "; a login without administrator privilege was refused");
    return false;
  }
  own->stage = Stage::kOrdinary;
  return true;
}

void Server::RunSession(SessionSlot* slot) {
  slot->session->Run();
  const uint32_t wait_ms = slot->session->waiting();
  WaitingLogin login;
  if (wait_ms != 0) {
    // The login waits aside, its place and this thread free for others; one dropped
    // meanwhile to make room ends here.
    std::lock_guard<std::mutex> lock(sessions_mutex_);
    if (!slot->dropped && !stopping_) {
      login.session = std::move(slot->session);
      login.socket = slot->socket;
      login.peer = slot->peer;
      slot->socket = -1;
    }
  }
  if (login.session != nullptr) {
    login_waits_.Wait(std::move(login), wait_ms);
  } else {
    slot->session.reset();
    shutdown(slot->socket, SHUT_RDWR);
  }
  active_sessions_--;
  slot->done = true;
}

bool Server::CheckPassword(const std::string& user, const std::string& hash, const std::string& host,
                           const std::string& what, UserRecord* record) {
  for (uint32_t waited = 0, delay = CredentialWait(user); waited < delay && !stopping_;
       waited += kCredentialWaitSliceMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kCredentialWaitSliceMs));
  }
  return CheckCredentials(user, hash, host, what, record);
}

bool Server::CheckCredentials(const std::string& user, const std::string& hash, const std::string& host,
                              const std::string& what, UserRecord* record) {
  if (users_->Authenticate(user, hash, record)) {
    credentials_.Succeeded(user);
    return true;
  }
  credentials_.Failed(user);
  log_.PeerLine("Failed credential check",
                what + " of user " + user + " from " + host + " refused: wrong user or password");
  return false;
}

void Server::ReapFinishedSessions() {
  std::list<SessionSlot> finished;
  {
    std::lock_guard<std::mutex> lock(sessions_mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), sessions_, it);
      it = next;
    }
  }
  for (SessionSlot& slot : finished) {
    slot.thread.join();
    if (slot.socket >= 0) close(slot.socket);
  }
}

void Server::WaitForStop() {
  std::unique_lock<std::mutex> lock(stop_mutex_);
  stop_requested_.wait(lock, [this] { return stop_flag_; });
}

void Server::RequestStop() {
  std::lock_guard<std::mutex> lock(stop_mutex_);
  stop_flag_ = true;
  stop_requested_.notify_all();
}

void Server::Stop() {
  if (stopped_) return;
  stopped_ = true;
  stopping_ = true;
  // The registration is kept as it is until it is ended last, below.
  registration_.StopWatching();
  for (int listener : {data_listener_, lookup_listener_}) {
    if (listener >= 0) shutdown(listener, SHUT_RDWR);
  }
  if (data_acceptor_.joinable()) data_acceptor_.join();
  if (lookup_acceptor_.joinable()) lookup_acceptor_.join();
  // No login comes back from its wait after this.
  login_waits_.Stop();
  // A session waiting for events would otherwise hold its thread until its time-out.
  CloseEventWaits(this);
  administration_.operations.Close();
  {
    std::lock_guard<std::mutex> lock(sessions_mutex_);
    for (SessionSlot& slot : sessions_) shutdown(slot.socket, SHUT_RDWR);
  }
  for (SessionSlot& slot : sessions_) {
    if (slot.thread.joinable()) slot.thread.join();
    if (slot.socket >= 0) close(slot.socket);
  }
  sessions_.clear();
  DropEventBoard(this);
  log_.FlushSummaries();
  // Transactions the sessions left open are dropped before the store closes.
  object_sessions_.EndAll();
  StopReplication(*this);
  store_.reset();
  for (int* listener : {&data_listener_, &lookup_listener_}) {
    if (*listener >= 0) close(*listener);
    *listener = -1;
  }
  // Unregistered last: while the name is registered the store may still be open, so a
  // server started meanwhile is refused by the monitor rather than by a held store, and
  // once it is gone from the monitor the database is free to start again. Clients sent
  // here meanwhile find the listener closed.
  if (registration_.registered()) {
    uint32_t reply = 0;
    const KvStatus status = registration_.Unregister(&reply);
    if (!KV_STS_SUCCESS(status) || reply != PM_CODE_DONE) {
      log_.Line("Unregistering from the port monitor failed (reply " + std::to_string(reply) + ")");
    }
  }
  if (serving_) log_.Line("Server of database " + settings_.database + " stopped");
  serving_ = false;
  RequestStop();
}

}  // namespace kvs

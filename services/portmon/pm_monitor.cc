// The port monitor's start, its connection loop, its request handler and its
// administration thread.
#include "portmon/pm_monitor.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <new>
#include <system_error>
#include <vector>

#include "kvbase/aoc.h"
#include "kvbase/filetools.h"
#include "kvbase/msglog.h"
#include "kvbase/settings.h"
#include "kvplatform/tcp_owner.h"
#include "portmon/pm_admin.h"
#include "portmon/pm_files.h"
#include "portmon/pm_io.h"
#include "portmon/pm_messages.h"
#include "portmon/pm_tcp.h"

namespace {

// Connections still sending their request; a new one beyond this takes the place of the
// one waiting longest.
// (Kept well below the descriptors a process usually gets.)
constexpr size_t kMaxPendingConnections = 512;
// Of them, connections from one peer address; a new one beyond this takes the place of
// that address's one waiting longest.
constexpr size_t kMaxPendingPerPeer = 32;
// Pause after a failed accept, so that a lack of descriptors does not spin the loop.
constexpr int kAcceptBackoffMs = 100;
// Lines a peer can make the monitor write: this many of one kind per period, then one
// summary of those left out.
constexpr uint32_t kPeerLogBurst = 10;
constexpr int64_t kPeerLogPeriodMs = 60000;

struct PendingConnection {
  int fd;
  std::string peer;
  int64_t first_byte_deadline;
  int64_t deadline;
  bool started = false;  // some of the request has arrived
  PmRequestReader reader;
};

bool IsDirectory(const char* setting) {
  const char* value = kvs_getenv_registry(setting);
  return value != nullptr && ft_isadirectory(value);
}

// Statuses that a peer can make the monitor log at will, by bad, idle or unknown
// requests: those lines are rate-limited.
bool PeerCaused(KvStatus status) {
  switch (status) {
    case STS_PORTMON_TRPCONNFAILED:
    case STS_PORTMON_TRPRCVFAILED:
    case STS_PORTMON_TRPSNDFAILED:
    case STS_PORTMON_TRPCLOSEFAILED:
    case STS_PORTMON_UNKNOWNMSG:
    case STS_PORTMON_SVCNOREGISTER:
    case STS_PORTMON_SVCALREGISTER:
    case STS_PORTMON_SVCREGFAILED:
    case STS_PORTMON_SVCUNREGFAILED:
    case STS_PORTMON_SVCNOREGDIS:
      return true;
    default:
      return false;
  }
}

// The kind of a rate-limited line: its message's name ("PORTMON-E-TRPRCVFAILED").
std::string LineKind(KvStatus status) {
  char text[KV_STS_MSG_SIZE];
  const intptr_t nothing[] = {reinterpret_cast<intptr_t>("")};
  pm_sts_msgl(text, status, 1, nothing);
  const char* comma = strchr(text, ',');
  return comma != nullptr ? std::string(text, static_cast<size_t>(comma - text)) : std::string(text);
}

// Takes what a registration's peer sent (a registered server sends nothing more) and
// tells whether its end has closed.
bool PeerEnded(int socket) {
  uint8_t scrap[256];
  for (int round = 0; round < 16; ++round) {
    const ssize_t got = recv(socket, scrap, sizeof scrap, MSG_DONTWAIT);
    if (got > 0) continue;
    if (got == 0) return true;
    return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  }
  return false;
}

// Closes the connection that has waited longest for its request, of `peer` when given;
// false when there is none.
bool DropOldestPending(std::vector<PendingConnection>* pending, std::map<std::string, size_t>* pending_per_peer,
                       const std::string* peer) {
  // The list is in the order of acceptance.
  auto oldest = pending->begin();
  while (peer != nullptr && oldest != pending->end() && oldest->peer != *peer) ++oldest;
  if (oldest == pending->end()) return false;
  pm_close_socket(oldest->fd);
  const auto count = pending_per_peer->find(oldest->peer);
  if (count != pending_per_peer->end() && --count->second == 0) pending_per_peer->erase(count);
  pending->erase(oldest);
  return true;
}

// The user that owns the configuration file of database `name` (KORVANE_CFG/<name>.cfg,
// the name compared without case, as the monitor keeps names upper-cased); false when
// there is no such file.
bool ConfigurationOwner(const std::string& name, uid_t* owner) {
  const char* directory = kvs_getenv_registry("KORVANE_CFG");
  if (directory == nullptr || name.empty()) return false;
  DIR* listing = opendir(directory);
  if (listing == nullptr) return false;
  const std::string wanted = name + ".cfg";
  bool found = false;
  while (const dirent* entry = readdir(listing)) {
    if (strcasecmp(entry->d_name, wanted.c_str()) != 0) continue;
    struct stat info;
    // The file itself, not what a link in the directory points to.
    if (fstatat(dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
      *owner = info.st_uid;
      found = true;
      break;
    }
  }
  closedir(listing);
  return found;
}

}  // namespace

PortMonitor::PortMonitor() : tag_(PM_TAG), log_limit_(kPeerLogBurst, kPeerLogPeriodMs) {
  kvs_mutex_init(&log_mutex_);
  stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

PortMonitor::~PortMonitor() {
  Stop();
  if (admin_thread_.joinable()) admin_thread_.join();
  if (stop_fd_ >= 0) close(stop_fd_);
  kvs_mutex_destroy(&log_mutex_);
}

bool PortMonitor::Parameters(int argc, char** argv) {
  if (argc == 1) return true;
  if (argc == 2 && argv[1] != nullptr) {
    transport_ = argv[1];
    return true;
  }
  return false;
}

void PortMonitor::Stop() {
  stopping_.store(true);
  if (stop_fd_ >= 0) {
    const uint64_t one = 1;
    ssize_t ignored = write(stop_fd_, &one, sizeof one);
    (void)ignored;
  }
}

void PortMonitor::Log(KvStatus status, const char* name) {
  FILE* out = log_ != nullptr ? log_ : stderr;
  if (PeerCaused(status)) {
    std::vector<std::string> summaries;
    const bool admitted = log_limit_.Admit(LineKind(status), kv::MonotonicMs(), &summaries);
    for (const std::string& summary : summaries) msglog_putmsg(out, nullptr, &log_mutex_, summary.c_str());
    if (!admitted) return;
  }
  if (name != nullptr) {
    pm_putsts(out, &log_mutex_, status, 1, name);
  } else {
    pm_putsts(out, &log_mutex_, status, 0);
  }
}

void PortMonitor::LogFatal(KvStatus status, const char* name) {
  Log(status, name);
  if (log_ == nullptr) return;  // Log wrote to standard error already
  if (name != nullptr) {
    pm_putsts(stderr, &log_mutex_, status, 1, name);
  } else {
    pm_putsts(stderr, &log_mutex_, status, 0);
  }
}

void PortMonitor::WriteLogSummaries(bool all) {
  FILE* out = log_ != nullptr ? log_ : stderr;
  for (const std::string& summary : log_limit_.TakeSummaries(kv::MonotonicMs(), all)) {
    msglog_putmsg(out, nullptr, &log_mutex_, summary.c_str());
  }
}

int PortMonitor::Validate(pm_table* table, const char* name, const char* address, int socket, void* value) {
  auto* monitor = static_cast<PortMonitor*>(value);
  // Once the table is known to belong to another transport nothing more is dropped: the
  // file must stay as it was for the monitor it was written for.
  if (monitor->bad_transport_) return 1;
  if (strcmp(name, kPmTransportEntry) == 0) {
    if (monitor->transport_ != address) monitor->bad_transport_ = true;
    return 1;
  }
  return pm_port_in_use(address);
}

KvStatus PortMonitor::Start() {
  // Nothing to grant: administrators reach the pipes through /proc, which the kernel
  // opens only to this process's user and to root.
  // The pid file is claimed before the log is opened (see Run). Without a configuration
  // directory there is none to claim, and the checks below end the start.
  const bool config_directory = IsDirectory("KORVANE_CFG");
  KvStatus status = STS_PORTMON_NORMAL;
  if (config_directory) status = ClaimPidFile();
  if (!KV_STS_SUCCESS(status)) return status;
  status = pm_log_open(tag_, &log_);
  if (!KV_STS_SUCCESS(status)) return status;
  if (!IsDirectory("KORVANE_LOG")) return STS_PORTMON_NOLOGDIR;
  if (kvs_getenv_registry("KORVANE_CFG") == nullptr) return STS_PORTMON_NOCONFIG;
  if (!config_directory) return STS_PORTMON_NOCONFIGDIR;
  state_ = PM_STATE_ENABLED;
  msglog_putmsg(log_, nullptr, &log_mutex_, "KORVANE Portmon Version 7.0.9");
  Log(STS_PORTMON_ISTATE, "enabled");

  status = pm_table_open(&table_, tag_, &PortMonitor::Validate, this);
  if (!KV_STS_SUCCESS(status)) return status;
  table_open_ = true;
  if (bad_transport_) return STS_PORTMON_INVTRANSPORT;
  if (!pm_table_has(&table_, kPmTransportEntry)) {
    status = pm_table_add(&table_, kPmTransportEntry, transport_.c_str(), -1);
    if (!KV_STS_SUCCESS(status)) return status;
  }

  status = pm_listen(transport_.c_str(), tag_, &listener_, &cause_text_);
  if (!cause_text_.empty()) cause_ = STS_PORTMON_ADDRINUSE;
  if (status == STS_PORTMON_INVTRANSPORT) {
    // Left in the file it would refuse the next start with a valid transport.
    pm_table_remove(&table_, kPmTransportEntry, nullptr);
  }
  if (!KV_STS_SUCCESS(status)) return status;

  Log(STS_PORTMON_INITCOMPLETE);
  reply_.transport = 1;
  pm_set_name(reply_.tag, tag_);
  reply_.length = 0;

  pm_pid_file published{};
  status = pm_admin_pipes_create(tag_, &published);
  if (!KV_STS_SUCCESS(status)) return status;
  pm_admin_handles(&command_reader_, &reply_writer_);
  status = pm_pid_file_write(&published);
  if (!KV_STS_SUCCESS(status)) return status;

  try {
    admin_thread_ = std::thread([this] { AdministrationLoop(); });
  } catch (const std::system_error&) {
    return STS_PORTMON_OPENPIPEFAILED;
  }
  return STS_PORTMON_NORMAL;
}

KvStatus PortMonitor::ClaimPidFile() {
  const KvStatus status = pm_pid_file_create(tag_);
  if (!KV_STS_SUCCESS(status) && pm_pid_file_held(tag_)) cause_ = STS_PORTMON_PMRUNNING;
  return status;
}

int PortMonitor::Run() {
  try {
    KvStatus status = Start();
    if (!KV_STS_SUCCESS(status)) return FatalExit(status);
    ServeConnections();
  } catch (...) {
    // Unwound by a failure nobody handled (memory, threads): that is no clean end.
    return FatalExit(STS_PORTMON_PMABORTED);
  }
  if (admin_thread_.joinable()) admin_thread_.join();
  // The service frame tells that the service stopped as soon as the worker returns, and a
  // new monitor may start that moment (a reinstallation does): the address and the pid
  // file must be free by then, not only once this process has ended. The pid file stays,
  // with its record, unlocked.
  pm_close_socket(listener_);
  listener_ = -1;
  pm_pid_file_release(tag_);
  return 0;
}

int PortMonitor::FatalExit(KvStatus status) {
  Stop();
  if (admin_thread_.joinable()) admin_thread_.join();
  WriteLogSummaries(true);
  if (cause_ != 0) LogFatal(cause_, cause_text_.empty() ? nullptr : cause_text_.c_str());
  if (status != STS_PORTMON_PMABORTED) LogFatal(status);
  LogFatal(STS_PORTMON_PMABORTED);
  pm_close_socket(listener_);
  listener_ = -1;
  if (table_open_) pm_table_close(&table_);
  table_open_ = false;
  pm_pid_file_delete(tag_);
  pm_log_close(log_);
  log_ = nullptr;
  return static_cast<int>(status);
}

void PortMonitor::ServeConnections() {
  std::vector<PendingConnection> pending;
  std::map<std::string, size_t> pending_per_peer;
  std::vector<int> registrations;
  std::vector<pollfd> waits;
  uint8_t buffer[PM_MESSAGE_SIZE + PM_MAX_REQUEST_PAYLOAD];
  // Accepting drains the backlog until it would block; it must never wait there.
  portmon::SetNonBlocking(listener_);
  while (!stopping_.load()) {
    WatchRegistrations(&registrations);
    waits.clear();
    waits.push_back({stop_fd_, POLLIN, 0});
    waits.push_back({listener_, POLLIN, 0});
    int64_t now = kv::MonotonicMs();
    int64_t timeout = log_limit_.NextSummaryMs(now);
    for (const PendingConnection& connection : pending) {
      waits.push_back({connection.fd, POLLIN, 0});
      const int64_t due = connection.started ? connection.deadline : connection.first_byte_deadline;
      const int64_t left = due > now ? due - now : 0;
      if (timeout < 0 || left < timeout) timeout = left;
    }
    for (int socket : registrations) waits.push_back({socket, POLLIN | POLLRDHUP, 0});
    int ready = poll(waits.data(), waits.size(), static_cast<int>(timeout));
    if (ready < 0 && errno != EINTR) Log(STS_PORTMON_TRPCONNFAILED);
    if (ready < 0) continue;
    if ((waits[0].revents & POLLIN) != 0) break;
    WriteLogSummaries(false);

    // Ended registrations go first, so that a server started again at once after its
    // end finds its name free.
    const size_t first_registration = 2 + pending.size();
    for (size_t i = 0; i < registrations.size(); ++i) {
      if (waits[first_registration + i].revents != 0) CheckRegistration(registrations[i]);
    }

    now = kv::MonotonicMs();
    std::vector<PendingConnection> still_pending;
    for (size_t i = 0; i < pending.size(); ++i) {
      PendingConnection& connection = pending[i];
      bool failed = false;
      if (waits[i + 2].revents != 0) {
        ssize_t got = recv(connection.fd, buffer, sizeof buffer, 0);
        if (got > 0) {
          connection.started = true;
          connection.reader.Feed(buffer, static_cast<size_t>(got));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
          failed = true;
        }
      }
      const PmRequestReader::State state = connection.reader.state();
      const bool late = now >= (connection.started ? connection.deadline : connection.first_byte_deadline);
      bool done = true;
      if (state == PmRequestReader::State::kComplete) {
        kvs_pm_message header = connection.reader.header();
        std::lock_guard<std::mutex> hold(sync_);
        try {
          HandleRequest(connection.fd, &header,
                        connection.reader.has_payload() ? connection.reader.payload() : nullptr);
        } catch (const std::bad_alloc&) {
          // One request that cannot be served costs its connection, not the monitor.
          Log(KV_STS_WITH_SEV(STS_PORTMON_INSFMEM, KV_SEV_ERROR));
          pm_close_socket(connection.fd);
        }
      } else if (failed || state == PmRequestReader::State::kMalformed || late) {
        Log(STS_PORTMON_TRPRCVFAILED);
        pm_close_socket(connection.fd);
      } else {
        done = false;
      }
      if (done) {
        if (--pending_per_peer[connection.peer] == 0) pending_per_peer.erase(connection.peer);
      } else {
        still_pending.push_back(std::move(connection));
      }
    }
    pending = std::move(still_pending);

    if ((waits[1].revents & POLLIN) == 0) continue;
    for (;;) {
      int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          Log(STS_PORTMON_TRPCONNFAILED);
          poll(nullptr, 0, kAcceptBackoffMs);
        }
        break;
      }
      std::string peer = kv::platform::TcpPeerAddress(fd);
      // Idle connections cannot keep a client out: past a cap the oldest one goes, which
      // a client that sends its request at once never is.
      const auto from_peer = pending_per_peer.find(peer);
      const bool peer_full = from_peer != pending_per_peer.end() && from_peer->second >= kMaxPendingPerPeer;
      if ((peer_full || pending.size() >= kMaxPendingConnections) &&
          DropOldestPending(&pending, &pending_per_peer, peer_full ? &peer : nullptr)) {
        Log(STS_PORTMON_TRPRCVFAILED);
      }
      ++pending_per_peer[peer];
      const int64_t accepted = kv::MonotonicMs();
      pending.push_back(PendingConnection{fd, std::move(peer), accepted + kPmFirstByteTimeoutMs,
                                         accepted + kPmRequestTimeoutMs, false, PmRequestReader()});
    }
  }
  for (const PendingConnection& connection : pending) pm_close_socket(connection.fd);
  WriteLogSummaries(true);
}

void PortMonitor::WatchRegistrations(std::vector<int>* sockets) {
  sockets->clear();
  std::lock_guard<std::mutex> hold(sync_);
  for (const pm_table_entry& entry : table_.entries) {
    if (entry.socket >= 0) sockets->push_back(entry.socket);
  }
}

// The registration may have gone meanwhile (an administrator removed it), and its
// descriptor with it: only a registration still in the table is looked at.
void PortMonitor::CheckRegistration(int socket) {
  std::lock_guard<std::mutex> hold(sync_);
  for (const pm_table_entry& entry : table_.entries) {
    if (entry.socket != socket) continue;
    if (PeerEnded(socket)) ServerGone(entry.name);
    return;
  }
}

void PortMonitor::DropIfServerGone(const char* name) {
  const pm_table_entry* entry = pm_table_find(&table_, name);
  if (entry != nullptr && entry->socket >= 0 && PeerEnded(entry->socket)) ServerGone(entry->name);
}

// REQUIRES: sync_ held. The server of the registration ended without unregistering: the
// registration goes as an unregistration would take it.
void PortMonitor::ServerGone(const std::string& name) {
  const std::string kept = name;  // the entry holding `name` is released below
  int registration = -1;
  KvStatus status = pm_table_remove(&table_, kept.c_str(), &registration);
  if (registration >= 0) pm_close_socket(registration);
  Log(STS_PORTMON_SRVCRASHED, kept.c_str());
  if (!KV_STS_SUCCESS(status) && status != STS_PORTMON_SVCNOREGISTER) Log(status, kept.c_str());
}

// A name is registered only by a server run by root, by the monitor's own user, or by the
// user that owns the database's configuration file: another local user cannot take a
// free name and receive the clients of that database.
bool PortMonitor::MayRegister(int connection, const char* name, uid_t* registrar) {
  return kv::platform::TcpPeerOwner(connection, registrar) && MayServe(*registrar, name);
}

bool PortMonitor::MayServe(uid_t user, const char* name) {
  if (user == 0 || user == geteuid()) return true;
  uid_t owner = 0;
  return ConfigurationOwner(name, &owner) && owner == user;
}

// A registration made by a known user may be ended on a new connection only by that
// user or by root. An entry whose owner is not known (read from the table file after a
// restart) is ended only by a user that may register the name: as long as its server
// has not registered again, no other local user may take it away.
bool PortMonitor::MayUnregister(int connection, const char* name) {
  const pm_table_entry* entry = pm_table_find(&table_, name);
  if (entry == nullptr) return true;  // answered "not registered"
  uid_t requester = 0;
  if (!kv::platform::TcpPeerOwner(connection, &requester)) return false;
  if (entry->owner < 0) return MayServe(requester, name);
  return requester == 0 || static_cast<long>(requester) == entry->owner;
}

void PortMonitor::Reply(int connection, kvs_pm_message* reply, uint32_t code) {
  reply->code = code;
  reply->length = 0;
  KvStatus status = pm_send_reply(connection, reply, nullptr);
  if (!KV_STS_SUCCESS(status)) Log(status);
}

void PortMonitor::HandleRequest(int connection, kvs_pm_message* header, const char* payload) {
  aoctoup(header->name, header->name);
  header->length = 0;
  switch (header->code) {
    case PM_CODE_LOOKUP:
      Lookup(connection, header);
      break;
    case PM_CODE_REGISTER:
      Register(connection, header, payload);
      return;  // Register decides whether the connection stays
    case PM_CODE_UNREGISTER:
      Unregister(connection, header);
      break;
    default:
      Log(STS_PORTMON_UNKNOWNMSG);
      break;
  }
  KvStatus status = pm_close_socket(connection);
  if (!KV_STS_SUCCESS(status)) Log(status);
}

void PortMonitor::Lookup(int connection, kvs_pm_message* reply) {
  if (!pm_table_has(&table_, reply->name)) {
    Log(STS_PORTMON_SVCNOREGISTER, reply->name);
    Reply(connection, reply, PM_CODE_NOT_REGISTERED);
    return;
  }
  KvStatus status = pm_reply_lookup(connection, reply->name, &table_);
  if (!KV_STS_SUCCESS(status)) {
    Log(status, reply->name);
    Reply(connection, reply, PM_CODE_LOOKUP_FAILED);
  }
}

void PortMonitor::Register(int connection, kvs_pm_message* reply, const char* payload) {
  uint32_t code = PM_CODE_FAILED;
  if (state_ == PM_STATE_DISABLED) {
    Log(STS_PORTMON_SVCNOREGDIS, reply->name);
    code = PM_CODE_DISABLED;
  } else if (uid_t registrar = 0; !pm_peer_is_local(connection) || payload == nullptr || payload[0] == '\0' ||
                                   !MayRegister(connection, reply->name, &registrar)) {
    // Only a data server beside this monitor may register, only with an address, and
    // only under a name its user may serve.
    Log(STS_PORTMON_SVCREGFAILED, reply->name);
  } else {
    DropIfServerGone(reply->name);
    KvStatus status = pm_table_add(&table_, reply->name, payload, connection);
    if (KV_STS_SUCCESS(status)) {
      pm_table_find(&table_, reply->name)->owner = registrar;
      Log(STS_PORTMON_SVCREGISTERED, reply->name);
      Reply(connection, reply, PM_CODE_DONE);
      return;  // the connection is the registration now
    }
    Log(status, reply->name);
    code = status == STS_PORTMON_SVCALREGISTER ? PM_CODE_ALREADY_REGISTERED : PM_CODE_FAILED;
  }
  Reply(connection, reply, code);
  KvStatus status = pm_close_socket(connection);
  if (!KV_STS_SUCCESS(status)) Log(status);
}

void PortMonitor::Unregister(int connection, kvs_pm_message* reply) {
  if (state_ == PM_STATE_DISABLED) {
    Log(STS_PORTMON_SVCNOREGDIS, reply->name);
    Reply(connection, reply, PM_CODE_DISABLED);
    return;
  }
  if (!pm_peer_is_local(connection) || !MayUnregister(connection, reply->name)) {
    Log(STS_PORTMON_SVCUNREGFAILED, reply->name);
    Reply(connection, reply, PM_CODE_FAILED);
    return;
  }
  int registration = -1;
  KvStatus status = pm_table_remove(&table_, reply->name, &registration);
  if (status == STS_PORTMON_SVCNOREGISTER) {
    Log(status, reply->name);
    Reply(connection, reply, PM_CODE_UNKNOWN_NAME);
    return;
  }
  // A failed file rewrite still took the entry out of the table.
  if (registration >= 0) pm_close_socket(registration);
  if (!KV_STS_SUCCESS(status)) {
    Log(status, reply->name);
    Reply(connection, reply, PM_CODE_FAILED);
    return;
  }
  Log(STS_PORTMON_SVCUNREGISTERED, reply->name);
  Reply(connection, reply, PM_CODE_DONE);
}

void PortMonitor::AdministrationLoop() {
  pm_admin_command command{};
  std::string payload;
  while (!stopping_.load()) {
    KvStatus status = pm_admin_read_command(command_reader_, &command, &payload, stop_fd_);
    if (stopping_.load()) return;
    if (!KV_STS_SUCCESS(status)) {
      Log(status);
      continue;
    }
    std::lock_guard<std::mutex> hold(sync_);
    try {
      HandleCommand(command, payload);
    } catch (const std::bad_alloc&) {
      Log(KV_STS_WITH_SEV(STS_PORTMON_INSFMEM, KV_SEV_ERROR));
    }
  }
}

void PortMonitor::HandleCommand(const pm_admin_command& command, std::string& payload) {
  reply_.kind = PM_REPLY_ANSWERED;
  reply_.length = 0;
  std::string list;
  switch (command.command) {
    case PM_ADMIN_STATUS:
      break;
    case PM_ADMIN_ENABLE:
      Log(STS_PORTMON_PMENABLED);
      state_ = PM_STATE_ENABLED;
      break;
    case PM_ADMIN_DISABLE:
      Log(STS_PORTMON_PMDISABLED);
      state_ = PM_STATE_DISABLED;
      break;
    case PM_ADMIN_REREAD: {
      KvStatus status = pm_table_load(&table_);
      Log(KV_STS_SUCCESS(status) ? STS_PORTMON_PMREADDB : STS_PORTMON_PMREADDBFAILED);
      break;
    }
    case PM_ADMIN_REMOVE: {
      aoctoup(payload.data(), payload.c_str());
      std::string address;
      pm_table_address(&table_, payload.c_str(), &address);
      int registration = -1;
      KvStatus status = pm_table_remove(&table_, payload.c_str(), &registration);
      if (registration >= 0) pm_close_socket(registration);
      if (KV_STS_SUCCESS(status)) {
        int is_pipe = 0;
        const char* path = pm_address_value(address.c_str(), &is_pipe);
        struct stat info;
        // Only a socket file goes: the address came from a peer and may name any path.
        if (address[0] == 'u' && lstat(path, &info) == 0 && S_ISSOCK(info.st_mode)) unlink(path);
        reply_.state = static_cast<uint8_t>(state_);
      } else {
        Log(status, payload.c_str());
        reply_.state = status == STS_PORTMON_SVCNOREGISTER ? PM_REMOVE_NOT_REGISTERED : PM_REMOVE_FAILED;
      }
      break;
    }
    case PM_ADMIN_LIST: {
      list = transport_;
      bool first = true;
      for (const pm_table_entry& entry : table_.entries) {
        if (entry.name == kPmTransportEntry) continue;
        list += first ? '-' : ':';
        list += entry.name;
        first = false;
      }
      reply_.length = static_cast<int32_t>(list.size() + 1);
      break;
    }
    default:
      Log(STS_PORTMON_UNKNOWNMSG);
      reply_.kind = PM_REPLY_UNKNOWN_COMMAND;
      break;
  }
  if (command.command != PM_ADMIN_REMOVE) reply_.state = static_cast<uint8_t>(state_);
  KvStatus status = pm_admin_write_reply(reply_writer_, &reply_, reply_.length != 0 ? list.c_str() : nullptr);
  if (!KV_STS_SUCCESS(status)) Log(status);
}

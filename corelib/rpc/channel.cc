// Remote-call channels: connect and disconnect, the registered channels and
// each thread's current one, the port over a transport, and one remote call.
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "connect_hashed.h"
#include "handshake.h"
#include "kvbase/kvcrypt.h"
#include "kvbase/kvthread.h"
#include "kvbase/msglog.h"
#include "kvbase/sysinfo.h"
#include "kvrpc/bulkparts.h"
#include "kvrpc/callbuf.h"
#include "kvrpc/linkwatch.h"
#include "kvrpc/optable.h"
#include "kvrpc/rpc.h"
#include "packet.h"
#include "request_tap.h"
#include "transport.h"

namespace {

constexpr size_t kHostMax = 63;
constexpr size_t kDatabaseMax = 15;
constexpr size_t kDatabaseNameLimit = 12;
constexpr size_t kCredentialMax = 31;
constexpr size_t kPrettyNameMax = 127;
constexpr const char* kSetSurfaceFunction = "*** rpc_set_surface ***";
// Machine codes of little-endian servers and of 64-bit servers (fixed).
constexpr int32_t kLittleEndianMachines[] = {1, 7, 9};
constexpr int32_t k64BitMachine = 11;

}  // namespace

// ---------------------------------------------------------------------------
// Port and channel over a transport

// Operations of a port kind.
struct rpc_port_ops {
  uint32_t type;     // 1..8; 2 and 3 are whole-buffer ports
  uint32_t primary;  // non-zero: needs no transport context
  KvStatus (*port_open)();
  KvStatus (*port_close)();
  KvStatus (*channel_open)(struct rpc_channel* channel, kvrpc::Transport* transport);
  KvStatus (*channel_close)(struct rpc_channel* channel);
};

struct rpc_port {
  rpc_port_ops ops;
};

struct rpc_channel {
  rpc_port* port;
  uint8_t* allocation;  // the buffer with 8 bytes in front for a packet header
  uint8_t* buffer;      // allocation + 8
  uint32_t size;        // port size in bytes
  uint32_t disconnected;
  kvrpc::Transport* transport;
};

namespace {

KvStatus NetPortNothing() { return STS_SS_NORMAL; }

KvStatus NetPortChannelOpen(rpc_channel* channel, kvrpc::Transport* transport) {
  channel->allocation = static_cast<uint8_t*>(std::calloc(uint64_t{channel->size} + 8, 1));
  if (channel->allocation == nullptr) return STS_RPC_BUFALLOCFAIL;
  channel->buffer = channel->allocation + kvrpc::kPacketHeaderSize;
  channel->transport = transport;
  return STS_SS_NORMAL;
}

KvStatus NetPortChannelClose(rpc_channel* channel) {
  std::free(channel->allocation);
  channel->allocation = nullptr;
  channel->buffer = nullptr;
  return STS_SS_NORMAL;
}

// The network port: the only port kind of the library (fixed).
constexpr rpc_port_ops kNetworkPort = {1, 1, NetPortNothing, NetPortNothing, NetPortChannelOpen,
                                       NetPortChannelClose};

// Sends the request at the start of the buffer, in place.
KvStatus ChannelSend(rpc_channel* channel, uint32_t length) {
  if (channel->disconnected) return STS_RPC_PORTDISCON;
  if (length > channel->size) return STS_RPC_BADBUFLEN;
  uint32_t moved = 0;
  KvStatus status = kvrpc::SendPacket(channel->transport, channel->allocation, length, 0, &moved);
  // A request cut short, or one that failed halfway, leaves the server
  // waiting for the rest and us for a reply that never comes: the link is as
  // good as lost.
  if (!KV_STS_SUCCESS(status)) {
    channel->disconnected = 1;
    return status;
  }
  if (moved != kvrpc::kPacketHeaderSize + length) {
    channel->disconnected = 1;
    return STS_RPC_PORTDISCON;
  }
  kvrpc::TapRequest(channel->allocation, moved);
  return STS_SS_NORMAL;
}

// Receives the reply in place at `offset`: its packet header lands on the
// trailer's first 8 bytes. *received_end is where the reply's bytes end.
KvStatus ChannelReceive(rpc_channel* channel, uint32_t offset, uint32_t* received_end) {
  if (channel->disconnected) return STS_RPC_PORTDISCON;
  if (offset > channel->size) return STS_RPC_BADBUFOFF;
  uint32_t length = 0;
  bool closed = false;
  // One receive takes a reply that is there whole; bytes after it would wait for the next.
  KvStatus status = kvrpc::ReceivePacket(channel->transport, channel->buffer + offset, channel->size - offset,
                                         0, &length, &closed, &channel->transport->read_ahead);
  if (!KV_STS_SUCCESS(status)) {
    // After a framing or socket error the stream is out of step: nothing
    // later on it could be read as a reply.
    channel->disconnected = 1;
    return status;
  }
  if (closed) {
    channel->disconnected = 1;
    return STS_RPC_PORTDISCON;
  }
  *received_end = offset + kvrpc::kPacketHeaderSize + length;
  return STS_SS_NORMAL;
}

}  // namespace

// ---------------------------------------------------------------------------
// Channel handle

struct kvs_rpc_connection {
  kvrpc::Transport* transport = nullptr;
  char host[kHostMax + 1] = {};
  char database[kDatabaseMax + 1] = {};
  uint32_t server_process = 0;
  int32_t server_machine = 0;
  char server_text[kvrpc::kServerTextSize + 1] = {};
  uint32_t swap = 0;
  rpc_port* port = nullptr;
  rpc_channel* channel = nullptr;
  kvs_rpc_buffer* buffer = nullptr;
  uint32_t open = 0;
  uint32_t link_lost = 0;
  // The watch on the transport's socket, from the end of the open to the close.
  std::shared_ptr<const kvrpc::LinkMark> link_mark = std::make_shared<kvrpc::LinkMark>();
  uint64_t watch_ticket = 0;
  kvs_mutex call_mutex;
  bool call_mutex_created = false;
  kvs_rpc_arg arguments[RPC_MAX_ARGS] = {};

  // Identity that is never reused, so that a thread whose current channel
  // was disconnected by another thread cannot reach a later channel that
  // happens to get the same address.
  uint64_t serial = 0;
  // Set by kvs_disconnect under the call mutex: calls that were waiting for
  // the mutex then give up.
  bool unregistered = false;
  // Keeps the handle alive from locking to unlocking of a call.
  std::shared_ptr<kvs_rpc_connection> call_pin;
  // The server's function number of each operation, 0 until learned (call mutex).
  uint32_t function_numbers[kvrpc::kOpCount] = {};

  // A request sent without waiting for its reply (call mutex). Whoever locks
  // the channel next reads that reply first, and its outcome is held until the
  // sender claims it.
  bool reply_pending = false;
  uint32_t* pending_number = nullptr;
  bool outcome_held = false;
  KvStatus held_status = 1;
  KvStatus held_result = 0;

  ~kvs_rpc_connection();
};

namespace {

using ChannelRef = std::shared_ptr<kvs_rpc_connection>;

struct ChannelRegistry {
  kvs_mutex mutex;
  kvs_thread_key current;  // each thread's current channel, as its serial
  std::vector<ChannelRef> channels;
  uint64_t next_serial = 1;
};

kvs_once g_registry_once = 0;
ChannelRegistry* g_registry = nullptr;

int CreateRegistry(void*) {
  auto* registry = new ChannelRegistry;
  kvs_mutex_init(&registry->mutex);
  if (kvs_thread_key_init(&registry->current) != 0) return -1;
  kvs_thread_key_set(&registry->current, nullptr);
  g_registry = registry;
  return 0;
}

ChannelRegistry& Registry() {
  kvs_thread_once(CreateRegistry, nullptr, &g_registry_once);
  return *g_registry;
}

uint64_t CurrentSerial(ChannelRegistry& registry) {
  return reinterpret_cast<uintptr_t>(kvs_thread_key_get(&registry.current));
}

void SetCurrentSerial(ChannelRegistry& registry, uint64_t serial) {
  kvs_thread_key_set(&registry.current, reinterpret_cast<void*>(static_cast<uintptr_t>(serial)));
}

// REQUIRES: registry.mutex held.
ChannelRef FindBySerial(ChannelRegistry& registry, uint64_t serial) {
  for (const ChannelRef& channel : registry.channels) {
    if (channel->serial == serial) return channel;
  }
  return nullptr;
}

// REQUIRES: registry.mutex held.
std::vector<ChannelRef>::iterator FindByHandle(ChannelRegistry& registry,
                                               const kvs_rpc_connection* handle) {
  return std::find_if(registry.channels.begin(), registry.channels.end(),
                      [handle](const ChannelRef& channel) { return channel.get() == handle; });
}

// Closes what an open made, in reverse order; the first failure wins.
KvStatus CloseChannelParts(kvs_rpc_connection* connection) {
  KvStatus status = STS_SS_NORMAL;
  auto keep_first = [&status](KvStatus next) {
    if (KV_STS_SUCCESS(status) && !KV_STS_SUCCESS(next)) status = next;
  };
  connection->open = 0;
  if (connection->channel != nullptr) {
    keep_first(connection->port->ops.channel_close(connection->channel));
    delete connection->channel;
    connection->channel = nullptr;
  }
  if (connection->port != nullptr) {
    keep_first(connection->port->ops.port_close());
    delete connection->port;
    connection->port = nullptr;
  }
  if (connection->transport != nullptr) {
    // Before the close: the socket's number is then free for another file.
    kvrpc::UnwatchLink(connection->watch_ticket, connection->transport->socket);
    connection->watch_ticket = 0;
    keep_first(kvrpc::CloseTransport(connection->transport));
    connection->transport = nullptr;
  }
  delete connection->buffer;
  connection->buffer = nullptr;
  return status;
}

}  // namespace

kvs_rpc_connection::~kvs_rpc_connection() {
  CloseChannelParts(this);
  if (call_mutex_created) kvs_mutex_destroy(&call_mutex);
}

namespace {

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

void CopyUpper(char* out, size_t size, const char* text) {
  size_t length = strnlen(text, size - 1);
  for (size_t i = 0; i < length; ++i) out[i] = AsciiUpper(text[i]);
  out[length] = '\0';
}

void UpperInPlace(char* text) {
  for (; *text != '\0'; ++text) *text = AsciiUpper(*text);
}

KvStatus PortOpen(const rpc_port_ops& ops, rpc_port** out) {
  if (ops.type < 1 || ops.type > 8) return STS_RPC_INVTRANSTYPE;
  auto* port = new rpc_port{ops};
  KvStatus status = port->ops.port_open();
  if (!KV_STS_SUCCESS(status)) {
    delete port;
    return status;
  }
  *out = port;
  return STS_SS_NORMAL;
}

KvStatus ChannelOpen(rpc_port* port, uint32_t size, kvrpc::Transport* transport,
                     rpc_channel** out) {
  auto* channel = new rpc_channel{port, nullptr, nullptr, size, 0, nullptr};
  KvStatus status = port->ops.channel_open(channel, transport);
  if (KV_STS_SUCCESS(status) && channel->buffer == nullptr) status = STS_RPC_BUFALLOCFAIL;
  if (!KV_STS_SUCCESS(status)) {
    delete channel;
    return status;
  }
  *out = channel;
  return STS_SS_NORMAL;
}

KvStatus BuildClientHello(const char* user, const uint8_t* password_hash, uint32_t port_size,
                          int32_t priority, kvrpc::ClientHello* hello) {
  char node[64] = {};
  SysInfoUpperNodeName(node);
  std::snprintf(hello->host, sizeof(hello->host), "%s", node);
  kvs_get_network_inaddr(node, hello->network_address);
  if (user != nullptr) {
    std::snprintf(hello->user, sizeof(hello->user), "%s", user);
  } else {
    char own[64] = {};
    if (process_username(own) != 1 || own[0] == '\0') return STS_RPC_USERUNKNOWN;
    std::snprintf(hello->user, sizeof(hello->user), "%.31s", own);
  }
  std::memcpy(hello->password_hash, password_hash, sizeof(hello->password_hash));
  hello->process_id = static_cast<uint32_t>(getpid());
  hello->port_size = port_size;
  hello->priority = static_cast<uint32_t>(priority);
  return STS_SS_NORMAL;
}

// Opens transport, handshake, port, channel and buffer for a new handle.
KvStatus ConnectOpen(kvs_rpc_connection* connection, const char* user,
                     const uint8_t* password_hash, uint32_t port_size, int32_t priority,
                     const rpc_port_ops& ops) {
  if (ops.primary == 0) return STS_RPC_NOTPRIMARYTRANS;
  KvStatus status = kvrpc::OpenTransport(connection->host, connection->database,
                                         &connection->transport);
  if (!KV_STS_SUCCESS(status)) return status;
  UpperInPlace(connection->host);

  kvrpc::ClientHello hello;
  status = BuildClientHello(user, password_hash, port_size, priority, &hello);
  if (!KV_STS_SUCCESS(status)) return status;
  kvrpc::ServerHello reply;
  status = kvrpc::RunClientHandshake(connection->transport, hello, &reply);
  if (!KV_STS_SUCCESS(status)) return status;
  // The grant sizes our allocation; a peer may not make us allocate without bound.
  if (reply.port_size > RPC_MAX_PORT_SIZE) {
    return KV_STS_WITH_SEV(STS_RPC_BADBUFSIZ, KV_SEV_ERROR);
  }
  connection->swap = reply.swap;
  connection->server_process = reply.process_id;
  connection->server_machine = reply.machine;
  std::memcpy(connection->server_text, reply.text, sizeof(connection->server_text));

  status = PortOpen(ops, &connection->port);
  if (!KV_STS_SUCCESS(status)) return status;
  status = ChannelOpen(connection->port, reply.port_size, connection->transport,
                       &connection->channel);
  if (!KV_STS_SUCCESS(status)) return status;
  connection->buffer = new kvs_rpc_buffer;
  status = rpc_buffer_init(connection->buffer, connection->channel->buffer, reply.port_size);
  if (!KV_STS_SUCCESS(status)) return status;
  connection->open = 1;
  if (connection->transport->socket >= 0) {
    connection->link_mark = kvrpc::WatchLink(connection->transport->socket, &connection->watch_ticket);
  }
  return STS_SS_NORMAL;
}

// Reads the reply to the request sent last; the call mutex is held and stays so.
KvStatus ReceiveReply(kvs_rpc_connection* connection, uint32_t* function_number, KvStatus* result) {
  kvs_rpc_buffer* buffer = connection->buffer;
  uint32_t received_end = 0;
  KvStatus status = ChannelReceive(connection->channel, buffer->trailer_offset, &received_end);
  if (!KV_STS_SUCCESS(status)) return status;

  KvStatus call_result = 0;
  KvStatus call_status = 0;
  uint32_t server_number = 0;
  buffer->valid_end = received_end;
  status = rpc_read_reply(buffer, &call_result, &call_status, &server_number);
  buffer->valid_end = 0;
  if (!KV_STS_SUCCESS(status)) {
    // The reply was read whole, so the stream is in step: start the next
    // request afresh instead of refusing every later call.
    rpc_buffer_init(buffer, buffer->data, buffer->size);
    return status;
  }
  if (call_status != 0) {
    if (result != nullptr) *result = 0;
    return call_status;
  }
  if (result != nullptr) *result = call_result;
  if (function_number != nullptr) *function_number = server_number;
  return 1;
}

// Sends the request in the buffer and reads the reply; the call mutex is
// held and stays so.
KvStatus Exchange(kvs_rpc_connection* connection, uint32_t* function_number, KvStatus* result) {
  const KvStatus status = ChannelSend(connection->channel, rpc_request_length(connection->buffer));
  if (!KV_STS_SUCCESS(status)) return status;
  return ReceiveReply(connection, function_number, result);
}

// Writes the request of a call into the buffer and sends it; the call mutex
// is held and stays so.
KvStatus SendRequest(kvs_rpc_connection* connection, const char* function_name,
                     const uint32_t* function_number, uint32_t arg_count) {
  if (!connection->open) return STS_RPC_PORTNOTOPEN;
  const uint32_t number = function_number != nullptr ? *function_number : 0;
  KvStatus status = rpc_write_request(connection->buffer, function_name, number, arg_count,
                                      connection->arguments);
  if (!KV_STS_SUCCESS(status)) return status;
  return ChannelSend(connection->channel, rpc_request_length(connection->buffer));
}

// One call with the call mutex held; leaves the mutex alone.
KvStatus ExecCallLocked(kvs_rpc_connection* connection, const char* function_name,
                        uint32_t* function_number, uint32_t arg_count, KvStatus* result) {
  const KvStatus status = SendRequest(connection, function_name, function_number, arg_count);
  if (!KV_STS_SUCCESS(status)) return status;
  return ReceiveReply(connection, function_number, result);
}

KvStatus MapCallStatus(const kvs_rpc_connection* connection, KvStatus status) {
  if (KV_STS_SUCCESS(status)) return status;
  if ((connection->channel != nullptr && connection->channel->disconnected) ||
      status == STS_RPC_PORTDISCON) {
    return STS_KVS_DISCONNECT;
  }
  if (status == STS_RPC_BUFEXCMAXARGLEN || status == STS_RPC_BUFALLOCERR) {
    return STS_KVS_EXCPORTSIZE;
  }
  return status;
}

// Reads the reply that an earlier call left pending, so that the channel is
// in step for the next request, and holds its outcome for the sender.
// REQUIRES: the call mutex is held.
void CollectPendingReply(kvs_rpc_connection* connection) {
  if (!connection->reply_pending) return;
  connection->reply_pending = false;
  KvStatus result = 0;
  const KvStatus status = ReceiveReply(connection, connection->pending_number, &result);
  connection->pending_number = nullptr;
  connection->outcome_held = true;
  connection->held_status = MapCallStatus(connection, status);
  connection->held_result = result;
}

// Names the server interface on a fresh channel (always by name).
KvStatus OpenSession(kvs_rpc_connection* connection, const char* surface) {
  const char* name = surface != nullptr ? surface : "";
  kvs_rpc_arg& arg = connection->arguments[0];
  arg = kvs_rpc_arg{};
  arg.direction = RPC_ARG_IN;
  arg.mechanism = RPC_MECH_COUNTED;
  arg.pointer = const_cast<char*>(name);
  arg.size = static_cast<uint32_t>(std::strlen(name) + 1);
  arg.element_size = 1;
  uint32_t number = 0;
  KvStatus result = 0;
  KvStatus status = ExecCallLocked(connection, kSetSurfaceFunction, &number, 1, &result);
  if (status != 1) {
    status = MapCallStatus(connection, status);
    // Any call status refuses the surface, even one coded as a success.
    return KV_STS_SUCCESS(status) ? KV_STS_WITH_SEV(status, KV_SEV_ERROR) : status;
  }
  if (!KV_STS_SUCCESS(result)) return result;
  return STS_SS_NORMAL;
}

KvStatus MapConnectFailure(KvStatus status) {
  switch (status) {
    case STS_PM_ADDRFAILED:
    case STS_PM_ADDRNOTFOUND:
    case STS_PM_UNKNOWNSERV: return STS_KVS_NOPMADDR;
    case STS_PM_CONFAILED: return STS_KVS_PMCONFAILED;
    case STS_PM_UNKNOWNHOST:
    case STS_NET_NOSUCHHOST: return STS_KVS_NOSUCHNODE;
    case STS_PM_INVTRANSPORT: return STS_KVS_INVTRANSPORT;
    case STS_NET_NOSUCHOBJ:
    case STS_NET_UNKNOWNSRV: return STS_KVS_NOSUCHSERVER;
    case STS_NET_REJECT: return STS_KVS_CONNECTREJECT;
    case STS_RPC_INCOMPATVER:
    case STS_RPC_INCOMPATBYTE:
    case STS_RPC_INCOMPATLONG: return STS_KVS_INCOMPVERSION;
    case STS_RPC_UNKNOWNSURF: return STS_KVS_NOSUCHSURFACE;
    case STS_RPC_PORTDISCON: return STS_KVS_DISCONNECT;
    default: return status;
  }
}

bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

KvStatus CheckConnectArguments(kvs_rpc_connection** handle, const char* database,
                               const char* user, const char* password, uint32_t port_size,
                               int32_t priority) {
  if (handle == nullptr) return STS_KVS_NULLPTR;
  if ((priority < 0 || priority > 3) && priority != RPC_PRIORITY_SPECIAL) {
    return STS_KVS_INVPRIORITY;
  }
  if (port_size > RPC_MAX_PORT_SIZE) return STS_KVS_INVPORTSIZE;
  if (database == nullptr) return STS_KVS_NOSUCHSERVER;
  if (std::strlen(database) > kDatabaseNameLimit) return STS_KVS_DBNAMETOOLONG;
  if (!IsAsciiAlnum(database[0])) return STS_KVS_INVDATABASENAME;
  if (user != nullptr) {
    if (password == nullptr) return STS_KVS_INVPASSWDLEN;
    const size_t user_length = std::strlen(user);
    if (user_length == 0 || user_length > kCredentialMax) return STS_KVS_INVUSERNAMELEN;
    const size_t password_length = std::strlen(password);
    if (password_length == 0 || password_length > kCredentialMax) return STS_KVS_INVPASSWDLEN;
  } else if (password != nullptr) {
    return STS_KVS_INVPASSWD;
  }
  return STS_SS_NORMAL;
}

}  // namespace

// ---------------------------------------------------------------------------
// Exported functions

KvStatus kvs_connect(kvs_rpc_connection** handle, const char* host, const char* database,
                     const char* user, const char* password, const char* surface,
                     uint32_t port_size, int32_t priority) {
  KvStatus status = CheckConnectArguments(handle, database, user, password, port_size, priority);
  if (!KV_STS_SUCCESS(status)) return status;
  uint8_t password_hash[32] = {};
  if (password != nullptr) {
    const char* hash = kvs_crypt(password, password);
    if (hash != nullptr) std::memcpy(password_hash, hash, strnlen(hash, KVS_CRYPT_LEN));
  }
  status = kvrpc::ConnectWithHash(handle, host, database, user, password_hash, surface, port_size, priority);
  std::memset(password_hash, 0, sizeof(password_hash));
  return status;
}

namespace kvrpc {

KvStatus ConnectWithHash(kvs_rpc_connection** handle, const char* host, const char* database, const char* user,
                         const uint8_t password_hash[32], const char* surface, uint32_t port_size,
                         int32_t priority) {
  ChannelRegistry& registry = Registry();
  if (handle == nullptr) return STS_KVS_NULLPTR;
  *handle = nullptr;
  char node[64] = {};
  if (host == nullptr) host = SysInfoNodeName(node);

  auto connection = std::make_shared<kvs_rpc_connection>();
  kvs_mutex_lock(&registry.mutex);
  connection->serial = registry.next_serial++;
  kvs_mutex_unlock(&registry.mutex);
  CopyUpper(connection->database, sizeof(connection->database), database);
  std::snprintf(connection->host, sizeof(connection->host), "%s", host);
  // Created before the channel is published, so no other thread can find it
  // without its mutex.
  kvs_mutex_init(&connection->call_mutex);
  connection->call_mutex_created = true;

  KvStatus status = ConnectOpen(connection.get(), user, password_hash, port_size, priority, kNetworkPort);
  if (KV_STS_SUCCESS(status)) status = OpenSession(connection.get(), surface);
  if (!KV_STS_SUCCESS(status)) return MapConnectFailure(status);

  kvs_mutex_lock(&registry.mutex);
  registry.channels.push_back(connection);
  kvs_mutex_unlock(&registry.mutex);
  SetCurrentSerial(registry, connection->serial);
  *handle = connection.get();
  return 1;
}

}  // namespace kvrpc

KvStatus kvs_disconnect(kvs_rpc_connection* handle) {
  ChannelRegistry& registry = Registry();
  kvs_mutex_lock(&registry.mutex);
  auto found = FindByHandle(registry, handle);
  if (found == registry.channels.end()) {
    kvs_mutex_unlock(&registry.mutex);
    return STS_KVS_INVRPCHANDLE;
  }
  ChannelRef connection = *found;
  registry.channels.erase(found);
  kvs_mutex_unlock(&registry.mutex);
  if (CurrentSerial(registry) == connection->serial) SetCurrentSerial(registry, 0);

  // A call running on another thread finishes first.
  kvs_mutex_lock(&connection->call_mutex);
  connection->unregistered = true;
  // A reply still on its way is of no use to anyone now.
  connection->reply_pending = false;
  connection->outcome_held = false;
  KvStatus status = CloseChannelParts(connection.get());
  kvs_mutex_unlock(&connection->call_mutex);
  return KV_STS_SUCCESS(status) ? 1 : status;
}

KvStatus kvs_rpc_handle(kvs_rpc_connection** handle) {
  if (handle == nullptr) return 1;
  ChannelRegistry& registry = Registry();
  const uint64_t serial = CurrentSerial(registry);
  *handle = nullptr;
  if (serial == 0) return 1;
  kvs_mutex_lock(&registry.mutex);
  ChannelRef connection = FindBySerial(registry, serial);
  kvs_mutex_unlock(&registry.mutex);
  if (connection) {
    *handle = connection.get();
  } else {
    SetCurrentSerial(registry, 0);
  }
  return 1;
}

KvStatus kvs_rpc_set_handle(kvs_rpc_connection* handle) {
  ChannelRegistry& registry = Registry();
  kvs_mutex_lock(&registry.mutex);
  auto found = FindByHandle(registry, handle);
  const bool known = found != registry.channels.end();
  const uint64_t serial = known ? (*found)->serial : 0;
  kvs_mutex_unlock(&registry.mutex);
  if (!known) return STS_KVS_INVRPCHANDLE;
  SetCurrentSerial(registry, serial);
  return 1;
}

kvs_rpc_connection* kvs_get_current_rpc_handle_locked(void) {
  ChannelRegistry& registry = Registry();
  const uint64_t serial = CurrentSerial(registry);
  if (serial == 0) return nullptr;
  kvs_mutex_lock(&registry.mutex);
  ChannelRef connection = FindBySerial(registry, serial);
  kvs_mutex_unlock(&registry.mutex);
  if (!connection) {
    SetCurrentSerial(registry, 0);
    return nullptr;
  }
  kvs_mutex_lock(&connection->call_mutex);
  if (connection->unregistered) {
    kvs_mutex_unlock(&connection->call_mutex);
    SetCurrentSerial(registry, 0);
    return nullptr;
  }
  kvs_rpc_connection* raw = connection.get();
  raw->call_pin = std::move(connection);
  CollectPendingReply(raw);
  return raw;
}

void rpc_unlock_connection(kvs_rpc_connection* handle) {
  if (handle == nullptr) return;
  // The pin may hold the last reference: drop it only after unlocking.
  ChannelRef pin = std::move(handle->call_pin);
  kvs_mutex_unlock(&handle->call_mutex);
}

uint64_t rpc_connection_serial(const kvs_rpc_connection* handle) {
  return handle == nullptr ? 0 : handle->serial;
}

uint32_t* rpc_function_number_slot(kvs_rpc_connection* handle, uint32_t op) {
  if (handle == nullptr || op >= kvrpc::kOpCount) return nullptr;
  return &handle->function_numbers[op];
}

std::shared_ptr<const kvrpc::LinkMark> rpc_link_mark(kvs_rpc_connection* handle) {
  return handle != nullptr ? handle->link_mark : nullptr;
}

int rpc_link_lost(kvs_rpc_connection* handle, int probe) {
  if (handle == nullptr) return 0;
  kvs_mutex_lock(&handle->call_mutex);
  rpc_channel* channel = handle->channel;
  if (channel != nullptr && !channel->disconnected && probe != 0 && kvrpc::PeerGone(channel->transport)) {
    // The disconnect notification: nothing later is sent on the link.
    channel->disconnected = 1;
    handle->link_lost = 1;
  }
  const int lost = channel != nullptr && channel->disconnected ? 1 : 0;
  kvs_mutex_unlock(&handle->call_mutex);
  return lost;
}

kvs_rpc_arg* kvs_rpc_args(kvs_rpc_connection* handle) {
  return handle == nullptr ? nullptr : handle->arguments;
}

KvStatus kvs_rpc_exec_call(kvs_rpc_connection* handle, const char* function_name,
                           uint32_t* function_number, uint32_t arg_count, KvStatus* result) {
  if (handle == nullptr) return STS_KVS_INVRPCHANDLE;
  KvStatus status = ExecCallLocked(handle, function_name, function_number, arg_count, result);
  status = MapCallStatus(handle, status);
  rpc_unlock_connection(handle);
  return status;
}

KvStatus rpc_exec_call_unanswered(kvs_rpc_connection* handle, const char* function_name,
                                  uint32_t* function_number, uint32_t arg_count) {
  if (handle == nullptr) return STS_KVS_INVRPCHANDLE;
  KvStatus status = 1;
  if (handle->outcome_held) {
    // Nothing more is sent after a refusal that its sender has not claimed.
    handle->outcome_held = false;
    status = KV_STS_SUCCESS(handle->held_status) ? handle->held_result : handle->held_status;
  }
  if (KV_STS_SUCCESS(status)) {
    status = SendRequest(handle, function_name, function_number, arg_count);
    if (KV_STS_SUCCESS(status)) {
      handle->reply_pending = true;
      handle->pending_number = function_number;
      status = 1;
    }
    status = MapCallStatus(handle, status);
  }
  rpc_unlock_connection(handle);
  return status;
}

KvStatus rpc_claim_unanswered(KvStatus* result) {
  *result = 1;
  kvs_rpc_connection* handle = kvs_get_current_rpc_handle_locked();
  if (handle == nullptr) return STS_KVS_INVRPCHANDLE;
  KvStatus status = 1;
  if (handle->outcome_held) {
    status = handle->held_status;
    *result = handle->held_result;
    handle->outcome_held = false;
  }
  rpc_unlock_connection(handle);
  return status;
}

KvStatus rpc_send_prepared(kvs_rpc_connection* handle, const uint8_t* image, uint32_t length,
                           KvStatus* result) {
  if (handle == nullptr) return STS_KVS_INVRPCHANDLE;
  if (!handle->open) return STS_RPC_PORTNOTOPEN;
  KvStatus status = rpc_copy_request(handle->buffer, image, length);
  if (!KV_STS_SUCCESS(status)) return status;
  return Exchange(handle, nullptr, result);
}

KvStatus rpc_exec_prepared(kvs_rpc_connection* handle, const uint8_t* image, uint32_t length,
                           KvStatus* result) {
  if (handle == nullptr) return STS_KVS_INVRPCHANDLE;
  KvStatus status = MapCallStatus(handle, rpc_send_prepared(handle, image, length, result));
  rpc_unlock_connection(handle);
  return status;
}

void rpc_print_status_list(int count, ...) {
  // At most 64 words of {code, argument count, arguments} groups; a group
  // that would not fit ends the list.
  constexpr size_t kMaxWords = 64;
  intptr_t words[kMaxWords];
  size_t used = 0;
  int groups = 0;
  va_list args;
  va_start(args, count);
  for (int i = 0; i < count; ++i) {
    const KvStatus code = va_arg(args, KvStatus);
    const int argc = va_arg(args, int);
    if (argc < 0 || used + 2 + static_cast<size_t>(argc) > kMaxWords) break;
    words[used++] = static_cast<intptr_t>(code);
    words[used++] = argc;
    for (int a = 0; a < argc; ++a) words[used++] = va_arg(args, intptr_t);
    ++groups;
  }
  va_end(args);
  msglog_putstsl(stdout, nullptr, nullptr, groups, words);
}

int32_t kvs_rpc_port_size(kvs_rpc_connection* handle) {
  if (handle == nullptr || handle->channel == nullptr) return -1;
  return static_cast<int32_t>(handle->channel->size);
}

int32_t kvs_rpc_port_space(kvs_rpc_connection* handle) {
  if (handle == nullptr || handle->channel == nullptr) return -1;
  return static_cast<int32_t>(handle->channel->size) - RPC_PORT_OVERHEAD;
}

void kvs_rpc_transport_name(kvs_rpc_connection* handle, char* out) {
  if (handle == nullptr || out == nullptr || handle->transport == nullptr) return;
  const size_t length = strnlen(handle->transport->name, sizeof(handle->transport->name) - 1);
  std::memcpy(out, handle->transport->name, length);
  out[length] = '\0';
}

int32_t kvs_rpc_big_endian_machine(kvs_rpc_connection* handle) {
  if (handle == nullptr) return 0;
  for (int32_t machine : kLittleEndianMachines) {
    if (handle->server_machine == machine) return 0;
  }
  return 1;
}

int32_t kvs_rpc_32bit_machine(kvs_rpc_connection* handle) {
  if (handle == nullptr || handle->server_machine == k64BitMachine) return 0;
  return 1;
}

uint32_t kvs_rpc_client_swap(kvs_rpc_connection* handle) {
  return handle == nullptr ? 0 : handle->swap;
}

// ---------------------------------------------------------------------------
// Display names and network addresses

namespace {

struct PrettyRename {
  const char* name;
  const char* display;
};

// Display names of remote functions (fixed).
constexpr PrettyRename kPrettyRenames[] = {
    {"monitor collect", "monitor"},
    {"monitor get server stat", "monitor"},
    {"att eps struct make", "create dict"},
    {"att eps struct unmake", "drop dict"},
    {"index struct make", "create index"},
    {"index struct unmake", "drop index"},
    {"exec sqlplan", "exec sql"},
    {"ep enum", "dict enum"},
    {"ep write", "dict write"},
    {"ep read objs", "dict read"},
    {"get meta schema ids", "meta schema"},
    {"get schema obj", "schema"},
    {"collect versions", "collect"},
    {"conn enum", "connections"},
    {"silo make", "create file"},
    {"silo unmake", "drop file"},
    {"silo modify size", "extend file"},
    {"silo enum", "enum files"},
    {"wait for adm operation", "adm wait"},
    {"qtran start", "start version"},
    {"qtran end", "end version"},
    {"tran start", "start tran"},
    {"tran commit", "commit"},
    {"tran abort", "abort"},
    {"tran enum active", "transactions"},
};

void StripPrefix(char* text, const char* prefix, size_t more_than) {
  const size_t length = std::strlen(text);
  const size_t prefix_length = std::strlen(prefix);
  if (length > more_than && std::strncmp(text, prefix, prefix_length) == 0) {
    std::memmove(text, text + prefix_length, length - prefix_length + 1);
  }
}

void StripSuffix(char* text, const char* suffix, size_t more_than) {
  const size_t length = std::strlen(text);
  const size_t suffix_length = std::strlen(suffix);
  if (length > more_than && length >= suffix_length &&
      std::strcmp(text + length - suffix_length, suffix) == 0) {
    text[length - suffix_length] = '\0';
  }
}

}  // namespace

char* kvs_rpc_func_pprint(const char* function_name, char* out) {
  if (out == nullptr) return out;
  out[0] = '\0';
  if (function_name == nullptr) return out;
  const size_t length = strnlen(function_name, kPrettyNameMax);
  std::memcpy(out, function_name, length);
  out[length] = '\0';
  if (length <= 4) return out;
  std::replace(out, out + length, '_', ' ');
  StripPrefix(out, "kvs ", 0);
  for (const char* prefix : {"mob ", "rpc ", "oos "}) StripPrefix(out, prefix, 4);
  StripSuffix(out, " sl", 3);
  StripSuffix(out, " many start", 11);
  StripSuffix(out, " many end", 9);
  StripSuffix(out, " many", 5);
  for (const PrettyRename& rename : kPrettyRenames) {
    if (std::strcmp(out, rename.name) == 0) {
      std::strcpy(out, rename.display);
      break;
    }
  }
  return out;
}

unsigned char* kvs_get_network_inaddr(const char* host, unsigned char* out) {
  if (out == nullptr) return out;
  uint32_t network_order = 0;
  if (host == nullptr || kvs_gethostbyname(host, &network_order) != 1) network_order = 0;
  const uint32_t address = ntohl(network_order);
  uint32_t mask;
  if ((address & 0x80000000u) == 0) {
    mask = 0xFF000000u;
  } else if ((address & 0xC0000000u) == 0x80000000u) {
    mask = 0xFFFF0000u;
  } else {
    mask = 0xFFFFFF00u;
  }
  const uint32_t part = htonl(address & mask);
  std::memcpy(out, &part, 4);
  return out;
}

// Serving one client connection.
#include "session.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "fault_injection.h"
#include "handshake.h"
#include "kvbase/lograte.h"
#include "kvs_errors.h"
#include "operations.h"
#include "packet.h"
#include "portmon_lookup.h"
#include "privileges.h"
#include "server.h"
#include "transport.h"

namespace kvs {

namespace {

constexpr const char* kSurfaceFunction = "*** rpc_set_surface ***";
constexpr const char* kKnownSurfaces[] = {"kvsoos", "kvsoper", "kvsmon", "kvsadmin", "kvsbase"};
constexpr const char* kProbeSurface = "kvsbase";

// Machine codes this server reports: a 32-bit little-endian machine, or a
// 32-bit big-endian one when it answers in the other byte order.
constexpr int32_t kLittleEndianMachine = 1;
constexpr int32_t kBigEndianMachine = 2;

constexpr char kServerText[] = "KORVANE kvs 7.0.9";

bool SendAll(int socket, const uint8_t* data, uint32_t length) {
  uint32_t moved = 0;
  return KV_STS_SUCCESS(kvrpc::NetSendTimed(socket, data, length, kReplyTimeoutMs, &moved)) &&
         moved == length;
}

void Reverse32At(uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

void Reverse64At(uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// Receives one packet into `destination` (`room` bytes, header included),
// all of it within `timeout_ms` (0: no limit). Returns the payload length; -1
// when the peer closed, took too long or sent something that is not a packet
// that fits. With `carry`, what it holds is taken first and a read may take
// more than the packet: what follows it stays there for the next receive.
int64_t ReceivePacket(int socket, uint8_t* destination, uint32_t room, int timeout_ms, KvStatus* failure,
                      kvrpc::PacketCarry* carry = nullptr) {
  kvrpc::PacketReader reader(destination, room, carry);
  *failure = reader.TakeCarried();
  if (!KV_STS_SUCCESS(*failure)) return -1;
  const int64_t deadline = timeout_ms > 0 ? kv::MonotonicMs() + timeout_ms : 0;
  while (!reader.Complete()) {
    int wait = 0;
    if (deadline != 0) {
      const int64_t left = deadline - kv::MonotonicMs();
      if (left <= 0) {
        *failure = STS_NET_TIMEOUT;
        return -1;
      }
      wait = static_cast<int>(left);
    }
    uint32_t moved = 0;
    KvStatus status = kvrpc::NetRecvTimed(socket, reader.WritePosition(), reader.Ask(), wait, &moved);
    if (KV_STS_SUCCESS(status) && moved == 0) {
      // A peer that leaves between packets is done; one that leaves inside a
      // packet broke off a request.
      if (reader.received() != 0) *failure = STS_NET_READSIZERR;
      return -1;
    }
    if (KV_STS_SUCCESS(status)) status = reader.Take(moved);
    if (!KV_STS_SUCCESS(status)) {
      *failure = status;
      return -1;
    }
  }
  return reader.payload_length();
}

std::string FieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

}  // namespace

Session::Session(Server& server, int socket, bool lookup_port)
    : server_(server),
      socket_(socket),
      lookup_port_(lookup_port),
      foreign_(server.settings().foreign_byte_order),
      port_charge_(&server.memory_budget()) {
  identity_.socket = socket;
}

void Session::Run() {
  // Nothing a client does may end the server: whatever escapes serving it ends this
  // session only.
  try {
    Serve();
  } catch (const std::exception& error) {
    wait_ms_ = 0;
    server_.log().PeerLine("Session failed", "The session of " + identity_.host + " failed: " + error.what());
  } catch (...) {
    wait_ms_ = 0;
    server_.log().PeerLine("Session failed", "The session of " + identity_.host + " failed");
  }
  // A login put aside for its wait has not ended.
  if (wait_ms_ != 0) return;
  server_.administration().connections.Remove(&identity_);
  // Whatever the client left open in the object store ends with it.
  server_.object_sessions().End(&identity_);
}

int Session::LoginTimeLeft() const {
  const int64_t left = login_deadline_ - kv::MonotonicMs();
  return left > 0 ? static_cast<int>(left) : -1;
}

void Session::Serve() {
  if (wait_ms_ != 0) {
    // Back from the wait of its surface call: that call is answered first.
    wait_ms_ = 0;
    waited_ = true;
    if (!CallDone(AnswerCall())) return;
  } else {
    login_deadline_ = kv::MonotonicMs() + kSetupTimeoutMs;
    if (!Greet() || !Handshake()) return;
  }
  for (;;) {
    // Until its login is over a client has what is left of a short time, whatever it
    // sends meanwhile; after it, as long as the installation allows.
    int timeout = static_cast<int>(server_.limits().idle_timeout_ms);
    KvStatus failure = STS_NET_TIMEOUT;
    if (identity_.surface.empty()) timeout = LoginTimeLeft();
    const int64_t length =
        timeout < 0 ? -1 : ReceivePacket(socket_, allocation_.get(), room_, timeout, &failure, &read_ahead_);
    if (length < 0) {
      if (failure != STS_SS_NORMAL) {
        server_.log().PeerStatus("Client dropped", failure, "Client " + identity_.host + " dropped");
      }
      return;
    }
    if (!CallDone(ServeCall(static_cast<uint32_t>(length)))) return;
  }
}

bool Session::CallDone(bool served) {
  if (!served || end_after_reply_ || wait_ms_ != 0) return false;
  if (open_port_pending_) {
    open_port_pending_ = false;
    if (!AttachBuffer(port_size_)) {
      server_.log().Line("No memory for the port of a client from " + identity_.host + "; client dropped");
      return false;
    }
  }
  return true;
}

bool Session::AttachBuffer(uint32_t size) {
  // calloc takes large blocks straight from the system, zeroed and not yet
  // backed: a port costs memory only as far as calls use it.
  allocation_.reset(static_cast<uint8_t*>(std::calloc(1, size_t{size} + kvrpc::kPacketHeaderSize)));
  if (allocation_ == nullptr) return false;
  room_ = size + kvrpc::kPacketHeaderSize;
  return KV_STS_SUCCESS(rpc_buffer_attach(&record_, allocation_.get() + kvrpc::kPacketHeaderSize, size));
}

// A client that came through the port monitor's redirect is told that the
// server accepted it; on the lookup port the client first asks for the
// database, as it would ask a port monitor.
bool Session::Greet() {
  uint8_t message[kvrpc::kPmMessageSize];
  const std::string& database = server_.settings().database;
  if (lookup_port_) {
    uint32_t moved = 0;
    kvrpc::PmMessage lookup;
    if (LoginTimeLeft() < 0 ||
        !KV_STS_SUCCESS(kvrpc::NetRecvAll(socket_, message, sizeof(message), LoginTimeLeft(), &moved)) ||
        moved != sizeof(message) ||
        !KV_STS_SUCCESS(kvrpc::DecodePmMessage(message, message + sizeof(message), &lookup)) ||
        lookup.code != kvrpc::kPmLookup || lookup.payload_length != 0) {
      server_.log().PeerLine("Malformed port-monitor lookup", "Malformed port-monitor lookup dropped");
      return false;
    }
    if (strcasecmp(lookup.name, database.c_str()) != 0) {
      kvrpc::EncodePmMessage(kvrpc::kPmUnknownServer, 0, lookup.name, message);
      SendAll(socket_, message, sizeof(message));
      return false;
    }
  }
  kvrpc::EncodePmMessage(kvrpc::kPmAccepted, 0, database.c_str(), message);
  return SendAll(socket_, message, sizeof(message));
}

bool Session::Handshake() {
  uint8_t packet[kvrpc::kPacketHeaderSize + kvrpc::kHandshakeSize];
  KvStatus failure;
  const int left = LoginTimeLeft();
  const int64_t length = left < 0 ? -1 : ReceivePacket(socket_, packet, sizeof(packet), left, &failure);
  kvrpc::ClientHello hello;
  bool reversed = false;
  if (length < 0 || !KV_STS_SUCCESS(kvrpc::DecodeClientHello(packet + kvrpc::kPacketHeaderSize,
                                                             packet + kvrpc::kPacketHeaderSize + length,
                                                             &hello, &reversed))) {
    server_.log().PeerLine("Connect handshake failed", "Connect handshake failed; client dropped");
    return false;
  }
  identity_.host = FieldText(hello.host, sizeof(hello.host));
  identity_.user = FieldText(hello.user, sizeof(hello.user));
  user_too_long_ = hello.user_too_long;
  identity_.process_id = hello.process_id;
  password_hash_ = FieldText(reinterpret_cast<const char*>(hello.password_hash), sizeof(hello.password_hash));
  const uint32_t asked = hello.port_size == 0 ? kDefaultPortSize : hello.port_size;
  port_size_ = std::clamp<uint32_t>(asked, RPC_BUF_MIN_SIZE, kMaxGrantedPortSize);
  port_size_ &= ~7u;  // keeps every block of the buffer 8-aligned
  if (!AttachBuffer(std::min(port_size_, kSetupBufferSize))) return false;

  kvrpc::ServerHello reply;
  reply.process_id = static_cast<uint32_t>(getpid());
  reply.machine = foreign_ ? kBigEndianMachine : kLittleEndianMachine;
  reply.port_size = port_size_;
  std::snprintf(reply.text, sizeof(reply.text), "%s", kServerText);
  kvrpc::EncodeServerHello(reply, foreign_, packet + kvrpc::kPacketHeaderSize);
  kvrpc::EncodePacketHeader(packet, kvrpc::kHandshakeSize);
  if (foreign_) {
    Reverse32At(packet);
    Reverse32At(packet + 4);
  }
  return SendAll(socket_, packet, sizeof(packet));
}

bool Session::ServeCall(uint32_t request_length) {
  record_.state = RPC_BUF_STATE_REPLY;  // the reader takes a buffer after a reply
  KvStatus status = rpc_read_request(&record_);
  if (KV_STS_SUCCESS(status) && uint64_t{record_.trailer_offset} + record_.trailer_length != request_length) {
    status = STS_RPC_BUFINVCALLFORM;
  }
  if (!KV_STS_SUCCESS(status)) {
    server_.log().PeerStatus("Malformed request", status,
                             "Malformed request from " + identity_.host + "; client dropped");
    return false;
  }
  return AnswerCall();
}

bool Session::AnswerCall() {
  KvStatus status = 0;
  KvStatus call_status = 0;
  KvStatus result = 0;
  uint32_t number = 0;
  bool stop_after_reply = false;
  kvrpc::OpId id{};
  const bool named = record_.function_number == 0;
  if (named && std::strcmp(record_.function_name, kSurfaceFunction) == 0) {
    result = NameSurface(record_.args, record_.arg_count, &call_status);
    if (wait_ms_ != 0) return false;  // answered after the wait
  } else if (identity_.surface.empty()) {
    call_status = STS_RPC_UNKNOWNSURF;
  } else if (!(named ? OperationOfName(record_.function_name, &id)
                     : OperationOfNumber(record_.function_number, &id))) {
    call_status = Failure(STS_RPC_FUNCNOTFOUND);
  } else if (!ArgumentsMatch(kvrpc::Op(id), record_.args, record_.arg_count)) {
    call_status = STS_RPC_BUFINVCALLFORM;
  } else {
    result = Dispatch(id, &call_status, &stop_after_reply);
    if (drop_client_) return false;
    number = FunctionNumberOf(id);
  }

  if (call_status == 0) {
    // The reply writer reads each counted output's element count, which an
    // operation stored in the order it answers in.
    std::vector<uint32_t> counts_reversed;
    for (uint32_t i = 0; foreign_ && i + 1 < record_.arg_count; ++i) {
      const kvs_rpc_arg& arg = record_.args[i];
      kvs_rpc_arg& count = record_.args[i + 1];
      if (arg.direction == RPC_ARG_OUT && arg.mechanism == RPC_MECH_COUNTED && count.pointer != nullptr &&
          count.size >= 4) {
        Reverse32At(static_cast<uint8_t*>(count.pointer));
        counts_reversed.push_back(i + 1);
      }
    }
    status = rpc_write_reply(&record_, result, number);
    for (uint32_t index : counts_reversed) Reverse32At(static_cast<uint8_t*>(record_.args[index].pointer));
    if (!KV_STS_SUCCESS(status)) {
      server_.log().PeerStatus("Reply did not fit", status,
                               "Reply of " + std::string(named ? record_.function_name : kvrpc::Op(id).name) +
                                   " did not fit");
      call_status = status;
    }
  }
  if (call_status != 0) {
    status = rpc_finish_reply(&record_, call_status);
    if (!KV_STS_SUCCESS(status)) return false;
  }
  if (foreign_) ReverseReply(call_status == 0);
  if (!SendReply()) return false;
  if (stop_after_reply) {
    server_.RequestStop();
    return false;
  }
  return true;
}

// One operation, once the privilege table lets the caller have it. Whatever
// goes wrong inside is answered, never carried out of the session.
KvStatus Session::Dispatch(kvrpc::OpId id, KvStatus* call_status, bool* stop_after_reply) {
  const char* name = kvrpc::Op(id).name;
  if (!FollowUserChanges()) return STS_KVS_OPDENIED;
  if (!MayCall(identity_.privilege, id)) {
    server_.log().PeerLine("Operation denied", std::string(name) + " denied to user " + identity_.user +
                                                   " from " + identity_.host);
    return STS_KVS_OPDENIED;
  }
  ServerCall call(server_, identity_, id, record_.args, foreign_);
  KvStatus injected = 0;
  bool exit_after = false;
  switch (InjectedFault(call, socket_, &injected)) {
    case FaultOutcome::kAnswer:
      return injected;
    case FaultOutcome::kDropClient:
      drop_client_ = true;
      return injected;
    case FaultOutcome::kExitAfter:
      exit_after = true;
      break;
    case FaultOutcome::kNone:
      break;
  }
  server_.administration().connections.CallStarted(&identity_, name);
  // The connection list shows the transaction the session has open after each call.
  struct CallEnd {
    Session* session;
    ~CallEnd() { session->NoteCallEnded(); }
  } call_end{this};
  try {
    const KvStatus result = ServerOperations().Get(id)(call);
    if (exit_after) ExitAfterCall(call);
    *stop_after_reply = call.stop_after_reply;
    return result;
  } catch (const std::bad_alloc&) {
    server_.log().PeerLine("Operation out of memory", std::string(name) + " of " + identity_.host +
                                                          " ran out of memory");
    return Failure(STS_KVS_INSUFMEM);
  } catch (const std::exception& error) {
    server_.log().PeerLine("Operation failed", std::string(name) + " of " + identity_.host + " failed: " +
                                                   error.what());
  } catch (...) {
    server_.log().PeerLine("Operation failed", std::string(name) + " of " + identity_.host + " failed");
  }
  *call_status = KV_STS_WITH_SEV(STS_RPC_TASKEXCEP, KV_SEV_ERROR);
  return 0;
}

// The surface call names the interface the client will use; it is also where
// the server judges the handshake's credentials, and where an accepted client
// gets its port.
KvStatus Session::NameSurface(kvs_rpc_arg* args, uint32_t arg_count, KvStatus* call_status) {
  if (arg_count != 1 || args[0].direction != RPC_ARG_IN || args[0].pointer == nullptr) {
    *call_status = STS_RPC_BUFINVCALLFORM;
    return 0;
  }
  const std::string surface = FieldText(static_cast<const char*>(args[0].pointer), args[0].size);
  const bool known = std::any_of(std::begin(kKnownSurfaces), std::end(kKnownSurfaces),
                                 [&](const char* name) { return surface == name; });
  if (!known) {
    *call_status = STS_RPC_UNKNOWNSURF;
    return 0;
  }
  if (server_.preinitialized() && surface == kProbeSurface) return STS_KVS_SERVERPREINITED;
  // A name too long for its field would be taken for the shorter one it begins with.
  if (user_too_long_) {
    server_.log().PeerLine("Failed credential check", "Connection from " + identity_.host +
                                                          " refused: user name longer than 31 characters");
    return STS_KVS_INVUSERNAMELEN;
  }
  if (server_.settings().security) {
    // During the login the wait that earlier failures of the name call for is spent
    // aside, on no thread; a session already logged in (naming its surface again) holds
    // its place and waits on its own thread.
    const bool logging_in = identity_.surface.empty();
    if (logging_in && !waited_) {
      wait_ms_ = server_.CredentialWait(identity_.user);
      if (wait_ms_ != 0) return 0;
    }
    waited_ = false;
    // Read before the check: a change made after it is taken up at the next call.
    users_seen_ = server_.users().generation();
    UserRecord record;
    const bool good =
        logging_in ? server_.CheckCredentials(identity_.user, password_hash_, identity_.host, "Connection", &record)
                   : server_.CheckPassword(identity_.user, password_hash_, identity_.host, "Connection", &record);
    if (!good) return STS_KVS_OPDENIED;
    identity_.privilege = record.privilege;
  } else {
    identity_.privilege = kPrivilegeAdministrator;
  }
  // Only a login that takes a place of the server becomes a session; one that finds
  // none is answered and its connection closed.
  if (!server_.EnterSession(socket_, identity_.privilege)) {
    end_after_reply_ = true;
    return STS_KVS_CONNECTREJECT;
  }
  if (port_charge_.bytes() == 0) {
    if (!port_charge_.Grow(port_size_)) {
      server_.log().PeerLine("Server memory budget exhausted",
                             "No memory left for the port of a client from " + identity_.host);
      return STS_KVS_QUOTAEXCEEDED;
    }
    open_port_pending_ = true;
  }
  identity_.surface = surface;
  // Listed for the administrators once its credentials are known to be good.
  if (!listed_) {
    server_.administration().connections.Add(&identity_, socket_, identity_.host, identity_.user,
                                             identity_.process_id);
    listed_ = true;
  }
  return kSuccess;
}

bool Session::FollowUserChanges() {
  if (!server_.settings().security) return true;
  const uint64_t generation = server_.users().generation();
  if (generation == users_seen_) return true;
  users_seen_ = generation;
  UserRecord record;
  if (server_.users().Find(identity_.user, &record)) {
    identity_.privilege = record.privilege;
    return true;
  }
  server_.log().Line("User " + identity_.user + " no longer exists: the session from " + identity_.host +
                     " is refused and ends, its transactions aborted");
  server_.object_sessions().End(&identity_);
  end_after_reply_ = true;
  return false;
}

void Session::NoteCallEnded() {
  const ObjectSession* state = server_.object_sessions().Find(&identity_);
  std::vector<uint32_t> open;
  if (state != nullptr) open = state->TransactionIds();
  server_.administration().connections.CallEnded(&identity_, open.empty() ? 0 : open.front());
}

bool Session::SendReply() {
  uint8_t* packet = record_.data + record_.trailer_offset;
  const uint32_t payload = rpc_reply_length(&record_);
  kvrpc::EncodePacketHeader(packet, payload);
  if (foreign_) {
    Reverse32At(packet);
    Reverse32At(packet + 4);
  }
  return SendAll(socket_, packet, kvrpc::kPacketHeaderSize + payload);
}

// What a server of the other byte order writes: the trailer's words, every
// returned block's length and the reply header reversed; data bytes stay.
void Session::ReverseReply(bool with_out_blocks) {
  uint8_t* data = record_.data;
  const uint32_t trailer = record_.trailer_offset;
  const uint32_t reply = trailer + record_.trailer_length;
  for (uint32_t offset : {trailer + 8, trailer + 12, trailer + 16}) Reverse32At(data + offset);
  for (uint32_t i = 0; i < record_.arg_count; ++i) {
    const kvs_rpc_arg& arg = record_.args[i];
    if (arg.pointer == nullptr || arg.mechanism == RPC_MECH_VALUE) continue;
    if (arg.direction == RPC_ARG_INOUT || (arg.direction == RPC_ARG_OUT && with_out_blocks)) {
      Reverse64At(static_cast<uint8_t*>(arg.pointer) - 8);
    }
  }
  for (uint32_t word = 0; word < 5; ++word) Reverse32At(data + reply + 4 * word);
}

}  // namespace kvs

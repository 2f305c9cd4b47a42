// Scripted data-server peer: the port-monitor answer, the handshake and the call loop over
// the server half of the call buffer.
#include "scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "../../rpc/handshake.h"
#include "../../rpc/opcall.h"
#include "../../rpc/packet.h"
#include "../../rpc/portmon_lookup.h"
#include "../../rpc/transport.h"

namespace kvtest {

namespace {

// Plays the server side of the RPC protocol on a loopback socket, so that client code can be
// tested against scripted answers. An accept thread starts one thread per connection, which
// answers the port-monitor lookup, agrees on a buffer size in the handshake and then serves calls
// until the connection ends. Handlers, call counts, function numbers, sockets and threads are
// shared under mutex_. With the foreign option, replies are byte-reversed just before sending.
// PeerSettings points the environment at the peer and restores it afterwards.
constexpr const char* kSurfaceFunction = "*** rpc_set_surface ***";
constexpr uint32_t kDefaultPortSize = 65536;
// Upper limit of 4 MiB on the buffer a client can ask for, which bounds the allocation in
// ServeCalls.
constexpr uint32_t kLargestPortSize = 4u << 20;

// Copying through a local value avoids an aligned 32-bit access, since p may point at any byte of
// a packet.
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

bool SendAll(int socket, const uint8_t* data, size_t length) {
  uint32_t moved = 0;
  return KV_STS_SUCCESS(kvrpc::NetSendTimed(socket, data, static_cast<uint32_t>(length), 0, &moved)) &&
         moved == length;
}

// Returns the payload length without the header, or -1 on a receive error, a closed connection or
// a packet the reader rejects. The room must cover header and payload, as both land in
// destination.
int64_t ReceivePacket(int socket, uint8_t* destination, uint32_t room) {
  kvrpc::PacketReader reader(destination, room);
  while (!reader.Complete()) {
    uint32_t moved = 0;
    if (!KV_STS_SUCCESS(kvrpc::NetRecvTimed(socket, reader.WritePosition(), reader.Wanted(), 0, &moved)) ||
        moved == 0 || !KV_STS_SUCCESS(reader.Commit(moved))) {
      return -1;
    }
  }
  return reader.payload_length();
}

// What a server of the other byte order would have sent: structural words reversed.
void ReverseReply(kvs_rpc_buffer* record) {
  uint8_t* data = record->data;
  const uint32_t t = record->trailer_offset;
  const uint32_t reply = t + record->trailer_length;
  // Starts at t + 8 because ServeCalls later writes the packet header at t and reverses its two
  // words separately.
  for (uint32_t offset : {t + 8, t + 12, t + 16}) Reverse32At(data + offset);
  for (uint32_t i = 0; i < record->arg_count; ++i) {
    const kvs_rpc_arg& arg = record->args[i];
    if (arg.direction == RPC_ARG_IN || arg.pointer == nullptr) continue;
    // Each output argument has a 64-bit word directly in front of its data; input-only and null
    // arguments are skipped.
    Reverse64At(static_cast<uint8_t*>(arg.pointer) - 8);
  }
  for (uint32_t word = 0; word < 5; ++word) Reverse32At(data + reply + 4 * word);
}

// Counts that follow counted outputs come back in our order from the reply writer; a
// server of the other order would have sent them reversed, and the operation layer
// reverses them back.
KvStatus ExecWithForeignCounts(kvs_rpc_connection* handle, const char* name, uint32_t* number,
                               uint32_t arg_count, KvStatus* result) {
  // Count pointers are gathered before the call, so the reversal afterwards does not need the
  // argument array again. Writing the loop bound as i + 1 also keeps it correct for zero
  // arguments, where arg_count - 1 would wrap.
  std::vector<void*> counts;
  const kvs_rpc_arg* args = kvs_rpc_args(handle);
  for (uint32_t i = 0; i + 1 < arg_count; ++i) {
    if (args[i].mechanism == RPC_MECH_COUNTED && args[i + 1].pointer != nullptr) {
      counts.push_back(args[i + 1].pointer);
    }
  }
  const KvStatus status = kvs_rpc_exec_call(handle, name, number, arg_count, result);
  // Counts are reversed only after a status of exactly 1; after any other status they stay as they
  // are.
  if (status == 1) {
    for (void* count : counts) Reverse32At(static_cast<uint8_t*>(count));
  }
  return status;
}

}  // namespace

// The index counts 4-byte words, so index 1 reads bytes 4 to 7. Nothing checks the bounds: the
// handler must stay within the argument. SetWord applies the same reversal, so handlers work with
// native values in either byte order.
int32_t PeerCall::Word(uint32_t arg, uint32_t index) const {
  uint32_t v = 0;
  std::memcpy(&v, Bytes(arg) + 4 * index, 4);
  return static_cast<int32_t>(foreign ? __builtin_bswap32(v) : v);
}

void PeerCall::SetWord(uint32_t arg, int32_t value, uint32_t index) {
  uint32_t v = static_cast<uint32_t>(value);
  if (foreign) v = __builtin_bswap32(v);
  std::memcpy(Bytes(arg) + 4 * index, &v, 4);
}

ScriptedPeer::ScriptedPeer(bool foreign_byte_order) : foreign_(foreign_byte_order) {
  // The hook takes no peer argument, and the destructor of a foreign peer resets it to null.
  if (foreign_) kvrpc::SetExecCallForTesting(&ExecWithForeignCounts);
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // The port in address is still 0, so bind lets the system choose a free one and getsockname
  // reads it back.
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return;
  }
  portmon_port_ = ntohs(address.sin_port);
  // Started last, when the listener is ready and the port is known. If the setup above failed, no
  // thread exists.
  threads_.emplace_back(&ScriptedPeer::AcceptLoop, this);
}

ScriptedPeer::~ScriptedPeer() {
  if (foreign_) kvrpc::SetExecCallForTesting(nullptr);
  // Must be set before the sockets are shut down. AcceptLoop registers a new socket under the same
  // mutex and then tests this flag, so a connection is either caught by the sweep below or shut
  // down by AcceptLoop.
  stopping_ = true;
  if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int s : sockets_) shutdown(s, SHUT_RDWR);
  }
  // Threads are joined outside the lock because they take mutex_ themselves. The list is looked at
  // again each time, since AcceptLoop may still add a thread while another is being joined.
  for (;;) {
    std::thread thread;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (threads_.empty()) break;
      thread = std::move(threads_.back());
      threads_.pop_back();
    }
    if (thread.joinable()) thread.join();
  }
  // Descriptors are closed only after all joins, so no thread can use a number the system has
  // already given to something else.
  for (int s : sockets_) close(s);
  if (listener_ >= 0) close(listener_);
}

void ScriptedPeer::Handle(const std::string& name, PeerHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handlers_[name] = std::move(handler);
}

int ScriptedPeer::Calls(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = calls_.find(name);
  return it != calls_.end() ? it->second : 0;
}

// Numbers start at 1 because 0 in a request means that the function is given by name. Names are
// only appended, so a number once sent to a client stays valid.
uint32_t ScriptedPeer::NumberOf(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(names_.begin(), names_.end(), name);
  if (it != names_.end()) return static_cast<uint32_t>(it - names_.begin()) + 1;
  names_.push_back(name);
  return static_cast<uint32_t>(names_.size());
}

// Installs the answers for connecting. Handle replaces by name, so a test can override one of them
// by calling Handle afterwards.
void ScriptedPeer::AnswerConnect(std::initializer_list<const char*> more) {
  Handle("kvs_rpc_get_user_info", [](PeerCall& call) -> KvStatus {
    call.SetWord(2, 1);
    return KvStatus{1};
  });
  for (const char* quiet : {"kvs_install_process_handler", "kvs_time", "kvs_oos_schema_time",
                            "kvs_mob_replicate_info", "kvs_oos_get_bucket_useful_size"}) {
    Handle(quiet, [](PeerCall&) -> KvStatus { return KvStatus{1}; });
  }
  for (const char* name : more) Handle(name, [](PeerCall&) -> KvStatus { return KvStatus{1}; });
  Handle("kvs_dict_eval", [](PeerCall& call) -> KvStatus {
    // The key's length comes from argument 4 and not from a terminator.
    const std::string key(reinterpret_cast<const char*>(call.Bytes(3)), call.Value(4));
    call.SetWord(5, key == "dump-version" ? 9 : 2);
    return KvStatus{1};
  });
}

void ScriptedPeer::AcceptLoop() {
  while (!stopping_) {
    const int s = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) {
      // An interrupted accept is retried; any other error, such as after the destructor shuts the
      // listener down, ends the thread.
      if (errno == EINTR) continue;
      return;
    }
    // Sends small replies at once instead of letting TCP hold them back to merge them.
    const int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    std::lock_guard<std::mutex> lock(mutex_);
    sockets_.push_back(s);
    if (stopping_) shutdown(s, SHUT_RDWR);
    threads_.emplace_back(&ScriptedPeer::Serve, this, s);
  }
}

// The lookup is read in full but not examined; every one is accepted, and the handshake follows on
// the same socket. At the end the socket is only shut down, because the destructor still holds its
// descriptor and closes it.
void ScriptedPeer::Serve(int s) {
  uint8_t lookup[kvrpc::kPmMessageSize];
  uint32_t moved = 0;
  if (!KV_STS_SUCCESS(kvrpc::NetRecvAll(s, lookup, sizeof(lookup), 0, &moved)) || moved != sizeof(lookup)) {
    return;
  }
  uint8_t accepted[kvrpc::kPmMessageSize];
  kvrpc::EncodePmMessage(kvrpc::kPmAccepted, 0, "", accepted);
  uint32_t port_size = 0;
  if (SendAll(s, accepted, sizeof(accepted)) && ServeHandshake(s, &port_size)) ServeCalls(s, port_size);
  shutdown(s, SHUT_RDWR);
}

// Settles the buffer size: a request of 0 becomes 65536, and one of 8 MiB is cut to 4 MiB. The
// reply reports the result, and ServeCalls allocates by it.
bool ScriptedPeer::ServeHandshake(int s, uint32_t* port_size) {
  uint8_t packet[kvrpc::kPacketHeaderSize + kvrpc::kHandshakeSize];
  const int64_t length = ReceivePacket(s, packet, sizeof(packet));
  if (length < 0) return false;
  kvrpc::ClientHello hello;
  bool reversed = false;
  if (!KV_STS_SUCCESS(kvrpc::DecodeClientHello(packet + kvrpc::kPacketHeaderSize,
                                               packet + kvrpc::kPacketHeaderSize + length, &hello,
                                               &reversed))) {
    return false;
  }
  *port_size = std::min(hello.port_size != 0 ? hello.port_size : kDefaultPortSize, kLargestPortSize);
  kvrpc::ServerHello reply;
  reply.process_id = 4242;
  reply.machine = 1;
  reply.port_size = *port_size;
  std::snprintf(reply.text, sizeof(reply.text), "%s", "scripted peer");
  kvrpc::EncodeServerHello(reply, foreign_, packet + kvrpc::kPacketHeaderSize);
  kvrpc::EncodePacketHeader(packet, kvrpc::kHandshakeSize);
  // EncodeServerHello already handles the byte order of the body, so only the two header words are
  // left to reverse.
  if (foreign_) {
    Reverse32At(packet);
    Reverse32At(packet + 4);
  }
  return SendAll(s, packet, kvrpc::kPacketHeaderSize + kvrpc::kHandshakeSize);
}

void ScriptedPeer::ServeCalls(int s, uint32_t port_size) {
  // The extra space in front lets a packet be received in one piece with its payload starting
  // exactly at buffer. Widening to 64 bits first keeps the sum from wrapping.
  std::vector<uint8_t> allocation(uint64_t{port_size} + kvrpc::kPacketHeaderSize);
  uint8_t* buffer = allocation.data() + kvrpc::kPacketHeaderSize;
  kvs_rpc_buffer record;
  rpc_buffer_attach(&record, buffer, port_size);
  while (!stopping_) {
    const int64_t length = ReceivePacket(s, allocation.data(), port_size + kvrpc::kPacketHeaderSize);
    if (length <= 0) return;
    // The one record serves all calls of the connection, so its state is reset before each request
    // is read.
    record.state = RPC_BUF_STATE_EMPTY;
    if (!KV_STS_SUCCESS(rpc_read_request(&record))) return;
    PeerCall call;
    if (record.function_number == 0) {
      call.name = record.function_name;
    } else {
      std::lock_guard<std::mutex> lock(mutex_);
      // A number beyond the table leaves the name empty; without a handler under that name, the
      // call is answered as not found.
      if (record.function_number <= names_.size()) call.name = names_[record.function_number - 1];
    }
    call.args = record.args;
    call.arg_count = record.arg_count;
    call.foreign = foreign_;
    KvStatus result = 1;
    KvStatus call_status = 0;
    PeerHandler handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Counted before the handler is looked up, so Calls also includes calls that had no handler.
      calls_[call.name]++;
      auto it = handlers_.find(call.name);
      if (it != handlers_.end()) handler = it->second;
    }
    if (call.name == kSurfaceFunction) {
      result = 1;
    } else if (handler) {
      // Runs on a copy and without the lock, so a handler may call Handle or Calls on the peer
      // without deadlock.
      result = handler(call);
    } else {
      call_status = KV_STS_WITH_SEV(STS_RPC_FUNCNOTFOUND, KV_SEV_ERROR);
    }
    if (call_status != 0) {
      // A failed lookup sends only a status. The other branch also sends the handler's result and
      // the function's number, which the client can use in place of the name next time.
      rpc_finish_reply(&record, call_status);
    } else if (!KV_STS_SUCCESS(rpc_write_reply(&record, result, NumberOf(call.name)))) {
      return;
    }
    if (foreign_) ReverseReply(&record);
    uint8_t* packet = buffer + record.trailer_offset;
    const uint32_t payload = rpc_reply_length(&record);
    kvrpc::EncodePacketHeader(packet, payload);
    if (foreign_) {
      Reverse32At(packet);
      Reverse32At(packet + 4);
    }
    if (!SendAll(s, packet, kvrpc::kPacketHeaderSize + payload)) return;
  }
}

PeerSettings::PeerSettings(const ScriptedPeer& peer) {
  char pattern[] = "/tmp/kvobjects-test-XXXXXX";
  const char* made = mkdtemp(pattern);
  directory_ = made != nullptr ? made : "/tmp";
  const std::string registry = directory_ + "/registry";
  if (FILE* file = std::fopen(registry.c_str(), "w")) std::fclose(file);
  const std::string address = "tcp-" + std::to_string(peer.portmon_port());
  const std::pair<const char*, const char*> settings[] = {
      {"KORVANE_REGISTRY", registry.c_str()},
      {"KORVANE_PORTMON_ADDR", address.c_str()},
      {"KORVANE_NET_PATH", nullptr},
      {"KORVANE_PORTMON_NAME", nullptr},
  };
  for (const auto& [name, value] : settings) {
    const char* old = getenv(name);
    // The "\x01" marker stands for a variable that was not set, which keeps it apart from one set
    // to an empty string.
    saved_.emplace_back(name, old != nullptr ? old : "\x01");
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
}

PeerSettings::~PeerSettings() {
  for (const auto& [name, value] : saved_) {
    if (value == "\x01") {
      unsetenv(name.c_str());
    } else {
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
  // The file goes first, because rmdir removes only empty directories.
  std::remove((directory_ + "/registry").c_str());
  rmdir(directory_.c_str());
}

}  // namespace kvtest

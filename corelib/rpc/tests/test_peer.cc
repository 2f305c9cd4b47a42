// In-process data-server peer for tests, built on the server half of the call buffer.
#include "test_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "handshake.h"
#include "kvrpc/callbuf.h"
#include "packet.h"
#include "portmon_lookup.h"
#include "transport.h"

namespace kvrpc::testing {

namespace {

// Plays the server side of a connection on two loopback listeners, one for the port monitor and
// one for data. An accept thread per listener starts a thread for each connection, which goes
// through lookup reply, handshake and call loop in that order and stops at the first stage that
// fails. Handlers, recorded bytes and the lists of sockets and threads are shared under one mutex,
// while the stop flag and the counters are atomic. PeerOptions and the fields a handler sets in
// PeerCall bend single steps to produce faults. PeerEnvironment steers the client to the peer
// through environment variables and puts the old values back.
constexpr const char* kSurfaceFunction = "*** rpc_set_surface ***";
constexpr uint32_t kDefaultPortSize = 65536;

// Binds to port 0 so that the system picks a free port, then reads the choice back with
// getsockname. On failure it returns -1 and leaves `*port` as it was.
int Listen(uint16_t* port) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return -1;
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(listener);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return listener;
}

bool SendAll(int socket, const uint8_t* data, size_t length) {
  uint32_t moved = 0;
  // Success of the call alone is not enough: a send that moved fewer bytes than asked also counts
  // as failed.
  return KV_STS_SUCCESS(NetSendTimed(socket, data, static_cast<uint32_t>(length), 0, &moved)) &&
         moved == length;
}

bool SendPmReply(int socket, uint32_t code, const std::string& payload) {
  uint8_t message[kPmMessageSize];
  // The length includes the terminating zero, so the text "40123" is announced and sent as 6
  // bytes. An empty payload sends the fixed-size message alone.
  const uint32_t length = payload.empty() ? 0 : static_cast<uint32_t>(payload.size() + 1);
  EncodePmMessage(code, length, "", message);
  if (!SendAll(socket, message, sizeof(message))) return false;
  return length == 0 || SendAll(socket, reinterpret_cast<const uint8_t*>(payload.c_str()), length);
}

// Receives one packet into `destination` (header included); the payload length, or -1.
int64_t ReceiveWholePacket(int socket, uint8_t* destination, uint32_t room) {
  PacketReader reader(destination, room);
  while (!reader.Complete()) {
    uint32_t moved = 0;
    // Zero bytes moved counts as failure too; without that check a receive that makes no progress
    // would keep the loop spinning.
    if (!KV_STS_SUCCESS(NetRecvTimed(socket, reader.WritePosition(), reader.Wanted(), 0, &moved)) ||
        moved == 0 || !KV_STS_SUCCESS(reader.Commit(moved))) {
      return -1;
    }
  }
  return reader.payload_length();
}

uint32_t Rev32(uint32_t v) { return __builtin_bswap32(v); }

// Goes through memcpy because `p` may point at any byte of a packet, with no alignment promised.
void Reverse32At(uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  v = Rev32(v);
  std::memcpy(p, &v, 4);
}

void Reverse64At(uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// Turns a reply written in our order into what a server of the other byte
// order would have written: every structural word and block length reversed.
}  // namespace

void ReverseReplyByteOrder(kvs_rpc_buffer* record) {
  uint8_t* data = record->data;
  const uint32_t t = record->trailer_offset;
  const uint32_t reply = t + record->trailer_length;
  // The first of these words is at t + 8 because ServeCalls writes the packet header over the 8
  // bytes at the trailer offset. Offsets are read from the record, not from the buffer, so
  // reversing the words cannot mislead the steps that follow.
  for (uint32_t offset : {t + 8, t + 12, t + 16}) Reverse32At(data + offset);
  for (uint32_t i = 0; i < record->arg_count; ++i) {
    const kvs_rpc_arg& arg = record->args[i];
    // Input arguments and null pointers are passed over, so the bytes in front of them stay as
    // they are.
    if (arg.direction == RPC_ARG_IN || arg.pointer == nullptr) continue;
    // The block's 64-bit length lies directly before its data.
    Reverse64At(static_cast<uint8_t*>(arg.pointer) - 8);
  }
  for (uint32_t word = 0; word < 5; ++word) Reverse32At(data + reply + 4 * word);
}

// Both ports are known when the constructor returns, and the backlog holds clients that connect
// before accept runs. If Listen fails, the port stays 0 and the accept thread ends at once on
// descriptor -1.
TestPeer::TestPeer(PeerOptions options) : options_(std::move(options)) {
  portmon_listener_ = Listen(&portmon_port_);
  data_listener_ = Listen(&data_port_);
  // The first accept loop may add a connection thread before the second one is listed.
  std::lock_guard<std::mutex> lock(mutex_);
  threads_.emplace_back(&TestPeer::AcceptLoop, this, portmon_listener_, true);
  threads_.emplace_back(&TestPeer::AcceptLoop, this, data_listener_, false);
}

// The order matters: set the flag, shut down the listeners and sockets to wake blocked threads,
// join, and only then close descriptors. A handler that never returns would hang the destructor.
TestPeer::~TestPeer() {
  stopping_ = true;
  for (int listener : {portmon_listener_, data_listener_}) {
    if (listener >= 0) shutdown(listener, SHUT_RDWR);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int socket : sockets_) shutdown(socket, SHUT_RDWR);
  }
  // Threads may still add connection threads until the listeners stop.
  for (size_t i = 0;; ++i) {
    std::thread thread;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The size is read again under the lock in each round because the list can still grow. The
      // two accept threads hold indexes 0 and 1, so once both are joined nothing adds to it.
      if (i >= threads_.size()) break;
      thread = std::move(threads_[i]);
    }
    // Joins without the lock, since a thread that is finishing may itself need the mutex.
    if (thread.joinable()) thread.join();
  }
  for (int listener : {portmon_listener_, data_listener_}) {
    if (listener >= 0) close(listener);
  }
  for (int socket : sockets_) close(socket);
}

void TestPeer::Handle(const std::string& function_name, PeerHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  // This test has to come before the assignment below, which creates the entry. Registering a name
  // again replaces its handler but keeps its number.
  if (handlers_.find(function_name) == handlers_.end()) names_.push_back(function_name);
  handlers_[function_name] = std::move(handler);
}

// Returns 0 for an unregistered name, a value no registered function has because numbers start at
// 1.
uint32_t TestPeer::FunctionNumber(const std::string& function_name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == function_name) return static_cast<uint32_t>(i + 1);
  }
  return 0;
}

std::vector<std::vector<uint8_t>> TestPeer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<std::vector<uint8_t>> TestPeer::Lookups() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lookups_;
}

std::vector<std::vector<uint8_t>> TestPeer::Hellos() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hellos_;
}

std::vector<std::string> TestPeer::Surfaces() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return surfaces_;
}

// Returns a copy, so the handler runs without the mutex held and may itself call Requests or
// FunctionNumber without a deadlock. An unknown name gives an empty function, which ServeCalls
// tests for.
PeerHandler TestPeer::FindHandler(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = handlers_.find(name);
  return found == handlers_.end() ? PeerHandler() : found->second;
}

std::string TestPeer::NameOf(uint32_t number) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return number >= 1 && number <= names_.size() ? names_[number - 1] : std::string();
}

void TestPeer::Track(int socket) {
  std::lock_guard<std::mutex> lock(mutex_);
  sockets_.push_back(socket);
  // Closes a race with the destructor, which sets the flag before it walks the list under this
  // mutex: a socket added too late for that walk sees the flag here and is shut down.
  if (stopping_) shutdown(socket, SHUT_RDWR);
}

void TestPeer::AcceptLoop(int listener, bool is_portmon) {
  while (!stopping_) {
    const int socket = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) {
      // An interrupted accept is retried; any other error ends the loop, including the one caused
      // by the destructor's shutdown.
      if (errno == EINTR) continue;
      return;
    }
    const int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    Track(socket);
    // Counts both listeners, so a client that follows a redirect adds two.
    connections_++;
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.emplace_back(&TestPeer::Serve, this, socket, is_portmon);
  }
}

void TestPeer::Serve(int socket, bool is_portmon) {
  uint32_t port_size = 0;
  if (ServeLookup(socket, is_portmon) && ServeHandshake(socket, &port_size)) {
    ServeCalls(socket, port_size);
  }
  shutdown(socket, SHUT_RDWR);
  // The descriptor stays open until the peer is destroyed, so that a number
  // reused by the system is never shut down by mistake.
}

bool TestPeer::ServeLookup(int socket, bool is_portmon) {
  // On the data port the peer speaks first, without waiting for a lookup message.
  if (!is_portmon) return SendPmReply(socket, options_.data_port_reply, "");
  uint8_t lookup[kPmMessageSize];
  uint32_t moved = 0;
  if (!KV_STS_SUCCESS(NetRecvAll(socket, lookup, sizeof(lookup), 0, &moved)) ||
      moved != sizeof(lookup)) {
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lookups_.emplace_back(lookup, lookup + sizeof(lookup));
  }
  if (options_.close_on_lookup) return false;
  if (options_.lookup_reply == kPmRedirect) {
    const std::string text =
        options_.redirect_text.empty() ? std::to_string(data_port_) : options_.redirect_text;
    SendPmReply(socket, kPmRedirect, text);
    // A redirect ends this connection; the client has to come back on the port named in the text.
    return false;
  }
  if (!SendPmReply(socket, options_.lookup_reply, "")) return false;
  return options_.lookup_reply == kPmAccepted;
}

bool TestPeer::ServeHandshake(int socket, uint32_t* port_size) {
  uint8_t packet[kPacketHeaderSize + kHandshakeSize];
  const int64_t length = ReceiveWholePacket(socket, packet, sizeof(packet));
  if (length < 0) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before decoding, so tests can also inspect a hello that the peer then rejects.
    hellos_.emplace_back(packet + kPacketHeaderSize, packet + kPacketHeaderSize + length);
  }
  ClientHello hello;
  bool reversed = false;
  if (!KV_STS_SUCCESS(DecodeClientHello(packet + kPacketHeaderSize,
                                        packet + kPacketHeaderSize + length, &hello, &reversed))) {
    return false;
  }
  if (options_.handshake_silent) {
    uint8_t byte;
    // Discards input until the client gives up or the destructor shuts the socket down, so the
    // client sees an open connection with no answer.
    while (recv(socket, &byte, 1, 0) > 0) {
    }
    return false;
  }
  *port_size = options_.granted_port_size != 0 ? options_.granted_port_size
               : hello.port_size != 0          ? hello.port_size
                                               : kDefaultPortSize;
  ServerHello reply;
  reply.process_id = options_.server_process;
  reply.machine = options_.machine;
  reply.port_size = *port_size;
  std::snprintf(reply.text, sizeof(reply.text), "%s", options_.server_text);
  uint8_t* payload = packet + kPacketHeaderSize;
  EncodeServerHello(reply, options_.foreign_byte_order, payload);
  // Flipping all bits guarantees a changed byte, and doing it after encoding leaves the rest of
  // the reply valid.
  if (options_.handshake_bad_echo) payload[5] ^= 0xFF;
  if (options_.handshake_bad_probe) payload[1] ^= 0xFF;
  const uint32_t size = static_cast<uint32_t>(options_.handshake_reply_size);
  EncodePacketHeader(packet, size);
  // EncodeServerHello takes the byte order as an argument, but the header encoder does not, so its
  // two words are reversed by hand.
  if (options_.foreign_byte_order) {
    Reverse32At(packet);
    Reverse32At(packet + 4);
  }
  return SendAll(socket, packet, kPacketHeaderSize + size);
}

void TestPeer::ServeCalls(int socket, uint32_t port_size) {
  // Our own buffer may be smaller than the grant we made up: cap it.
  const uint32_t size = std::min<uint32_t>(port_size, 64u << 20);
  // Leaves room for the packet header in front of the call buffer, so a received packet lands with
  // its payload exactly at `buffer` and needs no copy. The sum is made in 64 bits so it cannot
  // wrap.
  std::vector<uint8_t> allocation(uint64_t{size} + kPacketHeaderSize);
  uint8_t* buffer = allocation.data() + kPacketHeaderSize;
  kvs_rpc_buffer record;
  rpc_buffer_attach(&record, buffer, size);
  while (!stopping_) {
    const int64_t length = ReceiveWholePacket(socket, allocation.data(), size + kPacketHeaderSize);
    if (length <= 0) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.emplace_back(buffer, buffer + length);
    }
    // The same record serves each request on this connection, so its state from the previous reply
    // has to be reset before reading.
    record.state = RPC_BUF_STATE_EMPTY;
    // A request is accepted only if its trailer ends exactly where the received payload ends.
    if (!KV_STS_SUCCESS(rpc_read_request(&record)) ||
        record.trailer_offset + record.trailer_length != length) {
      return;
    }
    calls_++;
    PeerCall call;
    call.function_number = record.function_number;
    call.named = record.function_number == 0;
    call.function_name = call.named ? std::string(record.function_name)
                                    : NameOf(record.function_number);
    call.args = record.args;
    call.arg_count = record.arg_count;
    call.swapped_request = record.swapped != 0;

    KvStatus result = 0;
    // Tested before the handler lookup, so a handler registered under this name is never run.
    if (call.function_name == kSurfaceFunction) {
      if (call.arg_count == 1 && call.args[0].pointer != nullptr) {
        const char* name = static_cast<const char*>(call.args[0].pointer);
        std::lock_guard<std::mutex> lock(mutex_);
        // The argument's size bounds the search, so a name without a terminating zero is not read
        // past its end.
        surfaces_.emplace_back(name, strnlen(name, call.args[0].size));
      }
      call.call_status = options_.surface_call_status;
      call.close_without_reply = options_.close_on_surface;
      result = options_.surface_result;
    } else if (PeerHandler handler = FindHandler(call.function_name)) {
      result = handler(call);
    } else {
      call.call_status = KV_STS_WITH_SEV(STS_RPC_FUNCNOTFOUND, KV_SEV_ERROR);
    }
    if (call.close_without_reply) return;
    // A non-zero call status wins over the function result, which is then not sent.
    if (call.call_status != 0) {
      rpc_finish_reply(&record, call.call_status);
    } else if (!KV_STS_SUCCESS(rpc_write_reply(&record, result, FunctionNumber(call.function_name)))) {
      return;
    }
    // Runs after the reply is complete, because the reply is first written in our own byte order.
    if (options_.foreign_byte_order) ReverseReplyByteOrder(&record);
    uint8_t* packet = buffer + record.trailer_offset;
    const uint32_t payload = rpc_reply_length(&record);
    EncodePacketHeader(packet, payload);
    if (options_.foreign_byte_order) {
      Reverse32At(packet);
      Reverse32At(packet + 4);
    }
    size_t bytes = kPacketHeaderSize + payload;
    // The limit counts the header too: 12 sends the 8 header bytes and 4 of the payload. The
    // connection closes afterwards even if the limit exceeds the packet.
    if (call.send_reply_bytes >= 0) bytes = std::min<size_t>(bytes, call.send_reply_bytes);
    if (!SendAll(socket, packet, bytes) || call.send_reply_bytes >= 0) return;
  }
}

PeerEnvironment::PeerEnvironment() {
  char pattern[] = "/tmp/kvrpc-test-XXXXXX";
  const char* made = mkdtemp(pattern);
  directory_ = made != nullptr ? made : "/tmp";
  const std::string registry = directory_ + "/registry";
  if (FILE* file = std::fopen(registry.c_str(), "w")) std::fclose(file);
  Set("KORVANE_REGISTRY", registry.c_str());
  for (const char* name : {"KORVANE_NET_PATH", "KORVANE_PORTMON_ADDR", "KORVANE_PORTMON_NAME"}) {
    Unset(name);
  }
}

PeerEnvironment::~PeerEnvironment() {
  // Goes backwards so the oldest value of a name is restored last. After PointAt,
  // KORVANE_PORTMON_ADDR has two entries: the unset state is applied first, then the value from
  // before the constructor.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      unsetenv(it->first.c_str());
    }
  }
  std::remove((directory_ + "/registry").c_str());
  // rmdir removes only an empty directory, so the registry file has to go first.
  rmdir(directory_.c_str());
}

void PeerEnvironment::Save(const char* name) {
  const char* value = getenv(name);
  // Copies the text, since a later setenv may invalidate what getenv returned. A null entry means
  // the variable was not set, which differs from set but empty.
  saved_.emplace_back(name, value != nullptr ? std::make_unique<std::string>(value) : nullptr);
}

void PeerEnvironment::Set(const char* name, const char* value) {
  Save(name);
  setenv(name, value, 1);
}

void PeerEnvironment::Unset(const char* name) {
  Save(name);
  unsetenv(name);
}

void PeerEnvironment::PointAt(const TestPeer& peer) {
  Set("KORVANE_PORTMON_ADDR", ("tcp-" + std::to_string(peer.portmon_port())).c_str());
}

uint16_t UnusedPort() {
  uint16_t port = 0;
  const int listener = Listen(&port);
  // Closing frees the port again, so a connect to it is refused unless another process takes it.
  // The result is 0 if no listener could be opened.
  if (listener >= 0) close(listener);
  return port;
}

}  // namespace kvrpc::testing

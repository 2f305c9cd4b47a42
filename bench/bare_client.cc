// Request capture through the channel tap, and the bare socket replay.
#include "bare_client.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "handshake.h"
#include "kvbase/sysinfo.h"
#include "kvrpc/rpc.h"
#include "packet.h"
#include "portmon_lookup.h"
#include "request_tap.h"
#include "transport.h"

namespace kvbench {

namespace {

// Offsets in a received reply, counted from its packet header (which lands on the
// request's trailer): the trailer length, then the call status of the reply header.
constexpr size_t kTrailerLengthOffset = 12;
constexpr size_t kCallStatusInReplyHeader = 8;

uint32_t Load32(const uint8_t* p) {
  uint32_t value;
  std::memcpy(&value, p, 4);
  return value;
}

}  // namespace

RequestRecorder::RequestRecorder() { kvrpc::SetRequestTap(&RequestRecorder::Record, this); }

RequestRecorder::~RequestRecorder() { kvrpc::SetRequestTap(nullptr, nullptr); }

void RequestRecorder::Record(void* self, const uint8_t* packet, uint32_t length) {
  static_cast<RequestRecorder*>(self)->packets_.emplace_back(packet, packet + length);
}

BareClient::~BareClient() {
  if (socket_ >= 0) close(socket_);
}

bool BareClient::Connect(const char* database) {
  int socket = -1;
  if (!KV_STS_SUCCESS(kvrpc::PmLookupDatabase("localhost", "tcp", database, &socket))) return false;
  socket_ = socket;
  kvrpc::Transport transport;
  kvrpc::AttachTcpSocket(&transport, socket);
  kvrpc::ClientHello hello;
  std::snprintf(hello.host, sizeof hello.host, "BENCH");
  char user[64] = {};
  if (process_username(user) != 1) return false;
  std::snprintf(hello.user, sizeof hello.user, "%.31s", user);
  hello.process_id = static_cast<uint32_t>(getpid());
  kvrpc::ServerHello reply;
  const KvStatus status = kvrpc::RunClientHandshake(&transport, hello, &reply);
  transport.socket = -1;  // the socket stays ours
  if (!KV_STS_SUCCESS(status) || reply.port_size > RPC_MAX_PORT_SIZE) return false;
  reply_.assign(uint64_t{reply.port_size} + kvrpc::kPacketHeaderSize, 0);
  return true;
}

bool BareClient::SendAll(const uint8_t* data, size_t length) {
  while (length > 0) {
    const ssize_t sent = send(socket_, data, length, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    length -= static_cast<size_t>(sent);
  }
  return true;
}

// Waits for the bytes as the library does (see kvrpc::NetRecvTimed), so that the two
// sides of a ratio pay the same for a wait.
bool BareClient::ReceiveAll(uint8_t* data, size_t length) {
  uint32_t moved = 0;
  const KvStatus status = kvrpc::NetRecvAll(socket_, data, static_cast<uint32_t>(length), 0, &moved);
  return KV_STS_SUCCESS(status) && moved == length;
}

bool BareClient::Exchange(const Packet& packet) {
  if (socket_ < 0 || !SendAll(packet.data(), packet.size())) return false;
  if (!ReceiveAll(reply_.data(), kvrpc::kPacketHeaderSize)) return false;
  const uint32_t length = Load32(reply_.data() + 4);
  if (Load32(reply_.data()) != kvrpc::kPacketMagic || length > reply_.size() - kvrpc::kPacketHeaderSize) {
    return false;
  }
  if (!ReceiveAll(reply_.data() + kvrpc::kPacketHeaderSize, length)) return false;
  const size_t end = kvrpc::kPacketHeaderSize + length;
  if (end >= kTrailerLengthOffset + 4) {
    const uint64_t status_at = uint64_t{Load32(reply_.data() + kTrailerLengthOffset)} + kCallStatusInReplyHeader;
    if (status_at + 4 <= end && Load32(reply_.data() + status_at) != 0) ++failed_calls_;
  }
  return true;
}

bool BareClient::Replay(const std::vector<Packet>& packets, size_t begin, size_t end) {
  for (size_t i = begin; i < end && i < packets.size(); ++i) {
    if (!Exchange(packets[i])) return false;
  }
  return true;
}

}  // namespace kvbench

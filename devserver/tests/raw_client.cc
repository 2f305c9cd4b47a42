// Byte-level protocol client for tests.
#include "raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "kvrpc/callbuf.h"
#include "packet.h"
#include "portmon_lookup.h"
#include "transport.h"

namespace kvs::testing {

namespace {

constexpr int kTimeoutMs = 10000;

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

Bytes Words(std::initializer_list<uint32_t> words) {
  Bytes out;
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  return out;
}

void Append(Bytes* out, const Bytes& more) { out->insert(out->end(), more.begin(), more.end()); }

RawClient::RawClient(uint16_t port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) Close();
}

RawClient::~RawClient() { Close(); }

void RawClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool RawClient::Send(const Bytes& bytes) {
  uint32_t moved = 0;
  return fd_ >= 0 &&
         KV_STS_SUCCESS(kvrpc::NetSendTimed(fd_, bytes.data(), static_cast<uint32_t>(bytes.size()),
                                            kTimeoutMs, &moved)) &&
         moved == bytes.size();
}

uint32_t RawClient::Lookup(const std::string& database) {
  Bytes message(kvrpc::kPmMessageSize);
  kvrpc::EncodePmMessage(kvrpc::kPmLookup, 0, database.c_str(), message.data());
  if (!Send(message)) return 0;
  uint8_t reply[kvrpc::kPmMessageSize];
  uint32_t moved = 0;
  kvrpc::PmMessage decoded;
  if (!KV_STS_SUCCESS(kvrpc::NetRecvAll(fd_, reply, sizeof(reply), kTimeoutMs, &moved)) ||
      moved != sizeof(reply) ||
      !KV_STS_SUCCESS(kvrpc::DecodePmMessage(reply, reply + sizeof(reply), &decoded))) {
    return 0;
  }
  return decoded.code;
}

bool RawClient::Hello(kvrpc::ServerHello* reply) {
  kvrpc::ClientHello hello;
  std::strcpy(hello.host, "TESTHOST");
  std::strcpy(hello.user, "tester");
  hello.process_id = 77;
  Bytes payload(kvrpc::kHandshakeSize);
  kvrpc::EncodeClientHello(hello, payload.data());
  Bytes answer;
  return SendPacket(payload) && ReceivePacket(&answer) &&
         KV_STS_SUCCESS(kvrpc::DecodeServerHello(answer.data(), answer.data() + answer.size(), reply));
}

bool RawClient::Open(const std::string& database) {
  kvrpc::ServerHello hello;
  Bytes reply;
  return Lookup(database) == kvrpc::kPmAccepted && Hello(&hello) && SendPacket(SurfaceRequest("kvsoos")) &&
         ReceivePacket(&reply);
}

bool RawClient::SendPacket(const Bytes& payload) {
  Bytes packet(kvrpc::kPacketHeaderSize);
  kvrpc::EncodePacketHeader(packet.data(), static_cast<uint32_t>(payload.size()));
  Append(&packet, payload);
  return Send(packet);
}

bool RawClient::ReceivePacket(Bytes* payload) {
  uint8_t header[kvrpc::kPacketHeaderSize];
  uint32_t moved = 0;
  if (fd_ < 0 || !KV_STS_SUCCESS(kvrpc::NetRecvAll(fd_, header, sizeof(header), kTimeoutMs, &moved)) ||
      moved != sizeof(header)) {
    return false;
  }
  uint32_t magic = Load32(header);
  uint32_t length = Load32(header + 4);
  if (magic == __builtin_bswap32(kvrpc::kPacketMagic))
    length = __builtin_bswap32(length);
  else if (magic != kvrpc::kPacketMagic)
    return false;
  if (length > (1u << 24)) return false;
  payload->assign(length, 0);
  return KV_STS_SUCCESS(kvrpc::NetRecvAll(fd_, payload->data(), length, kTimeoutMs, &moved)) &&
         moved == length;
}

bool RawClient::ClosedByServer(int timeout_ms) {
  if (fd_ < 0) return true;
  pollfd entry{fd_, POLLIN, 0};
  for (;;) {
    if (poll(&entry, 1, timeout_ms) <= 0) return false;
    uint8_t byte;
    const ssize_t n = recv(fd_, &byte, 1, 0);
    if (n <= 0) return true;  // end of stream or reset
  }
}

Bytes SurfaceRequest(const std::string& surface) {
  const uint32_t length = static_cast<uint32_t>(surface.size() + 1);
  const uint32_t block = 8 + ((length + 7) & ~7u);
  const uint32_t trailer = 16 + 32 + 8 + block;
  Bytes request = Words({RPC_BUF_IN_ID, trailer, 0, 1});
  Bytes name(32, 0);
  std::memcpy(name.data(), "*** rpc_set_surface ***", 23);
  Append(&request, name);
  Append(&request, {0, 0, RPC_ARG_IN, RPC_MECH_COUNTED});
  Append(&request, Words({length, length, 0}));
  Bytes text(block - 8, 0);
  std::memcpy(text.data(), surface.c_str(), surface.size());
  Append(&request, text);
  Append(&request, Words({0, 0, RPC_BUF_INOUT_ID, 24, 3, 0}));
  return request;
}

}  // namespace kvs::testing

// Port-monitor lookup: find the monitor, ask for a database, follow the redirect.
#include "portmon_lookup.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kvbase/kvthread.h"
#include "kvbase/settings.h"
#include "transport.h"

namespace kvrpc {

namespace {

// Finds a database's server by asking the port monitor on its host. PmLookupDatabase resolves the
// monitor's port and the host, connects, sends one 24-byte lookup and reads the reply. A redirect
// swaps the connection for one to the same host at the port named in the payload, whose greeting
// then takes the place of the monitor's reply. JudgeReply turns the final code into a status, and
// only an accepted connection is handed to the caller; every failure path closes the socket first.
constexpr const char* kDefaultServiceName = "kvportmon";
constexpr size_t kServiceNameMax = 15;
constexpr size_t kAddressItemMax = 267;

uint32_t LoadNet32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return ntohl(v);
}

void StoreNet32(uint8_t* p, uint32_t v) {
  v = htonl(v);
  std::memcpy(p, &v, 4);
}

// The shutdown ends the connection even if another process still holds a copy of the descriptor.
void CloseSocket(int socket) {
  shutdown(socket, SHUT_RDWR);
  close(socket);
}

// An interrupted connect goes on by itself: wait for it and take its outcome.
bool FinishInterruptedConnect(int socket) {
  pollfd entry{socket, POLLOUT, 0};
  // A signal may interrupt the wait as well, so EINTR only starts it again; there is no time
  // limit.
  while (poll(&entry, 1, -1) < 0) {
    if (errno != EINTR) return false;
  }
  int error = 0;
  socklen_t length = sizeof(error);
  // A failed connect also makes the socket writable, so only SO_ERROR tells success from failure.
  return getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// Connects a new TCP socket to `address`; -1 when that fails.
int ConnectTo(const sockaddr_in& address) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return -1;
  // After EINTR the connect is not called a second time, since the first attempt is still under
  // way in the kernel.
  if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 &&
      !(errno == EINTR && FinishInterruptedConnect(socket))) {
    close(socket);
    return -1;
  }
  // Calls are small synchronous exchanges; Nagle would stall them.
  const int on = 1;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  return socket;
}

// Receives one reply: the 24-byte message, then its payload (bounded).
// *header_read tells whether the fixed part arrived.
KvStatus ReceiveReply(int socket, PmMessage* reply, uint8_t* payload, bool* header_read) {
  *header_read = false;
  uint8_t bytes[kPmMessageSize];
  uint32_t moved = 0;
  KvStatus status = NetRecvAll(socket, bytes, kPmMessageSize, 0, &moved);
  // A short read counts as a failure even when the status is a success, because a peer that closes
  // early may leave fewer bytes than asked for.
  if (!KV_STS_SUCCESS(status) || moved != kPmMessageSize) return STS_PM_RCVFAILED;
  DecodePmMessage(bytes, bytes + kPmMessageSize, reply);
  *header_read = true;
  if (reply->payload_length == 0) return STS_SS_NORMAL;
  // The length comes from the peer and must be checked before the read, since payload has room for
  // kPmMaxPayload bytes only.
  if (reply->payload_length > kPmMaxPayload) return STS_PM_RCVFAILED;
  status = NetRecvAll(socket, payload, reply->payload_length, 0, &moved);
  if (!KV_STS_SUCCESS(status) || moved != reply->payload_length) return STS_PM_RCVFAILED;
  return STS_SS_NORMAL;
}

// A redirect code lands in the default branch. As this runs after the one redirect was followed, a
// second one ends as NET INVMSGID.
KvStatus JudgeReply(uint32_t code) {
  switch (code) {
    case kPmAccepted: return STS_SS_NORMAL;
    case kPmServerConnectFailed: return STS_NET_SRVCONFAILED;
    case kPmUnknownServer: return STS_NET_UNKNOWNSRV;
    case kPmServerDown: return STS_NET_SRVDOWN;
    default: return STS_NET_INVMSGID;
  }
}

// Follows a redirect: the same peer address at `port`, once. On success
// *socket is replaced by the new connection and *reply by its answer.
KvStatus FollowRedirect(int* socket, uint16_t port, PmMessage* reply) {
  sockaddr_in peer{};
  socklen_t length = sizeof(peer);
  // The peer's address has to be read while the old socket is still open.
  const bool have_peer =
      getpeername(*socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
      peer.sin_family == AF_INET;
  // From here the caller's socket is gone whatever happens, and -1 tells it that nothing is left
  // to close.
  CloseSocket(*socket);
  *socket = -1;
  if (!have_peer) return STS_NET_SRVCONFAILED;
  peer.sin_port = htons(port);
  const int server = ConnectTo(peer);
  if (server < 0) return STS_NET_SRVCONFAILED;
  uint8_t payload[kPmMaxPayload];
  bool header_read = false;
  // No request goes out on the new connection; the server speaks first. Its payload is read to
  // keep the stream in step and then dropped.
  if (!KV_STS_SUCCESS(ReceiveReply(server, reply, payload, &header_read))) {
    CloseSocket(server);
    return STS_NET_REJECT;
  }
  *socket = server;
  return STS_SS_NORMAL;
}

// Any loopback address names this machine, whose servers listen on 127.0.0.1 by
// default: a node name that the hosts file maps to 127.0.1.1 (as distributions do) must
// still reach them.
void ToMainLoopback(in_addr* address) {
  if ((ntohl(address->s_addr) >> 24) == 127) address->s_addr = htonl(INADDR_LOOPBACK);
}

bool ResolveHost(const char* host, in_addr* address) {
  uint32_t resolved = 0;
  // The name lookup comes first and a dotted address is the fallback; both leave the address in
  // network order.
  if (kvs_gethostbyname(host, &resolved) == 1) {
    address->s_addr = resolved;
  } else if (inet_aton(host, address) == 0) {
    return false;
  }
  ToMainLoopback(address);
  return true;
}

}  // namespace

void EncodePmMessage(uint32_t code, uint32_t payload_length, const char* name, uint8_t* out) {
  StoreNet32(out, code);
  StoreNet32(out + 4, payload_length);
  std::memset(out + 8, 0, kPmNameSize);
  // At most 15 bytes are copied over the zeroed field, so the sixteenth stays NUL.
  if (name != nullptr) std::memcpy(out + 8, name, strnlen(name, kPmNameSize - 1));
}

KvStatus DecodePmMessage(const uint8_t* begin, const uint8_t* end, PmMessage* message) {
  if (end - begin < static_cast<ptrdiff_t>(kPmMessageSize)) return STS_PM_RCVFAILED;
  message->code = LoadNet32(begin);
  message->payload_length = LoadNet32(begin + 4);
  // A peer may fill all 16 bytes without a NUL; the name array has a seventeenth for the
  // terminator.
  const size_t length = strnlen(reinterpret_cast<const char*>(begin + 8), kPmNameSize);
  std::memcpy(message->name, begin + 8, length);
  message->name[length] = '\0';
  return STS_SS_NORMAL;
}

KvStatus ParsePortText(const uint8_t* begin, const uint8_t* end, uint16_t* port) {
  uint32_t value = 0;
  const uint8_t* p = begin;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Checking after every digit keeps value at no more than 655359, so a long run of digits
    // cannot overflow it: 70000 is refused at its fifth digit.
    if (value > 65535) return STS_PM_RCVFAILED;
  }
  if (p == begin || value == 0) return STS_PM_RCVFAILED;
  for (; p < end; ++p) {
    if (*p != '\0') return STS_PM_RCVFAILED;
  }
  *port = static_cast<uint16_t>(value);
  return STS_SS_NORMAL;
}

KvStatus PortmonAddress(const char* transport, uint16_t* port) {
  if (transport == nullptr || strcasecmp(transport, "tcp") != 0) return STS_PM_INVTRANSPORT;
  const size_t prefix = std::strlen(transport);
  if (const char* configured = kvs_getenv_registry("KORVANE_PORTMON_ADDR")) {
    std::string list(configured);
    size_t begin = 0;
    // Items are separated by colons. With "udp-7:tcp-3300" and transport tcp, the first item fails
    // the prefix test and the second leaves "3300" to convert. The last item moves begin past the
    // size, which ends the loop; with no match the service lookup below decides.
    while (begin <= list.size()) {
      size_t end = list.find(':', begin);
      if (end == std::string::npos) end = list.size();
      const std::string item = list.substr(begin, std::min(end - begin, kAddressItemMax));
      begin = end + 1;
      // The length test comes first so that the character after the prefix exists; it also skips
      // empty items.
      if (item.size() <= prefix || strncasecmp(item.c_str(), transport, prefix) != 0 ||
          item[prefix] != '-') {
        continue;
      }
      // The first matching item decides; a port that is no port is a bad setting.
      const char* digits = item.c_str() + prefix + 1;
      char* rest = nullptr;
      // strtoul reports overflow through errno and does not clear it on success.
      errno = 0;
      const unsigned long value = std::strtoul(digits, &rest, 10);
      if (rest == digits || *rest != '\0' || errno != 0 || value == 0 || value > 65535) {
        return STS_PM_ADDRFAILED;
      }
      *port = static_cast<uint16_t>(value);
      return STS_SS_NORMAL;
    }
  }
  char service[kServiceNameMax + 1] = {};
  const char* configured_name = kvs_getenv_registry("KORVANE_PORTMON_NAME");
  // The array is one byte longer than the copy and zeroed, so a cut name is still terminated.
  std::strncpy(service, configured_name != nullptr ? configured_name : kDefaultServiceName,
               kServiceNameMax);
  uint16_t network_port = 0;
  if (kvs_getservbyname(service, "tcp", &network_port) == 1) {
    *port = ntohs(network_port);
    return STS_SS_NORMAL;
  }
  return STS_PM_ADDRNOTFOUND;
}

KvStatus PmLookupDatabase(const char* host, const char* transport, const char* database,
                          int* socket) {
  *socket = -1;
  uint16_t port = 0;
  KvStatus status = PortmonAddress(transport, &port);
  if (!KV_STS_SUCCESS(status)) return status;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (!ResolveHost(host, &address.sin_addr)) return STS_PM_UNKNOWNHOST;
  int connection = ConnectTo(address);
  if (connection < 0) return STS_PM_CONFAILED;

  uint8_t request[kPmMessageSize];
  EncodePmMessage(kPmLookup, 0, database, request);
  uint32_t moved = 0;
  status = NetSendTimed(connection, request, kPmMessageSize, 0, &moved);
  if (!KV_STS_SUCCESS(status) || moved != kPmMessageSize) {
    CloseSocket(connection);
    return STS_PM_SNDFAILED;
  }
  PmMessage reply;
  uint8_t payload[kPmMaxPayload];
  bool header_read = false;
  if (!KV_STS_SUCCESS(ReceiveReply(connection, &reply, payload, &header_read))) {
    CloseSocket(connection);
    // The code means something only once the fixed part has arrived. A redirect whose payload is
    // missing or too long is a receive failure; any other broken reply, such as a close without an
    // answer, counts as a rejection.
    return header_read && reply.code == kPmRedirect ? STS_PM_RCVFAILED : STS_NET_REJECT;
  }
  if (reply.code == kPmRedirect) {
    uint16_t server_port = 0;
    status = ParsePortText(payload, payload + reply.payload_length, &server_port);
    if (!KV_STS_SUCCESS(status)) {
      CloseSocket(connection);
      return status;
    }
    status = FollowRedirect(&connection, server_port, &reply);
    // Nothing to close here, as FollowRedirect has already closed both connections it may have
    // held.
    if (!KV_STS_SUCCESS(status)) return status;
  }
  status = JudgeReply(reply.code);
  if (!KV_STS_SUCCESS(status)) {
    CloseSocket(connection);
    return status;
  }
  *socket = connection;
  return STS_SS_NORMAL;
}

}  // namespace kvrpc

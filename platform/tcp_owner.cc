// Owner of the peer socket of a local TCP connection: asked of the kernel for that one
// socket (sock_diag), else read from /proc/net/tcp and tcp6.
#include "kvplatform/tcp_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace kv::platform {

namespace {

// An endpoint as the kernel's tables write it: the address as 32-bit words of host
// order printed in hexadecimal ("0100007F" for 127.0.0.1), a colon, the port in
// hexadecimal. IPv4 addresses appear in tcp6 as IPv4-mapped IPv6 addresses.
std::string AddressWords(const uint8_t* bytes, size_t size) {
  std::string out;
  char word[9];
  for (size_t i = 0; i < size; i += 4) {
    uint32_t value;
    std::memcpy(&value, bytes + i, 4);
    std::snprintf(word, sizeof word, "%08X", value);
    out += word;
  }
  return out;
}

// The two spellings of an endpoint: as tcp (IPv4 only) and as tcp6.
struct Spellings {
  std::string v4;
  std::string v6;
};

Spellings Spell(const sockaddr_storage& address) {
  Spellings out;
  char port[6];
  if (address.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    std::snprintf(port, sizeof port, "%04X", ntohs(in->sin_port));
    out.v4 = AddressWords(reinterpret_cast<const uint8_t*>(&in->sin_addr), 4) + ":" + port;
    uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    std::memcpy(mapped + 12, &in->sin_addr, 4);
    out.v6 = AddressWords(mapped, 16) + ":" + port;
  } else if (address.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
    std::snprintf(port, sizeof port, "%04X", ntohs(in6->sin6_port));
    out.v6 = AddressWords(reinterpret_cast<const uint8_t*>(&in6->sin6_addr), 16) + ":" + port;
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      out.v4 = AddressWords(reinterpret_cast<const uint8_t*>(&in6->sin6_addr) + 12, 4) + ":" + port;
    }
  }
  return out;
}

// Only a peer whose end is open has an owner to tell: once it has closed, its socket soon
// becomes a remnant that the kernel lists as root's, whoever made it.
constexpr const char* kEstablishedState = "01";

// Looks through one table for the socket with these local and remote endpoints.
bool FindOwner(const char* table, const std::string& local, const std::string& remote, uid_t* owner) {
  if (local.empty() || remote.empty()) return false;
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    // "  sl  local_address rem_address   st tx_queue:rx_queue tr:tm->when retrnsmt   uid ..."
    std::istringstream fields(line);
    std::string slot, line_local, line_remote, state, queues, timer, retransmits;
    unsigned long uid = 0;
    if (!(fields >> slot >> line_local >> line_remote >> state >> queues >> timer >> retransmits >> uid)) {
      continue;
    }
    if (line_local == local && line_remote == remote) {
      if (state != kEstablishedState) return false;
      *owner = static_cast<uid_t>(uid);
      return true;
    }
  }
  return false;
}

// Where an endpoint's address and port are, for the kernel's socket identity.
void Endpoint(const sockaddr_storage& address, __be32 words[4], __be16* port) {
  if (address.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    std::memcpy(words, &in->sin_addr, 4);
    *port = in->sin_port;
  } else {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
    std::memcpy(words, &in6->sin6_addr, 16);
    *port = in6->sin6_port;
  }
}

// Asks the kernel for the one socket whose local endpoint is `local` and whose remote one
// is `remote` (an exact lookup of sock_diag: no table is read, so neither the number of
// sockets on the host nor sockets that come and go meanwhile change the answer). True when
// the kernel answered for that socket: *established tells whether its end is open, and
// then *owner is its user. False when the kernel gives no answer.
bool AskKernel(const sockaddr_storage& local, const sockaddr_storage& remote, bool* established, uid_t* owner) {
  if (local.ss_family != remote.ss_family || (local.ss_family != AF_INET && local.ss_family != AF_INET6)) {
    return false;
  }
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = static_cast<uint8_t>(local.ss_family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  inet_diag_sockid& id = message.request.id;
  Endpoint(local, id.idiag_src, &id.idiag_sport);
  Endpoint(remote, id.idiag_dst, &id.idiag_dport);
  id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  const int netlink = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (netlink < 0) return false;
  // The kernel answers at once; a second is only a bound.
  const timeval bound{1, 0};
  setsockopt(netlink, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  alignas(nlmsghdr) char reply[8192];
  ssize_t got = -1;
  if (sendto(netlink, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof message)) {
    got = recv(netlink, reply, sizeof reply, 0);
  }
  close(netlink);
  bool found = false;
  int left = static_cast<int>(got);
  for (const nlmsghdr* part = reinterpret_cast<const nlmsghdr*>(reply); got > 0 && NLMSG_OK(part, left);
       part = NLMSG_NEXT(part, left)) {
    if (part->nlmsg_type != SOCK_DIAG_BY_FAMILY || part->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) break;
    const auto* answer = static_cast<const inet_diag_msg*>(NLMSG_DATA(part));
    // Only that very socket counts (the lookup may fall back to a listener on the port).
    const inet_diag_sockid& got_id = answer->id;
    if (got_id.idiag_sport == id.idiag_sport && got_id.idiag_dport == id.idiag_dport &&
        std::memcmp(got_id.idiag_src, id.idiag_src, sizeof id.idiag_src) == 0 &&
        std::memcmp(got_id.idiag_dst, id.idiag_dst, sizeof id.idiag_dst) == 0) {
      found = true;
      *established = answer->idiag_state == TCP_ESTABLISHED;
      *owner = static_cast<uid_t>(answer->idiag_uid);
    }
    break;
  }
  return found;
}

}  // namespace

std::string TcpPeerAddress(int connection) {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  if (getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return std::string();
  char text[INET6_ADDRSTRLEN] = {};
  const void* address = peer.ss_family == AF_INET6
                            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr)
                            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr);
  return inet_ntop(peer.ss_family, address, text, sizeof text) != nullptr ? text : std::string();
}

bool TcpPeerOwner(int connection, uid_t* owner) {
  sockaddr_storage ours{};
  sockaddr_storage theirs{};
  socklen_t size = sizeof ours;
  if (getsockname(connection, reinterpret_cast<sockaddr*>(&ours), &size) != 0) return false;
  size = sizeof theirs;
  if (getpeername(connection, reinterpret_cast<sockaddr*>(&theirs), &size) != 0) return false;
  // The peer's socket has our remote endpoint as its local one, and ours as its remote.
  bool established = false;
  uid_t asked = 0;
  if (AskKernel(theirs, ours, &established, &asked)) {
    if (established) *owner = asked;
    return established;
  }
  const Spellings peer = Spell(theirs);
  const Spellings self = Spell(ours);
  return FindOwner("/proc/net/tcp", peer.v4, self.v4, owner) ||
         FindOwner("/proc/net/tcp6", peer.v6, self.v6, owner);
}

}  // namespace kv::platform

// Owner of the peer socket of a local TCP connection, from /proc/net/tcp and tcp6.
#include "kvplatform/tcp_owner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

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
      *owner = static_cast<uid_t>(uid);
      return true;
    }
  }
  return false;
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
  const Spellings peer = Spell(theirs);
  const Spellings self = Spell(ours);
  return FindOwner("/proc/net/tcp", peer.v4, self.v4, owner) ||
         FindOwner("/proc/net/tcp6", peer.v6, self.v6, owner);
}

}  // namespace kv::platform

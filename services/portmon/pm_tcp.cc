// Monitor side of the port-monitor TCP messages.
#include "portmon/pm_tcp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "kvbase/aoc.h"
#include "kvbase/scan.h"
#include "kvbase/settings.h"
#include "portmon/pm_io.h"
#include "portmon/pm_messages.h"

namespace {

// Runs the monitor's TCP side: it takes port and interface from the settings, opens the listening
// socket, reads requests and sends replies. pm_accept_request handles one connection per call,
// feeding received bytes to PmRequestReader until the request is complete, malformed or out of
// time. A complete request goes to the handler along with the service table, under the caller's
// mutex if one is given. From then on the connection is the handler's, which can answer through
// pm_reply_lookup or pm_send_reply and must see that it gets closed.
constexpr int kSendTimeoutMs = 2000;
constexpr size_t kAddressItemMax = 256;

// Accepts only decimal digits with a value from 1 to 65535, and writes the port only on success.
bool ParsePort(const char* text, uint16_t* port) {
  if (text == nullptr || *text == '\0') return false;
  uint32_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<uint32_t>(*p - '0');
    // Checking after each digit keeps the sum from overflowing however long the text is: "70000"
    // is refused at its fifth digit, and no value goes beyond 655359.
    if (value > 65535) return false;
  }
  if (value == 0) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

// Compares addresses only, not ports. Both peer pointers may be set, as for an IPv4 peer seen
// through IPv6, and the family of the first argument picks the one to use.
bool SameAddress(const sockaddr* a, const sockaddr_in* peer4, const sockaddr_in6* peer6) {
  if (a == nullptr) return false;
  if (a->sa_family == AF_INET && peer4 != nullptr) {
    return reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr == peer4->sin_addr.s_addr;
  }
  if (a->sa_family == AF_INET6 && peer6 != nullptr) {
    return memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, &peer6->sin6_addr,
                  sizeof(in6_addr)) == 0;
  }
  return false;
}

// The monotonic clock is unaffected by changes to the system time, so deadlines built on it hold.
// 12 s and 345678901 ns give 12345.
int64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

// Looks for an item such as "tcp-5000" whose part before the first dash matches the transport. The
// first match decides: if its port is bad the call fails, and later items are not tried.
KvStatus pm_listen_address(const char* transport, uint16_t* port) {
  const char* setting = kvs_getenv_registry("KORVANE_PORTMON_ADDR");
  if (setting == nullptr || transport == nullptr) return STS_PORTMON_PMADDRNOTFOUND;
  scan_state scan;
  scan_init(&scan, ':', setting);
  char item[kAddressItemMax];
  while (scan_get(&scan, item, sizeof item) != nullptr) {
    char* dash = strchr(item, '-');
    if (dash == nullptr) continue;
    *dash = '\0';
    if (aoccasecmp(item, transport) != 0) continue;
    return ParsePort(dash + 1, port) ? STS_PORTMON_NORMAL : STS_PORTMON_PMADDRFAILED;
  }
  return STS_PORTMON_PMADDRNOTFOUND;
}

bool pm_listen_interface(in_addr* address) {
  const char* setting = kvs_getenv_registry("KORVANE_PORTMON_LISTEN");
  if (setting == nullptr || *setting == '\0' || aoccasecmp(setting, "all") == 0) {
    address->s_addr = htonl(INADDR_ANY);
    return true;
  }
  // Only a dotted IPv4 address passes; inet_pton does not resolve host names.
  return inet_pton(AF_INET, setting, address) == 1;
}

KvStatus pm_listen(const char* transport, const char* tag, int* socket_out, std::string* address_in_use) {
  *socket_out = -1;
  if (transport == nullptr || aoccasecmp(transport, "tcp") != 0) return STS_PORTMON_INVTRANSPORT;
  uint16_t port = 0;
  KvStatus status = pm_listen_address(transport, &port);
  if (!KV_STS_SUCCESS(status)) return status;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return STS_PORTMON_ENDPOINTFAILED;
  // A restart must not wait for the last run's connections to leave TIME_WAIT.
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  if (!pm_listen_interface(&where.sin_addr)) {
    close(fd);
    return STS_PORTMON_ENDPOINTFAILED;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || listen(fd, 0x7fffffff) != 0) {
    // Both tell of another socket at the address: bind, or listen when that socket also
    // took SO_REUSEADDR.
    if (errno == EADDRINUSE && address_in_use != nullptr) {
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &where.sin_addr, text, sizeof text);
      *address_in_use = std::string(text) + ":" + std::to_string(port);
    }
    // close may change errno, so it comes after the check for EADDRINUSE.
    close(fd);
    return STS_PORTMON_ENDPOINTFAILED;
  }
  *socket_out = fd;
  return STS_PORTMON_NORMAL;
}

// Header and text go out in one buffer. The header's length only decides whether text follows, so
// the caller must already have set it to the text's length plus one for the NUL: 4 for "abc".
KvStatus pm_send_reply(int connection, const kvs_pm_message* header, const char* text) {
  std::string bytes(PM_MESSAGE_SIZE, '\0');
  pm_message_encode(header, reinterpret_cast<uint8_t*>(bytes.data()));
  if (header->length != 0) {
    const char* payload = text != nullptr ? text : "";
    bytes.append(payload, strlen(payload) + 1);
  }
  return portmon::WriteFull(connection, bytes.data(), bytes.size(), kSendTimeoutMs)
             ? STS_PORTMON_NORMAL
             : STS_PORTMON_TRPSNDFAILED;
}

// Sends nothing when the name is unknown; the caller learns of it from the status and has to
// answer the peer itself.
KvStatus pm_reply_lookup(int connection, const char* name, pm_table* table) {
  const pm_table_entry* entry = pm_table_find(table, name);
  if (entry == nullptr) return STS_PORTMON_SVCNOREGISTER;
  const char* value = pm_address_value(entry->address.c_str(), nullptr);
  kvs_pm_message reply{};
  reply.code = PM_CODE_REDIRECT;
  reply.length = static_cast<uint32_t>(strlen(value) + 1);
  pm_set_name(reply.name, name);
  return pm_send_reply(connection, &reply, value);
}

KvStatus pm_close_socket(int socket) {
  if (socket < 0) return STS_PORTMON_NORMAL;
  // A peer that already went away makes shutdown fail; the socket must still be closed.
  shutdown(socket, SHUT_RDWR);
  return close(socket) == 0 ? STS_PORTMON_NORMAL : STS_PORTMON_TRPCLOSEFAILED;
}

bool pm_peer_is_local(int connection) {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  if (getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return false;
  const sockaddr_in* peer4 = nullptr;
  const sockaddr_in6* peer6 = nullptr;
  // Declared at this level because peer4 may point to it until the function returns.
  sockaddr_in mapped{};
  if (peer.ss_family == AF_INET) {
    peer4 = reinterpret_cast<const sockaddr_in*>(&peer);
  } else if (peer.ss_family == AF_INET6) {
    peer6 = reinterpret_cast<const sockaddr_in6*>(&peer);
    if (IN6_IS_ADDR_LOOPBACK(&peer6->sin6_addr)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&peer6->sin6_addr)) {
      mapped.sin_family = AF_INET;
      memcpy(&mapped.sin_addr.s_addr, &peer6->sin6_addr.s6_addr[12], 4);
      peer4 = &mapped;
    }
  } else {
    return false;
  }
  if (peer4 != nullptr && (ntohl(peer4->sin_addr.s_addr) >> 24) == 127) return true;
  // The connection's own local address is one of ours.
  sockaddr_storage local{};
  // getpeername has overwritten the size with the length of the peer's address, so it must be set
  // again.
  size = sizeof local;
  if (getsockname(connection, reinterpret_cast<sockaddr*>(&local), &size) == 0 &&
      SameAddress(reinterpret_cast<const sockaddr*>(&local), peer4, peer6)) {
    return true;
  }
  ifaddrs* list = nullptr;
  // Without the interface list the peer cannot be shown to be local, so it counts as remote.
  if (getifaddrs(&list) != 0) return false;
  bool local_peer = false;
  for (const ifaddrs* it = list; it != nullptr && !local_peer; it = it->ifa_next) {
    local_peer = SameAddress(it->ifa_addr, peer4, peer6);
  }
  freeifaddrs(list);
  return local_peer;
}

// Takes the request in pieces of any size and returns how many bytes it used. Once the request is
// complete or malformed it uses none.
size_t PmRequestReader::Feed(const uint8_t* data, size_t size) {
  size_t used = 0;
  if (state_ != State::kNeedMore) return 0;
  if (header_used_ < PM_MESSAGE_SIZE) {
    const size_t take = std::min(size, PM_MESSAGE_SIZE - header_used_);
    memcpy(header_bytes_ + header_used_, data, take);
    header_used_ += take;
    used += take;
    if (header_used_ < PM_MESSAGE_SIZE) return used;
    pm_message_decode(header_bytes_, header_bytes_ + PM_MESSAGE_SIZE, &header_);
    // The announced length is checked before any memory is reserved for it.
    if (header_.length > PM_MAX_REQUEST_PAYLOAD) {
      state_ = State::kMalformed;
      return used;
    }
    payload_.reserve(header_.length + 1);
  }
  // Whatever follows the header in the same piece is payload. With 10 bytes announced and 3 at
  // hand, this call takes 3 and the next wants 7. A length of zero completes the request at once.
  const size_t want = header_.length - payload_.size();
  const size_t take = std::min(size - used, want);
  payload_.append(reinterpret_cast<const char*>(data + used), take);
  used += take;
  if (payload_.size() == header_.length) {
    // The peer's text is taken up to its first NUL, and never past the announced length.
    payload_.resize(strnlen(payload_.c_str(), payload_.size()));
    state_ = State::kComplete;
  }
  return used;
}

KvStatus pm_accept_request(int listen_socket, pm_table* table, pm_request_handler handler, void* context,
                           std::mutex* mutex) {
  int connection;
  do {
    // The connection is non-blocking, so recv cannot hang if poll reports data that is then not
    // there; EAGAIN leads back to poll. The handler receives it in this mode.
    connection = accept4(listen_socket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  } while (connection < 0 && errno == EINTR);
  if (connection < 0) return STS_PORTMON_TRPCONNFAILED;
  PmRequestReader reader;
  // One deadline covers the whole request, so a peer that sends a byte at a time cannot stretch
  // it.
  const int64_t deadline = NowMs() + kPmRequestTimeoutMs;
  uint8_t buffer[PM_MESSAGE_SIZE + PM_MAX_REQUEST_PAYLOAD];
  while (reader.state() == PmRequestReader::State::kNeedMore) {
    const int64_t left = deadline - NowMs();
    pollfd wait{connection, POLLIN, 0};
    int n = left > 0 ? poll(&wait, 1, static_cast<int>(left)) : 0;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    ssize_t got = recv(connection, buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) break;
    // Bytes beyond the end of the request are dropped, as the count that Feed returns is not used.
    reader.Feed(buffer, static_cast<size_t>(got));
  }
  if (reader.state() != PmRequestReader::State::kComplete) {
    pm_close_socket(connection);
    return STS_PORTMON_TRPRCVFAILED;
  }
  kvs_pm_message header = reader.header();
  std::unique_lock<std::mutex> hold;
  // The lock is taken only after the request has been read, so a slow peer does not hold up other
  // users of the mutex. It is released on return, after the handler has finished.
  if (mutex != nullptr) hold = std::unique_lock<std::mutex>(*mutex);
  handler(connection, &header, reader.has_payload() ? reader.payload() : nullptr, table, context);
  return STS_PORTMON_NORMAL;
}

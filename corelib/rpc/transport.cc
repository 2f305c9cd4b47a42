// Transport table, transport path choice and timed socket I/O.
#include "transport.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "kvbase/settings.h"
#include "portmon_lookup.h"

namespace kvrpc {

namespace {

constexpr size_t kNetPathMax = 131;
constexpr size_t kPathItemMax = 32;
constexpr const char* kDefaultNetPath = "tcp";

std::atomic<uint64_t> g_open_attempts{0};

// Waits until the socket is ready for `events`; NET TIMEOUT when the time runs out.
KvStatus WaitReady(int socket, short events, int timeout_ms) {
  if (timeout_ms <= 0) return STS_SS_NORMAL;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd entry{socket, events, 0};
    const int ready = poll(&entry, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready > 0) return STS_SS_NORMAL;
    if (ready == 0) return STS_NET_TIMEOUT;
    if (errno != EINTR) return syserror_makests(KV_SYSCALL_POLL);
  }
}

bool IsPeerGone(int error) { return error == ECONNRESET || error == EPIPE || error == ENOTCONN; }

// A reply mostly comes within some tens of microseconds of its request, and a thread
// that sleeps for it pays for being woken (on a virtual machine, as much as the
// exchange itself). So a receive that finds nothing polls the socket for a short while
// before it sleeps, on a machine with more than one processor. A thread whose poll ran
// out sleeps through its next waits without polling, twice as many after each miss (up
// to kMostSkipped), so that a peer that answers slowly (or a loaded machine) costs
// little processor time; a poll that gets its bytes starts afresh.
constexpr auto kSpinTime = std::chrono::microseconds(50);
constexpr int kTriesPerClockRead = 32;
constexpr uint32_t kMostSkipped = 64;

struct SpinState {
  uint32_t skip = 0;     // waits left to sleep through without polling
  uint32_t penalty = 0;  // waits to skip after the next miss (0: one)
};
thread_local SpinState t_spin;

bool SeveralProcessors() {
  static const bool several = sysconf(_SC_NPROCESSORS_ONLN) > 1;
  return several;
}

enum class Polled { kGot, kNothing, kError };

// Tells the processor that this is a wait loop.
inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// One receive that does not wait.
Polled TryReceive(int socket, uint8_t* data, uint32_t length, uint32_t* moved) {
  const ssize_t got = recv(socket, data, length, MSG_DONTWAIT);
  if (got >= 0) {
    *moved = static_cast<uint32_t>(got);
    return Polled::kGot;
  }
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Polled::kNothing : Polled::kError;
}

// True with the bytes read when some were there or came within kSpinTime, or when the
// peer closed (0 bytes). False when nothing came, or on an error (which the waiting
// receive that follows reports).
bool ReceiveWhileSpinning(int socket, uint8_t* data, uint32_t length, uint32_t* moved) {
  Polled polled = TryReceive(socket, data, length, moved);
  if (polled != Polled::kNothing) return polled == Polled::kGot;
  SpinState& state = t_spin;
  if (state.skip > 0) {
    --state.skip;
    return false;
  }
  if (!SeveralProcessors()) return false;
  const auto until = std::chrono::steady_clock::now() + kSpinTime;
  do {
    for (int i = 0; i < kTriesPerClockRead; ++i) {
      SpinPause();
      polled = TryReceive(socket, data, length, moved);
      if (polled == Polled::kGot) state.penalty = 0;
      if (polled != Polled::kNothing) return polled == Polled::kGot;
    }
  } while (std::chrono::steady_clock::now() < until);
  state.penalty = std::min(kMostSkipped, std::max<uint32_t>(1, state.penalty * 2));
  state.skip = state.penalty;
  return false;
}

KvStatus TcpOpen(Transport* transport, const char* item, const char* address) {
  const char* separator = std::strchr(address, '\\');
  if (separator == nullptr) return STS_NET_INVTASKFORMAT;
  const std::string host(address, separator);
  int socket = -1;
  KvStatus status = PmLookupDatabase(host.c_str(), item, separator + 1, &socket);
  if (!KV_STS_SUCCESS(status)) return status;
  transport->socket = socket;
  return STS_SS_NORMAL;
}

KvStatus TcpClose(Transport* transport) {
  if (transport->socket < 0) return STS_SS_NORMAL;
  const int socket = transport->socket;
  transport->socket = -1;
  if (close(socket) != 0 && errno != EINTR) return syserror_makests(KV_SYSCALL_CLOSE);
  return STS_SS_NORMAL;
}

KvStatus TcpRawReceive(Transport* transport, uint8_t* data, uint32_t length, int timeout_ms,
                       uint32_t* moved) {
  return NetRecvTimed(transport->socket, data, length, timeout_ms, moved);
}

KvStatus TcpRawSend(Transport* transport, uint8_t* data, uint32_t length, int timeout_ms,
                    uint32_t* moved) {
  return NetSendTimed(transport->socket, data, length, timeout_ms, moved);
}

// The library's transports (fixed).
constexpr TransportRow kTransportTable[] = {
    {"tcp", TcpOpen, TcpClose, TcpRawReceive, TcpRawSend, 0, "%s\\%s"},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr},
};

const TransportRow* FindTransport(const char* item) {
  for (const TransportRow* row = kTransportTable; row->name != nullptr; ++row) {
    if (std::strcmp(row->name, "*") == 0 || strcasecmp(row->name, item) == 0) return row;
  }
  return nullptr;
}

void CopyRow(const TransportRow& row, Transport* transport) {
  transport->open = row.open;
  transport->close = row.close;
  transport->raw_receive = row.raw_receive;
  transport->raw_send = row.raw_send;
  transport->address_format = row.address_format;
}

// One attempt to open `item`; fills the record on success.
KvStatus TryItem(Transport* transport, const TransportRow& row, const std::string& item,
                 const char* host, const char* database) {
  CopyRow(row, transport);
  char address[256];
  std::snprintf(address, sizeof(address), row.address_format, host, database);
  g_open_attempts.fetch_add(1, std::memory_order_relaxed);
  KvStatus status = row.open(transport, item.c_str(), address);
  if (KV_STS_SUCCESS(status)) {
    std::snprintf(transport->name, sizeof(transport->name), "%s", item.c_str());
  }
  return status;
}

}  // namespace

TransportTunables& Tunables() {
  static TransportTunables tunables;
  return tunables;
}

uint64_t TransportOpenAttempts() { return g_open_attempts.load(std::memory_order_relaxed); }

KvStatus OpenTransport(const char* host, const char* database, Transport** out) {
  *out = nullptr;
  const char* configured = kvs_getenv("KORVANE_NET_PATH");
  std::string path(configured != nullptr ? configured : kDefaultNetPath);
  if (path.size() > kNetPathMax) path.resize(kNetPathMax);

  auto transport = std::make_unique<Transport>();
  KvStatus result = STS_PM_CONFAILED;
  const TransportRow* last_row = nullptr;
  std::string last_item;
  KvStatus last_status = STS_PM_CONFAILED;
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = path.find(':', begin);
    if (end == std::string::npos) end = path.size();
    std::string item = path.substr(begin, std::min(end - begin, kPathItemMax));
    begin = end + 1;
    const TransportRow* row = FindTransport(item.c_str());
    if (row == nullptr) continue;
    last_row = row;
    last_item = item;
    KvStatus status = TryItem(transport.get(), *row, item, host, database);
    if (KV_STS_SUCCESS(status)) {
      *out = transport.release();
      return status;
    }
    last_status = status;
    if (status != STS_PM_CONFAILED) result = status;
  }
  // A port monitor that is starting up refuses connections for a moment.
  const TransportTunables& tunables = Tunables();
  KvStatus last = last_status;
  for (int retry = 0; last_row != nullptr && last == STS_PM_CONFAILED && retry < tunables.retries;
       ++retry) {
    std::this_thread::sleep_for(std::chrono::milliseconds(tunables.retry_pause_ms));
    last = TryItem(transport.get(), *last_row, last_item, host, database);
    if (KV_STS_SUCCESS(last)) {
      *out = transport.release();
      return last;
    }
    if (last != STS_PM_CONFAILED) result = last;
  }
  return result;
}

KvStatus CloseTransport(Transport* transport) {
  if (transport == nullptr) return STS_SS_NORMAL;
  KvStatus status = transport->close != nullptr ? transport->close(transport) : STS_SS_NORMAL;
  delete transport;
  return status;
}

bool PeerGone(const Transport* transport) {
  if (transport == nullptr || transport->socket < 0) return true;
  pollfd ready{transport->socket, POLLIN | POLLRDHUP, 0};
  int count;
  do {
    count = poll(&ready, 1, 0);
  } while (count < 0 && errno == EINTR);
  // Bytes waiting alone are a reply on its way; the end of the stream or an error is not.
  return count > 0 && (ready.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void AttachTcpSocket(Transport* transport, int socket) {
  CopyRow(kTransportTable[0], transport);
  std::snprintf(transport->name, sizeof(transport->name), "%s", kTransportTable[0].name);
  transport->socket = socket;
}

KvStatus NetSendTimed(int socket, const uint8_t* data, uint32_t length, int timeout_ms,
                      uint32_t* moved) {
  *moved = 0;
  // With a time limit the socket is tried first and waited for only when it is full:
  // most sends go at once, and a wait before each would cost a call per packet.
  const int flags = MSG_NOSIGNAL | (timeout_ms > 0 ? MSG_DONTWAIT : 0);
  for (;;) {
    const ssize_t sent = send(socket, data, length, flags);
    if (sent >= 0) {
      *moved = static_cast<uint32_t>(sent);
      return STS_SS_NORMAL;
    }
    if (errno == EINTR) continue;
    if (IsPeerGone(errno)) return STS_SS_NORMAL;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return syserror_makests(KV_SYSCALL_SEND);
    const KvStatus status = WaitReady(socket, POLLOUT, timeout_ms);
    if (!KV_STS_SUCCESS(status)) return status;
  }
}

KvStatus NetRecvTimed(int socket, uint8_t* data, uint32_t length, int timeout_ms,
                      uint32_t* moved) {
  *moved = 0;
  if (ReceiveWhileSpinning(socket, data, length, moved)) return STS_SS_NORMAL;
  KvStatus status = WaitReady(socket, POLLIN, timeout_ms);
  if (!KV_STS_SUCCESS(status)) return status;
  for (;;) {
    const ssize_t got = recv(socket, data, length, 0);
    if (got >= 0) {
      *moved = static_cast<uint32_t>(got);
      return STS_SS_NORMAL;
    }
    if (errno == EINTR) continue;
    if (IsPeerGone(errno)) return STS_SS_NORMAL;
    return syserror_makests(KV_SYSCALL_RECV);
  }
}

KvStatus NetRecvAll(int socket, uint8_t* data, uint32_t length, int timeout_ms, uint32_t* moved) {
  *moved = 0;
  while (*moved < length) {
    uint32_t count = 0;
    KvStatus status = NetRecvTimed(socket, data + *moved, length - *moved, timeout_ms, &count);
    if (!KV_STS_SUCCESS(status)) return status;
    if (count == 0) break;
    *moved += count;
  }
  return STS_SS_NORMAL;
}

}  // namespace kvrpc

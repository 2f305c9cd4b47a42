// Client end of the port monitor's registration messages.
#include "portmon_registration.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>
#include <system_error>

#include "portmon/pm_wire.h"
#include "portmon_lookup.h"
#include "transport.h"

namespace kvs {

namespace {

// A monitor that accepted the connection answers at once; do not hang a
// starting or stopping server on one that does not.
constexpr int kReplyTimeoutMs = 10000;
// How often a server whose registration was lost tries to register again.
constexpr int kReregisterIntervalMs = 1000;

int ConnectLoopback(uint16_t port) {
  // Close-on-exec matters because the connection itself is the registration: a child process that
  // inherited the descriptor would keep it open after the server closed its own.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  int result;
  do {
    result = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends one message with its optional text and reads the 24-byte reply.
KvStatus Exchange(int fd, uint32_t code, const std::string& name, const std::string& text, uint32_t* reply) {
  *reply = 0;
  // The length counts the terminating NUL, which the append below copies along with the text:
  // "s:5000" gives 7. An empty text gives 0 and the header goes alone.
  const uint32_t length = text.empty() ? 0 : static_cast<uint32_t>(text.size() + 1);
  kvs_pm_message header{};
  header.code = code;
  header.length = length;
  pm_set_name(header.name, name.c_str());
  std::string message(PM_MESSAGE_SIZE, '\0');
  pm_message_encode(&header, reinterpret_cast<uint8_t*>(message.data()));
  if (length != 0) message.append(text.c_str(), length);
  uint32_t moved = 0;
  KvStatus status = kvrpc::NetSendTimed(fd, reinterpret_cast<const uint8_t*>(message.data()),
                                        static_cast<uint32_t>(message.size()), kReplyTimeoutMs, &moved);
  if (!KV_STS_SUCCESS(status) || moved != message.size()) return STS_PM_SNDFAILED;
  uint8_t answer[PM_MESSAGE_SIZE];
  status = kvrpc::NetRecvAll(fd, answer, sizeof(answer), kReplyTimeoutMs, &moved);
  if (!KV_STS_SUCCESS(status) || moved != sizeof(answer)) return STS_PM_RCVFAILED;
  kvs_pm_message decoded{};
  if (pm_message_decode(answer, answer + sizeof(answer), &decoded) != 1) return STS_PM_RCVFAILED;
  *reply = decoded.code;
  // Success means that an answer was decoded, not that the monitor agreed; callers must still look
  // at *reply, which stays 0 on the failures above.
  return STS_SS_NORMAL;
}

}  // namespace

std::string RegistrationRefusal(const std::string& database, uint32_t reply) {
  const std::string code = std::to_string(reply);
  if (reply == PM_CODE_ALREADY_REGISTERED) {
    return "database " + database + " is already served by another server (the port monitor refused the " +
           "registration with reply " + code + ")";
  }
  return "the port monitor refused the registration of " + database + " with reply " + code;
}

KvStatus RegistrationRefusalStatus(uint32_t reply) {
  return KV_STS_WITH_SEV(reply == PM_CODE_ALREADY_REGISTERED ? STS_NET_SVCALREGISTER : STS_NET_SVCREGFAILED,
                         KV_SEV_ERROR);
}

// The watch must end first: its thread uses socket_, and destroying a std::thread that is still
// joinable terminates the process.
PortmonRegistration::~PortmonRegistration() {
  StopWatching();
  if (socket_ >= 0) close(socket_);
}

int PortmonRegistration::Send(uint32_t* reply, KvStatus* status) {
  *reply = 0;
  *status = kvrpc::PortmonAddress("tcp", &portmon_port_);
  if (!KV_STS_SUCCESS(*status)) return -1;
  const int fd = ConnectLoopback(portmon_port_);
  if (fd < 0) {
    *status = STS_PM_CONFAILED;
    return -1;
  }
  *status = Exchange(fd, PM_CODE_REGISTER, database_, "s:" + std::to_string(port_), reply);
  // After a refusal *status is still a success and *reply holds the monitor's code, so the -1
  // returned is what tells the caller that no registration is held.
  if (!KV_STS_SUCCESS(*status) || *reply != PM_CODE_DONE) {
    close(fd);
    return -1;
  }
  return fd;
}

// Keeps the name and port because the watch thread reads them, without the lock, each time it
// registers again; they must be set before Watch. A refusal returns a success status, with its
// code in *reply.
KvStatus PortmonRegistration::Register(const std::string& database, uint16_t port, uint32_t* reply) {
  database_ = database;
  port_ = port;
  KvStatus status = STS_SS_NORMAL;
  const int fd = Send(reply, &status);
  std::lock_guard<std::mutex> lock(mutex_);
  socket_ = fd;
  return fd >= 0 ? STS_SS_NORMAL : status;
}

bool PortmonRegistration::registered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return socket_ >= 0;
}

void PortmonRegistration::Watch(std::function<void(const std::string&)> note) {
  if (watch_.joinable()) return;
  // Made before the thread starts, since the loop polls it from its first wait. If this or the
  // thread fails, the registration stays in place but unwatched, and stop_fd_ is -1 again.
  stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd_ < 0) return;
  try {
    watch_ = std::thread(&PortmonRegistration::WatchLoop, this, std::move(note));
  } catch (const std::system_error&) {
    close(stop_fd_);
    stop_fd_ = -1;
  }
}

void PortmonRegistration::StopWatching() {
  if (!watch_.joinable()) return;
  const uint64_t one = 1;
  // Nothing reads the event back, so it stays readable: a stop that arrives while the loop is
  // inside Send is seen at its next WaitFor.
  ssize_t ignored = write(stop_fd_, &one, sizeof one);
  (void)ignored;
  // Joined before the close, because the loop may still be polling stop_fd_.
  watch_.join();
  close(stop_fd_);
  stop_fd_ = -1;
}

bool PortmonRegistration::WaitFor(int socket, int timeout_ms) {
  pollfd waits[2] = {{stop_fd_, POLLIN, 0}, {socket, POLLIN | POLLRDHUP, 0}};
  for (;;) {
    // With no socket only the stop event is polled, which makes this a sleep that a stop can cut
    // short. An interrupted poll starts over with the full timeout.
    const int ready = poll(waits, socket >= 0 ? 2 : 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    // A stop wins when both descriptors are ready, and a failed poll also ends the watch. False
    // means a timeout or activity on the socket.
    return ready < 0 || (waits[0].revents & POLLIN) != 0;
  }
}

void PortmonRegistration::WatchLoop(std::function<void(const std::string&)> note) {
  std::string last;  // the last line noted, so that a refusal repeated every second is noted once
  auto tell = [&](const std::string& line) {
    if (line != last) note(line);
    last = line;
  };
  for (;;) {
    int registration = -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Copied so that the wait below runs without the lock and registered() is not blocked. The
      // copy stays valid because only this thread changes socket_ while the watch runs.
      registration = socket_;
    }
    if (registration >= 0) {
      // The monitor sends nothing on a registration: anything readable is its end.
      if (WaitFor(registration, -1)) return;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        close(socket_);
        socket_ = -1;
      }
      tell("The port monitor ended the registration of " + database_ + "; registering again");
      continue;
    }
    uint32_t reply = 0;
    KvStatus status = STS_SS_NORMAL;
    const int fd = Send(&reply, &status);
    if (fd >= 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      // If a stop came during Send, the next pass returns at once and leaves the new connection in
      // socket_, where Unregister finds it.
      socket_ = fd;
      tell("Registered " + database_ + " with the port monitor again");
      continue;
    }
    // A nonzero reply means the monitor answered and refused; 0 covers a failed address lookup,
    // connection or exchange. Replies 32, 32, 31 produce two log lines.
    if (reply != 0) {
      std::string refusal = RegistrationRefusal(database_, reply);
      refusal[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(refusal[0])));
      tell(refusal + "; trying again");
    } else {
      tell("The port monitor cannot be reached to register " + database_ + "; trying again");
    }
    if (WaitFor(-1, kReregisterIntervalMs)) return;
  }
}

KvStatus PortmonRegistration::Unregister(uint32_t* reply) {
  // Once the thread is joined, socket_ and portmon_port_ can be used here without the lock, and no
  // new registration can follow the unregister message.
  StopWatching();
  *reply = 0;
  if (socket_ < 0) return STS_SS_NORMAL;
  // Uses the port that Send looked up last, the one the held registration was made on.
  const int fd = ConnectLoopback(portmon_port_);
  KvStatus status = STS_PM_CONFAILED;
  if (fd >= 0) {
    status = Exchange(fd, PM_CODE_UNREGISTER, database_, "", reply);
    close(fd);
  }
  // The monitor closes its end on success; ours goes either way, so a monitor
  // that cannot be told at least sees the registration's connection end.
  close(socket_);
  // Keeps a second Unregister or the destructor from closing the descriptor again. The
  // registration is dropped here even when the status returned is a failure.
  socket_ = -1;
  return status;
}

}  // namespace kvs

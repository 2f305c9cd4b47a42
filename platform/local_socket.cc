// Unix-domain stream sockets standing in for named pipes.
#include "kvplatform/local_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

namespace kv::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A listener whose backlog is full is retried this often by LocalConnect.
constexpr int kBusyRetryMs = 50;

bool MakeAddress(const std::string& path, sockaddr_un* address) {
  if (path.empty() || path.size() > kLocalSocketPathMax || path.find('\0') != std::string::npos) return false;
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path, path.data(), path.size());
  return true;
}

// Milliseconds left before the deadline for poll: -1 for no limit, never negative.
int Remaining(int timeout_ms, Clock::time_point deadline) {
  if (timeout_ms < 0) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on fd. 0 when ready, ETIMEDOUT, or the poll's errno.
int WaitFor(int fd, short events, int timeout_ms, Clock::time_point deadline) {
  for (;;) {
    pollfd p = {fd, events, 0};
    const int n = poll(&p, 1, Remaining(timeout_ms, deadline));
    if (n > 0) return 0;
    if (n == 0) return ETIMEDOUT;
    if (errno != EINTR) return errno;
  }
}

// Connects without blocking: 0, EAGAIN when the backlog is full, or the errno.
int TryConnect(const sockaddr_un& address, int* fd) {
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return errno;
  int error = 0;
  while (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    if (errno == EINTR) continue;
    error = errno;
    break;
  }
  if (error != 0) {
    close(s);
    return error;
  }
  *fd = s;
  return 0;
}

// A socket file nobody listens at is left over from a listener that ended.
int ClearStalePath(const std::string& path, const sockaddr_un& address) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISSOCK(st.st_mode)) return EEXIST;
  int probe = -1;
  const int error = TryConnect(address, &probe);
  if (error == 0 || error == EAGAIN) {
    if (probe >= 0) close(probe);
    return EADDRINUSE;
  }
  if (error != ECONNREFUSED) return error;
  return unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

}  // namespace

LocalListener::~LocalListener() { Close(); }

int LocalListener::Listen(const std::string& path, int backlog, mode_t mode) {
  if (listen_fd_ >= 0) return EBUSY;
  sockaddr_un address;
  if (!MakeAddress(path, &address)) return ENAMETOOLONG;
  int error = ClearStalePath(path, address);
  if (error != 0) return error;

  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) return errno;
  if (bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    error = errno;
    close(listen_fd_);
    listen_fd_ = -1;
    return error;
  }
  path_ = path;
  struct stat st;
  // Until listen() runs nobody can connect, so the mode is in place before the
  // first client can reach the socket.
  if (chmod(path.c_str(), mode & 0777) != 0 || stat(path.c_str(), &st) != 0) {
    error = errno;
    close(listen_fd_);
    listen_fd_ = -1;
    unlink(path.c_str());
    return error;
  }
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0 || listen(listen_fd_, backlog) != 0) {
    error = errno;
    Close();
    return error;
  }
  return 0;
}

int LocalListener::Accept(int timeout_ms, int* fd) {
  if (listen_fd_ < 0 || wake_fd_ < 0) return EBADF;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int n = poll(fds, 2, Remaining(timeout_ms, deadline));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // The wake count is never read, so every later Accept sees it too.
    if (fds[1].revents != 0) return ECANCELED;
    if (n == 0) return ETIMEDOUT;
    const int s = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (s >= 0) {
      *fd = s;
      return 0;
    }
    // A client that gave up between poll and accept is no failure of the listener.
    if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
    return errno;
  }
}

void LocalListener::Wake() {
  if (wake_fd_ < 0) return;
  const uint64_t one = 1;
  while (write(wake_fd_, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
}

void LocalListener::Close() {
  if (listen_fd_ >= 0) {
    struct stat st;
    // Another listener may have taken the path since; its file stays.
    if (!path_.empty() && lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) {
      unlink(path_.c_str());
    }
    close(listen_fd_);
    listen_fd_ = -1;
  }
  if (wake_fd_ >= 0) {
    close(wake_fd_);
    wake_fd_ = -1;
  }
}

int LocalConnect(const std::string& path, int wait_ms, int* fd) {
  sockaddr_un address;
  if (!MakeAddress(path, &address)) return ENAMETOOLONG;
  const auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms < 0 ? 0 : wait_ms);
  for (;;) {
    int s = -1;
    const int error = TryConnect(address, &s);
    if (error == 0) {
      const int flags = fcntl(s, F_GETFL);
      if (flags < 0 || fcntl(s, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int fcntl_error = errno;
        close(s);
        return fcntl_error;
      }
      *fd = s;
      return 0;
    }
    if (error != EAGAIN || Clock::now() >= deadline) return error;
    std::this_thread::sleep_for(std::chrono::milliseconds(kBusyRetryMs));
  }
}

int ReadExact(int fd, void* buffer, size_t size, int timeout_ms, size_t* got) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  auto* bytes = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  int error = 0;
  while (done < size) {
    error = WaitFor(fd, POLLIN, timeout_ms, deadline);
    if (error != 0) break;
    const ssize_t n = recv(fd, bytes + done, size - done, MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0) {
      error = ECONNRESET;
      break;
    } else if (errno != EINTR && errno != EAGAIN) {
      error = errno;
      break;
    }
  }
  if (got != nullptr) *got = done;
  return error;
}

bool HasPendingInput(int fd) {
  char byte;
  return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

int WriteAll(int fd, const void* buffer, size_t size, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < size) {
    const int error = WaitFor(fd, POLLOUT, timeout_ms, deadline);
    if (error != 0) return error;
    const ssize_t n = send(fd, bytes + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      return errno;
    }
  }
  return 0;
}

}  // namespace kv::platform

// Bounded reads and writes over pipes and sockets.
#include "portmon/pm_io.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace portmon {
namespace {

// Waits until fd is ready for events; false on time-out or error.
bool WaitFor(int fd, short events, int timeout_ms) {
  pollfd entry{fd, events, 0};
  for (;;) {
    int n = poll(&entry, 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

bool IsSocket(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

// Holds SIGPIPE back on this thread while writing to a pipe whose reader may be gone, so
// that the write fails with EPIPE instead of ending the process; a SIGPIPE raised here
// is taken off the thread before the mask is restored.
class PipeSignalGuard {
 public:
  PipeSignalGuard() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask_);
  }
  ~PipeSignalGuard() {
    if (raised_ && !was_pending_) {
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      const timespec no_wait{0, 0};
      while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  void NoteBrokenPipe() { raised_ = true; }

 private:
  sigset_t old_mask_;
  bool was_pending_ = false;
  bool raised_ = false;
};

}  // namespace

bool ReadFull(int fd, void* buffer, size_t size, int timeout_ms) {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < size) {
    if (!WaitFor(fd, POLLIN, timeout_ms)) return false;
    ssize_t n = read(fd, out + done, size - done);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool WriteFull(int fd, const void* buffer, size_t size, int timeout_ms) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  const bool socket = IsSocket(fd);
  PipeSignalGuard guard;
  size_t done = 0;
  while (done < size) {
    ssize_t n = socket ? send(fd, in + done, size - done, MSG_NOSIGNAL) : write(fd, in + done, size - done);
    if (n < 0 && errno == EPIPE) guard.NoteBrokenPipe();
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (!WaitFor(fd, POLLOUT, timeout_ms)) return false;
      continue;
    }
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void Drain(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return;
  if ((flags & O_NONBLOCK) == 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  uint8_t scrap[512];
  for (;;) {
    ssize_t n = read(fd, scrap, sizeof scrap);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  if ((flags & O_NONBLOCK) == 0) fcntl(fd, F_SETFL, flags);
}

bool SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace portmon

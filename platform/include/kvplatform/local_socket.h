// Local stream sockets (Unix-domain) in place of named pipes: a listener at a file
// path that only its owner and group may reach, a connect that waits while every
// slot of the listener is busy, and bounded reads and writes with time limits.
//
// Every function returns 0 or an errno value; no function prints. Descriptors are
// close-on-exec. Writes never raise SIGPIPE.
#ifndef KVPLATFORM_LOCAL_SOCKET_H
#define KVPLATFORM_LOCAL_SOCKET_H

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace kv::platform {

// Longest socket path, terminator excluded.
inline constexpr size_t kLocalSocketPathMax = 107;

// A listening socket with a wake-up channel, so that another thread (or the
// frame's signal thread) can make a blocked Accept return.
class LocalListener {
 public:
  LocalListener() = default;
  LocalListener(const LocalListener&) = delete;
  LocalListener& operator=(const LocalListener&) = delete;
  ~LocalListener();

  // Binds and listens at `path` with the given backlog; the socket file gets
  // `mode` (permission bits only). A file left at the path by a listener that
  // is gone is replaced; a path where another listener answers gives
  // EADDRINUSE; a path that is not a socket gives EEXIST and is left alone.
  int Listen(const std::string& path, int backlog, mode_t mode);

  // Waits up to timeout_ms (-1: no limit) for a connection. 0 with *fd set;
  // ETIMEDOUT when the time ran out; ECANCELED once Wake was called; another
  // errno when accept fails. The caller owns *fd.
  int Accept(int timeout_ms, int* fd);

  // Makes the current and every later Accept return ECANCELED. Thread-safe and
  // async-signal-safe.
  void Wake();

  // Closes the socket and removes its file when it is still the one this
  // listener made. Called by the destructor.
  void Close();

  const std::string& path() const { return path_; }

 private:
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// Connects to the listener at `path`. While the listener's backlog is full it
// tries again until wait_ms have passed (then EAGAIN). ENOENT or ECONNREFUSED
// mean that nobody listens there. The caller owns *fd.
int LocalConnect(const std::string& path, int wait_ms, int* fd);

// Reads exactly `size` bytes within timeout_ms (-1: no limit). 0 when all came;
// ETIMEDOUT, or ECONNRESET when the peer closed before all came; *got (may be
// null) holds the bytes read.
int ReadExact(int fd, void* buffer, size_t size, int timeout_ms, size_t* got);

// True when the peer has sent bytes that are not read yet.
bool HasPendingInput(int fd);

// Writes all `size` bytes (retrying short writes) within timeout_ms.
int WriteAll(int fd, const void* buffer, size_t size, int timeout_ms);

}  // namespace kv::platform

#endif

// The server-management service: it waits on its pipe for requests to start the
// data server of a database with an action word, starts the server program with
// the two as separate arguments, and answers at once without waiting for it.
//
// Threading: Run is the worker and runs on one thread; each client is served on a
// thread of its own (at most kMaxClients at a time); Stop may be called from any
// thread, also before Run has started listening.
//
// One service runs per pipe: it holds "<pipe path>.lock" locked for its life, and a
// second service of the same pipe ends with KVSMRUNNING before it touches the log.
#ifndef PORTMON_KVSM_SERVICE_H
#define PORTMON_KVSM_SERVICE_H

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "kvbase/status.h"
#include "kvplatform/local_socket.h"
#include "portmon/kvsm_log.h"

namespace kv::kvsm {

// Clients served at once; more wait in the listener's backlog.
inline constexpr int kMaxClients = 128;
// A client has this long to send its request, and to take the reply.
inline constexpr int kClientTimeoutMs = 5000;

class Service {
 public:
  Service() = default;
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // The worker. Opens the log and the pipe and serves clients until Stop. Returns
  // 0 after a stop, 1 after a fatal failure (logged, or written to standard error
  // while no log is open; a service of the same pipe that already runs is one).
  // Waits for the client threads before it returns.
  int Run();

  // Logs STOPPED and makes Run return. Client threads finish their request.
  void Stop();

 private:
  // Logs the status, waits for the client threads, closes the log; returns 1.
  int Fatal(KvStatus status);
  // Takes the lock of the pipe's service; false when another process holds it. A
  // lock file that cannot be made holds nothing: the pipe then tells.
  bool TakeInstanceLock(const std::string& pipe_path);
  void ReleaseInstanceLock();
  // Serves until Stop (0) or a failure that ends the service (its status).
  KvStatus AcceptLoop();
  bool StartClient(int fd);
  void ServeClient(int fd);
  void Reply(int fd, int32_t value);
  void ClientDone();
  void WaitForClients();

  ServiceLog log_;
  platform::LocalListener listener_;
  std::mutex mutex_;
  std::condition_variable clients_changed_;
  int active_clients_ = 0;  // guarded by mutex_
  bool stopping_ = false;   // guarded by mutex_
  std::string program_;     // the server program, fixed before the first client
  int instance_lock_ = -1;  // the locked "<pipe path>.lock", while Run runs
};

}  // namespace kv::kvsm

#endif

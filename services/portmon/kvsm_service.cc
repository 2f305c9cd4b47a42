// Server-management service: the pipe loop and the per-client request handling.
#include "portmon/kvsm_service.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <thread>
#include <vector>

#include "kvbase/settings.h"
#include "kvplatform/spawn.h"
#include "portmon/kvsm_client.h"
#include "portmon/kvsm_messages.h"
#include "portmon/kvsm_request.h"

namespace kv::kvsm {
namespace {

constexpr char kDefaultProgram[] = "kvs";
// The accept wait wakes this often to collect ended server processes.
constexpr int kReapIntervalMs = 1000;
// Only the owner and the owner's group may reach the pipe: a request can destroy
// a database.
constexpr mode_t kPipeMode = 0660;

std::string ServerProgram() {
  const char* name = kvs_getenv_registry("KVS_EXEC_NAME");
  return name != nullptr && name[0] != '\0' ? std::string(name) : std::string(kDefaultProgram);
}

}  // namespace

int Service::Run() {
  kvsm_register_facility();
  const std::string dir = FindLogDirectory();
  if (dir.empty()) return Fatal(STS_KVSM_NOKVLOG);
  const std::string path = PipePath();
  // Opening the log moves its generations on: a second service must stop before,
  // or the running one would go on writing into an old generation.
  if (!TakeInstanceLock(path)) return Fatal(STS_KVSM_KVSMRUNNING);
  if (!log_.Open(LogPath(dir))) return Fatal(STS_KVSM_OPENLOGFAILED);
  log_.Put(STS_KVSM_INITED);
  program_ = ServerProgram();

  bool listening = false;
  bool stopped_early = false;
  {
    // Listen under the lock, so that a Stop from now on finds the listener to wake.
    std::lock_guard<std::mutex> lock(mutex_);
    listening = !path.empty() && listener_.Listen(path, kMaxClients, kPipeMode) == 0;
    stopped_early = stopping_;
    if (!listening || stopped_early) listener_.Close();
  }
  if (!listening) return Fatal(STS_KVSM_CREATPIPEFAILED);
  if (stopped_early) {
    log_.Close();
    ReleaseInstanceLock();
    return 0;
  }
  const KvStatus failure = AcceptLoop();
  {
    // Stop may still be waking the listener from the signal thread.
    std::lock_guard<std::mutex> lock(mutex_);
    listener_.Close();
  }
  if (failure != 0) return Fatal(failure);
  WaitForClients();
  platform::ReapExitedChildren();
  log_.Close();
  ReleaseInstanceLock();
  return 0;
}

void Service::Stop() {
  log_.Put(STS_KVSM_STOPPED);
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = true;
  listener_.Wake();
  clients_changed_.notify_all();
}

int Service::Fatal(KvStatus status) {
  log_.Put(status);
  WaitForClients();
  log_.Close();
  ReleaseInstanceLock();
  return 1;
}

bool Service::TakeInstanceLock(const std::string& pipe_path) {
  if (pipe_path.empty() || instance_lock_ >= 0) return true;
  // The file stays when the service ends: only its lock tells that a service runs.
  // Close-on-exec, so that the servers started never hold it.
  const int fd = open((pipe_path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return true;
  int locked;
  do {
    locked = flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const bool held = errno == EWOULDBLOCK;
    close(fd);
    return !held;
  }
  instance_lock_ = fd;
  return true;
}

void Service::ReleaseInstanceLock() {
  if (instance_lock_ < 0) return;
  close(instance_lock_);
  instance_lock_ = -1;
}

KvStatus Service::AcceptLoop() {
  for (;;) {
    {
      // Every slot busy: later clients wait in the backlog, as for a pipe whose
      // instances are all taken.
      std::unique_lock<std::mutex> lock(mutex_);
      clients_changed_.wait(lock, [this] { return stopping_ || active_clients_ < kMaxClients; });
      if (stopping_) return 0;
    }
    int fd = -1;
    const int error = listener_.Accept(kReapIntervalMs, &fd);
    if (error == ETIMEDOUT) {
      platform::ReapExitedChildren();
      continue;
    }
    if (error == ECANCELED) return 0;
    if (error != 0) return STS_KVSM_CONNPIPEFAILED;
    if (!StartClient(fd)) return STS_KVSM_CRTHREADFAILED;
  }
}

bool Service::StartClient(int fd) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++active_clients_;
  }
  try {
    std::thread([this, fd] { ServeClient(fd); }).detach();
  } catch (const std::system_error&) {
    close(fd);
    ClientDone();
    return false;
  }
  return true;
}

void Service::ServeClient(int fd) {
  uint8_t buffer[KVSM_REQUEST_SIZE];
  kvsm_request request;
  // A bad request costs its own client the answer, never the service.
  if (platform::ReadExact(fd, buffer, sizeof(buffer), kClientTimeoutMs, nullptr) != 0 ||
      platform::HasPendingInput(fd)) {
    log_.Put(STS_KVSM_READFAILED);
  } else {
    switch (DecodeRequest(buffer, buffer + sizeof(buffer), &request)) {
      case RequestCheck::kOk: {
        log_.Put(STS_KVSM_FORKINIT, {request.database, request.action});
        const int error = platform::SpawnDetached(program_, {request.database, request.action}, nullptr);
        if (error == 0) {
          Reply(fd, KVSM_REPLY_STARTED);
          log_.Put(STS_KVSM_FORKCOMPL, {request.database, request.action});
        } else {
          log_.Put(STS_KVSM_FORKFAILED);
          Reply(fd, static_cast<int32_t>(STS_KVSM_FORKFAILED));
        }
        break;
      }
      case RequestCheck::kBadOrigin:
        log_.Put(STS_KVSM_BADKVSMCORG);
        Reply(fd, static_cast<int32_t>(STS_KVSM_FORKFAILED));
        break;
      case RequestCheck::kBadOperation:
        log_.Put(STS_KVSM_BADKVSMCOP);
        Reply(fd, static_cast<int32_t>(STS_KVSM_FORKFAILED));
        break;
      case RequestCheck::kShort:
      case RequestCheck::kBadField:
        log_.Put(STS_KVSM_READFAILED);
        Reply(fd, static_cast<int32_t>(STS_KVSM_FORKFAILED));
        break;
    }
  }
  close(fd);
  platform::ReapExitedChildren();
  ClientDone();
}

void Service::Reply(int fd, int32_t value) {
  uint8_t reply[KVSM_REPLY_SIZE];
  EncodeReply(value, reply);
  if (platform::WriteAll(fd, reply, sizeof(reply), kClientTimeoutMs) != 0) log_.Put(STS_KVSM_WRITEFAILED);
}

void Service::ClientDone() {
  std::lock_guard<std::mutex> lock(mutex_);
  --active_clients_;
  clients_changed_.notify_all();
}

void Service::WaitForClients() {
  // Each client's reads and writes are bounded by kClientTimeoutMs, so this ends.
  std::unique_lock<std::mutex> lock(mutex_);
  clients_changed_.wait(lock, [this] { return active_clients_ == 0; });
}

}  // namespace kv::kvsm

// Pipe location and the client side of the server-management request.
#include "portmon/kvsm_client.h"

#include <unistd.h>

#include "kvbase/settings.h"
#include "kvplatform/local_socket.h"
#include "portmon/kvsm_request.h"

namespace kv::kvsm {
namespace {

// Works out where the service's pipe lies and carries one request and its reply over it.
// SendRequest encodes first, so names that do not fit never reach the service, then connects,
// writes, reads one fixed-size reply and closes the connection. Service::Run takes its path from
// PipePath too, so both sides meet when their settings agree.
constexpr char kPipeName[] = "KorvaneKVSM.pipe";
// The service answers at once; a reply slower than this means it is stuck.
constexpr int kClientIoTimeoutMs = 60000;

std::string Setting(const char* name) {
  const char* value = kvs_getenv_registry(name);
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

// With only a home of "/opt/k" set, this gives "/opt/k/config/KorvaneKVSM.pipe"; an empty result
// means that none of the settings is there.
std::string PipePath() {
  std::string path = Setting("KORVANE_KVSM_PIPE");
  if (!path.empty()) return path;
  std::string dir = Setting("KORVANE_CFG");
  if (dir.empty()) {
    const std::string home = Setting("KORVANE_HOME");
    if (home.empty()) return {};
    dir = home + "/config";
  }
  return dir + "/" + kPipeName;
}

ClientOutcome SendRequest(const char* database, const char* action, int32_t* reply) {
  uint8_t request[KVSM_REQUEST_SIZE];
  if (!EncodeRequest(database, action, request)) return ClientOutcome::kBadArguments;
  const std::string path = PipePath();
  int fd = -1;
  if (path.empty() || platform::LocalConnect(path, kClientBusyWaitMs, &fd) != 0)
    return ClientOutcome::kNoService;

  ClientOutcome outcome = ClientOutcome::kReplied;
  uint8_t answer[KVSM_REPLY_SIZE];
  if (platform::WriteAll(fd, request, sizeof(request), kClientIoTimeoutMs) != 0) {
    outcome = ClientOutcome::kWriteFailed;
  } else if (platform::ReadExact(fd, answer, sizeof(answer), kClientIoTimeoutMs, nullptr) != 0) {
    // The request is already out, so the server may have been started although no reply came.
    outcome = ClientOutcome::kReadFailed;
  } else if (reply != nullptr) {
    *reply = DecodeReply(answer);
  }
  close(fd);
  return outcome;
}

}  // namespace kv::kvsm

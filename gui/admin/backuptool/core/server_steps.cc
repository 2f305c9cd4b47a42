/*
 * Wraps each server call of a backup in a short connection. StepConnection connects in its
 * constructor and disconnects in its destructor, so a step that returns early on a failure still
 * closes what it opened. The backup calls take no handle and rely on that connection being the
 * current one.
 */
#include "server_steps.h"

#include <algorithm>

#include "kvrpc/kvs_ops.h"

namespace kvbackup {

namespace {

const char* OrNull(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

}  // namespace

StepConnection::StepConnection(const Target& target, const Credentials& credentials) {
  status_ = kvs_connect(&handle_, target.host.empty() ? nullptr : target.host.c_str(), target.database.c_str(),
                        OrNull(credentials.user), OrNull(credentials.password), "kvsoper", 0, 0);
  // Keeps the destructor from disconnecting a connection that was never opened.
  if (!KV_STS_SUCCESS(status_)) handle_ = nullptr;
}

StepConnection::~StepConnection() {
  if (handle_ != nullptr) kvs_disconnect(handle_);
}

KvStatus TestConnection(const Target& target, const Credentials& credentials) {
  return StepConnection(target, credentials).status();
}

KvStatus StartBackupStep(const Target& target, const Credentials& credentials, uint32_t mode,
                         int32_t* kilobytes) {
  StepConnection connection(target, credentials);
  if (!KV_STS_SUCCESS(connection.status())) return connection.status();
  return kvs_backup_start(mode, kilobytes);
}

KvStatus EndBackupStep(const Target& target, const Credentials& credentials, uint32_t worker_running) {
  StepConnection connection(target, credentials);
  if (!KV_STS_SUCCESS(connection.status())) return connection.status();
  return kvs_backup_end(worker_running);
}

KvStatus VolumeProgressStep(const Target& target, const Credentials& credentials, const std::string& device,
                            int* percent) {
  *percent = 0;
  StepConnection connection(target, credentials);
  if (!KV_STS_SUCCESS(connection.status())) return connection.status();
  int32_t number = 0;
  int32_t cursor = 0;
  // number and cursor carry the listing from one call to the next, both starting at 0. A number of
  // 0 coming back ends it, and percent stays 0.
  do {
    char path[257] = {};
    int32_t size = 0;
    int32_t used = 0;
    const KvStatus status = kvs_silo_enum(&number, &cursor, path, &size, &used);
    if (!KV_STS_SUCCESS(status)) return status;
    // The product is formed in 64 bits: 30000000 used of 40000000 gives 3000000000, too large for
    // int32_t, and then 75. The clamp holds a used amount above the size at 100.
    if (number != 0 && device == path) {
      *percent = size > 0 ? static_cast<int>(std::clamp<int64_t>(int64_t{used} * 100 / size, 0, 100)) : 0;
      break;
    }
  } while (number != 0);
  return STS_SS_NORMAL;
}

}  // namespace kvbackup

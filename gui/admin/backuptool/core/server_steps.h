// The backup tool's server steps. Each step opens a "kvsoper" connection of its own, made
// current on the calling thread, and closes it at the end, so that steps may run on any
// thread and the server's backup outlives every one of them.
#ifndef KVBACKUP_SERVER_STEPS_H
#define KVBACKUP_SERVER_STEPS_H

#include <cstdint>
#include <string>

#include "kvbackup/command_line.h"
#include "kvrpc/rpc.h"

namespace kvbackup {

class StepConnection {
 public:
  StepConnection(const Target& target, const Credentials& credentials);
  StepConnection(const StepConnection&) = delete;
  StepConnection& operator=(const StepConnection&) = delete;
  ~StepConnection();
  // The connection's status: a success once it is open.
  KvStatus status() const { return status_; }

 private:
  kvs_rpc_connection* handle_ = nullptr;
  KvStatus status_;
};

// Opens a backup (100 full, 101 incremental); `kilobytes` gets its size.
KvStatus StartBackupStep(const Target& target, const Credentials& credentials, uint32_t mode,
                         int32_t* kilobytes);

// Ends the open backup; `worker_running` tells the server a volume is still being written.
KvStatus EndBackupStep(const Target& target, const Credentials& credentials, uint32_t worker_running);

// How far the volume on `device` is written, in percent: the database file listed under
// exactly that path, its used amount against its size; 0 when none is listed.
KvStatus VolumeProgressStep(const Target& target, const Credentials& credentials, const std::string& device,
                            int* percent);

}  // namespace kvbackup

#endif  // KVBACKUP_SERVER_STEPS_H

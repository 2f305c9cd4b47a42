// Administration of the server as a whole: its log file, version collects and
// the waits for administrative operations.
#include "admin_state.h"
#include "kvs_errors.h"
#include "operations.h"
#include "server.h"

namespace kvs {

namespace {

// Collect levels a client may ask for.
constexpr uint32_t kMaxCollectLevel = 2;

// Log generations kept beside the current one.
constexpr int kLogGenerations = 5;

KvStatus NewLogFile(ServerCall& call) {
  const KvStatus status = call.server.log().Rotate(kLogGenerations);
  if (KV_STS_SUCCESS(status)) {
    call.server.log().Line("New log file started at the request of " + call.session.user + " on " +
                           call.session.host);
  }
  return KV_STS_SUCCESS(status) ? kSuccess : status;
}

// One collect at a time; it runs to its end inside the call, so a client that
// asked to wait finds it done.
KvStatus RunCollect(ServerCall& call, uint32_t level) {
  if (level > kMaxCollectLevel) return Failure(STS_KVS_INVLEVEL);
  AdminOperations& operations = call.server.administration().operations;
  if (!operations.Begin(kAdmCollect)) return STS_KVS_VCACTIVE;
  const KvStatus status = call.server.store().Checkpoint();
  operations.End(kAdmCollect, status == STS_SS_NORMAL ? kSuccess : status);
  if (status != STS_SS_NORMAL) return status;
  call.server.log().Line("Version collect up to logical time " +
                         std::to_string(call.server.store().CollectedTime()) + " done");
  return kSuccess;
}

KvStatus Collect(ServerCall& call) { return RunCollect(call, call.Value(0)); }

// (level, longest duration in minutes). A collect here takes as long as the
// store needs; the duration bounds nothing.
KvStatus CollectTimeout(ServerCall& call) { return RunCollect(call, call.Value(0)); }

KvStatus MaxCollectTime(ServerCall& call) {
  call.SetInt(0, call.server.store().CollectedTime());
  return kSuccess;
}

KvStatus SetAutocollect(ServerCall& call) {
  call.server.store().SetAutoCollect(call.Value(0) != 0);
  return kSuccess;
}

KvStatus WaitForAdmOperation(ServerCall& call) {
  return call.server.administration().operations.Wait(call.Value(0));
}

bool KnownOperation(uint32_t op) {
  return op == kAdmCollect || op == kAdmFileCreate || op == kAdmFileRemove || op == kAdmFileResize ||
         op == kAdmBackupEnd;
}

}  // namespace

bool AdminOperations::Begin(uint32_t op) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool& running = running_[op];
  if (running) return false;
  running = true;
  return true;
}

bool AdminOperations::Running(uint32_t op) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = running_.find(op);
  return it != running_.end() && it->second;
}

void AdminOperations::End(uint32_t op, KvStatus status) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_[op] = false;
    last_[op] = status;
  }
  changed_.notify_all();
}

KvStatus AdminOperations::Wait(uint32_t op) {
  if (!KnownOperation(op)) return Failure(STS_KVS_NOSUCHADMOP);
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return closed_ || !running_[op]; });
  const auto last = last_.find(op);
  return last == last_.end() ? kSuccess : last->second;
}

void AdminOperations::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

void RegisterAdministrationOperations(OperationTable* table) {
  table->Set(kvrpc::kOp_kvs_new_log_file, &NewLogFile);
  table->Set(kvrpc::kOp_kvs_collect, &Collect);
  table->Set(kvrpc::kOp_kvs_collect_timeout, &CollectTimeout);
  table->Set(kvrpc::kOp_kvs_max_collect_time, &MaxCollectTime);
  table->Set(kvrpc::kOp_kvs_set_autocollect, &SetAutocollect);
  table->Set(kvrpc::kOp_kvs_wait_for_adm_operation, &WaitForAdmOperation);
}

}  // namespace kvs

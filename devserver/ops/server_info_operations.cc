// Operations that describe and control the server as a whole: its logical
// time, its version and settings, the client process handler, shutdown.
#include <cstring>

#include "backup_state.h"
#include "kvs_errors.h"
#include "operations.h"
#include "server.h"

namespace kvs {

namespace {

using kvrpc::OpId;

// Shutdown mode bits (fixed).
constexpr uint32_t kShutdownForce = 1;

KvStatus Time(ServerCall& call) {
  call.SetInt(0, call.server.LogicalTime());
  return kSuccess;
}

// Outputs: last backup time, data-file version bytes, server version bytes,
// page size, then three timestamps (the server's start, two not set).
KvStatus ServerInfoFlat(ServerCall& call) {
  const uint8_t version[4] = {kServerVersion[0], kServerVersion[1], kServerVersion[2], 0};
  call.SetInt(0, LastBackupTime(call.server));
  call.SetBytes(1, version, sizeof(version));
  call.SetBytes(2, version, sizeof(version));
  call.SetInt(3, call.server.settings().page_size);
  const kvs_timestamp started = call.server.start_time();
  call.SetWordPair(4, started.minutes, started.microseconds);
  call.SetWordPair(5, 0, 0);
  call.SetWordPair(6, 0, 0);
  return kSuccess;
}

// The server's state number as the call's result: a server that answers is ONLINE.
constexpr KvStatus kStateOnline = 3;
KvStatus ServerState(ServerCall&) { return kStateOnline; }

// A session already cleans up after its client when the connection ends,
// which is what the handler is for.
KvStatus InstallProcessHandler(ServerCall&) { return kSuccess; }

KvStatus Shutdown(ServerCall& call) {
  const uint32_t mode = call.Value(0);
  if ((mode & kShutdownForce) == 0 && call.server.ActiveSessions() > 1) {
    return STS_KVS_NONEXCLUSIVE;
  }
  call.server.log().Line("Shutdown requested by " + call.session.user + " on " + call.session.host);
  call.stop_after_reply = true;
  return kSuccess;
}

}  // namespace

void RegisterServerInfoOperations(OperationTable* table) {
  table->Set(kvrpc::kOp_kvs_time, &Time);
  table->Set(kvrpc::kOp_kvs_get_server_info_flat, &ServerInfoFlat);
  table->Set(kvrpc::kOp_kvs_monitor_get_server_state, &ServerState);
  table->Set(kvrpc::kOp_kvs_install_process_handler, &InstallProcessHandler);
  table->Set(kvrpc::kOp_kvs_shutdown, &Shutdown);
}

}  // namespace kvs

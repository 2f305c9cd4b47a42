// Runs one SQL statement (a CALL of a stored method) on a connection of its own to
// demo@localhost and reads the value the method hands back.
#ifndef KVSCHEMA_TESTS_METHOD_CALL_H
#define KVSCHEMA_TESTS_METHOD_CALL_H

#include <cstdint>
#include <cstring>
#include <string>

#include "korvane.h"

namespace kvschema_test {

struct MethodCall {
  KvStatus status = STS_KORVANE_SUCCESS;
  std::string value;  // integers in decimal, texts as they are
  std::string error;  // the client's text when the status failed
};

inline MethodCall Call(const std::string& statement) {
  MethodCall result;
  KvContext* ctx = nullptr;
  KvStmt handle = 0;
  KvCtxAllocateContext(&ctx);
  result.status = KvCtxConnectDatabase(ctx, "localhost", "demo", nullptr, nullptr);
  if (result.status == STS_KORVANE_SUCCESS) result.status = KvCtxSQLAllocStmt(ctx, &handle);
  if (result.status == STS_KORVANE_SUCCESS) result.status = KvCtxSQLExecDirect(ctx, handle, statement.c_str());
  if (result.status == STS_KORVANE_SUCCESS) {
    KvType type = 0;
    char buffer[512] = {};
    KvSize size = sizeof buffer - 1;
    result.status = KvCtxSQLGetParamValue(ctx, handle, 0, &type, buffer, &size);
    if (type == KV_INTEGER) {
      int32_t number = 0;
      std::memcpy(&number, buffer, sizeof number);
      result.value = std::to_string(number);
    } else {
      result.value = buffer;
    }
  }
  if (result.status != STS_KORVANE_SUCCESS) result.error = KvError();
  if (handle != 0) KvCtxSQLFreeStmt(ctx, handle);
  KvConnectionState state = INITED;
  KvCtxGetConnectionState(ctx, &state);
  if (state != CONNECTED && state != INITED) KvCtxAbortTransaction(ctx);
  KvCtxDisconnectDatabase(ctx);
  KvCtxFreeContext(ctx);
  return result;
}

}  // namespace kvschema_test

#endif  // KVSCHEMA_TESTS_METHOD_CALL_H

// A context of the client interface connected to the test's database, for the paths that
// work through it.
#ifndef KORVANE_TESTS_E2E_ROUNDTRIP_CONNECTION_H
#define KORVANE_TESTS_E2E_ROUNDTRIP_CONNECTION_H

#include <string>

#include "paths.h"

namespace roundtrip {

// A context connected to the test's database for the life of the object.
class Connection {
 public:
  explicit Connection(const Setting& setting) {
    if (KvCtxAllocateContext(&ctx_) != STS_KORVANE_SUCCESS) return;
    connected_ = KvCtxConnectDatabase(ctx_, "localhost", setting.database.c_str(), nullptr, nullptr) ==
                 STS_KORVANE_SUCCESS;
    if (!connected_) error_ = KvError();
  }
  ~Connection() {
    if (ctx_ == nullptr) return;
    EndWork();
    if (connected_) KvCtxDisconnectDatabase(ctx_);
    KvCtxFreeContext(ctx_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ok() const { return connected_; }
  const std::string& error() const { return error_; }
  KvContext* ctx() const { return ctx_; }

  // Aborts an open transaction or ends a version access.
  void EndWork() {
    KvConnectionState state = INITED;
    KvCtxGetConnectionState(ctx_, &state);
    if (state == VERSIONMODE || state == STREAMVERSIONMODE) {
      KvCtxEndVersionAccess(ctx_);
    } else if (state != INITED && state != CONNECTED) {
      KvCtxAbortTransaction(ctx_);
    }
  }

 private:
  KvContext* ctx_ = nullptr;
  bool connected_ = false;
  std::string error_;
};

// The thread's current connection for the life of the object (the current-connection forms
// and the libraries that use them); `import_options` sets kv_xml's import options.
class CurrentConnection {
 public:
  CurrentConnection(const Setting& setting, bool import_options) {
    if (KvAllocateConnection(&number_) != STS_KORVANE_SUCCESS) return;
    if (import_options) {
      KvSetConnectionOption(number_, 3, 1);
      KvSetConnectionOption(number_, 2, 99);
    }
    ok_ = KvConnectDatabase(number_, "localhost", setting.database.c_str(), nullptr, nullptr) == STS_KORVANE_SUCCESS &&
          KvSetCurrentConnection(number_) == STS_KORVANE_SUCCESS;
    if (!ok_) error_ = KvError();
  }
  ~CurrentConnection() {
    if (number_ == 0) return;
    KvConnectionState state = INITED;
    KvGetConnectionState(&state);
    if (state == VERSIONMODE || state == STREAMVERSIONMODE) KvEndVersionAccess();
    if (state == TRANSACTION) KvAbortTransaction();
    KvNoCurrentConnection();
    KvDisconnectDatabase(number_);
    KvFreeConnection(number_);
  }
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  KvConnection number_ = 0;
  bool ok_ = false;
  std::string error_;
};

}  // namespace roundtrip

#endif  // KORVANE_TESTS_E2E_ROUNDTRIP_CONNECTION_H

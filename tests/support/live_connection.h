// A test's connection to a development server of its own: started and connected at the
// test's start, and at its end freed after whatever version access or transaction the test
// left open is ended.
#ifndef KORVANE_TESTS_SUPPORT_LIVE_CONNECTION_H
#define KORVANE_TESTS_SUPPORT_LIVE_CONNECTION_H

#include <gtest/gtest.h>

#include "korvane.h"
#include "live_server.h"

namespace kvtest {

// Starts `server` and connects a new connection to its database (use with
// ASSERT_NO_FATAL_FAILURE).
inline void ConnectToLiveServer(LiveServer& server, KvConnection* connection) {
  ASSERT_TRUE(server.Start()) << server.Log();
  ASSERT_EQ(KvAllocateConnection(connection), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvConnectDatabase(*connection, "localhost", server.database().c_str(), nullptr, nullptr),
            STS_KORVANE_SUCCESS)
      << KvError() << "\n" << server.Log();
}

// Makes `connection` current, ends its version access or aborts its transaction,
// disconnects and frees it. Nothing for no connection.
inline void CloseLiveConnection(KvConnection connection) {
  if (connection == 0) return;
  KvSetCurrentConnection(connection);
  KvConnectionState state = INITED;
  KvGetConnectionState(&state);
  if (state == VERSIONMODE || state == STREAMVERSIONMODE || state == STREAMREAD) {
    KvEndVersionAccess();
  } else if (state != CONNECTED && state != INITED) {
    KvAbortTransaction();
  }
  KvNoCurrentConnection();
  KvDisconnectDatabase(connection);
  KvFreeConnection(connection);
}

}  // namespace kvtest

#endif  // KORVANE_TESTS_SUPPORT_LIVE_CONNECTION_H

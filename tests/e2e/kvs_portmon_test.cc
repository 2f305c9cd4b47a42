// The development data server with the real port monitor: it registers when it
// starts, clients of the remote-call layer find it through the monitor, and it
// is gone from the monitor once it stops, by signal or by request.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kvrpc/kvs_ops.h"
#include "kvrpc/rpc.h"
#include "portmon_support.h"
#include "wait_for.h"

namespace kvs_portmon_test {

const std::string kKvs = e2e::BuiltProgram("devserver/kvs");

class KvsPortmonE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(monitor_.ready) << e2e::ReadFile(monitor_.output_path);
    installation_.WriteDatabaseConfig("demo", false);
  }

  // Connects once the server has come up and registered.
  KvStatus ConnectWhenUp(kvs_rpc_connection** handle) {
    KvStatus status = 0;
    kvtest::WaitFor([&] { return (status = Connect(handle)) != STS_KVS_NOSUCHSERVER; });
    return status;
  }
  KvStatus Connect(kvs_rpc_connection** handle) {
    return kvs_connect(handle, "127.0.0.1", "demo", nullptr, nullptr, "kvsoper", 0, 0);
  }
  std::string Table() { return e2e::ReadFile(installation_.MonitorFile("tab")); }

  e2e::Installation installation_;
  e2e::Monitor monitor_{installation_};
};

TEST_F(KvsPortmonE2e, FoundThroughTheMonitorUntilStoppedBySignal) {
  e2e::Child server(kKvs, {"demo", "initialize"}, installation_.root() + "/kvs.out");
  kvs_rpc_connection* handle = nullptr;
  ASSERT_EQ(ConnectWhenUp(&handle), 1u) << e2e::ReadFile(installation_.log() + "/demo.log");
  int32_t now = 0;
  EXPECT_EQ(kvs_time(&now), 1u);
  kvs_server_info info{};
  EXPECT_EQ(kvs_get_server_info(&info, sizeof(info)), 1u);
  EXPECT_EQ(info.server_version[0], 7);
  EXPECT_EQ(kvs_disconnect(handle), 1u);
  EXPECT_NE(Table().find("DEMO:s:"), std::string::npos) << Table();

  EXPECT_EQ(server.StopWith(SIGTERM, 10000), 0);
  EXPECT_EQ(Table().find("DEMO"), std::string::npos) << Table();
  EXPECT_EQ(Connect(&handle), STS_KVS_NOSUCHSERVER);
}

TEST_F(KvsPortmonE2e, ShutdownRequestThenAFreshStartRegistersAgain) {
  for (const char* action : {"initialize", "restart"}) {
    SCOPED_TRACE(action);
    e2e::Child server(kKvs, {"demo", action}, installation_.root() + "/kvs.out");
    kvs_rpc_connection* handle = nullptr;
    ASSERT_EQ(ConnectWhenUp(&handle), 1u) << e2e::ReadFile(installation_.log() + "/demo.log");
    EXPECT_EQ(kvs_shutdown(2), 1u);
    EXPECT_EQ(server.Wait(10000), 0);
    EXPECT_EQ(kvs_disconnect(handle), 1u);
    EXPECT_EQ(Connect(&handle), STS_KVS_NOSUCHSERVER);
  }
}

// A second server of a database that is served already: the monitor refuses its
// registration, and the server says so and ends with status 1; the first serves on.
TEST_F(KvsPortmonE2e, ASecondServerOfAServedDatabaseSaysItIsServed) {
  e2e::Child first(kKvs, {"demo", "initialize"}, installation_.root() + "/kvs.out");
  kvs_rpc_connection* handle = nullptr;
  ASSERT_EQ(ConnectWhenUp(&handle), 1u) << e2e::ReadFile(installation_.log() + "/demo.log");
  EXPECT_EQ(kvs_disconnect(handle), 1u);

  std::string out;
  EXPECT_EQ(e2e::Run(kKvs, {"demo", "start"}, &out), 1);
  const std::string reason =
      "database DEMO is already served by another server (the port monitor refused the registration with reply 32)";
  EXPECT_EQ(out, "kvs: " + reason + "\n");
  // The log says the monitor refused, not that it could not be reached.
  const std::string log = e2e::ReadFile(installation_.log() + "/demo.log");
  EXPECT_TRUE(e2e::HasLineEndingWith(log, " NET-E-SVCALREGISTER, Service already registered")) << log;
  EXPECT_TRUE(e2e::HasLineEndingWith(log, reason)) << log;
  EXPECT_EQ(log.find("CONFAILED"), std::string::npos) << log;

  ASSERT_EQ(Connect(&handle), 1u);
  EXPECT_EQ(kvs_disconnect(handle), 1u);
  EXPECT_EQ(first.StopWith(SIGTERM, 10000), 0);
}

// The service starts the server on its own, so the test learns the server's
// process from its log to end it should the test fail half-way.
class KvsStartedByService : public KvsPortmonE2e {
 protected:
  void TearDown() override { e2e::KillServerOfLog(installation_.log() + "/demo.log", kKvs); }
};

TEST_F(KvsStartedByService, AStartRequestBringsTheServerUp) {
  installation_.Set("KVS_EXEC_NAME", kKvs);
  e2e::Child service(e2e::BuiltProgram("services/portmon/kv_kvsm"), {"-console"},
                     installation_.root() + "/kvsm.out");
  ASSERT_TRUE(e2e::StartedByService("demo", "initialize"));

  kvs_rpc_connection* handle = nullptr;
  ASSERT_EQ(ConnectWhenUp(&handle), 1u) << e2e::ReadFile(installation_.log() + "/demo.log");
  EXPECT_EQ(kvs_shutdown(2), 1u);
  EXPECT_EQ(kvs_disconnect(handle), 1u);
  EXPECT_TRUE(kvtest::WaitFor([&] {
    const KvStatus status = Connect(&handle);
    if (status == 1u) kvs_disconnect(handle);
    return status == STS_KVS_NOSUCHSERVER;
  }));
}

}  // namespace kvs_portmon_test

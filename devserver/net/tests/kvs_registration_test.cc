// Registration with the host's port monitor: clients find the server through
// the monitor while it runs, and the database is gone from it once it stops.
#include <gtest/gtest.h>

#include "fake_portmon.h"
#include "kvrpc/kvs_ops.h"
#include "kvrpc/rpc.h"
#include "kvs_test_env.h"
#include "wait_for.h"

namespace kvs::testing {
namespace {

ServerOptions Registering() {
  ServerOptions options;
  options.answer_lookups = false;
  return options;
}

TEST(KvsRegistrationTest, ClientsReachTheServerThroughTheMonitorUntilItStops) {
  TestInstallation installation;
  installation.WriteConfig("stock", false);
  FakePortmon portmon;
  PointClientsAt(&installation, portmon.port());
  auto server = StartServer("stock", Registering());
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(portmon.Address("STOCK"), "s:" + std::to_string(server->data_port()));

  kvs_rpc_connection* handle = nullptr;
  ASSERT_EQ(kvs_connect(&handle, "127.0.0.1", "stock", nullptr, nullptr, "kvsoos", 0, 0), 1u);
  int32_t now = 0;
  EXPECT_EQ(kvs_time(&now), 1u);
  EXPECT_EQ(kvs_disconnect(handle), 1u);

  server->Stop();
  EXPECT_EQ(portmon.unregistrations(), 1);
  EXPECT_EQ(portmon.Address("STOCK"), "");
  EXPECT_EQ(kvs_connect(&handle, "127.0.0.1", "stock", nullptr, nullptr, "kvsoos", 0, 0),
            STS_KVS_NOSUCHSERVER);
}

// A registration the monitor ends while the server runs (a monitor restarted, a name
// removed) is made again, and clients reach the server through it.
TEST(KvsRegistrationTest, ARegistrationLostWhileTheServerRunsIsMadeAgain) {
  TestInstallation installation;
  installation.WriteConfig("stock", false);
  FakePortmon portmon;
  PointClientsAt(&installation, portmon.port());
  auto server = StartServer("stock", Registering());
  ASSERT_NE(server, nullptr);
  const std::string address = "s:" + std::to_string(server->data_port());
  for (int round = 0; round < 2; ++round) {
    portmon.Drop("STOCK");
    EXPECT_TRUE(kvtest::WaitFor([&] { return portmon.Address("STOCK") == address; })) << round;
  }
  kvs_rpc_connection* handle = nullptr;
  ASSERT_EQ(kvs_connect(&handle, "127.0.0.1", "stock", nullptr, nullptr, "kvsoos", 0, 0), 1u);
  EXPECT_EQ(kvs_disconnect(handle), 1u);
  server->Stop();
  EXPECT_EQ(portmon.unregistrations(), 1);
  EXPECT_EQ(portmon.Address("STOCK"), "");
}

TEST(KvsRegistrationTest, StartFailsWhenTheNameIsTakenOrNoMonitorAnswers) {
  TestInstallation installation;
  installation.WriteConfig("stock", false);
  {
    FakePortmon portmon;
    PointClientsAt(&installation, portmon.port());
    auto first = StartServer("stock", Registering());
    ASSERT_NE(first, nullptr);

    ServerSettings settings;
    std::string problem;
    ASSERT_EQ(LoadServerSettings("stock", "start", &settings, &problem), 1u);
    Server second(settings);
    // The monitor was reached and said no: that is what the status says, not that it
    // could not be reached.
    EXPECT_EQ(second.Start(&problem), KV_STS_WITH_SEV(STS_NET_SVCALREGISTER, KV_SEV_ERROR));
    EXPECT_NE(problem.find("32"), std::string::npos) << problem;
    // The refused server left the first one's registration alone.
    EXPECT_EQ(portmon.Address("STOCK"), "s:" + std::to_string(first->data_port()));
  }
  ServerSettings settings;
  std::string problem;
  ASSERT_EQ(LoadServerSettings("stock", "start", &settings, &problem), 1u);
  Server orphan(settings);
  EXPECT_EQ(orphan.Start(&problem), STS_PM_CONFAILED);
}

}  // namespace
}  // namespace kvs::testing

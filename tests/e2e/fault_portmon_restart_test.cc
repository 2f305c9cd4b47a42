// The port monitor killed and started again while data servers run: open channels keep
// working throughout, and once the monitor is back, new clients find every server again
// through the registrations its table file kept.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "kvrpc/kvs_ops.h"
#include "kvrpc/rpc.h"
#include "portmon_support.h"
#include "wait_for.h"

namespace fault_portmon_restart_test {

const std::string kKvs = e2e::BuiltProgram("devserver/kvs");
constexpr const char* kDatabases[] = {"demo", "sales"};

class PortmonRestartE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(monitor_->ready) << e2e::ReadFile(monitor_->output_path);
    std::filesystem::create_directories(installation_.root() + "/data");
    for (const char* database : kDatabases) {
      std::ofstream(installation_.config() + "/" + database + ".cfg")
          << "NAME: " << database << "\nPATH: " << installation_.root() << "/data/" << database << ".dat 4M\n";
    }
  }

  static KvStatus Connect(const char* database, kvs_rpc_connection** handle) {
    return kvs_connect(handle, "127.0.0.1", database, nullptr, nullptr, "kvsoper", 0, 0);
  }

  // Connects once the server has come up and registered.
  static KvStatus ConnectWhenUp(const char* database, kvs_rpc_connection** handle) {
    KvStatus status = 0;
    kvtest::WaitFor([&] { return (status = Connect(database, handle)) != STS_KVS_NOSUCHSERVER; });
    return status;
  }

  // One call on `handle`: it still reaches its server.
  static KvStatus Ping(kvs_rpc_connection* handle) {
    const KvStatus made_current = kvs_rpc_set_handle(handle);
    if (made_current != 1) return made_current;
    int32_t now = 0;
    return kvs_time(&now);
  }

  e2e::Installation installation_;
  std::unique_ptr<e2e::Monitor> monitor_ = std::make_unique<e2e::Monitor>(installation_);
};

TEST_F(PortmonRestartE2e, ChannelsSurviveAndServersAreFoundAgain) {
  e2e::Child demo(kKvs, {"demo", "initialize"}, installation_.root() + "/demo.out");
  e2e::Child sales(kKvs, {"sales", "initialize"}, installation_.root() + "/sales.out");
  kvs_rpc_connection* open_channels[2] = {};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(ConnectWhenUp(kDatabases[i], &open_channels[i]), 1u)
        << e2e::ReadFile(installation_.log() + "/" + kDatabases[i] + ".log");
  }

  ASSERT_EQ(monitor_->child.StopWith(SIGKILL, 10000), -1);  // ended by the signal
  monitor_.reset();
  for (kvs_rpc_connection* channel : open_channels) EXPECT_EQ(Ping(channel), 1u);
  kvs_rpc_connection* refused = nullptr;
  EXPECT_NE(Connect("demo", &refused), 1u) << "found a server with no monitor running";

  monitor_ = std::make_unique<e2e::Monitor>(installation_);
  ASSERT_TRUE(monitor_->ready) << e2e::ReadFile(monitor_->output_path);
  EXPECT_TRUE(demo.running());
  EXPECT_TRUE(sales.running());
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(kDatabases[i]);
    EXPECT_EQ(Ping(open_channels[i]), 1u);
    kvs_rpc_connection* fresh = nullptr;
    ASSERT_EQ(Connect(kDatabases[i], &fresh), 1u) << e2e::ReadFile(installation_.MonitorFile("tab"));
    EXPECT_EQ(Ping(fresh), 1u);
    EXPECT_EQ(kvs_disconnect(fresh), 1u);
    EXPECT_EQ(kvs_disconnect(open_channels[i]), 1u);
  }
}

}  // namespace fault_portmon_restart_test

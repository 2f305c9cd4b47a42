// A fresh installation with a running port monitor and server-management service that
// starts the development server, for the administration tool's tests.
#ifndef KVDBA_TESTS_DBA_LIVE_H
#define KVDBA_TESTS_DBA_LIVE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "kvdba/dba_ops.h"
#include "kvrpc/kvs_ops.h"
#include "kvrpc/rpc.h"
#include "kvsadm/kvsadm.h"
#include "kvplatform/local_socket.h"
#include "kvsadm_internal.h"
#include "portmon/kvsm_client.h"
#include "portmon_support.h"

namespace kvdba {

inline std::atomic<int> sleeps{0};
// The waits run at a fiftieth of their speed.
inline void QuickSleep(int seconds) {
  ++sleeps;
  std::this_thread::sleep_for(std::chrono::milliseconds(20 * seconds));
}

class LiveInstallation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(monitor_.ready) << e2e::ReadFile(monitor_.output_path);
    installation_.WriteDatabaseConfig("demo", false);
    installation_.Set("KVS_EXEC_NAME", KVS_PROGRAM_PATH);
    kvsadm::ForgetDirectories();
    kvsadm_search_reset();
    kvsadm_set_user(nullptr, nullptr);
    kvsadm_set_current_db("demo");
    dba_set_sleep_hook(&QuickSleep);
    dba_set_online_timeout(60);
    sleeps = 0;
  }
  void TearDown() override {
    dba_set_sleep_hook(nullptr);
    e2e::KillServerOfLog(installation_.log() + "/demo.log", KVS_PROGRAM_PATH);
    kvsadm_search_reset();
  }

  void StartService() {
    service_ = std::make_unique<e2e::Child>(KVSM_PROGRAM_PATH, std::vector<std::string>{"-console"},
                                            installation_.root() + "/kvsm.out");
    for (int i = 0; i < 500; ++i) {
      int fd = -1;
      if (kv::platform::LocalConnect(kv::kvsm::PipePath(), 0, &fd) == 0) {
        close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "the service did not listen";
  }

  // Initializes demo through the service and waits until it serves.
  void InitializeDemo() {
    StartService();
    ASSERT_EQ(dba_init_db(nullptr, "demo", 1), 1u) << e2e::ReadFile(installation_.root() + "/kvsm.out");
  }

  // A plain client connection (another user of the database).
  kvs_rpc_connection* Client(const char* surface = "kvsoper") {
    kvs_rpc_connection* handle = nullptr;
    EXPECT_EQ(kvs_connect(&handle, nullptr, "demo", nullptr, nullptr, surface, 0, 0), 1u);
    return handle;
  }

  // A whole backup of demo into `volumes` (made here); *left: the kilobytes still to copy.
  void BackUpTo(const std::string& volumes, int32_t* left) {
    std::filesystem::create_directory(volumes);
    kvs_rpc_connection* handle = Client();
    int32_t kilobytes = 0;
    ASSERT_EQ(kvs_backup_start(100, &kilobytes), 1u);
    ASSERT_EQ(kvs_backup(volumes.c_str(), 1u << 30, left, 1), 1u) << Log();
    ASSERT_EQ(kvs_backup_end(0), 1u);
    kvs_disconnect(handle);
  }

  // Waits until the server of demo no longer answers.
  bool ServerGone() {
    for (int i = 0; i < 400; ++i) {
      kvs_rpc_connection* handle = nullptr;
      const KvStatus status = kvs_connect(&handle, nullptr, "demo", nullptr, nullptr, "kvsmon", 0, 0);
      if (status == STS_KVS_NOSUCHSERVER) return true;
      if (KV_STS_SUCCESS(status)) kvs_disconnect(handle);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string Log() const { return e2e::ReadFile(installation_.log() + "/demo.log"); }

  e2e::Installation installation_;
  e2e::Monitor monitor_{installation_};
  std::unique_ptr<e2e::Child> service_;
};

}  // namespace kvdba

#endif

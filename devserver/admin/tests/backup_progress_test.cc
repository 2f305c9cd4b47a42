// A backup volume being written, seen from another connection: the data-file list shows
// it with its size and the part written so far, and the backup's other steps are not
// held up by the write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backup_state.h"
#include "kvbase/status.h"
#include "kvrpc/kvs_ops.h"
#include "kvrpc/rpc.h"
#include "kvs_errors.h"
#include "kvs_test_env.h"

namespace kvs::testing {
namespace {

// Holds the volume writer at each step of its copy until the test lets it go on.
class Stepper {
 public:
  void Step(uint64_t copied) {
    std::unique_lock<std::mutex> lock(mutex_);
    steps_.push_back(copied);
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
  }
  void Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    changed_.notify_all();
  }
  // Waits until the writer is held (true) or has finished (false).
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return held_ || finished_; });
    return held_;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  std::vector<uint64_t> steps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return steps_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint64_t> steps_;
  bool held_ = false;
  bool finished_ = false;
};

struct Listed {
  bool found = false;
  int32_t number = 0;
  int32_t size = 0;
  int32_t used = 0;
  std::string path;
};

// The data-file list as the current connection gets it.
std::vector<Listed> List() {
  std::vector<Listed> listed;
  int32_t number = 0;
  int32_t cursor = 0;
  for (int guard = 0; guard < 300; ++guard) {
    char path[256] = {};
    int32_t size = 0;
    int32_t used = 0;
    if (kvs_silo_enum(&number, &cursor, path, &size, &used) != 1u || number == 0) break;
    listed.push_back(Listed{true, number, size, used, path});
  }
  return listed;
}

// The entry of the list named `device`.
Listed Find(const std::string& device) {
  for (const Listed& entry : List()) {
    if (entry.path == device) return entry;
  }
  return Listed{};
}

kvs_rpc_connection* Connect() {
  kvs_rpc_connection* handle = nullptr;
  EXPECT_EQ(kvs_connect(&handle, "127.0.0.1", "sales", nullptr, nullptr, "kvsoper", 0, 0), 1u);
  return handle;
}

TEST(BackupProgressTest, TheVolumeBeingWrittenIsListedWithWhatIsWritten) {
  TestInstallation installation;
  installation.WriteConfig("sales", false);
  std::unique_ptr<Server> server = StartServer("sales");
  ASSERT_NE(server, nullptr);
  PointClientsAt(&installation, server->lookup_port());
  kvs_rpc_connection* watcher = Connect();
  ASSERT_NE(watcher, nullptr);
  // Some content, so that the volume takes more than a kilobyte.
  int32_t txn = 0;
  ASSERT_EQ(kvs_tran_start(0, &txn, 0), 1u);
  std::vector<uint32_t> meta(66);
  int32_t count = 66;
  ASSERT_EQ(kvs_oos_init(static_cast<uint32_t>(txn), meta.data(), &count), 1u);
  int32_t time = 0;
  ASSERT_EQ(kvs_oos_commit(static_cast<uint32_t>(txn), nullptr, 0, 0, 0, &time), 1u);

  Stepper stepper;
  SetVolumeCopyObserver([&stepper](uint64_t copied) { stepper.Step(copied); });
  const std::string device = installation.home() + "/sales.bak";
  KvStatus started = 0;
  KvStatus written = 0;
  KvStatus ended = 0;
  std::thread writer([&] {
    kvs_rpc_connection* handle = Connect();
    int32_t kilobytes = 0;
    started = kvs_backup_start(100, &kilobytes);
    int32_t more = -1;
    if (started == 1u) written = kvs_backup(device.c_str(), 1000000, &more, 1);
    if (started == 1u) ended = kvs_backup_end(1);
    if (handle != nullptr) kvs_disconnect(handle);
    stepper.Finish();
  });

  kvs_rpc_set_handle(watcher);
  std::vector<Listed> seen;
  while (stepper.WaitHeld()) {
    seen.push_back(Find(device));
    if (seen.size() == 1) {
      // Another write while one is under way is refused, not queued behind it.
      int32_t more = -1;
      EXPECT_EQ(kvs_backup((device + ".other").c_str(), 1000, &more, 1), Failure(STS_KVS_BACKUPACTIVE));
    }
    stepper.Release();
  }
  writer.join();
  SetVolumeCopyObserver(nullptr);
  EXPECT_EQ(started, 1u);
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(ended, 1u);

  struct stat st {};
  ASSERT_EQ(stat(device.c_str(), &st), 0);
  const int32_t volume_kb = static_cast<int32_t>((st.st_size + 1023) / 1024);
  const std::vector<uint64_t> steps = stepper.steps();
  ASSERT_GE(steps.size(), 2u);
  ASSERT_EQ(seen.size(), steps.size());
  EXPECT_EQ(steps.front(), 0u);
  EXPECT_EQ(steps.back() + 512, static_cast<uint64_t>(st.st_size));
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(seen[i].found);
    EXPECT_EQ(seen[i].number, 255);
    EXPECT_EQ(seen[i].size, volume_kb);
    EXPECT_EQ(seen[i].used, static_cast<int32_t>(steps[i] / 1024));
  }
  // Once written, the volume is no longer listed; the data files still are.
  EXPECT_FALSE(Find(device).found);
  const std::vector<Listed> files = List();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].number, 1);
  kvs_disconnect(watcher);
}

}  // namespace
}  // namespace kvs::testing

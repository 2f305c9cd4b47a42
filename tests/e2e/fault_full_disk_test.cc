// A server that cannot write its journal: the client's message names the server's reason
// (a full disk, a file it cannot extend) besides the code, and what was committed before
// stays. The disk of a test is not made full: the server answers the full disk's status at
// a commit (a test fault), and a file-size limit makes its real journal writes fail.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fault_workload.h"
#include "live_server.h"

namespace fault_full_disk_test {

constexpr KvStatus kDevFull = 0x9F4853A;          // KVS DEVFULL at severity E, as the server answers it
constexpr KvStatus kFileExtendError = 0x9F4855A;  // KVS FILEEXTENDERR at severity E

// The text a client reads for a server code that the client's table does not map.
std::string SystemErrorText(KvStatus code, const char* reason) {
  char text[160];
  std::snprintf(text, sizeof text, "KORVANE-E-SYSTEMERROR, System error 0x%x (%s)", code, reason);
  return text;
}

class FullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Available());
    ASSERT_TRUE(server_.Start()) << server_.Log();
    ASSERT_EQ(faults::LoadItemSchema(), "");
    server_.Stop();
  }

  kvtest::LiveServer server_{KVS_PROGRAM_PATH};
};

// The server refuses a commit for a full disk: the client reads DEVFULL's own text, the
// transaction stays open, and a commit once there is room again keeps its objects.
TEST_F(FullDiskTest, ACommitRefusedForAFullDiskSaysSo) {
  server_.SetEnv("KVS_TEST_FAULTS", "kvs_oos_commit:1:0x9f4853a");
  ASSERT_TRUE(server_.Start()) << server_.Log();
  std::string error;
  KvContext* ctx = faults::Connect(&error);
  ASSERT_NE(ctx, nullptr) << error;
  std::vector<KvOid> made;
  ASSERT_EQ(KvCtxStartTransaction(ctx, 0), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(faults::CreateItems(ctx, 3, 7, &made), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(KvCtxCommitTransaction(ctx, nullptr, nullptr), STS_KORVANE_SYSTEMERROR);
  EXPECT_EQ(KvError(), SystemErrorText(kDevFull, "KVS-E-DEVFULL, Device full"));
  EXPECT_EQ(KvCtxCommitTransaction(ctx, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  faults::Release(ctx);
  EXPECT_EQ(faults::CountItems(), 3);
}

// The server's journal reaches the file-size limit it runs under: the commit that cannot
// be written is refused with the server's reason, every commit answered before stays, and
// the refused one is not half there.
TEST_F(FullDiskTest, ACommitTheJournalCannotTakeSaysWhy) {
  server_.SetEnv("KVS_CHECKPOINT_BYTES", "0");  // one journal file, which grows to the limit
  // The server inherits the limit, and ignores the signal past it so that the write fails
  // instead.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  limited.rlim_cur = 512 * 1024;
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const bool started = server_.Start();
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);
  ASSERT_TRUE(started) << server_.Log();

  std::string error;
  KvContext* ctx = faults::Connect(&error);
  ASSERT_NE(ctx, nullptr) << error;
  constexpr int32_t kBatch = 2000;
  long committed = 0;
  KvStatus refused = STS_KORVANE_SUCCESS;
  for (int round = 0; round < 100 && refused == STS_KORVANE_SUCCESS; ++round) {
    std::vector<KvOid> made;
    ASSERT_EQ(KvCtxStartTransaction(ctx, 0), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(faults::CreateItems(ctx, kBatch, round, &made), STS_KORVANE_SUCCESS) << KvError();
    refused = KvCtxCommitTransaction(ctx, nullptr, nullptr);
    if (refused == STS_KORVANE_SUCCESS) committed += kBatch;
  }
  ASSERT_EQ(refused, STS_KORVANE_SYSTEMERROR) << "the journal never reached its limit";
  EXPECT_EQ(KvError(), SystemErrorText(kFileExtendError, "KVS-E-FILEEXTENDERR, Unable to extend file"));
  EXPECT_GT(committed, 0);
  KvCtxAbortTransaction(ctx);
  faults::Release(ctx);
  EXPECT_EQ(faults::CountItems(), committed);
  // A start reads every commit the journal took, and only those.
  server_.Stop();
  ASSERT_TRUE(server_.Start()) << server_.Log();
  EXPECT_EQ(faults::CountItems(), committed);
}

}  // namespace fault_full_disk_test

// kv_replicate against two development servers behind the real port monitor: the
// master's state and commits reach the replica, both sides show their tables, a killed
// replica catches up once it runs again, a link without retry ends FAILED.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "admin_data_support.h"
#include "portmon_support.h"

namespace replication_tool_test {

const std::string kKvs = e2e::BuiltProgram("devserver/kvs");
const std::string kReplicate = e2e::BuiltProgram("tools/admin/backup/kv_replicate");
constexpr uint32_t kSize = 300;

class ReplicationToolE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(monitor_.ready) << e2e::ReadFile(monitor_.output_path);
    installation_.WriteDatabaseConfig("demo", false);
    installation_.WriteDatabaseConfig("copy", false);
    // Checkpoints come often, so that the records a replica waits for outlive some.
    installation_.Set("KVS_CHECKPOINT_BYTES", "4096");
    master_ = Start("demo", "initialize");
    replica_ = Start("copy", "initialize");
  }

  std::unique_ptr<e2e::Child> Start(const std::string& name, const char* action) {
    return std::make_unique<e2e::Child>(kKvs, std::vector<std::string>{name, action},
                                        installation_.root() + "/" + name + ".out");
  }

  int Replicate(const std::string& database, std::vector<std::string> args, std::string* output) {
    args.insert(args.begin(), {"-d", database + "@127.0.0.1"});
    return e2e::Run(kReplicate, args, output);
  }

  // The info output of `database` once it holds `wanted` (within 20 s); the last one else.
  std::string InfoOnce(const std::string& database, const std::string& wanted) {
    std::string out;
    for (int i = 0; i < 400; ++i) {
      if (Replicate(database, {"info"}, &out) == 0 && out.find(wanted) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return out;
  }

  std::string Logs() const {
    return e2e::ReadFile(installation_.log() + "/demo.log") + e2e::ReadFile(installation_.log() + "/copy.log");
  }

  e2e::Installation installation_;
  e2e::Monitor monitor_{installation_};
  std::unique_ptr<e2e::Child> master_;
  std::unique_ptr<e2e::Child> replica_;
};

TEST_F(ReplicationToolE2e, CommitsReachTheReplicaAlsoAfterItWasKilled) {
  std::unique_ptr<kvtest::RawRpcClient> master = e2e::OpenObjectSession(installation_.port(), "DEMO");
  ASSERT_NE(master, nullptr) << Logs();
  ASSERT_NE(e2e::OpenObjectSession(installation_.port(), "COPY"), nullptr) << Logs();
  const std::vector<uint32_t> before = e2e::CommitObjects(*master, 20, kSize, 1);
  ASSERT_EQ(before.size(), 20u);

  std::string out;
  EXPECT_EQ(Replicate("demo", {"info"}, &out), 0);
  EXPECT_EQ(out, "Database demo not replicated\n");
  ASSERT_EQ(Replicate("demo", {"-v", "establish", "-r", "copy@127.0.0.1"}, &out), 0) << out;
  EXPECT_EQ(out, "Master database demo connecting with replica copy at host 127.0.0.1\n");
  // Each side once, and a second link is refused.
  EXPECT_EQ(Replicate("demo", {"establish", "-r", "copy@127.0.0.1"}, &out), 1);
  EXPECT_NE(out.find("INVREPLSTATE"), std::string::npos) << out;

  out = InfoOnce("demo", "CONNECTED     retry              0 ");
  EXPECT_NE(out.find("Master database demo at time "), std::string::npos) << out;
  EXPECT_NE(out.find("REPLICA DATABASE: HOST:              STATUS:       MODE:    TRAN PENDING:\n"
                     "COPY              127.0.0.1          CONNECTED     retry              0 \n"),
            std::string::npos)
      << out << Logs();
  out = InfoOnce("copy", "CONNECTED");
  EXPECT_NE(out.find("Replica database copy at time "), std::string::npos) << out;
  EXPECT_NE(out.find("MASTER DATABASE:  HOST:              STATUS:\nDEMO              "), std::string::npos) << out;
  EXPECT_NE(out.find(" CONNECTED    \n"), std::string::npos) << out;

  // A master's transactions say that they are replicated; a replica takes none.
  KvStatus started = 0;
  const std::vector<uint32_t> replicated = e2e::CommitObjects(*master, 15, kSize, 2, &started);
  EXPECT_EQ(started, STS_KVS_REPLICATED);
  ASSERT_EQ(replicated.size(), 15u);
  std::unique_ptr<kvtest::RawRpcClient> replica = e2e::OpenObjectSession(installation_.port(), "COPY");
  ASSERT_NE(replica, nullptr);
  e2e::CommitObjects(*replica, 1, kSize, 9, &started);
  EXPECT_EQ(started, STS_KVS_INVREPLSTATE);
  replica.reset();
  EXPECT_NE(InfoOnce("demo", " CONNECTED     retry              0 ").find(" 0 \n"), std::string::npos);

  // The replica goes away: the link tries again and the commits wait for it, across
  // checkpoints and a restart of the master.
  ASSERT_EQ(replica_->StopWith(SIGKILL, 10000), -1);
  std::vector<uint32_t> while_away = e2e::CommitObjects(*master, 20, 1000, 3, &started);
  ASSERT_EQ(while_away.size(), 20u);
  out = InfoOnce("demo", "CONNECTING");
  EXPECT_NE(out.find("CONNECTING    retry   "), std::string::npos) << out;
  EXPECT_EQ(out.find("retry              0 \n"), std::string::npos) << out;
  master.reset();
  ASSERT_EQ(master_->StopWith(SIGTERM, 10000), 0);
  master_ = Start("demo", "start");
  master = e2e::OpenObjectSession(installation_.port(), "DEMO");
  ASSERT_NE(master, nullptr) << Logs();
  for (uint32_t round = 0; round < 3; ++round) {
    const std::vector<uint32_t> more = e2e::CommitObjects(*master, 20, 1000, 3, &started);
    EXPECT_EQ(started, STS_KVS_REPLICATED);
    ASSERT_EQ(more.size(), 20u);
    while_away.insert(while_away.end(), more.begin(), more.end());
  }
  EXPECT_EQ(InfoOnce("demo", "CONNECTING").find("retry              0 \n"), std::string::npos);
  replica_ = Start("copy", "start");
  out = InfoOnce("demo", "CONNECTED     retry              0 ");
  EXPECT_NE(out.find("CONNECTED     retry              0 \n"), std::string::npos) << out << Logs();

  ASSERT_EQ(Replicate("demo", {"disestablish", "-r", "copy@127.0.0.1"}, &out), 0) << out;
  EXPECT_EQ(Replicate("demo", {"info"}, &out), 0);
  EXPECT_EQ(out, "Database demo not replicated\n");
  EXPECT_EQ(Replicate("copy", {"info"}, &out), 0);
  EXPECT_EQ(out, "Database copy not replicated\n");
  replica = e2e::OpenObjectSession(installation_.port(), "COPY");
  ASSERT_NE(replica, nullptr);
  for (uint32_t oid : before) EXPECT_TRUE(e2e::ReadsBack(*replica, oid, kSize, 1)) << oid;
  for (uint32_t oid : replicated) EXPECT_TRUE(e2e::ReadsBack(*replica, oid, kSize, 2)) << oid;
  for (uint32_t oid : while_away) EXPECT_TRUE(e2e::ReadsBack(*replica, oid, 1000, 3)) << oid;
}

TEST_F(ReplicationToolE2e, ALinkWithoutRetryEndsFailed) {
  ASSERT_NE(e2e::OpenObjectSession(installation_.port(), "DEMO"), nullptr) << Logs();
  std::string out;
  ASSERT_EQ(Replicate("demo", {"establish", "-r", "nobody@127.0.0.1", "-m", "noretry"}, &out), 0) << out;
  out = InfoOnce("demo", "FAILED");
  EXPECT_NE(out.find("NOBODY            127.0.0.1          FAILED        noretry "), std::string::npos) << out;
  EXPECT_EQ(Replicate("demo", {"disestablish"}, &out), 0) << out;
  EXPECT_EQ(Replicate("demo", {"info"}, &out), 0);
  EXPECT_EQ(out, "Database demo not replicated\n");
}

// A replica away while the master's journal passes its bound: the records it waits for
// go, the link fails for good (also after the master restarts) with a line that says
// what to do, and the master's journal stays small.
TEST_F(ReplicationToolE2e, AReplicaAwayPastTheJournalBoundFailsForGood) {
  ASSERT_NE(e2e::OpenObjectSession(installation_.port(), "DEMO"), nullptr) << Logs();
  ASSERT_EQ(master_->StopWith(SIGTERM, 10000), 0);
  installation_.Set("KVS_JOURNAL_RETAIN_BYTES", "32768");
  master_ = Start("demo", "start");
  std::unique_ptr<kvtest::RawRpcClient> master = e2e::OpenObjectSession(installation_.port(), "DEMO");
  ASSERT_NE(master, nullptr) << Logs();
  ASSERT_NE(e2e::OpenObjectSession(installation_.port(), "COPY"), nullptr) << Logs();
  std::string out;
  ASSERT_EQ(Replicate("demo", {"establish", "-r", "copy@127.0.0.1"}, &out), 0) << out;
  ASSERT_NE(InfoOnce("demo", "CONNECTED").find("CONNECTED"), std::string::npos) << Logs();
  ASSERT_EQ(replica_->StopWith(SIGKILL, 10000), -1);

  const std::string line = " bytes kept: the records for replica COPY@127.0.0.1 are released; the replication has "
                           "failed: end it, initialize the replica's database and establish the replication again";
  const auto released = [&] { return Logs().find(line) != std::string::npos; };
  for (int round = 0; round < 100 && !released(); ++round) {
    ASSERT_EQ(e2e::CommitObjects(*master, 10, 2000, 1).size(), 10u);
  }
  ASSERT_TRUE(released()) << Logs();
  EXPECT_NE(Logs().find("Journal retention limit of 32768 bytes reached with "), std::string::npos);
  for (int round = 0; round < 20; ++round) ASSERT_EQ(e2e::CommitObjects(*master, 10, 2000, 2).size(), 10u);
  int segments = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(installation_.root() + "/data/")) {
    const std::string name = entry.path().filename().string();
    segments += entry.path().parent_path().filename() == "DEMO.objects" && name.rfind("kvstore.journal", 0) == 0;
  }
  EXPECT_LE(segments, 2);

  // FAILED, and it stays so when the replica is back and the master starts again.
  replica_ = Start("copy", "start");
  ASSERT_NE(e2e::OpenObjectSession(installation_.port(), "COPY"), nullptr) << Logs();
  master.reset();
  ASSERT_EQ(master_->StopWith(SIGTERM, 10000), 0);
  master_ = Start("demo", "start");
  out = InfoOnce("demo", "FAILED");
  EXPECT_NE(out.find("COPY              127.0.0.1          FAILED        retry   "), std::string::npos) << out;
  EXPECT_EQ(Replicate("demo", {"disestablish"}, &out), 0) << out;
}

TEST_F(ReplicationToolE2e, UsageErrorsChangeNothing) {
  ASSERT_NE(e2e::OpenObjectSession(installation_.port(), "DEMO"), nullptr) << Logs();
  std::string out;
  ASSERT_EQ(Replicate("demo", {"establish", "-r", "copy@127.0.0.1", "-m", "noretry"}, &out), 0) << out;
  const std::vector<std::vector<std::string>> cases = {
      {"establish"},
      {"establish", "-r", "copy@127.0.0.1", "-m", "maybe"},
      {"disestablish", "-r", "copy@127.0.0.1", "-m", "maybe"},
      {"disestablish", "-m", "retyr"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    EXPECT_EQ(Replicate("demo", args, &out), 1);
    EXPECT_NE(out.find("usage: "), std::string::npos) << out;
    EXPECT_NE(out.find(" -r <replicadb@host> [-m {retry | noretry}]\n"), std::string::npos) << out;
  }
  // The link is still there.
  EXPECT_NE(InfoOnce("demo", "COPY").find("REPLICA DATABASE:"), std::string::npos);
  EXPECT_EQ(Replicate("demo", {"disestablish"}, &out), 0) << out;
}

}  // namespace replication_tool_test

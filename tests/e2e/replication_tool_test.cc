// kv_replicate against two development servers behind the real port monitor: the
// master's state and commits reach the replica, both sides show their tables, a killed
// replica catches up once it runs again, a link without retry ends FAILED.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "admin_data_support.h"
#include "kvbase/sysinfo.h"
#include "portmon_support.h"
#include "wait_for.h"

namespace replication_tool_test {

const std::string kKvs = e2e::BuiltProgram("devserver/kvs");
const std::string kReplicate = e2e::BuiltProgram("tools/admin/backup/kv_replicate");
constexpr uint32_t kSize = 300;

// The count closes a master's row: 11 places and a space.
constexpr size_t kCountWidth = 12;

// A master's row of `kv_replicate info`: its replica, the replica's host, the link's state,
// its mode and the transactions the replica has not taken yet.
std::string MasterRow(const std::string& replica, const std::string& host, const std::string& state,
                      const std::string& mode, int pending) {
  char row[128];
  std::snprintf(row, sizeof row, "%-17s %-18s %-13s %-8s %11d ", replica.c_str(), host.c_str(), state.c_str(),
                mode.c_str(), pending);
  return row;
}

// A replica's row: its master, the master's host and the link's state.
std::string ReplicaRow(const std::string& master, const std::string& host, const std::string& state) {
  char row[128];
  std::snprintf(row, sizeof row, "%-17s %-18s %-13s", master.c_str(), host.c_str(), state.c_str());
  return row;
}

// Whether `line` is a master's row with these fields, whatever its count.
bool MasterRowOf(const std::string& line, const std::string& replica, const std::string& host,
                 const std::string& state, const std::string& mode) {
  const std::string fields = MasterRow(replica, host, state, mode, 0);
  return line.size() == fields.size() && line.compare(0, fields.size() - kCountWidth, fields, 0,
                                                      fields.size() - kCountWidth) == 0;
}

// The count of a master's row.
int PendingOf(const std::string& line) {
  return line.size() < kCountWidth ? -1 : std::atoi(line.c_str() + line.size() - kCountWidth);
}

// The master names itself to its replica with its database and its node name, as a host
// is named where none is given; the replica keeps both in upper case.
std::string MasterHost() {
  char node[SYSINFO_NAME_BUF] = {};
  SysInfoUpperNodeName(node);
  return node;
}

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

  // The info output of `database` once one of its lines satisfies `row` (within the
  // deadline); the last output else.
  std::string InfoWithRow(const std::string& database, const std::function<bool(const std::string&)>& row) {
    std::string out;
    kvtest::WaitFor([&] {
      if (Replicate(database, {"info"}, &out) != 0) return false;
      std::istringstream lines(out);
      for (std::string line; std::getline(lines, line);) {
        if (row(line)) return true;
      }
      return false;
    });
    return out;
  }
  std::string InfoWithRow(const std::string& database, const std::string& row) {
    return InfoWithRow(database, [&row](const std::string& line) { return line == row; });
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

  const std::string caught_up = MasterRow("COPY", "127.0.0.1", "CONNECTED", "retry", 0);
  out = InfoWithRow("demo", caught_up);
  EXPECT_EQ(out.rfind("Master database demo at time ", 0), 0u) << out;
  EXPECT_NE(out.find("\nREPLICA DATABASE: HOST:              STATUS:       MODE:    TRAN PENDING:\n" + caught_up +
                     "\n"),
            std::string::npos)
      << out << Logs();
  const std::string replica_row = ReplicaRow("DEMO", MasterHost(), "CONNECTED");
  out = InfoWithRow("copy", replica_row);
  EXPECT_EQ(out.rfind("Replica database copy at time ", 0), 0u) << out;
  EXPECT_NE(out.find("\nMASTER DATABASE:  HOST:              STATUS:\n" + replica_row + "\n"), std::string::npos)
      << out << Logs();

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
  out = InfoWithRow("demo", caught_up);
  EXPECT_NE(out.find("\n" + caught_up + "\n"), std::string::npos) << out << Logs();

  // The replica goes away: the link tries again and the commits wait for it, across
  // checkpoints and a restart of the master.
  ASSERT_EQ(replica_->StopWith(SIGKILL, 10000), -1);
  // An idle master notices too.
  const std::string lost = MasterRow("COPY", "127.0.0.1", "CONNECTING", "retry", 0);
  out = InfoWithRow("demo", lost);
  EXPECT_NE(out.find("\n" + lost + "\n"), std::string::npos) << out << Logs();
  std::vector<uint32_t> while_away = e2e::CommitObjects(*master, 20, 1000, 3, &started);
  ASSERT_EQ(while_away.size(), 20u);
  // Transactions wait for the replica while the link tries again.
  const auto waiting = [](const std::string& line) {
    return MasterRowOf(line, "COPY", "127.0.0.1", "CONNECTING", "retry") && PendingOf(line) > 0;
  };
  out = InfoWithRow("demo", waiting);
  EXPECT_NE(out.find("\nCOPY              127.0.0.1          CONNECTING    retry    "), std::string::npos) << out;
  EXPECT_EQ(out.find(caught_up), std::string::npos) << out;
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
  out = InfoWithRow("demo", waiting);
  EXPECT_EQ(out.find(caught_up), std::string::npos) << out;
  // The monitor has let the killed replica's registration go before it starts again.
  ASSERT_TRUE(e2e::UnlistedByMonitor("COPY"));
  replica_ = Start("copy", "start");
  out = InfoWithRow("demo", caught_up);
  EXPECT_NE(out.find("\n" + caught_up + "\n"), std::string::npos) << out << Logs();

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
  const auto failed = [](const std::string& line) {
    return MasterRowOf(line, "NOBODY", "127.0.0.1", "FAILED", "noretry");
  };
  out = InfoWithRow("demo", failed);
  EXPECT_NE(out.find("\nNOBODY            127.0.0.1          FAILED        noretry  "), std::string::npos) << out;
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
  const std::string connected = MasterRow("COPY", "127.0.0.1", "CONNECTED", "retry", 0);
  ASSERT_NE(InfoWithRow("demo", connected).find("\n" + connected + "\n"), std::string::npos) << Logs();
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
  out = InfoWithRow("demo", [](const std::string& row) { return MasterRowOf(row, "COPY", "127.0.0.1", "FAILED", "retry"); });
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
  const auto copy_row = [](const std::string& line) { return line.rfind("COPY              127.0.0.1 ", 0) == 0; };
  EXPECT_NE(InfoWithRow("demo", copy_row).find("\nREPLICA DATABASE:"), std::string::npos);
  EXPECT_EQ(Replicate("demo", {"disestablish"}, &out), 0) << out;
}

}  // namespace replication_tool_test

// Collections and the on-line wait against a real development server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "kvbase/status.h"
#include "kvrpc/kvs_ops.h"
#include "kvsmon/kvsmon.h"
#include "kvsmon_test_support.h"
#include "kvsmon_internal.h"
#include "live_server.h"

namespace {

using kvsmontest::Column;

// Each test runs against a server of its own. The channel is opened by the tests that call
// Connect, while the wait test leaves channel_ null because the wait makes its own connection.
class MonitorCollectTest : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp and the test body is not run, but TearDown still is, which is
  // why it has to cope with a null channel.
  void SetUp() override {
    if (!server_.Available()) GTEST_SKIP() << "kvs not built";
    ASSERT_TRUE(server_.Start());
  }
  // The sleep function and the collect call are shared by the whole process. Passing null puts the
  // real ones back, so a later test does not inherit the fakes. The channel is closed here while
  // server_ still exists.
  void TearDown() override {
    if (channel_ != nullptr) kvs_disconnect(channel_);
    kvsmon_set_sleep_function(nullptr);
    kvsmon::SetWaitCollectCall(nullptr);
  }
  // A failed ASSERT here leaves this helper and not the test that called it.
  void Connect() {
    ASSERT_EQ(kvs_connect(&channel_, nullptr, server_.database().c_str(), nullptr, nullptr, "kvsmon", 65536, 3), 1u);
  }
  // The calls the server has counted for this process's channel.
  uint32_t CallsSoFar() {
    kvs_conn_info records[8];
    int32_t total = 0;
    EXPECT_EQ(kvs_conn_enum(records, 8, &total), 1u);
    // total may be larger than the array, so the loop stops at the 8 records there is room for.
    for (int i = 0; i < std::min(total, 8); ++i) {
      // The first record with this process id is taken, so the count is meaningful while the
      // process has one channel. The listing is itself a call that the server counts, so two
      // listings with nothing between them differ by 1.
      if (records[i].pid == static_cast<uint32_t>(getpid())) return records[i].calls;
    }
    return 0;
  }

  kvtest::LiveServer server_{KVS_PROGRAM_PATH};
  kvs_rpc_connection* channel_ = nullptr;
};

TEST_F(MonitorCollectTest, AbsentDescriptorOrChannelMakesNoCall) {
  Connect();
  const uint32_t before = CallsSoFar();
  kvsmon_value state{};
  const kvsmon_column column = Column("KVS", 64, 4, KVSMON_INT32, &state);
  const kvsmon_column_set set{1, &column};
  kvsmon_entry_head head{};
  head.kind = KVSMON_KIND_RECORD;
  const kvsmon_entry entry{&head, &set};
  const kvsmon_request request{1, &entry};
  // A missing descriptor or channel counts as success with nothing to do. The holder keeping its 0
  // shows that no value was delivered.
  EXPECT_EQ(kvsmon_collect(nullptr, channel_), 1u);
  EXPECT_EQ(kvsmon_collect(&request, nullptr), 1u);
  // Only the second listing itself was counted.
  EXPECT_EQ(CallsSoFar(), before + 1);
  EXPECT_EQ(state.v.i32, 0);
}

TEST_F(MonitorCollectTest, ServerRecordCountersAndLists) {
  Connect();
  // A transaction of this client, then one committed.
  uint32_t open_id = 0;
  ASSERT_EQ(kvs_tran_start(0, reinterpret_cast<int32_t*>(&open_id), 0), 1u);
  uint32_t committed_id = 0;
  // The second transaction is committed and the first stays open, so the counter, the open count
  // and the transaction list each have a known value to show.
  ASSERT_EQ(kvs_tran_start(0, reinterpret_cast<int32_t*>(&committed_id), 0), 1u);
  int32_t commit_time = 0;
  ASSERT_EQ(kvs_tran_commit(committed_id, &commit_time), 1u);

  kvsmon_value system{}, version{}, state{}, committed{}, open{};
  const kvsmon_column record_columns[] = {
      Column("SYS", 0, 32, KVSMON_BYTES, &system),      Column("KVS", 100, 4, KVSMON_BYTES, &version),
      Column("KVS", 64, 4, KVSMON_INT32, &state),       Column("TM", 16464, 4, KVSMON_INT32, &committed),
      Column("NET_OBJECT", 96, 4, KVSMON_INT32, &open),
  };
  const kvsmon_column_set record_set{5, record_columns};
  kvsmon_value pid{}, user{}, tran{};
  const kvsmon_column client_columns[] = {Column("RPC_SERVER_PORT", 140, 4, KVSMON_INT32, &pid),
                                          Column("RPC_SERVER_PORT", 76, 32, KVSMON_BYTES, &user),
                                          Column("TRAN", 52, 4, KVSMON_INT32, &tran)};
  const kvsmon_column_set client_set{3, client_columns};
  kvsmon_value tran_id{};
  const kvsmon_column tran_columns[] = {Column("TRAN", 52, 4, KVSMON_INT32, &tran_id)};
  const kvsmon_column_set tran_set{1, tran_columns};
  kvsmon_value file_id{}, file_path{}, file_size{};
  const kvsmon_column file_columns[] = {Column("SM_SILO", 0, 4, KVSMON_INT32, &file_id),
                                        Column("SM_SILO", 4, 32, KVSMON_BYTES, &file_path),
                                        Column("SM_SILO", 148, 4, KVSMON_INT32, &file_size)};
  const kvsmon_column_set file_set{3, file_columns};
  kvsmon_entry_head record{};
  record.kind = KVSMON_KIND_RECORD;
  kvsmon_entry_head clients{3, "RPC_TASK_SERVER", {8, 0, 0}};
  kvsmon_entry_head transactions{3, "TM", {8, 0, 0}};
  kvsmon_entry_head files{2, "SM", {0, 4, 256}};
  // A name the server does not know must not spoil the collection: the other entries still arrive
  // and this one has no rows.
  kvsmon_entry_head unknown{2, "NOSUCH", {1, 2, 3}};
  const kvsmon_entry entries[] = {{&record, &record_set}, {&clients, &client_set}, {&transactions, &tran_set},
                                  {&files, &file_set},     {&unknown, &tran_set}};
  const kvsmon_request request{5, entries};

  ASSERT_EQ(kvsmon_collect(&request, channel_), 1u);
  EXPECT_EQ(state.v.i32, KVSMON_STATE_ONLINE);
  EXPECT_EQ(std::vector<int>(version.v.bytes, version.v.bytes + 3), (std::vector<int>{7, 0, 9}));
  EXPECT_STRNE(system.v.bytes, "");
  // Other commits may already be in the counter, so just a minimum is checked here; the exact step
  // of 1 is checked after the next commit.
  EXPECT_GE(committed.v.i32, 1);
  EXPECT_EQ(open.v.i32, 1);

  int32_t rows = 0;
  const void* first = nullptr;
  ASSERT_EQ(kvsmon_rows(&request, 1, &rows, &first), 1u);
  // The row count is asserted before converting, because the pointer leads to a row only if there
  // is one. The null argument says the row length is not wanted.
  ASSERT_EQ(rows, 1);
  kvsmon_convert_row(&client_set, first, nullptr);
  EXPECT_EQ(pid.v.i32, getpid());

  ASSERT_EQ(kvsmon_rows(&request, 2, &rows, &first), 1u);
  ASSERT_EQ(rows, 1);
  kvsmon_convert_row(&tran_set, first, nullptr);
  EXPECT_EQ(static_cast<uint32_t>(tran_id.v.i32), open_id);

  ASSERT_EQ(kvsmon_rows(&request, 3, &rows, &first), 1u);
  ASSERT_EQ(rows, 1);
  kvsmon_convert_row(&file_set, first, nullptr);
  EXPECT_EQ(file_id.v.i32, 1);
  EXPECT_EQ(std::string(file_path.v.bytes), server_.home() + "/data/demo.dat");
  EXPECT_EQ(file_size.v.i32, 4096);

  ASSERT_EQ(kvsmon_rows(&request, 4, &rows, &first), 1u);
  EXPECT_EQ(rows, 0);

  // The committed counter moves with the next commit.
  const int32_t before = committed.v.i32;
  ASSERT_EQ(kvs_tran_commit(open_id, &commit_time), 1u);
  // kvsmon_rows takes no reply of its own and works on the last collection, so the server must be
  // asked again before the rows can show the commit.
  ASSERT_EQ(kvsmon_collect(&request, channel_), 1u);
  EXPECT_EQ(committed.v.i32, before + 1);
  ASSERT_EQ(kvsmon_rows(&request, 2, &rows, &first), 1u);
  EXPECT_EQ(rows, 0);
}

std::vector<int32_t> sleeps;
// Nothing really sleeps; the seconds asked for are noted, so the test can compare them in order
// and still finish quickly.
void RecordSleep(int32_t seconds) { sleeps.push_back(seconds); }

// The server's real reply, with the state read as INITIALIZING for the first `starting`
// polls.
int polls = 0;
int starting = 0;
// The state is the record's first value, after the 4-byte index and 4-byte count, so it lies at
// offset 8 and needs 12 bytes to be present. The poll is counted before the length is looked at,
// so short replies count as well.
KvStatus StartingServer(const void* request, uint32_t length, void* reply, int32_t* available) {
  const KvStatus status = kvs_monitor_collect(request, length, reply, available);
  if (++polls <= starting && *available >= 12) std::memset(static_cast<uint8_t*>(reply) + 8, 0, 4);
  return status;
}

TEST_F(MonitorCollectTest, WaitOnlinePollsUntilStateThreeWithinItsLimit) {
  kvsmon_set_sleep_function(&RecordSleep);
  kvsmon::SetWaitCollectCall(&StartingServer);
  struct Case {
    int starting;
    int32_t limit;
    KvStatus expected;
    std::vector<int32_t> sleeps;
    int polls;
    int32_t waited;
  };
  // With a limit of 11 the wait sleeps 5, polls, sleeps 3 (8), polls, sleeps 3 (11) and polls;
  // another 3 would make 14, so it gives up after three polls. With a limit of 4 the first sleep
  // of 5 does not fit and no connection is tried.
  const Case cases[] = {
      {0, 600, 1, {5}, 1, 5},                                // on line at once
      {1, 600, 1, {5, 3}, 2, 8},                             // 0, then 3 at the second poll
      {100, 11, STS_KORVANE_CONNTIMEOUT, {5, 3, 3}, 3, 11},  // never on line: gives up
      {0, 4, STS_KORVANE_CONNTIMEOUT, {}, 0, 0},             // no room even for the first sleep
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.starting);
    sleeps.clear();
    polls = 0;
    starting = c.starting;
    // The -1 shows whether the call really writes the time waited, also when it is 0.
    int32_t waited = -1;
    // An empty host must be treated like a null one, which the calls further down pass.
    EXPECT_EQ(kvsmon_wait_online_within("", server_.database().c_str(), nullptr, nullptr, c.limit, &waited),
              c.expected);
    EXPECT_EQ(sleeps, c.sleeps);
    EXPECT_EQ(waited, c.waited);
    EXPECT_EQ(polls, c.polls);
  }
  // A pre-initialised server counts as on line too.
  server_.Stop();
  // The server from SetUp is stopped first, and the same object is started again in the other
  // mode, so the database name stays valid.
  ASSERT_TRUE(server_.Start("preinitialize"));
  sleeps.clear();
  polls = 0;
  starting = 0;
  EXPECT_EQ(kvsmon_wait_online(nullptr, server_.database().c_str(), nullptr, nullptr), 1u);
  EXPECT_EQ(polls, 1);
  // No server by that name: the connect failure comes back as it is.
  sleeps.clear();
  EXPECT_FALSE(KV_STS_SUCCESS(kvsmon_wait_online(nullptr, "nosuchdb", nullptr, nullptr)));
}

}  // namespace

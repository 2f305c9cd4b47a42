// The administration operations seen from a client: the connection list and its
// selector, the waits for administrative operations, data files and who may call what.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kvbase/status.h"
#include "kvrpc/kvs_ops.h"
#include "kvrpc/rpc.h"
#include "kvs_test_env.h"

namespace kvs::testing {
namespace {

// Each test runs against a server of its own, with the administrator connected first and the user
// bob added. The calls name no connection: they act on the current one, which a successful connect
// replaces and kvs_rpc_set_handle switches, so a test sets the handle before it changes roles.
// Handles are kept in order of connecting: handles_[0] is admin's, the later ones bob's.
// SameMessage clears the severity of both statuses, for checks where only the message counts.
bool SameMessage(KvStatus a, KvStatus b) { return KV_STS_WITH_SEV(a, 0) == KV_STS_WITH_SEV(b, 0); }

// Parameter: the server answers in the other byte order.
class AdminOperationsTest : public ::testing::TestWithParam<bool> {
 protected:
  // The settings are written before the server starts, and clients are pointed at its lookup port
  // before the first connect. Bob is added over the administrator's connection just made.
  void SetUp() override {
    installation_.WriteConfig("sales", true);
    installation_.Set("KVS_ADMIN_USER", "admin");
    installation_.Set("KVS_ADMIN_PASSWORD_HASH", PasswordHash("secret"));
    ServerOptions options;
    options.foreign_byte_order = GetParam();
    server_ = StartServer("sales", options);
    ASSERT_NE(server_, nullptr);
    PointClientsAt(&installation_, server_->lookup_port());
    ASSERT_EQ(Connect("admin", "secret"), 1u);
    ASSERT_EQ(kvs_add_user("bob", 1, "pw"), 1u);
  }

  // Runs before the members are destroyed, so the server is still there when the handles are
  // disconnected.
  void TearDown() override {
    for (kvs_rpc_connection* handle : handles_) kvs_disconnect(handle);
  }

  KvStatus Connect(const char* user, const char* password) {
    kvs_rpc_connection* handle = nullptr;
    const KvStatus status = kvs_connect(&handle, "127.0.0.1", "sales", user, password, "kvsoper", 0, 0);
    if (status == 1u) handles_.push_back(handle);
    return status;
  }

  TestInstallation installation_;
  // Declared after installation_, so it is destroyed first and the installation outlives the
  // server.
  std::unique_ptr<Server> server_;
  std::vector<kvs_rpc_connection*> handles_;
};

TEST_P(AdminOperationsTest, ConnectionListHoldsWhatFitsAndCountsAll) {
  ASSERT_EQ(Connect("bob", "pw"), 1u);
  int32_t tid = 0;
  ASSERT_EQ(kvs_tran_start(0, &tid, 0), 1u);
  ASSERT_EQ(Connect("bob", "pw"), 1u);
  // The last connect left bob's second connection current; the list is asked for as admin.
  kvs_rpc_set_handle(handles_[0]);

  std::vector<kvs_conn_info> records(3);
  int32_t count = 0;
  ASSERT_EQ(kvs_conn_enum(records.data(), 3, &count), 1u);
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(records[0].user, "admin");
  EXPECT_STREQ(records[0].function, "kvs_conn_enum");
  EXPECT_STREQ(records[1].user, "bob");
  EXPECT_EQ(records[1].pid, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(records[1].tran_id, static_cast<uint32_t>(tid));
  // Bob's connection is idle, so it shows no function, while the asker's record names the
  // enumeration itself.
  EXPECT_EQ(records[1].function[0], '\0');
  EXPECT_EQ(records[2].tran_id, 0u);

  // The administrator aborts bob's transaction: the list shows it at once, before bob's
  // next call.
  ASSERT_EQ(kvs_tran_abort(static_cast<uint32_t>(tid)), 1u);
  ASSERT_EQ(kvs_conn_enum(records.data(), 3, &count), 1u);
  EXPECT_EQ(records[1].tran_id, 0u);

  // Room for one record of three: the count still gives the total, and the zeroed second record
  // shows that nothing is written past the room given.
  kvs_conn_info one[2] = {};
  ASSERT_EQ(kvs_conn_enum(one, 1, &count), 1u);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(one[1].user[0], '\0');

  // Someone who may not reach other users' clients sees their own only.
  kvs_rpc_set_handle(handles_[2]);
  ASSERT_EQ(kvs_conn_enum(records.data(), 3, &count), 1u);
  EXPECT_EQ(count, 2);
  EXPECT_STREQ(records[0].user, "bob");
}

TEST_P(AdminOperationsTest, KillNeedsASelectorAndSparesTheAsker) {
  ASSERT_EQ(Connect("bob", "pw"), 1u);
  kvs_rpc_set_handle(handles_[0]);
  kvs_conn_info selector{};
  // An empty selector matches nobody rather than everybody.
  EXPECT_TRUE(SameMessage(kvs_conn_kill(&selector), STS_KVS_NOSUCHNODE));
  std::snprintf(selector.user, sizeof selector.user, "admin");
  // The only connection of admin is the asker's own, so nothing is left to cut; the time call then
  // shows that it still works.
  EXPECT_TRUE(SameMessage(kvs_conn_kill(&selector), STS_KVS_NOSUCHNODE));
  int32_t now = 0;
  EXPECT_EQ(kvs_time(&now), 1u);

  // A writer may not cut anyone off.
  kvs_rpc_set_handle(handles_[1]);
  EXPECT_EQ(kvs_conn_kill(&selector), STS_KVS_OPDENIED);

  kvs_rpc_set_handle(handles_[0]);
  selector = kvs_conn_info{};
  // Both connections come from this process, so the pid fits both and the user name narrows the
  // choice to bob's.
  selector.pid = static_cast<uint32_t>(getpid());
  std::snprintf(selector.user, sizeof selector.user, "bob");
  EXPECT_EQ(kvs_conn_kill(&selector), 1u);
  kvs_rpc_set_handle(handles_[1]);
  EXPECT_FALSE(KV_STS_SUCCESS(kvs_time(&now)));
}

TEST_P(AdminOperationsTest, WaitsAndPrivilegesOfChanges) {
  EXPECT_EQ(kvs_wait_for_adm_operation(1), 1u);
  // 3 combines 1 and 2, which are accepted one at a time.
  for (uint32_t op : {0u, 3u, 32u}) EXPECT_TRUE(SameMessage(kvs_wait_for_adm_operation(op), STS_KVS_NOSUCHADMOP));
  EXPECT_TRUE(SameMessage(kvs_collect_timeout(3, 0), STS_KVS_INVLEVEL));
  EXPECT_EQ(kvs_collect_timeout(0, 0), 1u);

  ASSERT_EQ(Connect("bob", "pw"), 1u);
  const std::string file = installation_.data_directory() + "/more.dat";
  // The list makes all five calls as bob before the loop checks the first status. Since they are
  // refused, the enumeration below finds just the database's own file.
  for (KvStatus status : {kvs_collect_timeout(0, 0), kvs_set_autocollect(0), kvs_new_log_file(),
                          kvs_silo_make(file.c_str(), nullptr, 4096), kvs_silo_unmake(file.c_str())}) {
    EXPECT_EQ(status, STS_KVS_OPDENIED);
  }
  int32_t number = 0;
  int32_t cursor = 0;
  char path[256] = {};
  int32_t size = 0;
  int32_t used = 0;
  ASSERT_EQ(kvs_silo_enum(&number, &cursor, path, &size, &used), 1u);
  EXPECT_EQ(number, 1);
  EXPECT_EQ(size, 4096);
  EXPECT_GT(used, 0);
  // The cursor carries the position between calls; the end is a successful call that gives number
  // 0.
  ASSERT_EQ(kvs_silo_enum(&number, &cursor, path, &size, &used), 1u);
  EXPECT_EQ(number, 0);
}

TEST_P(AdminOperationsTest, MirrorFollowsItsFileInTheEnumeration) {
  const std::string file = installation_.data_directory() + "/two.dat";
  const std::string mirror = installation_.data_directory() + "/two.mirror";
  ASSERT_EQ(kvs_silo_make(file.c_str(), mirror.c_str(), 4096), 1u);
  ASSERT_EQ(kvs_wait_for_adm_operation(2), 1u);
  struct Entry {
    int32_t number;
    std::string path;
  };
  std::vector<Entry> seen;
  int32_t number = 0;
  int32_t cursor = 0;
  // Three entries and the end take four calls, so the bound of five lets a cursor that never ends
  // fail the size check instead of looping forever.
  for (int i = 0; i < 5; ++i) {
    char path[256] = {};
    int32_t size = 0;
    int32_t used = 0;
    ASSERT_EQ(kvs_silo_enum(&number, &cursor, path, &size, &used), 1u);
    if (number == 0) break;
    seen.push_back({number, path});
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].number, 2);
  EXPECT_EQ(seen[1].path, file);
  // A mirror has the number of its file, so only the path tells the two entries apart.
  EXPECT_EQ(seen[2].number, 2);
  EXPECT_EQ(seen[2].path, mirror);
}

TEST_P(AdminOperationsTest, ServerStateIsTheCallsResult) {
  EXPECT_EQ(kvs_monitor_get_server_state(), 3u);  // ONLINE
  ASSERT_EQ(Connect("bob", "pw"), 1u);
  EXPECT_EQ(kvs_monitor_get_server_state(), 3u);  // read-only callers may ask too
}

// Bool() gives false and true, so every test runs once in each byte order.
INSTANTIATE_TEST_SUITE_P(ByteOrders, AdminOperationsTest, ::testing::Bool());

}  // namespace
}  // namespace kvs::testing

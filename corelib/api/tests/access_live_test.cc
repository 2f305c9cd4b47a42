// Access control as a client meets it, on a server with users: a change of a user's
// privilege holds in the sessions the user already has, through the object calls and
// through SQL alike; a user with sessions is not removed; a user who may only read is told
// that the access mode is what keeps it out; a user changes its own password.
#include <cstring>
#include <fstream>
#include <string>

#include "api_test_support.h"
#include "kvbase/kvcrypt.h"
#include "kvrpc/kvs_ops.h"
#include "kvrpc/rpc.h"
#include "live_server.h"
#include "wait_for.h"

#ifdef KVS_PROGRAM_PATH

namespace {

constexpr const char kOpDenied[] =
    "KORVANE-E-OPDENIED, Operation denied: Insufficient privileges or wrong password";

// One database "demo" with access control: the administrator admin (password "secret"),
// the writer bob and the reader reader (both "pw"), and a class Item (n INTEGER).
class AccessLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.Available()) GTEST_SKIP() << "the development server is not built";
    std::ofstream(server_.home() + "/config/demo.cfg", std::ios::trunc)
        << "NAME: demo\nPAGESIZ: 8\nSECURITY: 1\nPATH: " << server_.home() << "/data/demo.dat 4M\n";
    server_.SetEnv("KVS_ADMIN_USER", "admin");
    server_.SetEnv("KVS_ADMIN_PASSWORD_HASH", kvs_crypt("secret", "secret"));
    ASSERT_TRUE(server_.Start()) << server_.Log();
    ASSERT_EQ(kvs_connect(&admin_, "127.0.0.1", "demo", "admin", "secret", "kvsadmin", 0, 0), 1u);
    ASSERT_EQ(kvs_add_user("bob", 1, "pw"), 1u);
    ASSERT_EQ(kvs_add_user("reader", 0, "pw"), 1u);
    // The first client connection gives the database its predefined schema.
    KvContext* admin = Connect("admin", "secret");
    ASSERT_NE(admin, nullptr);
    ASSERT_EQ(Sql(admin, "CREATE TABLE Item (n INTEGER)"), "");
    ASSERT_EQ(Sql(admin, "COMMIT"), "");
  }
  void TearDown() override {
    for (KvContext* ctx : contexts_) {
      KvConnectionState state = INITED;
      KvCtxGetConnectionState(ctx, &state);
      if (state != INITED && state != CONNECTED) KvCtxAbortTransaction(ctx);
      if (state != INITED) KvCtxDisconnectDatabase(ctx);
      KvCtxFreeContext(ctx);
    }
    if (admin_ != nullptr) kvs_disconnect(admin_);
  }

  // A context connected as `user`, in data access mode `mode` (none: the default); null,
  // with the thread's error text, when the connect fails.
  KvContext* Connect(const char* user, const char* password, int mode = -1) {
    KvContext* ctx = nullptr;
    EXPECT_EQ(KvCtxAllocateContext(&ctx), STS_KORVANE_SUCCESS);
    contexts_.push_back(ctx);
    if (mode >= 0) EXPECT_EQ(KvCtxSetConnectionOption(ctx, 2, mode), STS_KORVANE_SUCCESS) << KvError();
    connect_status_ = KvCtxConnectDatabase(ctx, "127.0.0.1", "demo", user, password);
    return connect_status_ == STS_KORVANE_SUCCESS ? ctx : nullptr;
  }

  // Runs one statement on a statement of the context's own; "" or the error text.
  std::string Sql(KvContext* ctx, const std::string& text) {
    KvStmt statement = 0;
    if (KvCtxSQLAllocStmt(ctx, &statement) != STS_KORVANE_SUCCESS) return KvError();
    const KvStatus status = KvCtxSQLExecDirect(ctx, statement, text.c_str());
    const std::string error = status == STS_KORVANE_SUCCESS ? "" : KvError();
    KvCtxSQLFreeStmt(ctx, statement);
    return error;
  }

  // A call of the administrator's channel.
  template <typename Call>
  KvStatus AsAdministrator(Call call) {
    EXPECT_EQ(kvs_rpc_set_handle(admin_), 1u);
    return call();
  }

  // The committed objects of Item, as a new connection of the administrator reads them.
  int Items() {
    KvContext* ctx = Connect("admin", "secret");
    if (ctx == nullptr) return -1;
    KvStream stream = 0;
    int count = 0;
    EXPECT_EQ(KvCtxStartVersionAccess(ctx, nullptr), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvCtxOpenInstancesStream(ctx, &stream, "Item", 0), STS_KORVANE_SUCCESS) << KvError();
    KvOid object = 0;
    while (KvCtxNextObject(ctx, stream, &object) == STS_KORVANE_SUCCESS) ++count;
    KvCtxCloseStream(ctx, stream);
    KvCtxEndVersionAccess(ctx);
    return count;
  }

  // Whether the server lists a session of `user`.
  bool HasSessions(const char* user) {
    kvs_conn_info records[16] = {};
    int32_t count = 0;
    EXPECT_EQ(AsAdministrator([&] { return kvs_conn_enum(records, 16, &count); }), 1u);
    for (int32_t i = 0; i < count && i < 16; ++i) {
      if (std::string(records[i].user, strnlen(records[i].user, sizeof records[i].user)) == user) return true;
    }
    return false;
  }

  kvtest::LiveServer server_{KVS_PROGRAM_PATH};
  kvs_rpc_connection* admin_ = nullptr;
  std::vector<KvContext*> contexts_;
  KvStatus connect_status_ = 0;
};

// A writer demoted to reading, while it has a transaction open through the object calls
// and another through SQL, commits neither; given its privilege back, it writes again.
TEST_F(AccessLiveTest, ADemotionHoldsInTheSessionsTheUserHas) {
  KvContext* objects = Connect("bob", "pw");
  KvContext* sql = Connect("bob", "pw");
  ASSERT_NE(objects, nullptr) << KvError();
  ASSERT_NE(sql, nullptr) << KvError();
  ASSERT_EQ(KvCtxStartTransaction(objects, 0), STS_KORVANE_SUCCESS) << KvError();
  KvOid item = 0;
  ASSERT_EQ(KvCtxCreateObject(objects, &item, "Item"), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(Sql(sql, "INSERT INTO Item (n) VALUES (1)"), "");

  ASSERT_EQ(AsAdministrator([] { return kvs_grant_user_priv("bob", 0); }), 1u);
  EXPECT_TRUE(kvtest::FailsWith(KvCtxCommitTransaction(objects, nullptr, nullptr), STS_KORVANE_OPDENIED, kOpDenied));
  EXPECT_EQ(Sql(sql, "COMMIT").rfind(kOpDenied, 0), 0u);
  EXPECT_EQ(Sql(sql, "ROLLBACK"), "");
  EXPECT_EQ(Sql(sql, "CREATE TABLE Other (n INTEGER)").rfind(kOpDenied, 0), 0u);
  EXPECT_EQ(Items(), 0);

  ASSERT_EQ(AsAdministrator([] { return kvs_grant_user_priv("bob", 1); }), 1u);
  EXPECT_EQ(KvCtxCommitTransaction(objects, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(Sql(sql, "INSERT INTO Item (n) VALUES (2)"), "");
  EXPECT_EQ(Sql(sql, "COMMIT"), "");
  EXPECT_EQ(Items(), 2);
}

// A user is removed only once it has no session: with sessions through the object calls
// and through SQL the removal is refused and they work on; once they have ended the
// user goes, and no login of it gets in.
TEST_F(AccessLiveTest, AUserWithSessionsIsNotRemoved) {
  KvContext* objects = Connect("bob", "pw");
  KvContext* sql = Connect("bob", "pw");
  ASSERT_NE(objects, nullptr) << KvError();
  ASSERT_NE(sql, nullptr) << KvError();
  EXPECT_EQ(AsAdministrator([] { return kvs_drop_user("bob"); }),
            KV_STS_WITH_SEV(STS_KVS_USERCONNECTED, KV_SEV_ERROR));
  ASSERT_EQ(KvCtxStartTransaction(objects, 0), STS_KORVANE_SUCCESS) << KvError();
  KvOid item = 0;
  ASSERT_EQ(KvCtxCreateObject(objects, &item, "Item"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(KvCtxCommitTransaction(objects, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(Sql(sql, "INSERT INTO Item (n) VALUES (1)"), "");
  EXPECT_EQ(Sql(sql, "COMMIT"), "");
  EXPECT_EQ(Items(), 2);

  ASSERT_EQ(KvCtxDisconnectDatabase(objects), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(AsAdministrator([] { return kvs_drop_user("bob"); }),
            KV_STS_WITH_SEV(STS_KVS_USERCONNECTED, KV_SEV_ERROR))
      << "the SQL session is still there";
  ASSERT_EQ(KvCtxDisconnectDatabase(sql), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_TRUE(kvtest::WaitFor([&] { return !HasSessions("bob"); }));
  EXPECT_EQ(AsAdministrator([] { return kvs_drop_user("bob"); }), 1u);
  EXPECT_EQ(Connect("bob", "pw"), nullptr);
  EXPECT_EQ(connect_status_, STS_KORVANE_OPDENIED);
}

// A user who may only read connects in read-only data mode (connection option 2 set to 1);
// in the default mode it is refused with a text that names the mode, where a wrong password
// gets the plain text.
TEST_F(AccessLiveTest, AReaderIsToldToConnectInReadOnlyMode) {
  EXPECT_EQ(Connect("reader", "pw"), nullptr);
  EXPECT_EQ(connect_status_, STS_KORVANE_OPDENIED);
  EXPECT_EQ(std::string(KvError()),
            std::string(kOpDenied) +
                " (user reader may only read: connect in data access mode 1, read-only data (connection option 2 "
                "set to 1))");
  EXPECT_EQ(Connect("reader", "wrong"), nullptr);
  EXPECT_EQ(std::string(KvError()), kOpDenied);

  KvContext* reader = Connect("reader", "pw", 1);
  ASSERT_NE(reader, nullptr) << KvError();
  EXPECT_EQ(KvCtxStartVersionAccess(reader, nullptr), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(KvCtxEndVersionAccess(reader), STS_KORVANE_SUCCESS) << KvError();
}

TEST_F(AccessLiveTest, AUserChangesItsOwnPassword) {
  KvContext* bob = Connect("bob", "pw");
  ASSERT_NE(bob, nullptr) << KvError();
  EXPECT_EQ(KvCtxSetOwnPassword(bob, "pw", "new"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_TRUE(kvtest::FailsWith(KvCtxSetOwnPassword(bob, "wrong", "other"), STS_KORVANE_OPDENIED, kOpDenied));
  EXPECT_EQ(Connect("bob", "pw"), nullptr);
  EXPECT_NE(Connect("bob", "new"), nullptr) << KvError();
}

}  // namespace

#endif  // KVS_PROGRAM_PATH

// Access control: passwords checked at connect, user operations with their
// privileges, durability of the user list, and the pre-initialised probe.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kvbase/status.h"
#include "kvrpc/kvs_ops.h"
#include "kvrpc/rpc.h"
#include "kvs_test_env.h"
#include "raw_client.h"
#include "wait_for.h"

namespace kvs::testing {
namespace {

constexpr KvStatus kUserNotFound = KV_STS_WITH_SEV(STS_KVS_USERNOTFOUND, KV_SEV_ERROR);
constexpr KvStatus kUserExists = KV_STS_WITH_SEV(STS_KVS_USEREXISTS, KV_SEV_ERROR);
constexpr KvStatus kUserConnected = KV_STS_WITH_SEV(STS_KVS_USERCONNECTED, KV_SEV_ERROR);
constexpr KvStatus kAdministratorNeeded = KV_STS_WITH_SEV(STS_KVS_ADMUSERNEEDED, KV_SEV_ERROR);

class KvsSecurityTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    installation_.WriteConfig("sales", true);
    installation_.Set("KVS_ADMIN_USER", "admin");
    installation_.Set("KVS_ADMIN_PASSWORD_HASH", PasswordHash("secret"));
    Start("initialize");
  }

  void Start(const std::string& action) {
    server_.reset();
    ServerOptions options;
    options.action = action;
    options.foreign_byte_order = GetParam();
    server_ = StartServer("sales", options);
    ASSERT_NE(server_, nullptr);
    PointClientsAt(&installation_, server_->lookup_port());
  }

  KvStatus Connect(const char* user, const char* password, const char* surface = "kvsadmin") {
    kvs_rpc_connection* handle = nullptr;
    const KvStatus status = kvs_connect(&handle, "127.0.0.1", "sales", user, password, surface, 0, 0);
    if (status == 1u) handles_.push_back(handle);
    return status;
  }

  void TearDown() override {
    for (kvs_rpc_connection* handle : handles_) kvs_disconnect(handle);
  }

  // How many sessions the server lists (of `user`, or of everyone).
  uint32_t Sessions(const std::string& user) {
    uint32_t total = 0;
    server_->administration().connections.List(0, user, &total);
    return total;
  }

  // Closes every connection the test made but the first (the administrator's), and waits
  // until the server no longer lists them.
  void DisconnectAllButFirst() {
    while (handles_.size() > 1) {
      kvs_disconnect(handles_.back());
      handles_.pop_back();
    }
    ASSERT_TRUE(kvtest::WaitFor([&] { return Sessions("") == 1; }));
    ASSERT_EQ(kvs_rpc_set_handle(handles_.front()), 1u);
  }

  // Lists the users as user_enum gives them: "name:privilege" each.
  std::vector<std::string> Users() {
    std::vector<std::string> users;
    int32_t position = 0;
    for (int guard = 0; guard < 100; ++guard) {
      char name[32] = {};
      int32_t privilege = -1;
      int32_t other = -1;
      const KvStatus status = kvs_user_enum(&position, name, &privilege, &other);
      if (status != 1u) {
        EXPECT_EQ(status, STS_KVS_ENDOFSTREAM);
        break;
      }
      users.push_back(std::string(name) + ":" + std::to_string(privilege));
    }
    return users;
  }

  TestInstallation installation_;
  std::unique_ptr<Server> server_;
  std::vector<kvs_rpc_connection*> handles_;
};

TEST_P(KvsSecurityTest, PasswordsAreCheckedAtConnect) {
  EXPECT_EQ(Connect("admin", "secret"), 1u);
  EXPECT_EQ(Connect("admin", "wrong"), STS_KVS_OPDENIED);
  EXPECT_EQ(Connect("nobody", "secret"), STS_KVS_OPDENIED);
  // Without a user the client names its own account and sends no password.
  EXPECT_EQ(Connect(nullptr, nullptr), STS_KVS_OPDENIED);
}

TEST_P(KvsSecurityTest, UserInfoChecksThePassword) {
  ASSERT_EQ(Connect("admin", "secret"), 1u);
  int32_t privilege = -1;
  EXPECT_EQ(kvs_get_user_info("admin", "secret", &privilege), 1u);
  EXPECT_EQ(privilege, 2);
  EXPECT_EQ(kvs_get_user_info("admin", "nope", &privilege), STS_KVS_OPDENIED);
  // No name: the connected user.
  EXPECT_EQ(kvs_get_user_info(nullptr, "secret", &privilege), 1u);
}

TEST_P(KvsSecurityTest, UserOperationsAddChangeAndRemoveUsers) {
  ASSERT_EQ(Connect("admin", "secret"), 1u);
  EXPECT_EQ(kvs_add_user("bob", 1, "pw1"), 1u);
  EXPECT_EQ(kvs_add_user("bob", 1, "pw1"), kUserExists);
  EXPECT_EQ(Users(), (std::vector<std::string>{"admin:2", "bob:1"}));
  EXPECT_EQ(kvs_grant_user_priv("bob", 3), STS_KVS_INVUSERPRIV);
  EXPECT_EQ(kvs_grant_user_priv("ghost", 1), kUserNotFound);

  // Bob may change his own password, knowing the old one, and nothing else.
  ASSERT_EQ(Connect("bob", "pw1"), 1u);
  EXPECT_EQ(kvs_add_user("eve", 2, "x"), STS_KVS_OPDENIED);
  EXPECT_EQ(kvs_set_user_passwd("admin", "taken"), STS_KVS_OPDENIED);
  EXPECT_EQ(kvs_shutdown(1), STS_KVS_OPDENIED);
  EXPECT_EQ(kvs_set_passwd(nullptr, "bad", "pw2"), STS_KVS_OPDENIED);
  EXPECT_EQ(kvs_set_passwd(nullptr, "pw1", "pw2"), 1u);
  EXPECT_EQ(Connect("bob", "pw1"), STS_KVS_OPDENIED);
  EXPECT_EQ(Connect("bob", "pw2"), 1u);

  ASSERT_EQ(kvs_rpc_set_handle(handles_.front()), 1u);
  EXPECT_EQ(kvs_set_user_passwd("bob", "pw3"), 1u);
  EXPECT_EQ(Connect("bob", "pw3"), 1u);
  ASSERT_EQ(kvs_rpc_set_handle(handles_.front()), 1u);
  EXPECT_EQ(kvs_grant_user_priv("bob", 2), 1u);
  EXPECT_EQ(Users(), (std::vector<std::string>{"admin:2", "bob:2"}));
  // A user with sessions stays until they end; the administrator's own included.
  EXPECT_EQ(kvs_drop_user("bob"), kUserConnected);
  EXPECT_EQ(kvs_drop_user("admin"), kUserConnected);
  ASSERT_NO_FATAL_FAILURE(DisconnectAllButFirst());
  EXPECT_EQ(kvs_drop_user("bob"), 1u);
  EXPECT_EQ(kvs_drop_user("bob"), kUserNotFound);
  EXPECT_EQ(Connect("bob", "pw3"), STS_KVS_OPDENIED);
}

// The list keeps an administrator who can log in: the last one is neither lowered, nor
// dropped, nor left without a password, whoever asks; another administrator with a password
// lets either happen.
TEST_P(KvsSecurityTest, TheLastAdministratorIsNeitherLoweredNorDropped) {
  ASSERT_EQ(Connect("admin", "secret"), 1u);
  EXPECT_EQ(kvs_grant_user_priv("admin", 0), kAdministratorNeeded);
  EXPECT_EQ(kvs_grant_user_priv("admin", 1), kAdministratorNeeded);
  EXPECT_EQ(kvs_set_user_passwd("admin", nullptr), kAdministratorNeeded);
  EXPECT_EQ(kvs_set_passwd(nullptr, "secret", nullptr), kAdministratorNeeded);
  // An administrator without a password logs in nowhere: it does not count.
  ASSERT_EQ(kvs_add_user("nopass", 2, nullptr), 1u);
  EXPECT_EQ(kvs_grant_user_priv("admin", 0), kAdministratorNeeded);
  EXPECT_EQ(Users(), (std::vector<std::string>{"admin:2", "nopass:2"}));
  EXPECT_EQ(kvs_grant_user_priv("admin", 2), 1u) << "no change is no loss";
  ASSERT_EQ(kvs_add_user("bob", 2, "pw"), 1u);
  // Nothing was lost: the administrator still administers.
  ASSERT_EQ(Connect("bob", "pw"), 1u);
  EXPECT_EQ(kvs_drop_user("admin"), kUserConnected) << "its session goes first";
  ASSERT_NO_FATAL_FAILURE(DisconnectAllButFirst());
  ASSERT_EQ(kvs_rpc_set_handle(handles_.front()), 1u);
  EXPECT_EQ(kvs_grant_user_priv("admin", 0), 1u) << "bob administers";
  ASSERT_EQ(Connect("bob", "pw"), 1u);
  ASSERT_EQ(kvs_rpc_set_handle(handles_.back()), 1u);
  EXPECT_EQ(kvs_grant_user_priv("bob", 1), kAdministratorNeeded);
  EXPECT_EQ(kvs_drop_user("nopass"), 1u);
  kvs_disconnect(handles_.front());
  handles_.erase(handles_.begin());
  ASSERT_TRUE(kvtest::WaitFor([&] { return Sessions("admin") == 0; }));
  ASSERT_EQ(kvs_rpc_set_handle(handles_.back()), 1u);
  EXPECT_EQ(kvs_drop_user("admin"), 1u);
  EXPECT_EQ(Users(), (std::vector<std::string>{"bob:2"}));
  // The list the server keeps, straight: the rule is the list's own, not the call's.
  EXPECT_EQ(server_->users().Drop("bob"), kAdministratorNeeded);
  EXPECT_EQ(server_->users().SetPrivilege("bob", 0), kAdministratorNeeded);
}

// An operator who has lost every administrator password starts the server once with
// KVS_ADMIN_RESET=1 and a new password for an administrator: the user is one again (or is
// made, under a new name), with nothing of the database or of the other users lost.
TEST_P(KvsSecurityTest, AResetStartGivesAnAdministratorBackAndKeepsTheData) {
  ASSERT_EQ(Connect("admin", "secret"), 1u);
  ASSERT_EQ(kvs_add_user("bob", 1, "pw"), 1u);
  ASSERT_EQ(Connect("admin", "secret", "kvsoper"), 1u);
  int32_t declared = 0;
  ASSERT_EQ(kvs_stime_declare("kept", 4, &declared, 0, nullptr), 1u);
  for (kvs_rpc_connection* handle : handles_) kvs_disconnect(handle);
  handles_.clear();

  // The password is lost; the settings name another.
  installation_.Set("KVS_ADMIN_PASSWORD_HASH", PasswordHash("found"));
  Start("restart");
  EXPECT_EQ(Connect("admin", "found"), STS_KVS_OPDENIED) << "without the reset the list stands";
  installation_.Set("KVS_ADMIN_RESET", "1");
  Start("restart");
  EXPECT_EQ(Connect("admin", "secret"), STS_KVS_OPDENIED);
  ASSERT_EQ(Connect("admin", "found"), 1u);
  EXPECT_EQ(Users(), (std::vector<std::string>{"admin:2", "bob:1"}));
  ASSERT_EQ(Connect("admin", "found", "kvsoper"), 1u);
  int32_t found = 0;
  EXPECT_EQ(kvs_stime_lookup("kept", 4, &found), 1u);
  EXPECT_EQ(found, declared);
  for (kvs_rpc_connection* handle : handles_) kvs_disconnect(handle);
  handles_.clear();

  // Under a name the list does not have, the administrator is added.
  installation_.Set("KVS_ADMIN_USER", "rescue");
  Start("restart");
  ASSERT_EQ(Connect("rescue", "found"), 1u);
  EXPECT_EQ(Users(), (std::vector<std::string>{"admin:2", "bob:1", "rescue:2"}));
  for (kvs_rpc_connection* handle : handles_) kvs_disconnect(handle);
  handles_.clear();

  // A reset without a password, or with another value, starts nothing.
  installation_.Set("KVS_ADMIN_RESET", "yes");
  std::string problem;
  ServerSettings settings;
  EXPECT_FALSE(KV_STS_SUCCESS(LoadServerSettings("sales", "restart", &settings, &problem)));
  EXPECT_EQ(problem, "KVS_ADMIN_RESET is not 1: yes");
  installation_.Set("KVS_ADMIN_RESET", "1");
  installation_.Unset("KVS_ADMIN_PASSWORD_HASH");
  ServerSettings without_password;
  EXPECT_FALSE(KV_STS_SUCCESS(LoadServerSettings("sales", "restart", &without_password, &problem)));
  EXPECT_EQ(problem, "KVS_ADMIN_RESET needs KVS_ADMIN_USER and KVS_ADMIN_PASSWORD_HASH");
}

// The privilege is the user's as it stands at each call, in every session of the user.
// A user demoted to reading may no longer write, nor commit what it wrote before; a user
// removed behind its sessions' back (a restored user list does that) has its next call
// refused, its transactions aborted and its sessions ended.
TEST_P(KvsSecurityTest, PrivilegeChangesHoldFromTheUsersNextCall) {
  ASSERT_EQ(Connect("admin", "secret"), 1u);
  kvs_rpc_connection* admin = handles_.back();
  ASSERT_EQ(kvs_add_user("bob", 1, "pw"), 1u);
  ASSERT_EQ(Connect("bob", "pw", "kvsoos"), 1u);
  kvs_rpc_connection* bob = handles_.back();
  ASSERT_EQ(Connect("bob", "pw", "kvsoper"), 1u);
  kvs_rpc_connection* bob_operator = handles_.back();
  int32_t transaction = 0;
  ASSERT_EQ(kvs_rpc_set_handle(bob), 1u);
  ASSERT_EQ(kvs_tran_start(0, &transaction, 0), 1u);
  uint32_t oid = 0;
  ASSERT_EQ(kvs_mob_allocate(transaction, &oid, 1), 1u);

  ASSERT_EQ(kvs_rpc_set_handle(admin), 1u);
  ASSERT_EQ(kvs_grant_user_priv("bob", 0), 1u);
  ASSERT_EQ(kvs_rpc_set_handle(bob), 1u);
  EXPECT_EQ(kvs_mob_allocate(transaction, &oid, 1), STS_KVS_OPDENIED);
  int32_t time = 0;
  EXPECT_EQ(kvs_tran_commit(transaction, &time), STS_KVS_OPDENIED) << "it took identifiers as a writer";
  EXPECT_EQ(kvs_time(&time), 1u) << "reading is still allowed";
  ASSERT_EQ(kvs_rpc_set_handle(bob_operator), 1u);
  EXPECT_EQ(kvs_stime_declare("late", 4, &time, 0, nullptr), STS_KVS_OPDENIED);

  // A privilege given back holds at once too.
  ASSERT_EQ(kvs_rpc_set_handle(admin), 1u);
  ASSERT_EQ(kvs_grant_user_priv("bob", 1), 1u);
  ASSERT_EQ(kvs_rpc_set_handle(bob), 1u);
  EXPECT_EQ(kvs_mob_allocate(transaction, &oid, 1), 1u);

  ASSERT_EQ(server_->users().Drop("bob"), 1u);
  for (kvs_rpc_connection* session : {bob, bob_operator}) {
    ASSERT_EQ(kvs_rpc_set_handle(session), 1u);
    EXPECT_EQ(kvs_time(&time), STS_KVS_OPDENIED);
    EXPECT_EQ(kvs_time(&time), STS_KVS_DISCONNECT) << "the session has ended";
  }
  EXPECT_EQ(server_->store().FindTransaction(static_cast<uint32_t>(transaction)), nullptr);
  EXPECT_TRUE(kvtest::WaitFor([&] { return Sessions("bob") == 0; }));
}

TEST_P(KvsSecurityTest, UsersSurviveARestartAndInitializeClearsThem) {
  ASSERT_EQ(Connect("admin", "secret"), 1u);
  ASSERT_EQ(kvs_add_user("carol", 0, "pw"), 1u);
  for (kvs_rpc_connection* handle : handles_) kvs_disconnect(handle);
  handles_.clear();

  const std::string file = installation_.data_directory() + "/SALES.users";
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  EXPECT_NE(text.str().find(PasswordHash("pw")), std::string::npos);
  EXPECT_EQ(text.str().find(":pw\n"), std::string::npos);

  Start("restart");
  EXPECT_EQ(Connect("carol", "pw"), 1u);
  for (kvs_rpc_connection* handle : handles_) kvs_disconnect(handle);
  handles_.clear();

  Start("initialize");
  EXPECT_EQ(Connect("carol", "pw"), STS_KVS_OPDENIED);
  EXPECT_EQ(Connect("admin", "secret"), 1u);  // recreated from the settings
}

TEST_P(KvsSecurityTest, PreinitializedServerAnswersTheProbeSurface) {
  Start("preinitialize");
  EXPECT_EQ(Connect(nullptr, nullptr, "kvsbase"), STS_KVS_SERVERPREINITED);
  EXPECT_EQ(Connect("admin", "secret", "kvsoper"), 1u);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, KvsSecurityTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "OtherByteOrder" : "SameByteOrder";
                         });

// After failures of a name its next login waits before its check: aside, holding no
// session and no thread of the server, and it is answered once the wait is over.
TEST(KvsLoginWaitTest, ALoginWaitingForItsCheckHoldsNoSessionAndIsAnsweredAfterIt) {
  TestInstallation installation;
  installation.WriteConfig("sales", true);
  installation.Set("KVS_ADMIN_USER", "admin");
  installation.Set("KVS_ADMIN_PASSWORD_HASH", PasswordHash("secret"));
  auto server = StartServer("sales", ServerOptions{});
  ASSERT_NE(server, nullptr);
  PointClientsAt(&installation, server->lookup_port());
  auto connect = [](const char* password) {
    kvs_rpc_connection* handle = nullptr;
    const KvStatus status = kvs_connect(&handle, "127.0.0.1", "sales", "admin", password, "kvsadmin", 0, 0);
    if (status == 1u) kvs_disconnect(handle);
    return status;
  };
  // Eight failures at once: the name's next check waits the longest.
  std::vector<std::thread> guessers;
  for (int i = 0; i < 8; ++i) guessers.emplace_back([&] { EXPECT_EQ(connect("wrong"), STS_KVS_OPDENIED); });
  for (std::thread& guesser : guessers) guesser.join();
  KvStatus answer = 0;
  std::thread last([&] { answer = connect("secret"); });
  EXPECT_TRUE(kvtest::WaitFor([&] { return server->WaitingLogins() == 1 && server->ActiveSessions() == 0; }));
  last.join();
  EXPECT_EQ(answer, 1u);
  EXPECT_EQ(server->WaitingLogins(), 0u);
  // The success ended the waits of the name.
  EXPECT_EQ(connect("secret"), 1u);
}

// A flood of wrong passwords for the administrator's own name, from another address,
// takes only that address's share of the waiting logins: past it the flood's own
// longest-waiting login is closed, and the administrator's login waits its time and gets in.
TEST(KvsLoginWaitTest, AFloodFromAnotherAddressLeavesTheAdministratorsLoginWaiting) {
  TestInstallation installation;
  installation.WriteConfig("sales", true);
  installation.Set("KVS_ADMIN_USER", "admin");
  installation.Set("KVS_ADMIN_PASSWORD_HASH", PasswordHash("secret"));
  ServerOptions options;
  options.limits = ServerLimits{};
  options.limits->max_sessions_per_peer = 2;
  auto server = StartServer("sales", options);
  ASSERT_NE(server, nullptr);
  PointClientsAt(&installation, server->lookup_port());
  // A wrong guess of the name from `source`, put aside when the name's checks wait.
  auto guess = [&](const char* source) {
    auto client = std::make_unique<RawClient>(server->lookup_port(), source);
    EXPECT_EQ(client->Lookup("SALES"), 10u);
    EXPECT_TRUE(client->Hello("admin", PasswordHash("wrong"), 0));
    EXPECT_TRUE(client->SendPacket(SurfaceRequest("kvsadmin")));
    return client;
  };
  // Eight failures at once, each from an address of its own: the name's next check waits
  // the longest.
  std::vector<std::thread> guessers;
  for (int i = 0; i < 8; ++i) {
    guessers.emplace_back([&, i] {
      const std::string source = "127.0.0." + std::to_string(10 + i);
      Bytes reply;
      EXPECT_TRUE(guess(source.c_str())->ReceivePacket(&reply));
    });
  }
  for (std::thread& guesser : guessers) guesser.join();
  KvStatus answer = 0;
  std::thread administrator([&] {
    kvs_rpc_connection* handle = nullptr;
    answer = kvs_connect(&handle, "127.0.0.1", "sales", "admin", "secret", "kvsadmin", 0, 0);
    if (answer == 1u) kvs_disconnect(handle);
  });
  ASSERT_TRUE(kvtest::WaitFor([&] { return server->WaitingLogins() == 1; }));
  // Four guesses from 127.0.0.2, each put aside before the next comes: past the address's
  // share of two, its own longest waiting goes.
  std::vector<std::unique_ptr<RawClient>> flood;
  for (size_t i = 0; i < 4; ++i) {
    flood.push_back(guess("127.0.0.2"));
    ASSERT_TRUE(kvtest::WaitFor([&] { return server->WaitingLogins() == 1 + std::min<size_t>(i + 1, 2); }));
  }
  EXPECT_TRUE(flood[0]->ClosedByServer(5000));
  EXPECT_TRUE(flood[1]->ClosedByServer(5000));
  administrator.join();
  EXPECT_EQ(answer, 1u);
}

TEST(KvsNoSecurityTest, AnyoneConnectsAndUserInfoSaysSo) {
  TestInstallation installation;
  installation.WriteConfig("open", false);
  auto server = StartServer("open");
  ASSERT_NE(server, nullptr);
  PointClientsAt(&installation, server->lookup_port());
  kvs_rpc_connection* handle = nullptr;
  ASSERT_EQ(kvs_connect(&handle, "127.0.0.1", "open", "anyone", "anything", "kvsoos", 0, 0), 1u);
  int32_t privilege = -1;
  EXPECT_EQ(kvs_get_user_info("anyone", "anything", &privilege), STS_KVS_NOSECURITY);
  EXPECT_EQ(kvs_disconnect(handle), 1u);
}

}  // namespace
}  // namespace kvs::testing

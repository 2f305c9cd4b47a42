// The server routines against a development server and the real server-management
// service: start and initialize requests with their waits, stops, and the database list.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "kvbase/kvcrypt.h"
#include "kvplatform/local_socket.h"
#include "kvrpc/kvs_ops.h"
#include "kvsadm/kvsadm.h"
#include "kvsadm_internal.h"
#include "live_server.h"
#include "portmon_support.h"
#include "wait_for.h"

namespace {

// What the sleep hook saw, and what it does on a given sleep.
int sleeps = 0;
// Counted from 1. CountingSleep raises the count before it compares, so 0 never matches and starts
// nothing.
int start_on_sleep = 0;
// Real milliseconds spent in each sleep; at 0 the waits run through without delay.
int pause_ms = 0;
// Borrowed from the fixture's server_, never deleted here; SetUp clears it so that no test sees
// the server of an earlier one.
kvtest::LiveServer* starting = nullptr;

// Takes the place of the real sleep during the waits. The requested time is ignored, so a test can
// count the attempts and bring the server up at a chosen one.
void CountingSleep(int) {
  ++sleeps;
  if (sleeps == start_on_sleep && starting != nullptr) starting->Start();
  if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
}

// Answers every connection attempt with the same status and leaves the handle untouched, so no
// server is needed.
KvStatus AnswerNoSecurity(kvs_rpc_connection**, const char*, const char*, const char*, const char*, const char*,
                          uint32_t, int32_t) {
  return STS_KVS_NOSECURITY;
}

class ServersTest : public ::testing::Test {
 protected:
  // The hooks, the user and the counters are process-wide and each test has a server home of its
  // own, so whatever an earlier test left is reset here before the test body runs.
  void SetUp() override {
    server_ = std::make_unique<kvtest::LiveServer>(KVS_PROGRAM_PATH);
    ASSERT_TRUE(server_->Available());
    pipe_ = server_->home() + "/kvsm.pipe";
    server_->SetEnv("KORVANE_KVSM_PIPE", pipe_);
    kvsadm::ForgetDirectories();
    kvsadm_search_reset();
    kvsadm_set_sleep_hook(&CountingSleep);
    kvsadm_set_user(nullptr, nullptr);
    sleeps = 0;
    start_on_sleep = 0;
    pause_ms = 0;
    starting = nullptr;
  }

  void TearDown() override {
    kvsadm_set_sleep_hook(nullptr);
    kvsadm_set_connect_hook(nullptr);
    kvsadm_search_reset();
    // The test for a positive pid is essential: kill with -1 would signal every process this user
    // may signal. The waitpid then reaps the child, and the server's home goes only after the
    // service that works in it has ended.
    if (service_ > 0) {
      kill(service_, SIGKILL);
      waitpid(service_, nullptr, 0);
    }
    server_.reset();
  }

  // Access control on, with the administrator admin / secret.
  void Secure() {
    // Call this before the server is started, since the settings are meant for its start. The
    // stream is a temporary, so the file is flushed and closed by the end of the statement.
    std::ofstream(server_->home() + "/config/demo.cfg")
        << "NAME: demo\nPAGESIZ: 8\nSECURITY: 1\nPATH: " << server_->home() << "/data/demo.dat 4M\n";
    server_->SetEnv("KVS_ADMIN_USER", "admin");
    server_->SetEnv("KVS_ADMIN_PASSWORD_HASH", kvs_crypt("secret", "secret"));
  }

  // kv_kvsm in a console, starting a program that does nothing (the tests start the
  // server themselves); waits until its pipe answers.
  void StartService() {
    const std::string home = server_->home();
    std::vector<std::string> pairs = {"PATH=/usr/bin:/bin", "KORVANE_REGISTRY=" + home + "/registry",
                                      "KORVANE_CFG=" + home + "/config", "KORVANE_LOG=" + home + "/log",
                                      "KORVANE_KVSM_PIPE=" + pipe_, "KVS_EXEC_NAME=/bin/true"};
    std::vector<char*> envp;
    // The array points into the strings of `pairs`, so that vector must not grow or change from
    // here until the child has been started.
    for (std::string& pair : pairs) envp.push_back(pair.data());
    envp.push_back(nullptr);
    service_ = kvtest::StartTiedChild(KVSM_PROGRAM_PATH, {"kv_kvsm", "-console"}, envp.data(),
                                      {"", home + "/kvsm.out", home + "/kvsm.out"});
    // A fatal assertion leaves only this helper; the test that called it goes on.
    ASSERT_GT(service_, 0);
    // At most 500 tries with 20 ms between them, about 10 seconds. The connection is only a probe
    // and is closed at once.
    for (int i = 0; i < 500; ++i) {
      int fd = -1;
      if (kv::platform::LocalConnect(pipe_, 0, &fd) == 0) {
        close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "the service did not listen";
  }

  void WriteConfig(const std::string& db) {
    std::ofstream(server_->home() + "/config/" + db + ".cfg")
        << "NAME: " << db << "\nPAGESIZ: 8\nPATH: " << server_->home() << "/data 4M\n";
  }

  std::unique_ptr<kvtest::LiveServer> server_;
  std::string pipe_;
  // Stays -1 in tests that start no service, which TearDown relies on.
  pid_t service_ = -1;
};

// No sleep is counted, so the failed request returns before any wait for the server begins.
TEST_F(ServersTest, WithoutTheServiceAStartFailsAtOnce) {
  EXPECT_EQ(kvsadm_start_db("demo", 1), 0x85D803Cu);  // KVSMNOPIPE
  EXPECT_EQ(sleeps, 0);
}

// The service only runs /bin/true, so nothing answers until the hook starts the server on the
// fourth sleep. The next attempt succeeds, hence exactly 4 sleeps. Success also drops the user and
// password, which both read as null afterwards.
TEST_F(ServersTest, StartWaitsUntilTheServerAnswersAndClearsTheCredentials) {
  StartService();
  kvsadm_set_user("someone", "pw");
  starting = server_.get();
  start_on_sleep = 4;
  EXPECT_EQ(kvsadm_start_db("demo", 1), 1u);
  EXPECT_EQ(sleeps, 4);
  EXPECT_EQ(kvsadm_user(), nullptr);
  EXPECT_EQ(kvsadm_password(), nullptr);
}

// A refusal is still an answer from a running server, so the wait ends with that status before its
// first sleep.
TEST_F(ServersTest, StartRefusedByTheServerEndsAtTheFirstAnswer) {
  Secure();
  StartService();
  ASSERT_TRUE(server_->Start());
  kvsadm_set_user("admin", "wrong");
  EXPECT_EQ(kvsadm_start_db("demo", 1), STS_KVS_OPDENIED);
  EXPECT_EQ(sleeps, 0);
  EXPECT_STREQ(kvsadm_user(), "admin");  // kept: the start failed
}

// No server runs here; the hook gives the "no security" answer each time. The wait uses up its 20
// sleeps and that last answer still counts as success.
TEST_F(ServersTest, InitializeWithoutAccessControlSucceeds) {
  StartService();
  kvsadm_set_connect_hook(&AnswerNoSecurity);
  kvsadm_set_user("admin", "pw");
  EXPECT_EQ(kvsadm_init_db("demo", 1), 1u);
  EXPECT_EQ(sleeps, 20);  // the wait went on through its last attempt
  EXPECT_EQ(kvsadm_preinit_db("demo", 0), 1u);
}

TEST_F(ServersTest, BadNamesNeverReachTheService) {
  StartService();
  // A path, a name with a blank, one of 13 letters where 12 are allowed, and an empty one.
  for (const char* name : {"a/../../x", "a b", "abcdefghijklm", ""}) {
    EXPECT_FALSE(KV_STS_SUCCESS(kvsadm_start_db(name, 0))) << name;
  }
  std::ifstream log(server_->home() + "/log/kvsm.log");
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("requested action"), std::string::npos) << text;
}

// Four databases are configured: demo by Secure and three by WriteConfig. Only demo has a running
// server, so it is listed with state 1 and the others with 2.
TEST_F(ServersTest, DatabaseListIsSortedWithoutCaseAndLeavesRefusedServersOut) {
  Secure();
  for (const char* db : {"beta", "Alpha", "zed"}) WriteConfig(db);
  ASSERT_TRUE(server_->Start());
  kvsadm_set_user("admin", "secret");
  llist_node* list = nullptr;
  int count = 0;
  ASSERT_EQ(kvsadm_db_list(&list, &count), 1u);
  std::vector<std::pair<std::string, int>> seen;
  // List items are numbered from 1; 0 and count + 1 give null. The names are copied into `seen`,
  // so they outlive the freeing of the list.
  for (int i = 1; i <= count; ++i) {
    auto* entry = reinterpret_cast<kvsadm_db_entry*>(kvsadm_list_item(list, i));
    ASSERT_NE(entry, nullptr);
    seen.emplace_back(entry->name, entry->state);
    EXPECT_STREQ(entry->access_text, "(R/W)");
    EXPECT_STREQ(entry->owner, "Admin.");
  }
  EXPECT_EQ(kvsadm_list_item(list, 0), nullptr);
  EXPECT_EQ(kvsadm_list_item(list, count + 1), nullptr);
  kvsadm_list_free(list);
  const std::vector<std::pair<std::string, int>> expected = {{"Alpha", 2}, {"beta", 2}, {"demo", 1}, {"zed", 2}};
  EXPECT_EQ(seen, expected);

  // With a wrong password the call as a whole still succeeds, but demo, whose server refuses the
  // login, is missing. The other three have no server that could refuse. Only names are compared
  // this time, so each state is entered as 0.
  kvsadm_set_user("admin", "wrong");
  ASSERT_EQ(kvsadm_db_list(&list, &count), 1u);
  seen.clear();
  for (int i = 1; i <= count; ++i) seen.emplace_back(reinterpret_cast<kvsadm_db_entry*>(kvsadm_list_item(list, i))->name, 0);
  kvsadm_list_free(list);
  const std::vector<std::pair<std::string, int>> without = {{"Alpha", 0}, {"beta", 0}, {"zed", 0}};
  EXPECT_EQ(seen, without);
}

TEST_F(ServersTest, ProbesOfARunningServer) {
  ASSERT_TRUE(server_->Start());
  EXPECT_EQ(kvsadm_db_preinited("demo"), 0);
  kvs_server_info info{};
  ASSERT_EQ(kvsadm_server_info("demo", &info), 1u);
  // The size is reported in bytes: 8 * 1024 = 8192.
  EXPECT_EQ(info.page_size, 8u * 1024u) << info.page_size;
  EXPECT_NE(info.times[0][0], 0u);
  EXPECT_EQ(kvsadm_server_info("other", &info), STS_KVS_NOSUCHSERVER);
}

// The counterpart of the probe above: the same question gives 1 when the server was started with
// "preinitialize".
TEST_F(ServersTest, PreinitializedServerIsSeenAsSuch) {
  ASSERT_TRUE(server_->Start("preinitialize")) << server_->Log();
  EXPECT_EQ(kvsadm_db_preinited("demo"), 1);
}

// Stops, with the real port monitor that tells a stopped server from a missing monitor.
class StopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(monitor_.ready) << e2e::ReadFile(monitor_.output_path);
    installation_.WriteDatabaseConfig("demo", false);
    kvsadm::ForgetDirectories();
    kvsadm_set_sleep_hook(&CountingSleep);
    kvsadm_set_user(nullptr, nullptr);
    sleeps = 0;
    start_on_sleep = 0;
    starting = nullptr;
    server_ = std::make_unique<e2e::Child>(KVS_PROGRAM_PATH, std::vector<std::string>{"demo", "initialize"},
                                           installation_.root() + "/kvs.out");
    KvStatus status = 0;
    // Up to 200 tries, 50 ms apart, so about 10 seconds for the server to come up. Each successful
    // probe is disconnected, as an open session would stand in the way of an unforced stop.
    for (int i = 0; i < 200 && status != 1; ++i) {
      kvs_rpc_connection* handle = nullptr;
      status = kvsadm_connect_mon(&handle, "demo");
      if (status == 1) kvs_disconnect(handle);
      else std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(status, 1u) << e2e::ReadFile(installation_.log() + "/demo.log");
  }
  void TearDown() override {
    kvsadm_set_sleep_hook(nullptr);
    // SetUp of this fixture does not touch pause_ms, so a pause set by one test has to be taken
    // back here.
    pause_ms = 0;
  }

  // The order of these members matters: the monitor is built from the installation, and
  // destruction runs backwards, so the server goes first, then the monitor, then the installation.
  e2e::Installation installation_;
  e2e::Monitor monitor_{installation_};
  std::unique_ptr<e2e::Child> server_;
};

TEST_F(StopTest, StopWithWaitReturnsOnceTheServerIsGone) {
  // The sleeps must take real time here, because an actual process needs it to shut down while the
  // stop waits.
  pause_ms = 200;
  // The set-up's probe session may still be open on the server a moment after its
  // disconnect, and a stop that does not force refuses while another session is open.
  KvStatus stopped = 0;
  // Only the non-exclusive refusal is tried again; any other status, success or failure, ends the
  // loop and is checked below.
  ASSERT_TRUE(kvtest::WaitFor([&] {
    stopped = kvsadm_stop_db("demo", 0, 1);
    return stopped != STS_KVS_NONEXCLUSIVE;
  }));
  EXPECT_EQ(stopped, 1u);
  EXPECT_GE(sleeps, 1);
  EXPECT_EQ(server_->Wait(10000), 0);
  kvs_rpc_connection* handle = nullptr;
  EXPECT_EQ(kvsadm_connect_oper(&handle, "demo"), STS_KVS_NOSUCHSERVER);
}

// The call returns without a sleep, so the server may still be ending; the test waits for the
// process itself and expects exit code 0. A name with no server is reported as such even when
// forced.
TEST_F(StopTest, ForcedStopDoesNotWait) {
  EXPECT_EQ(kvsadm_stop_db("demo", 1, 0), 1u);
  EXPECT_EQ(sleeps, 0);
  EXPECT_EQ(server_->Wait(10000), 0);
  EXPECT_EQ(kvsadm_stop_db("other", 1, 0), STS_KVS_NOSUCHSERVER);
}

}  // namespace

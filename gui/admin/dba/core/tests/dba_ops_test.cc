// The server operations against the real port monitor, server-management service and
// development server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dba_live.h"
#include "kvbase/kvcrypt.h"

namespace kvdba {
namespace {

// Drives the dba_ operations end to end on the LiveInstallation fixture, whose installation_,
// monitor_ and helpers such as InitializeDemo, StartService and Client the tests share. A test
// brings the installation into the state it needs, calls operations that answer with a status, 1
// being the one expected on success, and reads back what changed. Lists come back as a ring of
// llist_node, which Items turns into typed pointers before the ring goes to kvsadm_list_free.
// Waits are measured by a sleep hook that notes the seconds in a vector shared by the tests.
template <typename Record>
std::vector<Record*> Items(llist_node* list) {
  std::vector<Record*> items;
  // The list is a ring closed by its head, so the walk begins after the head and ends on reaching
  // it again; an empty ring gives an empty vector. The cast relies on the link being at the very
  // start of a Record. The result points at the nodes themselves, so callers use it before they
  // free the list.
  for (llist_node* node = list->next; node != list; node = node->next) items.push_back(reinterpret_cast<Record*>(node));
  return items;
}

using DbaOps = LiveInstallation;

TEST_F(DbaOps, WithoutTheServiceRequestsFailAtOnce) {
  EXPECT_EQ(dba_start_db(nullptr, "demo", 1), STS_ADM_KVSMNOPIPE);
  EXPECT_EQ(dba_init_db(nullptr, "demo", 1), STS_ADM_KVSMNOPIPE);
  // The status alone would also fit a call that waited first; the zero pins down that neither call
  // slept.
  EXPECT_EQ(sleeps, 0);
}

// At namespace scope because RecordSleep is a plain function with no test object to write to. It
// outlives a test, so it is cleared before a measured wait.
std::vector<int> recorded_sleeps;
// Returns without sleeping, so a wait of minutes is checked in no time.
void RecordSleep(int seconds) { recorded_sleeps.push_back(seconds); }

// The sleeps of a wait for a server that never comes: attempts of 5 s, 2 s apart.
std::vector<int> WaitSleeps(int attempts) {
  std::vector<int> sleeps;
  for (int i = 0; i < attempts; ++i) {
    // The pause stands between attempts, so n attempts give 2n - 1 entries: two give 5, 2, 5, and
    // twenty add up to 20 * 5 + 19 * 2 = 138 s.
    if (i > 0) sleeps.push_back(2);
    sleeps.push_back(5);
  }
  return sleeps;
}

TEST_F(DbaOps, TheWaitForAServerThatNeverComesGivesUp) {
  dba_set_sleep_hook(&RecordSleep);
  struct Case {
    int limit;
    int attempts;
  };
  // Twenty attempts at most; an overall limit of 14 s leaves room for two.
  for (const Case c : {Case{1000, 20}, Case{14, 2}, Case{5, 1}}) {
    SCOPED_TRACE(c.limit);
    // With 14, two attempts and their pause take 5 + 2 + 5 = 12 s, and a third would end at 19.
    // With 1000, the full 138 s fit, so the cap on attempts decides.
    dba_set_online_timeout(c.limit);
    recorded_sleeps.clear();
    EXPECT_EQ(dba_wait_server(nullptr, "demo"), STS_KVS_NOSUCHSERVER);
    EXPECT_EQ(recorded_sleeps, WaitSleeps(c.attempts));
  }
}

TEST_F(DbaOps, DatabaseListSortedWithOnLineMarks) {
  for (const char* name : {"Zeta", "alpha", "Beta"}) installation_.WriteDatabaseConfig(name, false);
  // Not a database of this host's: a name beginning with '\', one without a data file.
  std::ofstream(installation_.config() + "/\\odd.cfg") << "NAME: odd\nPATH: /nowhere/odd.dat 4M\n";
  std::ofstream(installation_.config() + "/nofile.cfg") << "NAME: nofile\nPAGESIZ: 8\n";
  InitializeDemo();
  // The server registers with the monitor under its name in upper case, the file is
  // written in lower case.
  std::vector<std::string> rows;
  int count = 0;
  // Polls until demo shows as on line, for 200 rounds of 50 ms or about 10 s. If that never
  // happens, the loop just ends and the comparison below reports the rows of the last round.
  for (int i = 0; i < 200; ++i) {
    llist_node* list = nullptr;
    ASSERT_EQ(dba_db_list(&list, &count), 1u);
    rows.clear();
    for (auto* entry : Items<kvsadm_db_entry>(list)) {
      rows.push_back(std::string(entry->name) + " " + std::to_string(entry->state) + " " + entry->access_text);
    }
    // The rows are copies in strings, so the list can go before they are examined.
    kvsadm_list_free(list);
    // The size is tested first because rows[2] must exist; demo sorts third, after alpha and Beta.
    if (rows.size() > 2 && rows[2] == "demo 1 (R/W)") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(count, 4);
  // Sorting ignores case: by byte value, Beta and Zeta would come before alpha. State 1 marks the
  // running demo, 2 the three that have only a configuration.
  EXPECT_EQ(rows, (std::vector<std::string>{"alpha 2 (R/W)", "Beta 2 (R/W)", "demo 1 (R/W)", "Zeta 2 (R/W)"}));
}

TEST_F(DbaOps, WithoutAPortMonitorTheListFails) {
  monitor_.child.StopWith(SIGTERM, 10000);
  // Both outputs start with values that a failing call has to overwrite: a pointer that is not
  // null and is never followed, and a count of 7.
  llist_node* list = reinterpret_cast<llist_node*>(this);
  int count = 7;
  EXPECT_EQ(dba_db_list(&list, &count), STS_ADM_NOPORTMON);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, 0);
}

TEST_F(DbaOps, StartOfASecuredDatabaseNeedsTheAdministrator) {
  installation_.WriteDatabaseConfig("demo", true);
  // The database exists, as an initialisation leaves it (a start serves no other).
  const std::string store = installation_.root() + "/data/DEMO.objects";
  // The directory must exist before the journal is opened, since an ofstream creates a file but no
  // directories.
  std::filesystem::create_directories(store);
  std::ofstream(store + "/kvstore.journal").close();
  installation_.Set("KVS_ADMIN_USER", "admin");
  installation_.Set("KVS_ADMIN_PASSWORD_HASH", kvs_crypt("secret", "secret"));
  StartService();
  // A known pair is stored first, so that the refused start can be seen to leave it alone.
  ASSERT_EQ(kvsadm_set_user("earlier", "pw"), 1u);
  EXPECT_EQ(dba_start_db(nullptr, "demo", 1), STS_KVS_OPDENIED) << Log();
  char user[32];
  char password[32];
  dba_credentials(user, password);
  EXPECT_STREQ(user, "earlier");  // kept: the check failed
  EXPECT_EQ(dba_check_admin("admin", "wrong"), STS_KVS_OPDENIED);
  // An accepted check also stores the pair it was given, which dba_credentials returns next.
  EXPECT_EQ(dba_check_admin("admin", "secret"), 1u);
  dba_credentials(user, password);
  EXPECT_STREQ(user, "admin");
  EXPECT_STREQ(password, "secret");
  // The wait for the server connects with the stored credentials: refused ones end it at
  // the first attempt.
  dba_set_sleep_hook(&RecordSleep);
  recorded_sleeps.clear();
  EXPECT_EQ(dba_wait_server(nullptr, "demo"), 1u);
  ASSERT_EQ(kvsadm_set_user("admin", "wrong"), 1u);
  EXPECT_EQ(dba_wait_server(nullptr, "demo"), STS_KVS_OPDENIED);
  // One 5 for each wait: a second attempt in either would have added a 2 and another 5.
  EXPECT_EQ(recorded_sleeps, (std::vector<int>{5, 5}));
}

TEST_F(DbaOps, StopWithOtherConnectionsNeedsModeOne) {
  InitializeDemo();
  // Stays open across both stops: it is the reason mode 0 is refused, and mode 1 must succeed in
  // spite of it.
  kvs_rpc_connection* other = Client();
  EXPECT_EQ(dba_stop_db(nullptr, "demo", 0), STS_KVS_NONEXCLUSIVE);
  // Still serving.
  kvs_rpc_connection* probe = Client();
  ASSERT_NE(probe, nullptr);
  kvs_disconnect(probe);
  EXPECT_EQ(dba_stop_db(nullptr, "demo", 1), 1u);
  kvs_disconnect(other);
  kvs_rpc_connection* handle = nullptr;
  // The server may go a little after the stop has returned, so the connection is retried for up to
  // about 10 s. One that still gets through is closed and the pointer cleared, so each round
  // starts from null.
  for (int i = 0; i < 200; ++i) {
    if (kvs_connect(&handle, nullptr, "demo", nullptr, nullptr, "kvsoper", 0, 0) == STS_KVS_NOSUCHSERVER) break;
    if (handle != nullptr) kvs_disconnect(handle);
    handle = nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(handle, nullptr);
}

TEST_F(DbaOps, UsersRoundTrip) {
  InitializeDemo();
  // Reader starts at privilege 0 and is raised to 1 by the grant, while boss is created at 2, so
  // the listing checks both ways of setting a privilege.
  ASSERT_EQ(dba_user_add(nullptr, "demo", "reader", "", 0), 1u);
  ASSERT_EQ(dba_user_add(nullptr, "demo", "boss", "pw", 2), 1u);
  ASSERT_EQ(dba_user_grant(nullptr, "demo", "reader", 1), 1u);
  ASSERT_EQ(dba_user_set_password(nullptr, "demo", "reader", "newpw"), 1u);
  llist_node* list = nullptr;
  int count = 0;
  ASSERT_EQ(dba_user_list(nullptr, "demo", &list, &count), 1u);
  std::vector<std::string> users;
  for (auto* user : Items<dba_user_record>(list)) users.push_back(std::string(user->name) + ":" + std::to_string(user->privilege));
  kvsadm_list_free(list);
  // Looks for single entries, not a whole list, so users the database has of its own do no harm.
  EXPECT_NE(std::find(users.begin(), users.end(), "reader:1"), users.end());
  EXPECT_NE(std::find(users.begin(), users.end(), "boss:2"), users.end());
  EXPECT_EQ(static_cast<size_t>(count), users.size());
  ASSERT_EQ(dba_user_drop(nullptr, "demo", "reader"), 1u);
  EXPECT_NE(dba_user_drop(nullptr, "demo", "reader"), 1u);
  ASSERT_EQ(dba_user_list(nullptr, "demo", &list, &count), 1u);
  for (auto* user : Items<dba_user_record>(list)) EXPECT_STRNE(user->name, "reader");
  kvsadm_list_free(list);
}

TEST_F(DbaOps, DataFilesSaveTimesTransactionsAndCollect) {
  InitializeDemo();
  const std::string extra = installation_.root() + "/data/extra.dat";
  ASSERT_EQ(dba_silo_make(nullptr, "demo", extra.c_str(), 4096, 1), 1u) << Log();
  // The file is made with 4096 and grown to 5000, and the listing must show the new size in
  // capacity_kb.
  ASSERT_EQ(dba_silo_resize(nullptr, "demo", extra.c_str(), 5000, 1), 1u) << Log();
  llist_node* list = nullptr;
  int count = 0;
  ASSERT_EQ(dba_silo_list(nullptr, "demo", &list, &count), 1u);
  ASSERT_EQ(count, 2);
  auto silos = Items<dba_silo_record>(list);
  EXPECT_EQ(silos[0]->path, installation_.root() + "/data/demo.dat");
  EXPECT_EQ(silos[0]->capacity_kb, 4096);
  EXPECT_LE(silos[0]->used_kb, silos[0]->capacity_kb);
  EXPECT_EQ(silos[1]->path, extra);
  EXPECT_EQ(silos[1]->capacity_kb, 5000);
  EXPECT_NE(silos[0]->id, silos[1]->id);
  kvsadm_list_free(list);
  ASSERT_EQ(dba_silo_unmake(nullptr, "demo", extra.c_str(), 1), 1u);
  ASSERT_EQ(dba_silo_list(nullptr, "demo", &list, &count), 1u);
  EXPECT_EQ(count, 1);
  kvsadm_list_free(list);

  int32_t time = 0;
  ASSERT_EQ(dba_stime_declare(nullptr, "demo", "before", &time), 1u);
  ASSERT_EQ(dba_stime_declare(nullptr, "demo", "after", &time), 1u);
  ASSERT_EQ(dba_stime_list(nullptr, "demo", &list, &count), 1u);
  std::vector<std::string> names;
  for (auto* stime : Items<dba_stime_record>(list)) names.push_back(stime->name);
  kvsadm_list_free(list);
  EXPECT_EQ(names.size(), 2u);
  ASSERT_EQ(dba_stime_undeclare(nullptr, "demo", "before"), 1u);
  ASSERT_EQ(dba_stime_list(nullptr, "demo", &list, &count), 1u);
  EXPECT_EQ(count, 1);
  kvsadm_list_free(list);

  // Starts at neither 0 nor 1, so the value checked must come from the call.
  int32_t enabled = -1;
  ASSERT_EQ(dba_tran_enabled(nullptr, "demo", &enabled), 1u);
  EXPECT_EQ(enabled, 1);
  ASSERT_EQ(dba_tran_disable(nullptr, "demo"), 1u);
  ASSERT_EQ(dba_tran_enabled(nullptr, "demo", &enabled), 1u);
  EXPECT_EQ(enabled, 0);
  // Turned on again because the client below has to start a transaction.
  ASSERT_EQ(dba_tran_enable(nullptr, "demo"), 1u);

  // A transaction of another client is listed and aborted.
  kvs_rpc_connection* other = Client("kvsoos");
  int32_t tran = 0;
  // The call names no connection: it acts on the current one, which Client has just opened.
  ASSERT_EQ(kvs_tran_start(0, &tran, 0), 1u);
  ASSERT_EQ(dba_tran_list(nullptr, "demo", &list, &count), 1u);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(Items<dba_tran_record>(list)[0]->id, tran);
  kvsadm_list_free(list);
  ASSERT_EQ(dba_tran_abort(nullptr, "demo", tran), 1u);
  ASSERT_EQ(dba_tran_list(nullptr, "demo", &list, &count), 1u);
  EXPECT_EQ(count, 0);
  kvsadm_list_free(list);
  // Makes the client's handle current again after the dba_ calls, before it is closed.
  kvs_rpc_set_handle(other);
  kvs_disconnect(other);

  EXPECT_EQ(dba_collect(nullptr, "demo", 2, 1), 1u);
  EXPECT_EQ(dba_db_preinited(nullptr, "demo"), 0);
}

}  // namespace
}  // namespace kvdba

// The natives of the administration tool's classes, called from Java in this process,
// against a development server with access control (administrator admin / secret).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "jvm_host.h"
#include "kvbase/kvcrypt.h"
#include "kvrpc/kvs_ops.h"
#include "kvrpc/rpc.h"
#include "kvsadm/kvsadm.h"
#include "live_server.h"
#include "wait_for.h"
#include "child_process.h"
#include "free_port.h"

namespace {

// JNI looks classes up by the slash form of the name, not the dotted one.
constexpr char kClass[] = "com/korvane/dba/jkvsadm/KvDBAJkvsadm";

// Fixture for the natives that work on a database. The Java machine and the class handle are
// shared by the whole suite, while each test gets its own server object, home directory and frame
// of local references. SetUp only prepares the server; a test that needs it running calls
// StartServer, and the others read the configuration file alone.
class NativesTest : public ::testing::Test {
 protected:
  // Done once per suite, since a process can hold just one Java virtual machine. If the start
  // fails, adm_ stays null and SetUp reports it.
  static void SetUpTestSuite() {
    env_ = kvtest::JvmHost::Start(KORVANEPLRN_JAR, KORVANEPLRN_DIR);
    ASSERT_NE(env_, nullptr);
    adm_ = std::make_unique<kvtest::JavaClass>(env_, kClass);
  }
  // Drops the class handle but leaves the machine running, because AdminPortMonitors uses it as
  // well.
  static void TearDownTestSuite() { adm_.reset(); }

  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test dereferences a null
    // adm_.
    ASSERT_NE(adm_, nullptr);
    // This thread never returns to Java, so local references would pile up until the end of the
    // process. The frame frees them per test and asks for room for 1024, enough for a listing of
    // 256 objects and the lookups on it.
    frame_ = std::make_unique<kvtest::LocalFrame>(env_, 1024);
    server_ = std::make_unique<kvtest::LiveServer>(KVS_PROGRAM_PATH);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before any server or native reads it. The tests rely on these values: page size 8, security
    // on and a single data file.
    std::ofstream(server_->home() + "/config/demo.cfg")
        << "NAME: demo\nPAGESIZ: 8\nSECURITY: 1\nPATH: " << server_->home() << "/data/demo.dat 4M\n";
    server_->SetEnv("KVS_ADMIN_USER", "admin");
    // The server gets the hash while StartServer stores the plain password, so the two must be
    // changed together.
    server_->SetEnv("KVS_ADMIN_PASSWORD_HASH", kvs_crypt("secret", "secret"));
    // Both limits have to exceed the 260 sessions of ConnectionListHoldsAtMost256, which all come
    // from this one process.
    server_->SetEnv("KVS_MAX_SESSIONS", "300");
    server_->SetEnv("KVS_MAX_SESSIONS_PER_PEER", "300");
  }
  void TearDown() override {
    // The order matters: sessions are closed while their server still exists, then the server
    // goes, and the Java references go last.
    for (kvs_rpc_connection* handle : handles_) kvs_disconnect(handle);
    server_.reset();
    frame_.reset();
  }

  // Also stores the administrator's credentials, because the natives take no user or password for
  // their own login and would otherwise use whatever was stored before.
  void StartServer() {
    ASSERT_TRUE(server_->Start()) << server_->Log();
    User("admin", "secret");
  }
  // Changes whom the following native calls log in as. The pair stays in force until the next
  // successful jkvsadm_user_set.
  void User(const char* user, const char* password) {
    adm().Call<void>("jkvsadm_user_set", S(user), S(password));
    ASSERT_FALSE(adm().thrown());
  }

  static kvtest::JavaClass& adm() { return *adm_; }
  // A null pointer becomes a Java null, so a test can leave an argument out.
  static jstring S(const char* text) { return text == nullptr ? nullptr : adm_->String(text); }
  static jstring S(const std::string& text) { return adm_->String(text.c_str()); }
  // A Java string of the ASCII text with each '|' a U+0000.
  static jstring Z(const std::string& text) {
    // Built as UTF-16 units because a C string would end at the zero. For example "bob|x" becomes
    // five units with U+0000 as the fourth.
    std::u16string units;
    for (char c : text) units.push_back(c == '|' ? u'\0' : static_cast<char16_t>(c));
    return adm_->String(units);
  }

  // Fields of result objects.
  static jfieldID Field(jobject object, const char* name, const char* signature) {
    // The signature is JNI's: "I" for int, "Z" for boolean. The class reference is deleted at once
    // to keep the frame small, and the field ID stays valid without it.
    jclass cls = env_->GetObjectClass(object);
    jfieldID id = env_->GetFieldID(cls, name, signature);
    env_->DeleteLocalRef(cls);
    return id;
  }
  static int Int(jobject object, const char* name) { return env_->GetIntField(object, Field(object, name, "I")); }
  static bool Bool(jobject object, const char* name) {
    return env_->GetBooleanField(object, Field(object, name, "Z")) != JNI_FALSE;
  }
  static std::string Text(jobject object, const char* name) {
    // A null field reads as "<null>", which the tests use to tell it from an empty string.
    return adm_->Text(env_->GetObjectField(object, Field(object, name, "Ljava/lang/String;")));
  }
  // A null array gives an empty vector, just as an empty array does. Tests that must tell the two
  // apart compare the returned object with nullptr themselves.
  static std::vector<jobject> Elements(jobject array) {
    std::vector<jobject> out;
    if (array == nullptr) return out;
    const jsize n = env_->GetArrayLength(static_cast<jobjectArray>(array));
    for (jsize i = 0; i < n; ++i) out.push_back(env_->GetObjectArrayElement(static_cast<jobjectArray>(array), i));
    return out;
  }
  // The status of the exception the last call threw, 0 when none.
  static int Thrown() { return adm().thrown() && adm().thrown()->status ? *adm().thrown()->status : 0; }

  static inline JNIEnv* env_ = nullptr;
  static inline std::unique_ptr<kvtest::JavaClass> adm_;
  std::unique_ptr<kvtest::LocalFrame> frame_;
  std::unique_ptr<kvtest::LiveServer> server_;
  // Sessions a test opens directly and leaves to TearDown, so they are closed even when an
  // assertion ends the test early.
  std::vector<kvs_rpc_connection*> handles_;
};

// Has to stay the first test of the fixture: once another native has run in this process, the
// classes are already bound and the first use is no longer tested. No server is needed.
TEST_F(NativesTest, ANativeBeforeBindBindsOnFirstUse) {
  jobject info = adm().Call<jobject>("jkvsadm_db_config_info", S("none"));
  ASSERT_FALSE(adm().thrown());
  ASSERT_NE(info, nullptr);
  // A database without a configuration file is no error here: the object comes back with read
  // false and the page size 0.
  EXPECT_FALSE(Bool(info, "read"));
  EXPECT_EQ(Int(info, "pageSize"), 0);
  EXPECT_TRUE(adm().Call<jboolean>("bind"));
  // -1 is the answer for a value that cannot be found, again without an exception.
  EXPECT_EQ(adm().Call<jint>("jkvsadm_db_config_getivalue", S("none"), S("PAGESIZ")), -1);
  EXPECT_FALSE(adm().thrown());
}

// Reads demo.cfg as SetUp wrote it, with no server running.
TEST_F(NativesTest, ConfigurationOfADatabase) {
  jobject info = adm().Call<jobject>("jkvsadm_db_config_info", S("demo"));
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(Bool(info, "read"));
  EXPECT_EQ(Int(info, "pageSize"), 8);
  EXPECT_TRUE(Bool(info, "security"));
  EXPECT_EQ(adm().Call<jint>("jkvsadm_db_config_getivalue", S("demo"), S("PAGESIZ")), 8);
  // The file has one PATH line, hence one entry. For an unknown database the next call gives null
  // rather than an empty array.
  EXPECT_EQ(Elements(adm().Call<jobject>("jkvsadm_db_config_silos_list", S("demo"))).size(), 1u);
  EXPECT_EQ(adm().Call<jobject>("jkvsadm_db_config_silos_list", S("none")), nullptr);
  EXPECT_FALSE(adm().thrown());
}

TEST_F(NativesTest, ServerInformationAndRefusedCredentials) {
  StartServer();
  // With a wrong password these natives stay quiet and answer null, false or -1. The same calls
  // are repeated below with the right one, so the difference comes from the credentials alone.
  User("admin", "wrong");
  EXPECT_EQ(adm().Call<jobject>("jkvsadm_db_serverinfo", S("demo")), nullptr);
  EXPECT_FALSE(adm().thrown());
  EXPECT_FALSE(adm().Call<jboolean>("jkvsadm_db_ping", S("demo")));
  EXPECT_EQ(adm().Call<jint>("jkvsadm_db_serverstate", S("demo")), -1);

  User("admin", "secret");
  jobject info = adm().Call<jobject>("jkvsadm_db_serverinfo", S("demo"));
  ASSERT_NE(info, nullptr) << (adm().thrown() ? adm().thrown()->message : "");
  // The server reports bytes, the configuration kilobytes: 8 * 1024 = 8192.
  EXPECT_EQ(Int(info, "pageSize"), 8192);
  // Only the shape is checked, since the time differs on each run: day, three-letter month with a
  // dot, year and clock time.
  EXPECT_TRUE(std::regex_match(Text(info, "startTime"),
                               std::regex("[0-9]{2} [A-Z][a-z]{2}\\. [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}")))
      << Text(info, "startTime");
  EXPECT_EQ(Text(info, "secondTime"), "not available");
  // Every unit is optional, because a server started moments ago may show nothing but seconds.
  EXPECT_TRUE(std::regex_match(Text(info, "uptime"),
                               std::regex("([0-9]+ day\\(s\\) )?([0-9]+ h )?([0-9]+ min )?([0-9]+ sec)?")))
      << Text(info, "uptime");
  EXPECT_TRUE(adm().Call<jboolean>("jkvsadm_db_ping", S("demo")));
  EXPECT_EQ(adm().Call<jint>("jkvsadm_db_serverstate", S("demo")), 3);  // ONLINE
  EXPECT_FALSE(adm().Call<jboolean>("jkvsadm_db_preinited", S("demo")));
  jobject db = adm().Call<jobject>("jkvsadm_db_info", S("demo"));
  // State 1 goes with the running demo server, and 2 with a name for which no server runs.
  EXPECT_EQ(Int(db, "state"), 1);
  EXPECT_EQ(Int(adm().Call<jobject>("jkvsadm_db_info", S("other")), "state"), 2);
  auto dbs = Elements(adm().Call<jobject>("jkvsadm_dbs_list"));
  ASSERT_EQ(dbs.size(), 1u);
  EXPECT_EQ(Text(dbs[0], "name"), "demo");
}

TEST_F(NativesTest, FailuresAreThrown) {
  StartServer();
  // 32 characters are already too long for a password. Three natives must refuse it, including the
  // one that merely stores it.
  const std::string long_password(32, 'p');
  adm().Call<jint>("jkvsadm_db_stop", S("other"), 1);
  EXPECT_EQ(Thrown(), static_cast<int>(STS_KVS_NOSUCHSERVER));
  adm().Call<jint>("jkvsadm_db_config_silofiles_count", S("none"));
  // The same missing configuration that gives -1 or null in the quiet natives is thrown by this
  // one.
  EXPECT_EQ(Thrown(), 0x85D8074);
  EXPECT_EQ(adm().thrown()->message, "ADM-F-NODATABASEDEL, Database delete not completed");
  // Three kinds of bad name: one that climbs out of the directory, one with a space and one of 13
  // characters. Either of two statuses is accepted for the start; for the user list any status
  // will do.
  for (const char* name : {"a/../../x", "a b", "abcdefghijklm"}) {
    adm().Call<jint>("jkvsadm_db_start", S(name));
    EXPECT_TRUE(Thrown() == 0x85D805C || Thrown() == 0x85D8054) << name;
    adm().Call<jobject>("jkvsadm_user_list", S(name));
    EXPECT_NE(Thrown(), 0) << name;
  }
  // The target name of a copy is checked too: one that begins with a digit is refused.
  adm().Call<jint>("jkvsadm_db_config_copy", S("demo"), S("1abc"));
  EXPECT_EQ(Thrown(), 0x85D805C);
  adm().Call<jint>("jkvsadm_user_add", S("demo"), S("bob"), 1, S(long_password));
  EXPECT_EQ(Thrown(), static_cast<int>(STS_KVS_INVPASSWDLEN));
  adm().Call<jint>("jkvsadm_user_setpasswd", S("demo"), S("admin"), S(long_password));
  EXPECT_EQ(Thrown(), static_cast<int>(STS_KVS_INVPASSWDLEN));
  adm().Call<void>("jkvsadm_user_set", S("admin"), S(long_password));
  EXPECT_EQ(Thrown(), static_cast<int>(STS_KVS_INVPASSWDLEN));
  // A user name too long is refused too: cut to 31 characters it would be another user's.
  const std::string long_user = std::string(31, 'u') + "Z";
  adm().Call<void>("jkvsadm_user_set", S(long_user), S("pw"));
  EXPECT_EQ(Thrown(), static_cast<int>(STS_KVS_INVUSERNAMELEN));
  adm().Call<jint>("jkvsadm_user_add", S("demo"), S(long_user), 1, S("pw"));
  EXPECT_EQ(Thrown(), static_cast<int>(STS_KVS_INVUSERNAMELEN));
  adm().Call<jint>("jkvsadm_user_drop", S("demo"), S(long_user));
  EXPECT_EQ(Thrown(), static_cast<int>(STS_KVS_INVUSERNAMELEN));
  adm().Call<jint>("jkvsadm_user_grantpriv", S("demo"), S(long_user), 2);
  EXPECT_EQ(Thrown(), static_cast<int>(STS_KVS_INVUSERNAMELEN));
  adm().Call<jint>("jkvsadm_user_setpasswd", S("demo"), S(long_user), S("pw"));
  EXPECT_EQ(Thrown(), static_cast<int>(STS_KVS_INVUSERNAMELEN));
  // Nothing selected: nothing killed.
  adm().Call<jint>("jkvsadm_conn_kill", S("demo"), nullptr, nullptr, 0, 0);
  EXPECT_NE(Thrown(), 0);
  // A text of 64 characters is refused for its size, so it selects no connection.
  adm().Call<jint>("jkvsadm_conn_kill", S("demo"), S(std::string(64, 'n')), nullptr, 0, 0);
  EXPECT_EQ(Thrown(), static_cast<int>(STS_KVS_BADSIZE));
  // Shows that the server is still up and also that the refused jkvsadm_user_set calls left admin
  // and its password stored, since a ping with wrong credentials answers false.
  EXPECT_TRUE(adm().Call<jboolean>("jkvsadm_db_ping", S("demo")));
  // A forced stop that succeeds.
  EXPECT_EQ(adm().Call<jint>("jkvsadm_db_stop", S("demo"), 1), 1);
  EXPECT_FALSE(adm().thrown());
}

// A text holding U+0000 would reach the server, a file or a library cut at it ("bob\0x" as
// "bob"): every text argument holding one throws OUTOFRANGE ("invalid string") and nothing is
// done with it, the arguments after it included.
TEST_F(NativesTest, TextsHoldingNulAreRefusedNotCut) {
  StartServer();
  // bob is the user the cut texts would hit: "bob|x" cut at the zero would drop him, raise his
  // privilege or store him as the login.
  ASSERT_EQ(adm().Call<jint>("jkvsadm_user_add", S("demo"), S("bob"), 1, S("pw")), 1);
  ASSERT_FALSE(adm().thrown()) << adm().thrown()->message;
  // Pairs of name and privilege, so that a changed privilege shows as well as a missing user: a
  // grant that went through would turn "bob:1" into "bob:2".
  auto users = [&] {
    std::vector<std::string> found;
    for (jobject user : Elements(adm().Call<jobject>("jkvsadm_user_list", S("demo")))) {
      found.push_back(Text(user, "name") + ":" + std::to_string(Int(user, "privilege")));
    }
    EXPECT_FALSE(adm().thrown()) << adm().thrown()->message;
    return found;
  };
  const std::vector<std::string> before = users();
  ASSERT_EQ(std::count(before.begin(), before.end(), "bob:1"), 1);
  const std::string file = server_->home() + "/data/nul.dat";
  // The calls are kept as functions so that the loop can run them one by one and look at the
  // exception of each before the next.
  struct Case {
    const char* what;
    std::function<void()> call;
  };
  // The cases cover different positions of the bad text and natives that otherwise fail quietly.
  // In the case of two texts the first one already throws, and the second must not be converted
  // while that exception is pending.
  const Case cases[] = {
      {"user name to add", [&] { adm().Call<jint>("jkvsadm_user_add", S("demo"), Z("bob|x"), 2, S("pw")); }},
      {"password to add", [&] { adm().Call<jint>("jkvsadm_user_add", S("demo"), S("carol"), 1, Z("pw|x")); }},
      {"user name to drop", [&] { adm().Call<jint>("jkvsadm_user_drop", S("demo"), Z("bob|x")); }},
      {"user name to grant", [&] { adm().Call<jint>("jkvsadm_user_grantpriv", S("demo"), Z("bob|x"), 2); }},
      {"new password", [&] { adm().Call<jint>("jkvsadm_user_setpasswd", S("demo"), S("bob"), Z("new|x")); }},
      {"stored user", [&] { adm().Call<void>("jkvsadm_user_set", Z("bob|x"), S("pw")); }},
      {"database name", [&] { adm().Call<jobject>("jkvsadm_user_list", Z("demo|x")); }},
      {"database name of a quiet native",
       [&] { adm().Call<jint>("jkvsadm_db_config_getivalue", Z("demo|x"), S("PAGESIZ")); }},
      {"named time", [&] { adm().Call<jobject>("jkvsadm_stime_declare", S("demo"), Z("mark|x")); }},
      {"data file",
       [&] { adm().Call<jint>("jkvsadm_silo_make", S("demo"), Z(file + "|x"), nullptr, 4096, true); }},
      {"two texts in a row",
       [&] { adm().Call<jint>("jkvsadm_conn_kill", S("demo"), Z("|"), Z("bob|x"), 0, 0); }},
      {"script", [&] { adm().Call<jobject>("jkvsadm_split_statements", Z("SELECT 1;|DROP TABLE x;")); }},
      {"help topic", [&] { adm().Call<jstring>("jkvsadm_getsqlhelp", Z("SELECT|x")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.call();
    // Fatal, because the message below is read through thrown(), which must not be empty.
    ASSERT_TRUE(adm().thrown());
    EXPECT_EQ(Thrown(), static_cast<int>(STS_KORVANE_OUTOFRANGE));
    EXPECT_EQ(adm().thrown()->message, "invalid string");
  }
  // Still the administrator's stored credentials (bob may not list users), the same users,
  // bob's password unchanged, no named time, no data file.
  EXPECT_EQ(users(), before);
  kvs_rpc_connection* handle = nullptr;
  // Logs in directly, not through the natives, so the result depends on bob's password on the
  // server and not on the stored credentials.
  ASSERT_EQ(kvs_connect(&handle, nullptr, "demo", "bob", "pw", "kvsoper", 0, 0), 1u);
  kvs_disconnect(handle);
  EXPECT_TRUE(Elements(adm().Call<jobject>("jkvsadm_stime_list", S("demo"))).empty());
  // One silo is the demo.dat of the configuration, so no data file was added under a cut name.
  EXPECT_EQ(Elements(adm().Call<jobject>("jkvsadm_silos_list", S("demo"))).size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(adm().thrown());
}

TEST_F(NativesTest, UsersAndNamedTimes) {
  StartServer();
  // A null password is accepted when a user is added. The one set further down is then proved by a
  // direct login as bob.
  EXPECT_EQ(adm().Call<jint>("jkvsadm_user_add", S("demo"), S("bob"), 1, nullptr), 1);
  ASSERT_FALSE(adm().thrown()) << adm().thrown()->message;
  auto users = Elements(adm().Call<jobject>("jkvsadm_user_list", S("demo")));
  std::vector<std::string> names;
  for (jobject user : users) names.push_back(Text(user, "name"));
  EXPECT_NE(std::find(names.begin(), names.end(), "bob"), names.end());
  EXPECT_EQ(adm().Call<jint>("jkvsadm_user_setpasswd", S("demo"), S("bob"), S("pw")), 1);
  EXPECT_FALSE(adm().thrown());
  kvs_rpc_connection* handle = nullptr;
  ASSERT_EQ(kvs_connect(&handle, nullptr, "demo", "bob", "pw", "kvsoper", 0, 0), 1u);
  kvs_disconnect(handle);

  jobject declared = adm().Call<jobject>("jkvsadm_stime_declare", S("demo"), S("mark"));
  ASSERT_NE(declared, nullptr) << (adm().thrown() ? adm().thrown()->message : "");
  auto times = Elements(adm().Call<jobject>("jkvsadm_stime_list", S("demo")));
  ASSERT_EQ(times.size(), 1u);
  EXPECT_EQ(Text(times[0], "name"), "mark");
  // The listing must show the same time that the declaration returned, so both describe one entry.
  EXPECT_EQ(Int(times[0], "time"), Int(declared, "time"));
  EXPECT_EQ(adm().Call<jint>("jkvsadm_stime_undeclare", S("demo"), S("mark")), 1);
  EXPECT_TRUE(Elements(adm().Call<jobject>("jkvsadm_stime_list", S("demo"))).empty());
  EXPECT_TRUE(adm().Call<jboolean>("jkvsadm_tran_get_state", S("demo")));
  EXPECT_GE(adm().Call<jint>("jkvsadm_tran_get_current_ltime", S("demo")), 0);
  EXPECT_FALSE(adm().thrown());
}

TEST_F(NativesTest, DataFilesReplicationAndBackup) {
  StartServer();
  const std::string path = server_->home() + "/data/two.dat";
  const std::string mirror = server_->home() + "/data/two.mirror";
  EXPECT_EQ(adm().Call<jint>("jkvsadm_silo_make", S("demo"), S(path), S(mirror), 4096, true), 1);
  ASSERT_FALSE(adm().thrown()) << adm().thrown()->message;
  auto silos = Elements(adm().Call<jobject>("jkvsadm_silos_list", S("demo")));
  ASSERT_EQ(silos.size(), 2u);
  // The new file follows the configured one and gets number 2.
  EXPECT_EQ(Int(silos[1], "number"), 2);
  EXPECT_EQ(Text(silos[1], "path"), path);
  EXPECT_EQ(Text(silos[1], "mpath"), mirror);
  // The first file was configured without a mirror, and its path is null. The replication texts
  // below are empty strings instead, so Java code sees two different forms of "nothing".
  EXPECT_EQ(Text(silos[0], "mpath"), "<null>");

  jobject replication = adm().Call<jobject>("jkvsadm_replicate_info", S("demo"));
  ASSERT_NE(replication, nullptr) << (adm().thrown() ? adm().thrown()->message : "");
  EXPECT_EQ(Text(replication, "status"), "no replication");
  EXPECT_EQ(Text(replication, "partnerDatabase"), "");
  EXPECT_EQ(Text(replication, "connection"), "");
  EXPECT_EQ(Int(replication, "first"), 0);
  EXPECT_FALSE(Bool(replication, "second"));

  // False is a regular answer here, which the check for an exception confirms.
  EXPECT_FALSE(adm().Call<jboolean>("jkvsadm_backup_check_incremental", S("demo")));
  EXPECT_FALSE(adm().thrown());
}

TEST_F(NativesTest, ConnectionListHoldsAtMost256) {
  StartServer();
  // 259 open sessions exceed the 256 the listing returns. They stay open until TearDown, since a
  // closed one would lower the count checked at the end.
  for (int i = 0; i < 259; ++i) {
    kvs_rpc_connection* handle = nullptr;
    ASSERT_EQ(kvs_connect(&handle, nullptr, "demo", "admin", "secret", "kvsoper", 0, 0), 1u) << i;
    handles_.push_back(handle);
  }
  auto connections = Elements(adm().Call<jobject>("jkvsadm_conn_list", S("demo")));
  ASSERT_FALSE(adm().thrown()) << adm().thrown()->message;
  EXPECT_EQ(connections.size(), 256u);
  EXPECT_EQ(Text(connections[0], "user"), "admin");
  // All sessions come from this process, so whichever is listed first carries its pid.
  EXPECT_EQ(Int(connections[0], "pid"), getpid());
  // 259 and the administrator's own; the session of the listing may still be closing.
  jint count = 0;
  // Polled, because a server may notice a closed session a little later. The lambda stores what it
  // read in count, so a failure prints the last value seen.
  EXPECT_TRUE(kvtest::WaitFor([&] { return (count = adm().Call<jint>("jkvsadm_conn_count", S("demo"))) == 260; }))
      << count;
}

TEST_F(NativesTest, ImportErrorsComeBackAsText) {
  StartServer();
  const std::string missing = server_->home() + "/none.xml";
  // A job that fails is not an exception: the library's message comes back as the result, and the
  // test looks for a part of it.
  const std::string text = adm().Text(adm().Call<jobject>("jkvsadm_import_dataxmlfile", S("demo"), S(missing)));
  EXPECT_FALSE(adm().thrown());
  EXPECT_NE(text.find("XML Data Import failed."), std::string::npos) << text;
  const std::string ddl = server_->home() + "/schema.sql";
  std::ofstream(ddl) << "create class Thing (n integer);\n";
  const std::string loaded = adm().Text(adm().Call<jobject>("jkvsadm_import_ddlfile", S("demo"), S(ddl)));
  EXPECT_FALSE(adm().thrown());
  // Checks that the import returned some text, whatever it says; "<null>" would mean it returned
  // none.
  EXPECT_NE(loaded, "<null>");
}

TEST_F(NativesTest, SplitterAndHostFigures) {
  auto statements = Elements(adm().Call<jobject>("jkvsadm_split_statements",
                                                 S("select * from a;\n\nselect * from b;")));
  ASSERT_EQ(statements.size(), 2u);
  // The semicolon and the first line break stay with the statement, while the empty line between
  // the two belongs to neither.
  EXPECT_EQ(adm().Text(statements[0]), "select * from a;\n");
  EXPECT_EQ(adm().Text(statements[1]), "select * from b;");
  EXPECT_TRUE(Elements(adm().Call<jobject>("jkvsadm_split_statements", S(""))).empty());
  // 8 characters before the x's and 2 after them make 40,010, which must come back whole and as
  // one statement.
  const std::string big = "select '" + std::string(40000, 'x') + "';";
  statements = Elements(adm().Call<jobject>("jkvsadm_split_statements", S(big)));
  ASSERT_EQ(statements.size(), 1u);
  EXPECT_EQ(adm().Text(statements[0]), big);

  // True asks for the changing figures alone, so the two texts are null while the process count is
  // filled in.
  jobject dynamic = adm().Call<jobject>("jkvsadm_system_info", true);
  ASSERT_NE(dynamic, nullptr);
  EXPECT_EQ(Text(dynamic, "systemId"), "<null>");
  EXPECT_EQ(Text(dynamic, "processor"), "<null>");
  EXPECT_GT(Int(dynamic, "processes"), 0);
  jobject all = adm().Call<jobject>("jkvsadm_system_info", false);
  EXPECT_EQ(Text(all, "processor"), "i8664");
  // Compared with what the system itself reports, as the number depends on the host.
  EXPECT_EQ(Int(all, "processors"), sysconf(_SC_NPROCESSORS_ONLN));
}

// Needs no database server and so stands outside the fixture, with its own frame and class handle.
// It first lists port monitors while none runs, then starts one on the same port and waits until
// the listing shows it online.
TEST(AdminPortMonitors, OfflineWhenNoneRunsElseTheFirstListed) {
  JNIEnv* env = kvtest::JvmHost::Start(KORVANEPLRN_JAR, KORVANEPLRN_DIR);
  ASSERT_NE(env, nullptr);
  kvtest::LocalFrame frame(env, 1024);
  kvtest::JavaClass adm(env, kClass);
  // Gives null unless the array has exactly one element, so callers can treat any other answer as
  // not there yet.
  auto first = [&]() -> jobject {
    auto array = static_cast<jobjectArray>(adm.Call<jobject>("jkvsadm_portmons_list"));
    if (array == nullptr || env->GetArrayLength(array) != 1) return nullptr;
    return env->GetObjectArrayElement(array, 0);
  };
  auto text = [&](jobject object, const char* name) {
    jclass cls = env->GetObjectClass(object);
    return adm.Text(env->GetObjectField(object, env->GetFieldID(cls, name, "Ljava/lang/String;")));
  };
  // A writable array, because mkdtemp replaces the X's in place.
  char pattern[] = "/tmp/kv-adm-pm-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  for (const char* sub : {"/config", "/log"}) std::filesystem::create_directory(root + sub);
  std::ofstream(root + "/registry").close();
  const std::string port = std::to_string(kvtest::FreeLoopbackPort());
  // The settings point registry, configuration and log into the temporary directory, away from any
  // installation on this host. They must be in place before the first listing and before the
  // monitor starts.
  kvtest::ScopedEnvironment settings;
  settings.Set("KORVANE_REGISTRY", root + "/registry");
  settings.Set("KORVANE_CFG", root + "/config");
  settings.Set("KORVANE_LOG", root + "/log");
  settings.Set("KORVANE_HOME", root);
  settings.Set("KORVANE_SERVICE_DIR", root);
  // Two addresses are given, and the offline entry is expected to describe the first: transport
  // tcp with this port.
  settings.Set("KORVANE_PORTMON_ADDR", "tcp-" + port + ":local-x");
  // Without a name in the environment, the tag expected below is "kvtcp".
  unsetenv("KORVANE_PORTMON_NAME");

  jobject offline = first();
  ASSERT_NE(offline, nullptr) << (adm.thrown() ? adm.thrown()->message : "");
  EXPECT_EQ(text(offline, "tag"), "kvtcp");
  EXPECT_EQ(text(offline, "transport"), "tcp");
  EXPECT_EQ(text(offline, "port"), port);
  EXPECT_EQ(text(offline, "state"), "offline");

  // The local address is left out from here on, so the monitor is started for tcp alone.
  settings.Set("KORVANE_PORTMON_ADDR", "tcp-" + port);
  const pid_t monitor = kvtest::StartTiedChild(KV_PORTMON_PATH, {"kv_portmon", "-console"}, nullptr,
                                               {"", root + "/portmon.out", root + "/portmon.out"});
  ASSERT_GT(monitor, 0);
  jobject online = nullptr;
  // Up to 200 tries with 50 ms between them, about ten seconds of waiting. Running out of tries is
  // caught by the state check after the loop.
  for (int i = 0; i < 200; ++i) {
    online = first();
    if (online != nullptr && text(online, "state") == "online") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Fatal, because text() reads the object's class and needs a real reference.
  ASSERT_NE(online, nullptr);
  EXPECT_EQ(text(online, "tag"), "kvtcp");
  EXPECT_EQ(text(online, "transport"), "tcp");
  EXPECT_EQ(text(online, "state"), "online");
  // An unknown monitor name gives null, not an empty list.
  EXPECT_EQ(adm.Call<jobject>("jkvsadm_portmon_dbs_list", adm.String("none")), nullptr);
  kill(monitor, SIGTERM);
  // Waiting for the monitor's end comes before the removal, so that it no longer writes into the
  // directory being deleted.
  waitpid(monitor, nullptr, 0);
  std::filesystem::remove_all(root);
}

}  // namespace

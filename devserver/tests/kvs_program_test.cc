// The `kvs` program as the server-management service starts it: command
// line, exit statuses, a stop by request or by signal, and its log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "child_process.h"
#include "fake_portmon.h"
#include "free_port.h"
#include "kvrpc/kvs_ops.h"
#include "kvrpc/rpc.h"
#include "kvs_test_env.h"

namespace kvs::testing {
namespace {

pid_t Spawn(const std::vector<std::string>& words) { return kvtest::StartTiedChild(KVS_PROGRAM_PATH, words); }

// The exit status, or -1 when the program did not end within 20 seconds
// (it is then killed).
int WaitExit(pid_t pid) {
  for (int i = 0; i < 2000; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// Connects once the program is listening (it starts in the background).
KvStatus ConnectWhenUp(const char* database, kvs_rpc_connection** handle) {
  KvStatus status = 0;
  for (int i = 0; i < 200; ++i) {
    status = kvs_connect(handle, "127.0.0.1", database, nullptr, nullptr, "kvsoper", 0, 0);
    if (status != STS_KVS_PMCONFAILED && status != STS_KVS_NOSUCHSERVER) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return status;
}

uint16_t FreePort() { return kvtest::FreeLoopbackPort(); }

std::string ReadFile(const std::string& path) {
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr char kSetpriv[] = "/usr/bin/setpriv";  // util-linux, on every Debian system

// The store that "initialize" leaves for a database of no objects, at `store`: its folder
// with an empty journal.
void MakeStoreAt(const std::string& store) {
  fs::create_directories(store);
  std::ofstream(store + "/kvstore.journal").close();
}

void MakeEmptyStore(const TestInstallation& installation, const std::string& database) {
  MakeStoreAt(installation.data_directory() + "/" + database + ".objects");
}

TEST(KvsProgramTest, ServesUntilAShutdownRequestAndLogsWhatItDoes) {
  TestInstallation installation;
  installation.WriteConfig("demo", false);
  const uint16_t port = FreePort();
  installation.Set("KVS_LOOKUP_PORT", std::to_string(port));
  PointClientsAt(&installation, port);
  const pid_t pid = Spawn({"kvs", "demo", "initialize"});
  ASSERT_GT(pid, 0);

  kvs_rpc_connection* handle = nullptr;
  ASSERT_EQ(ConnectWhenUp("demo", &handle), 1u);
  int32_t now = 0;
  EXPECT_EQ(kvs_time(&now), 1u);
  EXPECT_EQ(kvs_shutdown(2), 1u);
  EXPECT_EQ(WaitExit(pid), 0);
  EXPECT_EQ(kvs_disconnect(handle), 1u);
  EXPECT_EQ(kvs_connect(&handle, "127.0.0.1", "demo", nullptr, nullptr, "kvsoper", 0, 0),
            STS_KVS_PMCONFAILED);

  const std::string log = ReadFile(installation.log_path("demo"));
  EXPECT_NE(log.find("database DEMO, action initialize, process " + std::to_string(pid)), std::string::npos)
      << log;
  EXPECT_NE(log.find("Shutdown requested"), std::string::npos) << log;
  EXPECT_NE(log.find("Server of database DEMO stopped"), std::string::npos) << log;
}

TEST(KvsProgramTest, StopBySignalUnregistersFromThePortMonitor) {
  TestInstallation installation;
  installation.WriteConfig("demo", false);
  FakePortmon portmon;
  PointClientsAt(&installation, portmon.port());
  MakeEmptyStore(installation, "DEMO");
  const pid_t pid = Spawn({"kvs", "demo", "restart"});
  ASSERT_GT(pid, 0);
  kvs_rpc_connection* handle = nullptr;
  ASSERT_EQ(ConnectWhenUp("demo", &handle), 1u);
  EXPECT_EQ(kvs_disconnect(handle), 1u);

  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid), 0);
  EXPECT_EQ(portmon.unregistrations(), 1);
  EXPECT_EQ(kvs_connect(&handle, "127.0.0.1", "demo", nullptr, nullptr, "kvsoper", 0, 0),
            STS_KVS_NOSUCHSERVER);
}

// Initializing or destroying a database that a running server holds wipes
// nothing: the running server keeps its users and its objects.
TEST(KvsProgramTest, InitializeAndDestroyAreRefusedWhileTheDatabaseRuns) {
  TestInstallation installation;
  installation.WriteConfig("demo", false);
  FakePortmon portmon;
  PointClientsAt(&installation, portmon.port());
  const std::string users = installation.data_directory() + "/DEMO.users";
  std::ofstream(users) << "admin:2:\n";
  MakeEmptyStore(installation, "DEMO");
  const pid_t server = Spawn({"kvs", "demo", "start"});
  ASSERT_GT(server, 0);
  kvs_rpc_connection* handle = nullptr;
  ASSERT_EQ(ConnectWhenUp("demo", &handle), 1u);

  for (const char* action : {"initialize", "destroy"}) {
    SCOPED_TRACE(action);
    const pid_t pid = Spawn({"kvs", "demo", action});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitExit(pid), 1);
    EXPECT_EQ(ReadFile(users), "admin:2:\n");
  }
  int32_t now = 0;
  EXPECT_EQ(kvs_time(&now), 1u);
  EXPECT_EQ(kvs_shutdown(2), 1u);
  EXPECT_EQ(WaitExit(server), 0);
  EXPECT_EQ(kvs_disconnect(handle), 1u);
  const std::string log = ReadFile(installation.log_path("demo"));
  EXPECT_NE(log.find("database DEMO is in use by a running server: stop it first"), std::string::npos) << log;
}

// Whether any of the process's mappings is advised for huge pages.
bool HasHugePageAdvice(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/smaps");
  for (std::string line; std::getline(maps, line);) {
    if (line.rfind("VmFlags:", 0) == 0 && (line + " ").find(" hg ") != std::string::npos) return true;
  }
  return false;
}

// Where huge pages go only to memory advised for them, the server runs with its heap
// so advised, as the same process under the same name; a caller's own choice about
// huge pages is left alone.
TEST(KvsProgramTest, ServesWithAHugePageHeapKeepingTheCallersSettings) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocator takes no such setting";
#endif
  if (ReadFile("/sys/kernel/mm/transparent_hugepage/enabled").find("[madvise]") == std::string::npos) {
    GTEST_SKIP() << "huge pages are not given on advice here";
  }
  struct Case {
    std::string given;
    bool advised;
  };
  const Case cases[] = {
      {"glibc.malloc.tcache_count=7", true},
      {"glibc.malloc.hugetlb=0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    TestInstallation installation;
    installation.WriteConfig("demo", false);
    const uint16_t port = FreePort();
    installation.Set("KVS_LOOKUP_PORT", std::to_string(port));
    PointClientsAt(&installation, port);
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      if (std::string(*variable).rfind("GLIBC_TUNABLES=", 0) != 0) variables.push_back(*variable);
    }
    variables.push_back("GLIBC_TUNABLES=" + c.given);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const pid_t pid = kvtest::StartTiedChild(KVS_PROGRAM_PATH, {"kvs", "demo", "initialize"}, envp.data());
    ASSERT_GT(pid, 0);

    kvs_rpc_connection* handle = nullptr;
    ASSERT_EQ(ConnectWhenUp("demo", &handle), 1u);
    EXPECT_EQ(HasHugePageAdvice(pid), c.advised);
    EXPECT_EQ(ReadFile("/proc/" + std::to_string(pid) + "/comm"), "kvs\n");
    EXPECT_EQ(kvs_shutdown(2), 1u);
    EXPECT_EQ(WaitExit(pid), 0);
    EXPECT_EQ(kvs_disconnect(handle), 1u);
  }
}

TEST(KvsProgramTest, CommandLinesThatDoNotServe) {
  TestInstallation installation;
  installation.WriteConfig("demo", false);
  const std::string users = installation.data_directory() + "/DEMO.users";
  std::ofstream(users) << "admin:2:\n";

  struct Case {
    std::vector<std::string> words;
    int exit_status;
  };
  const Case cases[] = {
      {{"kvs"}, 1},
      {{"kvs", "demo"}, 1},
      {{"kvs", "demo", "explode"}, 1},
      {{"kvs", "missing", "start"}, 1},
      {{"kvs", "../demo", "start"}, 1},
      {{"kvs", "demo", "destroy"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.size() > 2 ? c.words[1] + " " + c.words[2] : "short command line");
    const pid_t pid = Spawn(c.words);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitExit(pid), c.exit_status);
  }
  EXPECT_FALSE(std::filesystem::exists(users));
  const std::string log = ReadFile(installation.log_path("demo"));
  EXPECT_NE(log.find("KVS-E-UNSUPPORTED"), std::string::npos) << log;
  EXPECT_NE(log.find("unknown action 'explode'"), std::string::npos) << log;
}

// A start serves the store an initialisation made, and nothing else: a store that is
// missing (a disk not mounted, a folder moved) or cannot be read is refused with status 1,
// the reason on standard error and in the log naming the store, and no folder is made in
// its place. Permissions are tested as another user (nobody) when the test runs as root,
// whom no permission stops.
TEST(KvsProgramTest, AStartRefusesAStoreThatIsMissingOrCannotBeRead) {
  using Prepare = void (*)(const std::string& data, const std::string& store);
  struct Case {
    const char* what;
    const char* action;
    Prepare prepare;
    std::string reason;  // what the message says of the store after its name; @ stands for the store
  };
  const std::string denied = std::string(": ") + std::strerror(EACCES);
  const Case cases[] = {
      {"data folder missing", "start", [](const std::string& data, const std::string&) { fs::remove_all(data); },
       "does not exist"},
      {"store folder missing", "restart", [](const std::string&, const std::string&) {}, "does not exist"},
      {"store folder moved", "start",
       [](const std::string&, const std::string& store) {
         MakeStoreAt(store);
         fs::rename(store, store + ".moved");
       },
       "does not exist"},
      {"store is a file", "start", [](const std::string&, const std::string& store) { std::ofstream(store) << "x"; },
       "is not a directory"},
      {"store folder empty", "start", [](const std::string&, const std::string& store) { fs::create_directory(store); },
       "holds no database (neither a snapshot nor a journal)"},
      {"store folder unreadable", "start",
       [](const std::string&, const std::string& store) {
         MakeStoreAt(store);
         fs::permissions(store, fs::perms::none);
       },
       "cannot be read" + denied},
      {"journal unreadable", "start",
       [](const std::string&, const std::string& store) {
         MakeStoreAt(store);
         fs::permissions(store + "/kvstore.journal", fs::perms::none);
       },
       "cannot be read: @/kvstore.journal" + denied},
      {"snapshot unreadable", "start",
       [](const std::string&, const std::string& store) {
         MakeStoreAt(store);
         std::ofstream(store + "/kvstore.snapshot") << "s";
         fs::permissions(store + "/kvstore.snapshot", fs::perms::none);
       },
       "cannot be read: @/kvstore.snapshot" + denied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestInstallation installation;
    installation.WriteConfig("demo", false);
    const std::string data = installation.data_directory();
    const std::string store = data + "/DEMO.objects";
    c.prepare(data, store);
    const std::string errors = installation.home() + "/kvs.err";
    std::vector<std::string> words = {"kvs", "demo", c.action};
    std::string program = KVS_PROGRAM_PATH;
    if (geteuid() == 0) {
      // The installation becomes nobody's, and nobody runs the server.
      for (const auto& entry : fs::recursive_directory_iterator(installation.home())) {
        ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
      }
      ASSERT_EQ(lchown(installation.home().c_str(), kNobody, kNobody), 0);
      words = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", KVS_PROGRAM_PATH, "demo", c.action};
      program = kSetpriv;
    }
    const pid_t pid = kvtest::StartTiedChild(program, words, nullptr, {"", "", errors});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitExit(pid), 1);
    std::string reason = c.reason;
    if (const size_t at = reason.find('@'); at != std::string::npos) reason.replace(at, 1, store);
    const std::string refusal = "the object store " + store + " of database DEMO " + reason +
                                "; a start serves an existing database only ('kvs demo initialize' makes a new, "
                                "empty one)";
    EXPECT_EQ(ReadFile(errors), "kvs: " + refusal + "\n");
    const std::string log = ReadFile(installation.log_path("demo"));
    EXPECT_NE(log.find("\n                " + refusal + "\n"), std::string::npos) << log;
    // Nothing was made in place of what is missing.
    if (std::string(c.what) == "data folder missing") EXPECT_FALSE(fs::exists(data));
    if (c.reason == "does not exist") EXPECT_FALSE(fs::exists(store));
    if (std::string(c.what) == "store folder empty") EXPECT_TRUE(fs::is_empty(store));
    std::error_code ignored;
    fs::permissions(store, fs::perms::owner_all, fs::perm_options::add, ignored);
  }
}

}  // namespace
}  // namespace kvs::testing

// The administration commands for servers, data files, raw partitions, connections,
// named versions and transactions, run as programs against the port monitor, the
// development server and (for starting servers) the server-management service.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "admin_data_support.h"
#include "kvbase/kvcrypt.h"
#include "kvrpc/kvs_ops.h"
#include "kvrpc/rpc.h"
#include "portmon_support.h"
#include "wait_for.h"

namespace admin_commands_test {

// The development server's program. The fixture starts it directly, the teardown passes the same
// path when it kills a leftover server, and the service test hands it to the service through
// KVS_EXEC_NAME.
const std::string kKvs = e2e::BuiltProgram("devserver/kvs");

// Outcome of one finished command. The status starts at -1, so a value nobody has filled in cannot
// be taken for the success status 0.
struct Result {
  int status = -1;
  std::string output;
};

// Runs a tool from tools/admin to its end and adds no credentials of its own. Pass the arguments
// through As() to act as the administrator, or spell out -p and -d to act as somebody else, as the
// tests with bob do.
Result Tool(const std::string& name, const std::vector<std::string>& args) {
  Result result;
  result.status = e2e::Run(e2e::BuiltProgram("tools/admin/" + name), args, &result.output);
  return result;
}

// Splits at each line feed and drops whatever follows the last one: "a\nb" gives one line, "a\n\n"
// gives "a" and an empty line, and an empty text gives none. A check of the number of lines
// therefore also fails when a tool forgets to end its last line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// One database "demo" on a port monitor; with security, the administrator admin
// (password "secret") and the writer bob (password "pw").
class AdminCommands : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(monitor_.ready) << e2e::ReadFile(monitor_.output_path); }
  // Needed besides server_, because a server started through the service manager has no Child
  // object here. ServerManagerRequests ends with such a server still running.
  void TearDown() override { e2e::KillServerOfLog(installation_.log() + "/demo.log", kKvs); }

  // The configuration and the administrator's settings must be in place before the server is
  // started, and security_ must be set before Connect, which reads it to decide whether to send a
  // name and password. The connection made here proves that the server answers; it is closed again
  // so that a test begins with no client of the fixture's.
  void StartServer(bool security, const char* action = "initialize") {
    installation_.WriteDatabaseConfig("demo", security);
    if (security) {
      installation_.Set("KVS_ADMIN_USER", "admin");
      installation_.Set("KVS_ADMIN_PASSWORD_HASH", kvs_crypt("secret", "secret"));
    }
    security_ = security;
    server_ = std::make_unique<e2e::Child>(kKvs, std::vector<std::string>{"demo", action},
                                           installation_.root() + "/kvs.out");
    kvs_rpc_connection* handle = nullptr;
    ASSERT_EQ(Connect(&handle, "admin", "secret"), 1u) << e2e::ReadFile(installation_.log() + "/demo.log");
    if (security) {
      // The call names no connection: it acts on the current one, which is the administrator's
      // just opened. That is why it stands before the disconnect.
      EXPECT_EQ(kvs_add_user("bob", 1, "pw"), 1u);
    }
    kvs_disconnect(handle);
  }

  // For a test that goes on to start another server on the same data. The exit status 0 is part of
  // the check: the server must end in good order on SIGTERM, not merely disappear.
  void StopServer() {
    ASSERT_NE(server_, nullptr);
    EXPECT_EQ(server_->StopWith(SIGTERM, 10000), 0);
    server_.reset();
  }

  // One attempt to connect; its status.
  KvStatus ConnectOnce(kvs_rpc_connection** handle, const char* user, const char* password) {
    // Without security the name and password are dropped here, so callers may pass them in either
    // mode. The client name "kvsoper" matters as well: a pre-initialised server accepts it but
    // refuses "kvsbase".
    return kvs_connect(handle, "127.0.0.1", "demo", security_ ? user : nullptr, security_ ? password : nullptr,
                       "kvsoper", 0, 0);
  }
  // Connects once the server is up.
  KvStatus Connect(kvs_rpc_connection** handle, const char* user, const char* password) {
    KvStatus status = 0;
    // Only STS_KVS_NOSUCHSERVER is worth another attempt; a refused password, for example, comes
    // back at once. The result of the wait is not looked at, because after a timeout the status
    // still says that there is no server and the caller's check on it fails.
    kvtest::WaitFor([&] {
      status = ConnectOnce(handle, user, password);
      return status != STS_KVS_NOSUCHSERVER;
    });
    return status;
  }
  // True once the server is gone: a connection is refused as to no server.
  bool ServerGone() {
    return kvtest::WaitFor([&] {
      kvs_rpc_connection* handle = nullptr;
      const KvStatus status = ConnectOnce(&handle, nullptr, nullptr);
      // An attempt that succeeds is a real client of the server still running, so it is closed
      // before the next one. Any status other than STS_KVS_NOSUCHSERVER, a refusal for lack of a
      // password included, counts as the server still being there.
      if (status == 1u) kvs_disconnect(handle);
      return status == STS_KVS_NOSUCHSERVER;
    });
  }

  // The arguments of a command run by the administrator.
  std::vector<std::string> As(const std::vector<std::string>& args) const {
    // The connection options come before the command word: As({"info"}) gives -ddemo info without
    // security and -psecret -dadmin:demo info with it.
    std::vector<std::string> all;
    if (security_) all.push_back("-psecret");
    all.push_back(security_ ? "-dadmin:demo" : "-ddemo");
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }

  // The order of these members matters. monitor_ is built from installation_, so the installation
  // is declared first; destruction runs the other way round and ends server_ before the monitor
  // and the installation it relies on.
  e2e::Installation installation_;
  e2e::Monitor monitor_{installation_};
  // Null until StartServer, and in tests that need no server or leave starting it to the service
  // manager. Tests reset it once the server has ended.
  std::unique_ptr<e2e::Child> server_;
  // Whether the running server asks for a name and password. StartServer sets it; ConnectOnce and
  // As follow it.
  bool security_ = false;
};

TEST_F(AdminCommands, ServerInfoListCollectAndRotate) {
  StartServer(false);
  Result info = Tool("kv_server", As({"info"}));
  ASSERT_EQ(info.status, 0) << info.output;
  const std::vector<std::string> lines = Lines(info.output);
  const char* const labels[] = {"Database: demo",   "Current Time: ",        "Server version: 7.0.9",
                                "Datafile version: ", "Page Size: 8192",     "Transaction Enabled: yes",
                                "Last Backup Time: ", "Max Collect Time: 0"};
  // Must stop the test on failure, since the loop below indexes eight lines. There rfind(label, 0)
  // == 0 is a test for a prefix, as the times that follow some of the labels differ from run to
  // run.
  ASSERT_EQ(lines.size(), 8u) << info.output;
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(lines[i].rfind(labels[i], 0), 0u) << lines[i];
  EXPECT_EQ(Tool("kv_server", As({"info", "-V", "-p"})).output, "7.0.9\n8192\n");

  Result list = Tool("kv_server", {"list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.output.find("1 transport(s), 1 server(s)\n"), std::string::npos) << list.output;
  EXPECT_TRUE(std::regex_search(list.output, std::regex("\nDEMO +X +\n"))) << list.output;

  Result bad_level = Tool("kv_server", As({"collect", "-l", "3"}));
  EXPECT_EQ(bad_level.status, 1);
  EXPECT_EQ(bad_level.output, "Invalid level value.\n");

  // A collect keeps the named times and refuses unnamed ones before it.
  kvs_rpc_connection* handle = nullptr;
  ASSERT_EQ(Connect(&handle, nullptr, nullptr), 1u);
  // Three times are declared in turn: "keep" stays named, "gone" loses its name again, and "later"
  // is a named time after both. The collect then has a time it must keep and one it may give up.
  int32_t named = 0;
  int32_t unnamed = 0;
  ASSERT_EQ(kvs_stime_declare("keep", 4, &named, 0, nullptr), 1u);
  ASSERT_EQ(kvs_stime_declare("gone", 4, &unnamed, 0, nullptr), 1u);
  ASSERT_EQ(kvs_stime_undeclare("gone", 4, static_cast<uint32_t>(-1), nullptr), 1u);
  ASSERT_EQ(kvs_stime_declare("later", 5, nullptr, 0, nullptr), 1u);
  EXPECT_EQ(Tool("kv_server", As({"-s", "collect", "-l", "1"})).status, 0);
  int32_t collected = 0;
  ASSERT_EQ(kvs_max_collect_time(&collected), 1u);
  // Shows that the collect really went past the unnamed time, so that the refusal checked below
  // has its cause in the collect.
  EXPECT_GT(collected, unnamed);
  EXPECT_EQ(Tool("kv_server", As({"info", "-c"})).output, std::to_string(collected) + "\n");
  // The call takes the time through a pointer, so it gets a copy and the declared values stay as
  // they were for the later checks.
  int32_t asked = named;
  EXPECT_EQ(kvs_qtran_start(&asked), 1u);
  EXPECT_EQ(kvs_qtran_end(), 1u);
  asked = unnamed;
  // Both sides are given severity 0, so the comparison is about which condition was reported and
  // not how severe it was.
  EXPECT_EQ(KV_STS_WITH_SEV(kvs_qtran_start(&asked), 0), KV_STS_WITH_SEV(STS_KVS_INACCLTIME, 0));
  kvs_disconnect(handle);

  EXPECT_EQ(Tool("kv_server", As({"autocollect", "-d"})).status, 0);
  EXPECT_EQ(Tool("kv_server", As({"rotate"})).status, 0);
  // Rotation has two visible halves: the old log is found under the name ending in _1, and a log
  // under the usual name says that it was newly started.
  EXPECT_TRUE(std::filesystem::exists(installation_.log() + "/demo.log_1"));
  EXPECT_NE(e2e::ReadFile(installation_.log() + "/demo.log").find("New log file started"), std::string::npos);
}

TEST_F(AdminCommands, StopWithClientsNeedsForce) {
  StartServer(false);
  kvs_rpc_connection* handle = nullptr;
  // This open connection is the client that makes the plain stop fail. It is kept until the forced
  // stop has ended the server; closing it earlier would leave nothing to refuse.
  ASSERT_EQ(Connect(&handle, nullptr, nullptr), 1u);
  Result refused = Tool("kv_server", As({"stop"}));
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("NONEXCLUSIVE"), std::string::npos) << refused.output;
  EXPECT_EQ(Tool("kv_server", As({"stop", "-f"})).status, 0);
  EXPECT_EQ(server_->Wait(10000), 0);
  server_.reset();
  kvs_disconnect(handle);
}

TEST_F(AdminCommands, ServerManagerRequests) {
  // StartServer is not used in this test, since the service has to start the server; the
  // configuration it would have written is written here.
  installation_.WriteDatabaseConfig("demo", false);
  // Without the service the request fails and says why.
  Result alone = Tool("kv_server", {"-ddemo", "start"});
  EXPECT_EQ(alone.status, 1);
  EXPECT_NE(alone.output.find("not running"), std::string::npos) << alone.output;
  EXPECT_EQ(Tool("kv_server", {"start"}).output, "missing database name\n");

  const std::string kvsm = e2e::BuiltProgram("services/portmon/kv_kvsm");
  {
    // A service that cannot start the server answers a status that prints with its text.
    installation_.Set("KVS_EXEC_NAME", installation_.root() + "/no-such-kvs");
    e2e::Child failing(kvsm, {"-console"}, installation_.root() + "/kvsm-failing.out");
    Result refused;
    // The service needs a moment to come up, and until then the tool says "not running". The first
    // other answer ends the wait and stays in `refused` for the checks that follow.
    ASSERT_TRUE(kvtest::WaitFor([&] {
      refused = Tool("kv_server", {"-ddemo", "start"});
      return refused.output.find("not running") == std::string::npos;
    }));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("KVSM-E-FORKFAILED, KORVANE server failed to start\n"), std::string::npos)
        << refused.output;
    // The failing service must be gone before the next one starts with the right program path;
    // otherwise a request could still reach the one that cannot start a server.
    EXPECT_EQ(failing.StopWith(SIGTERM, 30000), 0);
  }
  installation_.Set("KVS_EXEC_NAME", kKvs);
  e2e::Child service(kvsm, {"-console"}, installation_.root() + "/kvsm.out");
  // A database that was never initialised is not served as an empty one: the server
  // refuses to start, its log says why, and a start that waits reports the failure.
  ASSERT_TRUE(kvtest::WaitFor([] { return Tool("kv_server", {"-ddemo", "start"}).status == 0; }));
  const std::string store = installation_.root() + "/data/DEMO.objects";
  const std::string refusal = "the object store " + store + " of database DEMO does not exist; a start serves an "
                              "existing database only ('kvs demo initialize' makes a new, empty one)";
  const std::string log = installation_.log() + "/demo.log";
  ASSERT_TRUE(kvtest::WaitFor([&] { return e2e::HasLineEndingWith(e2e::ReadFile(log), refusal); }))
      << e2e::ReadFile(log);
  Result waited = Tool("kv_server", {"-s", "-ddemo", "start"});
  EXPECT_EQ(waited.status, 1);
  EXPECT_NE(waited.output.find("NOSUCHSERVER"), std::string::npos) << waited.output;
  // The refused start must leave no store behind: a later start would find it and serve an empty
  // database as if it were an existing one.
  EXPECT_FALSE(std::filesystem::exists(store));
  // This makes the store that the plain start at the end of the test depends on.
  ASSERT_TRUE(kvtest::WaitFor([] { return Tool("kv_server", {"-ddemo", "initialize"}).status == 0; }));
  kvs_rpc_connection* handle = nullptr;
  ASSERT_EQ(Connect(&handle, nullptr, nullptr), 1u);
  kvs_disconnect(handle);
  EXPECT_EQ(Tool("kv_server", {"-ddemo", "stop"}).status, 0);
  // The stop command's success is not taken as proof that the server has ended. Without this wait
  // the next Connect could reach the old server and pass for the wrong reason.
  ASSERT_TRUE(ServerGone());

  // Pre-initialised, the server admits the operator surface only.
  EXPECT_EQ(Tool("kv_server", {"-ddemo", "prerestore"}).status, 0);
  ASSERT_EQ(Connect(&handle, nullptr, nullptr), 1u);
  kvs_disconnect(handle);
  // The same connection under another client name. The helper's "kvsoper" was admitted just
  // before, so it is the client name that decides here.
  EXPECT_EQ(kvs_connect(&handle, "127.0.0.1", "demo", nullptr, nullptr, "kvsbase", 0, 0), STS_KVS_SERVERPREINITED);
  EXPECT_EQ(Tool("kv_server", {"-ddemo", "stop"}).status, 0);
  ASSERT_TRUE(ServerGone());

  EXPECT_EQ(Tool("kv_server", {"-ddemo", "start"}).status, 0);
  ASSERT_EQ(Connect(&handle, nullptr, nullptr), 1u);
  kvs_disconnect(handle);
}

TEST_F(AdminCommands, DataFilesOutliveARestart) {
  StartServer(false);
  const std::string data = installation_.root() + "/data/";
  EXPECT_EQ(Tool("kv_file", As({"add", "-f", data + "extra.dat", "-m", data + "extra.mirror", "-s", "4M"})).status, 0);
  // 4u << 20 is 4194304 bytes, the 4M asked for; the mirror must have the same size as the file it
  // doubles.
  EXPECT_EQ(std::filesystem::file_size(data + "extra.dat"), 4u << 20);
  EXPECT_EQ(std::filesystem::file_size(data + "extra.mirror"), 4u << 20);
  EXPECT_EQ(Tool("kv_file", As({"-a", "add", "-f", data + "more.dat", "-s", "4096"})).status, 0);
  // Refused: a file listed already, and one too small to hold the least number of pages.
  for (const char* size : {"4M", "64"}) {
    // The first character of the size picks both the file and the expected error: "4M" goes to
    // more.dat, already listed, and gives FILEEXISTS; "64" goes to the new tiny.dat and gives
    // INVFILESPACE.
    Result refused = Tool("kv_file", As({"add", "-f", data + (size[0] == '4' ? "more.dat" : "tiny.dat"), "-s", size}));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find(size[0] == '4' ? "FILEEXISTS" : "INVFILESPACE"), std::string::npos) << refused.output;
  }
  EXPECT_FALSE(std::filesystem::exists(data + "tiny.dat"));
  EXPECT_EQ(Tool("kv_file", As({"extend", "-f", data + "extra.dat", "-s", "5M"})).status, 0);
  EXPECT_EQ(std::filesystem::file_size(data + "extra.dat"), 5u << 20);
  EXPECT_EQ(Tool("kv_file", As({"remove", "-f", data + "more.dat"})).status, 0);
  EXPECT_FALSE(std::filesystem::exists(data + "more.dat"));
  // The first file holds the store's data: it stays.
  EXPECT_EQ(Tool("kv_file", As({"remove", "-f", data + "demo.dat"})).status, 1);
  EXPECT_EQ(Tool("kv_file", As({"add", "-f", data + "x.dat"})).output,
            "usage: add -f <file> [-m <mirror file>] -s <size>\n");

  StopServer();
  // The action is "start", not "initialize", which makes a new, empty database. The listing below
  // thus shows what outlived the stop.
  server_ = std::make_unique<e2e::Child>(kKvs, std::vector<std::string>{"demo", "start"},
                                         installation_.root() + "/kvs.out");
  kvs_rpc_connection* handle = nullptr;
  ASSERT_EQ(Connect(&handle, nullptr, nullptr), 1u) << e2e::ReadFile(installation_.root() + "/kvs.out");
  kvs_disconnect(handle);
  Result list = Tool("kv_file", As({"list", "-m"}));
  ASSERT_EQ(list.status, 0) << list.output;
  const std::vector<std::string> lines = Lines(list.output);
  // Six lines: the title, the column headings, demo.dat, extra.dat, an empty line and the total.
  // The removed more.dat must not come back with the restart.
  ASSERT_EQ(lines.size(), 6u) << list.output;
  EXPECT_EQ(lines[0].rfind("List of files for database demo at time ", 0), 0u);
  EXPECT_EQ(lines[1], " ID:FILE                                      :   SIZE  M:   USED  M:   FREE  M:");
  EXPECT_TRUE(std::regex_match(lines[2], std::regex("  1:.{42}: +4: +0: +4:"))) << lines[2];
  char row[128];
  // Builds the expected row in the tool's own layout: the name padded to 42 characters, then size,
  // used and free in ten columns each. After the extension to 5M with nothing stored in the file
  // that is 5, 0 and 5.
  std::snprintf(row, sizeof row, "  2:%-42s:%10.0f:%10.0f:%10.0f:", (data + "extra.dat").c_str(), 5.0, 0.0, 5.0);
  EXPECT_EQ(lines[3], row);
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5].rfind("  2:Total   ", 0), 0u);

  Result graph = Tool("kv_file", As({"-q", "list", "-%", "-p"}));
  const std::vector<std::string> graph_lines = Lines(graph.output);
  // One line fewer than before because -q leaves out the title, so extra.dat moves from index 3 to
  // 2. With -% its size counts as 100, of which 0 are used and 100 free.
  ASSERT_EQ(graph_lines.size(), 5u) << graph.output;
  std::snprintf(row, sizeof row, "  2:%-42s:%10.0f:%10.0f:%10.0f:%s", (data + "extra.dat").c_str(), 100.0, 0.0,
                100.0, "........................:");
  EXPECT_EQ(graph_lines[2], row);
}

// The development server's store outgrows its only data file: the file shows more used
// than its size, and no free space rather than a negative one.
TEST_F(AdminCommands, AnOutgrownFileShowsNoNegativeFreeSpace) {
  StartServer(false);
  std::unique_ptr<kvtest::RawRpcClient> client = e2e::OpenObjectSession(installation_.port(), "DEMO");
  ASSERT_NE(client, nullptr);
  // 90 objects of 60000 bytes make 5400000 bytes, against the file's 4194304, so the used column
  // must exceed the size in either unit.
  ASSERT_EQ(e2e::CommitObjects(*client, 90, 60000, 1).size(), 90u);  // about 5 MB in a 4 MB file
  client.reset();
  for (const char* unit : {"-%", "-k"}) {
    SCOPED_TRACE(unit);
    Result list = Tool("kv_file", As({"-q", "list", unit}));
    ASSERT_EQ(list.status, 0) << list.output;
    const std::vector<std::string> lines = Lines(list.output);
    ASSERT_EQ(lines.size(), 4u) << list.output;
    std::smatch row;
    // The pattern admits a minus sign in the free column on purpose: a negative value still
    // matches the row and then fails the check for "0", which shows the number.
    ASSERT_TRUE(std::regex_match(lines[1], row, std::regex("  1:.{42}: *([0-9]+): *([0-9]+): *(-?[0-9]+):")))
        << lines[1];
    EXPECT_GT(std::stol(row[2]), std::stol(row[1]));
    EXPECT_EQ(row[3], "0");
  }
}

TEST_F(AdminCommands, RawPartitions) {
  const std::string devices = installation_.root() + "/devices";
  std::filesystem::create_directories(devices);
  // Sets the directory that devices must lie in. An ordinary file of 4096 zero bytes stands for
  // the partition, and a like file beside the directory serves to show that a path leading out of
  // it is refused. No server is started.
  installation_.Set("KORVANE_RAWDEV_ROOT", devices);
  const std::string device = devices + "/part1";
  std::ofstream(device) << std::string(4096, '\0');
  std::ofstream(installation_.root() + "/outside") << std::string(4096, '\0');

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string expected;  // found in the output
  };
  // The order matters, as each command finds the partition as the earlier ones left it:
  // undeclared, then free, then reserved by SALES. Allocating it again for "sales" succeeds
  // because the case of the name does not count, while OTHER is refused. The path with ".." begins
  // with the right directory but leads to the existing file outside it.
  const Case cases[] = {
      {{"info", "-f", device}, 1, "CFG-F-NOTAVALIDPART, The specified partition is not declared for KVS"},
      {{"init", "-f", device}, 0, "Operation Completed"},
      {{"info", "-f", device}, 0, device + " partition is free"},
      {{"alloc", "-f", device, "-d", "SALES"}, 0, ""},
      {{"alloc", "-f", device, "-d", "sales"}, 0, ""},
      {{"info", "-f", device}, 0, device + " partition is reserved by SALES"},
      {{"alloc", "-f", device, "-d", "OTHER"}, 1, "CFG-F-NOTAFREEPART"},
      {{"dealloc", "-f", device}, 0, "Operation Completed"},
      {{"info", "-f", "E:"}, 1, "CFG-F-NOTADEVICE, Invalid device name"},
      {{"info", "-f", installation_.root() + "/outside"}, 1, "CFG-F-NOTADEVICE"},
      {{"info", "-f", devices + "/../outside"}, 1, "CFG-F-NOTADEVICE"},
      {{"info"}, 1, "Error:missing raw device name: "},
      {{"alloc", "-f", device}, 1, "Error:missing argument: Use "},
  };
  for (const Case& c : cases) {
    Result result = Tool("kv_partition", c.args);
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 2 ? c.args[2] : ""));
    EXPECT_EQ(result.status, c.status) << result.output;
    // An empty expected text is found in any output, so for the two successful alloc cases only
    // the status is checked.
    EXPECT_NE(result.output.find(c.expected), std::string::npos) << result.output;
  }
}

TEST_F(AdminCommands, ConnectionsListedAndCutOff) {
  StartServer(true);
  kvs_rpc_connection* bob = nullptr;
  ASSERT_EQ(Connect(&bob, "bob", "pw"), 1u);
  int32_t tid = 0;
  ASSERT_EQ(kvs_tran_start(0, &tid, 0), 1u);

  Result list = Tool("kv_connection", As({"list"}));
  ASSERT_EQ(list.status, 0) << list.output;
  // The two connections are bob's and the tool's own as the administrator; the one StartServer
  // opened is closed already.
  EXPECT_EQ(list.output.rfind("2 connections:\nNODE\t\t\tUSER\t\tPID\tCALLS\tTRANID\tBLOCKED\t\tFUNCTION\n", 0), 0u)
      << list.output;
  // bob's connection is held by the test itself, so the PID column must show this process.
  const std::string bob_row = "\t\t\tbob\t\t" + std::to_string(getpid()) + "\t";
  EXPECT_NE(list.output.find(bob_row), std::string::npos) << list.output;
  EXPECT_TRUE(std::regex_search(list.output, std::regex("\tbob\t\t[0-9]+\t[0-9]+\t" + std::to_string(tid) + "\t\t\t\n")))
      << list.output;

  // Selectors that select nothing are refused before anything is sent.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"kill"}, {"kill", "-t", "abc"}, {"kill", "-p", "0"}, {"kill", "-u", ""}}) {
    Result refused = Tool("kv_connection", As(args));
    EXPECT_EQ(refused.status, 1) << refused.output;
  }
  // bob may not end the administrator's clients.
  Result denied = Tool("kv_connection", {"-ppw", "-dbob:demo", "kill", "-u", "admin"});
  EXPECT_EQ(denied.status, 1);
  EXPECT_NE(denied.output.find("OPDENIED"), std::string::npos) << denied.output;

  EXPECT_EQ(Tool("kv_connection", As({"kill", "-u", "bob"})).status, 0);
  kvs_rpc_connection* admin = nullptr;
  ASSERT_EQ(Connect(&admin, "admin", "secret"), 1u);
  // The enumeration starts from 0, and 0 coming back means that no transaction is active. It is
  // polled, since the kill command's return does not prove that bob's transaction has ended yet.
  // The administrator has started none that could be mistaken for it.
  EXPECT_TRUE(kvtest::WaitFor([] {
    int32_t next = 0;
    return kvs_tran_enum_active(&next) == 1u && next == 0;
  })) << "bob's transaction still runs";
  kvs_disconnect(admin);
  // Calls act on the current connection, so bob's has to be selected again after the
  // administrator's was used. Even a harmless question for the time must now fail, because the
  // server has cut the connection.
  kvs_rpc_set_handle(bob);
  int32_t now = 0;
  EXPECT_FALSE(KV_STS_SUCCESS(kvs_time(&now)));
  kvs_disconnect(bob);
}

TEST_F(AdminCommands, NamedVersions) {
  StartServer(false);
  Result declared = Tool("kv_version", As({"-v", "declare", "-n", "first"}));
  ASSERT_EQ(declared.status, 0) << declared.output;
  std::smatch bound;
  // Captures the logical time printed for "first", so that the listing can be checked against the
  // very same number.
  ASSERT_TRUE(std::regex_match(declared.output, bound, std::regex("first bound to logical time ([0-9]+)\n")));
  ASSERT_EQ(Tool("kv_version", As({"tag", "-n", "second"})).status, 0);
  EXPECT_EQ(Tool("kv_version", As({"declare"})).output, "Error: Not tag name specified\n");

  Result list = Tool("kv_version", As({"list"}));
  std::vector<std::string> lines = Lines(list.output);
  ASSERT_EQ(lines.size(), 3u) << list.output;
  EXPECT_EQ(lines[0].rfind("Current Logical Time :", 0), 0u);
  EXPECT_EQ(lines[1], bound[1].str() + "\tfirst");
  EXPECT_TRUE(std::regex_match(lines[2], std::regex("[0-9]+\tsecond")));
  const std::string second_time = lines[2].substr(0, lines[2].find('\t'));
  // Names bound before the given time.
  EXPECT_EQ(Lines(Tool("kv_version", As({"list", "-s", second_time})).output).size(), 2u);

  EXPECT_EQ(Tool("kv_version", As({"drop", "-n", "first"})).status, 0);
  ASSERT_EQ(Tool("kv_version", As({"declare", "-n", "third"})).status, 0);
  EXPECT_EQ(Lines(Tool("kv_version", As({"list"})).output).size(), 3u);
  // Without -n the command drops every name that is left, here "second" and "third", and the
  // listing shrinks from three lines to its heading.
  EXPECT_EQ(Tool("kv_version", As({"drop"})).status, 0);
  EXPECT_EQ(Lines(Tool("kv_version", As({"list"})).output).size(), 1u);
}

// A user name one character longer than its field holds is refused by every program,
// before it asks for a password or connects: cut to 31 characters it would be the name of
// the user u...u below, whose password it is given.
TEST_F(AdminCommands, EveryProgramRefusesAUserNameTooLongForItsField) {
  StartServer(true);
  const std::string user(31, 'u');
  kvs_rpc_connection* admin = nullptr;
  ASSERT_EQ(Connect(&admin, "admin", "secret"), 1u);
  ASSERT_EQ(kvs_add_user(user.c_str(), 1, "pw"), 1u);
  kvs_disconnect(admin);
  // Gives a password to the programs whose command lines below carry none. A program that cut the
  // name to 31 characters could then log in as the existing user, and the test would notice.
  installation_.Set("KORVANE_PASSWORD", "pw");
  const std::string longer = user + "Z";
  const std::string file = installation_.root() + "/out";
  // The runs cover the ways the programs take a user name: before the colon in -d, joined to the
  // option or apart from it, and in a separate -u.
  const struct {
    std::string program;
    std::vector<std::string> args;
  } runs[] = {
      {"tools/admin/kv_version", {"-ppw", "-d" + longer + ":demo", "declare", "-n", "late"}},
      {"tools/admin/kv_server", {"-ppw", "-d" + longer + ":demo", "info"}},
      {"tools/admin/sqltool/kv_sql", {"-d", longer + ":demo", "-p", "pw"}},
      {"tools/schema/kv_sdl", {"-d", longer + ":demo", "export", "-odl", file}},
      {"tools/schema/kv_odl", {"-d", "demo", "-u", longer, "-odl", file}},
      {"interchange/csv/kv_dts", {"-d", longer + ":demo", "export", file, "-sql", "SELECT c FROM KvClass c"}},
      {"interchange/xml/kv_xml", {"-d", "demo", "-u", longer, "-xml", file, "-full"}},
  };
  for (const auto& run : runs) {
    std::string output;
    const int status = e2e::Run(e2e::BuiltProgram(run.program), run.args, &output);
    EXPECT_NE(status, 0) << run.program << ": " << output;
    // Compares the first line with its line feed. If the output has no line feed, npos + 1 wraps
    // to 0, the piece is empty and the check fails, as it should.
    EXPECT_EQ(output.substr(0, output.find('\n') + 1), "Error: user name longer than 31 characters: " + longer + "\n")
        << run.program << ": " << output;
  }
  EXPECT_FALSE(std::filesystem::exists(file));
  // Nothing was done as the user the name begins with.
  ASSERT_EQ(Connect(&admin, "admin", "secret"), 1u);
  int32_t time = 0;
  // "late" is the name the kv_version run tried to declare; its absence shows that the command did
  // not act under the shortened name.
  EXPECT_EQ(KV_STS_WITH_SEV(kvs_stime_lookup("late", 4, &time), 0), KV_STS_WITH_SEV(STS_KVS_NOSUCHSTIME, 0));
  kvs_disconnect(admin);
}

TEST_F(AdminCommands, TransactionsDescribedAbortedAndDisabled) {
  StartServer(true);
  kvs_rpc_connection* admin = nullptr;
  ASSERT_EQ(Connect(&admin, "admin", "secret"), 1u);
  int32_t admin_tid = 0;
  // The order sets up who owns what: this transaction starts while the administrator's connection
  // is current. Connecting as bob then makes his the current one, so the next transaction is his
  // and the abort that follows is tried as bob.
  ASSERT_EQ(kvs_tran_start(0, &admin_tid, 0), 1u);
  kvs_rpc_connection* bob = nullptr;
  ASSERT_EQ(Connect(&bob, "bob", "pw"), 1u);
  int32_t tid = 0;
  ASSERT_EQ(kvs_tran_start(0, &tid, 0), 1u);
  // Another client's transaction is an administrator's to end.
  EXPECT_EQ(kvs_tran_abort(static_cast<uint32_t>(admin_tid)), STS_KVS_OPDENIED);

  Result list = Tool("kv_transaction", As({"list"}));
  ASSERT_EQ(list.status, 0) << list.output;
  EXPECT_NE(list.output.find("TID\tHOST             USER             PID\n"), std::string::npos);
  char user_and_pid[64];
  std::snprintf(user_and_pid, sizeof user_and_pid, " %-16s %d\n", "bob", static_cast<int>(getpid()));
  // The row is the transaction number, a tab, 16 characters of host that may be anything, the user
  // padded to 16, and the PID, which is this process since it holds bob's connection.
  EXPECT_TRUE(std::regex_search(list.output, std::regex("\n" + std::to_string(tid) + "\t[^\n]{16}" +
                                                         std::string(user_and_pid))))
      << list.output;

  Result described = Tool("kv_transaction", As({"describe", "-t", std::to_string(tid)}));
  ASSERT_EQ(described.status, 0) << described.output;
  EXPECT_NE(described.output.find("\n       Database: demo\n Transaction Id: " + std::to_string(tid) + "\n"),
            std::string::npos)
      << described.output;
  EXPECT_NE(described.output.find("\n       username: bob\n"), std::string::npos);
  EXPECT_EQ(Tool("kv_transaction", As({"describe", "-t", "0"})).output, "Error:argument missing: -t <tid>\n");

  Result denied = Tool("kv_transaction", {"-ppw", "-dbob:demo", "abort", "-t", std::to_string(admin_tid)});
  EXPECT_EQ(denied.status, 1);
  EXPECT_EQ(Tool("kv_transaction", As({"abort", "-t", std::to_string(tid)})).status, 0);
  kvs_rpc_set_handle(bob);
  // The administrator's abort has already ended the transaction, so its owner's commit finds no
  // such number.
  EXPECT_EQ(kvs_tran_commit(static_cast<uint32_t>(tid), nullptr), STS_KVS_INVTRANID);

  EXPECT_EQ(Tool("kv_transaction", As({"disable"})).status, 0);
  // Disabling is checked from bob's open connection: clients already connected are refused new
  // transactions too. After enable the same connection can start one again.
  EXPECT_EQ(KV_STS_WITH_SEV(kvs_tran_start(0, &tid, 0), 0), KV_STS_WITH_SEV(STS_KVS_TRANDISABLED, 0));
  EXPECT_EQ(Tool("kv_server", As({"info", "-e"})).output, "0\n");
  EXPECT_EQ(Tool("kv_transaction", As({"enable"})).status, 0);
  EXPECT_EQ(kvs_tran_start(0, &tid, 0), 1u);
  kvs_disconnect(bob);
  kvs_rpc_set_handle(admin);
  kvs_disconnect(admin);
}

}  // namespace admin_commands_test

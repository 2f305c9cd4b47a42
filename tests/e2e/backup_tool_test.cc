// kv_backup against the development server and the real port monitor: a full backup
// on two volumes, an incremental one, then a restore into a pre-initialised server
// that brings back exactly what the backups held; damaged or foreign backups change
// nothing, and a backup cut short by a killed server never restores.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "admin_data_support.h"
#include "kvrpc/kvs_ops.h"
#include "kvrpc/rpc.h"
#include "portmon_support.h"
#include "wait_for.h"

namespace backup_tool_test {

namespace fs = std::filesystem;

const std::string kKvs = e2e::BuiltProgram("devserver/kvs");
const std::string kBackup = e2e::BuiltProgram("tools/admin/backup/kv_backup");
constexpr uint32_t kSize = 900;  // attribute bytes of each object

class BackupToolE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(monitor_.ready) << e2e::ReadFile(monitor_.output_path);
    installation_.WriteDatabaseConfig("demo", false);
    volumes_ = installation_.root() + "/volumes";
    fs::create_directories(volumes_);
  }

  void StartServer(const char* action) {
    server_.reset();
    server_ = std::make_unique<e2e::Child>(kKvs, std::vector<std::string>{"demo", action},
                                           installation_.root() + "/kvs.out");
  }

  // Stops the server by request and waits until it is gone from the monitor.
  void StopServer() {
    kvs_rpc_connection* handle = nullptr;
    ASSERT_EQ(kvs_connect(&handle, "127.0.0.1", "demo", nullptr, nullptr, "kvsoper", 0, 0), 1u);
    EXPECT_EQ(kvs_shutdown(3), 1u);
    kvs_disconnect(handle);
    EXPECT_EQ(server_->Wait(20000), 0) << Log();
  }

  // Runs kv_backup on the database; its exit status, its output in *output.
  int Backup(std::vector<std::string> args, std::string* output) {
    args.insert(args.begin(), {"-d", "demo@127.0.0.1"});
    return e2e::Run(kBackup, args, output);
  }

  // Waits until the server has registered with the monitor.
  bool Registered() {
    return kvtest::WaitFor([this] { return kvtest::ServerPortFromMonitor(installation_.port(), "DEMO") != 0; });
  }

  std::unique_ptr<kvtest::RawRpcClient> Session() { return e2e::OpenObjectSession(installation_.port(), "DEMO"); }

  // Name, size and change time of each file of the database's object store.
  std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> StoreFiles() {
    std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> files;
    for (const auto& entry : fs::directory_iterator(installation_.root() + "/data")) {
      if (!entry.is_directory()) continue;
      for (const auto& file : fs::directory_iterator(entry.path())) {
        files[file.path().string()] = {file.file_size(), file.last_write_time()};
      }
    }
    return files;
  }

  std::string Log() const { return e2e::ReadFile(installation_.log() + "/demo.log"); }

  e2e::Installation installation_;
  e2e::Monitor monitor_{installation_};
  std::unique_ptr<e2e::Child> server_;
  std::string volumes_;
};

TEST_F(BackupToolE2e, FullOnTwoVolumesThenIncrementalRestoreEveryObject) {
  StartServer("initialize");
  std::unique_ptr<kvtest::RawRpcClient> client = Session();
  ASSERT_NE(client, nullptr) << Log();
  const std::vector<uint32_t> first = e2e::CommitObjects(*client, 60, kSize, 1);
  ASSERT_EQ(first.size(), 60u);

  std::string out;
  ASSERT_EQ(Backup({"start", "-f"}, &out), 0) << out;
  EXPECT_NE(out.find(" Kbytes to Backup\n"), std::string::npos) << out;
  // Commits go on while the backup runs; they belong to the next backup.
  const std::vector<uint32_t> during = e2e::CommitObjects(*client, 10, kSize, 2);
  ASSERT_EQ(during.size(), 10u);
  // The first volume takes what 32 KB hold; the rest goes to a file of its own.
  ASSERT_EQ(Backup({"write", "-f", volumes_, "-s", "32"}, &out), 0) << out;
  EXPECT_NE(out.find("continue "), std::string::npos) << out;
  EXPECT_NE(out.find(" Kbytes\n"), std::string::npos) << out;
  // New files only: a file that exists is never written over.
  const std::string taken = installation_.root() + "/taken.bak";
  std::ofstream(taken) << "keep";
  EXPECT_EQ(Backup({"write", "-f", taken, "-s", "1M"}, &out), 1);
  EXPECT_NE(out.find("DUPBACKUP"), std::string::npos) << out;
  EXPECT_EQ(e2e::ReadFile(taken), "keep");
  ASSERT_EQ(Backup({"write", "-f", volumes_ + "/second.bak", "-s", "1M"}, &out), 0) << out;
  EXPECT_EQ(out, "done\n");
  ASSERT_EQ(Backup({"end"}, &out), 0) << out;

  const std::vector<uint32_t> second = e2e::CommitObjects(*client, 15, kSize, 3);
  ASSERT_EQ(second.size(), 15u);
  ASSERT_EQ(Backup({"start", "-f", "-i"}, &out), 0) << out;
  ASSERT_EQ(Backup({"write", "-f", volumes_, "-s", "1G"}, &out), 0) << out;
  EXPECT_EQ(out, "done\n");
  // -s waits for the end as the server's administrative operation and answers its status.
  ASSERT_EQ(Backup({"-s", "end"}, &out), 0) << out;
  // The directory got the names that "list" gives.
  kvs_rpc_connection* handle = nullptr;
  ASSERT_EQ(kvs_connect(&handle, "127.0.0.1", "demo", nullptr, nullptr, "kvsoper", 0, 0), 1u);
  kvs_server_info info{};
  ASSERT_EQ(kvs_get_server_info(&info, sizeof(info)), 1u);
  // The server lists the volumes of the backups since the full one.
  int32_t list = 0;
  ASSERT_EQ(kvs_backup_silo_enum_start(&list), 1u);
  std::vector<std::string> listed;
  for (;;) {
    char path[256] = {};
    int32_t number = 0, kilobytes = 0, mode = 0;
    uint32_t times[2] = {};
    const KvStatus status = kvs_backup_silo_enum(list, 0, path, 255, &number, &kilobytes, &mode, times);
    if (status != 1u) {
      EXPECT_EQ(status, STS_KVS_ENDOFSTREAM);
      break;
    }
    listed.push_back(fs::path(path).filename().string() + " " + std::to_string(number) + " " +
                     std::to_string(mode) + (kilobytes > 0 ? "" : " empty") + (times[1] > times[0] ? "" : " times"));
  }
  EXPECT_EQ(kvs_backup_silo_enum_end(list), 1u);
  kvs_disconnect(handle);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].substr(listed[0].find(' ')), " 1 100");
  EXPECT_EQ(listed[1], "second.bak 2 100");
  EXPECT_EQ(listed[2].substr(listed[2].find(' ')), " 1 101");
  EXPECT_GT(info.last_backup, 0u);
  std::vector<std::string> named;
  for (const auto& entry : fs::directory_iterator(volumes_)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("DEMO_", 0) == 0) named.push_back(name);
  }
  ASSERT_EQ(named.size(), 2u);
  char end[9];
  std::snprintf(end, sizeof end, "%08x", info.last_backup);
  const std::string incremental = named[0].find(end) != std::string::npos ? named[0] : named[1];
  ASSERT_NE(incremental.find(std::string("_") + end + ".bak"), std::string::npos) << incremental;
  ASSERT_EQ(Backup({"list", "DEMO", volumes_, "0x" + incremental.substr(5, 8), "0x" + incremental.substr(14, 8)}, &out),
            0);
  EXPECT_EQ(out, volumes_ + "/" + incremental + "\n");

  // Not part of any backup.
  const std::vector<uint32_t> later = e2e::CommitObjects(*client, 5, kSize, 4);
  ASSERT_EQ(later.size(), 5u);
  client.reset();
  // A serving database is not restored over, and the command says what to do.
  EXPECT_EQ(Backup({"restore", "-f", volumes_}, &out), 1) << out;
  EXPECT_NE(out.find("\n  only a server started with prerestore restores: kv_server -d demo stop, then kv_server -d "
                     "demo prerestore\n"),
            std::string::npos)
      << out;
  StopServer();

  StartServer("preinitialize");
  ASSERT_TRUE(Registered()) << Log();
  const auto before = StoreFiles();
  // A foreign file, a truncated volume and a missing volume each leave the database as it was.
  const std::string foreign = installation_.root() + "/foreign.bak";
  std::ofstream(foreign) << std::string(4096, 'x');
  const std::string damaged = installation_.root() + "/damaged";
  fs::copy(volumes_, damaged);
  fs::resize_file(damaged + "/second.bak", fs::file_size(damaged + "/second.bak") - 100);
  const std::string missing = installation_.root() + "/missing";
  fs::copy(volumes_, missing);
  fs::remove(missing + "/second.bak");
  // The server read the volumes: its log names the cause, and the command says so.
  const std::string log_hint = "  the server's log names what is wrong with the backup\n";
  for (const std::string& source : {foreign, damaged, missing, installation_.root() + "/nowhere"}) {
    SCOPED_TRACE(source);
    EXPECT_EQ(Backup({"restore", "-f", source}, &out), 1);
    EXPECT_NE(out.find("-E-"), std::string::npos) << out;
    const std::string hint = source.find("nowhere") == std::string::npos ? log_hint : "";
    EXPECT_NE(out.find("  device or file: " + source + "\n" + hint), std::string::npos) << out;
  }
  EXPECT_NE(Log().find("Restore from " + foreign + " failed: " + foreign +
                       " is not a backup volume; the database is unchanged\n"),
            std::string::npos)
      << Log();
  EXPECT_EQ(StoreFiles(), before);

  ASSERT_EQ(Backup({"restore", "-f", volumes_}, &out), 0) << out << Log();
  // The server goes on with what it had, and the command says how to serve the restored data.
  EXPECT_EQ(out, "\nRestore completed from device '" + volumes_ +
                     "'\nThe server serves the restored database once it is started again (kv_server -d demo stop, "
                     "then start)\n");
  StopServer();

  StartServer("start");
  client = Session();
  ASSERT_NE(client, nullptr) << Log();
  for (uint32_t oid : first) EXPECT_TRUE(e2e::ReadsBack(*client, oid, kSize, 1)) << oid;
  for (uint32_t oid : during) EXPECT_TRUE(e2e::ReadsBack(*client, oid, kSize, 2)) << oid;
  for (uint32_t oid : second) EXPECT_TRUE(e2e::ReadsBack(*client, oid, kSize, 3)) << oid;
  for (uint32_t oid : later) EXPECT_TRUE(e2e::Absent(*client, oid)) << oid;
}

// The users of the database as kvs_user_enum lists them: "name:privilege" each.
std::vector<std::string> Users() {
  kvs_rpc_connection* handle = nullptr;
  if (kvs_connect(&handle, "127.0.0.1", "demo", nullptr, nullptr, "kvsoper", 0, 0) != 1u) return {"no connection"};
  std::vector<std::string> users;
  for (int32_t position = 0;;) {
    char name[32] = {};
    int32_t privilege = 0, unused = 0;
    if (kvs_user_enum(&position, name, &privilege, &unused) != 1u) break;
    users.push_back(std::string(name) + ":" + std::to_string(privilege));
  }
  kvs_disconnect(handle);
  return users;
}

KvStatus ChangeUsers(const std::vector<std::string>& drop, const std::vector<std::pair<std::string, uint32_t>>& add) {
  kvs_rpc_connection* handle = nullptr;
  KvStatus status = kvs_connect(&handle, "127.0.0.1", "demo", nullptr, nullptr, "kvsoper", 0, 0);
  for (const std::string& name : drop) status = status == 1u ? kvs_drop_user(name.c_str()) : status;
  for (const auto& [name, privilege] : add) {
    status = status == 1u ? kvs_add_user(name.c_str(), privilege, (name + "pw").c_str()) : status;
  }
  if (handle != nullptr) kvs_disconnect(handle);
  return status;
}

// The user list is part of every backup: a restore into a database that lost its users
// brings back the list of the newest backup it restores, and the server lists each
// backup's volumes by their place too.
TEST_F(BackupToolE2e, ARestoreBringsBackTheUsers) {
  StartServer("initialize");
  std::unique_ptr<kvtest::RawRpcClient> client = Session();
  ASSERT_NE(client, nullptr) << Log();
  ASSERT_EQ(e2e::CommitObjects(*client, 5, kSize, 1).size(), 5u);
  ASSERT_EQ(ChangeUsers({}, {{"alice", 1}, {"bob", 0}}), 1u);
  std::string out;
  for (const std::vector<std::string>& step :
       {std::vector<std::string>{"start", "-f"}, {"write", "-f", volumes_, "-s", "1M"}, {"end"}}) {
    ASSERT_EQ(Backup(step, &out), 0) << out;
  }
  ASSERT_EQ(ChangeUsers({"bob"}, {{"carol", 2}}), 1u);
  ASSERT_EQ(e2e::CommitObjects(*client, 5, kSize, 2).size(), 5u);
  for (const std::vector<std::string>& step :
       {std::vector<std::string>{"start", "-f", "-i"}, {"write", "-f", volumes_, "-s", "1M"}, {"end"}}) {
    ASSERT_EQ(Backup(step, &out), 0) << out;
  }
  // Both volumes, by place; nothing past them.
  kvs_rpc_connection* handle = nullptr;
  ASSERT_EQ(kvs_connect(&handle, "127.0.0.1", "demo", nullptr, nullptr, "kvsoper", 0, 0), 1u);
  std::vector<uint32_t> numbers;
  for (uint32_t place = 0;; ++place) {
    char path[256] = {};
    int32_t number = 0, kilobytes = 0;
    uint32_t times[2] = {};
    const KvStatus status = kvs_backup_file_enum(place, path, 255, &number, &kilobytes, times);
    if (status != 1u) {
      EXPECT_EQ(status, STS_KVS_ENDOFSTREAM);
      break;
    }
    EXPECT_EQ(fs::path(path).parent_path().string(), volumes_);
    EXPECT_GT(kilobytes, 0);
    EXPECT_LT(times[0], times[1]);
    numbers.push_back(static_cast<uint32_t>(number));
  }
  kvs_disconnect(handle);
  EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 1}));
  client.reset();
  StopServer();

  // The database loses its users, then comes back from the backups.
  StartServer("initialize");
  ASSERT_TRUE(Registered()) << Log();
  EXPECT_EQ(Users(), std::vector<std::string>{});
  StopServer();
  StartServer("preinitialize");
  ASSERT_TRUE(Registered()) << Log();
  ASSERT_EQ(Backup({"restore", "-f", volumes_}, &out), 0) << out << Log();
  StopServer();
  StartServer("start");
  ASSERT_TRUE(Registered()) << Log();
  EXPECT_EQ(Users(), (std::vector<std::string>{"alice:1", "carol:2"}));
}

// Whether a line of `log` reads `head`, a number, then `tail` after its time stamp.
bool HasLine(const std::string& log, const std::string& head, const std::string& tail) {
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find(head);
    if (at == std::string::npos || line.size() < at + head.size() + tail.size()) continue;
    const std::string middle = line.substr(at + head.size(), line.size() - at - head.size() - tail.size());
    if (!middle.empty() && middle.find_first_not_of("0123456789") == std::string::npos &&
        line.compare(line.size() - tail.size(), tail.size(), tail) == 0) {
      return true;
    }
  }
  return false;
}

// Journal segments in the database's object store.
int JournalSegments(const std::string& data) {
  int segments = 0;
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    segments += entry.path().filename().string().rfind("kvstore.journal", 0) == 0 ? 1 : 0;
  }
  return segments;
}

// The journal keeps the records of the next incremental backup only up to its bound:
// past it they go, the log says what to do, an incremental backup is refused until a
// full one is made, and the journal stays small meanwhile.
TEST_F(BackupToolE2e, TheJournalKeptForAnIncrementalBackupStopsAtItsBound) {
  installation_.Set("KVS_CHECKPOINT_BYTES", "4096");
  installation_.Set("KVS_JOURNAL_RETAIN_BYTES", "32768");
  StartServer("initialize");
  std::unique_ptr<kvtest::RawRpcClient> client = Session();
  ASSERT_NE(client, nullptr) << Log();
  ASSERT_EQ(e2e::CommitObjects(*client, 5, kSize, 1).size(), 5u);
  std::string out;
  const auto backup = [&](bool incremental) {
    std::vector<std::string> start{"start", "-f"};
    if (incremental) start.push_back("-i");
    for (const std::vector<std::string>& step : {start, {"write", "-f", volumes_, "-s", "1M"}, {"end"}}) {
      ASSERT_EQ(Backup(step, &out), 0) << out << Log();
    }
  };
  backup(false);
  const std::string head = "Journal retention limit of 32768 bytes reached with ";
  const std::string tail =
      " bytes kept: the records for the next incremental backup are released; the next backup must be a full "
      "backup";
  for (int round = 0; round < 100 && !HasLine(Log(), head, tail); ++round) {
    ASSERT_EQ(e2e::CommitObjects(*client, 10, 2000, 2).size(), 10u);
  }
  ASSERT_TRUE(HasLine(Log(), head, tail)) << Log();
  for (int round = 0; round < 20; ++round) ASSERT_EQ(e2e::CommitObjects(*client, 10, 2000, 3).size(), 10u);
  EXPECT_LE(JournalSegments(installation_.root() + "/data"), 2);

  EXPECT_EQ(Backup({"start", "-f", "-i"}, &out), 1);
  EXPECT_NE(out.find("NOINCBACKUP"), std::string::npos) << out;
  EXPECT_NE(Log().find("Incremental backup not possible: the journal records since the last backup were released "
                       "at the journal retention limit; make a full backup\n"),
            std::string::npos)
      << Log();
  backup(false);
  backup(true);
}

TEST_F(BackupToolE2e, ABackupCutShortByAKilledServerNeverRestores) {
  StartServer("initialize");
  std::unique_ptr<kvtest::RawRpcClient> client = Session();
  ASSERT_NE(client, nullptr) << Log();
  ASSERT_EQ(e2e::CommitObjects(*client, 60, kSize, 1).size(), 60u);
  client.reset();
  std::string out;
  ASSERT_EQ(Backup({"start", "-f"}, &out), 0) << out;
  ASSERT_EQ(Backup({"write", "-f", volumes_, "-s", "16"}, &out), 0) << out;
  ASSERT_NE(out.find("continue "), std::string::npos) << out;
  ASSERT_EQ(server_->StopWith(SIGKILL, 10000), -1);
  // Only whole volumes carry their names.
  for (const auto& entry : fs::directory_iterator(volumes_)) {
    EXPECT_EQ(entry.path().extension(), ".bak") << entry.path();
  }

  ASSERT_TRUE(e2e::UnlistedByMonitor("DEMO"));
  StartServer("preinitialize");
  ASSERT_TRUE(Registered()) << Log();
  EXPECT_EQ(Backup({"restore", "-f", volumes_}, &out), 1);
  EXPECT_NE(out.find("INCOMPBACKUP"), std::string::npos) << out;
}

TEST_F(BackupToolE2e, CommandErrors) {
  StartServer("initialize");
  ASSERT_NE(Session(), nullptr) << Log();
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"start"}, "Error:backup mode not specified\n"},
      {{"write"}, "Error:missing argument: "},
      {{"write", "-s", "10"}, " write -f <device|file>\n"},
      {{"write", "-f", volumes_}, " write -s <max size>\n"},
      {{"write", "-f", volumes_, "-s", "5x"}, " write -s <max size>\n"},
      {{"restore"}, "Error:missing argument -f <device|file>\n"},
      {{"list", "demo", "/tmp"}, " list <Database> <Device_Name> <Start_Ltime> <End_Ltime>\n"},
      // An incremental backup needs a full one first.
      {{"start", "-i"}, "NOINCBACKUP"},
      {{"end"}, "NOBACKUPACTIVE"},
      {{"write", "-f", volumes_, "-s", "10"}, "NOBACKUPACTIVE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    std::string out;
    EXPECT_EQ(Backup(c.args, &out), 1);
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
  std::string out;
  ASSERT_EQ(e2e::Run(kBackup, {"list", "sales", "/backups", "16", "255"}, &out), 0);
  EXPECT_EQ(out, "/backups/sales_00000010_000000ff.bak\n");
}

}  // namespace backup_tool_test

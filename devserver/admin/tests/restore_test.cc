// Restores into an in-process server: a bad backup is refused with its cause in the
// log and the database unchanged, and a restore cut short at any step of its swap
// leaves, at the next start, one whole state (the old database or the restored one,
// each with its own user list and backup record).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "backup_state.h"
#include "kvbase/status.h"
#include "kvrpc/kvs_ops.h"
#include "kvrpc/rpc.h"
#include "kvs_errors.h"
#include "kvs_test_env.h"
#include "restore_swap.h"

namespace kvs::testing {
namespace restore_test {

namespace fs = std::filesystem;

constexpr uint32_t kFull = 100;
constexpr uint32_t kIncremental = 101;

std::unique_ptr<Server> Start(TestInstallation& installation, const std::string& database, const char* action) {
  ServerOptions options;
  options.action = action;
  std::unique_ptr<Server> server = StartServer(database, options);
  if (server != nullptr) PointClientsAt(&installation, server->lookup_port());
  return server;
}

// One commit of an object of a few kilobytes, so that the logical time moves on and a
// backup of one-kilobyte volumes takes several.
void Commit(Server& server) {
  std::shared_ptr<kvstore::Transaction> txn;
  ASSERT_EQ(server.store().Begin(kvstore::ClientInfo{}, &txn), STS_SS_NORMAL);
  std::vector<kvstore::Oid> oid;
  ASSERT_EQ(server.store().AllocateOids(1, &oid), STS_SS_NORMAL);
  ASSERT_EQ(server.store().CreateObject(*txn, oid[0], 7, std::string(3000, 'a'), "", 0), STS_SS_NORMAL);
  kvstore::LTime time = 0;
  ASSERT_EQ(server.store().Commit(*txn, {}, &time), STS_SS_NORMAL);
}

// A new database with a user "early" and one commit, served.
std::unique_ptr<Server> NewDatabase(TestInstallation& installation, const std::string& database) {
  installation.WriteConfig(database, false);
  std::unique_ptr<Server> server = Start(installation, database, "initialize");
  if (server == nullptr) return nullptr;
  EXPECT_EQ(server->users().Add("early", 1, ""), kSuccess);
  Commit(*server);
  return server;
}

// Runs a whole backup of `mode` onto volumes of at most `kilobytes` at `device`.
void Backup(const std::string& database, uint32_t mode, const std::string& device, uint32_t kilobytes) {
  kvs_rpc_connection* handle = nullptr;
  ASSERT_EQ(kvs_connect(&handle, "127.0.0.1", database.c_str(), nullptr, nullptr, "kvsoper", 0, 0), 1u);
  int32_t size = 0;
  ASSERT_EQ(kvs_backup_start(mode, &size), 1u);
  for (int32_t left = 1; left > 0;) ASSERT_EQ(kvs_backup(device.c_str(), kilobytes, &left, 1), 1u);
  ASSERT_EQ(kvs_backup_end(0), 1u);
  kvs_disconnect(handle);
}

KvStatus Restore(const std::string& database, const std::string& source) {
  kvs_rpc_connection* handle = nullptr;
  KvStatus status = kvs_connect(&handle, "127.0.0.1", database.c_str(), nullptr, nullptr, "kvsoper", 0, 0);
  if (status == 1u) status = kvs_restore(source.c_str(), 1, 0);
  if (handle != nullptr) kvs_disconnect(handle);
  return status;
}

// Whether the log has a line that is `text` after its time stamp.
bool LogHasLine(const std::string& log_path, const std::string& text) {
  std::ifstream in(log_path);
  for (std::string line; std::getline(in, line);) {
    if (line.size() > text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0 &&
        line[line.size() - text.size() - 1] == ' ') {
      return true;
    }
  }
  return false;
}

// Every file under `dir` with its size and a hash of its contents.
std::map<std::string, std::pair<size_t, size_t>> Files(const std::string& dir) {
  std::map<std::string, std::pair<size_t, size_t>> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[fs::relative(entry.path(), dir).string()] = {bytes.str().size(), std::hash<std::string>{}(bytes.str())};
  }
  return files;
}

void CopyTree(const std::string& from, const std::string& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

void FlipByte(const std::string& path, uintmax_t at) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(static_cast<std::streamoff>(at));
  const char byte = static_cast<char>(file.get() ^ 0x20);
  file.seekp(static_cast<std::streamoff>(at));
  file.put(byte);
}

// The volumes of a backup directory, in name order (the first volume's name is the shortest).
std::vector<std::string> Volumes(const std::string& dir) {
  std::vector<std::string> volumes;
  for (const auto& entry : fs::directory_iterator(dir)) volumes.push_back(entry.path().string());
  std::sort(volumes.begin(), volumes.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return volumes;
}

TEST(RestoreTest, ABadBackupIsRefusedWithItsCauseAndChangesNothing) {
  TestInstallation installation;
  const std::string home = installation.home();
  // A volume of another database, to be offered under this database's name.
  std::unique_ptr<Server> server = NewDatabase(installation, "other");
  ASSERT_NE(server, nullptr);
  Backup("other", kFull, home + "/other.bak", 1 << 20);
  server.reset();

  server = NewDatabase(installation, "sales");
  ASSERT_NE(server, nullptr);
  // Volumes of one kilobyte: the backup takes several.
  const std::string good = home + "/good";
  fs::create_directory(good);
  Backup("sales", kFull, good, 1);
  const uint32_t backup_time = LastBackupTime(*server);
  const std::vector<std::string> volumes = Volumes(good);
  ASSERT_GE(volumes.size(), 3u);
  const std::string log = installation.log_path("sales");
  // A server that serves the database does not restore.
  EXPECT_EQ(Restore("sales", good), Failure(STS_KVS_INVFILESTATE));
  EXPECT_TRUE(LogHasLine(log, "Restore from " + good +
                                  " failed: the server was not started with prerestore; the database is unchanged"));
  server.reset();

  server = Start(installation, "sales", "preinitialize");
  ASSERT_NE(server, nullptr);
  const auto before = Files(installation.data_directory());

  // Each case: a copy of the good backup, changed; the source to restore from; the answer.
  struct Case {
    const char* name;
    void (*change)(const std::string& dir, const std::vector<std::string>& volumes);
    std::string source;  // below the case's copy; empty: the copy itself
    KvStatus status;
    std::string cause;   // with "<dir>" for the copy and "<v1>", "<v2>"... for its volumes
  };
  const std::string volume_bytes = std::to_string(fs::file_size(volumes[0]));
  const std::vector<Case> cases = {
      {"truncated", [](const std::string&, const std::vector<std::string>& v) { fs::resize_file(v[0], 600); }, "",
       Failure(STS_KVS_INVBACKUPFILE), "<v1> is truncated: 600 bytes where its header says " + volume_bytes},
      {"middle", [](const std::string&, const std::vector<std::string>& v) { FlipByte(v[1], 700); }, "",
       Failure(STS_KVS_INVBACKUPFILE), "<v2> is damaged: its data does not match its checksum"},
      {"last-byte",
       [](const std::string&, const std::vector<std::string>& v) { FlipByte(v.back(), fs::file_size(v.back()) - 1); },
       "", Failure(STS_KVS_INVBACKUPFILE), "<vlast> is damaged: its data does not match its checksum"},
      {"header", [](const std::string&, const std::vector<std::string>& v) { FlipByte(v[1], 20); }, "",
       Failure(STS_KVS_INVBACKUPFILE), "<v2> has a damaged volume header"},
      {"empty", [](const std::string&, const std::vector<std::string>& v) { for (const auto& f : v) fs::remove(f); },
       "", Failure(STS_KVS_INVBACKUPFILE), "<dir> holds no backup volume of database SALES"},
      {"missing", [](const std::string&, const std::vector<std::string>& v) { fs::remove(v[1]); }, "",
       Failure(STS_KVS_INCOMPBACKUP), "the backup of time " + std::to_string(backup_time) + " lacks volume 2"},
      // Another database's volume, whatever its name, alone or with this database's.
      {"foreign-named",
       [](const std::string& dir, const std::vector<std::string>& v) {
         for (const auto& f : v) fs::remove(f);
         fs::copy_file(dir + "/../other.bak", dir + "/SALES_00000000_00000009.bak");
       },
       "SALES_00000000_00000009.bak", Failure(STS_KVS_INVBACKUPFILE),
       "<dir>/SALES_00000000_00000009.bak is a volume of database OTHER, not of SALES"},
      {"foreign-beside",
       [](const std::string& dir, const std::vector<std::string>& v) {
         for (const auto& f : v) fs::remove(f);
         fs::copy_file(dir + "/../other.bak", dir + "/SALES_00000000_00000009.bak");
       },
       "", Failure(STS_KVS_INVBACKUPFILE), "<dir> holds no backup volume of database SALES"},
      // A volume that was never given its name does not count, named or in a directory.
      {"tmp-named", [](const std::string&, const std::vector<std::string>& v) { fs::rename(v[0], v[0] + ".tmp"); },
       "<v1>.tmp", Failure(STS_KVS_INVBACKUPFILE),
       "<v1>.tmp is a volume that was never finished (a .tmp file): it does not count"},
      {"tmp-in-directory",
       [](const std::string&, const std::vector<std::string>& v) { fs::rename(v[1], v[1] + ".tmp"); }, "",
       Failure(STS_KVS_INCOMPBACKUP), "the backup of time " + std::to_string(backup_time) + " lacks volume 2"},
      {"nowhere", [](const std::string& dir, const std::vector<std::string>&) { fs::remove_all(dir); }, "",
       Failure(STS_KVS_DEVNOTFOUND), "<dir> does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = home + "/" + c.name;
    CopyTree(good, dir);
    std::vector<std::string> copies;
    for (const std::string& v : volumes) copies.push_back(dir + "/" + fs::path(v).filename().string());
    c.change(dir, copies);
    std::string source = c.source.empty() ? dir : c.source;
    std::string cause = c.cause;
    const auto put = [&](const std::string& name, const std::string& value) {
      for (std::string* text : {&source, &cause}) {
        for (size_t at; (at = text->find(name)) != std::string::npos;) text->replace(at, name.size(), value);
      }
    };
    put("<vlast>", copies.back());
    for (size_t i = copies.size(); i > 0; --i) put("<v" + std::to_string(i) + ">", copies[i - 1]);
    put("<dir>", dir);
    if (source.front() != '/') source = dir + "/" + source;
    EXPECT_EQ(Restore("sales", source), c.status);
    EXPECT_TRUE(LogHasLine(log, "Restore from " + source + " failed: " + cause + "; the database is unchanged"))
        << cause;
  }
  EXPECT_EQ(Files(installation.data_directory()), before);

  // A ".tmp" copy of a volume beside the whole backup is not read: the restore goes on.
  fs::copy_file(volumes[1], volumes[1] + ".tmp");
  EXPECT_EQ(Restore("sales", good), 1u);
  server.reset();
  server = Start(installation, "sales", "start");
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->LogicalTime(), backup_time);
}

// A restore held at each step of its swap: a copy of the data directory taken there is
// what a kill at that moment leaves. A server started on it serves one whole state.
TEST(RestoreTest, AStartCompletesOrUndoesASwapCutShortAtAnyStep) {
  TestInstallation installation;
  const std::string home = installation.home();
  std::unique_ptr<Server> server = NewDatabase(installation, "sales");
  ASSERT_NE(server, nullptr);
  const std::string full = home + "/full.bak";
  Backup("sales", kFull, full, 1 << 20);
  const uint32_t restored_time = LastBackupTime(*server);
  // The old state moves on: another user, another commit, an incremental backup.
  ASSERT_EQ(server->users().Add("late", 1, ""), kSuccess);
  Commit(*server);
  Backup("sales", kIncremental, home + "/incremental.bak", 1 << 20);
  const uint32_t old_time = server->LogicalTime();
  ASSERT_EQ(LastBackupTime(*server), old_time);
  ASSERT_LT(restored_time, old_time);
  server.reset();
  const std::string data = installation.data_directory();
  const std::string baseline = home + "/baseline";
  CopyTree(data, baseline);

  struct Case {
    SwapStep cut;
    bool restored;  // the state a start then serves: the restored one, else the old one
  };
  const Case cases[] = {
      {SwapStep::kStagedWhole, false},   {SwapStep::kOldMovedAside, true}, {SwapStep::kRestoredPlaced, true},
      {SwapStep::kFilesApplied, true}, {SwapStep::kFilesRemoved, true},
  };
  const std::string cut = home + "/cut";
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.cut));
    CopyTree(baseline, data);
    server = Start(installation, "sales", "preinitialize");
    ASSERT_NE(server, nullptr);
    std::string refused;
    SetSwapStepObserver([&](SwapStep step) {
      if (step != c.cut) return;
      CopyTree(data, cut);
      // No start meddles with a swap under way.
      ServerSettings settings;
      std::string problem;
      ASSERT_EQ(LoadServerSettings("sales", "start", &settings, &problem), kSuccess) << problem;
      Server second(std::move(settings));
      EXPECT_FALSE(KV_STS_SUCCESS(second.Start(&refused)));
    });
    EXPECT_EQ(Restore("sales", full), 1u);
    SetSwapStepObserver(nullptr);
    EXPECT_EQ(refused, "database SALES is in use by a running server: stop it first");
    server.reset();

    CopyTree(cut, data);
    server = Start(installation, "sales", "start");
    ASSERT_NE(server, nullptr);
    UserRecord record;
    EXPECT_EQ(server->LogicalTime(), c.restored ? restored_time : old_time);
    EXPECT_EQ(LastBackupTime(*server), c.restored ? restored_time : old_time);
    EXPECT_TRUE(server->users().Find("early", &record));
    EXPECT_EQ(server->users().Find("late", &record), !c.restored);
    server.reset();
    // Nothing of the swap is left, in the data directory or in the store.
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(data)) {
      const std::string name = entry.path().filename().string();
      if (name.find("restore") != std::string::npos || name.find("replaced") != std::string::npos) {
        left.push_back(name);
      }
    }
    EXPECT_EQ(left, std::vector<std::string>{});
  }
}

}  // namespace restore_test
}  // namespace kvs::testing

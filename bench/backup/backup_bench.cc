// Backup and replication figures against development servers behind a real port
// monitor: a full backup and a restore of a 200 MB database through kv_backup, each
// beside a plain copy of the database's data folder, and a master's commits per second
// with and without a replica following it.
#include <benchmark/benchmark.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "admin_data_support.h"
#include "kvrpc/kvs_ops.h"
#include "kvrpc/rpc.h"
#include "portmon_support.h"
#include "ratio_reporter.h"

namespace {

namespace fs = std::filesystem;

// Each iteration builds a fresh Site, starts its servers and sends objects through a raw RPC
// session. The backup figure then depends on order: fill, close the session, back up, copy the
// folder, shut the server down, start it anew, restore. The two commit figures share one body and
// differ only in whether kv_replicate runs before the clock starts. Times are taken by hand with a
// steady clock and handed to the library, so server start and filling stay out of them.
const std::string kKvs = e2e::BuiltProgram("devserver/kvs");
const std::string kBackup = e2e::BuiltProgram("tools/admin/backup/kv_backup");
const std::string kReplicate = e2e::BuiltProgram("tools/admin/backup/kv_replicate");
constexpr uint32_t kObjectBytes = 60 * 1024;
constexpr uint32_t kObjectsPerCommit = 32;
constexpr uint32_t kDatabaseBytes = 200u << 20;
constexpr int kCommits = 300;

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A port monitor and the servers of one figure, in an installation of their own.
struct Site {
  // Declaration order matters: monitor is built from installation, and destruction runs backwards,
  // so the servers go first and the installation last.
  e2e::Installation installation;
  e2e::Monitor monitor{installation};
  std::vector<std::unique_ptr<e2e::Child>> servers;

  std::unique_ptr<kvtest::RawRpcClient> Serve(const std::string& name, const char* action) {
    installation.WriteDatabaseConfig(name, false);
    servers.push_back(std::make_unique<e2e::Child>(kKvs, std::vector<std::string>{name, action},
                                                   installation.root() + "/" + name + ".out"));
    std::string upper = name;
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return e2e::OpenObjectSession(installation.port(), upper);
  }
  bool Run(const std::string& program, std::vector<std::string> args) {
    // The program's output is collected and dropped; callers learn only whether the result was 0.
    std::string out;
    return e2e::Run(program, args, &out, 600000) == 0;
  }
  // The object store folder of a database (named in upper case, as the server names it).
  std::string Data(const std::string& upper) const { return installation.root() + "/data/" + upper + ".objects"; }
};

bool Fill(kvtest::RawRpcClient& client) {
  // One commit carries 32 * 61440 = 1966080 bytes, so reaching 209715200 takes 107 commits and
  // slightly overshoots the target.
  for (uint64_t bytes = 0; bytes < kDatabaseBytes; bytes += uint64_t{kObjectBytes} * kObjectsPerCommit) {
    if (e2e::CommitObjects(client, kObjectsPerCommit, kObjectBytes, 1).size() != kObjectsPerCommit) return false;
  }
  return true;
}

double CopyFolder(const std::string& from, const std::string& to) {
  const auto start = std::chrono::steady_clock::now();
  fs::copy(from, to, fs::copy_options::recursive);
  // Flushes the file system holding the copy inside the timed span; otherwise the figure could
  // count little more than writes to the page cache.
  std::system(("sync -f '" + to + "'").c_str());
  return Seconds(start);
}

void BM_BackupAndRestore(benchmark::State& state) {
  for (auto _ : state) {
    Site site;
    std::unique_ptr<kvtest::RawRpcClient> client = site.Serve("demo", "initialize");
    if (client == nullptr || !Fill(*client)) {
      // SkipWithError does not leave the loop by itself, so each failure path returns right after
      // it.
      state.SkipWithError("the database could not be filled");
      return;
    }
    client.reset();
    const std::string volumes = site.installation.root() + "/volumes";
    fs::create_directories(volumes);
    const std::vector<std::string> db{"-d", "demo@127.0.0.1"};
    auto with = [&](std::vector<std::string> args) {
      args.insert(args.begin(), db.begin(), db.end());
      return args;
    };
    auto start = std::chrono::steady_clock::now();
    // The three steps run in order under one clock, and a failed one skips the rest; the time is
    // then discarded below.
    const bool backed_up = site.Run(kBackup, with({"start", "-f"})) &&
                           site.Run(kBackup, with({"write", "-f", volumes, "-s", "1G"})) &&
                           site.Run(kBackup, with({"end"}));
    const double backup = Seconds(start);
    const double copy = CopyFolder(site.Data("DEMO"), site.installation.root() + "/copy");
    kvs_rpc_connection* handle = nullptr;
    // A failed backup short-circuits the connect. The handle is needed only to ask the first
    // server to shut down.
    if (!backed_up || kvs_connect(&handle, "127.0.0.1", "demo", nullptr, nullptr, "kvsoper", 0, 0) != 1u) {
      state.SkipWithError("the backup failed");
      return;
    }
    kvs_shutdown(3);
    kvs_disconnect(handle);
    // The next server reuses the same name, data and output file, so the first is waited for
    // before its replacement starts.
    site.servers.back()->Wait(60000);
    site.servers.clear();
    // The restore runs against this second server, started with preinitialize instead of
    // initialize, and its start is not timed.
    client = site.Serve("demo", "preinitialize");
    client.reset();
    start = std::chrono::steady_clock::now();
    const bool restored = site.Run(kBackup, with({"restore", "-f", volumes}));
    const double restore = Seconds(start);
    if (!restored) {
      state.SkipWithError("the restore failed");
      return;
    }
    // Only the backup becomes the iteration time; the rest are counters. Both ratios divide by the
    // same copy time, so a backup of 6 s beside a copy of 2 s gives 3, and above 1 means slower
    // than the copy.
    state.SetIterationTime(backup);
    state.counters["backup_s"] = backup;
    state.counters["restore_s"] = restore;
    state.counters["copy_s"] = copy;
    state.counters["backup_to_copy"] = backup / copy;
    state.counters["restore_to_copy"] = restore / copy;
  }
}
BENCHMARK(BM_BackupAndRestore)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Commits of one object each, `kCommits` of them, on a master with or without a replica.
void Commits(benchmark::State& state, bool replicated) {
  for (auto _ : state) {
    Site site;
    std::unique_ptr<kvtest::RawRpcClient> client = site.Serve("demo", "initialize");
    // The second server starts in both variants, so its mere presence weighs on both figures alike
    // and only replication differs.
    std::unique_ptr<kvtest::RawRpcClient> replica = site.Serve("copy", "initialize");
    if (client == nullptr || replica == nullptr) {
      state.SkipWithError("the servers did not start");
      return;
    }
    replica.reset();
    if (replicated && !site.Run(kReplicate, {"-d", "demo@127.0.0.1", "establish", "-r", "copy@127.0.0.1"})) {
      state.SkipWithError("no replica");
      return;
    }
    // The clock starts after the replica is established, leaving the setup cost out of the commit
    // rate.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCommits; ++i) {
      if (e2e::CommitObjects(*client, 1, 100, 1).size() != 1) {
        state.SkipWithError("a commit failed");
        return;
      }
    }
    const double seconds = Seconds(start);
    state.SetIterationTime(seconds);
    // With 300 commits in 1.5 s this gives 200. Each iteration overwrites the counter, so the last
    // one's rate remains.
    state.counters["commits_per_s"] = kCommits / seconds;
  }
}
void BM_MasterCommitsAlone(benchmark::State& state) { Commits(state, false); }
void BM_MasterCommitsWithReplica(benchmark::State& state) { Commits(state, true); }
BENCHMARK(BM_MasterCommitsAlone)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MasterCommitsWithReplica)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kvbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // These names must match what the library composes from function name, iteration count and
  // manual timing; changing Iterations(3) above means changing them here too.
  reporter.PrintRatio("master commits with a replica / alone", "BM_MasterCommitsWithReplica/iterations:3/manual_time",
                      "BM_MasterCommitsAlone/iterations:3/manual_time");
  benchmark::Shutdown();
  return 0;
}

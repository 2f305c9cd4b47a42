// The write-path figures.
#include "write_path.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <latch>
#include <thread>
#include <utility>

#include "kvstore/store.h"
#include "workloads.h"

namespace kvbench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int32_t kSmallBulk = 10000;
constexpr int32_t kLargeBulk = 100000;
constexpr int kClients = 20;
constexpr int32_t kBatch = 100;
constexpr int32_t kBatchesPerClient = 10;
constexpr int32_t kUpdatedItems = 10000;
constexpr int kUpdateRounds = 50;
constexpr int kOpenRepeats = 3;

BenchServer* g_server = nullptr;
const std::vector<KvOid>* g_saved_items = nullptr;
std::vector<WritePathFigure> g_figures;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

void Record(const std::string& name, double value, const std::string& bound) {
  for (WritePathFigure& figure : g_figures) {
    if (figure.name == name) {
      figure.value = value;
      return;
    }
  }
  g_figures.push_back(WritePathFigure{name, value, bound});
}

// Creates `count` items in one transaction, then loads them back in bulk in another;
// the seconds of each, and those of the creation's phases added to `phases`.
bool CreateThenFetch(int32_t count, double* create_seconds, double* fetch_seconds, PopulatePhases* phases) {
  if (!g_server->RestoreState()) return false;
  KvContext* ctx = ConnectContext();
  if (ctx == nullptr) return false;
  std::vector<KvOid> oids;
  const auto start = Clock::now();
  bool ok = PopulateItems(ctx, count, &oids, phases);
  const auto created = Clock::now();
  ok = ok && FetchBulk(ctx, oids) == count;
  const auto fetched = Clock::now();
  DisconnectContext(ctx);
  *create_seconds = Seconds(start, created);
  *fetch_seconds = Seconds(created, fetched);
  return ok;
}

// The middle value of `values` (the mean of the two middle ones for an even count).
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  if (n == 0) return 0;
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The median of the rounds' ratios `over[i] / under[i]`.
double MedianRatio(const std::vector<double>& over, const std::vector<double>& under) {
  std::vector<double> ratios;
  for (size_t i = 0; i < over.size() && i < under.size(); ++i) ratios.push_back(over[i] / under[i]);
  return Median(std::move(ratios));
}

// The seconds of each round's creations and fetches, and where the creations' time went.
struct BulkRounds {
  std::vector<double> small_create, small_fetch, large_create, large_fetch;
  PopulatePhases small_phases, large_phases;
};

// One round: 10,000 objects and then 100,000, each on a server started afresh; what
// failed, or empty.
std::string BulkRound(BulkRounds* rounds, double* seconds) {
  double create = 0, fetch = 0;
  if (!CreateThenFetch(kSmallBulk, &create, &fetch, &rounds->small_phases)) return "bulk run of 10,000 failed";
  rounds->small_create.push_back(create);
  rounds->small_fetch.push_back(fetch);
  *seconds = create + fetch;
  if (!CreateThenFetch(kLargeBulk, &create, &fetch, &rounds->large_phases)) return "bulk run of 100,000 failed";
  rounds->large_create.push_back(create);
  rounds->large_fetch.push_back(fetch);
  *seconds += create + fetch;
  return std::string();
}

// Each figure is the median of its rounds' ratios (both sides of a ratio measured in the
// same round), so that one round slowed by the machine does not decide it. A first round runs uncounted: the server's heap in
// the first round of a run meets memory the system has not backed for a while.
void BulkBenchmark(benchmark::State& state) {
  BulkRounds warm_up, rounds;
  double seconds = 0;
  std::string failure = BulkRound(&warm_up, &seconds);
  for (auto _ : state) {
    if (failure.empty()) failure = BulkRound(&rounds, &seconds);
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      return;
    }
    state.SetIterationTime(seconds);
  }
  Record("create/fetch rate, 10,000", MedianRatio(rounds.small_fetch, rounds.small_create), ">= 0.40");
  Record("create/fetch rate, 100,000", MedianRatio(rounds.large_fetch, rounds.large_create), ">= 0.40");
  Record("create time 100,000/10,000", MedianRatio(rounds.large_create, rounds.small_create), "<= 10.5");
  state.counters["create_10000_per_second"] = kSmallBulk / Median(rounds.small_create);
  state.counters["fetch_10000_per_second"] = kSmallBulk / Median(rounds.small_fetch);
  state.counters["create_100000_per_second"] = kLargeBulk / Median(rounds.large_create);
  state.counters["fetch_100000_per_second"] = kLargeBulk / Median(rounds.large_fetch);
  // Where a creation's time goes, in ms per round (the mean of the counted rounds): the
  // client making the objects (their identifiers included), the client setting their
  // values, and the commit.
  const double n = static_cast<double>(state.iterations());
  const auto phase_counters = [&](const char* size, const PopulatePhases& phases) {
    state.counters[std::string("ms_make_") + size] = phases.create * 1000 / n;
    state.counters[std::string("ms_set_") + size] = phases.set * 1000 / n;
    state.counters[std::string("ms_commit_") + size] = phases.commit * 1000 / n;
  };
  phase_counters("10000", rounds.small_phases);
  phase_counters("100000", rounds.large_phases);
}

// Objects per second of `clients` clients committing `batches` batches of kBatch each
// at once (each on its own connection, all started together).
double CommitRate(int clients, int32_t batches) {
  if (!g_server->RestoreState()) return -1;
  std::vector<KvContext*> contexts;
  for (int i = 0; i < clients; ++i) {
    KvContext* ctx = ConnectContext();
    if (ctx == nullptr) break;
    contexts.push_back(ctx);
  }
  std::vector<int64_t> made(contexts.size(), 0);
  std::latch ready(static_cast<std::ptrdiff_t>(contexts.size()) + 1);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < contexts.size(); ++i) {
    threads.emplace_back([&, i] {
      ready.arrive_and_wait();
      made[i] = CreateAndCommit(contexts[i], kBatch, batches);
    });
  }
  ready.arrive_and_wait();
  const auto start = Clock::now();
  for (std::thread& thread : threads) thread.join();
  const double seconds = Seconds(start, Clock::now());
  int64_t total = 0;
  bool ok = static_cast<int>(contexts.size()) == clients;
  for (int64_t m : made) {
    ok = ok && m >= 0;
    total += m;
  }
  for (KvContext* ctx : contexts) DisconnectContext(ctx);
  return ok ? static_cast<double>(total) / seconds : -1;
}

// The median of the rounds' ratios, as for the bulk figures: a round of one client is a
// few tens of milliseconds, which the machine's other work can double.
void ConcurrencyBenchmark(benchmark::State& state) {
  std::vector<double> one, many;
  for (auto _ : state) {
    const double single = CommitRate(1, kBatchesPerClient * 2);
    const double twenty = CommitRate(kClients, kBatchesPerClient);
    if (single <= 0 || twenty <= 0) {
      state.SkipWithError("a committing client failed");
      return;
    }
    one.push_back(single);
    many.push_back(twenty);
    state.SetIterationTime(1);
  }
  Record("20 clients/1 client, batches of 100", MedianRatio(many, one), ">= 3");
  state.counters["one_client_per_second"] = Median(one);
  state.counters["twenty_clients_per_second"] = Median(many);
}

// The shortest of a few opens of the stopped server's store (no checkpoint while
// measuring, so that every open meets the same files); the server is started again.
double OpenSeconds() {
  g_server->Stop();
  double best = -1;
  kvstore::StoreOptions options;
  options.checkpoint_bytes = 0;
  for (int i = 0; i < kOpenRepeats; ++i) {
    std::unique_ptr<kvstore::Store> store;
    const auto start = Clock::now();
    const KvStatus status = kvstore::Store::Open(g_server->StoreFolder(), kvstore::OpenMode::kOpen, options, &store);
    const double seconds = Seconds(start, Clock::now());
    if (!KV_STS_SUCCESS(status)) return -1;
    if (best < 0 || seconds < best) best = seconds;
  }
  return g_server->Start() ? best : -1;
}

// Bytes of the store's journal segments and of its snapshot.
void StoreBytes(uint64_t* journal, uint64_t* snapshot) {
  *journal = *snapshot = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(g_server->StoreFolder(), error)) {
    const std::string name = entry.path().filename().string();
    const uint64_t size = entry.file_size(error);
    if (name.rfind("kvstore.journal", 0) == 0) *journal += size;
    if (name == "kvstore.snapshot") *snapshot += size;
  }
}

void StartupBenchmark(benchmark::State& state) {
  for (auto _ : state) {
    if (!g_server->RestoreState()) {
      state.SkipWithError("server restart failed");
      return;
    }
    const std::vector<KvOid> items(g_saved_items->begin(), g_saved_items->begin() + kUpdatedItems);
    KvContext* ctx = ConnectContext();
    bool ok = ctx != nullptr && UpdateNumbers(ctx, items, 1) == kUpdatedItems;
    DisconnectContext(ctx);
    const double after_one = ok ? OpenSeconds() : -1;
    ctx = after_one > 0 ? ConnectContext() : nullptr;
    ok = ctx != nullptr;
    for (int round = 2; ok && round <= kUpdateRounds; ++round) ok = UpdateNumbers(ctx, items, round) == kUpdatedItems;
    DisconnectContext(ctx);
    const double after_many = ok ? OpenSeconds() : -1;
    if (after_one <= 0 || after_many <= 0) {
      state.SkipWithError("update rounds failed");
      return;
    }
    uint64_t journal = 0, snapshot = 0;
    StoreBytes(&journal, &snapshot);
    state.SetIterationTime(after_many);
    Record("start after 50 rounds/1 round", after_many / after_one, "<= 2");
    Record("journal/snapshot bytes, 50 rounds", snapshot > 0 ? static_cast<double>(journal) / snapshot : -1,
           "bounded (~1)");
    state.counters["open_after_1_ms"] = after_one * 1000;
    state.counters["open_after_50_ms"] = after_many * 1000;
    state.counters["journal_bytes"] = static_cast<double>(journal);
    state.counters["snapshot_bytes"] = static_cast<double>(snapshot);
  }
}

}  // namespace

void RegisterWritePathFigures(BenchServer* server, const std::vector<KvOid>* saved_items) {
  g_server = server;
  g_saved_items = saved_items;
  benchmark::RegisterBenchmark("write path/bulk create then fetch", BulkBenchmark)
      ->UseManualTime()
      ->Iterations(5)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("write path/concurrent commits", ConcurrencyBenchmark)
      ->UseManualTime()
      ->Iterations(5)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("write path/start after updates", StartupBenchmark)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}

const std::vector<WritePathFigure>& WritePathFigures() { return g_figures; }

}  // namespace kvbench

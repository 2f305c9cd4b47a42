// CSV throughput: kv_dts imports 200,000 rows of a 4-column CSV file (integer, string,
// double, date) into a fresh database with the default options, beside the same objects
// created directly through the client interface in batches of the same size (1024 per
// transaction); then kv_dts exports them with a SELECT of the four columns. Each run has
// its own development server. Prints Google Benchmark's lines, then the table: figure,
// rows per second, ratio to the direct creation.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "korvane.h"
#include "live_figure.h"

// Compares three ways of moving the same rows, each run through Figure with one callback that
// prepares a database and one that is measured. The callbacks take the database name and return
// false on failure; the direct path calls the client interface in this process, while import and
// export start a child process and wait for it. All of them rely on main having set g_folder and
// written the CSV file first. The rates gather in g_rates under the figure's name, and main looks
// them up by the same strings to print the table, so a renamed figure must change in both places.
extern char** environ;

namespace {

constexpr int kRows = 200000;
constexpr int kBatch = 1024;  // the import's default objects per transaction
constexpr const char* kClass = "Row";

kvbench::FigureRates g_rates(kRows);
std::string g_folder;

std::string CsvPath() { return g_folder + "/Row.csv"; }

void WriteCsv() {
  std::ofstream out(CsvPath());
  out << "n,code,rate,day\n";
  for (int i = 0; i < kRows; ++i) {
    // Padding tests the value before 1 is added: i = 8 gives month 09, i = 9 gives month 10. Days
    // stop at 28, so each date is valid in its month. The largest rate, 99999.5, just fits the
    // stream's default six significant digits; more rows would need a higher precision to match
    // CreateDirectly.
    out << i << ",C" << i << "," << i * 0.5 << ",2001-" << (i % 12 < 9 ? "0" : "") << (i % 12 + 1) << "-"
        << (i % 28 < 9 ? "0" : "") << (i % 28 + 1) << "\n";
  }
}

// Returns false from the enclosing function, so it fits only functions returning bool. The
// do/while makes it a single statement, usable as the body of an unbraced for.
#define CHECK(call)                                                             \
  do {                                                                          \
    if ((call) != STS_KORVANE_SUCCESS) {                                        \
      std::fprintf(stderr, "kv_csv_bench: %s failed: %s\n", #call, KvError()); \
      return false;                                                             \
    }                                                                           \
  } while (0)

// Returns null on failure, with the context already freed; otherwise the caller owns the context
// and hands it to Disconnect. The mode is set before connecting: 2 where CreateSchema builds the
// class, 0 where CreateDirectly writes objects.
KvContext* Connect(const std::string& database, int32_t mode) {
  KvContext* ctx = nullptr;
  if (KvCtxAllocateContext(&ctx) != STS_KORVANE_SUCCESS) return nullptr;
  if (KvCtxSetConnectionOption(ctx, 2, mode) != STS_KORVANE_SUCCESS ||
      KvCtxConnectDatabase(ctx, "localhost", database.c_str(), nullptr, nullptr) != STS_KORVANE_SUCCESS) {
    std::fprintf(stderr, "kv_csv_bench: connect failed: %s\n", KvError());
    KvCtxFreeContext(ctx);
    return nullptr;
  }
  return ctx;
}

void Disconnect(KvContext* ctx) {
  KvCtxDisconnectDatabase(ctx);
  KvCtxFreeContext(ctx);
}

// The class Row(n INTEGER, code STRING, rate DOUBLE, day DATE).
bool CreateSchema(const std::string& database) {
  KvContext* ctx = Connect(database, 2);
  if (ctx == nullptr) return false;
  CHECK(KvCtxStartTransaction(ctx, 9));
  KvOid cls = 0;
  CHECK(KvCtxCreateObject(ctx, &cls, "KvClass"));
  CHECK(KvCtxSetValue(ctx, cls, "KvName", KV_STRING, const_cast<char*>(kClass), 0));
  const std::pair<const char*, int32_t> attributes[] = {
      {"n", KV_INTEGER}, {"code", KV_STRING}, {"rate", KV_DOUBLE}, {"day", KV_DATE}};
  for (const auto& [name, code] : attributes) {
    KvOid type = 0;
    KvOid attribute = 0;
    // The structured binding is const, so the code is copied to a variable whose address can be
    // passed as a plain pointer.
    int32_t basic = code;
    CHECK(KvCtxCreateObject(ctx, &type, "KvType"));
    CHECK(KvCtxSetValue(ctx, type, "KvBasicType", KV_INTEGER, &basic, 0));
    CHECK(KvCtxCreateObject(ctx, &attribute, "KvAttribute"));
    CHECK(KvCtxSetValue(ctx, attribute, "KvName", KV_STRING, const_cast<char*>(name), 0));
    CHECK(KvCtxAddSuccessor(ctx, attribute, "KvAttributeType", type, KVAPPEND));
    CHECK(KvCtxAddSuccessor(ctx, cls, "KvAttributes", attribute, KVAPPEND));
  }
  CHECK(KvCtxCommitTransaction(ctx, nullptr, nullptr));
  Disconnect(ctx);
  return true;
}

// The rows of the CSV file created through the client interface: batches of kBatch
// objects created at once, four values set on each, one commit per batch.
bool CreateDirectly(const std::string& database) {
  KvContext* ctx = Connect(database, 0);
  if (ctx == nullptr) return false;
  CHECK(KvCtxStartVersionAccess(ctx, nullptr));
  KvOid cls = 0;
  KvOid attributes[4] = {};
  CHECK(KvCtxGetClass(ctx, &cls, kClass));
  // This order fixes the indexes 0 to 3 used for the values below, each of which must be set with
  // the type CreateSchema gave that attribute.
  const char* names[4] = {"n", "code", "rate", "day"};
  for (int i = 0; i < 4; ++i) CHECK(KvCtx_GetClassAttribute(ctx, &attributes[i], cls, names[i]));
  CHECK(KvCtxEndVersionAccess(ctx));
  std::vector<KvOid> batch(kBatch);
  for (int first = 0; first < kRows; first += kBatch) {
    // The last batch is short: 195 full batches cover 199,680 rows and leave 320 for the 196th.
    const int count = std::min(kBatch, kRows - first);
    CHECK(KvCtxStartTransaction(ctx, 3));
    CHECK(KvCtx_CreateNumObjects(ctx, static_cast<KvSize>(count), batch.data(), cls));
    for (int k = 0; k < count; ++k) {
      // Values derive from the row number over the whole file, as in WriteCsv, so both paths store
      // equal rows. With first = 1024 and k = 5, i is 1029: code C1029, rate 514.5, day
      // 2001-10-22.
      const int i = first + k;
      int32_t n = i;
      std::string code = "C" + std::to_string(i);
      double rate = i * 0.5;
      KvTimestamp day{};
      day.year = 2001;
      day.month = static_cast<uint16_t>(i % 12 + 1);
      day.day = static_cast<uint16_t>(i % 28 + 1);
      CHECK(KvCtx_SetValue(ctx, batch[k], attributes[0], KV_INTEGER, &n, 0));
      CHECK(KvCtx_SetValue(ctx, batch[k], attributes[1], KV_STRING, code.data(), 0));
      CHECK(KvCtx_SetValue(ctx, batch[k], attributes[2], KV_DOUBLE, &rate, 0));
      CHECK(KvCtx_SetValue(ctx, batch[k], attributes[3], KV_DATE, &day, 0));
    }
    CHECK(KvCtxCommitTransaction(ctx, nullptr, nullptr));
  }
  Disconnect(ctx);
  return true;
}

// Runs kv_dts with `words` after "-d <database>@localhost"; true when it exits with 0.
bool KvDts(const std::string& database, std::vector<std::string> words) {
  const std::string connection = database + "@localhost";
  words.insert(words.begin(), {KV_DTS_PROGRAM_PATH, "-d", connection});
  std::vector<char*> argv;
  // These pointers refer to the strings in words, which must not change or be destroyed until the
  // spawn call has returned.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Only standard error goes to the file, truncated at each run, so it holds the last run's
  // messages; standard output stays shared with the benchmark.
  posix_spawn_file_actions_addopen(&actions, 2, (g_folder + "/kv_dts.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, KV_DTS_PROGRAM_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // posix_spawn returns an error number rather than setting errno. When it fails there is no
  // child, and the short circuit skips the wait.
  if (spawned != 0 || waitpid(pid, &status, 0) != pid) return false;
  // A child ended by a signal counts as failed too, since WEXITSTATUS has meaning only after a
  // normal exit.
  const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!ok) {
    std::ifstream in(g_folder + "/kv_dts.out");
    std::fprintf(stderr, "kv_csv_bench: kv_dts failed:\n%s\n",
                 std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()).c_str());
  }
  return ok;
}

bool Import(const std::string& database) { return KvDts(database, {"import", CsvPath()}); }
bool Export(const std::string& database) {
  return KvDts(database, {"export", g_folder + "/out.csv", "-sql", "SELECT n, code, rate, day FROM Row"});
}

bool SchemaOnly(const std::string& database) { return CreateSchema(database); }
// The export needs rows to read, so its preparation runs the import as well.
bool SchemaAndRows(const std::string& database) { return CreateSchema(database) && Import(database); }

// One figure: `body` runs on a fresh database of a server of its own; `prepare` runs
// first, untimed.
template <typename Prepare, typename Body>
void Figure(benchmark::State& state, const std::string& name, Prepare prepare, Body body) {
  kvbench::LiveFigure(state, g_rates, KVS_PROGRAM_PATH, "bench", name, prepare, body);
}

void Direct(benchmark::State& state) { Figure(state, "create directly", SchemaOnly, CreateDirectly); }
void KvDtsImport(benchmark::State& state) { Figure(state, "kv_dts import", SchemaOnly, Import); }
void KvDtsExport(benchmark::State& state) { Figure(state, "kv_dts export", SchemaAndRows, Export); }

}  // namespace

// The fixed count of two iterations matches the "best of 2 runs" that main prints. With manual
// time, Google Benchmark counts the time set on the state instead of measuring the loop.
BENCHMARK(Direct)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(KvDtsImport)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(KvDtsExport)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // mkdtemp replaces the six X characters in place, so this must be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/kv-csv-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  g_folder = pattern;
  WriteCsv();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(g_folder);
  const double direct = g_rates.PerSecond("create directly");
  std::printf("\n%d rows of 4 columns (best of 2 runs)\n", kRows);
  std::printf("| figure | rows/s | ratio to direct creation |\n|---|---|---|\n");
  for (const char* figure : {"create directly", "kv_dts import", "kv_dts export"}) {
    const double rate = g_rates.PerSecond(figure);
    // A rate of 0 stands for a figure without a result, for example one left out by a benchmark
    // filter.
    if (rate == 0) {
      std::printf("| %s | did not run | |\n", figure);
      continue;
    }
    // A ratio below 1 means slower than direct creation: 150,000 against 200,000 rows/s prints
    // 0.75. Without a direct figure the ratio prints as 0.00, avoiding a division by zero.
    std::printf("| %s | %.0f | %.2f |\n", figure, rate, direct > 0 ? rate / direct : 0);
  }
  return 0;
}

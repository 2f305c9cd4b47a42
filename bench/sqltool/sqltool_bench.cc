// kv_sql's row printing: a SELECT of 100,000 rows (an object and four scalars) printed
// by kv_sql to /dev/null, against a C loop that reads the same rows and every value
// through the client's SQL statement interface. Starts its own development server and
// prints the ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "korvane.h"
#include "live_server.h"
#include "ratio_reporter.h"
#include "row_class.h"

extern char** environ;

namespace {

constexpr int32_t kRows = 100000;
constexpr int kColumns = 5;
constexpr const char* kSelect = "SELECT OID, n, code, x, k FROM Line";

std::string g_database;
std::string g_input;
// Rows the statement gives back, as both figures count them.
int32_t g_rows = 0;

// kv_sql with the statement on its input and its output going to `out`; its exit status.
int RunTool(const char* out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, g_input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> words = {"kv_sql", "-d", g_database};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, KV_SQL_PROGRAM_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_KvSql(benchmark::State& state) {
  for (auto _ : state) {
    if (RunTool("/dev/null") != 0) state.SkipWithError("kv_sql failed");
  }
  state.SetItemsProcessed(state.iterations() * g_rows);
}

void BM_StatementLoop(benchmark::State& state) {
  std::vector<char> buffer(4096);
  for (auto _ : state) {
    KvStmt statement = 0;
    KvStream stream = 0;
    if (!KV_STS_SUCCESS(KvSQLAllocStmt(&statement)) || !KV_STS_SUCCESS(KvSQLExecDirect(statement, kSelect)) ||
        !KV_STS_SUCCESS(KvSQLOpenStream(&stream, statement))) {
      state.SkipWithError(KvError());
      break;
    }
    int32_t rows = 0;
    while (KvSQLNext(stream) == STS_KORVANE_SUCCESS) {
      for (int column = 1; column <= kColumns; ++column) {
        KvType type = 0;
        KvSize size = static_cast<KvSize>(buffer.size());
        KvSQLGetRowValue(stream, column, &type, buffer.data(), &size);
      }
      ++rows;
    }
    KvCloseStream(stream);
    KvSQLFreeStmt(statement);
    if (rows != g_rows) state.SkipWithError("the loop read another number of rows than kv_sql printed");
  }
  state.SetItemsProcessed(state.iterations() * g_rows);
}

}  // namespace

int main(int argc, char** argv) {
  kvtest::LiveServer server(KVS_PROGRAM_PATH);
  std::string error;
  if (!server.Start() || !kvtest::MakeRowClass(server.database(), "Line", kRows, &error)) {
    std::fprintf(stderr, "kv_sqltool_bench: no server or data: %s\n%s", error.c_str(), server.Log().c_str());
    return 1;
  }
  g_database = server.database() + "@localhost:" + std::to_string(server.port());
  g_input = server.home() + "/select.sql";
  std::ofstream(g_input) << kSelect << ";\n";
  // One untimed run into a file counts the rows kv_sql prints: every line but the header,
  // its underline and the count line (the last prompt ends no line).
  const std::string check = server.home() + "/rows.out";
  const int status = RunTool(check.c_str());
  std::ifstream printed(check);
  g_rows = static_cast<int32_t>(
      std::count(std::istreambuf_iterator<char>(printed), std::istreambuf_iterator<char>(), '\n') - 3);
  if (status != 0 || g_rows <= 0) {
    std::fprintf(stderr, "kv_sqltool_bench: kv_sql failed (exit %d)\n", status);
    return 1;
  }
  if (g_rows != kRows) std::printf("kv_sqltool_bench: the SELECT gave %d rows of %d objects\n", g_rows, kRows);
  KvConnection connection = 0;
  if (!KV_STS_SUCCESS(KvAllocateConnection(&connection)) ||
      !KV_STS_SUCCESS(KvConnectDatabase(connection, "localhost", server.database().c_str(), nullptr, nullptr)) ||
      !KV_STS_SUCCESS(KvSetCurrentConnection(connection))) {
    std::fprintf(stderr, "kv_sqltool_bench: connecting: %s\n", KvError());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("KvSqlToDevNull", BM_KvSql)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("StatementLoop", BM_StatementLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
  kvbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double tool = reporter.Time("KvSqlToDevNull/real_time");
  const double loop = reporter.Time("StatementLoop/real_time");
  if (tool > 0 && loop > 0) {
    std::printf("\n%d rows of an object and four scalars: kv_sql to /dev/null %.0f rows/s; statement loop in C %.0f "
                "rows/s; ratio %.2f\n",
                g_rows, g_rows * 1000.0 / tool, g_rows * 1000.0 / loop, tool / loop);
  }
  KvNoCurrentConnection();
  KvDisconnectDatabase(connection);
  KvFreeConnection(connection);
  benchmark::Shutdown();
  return 0;
}

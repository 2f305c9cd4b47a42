// The development server's side of kv_sqlscale_bench: a server of its own, the class made
// and queried through the client's SQL calls, the CSV file loaded with kv_dts, version
// collects asked of kv_server, and objects made in bulk through the object calls.
#include "scale_workloads.h"

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "korvane.h"
#include "live_server.h"

namespace sqlscale {
namespace {

// Drives a private development server through four routes: SQL calls on one statement handle,
// object calls, and the kv_dts and kv_server programs run as child processes. Reset has to come
// first, since it starts the server, creates the class and takes the memory baselines that
// MemoryBytes and MemoryAfterRestart subtract. A restart always goes through Disconnect, Stop,
// Start and Connect, so the context and statement in State are replaced each time. Failures end in
// Fail, often with the server's or program's log attached.
constexpr const char* kDatabase = "scale";
// The same columns as on the PostgreSQL side, with this server's type names DOUBLE and SHORT.
constexpr const char* kCreateClass = "CREATE TABLE Item (n INTEGER NOT NULL, code VARCHAR(20), x DOUBLE, k SHORT)";

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The resident bytes of process `pid`; 0 when they cannot be read.
int64_t ResidentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  while (status >> word) {
    if (word == "VmRSS:") {
      int64_t kilobytes = 0;
      status >> kilobytes;
      // Linux reports VmRSS in units of 1,024 bytes: 2048 there becomes 2,097,152.
      return kilobytes * 1024;
    }
  }
  return 0;
}

// Runs `program` with `words` (its name first) to its end, its output in `log`; whether
// it exited with 0.
bool RunToEnd(const std::string& program, const std::vector<std::string>& words, const std::string& log) {
  const pid_t pid = kvtest::StartTiedChild(program, words, nullptr, kvtest::ChildStreams{"/dev/null", log, log});
  int status = 0;
  // The pid is checked first because waitpid would take a negative one to mean other children. A
  // child ended by a signal counts as failed, as WIFEXITED is then false.
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Gives an empty string when the file cannot be opened, so a failure message built from it simply
// lacks the log.
std::string FileText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

bool WriteItemCsv(const std::string& path, int64_t rows) {
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) return false;
  std::fputs("n,code,x,k\n", out);
  for (int64_t n = 0; n < rows; ++n) {
    // For n = 1234 the line is "1234,R1234,308.50,234". Two decimals hold x exactly, since
    // quarters end in .00, .25, .50 or .75.
    std::fprintf(out, "%lld,R%lld,%.2f,%lld\n", static_cast<long long>(n), static_cast<long long>(n), n / 4.0,
                 static_cast<long long>(n % 1000));
  }
  // Closing writes out what is still buffered, so a failure at that point is reported too.
  return std::fclose(out) == 0;
}

// Kept out of the header, so that users of KorvaneSide need neither the client's nor the test
// server's declarations.
struct KorvaneSide::State {
  kvtest::LiveServer server{KVS_PROGRAM_PATH, kDatabase};
  KvContext* ctx = nullptr;
  KvStmt statement = 0;
  int64_t empty_resident = 0;  // the server's resident bytes with the class and no rows
  int64_t empty_reopened = 0;  // the same after the server opened its files again
};

KorvaneSide::KorvaneSide() : state_(std::make_unique<State>()) {}

// Runs before state_ is destroyed, so the client leaves while the server object still exists.
KorvaneSide::~KorvaneSide() { Disconnect(); }

std::string KorvaneSide::folder() const { return state_->server.home(); }

bool KorvaneSide::Connect() {
  if (state_->ctx != nullptr) return true;
  if (KvCtxAllocateContext(&state_->ctx) != STS_KORVANE_SUCCESS ||
      KvCtxConnectDatabase(state_->ctx, "localhost", kDatabase, nullptr, nullptr) != STS_KORVANE_SUCCESS ||
      KvCtxSQLAllocStmt(state_->ctx, &state_->statement) != STS_KORVANE_SUCCESS) {
    return Fail(std::string("connecting: ") + KvError());
  }
  return true;
}

void KorvaneSide::Disconnect() {
  // A null context means not connected, which lets Reset and Reopen call this at any time.
  if (state_->ctx == nullptr) return;
  // The statement belongs to the context, so it goes first and the context last.
  KvCtxSQLFreeStmt(state_->ctx, state_->statement);
  KvCtxDisconnectDatabase(state_->ctx);
  KvCtxFreeContext(state_->ctx);
  state_->ctx = nullptr;
}

bool KorvaneSide::Exec(const std::string& text) {
  if (KvCtxSQLExecDirect(state_->ctx, state_->statement, text.c_str()) != STS_KORVANE_SUCCESS) {
    // Adds the server's log, since the client's error text alone may not show what happened on the
    // server.
    return Fail(text + ": " + KvError() + "\nthe server's log:\n" + state_->server.Log());
  }
  return true;
}

bool KorvaneSide::Reset() {
  Disconnect();
  state_->server.Stop();
  if (!state_->server.Start("initialize")) return Fail("the development server did not start:\n" + state_->server.Log());
  // The class must be committed before Reopen, because the restart ends the connection and an
  // uncommitted class would go with it.
  if (!Connect() || !Exec(kCreateClass) || !Exec("COMMIT") || !Reopen()) return false;
  state_->empty_reopened = ResidentBytes(state_->server.pid());
  // Both baselines are taken from the freshly reopened server with an empty Item, so they start
  // out equal.
  state_->empty_resident = state_->empty_reopened;
  return true;
}

bool KorvaneSide::Reopen() {
  Disconnect();
  state_->server.Stop();
  // Started without "initialize", so the server takes up its existing files instead of making new
  // ones.
  if (!state_->server.Start()) return Fail("the development server did not start again:\n" + state_->server.Log());
  // The server listens before it has read its files: connected, it has.
  return Connect();
}

// kv_dts loads the file as a user would for a bulk load: with an options file that raises
// objectsPerTransaction from its default of 1,024 to its largest, 100,000 (COPY loads the
// whole file in one transaction). Every commit stays durable; the default would make
// kv_dts wait for one durable commit (one fdatasync) every 1,024 rows
// (LoadCsvDefaultTransactions).
bool KorvaneSide::LoadCsv(const std::string& csv, int64_t, double* seconds) {
  const std::string options = folder() + "/bulk_load.xml";
  // The temporary stream closes at the end of this statement, so the options are on file before
  // kv_dts starts.
  std::ofstream(options) << "<options><DTSconnection><objectsPerTransaction>100000</objectsPerTransaction>"
                            "</DTSconnection></options>\n";
  return RunImport(csv, {"-o", options}, seconds);
}

bool KorvaneSide::LoadCsvDefaultTransactions(const std::string& csv, double* seconds) {
  return RunImport(csv, {}, seconds);
}

bool KorvaneSide::RunImport(const std::string& csv, const std::vector<std::string>& arguments, double* seconds) {
  const std::string log = folder() + "/kv_dts.out";
  const std::string connection = std::string(kDatabase) + "@localhost";
  std::vector<std::string> command{"kv_dts", "-d", connection};
  command.insert(command.end(), arguments.begin(), arguments.end());
  // The options stand before the command word, which gives: kv_dts -d scale@localhost -o
  // bulk_load.xml import, then the CSV file.
  command.insert(command.end(), {"import", csv});
  // The time spans the whole child process, its start and its connection included.
  const auto start = std::chrono::steady_clock::now();
  const bool ok = RunToEnd(KV_DTS_PROGRAM_PATH, command, log);
  *seconds = Since(start);
  return ok ? true : Fail("kv_dts import failed:\n" + FileText(log));
}

// Needs a connected context and the class Item, so Reset comes before it. `batch` must be above 0,
// as the loop advances by it.
bool KorvaneSide::BulkCreate(int64_t rows, int batch, double* seconds) {
  KvContext* ctx = state_->ctx;
  KvOid item = 0;
  KvOid attributes[4] = {};
  const char* names[4] = {"n", "code", "x", "k"};
  bool ok = KvCtxStartVersionAccess(ctx, nullptr) == STS_KORVANE_SUCCESS &&
            KvCtxGetClass(ctx, &item, "Item") == STS_KORVANE_SUCCESS;
  // The attribute ids are looked up once, before the clock starts, so the timed loop sets values
  // by id and not by name.
  for (int i = 0; ok && i < 4; ++i) ok = KvCtx_GetClassAttribute(ctx, &attributes[i], item, names[i]) == STS_KORVANE_SUCCESS;
  // Ending the version access stands first in the condition, so it happens even when a lookup
  // failed.
  if (KvCtxEndVersionAccess(ctx) != STS_KORVANE_SUCCESS || !ok) return Fail(std::string("the class Item: ") + KvError());
  std::vector<KvOid> oids(static_cast<size_t>(batch));
  char code[24];
  const auto start = std::chrono::steady_clock::now();
  for (int64_t first = 0; ok && first < rows; first += batch) {
    // The last transaction takes what is left: 2,500 rows in batches of 1,000 make 1,000, 1,000
    // and 500.
    const int count = static_cast<int>(std::min<int64_t>(batch, rows - first));
    ok = KvCtxStartTransaction(ctx, 0) == STS_KORVANE_SUCCESS &&
         KvCtx_CreateNumObjects(ctx, static_cast<KvSize>(count), oids.data(), item) == STS_KORVANE_SUCCESS;
    for (int i = 0; ok && i < count; ++i) {
      // The values follow the same formulas as WriteItemCsv. `rows` must keep n within 32 bits.
      int32_t n = static_cast<int32_t>(first + i);
      double x = n / 4.0;
      int16_t k = static_cast<int16_t>(n % 1000);
      // The longest text, R with a signed 32-bit number, takes 13 bytes with its terminator and
      // fits in the 24 of `code`.
      std::snprintf(code, sizeof code, "R%d", n);
      ok = KvCtx_SetValue(ctx, oids[i], attributes[0], KV_INTEGER, &n, 0) == STS_KORVANE_SUCCESS &&
           KvCtx_SetValue(ctx, oids[i], attributes[1], KV_STRING, code, 0) == STS_KORVANE_SUCCESS &&
           KvCtx_SetValue(ctx, oids[i], attributes[2], KV_DOUBLE, &x, 0) == STS_KORVANE_SUCCESS &&
           KvCtx_SetValue(ctx, oids[i], attributes[3], KV_SHORT, &k, 0) == STS_KORVANE_SUCCESS;
    }
    // Inside the timed part, so each batch pays for its commit as a loading program would.
    ok = ok && KvCtxCommitTransaction(ctx, nullptr, nullptr) == STS_KORVANE_SUCCESS;
  }
  *seconds = Since(start);
  return ok ? true : Fail(std::string("bulk creation: ") + KvError());
}

bool KorvaneSide::CreateIndex(double* seconds) {
  const auto start = std::chrono::steady_clock::now();
  // The COMMIT is part of the time; the PostgreSQL side commits within its single statement.
  const bool ok = Exec(kCreateIndex) && Exec("COMMIT");
  *seconds = Since(start);
  return ok;
}

bool KorvaneSide::DropIndex() { return Exec(kDropIndex) && Exec("COMMIT"); }

bool KorvaneSide::Query(const std::string& text, QueryResult* result, double* seconds) {
  KvContext* ctx = state_->ctx;
  // Large enough for the columns of Item, whose longest is a VARCHAR(20); it is reused for each
  // value.
  char buffer[256];
  int32_t columns = 0;
  KvStream stream = 0;
  const auto start = std::chrono::steady_clock::now();
  if (!Exec(text)) return false;
  if (KvCtxSQLNumResultCols(ctx, state_->statement, &columns) != STS_KORVANE_SUCCESS ||
      KvCtxSQLOpenStream(ctx, &stream, state_->statement) != STS_KORVANE_SUCCESS) {
    return Fail(text + ": " + KvError());
  }
  result->rows = 0;
  while (KvCtxSQLNext(ctx, stream) == STS_KORVANE_SUCCESS) {
    // Result columns are numbered from 1, hence the inclusive bound.
    for (int32_t column = 1; column <= columns; ++column) {
      KvType type = 0;
      // Passed by address together with the buffer, so it is set to the full capacity again for
      // each value.
      KvSize size = sizeof buffer;
      KvCtxSQLGetRowValue(ctx, stream, column, &type, buffer, &size);
    }
    ++result->rows;
  }
  // Closed before the next statement runs, because one statement handle serves all the queries.
  KvCtxCloseStream(ctx, stream);
  *seconds = Since(start);
  return true;
}

bool KorvaneSide::MemoryBytes(int64_t* bytes) {
  *bytes = ResidentBytes(state_->server.pid()) - state_->empty_resident;
  return true;
}

bool KorvaneSide::MemoryAfterRestart(int64_t* bytes) {
  // Restarts the server, so the pid read afterwards is that of the new process, and the result
  // compares two servers that have just opened their files.
  if (!Reopen()) return false;
  *bytes = ResidentBytes(state_->server.pid()) - state_->empty_reopened;
  return true;
}

bool KorvaneSide::Settle() {
  // A version collect writes a checkpoint: the files then hold the rows once.
  const std::string log = folder() + "/kv_server.out";
  // The collect runs as a program of its own beside the connected client, and its end is awaited
  // before going on.
  if (!RunToEnd(KV_SERVER_PROGRAM_PATH, {"kv_server", std::string("-d") + kDatabase, "collect"}, log)) {
    return Fail("kv_server collect failed:\n" + FileText(log));
  }
  return true;
}

bool KorvaneSide::DiskBytes(int64_t* bytes) {
  // Settles by itself, so the sizes are right even when the caller has not done so.
  if (!Settle()) return false;
  *bytes = 0;
  // Walks the data folder only; the CSV file, options and logs lie next to it and are not counted.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder() + "/data")) {
    if (entry.is_regular_file()) *bytes += static_cast<int64_t>(entry.file_size());
  }
  return true;
}

}  // namespace sqlscale

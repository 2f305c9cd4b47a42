// PostgreSQL's side of kv_sqlscale_bench, through libpq: the same statements as texts
// (PQexec, every value of every row read), the CSV file loaded with COPY ... FROM STDIN
// as psql's \copy sends it, and the sizes of the table and its index.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "scale_workloads.h"

#ifdef KV_BENCH_WITH_LIBPQ
#include <libpq-fe.h>
#endif

namespace sqlscale {

#ifdef KV_BENCH_WITH_LIBPQ
namespace {

// Runs the shared workloads against a PostgreSQL server over one libpq connection, which
// MakePostgresSide opens and PostgresSide owns. Statements without rows go through Exec and single
// numbers through Number, both of which turn a failure into the message kept by Side. LoadCsv and
// Query talk to libpq directly, because they stream data in or walk a result. When libpq is not
// built in, only a factory that reports this remains.
constexpr const char* kCreateTable = "CREATE TABLE Item (n INTEGER NOT NULL, code VARCHAR(20), x DOUBLE PRECISION, k SMALLINT)";
constexpr size_t kCopyChunk = 1 << 16;

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class PostgresSide : public Side {
 public:
  explicit PostgresSide(PGconn* connection) : connection_(connection) {
    PQsetNoticeProcessor(connection_, [](void*, const char*) {}, nullptr);  // "does not exist, skipping"
  }
  ~PostgresSide() override { PQfinish(connection_); }
  const char* name() const override { return "PostgreSQL"; }

  // Dropping the table takes its index along, so the new table starts without one.
  bool Reset() override { return Exec("DROP TABLE IF EXISTS Item") && Exec(kCreateTable); }

  bool LoadCsv(const std::string& csv, int64_t, double* seconds) override {
    std::FILE* in = std::fopen(csv.c_str(), "rb");
    if (in == nullptr) return Fail("cannot read " + csv);
    const auto start = std::chrono::steady_clock::now();
    // A COPY that has started answers PGRES_COPY_IN instead of the usual command status; from then
    // on the connection takes data until the copy is ended.
    bool ok = Exec("COPY Item FROM STDIN (FORMAT csv, HEADER true)", PGRES_COPY_IN);
    char chunk[kCopyChunk];
    // Chunks may end in the middle of a row, since the server puts the stream together again.
    for (size_t got; ok && (got = std::fread(chunk, 1, sizeof chunk, in)) > 0;) {
      ok = PQputCopyData(connection_, chunk, static_cast<int>(got)) == 1;
    }
    std::fclose(in);
    // Called even after a failed chunk, as the connection would otherwise stay in copy mode; a
    // non-null message makes the server abandon the load. The call stands left of && so that it is
    // not skipped.
    ok = PQputCopyEnd(connection_, ok ? nullptr : "read failed") == 1 && ok;
    // The load's own outcome arrives here, for instance a row the server refused. The results
    // after it are drained until null, which ends the command for libpq.
    PGresult* end = PQgetResult(connection_);
    ok = ok && PQresultStatus(end) == PGRES_COMMAND_OK;
    if (!ok) Fail(std::string("COPY: ") + PQerrorMessage(connection_));
    PQclear(end);
    while (PGresult* more = PQgetResult(connection_)) PQclear(more);
    *seconds = Since(start);
    return ok;
  }

  bool CreateIndex(double* seconds) override {
    const auto start = std::chrono::steady_clock::now();
    // Only the index build is timed; the ANALYZE comes after the clock is read.
    const bool ok = Exec(kCreateIndex);
    *seconds = Since(start);
    // Statistics as autovacuum would gather them, so that plans are priced from the data.
    return ok && Exec("ANALYZE Item");
  }

  bool DropIndex() override { return Exec(kDropIndex); }

  bool Query(const std::string& text, QueryResult* result, double* seconds) override {
    const auto start = std::chrono::steady_clock::now();
    // PQexec returns once the whole result is in the client's memory, so the time covers the
    // transfer as well.
    PGresult* rows = PQexec(connection_, text.c_str());
    if (PQresultStatus(rows) != PGRES_TUPLES_OK) {
      PQclear(rows);
      return Fail(text + ": " + PQerrorMessage(connection_));
    }
    const int count = PQntuples(rows);
    const int columns = PQnfields(rows);
    // Every value is looked at, as a client that prints it would.
    for (int row = 0; row < count; ++row) {
      // A NULL gives an empty string and adds 0. Summing into a member gives the reads a lasting
      // effect.
      for (int column = 0; column < columns; ++column) bytes_seen_ += std::strlen(PQgetvalue(rows, row, column));
    }
    PQclear(rows);
    *seconds = Since(start);
    result->rows = count;
    return true;
  }

  // Two separate calls, because VACUUM refuses to run inside a transaction block.
  bool Settle() override { return Exec("VACUUM ANALYZE Item") && Exec("CHECKPOINT"); }

  // The main data file of the table alone, without its index. The name is in lower case because
  // PostgreSQL folds the unquoted Item to item.
  bool MemoryBytes(int64_t* bytes) override { return Number("SELECT pg_relation_size('item')", bytes); }

  bool DiskBytes(int64_t* bytes) override {
    return Number("SELECT pg_table_size('item') + pg_indexes_size('item')", bytes);
  }

 private:
  // `expected` is the only status that counts as success, so a statement returning rows would fail
  // with the default.
  bool Exec(const char* text, ExecStatusType expected = PGRES_COMMAND_OK) {
    PGresult* result = PQexec(connection_, text);
    const bool ok = PQresultStatus(result) == expected;
    if (!ok) Fail(std::string(text) + ": " + PQerrorMessage(connection_));
    PQclear(result);
    return ok;
  }

  bool Number(const char* text, int64_t* value) {
    PGresult* result = PQexec(connection_, text);
    const bool ok = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1;
    if (ok) *value = std::stoll(PQgetvalue(result, 0, 0));
    if (!ok) Fail(std::string(text) + ": " + PQerrorMessage(connection_));
    PQclear(result);
    return ok;
  }

  PGconn* connection_;
  size_t bytes_seen_ = 0;
};

}  // namespace

std::unique_ptr<Side> MakePostgresSide(const std::string& conninfo, std::string* error) {
  PGconn* connection = PQconnectdb(conninfo.c_str());
  // PQconnectdb gives back an object for a failed connection too; its message is copied before
  // PQfinish frees it.
  if (PQstatus(connection) != CONNECTION_OK) {
    *error = PQerrorMessage(connection);
    PQfinish(connection);
    return nullptr;
  }
  return std::make_unique<PostgresSide>(connection);
}

#else

// Has the same signature as the libpq variant, so callers compile unchanged and find the reason in
// `*error`.
std::unique_ptr<Side> MakePostgresSide(const std::string&, std::string* error) {
  *error = "kv_sqlscale_bench was built without libpq (install libpq-dev and build again)";
  return nullptr;
}

#endif

}  // namespace sqlscale

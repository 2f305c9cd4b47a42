// The workloads of kv_sqlscale_bench, each a step that one side (the development server
// through the client's SQL calls and programs, or PostgreSQL) runs and times. Both sides
// answer the same interface, so that the driver interleaves their rounds.
//
// The data: Item(n INTEGER NOT NULL, code VARCHAR(20), x DOUBLE, k SHORT) with n = 0 .. rows-1,
// code "R" followed by n, x = n / 4, k = n % 1000, loaded from one CSV file.
#ifndef KV_BENCH_SQLSCALE_SCALE_WORKLOADS_H
#define KV_BENCH_SQLSCALE_SCALE_WORKLOADS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sqlscale {

// The SQL texts both sides run (the same words on both).
constexpr const char* kFilteredScan = "SELECT n, code FROM Item WHERE k = 7";
constexpr const char* kGroupBy = "SELECT k, COUNT(*), AVG(x) FROM Item GROUP BY k";
constexpr const char* kOrderByCut = "SELECT n, x FROM Item ORDER BY x DESC LIMIT 10";
constexpr const char* kCreateIndex = "CREATE INDEX item_n ON Item (n)";
constexpr const char* kDropIndex = "DROP INDEX item_n";
// The indexed lookup's text before its number.
constexpr const char* kLookupPrefix = "SELECT n, code, x, k FROM Item WHERE n = ";

// Writes the CSV file of `rows` rows (with a header line naming the columns).
bool WriteItemCsv(const std::string& path, int64_t rows);

// What a query gave back (every value of every row is read): its rows, which both sides
// must agree on.
struct QueryResult {
  int64_t rows = 0;
};

// One side of the comparison. Every step answers false (with a message in error()) when
// it failed; a timed step fills `*seconds` with the time of the work alone.
class Side {
 public:
  virtual ~Side() = default;
  virtual const char* name() const = 0;
  // A fresh, empty database with the class Item and no index.
  virtual bool Reset() = 0;
  // Loads the CSV file into Item.
  virtual bool LoadCsv(const std::string& csv, int64_t rows, double* seconds) = 0;
  virtual bool CreateIndex(double* seconds) = 0;
  virtual bool DropIndex() = 0;
  // Runs a query and reads every value of every row.
  virtual bool Query(const std::string& text, QueryResult* result, double* seconds) = 0;
  // What a server does after a bulk load, untimed: its files written through (a version
  // collect; VACUUM ANALYZE and a checkpoint), so that no background work of the load's
  // runs during the next figures.
  virtual bool Settle() = 0;
  // Bytes the rows of Item take: in memory (the server's resident growth since Reset, or
  // the table's size) and on disk (table and index files, after Settle).
  virtual bool MemoryBytes(int64_t* bytes) = 0;
  virtual bool DiskBytes(int64_t* bytes) = 0;
  const std::string& error() const { return error_; }

 protected:
  bool Fail(const std::string& what) {
    error_ = what;
    return false;
  }
  std::string error_;
};

// The development server in a temporary installation of its own, driven through the
// client's SQL calls, kv_dts and kv_server. Also makes objects in bulk through the
// client's object calls.
class KorvaneSide : public Side {
 public:
  KorvaneSide();
  ~KorvaneSide() override;
  const char* name() const override { return "kvs"; }
  bool Reset() override;
  bool LoadCsv(const std::string& csv, int64_t rows, double* seconds) override;
  bool CreateIndex(double* seconds) override;
  bool DropIndex() override;
  bool Query(const std::string& text, QueryResult* result, double* seconds) override;
  bool Settle() override;
  bool MemoryBytes(int64_t* bytes) override;
  bool DiskBytes(int64_t* bytes) override;
  // Creates the rows of the CSV file through the object calls, `batch` objects per
  // transaction, as a program of the user's would.
  bool BulkCreate(int64_t rows, int batch, double* seconds);
  // Loads the CSV file with kv_dts's default options (1,024 objects a transaction, each
  // commit durable), where LoadCsv raises the transaction size as for a bulk load.
  bool LoadCsvDefaultTransactions(const std::string& csv, double* seconds);
  // The server's resident memory after it reopened its files (the rows alone, without
  // what the load left in its heap).
  bool MemoryAfterRestart(int64_t* bytes);
  // The folder of the temporary installation (the CSV file goes there).
  std::string folder() const;

 private:
  struct State;
  bool Connect();
  void Disconnect();
  // Stops the server and starts it again on its files; connected afterwards.
  bool Reopen();
  bool Exec(const std::string& text);
  // Runs kv_dts import on `csv` with `arguments` before the command; its time.
  bool RunImport(const std::string& csv, const std::vector<std::string>& arguments, double* seconds);
  std::unique_ptr<State> state_;
};

// A PostgreSQL server reached through libpq with the connection string `conninfo`; null
// (with the reason in `*error`) when it cannot be reached or the program was built
// without libpq.
std::unique_ptr<Side> MakePostgresSide(const std::string& conninfo, std::string* error);

}  // namespace sqlscale

#endif

// kv_sqlscale_bench: SQL at 10,000, 100,000 and 1,000,000 rows through the client's SQL
// calls, beside PostgreSQL when one is named (KV_BENCH_PG or --pg=<conninfo>; the program
// needs libpq for it). For each size, the CSV file is loaded (kv_dts against COPY, and the
// development server's objects also made through the object calls), then come a filtered
// scan, a GROUP BY and an ORDER BY with a cut, the index build and 1,000 indexed
// one-row SELECTs. The two sides' rounds alternate, and each ratio (kvs time / PostgreSQL
// time; above 1 kvs is slower) is the median of the rounds' ratios, both times of a ratio
// taken in the same round. Memory and disk per row are read after the load (and after
// the index): kvs's resident growth and its files after a version collect, against
// PostgreSQL's table and its table and index files.
//
//   kv_sqlscale_bench [--sizes=10000,100000,1000000] [--rounds=5] [--load-rounds=3] [--pg=<conninfo>]
//
// Options of other benchmark programs (--benchmark_...) are ignored.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "scale_workloads.h"

namespace {

using sqlscale::QueryResult;
using sqlscale::Side;

struct Options {
  std::vector<int64_t> sizes{10000, 100000, 1000000};
  int rounds = 5;
  int load_rounds = 3;
  std::string pg;
};

constexpr int kLookups = 1000;
constexpr const char* kCsvLoad = "1. CSV load: kv_dts (100,000 objects a transaction) against COPY";
constexpr const char* kCsvLoadDefault = "1b. CSV load: kv_dts with its defaults (1,024 a transaction) against COPY";
constexpr const char* kBulkCreate = "2. bulk creation through the object calls, batches of 10,000 (against COPY)";
constexpr const char* kLookup = "8. indexed lookup, 1,000 one-row SELECTs (n = ?)";
constexpr const char* kMemoryAfterLoad = "3a. memory per row: kvs resident growth after the CSV load / PostgreSQL table";
constexpr const char* kMemoryReopened = "3b. memory per row: kvs resident after reopening / PostgreSQL table";
// Rows a scan figure covers at least per round: a small table's query repeats.
constexpr int64_t kScanRowsPerRound = 100000;

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t half = values.size() / 2;
  return values.size() % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// The times of one figure at one size: kvs's and PostgreSQL's per round.
struct Figure {
  std::string unit;  // what the times count ("ms", "us per lookup")
  double scale = 1e3;  // seconds to the unit
  std::vector<double> kv, pg;

  double Ratio() const {
    std::vector<double> ratios;
    for (size_t i = 0; i < kv.size() && i < pg.size(); ++i) {
      if (pg[i] > 0) ratios.push_back(kv[i] / pg[i]);
    }
    return Median(ratios);
  }
};

class Run {
 public:
  Run(const Options& options, std::unique_ptr<Side> pg) : options_(options), pg_(std::move(pg)) {}

  bool Size(int64_t rows) {
    csv_ = kv_.folder() + "/Item.csv";
    if (!sqlscale::WriteItemCsv(csv_, rows)) return Fail("writing " + csv_);
    std::printf("-- %lld rows (load %s)\n", static_cast<long long>(rows), LoadAverage().c_str());
    std::fflush(stdout);
    return Loads(rows) && Queries(rows) && Indexes(rows) && Lookups(rows) && Disk(rows);
  }

  void Print() const {
    std::printf("\n| figure | rows | kvs | PostgreSQL | ratio |\n|---|---|---|---|---|\n");
    for (const auto& [key, figure] : figures_) {
      const auto& [name, rows] = key;
      std::printf("| %s | %lld | %.3g %s |", name.c_str(), static_cast<long long>(rows),
                  Median(figure.kv) * figure.scale, figure.unit.c_str());
      if (figure.pg.empty()) {
        std::printf(" - | - |\n");
      } else {
        std::printf(" %.3g %s | %.2f |\n", Median(figure.pg) * figure.scale, figure.unit.c_str(), figure.Ratio());
      }
    }
    Growth();
  }

  const std::string& error() const { return error_; }

 private:
  // How the figures grow with the rows: the lookup's time at the largest size over the
  // smallest, and the loads' cost per row between the two largest sizes.
  void Growth() const {
    std::vector<int64_t> sizes;
    for (const auto& [key, figure] : figures_) {
      if (key.first == kLookup) sizes.push_back(key.second);
    }
    if (sizes.size() < 2) return;
    const int64_t small = sizes.front(), large = sizes.back(), before = sizes[sizes.size() - 2];
    const Figure& first = figures_.at({kLookup, small});
    const Figure& last = figures_.at({kLookup, large});
    std::printf("\nindexed lookup, time at %lld rows / at %lld rows: kvs %.2f", static_cast<long long>(large),
                static_cast<long long>(small), Median(last.kv) / Median(first.kv));
    if (!first.pg.empty()) std::printf(", PostgreSQL %.2f", Median(last.pg) / Median(first.pg));
    std::printf("\n");
    for (const char* name : {kCsvLoad, kCsvLoadDefault, kBulkCreate}) {
      const Figure& low = figures_.at({name, before});
      const Figure& high = figures_.at({name, large});
      const double rows = static_cast<double>(large - before);
      const double kv = (Median(high.kv) - Median(low.kv)) / rows * 1e6;
      std::printf("%s, cost of a row from %lld to %lld rows: kvs %.2f us (time ratio %.2f for %.0fx the rows)",
                  std::strchr(name, ' ') + 1, static_cast<long long>(before), static_cast<long long>(large), kv,
                  Median(high.kv) / Median(low.kv), static_cast<double>(large) / before);
      if (!low.pg.empty()) {
        const double pg = (Median(high.pg) - Median(low.pg)) / rows * 1e6;
        std::printf(", COPY %.2f us, ratio %.2f", pg, kv / pg);
      }
      std::printf("\n");
    }
  }

  // Figures are named "<order>. <what>" so that the table keeps the workloads' order.
  Figure& At(const std::string& name, int64_t rows, const char* unit = "ms", double scale = 1e3) {
    Figure& figure = figures_[{name, rows}];
    figure.unit = unit;
    figure.scale = scale;
    return figure;
  }

  bool Fail(const std::string& what) {
    error_ = what;
    return false;
  }
  bool Failed(const Side& side) { return Fail(std::string(side.name()) + ": " + side.error()); }

  bool Loads(int64_t rows) {
    for (int round = 0; round < options_.load_rounds; ++round) {
      double seconds = 0;
      // Made through the object calls first; the CSV load's data stays for the queries.
      if (!kv_.Reset()) return Failed(kv_);
      if (!kv_.BulkCreate(rows, 10000, &seconds)) return Failed(kv_);
      At(kBulkCreate, rows).kv.push_back(seconds);
      if (!kv_.Reset()) return Failed(kv_);
      if (!kv_.LoadCsvDefaultTransactions(csv_, &seconds)) return Failed(kv_);
      At(kCsvLoadDefault, rows).kv.push_back(seconds);
      if (!kv_.Reset()) return Failed(kv_);
      if (!kv_.LoadCsv(csv_, rows, &seconds)) return Failed(kv_);
      At(kCsvLoad, rows).kv.push_back(seconds);
      if (pg_ == nullptr) continue;
      if (!pg_->Reset() || !pg_->LoadCsv(csv_, rows, &seconds)) return Failed(*pg_);
      At(kCsvLoad, rows).pg.push_back(seconds);
      At(kCsvLoadDefault, rows).pg.push_back(seconds);
      At(kBulkCreate, rows).pg.push_back(seconds);
    }
    int64_t kv_bytes = 0, pg_bytes = 0, reopened = 0;
    if (!kv_.MemoryBytes(&kv_bytes)) return Failed(kv_);
    if (pg_ != nullptr && !pg_->MemoryBytes(&pg_bytes)) return Failed(*pg_);
    Bytes(kMemoryAfterLoad, rows, kv_bytes, pg_bytes);
    for (Side* side : Sides()) {
      if (!side->Settle()) return Failed(*side);
    }
    if (!kv_.MemoryAfterRestart(&reopened)) return Failed(kv_);
    Bytes(kMemoryReopened, rows, reopened, pg_bytes);
    return true;
  }

  // Runs the same query on both sides `reps` times a round; the time of one run.
  bool Compare(const std::string& name, const std::string& text, int64_t rows) {
    const int reps = static_cast<int>(std::max<int64_t>(1, kScanRowsPerRound / rows));
    for (int round = 0; round < options_.rounds; ++round) {
      for (Side* side : Sides()) {
        double total = 0;
        for (int rep = 0; rep < reps; ++rep) {
          QueryResult result;
          double seconds = 0;
          if (!side->Query(text, &result, &seconds)) return Failed(*side);
          total += seconds;
          if (!Agree(name, rows, result.rows)) return false;
        }
        (side == &kv_ ? At(name, rows).kv : At(name, rows).pg).push_back(total / reps);
      }
    }
    return true;
  }

  bool Queries(int64_t rows) {
    return Compare("5. filtered scan (" + std::string(sqlscale::kFilteredScan) + ")", sqlscale::kFilteredScan, rows) &&
           Compare("6. " + std::string(sqlscale::kGroupBy), sqlscale::kGroupBy, rows) &&
           Compare("7. " + std::string(sqlscale::kOrderByCut), sqlscale::kOrderByCut, rows);
  }

  bool Indexes(int64_t rows) {
    for (int round = 0; round < options_.rounds; ++round) {
      for (Side* side : Sides()) {
        double seconds = 0;
        if ((round > 0 && !side->DropIndex()) || !side->CreateIndex(&seconds)) return Failed(*side);
        Figure& figure = At("4. " + std::string(sqlscale::kCreateIndex), rows);
        (side == &kv_ ? figure.kv : figure.pg).push_back(seconds);
      }
    }
    return true;
  }

  bool Lookups(int64_t rows) {
    const std::string name = kLookup;
    std::mt19937 random(67);
    for (int round = 0; round < options_.rounds; ++round) {
      std::vector<int64_t> keys(kLookups);
      for (int64_t& key : keys) key = std::uniform_int_distribution<int64_t>(0, rows - 1)(random);
      for (Side* side : Sides()) {
        double total = 0;
        for (int64_t key : keys) {
          QueryResult result;
          double seconds = 0;
          if (!side->Query(sqlscale::kLookupPrefix + std::to_string(key), &result, &seconds)) return Failed(*side);
          if (result.rows != 1) return Fail(std::string(side->name()) + ": the lookup of " + std::to_string(key) + " found " + std::to_string(result.rows) + " rows");
          total += seconds;
        }
        Figure& figure = At(name, rows, "us a lookup", 1e6);
        (side == &kv_ ? figure.kv : figure.pg).push_back(total / kLookups);
      }
    }
    return true;
  }

  bool Disk(int64_t rows) {
    int64_t kv_bytes = 0, pg_bytes = 0, restarted = 0;
    if (!kv_.DiskBytes(&kv_bytes)) return Failed(kv_);
    if (pg_ != nullptr && !pg_->DiskBytes(&pg_bytes)) return Failed(*pg_);
    Bytes("9. disk per row: kvs files after a collect / PostgreSQL table and index files", rows, kv_bytes, pg_bytes);
    if (!kv_.MemoryAfterRestart(&restarted)) return Failed(kv_);
    Bytes("3c. memory per row with the index: kvs resident after reopening / PostgreSQL table and index", rows,
          restarted, pg_bytes);
    return true;
  }

  void Bytes(const std::string& name, int64_t rows, int64_t kv_bytes, int64_t pg_bytes) {
    Figure& figure = At(name, rows, "bytes", 1.0 / rows);
    figure.kv.push_back(static_cast<double>(kv_bytes));
    if (pg_ != nullptr) figure.pg.push_back(static_cast<double>(pg_bytes));
  }

  // The sides must find the same rows.
  bool Agree(const std::string& name, int64_t rows, int64_t found) {
    int64_t& expected = found_[{name, rows}];
    if (expected == 0) expected = found;
    if (expected != found) {
      return Fail(name + ": the sides found " + std::to_string(expected) + " and " + std::to_string(found) + " rows");
    }
    return true;
  }

  std::vector<Side*> Sides() {
    std::vector<Side*> sides{&kv_};
    if (pg_ != nullptr) sides.push_back(pg_.get());
    return sides;
  }

  const Options& options_;
  std::unique_ptr<Side> pg_;
  sqlscale::KorvaneSide kv_;
  std::string csv_;
  std::map<std::pair<std::string, int64_t>, Figure> figures_;
  std::map<std::pair<std::string, int64_t>, int64_t> found_;
  std::string error_;
};

bool ParseOptions(int argc, char** argv, Options* options) {
  if (const char* pg = std::getenv("KV_BENCH_PG")) options->pg = pg;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&arg](const char* prefix) -> const char* {
      return arg.rfind(prefix, 0) == 0 ? arg.c_str() + std::strlen(prefix) : nullptr;
    };
    if (const char* sizes = value("--sizes=")) {
      options->sizes.clear();
      std::stringstream list(sizes);
      for (std::string size; std::getline(list, size, ',');) {
        const long long n = std::atoll(size.c_str());
        if (n <= 0) return false;
        options->sizes.push_back(n);
      }
    } else if (const char* rounds = value("--rounds=")) {
      options->rounds = std::atoi(rounds);
    } else if (const char* load_rounds = value("--load-rounds=")) {
      options->load_rounds = std::atoi(load_rounds);
    } else if (const char* pg = value("--pg=")) {
      options->pg = pg;
    } else if (arg.rfind("--benchmark_", 0) != 0) {
      return false;
    }
  }
  return !options->sizes.empty() && options->rounds > 0 && options->load_rounds > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr, "usage: %s [--sizes=N,...] [--rounds=N] [--load-rounds=N] [--pg=<conninfo>]\n", argv[0]);
    return 2;
  }
  std::unique_ptr<Side> pg;
  if (!options.pg.empty()) {
    std::string error;
    pg = sqlscale::MakePostgresSide(options.pg, &error);
    if (pg == nullptr) {
      std::fprintf(stderr, "kv_sqlscale_bench: PostgreSQL: %s\n", error.c_str());
      return 1;
    }
  }
  std::printf("kv_sqlscale_bench: %d rounds (loads %d), %s (load %s)\n", options.rounds, options.load_rounds,
              pg != nullptr ? "beside PostgreSQL" : "kvs alone", LoadAverage().c_str());
  Run run(options, std::move(pg));
  for (int64_t rows : options.sizes) {
    if (!run.Size(rows)) {
      std::fprintf(stderr, "kv_sqlscale_bench: %s\n", run.error().c_str());
      return 1;
    }
  }
  run.Print();
  std::printf("(load at the end %s)\n", LoadAverage().c_str());
  return 0;
}

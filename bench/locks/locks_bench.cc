// What the development server's locks cost sessions that do not conflict: 1, 4 and 16
// reader sessions, each reading 100,000 objects one by one in a transaction (every read
// takes its object's read lock), beside one writer that updates objects of another class
// one per transaction, with the machine's processors busy: a hog of twice as many
// spinning threads as there are processors runs through every timed run. The same build
// is timed with the locks and without them: two servers of this build on databases of
// the same data, one started with KVS_BENCH_NO_LOCKS=1 (which keeps nothing apart). Each
// figure is timed on the two servers one right after the other (which goes first changes
// from round to round), so that both meet the same load; the best time of each over the
// rounds is kept, and the median of the rounds' ratios printed beside it.
//
//   kv_locks_bench [--rounds=N] [--no-hog]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "korvane.h"
#include "live_server.h"

namespace {

constexpr int32_t kObjects = 100000;
constexpr int32_t kWritten = 100;  // objects of the writer's class
constexpr int32_t kBatch = 10000;  // objects made per transaction
const int kReaders[] = {1, 4, 16};

struct Connection {
  KvContext* ctx = nullptr;
  ~Connection() {
    if (ctx == nullptr) return;
    KvCtxDisconnectDatabase(ctx);
    KvCtxFreeContext(ctx);
  }
  bool Open(const std::string& database) {
    return KvCtxAllocateContext(&ctx) == STS_KORVANE_SUCCESS &&
           KvCtxConnectDatabase(ctx, "localhost", database.c_str(), nullptr, nullptr) == STS_KORVANE_SUCCESS;
  }
};

bool Fail(const char* what) {
  std::fprintf(stderr, "kv_locks_bench: %s: %s\n", what, KvError());
  return false;
}

// `count` committed objects of `class_name`, attribute n numbered from 0.
bool Make(KvContext* ctx, const char* class_name, int32_t count, std::vector<KvOid>* made) {
  for (int32_t from = 0; from < count; from += kBatch) {
    const int32_t n = std::min(kBatch, count - from);
    std::vector<KvOid> batch(static_cast<size_t>(n));
    if (KvCtxStartTransaction(ctx, 0) != STS_KORVANE_SUCCESS ||
        KvCtxCreateNumObjects(ctx, static_cast<KvSize>(n), batch.data(), class_name) != STS_KORVANE_SUCCESS) {
      return Fail("creation");
    }
    for (int32_t i = 0; i < n; ++i) {
      int32_t value = from + i;
      if (KvCtxSetValue(ctx, batch[static_cast<size_t>(i)], "n", KV_INTEGER, &value, 0) != STS_KORVANE_SUCCESS) {
        return Fail("a value");
      }
    }
    if (KvCtxCommitTransaction(ctx, nullptr, nullptr) != STS_KORVANE_SUCCESS) return Fail("commit");
    made->insert(made->end(), batch.begin(), batch.end());
  }
  return true;
}

// A database of the readers' objects and the writer's.
struct Data {
  std::vector<KvOid> read, written;
};

bool Prepare(const std::string& database, Data* data) {
  Connection c;
  if (!c.Open(database)) return Fail("connect");
  KvStmt statement = 0;
  if (KvCtxSQLAllocStmt(c.ctx, &statement) != STS_KORVANE_SUCCESS) return Fail("statement");
  for (const char* text : {"CREATE TABLE Item (n INTEGER)", "CREATE TABLE Tally (n INTEGER)", "COMMIT"}) {
    if (KvCtxSQLExecDirect(c.ctx, statement, text) != STS_KORVANE_SUCCESS) return Fail(text);
  }
  KvCtxSQLFreeStmt(c.ctx, statement);
  return Make(c.ctx, "Item", kObjects, &data->read) && Make(c.ctx, "Tally", kWritten, &data->written);
}

// Spinning threads, as many as asked, while the hog lives.
class Hog {
 public:
  explicit Hog(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
      threads_.emplace_back([this] {
        volatile uint64_t spin = 0;
        while (!stop_.load(std::memory_order_relaxed)) spin = spin + 1;
      });
    }
  }
  ~Hog() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// A server of this build on a fresh database of the data, with the sessions connected.
struct Served {
  Served(const std::string& database, bool locks) : server(KVS_PROGRAM_PATH, database) {
    server.SetEnv("KVS_BENCH_NO_LOCKS", locks ? "0" : "1");
    if (!server.Start("initialize") || !Prepare(database, &data)) return;
    for (Connection& reader : readers) {
      if (!reader.Open(database)) return;
    }
    ready = writer.Open(database);
  }
  kvtest::LiveServer server;
  Data data;
  Connection readers[16];
  Connection writer;
  bool ready = false;
};

// Seconds until the first `readers` sessions of `served` have each read every object of
// its data in a transaction of its own, beside the writer; 0 after a failure.
double TimeReaders(Served& served, int readers, bool hog) {
  const Data& data = served.data;
  Connection& writer = served.writer;
  std::atomic<bool> reading{true};
  std::atomic<int> failures{0};
  std::atomic<int> writes{0};
  Hog busy(hog ? 2 * std::max(1u, std::thread::hardware_concurrency()) : 0);
  std::thread writing([&] {
    for (size_t i = 0; reading.load(); ++i) {
      const KvOid object = data.written[i % data.written.size()];
      int32_t n = 0;
      KvSize size = sizeof n;
      if (KvCtxStartTransaction(writer.ctx, 0) != STS_KORVANE_SUCCESS ||
          KvCtxGetValue(writer.ctx, object, "n", nullptr, &n, nullptr, &size, nullptr) != STS_KORVANE_SUCCESS ||
          (++n, KvCtxSetValue(writer.ctx, object, "n", KV_INTEGER, &n, 0)) != STS_KORVANE_SUCCESS ||
          KvCtxCommitTransaction(writer.ctx, nullptr, nullptr) != STS_KORVANE_SUCCESS) {
        Fail("the writer");
        ++failures;
        return;
      }
      ++writes;
    }
  });
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int r = 0; r < readers; ++r) {
    threads.emplace_back([&data, &failures, ctx = served.readers[r].ctx] {
      if (KvCtxStartTransaction(ctx, 0) != STS_KORVANE_SUCCESS) {
        ++failures;
        return;
      }
      for (const KvOid object : data.read) {
        int32_t n = 0;
        KvSize size = sizeof n;
        if (KvCtxGetValue(ctx, object, "n", nullptr, &n, nullptr, &size, nullptr) != STS_KORVANE_SUCCESS) {
          Fail("a read");
          ++failures;
          return;
        }
      }
      if (KvCtxCommitTransaction(ctx, nullptr, nullptr) != STS_KORVANE_SUCCESS) ++failures;
    });
  }
  for (std::thread& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  reading = false;
  writing.join();
  if (failures.load() != 0 || writes.load() == 0) return 0;
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  bool hog = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
    if (std::strcmp(argv[i], "--no-hog") == 0) hog = false;
  }
  // Each server's environment points the sessions connected after it at it: each connects
  // its own before the next starts.
  Served locked("locked", true);
  if (!locked.ready) {
    std::fprintf(stderr, "kv_locks_bench: the server with locks did not start or take the data\n%s",
                 locked.server.Log().c_str());
    return 1;
  }
  Served unlocked("unlocked", false);
  if (!unlocked.ready) {
    std::fprintf(stderr, "kv_locks_bench: the server without locks did not start or take the data\n%s",
                 unlocked.server.Log().c_str());
    return 1;
  }
  std::map<std::pair<int, bool>, double> best;  // (readers, locks) -> seconds
  std::map<int, std::vector<double>> ratios;     // readers -> the rounds' ratios
  for (int round = 1; round <= rounds; ++round) {
    for (const int readers : kReaders) {
      std::map<bool, double> times;
      for (const bool locks : {round % 2 == 1, round % 2 == 0}) {
        const double seconds = TimeReaders(locks ? locked : unlocked, readers, hog);
        if (seconds == 0) return 1;
        std::printf("round %d, %2d readers, locks %s: %.3f s\n", round, readers, locks ? "on " : "off", seconds);
        std::fflush(stdout);
        times[locks] = seconds;
        double& kept = best[{readers, locks}];
        if (kept == 0 || seconds < kept) kept = seconds;
      }
      ratios[readers].push_back(times[true] / times[false]);
    }
  }
  std::printf("\n%d reads of one object each per reader, in one transaction, beside one writer%s (best of %d; "
              "median of the rounds' ratios)\n| readers | with locks | without | ratio of the best | median ratio |\n"
              "|---|---|---|---|---|\n",
              kObjects, hog ? ", a hog of twice the processors spinning" : "", rounds);
  for (const int readers : kReaders) {
    const double with = best[{readers, true}];
    const double without = best[{readers, false}];
    std::vector<double>& r = ratios[readers];
    std::sort(r.begin(), r.end());
    std::printf("| %d | %.3f s | %.3f s | %.2f | %.2f |\n", readers, with, without, with / without, r[r.size() / 2]);
  }
  return 0;
}

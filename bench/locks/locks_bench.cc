// What the development server's locks cost sessions that do not conflict: 1, 4 and 16
// reader sessions, each reading 100,000 objects one by one in a transaction (every read
// takes its object's read lock), beside one writer that updates objects of another class
// one per transaction, with the machine's processors busy: a hog of twice as many
// spinning threads as there are processors runs through every timed run. The same build
// is timed with the locks and without them (a server started with KVS_BENCH_NO_LOCKS=1,
// which keeps nothing apart). Each round starts one server of each kind on a fresh
// database; the best time of each figure over the rounds is kept.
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

// Seconds until `readers` sessions have each read every object of `data.read` in a
// transaction of its own, beside the writer; 0 after a failure.
double TimeReaders(const std::string& database, const Data& data, int readers, bool hog) {
  std::vector<Connection> sessions(static_cast<size_t>(readers));
  Connection writer;
  for (Connection& s : sessions) {
    if (!s.Open(database)) {
      Fail("connect");
      return 0;
    }
  }
  if (!writer.Open(database)) {
    Fail("connect");
    return 0;
  }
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
  for (Connection& s : sessions) {
    threads.emplace_back([&data, &failures, ctx = s.ctx] {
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
  std::map<std::pair<int, bool>, double> best;  // (readers, locks) -> seconds
  int databases = 0;
  for (int round = 1; round <= rounds; ++round) {
    for (const bool locks : {true, false}) {
      const std::string database = "locks" + std::to_string(++databases);
      kvtest::LiveServer server(KVS_PROGRAM_PATH, database);
      server.SetEnv("KVS_BENCH_NO_LOCKS", locks ? "0" : "1");
      Data data;
      if (!server.Start("initialize") || !Prepare(database, &data)) {
        std::fprintf(stderr, "kv_locks_bench: the server did not start or take the data\n%s", server.Log().c_str());
        return 1;
      }
      for (const int readers : kReaders) {
        const double seconds = TimeReaders(database, data, readers, hog);
        if (seconds == 0) return 1;
        std::printf("round %d, %2d readers, locks %s: %.3f s\n", round, readers, locks ? "on " : "off", seconds);
        std::fflush(stdout);
        double& kept = best[{readers, locks}];
        if (kept == 0 || seconds < kept) kept = seconds;
      }
    }
  }
  std::printf("\n%d reads of one object each per reader, in one transaction, beside one writer%s (best of %d)\n"
              "| readers | with locks | without | ratio |\n|---|---|---|---|\n",
              kObjects, hog ? ", a hog of twice the processors spinning" : "", rounds);
  for (const int readers : kReaders) {
    const double with = best[{readers, true}];
    const double without = best[{readers, false}];
    std::printf("| %d | %.3f s | %.3f s | %.2f |\n", readers, with, without, without > 0 ? with / without : 0.0);
  }
  return 0;
}

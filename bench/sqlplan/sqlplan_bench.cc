// SQL plans on the development server over 100,000 objects of Row(n INTEGER, g INTEGER)
// with an index on n and g = n % 100: a scan with a predicate keeping half of them (the
// rows' n then read by the client), GROUP BY g with COUNT(*) into 100 groups, and
// one-row statements through the index, each beside an object-stream read of the same
// objects (n read for each). One server and one database for every figure; each figure
// is timed over its best of three runs. Prints Google Benchmark's lines, then the table:
// figure, rows per second, ratio to the object-stream read.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "korvane.h"
#include "kvobjects/context.h"
#include "kvsql/exec_context.h"
#include "kvsql/plan_ops.h"
#include "kvsql/plan_request.h"
#include "live_server.h"
#include "statement_records.h"

using namespace sqlplan;

namespace {

// Builds query plans by hand as lists of operator objects, sends them to a live server and times
// them. Prepare commits the schema and the rows, then opens the one transaction that the figures
// read in, so it must run before the benchmarks do. A plan figure goes through Send, which leaves
// object ids in g_answer or, for a projection, a filled context for its caller. Figure does the
// timing and puts the best rate into g_rows_per_second, from which main prints the table after the
// connection is closed.
constexpr int kObjects = 100000;
constexpr int kGroups = 100;
// Objects created per transaction. kObjects has to stay a multiple of it, because Prepare creates
// a full batch on each pass: 100,000 / 1,000 gives 100 passes, while a remainder would add surplus
// rows and fail the count checks in the figures.
constexpr int kBatch = 1000;
// One-row statements through the index.
constexpr int kIndexedStatements = 10000;

KvContext* g_ctx = nullptr;
KvOid g_row = 0, g_n = 0, g_g = 0, g_by_n = 0;
std::map<std::string, double> g_rows_per_second;
std::vector<KvOid> g_answer;

// Makes the enclosing function return false on the first failed call, so it fits only in functions
// that answer a bool. The do/while (0) lets it stand as one statement, and #call prints the
// failing call's own text.
#define CHECK(call)                                                                 \
  do {                                                                              \
    if ((call) != STS_KORVANE_SUCCESS) {                                            \
      std::fprintf(stderr, "kv_sqlplan_bench: %s failed: %s\n", #call, KvError()); \
      return false;                                                                 \
    }                                                                               \
  } while (0)

// Creates an object of the class `meta` and names it through KvName. The answer is 0 when the
// object could not be created.
KvOid Named(const char* meta, const char* name) {
  KvOid oid = 0;
  if (KvCtxCreateObject(g_ctx, &oid, meta) != STS_KORVANE_SUCCESS) return 0;
  KvCtxSetValue(g_ctx, oid, "KvName", KV_STRING, const_cast<char*>(name), 0);
  return oid;
}

// Makes a mandatory integer attribute with a KvType object of its own and appends it to g_row,
// which must therefore exist already. The order of the calls is the order of the attributes in the
// class: n, then g.
KvOid Attribute(const char* name) {
  KvOid type = Named("KvType", "integer");
  int32_t basic = KV_INTEGER, no = 0;
  KvCtxSetValue(g_ctx, type, "KvBasicType", KV_INTEGER, &basic, 0);
  const KvOid attribute = Named("KvAttribute", name);
  KvCtxSetValue(g_ctx, attribute, "KvNullable", KV_BOOLEAN, &no, 0);
  KvCtxAddSuccessor(g_ctx, attribute, "KvAttributeType", type, KVAPPEND);
  KvCtxAddSuccessor(g_ctx, g_row, "KvAttributes", attribute, KVAPPEND);
  return attribute;
}

bool Prepare() {
  // Option 2 holds 2 while the class and its index are defined, and goes back to 0 once that
  // transaction has committed, before any row is made.
  CHECK(KvCtxSetConnectionOption(g_ctx, 2, 2));
  CHECK(KvCtxStartTransaction(g_ctx, 0));
  g_row = Named("KvClass", "Row");
  g_n = Attribute("n");
  g_g = Attribute("g");
  g_by_n = Named("KvIndex", "by_n");
  // One criterion, so the order list has one entry, matching the single attribute appended to
  // KvCriteria below.
  int32_t ascending = 1;
  CHECK(KvCtxSetValue(g_ctx, g_by_n, "KvCriteriaOrder", KV_INTEGER_LIST, &ascending, 1, KvSize{1}));
  CHECK(KvCtxAddSuccessor(g_ctx, g_by_n, "KvCriteria", g_n, KVAPPEND));
  CHECK(KvCtxAddSuccessor(g_ctx, g_by_n, "KvClasses", g_row, KVAPPEND));
  CHECK(KvCtxCommitTransaction(g_ctx, nullptr, nullptr));
  CHECK(KvCtxSetConnectionOption(g_ctx, 2, 0));
  for (int first = 0; first < kObjects; first += kBatch) {
    CHECK(KvCtxStartTransaction(g_ctx, 0));
    std::vector<KvOid> oids(kBatch);
    CHECK(KvCtxCreateNumObjects(g_ctx, kBatch, oids.data(), "Row"));
    for (int i = 0; i < kBatch; ++i) {
      // n runs on across the batches while g repeats every 100 rows: the object with n = 12345
      // gets g = 45. Each of the 100 groups ends up with 1,000 objects.
      int32_t n = first + i, g = (first + i) % kGroups;
      CHECK(KvCtxSetValue(g_ctx, oids[i], "n", KV_INTEGER, &n, 0));
      CHECK(KvCtxSetValue(g_ctx, oids[i], "g", KV_INTEGER, &g, 0));
    }
    CHECK(KvCtxCommitTransaction(g_ctx, nullptr, nullptr));
  }
  // This transaction stays open for the whole benchmark run; main aborts it at the end, as nothing
  // in it needs to be kept.
  return KvCtxStartTransaction(g_ctx, 0) == STS_KORVANE_SUCCESS;
}

// Appends instead of assigning, so that an answer delivered in several calls is kept whole. Send
// empties g_answer before each plan.
void Collect(int32_t count, const KvOid* oids, SqlExecContext*) { g_answer.insert(g_answer.end(), oids, oids + count); }

// The value has no register yet; Send gives it the number it is paired with in `constants`.
SqlValue* Long(int64_t v) {
  auto* value = new SqlValue;
  value->initLong(v, sqltype::kLong);
  return value;
}

// Heads the operator list of each plan here, with both words at 0.
SqlPlanOperator* Limit() {
  auto* op = new SqlLimitOp(kOpLimit);
  op->words[0] = 0;
  op->words[2] = 0;
  return op;
}

// Reads `attribute` of the object in register 1, where the scans put their current row, into
// register `r`.
SqlPlanOperator* Read(int32_t r, KvOid attribute) { return new SqlAttributeOp(kOpAttribute, 1, r, attribute, 1); }

// Sends one plan; its answer (object ids) in g_answer, a value set in the context.
bool Send(KvStatement* statement, std::vector<SqlPlanOperator*> ops, std::vector<std::pair<int32_t, SqlValue*>> constants,
          SqlPlanOperator* projection = nullptr, SqlExecContext** kept = nullptr) {
  g_answer.clear();
  auto* ctx = new SqlExecContext(statement);
  ctx->copyByteOrder();
  ctx->setObjectCollector(&Collect);
  // The register number is written into the value as well as used as its key in the context; the
  // plan's SqlVariableOp names the same number.
  for (auto& [r, value] : constants) {
    value->registerNumber = r;
    ctx->setValue(r, value);
  }
  SqlPlanLists lists;
  // sqlPlanAdd answers the list's head, which has to be stored again on each step. The operators
  // keep the order in which the caller wrote them.
  for (SqlPlanOperator* op : ops) lists.main = sqlPlanAdd(lists.main, op);
  // With a projection the answer comes back as values, not object ids. The numbers below must
  // match the registers GroupByCount sets up: 20 and 21 for the two columns' values, 22 and 23 for
  // their nulls.
  if (projection != nullptr) {
    lists.second_extra = sqlPlanAdd(nullptr, projection);
    ctx->value_set_rows = true;
    ctx->output_count = 2;
    ctx->output_first[0] = 20, ctx->output_second[0] = 22;
    ctx->output_first[1] = 21, ctx->output_second[1] = 23;
  }
  KvStatus st;
  {
    // The inner block ends the request's life before the lists and the context it was built on are
    // destroyed.
    SqlPlanRequest request(ctx);
    st = request.send(lists, false, nullptr, nullptr);
  }
  SqlPlanLink::destroyList(lists.main);
  SqlPlanLink::destroyList(lists.second_extra);
  // A caller that passes `kept` receives the context even when the plan failed, and has to destroy
  // it in both cases.
  if (kept != nullptr) {
    *kept = ctx;
  } else {
    SqlExecContext::destroy(ctx);
  }
  if (st != STS_KORVANE_SUCCESS) std::fprintf(stderr, "kv_sqlplan_bench: plan failed: %s\n", KvError());
  return st == STS_KORVANE_SUCCESS;
}

int32_t ReadN(KvOid oid) {
  // No row has n = -1, so a read that leaves the variable untouched cannot pass for a matching row
  // in IndexedEquality.
  int32_t n = -1;
  KvType type = 0;
  KvSize size = sizeof n;
  KvCtxGetValue(g_ctx, oid, "n", &type, &n, nullptr, &size, nullptr);
  return n;
}

// Times `body` (which answers the rows it produced, or -1 on failure) three times; the
// best rate is kept under `figure`.
template <typename Body>
void Figure(benchmark::State& state, const char* figure, Body body) {
  for (auto _ : state) {
    // Stands before the clock starts, so the flush itself is not counted.
    g_ctx->FlushCache();  // every figure reads the objects afresh
    const auto start = std::chrono::steady_clock::now();
    const long rows = body();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (rows < 0) {
      state.SkipWithError("run failed");
      return;
    }
    // Hands over the measured time because the benchmarks are registered with UseManualTime.
    state.SetIterationTime(seconds);
    // The first access creates the entry at 0, so the first run always replaces it. For example,
    // 100,000 rows in 0.05 s give 2,000,000 rows per second, and a slower later run leaves that
    // figure alone.
    double& best = g_rows_per_second[figure];
    best = std::max(best, rows / seconds);
  }
}

// Plans are built on the client's statement record, not on the handle, so the handle is turned
// into its record here. Each figure allocates one statement and uses it again for all its runs.
KvStatement* NewStatement() {
  KvStmt handle = 0;
  if (KvCtxSQLAllocStmt(g_ctx, &handle) != STS_KORVANE_SUCCESS) return nullptr;
  return sqlStatementRecord(g_ctx, handle);
}

void ObjectStream(benchmark::State& state) {
  Figure(state, "object-stream read", [] {
    KvStream stream = 0;
    if (KvCtxOpenInstancesStream(g_ctx, &stream, "Row", 1000) != STS_KORVANE_SUCCESS) return -1L;
    long rows = 0;
    KvOid oid = 0;
    long sum = 0;
    // Any status but success ends the loop, the stream's end as well as an error; the count check
    // after it tells a full read from one cut short.
    while (KvCtxNextObject(g_ctx, stream, &oid) == STS_KORVANE_SUCCESS) {
      sum += ReadN(oid);
      ++rows;
    }
    KvCtxCloseStream(g_ctx, stream);
    // Keeps the compiler from dropping the sum, and with it the reads being timed.
    benchmark::DoNotOptimize(sum);
    return rows == kObjects ? rows : -1L;
  });
}

void ScanKeepingHalf(benchmark::State& state) {
  KvStatement* statement = NewStatement();
  Figure(state, "scan with a predicate keeping half", [statement] {
    // Register 1 holds the scanned object, register 3 its n and register 2 the constant 50,000.
    // The row with n = 49999 passes the compare and the one with n = 50000 does not, which leaves
    // exactly 50,000 ids.
    if (!Send(statement,
              {Limit(), new SqlClassScanOp(kOpClassScan, 1, g_row, nullptr, true), Read(3, g_n), new SqlVariableOp(2),
               new SqlCompareOp(kOpLess, 3, 2), new SqlControlOp(kOpResultCollect, 1, 0, 0)},
              {{2, Long(kObjects / 2)}})) {
      return -1L;
    }
    long sum = 0;
    for (KvOid oid : g_answer) sum += ReadN(oid);
    benchmark::DoNotOptimize(sum);
    // The rate counts the rows kept, not the 100,000 scanned, so the time for the rejected rows
    // weighs on this figure.
    return g_answer.size() == kObjects / 2 ? static_cast<long>(g_answer.size()) : -1L;
  });
}

void GroupByCount(benchmark::State& state) {
  KvStatement* statement = NewStatement();
  Figure(state, "GROUP BY g, COUNT(*) (100 groups; objects grouped)", [statement] {
    auto* columns = new SqlColumn[3];
    columns[0].list = sqlPlanAdd(nullptr, Read(3, g_g));
    columns[1].list = sqlPlanAdd(nullptr, new SqlAggregateQueryOp(kOpRowCountQuery, 1, 1, 4, nullptr, 0, KV_LONG));
    // The first two entries take the columns' values and the last two their nulls: for i = 1,
    // registers[1] has number 21 and registers[3] has number 23. The columns point into this
    // array, so it must outlive Send.
    SqlValue registers[4];
    for (int i = 0; i < 2; ++i) {
      columns[i].type.type = KV_LONG;
      registers[i].registerNumber = 20 + i;
      registers[2 + i].registerNumber = 22 + i;
      columns[i].rows = &registers[i];
      columns[i].nulls = &registers[2 + i];
    }
    auto* projection = new SqlProjectionOp(kOpProjection, columns, 2, true);
    projection->from_register = 1;
    // One grouping key, the attribute g; column 0 reads the same attribute so that each group's
    // row carries its key.
    projection->group_count = 1;
    projection->group_keys[0] = g_g;
    SqlExecContext* ctx = nullptr;
    const bool ok = Send(statement,
                         {Limit(), new SqlClassScanOp(kOpClassScan, 1, g_row, nullptr, true),
                          new SqlControlOp(kOpResultCollect, 1, 0, 0)},
                         {}, projection, &ctx);
    // `ok` is tested first, so the row count is looked at only after a plan that succeeded.
    // Grouping by n % 100 must give 100 rows.
    const bool groups = ok && ctx->row_count == kGroups;
    SqlExecContext::destroy(ctx);
    // Counts the objects grouped, not the 100 rows returned, to be comparable with reading the
    // same objects one by one.
    return groups ? static_cast<long>(kObjects) : -1L;
  });
}

void IndexedEquality(benchmark::State& state) {
  KvStatement* statement = NewStatement();
  Figure(state, "one-row statements through the index (statements)", [statement] {
    for (int i = 0; i < kIndexedStatements; ++i) {
      // 7919 shares no factor with 100,000, so the keys do not repeat and jump about the index: 0,
      // 7919, 15838, and for i = 13 the product 102947 wraps to 2947. The largest product, about
      // 79 million, fits in an int.
      const int32_t n = (i * 7919) % kObjects;
      SqlValue* chain = nullptr;
      auto* scan = new SqlIndexScanOp(1, g_by_n, g_row, 1, &chain, kOpEqual, KV_INTEGER, 0, 1, 2, 1);
      SqlPlanLink* rows = sqlPlanAdd(nullptr, Read(3, g_n));
      // The scan's row list reads n of the found object into register 3 and compares it with
      // register 2, the register that holds the key.
      scan->row_list = sqlPlanAdd(rows, new SqlCompareOp(kOpEqual, 3, 2));
      // A single statement that fails, finds other than one object or finds the wrong n fails the
      // whole run. The check reads n through the client, so that read is part of the time.
      if (!Send(statement, {Limit(), new SqlVariableOp(2), scan, new SqlControlOp(kOpResultCollect, 1, 0, 0)},
                {{2, Long(n)}}) ||
          g_answer.size() != 1 || ReadN(g_answer[0]) != n) {
        return -1L;
      }
    }
    return static_cast<long>(kIndexedStatements);
  });
}

}  // namespace

// Three iterations are the three passes of Figure's loop, from which the best is kept.
BENCHMARK(ObjectStream)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ScanKeepingHalf)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(GroupByCount)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(IndexedEquality)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  kvtest::LiveServer server(KVS_PROGRAM_PATH, "sqlplan");
  if (!server.Start("initialize")) {
    std::fprintf(stderr, "kv_sqlplan_bench: the development server did not start\n");
    return 1;
  }
  // The order matters: connecting needs the context and Prepare needs the connection. The chain
  // stops at the first step that fails.
  if (KvCtxAllocateContext(&g_ctx) != STS_KORVANE_SUCCESS ||
      KvCtxConnectDatabase(g_ctx, "localhost", "sqlplan", nullptr, nullptr) != STS_KORVANE_SUCCESS || !Prepare()) {
    std::fprintf(stderr, "kv_sqlplan_bench: preparation failed: %s\n", KvError());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  KvCtxAbortTransaction(g_ctx);
  KvCtxDisconnectDatabase(g_ctx);
  KvCtxFreeContext(g_ctx);
  // Creates the entry at 0 when the stream figure did not run, for instance because a filter left
  // it out; the ratios are then printed as 0.00.
  const double stream = g_rows_per_second["object-stream read"];
  std::printf("\n%d objects (best of 3 runs)\n| figure | rows/s | ratio to the object-stream read |\n|---|---|---|\n",
              kObjects);
  // The map yields the figures sorted by name, not in the order they ran.
  for (const auto& [figure, rate] : g_rows_per_second) {
    std::printf("| %s | %.0f | %.2f |\n", figure.c_str(), rate, stream > 0 ? rate / stream : 0.0);
  }
  return 0;
}

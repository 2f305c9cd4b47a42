// Relationship removes on the server: one section of an update entry that appends
// `n` successors to one relationship of an object and then removes every 25th of them,
// one remove operation each (n / 25 removes), beside the same section without the
// removes. The removes' time is the difference. A cost per remove that does not grow
// with the list shows as a ratio near 1 between the long list and the short.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kvrpc/optable.h"
#include "live_server.h"
#include "rpc_client.h"

namespace {

using kvtest::Bytes;
using kvtest::Call;
using kvtest::RawRpcClient;

constexpr uint32_t kShort = 20000;
constexpr uint32_t kLong = 200000;
constexpr uint32_t kEvery = 25;  // every 25th successor is removed
constexpr uint32_t kAttributeTag = 0x41545400;
constexpr uint32_t kRelationshipTag = 0x52454C00;
constexpr uint8_t kOpAdd = 7;
constexpr uint8_t kOpRemove = 8;
constexpr size_t kPart = 512 << 10;

std::unique_ptr<RawRpcClient> g_client;
uint32_t g_object = 0;
std::map<std::pair<uint32_t, bool>, double> g_best;  // (successors, with removes) -> seconds

void Put(Bytes* out, uint32_t word) {
  const size_t at = out->size();
  out->resize(at + 4);
  std::memcpy(out->data() + at, &word, 4);
}

bool Ok(kvtest::Call& call, const char* what) {
  const kvtest::Outcome outcome = g_client->Run(call);
  if (outcome.replied && outcome.result == 1) return true;
  std::fprintf(stderr, "kv_relationship_edits_bench: %s failed (%#x)\n", what, outcome.result);
  return false;
}

uint32_t Begin() {
  Call start(kvrpc::kOp_kvs_tran_start);
  return Ok(start, "starting a transaction") ? start.Word(1) : 0;
}

bool Abort(uint32_t txn) {
  Call abort(kvrpc::kOp_kvs_tran_abort);
  abort.Value(0, txn);
  return Ok(abort, "aborting");
}

// Sends `section` as one section of updates in parts; false when a part is refused.
bool SendSection(uint32_t txn, const Bytes& section) {
  Call start(kvrpc::kOp_kvs_mob_write_many_start);
  start.Value(0, txn).Words(1, {0}).Value(2, 0);
  if (!Ok(start, "starting a section")) return false;
  for (size_t at = 0; at < section.size(); at += kPart) {
    const size_t length = std::min(kPart, section.size() - at);
    Call part(kvrpc::kOp_kvs_mob_update_many);
    part.Value(0, start.Word(1)).Block(1, Bytes(section.begin() + at, section.begin() + at + length));
    part.Value(2, static_cast<uint32_t>(length)).Value(3, at + length == section.size() ? 1 : 0);
    if (!Ok(part, "a part of the section")) return false;
  }
  return true;
}

// The update entry: `n` successors appended, then (with removes) every 25th removed.
Bytes Section(uint32_t n, bool removes) {
  Bytes section;
  section.reserve(16 + 4 * size_t{n} + 13 * size_t{n / kEvery});
  Put(&section, g_object);
  section.push_back(kOpAdd);
  Put(&section, 1);
  Put(&section, n);
  for (uint32_t i = 0; i < n; ++i) Put(&section, 1000 + i);
  for (uint32_t i = 0; removes && i < n; i += kEvery) {
    section.push_back(kOpRemove);
    Put(&section, 1);
    Put(&section, 1);
    Put(&section, 1000 + i);
  }
  section.push_back(0);
  return section;
}

void Edits(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  const bool removes = state.range(1) != 0;
  const Bytes section = Section(n, removes);
  for (auto _ : state) {
    const uint32_t txn = Begin();
    const auto start = std::chrono::steady_clock::now();
    const bool sent = txn != 0 && SendSection(txn, section);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!sent || !Abort(txn)) {
      state.SkipWithError("run failed");
      return;
    }
    state.SetIterationTime(seconds);
    double& best = g_best[{n, removes}];
    best = best > 0 ? std::min(best, seconds) : seconds;
  }
}

bool Prepare() {
  const uint32_t txn = Begin();
  Call allocate(kvrpc::kOp_kvs_mob_allocate);
  allocate.Value(0, txn).Room(1, 4).Value(2, 1);
  if (txn == 0 || !Ok(allocate, "allocating an identifier")) return false;
  g_object = allocate.Word(1);
  Bytes creation;
  Put(&creation, g_object);
  Put(&creation, 77);
  Put(&creation, 8);
  Put(&creation, kAttributeTag);
  Put(&creation, 0);
  Put(&creation, 8);
  Put(&creation, kRelationshipTag);
  Put(&creation, 0);
  Call start(kvrpc::kOp_kvs_mob_write_many_start);
  start.Value(0, txn).Words(1, {0}).Value(2, 0);
  Call create(kvrpc::kOp_kvs_mob_create_many);
  Call commit(kvrpc::kOp_kvs_tran_commit);
  commit.Value(0, txn);
  if (!Ok(start, "starting the creation")) return false;
  create.Value(0, start.Word(1)).Block(1, creation).Value(2, static_cast<uint32_t>(creation.size())).Value(3, 1);
  return Ok(create, "creating the object") && Ok(commit, "committing the object");
}

}  // namespace

BENCHMARK(Edits)
    ->Args({kShort, 0})
    ->Args({kShort, 1})
    ->Args({kLong, 0})
    ->Args({kLong, 1})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  kvtest::LiveServer server(KVS_PROGRAM_PATH, "edits");
  if (!server.Start("initialize")) {
    std::fprintf(stderr, "kv_relationship_edits_bench: the development server did not start\n");
    return 1;
  }
  g_client = std::make_unique<RawRpcClient>(server.port());
  if (g_client->Lookup("EDITS") != 10 || !g_client->Hello("bench", "", 1u << 20) ||
      g_client->Surface("kvsoos").result != 1 || !Prepare()) {
    std::fprintf(stderr, "kv_relationship_edits_bench: no session with the server\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nRemoves of every %uth successor in one section (best of 3 runs)\n", kEvery);
  std::printf("| successors | removes | seconds of the removes | microseconds per remove |\n|---|---|---|---|\n");
  double per_remove[2] = {};
  int row = 0;
  for (uint32_t n : {kShort, kLong}) {
    const double seconds = g_best[{n, true}] - g_best[{n, false}];
    per_remove[row++] = seconds / (n / kEvery);
    std::printf("| %u | %u | %.3f | %.2f |\n", n, n / kEvery, seconds, 1e6 * seconds / (n / kEvery));
  }
  std::printf("cost per remove %u/%u: %.2f (a remove that costs the same whatever the list gives 1)\n", kLong, kShort,
              per_remove[0] > 0 ? per_remove[1] / per_remove[0] : 0.0);
  return 0;
}

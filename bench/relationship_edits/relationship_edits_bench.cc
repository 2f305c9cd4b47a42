// Relationship removes on the server: one section of an update entry that appends
// 200,000 successors to one relationship of an object and then removes some of them,
// one remove operation each, beside the same section without the removes. Two figures:
// the seconds that 8,000 removes add to the section, and what each remove costs, from
// the difference between 8,000 removes and 800 (the index the first remove makes is
// paid in both). A remove whose cost does not grow with the list costs a few
// microseconds; one that walks the list costs milliseconds.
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

constexpr uint32_t kSuccessors = 200000;
constexpr uint32_t kFewRemoves = 800;
constexpr uint32_t kManyRemoves = 8000;
constexpr uint32_t kAttributeTag = 0x41545400;
constexpr uint32_t kRelationshipTag = 0x52454C00;
constexpr uint8_t kOpAdd = 7;
constexpr uint8_t kOpRemove = 8;
constexpr size_t kPart = 512 << 10;

std::unique_ptr<RawRpcClient> g_client;
uint32_t g_object = 0;
std::map<uint32_t, double> g_best;  // removes -> seconds of the section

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

// The update entry: the successors appended, then `removes` of them removed, spread
// over the list.
Bytes Section(uint32_t removes) {
  Bytes section;
  section.reserve(16 + 4 * size_t{kSuccessors} + 13 * size_t{removes});
  Put(&section, g_object);
  section.push_back(kOpAdd);
  Put(&section, 1);
  Put(&section, kSuccessors);
  for (uint32_t i = 0; i < kSuccessors; ++i) Put(&section, 1000 + i);
  for (uint32_t i = 0; i < removes; ++i) {
    section.push_back(kOpRemove);
    Put(&section, 1);
    Put(&section, 1);
    Put(&section, 1000 + i * (kSuccessors / removes));
  }
  section.push_back(0);
  return section;
}

void Edits(benchmark::State& state) {
  const auto removes = static_cast<uint32_t>(state.range(0));
  const Bytes section = Section(removes);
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
    double& best = g_best[removes];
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

BENCHMARK(Edits)->Arg(0)->Arg(kFewRemoves)->Arg(kManyRemoves)->Iterations(5)->UseManualTime()->Unit(
    benchmark::kMillisecond);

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
  std::printf("\n%u successors appended in one section, then removes (best of 5 runs)\n", kSuccessors);
  std::printf("| removes | seconds of the section |\n|---|---|\n");
  for (const auto& [removes, seconds] : g_best) std::printf("| %u | %.3f |\n", removes, seconds);
  std::printf("seconds that %u removes add: %.3f\n", kManyRemoves, g_best[kManyRemoves] - g_best[0]);
  std::printf("microseconds per remove (%u against %u removes): %.2f\n", kManyRemoves, kFewRemoves,
              1e6 * (g_best[kManyRemoves] - g_best[kFewRemoves]) / (kManyRemoves - kFewRemoves));
  return 0;
}

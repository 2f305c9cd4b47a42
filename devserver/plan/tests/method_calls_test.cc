// A stored-method call on the server: arguments bound to the callee's parameters
// by the convention both sides share, in both byte orders; dispatch by the
// receiver's class; an erased plan; the call depth cap.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kvs_errors.h"
#include "kvsqlplan/planwire.h"
#include "method_call_vectors.h"
#include "method_calls.h"
#include "plan_reader.h"
#include "plan_values.h"

using namespace sqlplan;

namespace kvs::testing {
namespace {

// Tests the steps of a stored-method call one by one without running a plan: binding arguments,
// choosing the method by class, loading the stored plan and capping the depth. CalleeRequest lays
// out a request by hand in either byte order; a PlanReader takes its header, PlanRegisters loads
// its images, and BindArguments then fills the parameter registers. That order matters, and the
// request bytes must outlive the registers, which keep pointers to the constant images.
static_assert(kParameterWordOffset == kvtest::kParameterWordOffset, "one convention for both sides");
static_assert(kMaxCallArguments == kvtest::kMaxCallArguments, "one convention for both sides");

// The word is reversed before it is copied, so the request reads as one from a host of the other
// byte order. The vector is not grown: it must already hold at + 4 bytes.
void PutWord(std::vector<uint8_t>* r, size_t at, uint32_t w, bool swap) {
  if (swap) w = __builtin_bswap32(w);
  memcpy(r->data() + at, &w, 4);
}

// A callee's request: an empty main list and one 64-byte image per register up to
// the highest named; `images` maps a register to (wire type, parameter position,
// 64-bit payload). Registers not named are empty.
struct Image {
  uint32_t type;
  // 0 marks an ordinary constant; parameters count from 1.
  uint32_t position;
  int64_t value;
};
std::vector<uint8_t> CalleeRequest(const std::map<uint32_t, Image>& images, bool swap) {
  // The map is ordered, so its last key is the highest register: naming register 1 alone makes two
  // images, with register 0 marked empty.
  const uint32_t count = images.empty() ? 0 : images.rbegin()->first + 1;
  // Offsets in the header count from its end. The 8 bytes before the constants hold the empty main
  // list, which is just the end-of-list opcode.
  const uint32_t constants = 8;
  const uint32_t tables = constants + kSqlValueImageSize * count;
  const uint32_t total = kReqHeaderSize + tables + kTablesFixedSize;
  std::vector<uint8_t> r(total, 0);
  const uint32_t header[kReqHeaderWords] = {kRequestFormat, 0, 0, 0, 0, constants, tables, total, 0};
  for (uint32_t i = 0; i < kReqHeaderWords; ++i) PutWord(&r, 4 * i, header[i], swap);
  PutWord(&r, kReqHeaderSize, kOpEndOfList, swap);
  for (uint32_t reg = 0; reg < count; ++reg) {
    const size_t at = kReqHeaderSize + constants + kSqlValueImageSize * reg;
    auto found = images.find(reg);
    if (found == images.end()) {
      PutWord(&r, at + 56, kEmptyRegisterType, swap);
      continue;
    }
    // The payload is swapped as one 64-bit unit, while type and position are 32-bit words that
    // PutWord swaps singly.
    uint64_t payload = static_cast<uint64_t>(found->second.value);
    if (swap) payload = __builtin_bswap64(payload);
    memcpy(r.data() + at, &payload, 8);
    PutWord(&r, at + 56, found->second.type, swap);
    PutWord(&r, at + kParameterWordOffset, found->second.position, swap);
  }
  return r;
}

constexpr uint32_t kNullType = 4;
constexpr uint32_t kLongType = 50;

TEST(MethodCallsTest, ArgumentsReachTheParametersTheirPositionsName) {
  for (const kvtest::MethodCallVector& v : kvtest::MethodCallVectors()) {
    for (bool swap : {false, true}) {
      SCOPED_TRACE(v.name + (swap ? " (other byte order)" : ""));
      std::map<uint32_t, Image> images;
      for (size_t i = 0; i < v.parameter_registers.size(); ++i) {
        images[v.parameter_registers[i]] = Image{kNullType, v.parameter_positions[i], 0};
      }
      // An ordinary constant beside them keeps its value.
      const uint32_t constant = images.empty() ? 1 : images.rbegin()->first + 1;
      // One past the highest parameter, so it collides with none. Position 0 keeps it out of the
      // binding.
      images[constant] = Image{kLongType, 0, 99};
      const std::vector<uint8_t> request = CalleeRequest(images, swap);
      PlanReader reader(request.data(), request.size(), swap);
      ASSERT_EQ(reader.ReadHeader(), STS_SS_NORMAL);
      PlanRegisters registers;
      ASSERT_EQ(registers.Load(reader, request.data(), request.size()), STS_SS_NORMAL);
      std::vector<SqlValue> cells(v.arguments.size());
      std::vector<const SqlValue*> arguments;
      for (size_t i = 0; i < v.arguments.size(); ++i) {
        cells[i].initLong(v.arguments[i], kLongType);
        arguments.push_back(&cells[i]);
      }
      const KvStatus st = BindArguments(reader, arguments, &registers);
      // Parameters with nothing bound mean the vector expects a refusal. A vector without
      // parameters has nothing bound either, yet must succeed, hence both conditions.
      if (v.bound.empty() && !v.parameter_registers.empty()) {
        EXPECT_EQ(st, Failure(STS_KVS_SQLRUNTIMEERR));
        continue;
      }
      ASSERT_EQ(st, STS_SS_NORMAL);
      for (size_t i = 0; i < v.parameter_registers.size(); ++i) {
        const SqlValue* cell = registers.Value(v.parameter_registers[i]);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->workingType, kLongType);
        EXPECT_EQ(cell->getLong(), v.bound[i]) << "register " << v.parameter_registers[i];
        // A pending register waits for a node to compute it; no node computes a parameter, so
        // binding has to clear the flag.
        EXPECT_FALSE(registers.Pending(v.parameter_registers[i]));
      }
      ASSERT_NE(registers.Value(constant), nullptr);
      EXPECT_EQ(registers.Value(constant)->getLong(), 99);
    }
  }
}

TEST(MethodCallsTest, APositionBeyondTheArgumentLimitIsADamagedPlan) {
  const std::vector<uint8_t> request = CalleeRequest({{1, Image{kNullType, kMaxCallArguments + 1, 0}}}, false);
  PlanReader reader(request.data(), request.size(), false);
  ASSERT_EQ(reader.ReadHeader(), STS_SS_NORMAL);
  std::vector<uint32_t> parameters;
  EXPECT_EQ(ParameterRegisters(reader, &parameters), Failure(STS_KVS_SQLRUNTIMEERR));
}

TEST(MethodCallsTest, TheReceiversClassChoosesTheMethod) {
  // Pairs of receiver class and method. Class 99 has no entry and falls back to the resolved
  // method 100; only class 11 shows that the table is really consulted, since the others give 100
  // either way.
  const std::vector<std::pair<uint32_t, uint32_t>> table = {{10, 100}, {11, 110}, {12, 100}};
  struct Case {
    uint32_t receiver;
    uint32_t expected;
  } cases[] = {{10, 100}, {11, 110}, {12, 100}, {99, 100}};
  for (const Case& c : cases) EXPECT_EQ(DispatchedMethod(100, table, c.receiver), c.expected) << c.receiver;
  EXPECT_EQ(DispatchedMethod(100, {}, 11), 100u) << "no table: the method resolved";
}

TEST(MethodCallsTest, AnErasedOrUnfinishedPlanIsNotCompiled) {
  char tmpl[] = "/tmp/kvs-method-calls-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  {
    std::unique_ptr<kvstore::Store> store;
    ASSERT_EQ(kvstore::Store::Open(tmpl, kvstore::OpenMode::kOpen, kvstore::StoreOptions{}, &store),
              STS_SS_NORMAL);
    std::shared_ptr<kvstore::Transaction> txn;
    ASSERT_EQ(store->Begin(kvstore::ClientInfo{}, &txn), STS_SS_NORMAL);
    ASSERT_EQ(store->WriteSqlPlan(*txn, 7, "body", 4), STS_SS_NORMAL);
    // The last argument is the full length: 4 bytes given out of 8 leave plan 8 unfinished.
    ASSERT_EQ(store->WriteSqlPlan(*txn, 8, "half", 8), STS_SS_NORMAL);
    const kvstore::ReadView view = kvstore::ReadView::Of(*txn);
    std::string plan;
    EXPECT_EQ(LoadMethodPlan(*store, view, 7, &plan), STS_SS_NORMAL);
    EXPECT_EQ(plan, "body");
    EXPECT_EQ(LoadMethodPlan(*store, view, 8, &plan), Failure(STS_KVS_NOTCOMPILED));
    // The view was taken before this, but it is the transaction's own and so sees the erasure.
    ASSERT_EQ(store->EraseSqlPlan(*txn, 7), STS_SS_NORMAL);
    EXPECT_EQ(LoadMethodPlan(*store, view, 7, &plan), Failure(STS_KVS_NOTCOMPILED));
    store->Abort(*txn);
  }
  std::filesystem::remove_all(tmpl);
}

// Endless recursion: each nested call holds a guard; the one past the cap refuses.
KvStatus Recurse(int* reached) {
  // Lives until the nested call below has returned, so guards pile up, one for each level.
  CallDepthGuard guard;
  if (!KV_STS_SUCCESS(guard.status())) return guard.status();
  // Counted only once the guard has accepted the level, so the refused call is not included and
  // the total equals the cap.
  ++*reached;
  return Recurse(reached);
}

TEST(MethodCallsTest, EndlessRecursionStopsAtTheCallDepthCap) {
  int reached = 0;
  EXPECT_EQ(Recurse(&reached), Failure(STS_KVS_SQLSTACKOVF));
  EXPECT_EQ(reached, kMaxCallDepth);
  CallDepthGuard after;
  EXPECT_EQ(after.status(), STS_SS_NORMAL) << "the depth is given back as calls return";
}

}  // namespace
}  // namespace kvs::testing

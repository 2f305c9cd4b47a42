// The server's reader of plan requests: the client's golden node lists in both byte
// orders, and broken requests answered with a status.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kvs_errors.h"
#include "kvsqlplan/planwire.h"
#include "plan_interpreter.h"
#include "plan_reader.h"
#include "plan_vectors.h"

using namespace sqlplan;

namespace kvs::testing {
namespace {

// Host words that the client of the other byte order writes swapped.
bool HostIsLittle() {
  // The lowest-addressed byte of a 16-bit 1 is 1 on a little-endian host and 0 on a big-endian
  // one.
  const uint16_t one = 1;
  uint8_t first;
  memcpy(&first, &one, 1);
  return first == 1;
}

// A whole request around `list`: the header, the list, and empty register tables.
std::vector<uint8_t> RequestAround(const std::vector<uint8_t>& list, bool swap, uint32_t kind = kKindSelect) {
  // The list is padded to a multiple of 8 so the tables start aligned: a list of 20 bytes puts
  // them at 24. This offset counts from the end of the request header, which is why kReqHeaderSize
  // is added again wherever it is used.
  const uint32_t tables = static_cast<uint32_t>((list.size() + 7) & ~size_t{7});
  const uint32_t total = kReqHeaderSize + tables + kTablesFixedSize;
  std::vector<uint8_t> r(total, 0);
  // The two equal offsets mean that no constant images lie between the list and the tables.
  const uint32_t header[kReqHeaderWords] = {kRequestFormat, 0, 0, 0, kind, tables, tables, total, 0};
  for (uint32_t i = 0; i < kReqHeaderWords; ++i) {
    // Only the header words are swapped here. The list is copied as it stands, so the caller must
    // pass one already written in the byte order that `swap` stands for.
    const uint32_t w = swap ? __builtin_bswap32(header[i]) : header[i];
    memcpy(r.data() + 4 * i, &w, 4);
  }
  memcpy(r.data() + kReqHeaderSize, list.data(), list.size());
  // The first kWireRegisters bytes after the object words stay 0, so no value register waits for a
  // node to compute it; the second run is set to 1, which marks every object register as unbound.
  memset(r.data() + kReqHeaderSize + tables + kTableObjectWordsSize + kWireRegisters, 1, kWireRegisters);
  return r;
}

TEST(PlanReaderTest, ReadsTheClientsGoldenListsInBothByteOrders) {
  // What the first node of each list holds: opcode, then (offset, word) pairs.
  struct Expect {
    const char* name;
    int32_t opcode;
    // Offsets are in bytes from the start of the list, which for the node at 0 are also offsets
    // into the node. They begin at 16 because the node header takes the first 16 bytes.
    std::vector<std::pair<uint32_t, int32_t>> words;
  } expects[] = {
      {"compare_lt", kOpLess, {{16, 3}, {20, 4}}},
      {"limit", kOpLimit, {{16, 10}, {24, 5}}},
      {"arithmetic_add", kOpArithmetic, {{16, 0}, {20, 5}, {24, 6}, {28, 7}}},
      {"function_cast", kOpCast, {{16, 1}, {40, 2}}},
      {"set_union", kOpUnion, {{20, 3}, {24, 4}, {28, 5}}},
      {"class_scan_own", kOpClassScan, {{20, 1}, {28, 0}, {32, 0x1234}}},
      {"or_two_ands", kOpOr, {{16, 1}, {20, 2}, {24, 0x30}, {28, 0x70}}},
      {"variable_link_to_navigation", kOpVariable, {{16, 5}, {20, 1}}},
      {"aggregate_query", kOpAggregateQuery, {}},
  };
  const std::vector<kvtest::PlanVector> vectors = kvtest::ReadPlanVectors();
  // Each name must come once per byte order, so a vector added without an entry above fails here.
  ASSERT_EQ(vectors.size(), 2 * std::size(expects));
  for (const kvtest::PlanVector& v : vectors) {
    SCOPED_TRACE(v.name + (v.other_order ? " be" : " le"));
    // The other order is big-endian. A little-endian host therefore swaps exactly those vectors,
    // and a big-endian host swaps the remaining ones.
    const bool swap = v.other_order == HostIsLittle();
    const std::vector<uint8_t> request = RequestAround(v.bytes, swap);
    PlanReader reader(request.data(), request.size(), swap);
    ASSERT_EQ(reader.ReadHeader(), STS_SS_NORMAL);
    EXPECT_EQ(reader.CheckAll(), STS_SS_NORMAL);
    const Expect* e = nullptr;
    for (const Expect& x : expects) {
      if (v.name == x.name) e = &x;
    }
    // Stops before `e` is dereferenced when a vector's name has no entry.
    ASSERT_NE(e, nullptr);
    PlanNode node;
    ASSERT_EQ(reader.Node(0, &node), STS_SS_NORMAL);
    EXPECT_EQ(node.opcode, e->opcode);
    for (const auto& [offset, expected] : e->words) {
      int32_t word = 0;
      ASSERT_TRUE(reader.Word(offset, &word));
      EXPECT_EQ(word, expected) << "at " << offset;
    }
  }
}

// Little-endian words of a list, as the host writes them.
std::vector<uint8_t> List(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out(4 * words.size());
  size_t i = 0;
  for (uint32_t w : words) memcpy(out.data() + 4 * i++, &w, 4);
  return out;
}

TEST(PlanReaderTest, BrokenListsAnswerAStatus) {
  const KvStatus broken = STS_KVS_SQLRUNTIMEERR;
  struct Case {
    const char* what;
    // Each record starts with its opcode, the byte offset of the next record and two zero words.
    // In the sound list the first record covers 0 to 16 and the end record 16 to 32. An OR holds
    // its child count at byte 20 and child offsets from byte 24, so its 32 bytes have room for two
    // children, not 1000.
    std::vector<uint8_t> list;
    KvStatus status;
  } cases[] = {
      {"a sound list", List({kOpFalse, 16, 0, 0, kOpEndOfList, 32, 0, 0}), STS_SS_NORMAL},
      {"an unknown opcode", List({1, 16, 0, 0, kOpEndOfList, 32, 0, 0}), broken},
      {"a next offset going back", List({kOpFalse, 16, 0, 0, kOpFalse, 0, 0, 0}), broken},
      {"a next offset in place", List({kOpFalse, 0, 0, 0}), broken},
      {"a next offset past the area", List({kOpFalse, 0x100000, 0, 0}), broken},
      {"no end record", List({kOpFalse, 16, 0, 0}), broken},
      {"an OR counting more children than it holds",
       List({kOpOr, 32, 0, 0, 1, 1000, 48, 0, kOpEndOfList, 48, 0, 0}), broken},
      {"an OR child that is no AND",
       List({kOpOr, 32, 0, 0, 1, 1, 48, 0, kOpEndOfList, 48, 0, 0, kOpFalse, 64, 0, 0}), broken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> request = RequestAround(c.list, false);
    PlanReader reader(request.data(), request.size(), false);
    // The frame around each list is sound, so the header must read well and the fault must come
    // from CheckAll.
    ASSERT_EQ(reader.ReadHeader(), STS_SS_NORMAL);
    EXPECT_EQ(reader.CheckAll(), c.status);
  }
  // The OR placed second: its child offset 0 lies before it.
  std::vector<uint8_t> back = List({kOpFalse, 16, 0, 0, kOpOr, 48, 0, 0, 1, 1, 0, 0, kOpEndOfList, 64, 0, 0});
  const std::vector<uint8_t> request = RequestAround(back, false);
  PlanReader reader(request.data(), request.size(), false);
  ASSERT_EQ(reader.ReadHeader(), STS_SS_NORMAL);
  EXPECT_EQ(reader.CheckAll(), broken);
}

TEST(PlanReaderTest, NestingBeyondTheCapIsAStackOverflow) {
  // ANDs each owning the next, every list closed by its own end record.
  for (const uint32_t depth : {uint32_t{kMaxPlanNesting}, uint32_t{kMaxPlanNesting} + 1}) {
    std::vector<uint32_t> words;
    // An AND takes 24 bytes and its inner list begins right behind it, while its next offset jumps
    // past everything nested in it. With depth 2 the ANDs lie at 0 and 24 and the end records at
    // 48, 64 and 80: the inner AND continues at 64, the outer one at 80.
    for (uint32_t i = 0; i < depth; ++i) words.insert(words.end(), {kOpAnd, 24 * depth + 16 * (depth - i), 0, 0, 0, 0});
    for (uint32_t j = 0; j <= depth; ++j) words.insert(words.end(), {kOpEndOfList, 24 * depth + 16 * (j + 1), 0, 0});
    std::vector<uint8_t> list(4 * words.size());
    memcpy(list.data(), words.data(), list.size());
    const std::vector<uint8_t> request = RequestAround(list, false);
    PlanReader reader(request.data(), request.size(), false);
    ASSERT_EQ(reader.ReadHeader(), STS_SS_NORMAL);
    // Nesting of exactly kMaxPlanNesting still passes; one level more is refused.
    EXPECT_EQ(reader.CheckAll(), depth > uint32_t{kMaxPlanNesting} ? STS_KVS_SQLSTACKOVF : STS_SS_NORMAL) << depth;
  }
}

// A pipeline deeper than the thread's stack holds stops with a status, not a crash.
TEST(PlanRunTest, APipelineLongerThanTheStackIsAStackOverflow) {
  // mkdtemp writes the generated name into this array, so it cannot be a pointer to a literal.
  char dir[] = "/tmp/kvs-planrun-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  {
    // The inner scope destroys the store before its directory is removed.
    std::unique_ptr<kvstore::Store> store;
    ASSERT_EQ(kvstore::Store::Open(dir, kvstore::OpenMode::kOpen, kvstore::StoreOptions{}, &store), STS_SS_NORMAL);
    // The list is flat, one 16-byte record after another, so CheckAll accepts it and the overflow
    // shows only when RunPlan runs it.
    constexpr uint32_t kNodes = 300000;
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < kNodes; ++i) words.insert(words.end(), {kOpRowContinue, 16 * (i + 1), 0, 0});
    words.insert(words.end(), {kOpEndOfList, 16 * (kNodes + 1), 0, 0});
    std::vector<uint8_t> list(4 * words.size());
    memcpy(list.data(), words.data(), list.size());
    const std::vector<uint8_t> request = RequestAround(list, false);
    PlanReader reader(request.data(), request.size(), false);
    ASSERT_EQ(reader.ReadHeader(), STS_SS_NORMAL);
    ASSERT_EQ(reader.CheckAll(), STS_SS_NORMAL);
    PlanRunOutcome outcome;
    EXPECT_EQ(RunPlan(reader, *store, kvstore::ReadView::AtTime(0), 0, &outcome), STS_KVS_SQLSTACKOVF);
  }
  std::filesystem::remove_all(dir);
}

TEST(PlanReaderTest, BrokenFramesAnswerAStatus) {
  std::vector<uint8_t> request = RequestAround(List({kOpEndOfList, 16, 0, 0}), false);
  struct Case {
    const char* what;
    uint32_t word;
    uint32_t value;
  } cases[] = {
      {"another format", kReqFormatWord, 0x40131},
      {"a total past the bytes held", kReqTotalSizeWord, 1u << 30},
      {"a total below the header", kReqTotalSizeWord, 8},
      {"tables past the end", kReqTablesWord, 1u << 20},
      {"outputs past the end", kReqOutputCountWord, 0xFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from a fresh copy of the sound request, so exactly one header word is
    // wrong at a time.
    std::vector<uint8_t> bad = request;
    // The word constants are byte offsets into the header, not indexes.
    memcpy(bad.data() + c.word, &c.value, 4);
    PlanReader reader(bad.data(), bad.size(), false);
    EXPECT_EQ(reader.ReadHeader(), STS_KVS_SQLRUNTIMEERR);
  }
  // Twenty bytes end inside the header, before its total size word at byte 28.
  PlanReader truncated(request.data(), 20, false);
  EXPECT_EQ(truncated.ReadHeader(), STS_KVS_SQLRUNTIMEERR);
}

}  // namespace
}  // namespace kvs::testing

// Hand-built plan requests for the server's block and data-change tests: a plan area
// written node by node in either byte order, block nodes with their statement lists and
// handlers, and a request around them with its constants; and a store with an open
// transaction to run them in.
#ifndef KVS_TESTS_PLAN_RUN_FIXTURE_H
#define KVS_TESTS_PLAN_RUN_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kvs_errors.h"
#include "kvsqlplan/planwire.h"
#include "kvsqlvalue/planfunctions.h"
#include "kvsqlvalue/sqlvalue.h"
#include "kvsqlvalue/sqlwire.h"
#include "method_call_vectors.h"
#include "plan_interpreter.h"
#include "plan_reader.h"
#include "plan_values.h"

namespace kvs::testing {
namespace {

using namespace sqlplan;

constexpr uint32_t kNull = 4;
constexpr uint32_t kLong = 50;
constexpr int32_t kMultiply = 3;
constexpr int32_t kAdd = 0;
constexpr int32_t kDivide = 4;

// The plan area of a request, written node by node in the server's byte order.
class Area {
 public:
  explicit Area(bool swap) : swap_(swap) {}
  uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
  // Starts a node of `size` bytes; its next offset is set by End or Link.
  uint32_t Node(int32_t opcode, uint32_t size) {
    const uint32_t at = size_aligned();
    size = (size + 7) & ~7u;
    bytes_.resize(at + size, 0);
    Word(at, static_cast<uint32_t>(opcode));
    Word(at + 4, at + size);
    return at;
  }
  uint32_t End() { return Node(kOpEndOfList, kNodeHeaderSize); }
  void SetNext(uint32_t node, uint32_t next) { Word(node + 4, next); }
  void Word(uint32_t at, uint32_t v) {
    if (swap_) v = __builtin_bswap32(v);
    memcpy(bytes_.data() + at, &v, 4);
  }
  void Half(uint32_t at, uint16_t v) {
    if (swap_) v = __builtin_bswap16(v);
    memcpy(bytes_.data() + at, &v, 2);
  }
  void Offset64(uint32_t at, uint64_t v) {
    if (swap_) v = __builtin_bswap64(v);
    memcpy(bytes_.data() + at, &v, 8);
  }
  void Byte(uint32_t at, uint8_t v) { bytes_[at] = v; }
  void Text(uint32_t at, const std::string& text) { memcpy(bytes_.data() + at, text.data(), text.size()); }
  void Pad() { bytes_.resize(size_aligned(), 0); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

  // Common statements.
  void Arithmetic(int32_t op, uint32_t left, uint32_t right, uint32_t result) {
    const uint32_t n = Node(kOpArithmetic, 32);
    Word(n + 16, static_cast<uint32_t>(op));
    Word(n + 20, left);
    Word(n + 24, right);
    Word(n + 28, result);
  }
  void Copy(uint32_t target, uint32_t source) {
    const uint32_t n = Node(kOpCopy, 24);
    Word(n + 16, target);
    Word(n + 20, source);
  }
  void Control(int32_t opcode, int32_t c = -1) {
    const uint32_t n = Node(opcode, 40);
    Word(n + 16, static_cast<uint32_t>(-1));
    Word(n + 20, static_cast<uint32_t>(-1));
    Word(n + 24, static_cast<uint32_t>(c));
  }

 private:
  uint32_t size_aligned() const { return static_cast<uint32_t>((bytes_.size() + 7) & ~size_t{7}); }
  bool swap_;
  std::vector<uint8_t> bytes_;
};

// A block node holding the statement lists `statements` writes (each a callback that
// writes one list's nodes, the end record added after it) and the handlers given.
struct Handler {
  uint8_t kind;  // 1 CONTINUE, 2 EXIT
  int32_t value;
  std::function<void(Area&)> list;
};
void Block(Area& a, const std::vector<std::function<void(Area&)>>& statements,
           const std::vector<Handler>& handlers = {}, const std::vector<uint16_t>& lines = {}) {
  const uint32_t n = static_cast<uint32_t>(statements.size());
  const uint32_t block = a.Node(kOpBlock, 384 + 8 * n);
  a.Word(block + 16, n);
  a.Word(block + 20, static_cast<uint32_t>(handlers.size()));
  for (size_t h = 0; h < handlers.size(); ++h) {
    a.Byte(block + 24 + static_cast<uint32_t>(h), handlers[h].kind);
    a.Word(block + 32 + 4 * static_cast<uint32_t>(h), static_cast<uint32_t>(handlers[h].value));
    a.Pad();
    a.Offset64(block + 64 + 8 * static_cast<uint32_t>(h), a.size());
    handlers[h].list(a);
    a.End();
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (i < lines.size()) a.Half(block + 128 + 2 * i, lines[i]);
    a.Pad();
    a.Offset64(block + 384 + 8 * i, a.size());
    statements[i](a);
    a.End();
  }
  a.Pad();
  a.SetNext(block, a.size());
}

// A request around a main list [block] with the constant images given (register ->
// type, value, parameter position) and the registers computed by nodes pending.
struct Constant {
  uint32_t type;
  int64_t value;
  uint32_t position = 0;
  std::string text;             // a string constant's text (type 14)
  std::vector<uint32_t> ids;    // an object-id list's objects (type 2)
  std::vector<int64_t> longs;   // a list of 64-bit integers' elements (type 51)
};

// Constants of these types are written through the value codec, with their data.
bool CodecConstant(uint32_t type) {
  return type == sqltype::kString || type == sqltype::kOid || type == sqltype::kOidList ||
         type == sqltype::kLongList;
}

void MakeConstant(const Constant& c, SqlValue* v) {
  switch (c.type) {
    case sqltype::kString:
      EXPECT_TRUE(KV_STS_SUCCESS(v->initString(c.text.data(), static_cast<uint32_t>(c.text.size()), sqltype::kString)));
      break;
    case sqltype::kOid:
      v->initOid(static_cast<KvOid>(c.value));
      v->setOid(static_cast<KvOid>(c.value));
      break;
    case sqltype::kOidList:
      sqlStoreObjectIds(v, std::vector<KvOid>(c.ids.begin(), c.ids.end()));
      break;
    default: {
      std::vector<std::unique_ptr<SqlValue>> cells;
      std::vector<const SqlValue*> elements;
      for (int64_t x : c.longs) {
        cells.push_back(std::make_unique<SqlValue>());
        cells.back()->initLong(x, sqltype::kLong);
        elements.push_back(cells.back().get());
      }
      EXPECT_TRUE(KV_STS_SUCCESS(ListOfValues(sqltype::kLongList, elements, v)));
      v->declaredType = sqltype::kLongList;
    }
  }
}
std::string Request(const Area& main, const std::map<uint32_t, Constant>& constants,
                    const std::set<uint32_t>& pending, bool swap) {
  const uint32_t count = constants.empty() ? 0 : constants.rbegin()->first + 1;
  const uint32_t at_constants = (main.size() + 7) & ~7u;
  const uint32_t tables = at_constants + kSqlValueImageSize * count;
  size_t texts = 0;
  for (const auto& [reg, c] : constants) texts += c.text.size() + 4 * c.ids.size() + 8 * c.longs.size() + 16;
  const uint32_t total = static_cast<uint32_t>(kReqHeaderSize + tables + kTablesFixedSize + texts);
  std::string r(total, '\0');
  auto word = [&](size_t at, uint32_t v) {
    if (swap) v = __builtin_bswap32(v);
    memcpy(r.data() + at, &v, 4);
  };
  const uint32_t header[kReqHeaderWords] = {kRequestFormat, 0, 0, 0, 0, at_constants, tables, total, 0};
  for (uint32_t i = 0; i < kReqHeaderWords; ++i) word(4 * i, header[i]);
  r[37] = 1;  // the block flag
  memcpy(r.data() + kReqHeaderSize, main.bytes().data(), main.size());
  for (uint32_t reg = 0; reg < count; ++reg) {
    const size_t image = kReqHeaderSize + at_constants + kSqlValueImageSize * reg;
    auto c = constants.find(reg);
    if (c == constants.end()) {
      word(image + 56, kEmptyRegisterType);
      continue;
    }
    uint64_t payload = static_cast<uint64_t>(c->second.value);
    if (swap) payload = __builtin_bswap64(payload);
    memcpy(r.data() + image, &payload, 8);
    word(image + 56, c->second.type);
    word(image + kvtest::kParameterWordOffset, c->second.position);
  }
  // Constants with data: their images, and their data after the tables.
  auto* bytes = reinterpret_cast<uint8_t*>(r.data());
  uint8_t* position = bytes + kReqHeaderSize + tables + kTablesFixedSize;
  for (const auto& [reg, c] : constants) {
    if (!CodecConstant(c.type)) continue;
    SqlValue value;
    MakeConstant(c, &value);
    const SqlWireOut wire{bytes, bytes + total, swap};
    uint8_t* image = bytes + kReqHeaderSize + at_constants + kSqlValueImageSize * reg;
    EXPECT_NE(value.marshal(wire, image), nullptr);
    position = value.marshalData(wire, bytes + kReqHeaderSize, image, position);
    EXPECT_NE(position, nullptr);
  }
  // The value registers computed by nodes, then every object register unbound.
  const size_t pending_table = kReqHeaderSize + tables + kTableObjectWordsSize;
  for (uint32_t reg = 0; reg < kWireRegisters; ++reg) r[pending_table + reg] = pending.count(reg) ? 1 : 0;
  memset(r.data() + pending_table + kWireRegisters, 1, kWireRegisters);
  return r;
}

// WHILE r1 < r2 DO r1 = r1 + 1; END WHILE, then r0 = r1: a request that counts r1 from 0
// to `rounds` and answers it.
inline std::string CountingLoopRequest(int64_t rounds, bool swap) {
  Area a(swap);
  Block(a, {[](Area& s) {
              const uint32_t loop = s.Node(kOpWhile, 32);
              s.Word(loop + 16, s.size());
              const uint32_t less = s.Node(kOpLess, 24);
              s.Word(less + 16, 1);
              s.Word(less + 20, 2);
              s.Control(kOpConditionEnd);
              s.End();
              s.Pad();
              s.Word(loop + 20, s.size());
              Block(s, {[](Area& b) {
                      b.Arithmetic(kAdd, 1, 3, 4);
                      b.Copy(1, 4);
                    }});
              s.End();
              s.Pad();
              s.SetNext(loop, s.size());
            },
            [](Area& s) { s.Copy(0, 1); }});
  a.End();
  return Request(a, {{0, {kNull, 0}}, {1, {kLong, 0}}, {2, {kLong, rounds}}, {3, {kLong, 1}}, {4, {kNull, 0}}},
                 {4}, swap);
}

// LOOP r0 = r1; END LOOP: a request that never ends by itself.
inline std::string EndlessLoopRequest(bool swap) {
  Area a(swap);
  Block(a, {[](Area& s) {
    const uint32_t loop = s.Node(kOpLoop, 32);
    s.Word(loop + 20, s.size());
    Block(s, {[](Area& b) { b.Copy(0, 1); }});
    s.End();
    s.Pad();
    s.SetNext(loop, s.size());
  }});
  a.End();
  return Request(a, {{0, {kNull, 0}}, {1, {kLong, 5}}}, {}, swap);
}

// `count` objects of class 7 made and committed in `store`, for plans that scan them:
// a selection scan passes over identifiers that name no object.
inline std::vector<uint32_t> CommittedObjects(kvstore::Store& store, uint32_t count) {
  std::vector<kvstore::Oid> oids;
  EXPECT_EQ(store.AllocateOids(count, &oids), STS_SS_NORMAL);
  std::shared_ptr<kvstore::Transaction> txn;
  EXPECT_EQ(store.Begin(kvstore::ClientInfo{}, &txn), STS_SS_NORMAL);
  for (const kvstore::Oid oid : oids) EXPECT_EQ(store.CreateObject(*txn, oid, 7, "", "", 0), STS_SS_NORMAL);
  kvstore::LTime time = 0;
  EXPECT_EQ(store.Commit(*txn, {}, &time), STS_SS_NORMAL);
  return {oids.begin(), oids.end()};
}

// A block whose one statement runs three selection scans of `objects`, nested, and drops
// every row: objects.size()^3 rows with no loop statement among them.
inline std::string NestedScansRequest(const std::vector<uint32_t>& objects, bool swap) {
  Area a(swap);
  const auto count = static_cast<uint32_t>(objects.size());
  Block(a, {[&objects, count](Area& s) {
    for (uint32_t reg = 0; reg < 3; ++reg) {
      const uint32_t n = s.Node(kOpSelectionScan, 24 + 4 * count);
      s.Word(n + 16, reg);
      s.Word(n + 20, count);
      for (uint32_t i = 0; i < count; ++i) s.Word(n + 24 + 4 * i, objects[i]);
    }
    s.Node(kOpFalse, kNodeHeaderSize);
  }});
  a.End();
  return Request(a, {{0, {kNull, 0}}}, {}, swap);
}

class PlanRunTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kvs-plan-blocks-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(kvstore::Store::Open(dir_, kvstore::OpenMode::kOpen, kvstore::StoreOptions{}, &store_),
              STS_SS_NORMAL);
    ASSERT_EQ(store_->Begin(kvstore::ClientInfo{}, &txn_), STS_SS_NORMAL);
  }
  void TearDown() override {
    store_->Abort(*txn_);
    store_.reset();
    std::filesystem::remove_all(dir_);
  }
  bool swap() const { return GetParam(); }
  uint32_t Host(const std::string& reply, size_t at) const {
    uint32_t v = 0;
    memcpy(&v, reply.data() + at, 4);
    return swap() ? __builtin_bswap32(v) : v;
  }
  // Runs a request; the call status, and the reply in `reply`.
  KvStatus Run(const std::string& request, std::string* reply, const std::function<KvStatus()>& interruption = nullptr) {
    PlanReader reader(reinterpret_cast<const uint8_t*>(request.data()), request.size(), swap());
    KvStatus st = reader.ReadHeader();
    if (KV_STS_SUCCESS(st)) st = reader.CheckAll();
    if (!KV_STS_SUCCESS(st)) return st;
    PlanRunOutcome outcome;
    st = RunPlan(reader, *store_, kvstore::ReadView::Of(*txn_), 0, &outcome, interruption);
    *reply = outcome.reply;
    return st;
  }
  // The 64-bit integer a successful reply answers.
  int64_t Answer(const std::string& reply) const {
    EXPECT_GE(reply.size(), kReplyValues + kSqlValueImageSize);
    EXPECT_EQ(Host(reply, kReplyStatusWord), 1u);
    uint64_t v = 0;
    memcpy(&v, reply.data() + kReplyValues, 8);
    return static_cast<int64_t>(swap() ? __builtin_bswap64(v) : v);
  }
  void StorePlan(uint32_t method, const std::string& plan) {
    ASSERT_EQ(store_->WriteSqlPlan(*txn_, method, plan, static_cast<uint32_t>(plan.size())), STS_SS_NORMAL);
  }

  std::string dir_;
  std::unique_ptr<kvstore::Store> store_;
  std::shared_ptr<kvstore::Transaction> txn_;
};

}  // namespace
}  // namespace kvs::testing

#endif

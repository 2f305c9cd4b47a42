// The plan request on the wire, without a server: golden node lists in both byte orders
// (the vector file the development server reads too), the request frame, the exchange in
// pieces as a recording fake session sees it, and the decoding of replies.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "api_test_support.h"
#include "kvobjects/statement.h"
#include "kvsql/exec_context.h"
#include "kvsql/plan_ops.h"
#include "kvsql/plan_request.h"
#include "kvsql/sqlerrors.h"
#include "plan_vectors.h"

using namespace sqlplan;

namespace {

// A piece and the reply room offered with it share this budget: a last piece of 40 bytes leaves
// 65064 - 40 = 65024 bytes for the answer.
constexpr uint32_t kPayload = 65064;  // the transfer payload of a context without a connection

using Vector = kvtest::PlanVector;

// A list of the given operators (the list holds them).
SqlPlanLink* ListOf(std::initializer_list<SqlPlanOperator*> ops) {
  // Operators are appended, so the list runs in the order written at the call. The same operator
  // may be passed to several lists; each list then counts as one reference to it.
  SqlPlanLink* list = nullptr;
  for (SqlPlanOperator* op : ops) list = sqlPlanAdd(list, op);
  return list;
}

// The lists the vector file names, built as its comments describe them.
std::map<std::string, std::function<SqlPlanLink*()>> Builders() {
  // The map holds functions rather than lists because the golden test needs each list twice, once
  // per byte order, and destroys it after encoding.
  std::map<std::string, std::function<SqlPlanLink*()>> b;
  b["compare_lt"] = [] { return ListOf({new SqlCompareOp(12, 3, 4)}); };
  b["limit"] = [] {
    auto* limit = new SqlLimitOp(kOpLimit);
    limit->words[0] = 10;
    limit->words[2] = 5;
    return ListOf({limit});
  };
  b["arithmetic_add"] = [] { return ListOf({new SqlArithmeticOp(7, 5, kSqlAdd, 6)}); };
  b["function_cast"] = [] {
    const int32_t operand = 1;
    auto* cast = new SqlFunctionOp(kOpCast, 2, 1, &operand);
    cast->precision = 10;
    cast->scale = 2;
    cast->target_type = 54;
    return ListOf({cast});
  };
  b["set_union"] = [] { return ListOf({new SqlSetOp(kOpUnion, 5, 3, 4, true)}); };
  b["aggregate_query"] = [] { return ListOf({new SqlAggregateQueryOp(kOpAggregateQuery, 2, 1, 6, nullptr, 76, 50)}); };
  b["class_scan_own"] = [] { return ListOf({new SqlClassScanOp(kOpClassScan, 1, 0x1234, nullptr, true)}); };
  b["or_two_ands"] = [] {
    auto* first = new SqlLogicalOp(kOpAnd, 0, ListOf({new SqlCompareOp(10, 1, 2)}));
    auto* second = new SqlLogicalOp(kOpAnd, 0, ListOf({new SqlCompareOp(11, 3, 4)}));
    return ListOf({new SqlLogicalOp(kOpOr, 1, ListOf({first, second}))});
  };
  // The link points forward, to a node that stands later in the same list. This is the case that
  // needs the separate link pass in Encoder::Marshal.
  b["variable_link_to_navigation"] = [] {
    auto* navigation = new SqlNavigateOp(nullptr, 1, 2, 0, 0x99);
    auto* variable = new SqlVariableOp(5);
    variable->addLink(navigation);
    return ListOf({variable, navigation});
  };
  return b;
}

// A context for encoding without a connection, in the given byte order.
struct Encoder {
  explicit Encoder(bool other_order) : ctx(nullptr) {
    ctx.swap = other_order;
    ctx.request_limit = kPayload;
  }
  std::vector<uint8_t> Marshal(SqlPlanLink* list) {
    // The area starts as 0xEE, so a padding byte the encoder skips instead of writing shows up as
    // a difference from the golden bytes. Lists encoded here must fit in 4096 bytes; the node
    // writer gets no end pointer in this call.
    std::vector<uint8_t> area(4096, 0xEE);
    uint8_t* end = sqlPlanMarshalList(&ctx, list, area.data(), area.data(), 0);
    // Links come second because a link can name an operator whose node is written after its own.
    // This pass works on nodes already in the area, so `end` from the first pass still marks the
    // length.
    sqlPlanMarshalLinks(list, &ctx, area.data());
    return std::vector<uint8_t>(area.data(), end);
  }
  SqlExecContext ctx;
};

TEST(PlanNodes, GoldenListsInBothByteOrders) {
  const std::vector<Vector> vectors = kvtest::ReadPlanVectors();
  auto builders = Builders();
  // Nine builders need eighteen vectors. The count also catches a list added on one side alone,
  // which the loop below would not notice when the vector is the missing one.
  ASSERT_EQ(vectors.size(), 2 * builders.size()) << "every list in both orders";
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.name + (v.other_order ? " be" : " le"));
    // Must come before the lookup: operator[] on an unknown name would insert an empty function,
    // and calling that throws instead of reporting the name.
    ASSERT_TRUE(builders.count(v.name));
    SqlPlanLink* list = builders[v.name]();
    Encoder encoder(v.other_order);
    EXPECT_EQ(encoder.Marshal(list), v.bytes);
    EXPECT_TRUE(encoder.ctx.ok());
    SqlPlanLink::destroyList(list);
  }
}

// A key node's 16-bit result field (a method body's row register) sits at 34, in the
// request's byte order, between the scale byte and the distinct flag.
TEST(PlanNodes, KeyNodeCarriesTheRowRegisterAtItsHalfWord) {
  // The two bytes of 0x0102 differ, so a missing or doubled swap is visible: the host order gives
  // 02 01 at 34 and 35, the other order 01 02. The neighbours at 32, 33 and 36 are single bytes
  // and stay the same in both.
  for (const bool other_order : {false, true}) {
    auto* key = new SqlIndexProbeOp(0x10, 1, 3, 4, 11, 19, 2, 1, 0);
    key->setResultList(0x0102);
    SqlPlanLink* list = ListOf({key});
    Encoder encoder(other_order);
    const std::vector<uint8_t> bytes = encoder.Marshal(list);
    // The bytes are a copy, so the list can go before the checks; the ASSERT below may then leave
    // the test without leaking it.
    SqlPlanLink::destroyList(list);
    ASSERT_GE(bytes.size(), 40u);
    EXPECT_EQ(bytes[32], 19);
    EXPECT_EQ(bytes[33], 2);
    EXPECT_EQ(bytes[34], other_order ? 0x01 : 0x02);
    EXPECT_EQ(bytes[35], other_order ? 0x02 : 0x01);
    EXPECT_EQ(bytes[36], 1);
  }
}

// An operator that reports its deletion.
class Probe : public SqlPlanOperator {
 public:
  // The flag is written from the destructor, so it has to outlive the operator. The tests declare
  // it before any list that holds the probe.
  explicit Probe(bool* deleted) : SqlPlanOperator(kOpFalse), deleted_(deleted) {}
  ~Probe() override { *deleted_ = true; }

 private:
  bool* deleted_;
};

// Two lists hold the probe, so it starts with two references. Destroying the first list leaves one
// and the flag stays false; destroying the second removes the last and deletes the probe.
TEST(PlanLists, SharedOperatorOutlivesOneOfItsLists) {
  bool deleted = false;
  auto* shared = new Probe(&deleted);
  SqlPlanLink* first = ListOf({new SqlCompareOp(10, 1, 2), shared});
  SqlPlanLink* second = ListOf({shared});
  EXPECT_EQ(shared->references(), 2);
  SqlPlanLink::destroyList(first);
  EXPECT_FALSE(deleted);
  EXPECT_EQ(shared->references(), 1);
  SqlPlanLink::destroyList(second);
  EXPECT_TRUE(deleted);
}

TEST(PlanLists, AnOperatorHeldLastByADependencyLinkGoesWithIt) {
  bool deleted = false;
  auto* navigation = new Probe(&deleted);
  auto* variable = new SqlVariableOp(5);
  // addLink counts as a holder just like a list does: after the navigation's own list is gone,
  // this link alone keeps it alive until the variable is deleted.
  variable->addLink(navigation);
  // The navigation's list goes first; the variable's link is then its last holder.
  SqlPlanLink::destroyList(ListOf({navigation}));
  EXPECT_FALSE(deleted);
  SqlPlanLink::destroyList(ListOf({variable}));
  EXPECT_TRUE(deleted);
}

// An AND held by two lists keeps its children until the last of them goes: the list
// left still writes the same nodes, and the producer table built over it stays valid.
TEST(PlanLists, SharedAndKeepsItsChildrenUntilItsLastListGoes) {
  bool deleted = false;
  auto* child = new Probe(&deleted);
  auto* producer = new SqlVariableOp(5);
  auto* conjunction = new SqlLogicalOp(kOpAnd, 0, ListOf({producer, child}));
  auto* comparison = new SqlCompareOp(10, 5, 6);
  SqlPlanLink* first = ListOf({conjunction});
  SqlPlanLink* second = ListOf({conjunction, comparison});
  Encoder encoder(false);
  const std::vector<uint8_t> before = encoder.Marshal(second);
  // The table is filled while both lists exist and used after the first is gone. If destroying the
  // first list deleted the AND's children, the entry for register 5 would point at a deleted
  // variable operator.
  SqlRegisterUses uses;
  sqlPlanRegisterProducers(second, &uses);

  SqlPlanLink::destroyList(first);
  EXPECT_FALSE(deleted);
  // Encoding the surviving list again walks through the AND into its children, so equal bytes show
  // that the child list is still whole and in the same order.
  EXPECT_EQ(encoder.Marshal(second), before);
  // Planning follows the comparison's input to its producer inside the AND.
  comparison->releaseOperands(&second, &uses);
  // After the release the list holds just the AND: the comparison has left it, so `comparison`
  // must not be used from here on.
  EXPECT_EQ(second->op, conjunction);
  EXPECT_EQ(second->next, nullptr);

  SqlPlanLink::destroyList(second);
  EXPECT_TRUE(deleted);
}

TEST(PlanLists, AndStandingInAListKeepsTheOperatorsAfterIt) {
  // AND(1 = 2) followed by 3 < 4: the AND alone would write only its child list.
  auto* conjunction = new SqlLogicalOp(kOpAnd, 0, ListOf({new SqlCompareOp(10, 1, 2)}));
  SqlPlanLink* list = ListOf({conjunction, new SqlCompareOp(12, 3, 4)});
  // The head is passed by value, so the caller's first link has to stay in place. It held the AND
  // and afterwards holds the AND's child, which is why walking from `list` gives 10 and then 12.
  sqlPlanDissolveAnds(list);
  std::vector<int32_t> opcodes;
  for (SqlPlanLink* l = list; l != nullptr; l = l->next) opcodes.push_back(l->op->opcode());
  EXPECT_EQ(opcodes, (std::vector<int32_t>{10, 12}));
  SqlPlanLink::destroyList(list);
}

// ---------------------------------------------------------------------------------------
// The request frame

uint32_t Word(const std::vector<uint8_t>& b, size_t at, bool other_order) {
  // Copied with memcpy because `at` need not suit a 32-bit load. There is no bounds check, so
  // callers make sure that four bytes remain at `at`.
  uint32_t w;
  memcpy(&w, b.data() + at, 4);
  return other_order ? __builtin_bswap32(w) : w;
}

// Shows the frame at its smallest: a 40-byte header, the main list, the constant slots, then the
// register tables. The words at 20 and 24 are offsets counted from the end of the header, hence
// the 40 added whenever they are used to find a position.
TEST(PlanRequest, EmptyPlanCarriesOneEmptySlotAndTheFullTables) {
  for (bool other_order : {false, true}) {
    SCOPED_TRACE(other_order ? "be" : "le");
    SqlExecContext ctx(nullptr);
    ctx.swap = other_order;
    // A marker in one register object word: index 3 must turn up at byte 12 of the tables, swapped
    // for the other byte order.
    ctx.words[3] = 0x77;
    SqlPlanRequest request(&ctx);
    SqlPlanLists lists;
    lists.kind = kKindSelect;
    ASSERT_EQ(request.encode(lists), STS_KORVANE_SUCCESS);
    const std::vector<uint8_t> b(request.bytes(), request.bytes() + request.size());
    EXPECT_EQ(Word(b, 0, other_order), 0x40130u);
    EXPECT_EQ(Word(b, 4, other_order), 0u);
    EXPECT_EQ(Word(b, 16, other_order), 148u);
    EXPECT_EQ(Word(b, 40, other_order), 148u) << "an empty main list is the word 148";
    const uint32_t constants = Word(b, 20, other_order);
    const uint32_t tables = Word(b, 24, other_order);
    EXPECT_EQ(constants % 8, 0u);
    EXPECT_EQ(tables - constants, 64u) << "one slot, register 0";
    // Byte 56 of the 64-byte slot is word 14, the one word that is not zero; the loop below skips
    // it and expects zeros everywhere else.
    EXPECT_EQ(Word(b, 40 + constants + 56, other_order), 66u);
    for (uint32_t w = 0; w < 16; ++w) {
      if (w != 14) {
        EXPECT_EQ(Word(b, 40 + constants + 4 * w, other_order), 0u) << w;
      }
    }
    const size_t t = 40 + tables;
    EXPECT_EQ(Word(b, t + 12, other_order), 0x77u) << "register object words in the server's order";
    // The tables are 1024 bytes of object words (256 registers of four bytes) followed by 768
    // single bytes, each 1 here. Together that makes the 1792 in the total below. Single bytes
    // need no swap, so one check serves both orders.
    for (size_t i = 0; i < 768; ++i) ASSERT_EQ(b[t + 1024 + i], 1) << i;
    // Unlike the two offsets before it, this size is counted from the start of the request, header
    // included.
    EXPECT_EQ(Word(b, 28, other_order), t + 1792) << "total size";
    EXPECT_EQ(request.size(), t + 1792);
    EXPECT_EQ(b[36], 0);
    EXPECT_EQ(b[37], 0);
  }
}

// ---------------------------------------------------------------------------------------
// The exchange, as a recording fake session sees it

struct Exchange {
  // One call as the sender made it: the bytes of the piece, whether a reply buffer came with it,
  // and how much room was announced.
  std::vector<uint8_t> piece;
  bool offered;
  int32_t room;
};

// Stands in for the server connection. It records each piece and hands out `reply` in portions,
// with `delivered` as the position reached, so a reply longer than the room offered makes the
// client ask again.
struct FakeSession {
  std::vector<Exchange> exchanges;
  std::vector<uint8_t> reply;  // handed out as far as the room offered allows
  size_t delivered = 0;
  int32_t count = 0;

  static KvStatus Call(void* target, KvContext*, const void* piece, uint32_t length, void* reply, int32_t* room,
                       int32_t* object_count, int32_t* more, uint32_t) {
    auto* self = static_cast<FakeSession*>(target);
    const auto* p = static_cast<const uint8_t*>(piece);
    // `room` goes both ways: on entry it is the space offered, on return the number of bytes
    // delivered. It is recorded here, before it is overwritten. The piece is copied because the
    // caller's buffer may be reused after the call.
    self->exchanges.push_back({std::vector<uint8_t>(p, p + length), reply != nullptr, *room});
    *more = 0;
    // A piece without a reply buffer is merely collected: no part of the reply is used up, and the
    // sender is told that nothing more is waiting.
    if (reply == nullptr) return STS_KORVANE_SUCCESS;
    // With 120096 bytes prepared and 63000 offered, the first call hands out 63000 and sets
    // `more`; the next finds 57096 left and, given enough room, clears it.
    const size_t n = std::min(self->reply.size() - self->delivered, static_cast<size_t>(*room));
    memcpy(reply, self->reply.data() + self->delivered, n);
    self->delivered += n;
    *room = static_cast<int32_t>(n);
    *object_count = self->count;
    *more = self->delivered < self->reply.size() ? 1 : 0;
    return STS_KORVANE_SUCCESS;
  }
};

// A reply: kind, status, then the 64-byte images of `values` and their data.
std::vector<uint8_t> Reply(KvStatus status, const std::vector<SqlValue*>& values, bool other_order = false) {
  size_t data = 0;
  for (const SqlValue* v : values) data += v->wireDataSize() + 8;
  // An upper bound with 8 spare bytes per value for alignment. It is allocated in full up front
  // because the wire writer below keeps raw pointers into the vector, and it is cut to the bytes
  // used at the end.
  std::vector<uint8_t> r(32 + 64 * values.size() + data, 0);
  auto put = [&](size_t at, uint32_t v) {
    if (other_order) v = __builtin_bswap32(v);
    memcpy(r.data() + at, &v, 4);
  };
  put(0, 0);
  put(4, status);
  const SqlWireOut wire{r.data(), r.data() + r.size(), other_order};
  uint8_t* pos = r.data() + 32 + 64 * values.size();
  // All images are written before any data, because marshalData is handed the image of its value
  // at its final place. It returns where the next value's data starts, so the order of the values
  // is also the order of their data.
  for (size_t i = 0; i < values.size(); ++i) values[i]->marshal(wire, r.data() + 32 + 64 * i);
  for (size_t i = 0; i < values.size(); ++i) {
    pos = values[i]->marshalData(wire, r.data() + 32, r.data() + 32 + 64 * i, pos);
  }
  r.resize(pos - r.data());
  return r;
}

SqlValue* Ids(std::vector<KvOid> ids) {
  auto* v = new SqlValue;
  // The extra byte keeps the request to malloc above zero for an empty list. The array is passed
  // on to the value; nothing here frees it.
  auto* copy = static_cast<KvOid*>(malloc(ids.size() * 4 + 1));
  memcpy(copy, ids.data(), ids.size() * 4);
  v->initOidList(copy, static_cast<uint32_t>(ids.size()), sqltype::kOidList);
  return v;
}


class PlanExchangeTest : public ::testing::Test {
 protected:
  // The exchange hook is global, so it is taken back in TearDown; otherwise a later test could
  // call into a session that no longer exists.
  void SetUp() override { sqlSetPlanExchange(&FakeSession::Call, &session_); }
  void TearDown() override { sqlSetPlanExchange(nullptr, nullptr); }

  // The collector receives no pointer to the test, so the ids go to a static member. It is not
  // cleared between tests: a call replaces the contents, and a test that expects no call should
  // not read it.
  static void Collect(int32_t count, const KvOid* oids, SqlExecContext*) { collected_.assign(oids, oids + count); }

  // Sends an empty query whose register 1 holds a string of `length` bytes.
  KvStatus SendWithString(SqlExecContext* ctx, uint32_t length) {
    std::string text(length, 'x');
    auto* v = new SqlValue;
    EXPECT_EQ(v->initString(text.data(), length, sqltype::kString, 1), STS_KORVANE_SUCCESS);
    ctx->setValue(1, v);
    ctx->setObjectCollector(&Collect);
    SqlPlanRequest request(ctx);
    SqlPlanLists lists;
    const KvStatus st = request.send(lists, false, nullptr, nullptr);
    // Read after send, so it is the size of the finished request, including any growth on the way.
    // Tests compare it with the sum of the recorded pieces.
    sent_size_ = request.size();
    return st;
  }

  // The string length that makes the whole request `total` bytes.
  uint32_t LengthForTotal(uint32_t total) {
    // Encodes once with a 1000-byte string to learn what the rest of the request takes. If that
    // gives 3100 bytes, the rest is 2100, and a total of 60000 needs a string of 60000 - 3100 +
    // 1000 = 57900. This counts one request byte per string byte, so the caller asserts the size
    // it really got.
    SqlExecContext probe(nullptr);
    auto* v = new SqlValue;
    std::string text(1000, 'x');
    v->initString(text.data(), 1000, sqltype::kString, 1);
    probe.setValue(1, v);
    SqlPlanRequest request(&probe);
    EXPECT_EQ(request.encode(SqlPlanLists{}), STS_KORVANE_SUCCESS);
    return total - request.size() + 1000;
  }

  // The bytes of a class scan compared with register 2, a string of `length` bytes of
  // `fill` (`with_union`: and a union after them), encoded by a request of its own that is
  // grown once first when `grown_first`.
  static std::vector<uint8_t> EncodeScan(uint32_t length, char fill, bool with_union, bool grown_first) {
    SqlExecContext ctx(nullptr);
    std::string text(length, fill);
    auto* v = new SqlValue;
    v->initString(text.data(), static_cast<uint32_t>(text.size()), sqltype::kString, 2);
    ctx.setValue(2, v);
    SqlPlanLink* list =
        ListOf({new SqlClassScanOp(kOpClassScan, 1, 0x1234, nullptr, true), new SqlCompareOp(10, 1, 2)});
    if (with_union) list = sqlPlanAdd(list, new SqlSetOp(kOpUnion, 5, 3, 4, true));
    SqlPlanRequest request(&ctx);
    // Growing before the first encode gives the writer the larger buffer from the start, so the
    // result can be compared with a request that reaches its limit halfway.
    if (grown_first) request.grow();
    SqlPlanLists lists;
    lists.main = list;
    EXPECT_EQ(request.encode(lists), STS_KORVANE_SUCCESS);
    // Copied out while the request is still alive, since another request on this thread may write
    // over the same buffer.
    std::vector<uint8_t> bytes(request.bytes(), request.bytes() + request.size());
    SqlPlanLink::destroyList(list);
    return bytes;
  }

  FakeSession session_;
  uint32_t sent_size_ = 0;
  static std::vector<KvOid> collected_;
};
std::vector<KvOid> PlanExchangeTest::collected_;

// The 100000-byte string makes the request longer than one payload of 65064 but shorter than two,
// so it goes out in two pieces. The first is filled to the brim and offers no room; the second
// offers what its own bytes leave free. The reply's ids must then reach the collector.
TEST_F(PlanExchangeTest, OnlyTheLastPieceOffersReplyRoom) {
  SqlValue* ids = Ids({5, 6});
  session_.reply = Reply(STS_KORVANE_SUCCESS, {ids});
  delete ids;
  SqlExecContext ctx(nullptr);
  ASSERT_EQ(SendWithString(&ctx, 100000), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(session_.exchanges.size(), 2u);
  EXPECT_EQ(session_.exchanges[0].piece.size(), kPayload);
  EXPECT_FALSE(session_.exchanges[0].offered);
  EXPECT_TRUE(session_.exchanges[1].offered);
  EXPECT_EQ(session_.exchanges[0].piece.size() + session_.exchanges[1].piece.size(), sent_size_);
  EXPECT_EQ(static_cast<uint32_t>(session_.exchanges[1].room), kPayload - session_.exchanges[1].piece.size());
  EXPECT_EQ(collected_, (std::vector<KvOid>{5, 6}));
}

TEST_F(PlanExchangeTest, ARequestLeavingTooLittleRoomIsFollowedByOneByte) {
  // The longest request that can still carry its reply room. At exactly this size one exchange is
  // enough and offers kMinReplyRoom; 8 bytes more and the request goes out without a reply buffer,
  // followed by a single zero byte that offers kPayload - 1.
  const uint32_t limit = kPayload - kMinReplyRoom;
  struct Case {
    uint32_t total;
    size_t exchanges;
  } cases[] = {{limit, 1}, {limit + 8, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    // Reset in place: the hook keeps the address of session_, so the object must stay the same one
    // while its record starts afresh.
    session_ = FakeSession{};
    session_.reply = Reply(STS_KORVANE_SUCCESS, {});
    SqlExecContext ctx(nullptr);
    EXPECT_EQ(SendWithString(&ctx, LengthForTotal(c.total)), STS_KORVANE_FAILURE) << "the reply holds no value";
    // Guards the premise of the case. If the computed string length missed the total, the number
    // of exchanges below would prove nothing about the boundary.
    ASSERT_EQ(sent_size_, c.total);
    ASSERT_EQ(session_.exchanges.size(), c.exchanges);
    const Exchange& last = session_.exchanges.back();
    EXPECT_TRUE(last.offered);
    if (c.exchanges == 1) {
      EXPECT_EQ(static_cast<uint32_t>(last.room), kMinReplyRoom);
    } else {
      EXPECT_FALSE(session_.exchanges[0].offered);
      EXPECT_EQ(last.piece, std::vector<uint8_t>{0});
      EXPECT_EQ(static_cast<uint32_t>(last.room), kPayload - 1);
    }
  }
}

// The reply is 32 + 64 + 120000 bytes or slightly more. The first exchange can offer 65064 less
// the request, the second 65064 - 40 = 65024, so two suffice as long as the request stays small;
// hence the short string. The follow-up is a header alone: size word 40, no constants, and the
// same first word as the request.
TEST_F(PlanExchangeTest, TheRestOfALongReplyIsAskedForWithTheBareHeader) {
  std::vector<KvOid> ids(30000);
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<KvOid>(i + 1);
  SqlValue* value = Ids(ids);
  session_.reply = Reply(STS_KORVANE_SUCCESS, {value});  // 120,000 bytes of ids: two exchanges
  delete value;
  SqlExecContext ctx(nullptr);
  ASSERT_EQ(SendWithString(&ctx, 100), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(session_.exchanges.size(), 2u);
  const std::vector<uint8_t>& again = session_.exchanges[1].piece;
  ASSERT_EQ(again.size(), 40u);
  EXPECT_EQ(Word(again, 28, false), 40u);
  EXPECT_EQ(Word(again, 20, false), 0u);
  EXPECT_EQ(Word(again, 0, false), 0x40130u);
  EXPECT_EQ(collected_, ids);
}

// A string of 90000 bytes does not fit the starting limit of 65064, so the first request must grow
// and write its nodes again, while the second has grown beforehand. Offsets or padding left from
// the abandoned attempt would make the two differ.
TEST_F(PlanExchangeTest, ARestartAfterGrowthWritesTheSameBytes) {
  EXPECT_EQ(EncodeScan(90000, 'y', true, false), EncodeScan(90000, 'y', true, true));
}

TEST_F(PlanExchangeTest, AStatementAfterALargerOneWritesTheSameBytes) {
  // The statements of a thread take turns with one request buffer: nothing a larger
  // statement wrote may show in the padding of the next.
  const std::vector<uint8_t> first = EncodeScan(5, 'a', false, false);
  // Filled with 0xff so that a leftover byte cannot pass for zero padding. The size check confirms
  // that the long string really went into a request before the short one is encoded again.
  EXPECT_GT(EncodeScan(60000, '\xff', false, false).size(), 60000u);
  EXPECT_EQ(EncodeScan(5, 'a', false, false), first);
}

TEST_F(PlanExchangeTest, RegistersBeyondTheWireAreRefusedWithoutGrowth) {
  SqlExecContext ctx(nullptr);
  auto* v = new SqlValue;
  // Register 256 is the first one outside the frame: its object table has 1024 bytes, which is 256
  // words for registers 0 to 255. A larger buffer would not help, so the request is refused before
  // any piece is sent.
  v->initLong(1, sqltype::kLong, 256);
  ctx.setValue(256, v);
  SqlPlanRequest request(&ctx);
  // An earlier failure's text does not stand for this one.
  KvSetErrorArgs(STS_KORVANE_NOSUCHCLASS, 1, "E");
  EXPECT_TRUE(kvtest::FailsWith(request.send(SqlPlanLists{}, false, nullptr, nullptr), STS_KORVANE_STMT_TOO_COMPLEX,
                                "statement too complex"));
  EXPECT_EQ(ctx.request_limit, kPayload) << "no growth";
  EXPECT_TRUE(session_.exchanges.empty());
}

// A long flat list is written node after node: all of it, in order, then its end record.
TEST_F(PlanExchangeTest, ALongFlatListIsWrittenWhole) {
  constexpr uint32_t kNodes = 100000;
  SqlPlanLink* list = nullptr;
  // Built from the back by putting each new link in front, so the loop's `i` is the node's final
  // position and opcodes alternate 10, 11, 10 from the head. The test `i-- > 0` ends the loop
  // after i = 0 without using a wrapped value.
  for (uint32_t i = kNodes; i-- > 0;) list = new SqlPlanLink(new SqlCompareOp(10 + i % 2, 1, 2), list);
  SqlExecContext ctx(nullptr);
  SqlPlanRequest request(&ctx);
  SqlPlanLists lists;
  lists.main = list;
  ASSERT_EQ(request.encode(lists), STS_KORVANE_SUCCESS) << KvError();
  const std::vector<uint8_t> bytes(request.bytes(), request.bytes() + request.size());
  uint32_t at = kReqHeaderSize, nodes = 0;
  // Follows the chain as a reader would: the word at +4 is the next node's offset from the end of
  // the header. A comparison takes 24 bytes, so node k starts at 40 + 24k. The limit on `nodes`
  // stops a chain that never reaches its end record.
  while (Word(bytes, at, false) != static_cast<uint32_t>(kOpEndOfList) && nodes <= kNodes) {
    EXPECT_EQ(Word(bytes, at, false), 10 + nodes % 2) << nodes;
    const uint32_t next = kReqHeaderSize + Word(bytes, at + 4, false);
    ASSERT_EQ(next, at + 24) << nodes;
    at = next;
    ++nodes;
  }
  EXPECT_EQ(nodes, kNodes);
  SqlPlanLink::destroyList(list);
}

// Nodes that write their sub-lists after the rest of their list nest a writer each; past
// the bound the request is refused with its own text (and not grown again and again).
TEST_F(PlanExchangeTest, ListWritersNestedPastTheBoundAreRefused) {
  // Builds a flat list of ORs with one alternative each. An OR writes its alternatives after the
  // rest of its list, so the writer for the ORs behind it runs inside its own, and the depth grows
  // with `ors` although the list itself is not nested.
  auto encode = [](int32_t ors) {
    SqlPlanLink* list = nullptr;
    for (int32_t i = 0; i < ors; ++i) {
      auto* alternative = new SqlLogicalOp(kOpAnd, 0, ListOf({new SqlCompareOp(10, 1, 2)}));
      list = new SqlPlanLink(new SqlLogicalOp(kOpOr, 1, ListOf({alternative})), list);
    }
    SqlExecContext ctx(nullptr);
    SqlPlanRequest request(&ctx);
    SqlPlanLists lists;
    lists.main = list;
    const KvStatus st = request.encode(lists);
    SqlPlanLink::destroyList(list);
    return st;
  };
  EXPECT_EQ(encode(100), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_TRUE(kvtest::FailsWith(encode(kSqlMaxMarshalNesting), STS_KORVANE_STMT_TOO_COMPLEX, "plan nested too deep"));
}

// ---------------------------------------------------------------------------------------
// Replies

// A failed reply: status, aborted flag and an error block.
std::vector<uint8_t> FailedReply(KvStatus server, const std::vector<uint32_t>& block_words, bool aborted = false,
                                 uint16_t line = 0) {
  // The error block starts at 64 and takes 88 bytes; the 256 after it leave space for exception
  // texts. The line is a half word at byte 80 of the block, so `block_words` may hold at most 20
  // words before the line overwrites them.
  std::vector<uint8_t> r(64 + 88 + 256, 0);
  memcpy(r.data() + 4, &server, 4);
  r[24] = aborted ? 1 : 0;
  for (size_t i = 0; i < block_words.size(); ++i) memcpy(r.data() + 64 + 4 * i, &block_words[i], 4);
  memcpy(r.data() + 64 + 80, &line, 2);
  return r;
}

struct DecodeRun {
  KvStatus status;
  std::string text;
};

DecodeRun Decode(SqlExecContext* ctx, const std::vector<uint8_t>& reply) {
  // The context may already hold a reply, as when a test decodes twice with one context; deleting
  // a null pointer is harmless the first time. The new buffer has exactly the reply's size, so
  // that a read one byte past it is caught by the sanitizers.
  delete[] ctx->reply;
  ctx->reply = new uint8_t[reply.size()];
  memcpy(ctx->reply, reply.data(), reply.size());
  ctx->reply_size = ctx->reply_length = static_cast<uint32_t>(reply.size());
  // Cleared so that the status of an earlier decode with the same context cannot be taken for the
  // result of this one.
  ctx->status = STS_KORVANE_SUCCESS;
  const KvStatus st = sqlDecodeReply(ctx, static_cast<uint32_t>(reply.size()));
  return {st, KvError()};
}

TEST(PlanReply, ServerCodesMapToClientCodesAndTexts) {
  struct Case {
    KvStatus server;
    std::vector<uint32_t> block;
    uint16_t line;
    KvStatus client;
    std::string text;  // empty: not checked
  } cases[] = {
      {STS_KVS_OBJNOTFOUND, std::vector<uint32_t>(17, 0), 0, STS_KORVANE_OBJECTNOTFOUND, ""},
      {STS_KVS_SQLOUTOFBOUNDS, {}, 7, STS_KORVANE_ARG_OUTOFBOUND,
       "KORVANE-E-ARG_OUTOFBOUND, KORVANE SQL argument for function or subscript is out of bounds,\nat line 7 in "
       "the block statement"},
      {STS_KVS_INVKEYLEN, {}, 0, STS_KORVANE_INVALKEYLEN, ""},
      {STS_KVS_INVREPLSTATE, {}, 0, STS_KORVANE_INVREPLSTATE, ""},
      {8, {}, 0, STS_KORVANE_DIVISION_BY_ZERO, ""},
      {3108, {}, 0, STS_KORVANE_DIVISION_BY_ZERO, ""},
      {3102, {}, 0, STS_KORVANE_NUMERICOVERFLOW, ""},
      {3110, {}, 0, STS_KORVANE_NUMERICOVERFLOW, ""},
      {2, {}, 0, STS_KORVANE_INVALID_TIMEINTERVAL, ""},
      {4, {}, 0, STS_KORVANE_INVALID_TIMESTAMP, ""},
      {3104, {}, 0, STS_KORVANE_INVALNUMFORMAT, ""},
      {3106, {}, 0, STS_KORVANE_NULLPOINTER, ""},
      {STS_KVS_NOTRAN, {}, 0, STS_KORVANE_FAILURE, ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.server);
    // The object id is word 16 of the error block, which is why this row has 17 words. The other
    // rows have empty blocks, so the write must stay behind the condition.
    if (c.server == STS_KVS_OBJNOTFOUND) c.block[16] = 0x1a2b;
    if (c.server == STS_KVS_OBJNOTFOUND) c.text = "KORVANE-E-OBJECTNOTFOUND, 0x1a2b not found";
    SqlExecContext ctx(nullptr);
    const DecodeRun run = Decode(&ctx, FailedReply(c.server, c.block, false, c.line));
    EXPECT_TRUE(sqlSameCode(run.status, c.client)) << std::hex << run.status;
    EXPECT_EQ(ctx.status, run.status);
    if (!c.text.empty()) {
      EXPECT_EQ(run.text, c.text);
    }
  }
}

// The connection keeps the object, property and line a refusal names; a user exception
// names none.
class PlanReplyOnConnection : public kvtest::ContextTest {};

TEST_F(PlanReplyOnConnection, ARefusalLeavesItsObjectPropertyAndLineOnTheConnection) {
  KvStatement* statement = KvCtxNewStatement(ctx_, 0, KvStatement::kSqlStatement, 1);
  ASSERT_NE(statement, nullptr);
  SqlExecContext run(statement);
  std::vector<uint32_t> block(20, 0);
  block[16] = 0x1a2b;
  block[17] = 0x33;
  Decode(&run, FailedReply(STS_KVS_NONULLVALUE, block, false, 5));
  EXPECT_EQ(ctx_->sql_fault_object_, 0x1a2bu);
  EXPECT_EQ(ctx_->sql_fault_property_, 0x33u);
  EXPECT_EQ(ctx_->sql_fault_line_, 5);
  EXPECT_EQ(KvGetInvalidObject(), 0x1a2bu);
  Decode(&run, FailedReply(STS_KVS_SQLUSREXCEPTION, {4711, 0}, false, 9));
  EXPECT_EQ(ctx_->sql_fault_object_, 0u);
  EXPECT_EQ(ctx_->sql_fault_property_, 0u);
  EXPECT_EQ(ctx_->sql_fault_line_, 0);
}

TEST(PlanReply, UserExceptionKeepsNumberNameAndMessage) {
  std::vector<uint8_t> reply = FailedReply(STS_KVS_SQLUSREXCEPTION, {4711, 1});
  // The lengths include the closing zero. The name starts at byte 8 of the block and the message
  // at 136, which leaves the name a field of 128 bytes.
  memcpy(reply.data() + 64 + 8, "not_enough", 11);
  memcpy(reply.data() + 64 + 136, "stock is low", 13);
  SqlExecContext ctx(nullptr);
  const DecodeRun run = Decode(&ctx, reply);
  EXPECT_TRUE(sqlSameCode(run.status, STS_KORVANE_USER_EXCEPTION));
  EXPECT_EQ(run.text, "KORVANE-E-USER_EXCEPTION, KORVANE SQL user exception not_enough: stock is low");
  EXPECT_EQ(ctx.exception_number, 4711);
  EXPECT_EQ(ctx.exception_name, "not_enough");
  EXPECT_EQ(ctx.exception_message, "stock is low");
}

TEST(PlanReply, ALyingReplyFailsWithoutReadingOutsideIt) {
  // Each reply says more than it holds; the sanitizers catch any read past it.
  std::vector<std::vector<uint8_t>> lies;
  // An object-id list whose count and data offset point past the reply.
  std::vector<uint8_t> r(32 + 64, 0);
  const uint32_t type = sqltype::kOidList, count = 1000, length = 4000;
  const uint64_t offset = 64;
  // The image sits at 32 and its data offset counts from there, so 64 points at byte 96, exactly
  // the end of the reply, while 4000 bytes are announced.
  memcpy(r.data() + 32 + 40, &offset, 8);
  memcpy(r.data() + 32 + 48, &count, 4);
  memcpy(r.data() + 32 + 52, &length, 4);
  memcpy(r.data() + 32 + 56, &type, 4);
  lies.push_back(r);
  lies.push_back(std::vector<uint8_t>(20, 0));                           // shorter than a header
  lies.push_back(FailedReply(STS_KVS_OBJNOTFOUND, {}));                  // error block cut short below
  // Cutting at 100 leaves 36 bytes of the 88-byte error block. The object id at byte 128 of the
  // reply is gone, so the decoder cannot fill in the text for this code.
  lies.back().resize(100);
  std::vector<uint8_t> exception = FailedReply(STS_KVS_SQLUSREXCEPTION, {1, 1});
  std::fill(exception.begin() + 64 + 8, exception.end(), 'n');  // texts without their zeros
  lies.push_back(exception);
  for (size_t i = 0; i < lies.size(); ++i) {
    SCOPED_TRACE(i);
    SqlExecContext ctx(nullptr);
    const DecodeRun run = Decode(&ctx, lies[i]);
    if (i < 3) {
      EXPECT_EQ(run.status, STS_KORVANE_FAILURE);
    }
    // The exception reply is long enough for its block, so no particular status is required. What
    // must hold is that a name without a zero ends with its 128-byte field instead of running on
    // into the message.
    if (i == 3) {
      EXPECT_LE(ctx.exception_name.size(), 128u);
    }
  }
}

// One output takes two images in the reply, the first for register 3 and the second for register
// 4. The reply is marked by its kind in word 0 and gives its row count at byte 16; the two rows
// arrive as one list value with two entries, not as two values.
TEST(PlanReply, ValueSetRowsTakeTheRowCountAndBothImagesOfEachOutput) {
  SqlExecContext ctx(nullptr);
  ctx.output_count = 1;
  ctx.output_first[0] = 3;
  ctx.output_second[0] = 4;
  ctx.value_set_rows = true;
  int64_t* numbers = static_cast<int64_t*>(malloc(2 * sizeof(int64_t)));
  numbers[0] = 10;
  numbers[1] = 20;
  SqlValue values;
  values.initList(numbers, 2, sqltype::kLongList, 8);
  SqlValue nulls;
  nulls.initLong(0, sqltype::kNull);
  nulls.setNull();
  std::vector<uint8_t> reply = Reply(STS_KORVANE_SUCCESS, {&values, &nulls});
  const int32_t kind = kReplyKindValueSet, rows = 2;
  memcpy(reply.data(), &kind, 4);
  memcpy(reply.data() + 16, &rows, 4);
  ASSERT_EQ(Decode(&ctx, reply).status, STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(ctx.row_count, 2);
  ASSERT_NE(ctx.value(3), nullptr);
  EXPECT_EQ(ctx.value(3)->workingType, sqltype::kLongList);
  EXPECT_EQ(ctx.value(3)->count, 2u);
}

}  // namespace

namespace {

// The string constant of register r in the chain; "-" when the bound is absent.
std::string BoundText(SqlValue* chain, int32_t r) {
  if (r < 0) return "-";
  for (SqlValue* v = chain; v != nullptr; v = v->next) {
    if (v->registerNumber == r) return std::string(static_cast<const char*>(v->data), v->byteLength);
  }
  // A bound whose register is not in the chain gives "?", which matches no expected text, so it
  // fails instead of passing for an open end.
  return "?";
}

// The low bound is the pattern's prefix; the high bound is the next string of at most that length,
// made by raising the last byte that can be raised. "ab" gives "ac"; in "ab\xff" the 0xff cannot
// go up, so it is dropped and b becomes c. The opcode tells what remains to be tested: nothing
// special for a trailing run, one character, or the whole pattern.
TEST(IndexScans, LikePatternsBoundTheKeysByTheirPrefix) {
  // Translated patterns: byte 2 is a run of any characters, byte 1 one character.
  struct Case {
    std::string pattern;
    std::string low, high;
    int32_t opcode;
  } cases[] = {
      {"ab\x02", "ab", "ac", kOpIndexScan},
      {"ab\xff\x02", "ab\xff", "ac", kOpIndexScan},
      {"\xff\xff\x02", "\xff\xff", "-", kOpIndexScan},  // no next string of the prefix's length
      {"\x02x", "-", "-", kOpIndexScanPattern},          // a leading wildcard: no prefix, no bound
      {"a\x01", "a", "b", kOpIndexScanOneChar},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    SqlValue* chain = nullptr;
    auto* pattern = new SqlValue;
    pattern->initString(c.pattern.data(), static_cast<uint32_t>(c.pattern.size()), sqltype::kString);
    // The pattern goes into the chain first because the scan finds it by its register. The scan
    // then adds its bounds to the same chain, so they are looked up there and are freed with it,
    // after the scan.
    const int32_t r = sqlConstantAdd(pattern, &chain);
    auto* scan = new SqlIndexScanOp(1, 0x50, 0, 0, &chain, kOpLike, KV_STRING, 0, 1, r, 0);
    EXPECT_EQ(scan->opcode(), c.opcode);
    EXPECT_EQ(BoundText(chain, scan->low[0]), c.low);
    EXPECT_EQ(BoundText(chain, scan->high[0]), c.high);
    delete scan;
    SqlValue::destroyChain(chain);
  }
}

TEST(PlanRequest, LongInlineDataGrowsTheRequestInsteadOfOverrunningIt) {
  // A SIGNAL message longer than the request's slack.
  const std::string message(100000, 'm');
  SqlExecContext ctx(nullptr);
  SqlPlanLink* list = ListOf({new SqlSignalOp(108, "too_big", 1, 0, message.c_str())});
  SqlPlanRequest request(&ctx);
  SqlPlanLists lists;
  lists.main = list;
  ASSERT_EQ(request.encode(lists), STS_KORVANE_SUCCESS);
  EXPECT_GT(request.size(), message.size());
  // The signal operator is the first node, right behind the 40-byte header, and its message
  // follows 160 bytes later. The check of the byte after the last 'm' shows that the text was
  // written to its end and closed with a zero.
  const uint8_t* text = request.bytes() + 40 + 160;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text), 7), "mmmmmmm");
  EXPECT_EQ(text[message.size()], 0);
  SqlPlanLink::destroyList(list);
}

TEST(PlanCosts, ProductsAndSumsStayBelowTheUndefinedCost) {
  // 2^20 times 2^20 is 2^40, too large for 32 bits, so the product stops one below the undefined
  // cost. A very dear plan thus stays different from one without a cost. Undefined itself is kept
  // even when multiplied by 0, and a sum stops at the same limit.
  EXPECT_EQ(sqlCostProduct(1 << 20, 1 << 20), kSqlCostUndefined - 1);
  EXPECT_EQ(sqlCostProduct(3, 4), 12);
  EXPECT_EQ(sqlCostProduct(kSqlCostUndefined, 0), kSqlCostUndefined);
  EXPECT_EQ(sqlCostSum(kSqlCostUndefined - 1, 5), kSqlCostUndefined - 1);
}

}  // namespace

// Compound statements and stored-method calls run by the server, in both byte orders:
// RETURN of a computed value, handlers for a division by zero, an unhandled SIGNAL
// with its texts, a WHILE loop, a static call with its argument, an erased callee and
// endless recursion.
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
#include "kvsqlvalue/sqlwire.h"
#include "method_call_vectors.h"
#include "plan_interpreter.h"
#include "plan_reader.h"

using namespace sqlplan;

namespace kvs::testing {
namespace {

// Builds plan requests byte by byte, runs them through PlanReader and RunPlan against a temporary
// store, and checks the reply bytes. Area lays out the nodes, Block nests statement and handler
// lists inside one node, and Request wraps the result with a header, register images and tables.
// Register 0 carries the value a plan answers, so the tests copy their result there. A failing
// statement is reported inside the reply while the call itself returns 1; a lost client, a missing
// plan and endless recursion come back as the call status.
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
    // Nodes are addressed by offset and not by pointer, because the resize below may move the
    // buffer. Nodes start on 8-byte boundaries.
    const uint32_t at = size_aligned();
    // Rounds up to a multiple of 8: a call node of 172 bytes takes 176.
    size = (size + 7) & ~7u;
    // The zero fill also sets the fields a caller leaves out and terminates strings written by
    // Text.
    bytes_.resize(at + size, 0);
    Word(at, static_cast<uint32_t>(opcode));
    // By default the next node is the one written right behind this one. A node that is followed
    // by its own nested lists must replace this with SetNext.
    Word(at + 4, at + size);
    return at;
  }
  uint32_t End() { return Node(kOpEndOfList, kNodeHeaderSize); }
  void SetNext(uint32_t node, uint32_t next) { Word(node + 4, next); }
  // Overwrites bytes that a Node call has already made room for; the buffer does not grow here.
  // The same holds for Half, Offset64, Byte and Text.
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
  // Writes a node whose first two operand words are -1; the third is -1 too unless the caller
  // passes a value.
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
  // The failure status the handler answers to. STS_KVS_SQLEXCEPTION also takes other failures,
  // such as a division by zero.
  int32_t value;
  std::function<void(Area&)> list;
};
void Block(Area& a, const std::vector<std::function<void(Area&)>>& statements,
           const std::vector<Handler>& handlers = {}, const std::vector<uint16_t>& lines = {}) {
  // Fixed tables fill the node up to 384: handler kinds at 24, their values at 32, their list
  // offsets at 64 and statement lines at 128. That leaves room for 8 handlers and 128 lines; a
  // ninth kind would overwrite the first value. Statement offsets start at 384, 8 bytes each,
  // which is why the node size depends on n.
  const uint32_t n = static_cast<uint32_t>(statements.size());
  const uint32_t block = a.Node(kOpBlock, 384 + 8 * n);
  a.Word(block + 16, n);
  a.Word(block + 20, static_cast<uint32_t>(handlers.size()));
  for (size_t h = 0; h < handlers.size(); ++h) {
    a.Byte(block + 24 + static_cast<uint32_t>(h), handlers[h].kind);
    a.Word(block + 32 + 4 * static_cast<uint32_t>(h), static_cast<uint32_t>(handlers[h].value));
    a.Pad();
    // size() is where the handler's first node will start, so the offset has to be taken before
    // the list is written.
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
  // The nested lists lie between this node and its successor. Without this link the default next
  // offset would lead into the first of those lists, as if it followed the block.
  a.SetNext(block, a.size());
}

// A request around a main list [block] with the constant images given (register ->
// type, value, parameter position) and the registers computed by nodes pending.
struct Constant {
  uint32_t type;
  int64_t value;
  uint32_t position = 0;
};
std::string Request(const Area& main, const std::map<uint32_t, Constant>& constants,
                    const std::set<uint32_t>& pending, bool swap) {
  // Images are stored for register 0 up to the highest one named, so constants for 0, 5 and 6 make
  // seven images, with 1 to 4 marked empty.
  const uint32_t count = constants.empty() ? 0 : constants.rbegin()->first + 1;
  // This offset and the tables offset count from the end of the header; total counts from the
  // start of the request.
  const uint32_t at_constants = (main.size() + 7) & ~7u;
  const uint32_t tables = at_constants + kSqlValueImageSize * count;
  const uint32_t total = kReqHeaderSize + tables + kTablesFixedSize;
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
    // The payload is swapped as one 64-bit value; swapping its two halves separately would leave
    // them in the wrong order.
    if (swap) payload = __builtin_bswap64(payload);
    memcpy(r.data() + image, &payload, 8);
    word(image + 56, c->second.type);
    word(image + kvtest::kParameterWordOffset, c->second.position);
  }
  // The value registers computed by nodes, then every object register unbound.
  const size_t pending_table = kReqHeaderSize + tables + kTableObjectWordsSize;
  // A 1 marks a register whose value a node computes during the run, such as the target of an
  // Arithmetic node.
  for (uint32_t reg = 0; reg < kWireRegisters; ++reg) r[pending_table + reg] = pending.count(reg) ? 1 : 0;
  memset(r.data() + pending_table + kWireRegisters, 1, kWireRegisters);
  return r;
}

// The parameter says whether requests and replies use the byte order opposite to the host's. Each
// test gets its own store directory and one open transaction.
class PlanBlocksTest : public ::testing::TestWithParam<bool> {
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
    // The transaction ends while its store is still open, and the directory goes only after the
    // store has been closed.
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
  KvStatus Run(const std::string& request, std::string* reply, const std::function<bool()>& gone = nullptr) {
    // Follows the order a request needs: header, check of the whole plan, then the run. If either
    // of the first two fails, the reply string is left as it was; after a run it is replaced,
    // whatever the status.
    PlanReader reader(reinterpret_cast<const uint8_t*>(request.data()), request.size(), swap());
    KvStatus st = reader.ReadHeader();
    if (KV_STS_SUCCESS(st)) st = reader.CheckAll();
    if (!KV_STS_SUCCESS(st)) return st;
    PlanRunOutcome outcome;
    st = RunPlan(reader, *store_, kvstore::ReadView::Of(*txn_), 0, &outcome, gone);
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
    // The plan is written in the fixture's uncommitted transaction. Run reads through a view of
    // that same transaction, so the call finds it without a commit, and TearDown's abort drops it.
    ASSERT_EQ(store_->WriteSqlPlan(*txn_, method, plan, static_cast<uint32_t>(plan.size())), STS_SS_NORMAL);
  }

  std::string dir_;
  std::unique_ptr<kvstore::Store> store_;
  std::shared_ptr<kvstore::Transaction> txn_;
};

// Register 3 receives 6 * 7 = 42 and is copied to register 0. If the second statement ran as well,
// it would overwrite the answer with 6.
TEST_P(PlanBlocksTest, ReturnStopsTheBodyWithItsValue) {
  Area a(swap());
  Block(a, {[](Area& s) {
              s.Arithmetic(kMultiply, 1, 2, 3);
              s.Copy(0, 3);
              s.Control(kOpReturn);
            },
            [](Area& s) { s.Copy(0, 1); }});
  a.End();
  std::string reply;
  ASSERT_EQ(Run(Request(a, {{0, {kNull, 0}}, {1, {kLong, 6}}, {2, {kLong, 7}}, {3, {kNull, 0}}}, {3}, swap()),
                &reply),
            1);
  EXPECT_EQ(Answer(reply), 42) << "the statement after RETURN does not run";
}

// Statement 1 divides 6 by 0. The handlers put 99 in register 0, so 7 shows that the second
// statement ran after the handler, and 99 shows that the block was left. In the last case the
// handler names another failure, and the error has to reach the reply.
TEST_P(PlanBlocksTest, HandlersTakeTheFailuresTheyName) {
  const int32_t div_by_zero = Failure(STS_KVS_SQLDIVBYZERO);
  const int32_t null_object = Failure(STS_KVS_SQLNULLOBJECT);
  const int32_t any = Failure(STS_KVS_SQLEXCEPTION);
  struct Case {
    const char* name;
    std::vector<Handler> handlers;
    int64_t answer;  // -1: the failure reaches the reply
  } cases[] = {
      {"CONTINUE goes on with the next statement", {{1, div_by_zero, [](Area& s) { s.Copy(0, 5); }}}, 7},
      {"EXIT leaves the block", {{2, div_by_zero, [](Area& s) { s.Copy(0, 5); }}}, 99},
      {"SQLEXCEPTION takes every failure", {{2, any, [](Area& s) { s.Copy(0, 5); }}}, 99},
      {"another condition's handler does not", {{1, null_object, [](Area& s) { s.Copy(0, 5); }}}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Area a(swap());
    // 1: 6 / 0; 2: RETURN 7 (after a CONTINUE handler ran).
    Block(a,
          {[](Area& s) {
             // The division fails before the Copy behind it is reached, so register 0 is set only
             // by a handler or by statement 2.
             s.Arithmetic(kDivide, 1, 4, 3);
             s.Copy(0, 3);
           },
           [](Area& s) {
             s.Copy(0, 6);
             s.Control(kOpReturn);
           }},
          c.handlers, {12, 13});
    a.End();
    std::string reply;
    ASSERT_EQ(Run(Request(a,
                          {{0, {kNull, 0}},
                           {1, {kLong, 6}},
                           {3, {kNull, 0}},
                           {4, {kLong, 0}},
                           {5, {kLong, 99}},
                           {6, {kLong, 7}}},
                          {3}, swap()),
                  &reply),
              1);
    if (c.answer >= 0) {
      EXPECT_EQ(Answer(reply), c.answer);
      continue;
    }
    ASSERT_GE(reply.size(), kReplyErrorBlock + kErrorBlockSize);
    EXPECT_EQ(Host(reply, kReplyStatusWord), kEvalDivisionByZero);
    // The line is a 16-bit field, so it is swapped as a half word and not read through Host.
    uint16_t line = 0;
    memcpy(&line, reply.data() + kReplyErrorBlock + 80, 2);
    EXPECT_EQ(swap() ? __builtin_bswap16(line) : line, 12) << "the failing statement's line";
  }
}

TEST_P(PlanBlocksTest, AnUnhandledSignalIsAUserException) {
  Area a(swap());
  Block(a, {[](Area& s) {
    const std::string message = "value too big";
    // Room for 160 fixed bytes, the text and its terminator, rounded to 8. With 13 characters this
    // is 182 cut down to 176, and 174 are needed.
    const uint32_t n = s.Node(kOpSignal, (160 + static_cast<uint32_t>(message.size()) + 1 + 8) & ~7u);
    s.Text(n + 16, "too_big");
    s.Word(n + 144, 45000);
    // The length includes the terminating zero: 14 for this message.
    s.Word(n + 152, static_cast<uint32_t>(message.size() + 1));
    s.Word(n + 156, 3);
    s.Text(n + 160, message);
  }});
  a.End();
  std::string reply;
  ASSERT_EQ(Run(Request(a, {{0, {kNull, 0}}}, {}, swap()), &reply), 1);
  ASSERT_GE(reply.size(), kReplyErrorBlock + 136 + 14);
  EXPECT_EQ(Host(reply, kReplyStatusWord), static_cast<uint32_t>(Failure(STS_KVS_SQLUSREXCEPTION)));
  EXPECT_EQ(Host(reply, kReplyErrorBlock), 45000u);
  EXPECT_EQ(Host(reply, kReplyErrorBlock + 4), 1u) << "a message is present";
  EXPECT_STREQ(reply.data() + kReplyErrorBlock + 8, "too_big");
  EXPECT_STREQ(reply.data() + kReplyErrorBlock + 136, "value too big");
}

// Register 1 is the counter, 2 the limit 3 and 3 the step 1. The counter goes 0, 1, 2, 3, and the
// fourth check of the condition fails, so the answer is 3. The image of register 1 is therefore a
// starting value that the loop body may change.
TEST_P(PlanBlocksTest, WhileRunsItsBodyUntilTheConditionFails) {
  Area a(swap());
  Block(a, {[](Area& s) {
              // WHILE i < 3 DO i = i + 1; END WHILE
              const uint32_t loop = s.Node(kOpWhile, 32);
              // The loop node holds two offsets: the condition list here at +16 and the body list
              // at +20. Each is taken just before its list is written.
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
              // Continues behind both nested lists, as Block does for its own.
              s.SetNext(loop, s.size());
            },
            [](Area& s) { s.Copy(0, 1); }});
  a.End();
  std::string reply;
  ASSERT_EQ(Run(Request(a, {{0, {kNull, 0}}, {1, {kLong, 0}}, {2, {kLong, 3}}, {3, {kLong, 1}}, {4, {kNull, 0}}},
                        {4}, swap()),
                &reply),
            1);
  EXPECT_EQ(Answer(reply), 3);
}

// The loop has no condition and no RETURN, so only the callback can end it. The callback answers
// true on its third call, and a count of exactly 3 shows that it was not asked again afterwards.
TEST_P(PlanBlocksTest, AnEndlessLoopStopsWhenItsClientGoes) {
  Area a(swap());
  Block(a, {[](Area& s) {
    const uint32_t loop = s.Node(kOpLoop, 32);
    s.Word(loop + 20, s.size());
    Block(s, {[](Area& b) { b.Copy(0, 1); }});
    s.End();
    s.Pad();
    s.SetNext(loop, s.size());
  }});
  a.End();
  int looks = 0;
  std::string reply;
  EXPECT_EQ(Run(Request(a, {{0, {kNull, 0}}, {1, {kLong, 5}}}, {}, swap()), &reply, [&looks] { return ++looks == 3; }),
            Failure(STS_KVS_DISCONNECT));
  EXPECT_EQ(looks, 3) << "the loop looked until the client was gone, then stopped";
}

// CALL C::m(arg) as plan generation writes it: result register 5, the argument in 6.
void StaticCall(Area& s, uint32_t method) {
  // The 8 bytes past 164 hold two register words: the result at 164, then the argument at 168.
  const uint32_t n = s.Node(kOpMethodCall, 164 + 8);
  s.Word(n + 144, 0);
  s.Word(n + 148, 2);
  s.Word(n + 152, 0);
  s.Word(n + 156, method);
  s.Byte(n + 160, 4);
  s.Word(n + 164, 5);
  s.Word(n + 168, 6);
}

TEST_P(PlanBlocksTest, AStaticCallRunsTheStoredBodyWithItsArgument) {
  // twice(v): RETURN v * 2, v the callee's parameter 1 in register 1.
  Area body(swap());
  // The image of register 1 has position 1, so the caller's first argument replaces its null: 21 *
  // 2 = 42. The callee's register 0 then arrives in the caller's register 5.
  Block(body, {[](Area& s) {
    s.Arithmetic(kMultiply, 1, 2, 3);
    s.Copy(0, 3);
    s.Control(kOpReturn);
  }});
  body.End();
  StorePlan(900, Request(body, {{0, {kNull, 0}}, {1, {kNull, 0, 1}}, {2, {kLong, 2}}, {3, {kNull, 0}}}, {3}, swap()));

  Area call(swap());
  Block(call, {[](Area& s) {
    StaticCall(s, 900);
    s.Copy(0, 5);
  }});
  call.End();
  const std::string request = Request(call, {{0, {kNull, 0}}, {5, {kNull, 0}}, {6, {kLong, 21}}}, {5}, swap());
  std::string reply;
  ASSERT_EQ(Run(request, &reply), 1);
  EXPECT_EQ(Answer(reply), 42);

  // Erased (a schema change invalidated it): the call is refused as not compiled.
  ASSERT_EQ(store_->EraseSqlPlan(*txn_, 900), STS_SS_NORMAL);
  EXPECT_EQ(Run(request, &reply), Failure(STS_KVS_NOTCOMPILED));
}

// Method 901 calls itself with its own parameter, register 6, and has no branch that returns
// without calling. The run must end with a status in the call result, not by exhausting the
// process stack.
TEST_P(PlanBlocksTest, EndlessRecursionIsRefusedNotACrash) {
  // forever(v): RETURN forever(v).
  Area body(swap());
  Block(body, {[](Area& s) {
    StaticCall(s, 901);
    s.Copy(0, 5);
  }});
  body.End();
  StorePlan(901, Request(body, {{0, {kNull, 0}}, {5, {kNull, 0}}, {6, {kNull, 0, 1}}}, {5}, swap()));
  Area call(swap());
  Block(call, {[](Area& s) { StaticCall(s, 901); }});
  call.End();
  std::string reply;
  EXPECT_EQ(Run(Request(call, {{0, {kNull, 0}}, {5, {kNull, 0}}, {6, {kLong, 1}}}, {5}, swap()), &reply),
            Failure(STS_KVS_SQLSTACKOVF));
}

// Runs each test twice, with names ending in Native for the host's byte order and Foreign for the
// swapped one.
INSTANTIATE_TEST_SUITE_P(ByteOrders, PlanBlocksTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Foreign" : "Native"; });

}  // namespace
}  // namespace kvs::testing

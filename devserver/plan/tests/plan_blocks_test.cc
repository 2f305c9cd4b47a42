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
#include "plan_run_fixture.h"

using namespace sqlplan;

namespace kvs::testing {
namespace {

// Runs whole requests through the interpreter and judges them by what comes back. Each test writes
// nodes into an Area through Block, ends it, and lets Request add the starting value of each
// register; Run then executes it in the fixture's store and transaction. A result of 1 from Run
// means only that a reply was made, whose status word may still carry a failure. An erased callee,
// too deep a recursion or a lost client comes back from Run itself instead.
class PlanBlocksTest : public PlanRunTest {};

TEST_P(PlanBlocksTest, ReturnStopsTheBodyWithItsValue) {
  Area a(swap());
  Block(a, {[](Area& s) {
              // Registers 1 and 2 hold 6 and 7, so 42 goes to register 3 and on to register 0,
              // which is the answer. Were the second statement to run, it would put 6 there.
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

TEST_P(PlanBlocksTest, HandlersTakeTheFailuresTheyName) {
  const int32_t div_by_zero = Failure(STS_KVS_SQLDIVBYZERO);
  const int32_t null_object = Failure(STS_KVS_SQLNULLOBJECT);
  const int32_t any = Failure(STS_KVS_SQLEXCEPTION);
  struct Case {
    const char* name;
    // Each is a kind (1 CONTINUE, 2 EXIT), the condition it takes and its body.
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
             // Divides by the 0 in register 4, so the copy after it is skipped. A handler puts 99
             // into register 0; after CONTINUE the next statement overwrites that with 7, after
             // EXIT it stays.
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
    uint16_t line = 0;
    // The line is a 16-bit field, so it is copied and swapped at that width, not read as a word
    // through Host.
    memcpy(&line, reply.data() + kReplyErrorBlock + 80, 2);
    EXPECT_EQ(swap() ? __builtin_bswap16(line) : line, 12) << "the failing statement's line";
  }
}

TEST_P(PlanBlocksTest, AnUnhandledSignalIsAUserException) {
  Area a(swap());
  Block(a, {[](Area& s) {
    const std::string message = "value too big";
    // Text and terminator are rounded up to a multiple of 8: 160 + 13 + 1 is 174, which gives a
    // node of 176 bytes.
    const uint32_t n = s.Node(kOpSignal, (160 + static_cast<uint32_t>(message.size()) + 1 + 8) & ~7u);
    s.Text(n + 16, "too_big");
    s.Word(n + 144, 45000);
    s.Word(n + 152, static_cast<uint32_t>(message.size() + 1));
    s.Word(n + 156, 3);
    s.Text(n + 160, message);
  }});
  a.End();
  std::string reply;
  ASSERT_EQ(Run(Request(a, {{0, {kNull, 0}}}, {}, swap()), &reply), 1);
  // The message starts at 136 and takes 14 bytes with its terminator, so the string comparisons
  // below stay inside the reply.
  ASSERT_GE(reply.size(), kReplyErrorBlock + 136 + 14);
  EXPECT_EQ(Host(reply, kReplyStatusWord), static_cast<uint32_t>(Failure(STS_KVS_SQLUSREXCEPTION)));
  EXPECT_EQ(Host(reply, kReplyErrorBlock), 45000u);
  EXPECT_EQ(Host(reply, kReplyErrorBlock + 4), 1u) << "a message is present";
  EXPECT_STREQ(reply.data() + kReplyErrorBlock + 8, "too_big");
  EXPECT_STREQ(reply.data() + kReplyErrorBlock + 136, "value too big");
}

TEST_P(PlanBlocksTest, WhileRunsItsBodyUntilTheConditionFails) {
  std::string reply;
  ASSERT_EQ(Run(CountingLoopRequest(3, swap()), &reply), 1);
  EXPECT_EQ(Answer(reply), 3);
}

TEST_P(PlanBlocksTest, AnEndlessLoopStopsWhenItsClientGoes) {
  int looks = 0;
  std::string reply;
  // Lets the first two looks pass and reports the client gone at the third.
  const auto gone_at_third_look = [&looks]() -> KvStatus { return ++looks == 3 ? STS_KVS_DISCONNECT : 0; };
  EXPECT_EQ(Run(EndlessLoopRequest(swap()), &reply, gone_at_third_look),
            Failure(STS_KVS_DISCONNECT));
  EXPECT_EQ(looks, 3) << "the loop looked until the client was gone, then stopped";
}

// Rows that no loop statement makes (scans, here) ask as often whether to go on.
TEST_P(PlanBlocksTest, NestedScansStopWhenTheirClientGoes) {
  int looks = 0;
  std::string reply;
  const auto gone_at_second_look = [&looks]() -> KvStatus { return ++looks == 2 ? STS_KVS_DISCONNECT : 0; };
  // The scans must still be running at the second look, hence 200 objects; 20 do for the run that
  // has to finish.
  const std::vector<uint32_t> objects = CommittedObjects(*store_, 200);
  EXPECT_EQ(Run(NestedScansRequest(objects, swap()), &reply, gone_at_second_look), Failure(STS_KVS_DISCONNECT));
  EXPECT_EQ(looks, 2);
  // Left alone, the same plan runs to its end.
  ASSERT_EQ(Run(NestedScansRequest({objects.begin(), objects.begin() + 20}, swap()), &reply), 1);
}

// CALL C::m(arg) as plan generation writes it: result register 5, the argument in 6.
void StaticCall(Area& s, uint32_t method) {
  // Room for two register numbers after the fixed 164 bytes: the result's and the argument's.
  const uint32_t n = s.Node(kOpMethodCall, 164 + 8);
  s.Word(n + 144, 0);
  s.Word(n + 148, 2);
  s.Word(n + 152, 0);
  s.Word(n + 156, method);
  // Kind 4 is a static call, so the target word at 144 names no receiver.
  s.Byte(n + 160, 4);
  s.Word(n + 164, 5);
  s.Word(n + 168, 6);
}

TEST_P(PlanBlocksTest, AStaticCallRunsTheStoredBodyWithItsArgument) {
  // twice(v): RETURN v * 2, v the callee's parameter 1 in register 1.
  Area body(swap());
  Block(body, {[](Area& s) {
    s.Arithmetic(kMultiply, 1, 2, 3);
    s.Copy(0, 3);
    s.Control(kOpReturn);
  }});
  body.End();
  // The third member of register 1 is its parameter position. The NULL there gives way to the
  // caller's 21 from register 6, and 21 * 2 is 42; caller and callee have separate registers.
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
  // The same request has just succeeded, so the plan is looked up anew and not kept from the
  // earlier run.
  EXPECT_EQ(Run(request, &reply), Failure(STS_KVS_NOTCOMPILED));
}

TEST_P(PlanBlocksTest, EndlessRecursionIsRefusedNotACrash) {
  // forever(v): RETURN forever(v).
  Area body(swap());
  Block(body, {[](Area& s) {
    StaticCall(s, 901);
    s.Copy(0, 5);
  }});
  body.End();
  // Parameter 1 sits in register 6, where StaticCall takes its argument, so each level hands its
  // own argument on to the next.
  StorePlan(901, Request(body, {{0, {kNull, 0}}, {5, {kNull, 0}}, {6, {kNull, 0, 1}}}, {5}, swap()));
  Area call(swap());
  Block(call, {[](Area& s) { StaticCall(s, 901); }});
  call.End();
  std::string reply;
  EXPECT_EQ(Run(Request(call, {{0, {kNull, 0}}, {5, {kNull, 0}}, {6, {kLong, 1}}}, {5}, swap()), &reply),
            Failure(STS_KVS_SQLSTACKOVF));
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, PlanBlocksTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Foreign" : "Native"; });

}  // namespace
}  // namespace kvs::testing

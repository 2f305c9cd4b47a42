// Stored method bodies run on a development server through KvCtxSQLExecDirect: instance
// calls on objects given by id and overrides chosen by the receiver's class, condition
// handlers, unhandled conditions, loops, and calls that must fail without harming the
// session.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <utility>
#include <vector>

#include "kvobjects/context.h"
#include "kvobjects/statement.h"
#include "kvsql/method_plans.h"
#include "kvsql/parsedriver.h"
#include "method_run_support.h"

#ifdef KVS_PROGRAM_PATH

namespace {

using kvtest::MethodRunTest;

TEST_F(MethodRunTest, InstanceCallsAreDispatchedByTheReceiversClass) {
  ASSERT_TRUE(Run({"CREATE TABLE Person (age INTEGER)", "CREATE TABLE Employee UNDER Person (pay INTEGER)", "COMMIT",
                   "CREATE METHOD greet() RETURNS INTEGER FOR Person BEGIN RETURN 1; END",
                   "CREATE METHOD greet() RETURNS INTEGER FOR Employee BEGIN RETURN 2; END",
                   "CREATE METHOD hello(n INTEGER) RETURNS INTEGER FOR Person BEGIN RETURN SELF.greet() * 10 + n; END",
                   "COMMIT"}));
  const KvOid person = NewObject("Person", 30);
  const KvOid employee = NewObject("Employee", 40);
  const struct {
    std::string call;
    int32_t expected;
  } cases[] = {
      {"CALL " + Lookup("Person", person) + ".greet()", 1},
      {"CALL " + Lookup("Employee", employee) + ".greet()", 2},
      // SELF's call inside the body goes to the method of the object's own class.
      {"CALL " + Lookup("Person", person) + ".hello(3)", 13},
      {"CALL " + Lookup("Person", employee) + ".hello(3)", 23},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(Returns(c.call, c.expected));
    Exec("ROLLBACK");
  }
  // LOOKUP of an object that is no instance of the class, or of no object, names the object.
  for (const std::string& call : {"CALL " + Lookup("Employee", person) + ".greet()",
                                  "CALL " + Lookup("Person", 0x7FFF) + ".greet()"}) {
    const Outcome out = Call(call);
    EXPECT_EQ(out.status, STS_KORVANE_OBJECTNOTFOUND) << call << ": " << out.error;
    Exec("ROLLBACK");
  }
}

// Static methods m1, m2 ... of Person, each `RETURNS INTEGER` with one INTEGER
// parameter v, created and committed together.
class HandlerTest : public MethodRunTest {
 protected:
  void SetUp() override {
    MethodRunTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(Run({"CREATE TABLE Person (age INTEGER)", "COMMIT"}));
  }
  std::string Create(const std::string& body) {
    const std::string name = "m" + std::to_string(++methods_);
    EXPECT_TRUE(Run({"CREATE STATIC METHOD " + name + "(v INTEGER) RETURNS INTEGER FOR Person BEGIN " + body +
                     " END"}));
    return "CALL Person::" + name;
  }
  int methods_ = 0;
};

TEST_F(HandlerTest, HandlersCatchTheirConditionsAndContinueOrLeave) {
  const struct {
    const char* body;
    int32_t argument;
    int32_t expected;
  } cases[] = {
      // CONTINUE goes on with the statement after the failing one.
      {"DECLARE r INTEGER DEFAULT 0; DECLARE CONTINUE HANDLER FOR DIVISION_BY_ZERO SET r = r + 100; "
       "SET r = 10 / v; SET r = r + 1; RETURN r;",
       0, 101},
      {"DECLARE r INTEGER DEFAULT 0; DECLARE CONTINUE HANDLER FOR DIVISION_BY_ZERO SET r = r + 100; "
       "SET r = 10 / v; SET r = r + 1; RETURN r;",
       2, 6},
      // EXIT leaves the block that declared the handler.
      {"DECLARE r INTEGER DEFAULT 0; BEGIN DECLARE EXIT HANDLER FOR KVEXCEPTION SET r = 7; "
       "SET r = 10 / v; SET r = r + 100; END; RETURN r + 1;",
       0, 8},
      {"DECLARE r INTEGER DEFAULT 0; BEGIN DECLARE EXIT HANDLER FOR KVEXCEPTION SET r = 7; "
       "SET r = 10 / v; SET r = r + 100; END; RETURN r + 1;",
       5, 103},
      // A named condition; the IF decides whether it is signalled.
      {"DECLARE r INTEGER DEFAULT 0; DECLARE c CONDITION; DECLARE CONTINUE HANDLER FOR c SET r = r + 10; "
       "IF v > 0 THEN SIGNAL c; END IF; SET r = r + 1; RETURN r;",
       1, 11},
      {"DECLARE r INTEGER DEFAULT 0; DECLARE c CONDITION; DECLARE CONTINUE HANDLER FOR c SET r = r + 10; "
       "IF v > 0 THEN SIGNAL c; ELSE SET r = 5; END IF; SET r = r + 1; RETURN r;",
       0, 6},
      // Signalled in an inner block: the handler's own block goes on after its statement
      // that failed, the inner block.
      {"DECLARE r INTEGER DEFAULT 0; DECLARE c CONDITION; DECLARE CONTINUE HANDLER FOR c SET r = r + 10; "
       "BEGIN SIGNAL c; SET r = r + 1; END; RETURN r + v;",
       3, 13},
      {"DECLARE r INTEGER DEFAULT 0; DECLARE c CONDITION FOR 7; DECLARE d CONDITION; "
       "BEGIN DECLARE EXIT HANDLER FOR d, c SET r = 50; SIGNAL c; SET r = 1; END; RETURN r + v;",
       2, 52},
  };
  std::vector<std::string> calls;
  for (const auto& c : cases) calls.push_back(Create(c.body));
  ASSERT_TRUE(Run({"COMMIT"}));
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_TRUE(Returns(calls[i] + "(" + std::to_string(cases[i].argument) + ")", cases[i].expected))
        << cases[i].body;
    Exec("ROLLBACK");
  }
}

TEST_F(HandlerTest, UnhandledConditionsEndTheCallWithTheirStatus) {
  const struct {
    const char* body;
    KvStatus status;
    const char* message;
  } cases[] = {
      {"DECLARE c CONDITION; SIGNAL c SET MESSAGE_TEXT = 'no luck today'; RETURN v;", STS_KORVANE_USER_EXCEPTION,
       "no luck today"},
      // A handler for another condition does not catch it.
      {"DECLARE a CONDITION; DECLARE b CONDITION; DECLARE r INTEGER DEFAULT 0; "
       "DECLARE CONTINUE HANDLER FOR a SET r = 1; SIGNAL b SET MESSAGE_TEXT = 'b went off'; RETURN r;",
       STS_KORVANE_USER_EXCEPTION, "b went off"},
      {"DECLARE r INTEGER DEFAULT 0; SET r = 1 / v; RETURN r;", STS_KORVANE_DIVISION_BY_ZERO, ""},
  };
  std::vector<std::string> calls;
  for (const auto& c : cases) calls.push_back(Create(c.body));
  ASSERT_TRUE(Run({"COMMIT"}));
  for (size_t i = 0; i < calls.size(); ++i) {
    const Outcome out = Call(calls[i] + "(0)");
    EXPECT_EQ(out.status, cases[i].status) << cases[i].body << ": " << out.error;
    EXPECT_NE(out.error.find(cases[i].message), std::string::npos) << out.error;
    Exec("ROLLBACK");
  }
}

TEST_F(HandlerTest, WhileWithAndStopsWhenEitherSideFails) {
  // i counts up to v while j counts down from 10 above 7: three rounds at most.
  const std::string call = Create(
      "DECLARE i INTEGER DEFAULT 0; DECLARE j INTEGER DEFAULT 10; "
      "WHILE i < v AND j > 7 DO SET i = i + 1; SET j = j - 1; END WHILE; RETURN i;");
  ASSERT_TRUE(Run({"COMMIT"}));
  for (const auto& [argument, expected] : {std::pair{5, 3}, std::pair{2, 2}, std::pair{0, 0}}) {
    EXPECT_TRUE(Returns(call + "(" + std::to_string(argument) + ")", expected));
    Exec("ROLLBACK");
  }
}

TEST_F(HandlerTest, ElseIfBranchesRunTheirOwnStatements) {
  // Each branch adds its own digit; a nested IF inside an ELSEIF decides as well.
  const std::string call = Create(
      "DECLARE r INTEGER DEFAULT 0; IF v = 1 THEN SET r = 1; ELSEIF v = 2 THEN SET r = 2; "
      "ELSEIF v > 2 THEN IF v = 3 THEN SET r = 3; ELSE SET r = 4; END IF; SET r = r + 10; ELSE SET r = 9; END IF; "
      "RETURN r;");
  ASSERT_TRUE(Run({"COMMIT"}));
  for (const auto& [argument, expected] : {std::pair{1, 1}, std::pair{2, 2}, std::pair{3, 13}, std::pair{7, 14},
                                           std::pair{0, 9}}) {
    EXPECT_TRUE(Returns(call + "(" + std::to_string(argument) + ")", expected));
    Exec("ROLLBACK");
  }
}

TEST_F(HandlerTest, EndlessRecursionOverflowsAndTheSessionGoesOn) {
  EXPECT_EQ(Exec("CREATE STATIC METHOD down(v INTEGER) RETURNS INTEGER FOR Person BEGIN RETURN Person::down(v + 1); "
                 "END"),
            STS_KORVANE_UNRESOLVED_METHOD)
      << KvError();
  ASSERT_TRUE(Run({"COMPILE ALL", "COMMIT"}));
  const std::string twice = Create("RETURN v * 2;");
  ASSERT_TRUE(Run({"COMMIT"}));
  const Outcome out = Call("CALL Person::down(1)");
  EXPECT_EQ(out.status, STS_KORVANE_SQLSTACKOVF) << out.error;
  Exec("ROLLBACK");
  EXPECT_TRUE(Returns(twice + "(21)", 42));
}

// The stored plan of a method as CREATE METHOD would write it (compiled, not run).
std::vector<uint8_t> StoredPlan(KvContext* ctx, const char* text) {
  KvStatement* record = KvCtxNewStatement(ctx, 0, KvStatement::kSqlStatement, 1);
  SqlStatementContext* sql = sqlContextNew();
  sqlContextSetStatement(sql, record);
  int column = 0;
  int line = 1;
  int end = 0;
  std::vector<uint8_t> bytes;
  SqlStoredPlan stored;
  if (sqlParseStatement(sql, text, &column, &line, &end) == STS_KORVANE_SUCCESS &&
      sqlCompileMethodBody(sql, record, true, &stored) == STS_KORVANE_SUCCESS) {
    bytes.assign(stored.bytes, stored.bytes + stored.size);
  }
  free(stored.bytes);
  sqlContextFree(sql);
  record->Free();
  KvCtxAbortTransaction(ctx);
  return bytes;
}

// A stored method whose plan the tests damage: every run writes the bytes as the
// method's plan in a transaction that is then dropped, so the stored plan stays.
class DamagedPlanTest : public HandlerTest {
 protected:
  static constexpr const char* kText =
      "CREATE STATIC METHOD pick(v INTEGER) RETURNS INTEGER FOR Person BEGIN DECLARE r INTEGER DEFAULT 0; "
      "IF v > 2 THEN SET r = v * 2; ELSE SET r = 1; END IF; RETURN r + Person::pick2(v); END";

  void SetUp() override {
    HandlerTest::SetUp();
    // The plan holds no loop, so no change of a word makes a body that never ends.
    ASSERT_TRUE(Run({"CREATE STATIC METHOD pick2(v INTEGER) RETURNS INTEGER FOR Person BEGIN RETURN v + 1; END",
                     kText, "COMMIT"}));
    plan_ = StoredPlan(ctx_, kText);
    ASSERT_GT(plan_.size(), 64u) << KvError();
    ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
    for (KvOid m : Successors(Class("Person"), "KvMethods")) {
      if (strcasecmp(Name(m).c_str(), "pick") == 0) method_ = m;
    }
    ASSERT_EQ(KvCtxAbortTransaction(ctx_), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_NE(method_, 0u);
    const Outcome whole = RunPlan(plan_);
    ASSERT_EQ(whole.status, STS_KORVANE_SUCCESS) << whole.error;
    EXPECT_EQ(whole.value, 10);
  }

  void TearDown() override {
    // The stored plan was never replaced, and the server still runs it.
    if (method_ != 0) EXPECT_TRUE(Returns("CALL Person::pick(9)", 28));
    HandlerTest::TearDown();
  }

  Outcome RunPlan(const std::vector<uint8_t>& bytes) {
    EXPECT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
    const auto size = static_cast<uint32_t>(bytes.size());
    EXPECT_TRUE(KV_STS_SUCCESS(ctx_->WriteSqlPlan(method_, 0, 1, bytes.data(), size, size))) << KvError();
    const Outcome out = Call("CALL Person::pick(3)");
    KvCtxAbortTransaction(ctx_);
    return out;
  }

  std::vector<uint8_t> plan_;
  KvOid method_ = 0;
};

// The damages are tests of their own (processes of their own under CTest): together they
// make a few thousand calls.
TEST_F(DamagedPlanTest, EveryCutOfThePlanIsRefused) {
  for (size_t cut = 1; cut < plan_.size(); ++cut) {
    const Outcome out = RunPlan(std::vector<uint8_t>(plan_.begin(), plan_.begin() + cut));
    EXPECT_NE(out.status, STS_KORVANE_SUCCESS) << "cut at " << cut;
  }
}

// Each word of the plan in turn made huge, negative or zero: whatever the outcome of each
// run, the server answers the next.
class DamagedPlanWordTest : public DamagedPlanTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(DamagedPlanWordTest, LeavesTheServerAnswering) {
  for (size_t at = 0; at + 4 <= plan_.size(); at += 4) {
    std::vector<uint8_t> bytes = plan_;
    const uint32_t word = GetParam();
    memcpy(bytes.data() + at, &word, 4);
    RunPlan(bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Words, DamagedPlanWordTest, ::testing::Values(0xFFFFFFFFu, 0x7FFFFFF0u, 0x80000000u, 0u));

}  // namespace

#endif  // KVS_PROGRAM_PATH

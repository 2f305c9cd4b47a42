// Compound statements parsed by the grammar against a development server: their plans
// (read through the operator dump) and when a block may run at all.
#include <gtest/gtest.h>

#include <string>

#include "korvane.h"
#include "kvobjects/statement.h"
#include "kvsql/method_plans.h"
#include "kvsql/parsedriver.h"
#include "kvsql/plangen.h"
#include "live_api_fixture.h"
#include "while_example_dump.h"

#ifdef KVS_PROGRAM_PATH

namespace {

// Plan fills the four members at the bottom and TearDown releases them, so a test may stop at a
// failed assertion without leaking. It fits one Plan call per test: a second would overwrite the
// pointers of the first.
class MethodStatementsTest : public kvtest::LiveApiTest {
 protected:
  void TearDown() override {
    // Everything Plan made goes before the base fixture's teardown, since the record was created
    // in ctx_. A test that never calls Plan gets here with the null initial values; record_ is
    // tested because Free is called through it.
    SqlPlanLink::destroyList(plan_);
    SqlValue::destroyChain(constants_);
    sqlContextFree(ctx_sql_);
    if (record_ != nullptr) record_->Free();
    LiveApiTest::TearDown();
  }

  // Parses text and builds its body's plan (nothing runs).
  KvStatus Plan(const char* text) {
    record_ = KvCtxNewStatement(ctx_, 0, KvStatement::kSqlStatement, 1);
    ctx_sql_ = sqlContextNew();
    sqlContextSetStatement(ctx_sql_, record_);
    int column = 0;
    int line = 1;
    int end = 0;
    // A syntax error leaves here with the parser's status and no plan, but record_ and ctx_sql_
    // are already set and TearDown frees them.
    const KvStatus st = sqlParseStatement(ctx_sql_, text, &column, &line, &end);
    if (st != STS_KORVANE_SUCCESS) return st;
    return sqlCompileMethodPlan(ctx_sql_, record_, &plan_, &constants_);
  }

  KvStatement* record_ = nullptr;
  SqlStatementContext* ctx_sql_ = nullptr;
  SqlPlanLink* plan_ = nullptr;
  SqlValue* constants_ = nullptr;
};

TEST_F(MethodStatementsTest, ParsedWhileBlockPlansAsOneBlock) {
  ASSERT_NO_FATAL_FAILURE(InSchemaTransaction([] {}));
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(Plan("BEGIN DECLARE i INTEGER DEFAULT 0; l1: WHILE i < 3 DO SET i = i + 1; END WHILE l1; END"),
            STS_KORVANE_SUCCESS)
      << KvError();
  // The whole dump is compared as one text, so a change in the order, nesting or operands of an
  // operator shows up here.
  EXPECT_EQ(sqlDumpPlanList(plan_), kWhileExampleDump);
  EXPECT_EQ(KvCtxAbortTransaction(ctx_), STS_KORVANE_SUCCESS) << KvError();
}

TEST_F(MethodStatementsTest, BlockRefusedWhileASchemaChangeIsPending) {
  KvStmt statement = 0;
  ASSERT_EQ(KvCtxSQLAllocStmt(ctx_, &statement), STS_KORVANE_SUCCESS) << KvError();
  const char* block = "BEGIN DECLARE i INTEGER DEFAULT 0; SET i = 1; END";
  // A schema change not yet committed.
  ASSERT_EQ(KvCtxSetConnectionOption(ctx_, 2, 2), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  // This uncommitted class is the pending change. The block uses nothing but its own variable, so
  // its refusal comes from the state of the transaction and not from what it touches.
  NewNamed("KvClass", "Pending");
  EXPECT_EQ(KvCtxSQLExecDirect(ctx_, statement, block), STS_KORVANE_INVALID_PSM);
  EXPECT_NE(std::string(KvError()).find("KORVANE SQL stored methods cannot be executed in data definition mode"),
            std::string::npos)
      << KvError();
  // The abort also discards the class Pending.
  EXPECT_EQ(KvCtxAbortTransaction(ctx_), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(KvCtxSQLFreeStmt(ctx_, statement), STS_KORVANE_SUCCESS);
}

}  // namespace

#endif  // KVS_PROGRAM_PATH

// A stored method's plan over time, through KvCtxSQLExecDirect against a development
// server: dropped by a change of the schema it depends on until it is compiled again,
// kept across a server restart, and refused while a schema change is pending.
#include <gtest/gtest.h>

#include <string>

#include "method_run_support.h"

#ifdef KVS_PROGRAM_PATH

namespace {

using kvtest::MethodRunTest;

constexpr const char* kTwice =
    "CREATE STATIC METHOD twice(v INTEGER) RETURNS INTEGER FOR Person BEGIN RETURN v * 2; END";

TEST_F(MethodRunTest, SchemaChangeInvalidatesTheMethodUntilItIsCompiled) {
  ASSERT_TRUE(Run({"CREATE TABLE Person (age INTEGER)", "COMMIT", kTwice, "COMMIT"}));
  ASSERT_TRUE(Returns("CALL Person::twice(21)", 42));
  ASSERT_TRUE(Run({"COMMIT"}));

  // Each way of compiling again brings the method back.
  const struct {
    const char* change;
    const char* compile;
    const char* named;
  } rounds[] = {
      {"ALTER TABLE Person ADD ATTRIBUTE extra INTEGER", "COMPILE METHOD twice FOR Person", "twice"},
      {"ALTER TABLE Person DROP ATTRIBUTE extra", "COMPILE ALL", "__ALL__"},
  };
  for (const auto& round : rounds) {
    SCOPED_TRACE(round.change);
    ASSERT_TRUE(Run({round.change, "COMMIT"}));
    const Outcome invalid = Call("CALL Person::twice(21)");
    EXPECT_EQ(invalid.status, STS_KORVANE_INVALIDATED_METHOD) << invalid.error;
    EXPECT_NE(invalid.error.find("Run COMPILE ALL"), std::string::npos) << invalid.error;
    Exec("ROLLBACK");
    ASSERT_TRUE(Run({round.compile}));
    EXPECT_EQ(Type(), 19);
    EXPECT_EQ(Info(18), round.named);
    ASSERT_TRUE(Run({"COMMIT"}));
    EXPECT_TRUE(Returns("CALL Person::twice(21)", 42));
    ASSERT_TRUE(Run({"COMMIT"}));
  }
}

TEST_F(MethodRunTest, PlansSurviveAServerRestart) {
  ASSERT_TRUE(Run({"CREATE TABLE Person (age INTEGER)", "COMMIT", kTwice, "COMMIT"}));
  // A clean stop writes the store out; a kill leaves the journal to be replayed.
  for (const bool clean : {true, false}) {
    SCOPED_TRACE(clean ? "stopped" : "killed");
    if (clean) {
      server_.Stop();
    } else {
      server_.Kill();
    }
    ASSERT_TRUE(server_.Start()) << server_.Log();
    KvContext* ctx = NewConnectedContext();
    ASSERT_NE(ctx, nullptr);
    KvStmt statement = 0;
    ASSERT_EQ(KvCtxSQLAllocStmt(ctx, &statement), STS_KORVANE_SUCCESS) << KvError();
    const Outcome out = CallOn(ctx, statement, "CALL Person::twice(21)");
    EXPECT_EQ(out.status, STS_KORVANE_SUCCESS) << out.error;
    EXPECT_EQ(out.value, 42);
    EXPECT_EQ(KvCtxSQLExecDirect(ctx, statement, "COMMIT"), STS_KORVANE_SUCCESS) << KvError();
  }
}

TEST_F(MethodRunTest, CallRefusedWhileASchemaChangeIsPending) {
  ASSERT_TRUE(Run({"CREATE TABLE Person (age INTEGER)", "COMMIT", kTwice, "COMMIT"}));
  ASSERT_EQ(KvCtxSetConnectionOption(ctx_, 2, 2), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  NewNamed("KvClass", "Pending");
  const Outcome refused = Call("CALL Person::twice(21)");
  EXPECT_EQ(refused.status, STS_KORVANE_INVALID_PSM) << refused.error;
  EXPECT_NE(refused.error.find("KORVANE SQL stored methods cannot be executed in data definition mode"),
            std::string::npos)
      << refused.error;
  ASSERT_EQ(KvCtxAbortTransaction(ctx_), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxSetConnectionOption(ctx_, 2, 0), STS_KORVANE_SUCCESS) << KvError();
  // Once the change is gone the same call runs.
  EXPECT_TRUE(Returns("CALL Person::twice(21)", 42));
}

TEST_F(MethodRunTest, OnlyAMethodsOwnTextRecompilesIt) {
  ASSERT_TRUE(Run({"CREATE TABLE Person (age INTEGER)", "COMMIT", kTwice, "COMMIT"}));
  KvOid method = 0;
  Reading([&] {
    for (KvOid m : Successors(Class("Person"), "KvMethods")) method = m;
  });
  ASSERT_NE(method, 0u);
  for (const char* source : {"SELECT age FROM Person", "CREATE TABLE Other (a INTEGER)"}) {
    SCOPED_TRACE(source);
    ASSERT_NO_FATAL_FAILURE(InSchemaTransaction([&] {
      EXPECT_EQ(KvCtxSetValue(ctx_, method, "KvSource", KV_TEXT, const_cast<char*>(source), 0), STS_KORVANE_SUCCESS)
          << KvError();
    }));
    for (const char* compile : {"COMPILE METHOD twice FOR Person", "COMPILE ALL"}) {
      EXPECT_EQ(Exec(compile), STS_KORVANE_SYNTAX_ERROR) << compile << ": " << KvError();
      Exec("ROLLBACK");
    }
    // The stored plan is left as it was.
    EXPECT_TRUE(Returns("CALL Person::twice(21)", 42));
    Exec("ROLLBACK");
  }
}

}  // namespace

#endif  // KVS_PROGRAM_PATH

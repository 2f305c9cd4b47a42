// A stored method's plan over time, through KvCtxSQLExecDirect against a development
// server: dropped by a change of the schema it depends on until it is compiled again,
// kept across a server restart, and refused while a schema change is pending.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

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

// The statements of a case, with each "%" the case's own class.
std::vector<std::string> OfClass(const std::vector<std::string>& texts, const std::string& cls) {
  std::vector<std::string> out;
  for (std::string text : texts) {
    for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + cls.size())) {
      text.replace(at, 1, cls);
    }
    out.push_back(text);
  }
  return out;
}

// A method that calls another, and a change of the schema under it: after each step
// (committed) the caller answers what the schema holds then, or INVALIDATED_METHOD until
// it is compiled again; never the dropped or replaced body (sq(3) + 100 = 109).
TEST_F(MethodRunTest, ACallerNeverRunsACalleeThatWasDroppedOrReplaced) {
  const std::string square =
      "CREATE STATIC METHOD sq(v INTEGER) RETURNS INTEGER FOR % BEGIN RETURN v * v; END";
  const std::string cube =
      "CREATE STATIC METHOD sq(v INTEGER) RETURNS INTEGER FOR % BEGIN RETURN v * v * v; END";
  struct Step {
    std::vector<std::string> change;
    KvStatus status;  // of CALL %::callsq(3) after the change
    int32_t value;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"dropped, then made again",
       {{{"DROP METHOD sq FOR %"}, STS_KORVANE_INVALIDATED_METHOD, 0},
        {{cube}, STS_KORVANE_INVALIDATED_METHOD, 0},
        {{"COMPILE ALL"}, STS_KORVANE_SUCCESS, 127}}},
      {"replaced with the same header", {{{cube}, STS_KORVANE_SUCCESS, 127}}},
      {"replaced with another result type",
       {{{"CREATE STATIC METHOD sq(v INTEGER) RETURNS DOUBLE FOR % BEGIN RETURN v * 0.5; END"},
         STS_KORVANE_INVALIDATED_METHOD,
         0}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cls = "A" + std::to_string(++n);
    ASSERT_TRUE(Run(OfClass({"CREATE TABLE % (w INTEGER)", "COMMIT", square,
                             "CREATE STATIC METHOD callsq(v INTEGER) RETURNS INTEGER FOR % BEGIN "
                             "RETURN %::sq(v) + 100; END",
                             "COMMIT"},
                            cls)));
    ASSERT_TRUE(Returns("CALL " + cls + "::callsq(3)", 109));
    Exec("ROLLBACK");
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.change.front());
      std::vector<std::string> change = OfClass(step.change, cls);
      change.push_back("COMMIT");
      ASSERT_TRUE(Run(change));
      const Outcome out = Call("CALL " + cls + "::callsq(3)");
      EXPECT_EQ(out.status, step.status) << out.error;
      if (step.status == STS_KORVANE_SUCCESS) EXPECT_EQ(out.value, step.value);
      Exec("ROLLBACK");
    }
  }
}

// A subclass that gets its own method of a name the caller dispatches: the caller runs it
// for the subclass's objects, once compiled again.
TEST_F(MethodRunTest, ANewOverrideReachesItsCallers) {
  ASSERT_TRUE(Run(
      {"CREATE TABLE Person (age INTEGER)", "CREATE TABLE Employee UNDER Person (pay INTEGER)", "COMMIT",
       "CREATE METHOD greet() RETURNS INTEGER FOR Person BEGIN RETURN 1; END",
       "CREATE METHOD hello(n INTEGER) RETURNS INTEGER FOR Person BEGIN RETURN SELF.greet() * 10 + n; END",
       "COMMIT"}));
  const KvOid employee = NewObject("Employee", 40);
  const std::string hello = "CALL " + Lookup("Person", employee) + ".hello(3)";
  ASSERT_TRUE(Returns(hello, 13));
  ASSERT_TRUE(
      Run({"COMMIT", "CREATE METHOD greet() RETURNS INTEGER FOR Employee BEGIN RETURN 2; END", "COMMIT"}));
  const Outcome stale = Call(hello);
  EXPECT_EQ(stale.status, STS_KORVANE_INVALIDATED_METHOD) << stale.error;
  Exec("ROLLBACK");
  ASSERT_TRUE(Run({"COMPILE ALL", "COMMIT"}));
  EXPECT_TRUE(Returns(hello, 23));
}

// Attributes that bodies use are dropped: COMPILE ALL compiles every other method and
// names each one it cannot, each with the refusal that CREATE METHOD and COMPILE METHOD
// give its text.
TEST_F(MethodRunTest, CompileAllCompilesWhatItCanAndNamesEachMethodItCannot) {
  const auto counting = [](const std::string& name, const char* attribute) {
    return "CREATE STATIC METHOD " + name + "(v INTEGER) RETURNS INTEGER FOR C BEGIN DECLARE n INTEGER; " +
           "SELECT COUNT(*) INTO n FROM C WHERE " + attribute + " > v; RETURN n; END";
  };
  // A broken method before the valid ones and one after them, whichever way the methods
  // are walked: a COMPILE ALL that stopped at a failure would leave a valid one invalidated.
  ASSERT_TRUE(
      Run({"CREATE TABLE C (w INTEGER, z INTEGER)", "COMMIT", counting("usew", "w"),
           "CREATE STATIC METHOD sq(v INTEGER) RETURNS INTEGER FOR C BEGIN RETURN v * v; END",
           "CREATE STATIC METHOD callsq(v INTEGER) RETURNS INTEGER FOR C BEGIN RETURN C::sq(v) + 100; END",
           counting("usez", "z"), "COMMIT", "ALTER TABLE C DROP ATTRIBUTE w",
           "ALTER TABLE C DROP ATTRIBUTE z", "COMMIT"}));
  ASSERT_EQ(Call("CALL C::callsq(3)").status, STS_KORVANE_INVALIDATED_METHOD);
  Exec("ROLLBACK");

  // Each broken text as a new method, and its method compiled alone: the same refusal,
  // naming the attribute.
  std::map<std::string, std::pair<KvStatus, std::string>> refusals;
  for (const auto& [name, attribute] : {std::pair{"usew", "w"}, std::pair{"usez", "z"}}) {
    SCOPED_TRACE(name);
    const KvStatus created = Exec(counting(std::string(name) + "2", attribute));
    const std::string text = KvError();
    EXPECT_EQ(created, STS_KORVANE_INVALID_PROPERTY) << text;
    EXPECT_EQ(text, std::string("KORVANE-E-INVALID_PROPERTY, KORVANE SQL invalid property: ") + attribute);
    Exec("ROLLBACK");
    EXPECT_EQ(Exec(std::string("COMPILE METHOD ") + name + " FOR C"), created);
    EXPECT_EQ(KvError(), text);
    EXPECT_EQ(Info(18), name);
    Exec("ROLLBACK");
    refusals[name] = {created, text};
  }

  const KvStatus all = Exec("COMPILE ALL");
  const std::string told = Info(18);
  ASSERT_TRUE(told == "usew" || told == "usez") << told;
  const std::string other = told == "usew" ? "usez" : "usew";
  EXPECT_EQ(all, refusals[told].first);
  EXPECT_EQ(KvError(), refusals[told].second + " (also failed: method " + other +
                           " at line 1: " + refusals[other].second + ")");
  EXPECT_EQ(Type(), 19);
  EXPECT_EQ(Info(7), "1");
  ASSERT_TRUE(Run({"COMMIT"}));
  EXPECT_TRUE(Returns("CALL C::callsq(3)", 109));
  Exec("ROLLBACK");
  for (const char* broken : {"CALL C::usew(1)", "CALL C::usez(1)"}) {
    EXPECT_EQ(Call(broken).status, STS_KORVANE_INVALIDATED_METHOD) << broken;
    Exec("ROLLBACK");
  }
}

}  // namespace

#endif  // KVS_PROGRAM_PATH

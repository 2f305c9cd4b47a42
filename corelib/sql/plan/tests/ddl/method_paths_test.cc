// Method calls inside paths, run on a development server: calls whose receiver is reached
// through a relationship of a variable or a FOR row, calls whose result is navigated
// further, calls of the method's own class written without SELF, calls on parenthesised
// objects, and FROM SELF.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "method_run_support.h"

#ifdef KVS_PROGRAM_PATH

namespace {

// Persons whose boss is another Person (`boss` and its inverse `staff`), with
//   older(n)  SELF.age + n
//   me(k)     SELF itself
class MethodPathTest : public kvtest::MethodRunTest {
 protected:
  void SetUp() override {
    MethodRunTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(Run({"CREATE TABLE Person (age INTEGER, boss REFERENCES (Person) INVERSE Person.staff, "
                     "staff REFERENCES (Person) INVERSE Person.boss)",
                     "COMMIT",
                     "CREATE METHOD older(n INTEGER) RETURNS INTEGER FOR Person BEGIN RETURN SELF.age + n; END",
                     "CREATE METHOD me(k INTEGER) RETURNS Person FOR Person BEGIN RETURN SELF; END", "COMMIT"}));
    boss_ = NewObject("Person", 50);
    worker_ = NewObject("Person", 20);
    ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxAddSuccessor(ctx_, worker_, "boss", boss_, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  }

  // Creates `name`() RETURNS INTEGER FOR Person with the body given and commits it.
  ::testing::AssertionResult Method(const std::string& name, const std::string& body) {
    return Run({"CREATE METHOD " + name + "() RETURNS INTEGER FOR Person BEGIN " + body + " END", "COMMIT"});
  }
  std::string On(KvOid object, const std::string& method) {
    return "CALL " + Lookup("Person", object) + "." + method + "()";
  }

  KvOid boss_ = 0;
  KvOid worker_ = 0;
};

TEST_F(MethodPathTest, CallsThroughARelationshipOfAVariableOrARow) {
  ASSERT_TRUE(Method("viaVariable", "DECLARE y Person; SET y = SELF; RETURN y.boss.older(1);"));
  // Each row of the loop calls the method on its own boss: 50 + 3 for the worker's row.
  ASSERT_TRUE(Method("viaRow", "DECLARE t INTEGER; SET t = 0; "
                               "FOR r AS SELECT * FROM Person WHERE age < 30 DO SET t = t + r.boss.older(3); END FOR; "
                               "RETURN t;"));
  EXPECT_TRUE(Returns(On(worker_, "viaVariable"), 51));
  Exec("ROLLBACK");
  EXPECT_TRUE(Returns(On(worker_, "viaRow"), 53));
  Exec("ROLLBACK");
  // The boss has no boss: the call has no receiver.
  const Outcome none = Call(On(boss_, "viaVariable"));
  EXPECT_EQ(none.status, STS_KORVANE_NULL_OBJECT) << none.error;
  Exec("ROLLBACK");
}

TEST_F(MethodPathTest, ResultsOfCallsAreNavigatedFurther) {
  const struct {
    const char* name;
    const char* body;
    int32_t worker;  // what the worker's call returns
  } cases[] = {
      // A member of a call's result, the call written with and without SELF.
      {"selfPath", "RETURN SELF.me(1).age;", 20},
      {"headPath", "RETURN me(1).age + 1;", 21},
      {"selfSuccessor", "RETURN SELF.boss(1).age;", 50},
      // A call on a call's result, and on its first successor (a name after a call is
      // called too: a relationship used as a method takes the successor's position).
      {"headCall", "RETURN me(1).older(2);", 22},
      {"headBoss", "RETURN me(1).boss(1).older(4);", 54},
      // A head call's argument that is itself a path leaves no trace in the path around it.
      {"argPath", "RETURN me(SELF.me(1).boss(1).age).age;", 20},
      // A call on a parenthesised object.
      {"parenthesised", "RETURN (me(1).boss(1)).older(1);", 51},
      // A call on an object taken as its class, the object held in a variable or made by a call.
      {"asClass", "DECLARE y Person; SET y = SELF; RETURN (y AS Person).older(1);", 21},
      {"asClassOfCall", "RETURN (SELF.me(1) AS Person).older(2);", 22},
      {"asClassOfHeadPath", "RETURN (me(1).boss(1) AS Person).older(3);", 53},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Method(c.name, c.body)) << c.body;
    EXPECT_TRUE(Returns(On(worker_, c.name), c.worker)) << c.body;
    Exec("ROLLBACK");
  }
  // A name called with arguments and nothing after it is a built-in function, inside
  // parentheses too.
  EXPECT_EQ(Exec("CREATE METHOD bare() RETURNS INTEGER FOR Person BEGIN RETURN (me(1) AS Person).older(1); END"),
            STS_KORVANE_NO_SUCH_FUNCTION)
      << KvError();
  Exec("ROLLBACK");
}

// A method of a FOR row called inside a statement that has a query of its own runs on
// the loop's row, not on the row of that statement's query.
TEST_F(MethodPathTest, ALoopRowsCallInsideAnotherQueryRunsOnTheLoopRow) {
  const struct {
    const char* name;
    const char* body;
    int32_t worker;
  } cases[] = {
      // For the worker's row (20): persons older than 25, the boss only.
      {"intoWhere", "DECLARE t INTEGER; DECLARE n INTEGER; SET t = 0; "
                    "FOR r AS SELECT * FROM Person WHERE age < 30 DO "
                    "SELECT COUNT(*) INTO n FROM Person p WHERE p.age > r.older(5); SET t = t + n; END FOR; "
                    "RETURN t;",
       1},
      // The inner loop's rows are the boss (50) and the worker (20): 50 + 20 + 2 * 20.
      {"nestedLoop", "DECLARE t INTEGER; SET t = 0; "
                     "FOR r AS SELECT * FROM Person WHERE age < 30 DO "
                     "FOR q AS SELECT * FROM Person WHERE age > r.older(-1) DO SET t = t + q.age + r.older(0); "
                     "END FOR; END FOR; RETURN t;",
       110},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Method(c.name, c.body)) << c.body;
    EXPECT_TRUE(Returns(On(worker_, c.name), c.worker)) << c.body;
    Exec("ROLLBACK");
  }
}

TEST_F(MethodPathTest, FromSelfRangesOverTheReceiverOnly) {
  ASSERT_TRUE(Method("ownAge", "DECLARE a INTEGER; SELECT age INTO a FROM SELF; RETURN a;"));
  EXPECT_TRUE(Returns(On(worker_, "ownAge"), 20));
  Exec("ROLLBACK");
  EXPECT_TRUE(Returns(On(boss_, "ownAge"), 50));
  Exec("ROLLBACK");
  // SELF is no object of a static method, and names nothing outside a method.
  EXPECT_EQ(Exec("CREATE STATIC METHOD s() RETURNS INTEGER FOR Person BEGIN DECLARE a INTEGER; "
                 "SELECT age INTO a FROM SELF; RETURN a; END"),
            STS_KORVANE_SELF_NOT_ALLOWED)
      << KvError();
  EXPECT_NE(std::string(KvError()).find("KORVANE SQL self cannot be used inside a static method"), std::string::npos)
      << KvError();
  Exec("ROLLBACK");
  EXPECT_EQ(Exec("SELECT age FROM SELF"), STS_KORVANE_INVALID_CLASS) << KvError();
}

}  // namespace

#endif  // KVS_PROGRAM_PATH

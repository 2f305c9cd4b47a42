// FOR loops of method bodies with ITERATE and LEAVE, run through KvCtxSQLExecDirect
// against kvs: a loop driven by its own scan and one walking a collected (ordered) list,
// alone and nested.
#include "method_run_support.h"

#ifdef KVS_PROGRAM_PATH

namespace {

using kvtest::MethodRunTest;

class MethodLoopsTest : public MethodRunTest {};

TEST_F(MethodLoopsTest, IterateAndLeaveEndTheirOwnLoop) {
  ASSERT_TRUE(Run({"CREATE TABLE Person (age INTEGER)", "COMMIT"}));
  for (int32_t age : {10, 20, 30, 40}) NewObject("Person", age);
  // Without ORDER BY the loop runs on its scan's rows; with it on the collected list.
  struct Case {
    const char* name;
    const char* body;
    int32_t v, expected;
  } cases[] = {
      {"iterScan",
       "l: FOR r AS SELECT age FROM Person DO IF r.age < v THEN ITERATE l; END IF; SET n = n + r.age; "
       "END FOR l;",
       25, 70},
      {"iterList",
       "l: FOR r AS SELECT age FROM Person ORDER BY age DO IF r.age < v THEN ITERATE l; END IF; "
       "SET n = n + r.age; END FOR l;",
       25, 70},
      {"leaveScan", "l: FOR r AS SELECT age FROM Person DO SET n = n + 1; IF n = v THEN LEAVE l; END IF; END FOR l;",
       2, 2},
      {"leaveList",
       "l: FOR r AS SELECT age FROM Person ORDER BY age DO SET n = n + r.age; IF r.age >= v THEN LEAVE l; "
       "END IF; END FOR l;",
       15, 30},
      // ITERATE of the outer loop from an unlabelled inner one ends the inner loop.
      {"iterOuterScan",
       "o: FOR a AS SELECT age FROM Person DO FOR b AS SELECT age FROM Person DO IF a.age > v THEN ITERATE o; "
       "END IF; SET n = n + 1; END FOR; SET n = n + 100; END FOR o;",
       20, 208},
      {"iterOuterList",
       "o: FOR a AS SELECT age FROM Person DO i: FOR b AS SELECT age FROM Person ORDER BY age DO "
       "IF b.age > a.age THEN ITERATE o; END IF; SET n = n + 1; END FOR i; SET n = n + 100; END FOR o;",
       0, 110},
      // ITERATE of the inner loop stays inside it.
      {"iterInner",
       "o: FOR a AS SELECT age FROM Person ORDER BY age DO i: FOR b AS SELECT age FROM Person DO "
       "IF b.age > a.age THEN ITERATE i; END IF; SET n = n + 1; END FOR i; SET n = n + 100; END FOR o;",
       0, 410},
      {"leaveOuter",
       "o: FOR a AS SELECT age FROM Person ORDER BY age DO i: FOR b AS SELECT age FROM Person DO "
       "IF a.age = v THEN LEAVE o; END IF; SET n = n + 1; END FOR i; END FOR o;",
       30, 8},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Run({std::string("CREATE STATIC METHOD ") + c.name + "(v INTEGER) RETURNS INTEGER FOR Person " +
                     "BEGIN DECLARE n INTEGER DEFAULT 0; " + c.body + " RETURN n; END"}));
  }
  ASSERT_TRUE(Run({"COMMIT"}));
  for (const Case& c : cases) {
    EXPECT_TRUE(Returns(std::string("CALL Person::") + c.name + "(" + std::to_string(c.v) + ")", c.expected))
        << c.name;
    Exec("ROLLBACK");
  }
}

}  // namespace

#endif  // KVS_PROGRAM_PATH

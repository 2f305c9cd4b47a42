// The methods every selection and every object has, called by method bodies through
// KvCtxSQLExecDirect against kvs: reading and changing a selection variable or parameter
// in place, and asking an object whether it belongs to the meta-schema.
#include "method_run_support.h"

#ifdef KVS_PROGRAM_PATH

#include <vector>

namespace {

using kvtest::MethodRunTest;

class MethodSelectionsTest : public MethodRunTest {
 protected:
  void SetUp() override {
    MethodRunTest::SetUp();
    ASSERT_TRUE(Run({"CREATE TABLE Person (age INTEGER, name STRING)", "COMMIT"}));
    for (const int32_t age : {30, 12, 40}) NewObject("Person", age);
    // digest(s) is the ages of s in order, two digits each, so the table below sees the
    // order, the length and any repeated object of what a body made.
    ASSERT_TRUE(Run({
        "CREATE STATIC METHOD digest(s SELECTION(Person)) RETURNS INTEGER FOR Person "
        "BEGIN DECLARE x INTEGER DEFAULT 0; FOR r AS SELECT age FROM s DO SET x = x * 100 + r.age; END FOR; "
        "RETURN x; END",
        "COMMIT",
        // s starts as the people under 35 by age (12, 30); p is the person of age a, or
        // NULL when there is none.
        "CREATE STATIC METHOD changed(op INTEGER, i INTEGER, a INTEGER) RETURNS INTEGER FOR Person "
        "BEGIN DECLARE s SELECTION(Person); DECLARE t SELECTION(Person); DECLARE p Person; "
        "SELECT REF(Person) FROM Person WHERE age < 35 ORDER BY age INTO s; "
        "FOR r AS SELECT * FROM Person WHERE age = a DO SET p = r; END FOR; "
        "IF op = 1 THEN s.add(p); "
        "ELSEIF op = 2 THEN s.insert(i, p); "
        "ELSEIF op = 3 THEN s.set(i, p); "
        "ELSEIF op = 4 THEN s.remove_at(i); "
        "ELSEIF op = 5 THEN s.clear(); "
        "ELSEIF op = 6 THEN SELECT REF(Person) FROM Person WHERE age > 20 ORDER BY age INTO t; s.add_all(t); "
        "ELSEIF op = 7 THEN s.add_all(t); "
        "END IF; "
        "RETURN Person::digest(s); END",
        // The answer of contains or remove (1 TRUE, 0 FALSE) before the digest of what is left.
        "CREATE STATIC METHOD asked(op INTEGER, a INTEGER) RETURNS INTEGER FOR Person "
        "BEGIN DECLARE s SELECTION(Person); DECLARE p Person; DECLARE b BOOLEAN; DECLARE x INTEGER DEFAULT 0; "
        "SELECT REF(Person) FROM Person WHERE age < 35 ORDER BY age INTO s; "
        "FOR r AS SELECT * FROM Person WHERE age = a DO SET p = r; END FOR; "
        "IF op = 1 THEN SET b = s.contains(p); ELSE SET b = s.remove(p); END IF; "
        "IF b = TRUE THEN SET x = 1; END IF; "
        "RETURN x * 1000000 + Person::digest(s); END",
        // GET by position, through a variable and straight into a path.
        "CREATE STATIC METHOD pick(i INTEGER) RETURNS INTEGER FOR Person "
        "BEGIN DECLARE s SELECTION(Person); DECLARE p Person; "
        "SELECT REF(Person) FROM Person ORDER BY age INTO s; SET p = s.get(i); RETURN p.age; END",
        // A selection variable never given a value.
        "CREATE STATIC METHOD fresh(op INTEGER) RETURNS INTEGER FOR Person "
        "BEGIN DECLARE s SELECTION(Person); DECLARE p Person; DECLARE x INTEGER DEFAULT 0; "
        "FOR r AS SELECT * FROM Person WHERE age = 40 DO SET p = r; END FOR; "
        "IF op = 1 THEN s.add(p); ELSEIF op = 2 THEN s.clear(); "
        "ELSEIF op = 3 THEN IF s.contains(p) = FALSE THEN SET x = 1; END IF; "
        "ELSEIF op = 4 THEN IF s.remove(p) = FALSE THEN SET x = 1; END IF; "
        "ELSEIF op = 5 THEN SET p = s.get(1); END IF; "
        "RETURN x * 1000000 + s.count() * 10000 + Person::digest(s); END",
        // A parameter changed in the body is the body's own copy.
        "CREATE STATIC METHOD grown(s SELECTION(Person), a INTEGER) RETURNS INTEGER FOR Person "
        "BEGIN DECLARE p Person; FOR r AS SELECT * FROM Person WHERE age = a DO SET p = r; END FOR; "
        "s.insert(1, p); RETURN Person::digest(s) * 10 + s.count(); END",
        "COMMIT"}));
  }
};

// Each change a body makes to a selection variable is what the selection holds
// afterwards, also once it is handed to another method.
TEST_F(MethodSelectionsTest, BodiesChangeAndReadSelectionsInPlace) {
  ASSERT_EQ(Exec("SELECT REF(Person) FROM Person WHERE age > 20 ORDER BY age INTO S1"), STS_KORVANE_SUCCESS)
      << KvError();
  ExpectCalls({
      // add appends; an object already there stays once.
      {"CALL Person::changed(1, 0, 40)", STS_KORVANE_SUCCESS, 123040},
      {"CALL Person::changed(1, 0, 12)", STS_KORVANE_SUCCESS, 1230},
      {"CALL Person::changed(1, 0, 77)", STS_KORVANE_NULL_OBJECT, 0},
      // insert before a position, 1 to one past the end.
      {"CALL Person::changed(2, 1, 40)", STS_KORVANE_SUCCESS, 401230},
      {"CALL Person::changed(2, 2, 40)", STS_KORVANE_SUCCESS, 124030},
      {"CALL Person::changed(2, 3, 40)", STS_KORVANE_SUCCESS, 123040},
      {"CALL Person::changed(2, 2, 30)", STS_KORVANE_SUCCESS, 1230},
      {"CALL Person::changed(2, 0, 40)", STS_KORVANE_ARG_OUTOFBOUND, 0},
      {"CALL Person::changed(2, 4, 40)", STS_KORVANE_ARG_OUTOFBOUND, 0},
      {"CALL Person::changed(2, 1, 77)", STS_KORVANE_NULL_OBJECT, 0},
      // set replaces the object at a position.
      {"CALL Person::changed(3, 2, 40)", STS_KORVANE_SUCCESS, 1240},
      {"CALL Person::changed(3, 1, 12)", STS_KORVANE_SUCCESS, 1230},
      {"CALL Person::changed(3, 2, 12)", STS_KORVANE_SUCCESS, 1230},  // 12 is there already
      {"CALL Person::changed(3, 3, 40)", STS_KORVANE_ARG_OUTOFBOUND, 0},
      {"CALL Person::changed(3, -2147483647, 40)", STS_KORVANE_ARG_OUTOFBOUND, 0},
      // remove_at, clear, add_all.
      {"CALL Person::changed(4, 1, 0)", STS_KORVANE_SUCCESS, 30},
      {"CALL Person::changed(4, 2, 0)", STS_KORVANE_SUCCESS, 12},
      {"CALL Person::changed(4, 3, 0)", STS_KORVANE_ARG_OUTOFBOUND, 0},
      {"CALL Person::changed(4, 2147483647, 0)", STS_KORVANE_ARG_OUTOFBOUND, 0},
      {"CALL Person::changed(5, 0, 0)", STS_KORVANE_SUCCESS, 0},
      {"CALL Person::changed(6, 0, 0)", STS_KORVANE_SUCCESS, 123040},  // 30 is there already
      {"CALL Person::changed(7, 0, 0)", STS_KORVANE_SUCCESS, 1230},    // t was never set
      // contains and remove answer whether the object was there.
      {"CALL Person::asked(1, 30)", STS_KORVANE_SUCCESS, 1001230},
      {"CALL Person::asked(1, 40)", STS_KORVANE_SUCCESS, 1230},
      {"CALL Person::asked(1, 77)", STS_KORVANE_SUCCESS, 1230},
      {"CALL Person::asked(2, 12)", STS_KORVANE_SUCCESS, 1000030},
      {"CALL Person::asked(2, 40)", STS_KORVANE_SUCCESS, 1230},
      {"CALL Person::asked(2, 77)", STS_KORVANE_SUCCESS, 1230},
      // get by position from 1.
      {"CALL Person::pick(1)", STS_KORVANE_SUCCESS, 12},
      {"CALL Person::pick(3)", STS_KORVANE_SUCCESS, 40},
      {"CALL Person::pick(0)", STS_KORVANE_ARG_OUTOFBOUND, 0},
      {"CALL Person::pick(4)", STS_KORVANE_ARG_OUTOFBOUND, 0},
      {"CALL Person::pick(2000000000)", STS_KORVANE_ARG_OUTOFBOUND, 0},
      // A selection never given a value is empty.
      {"CALL Person::fresh(1)", STS_KORVANE_SUCCESS, 10040},
      {"CALL Person::fresh(2)", STS_KORVANE_SUCCESS, 0},
      {"CALL Person::fresh(3)", STS_KORVANE_SUCCESS, 1000000},
      {"CALL Person::fresh(4)", STS_KORVANE_SUCCESS, 1000000},
      {"CALL Person::fresh(5)", STS_KORVANE_ARG_OUTOFBOUND, 0},
      // A parameter: the body's copy changes, the caller's named selection does not.
      {"CALL Person::grown(S1, 12)", STS_KORVANE_SUCCESS, 1230403},
      {"CALL Person::digest(S1)", STS_KORVANE_SUCCESS, 3040},
  });
}

// A selection a body changed and returns reaches the caller as changed.
TEST_F(MethodSelectionsTest, AChangedSelectionIsHandedBack) {
  ASSERT_TRUE(Run({"CREATE STATIC METHOD kept(a INTEGER) RETURNS SELECTION(Person) FOR Person "
                   "BEGIN DECLARE s SELECTION(Person); DECLARE p Person; "
                   "FOR r AS SELECT * FROM Person WHERE age = a DO SET p = r; END FOR; "
                   "SELECT REF(Person) FROM Person WHERE age < 35 ORDER BY age INTO s; "
                   "s.insert(1, p); s.remove_at(2); RETURN s; END",
                   "COMMIT"}));
  ASSERT_EQ(Exec("CALL Person::kept(40)"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(ReturnedSelectionAges(), (std::vector<int32_t>{40, 30}));
}

// isMetaSchema answers for a class, isPredefinedObject for any object, SELF included:
// the ten predefined classes are the meta-schema's, Person is not.
TEST_F(MethodSelectionsTest, ObjectsTellWhetherTheyArePredefined) {
  ASSERT_TRUE(Run({"CREATE STATIC METHOD classes() RETURNS INTEGER FOR Person "
                   "BEGIN DECLARE x INTEGER DEFAULT 0; FOR c AS SELECT * FROM KvClass DO SET x = x + 1; "
                   "IF c.isMetaSchema() = TRUE THEN SET x = x + 10000; END IF; "
                   "IF c.isPredefinedObject() = TRUE THEN SET x = x + 100; END IF; END FOR; RETURN x; END",
                   "CREATE METHOD mine() RETURNS INTEGER FOR Person "
                   "BEGIN IF SELF.isPredefinedObject() = FALSE THEN RETURN 2; END IF; RETURN 3; END",
                   "COMMIT"}));
  const KvOid someone = NewObject("Person", 50);
  EXPECT_TRUE(Returns("CALL Person::classes()", 101011));
  EXPECT_TRUE(Returns("CALL " + Lookup("Person", someone) + ".mine()", 2));
}

}  // namespace

#endif  // KVS_PROGRAM_PATH

// What method bodies hand back through KvCtxSQLExecDirect against kvs: the rows of a
// TABLE method, aggregates read by SELECT ... INTO, and selections.
#include "method_run_support.h"

#ifdef KVS_PROGRAM_PATH

#include <algorithm>
#include <cinttypes>
#include <vector>

namespace {

using kvtest::MethodRunTest;

class MethodResultsTest : public MethodRunTest {
 protected:
  void MakePeople() {
    ASSERT_TRUE(Run({"CREATE TABLE Person (age INTEGER, name STRING)", "COMMIT"}));
    NewObject("Person", 30);
    NewObject("Person", 12);
    NewObject("Person", 40);
  }
};

// A TABLE method's rows reach the caller: one per object its SELECT finds (41), or one
// row of aggregates over them (42), also when it finds none.
TEST_F(MethodResultsTest, ATableMethodsCallAnswersItsRows) {
  ASSERT_NO_FATAL_FAILURE(MakePeople());
  ASSERT_TRUE(Run({"CREATE STATIC METHOD adults(v INTEGER) RETURNS TABLE (a INTEGER, n STRING) FOR Person "
                   "BEGIN SELECT age, name FROM Person WHERE age >= v ORDER BY age DESC; END",
                   "CREATE STATIC METHOD stats(v INTEGER) RETURNS TABLE (c INTEGER, m INTEGER) FOR Person "
                   "BEGIN SELECT COUNT(*), MAX(age) FROM Person WHERE age >= v; END",
                   "COMMIT"}));
  ASSERT_EQ(Exec("CALL Person::adults(18)"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"40|NULL", "30|NULL"}));
  ASSERT_EQ(Exec("CALL Person::adults(99)"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(Rows(), std::vector<std::string>{});

  const struct {
    int v;
    std::vector<std::string> rows;
  } stats[] = {{18, {"2|40"}}, {0, {"3|40"}}, {99, {"0|NULL"}}};
  for (const auto& c : stats) {
    const std::string call = "CALL Person::stats(" + std::to_string(c.v) + ")";
    ASSERT_EQ(Exec(call), STS_KORVANE_SUCCESS) << call << " " << KvError();
    EXPECT_EQ(Rows(), c.rows) << call;
  }
}

// A TABLE method that leaves before its SELECT answers no rows.
TEST_F(MethodResultsTest, ATableMethodLeftEarlyAnswersNoRows) {
  ASSERT_NO_FATAL_FAILURE(MakePeople());
  ASSERT_TRUE(Run({"CREATE STATIC METHOD young(v INTEGER) RETURNS TABLE (a INTEGER) FOR Person "
                   "BEGIN IF v < 0 THEN RETURN; END IF; SELECT age FROM Person WHERE age < v; END",
                   "COMMIT"}));
  ASSERT_EQ(Exec("CALL Person::young(20)"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(Rows(), std::vector<std::string>{"12"});
  ASSERT_EQ(Exec("CALL Person::young(-1)"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(Rows(), std::vector<std::string>{});
}

// ORDER BY inside a body orders the rows a FOR loop walks and, with LIMIT, picks the one
// a SELECT ... INTO reads (which takes exactly one row).
TEST_F(MethodResultsTest, OrderByInABodyOrdersTheRows) {
  ASSERT_NO_FATAL_FAILURE(MakePeople());
  NewObject("Person", 30);  // equal keys stay
  ASSERT_TRUE(Run({"CREATE STATIC METHOD walk(d INTEGER) RETURNS INTEGER FOR Person "
                   "BEGIN DECLARE x INTEGER DEFAULT 0; "
                   "FOR r AS SELECT age FROM Person WHERE age > d ORDER BY age DO SET x = x * 100 + r.age; END FOR; "
                   "RETURN x; END",
                   "CREATE STATIC METHOD oldest() RETURNS INTEGER FOR Person "
                   "BEGIN DECLARE a INTEGER; SELECT age INTO a FROM Person ORDER BY age DESC LIMIT 1; RETURN a; END",
                   "COMMIT"}));
  EXPECT_TRUE(Returns("CALL Person::walk(0)", 12303040));
  EXPECT_TRUE(Returns("CALL Person::walk(20)", 303040));
  EXPECT_TRUE(Returns("CALL Person::oldest()", 40));
}

// SELECT DISTINCT inside a body keeps one row per key: a FOR loop walks each age once,
// and SELECT ... INTO counts its offset in distinct ages.
TEST_F(MethodResultsTest, DistinctInABodyKeepsOneRowPerKey) {
  ASSERT_NO_FATAL_FAILURE(MakePeople());
  NewObject("Person", 30);
  NewObject("Person", 12);
  ASSERT_TRUE(Run({"CREATE STATIC METHOD ages(d INTEGER) RETURNS INTEGER FOR Person "
                   "BEGIN DECLARE x INTEGER DEFAULT 0; DECLARE n INTEGER DEFAULT 0; "
                   "FOR r AS SELECT DISTINCT age FROM Person WHERE age > d DO SET x = x + r.age; SET n = n + 1; "
                   "END FOR; RETURN n * 1000 + x; END",
                   "CREATE STATIC METHOD ordered(d INTEGER) RETURNS INTEGER FOR Person "
                   "BEGIN DECLARE x INTEGER DEFAULT 0; "
                   "FOR r AS SELECT DISTINCT age FROM Person WHERE age > d ORDER BY age DESC DO "
                   "SET x = x * 100 + r.age; END FOR; RETURN x; END",
                   "CREATE STATIC METHOD second() RETURNS INTEGER FOR Person "
                   "BEGIN DECLARE a INTEGER DEFAULT -1; SELECT DISTINCT age INTO a FROM Person ORDER BY age LIMIT 1 OFFSET 1; "
                   "RETURN a; END",
                   "COMMIT"}));
  EXPECT_TRUE(Returns("CALL Person::ages(0)", 3082));  // 12 + 30 + 40, three rows of five objects
  EXPECT_TRUE(Returns("CALL Person::ages(20)", 2070));
  EXPECT_TRUE(Returns("CALL Person::ordered(0)", 403012));
  // The second age, not the second of two objects aged 12.
  EXPECT_TRUE(Returns("CALL Person::second()", 30));
  // A key that is no plain attribute is refused as outside a body.
  EXPECT_EQ(Exec("CREATE STATIC METHOD bad() RETURNS INTEGER FOR Person BEGIN DECLARE x INTEGER DEFAULT 0; "
                 "FOR r AS SELECT DISTINCT age + 1 FROM Person DO SET x = x + 1; END FOR; RETURN x; END"),
            STS_KORVANE_INVALID_DISTINCT)
      << KvError();
}

// SELECT ... INTO of an aggregate-only select list: each variable gets its aggregate over
// the rows; over none COUNT gives 0 and MAX NULL. A second run starts from fresh.
TEST_F(MethodResultsTest, SelectIntoReadsAggregates) {
  ASSERT_NO_FATAL_FAILURE(MakePeople());
  ASSERT_TRUE(Run({"CREATE STATIC METHOD summary(v INTEGER) RETURNS INTEGER FOR Person "
                   "BEGIN DECLARE n INTEGER DEFAULT -1; DECLARE m INTEGER DEFAULT -1; DECLARE i INTEGER DEFAULT 0; "
                   "DECLARE t INTEGER DEFAULT 0; "
                   "WHILE i < 2 DO SELECT COUNT(*), MAX(age) INTO n, m FROM Person WHERE age >= v; "
                   "SET t = t + n; SET i = i + 1; END WHILE; "
                   "IF m IS NULL THEN RETURN n * 1000 - 1; END IF; RETURN t * 1000 + m; END",
                   "CREATE STATIC METHOD everyone() RETURNS INTEGER FOR Person "
                   "BEGIN DECLARE n INTEGER; DECLARE s INTEGER; SELECT COUNT(*), SUM(age) INTO n, s FROM Person; "
                   "RETURN n * 1000 + s; END",
                   "COMMIT"}));
  // Two passes of the loop: the count is counted afresh each time (t = 2 * n).
  EXPECT_TRUE(Returns("CALL Person::summary(18)", 4040));
  EXPECT_TRUE(Returns("CALL Person::summary(0)", 6040));
  EXPECT_TRUE(Returns("CALL Person::summary(99)", -1));
  EXPECT_TRUE(Returns("CALL Person::everyone()", 3082));
}

// KV_PRINT_LOG in a body writes the value's text to the server's log, a NULL as NULL.
TEST_F(MethodResultsTest, PrintWritesToTheServersLog) {
  ASSERT_TRUE(Run({"CREATE TABLE Person (age INTEGER)", "COMMIT",
                   "CREATE STATIC METHOD shout(v INTEGER) RETURNS INTEGER FOR Person "
                   "BEGIN DECLARE n INTEGER; KV_PRINT_LOG 'shout-marker'; KV_PRINT_LOG v * 2; KV_PRINT_LOG n; "
                   "RETURN v; END",
                   "COMMIT"}));
  EXPECT_TRUE(Returns("CALL Person::shout(21)", 21));
  const std::string log = server_.Log();
  for (const char* line : {"KV_PRINT_LOG shout-marker\n", "KV_PRINT_LOG 42\n", "KV_PRINT_LOG NULL\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << " in:\n" << log;
  }
}

// A list value comes back from RETURN, in a block and from a method: its elements, none
// for an empty list, texts of a string list.
TEST_F(MethodResultsTest, ListsComeBackFromReturn) {
  ASSERT_NO_FATAL_FAILURE(MakePeople());
  ASSERT_TRUE(Run({"CREATE STATIC METHOD pair() RETURNS LIST(INTEGER) FOR Person "
                   "BEGIN RETURN LIST(INTEGER)(8, 9); END",
                   "COMMIT"}));
  const struct {
    const char* text;
    std::vector<int32_t> elements;
  } cases[] = {
      {"BEGIN RETURN LIST(INTEGER)(3, 4); END", {3, 4}},
      {"BEGIN DECLARE l LIST(INTEGER); SET l = LIST(INTEGER)(5, 6, 7); RETURN l; END", {5, 6, 7}},
      {"BEGIN RETURN LIST(INTEGER)(); END", {}},
      {"CALL Person::pair()", {8, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(Exec(c.text), STS_KORVANE_SUCCESS) << KvError();
    KvType type = 0;
    void* value = nullptr;
    KvSize count = 0;
    ASSERT_EQ(KvCtxSQLMGetParamValue(ctx_, statement_, 0, &type, &value, &count), STS_KORVANE_SUCCESS) << KvError();
    // A list literal is a list of longs, a declared variable one of its declared type.
    std::vector<int32_t> elements;
    for (KvSize i = 0; i < count; ++i) {
      elements.push_back(type == KV_LONG_LIST ? static_cast<int32_t>(static_cast<const int64_t*>(value)[i])
                                              : static_cast<const int32_t*>(value)[i]);
    }
    if (value != nullptr) KvMFree(value);
    EXPECT_TRUE(type == KV_LONG_LIST || type == KV_INTEGER_LIST) << type;
    EXPECT_EQ(elements, c.elements);
  }
  ASSERT_EQ(Exec("BEGIN RETURN LIST(STRING)('ab', 'c'); END"), STS_KORVANE_SUCCESS) << KvError();
  KvType type = 0;
  void* value = nullptr;
  KvSize size = 0;
  ASSERT_EQ(KvCtxSQLMGetParamValue(ctx_, statement_, 0, &type, &value, &size), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(type, KV_STRING_LIST);
  ASSERT_EQ(size, 2u);
  const auto* texts = static_cast<char* const*>(value);
  EXPECT_STREQ(texts[0], "ab");
  EXPECT_STREQ(texts[1], "c");
  KvMFree(value);
}

// Selections cross a CALL both ways: a method returns a selection variable's objects as a
// selection of its class, and a named selection passed to a method is its parameter's
// list of objects (here handed back).
TEST_F(MethodResultsTest, SelectionsCrossACall) {
  ASSERT_NO_FATAL_FAILURE(MakePeople());
  ASSERT_TRUE(Run({"CREATE STATIC METHOD grown(v INTEGER) RETURNS SELECTION(Person) FOR Person "
                   "BEGIN DECLARE s SELECTION(Person); SELECT REF(Person) FROM Person WHERE age >= v INTO s; "
                   "RETURN s; END",
                   "CREATE STATIC METHOD same(s SELECTION(Person)) RETURNS SELECTION(Person) FOR Person "
                   "BEGIN RETURN s; END",
                   "COMMIT"}));
  const struct {
    const char* call;
    std::vector<int32_t> ages;
  } cases[] = {{"CALL Person::grown(18)", {30, 40}}, {"CALL Person::grown(99)", {}}, {"CALL Person::same(S1)", {12, 30}}};
  ASSERT_EQ(Exec("SELECT REF(Person) FROM Person WHERE age < 35 INTO S1"), STS_KORVANE_SUCCESS) << KvError();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    ASSERT_EQ(Exec(c.call), STS_KORVANE_SUCCESS) << KvError();
    // The selection is made in the return's class (none would be refused) and holds the
    // objects the body selected.
    std::vector<int32_t> ages = ReturnedSelectionAges();
    std::sort(ages.begin(), ages.end());
    EXPECT_EQ(ages, c.ages);
  }
}

// Selection variables and parameters inside a body: loops that reuse a loop variable's
// name, the count of a selection, and queries over a selection. S1 holds the ages 12 and 30.
TEST_F(MethodResultsTest, SelectionsInsideABody) {
  ASSERT_NO_FATAL_FAILURE(MakePeople());
  ASSERT_EQ(Exec("SELECT REF(Person) FROM Person WHERE age < 35 INTO S1"), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_TRUE(Run({
      "CREATE STATIC METHOD twice() RETURNS INTEGER FOR Person "
      "BEGIN DECLARE x INTEGER DEFAULT 0; "
      "FOR r AS SELECT age FROM Person WHERE age > 20 DO SET x = x + r.age; END FOR; "
      "FOR r AS SELECT age FROM Person WHERE age < 20 DO SET x = x * 100 + r.age; END FOR; "
      "RETURN x; END",
      "CREATE STATIC METHOD ordered() RETURNS INTEGER FOR Person "
      "BEGIN DECLARE x INTEGER DEFAULT 0; "
      "FOR r AS SELECT age FROM Person ORDER BY age DO SET x = x * 100 + r.age; END FOR; "
      "FOR r AS SELECT REF(Person) FROM Person WHERE age < 20 DO SET x = x * 100 + r.age; END FOR; "
      "RETURN x; END",
      "CREATE STATIC METHOD counted(v INTEGER) RETURNS INTEGER FOR Person "
      "BEGIN DECLARE s SELECTION(Person); SELECT REF(Person) FROM Person WHERE age >= v INTO s; "
      "RETURN s.count() * 10 + CARDINALITY(s); END",
      "CREATE STATIC METHOD summed(s SELECTION(Person)) RETURNS INTEGER FOR Person "
      "BEGIN DECLARE n INTEGER; SELECT SUM(age) INTO n FROM s; RETURN n; END",
      "CREATE STATIC METHOD walked(s SELECTION(Person)) RETURNS INTEGER FOR Person "
      "BEGIN DECLARE x INTEGER DEFAULT 0; FOR r AS SELECT age FROM s DO SET x = x + r.age; END FOR; "
      "FOR r AS SELECT age FROM s WHERE age > 20 DO SET x = x * 100 + r.age; END FOR; RETURN x; END",
      "CREATE STATIC METHOD picked(s SELECTION(Person)) RETURNS INTEGER FOR Person "
      "BEGIN DECLARE x INTEGER DEFAULT 0; SELECT age INTO x FROM s WHERE age > 20; RETURN x; END",
      "CREATE STATIC METHOD inner(v INTEGER) RETURNS INTEGER FOR Person "
      "BEGIN DECLARE s SELECTION(Person); DECLARE x INTEGER DEFAULT 0; DECLARE y INTEGER DEFAULT 0; "
      "SELECT REF(Person) FROM Person WHERE age >= v INTO s; "
      "FOR r AS SELECT age FROM s DO SET x = x + r.age; END FOR; "
      "SELECT age INTO y FROM s WHERE age < 35; RETURN x * 100 + y; END",
      "CREATE STATIC METHOD nested(s SELECTION(Person)) RETURNS INTEGER FOR Person "
      "BEGIN DECLARE x INTEGER DEFAULT 0; FOR q AS SELECT age FROM s DO "
      "FOR r AS SELECT age FROM s WHERE age > q.age DO SET x = x * 100 + r.age; END FOR; END FOR; RETURN x; END",
      "CREATE METHOD older(n INTEGER) RETURNS INTEGER FOR Person BEGIN RETURN SELF.age + n; END",
      "COMMIT",
      "CREATE STATIC METHOD called() RETURNS INTEGER FOR Person "
      "BEGIN DECLARE x INTEGER DEFAULT 0; "
      "FOR r AS SELECT * FROM Person WHERE age > 20 DO SET x = x + r.older(0); END FOR; "
      "FOR r AS SELECT * FROM Person WHERE age < 20 DO SET x = x * 100 + r.older(0); END FOR; "
      "RETURN x; END",
      "COMMIT"}));
  const struct {
    const char* call;
    int32_t expected;
  } cases[] = {
      {"CALL Person::twice()", 7012},            // 30 + 40, then 12
      {"CALL Person::called()", 7012},           // the same through a method of each row
      {"CALL Person::ordered()", 12304012},      // 12, 30, 40, then 12
      {"CALL Person::counted(18)", 22},          // count() and CARDINALITY of two objects
      {"CALL Person::counted(99)", 0},           // of none
      {"CALL Person::summed(S1)", 42},
      {"CALL Person::walked(S1)", 4230},         // 12 + 30, then 30
      {"CALL Person::picked(S1)", 30},
      {"CALL Person::nested(S1)", 30},           // the pairs of S1 in order: only 12 < 30
      {"CALL Person::inner(18)", 7030},          // a selection variable: 30 + 40, then 30
  };
  for (const auto& c : cases) EXPECT_TRUE(Returns(c.call, c.expected));
}

// RETURNING INTO a variable of the body: a SELECTION variable holds the objects the
// INSERT made or the UPDATE changed (only this statement's), an object variable the
// object made.
TEST_F(MethodResultsTest, ReturningIntoFillsTheBodysVariable) {
  ASSERT_NO_FATAL_FAILURE(MakePeople());
  ASSERT_TRUE(Run({"CREATE STATIC METHOD aged(v INTEGER) RETURNS INTEGER FOR Person "
                   "BEGIN DECLARE s SELECTION(Person); DECLARE x INTEGER DEFAULT 0; "
                   "SELECT REF(Person) FROM Person INTO s; "
                   "UPDATE Person SET age = age + 1 WHERE age >= v RETURNING INTO s; "
                   "FOR r AS SELECT age FROM s DO SET x = x + r.age; END FOR; RETURN s.count() * 1000 + x; END",
                   "CREATE STATIC METHOD born() RETURNS INTEGER FOR Person "
                   "BEGIN DECLARE s SELECTION(Person); DECLARE x INTEGER DEFAULT 0; "
                   "INSERT INTO Person (age) VALUES (7) RETURNING INTO s; "
                   "INSERT INTO Person (age) VALUES (8) RETURNING REF(p) INTO s; "
                   "FOR r AS SELECT age FROM s DO SET x = x + r.age; END FOR; RETURN s.count() * 1000 + x; END",
                   "CREATE STATIC METHOD one() RETURNS INTEGER FOR Person "
                   "BEGIN DECLARE p Person; INSERT INTO Person (age) VALUES (9) RETURNING INTO p; RETURN p.age; END",
                   "COMMIT"}));
  const struct {
    const char* call;
    int32_t expected;
  } cases[] = {
      {"CALL Person::aged(18)", 2072},  // 31 and 41
      {"CALL Person::aged(99)", 0},
      {"CALL Person::born()", 1008},   // the second INSERT's object alone
      {"CALL Person::one()", 9},
  };
  for (const auto& c : cases) EXPECT_TRUE(Returns(c.call, c.expected));
}

// An object variable named by UPDATE ... RETURNING INTO or SELECT REF() ... INTO takes the
// one object the statement selected, as SELECT ... INTO variables takes one row; it never
// becomes a list.
TEST_F(MethodResultsTest, AnObjectVariableTakesTheOneObjectSelected) {
  ASSERT_NO_FATAL_FAILURE(MakePeople());
  ASSERT_TRUE(Run({"CREATE STATIC METHOD raised(v INTEGER) RETURNS INTEGER FOR Person "
                   "BEGIN DECLARE p Person; UPDATE Person SET age = age + 1 WHERE age >= v RETURNING INTO p; "
                   "RETURN p.age; END",
                   "CREATE STATIC METHOD picked(v INTEGER) RETURNS INTEGER FOR Person "
                   "BEGIN DECLARE p Person; SELECT REF(x) FROM Person x WHERE age >= v INTO p; RETURN p.age; END",
                   "COMMIT"}));
  ExpectCalls({
      {"CALL Person::picked(35)", STS_KORVANE_SUCCESS, 40},
      {"CALL Person::picked(99)", STS_KORVANE_NO_OBJ_SELECTED, 0},
      {"CALL Person::picked(18)", STS_KORVANE_TOO_MANY_OBJS, 0},
      {"CALL Person::raised(35)", STS_KORVANE_SUCCESS, 41},  // 40 raised
      {"CALL Person::raised(99)", STS_KORVANE_NO_OBJ_SELECTED, 0},
      {"CALL Person::raised(18)", STS_KORVANE_TOO_MANY_OBJS, 0},
  });
}

// GROUP BY in a body gives the groups a query outside gives: a TABLE method answers a row
// per group (with HAVING too), a FOR loop runs once per group, and aggregates beside
// constants are one group of all rows.
TEST_F(MethodResultsTest, GroupsInABodyAreTheGroupsOutside) {
  ASSERT_NO_FATAL_FAILURE(MakePeople());
  NewObject("Person", 30);
  NewObject("Person", 12);
  NewObject("Person", 30);
  const char* outside = "SELECT age, COUNT(*) FROM Person WHERE age < 35 GROUP BY age";
  ASSERT_TRUE(Run({std::string("CREATE STATIC METHOD groups() RETURNS TABLE (a INTEGER, n LONG) FOR Person BEGIN ") +
                       outside + "; END",
                   "CREATE STATIC METHOD crowded() RETURNS TABLE (a INTEGER, n LONG) FOR Person "
                   "BEGIN SELECT age, COUNT(*) FROM Person GROUP BY age HAVING COUNT(*) > 2; END",
                   "CREATE STATIC METHOD all_rows() RETURNS TABLE (k LONG, n LONG) FOR Person "
                   "BEGIN SELECT 1, COUNT(*) FROM Person; END",
                   "CREATE STATIC METHOD walk() RETURNS INTEGER FOR Person "
                   "BEGIN DECLARE x INTEGER DEFAULT 0; "
                   "FOR r AS SELECT age FROM Person WHERE age < 35 GROUP BY age DO SET x = x * 100 + r.age; END FOR; "
                   "RETURN x; END",
                   "CREATE STATIC METHOD counted(v INTEGER) RETURNS INTEGER FOR Person "
                   "BEGIN DECLARE k LONG; DECLARE n LONG; SELECT 7, COUNT(*) INTO k, n FROM Person WHERE age > v; "
                   "RETURN k * 100 + n; END",
                   "COMMIT"}));
  ASSERT_EQ(Exec(outside), STS_KORVANE_SUCCESS) << KvError();
  const std::vector<std::string> groups = Rows();
  EXPECT_EQ(groups, (std::vector<std::string>{"12|2", "30|3"}));
  ASSERT_EQ(Exec("CALL Person::groups()"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(Rows(), groups);
  ASSERT_EQ(Exec("CALL Person::crowded()"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(Rows(), std::vector<std::string>{"30|3"});
  ASSERT_EQ(Exec("CALL Person::all_rows()"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(Rows(), std::vector<std::string>{"1|6"});
  EXPECT_TRUE(Returns("CALL Person::walk()", 1230));  // once for 12, once for 30
  EXPECT_TRUE(Returns("CALL Person::counted(20)", 704));
  EXPECT_TRUE(Returns("CALL Person::counted(99)", 700));  // the constant of the one row, over none too
  // A loop walks objects: one standing for each group HAVING keeps is not made.
  EXPECT_EQ(Exec("CREATE STATIC METHOD kept() RETURNS INTEGER FOR Person BEGIN DECLARE x INTEGER DEFAULT 0; "
                 "FOR r AS SELECT age FROM Person GROUP BY age HAVING COUNT(*) > 2 DO SET x = x + 1; END FOR; "
                 "RETURN x; END"),
            STS_KORVANE_STMT_TOO_COMPLEX)
      << KvError();
  // A column beside them: which row's would it be?
  EXPECT_EQ(Exec("CREATE STATIC METHOD which() RETURNS INTEGER FOR Person "
                 "BEGIN DECLARE a INTEGER; DECLARE n LONG; SELECT age, COUNT(*) INTO a, n FROM Person; RETURN a; END"),
            STS_KORVANE_NOT_GROUPBY_EXPR)
      << KvError();
}

// A query in a body gives the rows it gives outside: its HAVING and its LIMIT and OFFSET
// count the one row of aggregates, and its groups are its rows, both in a TABLE result
// and read by SELECT ... INTO (exactly one row: none is NO_OBJ_SELECTED, several
// TOO_MANY_OBJS).
TEST_F(MethodResultsTest, RowsOfAggregatesInABodyAreTheRowsOutside) {
  ASSERT_NO_FATAL_FAILURE(MakePeople());
  NewObject("Person", 30);  // ages 30, 12, 40, 30
  const struct {
    const char* item;
    const char* rest;
  } queries[] = {
      {"COUNT(*)", "HAVING COUNT(*) > 3"},
      {"COUNT(*)", "HAVING COUNT(*) > 9"},
      {"SUM(age)", "WHERE age > 20 HAVING SUM(age) > 50"},
      {"COUNT(*)", "LIMIT 1"},
      {"COUNT(*)", "LIMIT 0"},
      {"COUNT(*)", "LIMIT 1 OFFSET 1"},
      {"COUNT(*)", "WHERE age = 30 GROUP BY age"},
      {"COUNT(*)", "GROUP BY age HAVING COUNT(*) > 1"},
      {"COUNT(*)", "GROUP BY age"},
      {"7, COUNT(*)", "WHERE age > 20 LIMIT 2"},
      {"7, COUNT(*)", "LIMIT 0"},
      {"7, COUNT(*)", "HAVING COUNT(*) < 2"},
  };
  std::vector<std::string> made;
  for (size_t i = 0; i < std::size(queries); ++i) {
    const std::string n = std::to_string(i);
    const bool pair = std::string(queries[i].item).find(',') != std::string::npos;
    made.push_back("CREATE STATIC METHOD t" + n + "() RETURNS TABLE (" + (pair ? "k LONG, " : "") +
                   "n LONG) FOR Person BEGIN SELECT " + queries[i].item + " FROM Person " + queries[i].rest + "; END");
    made.push_back("CREATE STATIC METHOD v" + n + "() RETURNS INTEGER FOR Person BEGIN DECLARE k LONG DEFAULT 0; "
                   "DECLARE n LONG DEFAULT -1; SELECT " + queries[i].item + " INTO " + (pair ? "k, " : "") +
                   "n FROM Person " + queries[i].rest + "; RETURN k * 100 + n; END");
  }
  made.push_back("COMMIT");
  ASSERT_TRUE(Run(made));
  for (size_t i = 0; i < std::size(queries); ++i) {
    const std::string n = std::to_string(i);
    const std::string outside = std::string("SELECT ") + queries[i].item + " FROM Person " + queries[i].rest;
    ASSERT_EQ(Exec(outside), STS_KORVANE_SUCCESS) << outside << ": " << KvError();
    const std::vector<std::string> rows = Rows();
    ASSERT_EQ(Exec("CALL Person::t" + n + "()"), STS_KORVANE_SUCCESS) << outside << ": " << KvError();
    EXPECT_EQ(Rows(), rows) << "TABLE result of " << outside;
    const Outcome into = Call("CALL Person::v" + n + "()");
    if (rows.size() != 1) {
      EXPECT_EQ(into.status, rows.empty() ? STS_KORVANE_NO_OBJ_SELECTED : STS_KORVANE_TOO_MANY_OBJS)
          << "INTO of " << outside;
      continue;
    }
    ASSERT_EQ(into.status, STS_KORVANE_SUCCESS) << "INTO of " << outside << ": " << into.error;
    const size_t bar = rows[0].find('|');
    const int32_t k = bar == std::string::npos ? 0 : std::stoi(rows[0].substr(0, bar));
    const int32_t value = std::stoi(bar == std::string::npos ? rows[0] : rows[0].substr(bar + 1));
    EXPECT_EQ(into.value, k * 100 + value) << "INTO of " << outside;
  }
}

}  // namespace

#endif  // KVS_PROGRAM_PATH

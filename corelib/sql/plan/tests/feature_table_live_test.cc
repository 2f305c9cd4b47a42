// Statements run end to end: KvSQLExecDirect plans them, a development server runs the
// plans (in its own byte order and the other), and the rows are read back through the
// statement calls.
#include "plangen_fixture.h"

#ifdef KVS_PROGRAM_PATH

#include <algorithm>
#include <map>

#include "live_server.h"

namespace kvtest {
namespace {

class FeatureTableTest : public PlanGenTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) foreign_.Set("KVS_FOREIGN_BYTE_ORDER", "1");
    PlanGenTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(InSchemaTransaction([&] { ExtraSchema(); }));
    ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
    // Objects of C: (a, b, name); b of the fourth is NULL.
    struct Row {
      int32_t a, b;
      const char* name;
    } rows[] = {{1, 5, "abc"}, {2, 5, "abd"}, {3, 1, "x"}, {2, 0, "Ab"}};
    for (const Row& row : rows) {
      KvOid oid = 0;
      ASSERT_EQ(KvCtxCreateObject(ctx_, &oid, "C"), STS_KORVANE_SUCCESS) << KvError();
      int32_t a = row.a, b = row.b;
      ASSERT_EQ(KvCtxSetValue(ctx_, oid, "a", KV_INTEGER, &a, 0), STS_KORVANE_SUCCESS) << KvError();
      if (b != 0) {
        ASSERT_EQ(KvCtxSetValue(ctx_, oid, "b", KV_INTEGER, &b, 0), STS_KORVANE_SUCCESS) << KvError();
      }
      ASSERT_EQ(KvCtxSetValue(ctx_, oid, "name", KV_STRING, const_cast<char*>(row.name), 0), STS_KORVANE_SUCCESS)
          << KvError();
      objects_.push_back(oid);
    }
    ASSERT_EQ(KvCtxSQLAllocStmt(ctx_, &statement_), STS_KORVANE_SUCCESS) << KvError();
  }
  void TearDown() override {
    if (statement_ != 0) KvCtxSQLFreeStmt(ctx_, statement_);
    PlanGenTest::TearDown();
  }
  virtual void ExtraSchema() {}

  // The rows of a statement, each its columns shown as text, in the order read (none for
  // a data change).
  std::vector<std::string> Rows(const char* text, KvStatus* status = nullptr) {
    std::vector<std::string> rows;
    const KvStatus st = KvCtxSQLExecDirect(ctx_, statement_, text);
    if (status != nullptr) *status = st;
    if (!KV_STS_SUCCESS(st)) {
      if (status == nullptr) ADD_FAILURE() << text << ": " << KvError();
      return rows;
    }
    if (strncmp(text, "SELECT", 6) != 0) return rows;  // data changes have no rows
    KvStream stream = 0;
    if (KvCtxSQLOpenStream(ctx_, &stream, statement_) != STS_KORVANE_SUCCESS) return {std::string("no stream: ") + KvError()};
    for (KvStatus next = KvCtxSQLNext(ctx_, stream); next != STS_KORVANE_ENDOFSTREAM; next = KvCtxSQLNext(ctx_, stream)) {
      if (next != STS_KORVANE_SUCCESS) {
        rows.push_back(std::string("error: ") + KvError());
        break;
      }
      std::string row;
      for (int column = 1;; ++column) {
        KvType type = 0;
        char value[300] = {};
        KvSize size = sizeof value - 1;
        if (KvCtxSQLGetRowValue(ctx_, stream, column, &type, value, &size) != STS_KORVANE_SUCCESS) break;
        if (column > 1) row += ",";
        row += Shown(type, value, size);
      }
      rows.push_back(row);
    }
    KvCtxCloseStream(ctx_, stream);
    return rows;
  }
  static std::string Shown(KvType type, const char* value, KvSize size) {
    if (size == 0) return "NULL";
    switch (type) {
      case KV_STRING:
        return std::string(value, strnlen(value, size));
      case KV_DOUBLE: {
        double d;
        memcpy(&d, value, 8);
        return std::to_string(d);
      }
      case KV_INTEGER: {
        int32_t i;
        memcpy(&i, value, 4);
        return std::to_string(i);
      }
      default: {
        int64_t l = 0;
        memcpy(&l, value, std::min<size_t>(size, 8));
        return std::to_string(l);
      }
    }
  }
  static std::vector<std::string> Sorted(std::vector<std::string> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  ScopedEnvironment foreign_;
  KvStmt statement_ = 0;
  // Two objects of E (x 10 and 20): the first object of C leads to e[0], the second to
  // e[0] and e[1].
  void LinkTwoEs(KvOid e[2]) {
    int32_t xs[2] = {10, 20};
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(KvCtxCreateObject(ctx_, &e[i], "E"), STS_KORVANE_SUCCESS) << KvError();
      ASSERT_EQ(KvCtxSetValue(ctx_, e[i], "x", KV_INTEGER, &xs[i], 0), STS_KORVANE_SUCCESS) << KvError();
    }
    ASSERT_EQ(KvCtxAddSuccessor(ctx_, objects_[0], "r", e[0], KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxAddSuccessor(ctx_, objects_[1], "r", e[0], KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxAddSuccessor(ctx_, objects_[1], "r", e[1], KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
  }

  std::vector<KvOid> objects_;
};

TEST_P(FeatureTableTest, SelectsRunOnTheServer) {
  const struct {
    const char* text;
    std::vector<std::string> rows;
    bool ordered;  // else compared sorted
  } cases[] = {
      {"SELECT a, b FROM C", {"1,5", "2,5", "2,NULL", "3,1"}, false},
      {"SELECT a FROM ONLY C", {"1", "2", "2", "3"}, false},
      {"SELECT a FROM C WHERE b = 5", {"1", "2"}, false},
      {"SELECT a FROM C WHERE b BETWEEN 1 AND 5", {"1", "2", "3"}, false},
      {"SELECT a FROM C WHERE b > 0 AND b > 3", {"1", "2"}, false},
      {"SELECT a FROM C WHERE b = 1 AND b = 2", {}, false},
      {"SELECT a FROM C WHERE b IN (1,2,3)", {"3"}, false},
      {"SELECT a FROM C WHERE b NOT IN (1,2)", {"1", "2"}, false},
      {"SELECT a FROM C WHERE b IS NULL", {"2"}, false},
      {"SELECT a FROM C WHERE b IS NOT NULL", {"1", "2", "3"}, false},
      {"SELECT a FROM C WHERE name LIKE 'ab%'", {"1", "2"}, false},
      {"SELECT a FROM C WHERE name LIKE 'a!%%' ESCAPE '!'", {}, false},
      {"SELECT a FROM C WHERE UPPER(name) = 'X'", {"3"}, false},
      {"SELECT a FROM C WHERE a + 1 > b", {"3"}, false},
      {"SELECT a FROM C WHERE MOD(a, 2) = 1", {"1", "3"}, false},
      {"SELECT a FROM C WHERE SUBSTR(name, 1, 2) = 'ab'", {"1", "2"}, false},
      {"SELECT a FROM C WHERE INSTR(name, 'b') = 2", {"1", "2", "2"}, false},
      // NULL sorts first.
      {"SELECT a, b FROM C ORDER BY a DESC, b", {"3,1", "2,NULL", "2,5", "1,5"}, true},
      {"SELECT DISTINCT a FROM C", {"1", "2", "3"}, false},
      {"SELECT a FROM C ORDER BY a LIMIT 2 OFFSET 1", {"2", "2"}, true},
      {"SELECT a FROM C LIMIT ALL", {"1", "2", "2", "3"}, false},
      // Aggregates the server folds over every object.
      {"SELECT COUNT(*) FROM C", {"4"}, false},
      {"SELECT COUNT(*) FROM C WHERE b = 5", {"2"}, false},
      {"SELECT SUM(a) FROM C", {"8"}, false},
      {"SELECT SUM(a) FROM C WHERE b IS NULL", {"2"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<std::string> rows = Rows(c.text);
    EXPECT_EQ(c.ordered ? rows : Sorted(rows), c.rows);
  }
}

// The server answers the objects to change, each once; the client changes them.
TEST_P(FeatureTableTest, UpdatesAndDeletesChangeEachMatchOnce) {
  KvStatus st = 0;
  Rows("UPDATE C SET a = a + 10 WHERE b = 5", &st);
  ASSERT_EQ(st, STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(Sorted(Rows("SELECT a FROM C")), (std::vector<std::string>{"11", "12", "2", "3"}));
  Rows("DELETE FROM C WHERE a > 10", &st);
  ASSERT_EQ(st, STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(Sorted(Rows("SELECT a FROM C")), (std::vector<std::string>{"2", "3"}));
}

// Each group folds its own objects once, in its columns and in HAVING.
TEST_P(FeatureTableTest, GroupsFoldEachObjectOnce) {
  const struct {
    const char* text;
    std::vector<std::string> rows;
  } cases[] = {
      {"SELECT a, COUNT(*), SUM(b) FROM C GROUP BY a HAVING SUM(b) > 4", {"1,1,5", "2,2,5"}},
      {"SELECT a, SUM(b) FROM C GROUP BY a", {"1,5", "2,5", "3,1"}},
      {"SELECT a, MAX(b), MIN(b) FROM C GROUP BY a HAVING MAX(b) < 5", {"3,1,1"}},
      {"SELECT a, AVG(b) FROM C GROUP BY a HAVING SUM(b) > 20", {}},
      {"SELECT a, COUNT(*), SUM(b) FROM C GROUP BY a HAVING COUNT(*) > 1", {"2,2,5"}},
      {"SELECT a, SUM(b) FROM C GROUP BY a HAVING COUNT(*) < 2", {"1,5", "3,1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Sorted(Rows(c.text)), c.rows);
  }
}

// Groups ordered by their keys, either way, come in that order with their own folds.
TEST_P(FeatureTableTest, GroupsOrderedByTheirKeysComeInThatOrder) {
  EXPECT_EQ(Rows("SELECT a, COUNT(*), SUM(b) FROM C GROUP BY a ORDER BY a DESC"),
            (std::vector<std::string>{"3,1,1", "2,2,5", "1,1,5"}));
  EXPECT_EQ(Rows("SELECT a, MIN(b) FROM C GROUP BY a ORDER BY a"), (std::vector<std::string>{"1,5", "2,5", "3,1"}));
  EXPECT_EQ(Rows("SELECT a, COUNT(*) FROM C GROUP BY a HAVING SUM(b) > 4 ORDER BY a DESC"),
            (std::vector<std::string>{"2,2", "1,1"}));
}

// An IN list nests an OR per item; the longest one the client sends (its constants
// and compared values fill the request's registers) runs on the server.
TEST_P(FeatureTableTest, TheLongestInListTheClientSendsRunsOnTheServer) {
  std::string text = "SELECT a FROM C WHERE b IN (";
  for (int item = 0; item < 127; ++item) text += (item == 0 ? "" : ",") + std::to_string(item == 100 ? 1 : 6 + item);
  EXPECT_EQ(Rows((text + ")").c_str()), std::vector<std::string>{"3"});
  // One item more passes the request's registers: refused with the statement's own text.
  KvStatus st = 0;
  Rows((text + ",999)").c_str(), &st);
  EXPECT_TRUE(FailsWith(st, STS_KORVANE_STMT_TOO_COMPLEX, "statement too complex")) << KvError();
}

// Paths through r: the first three objects of C lead to objects of E whose x is 10, 20
// and 20; the fourth leads nowhere.
TEST_P(FeatureTableTest, PathsAndAggregatesOverThem) {
  KvOid e[2] = {};
  int32_t xs[2] = {10, 20};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(KvCtxCreateObject(ctx_, &e[i], "E"), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxSetValue(ctx_, e[i], "x", KV_INTEGER, &xs[i], 0), STS_KORVANE_SUCCESS) << KvError();
  }
  const KvOid targets[] = {e[0], e[1], e[1]};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(KvCtxAddSuccessor(ctx_, objects_[i], "r", targets[i], KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
  }
  const struct {
    const char* text;
    std::vector<std::string> rows;
  } cases[] = {
      {"SELECT a FROM C x WHERE x.r.x = 20", {"2", "3"}},
      {"SELECT a FROM C x WHERE x.r.x > 10 AND a < 3", {"2"}},
      // An aggregate alone folds what the path reaches from every row; beside a column it
      // folds the row's own successors.
      {"SELECT SUM(x.r.x) FROM C x", {"50"}},
      {"SELECT AVG(x.r.x) FROM C x", {"16.666667"}},
      {"SELECT a, SUM(x.r.x) FROM C x WHERE b = 5", {"1,10", "2,20"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Sorted(Rows(c.text)), c.rows);
  }
}

// SELECTION(path) collects every object the whole path reaches from the row's object,
// its last step included: the first object of C leads to e0, the second to e0 and e1.
TEST_P(FeatureTableTest, SelectionsOfPathsHoldTheWholePath) {
  KvOid e[2] = {};
  ASSERT_NO_FATAL_FAILURE(LinkTwoEs(e));
  const struct {
    const char* text;
    std::vector<std::string> rows;
  } cases[] = {
      {"SELECT x FROM E y WHERE ANY y.s.r IN SELECTION(y.s.r)", {"10", "20"}},
      {"SELECT a FROM C y WHERE ANY y.r.s IN SELECTION(y.r.s)", {"1", "2"}},
      {"SELECT a FROM C y WHERE ALL y.r.s.r IN SELECTION(y.r.s.r)", {"1", "2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Sorted(Rows(c.text)), c.rows);
  }
}

// A relationship against a list of objects: IN (some of its objects in the list), NOT
// IN and NOT ANY (none), ANY, ALL (every one, also of none) and NOT ALL (some not in it).
// The first object of C leads to e0, the second to e0 and e1, the others nowhere; S1
// holds e0.
TEST_P(FeatureTableTest, RelationshipsAgainstAList) {
  KvOid e[2] = {};
  ASSERT_NO_FATAL_FAILURE(LinkTwoEs(e));
  KvStatus st = 0;
  Rows("SELECT REF(E) FROM E WHERE x = 10 INTO S1", &st);
  ASSERT_EQ(st, STS_KORVANE_SUCCESS) << KvError();
  const struct {
    const char* text;
    std::vector<std::string> rows;
  } cases[] = {
      {"SELECT a FROM C y WHERE y.r IN S1", {"1", "2"}},
      {"SELECT a FROM C y WHERE y.r NOT IN S1", {"2", "3"}},
      {"SELECT a FROM C y WHERE ANY y.r IN S1", {"1", "2"}},
      {"SELECT a FROM C y WHERE NOT ANY y.r IN S1", {"2", "3"}},
      {"SELECT a FROM C y WHERE ALL y.r IN S1", {"1", "2", "3"}},
      {"SELECT a FROM C y WHERE NOT ALL y.r IN S1", {"2"}},
      {"SELECT x FROM E y WHERE NOT ALL y.s.r IN SELECTION(y.s.r)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Sorted(Rows(c.text)), c.rows);
  }
  // A selection expression after a plain IN is no expression: the quantified form reads it.
  Rows("SELECT x FROM E y WHERE y.s.r IN SELECTION(y.s.r)", &st);
  EXPECT_EQ(st, STS_KORVANE_SYNTAX_ERROR);
  EXPECT_NE(std::string(KvError()).find("KORVANE SQL syntax error"), std::string::npos) << KvError();
}

// Statements around the plans: a second aggregate is refused before anything is sent;
// INSERT creates without a plan; SET MEMORY_QUOTA runs a plan of its own; a selection
// made by INTO is a FROM source.
TEST_P(FeatureTableTest, StatementsAroundThePlans) {
  KvStatus st = 0;
  Rows("SELECT MIN(a), MAX(b) FROM C", &st);
  EXPECT_EQ(st, STS_KORVANE_STMT_TOO_COMPLEX);
  Rows("INSERT INTO C (a) VALUES (7)", &st);
  ASSERT_EQ(st, STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(Rows("SELECT a FROM C WHERE a > 3"), std::vector<std::string>{"7"});
  Rows("SET MEMORY_QUOTA 100", &st);
  EXPECT_EQ(st, STS_KORVANE_SUCCESS) << KvError();
  Rows("SELECT REF(C) FROM C WHERE b = 5 INTO S1", &st);
  ASSERT_EQ(st, STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(Sorted(Rows("SELECT a FROM S1")), (std::vector<std::string>{"1", "2"}));
}

// Two named versions: between them "abc" is updated, "abd" deleted and "new" inserted.
// Read in the earlier version, DELETED and UPDATED BEFORE name what the later one (or the
// newest state) no longer has or has changed; read in the later version, INSERTED and
// UPDATED AFTER name what the earlier one did not have or had otherwise. A version on the
// wrong side of the one read passes nothing.
TEST_P(FeatureTableTest, TransitionTablesCompareTwoVersions) {
  char* first = nullptr;
  ASSERT_EQ(KvCtxCommitTransaction(ctx_, "VA", &first), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  int32_t a = 100;
  ASSERT_EQ(KvCtxSetValue(ctx_, objects_[0], "a", KV_INTEGER, &a, 0), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxRemoveObject(ctx_, objects_[1]), STS_KORVANE_SUCCESS) << KvError();
  KvOid made = 0;
  ASSERT_EQ(KvCtxCreateObject(ctx_, &made, "C"), STS_KORVANE_SUCCESS) << KvError();
  a = 9;
  ASSERT_EQ(KvCtxSetValue(ctx_, made, "a", KV_INTEGER, &a, 0), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxSetValue(ctx_, made, "name", KV_STRING, const_cast<char*>("new"), 0), STS_KORVANE_SUCCESS)
      << KvError();
  char* second = nullptr;
  ASSERT_EQ(KvCtxCommitTransaction(ctx_, "VB", &second), STS_KORVANE_SUCCESS) << KvError();
  const std::string earlier(first), later(second);
  KvMFree(first);
  KvMFree(second);
  const struct {
    const std::string& read_in;
    std::string text;
    std::vector<std::string> rows;
  } cases[] = {
      {earlier, "SELECT name FROM DELETED(C, BEFORE " + later + ")", {"abd"}},
      {earlier, "SELECT name, a FROM UPDATED(C, BEFORE " + later + ")", {"abc,1"}},
      {earlier, "SELECT name FROM DELETED(C, BEFORE CURRENT)", {"abd"}},
      {earlier, "SELECT name, a FROM UPDATED(C, BEFORE CURRENT)", {"abc,1"}},
      {earlier, "SELECT name FROM UPDATED(C, BEFORE " + later + ") WHERE a > 1", {}},
      {earlier, "SELECT name FROM INSERTED(C, AFTER " + later + ")", {}},
      {later, "SELECT name FROM INSERTED(C, AFTER " + earlier + ")", {"new"}},
      {later, "SELECT name, a FROM UPDATED(C, AFTER " + earlier + ")", {"abc,100"}},
      {later, "SELECT COUNT(*) FROM UPDATED(C, AFTER " + earlier + ") WHERE a > 50", {"1"}},
      {later, "SELECT name FROM DELETED(C, BEFORE " + earlier + ")", {}},
      {later, "SELECT name FROM UPDATED(C, BEFORE CURRENT)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.read_in + ": " + c.text);
    ASSERT_EQ(KvCtxStartVersionAccess(ctx_, c.read_in.c_str()), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(Sorted(Rows(c.text.c_str())), c.rows);
    ASSERT_EQ(KvCtxEndVersionAccess(ctx_), STS_KORVANE_SUCCESS) << KvError();
  }
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, FeatureTableTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Foreign" : "Native"; });

// The same objects with an index on a (descending, which the key range must respect) and
// an entry-point dictionary on name: the scans they allow give the rows plain scans give.
class IndexedFeatureTableTest : public FeatureTableTest {
 protected:
  void ExtraSchema() override {
    int32_t no = 0;
    EXPECT_EQ(KvCtxSetValue(ctx_, a_, "KvNullable", KV_BOOLEAN, &no, 0), STS_KORVANE_SUCCESS) << KvError();
    const KvOid by_a = NewNamed("KvIndex", "by_a");
    int32_t descending = 0;
    EXPECT_EQ(KvCtxSetValue(ctx_, by_a, "KvCriteriaOrder", KV_INTEGER_LIST, &descending, 1, KvSize{1}),
              STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvCtxAddSuccessor(ctx_, by_a, "KvCriteria", a_, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
    EXPECT_EQ(KvCtxAddSuccessor(ctx_, by_a, "KvClasses", c_, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
    const KvOid names = NewNamed("KvEntryPointDictionary", "names");
    EXPECT_EQ(KvCtxAddSuccessor(ctx_, names, "KvEntryPointOf", name_, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
  }
};

TEST_P(IndexedFeatureTableTest, IndexAndDictionaryScans) {
  const struct {
    const char* text;
    std::vector<std::string> rows;
  } cases[] = {
      {"SELECT name FROM C WHERE a = 2", {"Ab", "abd"}},
      {"SELECT name FROM C WHERE a BETWEEN 2 AND 3", {"Ab", "abd", "x"}},
      {"SELECT name FROM C WHERE a > 1 AND a > 2", {"x"}},
      {"SELECT name FROM C WHERE a < 2", {"abc"}},
      {"SELECT name FROM C WHERE a <= 2.5 AND a > 1.5", {"Ab", "abd"}},
      {"SELECT a FROM C WHERE ENTRY_POINT(names) = 'x'", {"3"}},
      {"SELECT a FROM C WHERE ENTRY_POINT(names) <> 'x'", {"1", "2", "2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Sorted(Rows(c.text)), c.rows);
  }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, IndexedFeatureTableTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Foreign" : "Native"; });

}  // namespace
}  // namespace kvtest

#endif  // KVS_PROGRAM_PATH

// Data changes and queries inside compound statements, parsed against a development
// server's schema and read through the operator dump: the assignment forms of
// relationships, the conversions of assigned values, index and dictionary upkeep, DELETE
// over a class with subclasses, SELECT INTO and FOR loops.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ddl_test_support.h"
#include "kvobjects/statement.h"
#include "kvsql/method_plans.h"
#include "kvsql/parsedriver.h"
#include "kvsql/plangen.h"

#ifdef KVS_PROGRAM_PATH

namespace {

class MethodDmlPlanTest : public kvtest::DdlTest {
 protected:
  void TearDown() override {
    Drop();
    DdlTest::TearDown();
  }
  void Drop() {
    SqlPlanLink::destroyList(plan_);
    plan_ = nullptr;
    SqlValue::destroyChain(constants_);
    constants_ = nullptr;
    sqlContextFree(ctx_sql_);
    ctx_sql_ = nullptr;
    if (record_ != nullptr) record_->Free();
    record_ = nullptr;
  }

  void SetUpSchema() {
    ASSERT_TRUE(Run({"CREATE TABLE Node (n INTEGER NOT NULL, d DOUBLE, l LONG, x NUMERIC(10,2), name VARCHAR(20) NOT NULL, "
                     "peers REFERENCES (Node) INVERSE Node.back, back REFERENCES (Node) INVERSE Node.peers, "
                     "tags RELATIONSHIP SET (Node) CARDINALITY (1, 3))",
                     "CREATE TABLE Leaf UNDER Node (f INTEGER)", "CREATE TABLE Twig UNDER Node (g INTEGER)",
                     "CREATE INDEX by_n ON Node (n)", "CREATE ENTRY_POINT DICTIONARY names ON Node (name)",
                     "COMMIT"}));
    ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
    node_ = Class("Node");
    peers_ = Relationship("Node", "peers");
    back_ = Relationship("Node", "back");
    tags_ = Relationship("Node", "tags");
    leaf_ = Class("Leaf");
    twig_ = Class("Twig");
    n_ = Attribute("Node", "n");
    name_ = Attribute("Node", "name");
    KvSize count = 1;
    ASSERT_EQ(KvCtxGetSuccessors(ctx_, &count, &index_, n_, "KvCriterionOf"), STS_KORVANE_SUCCESS) << KvError();
    count = 1;
    ASSERT_EQ(KvCtxGetSuccessors(ctx_, &count, &dictionary_, name_, "KvEntryPoint"), STS_KORVANE_SUCCESS)
        << KvError();
  }

  // Parses a block and builds its plan (nothing runs).
  KvStatus Build(const std::string& text) {
    Drop();
    record_ = KvCtxNewStatement(ctx_, 0, KvStatement::kSqlStatement, 1);
    ctx_sql_ = sqlContextNew();
    sqlContextSetStatement(ctx_sql_, record_);
    int column = 0;
    int line = 1;
    int end = 0;
    KvStatus st = sqlParseStatement(ctx_sql_, text.c_str(), &column, &line, &end);
    if (st == STS_KORVANE_SUCCESS) st = sqlCompileMethodPlan(ctx_sql_, record_, &plan_, &constants_);
    return st;
  }
  // The plan's dump.
  std::string Plan(const std::string& text) {
    const KvStatus st = Build(text);
    if (st != STS_KORVANE_SUCCESS) {
      ADD_FAILURE() << text << ": 0x" << std::hex << st << " " << KvError();
      return {};
    }
    return sqlDumpPlanList(plan_);
  }

  // The dump's lines that begin (after indentation) with `opcode` and a blank.
  static std::vector<std::string> Lines(const std::string& dump, const std::string& opcode) {
    std::vector<std::string> found;
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);) {
      const size_t start = line.find_first_not_of(' ');
      if (start != std::string::npos && line.compare(start, opcode.size() + 1, opcode + " ") == 0) {
        found.push_back(line.substr(start));
      }
    }
    return found;
  }

  KvOid node_ = 0, peers_ = 0, back_ = 0, tags_ = 0, leaf_ = 0, twig_ = 0, n_ = 0, name_ = 0;
  KvOid index_ = 0, dictionary_ = 0;
  KvStatement* record_ = nullptr;
  SqlStatementContext* ctx_sql_ = nullptr;
  SqlPlanLink* plan_ = nullptr;
  SqlValue* constants_ = nullptr;
};

std::string N(KvOid oid) { return std::to_string(oid); }

// Each form of value given to a relationship chooses its assignment instruction; the
// instruction carries the inverse and both cardinalities.
TEST_F(MethodDmlPlanTest, RelationshipAssignmentFormsChooseTheirInstruction) {
  ASSERT_NO_FATAL_FAILURE(SetUpSchema());
  const std::string tail = " inverse " + N(back_) + " w 0 -1 0 -1 b 0 0 0 0";
  const std::string head = "BEGIN DECLARE s SELECTION(Node); UPDATE Node SET peers = ";
  struct Case {
    const char* value;
    std::string line;
  };
  const Case cases[] = {
      // The items after peers are the value: s.
      {"SELECTION(peers, s)", "131 o0 prop " + N(peers_) + " = v1" + tail},
      // The items before peers.
      {"SELECTION(s, peers)", "132 o0 prop " + N(peers_) + " = v1" + tail},
      // Before and after: two values.
      {"SELECTION(s, peers, s)", "133 o0 prop " + N(peers_) + " = v1 v1" + tail},
      {"SELECTION(peers EXCEPT s)", "134 o0 prop " + N(peers_) + " = v1" + tail},
      // The empty list made for SELECTION() (v2 is the source's result register).
      {"SELECTION()", "135 o0 prop " + N(peers_) + " = v3" + tail},
      {"s", "136 o0 prop " + N(peers_) + " = v1" + tail},
  };
  for (const Case& c : cases) {
    const std::string dump = Plan(head + c.value + "; END");
    std::vector<std::string> found;
    for (const char* opcode : {"131", "132", "133", "134", "135", "136"}) {
      for (const std::string& line : Lines(dump, opcode)) found.push_back(line);
    }
    EXPECT_EQ(found, std::vector<std::string>{c.line}) << c.value << "\n" << dump;
  }
  // The whole plan of the first form: the result register, the scan of every Node and
  // the assignment after it.
  EXPECT_EQ(Plan(head + "SELECTION(peers, s); END"),
            "97\n  -\n  118 (-1, 2, 0)\n  44 limit 0 offset 0\n  2 o0 class " + N(node_) + "\n  " + cases[0].line +
                "\n");
}

// An integer given to a DOUBLE becomes a double, a double given to a LONG a long, any
// other value given to a NUMERIC a numeric of its precision and scale; NULL stays. The
// assigned indexed attribute gets its key kept.
TEST_F(MethodDmlPlanTest, AssignedValuesAreConvertedToTheAttributesTypes) {
  ASSERT_NO_FATAL_FAILURE(SetUpSchema());
  const KvOid d = Attribute("Node", "d");
  const KvOid l = Attribute("Node", "l");
  const KvOid x = Attribute("Node", "x");
  EXPECT_EQ(Plan("BEGIN UPDATE Node SET d = 1, l = 2.5, x = 3, n = NULL WHERE n > 1; END"),
            "97\n  -\n"
            "  118 (-1, 1, 0)\n"
            "  26 v3 shared\n  26 v5\n  26 v7\n  26 v9\n"
            "  44 limit 0 offset 0\n"
            "  71 v4 = v3 to 18\n"
            "  71 v6 = v5 to 50\n"
            "  71 v8 = v7 to 54\n"
            "  28 o0 index " + N(index_) + " class " + N(node_) + " [3 v3, 6 v-1]\n"
            "    2 o0 class " + N(node_) + "\n"
            "    23 o0 attr " + N(n_) + " -> v2\n"
            "    14 v2 v3\n"
            "  130 o0 prop " + N(d) + " = v4 w 0 0 0 0 b 18 0 0 1\n"
            "  130 o0 prop " + N(l) + " = v6 w 0 0 0 0 b 50 0 0 1\n"
            "  130 o0 prop " + N(x) + " = v8 w 0 0 0 0 b 54 10 2 1\n"
            "  130 o0 prop " + N(n_) + " = v9 w 0 0 0 0 b 46 0 0 1\n"
            "  140 o0 index " + N(index_) + " on " + N(n_) + "\n"
            "  143 (0, 0, 0)\n");
  // A value of the attribute's own type, or of its family, is given as it is.
  const std::string same = Plan("BEGIN UPDATE Node SET d = d, l = n, x = 3.25; END");
  EXPECT_TRUE(Lines(same, "71").empty()) << same;
}

// DELETE FROM a class with two subclasses: one delete list per class, each over that
// class's own instances, with its index keys and dictionary entries dropped.
TEST_F(MethodDmlPlanTest, DeleteOverTwoSubclassesGivesThreeDeleteLists) {
  ASSERT_NO_FATAL_FAILURE(SetUpSchema());
  const auto list = [&](KvOid class_oid, int32_t result, const std::string& constant, int32_t value) {
    return "    -\n"
           "    118 (-1, " + std::to_string(result) + ", 0)\n"
           "    26 v3" + constant + "\n"
           "    44 limit 0 offset 0\n"
           "    28 o0 index " + N(index_) + " class " + N(class_oid) + " [2 v3, 4 v3]\n"
           "      2 o0 class " + N(class_oid) + " only\n"
           "      23 o0 attr " + N(n_) + " -> v" + std::to_string(value) + "\n"
           "      10 v" + std::to_string(value) + " v3\n"
           "    142 o0 index " + N(index_) + " on " + N(n_) + "\n"
           "    139 o0 attr " + N(name_) + " dict " + N(dictionary_) + " type 14 kind 0\n"
           "    39 (0, -1, -1) class " + N(class_oid) + "\n";
  };
  EXPECT_EQ(Plan("BEGIN DELETE FROM Node WHERE n = 1; END"),
            "97\n  -\n  97\n" + list(node_, 1, "", 2) + list(leaf_, 5, " shared", 6) + list(twig_, 8, " shared", 9));
  // ONLY: the class's own instances, one list.
  const std::string only = Plan("BEGIN DELETE FROM ONLY Node WHERE n = 1; END");
  EXPECT_EQ(Lines(only, "39"), std::vector<std::string>{"39 (0, -1, -1) class " + N(node_)}) << only;
}

// A block holds 128 statement lists: a class with 127 subclasses still gets one delete
// list per class, one with 130 subclasses is refused (never deleted through one list).
TEST_F(MethodDmlPlanTest, DeleteOverMoreSubclassesThanABlockHoldsIsRefused) {
  ASSERT_TRUE(Run({"CREATE TABLE Root (n INTEGER)"}));
  const auto add_subclasses = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      ASSERT_TRUE(Run({"CREATE TABLE Sub" + std::to_string(i) + " UNDER Root (f INTEGER)"}));
    }
    ASSERT_TRUE(Run({"COMMIT"}));
  };
  ASSERT_NO_FATAL_FAILURE(add_subclasses(0, 127));
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  const std::string fits = Plan("BEGIN DELETE FROM Root; END");
  EXPECT_EQ(Lines(fits, "39").size(), 128u);
  ASSERT_EQ(KvCtxAbortTransaction(ctx_), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_NO_FATAL_FAILURE(add_subclasses(127, 130));
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(Build("BEGIN DELETE FROM Root; END"), STS_KORVANE_STMT_TOO_COMPLEX) << sqlDumpPlanList(plan_);
  EXPECT_NE(std::string(KvError()).find("too many statements in a block"), std::string::npos) << KvError();
  // ONLY deletes the class's own instances: one list, whatever its subclasses.
  EXPECT_EQ(Lines(Plan("BEGIN DELETE FROM ONLY Root; END"), "39").size(), 1u);
}

// INSERT creates the object with the relationships it must fill, assigns, and adds the
// keys and dictionary entries of every attribute.
TEST_F(MethodDmlPlanTest, InsertCreatesKeysAndChecksCardinality) {
  ASSERT_NO_FATAL_FAILURE(SetUpSchema());
  EXPECT_EQ(Plan("BEGIN INSERT INTO Node (n, name) VALUES (1, 'a'); END"),
            "97\n  -\n"
            "  38 (0, -1, -1) e " + N(node_) + " [" + N(tags_) + " 1 3]\n"
            "  26 v1\n  26 v2\n"
            "  130 o0 prop " + N(n_) + " = v1 w 0 0 0 0 b 46 0 0 1\n"
            "  130 o0 prop " + N(name_) + " = v2 w 20 0 0 0 b 14 0 0 1\n"
            "  141 o0 index " + N(index_) + " on " + N(n_) + "\n"
            "  138 o0 attr " + N(name_) + " dict " + N(dictionary_) + " type 14 kind 0\n"
            "  143 (0, 0, 0)\n");
  // Filling the relationship leaves nothing to check.
  const std::string filled =
      Plan("BEGIN DECLARE s SELECTION(Node); INSERT INTO Node (n, name, tags) VALUES (1, 'a', s); END");
  EXPECT_EQ(Lines(filled, "38"), std::vector<std::string>{"38 (0, -1, -1) e " + N(node_)}) << filled;
}

// SELECT INTO: the query's rows collected, then one list per variable reading its item
// from the row (111), or the aggregate's value (112 naming the aggregate and its register).
TEST_F(MethodDmlPlanTest, SelectIntoReadsEachItemIntoItsVariable) {
  ASSERT_NO_FATAL_FAILURE(SetUpSchema());
  const KvOid l = Attribute("Node", "l");
  EXPECT_EQ(Plan("BEGIN DECLARE i INTEGER; DECLARE j INTEGER; SELECT n, l INTO i, j FROM Node WHERE n = 3; END"),
            "97\n  -\n  97\n    -\n"
            "    118 (-1, 3, 1)\n"
            "    26 v5\n"
            "    44 limit 0 offset 0\n"
            "    28 o0 index " + N(index_) + " class " + N(node_) + " [2 v5, 4 v5]\n"
            "      2 o0 class " + N(node_) + "\n"
            "      23 o0 attr " + N(n_) + " -> v4\n"
            "      10 v4 v5\n"
            "    114 (0, 3, 1)\n"
            "    -\n    111 (0, 3, -1)\n    23 o0 attr " + N(n_) + " -> v7\n    92 v7 -> v1\n"
            "    -\n    111 (0, 3, -1)\n    23 o0 attr " + N(l) + " -> v8\n    92 v8 -> v2\n"
            // The LONG l in the INTEGER j: a list of its own casts the variable in place.
            "    -\n    71 v9 = v2 to 46\n    92 v9 -> v2\n");
  const std::string aggregates =
      Plan("BEGIN DECLARE i INTEGER; DECLARE j INTEGER; SELECT MIN(n), MAX(n) INTO i, j FROM Node; END");
  EXPECT_EQ(Lines(aggregates, "112"), (std::vector<std::string>{"112 (0, 3, 74) d 8", "112 (0, 3, 75) d 11"}))
      << aggregates;
  // Each 112 list ends in its copy (the server fills the variable there), the cast after.
  EXPECT_EQ(Lines(aggregates, "92"),
            (std::vector<std::string>{"92 v8 -> v1", "92 v10 -> v1", "92 v11 -> v2", "92 v13 -> v2"}))
      << aggregates;
  // ORDER BY and LIMIT: the sort keys and the loop limit between the rows and the items.
  const std::string ordered = Plan("BEGIN DECLARE i INTEGER; SELECT n INTO i FROM Node ORDER BY n LIMIT 1; END");
  EXPECT_NE(ordered.find("    114 (0, 2, 1)\n    -\n    88 attr " + N(n_) + " asc -> v2\n    -\n    43 (-1, 2, 1)\n"
                         "    -\n    111 (0, 2, -1)\n"),
            std::string::npos)
      << ordered;
}

// FOR over a query that binds its row: the rows, 116, then the body with the row's
// object copied into the loop variable. Sort keys make the rows be collected first and
// walked by 117, which carries the loop's label.
TEST_F(MethodDmlPlanTest, ForLoopRunsItsBodyPerRow) {
  ASSERT_NO_FATAL_FAILURE(SetUpSchema());
  EXPECT_EQ(Plan("BEGIN DECLARE i INTEGER; FOR r AS SELECT n FROM Node DO SET i = r.n; END FOR; END"),
            "97\n  -\n"
            "  118 (-1, 3, 1)\n"
            "  44 limit 0 offset 0\n"
            "  2 o0 class " + N(node_) + "\n"
            "  116 (0, -1, -1)\n"
            "  97\n    -\n    95 v0 -> v2\n    -\n    23 o2 attr " + N(n_) + " -> v4\n    92 v4 -> v1\n");
  // The sum of the INTEGER i is cast back to an INTEGER (71) before the copy.
  EXPECT_EQ(Plan("BEGIN DECLARE i INTEGER; l: FOR r AS SELECT n FROM Node ORDER BY n DO SET i = i + 1; LEAVE l; "
                 "END FOR l; END"),
            "97\n  -\n"
            "  118 (-1, 9, 0)\n"
            "  101 (-1, -1, 1)\n"
            "  97\n"
            "    -\n    118 (-1, 3, 1)\n    44 limit 0 offset 0\n    2 o0 class " + N(node_) + "\n    114 (0, 9, 0)\n"
            "    -\n    88 attr " + N(n_) + " asc -> v9\n"
            "    -\n    117 (0, 9, 1)\n"
            "    97\n"
            "      -\n      95 v0 -> v2\n"
            "      -\n      26 v6\n      22 v7 = v1 op0 v6\n      71 v8 = v7 to 46\n      92 v8 -> v1\n"
            "      -\n      100 (-1, -1, 1)\n");
}

// A method that RETURNS TABLE: its last SELECT must give the declared columns.
TEST_F(MethodDmlPlanTest, TableResultMustMatchTheDeclaredColumns) {
  ASSERT_NO_FATAL_FAILURE(SetUpSchema());
  // Methods are created in the schema's own mode, not in the transaction the plans use.
  ASSERT_EQ(KvCtxAbortTransaction(ctx_), STS_KORVANE_SUCCESS) << KvError();
  const std::string head = "CREATE STATIC METHOD t() RETURNS TABLE (a INTEGER, b STRING) FOR Node BEGIN ";
  EXPECT_EQ(Exec(head + "SELECT n, name FROM Node WHERE n > 1; END"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(Exec("CREATE STATIC METHOD u() RETURNS TABLE (a INTEGER, b STRING) FOR Node BEGIN "
                 "SELECT name, n FROM Node; END"),
            STS_KORVANE_INVALID_RETURN_TYPE)
      << KvError();
  EXPECT_NE(std::string(KvError()).find("KORVANE SQL return type does not match"), std::string::npos) << KvError();

  // A CALL of the method gets one column record per declared column, named as declared.
  ASSERT_TRUE(Run({"COMMIT"}));
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  record_ = KvCtxNewStatement(ctx_, 0, KvStatement::kSqlStatement, 1);
  ctx_sql_ = sqlContextNew();
  sqlContextSetStatement(ctx_sql_, record_);
  int column = 0;
  int line = 1;
  int end = 0;
  ASSERT_EQ(sqlParseStatement(ctx_sql_, "CALL Node::t()", &column, &line, &end), STS_KORVANE_SUCCESS) << KvError();
  SqlColumn* columns = nullptr;
  int32_t count = 0;
  ASSERT_EQ(sqlCompileMethodPlan(ctx_sql_, record_, &plan_, &constants_, &columns, &count), STS_KORVANE_SUCCESS)
      << KvError();
  ASSERT_EQ(count, 2);
  std::vector<std::string> found;
  for (int32_t i = 0; i < count; ++i) {
    found.push_back(std::to_string(columns[i].type.type) + " " + sqlDumpPlanList(columns[i].list) +
                    columns[i].list->op->text());
  }
  sqlPlanFreeColumns(columns);
  EXPECT_EQ(found, (std::vector<std::string>{"46 26 v0\na", std::to_string(KV_STRING) + " 26 v0\nb"}));
}

// Calls whose receiver is not a plain variable: a relationship used as a method reads the
// n-th successor (145); a call on the end of a navigation path targets the object
// register the path reaches (target kind 2).
TEST_F(MethodDmlPlanTest, CallsOnRelationshipsAndPaths) {
  ASSERT_NO_FATAL_FAILURE(SetUpSchema());
  ASSERT_EQ(KvCtxAbortTransaction(ctx_), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_TRUE(Run({"CREATE METHOD m(v INTEGER) RETURNS INTEGER FOR Node BEGIN RETURN v; END", "COMMIT"}));
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  KvOid m = 0;
  for (KvOid method : Successors(node_, "KvMethods")) m = method;
  ASSERT_NE(m, 0u);
  // y is register 1 (an object value), the position 2 register 3.
  EXPECT_EQ(Plan("BEGIN DECLARE y Node; DECLARE z Node; SET z = y.peers(2); END"),
            "97\n  -\n  26 v3\n  145 o1 attr " + N(peers_) + " -> v4 at v3\n  92 v4 -> v2\n");
  // back.m(1) of each Node: the navigation to o1, then the call on it.
  const std::string navigated = Plan("BEGIN DECLARE i INTEGER; SELECT n INTO i FROM Node WHERE back.m(1) = 2; END");
  EXPECT_NE(navigated.find("    4 o0 -> o1 rel " + N(back_) + "\n    123 kind 2 target 1 method " + N(m) + " -> v4\n"),
            std::string::npos)
      << navigated;
  // y.back.m(1): the successor read from y's value (40) is the call's target register.
  EXPECT_EQ(Plan("BEGIN DECLARE y Node; DECLARE i INTEGER; SET i = y.back.m(1); END"),
            "97\n  -\n  40 o1 attr " + N(back_) + " -> v3\n  26 v5\n  123 kind 3 target 3 method " + N(m) +
                " -> v4\n  92 v4 -> v2\n");
  // (x AS C).m(1): the object taken as a C (128, with C's classes) is the call's target.
  EXPECT_EQ(Plan("BEGIN DECLARE y Node; DECLARE i INTEGER; SET i = (y.back(1) AS Node).m(1); END"),
            "97\n  -\n  26 v4\n  145 o1 attr " + N(back_) + " -> v5 at v4\n  128 v3 = v5\n  26 v4 shared\n"
            "  123 kind 3 target 3 method " + N(m) + " -> v6\n  92 v6 -> v2\n");
  // Outside a method, SELF.m(1) in a query calls the method on the query's row.
  const std::string own = Plan("BEGIN DECLARE i INTEGER; SELECT n INTO i FROM Node WHERE SELF.m(1) = 2; END");
  EXPECT_EQ(Lines(own, "123"), std::vector<std::string>{"123 kind 2 target 0 method " + N(m) + " -> v3"}) << own;
  // A call on a FOR row targets the row itself.
  const std::string row = Plan("BEGIN DECLARE i INTEGER; FOR r AS SELECT * FROM Node DO SET i = r.m(1); END FOR; END");
  EXPECT_EQ(Lines(row, "123"), std::vector<std::string>{"123 kind 2 target 0 method " + N(m) + " -> v4"}) << row;
}

}  // namespace

#endif  // KVS_PROGRAM_PATH

// Expressions, functions, paths, select lists, search conditions and the aggregate
// checks, compiled against a development server's schema: class C (integers a and b, a
// string name, an integer list l, a timestamp t, a date d, an interval iv), its subclass
// D, class E (integer x) with C.r to E and its inverse E.s, and a second relationship
// C.r2 to E (inverse E.s2).
#include <gtest/gtest.h>
#include <pthread.h>

#include <deque>
#include <string>

#include "korvane.h"
#include "kvobjects/statement.h"
#include "kvsql/aggregates.h"
#include "kvsql/conditions.h"
#include "kvsql/expressions.h"
#include "kvsql/parsedriver.h"
#include "kvsql/query.h"
#include "kvsql/sqlactions.h"
#include "kvsql/sqlerrors.h"
#include "live_api_fixture.h"

#ifdef KVS_PROGRAM_PATH

namespace {

// Statements are compiled here but not run, and the tests read what the compiler left behind: a
// status, a message, a statement type and the node tree hanging from the context. The fixture
// creates the classes in SetUp, Compile parses one text into a fresh context and record, and the
// result comes back as this struct. Its pointers are plain copies that the fixture frees in
// TearDown, so they must not be kept past the test. Most checks compare text dumps of the tree,
// which makes them depend on operand order and on the column and range numbers in the dump.
struct Compiled {
  KvStatus status = STS_KORVANE_SUCCESS;
  std::string error;
  int32_t type = 0;
  SqlStatementContext* ctx = nullptr;
  KvStatement* record = nullptr;

  // Null when the context holds no query. item() and items() follow the result unchecked, so a
  // test asserts the compile status before it calls them.
  SqlQueryPart* part() const { return ctx->query != nullptr ? ctx->query->first_part : nullptr; }
  // Walks n links from the first select item and yields null past the end, which lets a caller
  // loop until null instead of knowing the count.
  SqlNode* item(int n = 0) const {
    SqlValueItem* cell = part()->items;
    while (n-- > 0 && cell != nullptr) cell = cell->next;
    return cell != nullptr ? static_cast<SqlNode*>(cell->item) : nullptr;
  }
  std::string items() const {
    std::string out;
    for (SqlValueItem* cell = part()->items; cell != nullptr; cell = cell->next) {
      out += (out.empty() ? "" : " | ") + sqlDumpNode(static_cast<SqlNode*>(cell->item));
    }
    return out;
  }
  // Cuts the search condition out of the whole query dump; a dump without a where line gives an
  // empty string.
  std::string where() const {
    const std::string dump = sqlDumpQuery(ctx);
    const size_t at = dump.find("  where ");
    // The marker is 8 characters long, two spaces, five letters and a space, so the text starts at
    // at + 8 and runs to the newline. Without a newline, find returns npos, the length stays huge
    // and substr clamps it to the end of the dump.
    return at == std::string::npos ? "" : dump.substr(at + 8, dump.find('\n', at) - at - 8);
  }
};

// Each test gets its schema from SetUp, and every statement compiled through Compile stays alive
// until TearDown, so the trees of several statements can be read side by side.
class ExpressionsTest : public kvtest::LiveApiTest {
 protected:
  void SetUp() override {
    LiveApiTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // tested here before the schema is touched.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(InSchemaTransaction([&] {
      const KvOid c = NewNamed("KvClass", "C");
      const KvOid d = NewNamed("KvClass", "D");
      const KvOid e = NewNamed("KvClass", "E");
      EXPECT_EQ(KvCtxAddSuccessor(ctx_, d, "KvSuperclasses", c, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
      // One type object serves a, b and x; the other attributes get a type of their own.
      const KvOid integer = NewType(KV_INTEGER);
      AddAttribute(c, "a", integer);
      AddAttribute(c, "b", integer);
      AddAttribute(c, "name", NewType(KV_STRING));
      AddAttribute(c, "l", NewType(KV_INTEGER_LIST));
      AddAttribute(c, "t", NewType(KV_TIMESTAMP));
      AddAttribute(c, "d", NewType(KV_DATE));
      AddAttribute(c, "iv", NewType(KV_INTERVAL));
      AddAttribute(e, "x", integer);
      const KvOid r = AddRelationship(c, "r", e);
      const KvOid s = AddRelationship(e, "s", c);
      // Both relationships must exist before they can be paired. The inverse is set from the C
      // side only, here and for r2 below.
      EXPECT_EQ(KvCtxAddSuccessor(ctx_, r, "KvInverseRelationship", s, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
      const KvOid r2 = AddRelationship(c, "r2", e);
      const KvOid s2 = AddRelationship(e, "s2", c);
      EXPECT_EQ(KvCtxAddSuccessor(ctx_, r2, "KvInverseRelationship", s2, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
    }));
  }
  void TearDown() override {
    for (Compiled& c : compiled_) {
      // The context goes before the record it was bound to in Compile, and both go before the base
      // fixture is torn down.
      sqlContextFree(c.ctx);
      c.record->Free();
    }
    LiveApiTest::TearDown();
  }

  // The statement compiled (not run): its status, message, type and context.
  const Compiled& Compile(const std::string& text) {
    Compiled c;
    c.record = KvCtxNewStatement(ctx_, 0, KvStatement::kSqlStatement, 1);
    c.ctx = sqlContextNew();
    sqlContextSetStatement(c.ctx, c.record);
    int column = 0;
    int line = 0;
    int end = 0;
    c.status = sqlParseStatement(c.ctx, text.c_str(), &column, &line, &end);
    // The message is copied into the result at once, because a later statement can replace what
    // KvError() returns. The column is appended for diagnosis; ExpectRefused searches for a part
    // of the text, so the suffix does not disturb it.
    c.error = KV_STS_SUCCESS(c.status) ? "" : KvError() + std::string(" at ") + std::to_string(column);
    c.type = sqlStatementType(c.record);
    compiled_.push_back(c);
    return compiled_.back();
  }

  // Compiles text and expects its failure with the message (a part of it) and type 20.
  void ExpectRefused(const std::string& text, const std::string& message) {
    const Compiled& c = Compile(text);
    EXPECT_FALSE(KV_STS_SUCCESS(c.status)) << text;
    EXPECT_NE(c.error.find(message), std::string::npos) << text << ": " << c.error;
    EXPECT_EQ(c.type, kSqlTypeFailed) << text;
  }

  // A deque, because Compile returns a reference to the newest element and push_back on a deque
  // leaves references to earlier elements valid. With a vector, a second Compile could leave the
  // first reference dangling.
  std::deque<Compiled> compiled_;
};

// The constant rows also pin the grouping: 10 - 2 - 3 must give (10 - 2) - 3 = 5, where grouping
// from the right would give 11, and 8 / 2 / 2 must give 2 rather than 8. Division of constants
// stays integral, 7 / 2 = 3 as KV_LONG, while a / b on columns is typed KV_DOUBLE.
TEST_F(ExpressionsTest, ConstantArithmeticFoldsAndTypesFollowTheRules) {
  const struct {
    const char* expression;
    const char* folded;
    int32_t type;
  } cases[] = {
      {"1 + 2 * 3", "7", KV_LONG},  {"(1 + 2) * 3", "9", KV_LONG}, {"-(2)", "-2", KV_LONG},
      {"7 / 2", "3", KV_LONG},      {"10 - 2 - 3", "5", KV_LONG},  {"8 / 2 / 2", "2", KV_LONG},
      {"a / b", "", KV_DOUBLE},     {"a + b", "", KV_LONG},        {"t - t", "", KV_INTERVAL},
      {"iv * 2", "", KV_INTERVAL},  {"d + iv", "", KV_DATE},       {"a * 1.5", "", KV_NUMERIC},
  };
  for (const auto& c : cases) {
    const Compiled& compiled = Compile(std::string("SELECT ") + c.expression + " FROM C");
    ASSERT_EQ(compiled.status, STS_KORVANE_SUCCESS) << c.expression << ": " << compiled.error;
    const SqlNode* node = compiled.item();
    EXPECT_EQ(sqlNodeType(node), c.type) << c.expression;
    // A row with a folded text must have become a single constant node; a row without one depends
    // on columns and must keep its operator node.
    if (c.folded[0] != '\0') {
      EXPECT_EQ(node->kind, kSqlNodeConstant) << c.expression;
      EXPECT_EQ(sqlDumpNode(node), c.folded) << c.expression;
    } else {
      EXPECT_EQ(node->kind, kSqlNodeOperator) << c.expression;
    }
  }
  // Precedence of columns: * binds tighter, one level groups from the left.
  EXPECT_EQ(Compile("SELECT a - b * a + b FROM C").items(),
            "((column a:46@r0 - (column b:46@r0 * column a:46@r0)) + column b:46@r0)");
}

// Messages are matched as substrings, so a row may name just the stable part. The last row adds 1
// to the largest signed 64-bit integer: folding has to refuse the sum instead of wrapping it.
TEST_F(ExpressionsTest, BadExpressionsAreRefusedWithTheirMessages) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"SELECT 2 * iv FROM C", "KORVANE SQL invalid arithmetic operation"},
      {"SELECT t + 1 FROM C", "KORVANE SQL invalid arithmetic operation"},
      {"SELECT name + 1 FROM C", "KORVANE SQL invalid numeric value"},
      {"SELECT FOO(a) FROM C", "KORVANE SQL no such builtin function: FOO"},
      {"SELECT UPPER(a, b) FROM C", "Invalid number of arguments (2)"},
      {"SELECT UPPER(a) FROM C", "Type "},
      {"SELECT SUM(d) FROM C", "is not a valid KORVANE type"},
      {"SELECT CAST(5 AS DATE) FROM C", "KORVANE SQL invalid casting: "},
      {"SELECT DISTINCT * FROM C", "KORVANE SQL DISTINCT does not work with full projection"},
      {"SELECT a AS oid FROM C", "KORVANE SQL invalid alias"},
      {"SELECT LIST(INTEGER) (1, a) FROM C", "list constructor can contain only literal constants"},
      {"SELECT EXTRACT(YEAR FROM iv) FROM C", "YEAR or MONTH for EXTRACT()"},
      {"SELECT a FROM C WHERE REF(a) = 1", "REF"},
      {"SELECT zz FROM C", "KORVANE SQL invalid property: zz"},
      {"SELECT 9223372036854775807 + 1 FROM C", "exceeds"},
  };
  for (const auto& c : cases) ExpectRefused(c.text, c.message);
}

TEST_F(ExpressionsTest, FunctionNodesTakeTheirKindsAndResultTypes) {
  const Compiled& c = Compile(
      "SELECT COUNT(*), AVG(a + b), SUBSTR(name, 1, 2), CAST(t AS DATE), LENGTH(name), LIST(INTEGER) (1, 2, 3) "
      "FROM C");
  ASSERT_EQ(c.status, STS_KORVANE_SUCCESS) << c.error;
  // Entry i of both arrays describes select item i. A new function in the statement needs an entry
  // in each array and a larger loop bound.
  const int32_t kinds[] = {2, 22, 7, 28, 3, 26};
  const int32_t types[] = {KV_LONG, KV_DOUBLE, KV_STRING, KV_DATE, KV_LONG, KV_INTEGER_LIST};
  for (int i = 0; i < 6; ++i) {
    // The kind is asserted first because the function member is read next and has meaning only for
    // a function node.
    ASSERT_EQ(c.item(i)->kind, kSqlNodeFunction) << i;
    EXPECT_EQ(c.item(i)->function.function, kinds[i]) << i;
    EXPECT_EQ(sqlNodeType(c.item(i)), types[i]) << i;
  }
  // LIST items are linked last first.
  EXPECT_EQ(sqlDumpNode(c.item(5)), "?(3, 2, 1)");
}

TEST_F(ExpressionsTest, CastMatrixFollowsTheCategories) {
  // Rows: source types; columns: text, char, boolean, string, number, date, timestamp, interval.
  const int32_t targets[] = {KV_TEXT, KV_CHAR, KV_BOOLEAN, KV_STRING, KV_INTEGER, KV_DATE, KV_TIMESTAMP, KV_INTERVAL};
  const struct {
    int32_t source;
    // One character for each entry of targets, in the same order, with x for an allowed cast. For
    // KV_DATE, "---x-x--" has x at positions 3 and 5, so a date casts to a string or a date, and
    // position 6, the timestamp, is refused.
    const char* allowed;
  } rows[] = {
      {KV_IMAGE, "--------"}, {KV_BYTES, "--------"},   {KV_TEXT, "x--x----"},     {KV_CHAR, "-x-xx---"},
      {KV_BOOLEAN, "--xx----"}, {KV_STRING, "xxxxxxxx"}, {KV_DOUBLE, "-x-xx---"}, {KV_NUMERIC, "-x-xx---"},
      {KV_DATE, "---x-x--"},  {KV_TIMESTAMP, "---x-xx-"}, {KV_INTERVAL, "---x---x"}, {KV_INTEGER_LIST, "--------"},
  };
  for (const auto& row : rows) {
    // The bound is the length of targets and of each allowed string; all three change together.
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(sqlCastAllowed(row.source, targets[i]), row.allowed[i] == 'x') << row.source << " to " << targets[i];
    }
  }
  // The same rules seen through the compiler: three casts the matrix allows, then one it refuses,
  // whose message names both types.
  EXPECT_EQ(Compile("SELECT CAST(t AS DATE), CAST(d AS STRING), CAST(name AS INTERVAL) FROM C").status,
            STS_KORVANE_SUCCESS);
  ExpectRefused("SELECT CAST(d AS TIMESTAMP) FROM C",
                "KORVANE SQL invalid casting: KV_DATE cannot be converted into KV_TIMESTAMP");
}

TEST_F(ExpressionsTest, PathsResolveThroughNavigationsUpToThePathLimit) {
  const Compiled& c = Compile("SELECT r.x, C.a, C FROM C");
  ASSERT_EQ(c.status, STS_KORVANE_SUCCESS) << c.error;
  EXPECT_NE(c.item(0)->column.navigation, nullptr);
  EXPECT_EQ(sqlNodeType(c.item(1)), KV_INTEGER);
  // A bare class name in the select list is an item of its own, typed as a class reference and not
  // as a column value.
  EXPECT_EQ(sqlNodeType(c.item(2)), kSqlClassReference);
  // Navigating r brings class E in as a second range, r1, one level below the range of C.
  EXPECT_NE(sqlDumpQuery(c.ctx).find("from r1 E depth 1"), std::string::npos) << sqlDumpQuery(c.ctx);

  // '*' lists OID, the attributes and the relationships, without CLASS_NAME and CLASS_ID.
  const Compiled& all = Compile("SELECT * FROM C");
  ASSERT_EQ(all.status, STS_KORVANE_SUCCESS) << all.error;
  std::string names;
  // The loop ends on the null that item() returns past the last cell, so the comparison below also
  // catches surplus items.
  for (int i = 0; all.item(i) != nullptr; ++i) names += std::string(all.item(i)->column.name) + " ";
  EXPECT_EQ(names, "OID a b name l t d iv r r2 ");

  // 34 names pass the path store; a 35th is refused.
  std::string path = "a";
  // The path starts as one name and 33 prefixes are added, which makes 34 names. The cases below
  // cut prefixes off again: substr(2) leaves 33 names and substr(4) leaves 32.
  for (int i = 1; i < 34; ++i) path = "r." + path;
  const Compiled& deep = Compile("SELECT " + path + " FROM C");
  // Success is not expected here: E has no property r, so the second step cannot resolve. The test
  // only requires that the depth limit is not what stops the path.
  EXPECT_EQ(deep.error.find("too deep relationship navigations"), std::string::npos) << deep.error;
  ExpectRefused("SELECT r." + path + " FROM C",
                "KORVANE SQL statement too complex; too deep relationship navigations or cascaded methods");
  // A called first name moves the path one name further: SELF takes depth 0.
  ExpectRefused("SELECT m(1)." + path.substr(4) + " FROM C", "Method cannot be used in SELECT clause");
  // SELF, m and the 33 remaining names make 35, one too many. The case above has 32 names after m,
  // 34 in all, so it passes the limit and fails on the method itself.
  ExpectRefused("SELECT m(1)." + path.substr(2) + " FROM C", "too deep relationship navigations");
  // REF appends OID to a path that is already full.
  ExpectRefused("SELECT REF(r." + path.substr(2) + ") FROM C", "too deep relationship navigations");
}

// A NOT leaves no node of its own in the tree. It swaps AND with OR and turns each comparison into
// its opposite, so NOT (a = 1 AND b = 2) becomes a <> 1 OR b <> 2, and IS FALSE acts the same way.
TEST_F(ExpressionsTest, NegationIsPushedDownToThePredicates) {
  const struct {
    const char* condition;
    // The dump shows the later condition first, so a = 1 AND b = 2 prints b before a. A tick, as
    // in OR' or AND', appears on the connectives that come from expanding BETWEEN, IN or ALL;
    // those written in the statement have none. In LIKE patterns an unescaped % shows up as the
    // byte \x02.
    const char* tree;
  } cases[] = {
      {"NOT (a = 1 AND b = 2)", "(column b:46@r0 <> 2 OR column a:46@r0 <> 1)"},
      {"NOT (a = 1 OR b = 2)", "(column b:46@r0 <> 2 AND column a:46@r0 <> 1)"},
      {"NOT a < 1", "column a:46@r0 >= 1"},
      {"a NOT BETWEEN 1 AND 5", "(column a:46@r0 > 5 OR' column a:46@r0 < 1)"},
      {"a BETWEEN 1 AND 5", "(column a:46@r0 <= 5 AND' column a:46@r0 >= 1)"},
      {"a IS NOT NULL", "column a:46@r0 <> NULL-operand"},
      {"a IN (1, 2, 3)", "(column a:46@r0 = 3 OR' (column a:46@r0 = 2 OR' column a:46@r0 = 1))"},
      {"a NOT IN (1, 2)", "(column a:46@r0 <> 2 AND' column a:46@r0 <> 1)"},
      {"a = ALL (1, 2)", "(column a:46@r0 = 2 AND' column a:46@r0 = 1)"},
      {"a = 1 OR b = 2 AND a = 3", "((column a:46@r0 = 3 AND column b:46@r0 = 2) OR column a:46@r0 = 1)"},
      {"NOT name LIKE 'x%'", "column name:14@r0 NOT LIKE 'x\x02'"},
      {"(a = 1) IS FALSE", "column a:46@r0 <> 1"},
      {"OID = '0x1a2b'", "column OID:64@r0 OID= '0x1a2b'"},
  };
  for (const auto& c : cases) {
    const Compiled& compiled = Compile(std::string("SELECT a FROM C WHERE ") + c.condition);
    ASSERT_EQ(compiled.status, STS_KORVANE_SUCCESS) << c.condition << ": " << compiled.error;
    EXPECT_EQ(compiled.where(), c.tree) << c.condition;
  }
}

TEST_F(ExpressionsTest, ObjectPredicatesTakeTheirOwnCodes) {
  const struct {
    const char* condition;
    // Negation picks another code here too: NOT ALL r IN r2 means that some r is not in r2, hence
    // kSqlSomeNotIn. IS NULL on a relationship is plain equality.
    int32_t op;
    // The list is expanded by subclasses: (C) counts C and D, so 2, and (ONLY C) counts 1. (E,
    // ONLY C) gives 2, since E has no subclass. Zero marks rows where the list is not checked.
    int32_t classes;  // of IS OF's list
  } cases[] = {
      {"ANY r IN r2", kSqlAnyIn, 0},        {"ALL r IN r2", kSqlAllIn, 0},     {"NOT ANY r IN r2", kSqlNotAnyIn, 0},
      {"NOT ALL r IN r2", kSqlSomeNotIn, 0},
      {"r IS NULL", kSqlEq, 0},             {"C IS OF (C)", kSqlIsOf, 2},      {"C IS OF (ONLY C)", kSqlIsOf, 1},
      {"r IS NOT OF (E, ONLY C)", kSqlIsNotOf, 2},
  };
  for (const auto& c : cases) {
    const Compiled& compiled = Compile(std::string("SELECT a FROM C WHERE ") + c.condition);
    ASSERT_EQ(compiled.status, STS_KORVANE_SUCCESS) << c.condition << ": " << compiled.error;
    const SqlConditionNode* where = compiled.part()->where;
    EXPECT_EQ(where->op, c.op) << c.condition;
    if (c.classes > 0) {
      // For these predicates the right operand is a constant whose length is the number of
      // classes.
      EXPECT_EQ(where->right_operand->constant.length, c.classes) << c.condition;
    }
  }
}

// Both refused OID literals are well-formed hexadecimal: 0x0 is zero, and 0x100000000 is 2^32, the
// first value that no longer fits in 32 bits.
TEST_F(ExpressionsTest, PredicatesRefuseWhatDoesNotCompare) {
  const struct {
    const char* condition;
    const char* message;
  } cases[] = {
      {"OID < '0x10'", "KORVANE SQL invalid comparison operator or incompatible type"},
      {"OID = '0x0'", "Type OID or relationship is incompatible with non '0x...' expression"},
      {"OID = '0x100000000'", "Type OID or relationship is incompatible with non '0x...' expression"},
      {"name = 1", "KORVANE SQL invalid comparison operator or incompatible type"},
      {"r IN r2", "needs to be preceded by the keyword ANY or ALL"},
      {"name LIKE 'a' ESCAPE 'xy'", "KORVANE SQL invalid escape char"},
  };
  for (const auto& c : cases) ExpectRefused(std::string("SELECT a FROM C WHERE ") + c.condition, c.message);
}

TEST_F(ExpressionsTest, LikePatternsHaveALengthLimitAndTheirOwnEscape) {
  // 256 characters is the longest accepted pattern; the added p below makes 257 and must be
  // refused.
  const std::string longest(256, 'p');
  EXPECT_EQ(Compile("SELECT a FROM C WHERE name LIKE '" + longest + "'").status, STS_KORVANE_SUCCESS);
  ExpectRefused("SELECT a FROM C WHERE name LIKE '" + longest + "p'", "KORVANE SQL constant too long");
  // The escape of the first LIKE does not reach the second.
  const Compiled& c = Compile("SELECT a FROM C WHERE name LIKE 'a!%' ESCAPE '!' AND name LIKE 'b!%'");
  ASSERT_EQ(c.status, STS_KORVANE_SUCCESS) << c.error;
  // The second LIKE prints first. Its pattern has no escape, so the ! stays and % becomes the
  // wildcard byte, while in the first pattern !% was reduced to a literal %.
  EXPECT_EQ(c.where(), "(column name:14@r0 LIKE 'b!\x02' AND column name:14@r0 LIKE 'a%')");
}

TEST_F(ExpressionsTest, GroupedQueriesUseOnlyGroupedColumnsAndUnnestedSetFunctions) {
  const struct {
    const char* text;
    // The result of the separate aggregate check, not of the compilation, which succeeds in every
    // row.
    KvStatus expected;
  } cases[] = {
      {"SELECT a, SUM(b) FROM C GROUP BY a", STS_KORVANE_SUCCESS},
      {"SELECT CLASS_NAME, COUNT(*) FROM C GROUP BY CLASS_ID", STS_KORVANE_SUCCESS},
      {"SELECT b, SUM(a) FROM C GROUP BY a", STS_KORVANE_NOT_GROUPBY_EXPR},
      {"SELECT SUM(SUM(b)) FROM C GROUP BY a", STS_KORVANE_NESTED_SET_FUNCTION},
      {"SELECT a FROM C GROUP BY a HAVING b > 1", STS_KORVANE_NOT_GROUPBY_EXPR},
      {"SELECT a FROM C GROUP BY a HAVING SUM(b) > 1", STS_KORVANE_SUCCESS},
      {"SELECT a, SUM(b) FROM C GROUP BY a HAVING COUNT(*) > 1", STS_KORVANE_SUCCESS},
  };
  for (const auto& c : cases) {
    const Compiled& compiled = Compile(c.text);
    // Breaking a grouping rule does not fail the parse. The violations come out only when
    // sqlCheckQueryAggregates walks the finished context, so compilation has to succeed first.
    ASSERT_EQ(compiled.status, STS_KORVANE_SUCCESS) << c.text << ": " << compiled.error;
    EXPECT_EQ(sqlCheckQueryAggregates(compiled.ctx), c.expected) << c.text;
  }
  // COUNT of one value counts a list's elements: a plain attribute is no argument of it.
  ExpectRefused("SELECT COUNT(a) FROM C", "KORVANE SQL invalid property");
  // Aggregate modes of select lists.
  EXPECT_EQ(Compile("SELECT COUNT(*), MAX(a) FROM C").ctx->query->aggregate_mode, kSqlAggregateAll);
  // An aggregate wrapped in arithmetic is told apart from a list of bare aggregates. Beside a
  // plain column the wrapping no longer matters: a, MAX(a) + 1 is mixed, just like a, MAX(a).
  EXPECT_EQ(Compile("SELECT MAX(a) + 1 FROM C").ctx->query->aggregate_mode, kSqlAggregateInner);
  EXPECT_EQ(Compile("SELECT * FROM C").ctx->query->aggregate_mode, kSqlAggregateUnset);
  // Aggregates beside plain items are one group of all rows; an aggregate over a path is
  // an aggregate of the rows in a list of aggregates, and a row's own beside columns.
  const struct {
    const char* text;
    int32_t mode;
  } modes[] = {
      {"SELECT a, MAX(a) FROM C", kSqlAggregateMixed},
      {"SELECT 1, COUNT(*) FROM C", kSqlAggregateMixed},
      {"SELECT a, MAX(a) + 1 FROM C", kSqlAggregateMixed},
      {"SELECT SUM(r.x) FROM C", kSqlAggregateAll},
      {"SELECT COUNT(*), MAX(x.r.x) FROM C x", kSqlAggregateAll},
      {"SELECT a, SUM(r.x) FROM C", kSqlAggregateNone},
      {"SELECT a, b FROM C", kSqlAggregateNone},
  };
  for (const auto& m : modes) EXPECT_EQ(Compile(m.text).ctx->query->aggregate_mode, m.mode) << m.text;
}

// Runs fn on a thread with a 256 KB stack.
template <typename Fn>
void OnSmallStack(Fn fn) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // The size must be in the attributes before pthread_create, since it is fixed when the thread
  // starts.
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  // pthread_create takes a plain function pointer, so the lambda captures nothing and receives fn
  // by address through the void pointer.
  auto run = [](void* arg) -> void* {
    (*static_cast<Fn*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, &fn), 0);
  // fn lives in this frame, so the join has to come before the return. It also means that the
  // caller and the thread never use the fixture at the same time.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

TEST_F(ExpressionsTest, LongChainsAreRefusedBeyondTheNestingLimitOnASmallStack) {
  // Gives count operands, the first plus count - 1 repeats: a count of 3 makes a + a + a.
  auto chain = [](const char* first, const char* each, int count) {
    std::string text = first;
    for (int i = 1; i < count; ++i) text += each;
    return text;
  };
  // Gives count values starting at 0: a count of 3 makes a IN (0, 1, 2).
  auto in_list = [](int count) {
    std::string text = "a IN (0";
    for (int i = 1; i < count; ++i) text += ", " + std::to_string(i);
    return text + ")";
  };
  const std::string long_sum = "SELECT " + chain("a", " + a", kSqlMaxNesting) + " FROM C";
  const std::string longer_sum = "SELECT " + chain("a", " + a", kSqlMaxNesting + 1) + " FROM C";
  // An IN list is limited like a written chain because it expands into nested OR' conditions, one
  // more for each further value.
  const std::string long_in = "SELECT a FROM C WHERE " + in_list(kSqlMaxNesting);
  const std::string longer_in = "SELECT a FROM C WHERE " + in_list(kSqlMaxNesting + 1);
  const std::string long_or = "SELECT a FROM C WHERE " + chain("a = 1", " OR a = 1", kSqlMaxNesting);
  const std::string longer_or = "SELECT a FROM C WHERE " + chain("a = 1", " OR a = 1", kSqlMaxNesting + 1);
  KvStatus at_limit[3] = {};
  KvStatus beyond[3] = {};
  // Only the compilation runs on the small stack. The contexts are freed later by TearDown on the
  // test's own thread, and the statuses are checked after the join.
  OnSmallStack([&] {
    at_limit[0] = Compile(long_sum).status;
    beyond[0] = Compile(longer_sum).status;
    at_limit[1] = Compile(long_in).status;
    beyond[1] = Compile(longer_in).status;
    at_limit[2] = Compile(long_or).status;
    beyond[2] = Compile(longer_or).status;
  });
  // The limit is exact: kSqlMaxNesting operands compile, and one more ends in a status instead of
  // exhausting the stack.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(at_limit[i], STS_KORVANE_SUCCESS) << i;
    EXPECT_EQ(beyond[i], STS_KORVANE_STMT_TOO_COMPLEX) << i;
  }
}

TEST_F(ExpressionsTest, TableColumnsRefuseListsAndBinaryTypes) {
  // No statement text is parsed here, so the context and record are made by hand, do not enter
  // compiled_ and must be freed at the end of the test.
  SqlStatementContext* ctx = sqlContextNew();
  KvStatement* record = KvCtxNewStatement(ctx_, 0, KvStatement::kSqlStatement, 1);
  sqlContextSetStatement(ctx, record);
  SqlDataType integer{KV_INTEGER, 0, 0, 0, 0, 0, 0};
  SqlDataType list{KV_INTEGER_LIST, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(sqlAddTableColumn(ctx, "x", &integer), STS_KORVANE_SUCCESS);
  EXPECT_EQ(sqlAddTableColumn(ctx, "y", &list), STS_KORVANE_INCOMPTYPE);
  EXPECT_NE(std::string(KvError()).find("table column types"), std::string::npos) << KvError();
  ASSERT_NE(ctx->table_columns, nullptr);
  EXPECT_STREQ(ctx->table_columns->name, "x");
  // The refused column y must not have been linked: x is still the only entry in the list.
  EXPECT_EQ(ctx->table_columns->next, nullptr);
  sqlContextFree(ctx);
  record->Free();
}

}  // namespace

#endif  // KVS_PROGRAM_PATH

// Queries, data changes, FROM sources, joins and grouping against a development server's
// schema: each statement is parsed and its checked query block dumped, or its exact
// error text read back.
#include <gtest/gtest.h>

#include <string>

#include "korvane.h"
#include "kvobjects/statement.h"
#include "kvsql/query.h"
#include "live_api_fixture.h"
#include "schema_builder.h"
#include "statement_run.h"

#ifdef KVS_PROGRAM_PATH

namespace {

struct Refusal {
  const char* text;
  const char* error;
};

// C (a, b, name with an entry-point dictionary, a list l), its subclass D, E (x) reached
// from C through r (inverse s) and through q, F reaching E through toe alone, G reaching both C and E through
// one relationship (whose inverse belongs to no class), Wide with 17 attributes, and a named selection S1 of
// class C.
class QueryTest : public kvtest::LiveApiTest {
 protected:
  void SetUp() override {
    kvtest::LiveApiTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    InSchemaTransaction([&] {
      kvtest::SchemaBuilder schema(ctx_);
      const KvOid integer = schema.Type(KV_INTEGER);
      const KvOid c = schema.Class("C");
      schema.Attribute(c, "a", integer);
      schema.Attribute(c, "b", integer);
      const KvOid name = schema.Attribute(c, "name", schema.Type(KV_STRING, 40));
      schema.Attribute(c, "l", schema.Type(KV_INTEGER_LIST));
      schema.EntryPoint("CName", name);
      const KvOid d = schema.Class("D");
      schema.Link(d, "KvSuperclasses", c);
      const KvOid e = schema.Class("E");
      schema.Attribute(e, "x", integer);
      // Every relationship has an inverse; the server keeps the pairs.
      const auto pair = [&](KvOid from, const char* name, KvOid to, const char* inverse) {
        schema.Link(schema.Relationship(from, name, to), "KvInverseRelationship",
                    schema.Relationship(to, inverse, from));
      };
      pair(c, "r", e, "s");
      pair(c, "q", e, "qback");
      const KvOid f = schema.Class("F");
      pair(f, "toe", e, "toeback");
      const KvOid g = schema.Class("G");
      const KvOid both = schema.Relationship(g, "both", c);
      schema.Link(both, "KvSuccessors", e);
      schema.Link(both, "KvInverseRelationship", schema.Relationship(0, "bothback", g));
      const KvOid wide = schema.Class("Wide");
      for (int i = 1; i <= 17; ++i) schema.Attribute(wide, ("w" + std::to_string(i)).c_str(), integer);
      classes_ok_ = schema.ok();
    });
    ASSERT_TRUE(classes_ok_);
    KvOid c = 0;
    ASSERT_EQ(KvCtxStartVersionAccess(ctx_, nullptr), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxGetClass(ctx_, &c, "C"), STS_KORVANE_SUCCESS) << KvError();
    KvStmt selection = 0;
    ASSERT_EQ(KvCtxSelectionCreate(ctx_, &selection, "S1", c), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxEndVersionAccess(ctx_), STS_KORVANE_SUCCESS) << KvError();
  }

  void TearDown() override {
    if (record_ != nullptr) record_->Free();
    kvtest::LiveApiTest::TearDown();
  }

  // The parse's status; *dump receives the checked query block.
  KvStatus Parse(const std::string& text, std::string* dump = nullptr) {
    if (record_ == nullptr) record_ = KvCtxNewStatement(ctx_, 0, KvStatement::kSqlStatement, 1);
    SqlStatementRun run(record_, SqlParseMode::kParseOnly);
    const KvStatus st = run.Parse(text.c_str());
    if (dump != nullptr) *dump = sqlDumpQuery(run.context());
    return st;
  }

  std::string Dump(const std::string& text) {
    std::string dump;
    const KvStatus st = Parse(text, &dump);
    EXPECT_EQ(st, STS_KORVANE_SUCCESS) << text << ": " << KvError();
    return dump;
  }

  // The error text of a refused statement ("" when it parsed).
  std::string Error(const std::string& text) {
    return KV_STS_SUCCESS(Parse(text)) ? std::string() : std::string(KvError());
  }

  void ExpectRefused(std::initializer_list<Refusal> cases) {
    for (const Refusal& refusal : cases) EXPECT_EQ(Error(refusal.text), refusal.error) << refusal.text;
  }

  KvStatement* record_ = nullptr;
  bool classes_ok_ = false;
};

}  // namespace

#define EXPECT_REFUSED(...) ExpectRefused({__VA_ARGS__})

TEST_F(QueryTest, SourcesResolveClassesSelectionsAndTheirColumns) {
  EXPECT_EQ(Dump("SELECT a FROM C"),
            "flags -\n"
            "from r0 C depth 0\n"
            "part 1\n"
            "  item column a:46@r0\n");
  // A named selection stands for its class when no class has its name.
  EXPECT_EQ(Dump("SELECT b FROM S1"),
            "flags -\n"
            "from r0 S1 depth 0 kind 1\n"
            "part 1\n"
            "  item column b:46@r0\n");
  // Aliases, ONLY on the class it precedes.
  EXPECT_EQ(Dump("SELECT k.a FROM ONLY C k"),
            "flags -\n"
            "from r0 C AS k depth 0 ONLY\n"
            "part 1\n"
            "  item column a:46@r0\n");
  // A navigation enters the class reached as a FROM item of its depth.
  EXPECT_EQ(Dump("SELECT r.x FROM C"),
            "flags -\n"
            "from r0 C depth 0\n"
            "from r1 E depth 1\n"
            "part 1\n"
            "  item column x:46@r1\n");
  EXPECT_REFUSED({"SELECT a FROM Nowhere", "KORVANE-E-INVALID_CLASS, KORVANE SQL invalid class"},
                 {"SELECT a FROM C E", "KORVANE-E-INVALID_IDENTIFIER, KORVANE SQL invalid identifier: E"},
                 {"SELECT nope.x FROM C", "KORVANE-E-NOSUCHREL, Relationship \"nope\" is undefined"});
}

TEST_F(QueryTest, ColumnListsHoldPseudoColumnsAttributesAndEachRelationshipOnce) {
  record_ = KvCtxNewStatement(ctx_, 0, KvStatement::kSqlStatement, 1);
  SqlStatementRun run(record_, SqlParseMode::kParseOnly);
  ASSERT_EQ(run.Parse("SELECT x FROM E"), STS_KORVANE_SUCCESS) << KvError();
  const SqlFromItem* item = sqlContextTopQuery(run.context())->from_items;
  std::string names;
  for (const SqlSourceColumn* c = item->source->columns; c != nullptr; c = c->next) {
    names += std::string(c->name) + ":" + std::to_string(c->value_type) + (c->inverse ? "~" : "") + " ";
  }
  // s is E's own relationship and the inverse of r: listed once, as a relationship. bothback,
  // the inverse of G's both, is no relationship of E: listed as an inverse.
  EXPECT_EQ(names, "OID:64 CLASS_NAME:14 CLASS_ID:14 x:46 s:64 qback:64 toeback:64 bothback:64~ ");
  EXPECT_EQ(item->source->column_count, 5);
}

TEST_F(QueryTest, DataChangesMatchTheirValuesToTheirTargets) {
  EXPECT_EQ(Dump("INSERT INTO E VALUES (1)"),
            "flags insert\n"
            "from r0 E depth 0\n"
            "part 1\n"
            "  item column x:46@r0 := 1\n");
  EXPECT_EQ(Dump("UPDATE C SET b = 2 WHERE a = 1"),
            "flags update\n"
            "from r0 C depth 0\n"
            "part 1\n"
            "  item column b:46@r0 := 2\n"
            "  where column a:46@r0 = 1\n");
  EXPECT_REFUSED(
      {"INSERT INTO C VALUES (1, 2)", "KORVANE-E-TOO_FEW_VALUES, KORVANE SQL not enough values in the values list"},
      {"INSERT INTO C (a) VALUES (1, 2)",
       "KORVANE-E-TOO_MANY_VALUES, KORVANE SQL too many values in the values list"},
      {"INSERT INTO C (r) VALUES (1)",
       "KORVANE-E-TYPEMISMATCH, The attribute's value type does not correspond to the type argument"},
      {"INSERT INTO C (name) VALUES (DATE '2001-02-03')",
       "KORVANE-E-INCOMPTYPE, Type KV_DATE is incompatible with KV_STRING"});
}

TEST_F(QueryTest, IntoLimitOffsetAndOrderFollowTheGroupBy) {
  EXPECT_EQ(Dump("SELECT a FROM C GROUP BY a, b LIMIT 5 OFFSET 2"),
            "flags -\n"
            "from r0 C depth 0\n"
            "part 1\n"
            "  item column a:46@r0\n"
            "  group a\n"
            "  group b\n"
            "order asc a\n"
            "order asc b\n"
            "limit 0 group-limit 5 offset 0 group-offset 2\n");
  EXPECT_EQ(Dump("SELECT a FROM C ORDER BY b DESC, a LIMIT 3"),
            "flags -\n"
            "from r0 C depth 0\n"
            "part 1\n"
            "  item column a:46@r0\n"
            "order desc b\n"
            "order asc a\n"
            "limit 3 group-limit 0 offset 0 group-offset 0\n");
  EXPECT_EQ(Dump("SELECT REF(C) FROM C INTO T1"),
            "flags -\n"
            "from r0 C depth 0\n"
            "part 1\n"
            "  item ref(column C:64@r0)\n"
            "into T1\n");
  EXPECT_REFUSED(
      {"SELECT a FROM C INTO T1", "KORVANE-E-REFEXPECTED, KORVANE SQL only REF() is expected for SELECT INTO statement"},
      {"SELECT REF(C) FROM C INTO E", "KORVANE-E-CLASS_NAME_USED, KORVANE SQL class name already used"},
      {"SELECT a FROM C GROUP BY a ORDER BY b",
       "KORVANE-E-INVALID_ORDER_CRIT, KORVANE SQL invalid order-by criteria: order-by criteria needs to appear in "
       "group-by clause"},
      {"SELECT a FROM C ORDER BY r.x",
       "KORVANE-E-INVALID_ORDER_CRIT, KORVANE SQL invalid order-by criteria: relationship cannot be used in ORDER BY "
       "clause"});
}

TEST_F(QueryTest, GroupByTakesSixteenColumnsOfScalarTypes) {
  std::string sixteen = "SELECT w1 FROM Wide GROUP BY w1";
  for (int i = 2; i <= 16; ++i) sixteen += ", w" + std::to_string(i);
  EXPECT_EQ(Error(sixteen), "");
  EXPECT_REFUSED(
      {(sixteen + ", w17").c_str(),
       "KORVANE-E-STMT_TOO_COMPLEX, KORVANE SQL statement too complex; group-by clause can have up to 16 attributes"},
      {"SELECT a FROM C GROUP BY r.x",
       "KORVANE-E-STMT_TOO_COMPLEX, KORVANE SQL statement too complex; Relationship navigation cannot be used in "
       "GROUP BY"},
      {"SELECT a FROM C GROUP BY l", "KORVANE-E-INVALID_GROUPBY, KORVANE SQL invalid criteria for GROUP BY"});
}

TEST_F(QueryTest, JoinsLinkThroughRelationshipsAndNavigateInWhere) {
  // ON C.r = E.OID: E is reached through r; its navigation must reach an object of E,
  // which the test walks to (each row holds the E it reached).
  EXPECT_EQ(Dump("SELECT E.x FROM C JOIN E ON C.r = E.OID"),
            "flags join\n"
            "from r0 C depth 0\n"
            "from r2 E depth 1\n"
            "joined r1 E depth 0 link C.r\n"
            "part 1\n"
            "  item column x:46@r2\n"
            "  where column OID:64@r2 IS OF classes(1)\n");
  // The sides of the predicate may come in either order.
  EXPECT_EQ(Dump("SELECT E.x FROM C JOIN E ON E.OID = C.r"), Dump("SELECT E.x FROM C JOIN E ON C.r = E.OID"));
  // ON E.s = C.OID links through the inverse of s, which is r.
  EXPECT_EQ(Dump("SELECT x FROM C JOIN E ON E.s = C.OID"),
            "flags join\n"
            "from r0 C depth 0\n"
            "from r2 E depth 1\n"
            "joined r1 E depth 0 link C.r\n"
            "part 1\n"
            "  item column x:46@r2\n"
            "  where column OID:64@r2 IS OF classes(1)\n");
  // Without ON the schema names the one relationship from F to E.
  EXPECT_EQ(Dump("SELECT x FROM F, E"),
            "flags join\n"
            "from r0 F depth 0\n"
            "from r2 E depth 1\n"
            "joined r1 E depth 0 link F.toe.(E)\n"
            "part 1\n"
            "  item column x:46@r2\n"
            "  where column OID:64@r2 IS OF classes(1)\n");
  EXPECT_EQ(Dump("SELECT x FROM ONLY F, E"),
            "flags join\n"
            "from r0 F depth 0 ONLY\n"
            "from r2 E depth 1\n"
            "joined r1 E depth 0 link F.toe.(E)\n"
            "part 1\n"
            "  item column x:46@r2\n"
            "  where column OID:64@r2 IS OF classes(1)\n");
  EXPECT_REFUSED(
      {"SELECT x FROM C, E",
       "KORVANE-E-INVALID_JOIN, KORVANE SQL invalid, insufficient, or ambiguous join condition"},
      {"SELECT x FROM C JOIN E ON C.a = E.x",
       "KORVANE-E-INVALID_JOIN, KORVANE SQL invalid, insufficient, or ambiguous join condition"},
      {"SELECT x FROM C JOIN E ON C.name = E.OID", "KORVANE-E-INVALID_SCALAR_VALUE, KORVANE SQL invalid scalar value"},
      {"SELECT OID FROM C JOIN E ON C.r = E.OID",
       "KORVANE-E-AMBIGUOUS_IDENTIFIER, KORVANE SQL ambiguous identifier"});
}

TEST_F(QueryTest, JoinRewritesRefusePathsThatOutgrowTheirRoom) {
  // E.p becomes C.r.p: one name longer. Paths alternate s (to C) and r (back to E).
  std::string fits = "SELECT E";
  for (int i = 0; i < 15; ++i) fits += ".s.r";
  fits += ".s.a FROM C JOIN E ON C.r = E.OID";  // 33 names, 34 once rewritten
  EXPECT_EQ(Error(fits), "");
  std::string beyond = "SELECT E";
  for (int i = 0; i < 16; ++i) beyond += ".s.r";
  beyond += ".x FROM C JOIN E ON C.r = E.OID";  // 34 names, 35 once rewritten
  EXPECT_EQ(Error(beyond),
            "KORVANE-E-STMT_TOO_COMPLEX, KORVANE SQL statement too complex; too deep relationship navigations or "
            "cascaded methods");
}

TEST_F(QueryTest, TransitionTablesNeedAVersionAccessAndTheRightTravel) {
  // A transaction is no version access; a read outside one opens SQL's own.
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_REFUSED({"SELECT a FROM INSERTED(C, AFTER CURRENT)", "KORVANE-E-NOVERSIONACCESS, No version access"});
  ASSERT_EQ(KvCtxAbortTransaction(ctx_), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_REFUSED(
      {"SELECT a FROM INSERTED(C, BEFORE CURRENT)",
       "KORVANE-E-INVAL_VERSION_TRAVEL, KORVANE SQL invalid version travel: INSERTED works only with AFTER"},
      {"SELECT a FROM DELETED(C, AFTER CURRENT)",
       "KORVANE-E-INVAL_VERSION_TRAVEL, KORVANE SQL invalid version travel: CURRENT works only with BEFORE"},
      {"SELECT a FROM UPDATED(C, BEFORE NOSUCH)", "KORVANE-E-NOSUCHVERSION, Version \"NOSUCH\" is undefined"},
      // A name longer than a version name can be is no version's, and is not cut short.
      {"SELECT a FROM UPDATED(C, BEFORE V123456789012345678901234567890123)",
       "KORVANE-E-NOSUCHVERSION, Version \"V123456789012345678901234567890123\" is undefined"});
  EXPECT_EQ(Dump("SELECT a FROM DELETED(C, BEFORE CURRENT)"),
            "flags -\n"
            "from r0 C depth 0 transition 33\n"
            "part 1\n"
            "  item column a:46@r0\n");
}

TEST_F(QueryTest, LiteralsBecomeTypedConstants) {
  struct {
    const char* literal;
    const char* dump;
  } cases[] = {
      {"9223372036854775807", "9223372036854775807"},
      // The smallest long: its digits alone are one past the largest, the sign goes with them.
      {"-9223372036854775808", "-9223372036854775808"},
      {"(-9223372036854775808)", "-9223372036854775808"},
      {"1 + -9223372036854775808", "-9223372036854775807"},
      {"1.50", "numeric(3,2) 1.50"},
      {"-2.5E1", "-25"},
      {"X'0a0B'", "x'0a0b'"},
      {"TRUE", "TRUE"},
      {"N'\xc3\xa9t\xc3\xa9'", "utf16'00e9 0074 00e9'"},
      {"_UTF16'\xf0\x9f\x98\x80'", "utf16'd83d de00'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Dump(std::string("SELECT ") + c.literal + " FROM C"),
              std::string("flags -\nfrom r0 C depth 0\npart 1\n  item ") + c.dump + "\n")
        << c.literal;
  }
  EXPECT_REFUSED({"SELECT a FROM C WHERE a = 9223372036854775808", "KORVANE-E-CONSTANT_TOO_LONG, KORVANE SQL constant too long"},
                 // A minus between two operands is no sign of the literal after it.
                 {"SELECT a FROM C WHERE a = 2 - 9223372036854775808",
                  "KORVANE-E-CONSTANT_TOO_LONG, KORVANE SQL constant too long"},
                 {"SELECT a FROM C WHERE a = 1.5E400", "KORVANE-E-CONSTANT_TOO_LONG, KORVANE SQL constant too long"},
                 {"SELECT a FROM C WHERE a = X'0a0'", "KORVANE-E-INVALID_BYTES, KORVANE SQL invalid character in constant bytes"},
                 {"SELECT a FROM C WHERE a = X'0g'", "KORVANE-E-INVALID_BYTES, KORVANE SQL invalid character in constant bytes"},
                 {"SELECT a FROM C WHERE a = DATE '2001-13-03'", "KORVANE-E-INVALID_DATE, KORVANE SQL invalid date format"},
                 // Each refusal has its own text, not the one the date before it left.
                 {"SELECT TIMESTAMP 'garbage' FROM C", "KORVANE-E-INVALID_TIMESTAMP, KORVANE SQL invalid timestamp"},
                 {"SELECT INTERVAL 'garbage' FROM C",
                  "KORVANE-E-INVALID_TIMEINTERVAL, KORVANE SQL invalid time interval"});
}

TEST_F(QueryTest, DatesKeepTheirTimeOfDay) {
  // The minutes since the epoch, the first word of a date constant.
  const auto minutes = [&](const char* literal) {
    std::string dump;
    EXPECT_EQ(Parse(std::string("SELECT DATE '") + literal + "' FROM C", &dump), STS_KORVANE_SUCCESS) << KvError();
    const size_t at = dump.find("type 26 [");
    return at == std::string::npos ? -1L : std::stol(dump.substr(at + 9));
  };
  EXPECT_EQ(minutes("2001-02-03 10:00:00") - minutes("2001-02-03"), 600);
}

TEST_F(QueryTest, ExecutorsRunEventsDropSelectionsAndQueries) {
  KvStmt statement = 0;
  ASSERT_EQ(KvCtxSQLAllocStmt(ctx_, &statement), STS_KORVANE_SUCCESS) << KvError();
  SqlStatementType type = 0;
  for (const char* text : {"EVENT SUBSCRIBE 5", "EVENT NOTIFY 2147483648", "EVENT UNSUBSCRIBE"}) {
    EXPECT_EQ(KvCtxSQLExecDirect(ctx_, statement, text), STS_KORVANE_SUCCESS) << text << ": " << KvError();
    ASSERT_EQ(KvCtxSQLGetStmtType(ctx_, statement, &type), STS_KORVANE_SUCCESS);
    EXPECT_EQ(type, 16) << text;
  }
  EXPECT_TRUE(kvtest::FailsWith(KvCtxSQLExecDirect(ctx_, statement, "EVENT SUBSCRIBE 1.5"), STS_KORVANE_SYNTAX_ERROR,
                                "KORVANE SQL syntax error"));
  // A refused request leaves the statement failed (type 20), not typed as an event.
  EXPECT_TRUE(kvtest::FailsWith(KvCtxSQLExecDirect(ctx_, statement, "EVENT WAIT 0"), STS_KORVANE_NOEVENTACTIVE,
                                "No events has been subscribed to"));
  ASSERT_EQ(KvCtxSQLGetStmtType(ctx_, statement, &type), STS_KORVANE_SUCCESS);
  EXPECT_EQ(type, 20);

  ASSERT_EQ(KvCtxSQLExecDirect(ctx_, statement, "DROP SELECTION S1"), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxSQLGetStmtType(ctx_, statement, &type), STS_KORVANE_SUCCESS);
  EXPECT_EQ(type, 5);
  char text[40] = {};
  KvSize size = sizeof text;
  ASSERT_EQ(KvCtxSQLGetStmtInfo(ctx_, statement, 1, text, &size), STS_KORVANE_SUCCESS);
  EXPECT_STREQ(text, "S1");
  EXPECT_EQ(KvCtxSQLExecDirect(ctx_, statement, "DROP SELECTION S1"), STS_KORVANE_NOSUCHSELECTION);
  ASSERT_EQ(KvCtxSQLGetStmtType(ctx_, statement, &type), STS_KORVANE_SUCCESS);
  EXPECT_EQ(type, 20);

  // A checked query is planned and run.
  EXPECT_EQ(KvCtxSQLExecDirect(ctx_, statement, "SELECT a FROM C"), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxSQLGetStmtType(ctx_, statement, &type), STS_KORVANE_SUCCESS);
  EXPECT_EQ(type, 2);
  EXPECT_EQ(KvCtxSQLFreeStmt(ctx_, statement), STS_KORVANE_SUCCESS);
}

// The WHERE line of a checked query's dump.
std::string WhereOf(const std::string& dump) {
  const size_t at = dump.find("  where ");
  return at == std::string::npos ? "" : dump.substr(at + 8, dump.find('\n', at) - at - 8);
}

TEST_F(QueryTest, EntryPointPathsCompareTheDictionaryAttributeWithText) {
  const struct {
    const char* text;
    const char* where;
  } cases[] = {
      {"SELECT a FROM C WHERE ENTRY_POINT(CName) = 'x'", "column CName:71@r0 EP= 'x'"},
      // A subclass has its superclass's attribute, and with it the dictionary.
      {"SELECT a FROM D WHERE ENTRY_POINT(CName) <> 'x'", "column CName:71@r0 EP<> 'x'"},
      {"SELECT a FROM C k WHERE k.ENTRY_POINT(CName) LIKE 'x%'", "column oid:71@r0 EPLIKE 'x\x02'"},
      {"SELECT a FROM C WHERE C.ENTRY_POINT(CName) NOT LIKE 'x'", "column oid:71@r0 EPNOTLIKE 'x'"},
      {"SELECT s.a FROM E WHERE s.ENTRY_POINT(CName) = 'x'", "column oid:71@r1 EP= 'x'"},
      // In a join query the path stays deferred until the joins are known.
      {"SELECT E.x FROM C JOIN E ON C.r = E.OID WHERE C.ENTRY_POINT(CName) = 'x'",
       "(column oid:71@r0 EP= 'x' AND column OID:64@r2 IS OF classes(1))"},
  };
  for (const auto& c : cases) EXPECT_EQ(WhereOf(Dump(c.text)), c.where) << c.text;
  EXPECT_REFUSED(
      {"SELECT a FROM C WHERE ENTRY_POINT(Nobody) = 'x'",
       "KORVANE-E-INVALID_EP_DICT, KORVANE SQL invalid Entry Point Dictionary: Nobody"},
      {"SELECT x FROM E WHERE ENTRY_POINT(CName) = 'x'",
       "KORVANE-E-INVALID_EP_DICT, KORVANE SQL invalid Entry Point Dictionary: CName"},
      {"SELECT E.x FROM C JOIN E ON C.r = E.OID WHERE ENTRY_POINT(CName) = 'x'",
       "KORVANE-E-INVALID_EP_DICT, KORVANE SQL invalid Entry Point Dictionary: ENTRY_POINT() needs to be preceded by a "
       "class name or an alias name"},
      {"SELECT a FROM C WHERE ENTRY_POINT(CName) = 1",
       "KORVANE-E-CONST_TEXT_EXPECTED, KORVANE SQL constant text is expected"},
      {"SELECT a FROM C WHERE ENTRY_POINT(CName) < 'x'",
       "KORVANE-E-INVALID_COMPARISON, KORVANE SQL invalid comparison operator or incompatible type"});
}

TEST_F(QueryTest, ASingleNameThatIsNoPropertyFallsBackToANamedSelection) {
  // A selection named like a relationship of C does not hide the relationship in an expression.
  KvOid c = 0;
  KvStmt selection = 0;
  ASSERT_EQ(KvCtxStartVersionAccess(ctx_, nullptr), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxGetClass(ctx_, &c, "C"), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxSelectionCreate(ctx_, &selection, "q", c), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxEndVersionAccess(ctx_), STS_KORVANE_SUCCESS) << KvError();

  const struct {
    const char* condition;
    const char* where;
  } cases[] = {
      {"CARDINALITY(S1) > 0", "count(selection S1) > 0"},
      {"s1 IS NULL", "selection s1 = NULL-operand"},
      {"CARDINALITY(q) > 0", "count(column q:64@r0) > 0"},
      // A list operand is looked up as a selection first.
      {"ANY r IN q", "column r:64@r0 ANY IN selection q"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WhereOf(Dump(std::string("SELECT a FROM C WHERE ") + c.condition)), c.where) << c.condition;
  }
  // A name that is neither keeps the report of the property lookup.
  EXPECT_REFUSED({"SELECT a FROM C WHERE a = S2", "KORVANE-E-INVALID_PROPERTY, KORVANE SQL invalid property: S2"},
                 {"SELECT a FROM C WHERE ANY r IN S2", "KORVANE-E-INVALID_PROPERTY, KORVANE SQL invalid property: S2"},
                 // Only a single name falls back.
                 {"SELECT a FROM C WHERE CARDINALITY(C.S1) > 0",
                  "KORVANE-E-INVALID_PROPERTY, KORVANE SQL invalid property: S1"});
}

TEST_F(QueryTest, ARelationshipWithSeveralSuccessorClassesNeedsOneOfThemNamed) {
  const struct {
    const char* text;
    const char* reached;
    const char* item;
  } cases[] = {
      {"SELECT both.E.x FROM G", "from r1 E depth 1\n", "  item column x:46@r1\n"},
      // A subclass of a successor class is a target too.
      {"SELECT both.D.a FROM G", "from r1 D depth 1\n", "  item column a:46@r1\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Dump(c.text), std::string("flags -\nfrom r0 G depth 0\n") + c.reached + "part 1\n" + c.item) << c.text;
  }
  EXPECT_REFUSED(
      {"SELECT both.F.toe FROM G",
       "KORVANE-E-AMBIGUOUS_SUCCLASS, KORVANE SQL ambiguous successor class for relationship"},
      {"SELECT OID FROM G WHERE both.F.toe IS NULL",
       "KORVANE-E-AMBIGUOUS_SUCCLASS, KORVANE SQL ambiguous successor class for relationship"},
      {"SELECT both.Nowhere.x FROM G", "KORVANE-E-INVALID_PROPERTY, KORVANE SQL invalid property: both"},
      // With one successor class a name that is not it is the next relationship step.
      {"SELECT r.C.a FROM C", "KORVANE-E-NOSUCHREL, Relationship \"C\" is undefined"});
}

#endif  // KVS_PROGRAM_PATH

// What the schema-definition actions leave in the statement's definition record, and the
// checks they make while parsing (only parsed: no server is involved).
#include <gtest/gtest.h>

#include <string>

#include "korvane.h"
#include "kvsql/ddl.h"
#include "kvsql/parsedriver.h"
#include "kvsql/sqlerrors.h"
#include "tests/sql_test_support.h"

namespace {

// Parses schema statements without running them and checks the definition record each parse leaves
// in the context. Parse fills the record; Class fetches it as a table definition, and Column,
// Reference and ConstraintIndex walk its linked lists by position. Those helpers need a parsed
// CREATE TABLE. A test that parses more than once calls Renew before each further Parse, which
// replaces the context but keeps the statement record, so pointers into the old definition should
// not be used after it.
class DefinitionTest : public kvsqltest::StatementFixture {
 protected:
  void SetUp() override {
    StatementFixture::SetUp();
    ctx_->parse_only = 1;
  }
  // A fresh context on the statement record, its failure cleared.
  void Renew() {
    // The old context goes first, then the record is reset, and only then is a new context bound
    // to it; ctx_ must not be used between the free and sqlContextNew.
    sqlContextFree(ctx_);
    record_->ClearInfo();
    // Starting from 1 means that the type 20 checked after a failed default was set by the parse
    // under test, not left by the case before.
    sqlSetStatementType(record_, 1);
    ctx_ = sqlContextNew();
    sqlContextSetStatement(ctx_, record_);
    // The flag belongs to the context, so each new one needs it again.
    ctx_->parse_only = 1;
  }
  KvStatus Parse(const char* text) {
    int column = 0, line = 0, end = 0;
    return sqlParseStatement(ctx_, text, &column, &line, &end);
  }
  SqlDdlClass* Class() { return sqlDdlAs<SqlDdlClass>(sqlContextDdlDefinition(ctx_), kSqlDdlClass); }
  const SqlDdlAttribute* Column(int n) {
    // Positions count from 0 in the order written, and the walk does not test for the end of the
    // list: n must be less than the number of columns.
    const SqlDdlItemList* cell = Class()->attributes;
    while (n-- > 0) cell = cell->next;
    return static_cast<const SqlDdlAttribute*>(cell->item);
  }
  const SqlDdlRelationship* Reference(int n) {
    // Foreign keys are in this list too: in RelationshipItems the FOREIGN KEY follows r and o and
    // is number 2.
    const SqlDdlItemList* cell = Class()->relationships;
    while (n-- > 0) cell = cell->next;
    return static_cast<const SqlDdlRelationship*>(cell->item);
  }
  const SqlDdlIndex* ConstraintIndex(int n) {
    const SqlDdlItemList* cell = Class()->indexes;
    while (n-- > 0) cell = cell->next;
    return static_cast<const SqlDdlIndex*>(cell->item);
  }
};

TEST_F(DefinitionTest, ColumnTypesKeepTheirSizesAndPrecision) {
  ASSERT_EQ(Parse("CREATE TABLE t (a CHAR(1), b CHAR(2), c TEXT(10K), d BYTES(2M), e NUMERIC, f NULL, "
                  "g LIST(INTEGER, 10) NOT NULL)"),
            STS_KORVANE_SUCCESS)
      << KvError();
  // The suffixes count in 1024s: 10K is 10 * 1024 = 10240 and 2M is 2 * 1024 * 1024 = 2097152.
  // CHAR(1) stays a KV_CHAR but CHAR(2) becomes a KV_STRING, and a bare NUMERIC gets precision 19
  // and scale 2. Column f has not_null 1 although only g is written NOT NULL.
  const struct {
    int32_t type, max_size, precision, scale, max_elements, not_null;
  } wanted[] = {
      {KV_CHAR, 1, 0, 0, 0, 0},          {KV_STRING, 2, 0, 0, 0, 0},   {KV_TEXT, 10240, 0, 0, 0, 0},
      {KV_BYTES, 2097152, 0, 0, 0, 0},   {KV_NUMERIC, 0, 19, 2, 0, 0}, {KV_NULL, 0, 0, 0, 0, 1},
      {KV_INTEGER_LIST, 0, 0, 0, 10, 1},
  };
  for (int i = 0; i < 7; ++i) {
    const SqlDdlAttribute* column = Column(i);
    EXPECT_EQ(column->type, wanted[i].type) << column->name;
    EXPECT_EQ(column->max_size, wanted[i].max_size) << column->name;
    EXPECT_EQ(column->precision, wanted[i].precision) << column->name;
    EXPECT_EQ(column->scale, wanted[i].scale) << column->name;
    EXPECT_EQ(column->max_elements, wanted[i].max_elements) << column->name;
    EXPECT_EQ(column->not_null, wanted[i].not_null) << column->name;
  }
}

TEST_F(DefinitionTest, DefaultsMustFitTheColumn) {
  // The rows sit at the edges of each range: BYTE takes 255 but neither 300 nor -1, SHORT takes
  // -32768 but not 40000, and 2147483648 is one too many for INTEGER. A bad element inside a list
  // has its own status, while a list given to a plain INTEGER column is an invalid default. The
  // message is a fragment to look for, null where the parse succeeds.
  const struct {
    const char* text;
    KvStatus status;
    const char* message;
  } cases[] = {
      {"CREATE TABLE t (a BYTE DEFAULT 255)", STS_KORVANE_SUCCESS, nullptr},
      {"CREATE TABLE t (a BYTE DEFAULT 300)", STS_KORVANE_INVALID_DEFAULTVALUE,
       "KORVANE SQL invalid default value for attribute a"},
      {"CREATE TABLE t (a BYTE DEFAULT -1)", STS_KORVANE_INVALID_DEFAULTVALUE, "attribute a"},
      {"CREATE TABLE t (s SHORT DEFAULT 40000)", STS_KORVANE_INVALID_DEFAULTVALUE, "attribute s"},
      {"CREATE TABLE t (s SHORT DEFAULT -32768)", STS_KORVANE_SUCCESS, nullptr},
      {"CREATE TABLE t (i INTEGER DEFAULT 2147483648)", STS_KORVANE_INVALID_DEFAULTVALUE, "attribute i"},
      {"CREATE TABLE t (l LONG DEFAULT 9223372036854775807)", STS_KORVANE_SUCCESS, nullptr},
      {"CREATE TABLE t (i INTEGER DEFAULT 'x')", STS_KORVANE_INVALID_DEFAULTVALUE, "attribute i"},
      {"CREATE TABLE t (c CHAR DEFAULT 'xy')", STS_KORVANE_INVALID_DEFAULTVALUE, "attribute c"},
      {"CREATE TABLE t (c CHAR DEFAULT 'x')", STS_KORVANE_SUCCESS, nullptr},
      {"CREATE TABLE t (d DOUBLE DEFAULT 3)", STS_KORVANE_SUCCESS, nullptr},
      {"CREATE TABLE t (v VARCHAR(4) DEFAULT NULL)", STS_KORVANE_SUCCESS, nullptr},
      {"CREATE TABLE t (l LIST(INTEGER) DEFAULT LIST(INTEGER)(1, 'a'))", STS_KORVANE_INVALID_LIST_ELEMENT,
       "KORVANE SQL an element of the list does not conform to the list type"},
      {"CREATE TABLE t (l LIST(SHORT) DEFAULT LIST(SHORT)(1, 70000))", STS_KORVANE_INVALID_LIST_ELEMENT,
       "does not conform"},
      {"CREATE TABLE t (l LIST(INTEGER) DEFAULT LIST(INTEGER)())", STS_KORVANE_SUCCESS, nullptr},
      {"CREATE TABLE t (l LIST(DOUBLE) DEFAULT LIST(DOUBLE)(1, -2.5))", STS_KORVANE_SUCCESS, nullptr},
      {"CREATE TABLE t (i INTEGER DEFAULT LIST(INTEGER)(1))", STS_KORVANE_INVALID_DEFAULTVALUE,
       "attribute i"},
      // A selection cannot be stored: the failure has its own text, not an earlier call's.
      {"CREATE TABLE t (s SELECTION(t) DEFAULT SELECTION('0x1'))", STS_KORVANE_SYSTEMERROR, "System error"},
      // A name that is no selection, with no query to read it in.
      {"CREATE TABLE t (s SELECTION(t) DEFAULT SELECTION(t))", STS_KORVANE_NOSUCHSELECTION, "Selection \"t\" is unknown"},
  };
  for (const auto& c : cases) {
    // Plants a stale error with its argument before each case, so a failure that sets no text of
    // its own would show this one and miss the expected fragment.
    KvSetErrorArgs(STS_KORVANE_NOSUCHCLASS, 1, "left over");
    Renew();
    const KvStatus st = Parse(c.text);
    EXPECT_EQ(st, c.status) << c.text << ": " << KvError();
    if (c.message != nullptr) {
      EXPECT_NE(std::string(KvError()).find(c.message), std::string::npos) << c.text << ": " << KvError();
      EXPECT_EQ(sqlStatementType(record_), 20) << c.text;
    }
  }
}

TEST_F(DefinitionTest, ListDefaultKeepsItsElements) {
  ASSERT_EQ(Parse("CREATE TABLE t (l LIST(LONG) DEFAULT LIST(LONG)(7, -8, 9))"), STS_KORVANE_SUCCESS)
      << KvError();
  const SqlNode* list = Column(0)->default_value;
  ASSERT_NE(list, nullptr);
  // The default is kept as the constructor call, not as a finished array; its elements are the
  // call's arguments.
  EXPECT_EQ(list->kind, kSqlNodeFunction);
  std::vector<int64_t> last_first;
  // Arguments are chained from the last one written, so (7, -8, 9) is walked as 9, -8, 7, and code
  // that stores the list must reverse it. The sign is already folded in: -8 is a single integer
  // constant.
  for (const SqlValueItem* cell = list->function.arguments; cell != nullptr; cell = cell->next) {
    last_first.push_back(static_cast<const SqlNode*>(cell->item)->constant.value.integer);
  }
  EXPECT_EQ(last_first, (std::vector<int64_t>{9, -8, 7}));
}

TEST_F(DefinitionTest, ConstraintsBecomeUniqueIndexes) {
  ASSERT_EQ(Parse("CREATE TABLE p (a INTEGER, b INTEGER, CONSTRAINT pk PRIMARY KEY (a DESC, b), UNIQUE (b))"),
            STS_KORVANE_SUCCESS)
      << KvError();
  const SqlDdlIndex* pk = ConstraintIndex(0);
  EXPECT_STREQ(pk->name, "pk");
  EXPECT_STREQ(pk->class_name, "p");
  ASSERT_EQ(pk->criteria_count, 2);
  EXPECT_STREQ(pk->criteria[0], "a");
  // Order 0 is descending and 1 ascending, the latter also when no direction is written, as for b.
  // A key size of -1 means none was given.
  EXPECT_EQ(pk->orders[0], 0);
  EXPECT_EQ(pk->orders[1], 1);
  EXPECT_EQ(pk->key_sizes[1], -1);
  EXPECT_EQ(pk->unique, 1);
  EXPECT_EQ(pk->primary_key, 1);
  EXPECT_EQ(ConstraintIndex(1)->primary_key, 0);
  // An unnamed constraint takes the next number of the process.
  const int32_t next = sqlDdlNextConstraintIndexNumber() + 1;
  Renew();
  ASSERT_EQ(Parse("CREATE TABLE q (b INTEGER, UNIQUE (b))"), STS_KORVANE_SUCCESS) << KvError();
  // The expected number is one past what the call returned: if that was 4, this name is Index5_q.
  // The counter is shared by the process, so no other unnamed constraint may be parsed between the
  // call and this Parse.
  EXPECT_EQ(std::string(ConstraintIndex(0)->name), "Index" + std::to_string(next) + "_q");
}

// Only the number of criteria is checked while parsing: the first table defines just column a, yet
// a key over a, b, c and d is accepted. A direction or a size belongs to its criterion, so "c
// DESC, d 8" adds two.
TEST_F(DefinitionTest, AnIndexTakesFourCriteriaAtMost) {
  const struct {
    const char* text;
    KvStatus status;
  } cases[] = {
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a, b, c, d))", STS_KORVANE_SUCCESS},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a, b, c, d, e))", STS_KORVANE_INVALCRITERIANB},
      {"CREATE TABLE t (a INTEGER, UNIQUE (a, b, c, d, e))", STS_KORVANE_INVALCRITERIANB},
      {"CREATE INDEX i ON t (a, b, c DESC, d 8)", STS_KORVANE_SUCCESS},
      {"CREATE INDEX i ON t (a, b, c, d, e)", STS_KORVANE_INVALCRITERIANB},
  };
  for (const auto& c : cases) {
    Renew();
    EXPECT_EQ(Parse(c.text), c.status) << c.text;
    if (c.status != STS_KORVANE_SUCCESS) {
      EXPECT_NE(std::string(KvError()).find("5 should be less or equal to the index criteria number [4]"),
                std::string::npos)
          << KvError();
    }
  }
  // This reads the record of the last case, whose parse failed on the fifth criterion: the four
  // before it stay in the record and the fifth is not counted.
  const auto* index = sqlDdlAs<SqlDdlIndex>(sqlContextDdlDefinition(ctx_), kSqlDdlIndex);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->criteria_count, 4);
}

TEST_F(DefinitionTest, RelationshipItems) {
  ASSERT_EQ(
      Parse("CREATE TABLE x (c INTEGER, r READONLY RELATIONSHIP SET (a, b) CARDINALITY (1, -1) INVERSE a.s, "
            "o (a) CARDINALITY (0, 5), FOREIGN KEY (c, d) REFERENCES t (k1, k2))"),
      STS_KORVANE_SUCCESS)
      << KvError();
  const SqlDdlRelationship* r = Reference(0);
  EXPECT_EQ(r->readonly, 1);
  // SET makes a relationship unordered. With no collection word, as for o below, it is ordered and
  // collection_given stays 0, so the two fields together tell a default from a written choice.
  EXPECT_EQ(r->ordered, 0);
  EXPECT_EQ(r->collection_given, 1);
  EXPECT_EQ(r->minimum, 1);
  EXPECT_EQ(r->maximum, -1);
  ASSERT_EQ(r->successor_count, 2);
  EXPECT_STREQ(r->successors[1], "b");
  EXPECT_STREQ(r->inverse_class, "a");
  EXPECT_STREQ(r->inverse_name, "s");
  const SqlDdlRelationship* o = Reference(1);
  EXPECT_EQ(o->maximum, 5);
  EXPECT_EQ(o->ordered, 1);
  EXPECT_EQ(o->collection_given, 0);
  // Null records that no INVERSE was written; it is when the table is created that such a
  // relationship gets an automatic inverse.
  EXPECT_EQ(o->inverse_name, nullptr);
  const SqlDdlRelationship* fk = Reference(2);
  // Both names are made from the first column of each side only: t and k1 give t_k1 for the
  // relationship, and x and c give to_x_c for its inverse in t. The second pair, d and k2, does
  // not appear in them.
  EXPECT_STREQ(fk->name, "t_k1");
  EXPECT_STREQ(fk->successors[0], "t");
  EXPECT_STREQ(fk->inverse_class, "t");
  EXPECT_STREQ(fk->inverse_name, "to_x_c");
  EXPECT_EQ(fk->from_foreign_key, 1);
  EXPECT_EQ(fk->ordered, 0);
}

}  // namespace

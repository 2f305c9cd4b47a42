// Plan generation of search conditions and FROM sources: generated lists read through their
// dumps before planning, and conditions run end to end over a small set of objects.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "api_test_support.h"
#include "kvsql/conditions.h"
#include "kvsql/expressions.h"
#include "plangen_fixture.h"
#include "statement_records.h"

#ifdef KVS_PROGRAM_PATH

namespace {

// The plan fixture with an entry-point dictionary "names" on C.name and a subclass D of C.
class CondTest : public kvtest::PlanGenTest {
 protected:
  void SetUp() override {
    PlanGenTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(InSchemaTransaction([&] {
      const KvOid names = NewNamed("KvEntryPointDictionary", "names");
      EXPECT_EQ(KvCtxAddSuccessor(ctx_, names, "KvEntryPointOf", name_, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
      d_ = NewNamed("KvClass", "D");
      EXPECT_EQ(KvCtxAddSuccessor(ctx_, d_, "KvSuperclasses", c_, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
      EXPECT_EQ(KvCtxGetRelationship(ctx_, &r_, "r"), STS_KORVANE_SUCCESS) << KvError();
      EXPECT_EQ(KvCtxGetRelationship(ctx_, &s_, "s"), STS_KORVANE_SUCCESS) << KvError();
      EXPECT_EQ(KvCtxGetClass(ctx_, &e_, "E"), STS_KORVANE_SUCCESS) << KvError();
      EXPECT_EQ(KvCtxGetAttribute(ctx_, &l_, "l"), STS_KORVANE_SUCCESS) << KvError();
    }));
  }
  void TearDown() override {
    for (Generated& g : generated_) g.gen.from_selection.release();  // while the connection lives
    PlanGenTest::TearDown();
  }

  // Marks written in expected dumps, replaced by the fixture's identifiers.
  std::string Expand(std::string text) const {
    const std::pair<std::string, KvOid> marks[] = {{"<C>", c_}, {"<D>", d_}, {"<B>", b_}, {"<N>", name_}, {"<R>", r_}, {"<L>", l_},
                                                       {"<S>", s_}, {"<E>", e_}};
    for (const auto& [mark, oid] : marks) {
      for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
        text.replace(at, mark.size(), std::to_string(oid));
      }
    }
    return text;
  }

  // The source list past the row limit and the scan.
  static std::string Restriction(const Generated& g) {
    const std::string dump = sqlDumpPlanList(g.lists->source);
    return dump.substr(dump.find('\n', dump.find('\n') + 1) + 1);
  }

  SqlQueryBlock* Query(Generated& g) { return sqlContextTopQuery(g.gen.ctx); }

  KvOid d_ = 0, r_ = 0, l_ = 0, s_ = 0, e_ = 0;
};

TEST_F(CondTest, PredicateShapes) {
  const struct {
    const char* where;
    const char* restriction;
  } cases[] = {
      // Entry-point lookups: the key constant, then the dictionary scan of the FROM variable.
      {"ENTRY_POINT(names) = 'k'", "26 v1\n6 o0 key v1 attr <N> class <C> case 0\n"},
      {"NOT C.ENTRY_POINT(names) = 'k'", "26 v1\n7 o0 key v1 attr <N> class <C> case 0\n"},
      {"C.ENTRY_POINT(names) LIKE 'k%'", "26 v1\n31 o0 key v1 attr <N> class <C> case 0\n"},
      {"C.ENTRY_POINT(names) NOT LIKE 'k%'", "26 v1\n32 o0 key v1 attr <N> class <C> case 0\n"},
      // The object against its identifier: a step from the object to itself through the id.
      {"OID = '0x1A'", "4 o0 -> o0 rel 26\n"},
      {"x.OID = '0X1a'", "4 o0 -> o0 rel 26\n"},
      {"OID = '26'", "4 o0 -> o0 rel 26\n"},  // decimal without "0x"
      {"OID = '1A'", "4 o0 -> o0 rel 26\n"},  // unless it has hexadecimal letters
      {"x IS OF (D)", "20 o0 class 0 <D>\n"},
      {"x IS NOT OF (D, C)", "21 o0 class 0 <D> <C>\n"},  // C's subclass D, already listed, only once
      {"ANY x.r IN x.r", "27 o0.<R> mode 2 o0.<R> from o0\n"},
      // SELECTION(...) collects what its path reaches into a list register first.
      {"ANY x.r IN SELECTION(x.r)", "4 o0 -> o1 rel <R>\n83 -> v2\n27 o0.<R> mode 2 v2 from o0\n"},
      // A longer path walks registers of its own (not the one the left side binds) to its
      // last step.
      {"ANY x.r.s IN SELECTION(x.r.s)",
       "4 o0 -> o1 rel <R>\n2 o1 class <E>\n4 o0 -> o2 rel <R>\n2 o2 class <E>\n4 o2 -> o3 rel <S>\n83 -> v4\n"
       "27 o1.<S> mode 2 v4 from o0\n"},
      // Through a path: its steps first, then the predicate on the object they reach.
      {"x.r.s.ENTRY_POINT(names) = 'k'",
       "4 o0 -> o1 rel <R>\n2 o1 class <E>\n4 o1 -> o2 rel <S>\n2 o2 class <C>\n26 v3\n"
       "6 o2 key v3 attr <N> class <C> case 0\n"},
      {"x.r IS OF (D)", "4 o0 -> o1 rel <R>\n2 o1 class <E>\n20 o1 class 0 <D>\n"},
      {"ALL x.r IN x.r", "27 o0.<R> mode 1 o0.<R> from o0\n"},
      {"NOT ALL x.r IN x.r", "27 o0.<R> mode 0 o0.<R> from o0\n"},
      {"NOT ANY x.r IN x.r", "27 o0.<R> mode 3 o0.<R> from o0\n"},
      // NULL tests compare with a NULL-test operand; IN over a list value.
      {"b IS NULL", "23 o0 attr <B> -> v1\n26 v2\n10 v1 v2\n"},
      {"b IS NOT NULL", "23 o0 attr <B> -> v1\n26 v2\n11 v1 v2\n"},
      {"1 NOT IN l", "26 v1\n23 o0 attr <L> -> v2\n91 v1 v2\n"},
  };
  for (const auto& c : cases) {
    Generated& g = Generate(std::string("SELECT a FROM C x WHERE ") + c.where);
    ASSERT_EQ(g.status, STS_KORVANE_SUCCESS) << c.where << ": " << g.error;
    EXPECT_EQ(Restriction(g), Expand(c.restriction)) << c.where;
  }
}

// A relationship against an identifier text is membership of the identifier, written as
// "0" and its upper-case hexadecimal digits, among the successors.
TEST_F(CondTest, RelationshipAgainstIdentifierText) {
  for (const char* text : {"0x1a", "26"}) {
    Generated& g = Generate("SELECT a FROM C x WHERE ANY x.r IN SELECTION(x.r)");
    ASSERT_EQ(g.status, STS_KORVANE_SUCCESS) << g.error;
    SqlNode* relationship = Query(g)->first_part->where->left_operand;
    SqlConditionNode predicate{kSqlConditionPredicate, kSqlOidEq, nullptr, nullptr, relationship,
                               sqlNewStringConstant(g.gen.ctx, text, static_cast<int32_t>(strlen(text)), 1)};
    SqlPlanLink* list = nullptr;
    ASSERT_EQ(sqlCompileOidComparison(&g.gen, &predicate, &list), STS_KORVANE_SUCCESS) << text;
    const std::string dump = sqlDumpPlanList(list);
    const int32_t literal = std::stoi(dump.substr(4));
    EXPECT_EQ(dump, Expand("26 v" + std::to_string(literal) + "\n27 v" + std::to_string(literal) +
                           " mode 2 o0.<R> from o0\n"))
        << text;
    const SqlValue* value = g.gen.constants;
    for (int32_t r = 1; r < literal && value != nullptr; ++r) value = value->next;
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(value->textBytes()), value->byteLength).c_str(),
              std::string("01A"))
        << text;
    SqlPlanLink::destroyList(list);
  }
}

// Conditions nest as deep as the parser lets them (an IN list of its longest length among
// them); a deeper tree is refused rather than recursed through.
TEST_F(CondTest, NestingStopsAtTheParserLimit) {
  std::string in_list = "SELECT a FROM C WHERE a IN (0";
  for (int i = 1; i < kSqlMaxNesting; ++i) in_list += ", " + std::to_string(i);
  Generated& longest = Generate(in_list + ")");
  EXPECT_EQ(longest.status, STS_KORVANE_SUCCESS) << longest.error;

  for (int32_t depth : {kSqlMaxNesting, kSqlMaxNesting + 1}) {
    Generated& g = Generate("SELECT a FROM C WHERE a = 1", [&] {
      SqlQueryPart* part = sqlContextTopQuery(generated_.back().gen.ctx)->first_part;
      for (int32_t i = 0; i < depth; ++i) {
        part->where = sqlNewConditionNode(generated_.back().gen.ctx, kSqlAnd, part->where, nullptr);
      }
    });
    if (depth == kSqlMaxNesting) {
      EXPECT_EQ(g.status, STS_KORVANE_SUCCESS) << g.error;
    } else {
      EXPECT_TRUE(kvtest::FailsWith(g.status, STS_KORVANE_STMT_TOO_COMPLEX, "search condition nested too deep"))
          << g.error;
    }
  }
}

// A join condition left in WHERE restricts nothing: an OR with one drops, an AND keeps its
// other side; one the joins did not resolve is refused.
TEST_F(CondTest, JoinConditionsInConnectives) {
  const struct {
    int32_t connective;
    int32_t join_type;
    KvStatus status;
    const char* restriction;
  } cases[] = {
      {kSqlOr, 0, STS_KORVANE_SUCCESS, ""},
      {kSqlAnd, 0, STS_KORVANE_SUCCESS, "8 hint 0\n  8 hint 0\n    23 o0 attr <B> -> v1\n    26 v2\n    10 v1 v2\n"},
      {kSqlOr, 1, STS_KORVANE_INVALID_JOIN, ""},
  };
  for (const auto& c : cases) {
    Generated& g = Generate("SELECT a FROM C WHERE b = 1", [&] {
      SqlStatementContext* ctx = generated_.back().gen.ctx;
      SqlQueryPart* part = sqlContextTopQuery(ctx)->first_part;
      SqlConditionNode* join = sqlNewPredicate(ctx, nullptr, c.join_type, nullptr);
      join->kind = kSqlConditionJoin;
      part->where = sqlNewConditionNode(ctx, c.connective, join, part->where);
    });
    EXPECT_EQ(g.status, c.status) << c.connective << " " << c.join_type << ": " << g.error;
    if (c.status == STS_KORVANE_SUCCESS) EXPECT_EQ(Restriction(g), Expand(c.restriction)) << c.connective;
  }
  EXPECT_NE(generated_.back().error.find("KORVANE SQL invalid, insufficient, or ambiguous join condition"),
            std::string::npos)
      << generated_.back().error;
}

TEST_F(CondTest, FromSources) {
  // Another kind of source is a failure of its own.
  Generated& other = Generate("SELECT a FROM C", [&] { Query(generated_.back())->from_items->source->desc.kind = 2; });
  EXPECT_EQ(other.status, STS_KORVANE_FAILURE);
  EXPECT_NE(other.error.find("KORVANE SQL failure"), std::string::npos) << other.error;
  EXPECT_EQ(sqlDumpPlanList(other.lists->source), "44 limit 0 offset 0\n");

  // A transition source tests its objects at the version after the scan.
  Generated& inserted = Generate("SELECT a FROM C LIMIT 5 OFFSET 2", [&] {
    SqlSourceDesc& desc = Query(generated_.back())->from_items->source->desc;
    desc.transition = kSqlTransitionInserted;
    desc.transition_current = 1;
  });
  ASSERT_EQ(inserted.status, STS_KORVANE_SUCCESS) << inserted.error;
  const std::string dump = sqlDumpPlanList(inserted.lists->source);
  EXPECT_EQ(dump.substr(0, dump.find("23 ")),
            Expand("44 limit 5 offset 2\n2 o0 class <C>\n34 o0 class 0 only version v1\n"));
}

// The objects of a selection expression go to a nameless selection of the compilation: a
// program's selection of any name stays as it was, and the compilation's goes with it.
TEST_F(CondTest, MaterialisedSelectionIsPrivate) {
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  KvOid made[2] = {};
  for (KvOid& oid : made) ASSERT_EQ(KvCtxCreateObject(ctx_, &oid, "C"), STS_KORVANE_SUCCESS) << KvError();
  KvStmt users = 0;
  ASSERT_EQ(KvCtxSelectionCreate(ctx_, &users, "__from_sel_123__", c_), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxSelectionAddObject(ctx_, users, made[0]), STS_KORVANE_SUCCESS) << KvError();

  Generated& g = Generate("SELECT a FROM C");
  ASSERT_EQ(g.status, STS_KORVANE_SUCCESS) << g.error;
  SqlValue* objects = nullptr;
  auto* ids = static_cast<KvOid*>(malloc(sizeof made));
  memcpy(ids, made, sizeof made);
  auto* list_value = new SqlValue;
  list_value->initOidList(ids, 2, kSqlOidList);
  const int32_t result = sqlConstantAdd(list_value, &objects);
  ASSERT_EQ(sqlMaterializeFromSelection(&g.gen, nullptr, objects, result, c_), STS_KORVANE_SUCCESS) << KvError();
  KvStatement* own = g.gen.from_selection.record;
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->Objects().Count(), 2);
  EXPECT_STREQ(own->StatementName() != nullptr ? own->StatementName() : "", "");
  const KvStmt handle = own->Handle();

  KvStmt found = 0;
  ASSERT_EQ(KvCtxSelectionGet(ctx_, &found, "__from_sel_123__"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(found, users);
  KvSize count = 0;
  ASSERT_EQ(KvCtxSelectionGetNumberObjects(ctx_, &count, users), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(count, 1u);

  g.gen.from_selection.release();
  EXPECT_EQ(sqlAnyRecord(ctx_, handle), nullptr);
  EXPECT_EQ(KvCtxSelectionFree(ctx_, users), STS_KORVANE_SUCCESS) << KvError();
}

// Conditions run end to end: C holds bolt (a 1, b 5, r to an E), Nut (2, 2) and x (3, NULL);
// D holds bolt (4, 1).
TEST_F(CondTest, ConditionsSelectTheRowsTheObjectsPredict) {
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  struct {
    const char* class_name;
    int32_t a;
    int32_t b;  // 0: NULL
    char name[8];
  } objects[] = {{"C", 1, 5, "bolt"}, {"C", 2, 2, "Nut"}, {"C", 3, 0, "x"}, {"D", 4, 1, "bolt"}};
  std::vector<KvOid> made;
  for (auto& o : objects) {
    KvOid oid = 0;
    ASSERT_EQ(KvCtxCreateObject(ctx_, &oid, o.class_name), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxSetValue(ctx_, oid, "a", KV_INTEGER, &o.a, 0), STS_KORVANE_SUCCESS) << KvError();
    if (o.b != 0) ASSERT_EQ(KvCtxSetValue(ctx_, oid, "b", KV_INTEGER, &o.b, 0), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxSetValue(ctx_, oid, "name", KV_STRING, o.name, 0), STS_KORVANE_SUCCESS) << KvError();
    made.push_back(oid);
  }
  KvOid e = 0;
  ASSERT_EQ(KvCtxCreateObject(ctx_, &e, "E"), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxAddSuccessor(ctx_, made[0], "r", e, KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
  KvStmt first_two = 0;
  ASSERT_EQ(KvCtxSelectionCreate(ctx_, &first_two, "S1", c_), STS_KORVANE_SUCCESS) << KvError();
  for (int i = 0; i < 2; ++i) ASSERT_EQ(KvCtxSelectionAddObject(ctx_, first_two, made[i]), STS_KORVANE_SUCCESS);
  ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  char nut[16], bolt[16];
  snprintf(nut, sizeof nut, "0x%x", static_cast<unsigned>(made[1]));
  snprintf(bolt, sizeof bolt, "0x%x", static_cast<unsigned>(made[0]));

  KvStmt statement = 0;
  ASSERT_EQ(KvCtxSQLAllocStmt(ctx_, &statement), STS_KORVANE_SUCCESS) << KvError();
  const struct {
    std::string text;
    const char* rows;
  } cases[] = {
      {"SELECT a FROM C WHERE b = 5", "1"},
      {"SELECT a FROM C WHERE b = 1 AND b = 2", "0"},
      {"SELECT a FROM C WHERE b IN (1, 2, 3)", "2"},
      {"SELECT a FROM C WHERE b NOT IN (1, 2)", "1"},
      {"SELECT a FROM C WHERE b IS NULL", "1"},
      {"SELECT a FROM C WHERE b IS NOT NULL", "3"},
      {"SELECT a FROM C WHERE ENTRY_POINT(names) = 'bolt'", "2"},
      {"SELECT a FROM C WHERE C.ENTRY_POINT(names) LIKE 'N%'", "1"},
      {std::string("SELECT a FROM C WHERE OID = '") + nut + "'", "1"},
      {"SELECT a FROM C x WHERE x IS OF (D)", "1"},
      {"SELECT a FROM C x WHERE x IS NOT OF (D)", "3"},
      {"SELECT a FROM C WHERE UPPER(name) = 'BOLT'", "2"},
      {"SELECT a FROM C WHERE a + 1 > b", "2"},
      {"SELECT a FROM C WHERE MOD(a, 2) = 1", "2"},
      {"SELECT a FROM C WHERE INSTR(name, 'o') = 2", "2"},
      {"SELECT a FROM C WHERE SUBSTR(name, 1, 2) = 'bo'", "2"},
      {"SELECT a FROM C x, E y WHERE x.r = y.OID", "1"},
      {"SELECT a FROM S1", "2"},
      {"SELECT a FROM S1 WHERE b = 5", "1"},
      // Predicates on what a path reaches: the E's inverse s leads back to the C bolt.
      {"SELECT x FROM E y WHERE y.s.ENTRY_POINT(names) = 'bolt'", "1"},
      {"SELECT x FROM E y WHERE y.s.ENTRY_POINT(names) = 'Nut'", "0"},
      {"SELECT x FROM E y WHERE y.s.ENTRY_POINT(names) NOT LIKE 'b%'", "0"},
      {"SELECT a FROM C x WHERE x.r IS OF (E)", "1"},
      {"SELECT x FROM E y WHERE y.s IS OF (D)", "0"},
      {"SELECT x FROM E y WHERE y.s IS NOT OF (D)", "1"},
      {"SELECT a FROM C x WHERE x.r.s IS OF (C)", "1"},
      {std::string("SELECT x FROM E y WHERE y.s.OID = '") + bolt + "'", "1"},
      {std::string("SELECT x FROM E y WHERE y.s.OID = '") + nut + "'", "0"},
      {"SELECT a FROM C x, E y WHERE x.r.s.r = y.OID", "1"},
      {"SELECT x FROM E y WHERE ANY y.s.r IN y.s.r", "1"},
      {"SELECT a FROM C x WHERE ANY x.r.s IN x.r.s", "1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KvCtxSQLExecDirect(ctx_, statement, c.text.c_str()), STS_KORVANE_SUCCESS) << c.text << ": " << KvError();
    char text[40] = {};
    KvSize size = sizeof text;
    EXPECT_EQ(KvCtxSQLGetStmtInfo(ctx_, statement, 4, text, &size), STS_KORVANE_SUCCESS) << c.text;
    EXPECT_STREQ(text, c.rows) << c.text;
  }
  EXPECT_EQ(KvCtxSQLFreeStmt(ctx_, statement), STS_KORVANE_SUCCESS);
}

}  // namespace

#endif  // KVS_PROGRAM_PATH

// Plan generation of select lists: paths, aggregates, grouped projections and the shared
// operations, read through dumps of the generated lists; and the statements of the
// select-list rows run end to end through the interface.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kvsqlvalue/sqltypes.h"
#include "plangen_fixture.h"

#ifdef KVS_PROGRAM_PATH

namespace {

using kvtest::PlanGenTest;

class PlanGenSelectTest : public PlanGenTest {
 protected:
  // Replaces each of the marks by the identifier it stands for.
  std::string Expand(std::string text, const std::vector<std::pair<std::string, KvOid>>& marks) const {
    for (const auto& [mark, oid] : marks) {
      for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
        text.replace(at, mark.size(), Oid(oid));
      }
    }
    return text;
  }
  std::vector<std::pair<std::string, KvOid>> Marks() {
    return {{"A#", a_}, {"B#", b_}, {"C#", c_}, {"E#", Class("E")}, {"R#", Property(c_, "r")},
            {"S#", Property(Class("E"), "s")}, {"X#", Property(Class("E"), "x")}};
  }
  KvOid Class(const char* name) {
    KvOid oid = 0;
    EXPECT_EQ(KvCtxGetClass(ctx_, &oid, name), STS_KORVANE_SUCCESS) << name;
    return oid;
  }
  KvOid Property(KvOid owner, const char* name) {
    KvOid oid = 0;
    if (KV_STS_SUCCESS(KvCtx_GetClassAttribute(ctx_, &oid, owner, name))) return oid;
    EXPECT_EQ(KvCtx_GetClassRelationship(ctx_, &oid, owner, name), STS_KORVANE_SUCCESS) << name;
    return oid;
  }
};

// Navigation steps walk from the variable into the register of the class reached, which
// a class test then checks.
TEST_F(PlanGenSelectTest, PathsWalkRelationships) {
  const struct {
    const char* select;
    const char* column;
  } cases[] = {
      // A relationship named as a column shows its successor's identifier.
      {"SELECT r FROM C", "40 o0 attr R# -> v1 end\n"},
      {"SELECT r.x FROM C", "4 o0 -> o1 rel R#\n2 o1 class E#\n23 o1 attr X# -> v2 end\n"},
      {"SELECT CARDINALITY(r) FROM C", "45 o0 attr R# -> v1 end\n"},
      {"SELECT CARDINALITY(r.s) FROM C",
       "4 o0 -> o1 rel R#\n2 o1 class E#\n45 o1 attr S# -> v2 end\n"},
  };
  for (const auto& c : cases) {
    Generated& g = Generate(c.select);
    ASSERT_EQ(g.status, STS_KORVANE_SUCCESS) << c.select << ": " << g.error;
    ASSERT_EQ(g.lists->column_count, 1) << c.select;
    EXPECT_EQ(sqlDumpPlanList(g.lists->columns[0].list), Expand(c.column, Marks())) << c.select;
    EXPECT_FALSE(g.gen.constant_select_list) << c.select;
  }
  // The successor column is a text of 18 characters; CARDINALITY a long.
  EXPECT_EQ(generated_[0].lists->columns[0].type.type, KV_STRING);
  EXPECT_EQ(generated_[0].lists->columns[0].type.max_size, 18);
  EXPECT_EQ(generated_[2].lists->columns[0].type.type, sqltype::kLong);
}

// Aggregate-only select lists go to the action list; the statement kind is the aggregate's.
TEST_F(PlanGenSelectTest, AggregateOnlySelectLists) {
  const struct {
    const char* select;
    int32_t kind;
    const char* actions;
  } cases[] = {
      {"SELECT SUM(a) FROM C", 76, "23 o0 attr A# -> v2\n76 v1 = v2\n"},
      {"SELECT AVG(b) FROM C", 77, "23 o0 attr B# -> v2\n77 v1 = v2\n"},
      {"SELECT COUNT(*) FROM C", 78, "78 v1 =\n"},
      // Alone, an aggregate over a path folds what the path reaches from every row.
      {"SELECT SUM(r.x) FROM C", 76,
       "5 o0 -> v1\n  4 o0 -> o1 rel R#\n  2 o1 class E#\n  2 o0 class C#\n  23 o1 attr X# -> v3\n  76 v1 = v3\n"},
      // An ORDER BY of an aggregate-only list is not compiled.
      {"SELECT MAX(b) FROM C ORDER BY a", 75, "23 o0 attr B# -> v2\n75 v1 = v2\n"},
  };
  for (const auto& c : cases) {
    Generated& g = Generate(c.select);
    ASSERT_EQ(g.status, STS_KORVANE_SUCCESS) << c.select << ": " << g.error;
    EXPECT_EQ(g.lists->kind, c.kind) << c.select;
    EXPECT_EQ(sqlDumpPlanList(g.lists->actions), Expand(c.actions, Marks())) << c.select;
    EXPECT_EQ(g.lists->result_register, 1) << c.select;
  }
  EXPECT_EQ(generated_[0].lists->result_type.type, sqltype::kLong);
  EXPECT_TRUE(generated_[0].gen.aggregate_present);
  EXPECT_EQ(generated_[1].lists->result_type.type, sqltype::kDouble);
  EXPECT_FALSE(generated_[2].gen.aggregate_present);

  // COUNT of a column counts its values, not the rows: 78 gets the column's register.
  Generated& count = Generate("SELECT COUNT(*) FROM C", [&] {
    SqlStatementContext* ctx = generated_.back().gen.ctx;
    SqlQueryBlock* query = sqlContextTopQuery(ctx);
    auto* call = static_cast<SqlNode*>(query->first_part->items->item);
    auto* argument = sqlNewRecord<SqlValueItem>(ctx);
    argument->item = sqlNewColumnNode(ctx, const_cast<char*>("a"), nullptr, KV_INTEGER, c_, a_, query->from_items);
    call->function.arguments = argument;
  });
  ASSERT_EQ(count.status, STS_KORVANE_SUCCESS) << count.error;
  EXPECT_EQ(count.lists->kind, 78);
  EXPECT_EQ(sqlDumpPlanList(count.lists->actions), Expand("23 o0 attr A# -> v2\n78 v1 = v2\n", Marks()));
  EXPECT_FALSE(sqlPlanCountOnly(count.lists->source, count.lists->actions, count.lists->kind, true));

  // Outside an aggregate-only list an aggregate over a path folds each row's walk under
  // an aggregate node; the walk's variable has a register of its own meanwhile.
  Generated& path = Generate("SELECT a, SUM(r.x) FROM C");
  ASSERT_EQ(path.status, STS_KORVANE_SUCCESS) << path.error;
  EXPECT_EQ(path.lists->kind, 148);
  EXPECT_EQ(sqlDumpPlanList(path.lists->columns[1].list),
            Expand("5 o0 -> v2 end\n  4 o0 -> o2 rel R#\n  2 o2 class E#\n  23 o2 attr X# -> v4\n  76 v2 = v4\n",
                   Marks()));
  // An aggregate of the rows beside a column: no row's column stands for all rows.
  Generated& plain = Generate("SELECT a, SUM(b) FROM C");
  EXPECT_EQ(plain.status, STS_KORVANE_NOT_GROUPBY_EXPR) << plain.error;
  // Beside a constant it is one group of all rows: a projection without keys.
  Generated& constant = Generate("SELECT 1, SUM(b) FROM C");
  ASSERT_EQ(constant.status, STS_KORVANE_SUCCESS) << constant.error;
  ASSERT_NE(constant.lists->projection, nullptr);
  EXPECT_EQ(static_cast<SqlProjectionOp*>(constant.lists->projection->op)->group_count, 0);
  EXPECT_EQ(constant.lists->kind, 148);

  // Two aggregates outside a stored method: refused before anything is compiled or sent.
  Generated& two = Generate("SELECT MIN(a), MAX(b) FROM C");
  EXPECT_EQ(two.status, STS_KORVANE_STMT_TOO_COMPLEX);
  EXPECT_NE(two.error.find("only one aggregate function allowed"), std::string::npos) << two.error;
  EXPECT_EQ(two.lists->actions, nullptr);
  EXPECT_EQ(two.lists->columns, nullptr);
}

// Only a bare COUNT(*) without WHERE lets the server count instances.
TEST_F(PlanGenSelectTest, CountShortcut) {
  const struct {
    const char* select;
    bool counts;
  } cases[] = {
      {"SELECT COUNT(*) FROM C", true},
      {"SELECT COUNT(*) FROM C WHERE a = 1", false},
      {"SELECT SUM(a) FROM C", false},
  };
  for (const auto& c : cases) {
    Generated& g = Generate(c.select);
    ASSERT_EQ(g.status, STS_KORVANE_SUCCESS) << c.select << ": " << g.error;
    const bool no_where = sqlContextTopQuery(g.gen.ctx)->first_part->where == nullptr;
    EXPECT_EQ(sqlPlanCountOnly(g.lists->source, g.lists->actions, g.lists->kind, no_where), c.counts) << c.select;
    const std::string dump = sqlDumpPlanList(g.lists->source);
    EXPECT_EQ(dump.substr(dump.find('\n') + 1, 3), c.counts ? "79 " : "2 o") << c.select;
  }
}

// GROUP BY: a projection with the keys, one column per item whose aggregates are asked of
// the group (82 row count, 81 a value), three accumulation values per column, and HAVING
// ending in 116.
TEST_F(PlanGenSelectTest, GroupedProjection) {
  Generated& g = Generate("SELECT a, COUNT(*), SUM(b) FROM C GROUP BY a HAVING SUM(b) > 20");
  ASSERT_EQ(g.status, STS_KORVANE_SUCCESS) << g.error;
  EXPECT_EQ(sqlDumpPlanList(g.lists->source), Expand("44 limit 0 offset 0\n2 o0 class C#\n", Marks()));
  // The sort key of the group takes v1 and v2; the group register comes next.
  const int32_t group = g.gen.group_register;
  ASSERT_EQ(group, 3);
  EXPECT_EQ(sqlDumpPlanList(g.lists->projection),
            Expand("41\n"
                   "  23 o0 attr A# -> v4 end\n"
                   "  82 end\n"
                   "  81 end\n"
                   "    23 o0 attr B# -> v13\n"
                   "    76 v12 = v13\n"
                   "  81\n"
                   "    23 o0 attr B# -> v18\n"
                   "    76 v17 = v18\n"
                   "  26 v19\n"
                   "  14 v17 v19\n"
                   "  116 (0, -1, -1)\n",
                   Marks()));
  ASSERT_EQ(g.lists->column_count, 3);
  for (int i = 0; i < 3; ++i) {
    const SqlColumn& column = g.lists->columns[i];
    ASSERT_NE(column.rows, nullptr);
    ASSERT_NE(column.nulls, nullptr);
    ASSERT_NE(column.value, nullptr);
    EXPECT_EQ(column.rows->declaredType, sqlListTypeOf(sqlNormalizeType(column.type.type))) << i;
    EXPECT_EQ(column.nulls->declaredType, 11) << i;
    EXPECT_EQ(column.value->declaredType, column.type.type) << i;
  }
  auto* projection = dynamic_cast<SqlProjectionOp*>(g.lists->projection->op);
  ASSERT_NE(projection, nullptr);
  EXPECT_EQ(projection->group_count, 1);
  EXPECT_EQ(projection->group_keys[0], a_);
  EXPECT_EQ(projection->group_register, group);

  // The grouped checks still hold: a column outside GROUP BY and outside any aggregate.
  Generated& ungrouped = Generate("SELECT b, SUM(a) FROM C GROUP BY a");
  EXPECT_EQ(ungrouped.status, STS_KORVANE_NOT_GROUPBY_EXPR) << ungrouped.error;
}

// The steps of columns that walk the same relationships are linked: the s step of each
// column to the r step of both.
TEST_F(PlanGenSelectTest, ColumnsShareTheirNavigations) {
  const auto navigations = [](SqlPlanLink* list) {
    std::vector<SqlNavigateOp*> steps;
    for (; list != nullptr; list = list->next) {
      if (auto* step = dynamic_cast<SqlNavigateOp*>(list->op)) steps.push_back(step);
    }
    return steps;
  };
  const auto linked = [](SqlPlanOperator* op) {
    std::set<SqlPlanOperator*> to;
    for (SqlPlanLink* l = op->links(); l != nullptr; l = l->next) to.insert(l->op);
    return to;
  };
  Generated& g = Generate("SELECT r.s.a, r.s.b FROM C");
  ASSERT_EQ(g.status, STS_KORVANE_SUCCESS) << g.error;
  ASSERT_EQ(g.lists->column_count, 2);
  const std::vector<SqlNavigateOp*> first = navigations(g.lists->columns[0].list);
  const std::vector<SqlNavigateOp*> second = navigations(g.lists->columns[1].list);
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  const std::set<SqlPlanOperator*> r_steps{first[0], second[0]};
  EXPECT_EQ(linked(first[1]), r_steps);
  EXPECT_EQ(linked(second[1]), r_steps);
  EXPECT_TRUE(linked(first[0]).empty());
  EXPECT_TRUE(linked(second[0]).empty());

  // One step each to scalar attributes: nothing to share.
  Generated& single = Generate("SELECT r.x, r.s FROM C");
  ASSERT_EQ(single.status, STS_KORVANE_SUCCESS) << single.error;
  for (int i = 0; i < 2; ++i) {
    for (SqlNavigateOp* step : navigations(single.lists->columns[i].list)) EXPECT_TRUE(linked(step).empty());
  }
}

TEST_F(PlanGenSelectTest, RegisterBookkeeping) {
  Generated& grouped = Generate("SELECT a, SUM(b) FROM C GROUP BY a");
  ASSERT_EQ(grouped.status, STS_KORVANE_SUCCESS) << grouped.error;
  EXPECT_TRUE(sqlQueryHasGroupBy(grouped.gen.ctx));
  EXPECT_EQ(sqlQueryGroupBy(grouped.gen.ctx)->property, a_);
  EXPECT_FALSE(sqlQueryHasHaving(grouped.gen.ctx));
  Generated& paths = Generate("SELECT r.x, a FROM C");
  ASSERT_EQ(paths.status, STS_KORVANE_SUCCESS) << paths.error;
  const SqlValueItem* items = sqlContextTopQuery(paths.gen.ctx)->first_part->items;
  EXPECT_TRUE(sqlColumnIsPathThroughNavigation(static_cast<const SqlNode*>(items->item)));
  EXPECT_FALSE(sqlColumnIsPathThroughNavigation(static_cast<const SqlNode*>(items->next->item)));

  Generated& g = Generate("SELECT a FROM C");
  ASSERT_EQ(g.status, STS_KORVANE_SUCCESS) << g.error;
  EXPECT_FALSE(sqlQueryHasGroupBy(g.gen.ctx));
  EXPECT_EQ(sqlCurrentFromRegister(g.gen.ctx), 0);
  SqlStatementContext* empty = sqlContextNew();
  EXPECT_EQ(sqlCurrentFromRegister(empty), 12345678);
  // A child without a query of its own reads its parent's.
  SqlChildLink* child = sqlContextNewChild(g.gen.ctx);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(sqlCurrentFromRegister(child->context), 0);

  sqlMarkRegisterAssigned(child->context, 7);
  sqlMarkRegisterAssigned(child->context, kSqlRegisterFlagWords);  // outside the table: ignored
  const int32_t* flags = sqlContextRegisterFlags(g.gen.ctx);
  EXPECT_EQ(flags, sqlContextRegisterFlags(child->context));
  EXPECT_EQ(flags[7], 1);
  EXPECT_EQ(flags[6], 0);
  sqlContextFree(empty);

  // Aggregates of a method body see fresh FROM registers while their argument compiles,
  // and the old ones afterwards.
  SqlQueryBlock* query = sqlContextTopQuery(g.gen.ctx);
  const int32_t before = query->from_items->reg;
  int32_t save[kSqlAggregateSaveRoom];
  int32_t saved = 0;
  const int32_t base = sqlRenumberForAggregate(g.gen.ctx, query, save, &saved, nullptr);
  EXPECT_EQ(saved, 1);
  EXPECT_GT(base, before);
  EXPECT_EQ(query->from_items->reg, base);
  sqlRestoreAfterAggregate(query, save, saved);
  EXPECT_EQ(query->from_items->reg, before);
}

// Expressions the statements of this release only build inside method bodies, compiled
// from nodes made here: LIST, LOOKUP, a selection by name, a variable.
TEST_F(PlanGenSelectTest, ListsLookupsAndSelections) {
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  KvOid made[2] = {};
  KvStmt selection = 0;
  ASSERT_EQ(KvCtxSelectionCreate(ctx_, &selection, "S9", c_), STS_KORVANE_SUCCESS) << KvError();
  for (KvOid& oid : made) {
    ASSERT_EQ(KvCtxCreateObject(ctx_, &oid, "C"), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxSelectionAddObject(ctx_, selection, oid), STS_KORVANE_SUCCESS) << KvError();
  }
  Generated& g = Generate("SELECT a FROM C");
  ASSERT_EQ(g.status, STS_KORVANE_SUCCESS) << g.error;
  SqlStatementContext* ctx = g.gen.ctx;
  const auto items = [&](std::vector<SqlNode*> nodes) {
    SqlValueItem* first = nullptr;
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
      auto* cell = sqlNewRecord<SqlValueItem>(ctx);
      cell->item = *it;
      cell->next = first;
      first = cell;
    }
    return first;
  };
  const auto function = [&](int32_t kind, int32_t type, SqlValueItem* arguments) {
    SqlNode* node = sqlNewNode(ctx);
    node->kind = kSqlNodeFunction;
    node->function.function = kind;
    node->function.result = {type, 0};
    node->function.arguments = arguments;
    node->function.class_id = c_;
    return node;
  };
  struct Compiled {
    KvStatus status;
    std::string dump;
    int32_t reg;
    SqlTypeDesc type;
  };
  const auto compile = [&](SqlNode* node) {
    Compiled out{};
    SqlPlanLink* list = nullptr;
    out.status = sqlCompileExpression(&g.gen, node, &list, &out.reg, &out.type);
    out.dump = sqlDumpPlanList(list);
    SqlPlanLink::destroyList(list);
    return out;
  };
  const auto constant = [&](int32_t reg) {
    SqlValue* v = g.gen.constants;
    while (v != nullptr && v->registerNumber != reg) v = v->next;
    return v;
  };

  // LIST(1, 2, 3): one list constant in written order, bound once. The parser links a
  // constructor's items last first.
  const Compiled numbers = compile(
      function(26, sqltype::kLongList, items({sqlNewLongConstant(ctx, 3), sqlNewLongConstant(ctx, 2),
                                              sqlNewLongConstant(ctx, 1)})));
  ASSERT_EQ(numbers.status, STS_KORVANE_SUCCESS);
  EXPECT_EQ(numbers.dump, "26 v" + std::to_string(numbers.reg) + " shared\n");
  EXPECT_EQ(numbers.type.type, sqltype::kLongList);
  const SqlValue* list = constant(numbers.reg);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count, 3u);
  const auto* elements = static_cast<const int64_t*>(list->data);
  EXPECT_EQ(std::vector<int64_t>(elements, elements + 3), (std::vector<int64_t>{1, 2, 3}));

  const Compiled texts = compile(function(
      26, sqltype::kStringList, items({sqlNewStringConstant(ctx, "yz", 2, 1), sqlNewStringConstant(ctx, "x", 1, 1)})));
  ASSERT_EQ(texts.status, STS_KORVANE_SUCCESS);
  const SqlValue* strings = constant(texts.reg);
  ASSERT_NE(strings, nullptr);
  ASSERT_EQ(strings->count, 2u);
  EXPECT_STREQ(strings->strings[0], "x");
  EXPECT_STREQ(strings->strings[1], "yz");
  // A list of objects is not a LIST constant.
  EXPECT_EQ(compile(function(26, sqltype::kOidList, items({sqlNewLongConstant(ctx, 1)}))).status,
            STS_KORVANE_ERROR);

  // LOOKUP(n): 129 looks the object up, 121 binds its register.
  const Compiled lookup = compile(function(31, KV_OID, items({sqlNewLongConstant(ctx, made[0])})));
  ASSERT_EQ(lookup.status, STS_KORVANE_SUCCESS);
  const std::string r = std::to_string(lookup.reg);
  EXPECT_EQ(lookup.dump, "129 (0, " + r + ", 0) class " + std::to_string(c_) + "\n121 v" + r + "\n");
  EXPECT_EQ(lookup.type.class_id, c_);

  // A selection by name: its objects as one list constant.
  SqlNode* by_name = sqlNewNode(ctx);
  by_name->kind = kSqlNodeObjectList;
  by_name->objects.variant = kSqlSelectionByName;
  by_name->objects.name = const_cast<char*>("S9");
  const Compiled named = compile(by_name);
  ASSERT_EQ(named.status, STS_KORVANE_SUCCESS);
  EXPECT_EQ(named.dump, "26 v" + std::to_string(named.reg) + " shared\n");
  EXPECT_EQ(named.type.type, kSqlOidList);
  EXPECT_EQ(named.type.class_id, c_);
  const SqlValue* ids = constant(named.reg);
  ASSERT_NE(ids, nullptr);
  ASSERT_EQ(ids->wireCount, 2u);
  const auto* oids = static_cast<const KvOid*>(ids->data);
  EXPECT_EQ(std::set<KvOid>(oids, oids + 2), std::set<KvOid>(made, made + 2));

  // SELECTION(s, s) joins the items with 84; a set operation of selections of two
  // classes is of the root class, EXCEPT keeps the first operand's.
  KvStmt other = 0;
  ASSERT_EQ(KvCtxSelectionCreate(ctx_, &other, "S8", Class("E")), STS_KORVANE_SUCCESS) << KvError();
  const auto selection_node = [&](int32_t variant, SqlNode* left, SqlNode* right, SqlValueItem* list) {
    SqlNode* node = sqlNewNode(ctx);
    node->kind = kSqlNodeObjectList;
    node->objects.variant = variant;
    node->objects.left = left;
    node->objects.right = right;
    node->objects.items = list;
    return node;
  };
  SqlNode* e_selection = selection_node(kSqlSelectionByName, nullptr, nullptr, nullptr);
  e_selection->objects.name = const_cast<char*>("S8");
  const Compiled joined = compile(selection_node(kSqlSelectionItems, nullptr, nullptr, items({by_name, by_name})));
  ASSERT_EQ(joined.status, STS_KORVANE_SUCCESS);
  EXPECT_EQ(joined.dump.substr(joined.dump.rfind("84")), "84 -> v" + std::to_string(joined.reg) + "\n");
  KvOid root = 0;
  ASSERT_EQ(KvCtxGetClass(ctx_, &root, "KvObject"), STS_KORVANE_SUCCESS);
  const struct {
    int32_t variant;
    const char* opcode;
    KvOid class_id;
  } set_cases[] = {
      {kSqlSelectionUnion, "85", root}, {kSqlSelectionIntersect, "87", root}, {kSqlSelectionExcept, "86", c_}};
  for (const auto& c : set_cases) {
    const Compiled set = compile(selection_node(c.variant, by_name, e_selection, nullptr));
    ASSERT_EQ(set.status, STS_KORVANE_SUCCESS) << c.opcode;
    EXPECT_EQ(set.dump.substr(set.dump.rfind('\n', set.dump.size() - 2) + 1), std::string(c.opcode) + " -> v" +
                                                                                    std::to_string(set.reg) + "\n");
    EXPECT_EQ(set.type.class_id, c.class_id) << c.opcode;
  }
  // Anything but an object, a path or a selection in SELECTION(...) fails.
  EXPECT_EQ(compile(selection_node(kSqlSelectionItems, nullptr, nullptr, items({sqlNewLongConstant(ctx, 1)}))).status,
            STS_KORVANE_FAILURE);

  by_name->objects.name = const_cast<char*>("NoSuchSelection");
  EXPECT_NE(compile(by_name).status, STS_KORVANE_SUCCESS);

  // A variable reads the register of its declaration; inside a condition it is bound.
  SqlDeclaration declaration{};
  declaration.type = {0, KV_INTEGER};
  declaration.reg = 5;
  SqlNode* variable = sqlNewNode(ctx);
  variable->kind = kSqlNodeVariable;
  variable->variable.declaration = &declaration;
  const Compiled plain = compile(variable);
  EXPECT_EQ(plain.status, STS_KORVANE_SUCCESS);
  EXPECT_EQ(plain.reg, 5);
  EXPECT_EQ(plain.dump, "");
  g.gen.in_condition = true;
  EXPECT_EQ(compile(variable).dump, "26 v5\n");
  g.gen.in_condition = false;
  declaration.reg = 0;
  EXPECT_EQ(compile(variable).status, STS_KORVANE_NOTIMPLEMENTED);
}

// ---------------------------------------------------------------------------------------
// End to end: C holds (a, b) = (1, 10), (1, 20), (2, 5) and a D (subclass of C) with a = 3
// and no b; r links the first C to both E objects (x = 4, 6) and the second to the first.

class PlanGenRowsTest : public PlanGenSelectTest {
 protected:
  void SetUp() override {
    PlanGenSelectTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(AddSubclassD());
    ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
    const int32_t values[4][2] = {{1, 10}, {1, 20}, {2, 5}, {3, 0}};
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(KvCtxCreateObject(ctx_, &c_objects_[i], i == 3 ? "D" : "C"), STS_KORVANE_SUCCESS) << KvError();
      int32_t a = values[i][0];
      ASSERT_EQ(KvCtxSetValue(ctx_, c_objects_[i], "a", KV_INTEGER, &a, 0), STS_KORVANE_SUCCESS) << KvError();
      if (i == 3) continue;
      int32_t b = values[i][1];
      ASSERT_EQ(KvCtxSetValue(ctx_, c_objects_[i], "b", KV_INTEGER, &b, 0), STS_KORVANE_SUCCESS) << KvError();
    }
    KvOid e[2] = {};
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(KvCtxCreateObject(ctx_, &e[i], "E"), STS_KORVANE_SUCCESS) << KvError();
      int32_t x = i == 0 ? 4 : 6;
      ASSERT_EQ(KvCtxSetValue(ctx_, e[i], "x", KV_INTEGER, &x, 0), STS_KORVANE_SUCCESS) << KvError();
    }
    for (const auto& [from, to] : {std::pair<int, int>{0, 0}, {0, 1}, {1, 0}}) {
      ASSERT_EQ(KvCtxAddSuccessor(ctx_, c_objects_[from], "r", e[to], KVAPPEND), STS_KORVANE_SUCCESS) << KvError();
    }
    ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCtxSQLAllocStmt(ctx_, &statement_), STS_KORVANE_SUCCESS) << KvError();
  }
  void TearDown() override {
    if (statement_ != 0) KvCtxSQLFreeStmt(ctx_, statement_);
    PlanGenSelectTest::TearDown();
  }

  // One value as text: NULL, an integer, or a double with two decimals.
  static std::string Text(KvType type, const unsigned char* bytes) {
    char text[64] = {};
    if (type == KV_NULL) return "NULL";
    if (type == KV_INTEGER) {
      int32_t v = 0;
      memcpy(&v, bytes, sizeof v);
      return std::to_string(v);
    }
    if (type == sqltype::kLong) {
      int64_t v = 0;
      memcpy(&v, bytes, sizeof v);
      return std::to_string(v);
    }
    if (type == KV_DOUBLE) {
      double v = 0;
      memcpy(&v, bytes, sizeof v);
      snprintf(text, sizeof text, "%.2f", v);
      return text;
    }
    return "type " + std::to_string(type);
  }

  // Runs text and reads its rows, columns separated by ',' and rows by ';'.
  std::string Rows(const std::string& text, int columns) {
    const KvStatus st = KvCtxSQLExecDirect(ctx_, statement_, text.c_str());
    if (st != STS_KORVANE_SUCCESS) return "status " + std::to_string(st) + ": " + KvError();
    KvStream stream = 0;
    if (KvCtxSQLOpenStream(ctx_, &stream, statement_) != STS_KORVANE_SUCCESS) return std::string("no stream: ") + KvError();
    std::string out;
    for (KvStatus next = KvCtxSQLNext(ctx_, stream); next != STS_KORVANE_ENDOFSTREAM;
         next = KvCtxSQLNext(ctx_, stream)) {
      if (next != STS_KORVANE_SUCCESS) {
        out += "next " + std::to_string(next);
        break;
      }
      for (int c = 1; c <= columns; ++c) {
        unsigned char value[64] = {};
        KvType type = 0;
        KvSize size = sizeof value;
        const KvStatus read = KvCtxSQLGetRowValue(ctx_, stream, c, &type, value, &size);
        out += read == STS_KORVANE_SUCCESS ? Text(type, value) : "error " + std::to_string(read);
        out += c < columns ? "," : ";";
      }
    }
    KvCtxCloseStream(ctx_, stream);
    return out;
  }

  // Information text 4: the number of rows (or of objects changed).
  std::string Count() {
    char text[40] = {};
    KvSize size = sizeof text;
    KvCtxSQLGetStmtInfo(ctx_, statement_, 4, text, &size);
    return text;
  }

  // Information text 14: the class the statement searched or changed.
  std::string ClassText() {
    char text[64] = {};
    KvSize size = sizeof text;
    KvCtxSQLGetStmtInfo(ctx_, statement_, 14, text, &size);
    return text;
  }

  KvOid c_objects_[4] = {};
  KvStmt statement_ = 0;
};

TEST_F(PlanGenRowsTest, SelectListRows) {
  const struct {
    const char* text;
    int columns;
    const char* rows;
  } cases[] = {
      // Subclasses' objects are the class's; ONLY keeps the class's own.
      {"SELECT a, b FROM C ORDER BY a, b", 2, "1,10;1,20;2,5;3,NULL;"},
      {"SELECT a FROM ONLY C ORDER BY a", 1, "1;1;2;"},
      {"SELECT COUNT(*) FROM C", 1, "4;"},
      {"SELECT COUNT(*) FROM C WHERE a = 1", 1, "2;"},
      {"SELECT SUM(a) FROM C", 1, "7;"},
      // Over a path the aggregate folds each object's successors.
      {"SELECT a, AVG(r.x) FROM C ORDER BY a, b", 2, "1,5.00;1,4.00;2,NULL;3,NULL;"},
      {"SELECT a, b FROM C ORDER BY a DESC, b", 2, "3,NULL;2,5;1,10;1,20;"},
      {"SELECT DISTINCT a FROM C ORDER BY a", 1, "1;2;3;"},
      {"SELECT a, COUNT(*) FROM C GROUP BY a", 2, "1,2;2,1;3,1;"},
      {"SELECT a FROM C ORDER BY a DESC LIMIT 2 OFFSET 1", 1, "2;1;"},
      {"SELECT a FROM C ORDER BY a LIMIT ALL", 1, "1;1;2;3;"},
  };
  for (const auto& c : cases) EXPECT_EQ(Rows(c.text, c.columns), c.rows) << c.text;

  EXPECT_TRUE(kvtest::FailsWith(KvCtxSQLExecDirect(ctx_, statement_, "SELECT MIN(a), MAX(b) FROM C"),
                                STS_KORVANE_STMT_TOO_COMPLEX, "only one aggregate function allowed"));
}

TEST_F(PlanGenRowsTest, DataChangesAndSettings) {
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxSQLExecDirect(ctx_, statement_, "UPDATE C SET a = a + 1 WHERE b = 5"), STS_KORVANE_SUCCESS)
      << KvError();
  EXPECT_EQ(Count(), "1");
  ASSERT_EQ(KvCtxSQLExecDirect(ctx_, statement_, "DELETE FROM C WHERE a = 3"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(Count(), "2");  // the updated C and the D
  ASSERT_EQ(KvCtxSQLExecDirect(ctx_, statement_, "INSERT INTO C (a) VALUES (9)"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(Count(), "1");
  EXPECT_EQ(ClassText(), "C");  // the class inserted into, as for the other statements
  ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(Rows("SELECT a, b FROM C ORDER BY a", 2), "1,10;1,20;9,NULL;");

  ASSERT_EQ(KvCtxSQLExecDirect(ctx_, statement_, "SET MEMORY_QUOTA 100"), STS_KORVANE_SUCCESS) << KvError();
}

// A statement without rows has no row stream to open.
TEST_F(PlanGenRowsTest, NoRowStreamAfterDataChangesOrSettings) {
  ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), STS_KORVANE_SUCCESS) << KvError();
  for (const char* text : {"UPDATE C SET a = a + 1 WHERE b = 5", "DELETE FROM C WHERE a = 3",
                           "INSERT INTO C (a) VALUES (9)", "SET MEMORY_QUOTA 100"}) {
    ASSERT_EQ(KvCtxSQLExecDirect(ctx_, statement_, text), STS_KORVANE_SUCCESS) << text << ": " << KvError();
    KvStream stream = 0;
    const KvStatus st = KvCtxSQLOpenStream(ctx_, &stream, statement_);
    std::string next;
    if (st == STS_KORVANE_SUCCESS) {
      next = std::to_string(KvCtxSQLNext(ctx_, stream));
      KvCtxCloseStream(ctx_, stream);
    }
    EXPECT_EQ(st, STS_KORVANE_INVALSELECTION) << text << " next " << next << ": " << KvError();
    EXPECT_EQ(stream, 0) << text;
  }
  // A SELECT on the same statement opens its rows again.
  EXPECT_EQ(Rows("SELECT a FROM C WHERE a = 1", 1), "1;1;");
  ASSERT_EQ(KvCtxAbortTransaction(ctx_), STS_KORVANE_SUCCESS) << KvError();
}

// SELECT ... INTO: the result is copied into the named selection, made when missing.
TEST_F(PlanGenRowsTest, SelectIntoASelection) {
  ASSERT_EQ(KvCtxSQLExecDirect(ctx_, statement_, "SELECT REF(C) FROM C WHERE a = 1 INTO S1"), STS_KORVANE_SUCCESS)
      << KvError();
  char name[40] = {};
  KvSize size = sizeof name;
  ASSERT_EQ(KvCtxSQLGetStmtInfo(ctx_, statement_, 1, name, &size), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_STREQ(name, "S1");
  KvStmt selection = 0;
  ASSERT_EQ(KvCtxSelectionGet(ctx_, &selection, "S1"), STS_KORVANE_SUCCESS) << KvError();
  KvSize count = 0;
  ASSERT_EQ(KvCtxSelectionGetNumberObjects(ctx_, &count, selection), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(count, 2u);
  // The selection then serves as a source; a second copy replaces its objects.
  EXPECT_EQ(Rows("SELECT a FROM S1", 1), "1;1;");
  ASSERT_EQ(KvCtxSQLExecDirect(ctx_, statement_, "SELECT REF(C) FROM C WHERE a = 2 INTO S1"), STS_KORVANE_SUCCESS)
      << KvError();
  ASSERT_EQ(KvCtxSelectionGetNumberObjects(ctx_, &count, selection), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(count, 1u);
}

}  // namespace

#endif  // KVS_PROGRAM_PATH

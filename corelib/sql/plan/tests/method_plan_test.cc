// Plans of compound statements and method bodies built from hand-made statement
// contexts (what the block actions leave), read through the operator dump; and the
// signature bytes of stored methods.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvane.h"
#include "kvsql/blocks.h"
#include "kvsql/conditions.h"
#include "kvsql/expressions.h"
#include "kvsql/method_plans.h"
#include "kvsql/plangen.h"
#include "kvsql/query.h"
#include "kvsql/sqlnode.h"
#include "while_example_dump.h"

namespace {

constexpr int32_t kBlockStatement = 1;
constexpr int32_t kSet = 2;
constexpr int32_t kIf = 5;
constexpr int32_t kReturn = 7;
constexpr int32_t kLeave = 8;
constexpr int32_t kWhile = 11;
constexpr int32_t kLoop = 12;

class MethodPlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = sqlContextNew();
    ASSERT_NE(root_, nullptr);
    root_->kind = kBlockStatement;
  }
  void TearDown() override {
    SqlPlanLink::destroyList(plan_);
    SqlValue::destroyChain(constants_);
    sqlContextFree(root_);
  }

  SqlDeclaration* Declare(SqlStatementContext* ctx, const char* name, int32_t type, SqlNode* default_value) {
    SqlDeclaration* d = sqlNewVariable(ctx);
    d->name = sqlArenaString(ctx, name);
    d->type.second = type;
    d->default_value = default_value;
    SqlDeclaration** tail = &ctx->variables;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = d;
    return d;
  }
  SqlNode* Var(SqlDeclaration* d) {
    SqlNode* node = sqlNewNode(root_);
    node->kind = kSqlNodeVariable;
    node->variable.declaration = d;
    return node;
  }
  SqlNode* Int(int64_t v) { return sqlNewLongConstant(root_, v); }
  // A statement context of `kind` appended to parent's block statements.
  SqlStatementContext* Statement(SqlStatementContext* parent, int32_t kind, uint16_t line = 0) {
    SqlStatementContext* child = sqlContextNewChild(parent)->context;
    child->kind = kind;
    child->block_line = line;
    sqlContextAppendBlockStatement(parent, child);
    return child;
  }
  void Label(SqlStatementContext* ctx, const char* label, int32_t number) {
    ctx->label = sqlArenaString(ctx, label);
    ctx->label_number = number;
  }
  void Condition(SqlStatementContext* ctx, SqlConditionNode* condition) {
    ctx->query = sqlNewRecord<SqlQueryBlock>(ctx);
    ctx->query->first_part = sqlNewRecord<SqlQueryPart>(ctx);
    ctx->query->first_part->where = condition;
  }
  SqlStatementContext* Set(SqlStatementContext* parent, SqlDeclaration* target, SqlNode* value) {
    SqlStatementContext* s = Statement(parent, kSet);
    sqlBlockOperands(s)->assign_target = target;
    sqlBlockOperands(s)->assign_source = value;
    return s;
  }

  void Renew() {
    SqlPlanLink::destroyList(plan_);
    plan_ = nullptr;
    SqlValue::destroyChain(constants_);
    constants_ = nullptr;
    sqlContextFree(root_);
    root_ = sqlContextNew();
    root_->kind = kBlockStatement;
  }
  KvStatus Compile() { return sqlCompileMethodPlan(root_, nullptr, &plan_, &constants_); }
  std::string Dump() { return sqlDumpPlanList(plan_); }

  SqlStatementContext* root_ = nullptr;
  SqlPlanLink* plan_ = nullptr;
  SqlValue* constants_ = nullptr;
};

// BEGIN DECLARE i INTEGER DEFAULT 0; l1: WHILE i < 3 DO SET i = i + 1; END WHILE l1; END
TEST_F(MethodPlanTest, WhileLoopBecomesOneBlockOfDeclarationsAndLoop) {
  SqlDeclaration* i = Declare(root_, "i", KV_INTEGER, Int(0));
  SqlStatementContext* loop = Statement(root_, kWhile, 1);
  Label(loop, "l1", 1);
  Condition(loop, sqlNewPredicate(root_, Var(i), kSqlLt, Int(3)));
  Set(loop, i, sqlNewBinaryOperator(root_, Var(i), kSqlExprAdd, Int(1)));

  ASSERT_EQ(Compile(), STS_KORVANE_SUCCESS) << KvError();
  // i's register is that of the constant 0; the condition binds i itself, the body adds
  // the constant 1 to i into a fresh register and copies it back; the loop carries l1's
  // number and the label end 101 follows it.
  EXPECT_EQ(i->reg, 1);
  EXPECT_EQ(Dump(), kWhileExampleDump);
  // The assigned register counts as defined for the planner.
  EXPECT_EQ(sqlContextRegisterFlags(root_)[1], 1);
}

TEST_F(MethodPlanTest, WhileConditionKeepsBothSidesOfAnd) {
  SqlDeclaration* a = Declare(root_, "a", KV_INTEGER, Int(0));
  SqlDeclaration* b = Declare(root_, "b", KV_INTEGER, Int(5));
  SqlStatementContext* loop = Statement(root_, kWhile);
  Condition(loop, sqlNewConditionNode(root_, kSqlAnd, sqlNewPredicate(root_, Var(a), kSqlLt, Int(3)),
                                      sqlNewPredicate(root_, Var(b), kSqlGt, Int(1))));
  Set(loop, a, sqlNewBinaryOperator(root_, Var(a), kSqlExprAdd, Int(1)));
  ASSERT_EQ(Compile(), STS_KORVANE_SUCCESS) << KvError();
  // Both comparisons stand in the condition list itself, not under an AND node.
  EXPECT_EQ(Dump(),
            "97\n"
            "  -\n"
            "  121 v1\n"
            "  121 v2\n"
            "  -\n"
            "  102\n"
            "    26 v1\n"
            "    26 v3\n"
            "    12 v1 v3\n"
            "    26 v2\n"
            "    26 v4\n"
            "    14 v2 v4\n"
            "    120 (-1, -1, -1)\n"
            "    97\n"
            "      -\n"
            "      26 v4 shared\n"
            "      22 v5 = v1 op0 v4\n"
            "      71 v6 = v5 to 46\n"
            "      92 v6 -> v1\n");
}

TEST_F(MethodPlanTest, LabelsLeaveReturnAndIfBranches) {
  SqlDeclaration* x = Declare(root_, "x", KV_INTEGER, Int(1));
  // l2: BEGIN ... END is preceded by its label end.
  SqlStatementContext* nested = Statement(root_, kBlockStatement);
  Label(nested, "l2", 2);
  SqlStatementContext* loop = Statement(nested, kLoop);
  Label(loop, "l3", 3);
  sqlBlockOperands(Statement(loop, kLeave))->loop_target = loop;
  // IF x = 1 THEN SET x = 2; END IF: one list in the IF block.
  SqlStatementContext* if_only = Statement(root_, kIf);
  Condition(if_only, sqlNewPredicate(root_, Var(x), kSqlEq, Int(1)));
  Set(if_only, x, Int(2));
  // IF x = 2 THEN SET x = 3; ELSE SET x = 4; END IF: two lists.
  SqlStatementContext* if_else = Statement(root_, kIf);
  Condition(if_else, sqlNewPredicate(root_, Var(x), kSqlEq, Int(2)));
  Set(if_else, x, Int(3));
  Statement(if_else, 0);
  Statement(if_else, 0);
  Set(if_else, x, Int(4));
  Statement(root_, kReturn);  // RETURN without a value

  ASSERT_EQ(Compile(), STS_KORVANE_SUCCESS) << KvError();
  // The IF conditions are planned (10 is the planned equality); an IF without ELSE has
  // one list in its IF block 106, with ELSE two.
  EXPECT_EQ(Dump(),
            "97\n"
            "  -\n"
            "  121 v1\n"
            "  -\n"
            "  101 (-1, -1, 2)\n"
            "  97\n"
            "    -\n"
            "    103 label 3\n"
            "      97\n"
            "        -\n"
            "        100 (-1, -1, 3)\n"
            "    101 (-1, -1, 3)\n"
            "  -\n"
            "  97\n"
            "    -\n"
            "    26 v1\n"
            "    26 v2\n"
            "    10 v1 v2\n"
            "    120 (-1, -1, -1)\n"
            "    -\n"
            "    106\n"
            "      -\n"
            "      97\n"
            "        -\n"
            "        26 v3\n"
            "        92 v3 -> v1\n"
            "  -\n"
            "  97\n"
            "    -\n"
            "    26 v1\n"
            "    26 v3 shared\n"
            "    10 v1 v3\n"
            "    120 (-1, -1, -1)\n"
            "    -\n"
            "    106\n"
            "      -\n"
            "      97\n"
            "        -\n"
            "        26 v4\n"
            "        92 v4 -> v1\n"
            "      -\n"
            "      97\n"
            "        -\n"
            "        26 v5\n"
            "        92 v5 -> v1\n"
            "  -\n"
            "  98 (-1, 0, 1)\n");
}

TEST_F(MethodPlanTest, HandlersTakeAtMostEightConditionsPerBlock) {
  SqlDeclaration* x = Declare(root_, "x", KV_INTEGER, Int(0));
  const auto handler = [&](int32_t kind, std::initializer_list<int32_t> codes) {
    SqlHandlerCodes* h = sqlNewHandlerCodes(root_);
    h->kind = kind;
    for (int32_t code : codes) h->codes[h->count++] = code;
    h->body = sqlContextNewChild(root_)->context;
    h->body->kind = kSet;
    sqlBlockOperands(h->body)->assign_target = x;
    sqlBlockOperands(h->body)->assign_source = Int(kind);
  };
  handler(1, {11, 12, 13});
  handler(2, {14, 15, 16, 17, 18});
  Statement(root_, kReturn);
  ASSERT_EQ(Compile(), STS_KORVANE_SUCCESS) << KvError();
  // The statements' lists first, then each handler's body.
  EXPECT_EQ(Dump(),
            "97\n"
            "  -\n"
            "  121 v1\n"
            "  -\n"
            "  98 (-1, 0, 1)\n"
            "  -\n"
            "  26 v2\n"
            "  92 v2 -> v1\n"
            "  -\n"
            "  26 v3\n"
            "  92 v3 -> v1\n");

  // A ninth condition does not fit the block.
  Renew();
  x = Declare(root_, "x", KV_INTEGER, Int(0));
  handler(1, {11, 12, 13, 14});
  handler(2, {15, 16, 17, 18, 19});
  EXPECT_EQ(Compile(), STS_KORVANE_STMT_TOO_COMPLEX);
  EXPECT_NE(std::string(KvError()).find("too many exception codes in a block"), std::string::npos) << KvError();
}

TEST_F(MethodPlanTest, BlockHoldsAtMost128StatementLists) {
  const auto fill = [&](int statements, bool with_declaration) {
    Renew();
    Declare(root_, "x", KV_INTEGER, with_declaration ? Int(0) : nullptr);
    for (int n = 0; n < statements; ++n) Statement(root_, kReturn);
    return Compile();
  };
  struct Case {
    int statements;
    bool declaration;
    bool fits;
  } cases[] = {{128, false, true}, {129, false, false}, {127, true, true}, {128, true, false}};
  for (const Case& c : cases) {
    const KvStatus st = fill(c.statements, c.declaration);
    if (c.fits) {
      EXPECT_EQ(st, STS_KORVANE_SUCCESS) << c.statements << " " << c.declaration;
    } else {
      EXPECT_EQ(st, STS_KORVANE_STMT_TOO_COMPLEX) << c.statements << " " << c.declaration;
      EXPECT_NE(std::string(KvError()).find("too many statements in a block"), std::string::npos) << KvError();
    }
  }
}

// ---- Signatures ------------------------------------------------------------------------------

std::vector<uint8_t> Bytes(std::initializer_list<int> values) { return std::vector<uint8_t>(values.begin(), values.end()); }

TEST(MethodSignature, BytesOfReturnAndParameterEntries) {
  SqlStatementContext* ctx = sqlContextNew();
  SqlDdlMethod method{};
  method.kind = kSqlDdlMethod;
  std::vector<uint8_t> out;

  method.return_type = KV_INTEGER;
  sqlBuildMethodSignature(&method, nullptr, &out);
  EXPECT_EQ(out, Bytes({0x00, 0x01, 0x2E, 0x00}));

  // twice(v INTEGER, s STRING, p Person, sel SELECTION OF Person) RETURNS Person; a
  // declared variable that is no parameter does not count.
  SqlDeclaration params[5] = {};
  params[0].parameter = 1;
  params[0].type.second = KV_INTEGER;
  params[1].parameter = 1;
  params[1].type.second = KV_STRING;
  params[1].encoding = 9;
  params[2].parameter = 1;
  params[2].class_id = 0x1a2b;
  params[3].parameter = 1;
  params[3].type.first = 2;
  params[3].class_id = 0x30;
  params[4].type.second = KV_INTEGER;  // a variable
  for (int n = 0; n < 4; ++n) params[n].next = &params[n + 1];
  method.return_type = 0;
  method.return_class = 0xff0;
  sqlBuildMethodSignature(&method, params, &out);
  EXPECT_EQ(out, Bytes({4, 2, 'f', 'f', '0', 0, 0,           // an object of class 0xff0, then 0
                        1, 0x2E, 1,                          // INTEGER, IN
                        1, 14, 9, 1,                         // STRING in UTF-16, IN
                        2, '1', 'a', '2', 'b', 0, 1,         // an object of class 0x1a2b, IN
                        1, 2, '3', '0', 0, 1}));             // a selection of class 0x30, IN
  sqlContextFree(ctx);
}

TEST(MethodSignature, WideTableReturnGrowsPastTheFirstBuffer) {
  // RETURNS TABLE of 255 string columns: more than 256 bytes, every column written.
  std::vector<SqlTypeDesc> columns(255);
  for (size_t n = 0; n < columns.size(); ++n) {
    columns[n].type = KV_STRING;
    columns[n].encoding = 1;
    columns[n].next = n + 1 < columns.size() ? &columns[n + 1] : nullptr;
  }
  SqlDdlMethod method{};
  method.kind = kSqlDdlMethod;
  method.return_type = 73;
  method.return_columns = 255;
  method.return_table = columns.data();
  std::vector<uint8_t> out;
  sqlBuildMethodSignature(&method, nullptr, &out);
  ASSERT_EQ(out.size(), 1u + 3u + 255u * 3u + 1u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], 73);
  EXPECT_EQ(out[3], 255);
  for (size_t n = 0; n < 255; ++n) {
    EXPECT_EQ(out[4 + n * 3], 1);
    EXPECT_EQ(out[5 + n * 3], KV_STRING);
    EXPECT_EQ(out[6 + n * 3], 1);
  }
  EXPECT_EQ(out.back(), 0);
}

}  // namespace

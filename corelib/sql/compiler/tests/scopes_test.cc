// Scopes of nested contexts, handler condition codes and source column copies.
#include <gtest/gtest.h>

#include "korvane.h"
#include "kvsql/scopes.h"
#include "kvsql/sqlerrors.h"
#include "sql_test_support.h"

namespace {

using ScopeTest = kvsqltest::StatementFixture;

// Links the new declaration in at the head, so ctx->variables runs from the latest to the
// earliest. Nothing here checks for a name already declared.
SqlDeclaration* Declare(SqlStatementContext* ctx, const char* name) {
  SqlDeclaration* d = sqlNewVariable(ctx);
  d->name = sqlArenaString(ctx, name);
  d->next = ctx->variables;
  ctx->variables = d;
  return d;
}

// Puts a named condition at the head of the context's list, where sqlFindCondition looks for it.
void DeclareCondition(SqlStatementContext* ctx, const char* name) {
  SqlConditionDecl* c = sqlNewConditionDecl(ctx);
  c->name = sqlArenaString(ctx, name);
  c->next = ctx->conditions;
  ctx->conditions = c;
}

TEST_F(ScopeTest, InnerDeclarationsHideOuterOnesAndLookupsGoOutward) {
  SqlDeclaration* outer_x = Declare(ctx_, "x");
  SqlDeclaration* outer_y = Declare(ctx_, "Y");
  SqlStatementContext* inner = sqlContextNewChild(ctx_)->context;
  SqlDeclaration* inner_x = Declare(inner, "X");

  SqlDeclaration* found = nullptr;
  SqlStatementContext* where = nullptr;
  // Names match without regard to case, so "x" finds the inner "X" and the search stops before the
  // outer block.
  ASSERT_EQ(sqlScopeLookup(inner, "x", &found, &where), 1);
  EXPECT_EQ(found, inner_x);
  EXPECT_EQ(where, inner);
  // Only the declaration that was found is marked used; the hidden one keeps 0.
  EXPECT_EQ(outer_x->used, 0);
  EXPECT_EQ(inner_x->used, 1);

  ASSERT_EQ(sqlScopeLookup(inner, "y", &found, &where), 1);
  EXPECT_EQ(found, outer_y);
  EXPECT_EQ(where, ctx_);
  EXPECT_EQ(outer_y->used, 1);

  // Both result pointers may be null, and the declaration found is still marked used.
  EXPECT_EQ(sqlScopeLookup(ctx_, "X", nullptr, nullptr), 1);  // the outer x from the outer block
  EXPECT_EQ(outer_x->used, 1);
  // An unknown name and a null name both give 0, without an error status.
  EXPECT_EQ(sqlScopeLookup(inner, "z", &found, &where), 0);
  EXPECT_EQ(sqlScopeLookup(inner, nullptr, &found, &where), 0);
}

TEST_F(ScopeTest, ConditionsAreFoundOutwardIgnoringCase) {
  DeclareCondition(ctx_, "not_found");
  SqlStatementContext* inner = sqlContextNewChild(ctx_)->context;
  DeclareCondition(inner, "Overflow");
  // The name found is spelled as declared, not as asked for.
  EXPECT_STREQ(sqlFindCondition(inner, "NOT_FOUND")->name, "not_found");
  EXPECT_STREQ(sqlFindCondition(inner, "overflow")->name, "Overflow");
  // The search goes outward only: a block does not see the conditions of its child.
  EXPECT_EQ(sqlFindCondition(ctx_, "overflow"), nullptr);
  EXPECT_EQ(sqlFindCondition(inner, nullptr), nullptr);
}

TEST_F(ScopeTest, HandlerCodesDuplicatesAndTheSeventeenthCondition) {
  EXPECT_EQ(sqlAddHandlerCode(ctx_, 5), STS_KORVANE_SUCCESS);  // no handler yet: ignored
  // The ignored call stored nothing, so 5 still counts as new.
  EXPECT_TRUE(sqlHandlerCodeIsNew(ctx_, 5));

  sqlNewHandlerCodes(ctx_);
  ASSERT_EQ(sqlAddHandlerCode(ctx_, 5), STS_KORVANE_SUCCESS);
  // From here on codes go into this second set, while sqlHandlerCodeIsNew still sees the 5 in the
  // first.
  SqlHandlerCodes* second = sqlNewHandlerCodes(ctx_);
  EXPECT_FALSE(sqlHandlerCodeIsNew(ctx_, 5));  // a second handler of the block for the same code
  EXPECT_TRUE(sqlHandlerCodeIsNew(ctx_, 6));

  for (int32_t code = 100; code < 100 + kSqlHandlerCodeSlots; ++code) {
    ASSERT_EQ(sqlAddHandlerCode(ctx_, code), STS_KORVANE_SUCCESS);
  }
  EXPECT_EQ(second->count, kSqlHandlerCodeSlots);
  // handler_codes still leads to the first set, so a new set is not put at the head as Declare
  // does with declarations.
  EXPECT_EQ(ctx_->handler_codes->count, 1);
  EXPECT_EQ(sqlAddHandlerCode(ctx_, 999), STS_KORVANE_STMT_TOO_COMPLEX);
  EXPECT_STREQ(KvError(), "KORVANE-E-STMT_TOO_COMPLEX, KORVANE SQL statement too complex; too many conditions in one handler");
  EXPECT_EQ(sqlStatementType(record_), kSqlTypeFailed);
  // The refused code was not stored.
  EXPECT_TRUE(sqlHandlerCodeIsNew(ctx_, 999));
}

TEST_F(ScopeTest, ColumnListCopiesAreDeepAndLeaveTheSourceAlone) {
  SqlSourceColumn* a = sqlNewColumn(ctx_);
  a->name = sqlArenaString(ctx_, "OID");
  a->value_type = 64;
  SqlSourceColumn* b = sqlNewColumn(ctx_);
  b->name = sqlArenaString(ctx_, "NAME");
  b->property = 77;
  b->entry_point = 1;
  a->next = b;

  SqlSourceColumn* copy = sqlCopyColumnList(ctx_, a);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->next, nullptr);
  EXPECT_EQ(copy->next->next, nullptr);
  EXPECT_NE(copy, a);
  // The names must be separate too, or a change to the copy's text would reach the source.
  EXPECT_NE(copy->next->name, b->name);
  EXPECT_STREQ(copy->next->name, "NAME");
  EXPECT_EQ(copy->next->property, 77u);
  EXPECT_EQ(copy->next->entry_point, 1);
  EXPECT_EQ(copy->value_type, 64);

  // Copying one column drops its link to the next, where the list copy follows it.
  SqlSourceColumn* single = sqlCopyColumn(ctx_, a);
  EXPECT_EQ(single->next, nullptr);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(sqlCopyColumnList(ctx_, nullptr), nullptr);
}

}  // namespace

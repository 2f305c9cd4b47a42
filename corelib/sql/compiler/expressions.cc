// The expression stack: operands and operators arrive in the order written and the
// actions give the tree its shape (* and / bind tighter than + and -, operators of one
// level group from the left, parentheses close a group).
#include "kvsql/expressions.h"

#include "exprcheck_internal.h"
#include "kvsql/sqlactions.h"
#include "kvsql/sqlerrors.h"

namespace {

// Turns parser actions into expression trees. Each expression being read is a level, linked to the
// one enclosing it; a level holds a stack of frames, one for the expression and one for each open
// parenthesis. A frame has its root and the pending operator that still lacks an operand. An
// expression is begun, fed operands and operators in turn, ended and then popped; its level stays
// on the stack between the last two steps. A closed group marks a parenthesized binary operator at
// a root, so that a following * takes it whole.
SqlExpressionFrame* NewFrame(SqlStatementContext* ctx, SqlExpressionFrame* below) {
  auto* frame = sqlNewRecord<SqlExpressionFrame>(ctx);
  frame->below = below;
  return frame;
}

// Null when no expression is open; callers have to test for that.
SqlExpressionFrame* CurrentFrame(SqlStatementContext* ctx) {
  SqlExpressionState* state = sqlExpressionState(ctx);
  return state->level != nullptr ? state->level->frame : nullptr;
}

// Open levels and frames together: each is one more nesting of the tree being read.
int32_t OpenNesting(SqlStatementContext* ctx) {
  int32_t count = 0;
  for (SqlExpressionLevel* level = sqlExpressionState(ctx)->level; level != nullptr; level = level->enclosing) {
    for (SqlExpressionFrame* frame = level->frame; frame != nullptr; frame = frame->below) ++count;
  }
  return count;
}

KvStatus RefuseDeepNesting(SqlStatementContext* ctx) {
  // Counted before the new frame is added, so at most kSqlMaxNesting frames are open at once.
  if (OpenNesting(ctx) < kSqlMaxNesting) return STS_KORVANE_SUCCESS;
  return sqlTooComplex(ctx, "expressions nested too deep");
}

// The mark matters only at a frame's root. Once the group is an operand of something else, its
// place in the tree protects it and it becomes an ordinary operator.
void OpenGroupAsOperand(SqlNode* node) {
  if (node != nullptr && node->kind == kSqlNodeClosedGroup) node->kind = kSqlNodeOperator;
}

// node becomes the root of the empty frame, or the operand of its pending operator.
KvStatus AddOperand(SqlStatementContext* ctx, SqlNode* node) {
  SqlExpressionFrame* frame = CurrentFrame(ctx);
  if (frame == nullptr || node == nullptr) {
    return sqlReportError(STS_KORVANE_SYNTAX_ERROR, sqlContextStatement(ctx), 0);
  }
  // The first operand keeps its closed mark, because the next operator may be * or / and has to
  // see it.
  if (frame->root == nullptr) {
    frame->root = node;
  } else if (frame->pending != nullptr) {
    OpenGroupAsOperand(node);
    if (frame->pending->op.form == kSqlUnary) {
      frame->pending->op.left = node;
    } else {
      frame->pending->op.right = node;
    }
  } else {
    // Two operands in a row with no operator between them.
    return sqlReportError(STS_KORVANE_SYNTAX_ERROR, sqlContextStatement(ctx), 0);
  }
  // Also cleared for a first operand; sqlNegateOperand relies on this and sets pending again
  // afterwards.
  frame->pending = nullptr;
  return STS_KORVANE_SUCCESS;
}

// + and -: the whole root is the left operand.
KvStatus AddLowOperator(SqlStatementContext* ctx, int32_t op) {
  SqlExpressionFrame* frame = CurrentFrame(ctx);
  if (frame == nullptr) return STS_KORVANE_SUCCESS;
  OpenGroupAsOperand(frame->root);
  // Taking the whole root groups from the left: 8 - 3 - 2 becomes (8 - 3) - 2, which is 3.
  SqlNode* node = sqlNewBinaryOperator(ctx, frame->root, op, nullptr);
  frame->root = node;
  frame->pending = node;
  return STS_KORVANE_SUCCESS;
}

// * and /: they take the right operand of a + or - at the root.
KvStatus AddHighOperator(SqlStatementContext* ctx, int32_t op) {
  SqlExpressionFrame* frame = CurrentFrame(ctx);
  if (frame == nullptr) return STS_KORVANE_SUCCESS;
  SqlNode* root = frame->root;
  // For 2 + 3 * 4 the root is +, so * takes the 3 as its left operand and becomes the right side
  // of +, giving 14. In (2 + 3) * 4 the root is a closed group, fails this test and is wrapped
  // whole, giving 20. With 2 + 3 * 4 * 5 the right side is already 3 * 4, which becomes the left
  // operand of the second *.
  if (root != nullptr && root->kind == kSqlNodeOperator && root->op.form == kSqlBinary &&
      (root->op.op == kSqlExprAdd || root->op.op == kSqlExprSubtract)) {
    SqlNode* node = sqlNewBinaryOperator(ctx, root->op.right, op, nullptr);
    root->op.right = node;
    frame->pending = node;
    return STS_KORVANE_SUCCESS;
  }
  // Reached for a single operand, a unary minus, a closed group or another * or /: -a * b is read
  // as (-a) * b.
  OpenGroupAsOperand(root);
  SqlNode* node = sqlNewBinaryOperator(ctx, root, op, nullptr);
  frame->root = node;
  frame->pending = node;
  return STS_KORVANE_SUCCESS;
}

}  // namespace

SqlExpressionState* sqlExpressionState(SqlStatementContext* ctx) {
  // Created at first use and then kept in the context, so later calls share one state.
  if (ctx->expression_state == nullptr) {
    ctx->expression_state = sqlNewRecord<SqlExpressionState>(ctx);
    ctx->expression_state->path.method_depth = -1;
  }
  return ctx->expression_state;
}

KvStatus sqlTooComplex(SqlStatementContext* ctx, const char* reason) {
  return sqlReportError(STS_KORVANE_STMT_TOO_COMPLEX, sqlContextStatement(ctx), 1, reason);
}

KvStatus sqlBeginExpression(SqlStatementContext* ctx) {
  // Checked before anything is pushed, so a refusal leaves the stack as it was.
  const KvStatus st = RefuseDeepNesting(ctx);
  if (!KV_STS_SUCCESS(st)) return st;
  SqlExpressionState* state = sqlExpressionState(ctx);
  auto* level = sqlNewRecord<SqlExpressionLevel>(ctx);
  level->enclosing = state->level;
  level->frame = NewFrame(ctx, nullptr);
  state->level = level;
  // Kept in step with the stack: sqlPopExpression takes it down again.
  ++state->levels;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlBeginParenthesized(SqlStatementContext* ctx) {
  const KvStatus st = RefuseDeepNesting(ctx);
  if (!KV_STS_SUCCESS(st)) return st;
  SqlExpressionState* state = sqlExpressionState(ctx);
  if (state->level == nullptr) return sqlReportError(STS_KORVANE_SYNTAX_ERROR, sqlContextStatement(ctx), 0);
  // The new frame keeps operators inside the parentheses away from the outer root, whose pending
  // operator waits until the group is closed.
  state->level->frame = NewFrame(ctx, state->level->frame);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlAddOperand(SqlStatementContext* ctx) { return AddOperand(ctx, sqlContextTakeCurrentNode(ctx)); }

KvStatus sqlNegateOperand(SqlStatementContext* ctx) {
  // The minus goes in as an operand that has no operand of its own yet.
  SqlNode* node = sqlNewUnaryOperator(ctx, nullptr, 0);
  const KvStatus st = AddOperand(ctx, node);
  if (!KV_STS_SUCCESS(st)) return st;
  // AddOperand has just cleared pending; the minus now waits for the next operand. In a * -b, the
  // minus becomes the right side of *, and b then goes under the minus.
  CurrentFrame(ctx)->pending = node;
  return STS_KORVANE_SUCCESS;
}

bool sqlTakeBackOperandMinus(SqlStatementContext* ctx) {
  SqlExpressionFrame* frame = CurrentFrame(ctx);
  SqlNode* minus = frame != nullptr ? frame->pending : nullptr;
  // Only a minus that is still waiting qualifies; one that has its operand is part of the tree.
  if (minus == nullptr || minus->op.form != kSqlUnary || minus->op.left != nullptr) return false;
  // The minus sits where the operand goes: at the root, or as the right operand at the
  // end of the root's right-hand chain of binary operators.
  if (frame->root == minus) {
    frame->root = nullptr;
    frame->pending = nullptr;
    return true;
  }
  // In a + b * -5 the walk goes from + to *, whose right side is the minus. It is detached and *
  // is pending again, so the literal -5 lands where the minus was.
  for (SqlNode* node = frame->root; node != nullptr && node->kind == kSqlNodeOperator && node->op.form == kSqlBinary;
       node = node->op.right) {
    if (node->op.right == minus) {
      node->op.right = nullptr;
      frame->pending = node;
      return true;
    }
  }
  return false;
}

KvStatus sqlOperatorAdd(SqlStatementContext* ctx) { return AddLowOperator(ctx, kSqlExprAdd); }
KvStatus sqlOperatorSubtract(SqlStatementContext* ctx) { return AddLowOperator(ctx, kSqlExprSubtract); }
KvStatus sqlOperatorMultiply(SqlStatementContext* ctx) { return AddHighOperator(ctx, kSqlExprMultiply); }
KvStatus sqlOperatorDivide(SqlStatementContext* ctx) { return AddHighOperator(ctx, kSqlExprDivide); }

KvStatus sqlEndParenthesized(SqlStatementContext* ctx) {
  SqlExpressionState* state = sqlExpressionState(ctx);
  SqlExpressionFrame* frame = CurrentFrame(ctx);
  // Refuses a closing parenthesis without an opening one, and an empty pair.
  if (frame == nullptr || frame->below == nullptr || frame->root == nullptr) {
    return sqlReportError(STS_KORVANE_SYNTAX_ERROR, sqlContextStatement(ctx), 0);
  }
  SqlNode* root = frame->root;
  // A unary root needs no mark, since AddHighOperator does not reach inside one.
  if (root->kind == kSqlNodeOperator && root->op.form == kSqlBinary) root->kind = kSqlNodeClosedGroup;
  // The frame is popped first, because AddOperand works on the current frame and the group belongs
  // to the outer one.
  state->level->frame = frame->below;
  return AddOperand(ctx, root);
}

SqlNode* sqlExpressionRoot(SqlStatementContext* ctx) {
  SqlExpressionFrame* frame = CurrentFrame(ctx);
  return frame != nullptr ? frame->root : nullptr;
}

void sqlReplaceExpressionRoot(SqlStatementContext* ctx, SqlNode* node) {
  SqlExpressionFrame* frame = CurrentFrame(ctx);
  // With no open frame only the current node changes.
  if (frame != nullptr) frame->root = node;
  sqlContextSetCurrentNode(ctx, node);
}

KvStatus sqlEndExpression(SqlStatementContext* ctx) {
  SqlExpressionState* state = sqlExpressionState(ctx);
  SqlExpressionLevel* level = state->level;
  // A frame below means a parenthesis is still open; a pending operator means the expression
  // stopped right after it.
  if (level == nullptr || level->frame == nullptr || level->frame->below != nullptr ||
      level->frame->pending != nullptr) {
    return sqlReportError(STS_KORVANE_SYNTAX_ERROR, sqlContextStatement(ctx), 0);
  }
  OpenGroupAsOperand(level->frame->root);
  // Inner expressions are left unchecked here; only the outermost one is checked, and only when
  // the context allows it now.
  if (level->enclosing != nullptr || !sqlExpressionChecksNow(ctx)) return STS_KORVANE_SUCCESS;
  // The root is passed by address because the check may replace it.
  const KvStatus st = sqlCheckExpression(ctx, &level->frame->root);
  if (!KV_STS_SUCCESS(st)) return sqlReportError(st, sqlContextStatement(ctx), 0);
  return STS_KORVANE_SUCCESS;
}

// Gives the tree and drops its level, so each expression can be popped once; null when none is
// open.
SqlNode* sqlPopExpression(SqlStatementContext* ctx) {
  SqlExpressionState* state = sqlExpressionState(ctx);
  SqlExpressionLevel* level = state->level;
  if (level == nullptr) return nullptr;
  state->level = level->enclosing;
  --state->levels;
  SqlNode* root = level->frame != nullptr ? level->frame->root : nullptr;
  OpenGroupAsOperand(root);
  return root;
}

// Each kind keeps its name in its own member, so reading the wrong one would give another field's
// data. Kinds not listed have no name.
const char* sqlNodeName(const SqlNode* node) {
  switch (node->kind) {
    case kSqlNodeConstant:
      return node->constant.name;
    case kSqlNodeOperator:
    case kSqlNodeClosedGroup:
      return node->op.name;
    case kSqlNodeFunction:
      return node->function.name;
    case kSqlNodeColumn:
    case kSqlNodeDeferredPath:
      return node->column.name;
    default:
      return nullptr;
  }
}

void sqlSetNodeName(SqlNode* node, char* name) {
  switch (node->kind) {
    case kSqlNodeConstant:
      node->constant.name = name;
      return;
    case kSqlNodeOperator:
    case kSqlNodeClosedGroup:
      node->op.name = name;
      return;
    case kSqlNodeFunction:
      node->function.name = name;
      return;
    case kSqlNodeColumn:
    case kSqlNodeDeferredPath:
      node->column.name = name;
      return;
    // A name for a kind that cannot hold one is dropped, matching the null that sqlNodeName gives
    // for it.
    default:
      return;
  }
}

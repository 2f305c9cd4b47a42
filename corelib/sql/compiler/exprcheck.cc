// Checking expressions: operand types of arithmetic, the result type each operator
// gives, constant folding through the value operations, and the dispatch to the checks
// of functions and deferred paths.
#include <memory>
#include <new>

#include "exprcheck_internal.h"
#include "kvsql/expressions.h"
#include "kvsql/sqlerrors.h"
#include "kvsql/valuenode.h"

namespace {

// Checks an expression tree from the bottom up: operands first, then the operator, which takes its
// result type and list flag from them. Operators whose operands are all constants are computed
// through SqlValue and overwritten in place, so checking a shared node again finds a plain
// constant. Nodes are passed by slot, the address of the parent's pointer, so that an empty string
// or a resolved path can take a node's place. The depth passed down stops recursion past
// kSqlMaxNesting.
KvStatus Report(SqlStatementContext* ctx, KvStatus status) {
  return sqlReportError(status, sqlContextStatement(ctx), 0);
}

// Only a constant is recognized; a column whose value may turn out empty goes through the ordinary
// type rules.
bool IsEmptyString(const SqlNode* node) {
  return node->kind == kSqlNodeConstant && node->constant.type == KV_STRING && node->constant.length == 0;
}

bool IsTime(int32_t type) { return type == KV_DATE || type == KV_TIMESTAMP; }
bool IsSmallInteger(int32_t type) {
  return type == KV_BYTE || type == KV_SHORT || type == KV_INTEGER || type == KV_LONG;
}
bool IsFloating(int32_t type) { return type == KV_DOUBLE || type == KV_FLOAT; }

// The result type of left op right (element types), or the failure.
struct Typed {
  KvStatus status;
  // 0 when status is a failure.
  int32_t type;
};

// The cases go by the left operand, and their order matters: once times and intervals on the left
// are dealt with, the rest may assume that left is neither.
Typed ArithmeticType(int32_t left, int32_t op, int32_t right) {
  const Typed refused{STS_KORVANE_INVALID_ARITHOP, 0};
  if (!sqlTypeIsOrdered(left) || !sqlTypeIsOrdered(right)) return {STS_KORVANE_INVALID_NUM_VALUE, 0};
  if (IsTime(left)) {
    if (op == kSqlExprAdd && right == KV_INTERVAL) return {STS_KORVANE_SUCCESS, left};
    // The two may differ: a timestamp minus a date is an interval too.
    if (op == kSqlExprSubtract && IsTime(right)) return {STS_KORVANE_SUCCESS, KV_INTERVAL};
    if (op == kSqlExprSubtract && right == KV_INTERVAL) return {STS_KORVANE_SUCCESS, left};
    return refused;
  }
  if (left == KV_INTERVAL) {
    const bool additive = op == kSqlExprAdd || op == kSqlExprSubtract;
    // Not additive means multiply or divide, so an interval times 3 is an interval, while an
    // interval times a double is refused.
    if ((additive && right == KV_INTERVAL) || (!additive && IsSmallInteger(right))) {
      return {STS_KORVANE_SUCCESS, KV_INTERVAL};
    }
    return refused;
  }
  // The rules are not symmetric: 3 times an interval is refused here although an interval times 3
  // is accepted above.
  if (IsTime(right) || right == KV_INTERVAL) return refused;
  const bool floating = IsFloating(left) || IsFloating(right);
  const bool numeric = left == KV_NUMERIC || right == KV_NUMERIC;
  // Dividing two integers gives a double, not an integer. NUMERIC by an integer stays NUMERIC, but
  // NUMERIC by a double is a double.
  if (op == kSqlExprDivide) return {STS_KORVANE_SUCCESS, numeric && !floating ? KV_NUMERIC : KV_DOUBLE};
  // Floating wins over NUMERIC, and integers of any width widen to KV_LONG: a byte plus a short is
  // a long.
  return {STS_KORVANE_SUCCESS, floating ? KV_DOUBLE : numeric ? KV_NUMERIC : KV_LONG};
}


// The node is replaced by replacement, which takes the node's name.
void Replace(SqlNode** slot, SqlNode* replacement) {
  // Read before the slot is overwritten. Without a name, the replacement keeps its own.
  const char* name = sqlNodeName(*slot);
  if (name != nullptr) sqlSetNodeName(replacement, const_cast<char*>(name));
  *slot = replacement;
}

KvStatus CheckUnary(SqlStatementContext* ctx, SqlNode** slot, int32_t depth) {
  SqlNode* node = *slot;
  KvStatus st = sqlCheckNode(ctx, &node->op.left, depth + 1);
  if (!KV_STS_SUCCESS(st)) return st;
  // Read only after the check, which may have put another node in the slot.
  SqlNode* operand = node->op.left;
  if (IsEmptyString(operand)) {
    Replace(slot, operand);
    return STS_KORVANE_SUCCESS;
  }
  if (!sqlTypeIsNumeric(sqlNodeType(operand))) return Report(ctx, STS_KORVANE_INVALID_NUM_VALUE);
  if (operand->kind == kSqlNodeConstant) {
    // The sign is changed on a copy, so the operand node itself stays as it was.
    SqlNode* negated = sqlNewNode(ctx);
    *negated = *operand;
    st = sqlNegateConstant(negated);
    if (!KV_STS_SUCCESS(st)) return Report(ctx, st);
    sqlBecomeConstant(node, negated);
    return STS_KORVANE_SUCCESS;
  }
  node->op.result_type = sqlNodeType(operand);
  node->op.list = sqlNodeIsList(operand) ? 1 : 0;
  return STS_KORVANE_SUCCESS;
}

KvStatus CheckBinary(SqlStatementContext* ctx, SqlNode** slot, int32_t depth) {
  SqlNode* node = *slot;
  KvStatus st = sqlCheckNode(ctx, &node->op.left, depth + 1);
  // The right side is checked only when the left passed, so the first failure is the one returned.
  if (KV_STS_SUCCESS(st)) st = sqlCheckNode(ctx, &node->op.right, depth + 1);
  if (!KV_STS_SUCCESS(st)) return st;
  SqlNode* left = node->op.left;
  SqlNode* right = node->op.right;
  if (IsEmptyString(left) || IsEmptyString(right)) {
    // One empty string empties the whole result, and the other operand's type is not looked at.
    Replace(slot, sqlNewStringConstant(ctx, "", 0, kSqlEncoding8Bit));
    return STS_KORVANE_SUCCESS;
  }
  // A list counts by its element type: a list of integers plus 1 has result type KV_LONG with the
  // list flag set below.
  const Typed typed =
      ArithmeticType(sqlListElementType(sqlNodeType(left)), node->op.op, sqlListElementType(sqlNodeType(right)));
  if (!KV_STS_SUCCESS(typed.status)) return Report(ctx, typed.status);
  node->op.result_type = typed.type;
  node->op.list = sqlNodeIsList(left) || sqlNodeIsList(right) ? 1 : 0;
  if (left->kind != kSqlNodeConstant || right->kind != kSqlNodeConstant) return STS_KORVANE_SUCCESS;
  // sqlFoldConstants writes the result over its left argument, so it is given a copy.
  SqlNode* folded = sqlNewNode(ctx);
  *folded = *left;
  st = sqlFoldConstants(ctx, folded, node->op.op, right);
  if (!KV_STS_SUCCESS(st)) return Report(ctx, st);
  sqlBecomeConstant(node, folded);
  return STS_KORVANE_SUCCESS;
}

}  // namespace

void sqlBecomeConstant(SqlNode* node, const SqlNode* constant) {
  char* name = const_cast<char*>(sqlNodeName(node));
  // The assignment below overwrites the whole node, so its link and name are saved first. Losing
  // next would cut off the nodes chained behind it.
  SqlNode* next = node->next;
  *node = *constant;
  node->next = next;
  // Set after the copy, because the node's kind decides where its name is kept.
  if (name != nullptr) sqlSetNodeName(node, name);
}

KvStatus sqlNegateConstant(SqlNode* node) {
  std::unique_ptr<SqlValue> cell(sqlValueFromNode(node));
  if (cell == nullptr) return STS_KORVANE_INVALID_NUM_VALUE;
  // One cell is both source and result.
  const KvStatus st = SqlValue::negate(cell.get(), cell.get());
  if (!KV_STS_SUCCESS(st)) return st;
  // The node is written only here, after the negation succeeded; a failure or a type not listed
  // leaves it unchanged.
  switch (node->constant.type) {
    case KV_DOUBLE:
      node->constant.value.real = cell->payload.f64;
      return STS_KORVANE_SUCCESS;
    case KV_NUMERIC:
      node->constant.value.numeric = cell->payload.numeric;
      return STS_KORVANE_SUCCESS;
    case KV_LONG:
      node->constant.value.integer = cell->payload.i64;
      return STS_KORVANE_SUCCESS;
    default:
      return STS_KORVANE_INVALID_NUM_VALUE;
  }
}

KvStatus sqlFoldConstants(SqlStatementContext* ctx, SqlNode* left, int32_t op, const SqlNode* right) {
  std::unique_ptr<SqlValue> a(sqlValueFromNode(left));
  std::unique_ptr<SqlValue> b(sqlValueFromNode(right));
  std::unique_ptr<SqlValue> out(new (std::nothrow) SqlValue());
  // Running out of memory for the result cell gives the same status as an operand that has no
  // value form.
  if (a == nullptr || b == nullptr || out == nullptr) return STS_KORVANE_INVALID_NUM_VALUE;
  const int32_t value_op = sqlArithmeticCode(op);
  const KvStatus st = SqlValue::arithmetic(out.get(), a.get(), b.get(), *sqlArithmeticPrimitives(value_op), value_op);
  if (!KV_STS_SUCCESS(st)) return st;
  return sqlStoreValueInConstant(ctx, *out, left);
}

KvStatus sqlCheckNode(SqlStatementContext* ctx, SqlNode** slot, int32_t depth) {
  // A whole expression starts at depth 1, so exactly kSqlMaxNesting levels are accepted.
  if (depth > kSqlMaxNesting) return sqlTooComplex(ctx, "expressions nested too deep");
  SqlNode* node = *slot;
  // An operator that never received an operand shows up here as an empty slot.
  if (node == nullptr) return Report(ctx, STS_KORVANE_SYNTAX_ERROR);
  switch (node->kind) {
    case kSqlNodeOperator:
    case kSqlNodeClosedGroup:
      return node->op.form == kSqlUnary ? CheckUnary(ctx, slot, depth) : CheckBinary(ctx, slot, depth);
    case kSqlNodeFunction:
      return sqlCheckFunctionArguments(ctx, node, depth);
    case kSqlNodeDeferredPath:
      return sqlResolveDeferredPath(ctx, slot, depth);
    default:
      return STS_KORVANE_SUCCESS;
  }
}

KvStatus sqlCheckExpression(SqlStatementContext* ctx, SqlNode** node) { return sqlCheckNode(ctx, node, 1); }

int32_t sqlArithmeticCode(int32_t node_operator) {
  switch (node_operator) {
    case kSqlExprAdd:
      return kSqlAdd;
    case kSqlExprSubtract:
      return kSqlSubtract;
    case kSqlExprDivide:
      return kSqlDivide;
    // Multiplication has no case of its own and is what every other operator maps to.
    default:
      return kSqlMultiply;
  }
}

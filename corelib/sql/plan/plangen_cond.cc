// Plan generation of search conditions: connectives, comparisons and LIKE; the other
// predicate forms are in plangen_predicates.cc.
#include "kvsql/conditions.h"
#include "kvsql/expressions.h"
#include "kvsql/plan_ops.h"
#include "kvsql/plangen.h"
#include "kvsql/sqlerrors.h"
#include "kvsqlvalue/like.h"
#include "plangen_support.h"

using namespace sqlplan;

namespace {

// Two connective codes mean AND; CompileLogical treats every other code as OR.
constexpr int32_t kLogicalAnd = 0;
constexpr int32_t kLogicalAndAlt = 2;

struct CompareRow {
  int32_t predicate;
  int32_t opcode;
};

// Comparison predicates and their instruction.
constexpr CompareRow kComparisons[] = {
    {kSqlEq, kOpEqual},       {kSqlNe, kOpNotEqual}, {kSqlLt, kOpLess}, {kSqlLe, kOpLessEqual},
    {kSqlGe, kOpGreaterEqual}, {kSqlGt, kOpGreater}, {kSqlIn, kOpIn},   {kSqlNotIn, kOpNotIn},
};

// The result -1 means that the predicate is no plain comparison, and CompilePredicate then goes on
// to the other forms.
int32_t ComparisonOpcode(int32_t predicate) {
  for (const CompareRow& row : kComparisons) {
    if (row.predicate == predicate) return row.opcode;
  }
  return -1;
}

// Takes the pointer by reference and clears it, so the caller's variable cannot be linked or
// destroyed again by mistake.
void Destroy(SqlPlanLink*& list) {
  SqlPlanLink::destroyList(list);
  list = nullptr;
}

// Marks the generator as inside a condition for the duration of a scope.
class ConditionScope {
 public:
  // The old value is kept rather than assumed false. When a nested condition ends, the flag stays
  // true for the condition around it.
  explicit ConditionScope(SqlPlanGen* gen) : gen_(gen), saved_(gen->in_condition) { gen->in_condition = true; }
  ~ConditionScope() { gen_->in_condition = saved_; }

 private:
  SqlPlanGen* gen_;
  bool saved_;
};

// Counts the connectives above the condition being compiled for the duration of a scope.
class DepthScope {
 public:
  // The destructor takes the count back on every return path, including errors, so sibling
  // branches do not add up. Only connectives nested inside each other count: in (a AND b) OR c the
  // deepest value is 2.
  explicit DepthScope(SqlPlanGen* gen) : gen_(gen) { ++gen->condition_depth; }
  ~DepthScope() { --gen_->condition_depth; }

 private:
  SqlPlanGen* gen_;
};

// The side read later (the tree's left side) is compiled and linked first.
KvStatus CompileLogical(SqlPlanGen* gen, SqlConditionNode* condition, SqlPlanLink** list, int32_t hint) {
  // The parser keeps conditions (IN lists among them) within its nesting limit; a deeper
  // tree is refused here too rather than recursed through.
  DepthScope depth(gen);
  // Exactly kSqlMaxNesting nested connectives are accepted and one more is refused. The test comes
  // before the recursion, which bounds the stack used.
  if (gen->condition_depth > kSqlMaxNesting) {
    return sqlReportError(STS_KORVANE_STMT_TOO_COMPLEX, gen->statement, 1, "search condition nested too deep");
  }
  SqlPlanLink* later = nullptr;
  SqlPlanLink* earlier = nullptr;
  KvStatus st = sqlCompileCondition(gen, condition->left, &later, hint);
  if (KV_STS_SUCCESS(st)) st = sqlCompileCondition(gen, condition->right, &earlier, hint);
  if (!KV_STS_SUCCESS(st)) {
    Destroy(later);
    Destroy(earlier);
    return st;
  }
  const bool is_and = condition->op == kLogicalAnd || condition->op == kLogicalAndAlt;
  // A side may be empty although it succeeded, for instance a constant LIKE that matches or a join
  // node whose op is 0. Under AND such a side is just left out. Under OR it makes the whole
  // condition true, so the other side must go as well.
  if (!is_and && (later == nullptr || earlier == nullptr)) {
    // An alternative that restricts nothing lets every row through.
    Destroy(later);
    Destroy(earlier);
    return STS_KORVANE_SUCCESS;
  }
  SqlPlanLink* sides = nullptr;
  // Each side gets an AND node of its own because it usually takes several operators. For a = 1 OR
  // b = 2, the OR then has two children, each holding the operand loads and the comparison of one
  // side.
  if (later != nullptr) sides = sqlPlanAdd(sides, new SqlLogicalOp(kOpAnd, hint, later));
  if (earlier != nullptr) sides = sqlPlanAdd(sides, new SqlLogicalOp(kOpAnd, hint, earlier));
  if (sides == nullptr) return STS_KORVANE_SUCCESS;
  *list = sqlPlanAdd(*list, new SqlLogicalOp(is_and ? kOpAnd : kOpOr, hint, sides));
  return STS_KORVANE_SUCCESS;
}

// The predicate's two operands, left then right, appended to the list.
KvStatus CompileOperands(SqlPlanGen* gen, SqlConditionNode* p, SqlPlanLink** list, int32_t* left_reg,
                         int32_t* right_reg) {
  SqlPlanLink* left = nullptr;
  SqlPlanLink* right = nullptr;
  SqlTypeDesc type{};
  // Both operands are built in separate lists and appended only when both succeeded, so a failure
  // leaves the caller's list as it was. The type is required by the call but not used afterwards.
  KvStatus st = sqlCompileExpression(gen, p->left_operand, &left, left_reg, &type);
  if (KV_STS_SUCCESS(st)) st = sqlCompileExpression(gen, p->right_operand, &right, right_reg, &type);
  if (!KV_STS_SUCCESS(st)) {
    Destroy(left);
    Destroy(right);
    return st;
  }
  *list = sqlPlanAppend(*list, left);
  *list = sqlPlanAppend(*list, right);
  return STS_KORVANE_SUCCESS;
}

// The comparison is linked after the operand steps, since it reads the registers that they fill.
KvStatus CompileComparison(SqlPlanGen* gen, SqlConditionNode* p, int32_t opcode, SqlPlanLink** list) {
  int32_t left = 0;
  int32_t right = 0;
  const KvStatus st = CompileOperands(gen, p, list, &left, &right);
  if (KV_STS_SUCCESS(st)) *list = sqlPlanAdd(*list, new SqlCompareOp(opcode, left, right));
  return st;
}

bool IsTextConstant(const SqlNode* node) {
  return node != nullptr && node->kind == kSqlNodeConstant && node->constant.value.bytes != nullptr &&
         (node->constant.type == KV_STRING || node->constant.type == KV_CHAR);
}

KvStatus CompileLike(SqlPlanGen* gen, SqlConditionNode* p, SqlPlanLink** list) {
  const int32_t opcode = p->op == kSqlLike ? kOpLike : kOpNotLike;
  const SqlNode* text = p->left_operand;
  const SqlNode* pattern = p->right_operand;
  // With two constants the outcome is the same for all rows, so it is decided now and no operands
  // are compiled.
  if (IsTextConstant(text) && IsTextConstant(pattern)) {
    const bool wide =
        text->constant.encoding == kSqlEncodingUtf16 || pattern->constant.encoding == kSqlEncodingUtf16;
    const bool matches = sqlLikeMatches(reinterpret_cast<const uint8_t*>(text->constant.value.bytes),
                                        static_cast<uint32_t>(text->constant.length),
                                        reinterpret_cast<const uint8_t*>(pattern->constant.value.bytes),
                                        static_cast<uint32_t>(pattern->constant.length), wide);
    // An outcome that fails the predicate adds an always false operator, and one that satisfies it
    // adds nothing, which restricts nothing. For NOT LIKE with a matching pattern, true differs
    // from false and kOpFalse is added.
    if (matches != (opcode == kOpLike)) *list = sqlPlanAdd(*list, new SqlPlanOperator(kOpFalse));
    return STS_KORVANE_SUCCESS;
  }
  // The pattern must be a constant or a variable, while the text may be any expression. Testing
  // this before the operands are compiled keeps the list unchanged on the error.
  if (pattern == nullptr || (pattern->kind != kSqlNodeConstant && pattern->kind != kSqlNodeVariable)) {
    return STS_KORVANE_ERROR;
  }
  int32_t left = 0;
  int32_t right = 0;
  KvStatus st = CompileOperands(gen, p, list, &left, &right);
  // The text of a variable is known only at run time, so an extra step builds the pattern from it.
  // That step has to stand between the operands and the match, and it replaces the right register
  // with that of the finished pattern.
  if (KV_STS_SUCCESS(st) && pattern->kind == kSqlNodeVariable) {
    st = sqlCompileRunTimeLikePattern(gen, right, p->like_escape, list, &right);
  }
  if (KV_STS_SUCCESS(st)) *list = sqlPlanAdd(*list, new SqlPatternOp(opcode, left, right));
  return st;
}

// Comparisons are looked up in the table first; the switch only sees predicates that need code of
// their own. An unknown predicate is an error rather than an empty condition, which would let
// every row through.
KvStatus CompilePredicate(SqlPlanGen* gen, SqlConditionNode* p, SqlPlanLink** list) {
  const int32_t opcode = ComparisonOpcode(p->op);
  if (opcode >= 0) return CompileComparison(gen, p, opcode, list);
  switch (p->op) {
    case kSqlLike:
    case kSqlNotLike:
      return CompileLike(gen, p, list);
    case kSqlEntryEq:
    case kSqlEntryNe:
    case kSqlEntryLike:
    case kSqlEntryNotLike:
      return sqlCompileEntryPointPredicate(gen, p, list);
    case kSqlOidEq:
      return sqlCompileOidComparison(gen, p, list);
    case kSqlSomeNotIn:
    case kSqlAllIn:
    case kSqlAnyIn:
    case kSqlNotAnyIn:
      return sqlCompileRelationshipPredicate(gen, p, list);
    case kSqlIsOf:
    case kSqlIsNotOf:
      return sqlCompileIsOfClass(gen, p, list);
    default:
      return STS_KORVANE_ERROR;
  }
}

}  // namespace

// Adds a step that turns the text register into a pattern register. An escape of 0 means none was
// given, and the step then has one operand instead of two.
KvStatus sqlCompileRunTimeLikePattern(SqlPlanGen* gen, int32_t text, char escape, SqlPlanLink** list,
                                      int32_t* pattern) {
  int32_t operands[2] = {text, -1};
  int count = 1;
  if (escape != 0) {
    SqlTypeDesc type{};
    const char escape_text[2] = {escape, '\0'};
    SqlNode* node = sqlNewStringConstant(gen->ctx, escape_text, 1, kSqlEncoding8Bit);
    // The escape's register goes into operands[1] and the same expression raises count to 2.
    const KvStatus st = sqlCompileConstant(gen, node, list, &operands[count++], &type, false);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  *pattern = sqlPlanNewValueRegister(gen);
  auto* op = new SqlFunctionOp(kOpLikePattern, *pattern, count, operands);
  sqlPlanSetType(&op->resultType(), sqltype::kString);
  *list = sqlPlanAdd(*list, op);
  return STS_KORVANE_SUCCESS;
}

// Entry point for any condition node, also reached recursively from the connectives. A null
// condition succeeds and adds nothing, which callers read as no restriction.
KvStatus sqlCompileCondition(SqlPlanGen* gen, SqlConditionNode* condition, SqlPlanLink** list, int32_t hint) {
  if (condition == nullptr) return STS_KORVANE_SUCCESS;
  ConditionScope scope(gen);
  switch (condition->kind) {
    case kSqlConditionConnective:
      return CompileLogical(gen, condition, list, hint);
    case kSqlConditionPredicate:
      return CompilePredicate(gen, condition, list);
    case kSqlConditionJoin:
      // A join node with op 0 adds nothing here; any other op is reported as an invalid join.
      if (condition->op == 0) return STS_KORVANE_SUCCESS;
      return sqlReportError(STS_KORVANE_INVALID_JOIN, gen->statement, 0);
    default:
      return STS_KORVANE_ERROR;
  }
}

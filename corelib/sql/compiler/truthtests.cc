// The truth tests IS [NOT] UNKNOWN of a condition, by three-valued logic.
//
// A condition tree runs two-valued: a row passes a predicate or it does not, and a
// predicate with a NULL operand lets the row pass neither way (NOT is pushed into the
// predicates, so the tree of NOT C is the set of rows where C is false). Where C is
// unknown it is neither true nor false, and that set is written with the predicates the
// engine has. Four conditions are built of C, in two complementary pairs:
//
//   T(C) C is true        N(C) C is not true (false or unknown)
//   F(C) C is false       M(C) C is not false (true or unknown)
//
// For a predicate p with its negation ~p and the null tests of its operands, Null(p)
// (some operand is NULL; never, for the predicates no NULL makes unknown) and Set(p)
// (none is): T(p) = p AND Set(p), F(p) = ~p AND Set(p), N(p) = ~p OR Null(p),
// M(p) = p OR Null(p); an IN list or a BETWEEN that compares one operand with constants
// counts as one predicate, unknown when that operand is NULL. Connectives combine them as
// C and NOT C combine: T and M keep AND and OR, N and F exchange them. Then
//
//   C IS UNKNOWN = N(C) AND M(C)        C IS NOT UNKNOWN = T(C) OR F(C)
//
// A plan runs the rest of its list once for each alternative of an OR that a row passes,
// so the alternatives of every OR written here exclude one another: X OR Y is written
// X OR (~X AND Y), with ~X X's complement and X the smaller side, which keeps the test
// within a small multiple of C's size and its run within one pass per row. No part of
// the test is unknown itself (each predicate stands beside its null tests), so a truth
// test of a truth test reads it right. A join condition holds for every row of its join:
// it is true, never unknown.
#include "kvsql/conditions.h"
#include "kvsql/expressions.h"
#include "kvsql/sqlerrors.h"

namespace {

// Predicates a truth test may write, at most: a truth test of a truth test multiplies
// its condition, and a plan holds far fewer.
constexpr int32_t kMaxPredicates = 4 * kSqlMaxNesting;

// A condition being built, or a constant truth value.
struct Part {
  SqlConditionNode* node = nullptr;
  int truth = -1;  // 0 FALSE, 1 TRUE, -1 the node
};

constexpr Part kFalse{nullptr, 0};
constexpr Part kTrue{nullptr, 1};

// What is built of a condition, and its complement.
enum class Want { kTrue, kNotTrue, kFalse, kNotFalse };

Want Complement(Want want) {
  switch (want) {
    case Want::kTrue:
      return Want::kNotTrue;
    case Want::kNotTrue:
      return Want::kTrue;
    case Want::kFalse:
      return Want::kNotFalse;
    case Want::kNotFalse:
      break;
  }
  return Want::kFalse;
}

// N and F hold where the predicate's negation does.
bool Negates(Want want) { return want == Want::kNotTrue || want == Want::kFalse; }
// N and M let a NULL operand through.
bool LetsNullThrough(Want want) { return want == Want::kNotTrue || want == Want::kNotFalse; }

// The predicate forms that no NULL makes unknown: IS [NOT] NULL and IS [NOT] UNKNOWN,
// IS OF, the object and relationship tests and the entry-point lookups.
bool NeverUnknown(const SqlConditionNode* p) {
  const int32_t right = p->right_operand != nullptr ? sqlNodeType(p->right_operand) : 0;
  if (right == kSqlIsNullOperand || right == kSqlUnknownTruth) return true;
  switch (p->op) {
    case kSqlEq:
    case kSqlNe:
    case kSqlLt:
    case kSqlLe:
    case kSqlGe:
    case kSqlGt:
    case kSqlLike:
    case kSqlNotLike:
    case kSqlIn:
    case kSqlNotIn:
      return false;
    default:
      return true;
  }
}

// Whether an operand may be NULL: anything but a constant with a value or a key of an
// entry-point dictionary (which is looked up, not compared).
bool MayBeNull(const SqlNode* operand) {
  if (operand == nullptr) return false;
  if (operand->kind == kSqlNodeConstant) return operand->constant.type == KV_NULL;
  const bool path = operand->kind == kSqlNodeColumn || operand->kind == kSqlNodeDeferredPath;
  return !path || (operand->column.attribute_type != kSqlPathEntryPoint &&
                   operand->column.working_type != kSqlPathEntryPoint);
}

int32_t Predicates(const SqlConditionNode* c) {
  if (c == nullptr) return 0;
  return c->kind == kSqlConditionConnective ? Predicates(c->left) + Predicates(c->right) : 1;
}

// The one operand that a group of partial predicates (an IN list or a BETWEEN) compares
// with constants, in *operand; false when the predicates compare anything else. Such a
// group is unknown exactly when that operand is NULL.
bool CommonOperand(const SqlConditionNode* c, SqlNode** operand) {
  if (c == nullptr) return false;
  if (c->kind == kSqlConditionConnective) {
    if (c->op != kSqlPartAnd && c->op != kSqlPartOr) return false;
    return CommonOperand(c->left, operand) && CommonOperand(c->right, operand);
  }
  if (c->kind != kSqlConditionPredicate || NeverUnknown(c) || c->op == kSqlIn || c->op == kSqlNotIn ||
      MayBeNull(c->right_operand)) {
    return false;
  }
  if (*operand == nullptr) *operand = c->left_operand;
  return c->left_operand == *operand;
}

class Builder {
 public:
  explicit Builder(SqlStatementContext* ctx) : ctx_(ctx) {}

  KvStatus Build(const SqlConditionNode* c, Want want, Part* out);
  // Null(p) (`null`) or Set(p) of a predicate or of a group with one operand.
  KvStatus NullTests(const SqlConditionNode* p, bool null, Part* out);

  Part Join(int32_t connective, Part a, Part b) {
    const int absorbing = connective == kSqlAnd ? 0 : 1;
    if (a.truth == absorbing || b.truth == absorbing) return {nullptr, absorbing};
    if (a.truth >= 0) return b;
    if (b.truth >= 0) return a;
    return {sqlNewConditionNode(ctx_, connective, a.node, b.node), -1};
  }

  // The node of a part; a constant becomes a LIKE of two constant texts, which the plan
  // decides when it is made: '' LIKE '' holds, '' NOT LIKE '' does not.
  SqlConditionNode* Node(Part part) {
    if (part.truth < 0) return part.node;
    SqlNode* text = sqlNewStringConstant(ctx_, "", 0, kSqlEncoding8Bit);
    SqlNode* pattern = sqlNewStringConstant(ctx_, "", 0, kSqlEncoding8Bit);
    return sqlNewPredicate(ctx_, text, part.truth != 0 ? kSqlLike : kSqlNotLike, pattern);
  }

 private:
  KvStatus Predicate(const SqlConditionNode* p, bool negated, Part* out);
  KvStatus NullTest(SqlNode* operand, bool null, Part* out);
  KvStatus Count() {
    return ++predicates_ > kMaxPredicates ? sqlTooComplex(ctx_, "truth test of too large a condition")
                                          : STS_KORVANE_SUCCESS;
  }

  SqlStatementContext* ctx_;
  int32_t predicates_ = 0;
};

KvStatus Builder::NullTest(SqlNode* operand, bool null, Part* out) {
  const KvStatus st = Count();
  if (!KV_STS_SUCCESS(st)) return st;
  SqlConditionNode* test = sqlNewPredicate(ctx_, operand, null ? kSqlEq : kSqlNe,
                                           sqlNewTypedConstant(ctx_, kSqlIsNullOperand, 0, 0));
  *out = {test, -1};
  return sqlCheckPredicateReport(ctx_, test->left_operand, test->right_operand, &test->op, true);
}

KvStatus Builder::NullTests(const SqlConditionNode* p, bool null, Part* out) {
  *out = null ? kFalse : kTrue;
  SqlNode* left = nullptr;
  SqlNode* right = nullptr;
  if (p->kind == kSqlConditionConnective) {
    if (!CommonOperand(p, &left) || !MayBeNull(left)) return STS_KORVANE_SUCCESS;
  } else {
    if (p->kind != kSqlConditionPredicate || NeverUnknown(p)) return STS_KORVANE_SUCCESS;
    // IN over a list reads its list as a set: a NULL list is an empty one.
    const bool list_test = p->op == kSqlIn || p->op == kSqlNotIn;
    left = MayBeNull(p->left_operand) ? p->left_operand : nullptr;
    right = !list_test && MayBeNull(p->right_operand) ? p->right_operand : nullptr;
  }
  for (SqlNode* operand : {left, right}) {
    if (operand != nullptr && operand->kind == kSqlNodeConstant) {  // NULL itself
      *out = null ? kTrue : kFalse;
      return STS_KORVANE_SUCCESS;
    }
  }
  Part left_test = null ? kFalse : kTrue;
  Part right_test = null ? kFalse : kTrue;
  KvStatus st = STS_KORVANE_SUCCESS;
  if (left != nullptr) st = NullTest(left, null, &left_test);
  if (KV_STS_SUCCESS(st) && right != nullptr) st = NullTest(right, null, &right_test);
  if (!KV_STS_SUCCESS(st)) return st;
  if (!null || left == nullptr || right == nullptr) {
    *out = Join(null ? kSqlOr : kSqlAnd, left_test, right_test);
    return STS_KORVANE_SUCCESS;
  }
  // left NULL, or else right NULL: one alternative at most holds.
  Part left_set;
  st = NullTest(left, false, &left_set);
  if (!KV_STS_SUCCESS(st)) return st;
  *out = Join(kSqlOr, left_test, Join(kSqlAnd, left_set, right_test));
  return STS_KORVANE_SUCCESS;
}

// p, or ~p when `negated`, as a new node; a group of partial predicates is copied whole
// (its negation by De Morgan's rules).
KvStatus Builder::Predicate(const SqlConditionNode* p, bool negated, Part* out) {
  if (p->kind == kSqlConditionConnective) {
    Part left;
    Part right;
    KvStatus st = Predicate(p->left, negated, &left);
    if (KV_STS_SUCCESS(st)) st = Predicate(p->right, negated, &right);
    if (!KV_STS_SUCCESS(st)) return st;
    *out = {sqlNewConditionNode(ctx_, negated ? p->op ^ 1 : p->op, left.node, right.node), -1};
    return STS_KORVANE_SUCCESS;
  }
  int32_t op = p->op;
  if (negated && !sqlNegatedPredicate(p->op, &op)) {
    return sqlReportError(STS_KORVANE_INVALID_COMPARISON, sqlContextStatement(ctx_), 0);
  }
  const KvStatus st = Count();
  if (!KV_STS_SUCCESS(st)) return st;
  SqlConditionNode* copy = sqlNewPredicate(ctx_, p->left_operand, op, p->right_operand);
  copy->like_escape = p->like_escape;
  *out = {copy, -1};
  return STS_KORVANE_SUCCESS;
}

KvStatus Builder::Build(const SqlConditionNode* c, Want want, Part* out) {
  if (c == nullptr) return STS_KORVANE_ERROR;
  if (c->kind == kSqlConditionJoin) {
    *out = want == Want::kTrue || want == Want::kNotFalse ? kTrue : kFalse;
    return STS_KORVANE_SUCCESS;
  }
  SqlNode* operand = nullptr;
  if (c->kind != kSqlConditionConnective || CommonOperand(c, &operand)) {
    Part value;
    Part tests;
    const bool null = LetsNullThrough(want);
    KvStatus st = Predicate(c, Negates(want), &value);
    if (KV_STS_SUCCESS(st)) st = NullTests(c, null, &tests);
    if (!KV_STS_SUCCESS(st)) return st;
    *out = Join(null ? kSqlOr : kSqlAnd, value, tests);
    return STS_KORVANE_SUCCESS;
  }
  // AND (0, 2) or OR (1, 3); N and F exchange them.
  const bool is_and = (c->op & 1) == 0;
  if (is_and != Negates(want)) {
    Part left;
    Part right;
    KvStatus st = Build(c->left, want, &left);
    if (KV_STS_SUCCESS(st)) st = Build(c->right, want, &right);
    if (!KV_STS_SUCCESS(st)) return st;
    *out = Join(kSqlAnd, left, right);
    return STS_KORVANE_SUCCESS;
  }
  // X OR (~X AND Y), X the side with fewer predicates.
  const bool left_smaller = Predicates(c->left) <= Predicates(c->right);
  const SqlConditionNode* x = left_smaller ? c->left : c->right;
  const SqlConditionNode* y = left_smaller ? c->right : c->left;
  Part first;
  Part not_first;
  Part second;
  KvStatus st = Build(x, want, &first);
  if (KV_STS_SUCCESS(st)) st = Build(x, Complement(want), &not_first);
  if (KV_STS_SUCCESS(st)) st = Build(y, want, &second);
  if (!KV_STS_SUCCESS(st)) return st;
  *out = Join(kSqlOr, first, Join(kSqlAnd, not_first, second));
  return STS_KORVANE_SUCCESS;
}

}  // namespace

bool sqlNegatedPredicate(int32_t op, int32_t* negated) {
  static constexpr int32_t kObjectPairs[][2] = {
      {kSqlSomeNotIn, kSqlAllIn}, {kSqlAnyIn, kSqlNotAnyIn}, {kSqlIsOf, kSqlIsNotOf}};
  *negated = sqlComplementPredicate(op);
  if (*negated != op) return true;
  for (const auto& pair : kObjectPairs) {
    if (op == pair[0] || op == pair[1]) {
      *negated = op == pair[0] ? pair[1] : pair[0];
      return true;
    }
  }
  return false;
}

KvStatus sqlUnknownTest(SqlStatementContext* ctx, const SqlConditionNode* condition, bool unknown,
                        SqlConditionNode** test) {
  if (condition == nullptr) return STS_KORVANE_ERROR;
  Builder builder(ctx);
  Part result;
  KvStatus st = STS_KORVANE_SUCCESS;
  SqlNode* operand = nullptr;
  if (condition->kind == kSqlConditionPredicate || CommonOperand(condition, &operand)) {
    // One predicate, or one IN list or BETWEEN of one operand: the null tests alone.
    st = builder.NullTests(condition, unknown, &result);
  } else {
    Part first;
    Part second;
    st = builder.Build(condition, unknown ? Want::kNotTrue : Want::kTrue, &first);
    if (KV_STS_SUCCESS(st)) st = builder.Build(condition, unknown ? Want::kNotFalse : Want::kFalse, &second);
    if (KV_STS_SUCCESS(st)) result = builder.Join(unknown ? kSqlAnd : kSqlOr, first, second);
  }
  if (!KV_STS_SUCCESS(st)) return st;
  *test = builder.Node(result);
  return STS_KORVANE_SUCCESS;
}

int32_t sqlConditionDepth(const SqlConditionNode* condition) {
  if (condition == nullptr || condition->kind != kSqlConditionConnective) return 0;
  const int32_t left = sqlConditionDepth(condition->left);
  const int32_t right = sqlConditionDepth(condition->right);
  return 1 + (left > right ? left : right);
}

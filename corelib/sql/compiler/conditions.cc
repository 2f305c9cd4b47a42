// Search conditions: connectives and predicates on condition levels, NOT pushed down to
// the predicates (De Morgan for connectives, complements for operators), IN lists and
// BETWEEN expanded into partial predicates, and the predicate forms IS NULL, IS
// UNKNOWN, IS OF, LIKE and the quantified IN.
#include "kvsql/conditions.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "callforms.h"
#include "exprcheck_internal.h"
#include "kvsql/expressions.h"
#include "kvsql/scopes.h"
#include "kvsql/sqlactions.h"
#include "kvsql/sqlerrors.h"
#include "kvsqlvalue/like.h"
#include "query_internal.h"

namespace {

KvStatement* Statement(SqlStatementContext* ctx) { return sqlContextStatement(ctx); }

KvStatus SyntaxError(SqlStatementContext* ctx) {
  return sqlReportError(STS_KORVANE_SYNTAX_ERROR, Statement(ctx), 0);
}

// A failure that the check left for its caller to report.
KvStatus ReportCheck(SqlStatementContext* ctx, KvStatus st) {
  return KV_STS_SUCCESS(st) ? st : sqlReportError(st, Statement(ctx), 0);
}

// The NOT flag and the predicate being built: the query block's when there is one.
int32_t& NotFlag(SqlStatementContext* ctx) {
  // Handed out by reference, so callers toggle or clear the flag in place. A nested query block
  // has its own flag and does not disturb that of the outer one.
  SqlQueryBlock* query = sqlContextCurrentQuery(ctx);
  return query != nullptr ? query->negate : sqlConditionState(ctx)->not_flag;
}

SqlConditionNode*& Predicate(SqlStatementContext* ctx) {
  SqlQueryBlock* query = sqlContextCurrentQuery(ctx);
  return query != nullptr ? query->current_predicate : sqlConditionState(ctx)->predicate;
}

SqlConditionNode* Current(SqlStatementContext* ctx) { return Predicate(ctx); }

// The predicate an IN list or BETWEEN adds to: the one the list started from.
SqlConditionNode* ListPredicate(SqlStatementContext* ctx) {
  SqlConditionState* state = sqlConditionState(ctx);
  // After the first expansion the current predicate is a connective, which has no operands to
  // copy. The remembered predicate still supplies the left operand and the operator.
  return state->list_predicate != nullptr ? state->list_predicate : Predicate(ctx);
}

// The operator is passed by address, so the check may replace it.
KvStatus CheckPredicateNode(SqlStatementContext* ctx, SqlConditionNode* p) {
  return ReportCheck(ctx, sqlCheckPredicate(ctx, p->left_operand, p->right_operand, &p->op));
}

// One more connective inside the predicate being read; a predicate expanded beyond the
// nesting limit is refused.
KvStatus Expand(SqlStatementContext* ctx, SqlConditionNode* connective) {
  SqlConditionState* state = sqlConditionState(ctx);
  // The counter doubles as the depth of the expanded tree, which sqlEndPredicate passes on to
  // Attach.
  if (++state->expanded > kSqlMaxNesting) return sqlTooComplex(ctx, "too many items in an IN list");
  Predicate(ctx) = connective;
  return STS_KORVANE_SUCCESS;
}

// De Morgan for connectives: in NOT (a AND b) the level is negated, so AND is stored as OR while
// the predicates a and b take their complements.
int32_t LevelConnective(const SqlConditionLevel* level, int32_t code) {
  return level->negated ? (code == kSqlAnd ? kSqlOr : kSqlAnd) : code;
}

// A node has two possible places: the root of an empty level, or the left side of the connective
// that waits for its operand. Two operands without a connective between them find neither and are
// a syntax error.
KvStatus Attach(SqlStatementContext* ctx, SqlConditionNode* node, int32_t depth) {
  SqlConditionState* state = sqlConditionState(ctx);
  SqlConditionLevel* level = state->level;
  if (level == nullptr) return SyntaxError(ctx);
  if (level->tree == nullptr) {
    level->tree = node;
  } else if (level->pending != nullptr) {
    level->pending->left = node;
    level->pending = nullptr;
  } else {
    return SyntaxError(ctx);
  }
  // The truth tests that may follow work on this node, the primary just read.
  level->last = node;
  // An operand counts one more than its own depth. The level keeps the largest figure seen, and
  // the connectives add to it as they come.
  if (depth + 1 > level->depth) level->depth = depth + 1;
  if (level->depth > kSqlMaxNesting) return sqlTooComplex(ctx, "search condition nested too deep");
  return STS_KORVANE_SUCCESS;
}

// The connectives of an IN or BETWEEN expansion become partial ones (their right spine
// holds the predicate built before each).
void MarkPartial(SqlConditionNode* node) {
  while (node != nullptr && node->kind == kSqlConditionConnective &&
         (node->op == kSqlAnd || node->op == kSqlOr)) {
    // Relies on each partial code lying two above its plain one. The changed codes also keep
    // sqlConditionAnd from taking such a node for an ordinary AND or OR.
    node->op += 2;
    node = node->right;
  }
}

KvStatus EndPredicateWith(SqlStatementContext* ctx, SqlConditionNode* predicate, int32_t depth) {
  // The NOT has gone into the operators by now. Left set, it would also negate the next predicate.
  NotFlag(ctx) = 0;
  if (sqlInJoinCondition(ctx)) return STS_KORVANE_SUCCESS;
  if (predicate == nullptr) return SyntaxError(ctx);
  SqlQueryBlock* query = sqlContextCurrentQuery(ctx);
  // Join predicates are recognized just while the FROM clause is still unresolved. The changed
  // kind tells later steps that the node links two sources instead of filtering rows.
  if (query != nullptr && query->join && !query->from_resolved && predicate->kind == kSqlConditionPredicate) {
    bool is_join = false;
    const KvStatus st = sqlAnalyzeJoinPredicate(ctx, predicate, &is_join);
    if (!KV_STS_SUCCESS(st)) return st;
    if (is_join) predicate->kind = kSqlConditionJoin;
  }
  return Attach(ctx, predicate, depth);
}

// The length of a class list counts classes, not bytes, and starts at 0 with no array behind it.
SqlNode* NewClassList(SqlStatementContext* ctx) {
  SqlNode* node = sqlNewTypedConstant(ctx, kSqlClassList, 0, 0);
  node->constant.length = 0;
  return node;
}

// Appends a class once: IS OF (D, C) with D under C tests D and C, not D twice.
void AppendClass(SqlStatementContext* ctx, SqlNode* list, KvOid id) {
  const int32_t count = list->constant.length;
  const auto* held = reinterpret_cast<const KvOid*>(list->constant.value.bytes);
  for (int32_t i = 0; i < count; ++i) {
    if (held[i] == id) return;
  }
  // Growth copies the list into a new arena array that is one entry longer. The old array is left
  // to the arena, so nothing is freed here.
  auto* grown = static_cast<KvOid*>(sqlContextAlloc(ctx, sizeof(KvOid) * (count + 1)));
  // An empty list may have no array, so there is nothing to copy from.
  if (count > 0) memcpy(grown, list->constant.value.bytes, sizeof(KvOid) * count);
  grown[count] = id;
  list->constant.value.bytes = reinterpret_cast<const char*>(grown);
  list->constant.length = count + 1;
}

// Characters of a string constant.
int32_t Characters(const SqlNode* node) {
  // The length of a constant is kept in bytes, so a UTF-16 text of 10 bytes counts as 5
  // characters.
  return node->constant.encoding == kSqlEncodingUtf16 ? node->constant.length / 2 : node->constant.length;
}

}  // namespace

// Made on first use and then kept in the context, so the actions of one statement share the same
// state.
SqlConditionState* sqlConditionState(SqlStatementContext* ctx) {
  if (ctx->condition_state == nullptr) ctx->condition_state = sqlNewRecord<SqlConditionState>(ctx);
  return ctx->condition_state;
}

// Works in both directions: less-than gives greater-or-equal and the reverse, so applying it twice
// restores the operator. A code that is in no pair comes back unchanged.
int32_t sqlComplementPredicate(int32_t op) {
  static constexpr int32_t kPairs[][2] = {{kSqlEq, kSqlNe},       {kSqlLt, kSqlGe},          {kSqlLe, kSqlGt},
                                          {kSqlEntryEq, kSqlEntryNe}, {kSqlEntryLike, kSqlEntryNotLike},
                                          {kSqlLike, kSqlNotLike}, {kSqlIn, kSqlNotIn}};
  for (const auto& pair : kPairs) {
    if (op == pair[0]) return pair[1];
    if (op == pair[1]) return pair[0];
  }
  return op;
}

KvStatus sqlBeginWhere(SqlStatementContext* ctx) {
  SqlQueryBlock* query = sqlContextCurrentQuery(ctx);
  // sqlEndCondition reads this flag to decide between WHERE and HAVING.
  if (query != nullptr) query->in_where = 1;
  return STS_KORVANE_SUCCESS;
}

// Opens a level for a whole condition or a parenthesis. A pending NOT is merged with the negation
// inherited from outside, so two NOTs cancel: inside NOT (NOT (a = 1)) the inner level has 1 ^ 1 =
// 0 and a = 1 stays as it is.
KvStatus sqlBeginCondition(SqlStatementContext* ctx) {
  if (sqlInJoinCondition(ctx)) return STS_KORVANE_SUCCESS;
  SqlConditionState* state = sqlConditionState(ctx);
  auto* level = sqlNewRecord<SqlConditionLevel>(ctx);
  level->enclosing = state->level;
  level->negated = (state->level != nullptr ? state->level->negated : 0) ^ NotFlag(ctx);
  // The flag now lives on in the level; keeping it set as well would apply the NOT twice.
  NotFlag(ctx) = 0;
  state->level = level;
  if (++state->levels >= kSqlMaxNesting) return sqlTooComplex(ctx, "search condition nested too deep");
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlNegate(SqlStatementContext* ctx) {
  // Toggled rather than set, so NOT NOT x leaves x unchanged.
  NotFlag(ctx) ^= 1;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlConditionOr(SqlStatementContext* ctx) {
  SqlConditionLevel* level = sqlConditionState(ctx)->level;
  if (level == nullptr || sqlInJoinCondition(ctx)) return STS_KORVANE_SUCCESS;
  // The tree read so far becomes the right side and the left stays empty until Attach fills it.
  // Taking the whole tree gives OR the weaker binding: a AND b OR c becomes OR(c, AND(b, a)).
  SqlConditionNode* node = sqlNewConditionNode(ctx, LevelConnective(level, kSqlOr), nullptr, level->tree);
  level->tree = node;
  // Records that the root was made by a connective of this level, which sqlConditionAnd needs to
  // know.
  level->joined = node;
  level->pending = node;
  ++level->depth;
  return STS_KORVANE_SUCCESS;
}

// Gives AND its stronger binding by taking just the latest operand from the root. For a OR b AND
// c, the tree OR(b, a) turns into OR(AND(c, b), a).
KvStatus sqlConditionAnd(SqlStatementContext* ctx) {
  SqlConditionLevel* level = sqlConditionState(ctx)->level;
  if (level == nullptr || sqlInJoinCondition(ctx)) return STS_KORVANE_SUCCESS;
  SqlConditionNode* tree = level->tree;
  SqlConditionNode* node = sqlNewConditionNode(ctx, LevelConnective(level, kSqlAnd), nullptr, nullptr);
  // The root may be opened up just when it was joined at this level. In (a OR b) AND c the OR came
  // from a parenthesis and differs from joined, so it stays whole and becomes the right side of
  // the AND.
  if (tree != nullptr && tree == level->joined && (tree->op == kSqlAnd || tree->op == kSqlOr)) {
    node->right = tree->left;
    tree->left = node;
  } else {
    node->right = tree;
    level->tree = node;
    level->joined = node;
  }
  level->pending = node;
  ++level->depth;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlBeginPredicate(SqlStatementContext* ctx) {
  SqlConditionState* state = sqlConditionState(ctx);
  Predicate(ctx) = nullptr;
  state->list_predicate = nullptr;
  state->expanded = 0;
  // Adds the level's negation to the predicate's own NOT. In NOT (a = 1 AND NOT b = 2), a gets 0 ^
  // 1 = 1 and becomes a <> 1, while b gets 1 ^ 1 = 0 and stays b = 2.
  if (!sqlInJoinCondition(ctx) && state->level != nullptr) NotFlag(ctx) ^= state->level->negated;
  // Kept separately because the flag is cleared when the predicate ends, yet a following IS
  // UNKNOWN still has to know of the negation.
  state->primary_negated = NotFlag(ctx);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlEndPredicate(SqlStatementContext* ctx) {
  SqlConditionState* state = sqlConditionState(ctx);
  SqlConditionNode* predicate = Predicate(ctx);
  // Marking waits until the predicate is complete, since each further list item puts a new
  // connective on top.
  if (state->expanded > 0) MarkPartial(predicate);
  // Saved before the counter is reset below; Attach needs it to measure the nesting.
  const int32_t depth = state->expanded;
  state->list_predicate = nullptr;
  state->expanded = 0;
  return EndPredicateWith(ctx, predicate, depth);
}

// Closes the inner level and attaches its tree to the enclosing one as a single operand. The
// outermost level has no enclosing level and must be closed by sqlEndCondition.
KvStatus sqlEndParenthesizedCondition(SqlStatementContext* ctx) {
  if (sqlInJoinCondition(ctx)) return STS_KORVANE_SUCCESS;
  SqlConditionState* state = sqlConditionState(ctx);
  SqlConditionLevel* level = state->level;
  if (level == nullptr || level->enclosing == nullptr) return SyntaxError(ctx);
  // The level has to be switched first, because EndPredicateWith attaches to the current one.
  state->level = level->enclosing;
  --state->levels;
  // A truth test after the parenthesis applies to the group, so the negation of the group replaces
  // that of the last predicate inside it.
  state->primary_negated = level->negated;
  return EndPredicateWith(ctx, level->tree, level->depth);
}

KvStatus sqlEndCondition(SqlStatementContext* ctx) {
  SqlConditionState* state = sqlConditionState(ctx);
  SqlConditionLevel* level = state->level;
  // A usable condition has all parentheses closed, at least one operand, and no connective still
  // waiting for its second side.
  if (level == nullptr || level->enclosing != nullptr || level->tree == nullptr || level->pending != nullptr) {
    return SyntaxError(ctx);
  }
  state->level = nullptr;
  state->levels = 0;
  SqlQueryBlock* query = sqlContextCurrentQuery(ctx);
  SqlQueryPart* part = sqlCurrentQueryPart(ctx);
  if (part == nullptr) {
    // A condition outside a query has no clause to go to, so it is left in the state for the
    // caller.
    state->finished = level->tree;
  } else if (query->in_where) {
    // The navigation tests of joins resolved before WHERE (UPDATE) stay beside it.
    part->where = part->where != nullptr && query->join
                      ? sqlNewConditionNode(ctx, kSqlAnd, part->where, level->tree)
                      : level->tree;
    // Cleared so that a later condition of this query is filed under HAVING.
    query->in_where = 0;
  } else {
    part->having = level->tree;
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlNegateLastCondition(SqlStatementContext* ctx) {
  // IS FALSE / IS NOT TRUE: the primary just attached is replaced by its negation.
  SqlConditionLevel* level = sqlConditionState(ctx)->level;
  if (level == nullptr || level->last == nullptr) return STS_KORVANE_SUCCESS;
  // Walks the tree with an explicit stack instead of recursion. For a = 1 AND b < 2 the result is
  // a <> 1 OR b >= 2.
  std::vector<SqlConditionNode*> open{level->last};
  while (!open.empty()) {
    SqlConditionNode* node = open.back();
    open.pop_back();
    if (node == nullptr) continue;
    if (node->kind != kSqlConditionConnective) {
      // A join condition is complemented too: a plan refuses it then (INVALID_JOIN).
      if (node->kind == kSqlConditionJoin) {
        node->op = sqlComplementPredicate(node->op);
      } else if (!sqlNegatedPredicate(node->op, &node->op)) {
        return sqlReportError(STS_KORVANE_INVALID_COMPARISON, Statement(ctx), 0);
      }
      continue;
    }
    node->op ^= 1;  // AND and OR exchanged, partial ones among themselves
    open.push_back(node->left);
    open.push_back(node->right);
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlTruthTestUnknown(SqlStatementContext* ctx, int32_t negated) {
  // A join's ON takes a join condition, which a truth test is not.
  if (sqlInJoinCondition(ctx)) return sqlReportError(STS_KORVANE_INVALID_JOIN, Statement(ctx), 0);
  SqlConditionState* state = sqlConditionState(ctx);
  SqlConditionLevel* level = state->level;
  SqlConditionNode* primary = level != nullptr ? level->last : nullptr;
  if (primary == nullptr) return SyntaxError(ctx);
  // The NOTs around the test went into the primary: UNKNOWN stays UNKNOWN under NOT, so
  // they negate the test instead.
  const bool unknown = (negated != 0) == (state->primary_negated != 0);
  SqlConditionNode* test = nullptr;
  const KvStatus st = sqlUnknownTest(ctx, primary, unknown, &test);
  if (!KV_STS_SUCCESS(st)) return st;
  // The test takes the primary's place in the tree.
  level->depth += std::max(0, sqlConditionDepth(test) - sqlConditionDepth(primary));
  *primary = *test;
  if (level->depth > kSqlMaxNesting) return sqlTooComplex(ctx, "search condition nested too deep");
  return STS_KORVANE_SUCCESS;
}

// Starts the predicate as an equality with no right side. The compare actions below replace the
// operator, and the empty right side tells sqlAddInListItem that no item has been read.
KvStatus sqlPredicateLeftOperand(SqlStatementContext* ctx) {
  Predicate(ctx) = sqlNewPredicate(ctx, sqlPopExpression(ctx), kSqlEq, nullptr);
  return STS_KORVANE_SUCCESS;
}

namespace {

KvStatus SetCode(SqlStatementContext* ctx, int32_t op) {
  // Without a predicate nothing is set and the call still succeeds; the missing predicate is
  // refused when the right operand arrives.
  SqlConditionNode* p = Current(ctx);
  if (p != nullptr) p->op = op;
  return STS_KORVANE_SUCCESS;
}

}  // namespace

KvStatus sqlCompareLess(SqlStatementContext* ctx) { return SetCode(ctx, kSqlLt); }
KvStatus sqlCompareLessEqual(SqlStatementContext* ctx) { return SetCode(ctx, kSqlLe); }
KvStatus sqlCompareNotEqual(SqlStatementContext* ctx) { return SetCode(ctx, kSqlNe); }
KvStatus sqlCompareGreater(SqlStatementContext* ctx) { return SetCode(ctx, kSqlGt); }
KvStatus sqlCompareGreaterEqual(SqlStatementContext* ctx) { return SetCode(ctx, kSqlGe); }

KvStatus sqlPredicateRightOperand(SqlStatementContext* ctx) {
  SqlConditionNode* p = Predicate(ctx);
  if (p == nullptr || p->kind != kSqlConditionPredicate) return SyntaxError(ctx);
  // The NOT is worked in here, when the operator is final: NOT a < 5 becomes a >= 5. The flag
  // stays set, as the list actions still need it to choose their connective.
  if (NotFlag(ctx)) p->op = sqlComplementPredicate(p->op);
  p->right_operand = sqlPopExpression(ctx);
  return CheckPredicateNode(ctx, p);
}

// Turns ALL into a negated ANY. For x > ALL (1, 2) the operator becomes <= and the flag 1; the
// first item complements it back to >, and the set flag joins the items with AND, giving x > 1 AND
// x > 2.
KvStatus sqlQuantifyAll(SqlStatementContext* ctx) {
  NotFlag(ctx) ^= 1;
  if (Predicate(ctx) != nullptr) Predicate(ctx)->op = sqlComplementPredicate(Predicate(ctx)->op);
  return STS_KORVANE_SUCCESS;
}

// Expands a list item by item: x IN (1, 2, 3) becomes OR(x = 3, OR(x = 2, x = 1)). Under NOT the
// operators are <> and the connectives AND.
KvStatus sqlAddInListItem(SqlStatementContext* ctx) {
  SqlConditionState* state = sqlConditionState(ctx);
  SqlConditionNode* first = ListPredicate(ctx);
  if (first == nullptr || first->kind != kSqlConditionPredicate) return SyntaxError(ctx);
  if (first->right_operand == nullptr) {
    // Remembered before more items come, because the current predicate will then be a connective.
    state->list_predicate = first;
    return sqlPredicateRightOperand(ctx);
  }
  // The copy shares the left operand node with the first predicate and takes over its operator,
  // which already includes a NOT.
  SqlConditionNode* copy = sqlNewPredicate(ctx, first->left_operand, first->op, sqlPopExpression(ctx));
  SqlConditionNode* connective =
      sqlNewConditionNode(ctx, NotFlag(ctx) ? kSqlAnd : kSqlOr, copy, Predicate(ctx));
  KvStatus st = Expand(ctx, connective);
  if (KV_STS_SUCCESS(st)) st = CheckPredicateNode(ctx, copy);
  return st;
}

// Expects the lower bound to be in place as the right operand and the upper bound to be on the
// expression stack. x BETWEEN 1 AND 5 becomes x >= 1 AND x <= 5; with NOT it becomes x < 1 OR x >
// 5.
KvStatus sqlPredicateBetween(SqlStatementContext* ctx) {
  SqlConditionState* state = sqlConditionState(ctx);
  SqlConditionNode* low = Predicate(ctx);
  if (low == nullptr || low->kind != kSqlConditionPredicate) return SyntaxError(ctx);
  const bool negated = NotFlag(ctx) != 0;
  // Replaces whatever operator the lower bound was given when it was read.
  low->op = negated ? kSqlLt : kSqlGe;
  SqlConditionNode* high = sqlNewPredicate(ctx, low->left_operand, negated ? kSqlGt : kSqlLe, sqlPopExpression(ctx));
  state->list_predicate = low;
  KvStatus st = Expand(ctx, sqlNewConditionNode(ctx, negated ? kSqlOr : kSqlAnd, high, low));
  if (KV_STS_SUCCESS(st)) st = CheckPredicateNode(ctx, high);
  return st;
}

namespace {

// The test is an ordinary comparison with a typed constant that stands for the null or unknown
// state, so NOT just selects the unequal operator.
KvStatus NullTest(SqlStatementContext* ctx, int32_t type) {
  SqlConditionNode* p = Predicate(ctx);
  if (p == nullptr || p->kind != kSqlConditionPredicate) return SyntaxError(ctx);
  p->right_operand = sqlNewTypedConstant(ctx, type, 0, 0);
  p->op = NotFlag(ctx) ? kSqlNe : kSqlEq;
  return CheckPredicateNode(ctx, p);
}

}  // namespace

KvStatus sqlPredicateIsNull(SqlStatementContext* ctx) { return NullTest(ctx, kSqlIsNullOperand); }
KvStatus sqlPredicateIsUnknown(SqlStatementContext* ctx) { return NullTest(ctx, kSqlUnknownTruth); }

KvStatus sqlPredicateInExpression(SqlStatementContext* ctx) {
  SqlConditionNode* p = Predicate(ctx);
  if (p == nullptr || p->kind != kSqlConditionPredicate) return SyntaxError(ctx);
  p->op = NotFlag(ctx) ? kSqlNotIn : kSqlIn;
  p->right_operand = sqlPopExpression(ctx);
  // The first check runs with false, so that two relationships can get a message of their own.
  // Other failures go through the check a second time, with true.
  const KvStatus st = sqlCheckPredicateReport(ctx, p->left_operand, p->right_operand, &p->op, false);
  if (sqlSameCode(st, STS_KORVANE_INCOMPTYPE) && sqlNodeType(p->left_operand) == kSqlClassReference &&
      sqlNodeType(p->right_operand) == kSqlClassReference) {
    return sqlReportError(STS_KORVANE_INVALID_EXPRESSION, Statement(ctx), 1,
                          "The IN predicate with relationships needs to be preceded by the keyword ANY or ALL, "
                          "e.g., ANY relationship1 IN relationship2");
  }
  if (!KV_STS_SUCCESS(st)) return sqlCheckPredicateReport(ctx, p->left_operand, p->right_operand, &p->op, true);
  return ReportCheck(ctx, st);
}

// Called once for each class in the list. The first call sets the operator, makes the empty list
// and completes the path with the OID; later calls see the operator and just add their classes.
KvStatus sqlPredicateIsOfClass(SqlStatementContext* ctx, const char* class_name, int32_t only) {
  SqlConditionNode* p = Predicate(ctx);
  if (p == nullptr || p->kind != kSqlConditionPredicate) return SyntaxError(ctx);
  SqlQueryBlock* query = sqlContextCurrentQuery(ctx);
  const bool join = query != nullptr && query->join && !query->from_resolved;
  if (p->op != kSqlIsOf && p->op != kSqlIsNotOf) {
    p->op = NotFlag(ctx) ? kSqlIsNotOf : kSqlIsOf;
    p->right_operand = NewClassList(ctx);
    // In a join whose FROM clause is still unresolved, the path is just extended by the OID and
    // the operand check at the end is left out.
    const KvStatus st = join ? sqlAppendOidToPath(ctx, p->left_operand) : sqlResolvePathWithOid(ctx, &p->left_operand);
    if (!KV_STS_SUCCESS(st)) {
      if (sqlSameCode(st, STS_KORVANE_STMT_TOO_COMPLEX)) return st;
      return sqlForceError(STS_KORVANE_INVALID_COMPARISON, Statement(ctx));
    }
  }
  const KvStatus st = sqlClassListOperand(ctx, class_name, only, &p->right_operand);
  if (!KV_STS_SUCCESS(st)) return sqlFailStatement(st, Statement(ctx));
  if (join) return STS_KORVANE_SUCCESS;
  return CheckPredicateNode(ctx, p);
}

// Adds the named class and, unless only is set, its subclasses, creating the list when the caller
// has none. The class itself goes last. An unknown name returns the lookup's status unreported,
// and the list stays untouched.
KvStatus sqlClassListOperand(SqlStatementContext* ctx, const char* class_name, int32_t only, SqlNode** list) {
  KvContext* connection = sqlContextConnection(ctx);
  KvOid class_oid = 0;
  const KvStatus st = KvCtxGetClass(connection, &class_oid, class_name);
  if (!KV_STS_SUCCESS(st)) return st;
  if (*list == nullptr) *list = NewClassList(ctx);
  if (!only) {
    KvSize count = 0;
    KvOid* subclasses = nullptr;
    if (KV_STS_SUCCESS(KvCtxMGetAllSubclasses(connection, &count, &subclasses, class_name))) {
      for (KvSize i = 0; i < count; ++i) AppendClass(ctx, *list, subclasses[i]);
    }
    KvMFree(subclasses);
  }
  AppendClass(ctx, *list, class_oid);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlBeginLike(SqlStatementContext* ctx) {
  SqlConditionState* state = sqlConditionState(ctx);
  // An escape of 0 means that none has been recorded. The mark replaces just that, so an escape
  // character already stored is kept.
  if (state->escape == 0) state->escape = kSqlNoEscapeMark;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlLikeEscape(SqlStatementContext* ctx) {
  const char* text = sqlContextNameAsWritten(ctx);
  // The length is measured in bytes, so an empty text and a character that takes several bytes are
  // both refused.
  if (text == nullptr || strlen(text) != 1) {
    return sqlReportError(STS_KORVANE_INVALID_ESCAPE_CHAR, Statement(ctx), 0);
  }
  sqlConditionState(ctx)->escape = text[0];
  return STS_KORVANE_SUCCESS;
}

// Leaves the variable as the current node, from which sqlEndLike takes the pattern. Type 0 skips
// the type test, and place is used just in the message.
KvStatus sqlLikeVariablePattern(SqlStatementContext* ctx, const char* name, int32_t type, const char* place) {
  SqlDeclaration* declaration = nullptr;
  if (!sqlScopeLookup(ctx, name, &declaration, nullptr)) {
    return sqlReportError(STS_KORVANE_UNDEFINED_VAR, Statement(ctx), 1, name);
  }
  if (type != 0 && declaration->type.code() != type) {
    const char* type_name = sqlTypeNameOr(declaration->type.code(), "UNKNOWN TYPE");
    return sqlReportError(STS_KORVANE_INCOMPTYPE, Statement(ctx), 2, type_name, place);
  }
  SqlNode* node = sqlNewNode(ctx);
  node->kind = kSqlNodeVariable;
  node->variable.declaration = declaration;
  sqlContextSetCurrentNode(ctx, node);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlEndLike(SqlStatementContext* ctx) {
  SqlConditionState* state = sqlConditionState(ctx);
  const char escape = state->escape == kSqlNoEscapeMark ? 0 : state->escape;
  // Reset before the checks below can return, so an escape from a failed LIKE does not reach the
  // next one.
  state->escape = 0;
  SqlConditionNode* p = Predicate(ctx);
  SqlNode* pattern = sqlContextTakeCurrentNode(ctx);
  if (p == nullptr || p->kind != kSqlConditionPredicate || pattern == nullptr) return SyntaxError(ctx);
  if (pattern->kind == kSqlNodeConstant && pattern->constant.value.bytes != nullptr) {
    // The pattern is matched in the text's own encoding.
    const KvStatus matched = sqlMatchTextEncodings(ctx, p->left_operand, pattern);
    if (!KV_STS_SUCCESS(matched)) return matched;
    // Measured after the encodings are matched, because the same byte length means a different
    // number of characters in another encoding, and before translation changes the text.
    if (Characters(pattern) > kSqlMaxLikePattern) {
      return sqlReportError(STS_KORVANE_CONSTANT_TOO_LONG, Statement(ctx), 0);
    }
    pattern->constant.type = KV_STRING;
    const std::string translated =
        sqlTranslateLikePatternText(pattern->constant.value.bytes, static_cast<uint32_t>(pattern->constant.length),
                                    escape, pattern->constant.encoding == kSqlEncodingUtf16);
    // The translated text is a local string, so its bytes are copied into the arena before the
    // function returns.
    pattern->constant.value.bytes = sqlArenaBytes(ctx, translated.data(), translated.size());
    pattern->constant.length = static_cast<int32_t>(translated.size());
  } else {
    // A variable's pattern is translated in its own encoding as the plan runs: it must be
    // the text's.
    const KvStatus matched = sqlMatchTextEncodings(ctx, p->left_operand, pattern);
    if (!KV_STS_SUCCESS(matched)) return matched;
    // The translation happens later for a variable, so the predicate has to carry the escape
    // character with it; 0 means that there is none.
    p->like_escape = escape;
  }
  p->op = NotFlag(ctx) ? kSqlNotLike : kSqlLike;
  p->right_operand = pattern;
  return CheckPredicateNode(ctx, p);
}

// Clears what an earlier quantified IN left behind. ANY is the default, as quantified_all is set
// just by sqlQuantifiedAll.
KvStatus sqlBeginQuantifiedIn(SqlStatementContext* ctx) {
  SqlConditionState* state = sqlConditionState(ctx);
  state->quantified_left = nullptr;
  state->quantified_right = nullptr;
  state->quantified_all = 0;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlQuantifiedAll(SqlStatementContext* ctx) {
  sqlConditionState(ctx)->quantified_all = 1;
  return STS_KORVANE_SUCCESS;
}

// Both operands arrive through the current node, so each must be taken before the next is parsed.
KvStatus sqlQuantifiedLeft(SqlStatementContext* ctx) {
  sqlConditionState(ctx)->quantified_left = sqlContextTakeCurrentNode(ctx);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlQuantifiedRight(SqlStatementContext* ctx) {
  sqlConditionState(ctx)->quantified_right = sqlContextTakeCurrentNode(ctx);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlEndQuantifiedIn(SqlStatementContext* ctx) {
  SqlConditionState* state = sqlConditionState(ctx);
  SqlNode* left = state->quantified_left;
  SqlNode* right = state->quantified_right;
  if (left == nullptr || right == nullptr) return SyntaxError(ctx);
  auto object_list = [](const SqlNode* node) {
    const int32_t type = sqlNodeType(node);
    return type == kSqlClassReference || type == kSqlOidList;
  };
  const bool negated = NotFlag(ctx) != 0;
  // When either side is no set of objects, the quantifier is dropped and the predicate becomes a
  // plain IN with the usual operand check.
  if (!object_list(left) || !object_list(right)) {
    Predicate(ctx) = sqlNewPredicate(ctx, left, negated ? kSqlNotIn : kSqlIn, right);
    return CheckPredicateNode(ctx, Predicate(ctx));
  }
  // The NOT is folded into the operator: NOT (ALL a IN b) means that some a is not in b, and NOT
  // (ANY a IN b) means that no a is in b.
  const int32_t op = state->quantified_all ? (negated ? kSqlSomeNotIn : kSqlAllIn) : (negated ? kSqlNotAnyIn : kSqlAnyIn);
  Predicate(ctx) = sqlNewPredicate(ctx, left, op, right);
  return STS_KORVANE_SUCCESS;
}

// Accepts a path of a single name that denotes a selection. Otherwise it returns a bare failure
// without a report and leaves the current node alone.
KvStatus sqlResolveListOperand(SqlStatementContext* ctx) {
  const SqlNamePath* path = sqlPath(ctx);
  if (path->count != 1 || path->names[0] == nullptr) return STS_KORVANE_FAILURE;
  SqlNode* node = sqlSelectionOperand(ctx, path->names[0]);
  if (node == nullptr) return STS_KORVANE_FAILURE;
  sqlContextSetCurrentNode(ctx, node);
  return STS_KORVANE_SUCCESS;
}

// Returns null when the name cannot be used as a selection, and reports nothing itself.
SqlNode* sqlSelectionOperand(SqlStatementContext* ctx, const char* name) {
  KvContext* connection = sqlContextConnection(ctx);
  KvStmt selection = 0;
  if (!KV_STS_SUCCESS(KvCtxSelectionGet(connection, &selection, name))) return nullptr;
  // The stream is opened just to learn whether the selection can be read and is closed again at
  // once; the node keeps the selection's handle, not the stream.
  KvStream stream = 0;
  if (!KV_STS_SUCCESS(KvCtxSelectionOpenStream(connection, &stream, selection))) return nullptr;
  if (!KV_STS_SUCCESS(KvCtxCloseStream(connection, stream))) return nullptr;
  SqlNode* node = sqlNewNode(ctx);
  node->kind = kSqlNodeObjectList;
  node->objects.variant = kSqlSelectionByName;
  node->objects.name = sqlArenaString(ctx, name);
  node->objects.handle = selection;
  return node;
}

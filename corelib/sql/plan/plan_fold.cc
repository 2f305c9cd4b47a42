// Comparison folding: comparisons of an attribute with constants whose outcome together
// is known from the constants, and comparisons of a value with itself.
//
// A value test that answers "not comparable" (0) never decides a pair: both comparisons
// stay. A comparison of a value with itself by =, <= or >= stays too, since it still
// rejects rows whose value is NULL.
#include <utility>

#include "plan_planner.h"

using namespace sqlplan;

namespace {

constexpr int kTrue = 1;
constexpr int kFalse = 2;
constexpr int kUnknown = 0;

bool IsComparison(const SqlPlanOperator* op) {
  return op->opcode() >= kOpEqual && op->opcode() <= kOpGreaterEqual && dynamic_cast<const SqlCompareOp*>(op);
}

SqlPlanOperator* ProducerOf(SqlRegisterUses* uses, int32_t r) {
  SqlRegisterUse* e = uses->find(r);
  return e != nullptr ? e->producer : nullptr;
}

bool SameValue(SqlPlanOperator* a, SqlPlanOperator* b) {
  return a != nullptr && b != nullptr && (a == b || a->isEquivalent(b) != 0);
}

// The rank of a comparison when the leading one of a pair is chosen: =, <>, <, >, <=, >=.
int Rank(int32_t opcode) {
  switch (opcode) {
    case kOpEqual:
      return 0;
    case kOpNotEqual:
      return 1;
    case kOpLess:
      return 2;
    case kOpGreater:
      return 3;
    case kOpLessEqual:
      return 4;
    default:
      return 5;
  }
}

SqlFoldAction EqualRow(int32_t m, int less, int equal) {
  using A = SqlFoldAction;
  switch (m) {
    case kOpEqual:
      return equal == kTrue ? A::kDropM : equal == kFalse ? A::kFalse : A::kKeep;
    case kOpNotEqual:
      return equal == kTrue ? A::kFalse : A::kKeep;
    case kOpLess:
      return less == kTrue ? A::kDropM : less == kFalse ? A::kFalse : A::kKeep;
    case kOpLessEqual:
      if (less == kTrue || equal == kTrue) return A::kDropM;
      return less == kFalse && equal == kFalse ? A::kFalse : A::kKeep;
    case kOpGreater:
      if (less == kTrue || equal == kTrue) return A::kFalse;
      return less == kFalse && equal == kFalse ? A::kDropM : A::kKeep;
    default:  // >=
      return less == kTrue ? A::kFalse : less == kFalse ? A::kDropM : A::kKeep;
  }
}

SqlFoldAction NotEqualRow(int32_t m, int less, int equal) {
  using A = SqlFoldAction;
  switch (m) {
    case kOpNotEqual:
      return equal == kTrue ? A::kDropM : A::kKeep;
    case kOpLess:
      return less == kFalse ? A::kDropL : A::kKeep;
    case kOpLessEqual:
      return less == kFalse && equal == kFalse ? A::kDropL : A::kKeep;
    case kOpGreater:
      return less == kTrue || equal == kTrue ? A::kDropL : A::kKeep;
    default:  // >=
      return less == kTrue ? A::kDropL : A::kKeep;
  }
}

// The operands of IS [NOT] NULL and IS UNKNOWN, and NULL, are no values to fold with: a
// row passes such a test by what it holds, and x IS NULL AND x IS NULL is x IS NULL.
bool FoldableConstant(const SqlValue* v) {
  const int32_t kind = v->kind();
  return kind != sqltype::kNull && kind != sqltype::kNullTest && kind != sqltype::kUnknown &&
         kind != sqltype::kMismatch;
}

}  // namespace

SqlFoldAction sqlFoldRule(int32_t l, int32_t m, const SqlValue* a, const SqlValue* b) {
  using A = SqlFoldAction;
  if (a == nullptr || b == nullptr || !FoldableConstant(a) || !FoldableConstant(b)) return A::kKeep;
  const int less = SqlValue::isLess(a, b);
  const int equal = SqlValue::equals(a, b);
  const bool m_upper = m == kOpLess || m == kOpLessEqual;
  switch (l) {
    case kOpEqual:
      return EqualRow(m, less, equal);
    case kOpNotEqual:
      return NotEqualRow(m, less, equal);
    case kOpLess:
      if (!m_upper) return less == kTrue || equal == kTrue ? A::kFalse : A::kKeep;
      if (less == kTrue) return A::kDropM;
      if (less == kFalse && equal == kTrue) return m == kOpLessEqual ? A::kDropM : A::kDropL;
      return less == kFalse && equal == kFalse ? A::kDropL : A::kKeep;
    case kOpGreater:
      if (m == kOpLessEqual) {
        return SqlValue::isLess(b, a) == kTrue || equal == kTrue ? A::kFalse : A::kKeep;
      }
      return less == kTrue ? A::kDropL : less == kFalse ? A::kDropM : A::kKeep;
    case kOpLessEqual:
      if (m == kOpGreaterEqual) return less == kTrue ? A::kFalse : equal == kTrue ? A::kEqual : A::kKeep;
      return less == kTrue ? A::kDropM : less == kFalse ? A::kDropL : A::kKeep;
    default:  // >= with >=
      return less == kTrue ? A::kDropL : less == kFalse ? A::kDropM : A::kKeep;
  }
}

// ---------------------------------------------------------------------------------------
// Comparison helpers

int SqlCompareOp::matchAttributeConstant(SqlPlanOperator** attribute, SqlPlanOperator** binding,
                                         SqlRegisterUses* uses) {
  if (opcode() < kOpEqual || opcode() > kOpGreaterEqual) return 0;
  SqlPlanOperator* left = ProducerOf(uses, left_);
  SqlPlanOperator* right = ProducerOf(uses, right_);
  auto is_attribute = [](SqlPlanOperator* op) { return op != nullptr && op->opcode() == kOpAttribute; };
  auto is_constant = [](SqlPlanOperator* op) {
    auto* v = dynamic_cast<SqlVariableOp*>(op);
    return v != nullptr && v->opcode() == kOpVariable && v->variable_flag == 0;
  };
  if (is_attribute(left) && is_constant(right)) {
    *attribute = left;
    *binding = right;
    return 1;
  }
  if (is_attribute(right) && is_constant(left)) {
    mirror();
    *attribute = right;
    *binding = left;
    return 1;
  }
  return 0;
}

void SqlCompareOp::mirror() {
  std::swap(left_, right_);
  switch (opcode()) {
    case kOpLess:
      setOpcode(kOpGreater);
      break;
    case kOpGreater:
      setOpcode(kOpLess);
      break;
    case kOpLessEqual:
      setOpcode(kOpGreaterEqual);
      break;
    case kOpGreaterEqual:
      setOpcode(kOpLessEqual);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------
// The folding walk

namespace {

enum class Outcome { kNone, kChanged, kFalse };

// Folds one comparison with its later partners; kChanged when a comparison left the
// list (the walk starts again), kFalse when the list became FALSE.
Outcome FoldPairs(SqlPlanLink** holder, SqlPlanLink* link, SqlValue** values, SqlRegisterUses* uses) {
  auto* first = static_cast<SqlCompareOp*>(link->op);
  SqlPlanOperator* attribute = nullptr;
  SqlPlanOperator* binding = nullptr;
  if (first->matchAttributeConstant(&attribute, &binding, uses) == 0) return Outcome::kNone;
  for (SqlPlanLink* m = link->next; m != nullptr; m = m->next) {
    if (!IsComparison(m->op)) continue;
    auto* second = static_cast<SqlCompareOp*>(m->op);
    SqlPlanOperator* other_attribute = nullptr;
    SqlPlanOperator* other_binding = nullptr;
    if (second->matchAttributeConstant(&other_attribute, &other_binding, uses) == 0 ||
        !SameValue(attribute, other_attribute)) {
      continue;
    }
    const bool first_leads = Rank(first->opcode()) <= Rank(second->opcode());
    SqlCompareOp* l = first_leads ? first : second;
    SqlCompareOp* mm = first_leads ? second : first;
    const int32_t a_register = (first_leads ? binding : other_binding)->outputRegister();
    const int32_t b_register = (first_leads ? other_binding : binding)->outputRegister();
    const SqlValue* a = a_register >= 0 && a_register < kSqlRegisterCount ? values[a_register] : nullptr;
    const SqlValue* b = b_register >= 0 && b_register < kSqlRegisterCount ? values[b_register] : nullptr;
    switch (sqlFoldRule(l->opcode(), mm->opcode(), a, b)) {
      case SqlFoldAction::kKeep:
        continue;
      case SqlFoldAction::kFalse:
        sqlPlanMakeFalse(holder);
        return Outcome::kFalse;
      case SqlFoldAction::kDropM:
        mm->releaseOperands(holder, uses);
        return Outcome::kChanged;
      case SqlFoldAction::kDropL:
        l->releaseOperands(holder, uses);
        return Outcome::kChanged;
      case SqlFoldAction::kEqual:
        // The leading comparison becomes the equality over its own operands.
        l->setOpcode(kOpEqual);
        mm->releaseOperands(holder, uses);
        return Outcome::kChanged;
    }
  }
  return Outcome::kNone;
}

}  // namespace

int sqlPlanFoldComparisons(SqlPlanLink** top, SqlPlanLink** holder, SqlValue** values, SqlRegisterUses* uses) {
  int removed = 0;
  // Each change starts the walk again: a removal may take the links around it.
  for (bool again = true; again;) {
    again = false;
    for (SqlPlanLink* l = *holder; l != nullptr; l = l->next) {
      SqlPlanOperator* op = l->op;
      if (sqlPlanIsLogical(op)) {
        const int folded = sqlPlanFoldComparisons(top, &sqlPlanChildren(op), values, uses);
        const bool gone = op->opcode() == kOpAnd ? sqlPlanChildren(op) == nullptr : folded != 0;
        if (gone) {
          // An AND left empty, or an OR with an alternative that is always true.
          sqlPlanRemoveLink(holder, l);
          removed = 1;
        }
        sqlPlanRebuildProducers(*top, uses);
        if (gone) {
          again = true;
          break;
        }
        continue;
      }
      if (!IsComparison(op)) continue;
      auto* compare = static_cast<SqlCompareOp*>(op);
      Outcome outcome = Outcome::kNone;
      if (SameValue(ProducerOf(uses, compare->left()), ProducerOf(uses, compare->right()))) {
        // A value against itself: never true for <>, < and >.
        if (op->opcode() == kOpNotEqual || op->opcode() == kOpLess || op->opcode() == kOpGreater) {
          sqlPlanMakeFalse(holder);
          outcome = Outcome::kFalse;
        }
      } else {
        outcome = FoldPairs(holder, l, values, uses);
      }
      if (outcome == Outcome::kNone) continue;
      sqlPlanRebuildProducers(*top, uses);
      if (outcome == Outcome::kFalse) return removed;
      again = true;
      break;
    }
  }
  return removed;
}

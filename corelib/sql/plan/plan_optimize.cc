// Planning of one operator list: register shift, flattening, comparison folding, the
// access-path choice, OR simplification, the greedy order and the redundant scan.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "plan_planner.h"

using namespace sqlplan;

namespace {

constexpr int32_t kShift = kSqlRegisterCount;
constexpr int32_t kKeepFirstKind = 33;

std::atomic<uint64_t> g_cost_calls{0};

bool IsBinding(const SqlPlanOperator* op) { return op->opcode() == kOpVariable || op->opcode() == kOpInitResult; }

// Whether an operator reads or sets register r.
bool Touches(SqlPlanOperator* op, int32_t r) {
  if (op->usesRegister(r) != 0 || op->outputRegister() == r) return true;
  SqlRegisterUses uses;
  op->registerProducer(&uses);
  return uses.find(r) != nullptr;
}

// Where a pass may renumber a register. Renumbering changes the operators of one list (AND
// and OR children included), so it is sound only when that list holds every other link of
// the plan that reads or sets the register. It does not when the register is read after
// an OR whose alternatives each set it (the operators behind the OR read what every
// alternative sets), nor when a reader stands in several lists: splitting an OR gives each
// alternative the operators around it, one operator object in each list.
class PlanRegisters {
 public:
  explicit PlanRegisters(SqlPlanLink** plan) : plan_(plan) {}

  // Whether renumbering r in `list` reaches every link of the plan that reads or sets r,
  // the links of `dropped` (the operator whose result r was) left out.
  bool renumberReachesAll(SqlPlanLink* list, int32_t r, const SqlPlanOperator* dropped) const {
    return Count(*plan_, r, dropped, true) == Count(list, r, dropped, false);
  }
  // Whether no link of `list` reads or sets r.
  static bool untouched(SqlPlanLink* list, int32_t r) { return Count(list, r, nullptr, true) == 0; }

 private:
  // Links of `list` whose operator touches r; `all_lists`: in every sub-list too, not only
  // in the AND and OR children that sqlPlanRenumber reaches.
  static int Count(SqlPlanLink* list, int32_t r, const SqlPlanOperator* dropped, bool all_lists) {
    int n = 0;
    for (SqlPlanLink* l = list; l != nullptr; l = l->next) {
      if (sqlPlanIsLogical(l->op)) {
        l->op->forEachSubList([&](SqlPlanLink*& sub) { n += Count(sub, r, dropped, all_lists); });
        continue;
      }
      if (l->op != dropped && Touches(l->op, r)) ++n;
      if (all_lists) l->op->forEachSubList([&](SqlPlanLink*& sub) { n += Count(sub, r, dropped, all_lists); });
    }
    return n;
  }

  SqlPlanLink** plan_;
};

// Visits every operator of a list once, the index scans' row and alternative lists and
// the children of AND and OR nodes included (the nodes themselves are not visited: their
// shifts only pass on to their children).
void ForEachOperator(SqlPlanLink* list, std::unordered_set<SqlPlanOperator*>* seen,
                     const std::function<void(SqlPlanOperator*)>& visit) {
  for (SqlPlanLink* l = list; l != nullptr; l = l->next) {
    SqlPlanOperator* op = l->op;
    if (sqlPlanIsLogical(op)) {
      ForEachOperator(sqlPlanChildren(op), seen, visit);
      continue;
    }
    if (!seen->insert(op).second) continue;
    auto* scan = dynamic_cast<SqlIndexScanOp*>(op);
    if (scan == nullptr) {
      visit(op);
      continue;
    }
    SqlPlanLink* rows = scan->row_list;
    SqlPlanLink* alternatives = scan->alternatives;
    scan->row_list = scan->alternatives = nullptr;
    visit(op);
    scan->row_list = rows;
    scan->alternatives = alternatives;
    ForEachOperator(rows, seen, visit);
    ForEachOperator(alternatives, seen, visit);
  }
}

// The registers an operator's cost can depend on: those its operators produce, read or
// scan into, through every sub-list.
void CollectRegisters(SqlPlanLink* list, SqlRegisterUses* uses) {
  for (SqlPlanLink* l = list; l != nullptr; l = l->next) {
    SqlPlanOperator* op = l->op;
    if (sqlPlanIsLogical(op)) {
      CollectRegisters(sqlPlanChildren(op), uses);
      continue;
    }
    op->registerProducer(uses);
    if (op->scanRegister() >= 0) uses->entry(op->scanRegister());
    if (op->outputRegister() >= 0) uses->entry(op->outputRegister());
    op->forEachSubList([&](SqlPlanLink*& sub) { CollectRegisters(sub, uses); });
  }
}

// Costs of AND and OR nodes within one ordering: reused while the defined entries of the
// registers the node touches stay as they were.
class CostMemo {
 public:
  int32_t cost(SqlPlanOperator* op, SqlExecContext* ctx, int32_t* defined, int32_t* enclosing, SqlPlanLink* list) {
    if (!sqlPlanIsLogical(op)) return call(op, ctx, defined, enclosing, list);
    Entry& e = entries_[op];
    if (!e.has_footprint) {
      auto uses = std::make_unique<SqlRegisterUses>();
      CollectRegisters(sqlPlanChildren(op), uses.get());
      for (int32_t r = 0; r < kSqlPlanningRegisters; ++r) {
        if (uses->find(r) != nullptr) e.footprint.push_back(r);
      }
      e.has_footprint = true;
    }
    std::vector<int32_t> key;
    key.reserve(e.footprint.size());
    for (int32_t r : e.footprint) key.push_back(defined[r]);
    if (e.valid && key == e.key) return e.cost;
    const int32_t c = call(op, ctx, defined, enclosing, list);
    // An operator that cannot run yet is asked again: its inputs may come from
    // registers it does not name itself.
    e.valid = c < kSqlCostUndefined;
    e.key = std::move(key);
    e.cost = c;
    return c;
  }

 private:
  static int32_t call(SqlPlanOperator* op, SqlExecContext* ctx, int32_t* defined, int32_t* enclosing,
                      SqlPlanLink* list) {
    g_cost_calls.fetch_add(1, std::memory_order_relaxed);
    return op->cost(ctx, defined, enclosing, list);
  }
  struct Entry {
    bool has_footprint = false;
    bool valid = false;
    std::vector<int32_t> footprint, key;
    int32_t cost = 0;
  };
  std::unordered_map<SqlPlanOperator*, Entry> entries_;
};

// The ordering of AND nodes' children while their cost is asked: in place, never FALSE.
int32_t OrderChildren(SqlPlanLink** list, SqlExecContext* ctx, int32_t* defined, int32_t* enclosing) {
  return sqlPlanGreedyOrder(ctx, enclosing, list, defined, true, false);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Lists

bool sqlPlanIsLogical(const SqlPlanOperator* op) {
  return op != nullptr && (op->opcode() == kOpAnd || op->opcode() == kOpOr) &&
         dynamic_cast<const SqlLogicalOp*>(op) != nullptr;
}

SqlPlanLink*& sqlPlanChildren(SqlPlanOperator* logical) { return static_cast<SqlLogicalOp*>(logical)->children(); }

void sqlPlanUnlink(SqlPlanLink** holder, SqlPlanLink* link) {
  if (link->previous != nullptr) link->previous->next = link->next;
  if (link->next != nullptr) link->next->previous = link->previous;
  if (*holder == link) *holder = link->next;
  link->next = link->previous = nullptr;
}

void sqlPlanPrependLink(SqlPlanLink** holder, SqlPlanLink* link) {
  link->previous = nullptr;
  link->next = *holder;
  if (*holder != nullptr) (*holder)->previous = link;
  *holder = link;
}

void sqlPlanInsertAfter(SqlPlanLink* after, SqlPlanLink* link) {
  link->previous = after;
  link->next = after->next;
  if (after->next != nullptr) after->next->previous = link;
  after->next = link;
}

void sqlPlanAppendLink(SqlPlanLink** holder, SqlPlanLink* link) {
  link->next = link->previous = nullptr;
  *holder = sqlPlanAppend(*holder, link);
}

void sqlPlanRemoveLink(SqlPlanLink** holder, SqlPlanLink* link) {
  sqlPlanUnlink(holder, link);
  SqlPlanOperator* op = link->op;
  if (op != nullptr && op->references() > 1) {
    delete link;  // another list still holds the operator
    return;
  }
  SqlPlanLink::destroyList(link);
}

SqlPlanLink* sqlPlanFindLink(SqlPlanLink* list, const SqlPlanOperator* op) {
  for (SqlPlanLink* l = list; l != nullptr; l = l->next) {
    if (l->op == op) return l;
  }
  return nullptr;
}

SqlPlanLink* sqlPlanCopyList(SqlPlanLink* list, SqlRegisterUses* uses) {
  SqlPlanLink* copy = nullptr;
  SqlPlanLink* last = nullptr;
  for (SqlPlanLink* l = list; l != nullptr; l = l->next) {
    SqlPlanOperator* op = l->op;
    if (sqlPlanIsLogical(op)) {
      auto* logical = static_cast<SqlLogicalOp*>(op);
      op = new SqlLogicalOp(logical->opcode(), logical->operand(), sqlPlanCopyList(logical->children(), uses));
    } else if (uses != nullptr) {
      op->registerProducer(uses);
    }
    last = new SqlPlanLink(op, nullptr, last);
    if (copy == nullptr) copy = last;
  }
  return copy;
}

void sqlPlanMakeFalse(SqlPlanLink** holder) {
  SqlPlanLink::destroyList(*holder);
  *holder = new SqlPlanLink(new SqlPlanOperator(kOpFalse));
}

void sqlPlanShiftList(SqlPlanLink* list, int32_t offset) {
  std::unordered_set<SqlPlanOperator*> seen;
  ForEachOperator(list, &seen, [offset](SqlPlanOperator* op) { op->shiftRegisters(offset); });
}

void sqlPlanUnshiftList(SqlPlanLink* list, int32_t offset) {
  std::unordered_set<SqlPlanOperator*> seen;
  ForEachOperator(list, &seen, [offset](SqlPlanOperator* op) { op->unshiftRegisters(offset); });
}

// ---------------------------------------------------------------------------------------
// Ordering

uint64_t sqlPlanCostCalls() { return g_cost_calls.load(std::memory_order_relaxed); }

int32_t sqlPlanGreedyOrder(SqlExecContext* ctx, int32_t* enclosing, SqlPlanLink** holder, int32_t* defined,
                           bool replace, bool to_false) {
  SqlPlanLink* list = *holder;
  std::vector<SqlPlanLink*> remaining;
  for (SqlPlanLink* l = list; l != nullptr; l = l->next) remaining.push_back(l);
  std::vector<SqlPlanLink*> ordered;
  ordered.reserve(remaining.size());
  CostMemo memo;
  int32_t product = 1;
  while (!remaining.empty()) {
    int32_t best = kSqlCostUndefined;
    int32_t best_selectivity = 0;
    size_t chosen = remaining.size();
    for (size_t i = 0; i < remaining.size(); ++i) {
      SqlPlanOperator* op = remaining[i]->op;
      const int32_t c = memo.cost(op, ctx, defined, enclosing, list);
      if (c >= kSqlCostUndefined || c > best) continue;
      if (c < best) {
        best = c;
        best_selectivity = op->selectivity(defined, list);
        chosen = i;
      } else {
        const int32_t s = op->selectivity(defined, list);
        if (s < best_selectivity) {
          best_selectivity = s;
          chosen = i;
        }
      }
    }
    if (chosen == remaining.size()) return kSqlCostUndefined;  // nothing can run: the order stays
    if (best == 0) {
      if (replace && to_false) sqlPlanMakeFalse(holder);
      return 0;
    }
    product = sqlCostProduct(product, best);
    SqlPlanLink* taken = remaining[chosen];
    remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(chosen));
    ordered.push_back(taken);
    // Nothing reads the table after the last step (an OR's mark copies it per level).
    if (!remaining.empty()) taken->op->markDefined(defined);
  }
  if (replace && !ordered.empty()) {
    for (size_t i = 0; i < ordered.size(); ++i) {
      ordered[i]->previous = i == 0 ? nullptr : ordered[i - 1];
      ordered[i]->next = i + 1 < ordered.size() ? ordered[i + 1] : nullptr;
    }
    *holder = ordered.front();
  }
  return product;
}

int32_t sqlPlanPriceList(SqlPlanState* state, SqlPlanLink** holder, const int32_t* defined) {
  std::vector<int32_t> copy(defined, defined + kSqlPlanningRegisters);
  return sqlPlanGreedyOrder(state->ctx, state->enclosing.data(), holder, copy.data(), true, false);
}

// ---------------------------------------------------------------------------------------
// Flattening

namespace {

// Later attribute reads equivalent to an earlier one go; the operators after them read
// the kept one's register. A read stays when something outside those operators reads its
// register too (the kept read does not run there, or sets another register).
void MergeAttributes(SqlPlanLink** holder, const PlanRegisters& registers) {
  for (SqlPlanLink* l = *holder; l != nullptr; l = l->next) {
    if (l->op->opcode() != kOpAttribute) continue;
    for (SqlPlanLink* m = l->next; m != nullptr;) {
      SqlPlanLink* next = m->next;
      if (m->op != l->op && m->op->opcode() == kOpAttribute && l->op->isEquivalent(m->op) != 0) {
        const int32_t from = m->op->outputRegister();
        const int32_t to = l->op->outputRegister();
        if (from == to || registers.renumberReachesAll(next, from, m->op)) {
          if (from != to) sqlPlanRenumber(next, from, to);
          sqlPlanRemoveLink(holder, m);
        }
      }
      m = next;
    }
  }
}

// Within the leading run of bindings, later ones equivalent to earlier ones go.
void MergeBindings(SqlPlanLink** holder) {
  for (SqlPlanLink* l = *holder; l != nullptr && IsBinding(l->op); l = l->next) {
    for (SqlPlanLink* m = l->next; m != nullptr && IsBinding(m->op);) {
      SqlPlanLink* next = m->next;
      if (l->op->isEquivalent(m->op) != 0) sqlPlanRemoveLink(holder, m);
      m = next;
    }
  }
}

// The leading bindings of an OR alternative move to the front of the enclosing list.
void HoistBindings(SqlPlanLink** holder, SqlPlanLink** alternative) {
  while (*alternative != nullptr && IsBinding((*alternative)->op)) {
    SqlPlanLink* binding = *alternative;
    sqlPlanUnlink(alternative, binding);
    sqlPlanPrependLink(holder, binding);
  }
}

int Flatten(SqlPlanLink** holder, const PlanRegisters& registers) {
  MergeAttributes(holder, registers);
  int dissolved = 0;
  for (SqlPlanLink* l = *holder; l != nullptr;) {
    SqlPlanOperator* op = l->op;
    if (op->opcode() == kOpAnd && sqlPlanIsLogical(op)) {
      SqlPlanLink* first = nullptr;
      SqlPlanLink* before = l->previous;
      for (SqlPlanLink* c = sqlPlanChildren(op); c != nullptr; c = c->next) {
        auto* link = new SqlPlanLink(c->op);
        if (before == nullptr) {
          sqlPlanPrependLink(holder, link);
        } else {
          sqlPlanInsertAfter(before, link);
        }
        before = link;
        if (first == nullptr) first = link;
      }
      // The children now stand in the list: the node lets go of them before it goes (a
      // node's release would take its children's own children with it).
      for (SqlPlanLink* c = sqlPlanChildren(op); c != nullptr;) {
        SqlPlanLink* next_child = c->next;
        delete c;
        c = next_child;
      }
      sqlPlanChildren(op) = nullptr;
      SqlPlanLink* after = l->next;
      sqlPlanRemoveLink(holder, l);
      dissolved = 1;
      l = first != nullptr ? first : after;
      continue;
    }
    SqlPlanLink* next = l->next;
    if (op->opcode() == kOpOr && sqlPlanIsLogical(op)) {
      for (SqlPlanLink* c = sqlPlanChildren(op); c != nullptr; c = c->next) {
        if (c->op->opcode() != kOpAnd || !sqlPlanIsLogical(c->op)) continue;
        Flatten(&sqlPlanChildren(c->op), registers);
        HoistBindings(holder, &sqlPlanChildren(c->op));
      }
    } else if (l != *holder && IsBinding(op)) {
      sqlPlanUnlink(holder, l);
      sqlPlanPrependLink(holder, l);
    }
    l = next;
  }
  // Dissolving brings attribute reads of former AND nodes side by side.
  if (dissolved != 0) MergeAttributes(holder, registers);
  MergeBindings(holder);
  return dissolved;
}

}  // namespace

int sqlPlanFlatten(SqlPlanLink** holder) { return Flatten(holder, PlanRegisters(holder)); }

// ---------------------------------------------------------------------------------------
// OR simplification

namespace {

bool AlternativeEmpty(SqlPlanOperator* alternative) {
  return sqlPlanIsLogical(alternative) && sqlPlanChildren(alternative) == nullptr;
}

// An alternative that holds FALSE lets no row through. Left in, it would price its OR as
// free and let the OR run before the scans its other alternatives read.
bool AlternativeNeverPasses(SqlPlanOperator* alternative) {
  if (alternative->opcode() == kOpFalse) return true;
  if (alternative->opcode() != kOpAnd || !sqlPlanIsLogical(alternative)) return false;
  for (SqlPlanLink* c = sqlPlanChildren(alternative); c != nullptr; c = c->next) {
    if (c->op->opcode() == kOpFalse) return true;
  }
  return false;
}

// Drops the alternatives of an OR that never pass; answers whether none is left.
bool DropFalseAlternatives(SqlPlanOperator* or_node) {
  SqlPlanLink*& alternatives = sqlPlanChildren(or_node);
  for (SqlPlanLink* c = alternatives; c != nullptr;) {
    SqlPlanLink* next = c->next;
    if (AlternativeNeverPasses(c->op)) sqlPlanRemoveLink(&alternatives, c);
    c = next;
  }
  return alternatives == nullptr;
}

// Moves operators equivalent in both first alternatives out behind the OR, while the
// enclosing list stays orderable and the second alternative holds every reader of the
// register it renumbers (and none of the kept one's, so that an undo renumbers back
// exactly). Answers whether an alternative became empty.
bool FactorOr(SqlPlanState* state, SqlPlanLink** holder, SqlPlanLink* or_link, const PlanRegisters& registers) {
  SqlPlanLink* first_alt = sqlPlanChildren(or_link->op);
  if (first_alt == nullptr || first_alt->next == nullptr) return false;
  SqlPlanOperator* a = first_alt->op;
  SqlPlanOperator* b = first_alt->next->op;
  if (a->opcode() != kOpAnd || b->opcode() != kOpAnd || !sqlPlanIsLogical(a) || !sqlPlanIsLogical(b)) return false;
  SqlPlanLink*& first = sqlPlanChildren(a);
  SqlPlanLink*& second = sqlPlanChildren(b);
  std::vector<int32_t> empty(kSqlPlanningRegisters, 0);
  for (SqlPlanLink* x = first; x != nullptr;) {
    SqlPlanLink* next_x = x->next;
    SqlPlanLink* y = second;
    while (y != nullptr && y->op != x->op && x->op->isEquivalent(y->op) == 0) y = y->next;
    const int32_t from = y != nullptr ? y->op->outputRegister() : -1;
    const int32_t to = x->op->outputRegister();
    const bool renumber = from >= 0 && to >= 0 && from != to;
    if (y == nullptr || (renumber && (!registers.renumberReachesAll(second, from, y->op) ||
                                      !PlanRegisters::untouched(second, to)))) {
      x = next_x;
      continue;
    }
    // x goes behind the OR; y leaves the second alternative, which reads x's register.
    SqlPlanLink* x_prev = x->previous;
    SqlPlanLink* y_prev = y->previous;
    sqlPlanUnlink(&first, x);
    sqlPlanInsertAfter(or_link, x);
    sqlPlanUnlink(&second, y);
    if (renumber) sqlPlanRenumber(second, from, to);
    // An operator without inputs (a constant's binding) can always run first: the list
    // stays orderable without pricing it.
    int32_t cost = x->op->cost(state->ctx, empty.data(), state->enclosing.data(), *holder);
    if (cost >= kSqlCostUndefined) {
      SqlPlanLink* probe = sqlPlanCopyList(*holder, nullptr);
      cost = sqlPlanPriceList(state, &probe, empty.data());
      SqlPlanLink::destroyList(probe);
    }
    if (cost >= kSqlCostUndefined) {
      // The list can no longer be ordered: everything goes back.
      if (renumber) sqlPlanRenumber(second, to, from);
      sqlPlanUnlink(holder, x);
      if (x_prev == nullptr) {
        sqlPlanPrependLink(&first, x);
      } else {
        sqlPlanInsertAfter(x_prev, x);
      }
      if (y_prev == nullptr) {
        sqlPlanPrependLink(&second, y);
      } else {
        sqlPlanInsertAfter(y_prev, y);
      }
    } else {
      y->next = y->previous = nullptr;
      SqlPlanLink::destroyList(y);
    }
    x = next_x;
  }
  return first == nullptr || second == nullptr;
}

void SimplifyOr(SqlPlanState* state, SqlPlanLink** holder, const PlanRegisters& registers) {
  for (SqlPlanLink* l = *holder; l != nullptr;) {
    SqlPlanLink* next = l->next;
    SqlPlanOperator* op = l->op;
    if (!sqlPlanIsLogical(op)) {
      l = next;
      continue;
    }
    if (op->opcode() == kOpAnd) {
      SimplifyOr(state, &sqlPlanChildren(op), registers);
      l = next;
      continue;
    }
    for (SqlPlanLink* c = sqlPlanChildren(op); c != nullptr; c = c->next) {
      if (c->op->opcode() == kOpAnd && sqlPlanIsLogical(c->op)) SimplifyOr(state, &sqlPlanChildren(c->op), registers);
    }
    if (DropFalseAlternatives(op)) {
      // No alternative passes: the OR is FALSE, and so is the list that holds it.
      SqlPlanLink* never = new SqlPlanLink(new SqlPlanOperator(kOpFalse));
      sqlPlanInsertAfter(l, never);
      sqlPlanRemoveLink(holder, l);
      l = next;
      continue;
    }
    bool always = false;
    for (SqlPlanLink* c = sqlPlanChildren(op); c != nullptr && !always; c = c->next) {
      always = AlternativeEmpty(c->op);
    }
    if (!always) {
      always = FactorOr(state, holder, l, registers);
      next = l->next;
    }
    // An alternative that lets every row through makes the OR always true.
    if (always) sqlPlanRemoveLink(holder, l);
    l = next;
  }
}

}  // namespace

void sqlPlanSimplifyOr(SqlPlanState* state, SqlPlanLink** holder) {
  SimplifyOr(state, holder, PlanRegisters(holder));
}

// ---------------------------------------------------------------------------------------
// The planning of one list

namespace {

// The class scan of F goes when entry-point lookups of its class alone read F.
void DropRedundantScan(SqlPlanLink** holder, SqlRegisterUses* uses, int32_t f) {
  if (f < 0) return;
  SqlRegisterUse* entry = uses->find(f + kShift);
  if (entry == nullptr || entry->producer == nullptr || entry->consumers == nullptr) return;
  auto* scan = dynamic_cast<SqlClassScanOp*>(entry->producer);
  if (scan == nullptr || scan->opcode() != kOpClassScan || scan->ownInstancesOnly() != 0) return;
  for (SqlPlanLink* c = entry->consumers; c != nullptr; c = c->next) {
    auto* lookup = dynamic_cast<SqlEntryPointScanOp*>(c->op);
    if (lookup == nullptr || (lookup->opcode() != kOpEntryPointEqual && lookup->opcode() != kOpEntryPointLike) ||
        lookup->classOid() != scan->classOid()) {
      return;
    }
  }
  SqlPlanLink* link = sqlPlanFindLink(*holder, scan);
  if (link == nullptr) return;
  sqlPlanRemoveLink(holder, link);
  sqlPlanRebuildProducers(*holder, uses);
}

void OptimizeList(SqlPlanState* state, SqlPlanLink** holder, int32_t* cost, SqlRegisterUses* uses,
                  int32_t note_register) {
  sqlPlanFlatten(holder);
  sqlPlanRebuildProducers(*holder, uses);
  sqlPlanFoldComparisons(holder, holder, state->ctx->values, uses);
  *cost = kSqlCostUndefined;
  sqlPlanSearchAccessPaths(state, holder, cost, false);
  sqlPlanSimplifyOr(state, holder);
  sqlPlanRebuildProducers(*holder, uses);
  std::vector<int32_t> defined(kSqlPlanningRegisters, 0);
  *cost = sqlPlanGreedyOrder(state->ctx, state->enclosing.data(), holder, defined.data(), true, true);
  if (sqlPlanFlatten(holder) != 0) {
    std::fill(defined.begin(), defined.end(), 0);
    *cost = sqlPlanGreedyOrder(state->ctx, state->enclosing.data(), holder, defined.data(), true, true);
  }
  sqlPlanRebuildProducers(*holder, uses);
  DropRedundantScan(holder, uses, note_register);
}

}  // namespace

KvStatus sqlPlanOptimize(KvStatement* statement, SqlPlanLink* list, int32_t kind, SqlValue** constants,
                         SqlPlanLink** out, int32_t* cost, int32_t note_register, const int32_t* enclosing) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    sqlSetPlanOrderFunction(OrderChildren);
    sqlPlanInstallSortKeyIndexes();
  });
  *cost = 1;
  *out = nullptr;
  auto ctx = std::make_unique<SqlExecContext>(statement);
  SqlPlanState state;
  state.ctx = ctx.get();
  state.constants = constants;
  sqlPlanShiftList(list, kShift);
  for (SqlValue* v = constants != nullptr ? *constants : nullptr; v != nullptr; v = v->next) {
    if (ctx->validRegister(v->registerNumber)) ctx->values[v->registerNumber] = v;
  }
  if (enclosing != nullptr) {
    for (int32_t r = 0; r < kSqlPlanningRegisters; ++r) {
      if (enclosing[r] == kSqlDefined) state.enclosing[static_cast<size_t>(r)] = kSqlDefined;
    }
  }
  auto uses = std::make_unique<SqlRegisterUses>();
  *out = sqlPlanCopyList(list, uses.get());
  SqlPlanLink* kept = nullptr;
  if (kind == kKeepFirstKind && *out != nullptr && (*out)->next != nullptr) {
    kept = *out;
    sqlPlanUnlink(out, kept);
  }
  if (*out != nullptr) OptimizeList(&state, out, cost, uses.get(), note_register);
  KvStatus st = ctx->status;
  if (kept != nullptr) sqlPlanPrependLink(out, kept);
  uses.reset();
  for (SqlValue*& v : ctx->values) v = nullptr;  // the chain stays the caller's
  sqlPlanUnshiftList(*out, kShift);
  sqlPlanNoteBindings(*out, note_register);
  if (!KV_STS_SUCCESS(st)) return st;
  return STS_KORVANE_SUCCESS;
}

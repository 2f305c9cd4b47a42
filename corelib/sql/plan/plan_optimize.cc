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
  // One table for every question: clearing it costs only the entries one operator made.
  thread_local SqlRegisterUses uses;
  op->registerProducer(&uses);
  const bool found = uses.find(r) != nullptr;
  uses.clear();
  return found;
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

// The work one planning run may spend on costs, in cost questions and the register
// entries compared to reuse kept costs. The longest conditions a statement can hold plan
// within a small part of it; a plan that needs more is refused as too complex rather
// than left to run for a time that no statement is worth.
constexpr uint64_t kCostWorkLimit = 50000000;
std::atomic<uint64_t> g_work_limit{kCostWorkLimit};

// The planning run of the statement being planned on this thread: the work spent so far.
struct PlanningRun {
  uint64_t work = 0;
};
thread_local PlanningRun* t_planning = nullptr;

// Answers ask(), the registers whose entries it reads added to `reads` (ascending, each
// once) and to the enclosing note (whose answer depends on them too).
template <typename Ask>
int32_t Noting(std::vector<int32_t>* reads, Ask ask) {
  std::vector<int32_t>* outer = t_sql_defined_reads;
  t_sql_defined_reads = reads;
  const int32_t answer = ask();
  t_sql_defined_reads = outer;
  std::sort(reads->begin(), reads->end());
  reads->erase(std::unique(reads->begin(), reads->end()), reads->end());
  if (outer != nullptr) outer->insert(outer->end(), reads->begin(), reads->end());
  return answer;
}

// Costs of AND and OR nodes, kept while one list is ordered: the outermost ordering and
// every ordering that the AND nodes' costs start inside it share them. A cost is kept
// with the defined-table entries read while it was worked out (those of the kept costs
// it reused among them) and reused wherever those entries are as they were. Without
// this each level of a nested condition asked the level below again for every step of
// its own ordering, for time exponential in the nesting.
//
// Working out an AND node's cost orders its children in place, and reusing a kept cost
// does not; so the list, once ordered, has each of its AND nodes ordered once more under
// the entries it runs with (OrderNested).
class CostMemo {
 public:
  explicit CostMemo(SqlExecContext* ctx) : ctx_(ctx) {}

  int32_t cost(SqlPlanOperator* op, SqlExecContext* ctx, int32_t* defined, int32_t* enclosing, SqlPlanLink* list) {
    if (exhausted_) return kSqlCostUndefined;
    if (!Kept(op)) {
      spend(1);
      return call(op, ctx, defined, enclosing, list);
    }
    std::vector<Entry>& entries = kept_[op];
    for (const Entry& e : entries) {
      spend(1 + e.registers.size());
      if (!Holds(e, defined)) continue;
      if (t_sql_defined_reads != nullptr) {
        t_sql_defined_reads->insert(t_sql_defined_reads->end(), e.registers.begin(), e.registers.end());
      }
      return e.cost;
    }
    Entry e;
    e.cost = Noting(&e.registers, [&] { return call(op, ctx, defined, enclosing, list); });
    spend(1 + 2 * e.registers.size());
    if (exhausted_) return kSqlCostUndefined;
    e.values.reserve(e.registers.size());
    for (int32_t r : e.registers) e.values.push_back(defined[r]);
    entries.push_back(std::move(e));
    return entries.back().cost;
  }

  bool exhausted() const { return exhausted_; }

 private:
  struct Entry {
    std::vector<int32_t> registers;  // ascending
    std::vector<int32_t> values;     // their entries when the cost was worked out
    int32_t cost = 0;
  };

  // AND nodes, and OR nodes of AND alternatives: their cost depends on the entries they
  // read and on nothing else of the list they stand in.
  static bool Kept(SqlPlanOperator* op) {
    if (!sqlPlanIsLogical(op)) return false;
    if (op->opcode() == kOpAnd) return true;
    for (SqlPlanLink* c = sqlPlanChildren(op); c != nullptr; c = c->next) {
      if (!sqlPlanIsLogical(c->op)) return false;
    }
    return true;
  }
  static bool Holds(const Entry& e, const int32_t* defined) {
    for (size_t i = 0; i < e.registers.size(); ++i) {
      if (defined[e.registers[i]] != e.values[i]) return false;
    }
    return true;
  }
  static int32_t call(SqlPlanOperator* op, SqlExecContext* ctx, int32_t* defined, int32_t* enclosing,
                      SqlPlanLink* list) {
    g_cost_calls.fetch_add(1, std::memory_order_relaxed);
    return op->cost(ctx, defined, enclosing, list);
  }
  // Counts work against the planning run's limit; past it every cost is undefined from
  // then on, and the planning context fails.
  void spend(uint64_t units) {
    if (t_planning == nullptr || (t_planning->work += units) <= g_work_limit.load(std::memory_order_relaxed)) return;
    exhausted_ = true;
    if (ctx_ != nullptr && KV_STS_SUCCESS(ctx_->status)) {
      ctx_->status = KvSetErrorArgs(STS_KORVANE_STMT_TOO_COMPLEX, 1, "too many ways to order its conditions");
    }
  }

  SqlExecContext* ctx_;
  bool exhausted_ = false;
  std::unordered_map<SqlPlanOperator*, std::vector<Entry>> kept_;
};

// The memo of the ordering in progress on this thread; null between orderings.
thread_local CostMemo* t_memo = nullptr;

// An operator waiting for its place: its cost and selectivity as last asked, and the
// registers their answers read. A step asks again only the operators that read an entry
// the step's operator changed, not every operator left.
struct Candidate {
  SqlPlanLink* link = nullptr;
  int32_t cost = 0;
  int32_t selectivity = 0;
  bool cost_known = false;
  bool selectivity_known = false;
  std::vector<int32_t> reads;
};

int32_t GreedyOrder(CostMemo* memo, SqlExecContext* ctx, int32_t* enclosing, SqlPlanLink** holder, int32_t* defined,
                    bool replace, bool to_false) {
  SqlPlanLink* list = *holder;
  std::vector<Candidate> remaining;
  for (SqlPlanLink* l = list; l != nullptr; l = l->next) {
    remaining.emplace_back();
    remaining.back().link = l;
  }
  auto cost = [&](Candidate& c) {
    if (!c.cost_known) {
      c.reads.clear();
      c.selectivity_known = false;
      c.cost = Noting(&c.reads, [&] { return memo->cost(c.link->op, ctx, defined, enclosing, list); });
      c.cost_known = true;
    }
    return c.cost;
  };
  auto selectivity = [&](Candidate& c) {
    if (!c.selectivity_known) {
      c.selectivity = Noting(&c.reads, [&] { return c.link->op->selectivity(defined, list); });
      c.selectivity_known = true;
    }
    return c.selectivity;
  };
  std::vector<SqlPlanLink*> ordered;
  ordered.reserve(remaining.size());
  std::vector<int32_t> before;
  int32_t product = 1;
  while (!remaining.empty()) {
    int32_t best = kSqlCostUndefined;
    int32_t best_selectivity = 0;
    size_t chosen = remaining.size();
    for (size_t i = 0; i < remaining.size(); ++i) {
      const int32_t c = cost(remaining[i]);
      if (c >= kSqlCostUndefined || c > best) continue;
      if (c < best) {
        best = c;
        best_selectivity = selectivity(remaining[i]);
        chosen = i;
      } else {
        const int32_t s = selectivity(remaining[i]);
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
    SqlPlanOperator* taken = remaining[chosen].link->op;
    ordered.push_back(remaining[chosen].link);
    remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(chosen));
    // Nothing reads the table after the last step (an OR's mark copies it per level).
    if (remaining.empty()) break;
    before.assign(defined, defined + kSqlPlanningRegisters);
    taken->markDefined(defined);
    for (Candidate& c : remaining) {
      if (std::any_of(c.reads.begin(), c.reads.end(), [&](int32_t r) { return defined[r] != before[r]; })) {
        c.cost_known = false;
      }
    }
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

void OrderNested(CostMemo* memo, SqlExecContext* ctx, int32_t* enclosing, SqlPlanLink* list, const int32_t* defined);

// Orders an AND node's children under the entries the node runs with, and the AND nodes
// among them in turn; an OR's alternatives each under those entries.
void OrderNode(CostMemo* memo, SqlExecContext* ctx, int32_t* enclosing, SqlPlanOperator* op, const int32_t* defined) {
  if (!sqlPlanIsLogical(op)) return;
  if (op->opcode() != kOpAnd) {
    for (SqlPlanLink* c = sqlPlanChildren(op); c != nullptr; c = c->next) {
      OrderNode(memo, ctx, enclosing, c->op, defined);
    }
    return;
  }
  std::vector<int32_t> table(defined, defined + kSqlPlanningRegisters);
  if (GreedyOrder(memo, ctx, enclosing, &sqlPlanChildren(op), table.data(), true, false) >= kSqlCostUndefined) return;
  OrderNested(memo, ctx, enclosing, sqlPlanChildren(op), defined);
}

// The AND nodes of an ordered list, each under the entries defined by what runs before it.
void OrderNested(CostMemo* memo, SqlExecContext* ctx, int32_t* enclosing, SqlPlanLink* list, const int32_t* defined) {
  std::vector<int32_t> table(defined, defined + kSqlPlanningRegisters);
  for (SqlPlanLink* l = list; l != nullptr && !memo->exhausted(); l = l->next) {
    OrderNode(memo, ctx, enclosing, l->op, table.data());
    if (l->next != nullptr) l->op->markDefined(table.data());  // nothing reads it after the last
  }
}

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

uint64_t sqlPlanSetWorkLimit(uint64_t limit) { return g_work_limit.exchange(limit, std::memory_order_relaxed); }

namespace {

// An ordering of a list, the outermost one of this thread or one inside it (the ordering
// of an AND node's children while its cost is asked). An outermost ordering that gives
// the list its order (`nested`) then orders the AND nodes within it under the entries
// they run with.
int32_t Order(SqlExecContext* ctx, int32_t* enclosing, SqlPlanLink** holder, int32_t* defined, bool replace,
              bool to_false, bool nested) {
  if (t_memo != nullptr) return GreedyOrder(t_memo, ctx, enclosing, holder, defined, replace, to_false);
  CostMemo memo(ctx);
  t_memo = &memo;
  const std::vector<int32_t> start(defined, defined + kSqlPlanningRegisters);
  const int32_t product = GreedyOrder(&memo, ctx, enclosing, holder, defined, replace, to_false);
  if (nested && replace && product < kSqlCostUndefined) OrderNested(&memo, ctx, enclosing, *holder, start.data());
  t_memo = nullptr;
  return memo.exhausted() ? kSqlCostUndefined : product;
}

}  // namespace

int32_t sqlPlanGreedyOrder(SqlExecContext* ctx, int32_t* enclosing, SqlPlanLink** holder, int32_t* defined,
                           bool replace, bool to_false) {
  return Order(ctx, enclosing, holder, defined, replace, to_false, true);
}

int32_t sqlPlanPriceList(SqlPlanState* state, SqlPlanLink** holder, const int32_t* defined) {
  // A price: the list planned last is ordered again, AND nodes and all.
  std::vector<int32_t> copy(defined, defined + kSqlPlanningRegisters);
  return Order(state->ctx, state->enclosing.data(), holder, copy.data(), true, false, false);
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
  PlanningRun run;
  PlanningRun* const enclosing_run = t_planning;
  t_planning = &run;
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
  t_planning = enclosing_run;
  KvStatus st = ctx->status;
  if (kept != nullptr) sqlPlanPrependLink(out, kept);
  uses.reset();
  for (SqlValue*& v : ctx->values) v = nullptr;  // the chain stays the caller's
  sqlPlanUnshiftList(*out, kShift);
  sqlPlanNoteBindings(*out, note_register);
  if (!KV_STS_SUCCESS(st)) return st;
  return STS_KORVANE_SUCCESS;
}

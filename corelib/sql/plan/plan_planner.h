// What the planning passes share: list surgery on links, the greedy ordering, the
// comparison folding and the access-path choice. Registers are shifted (object registers
// at r + 511) for the whole of a planning run.
#ifndef KVSQL_PLAN_PLANNER_H
#define KVSQL_PLAN_PLANNER_H

#include <cstdint>
#include <vector>

#include "kvsql/exec_context.h"
#include "kvsql/plan_ops.h"
#include "kvsql/plangen.h"

// The state of one planning run: its context (constant values at their registers), the
// constant chain new constants join, and the registers defined outside the list.
struct SqlPlanState {
  SqlExecContext* ctx = nullptr;
  SqlValue** constants = nullptr;
  std::vector<int32_t> enclosing = std::vector<int32_t>(kSqlPlanningRegisters, 0);
  // How deep OR distribution has gone; deeper ORs are priced but not split again.
  int32_t or_depth = 0;
};

// ---- Lists ----------------------------------------------------------------------------
// Whether op is an AND or OR node.
bool sqlPlanIsLogical(const SqlPlanOperator* op);
SqlPlanLink*& sqlPlanChildren(SqlPlanOperator* logical);
// Takes link out of its list (the holder's head moves on when it was first); the link
// keeps its operator.
void sqlPlanUnlink(SqlPlanLink** holder, SqlPlanLink* link);
// Puts a detached link in front of, behind, or at the end of a list.
void sqlPlanPrependLink(SqlPlanLink** holder, SqlPlanLink* link);
void sqlPlanInsertAfter(SqlPlanLink* after, SqlPlanLink* link);
void sqlPlanAppendLink(SqlPlanLink** holder, SqlPlanLink* link);
// Takes link out of its list and destroys it: its operator is released when no other
// list holds it (AND and OR nodes are never shared, so their children go with them).
void sqlPlanRemoveLink(SqlPlanLink** holder, SqlPlanLink* link);
// The link holding op in the list (not its sub-lists); null when none.
SqlPlanLink* sqlPlanFindLink(SqlPlanLink* list, const SqlPlanOperator* op);
// A copy: new links, AND and OR nodes rebuilt around copies of their children, every
// other operator shared; each operator is entered in uses when given.
SqlPlanLink* sqlPlanCopyList(SqlPlanLink* list, SqlRegisterUses* uses);
// Replaces the whole list by the single FALSE operator.
void sqlPlanMakeFalse(SqlPlanLink** holder);
// Moves registers of every operator once (shared operators included once).
void sqlPlanShiftList(SqlPlanLink* list, int32_t offset);
void sqlPlanUnshiftList(SqlPlanLink* list, int32_t offset);

// ---- Ordering --------------------------------------------------------------------------
// The greedy order of a list under `defined` (changed as operators are placed). With
// `replace` the list takes that order (a list that can give no row becomes FALSE when
// `to_false` is set too), and so do the children of its AND nodes, each under the
// registers defined where the node runs; answers the cost. A planning run that has spent
// its work limit answers INT_MAX, its context failed with STMT_TOO_COMPLEX.
int32_t sqlPlanGreedyOrder(SqlExecContext* ctx, int32_t* enclosing, SqlPlanLink** holder, int32_t* defined,
                           bool replace, bool to_false);
// Sets the work a planning run may spend on costs before it fails with STMT_TOO_COMPLEX,
// for tests that show what such a plan answers; answers the limit it replaces.
uint64_t sqlPlanSetWorkLimit(uint64_t limit);
// The ordered cost of a list under a copy of `defined`, the list taking that order (the
// children of its AND nodes are ordered by the list's final ordering).
int32_t sqlPlanPriceList(SqlPlanState* state, SqlPlanLink** holder, const int32_t* defined);

// ---- Simplification -----------------------------------------------------------------
// 1 when an AND node was dissolved.
int sqlPlanFlatten(SqlPlanLink** holder);
// 1 when something always true was removed. values: the constants at their registers.
int sqlPlanFoldComparisons(SqlPlanLink** top, SqlPlanLink** holder, SqlValue** values, SqlRegisterUses* uses);
void sqlPlanSimplifyOr(SqlPlanState* state, SqlPlanLink** holder);

// What a pair of comparisons of one attribute with constants A (the leading one, L) and
// B (M) comes to.
enum class SqlFoldAction { kKeep, kDropM, kDropL, kFalse, kEqual };
SqlFoldAction sqlFoldRule(int32_t l, int32_t m, const SqlValue* a, const SqlValue* b);

// ---- Access paths ------------------------------------------------------------------------
// Plans the index access of a list; the list becomes the chosen version and *cost its
// estimate (cost_known: *cost is already the ordered list's cost).
void sqlPlanSearchAccessPaths(SqlPlanState* state, SqlPlanLink** holder, int32_t* cost, bool cost_known);
// Installs the index scan writer of ORDER BY keys.
void sqlPlanInstallSortKeyIndexes();

#endif  // KVSQL_PLAN_PLANNER_H

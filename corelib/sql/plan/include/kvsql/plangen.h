// Plan generation: turns the checked query of a statement context into operator lists.
//
// Expressions compile into short lists that compute one value register; conditions into
// predicate lists that let a row through or drop it; the first FROM source into the row
// limit and the scan that binds the query's object register. sqlBuildQueryLists puts a
// whole SELECT (or data change) into its source, action, distinct-key and projection
// lists and column records; sqlRunSelect plans and runs them.
//
// Every compile function appends to a list passed in and out, enters constants in the
// generator's constant chain and answers a status; on failure the lists it made itself
// are destroyed, what was appended before stays the caller's.
#ifndef KVSQL_PLANGEN_H
#define KVSQL_PLANGEN_H

#include <cstdint>
#include <string>

#include "kvbase/status.h"
#include "kvsql/exec_context.h"
#include "kvsql/plan_operator.h"
#include "kvsql/plan_ops.h"
#include "kvsql/query.h"

// A selection made while compiling a statement (the objects of FROM (SELECTION(...))):
// nameless, so no program's selection is touched, and freed with the compilation.
struct SqlPlanSelection {
  KvStatement* record = nullptr;
  SqlPlanSelection() = default;
  SqlPlanSelection(const SqlPlanSelection&) = delete;
  SqlPlanSelection& operator=(const SqlPlanSelection&) = delete;
  ~SqlPlanSelection() { release(); }
  void release();
};

// The state of one compilation: the statement, its constant chain (value registers) and
// the flags the run reads.
struct SqlPlanGen {
  SqlStatementContext* ctx = nullptr;
  KvStatement* statement = nullptr;
  SqlValue* constants = nullptr;
  bool constant_select_list = false;  // the select list reads nothing from the objects
  bool aggregate_present = false;     // a row MIN, MAX, SUM or AVG was compiled
  bool aggregate_query = false;       // an aggregate-only select list is being compiled
  bool in_condition = false;
  int32_t from_register = -1;         // the current query's FROM register
  KvOid from_class = 0;
  int32_t condition_depth = 0;        // connectives above the condition being compiled
  SqlPlanSelection from_selection;    // the materialised FROM selection, if any
  int32_t group_register = 0;         // the grouped projection's: its aggregates are aggregate queries
  int32_t aggregate_opcode = 0;       // the opcode of the aggregate compiled last in aggregate-query mode
  bool in_method = false;             // a stored-method body or compound statement is compiled
  int32_t source_result = -1;         // in a method: the result register of the FROM source compiled last
  int32_t into_object = -1;           // in a method: the object variable the last source's INTO names
};

// Binary value types (bytes, blobs and their declared forms).
inline bool sqlPlanIsBinaryType(int32_t type) { return (type >= 5 && type <= 7) || type == 39; }

// Enters a NULL value as a fresh value register (character set `encoding`).
int32_t sqlPlanNewValueRegister(SqlPlanGen* gen, int32_t encoding = 1);

// ---- Expressions ---------------------------------------------------------------------------
KvStatus sqlCompileExpression(SqlPlanGen* gen, SqlNode* node, SqlPlanLink** list, int32_t* reg, SqlTypeDesc* type);
KvStatus sqlCompileConstant(SqlPlanGen* gen, SqlNode* node, SqlPlanLink** list, int32_t* reg, SqlTypeDesc* type,
                            bool fresh);
KvStatus sqlCompileColumn(SqlPlanGen* gen, SqlNode* node, SqlPlanLink** list, int32_t* reg, SqlTypeDesc* type);
KvStatus sqlCompileOperator(SqlPlanGen* gen, SqlNode* node, SqlPlanLink** list, int32_t* reg, SqlTypeDesc* type);
KvStatus sqlCompileFunctionCall(SqlPlanGen* gen, SqlNode* node, SqlPlanLink** list, int32_t* reg,
                                SqlTypeDesc* type);
// A chain of stored-method calls (node kind 12): one call instruction (123) per call.
KvStatus sqlCompileMethodCall(SqlPlanGen* gen, SqlNode* node, SqlPlanLink** list, int32_t* reg, SqlTypeDesc* type);

// The instruction of a function kind and its result type code (148 and NULL for a kind
// without one); `list_argument` selects the list forms of COUNT, MIN, MAX, SUM and AVG.
struct SqlFunctionCode {
  int32_t opcode;
  int32_t type;
};
SqlFunctionCode sqlFunctionOpcode(int32_t kind, bool list_argument, int32_t node_type);


struct SqlQueryLists;

// ---- Navigation paths ----------------------------------------------------------------------
// What a compiled path gives back: the object register its last step reaches, that
// step's navigation number and operator.
struct SqlPathResult {
  int32_t target = -1;
  int32_t navigation = -1;
  SqlNavigateOp* step = nullptr;
};
// The navigation step `step` (a relationship column whose `navigation` is the step before
// it) into the object register of `target`, its earlier steps first. A null target: the
// step of a relationship named as a column, into a new object register.
KvStatus sqlCompilePath(SqlPlanGen* gen, SqlNode* step, SqlFromItem* target, SqlPlanLink** list,
                        SqlPathResult* out);
// All successors of a relationship column into an object-id list register (144).
KvStatus sqlCompileSuccessors(SqlPlanGen* gen, SqlNode* node, SqlPlanLink** list, int32_t* reg, SqlTypeDesc* type);

// ---- Selection expressions, LIST and LOOKUP --------------------------------------------------
KvStatus sqlCompileSelectionExpr(SqlPlanGen* gen, SqlNode* node, SqlPlanLink** list, int32_t* reg,
                                 SqlTypeDesc* type);
KvStatus sqlCompileListConstructor(SqlPlanGen* gen, SqlNode* node, SqlPlanLink** list, int32_t* reg,
                                   SqlTypeDesc* type);
// The register of a new object-id constant for LOOKUP: the id is in the value's image,
// so that it reaches the server.
int32_t sqlObjectIdConstant(SqlPlanGen* gen, KvOid id);
// LOOKUP of the object in register `object` (of class `class_id`).
void sqlCompileLookup(SqlPlanGen* gen, int32_t object, KvOid class_id, SqlPlanLink** list);

// ---- Aggregates ------------------------------------------------------------------------------
// A row aggregate (74 to 78) of an aggregate query: the argument evaluated per object of
// the group (81), or the group's row count (82).
KvStatus sqlCompileAggregateQuery(SqlPlanGen* gen, SqlNode* node, int32_t opcode, SqlPlanLink** list, int32_t* reg,
                                  SqlTypeDesc* type);
// While an aggregate's argument is compiled the query's FROM items get fresh registers:
// saves their registers (at most kSqlAggregateSaveRoom) and answers the new base, which
// must not pass 510. sqlRestoreAfterAggregate puts the saved registers back.
constexpr int32_t kSqlAggregateSaveRoom = 511;
int32_t sqlRenumberForAggregate(SqlStatementContext* ctx, SqlQueryBlock* query, int32_t* save, int32_t* saved,
                                const SqlNode* argument);
void sqlRestoreAfterAggregate(SqlQueryBlock* query, const int32_t* save, int32_t saved);
// The select list of a query with GROUP BY or HAVING: one column per item, a projection
// operator (41) with the group keys and register.
KvStatus sqlCompileGroupedProjection(SqlPlanGen* gen, SqlQueryBlock* query, SqlQueryLists* lists,
                                     SqlProjectionOp** projection);
// The select list of a join query, whose rows are the linked tuples of its FROM items:
// grouped (GROUP BY, HAVING or an aggregate-only list: one group of all the tuples) or
// one row per tuple, within the query's LIMIT and OFFSET.
KvStatus sqlCompileJoinProjection(SqlPlanGen* gen, SqlQueryBlock* query, SqlQueryLists* lists, bool grouped,
                                  SqlProjectionOp** projection);
KvStatus sqlCompileGroupColumn(SqlPlanGen* gen, SqlNode* item, SqlColumn* column);
// The end of a HAVING list: 116 (FROM register, -1, -1).
void sqlCompileHavingEnd(SqlPlanLink** list, int32_t from_register);
// The COUNT shortcut: a statement of kind 78 whose action list is one COUNT(*) and that
// may count instances (no WHERE) has its first class scan turned into 79. Answers
// whether it did.
bool sqlPlanCountOnly(SqlPlanLink* from_list, SqlPlanLink* select_list, int32_t kind, bool allowed);

// ---- Shared operations ---------------------------------------------------------------------
// Whether a plan's constant chain stays below 512 values.
bool sqlConstantsWithinLimit(const SqlValue* chain);
// Refuses the statement as too complex: its plan holds 512 constants or more.
KvStatus sqlRefuseManyConstants(KvStatement* statement);
// The object register of the current query's first FROM item (the nearest enclosing
// context's when this one has no query); 12345678 when none has.
int32_t sqlCurrentFromRegister(SqlStatementContext* ctx);
// The current query part's GROUP BY list, and whether it has one or a HAVING condition.
SqlOrderEntry* sqlQueryGroupBy(SqlStatementContext* ctx);
bool sqlQueryHasGroupBy(SqlStatementContext* ctx);
bool sqlQueryHasHaving(SqlStatementContext* ctx);
// Whether a select item is a column reached through a navigation.
bool sqlColumnIsPathThroughNavigation(const SqlNode* item);
// Makes the root context's result context this context.
void sqlRememberResultContext(SqlStatementContext* ctx);
// The class of the current query's FROM item of object register r; 0 when none.
KvOid sqlFromClassOfVariable(SqlStatementContext* ctx, int32_t r);
// The root context's register flag table (1022 words, value register v at entry v) and
// the mark of a register that a statement of a method body assigns.
constexpr int32_t kSqlRegisterFlagWords = 1022;
int32_t* sqlContextRegisterFlags(SqlStatementContext* ctx);
void sqlMarkRegisterAssigned(SqlStatementContext* ctx, int32_t r);
// Links the navigation steps that several select-list columns walk alike.
void sqlShareColumnNavigation(SqlColumn* columns, int32_t count);
// Sets the end-of-column flag on the list's last operator.
void sqlMarkColumnEnd(SqlPlanLink* list);
// Copies the statement's result into the selection `name` (made for class_id when it
// does not exist); gives the selection's record.
KvStatus sqlCopyIntoSelection(KvContext* connection, const char* name, KvOid class_id, KvStatement* statement,
                              KvStatement** selection);

// ---- Conditions and FROM sources -----------------------------------------------------------
KvStatus sqlCompileCondition(SqlPlanGen* gen, SqlConditionNode* condition, SqlPlanLink** list, int32_t hint);
// The row limit 44 and the scan of the query's first FROM source; gives the FROM register.
KvStatus sqlCompileFromSource(SqlPlanGen* gen, SqlQueryBlock* query, SqlSourceDesc* source, SqlPlanLink** list,
                              int32_t* from_register);
// Appends the row limit 44 (the query's LIMIT and OFFSET, 0 when not given).
void sqlCompileRowLimit(SqlQueryBlock* query, SqlPlanLink** list);
// In a method, a statement's INTO that names an object variable (gen->into_object) gives
// it the one object the statement's result list holds: this list, run after the
// statement, binds `from_register` to it (111: NO_OBJ_SELECTED when there is none,
// TOO_MANY_OBJS when there are several) and copies it into the variable.
SqlPlanLink* sqlIntoObjectVariable(SqlPlanGen* gen, int32_t from_register);
// Runs `list` on the client with the constants of `constants` (taken and freed) and keeps the
// objects of the object-id list in `result_register` in the compilation's own selection of
// `class_oid`, replacing one made before.
KvStatus sqlMaterializeFromSelection(SqlPlanGen* gen, SqlPlanLink* list, SqlValue* constants,
                                     int32_t result_register, KvOid class_oid);
// The text of register `text`, a variable's, made a LIKE pattern when the plan runs, with
// the escape character (0 for none), into the fresh register *pattern (73).
KvStatus sqlCompileRunTimeLikePattern(SqlPlanGen* gen, int32_t text, char escape, SqlPlanLink** list,
                                      int32_t* pattern);
// The predicate forms past plain comparisons and LIKE, one condition record each.
KvStatus sqlCompileEntryPointPredicate(SqlPlanGen* gen, SqlConditionNode* predicate, SqlPlanLink** list);
KvStatus sqlCompileOidComparison(SqlPlanGen* gen, SqlConditionNode* predicate, SqlPlanLink** list);
KvStatus sqlCompileRelationshipPredicate(SqlPlanGen* gen, SqlConditionNode* predicate, SqlPlanLink** list);
KvStatus sqlCompileIsOfClass(SqlPlanGen* gen, SqlConditionNode* predicate, SqlPlanLink** list);

// ---- Queries -------------------------------------------------------------------------------
struct SqlQueryLists {
  SqlPlanLink* source = nullptr;      // row limit, scan, WHERE
  SqlPlanLink* actions = nullptr;     // sort keys, aggregates, data changes
  SqlPlanLink* distinct = nullptr;    // DISTINCT keys
  SqlPlanLink* projection = nullptr;  // the projection operator of a grouped select list
  SqlColumn* columns = nullptr;       // count + 1 records, the last without list
  int32_t column_count = 0;
  int32_t kind = 148;                 // statement kind of the plan
  int32_t from_register = -1;
  int32_t result_register = 0;
  SqlTypeDesc result_type{};
  bool no_rows = false;               // the LIMIT and OFFSET window holds no row of the result

  ~SqlQueryLists();
};

KvStatus sqlBuildQueryLists(SqlPlanGen* gen, SqlQueryLists* lists, bool in_method);

// Whether the query's rows are groups: GROUP BY, HAVING, or aggregates beside plain items
// (one group of all rows).
bool sqlQueryIsGrouped(const SqlQueryBlock* q);
// Whether q's rows are one group of all rows only because aggregates stand beside plain
// items (no GROUP BY, no HAVING).
bool sqlQueryMixesAggregates(const SqlQueryBlock* q);
// The GROUP BY columns of q as DISTINCT keys onto `list`: one row of each group stands for
// it where the rows are objects (the rows of a FOR loop).
KvStatus sqlCompileGroupRows(SqlPlanGen* gen, const SqlQueryBlock* q, SqlPlanLink** list);

// Appends the result instruction (115 top level, 114 inside a method) to the planned list.
void sqlCompileResultCollect(SqlPlanGen* gen, SqlQueryLists* lists, SqlPlanLink** planned, bool top_level);

// ---- Planning ------------------------------------------------------------------------------
// One proposal of a predicate for an index access; proposals form a chain.
struct SqlAccessPath {
  // predicate, attribute operator, the scan binding its object, the value's producer
  // (each a link of its own holding the operator)
  SqlPlanLink* links[4] = {};
  int32_t link_count = 0;
  KvOid attribute = 0;
  KvOid class_oid = 0;
  SqlPlanLink* index_scan = nullptr;  // the scan built for the proposal (a link of its own)
  int32_t found = 0;
  SqlAccessPath* next = nullptr;
  int32_t attached = 0;  // the operators were moved under an index scan

  SqlAccessPath() = default;
  ~SqlAccessPath();
  SqlAccessPath(const SqlAccessPath&) = delete;
  SqlAccessPath& operator=(const SqlAccessPath&) = delete;
  // Fills the record (predicate, attribute, scan, value producer); answers 1.
  int fill(SqlPlanOperator* predicate, SqlPlanOperator* attribute_op, SqlPlanOperator* scan,
           SqlPlanOperator* value, KvOid attribute_oid, KvOid class_id);
};

// The index that serves an attribute of a class best: rank = criteria of the index +
// 10 x (the attribute's criterion position + 1), the lowest wins, ties keep the first.
struct SqlIndexChoice {
  int found = 0;
  KvOid index = 0;
  int32_t position = 0;
  KvOid class_restriction = 0;  // none when the index's single class has no subclasses
  int32_t order = 1;            // the criterion's order, 1 ascending, 0 descending
  int32_t basic_type = 0;
  int32_t encoding = 0;  // of the attribute's texts: an index orders UTF-16 keys by their bytes
};
void sqlChooseIndex(KvOid attribute, KvOid class_oid, SqlExecContext* ctx, SqlIndexChoice* choice);

// Plans one list: the out list is a planned copy (AND nodes dissolved, comparisons folded,
// index scans chosen, ORs simplified, greedy order); the input list keeps its order and
// stays the caller's. kind 33 keeps the first operator in front. `note_register` is the
// FROM register whose bindings are noted; `enclosing` (null for none) the registers
// defined outside the list. New constants join *constants.
KvStatus sqlPlanOptimize(KvStatement* statement, SqlPlanLink* list, int32_t kind, SqlValue** constants,
                         SqlPlanLink** out, int32_t* cost, int32_t note_register, const int32_t* enclosing);
// Calls of operator cost made by the orderings so far (the greedy order memoises the
// costs of AND and OR nodes within one ordering).
uint64_t sqlPlanCostCalls();

// ---- Test seam -----------------------------------------------------------------------------
// One line per operator: opcode and operands; sub-lists indented below their operator.
std::string sqlDumpPlanList(SqlPlanLink* list);
// The generated lists of the statement's checked query, before planning.
std::string sqlDumpQueryLists(const SqlQueryLists& lists);

#endif  // KVSQL_PLANGEN_H

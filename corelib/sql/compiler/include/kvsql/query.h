// The query state of a statement: query blocks and their parts (select items, WHERE,
// GROUP BY, HAVING), ORDER BY, LIMIT and OFFSET, the FROM sources and items a query ranges
// over, aliases, joins, INTO targets, EVENT requests and the number work area of literals;
// and the lookups that the expression and predicate actions ask of them.
//
// Every record comes zero-filled from the statement context's arena and lives as long as
// the context.
#ifndef KVSQL_QUERY_H
#define KVSQL_QUERY_H

#include <cstdint>
#include <string>

#include "korvane.h"
#include "kvbase/numeric.h"
#include "kvbase/status.h"
#include "kvsql/scopes.h"
#include "kvsql/sqlnode.h"
#include "kvsql/statement_context.h"

class KvStatement;
struct SqlFromItem;

// ---- Sources ----------------------------------------------------------------------------

// Kinds of a source description.
constexpr int32_t kSqlSourceClass = 0;
constexpr int32_t kSqlSourceSelection = 1;  // a named selection of the connection
constexpr int32_t kSqlSourceVariable = 3;   // a variable holding objects
constexpr int32_t kSqlSourceSelf = 4;
constexpr int32_t kSqlSourceExpression = 5;  // a selection expression

// Transition kinds of FROM INSERTED, DELETED and UPDATED.
constexpr int32_t kSqlTransitionDeleted = 33;
constexpr int32_t kSqlTransitionInserted = 34;
constexpr int32_t kSqlTransitionUpdatedAfter = 35;
constexpr int32_t kSqlTransitionUpdated = 36;

// Class name of a navigation whose relationship has no successor class.
constexpr const char* kSqlEmptyClassName = "KORVANE_SQL_INTERNAL_EMPTY_CLASS";

// What a FROM source (or a navigation step) ranges over.
struct SqlSourceDesc {
  int32_t kind;                  // kSqlSource...
  KvOid class_id;                // 0 when open (several successor classes) or none
  KvStatement* selection;        // kSqlSourceSelection: the named selection's record
  SqlDeclaration* variable;      // kSqlSourceVariable: the variable
  SqlFromItem* navigation_item;  // the item a navigation step starts from
  KvOid relationship;            // the relationship navigated
  int32_t only;                  // ONLY: the class's own instances
  int32_t transition;            // kSqlTransition..., 0 for none
  int32_t transition_after;      // AFTER rather than BEFORE
  int32_t transition_current;    // CURRENT rather than a named version
  KvLogicalTime version_time;    // the named version's time
  SqlNode* expression;           // kSqlSourceExpression: the selection expression
};

// One FROM source of a statement context (the context's list is newest first).
struct SqlFromSource {
  char* name;   // class name, or "Selection Expression"
  char* alias;  // the alias text given; the relationship's name for a navigation step
  SqlSourceDesc desc;
  int32_t column_count;      // attributes and relationships (pseudo-columns not counted)
  SqlSourceColumn* columns;  // pseudo-columns first, then attributes and relationships
  SqlFromSource* next;
};

// ---- FROM items --------------------------------------------------------------------------

// Alias kinds of a FROM item.
constexpr int32_t kSqlAliasGiven = 1;      // known by its alias entry
constexpr int32_t kSqlAliasClassName = 3;  // known by its class name

// An alias of a query block.
struct SqlAliasEntry {
  char* name;
  SqlFromItem* item;
  SqlAliasEntry* next;
};

// The navigation that reaches a joined class from a linked class.
struct SqlJoinLink {
  char* source_alias;  // alias or class name of the item navigated from
  char* relationship;
  char* class_filter;  // null for none
  int32_t only;        // the class filter was ONLY
};

// A FROM item: one object register of a query block.
//   depth 0   the FROM class of the current query part
//   depth -1  an item of an earlier query part of the same block (not found by name)
//   depth n   an item entered for the navigation step of depth n
struct SqlFromItem {
  int32_t reg;  // value register of the item's current object
  SqlFromSource* source;
  int32_t used;  // a path refers to the item
  int32_t depth;
  int32_t alias_kind;    // kSqlAliasGiven or kSqlAliasClassName
  SqlAliasEntry* alias;  // alias kind 1
  SqlJoinLink link;      // joined items: empty while unlinked
  int32_t linked;
  SqlFromItem* next;
};

// What a joined item is known by: its alias, else its class name.
const char* sqlFromItemName(const SqlFromItem* item);
// The class of the item's source (0 for none).
KvOid sqlFromItemClass(const SqlFromItem* item);

// ---- Conditions and joins ------------------------------------------------------------------

// Predicate operator codes that the join analysis reads.
constexpr int32_t kSqlPredicateEqual = 0;
constexpr int32_t kSqlPredicateNotEqual = 1;

// A join condition of a query block: an ON predicate, or a predicate of a join query read
// while its FROM is unresolved.
struct SqlJoinEntry {
  SqlConditionNode* predicate;
  int32_t involves_main;  // one side is a main FROM item
  SqlNode* other;         // the relationship side's path
  SqlFromItem* source;    // the item the relationship starts from
  SqlFromItem* target;    // the joined item it reaches
  char* joined_class;     // class name of the joined side
  int32_t used;
  SqlJoinEntry* next;
};

// ---- ORDER BY and grouping --------------------------------------------------------------

constexpr int32_t kSqlAscending = 0;
constexpr int32_t kSqlDescending = 1;
// GROUP BY holds at most this many items.
constexpr int32_t kSqlGroupByLimit = 16;

// An ORDER BY item (direction, property) or a GROUP BY item (property, node).
struct SqlOrderEntry {
  int32_t direction;
  KvOid property;  // the attribute or relationship; the pseudo-column code for those
  SqlNode* node;
  SqlOrderEntry* next;
};

// ---- Query blocks --------------------------------------------------------------------------

// One query part (clause record) of a query block.
struct SqlQueryPart {
  SqlValueItem* items;  // select items, or the target items (kind 9) of INSERT and UPDATE
  SqlConditionNode* where;
  SqlOrderEntry* group_by;
  int32_t group_count;
  SqlConditionNode* having;
  SqlQueryPart* next;
};

// Data-change kinds of sqlMarkQueryChange.
constexpr int32_t kSqlChangeUpdate = 1;
constexpr int32_t kSqlChangeInsert = 2;
constexpr int32_t kSqlChangeDelete = 3;

// Aggregate modes of a select list.
constexpr int32_t kSqlAggregateNone = 0;   // no item holds an aggregate of the query's rows
constexpr int32_t kSqlAggregateAll = 1;    // every item an aggregate call
constexpr int32_t kSqlAggregateUnset = 2;  // nothing examined
constexpr int32_t kSqlAggregateInner = 3;  // aggregates inside expressions
constexpr int32_t kSqlAggregateMixed = 4;  // aggregates beside items that hold none: one group of all rows

struct SqlQueryBlock {
  SqlQueryPart* first_part;
  SqlQueryPart* current_part;
  int32_t select_list;  // the select list is being read (FROM not yet known)
  int32_t aggregate_mode;
  int32_t in_where;
  int32_t in_having;
  int32_t update;
  int32_t insert;
  int32_t remove;  // DELETE
  int32_t join;    // more than one FROM class
  int32_t from_resolved;
  int32_t distinct;

  // Conditions (the predicate actions).
  int32_t negate;  // NOT flag
  SqlConditionNode* current_predicate;

  // FROM.
  SqlAliasEntry* aliases;
  SqlFromItem* from_items;    // head: the FROM class of the current part
  SqlFromItem* joined_items;  // head: the last joined class
  SqlJoinEntry* joins;

  SqlOrderEntry* order_by;
  int32_t row_limit;
  int32_t group_limit;
  int32_t row_offset;
  int32_t group_offset;
  // LIMIT 0 was written: the query answers no row. A limit of 0 in the plan means none
  // (LIMIT ALL), so this cannot travel as the limit itself.
  int32_t no_rows;

  // The highest object register given out while aggregates' arguments are compiled (0
  // before the first).
  int32_t aggregate_base;
};

// ---- Context-level work state ---------------------------------------------------------------

// SELECT ... INTO variables.
struct SqlIntoList {
  int32_t expected;  // the select items when the list began
  SqlDeclaration** targets;
  int32_t filled;
};

// EVENT operations.
constexpr int32_t kSqlEventSubscribe = 20;
constexpr int32_t kSqlEventUnsubscribe = 21;
constexpr int32_t kSqlEventWait = 22;
constexpr int32_t kSqlEventNotify = 23;

struct SqlQueryWork {
  // INTO target: the result selection's, or the dropped selection's, name.
  char* into_target;
  SqlIntoList* into_list;

  // FROM work state.
  SqlFromSource* sources;  // newest first
  int32_t expect_first_class;
  int32_t only;
  char* current_class;
  SqlFromItem* last_item;
  int32_t in_join_condition;
  KvStatus join_failure;  // a failed analysis of a WHERE predicate (0 none), ending the WHERE clause

  int32_t order_direction;  // of the next ORDER BY item

  // EVENT request.
  int32_t event_operation;
  int32_t event_number;

  // Number work area of literals.
  int64_t integer;
  int32_t negative;
  double real;
  KvNumeric numeric;
};

// The context's query work, made on first use (in the context's own arena).
SqlQueryWork* sqlQueryWork(SqlStatementContext* ctx);

// Clears the top and current query block and the INTO target.
void sqlClearQueryState(SqlStatementContext* ctx);
// Clears the FROM work state.
void sqlResetFrom(SqlStatementContext* ctx);

SqlQueryBlock* sqlContextTopQuery(SqlStatementContext* ctx);
SqlQueryBlock* sqlContextCurrentQuery(SqlStatementContext* ctx);
const char* sqlContextIntoTarget(SqlStatementContext* ctx);

// The current query part of the current block; null without one.
SqlQueryPart* sqlCurrentQueryPart(SqlStatementContext* ctx);
// The query block deciding how a path is read: the context's current block, else the
// nearest enclosing context's; null when there is none.
SqlQueryBlock* sqlNearestQuery(SqlStatementContext* ctx);

// Whether ctx compiles inside a stored method's body, or inside any compound statement.
bool sqlInStoredMethod(SqlStatementContext* ctx);
bool sqlInCompoundStatement(SqlStatementContext* ctx);

// Appends an item at the end of the current part's item list.
void sqlAppendQueryItem(SqlStatementContext* ctx, SqlNode* item);

// A new FROM source (put at the head of the context's sources) and a new FROM item of it
// (own register, alias kind 3, linked nowhere).
SqlFromSource* sqlNewFromSource(SqlStatementContext* ctx, const char* name, const char* alias);
SqlFromItem* sqlNewFromItem(SqlStatementContext* ctx, SqlFromSource* source, int32_t depth);

// "KvName" of a schema object.
KvStatus sqlReadObjectName(KvContext* connection, KvOid object, std::string* name);

// ---- Lookups and navigation steps (no error reported unless said) -------------------------

// Walks the list from first and answers the first item that fits name (null: any),
// relationship (null: none) and depth, with SUCCESS; INVALID_ALIAS when none fits.
KvStatus sqlFindFromItem(SqlFromItem* first, const char* name, const char* relationship, int32_t depth,
                         SqlFromItem** item);

// The first column of the item's source named name (ignoring case), with SUCCESS;
// INVALID_PROPERTY and a null column when there is none.
KvStatus sqlFindClassProperty(SqlStatementContext* ctx, const SqlFromItem* item, const char* name,
                              SqlSourceColumn** column);

// A navigation step of a path reaching class_name through relationship at depth: an item
// of the current query of that class, relationship and depth, or a new one appended at
// the end of the FROM list (own register, alias kind 3). A class that does not resolve
// as a source is INVALID_CLASS, a missing relationship INVALID_PROPERTY; both reported.
KvStatus sqlNoteNavigationStep(SqlStatementContext* ctx, const char* class_name, const char* relationship,
                               int32_t depth, SqlFromItem** item);

// Resolves a FROM source (see scopes): alias or qualifier, in/out class name, the
// relationship to navigate and its target class (or none), whether a source without a
// class is allowed; fills desc, the column count and list.
KvStatus sqlResolveFromSource(SqlStatementContext* ctx, const char* alias, char** class_name,
                              const char* relationship, const char* target_class, int32_t allow_missing,
                              SqlSourceDesc* desc, int32_t* column_count, SqlSourceColumn** columns);

// Resolves a navigation from the FROM item named name (qualifier: the relationship that
// reached it) through relationship to target_class (or the only successor class).
KvStatus sqlResolveNavigation(SqlStatementContext* ctx, const char* name, const char* qualifier,
                              const char* relationship, const char* target_class, KvOid* relationship_id,
                              char** target_name, KvOid* target_id, SqlFromItem** source_item);

// Builds the column list of a source: pseudo-columns, then (unless pseudo_only or the
// source has no class) attributes, relationships and inverse relationships.
KvStatus sqlBuildColumnList(SqlStatementContext* ctx, SqlSourceDesc* desc, int32_t* count,
                            SqlSourceColumn** columns, int32_t pseudo_only);

// Whether the ON condition of a join is being read (conditions build no levels then).
bool sqlInJoinCondition(SqlStatementContext* ctx);

// ---- Joins ---------------------------------------------------------------------------------

// Whether predicate is a join predicate of the current query (X.OID against Y.r); when it
// is, a join entry is recorded and *is_join set. Failures (INVALID_SCALAR_VALUE) are
// reported.
KvStatus sqlAnalyzeJoinPredicate(SqlStatementContext* ctx, SqlConditionNode* predicate, bool* is_join);

// For the condition actions: whether the current query is a join whose FROM is not
// resolved yet (its paths stay deferred; its predicates are offered to the join analysis).
bool sqlQueryJoinUnresolved(SqlStatementContext* ctx);
// sqlAnalyzeJoinPredicate for a predicate of WHERE: true when it is a join predicate. A
// failure is reported and ends the parse at the end of the WHERE clause.
bool sqlJoinAnalyzePredicate(SqlStatementContext* ctx, SqlConditionNode* predicate);
// Stores a finished search condition as the current part's WHERE (in_where) or HAVING;
// false when the context has no query block.
bool sqlQueryStoreCondition(SqlStatementContext* ctx, SqlConditionNode* tree, bool in_where);

// Rewrites the deferred paths under node for the joins of the current query (B.x, B
// joined from A through r, becomes A.r.(B).x).
KvStatus sqlResolveJoinPaths(SqlStatementContext* ctx, SqlNode* node);

// ---- Running ---------------------------------------------------------------------------------

// Plan generation: builds the plan of a query (SELECT, or a data change by the block's
// flags) over the FROM source from, runs it on the server and fills the statement; the
// result selection is described by result.
KvStatus sqlRunSelect(SqlStatementContext* ctx, SqlSourceDesc* from, SqlSourceDesc* result, SqlValueItem* items,
                      SqlConditionNode* where, KvStatement* statement, SqlOrderEntry* order_by);

// ---- Test seam -----------------------------------------------------------------------------

// A readable dump of the context's top query block: parts, items, conditions, FROM items,
// joins, ORDER BY, limits.
std::string sqlDumpQuery(SqlStatementContext* ctx);
// A readable dump of one expression node.
std::string sqlDumpNode(const SqlNode* node);

#endif  // KVSQL_QUERY_H

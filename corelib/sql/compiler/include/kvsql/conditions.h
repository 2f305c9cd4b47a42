// Search conditions: the levels on which the condition actions build a tree of
// connectives and predicates with every NOT pushed down to the predicates, and the one
// type check of a predicate's operands.
#ifndef KVSQL_CONDITIONS_H
#define KVSQL_CONDITIONS_H

#include <cstdint>

#include "kvbase/status.h"
#include "kvsql/sqlnode.h"
#include "kvsql/statement_context.h"

// Connective codes.
enum SqlConnective : int32_t {
  kSqlAnd = 0,
  kSqlOr = 1,
  kSqlPartAnd = 2,  // the parts of one IN list or BETWEEN
  kSqlPartOr = 3,
};

// Predicate operator codes.
enum SqlPredicateOperator : int32_t {
  kSqlEq = 0,
  kSqlNe = 1,
  kSqlLt = 3,
  kSqlLe = 4,
  kSqlGe = 5,
  kSqlGt = 6,
  kSqlEntryEq = 7,
  kSqlEntryNe = 8,
  kSqlOidEq = 9,
  kSqlEntryLike = 10,
  kSqlEntryNotLike = 11,
  kSqlLike = 14,
  kSqlNotLike = 15,
  // The object-list tests: code less 16 is the mode of their plan node.
  kSqlSomeNotIn = 16,  // NOT ALL ... IN: some object of the left side is not in the right
  kSqlAllIn = 17,
  kSqlAnyIn = 18,      // also a relationship IN a list: some of its objects are in it
  kSqlNotAnyIn = 19,   // also NOT IN of a relationship: none of its objects are in it
  kSqlIn = 20,
  kSqlNotIn = 21,
  kSqlIsOf = 22,
  kSqlIsNotOf = 23,
};

// The type of IS OF's right operand: a constant holding an array of class ids.
constexpr int32_t kSqlClassList = 72;
// The longest constant LIKE pattern, in characters.
constexpr int32_t kSqlMaxLikePattern = 256;
// The escape character's "none given" mark between BEGIN and END of a LIKE.
constexpr char kSqlNoEscapeMark = '\n';

struct SqlConditionLevel {
  SqlConditionLevel* enclosing;
  int32_t negated;
  SqlConditionNode* tree;
  SqlConditionNode* pending;  // connective whose left side is still empty
  int32_t depth;              // how deep the tree may nest
  SqlConditionNode* last;     // the primary attached last
  // The connective at the top of the tree when this level made it (AND and OR read here);
  // a parenthesised condition attached whole stays one primary that AND must not split.
  SqlConditionNode* joined;
};

struct SqlConditionState {
  // Outside a query block (conditions of compound statements): the predicate being built
  // and the NOT flag, which a query block keeps itself.
  SqlConditionNode* predicate;
  int32_t not_flag;
  SqlConditionNode* list_predicate;  // the predicate an IN list copies
  int32_t expanded;                  // connectives made inside the predicate (IN, BETWEEN)
  SqlConditionLevel* level;
  int32_t levels;
  char escape;
  SqlNode* quantified_left;
  SqlNode* quantified_right;
  int32_t quantified_all;
  SqlConditionNode* finished;  // the last condition ended outside a query block
  // Whether the NOTs in force (the enclosing levels' too) were pushed into the primary
  // ended last; a truth test after it reads them.
  int32_t primary_negated;
};

SqlConditionState* sqlConditionState(SqlStatementContext* ctx);

// The complement of a predicate operator (= and <>, < and >=, <= and >, the entry-point
// and LIKE forms, IN and NOT IN); other codes are their own.
int32_t sqlComplementPredicate(int32_t op);

// The negation of a predicate operator: the complement, or for the object-list tests
// and IS OF their opposite form. False for OID = '0x...', which has none.
bool sqlNegatedPredicate(int32_t op, int32_t* negated);

// The condition that holds where `condition` is UNKNOWN (`unknown`), or where it is
// TRUE or FALSE, by three-valued logic: new nodes over the condition's operands, with
// the null tests of the operands beside each predicate (truthtests.cc). A negation that
// does not exist is INVALID_COMPARISON, as NOT gives; too large a test STMT_TOO_COMPLEX.
KvStatus sqlUnknownTest(SqlStatementContext* ctx, const SqlConditionNode* condition, bool unknown,
                        SqlConditionNode** test);

// How many connectives deep a condition tree is.
int32_t sqlConditionDepth(const SqlConditionNode* condition);

// Checks a predicate's operands and may rewrite its operator code. INCOMPTYPE and
// INVALID_COMPARISON of object sides are reported here; other failures are returned
// for the caller to report.
KvStatus sqlCheckPredicate(SqlStatementContext* ctx, SqlNode* left, SqlNode* right, int32_t* op);

// sqlCheckPredicate, reporting its own failures too when report is set.
KvStatus sqlCheckPredicateReport(SqlStatementContext* ctx, SqlNode* left, SqlNode* right, int32_t* op, bool report);

// The class-list operand of IS OF for the class `class_name` (and its subclasses unless
// `only`), or, when `list` is given, those classes appended to it. A failed class
// lookup is returned.
KvStatus sqlClassListOperand(SqlStatementContext* ctx, const char* class_name, int32_t only, SqlNode** list);

// A selection of the connection named name that opens as a stream, as an operand node
// (kind 10); null when there is none.
SqlNode* sqlSelectionOperand(SqlStatementContext* ctx, const char* name);

// Whether a string constant reads as a hexadecimal object id, 1 to 0xFFFFFFFF, written
// with or without 0x.
bool sqlHexObjectId(const SqlNode* node, uint32_t* id);

#endif  // KVSQL_CONDITIONS_H

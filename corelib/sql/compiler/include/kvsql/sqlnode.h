// Parse-tree nodes of SQL expressions and conditions, allocated in the statement
// context's arena, and the questions the semantic checks ask of them.
//
// An expression node is zero-filled when made, with kind 8 (deferred path), and takes
// its kind and payload from the constructor or action that fills it.
#ifndef KVSQL_SQLNODE_H
#define KVSQL_SQLNODE_H

#include <cstdint>
#include <vector>

#include "korvane.h"
#include "kvbase/numeric.h"
#include "kvsql/statement_context.h"
#include "kvsql/sqltypes.h"

enum SqlNodeKind : int32_t {
  kSqlNodeConstant = 0,
  kSqlNodeColumn = 1,        // column or path
  kSqlNodeOperator = 2,
  kSqlNodeFunction = 4,
  kSqlNodeClosedGroup = 7,   // operator whose parenthesised group is closed
  kSqlNodeDeferredPath = 8,  // also the kind of a node just made
  kSqlNodeValueItem = 9,     // value of INSERT VALUES or UPDATE SET
  kSqlNodeObjectList = 10,   // object list or selection expression (type 2)
  kSqlNodeVariable = 11,     // parameter or variable
  kSqlNodeMethodCall = 12,
  kSqlNodeDeferredCall = 13,  // method call kept for later compilation
};

// Operator forms.
constexpr int32_t kSqlUnary = 0;
constexpr int32_t kSqlBinary = 1;

// A type descriptor inside a node: two words. When the first is neither 0 nor 1 it is
// the type code (2 marks an object-list type, whose class is the node's); otherwise the
// type code is the second word.
struct SqlTypeWords {
  int32_t first;
  int32_t second;
  int32_t code() const { return first != 0 && first != 1 ? first : second; }
  bool isObjectList() const { return first == kSqlOidList; }
};

// Kinds of selection expressions (kind 10).
enum SqlSelectionVariant : int32_t {
  kSqlSelectionByName = 0,
  kSqlSelectionItems = 1,  // SELECTION(...)
  kSqlSelectionUnion = 2,
  kSqlSelectionIntersect = 3,
  kSqlSelectionExcept = 4,
  kSqlSelectionGroup = 5,  // a parenthesised sub-expression: one operand
  kSqlSelectionSuccessors = 6,
  kSqlSelectionByNameUnresolved = 7,
};

// Declared variable or parameter of a stored-method body.
struct SqlDeclaration {
  char* name;
  SqlTypeWords type;
  KvOid class_id;  // class of an object or selection type
  int32_t used;
  int32_t parameter;  // a method's parameter (in declaration order), not a variable
  SqlDeclaration* next;
  int32_t reg;  // the value register plan generation gave it (0 before)
  int32_t precision;
  int32_t scale;
  int32_t encoding;
  int32_t cursor;                // a FOR loop's variable
  SqlStatementContext* owner;    // the context that declared it
  int32_t mode;                  // a parameter's mode: 1 IN
  SqlNode* default_value;
  int32_t max_size;              // of a sized text (VARCHAR(n)); 0 for none
};

struct SqlConstantPayload {
  int32_t type;  // SqlValueType; NULL (4), IS NULL's operand (63) and UNKNOWN (68) carry no value
  union {
    int64_t integer;  // also the id of the class or relationship a type-64 constant names
    double real;
    int32_t words[2];  // timestamp, interval
    KvNumeric numeric;
    const char* bytes;  // string or binary value, in the arena
  } value;
  int32_t length;    // of a string or binary value
  int32_t encoding;  // of a string: 1 8-bit text, 9 a UTF-16 literal
  char* name;        // select-list alias, or the name of the expression folded into it
};

// A column or path (kind 1); a deferred path (kind 8) keeps its marker (69 to 71) in the
// place of the attribute type.
struct SqlColumnPayload {
  char* name;
  SqlValueItem* path;       // names of the path, in order
  int32_t working_type;     // normalised attribute type
  int32_t attribute_type;   // declared value type, or the deferred-path marker
  KvOid owner_class;        // class of the object the value belongs to
  KvOid property;           // the attribute or relationship; none for a class named
  KvOid value_class;        // class of an object-typed value
  int32_t reference_type;   // for an object reference (type 1): the type kept for it
  void* source;             // source details (FROM item)
  SqlNode* base;            // a path that continues a method call: its base expression
  int32_t encoding;         // the attribute's character encoding
  int32_t class_filter;     // the class filter of the last navigation step: 1 ONLY
  KvOid* filter_classes;    // classes the class filter lets through, 0-terminated
  SqlNode* navigation;      // the node of the last relationship step before this one
  struct SqlNamePath* names;  // a deferred path: its copy of the name path
};

struct SqlOperatorPayload {
  int32_t form;  // kSqlUnary or kSqlBinary
  SqlNode* left;  // the operand of a unary operator
  int32_t op;
  SqlNode* right;
  int32_t result_type;
  int16_t list;
  char* name;
};

struct SqlFunctionPayload {
  int32_t function;
  SqlTypeWords result;
  SqlValueItem* arguments;  // value items
  int16_t list;
  char* name;
  KvOid class_id;  // result class of REF, CAST to a class and LOOKUP
  int32_t precision;
  int32_t scale;
  int32_t option;    // EXTRACT's field
  int32_t encoding;  // of a string result: its first argument's
  int32_t level;     // an aggregate: the query level it belongs to (0 none)
};

struct SqlValueItemPayload {
  SqlNode* value;
  int32_t flag;
  SqlNode* target;  // the target column
};

struct SqlObjectListPayload {
  int32_t variant;        // SqlSelectionVariant
  SqlValueItem* items;    // SELECTION(...) items
  SqlNode* left;          // operands of a set operation or a group
  SqlNode* right;
  char* name;             // a selection by name
  KvStmt handle;
  KvOid relationship;     // successors of a relationship path
  KvOid class_id;
};

struct SqlVariablePayload {
  SqlDeclaration* declaration;
};

struct SqlMethodCallPayload {
  SqlTypeWords result;
  KvOid class_id;
  SqlMethodCall* call;
};

struct SqlNode {
  int32_t kind;
  SqlNode* next;  // next node of a list
  union {
    SqlConstantPayload constant;
    SqlColumnPayload column;
    SqlOperatorPayload op;
    SqlFunctionPayload function;
    SqlValueItemPayload item;
    SqlObjectListPayload objects;
    SqlVariablePayload variable;
    SqlMethodCallPayload call;
  };
};

// Condition tree: connectives (kind 0) over predicates (kind 1, or 2 for a predicate
// that is a join condition). What is read later is on a connective's left side.
constexpr int32_t kSqlConditionConnective = 0;
constexpr int32_t kSqlConditionPredicate = 1;
constexpr int32_t kSqlConditionJoin = 2;
struct SqlConditionNode {
  int32_t kind;
  int32_t op;               // connective code, or predicate operator code
  SqlConditionNode* left;   // a connective's sides
  SqlConditionNode* right;
  SqlNode* left_operand;    // a predicate's operands
  SqlNode* right_operand;
  // A LIKE whose pattern is a variable: the escape character its pattern is read with
  // when the plan runs (0 for none). A literal pattern is translated when parsed.
  char like_escape;
};

// Constructors; each node comes from the context's arena.
SqlNode* sqlNewNode(SqlStatementContext* ctx);
SqlNode* sqlNewDoubleConstant(SqlStatementContext* ctx, double value);
SqlNode* sqlNewTimestampConstant(SqlStatementContext* ctx, int32_t first, int32_t second);
SqlNode* sqlNewIntervalConstant(SqlStatementContext* ctx, int32_t first, int32_t second);
SqlNode* sqlNewNumericConstant(SqlStatementContext* ctx, const KvNumeric& value);
SqlNode* sqlNewLongConstant(SqlStatementContext* ctx, int64_t value);
// encoding 1: text is a terminated 8-bit text of length bytes; otherwise length bytes
// followed by two zero bytes.
SqlNode* sqlNewStringConstant(SqlStatementContext* ctx, const char* text, int32_t length, int32_t encoding);
SqlNode* sqlNewTypedConstant(SqlStatementContext* ctx, int32_t type, int32_t first, int32_t second);
SqlNode* sqlNewUnaryOperator(SqlStatementContext* ctx, SqlNode* operand, int32_t op);
SqlNode* sqlNewBinaryOperator(SqlStatementContext* ctx, SqlNode* left, int32_t op, SqlNode* right);
SqlNode* sqlNewColumnNode(SqlStatementContext* ctx, char* name, SqlValueItem* path, int32_t attribute_type,
                          KvOid owner_class, KvOid property, void* source);
SqlConditionNode* sqlNewPredicate(SqlStatementContext* ctx, SqlNode* left, int32_t op, SqlNode* right);
SqlConditionNode* sqlNewConditionNode(SqlStatementContext* ctx, int32_t op, SqlConditionNode* left,
                                      SqlConditionNode* right);

// The SQL type of an expression node (0 for kinds that have none).
int32_t sqlNodeType(const SqlNode* node);
bool sqlNodeIsList(const SqlNode* node);
// The class of an object-typed column, function, variable or method call; 0 otherwise.
KvOid sqlNodeClass(const SqlNode* node);
// A char, or a string constant of exactly one character.
bool sqlNodeIsCharacter(const SqlNode* node);
// A class or relationship named in an expression (a column of type 64 without an
// attribute object).
bool sqlNodeIsClassReference(const SqlNode* node);
// The class of the objects of an object list, variable or method call: one class
// collected answers itself, several the root object class; 0 when unknown.
KvOid sqlNodeListClass(SqlStatementContext* ctx, const SqlNode* node);
// Adds to classes the classes of the objects that node may yield (no duplicates).
void sqlCollectClasses(SqlStatementContext* ctx, const SqlNode* node, std::vector<KvOid>* classes);
// Whether the node may stand where a value of target_type (of target_class, for object
// types) is wanted.
bool sqlCheckOperandType(SqlStatementContext* ctx, const SqlNode* node, int32_t target_type, KvOid target_class);

#endif  // KVSQL_SQLNODE_H

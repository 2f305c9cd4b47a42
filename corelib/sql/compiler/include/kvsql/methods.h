// Stored methods on the compiler's side: the definition record that CREATE, DROP and
// COMPILE METHOD fill, the call records of method calls (in expressions and CALL), the
// built-in methods of objects and selections, and the questions plan generation asks
// of a method body's statement contexts.
//
// Every record comes zero-filled from the statement context's arena.
#ifndef KVSQL_METHODS_H
#define KVSQL_METHODS_H

#include <cstdint>
#include <string>

#include "korvane.h"
#include "kvsql/ddl.h"
#include "kvsql/sqlnode.h"
#include "kvsql/sqltypes.h"
#include "kvsql/statement_context.h"

// Built-in methods: fixed ids below 256 (a real method is an object with a larger id).
enum SqlBuiltinMethod : KvOid {
  kSqlMethodIsMetaSchema = 11,
  kSqlMethodIsPredefinedObject = 12,
  kSqlMethodCount = 14,
  kSqlMethodRemove = 15,
  kSqlMethodRemoveAt = 16,
  kSqlMethodClear = 17,
  kSqlMethodGet = 18,
  kSqlMethodAdd = 19,
  kSqlMethodSet = 20,
  kSqlMethodContains = 21,
  kSqlMethodAddAll = 22,
  kSqlMethodInsert = 23,
};
constexpr KvOid kSqlBuiltinMethodLimit = 256;
// The class whose objects REMOVE and CONTAINS accept: any object.
constexpr KvOid kSqlAnyObjectClass = 0x1003;

// First capacity of a method's dependency list (doubled when full).
constexpr int32_t kSqlMethodDependencyCapacity = 32;

// The definition of a stored method (kind 5): CREATE METHOD, and the name and class of
// COMPILE and DROP METHOD (name none for COMPILE ALL).
struct SqlDdlMethod : SqlDdlDefinition {
  char* name;
  KvOid class_id;             // the FOR class
  int32_t return_type;        // 0 an object of return_class
  KvOid return_class;         // the object class, or the class of a SELECTION type
  int32_t return_columns;     // TABLE: number of columns
  int32_t return_encoding;
  SqlTypeDesc* return_table;  // TABLE: the column descriptions
  int32_t has_return;
  int32_t is_static;
  KvOid* depends;             // classes and methods the method uses
  int32_t depend_count;
  int32_t depend_capacity;
  int32_t signature_only;     // the body calls a method that does not exist yet
  int32_t return_precision;
  int32_t return_scale;
  int32_t return_max_size;
  char* class_name;           // the FOR class as written
  struct SqlStatementContext* result_select;  // TABLE: the body's last SELECT
};

// Receivers of a method call.
enum SqlReceiverKind : int32_t {
  kSqlReceiverSelf = 1,
  kSqlReceiverQueryRow = 2,  // a row of the enclosing query (or a FOR cursor)
  kSqlReceiverObject = 3,    // a variable, or an object given by id (LOOKUP)
  kSqlReceiverClass = 4,     // a static call
};

// One (class, method) entry of a dispatch table.
struct SqlDispatchEntry {
  KvOid class_id;
  KvOid method;
};

// One method of a call chain a.m1().m2(): the first is the node's own record.
struct SqlMethodCall {
  int32_t receiver_kind;        // SqlReceiverKind
  SqlValueItem* arguments;      // argument expressions (SqlNode*), in order
  struct SqlQueryBlock* query;  // receiver kind 2: the query whose row receives the call
  SqlNode* path;                // the navigation that gives the receiver (none: the receiver itself)
  SqlTypeDesc result;           // return type: type, class id, encoding, TABLE columns
  SqlMethodCall* next;          // next call of the chain
  KvOid method;                 // the resolved method, when there is no dispatch table
  SqlDispatchEntry* dispatch;   // instance calls overridden in subclasses
  int32_t dispatch_count;
  char* name;                   // the method's name as written
  KvOid receiver_class;         // the class (or a selection's class) the method was found in
  KvOid receiver_object;        // an object given by id (LOOKUP)
  SqlDeclaration* variable;     // a variable receiver; SELF inside an instance method
  int32_t receiver_type;        // a variable receiver's type code (2 a selection)
  int32_t is_static;
};

// ---- Method definitions ---------------------------------------------------------------

// The nearest context (this one or an enclosing one) that compiles a stored method;
// null outside method bodies.
SqlStatementContext* sqlMethodContext(SqlStatementContext* ctx);
// The method definition being compiled around ctx; null outside method bodies.
SqlDdlMethod* sqlMethodDefinition(SqlStatementContext* ctx);
// Whether the method around ctx is an instance method.
bool sqlInInstanceMethod(SqlStatementContext* ctx);

// Appends id to the nearest method definition's dependencies unless it is there;
// FAILURE when the statement compiles no method.
KvStatus sqlAddMethodDependency(SqlStatementContext* ctx, KvOid id);

// The class's own method named name (ignoring case) into *method: 1 when found, else 0.
// Superclasses are not searched.
int32_t sqlFindClassMethod(KvContext* connection, const char* name, KvOid class_id, KvOid* method);

// ---- Method calls ---------------------------------------------------------------------

// The built-in method id of name for a receiver (0: none). selection_receiver: the
// receiver is a SELECTION variable; static_call: the call is written Class::name.
KvOid sqlBuiltinMethodId(KvContext* connection, const char* name, KvOid receiver_class, bool selection_receiver,
                         bool static_call);

// The signature bytes of a built-in method for a selection of class selection_class.
std::string sqlBuiltinMethodSignature(KvOid method, KvOid selection_class);

// The relationship used as a method: its id when receiver_class has one named name.
KvOid sqlRelationshipMethod(KvContext* connection, const char* name, KvOid receiver_class);

#endif  // KVSQL_METHODS_H

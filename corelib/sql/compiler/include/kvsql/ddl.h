// What the grammar's schema-definition actions collect for CREATE, ALTER and DROP: one
// definition record per statement, kept in the statement context and read by the DDL
// executors, which turn it into meta-schema objects through the client interface.
//
// Every record comes zero-filled from the statement context's arena and lives as long
// as the context. Names are arena copies of the token texts as written. The first field
// of every record is its kind; a stored method's definition (kind 5) has its own record.
#ifndef KVSQL_DDL_H
#define KVSQL_DDL_H

#include <cstdint>

#include "korvane.h"
#include "kvsql/sqlnode.h"
#include "kvsql/statement_context.h"

enum SqlDdlKind : int32_t {
  kSqlDdlClass = 0,  // also the superclass item of ALTER TABLE ... ADD/DROP UNDER
  kSqlDdlAttribute = 1,
  kSqlDdlRelationship = 2,
  kSqlDdlIndex = 3,
  kSqlDdlDictionary = 4,
  kSqlDdlMethod = 5,
};

// Criteria an index takes at most.
constexpr int32_t kSqlIndexCriteria = 4;

struct SqlDdlDefinition {
  int32_t kind;
};

// Cell of an item list; items are appended at the tail, so they keep the written order.
struct SqlDdlItemList {
  SqlDdlItemList* next;
  SqlDdlDefinition* item;
};

struct SqlDdlClass : SqlDdlDefinition {
  char* name;
  SqlDdlItemList* attributes;
  SqlDdlItemList* relationships;
  SqlDdlItemList* indexes;  // from PRIMARY KEY and UNIQUE constraints
  int32_t superclass_count;
  char** superclasses;
};

struct SqlDdlAttribute : SqlDdlDefinition {
  char* name;
  int32_t type;  // value type code; 4 the NULL type
  int32_t precision;
  int32_t scale;
  int32_t max_size;      // 0 or -1: not given
  int32_t max_elements;  // 0 or -1: not given
  int32_t encoding;
  int32_t not_null;
  SqlNode* default_value;  // a constant, or the LIST(...) constructor; none
  SqlNode* list_default;   // the LIST(...) constructor while its elements are parsed
};

struct SqlDdlRelationship : SqlDdlDefinition {
  char* name;
  int32_t readonly;
  int32_t ordered;  // 1 LIST or no keyword, 0 SET
  int32_t minimum;
  int32_t maximum;  // -1 unbounded
  char* inverse_name;
  char* inverse_class;
  char** successors;
  int32_t successor_count;
  int32_t from_foreign_key;
  int32_t cardinality_given;
  int32_t collection_given;  // LIST or SET was written
};

struct SqlDdlIndex : SqlDdlDefinition {
  char* name;
  char* class_name;
  int32_t criteria_count;
  char* criteria[kSqlIndexCriteria];
  int32_t orders[kSqlIndexCriteria];     // 1 ascending, 0 descending
  int32_t key_sizes[kSqlIndexCriteria];  // -1 not given
  int32_t unique;
  int32_t primary_key;  // made by PRIMARY KEY: its criteria hold no NULL
};

struct SqlDdlDictionary : SqlDdlDefinition {
  char* name;
  char* class_name;
  char* attribute_name;
  KvOid attribute;  // resolved while CREATE is parsed
  int32_t unique;
  int32_t case_given;
  int32_t case_sensitive;
  char* make_entry;
};

// Function code of the LIST(...) constructor in a function node.
constexpr int32_t kSqlListConstructor = 26;

// The statement's definition as a record of the kind asked for; null for another kind.
template <typename T>
T* sqlDdlAs(SqlDdlDefinition* definition, SqlDdlKind kind) {
  return definition != nullptr && definition->kind == kind ? static_cast<T*>(definition) : nullptr;
}

// The next number of the generated names of constraint indexes ("Index%d_%s"): 1 for the
// first call in a process, counted atomically.
int32_t sqlDdlNextConstraintIndexNumber();

#endif  // KVSQL_DDL_H

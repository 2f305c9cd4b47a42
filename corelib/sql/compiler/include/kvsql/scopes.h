// Scopes of a statement: the declared variables, parameters and conditions that nested
// statement contexts share (a lookup starts in a context and goes out through its
// parents), the condition codes of exception handlers, and the column records that a
// FROM source offers.
//
// Every record comes zero-filled from the statement context's arena.
#ifndef KVSQL_SCOPES_H
#define KVSQL_SCOPES_H

#include <cstdint>

#include "korvane.h"
#include "kvbase/status.h"
#include "kvsql/sqlnode.h"
#include "kvsql/statement_context.h"

// A declared condition of a compound statement.
struct SqlConditionDecl {
  char* name;
  SqlConditionDecl* next;
  int32_t code;  // FOR number; 0 when none was given
  int32_t id;    // the condition's id (sqlNextConditionId)
};

// The condition codes one exception handler names.
constexpr int32_t kSqlHandlerCodeSlots = 16;
struct SqlHandlerCodes {
  int32_t codes[kSqlHandlerCodeSlots];
  int32_t count;
  SqlHandlerCodes* next;
  int32_t kind;                // 1 CONTINUE, 2 EXIT
  SqlStatementContext* body;   // the handler's statement
};

// Pseudo-column codes of a source's column list.
constexpr int32_t kSqlPseudoOid = 0;
constexpr int32_t kSqlPseudoClassName = 12;
constexpr int32_t kSqlPseudoClassId = 13;

// One column a FROM source offers: a pseudo-column, an attribute or a relationship.
struct SqlSourceColumn {
  int32_t value_type;
  KvOid property;  // attribute or relationship; the pseudo-column code for those
  char* name;
  int32_t declared_type;
  int32_t entry_point;  // the attribute has entry-point dictionaries
  int32_t inverse;      // listed as an inverse relationship
  int32_t encoding;
  SqlSourceColumn* next;
};

// Looks name up (ignoring case) among the declared variables of ctx and then of each
// enclosing context; the first match is marked used and given back with the context it
// was found in (either output may be null). Answers 1 when found, else 0.
int32_t sqlScopeLookup(SqlStatementContext* ctx, const char* name, SqlDeclaration** declaration,
                       SqlStatementContext** found_in);

// The first declared condition named name (ignoring case) in ctx or an enclosing
// context; null for a null name or when there is none.
SqlConditionDecl* sqlFindCondition(SqlStatementContext* ctx, const char* name);

// True when no handler of ctx names code yet.
bool sqlHandlerCodeIsNew(SqlStatementContext* ctx, int32_t code);

// Appends code to ctx's last handler; a context without handlers ignores it. A handler
// names at most kSqlHandlerCodeSlots conditions: one more is STMT_TOO_COMPLEX, reported
// on the statement.
KvStatus sqlAddHandlerCode(SqlStatementContext* ctx, int32_t code);

SqlDeclaration* sqlNewVariable(SqlStatementContext* ctx);
SqlConditionDecl* sqlNewConditionDecl(SqlStatementContext* ctx);
// A new handler block, appended to ctx's handler blocks.
SqlHandlerCodes* sqlNewHandlerCodes(SqlStatementContext* ctx);
SqlSourceColumn* sqlNewColumn(SqlStatementContext* ctx);
// A copy in ctx's arena of one column (its link cleared) or of a whole chain.
SqlSourceColumn* sqlCopyColumn(SqlStatementContext* ctx, const SqlSourceColumn* column);
SqlSourceColumn* sqlCopyColumnList(SqlStatementContext* ctx, const SqlSourceColumn* list);

#endif  // KVSQL_SCOPES_H

// Helpers that the expression, path, aggregate and select-list generators share.
#ifndef KVSQL_PLANGEN_SUPPORT_H
#define KVSQL_PLANGEN_SUPPORT_H

#include <cstdint>
#include <cstring>

#include "kvsql/plangen.h"

// A type record of code (and size), 8-bit text.
inline void sqlPlanSetType(SqlTypeDesc* type, int32_t code, int32_t size = 0) {
  *type = SqlTypeDesc{};
  type->type = code;
  type->max_size = size;
  type->encoding = 1;
}
// An operator's owned copy of a name text.
inline char* sqlPlanCopyText(const char* text) { return text != nullptr ? strdup(text) : nullptr; }

// The result type of an aggregate opcode (row or list form) over an argument of type
// `argument`; `node_type` is the type the checks gave the call (AVG keeps a timestamp,
// interval or numeric one).
void sqlAggregateResultType(int32_t opcode, const SqlTypeDesc& argument, int32_t node_type, SqlTypeDesc* type);
// The row form (74 to 77) of a list aggregate (63 to 66); other opcodes unchanged.
int32_t sqlRowAggregateOpcode(int32_t opcode);
// Whether an aggregate call is evaluated per group (81, 82) rather than over the rows.
bool sqlIsAggregateQuery(const SqlPlanGen* gen, const SqlNode* node);
// When argument_list walks a navigation, moves the navigation and what follows it, then
// `function` (and `second`), under an aggregate node (5) that answers `result`; answers
// the list. *wrapped tells whether it did; otherwise nothing changed or was taken.
SqlPlanLink* sqlWrapNavigationAggregate(SqlPlanLink* argument_list, SqlPlanOperator* function,
                                        SqlPlanOperator* second, int32_t opcode, int32_t result, SqlTypeDesc type,
                                        const char* name, bool* wrapped);
// The argument list of a function call without the '*' of COUNT(*) (null for COUNT(*)).
const SqlValueItem* sqlFunctionArguments(const SqlFunctionPayload& function);
// Whether a renumbering base passed the registers an aggregate may use.
bool sqlAggregateRenumberTooLarge(int32_t base);
// HAVING: the condition into the projection's HAVING list, ended by 116; makes the
// projection (no columns) when the select list built none.
KvStatus sqlCompileHaving(SqlPlanGen* gen, SqlQueryBlock* query, SqlQueryLists* lists, SqlProjectionOp** projection);

#endif  // KVSQL_PLANGEN_SUPPORT_H

// Function nodes of a plan evaluated on values, shared by the client's operators and the
// development server's interpreter (opcodes as planwire.h numbers them).
#ifndef KVSQLVALUE_PLANFUNCTIONS_H
#define KVSQLVALUE_PLANFUNCTIONS_H

#include <cstdint>
#include <vector>

#include "kvsqlvalue/sqlvalue.h"

// One function node: its opcode, its six operands (null when absent or without a value),
// the CAST target and the precision and scale (EXTRACT: the field in `precision`).
struct SqlFunctionCall {
  int32_t opcode;
  const SqlValue* const* operands;
  int32_t target_type;
  uint8_t precision;
  uint8_t scale;
};

// Evaluates functions 46 to 73 and the row aggregates 74 to 77 into `result` (the
// aggregates fold into it with `running` and `running_count`, 0 before the first row).
// Opcodes with no value meaning (45, 68, 78, 128) leave the result alone. The failure is
// returned; `fault` receives a cast failure's message arguments.
KvStatus sqlEvaluateFunction(const SqlFunctionCall& call, SqlValue* result, SqlValue* running, int32_t* running_count,
                             SqlValueFault* fault);

// INSTR: 1-based position of the k-th occurrence, 0 when none, -1 on bad operands.
int64_t sqlInstr(const SqlValue* text, const SqlValue* searched, const SqlValue* start, const SqlValue* occurrence,
                 int step);
// One row of a row aggregate (74 MIN, 75 MAX, 76 SUM, 77 AVG): folds v into result, with
// the running value and count of AVG (count 0 before the first value). The failure of a
// SUM or AVG addition (NUMERICOVERFLOW and the like) is returned with result unchanged.
KvStatus sqlAccumulate(int32_t opcode, SqlValue* result, SqlValue* running, int32_t* count, const SqlValue* v);
// The elements a list aggregate node went through when it has a second operand: the
// register that gathers the element count of an average of lists over rows (its sum
// divided by that count by the aggregate node); 0 for any other node.
uint32_t sqlListElementsFolded(const SqlFunctionCall& call);
// An average of lists over rows at its end: the folded sum (a long, numeric, double or
// interval) holding in `count` the elements gathered, replaced by their mean, divided as
// AVG of a row aggregate divides (a double when `result_type` is DOUBLE, a numeric
// quotient of a numeric sum otherwise). Its count is 0 after; nothing else changes
// without elements.
KvStatus sqlAverageOfFold(SqlValue* folded, int32_t result_type);
// A number computed as a double (a quotient) as a numeric of a numeric column: its 15
// most significant digits, at most 16 after the point. False when it has no such form
// (infinite, or too large for a numeric); `result` is then unchanged.
bool sqlNumericOfQuotient(double value, SqlValue* result);
// A copy of a scalar cell (NULL, numbers, times, object, string or bytes) into `to`,
// which keeps its register number; false for a list or a copy that could not be made.
bool sqlCopyScalar(SqlValue* to, const SqlValue* from);
// A copy of a list cell of fixed-size elements or texts (an empty one included) into
// `to`, which keeps its register number and link; false for anything else (object-id
// lists too) or a copy that could not be made.
bool sqlCopyList(SqlValue* to, const SqlValue* from);

// The object ids of an object-id list value (none for any other value).
std::vector<KvOid> sqlObjectIds(const SqlValue* v);
// Replaces the value of `r` by an object-id list of its own holding `ids`.
void sqlStoreObjectIds(SqlValue* r, const std::vector<KvOid>& ids);
// 84 concatenation, 85 union (both sorted ascending and merged, equal heads once), 86
// except (in the first's order), 87 intersection.
std::vector<KvOid> sqlCombineObjectLists(int32_t opcode, const std::vector<KvOid>& first,
                                         const std::vector<KvOid>& second);

#endif  // KVSQLVALUE_PLANFUNCTIONS_H

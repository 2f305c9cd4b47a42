// Errors of an SQL statement: one way for the compiler and the plan side to report a
// failure on the statement record.
//
// A statement is reported once: the first report formats the message into the thread's
// error record, marks the statement failed (type 20) and clears its information texts;
// later reports change nothing (sqlForceError excepted), so the caller sees the first
// failure. Each function returns the status it was given.
#ifndef KVSQL_SQLERRORS_H
#define KVSQL_SQLERRORS_H

#include <cstdint>

#include "kvbase/status.h"
#include "kvobjects/errstate.h"
#include "kvobjects/statement.h"

class KvStatement;

// Statement types (the interface's SqlStatementType) that the engine sets itself.
constexpr int32_t kSqlTypeOther = 1;
constexpr int32_t kSqlTypeSelect = 2;
constexpr int32_t kSqlTypeFailed = 20;

// The statement type kept in the record; 1 for a null record.
int32_t sqlStatementType(const KvStatement* statement);
void sqlSetStatementType(KvStatement* statement, int32_t type);
bool sqlStatementFailed(const KvStatement* statement);

// Whether two statuses name the same message, whatever their severities (a warning such
// as UNRESOLVED_METHOD has the failure bit).
constexpr bool sqlSameCode(KvStatus a, KvStatus b) { return (a & ~7u) == (b & ~7u); }

KvStatus sqlReportErrorArgs(KvStatus status, KvStatement* statement, const kv::MsgArg* args, int count);

// Reports status with count (0, 1 or 2) of the message arguments, unless the statement
// is failed already. A null statement only formats the message.
template <typename... Args>
KvStatus sqlReportError(KvStatus status, KvStatement* statement, int count, const Args&... args) {
  const kv::MsgArg list[sizeof...(Args) + 1] = {kv::MsgArg(args)..., kv::MsgArg(0)};
  const int given = static_cast<int>(sizeof...(Args));
  return sqlReportErrorArgs(status, statement, list, count < given ? count : given);
}

// For a status that a called client-interface function has reported already: the
// statement is marked failed with its texts cleared; INVALDATAACCESSMODE, SQLERROR and
// STMT_TOO_COMPLEX, whose texts are the compiler's, are reported again first.
KvStatus sqlFailStatement(KvStatus status, KvStatement* statement);

// Marks the statement failed and reports status (no arguments) even when it has failed
// before.
KvStatus sqlForceError(KvStatus status, KvStatement* statement);

#endif  // KVSQL_SQLERRORS_H

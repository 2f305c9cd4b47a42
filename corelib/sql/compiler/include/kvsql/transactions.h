// Implicit transactions of SQL statements and the session statements that open and end
// transactions and version accesses explicitly (SET TRANSACTION, COMMIT, ROLLBACK).
//
// A statement opens what it needs when the user has not: a read outside a transaction
// gets a version access of its own, a data change a transaction, a schema change a
// transaction in data access mode 2. What SQL opened stays open after the statement; a
// version access SQL opened is ended by the next statement that needs a fresh read or a
// transaction. Connection option 7 (the context's sql_no_transactions_) forbids SQL to
// open, commit or abort anything; it holds until the connection's next commit or abort.
//
// Every failure of a client-interface call is recorded on the statement with its own
// text (sqlFailStatement); the engine's own refusals are reported with their messages.
// The INVALOP refusals of option 7 name the statement and "KVSQL_TRAN_DISABLED". All run
// on the thread that uses the connection.
#ifndef KVSQL_TRANSACTIONS_H
#define KVSQL_TRANSACTIONS_H

#include <cstddef>
#include <cstdint>

#include "korvane.h"

class KvStatement;

// Before a read: nothing inside a transaction; otherwise a version access SQL opened is
// ended and, unless the user's version access is open or option 7 is set, a version
// access at the current state is opened and marked as SQL's. Failures are returned, not
// recorded.
KvStatus sqlBeginReadAccess(KvContext* connection);

// Before a data change (tolerate 0), a compound statement or CALL (tolerate 1): a
// version access SQL opened is ended; inside a transaction nothing more; inside the
// user's version access SUCCESS with tolerate, else VERSIONMODE; with option 7 INVALOP
// "SQL DML statement"; otherwise a transaction of priority 0 is started and marked as
// SQL's.
KvStatus sqlBeginDml(KvStatement* statement, int32_t tolerate_version_access);

// Before a schema change: a version access SQL opened is ended; a transaction in data
// access mode 2 is used as it is; a transaction SQL opened that holds no modification
// is committed first. With nothing open: INVALOP "SQL DDL statement" with option 7,
// else mode 2 (marked as raised by SQL) and a transaction of priority 0 marked as SQL's.
// Anything else (the user's transaction in another mode, a transaction with
// modifications, a version access) fails with INVALDATAACCESSMODE.
KvStatus sqlBeginDdl(KvStatement* statement);

// SET TRANSACTION READ ONLY [name]: a version access at the named version (found by
// sqlFindVersionByName; NOSUCHVERSION with the name otherwise) or at the current state;
// statement type 3, text 11 "true", text 12 the version's full name.
KvStatus sqlExecSetTransactionReadOnly(KvStatement* statement, const char* version_name);
// SET TRANSACTION READ WRITE [priority]: a transaction of that priority marked as SQL's;
// statement type 3, text 11 "false", text 13 the priority.
KvStatus sqlExecSetTransactionReadWrite(KvStatement* statement, int32_t priority);
// COMMIT [VERSION name]: statement type 6; a version access is ended (and, with a name,
// a transaction started so that the current state can be named); the transaction is
// committed with the name as prefix, whose full name becomes text 12.
KvStatus sqlExecCommit(KvStatement* statement, const char* version_name);
// ROLLBACK: ends a version access or aborts the transaction; statement type 7.
KvStatus sqlExecRollback(KvStatement* statement);

// Room of a version name found by sqlFindVersionByName, terminator included.
constexpr size_t kSqlVersionNameSize = 32;

// Looks name up in the connection's version stream, in stream order: the first version
// whose name is name, or name followed by the 8 hexadecimal digits of a commit time (the
// digits' letter case is ignored: SQL upper-cases names, commits write lower-case
// digits). 1 when found, with the full name in full_name (kSqlVersionNameSize bytes)
// and, when time is given, the time those digits give (0 for a name without them); 0
// otherwise, also when the stream cannot be read.
int sqlFindVersionByName(KvContext* connection, const char* name, char* full_name, KvLogicalTime* time);

#endif  // KVSQL_TRANSACTIONS_H

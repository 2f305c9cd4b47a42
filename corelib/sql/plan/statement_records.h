// What the files of the statement interface share: finding statement records by handle
// and the failures named after them.
#ifndef KVSQL_STATEMENT_RECORDS_H
#define KVSQL_STATEMENT_RECORDS_H

#include "korvane.h"
#include "kvobjects/statement.h"

// The record of a handle, selection or SQL statement; null when the handle names none.
KvStatement* sqlAnyRecord(KvContext* ctx, KvStmt handle);
// The record of an SQL statement's handle; null for an unknown handle or a selection.
KvStatement* sqlStatementRecord(KvContext* ctx, KvStmt handle);

// INVALSELECTION "(null)": the handle names no record.
KvStatus sqlInvalidSelection();
// INVALSTMT with the handle: the handle names no SQL statement.
KvStatus sqlInvalidStatement(KvStmt handle);

#endif  // KVSQL_STATEMENT_RECORDS_H

// Implicit transactions and the session statements.
#include "kvsql/transactions.h"

#include <cstdio>
#include <cstring>

#include "kvobjects/context.h"
#include "kvobjects/statement.h"
#include "kvsql/sqlerrors.h"

namespace {

// Opens and closes transactions and version accesses on a connection on behalf of SQL statements.
// The sqlBegin functions run ahead of a read, a data change or a schema change and open what the
// connection lacks; the sqlExec functions carry out the explicit session statements. They share
// state on the KvContext: sql_version_access_ tells who opened the version access,
// sql_transaction_ marks a transaction SQL started, and sql_no_transactions_ turns implicit
// transactions and the session statements off. An access left by an earlier read is ended before a
// new access or transaction starts.
constexpr int32_t kDataAccessModeOption = 2;
constexpr int32_t kSchemaChangeMode = 2;
constexpr const char* kDisabledContext = "KVSQL_TRAN_DISABLED";

// The statement types these statements set.
constexpr int32_t kTypeSetTransaction = 3;
constexpr int32_t kTypeCommit = 6;
constexpr int32_t kTypeRollback = 7;

KvStatus Disabled(KvStatement* statement, const char* description) {
  // The 2 counts the texts that follow it, here the statement's description and the context name.
  return sqlReportError(STS_KORVANE_INVALOP, statement, 2, description, kDisabledContext);
}

// A client-interface failure, kept with its own text.
KvStatus Recorded(KvStatus status, KvStatement* statement) {
  return KV_STS_SUCCESS(status) ? status : sqlFailStatement(status, statement);
}

// Who opened the connection's version access (KvContext::sql_version_access_): a read
// statement, which the next statement replaces, or SET TRANSACTION READ ONLY, which
// lasts until COMMIT, ROLLBACK or the next SET TRANSACTION.
constexpr int kOpenedForRead = 1;
constexpr int kOpenedBySetTransaction = 2;

// Ends a version access a read statement opened; the end's status.
KvStatus EndSqlVersionAccess(KvContext* connection) {
  // An access the client opened, or one of SET TRANSACTION READ ONLY, has to outlive an ordinary
  // statement, so only the read marker leads to an end.
  if (connection->sql_version_access_ != kOpenedForRead) return STS_KORVANE_SUCCESS;
  return KvCtxEndVersionAccess(connection);
}

// Ends a version access SQL opened, also one of SET TRANSACTION READ ONLY: the session
// statement that follows replaces it.
KvStatus EndSessionVersionAccess(KvContext* connection) {
  // Zero means SQL opened no access; one that the client opened itself is left alone.
  if (connection->sql_version_access_ == 0) return STS_KORVANE_SUCCESS;
  return KvCtxEndVersionAccess(connection);
}

KvStatus StartSqlTransaction(KvContext* connection, int32_t priority) {
  const KvStatus st = KvCtxStartTransaction(connection, priority);
  // The mark is set only after a successful start. sqlBeginDdl relies on it to tell SQL's own
  // transaction, which it may commit, from one of the client.
  if (KV_STS_SUCCESS(st)) connection->sql_transaction_ = 1;
  return st;
}

}  // namespace

KvStatus sqlBeginReadAccess(KvContext* connection) {
  if (connection->InTransaction()) return STS_KORVANE_SUCCESS;
  KvStatus st = EndSqlVersionAccess(connection);
  if (!KV_STS_SUCCESS(st)) return st;
  // An access still open here was not opened by a read, so it is kept and the statement reads
  // through it. With implicit transactions off nothing is opened, yet the call succeeds.
  if (connection->InVersionAccess() || connection->sql_no_transactions_) return STS_KORVANE_SUCCESS;
  st = KvCtxStartVersionAccess(connection, nullptr);
  if (KV_STS_SUCCESS(st)) connection->sql_version_access_ = kOpenedForRead;
  return st;
}

KvStatus sqlBeginDml(KvStatement* statement, int32_t tolerate_version_access) {
  KvContext* connection = statement->Context();
  const KvStatus st = EndSqlVersionAccess(connection);
  if (!KV_STS_SUCCESS(st)) return Recorded(st, statement);
  if (connection->InTransaction()) return STS_KORVANE_SUCCESS;
  // Only an access of the client or of SET TRANSACTION READ ONLY can still be open. This test
  // comes before the one for disabled transactions, so such a connection gets the version mode
  // error, or success if the caller tolerates the access.
  if (connection->InVersionAccess()) {
    return tolerate_version_access ? STS_KORVANE_SUCCESS : sqlReportError(STS_KORVANE_VERSIONMODE, statement, 0);
  }
  if (connection->sql_no_transactions_) return Disabled(statement, "SQL DML statement");
  return Recorded(StartSqlTransaction(connection, 0), statement);
}

KvStatus sqlBeginDdl(KvStatement* statement) {
  KvContext* connection = statement->Context();
  KvStatus st = EndSqlVersionAccess(connection);
  if (!KV_STS_SUCCESS(st)) return Recorded(st, statement);
  if (connection->InTransaction()) {
    if (connection->DataAccessMode() == kSchemaChangeMode) return STS_KORVANE_SUCCESS;
    // A transaction SQL opened for reads or changes still to come: its end costs nothing.
    if (connection->sql_transaction_ && connection->NoClientModification()) {
      // Once this commit succeeds the connection is in no transaction, and control falls through
      // to the branch that starts a new one in schema change mode. A transaction of the client, or
      // one that holds changes, is not committed and ends at the error below.
      st = KvCtxCommitTransaction(connection, nullptr, nullptr);
      if (!KV_STS_SUCCESS(st)) return Recorded(st, statement);
    }
  }
  if (!connection->InTransaction() && !connection->InVersionAccess()) {
    if (connection->sql_no_transactions_) return Disabled(statement, "SQL DDL statement");
    st = KvCtxSetConnectionOption(connection, kDataAccessModeOption, kSchemaChangeMode);
    if (!KV_STS_SUCCESS(st)) return Recorded(st, statement);
    // Set before the transaction starts, so the switch of mode stays on record even when the start
    // fails.
    connection->sql_switched_mode_ = 1;
    return Recorded(StartSqlTransaction(connection, 0), statement);
  }
  return sqlReportError(STS_KORVANE_INVALDATAACCESSMODE, statement, 0);
}

KvStatus sqlExecSetTransactionReadOnly(KvStatement* statement, const char* version_name) {
  KvContext* connection = statement->Context();
  if (connection->sql_no_transactions_) return Disabled(statement, "SQL SET TRANSACTION READ ONLY");
  KvStatus st = EndSessionVersionAccess(connection);
  if (!KV_STS_SUCCESS(st)) return Recorded(st, statement);
  char full_name[kSqlVersionNameSize] = {};
  const bool named = version_name != nullptr && version_name[0] != '\0';
  // An empty name counts as no name. The previous access has already ended here, so an unknown
  // name leaves the connection without it.
  if (named && !sqlFindVersionByName(connection, version_name, full_name, nullptr)) {
    return sqlReportError(STS_KORVANE_NOSUCHVERSION, statement, 1, version_name);
  }
  st = KvCtxStartVersionAccess(connection, named ? full_name : nullptr);
  if (!KV_STS_SUCCESS(st)) return Recorded(st, statement);
  connection->sql_version_access_ = kOpenedBySetTransaction;
  sqlSetStatementType(statement, kTypeSetTransaction);
  // Item 11 tells READ ONLY ("true") from READ WRITE ("false"); item 12 holds the full version
  // name, and item 13 the priority.
  statement->SetInfoText(11, "true");
  if (named) statement->SetInfoText(12, full_name);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlExecSetTransactionReadWrite(KvStatement* statement, int32_t priority) {
  KvContext* connection = statement->Context();
  if (connection->sql_no_transactions_) return Disabled(statement, "SQL SET TRANSACTION READ WRITE");
  KvStatus st = EndSessionVersionAccess(connection);
  if (!KV_STS_SUCCESS(st)) return Recorded(st, statement);
  st = StartSqlTransaction(connection, priority);
  if (!KV_STS_SUCCESS(st)) return Recorded(st, statement);
  sqlSetStatementType(statement, kTypeSetTransaction);
  statement->SetInfoText(11, "false");
  char text[16];
  snprintf(text, sizeof text, "%d", priority);
  statement->SetInfoText(13, text);
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlExecCommit(KvStatement* statement, const char* version_name) {
  KvContext* connection = statement->Context();
  if (connection->sql_no_transactions_) return Disabled(statement, "SQL COMMIT");
  sqlSetStatementType(statement, kTypeCommit);
  const bool named = version_name != nullptr;
  if (connection->InVersionAccess()) {
    // Ends the access whoever opened it. Without a version name that is the whole commit; with
    // one, a transaction is started just to be committed under that name, and it is not marked as
    // SQL's because it ends in this same call.
    KvStatus st = KvCtxEndVersionAccess(connection);
    if (!KV_STS_SUCCESS(st)) return Recorded(st, statement);
    if (!named) return STS_KORVANE_SUCCESS;
    // Naming the current state takes a commit.
    st = KvCtxStartTransaction(connection, 0);
    if (!KV_STS_SUCCESS(st)) return Recorded(st, statement);
  }
  char* full_name = nullptr;
  const KvStatus st = KvCtxCommitTransaction(connection, version_name, named ? &full_name : nullptr);
  // The commit hands over a text that this function must release. It is released before the status
  // is looked at, so a failed commit does not leak it.
  if (full_name != nullptr) {
    statement->SetInfoText(12, full_name);
    KvMFree(full_name);
  }
  return Recorded(st, statement);
}

KvStatus sqlExecRollback(KvStatement* statement) {
  KvContext* connection = statement->Context();
  if (connection->sql_no_transactions_) return Disabled(statement, "SQL ROLLBACK");
  // A version access has nothing to abort, so ending it is the whole rollback. Outside one, the
  // abort's own status decides, and the statement type is set only on success.
  const KvStatus st =
      connection->InVersionAccess() ? KvCtxEndVersionAccess(connection) : KvCtxAbortTransaction(connection);
  if (!KV_STS_SUCCESS(st)) return Recorded(st, statement);
  sqlSetStatementType(statement, kTypeRollback);
  return STS_KORVANE_SUCCESS;
}

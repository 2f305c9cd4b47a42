// The executors of queries and data changes, DROP SELECTION and EVENT.
#include "kvobjects/statement.h"
#include "kvsql/query.h"
#include "kvsql/sqlactions.h"
#include "kvsql/sqlerrors.h"

namespace {

// Runs a parsed statement against the connection of its KvStatement: queries and data changes
// through sqlRunSelect, DROP SELECTION and EVENT through client calls. The executors read what
// parsing left in the context, namely the top query block, the INTO target and the event fields of
// the work record. The last two set the statement type only after their client calls succeed, and
// pass a failure to sqlFailStatement.
constexpr int32_t kDroppedSelectionType = 5;
constexpr int32_t kEventType = 16;

// A signed 32-bit event number as the two words of a 64-bit event set.
uint32_t HighWord(int32_t number) { return number < 0 ? 0xFFFFFFFFu : 0u; }

KvStatus RunEvent(KvContext* connection, int32_t operation, int32_t number) {
  // The number keeps its bits and HighWord extends the sign: 5 gives the words 5 and 0, while -1
  // gives 0xFFFFFFFF twice.
  const uint32_t low = static_cast<uint32_t>(number);
  switch (operation) {
    case kSqlEventSubscribe:
      return KvCtxEventSubscribe(connection, low, HighWord(number));
    case kSqlEventUnsubscribe:
      return KvCtxEventUnsubscribe(connection);
    case kSqlEventWait: {
      // The received set stays local, so the caller learns only the status of the wait.
      KvEventSet events{};
      return KvCtxEventWait(connection, low, &events);
    }
    case kSqlEventNotify:
      return KvCtxEventNotify(connection, low, HighWord(number));
    default:
      return STS_KORVANE_SUCCESS;
  }
}

}  // namespace

KvStatus sqlExecQuery(SqlStatementContext* ctx, KvStatement* statement) {
  SqlQueryBlock* query = sqlContextTopQuery(ctx);
  // sqlBeginQueryPart must have run, since the select list and the WHERE tree are read from the
  // first part.
  if (query == nullptr || query->first_part == nullptr) {
    return sqlReportError(STS_KORVANE_INVALID_REQUEST, statement, 0);
  }
  SqlQueryPart* part = query->first_part;
  SqlSourceDesc* result = sqlNewRecord<SqlSourceDesc>(ctx);
  result->kind = kSqlSourceSelection;
  // Without FROM items the source is null; otherwise the first item must have a source, as its
  // descriptor is passed by address.
  SqlSourceDesc* from = query->from_items != nullptr ? &query->from_items->source->desc : nullptr;
  return sqlRunSelect(ctx, from, result, part->items, part->where, statement, query->order_by);
}

KvStatus sqlExecDropSelection(SqlStatementContext* ctx, KvStatement* statement) {
  const char* name = sqlContextIntoTarget(ctx);
  KvContext* connection = statement->Context();
  KvStmt selection = 0;
  KvStatus st = KvCtxSelectionGet(connection, &selection, name != nullptr ? name : "");
  // The handle is valid only after a successful lookup, so a failed lookup skips the free and its
  // status is the one reported.
  if (KV_STS_SUCCESS(st)) st = KvCtxSelectionFree(connection, selection);
  if (!KV_STS_SUCCESS(st)) return sqlFailStatement(st, statement);
  sqlSetStatementType(statement, kDroppedSelectionType);
  statement->SetInfoText(1, name);
  return st;
}

KvStatus sqlExecEvent(SqlStatementContext* ctx, KvStatement* statement) {
  const SqlQueryWork* work = sqlQueryWork(ctx);
  const KvStatus st = RunEvent(statement->Context(), work->event_operation, work->event_number);
  // A failed request keeps the failed statement's type.
  if (!KV_STS_SUCCESS(st)) return sqlFailStatement(st, statement);
  sqlSetStatementType(statement, kEventType);
  return st;
}

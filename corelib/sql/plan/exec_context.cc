// The execution context of a plan run and the run drivers.
#include "kvsql/exec_context.h"

#include <cstring>

#include "kvobjects/context.h"
#include "kvobjects/statement_changes.h"
#include "kvsql/plan_ops.h"
#include "kvsql/plan_request.h"
#include "kvsql/sqlerrors.h"

using namespace sqlplan;

// Holds the state of a plan run and drives it. A run opens the operators, flushes pending changes
// where needed, sends the server list as a SqlPlanRequest, and runs the client list here over the
// statement's objects if it was not sent along. The steps share the registers (values, words,
// unbound) and two signals: status keeps the first failure, and stop halts the list being run.
// Data changes are bracketed by KvStatementChanges, so a failed run can be taken back after its
// operators are closed.
void sqlCollectResultObjects(int32_t count, const KvOid* oids, SqlExecContext* ctx) {
  if (count <= 0) return;
  const KvStatus st = ctx->statement()->AddObjects(count, oids);
  if (!KV_STS_SUCCESS(st)) ctx->fail(st);
  ctx->collected += count;
}

SqlExecContext::SqlExecContext(KvStatement* statement)
    : statement_(statement), connection_(statement != nullptr ? statement->Context() : nullptr) {
  // Registers start out unbound; a word counts as holding an object once its unbound entry is 0.
  memset(unbound, 1, sizeof unbound);
  memset(pending, 1, sizeof pending);
  memset(last_element, 1, sizeof last_element);
}

SqlExecContext::~SqlExecContext() {
  for (SqlValue*& v : values) {
    if (v == nullptr) continue;
    // The selection is freed only while the connection still knows it, since it may already have
    // gone.
    if (v->workingType == sqltype::kOidList && v->selection != 0 && connection_ != nullptr &&
        connection_->Statement(v->selection) != nullptr) {
      KvCtxSelectionFree(connection_, v->selection);
    }
    // The result value can also sit in a register. The loop skips it and the delete below frees it
    // once.
    if (v != result_value) delete v;
    v = nullptr;
  }
  delete result_value;
  if (owns_columns) sqlPlanFreeColumns(columns);
  delete[] reply;
}

// A later failure does not replace the first one, but stop is set either way.
void SqlExecContext::fail(KvStatus st) {
  if (KV_STS_SUCCESS(status)) status = st;
  stop = true;
}

// Kinds 0 to 12 except 10 halt the list at once. Kind 10 or 13, say, records the error and lets
// the current list go on, though clientPass then takes no further object because status has
// failed.
void SqlExecContext::runtimeError(int kind) {
  if (KV_STS_SUCCESS(status)) status = KvSetError(STS_KORVANE_SQLERROR);
  if (kind >= 0 && kind <= 12 && kind != 10) stop = true;
}

// With a limit of 100, a span of 100 bytes passes and 101 fails; an end before its start fails
// too. stop is not set, so the caller must act on false.
bool SqlExecContext::checkLimit(const uint8_t* start, const uint8_t* end) {
  if (end >= start && static_cast<uint64_t>(end - start) <= request_limit) return true;
  if (KV_STS_SUCCESS(status)) {
    status = KvSetErrorArgs(STS_KORVANE_STMT_TOO_COMPLEX, 1, "the plan request outgrows its largest size");
  }
  return false;
}

// Returns null for a register out of range, which callers must test. The context owns a value made
// here.
SqlValue* SqlExecContext::valueOrNew(int32_t r) {
  if (!validRegister(r)) return nullptr;
  if (values[r] == nullptr) {
    values[r] = new SqlValue;
    values[r]->registerNumber = r;
  }
  return values[r];
}

// Takes ownership of v even when the register is invalid, in which case v is deleted. Storing the
// same pointer again must not delete it, and the result value is spared because result_value still
// refers to it.
void SqlExecContext::setValue(int32_t r, SqlValue* v) {
  if (!validRegister(r)) {
    delete v;
    return;
  }
  if (values[r] != v && values[r] != result_value) delete values[r];
  values[r] = v;
}

void SqlExecContext::bindConstants(SqlValue* chain, bool borrow) {
  (void)borrow;
  for (SqlValue* v = chain; v != nullptr; v = v->next) {
    if (validRegister(v->registerNumber)) values[v->registerNumber] = v;
  }
}

void SqlExecContext::collectObjects(int32_t count, const KvOid* oids) {
  collecting = true;
  if (collector_ != nullptr) collector_(count, oids, this);
}

// An object stays loaded while a bound register holds its oid, so a caller must unbind its own
// register first. For register 0 the collecting flag is cleared as well, which makes it good for
// one release.
void SqlExecContext::releaseObject(KvOid oid) {
  if (oid == 0 || connection_ == nullptr) return;
  for (int32_t r = 0; r < kSqlRegisterCount; ++r) {
    if (unbound[r] == 0 && words[r] == oid) {
      if (r == 0 && collecting) collecting = false;
      return;
    }
  }
  KvCtxFreeNumObjects(connection_, 1, &oid);
}

// Objects are loaded in groups to save calls. Were kBatch 100, 250 objects would load as 100, 100
// and 50, and the next call would report the end of the stream.
KvStatus SqlExecContext::nextObject(KvOid* oid) {
  if (batch_left_ == 0) {
    const KvPtrArray& objects = statement_->Objects();
    int32_t read = 0;
    while (read < kBatch && static_cast<int32_t>(object_cursor_) < objects.Count()) {
      batch_[read++] = static_cast<KvOid>(objects.At(object_cursor_++));
    }
    if (read == 0) return STS_KORVANE_ENDOFSTREAM;
    const KvStatus st = KvCtxLoadNumObjects(connection_, static_cast<KvSize>(read), batch_);
    if (!KV_STS_SUCCESS(st)) return st;
    batch_index_ = 0;
    batch_left_ = read;
  }
  *oid = batch_[batch_index_++];
  --batch_left_;
  return STS_KORVANE_SUCCESS;
}

KvStatus sqlFlushChanges(KvContext* connection) {
  if (connection == nullptr || connection->NoClientModification() || connection->TransactionHandle() == 0) {
    return STS_KORVANE_SUCCESS;
  }
  const KvStatus st = connection->FlushChanges();
  // A key found bound while the changes are written does not stop the plan.
  if (sqlSameCode(st, STS_KORVANE_INDEXKEYEXISTS) || sqlSameCode(st, STS_KORVANE_EPKEYEXISTS)) {
    return STS_KORVANE_SUCCESS;
  }
  return st;
}

KvStatus SqlExecContext::flushModifications() { return sqlFlushChanges(connection_); }

namespace {

// The range test depends on the numeric order of the kinds, so check it when adding one.
bool SendsClientList(int32_t kind) { return (kind >= kKindMin && kind <= kKindCountInstances) || kind == kKindOrdered; }

// Whether a list sets a relationship: the objects it links change with the one it sets.
bool LinksObjects(SqlPlanLink* list) {
  for (SqlPlanLink* l = list; l != nullptr; l = l->next) {
    const auto* update = dynamic_cast<const SqlUpdateOp*>(l->op);
    if (update != nullptr && update->setsRelationship()) return true;
    bool nested = false;
    // forEachSubList visits sublists by callback, so the answer is gathered in nested; once it is
    // true, the remaining sublists are not searched.
    l->op->forEachSubList([&nested](SqlPlanLink*& sub) { nested = nested || LinksObjects(sub); });
    if (nested) return true;
  }
  return false;
}

}  // namespace

void SqlExecContext::copyByteOrder() {
  if (connection_ != nullptr) swap = connection_->Swap() != 0;
}

KvStatus SqlExecContext::run(SqlPlanLink* server_list, SqlColumn* output_columns) {
  (void)output_columns;
  status = STS_KORVANE_SUCCESS;
  stop = collecting = false;
  copyByteOrder();
  sqlPlanOpenAll(server_list, this);
  if (server_list == nullptr && client_list == nullptr) return STS_KORVANE_SUCCESS;
  SqlPlanLink* client = client_list;
  // A data change is taken back whole when it fails. One that changes objects it did not
  // make starts from a transaction whose changes the server holds; an INSERT that links
  // its object to no other only makes one, and its changes can wait for the next flush.
  const bool changes_data = kind == kKindUpdate || kind == kKindInsert || kind == kKindDelete;
  const bool makes_only = kind == kKindInsert && !LinksObjects(client_list);
  KvStatementChanges changes(connection_);
  // An UPDATE flushes and then marks, an INSERT without links skips the flush and calls MarkMade,
  // and a query flushes without a mark.
  KvStatus st = makes_only ? STS_KORVANE_SUCCESS : flushModifications();
  if (KV_STS_SUCCESS(st) && makes_only) changes.MarkMade();
  if (KV_STS_SUCCESS(st) && changes_data && !makes_only) st = changes.Mark();
  if (!KV_STS_SUCCESS(st)) {
    status = st;
    sqlPlanCloseAll(server_list, this);
    return status;
  }
  if (server_list != nullptr) {
    server_part_ran = true;
    fetch_option = connection_ != nullptr && connection_->LookupOptionSet() ? 1 : 0;
    SqlPlanLists lists;
    lists.main = server_list;
    lists.kind = kind;
    lists.first_extra = first_extra;
    lists.second_extra = second_extra;
    // For these kinds the client list travels with the request as its result list. Clearing client
    // keeps clientPass from running it again.
    if (SendsClientList(kind)) {
      lists.result = client_list;
      client = nullptr;
    }
    auto* request = new SqlPlanRequest(this);
    // The outcome of send is read from the context's status, which decides below whether the
    // client pass runs.
    request->send(lists, false, nullptr, nullptr);
    delete request;
  }
  if (KV_STS_SUCCESS(status) && client != nullptr) clientPass();
  sqlPlanCloseAll(server_list, this);
  if (!KV_STS_SUCCESS(status)) changes.TakeBack();
  return status;
}

void SqlExecContext::clientPass() {
  client_pass = true;
  if (kind == kKindInsert) {
    row_produced = false;
    SqlPlanLink::run(client_list, this, 0);
    client_pass = false;
    return;
  }
  // With a server list, an ordered plan's client list was already sent, so this is reached only
  // without one and does nothing.
  if (kind == kKindOrdered) {
    client_pass = false;
    return;
  }
  // Objects that did not come from a server run may repeat, and an UPDATE would then treat one
  // twice. Oids 9, 4, 9 become two entries, and processed is 2.
  if (statement_->Objects().Count() > 1 && !server_part_ran) {
    const_cast<KvPtrArray&>(statement_->Objects()).SortUnique();
  }
  processed = statement_->Objects().Count();
  if (kind != kKindCount) {
    resetBatch();
    while (KV_STS_SUCCESS(status)) {
      KvOid oid = 0;
      const KvStatus st = nextObject(&oid);
      if (st == STS_KORVANE_ENDOFSTREAM) break;
      if (!KV_STS_SUCCESS(st)) {
        fail(st);
        break;
      }
      words[0] = oid;
      unbound[0] = 0;
      // An UPDATE reopens its operators for each object; other kinds keep operator state from one
      // object to the next.
      if (kind == kKindUpdate) sqlPlanOpenAll(client_list, this);
      row_produced = false;
      // stop ends the list for one object only, while a failure ends the loop through status.
      stop = false;
      SqlPlanLink::run(client_list, this, 0);
      unbound[0] = 1;
    }
  }
  client_pass = false;
}

// Unlike run, this has no client pass and sets no mark for taking changes back. An empty list
// returns success before anything is flushed and leaves stored untouched.
KvStatus SqlExecContext::runBlock(SqlPlanLink* list, bool store_only, uint8_t** stored, uint32_t* stored_size,
                                  SqlColumn* output_columns) {
  (void)output_columns;
  status = STS_KORVANE_SUCCESS;
  stop = collecting = false;
  copyByteOrder();
  if (list == nullptr) return STS_KORVANE_SUCCESS;
  sqlPlanOpenAll(list, this);
  const KvStatus st = flushModifications();
  if (!KV_STS_SUCCESS(st)) {
    status = st;
    sqlPlanCloseAll(list, this);
    return status;
  }
  fetch_option = connection_ != nullptr && connection_->LookupOptionSet() ? 1 : 0;
  SqlPlanLists lists;
  lists.main = list;
  lists.kind = kKindBlock;
  lists.block_flag = 1;
  auto* request = new SqlPlanRequest(this);
  request->send(lists, store_only, stored, stored_size);
  delete request;
  sqlPlanCloseAll(list, this);
  return status;
}

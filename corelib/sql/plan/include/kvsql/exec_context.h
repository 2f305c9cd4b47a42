// The state of one run of a compiled plan: the registers the operators read and write,
// the tables sent with the plan, the run's status, the server's reply and the row state
// the result cursor reads afterwards; and the run drivers (run, runBlock).
//
// Status rules: the first failure of a run stays (fail), and sets the stop flag that
// ends every operator's row loop. USER_EXCEPTION leaves the context readable.
//
// Ownership: the context owns its register values, reply buffer and column records
// (when given them); it lives until the statement's result is released.
// Threading: one context serves one statement on one connection; nothing is locked.
#ifndef KVSQL_EXEC_CONTEXT_H
#define KVSQL_EXEC_CONTEXT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvane.h"
#include "kvobjects/statement.h"
#include "kvsql/plan_operator.h"
#include "kvsqlvalue/sqlvalue.h"

class KvContext;

// One select-list column (the plan's 15-word column record): its operator list, the
// current value and, for value-set rows, the list values of all rows and their null
// flags. Arrays of columns end with a record whose list is null.
struct SqlColumn {
  SqlPlanLink* list = nullptr;         // the column's operators
  SqlPlanOperator* source = nullptr;   // navigation that iterates the column's source
  SqlValue* value = nullptr;           // current value (not owned)
  SqlPlanOperator* producer = nullptr; // operator that produced the current value
  SqlValue* expanding = nullptr;       // list value being expanded element by element
  SqlTypeDesc type{};                  // the column's result type
  SqlValue* rows = nullptr;            // value sets: the column's values of all rows
  SqlValue* nulls = nullptr;           // value sets: their null flags (boolean list)
  KvOid source_object = 0;             // object a column value was taken from
};

// Sends the transaction's pending changes, so that a plan run on the server sees them
// and its indexes are chosen knowing what the server holds: nothing outside a
// transaction; a key the server refuses does not stop the statement (the commit
// reports it).
KvStatus sqlFlushChanges(KvContext* connection);

// Receives the object ids of a result; the run drivers add them to the statement.
using SqlObjectCollector = void (*)(int32_t count, const KvOid* oids, SqlExecContext* ctx);
void sqlCollectResultObjects(int32_t count, const KvOid* oids, SqlExecContext* ctx);

class SqlExecContext {
 public:
  static constexpr int32_t kBatch = 24;
  static constexpr int32_t kLastElementFlags = 508;
  static constexpr int32_t kMaxSourceObjects = 32;
  static constexpr int32_t kMaxDepth = 64;

  // Status SUCCESS, every register empty, the free and pending tables 1 in all 511
  // entries, the last-element table 1 in all 508. The connection is the record's.
  explicit SqlExecContext(KvStatement* statement);
  // Releases the selections of object-list values still known to the connection,
  // deletes the values, the reply buffer and owned column records.
  ~SqlExecContext();
  SqlExecContext(const SqlExecContext&) = delete;
  SqlExecContext& operator=(const SqlExecContext&) = delete;
  static void destroy(SqlExecContext* ctx) { delete ctx; }

  // --- Status -------------------------------------------------------------------------
  // Keeps the first failure; always sets the stop flag.
  void fail(KvStatus status);
  // SQLERROR (first failure wins); kinds 0 to 12 other than 10 also stop the run.
  void runtimeError(int kind);
  // Whether end - start stays within the request limit; else STMT_TOO_COMPLEX.
  bool checkLimit(const uint8_t* start, const uint8_t* end);
  bool ok() const { return KV_STS_SUCCESS(status); }

  // --- Objects ------------------------------------------------------------------------
  // Releases oid from the cache unless another bound register holds it; the current
  // object is kept once while collecting.
  void releaseObject(KvOid oid);
  // The next object of the statement's object list, loaded 24 at a time; ENDOFSTREAM
  // after the last. The list has a cursor of its own: a row stream's position counts rows,
  // which run behind the objects already loaded.
  KvStatus nextObject(KvOid* oid);
  void resetBatch() { batch_index_ = 0, batch_left_ = 0, object_cursor_ = 0; }
  void setObjectCollector(SqlObjectCollector collector) { collector_ = collector; }
  void collectObjects(int32_t count, const KvOid* oids);

  // --- Registers ----------------------------------------------------------------------
  bool validRegister(int32_t r) const { return r >= 0 && r < kSqlRegisterCount; }
  KvOid word(int32_t r) const { return validRegister(r) ? words[r] : 0; }
  void setWord(int32_t r, KvOid oid) {
    if (validRegister(r)) words[r] = oid;
  }
  bool isFree(int32_t r) const { return !validRegister(r) || unbound[r] != 0; }
  void setFree(int32_t r, bool free) {
    if (validRegister(r)) unbound[r] = free ? 1 : 0;
  }
  SqlValue* value(int32_t r) const { return validRegister(r) ? values[r] : nullptr; }
  // The value of r, made NULL when the register has none; null for an invalid register.
  SqlValue* valueOrNew(int32_t r);
  // Takes ownership of v as register r's value (deleting an earlier one).
  void setValue(int32_t r, SqlValue* v);
  bool isPending(int32_t r) const { return !validRegister(r) || pending[r] != 0; }
  void setPending(int32_t r, bool on) {
    if (validRegister(r)) pending[r] = on ? 1 : 0;
  }
  uint8_t lastElement(int32_t n) const { return n >= 0 && n < kLastElementFlags ? last_element[n] : 1; }
  void setLastElement(int32_t n, uint8_t flag) {
    if (n >= 0 && n < kLastElementFlags) last_element[n] = flag;
  }
  // Binds each value of the chain to its register number (cells are not copied: the
  // context takes them over, unless `borrow`).
  void bindConstants(SqlValue* chain, bool borrow);

  // --- Runs ---------------------------------------------------------------------------
  // The server part (or none), then the client pass over its result (see the .cc).
  KvStatus run(SqlPlanLink* server_list, SqlColumn* columns);
  // A block: sent with kind 0 and the block flag; with `store_only` its bytes are
  // returned (malloc'ed) instead.
  KvStatus runBlock(SqlPlanLink* list, bool store_only, uint8_t** stored, uint32_t* stored_size,
                    SqlColumn* columns);

  KvContext* connection() const { return connection_; }
  // Takes the connection's byte-order flag (at the start of every run).
  void copyByteOrder();
  KvStatement* statement() const { return statement_; }

  // Continuations pushed by AND and index scans for the rows of their sub-lists.
  SqlPlanLink* continuation(int depth) const {
    return depth >= 0 && depth < kMaxDepth ? continuations_[depth] : nullptr;
  }
  void setContinuation(int depth, SqlPlanLink* rest) {
    if (depth >= 0 && depth < kMaxDepth) continuations_[depth] = rest;
  }

  // Column evaluation: the cursor's current column record, or null outside it.
  SqlColumn* currentColumn() const { return column_evaluation ? current_column : nullptr; }

  // Fields read and written by the operators, the request and the cursor.
  KvStatus status = STS_KORVANE_SUCCESS;
  bool stop = false;
  bool collecting = false;
  bool row_produced = false;
  KvOid words[kSqlRegisterCount] = {};
  uint8_t unbound[kSqlRegisterCount];
  uint8_t pending[kSqlRegisterCount];
  SqlValue* values[kSqlRegisterCount] = {};
  uint8_t last_element[kLastElementFlags];
  uint16_t marker_words[2] = {257, 1};
  // Output columns and their source objects.
  SqlColumn* columns = nullptr;
  int32_t column_count = 0;
  bool owns_columns = false;
  KvOid source_objects[kMaxSourceObjects] = {};
  int32_t source_object_count = 0;
  // Row state.
  bool no_server_run = false;
  bool no_rows = false;  // the statement's window holds no row (rewinding keeps it so)
  bool end_of_rows = false;
  bool client_pass = false;
  bool aggregate_present = false;
  bool more_values = false;
  bool column_evaluation = false;
  SqlColumn* current_column = nullptr;
  SqlValue* result_value = nullptr;  // owned
  int32_t output_first[kSqlRegisterCount] = {};
  int32_t output_second[kSqlRegisterCount] = {};
  int32_t output_count = 0;
  bool value_set_rows = false;
  int32_t row_count = 0;
  int32_t current_row = 0;
  uint32_t request_limit = 0;
  uint32_t fetch_option = 0;
  bool swap = false;
  int32_t processed = 0;
  int32_t collected = 0;
  int32_t server_count = 0;
  KvOid class_searched = 0;
  SqlPlanLink* client_list = nullptr;
  int32_t kind = sqlplan::kKindSelect;
  SqlPlanLink* first_extra = nullptr;
  SqlPlanLink* second_extra = nullptr;
  bool server_part_ran = false;
  // The request runs statements that may change objects on the server (a block, a stored
  // method's call): the cached objects are read again after it.
  bool server_may_change = false;
  uint8_t plan_option = 0;
  int32_t block_flag = 0;
  // Writing the request's lists: the link whose node the innermost list writer is asking
  // for (it writes the rest of the list itself when the node hands it back, at
  // marshal_resume), the writers' nesting and whether it passed its bound.
  SqlPlanLink* marshal_link = nullptr;
  uint8_t* marshal_resume = nullptr;
  int32_t marshal_nesting = 0;
  bool marshal_too_deep = false;
  // User exception of a failed stored method.
  bool has_exception = false;
  int32_t exception_number = 0;
  std::string exception_name;
  bool has_exception_message = false;
  std::string exception_message;
  // Error block of the last server failure (words in the client's order).
  uint32_t error_block[sqlplan::kErrorBlockSize / 4] = {};
  uint16_t error_line = 0;
  // Reply buffer (owned; decoded values point into it).
  uint8_t* reply = nullptr;
  uint32_t reply_size = 0;
  uint32_t reply_length = 0;
  // Cursor: the current row's values of value-set columns (one cell per output).
  std::vector<std::unique_ptr<SqlValue>> row_cells;

 private:
  KvStatement* statement_;
  KvContext* connection_;
  SqlObjectCollector collector_ = nullptr;
  int32_t batch_index_ = 0;
  int32_t batch_left_ = 0;
  uint32_t object_cursor_ = 0;
  KvOid batch_[kBatch] = {};
  SqlPlanLink* continuations_[kMaxDepth] = {};

  KvStatus flushModifications();
  void clientPass();
};

#endif  // KVSQL_EXEC_CONTEXT_H

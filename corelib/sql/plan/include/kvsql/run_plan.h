// Running compiled statements: sqlRunPlan for SELECT, INSERT, UPDATE and DELETE,
// sqlRunBlock for CALL, compound statements and stored-method bodies, SET MEMORY_QUOTA,
// and the result-access table through which the interface's row, column and parameter
// calls read what a run left on its statement record.
//
// Ownership: the runs take the constant chain (bound to the context's registers) and
// the column records (freed with the context); operator lists stay the caller's, and the
// column lists must live as long as the statement's result (they are the columns').
#ifndef KVSQL_RUN_PLAN_H
#define KVSQL_RUN_PLAN_H

#include <cstdint>

#include "kvobjects/sqlresult.h"
#include "kvsql/exec_context.h"
#include "kvsql/statement_context.h"

struct SqlRunPlanArgs {
  SqlPlanLink* server_list = nullptr;
  SqlPlanLink* client_list = nullptr;
  SqlPlanLink* first_extra = nullptr;
  SqlPlanLink* second_extra = nullptr;
  SqlColumn* columns = nullptr;  // ends with a record whose list is null; taken over
  int32_t output_count = 0;
  int32_t kind = sqlplan::kKindSelect;
  SqlValue* constants = nullptr;  // taken over
  KvOid class_searched = 0;
  KvStatement* statement = nullptr;
  bool no_server_run = false;
  bool aggregate_present = false;
  SqlTypeDesc result_type{};
  int32_t output_register = 0;
  uint8_t plan_option = 0;
  bool no_rows = false;  // the statement's window holds no row: nothing is asked of the server
};

struct SqlRunBlockArgs {
  SqlPlanLink* list = nullptr;
  SqlValue* constants = nullptr;  // taken over
  KvStatement* statement = nullptr;
  const char* into_selection = nullptr;
  int32_t return_type = 0;
  KvOid return_class = 0;
  int32_t return_encoding = 1;
  bool store_only = false;
  uint8_t** stored = nullptr;
  uint32_t* stored_size = nullptr;
  SqlColumn* table_columns = nullptr;  // a method returning a table; taken over
  int32_t table_column_count = 0;
};

// Runs the plan, writes information texts 4, 5 and 14 and the statement type, and leaves
// a result-access table on the statement when it has rows to read.
KvStatus sqlRunPlan(const SqlRunPlanArgs& args);
KvStatus sqlRunBlock(const SqlRunBlockArgs& args);

// The SQL type of a column showing the attribute: the element type of its type's
// "KvBasicType" when that reads as an integer, else 14.
int32_t sqlAttributeColumnType(KvContext* connection, KvOid attribute);
// Stores the column records (count of them) and the distinct source objects (up to 32)
// of the columns whose value was taken from another object.
void sqlSetResultColumns(SqlExecContext* ctx, SqlColumn* columns, int32_t count);

// The client-side ORDER BY: positive when a sorts after b by the sort keys of the
// context's client list. A total order: equal ids, and values that compare as equal or
// are both not comparable, go on to the next key and answer 0 after the last.
int sqlCompareForOrder(SqlExecContext* ctx, KvOid a, KvOid b);
// Sorts the statement's object list by sqlCompareForOrder.
void sqlSortByOrder(SqlExecContext* ctx);

// A result-access table over ctx (malloc'ed, as the statement record frees it); its
// free operation destroys the context.
SqlResultAccess* sqlNewResultAccess(SqlExecContext* ctx);

// SET MEMORY_QUOTA: sends the quota (megabytes, in the context's navigation counter)
// to the server; type 4, texts 2 and 3. The server's answer is the result.
KvStatus sqlExecSetMemoryQuota(SqlStatementContext* ctx, KvStatement* statement);
KvStatus sqlSendMemoryQuota(KvStatement* statement, int32_t megabytes);

#endif  // KVSQL_RUN_PLAN_H

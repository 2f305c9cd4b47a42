// The operations an executed SQL statement leaves on its statement record.
//
// The SQL engine fills one SqlResultAccess per run, malloc'ed, and hangs it on the
// KvStatement. The object model only calls the operations, in the field order below, and
// never looks into `data`; every operation receives `data` first and the interface call's
// arguments unchanged after it, and its status is passed on unchanged. When the record
// drops its result it calls `free` (which releases the engine's data) and then free()s
// the SqlResultAccess itself.
#ifndef KVOBJECTS_SQLRESULT_H
#define KVOBJECTS_SQLRESULT_H

#include <cstdint>

#include "kvbase/status.h"

// A value read by number: number, value buffer, its size, bytes used (out).
using KvSqlValueOp = KvStatus (*)(void* data, int32_t number, void* value, uint32_t size, uint32_t* used);
// A value read with its type: number, type (out), value buffer, its size, bytes used (out).
using KvSqlTypeValueOp = KvStatus (*)(void* data, int32_t number, int32_t* type, void* value, uint32_t size,
                                      uint32_t* used);

struct SqlResultAccess {
  void (*free)(void* data);
  // Row 0 with no output position rewinds.
  KvStatus (*position)(void* data, int32_t stream_handle, int32_t row, int32_t* position);
  KvStatus (*next_row)(void* data, int32_t stream_handle, int32_t* position);
  KvSqlValueOp get_param_value;
  KvSqlValueOp mget_param_value;
  KvSqlTypeValueOp get_param_type_value;
  KvSqlTypeValueOp mget_param_type_value;
  KvSqlTypeValueOp get_param_list_elements;
  KvSqlValueOp result_value;  // the engine's own; never called through the record
  KvSqlValueOp get_param_dimensions;
  KvSqlValueOp get_column_info;
  KvSqlValueOp get_column_prec_scale;
  KvSqlValueOp get_column_max_size;
  KvStatus (*num_result_cols)(void* data, int32_t* count);
  KvSqlValueOp get_row_value;
  KvSqlValueOp mget_row_value;
  KvSqlTypeValueOp get_row_type_value;
  KvSqlTypeValueOp mget_row_type_value;
  KvSqlTypeValueOp get_row_list_elements;
  void* data;  // the engine's state of the statement
};

#endif  // KVOBJECTS_SQLRESULT_H

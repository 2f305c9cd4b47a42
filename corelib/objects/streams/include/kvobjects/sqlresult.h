// The operations an executed SQL statement leaves on its statement record.
//
// The SQL engine fills one SqlResultAccess per run, malloc'ed, and hangs it on the
// KvStatement. The object model only calls the operations, in the field order below, and
// never looks into `data`; every operation receives `data` first and the interface call's
// arguments unchanged after it, and its status is passed on unchanged. When the record
// drops its result it calls `free` (which releases the engine's data) and then free()s
// the SqlResultAccess itself.
//
// Types as the interface declares them: a value type is a 32-bit code (KvType), a size
// or count an unsigned 32-bit word (KvSize).
#ifndef KVOBJECTS_SQLRESULT_H
#define KVOBJECTS_SQLRESULT_H

#include <cstdint>

#include "kvbase/status.h"

// A value into the caller's buffer: number, type (out), buffer, size (in: room; out: bytes).
using KvSqlValueOp = KvStatus (*)(void* data, int32_t number, int32_t* type, void* buffer, uint32_t* size);
// The same into memory the operation allocates (the caller frees it with KvMFree).
using KvSqlMValueOp = KvStatus (*)(void* data, int32_t number, int32_t* type, void** value, uint32_t* size);
// With the character encoding (out): 1 8-bit text, 9 UTF-16.
using KvSqlTypeValueOp = KvStatus (*)(void* data, int32_t number, int32_t* type, int32_t* encoding, void* buffer,
                                      uint32_t* size);
using KvSqlMTypeValueOp = KvStatus (*)(void* data, int32_t number, int32_t* type, int32_t* encoding, void** value,
                                       uint32_t* size);
// List elements of a type: number, element type, buffer, count (in/out), offset.
using KvSqlListOp = KvStatus (*)(void* data, int32_t number, int32_t type, void* buffer, uint32_t* count,
                                 uint32_t offset);
using KvSqlMListOp = KvStatus (*)(void* data, int32_t number, int32_t type, void** value, uint32_t* count,
                                  uint32_t offset);

struct SqlResultAccess {
  void (*free)(void* data);
  // Row 0 with no output position rewinds.
  KvStatus (*position)(void* data, int32_t stream_handle, int32_t row, int32_t* position);
  KvStatus (*next_row)(void* data, int32_t stream_handle, int32_t* position);
  KvSqlValueOp get_param_value;
  KvSqlMValueOp mget_param_value;
  KvSqlTypeValueOp get_param_type_value;
  KvSqlMTypeValueOp mget_param_type_value;
  KvSqlListOp get_param_list_elements;  // the offset is not used
  KvSqlMListOp mget_param_list_elements;  // the engine's own; never called through the record
  KvStatus (*get_param_dimensions)(void* data, int32_t number, int32_t* rank, uint32_t* dimensions);
  KvStatus (*get_column_info)(void* data, int32_t column, int32_t* type, char* name, uint32_t* size);
  KvStatus (*get_column_prec_scale)(void* data, int32_t column, int32_t* precision, int32_t* scale);
  KvStatus (*get_column_max_size)(void* data, int32_t column, uint32_t* max_size);
  KvStatus (*num_result_cols)(void* data, int32_t* count);
  KvSqlValueOp get_row_value;
  KvSqlMValueOp mget_row_value;
  KvSqlTypeValueOp get_row_type_value;
  KvSqlMTypeValueOp mget_row_type_value;
  KvSqlListOp get_row_list_elements;
  void* data;  // the engine's state of the statement
};

#endif  // KVOBJECTS_SQLRESULT_H

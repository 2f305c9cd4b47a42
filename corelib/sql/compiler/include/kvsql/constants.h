// Integer constants of SQL texts.
#ifndef KVSQL_CONSTANTS_H
#define KVSQL_CONSTANTS_H

#include <cstdint>

#include "kvbase/status.h"
#include "kvsql/statement_context.h"

// Outcomes of sqlParseDecimalInt64: the C library's EINVAL and ERANGE.
constexpr int kSqlNumberInvalid = 22;
constexpr int kSqlNumberOutOfRange = 34;

// A decimal text as a signed 64-bit value: 0, kSqlNumberInvalid or kSqlNumberOutOfRange.
// Leading zeros, blanks and signs are passed over for the length check (19 digits at
// most); a value whose sign differs from the text's first character overflowed; a zero
// counts only when the whole text is a plain zero. *value is 0 unless converted.
int sqlParseDecimalInt64(const char* text, int64_t* value);

// The value of an integer literal (none: 0). A second character "x" or "X" makes it
// hexadecimal, read as a signed 32-bit value: out of range or invalid reports
// INVALID_NUM_VALUE. A decimal text out of range reports CONSTANT_TOO_LONG; any other
// decimal outcome is SUCCESS.
KvStatus sqlParseIntegerConstant(SqlStatementContext* ctx, const char* text, int64_t* value);

#endif  // KVSQL_CONSTANTS_H

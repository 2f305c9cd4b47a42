// SQL value types and the rules that say which types may be compared, combined or
// converted, shared by the compiler and the plan side.
//
// Type codes are the client interface's value types (KV_OID 1 .. KV_NUMERIC_LIST 55; a
// list type is its scalar type + 1) and the engine's own codes below. The rules are
// pure functions of codes, read from one constexpr table of type rows.
#ifndef KVSQL_SQLTYPES_H
#define KVSQL_SQLTYPES_H

#include <array>
#include <cstdint>

#include "korvane.h"
#include "kvsqlvalue/sqltypes.h"
#include "kvsql/statement_context.h"

// The engine's own type codes beside the interface's.
enum SqlValueType : int32_t {
  kSqlNoTypeYet = 0,         // a node whose type is not known yet
  kSqlOidList = 2,           // a list of object ids (selections)
  kSqlIsNullOperand = 63,    // the NULL operand of IS [NOT] NULL
  kSqlClassReference = 64,   // a class or relationship named in an expression
  kSqlNoSqlType = 66,        // no SQL type
  kSqlStringMismatch = 67,   // a type mismatch in a string function
  kSqlUnknownTruth = 68,     // the truth value UNKNOWN
  kSqlPathMarker = 69,       // deferred path markers, kept by normalisation
  kSqlPathAsterisk = 70,
  kSqlPathEntryPoint = 71,
  kSqlTable = 73,            // a TABLE return type
};

// Codes the table holds rows for; codes from here on follow the defaults.
constexpr int32_t kSqlTypeCodeLimit = 82;

// Character encodings of string values.
constexpr int32_t kSqlEncoding8Bit = 1;
constexpr int32_t kSqlEncodingUtf16 = 9;

// What the rules know of one type code.
struct SqlTypeRow {
  int32_t normalized;   // working type (66 for none)
  int32_t element;      // element type of a list, the code itself otherwise
  int32_t list_of;      // the list type that holds values of this type (66 for none)
  int32_t comparable;   // class of comparability
  int32_t descriptor;   // type stored in a type descriptor
  bool numeric;
  bool ordered;
  bool list;            // the interface's list flag
};

namespace sqltypes_detail {

struct Assign {
  int32_t code;
  int32_t value;
};

constexpr SqlTypeRow DefaultRow(int32_t code) {
  return {kSqlNoSqlType, code, kSqlNoSqlType, code, code, false, false, false};
}

constexpr std::array<SqlTypeRow, kSqlTypeCodeLimit> BuildTypeTable() {
  std::array<SqlTypeRow, kSqlTypeCodeLimit> rows{};
  for (int32_t code = 0; code < kSqlTypeCodeLimit; ++code) rows[code] = DefaultRow(code);
  // Working types: kept, or mapped to their family's working type.
  for (int32_t code : {1, 2, 4, 10, 11, 15, 34, 35, 39, 54, 55, 63, 64, 68, 69, 70, 71}) rows[code].normalized = code;
  for (Assign a : {Assign{9, 14}, {14, 14}, {18, 18}, {22, 18}, {19, 19}, {23, 19}, {26, 30}, {30, 30}, {27, 31},
                   {31, 31}, {38, 50}, {42, 50}, {46, 50}, {50, 50}, {43, 51}, {47, 51}, {51, 51}}) {
    rows[a.code].normalized = a.value;
  }
  // Lists and their elements; the list type holding each type.
  for (Assign a : {Assign{11, 10}, {15, 14}, {19, 18}, {23, 22}, {27, 26}, {31, 30}, {35, 34}, {43, 42}, {47, 46},
                   {51, 50}, {55, 54}}) {
    rows[a.code].element = a.value;
    rows[a.code].list = true;
  }
  for (Assign a : {Assign{1, 51}, {9, 51}, {38, 51}, {42, 51}, {43, 51}, {46, 51}, {47, 51}, {50, 51}, {51, 51},
                   {10, 11}, {11, 11}, {14, 15}, {15, 15}, {18, 19}, {19, 19}, {22, 19}, {23, 19}, {26, 31},
                   {27, 31}, {30, 31}, {31, 31}, {34, 35}, {35, 35}, {54, 55}, {55, 55}}) {
    rows[a.code].list_of = a.value;
  }
  // Comparability: binary data, characters, numbers, dates and object references each
  // compare within their class.
  for (Assign a : {Assign{5, 39}, {6, 39}, {7, 39}, {39, 39}, {8, 14}, {9, 14}, {18, 50}, {22, 50}, {38, 50},
                   {42, 50}, {46, 50}, {50, 50}, {54, 50}, {26, 30}, {64, 2}}) {
    rows[a.code].comparable = a.value;
  }
  // Type descriptors store binary data as bytes, text and string lists as strings and
  // every list as its element type.
  for (SqlTypeRow& row : rows) {
    if (row.list) row.descriptor = row.element;
  }
  for (Assign a : {Assign{5, 39}, {6, 39}, {7, 39}, {39, 39}, {8, 14}, {15, 14}}) rows[a.code].descriptor = a.value;
  for (int32_t code : {18, 22, 38, 42, 46, 50, 54}) rows[code].numeric = rows[code].ordered = true;
  for (int32_t code : {26, 30, 34}) rows[code].ordered = true;
  return rows;
}

}  // namespace sqltypes_detail

inline constexpr std::array<SqlTypeRow, kSqlTypeCodeLimit> kSqlTypeTable = sqltypes_detail::BuildTypeTable();

constexpr SqlTypeRow sqlTypeRow(int32_t code) {
  return code >= 0 && code < kSqlTypeCodeLimit ? kSqlTypeTable[code] : sqltypes_detail::DefaultRow(code);
}

constexpr bool sqlTypeIsNumeric(int32_t code) { return sqlTypeRow(code).numeric; }
constexpr bool sqlTypeIsOrdered(int32_t code) { return sqlTypeRow(code).ordered; }
// The list flag of an interface type 1 to 61; false outside.
constexpr bool sqlTypeIsList(int32_t code) { return code >= 1 && code <= 61 && sqlTypeRow(code).list; }
constexpr int32_t sqlListElementType(int32_t code) { return sqlTypeRow(code).element; }
constexpr int32_t sqlListTypeOf(int32_t code) { return sqlTypeRow(code).list_of; }
constexpr int32_t sqlNormalizeType(int32_t code) { return sqlTypeRow(code).normalized; }

// Whether a value of type a may be compared with one of type b. Not symmetric: NULL (4)
// on the right compares with anything, on the left only with itself; an untyped left
// side (0) and the engine's codes from 82 on compare with anything.
constexpr bool sqlTypesComparable(int32_t a, int32_t b) {
  if (a == b || b == KV_NULL || a == kSqlNoTypeYet || a >= kSqlTypeCodeLimit) return true;
  return sqlTypeRow(a).comparable == sqlTypeRow(b).comparable;
}

// Result type of an arithmetic operation on two working types; 4 when there is none.
constexpr int32_t sqlArithmeticResultType(int32_t left, int32_t right) {
  const bool left_time = left == KV_DATE || left == KV_TIMESTAMP;
  if (left_time) {
    if (right == KV_DATE || right == KV_TIMESTAMP) return KV_INTERVAL;  // the difference of two times
    return right == KV_INTERVAL ? left : KV_NULL;
  }
  if (left == KV_INTERVAL) return KV_INTERVAL;
  if (left == right) return left;
  if (left == KV_DOUBLE || left == KV_FLOAT || right == KV_DOUBLE || right == KV_FLOAT) return KV_DOUBLE;
  if (left == KV_NUMERIC || right == KV_NUMERIC) return KV_NUMERIC;
  if (left == KV_LONG || right == KV_LONG) return KV_LONG;
  if (left == KV_BYTE || left == KV_SHORT || left == KV_INTEGER) return KV_INTEGER;
  return KV_NULL;
}

// Whether a 64-bit value does not fit the type: char and byte 0..255, short and integer
// their signed ranges, boolean when the upper 32 bits are not 0; false for other types.
constexpr bool sqlValueOutOfRange(int64_t value, int32_t type) {
  switch (type) {
    case KV_CHAR:
    case KV_BYTE:
      return value < 0 || value > 255;
    case KV_SHORT:
      return value < INT16_MIN || value > INT16_MAX;
    case KV_INTEGER:
      return value < INT32_MIN || value > INT32_MAX;
    case KV_BOOLEAN:
      return (static_cast<uint64_t>(value) >> 32) != 0;
    default:
      return false;
  }
}

// Byte size of a value of the type in SQL values (object ids 4, dates and timestamps 16,
// intervals 20, numerics 24, other interface types their descriptor's size; 0 outside
// 1..61).
int32_t sqlTypeValueSize(int32_t code);

// Type descriptor of table columns and decoded method signatures; its first seven words
// are the result type record of compiled expressions and plan operators.
struct SqlTypeDesc {
  int32_t type;
  uint32_t class_id;       // class of an object type
  uint32_t precision_scale;  // precision in bits 0-7, scale in bits 8-15
  int32_t max_size;
  int32_t count;           // element count; a TABLE's number of columns
  int32_t encoding;        // 1 8-bit text, 9 UTF-16
  SqlTypeDesc* nested;     // a TABLE's first column
  char* name;
  SqlTypeDesc* next;

  int32_t precision() const { return static_cast<int32_t>(precision_scale & 0xFF); }
  int32_t scale() const { return static_cast<int32_t>((precision_scale >> 8) & 0xFF); }
  void setPrecisionScale(int32_t precision, int32_t scale) {
    precision_scale = (static_cast<uint32_t>(precision) & 0xFF) | ((static_cast<uint32_t>(scale) & 0xFF) << 8);
  }
};

// A zero-filled descriptor in the context's arena.
SqlTypeDesc* sqlNewTypeDesc(SqlStatementContext* ctx);
// Fills the first seven words: the type stored as its descriptor type (binary data as
// bytes, text and string lists as strings, lists as their element type).
void sqlTypeDescInit(SqlTypeDesc* desc, int32_t type, uint32_t class_id, int32_t precision, int32_t scale,
                     int32_t max_size, int32_t count, int32_t encoding, SqlTypeDesc* nested);

// Operator codes of arithmetic: SqlArithmeticOperator of the value library.

// Largest precision and scale of a numeric result.
constexpr int32_t kSqlMaxNumericPrecision = 38;
constexpr int32_t kSqlMaxNumericScale = 16;
// Precision that a non-numeric operand counts as.
constexpr int32_t kSqlDefaultNumericPrecision = 19;

// Sets result's type to the arithmetic result of the two sides' working types and, for
// a numeric result, its precision and scale for the operator (above 38 digits: 38; a
// scale above 16: 16).
void sqlNumericResultPrecision(const SqlTypeDesc* left, const SqlTypeDesc* right, int32_t op, SqlTypeDesc* result);

// SUCCESS for byte, short, integer and long; otherwise INCOMPTYPE reported on the
// statement with the type's name and "integer".
KvStatus sqlCheckIntegerOperand(SqlStatementContext* ctx, int32_t type);
// SUCCESS for text, char and string; otherwise INCOMPTYPE with the type's name and
// "string".
KvStatus sqlCheckStringOperand(SqlStatementContext* ctx, int32_t type);

// Walks a descriptor list and count column types in step: lengths that differ fail with
// INVAL_NUM_COLS (reported on the statement); the first pair that does not compare ends the walk with SUCCESS and
// *all_match 0; when every pair compares, *all_match is 1.
KvStatus sqlCheckArgumentTypes(SqlStatementContext* ctx, const SqlTypeDesc* list, const int32_t* column_types,
                               int32_t count, int32_t* all_match);

#endif  // KVSQL_SQLTYPES_H

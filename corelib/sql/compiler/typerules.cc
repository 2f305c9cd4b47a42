// The type rules that need more than the constexpr table: value sizes from the value-type
// descriptors, type descriptors, numeric result precision and the operand checks.
#include <algorithm>

#include "kvobjects/valuetype.h"
#include "kvsql/sqlerrors.h"
#include "kvsql/sqltypes.h"

// Answers questions about SQL types for the compiler: how many bytes a value takes, what precision
// and scale a numeric result has, and whether operands and argument lists are acceptable. Sizes
// fixed in the switch take precedence over the value-type descriptors, and other codes outside 1
// to 61 give 0 without a descriptor lookup. The checks report their error on the context's
// statement and return its status, so a caller only has to pass the status on.
int32_t sqlTypeValueSize(int32_t code) {
  switch (code) {
    case KV_OID:
      return 4;
    case KV_DATE:
    case KV_DATE_LIST:
    case KV_TIMESTAMP:
    case KV_TIMESTAMP_LIST:
      return 16;
    case KV_INTERVAL:
    case KV_INTERVAL_LIST:
      return 20;
    case KV_NUMERIC:
    case KV_NUMERIC_LIST:
      return 24;
    default:
      break;
  }
  if (code < 1 || code > 61) return 0;
  return KvValueTypeOf(code)->value_size();
}

SqlTypeDesc* sqlNewTypeDesc(SqlStatementContext* ctx) { return sqlNewRecord<SqlTypeDesc>(ctx); }

// The stored type is the descriptor code from the type's table row, which need not equal the code
// passed in. The nested descriptor is linked, not copied, so it has to live as long as this one.
void sqlTypeDescInit(SqlTypeDesc* desc, int32_t type, uint32_t class_id, int32_t precision, int32_t scale,
                     int32_t max_size, int32_t count, int32_t encoding, SqlTypeDesc* nested) {
  desc->type = sqlTypeRow(type).descriptor;
  desc->class_id = class_id;
  desc->setPrecisionScale(precision, scale);
  desc->max_size = max_size;
  desc->count = count;
  desc->encoding = encoding;
  desc->nested = nested;
}

void sqlNumericResultPrecision(const SqlTypeDesc* left, const SqlTypeDesc* right, int32_t op, SqlTypeDesc* result) {
  const int32_t left_type = sqlNormalizeType(left->type);
  const int32_t right_type = sqlNormalizeType(right->type);
  result->type = sqlArithmeticResultType(left_type, right_type);
  // Precision and scale are set only for a numeric result; for other types the result keeps those
  // it had.
  if (result->type != KV_NUMERIC) return;
  // An operand that is not numeric counts as a whole number of default precision.
  const int32_t p1 = left_type == KV_NUMERIC ? left->precision() : kSqlDefaultNumericPrecision;
  const int32_t s1 = left_type == KV_NUMERIC ? left->scale() : 0;
  const int32_t p2 = right_type == KV_NUMERIC ? right->precision() : kSqlDefaultNumericPrecision;
  const int32_t s2 = right_type == KV_NUMERIC ? right->scale() : 0;
  int32_t precision = 0;
  int32_t scale = 0;
  switch (op) {
    case kSqlAdd:
    case kSqlSubtract:
      // Keeps the longer fraction and the longer integer part, plus one digit for a carry: (10,2)
      // + (8,4) gives scale 4 and precision 8 + 4 + 1 = 13.
      scale = std::max(s1, s2);
      precision = std::max(p2 - s2, p1 - s1) + scale + 1;
      break;
    case kSqlMultiply:
      // The precision builds on the capped scale: (10,2) * (8,4) gives scale 6 and precision 6 + 4
      // + 8 + 1 = 19.
      scale = std::min(s1 + s2, kSqlMaxNumericScale);
      precision = scale + (p2 - s2) + (p1 - s1) + 1;
      break;
    case kSqlDivide:
      precision = kSqlMaxNumericPrecision;
      // The scale is what the maximum precision leaves after s2 + p1 - s1 digits. For (10,2) /
      // (8,4) that takes 4 + 10 - 2 = 12 digits.
      scale = s2 + p1 - s1 < 39 ? s1 - s2 - p1 + kSqlMaxNumericPrecision : 0;
      // A numeric keeps at most 16 digits after the point, as the product does.
      scale = std::min(scale, kSqlMaxNumericScale);
      break;
    default:
      break;
  }
  result->setPrecisionScale(std::min(precision, kSqlMaxNumericPrecision), scale);
}

namespace {

KvStatus CheckOperand(SqlStatementContext* ctx, int32_t type, std::initializer_list<int32_t> accepted,
                      const char* wanted) {
  if (std::find(accepted.begin(), accepted.end(), type) != accepted.end()) return STS_KORVANE_SUCCESS;
  const char* name = KvTypeToString(type);
  return sqlReportError(STS_KORVANE_INCOMPTYPE, sqlContextStatement(ctx), 2, name != nullptr ? name : "Unknown",
                        wanted);
}

}  // namespace

KvStatus sqlCheckIntegerOperand(SqlStatementContext* ctx, int32_t type) {
  return CheckOperand(ctx, type, {KV_BYTE, KV_SHORT, KV_INTEGER, KV_LONG}, "integer");
}

KvStatus sqlCheckStringOperand(SqlStatementContext* ctx, int32_t type) {
  return CheckOperand(ctx, type, {KV_TEXT, KV_CHAR, KV_STRING}, "string");
}

// A pair that does not compare is no error: the call succeeds with all_match 0, even if the
// lengths differ too.
KvStatus sqlCheckArgumentTypes(SqlStatementContext* ctx, const SqlTypeDesc* list, const int32_t* column_types,
                               int32_t count, int32_t* all_match) {
  *all_match = 0;
  const SqlTypeDesc* desc = list;
  for (int32_t column = 0; column < count; ++column, desc = desc->next) {
    if (desc == nullptr) break;
    // The first pair that does not compare ends the walk.
    if (!sqlTypesComparable(desc->type, column_types[column])) return STS_KORVANE_SUCCESS;
  }
  int32_t length = 0;
  for (const SqlTypeDesc* d = list; d != nullptr; d = d->next) ++length;
  // Reached only when every pair present compares. Two descriptors for three columns end the loop
  // early and fail here.
  if (length != count) return sqlReportError(STS_KORVANE_INVAL_NUM_COLS, sqlContextStatement(ctx), 0);
  *all_match = 1;
  return STS_KORVANE_SUCCESS;
}

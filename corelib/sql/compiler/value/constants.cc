// The constant chain of a plan: numbering of value registers and sharing of equal
// constants.
#include <cstring>

#include "kvsqlvalue/sqlvalue.h"

int sqlConstantAppend(SqlValue* value, SqlValue** chain, int first) {
  int number = first;
  SqlValue** link = chain;
  while (*link != nullptr) {
    link = &(*link)->next;
    ++number;
  }
  value->next = nullptr;
  value->registerNumber = number;
  *link = value;
  return number;
}

int sqlConstantAdd(SqlValue* value, SqlValue** chain) { return sqlConstantAppend(value, chain, 1); }

int sqlConstantFind(const SqlValue* value, const SqlValue* chain) {
  for (const SqlValue* cell = chain; cell != nullptr; cell = cell->next) {
    if (SqlValue::sameConstant(value, cell)) return cell->registerNumber;
  }
  return 0;
}

bool SqlValue::sameConstant(const SqlValue* a, const SqlValue* b) {
  if (!a->isConstant || !b->isConstant || a->kind() != b->kind()) return false;
  int order = 1;
  switch (a->kind()) {
    case sqltype::kString:
      // 'ab' and N'\u6261' are the same bytes, not the same text.
      return a->data != nullptr && b->data != nullptr && a->encoding == b->encoding &&
             sqlCompareBytes(a->data, a->byteLength, b->data, b->byteLength) == 0;
    case sqltype::kDouble:
      return a->payload.f64 == b->payload.f64;
    case sqltype::kTimestamp:
      // A date and a timestamp of the same moment print and cast differently.
      if ((a->declaredType == sqltype::kDate) != (b->declaredType == sqltype::kDate)) return false;
      kvs_time_compare(a->payload.timestamp, b->payload.timestamp, &order);
      return order == 0;
    case sqltype::kNumeric:
      return kvs_compare_numeric(&a->payload.numeric, &b->payload.numeric, &order) == KVS_NUM_OK &&
             order == 0;
    case sqltype::kLong:
      if ((a->declaredType == sqltype::kBoolean || b->declaredType == sqltype::kBoolean) &&
          a->declaredType != b->declaredType) {
        return false;
      }
      return a->payload.i64 == b->payload.i64;
    default:
      return false;
  }
}

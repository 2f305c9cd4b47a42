#include "kvsqlvalue/rowtests.h"

#include <cstring>

bool sqlIsListValue(const SqlValue* value) {
  return value != nullptr && (sqltype::IsList(value->workingType) || value->workingType == sqltype::kOidList);
}

SqlElementReader::~SqlElementReader() { detach(); }

void SqlElementReader::detach() {
  view_.data = nullptr;
  view_.strings = nullptr;
  view_.owned = false;
}

uint32_t SqlElementReader::count() const {
  if (list_ == nullptr) return 0;
  return list_->workingType == sqltype::kOidList ? list_->wireCount : list_->count;
}

const SqlValue* SqlElementReader::at(uint32_t i) {
  if (list_ == nullptr || i >= count()) return nullptr;
  detach();
  if (list_->workingType == sqltype::kOidList) {
    KvOid oid;
    memcpy(&oid, static_cast<const uint8_t*>(list_->data) + 4 * static_cast<size_t>(i), 4);
    view_.setOid(oid);
    return &view_;
  }
  view_.setNull();
  view_.declaredType = list_->declaredType;
  view_.workingType = list_->workingType;
  view_.data = list_->data;
  view_.strings = list_->strings;
  view_.count = list_->count;
  view_.byteLength = list_->byteLength;
  view_.encoding = list_->encoding;
  view_.splitRecords = list_->splitRecords;
  view_.cursor = i;
  if (view_.nextElement() == 0) view_.setNull();
  // A text element points into the list's data; the other elements are inline.
  if (view_.workingType != sqltype::kString) view_.data = nullptr;
  view_.strings = nullptr;
  return &view_;
}

namespace rowtests {

// `value` is NULL and `other` an ordinary value (not one of the test operands).
bool NullAgainstValue(const SqlValue* value, const SqlValue* other) {
  const int32_t kind = other->kind();
  return value->kind() == sqltype::kNull && kind != sqltype::kNullTest && kind != sqltype::kUnknown &&
         kind != sqltype::kMismatch;
}

}  // namespace rowtests

using rowtests::NullAgainstValue;

bool sqlRowComparison(int32_t comparison, const SqlValue* left, const SqlValue* right) {
  if (left == nullptr || right == nullptr) return false;
  if (comparison == kSqlRowIn || comparison == kSqlRowNotIn) {
    if (left->workingType == sqltype::kNull) return false;
    bool found = false;
    if (sqlIsListValue(right)) {
      SqlElementReader elements(right);
      for (uint32_t i = 0; i < elements.count() && !found; ++i) {
        found = SqlValue::equals(left, elements.at(i)) == 1;
      }
    } else {
      found = SqlValue::equals(left, right) == 1;
    }
    return found == (comparison == kSqlRowIn);
  }
  // A comparison with a NULL value never passes; only the IS [NOT] NULL and IS UNKNOWN
  // operands compare with it.
  if (NullAgainstValue(left, right) || NullAgainstValue(right, left)) return false;
  const int eq = SqlValue::equals(left, right);
  const int lt = SqlValue::isLess(left, right);
  switch (comparison) {
    case kSqlRowEqual:
      return eq == 1;
    case kSqlRowNotEqual:
      return eq == 2;
    case kSqlRowLess:
      return lt == 1;
    case kSqlRowLessEqual:
      return lt == 1 || eq == 1;
    case kSqlRowGreater:
      return lt == 2 && eq == 2;
    case kSqlRowGreaterEqual:
      return lt == 2;
    default:
      return false;
  }
}

int sqlOrderCompare(const SqlValue* first, const SqlValue* second) {
  switch (SqlValue::isLess(second, first)) {
    case 1:
      return 1;
    case 2:
      return SqlValue::equals(first, second) == 1 ? 0 : -1;
    default:
      return second->workingType == first->workingType ? 0 : (second->workingType < first->workingType ? 1 : -1);
  }
}

bool sqlRowPatternTest(bool like, const SqlValue* text, const SqlValue* pattern) {
  if (text == nullptr || pattern == nullptr || text->workingType != sqltype::kString ||
      pattern->workingType != sqltype::kString) {
    return false;
  }
  // The two are in one encoding (the compiler sees to it), though where the plan runs only
  // one of them may say so: a constant's image carries no encoding.
  const bool wide = text->encoding == sqltype::kEncodingUtf16 || pattern->encoding == sqltype::kEncodingUtf16;
  return sqlLikeMatches(text->textBytes(), text->byteLength, pattern->textBytes(), pattern->byteLength, wide) == like;
}

namespace {

// The sign of a double or integer changes, a numeric is multiplied by -1; anything else
// gives NULL. A negation that does not fit (the smallest LONG) overflows, as the
// subtraction from 0 does.
KvStatus Negate(SqlValue* result, const SqlValue* value) {
  if (value == nullptr) {
    result->setNull();
    return STS_KORVANE_SUCCESS;
  }
  const int32_t kind = value->kind();
  if (kind != sqltype::kDouble && kind != sqltype::kLong && kind != sqltype::kNumeric) {
    result->setNull();
    return STS_KORVANE_SUCCESS;
  }
  return SqlValue::negate(result, value);
}

// The right value as a double first; 0 or no value gives NULL. An interval is divided
// by an integer, and is an interval.
KvStatus Divide(SqlValue* result, const SqlValue* left, const SqlValue* right, SqlValueFault* fault) {
  if (left->workingType == sqltype::kInterval) {
    if (right->workingType != sqltype::kLong || right->getLong() == 0) {
      result->setNull();
      return STS_KORVANE_SUCCESS;
    }
    return SqlValue::arithmetic(result, left, right, *sqlArithmeticPrimitives(kSqlDivide), kSqlDivide);
  }
  SqlValue divisor;
  const KvStatus st = sqlCast(right, sqltype::kDouble, 0, 0, &divisor, fault);
  if (!KV_STS_SUCCESS(st)) return st;
  if (divisor.workingType != sqltype::kDouble || divisor.getDouble() == 0.0) {
    result->setNull();
    return STS_KORVANE_SUCCESS;
  }
  return SqlValue::arithmetic(result, left, &divisor, *sqlArithmeticPrimitives(kSqlDivide), kSqlDivide);
}

}  // namespace

KvStatus sqlArithmeticOperation(SqlValue* result, int32_t operation, const SqlValue* left, const SqlValue* right,
                                SqlValueFault* fault) {
  if (operation == kSqlNegate) return Negate(result, left);
  if (left == nullptr || right == nullptr) {
    result->setNull();
    return STS_KORVANE_SUCCESS;
  }
  if (operation == kSqlDivide) return Divide(result, left, right, fault);
  if (const SqlArithmeticPrimitives* p = sqlArithmeticPrimitives(operation)) {
    return SqlValue::arithmetic(result, left, right, *p, operation);
  }
  result->setNull();
  return STS_KORVANE_SUCCESS;
}

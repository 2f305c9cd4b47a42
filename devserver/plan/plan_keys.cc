// Key values of a plan's rows.
#include "plan_keys.h"

#include "kvsqlvalue/rowtests.h"
#include "kvsqlvalue/sqltypes.h"

namespace kvs {

// The key count set here fixes the layout that Grow, Keep and Compare index by, so it must not
// change while rows are held.
void RowKeys::Reset(size_t rows, size_t keys) {
  keys_ = keys;
  values_.assign(rows * keys, Value{});
  cells_.clear();
  next_free_ = false;
}

SqlValue* RowKeys::Next() {
  // A cell that Keep did not hold on to is given out again, so a million integer keys need one
  // cell between them.
  if (!next_free_) {
    cells_.emplace_back();
    next_free_ = true;
  }
  return &cells_.back();
}

// Next must come first, as the value is read from the last cell. With 3 keys a row, value 1 of row
// 2 goes to slot 2 * 3 + 1 = 7.
void RowKeys::Keep(size_t row, size_t k) {
  const SqlValue& cell = cells_.back();
  Value& value = values_[row * keys_ + k];
  value.declared = cell.declaredType;
  // A boolean compares with nothing, NULL by the cells' types and a float's equality at
  // float precision: those stay cells, as do the other types.
  if (cell.workingType == sqltype::kLong && cell.declaredType != sqltype::kBoolean) {
    value.kind = Value::Kind::kInteger;
    value.integer = cell.payload.i64;
  } else if (cell.workingType == sqltype::kDouble && cell.declaredType != sqltype::kFloat &&
             cell.declaredType != sqltype::kFloatList) {
    value.kind = Value::Kind::kDouble;
    value.real = cell.payload.f64;
  } else {
    value.kind = Value::Kind::kCell;
    value.cell = cells_.size() - 1;
    // The cell now belongs to this value, so the following Next must append another instead of
    // overwriting it.
    next_free_ = false;
  }
}

const SqlValue* RowKeys::AsCell(const Value& value, SqlValue* scratch) const {
  switch (value.kind) {
    case Value::Kind::kInteger:
      scratch->initLong(value.integer, value.declared);
      return scratch;
    case Value::Kind::kDouble:
      scratch->initDouble(value.real, value.declared);
      return scratch;
    case Value::Kind::kCell:
      return &cells_[value.cell];
    case Value::Kind::kNull:
      break;
  }
  // A value that was never kept compares as NULL.
  scratch->initNull();
  return scratch;
}

int RowKeys::CompareCells(const Value& x, const Value& y) const {
  SqlValue first, second;
  return sqlOrderCompare(AsCell(x, &first), AsCell(y, &second));
}

}  // namespace kvs

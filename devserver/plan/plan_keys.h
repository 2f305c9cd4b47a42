// The sort, grouping and DISTINCT keys of a plan's rows: each row's key values, kept
// compactly, compared as the SQL ordering compares their cells (sqlOrderCompare).
//
// A plan may order a million rows: an integer or double key value is kept in place (16
// bytes a value); any other value (texts, dates, numerics, NULL) as a cell of its own.
#ifndef KVS_PLAN_KEYS_H
#define KVS_PLAN_KEYS_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "kvsqlvalue/sqlvalue.h"

namespace kvs {

class RowKeys {
 public:
  // Room for `rows` rows of `keys` values each (all NULL).
  void Reset(size_t rows, size_t keys);
  // Room for at least `rows` rows, the rows added all NULL.
  void Grow(size_t rows) {
    if (values_.size() < rows * keys_) values_.resize(rows * keys_);
  }
  // The cell to read the next value into; Keep then takes what it holds as value `k` of
  // row `row` (a number copied out, any other value kept in the cell itself).
  SqlValue* Next();
  void Keep(size_t row, size_t k);
  // -1, 0 or 1: how value `k` of row `a` compares with that of row `b`, as sqlOrderCompare
  // compares their cells. (Run for every comparison of a sort: the numbers compare here.)
  int Compare(size_t a, size_t b, size_t k) const {
    const Value& x = values_[a * keys_ + k];
    const Value& y = values_[b * keys_ + k];
    // Numbers of one kind compare as sqlOrderCompare compares their cells: greater when
    // the second is less, else equal when they are equal, else less.
    if (x.kind == y.kind && x.kind == Value::Kind::kInteger) {
      return y.integer < x.integer ? 1 : (x.integer == y.integer ? 0 : -1);
    }
    if (x.kind == y.kind && x.kind == Value::Kind::kDouble) return y.real < x.real ? 1 : (x.real == y.real ? 0 : -1);
    return CompareCells(x, y);
  }
  // Whether value `k` of row `row` is an integer kept in place (in `*value`): such values
  // compare equal exactly when they are equal.
  bool Integer(size_t row, size_t k, int64_t* value) const {
    const Value& v = values_[row * keys_ + k];
    if (v.kind != Value::Kind::kInteger) return false;
    *value = v.integer;
    return true;
  }

 private:
  struct Value {
    enum class Kind : uint8_t { kNull, kInteger, kDouble, kCell };
    union {
      int64_t integer;
      double real;
      size_t cell;  // in cells_
    };
    int32_t declared = 0;  // the cell's declared type (integers and doubles)
    Kind kind = Kind::kNull;
  };
  // The value as a cell again, in `scratch` unless it is kept as one.
  const SqlValue* AsCell(const Value& value, SqlValue* scratch) const;
  // Compare for values other than two numbers of one kind.
  int CompareCells(const Value& x, const Value& y) const;

  std::vector<Value> values_;  // row after row, keys_ each
  size_t keys_ = 0;
  std::deque<SqlValue> cells_;  // the values kept as cells, then (when free) the next one
  bool next_free_ = false;      // the last cell is the one Next gave, not a kept value
};

}  // namespace kvs

#endif

// The key values a plan orders and groups rows by: every pair of kept values compares
// as sqlOrderCompare compares the cells they came from, numbers kept in place or not.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kvsqlvalue/rowtests.h"
#include "kvsqlvalue/sqltypes.h"
#include "plan_keys.h"

namespace plan_keys_test {

using Make = std::function<void(SqlValue*)>;

TEST(RowKeysTest, KeptValuesCompareAsTheirCells) {
  const std::vector<std::pair<std::string, Make>> cells = {
      {"NULL", [](SqlValue* v) { v->initNull(); }},
      {"integer -3", [](SqlValue* v) { v->initLong(-3, sqltype::kInteger); }},
      {"integer 7", [](SqlValue* v) { v->initLong(7, sqltype::kInteger); }},
      {"long 7", [](SqlValue* v) { v->initLong(7, sqltype::kLong); }},
      {"short 7", [](SqlValue* v) { v->initLong(7, sqltype::kShort); }},
      {"boolean 1", [](SqlValue* v) { v->initLong(1, sqltype::kBoolean); }},
      {"boolean 0", [](SqlValue* v) { v->initLong(0, sqltype::kBoolean); }},
      {"double 7", [](SqlValue* v) { v->initDouble(7, sqltype::kDouble); }},
      {"double 7.5", [](SqlValue* v) { v->initDouble(7.5, sqltype::kDouble); }},
      {"double NaN", [](SqlValue* v) { v->initDouble(std::nan(""), sqltype::kDouble); }},
      // Equal to a float's rounding of itself, and so to float 1.0 at float precision.
      {"float 1", [](SqlValue* v) { v->initDouble(1.0, sqltype::kFloat); }},
      {"float 1+", [](SqlValue* v) { v->initDouble(1.0 + 1e-12, sqltype::kFloat); }},
      {"string ab", [](SqlValue* v) { ASSERT_EQ(v->initString("ab", 2, sqltype::kString), STS_KORVANE_SUCCESS); }},
      {"string b", [](SqlValue* v) { ASSERT_EQ(v->initString("b", 1, sqltype::kString), STS_KORVANE_SUCCESS); }},
  };
  kvs::RowKeys keys;
  keys.Reset(cells.size(), 1);
  std::vector<std::unique_ptr<SqlValue>> originals;
  for (size_t row = 0; row < cells.size(); ++row) {
    cells[row].second(keys.Next());
    keys.Keep(row, 0);
    originals.push_back(std::make_unique<SqlValue>());
    cells[row].second(originals.back().get());
  }
  for (size_t a = 0; a < cells.size(); ++a) {
    for (size_t b = 0; b < cells.size(); ++b) {
      EXPECT_EQ(keys.Compare(a, b, 0), sqlOrderCompare(originals[a].get(), originals[b].get()))
          << cells[a].first << " against " << cells[b].first;
    }
  }
  int64_t integer = 0;
  EXPECT_TRUE(keys.Integer(2, 0, &integer));
  EXPECT_EQ(integer, 7);
  EXPECT_FALSE(keys.Integer(5, 0, &integer));  // a boolean is kept as its cell
  EXPECT_FALSE(keys.Integer(0, 0, &integer));
}

}  // namespace plan_keys_test

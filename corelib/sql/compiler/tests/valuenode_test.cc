// Parse-tree constants as value cells, and constants converted in place for the type
// they are used as.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "kvsql/valuenode.h"
#include "kvsqlvalue/sqlwire.h"
#include "sql_test_support.h"

namespace {

class ValueNodeTest : public kvsqltest::StatementFixture {
 protected:
  SqlNode* Typed(int32_t type) {
    SqlNode* node = sqlNewTypedConstant(ctx_, type, 0, 0);
    node->constant.value.integer = 0x1A2B;
    return node;
  }
};

TEST_F(ValueNodeTest, ConstantsBecomeCellsOfTheirWorkingType) {
  // An integer literal is a long however small, so that arithmetic with it is long too.
  for (const int64_t value : {int64_t{5}, int64_t{2147483647}, int64_t{-2147483647}, int64_t{2147483648LL},
                              int64_t{-2147483648LL}}) {
    std::unique_ptr<SqlValue> cell(sqlValueFromNode(sqlNewLongConstant(ctx_, value)));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->payload.i64, value);
    EXPECT_EQ(cell->declaredType, KV_LONG) << value;
  }

  std::unique_ptr<SqlValue> text(sqlValueFromNode(sqlNewStringConstant(ctx_, "abc", 3, 1)));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->workingType, KV_STRING);
  EXPECT_EQ(text->byteLength, 3u);
  EXPECT_EQ(memcmp(text->data, "abc", 3), 0);

  std::unique_ptr<SqlValue> real(sqlValueFromNode(sqlNewDoubleConstant(ctx_, 2.5)));
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(real->workingType, KV_DOUBLE);
  EXPECT_EQ(real->payload.f64, 2.5);

  // A named class or relationship is an object cell naming it, and its image carries the
  // identifier to the server (not object 0).
  std::unique_ptr<SqlValue> named(sqlValueFromNode(Typed(kSqlClassReference)));
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->object, 0x1A2Bu);
  uint8_t image[kSqlValueImageSize] = {};
  ASSERT_NE(named->marshal(SqlWireOut{image, image + sizeof image, false}, image), nullptr);
  uint32_t sent = 0;
  memcpy(&sent, image, sizeof sent);
  EXPECT_EQ(sent, 0x1A2Bu);

  for (int32_t type : {int32_t{KV_NULL}, int32_t{kSqlIsNullOperand}, int32_t{kSqlUnknownTruth}}) {
    std::unique_ptr<SqlValue> cell(sqlValueFromNode(Typed(type)));
    ASSERT_NE(cell, nullptr) << type;
    EXPECT_EQ(cell->workingType, type) << "keeps its own kind of null";
  }
  // No value for other types and for nodes that are no constants.
  EXPECT_EQ(sqlValueFromNode(Typed(2)), nullptr);
  EXPECT_EQ(sqlValueFromNode(nullptr), nullptr);
  SqlNode* operation = sqlNewBinaryOperator(ctx_, sqlNewLongConstant(ctx_, 1), kSqlAdd, sqlNewLongConstant(ctx_, 2));
  EXPECT_EQ(sqlValueFromNode(operation), nullptr);
}

TEST_F(ValueNodeTest, NumbersConvertInPlaceAndFailuresLeaveTheNode) {
  SqlNode* integer = sqlNewLongConstant(ctx_, 3);
  ASSERT_EQ(sqlConvertConstant(ctx_, integer, KV_DOUBLE, 0, 0), STS_KORVANE_SUCCESS);
  EXPECT_EQ(integer->constant.type, KV_DOUBLE);
  EXPECT_EQ(integer->constant.value.real, 3.0);

  SqlNode* real = sqlNewDoubleConstant(ctx_, 2.5);
  ASSERT_EQ(sqlConvertConstant(ctx_, real, KV_NUMERIC, 10, 2), STS_KORVANE_SUCCESS);
  EXPECT_EQ(real->constant.type, KV_NUMERIC);
  std::unique_ptr<SqlValue> back(sqlValueFromNode(real));
  ASSERT_NE(back, nullptr);
  std::unique_ptr<SqlValue> as_double(new SqlValue());
  ASSERT_EQ(sqlCast(back.get(), KV_DOUBLE, 0, 0, as_double.get()), STS_KORVANE_SUCCESS);
  EXPECT_EQ(as_double->payload.f64, 2.5);

  SqlNode* large = sqlNewLongConstant(ctx_, 123456);
  EXPECT_NE(sqlConvertConstant(ctx_, large, KV_NUMERIC, 3, 0), STS_KORVANE_SUCCESS);
  EXPECT_EQ(large->constant.type, KV_LONG);
  EXPECT_EQ(large->constant.value.integer, 123456);

  // Other constants stay as they are.
  SqlNode* text = sqlNewStringConstant(ctx_, "7", 1, 1);
  EXPECT_EQ(sqlConvertConstant(ctx_, text, KV_DOUBLE, 0, 0), STS_KORVANE_SUCCESS);
  EXPECT_EQ(text->constant.type, KV_STRING);
}

}  // namespace

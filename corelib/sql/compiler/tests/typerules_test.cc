// Type rules, integer constants, statement errors and method signatures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvobjects/valuetype.h"
#include "kvsql/constants.h"
#include "kvsql/schemalookups.h"
#include "kvsql/sqlerrors.h"
#include "kvsql/sqltypes.h"
#include "sql_test_support.h"

namespace {

// The rules are constant expressions.
static_assert(sqlTypesComparable(KV_STRING, KV_NULL) && !sqlTypesComparable(KV_NULL, KV_STRING));
// Checked when the file is compiled, so a change to these results stops the build before a test
// runs.
static_assert(sqlNormalizeType(KV_SHORT) == KV_LONG && sqlListTypeOf(KV_CHAR) == KV_LONG_LIST);

TEST(SqlTypeRules, Comparability) {
  // The order of the two types matters: 82 on the left of KV_STRING is comparable, KV_STRING on
  // the left of 82 is not. A new rule therefore needs a row for each direction.
  const struct {
    int32_t left;
    int32_t right;
    bool comparable;
  } cases[] = {
      {KV_CHAR, KV_STRING, true},      {KV_STRING, KV_CHAR, true},       {KV_TEXT, KV_STRING, true},
      {KV_INTEGER, KV_DOUBLE, true},   {KV_NUMERIC, KV_BYTE, true},      {KV_DATE, KV_TIMESTAMP, true},
      {KV_STRING, KV_STRING_LIST, false}, {KV_INTEGER, KV_STRING, false}, {KV_AUDIO, KV_BYTES, true},
      {kSqlClassReference, kSqlOidList, true}, {KV_OID, kSqlOidList, false},
      // NULL on the right compares with anything, on the left with nothing else.
      {KV_TIMESTAMP, KV_NULL, true},   {KV_NULL, KV_TIMESTAMP, false},   {KV_NULL, KV_NULL, true},
      // An untyped left side and the engine's codes from 82 on compare with anything.
      {kSqlNoTypeYet, KV_STRING, true}, {82, KV_STRING, true},           {KV_STRING, 82, false},
  };
  for (const auto& c : cases) EXPECT_EQ(sqlTypesComparable(c.left, c.right), c.comparable) << c.left << " " << c.right;
}

TEST(SqlTypeRules, ListFlagsAgreeWithTheValueTypesAndSizesFollowThem) {
  // The result of KvValueTypeOf is used without a null check, so each code from 1 to 61 must have
  // a value type.
  for (int32_t code = 1; code <= 61; ++code) {
    EXPECT_EQ(sqlTypeIsList(code), KvValueTypeOf(code)->list() != 0) << code;
  }
  // Despite its name, this type is not a list to sqlTypeIsList.
  EXPECT_FALSE(sqlTypeIsList(kSqlOidList));
  const struct {
    int32_t code;
    int32_t size;
  } sizes[] = {{KV_OID, 4}, {KV_DATE, 16}, {KV_TIMESTAMP_LIST, 16}, {KV_INTERVAL, 20}, {KV_NUMERIC, 24},
               {KV_INTEGER, 4}, {KV_LONG, 8}, {KV_DOUBLE, 8}, {kSqlClassReference, 0}};
  for (const auto& s : sizes) EXPECT_EQ(sqlTypeValueSize(s.code), s.size) << s.code;
}

TEST(SqlTypeRules, ArithmeticResultsAndNumericPrecision) {
  // The function gets no operator, so the result follows from the two types alone. KV_NULL as
  // result means that the pair has no arithmetic, as with a date and an integer.
  EXPECT_EQ(sqlArithmeticResultType(KV_DATE, KV_TIMESTAMP), KV_INTERVAL);
  EXPECT_EQ(sqlArithmeticResultType(KV_TIMESTAMP, KV_INTERVAL), KV_TIMESTAMP);
  EXPECT_EQ(sqlArithmeticResultType(KV_DATE, KV_INTEGER), KV_NULL);
  EXPECT_EQ(sqlArithmeticResultType(KV_INTEGER, KV_FLOAT), KV_DOUBLE);
  EXPECT_EQ(sqlArithmeticResultType(KV_SHORT, KV_BYTE), KV_INTEGER);
  EXPECT_EQ(sqlArithmeticResultType(KV_STRING, KV_BYTE), KV_NULL);

  SqlTypeDesc a{};
  SqlTypeDesc b{};
  SqlTypeDesc integer{};
  a.type = b.type = KV_NUMERIC;
  a.setPrecisionScale(10, 2);
  b.setPrecisionScale(8, 4);
  integer.type = KV_INTEGER;
  // Sums keep the larger whole part and the larger scale, plus one digit for a carry: (10,2) and
  // (8,4) give 8 + 4 + 1 = 13 digits, scale 4. Products add both: 10 + 8 + 1 = 19 digits, scale 2
  // + 4 = 6. With an integer on the left, the difference has 19 + 4 + 1 = 24 digits.
  const struct {
    const SqlTypeDesc* left;
    const SqlTypeDesc* right;
    int32_t op;
    int32_t precision;
    int32_t scale;
  } cases[] = {
      {&a, &b, kSqlAdd, 13, 4},
      {&a, &b, kSqlMultiply, 19, 6},
      // 2 - 4 - 10 + 38 = 26 digits after the point: held at 16, as a product is.
      {&a, &b, kSqlDivide, 38, 16},
      // A non-numeric side counts as 19 digits without fraction.
      {&integer, &b, kSqlSubtract, 24, 4},
      {&integer, &integer, kSqlAdd, 0, 0},
  };
  for (const auto& c : cases) {
    // Zeroed for each row, because the pair of two integers expects precision and scale 0 and must
    // not see the values of the row before.
    SqlTypeDesc result{};
    sqlNumericResultPrecision(c.left, c.right, c.op, &result);
    if (c.left->type == KV_NUMERIC || c.right->type == KV_NUMERIC) EXPECT_EQ(result.type, KV_NUMERIC);
    EXPECT_EQ(result.precision(), c.precision) << c.op;
    EXPECT_EQ(result.scale(), c.scale) << c.op;
  }
  // Unlimited, this product would need 38 + 38 + 1 = 77 digits with scale 32; it is held at 38 and
  // 16.
  a.setPrecisionScale(38, 16);
  b.setPrecisionScale(38, 16);
  SqlTypeDesc product{};
  sqlNumericResultPrecision(&a, &b, kSqlMultiply, &product);
  EXPECT_EQ(product.precision(), 38);
  EXPECT_EQ(product.scale(), 16);
}

using StatementErrorsTest = kvsqltest::StatementFixture;

TEST_F(StatementErrorsTest, TheFirstReportStays) {
  // Set beforehand so that the check below can show that a report clears this text.
  record_->SetInfoText(14, "CLASS");
  // The status passed in is also the return value, so a caller can report and return in one
  // statement, as Mixed does in textencodings.cc. The 2 is the number of message arguments that
  // follow.
  EXPECT_EQ(sqlReportError(STS_KORVANE_INCOMPTYPE, record_, 2, "KV_STRING", "integer"), STS_KORVANE_INCOMPTYPE);
  EXPECT_EQ(sqlStatementType(record_), kSqlTypeFailed);
  EXPECT_EQ(record_->InfoText(14), nullptr);
  // Kept as a copy, since the calls below could change the text behind KvError.
  const std::string first = KvError();
  EXPECT_EQ(first, "KORVANE-E-INCOMPTYPE, Type KV_STRING is incompatible with integer");
  sqlReportError(STS_KORVANE_SYNTAX_ERROR, record_, 0);
  sqlFailStatement(STS_KORVANE_STMT_TOO_COMPLEX, record_);
  EXPECT_EQ(std::string(KvError()), first);
  // Unlike the two calls before it, this one replaces the text of a statement that has already
  // failed.
  sqlForceError(STS_KORVANE_SYNTAX_ERROR, record_);
  EXPECT_STREQ(KvError(), "KORVANE-E-SYNTAX_ERROR, KORVANE SQL syntax error");
}

TEST_F(StatementErrorsTest, AFailureOfTheInterfaceKeepsItsTextUnlessTheTextIsTheCompilers) {
  KvSetError(STS_KORVANE_NOSUCHCLASS);
  const std::string interface_text = KvError();
  sqlFailStatement(STS_KORVANE_NOSUCHCLASS, record_);
  EXPECT_EQ(sqlStatementType(record_), kSqlTypeFailed);
  EXPECT_EQ(std::string(KvError()), interface_text);
  // Takes the statement out of its failed state; otherwise the next failure would leave the first
  // text standing.
  sqlSetStatementType(record_, kSqlTypeSelect);
  sqlFailStatement(STS_KORVANE_INVALDATAACCESSMODE, record_);
  EXPECT_STREQ(KvError(), "KORVANE-E-INVALDATAACCESSMODE, Invalid data access mode");
}

TEST_F(StatementErrorsTest, IntegerConstants) {
  // Decimal texts may use the full 64-bit range: INT64_MIN passes, one above INT64_MAX does not,
  // and leading zeros do not count towards the length. Hexadecimal texts stop at 31 bits:
  // 0X7FFFFFFF passes, 0X80000000 is an invalid value. A null text succeeds with 0.
  const struct {
    const char* text;
    KvStatus status;
    int64_t value;
  } cases[] = {
      {nullptr, STS_KORVANE_SUCCESS, 0},
      {"9223372036854775807", STS_KORVANE_SUCCESS, INT64_MAX},
      {"-9223372036854775808", STS_KORVANE_SUCCESS, INT64_MIN},
      {"0000000000000000000000042", STS_KORVANE_SUCCESS, 42},
      {"9223372036854775808", STS_KORVANE_CONSTANT_TOO_LONG, 0},
      {"12345678901234567890", STS_KORVANE_CONSTANT_TOO_LONG, 0},
      {"0X7FFFFFFF", STS_KORVANE_SUCCESS, 2147483647},
      {"0x1a", STS_KORVANE_SUCCESS, 26},
      {"0X80000000", STS_KORVANE_INVALID_NUM_VALUE, 0},
      {"0X", STS_KORVANE_INVALID_NUM_VALUE, 0},
  };
  for (const auto& c : cases) {
    // Clears the failure of the previous row, which would otherwise make sqlStatementFailed true
    // for a good constant.
    sqlSetStatementType(record_, kSqlTypeSelect);
    // Starts at -1 so that the rows expecting 0 show that the parser really stored it.
    int64_t value = -1;
    EXPECT_EQ(sqlParseIntegerConstant(ctx_, c.text, &value), c.status) << (c.text ? c.text : "null");
    if (c.status == STS_KORVANE_SUCCESS) EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(sqlStatementFailed(record_), c.status != STS_KORVANE_SUCCESS) << (c.text ? c.text : "null");
  }
  // This parser takes no statement context and answers with an outcome code, 0 for success. It
  // tells malformed text, such as two signs or a blank between digits, from a well-formed number
  // too large for 64 bits.
  const struct {
    const char* text;
    int outcome;
  } decimal[] = {{"", kSqlNumberInvalid},   {"12a", kSqlNumberInvalid}, {"+-5", kSqlNumberInvalid},
                 {"0 5", kSqlNumberInvalid}, {"-0", 0},                 {"0", 0},
                 {"-12", 0},                 {"99999999999999999999", kSqlNumberOutOfRange}};
  for (const auto& d : decimal) {
    int64_t value = 0;
    EXPECT_EQ(sqlParseDecimalInt64(d.text, &value), d.outcome) << d.text;
  }
}

TEST(SqlMethodSignature, DecodesEachEntryWithinTheBytes) {
  // Two parameters and a TABLE return of two columns, stepped over whole:
  //   count 2 | TABLE(INTEGER, STRING utf-16) 0 | object of class 0x1A2B, mode 1 |
  //   STRING utf-8, mode 1
  const std::vector<uint8_t> signature = {2, 1, 73, 2, 1, 46, 1, 14, 9, 0,      2,  '1', 'A',
                                          '2', 'b', 0, 1, 1, 14, 5,  1, 0x55};
  SqlParamInfo info{};
  int32_t mode = -1;
  // The length leaves out the final 0x55, which belongs to no entry, so decoding must succeed
  // without it. Index 0 is the return value, and the parameters follow from 1.
  ASSERT_EQ(sqlDecodeMethodSignature(&info, &mode, signature.data(), signature.size() - 1, 0), STS_KORVANE_SUCCESS);
  EXPECT_EQ(info.type, kSqlTable);
  EXPECT_EQ(mode, 0);
  ASSERT_EQ(sqlDecodeMethodSignature(&info, &mode, signature.data(), signature.size() - 1, 1), STS_KORVANE_SUCCESS);
  EXPECT_EQ(info.type, KV_OID);
  // The id is hexadecimal text in either letter case, ended by a zero byte: "1A2b" is 4096 + 2560
  // + 32 + 11 = 6699.
  EXPECT_EQ(info.class_id, 6699u);
  EXPECT_EQ(mode, 1);
  ASSERT_EQ(sqlDecodeMethodSignature(&info, &mode, signature.data(), signature.size() - 1, 2), STS_KORVANE_SUCCESS);
  EXPECT_EQ(info.type, KV_STRING);
  EXPECT_EQ(info.encoding, 5);
  // The same info held 6699 from the call before, so decoding must reset the fields that an entry
  // does not set.
  EXPECT_EQ(info.class_id, 0u);

  // With two parameters the last valid index is 2.
  EXPECT_EQ(sqlDecodeMethodSignature(&info, &mode, signature.data(), signature.size() - 1, 3), STS_KORVANE_INVALARG);
  EXPECT_EQ(sqlDecodeMethodSignature(nullptr, &mode, signature.data(), signature.size(), 0), STS_KORVANE_NULLPOINTER);
  // The null pointer is reported ahead of the zero length, which alone would be an invalid
  // argument.
  EXPECT_EQ(sqlDecodeMethodSignature(&info, &mode, nullptr, 0, 0), STS_KORVANE_NULLPOINTER);
  // A signature cut anywhere inside the entries read is refused, never read past.
  for (size_t cut = 1; cut < signature.size() - 2; ++cut) {
    // Copies just the first cut bytes instead of passing a smaller length over the whole array, so
    // that a read past the end leaves the vector's own data. The longest cut, 19, ends just before
    // the encoding byte 5.
    const std::vector<uint8_t> shorter(signature.begin(), signature.begin() + static_cast<long>(cut));
    EXPECT_EQ(sqlDecodeMethodSignature(&info, &mode, shorter.data(), shorter.size(), 2), STS_KORVANE_INVALARG) << cut;
  }
  // A class id text without its end, or with a character that is no digit.
  const std::vector<uint8_t> unended = {1, 1, 46, 0, 2, '1', '2', '3', '4', '5', '6', '7', '8', '9', 0, 1};
  // Nine digits stand before the zero byte. The entry is refused, not shortened to the digits that
  // fit.
  EXPECT_EQ(sqlDecodeMethodSignature(&info, &mode, unended.data(), unended.size(), 1), STS_KORVANE_INVALARG);
  const std::vector<uint8_t> bad_digit = {1, 1, 46, 0, 2, '1', 'g', 0, 1};
  // The 'g' makes the whole id invalid; decoding does not stop there and accept the 1 before it.
  EXPECT_EQ(sqlDecodeMethodSignature(&info, &mode, bad_digit.data(), bad_digit.size(), 1), STS_KORVANE_INVALARG);
}

}  // namespace

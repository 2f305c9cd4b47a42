// The SQL natives of KvSQLNative over what the development server answers to real
// statements: the rows of a SELECT of every value type through getRowValue, the typed
// getters and getRowListElements, a row of nulls, the end of the rows; the parameters of a
// CALL (its result, and what an unhandled SIGNAL leaves); statements that fail.
#include <charconv>
#include <iterator>
#include <string>

#include "java_fixture.h"

namespace kvjtest {
namespace {

// One column of the SELECT: its attribute, the type its rows carry, what getRowValue gives
// (as Java prints it) and the typed getter that reads it (null: none).
struct Column {
  const char* name;
  KvType type;
  const char* shown;
  const char* getter;
};

const Column kColumns[] = {
    {"i", KV_INTEGER, "1", "getIntegerRowValue"},
    {"s", KV_SHORT, "-7", "getShortRowValue"},
    {"b", KV_BYTE, "-2", "getByteRowValue"},
    {"ch", KV_CHAR, "A", "getCharRowValue"},
    {"flag", KV_BOOLEAN, "true", "getBooleanRowValue"},
    {"f", KV_FLOAT, "1.5", "getFloatRowValue"},
    {"d", KV_DOUBLE, "2.25", "getDoubleRowValue"},
    {"l", KV_LONG, "1099511627776", "getLongRowValue"},
    {"name", KV_STRING, "Ada", nullptr},
    {"txt", KV_TEXT, "long text", nullptr},
    {"born", KV_DATE, "[2024, 2, 29, 0, 0, 0, 0]", "getTimestampRowValue"},
    {"seen", KV_TIMESTAMP, "[2024, 2, 29, 13, 45, 7, 123]", "getTimestampRowValue"},
    // Intervals are milliseconds.
    {"span", KV_INTERVAL, "90061001", "getLongRowValue"},
    {"price", KV_NUMERIC, "-12.50", nullptr},
    {"bytes", KV_BYTES, "[0, -1, 65]", nullptr},
};

class SqlResultsTest : public JavaSqlTest {
 protected:
  // Runs the statement through the natives on the test's statement; its status.
  KvStatus Exec(const std::string& text) {
    if (stmt_ == 0) {
      stmt_ = sql().Call<jint>("allocStmt", c_);
      EXPECT_FALSE(sql().thrown()) << Thrown();
    }
    const auto status = static_cast<KvStatus>(sql().Call<jint>("execDirect", c_, stmt_, S(text.c_str())));
    EXPECT_FALSE(sql().thrown()) << text << ": " << Thrown();
    return status;
  }
  ::testing::AssertionResult Runs(const std::string& text) {
    const KvStatus status = Exec(text);
    if (status == kSuccess) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << text << ": 0x" << std::hex << status << " " << ErrorText();
  }
  std::string ErrorText() { return kv().Text(kv().Call<jobject>("error", c_)); }
  static std::string Thrown() { return sql().thrown() ? sql().thrown()->message : ""; }
  // The last SQL native threw KvSQLException with this status and message.
  static void ExpectThrown(KvStatus status, const std::string& message) {
    ASSERT_TRUE(sql().thrown()) << "nothing thrown";
    EXPECT_EQ(sql().thrown()->class_name, kSqlException);
    EXPECT_EQ(static_cast<KvStatus>(sql().thrown()->status.value_or(0)), status);
    EXPECT_EQ(sql().thrown()->message, message);
  }

  // The value of the typed getter `getter` on column `col` of the current row, as Java prints it.
  std::string Typed(const char* getter, jint rows, jint col) {
    const std::string name = getter;
    if (name == "getIntegerRowValue") return std::to_string(sql().Call<jint>(getter, c_, rows, col));
    if (name == "getShortRowValue") return std::to_string(sql().Call<jshort>(getter, c_, rows, col));
    if (name == "getByteRowValue") return std::to_string(sql().Call<jbyte>(getter, c_, rows, col));
    if (name == "getLongRowValue") return std::to_string(sql().Call<jlong>(getter, c_, rows, col));
    if (name == "getBooleanRowValue") return sql().Call<jboolean>(getter, c_, rows, col) ? "true" : "false";
    if (name == "getCharRowValue") return std::string(1, static_cast<char>(sql().Call<jchar>(getter, c_, rows, col)));
    char text[32] = {};
    if (name == "getFloatRowValue") {
      std::to_chars(text, text + sizeof text, sql().Call<jfloat>(getter, c_, rows, col));
      return text;
    }
    if (name == "getDoubleRowValue") {
      std::to_chars(text, text + sizeof text, sql().Call<jdouble>(getter, c_, rows, col));
      return text;
    }
    return JavaText(sql().Call<jobject>(getter, c_, rows, col));
  }

  // Two committed Items (once for the suite's server): i = 1 with a value in every column of
  // kColumns, i = 2 with only i.
  void WriteItems() {
    if (written_) return;
    ASSERT_EQ(KvCtxStartTransaction(ctx_, 0), kSuccess) << KvError();
    KvOid full = 0, bare = 0;
    ASSERT_EQ(KvCtxCreateObject(ctx_, &full, "Item"), kSuccess) << KvError();
    ASSERT_EQ(KvCtxCreateObject(ctx_, &bare, "Item"), kSuccess) << KvError();
    int32_t one = 1, two = 2, yes = 1;
    int16_t s = -7;
    int8_t b = -2;
    char ch = 'A';
    float f = 1.5f;
    double d = 2.25;
    int64_t l = int64_t{1} << 40;
    char name[] = "Ada", txt[] = "long text";
    KvTimestamp born = Date(2024, 2, 29);
    KvTimestamp seen{2024, 2, 29, 13, 45, 7, 123000};
    KvInterval span{1, 1, 1, 1, 1, 1000};
    KvNumeric price{};
    ASSERT_EQ(KvNumericBuild(&price, "-12.50", 19, 2), kSuccess) << KvError();
    int32_t ints[] = {5, 6, 7}, flags[] = {1, 0, 1};
    int16_t shorts[] = {-1, 2};
    double doubles[] = {1.25, -3};
    int64_t longs[] = {-9000000000};
    KvTimestamp dates[] = {Date(2024, 1, 2), Date(1999, 12, 31)};
    uint8_t bytes[] = {0, 0xFF, 65};
    const struct {
      KvOid obj;
      const char* att;
      KvType type;
      void* value;
      KvSize count;  // 0: a single value
    } values[] = {
        {full, "i", KV_INTEGER, &one, 0},          {bare, "i", KV_INTEGER, &two, 0},
        {full, "s", KV_SHORT, &s, 0},              {full, "b", KV_BYTE, &b, 0},
        {full, "ch", KV_CHAR, &ch, 0},             {full, "flag", KV_BOOLEAN, &yes, 0},
        {full, "f", KV_FLOAT, &f, 0},              {full, "d", KV_DOUBLE, &d, 0},
        {full, "l", KV_LONG, &l, 0},               {full, "name", KV_STRING, name, 0},
        {full, "txt", KV_TEXT, txt, 0},            {full, "born", KV_DATE, &born, 0},
        {full, "seen", KV_TIMESTAMP, &seen, 0},    {full, "span", KV_INTERVAL, &span, 0},
        {full, "price", KV_NUMERIC, &price, 0},    {full, "ints", KV_INTEGER_LIST, ints, 3},
        {full, "shorts", KV_SHORT_LIST, shorts, 2}, {full, "doubles", KV_DOUBLE_LIST, doubles, 2},
        {full, "longs", KV_LONG_LIST, longs, 1},   {full, "flags", KV_BOOLEAN_LIST, flags, 3},
        {full, "dates", KV_DATE_LIST, dates, 2},   {full, "bytes", KV_BYTES, bytes, 3},
    };
    for (const auto& v : values) {
      const KvStatus set = v.count == 0 ? KvCtxSetValue(ctx_, v.obj, v.att, v.type, v.value, 0)
                                        : KvCtxSetValue(ctx_, v.obj, v.att, v.type, v.value, 1, v.count);
      ASSERT_EQ(set, kSuccess) << v.att << ": " << KvError();
    }
    ASSERT_EQ(KvCtxCommitTransaction(ctx_, nullptr, nullptr), kSuccess) << KvError();
    written_ = true;
  }

  static inline bool written_ = false;
};

TEST_F(SqlResultsTest, RowsOfEveryValueTypeThenTheirEnd) {
  WriteItems();
  if (HasFatalFailure()) return;
  // The names quoted: BYTES is a word of the language.
  std::string select = "SELECT ";
  for (const Column& c : kColumns) select += std::string(&c == kColumns ? "\"" : ", \"") + c.name + "\"";
  select += " FROM Item WHERE i > 0 ORDER BY i";
  ASSERT_TRUE(Runs(select));
  const jint columns = static_cast<jint>(std::size(kColumns));
  EXPECT_EQ(sql().Call<jint>("numResultCols", c_, stmt_), columns);
  for (jint col = 1; col <= columns; ++col) {
    const Column& c = kColumns[col - 1];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kv().Text(sql().Call<jobject>("getColumnName", c_, stmt_, col)), c.name);
    EXPECT_EQ(sql().Call<jint>("getColumnType", c_, stmt_, col), c.type);
  }

  const jint rows = sql().Call<jint>("openStream", c_, stmt_);
  ASSERT_FALSE(sql().thrown()) << Thrown();
  // The first row: each value whole, through every native that reads it.
  ASSERT_TRUE(sql().Call<jboolean>("next", c_, rows)) << Thrown();
  for (jint col = 1; col <= columns; ++col) {
    const Column& c = kColumns[col - 1];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sql().Call<jint>("getRowType", c_, rows, col), c.type);
    EXPECT_EQ(JavaText(sql().Call<jobject>("getRowValue", c_, rows, col)), c.shown);
    if (c.getter != nullptr) {
      EXPECT_EQ(Typed(c.getter, rows, col), c.shown);
    }
    EXPECT_FALSE(sql().thrown()) << Thrown();
  }
  // The second row holds nulls: null as an object, refused by the typed getters (the
  // timestamp getter answers null).
  ASSERT_TRUE(sql().Call<jboolean>("next", c_, rows)) << Thrown();
  EXPECT_EQ(sql().Call<jint>("getIntegerRowValue", c_, rows, 1), 2);
  for (jint col = 2; col <= columns; ++col) {
    const Column& c = kColumns[col - 1];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JavaText(sql().Call<jobject>("getRowValue", c_, rows, col)), "null");
    EXPECT_FALSE(sql().thrown()) << Thrown();
    if (c.getter == nullptr) continue;
    const std::string got = Typed(c.getter, rows, col);
    if (std::string(c.getter) == "getTimestampRowValue") {
      EXPECT_EQ(got, "null");
      EXPECT_FALSE(sql().thrown()) << Thrown();
    } else {
      ExpectThrown(STS_KORVANE_NOVALUE, "null value");
    }
  }
  // Past the last row: false, nothing thrown, and so again.
  for (int again = 0; again < 2; ++again) {
    EXPECT_FALSE(sql().Call<jboolean>("next", c_, rows));
    EXPECT_FALSE(sql().thrown()) << Thrown();
  }
  kv().Call<void>("closeStream", c_, rows);
}

TEST_F(SqlResultsTest, ParametersOfACall) {
  ASSERT_TRUE(Runs("CREATE STATIC METHOD twice(v INTEGER) RETURNS INTEGER FOR Item BEGIN RETURN v * 2; END"));
  ASSERT_TRUE(Runs("CREATE STATIC METHOD refuse(v INTEGER) RETURNS INTEGER FOR Item BEGIN DECLARE nope CONDITION; "
                   "SIGNAL nope SET MESSAGE_TEXT = 'no luck today'; RETURN v; END"));
  ASSERT_TRUE(Runs("COMMIT"));

  // The result is parameter 0, a scalar.
  ASSERT_TRUE(Runs("CALL Item::twice(21)"));
  EXPECT_EQ(sql().Call<jint>("getParamType", c_, stmt_, 0), KV_INTEGER);
  EXPECT_EQ(JavaText(sql().Call<jobject>("getParamValue", c_, stmt_, 0)), "42");
  EXPECT_EQ(JavaText(sql().Call<jobject>("getParamDimensions", c_, stmt_, 0)), "[]");
  EXPECT_FALSE(sql().thrown()) << Thrown();
  // A parameter the call does not have.
  sql().Call<jobject>("getParamValue", c_, stmt_, 5);
  ASSERT_TRUE(sql().thrown());
  EXPECT_EQ(sql().thrown()->class_name, kSqlException);
  EXPECT_EQ(static_cast<KvStatus>(sql().thrown()->status.value_or(0)), STS_KORVANE_INVALARG);
  ASSERT_TRUE(Runs("ROLLBACK"));

  // An unhandled SIGNAL is the statement's status, not an exception; its condition's name
  // and message are the parameters -2 and -4.
  EXPECT_EQ(Exec("CALL Item::refuse(1)"), STS_KORVANE_USER_EXCEPTION);
  EXPECT_NE(ErrorText().find("no luck today"), std::string::npos) << ErrorText();
  EXPECT_EQ(JavaText(sql().Call<jobject>("getParamValue", c_, stmt_, -4)), "no luck today");
  EXPECT_EQ(sql().Call<jint>("getParamType", c_, stmt_, -2), KV_STRING);
  EXPECT_EQ(JavaText(sql().Call<jobject>("getParamValue", c_, stmt_, -2)), "nope");
  EXPECT_FALSE(sql().thrown()) << Thrown();
  ASSERT_TRUE(Runs("ROLLBACK"));
}

TEST_F(SqlResultsTest, AFailingStatementAnswersItsStatus) {
  // The status, no exception; the text is the caller's to read.
  EXPECT_EQ(Exec("SELECT nothing FROM Item"), STS_KORVANE_INVALID_PROPERTY);
  EXPECT_EQ(ErrorText(), "KORVANE-E-INVALID_PROPERTY, KORVANE SQL invalid property: nothing");
  // The statement has no result to read.
  sql().Call<jint>("openStream", c_, stmt_);
  ASSERT_TRUE(sql().thrown());
  EXPECT_EQ(sql().thrown()->class_name, kSqlException);
}

}  // namespace
}  // namespace kvjtest

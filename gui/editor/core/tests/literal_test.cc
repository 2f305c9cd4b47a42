// The value-literal reader on its own: which texts each list type takes, the shape the
// counting pass measures, and the values block the filling pass builds.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "editor_test_support.h"

namespace kveditor::testing {
namespace {

enum class Edit { kNone, kCriteriaOrder, kSizeList };

class LiteralTest : public ::testing::Test {
 protected:
  LiteralTest() : values_(ui_, literal_) {}

  void Use(Edit edit) {
    literal_.SetEditHandler(edit == Edit::kCriteriaOrder ? &values_.criteria_order_handler()
                            : edit == Edit::kSizeList    ? &values_.size_list_handler()
                                                         : nullptr);
  }
  bool Count(const std::string& text, KvType type, Edit edit = Edit::kNone) {
    Use(edit);
    literal_.StartCounting(text, type);
    return literal_.ParseLiteral() == 0;
  }
  // Both passes, as the list set runs them; the values block of type T.
  template <typename T>
  std::vector<T> Fill(const std::string& text, KvType type, Edit edit = Edit::kNone) {
    EXPECT_TRUE(Count(text, type, edit)) << text;
    literal_.StartFilling(text, type);
    EXPECT_EQ(literal_.ParseLiteral(), 0) << text;
    size_t count = literal_.values() == nullptr ? 0 : 1;
    for (int i = 0; i < literal_.rank(); ++i) count *= literal_.sizes()[i];
    const T* values = static_cast<const T*>(literal_.values());
    return std::vector<T>(values, values + count);
  }

  RecordingUi ui_;
  LiteralState literal_;
  ValueHandlers values_;
};

struct CountCase {
  KvType type;
  const char* text;
  bool accepted;
  int rank;
  std::vector<KvSize> sizes;
  Edit edit = Edit::kNone;
};

TEST_F(LiteralTest, CountingPassTakesWhatTheListTypeHolds) {
  const std::vector<CountCase> cases = {
      // Shapes.
      {KV_INTEGER_LIST, "{}", true, 1, {0}},
      {KV_INTEGER_LIST, "{1, 2, 3}", true, 1, {3}},
      {KV_INTEGER_ARRAY, "{{1, 2, 3}, {4, 5, 6}}", true, 2, {2, 3}},
      {KV_INTEGER_ARRAY, "{{1, 2}, {3}}", false, 0, {}},
      {KV_INTEGER_ARRAY, "{{1}, {2, 3}}", false, 0, {}},
      {KV_INTEGER_ARRAY, "{{}, {1}}", false, 0, {}},
      {KV_INTEGER_ARRAY, "{{1}, 2}", false, 0, {}},
      {KV_INTEGER_ARRAY, "{{1, 2}, {{3}}}", false, 0, {}},
      {KV_INTEGER_ARRAY, "{{{{{{{{1}}}}}}}}", true, 8, {1, 1, 1, 1, 1, 1, 1, 1}},
      {KV_INTEGER_ARRAY, "{{{{{{{{{1}}}}}}}}}", false, 0, {}},
      {KV_INTEGER_LIST, "{1} {2}", false, 0, {}},
      {KV_INTEGER_LIST, "{1, 2", false, 0, {}},
      {KV_INTEGER_LIST, "", false, 0, {}},
      // Blanks and line ends between tokens, also before a comma or a brace.
      {KV_INTEGER_LIST, " { 1 ,2\t,\n3 } ", true, 1, {3}},
      // A character that begins no token ends the text: what follows is not read.
      {KV_INTEGER_LIST, "{1, 2}x{", true, 1, {2}},
      {KV_INTEGER_LIST, "{1, 2}\r\n", true, 1, {2}},
      {KV_INTEGER_LIST, "{1, 2}tr", true, 1, {2}},
      {KV_INTEGER_LIST, "{1, x2}", false, 0, {}},
      {KV_INTEGER_LIST, "{1}2", false, 0, {}},
      {KV_INTEGER_LIST, "{1}2024-", false, 0, {}},
      // Integer bounds by element type.
      {KV_BYTES, "{0, 255}", true, 1, {2}},
      {KV_BYTES, "{256}", false, 0, {}},
      {KV_BYTES, "{-1}", false, 0, {}},
      {KV_SHORT_LIST, "{-32767, 32767, +5, 007}", true, 1, {4}},
      {KV_SHORT_LIST, "{-32768}", false, 0, {}},
      {KV_SHORT_LIST, "{32768}", false, 0, {}},
      {KV_INTEGER_LIST, "{2147483647, -2147483647}", true, 1, {2}},
      {KV_INTEGER_LIST, "{2147483648}", false, 0, {}},
      {KV_INTEGER_LIST, "{TRUE}", false, 0, {}},
      {KV_LONG_LIST, "{9223372036854775807, -9223372036854775808}", true, 1, {2}},
      {KV_LONG_LIST, "{9223372036854775808}", false, 0, {}},
      {KV_LONG_LIST, "{18446744073709551615}", false, 0, {}},
      // Booleans: the words in three spellings, 0 and 1.
      {KV_BOOLEAN_LIST, "{TRUE, true, True, 1, FALSE, false, False, 0}", true, 1, {8}},
      {KV_BOOLEAN_LIST, "{tRuE}", false, 0, {}},
      {KV_BOOLEAN_LIST, "{2}", false, 0, {}},
      // Strings: quoted text, NULL and 0 for an absent string.
      {KV_STRING_LIST, "{\"a\", NULL, 0}", true, 1, {3}},
      {KV_STRING_LIST, "{\"a\"b\"}", false, 0, {}},
      {KV_STRING_LIST, "{1}", false, 0, {}},
      {KV_STRING_ARRAY, "{{\"a\", \"b\"}, {\"c\", NULL}}", true, 2, {2, 2}},
      // Numbers: exponent forms only in float and double lists; one decimal token "1.-5".
      {KV_DOUBLE_LIST, "{1, 1.5, 1.5e3, -2e-3, 5.}", true, 1, {5}},
      {KV_DOUBLE_LIST, "{1.-5}", true, 1, {1}},
      {KV_NUMERIC_LIST, "{1, 1.5, -2.}", true, 1, {3}},
      {KV_NUMERIC_LIST, "{1.5e3}", false, 0, {}},
      {KV_INTEGER_LIST, "{1.5}", false, 0, {}},
      // Numbers beyond what the element type holds.
      {KV_FLOAT_LIST, "{3.4e38}", true, 1, {1}},
      {KV_FLOAT_LIST, "{1e39}", false, 0, {}},
      {KV_DOUBLE_LIST, "{1e39}", true, 1, {1}},
      {KV_DOUBLE_LIST, "{1e400}", false, 0, {}},
      // Dates, timestamps and intervals only in lists of their kind.
      {KV_DATE_LIST, "{2024-01-15, 1999-12-31 }", true, 1, {2}},
      {KV_DATE_LIST, "{2024-01-15 12:30:00}", false, 0, {}},
      {KV_TIMESTAMP_LIST, "{2024-01-15 12:30:00, 2024-01-15 23:59:59.000001}", true, 1, {2}},
      {KV_TIMESTAMP_LIST, "{2024-01-15 12:30}", false, 0, {}},
      {KV_TIMESTAMP_LIST, "{2024-01-15 12:30:00.123}", false, 0, {}},
      {KV_TIMESTAMP_LIST, "{2024-01-15 32:00:00}", false, 0, {}},
      {KV_INTERVAL_LIST, "{1 02:00:00, -3 00:00:01.500000}", true, 1, {2}},
      {KV_INTERVAL_LIST, "{2024-01-15}", false, 0, {}},
      // The special words only under their handlers.
      {KV_INTEGER_LIST, "{ASCEND, DESCEND}", true, 1, {2}, Edit::kCriteriaOrder},
      {KV_INTEGER_LIST, "{ASCEND}", false, 0, {}},
      {KV_INTEGER_LIST, "{ASCEND}", false, 0, {}, Edit::kSizeList},
      {KV_INTEGER_LIST, "{SIZEOF TYPE, 4}", true, 1, {2}, Edit::kSizeList},
      {KV_INTEGER_LIST, "{SIZEOF TYPE}", false, 0, {}, Edit::kCriteriaOrder},
      {KV_SHORT_LIST, "{ASCEND}", false, 0, {}, Edit::kCriteriaOrder},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(std::string(KvTypeToString(c.type)) + " " + c.text);
    EXPECT_EQ(Count(c.text, c.type, c.edit), c.accepted);
    if (!c.accepted) continue;
    EXPECT_EQ(literal_.rank(), c.rank);
    for (size_t i = 0; i < c.sizes.size(); ++i)
      EXPECT_EQ(literal_.sizes()[i], c.sizes[i]) << "dimension " << i;
  }
}

TEST_F(LiteralTest, EmptyBracesFillNothingAtRankZero) {
  ASSERT_TRUE(Count("{}", KV_INTEGER_LIST));
  EXPECT_EQ(literal_.rank(), 1);
  literal_.StartFilling("{}", KV_INTEGER_LIST);
  EXPECT_EQ(literal_.ParseLiteral(), 0);
  EXPECT_EQ(literal_.rank(), 0);
  EXPECT_EQ(literal_.values(), nullptr);
}

TEST_F(LiteralTest, FillingPassBuildsNativeElements) {
  EXPECT_EQ(Fill<int32_t>("{{1, 2, 3}, {4, 5, 6}}", KV_INTEGER_ARRAY),
            (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(Fill<int32_t>("{TRUE, true, True, 1, FALSE, false, False, 0}", KV_BOOLEAN_LIST),
            (std::vector<int32_t>{1, 1, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(Fill<uint8_t>("{0, 255}", KV_BYTES), (std::vector<uint8_t>{0, 255}));
  EXPECT_EQ(Fill<int16_t>("{-32767, 7}", KV_SHORT_LIST), (std::vector<int16_t>{-32767, 7}));
  EXPECT_EQ(Fill<int64_t>("{9223372036854775807, -9223372036854775808}", KV_LONG_LIST),
            (std::vector<int64_t>{std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}));
  EXPECT_EQ(Fill<double>("{1, 1.5, 1.5e3, -2e-3, 5.}", KV_DOUBLE_LIST),
            (std::vector<double>{1, 1.5, 1500, -0.002, 5}));
  EXPECT_EQ(Fill<float>("{2, 0.5}", KV_FLOAT_LIST), (std::vector<float>{2, 0.5f}));
  EXPECT_EQ(Fill<int32_t>("{ASCEND, DESCEND}", KV_INTEGER_LIST, Edit::kCriteriaOrder),
            (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(Fill<int32_t>("{SIZEOF TYPE, 4}", KV_INTEGER_LIST, Edit::kSizeList),
            (std::vector<int32_t>{-1, 4}));

  const std::vector<char*> strings = Fill<char*>("{\"a b\", NULL, 0}", KV_STRING_LIST);
  ASSERT_EQ(strings.size(), 3u);
  ASSERT_NE(strings[0], nullptr);
  EXPECT_STREQ(strings[0], "a b");
  EXPECT_EQ(strings[1], nullptr);
  EXPECT_EQ(strings[2], nullptr);

  const std::vector<KvNumeric> numerics = Fill<KvNumeric>("{12.340, 5.}", KV_NUMERIC_LIST);
  ASSERT_EQ(numerics.size(), 2u);
  char text[64];
  ASSERT_EQ(KvNumericPrint(text, sizeof text, &numerics[0]), STS_KORVANE_SUCCESS);
  EXPECT_STREQ(text, "12.340");
  EXPECT_EQ(numerics[1].scale, 1);
}

// Dates and timestamps of a list are read as UTC, as scalar values are, whatever the
// local time zone: a save never shifts them.
TEST_F(LiteralTest, DatesAndTimestampsAreReadAsUtc) {
  const char* old_zone = getenv("TZ");
  const std::string saved = old_zone != nullptr ? old_zone : "";
  setenv("TZ", "EST5EDT", 1);
  tzset();
  const std::vector<KvTimestamp> dates = Fill<KvTimestamp>("{2024-01-15}", KV_DATE_LIST);
  const std::vector<KvTimestamp> times = Fill<KvTimestamp>("{2024-07-01 12:30:05.000007}", KV_TIMESTAMP_LIST);
  if (old_zone != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  ASSERT_EQ(dates.size(), 1u);
  EXPECT_EQ(dates[0].year, 2024);
  EXPECT_EQ(dates[0].day, 15);
  EXPECT_EQ(dates[0].hour, 0);
  ASSERT_EQ(times.size(), 1u);
  EXPECT_EQ(times[0].hour, 12);
  EXPECT_EQ(times[0].minute, 30);
  EXPECT_EQ(times[0].second, 5);
  EXPECT_EQ(times[0].microsecond, 7u);
}

// A literal far longer than any fixed scanner buffer is read whole, long strings included.
TEST_F(LiteralTest, LongTextsAreReadWhole) {
  std::string text = "{";
  for (int i = 0; i < 5000; ++i) text += (i ? ", " : "") + std::to_string(i);
  text += "}";
  const std::vector<int32_t> numbers = Fill<int32_t>(text, KV_INTEGER_LIST);
  ASSERT_EQ(numbers.size(), 5000u);
  EXPECT_EQ(numbers.back(), 4999);

  const std::string long_string(40000, 'q');
  const std::vector<char*> strings = Fill<char*>("{\"" + long_string + "\"}", KV_STRING_LIST);
  ASSERT_EQ(strings.size(), 1u);
  EXPECT_EQ(std::string(strings[0]), long_string);
}

// A string that never closes breaks the scanner off after all its characters, and the
// parser, which finds no alternative for them after a brace, refuses the text whatever
// its length; so are braces nested far deeper than the stack would hold.
TEST_F(LiteralTest, UnclosedLongStringsAndEndlessBracesAreRefused) {
  for (const size_t length : {998u, 999u, 1000u, 1u << 20}) {
    EXPECT_FALSE(Count("{\"" + std::string(length, 'q'), KV_STRING_LIST)) << length;
    EXPECT_FALSE(Count("{{1}, {\"" + std::string(length, 'q'), KV_STRING_ARRAY)) << length;
  }
  EXPECT_TRUE(Count("{\"" + std::string(1000, 'q') + "\"}", KV_STRING_LIST));
  EXPECT_FALSE(Count(std::string(1 << 20, '{'), KV_INTEGER_ARRAY));
  EXPECT_FALSE(Count(std::string(1 << 20, '{') + "1" + std::string(1 << 20, '}'), KV_INTEGER_ARRAY));
}

// The filling pass with a shape given beforehand (the cardinality editor's two integers);
// more elements than the shape holds are refused, never written past the block, and fewer
// are refused too.
TEST_F(LiteralTest, AGivenShapeBoundsTheFillingPass) {
  literal_.SetShape(1, {2});
  literal_.StartFilling("{1, -1}", KV_INTEGER_LIST);
  ASSERT_EQ(literal_.ParseLiteral(), 0);
  const int32_t* values = static_cast<const int32_t*>(literal_.values());
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[1], -1);

  for (const char* text : {"{1, 2, 3}", "{1}"}) {
    literal_.SetShape(1, {2});
    literal_.StartFilling(text, KV_INTEGER_LIST);
    EXPECT_NE(literal_.ParseLiteral(), 0) << text;
  }
}

// A value no builder can make passes the counting pass (which builds nothing) and fails
// the filling pass with the builder's status.
TEST_F(LiteralTest, ABuilderFailureFailsTheFillingPass) {
  for (const auto& [type, text] : std::vector<std::pair<KvType, std::string>>{
           {KV_NUMERIC_LIST, "{123456789012345678901234.5}"}, {KV_DATE_LIST, "{2024-02-31}"}}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(Count(text, type));
    literal_.StartFilling(text, type);
    EXPECT_NE(literal_.ParseLiteral(), 0);
    EXPECT_FALSE(KV_STS_SUCCESS(literal_.fill_status()));
  }
}

}  // namespace
}  // namespace kveditor::testing

// String functions on 8-bit and UTF-16 texts, list functions and EXTRACT.
#include "value_test_support.h"

namespace {

using valuetest::Cell;

std::u16string UnitsOf(const SqlValue& v) {
  // The length counts bytes, and a UTF-16 unit takes two of them.
  std::u16string units(v.byteLength / 2, u'\0');
  // An empty text is skipped because its data pointer may be null, which memcpy does not allow
  // even for zero bytes.
  if (!units.empty()) std::memcpy(units.data(), v.data, v.byteLength);
  return units;
}

TEST(ValueFunctions, Substring) {
  struct Case {
    const char* text;
    int64_t start;
    // Tells a missing length, passed as a null pointer, from a length of 0 or below.
    bool withLength;
    int64_t length;
    const char* want;
  } cases[] = {
      {"abcdef", -2, false, 0, "ef"}, {"abc", 2, true, 10, "bc"}, {"abc", 5, false, 0, ""},
      {"abc", -5, true, 1, "a"},      {"abc", 0, true, 2, "ab"},  {"abc", 2, true, -1, ""},
      {"abc", 4, false, 0, ""},       {"abc", 3, true, 1, "c"},
  };
  // Positions count from 1, and 0 is taken as 1. Negative starts count from the end: -2 in
  // "abcdef" gives "ef". One that reaches too far stops at the first character, so -5 with length
  // 1 in "abc" gives "a".
  for (const Case& c : cases) {
    SqlValue result;
    Cell length = valuetest::Long(c.length);
    SqlValue::substring(&result, valuetest::Text(c.text).get(), valuetest::Long(c.start).get(),
                        c.withLength ? length.get() : nullptr, 51);
    // A start past the end or a negative length still gives a text, an empty one, and not NULL.
    ASSERT_EQ(result.workingType, sqltype::kString) << c.text << " " << c.start;
    EXPECT_EQ(valuetest::TextOf(result), c.want) << c.text << " " << c.start;
  }
  // In 16-bit characters: units, not bytes, and the encoding kept.
  SqlValue result;
  // Start 2 and length 2 select the second and third unit, which are bytes 2 to 5.
  SqlValue::substring(&result, valuetest::Utf16(u"ab\u0161d").get(), valuetest::Long(2).get(),
                      valuetest::Long(2).get(), 53);
  EXPECT_EQ(UnitsOf(result), u"b\u0161");
  EXPECT_EQ(result.encoding, 9);
  // A start that is no integer, a NULL text.
  SqlValue::substring(&result, valuetest::Text("abc").get(), valuetest::Double(1).get(), nullptr, 51);
  EXPECT_EQ(result.workingType, sqltype::kMismatch);
  SqlValue::substring(&result, valuetest::Null().get(), valuetest::Long(1).get(), nullptr, 51);
  EXPECT_EQ(result.workingType, sqltype::kNull);
}

TEST(ValueFunctions, CaseAndTrimKeepUtf16Characters) {
  SqlValue result;
  // U+0161 is 61 01 in memory: mapped byte by byte it would become U+0141.
  SqlValue::changeCase(&result, valuetest::Utf16(u"\u0161a\u00e0z").get(), 54);
  // Just the ASCII letters a and z change; U+0161 and U+00E0 have capitals too but stay as they
  // are.
  EXPECT_EQ(UnitsOf(result), u"\u0161A\u00e0Z");
  EXPECT_EQ(result.encoding, 9);
  // The literal is split because a hex escape takes all hex digits that follow, and B, c and D are
  // such digits.
  SqlValue::changeCase(&result,
                       valuetest::Text("\xc0"
                                       "BcD")
                           .get(),
                       55);  // ASCII letters only
  EXPECT_EQ(valuetest::TextOf(result),
            "\xc0"
            "bcd");
  EXPECT_EQ(result.encoding, 1);
  SqlValue::changeCase(&result, valuetest::Long(3).get(), 54);
  EXPECT_EQ(result.workingType, sqltype::kMismatch);

  // Without a set of characters, blanks are removed. This operation works on the front only, so
  // the blank at the end stays.
  SqlValue::trim(&result, valuetest::Text("  ab ").get(), nullptr, 56);
  EXPECT_EQ(valuetest::TextOf(result), "ab ");
  // The second text is a set, not a word: the final x and then the y go, although they stand in
  // the opposite order.
  SqlValue::trim(&result, valuetest::Text("xyabyx").get(), valuetest::Text("xy").get(), 57);
  EXPECT_EQ(valuetest::TextOf(result), "xyab");
  // U+2000 is 00 20 in memory: no blank, and U+0020 is removed whole.
  SqlValue::trim(&result, valuetest::Utf16(u"\u2000a  ").get(), nullptr, 57);
  EXPECT_EQ(UnitsOf(result), u"\u2000a");
  SqlValue::trim(&result, valuetest::Utf16(u"\u2000a").get(), nullptr, 56);
  EXPECT_EQ(UnitsOf(result), u"\u2000a");
  EXPECT_EQ(result.encoding, 9);
  // A NULL set makes the result NULL, whereas the null pointer used above means blanks.
  SqlValue::trim(&result, valuetest::Text("ab").get(), valuetest::Null().get(), 56);
  EXPECT_EQ(result.workingType, sqltype::kNull);
  SqlValue::trim(&result, valuetest::Text("ab").get(), valuetest::Long(1).get(), 56);
  EXPECT_EQ(result.workingType, sqltype::kMismatch);
}

TEST(ValueFunctions, Concat) {
  SqlValue result;
  // One NULL counts as an empty text; the result is NULL only when both sides are.
  SqlValue::concat(&result, valuetest::Text("abc").get(), valuetest::Null().get());
  EXPECT_EQ(valuetest::TextOf(result), "abc");
  EXPECT_EQ(result.declaredType, sqltype::kString);
  SqlValue::concat(&result, valuetest::Null().get(), valuetest::Null().get());
  EXPECT_EQ(result.workingType, sqltype::kNull);
  SqlValue::concat(&result, valuetest::Text(std::string(20, 'a')).get(),
                   valuetest::Text(std::string(20, 'b')).get());
  EXPECT_EQ(valuetest::TextOf(result), std::string(20, 'a') + std::string(20, 'b'));
  // The operands were temporaries and are gone by now, so the 40 bytes must belong to the result
  // itself.
  EXPECT_TRUE(result.owned);
  SqlValue::concat(&result, valuetest::Text("a").get(), valuetest::Long(1).get());
  EXPECT_EQ(result.workingType, sqltype::kMismatch);
}

TEST(ValueFunctions, ElementAt) {
  struct Case {
    const char* name;
    Cell list;
    int64_t index;
    // Elements come out under a wide working type and keep their own declared type: an integer
    // list gives kLong and kInteger.
    int32_t working, declared;
    std::string printed;
  };
  std::vector<Case> cases;
  cases.push_back({"0 counts as 1", valuetest::List<int64_t>({10, 20, 30}, sqltype::kIntegerList), 0,
                   sqltype::kLong, sqltype::kInteger, "10"});
  cases.push_back({"last", valuetest::List<int64_t>({10, 20, 30}, sqltype::kLongList), 3, sqltype::kLong,
                   sqltype::kLong, "30"});
  cases.push_back({"past the end", valuetest::List<int64_t>({10}, sqltype::kLongList), 2, sqltype::kNull,
                   sqltype::kNull, ""});
  // A negative index does not count from the end here, unlike the start of substring and sublist.
  cases.push_back({"negative", valuetest::List<int64_t>({10}, sqltype::kLongList), -1, sqltype::kNull,
                   sqltype::kNull, ""});
  // Boolean lists hold 32-bit elements, integer lists 64-bit ones, so the element size has to
  // follow the list type.
  cases.push_back({"boolean", valuetest::List<int32_t>({0, 1}, sqltype::kBooleanList), 2, sqltype::kLong,
                   sqltype::kBoolean, "1"});
  cases.push_back({"text", valuetest::StringList({"x", "yz"}), 2, sqltype::kString, sqltype::kString, "yz"});
  // The index is within the list, but the element itself is null, which gives the same NULL as an
  // index past the end.
  cases.push_back(
      {"null text", valuetest::StringList({"x", nullptr}), 2, sqltype::kNull, sqltype::kNull, ""});
  cases.push_back({"float", valuetest::List<double>({0.5}, sqltype::kFloatList), 1, sqltype::kDouble,
                   sqltype::kFloat, "0.5"});
  // The record holds separate fields: 1 January of year 1, 00:02. Reading the element turns them
  // into the packed form, 2 minutes after the start of that day.
  cases.push_back({"split timestamp",
                   valuetest::List<KvTimestamp>({{1, 1, 1, 0, 2, 0, 0}}, sqltype::kDateList), 1,
                   sqltype::kTimestamp, sqltype::kDate, "2"});
  for (Case& c : cases) {
    SqlValue result;
    SqlValue::elementAt(&result, c.list.get(), valuetest::Long(c.index).get());
    EXPECT_EQ(result.workingType, c.working) << c.name;
    EXPECT_EQ(result.declaredType, c.declared) << c.name;
    // Stays empty for NULL, which matches the empty expected text of those cases.
    std::string printed;
    if (c.working == sqltype::kLong) printed = std::to_string(result.payload.i64);
    if (c.working == sqltype::kString) printed = valuetest::TextOf(result);
    // 0.5 has an exact binary form, so comparing with == is sound.
    if (c.working == sqltype::kDouble) printed = result.payload.f64 == 0.5 ? "0.5" : "?";
    if (c.working == sqltype::kTimestamp) printed = std::to_string(result.payload.timestamp.minutes);
    EXPECT_EQ(printed, c.printed) << c.name;
  }
}

TEST(ValueFunctions, Sublist) {
  // All cases read this one list, so sublist must leave its source unchanged.
  const Cell five = valuetest::List<int64_t>({1, 2, 3, 4, 5}, sqltype::kLongList);
  struct Case {
    int64_t start;
    bool withLength;
    int64_t length;
    std::vector<int64_t> want;  // empty with null: no value
    bool null;
  } cases[] = {
      {2, false, 0, {2, 3, 4, 5}, false},
      {-2, false, 0, {4, 5}, false},
      {2, true, 2, {2, 3}, false},
      {2, true, 10, {2, 3, 4, 5}, false},
      {6, false, 0, {}, true},
      {1, true, -1, {}, true},
      {1, true, 0, {}, false},
      {-9, true, 1, {1}, false},
  };
  // A start past the end and a negative length give NULL, but length 0 gives an empty list. Start
  // -9 reaches before the first of five elements and is moved to it, so length 1 yields {1}.
  for (const Case& c : cases) {
    SqlValue result;
    Cell length = valuetest::Long(c.length);
    SqlValue::sublist(&result, five.get(), valuetest::Long(c.start).get(),
                      c.withLength ? length.get() : nullptr);
    if (c.null) {
      EXPECT_EQ(result.workingType, sqltype::kNull) << c.start;
      continue;
    }
    ASSERT_EQ(result.workingType, sqltype::kLongList) << c.start;
    ASSERT_EQ(result.count, c.want.size()) << c.start;
    EXPECT_EQ(result.isEmptyList(), c.want.empty());
    for (size_t i = 0; i < c.want.size(); ++i) {
      int64_t v;
      // Elements of a long list lie 8 bytes apart; memcpy reads them without assuming alignment.
      std::memcpy(&v, static_cast<uint8_t*>(result.data) + 8 * i, 8);
      EXPECT_EQ(v, c.want[i]) << c.start << " element " << i;
    }
  }
  // Texts are copied with their null elements; split timestamps keep their form.
  SqlValue texts;
  SqlValue::sublist(&texts, valuetest::StringList({"a", nullptr, "cd"}).get(), valuetest::Long(2).get(),
                    nullptr);
  ASSERT_EQ(texts.count, 2u);
  // The null element is now the first of the result and must not turn into an empty text.
  EXPECT_EQ(valuetest::StringAt(texts, 0), "<null>");
  EXPECT_EQ(valuetest::StringAt(texts, 1), "cd");
  SqlValue stamps;
  const Cell split =
      valuetest::List<KvTimestamp>({{1, 1, 1, 0, 1, 0, 0}, {1, 1, 1, 0, 2, 0, 0}}, sqltype::kTimestampList);
  SqlValue::sublist(&stamps, split.get(), valuetest::Long(2).get(), nullptr);
  ASSERT_EQ(stamps.count, 1u);
  EXPECT_TRUE(stamps.splitRecords);
  // The payload holds no element until nextElement has loaded one, so this call has to come before
  // the check below.
  ASSERT_EQ(stamps.nextElement(), 1);
  EXPECT_EQ(stamps.payload.timestamp.minutes, 2u);
}

TEST(ValueFunctions, Extract) {
  KvTimestamp fields{2005, 10, 31, 12, 34, 56, 789};
  kvs_timestamp t{};
  kvs_time_build(&fields, &t);
  const Cell stamp = valuetest::Stamp(t.minutes, t.microseconds);
  const int64_t want[] = {2005, 10, 31, 12, 34, 56, 789};
  // Fields are numbered from 1, from the year down to the microseconds, in the order of the
  // expected values.
  for (int field = 1; field <= 7; ++field) {
    SqlValue result;
    SqlValue::extract(stamp.get(), field, &result);
    EXPECT_EQ(result.payload.i64, want[field - 1]) << field;
    EXPECT_EQ(result.declaredType, sqltype::kInteger);
    EXPECT_EQ(result.workingType, sqltype::kLong);
  }
  // Three hours back: the hour is -3; year and month of an interval are 0.
  const Cell back = valuetest::Interval(-180, 0);
  SqlValue result;
  // Field 4 is the hour, and -180 minutes / 60 = -3, so the sign of the interval stays on the
  // part.
  SqlValue::extract(back.get(), 4, &result);
  EXPECT_EQ(result.payload.i64, -3);
  SqlValue::extract(back.get(), 1, &result);
  EXPECT_EQ(result.payload.i64, 0);
  // An unknown field number gives 0, while a source that is neither timestamp nor interval gives
  // NULL.
  SqlValue::extract(stamp.get(), 9, &result);
  EXPECT_EQ(result.payload.i64, 0);
  SqlValue::extract(valuetest::Text("x").get(), 1, &result);
  EXPECT_EQ(result.workingType, sqltype::kNull);
}

}  // namespace

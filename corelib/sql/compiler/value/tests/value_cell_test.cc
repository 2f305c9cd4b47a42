// The value cell: where texts live, working types, iteration over each kind of list, the
// constant chain, and the decimal integer texts that CAST reads.
#include "value_test_support.h"

namespace {

using valuetest::Cell;

// Both sides of the limit are tried: 24 bytes fit the buffer inside the cell, 25 need a block of
// their own. An inline text makes data point into its own cell, which holds here because Cell is a
// unique_ptr and moving it does not move the SqlValue.
TEST(ValueCell, TextsUpToTwentyFourBytesLiveInTheCellLongerOnesAreOwned) {
  const std::string at24(24, 'x');
  const std::string at25(25, 'y');
  Cell short_text = valuetest::Text(at24);
  EXPECT_EQ(short_text->data, short_text->inlineBuffer);
  EXPECT_FALSE(short_text->owned);
  Cell long_text = valuetest::Text(at25);
  EXPECT_NE(long_text->data, long_text->inlineBuffer);
  EXPECT_TRUE(long_text->owned);  // freed with the cell: ASan reports a leak otherwise
  EXPECT_EQ(valuetest::TextOf(*long_text), at25);
  // A setter replaces owned data by its own value and frees the old block.
  long_text->setLong(5);
  EXPECT_EQ(long_text->data, nullptr);
  EXPECT_FALSE(long_text->owned);
  // A text copied from the cell into itself survives the replacement.
  Cell self = valuetest::Text(at25);
  // Source and target are the same block, so setString has to take the 10 bytes out before it
  // frees the 25-byte block they lie in; the other order would read freed memory.
  ASSERT_EQ(self->setString(self->data, 10), STS_KORVANE_SUCCESS);
  EXPECT_EQ(valuetest::TextOf(*self), std::string(10, 'y'));
}

// Each pair gives a declared type and the type that initCommon derives for the work inside the
// cell. Narrow types widen, so kByte works as kLong and kFloatList as kDoubleList; kText and
// kAudio get kNoType.
TEST(ValueCell, WorkingTypesOfDeclaredTypes) {
  struct Case {
    int32_t declared, working;
  } cases[] = {
      {sqltype::kChar, sqltype::kString},
      {sqltype::kFloat, sqltype::kDouble},
      {sqltype::kDate, sqltype::kTimestamp},
      {sqltype::kByte, sqltype::kLong},
      {sqltype::kShortList, sqltype::kLongList},
      {sqltype::kFloatList, sqltype::kDoubleList},
      {sqltype::kDateList, sqltype::kTimestampList},
      {sqltype::kText, sqltype::kNoType},
      {sqltype::kAudio, sqltype::kNoType},
      {sqltype::kBoolean, sqltype::kLong},  // client-made boolean
      {sqltype::kBooleanList, sqltype::kBooleanList},
      {sqltype::kUnknown, sqltype::kUnknown},
  };
  for (const Case& c : cases) {
    SqlValue v;
    v.initCommon(c.declared, 3, nullptr);
    EXPECT_EQ(v.workingType, c.working) << c.declared;
    EXPECT_EQ(v.declaredType, c.declared);
    EXPECT_EQ(v.encoding, 1);
  }
  Cell oid = valuetest::NewCell();
  oid->initOid(77);
  EXPECT_EQ(oid->workingType, sqltype::kOid);
  EXPECT_EQ(oid->object, 77u);
  EXPECT_EQ(oid->payload.oid, 0u);  // a named class: the id is the cell's object
  Cell chr = valuetest::NewCell();
  // The status is success although kBytes is not a text type, so a caller learns only from the
  // null data that nothing was stored.
  EXPECT_EQ(chr->initString("abc", 3, sqltype::kBytes), STS_KORVANE_SUCCESS);
  EXPECT_EQ(chr->data, nullptr);  // only texts take initString
}

// Each kind of list, iterated: element values and the working type of each element.
TEST(ValueCell, NextElementWalksEveryKindOfList) {
  // An elementWorking of 0 turns the type check off; the string list needs that, since its null
  // entry yields another working type than its neighbours.
  struct Case {
    const char* name;
    Cell list;
    int32_t elementWorking;
    std::vector<std::string> elements;  // printed the way the check below prints them
  };
  auto print = [](const SqlValue& v) -> std::string {
    switch (v.workingType) {
      case sqltype::kLong:
        return std::to_string(v.payload.i64);
      case sqltype::kDouble:
        return std::to_string(v.payload.f64);
      case sqltype::kString:
        return valuetest::TextOf(v);
      case sqltype::kNull:
        return "NULL";
      case sqltype::kTimestamp:
        return std::to_string(v.payload.timestamp.minutes) + "/" +
               std::to_string(v.payload.timestamp.microseconds);
      case sqltype::kInterval:
        return std::to_string(v.payload.interval.minutes) + "/" +
               std::to_string(v.payload.interval.microseconds);
      case sqltype::kNumeric: {
        char text[64];
        kvs_print_numeric(&v.payload.numeric, text, sizeof text);
        return text;
      }
      default:
        return "?";
    }
  };
  KvNumeric half;
  kvs_numeric_build("0.5", 2, 1, &half);
  std::vector<Case> cases;
  cases.push_back(
      {"boolean", valuetest::List<int32_t>({1, 0}, sqltype::kBooleanList), sqltype::kLong, {"1", "0"}});
  cases.push_back({"string", valuetest::StringList({"a", nullptr, "bc"}), 0, {"a", "NULL", "bc"}});
  cases.push_back(
      {"double", valuetest::List<double>({0.5}, sqltype::kDoubleList), sqltype::kDouble, {"0.500000"}});
  // The record 0001-01-01 00:02:03.000004 is folded into one pair: minute 2, and 3 * 1000000 + 4 =
  // 3000004 microseconds. The next case holds the same value already folded and must print the
  // same text.
  cases.push_back({"split timestamps",
                   valuetest::List<KvTimestamp>({{1, 1, 1, 0, 2, 3, 4}}, sqltype::kTimestampList),
                   sqltype::kTimestamp,
                   {"2/3000004"}});
  cases.push_back({"timestamps",
                   valuetest::List<kvs_timestamp>({{2, 3000004}}, sqltype::kDateList),
                   sqltype::kTimestamp,
                   {"2/3000004"}});
  // The leading -1 is the sign of the whole record, so both parts turn negative: 1 minute gives
  // -1, and 2 seconds with 3 microseconds give -2000003.
  cases.push_back({"split intervals",
                   valuetest::List<KvInterval>({{-1, 0, 0, 1, 2, 3}}, sqltype::kIntervalList),
                   sqltype::kInterval,
                   {"-1/-2000003"}});
  cases.push_back(
      {"integers", valuetest::List<int64_t>({-7, 8}, sqltype::kIntegerList), sqltype::kLong, {"-7", "8"}});
  cases.push_back(
      {"numerics", valuetest::List<KvNumeric>({half}, sqltype::kNumericList), sqltype::kNumeric, {"0.5"}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> seen;
    // nextElement turns the list cell itself into the current element, which is why type and value
    // are read from the list. It returns 1 for each element delivered and 0 after the last.
    while (c.list->nextElement() == 1) {
      if (c.elementWorking != 0) {
        EXPECT_EQ(c.list->workingType, c.elementWorking);
      }
      seen.push_back(print(*c.list));
    }
    EXPECT_EQ(seen, c.elements);
    EXPECT_EQ(c.list->nextElement(), 0);  // stays at the end
  }
  Cell bytes = valuetest::NewCell();
  bytes->initBytes("xy", 2, sqltype::kImage);
  EXPECT_EQ(bytes->nextElement(), 0);
  EXPECT_EQ(bytes->workingType, sqltype::kBytes);
  EXPECT_EQ(valuetest::Long(3)->nextElement(), 0);
}

TEST(ValueCell, EmptyListsAndElementSizes) {
  // The helper allocates a block even for no elements, so this list is empty by its count and not
  // by a null pointer.
  Cell empty = valuetest::List<int64_t>({}, sqltype::kLongList);
  EXPECT_TRUE(empty->isEmptyList());
  EXPECT_FALSE(valuetest::List<int64_t>({1}, sqltype::kLongList)->isEmptyList());
  EXPECT_FALSE(valuetest::Null()->isEmptyList());
  const std::pair<int32_t, int32_t> sizes[] = {{sqltype::kOid, 4},          {sqltype::kLongList, 8},
                                               {sqltype::kShortList, 2},    {sqltype::kNumeric, 24},
                                               {sqltype::kNumericList, 24}, {sqltype::kTimestampList, 8},
                                               {sqltype::kIntervalList, 8}, {sqltype::kBooleanList, 4},
                                               {sqltype::kString, 0},       {sqltype::kNullTest, 0}};
  // A list type answers with the size of one element in its declared form: kShortList gives 2
  // although such a list works as kLongList. kString has no fixed size and gives 0.
  for (const auto& [type, size] : sizes) EXPECT_EQ(sqlTypeElementSize(type), size) << type;
}

TEST(ValueCell, ConstantChainNumbersCellsAndSharesEqualConstants) {
  SqlValue* chain = nullptr;
  auto constant = [](Cell c) {
    c->isConstant = true;
    return c;
  };
  // release hands the cell over to the chain. The numbers start at 1, so that 0 is free to mean
  // that nothing was found.
  EXPECT_EQ(sqlConstantAdd(constant(valuetest::Long(5)).release(), &chain), 1);
  EXPECT_EQ(sqlConstantAdd(constant(valuetest::Text("abc")).release(), &chain), 2);
  EXPECT_EQ(sqlConstantAdd(constant(valuetest::Long(1, sqltype::kBoolean)).release(), &chain), 3);
  EXPECT_EQ(sqlConstantAdd(constant(valuetest::Stamp(10, 0, sqltype::kDate)).release(), &chain), 4);
  // 14 is the start of 10 plus the four cells already on the chain.
  EXPECT_EQ(sqlConstantAppend(valuetest::Null().release(), &chain, 10), 14);  // numbered from its own start

  struct Probe {
    const char* name;
    Cell cell;
    int found;
  };
  // Value alone does not decide a match. A plain 1 and TRUE share working type and payload, and so
  // do the timestamp and the date, so the declared type has to be compared as well.
  Probe probes[] = {
      {"same long", constant(valuetest::Long(5)), 1},
      {"same text", constant(valuetest::Text("abc")), 2},
      {"longer text", constant(valuetest::Text("abcd")), 0},
      {"integer 1 is not TRUE", constant(valuetest::Long(1)), 0},
      {"TRUE", constant(valuetest::Long(1, sqltype::kBoolean)), 3},
      {"a timestamp is not the date", constant(valuetest::Stamp(10, 0)), 0},
      {"the date", constant(valuetest::Stamp(10, 0, sqltype::kDate)), 4},
      {"not marked constant", valuetest::Long(5), 0},
  };
  for (Probe& p : probes) EXPECT_EQ(sqlConstantFind(p.cell.get(), chain), p.found) << p.name;
  SqlValue::destroyChain(chain);
}

// The outcome is 0 for a number that fits, 34 for one outside int64 and 22 for a text that is no
// integer. The limit depends on the sign: 9223372036854775808 is too large by one, yet with a
// minus it is exactly INT64_MIN.
TEST(ValueCell, DecimalIntegerTexts) {
  struct Case {
    const char* text;
    int outcome;
    int64_t value;
  } cases[] = {
      {"9223372036854775807", 0, INT64_MAX},
      {"9223372036854775808", 34, 0},
      {"-9223372036854775808", 0, INT64_MIN},
      {"-9223372036854775809", 34, 0},
      {"00000000000000000000042", 0, 42},  // leading zeros do not count
      {"12345678901234567890", 34, 0},     // 20 digits
      {" +17", 0, 17},
      {"12a", 22, 0},
      {"", 22, 0},
      {"+", 22, 0},
      {"0", 0, 0},
      {"-0", 0, 0},
  };
  for (const Case& c : cases) {
    // No case expects -1, so a success that writes nothing is noticed. After a failure the value
    // is not checked.
    int64_t v = -1;
    EXPECT_EQ(sqltype::ParseDecimalInt64(c.text, &v), c.outcome) << c.text;
    if (c.outcome == 0) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

}  // namespace

// Attribute elements read as values by type, without a server: the accepted texts, every
// refusal with its message, KV_NULL and KV_ANY, byte pieces and elements without text.

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kvxml/status.h"
#include "valuetext.h"

namespace {

using kvxml::ElementValue;
using Action = ElementValue::Action;
using Tags = std::vector<std::pair<std::string, std::string>>;

// The refusal tests expect this number in the message, as "Attribute OID=77".
constexpr KvOid kAttribute = 77;

// An element with empty text and one without text are different inputs: Element("") keeps has_text
// true, while has_text false drops whatever text was passed.
XMLValue Element(const std::string& text, const Tags& tags = {}, bool has_text = true) {
  XMLValue value;
  value.attribute = kAttribute;
  value.has_text = has_text;
  value.text = has_text ? text : "";
  for (const auto& [name, tag_value] : tags) value.AddTagAttribute(name, tag_value);
  return value;
}

XMLValue NoText(const Tags& tags = {}) { return Element("", tags, false); }

struct Read {
  KvStatus status;
  ElementValue value;
  std::string text;  // the thread's text after a failure
};

// Runs one element through ReadElementValue with fixed facts: precision 12 and scale 2 for each
// type. The type name any_type stands for the KvBasicType in force and matters for KV_ANY. The
// error text is fetched right after the call, before another read can replace it, and means
// something only when the status is a failure.
Read ReadAs(int32_t type, const XMLValue& element, const std::string& any_type = "", bool utf16 = false) {
  kvxml::AttributeFacts facts;
  facts.attribute = kAttribute;
  facts.type = type;
  facts.utf16 = utf16;
  facts.precision = 12;
  facts.scale = 2;
  Read read{0, {}, {}};
  read.status = kvxml::ReadElementValue(element, facts, any_type, &read.value);
  read.text = XMLErrorText();
  return read;
}

// Copies the raw bytes of a value into typed elements, which avoids reading them through a
// misaligned pointer. T has to be the stored layout: int32_t for a boolean, KvTimestamp for a
// date. An empty value gives an empty vector, so callers that use at(0) fail with an exception
// instead of reading past the end.
template <typename T>
std::vector<T> Elements(const ElementValue& value) {
  std::vector<T> out(value.data.size() / sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), value.data.data(), value.data.size());
  return out;
}

TEST(ValueTextTest, RefusalsNameTheAttributeTheElementsTextAndTheReason) {
  struct Case {
    int32_t type;
    const char* text;
    const char* refusal;
  };
  // The range cases sit just past a limit where the type has a sharp one: 256 for a byte,
  // 2147483648 for an integer, 9223372036854775808 for a long. 1e39 and 1e400 exceed the largest
  // float and double. A long that is no number has no row, because it is not refused; the whole
  // number test covers it.
  const Case cases[] = {
      {KV_BOOLEAN, "yes", "Boolean must be either true or false"},
      {KV_BYTE, "256", "Byte out of range"},
      {KV_BYTE, "-1", "Byte out of range"},
      {KV_BYTE, "x1", "Not valid numeric input for byte"},
      {KV_SHORT, "70000", "Short out of range"},
      {KV_SHORT, "abc", "Not valid numeric input for short"},
      {KV_INTEGER, "2147483648", "Integer out of range"},
      {KV_INTEGER, "1.5", "Not valid numeric input for Integer"},
      {KV_LONG, "9223372036854775808", "Long out of range"},
      {KV_FLOAT, "1e39", "Overflow or underflow for float"},
      {KV_FLOAT, "one", "Not valid numeric input for float"},
      {KV_DOUBLE, "1e400", "Overflow or underflow for double"},
      {KV_DOUBLE, "1,5", "Not valid numeric input for double"},
      {KV_DATE, "1998-13-01", "Not valid timestamp/date format"},
      {KV_TIMESTAMP, "2001-03-15 25:00:00", "Not valid timestamp/date format"},
      {KV_INTERVAL, "a day", "Not valid interval format"},
      {KV_NUMERIC, "12.5.1", "Not valid numeric format"},
      // More integer digits than any numeric holds: the client's own refusal.
      {KV_NUMERIC, "123456789012345678901234567890123456789",
       "KORVANE-E-NUMERICOVERFLOW, Current numeric exceeds maximum set precision"},
      {KV_BYTES, "ABC", "Not valid Bytes format"},
      {KV_BYTE_ARRAY, "0G", "Not valid Bytes format"},
      {KV_INTEGER_LIST, "1 x", "Not valid numeric input for Integer"},
      {KV_SHORT_ARRAY, "1 99999", "Short out of range"},
      {KV_BOOLEAN_LIST, "true maybe", "Boolean must be either true or false"},
      {KV_TIMESTAMP_LIST, "2001-01-02 10:00:00, never", "Not valid timestamp/date format"},
      {KV_INTERVAL_LIST, "1 00:00:00, soon", "Not valid interval format"},
  };
  for (const Case& c : cases) {
    const Read read = ReadAs(c.type, Element(c.text));
    EXPECT_EQ(read.status, STS_KVXML_INVALATTVALUE) << KvTypeToString(c.type) << " " << c.text;
    // The message repeats the element's whole text even when one list entry is at fault: "1 x" is
    // reported as value=1 x, not as x.
    EXPECT_EQ(read.text, std::string("KVXML-E-INVALATTVALUE, Invalid attribute value: Attribute OID=77; value=") +
                             c.text + "; " + c.refusal)
        << KvTypeToString(c.type);
  }
}

TEST(ValueTextTest, EmptyListElementsAreRefusedWithAnEmptyValue) {
  struct Case {
    int32_t type;
    XMLValue element;
    const char* refusal;
  };
  // Here the value in the message is the empty entry, not the whole text. A doubled comma and a
  // comma at the end both make such an entry, even with blanks after it. For these list types an
  // element without text counts as one empty entry, whereas an integer list without text is simply
  // set empty.
  const Case cases[] = {
      {KV_DATE_LIST, Element("2001-01-02,,2001-01-03"), "Empty element is not allowed in a timestamp/date list"},
      {KV_TIMESTAMP_LIST, NoText(), "Empty element is not allowed in a timestamp/date list"},
      {KV_INTERVAL_LIST, Element("1 00:00:00, \n"), "Empty element is not allowed in a time interval list"},
      {KV_NUMERIC_LIST, Element("1.5,"), "Empty element is not allowed in a numeric list"},
      {KV_NUMERIC_LIST, NoText(), "Empty element is not allowed in a numeric list"},
  };
  for (const Case& c : cases) {
    const Read read = ReadAs(c.type, c.element);
    EXPECT_EQ(read.status, STS_KVXML_INVALATTVALUE) << KvTypeToString(c.type);
    EXPECT_EQ(read.text, std::string("KVXML-E-INVALATTVALUE, Invalid attribute value: Attribute OID=77; value=; ") +
                             c.refusal);
  }
}

TEST(ValueTextTest, WholeNumbersTakeTheCBasePrefixesExceptLongs) {
  // The prefix decides the base: 0x10 is 16 and 010 is octal 8 for a byte, but the same 010 read
  // as a long is decimal 10.
  const Read hex_short = ReadAs(KV_SHORT, Element("0x10"));
  ASSERT_EQ(hex_short.status, STS_KVXML_SUCCESS) << hex_short.text;
  EXPECT_EQ(hex_short.value.action, Action::kSet);
  EXPECT_EQ(Elements<int16_t>(hex_short.value), std::vector<int16_t>{16});
  // The lowest short is accepted, so the range check includes its limit; INT32_MAX and INT64_MIN
  // below do the same for their types.
  EXPECT_EQ(Elements<int16_t>(ReadAs(KV_SHORT, Element("-32768")).value), std::vector<int16_t>{-32768});
  EXPECT_EQ(Elements<uint8_t>(ReadAs(KV_BYTE, Element("010")).value), std::vector<uint8_t>{8});
  EXPECT_EQ(Elements<int32_t>(ReadAs(KV_INTEGER, Element("0x7fffffff")).value), std::vector<int32_t>{INT32_MAX});
  EXPECT_EQ(Elements<int64_t>(ReadAs(KV_LONG, Element("010")).value), std::vector<int64_t>{10});
  EXPECT_EQ(Elements<int64_t>(ReadAs(KV_LONG, Element("-9223372036854775808")).value),
            std::vector<int64_t>{INT64_MIN});
  // A long without a number changes nothing, alone or in a list.
  EXPECT_EQ(ReadAs(KV_LONG, Element("abc")).value.action, Action::kLeave);
  // One bad entry leaves the whole list alone: the valid 1 before it is not set either.
  EXPECT_EQ(ReadAs(KV_LONG_LIST, Element("1 abc")).value.action, Action::kLeave);
}

TEST(ValueTextTest, OtherScalarsAndTheirTexts) {
  // The words are matched in any mix of upper and lower case, and the result is stored as a 32-bit
  // 1 or 0.
  EXPECT_EQ(Elements<int32_t>(ReadAs(KV_BOOLEAN, Element("TRUE")).value), std::vector<int32_t>{1});
  EXPECT_EQ(Elements<int32_t>(ReadAs(KV_BOOLEAN, Element("fAlse")).value), std::vector<int32_t>{0});
  EXPECT_EQ(Elements<char>(ReadAs(KV_CHAR, Element("x")).value), std::vector<char>{'x'});
  // A char is one character: a longer text is refused, never cut to its first.
  const Read longer = ReadAs(KV_CHAR, Element("xyz"));
  EXPECT_EQ(longer.status, STS_KVXML_INVALATTVALUE);
  // This refusal carries the client's own error text after the value, with the length 3 of the
  // text that was given, so the test looks for that part of the message.
  EXPECT_NE(longer.text.find("value=xyz; KORVANE-E-INVALATTSIZE, Invalid size 3 for attribute"), std::string::npos)
      << longer.text;
  EXPECT_EQ(Elements<double>(ReadAs(KV_DOUBLE, Element("1.5e0")).value), std::vector<double>{1.5});
  EXPECT_EQ(Elements<float>(ReadAs(KV_FLOAT, Element("-0.25")).value), std::vector<float>{-0.25f});

  // A date loses the blanks and newlines after it.
  const Read date = ReadAs(KV_DATE, Element("1998-04-01\n \n"));
  // ASSERT ends the test here, since a refused date would leave no element for the at(0) below.
  ASSERT_EQ(date.status, STS_KVXML_SUCCESS) << date.text;
  const KvTimestamp day = Elements<KvTimestamp>(date.value).at(0);
  EXPECT_EQ(day.year, 1998);
  EXPECT_EQ(day.month, 4);
  EXPECT_EQ(day.day, 1);
  const KvTimestamp stamp = Elements<KvTimestamp>(ReadAs(KV_TIMESTAMP, Element("2001-03-15 09:30:00.250000")).value).at(0);
  EXPECT_EQ(stamp.hour, 9);
  EXPECT_EQ(stamp.minute, 30);
  EXPECT_EQ(stamp.microsecond, 250000u);
  const KvInterval interval = Elements<KvInterval>(ReadAs(KV_INTERVAL, Element("-1 02:03:04.500000")).value).at(0);
  // The leading minus goes into the sign alone and the parts stay positive: -1 02:03:04.500000
  // gives sign -1 and days 1, not days -1.
  EXPECT_EQ(interval.sign, -1);
  EXPECT_EQ(interval.days, 1);
  EXPECT_EQ(interval.seconds, 4);
  EXPECT_EQ(interval.microseconds, 500000);
  // A numeric is read as its text writes it, every digit kept (the attribute here has
  // scale 2): the client rounds it to the attribute's scale, as for every path.
  for (const char* text : {"125000.50", "1.23456", "-0.005", "999.9999999999999999"}) {
    // Each text is read and printed back, and the two must match exactly. 1.23456 has five
    // decimals against the attribute's two, so rounding while reading would show up as 1.23.
    const KvNumeric numeric = Elements<KvNumeric>(ReadAs(KV_NUMERIC, Element(text)).value).at(0);
    char printed[64];
    ASSERT_EQ(KvNumericPrint(printed, sizeof printed, &numeric), STS_KORVANE_SUCCESS) << text;
    EXPECT_STREQ(printed, text);
  }
}

TEST(ValueTextTest, ListsSplitAtBlanksOrCommasAndAccumulate) {
  // A blank, a newline with blanks and a closing tab are all separators here; runs of them count
  // once and the last one adds no empty entry, so the count is 3.
  const Read scores = ReadAs(KV_INTEGER_LIST, Element("90 85\n  77\t"));
  ASSERT_EQ(scores.status, STS_KVXML_SUCCESS) << scores.text;
  EXPECT_TRUE(scores.value.list);
  EXPECT_TRUE(scores.value.accumulates);
  EXPECT_EQ(scores.value.count, 3u);
  EXPECT_EQ(Elements<int32_t>(scores.value), (std::vector<int32_t>{90, 85, 77}));

  const Read array = ReadAs(KV_SHORT_ARRAY, Element("1 2"));
  // The value keeps the array type, so it is not turned into the list type with the same elements.
  EXPECT_EQ(array.value.type, KV_SHORT_ARRAY);
  EXPECT_EQ(Elements<int16_t>(array.value), (std::vector<int16_t>{1, 2}));

  // Dates as the writer separates them, a comma and a blank.
  const Read dates = ReadAs(KV_DATE_LIST, Element("2001-01-02, 2001-01-03\n"));
  ASSERT_EQ(dates.status, STS_KVXML_SUCCESS) << dates.text;
  // Must hold before the next line, which indexes the second element without a bounds check.
  ASSERT_EQ(dates.value.count, 2u);
  EXPECT_EQ(Elements<KvTimestamp>(dates.value)[1].day, 3);
  // An interval holds a blank between its days and its time, so only the comma can separate
  // entries here. Blanks and newlines around an entry are dropped: this text gives two intervals,
  // not four pieces.
  EXPECT_EQ(ReadAs(KV_INTERVAL_LIST, Element(" 1 00:00:00 ,\n-2 01:00:00 ")).value.count, 2u);

  // Appending the next element of the same attribute.
  ElementValue gathered = ReadAs(KV_INTEGER_LIST, Element("1 2")).value;
  // Append joins both the bytes and the count, so the elements 1 2 and then 3 act as one list of
  // three.
  gathered.Append(ReadAs(KV_INTEGER_LIST, Element("3")).value);
  EXPECT_EQ(gathered.count, 3u);
  EXPECT_EQ(Elements<int32_t>(gathered), (std::vector<int32_t>{1, 2, 3}));

  // A numeric list element the client cannot read gives the client's own text.
  const Read numerics = ReadAs(KV_NUMERIC_LIST, Element("1.5, 1.2.3"));
  // The status differs from that of a single numeric: 12.5.1 read as KV_NUMERIC gives an invalid
  // attribute value, while 1.2.3 inside a list gives the client error.
  EXPECT_EQ(numerics.status, STS_KVXML_KORVANE_ERROR);
  EXPECT_EQ(numerics.text, "KVXML-E-KORVANE_ERROR, Korvane error: KORVANE-E-INVALNUMFORMAT, Invalid numeric format");
}

TEST(ValueTextTest, StringsAndStringListEntries) {
  const Read plain = ReadAs(KV_STRING, Element("R&D"));
  EXPECT_EQ(plain.value.action, Action::kSet);
  // A string is stored with two zero bytes at its end even when it is not UTF-16, so three
  // characters take five bytes.
  EXPECT_EQ(plain.value.data, (std::vector<uint8_t>{'R', '&', 'D', 0, 0}));
  // The Nullpointer tag wins over the text: the x is ignored.
  EXPECT_EQ(ReadAs(KV_TEXT, Element("x", {{"Nullpointer", "1"}})).value.action, Action::kSetNull);
  // With this tag the text is hexadecimal, two digits to a byte: 41006E006E00 gives six bytes, and
  // the two zero bytes follow. The attribute itself is not marked as UTF-16 here.
  const Read utf16 = ReadAs(KV_STRING, Element("41006E006E00", {{"CharEncoding", "UTF16"}}));
  EXPECT_EQ(utf16.value.data, (std::vector<uint8_t>{'A', 0, 'n', 0, 'n', 0, 0, 0}));
  // The encoding's name is matched exactly.
  EXPECT_EQ(ReadAs(KV_STRING, Element("4100", {{"CharEncoding", "utf16"}})).value.data,
            (std::vector<uint8_t>{'4', '1', '0', '0', 0, 0}));

  // An attribute held in UTF-16 gets whole 16-bit units, ended by a zero unit: plain text
  // is widened (UTF-8 read, what is not UTF-8 replaced), hexadecimal bytes of an odd count
  // are padded, so the client never reads past the value.
  struct Utf16Case {
    int32_t type;
    XMLValue element;
    std::vector<uint8_t> bytes;
  };
  // Units are stored low byte first. C3 A9 is U+00E9 and becomes E9 00; E2 82 AC is U+20AC and
  // becomes AC 20; a lone FF becomes the replacement character U+FFFD, stored as FD FF. The
  // hexadecimal 41 is a single byte, so one zero fills its unit and two more end the string.
  const Utf16Case utf16_cases[] = {
      {KV_TEXT, Element("Ann"), {'A', 0, 'n', 0, 'n', 0, 0, 0}},
      {KV_STRING, Element("\xC3\xA9t\xE2\x82\xAC"), {0xE9, 0, 't', 0, 0xAC, 0x20, 0, 0}},
      {KV_STRING, Element("a\xFF"), {'a', 0, 0xFD, 0xFF, 0, 0}},
      {KV_STRING, Element(""), {0, 0}},
      {KV_STRING, Element("41", {{"CharEncoding", "UTF16"}}), {0x41, 0, 0, 0}},
  };
  for (const Utf16Case& c : utf16_cases) {
    const Read read = ReadAs(c.type, c.element, "", true);
    EXPECT_EQ(read.status, STS_KVXML_SUCCESS) << c.element.text << read.text;
    EXPECT_EQ(read.value.data, c.bytes) << c.element.text;
  }
  const Read wide_entry = ReadAs(KV_STRING_LIST, Element("Bo"), "", true);
  ASSERT_EQ(wide_entry.value.entries.size(), 1u);
  // String lists keep their texts in entries, one byte vector for each, and the widening applies
  // there as it does to a single string.
  EXPECT_EQ(wide_entry.value.entries[0], (std::vector<uint8_t>{'B', 0, 'o', 0, 0, 0}));

  const Read entry = ReadAs(KV_STRING_LIST, Element("SQL & XML"));
  ASSERT_EQ(entry.value.entries.size(), 1u);
  EXPECT_TRUE(entry.value.accumulates);
  std::vector<const char*> pointers;
  ElementValue value = entry.value;
  // Pointer gives a string list as an array of C strings, built with the help of the vector passed
  // in, so that vector has to live as long as the array is read.
  EXPECT_STREQ(static_cast<const char* const*>(value.Pointer(&pointers))[0], "SQL & XML");
  const Read null_entry = ReadAs(KV_STRING_ARRAY, NoText({{"Nullpointer", "1"}}));
  ASSERT_EQ(null_entry.value.null_entries, std::vector<bool>{true});
  value = null_entry.value;
  // A null entry must come out as a null pointer; an empty string here would lose the difference
  // between the two.
  EXPECT_EQ(static_cast<const char* const*>(value.Pointer(&pointers))[0], nullptr);
  const Read empty = ReadAs(KV_STRING_LIST, NoText({{"Emptylist", "1"}}));
  EXPECT_EQ(empty.value.action, Action::kSet);
  // Emptylist gives a finished list of no entries that does not accumulate. Without the tag, an
  // element with no text would be one empty string entry instead.
  EXPECT_FALSE(empty.value.accumulates);
  EXPECT_EQ(empty.value.count, 0u);
}

TEST(ValueTextTest, NullsPiecesAndAnyTypedValues) {
  // KV_NULL, matched exactly, nulls any type; KV_NULL attributes are left alone.
  EXPECT_EQ(ReadAs(KV_INTEGER, Element("5", {{"KvBasicType", "KV_NULL"}})).value.action, Action::kSetNull);
  // With the name in the wrong case the tag does not null the value, and the 5 is read as an
  // ordinary integer.
  EXPECT_EQ(ReadAs(KV_INTEGER, Element("5", {{"KvBasicType", "kv_null"}})).value.action, Action::kSet);
  EXPECT_EQ(ReadAs(KV_NULL, Element("5")).value.action, Action::kLeave);

  // Pieces: segment "1" starts the value, others append, one without text nulls it.
  const Read first = ReadAs(KV_BYTES, Element("DEADbeef", {{"segment", "1"}}));
  // A piece is marked kPiece, not kSet, so that a caller can tell a part from a whole value. The
  // hexadecimal digits may be in either case.
  EXPECT_EQ(first.value.action, Action::kPiece);
  EXPECT_TRUE(first.value.first_segment);
  EXPECT_EQ(first.value.data, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
  const Read second = ReadAs(KV_IMAGE, Element("0a0b", {{"KvBasicType", "KV_IMAGE"}, {"segment", "2"}, {"seg_total", "2"}}));
  EXPECT_EQ(second.value.action, Action::kPiece);
  EXPECT_FALSE(second.value.first_segment);
  EXPECT_EQ(ReadAs(KV_BYTES, NoText({{"segment", "1"}})).value.action, Action::kSetNull);
  EXPECT_EQ(ReadAs(KV_BYTES, NoText({{"segment", "2"}, {"seg_total", "2"}})).value.action, Action::kSetNull);
  // An empty value as the writer writes it stays empty.
  const Read empty = ReadAs(KV_AUDIO, NoText({{"segment", "1"}, {"seg_total", "1"}}));
  // Only seg_total makes the difference: segment 1 of 1 without text is an empty value, while
  // segment 1 with no total, or segment 2 of 2, gives null above.
  EXPECT_EQ(empty.value.action, Action::kSet);
  EXPECT_TRUE(empty.value.list);
  EXPECT_EQ(empty.value.count, 0u);
  // Three digits do not make whole bytes, and a piece is refused for it just as a whole value is.
  EXPECT_EQ(ReadAs(KV_BYTES, Element("ABC", {{"segment", "1"}})).status, STS_KVXML_INVALATTVALUE);

  // KV_ANY: read as the KvBasicType in force, one of the listed names in any case.
  const Read untyped = ReadAs(KV_ANY, Element("7"));
  EXPECT_EQ(untyped.status, STS_KVXML_INVALATTVALUE);
  EXPECT_EQ(untyped.text, "KVXML-E-INVALATTVALUE, Invalid attribute value: Attribute OID=77; value=7; Invalid Type");
  // KV_TEXT is a real attribute type but not one of the names accepted here, so it is refused like
  // a missing name.
  EXPECT_EQ(ReadAs(KV_ANY, Element("7"), "KV_TEXT").status, STS_KVXML_INVALATTVALUE);
  const Read integer = ReadAs(KV_ANY, Element("7"), "kv_integer");
  ASSERT_EQ(integer.status, STS_KVXML_SUCCESS) << integer.text;
  // The value reports the type it was read as, not KV_ANY, so the caller knows the layout of the
  // data.
  EXPECT_EQ(integer.value.type, KV_INTEGER);
  EXPECT_EQ(Elements<int32_t>(integer.value), std::vector<int32_t>{7});
  const Read interval = ReadAs(KV_ANY, Element("-1 02:03:04.500000"), "KV_INTERVAL");
  EXPECT_EQ(interval.value.type, KV_INTERVAL);
  EXPECT_EQ(ReadAs(KV_ANY, Element("1 2"), "KV_DOUBLE_ARRAY").value.count, 2u);

  const Read unsupported = ReadAs(KV_OID, Element("1"));
  // An unsupported type has a status of its own, and its message names the type instead of the
  // attribute and the value.
  EXPECT_EQ(unsupported.status, STS_KVXML_TYPENOTSUPPORTED);
  EXPECT_EQ(unsupported.text, "KVXML-E-TYPENOTSUPPORTED, The KORVANE attribute type KV_OID is not supported");
}

TEST(ValueTextTest, ElementsWithoutText) {
  struct Case {
    int32_t type;
    Action action;
    uint32_t count;
  };
  // Single values other than strings are left alone; strings, lists and byte values are set. A
  // string list counts 1 because the element itself is one entry. KV_ANY is left alone even though
  // the type in force, KV_STRING, would be set if it were the attribute's own.
  const Case cases[] = {
      {KV_STRING, Action::kSet, 0},     {KV_INTEGER, Action::kLeave, 0},  {KV_DATE, Action::kLeave, 0},
      {KV_CHAR, Action::kLeave, 0},     {KV_INTEGER_LIST, Action::kSet, 0}, {KV_DOUBLE_ARRAY, Action::kSet, 0},
      {KV_BYTES, Action::kSet, 0},      {KV_STRING_LIST, Action::kSet, 1},  {KV_ANY, Action::kLeave, 0},
  };
  for (const Case& c : cases) {
    // The type name is passed for each case but is there for KV_ANY, which is refused as an
    // invalid type when it has text and no name is given.
    const Read read = ReadAs(c.type, NoText(), "KV_STRING");
    EXPECT_EQ(read.status, STS_KVXML_SUCCESS) << KvTypeToString(c.type) << ": " << read.text;
    EXPECT_EQ(read.value.action, c.action) << KvTypeToString(c.type);
    EXPECT_EQ(read.value.count, c.count) << KvTypeToString(c.type);
  }
  // A string becomes "", and so does a string list entry.
  EXPECT_EQ(ReadAs(KV_STRING, NoText()).value.data, (std::vector<uint8_t>{0, 0}));
  // The entry has the same two zero bytes as an empty string; at(0) throws if no entry was made.
  EXPECT_EQ(ReadAs(KV_STRING_LIST, NoText()).value.entries.at(0), (std::vector<uint8_t>{0, 0}));
}

}  // namespace

// Numeric fields converted for their attributes' types: the values must be exactly what
// the C library reads from the same texts (strtod, strtoll with C prefixes), in and out of
// each type's range, for plain decimals and every other shape alike.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "fieldvalues.h"

namespace {

CsvConversion Convert(KvType type, const char* text) {
  return ConvertCsvField(type, kCsvText, text, CsvDateRules{});
}

TEST(CsvFieldValuesTest, DoublesReadAsTheCLibraryReadsThem) {
  const char* const texts[] = {
      "0", "-0", "-0.0", "12.", "12.25", "+3.5", "0.1", "0.3", "1.7976931348623157",
      "123456789012345",      // 15 digits
      "1234567890123456",     // 16 digits
      "9007199254740993",     // beyond 2^53
      "0.000000000000001", "99999999999999.9", "4.35", "2.675", "1e5", "1.5e-3", "0x1p3", "12abc", " 7.5",
  };
  for (const char* text : texts) {
    const CsvConversion got = Convert(KV_DOUBLE, text);
    ASSERT_EQ(got.outcome, CsvConvert::kValue) << text;
    const double expected = std::strtod(text, nullptr);
    EXPECT_EQ(std::memcmp(&got.value.scalar.dbl, &expected, sizeof expected), 0)
        << text << ": " << got.value.scalar.dbl << " against " << expected;
  }
  for (const char* text : {"", "-", ".", "abc"}) {
    EXPECT_EQ(Convert(KV_DOUBLE, text).outcome, CsvConvert::kBadField) << text;
  }
}

// A number its type cannot hold is refused with the XML format's texts, never cut down
// to another value nor dropped as a field that is no number at all.
TEST(CsvFieldValuesTest, NumbersBeyondTheirTypeAreRefused) {
  struct Case {
    KvType type;
    const char* text;
    const char* refusal;
  };
  const Case cases[] = {
      {KV_BYTE, "256", "Byte out of range"},
      {KV_SHORT, "32768", "Short out of range"},
      {KV_INTEGER, "-2147483649", "Integer out of range"},
      {KV_LONG, "9223372036854775808", "Long out of range"},
      {KV_FLOAT, "1.0e300", "Overflow or underflow for float"},
      {KV_FLOAT, "inf", "Overflow or underflow for float"},
      {KV_DOUBLE, "1e999", "Overflow or underflow for double"},
      {KV_DOUBLE, "-inf", "Overflow or underflow for double"},
      {KV_NUMERIC, "123456789012345678901234567890123456789",
       "KORVANE-E-NUMERICOVERFLOW, Current numeric exceeds maximum set precision"},
  };
  for (const Case& c : cases) {
    const CsvConversion got = Convert(c.type, c.text);
    EXPECT_EQ(got.outcome, CsvConvert::kRefused) << c.text;
    EXPECT_STREQ(got.refusal, c.refusal) << c.text;
  }
  EXPECT_EQ(Convert(KV_CHAR, "ab").outcome, CsvConvert::kCharTooLong);
  EXPECT_EQ(Convert(KV_CHAR, "a").value.scalar.character, 'a');
  // A numeric is read as written; the client rounds it to the attribute's scale.
  const CsvConversion numeric = Convert(KV_NUMERIC, "1.23456");
  ASSERT_EQ(numeric.outcome, CsvConvert::kValue);
  char printed[64];
  ASSERT_EQ(KvNumericPrint(printed, sizeof printed, &numeric.value.scalar.numeric), STS_KORVANE_SUCCESS);
  EXPECT_STREQ(printed, "1.23456");
}

// The integer types read with C prefixes (0x hexadecimal, a leading 0 octal) and refuse what
// falls outside their range.
TEST(CsvFieldValuesTest, IntegersReadWithPrefixesWithinTheirRange) {
  struct Case {
    const char* text;
    int64_t value;  // read as an integer
    bool fits_integer;
    bool fits_short;
  };
  const Case cases[] = {
      {"0", 0, true, true},
      {"-0", 0, true, true},
      {"+42", 42, true, true},
      {"32767", 32767, true, true},
      {"32768", 32768, true, false},
      {"-32768", -32768, true, true},
      {"-32769", -32769, true, false},
      {"2147483647", 2147483647, true, false},
      {"2147483648", 0, false, false},
      {"-2147483648", -2147483648LL, true, false},
      {"010", 8, true, true},
      {"0x1F", 31, true, true},
      {"00", 0, true, true},
      {"12.5", 12, true, true},
      {"7abc", 7, true, true},
      {"999999999999999999", 0, false, false},
      {"99999999999999999999", 0, false, false},
  };
  for (const Case& c : cases) {
    const CsvConversion integer = Convert(KV_INTEGER, c.text);
    ASSERT_EQ(integer.outcome, c.fits_integer ? CsvConvert::kValue : CsvConvert::kRefused) << c.text;
    if (c.fits_integer) {
      EXPECT_EQ(integer.value.scalar.integer, c.value) << c.text;
    }
    const CsvConversion shortint = Convert(KV_SHORT, c.text);
    ASSERT_EQ(shortint.outcome, c.fits_short ? CsvConvert::kValue : CsvConvert::kRefused) << c.text;
    if (c.fits_short) {
      EXPECT_EQ(shortint.value.scalar.shortint, c.value) << c.text;
    }
  }
  // Longs read decimal digits only: a leading zero is no octal prefix.
  for (const char* text : {"-9223372036854775808", "9223372036854775807", "999999999999999999", "010", "-17"}) {
    const CsvConversion got = Convert(KV_LONG, text);
    ASSERT_EQ(got.outcome, CsvConvert::kValue) << text;
    EXPECT_EQ(got.value.scalar.longint, std::strtoll(text, nullptr, 10)) << text;
  }
  EXPECT_EQ(Convert(KV_LONG, "9223372036854775808").outcome, CsvConvert::kRefused);
}

}  // namespace

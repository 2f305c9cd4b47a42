// Export's text of a column value by type, without a database: numbers, qualifiers,
// date forms from the options (west of Greenwich too), and the refused types.

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "columnformat.h"
#include "kvcsv/dts.h"

namespace {

std::string Format(KvType type, const void* value, KvSize size, const DTSexportOptions& options = {},
                   int* status = nullptr) {
  std::string out;
  const int result = FormatCsvColumn(type, value, size, 3, options, &out);
  if (status != nullptr) *status = result;
  return out;
}

template <typename T>
std::string FormatScalar(KvType type, T value, const DTSexportOptions& options = {}) {
  return Format(type, &value, sizeof value, options);
}

// A zone five hours west of Greenwich for one test.
class WestOfGreenwich {
 public:
  WestOfGreenwich() {
    const char* old = getenv("TZ");
    saved_ = old != nullptr ? std::string("=") + old : "";
    setenv("TZ", "XST5", 1);
    tzset();
  }
  ~WestOfGreenwich() {
    if (saved_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", saved_.c_str() + 1, 1);
    }
    tzset();
  }

 private:
  std::string saved_;
};

TEST(CsvColumnFormatTest, NumbersAndFlags) {
  EXPECT_EQ(FormatScalar<double>(KV_DOUBLE, 1.5), "        1.5");
  // Ten digits would round a third: as many more as it takes to read it back.
  EXPECT_EQ(FormatScalar<double>(KV_DOUBLE, 1.0 / 3), "0.3333333333333333");
  EXPECT_EQ(FormatScalar<float>(KV_FLOAT, -2.25f), "      -2.25");
  EXPECT_EQ(FormatScalar<int32_t>(KV_INTEGER, -42), "-42");
  EXPECT_EQ(FormatScalar<int16_t>(KV_SHORT, -7), "-7");
  EXPECT_EQ(FormatScalar<uint8_t>(KV_BYTE, 255), "255");
  EXPECT_EQ(FormatScalar<int64_t>(KV_LONG, INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(FormatScalar<int32_t>(KV_BOOLEAN, 1), "True");
  EXPECT_EQ(FormatScalar<int32_t>(KV_BOOLEAN, 0), "False");
  EXPECT_EQ(Format(KV_NULL, nullptr, 0), "");
  const uint8_t bytes[] = {0xDE, 0xAD, 0x0B};
  EXPECT_EQ(Format(KV_BYTES, bytes, sizeof bytes), "DEAD0B");
  // An image is its digits, and nothing goes to standard output, where a caller's own
  // output may be.
  testing::internal::CaptureStdout();
  EXPECT_EQ(Format(KV_IMAGE, bytes, sizeof bytes), "DEAD0B");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  KvNumeric numeric{};
  ASSERT_EQ(KvNumericBuild(&numeric, "12.50", 4, 2), STS_KORVANE_SUCCESS);
  DTSexportOptions comma;
  comma.decimalSymbol = ',';
  EXPECT_EQ(FormatScalar(KV_NUMERIC, numeric, comma), "\"12,50\"");  // quoted: a comma is a delimiter
  EXPECT_EQ(FormatScalar(KV_NUMERIC, numeric), "12.50");
}

TEST(CsvColumnFormatTest, TextsBetweenQualifiersWithTheQualifierDoubled) {
  const char text[] = "say \"hi\", 'you'";  // with its terminator
  EXPECT_EQ(Format(KV_STRING, text, sizeof text), "\"say \"\"hi\"\", 'you'\"");
  DTSexportOptions apostrophe;
  apostrophe.textQualifier = '\'';
  EXPECT_EQ(Format(KV_TEXT, text, sizeof text, apostrophe), "'say \"hi\", ''you'''");
  EXPECT_EQ(Format(KV_STRING, "", 1), "\"\"");
  // A character equal to the qualifier is doubled too, so the file reads back.
  EXPECT_EQ(FormatScalar<char>(KV_CHAR, '"'), "\"\"\"\"");
  EXPECT_EQ(FormatScalar<char>(KV_CHAR, 'x'), "\"x\"");
  // Text held in 16-bit characters ends with two zero bytes; its raw bytes are written.
  const char wide[] = {'A', 0, 'b', 0, 0, 0};
  EXPECT_EQ(Format(KV_STRING, wide, sizeof wide), std::string("\"A\0b", 4) + std::string(1, '\0') + "\"");
  // A backslash is written twice: the import reads one as the start of an escape.
  EXPECT_EQ(Format(KV_STRING, "a\\b", 4), "\"a\\\\b\"");
}

TEST(CsvColumnFormatTest, DateFormsFromTheOptions) {
  const struct {
    int order;
    int year_digits;
    char delimiter;
    const char* date_format;
  } cases[] = {
      {1, 2, '/', "%m/%D/%y"},  {1, 4, '-', "%m-%D-%Y"}, {2, 4, '-', "%Y-%m-%D"},
      {2, 2, '/', "%y/%m/%D"},  {3, 4, '/', "%D/%m/%Y"}, {0, 2, '-', "%Y-%m-%D"},
  };
  for (const auto& c : cases) {
    DTSexportOptions options;
    options.dateOrder = c.order;
    options.yearDigits = c.year_digits;
    options.dateDelimiter = c.delimiter;
    EXPECT_EQ(CsvDateFormat(options), c.date_format);
    EXPECT_EQ(CsvTimestampFormat(options), std::string(c.date_format) + " %H:%M:%S.%U");
  }
}

// A date is written as stored in any time zone; a timestamp reads and prints in local time,
// so what an import read is what the export writes.
TEST(CsvColumnFormatTest, DatesAsStoredWestOfGreenwich) {
  WestOfGreenwich zone;
  KvTimestamp date{};
  date.year = 2001;
  date.month = 3;
  date.day = 15;
  DTSexportOptions mdy;
  mdy.dateOrder = 1;
  mdy.yearDigits = 2;
  mdy.dateDelimiter = '/';
  EXPECT_EQ(FormatScalar(KV_DATE, date), "2001-03-15");
  EXPECT_EQ(FormatScalar(KV_DATE, date, mdy), "03/15/01");

  KvTimestamp stamp{};
  ASSERT_EQ(KvTimestampBuild(&stamp, "2001-03-15 23:30:00.250000", 0), STS_KORVANE_SUCCESS);
  EXPECT_EQ(FormatScalar(KV_TIMESTAMP, stamp), "2001-03-15 23:30:00.250000");

  KvInterval interval{};
  ASSERT_EQ(KvIntervalBuild(&interval, "-1 02:03:04.500000"), STS_KORVANE_SUCCESS);
  EXPECT_EQ(FormatScalar(KV_INTERVAL, interval), "-1 02:03:04.500000");
}

TEST(CsvColumnFormatTest, ListsAudioAndVideoAreRefused) {
  const struct {
    KvType type;
    const char* words;
  } cases[] = {{KV_INTEGER_LIST, "Integer List"}, {KV_STRING_ARRAY, "String Array"},
               {KV_NUMERIC_LIST, "Numeric List"}, {KV_AUDIO, "Audio"},
               {KV_VIDEO, "Video"}};
  const int32_t list[] = {1, 2};
  for (const auto& c : cases) {
    int status = 0;
    EXPECT_EQ(Format(c.type, list, sizeof list, {}, &status), "");
    EXPECT_EQ(status, DTS_CLIENT_ERROR);
    EXPECT_EQ(std::string(DTSResultMessage()), "Column 3: Type " + std::string(c.words) + " is not supported for export");
  }
}

}  // namespace

// The CSV scanner fed bytes alone: each token form at its boundaries, ties between forms,
// quoted text, and input cut into small pieces.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kvplatform/utf.h"
#include "scanner.h"

namespace {

using namespace std::string_literals;

using Tokens = std::vector<std::pair<CsvToken, std::string>>;

// Every token of `input` up to and without the end of input.
Tokens Scan(CsvScanner scanner) {
  Tokens out;
  for (CsvToken token = scanner.Next(); token != kCsvEnd; token = scanner.Next()) {
    out.emplace_back(token, scanner.text());
    if (out.size() > 1000) break;  // a scanner that never ends
  }
  return out;
}

Tokens Scan(const std::string& input) { return Scan(CsvScanner::OverText(input)); }

struct Single {
  const char* input;
  CsvToken token;
  const char* text;  // the token's text; the input itself when null
};

// A field alone on its line: one token and its text.
TEST(CsvScannerTest, EachFieldFormReadsAsOneToken) {
  const Single cases[] = {
      {"true", kCsvTrue, nullptr},
      {"YeS", kCsvTrue, nullptr},
      {"FALSE", kCsvFalse, nullptr},
      {"no", kCsvFalse, nullptr},
      {"nope", kCsvText, nullptr},  // longer as text
      {"yes2", kCsvText, nullptr},
      {"42", kCsvInteger, nullptr},
      {"-7", kCsvInteger, nullptr},
      {"+0", kCsvInteger, nullptr},
      {"010", kCsvInteger, nullptr},
      {"1.5", kCsvReal, nullptr},
      {"-3.", kCsvReal, nullptr},
      {"2e10", kCsvReal, nullptr},
      {"2E-3", kCsvReal, nullptr},
      {"1.25e+2", kCsvReal, nullptr},
      {".5", kCsvText, nullptr},  // no digit before the point
      {"2e", kCsvText, nullptr},  // exponent without digits: longer as text
      {"12.50N", kCsvNumeric, nullptr},
      {"-3N", kCsvNumeric, nullptr},
      {"7.N", kCsvNumeric, nullptr},
      {"12.5n", kCsvText, nullptr},  // the N is a capital
      {"2001-01-02", kCsvDate, nullptr},
      {"01/02/2001", kCsvDate, nullptr},
      {"31-12-99", kCsvDate, nullptr},
      {"05-06-07", kCsvDate, nullptr},
      {"2001-1-02", kCsvText, nullptr},  // month of one digit
      {"2001-21-02", kCsvText, nullptr},  // month first digit above 1 in year-month-day
      {"2001-01-02 23:59:59", kCsvTimestamp, nullptr},
      {"2001-01-02 03:00:00.123456", kCsvTimestamp, nullptr},
      {"2001-01-02 08:00:00", kCsvText, nullptr},  // hour digits 0-2 and 0-3 only
      {"2001-01-02 19:30:00", kCsvText, nullptr},
      {"5 12:30:00", kCsvInterval, nullptr},
      {"-1 02:03:04.500000", kCsvInterval, nullptr},
      {"Bob", kCsvText, nullptr},
      {"12a", kCsvText, nullptr},
      {"12 ", kCsvInteger, "12"},  // the spaces after a field are no part of it
      {"1.5.2", kCsvText, nullptr},
      {"-", kCsvText, nullptr},
      {"+5", kCsvInteger, nullptr},
      {"Tuesday", kCsvText, nullptr},
      {"O'Hara", kCsvText, nullptr},  // a quote inside text stays text
      {"a b  c", kCsvText, nullptr},  // spaces inside text
      {"\"quoted\"", kCsvQuoted, "quoted"},
      {"'single'", kCsvText, nullptr},  // the apostrophe is no quote unless the scanner's
      {"'90s hits", kCsvText, nullptr},
  };
  for (const Single& c : cases) {
    const Tokens tokens = Scan(c.input);
    ASSERT_EQ(tokens.size(), 1u) << c.input;
    EXPECT_EQ(tokens[0].first, c.token) << c.input;
    EXPECT_EQ(tokens[0].second, c.text != nullptr ? c.text : c.input) << c.input;
  }
}

// Timestamp forms hold a time with a fraction of exactly six digits; with fewer the
// fraction is not part of the time and the whole field reads as text.
TEST(CsvScannerTest, TimeFractionNeedsSixDigits) {
  EXPECT_EQ(Scan("2001-01-02 03:00:00.12"), (Tokens{{kCsvText, "2001-01-02 03:00:00.12"}}));
  EXPECT_EQ(Scan("2001-01-02 03:00:00.1234567,x"),
            (Tokens{{kCsvText, "2001-01-02 03:00:00.1234567"}, {kCsvDelimiter, ","}, {kCsvText, "x"}}));
}

TEST(CsvScannerTest, DelimitersLineEndsAndSkippedCharacters) {
  EXPECT_EQ(Scan("a,b;c\td\r\n  1 \r\n"),
            (Tokens{{kCsvText, "a"},
                    {kCsvDelimiter, ","},
                    {kCsvText, "b"},
                    {kCsvDelimiter, ";"},
                    {kCsvText, "c"},
                    {kCsvDelimiter, "\t"},
                    {kCsvText, "d"},
                    {kCsvLineEnd, "\n"},
                    {kCsvInteger, "1"},
                    {kCsvLineEnd, "\n"}}));
  // The apostrophe quotes when the scanner is told so, and the double quote is then plain.
  EXPECT_EQ(Scan(CsvScanner::OverText("'it''s',\"a\"", '\'')),
            (Tokens{{kCsvQuoted, "it's"}, {kCsvDelimiter, ","}, {kCsvText, "\"a\""}}));
  // Text runs up to a delimiter or carriage return, spaces and quotes included; the spaces
  // around a field are no part of it.
  EXPECT_EQ(Scan("x y'z\r,"), (Tokens{{kCsvText, "x y'z"}, {kCsvDelimiter, ","}}));
  EXPECT_EQ(Scan("  x  ,12 ,\" a \" ,"), (Tokens{{kCsvText, "x"},
                                                  {kCsvDelimiter, ","},
                                                  {kCsvInteger, "12"},
                                                  {kCsvDelimiter, ","},
                                                  {kCsvQuoted, " a "},
                                                  {kCsvDelimiter, ","}}));
  // A leading space is skipped on its own; the number after it is still a number.
  EXPECT_EQ(Scan("  12"), (Tokens{{kCsvInteger, "12"}}));
}

// Two forms of one length: the earlier row of the table wins; a longer match of a later
// form wins over a shorter earlier one.
TEST(CsvScannerTest, LongestMatchThenEarlierForm) {
  EXPECT_EQ(Scan("123 rest"), (Tokens{{kCsvText, "123 rest"}}));  // text is longer
  EXPECT_EQ(Scan("12-05-06"), (Tokens{{kCsvDate, "12-05-06"}}));
  EXPECT_EQ(Scan("1.5x"), (Tokens{{kCsvText, "1.5x"}}));
  EXPECT_EQ(Scan("2001-01-02 23:59:59 later"), (Tokens{{kCsvText, "2001-01-02 23:59:59 later"}}));
}

TEST(CsvScannerTest, QuotedTextDecodesDoubledQuotesEscapesAndNewlines) {
  struct Case {
    const char* input;
    Tokens expected;
  } cases[] = {
      {"\"say \"\"hi\"\"\"", {{kCsvQuoted, "say \"hi\""}}},
      {"\"it's\"", {{kCsvQuoted, "it's"}}},  // the other quote is plain
      {"\"a\\tb\\nc\\\\d\\\"e\\qf\"", {{kCsvQuoted, "a\tb\nc\\d\"eqf"}}},
      {"\"\\a\\b\\f\\r\\v\"", {{kCsvQuoted, "\a\b\f\r\v"}}},
      {"\"a,b;c\"", {{kCsvQuoted, "a,b;c"}}},
      {"\"\"", {{kCsvQuoted, ""}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Scan(c.input), c.expected) << c.input;
}

TEST(CsvScannerTest, LineCountAdvancesInsideQuotedTextToo) {
  CsvScanner scanner = CsvScanner::OverText("a\n\"x\ny\nz\",b\n");
  EXPECT_EQ(scanner.line(), 1);
  EXPECT_EQ(scanner.Next(), kCsvText);
  EXPECT_EQ(scanner.Next(), kCsvLineEnd);
  EXPECT_EQ(scanner.line(), 2);
  EXPECT_EQ(scanner.Next(), kCsvQuoted);
  EXPECT_EQ(scanner.line(), 4);
  EXPECT_EQ(scanner.Next(), kCsvDelimiter);
  EXPECT_EQ(scanner.Next(), kCsvText);
  EXPECT_EQ(scanner.Next(), kCsvLineEnd);
  EXPECT_EQ(scanner.line(), 5);
  EXPECT_EQ(scanner.Next(), kCsvEnd);
  EXPECT_EQ(scanner.Next(), kCsvEnd);  // and stays there
}

// The same tokens whatever pieces the source hands over, one byte at a time included.
TEST(CsvScannerTest, TokensDoNotDependOnHowInputArrives) {
  const std::string utf8 =
      "name,when,n\n\"multi\nline \"\"q\"\"\",2001-01-02 23:59:59.000001,12.50N\nyes;-4;2e3\n"
      "1,\"over\ntwo\" lines,3\nx\0y,\"a\0b\"\n4,\"open\n5,6\n'open \xF0\x9F\x98\x80\xC3\xA9"s;
  // The same text in UTF-16, little-endian, with its mark, and an odd byte at its end.
  std::u16string units;
  ASSERT_TRUE(kv::platform::Utf8ToUtf16(utf8, &units));
  std::string utf16 = "\xFF\xFE";
  for (const char16_t unit : units) utf16 += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
  for (const std::string& input : {"\xEF\xBB\xBF" + utf8, utf16 + "x"}) {
    const Tokens whole = Scan(input);
    ASSERT_GT(whole.size(), 10u);
    EXPECT_EQ(whole.back(), (std::pair<CsvToken, std::string>{kCsvText, "'open \xF0\x9F\x98\x80\xC3\xA9" +
                                                              std::string(input == utf16 + "x" ? "\xEF\xBF\xBD" : "")}));
    for (size_t piece : {size_t{1}, size_t{2}, size_t{7}}) {
      size_t offset = 0;
      CsvScanner scanner([&](char* buffer, size_t size) {
        const size_t n = std::min({size, piece, input.size() - offset});
        input.copy(buffer, n, offset);
        offset += n;
        return n;
      });
      EXPECT_EQ(Scan(std::move(scanner)), whole) << "pieces of " << piece;
    }
  }
}

// Fields no value can be read from: each is one token, and no line of the input is lost
// to it or joined to another. A malformed quoted field ends its row at the first newline
// after its opening quote, and the lines after it are rows of their own.
TEST(CsvScannerTest, MalformedFieldsEndTheirRowAndLoseNoLine) {
  const std::string nul(1, '\0');
  struct Case {
    const char* name;
    std::string input;
    char quote;
    Tokens expected;
  } cases[] = {
      {"apostrophes are text",
       "1,'90s hits,10\n3,rock 'n' roll,30\n",
       '"',
       {{kCsvInteger, "1"}, {kCsvDelimiter, ","}, {kCsvText, "'90s hits"}, {kCsvDelimiter, ","},
        {kCsvInteger, "10"}, {kCsvLineEnd, "\n"}, {kCsvInteger, "3"}, {kCsvDelimiter, ","},
        {kCsvText, "rock 'n' roll"}, {kCsvDelimiter, ","}, {kCsvInteger, "30"}, {kCsvLineEnd, "\n"}}},
      {"apostrophe quotes, text after the closing one",
       "1,'90s hits,10\n2,plain,20\n3,rock 'n' roll,30\n",
       '\'',
       {{kCsvInteger, "1"}, {kCsvDelimiter, ","}, {kCsvTextAfterQuote, "90s hits,10\n2,plain,20\n3,rock "},
        {kCsvLineEnd, "\n"}, {kCsvInteger, "2"}, {kCsvDelimiter, ","}, {kCsvText, "plain"},
        {kCsvDelimiter, ","}, {kCsvInteger, "20"}, {kCsvLineEnd, "\n"}, {kCsvInteger, "3"},
        {kCsvDelimiter, ","}, {kCsvText, "rock 'n' roll"}, {kCsvDelimiter, ","}, {kCsvInteger, "30"},
        {kCsvLineEnd, "\n"}}},
      {"text after the closing quote on its line",
       "\"ab\"cd,1\n2\n",
       '"',
       {{kCsvTextAfterQuote, "ab"}, {kCsvLineEnd, "\n"}, {kCsvInteger, "2"}, {kCsvLineEnd, "\n"}}},
      {"two quoted texts in a field",
       "\"a\" \"b\",1\n",
       '"',
       {{kCsvTextAfterQuote, "a"}, {kCsvLineEnd, "\n"}}},
      {"not closed",
       "1,\"abc\n2,x\n3,y",
       '"',
       {{kCsvInteger, "1"}, {kCsvDelimiter, ","}, {kCsvQuoteNotClosed, "abc\n2,x\n3,y"}, {kCsvLineEnd, "\n"},
        {kCsvInteger, "2"}, {kCsvDelimiter, ","}, {kCsvText, "x"}, {kCsvLineEnd, "\n"}, {kCsvInteger, "3"},
        {kCsvDelimiter, ","}, {kCsvText, "y"}}},
      {"not closed, ending in a backslash", "\"trailing backslash\\", '"',
       {{kCsvQuoteNotClosed, "trailing backslash"}}},
      {"each line opens a quote that a later line closes",
       "\"a\n\"b\n\"c\n",
       '"',
       {{kCsvTextAfterQuote, "a\n"}, {kCsvLineEnd, "\n"}, {kCsvTextAfterQuote, "b\n"}, {kCsvLineEnd, "\n"},
        {kCsvQuoteNotClosed, "c\n"}, {kCsvLineEnd, "\n"}}},
      {"NUL inside text",
       "abc" + nul + "def,1\n2\n",
       '"',
       {{kCsvText, "abc"}, {kCsvBadByte, nul}, {kCsvLineEnd, "\n"}, {kCsvInteger, "2"}, {kCsvLineEnd, "\n"}}},
      {"NUL first", nul + "abc\n", '"', {{kCsvBadByte, nul}, {kCsvLineEnd, "\n"}}},
      {"NUL in quotes",
       "\"a" + nul + "b\",1\n2\n",
       '"',
       {{kCsvBadByte, nul}, {kCsvLineEnd, "\n"}, {kCsvInteger, "2"}, {kCsvLineEnd, "\n"}}},
      {"control characters", "\f1\n2\v3\n\b\n", '"',
       {{kCsvBadByte, "\f"}, {kCsvLineEnd, "\n"}, {kCsvInteger, "2"}, {kCsvBadByte, "\v"}, {kCsvLineEnd, "\n"},
        {kCsvBadByte, "\b"}, {kCsvLineEnd, "\n"}}},
      {"carriage return inside a field",
       "ab\rcd,1\r\n2 \r ,3\r\r\n",
       '"',
       {{kCsvText, "ab"}, {kCsvBadByte, "\r"}, {kCsvLineEnd, "\n"}, {kCsvInteger, "2"}, {kCsvDelimiter, ","},
        {kCsvInteger, "3"}, {kCsvLineEnd, "\n"}}},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBFk,v\n", '"',
       {{kCsvText, "k"}, {kCsvDelimiter, ","}, {kCsvText, "v"}, {kCsvLineEnd, "\n"}}},
      {"UTF-16 little-endian", std::string("\xFF\xFEk\0,\0\xE9\0\n\0=\xD8\0\xDE", 14), '"',
       {{kCsvText, "k"}, {kCsvDelimiter, ","}, {kCsvText, "\xC3\xA9"}, {kCsvLineEnd, "\n"},
        {kCsvText, "\xF0\x9F\x98\x80"}}},
      {"UTF-16 big-endian", std::string("\xFE\xFF\0k\0,\0\x31", 8), '"',
       {{kCsvText, "k"}, {kCsvDelimiter, ","}, {kCsvInteger, "1"}}},
      {"a mark only", "\xEF\xBB\xBF", '"', {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Scan(CsvScanner::OverText(c.input, c.quote)), c.expected) << c.name;
  }
}

// The line count of a malformed field's row is its opening line's: the lines after it
// count again as they are read.
TEST(CsvScannerTest, AMalformedFieldKeepsTheLineCountOfItsRow) {
  CsvScanner scanner = CsvScanner::OverText("k\n\"a\nb\nc\"d\ne\n");
  EXPECT_EQ(scanner.Next(), kCsvText);
  EXPECT_EQ(scanner.Next(), kCsvLineEnd);
  EXPECT_EQ(scanner.line(), 2);
  EXPECT_EQ(scanner.Next(), kCsvTextAfterQuote);
  EXPECT_EQ(scanner.line(), 2);
  EXPECT_EQ(scanner.Next(), kCsvLineEnd);
  EXPECT_EQ(scanner.line(), 3);
  EXPECT_EQ(scanner.Next(), kCsvText);  // b
  EXPECT_EQ(scanner.Next(), kCsvLineEnd);
  EXPECT_EQ(scanner.Next(), kCsvText);  // c"d
  EXPECT_EQ(scanner.text(), "c\"d");
  EXPECT_EQ(scanner.Next(), kCsvLineEnd);
  EXPECT_EQ(scanner.line(), 5);
}

}  // namespace

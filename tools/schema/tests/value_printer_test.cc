// The value printers of the two schema writers: the empty forms, lists with their element
// wrappers, literals with the bytes each language escapes, and the console's statement-end
// scan that the DDL script runner relies on.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kvsql/console.h"
#include "schema_writers.h"

namespace {

// Prints values held in memory with sdl_print_value, once in the KVODL dialect and once in the SQL
// one, and compares the texts exactly; no server is involved. A PrintCase row carries one value
// and both expected texts. The result tells a printed value from a type without a form (kNoForm)
// and from a value that no text can express (kNoText). The last two tests cover SQL name quoting
// and the console's statement scan, which keeps its state between calls until it is reset.
struct PrintCase {
  const char* name;
  KvType code;
  // Points at the value itself, at the first element of a list, or at the characters of a string;
  // a string list is an array of such pointers.
  const void* data;
  // Number of elements for lists and bytes, 0 for a single value: the bare integer row passes the
  // two-element array with count 0 and prints its first element.
  uint32_t count;
  // Appears in the expected texts as a character set: 5 is written UTF8, 9 is UTF16, and 0 adds no
  // name.
  int32_t encoding;
  const char* odl;  // null: the KVODL writer has no form
  const char* ddl;
};

TEST(ValuePrinters, EachTypeHasItsFormInBothLanguages) {
  static const int32_t ints[] = {1, -2};
  static const char* const strings[] = {"a\"b", nullptr};
  static const char* const quoted[] = {"it's"};
  // A time of midnight is left out, so the first prints as a date alone; the second ends in 6
  // microseconds, written .000006.
  static const KvTimestamp stamps[] = {{2001, 1, 2, 0, 0, 0, 0}, {2001, 1, 2, 3, 4, 5, 6}};
  // The sign is a field of its own: -1, 2 days and 3 hours print as -2 03:00:00.
  static const KvInterval interval = {-1, 2, 3, 0, 0, 0};
  static const uint8_t bytes[] = {0x0A, 0xFF};
  static const double doubles[] = {2.5};
  static const char bell = '\b';
  static const char quote = '\'';
  // A boolean is passed as a 32-bit integer, not as a C++ bool.
  static const int32_t yes = 1;
  // Five characters: x, a backspace, y, one backslash, z. KVODL escapes the backspace and the
  // backslash, while SQL takes both as they are and doubles just its own quote.
  static const char backspace_text[] = "x\by\\z";
  const PrintCase cases[] = {
      {"empty integer list", KV_INTEGER_LIST, nullptr, 0, 0, "List<Integer>{} ", "LIST(INTEGER)() "},
      {"empty string list", KV_STRING_LIST, nullptr, 0, 5, "List<String UTF8>{}", "LIST(STRING CHARACTER SET UTF8)()"},
      {"integer list", KV_INTEGER_LIST, ints, 2, 0, "List<Integer>{ 1, -2 }", "LIST(INTEGER)( 1, -2 )"},
      {"bare integer", KV_INTEGER, ints, 0, 0, "1", "1"},
      {"string list with a null", KV_STRING_LIST, strings, 2, 9, "List<String UTF16>{ UTF16(\"a\\\"b\"), UTF16(NULL) }",
       "LIST(STRING CHARACTER SET UTF16)( N 'a\"b', N NULL )"},
      {"quote in a string", KV_STRING_LIST, quoted, 1, 0, "List<String>{ \"it's\" }", "LIST(STRING)( 'it''s' )"},
      {"string escapes", KV_STRING, backspace_text, 0, 0, "\"x\\by\\\\z\"", "'x\by\\z'"},
      {"null string", KV_STRING, nullptr, 0, 5, "UTF8(NULL)", "NULL_PTR_STRING"},
      {"text", KV_TEXT, backspace_text, 0, 9, "Text UTF16(\"x\\by\\\\z\")", "_UTF16 'x\by\\z'"},
      {"timestamp list", KV_TIMESTAMP_LIST, stamps, 2, 0,
       "List<Timestamp>{ Timestamp(\"2001-01-02\"), Timestamp(\"2001-01-02 03:04:05.000006\") }",
       "LIST(TIMESTAMP)( TIMESTAMP '2001-01-02', TIMESTAMP '2001-01-02 03:04:05.000006' )"},
      {"negative interval", KV_INTERVAL, &interval, 0, 0, "Interval(\"-2 03:00:00\")", "INTERVAL '-2 03:00:00'"},
      {"bytes", KV_BYTES, bytes, 2, 0, "List<Byte>{ 10, 255 }", "X '0AFF'"},
      {"double", KV_DOUBLE, doubles, 0, 0, "Double(2.5)", "2.5e+00"},
      {"control character", KV_CHAR, &bell, 0, 0, "'\\b'", "'\b'"},
      {"quote character", KV_CHAR, &quote, 0, 0, "'\\''", "''''"},
      {"boolean", KV_BOOLEAN, &yes, 0, 0, "TRUE", "TRUE"},
      {"media", KV_IMAGE, bytes, 0, 0, "Image()", "IMAGE()"},
  };
  for (const PrintCase& c : cases) {
    std::string odl;
    std::string ddl;
    // One reference serves both dialects; it borrows the row's data and owns nothing.
    const SdlValueRef value = {c.data, c.count, c.encoding};
    EXPECT_EQ(sdl_print_value(kOdlDialect, c.code, value, &odl), SdlPrinted::kPrinted) << c.name;
    EXPECT_EQ(sdl_print_value(kDdlDialect, c.code, value, &ddl), SdlPrinted::kPrinted) << c.name;
    EXPECT_EQ(odl, c.odl) << c.name;
    EXPECT_EQ(ddl, c.ddl) << c.name;
  }
  std::string none;
  // A type code without a form must leave the output untouched as well as return kNoForm.
  EXPECT_EQ(sdl_print_value(kOdlDialect, 60, {nullptr, 0, 0}, &none), SdlPrinted::kNoForm);
  EXPECT_TRUE(none.empty());
}

// Reals in the shortest text that reads back to the same value: a floating-point literal
// of KVODL (never a bare integer) and, in SQL, always with an exponent (a number with a
// point alone is a NUMERIC there, 16 decimals at most).
TEST(ValuePrinters, RealsAreWrittenInTheShortestTextThatReadsBack) {
  // The digits are as few as read back exactly, which is why 4.9e-324, the smallest double, prints
  // as 5e-324 and 100.0 as 1e+02. KVODL adds .0 where the text would look like an integer, as in
  // 2.0.
  const struct {
    double value;
    bool as_float;
    const char* odl;
    const char* ddl;
  } cases[] = {
      {2.5, false, "Double(2.5)", "2.5e+00"},
      {1.5e-300, false, "Double(1.5e-300)", "1.5e-300"},
      {1.0 / 3, false, "Double(0.3333333333333333)", "3.333333333333333e-01"},
      {1.0e300, false, "Double(1e+300)", "1e+300"},
      {4.9e-324, false, "Double(5e-324)", "5e-324"},
      {-0.0, false, "Double(-0.0)", "-0e+00"},
      {2.0, false, "Double(2.0)", "2e+00"},
      {100.0, false, "Double(1e+02)", "1e+02"},
      {0.1, false, "Double(0.1)", "1e-01"},
      {static_cast<double>(0.1f), true, "Float(0.1)", "1e-01"},
      {static_cast<double>(3.4028235e38f), true, "Float(3.4028235e+38)", "3.4028235e+38"},
  };
  for (const auto& c : cases) {
    std::string odl;
    std::string ddl;
    const float narrowed = static_cast<float>(c.value);
    // The data must have the type its code names. The float rows need this: 0.1f widened to double
    // is about 0.100000001490116, which would not print as 0.1.
    const void* data = c.as_float ? static_cast<const void*>(&narrowed) : static_cast<const void*>(&c.value);
    const KvType code = c.as_float ? KV_FLOAT : KV_DOUBLE;
    ASSERT_EQ(sdl_print_value(kOdlDialect, code, {data, 0, 0}, &odl), SdlPrinted::kPrinted) << c.odl;
    ASSERT_EQ(sdl_print_value(kDdlDialect, code, {data, 0, 0}, &ddl), SdlPrinted::kPrinted) << c.ddl;
    EXPECT_EQ(odl, c.odl);
    EXPECT_EQ(ddl, c.ddl);
  }
  // List elements take the same form; a value with no text stops the printing.
  const double list[] = {0.5, 1e300};
  std::string odl;
  EXPECT_EQ(sdl_print_value(kOdlDialect, KV_DOUBLE_LIST, {list, 2, 0}, &odl), SdlPrinted::kPrinted);
  // The elements go without the Double(...) wrapper, since the list already names their type.
  EXPECT_EQ(odl, "List<Double>{ 0.5, 1e+300 }");
  // The infinity comes second, so the failure is met after an element that does print.
  const double infinite[] = {1.0, HUGE_VAL};
  for (const SdlValueDialect* dialect : {&kOdlDialect, &kDdlDialect}) {
    std::string text;
    EXPECT_EQ(sdl_print_value(*dialect, KV_DOUBLE_LIST, {infinite, 2, 0}, &text), SdlPrinted::kNoText);
  }
}

TEST(ValuePrinters, SqlNamesAreQuotedWhenTheLexerWouldNotReadThemBack) {
  // Keywords are matched whatever their case (Order, select), and a quote inside a name is
  // doubled: a"b becomes "a""b".
  const struct {
    const char* name;
    const char* written;
  } cases[] = {
      {"Person", "Person"},     {"Order", "\"Order\""},     {"select", "\"select\""}, {"key", "\"key\""},
      {"my class", "\"my class\""}, {"a\"b", "\"a\"\"b\""}, {"9lives", "\"9lives\""}, {"x_1", "x_1"},
  };
  for (const auto& c : cases) EXPECT_EQ(ddl_identifier(c.name), c.written) << c.name;
}

TEST(SqlConsole, ANewScriptForgetsTheQuoteTheLastOneLeftOpen) {
  // The apostrophe opens a literal that the line does not close, so the semicolon belongs to the
  // text and ends no statement.
  EXPECT_EQ(KvSQLEndOfSQLStmt("SELECT 'unclosed;\n"), 0);
  // Still inside that literal, although this line holds no quote: the scan remembers it from the
  // call before.
  EXPECT_EQ(KvSQLEndOfSQLStmt("still open;\n"), 0);
  KvSQLResetScanState();
  // The same kind of line now ends a statement, because the reset closed the literal.
  EXPECT_EQ(KvSQLEndOfSQLStmt("fresh;\n"), 1);
}

}  // namespace

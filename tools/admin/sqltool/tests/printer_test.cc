// kv_sql's printing: result lines of every statement kind, error lines, column widths,
// value texts, cut lists and prompts.
#include "kvsqltool/printer.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace kvsqltool;

// The map is copied into the returned function, so a reader built from a temporary map stays
// usable for as long as the function lives. A number with no entry reads as the empty string,
// which is also what the tool's own Info returns for an unset text.
InfoReader Infos(std::map<int, std::string> values) {
  return [values](int number) {
    auto it = values.find(number);
    return it == values.end() ? std::string() : it->second;
  };
}

// Several cases pin which text wins when more than one is set. Kind 15 with both 19 and 14 names
// the class, not the index, while kind 14 with both 20 and 14 names the dictionary, not the class.
// For kind 11 a relationship is "added" unless 11 is set too, which makes it "defined".
TEST(SqlToolResultLine, EveryStatementKind) {
  struct Case {
    SqlStatementType kind;
    std::map<int, std::string> info;
    const char* line;
  } cases[] = {
      {2, {{4, "3"}, {14, "Person"}}, "3 Person objects selected\n"},
      {2, {{4, "3"}, {14, "Person"}, {1, "sel"}}, "3 Person objects selected into sel\n"},
      {3, {{11, "TRUE"}}, "Transaction read only started TRUE\n"},
      {3, {{13, "at 12:00"}}, "Transaction read write started at 12:00\n"},
      {4, {{2, "DATEFORMAT"}, {3, "ISO"}}, "Option DATEFORMAT set: ISO\n"},
      {5, {{1, "sel"}}, "Selection \"sel\" dropped\n"},
      {6, {}, "Transaction commited\n"},
      {6, {{12, "v1"}}, "Transaction commited (version v1)\n"},
      {7, {}, "Transaction aborted\n"},
      {8, {{4, "2"}, {14, "P"}}, "2 P objects updated\n"},
      {9, {{4, "2"}, {14, "P"}}, "2 P objects deleted\n"},
      {10, {{4, "1"}, {14, "P"}}, "1 P object inserted\n"},
      {11, {{14, "P"}, {16, "age"}}, "Attribute \"age\" in class \"P\" added\n"},
      {11, {{14, "P"}, {17, "kids"}}, "Relationship \"kids\" in class \"P\" added\n"},
      {11, {{14, "P"}, {17, "kids"}, {11, "true"}}, "Relationship \"kids\" in class \"P\" defined\n"},
      {11, {{20, "byname"}}, "Entry Point Dictionary \"byname\" added\n"},
      {12, {{14, "P"}, {16, "age"}}, "Attribute \"age\" in class \"P\" dropped\n"},
      {13, {{14, "P"}, {16, "age"}}, "Attribute \"age\" in class \"P\" altered\n"},
      {14, {{20, "byname"}, {14, "P"}}, "Entry Point Dictionary \"byname\" dropped\n"},
      {15, {{19, "ix"}, {14, "P"}}, "Class \"P\" created\n"},
      {15, {{19, "ix"}}, "Index \"ix\" created\n"},
      {14, {{18, "m"}}, "Method \"m\" dropped\n"},
      {15, {{14, "P"}}, "Class \"P\" created\n"},
      {19, {{18, "m"}}, "Method \"m\" compiled\n"},
      {19, {{18, "__ALL__"}}, "All methods compiled\n"},
      {1, {}, "**** Unknown result ****\n"},
      {16, {}, "**** Unknown result ****\n"},
  };
  // The row count is left at its default here, so the select cases take their number from text 4.
  // The kind goes into the failure message because the table's entries have no names.
  for (const Case& c : cases) {
    EXPECT_EQ(ResultLine(c.kind, Infos(c.info)), c.line) << "kind " << c.kind;
  }
  // Rows of values (COUNT(*), groups) under a selection of no object count as rows.
  EXPECT_EQ(ResultLine(2, Infos({{4, "0"}, {14, "Person"}}), 3), "3 rows selected\n");
  EXPECT_EQ(ResultLine(2, Infos({{4, "0"}, {14, "Person"}}), 1), "1 row selected\n");
  // With no rows either, the line falls back to objects as long as a class is named.
  EXPECT_EQ(ResultLine(2, Infos({{4, "0"}, {14, "Person"}}), 0), "0 Person objects selected\n");
  // An object count above zero wins over the row count: 2 objects with 4 rows print as 2 objects.
  EXPECT_EQ(ResultLine(2, Infos({{4, "2"}, {14, "Person"}}), 4), "2 Person objects selected\n");
  // Without a class searched (a TABLE method's rows) they are rows, none too.
  EXPECT_EQ(ResultLine(2, Infos({{4, "0"}}), 0), "0 rows selected\n");
  EXPECT_EQ(ResultLine(2, Infos({{4, "0"}}), 2), "2 rows selected\n");
}

TEST(SqlToolErrorLines, CaretLineWarningAndCompile) {
  // Text 6 places the caret on a line of its own above the error: a value of 4 puts it after seven
  // blanks. Text 7 gives the line number.
  EXPECT_EQ(ErrorLines(0x85A8012, "syntax error", 20, Infos({{6, "4"}, {7, "2"}})),
            "       ^\n>>> Error at line 2: 85a8012 [syntax error]\n");
  // Without text 6 there is no caret line, but the line number is still printed.
  EXPECT_EQ(ErrorLines(0x85A8012, "bad", 20, Infos({{7, "1"}})), ">>> Error at line 1: 85a8012 [bad]\n");
  EXPECT_EQ(ErrorLines(0x85A8018, "unresolved", 15, Infos({})), "Korvane Warning 85a8018: unresolved\n");
  EXPECT_EQ(ErrorLines(0x85A8592, "denied", 10, Infos({})), "Korvane Error 85a8592: denied\n");
  // Kind 19 with a method name takes the compile form, and its caret line is left out although
  // text 6 is set.
  EXPECT_EQ(ErrorLines(0x85A8012, "bad", 19, Infos({{7, "3"}, {18, "m"}, {6, "9"}})),
            ">>> Compile error at line 3 in method m: 85a8012 [bad]\n");
}

TEST(SqlToolColumns, WidthsByType) {
  struct Case {
    KvType type;
    int display;
    // PrintRows passes the length of the column's name plus 1 here, so a long heading can widen a
    // column. An integer column is 11 wide for a size of 3 but 19 for a size of 30, so the heading
    // does not widen it without limit.
    int column_size;
    int width;
  } cases[] = {
      {KV_INTEGER, 20, 3, 11},   {KV_TIMESTAMP, 20, 5, 26}, {KV_STRING, 20, 5, 20}, {KV_STRING, 40, 50, 40},
      {KV_INTEGER, 20, 30, 19},  {KV_BOOLEAN, 20, 2, 5},    {KV_DOUBLE, 20, 2, 14}, {KV_DATE, 20, 2, 10},
      {KV_INTERVAL, 20, 2, 24},  {KV_BYTE, 20, 2, 4},       {KV_SHORT, 20, 2, 6},   {KV_NUMERIC, 20, 2, 22},
      {KV_OID, 20, 4, 20},
      // Room for "NULL" in every column, for a quoted char and for the smallest long.
      {KV_CHAR, 20, 2, 4},       {KV_STRING, 2, 2, 4},      {KV_LONG, 5, 2, 20},    {KV_LONG, 30, 40, 30},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ColumnWidth(c.type, c.display, c.column_size), c.width) << c.type;
  }
  // PrintRows hands this answer to PrintCell: texts and lists are padded on the right, numbers on
  // the left so that their digits line up.
  EXPECT_TRUE(LeftAligned(KV_STRING));
  EXPECT_TRUE(LeftAligned(KV_INTEGER_LIST));
  EXPECT_FALSE(LeftAligned(KV_INTEGER));
}

TEST(SqlToolValues, ScalarTexts) {
  const int32_t integer = -42;
  const int16_t small = 7;
  const int64_t big = 1234567890123LL;
  const double real = 2.5;
  const uint8_t byte = 7;
  const char bytes[] = {'\x01', '\xAB', '\xFF'};
  // A boolean is read from a four-byte integer, not from a C++ bool.
  const int32_t truth = 1;
  // The last field counts microseconds, so 5 prints as .000005 below. The date case reads the same
  // structure and prints just its first three fields.
  KvTimestamp ts{2026, 12, 14, 7, 31, 14, 5};
  EXPECT_EQ(ScalarText(KV_INTEGER, &integer, 4, 11), "-42");
  EXPECT_EQ(ScalarText(KV_SHORT, &small, 2, 6), "7");
  EXPECT_EQ(ScalarText(KV_LONG, &big, 8, 20), "1234567890123");
  EXPECT_EQ(ScalarText(KV_DOUBLE, &real, 8, 14), "2.5");
  EXPECT_EQ(ScalarText(KV_BYTE, &byte, 1, 4), "007");
  EXPECT_EQ(ScalarText(KV_BYTES, bytes, 3, 20), "01ABFF");
  // Each byte takes two hex digits and is not split: a width of 5 has room for two whole bytes, so
  // four characters come out.
  EXPECT_EQ(ScalarText(KV_BYTES, bytes, 3, 5), "01AB");
  EXPECT_EQ(ScalarText(KV_BOOLEAN, &truth, 4, 5), "TRUE");
  EXPECT_EQ(ScalarText(KV_CHAR, "x", 1, 2), "'x'");
  // The size of 9 includes the terminator; the width of 5 is what cuts the text.
  EXPECT_EQ(ScalarText(KV_STRING, "abcdefgh", 9, 5), "abcde");
  EXPECT_EQ(ScalarText(KV_STRING, nullptr, 0, 5), "NULL");
  EXPECT_EQ(ScalarText(KV_NULL, nullptr, 0, 5), "NULL");
  EXPECT_EQ(ScalarText(KV_TIMESTAMP, &ts, sizeof ts, 26), "2026-12-14 07:31:14.000005");
  EXPECT_EQ(ScalarText(KV_DATE, &ts, sizeof ts, 10), "2026-12-14");
  // The message for an unknown type is longer than the width of 20 and is still returned whole.
  EXPECT_EQ(ScalarText(99, &integer, 4, 20), ">>> Error :  Unknown KORVANE Type: 99");
}

TEST(SqlToolValues, ListsAndTheirCut) {
  EXPECT_EQ(ListText({}, 20), "()");
  EXPECT_EQ(ListText({"1", "2", "3"}, 20), "(1, 2, 3)");
  // Past the width less 4 the text is cut to the width less 5 and closed with "...)".
  const std::string cut = ListText({"100", "200", "300", "400", "500", "600"}, 20);
  // Fifteen characters, "(100, 200, 300,", are kept and four are added, which gives 19.
  EXPECT_EQ(cut, "(100, 200, 300,...)");
  EXPECT_EQ(cut.size(), 19u);
  // A list value as a read delivers it: elements one after another, or pointers to texts.
  const int32_t numbers[] = {10, 20, 30000, 40000};
  // For numbers the third argument is a size in bytes, so 8 covers two four-byte elements, and the
  // fourth is the size of the whole block.
  EXPECT_EQ(ListValueText(KV_INTEGER_LIST, numbers, 8, sizeof numbers, 20), "(10, 20)");
  EXPECT_EQ(ListValueText(KV_INTEGER_LIST, numbers, sizeof numbers, sizeof numbers, 20), "(10, 20, 30000,...)");
  EXPECT_EQ(ListValueText(KV_INTEGER_LIST, numbers, 0, sizeof numbers, 20), "()");
  const double reals[] = {1.5, -2};
  EXPECT_EQ(ListValueText(KV_DOUBLE_LIST, reals, sizeof reals, sizeof reals, 20), "(1.5, -2)");
  // The pointers lead into the same block, as in a delivered string list. The second text starts
  // at offset 2, after "x" and its terminator. A copy of this structure would still point into the
  // original.
  struct {
    const char* pointers[2];
    char texts[8];
  } strings = {{strings.texts, strings.texts + 2}, "x\0yz"};
  // For strings the third argument counts elements, not bytes.
  EXPECT_EQ(ListValueText(KV_STRING_LIST, &strings, 2, sizeof strings, 20), "(x, yz)");
  // A text outside the delivered block is not followed.
  strings.pointers[1] = "far";
  EXPECT_EQ(ListValueText(KV_STRING_LIST, &strings, 2, sizeof strings, 20), "(x, NULL)");
  EXPECT_EQ(ListElementType(KV_INTEGER_LIST), KV_INTEGER);
  // Zero means "not a list"; ValueText relies on it to choose between ListValueText and
  // ScalarText.
  EXPECT_EQ(ListElementType(KV_INTEGER), 0);
}

// An array prints as a list of its elements; every array type has a known element.
TEST(SqlToolValues, ArraysPrintAsTheirElements) {
  const struct {
    KvType array;
    KvType element;
  } kinds[] = {{KV_STRING_ARRAY, KV_STRING}, {KV_DOUBLE_ARRAY, KV_DOUBLE}, {KV_FLOAT_ARRAY, KV_FLOAT},
               {KV_BYTE_ARRAY, KV_BYTE},     {KV_SHORT_ARRAY, KV_SHORT},   {KV_INTEGER_ARRAY, KV_INTEGER}};
  for (const auto& kind : kinds) {
    EXPECT_EQ(ListElementType(kind.array), kind.element) << kind.array;
    EXPECT_TRUE(LeftAligned(kind.array)) << kind.array;
  }
  const int32_t rgb[] = {0, 128, 255};
  EXPECT_EQ(ListValueText(KV_INTEGER_ARRAY, rgb, sizeof rgb, sizeof rgb, 20), "(0, 128, 255)");
  const uint8_t bytes[] = {7, 200};
  EXPECT_EQ(ListValueText(KV_BYTE_ARRAY, bytes, sizeof bytes, sizeof bytes, 20), "(007, 200)");
  const int16_t shorts[] = {-3, 4};
  EXPECT_EQ(ListValueText(KV_SHORT_ARRAY, shorts, sizeof shorts, sizeof shorts, 20), "(-3, 4)");
  const float floats[] = {0.5f, 2};
  EXPECT_EQ(ListValueText(KV_FLOAT_ARRAY, floats, sizeof floats, sizeof floats, 20), "(0.5, 2)");
  const double doubles[] = {123456.25, 123456.25, 123456.25};
  // Each element prints with six significant digits, so .25 is lost. The full text would have 24
  // characters; the cut at 15 falls right after the second number, so no comma precedes the dots.
  EXPECT_EQ(ListValueText(KV_DOUBLE_ARRAY, doubles, sizeof doubles, sizeof doubles, 20), "(123456, 123456...)");
  struct {
    const char* pointers[2];
    char texts[4];
  } strings = {{strings.texts, nullptr}, "ab"};
  // A null pointer among the elements prints as NULL and still counts as one of the two.
  EXPECT_EQ(ListValueText(KV_STRING_ARRAY, &strings, 2, sizeof strings, 20), "(ab, NULL)");
}

TEST(SqlToolOutput, PromptsAndCells) {
  // Each prompt is five characters wide up to 999 lines, so the lines of a statement start in the
  // same column.
  EXPECT_EQ(Prompt(1), "sql> ");
  EXPECT_EQ(Prompt(2), "  2> ");
  EXPECT_EQ(Prompt(9), "  9> ");
  EXPECT_EQ(Prompt(10), " 10> ");
  EXPECT_EQ(Prompt(99), " 99> ");
  EXPECT_EQ(Prompt(100), "100> ");
  char* text = nullptr;
  size_t size = 0;
  // The stream allocates the buffer itself. The pointer and size are valid only after a flush or
  // close, so fclose must come before the comparison, and the buffer must be freed afterwards.
  std::FILE* out = open_memstream(&text, &size);
  PrintCell(out, "abc", 5, true);
  PrintCell(out, "abc", 5, false);
  PrintCell(out, "abcdefg", 5, true);
  // A number wider than its column is printed whole: cut, it would read as another.
  PrintCell(out, "-12345678901234567890123.45", 22, false);
  std::fclose(out);
  // Each cell is followed by one blank. Between the first two there are five: two of padding, the
  // separator, and two of padding before the right-aligned text.
  EXPECT_EQ(std::string(text, size), "abc     abc abcde -12345678901234567890123.45 ");
  std::free(text);
}

}  // namespace

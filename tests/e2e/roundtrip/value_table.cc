// The round trip's columns, values and refusals (value_table.h).
#include "value_table.h"

#include "paths.h"

#include <cfloat>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>

namespace roundtrip {
namespace {

using Items = std::initializer_list<std::optional<std::string>>;

// clang-format off
const std::vector<Column>& BuildColumns() {
  // Each entry gives the class name, the value type and the type's text in the schema, then, where
  // needed, precision, scale and whether the text is UTF-16. Rows point into this vector and
  // Refusal compares those pointers, so it is built once and must never be copied for them or
  // changed afterwards.
  static const std::vector<Column> columns = {
      {"RtByte", KV_BYTE, "Octet"},
      {"RtChar", KV_CHAR, "Char"},
      {"RtBool", KV_BOOLEAN, "Boolean"},
      {"RtShort", KV_SHORT, "Short"},
      {"RtInt", KV_INTEGER, "Integer"},
      {"RtLong", KV_LONG, "Long"},
      {"RtFloat", KV_FLOAT, "Float"},
      {"RtDouble", KV_DOUBLE, "Double"},
      {"RtNum52", KV_NUMERIC, "Numeric(5,2)", 5, 2},
      {"RtNum186", KV_NUMERIC, "Numeric(18,6)", 18, 6},
      {"RtNum1916", KV_NUMERIC, "Numeric(19,16)", 19, 16},
      {"RtNum", KV_NUMERIC, "Numeric", 19, 2},
      {"RtDate", KV_DATE, "Date"},
      {"RtTs", KV_TIMESTAMP, "Timestamp"},
      {"RtIv", KV_INTERVAL, "Interval"},
      {"RtStr", KV_STRING, "String<300>"},
      {"RtStr16", KV_STRING, "String<300> UTF16", 0, 0, true},
      {"RtText", KV_TEXT, "Text"},
      {"RtText16", KV_TEXT, "Text UTF16", 0, 0, true},
      {"RtBytes", KV_BYTES, "Bytes"},
      {"RtImage", KV_IMAGE, "Image"},
      {"RtBoolL", KV_BOOLEAN_LIST, "List<Boolean>"},
      {"RtShortL", KV_SHORT_LIST, "List<Short>"},
      {"RtIntL", KV_INTEGER_LIST, "List<Integer>"},
      {"RtIntS", KV_INTEGER_LIST, "Set<Integer>"},
      {"RtLongL", KV_LONG_LIST, "List<Long>"},
      {"RtFloatL", KV_FLOAT_LIST, "List<Float>"},
      {"RtDoubleL", KV_DOUBLE_LIST, "List<Double>"},
      {"RtNumL", KV_NUMERIC_LIST, "List<Numeric(10,2)>", 10, 2},
      {"RtDateL", KV_DATE_LIST, "List<Date>"},
      {"RtTsL", KV_TIMESTAMP_LIST, "List<Timestamp>"},
      {"RtIvL", KV_INTERVAL_LIST, "List<Interval>"},
      {"RtStrL", KV_STRING_LIST, "List<String>"},
      {"RtStr16L", KV_STRING_LIST, "List<String UTF16>", 0, 0, true},
      {"RtByteA", KV_BYTE_ARRAY, "Array<Octet>"},
      {"RtShortA", KV_SHORT_ARRAY, "Array<Short>"},
      {"RtIntA", KV_INTEGER_ARRAY, "Array<Integer>"},
      {"RtFloatA", KV_FLOAT_ARRAY, "Array<Float>"},
      {"RtDoubleA", KV_DOUBLE_ARRAY, "Array<Double>"},
      {"RtStrA", KV_STRING_ARRAY, "Array<String>"},
      {"RtAny", KV_ANY, "Any"},
  };
  return columns;
}
// clang-format on

const Column& Col(const char* cls) {
  for (const Column& column : BuildColumns()) {
    if (column.cls == cls) return column;
  }
  // A row that names an unknown class ends the program while the table is being built, so a
  // misspelt name cannot silently drop a value.
  std::abort();
}

// A single value is one item without dimensions, whatever its type; the helpers below differ only
// in how they make the item's text.
Value Scalar(KvType type, std::string item) { return Value{type, {std::move(item)}, {}}; }
// Characters and booleans go in as numbers too: 'A' becomes "65" and true becomes "1". Readers
// must give back the same text.
Value I(KvType type, int64_t v) { return Scalar(type, std::to_string(v)); }
Value F(float v) { return Scalar(KV_FLOAT, FloatText(v)); }
Value D(double v) { return Scalar(KV_DOUBLE, DoubleText(v)); }
// The text passes through NumericCanon with the column's precision and scale, as the XML reader
// does with what it reads, so both sides share one notation.
Value N(const char* text, int precision, int scale) { return Scalar(KV_NUMERIC, NumericCanon(text, precision, scale)); }
Value S(KvType type, std::string utf8) { return Scalar(type, std::move(utf8)); }
// A byte value is a single item holding the hexadecimal of the whole value, unlike a byte array,
// which has a decimal item for each byte.
Value B(KvType type, const std::string& bytes) { return Scalar(type, Hex(bytes)); }
// A list's one dimension is its length, and an empty list has none; readers have to follow this
// for an empty list to compare equal.
Value List(KvType type, Items items) {
  Value v{type, items, {}};
  if (!v.items.empty()) v.dims = {static_cast<uint32_t>(v.items.size())};
  return v;
}
// The caller gives the dimensions, and their product must be the number of items: {2, 3} goes with
// six.
Value Array(KvType type, std::vector<uint32_t> dims, Items items) { return Value{type, items, std::move(dims)}; }

std::string Repeat(const std::string& part, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += part;
  return out;
}

// The elements of a list long enough to be held by the server (256 bytes or more).
Value LongIntegerList(int n) {
  // Items differ in sign and number of digits: the first is -300000, the next -292081, and with n
  // = 100 the last is 99 * 7919 - 300000 = 483981. A hundred integers of four bytes make 400
  // bytes, past the 256 named above.
  Value v{KV_INTEGER_LIST, {}, {static_cast<uint32_t>(n)}};
  for (int i = 0; i < n; ++i) v.items.emplace_back(std::to_string(i * 7919 - 300000));
  return v;
}

std::string AllBytes() {
  std::string out;
  for (int i = 0; i < 256; ++i) out += static_cast<char>(i);
  return out + out;  // 512 bytes, NULs among them
}

const std::vector<Row>& BuildRows() {
  // Built on the first call and fixed from then on. A row's position becomes part of its object's
  // tag, and the rows are handed around as pointers, so neither order nor addresses may change
  // during a run.
  static const std::vector<Row> rows = [] {
    std::vector<Row> r;
    // The label only names the row in messages; nothing looks a row up by it.
    const auto add = [&r](const char* cls, const char* label, Value value) { r.push_back({&Col(cls), label, value}); };
    // A third has no exact binary form, so a path that prints too few digits gives back a
    // different double.
    const double third = 1.0 / 3.0;
    add("RtByte", "zero", I(KV_BYTE, 0));
    add("RtByte", "max", I(KV_BYTE, 255));
    add("RtChar", "letter", I(KV_CHAR, 'A'));
    add("RtChar", "quote", I(KV_CHAR, '\''));
    // Code 233 lies above 127: a path that takes the byte as signed gives -23, and one that takes
    // it as UTF-8 finds an incomplete sequence.
    add("RtChar", "high byte", I(KV_CHAR, 0xE9));
    add("RtBool", "true", I(KV_BOOLEAN, 1));
    add("RtBool", "false", I(KV_BOOLEAN, 0));
    // The most negative short is 32768 without its sign, one more than the largest, which is what
    // HasMostNegative is about.
    add("RtShort", "min", I(KV_SHORT, INT16_MIN));
    add("RtShort", "max", I(KV_SHORT, INT16_MAX));
    add("RtInt", "min", I(KV_INTEGER, INT32_MIN));
    add("RtInt", "max", I(KV_INTEGER, INT32_MAX));
    add("RtInt", "zero", I(KV_INTEGER, 0));
    // Its magnitude does not fit a long, so the SQL literal for this value is written as a
    // difference.
    add("RtLong", "min", I(KV_LONG, INT64_MIN));
    add("RtLong", "max", I(KV_LONG, INT64_MAX));
    add("RtFloat", "1.5", F(1.5f));
    add("RtFloat", "0.1", F(0.1f));
    add("RtFloat", "max", F(FLT_MAX));
    add("RtFloat", "smallest normal", F(FLT_MIN));
    // Negative zero compares equal to zero as a number, so a lost sign shows only where the texts
    // are compared.
    add("RtFloat", "negative zero", F(-0.0f));
    add("RtDouble", "0.1", D(0.1));
    add("RtDouble", "third", D(-third));
    add("RtDouble", "max", D(DBL_MAX));
    add("RtDouble", "smallest normal", D(DBL_MIN));
    // The smallest positive double, which becomes zero wherever denormals are flushed.
    add("RtDouble", "denormal", D(std::numeric_limits<double>::denorm_min()));
    add("RtNum52", "12.50", N("12.50", 5, 2));
    // The lower end of five digits with two decimals.
    add("RtNum52", "min", N("-999.99", 5, 2));
    add("RtNum52", "zero", N("0.00", 5, 2));
    // Twelve digits before the point and six after use up the precision of 18, more than a double
    // can carry.
    add("RtNum186", "18 digits", N("123456789012.345678", 18, 6));
    add("RtNum186", "negative small", N("-0.000001", 18, 6));
    add("RtNum1916", "16 decimals", N("123.4567890123456789", 19, 16));
    // Seventeen digits and two decimals fill the default Numeric, which the column entry gives as
    // 19 and 2.
    add("RtNum", "default scale", N("-12345678901234567.89", 19, 2));
    add("RtDate", "first", S(KV_DATE, "0001-01-01"));
    add("RtDate", "last", S(KV_DATE, "8163-12-31"));
    // The year 2000 is a leap year although it ends a century, because 400 divides it.
    add("RtDate", "leap day", S(KV_DATE, "2000-02-29"));
    add("RtTs", "first", S(KV_TIMESTAMP, "0001-01-01 00:00:00.000000"));
    add("RtTs", "last", S(KV_TIMESTAMP, "8163-12-31 23:59:59.999999"));
    // One microsecond is below what a Java date holds, so JavaHolds refuses this row, while the
    // 123000 microseconds of the next are 123 whole milliseconds and pass.
    add("RtTs", "microseconds", S(KV_TIMESTAMP, "2001-01-02 08:00:00.000001"));
    add("RtTs", "millisecond", S(KV_TIMESTAMP, "1999-12-31 23:59:59.123000"));
    add("RtIv", "zero", S(KV_INTERVAL, "0 00:00:00.000000"));
    // The minus sign together with five microseconds tests the sign and the smallest digits at
    // once.
    add("RtIv", "negative", S(KV_INTERVAL, "-1 02:03:04.000005"));
    add("RtIv", "long", S(KV_INTERVAL, "999999 23:59:59.999999"));
    add("RtIv", "milliseconds", S(KV_INTERVAL, "3 00:00:01.250000"));
    add("RtStr", "empty", S(KV_STRING, ""));
    add("RtStr", "plain", S(KV_STRING, "plain"));
    // One string gathers characters with a meaning elsewhere: the apostrophe ends a SQL string,
    // the double quote and comma matter in CSV, and "<", "&" and ">" in XML.
    add("RtStr", "quotes", S(KV_STRING, "it's \"quoted\", <&> ;"));
    // The blanks at the end cannot be told from the padding of a printed column, so the kv_sql
    // reader is expected to refuse this row.
    add("RtStr", "blanks", S(KV_STRING, "  padded  "));
    add("RtStr", "line break", S(KV_STRING, "two\nlines\ttab"));
    add("RtStr", "backslashes", S(KV_STRING, "C:\\dir\\new \\ end\\"));
    add("RtStr", "non-ASCII", S(KV_STRING, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"));
    // Ten characters thirty times fill String<300> to its last place.
    add("RtStr", "longest", S(KV_STRING, Repeat("0123456789", 30)));
    add("RtStr16", "biography", S(KV_STRING, "Keeps the rare books."));
    // The last character lies outside the basic plane: four bytes in UTF-8 and a surrogate pair in
    // UTF-16, so code that takes one unit for one character breaks it.
    add("RtStr16", "non-ASCII", S(KV_STRING, "\xC3\xBC\xE2\x82\xAC \xF0\x9D\x84\x9E"));
    add("RtStr16", "empty", S(KV_STRING, ""));
    // 21 bytes 400 times are 8400, beyond the 4096 that a printed kv_sql cell can show.
    add("RtText", "long", S(KV_TEXT, Repeat("text of some length; ", 400)));
    add("RtText16", "long", S(KV_TEXT, Repeat("Sailor, then writer. \xC3\xA9", 200)));
    add("RtBytes", "empty", B(KV_BYTES, ""));
    // The length is given because a string made from the bare literal would stop at the first NUL
    // and be empty.
    add("RtBytes", "NULs", B(KV_BYTES, std::string("\0\xFF\0", 3)));
    add("RtBytes", "512 bytes", B(KV_BYTES, AllBytes()));
    // The bytes include CR LF and a lone LF, which a path that treats the value as text might
    // convert.
    add("RtImage", "png head", B(KV_IMAGE, "\x89PNG\r\n\x1A\n"));
    add("RtBoolL", "both", List(KV_BOOLEAN_LIST, {"1", "0", "1"}));
    add("RtBoolL", "empty", List(KV_BOOLEAN_LIST, {}));
    add("RtShortL", "ends", List(KV_SHORT_LIST, {"-32768", "32767", "0"}));
    add("RtIntL", "ends", List(KV_INTEGER_LIST, {"-2147483648", "2147483647", "0"}));
    add("RtIntL", "empty", List(KV_INTEGER_LIST, {}));
    add("RtIntL", "server held", LongIntegerList(100));
    add("RtIntS", "three", List(KV_INTEGER_LIST, {"3", "1", "2"}));
    add("RtLongL", "ends", List(KV_LONG_LIST, {"-9223372036854775808", "9223372036854775807"}));
    add("RtFloatL", "values", List(KV_FLOAT_LIST, {FloatText(1.5f), FloatText(0.1f), FloatText(FLT_MAX)}));
    add("RtDoubleL", "values", List(KV_DOUBLE_LIST, {DoubleText(0.1), DoubleText(-third), DoubleText(DBL_MIN)}));
    add("RtNumL", "values", List(KV_NUMERIC_LIST, {NumericCanon("12.50", 10, 2), NumericCanon("-0.05", 10, 2)}));
    add("RtDateL", "values", List(KV_DATE_LIST, {"0001-01-01", "2000-02-29"}));
    add("RtTsL", "values", List(KV_TIMESTAMP_LIST, {"2001-01-02 08:00:00.000001", "8163-12-31 23:59:59.999999"}));
    add("RtIvL", "values", List(KV_INTERVAL_LIST, {"-1 02:03:04.000005", "0 00:00:00.000000"}));
    // A null, an empty string and a string full of separators sit side by side, so a path that
    // confuses them or splits at a comma or semicolon is caught.
    add("RtStrL", "null element", List(KV_STRING_LIST, {"a", std::nullopt, "", "d,e;f \"g\""}));
    add("RtStrL", "empty", List(KV_STRING_LIST, {}));
    add("RtStr16L", "values", List(KV_STRING_LIST, {"K\xC3\xBC", std::nullopt, "\xE2\x82\xAC"}));
    add("RtByteA", "rank 1", Array(KV_BYTE_ARRAY, {3}, {"1", "0", "255"}));
    add("RtShortA", "rank 2", Array(KV_SHORT_ARRAY, {2, 3}, {"1", "2", "3", "-4", "-5", "-32768"}));
    add("RtIntA", "rank 1", Array(KV_INTEGER_ARRAY, {3}, {"7", "-8", "2147483647"}));
    add("RtIntA", "rank 2", Array(KV_INTEGER_ARRAY, {2, 2}, {"1", "2", "3", "4"}));
    add("RtFloatA", "rank 1", Array(KV_FLOAT_ARRAY, {2}, {FloatText(0.1f), FloatText(-2.5f)}));
    // The middle dimension of length one vanishes if a path keeps only the number of items or
    // drops single dimensions.
    add("RtDoubleA", "rank 3", Array(KV_DOUBLE_ARRAY, {2, 1, 2}, {DoubleText(0.1), DoubleText(1), DoubleText(-third), DoubleText(1e300)}));
    add("RtStrA", "rank 1", Array(KV_STRING_ARRAY, {3}, {"x", std::nullopt, "z"}));
    add("RtStrA", "rank 2", Array(KV_STRING_ARRAY, {2, 2}, {"a", "b", "", "d"}));
    add("RtAny", "integer", I(KV_INTEGER, 7));
    // Precision 19 and scale 2 are those of the cast that SqlLiteral writes for a numeric in a
    // KV_ANY column.
    add("RtAny", "numeric 12.50", N("12.50", 19, 2));
    add("RtAny", "string", S(KV_STRING, "any text"));
    add("RtAny", "double", D(2.5));
    add("RtAny", "date", S(KV_DATE, "2020-05-17"));
    add("RtAny", "integer list", List(KV_INTEGER_LIST, {"1", "2"}));
    // Every column holds a null as well.
    for (const Column& column : BuildColumns()) r.push_back({&column, "null", Value{}});
    return r;
  }();
  return rows;
}

// A refusal: the paths and direction it concerns, which rows, and why.
struct RefusalRule {
  std::vector<PathId> paths;
  std::vector<Direction> directions;
  // Called only for a row whose path and direction already match the rule.
  std::function<bool(const Row&)> applies;
  // Never empty, since RowRefusal answers the empty text for "no refusal".
  std::string reason;
  bool stops_export = false;  // a CSV export fails at the value: no row of its class reads
};

bool IsComposite(const Row& row) {
  // The column is asked as well as the value: a null in a list column counts through its column,
  // and a list in a KV_ANY column through its value.
  return IsListType(row.value.type) || IsArrayType(row.value.type) ||
         IsListType(row.column->type) || IsArrayType(row.column->type);
}

bool HasNullElement(const Row& row) {
  // Looks for a null among the items; a value that is null as a whole has no items and answers
  // false.
  for (const auto& item : row.value.items) {
    if (!item) return true;
  }
  return false;
}

// An element a list literal of the editor cannot hold: a string with a double quote or a
// line end (the literal has no escapes).
bool HasUnquotableString(const Row& row) {
  // Strings outside a list or array are not concerned, because only the list literal lacks
  // escapes.
  if (ElementType(row.value.type) != KV_STRING || !(IsListType(row.value.type) || IsArrayType(row.value.type))) {
    return false;
  }
  for (const auto& item : row.value.items) {
    if (item && item->find_first_of("\"\n") != std::string::npos) return true;
  }
  return false;
}

// The editor's integer checks bound the digits without the sign: the most negative short
// and integer cannot be typed.
bool HasMostNegative(const Row& row) {
  // The type decides which number is meant: -32768 is the limit of a short but an ordinary
  // integer.
  const KvType element = ElementType(row.value.type);
  for (const auto& item : row.value.items) {
    if (!item) continue;
    if (element == KV_SHORT && *item == "-32768") return true;
    if (element == KV_INTEGER && *item == "-2147483648") return true;
  }
  return false;
}

bool AutomationCannotHold(const Row& row) {
  const KvType element = ElementType(row.value.type);
  if (element != KV_DATE && element != KV_TIMESTAMP && element != KV_INTERVAL) return false;
  for (const auto& item : row.value.items) {
    // One item that does not fit is enough to refuse the whole list.
    if (item && !AutomationHolds(element, *item)) return true;
  }
  return false;
}

bool JavaCannotHold(const Row& row) {
  for (const auto& item : row.value.items) {
    if (item && !JavaHolds(ElementType(row.value.type), *item)) return true;
  }
  return false;
}

// What kv_sql's printed table cannot show exactly: a column cell holds one line, cut to
// the display size (at most 4096 bytes) and padded with blanks; reals print with "%g",
// lists and arrays are cut to their column, and no cell names its value's type.
bool KvSqlCannotPrint(const Row& row) {
  // Nulls come first, as they can be read from the table even in a list column and have no item
  // for the last line to look at.
  if (row.value.IsNull()) return false;
  if (IsComposite(row) || row.column->type == KV_ANY) return true;
  const KvType type = row.value.type;
  if (type == KV_FLOAT || type == KV_DOUBLE) return true;
  if (!IsTextType(type)) return false;
  const std::string& text = *row.value.items[0];
  // Text of 4096 bytes or more may be cut, a line end breaks the one-line cell, and a last blank
  // is lost in the padding. Blanks at the front alone are no reason to refuse.
  return text.size() >= 4096 || text.find('\n') != std::string::npos || (!text.empty() && text.back() == ' ');
}

const std::vector<RefusalRule>& Rules() {
  // RowRefusal takes the first rule that fits, so where two overlap the earlier gives the reason:
  // the editor's rule for lists with a most negative number stands before the one for such numbers
  // in general. That second rule covers writing only, so a single -32768 stored by another path
  // must still read back through the editor. Only the last rule sets stops_export.
  static const std::vector<RefusalRule> rules = {
      {{PathId::kCom},
       {Direction::kWrite, Direction::kRead},
       [](const Row& row) { return IsArrayType(row.value.type) && row.value.dims.size() > 1; },
       "an automation array has one dimension: arrays of more are refused"},
      {{PathId::kCom},
       {Direction::kWrite, Direction::kRead},
       [](const Row& row) { return AutomationCannotHold(row); },
       "an automation DATE holds milliseconds from year 100 on, an interval travels as days in a double"},
      {{PathId::kJava},
       {Direction::kWrite, Direction::kRead},
       [](const Row& row) { return IsArrayType(row.value.type) && row.value.dims.size() > 1; },
       "a Java array has no dimensions: arrays of more than one are refused"},
      {{PathId::kJava},
       {Direction::kWrite, Direction::kRead},
       [](const Row& row) { return JavaCannotHold(row); },
       "a Java date (short[7]) and interval (long) hold milliseconds: a part of a millisecond is refused"},
      {{PathId::kEditor},
       {Direction::kWrite, Direction::kRead},
       [](const Row& row) { return IsByteListType(row.value.type) && row.value.type != KV_BYTES; },
       "the editor shows a media value as \"<Media Data: ...>\" and stores nothing for one"},
      {{PathId::kEditor},
       {Direction::kWrite, Direction::kRead},
       [](const Row& row) { return HasUnquotableString(row); },
       "the editor's list literal has no escapes: a string with a double quote or a line end is refused"},
      {{PathId::kEditor},
       {Direction::kWrite, Direction::kRead},
       [](const Row& row) { return HasMostNegative(row) && (IsListType(row.value.type) || IsArrayType(row.value.type)); },
       "the editor's list literal bounds the digits without the sign: a list with -32768 or -2147483648 is refused"},
      {{PathId::kEditor},
       {Direction::kWrite},
       [](const Row& row) { return HasMostNegative(row); },
       "the editor's integer check bounds the digits without the sign: -32768 and -2147483648 are refused"},
      {{PathId::kSql, PathId::kKvSql},
       {Direction::kWrite},
       [](const Row& row) { return IsArrayType(row.value.type); },
       "SQL has no array values: a LIST is no array, and no literal has dimensions"},
      {{PathId::kSql, PathId::kKvSql},
       {Direction::kWrite},
       [](const Row& row) { return IsListType(row.value.type) && HasNullElement(row); },
       "a SQL list constructor takes no NULL element"},
      {{PathId::kKvSql},
       {Direction::kRead},
       [](const Row& row) { return KvSqlCannotPrint(row); },
       "kv_sql prints for the eye: one line per cell, cut to the display size and padded, reals in %g, lists cut "
       "to their column, no type"},
      {{PathId::kXml},
       {Direction::kWrite, Direction::kRead},
       [](const Row& row) { return IsArrayType(row.value.type) && row.value.dims.size() > 1; },
       "an XML element holds one dimension: arrays of more are refused"},
      {{PathId::kSql, PathId::kKvSql},
       {Direction::kRead},
       [](const Row& row) { return IsArrayType(row.value.type) && row.value.dims.size() > 1; },
       "a row carries no dimensions: arrays of more than one are refused"},
      {{PathId::kCsv},
       {Direction::kWrite},
       [](const Row& row) { return IsComposite(row) && !row.value.IsNull(); },
       "CSV fields hold one value: lists and arrays are refused"},
      // An export stops at the first array of its class, so none of the class's rows reads.
      {{PathId::kCsv},
       {Direction::kRead},
       [](const Row& row) { return IsArrayType(row.column->type); },
       "CSV fields hold one value: the export of a class of arrays is refused"},
      // A list is rows of its elements in SQL, so its export is lines of one element each.
      {{PathId::kCsv},
       {Direction::kRead},
       [](const Row& row) { return IsListType(row.column->type); },
       "CSV fields hold one value: a list exports a line of each element, and no field holds the list"},
      {{PathId::kCsv},
       {Direction::kRead},
       [](const Row& row) { return row.column->type == KV_ANY && !row.value.IsNull(); },
       "a CSV field carries a value's text, not its type: a KV_ANY column does not read back"},
      {{PathId::kCsv},
       {Direction::kRead},
       [](const Row& row) { return IsArrayType(row.value.type); },
       "CSV fields hold one value: the export of an array is refused", true},
  };
  return rules;
}

}  // namespace

const char* PathName(PathId path) {
  // There is no default, so compilers that check switches over enumerations can warn when a new
  // path lacks a name.
  switch (path) {
    case PathId::kCapi:
      return "C interface";
    case PathId::kSql:
      return "SQL calls";
    case PathId::kKvSql:
      return "kv_sql";
    case PathId::kXml:
      return "XML";
    case PathId::kCsv:
      return "CSV";
    case PathId::kJava:
      return "Java";
    case PathId::kCom:
      return "automation";
    case PathId::kEditor:
      return "editor";
  }
  return "?";
}

bool JavaHolds(KvType element, const std::string& item) {
  KvTimestamp t{};
  KvInterval i{};
  // With "1999-12-31 23:59:59.123000" the remainder of 123000 by 1000 is 0 and the value fits;
  // with .000001 it is 1 and it does not.
  if ((element == KV_DATE || element == KV_TIMESTAMP) && ParseTimestamp(item, &t)) return t.microsecond % 1000 == 0;
  if (element == KV_INTERVAL && ParseInterval(item, &i)) return i.microseconds % 1000 == 0;
  // Other types, and a text that does not parse, count as fitting.
  return true;
}

const std::vector<Column>& Columns() { return BuildColumns(); }
const std::vector<Row>& Rows() { return BuildRows(); }

std::string SchemaText(const std::vector<Column>& columns) {
  std::string text = "// The round-trip test's schema: one class per value type.\n";
  text += "interface RtTarget : persistent {\n    attribute String<64> tag;\n};\n";
  for (const Column& column : columns) {
    // For RtNum52 this gives "attribute Numeric(5,2) Nullable v;". The attribute is nullable
    // because the table has a null row for each column, and the tag is there for finding the
    // object again.
    text += "interface " + column.cls + " : persistent {\n    attribute String<64> tag;\n    attribute " + column.odl +
            " Nullable v;\n};\n";
  }
  return text;
}

namespace {

// Answers the reason of the first rule that matches path, direction and row, or the empty text
// when the value has to pass exactly. With stopping_only set, just the rules that end a whole CSV
// export are asked.
std::string RowRefusal(PathId path, Direction direction, const Row& row, bool stopping_only = false) {
  for (const RefusalRule& rule : Rules()) {
    if (stopping_only && !rule.stops_export) continue;
    bool path_matches = false;
    for (PathId p : rule.paths) path_matches |= p == path;
    bool direction_matches = false;
    for (Direction d : rule.directions) direction_matches |= d == direction;
    if (path_matches && direction_matches && rule.applies(row)) return rule.reason;
  }
  return "";
}

}  // namespace

std::string Refusal(PathId path, Direction direction, const Row& row) {
  // The row's own reason comes first; only a CSV read without one goes on to look at the other
  // rows of its class.
  std::string reason = RowRefusal(path, direction, row);
  if (!reason.empty() || path != PathId::kCsv || direction != Direction::kRead) return reason;
  // A CSV export is one statement over the whole class: a value it refuses stops it, so
  // no row of that class reads.
  for (const Row& other : Rows()) {
    // Columns are compared by address, which works because the table's rows point into the one
    // static vector; a row with a copied column would match none.
    if (other.column != row.column) continue;
    reason = RowRefusal(path, direction, other, true);
    // The prefix tells that another value of the class causes the refusal, not the row asked
    // about.
    if (!reason.empty()) return "the export of the class stops at a value: " + reason;
  }
  return "";
}

}  // namespace roundtrip

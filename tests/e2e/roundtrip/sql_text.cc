// SQL texts of the round trip (sql_text.h).
#include "sql_text.h"

#include <cstdio>

namespace roundtrip {
namespace {

// A number SQL reads back as the same double: enough digits, always a point or exponent.
std::string RealText(double d, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*e", digits - 1, d);
  return text;
}

// One element as a literal of its element type.
std::string ElementLiteral(KvType element, const std::optional<std::string>& item, const Column& column) {
  if (!item) return "NULL";
  const std::string& text = *item;
  switch (element) {
    case KV_BOOLEAN:
      return text == "1" ? "TRUE" : "FALSE";
    case KV_LONG:
      // The smallest long is written as a difference: its magnitude is no long.
      return text == "-9223372036854775808" ? "(-9223372036854775807 - 1)" : text;
    case KV_BYTE:
    case KV_SHORT:
    case KV_INTEGER:
      return text;
    case KV_CHAR:
      return SqlQuoted(std::string(1, static_cast<char>(std::stoi(text))));
    case KV_FLOAT:
      return RealText(DoubleOf(text), 9);
    case KV_DOUBLE:
      return RealText(DoubleOf(text), 17);
    case KV_NUMERIC:
      return text;
    case KV_DATE:
      return "DATE '" + text + "'";
    case KV_TIMESTAMP:
      return "TIMESTAMP '" + text + "' AT UTC";
    case KV_INTERVAL:
      return "INTERVAL '" + text + "'";
    case KV_STRING:
    case KV_TEXT:
      return (column.utf16 ? "N" : "") + SqlQuoted(text);
    default:
      return "?";
  }
}

const char* ListElementName(KvType element) {
  switch (element) {
    case KV_BOOLEAN:
      return "BOOLEAN";
    case KV_TIMESTAMP:
      return "TIMESTAMP";
    case KV_DATE:
      return "DATE";
    case KV_INTERVAL:
      return "INTERVAL";
    case KV_LONG:
      return "LONG";
    case KV_SHORT:
    case KV_BYTE:
      return "SHORT";
    case KV_INTEGER:
      return "INTEGER";
    case KV_DOUBLE:
      return "DOUBLE";
    case KV_FLOAT:
      return "FLOAT";
    case KV_NUMERIC:
      return "NUMERIC";
    default:
      return "STRING";
  }
}

}  // namespace

std::string SqlQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

std::string SqlLiteral(const Row& row) {
  const Value& value = row.value;
  const Column& column = *row.column;
  if (value.IsNull()) return "NULL";
  const KvType element = ElementType(value.type);
  if (IsByteListType(value.type)) return "X'" + *value.items[0] + "'";
  if (IsListType(value.type) || IsArrayType(value.type)) {
    if (value.dims.size() > 1) return "";
    std::string numeric;
    if (element == KV_NUMERIC) numeric = "(" + std::to_string(column.precision) + "," + std::to_string(column.scale) + ")";
    std::string text = std::string("LIST(") + ListElementName(element) + numeric + ")(";
    for (size_t i = 0; i < value.items.size(); ++i) {
      text += (i ? ", " : "") + ElementLiteral(element, value.items[i], column);
    }
    return text + ")";
  }
  std::string literal = ElementLiteral(element, value.items[0], column);
  if (column.type == KV_ANY) {
    // A KV_ANY attribute keeps the type of the value given; SQL's constants have types of
    // their own (integers are longs, reals numerics), so the type is named.
    if (value.type == KV_INTEGER) return "CAST(" + literal + " AS INTEGER)";
    if (value.type == KV_DOUBLE) return "CAST(" + literal + " AS DOUBLE)";
    if (value.type == KV_NUMERIC) return "CAST(" + literal + " AS NUMERIC(19,2))";
  }
  return literal;
}

std::string SqlInsert(const Row& row, const std::string& tag) {
  return "INSERT INTO " + row.column->cls + " (tag, v) VALUES (" + SqlQuoted(tag) + ", " + SqlLiteral(row) + ")";
}

}  // namespace roundtrip

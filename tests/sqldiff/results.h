// Rows as both engines give them back, reduced to what the two can agree on: NULL, an
// integer, a real number or a text (dates are texts "YYYY-MM-DD"), and the comparisons
// the differential run makes between them.
#ifndef KORVANE_TESTS_SQLDIFF_RESULTS_H
#define KORVANE_TESTS_SQLDIFF_RESULTS_H

#include <cstdint>
#include <string>
#include <vector>

namespace sqldiff {

struct Cell {
  enum Kind { kNull, kInteger, kReal, kText };
  Kind kind = kNull;
  int64_t integer = 0;
  double real = 0;
  std::string text;

  static Cell Null() { return {}; }
  static Cell Integer(int64_t v) {
    Cell c;
    c.kind = kInteger;
    c.integer = v;
    return c;
  }
  static Cell Real(double v) {
    Cell c;
    c.kind = kReal;
    c.real = v;
    return c;
  }
  static Cell Text(std::string v) {
    Cell c;
    c.kind = kText;
    c.text = std::move(v);
    return c;
  }
  bool IsNumber() const { return kind == kInteger || kind == kReal; }
  double Number() const { return kind == kInteger ? static_cast<double>(integer) : real; }
  std::string Show() const;
};

using Row = std::vector<Cell>;

// What one engine answered to one statement: rows, or the error it gave.
struct Outcome {
  bool ok = true;
  std::string error;
  std::vector<Row> rows;
};

// Numbers agree when they are within a millionth of each other (relative to the larger
// one past 1): decimal and binary arithmetic round differently, and a numeric quotient
// keeps six decimals. Any other cells must be equal.
bool SameCell(const Cell& a, const Cell& b);
bool SameRow(const Row& a, const Row& b);

// The same rows in any order.
bool SameRowsAnyOrder(std::vector<Row> a, std::vector<Row> b);

// `got` holds the rows [offset, offset + limit) of `full` in the order of the sort keys
// (the result columns `keys`); rows with equal keys may come in any order and, where the
// window cuts such a run, be any of its rows. A limit below 0 means no limit.
bool SameOrderedWindow(const std::vector<Row>& got, const std::vector<Row>& full,
                       const std::vector<int>& keys, int64_t offset, int64_t limit);

std::string ShowRows(const std::vector<Row>& rows, size_t most = 12);

}  // namespace sqldiff

#endif  // KORVANE_TESTS_SQLDIFF_RESULTS_H

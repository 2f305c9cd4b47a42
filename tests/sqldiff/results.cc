/*
 * Comparison is built in layers: cells are compared with a tolerance for numbers, rows cell by
 * cell, and whole results by giving each row a partner of its own. An unordered result is sorted
 * and paired first, with a search over the rows when that pairing fails. An ordered result is cut
 * into runs of equal sort keys, and each run is matched against the rows of the full result that
 * share its key.
 */
#include "results.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sqldiff {

namespace results {

// A sort key that puts cells the comparison calls equal next to each other in most cases
// (numbers rounded well past the tolerance); the matching below does not rely on it.
std::string SortKey(const Row& row) {
  std::string key;
  for (const Cell& c : row) {
    char text[64];
    switch (c.kind) {
      case Cell::kNull:
        key += "0|";
        break;
      case Cell::kInteger:
      case Cell::kReal:
        // Integer 2 and real 2.0 both become "1+2.000e+00|". Equal cells can still fall on two
        // sides of a rounding step: 1.0004999 gives 1.000e+00 and 1.0005001 gives 1.001e+00.
        snprintf(text, sizeof text, "1%+.3e|", c.Number());
        key += text;
        break;
      case Cell::kText:
        key += "2" + c.text + "|";
        break;
    }
  }
  return key;
}

// Every row of `part` matched to its own row of `whole`.
bool SubMultiset(const std::vector<Row>& part, const std::vector<Row>& whole) {
  std::vector<bool> used(whole.size(), false);
  for (const Row& row : part) {
    bool found = false;
    for (size_t i = 0; i < whole.size() && !found; ++i) {
      // A row of `whole` is used up once matched, so two equal rows in `part` need two in `whole`.
      if (!used[i] && SameRow(row, whole[i])) used[i] = found = true;
    }
    if (!found) return false;
  }
  return true;
}

// An index past the end of the row gives NULL; only that end is checked, so keys must not be
// negative.
Row KeysOf(const Row& row, const std::vector<int>& keys) {
  Row out;
  for (int k : keys) out.push_back(k < static_cast<int>(row.size()) ? row[k] : Cell::Null());
  return out;
}

}  // namespace results

std::string Cell::Show() const {
  char text[64];
  switch (kind) {
    case kNull:
      return "NULL";
    case kInteger:
      return std::to_string(integer);
    case kReal:
      snprintf(text, sizeof text, "%.10g", real);
      return text;
    case kText:
      return "'" + this->text + "'";
  }
  return "?";
}

bool SameCell(const Cell& a, const Cell& b) {
  if (a.IsNumber() && b.IsNumber()) {
    // Two integers are compared exactly, because doubles cannot tell all neighbours past 2^53
    // apart.
    if (a.kind == Cell::kInteger && b.kind == Cell::kInteger) return a.integer == b.integer;
    const double x = a.Number();
    const double y = b.Number();
    const double scale = std::max({1.0, std::fabs(x), std::fabs(y)});
    return std::fabs(x - y) <= 1e-6 * scale;
  }
  if (a.kind != b.kind) return false;
  return a.kind == Cell::kNull || a.text == b.text;
}

bool SameRow(const Row& a, const Row& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!SameCell(a[i], b[i])) return false;
  }
  return true;
}

bool SameRowsAnyOrder(std::vector<Row> a, std::vector<Row> b) {
  if (a.size() != b.size()) return false;
  auto by_key = [](const Row& x, const Row& y) { return results::SortKey(x) < results::SortKey(y); };
  std::sort(a.begin(), a.end(), by_key);
  std::sort(b.begin(), b.end(), by_key);
  bool pairwise = true;
  for (size_t i = 0; i < a.size() && pairwise; ++i) pairwise = SameRow(a[i], b[i]);
  // A failed pairing proves nothing, as rounding may have sorted equal rows apart. The sizes are
  // equal here, so matching every row of `a` also uses up `b`.
  return pairwise || results::SubMultiset(a, b);
}

bool SameOrderedWindow(const std::vector<Row>& got, const std::vector<Row>& full,
                       const std::vector<int>& keys, int64_t offset, int64_t limit) {
  // With 10 full rows, offset 8 and limit 5, begin is 8 and end is min(13, 10) = 10, so `got` must
  // hold 2 rows. An offset past the end leaves an empty window.
  const size_t begin = std::min<size_t>(static_cast<size_t>(std::max<int64_t>(offset, 0)), full.size());
  const size_t end =
      limit < 0 ? full.size() : std::min<size_t>(begin + static_cast<size_t>(limit), full.size());
  if (got.size() != end - begin) return false;
  size_t run = 0;
  while (run < got.size()) {
    const Row key = results::KeysOf(full[begin + run], keys);
    size_t run_end = run;
    while (run_end < got.size() && SameRow(results::KeysOf(full[begin + run_end], keys), key)) ++run_end;
    // Every row of the engine's run has this key, and is one of the rows with this key.
    std::vector<Row> part(got.begin() + static_cast<std::ptrdiff_t>(run),
                          got.begin() + static_cast<std::ptrdiff_t>(run_end));
    // The group comes from all of `full`, not just the window: with keys 1, 2, 2, 2 and limit 2,
    // the second row may be any of the three with key 2.
    std::vector<Row> group;
    for (const Row& row : full) {
      if (SameRow(results::KeysOf(row, keys), key)) group.push_back(row);
    }
    for (const Row& row : part) {
      if (!SameRow(results::KeysOf(row, keys), key)) return false;
    }
    if (!results::SubMultiset(part, group)) return false;
    run = run_end;
  }
  return true;
}

std::string ShowRows(const std::vector<Row>& rows, size_t most) {
  std::string text;
  for (size_t i = 0; i < rows.size() && i < most; ++i) {
    text += "    (";
    for (size_t j = 0; j < rows[i].size(); ++j) text += (j > 0 ? ", " : "") + rows[i][j].Show();
    text += ")\n";
  }
  // With 15 rows and `most` at 12 this adds "... 3 more".
  if (rows.size() > most) text += "    ... " + std::to_string(rows.size() - most) + " more\n";
  if (rows.empty()) text += "    (no row)\n";
  return text;
}

}  // namespace sqldiff

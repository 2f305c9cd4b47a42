// The data both engines hold: three classes (tables on the SQLite side) whose rows a seed
// makes, with NULLs, duplicates, negative numbers, quotes, wildcards and non-ASCII text,
// and two relationships (a column holding the target's id on the SQLite side).
#ifndef KORVANE_TESTS_SQLDIFF_FIXTURE_H
#define KORVANE_TESTS_SQLDIFF_FIXTURE_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "results.h"

namespace sqldiff {

enum class Type { kInteger, kNumeric, kText, kDate };

struct Column {
  std::string name;
  Type type;
};

// A relationship of one class to another: at most one object reached per object.
struct Link {
  std::string name;
  int target;  // index of the class reached
};

struct Table {
  std::string name;
  std::string alias;            // the alias statements give it
  std::vector<Column> columns;  // the first is a key: distinct, never NULL
  std::vector<Link> links;
  std::vector<Row> rows;
  std::vector<std::vector<int>> targets;  // per row, per link: the row reached, or -1
};

// A seeded source of choices; the same seed gives the same statements on every machine.
class Random {
 public:
  explicit Random(uint64_t seed) : engine_(seed) {}
  // 0 <= n < bound.
  int Below(int bound) { return bound <= 1 ? 0 : static_cast<int>(engine_() % static_cast<uint64_t>(bound)); }
  bool Chance(int percent) { return Below(100) < percent; }
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    return items[static_cast<size_t>(Below(static_cast<int>(items.size())))];
  }

 private:
  std::mt19937_64 engine_;
};

struct Fixture {
  std::vector<Table> tables;

  // The classes and their rows for `seed`.
  static Fixture Make(uint64_t seed);

  // Values of the column's type to write in statements: most are held by some row.
  std::vector<Cell> Samples(Type type) const;
};

// The literal that writes `value` of `type` in a statement (the same text in both
// dialects but for DATE, which SQLite holds as text).
std::string KorvaneLiteral(const Cell& value, Type type);
std::string SqliteLiteral(const Cell& value, Type type);

}  // namespace sqldiff

#endif  // KORVANE_TESTS_SQLDIFF_FIXTURE_H

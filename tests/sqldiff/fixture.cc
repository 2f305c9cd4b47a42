/*
 * Builds the three tables that both engines are loaded with, and turns cell values into literals
 * for either SQL dialect. A single Random passes from the departments to the employees to the
 * tasks, so adding, dropping or reordering one draw changes the data that follows it for the same
 * seed. Tables refer to each other by index and row number, which fixes the build order: a link
 * picks its target among the rows of a table already filled.
 */
#include "fixture.h"

#include <cstdio>

namespace sqldiff {

namespace fixture {

// Texts with the characters statements get wrong most often: quotes, LIKE wildcards,
// blanks at either end, letters in both cases, the empty text and non-ASCII UTF-8.
const std::vector<std::string> kTexts = {"x",     "y",    "abc",    "Abc",    "ab%c",   "a_c", "O'Hara",
                                         " pad ", "café", "ÅSA",    "",       "zz top", "xyz", "b",
                                         "10",    "Ab%",  "mañana", "x'y''z", "ABC"};
// Two pairs are near misses: "Oslo " differs from "Oslo" by a trailing blank and "lyon" from
// "Lyon" by case, so a comparison that trims or folds case gives other rows.
const std::vector<std::string> kCities = {"Oslo", "Lyon", "Zürich", "Rome", "Oslo ", "lyon"};
const std::vector<std::string> kDates = {"2019-12-31", "2020-01-01", "2020-02-29", "2021-06-15",
                                         "2021-06-16", "1999-01-01", "2024-12-31"};

// The value is an argument, so it is drawn before the chance of NULL: a cell that ends up NULL
// uses up the same draws as one that keeps its value.
Cell Nullable(Random& random, int null_percent, Cell value) {
  return random.Chance(null_percent) ? Cell::Null() : std::move(value);
}

// A number with two decimals between -99.99 and 99.99, rounded as NUMERIC(10,2) holds it.
Cell Numeric(Random& random) {
  const int cents = random.Below(19999) - 9999;
  return Cell::Real(cents / 100.0);
}

Cell SmallInteger(Random& random, int low, int high) {
  // Both ends can come up: low -5 and high 20 give Below(26), which adds 0 to 25 to -5.
  return Cell::Integer(low + random.Below(high - low + 1));
}

void MakeDepartments(Random& random, Table* t) {
  t->name = "Dept";
  t->alias = "d";
  t->columns = {{"dn", Type::kInteger},
                {"dname", Type::kText},
                {"city", Type::kText},
                {"budget", Type::kNumeric},
                {"opened", Type::kDate}};
  const int count = 6 + random.Below(3);
  for (int i = 0; i < count; ++i) {
    // The key counts from 1. Names cycle through D0 to D4, so the sixth row repeats the first
    // one's D0 unless either is NULL.
    t->rows.push_back({Cell::Integer(i + 1), Nullable(random, 10, Cell::Text("D" + std::to_string(i % 5))),
                       Nullable(random, 15, Cell::Text(random.Pick(kCities))),
                       Nullable(random, 15, Numeric(random)),
                       Nullable(random, 20, Cell::Text(random.Pick(kDates)))});
  }
}

void MakeEmployees(Random& random, int departments, Table* t) {
  t->name = "Emp";
  t->alias = "e";
  t->columns = {{"en", Type::kInteger}, {"a", Type::kInteger}, {"b", Type::kInteger},
                {"hired", Type::kDate}, {"s", Type::kText},    {"r", Type::kNumeric}};
  t->links = {{"dept", 0}};
  const int count = 28 + random.Below(8);
  for (int i = 0; i < count; ++i) {
    t->rows.push_back({Cell::Integer(i + 1), Nullable(random, 12, SmallInteger(random, -5, 20)),
                       Nullable(random, 25, SmallInteger(random, -3, 12)),
                       Nullable(random, 20, Cell::Text(random.Pick(kDates))),
                       Nullable(random, 15, Cell::Text(random.Pick(kTexts))),
                       Nullable(random, 15, Numeric(random))});
    // Targets are row indexes from 0 while keys count from 1: target 0 is the department whose dn
    // is 1. An employee without a department skips the second draw.
    t->targets.push_back({random.Chance(80) ? random.Below(departments) : -1});
  }
}

void MakeTasks(Random& random, int employees, Table* t) {
  t->name = "Task";
  t->alias = "t";
  t->columns = {{"tn", Type::kInteger},
                {"hours", Type::kInteger},
                {"label", Type::kText},
                {"due", Type::kDate},
                {"cost", Type::kNumeric}};
  t->links = {{"owner", 1}};
  const int count = 40 + random.Below(15);
  for (int i = 0; i < count; ++i) {
    t->rows.push_back({Cell::Integer(i + 1), Nullable(random, 10, SmallInteger(random, 0, 40)),
                       Nullable(random, 20, Cell::Text(random.Pick(kTexts))),
                       Nullable(random, 25, Cell::Text(random.Pick(kDates))),
                       Nullable(random, 20, Numeric(random))});
    t->targets.push_back({random.Chance(85) ? random.Below(employees) : -1});
  }
}

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    // A quote inside the text is doubled, so x'y''z is written as 'x''y''''z'.
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

std::string NumberText(const Cell& value) {
  // The cell's own kind decides, not its column's type; a real gets two decimals, so 0.5 is
  // written 0.50.
  if (value.kind == Cell::kInteger) return std::to_string(value.integer);
  char text[64];
  snprintf(text, sizeof text, "%.2f", value.real);
  return text;
}

}  // namespace fixture

Fixture Fixture::Make(uint64_t seed) {
  Random random(seed * 7919 + 17);
  Fixture f;
  f.tables.resize(3);
  fixture::MakeDepartments(random, &f.tables[0]);
  fixture::MakeEmployees(random, static_cast<int>(f.tables[0].rows.size()), &f.tables[1]);
  fixture::MakeTasks(random, static_cast<int>(f.tables[1].rows.size()), &f.tables[2]);
  return f;
}

std::vector<Cell> Fixture::Samples(Type type) const {
  std::vector<Cell> out;
  for (const Table& t : tables) {
    for (size_t c = 0; c < t.columns.size(); ++c) {
      if (t.columns[c].type != type) continue;
      for (const Row& row : t.rows) {
        // Repeats stay in, so a value held by many rows is picked more often.
        if (row[c].kind != Cell::kNull) out.push_back(row[c]);
      }
    }
  }
  // These also keep the list from being empty, which Random::Pick relies on: it reads items[0]
  // even when there are no items.
  switch (type) {  // and a few that no row holds
    case Type::kInteger:
      out.insert(out.end(), {Cell::Integer(0), Cell::Integer(-1), Cell::Integer(99), Cell::Integer(3)});
      break;
    case Type::kNumeric:
      out.insert(out.end(), {Cell::Real(0), Cell::Real(0.5), Cell::Real(-12.25)});
      break;
    case Type::kText:
      out.insert(out.end(), {Cell::Text("nope"), Cell::Text("a"), Cell::Text("X")});
      break;
    case Type::kDate:
      out.insert(out.end(), {Cell::Text("2020-06-01"), Cell::Text("2030-01-01")});
      break;
  }
  return out;
}

std::string KorvaneLiteral(const Cell& value, Type type) {
  if (value.kind == Cell::kNull) return "NULL";
  switch (type) {
    case Type::kInteger:
    case Type::kNumeric:
      return fixture::NumberText(value);
    case Type::kText:
      return fixture::Quoted(value.text);
    case Type::kDate:
      return "DATE " + fixture::Quoted(value.text);
  }
  return "NULL";
}

std::string SqliteLiteral(const Cell& value, Type type) {
  // NULL has to be caught before the date branch, which would quote it as text.
  if (value.kind == Cell::kNull) return "NULL";
  // Plain text still compares correctly, as year-month-day dates of fixed width sort in date
  // order.
  if (type == Type::kDate) return fixture::Quoted(value.text);
  return KorvaneLiteral(value, type);
}

}  // namespace sqldiff

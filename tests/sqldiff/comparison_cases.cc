#include "comparison_cases.h"

#include <string>

namespace sqldiff {

namespace comparisons {

void Replace(std::string* text, const std::string& from, const std::string& to) {
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

// The SQLite text of a Korvane one: date and timestamp literals are texts there (whose
// order is the values' order), and intervals lengths in microseconds (kIntervals).
std::string Lite(std::string text);

// Korvane's interval literals and their lengths in microseconds.
struct IntervalLiteral {
  const char* kv;
  const char* lite;
};
constexpr IntervalLiteral kIntervals[] = {
    {"INTERVAL '0 01:00:00'", "3600000000"},       {"INTERVAL '-0 00:30:00'", "-1800000000"},
    {"INTERVAL '1 00:00:00'", "86400000000"},      {"INTERVAL '0'", "0"},
    {"INTERVAL '0 00:00:01.5'", "1500000"},        {"INTERVAL '-2 12:00:00'", "-216000000000"},
    {"INTERVAL '0 00:20:00'", "1200000000"},       {"INTERVAL '0 00:00:01'", "1000000"},
};

std::string Lite(std::string text) {
  for (const IntervalLiteral& i : kIntervals) Replace(&text, i.kv, i.lite);
  Replace(&text, "TIMESTAMP '", "'");
  Replace(&text, "DATE '", "'");
  Replace(&text, "INTERVAL", "INTEGER");
  return text;
}

// The twin classes: Ix has an index on each of s, n, d and t, Nx none. Criteria take no
// NULL, so the NULLs are in m.
constexpr const char* kTwins[] = {"Ix", "Nx"};
constexpr const char* kIndexed[] = {"s", "n", "d", "t"};

// k, s, n, d, t, m: texts that are each other's prefixes ('a', 'ab', 'abc', 'apple') and
// the empty text, integers at the ends of their range, equal keys in several rows.
constexpr const char* kRowsBeforeIndexes[] = {
    "1, 'apple', 3, DATE '2020-01-01', TIMESTAMP '2020-01-01 10:00:00', NULL",
    "2, 'b', -5, DATE '2019-12-31', TIMESTAMP '2020-01-01 09:59:59', 'x'",
    "3, 'a', 0, DATE '2020-01-02', TIMESTAMP '2020-01-01 10:00:01', NULL",
    "4, 'ab', 10, DATE '2020-01-01', TIMESTAMP '2021-06-30 23:59:59', 'ab'",
    "5, '', 3, DATE '2000-02-29', TIMESTAMP '2020-01-01 10:00:00', ''",
    "6, 'a b', 2147483647, DATE '1999-12-31', TIMESTAMP '1970-01-01 00:00:00', 'zz'",
};
constexpr const char* kRowsAfterIndexes[] = {
    "7, 'B', -2147483648, DATE '2038-01-19', TIMESTAMP '2020-01-01 00:00:00', NULL",
    "8, '', 7, DATE '2020-01-01', TIMESTAMP '2019-12-31 23:59:59', 'a'",
    "9, 'abc', 3, DATE '2020-01-03', TIMESTAMP '2020-01-02 00:00:00', NULL",
};

struct ColumnConstants {
  const char* column;
  std::vector<const char*> constants;  // in ascending order
};
const ColumnConstants kConstants[] = {
    {"s", {"''", "'B'", "'a'", "'aa'", "'ab'", "'abd'", "'apple'", "'b'"}},
    {"n", {"-2147483648", "-5", "0", "3", "4", "2147483647"}},
    {"d", {"DATE '1990-01-01'", "DATE '2000-02-29'", "DATE '2019-12-31'", "DATE '2020-01-01'", "DATE '2038-01-19'"}},
    {"t",
     {"TIMESTAMP '1970-01-01 00:00:00'", "TIMESTAMP '2020-01-01 09:59:59'", "TIMESTAMP '2020-01-01 10:00:00'",
      "TIMESTAMP '2021-06-30 23:59:59'"}},
};
constexpr const char* kOperators[] = {"=", "<>", "<", "<=", ">", ">="};

// Conditions with NULLs (m), and with two indexed attributes.
constexpr const char* kMixed[] = {
    "s > 'a' AND m IS NULL", "s <= m",  "s = m", "s > m OR m IS NULL", "n >= 3 AND m IS NOT NULL",
    "s BETWEEN m AND 'b'",   "s < 'b' AND NOT (m = 'x')", "s > 'a' AND n > 0", "s >= '' AND n < 4",
    "d = DATE '2020-01-01' AND t > TIMESTAMP '2020-01-01 09:59:59'",
};

Statement Query(const std::string& feature, const std::string& kv) {
  Statement st;
  st.feature = feature;
  st.text = {kv, Lite(kv)};
  return st;
}

// A query ordered by the result columns `keys`.
Statement Ordered(const std::string& feature, const std::string& kv, std::vector<int> keys) {
  Statement st = Query(feature, kv);
  st.ordered = true;
  st.keys = std::move(keys);
  st.full = st.text.lite;
  return st;
}

void IndexedComparisons(std::vector<Statement>* out) {
  for (const char* twin : kTwins) {
    const std::string from = std::string("SELECT k FROM ") + twin + " WHERE ";
    for (const ColumnConstants& c : kConstants) {
      const std::string column = c.column;
      for (size_t i = 0; i < c.constants.size(); ++i) {
        const std::string value = c.constants[i];
        for (const char* op : kOperators) {
          out->push_back(Query("index compare", from + column + " " + op + " " + value));
          // The constant first: the plan turns the comparison round.
          if (i == 2) out->push_back(Query("index compare", from + value + " " + op + " " + column));
        }
        if (i + 1 < c.constants.size()) {
          const std::string next = c.constants[i + 1];
          out->push_back(Query("index between", from + column + " BETWEEN " + value + " AND " + next));
          out->push_back(Query("index between", from + column + " NOT BETWEEN " + value + " AND " + next));
        }
      }
    }
    for (const char* condition : kMixed) out->push_back(Query("index compare", from + condition));
    // An index in key order, both ways.
    for (const char* direction : {"", " DESC"}) {
      for (const char* column : kIndexed) {
        out->push_back(Ordered("index order",
                               std::string("SELECT ") + column + ", k FROM " + twin + " ORDER BY " + column + direction,
                               {0}));
      }
    }
  }
}

void IntervalCases(std::vector<Statement>* out) {
  for (size_t i = 0; i < 4; ++i) {
    const std::string value = kIntervals[i].kv;
    for (const char* op : kOperators) out->push_back(Query("interval compare", "SELECT k FROM Spans WHERE iv " + std::string(op) + " " + value));
  }
  for (const char* condition :
       {"iv BETWEEN INTERVAL '0' AND INTERVAL '1 00:00:00'", "iv NOT BETWEEN INTERVAL '-0 00:30:00' AND INTERVAL '0 01:00:00'",
        "iv / 2 > INTERVAL '0 00:20:00'", "iv * 3 <= INTERVAL '0 00:00:01.5'", "iv IS NULL OR iv < INTERVAL '0'"}) {
    out->push_back(Query("interval compare", std::string("SELECT k FROM Spans WHERE ") + condition));
  }
  out->push_back(Ordered("interval order", "SELECT k, iv FROM Spans ORDER BY iv", {1}));
  out->push_back(Ordered("interval order", "SELECT k, iv FROM Spans ORDER BY iv DESC", {1}));
  // One aggregate an ungrouped select list.
  out->push_back(Query("interval aggregate", "SELECT MIN(iv) FROM Spans"));
  out->push_back(Query("interval aggregate", "SELECT MAX(iv) FROM Spans"));
  out->push_back(Query("interval aggregate", "SELECT MIN(iv) FROM Spans WHERE iv > INTERVAL '0'"));
  out->push_back(Query("interval aggregate", "SELECT iv, COUNT(*) FROM Spans GROUP BY iv"));
  // Integer division truncates toward zero in both; a divisor of 0 gives NULL.
  for (const char* item : {"iv / 2", "iv / 7", "iv / -3", "iv / 0", "iv * 3", "iv + INTERVAL '0 00:00:01'",
                           "iv - INTERVAL '1 00:00:00'", "iv - iv"}) {
    out->push_back(Query("interval arithmetic", std::string("SELECT k, ") + item + " FROM Spans"));
  }
}

// A stored method whose UPDATE is filtered by ANDed ORs whose alternatives all read the
// fixture's Emp.dept: a row that several alternatives let through is changed once. SQLite
// reaches the Dept through a LEFT JOIN (a path that reaches nothing is false).
constexpr int kOrPairs = 3;
std::string OrsThroughDept(bool lite) {
  std::string where = "e.a IS NOT NULL";
  for (int i = 0; i < kOrPairs; ++i) {
    const std::string budget = " > " + std::to_string(-i), dn = " < " + std::to_string(100 + i);
    where += lite ? " AND (p1.id IS NOT NULL AND (p1.budget" + budget + " OR p1.dn" + dn + "))"
                  : " AND (e.dept.budget" + budget + " OR e.dept.dn" + dn + ")";
  }
  return where;
}

void OrChangeCases(std::vector<Statement>* out) {
  Statement st;
  st.feature = "path or change";
  st.kind = Statement::kChange;
  st.table = 1;  // the fixture's Emp
  st.text = {"CALL Emp::olderThroughDept()",
             "UPDATE Emp SET a = a + 1 WHERE id IN (SELECT e.id FROM Emp e LEFT JOIN Dept p1 ON e.dept = p1.id "
             "WHERE " + OrsThroughDept(true) + ")"};
  out->push_back(st);
}

}  // namespace comparisons

std::vector<Sql> ComparisonSetup() {
  using comparisons::Lite;
  std::vector<Sql> out;
  const auto both = [&](const std::string& kv) { out.push_back({kv, Lite(kv)}); };
  const auto commit = [&] { out.push_back({"COMMIT", "SELECT 1"}); };
  for (const char* twin : comparisons::kTwins) {
    both(std::string("CREATE TABLE ") + twin +
         " (k INTEGER, s VARCHAR(20) NOT NULL, n INTEGER NOT NULL, d DATE NOT NULL, t TIMESTAMP NOT NULL, "
         "m VARCHAR(20))");
  }
  both("CREATE TABLE Spans (k INTEGER, iv INTERVAL)");
  commit();
  const auto insert = [&](const char* twin, const char* row) {
    both(std::string("INSERT INTO ") + twin + " (k, s, n, d, t, m) VALUES (" + row + ")");
  };
  for (const char* twin : comparisons::kTwins) {
    for (const char* row : comparisons::kRowsBeforeIndexes) insert(twin, row);
  }
  const char* intervals[] = {"1, INTERVAL '0 01:00:00'", "2, INTERVAL '-0 00:30:00'", "3, INTERVAL '1 00:00:00'",
                             "4, INTERVAL '0'",          "5, NULL",                    "6, INTERVAL '0 00:00:01.5'",
                             "7, INTERVAL '0 01:00:00'", "8, INTERVAL '-2 12:00:00'"};
  for (const char* row : intervals) both(std::string("INSERT INTO Spans (k, iv) VALUES (") + row + ")");
  commit();
  // The indexes are made over rows that hold the empty text; rows come after them too.
  for (const char* column : comparisons::kIndexed) {
    out.push_back({std::string("CREATE INDEX Ix_") + column + " ON Ix (" + column + ")", "SELECT 1"});
  }
  commit();
  for (const char* twin : comparisons::kTwins) {
    for (const char* row : comparisons::kRowsAfterIndexes) insert(twin, row);
  }
  commit();
  out.push_back({"CREATE STATIC METHOD olderThroughDept() RETURNS INTEGER FOR Emp BEGIN UPDATE Emp e SET a = a + 1 "
                 "WHERE " + comparisons::OrsThroughDept(false) + "; RETURN 0; END",
                 "SELECT 1"});
  commit();
  return out;
}

std::vector<Statement> ComparisonCases() {
  std::vector<Statement> out;
  comparisons::IndexedComparisons(&out);
  comparisons::IntervalCases(&out);
  comparisons::OrChangeCases(&out);
  return out;
}

}  // namespace sqldiff

#include "cases.h"

#include <string>

namespace sqldiff {

namespace cases {

constexpr int kEmp = 1;   // the fixture's Emp (en, a, b, hired, s, r; dept)
constexpr int kTask = 2;  // the fixture's Task (tn, hours, label, due, cost; owner)

void Replace(std::string* text, const std::string& from, const std::string& to) {
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

// The SQLite text of a Korvane one: UNKNOWN is NULL there, a DATE literal a text, and a
// join reaches the target's id.
std::string Lite(std::string text) {
  Replace(&text, "IS NOT UNKNOWN", "IS NOT NULL");
  Replace(&text, "IS UNKNOWN", "IS NULL");
  Replace(&text, "DATE '", "'");
  Replace(&text, "d.OID", "d.id");
  return text;
}

// A Korvane text with the SQLite one where Lite() does not give it (ANY and ALL are
// written out there, MOD is %, a quotient is a double).
struct Condition {
  const char* kv;
  const char* lite;
};

// Compound conditions on Emp.
constexpr Condition kConditions[] = {
    {"a > 3 AND b > 2", nullptr},
    {"a > 3 OR b > 2", nullptr},
    {"NOT (a > 3 AND b < 5)", nullptr},
    {"(a > 3 OR s LIKE 'a%') AND (b < 5 OR r > 0)", nullptr},
    {"NOT (a > 3 OR NOT (b < 5 AND s = 'abc'))", nullptr},
    {"(a + b > 10 OR r * 2 < 5) AND s <> 'x'", nullptr},
    {"a IN (1, 2, 3) OR b IN (4, 5)", nullptr},
    {"a NOT IN (1, 2) AND b NOT IN (3)", nullptr},
    {"a BETWEEN b AND 10", nullptr},
    {"b NOT BETWEEN 2 AND 6 OR hired > DATE '2020-06-01'", nullptr},
    {"s LIKE '%b%' OR s NOT LIKE 'x%' AND a > 0", nullptr},
    {"a IS NULL OR b > 4", nullptr},
    {"s IS NOT NULL AND r < 10", nullptr},
    {"a = ANY (1, 5, b)", "a = 1 OR a = 5 OR a = b"},
    {"a > ALL (b, 3) OR s = 'y'", "(a > b AND a > 3) OR s = 'y'"},
    {"(a > 3 AND b > 2) IS UNKNOWN OR b > 6", nullptr},
    {"(a < 5 OR r > 1) IS NOT UNKNOWN AND NOT (b = 1 OR hired < DATE '2021-01-01')", nullptr},
};

Statement Query(const std::string& feature, const std::string& kv, const std::string& lite) {
  Statement st;
  st.feature = feature;
  st.text = {kv, lite};
  return st;
}

Statement Change(const std::string& kv, const std::string& lite, const std::string& feature = "truth change",
                 int table = kEmp) {
  Statement st = Query(feature, kv, lite);
  st.kind = Statement::kChange;
  st.table = table;
  return st;
}

void TruthCases(std::vector<Statement>* out) {
  for (const Condition& c : kConditions) {
    const std::string kv = c.kv;
    const std::string lite = c.lite != nullptr ? c.lite : Lite(kv);
    for (const char* test : {"IS UNKNOWN", "IS NOT UNKNOWN"}) {
      const std::string where = " WHERE (" + kv + ") " + test;
      out->push_back(Query("truth table", "SELECT en, a, b FROM Emp" + where,
                           "SELECT en, a, b FROM Emp WHERE (" + lite + ") " + Lite(test)));
    }
    // A NOT before the test negates the test.
    out->push_back(Query("truth table", "SELECT en FROM Emp WHERE NOT (" + kv + ") IS UNKNOWN AND en > 5",
                         "SELECT en FROM Emp WHERE NOT ((" + lite + ") IS NULL) AND en > 5"));
  }
  const std::string joined = "(d.budget > 0 AND e.a > 3 OR d.city LIKE 'L%') IS UNKNOWN";
  out->push_back(Query("truth table",
                       "SELECT e.en, d.dn FROM Emp e JOIN Dept d ON e.dept = d.OID WHERE " + joined,
                       "SELECT e.en, d.dn FROM Emp e JOIN Dept d ON e.dept = d.id WHERE " + Lite(joined)));
  for (const char* test : {"IS UNKNOWN", "IS NOT UNKNOWN"}) {
    const std::string having = std::string(" HAVING (MIN(a) > 3 OR MAX(r) < 0) ") + test;
    out->push_back(Query("truth table", "SELECT b, COUNT(*) FROM Emp GROUP BY b" + having,
                         "SELECT b, COUNT(*) FROM Emp GROUP BY b" + Lite(having)));
  }
  const std::string deleted = "DELETE FROM Emp WHERE (a > 3 AND b > 2) IS UNKNOWN";
  out->push_back(Change(deleted, Lite(deleted)));
  const std::string updated = "UPDATE Emp SET r = 0 WHERE (s LIKE 'a%' OR b > 4) IS NOT UNKNOWN";
  out->push_back(Change(updated, Lite(updated)));
}

// A path in one alternative of an OR whose other alternatives read the same column: the
// plan may split the OR into branches planned one by one, each reading the column itself.
// SQLite reaches the owner through a LEFT JOIN and tests that the path reached it. Each
// condition is asked as a query and as a DELETE.
struct OrCondition {
  int table;  // kTask (t; t.owner is p1 in SQLite) or kEmp (e; e.dept is p1)
  bool path;
  Condition where;
};

constexpr OrCondition kOrConditions[] = {
    {kTask, true,
     {"t.tn IS NOT NULL AND ((t.hours BETWEEN 11 AND 6 OR t.hours IS NULL AND (t.cost - (t.tn / 4)) >= "
      "(t.owner.r + t.hours)) OR t.hours IS NOT NULL OR t.label >= 'O''Hara') AND NOT (t.due <= DATE '2020-01-01')",
      "t.tn IS NOT NULL AND ((t.hours BETWEEN 11 AND 6 OR t.hours IS NULL AND (p1.id IS NOT NULL AND "
      "((t.cost - (CAST(t.tn AS REAL) / 4)) >= (p1.r + t.hours)))) OR t.hours IS NOT NULL OR t.label >= 'O''Hara') "
      "AND NOT (t.due <= '2020-01-01')"}},
    {kTask, true,
     {"t.tn > 0 AND (t.hours BETWEEN 11 AND 6 OR t.tn >= t.owner.r OR t.tn < 3)",
      "t.tn > 0 AND (t.hours BETWEEN 11 AND 6 OR (p1.id IS NOT NULL AND t.tn >= p1.r) OR t.tn < 3)"}},
    // What follows the OR reads e.a as each alternative read it: no alternative may drop its
    // own read of e.a for an equivalent one.
    {kEmp, true,
     {"(1 = 2 OR e.dept.dn > e.a) AND e.a > 1", "(1 = 2 OR (p1.id IS NOT NULL AND p1.dn > e.a)) AND e.a > 1"}},
    {kEmp, true,
     {"NOT (e.b IS NULL AND (e.a = 4 AND e.dept.dn > 3 OR e.a <> 3) OR e.a <= 2)",
      "NOT (e.b IS NULL AND (e.a = 4 AND (NOT (p1.id IS NOT NULL) OR (p1.dn > 3)) OR e.a <> 3) OR e.a <= 2)"}},
    // No path: a value less itself reads one register twice, and moving the read of
    // t.hours out of the OR renumbers both operands.
    {kTask, false,
     {"t.hours IS NOT NULL AND (t.hours > 2 OR t.hours - t.hours < 9)",
      "t.hours IS NOT NULL AND (t.hours > 2 OR t.hours - t.hours < 9)"}},
};

void PathInOrCases(std::vector<Statement>* out, int* paths) {
  for (const OrCondition& c : kOrConditions) {
    const bool task = c.table == kTask;
    const std::string from = task ? "Task t" : "Emp e";
    const std::string join = task ? " LEFT JOIN Emp p1 ON t.owner = p1.id" : " LEFT JOIN Dept p1 ON e.dept = p1.id";
    const std::string kv = " FROM " + from + " WHERE " + c.where.kv;
    const std::string lite = " FROM " + from + join + " WHERE " + c.where.lite;
    const std::string column = task ? "t.tn" : "e.en";
    out->push_back(Query("path or", "SELECT " + column + kv, "SELECT " + column + lite));
    const std::string deleted = std::string("DELETE FROM ") + (task ? "Task" : "Emp") + " WHERE id IN (SELECT " +
                                (task ? "t.id" : "e.id") + lite + ")";
    out->push_back(Change("DELETE" + kv, deleted, "path or", c.table));
    if (c.path) *paths += 2;
  }
}

// Wide (k, a INTEGER, b LONG, s SMALLINT): values at the ends of the short and integer
// ranges, and results past them.
void IntegerCases(std::vector<Statement>* out) {
  const Condition items[] = {
      {"a * 1000000000", nullptr},
      {"s * s", nullptr},
      {"a * a", nullptr},
      {"s * 1000000", nullptr},
      {"a * b", nullptr},
      {"a + 2147483647", nullptr},
      {"s + 40000", nullptr},
      {"0 - a - 2147483648", nullptr},  // -a of the smallest INTEGER would overflow
      {"MOD(a * 1000000000, 7)", "((a * 1000000000) % 7)"},
      {"(a * 3000000000) / 1000000000", "(CAST(a * 3000000000 AS REAL) / 1000000000)"},
  };
  for (const Condition& item : items) {
    const std::string lite = item.lite != nullptr ? item.lite : item.kv;
    out->push_back(Query("integer range", std::string("SELECT k, ") + item.kv + ", k FROM Wide",
                         "SELECT k, " + lite + ", k FROM Wide"));
  }
  for (const char* text :
       {"SELECT k FROM Wide WHERE a * 1000000000 > 2000000000", "SELECT SUM(a * 1000000000) FROM Wide",
        "SELECT k, MAX(s * 1000000) FROM Wide GROUP BY k"}) {
    out->push_back(Query("integer range", text, text));
  }
}

}  // namespace cases

std::vector<Sql> CaseSetup() {
  std::vector<Sql> out = {{"CREATE TABLE Wide (k INTEGER, a INTEGER, b LONG, s SMALLINT)",
                           "CREATE TABLE Wide (k INTEGER, a INTEGER, b INTEGER, s INTEGER)"},
                          {"COMMIT", "SELECT 1"}};
  for (const char* row : {"1, 3, 3, 300", "2, -5, NULL, -32768", "3, NULL, 4000000000, NULL",
                          "4, 2147483647, -9, 32767", "5, -2147483648, 0, 0"}) {
    const std::string insert = std::string("INSERT INTO Wide (k, a, b, s) VALUES (") + row + ")";
    out.push_back({insert, insert});
  }
  out.push_back({"COMMIT", "SELECT 1"});
  return out;
}

std::vector<Statement> FixedCases(std::array<int, kDifferenceCount>* uses) {
  std::vector<Statement> out;
  cases::TruthCases(&out);
  (*uses)[kTruthUnknown] += static_cast<int>(out.size());
  const size_t truth = out.size();
  cases::IntegerCases(&out);
  (*uses)[kIntegerRange] += static_cast<int>(out.size() - truth);
  cases::PathInOrCases(&out, &(*uses)[kPathDropsRow]);
  (*uses)[kDivision] += 2;  // the first condition's t.tn / 4, in its query and its DELETE
  return out;
}

}  // namespace sqldiff

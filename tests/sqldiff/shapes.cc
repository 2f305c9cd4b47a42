#include "shapes.h"

#include <string>

namespace sqldiff {

namespace shapes {

constexpr int kEmp = 1;  // the fixture's Emp (en, a, b, hired, s, r; dept)

Statement Query(const std::string& feature, const std::string& kv, const std::string& lite) {
  Statement st;
  st.feature = feature;
  st.text = {kv, lite};
  return st;
}

Statement Refused(const std::string& feature, const std::string& kv, const std::string& code) {
  Statement st = Query(feature, kv, "");
  st.refusal = code;
  return st;
}

// `query` read after `before` (Korvane, SQLite pairs) ran in both engines.
Statement After(const std::string& feature, std::vector<Sql> before, const std::string& kv,
                const std::string& lite) {
  Statement st = Query(feature, kv, lite);
  st.before = std::move(before);
  return st;
}

// ---- Aggregates over paths and beside plain items ---------------------------------------------

// A lone aggregate folds what its path reaches from every row; SQLite reaches it by LEFT
// JOINs, whose NULLs the aggregate passes over.
constexpr struct {
  const char* kv;
  const char* lite;
} kPathAggregates[] = {
    {"SELECT SUM(dept.budget) FROM Emp WHERE en < 10",
     "SELECT SUM(p.budget) FROM Emp e LEFT JOIN Dept p ON e.dept = p.id WHERE e.en < 10"},
    {"SELECT MAX(owner.a) FROM Task", "SELECT MAX(p.a) FROM Task t LEFT JOIN Emp p ON t.owner = p.id"},
    {"SELECT MIN(t.owner.dept.budget) FROM Task t WHERE t.hours > 5",
     "SELECT MIN(q.budget) FROM Task t LEFT JOIN Emp p ON t.owner = p.id LEFT JOIN Dept q ON p.dept = q.id "
     "WHERE t.hours > 5"},
    {"SELECT AVG(owner.r) FROM Task", "SELECT AVG(p.r) FROM Task t LEFT JOIN Emp p ON t.owner = p.id"},
    {"SELECT AVG(owner.a) FROM Task WHERE owner.b > 2",
     "SELECT AVG(p.a) FROM Task t LEFT JOIN Emp p ON t.owner = p.id WHERE p.b > 2"},
    {"SELECT SUM(e.dept.dn + e.a) FROM Emp e",
     "SELECT SUM(p.dn + e.a) FROM Emp e LEFT JOIN Dept p ON e.dept = p.id"},
    {"SELECT MAX(dept.opened) FROM Emp", "SELECT MAX(p.opened) FROM Emp e LEFT JOIN Dept p ON e.dept = p.id"},
    {"SELECT SUM(dept.budget) FROM Emp WHERE en > 1000",
     "SELECT SUM(p.budget) FROM Emp e LEFT JOIN Dept p ON e.dept = p.id WHERE e.en > 1000"},
    // Beside a plain column the aggregate folds the row's own successors (one here).
    {"SELECT en, SUM(dept.budget) FROM Emp WHERE en < 8",
     "SELECT e.en, p.budget FROM Emp e LEFT JOIN Dept p ON e.dept = p.id WHERE e.en < 8"},
    {"SELECT SUM(d.budget) FROM Emp e JOIN Dept d ON e.dept = d.OID",
     "SELECT SUM(d.budget) FROM Emp e JOIN Dept d ON e.dept = d.id"},
};

// Aggregates beside a column: which row's column would it be?
constexpr const char* kMixedRefused[] = {
    "SELECT dn, COUNT(*) FROM Dept",
    "SELECT dname, SUM(budget) FROM Dept",
    "SELECT dn, MAX(budget) FROM Dept",
    "SELECT a + 1, MIN(b) FROM Emp",
    "SELECT COUNT(*), en FROM Emp WHERE a > 3",
    "SELECT en, dept.budget, AVG(a) FROM Emp",
    "SELECT e.en, COUNT(*) FROM Emp e JOIN Dept d ON e.dept = d.OID",
};

// Beside constants they answer the one row of all rows, none selected too.
constexpr const char* kMixedAnswered[] = {
    "SELECT 1 AS one, COUNT(*) FROM Dept",
    "SELECT 'x', MAX(budget) FROM Dept WHERE dn > 100",
    "SELECT COUNT(*), 2 FROM Emp WHERE a > 3",
    "SELECT 1, SUM(d.budget) FROM Emp e JOIN Dept d ON e.dept = d.OID",
};

void AggregateCases(std::vector<Statement>* out, std::array<int, kDifferenceCount>* uses) {
  for (const auto& c : kPathAggregates) out->push_back(Query("path aggregate", c.kv, c.lite));
  (*uses)[kAggregateOverPath] += static_cast<int>(std::size(kPathAggregates));
  for (const char* kv : kMixedRefused) out->push_back(Refused("mixed list", kv, "NOT_GROUPBY_EXPR"));
  for (const char* kv : kMixedAnswered) {
    std::string lite = kv;
    if (const size_t at = lite.find("d.OID"); at != std::string::npos) lite.replace(at, 5, "d.id");
    out->push_back(Query("mixed list", kv, lite));
  }
  (*uses)[kMixedList] += static_cast<int>(std::size(kMixedRefused) + std::size(kMixedAnswered));
}

// ---- Objects in rows ------------------------------------------------------------------------

// REF, OID and a relationship give the object in a join's rows as in a plain query's.
constexpr struct {
  const char* kv;
  const char* lite;
} kObjectRows[] = {
    {"SELECT REF(e), e.OID, e.dept, e.en FROM Emp e JOIN Dept d ON e.dept = d.OID WHERE e.en < 12",
     "SELECT 'Emp ' || e.id, 'Emp ' || e.id, 'Dept ' || e.dept, e.en FROM Emp e JOIN Dept d ON e.dept = d.id "
     "WHERE e.en < 12"},
    {"SELECT REF(d), d.OID, REF(e), e.a FROM Emp e, Dept d WHERE e.a > 3",
     "SELECT 'Dept ' || d.id, 'Dept ' || d.id, 'Emp ' || e.id, e.a FROM Emp e JOIN Dept d ON e.dept = d.id "
     "WHERE e.a > 3"},
    {"SELECT REF(t), t.owner, e.dept, e.en FROM Task t JOIN Emp e ON t.owner = e.OID WHERE t.hours > 20",
     "SELECT 'Task ' || t.id, 'Emp ' || t.owner, 'Dept ' || e.dept, e.en FROM Task t JOIN Emp e ON t.owner = e.id "
     "WHERE t.hours > 20"},
    {"SELECT REF(e), OID, dept FROM Emp e WHERE en < 8", "SELECT 'Emp ' || id, 'Emp ' || id, 'Dept ' || dept FROM Emp WHERE en < 8"},
};

// OID and a relationship as grouping and sort keys: the object's identifier is the key
// (a relationship's first successor, NULL when it has none), as SQLite's id column is.
constexpr struct {
  const char* kv;
  const char* lite;
} kObjectGroups[] = {
    {"SELECT OID, COUNT(*) FROM Dept GROUP BY OID", "SELECT 'Dept ' || id, COUNT(*) FROM Dept GROUP BY id"},
    {"SELECT d.OID FROM Dept d WHERE dn > 2 GROUP BY d.OID",
     "SELECT 'Dept ' || id FROM Dept WHERE dn > 2 GROUP BY id"},
    {"SELECT COUNT(*) FROM Emp GROUP BY OID HAVING COUNT(*) > 0", "SELECT COUNT(*) FROM Emp GROUP BY id"},
    {"SELECT dept, COUNT(*), SUM(a) FROM Emp GROUP BY dept",
     "SELECT 'Dept ' || dept, COUNT(*), SUM(a) FROM Emp GROUP BY dept"},
    {"SELECT owner, COUNT(*), MAX(hours) FROM Task WHERE hours > 10 GROUP BY owner HAVING COUNT(*) > 1",
     "SELECT 'Emp ' || owner, COUNT(*), MAX(hours) FROM Task WHERE hours > 10 GROUP BY owner HAVING COUNT(*) "
     "> 1"},
    {"SELECT b, dept, COUNT(*) FROM Emp GROUP BY b, dept",
     "SELECT b, 'Dept ' || dept, COUNT(*) FROM Emp GROUP BY b, dept"},
    {"SELECT e.dept, COUNT(*) FROM Emp e JOIN Dept d ON e.dept = d.OID WHERE d.dn > 1 GROUP BY e.dept",
     "SELECT 'Dept ' || e.dept, COUNT(*) FROM Emp e JOIN Dept d ON e.dept = d.id WHERE d.dn > 1 GROUP BY "
     "e.dept"},
};

// The same keys ordering rows and groups: objects were made in the order of their ids,
// and NULL comes first ascending, last descending, in both engines.
constexpr struct {
  const char* kv;
  const char* lite;
  int64_t limit;  // kept by both texts; -1 for none
} kObjectOrders[] = {
    {"SELECT OID, dn FROM Dept ORDER BY OID DESC", "SELECT 'Dept ' || id, dn FROM Dept ORDER BY id DESC", -1},
    {"SELECT en, dept FROM Emp ORDER BY dept, en", "SELECT en, 'Dept ' || dept FROM Emp ORDER BY dept, en",
     -1},
    {"SELECT en, dept FROM Emp ORDER BY dept DESC, en LIMIT 5",
     "SELECT en, 'Dept ' || dept FROM Emp ORDER BY dept DESC, en LIMIT 5", 5},
    {"SELECT OID FROM Dept GROUP BY OID ORDER BY OID DESC LIMIT 3",
     "SELECT 'Dept ' || id FROM Dept GROUP BY id ORDER BY id DESC LIMIT 3", 3},
    {"SELECT dept, COUNT(*) FROM Emp GROUP BY dept ORDER BY dept DESC",
     "SELECT 'Dept ' || dept, COUNT(*) FROM Emp GROUP BY dept ORDER BY dept DESC", -1},
};

void ObjectCases(std::vector<Statement>* out, std::array<int, kDifferenceCount>* uses) {
  for (const auto& c : kObjectRows) out->push_back(Query("object columns", c.kv, c.lite));
  (*uses)[kObjectColumns] += static_cast<int>(std::size(kObjectRows));
  for (const auto& c : kObjectGroups) out->push_back(Query("object keys", c.kv, c.lite));
  for (const auto& c : kObjectOrders) {
    Statement st = Query("object keys", c.kv, c.lite);
    st.ordered = true;
    st.keys = {0};
    st.full = c.lite;
    if (c.limit >= 0) st.full = st.full.substr(0, st.full.rfind(" LIMIT"));
    st.limit = c.limit;
    out->push_back(st);
  }
  // A column beside the object key is not grouped.
  out->push_back(Refused("object keys", "SELECT OID, dn FROM Dept GROUP BY OID", "NOT_GROUPBY_EXPR"));
  (*uses)[kObjectKeys] += static_cast<int>(std::size(kObjectGroups) + std::size(kObjectOrders) + 1);
}

// ---- LIMIT and OFFSET ---------------------------------------------------------------------------

// One kind of result: an ordered one is checked as a window of SQLite's ordered rows (ties
// may come in any order), the others have one row at most.
struct WindowShape {
  const char* feature;
  const char* kv;    // the query before ORDER BY and LIMIT
  const char* lite;
  const char* order;  // ORDER BY of both dialects, or null for a result of one row
};

constexpr WindowShape kWindowShapes[] = {
    {"limit rows", "SELECT en, a FROM Emp WHERE en > 0", "SELECT en, a FROM Emp WHERE en > 0", " ORDER BY en"},
    {"limit groups", "SELECT b, COUNT(*) FROM Emp GROUP BY b", "SELECT b, COUNT(*) FROM Emp GROUP BY b",
     " ORDER BY b"},
    {"limit join", "SELECT e.en, d.dn FROM Emp e JOIN Dept d ON e.dept = d.OID",
     "SELECT e.en, d.dn FROM Emp e JOIN Dept d ON e.dept = d.id", " ORDER BY e.en"},
    {"limit distinct", "SELECT DISTINCT b FROM Emp", "SELECT DISTINCT b FROM Emp", " ORDER BY b"},
    {"limit aggregate", "SELECT COUNT(*) FROM Emp", "SELECT COUNT(*) FROM Emp", nullptr},
    {"limit aggregate", "SELECT MAX(a) FROM Emp WHERE en > 3", "SELECT MAX(a) FROM Emp WHERE en > 3", nullptr},
    {"limit aggregate", "SELECT COUNT(*) FROM Emp e JOIN Dept d ON e.dept = d.OID",
     "SELECT COUNT(*) FROM Emp e JOIN Dept d ON e.dept = d.id", nullptr},
    {"limit aggregate", "SELECT SUM(dept.budget) FROM Emp",
     "SELECT SUM(p.budget) FROM Emp e LEFT JOIN Dept p ON e.dept = p.id", nullptr},
    {"limit one group", "SELECT 1, COUNT(*) FROM Emp WHERE a > 2", "SELECT 1, COUNT(*) FROM Emp WHERE a > 2",
     nullptr},
    {"limit one group", "SELECT COUNT(*) FROM Emp HAVING COUNT(*) > 1",
     "SELECT COUNT(*) FROM Emp HAVING COUNT(*) > 1", nullptr},
};

constexpr int64_t kNone = -1;  // no LIMIT (or LIMIT ALL), no OFFSET

void WindowCases(const Fixture& fixture, std::vector<Statement>* out, std::array<int, kDifferenceCount>* uses) {
  const int64_t n = static_cast<int64_t>(fixture.tables[kEmp].rows.size());
  // (limit, offset, LIMIT ALL written): 0, 1, the count of Emp rows and past it.
  const struct {
    int64_t limit, offset;
    bool all;
  } windows[] = {{0, kNone, false}, {1, kNone, false}, {n, kNone, false},  {n + 1, kNone, false},
                 {kNone, kNone, true}, {kNone, 1, false}, {1, 1, false},    {kNone, n, false},
                 {n + 1, n + 1, false}, {0, 1, false},    {kNone, 0, true}};
  for (const WindowShape& shape : kWindowShapes) {
    for (const auto& w : windows) {
      std::string kv_window;
      std::string lite_window;
      if (w.all) {
        kv_window = " LIMIT ALL";
        ++(*uses)[kLimitAll];
      } else if (w.limit != kNone) {
        kv_window = " LIMIT " + std::to_string(w.limit);
      }
      lite_window = w.limit != kNone ? " LIMIT " + std::to_string(w.limit) : " LIMIT -1";
      if (w.offset != kNone) {
        kv_window += " OFFSET " + std::to_string(w.offset);
        lite_window += " OFFSET " + std::to_string(w.offset);
      }
      const std::string order = shape.order != nullptr ? shape.order : "";
      Statement st = Query(shape.feature, shape.kv + order + kv_window, shape.lite + order + lite_window);
      if (shape.order != nullptr) {
        st.ordered = true;
        st.keys = {0};
        st.full = shape.lite + order;
        st.limit = w.limit;
        st.offset = w.offset == kNone ? 0 : w.offset;
      }
      out->push_back(st);
    }
  }
}

// ---- Selections filled by INTO and RETURNING INTO ---------------------------------------------

constexpr const char* kNothing = "SELECT 1";  // the SQLite side of a statement it has no need of

void SelectionCases(std::vector<Statement>* out, std::array<int, kDifferenceCount>* uses) {
  const size_t first = out->size();
  // SELECT ... INTO
  out->push_back(After("select into", {{"SELECT REF(e) FROM Emp e WHERE a > 3 INTO s1", kNothing}},
                       "SELECT en, a FROM s1", "SELECT en, a FROM Emp WHERE a > 3"));
  out->push_back(After("select into",
                       {{"SELECT REF(e) FROM Emp e WHERE a > 0 ORDER BY en LIMIT 4 OFFSET 2 INTO s2", kNothing}},
                       "SELECT en FROM s2", "SELECT en FROM Emp WHERE a > 0 ORDER BY en LIMIT 4 OFFSET 2"));
  out->push_back(After("select into", {{"SELECT REF(e) FROM Emp e LIMIT 0 INTO s3", kNothing}},
                       "SELECT COUNT(*) FROM s3", "SELECT 0"));
  // A join's selection holds the FROM objects the joins link, each once.
  out->push_back(After("join into",
                       {{"SELECT REF(e) FROM Emp e JOIN Dept d ON e.dept = d.OID WHERE d.budget > 0 INTO s4",
                         kNothing}},
                       "SELECT en FROM s4", "SELECT e.en FROM Emp e JOIN Dept d ON e.dept = d.id WHERE d.budget > 0"));
  out->push_back(After("join into", {{"SELECT REF(e) FROM Emp e, Dept d WHERE e.a > 3 INTO s5", kNothing}},
                       "SELECT en FROM s5", "SELECT e.en FROM Emp e JOIN Dept d ON e.dept = d.id WHERE e.a > 3"));
  out->push_back(After("join into",
                       {{"SELECT REF(d) FROM Dept d JOIN Emp e ON e.dept = d.OID WHERE e.a > 3 INTO s6", kNothing}},
                       "SELECT COUNT(*) FROM s6",
                       "SELECT COUNT(DISTINCT d.id) FROM Dept d JOIN Emp e ON e.dept = d.id WHERE e.a > 3"));
  // INSERT ... RETURNING INTO: each INSERT's selection holds the object it made.
  out->push_back(After("insert returning",
                       {{"INSERT INTO Dept (dn, dname) VALUES (77, 'n77') RETURNING INTO s7",
                         "INSERT INTO Dept (dn, dname) VALUES (77, 'n77')"},
                        {"INSERT INTO Dept (dn, dname) VALUES (78, 'n78') RETURNING REF(x) INTO s7",
                         "INSERT INTO Dept (dn, dname) VALUES (78, 'n78')"}},
                       "SELECT dn, dname FROM s7", "SELECT dn, dname FROM Dept WHERE dn = 78"));
  // UPDATE ... RETURNING INTO: the objects updated, read with their new values.
  out->push_back(After("update returning",
                       {{"UPDATE Emp SET b = 0 WHERE a > 3 RETURNING INTO s8", "UPDATE Emp SET b = 0 WHERE a > 3"}},
                       "SELECT en, b FROM s8", "SELECT en, b FROM Emp WHERE a > 3"));
  out->push_back(After("update returning",
                       {{"UPDATE Emp SET b = 1 WHERE en > 1000 RETURNING INTO s9", kNothing}},
                       "SELECT COUNT(*) FROM s9", "SELECT 0"));
  out->push_back(After("update returning",
                       {{"SELECT REF(e) FROM Emp e INTO s10", kNothing},
                        {"UPDATE Emp SET r = 1 WHERE en < 4 RETURNING INTO s10", "UPDATE Emp SET r = 1 WHERE en < 4"}},
                       "SELECT en, r FROM s10", "SELECT en, r FROM Emp WHERE en < 4"));
  const std::string joined = "SELECT e.id FROM Emp e JOIN Dept d ON e.dept = d.id WHERE d.dn < 4";
  out->push_back(After("update returning",
                       {{"UPDATE Emp e JOIN Dept d ON e.dept = d.OID SET a = 7 WHERE d.dn < 4 RETURNING INTO s11",
                         "UPDATE Emp SET a = 7 WHERE id IN (" + joined + ")"}},
                       "SELECT en, a FROM s11", "SELECT en, a FROM Emp WHERE id IN (" + joined + ")"));
  out->push_back(Refused("delete returning", "DELETE FROM Emp WHERE en = 1 RETURNING INTO s12", "SYNTAX_ERROR"));
  // Objects deleted after the selection was made are no longer its rows.
  const std::vector<Sql> deleted = {{"SELECT REF(e) FROM Emp e WHERE en < 6 INTO s13", kNothing},
                                    {"DELETE FROM Emp WHERE en = 2", "DELETE FROM Emp WHERE en = 2"}};
  out->push_back(After("deleted since", deleted, "SELECT COUNT(*) FROM s13", "SELECT COUNT(*) FROM Emp WHERE en < 6"));
  out->push_back(After("deleted since", deleted, "SELECT en FROM s13 WHERE en > 0",
                       "SELECT en FROM Emp WHERE en < 6 AND en > 0"));
  out->push_back(After("deleted since", deleted, "SELECT en, a FROM s13", "SELECT en, a FROM Emp WHERE en < 6"));
  (*uses)[kSelections] += static_cast<int>(out->size() - first);
}

}  // namespace shapes

std::vector<Statement> ShapeCases(const Fixture& fixture, std::array<int, kDifferenceCount>* uses) {
  std::vector<Statement> out;
  shapes::AggregateCases(&out, uses);
  shapes::ObjectCases(&out, uses);
  shapes::WindowCases(fixture, &out, uses);
  shapes::SelectionCases(&out, uses);
  return out;
}

}  // namespace sqldiff

/*
 * Rewrites one query in several equivalent forms, runs each on Korvane and compares its rows with
 * those of the query as written. Run stores the plain rows first, since every later comparison
 * reads them, then goes through the forms and stops at the first that fails or differs, leaving
 * the explanation in the report. The statements of FormSetup must have run before, because method
 * forms attach to the class Forms and many cases read Shape. Classes and methods that a check
 * commits are not dropped, so each check on one database needs a number of its own.
 */
#include "forms.h"

#include <cctype>
#include <cstdio>

namespace sqldiff {

namespace forms {

// FormSetup picks from these lists with i % 9 and i % 6, so those divisors must follow any change
// in their lengths.
const char* const kTexts[] = {"apple", "b", "a", "ab", "Zed", "ab%", "x y", "mañana", "O'Hara"};
const char* const kDates[] = {"2019-12-31", "2020-01-01", "2020-02-29", "2021-06-15", "2024-12-31", "1999-01-01"};
constexpr int kShapeRows = 48;

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? "''" : std::string(1, c);
  return out + "'";
}

bool IsName(const std::string& text) {
  if (text.empty()) return false;
  // A dot or parenthesis is enough to fail: dept.dn and COUNT(*) are not names. The cast is needed
  // because isalnum is undefined for negative char values, which the bytes of non-ASCII text can
  // be.
  for (char c : text) {
    if (!isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

// FOR's loop variable reads plain attributes of its row; INTO's selection holds objects.
bool ItemsAreAttributes(const FormQuery& q) {
  for (const FormItem& item : q.items) {
    if (!IsName(item.text)) return false;
  }
  return true;
}

// A plain search that respects case, so the clauses in a query's rest must be in capitals with
// single spaces for a form to be skipped correctly.
bool Mentions(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

std::string ItemList(const FormQuery& q, const std::string& prefix = "") {
  std::string out;
  for (size_t i = 0; i < q.items.size(); ++i) out += (i > 0 ? ", " : "") + prefix + q.items[i].text;
  return out;
}

std::string Select(const FormQuery& q) {
  return std::string("SELECT ") + (q.distinct ? "DISTINCT " : "") + ItemList(q) + " FROM " + q.table + " " + q.rest;
}

// Columns are named c1, c2 and so on by position, because an item such as COUNT(*) cannot serve as
// a column name. Untyped, the same list works for INSERT and SELECT.
std::string Columns(const FormQuery& q, bool typed) {
  std::string out;
  for (size_t i = 0; i < q.items.size(); ++i) {
    out += (i > 0 ? ", " : "") + std::string("c") + std::to_string(i + 1) + (typed ? " " + q.items[i].type : "");
  }
  return out;
}

// The type an attribute keeps an item's value in: an aggregate's NUMERIC(38,s) is more
// than an attribute holds, and the fixture's aggregates fit in 18 digits.
std::string StoredType(const std::string& type) {
  const std::string wide = "NUMERIC(38,";
  // Only the precision changes and the scale stays: NUMERIC(38,2) becomes NUMERIC(18,2).
  return type.compare(0, wide.size(), wide) == 0 ? "NUMERIC(18," + type.substr(wide.size()) : type;
}

class Check {
 public:
  Check(KorvaneEngine& korvane, const FormQuery& q, int number, std::string* report, bool trace)
      : korvane_(korvane), q_(q), tag_(std::to_string(number)), report_(report), trace_(trace) {}

  bool Run() {
    const Outcome plain = Exec(Select(q_));
    if (!plain.ok) return Fail("plain", Select(q_), plain);
    plain_ = plain.rows;
    // The && chain stops at the first form that returns false, so the report describes that one; a
    // form that does not apply returns true.
    return Into() && Table() && For() && Variables() && Limits() && Indexes();
  }

 private:
  Outcome Exec(const std::string& text) {
    if (trace_) printf("  form: %s\n", text.c_str());
    return korvane_.Run(text);
  }

  // Selects the objects into a selection and then reads the items from it. DISTINCT and groups are
  // left out because their rows do not stand for single objects. The whole rest goes into the
  // filling statement, so a LIMIT is applied there and the read needs no clause.
  bool Into() {
    if (!ItemsAreAttributes(q_) || q_.distinct || Mentions(q_.rest, "GROUP BY") || Mentions(q_.rest, "HAVING")) {
      return true;
    }
    const std::string name = "Formed" + tag_;
    const std::string fill = "SELECT REF(x) FROM " + q_.table + " x " + q_.rest + " INTO " + name;
    const bool same = Steps("into", {fill}) && Same("into", "SELECT " + ItemList(q_) + " FROM " + name, false);
    // Runs whether or not the form matched, so that uncommitted work does not carry over into the
    // next form.
    Exec("ROLLBACK");
    return same;
  }

  bool Table() {
    // The method belongs to a class of its own: the classes queried keep none (a class's
    // methods make DROP INDEX on it fail, a fault of its own).
    const std::string method = "form" + tag_;
    // The method is committed before the call and stays afterwards. Its result columns take the
    // declared item types, so a type in FormItem must suit what the item yields.
    return Steps("table", {"CREATE STATIC METHOD " + method + "() RETURNS TABLE (" + Columns(q_, true) +
                               ") FOR Forms BEGIN " + Select(q_) + "; END",
                           "COMMIT"}) &&
           Same("table", "CALL Forms::" + method + "()", q_.ordered);
  }

  bool For() {
    if (!ItemsAreAttributes(q_)) return true;
    const std::string kept = "Kept" + tag_;
    const std::string body = "BEGIN FOR r AS " + Select(q_) + " DO INSERT INTO " + kept + " (" + Columns(q_, false) +
                             ") VALUES (" + ItemList(q_, "r.") + "); END FOR; END";
    // The class is committed before the loop runs, so the later ROLLBACK undoes the inserted rows
    // but leaves the class. Rows read back from it have no promised order, hence the comparison in
    // any order even for an ordered query.
    const bool same = Steps("for", {"CREATE TABLE " + kept + " (" + Columns(q_, true) + ")", "COMMIT", body}) &&
                      Same("for", "SELECT " + Columns(q_, false) + " FROM " + kept, false);
    Exec("ROLLBACK");
    return same;
  }

  // Applies when the plain query gave exactly one row, which is known only at run time. The method
  // selects into v1, v2 and so on, inserts them into a class, and that class is read back for the
  // comparison.
  bool Variables() {
    if (plain_.size() != 1) return true;
    const std::string kept = "Held" + tag_;
    const std::string method = "held" + tag_;
    std::string declared, names;
    for (size_t i = 0; i < q_.items.size(); ++i) {
      const std::string name = "v" + std::to_string(i + 1);
      declared += "DECLARE " + name + " " + q_.items[i].type + "; ";
      names += (i > 0 ? ", " : "") + name;
    }
    const std::string select = std::string("SELECT ") + (q_.distinct ? "DISTINCT " : "") + ItemList(q_) +
                               " INTO " + names + " FROM " + q_.table + " " + q_.rest;
    const std::string body = "CREATE STATIC METHOD " + method + "() RETURNS INTEGER FOR Forms BEGIN " + declared +
                             select + "; INSERT INTO " + kept + " (" + Columns(q_, false) + ") VALUES (" + names +
                             "); RETURN 1; END";
    std::string columns;
    for (size_t i = 0; i < q_.items.size(); ++i) {
      // Variables are declared with the item's full type; only the class that keeps their values
      // uses the narrowed one.
      columns += (i > 0 ? ", c" : "c") + std::to_string(i + 1) + " " + StoredType(q_.items[i].type);
    }
    const bool same =
        Steps("variables", {"CREATE TABLE " + kept + " (" + columns + ")", "COMMIT", body, "COMMIT",
                            "CALL Forms::" + method + "()"}) &&
        Same("variables", "SELECT " + Columns(q_, false) + " FROM " + kept, false);
    Exec("ROLLBACK");
    return same;
  }

  bool Limits() {
    if (Mentions(q_.rest, "LIMIT") || Mentions(q_.rest, "OFFSET")) return true;
    const std::string n = std::to_string(plain_.size());
    const std::string past = std::to_string(plain_.size() + 3);
    // None of the three limits may cut a row: for 48 plain rows they are LIMIT 48, LIMIT 51 and
    // LIMIT ALL, and for an empty result LIMIT 0, LIMIT 3 and LIMIT ALL.
    for (const std::string& limit : {" LIMIT " + n, " LIMIT " + past, std::string(" LIMIT ALL")}) {
      if (!Same("limit", Select(q_) + limit, q_.ordered)) return false;
    }
    return true;
  }

  bool Indexes() {
    std::vector<std::string> made;
    bool same = true;
    // Indexes add up, so the query runs once with all of them in place. The loop ends at the first
    // that cannot be made, and made lists just those to drop again.
    for (size_t i = 0; i < q_.indexed.size() && same; ++i) {
      const std::string name = "Ix" + tag_ + "_" + std::to_string(i + 1);
      same = Steps("index", {"CREATE INDEX " + name + " ON " + q_.table + " (" + q_.indexed[i] + ")", "COMMIT"});
      if (same) made.push_back(name);
    }
    if (same && !made.empty()) same = Same("index", Select(q_), q_.ordered);
    // Dropping happens after a mismatch too, so later queries on the class do not start with these
    // indexes. The outcomes are not checked.
    for (const std::string& name : made) {
      Exec("DROP INDEX " + name);
      Exec("COMMIT");
    }
    return same;
  }

  // Statements of a form that give no rows of their own.
  bool Steps(const char* form, const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
      const Outcome done = Exec(text);
      if (!done.ok) return Fail(form, text, done);
    }
    return true;
  }

  bool Same(const char* form, const std::string& text, bool in_order) {
    const Outcome got = Exec(text);
    if (!got.ok) return Fail(form, text, got);
    // The sizes are compared first because the ordered loop indexes plain_ by the position in the
    // other result.
    bool same = got.rows.size() == plain_.size();
    if (in_order) {
      for (size_t i = 0; same && i < got.rows.size(); ++i) same = SameRow(got.rows[i], plain_[i]);
    } else {
      same = SameRowsAnyOrder(got.rows, plain_);
    }
    if (same) return true;
    *report_ = std::string("the ") + form + " form gave other rows\n  plain: " + Select(q_) + "\n" +
               ShowRows(plain_) + "  " + form + ": " + text + "\n" + ShowRows(got.rows);
    return false;
  }

  // Returns false so that callers can report and leave in one statement.
  bool Fail(const char* form, const std::string& text, const Outcome& outcome) {
    *report_ = std::string("the ") + form + " form failed\n  " + text + "\n    error: " + outcome.error + "\n";
    return false;
  }

  KorvaneEngine& korvane_;
  // Held by reference, so the query must outlive the check.
  const FormQuery& q_;
  const std::string tag_;
  std::string* report_;
  std::vector<Row> plain_;
  bool trace_;
};

}  // namespace forms

std::vector<std::string> FormSetup() {
  std::vector<std::string> out = {
      "CREATE TABLE Shape (k INTEGER NOT NULL, n INTEGER NOT NULL, d NUMERIC(10,2) NOT NULL, "
      "t VARCHAR(20) NOT NULL, w DATE NOT NULL, g INTEGER)",
      "CREATE TABLE Forms (x INTEGER)", "COMMIT"};
  for (int i = 1; i <= forms::kShapeRows; ++i) {
    char d[32];
    // The values are quarters from -25.00 to 24.75, exact in two decimals: i = 1 gives (37 - 100)
    // / 4 = -15.75. No two of the 48 rows share one, as 37 and 200 have no common factor.
    snprintf(d, sizeof d, "%.2f", ((i * 37) % 200 - 100) / 4.0);
    // Every fourth row has NULL, 12 of the 48; the others hold 0 to 4.
    const std::string g = i % 4 == 0 ? "NULL" : std::to_string(i % 5);
    // With 48 rows, n = 0 occurs 6 times and 1 to 6 occur 7 times each, so the case HAVING
    // COUNT(*) > 6 drops exactly one group.
    out.push_back("INSERT INTO Shape (k, n, d, t, w, g) VALUES (" + std::to_string(i) + ", " + std::to_string(i % 7) +
                  ", " + d + ", " + forms::Quoted(forms::kTexts[i % 9]) + ", DATE '" + forms::kDates[i % 6] + "', " +
                  g + ")");
  }
  out.push_back("COMMIT");
  return out;
}

std::vector<FormQuery> FormCases() {
  const FormItem k{"k", "INTEGER"}, n{"n", "INTEGER"}, d{"d", "NUMERIC(10,2)"}, t{"t", "VARCHAR(20)"},
      w{"w", "DATE"}, g{"g", "INTEGER"}, count{"COUNT(*)", "LONG"};
  // The two flags are distinct, then ordered. An ordered query must end its ORDER BY with a unique
  // key, as in "d, k", or ties could come back in another order and look like a difference. The
  // window case shows the row choice: n >= 2 leaves k = 2, 3, 4, 5, 6, 9, 10, 11 and so on, and
  // OFFSET 3 LIMIT 5 keeps 5, 6, 9, 10, 11.
  std::vector<FormQuery> out = {
      {"forms rows", "Shape", {k, n, g}, "WHERE n > 3", false, false, {"n"}},
      {"forms ordered", "Shape", {k, d}, "WHERE d < 10 ORDER BY d, k", false, true, {"d"}},
      {"forms range", "Shape", {k, w}, "WHERE w BETWEEN DATE '2020-01-01' AND DATE '2021-06-15'", false, false, {"w"}},
      {"forms texts", "Shape", {k, t}, "WHERE t = 'ab' OR t IN ('b', 'x y')", false, false, {"t"}},
      {"forms window", "Shape", {k}, "WHERE n >= 2 ORDER BY k LIMIT 5 OFFSET 3", false, true, {"n"}},
      {"forms empty", "Shape", {k, n}, "WHERE n > 2 LIMIT 0", false, false, {"n"}},
      {"forms distinct", "Shape", {n}, "WHERE k > 10", true, false, {"k"}},
      {"forms groups", "Shape", {n, count}, "WHERE k < 40 GROUP BY n", false, false, {"k"}},
      {"forms group keys", "Shape", {g}, "WHERE d > -20 GROUP BY g", false, false, {"d"}},
      {"forms having", "Shape", {n, {"SUM(d)", "NUMERIC(38,2)"}}, "GROUP BY n HAVING COUNT(*) > 6", false, false, {}},
      {"forms aggregate", "Shape", {count}, "WHERE n = 3", false, false, {"n"}},
      {"forms aggregates", "Shape", {{"MAX(d)", "NUMERIC(10,2)"}}, "WHERE k > 5", false, false, {"k"}},
      {"forms one group", "Shape", {{"1", "LONG"}, count}, "WHERE n = 9", false, false, {"n"}},
      {"forms one row", "Shape", {count}, "WHERE n > 2 LIMIT 1", false, false, {"n"}},
      {"forms one row", "Shape", {{"SUM(k)", "LONG"}}, "WHERE n > 2 OFFSET 1", false, false, {"n"}},
      {"forms one row", "Shape", {{"2", "LONG"}, count}, "HAVING COUNT(*) > 100", false, false, {}},
      {"forms path", "Emp", {{"SUM(dept.budget)", "NUMERIC(38,2)"}}, "WHERE en < 20", false, false, {}},
      {"forms path", "Task", {{"AVG(owner.a)", "DOUBLE"}}, "", false, false, {}},
      {"forms path", "Emp", {{"MAX(dept.budget)", "NUMERIC(10,2)"}}, "WHERE a > 0", false, false, {}},
      {"forms path", "Emp", {{"MIN(dept.dn)", "INTEGER"}}, "", false, false, {}},
      {"forms path", "Emp", {{"AVG(dept.budget)", "NUMERIC(38,16)"}}, "WHERE en > 3", false, false, {}},
      {"forms paths", "Emp", {{"en", "INTEGER"}, {"dept.dn", "INTEGER"}}, "WHERE dept.budget > 0", false, false, {}},
      {"forms fixture", "Emp", {{"b", "INTEGER"}, count}, "WHERE a > 0 GROUP BY b HAVING COUNT(*) > 1", false,
       false, {}},
      {"forms object keys", "Emp", {count, {"SUM(a)", "LONG"}}, "WHERE en > 2 GROUP BY dept", false, false, {}},
      {"forms object keys", "Dept", {count}, "GROUP BY OID HAVING COUNT(*) > 0", false, false, {}},
      {"forms object keys", "Emp", {{"en", "INTEGER"}, {"a", "INTEGER"}}, "WHERE en < 20 ORDER BY dept DESC, en",
       false, true, {}},
  };
  return out;
}

// The Check lives for this one call, so no plain rows carry over between queries.
bool CheckForms(KorvaneEngine& korvane, const FormQuery& query, int number, std::string* report, bool trace) {
  return forms::Check(korvane, query, number, report, trace).Run();
}

}  // namespace sqldiff

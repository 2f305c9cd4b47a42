// The metamorphic check: a query gives the same rows in every form a user can write it.
// The forms of a query Q over one class:
//   plain          Q as written (the rows the other forms must give)
//   into           SELECT REF(x) ... INTO a selection, then the items read from it
//   table          the body of a method that RETURNS TABLE, called
//   for            a FOR loop over Q whose body keeps each row in a class of its own
//   variables      for a Q of one row: SELECT ... INTO variables in a method body, which
//                  keeps them in a class of their own
//   limit          Q with LIMIT at its row count, above it, and LIMIT ALL
//   index          Q again with an index on each of the given attributes
// A form that cannot be written for Q (INTO over groups, FOR over computed items, a
// LIMIT after Q's own) is left out. Cases of other files may check their queries the same
// way through CheckForms.
#ifndef KORVANE_TESTS_SQLDIFF_FORMS_H
#define KORVANE_TESTS_SQLDIFF_FORMS_H

#include <string>
#include <vector>

#include "engines.h"

namespace sqldiff {

struct FormItem {
  std::string text;  // the select item; a plain attribute name where FOR and INTO apply
  std::string type;  // its type as a RETURNS TABLE column declares it
};

struct FormQuery {
  std::string feature;
  std::string table;  // the FROM class
  std::vector<FormItem> items;
  std::string rest;  // what follows FROM <table>: WHERE, GROUP BY, HAVING, ORDER BY, LIMIT
  bool distinct = false;
  bool ordered = false;  // rest orders the rows: forms that keep the order compare it
  std::vector<std::string> indexed;  // attributes of `table` to index (NOT NULL ones)
};

// The statements that make and fill Shape, the class whose attributes can be indexed (k,
// n, d, t and w are NOT NULL; g has NULLs), and Forms, which holds the methods of the
// table form.
std::vector<std::string> FormSetup();

// The queries checked in every run (on Shape and on the differential fixture's classes).
std::vector<FormQuery> FormCases();

// Runs `query` in each of its forms; on the first form that differs from the plain one,
// false and what differed in `report`. `number` keeps the names of the methods, classes
// and selections a check makes apart from other checks'. `trace` prints each statement run.
bool CheckForms(KorvaneEngine& korvane, const FormQuery& query, int number, std::string* report,
                bool trace = false);

}  // namespace sqldiff

#endif  // KORVANE_TESTS_SQLDIFF_FORMS_H

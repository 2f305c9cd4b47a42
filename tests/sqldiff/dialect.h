// Where Korvane SQL and SQLite define the same statement differently. The generator writes
// each statement in both dialects; each row here says what differs, the rule Korvane
// follows, and how the generator handles it (emulates it on the SQLite side, or never
// writes the statement). Everything else must give the same rows.
#ifndef KORVANE_TESTS_SQLDIFF_DIALECT_H
#define KORVANE_TESTS_SQLDIFF_DIALECT_H

#include <array>

namespace sqldiff {

// Keeps the differences between the two dialects as data: a constexpr table with a row of texts
// per difference, and an enum whose values number those rows. A value can serve as a subscript,
// into the table or into an array of kDifferenceCount counters such as the one FixedCases takes.
// That works only while enum and table keep the same order, as they do from kDivision at 0 to
// kObjectKeys at 25. A new difference therefore needs a value and a row at the same position.
enum Difference {
  // Over an integer column holding 7, x / 2 is 3.5 in Korvane; SQLite would give 3 without the
  // cast.
  kDivision,
  kConcatNull,
  kMinMaxText,
  // SQLite takes 0 as the place before the first character, so SUBSTR('abc', 0, 2) is 'a' there,
  // while a start of 1 gives 'ab' as Korvane does.
  kSubstrZero,
  kSelectStar,
  kJoinIsNavigation,
  // The LEFT JOIN alone is not enough: where r is empty, a.r.x IS NULL would be true in SQLite but
  // must be false, hence the added test that the path reached an object.
  kPathDropsRow,
  kPathItemNull,
  kAggregateOverPath,
  kLikeCase,
  kOneAggregate,
  kCountColumn,
  kGroupByNavigation,
  kDistinctItems,
  kOrderByItems,
  kModZero,
  kTextBytes,
  kNumericScale,
  kDateText,
  kTruthUnknown,
  kIntegerRange,
  kMixedList,
  kSelections,
  // SQLite reads a negative limit as no limit, and its grammar has no OFFSET without a LIMIT, so
  // LIMIT -1 covers both forms.
  kLimitAll,
  kObjectColumns,
  kObjectKeys,
  // Stays last: its value is the number of differences before it (26) and sizes the arrays kept
  // per difference. It has no row of its own.
  kDifferenceCount
};

// Holds pointers to string literals, which lets the table be constexpr and leaves nothing to free.
// Rows are initialized by position and three fields have the same type, so two texts swapped
// within a row still compile.
struct DifferenceRow {
  // Repeats the row's position in the table; the array type does not check that the two agree.
  Difference id;
  const char* what;
  const char* rule;      // Korvane's rule
  const char* handling;  // what the generator does
};

// The size comes from the enum, so a row too many does not compile, but a missing one does: the
// tail is value-initialized, with id 0 (kDivision) and null texts. Add the enum value and its row
// together.
constexpr std::array<DifferenceRow, kDifferenceCount> kDifferences = {{
    {kDivision, "x / y with a column", "division is floating point (a numeric dividend keeps six decimals)",
     "SQLite divides CAST(x AS REAL); divisors are non-zero constants"},
    {kConcatNull, "CONCAT(x, NULL)", "CONCAT treats one NULL as the empty text; two NULLs give NULL",
     "SQLite writes CASE WHEN x IS NULL AND y IS NULL THEN NULL ELSE COALESCE(x, '') || COALESCE(y, '') END"},
    {kMinMaxText, "MIN/MAX of a text", "refused (aggregates take numbers, dates and times)", "never written"},
    {kSubstrZero, "SUBSTR(s, 0, n)", "a start of 0 counts as 1", "SQLite is given a start of at least 1"},
    {kSelectStar, "SELECT *", "adds the object's OID and its relationships",
     "never written; columns are named"},
    {kJoinIsNavigation, "JOIN and FROM A, B",
     "a joined class is reached through a relationship (ON a.r = b.OID, or the one relationship that links "
     "them); its rows are the pairs the relationship links",
     "SQLite joins on the column that holds the target's id"},
    {kPathDropsRow, "a.r.x in a condition",
     "a predicate on a path that reaches no object is false, negated or not (IS NULL too)",
     "SQLite LEFT JOINs each class a path reaches and tests that the path reached it"},
    {kPathItemNull, "f(a.r.x) in a select list",
     "an item over a path that reaches no object is NULL as a whole",
     "SQLite writes CASE WHEN <reached> THEN item END"},
    {kAggregateOverPath, "SUM(a.r.x)",
     "a select list of aggregates folds every row, what a path reaches too (SUM(r.x) alone sums it over "
     "all objects); an aggregate over a path beside plain columns folds each object's successors (a row "
     "per object)",
     "single aggregates take paths (SQLite LEFT JOINs the classes they reach); aggregates of groups take "
     "columns of the FROM and joined classes only"},
    {kLikeCase, "LIKE", "compares bytes: '_' stands for one byte, letters keep their case",
     "SQLite's like() is replaced by a byte matcher"},
    {kOneAggregate, "SELECT MIN(a), MAX(a) FROM C",
     "outside a stored method an ungrouped select list holds one aggregate",
     "one aggregate per ungrouped select list"},
    {kCountColumn, "COUNT(a) of a scalar attribute",
     "COUNT of a value counts a list's elements; a scalar is refused", "COUNT(*) only"},
    {kGroupByNavigation, "GROUP BY b.x with b joined or reached by a path",
     "grouping columns belong to the FROM class (no navigation)", "groups by columns of the FROM class only"},
    {kDistinctItems, "SELECT DISTINCT f(a) or DISTINCT b.x",
     "DISTINCT takes plain attributes of the FROM class", "DISTINCT over such columns only"},
    {kOrderByItems, "ORDER BY an expression or a joined column", "sort keys are attributes of the FROM class",
     "sorts by columns of the FROM class"},
    {kModZero, "MOD(x, 0)", "answers x", "divisors of MOD are non-zero constants"},
    {kTextBytes, "LENGTH, SUBSTR and INSTR", "count bytes of the text, not characters",
     "SQLite works on CAST(x AS BLOB)"},
    {kNumericScale, "NUMERIC arithmetic", "exact decimals (a quotient keeps six decimals)",
     "numbers agree within a millionth; SQLite rounds a NUMERIC aggregate to six decimals before HAVING compares it"},
    {kDateText, "DATE values", "a DATE type of its own",
     "SQLite holds 'YYYY-MM-DD' texts; a date reads back as that text"},
    {kTruthUnknown, "(condition) IS [NOT] UNKNOWN",
     "a condition is UNKNOWN when it is neither true nor false (three-valued logic)",
     "SQLite writes (condition) IS [NOT] NULL; the condition takes no path and holds three "
     "predicates at most (a test writes some eight per predicate, and a plan holds 256 values)"},
    {kIntegerRange, "integer results past 32 bits",
     "arithmetic over INTEGER and SMALLINT gives a LONG (a literal is a LONG too); a negation "
     "keeps its operand's type, so -(-2147483648) does not fit and fails with NUMERICOVERFLOW",
     "the fixture's values stay small; the fixed cases go past 32 bits and never negate a minimum"},
    {kMixedList, "SELECT a, COUNT(*) FROM C",
     "aggregates beside plain items without GROUP BY make one group of all rows: a column among the plain "
     "items is refused (NOT_GROUPBY_EXPR), a constant is answered",
     "the fixed cases expect the refusal where SQLite answers some row's column"},
    {kSelections, "SELECT REF(x) ... INTO s, INSERT or UPDATE ... RETURNING INTO s",
     "the selection holds the objects selected (a join's FROM objects, once each), inserted or updated; a "
     "query over it ranges over those still in the database; DELETE takes no RETURNING (a syntax error)",
     "SQLite reads the same rows again by the statement's condition"},
    {kLimitAll, "LIMIT ALL, OFFSET without LIMIT",
     "LIMIT ALL is no limit, LIMIT 0 answers no row; LIMIT and OFFSET count the rows of the result (the "
     "one row of an aggregate-only list, the groups, a join's tuples)",
     "SQLite writes LIMIT -1"},
    {kObjectColumns, "REF(x), x.OID and a relationship in a select list",
     "each gives an object (a relationship its first successor)",
     "Korvane's objects of the fixture read as their class and row id; SQLite writes 'Class ' || id"},
    {kObjectKeys, "GROUP BY and ORDER BY x.OID or a relationship",
     "the key is the object's identifier (a relationship's first successor, NULL when it has none); DISTINCT "
     "refuses such items",
     "SQLite groups and sorts by the id column; the fixture's objects are made in the order of their ids"},
}};

}  // namespace sqldiff

#endif  // KORVANE_TESTS_SQLDIFF_DIALECT_H

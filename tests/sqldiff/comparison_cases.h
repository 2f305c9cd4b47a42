// Statements written by hand on classes of their own, made beside the fixture: every
// comparison and BETWEEN over texts, integers, dates and timestamps, asked of a class
// whose attributes are indexed and of its twin without indexes (an index never changes
// an answer), with texts that are each other's prefixes and the empty text among the
// indexed values; intervals compared, ordered, aggregated and computed with; and a stored
// method's UPDATE filtered by ANDed ORs through a path, which changes each row once.
#ifndef KORVANE_TESTS_SQLDIFF_COMPARISON_CASES_H
#define KORVANE_TESTS_SQLDIFF_COMPARISON_CASES_H

#include <vector>

#include "generator.h"

namespace sqldiff {

// The statements that make and fill the classes, in both dialects (on the SQLite side
// an interval is its length in microseconds). Some rows come before the indexes are
// made, some after.
std::vector<Sql> ComparisonSetup();

// The queries over those classes.
std::vector<Statement> ComparisonCases();

}  // namespace sqldiff

#endif  // KORVANE_TESTS_SQLDIFF_COMPARISON_CASES_H

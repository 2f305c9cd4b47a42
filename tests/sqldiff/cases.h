// Statements written by hand, which every run checks on its seed's rows before the
// generated ones: truth tests IS [NOT] UNKNOWN of compound conditions over columns with
// NULLs, and integer expressions whose values leave 32 and 16 bits (in a class of their
// own, made beside the fixture).
#ifndef KORVANE_TESTS_SQLDIFF_CASES_H
#define KORVANE_TESTS_SQLDIFF_CASES_H

#include <array>
#include <vector>

#include "generator.h"

namespace sqldiff {

// The statements that make and fill the class the integer cases read, in both dialects.
std::vector<Sql> CaseSetup();

// The cases, each a query or (on the fixture's classes) a data change; `uses` counts the
// dialect differences they meet.
std::vector<Statement> FixedCases(std::array<int, kDifferenceCount>* uses);

}  // namespace sqldiff

#endif  // KORVANE_TESTS_SQLDIFF_CASES_H

// Statements written by hand in the shapes users write and generators miss: aggregates
// over paths and aggregates beside plain items, LIMIT and OFFSET at 0, 1, the row count
// and past it over every kind of result, and the selections that SELECT ... INTO and
// RETURNING INTO fill, read back after the statement (and after a delete).
#ifndef KORVANE_TESTS_SQLDIFF_SHAPES_H
#define KORVANE_TESTS_SQLDIFF_SHAPES_H

#include <array>
#include <vector>

#include "generator.h"

namespace sqldiff {

// The cases on the fixture's rows; `uses` counts the dialect differences they meet.
std::vector<Statement> ShapeCases(const Fixture& fixture, std::array<int, kDifferenceCount>* uses);

}  // namespace sqldiff

#endif  // KORVANE_TESTS_SQLDIFF_SHAPES_H

// SQL texts of the round trip: the literal that writes a value, and the statements both SQL
// paths (the client's calls and kv_sql) run.
#ifndef KORVANE_TESTS_E2E_ROUNDTRIP_SQL_TEXT_H
#define KORVANE_TESTS_E2E_ROUNDTRIP_SQL_TEXT_H

#include <string>

#include "value_table.h"

namespace roundtrip {

// The expression that gives the row's value, or the empty text when SQL has no literal of
// its kind (arrays of more than one dimension).
std::string SqlLiteral(const Row& row);

// "INSERT INTO <class> (tag, v) VALUES ('<tag>', <literal>)", no semicolon.
std::string SqlInsert(const Row& row, const std::string& tag);

// A quoted SQL string ('' for each quote).
std::string SqlQuoted(const std::string& text);

}  // namespace roundtrip

#endif  // KORVANE_TESTS_E2E_ROUNDTRIP_SQL_TEXT_H

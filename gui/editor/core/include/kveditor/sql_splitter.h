// Splitting a typed SQL text into statements: semicolons end statements outside strings
// and comments, and a BEGIN ... END compound block (with END IF, END LOOP and the like
// inside it) stays one statement.
#ifndef KVEDITOR_SQL_SPLITTER_H
#define KVEDITOR_SQL_SPLITTER_H

#include <cstddef>
#include <string_view>

namespace kveditor {

// The length of the statement that starts text, with the blanks, the semicolon and one
// comment that follow it.
size_t NextStatementLength(std::string_view text);

// Blanks, tabs, carriage returns and line feeds.
bool IsSqlBlank(char c);

}  // namespace kveditor

#endif  // KVEDITOR_SQL_SPLITTER_H

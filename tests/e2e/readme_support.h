// Reading commands out of the repository's documents (README.md, kv_sql's help), so that
// tests run them as they are written.
#ifndef E2E_README_SUPPORT_H
#define E2E_README_SUPPORT_H

#include <string>
#include <vector>

namespace e2e {

// The lines of the indented block of `file` (relative to the source tree) whose first line
// begins with `first` after the indentation, the indentation removed; the block ends at the
// first line that is not indented. Empty when there is no such block.
std::vector<std::string> DocumentBlock(const std::string& file, const std::string& first,
                                       const std::string& indent = "    ");

// The first line of `file` that begins with `first`; empty when none does.
std::string DocumentLine(const std::string& file, const std::string& first);

// `text` with every `from` replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to);

}  // namespace e2e

#endif

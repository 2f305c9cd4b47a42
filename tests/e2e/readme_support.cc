// Reading commands out of the repository's documents.
#include "readme_support.h"

#include <fstream>

namespace e2e {

std::vector<std::string> DocumentBlock(const std::string& file, const std::string& first, const std::string& indent) {
  std::ifstream in(std::string(KV_SOURCE_DIR) + "/" + file);
  std::vector<std::string> block;
  for (std::string line; std::getline(in, line);) {
    // Only the search for the opening line uses this test; once a line is stored, later lines need
    // just the indentation.
    if (block.empty() && line.rfind(indent + first, 0) != 0) continue;
    // An empty line lacks the indentation too, so it ends the block.
    if (line.rfind(indent, 0) != 0) break;
    block.push_back(line.substr(indent.size()));
  }
  return block;
}

std::string DocumentLine(const std::string& file, const std::string& first) {
  std::ifstream in(std::string(KV_SOURCE_DIR) + "/" + file);
  // A file that cannot be opened yields no lines, so it gives the same empty result as no match.
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(first, 0) == 0) return line;
  }
  return "";
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a `to` containing `from` is not expanded
  // again: "a/b" with "a" to "aa" gives "aa/b" and continues at 2. `from` must not be empty, as it
  // would match at every position without end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace e2e

// Statement splitting for the SQL console.
#include "kveditor/sql_splitter.h"

#include <array>
#include <cctype>
#include <strings.h>

namespace kveditor {
namespace {

bool WordAt(std::string_view text, size_t pos, std::string_view word) {
  return pos + word.size() <= text.size() && strncasecmp(text.data() + pos, word.data(), word.size()) == 0;
}

size_t SkipBlanks(std::string_view text, size_t pos) {
  while (pos < text.size() && IsSqlBlank(text[pos])) ++pos;
  return pos;
}

// The end of the comment that starts at pos (past its closing line feed or "*/"), or pos
// when none starts there.
size_t SkipComment(std::string_view text, size_t pos) {
  if (WordAt(text, pos, "--")) {
    size_t end = text.find('\n', pos);
    return end == std::string_view::npos ? text.size() : end + 1;
  }
  if (WordAt(text, pos, "/*")) {
    size_t end = text.find("*/", pos + 2);
    return end == std::string_view::npos ? text.size() : end + 2;
  }
  return pos;
}

// The end of the string whose opening quote is at pos.
size_t SkipString(std::string_view text, size_t pos) {
  size_t end = text.find(text[pos], pos + 1);
  return end == std::string_view::npos ? text.size() : end + 1;
}

// When an END that closes a block starts at pos (after blanks): the position past the
// END, its blanks and one more character. 0 when none.
size_t BlockEndAt(std::string_view text, size_t pos) {
  if (!WordAt(text, pos, "END")) return 0;
  size_t after = pos + 3;
  size_t next = after;
  while (next < text.size() && (text[next] == ' ' || text[next] == '\t' || text[next] == '\r')) ++next;
  if (next >= text.size()) return 0;
  if (text[next] == '\n' || text[next] == ';') return next + 1;
  static constexpr std::array<std::string_view, 6> kInnerEnds = {"IF", "FOR", "CASE", "LOOP", "WHILE", "REPEAT"};
  for (std::string_view inner : kInnerEnds) {
    if (WordAt(text, next, inner)) return 0;
  }
  return next + 1;
}

size_t NextLineStart(std::string_view text, size_t pos) {
  size_t end = text.find('\n', pos);
  return end == std::string_view::npos ? text.size() : end + 1;
}

}  // namespace

bool IsSqlBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t NextStatementLength(std::string_view text) {
  size_t pos = SkipBlanks(text, 0);
  pos = SkipBlanks(text, SkipComment(text, pos));
  int open_blocks = 0;
  while (pos < text.size()) {
    size_t word = SkipBlanks(text, pos);
    if (WordAt(text, word, "BEGIN")) {
      ++open_blocks;
      pos = NextLineStart(text, word);
      continue;
    }
    if (open_blocks > 0) {
      size_t end = BlockEndAt(text, word);
      if (end != 0 && --open_blocks == 0) {
        pos = end;
        break;
      }
      pos = NextLineStart(text, word);
      continue;
    }
    char c = text[pos];
    if (c == ';') break;
    if (c == '\'' || c == '"') {
      pos = SkipString(text, pos);
      continue;
    }
    size_t comment_end = SkipComment(text, pos);
    pos = comment_end != pos ? comment_end : pos + 1;
  }
  pos = SkipBlanks(text, pos);
  if (pos < text.size() && text[pos] == ';') ++pos;
  pos = SkipBlanks(text, pos);
  return SkipBlanks(text, SkipComment(text, pos));
}

}  // namespace kveditor

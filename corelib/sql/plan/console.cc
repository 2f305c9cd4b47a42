// SQL console functions: line reading and statement-end detection.
#include "kvsql/console.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

constexpr size_t kLineBufferSize = 8192;
char line_buffer[kLineBufferSize];

// The scan state of KvSQLEndOfSQLStmt, kept from one line to the next.
bool in_comment = false;
bool in_single_quote = false;
bool in_double_quote = false;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Whether `line` is `word` alone: after leading blanks the word in any case, then blanks
// and one of `followers`.
int IsWordLine(const char* line, const char* word, const char* followers) {
  if (line == nullptr) return 0;
  while (IsBlank(*line)) ++line;
  const size_t length = std::strlen(word);
  if (strncasecmp(line, word, length) != 0) return 0;
  line += length;
  while (IsBlank(*line)) ++line;
  return *line != '\0' && std::strchr(followers, *line) != nullptr ? 1 : 0;
}

}  // namespace

KV_BEGIN_C

char* KvSQLReadQuery(FILE* file) {
  if (file == nullptr || std::fgets(line_buffer, sizeof line_buffer, file) == nullptr) return nullptr;
  size_t length = std::strlen(line_buffer);
  if (length == 0) return nullptr;
  // The last character is never examined; blanks before it are cut.
  size_t end = length - 1;
  while (end > 0 && IsBlank(line_buffer[end - 1])) --end;
  if (end < length - 1) {
    line_buffer[end] = '\n';
    line_buffer[end + 1] = '\0';
  }
  return line_buffer;
}

int KvSQLEndOfSQLStmt(const char* line) {
  if (line == nullptr) return 0;
  const size_t length = std::strlen(line);
  for (size_t i = 0; i < length; ++i) {
    const char c = line[i];
    const char next = i + 1 < length ? line[i + 1] : '\0';
    if (!in_comment && c == '\'') in_single_quote = !in_single_quote;
    if (!in_comment && c == '"') in_double_quote = !in_double_quote;
    const bool quoted = in_single_quote || in_double_quote;
    if (!quoted && !in_comment && c == '-' && next == '-') return 0;
    if (quoted) continue;
    if (c == '/' && next == '*') {
      in_comment = true;
      ++i;
      // The "*" of "/*" may begin "*/".
      if (i + 1 < length && line[i + 1] == '/') {
        in_comment = false;
        ++i;
      }
      continue;
    }
    if (c == '*' && next == '/') {
      in_comment = false;
      ++i;
    }
  }
  if (in_comment || in_single_quote || in_double_quote || length < 2) return 0;
  for (size_t i = length - 1; i-- > 0;) {
    if (IsBlank(line[i])) continue;
    return line[i] == ';' ? 1 : 0;
  }
  return 0;
}

void KvSQLRemoveTerminatingSemiColon(char* text) {
  if (text == nullptr) return;
  char* last = std::strrchr(text, ';');
  if (last != nullptr) *last = '\0';
}

int KvSQLIsCompoundBEGIN(const char* line) { return IsWordLine(line, "BEGIN", "\n-/"); }

int KvSQLIsCompoundEND(const char* line) { return IsWordLine(line, "END", "\n;"); }

void KvSQLResetScanState(void) {
  in_comment = false;
  in_single_quote = false;
  in_double_quote = false;
}

KV_END_C

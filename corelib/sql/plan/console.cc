// What SQL front ends use to read statements line by line: the next line of a file,
// whether a statement ends on a line, its terminating semicolon, and the lines that open
// and close a compound statement. The line buffer and the quote and comment state are
// static: one thread at a time.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "korvane.h"
#include "kvsql/console.h"

namespace {

constexpr int kLineSize = 8192;

char line_buffer[kLineSize];

// The scan state of KvSQLEndOfSQLStmt, kept from one line to the next.
bool in_comment = false;
bool in_quote = false;
bool in_name = false;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

const char* SkipBlanks(const char* p) {
  while (IsBlank(*p)) ++p;
  return p;
}

// Whether line starts (after blanks) with word in any letter case, followed by blanks
// and then one of the characters of ends (a newline among them).
int StartsWithWord(const char* line, const char* word, const char* ends) {
  if (line == nullptr) return 0;
  const char* p = SkipBlanks(line);
  const size_t length = strlen(word);
  if (strncasecmp(p, word, length) != 0) return 0;
  p = SkipBlanks(p + length);
  return *p != '\0' && strchr(ends, *p) != nullptr ? 1 : 0;
}

}  // namespace

KV_BEGIN_C

char* KvSQLReadQuery(FILE* file) {
  if (file == nullptr) return nullptr;
  // A NUL byte cannot stand in a statement's text: it is left out, so that the rest of
  // the line (its closing quote and ';' included) still counts.
  size_t length = 0;
  for (int c = 0; length < sizeof line_buffer - 1 && (c = getc(file)) != EOF;) {
    if (c == '\0') continue;
    line_buffer[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  line_buffer[length] = '\0';
  if (length == 0) return nullptr;
  // Only a whole line loses its trailing blanks; a piece of a longer line and a last
  // line without a line end are returned as read.
  if (line_buffer[length - 1] != '\n') return line_buffer;
  --length;
  while (length > 0 && IsBlank(line_buffer[length - 1])) --length;
  line_buffer[length] = '\n';
  line_buffer[length + 1] = '\0';
  return line_buffer;
}

int KvSQLEndOfSQLStmt(const char* line) {
  if (line == nullptr) return 0;
  const size_t length = strlen(line);
  for (size_t i = 0; i < length; ++i) {
    const char c = line[i];
    // A quote of one kind inside the other kind is text: 'say "hi' is a whole string.
    if (c == '\'' && !in_comment && !in_name) {
      in_quote = !in_quote;
    } else if (c == '"' && !in_comment && !in_quote) {
      in_name = !in_name;
    } else if (c == '-' && line[i + 1] == '-' && !in_quote && !in_name && !in_comment) {
      return 0;
    }
    if (in_quote || in_name) continue;
    // The '*' of an opening "/*" may begin a closing "*/": "/*/" opens and closes.
    if (line[i] == '/' && line[i + 1] == '*') {
      in_comment = true;
      ++i;
    }
    if (line[i] == '*' && line[i + 1] == '/') {
      in_comment = false;
      ++i;
    }
  }
  if (in_comment || in_quote || in_name || length < 2) return 0;
  // The last character (the line end) is not examined.
  for (size_t i = length - 1; i-- > 0;) {
    if (IsBlank(line[i])) continue;
    return line[i] == ';' ? 1 : 0;
  }
  return 0;
}

void KvSQLRemoveTerminatingSemiColon(char* text) {
  if (text == nullptr) return;
  // The last ';' that stands outside strings, quoted names and comments.
  char* last = nullptr;
  char quote = '\0';
  for (char* p = text; *p != '\0'; ++p) {
    if (quote != '\0') {
      if (*p == quote) quote = '\0';
    } else if (*p == '\'' || *p == '"') {
      quote = *p;
    } else if (p[0] == '-' && p[1] == '-') {
      while (p[1] != '\0' && p[1] != '\n') ++p;
    } else if (p[0] == '/' && p[1] == '*') {
      const char* end = strstr(p + 2, "*/");
      if (end == nullptr) break;
      p = const_cast<char*>(end) + 1;
    } else if (*p == ';') {
      last = p;
    }
  }
  if (last != nullptr) *last = '\0';
}

int KvSQLIsCompoundBEGIN(const char* line) { return StartsWithWord(line, "BEGIN", "\n-/"); }

int KvSQLIsCompoundEND(const char* line) { return StartsWithWord(line, "END", "\n;"); }

void KvSQLResetScanState(void) {
  in_comment = false;
  in_quote = false;
  in_name = false;
}

KV_END_C

// kv_sql's line input: the line editor at a terminal, the file's lines otherwise.
#include "kvsqltool/input.h"

#include <editline/readline.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kvsqltool/tool.h"

namespace kvsqltool {

namespace {

// Cuts blanks, tabs and carriage returns before the line end, as KvSQLReadQuery does.
void TrimLineEnd(std::string* line) {
  while (!line->empty() && (line->back() == ' ' || line->back() == '\t' || line->back() == '\r')) line->pop_back();
  *line += '\n';
}

}  // namespace

LineInput::LineInput(std::FILE* in, std::FILE* out, bool prompt)
    : in_(in), out_(out), prompt_(prompt), editor_(isatty(fileno(in)) && isatty(fileno(out))) {}

const char* LineInput::ReadFromFile() {
  char* raw = nullptr;
  size_t capacity = 0;
  const ssize_t length = getline(&raw, &capacity, in_);
  if (length <= 0) {
    if (length < 0 && std::ferror(in_)) read_error_ = errno;
    std::free(raw);
    return nullptr;
  }
  line_.assign(raw, static_cast<size_t>(length));
  std::free(raw);
  held_nul_ = line_.find('\0') != std::string::npos;
  for (char& c : line_) {
    if (c == '\0') c = ' ';
  }
  // A last line without a line end is returned as read.
  if (line_.back() == '\n') {
    line_.pop_back();
    TrimLineEnd(&line_);
  }
  return line_.c_str();
}

const char* LineInput::Read(const std::string& prompt) {
  held_nul_ = false;
  if (!editor_) {
    if (prompt_) {
      std::fputs(prompt.c_str(), out_);
      std::fflush(out_);
    }
    return ReadFromFile();
  }
  for (;;) {
    char* typed = readline(prompt_ ? prompt.c_str() : "");
    if (typed == nullptr) {
      // Ctrl+C at the prompt gives up the line, not the tool.
      if (interrupted) {
        interrupted = 0;
        std::fputs("\n", out_);
        continue;
      }
      return nullptr;
    }
    if (*typed != '\0') add_history(typed);
    line_ = typed;
    std::free(typed);
    break;
  }
  TrimLineEnd(&line_);
  return line_.c_str();
}

}  // namespace kvsqltool

// kv_sql's line input: the line editor at a terminal, KvSQLReadQuery otherwise.
#include "kvsqltool/input.h"

#include <editline/readline.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "korvane.h"
#include "kvsqltool/tool.h"

namespace kvsqltool {

LineInput::LineInput(std::FILE* in, std::FILE* out, bool prompt)
    : in_(in), out_(out), prompt_(prompt), editor_(isatty(fileno(in)) && isatty(fileno(out))) {}

const char* LineInput::Read(const std::string& prompt) {
  if (!editor_) {
    if (prompt_) {
      std::fputs(prompt.c_str(), out_);
      std::fflush(out_);
    }
    const char* line = KvSQLReadQuery(in_);
    // The input's last line may lack its line end: it still ends its statement.
    if (line == nullptr || !std::feof(in_) || line[std::strlen(line) - 1] == '\n') return line;
    line_ = line;
    line_ += '\n';
    return line_.c_str();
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
  while (!line_.empty() && (line_.back() == ' ' || line_.back() == '\t' || line_.back() == '\r')) line_.pop_back();
  line_ += '\n';
  return line_.c_str();
}

}  // namespace kvsqltool

// kv_sql's line input: the line editor at a terminal, KvSQLReadQuery otherwise.
#include "kvsqltool/input.h"

#include <editline/readline.h>
#include <unistd.h>

#include <cstdlib>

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
    return KvSQLReadQuery(in_);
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

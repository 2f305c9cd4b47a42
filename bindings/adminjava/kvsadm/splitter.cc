// Splitting a SQL script into statements.
#include <string>
#include <vector>

#include "korvane.h"
#include "kvsadm/hostinfo.h"
#include "kvsql/console.h"

namespace kvsadm {

// Cuts a script into statements by reading it line by line and asking the console's scanner where
// each statement ends. NextLine moves the position past each newline and tidies a last line
// without one; SplitSql gathers lines until a statement is complete outside any compound block.
// The scanner keeps its state between calls, so it is reset before and after each script.
bool NextLine(const std::string& script, size_t* position, std::string* line) {
  if (*position >= script.size()) return false;
  const size_t newline = script.find('\n', *position);
  const size_t end = newline == std::string::npos ? script.size() : newline + 1;
  *line = script.substr(*position, end - *position);
  *position = end;
  // On an unterminated last line, trailing blanks give way to a newline: "COMMIT;  " becomes
  // "COMMIT;\n", while "COMMIT;" stays as it is.
  if (newline == std::string::npos) {
    const size_t kept = line->find_last_not_of(" \t\r");
    const size_t length = kept == std::string::npos ? 0 : kept + 1;
    if (length < line->size()) {
      line->resize(length);
      *line += '\n';
    }
  }
  return true;
}

std::vector<std::string> SplitSql(const std::string& script) {
  std::vector<std::string> statements;
  std::string statement;
  std::string line;
  size_t position = 0;
  int depth = 0;
  KvSQLResetScanState();
  while (NextLine(script, &position, &line)) {
    // Indentation and blank lines are dropped only between statements; inside one they are kept.
    if (statement.empty()) {
      line.erase(0, line.find_first_not_of(" \t") == std::string::npos ? line.size() : line.find_first_not_of(" \t"));
      if (line.empty() || line == "\n") continue;
    }
    statement += line;
    if (KvSQLIsCompoundBEGIN(line.c_str()) != 0) {
      ++depth;
    } else if (KvSQLIsCompoundEND(line.c_str()) != 0) {
      --depth;
    }
    // The test sees every line, so that its quote and comment state follows the script.
    const bool ends = KvSQLEndOfSQLStmt(line.c_str()) != 0;
    // A statement end inside a compound block does not cut, since depth is still 1 or more there.
    if (depth < 1 && ends) {
      statements.push_back(statement);
      statement.clear();
    }
  }
  // A last statement without its terminator is still returned.
  if (!statement.empty()) statements.push_back(statement);
  KvSQLResetScanState();
  return statements;
}

}  // namespace kvsadm

// The runner of SQL DDL scripts: the script is read line by line, cut into statements at a
// ";" that ends a line outside quotes, comments and BEGIN ... END blocks, and each
// statement is run through the SQL statement interface in one transaction, which is
// committed when every statement succeeded and aborted otherwise.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "connection_setup.h"
#include "ddl_runner.h"
#include "diagnostics.h"
#include "kvbase/status.h"
#include "kvsql/console.h"
#include "sdl_context.h"

namespace {

constexpr SqlStatementType kStatementCommit = 6;
constexpr SqlStatementType kStatementDdl = 15;
constexpr SqlStatementType kStatementMethod = 19;

bool Check(KvStatus status) { return sdl_check_status(status); }

struct FileCloser {
  FILE* file;
  ~FileCloser() {
    if (file != nullptr) std::fclose(file);
  }
};

// Reads the next line of a script whole (the line reader hands a long line over in
// pieces); false at the end of the script.
bool ReadScriptLine(FILE* file, std::string* line) {
  line->clear();
  while (const char* piece = KvSQLReadQuery(file)) {
    *line += piece;
    if (line->back() == '\n') return true;
  }
  return !line->empty();
}

}  // namespace

std::string sdl_stmt_info(KvStmt statement, int32_t number) {
  char buffer[1024] = "";
  KvSize size = sizeof buffer;
  if (KvSQLGetStmtInfo(statement, number, buffer, &size) != STS_KORVANE_SUCCESS) return std::string();
  return buffer;
}

void sdl_count_ddl_statement(KvStmt statement) {
  SqlStatementType type = 0;
  if (KvSQLGetStmtType(statement, &type) != STS_KORVANE_SUCCESS || type != kStatementDdl) return;
  SdlJobCounts& counts = sdl_context().counts;
  if (!sdl_stmt_info(statement, 20).empty()) {
    ++counts.entry_point_dictionaries;
  } else if (!sdl_stmt_info(statement, 19).empty()) {
    ++counts.indexes;
    if (!sdl_stmt_info(statement, 14).empty()) ++counts.classes;
  } else if (!sdl_stmt_info(statement, 18).empty()) {
    ++counts.methods;
  } else if (!sdl_stmt_info(statement, 14).empty()) {
    ++counts.classes;
  }
}

std::string sdl_ddl_error_text(const std::string& file, int32_t first_line, const std::string& error,
                               KvStmt statement, const std::string& text) {
  SqlStatementType type = 0;
  KvSQLGetStmtType(statement, &type);
  const std::string method = type == kStatementMethod ? "Compilation error in method " + sdl_stmt_info(statement, 18)
                                                      : std::string();
  const std::string statement_line = sdl_stmt_info(statement, 7);
  const std::string position = sdl_stmt_info(statement, 6);
  // The line of the file that holds the error: the statement's line of it counted from
  // the statement's first line; the first line for an error of the whole statement.
  const long within = std::strtol(statement_line.c_str(), nullptr, 10);
  const int32_t line = within > 0 ? first_line + static_cast<int32_t>(within) - 1 : first_line;
  std::string caret;
  if (!position.empty()) {
    const long column = std::strtol(position.c_str(), nullptr, 10);
    caret = std::string(column > 1 ? static_cast<size_t>(column - 1) : 0, ' ') + "^";
  }
  std::string result = "\"" + file + "\" : Execution failed at line " + std::to_string(line) + "\n";
  result += error + "\n" + method;
  if (!statement_line.empty()) result += " - Statement Line " + statement_line;
  if (!position.empty()) result += " - Position " + position;
  result += "\n" + text + "\n" + caret + "\n";
  return result;
}

bool sdl_run_ddl_script(const char* path) {
  SdlContext& ctx = sdl_context();
  FileCloser script{std::fopen(path, "r")};
  if (script.file == nullptr) {
    sdl_set_message("%s", std::strerror(errno));
    return false;
  }
  if (!sdl_open_connection(kSdlSchemaChangeOptions, 2, Check) || !Check(KvStartTransaction(kSdlSchemaChangePriority))) return false;
  KvStmt statement = 0;
  if (!Check(KvSQLAllocStmt(&statement))) return false;
  ctx.counts = SdlJobCounts();
  KvSQLResetScanState();
  std::string buffer;
  std::string failure;
  int depth = 0;
  int32_t line_number = 0;
  int32_t first_line = 0;  // of the statement in the buffer
  std::string physical;
  while (ReadScriptLine(script.file, &physical)) {
    const char* line = physical.c_str();
    ++line_number;
    if (buffer.empty() && std::strcmp(line, "\n") == 0) continue;
    if (buffer.empty()) first_line = line_number;
    buffer += line;
    if (KvSQLIsCompoundBEGIN(line)) ++depth;
    if (KvSQLIsCompoundEND(line)) --depth;
    if (depth >= 1 || !KvSQLEndOfSQLStmt(line)) continue;
    const KvStatus status = KvSQLExecDirect(statement, buffer.c_str());
    SqlStatementType type = 0;
    KvSQLGetStmtType(statement, &type);
    if (type == kStatementCommit && KV_STS_SUCCESS(status)) {
      ctx.committed = SdlCommitted::kScriptPart;
      ctx.committed_line = first_line;
    } else if (type == kStatementCommit && kv::ConnectionGone(status)) {
      ctx.committed = SdlCommitted::kScriptUnknown;
    }
    // A method that calls one not created yet is declared and waits for COMPILE ALL.
    if (!KV_STS_SUCCESS(status) && status != STS_KORVANE_UNRESOLVED_METHOD) {
      failure = sdl_ddl_error_text(path, first_line, KvError(), statement, buffer);
      break;
    }
    if (status == STS_KORVANE_UNRESOLVED_METHOD) {
      ++ctx.counts.methods;
    } else {
      sdl_count_ddl_statement(statement);
    }
    buffer.clear();
    depth = 0;
  }
  std::fclose(script.file);
  script.file = nullptr;
  bool ok = Check(KvSQLFreeStmt(statement));
  KvConnectionState state = CONNECTED;
  ok = Check(KvGetConnectionState(&state)) && ok;
  if (state != CONNECTED && failure.empty() && ok) {
    const KvStatus committed = KvCommitTransaction(nullptr, nullptr);
    if (kv::ConnectionGone(committed)) ctx.committed = SdlCommitted::kScriptUnknown;
    ok = Check(committed);
  } else if (state != CONNECTED) {
    ok = Check(KvAbortTransaction()) && ok;
  }
  ok = sdl_release_connection(Check) && ok;
  if (!failure.empty()) {
    sdl_set_message("%s", failure.c_str());
    return false;
  }
  return ok;
}

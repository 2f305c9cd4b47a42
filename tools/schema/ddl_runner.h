// The SQL DDL script runner of the schema tool and its helpers.
#ifndef KVSCHEMA_DDL_RUNNER_H
#define KVSCHEMA_DDL_RUNNER_H

#include <cstdint>
#include <string>

#include "korvane.h"

// Runs the script at `path` against the context's database: true when every statement
// succeeded (the transaction is then committed), else false with the message set (the
// transaction aborted).
bool sdl_run_ddl_script(const char* path);
// Counts a statement that succeeded in the job's counters (DDL statements only).
void sdl_count_ddl_statement(KvStmt statement);
// The failure text of a statement of a script that starts on `first_line` of the file:
// file, the line of the error, the client's error, the statement's method, line and
// position, the statement and a caret under the position.
std::string sdl_ddl_error_text(const std::string& file, int32_t first_line, const std::string& error,
                               KvStmt statement, const std::string& text);
// An information text of a statement; empty when it has none.
std::string sdl_stmt_info(KvStmt statement, int32_t number);

#endif  // KVSCHEMA_DDL_RUNNER_H

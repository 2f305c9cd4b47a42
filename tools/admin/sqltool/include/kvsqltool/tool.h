/* kv_sql: options, the connection through the client interface, the reading loop, the
 * statement run with its result, rows and timing lines, help, and the clean end.
 *
 * Threading: one thread; Ctrl+C only sets the interrupt flag, which stops row printing. */
#ifndef KVSQLTOOL_TOOL_H
#define KVSQLTOOL_TOOL_H

#include <csignal>
#include <cstdio>
#include <string>

#include "korvane.h"

namespace kvsqltool {

struct ToolOptions {
  bool quiet = false;          // -q: no prompts, nothing for successful statements
  bool timing = false;         // -t
  bool no_projection = false;  // -Q
  bool shared_memory = false;  // -m
  int display_size = 20;       // -s
  int buffer_kb = 64;          // -b
  bool has_database = false;
};

// Set by Ctrl+C; stops the rows of the statement that prints.
extern volatile std::sig_atomic_t interrupted;

// Installs the Ctrl+C handler (unless Ctrl+C is ignored), restarting interrupted reads.
void InstallInterruptHandler();

// Reads the options into `options` and the front end's state. kvadmin::kAdminContinue,
// or the exit code.
int ReadOptions(int argc, char** argv, ToolOptions& options);

// Connects as the front end's state says. kvadmin::kAdminContinue or 1.
int Connect(const ToolOptions& options);

// How a run of statements ended.
enum class LoopEnd {
  kAllRan,          // every statement ran and its result was read
  kNotAllRan,       // a statement failed or was not run (a NUL byte, no ';' before the end
                    // of input, said on standard error), or a row or value could not be read
  kConnectionLost,  // the connection was lost: the run stopped there, and what the
                    // database holds of it was said on standard error
};

// Reads and runs statements until the end of input, "quit" or a lost connection.
LoopEnd RunLoop(const ToolOptions& options, std::FILE* in, std::FILE* out);

// Help on `topic` (the rest of a "help" line).
void PrintHelp(const char* topic, std::FILE* out);

// Frees the statement, ends an open transaction (saying on standard error that it was
// rolled back) or version access, and disconnects. 0 or 1.
int Finish();

// Exit status of a run whose statements did not all succeed.
constexpr int kExitStatementFailed = 3;
// Exit status of a run whose connection failed (at the start, on the way or at the end).
constexpr int kExitConnectionFailed = 1;

}  // namespace kvsqltool

#endif

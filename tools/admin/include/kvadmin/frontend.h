/* The administration front end shared by the administration commands and kv_sql: the
 * version banner, the database argument "[user:]dbname[@host[:port]]", the password
 * argument, the connection to the data server through the low-level server interface,
 * the size argument and the command skeleton (global options, a command word, the
 * command's own options).
 *
 * Every reader returns kAdminContinue when the command goes on, or the exit code the
 * command ends with; only AdminMain and AdminHandlerOptions' callers end the process.
 * Messages go to the streams of the state (standard error and output by default), so
 * that tests can read them.
 *
 * Threading: one front-end state per process, used by its main thread. */
#ifndef KVADMIN_FRONTEND_H
#define KVADMIN_FRONTEND_H

#include <getopt.h>
#include <stdint.h>

#include <cstdio>
#include <string>

#include "kvrpc/rpc.h"

namespace kvadmin {

// A reader's answer when the command goes on.
constexpr int kAdminContinue = -1;

// The longest password kept (a longer one is cut; a user name is never cut, see
// kvbase/username.h), and the longest database name accepted.
constexpr size_t kAdminNameMax = 31;
constexpr size_t kAdminDatabaseMax = 12;

struct AdminState {
  std::string database;
  std::string database_argument;  // the -d text as given
  std::string user;      // empty: none
  std::string host;      // empty: none
  int port = 0;          // 0: none
  std::string password;  // empty: none
  bool password_flag = false;  // -p given, with or without a value
  int verbosity = 0;           // -v[n] sets or adds one, -q subtracts one
  int wait_mode = 0;           // 1 with -s, -1 with -a
  kvs_rpc_connection* connection = nullptr;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

// The process's front-end state.
AdminState& AdminGlobalState();

// Prints the two banner lines on `out`.
void AdminPrintBanner(std::FILE* out);

// Reads the -d value (null when none) into the state.
int AdminReadDatabase(AdminState& state, const char* argument);

// Reads the -p value (null when none): sets the password flag and the password.
void AdminReadPassword(AdminState& state, const char* argument);

// Overwrites an option value in place, so that a password given on the command line
// does not stay readable in the process list.
void AdminHideArgument(char* argument);

// Kilobytes of a size text with an optional unit letter (K, M, G, either case); 0 for
// none, for an unknown unit and for a size that does not fit in 0..INT32_MAX kilobytes.
int32_t AdminReadSize(const char* text);

// Settles the user and the password (process user, console prompt) as a connect does,
// and points the port-monitor lookup at the given port. kAdminContinue or exit code 1.
int AdminPrepareLogin(AdminState& state);

// Points the port-monitor lookup of this process at the port of the database argument.
void AdminApplyPort(AdminState& state);

// Connects to the database's server on `surface` ("kvsoos", "kvsoper").
int AdminConnect(AdminState& state, const char* surface);

// The connection alone, with the user and password as they stand (AdminPrepareLogin
// settles them) and without a message: its status, the connection kept on success.
KvStatus AdminOpenChannel(AdminState& state, const char* surface);

// Disconnects; kAdminContinue, or 1 when the disconnection failed.
int AdminDisconnect(AdminState& state);

// Prints a failed status through the message printer on the state's error stream.
void AdminPrintStatus(const AdminState& state, KvStatus status);

// One command word and its handler. The handler gets the arguments from the command word
// on and returns the exit code.
struct AdminCommand {
  const char* name;
  int (*handler)(int argc, char** argv);
};

// A command program: its global option string (beginning with '-'), usage text and table
// of command words.
struct AdminProgram {
  const char* name;
  const char* options;
  const char* usage;  // printed as it stands, on standard output
  const AdminCommand* commands;
  size_t command_count;
};

// Reads the global options and runs the command word's handler; returns the exit code.
int AdminMain(const AdminProgram& program, int argc, char** argv);

// Reads a handler's own options: `options` begins with '-'; `on_option` gets each option
// with its value and answers kAdminContinue or an exit code. A further word prints "too
// many arguments" and the usage; -h prints the usage (exit 0); an unknown option the usage
// (exit 1). The usage is "Usage: <program> [OPTIONS] <command>" followed by `usage_tail`.
template <typename OnOption>
int AdminHandlerOptions(int argc, char** argv, const char* options, const struct option* long_options,
                        const char* usage_tail, OnOption on_option);

// The usage line of a handler.
void AdminPrintHandlerUsage(std::FILE* out, const char* command, const char* usage_tail);

// The program name (argv[0] of AdminMain, or "" before it ran).
const char* AdminProgramName();

}  // namespace kvadmin

#include "kvadmin/frontend_inline.h"

#endif

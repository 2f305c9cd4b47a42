/* What the administration commands share beyond the front end: their usage text,
 * status comparison, and one piece of server work run on a connection of its own.
 *
 * Threading: the main thread of a command, like the front end. */
#ifndef KVADMIN_COMMANDS_H
#define KVADMIN_COMMANDS_H

#include <initializer_list>
#include <string>
#include <vector>

#include "kvadmin/frontend.h"

namespace kvadmin {

// A program's usage: "Usage: <program> <synopsis>", a line for each global option of
// `options` (the program's option string), then "Possible commands: ..." and the lines
// of `commands`, each followed by a newline.
std::string AdminProgramUsage(const char* program, const char* synopsis, const char* options,
                              std::initializer_list<const char*> commands);

// Builds the program's usage (as above) and runs its command skeleton; the exit code.
int AdminProgramMain(const char* name, const char* options, const char* synopsis,
                     std::initializer_list<const char*> command_lines, const AdminCommand* commands,
                     size_t command_count, int argc, char** argv);

// The options of a handler that has none of its own: `option_string` names those
// accepted and ignored besides -h. kAdminContinue or the exit code.
int AdminNoOptions(int argc, char** argv, const char* option_string = "-h");

// Whether two statuses carry the same message, whatever their severities.
inline bool AdminSameStatus(KvStatus a, KvStatus b) {
  return KV_STS_WITH_SEV(a, 0) == KV_STS_WITH_SEV(b, 0);
}

// Connects on `surface`, runs `work` (which answers a status) and disconnects. A
// failed status is printed; the exit code is 0 on success, else 1.
template <typename Work>
int AdminWithConnection(AdminState& state, const char* surface, Work work) {
  if (AdminConnect(state, surface) != kAdminContinue) return 1;
  const KvStatus status = work();
  if (!KV_STS_SUCCESS(status)) AdminPrintStatus(state, status);
  const int disconnected = AdminDisconnect(state);
  return KV_STS_SUCCESS(status) && disconnected == kAdminContinue ? 0 : 1;
}

// The names of a ':' separated list (a port monitor's tags or services), empty ones left
// out; none for a null list.
std::vector<std::string> AdminSplitNames(const char* list);

// Whether a port monitor of this host has a server of `database` registered (names
// compared ignoring case); false when no monitor can tell.
bool AdminRegisteredHere(const std::string& database);

// After a stop asked of the database's server: when that server runs on this host, waits
// until it has left the port monitors, which it does once its store is closed, so that the
// database can be started or restored again at once. False, said on the error stream, when
// it is still registered a minute later.
bool AdminWaitUntilGone(const AdminState& state);

// Reads a decimal number of a command option: false for text that is no number,
// a number out of range, or 0.
bool AdminReadPositive(const char* text, int32_t* value);

}  // namespace kvadmin

#endif

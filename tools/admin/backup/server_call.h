// What the backup and replication commands share: the end of a command after
// a failed server call, and the global option lines of their usage texts.
#ifndef KVADMIN_BACKUP_SERVER_CALL_H
#define KVADMIN_BACKUP_SERVER_CALL_H

#include "kvadmin/frontend.h"

namespace kvadmin {

// The option lines of the global options, as the usage texts list them.
#define KVADMIN_GLOBAL_OPTION_LINES                                              \
  "  -d, --database [user:]dbname[@host[:port]]  database to work on\n"          \
  "  -p, --passwd[=password]  password, attached: -psecret (asked for when not given)\n" \
  "  -s, --wait               wait until the action is done\n"                  \
  "  -a, --nowait             do not wait\n"                                     \
  "  -v, --verbose[=n]        more messages; -q, --quiet fewer\n"              \
  "  -V, --version            print the version\n"                               \
  "  -h, --help               print this text\n"

// Prints the failed status, disconnects and gives the exit code 1.
int AdminCallFailed(AdminState& state, KvStatus status);

// Disconnects and gives the command's exit code (0, or 1 when that failed).
int AdminFinish(AdminState& state);

}  // namespace kvadmin

#endif

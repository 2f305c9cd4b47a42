// kv_dts's command line: the connection string and the usage text.
#ifndef KVCSV_ARGUMENTS_H
#define KVCSV_ARGUMENTS_H

#include <cstdio>
#include <string>

#include "jobs.h"

// "[user:]database[@host[:port]]" into the arguments; without a host (or with an empty
// one) the host is this computer's node name. A user sets the password prompt. False when
// the port is not a whole number from 0 to 65535, or when the user name is longer than a
// user may have (said on standard error).
bool ParseConnectionString(const std::string& text, DTSjobArguments* arguments);

// The usage text, "the name" being the program's name as invoked.
void PrintDTSUsage(FILE* out, const char* program);

// Asks for the password on the terminal (standard input without one) when the prompt flag
// is set; without a user the process's user is the user. An empty answer means no
// password.
void AskDTSPassword(DTSjobArguments* arguments);

#endif  // KVCSV_ARGUMENTS_H

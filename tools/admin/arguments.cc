// The front end's argument readers: the database argument, the password argument and the
// size argument.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "kvadmin/frontend.h"
#include "kvbase/sysinfo.h"
#include "kvbase/username.h"

namespace kvadmin {

namespace {

// Reads the port text after the host's ':'.
int ReadPort(AdminState& state, const char* text) {
  // strtol reports overflow only through errno and leaves it alone on success, so an old value
  // must be cleared first. Base 0 takes the C prefixes: 0x1F90 is port 8080 and 010 is port 8.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 0);
  // A 64-bit long holds 5000000000 without an error, so the int range is checked apart and
  // reported as ERANGE; the cast below then cannot change the number.
  if (errno == 0 && (value > INT_MAX || value < INT_MIN)) errno = ERANGE;
  if (errno != 0) {
    std::fprintf(state.err, "%s\n", std::strerror(errno));
    return 1;
  }
  if (*end != '\0') {
    std::fprintf(state.err, "Error:Invalid port addr:%s\n", text);
    return 1;
  }
  state.port = static_cast<int>(value);
  return kAdminContinue;
}

}  // namespace

int AdminReadDatabase(AdminState& state, const char* argument) {
  if (argument == nullptr || *argument == '\0') {
    std::fputs("unspecified database\n", state.err);
    return 1;
  }
  state.database_argument = argument;
  std::string rest = argument;
  std::string host;
  // The host part is cut off before the user is looked for, since both use a colon:
  // bob:sales@node1:5000 gives host node1 and port 5000, then user bob and database sales.
  if (const size_t at = rest.find('@'); at != std::string::npos) {
    host = rest.substr(at + 1);
    rest.erase(at);
    if (const size_t colon = host.find(':'); colon != std::string::npos) {
      const std::string port = host.substr(colon + 1);
      host.erase(colon);
      if (const int answer = ReadPort(state, port.c_str()); answer != kAdminContinue) return answer;
    }
  }
  // Reached without an @ and also by sales@:5000, which keeps its port but takes the node name as
  // host.
  if (host.empty()) {
    char node[SYSINFO_NAME_BUF];
    host = SysInfoNodeName(node);
  }
  state.host = host;
  if (const size_t colon = rest.find(':'); colon != std::string::npos) {
    const std::string user = rest.substr(0, colon);
    rest.erase(0, colon + 1);
    if (!kvbase::UserNameFits(user, state.err)) return 1;
    state.user = user;
  }
  if (rest.size() > kAdminDatabaseMax) {
    std::fputs("The database name should not exceed 12 characters\n", state.err);
    return 1;
  }
  if (rest.empty() || !std::isalpha(static_cast<unsigned char>(rest[0]))) {
    std::fputs("Invalid database name: Only letters and digits allowed\n", state.err);
    return 1;
  }
  state.database = rest;
  return kAdminContinue;
}

void AdminReadPassword(AdminState& state, const char* argument) {
  state.password_flag = true;
  std::string password = argument != nullptr ? argument : "";
  // The cut is made in either case; a negative verbosity only silences the warning.
  if (password.size() > kAdminNameMax) {
    if (state.verbosity >= 0) {
      std::fprintf(state.err, "Warning: password too long, trucated to %d characters\n",
                   static_cast<int>(kAdminNameMax));
    }
    password.resize(kAdminNameMax);
  }
  state.password = password;
}

// Overwrites the caller's own characters in place, so the argument must have been read before this
// call.
void AdminHideArgument(char* argument) {
  if (argument != nullptr) std::memset(argument, 'x', std::strlen(argument));
}

// Returns a count of kilobytes, or 0 for a text it refuses: 512 and 512K give 512, 8M gives 8192,
// and 2048G gives 0 because 2047G is the largest that fits.
int32_t AdminReadSize(const char* text) {
  if (text == nullptr) return 0;
  errno = 0;
  char* end = nullptr;
  const long long number = std::strtoll(text, &end, 0);
  if (errno != 0 || number < 0) return 0;
  long long factor = 0;
  switch (*end) {
    case '\0':
    case 'K':
    case 'k':
      factor = 1;
      break;
    case 'M':
    case 'm':
      factor = 1024;
      break;
    case 'G':
    case 'g':
      factor = 1024 * 1024;
      break;
    default:
      return 0;
  }
  // A size that does not fit reads as invalid rather than as a wrapped small one.
  if (number > INT32_MAX / factor) return 0;
  return static_cast<int32_t>(number * factor);
}

}  // namespace kvadmin

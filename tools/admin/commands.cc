// The usage text of the administration commands and the small readers they share.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "kvadmin/commands.h"

namespace kvadmin {

namespace {

// Builds a program's usage text from a table of option letters and lines, then hands it to the
// command skeleton. The same option string selects the usage lines and goes on to AdminMain, so
// the listed options follow the accepted ones. Two small readers for command handlers complete it.
struct OptionLine {
  char option;
  const char* text;
};

// The global options, in the order the usage lists them.
constexpr OptionLine kOptionLines[] = {
    {'d', "  -d, --database=[user:]dbname[@host[:port]]  database to work on\n"},
    {'p', "  -p, --passwd[=password]  password, attached: -psecret (asked for when not given)\n"},
    {'s', "  -s, --wait               wait until the action is done\n"},
    {'a', "  -a, --nowait             do not wait for the action\n"},
    {'v', "  -v, --verbose[=level]    more messages\n"},
    {'q', "  -q, --quiet              fewer messages\n"},
    {'V', "  -V, --version            print the version and exit\n"},
    {'h', "  -h, --help               display this help and exit\n"},
};

}  // namespace

std::string AdminProgramUsage(const char* program, const char* synopsis, const char* options,
                              std::initializer_list<const char*> commands) {
  std::string usage = std::string("Usage: ") + program + " " + synopsis + "\n";
  for (const OptionLine& line : kOptionLines) {
    // Only the letter is looked up, so colons and order in the option string do not matter:
    // "-p::sd:" lists d, p and s, in table order.
    if (std::strchr(options, line.option) != nullptr) usage += line.text;
  }
  usage += std::string("Possible commands: (use '") + program + " <command> -h' for additional command specific help)\n";
  for (const char* command : commands) usage += std::string("  ") + command + "\n";
  return usage;
}

int AdminProgramMain(const char* name, const char* options, const char* synopsis,
                     std::initializer_list<const char*> command_lines, const AdminCommand* commands,
                     size_t command_count, int argc, char** argv) {
  const std::string usage = AdminProgramUsage(argc > 0 ? argv[0] : name, synopsis, options, command_lines);
  // The program keeps a bare pointer into `usage`, so that string has to live until AdminMain
  // returns.
  const AdminProgram program{name, options, usage.c_str(), commands, command_count};
  return AdminMain(program, argc, argv);
}

int AdminNoOptions(int argc, char** argv, const char* option_string) {
  static const struct option kHelp[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
  return AdminHandlerOptions(argc, argv, option_string, kHelp, " [-h]\n  -h, --help\t  display this help and exit\n",
                             [](int, const char*) { return kAdminContinue; });
}

bool AdminReadPositive(const char* text, int32_t* value) {
  if (text == nullptr || *text == '\0') return false;
  // strtol reports overflow through errno and does not clear it, so a leftover error would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  const long number = std::strtol(text, &end, 10);
  // "12k" fails because `end` stops at the k, and "0" and "-5" fail the sign test. On failure
  // *value is left untouched.
  if (errno != 0 || *end != '\0' || number <= 0 || number > INT32_MAX) return false;
  *value = static_cast<int32_t>(number);
  return true;
}

}  // namespace kvadmin

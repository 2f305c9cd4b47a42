// The command skeleton: global options in argument order, then the command word, looked
// up exactly in the program's table, whose handler gets the rest of the arguments.
#include <cstdlib>
#include <cstring>

#include "kvadmin/frontend.h"

namespace kvadmin {

namespace {

const char* program_name = "";

const struct option kGlobalOptions[] = {
    {"passwd", optional_argument, nullptr, 'p'}, {"wait", no_argument, nullptr, 's'},
    {"nowait", no_argument, nullptr, 'a'},       {"verbose", optional_argument, nullptr, 'v'},
    {"quiet", no_argument, nullptr, 'q'},        {"version", no_argument, nullptr, 'V'},
    {"help", no_argument, nullptr, 'h'},         {"database", required_argument, nullptr, 'd'},
    {nullptr, 0, nullptr, 0}};

// Answers an option the program's option string does not name as unknown.
bool Allowed(const AdminProgram& program, int opt) {
  return opt != ':' && std::strchr(program.options + 1, opt) != nullptr;
}

const AdminCommand* FindCommand(const AdminProgram& program, const char* word) {
  for (size_t i = 0; i < program.command_count; ++i) {
    if (std::strcmp(program.commands[i].name, word) == 0) return &program.commands[i];
  }
  return nullptr;
}

// Whether the word at `index` follows a -p (or --passwd) that took no value.
bool FollowsBarePassword(char** argv, int index) {
  return index > 0 && (std::strcmp(argv[index - 1], "-p") == 0 || std::strcmp(argv[index - 1], "--passwd") == 0);
}

}  // namespace

const char* AdminProgramName() { return program_name; }

void AdminPrintHandlerUsage(std::FILE* out, const char* command, const char* usage_tail) {
  std::fprintf(out, "Usage: %s [OPTIONS] %s%s", program_name, command, usage_tail);
}

int AdminMain(const AdminProgram& program, int argc, char** argv) {
  AdminState& state = AdminGlobalState();
  program_name = argc > 0 ? argv[0] : program.name;
  optind = 0;
  for (;;) {
    const int opt = getopt_long(argc, argv, program.options, kGlobalOptions, nullptr);
    if (opt == -1) break;
    if (opt == 1) {
      const AdminCommand* command = FindCommand(program, optarg);
      if (command == nullptr) {
        if (FollowsBarePassword(argv, optind - 1)) {
          // Most likely a password written apart from -p: it is neither shown nor kept
          // readable in the process list.
          AdminHideArgument(optarg);
          std::fputs("Error:invalid action after -p (a password is written right after it: -ppassword)\n",
                     state.out);
          return 1;
        }
        std::fprintf(state.out, "Error:invalid action '%s'\n", optarg);
        return 1;
      }
      // The handler sees the arguments from the command word on.
      const int first = optind - 1;
      return command->handler(argc - first, argv + first);
    }
    if (!Allowed(program, opt)) {
      std::fputs(program.usage, state.out);
      return 1;
    }
    int answer = kAdminContinue;
    switch (opt) {
      case 'p':
        AdminReadPassword(state, optarg);
        AdminHideArgument(optarg);
        break;
      case 's':
        state.wait_mode = 1;
        break;
      case 'a':
        state.wait_mode = -1;
        break;
      case 'v':
        state.verbosity = optarg != nullptr ? std::atoi(optarg) : state.verbosity + 1;
        break;
      case 'q':
        --state.verbosity;
        break;
      case 'V':
        AdminPrintBanner(state.out);
        return 0;
      case 'h':
        std::fputs(program.usage, state.out);
        return 0;
      case 'd':
        answer = AdminReadDatabase(state, optarg);
        break;
    }
    if (answer != kAdminContinue) return answer;
  }
  std::fputs(program.usage, state.out);
  return 0;
}

}  // namespace kvadmin

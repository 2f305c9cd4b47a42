// A command on the administration front end, for its tests: "show" prints the state the
// global options left, "size" the kilobytes of its -z value, "connect" connects on the
// surface of its -S value (kvsoper by default) and disconnects.
#include <cstdio>
#include <string>

#include "kvadmin/frontend.h"

namespace {

using kvadmin::AdminGlobalState;
using kvadmin::AdminHandlerOptions;
using kvadmin::kAdminContinue;

// The command takes no option of its own besides -h, so the callback accepts whatever it is
// handed. Any answer other than kAdminContinue, for example after an extra word, becomes the exit
// status and nothing is printed.
int Show(int argc, char** argv) {
  const int answer = AdminHandlerOptions(argc, argv, "-h", nullptr, "\n", [](int, const char*) {
    return kAdminContinue;
  });
  if (answer != kAdminContinue) return answer;
  const kvadmin::AdminState& state = AdminGlobalState();
  std::printf("database=%s user=%s host=%s port=%d password=%s flag=%d verbosity=%d wait=%d\n",
              state.database.c_str(), state.user.c_str(), state.host.c_str(), state.port,
              state.password.c_str(), state.password_flag ? 1 : 0, state.verbosity, state.wait_mode);
  return 0;
}

int Size(int argc, char** argv) {
  // Without -z the pointer stays null, which AdminReadSize turns into 0. The callback keeps just
  // the pointer, so the text must still exist after the option loop has ended.
  const char* text = nullptr;
  const int answer = AdminHandlerOptions(argc, argv, "-hz:", nullptr, " -z <size>\n", [&](int opt, const char* arg) {
    if (opt == 'z') text = arg;
    return kAdminContinue;
  });
  if (answer != kAdminContinue) return answer;
  std::printf("%d\n", kvadmin::AdminReadSize(text));
  return 0;
}

int Connect(int argc, char** argv) {
  // The string copies the option's value, so it does not depend on the argument's lifetime, and it
  // keeps the default when -S is absent.
  std::string surface = "kvsoper";
  const int answer = AdminHandlerOptions(argc, argv, "-hS:", nullptr, " [-S surface]\n", [&](int opt, const char* arg) {
    if (opt == 'S') surface = arg;
    return kAdminContinue;
  });
  if (answer != kAdminContinue) return answer;
  kvadmin::AdminState& state = AdminGlobalState();
  if (kvadmin::AdminConnect(state, surface.c_str()) != kAdminContinue) return 1;
  std::printf("connected\n");
  // Output to a pipe is buffered, so without the flush this line could appear after whatever
  // disconnecting writes.
  std::fflush(stdout);
  return kvadmin::AdminDisconnect(state) == kAdminContinue ? 0 : 1;
}

// Names are matched by exact case: "Show" is refused as an invalid action.
const kvadmin::AdminCommand kCommands[] = {{"show", Show}, {"size", Size}, {"connect", Connect}};

}  // namespace

int main(int argc, char** argv) {
  // In the option string, p and v take an optional value attached to the letter, as in -psecret or
  // -v2, and d requires one. The usage text lists the commands by hand, so a new row in kCommands
  // needs a change there too; the count follows by itself.
  const kvadmin::AdminProgram program{"kv_admin_probe", "-p::sav::qVhd:",
                                      "usage: kv_admin_probe [-savqVph] [-d db] {show|size|connect}\n", kCommands,
                                      sizeof kCommands / sizeof kCommands[0]};
  return kvadmin::AdminMain(program, argc, argv);
}

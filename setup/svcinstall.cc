// svcinstall <installation directory>: the last step of an installation. Registers the
// automation server, installs (or reinstalls) and starts the port monitor and the
// server-management service, and shows the log of what it did in the dialog "KORVANE
// Setup", after a failure's warning in a message box. Without a display (a server
// installed over a remote shell) the log goes to standard output as it grows, the closing
// warning also to standard error. Exit status 0 when everything succeeded, 1 otherwise
// (also, without output or window, when the directory holds no installation).
#include <cstdio>
#include <optional>
#include <string>

#include "kvsetup/installer.h"
#include "setup_window.h"

namespace {

int PrintedInstallation(const std::string& directory) {
  kvsetup::InstallationHooks hooks;
  hooks.logged = [](const std::string& piece) {
    std::fputs(piece.c_str(), stdout);
    std::fflush(stdout);
  };
  hooks.warn = [](const std::string& warning) {
    std::fputs(warning.c_str(), stderr);
    std::fflush(stderr);
  };
  return kvsetup::RunInstallation(directory, hooks).failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const std::string directory = argv[1];
  if (!kvsetup::EnterInstallation(directory)) return 1;
  if (const std::optional<int> status = kvsetup::RunInWindow(directory)) return *status;
  return PrintedInstallation(directory);
}

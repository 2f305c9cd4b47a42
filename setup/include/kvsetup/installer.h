// The steps of the services installation, run in the installation directory: register the
// automation server, then remove (when installed), install and start the port monitor and
// the server-management service. The log is the installation's report, in CR LF lines; it
// is handed out piece by piece as it grows, and whole at the end.
#ifndef KVSETUP_INSTALLER_H
#define KVSETUP_INSTALLER_H

#include <functional>
#include <string>

namespace kvsetup {

// The warning that ends a failed installation: in the log, and shown to the user apart.
extern const char kPrivilegeText[];

// Makes `directory` the current directory when it holds an installation (a readable
// bin/kvs); false when it is empty, cannot be entered or holds none.
bool EnterInstallation(const std::string& directory);

struct InstallationReport {
  std::string log;
  bool failed = false;
};

// What the caller does with the log as it grows: `logged` gets each piece as it is
// written; `warn` gets the privilege text once, after a failure, at the place where it
// enters the log.
struct InstallationHooks {
  std::function<void(const std::string& piece)> logged;
  std::function<void(const std::string& warning)> warn;
};

// Runs every step in the current directory (see EnterInstallation), which `directory`
// names in the log. A failed step is logged and the later steps run all the same.
InstallationReport RunInstallation(const std::string& directory, const InstallationHooks& hooks);

}  // namespace kvsetup

#endif  // KVSETUP_INSTALLER_H

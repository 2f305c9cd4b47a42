// libkvsinstall.so: asked by a setup program before it installs the suite, tells whether
// a previous installation is still in place. It links the settings store's reader in
// statically and needs no library of the suite at run time.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kvplatform/settings_store.h"

namespace {

// The installation directory: KORVANE_HOME of the environment, else of the settings
// store; "" when neither names one.
std::string InstallationDirectory() {
  const char* env = std::getenv("KORVANE_HOME");
  if (env != nullptr && env[0] != '\0') return env;
  const kv::platform::SettingsReadResult stored = kv::platform::ReadSetting("KORVANE_HOME");
  if (stored.lookup == kv::platform::SettingsLookup::kCannotOpen) {
    std::fprintf(stderr, "Error %ld opening KORVANE registry key\n", static_cast<long>(stored.error));
  }
  return stored.lookup == kv::platform::SettingsLookup::kFound ? stored.value : std::string();
}

}  // namespace

// Returns nonzero when the installation may go on; 0 when a previous installation was
// found, after telling the user where it is. The arguments are not used.
extern "C" __attribute__((visibility("default"))) int Check(int32_t, int32_t, int32_t, int32_t, int32_t) {
  const std::string home = InstallationDirectory();
  if (home.empty()) return 1;
  const std::string server = home + "/bin/kvs";
  const int fd = open(server.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  close(fd);
  std::fprintf(stderr,
               "KORVANE Setup error\n"
               "KORVANE was previously installed at location:\r\n%s\r\n\r\nStop any online database, and remove "
               "the previous\r\nKORVANE installation before installing this new version\r\n",
               home.c_str());
  return 0;
}

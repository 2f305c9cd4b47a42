// Test installation for the development server: a temporary KORVANE_HOME with
// config, log and data directories, a private settings store, and the
// process settings restored afterwards. Helpers start a server in-process on
// free loopback ports.
#ifndef KVS_TESTS_KVS_TEST_ENV_H
#define KVS_TESTS_KVS_TEST_ENV_H

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server.h"
#include "server_settings.h"

namespace kvs::testing {

class TestInstallation {
 public:
  TestInstallation();
  ~TestInstallation();
  TestInstallation(const TestInstallation&) = delete;
  TestInstallation& operator=(const TestInstallation&) = delete;

  // Writes <cfg>/<db>.cfg with one 4 MB data file under data/ and SECURITY.
  void WriteConfig(const std::string& database, bool security);
  void Set(const std::string& name, const std::string& value);
  void Unset(const std::string& name);

  const std::string& home() const { return home_; }
  std::string data_directory() const { return home_ + "/data"; }
  std::string log_path(const std::string& database) const { return home_ + "/log/" + database + ".log"; }

 private:
  std::string home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct ServerOptions {
  // Empty: "initialize" while the database has no store yet, else "start" (a start
  // serves an existing database only).
  std::string action;
  bool foreign_byte_order = false;
  bool answer_lookups = true;  // false: register with the port monitor
  std::optional<ServerLimits> limits;  // the settings' limits unless given
};

// Loads the settings of `database` (its config must exist), applies the
// options and starts the server; null with a test failure when it does not.
std::unique_ptr<Server> StartServer(const std::string& database, const ServerOptions& options = {});

// Points the client's port-monitor lookup at `port` on loopback.
void PointClientsAt(TestInstallation* installation, uint16_t port);

// The hash a client sends for `password`.
std::string PasswordHash(const std::string& password);

}  // namespace kvs::testing

#endif

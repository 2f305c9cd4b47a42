// Test installation and in-process server start for the server's tests.
#include "kvs_test_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "kvbase/kvcrypt.h"

namespace kvs::testing {

namespace {

// Gives a test its own directory tree and process environment, then runs a server in the same
// process from them. Each change to the environment goes through Set or Unset, which note the
// previous value in saved_ before touching it; the destructor replays those notes backwards and
// deletes the tree. A database's config has to be written before StartServer loads it. The names
// listed here are unset at construction, so values from the developer's shell do not reach a test.
constexpr const char* kClearedSettings[] = {
    "KORVANE_NET_PATH", "KORVANE_PORTMON_ADDR",   "KORVANE_PORTMON_NAME", "KVS_LISTEN_ADDR",
    "KVS_LOOKUP_PORT",  "KVS_FOREIGN_BYTE_ORDER", "KVS_ADMIN_USER",       "KVS_ADMIN_PASSWORD_HASH",
    "KVS_MAX_SESSIONS", "KVS_MAX_SESSIONS_PER_PEER", "KVS_IDLE_TIMEOUT",
};

}  // namespace

TestInstallation::TestInstallation() {
  char pattern[] = "/tmp/kvs-test-XXXXXX";
  const char* made = mkdtemp(pattern);
  EXPECT_NE(made, nullptr);
  home_ = made != nullptr ? made : "/tmp";
  for (const char* sub : {"config", "log", "data"}) std::filesystem::create_directory(home_ + "/" + sub);
  const std::string registry = home_ + "/registry";
  // Opening and closing the stream leaves an empty file at the registry path.
  std::ofstream(registry).close();
  Set("KORVANE_REGISTRY", registry);
  Set("KORVANE_HOME", home_);
  Set("KORVANE_CFG", home_ + "/config");
  Set("KORVANE_LOG", home_ + "/log");
  for (const char* name : kClearedSettings) Unset(name);
}

TestInstallation::~TestInstallation() {
  // Newest first matters when a name changed twice. The constructor saves the original
  // KORVANE_PORTMON_ADDR and PointClientsAt then saves "unset"; undone in this order, the original
  // is written last and stays.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      unsetenv(it->first.c_str());
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(home_, ignored);
}

void TestInstallation::Set(const std::string& name, const std::string& value) {
  const char* old = getenv(name.c_str());
  // The old text is copied before setenv, which may invalidate the pointer from getenv. nullopt
  // records a name that was not set, as distinct from one set to an empty string.
  saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
  setenv(name.c_str(), value.c_str(), 1);
}

void TestInstallation::Unset(const std::string& name) {
  const char* old = getenv(name.c_str());
  saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
  unsetenv(name.c_str());
}

void TestInstallation::WriteConfig(const std::string& database, bool security) {
  std::ofstream out(home_ + "/config/" + database + ".cfg");
  out << "# test database\n"
      << "NAME: " << database << "\n"
      << "PAGESIZ: 8\n"
      << "SECURITY: " << (security ? 1 : 0) << "\n"
      << "PATH: " << data_directory() << "/" << database << ".dat 4M\n";
}

std::unique_ptr<Server> StartServer(const std::string& database, const ServerOptions& options) {
  ServerSettings settings;
  std::string problem;
  std::string action = options.action;
  // This first load only finds out where the data directory is. The settings are loaded again
  // below with the action that the .objects check picks.
  if (action.empty()) {
    KvStatus read = LoadServerSettings(database, "start", &settings, &problem);
    EXPECT_TRUE(KV_STS_SUCCESS(read)) << problem;
    if (!KV_STS_SUCCESS(read)) return nullptr;
    std::error_code ignored;
    const bool made = std::filesystem::exists(settings.data_directory + "/" + settings.database + ".objects", ignored);
    action = made ? "start" : "initialize";
  }
  KvStatus status = LoadServerSettings(database, action, &settings, &problem);
  EXPECT_TRUE(KV_STS_SUCCESS(status)) << problem;
  if (!KV_STS_SUCCESS(status)) return nullptr;
  settings.foreign_byte_order = options.foreign_byte_order;
  settings.answer_lookups = options.answer_lookups;
  settings.register_with_portmon = !options.answer_lookups;
  if (options.limits) settings.limits = *options.limits;
  auto server = std::make_unique<Server>(std::move(settings));
  status = server->Start(&problem);
  EXPECT_TRUE(KV_STS_SUCCESS(status)) << problem;
  if (!KV_STS_SUCCESS(status)) return nullptr;
  return server;
}

void PointClientsAt(TestInstallation* installation, uint16_t port) {
  // Going through Set lets the destructor undo this; port 7000 gives "tcp-7000".
  installation->Set("KORVANE_PORTMON_ADDR", "tcp-" + std::to_string(port));
}

std::string PasswordHash(const std::string& password) {
  return kvs_crypt(password.c_str(), password.c_str());
}

}  // namespace kvs::testing

// What a server run takes from its command line, its configuration file and
// the installation settings.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "kvs_test_env.h"
#include "server_settings.h"

namespace kvs::testing {
namespace {

// Loads one installation twice. The first load shows which fields keep the defaults of
// ServerSettings when the file and the settings say nothing, the second shows a port range taken
// from the file.
TEST(KvsSettingsTest, DefaultsComeFromTheConfigurationFile) {
  TestInstallation installation;
  installation.WriteConfig("demo", true);
  ServerSettings settings;
  std::string problem;
  ASSERT_EQ(LoadServerSettings("demo", "remap", &settings, &problem), 1u) << problem;
  // The database name is put in upper case, while the log file below keeps the name as given.
  EXPECT_EQ(settings.database, "DEMO");
  // "remap" is one of the words that map to a plain start.
  EXPECT_EQ(settings.action, ServerAction::kStart);
  EXPECT_EQ(settings.bind_address, "127.0.0.1");
  EXPECT_TRUE(settings.register_with_portmon);
  EXPECT_FALSE(settings.answer_lookups);
  EXPECT_FALSE(settings.foreign_byte_order);
  EXPECT_TRUE(settings.security);
  EXPECT_EQ(settings.page_size, 8192u);
  // The directory part of the first data file's path in the configuration.
  EXPECT_EQ(settings.data_directory, installation.data_directory());
  EXPECT_EQ(settings.log_path, installation.home() + "/log/demo.log");
  EXPECT_EQ(settings.port_low, 0);
  EXPECT_EQ(settings.limits.max_sessions_per_peer, kMaxSessionsPerPeer);
  EXPECT_EQ(settings.limits.idle_timeout_ms, 0u);

  // The temporary stream is closed at the end of this statement, so the line is on disk before the
  // next load reads the file.
  std::ofstream(installation.home() + "/config/demo.cfg", std::ios::app) << "PORTS: 41000-41010\n";
  // The same settings object is filled again. A range is taken only when 0 < low <= high <= 65535;
  // otherwise the ports would stay 0.
  ASSERT_EQ(LoadServerSettings("demo", "start", &settings, &problem), 1u) << problem;
  EXPECT_EQ(settings.port_low, 41000);
  EXPECT_EQ(settings.port_high, 41010);
}

TEST(KvsSettingsTest, SettingsAndCommandLinesThatAreRefusedOrApplied) {
  struct Case {
    const char* database;
    const char* action;
    std::map<std::string, std::string> settings;
    bool accepted;
  };
  // The refused rows sit at the edges: 70000 and 0 lie outside ports 1..65535, "50x" has a
  // trailing letter, and "-1" fails because a number must begin with a digit. 257 exceeds the
  // session cap in force, which bounds the per-peer limit. Action words are case-sensitive, and
  // the last name has 16 characters where 15 are allowed.
  const Case cases[] = {
      {"demo", "start", {{"KVS_LISTEN_ADDR", "0.0.0.0"}}, true},
      {"demo", "start", {{"KVS_LISTEN_ADDR", "localhost;rm"}}, false},
      {"demo", "start", {{"KVS_LOOKUP_PORT", "5000"}}, true},
      {"demo", "start", {{"KVS_LOOKUP_PORT", "70000"}}, false},
      {"demo", "start", {{"KVS_LOOKUP_PORT", "0"}}, false},
      {"demo", "start", {{"KVS_LOOKUP_PORT", "50x"}}, false},
      {"demo", "start", {{"KVS_FOREIGN_BYTE_ORDER", "1"}}, true},
      {"demo", "start", {{"KVS_MAX_SESSIONS_PER_PEER", "8"}}, true},
      {"demo", "start", {{"KVS_MAX_SESSIONS_PER_PEER", "0"}}, false},
      {"demo", "start", {{"KVS_MAX_SESSIONS_PER_PEER", "257"}}, false},
      {"demo", "start", {{"KVS_MAX_SESSIONS", "300"}}, true},
      {"demo", "start", {{"KVS_MAX_SESSIONS", "0"}}, false},
      {"demo", "start", {{"KVS_MAX_SESSIONS", "1025"}}, false},
      {"demo", "start", {{"KVS_IDLE_TIMEOUT", "90"}}, true},
      {"demo", "start", {{"KVS_IDLE_TIMEOUT", "-1"}}, false},
      {"demo", "Start", {}, false},
      {"demo", "", {}, false},
      {"de/mo", "start", {}, false},
      {"sixteenletters16", "start", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.database) + " " + c.action + " " +
                 (c.settings.empty() ? "" : c.settings.begin()->first + "=" + c.settings.begin()->second));
    TestInstallation installation;
    installation.WriteConfig("demo", false);
    for (const auto& [name, value] : c.settings) installation.Set(name, value);
    // New for each case, because loading leaves fields without a setting untouched.
    ServerSettings settings;
    std::string problem;
    const KvStatus status = LoadServerSettings(c.database, c.action, &settings, &problem);
    EXPECT_EQ(KV_STS_SUCCESS(status), c.accepted) << problem;
    if (!c.accepted) {
      EXPECT_FALSE(problem.empty());
      // A number out of range says which numbers are taken.
      if (c.settings.count("KVS_MAX_SESSIONS") != 0) {
        EXPECT_EQ(problem, "KVS_MAX_SESSIONS is not a number of sessions from 1 to 1024: " +
                               c.settings.at("KVS_MAX_SESSIONS"));
      }
      // A refused load may have filled some fields already, so none are checked.
      continue;
    }
    // These checks go by the setting's name alone, so each expected value must match every
    // accepted row that uses it.
    if (c.settings.count("KVS_LISTEN_ADDR")) EXPECT_EQ(settings.bind_address, "0.0.0.0");
    if (c.settings.count("KVS_LOOKUP_PORT")) {
      EXPECT_TRUE(settings.answer_lookups);
      EXPECT_FALSE(settings.register_with_portmon);
      EXPECT_EQ(settings.lookup_port, 5000);
    }
    if (c.settings.count("KVS_FOREIGN_BYTE_ORDER")) EXPECT_TRUE(settings.foreign_byte_order);
    if (c.settings.count("KVS_MAX_SESSIONS_PER_PEER")) EXPECT_EQ(settings.limits.max_sessions_per_peer, 8);
    if (c.settings.count("KVS_MAX_SESSIONS")) EXPECT_EQ(settings.limits.max_sessions, 300);
    // 90 seconds, held as milliseconds.
    if (c.settings.count("KVS_IDLE_TIMEOUT")) EXPECT_EQ(settings.limits.idle_timeout_ms, 90000u);
  }
}

}  // namespace
}  // namespace kvs::testing

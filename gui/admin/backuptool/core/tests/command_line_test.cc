// The backup tool's command line, its credentials and the start-up's choice of a target.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>

#include "kvbackup/backup_session.h"
#include "kvbackup/command_line.h"
#include "live_server.h"

namespace kvbackup {
namespace {

// A password of several words is joined again with single spaces, so {"mydb", "sys", "my", "pass"}
// gives "my pass". A missing user or password stays nullopt rather than an empty string, while a
// missing host is an empty string.
TEST(CommandLineTest, CutsTargetUserAndPassword) {
  struct Case {
    std::vector<std::string> argv;
    std::string database, host;
    std::optional<std::string> user, password;
  };
  const Case cases[] = {
      {{"mydb@srv1", "sys", "pw"}, "mydb", "srv1", "sys", "pw"},
      {{"mydb", "sys", "my", "pass"}, "mydb", "", "sys", "my pass"},
      {{"mydb", "sys"}, "mydb", "", "sys", std::nullopt},
      {{"mydb@srv1"}, "mydb", "srv1", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Parsing leaves the target as one text and SplitTarget cuts it at the '@', so each row checks
    // both steps in turn.
    const CommandLine line = ParseCommandLine(RawCommandLine(c.argv));
    const Target target = SplitTarget(line.target_text);
    EXPECT_EQ(target.database, c.database) << line.target_text;
    EXPECT_EQ(target.host, c.host) << line.target_text;
    EXPECT_EQ(line.credentials.user, c.user) << line.target_text;
    EXPECT_EQ(line.credentials.password, c.password) << line.target_text;
  }
  EXPECT_EQ(SplitTarget("  mydb@srv1  ").host, "srv1");
  // TargetText is the reverse of SplitTarget; with an empty host it leaves out the '@' too.
  EXPECT_EQ(TargetText(Target{"mydb", "srv1"}), "mydb@srv1");
  EXPECT_EQ(TargetText(Target{"mydb", ""}), "mydb");
}

TEST(CommandLineTest, PasswordFromTheEnvironmentIsTakenOnce) {
  setenv("KORVANE_PASSWORD", "se cret", 1);
  EXPECT_EQ(TakePasswordFromEnvironment(), std::optional<std::string>("se cret"));
  EXPECT_EQ(std::getenv("KORVANE_PASSWORD"), nullptr);
  // The first call removes the variable from the environment, so a second one finds nothing.
  EXPECT_EQ(TakePasswordFromEnvironment(), std::nullopt);
}

TEST(CommandLineTest, CapacityInKilobytesStopsWhereTheServerStops) {
  EXPECT_EQ(CapacityKilobytes(1, CapacityUnit::kKBytes), 1u);
  EXPECT_EQ(CapacityKilobytes(2000, CapacityUnit::kMBytes), 2048000u);
  EXPECT_EQ(CapacityKilobytes(1, CapacityUnit::kGBytes), 1048576u);
  // The largest accepted size in GBytes: 2047 * 1048576 is 2146435072 kilobytes, still below 2^31.
  EXPECT_EQ(CapacityKilobytes(2047, CapacityUnit::kGBytes), 2047u * 1048576u);
  // 2048 GBytes is 2^31 kilobytes, one more than a volume can be given.
  EXPECT_EQ(CapacityKilobytes(2048, CapacityUnit::kGBytes), 0u);
  // 2^40 GBytes would be 2^60 kilobytes; sizes far over the limit give 0 just like the first one
  // past it.
  EXPECT_EQ(CapacityKilobytes(uint64_t{1} << 40, CapacityUnit::kGBytes), 0u);
}

TEST(CommandLineTest, StartupAsksAgainUntilAServerAnswers) {
  kvtest::LiveServer server(KVS_PROGRAM_PATH);
  ASSERT_TRUE(server.Start());
  // The answers are used up in order, one for each call of ask_target, so there must be as many as
  // the test expects questions: "nosuch" fails, " " is blank, and "demo" connects.
  std::deque<std::optional<std::string>> answers = {std::string(" "), std::string("demo")};
  std::vector<std::string> shown_texts;
  std::vector<std::string> messages;
  StartupHooks hooks;
  hooks.ask_target = [&](const std::string& text) {
    shown_texts.push_back(text);
    std::optional<std::string> answer = answers.front();
    answers.pop_front();
    return answer;
  };
  hooks.show_message = [&](const std::string& text) { messages.push_back(text); };
  hooks.test_connection = [](const Target& target) { return TestConnection(target, Credentials{}); };

  const std::optional<Target> target = ChooseTarget("nosuch", hooks);
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->database, "demo");
  // The unknown database is named and offered again; the blank one is asked for afresh.
  EXPECT_EQ(messages, std::vector<std::string>{"Unable to connect to database nosuch"});
  EXPECT_EQ(shown_texts, (std::vector<std::string>{"nosuch", ""}));

  // An empty optional is the user giving up: with a connection that fails each time, ChooseTarget
  // shows one message, asks once and returns no target. No server takes part in this half.
  answers = {std::nullopt};
  hooks.test_connection = [](const Target&) { return KV_STS_WITH_SEV(STS_KVS_DISCONNECT, KV_SEV_ERROR); };
  messages.clear();
  EXPECT_FALSE(ChooseTarget("mydb@srv1", hooks).has_value());
  EXPECT_EQ(messages, std::vector<std::string>{"Unable to connect to database mydb on host srv1"});
}

}  // namespace
}  // namespace kvbackup

// The monitor's command line, server check and texts, and its pages refreshed from a real
// development server.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/utsname.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "kvbase/status.h"
#include "kvmonitor/monitor_pages.h"
#include "live_server.h"

namespace kvmonitor {
namespace {

// Checks the monitor from its pure helpers up to whole pages. The first tests feed literal values
// to the command line, server check and text functions and need no server. The page tests start a
// real server, connect a MonitorSession and refresh one page at a time into a PageView, whose
// texts and lists are compared with facts the test knows, such as its own process id. Expected
// counts depend on the order of steps, since connections and transactions opened earlier show on
// later pages.
TEST(MonitorCommandLineTest, CutsAtTheFirstTwoBlanks) {
  struct Case {
    std::vector<std::string> arguments;
    const char* environment;
    CommandLine expected;
  };
  // Words after the user are joined with one blank into the password, so "my", "pass" gives "my
  // pass". The environment's value counts only when no password was typed: "typed" wins over "from
  // kv_dba".
  const Case cases[] = {
      {{"mydb"}, nullptr, {"mydb", "", ""}},
      {{"mydb", "sys", "my", "pass"}, nullptr, {"mydb", "sys", "my pass"}},
      {{"mydb", "sys"}, "from kv_dba", {"mydb", "sys", "from kv_dba"}},
      {{"mydb", "sys", "typed"}, "from kv_dba", {"mydb", "sys", "typed"}},
  };
  for (const Case& c : cases) {
    const CommandLine line = ParseCommandLine(c.arguments, c.environment);
    EXPECT_EQ(line.database, c.expected.database);
    EXPECT_EQ(line.user, c.expected.user);
    EXPECT_EQ(line.password, c.expected.password);
  }
}

// Taking the password also unsets the variable, so a second call finds nothing and answers an
// empty string.
TEST(MonitorCommandLineTest, PasswordIsTakenOutOfTheEnvironment) {
  setenv("KORVANE_PASSWORD", "s3cret word", 1);
  EXPECT_EQ(TakeEnvironmentPassword(), "s3cret word");
  EXPECT_EQ(getenv("KORVANE_PASSWORD"), nullptr);
  EXPECT_EQ(TakeEnvironmentPassword(), "");
}

TEST(MonitorServerCheckTest, OnlyThirtyTwoBitLittleEndianSevenZero) {
  struct Case {
    uint8_t major, minor;
    bool bit32, big_endian;
    KvStatus expected;
  };
  // Only the first row is accepted (status 1). Each other row changes one property, so its code
  // shows which check refused it: the version rows expect INVVERCOMPAT, the word size and byte
  // order rows INVMACHCOMPAT.
  const Case cases[] = {
      {7, 0, true, false, 1},
      {7, 1, true, false, STS_KVSMON_INVVERCOMPAT},
      {6, 0, true, false, STS_KVSMON_INVVERCOMPAT},
      {7, 0, false, false, STS_KVSMON_INVMACHCOMPAT},
      {7, 0, true, true, STS_KVSMON_INVMACHCOMPAT},
  };
  for (const Case& c : cases) {
    kvs_server_info info{};
    info.server_version[0] = c.major;
    info.server_version[1] = c.minor;
    info.server_version[2] = 9;
    EXPECT_EQ(CheckServer(info, c.bit32, c.big_endian), c.expected);
  }
}

TEST(MonitorTextsTest, FunctionNamesStatesAndDeltas) {
  // The cuts have limits: "kvs_many" becomes "many", which no longer has the underscore of a
  // "_many" ending, and "kvs__many" keeps "_many" because that is all that remains. A bare "oos_"
  // stays whole.
  const std::pair<const char*, const char*> names[] = {
      {"kvs_obj_read", "obj_read"}, {"kvs_mob_index_enum_many", "index_enum"}, {"oos_", "oos_"},
      {"kvs_many", "many"},         {"x_many", "x"},                      {"kvs__many", "_many"},
  };
  for (const auto& [name, shown] : names) EXPECT_EQ(ShortFunctionName(name), shown) << name;
  EXPECT_EQ(StateName(3), "ONLINE");
  EXPECT_EQ(StateName(8), "???????");

  // Each table remembers the last value per identifier, and the answer is the growth since then:
  // 100 then 110 gives 10. A first sample has nothing to compare with and gives 0.
  DeltaTables deltas;
  EXPECT_EQ(deltas.Delta(DeltaTables::kReads, 1, 100), 0);  // first seen
  EXPECT_EQ(deltas.Delta(DeltaTables::kReads, 1, 110), 10);
  EXPECT_EQ(deltas.Delta(DeltaTables::kWrites, 1, 5), 0);  // tables are apart
  EXPECT_EQ(deltas.Delta(DeltaTables::kReads, 254, 7), 0);
  EXPECT_EQ(deltas.Delta(DeltaTables::kReads, 254, 9), 2);
  EXPECT_EQ(deltas.Delta(DeltaTables::kReads, 255, 9), 0);  // outside the tables
  EXPECT_EQ(deltas.Delta(DeltaTables::kReads, -1, 9), 0);
}

class MonitorPagesTest : public ::testing::Test {
 protected:
  // A skip or a failed assertion here keeps the test body from running, so the bodies can count on
  // a started server.
  void SetUp() override {
    if (!server_.Available()) GTEST_SKIP() << "kvs not built";
    ASSERT_TRUE(server_.Start());
  }
  // GoogleTest builds a new fixture for each test, so no test sees the connections or transactions
  // of another.
  kvtest::LiveServer server_{KVS_PROGRAM_PATH};
};

TEST_F(MonitorPagesTest, PagesShowTheServerItsClientsFilesAndTransactions) {
  MonitorSession monitor;
  ASSERT_EQ(monitor.Connect(server_.database(), "", "", ""), 1u);

  PageView view;
  ASSERT_EQ(monitor.Refresh(Page::kOverview, &view, 0), 1u);
  EXPECT_EQ(view.texts[kDatabaseText], server_.database());
  EXPECT_EQ(view.texts[kStateText], "ONLINE");
  EXPECT_EQ(view.texts[kVersionText], "Korvane 7.0.9");
  EXPECT_EQ(view.texts[1013], "8192");
  EXPECT_EQ(view.texts[1011], "1");  // open connections: the monitor's
  ASSERT_EQ(view.lists.size(), 2u);
  ASSERT_EQ(view.lists[0].rows.size(), 1u);
  // This reference points into `view`, which the next Refresh fills again, so it must not be used
  // after that.
  const std::vector<std::string>& file = view.lists[0].rows[0];
  EXPECT_EQ(file[0], "1");
  EXPECT_EQ(file[1], server_.home() + "/data/demo.dat");
  EXPECT_EQ(file[2], "online");
  EXPECT_EQ(file[4], "4096");
  EXPECT_EQ(file[6], "0");  // first seen: no delta
  ASSERT_EQ(view.lists[1].rows.size(), 1u);
  // The monitor runs inside the test process, so the server reports the test's own process id for
  // it.
  EXPECT_EQ(view.lists[1].rows[0][2], std::to_string(getpid()));
  EXPECT_EQ(view.lists[1].rows[0][5], "");  // blocked by transaction 0: empty

  // Another client with 300 open transactions: the list stops at 257 rows.
  kvs_rpc_connection* client = nullptr;
  ASSERT_EQ(kvs_connect(&client, nullptr, server_.database().c_str(), nullptr, nullptr, "kvsoos", 0, 0), 1u);
  // kvs_tran_start takes no connection: it works on the thread's current channel, which here has
  // to be the client just connected.
  for (int i = 0; i < 300; ++i) {
    int32_t id = 0;
    ASSERT_EQ(kvs_tran_start(0, &id, 0), 1u);
  }
  ASSERT_EQ(monitor.Refresh(Page::kTransaction, &view, 0), 1u);
  ASSERT_EQ(view.lists.size(), 1u);
  EXPECT_EQ(view.lists[0].control, kSecondList);
  EXPECT_EQ(view.lists[0].rows.size(), kMaxListRows);
  // The totals are not counted from the rows: they still say 300 where the list has been cut to
  // kMaxListRows.
  EXPECT_EQ(view.texts[1009], "300");  // active
  EXPECT_EQ(view.texts[1011], "300");  // started
  EXPECT_EQ(view.lists[0].rows[0][2], std::to_string(getpid()));

  ASSERT_EQ(monitor.Refresh(Page::kConnection, &view, 0), 1u);
  // The monitor's own connection and the client's.
  EXPECT_EQ(view.texts[1011], "2");
  EXPECT_EQ(view.lists[0].rows.size(), 2u);
  ASSERT_EQ(monitor.Refresh(Page::kThreads, &view, 0), 1u);
  EXPECT_EQ(view.lists[0].rows.size(), 4u);  // two acceptors, two sessions
  kvs_disconnect(client);

  // A server gone: the refresh fails; without a connection there is nothing to refresh.
  server_.Stop();
  EXPECT_FALSE(KV_STS_SUCCESS(monitor.Refresh(Page::kEvents, &view, 0)));
  // Before this call Refresh fails because the server is gone; after it the session has no
  // connection, which has a status of its own.
  monitor.Disconnect();
  EXPECT_EQ(monitor.Refresh(Page::kEvents, &view, 0), STS_KVSMON_NOINITINFO);
}

// A data file of `length` characters, and its mirror of as many, that differ only in the
// last three (long after 32): under `home`, whose folder for them is made.
std::pair<std::string, std::string> LongDataFile(const std::string& home, size_t length) {
  // The folder name is filled with 'f' up to the wanted length. With a home of 11 characters the
  // head has 17 and "/demo.dat" 9, so 60 needs 34 of them. `length` must exceed the head and file
  // name together, as the subtraction is unsigned.
  const std::string head = home + "/data/";
  const std::string folder = head + std::string(length - head.size() - std::string("/demo.dat").size(), 'f');
  std::filesystem::create_directories(folder);
  return {folder + "/demo.dat", folder + "/demo.mir"};
}

// Every text of the monitor data shows at its whole width: a data file's path of 60
// characters and its mirror's, on the Overview and the Data Files page.
TEST(MonitorLongPathTest, DataFilePathsOfSixtyCharactersShowWhole) {
  kvtest::LiveServer server(KVS_PROGRAM_PATH);
  if (!server.Available()) GTEST_SKIP() << "kvs not built";
  const auto [path, mirror] = LongDataFile(server.home(), 60);
  ASSERT_EQ(path.size(), 60u);
  // The paths have to be set before Start, so that the server comes up with these files.
  server.SetDataFile(path, mirror);
  ASSERT_TRUE(server.Start()) << server.Log();
  MonitorSession monitor;
  ASSERT_EQ(monitor.Connect(server.database(), "", "", ""), 1u);
  for (Page page : {Page::kOverview, Page::kDataFiles}) {
    SCOPED_TRACE(PageTitle(page));
    PageView view;
    ASSERT_EQ(monitor.Refresh(page, &view, 0), 1u);
    ASSERT_FALSE(view.lists.empty());
    const ListView& files = view.lists[0];
    EXPECT_EQ(files.control, kFirstList);
    // One data file takes two rows, its own and then its mirror's.
    ASSERT_EQ(files.rows.size(), 2u);
    EXPECT_EQ(files.rows[0][1], path);
    EXPECT_EQ(files.rows[1][1], mirror);
    EXPECT_EQ(files.rows[1][0], files.rows[0][0]) << "the mirror's row has the file's identifier";
    EXPECT_EQ(files.rows[1][2], "online");
    utsname system{};
    ASSERT_EQ(uname(&system), 0);
    // Server and test share a machine, so uname gives the expected text here too. The page shows
    // at most 64 characters of it, hence the cut in the comparison.
    const std::string system_text = std::string(system.sysname) + " " + system.release + " " + system.machine;
    EXPECT_EQ(view.texts[kSystemText], system_text.substr(0, 64));
  }
}

// The fixture's server is running, so the failure comes from the database name and not from a
// missing server.
TEST_F(MonitorPagesTest, UnknownDatabaseFailsToConnect) {
  MonitorSession monitor;
  EXPECT_FALSE(KV_STS_SUCCESS(monitor.Connect("nosuchdb", "", "", "")));
  EXPECT_FALSE(monitor.connected());
}

}  // namespace
}  // namespace kvmonitor

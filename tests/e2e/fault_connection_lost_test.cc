// The data server killed while a client has a transaction open: whatever the client calls
// first, that call reports the loss, the transaction is over on the client too, and the
// client disconnects and connects to the restarted server without an abort first. Through
// the C interface and through kv_sql.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "child_process.h"
#include "fault_workload.h"
#include "live_server.h"
#include "wait_for.h"

namespace fault_connection_lost_test {

constexpr KvType kInteger = 46;
constexpr const char* kLostText =
    "KORVANE-E-CONNLOST, Connection with database \"demo\" on host \"127.0.0.1\" has been lost";

class ConnectionLostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Available());
    ASSERT_TRUE(server_.Start()) << server_.Log();
    ASSERT_EQ(faults::LoadItemSchema(), "");
  }

  kvtest::LiveServer server_{KVS_PROGRAM_PATH};
};

// What a case has at hand when the server is gone: the connection, an SQL statement
// handle with a run SELECT's result, a selection, and an Item made before the kill.
struct Session {
  KvContext* ctx = nullptr;
  KvStmt statement = 0;
  KvStmt selection = 0;
  KvOid item = 0;
};

struct FirstCall {
  const char* name;
  std::function<KvStatus(Session&)> call;
};

KvStatus Sql(Session& s, const char* text) { return KvCtxSQLExecDirect(s.ctx, s.statement, text); }

const std::vector<FirstCall>& FirstCalls() {
  static const std::vector<FirstCall> calls = {
      {"SQL SELECT", [](Session& s) { return Sql(s, "SELECT COUNT(*) FROM Item"); }},
      {"SQL UPDATE", [](Session& s) { return Sql(s, "UPDATE Item SET n = 5"); }},
      {"SQL COMMIT", [](Session& s) { return Sql(s, "COMMIT"); }},
      {"start transaction", [](Session& s) { return KvCtxStartTransaction(s.ctx, 0); }},
      {"commit", [](Session& s) { return KvCtxCommitTransaction(s.ctx, nullptr, nullptr); }},
      {"abort", [](Session& s) { return KvCtxAbortTransaction(s.ctx); }},
      {"start version access", [](Session& s) { return KvCtxStartVersionAccess(s.ctx, nullptr); }},
      {"read a cached object",
       [](Session& s) {
         int32_t number = 0;
         KvType type = 0;
         KvSize rank = 0;
         KvSize size = sizeof number;
         int is_default = 0;
         return KvCtxGetValue(s.ctx, s.item, faults::kItemNumber, &type, &number, &rank, &size, &is_default);
       }},
      {"change a cached object",
       [](Session& s) {
         int32_t number = 9;
         return KvCtxSetValue(s.ctx, s.item, faults::kItemNumber, kInteger, &number, 0);
       }},
      {"create an object",
       [](Session& s) {
         KvOid made = 0;
         return KvCtxCreateObject(s.ctx, &made, faults::kItemClass);
       }},
      {"add to a selection", [](Session& s) { return KvCtxSelectionAddObject(s.ctx, s.selection, s.item); }},
      {"allocate an SQL statement",
       [](Session& s) {
         KvStmt made = 0;
         return KvCtxSQLAllocStmt(s.ctx, &made);
       }},
      {"free an SQL statement", [](Session& s) { return KvCtxSQLFreeStmt(s.ctx, s.statement); }},
      {"a statement's result columns",
       [](Session& s) {
         int32_t columns = 0;
         return KvCtxSQLNumResultCols(s.ctx, s.statement, &columns);
       }},
  };
  return calls;
}

// The library's watch on its links, the thread "kvlinkwatch" of this process: how many
// times it has gone to sleep, and whether it sleeps now; sleeps -1 when there is none.
struct LinkWatchState {
  long sleeps = -1;
  bool asleep = false;
};

LinkWatchState ReadLinkWatchState() {
  LinkWatchState state;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name != "kvlinkwatch") continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("State:", 0) == 0) state.asleep = line.find("(sleeping)") != std::string::npos;
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) state.sleeps = std::stol(line.substr(24));
    }
  }
  return state;
}

// Connects, starts a transaction, INSERTs, reads the Items with a SELECT, makes two Items
// and a selection, then kills the server and waits until the library has heard of it: its
// watch, woken by the system's news of the server's end, has marked the link and sleeps
// again. The loss is then there for the first call to report, whatever that call is.
void LoseTheServerInATransaction(kvtest::LiveServer& server, Session* s) {
  std::string error;
  s->ctx = faults::Connect(&error);
  ASSERT_NE(s->ctx, nullptr) << error;
  ASSERT_EQ(KvCtxSQLAllocStmt(s->ctx, &s->statement), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxStartTransaction(s->ctx, 0), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(Sql(*s, "INSERT INTO Item (n) VALUES (1)"), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(Sql(*s, "SELECT n FROM Item"), STS_KORVANE_SUCCESS) << KvError();
  std::vector<KvOid> made;
  ASSERT_EQ(faults::CreateItems(s->ctx, 1, 2, &made), STS_KORVANE_SUCCESS) << KvError();
  s->item = made[0];
  KvOid item_class = 0;
  ASSERT_EQ(KvCtxGetClass(s->ctx, &item_class, faults::kItemClass), STS_KORVANE_SUCCESS) << KvError();
  ASSERT_EQ(KvCtxSelectionCreate(s->ctx, &s->selection, "picked", item_class), STS_KORVANE_SUCCESS) << KvError();
  const LinkWatchState before = ReadLinkWatchState();
  ASSERT_GE(before.sleeps, 0) << "the library's watch on its links is not running";
  server.Kill();
  ASSERT_TRUE(kvtest::WaitFor([&] {
    const LinkWatchState now = ReadLinkWatchState();
    return now.asleep && now.sleeps > before.sleeps;
  }));
}

// The server restarted, the disconnected context connects again and commits.
void ReconnectAndCommit(kvtest::LiveServer& server, Session& s) {
  ASSERT_TRUE(server.Start()) << server.Log();
  ASSERT_EQ(KvCtxConnectDatabase(s.ctx, "127.0.0.1", faults::kDatabase, nullptr, nullptr), STS_KORVANE_SUCCESS)
      << KvError();
  std::vector<KvOid> made;
  EXPECT_EQ(faults::CommitItems(s.ctx, 1, 3, &made), STS_KORVANE_SUCCESS) << KvError();
}

// Each case in a fresh scenario: the server lost in a transaction, the one call; then
// disconnect, restart, connect and commit without an abort in between.
TEST_F(ConnectionLostTest, TheFirstCallAfterTheLossReportsIt) {
  for (const FirstCall& first : FirstCalls()) {
    SCOPED_TRACE(first.name);
    Session s;
    ASSERT_NO_FATAL_FAILURE(LoseTheServerInATransaction(server_, &s));

    EXPECT_EQ(first.call(s), STS_KORVANE_CONNLOST) << KvError();
    EXPECT_EQ(KvError(), std::string(kLostText));
    KvConnectionState state = INITED;
    ASSERT_EQ(KvCtxGetConnectionState(s.ctx, &state), STS_KORVANE_SUCCESS);
    EXPECT_EQ(state, CONNECTED);
    // The loss stays what the connection reports until the program disconnects.
    EXPECT_EQ(Sql(s, "SELECT COUNT(*) FROM Item"), STS_KORVANE_CONNLOST) << KvError();
    EXPECT_EQ(KvCtxDisconnectDatabase(s.ctx), STS_KORVANE_SUCCESS) << KvError();

    ASSERT_NO_FATAL_FAILURE(ReconnectAndCommit(server_, s));
    faults::Release(s.ctx);
  }
}

// A program that only wants to end: its disconnect, the first call after the loss, inside
// the transaction, disconnects; no abort before it, no second try.
TEST_F(ConnectionLostTest, ADisconnectRightAfterTheLossDisconnects) {
  Session s;
  ASSERT_NO_FATAL_FAILURE(LoseTheServerInATransaction(server_, &s));
  EXPECT_EQ(KvCtxDisconnectDatabase(s.ctx), STS_KORVANE_SUCCESS) << KvError();
  KvConnectionState state = CONNECTED;
  ASSERT_EQ(KvCtxGetConnectionState(s.ctx, &state), STS_KORVANE_SUCCESS);
  EXPECT_EQ(state, INITED);
  ASSERT_NO_FATAL_FAILURE(ReconnectAndCommit(server_, s));
  faults::Release(s.ctx);
}

// On a live connection a disconnect inside a transaction is still refused.
TEST_F(ConnectionLostTest, ADisconnectInsideALiveTransactionIsRefused) {
  std::string error;
  KvContext* ctx = faults::Connect(&error);
  ASSERT_NE(ctx, nullptr) << error;
  ASSERT_EQ(KvCtxStartTransaction(ctx, 0), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(KvCtxDisconnectDatabase(ctx), STS_KORVANE_INVALCONNECTIONSTATE) << KvError();
  EXPECT_EQ(KvCtxAbortTransaction(ctx), STS_KORVANE_SUCCESS) << KvError();
  faults::Release(ctx);
}

#ifdef KV_SQL_PROGRAM_PATH

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// kv_sql reading its statements from a pipe that the test writes line by line; the tool is
// killed when the test gives up on it.
class SqlTool {
 public:
  explicit SqlTool(const std::string& dir)
      : input_(dir + "/kv_sql.in"), output_(dir + "/kv_sql.out"), error_(dir + "/kv_sql.err") {
    if (mkfifo(input_.c_str(), 0600) != 0) return;
    // Opened for reading too, so that the open waits for no reader; kv_sql meets the end of
    // its input only when the test closes the pipe.
    feed_ = open(input_.c_str(), O_RDWR | O_CLOEXEC);
    if (feed_ < 0) return;
    pid_ = kvtest::StartTiedChild(KV_SQL_PROGRAM_PATH, {"kv_sql", "-d", "demo@127.0.0.1"}, nullptr,
                                  {input_, output_, error_});
  }
  ~SqlTool() {
    EndInput();
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  SqlTool(const SqlTool&) = delete;
  SqlTool& operator=(const SqlTool&) = delete;

  bool Started() const { return pid_ > 0; }
  bool Type(const std::string& line) {
    return write(feed_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  }
  void EndInput() {
    if (feed_ >= 0) close(feed_);
    feed_ = -1;
  }
  // The exit status once the tool has ended, -1 when it does not end in time.
  int Wait() {
    int status = 0;
    if (!kvtest::WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Output() const { return ReadFile(output_); }
  std::string Errors() const { return ReadFile(error_); }

 private:
  std::string input_;
  std::string output_;
  std::string error_;
  int feed_ = -1;
  pid_t pid_ = -1;
};

// kv_sql runs a script whose server is lost at some statement: killed with SIGKILL between
// two statements, or dying at a COMMIT (before it commits, or after, its answer lost). The
// tool stops at the first lost connection: the statement's error is its last output,
// nothing after it runs, it says on standard error what was committed and exits with 1 (a
// connection failure). The restarted database holds what it said.
TEST_F(ConnectionLostTest, KvSqlStopsAtTheLossAndSaysWhatWasCommitted) {
  // One statement a line; a kill case kills the server once the output shows the
  // statement of line `kill_after` done.
  const std::vector<std::string> script = {
      "INSERT INTO Item (n) VALUES (1);", "INSERT INTO Item (n) VALUES (2);", "COMMIT;",
      "INSERT INTO Item (n) VALUES (3);", "INSERT INTO Item (n) VALUES (4);", "COMMIT;",
  };
  const std::vector<std::string> results = {
      "1 Item object inserted", "1 Item object inserted", "Transaction commited",
      "1 Item object inserted", "1 Item object inserted",
  };
  struct Case {
    const char* what;
    const char* fault;  // the server's test fault; null: killed after line kill_after
    int kill_after;
    int lost_line;
    const char* committed;  // the second line of the tool's report
    long items;             // what the restarted database holds
  };
  const char* const kUpToLine3 =
      "kv_sql: the work of the statements up to line 3 (the last COMMIT that succeeded) is committed; ";
  const Case cases[] = {
      {"killed before any commit", nullptr, 1, 2, "kv_sql: nothing this run did was committed\n", 0},
      {"killed after a commit", nullptr, 4, 5, "the work after it was not committed\n", 2},
      {"dying at the first commit", "kvs_oos_commit:1:exit", 0, 3,
       "kv_sql: whether the COMMIT of line 3 committed this run's work is not known (its answer was lost)\n", 0},
      {"dying at the second commit", "kvs_oos_commit:2:exit", 0, 6,
       "whether the COMMIT of line 6 committed the work after it is not known (its answer was lost)\n", 2},
      {"dying after the second commit", "kvs_oos_commit:2:exitafter", 0, 6,
       "whether the COMMIT of line 6 committed the work after it is not known (its answer was lost)\n", 4},
  };
  char lost[256];
  snprintf(lost, sizeof lost, "Korvane Error %x: %s", STS_KORVANE_CONNLOST, kLostText);
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A database of no Items, whose server counts its faults from the tool's first statement.
    server_.Stop();
    ASSERT_TRUE(server_.Start("initialize")) << server_.Log();
    ASSERT_EQ(faults::LoadItemSchema(), "");
    if (c.fault != nullptr) {
      const std::string armed = server_.home() + "/armed";
      std::filesystem::remove(armed);
      server_.Stop();
      server_.SetEnv("KVS_TEST_FAULTS", c.fault);
      server_.SetEnv("KVS_TEST_FAULTS_AFTER", armed);
      ASSERT_TRUE(server_.Start()) << server_.Log();
      server_.SetEnv("KVS_TEST_FAULTS", "");
      std::ofstream{armed};
    }
    const std::string dir = server_.home() + "/run" + std::to_string(++run);
    std::filesystem::create_directory(dir);
    SqlTool tool(dir);
    ASSERT_TRUE(tool.Started());
    if (c.fault == nullptr) {
      std::string done;  // the output once the statements before the kill ran, and the next prompt
      for (int line = 0; line < c.kill_after; ++line) {
        ASSERT_TRUE(tool.Type(script[line] + "\n"));
        done += "sql> " + results[line] + "\n";
      }
      ASSERT_TRUE(kvtest::WaitFor([&] { return tool.Output() == done + "sql> "; })) << tool.Output() << tool.Errors();
      server_.Kill();
      for (size_t line = c.kill_after; line < script.size(); ++line) ASSERT_TRUE(tool.Type(script[line] + "\n"));
    } else {
      for (const std::string& line : script) ASSERT_TRUE(tool.Type(line + "\n"));
    }
    tool.EndInput();
    EXPECT_EQ(tool.Wait(), 1);
    // The statements before the lost one, its error, and nothing after it.
    std::string expected;
    for (int line = 1; line < c.lost_line; ++line) expected += "sql> " + results[line - 1] + "\n";
    expected += "sql> " + std::string(lost) + "\n";
    EXPECT_EQ(tool.Output(), expected);
    const std::string committed = (c.lost_line > 3 ? kUpToLine3 : "") + std::string(c.committed);
    EXPECT_EQ(tool.Errors(), "kv_sql: the connection to the database was lost at the statement of line " +
                                 std::to_string(c.lost_line) + "; no statement after it was run\n" + committed);
    server_.Kill();
    ASSERT_TRUE(server_.Start()) << server_.Log();
    EXPECT_EQ(faults::CountItems(), c.items);
  }
}

#endif  // KV_SQL_PROGRAM_PATH

}  // namespace fault_connection_lost_test

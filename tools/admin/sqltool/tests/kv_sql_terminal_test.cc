// kv_sql at a terminal: a tmux pane runs it, keys are typed into the pane and the screen
// is read back.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "live_server.h"
#include "row_class.h"

namespace {

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

class KvSqlTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    char pattern[] = "/tmp/kvsql-tty-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::filesystem::create_directory(dir_ + "/lib");
    std::filesystem::copy_file(KV_SQL_HELP_FILE, dir_ + "/lib/sqlhelp.txt");
    socket_ = dir_ + "/tmux.sock";
  }
  // Runs kv_sql with `arguments` in a new pane; its process id goes to the file "pid".
  void Open(const std::string& arguments = "") {
    const std::string command = "echo $$ > " + Quote(dir_ + "/pid") + "; env KORVANE_HOME=" + Quote(dir_) +
                                " KORVANE_REGISTRY=" + Quote(dir_ + "/registry") + " " +
                                Quote(KV_SQL_PROGRAM_PATH) + " " + arguments + "; echo $? > " +
                                Quote(dir_ + "/status") + "; sleep 60";
    ASSERT_EQ(Tmux("new-session -d -x 160 -y 50 " + Quote(command)), 0);
    started_ = true;
  }
  void TearDown() override {
    if (started_) Tmux("kill-server");
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  int Tmux(const std::string& arguments) {
    return std::system(("tmux -f /dev/null -S " + Quote(socket_) + " " + arguments + " >/dev/null 2>&1").c_str());
  }
  void Keys(const std::string& keys) { ASSERT_EQ(Tmux("send-keys -t 0 " + keys), 0); }

  std::string Screen() {
    const std::string path = dir_ + "/screen";
    std::system(("tmux -f /dev/null -S " + Quote(socket_) + " capture-pane -p -t 0 -S -200 > " + Quote(path) +
                 " 2>/dev/null").c_str());
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Waits until the screen shows `text` `count` times (or gives up after a generous while).
  bool WaitFor(const std::string& text, int count = 1) {
    for (int i = 0; i < 300; ++i) {
      const std::string screen = Screen();
      int seen = 0;
      for (size_t at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1)) ++seen;
      if (seen >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // The process the pane's shell runs (kv_sql), or 0.
  pid_t Tool() {
    for (int i = 0; i < 300; ++i) {
      std::ifstream pid_file(dir_ + "/pid");
      std::string shell;
      if (std::getline(pid_file, shell)) {
        std::ifstream children("/proc/" + shell + "/task/" + shell + "/children");
        pid_t child = 0;
        if (children >> child) return child;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }

  // Bytes the process has written so far.
  static long long Written(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string line; std::getline(io, line);) {
      if (line.rfind("wchar:", 0) == 0) return std::stoll(line.substr(6));
    }
    return -1;
  }
  // Waits until the process has written past `at_least` bytes and writes no more.
  static bool WritingBlocked(pid_t pid, long long at_least) {
    long long last = -1;
    int still = 0;
    for (int i = 0; i < 600 && still < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const long long now = Written(pid);
      still = now > at_least && now == last ? still + 1 : 0;
      last = now;
    }
    return still >= 5;
  }

  std::string Status() {
    for (int i = 0; i < 300; ++i) {
      std::ifstream in(dir_ + "/status");
      std::string status;
      if (std::getline(in, status)) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
  }

  std::string dir_;
  std::string socket_;
  bool started_ = false;
};

TEST_F(KvSqlTerminal, BannerHelpRecallInterruptAndQuit) {
  Open();
  ASSERT_TRUE(WaitFor("Type 'help' for a summary of sql commands")) << Screen();
  // The pane drops trailing blanks.
  ASSERT_TRUE(WaitFor("sql>")) << Screen();
  Keys("'help nothing' Enter");
  ASSERT_TRUE(WaitFor("No help found for 'nothing'")) << Screen();
  // The line comes back from the history.
  Keys("Up Enter");
  ASSERT_TRUE(WaitFor("No help found for 'nothing'", 2)) << Screen();
  // Ctrl+C gives up the line being typed, never the tool.
  Keys("'select' C-c");
  Keys("'help' Enter");
  ASSERT_TRUE(WaitFor("SQL statements (type 'help <statement>' for more):")) << Screen();
  Keys("'quit' Enter");
  EXPECT_EQ(Status(), "0") << Screen();
}

// Ctrl+C while rows print ends the listing, not the tool.
TEST_F(KvSqlTerminal, InterruptStopsTheRowsAndTheToolGoesOn) {
  kvtest::LiveServer server(KVS_PROGRAM_PATH);
  if (!server.Available()) GTEST_SKIP() << "no development server";
  ASSERT_TRUE(server.Start());
  std::string error;
  ASSERT_TRUE(kvtest::MakeRowClass(server.database(), "Line", 5000, &error)) << error;
  Open("-s 100 -d " + server.database() + "@localhost:" + std::to_string(server.port()));
  ASSERT_TRUE(WaitFor("sql>")) << Screen();
  // The semicolon goes as a key of its own: tmux reads one ending a word as a command separator.
  const pid_t tool = Tool();
  ASSERT_GT(tool, 0);
  const long long before = Written(tool);
  // The pane stops reading: the rows fill the terminal's buffer and the tool blocks in the
  // middle of them. The terminal driver turns a typed Ctrl+C into SIGINT to the tool.
  pid_t pane_server = 0;
  {
    const std::string path = dir_ + "/server.pid";
    ASSERT_EQ(std::system(("tmux -f /dev/null -S " + Quote(socket_) + " display -p '#{pid}' > " + Quote(path))
                              .c_str()),
              0);
    std::ifstream(path) >> pane_server;
    ASSERT_GT(pane_server, 0);
  }
  Keys("'SELECT n, code FROM Line ORDER BY n' '\\;' Enter");
  ASSERT_EQ(kill(pane_server, SIGSTOP), 0);
  const bool blocked = WritingBlocked(tool, before + 1000);
  kill(tool, SIGINT);
  ASSERT_EQ(kill(pane_server, SIGCONT), 0);
  ASSERT_TRUE(blocked);
  ASSERT_TRUE(WaitFor("Line objects selected")) << Screen();
  EXPECT_EQ(Screen().find(" R4999\n"), std::string::npos) << "the rows ran to their end";
  // The next statement runs on the same connection.
  Keys("'SELECT code FROM Line WHERE n = 4321' '\\;' Enter");
  ASSERT_TRUE(WaitFor("1 Line objects selected")) << Screen();
  EXPECT_NE(Screen().find("\nR4321\n"), std::string::npos) << Screen();
  Keys("'quit' Enter");
  EXPECT_EQ(Status(), "0") << Screen();
}

}  // namespace

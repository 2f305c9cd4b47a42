// kv_sql at a terminal: a tmux pane runs it, keys are typed into the pane and the screen
// is read back.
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
    const std::string command = "env KORVANE_HOME=" + Quote(dir_) + " KORVANE_REGISTRY=" + Quote(dir_ + "/registry") +
                                " " + Quote(KV_SQL_PROGRAM_PATH) + "; echo $? > " + Quote(dir_ + "/status") +
                                "; sleep 60";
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

}  // namespace

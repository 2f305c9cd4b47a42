// End-to-end tests of kv_kvsm: the real program in a console, a stand-in server
// program that records how it was started, and clients on the service's pipe.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "kvplatform/local_socket.h"
#include "portmon/kvsm_client.h"
#include "portmon/kvsm_log.h"
#include "portmon/kvsm_messages.h"
#include "portmon/kvsm_request.h"
#include "wait_for.h"

namespace kv::kvsm {
namespace kvsm_service_test {

using Env = std::map<std::string, std::string>;

// A file that is missing or cannot be opened gives an empty string, not an error. Callers can
// therefore poll a log or a run record before it exists, and an absent file fails a text
// comparison.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string ServiceProgram() { return std::string(KV_BIN_DIR) + "/services/portmon/kv_kvsm"; }

// Children of `parent` that have ended but were not collected.
int ZombieChildren(pid_t parent) {
  int zombies = 0;
  DIR* proc = opendir("/proc");
  // The -1 differs from the 0 that the callers wait for, so an unreadable /proc fails their wait
  // instead of passing as "no zombies".
  if (proc == nullptr) return -1;
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    // A process can end between readdir and this read. Its text is then empty, holds no
    // parenthesis and is skipped below.
    const std::string stat = ReadFile(std::string("/proc/") + entry->d_name + "/stat");
    // The program name stands in parentheses and may itself hold spaces or a ')', so the fields
    // are counted from the last one. In "41 (a) b) Z 7 ..." the scan starts after "b)" and reads
    // state Z and parent 7.
    const size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &ppid) == 2 && ppid == parent &&
        state == 'Z') {
      ++zombies;
    }
  }
  closedir(proc);
  return zombies;
}

// Each test gets its own directory with settings, logs and run records. The service sees only
// env_, while the client calls made in this process read the process's own environment, so the two
// must name the same registry and cfg directory for PipePath() to lead to the service. A test
// changes env_ before it calls Start or StartConsole. Finish or Stop collects a child, and
// TearDown kills what a failed test left running.
class KvsmServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/kv_kvsm_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    for (const char* sub : {"/cfg", "/log", "/runs"}) ASSERT_EQ(mkdir((dir_ + sub).c_str(), 0700), 0);
    std::ofstream(dir_ + "/registry");
    // The stand-in server records its arguments and its KORVANE_LOG, then ends.
    const std::string runs = dir_ + "/runs/";
    // The script writes to a .tmp name and then renames it, so Run, which waits for the final
    // name, never reads half a record. The record is the argument count, each argument and
    // KORVANE_LOG, one to a line. The stream is a temporary that closes at the end of this
    // statement; a script still open for writing could not be executed.
    std::ofstream(dir_ + "/fakekvs") << "#!/bin/sh\n"
                                        "out='" +
                                            runs +
                                            "'\"$1.$2\"\n"
                                            "printf '%s\\n' \"$#\" \"$@\" \"$KORVANE_LOG\" > \"$out.tmp\"\n"
                                            "mv \"$out.tmp\" \"$out\"\n";
    // A file made by ofstream has no execute permission, and the service could not start it
    // without this.
    ASSERT_EQ(chmod((dir_ + "/fakekvs").c_str(), 0700), 0);
    // The clients of this process find the pipe through the same settings.
    setenv("KORVANE_REGISTRY", (dir_ + "/registry").c_str(), 1);
    setenv("KORVANE_CFG", (dir_ + "/cfg").c_str(), 1);
    // env_ does not carry this variable, so a value inherited from the caller's shell would send
    // the clients to a different pipe than the one the service makes.
    unsetenv("KORVANE_KVSM_PIPE");
    env_ = {{"PATH", "/usr/bin:/bin"},
            {"KORVANE_REGISTRY", dir_ + "/registry"},
            {"KORVANE_CFG", dir_ + "/cfg"},
            {"KORVANE_LOG", dir_ + "/log"},
            {"KVS_EXEC_NAME", dir_ + "/fakekvs"}};
  }

  void TearDown() override {
    // Only children that Finish has not collected are still listed. They are killed and waited for
    // before the directory they write to is removed.
    for (pid_t pid : started_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // Starts kv_kvsm with the arguments and the environment env_; its standard
  // output and error go to files of the test directory.
  pid_t Start(const std::vector<std::string>& args) {
    const std::string program = ServiceProgram();
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<std::string> pairs;
    for (const auto& [name, value] : env_) pairs.push_back(name + "=" + value);
    std::vector<char*> envp;
    // envp points into the strings of pairs, so pairs must be complete before the first pointer is
    // taken, as growing it could move the strings, and it must outlive the call that starts the
    // child.
    for (std::string& pair : pairs) envp.push_back(pair.data());
    envp.push_back(nullptr);

    const pid_t pid = kvtest::StartTiedChild(program, words, envp.data(), {"", dir_ + "/stdout", dir_ + "/stderr"});
    EXPECT_GT(pid, 0) << program << ": " << strerror(errno);
    if (pid <= 0) return -1;
    started_.push_back(pid);
    return pid;
  }

  // Starts the service in a console and waits until its pipe answers. The probe
  // connection sends nothing, so the service logs one READFAILED for it.
  pid_t StartConsole() {
    const pid_t pid = Start({"-console"});
    const bool ready = kvtest::WaitFor([this] {
      int fd = -1;
      if (platform::LocalConnect(PipePath(), 0, &fd) != 0) return false;
      // Closing without sending a byte causes the READFAILED line that is awaited below. If that
      // line came late, a test that counts READFAILED lines would find one too many.
      close(fd);
      return true;
    });
    EXPECT_TRUE(ready) << "service did not listen; stderr: " << ReadFile(dir_ + "/stderr");
    // Let the probe's line be written before the test's own.
    EXPECT_TRUE(kvtest::WaitFor([this] { return LogText().find("KVSM-E-READFAILED") != std::string::npos; }));
    return pid;
  }

  // Waits for the process to end; its exit status, or -1.
  int Finish(pid_t pid) {
    int status = 0;
    // With WNOHANG waitpid returns 0 while the child runs and its pid once it has ended, so the
    // wait can give up on a child that hangs. Such a child stays in started_ for TearDown to kill.
    const bool ended = kvtest::WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) return -1;
    // Once collected, the pid may be given to another process, so TearDown must no longer signal
    // it.
    std::erase(started_, pid);
    // Death by a signal also gives -1. A 0 from Stop therefore means that the service caught
    // SIGTERM and exited by itself.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  int Stop(pid_t pid) {
    kill(pid, SIGTERM);
    return Finish(pid);
  }

  std::string LogText() const { return ReadFile(LogPath(log_dir_.empty() ? dir_ + "/log" : log_dir_)); }

  // Counts occurrences of a piece of text, not whole lines, and moves on by one character, so
  // overlapping ones count too: "aa" is found twice in "aaa". Callers pin a full message by
  // including the blank before it and the newline after it.
  int Count(const std::string& text, const std::string& line) const {
    int count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
  }

  // The run record of the stand-in started for (db, action); waits for it.
  std::string Run(const std::string& db, const std::string& action) const {
    const std::string path = dir_ + "/runs/" + db + "." + action;
    // The result of the wait is not checked: when no record appears, ReadFile returns an empty
    // string and the caller's comparison fails.
    kvtest::WaitFor([&] { return access(path.c_str(), F_OK) == 0; });
    return ReadFile(path);
  }

  // One raw request connection; the caller sends what it likes.
  int Connect() const {
    int fd = -1;
    EXPECT_EQ(platform::LocalConnect(PipePath(), 1000, &fd), 0);
    return fd;
  }

  // Sends bytes, then reads the reply: the value, or nullopt when the service
  // closed without answering.
  static std::optional<int32_t> Exchange(int fd, const std::vector<uint8_t>& bytes) {
    // The bytes may be empty, which turns the call into a plain wait for the reply to something
    // sent earlier.
    EXPECT_EQ(platform::WriteAll(fd, bytes.data(), bytes.size(), 1000), 0);
    uint8_t reply[KVSM_REPLY_SIZE];
    size_t got = 0;
    const int error = platform::ReadExact(fd, reply, sizeof(reply), 8000, &got);
    // The connection ends here whatever the outcome, so the caller must neither use nor close fd
    // afterwards.
    close(fd);
    if (error != 0) return std::nullopt;
    return DecodeReply(reply);
  }

  static std::vector<uint8_t> Request(int32_t origin, int32_t operation, const char* db, const char* action) {
    std::vector<uint8_t> bytes(KVSM_REQUEST_SIZE);
    EncodeRequest(db, action, bytes.data());
    // EncodeRequest supplies a complete request; its first eight bytes are then overwritten in
    // host byte order, origin at 0 and operation at 4, so a test can send values of its own choice
    // there.
    std::memcpy(bytes.data(), &origin, 4);
    std::memcpy(bytes.data() + 4, &operation, 4);
    return bytes;
  }

  int32_t Send(const char* db, const char* action) {
    int32_t reply = 0;
    // This checks only that a reply came. A refusal is a reply too, so callers compare the
    // returned value themselves.
    EXPECT_EQ(SendRequest(db, action, &reply), ClientOutcome::kReplied) << db << " " << action;
    return reply;
  }

  std::string dir_;
  std::string log_dir_;  // where the service logs, when not dir_/log
  // Read afresh by each Start, so a change affects later starts and not a service that already
  // runs.
  Env env_;
  // Children started and not yet collected; Start adds to it and Finish removes.
  std::vector<pid_t> started_;
};

TEST_F(KvsmServiceTest, StartsTheServerWithDatabaseAndActionAsItsArguments) {
  const pid_t pid = StartConsole();
  EXPECT_EQ(Send("SALES", "start"), KVSM_REPLY_STARTED);
  EXPECT_EQ(Run("SALES", "start"), "2\nSALES\nstart\n" + dir_ + "/log\n");
  // The service does not interpret the action word.
  EXPECT_EQ(Send("stock", "frobnicate"), KVSM_REPLY_STARTED);
  EXPECT_EQ(Run("stock", "frobnicate"), "2\nstock\nfrobnicate\n" + dir_ + "/log\n");

  // The service logs a start's completion after its reply.
  const std::string completed = " KVSM-I-FORKCOMPL, KORVANE database SALES requested action start completed\n";
  EXPECT_TRUE(kvtest::WaitFor([&] { return Count(LogText(), completed) == 1; })) << LogText();
  const std::string log = LogText();
  EXPECT_EQ(Count(log, " KVSM-I-INITED, KVSM inited\n"), 1) << log;
  const size_t init = log.find(" KVSM-I-FORKINIT, KORVANE database SALES requested action: start\n");
  const size_t done = log.find(completed);
  // find gives the largest size_t when the text is absent, so both positions are checked before
  // they are compared for order.
  EXPECT_NE(init, std::string::npos) << log;
  EXPECT_NE(done, std::string::npos) << log;
  EXPECT_LT(init, done);

  // An ended child stays in state Z until its parent waits for it, so a count of 0 shows that the
  // service collects the servers it started.
  EXPECT_TRUE(kvtest::WaitFor([pid] { return ZombieChildren(pid) == 0; })) << "ended servers were not collected";
  EXPECT_EQ(Stop(pid), 0);
}

TEST_F(KvsmServiceTest, MissingServerProgramIsAnsweredWithForkFailed) {
  env_["KVS_EXEC_NAME"] = dir_ + "/no-such-kvs";
  const pid_t pid = StartConsole();
  // The second request shows that a failed start does not stop the service from answering.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(static_cast<uint32_t>(Send("SALES", "start")), 0x085B808Au);
  EXPECT_EQ(Count(LogText(), " KVSM-E-FORKFAILED, KORVANE server failed to start\n"), 2) << LogText();
  EXPECT_EQ(Count(LogText(), "FORKCOMPL"), 0);
  EXPECT_EQ(Stop(pid), 0);
}

TEST_F(KvsmServiceTest, TwoClientsAreServedAtOnce) {
  const pid_t pid = StartConsole();
  // The first client holds its request half sent while the second is served.
  const int first = Connect();
  const std::vector<uint8_t> first_request = Request(KVSM_ORIGIN, KVSM_OPERATION_START, "FIRST", "restart");
  // With 20 bytes sent, the service has an unfinished request on this connection. If it served one
  // client at a time, it would be stuck reading here and the Send for SECOND would get no reply.
  ASSERT_EQ(platform::WriteAll(first, first_request.data(), 20, 1000), 0);
  EXPECT_EQ(Send("SECOND", "initialize"), KVSM_REPLY_STARTED);
  EXPECT_EQ(Exchange(first, std::vector<uint8_t>(first_request.begin() + 20, first_request.end())),
            std::optional<int32_t>(KVSM_REPLY_STARTED));
  EXPECT_EQ(Run("FIRST", "restart"), "2\nFIRST\nrestart\n" + dir_ + "/log\n");
  EXPECT_EQ(Run("SECOND", "initialize"), "2\nSECOND\ninitialize\n" + dir_ + "/log\n");
  EXPECT_TRUE(kvtest::WaitFor([pid] { return ZombieChildren(pid) == 0; }));
  EXPECT_EQ(Stop(pid), 0);
}

TEST_F(KvsmServiceTest, BadRequestsAreRefusedAndServingGoesOn) {
  const pid_t pid = StartConsole();
  const std::optional<int32_t> refused = static_cast<int32_t>(STS_KVSM_FORKFAILED);
  std::vector<uint8_t> oversized = Request(KVSM_ORIGIN, KVSM_OPERATION_START, "BIG", "start");
  // The front is a valid request and only the 28 extra bytes are wrong, so a refusal can come from
  // the length alone.
  oversized.resize(KVSM_REQUEST_SIZE + 28, 'x');
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::optional<int32_t> reply;
    const char* logged;
  };
  // Each case is wrong in one respect, so the logged message tells which check refused it. The
  // expected texts, "commamd" included, must match what the service writes letter for letter.
  const Case cases[] = {
      {"origin 6", Request(6, 1, "SALES", "destroy"), refused,
       "KVSM-E-BADKVSMCORG, Error receiving DBA commamd: origin"},
      {"operation 2", Request(7, 2, "SALES", "destroy"), refused,
       "KVSM-E-BADKVSMCOP, Error receiving DBA commamd: operation type"},
      {"name as an option", Request(7, 1, "-x", "destroy"), refused,
       "KVSM-E-READFAILED, Error receiving DBA command"},
      {"oversized", oversized, std::nullopt, "KVSM-E-READFAILED, Error receiving DBA command"},
      {"short", std::vector<uint8_t>(10, 7), std::nullopt, "KVSM-E-READFAILED, Error receiving DBA command"},
  };
  int served = 0;
  for (const Case& c : cases) {
    // Three cases share the READFAILED text and the probe of StartConsole logs a READFAILED as
    // well, so the check below is for one line more than before, not for a fixed number.
    const int before = Count(LogText(), c.logged);
    const int fd = Connect();
    if (c.reply.has_value()) {
      EXPECT_EQ(Exchange(fd, c.bytes), c.reply) << c.what;
    } else {
      // The short request ends with the client's close; the oversized one at once.
      ASSERT_EQ(platform::WriteAll(fd, c.bytes.data(), c.bytes.size(), 1000), 0);
      // Only the sending side is closed. The service sees the end of the input after 10 bytes,
      // while this side can still read and find that no reply comes.
      if (c.bytes.size() < KVSM_REQUEST_SIZE) shutdown(fd, SHUT_WR);
      EXPECT_EQ(Exchange(fd, {}), std::nullopt) << c.what;
    }
    // The line may reach the log after the client has seen its reply or the close, so it is waited
    // for.
    EXPECT_TRUE(kvtest::WaitFor([&] { return Count(LogText(), c.logged) == before + 1; }))
        << c.what << LogText();
    // The service still serves.
    const std::string db = "GOOD" + std::to_string(++served);
    EXPECT_EQ(Send(db.c_str(), "start"), KVSM_REPLY_STARTED) << c.what;
  }
  EXPECT_EQ(kill(pid, 0), 0);
  // Only the good requests started a server.
  EXPECT_TRUE(kvtest::WaitFor([&] { return access((dir_ + "/runs/GOOD5.start").c_str(), F_OK) == 0; }));
  // Five cases give five good requests, GOOD1 to GOOD5, and a record for each. The actions of the
  // refused requests would leave records of their own and raise the count above served.
  int runs = 0;
  DIR* dir = opendir((dir_ + "/runs").c_str());
  while (dirent* entry = readdir(dir)) runs += entry->d_name[0] != '.';
  closedir(dir);
  EXPECT_EQ(runs, served);
  EXPECT_EQ(Count(LogText(), "FORKINIT"), served);
  EXPECT_EQ(Stop(pid), 0);
}

TEST_F(KvsmServiceTest, LogGoesUnderTheHomeWhenTheLogSettingIsMissingOrNoDirectory) {
  const std::string home = dir_ + "/home";
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((home + "/log").c_str(), 0700), 0);
  env_["KORVANE_HOME"] = home;
  // LogText has to look where the service is expected to fall back to, since dir_/log exists but
  // is named by no setting in this test.
  log_dir_ = home + "/log";
  const std::optional<std::string> log_settings[] = {std::nullopt, dir_ + "/absent"};
  for (const std::optional<std::string>& log_setting : log_settings) {
    const std::string db = log_setting ? "BADLOG" : "NOLOG";
    if (log_setting) {
      env_["KORVANE_LOG"] = *log_setting;
    } else {
      env_.erase("KORVANE_LOG");
    }
    const pid_t pid = StartConsole();
    EXPECT_EQ(Send(db.c_str(), "start"), KVSM_REPLY_STARTED);
    // The last line of the record is the directory the service settled on, not the setting it was
    // given: for BADLOG env_ says dir_/absent, yet the server must see home/log.
    EXPECT_EQ(Run(db, "start"), "2\n" + db + "\nstart\n" + home + "/log\n")
        << "the server inherits KORVANE_LOG";
    EXPECT_NE(LogText().find("KVSM-I-FORKINIT, KORVANE database " + db), std::string::npos) << LogText();
    EXPECT_NE(access(LogPath(dir_ + "/log").c_str(), F_OK), 0);
    EXPECT_EQ(Stop(pid), 0);
  }
}

TEST_F(KvsmServiceTest, NoLogDirectoryEndsTheServiceWithStatusOne) {
  // env_ holds no KORVANE_HOME, so there is no second place to fall back to. The service never
  // listens, which is why this uses Start and not StartConsole.
  env_["KORVANE_LOG"] = dir_ + "/absent";
  const pid_t pid = Start({"-console"});
  EXPECT_EQ(Finish(pid), 1);
  EXPECT_NE(
      ReadFile(dir_ + "/stderr").find(" KVSM-F-NOKVLOG, Invalid KORVANE_LOG or KORVANE_HOME key value\n"),
      std::string::npos)
      << ReadFile(dir_ + "/stderr");
}

// Starts while the service runs, in the console and as the service, more than the log
// keeps generations: each ends with status 1 and says why, and the running service
// keeps writing its one log file, never moved on or deleted.
TEST_F(KvsmServiceTest, SecondStartsSayTheServiceRunsAndLeaveItsLogAlone) {
  env_["KORVANE_SERVICE_DIR"] = dir_;
  const pid_t first = StartConsole();
  const std::string log_path = LogPath(dir_ + "/log");
  struct stat before {};
  // Renaming a log and opening a new one under the old name would give the path another inode, so
  // comparing st_ino before and after detects a move even if the text looked the same.
  ASSERT_EQ(stat(log_path.c_str(), &before), 0);
  const std::string running_line = "KVSM-F-KVSMRUNNING, KVSM already running";
  const std::vector<std::string> console = {"-console"};
  const std::vector<std::string> service = {};
  for (const std::vector<std::string>& args : {console, console, console, service, console, console, console}) {
    SCOPED_TRACE(args.empty() ? "as the service" : "in the console");
    // Finish returns after the process has ended, so the two output files are complete when they
    // are read next.
    EXPECT_EQ(Finish(Start(args)), 1);
    const std::string stdout_text = ReadFile(dir_ + "/stdout");
    const std::string stderr_text = ReadFile(dir_ + "/stderr");
    if (!args.empty()) {
      EXPECT_EQ(stdout_text, "Debugging KORVANE Server Manager.\n");
    }
    // One line, its time stamp in front.
    const std::string line_end = " " + running_line + "\n";
    // The sizes are unsigned, so a shorter text would make the subtraction below wrap round.
    // Strictly greater also requires something in front of the message.
    ASSERT_GT(stderr_text.size(), line_end.size()) << stderr_text;
    // The first newline being the last character means that there is exactly one line.
    EXPECT_EQ(stderr_text.find('\n'), stderr_text.size() - 1) << stderr_text;
    EXPECT_EQ(stderr_text.substr(stderr_text.size() - line_end.size()), line_end) << stderr_text;
  }

  struct stat after {};
  ASSERT_EQ(stat(log_path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the log was moved on";
  // Older logs are named with _1, _2 and so on up to kLogGenerations; none may exist, as no start
  // but the first got as far as the log.
  for (int generation = 1; generation <= kLogGenerations; ++generation) {
    EXPECT_NE(access((log_path + "_" + std::to_string(generation)).c_str(), F_OK), 0) << generation;
  }
  EXPECT_EQ(Send("SALES", "start"), KVSM_REPLY_STARTED);
  const std::string completed = " KVSM-I-FORKCOMPL, KORVANE database SALES requested action start completed\n";
  EXPECT_TRUE(kvtest::WaitFor([&] { return Count(LogText(), completed) == 1; })) << LogText();
  EXPECT_EQ(Count(LogText(), " KVSM-I-INITED, KVSM inited\n"), 1) << LogText();
  // The refused starts report on their own standard error and must not write into the log of the
  // running service.
  EXPECT_EQ(Count(LogText(), running_line), 0) << LogText();
  EXPECT_EQ(Stop(first), 0);

  // Once it has stopped, the next start is the service again, with the log moved on.
  const pid_t next = StartConsole();
  // The first service wrote this line, so finding it under _1 shows that the old log was kept and
  // renamed by the new start.
  EXPECT_NE(ReadFile(log_path + "_1").find(completed), std::string::npos);
  EXPECT_EQ(Stop(next), 0);
}

TEST_F(KvsmServiceTest, APipeThatCannotBeMadeEndsTheServiceWithStatusOne) {
  // A pipe path taken by a plain file.
  const std::string plain = dir_ + "/cfg/plain";
  std::ofstream(plain) << "kept";
  // Only the service gets this path; the settings of the test process stay as SetUp left them.
  env_["KORVANE_KVSM_PIPE"] = plain;
  EXPECT_EQ(Finish(Start({"-console"})), 1);
  // The service must not delete or overwrite a file that it finds in place of its pipe.
  EXPECT_EQ(ReadFile(plain), "kept");
  EXPECT_EQ(Count(LogText(), " KVSM-E-CREATPIPEFAILED, Cannot creating communication pipe\n"), 1)
      << LogText();
}

TEST_F(KvsmServiceTest, ConsoleStopsCleanlyOnSigterm) {
  const pid_t pid = StartConsole();
  EXPECT_EQ(Stop(pid), 0);
  EXPECT_EQ(ReadFile(dir_ + "/stdout"),
            "Debugging KORVANE Server Manager.\nStopping KORVANE Server Manager.\n");
  const std::string log = LogText();
  const std::string last = " KVSM-I-STOPPED, KVSM stopped\n";
  // Keeps the subtraction in the next check from wrapping round when the log is shorter than the
  // line.
  ASSERT_GE(log.size(), last.size());
  EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;
  EXPECT_NE(access(PipePath().c_str(), F_OK), 0) << "the pipe goes with the service";
  int32_t reply = 0;
  // With the pipe gone the client must report that there is no service, which is a different
  // outcome from a refusal sent as a reply.
  EXPECT_EQ(SendRequest("SALES", "start", &reply), ClientOutcome::kNoService);
}

TEST_F(KvsmServiceTest, InstallAndRemoveWriteAndDeleteTheUnitFile) {
  env_["KORVANE_SERVICE_DIR"] = dir_;
  // Waiting for the install to end matters, because the removal below needs the unit file to be
  // there.
  EXPECT_EQ(Finish(Start({"-install"})), 0);
  EXPECT_EQ(ReadFile(dir_ + "/stdout"), "KORVANE Server Manager installed.\n");
  const std::string unit = ReadFile(dir_ + "/KORVANE_KVSM.service");
  // The path is expected in quotes, which keep a program path with blanks in it together as one
  // word.
  EXPECT_NE(unit.find("ExecStart=\"" + ServiceProgram() + "\"\n"), std::string::npos) << unit;

  EXPECT_EQ(Finish(Start({"-remove"})), 0);
  EXPECT_EQ(ReadFile(dir_ + "/stdout"), "KORVANE Server Manager removed.\n");
  EXPECT_NE(access((dir_ + "/KORVANE_KVSM.service").c_str(), F_OK), 0);
}

}  // namespace kvsm_service_test
}  // namespace kv::kvsm

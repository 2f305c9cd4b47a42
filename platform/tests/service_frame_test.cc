// Tests of the service frame: install, remove, console and service modes.
#include "kvplatform/service_frame.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kv::platform {
namespace service_frame_test {

// Drives RunServiceFrame through its switches and its plain service mode, and checks the printed
// text, the result and the files left behind. The fixture points the frame at a fresh temporary
// directory through environment variables, so unit and pid files land there. Run calls the frame
// in this process and returns its output, while RunInChild forks, because a blocking worker ends
// only when a signal stops it. Both work on instance_, so a test sets its hooks before calling
// them.
constexpr char kDisplay[] = "KORVANE Test Service";

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the caller.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// readlink adds no terminating null, so the string is built from the returned length. On failure
// the result is empty.
std::string SelfPath() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// A worker that runs until its stop hook is called.
struct BlockingWorker {
  std::mutex mutex;
  std::condition_variable stopped;
  // Guarded by mutex. Being a flag, it also keeps a stop request that arrives before the worker
  // has begun to wait.
  bool stop = false;
  std::string ready_file;  // written once the worker runs, so signals can be sent
  int result = 0;

  // Both hooks capture this, so the worker object must outlive every call made through the
  // instance.
  void Attach(ServiceInstance* instance) {
    instance->worker = [this] {
      // The temporary stream closes at the end of this statement, before the wait, so whoever
      // polls for the file need not wait for the worker to end.
      std::ofstream(ready_file) << "running";
      std::unique_lock<std::mutex> lock(mutex);
      // The predicate is tested before sleeping, so a stop hook that ran first lets the worker
      // return at once.
      stopped.wait(lock, [this] { return stop; });
      return result;
    };
    instance->stop = [this] {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
      stopped.notify_all();
    };
  }
};

class ServiceFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kv_svcframe_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::ofstream(dir_ + "/registry");
    setenv("KORVANE_REGISTRY", (dir_ + "/registry").c_str(), 1);
    setenv("KORVANE_SERVICE_DIR", dir_.c_str(), 1);
    instance_.service_name = "KORVANE_Test";
    instance_.display_name = kDisplay;
    instance_.program_name = "kv_test";
  }

  void TearDown() override {
    // Only children that ExitStatus has not collected are still listed here. SIGKILL ends even one
    // whose worker is blocked, so waitpid cannot hang.
    for (pid_t pid : children_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // Runs the frame with the words as the command line; returns what it printed.
  std::string Run(std::vector<std::string> words, int* result) {
    // The program name goes in before any pointer is taken, since an insertion can move the
    // strings that argv points into.
    words.insert(words.begin(), "kv_test");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::FILE* out = std::tmpfile();
    *result = RunServiceFrame(instance_, static_cast<int>(words.size()), argv.data(), out);
    // A stream open for update needs repositioning between writing and reading; this also brings
    // the read back to the start.
    std::rewind(out);
    std::string text;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), out)) > 0) text.append(buffer, n);
    std::fclose(out);
    return text;
  }

  // Runs the frame in a child process, printing to `out_path`, with a blocking
  // worker; returns once the worker runs.
  pid_t RunInChild(std::vector<std::string> words, const std::string& out_path, int worker_result) {
    // The hooks point at this local object. The forked child has its own copy of it at the same
    // address, and keeps it until _exit.
    BlockingWorker worker;
    worker.ready_file = dir_ + "/ready";
    worker.result = worker_result;
    worker.Attach(&instance_);
    const pid_t pid = fork();
    if (pid == 0) {
      words.insert(words.begin(), "kv_test");
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      std::FILE* out = std::fopen(out_path.c_str(), "w");
      const int result = RunServiceFrame(instance_, static_cast<int>(words.size()), argv.data(), out);
      std::fclose(out);
      // Leaves without running the test program's exit handlers or flushing stdio buffers copied
      // from the parent. The output file is therefore closed explicitly just before.
      _exit(result);
    }
    children_.push_back(pid);
    // Polls for up to 400 times 10 ms, about 4 seconds. Parent and child share no memory after the
    // fork, so the ready file is the only sign of a running worker.
    for (int i = 0; i < 400 && access(worker.ready_file.c_str(), F_OK) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(access(worker.ready_file.c_str(), F_OK), 0) << "worker did not start";
    return pid;
  }

  // Gives -1 for a child that a signal killed, which no expected worker result equals. The pid
  // leaves children_ once collected, so TearDown cannot signal an unrelated process that has been
  // given the same number.
  int ExitStatus(pid_t pid) {
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    std::erase(children_, pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string dir_;
  ServiceInstance instance_;
  std::vector<pid_t> children_;
};

TEST_F(ServiceFrameTest, InstallWritesTheUnitOnceWhateverTheSwitchCase) {
  int result = -1;
  EXPECT_EQ(Run({"/INSTALL"}, &result), "KORVANE Test Service installed.\n");
  EXPECT_EQ(result, 0);
  const std::string unit = ReadFile(dir_ + "/KORVANE_Test.service");
  EXPECT_NE(unit.find("Description=KORVANE Test Service\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("ExecStart=\"" + SelfPath() + "\"\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("WantedBy=multi-user.target\n"), std::string::npos) << unit;

  // The second install must not overwrite the unit: it fails with EEXIST, 17, printed as 0x11.
  EXPECT_EQ(Run({"-install"}, &result), "CreateService failed - File exists (0x11)\n");
  EXPECT_EQ(result, 1);
}

TEST_F(ServiceFrameTest, RemoveOfAServiceThatDoesNotRunDeletesItAtOnce) {
  int result = -1;
  Run({"-install"}, &result);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(Run({"-Remove"}, &result), "KORVANE Test Service removed.\n");
  EXPECT_EQ(result, 0);
  EXPECT_NE(access((dir_ + "/KORVANE_Test.service").c_str(), F_OK), 0);
  EXPECT_EQ(Run({"-remove"}, &result), "OpenService failed - No such file or directory (0x2)\n");
  EXPECT_EQ(result, 1);
}

TEST_F(ServiceFrameTest, MissingUnitDirectoryFailsLikeAnUnreachableServiceManager) {
  // The variable names a directory that was never made, so both switches fail before any unit file
  // is considered.
  setenv("KORVANE_SERVICE_DIR", (dir_ + "/absent").c_str(), 1);
  for (const char* word : {"-install", "-remove"}) {
    int result = -1;
    EXPECT_EQ(Run({word}, &result), "OpenSCManager failed - No such file or directory (0x2)\n") << word;
    EXPECT_EQ(result, 1);
  }
  // With the variable unset, the lookup falls back to the system-wide unit directory. Only the
  // path is compared; nothing is installed there.
  unsetenv("KORVANE_SERVICE_DIR");
  EXPECT_EQ(ServiceDirectory(), "/etc/systemd/system");
}

TEST_F(ServiceFrameTest, ConsoleHandsTheParametersHookWhatFollowsTheSwitch) {
  std::vector<std::string> seen;
  bool worker_ran = false;
  // The hook sees the program name but not the switch: "-console a b" arrives as three words and
  // is refused, "/console tcp" as two and is accepted.
  instance_.parameters = [&seen](int argc, char** argv) {
    seen.assign(argv, argv + argc);
    return argc <= 2;
  };
  instance_.worker = [&worker_ran] {
    worker_ran = true;
    return 3;
  };
  int result = -1;
  EXPECT_EQ(Run({"-console", "a", "b"}, &result),
            "Debugging KORVANE Test Service.\nserviceProcessParameters() returned FALSE.\n");
  EXPECT_EQ(seen, (std::vector<std::string>{"kv_test", "a", "b"}));
  EXPECT_FALSE(worker_ran);
  EXPECT_EQ(result, 1);

  EXPECT_EQ(Run({"/console", "tcp"}, &result), "Debugging KORVANE Test Service.\n");
  EXPECT_EQ(seen, (std::vector<std::string>{"kv_test", "tcp"}));
  EXPECT_TRUE(worker_ran);
  EXPECT_EQ(result, 3) << "the worker's result is the frame's";
}

TEST_F(ServiceFrameTest, ConsoleStopsTheWorkerOnEachStopSignal) {
  for (int signal_number : {SIGINT, SIGTERM, SIGQUIT}) {
    const std::string out = dir_ + "/console.out";
    // Without this, the file left by the previous round would end the wait in RunInChild at once,
    // and the signal could arrive before the new worker runs.
    unlink((dir_ + "/ready").c_str());
    const pid_t pid = RunInChild({"-console"}, out, 7);
    ASSERT_EQ(kill(pid, signal_number), 0);
    // The worker's 7 shows that the stop hook ran and the worker returned; death by the signal
    // itself would give -1.
    EXPECT_EQ(ExitStatus(pid), 7) << "signal " << signal_number;
    EXPECT_EQ(ReadFile(out), "Debugging KORVANE Test Service.\nStopping KORVANE Test Service.\n");
  }
}

TEST_F(ServiceFrameTest, RemoveStopsTheRunningServiceThenDeletesIt) {
  int result = -1;
  Run({"-install"}, &result);
  ASSERT_EQ(result, 0);
  const std::string out = dir_ + "/service.out";
  const pid_t pid = RunInChild({}, out, 0);
  // The pid file is already in place once the worker runs, and holds the decimal pid with a
  // newline.
  EXPECT_EQ(ReadFile(dir_ + "/KORVANE_Test.pid"), std::to_string(pid) + "\n");

  // The service is a child of this process and stays a zombie until ExitStatus collects it, so the
  // removal has to notice the stop while the pid still exists.
  const std::string printed = Run({"-remove"}, &result);
  EXPECT_EQ(result, 0);
  // Start and end are compared separately, which leaves open what is printed while the removal
  // waits.
  EXPECT_EQ(printed.rfind("Stopping KORVANE Test Service.", 0), 0u) << printed;
  const std::string tail = "\nKORVANE Test Service stopped.\nKORVANE Test Service removed.\n";
  ASSERT_GE(printed.size(), tail.size());
  EXPECT_EQ(printed.substr(printed.size() - tail.size()), tail) << printed;
  EXPECT_EQ(ExitStatus(pid), 0);
  EXPECT_EQ(ReadFile(out),
            "kv_test -install          to install the service\n"
            "kv_test -remove           to remove the service\n"
            "\nStartServiceCtrlDispatcher being called.\n"
            "This may take several seconds.  Please wait.\n");
  EXPECT_NE(access((dir_ + "/KORVANE_Test.service").c_str(), F_OK), 0);
}

TEST_F(ServiceFrameTest, SecondServiceInstanceIsRefused) {
  const pid_t pid = RunInChild({}, dir_ + "/first.out", 0);
  int result = -1;
  bool worker_ran = false;
  // Replaces the blocking worker, so a second instance that wrongly started would return and set
  // the flag instead of hanging the test.
  instance_.worker = [&worker_ran] {
    worker_ran = true;
    return 0;
  };
  const std::string printed = Run({}, &result);
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(worker_ran);
  // After the usage lines, the reason.
  const std::string reason = "\nKORVANE Test Service is already running.\n";
  // Keeps the subtraction below from wrapping around when less was printed than expected.
  ASSERT_GE(printed.size(), reason.size()) << printed;
  EXPECT_EQ(printed.substr(printed.size() - reason.size()), reason) << printed;
  kill(pid, SIGTERM);
  EXPECT_EQ(ExitStatus(pid), 0);
}

// The number is lower-case hex without padding: EACCES is 13 and prints as 0xd.
TEST(ServiceErrorTextTest, SystemTextWithTheNumberInHex) {
  EXPECT_EQ(ServiceErrorText(ENOENT), "No such file or directory (0x2)");
  EXPECT_EQ(ServiceErrorText(EACCES), "Permission denied (0xd)");
}

}  // namespace service_frame_test
}  // namespace kv::platform

// The services installation program on an installed tree, without a display (its log
// printed): the services' units written, both services started (directly, or through a
// stand-in systemctl), reinstalled on a second run, and every failure reported with exit
// status 1.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "portmon_support.h"

namespace svcinstall_test {

namespace fs = std::filesystem;

// Three minutes, given to the two long runs: the cmake install of the tree and svcinstall itself,
// which starts services.
constexpr int kInstallTimeoutMs = 180000;

// Compared byte for byte, CRLF line ends included, so a change of wording in the program has to be
// made here too.
constexpr char kPrivilegeText[] =
    "Unable to query the Service Manager\r\n\r\nYou have to have administrator privilege\r\n"
    "to install the Korvane services.\r\n\r\nSetup has already installed the software,\r\n"
    "check the readme file to install the services\r\nbefore running Korvane\r\n";

// The whole output of a successful run, compared for equality, so that an extra line fails the
// test as well. With reinstalled, each service gains one "Removed the previous" line between its
// heading and its success line; dir is the path as given on the command line.
std::string ExpectedLog(const std::string& dir, bool reinstalled) {
  return "Finishing installation in '" + dir + "'\r\n\r\n" + "\r\nInstalling Korvane Port Monitor\r\n" +
         (reinstalled ? "Removed the previous Korvane port monitor\r\n" : "") +
         "Korvane Port Monitor successfully installed\r\nand started\r\n" + "\r\nInstalling Korvane Server Manager\r\n" +
         (reinstalled ? "Removed the previous Korvane Server Manager\r\n" : "") +
         "Korvane Server Manager successfully installed\r\nand started\r\n" +
         "\r\nClick Close to terminate the installation process.";
}

// Counts matches that do not overlap, as the search resumes behind each one: "aa" is found twice
// in "aaaa". The part must not be empty, or the search would stay at the same place for ever.
size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The temporary stream is closed at the end of its statement, so the script is complete before it
// can be run. The mode is set to 0755 whatever the umask: without group write, because svcinstall
// refuses programs that others can change.
void WriteScript(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

class Svcinstall : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string output;
    // Each test gets a tree of its own, which it may rename and replace programs in. A failure
    // here skips the test's body, but TearDown still runs.
    ASSERT_EQ(e2e::Run(KV_CMAKE_COMMAND, {"--install", KV_BIN_DIR, "--prefix", prefix_}, &output, kInstallTimeoutMs),
              0)
        << output;
    fs::create_directories(units_);
    installation_.Set("KORVANE_SERVICE_DIR", units_);
    installation_.Set("KORVANE_SERVICE_MANAGER", "direct");
    // As on a server installed over a remote shell: no display, so the log is printed.
    installation_.Unset("DISPLAY");
    installation_.Unset("WAYLAND_DISPLAY");
  }

  // The services started by the installation are no children of the test: their own
  // -remove stops them.
  void TearDown() override {
    std::string ignored;
    for (const char* program : {"kv_portmon", "kv_kvsm"}) {
      // The programs are missing when the install in SetUp failed. The result is ignored, since
      // some tests end with no service installed.
      if (access((bin_ + "/" + program).c_str(), X_OK) == 0) e2e::Run(bin_ + "/" + program, {"-remove"}, &ignored);
    }
    // The demo server is no child of the test either, and removing the two services is not relied
    // on to end it.
    e2e::KillServerOfLog(installation_.log() + "/demo.log", bin_ + "/kvs");
  }

  int Install(std::string* output) { return e2e::Run(bin_ + "/svcinstall", {prefix_}, output, kInstallTimeoutMs); }

  // The pid of the running service of that unit, or 0.
  pid_t ServicePid(const std::string& unit) {
    std::ifstream in(units_ + "/" + unit + ".pid");
    pid_t pid = 0;
    in >> pid;
    // Signal 0 delivers nothing and only asks whether the process exists, so a pid file left by a
    // dead service gives 0. A missing file leaves pid at 0, which must not reach kill: there it
    // means the caller's own process group and would succeed.
    return pid > 0 && kill(pid, 0) == 0 ? pid : 0;
  }

  bool ServerStartedByService() {
    std::ofstream(installation_.config() + "/demo.cfg")
        << "NAME: demo\nPAGESIZ: 8\nSECURITY: 0\nPATH: " << installation_.root() << "/demo.dat 4M\n";
    // The monitor is asked only once the start has succeeded, and through the installed tree's own
    // kv_pmadm.
    return e2e::StartedByService("demo", "initialize") && e2e::ListedByMonitor("DEMO", bin_ + "/kv_pmadm");
  }

  // The order of these members matters: each path is built from the ones declared before it.
  e2e::Installation installation_;
  const std::string prefix_ = installation_.root() + "/prefix";
  const std::string bin_ = prefix_ + "/bin";
  const std::string units_ = installation_.root() + "/units";
};

TEST_F(Svcinstall, InstallsAndStartsBothServicesAndReinstallsThemOnASecondRun) {
  std::string output;
  ASSERT_EQ(Install(&output), 0) << output;
  EXPECT_EQ(output, ExpectedLog(prefix_, false));
  EXPECT_TRUE(fs::exists(units_ + "/KORVANE_Portmon.service"));
  EXPECT_TRUE(fs::exists(units_ + "/KORVANE_KVSM.service"));
  const pid_t monitor = ServicePid("KORVANE_Portmon");
  const pid_t manager = ServicePid("KORVANE_KVSM");
  // Fatal, because a 0 here would make the later comparison with the new pids pass without proving
  // a restart.
  ASSERT_GT(monitor, 0);
  ASSERT_GT(manager, 0);
  std::string listing;
  EXPECT_EQ(e2e::Run(bin_ + "/kv_pmadm", {"-L"}, &listing), 0) << listing;
  EXPECT_TRUE(ServerStartedByService()) << e2e::ReadFile(installation_.log() + "/demo.log");

  ASSERT_EQ(Install(&output), 0) << output;
  EXPECT_EQ(output, ExpectedLog(prefix_, true));
  // Stopped and started again: other processes hold the pid files now.
  const pid_t new_monitor = ServicePid("KORVANE_Portmon");
  const pid_t new_manager = ServicePid("KORVANE_KVSM");
  EXPECT_GT(new_monitor, 0);
  EXPECT_GT(new_manager, 0);
  EXPECT_NE(new_monitor, monitor);
  EXPECT_NE(new_manager, manager);
  EXPECT_EQ(e2e::Run(bin_ + "/kv_pmadm", {"-L"}, &listing), 0) << listing;
}

TEST_F(Svcinstall, EachFailureIsLoggedWithThePrivilegeTextAndStatusOne) {
  // A service program that installs its unit but ends at once when started.
  const std::string portmon = bin_ + "/kv_portmon";
  // Set aside rather than overwritten: the next steps and TearDown need the real program.
  fs::rename(portmon, portmon + ".real");
  // With -install the script writes a unit naming itself, with -remove it deletes that unit, and
  // with other arguments, or none, it exits at once. Installing therefore succeeds and only the
  // start fails.
  WriteScript(portmon, "case \"$1\" in\n"
                       "-install) printf '[Service]\\nExecStart=\"%s\"\\n' '" + portmon + "' > \"$KORVANE_SERVICE_DIR/"
                       "KORVANE_Portmon.service\" ;;\n"
                       "-remove) rm -f \"$KORVANE_SERVICE_DIR/KORVANE_Portmon.service\" ;;\n"
                       "*) exit 3 ;;\nesac\n");
  std::string output;
  EXPECT_EQ(Install(&output), 1);
  EXPECT_NE(output.find("\r\nInstalling Korvane Port Monitor\r\nUnable to start Korvane Port Monitor\r\nNo such "
                        "process (0x3)\r\n"),
            std::string::npos)
      << output;
  // A failure of the first service does not keep the second from being installed, though the exit
  // status is still 1.
  EXPECT_NE(output.find("Korvane Server Manager successfully installed\r\nand started\r\n"), std::string::npos)
      << output;
  // The log on standard output, the warning again on standard error.
  EXPECT_EQ(Count(output, kPrivilegeText), 2u) << output;
  fs::remove(portmon);
  fs::rename(portmon + ".real", portmon);

  // Something in the way of the server manager's unit: -remove and -install both fail.
  e2e::Run(bin_ + "/kv_kvsm", {"-remove"}, &output);
  // A directory at this path can be neither unlinked nor opened for writing as a file. The -remove
  // before it clears the unit left by the previous run, which would otherwise make this call fail.
  fs::create_directories(units_ + "/KORVANE_KVSM.service");
  EXPECT_EQ(Install(&output), 1);
  EXPECT_NE(output.find("Unable to run ./bin/kv_kvsm -remove\r\n"), std::string::npos) << output;
  EXPECT_NE(output.find("Unable to run ./bin/kv_kvsm -install\r\nCreateService failed - "), std::string::npos)
      << output;
  EXPECT_EQ(output.find("Korvane Server Manager successfully installed"), std::string::npos) << output;
  EXPECT_EQ(Count(output, kPrivilegeText), 2u) << output;
  fs::remove_all(units_ + "/KORVANE_KVSM.service");

  // No service manager to open: the unit directory is a file.
  installation_.Set("KORVANE_SERVICE_DIR", installation_.root() + "/registry");
  EXPECT_EQ(Install(&output), 1);
  // 0x14 is 20, ENOTDIR. The copy for standard error comes before the closing line, so the two
  // texts stand side by side in the captured output.
  EXPECT_EQ(output, "Finishing installation in '" + prefix_ +
                        "'\r\n\r\nUnable to open the Service Manager\r\nNot a directory (0x14)\r\n" + kPrivilegeText +
                        kPrivilegeText + "\r\nClick Close to terminate the installation process.");
  // TearDown's -remove must look in the real unit directory again.
  installation_.Set("KORVANE_SERVICE_DIR", units_);
}

TEST_F(Svcinstall, RefusesProgramsThatOthersCanChange) {
  for (const std::string path : {bin_, bin_ + "/kv_kvsm"}) {
    SCOPED_TRACE(path);
    const fs::perms before = fs::status(path).permissions();
    // Adds one bit and keeps the others, for example 0755 becomes 0775, so the program stays
    // executable and group write alone causes the refusal. The old mode is restored below, so the
    // second case tests the file and not its directory.
    fs::permissions(path, fs::perms::group_write, fs::perm_options::add);
    std::string output;
    EXPECT_EQ(Install(&output), 1);
    EXPECT_NE(output.find("Refusing to install the services"), std::string::npos) << output;
    EXPECT_EQ(output.find("Installing Korvane"), std::string::npos) << output;
    // The refusal has to come before anything is written.
    EXPECT_FALSE(fs::exists(units_ + "/KORVANE_Portmon.service"));
    fs::permissions(path, before);
  }
}

TEST_F(Svcinstall, WithoutAnInstallationItEndsSilentlyWithStatusOne) {
  fs::create_directories(installation_.root() + "/empty/bin");
  // An empty argument, a directory that does not exist, and one whose bin holds no programs; the
  // call after the loop passes no argument at all.
  for (const std::string dir : {std::string(), installation_.root() + "/missing", installation_.root() + "/empty"}) {
    SCOPED_TRACE(dir);
    std::string output;
    EXPECT_EQ(e2e::Run(bin_ + "/svcinstall", {dir}, &output), 1);
    EXPECT_EQ(output, "");
  }
  std::string output;
  EXPECT_EQ(e2e::Run(bin_ + "/svcinstall", {}, &output), 1);
  EXPECT_EQ(output, "");
}

TEST_F(Svcinstall, SystemdFormCallsSystemctlInOrder) {
  // A stand-in systemctl that records each call and starts the unit's program.
  const std::string tools = installation_.root() + "/tools";
  const std::string calls = installation_.root() + "/calls";
  fs::create_directories(tools);
  // For start, sed takes the path between the quotes of the unit's ExecStart line. The program
  // runs in the background in a session of its own, with its streams redirected, so it outlives
  // the script and does not hold the script's output open.
  WriteScript(tools + "/systemctl", "echo \"$*\" >> '" + calls +
                                        "'\n"
                                        "if [ \"$1\" = start ]; then\n"
                                        "  program=$(sed -n 's/^ExecStart=\"\\(.*\\)\"$/\\1/p' "
                                        "\"$KORVANE_SERVICE_DIR/$2\")\n"
                                        "  setsid \"$program\" </dev/null >/dev/null 2>&1 &\n"
                                        "fi\n");
  installation_.Set("PATH", tools + ":" + std::string(getenv("PATH")));
  installation_.Set("KORVANE_SERVICE_MANAGER", "systemd");
  std::string output;
  ASSERT_EQ(Install(&output), 0) << output;
  EXPECT_EQ(output, ExpectedLog(prefix_, false));
  // Equality fixes the order and rules out further calls: the reload precedes enable and start,
  // and the monitor is started before the server manager's unit is handled.
  EXPECT_EQ(e2e::ReadFile(calls),
            "daemon-reload\nenable KORVANE_Portmon.service\nstart KORVANE_Portmon.service\n"
            "daemon-reload\nenable KORVANE_KVSM.service\nstart KORVANE_KVSM.service\n");
}

}  // namespace svcinstall_test

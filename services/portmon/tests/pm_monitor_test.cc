// The port monitor run in this process: what it holds outside the process once Run has
// returned, before the process ends.
#include "portmon/pm_monitor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "free_port.h"
#include "pm_test_env.h"
#include "portmon/pm_files.h"
#include "portmon/pm_messages.h"
#include "portmon/pm_tcp.h"
#include "wait_for.h"

namespace {

// True when a new monitor's listening socket can take its address.
bool CanListenOn() {
  int fd = -1;
  const bool listened = pm_listen("tcp", PM_TAG, &fd) == STS_PORTMON_NORMAL;
  if (fd >= 0) close(fd);
  return listened;
}

// A reinstallation starts a new monitor as soon as the old one's service frame says it has
// stopped, which is when Run returns: the address and the pid file must be free from then
// on, not only once the process has ended.
TEST(PmMonitor, ARunThatReturnedHasLetGoOfItsAddressAndPidFile) {
  pm_test::TempEnvironment env;
  const uint16_t port = kvtest::FreeLoopbackPort();
  env.Set("KORVANE_PORTMON_ADDR", "tcp-" + std::to_string(port));
  PortMonitor monitor;
  int result = -1;
  std::thread worker([&] { result = monitor.Run(); });
  const bool running = kvtest::WaitFor([] { return pm_is_running(PM_TAG, nullptr) != 0; });
  monitor.Stop();
  worker.join();
  ASSERT_TRUE(running) << "the monitor never published its pid file";
  EXPECT_EQ(0, result);

  EXPECT_TRUE(CanListenOn());
  const std::string pid_path = env.config() + "/" + PM_TAG + "." + env.node() + ".pid";
  EXPECT_TRUE(std::filesystem::exists(pid_path));
  EXPECT_FALSE(pm_is_running(PM_TAG, nullptr));
  // Another monitor (here this process again) takes the pid file over.
  EXPECT_EQ(STS_PORTMON_NORMAL, pm_pid_file_create(PM_TAG));
  pm_pid_file_delete(PM_TAG);
}

}  // namespace

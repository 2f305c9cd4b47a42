// The port monitor run in this process: what it holds outside the process once Run has
// returned, before the process ends.
#include "portmon/pm_monitor.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "free_port.h"
#include "pm_test_env.h"
#include "portmon/pm_files.h"
#include "portmon/pm_messages.h"

namespace {

// True when a listening socket can take 0.0.0.0:port as the monitor's does.
bool CanListenOn(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 1) == 0;
  close(fd);
  return bound;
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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool running = false;
  while (!(running = pm_is_running(PM_TAG, nullptr) != 0) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  monitor.Stop();
  worker.join();
  ASSERT_TRUE(running) << "the monitor never published its pid file";
  EXPECT_EQ(0, result);

  EXPECT_TRUE(CanListenOn(port));
  const std::string pid_path = env.config() + "/" + PM_TAG + "." + env.node() + ".pid";
  EXPECT_TRUE(std::filesystem::exists(pid_path));
  EXPECT_FALSE(pm_is_running(PM_TAG, nullptr));
  // Another monitor (here this process again) takes the pid file over.
  EXPECT_EQ(STS_PORTMON_NORMAL, pm_pid_file_create(PM_TAG));
  pm_pid_file_delete(PM_TAG);
}

}  // namespace

// Finding installed services by name and starting them directly.
#include "kvplatform/service_manager.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

// Checks that installed services are found by name in a unit directory and that a direct start
// reports why a program did not stay up. The fixture points the lookup at a temporary directory
// and selects direct starting through the environment, then restores both variables. Tests write a
// unit file, look it up with OpenInstalledService and pass the result to StartInstalledService.
class ServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kv-service-manager-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    for (const char* name : {"KORVANE_SERVICE_DIR", "KORVANE_SERVICE_MANAGER"}) {
      const char* value = getenv(name);
      // An unset variable is kept as nullopt, apart from an empty one, so TearDown can unset it
      // again.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    setenv("KORVANE_SERVICE_DIR", dir_.c_str(), 1);
    setenv("KORVANE_SERVICE_MANAGER", "direct", 1);
  }

  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    fs::remove_all(dir_);
  }

  // The command is written as given, so a caller supplies any quotes itself. An existing unit is
  // overwritten.
  void WriteUnit(const std::string& file, const std::string& exec_start) {
    std::ofstream(dir_ + "/" + file) << "[Service]\nExecStart=" << exec_start << "\n";
  }

  std::string dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ServiceManagerTest, FindsUnitsIgnoringCase) {
  WriteUnit("KORVANE_Portmon.service", "\"/bin/true\"");
  // A pid file with the same stem must not be taken for the unit.
  WriteUnit("KORVANE_Portmon.pid", "");
  kv::platform::InstalledService service;
  ASSERT_EQ(kv::platform::OpenInstalledService("KORVANE_PortMon", &service), 0);
  // The name comes back as spelled on disk, not as asked for.
  EXPECT_EQ(service.unit, "KORVANE_Portmon");
  EXPECT_EQ(service.unit_path, dir_ + "/KORVANE_Portmon.service");
  EXPECT_EQ(kv::platform::OpenInstalledService("KORVANE_KVSM", &service), ENOENT);
  EXPECT_EQ(kv::platform::OpenServiceManager(), 0);
  // A regular file in place of the directory gives ENOTDIR, distinct from the ENOENT of an unknown
  // service.
  setenv("KORVANE_SERVICE_DIR", (dir_ + "/KORVANE_Portmon.service").c_str(), 1);
  EXPECT_EQ(kv::platform::OpenServiceManager(), ENOTDIR);
  EXPECT_EQ(kv::platform::OpenInstalledService("KORVANE_PortMon", &service), ENOTDIR);
}

TEST_F(ServiceManagerTest, DirectStartFailsForProgramsThatEndOrCannotRun) {
  struct Case {
    const char* exec_start;
    int error;
  };
  const Case cases[] = {
      {"\"/bin/true\"", ESRCH},  // ends without taking its pid file
      {"\"/bin/tr%%ue\"", ENOENT},
      {"true", ENOEXEC},  // not an absolute path
      {"", ENOEXEC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exec_start);
    WriteUnit("KORVANE_KVSM.service", c.exec_start);
    kv::platform::InstalledService service;
    // The lookup succeeds even for an empty command, so each expected error comes from the start.
    ASSERT_EQ(kv::platform::OpenInstalledService("KORVANE_KVSM", &service), 0);
    EXPECT_EQ(kv::platform::StartInstalledService(service), c.error);
  }
}

}  // namespace

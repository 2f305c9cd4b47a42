// Temporary settings for port-monitor tests: a settings store and configuration and log
// directories of their own, restored when the test ends.
#ifndef PORTMON_TESTS_PM_TEST_ENV_H
#define PORTMON_TESTS_PM_TEST_ENV_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kvbase/sysinfo.h"

namespace pm_test {

// Gives a test its own directories and settings through the process environment and undoes both on
// destruction. Set and Unset record the previous value before every change, and the destructor
// replays the records. The environment is shared by the whole process, so objects alive together
// must be nested, the last made being the first destroyed.
class TempEnvironment {
 public:
  TempEnvironment() {
    char pattern[] = "/tmp/kvportmon-XXXXXX";
    root_ = mkdtemp(pattern);
    std::filesystem::create_directories(root_ + "/config");
    std::filesystem::create_directories(root_ + "/log");
    // Opening the stream creates the file; nothing is written, so the store starts without
    // settings.
    std::ofstream(root_ + "/registry").flush();
    Set("KORVANE_REGISTRY", root_ + "/registry");
    Set("KORVANE_CFG", config());
    Set("KORVANE_LOG", log());
    Unset("KORVANE_PORTMON_ADDR");
    Unset("KORVANE_HOME");
  }
  ~TempEnvironment() {
    // Newest first, so a name changed twice ends on its oldest record: unset, then "a", then "b"
    // goes back to "a" and then to unset.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
    // With an error code remove_all reports a failed removal there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TempEnvironment(const TempEnvironment&) = delete;
  TempEnvironment& operator=(const TempEnvironment&) = delete;

  void Set(const std::string& name, const std::string& value) {
    Save(name);
    setenv(name.c_str(), value.c_str(), 1);
  }
  void Unset(const std::string& name) {
    Save(name);
    unsetenv(name.c_str());
  }
  const std::string& root() const { return root_; }
  std::string config() const { return root_ + "/config"; }
  std::string log() const { return root_ + "/log"; }
  static std::string node() {
    char name[SYSINFO_NAME_BUF];
    return SysInfoNodeName(name);
  }

 private:
  // nullopt means the name was unset, which is not the same as set to an empty value.
  void Save(const std::string& name) {
    const char* old = getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::string root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace pm_test

#endif

// The installer check, loaded as a setup program loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

using CheckFunction = int (*)(int32_t, int32_t, int32_t, int32_t, int32_t);

// Loads the check library at run time and runs its Check against installations and settings stores
// made in a temporary directory. The fixture clears the two settings that steer Check before each
// test and restores them afterwards; a test sets what it needs, then compares the result and the
// exact text on standard error. Result 0 means a previous installation was found, 1 that the setup
// may go on.
class InstallerCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves the library's symbols at once, so a missing one fails here with dlerror's
    // text and not in the middle of a test.
    library_ = dlopen(KVSINSTALL_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    check_ = reinterpret_cast<CheckFunction>(dlsym(library_, "Check"));
    ASSERT_NE(check_, nullptr);
    char pattern[] = "/tmp/kvsinstall_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    for (const char* name : {"KORVANE_HOME", "KORVANE_REGISTRY"}) {
      // Only names that were set are saved. TearDown unsets both before restoring, so a name that
      // was unset ends unset.
      if (const char* value = getenv(name)) saved_.emplace_back(name, value);
      unsetenv(name);
    }
  }

  void TearDown() override {
    unsetenv("KORVANE_HOME");
    unsetenv("KORVANE_REGISTRY");
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    // TearDown also runs after a fatal failure in SetUp, when library_ may still be null.
    if (library_ != nullptr) dlclose(library_);
    fs::remove_all(root_);
  }

  // An installation directory, with or without its server program.
  std::string Installation(const std::string& name, bool with_server) {
    const std::string dir = root_ + "/" + name;
    fs::create_directories(dir + "/bin");
    if (with_server) std::ofstream(dir + "/bin/kvs") << "server";
    return dir;
  }

  int Check(std::string* err) {
    ::testing::internal::CaptureStderr();
    const int result = check_(1, 2, 3, 4, 5);
    *err = ::testing::internal::GetCapturedStderr();
    return result;
  }

  void* library_ = nullptr;
  CheckFunction check_ = nullptr;
  std::string root_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

// Repeats Check's message in full, with its mix of LF and CR LF, so a change of wording there has
// to be made here too.
std::string Refusal(const std::string& home) {
  return "KORVANE Setup error\nKORVANE was previously installed at location:\r\n" + home +
         "\r\n\r\nStop any online database, and remove the previous\r\nKORVANE installation before installing "
         "this new version\r\n";
}

TEST_F(InstallerCheck, FindsPreviousInstallationsThroughEnvironmentAndStore) {
  const std::string installed = Installation("installed", true);
  const std::string empty = Installation("empty", false);
  const std::string store = root_ + "/registry";
  const std::string missing_store = root_ + "/no-such-registry";
  // The name is in lower case although Check asks for KORVANE_HOME, so the lookup has to ignore
  // case as well as skip the comment line.
  std::ofstream(store) << "# settings\nkorvane_home=" << installed << "\n";

  struct Case {
    const char* what;
    std::string home;      // "" leaves KORVANE_HOME unset
    std::string registry;  // the store's path
    int result;
    std::string err;
  };
  // The environment goes before the store: in the last row it names a folder without the server,
  // and the installation in the store is not considered. The store's error text appears only in
  // the "neither" row, because a set KORVANE_HOME keeps the store from being read at all. Error 2
  // is ENOENT, for the store file that does not exist.
  const Case cases[] = {
      {"environment names an installation", installed, missing_store, 0, Refusal(installed)},
      {"environment names a folder without the server", empty, missing_store, 1, ""},
      {"store only", "", store, 0, Refusal(installed)},
      {"neither", "", missing_store, 1, "Error 2 opening KORVANE registry key\n"},
      {"environment hides the store's installation", empty, store, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.home.empty()) {
      unsetenv("KORVANE_HOME");
    } else {
      setenv("KORVANE_HOME", c.home.c_str(), 1);
    }
    setenv("KORVANE_REGISTRY", c.registry.c_str(), 1);
    std::string err;
    EXPECT_EQ(Check(&err), c.result);
    EXPECT_EQ(err, c.err);
  }
}

TEST_F(InstallerCheck, StoreWithoutTheSettingLetsTheInstallationGoOn) {
  const std::string store = root_ + "/registry";
  // The store opens but lacks the setting. That gives 1 like a store that cannot be opened, but
  // without an error message.
  std::ofstream(store) << "KORVANE_CFG=/etc/korvane\n";
  setenv("KORVANE_REGISTRY", store.c_str(), 1);
  std::string err;
  EXPECT_EQ(Check(&err), 1);
  EXPECT_EQ(err, "");
}

}  // namespace

// Tests of the installation directories, database file names and path expansion.
#include "kvbase/cfgdirs.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace cfgdirs_test {

// Installation settings come from the environment and an empty private store.
class CfgDirsTest : public ::testing::Test {
 protected:
  // Gives each test its own directory and store and clears the three variables, so settings of the
  // machine running the tests cannot leak in.
  void SetUp() override {
    char dir[] = "/tmp/kvcfgdirsXXXXXX";
    // mkdtemp replaces the X characters in place, which is why the template is a writable array.
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    store_ = dir_ + "/registry";
    FILE* f = fopen(store_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    setenv("KORVANE_REGISTRY", store_.c_str(), 1);
    for (const char* name : {"KORVANE_HOME", "KORVANE_CFG", "KORVANE_LOG"}) unsetenv(name);
  }
  void TearDown() override {
    for (const char* name : {"KORVANE_HOME", "KORVANE_CFG", "KORVANE_LOG"}) unsetenv(name);
    // rmdir removes only an empty directory, so the store must go first.
    unlink(store_.c_str());
    rmdir(dir_.c_str());
  }

  std::string dir_;
  std::string store_;
};

TEST_F(CfgDirsTest, HomeGivesDefaultsButKeepsSettingsAlreadyMade) {
  setenv("KORVANE_HOME", "/kv", 1);
  EXPECT_EQ(cfg_define_env_config(), 1);
  EXPECT_STREQ(getenv("KORVANE_CFG"), "/kv/config");
  EXPECT_STREQ(getenv("KORVANE_LOG"), "/kv/log");

  // Only the log setting is missing now; the second call has to fill it in and leave the other one
  // alone.
  unsetenv("KORVANE_LOG");
  setenv("KORVANE_CFG", "/etc/kvcfg", 1);
  EXPECT_EQ(cfg_define_env_config(), 1);
  EXPECT_STREQ(getenv("KORVANE_CFG"), "/etc/kvcfg");
  EXPECT_STREQ(getenv("KORVANE_LOG"), "/kv/log");
}

TEST_F(CfgDirsTest, MissingHomeIsLoggedAndNothingDefined) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(cfg_define_env_config(), 0);
  std::string out = testing::internal::GetCapturedStdout();
  // Searched for rather than compared whole, since other text may stand before the message.
  EXPECT_NE(out.find(" KORVANE_HOME is undefined\n"), std::string::npos) << out;
  EXPECT_EQ(getenv("KORVANE_CFG"), nullptr);
  EXPECT_EQ(getenv("KORVANE_LOG"), nullptr);
}

// The same buffer serves each call, so a result must be checked before the next call overwrites
// it.
TEST_F(CfgDirsTest, DatabaseFileNamesFollowTheDirectories) {
  char buffer[CFG_PATH_SIZE];
  setenv("KORVANE_CFG", "/kv/config", 1);
  setenv("KORVANE_LOG", "/kv/log", 1);
  EXPECT_STREQ(cfg_get_config_filename("sales", buffer), "/kv/config/sales.cfg");
  EXPECT_STREQ(cfg_get_log_filename("sales", buffer), "/kv/log/sales.log");
  EXPECT_EQ(kv::DevicesFilePath(), "/kv/config/devices");

  // Without a directory setting the bare file name is the result.
  unsetenv("KORVANE_CFG");
  EXPECT_STREQ(cfg_get_config_filename("sales", buffer), "sales.cfg");
}

TEST_F(CfgDirsTest, FilePathExpansion) {
  setenv("KVTEST_DATA", "/x", 1);
  unsetenv("KVTEST_UNSET");
  std::string long_value(300, 'v');
  setenv("KVTEST_LONG", long_value.c_str(), 1);
  std::string long_file(300, 'f');
  // The cases cover a variable at the start, a separate file name, doubled slashes that stay, a
  // trailing slash that is dropped except for the root, and an unset variable that is left as
  // text. The 300-character inputs do not fit the result.
  struct Case {
    const char* path;
    const char* file;
    const char* expected;  // null: no result
  } cases[] = {
      {"$KVTEST_DATA/db/f1", "", "/x/db/f1"},
      {"$KVTEST_DATA/db", "f1.dat", "/x/db/f1.dat"},
      {"//srv/share", "", "//srv/share"},
      {"/a//b/", "", "/a//b"},
      {"/", "", "/"},
      {"rel/dir", "f", "rel/dir/f"},
      {"$KVTEST_UNSET/db", "", "$KVTEST_UNSET/db"},
      {"a/$/b", "", "a/$/b"},
      {"", "f", nullptr},
      {"$KVTEST_LONG/db", "", nullptr},
      {"/data", long_file.c_str(), nullptr},
  };
  for (const Case& c : cases) {
    char buffer[CFG_FILEPATH_SIZE];
    // Non-zero filling proves that a failing call cleared the first byte itself.
    memset(buffer, 'z', sizeof(buffer));
    char* result = cfg_get_filepath(c.path, c.file, buffer);
    if (c.expected == nullptr) {
      EXPECT_EQ(result, nullptr) << c.path;
      EXPECT_EQ(buffer[0], '\0') << "buffer cleared for " << c.path;
    } else {
      // Must stop the case on failure: the buffer might then still be all 'z' without a
      // terminator, and the next check would read past it.
      ASSERT_EQ(result, buffer) << c.path;
      EXPECT_STREQ(buffer, c.expected) << c.path;
    }
  }
}

TEST_F(CfgDirsTest, SiloNamesExpandAndKeepTheirCase) {
  // The mixed case in the value shows that neither the expanded part nor the rest is folded.
  setenv("KVTEST_DISKS", "/Data/Disks", 1);
  char buffer[CFG_PATH_SIZE];
  EXPECT_EQ(cfg_expand_siloname("$KVTEST_DISKS/Sales1", buffer), 1);
  EXPECT_STREQ(buffer, "/Data/Disks/Sales1");
  EXPECT_EQ(cfg_expand_siloname("", buffer), 0);
}

TEST_F(CfgDirsTest, RawDevicePaths) {
  EXPECT_TRUE(kv::IsRawDevicePath("/dev/sdb1"));
  // The device directory alone names no device.
  EXPECT_FALSE(kv::IsRawDevicePath("/dev/"));
  EXPECT_FALSE(kv::IsRawDevicePath(store_.c_str()));
  // With the test root in place an ordinary file below it counts as a device, so no real one is
  // needed.
  kv::SetRawDeviceRootForTesting(dir_ + "/");
  EXPECT_TRUE(kv::IsRawDevicePath(store_.c_str()));
  // The root is not part of the fixture and would outlast this test, so it is put back here.
  kv::SetRawDeviceRootForTesting("");
  EXPECT_FALSE(kv::IsRawDevicePath(store_.c_str()));
}

}  // namespace cfgdirs_test

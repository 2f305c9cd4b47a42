// The user file: what a load refuses, and a change that cannot be saved
// leaving the list as it was.
#include "user_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "kvs_errors.h"
#include "kvs_test_env.h"

namespace kvs::testing {
namespace {

class UserStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kvs-users-XXXXXX";
    directory_ = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }
  std::string Path() const { return directory_ + "/DB.users"; }

  std::string directory_;
};

TEST_F(UserStoreTest, MalformedFilesAreRefusedWhole) {
  const std::string hash = PasswordHash("pw");
  const char* const bad_files[] = {
      "admin:2\n",                               // no hash field
      "admin:3:\n",                              // privilege out of range
      "admin:22:\n",                             // privilege of two digits
      ":2:\n",                                   // empty name
      "ad min:2:\n",                             // blank in the name
      "admin:2:short\n",                         // not a hash
      "admin:2:\nadmin:1:\n",                    // the same user twice
      "a23456789012345678901234567890123:1:\n",  // name of 33 characters
  };
  for (const char* text : bad_files) {
    SCOPED_TRACE(text);
    std::ofstream(Path()) << text;
    UserStore store(Path());
    EXPECT_EQ(store.Load(), Failure(STS_KVS_INVFORMAT));
    EXPECT_TRUE(store.Empty());
  }
  std::ofstream(Path()) << "bob:1:" << hash << "\nadmin:2:\n";
  UserStore store(Path());
  ASSERT_EQ(store.Load(), kSuccess);
  UserRecord record;
  ASSERT_TRUE(store.Find("bob", &record));
  EXPECT_EQ(record.privilege, 1u);
  EXPECT_TRUE(store.Authenticate("bob", hash, nullptr));
  // A user without a password never authenticates, not even with an empty hash.
  EXPECT_FALSE(store.Authenticate("admin", "", nullptr));
}

TEST_F(UserStoreTest, AChangeThatCannotBeSavedIsNotMade) {
  UserStore store(directory_ + "/missing/DB.users");
  EXPECT_EQ(store.Add("carol", 1, PasswordHash("pw")), STS_KVS_FILECREATERR);
  EXPECT_TRUE(store.Empty());

  UserStore saved(Path());
  ASSERT_EQ(saved.Add("carol", 1, PasswordHash("pw")), kSuccess);
  std::filesystem::remove_all(directory_);
  EXPECT_EQ(saved.SetPrivilege("carol", 2), STS_KVS_FILECREATERR);
  UserRecord record;
  ASSERT_TRUE(saved.Find("carol", &record));
  EXPECT_EQ(record.privilege, 1u);
  std::filesystem::create_directory(directory_);
}

}  // namespace
}  // namespace kvs::testing

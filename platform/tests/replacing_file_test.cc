// Tests of the output file that replaces its target only once it is complete.
#include "kvplatform/replacing_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace replacing_file_test {

namespace fs = std::filesystem;
using kv::platform::ReplacingFile;

class ReplacingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/kvreplaceXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    target_ = dir_ + "/precious.csv";
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  size_t Entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {})); }

  std::string dir_;
  std::string target_;
};

// The old contents stay byte for byte until the new ones are complete, and whatever
// ends the writer without a commit leaves no trace beside the target.
TEST_F(ReplacingFileTest, TargetChangesOnlyAtCommit) {
  std::ofstream(target_) << "old contents\n";
  ASSERT_EQ(chmod(target_.c_str(), 0640), 0);
  {
    ReplacingFile file;
    ASSERT_TRUE(file.Open(target_));
    std::fputs("half a new", file.file());
    std::fflush(file.file());
    EXPECT_EQ(Read(target_), "old contents\n");
  }
  EXPECT_EQ(Read(target_), "old contents\n");
  EXPECT_EQ(Entries(), 1u);

  ReplacingFile discarded;
  ASSERT_TRUE(discarded.Open(target_));
  std::fputs("given up", discarded.file());
  discarded.Discard();
  EXPECT_EQ(Read(target_), "old contents\n");
  EXPECT_EQ(Entries(), 1u);

  ReplacingFile file;
  ASSERT_TRUE(file.Open(target_));
  std::fputs("new contents\n", file.file());
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(Read(target_), "new contents\n");
  EXPECT_EQ(Entries(), 1u);
  struct stat after {};
  ASSERT_EQ(stat(target_.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
}

// A link keeps being a link: the file it names gets the new contents.
TEST_F(ReplacingFileTest, LinkedTargetReplacesTheFileItNames) {
  const std::string real = dir_ + "/real.csv";
  std::ofstream(real) << "old";
  fs::create_symlink(real, target_);
  ReplacingFile file;
  ASSERT_TRUE(file.Open(target_));
  std::fputs("new", file.file());
  ASSERT_TRUE(file.Commit());
  EXPECT_TRUE(fs::is_symlink(target_));
  EXPECT_EQ(Read(real), "new");
}

// A link to a file that does not exist yet is followed as a plain open follows it: the
// file is made where the link points, or the open fails where it cannot be.
TEST_F(ReplacingFileTest, DanglingLinkIsFollowedNeverReplaced) {
  fs::create_symlink("made.csv", target_);
  ReplacingFile file;
  ASSERT_TRUE(file.Open(target_));
  std::fputs("new", file.file());
  ASSERT_TRUE(file.Commit());
  EXPECT_TRUE(fs::is_symlink(target_));
  EXPECT_EQ(Read(dir_ + "/made.csv"), "new");

  const std::string nowhere = dir_ + "/nowhere.csv";
  fs::create_symlink("missing/out.csv", nowhere);
  EXPECT_FALSE(file.Open(nowhere));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(fs::is_symlink(nowhere));
}

TEST_F(ReplacingFileTest, NonRegularTargetIsWrittenDirectly) {
  ReplacingFile file;
  ASSERT_TRUE(file.Open("/dev/null"));
  std::fputs("discarded", file.file());
  EXPECT_TRUE(file.Commit());
}

TEST_F(ReplacingFileTest, MissingDirectoryFailsWithItsReason) {
  ReplacingFile file;
  errno = 0;
  EXPECT_FALSE(file.Open(dir_ + "/missing/out.csv"));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(file.Commit());
}

}  // namespace replacing_file_test

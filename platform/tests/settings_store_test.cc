// Tests of the file-backed settings store.
#include "kvplatform/settings_store.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace settings_store_test {

using kv::platform::ReadSetting;
using kv::platform::RemoveSetting;
using kv::platform::SettingsLookup;
using kv::platform::SettingsWrite;
using kv::platform::WriteSetting;

// Exercises reading, writing, listing and removing settings kept as NAME=value lines in one text
// file. Each test gets its own directory, and KORVANE_REGISTRY names the store inside it; the file
// itself does not exist until a test writes it. WriteStore and ReadStore bypass the library, so
// tests can compare exact bytes, and DirectoryEntries reveals temporary files left behind.
class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/kvstoreXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    store_ = dir_ + "/registry";
    setenv("KORVANE_REGISTRY", store_.c_str(), 1);
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so the files go first. unlink also takes the FIFO one
    // test makes, but would not remove a subdirectory.
    for (const std::string& name : DirectoryEntries()) unlink((dir_ + "/" + name).c_str());
    rmdir(dir_.c_str());
  }
  // Writes the text unchanged, without adding a final newline, so a test can set up an
  // unterminated last line.
  void WriteStore(const std::string& text) { std::ofstream(store_, std::ios::trunc) << text; }
  std::string ReadStore() {
    std::ifstream in(store_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  std::vector<std::string> DirectoryEntries() {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir_.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      closedir(d);
    }
    return names;
  }

  std::string dir_;
  std::string store_;
};

TEST_F(SettingsStoreTest, PathComesFromEnvironmentElseDefault) {
  EXPECT_EQ(kv::platform::SettingsStorePath(), store_);
  // An empty variable counts as unset and gives the default path.
  setenv("KORVANE_REGISTRY", "", 1);
  EXPECT_EQ(kv::platform::SettingsStorePath(), "/etc/korvane/registry");
  unsetenv("KORVANE_REGISTRY");
  EXPECT_EQ(kv::platform::SettingsStorePath(), "/etc/korvane/registry");
}

TEST_F(SettingsStoreTest, UnreadableStoresReportTheirErrno) {
  auto read = ReadSetting("X");
  EXPECT_EQ(read.lookup, SettingsLookup::kCannotOpen);
  EXPECT_EQ(read.error, ENOENT);
  // Writing does not create a missing store; it fails with the same ENOENT as reading.
  auto write = WriteSetting("X", "1");
  EXPECT_EQ(write.outcome, SettingsWrite::kCannotOpen);
  EXPECT_EQ(write.error, ENOENT);
  EXPECT_TRUE(DirectoryEntries().empty()) << "a failed write leaves nothing behind";

  setenv("KORVANE_REGISTRY", dir_.c_str(), 1);  // a directory is no store
  EXPECT_EQ(ReadSetting("X").lookup, SettingsLookup::kCannotOpen);
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  setenv("KORVANE_REGISTRY", fifo.c_str(), 1);  // nor is a FIFO, and reading it must not block
  EXPECT_EQ(ReadSetting("X").lookup, SettingsLookup::kCannotOpen);

  // One byte over the limit is enough for EFBIG, though the content is a single comment line.
  std::ofstream(store_) << std::string(kv::platform::kSettingsStoreMaxBytes + 1, '#');
  setenv("KORVANE_REGISTRY", store_.c_str(), 1);
  read = ReadSetting("X");
  EXPECT_EQ(read.lookup, SettingsLookup::kCannotOpen);
  EXPECT_EQ(read.error, EFBIG);
}

TEST_F(SettingsStoreTest, RewriteIsAtomicAndKeepsMode) {
  // "Name" matches both NAME and name. The first line is replaced where it stands and takes the
  // caller's spelling, the later duplicate is dropped, and the unterminated last line gains its
  // newline.
  WriteStore("# header\nNAME=old\nname=duplicate\nlast-line-without-end=1");
  chmod(store_.c_str(), 0640);
  auto write = WriteSetting("Name", "new");
  ASSERT_EQ(write.outcome, SettingsWrite::kDone);
  EXPECT_EQ(ReadStore(), "# header\nName=new\nlast-line-without-end=1\n");
  struct stat info;
  ASSERT_EQ(stat(store_.c_str(), &info), 0);
  // The mode set above must survive the rewrite.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"registry"}) << "no temporary file is left";

  // Removal ignores case as well. An absent name is reported as kMissing and leaves the file as it
  // was.
  EXPECT_EQ(RemoveSetting("LAST-LINE-WITHOUT-END").outcome, SettingsWrite::kDone);
  EXPECT_EQ(RemoveSetting("absent").outcome, SettingsWrite::kMissing);
  EXPECT_EQ(ReadStore(), "# header\nName=new\n");
}

TEST_F(SettingsStoreTest, RefusesNamesAndValuesThatForgeLines) {
  WriteStore("A=1\n");
  // Each pair would change how the file reads back. For example, the value "v\nB=2" would add a
  // second setting B, and the name "#A" would become a comment.
  const std::pair<const char*, const char*> refused[] = {
      {"", "v"}, {"#A", "v"}, {"A=B", "v"}, {"A\nB", "v"}, {" A", "v"}, {"A", "v\nB=2"}, {"A", "v\r"}};
  for (const auto& [name, value] : refused) {
    EXPECT_EQ(WriteSetting(name, value).outcome, SettingsWrite::kInvalid) << name << "=" << value;
  }
  EXPECT_EQ(ReadStore(), "A=1\n");
}

TEST_F(SettingsStoreTest, PrefixListingAndRemovalIgnoreCaseAndKeepOtherLines) {
  WriteStore("# keep\nHKCR\\A=1\nhkcr\\a\\B|v=2\nHKCR\\A=dup\nHKCRX=3\nOTHER=4\n");
  // The prefix matches HKCR\A and hkcr\a\B|v. The repeated HKCR\A is listed once with its first
  // value, 1, and HKCRX does not match because X stands where the backslash should.
  auto list = kv::platform::ListSettings("hkcr\\a");
  ASSERT_EQ(list.lookup, SettingsLookup::kFound);
  const std::vector<std::pair<std::string, std::string>> expected = {{"HKCR\\A", "1"}, {"hkcr\\a\\B|v", "2"}};
  EXPECT_EQ(list.entries, expected) << "file order, first line of a repeated name";
  EXPECT_EQ(kv::platform::ListSettings("nothing").lookup, SettingsLookup::kMissing);

  // Every name starts with the empty prefix, so it is refused rather than clearing the store.
  EXPECT_EQ(kv::platform::RemoveSettingsWithPrefix("").outcome, SettingsWrite::kInvalid);
  // The trailing backslash spares HKCRX. All three matching lines go, including the duplicate that
  // the listing left out.
  EXPECT_EQ(kv::platform::RemoveSettingsWithPrefix("HKCR\\").outcome, SettingsWrite::kDone);
  EXPECT_EQ(ReadStore(), "# keep\nHKCRX=3\nOTHER=4\n");
  EXPECT_EQ(kv::platform::RemoveSettingsWithPrefix("HKCR\\").outcome, SettingsWrite::kMissing);

  // A store that cannot be opened is told apart from one without a match, which gives kMissing.
  setenv("KORVANE_REGISTRY", (dir_ + "/absent").c_str(), 1);
  EXPECT_EQ(kv::platform::ListSettings("H").lookup, SettingsLookup::kCannotOpen);
  EXPECT_EQ(kv::platform::RemoveSettingsWithPrefix("H").outcome, SettingsWrite::kCannotOpen);
}

// Eight threads rewrite the same file ten times, each under its own name. If two rewrites
// overlapped, the later could put back an old copy and lose the other's line, so each name must
// end with its last value, 9.
TEST_F(SettingsStoreTest, ConcurrentWritersLoseNoUpdate) {
  WriteStore("");
  constexpr int kWriters = 8;
  constexpr int kRounds = 10;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([w] {
      for (int r = 0; r < kRounds; ++r) {
        WriteSetting("W" + std::to_string(w), std::to_string(r));
      }
    });
  }
  for (auto& t : writers) t.join();
  for (int w = 0; w < kWriters; ++w) {
    // Looks up the lower-case form of the name that was written, so this relies on reads ignoring
    // case.
    auto read = ReadSetting("w" + std::to_string(w));
    ASSERT_EQ(read.lookup, SettingsLookup::kFound) << w;
    EXPECT_EQ(read.value, std::to_string(kRounds - 1));
  }
}

}  // namespace settings_store_test

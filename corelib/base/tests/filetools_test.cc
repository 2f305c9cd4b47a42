// File tools: name rules, path builders, file operations that must never
// replace an existing file, whole-file reads, back-ups and directory scans.
#include "kvbase/filetools.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace filetools_test {

// Exercises the file tools against real files in a temporary directory, and the pure name
// functions against tables of input and expected output. The fixture creates that directory for
// each test, offers helpers to write, read and probe files in it, and records the working
// directory so that its teardown can tell whether a tool changed it. Most tests arrange files,
// call one tool, then check both the status and what is left on disk. Refused calls are followed
// by checks that existing data survived.
std::string Cwd() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

class FileToolsTest : public ::testing::Test {
 protected:
  // The working directory is recorded before the test body runs, as the reference for the
  // comparison in TearDown.
  void SetUp() override {
    char pattern[] = "/tmp/kvft_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    cwd_ = Cwd();
  }
  void TearDown() override {
    // None of the file tools may move the process to another directory.
    EXPECT_EQ(Cwd(), cwd_);
    std::string command = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Replaces earlier content. Binary mode keeps zero bytes and line ends as given, and the stream
  // closes on return, so the tool under test sees the complete file.
  void Write(const std::string& name, const std::string& content) const {
    std::ofstream out(Path(name), std::ios::binary);
    out << content;
  }

  // A missing file reads as an empty string, just like an empty one. Tests for which the
  // difference matters use Exists.
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  bool Exists(const std::string& name) const { return access(Path(name).c_str(), F_OK) == 0; }

  std::string dir_;
  std::string cwd_;
};

// The parts are split at the last dot. Code 1 is an empty name or a leading dot, 2 a base name
// above 260, 3 an extension above 258, 4 both. Code 5 is a total above 260 with each part within
// its own limit, as with 200 + 1 + 100 = 301. A name of 259 dots after the "a" passes, because its
// extension is empty and its total is exactly 260.
TEST(FileNamesTest, ValidName) {
  const std::string base261(261, 'a');
  const struct {
    std::string name;
    int valid, code;
  } cases[] = {
      {"report.txt", 1, 0},
      {"/var/korvane/log/kvs.log", 1, 0},
      {".profile", 0, 1},
      {"", 0, 1},
      {base261, 0, 2},
      {"a." + std::string(259, 'x'), 0, 3},
      {base261 + "." + std::string(259, 'x'), 0, 4},
      {std::string(200, 'a') + "." + std::string(100, 'x'), 0, 5},
      {std::string(260, 'a'), 1, 0},
      {"a" + std::string(259, '.'), 1, 0},
  };
  for (const auto& c : cases) {
    // The preset -1 is no valid code, so the 0 expected for a good name proves that the function
    // stored it.
    int code = -1;
    EXPECT_EQ(ft_validname(c.name.c_str(), &code), c.valid) << c.name.size();
    EXPECT_EQ(code, c.code) << c.name.size();
  }
  // A null name is simply invalid, and the code pointer may be null as well.
  EXPECT_EQ(ft_validname(nullptr, nullptr), 0);
}

// Name and extension are joined by exactly one dot, whether either, both or neither brings it
// along. Only the dot at the joint counts: the one inside "archive.tar" stays. A null extension
// leaves the name as it is.
TEST(FileNamesTest, BuildFileName) {
  const std::string long_extension(300, 'e');
  const struct {
    const char* name;
    const char* extension;
    std::string expected;
  } cases[] = {
      {"report.", ".txt", "report.txt"},
      {"report", "txt", "report.txt"},
      {"report", ".txt", "report.txt"},
      {"report.", "txt", "report.txt"},
      {"report", nullptr, "report"},
      {"archive.tar", "gz", "archive.tar.gz"},
      // The extension is cut to 258, the name to what is left of 260.
      {"report", long_extension.c_str(), "r." + std::string(258, 'e')},
  };
  for (const auto& c : cases) {
    // One byte more than the longest name, for the terminator.
    char destination[FT_NAME_MAX + 1];
    ASSERT_EQ(ft_buildfilename(c.name, c.extension, destination), STS_SS_NORMAL) << c.name;
    EXPECT_EQ(std::string(destination), c.expected);
  }
  char destination[FT_NAME_MAX + 1];
  const std::string long_name(300, 'n');
  ASSERT_EQ(ft_buildfilename(long_name.c_str(), "cfg", destination), STS_SS_NORMAL);
  // 260 less the dot and the three letters of "cfg" leaves 256 characters of the name.
  EXPECT_EQ(std::string(destination), std::string(256, 'n') + ".cfg");
  // An overlong name is shortened, but an absent one is an error: there is nothing to build from.
  EXPECT_EQ(ft_buildfilename("", "txt", destination), STS_SS_ABORT);
  EXPECT_EQ(ft_buildfilename(nullptr, "txt", destination), STS_SS_ABORT);
}

// Each joint gets exactly one slash, whether the parts bring their own or not. A null or empty
// root means that the path starts at "/", and an empty directory adds no second slash.
TEST(FileNamesTest, BuildCompleteName) {
  const struct {
    const char *root, *directory, *file;
    const char* expected;
  } cases[] = {
      {nullptr, "data", "a.cfg", "/data/a.cfg"},
      {nullptr, "/data/", "a.cfg", "/data/a.cfg"},
      {"/srv", "data", "a.cfg", "/srv/data/a.cfg"},
      {"/srv/", "/data", "a.cfg", "/srv/data/a.cfg"},
      {"", "", "a.cfg", "/a.cfg"},
  };
  for (const auto& c : cases) {
    char destination[FT_PATH_BUF];
    ASSERT_EQ(ft_buildcompletename(c.root, c.directory, c.file, destination), STS_SS_NORMAL) << c.expected;
    EXPECT_STREQ(destination, c.expected);
  }
  char destination[FT_PATH_BUF];
  // The file part must itself be a valid name, so a leading dot and an empty string are refused.
  EXPECT_EQ(ft_buildcompletename(nullptr, "data", ".hidden", destination), STS_SS_BADPARAM);
  EXPECT_EQ(ft_buildcompletename(nullptr, "data", "", destination), STS_SS_BADPARAM);
  // A directory as long as the whole buffer leaves no room for the file name, and the path is
  // refused instead of being cut.
  const std::string deep(FT_PATH_BUF, 'd');
  EXPECT_EQ(ft_buildcompletename(nullptr, deep.c_str(), "a.cfg", destination), STS_SS_BADPARAM);
}

// The three getters share a signature, so one table drives them all. Paths split at the last
// slash, which stays with the directory part, and extensions start at the last dot and include it.
// When the wanted part is empty the status is ABORT.
TEST(FileNamesTest, PathParts) {
  using Getter = KvStatus (*)(const char*, char*);
  const struct {
    Getter get;
    const char* path;
    const char* expected;  // null: ABORT
  } cases[] = {
      {ft_getfilename, "/var/log/kvs.log", "kvs.log"},
      {ft_getfilename, "kvs.log", "kvs.log"},
      {ft_getfilename, "/var/log/", nullptr},
      {ft_getfilename, "", nullptr},
      {ft_getpathname, "/var/log/kvs.log", "/var/log/"},
      {ft_getpathname, "/kvs.log", "/"},
      {ft_getpathname, "kvs.log", nullptr},
      {ft_getfilextension, "/var/log/kvs.log", ".log"},
      {ft_getfilextension, "archive.tar.gz", ".gz"},
      {ft_getfilextension, "/var/log/kvs", nullptr},
  };
  for (const auto& c : cases) {
    // The preset text matches no expected result, so a getter that reports success without writing
    // is caught.
    char destination[64] = "unchanged";
    const KvStatus status = c.get(c.path, destination);
    if (c.expected == nullptr) {
      EXPECT_EQ(status, STS_SS_ABORT) << c.path;
    } else {
      EXPECT_EQ(status, STS_SS_NORMAL) << c.path;
      EXPECT_STREQ(destination, c.expected);
    }
  }
}

TEST_F(FileToolsTest, ExistenceAndInformation) {
  Write("data.bin", "12345");
  // Set explicitly because the mode of a newly created file depends on the umask.
  ASSERT_EQ(chmod(Path("data.bin").c_str(), 0640), 0);
  EXPECT_EQ(ft_filexists(Path("data.bin").c_str()), 1);
  EXPECT_EQ(ft_filexists(Path("missing").c_str()), 0);
  EXPECT_EQ(ft_isadirectory(dir_.c_str()), 1);
  EXPECT_EQ(ft_isadirectory(Path("data.bin").c_str()), 0);
  EXPECT_EQ(ft_isadirectory(Path("missing").c_str()), 0);

  ft_fileinfo info;
  ASSERT_EQ(ft_getfileinfo(Path("data.bin").c_str(), &info), STS_SS_NORMAL);
  // 0x8000 is the regular-file type from the st_mode bits. The directory below gives 0x4000.
  EXPECT_EQ(info.kind, 0x8000u);
  // 0600 octal is 0x180. The group read bit of 0640 is not reported.
  EXPECT_EQ(info.permissions, 0x180u);  // owner read and write of 0640
  EXPECT_EQ(info.size, 5u);
  EXPECT_EQ(info.links, 1u);
  EXPECT_EQ(info.user, geteuid());
  EXPECT_EQ(info.name_limit, 2047u);
  // Times are local timestamps of about now.
  const kvs_timestamp now = kvs_localtime_get();
  EXPECT_LE(info.modified.minutes, now.minutes);
  // The file was written moments ago, so its time may not lie after now and may trail it by five
  // minutes at most, which leaves slack for a slow run.
  EXPECT_GE(info.modified.minutes + 5, now.minutes);
  // The second field counts within the minute, so it stays below 60 million microseconds.
  EXPECT_LT(info.modified.microseconds, 60000000u);

  ASSERT_EQ(ft_getfileinfo(dir_.c_str(), &info), STS_SS_NORMAL);
  EXPECT_EQ(info.kind, 0x4000u);
  EXPECT_EQ(ft_getfileinfo(Path("missing").c_str(), &info), STS_SS_ABORT);
  // The cause of the failure is still in errno after the call, so a caller can tell a missing file
  // from other errors.
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileToolsTest, ChmodAndDelete) {
  Write("f", "x");
  EXPECT_EQ(ft_chmod(Path("f").c_str(), 0600), STS_SS_NORMAL);
  struct stat st;
  ASSERT_EQ(stat(Path("f").c_str(), &st), 0);
  // The mask removes the file type bits, which st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ft_chmod(Path("missing").c_str(), 0600), STS_SS_BADPARAM);

  EXPECT_EQ(ft_deletefile(Path("f").c_str()), STS_SS_NORMAL);
  EXPECT_FALSE(Exists("f"));
  // Deleting a file that is already gone counts as a bad parameter, while a directory, which
  // exists but is no deletable file, gives ABORT.
  EXPECT_EQ(ft_deletefile(Path("f").c_str()), STS_SS_BADPARAM);
  mkdir(Path("sub").c_str(), 0700);
  EXPECT_EQ(ft_deletefile(Path("sub").c_str()), STS_SS_ABORT);
}

TEST_F(FileToolsTest, RenameNeverReplacesATarget) {
  Write("from", "new");
  Write("to", "old");
  // Source and target are both checked afterwards: a refused rename must leave the two files as
  // they were.
  EXPECT_EQ(ft_renamefile(Path("from").c_str(), Path("to").c_str()), STS_SS_BADPARAM);
  EXPECT_EQ(Read("to"), "old");
  EXPECT_EQ(Read("from"), "new");
  // The name alone has the maximum length, so with the directory in front the path is over the
  // limit.
  const std::string too_long = Path(std::string(FT_NAME_MAX, 'n'));
  EXPECT_EQ(ft_renamefile(Path("from").c_str(), too_long.c_str()), STS_SS_BADPARAM);
  EXPECT_EQ(ft_renamefile(Path("from").c_str(), ".hidden"), STS_SS_BADPARAM);

  EXPECT_EQ(ft_renamefile(Path("from").c_str(), Path("moved").c_str()), STS_SS_NORMAL);
  EXPECT_EQ(Read("moved"), "new");
  EXPECT_FALSE(Exists("from"));
  // The source was moved away just above. An unsuitable target gives BADPARAM, a rename that
  // cannot be carried out gives ABORT.
  EXPECT_EQ(ft_renamefile(Path("from").c_str(), Path("again").c_str()), STS_SS_ABORT);
}

TEST_F(FileToolsTest, CopyMakesAnExactNewFile) {
  std::string content;
  // Multiplying by 7 passes through all 256 byte values, zero and line ends included, so a copy
  // that treats the data as text would differ.
  for (int i = 0; i < 1500; ++i) content += static_cast<char>(i * 7);
  Write("source", content);
  ASSERT_EQ(ft_copyfile(Path("source").c_str(), Path("copy").c_str(), O_RDONLY, 0640), STS_SS_NORMAL);
  EXPECT_EQ(Read("copy"), content);
  struct stat st;
  ASSERT_EQ(stat(Path("copy").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(FileToolsTest, CopyRefusesAndLeavesNothingBehind) {
  Write("source", "data");
  Write("existing", "keep");
  // An existing target is refused before its content is touched.
  EXPECT_EQ(ft_copyfile(Path("source").c_str(), Path("existing").c_str(), O_RDONLY, 0600), STS_SS_BADPARAM);
  EXPECT_EQ(Read("existing"), "keep");
  const std::string too_long = Path(std::string(FT_NAME_MAX, 'n'));
  EXPECT_EQ(ft_copyfile(Path("source").c_str(), too_long.c_str(), O_RDONLY, 0600), STS_SS_BADPARAM);

  EXPECT_EQ(ft_copyfile(Path("missing").c_str(), Path("t1").c_str(), O_RDONLY, 0600), STS_SS_ABORT);
  // A failed copy may not leave an empty target, because the rule against replacing files would
  // then block every later attempt.
  EXPECT_FALSE(Exists("t1"));
  // A directory opens but cannot be read: the half-made target goes again.
  EXPECT_EQ(ft_copyfile(dir_.c_str(), Path("t2").c_str(), O_RDONLY, 0600), STS_SS_ABORT);
  EXPECT_FALSE(Exists("t2"));
  // And a retry can then succeed.
  EXPECT_EQ(ft_copyfile(Path("source").c_str(), Path("t2").c_str(), O_RDONLY, 0600), STS_SS_NORMAL);
}

// The texts are std::string because several contain zero bytes, at which a C string would end.
struct ReadCase {
  const char* label;
  std::string content;
  int mode;
  std::string expected;
};

// Mode 0 returns the bytes unchanged. Mode 1 ends each line with a zero byte in place of "\n" or
// "\r\n", and a last line without a line end gets one too. "a\nbc" therefore becomes a, 0, b, c,
// 0: five bytes. Lines are taken in pieces of at most 1023 characters, so 2000 characters come
// back as 1023 and 977, each with its own zero byte.
TEST_F(FileToolsTest, ReadWholeFile) {
  const std::string long_line(2000, 'L');
  // Explicit lengths are given wherever a literal holds a zero byte, since construction from the
  // bare literal would stop there.
  const ReadCase cases[] = {
      {"raw", std::string("a\nb\0c", 5), 0, std::string("a\nb\0c", 5)},
      {"empty raw", "", 0, ""},
      {"two lines", "a\nbc\n", 1, std::string("a\0bc\0", 5)},
      {"no final line end", "a\nbc", 1, std::string("a\0bc\0", 5)},
      {"crlf", "a\r\nbc\r\n", 1, std::string("a\0bc\0", 5)},
      {"empty line", "a\n\nb\n", 1, std::string("a\0\0b\0", 5)},
      {"long line in pieces", long_line + "\nz\n", 1,
       std::string(1023, 'L') + '\0' + std::string(977, 'L') + '\0' + "z" + '\0'},
  };
  for (const ReadCase& c : cases) {
    Write("f", c.content);
    char* buffer = nullptr;
    // The preset 99 makes sure that the empty file really sets the length to 0.
    size_t length = 99;
    ASSERT_EQ(ft_readfile(Path("f").c_str(), c.mode, &buffer, &length), STS_SS_NORMAL) << c.label;
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::string(buffer, length), c.expected) << c.label;
    EXPECT_EQ(buffer[length], '\0') << c.label;  // raw reads end with a zero byte too
    // The buffer is allocated for the caller, who releases it with free, for an empty file too.
    std::free(buffer);
  }
}

TEST_F(FileToolsTest, ReadWholeFileFailures) {
  Write("f", "x");
  // A non-null start value proves that the refused call clears the pointer. A caller can then free
  // it after a failure without harm.
  char* buffer = reinterpret_cast<char*>(1);
  size_t length = 0;
  EXPECT_EQ(ft_readfile(Path("f").c_str(), 2, &buffer, &length), STS_SS_BADPARAM);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(ft_readfile(Path("missing").c_str(), 0, &buffer, &length), STS_SS_ABORT);
  EXPECT_EQ(buffer, nullptr);
  // A directory can be opened but not read, so this failure comes later than that of the missing
  // file.
  EXPECT_EQ(ft_readfile(dir_.c_str(), 1, &buffer, &length), STS_SS_ABORT);
  EXPECT_EQ(buffer, nullptr);
}

// Mode 0 replaces the content and mode 1 appends to it. Other modes are refused.
TEST_F(FileToolsTest, SaveFile) {
  ASSERT_EQ(ft_savefile(Path("s").c_str(), 0, "hello", 5), STS_SS_NORMAL);
  struct stat st;
  ASSERT_EQ(stat(Path("s").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);  // owner only
  EXPECT_EQ(ft_savefile(Path("s").c_str(), 1, " world", 6), STS_SS_NORMAL);
  EXPECT_EQ(Read("s"), "hello world");
  EXPECT_EQ(ft_savefile(Path("s").c_str(), 0, "new", 3), STS_SS_NORMAL);
  // The shorter text must stand alone: without truncation the tail of "hello world" would remain.
  EXPECT_EQ(Read("s"), "new");
  EXPECT_EQ(ft_savefile(Path("s").c_str(), 2, "x", 1), STS_SS_BADPARAM);
  EXPECT_EQ(ft_savefile(".bad", 0, "x", 1), STS_SS_BADPARAM);
  // A missing parent directory is not created, so the call fails.
  EXPECT_EQ(ft_savefile(Path("nodir/s").c_str(), 0, "x", 1), STS_SS_ABORT);
}

// Each back-up moves up one number, then the file itself becomes _1. The moves must run from the
// highest number down, or one back-up would land on the next before that had moved.
TEST_F(FileToolsTest, NewVersionsShiftsBackups) {
  Write("log", "current");
  Write("log_1", "first");
  Write("log_5", "fifth");
  ASSERT_EQ(ft_newversions(Path("log").c_str(), 5), STS_SS_NORMAL);
  EXPECT_FALSE(Exists("log"));
  EXPECT_EQ(Read("log_1"), "current");
  EXPECT_EQ(Read("log_2"), "first");
  // Gaps are allowed: there was no _2 to move here, so _3 stays absent.
  EXPECT_FALSE(Exists("log_3"));
  EXPECT_FALSE(Exists("log_5"));  // the oldest is gone, not moved on

  // Twelve back-ups: two-digit numbers sort after their turn like the rest.
  for (int i = 0; i < 12; ++i) {
    Write("app", "v" + std::to_string(i));
    ASSERT_EQ(ft_newversions(Path("app").c_str(), 12), STS_SS_NORMAL);
  }
  // After twelve rounds version k sits at number 12 - k: v11 at 1, v2 at 10 and v0 at 12.
  EXPECT_EQ(Read("app_1"), "v11");
  EXPECT_EQ(Read("app_10"), "v2");
  EXPECT_EQ(Read("app_12"), "v0");

  Write("zero", "z");
  // With no back-ups to keep, the call amounts to deleting the file.
  ASSERT_EQ(ft_newversions(Path("zero").c_str(), 0), STS_SS_NORMAL);
  EXPECT_FALSE(Exists("zero"));
}

TEST_F(FileToolsTest, NewVersionsRefusesInvalidBackupNames) {
  // A path of 259 characters: its back-up "_1" would exceed 260.
  const std::string name(259 - dir_.size() - 1, 'n');
  // The subtraction above takes off the directory and one slash, so this confirms that the path is
  // exactly one character too long once "_1" makes it 261.
  ASSERT_EQ(Path(name).size(), 259u);
  Write(name, "keep");
  EXPECT_EQ(ft_newversions(Path(name).c_str(), 3), STS_SS_BADPARAM);
  // The names are judged before anything is moved, so the file is still in its place.
  EXPECT_EQ(Read(name), "keep");
}

TEST_F(FileToolsTest, ChunkedAccess) {
  int handle = -1;
  ASSERT_EQ(ft_open_file(Path("c").c_str(), O_RDWR, FT_CREATE_NEW, 0, &handle), STS_SS_NORMAL);
  size_t count = 0;
  // Writing at offset 100 of an empty file leaves a gap before it that reads as zeros, and the
  // file ends at 104.
  ASSERT_EQ(ft_write_file_datachunk(handle, 100, 4, "abcd", &count), STS_SS_NORMAL);
  EXPECT_EQ(count, 4u);
  char buffer[16] = {};
  // Starting at 98, two gap bytes and the four letters remain before the end, so 6 of the 16
  // requested bytes arrive. A short read is still a success.
  ASSERT_EQ(ft_read_file_datachunk(handle, 98, sizeof buffer, buffer, &count), STS_SS_NORMAL);
  EXPECT_EQ(count, 6u);  // stops at the end of the file
  EXPECT_EQ(std::string(buffer, 6), std::string("\0\0abcd", 6));
  EXPECT_EQ(ft_close_file(handle), 1);
  // The handle is already closed. Closing again returns 0, and the write-only case below relies on
  // this to detect a handle closed by the tool.
  EXPECT_EQ(ft_close_file(handle), 0);

  EXPECT_EQ(ft_open_file(Path("c").c_str(), O_RDWR, FT_CREATE_NEW, 0, &handle), STS_SS_ABORT);
  EXPECT_EQ(ft_open_file(Path("none").c_str(), O_RDONLY, FT_OPEN_EXISTING, 0, &handle), STS_SS_ABORT);
  // 9 is not one of the creation modes, so it is refused as a parameter and not tried as an open.
  EXPECT_EQ(ft_open_file(Path("c").c_str(), O_RDONLY, 9, 0, &handle), STS_SS_BADPARAM);
  ASSERT_EQ(ft_open_file(Path("c").c_str(), O_WRONLY, FT_TRUNCATE_EXISTING, 0, &handle), STS_SS_NORMAL);
  // Reading a write-only handle fails, and the handle is closed for the caller.
  EXPECT_EQ(ft_read_file_datachunk(handle, 0, 4, buffer, &count), STS_SS_ABORT);
  EXPECT_EQ(ft_close_file(handle), 0);
  // Truncation happened at the open, so the file stays empty although the read after it failed.
  EXPECT_EQ(Read("c"), "");
}

// Runs a complete search: init, one path per call until the status changes, then free. Directory
// order is not defined, so the result is sorted before it is compared. A failed init returns a
// marker text, as an empty list already means that nothing matched.
std::vector<std::string> ScanAll(const std::string& directory, const char* pattern) {
  ft_search search;
  std::vector<std::string> found;
  if (ft_search_init(directory.c_str(), pattern, &search) != STS_SS_NORMAL) return {"<init failed>"};
  char path[FT_PATH_BUF];
  while (ft_search_pattern(&search, path) == STS_SS_NORMAL) found.emplace_back(path);
  EXPECT_EQ(ft_search_free(&search), 1);
  std::sort(found.begin(), found.end());
  return found;
}

TEST_F(FileToolsTest, SearchReturnsEveryMatch) {
  mkdir(Path("cfg").c_str(), 0700);
  for (const char* name : {"x.cfg", "y.cfg", "z.txt", "x.cfg.bak"}) Write(std::string("cfg/") + name, "");
  const std::string cfg = Path("cfg");
  // The pattern is a regular expression applied to the entry name, not a shell wildcard. The end
  // anchor keeps x.cfg.bak out.
  EXPECT_EQ(ScanAll(cfg, "^.*\\.cfg$"), (std::vector<std::string>{cfg + "/x.cfg", cfg + "/y.cfg"}));
  // Unanchored patterns match anywhere in the name.
  EXPECT_EQ(ScanAll(cfg, "cfg"),
            (std::vector<std::string>{cfg + "/x.cfg", cfg + "/x.cfg.bak", cfg + "/y.cfg"}));
  // "." and ".." are entries like the others.
  EXPECT_EQ(ScanAll(cfg + "/", "^\\.+$"), (std::vector<std::string>{cfg + "/.", cfg + "/.."}));
  // No match is not a failure: init succeeds and the first call already reports the end.
  EXPECT_EQ(ScanAll(cfg, "^nothing$"), std::vector<std::string>{});
}

TEST_F(FileToolsTest, SearchFailures) {
  ft_search search;
  EXPECT_EQ(ft_search_init(Path("missing").c_str(), ".", &search), STS_SS_ABORT);
  // An unclosed group does not compile as a regular expression, so init fails before any entry is
  // read.
  EXPECT_EQ(ft_search_init(dir_.c_str(), "(", &search), STS_SS_ABORT);
  const std::string long_directory(FT_SEARCH_DIR_MAX, 'd');
  EXPECT_EQ(ft_search_init(long_directory.c_str(), ".", &search), STS_SS_ABORT);
}

TEST_F(FileToolsTest, SpaceAndSize) {
  uint64_t kilobytes = 0;
  ASSERT_EQ(ft_fs_freesize(dir_.c_str(), &kilobytes), STS_SS_NORMAL);
  EXPECT_GT(kilobytes, 0u);
  EXPECT_EQ(ft_fs_freesize(Path("missing").c_str(), &kilobytes), STS_SS_ABORT);

  Write("part", std::string(8192 + 100, 'p'));
  ASSERT_EQ(ft_part_size(Path("part").c_str(), &kilobytes), STS_SS_NORMAL);
  // 8292 bytes are 8 kilobytes and 100 bytes, and the incomplete kilobyte is dropped.
  EXPECT_EQ(kilobytes, 8u);
  EXPECT_EQ(ft_part_size(Path("missing").c_str(), &kilobytes), STS_SS_ABORT);
}

}  // namespace filetools_test

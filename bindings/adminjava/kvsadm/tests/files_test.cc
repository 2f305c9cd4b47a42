// The file routines on a temporary installation: file families, deletes, copies, and
// copying, removing and counting a database's files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "kvsadm/kvsadm.h"
#include "kvsadm_internal.h"
#include "live_server.h"

namespace {

namespace fs = std::filesystem;

// Runs the file routines against a throwaway installation under /tmp and checks both the returned
// statuses and what is left on disk. SetUp points the environment at the new directories and then
// drops the cached settings and open scans, which would otherwise carry over from one test to the
// next. The tests lay out small files, call one routine and look at the results, often with
// near-miss names that must stay untouched. The checks of status texts, database names and
// credentials need no files and run without the fixture.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/kvsadm-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    for (const char* sub : {"config", "log", "d1", "d2", "m2"}) fs::create_directory(home_ + "/" + sub);
    std::ofstream(home_ + "/registry").close();
    env_.Set("KORVANE_REGISTRY", home_ + "/registry");
    env_.Set("KORVANE_HOME", home_);
    env_.Set("KORVANE_CFG", home_ + "/config");
    env_.Set("KORVANE_LOG", home_ + "/log");
    env_.Set("KVSADM_DATA", home_);
    // Must follow the environment changes: directories found earlier are remembered, and the
    // routines would go on working in the previous test's home.
    kvsadm::ForgetDirectories();
    kvsadm_search_reset();
  }
  void TearDown() override {
    // Ends scans that a test left open before their directories are deleted.
    kvsadm_search_reset();
    fs::remove_all(home_);
  }

  // A configuration with two data-file entries, the second mirrored; the first entry's
  // directory names NAME, and a comment mentions it.
  void WriteConfig(const std::string& db) {
    fs::create_directory(home_ + "/NAMEd");
    // Only the configuration is written. The data files it names are left to each test, which
    // decides by Touch which of them exist.
    std::ofstream(Cfg(db)) << "# NAME of the database\nNAME: " << db << "\nPAGESIZ: 8\n"
                           << "PATH: $KVSADM_DATA/NAMEd 4M, " << home_ << "/d2 | " << home_ << "/m2 4M\n";
  }
  // The temporary stream closes at the end of the statement, so the file is complete on return. An
  // existing file is overwritten.
  void Touch(const std::string& path, const std::string& text = "x") { std::ofstream(path) << text; }
  std::string Cfg(const std::string& db) const { return home_ + "/config/" + db + ".cfg"; }
  std::string Log(const std::string& file) const { return home_ + "/log/" + file; }
  static bool Exists(const std::string& path) { return fs::exists(path); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string home_;
  kvtest::ScopedEnvironment env_;
};

TEST(AdmFacility, CodesAndTextsOfTheFacility) {
  const struct {
    KvStatus code;
    uint32_t value;
    const char* text;
  } cases[] = {
      {STS_ADM_CFGFILEEXIST, 0x85D800C, "ADM-F-CFGFILEEXIST, Configuration file already exists for database "},
      {STS_ADM_KVSMNOPIPE, 0x85D803C,
       "ADM-F-KVSMNOPIPE, Cannot communicate with Korvane Server Manager Service. Check that KVSM service is "
       "started"},
      {STS_ADM_DBNAMETOOLONG, 0x85D8054, "ADM-F-DBNAMETOOLONG, The database name should not exceed 12 characters"},
      {STS_ADM_NODATABASEDEL, 0x85D8074, "ADM-F-NODATABASEDEL, Database delete not completed"},
      {STS_ADM_WRITEFAIL, 0x85D80AC, "ADM-F-WRITEFAIL, Error when writing file"},
  };
  char text[KV_STS_MSG_SIZE];
  for (const auto& c : cases) {
    // The numbers are spelled out because comparing texts alone would not notice a renumbered
    // code.
    EXPECT_EQ(c.code, c.value);
    // The comparison is exact, including the blank at the end of the CFGFILEEXIST text.
    EXPECT_STREQ(kvsadm_status_text(c.code, text), c.text);
  }
  // Adding or removing a code of this facility means changing this count too.
  EXPECT_EQ(kvsadm_facility()->count, 21);
  // Codes of other facilities come from the core library's table.
  EXPECT_STREQ(kvsadm_status_text(STS_KVS_OPDENIED, text),
               "KVS-E-OPDENIED, Operation denied: Insufficient privileges or wrong password");
}

// Twelve characters pass and a thirteenth fails. A leading digit passes here, although
// kvsadm_copy_database refuses it for a new database. Slashes and dots must fail because the name
// becomes part of file paths.
TEST(AdmNames, DatabaseNamesAreLettersAndDigits) {
  const struct {
    const char* name;
    KvStatus expected;
  } cases[] = {{"demo", 1},
               {"A1b2C3d4E5f6", 1},
               {"1abc", 1},
               {"A1b2C3d4E5f6g", STS_ADM_DBNAMETOOLONG},
               {"", STS_ADM_INVDATABASENAME},
               {nullptr, STS_ADM_INVDATABASENAME},
               {"a/../../x", STS_ADM_INVDATABASENAME},
               {"a b", STS_ADM_INVDATABASENAME},
               {"a.b", STS_ADM_INVDATABASENAME}};
  for (const auto& c : cases) EXPECT_EQ(kvsadm_check_dbname(c.name), c.expected) << (c.name ? c.name : "null");
}

TEST_F(FilesTest, DirectoriesAndDefaults) {
  EXPECT_EQ(std::string(kvsadm_cfg_dir()), home_ + "/config");
  EXPECT_EQ(std::string(kvsadm_log_dir()), home_ + "/log");
  unsetenv("KORVANE_CFG");
  kvsadm::ForgetDirectories();
  // With the variable unset and the cache dropped there is no directory to report until
  // kvsadm_init_dirs sets it up, here as config under KORVANE_HOME.
  EXPECT_EQ(kvsadm_cfg_dir(), nullptr);
  EXPECT_EQ(kvsadm_init_dirs(), 1);
  EXPECT_EQ(std::string(kvsadm_cfg_dir()), home_ + "/config");
  char text[8];
  EXPECT_STREQ(kvsadm_access_text(1, text), "(R/W)");
  EXPECT_STREQ(kvsadm_access_text(0, text), "(R)");
}

TEST_F(FilesTest, DeleteSparesDevicesAndAcceptsMissingFiles) {
  EXPECT_EQ(kvsadm_delete_file("/dev/null"), 1u);
  EXPECT_TRUE(Exists("/dev/null"));
  // A file that is already missing counts as deleted, so a removal can be repeated without an
  // error.
  EXPECT_EQ(kvsadm_delete_file((home_ + "/none").c_str()), 1u);
  Touch(home_ + "/f");
  EXPECT_EQ(kvsadm_delete_file((home_ + "/f").c_str()), 1u);
  EXPECT_FALSE(Exists(home_ + "/f"));
}

TEST_F(FilesTest, RemoveConfigTriesOnceAndChecks) {
  Touch(Cfg("a"));
  EXPECT_EQ(kvsadm_remove_config("a"), 1u);
  EXPECT_FALSE(Exists(Cfg("a")));
  // A name that cannot be removed (a directory with content) fails at once.
  fs::create_directories(Cfg("b") + "/inside");
  EXPECT_EQ(kvsadm_remove_config("b"), STS_ADM_DELETEFAIL);
  // The failed removal left the name in place, and the existence check reports it even though it
  // is a directory.
  EXPECT_EQ(kvsadm_config_exists("b"), 1u);
  EXPECT_EQ(kvsadm_config_exists("c"), STS_ADM_NOFILE);
}

TEST_F(FilesTest, CopyFileOutcomes) {
  Touch(home_ + "/src", "data");
  EXPECT_EQ(kvsadm_copy_file((home_ + "/none").c_str(), (home_ + "/t").c_str()), STS_ADM_NOFILE);
  EXPECT_EQ(kvsadm_copy_file((home_ + "/src").c_str(), (home_ + "/t").c_str()), 1u);
  EXPECT_EQ(Read(home_ + "/t"), "data");
  // The mode must be exactly 0664. Under a common umask of 022 a plainly created file would end up
  // as 0644.
  EXPECT_EQ(fs::status(home_ + "/t").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write |
                fs::perms::others_read);
  // An existing target is refused, never overwritten; the rollback test further down builds on
  // this.
  EXPECT_EQ(kvsadm_copy_file((home_ + "/src").c_str(), (home_ + "/t").c_str()), STS_ADM_INVALCOPY);
  // When the two middle names differ, nothing is copied and the call still succeeds. Only the
  // second call, with equal names, makes the file u.
  EXPECT_EQ(kvsadm_copy_named_file(home_.c_str(), "src", "other", "u"), 1u);
  EXPECT_FALSE(Exists(home_ + "/u"));
  EXPECT_EQ(kvsadm_copy_named_file(home_.c_str(), "src", "src", "u"), 1u);
  EXPECT_EQ(Read(home_ + "/u"), "data");
}

TEST_F(FilesTest, FamiliesMatchWholeNamesOfTheirDatabase) {
  // The near misses each test one part of the match: ab.log its start, bxlog the literal dot, and
  // b.logger that anything may follow b.log.
  for (const char* file : {"b.log", "b.log.1", "ab.log", "b.bjl", "ab.bjl", "bxlog", "b.logger"}) Touch(Log(file));
  std::set<std::string> logs;
  char path[KVSADM_PATH_SIZE];
  while (kvsadm_log_file_next("b", path) != nullptr) logs.insert(fs::path(path).filename());
  EXPECT_EQ(logs, (std::set<std::string>{"b.log", "b.log.1", "b.logger"}));
  std::set<std::string> journals;
  while (kvsadm_journal_file_next("b", path) != nullptr) journals.insert(fs::path(path).filename());
  EXPECT_EQ(journals, std::set<std::string>{"b.bjl"});
  // A backup name needs two numbers and must end in .bak, so b_1.bak and b_1_2.bak.old both fall
  // out.
  for (const char* file : {"b_1_2.bak", "b_1.bak", "ab_1_2.bak", "b_1_2.bak.old"}) Touch(home_ + "/d1/" + file);
  std::set<std::string> backups;
  while (kvsadm_backup_file_next((home_ + "/d1").c_str(), "b", path) != nullptr) backups.insert(fs::path(path).filename());
  EXPECT_EQ(backups, std::set<std::string>{"b_1_2.bak"});
}

TEST_F(FilesTest, ScanOfAnotherDatabaseStartsOver) {
  for (const char* file : {"d.log", "d.log.1", "d.log.2", "e.log"}) Touch(Log(file));
  char path[KVSADM_PATH_SIZE];
  ASSERT_NE(kvsadm_log_file_next("d", path), nullptr);  // left open with files to go
  // The log family has one scan, whose place is kept between calls. Asking for another database
  // must drop the files of d still waiting, or the next path would be one of them.
  ASSERT_NE(kvsadm_log_file_next("e", path), nullptr);
  EXPECT_EQ(fs::path(path).filename(), "e.log");
  // The null result ends the scan, so the following call for d starts again from its first file.
  EXPECT_EQ(kvsadm_log_file_next("e", path), nullptr);
  // A removal after an abandoned scan removes its own database's files only.
  ASSERT_NE(kvsadm_log_file_next("d", path), nullptr);
  Touch(Cfg("e"), "NAME: e\nPAGESIZ: 8\nPATH: " + home_ + "/d1 4M\n");
  Touch(Log("e.log"));
  EXPECT_EQ(kvsadm_remove_database("e"), 1u);
  // Had the removal gone on with the open scan of d, these files would have been deleted in place
  // of those of e.
  EXPECT_TRUE(Exists(Log("d.log")) && Exists(Log("d.log.1")) && Exists(Log("d.log.2")));
  EXPECT_FALSE(Exists(Log("e.log")));
}

TEST_F(FilesTest, CopyDatabaseRefusals) {
  WriteConfig("src");
  WriteConfig("dst");
  const struct {
    const char* from;
    const char* to;
    KvStatus expected;
  } cases[] = {
      {"src", "abcdefghijklm", 0x85D8054},  // 13 characters
      {"src", "1abc", 0x85D805C},           // a leading digit
      {"src", "dst", 0x85D806C},            // an existing database
      {"src", "a/../../x", STS_ADM_INVDATABASENAME},
      {"none", "new", STS_ADM_NODATABASECOPY},
      {"../src", "new", STS_ADM_NODATABASECOPY},
  };
  // Faults in the new name have their own statuses, while a missing or malformed source name gives
  // STS_ADM_NODATABASECOPY.
  for (const auto& c : cases) EXPECT_EQ(kvsadm_copy_database(c.from, c.to), c.expected) << c.to;
  EXPECT_FALSE(Exists(Cfg("new")));
}

TEST_F(FilesTest, CopyDatabaseCopiesWhatExistsAndRenamesOnlyTheNameLine) {
  WriteConfig("src");
  // The first entry's data file is missing; the second and its mirror exist.
  Touch(home_ + "/d2/src.dat", "second");
  Touch(home_ + "/m2/src.dat", "mirror");
  Touch(Log("src.bjl"), "journal");
  ASSERT_EQ(kvsadm_copy_database("src", "copy"), 1u);
  EXPECT_EQ(Read(home_ + "/d2/copy.dat"), "second");
  EXPECT_EQ(Read(home_ + "/m2/copy.dat"), "mirror");
  // A data file missing at the source is passed over: the copy succeeds and makes no empty file in
  // its place.
  EXPECT_FALSE(Exists(home_ + "/NAMEd/copy.dat"));
  EXPECT_EQ(Read(Log("copy.bjl")), "journal");
  const std::string cfg = Read(Cfg("copy"));
  // NAME occurs in the comment, in the setting and inside the directory NAMEd. Replacing it
  // everywhere would spoil the comment and send the path to a directory that does not exist.
  EXPECT_NE(cfg.find("# NAME of the database\n"), std::string::npos);
  EXPECT_NE(cfg.find("\nNAME: copy\n"), std::string::npos);
  EXPECT_NE(cfg.find("PATH: $KVSADM_DATA/NAMEd 4M"), std::string::npos) << cfg;
  // The configuration names three files, two data files and one mirror. The first is absent, so
  // both databases count 2.
  EXPECT_EQ(kvsadm_count_silo_files("copy"), 2);
  EXPECT_EQ(kvsadm_count_silo_files("src"), 2);
}

TEST_F(FilesTest, FailedCopyRemovesWhatItMade) {
  WriteConfig("src");
  Touch(home_ + "/NAMEd/src.dat", "first");
  Touch(home_ + "/d2/src.dat", "second");
  // The first data file is copied before this one blocks the second, so there is something to roll
  // back.
  Touch(home_ + "/d2/copy.dat", "in the way");
  EXPECT_EQ(kvsadm_copy_database("src", "copy"), STS_ADM_NODATABASECOPY);
  EXPECT_FALSE(Exists(home_ + "/NAMEd/copy.dat"));
  EXPECT_FALSE(Exists(Cfg("copy")));
  // The rollback may delete only what the copy itself created; this file was there before.
  EXPECT_EQ(Read(home_ + "/d2/copy.dat"), "in the way");
  // Once the obstacle is gone the copy goes through.
  fs::remove(home_ + "/d2/copy.dat");
  EXPECT_EQ(kvsadm_copy_database("src", "copy"), 1u);
  EXPECT_EQ(Read(home_ + "/NAMEd/copy.dat"), "first");
}

TEST_F(FilesTest, RemoveDatabaseLeavesOtherDatabasesAlone) {
  WriteConfig("b");
  Touch(home_ + "/d2/b.dat");
  Touch(home_ + "/m2/b.dat");
  // The name ends in b.dat, so a match that is not tied to the start of the file name would delete
  // it.
  Touch(home_ + "/d2/ab.dat");
  for (const char* file : {"b.log", "b.log.1", "b.bjl", "ab.log", "ab.bjl"}) Touch(Log(file));
  EXPECT_EQ(kvsadm_remove_database("b"), 1u);
  for (const std::string& gone : {Log("b.log"), Log("b.log.1"), Log("b.bjl"), home_ + "/d2/b.dat",
                                  home_ + "/m2/b.dat", Cfg("b")}) {
    EXPECT_FALSE(Exists(gone)) << gone;
  }
  for (const std::string& kept : {Log("ab.log"), Log("ab.bjl"), home_ + "/d2/ab.dat"}) EXPECT_TRUE(Exists(kept)) << kept;
  // The configuration went with the first removal, so the second finds no database and fails. The
  // missing first data file had not made the first call fail.
  EXPECT_EQ(kvsadm_remove_database("b"), STS_ADM_NODATABASEDEL);
}

TEST_F(FilesTest, CountOfAnUnreadableConfigurationIsTheFailureValue) {
  // The decimal value equals 0x85D8074, which is STS_ADM_NODATABASEDEL. The count and the failure
  // share one return value, so callers must compare with it before using the number as a count.
  EXPECT_EQ(kvsadm_count_silo_files("none"), 140345460);
  EXPECT_EQ(kvsadm_count_silo_files("a/b"), 140345460);
}

TEST_F(FilesTest, ConfigurationFileInformation) {
  Touch(Cfg("x"), std::string(1030, 'x'));
  kvsadm_file_info info{};
  ASSERT_EQ(kvsadm_cfg_file_info(Cfg("x").c_str(), &info), 1u);
  // Blocks of 512 bytes are rounded up: 1030 is two full blocks and 6 bytes more, which makes 3.
  EXPECT_EQ(info.blocks, 3);
  EXPECT_EQ(info.user, getuid());
  EXPECT_EQ(info.access, 1);
  EXPECT_STREQ(info.owner, "Admin.");
  EXPECT_TRUE(std::regex_match(info.created, std::regex("[0-9]{2}-[A-Z][a-z]{2}-[0-9]{4}"))) << info.created;
  EXPECT_EQ(kvsadm_cfg_file_info((home_ + "/none").c_str(), &info), STS_ADM_FILEOPERFAIL);
}

// Neither credential is cut: a cut user name would be another user's.
TEST(AdmCredentials, LongUserNamesAndPasswordsAreRefused) {
  // At 31 characters this is the longest name accepted; the first case below adds one more and is
  // refused.
  const std::string user(31, 'u');
  ASSERT_EQ(kvsadm_set_user(user.c_str(), "secret"), 1u);
  EXPECT_EQ(std::string(kvsadm_user()), user);
  EXPECT_STREQ(kvsadm_password(), "secret");
  struct Case {
    std::string user, password;
    KvStatus status;
  } cases[] = {
      {user + "Z", "pw", STS_KVS_INVUSERNAMELEN},
      {std::string(40, 'u'), "pw", STS_KVS_INVUSERNAMELEN},
      {"bob", std::string(32, 'p'), STS_KVS_INVPASSWDLEN},
  };
  // A refusal must leave both stored values alone. In the last case bob would be valid by itself,
  // but the password of 32 characters stops the whole call.
  for (const Case& c : cases) {
    EXPECT_EQ(kvsadm_set_user(c.user.c_str(), c.password.c_str()), c.status) << c.user;
    EXPECT_EQ(std::string(kvsadm_user()), user) << "nothing stored";
    EXPECT_STREQ(kvsadm_password(), "secret");
  }
  // An empty string and a null both leave nothing stored, which also keeps these credentials from
  // reaching later tests in the same process.
  ASSERT_EQ(kvsadm_set_user("", nullptr), 1u);
  EXPECT_EQ(kvsadm_user(), nullptr);
  EXPECT_EQ(kvsadm_password(), nullptr);
}

}  // namespace

// Tests of the database configuration file: reading, checks, queries, rewriting and analysis.
#include "kvbase/cfgfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kvbase/cfgdirs.h"
#include "kvbase/devices.h"

namespace cfgfile_test {

// Drives the configuration file functions against small texts written to a private directory, then
// compares values, status codes, callback messages or the rewritten file. Value queries and the
// file enumeration name no database, so a test has to read a file successfully before it asks. The
// set and unset functions do name the database and work on the file on disk. The callback has no
// context argument, which is why its messages gather in this global list; SetUp empties it, and
// loops over several cases clear it themselves.
std::vector<std::string> messages;
// The text is copied into a string, so the pointer need not stay valid after the callback returns.
void Collect(const char* message) { messages.push_back(message); }

std::string Joined() {
  std::string all;
  for (const std::string& m : messages) all += m + "\n";
  return all;
}

// A private configuration directory holding the files of the test.
class CfgFileTest : public ::testing::Test {
 protected:
  // KORVANE_CFG points at the new directory, so the database name "sales" leads to the same file
  // that FileOf builds. The empty registry file also lies there and counts in Entries.
  void SetUp() override {
    char dir[] = "/tmp/kvcfgfileXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    std::ofstream(dir_ + "/registry").flush();
    setenv("KORVANE_REGISTRY", (dir_ + "/registry").c_str(), 1);
    setenv("KORVANE_CFG", dir_.c_str(), 1);
    messages.clear();
  }
  void TearDown() override {
    // Done here rather than in the test, so a test that stops early cannot leave its raw device
    // root to the next one.
    kv::SetRawDeviceRootForTesting("");
    unsetenv("KORVANE_CFG");
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  std::string FileOf(const std::string& db) { return dir_ + "/" + db + ".cfg"; }
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // code under test opens the file.
  void Write(const std::string& db, const std::string& text) { std::ofstream(FileOf(db)) << text; }
  std::string Read(const std::string& db) {
    std::ifstream in(FileOf(db));
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // A file that passes every check, with the given lines added.
  std::string Valid(const std::string& extra = "") {
    // The extra lines stand before PATH, so a faulty one is met before the file list.
    return "NAME: sales\nPAGESIZ: 8\n" + extra + "PATH: /data/sales1 100M\n";
  }
  // The query delivers the value twice, as its result and through the pointer, and both must
  // agree. Starting from -1 exposes a query that never writes.
  int32_t Value(const char* keyword) {
    int32_t value = -1;
    int32_t result = cfg_get_config_ivalue(keyword, &value);
    EXPECT_EQ(result, value) << keyword;
    return value;
  }

  // The count includes "." and "..".
  size_t Entries() {
    size_t count = 0;
    DIR* d = opendir(dir_.c_str());
    while (readdir(d) != nullptr) ++count;
    closedir(d);
    return count;
  }

  std::string dir_;
};

TEST_F(CfgFileTest, ReadsValuesAndRewritesCacheInItsLargestUnit) {
  Write("sales",
        "# Sales database\n"
        "NAME: sales\n"
        "PAGESIZ: 8\n"
        "# cache of the server\n"
        "CACHESIZ: 64M   # sized for the test host\n"
        "NBTHREADS: 0x10\n"
        "DBGOPTS: 010\n"
        "MINPGFILL: 0.75\n"
        "PORTS: 5000-5010\n"
        "KVS_TRACE: 3\n"
        "PATH: /data/sales1 100M\n"
        "# end of file\n");
  ASSERT_EQ(cfg_read_config_file("sales", Collect), 1u) << Joined();
  EXPECT_TRUE(messages.empty()) << Joined();
  // 64M divided by pages of 8K gives 8192 pages.
  EXPECT_EQ(Value("CACHESIZ"), 8192);
  // Keywords are found regardless of case, and the 0x prefix is read as hexadecimal.
  EXPECT_EQ(Value("nbthreads"), 16);
  // A leading zero means octal, so 010 is 8.
  EXPECT_EQ(Value("DBGOPTS"), 8);
  // The integer query cuts 0.75 down to 0; the fraction itself is seen in the rewritten text
  // below.
  EXPECT_EQ(Value("MINPGFILL"), 0);
  int32_t low = 0, high = 0;
  EXPECT_EQ(cfg_get_config_rgvalue("PORTS", &low, &high), 1);
  EXPECT_EQ(low, 5000);
  EXPECT_EQ(high, 5010);
  EXPECT_STREQ(getenv("KVS_TRACE"), "3") << "environment-scoped keywords reach the environment";
  int32_t absent = -1;
  // A keyword without a value gives 0 and also sets the variable to 0, as the check of absent
  // shows. A null pointer is accepted when only the result matters.
  EXPECT_EQ(cfg_get_config_ivalue("STABSIZ", &absent), 0);
  EXPECT_EQ(cfg_get_config_ivalue("NOSUCH", nullptr), 0);
  EXPECT_EQ(absent, 0);
  EXPECT_EQ(cfg_get_config_rgvalue("NOSUCH", &low, &high), 0);
  EXPECT_EQ(low, 0);

  // Setting a value to what it already is still rewrites the whole file, which brings out the
  // normal form: one leading blank, decimal numbers, six decimals, and the file list on its own
  // line. Comments stay with their statements, and 8192 pages are written as 64M again.
  ASSERT_EQ(cfg_setconfig_ivalue("sales", "PAGESIZ", 8), 1u);
  EXPECT_EQ(Read("sales"),
            "# Sales database\n"
            " NAME: sales\n"
            " PAGESIZ: 8\n"
            "# cache of the server\n"
            " CACHESIZ: 64M # sized for the test host\n"
            " NBTHREADS: 16\n"
            " DBGOPTS: 8\n"
            " MINPGFILL: 0.750000\n"
            " PORTS: 5000-5010\n"
            " KVS_TRACE: 3\n"
            " PATH: \n /data/sales1 100M\n"
            "# end of file\n");
  ASSERT_EQ(cfg_read_config_file("sales", Collect), 1u) << "a rewritten file reads back: " << Joined();
}

TEST_F(CfgFileTest, CacheSizeUnitsBecomePages) {
  // Pages are 8K here. 10001K is 1250.125 pages and rounds up to 1251; P or no suffix means pages
  // already. On writing, a size gets a unit only if it comes out even: 4096 pages are exactly 32M,
  // but 2500 pages are 20000K, no whole number of megabytes, and stay a page count followed by a
  // blank.
  struct Case {
    const char* cache;
    int32_t pages;
    const char* written;
  } cases[] = {
      {"1G", 131072, "1G"},     {"20000K", 2500, "2500 "}, {"10001k", 1251, "1251 "},
      {"3000P", 3000, "3000 "}, {"4096", 4096, "32M"},
  };
  for (const Case& c : cases) {
    Write("sales", Valid(std::string("CACHESIZ: ") + c.cache + "\n"));
    ASSERT_EQ(cfg_read_config_file("sales", Collect), 1u) << c.cache << Joined();
    EXPECT_EQ(Value("CACHESIZ"), c.pages) << c.cache;
    // The page size does not change; the call only forces the rewrite.
    ASSERT_EQ(cfg_setconfig_ivalue("sales", "PAGESIZ", 8), 1u);
    // The newline in the searched text ties the match to the end of the line, so a longer number
    // or another unit does not pass.
    EXPECT_NE(Read("sales").find(std::string(" CACHESIZ: ") + c.written + "\n"), std::string::npos)
        << c.cache << "\n"
        << Read("sales");
  }
}

// Each case: extra lines for a valid file (or a whole file), the result and a
// text that one of the callback's messages must hold.
TEST_F(CfgFileTest, ChecksReportThroughTheCallback) {
  // Statements and values that cannot be read give STS_CFG_INVCONFIGFILE, readable ones that break
  // a limit or contradict each other give STS_CFG_FATAL, and repetitions have their own codes.
  // Several limits depend on the default cache of 8192 pages: OUTPAGES 2049 is just above a
  // quarter of it, 2048, and MAXWQLEN 5000 is above its half, 4096.
  struct Case {
    std::string text;
    KvStatus status;
    const char* message;
  } cases[] = {
      {"NAME: sales\nPAGESIZ: 7\nPATH: /d/a 100M\n", STS_CFG_FATAL,
       "CFG-I-EVENVALREQ, Value 7 for PAGESIZ is incorrect, even value required"},
      {"NAME: sales\nPAGESIZ: 2\nPATH: /d/a 100M\n", STS_CFG_FATAL,
       "Value for PAGESIZ must be greater than 4 K"},
      {"NAME: sales\nPAGESIZ: 64\nPATH: /d/a 100M\n", STS_CFG_FATAL,
       "Value for PAGESIZ must be less than 63 K"},
      {"NAME: sales\nPAGESIZ: -8\nPATH: /d/a 100M\n", STS_CFG_FATAL,
       "Value for PAGESIZ must be greater than 4 K"},
      {Valid("CACHESIZ: 1000\n"), STS_CFG_FATAL, "Value for CACHESIZ must be greater than 1250 Pages"},
      {Valid("MINPGFILL: 1.5\n"), STS_CFG_FATAL, "Value for MINPGFILL must be less than 1 "},
      {Valid("NBTHREADS: 201\n"), STS_CFG_FATAL, "Value for NBTHREADS must be less than 200 "},
      {Valid("MAXWQLEN: 10\n"), STS_CFG_FATAL, "Value for MAXWQLEN must be greater than 50 Pages"},
      {Valid("RPC_LOG: 2\n"), STS_CFG_FATAL, "Invalid value for RPC_LOG"},
      {"NAME: other\nPATH: /d/a 100M\n", STS_CFG_FATAL,
       "Mismatch between name in config file and environment specified"},
      {"PAGESIZ: 8\nPATH: /d/a 100M\n", STS_CFG_FATAL, "No qualifier NAME"},
      {Valid("SECURITY: -977\n"), STS_CFG_FATAL, "No qualifier SECURITY"},
      {Valid("CACHESIZ: 300000\n"), STS_CFG_FATAL, "Cache size exceeds system maximal size"},
      {Valid("MINWQLEN: 60\nMAXWQLEN: 60\n"), STS_CFG_FATAL, "MINWQLEN must be less than MAXWQLEN"},
      {Valid("OUTPAGES: 2049\n"), STS_CFG_FATAL, "OUTPAGES must be less than CACHESIZ/4"},
      {Valid("MINWQLEN: 3000\nMAXWQLEN: 5000\n"), STS_CFG_FATAL, "MAXWQLEN must be less than CACHESIZ/2"},
      {"NAME: sales\nPATH: /d/a 2000\n", STS_CFG_FATAL,
       "Capacity of file /d/a must be greater than 400 pages"},
      {"NAME: sales\n", STS_CFG_FATAL, "No file specified"},
      {Valid("FOO: 1\n"), STS_CFG_INVCONFIGFILE, "FOO incorrect statement"},
      {Valid("PAGESIZ 8\n"), STS_CFG_INVCONFIGFILE, "PAGESIZ 8 incorrect statement"},
      {Valid("NBTHREADS: 4 5\n"), STS_CFG_INVCONFIGFILE, "NBTHREADS incorrect statement"},
      {Valid("NBTHREADS: 4x\n"), STS_CFG_INVCONFIGFILE, "Invalid value for NBTHREADS"},
      {Valid("NBTHREADS: 99999999999\n"), STS_CFG_INVCONFIGFILE, "Invalid value for NBTHREADS"},
      {Valid("PORTS: 10-5\n"), STS_CFG_INVCONFIGFILE, "Invalid value for PORTS"},
      {Valid("PORTS: -1-5\n"), STS_CFG_INVCONFIGFILE, "Invalid value for PORTS"},
      {"NAME: sales\nPATH: /d/a 100X\n", STS_CFG_INVCONFIGFILE, "Invalid value for /d/a"},
      {"NAME: sales\nPATH: /d/a\n", STS_CFG_INVCONFIGFILE, "Invalid value for /d/a"},
      {Valid("NBTHREADS: 1\nNBTHREADS: 2\n"), STS_CFG_DUPITEM, "Duplicate item in configuration file"},
      {"NAME: sales\nPATH: /d/a 100M, /d/a 100M\n", STS_CFG_DUPFILE, "Duplicate file in configuration file"},
      {"NAME: sales\nFILE: /d/a | /d/b 100M, /d/b 100M\n", STS_CFG_DUPFILE,
       "Duplicate file in configuration file"},
  };
  for (const Case& c : cases) {
    // A message left from an earlier case could otherwise satisfy the search.
    messages.clear();
    Write("sales", c.text);
    EXPECT_EQ(cfg_read_config_file("sales", Collect), c.status) << c.text;
    // One fault may lead to more than one message, so the expected text only has to be among them.
    EXPECT_NE(Joined().find(c.message), std::string::npos) << c.text << "\ngot:\n" << Joined();
  }
}

TEST_F(CfgFileTest, DefaultsAndSignsAreAccepted) {
  // A queue length of 0 (the default) means "no limit" and passes.
  Write("sales", Valid("MAXWQLEN: 0\nKVS_LOG_FACILITY: - 3\nMINWQLEN:\n  7\n"));
  ASSERT_EQ(cfg_read_config_file("sales", Collect), 1u) << Joined();
  EXPECT_EQ(Value("KVS_LOG_FACILITY"), 3) << "a detached dash separates";
  EXPECT_EQ(Value("MINWQLEN"), 7) << "the value may follow on the next line";
  Write("sales", Valid("SECURITY: -5\n"));
  ASSERT_EQ(cfg_read_config_file("sales", Collect), 1u) << Joined();
  // Here the dash touches the digit, unlike the detached one above, and so belongs to the number.
  EXPECT_EQ(Value("SECURITY"), -5) << "the sign is kept";

  int32_t value = 0;
  // Asks for the built-in default, not for what the file says.
  EXPECT_EQ(cfg_get_default_ivalue("cachesiz", &value), 1);
  EXPECT_EQ(value, 8192);
  // NAME has no default number and NOSUCH is no keyword; both give 0.
  EXPECT_EQ(cfg_get_default_ivalue("NAME", &value), 0);
  EXPECT_EQ(cfg_get_default_ivalue("NOSUCH", &value), 0);
}

TEST_F(CfgFileTest, NameAndFileFailures) {
  // Thirteen characters are too many for a database name.
  EXPECT_EQ(cfg_read_config_file("abcdefghijklm", Collect), STS_CFG_DBNAMETOOLONG);
  EXPECT_EQ(cfg_read_config_file("_sales", Collect), STS_CFG_INVDATABASENAME);
  EXPECT_EQ(cfg_read_config_file("nosuch", Collect), STS_CFG_CONFIGNOTFOUND);
  // A directory in place of the file exists but cannot be read as one, and that holds even for
  // root, whom permission bits would not stop.
  ASSERT_EQ(mkdir(FileOf("dir").c_str(), 0700), 0);
  EXPECT_EQ(cfg_read_config_file("dir", Collect), STS_CFG_CONFIGNOACCESS);
}

TEST_F(CfgFileTest, EnumeratesDataFilesWithoutMirrorCopies) {
  Write("sales",
        "NAME: sales\nPAGESIZ: 8\nPATH:\n"
        " /d/a 100M,\n"
        " \"/d/with blank\" | /m/copy 1G,\n"
        " /d/pages 4000P,\n"
        " /d/kilo 4096\n");
  ASSERT_EQ(cfg_read_config_file("sales", Collect), 1u) << Joined();
  // A map makes the comparison independent of the order in which the files are delivered.
  std::map<std::string, std::pair<std::string, int32_t>> found;
  // A null cursor and bucket 0 start the enumeration. Both carry the position from one call to the
  // next and must not be changed in between.
  void* cursor = nullptr;
  uint32_t bucket = 0;
  // A mirror copy is delivered together with its main file and never as an entry of its own. Sizes
  // come back in kilobytes: 100M is 102400, 4000P is 4000 times 8 or 32000, and a bare 4096 is
  // taken as kilobytes, unlike a bare CACHESIZ.
  char path[CFG_SILO_PATH_SIZE], mirror[CFG_SILO_MIRROR_SIZE];
  int32_t kb = 0;
  while (cfg_silo_config_enumerate(path, mirror, &kb, &cursor, &bucket) == 1) found[path] = {mirror, kb};
  std::map<std::string, std::pair<std::string, int32_t>> expected = {
      {"/d/a", {"", 102400}},
      {"/d/with blank", {"/m/copy", 1048576}},
      {"/d/pages", {"", 32000}},
      {"/d/kilo", {"", 4096}},
  };
  EXPECT_EQ(found, expected);
}

TEST_F(CfgFileTest, RawPartitionsOfSizeZeroTakeThePartitionSize) {
  std::string raw = dir_ + "/raw";
  ASSERT_EQ(mkdir(raw.c_str(), 0700), 0);
  // From here on files below this directory count as raw partitions, so an ordinary file can play
  // one.
  kv::SetRawDeviceRootForTesting(raw + "/");
  std::string part = raw + "/part1";
  std::ofstream(part).flush();
  // Extends the empty file to 6 MB without writing data; this is the size the reader has to find.
  ASSERT_EQ(truncate(part.c_str(), 6 * 1024 * 1024), 0);
  Write("sales", "NAME: sales\nPATH: " + part + " 0\n");
  ASSERT_EQ(cfg_read_config_file("sales", Collect), 1u) << Joined();
  void* cursor = nullptr;
  uint32_t bucket = 0;
  char path[CFG_SILO_PATH_SIZE], mirror[CFG_SILO_MIRROR_SIZE];
  int32_t kb = 0;
  ASSERT_EQ(cfg_silo_config_enumerate(path, mirror, &kb, &cursor, &bucket), 1);
  // The file declares 0, so the 6144 kilobytes can only come from the partition itself.
  EXPECT_EQ(kb, 6 * 1024);

  // A partition declared larger than it is.
  Write("sales", "NAME: sales\nPATH: " + part + " 3G\n");
  EXPECT_EQ(cfg_read_config_file("sales", Collect), STS_CFG_FATAL);
  EXPECT_NE(Joined().find(part + " partition exceeds maximum defined size"), std::string::npos) << Joined();
}

TEST_F(CfgFileTest, NewKeywordGoesLastUnderTheAdditionComment) {
  Write("sales",
        "# head\nNAME: sales\n\n# page size\nPAGESIZ: 8\n# files\nPATH: /d/a 100M\n"
        "# trailing 1\n# trailing 2\n");
  // A keyword the file does not hold yet goes behind the last statement but before the trailing
  // comments, which stay at the end. Each addition gets its own comment line.
  ASSERT_EQ(cfg_setconfig_ivalue("sales", "NBTHREADS", 4), 1u);
  ASSERT_EQ(cfg_setconfig_rgvalues("sales", "PORTS", 7000, 7010), 1u);
  EXPECT_EQ(Read("sales"),
            "# head\n NAME: sales\n\n# page size\n PAGESIZ: 8\n# files\n PATH: \n /d/a 100M\n"
            "# Pelorin addition\n NBTHREADS: 4\n"
            "# Pelorin addition\n PORTS: 7000-7010\n"
            "# trailing 1\n# trailing 2\n");
  // The keyword exists now, so its value is replaced where it stands and the old one must be gone.
  ASSERT_EQ(cfg_setconfig_ivalue("sales", "NBTHREADS", 5), 1u);
  EXPECT_EQ(Read("sales").find("NBTHREADS: 4"), std::string::npos);
  EXPECT_NE(Read("sales").find("# Pelorin addition\n NBTHREADS: 5\n"), std::string::npos);

  // An unknown keyword is refused, and so is a known one set through the function for the other
  // kind: PORTS takes a range and NBTHREADS a single number.
  EXPECT_EQ(cfg_setconfig_ivalue("sales", "NOSUCH", 1), STS_CFG_INVCONFIGFILE);
  EXPECT_EQ(cfg_setconfig_ivalue("sales", "PORTS", 1), STS_CFG_INVCONFIGFILE);
  EXPECT_EQ(cfg_setconfig_rgvalues("sales", "NBTHREADS", 1, 2), STS_CFG_INVCONFIGFILE);
  EXPECT_EQ(cfg_setconfig_ivalue("nosuch", "NBTHREADS", 1), STS_CFG_CONFIGNOTFOUND);
}

TEST_F(CfgFileTest, AFaultyValueCanBeCorrected) {
  // 500 is above the limit of 200, so a plain read of this file fails. Setting a value must not
  // fail for that reason, or the fault could not be repaired this way.
  Write("sales", Valid("NBTHREADS: 500\n"));
  ASSERT_EQ(cfg_setconfig_ivalue("sales", "NBTHREADS", 20), 1u);
  EXPECT_EQ(cfg_read_config_file("sales", Collect), 1u) << Joined();
}

TEST_F(CfgFileTest, RewriteReplacesTheFileInOneStep) {
  Write("sales", Valid());
  // An unusual mode, so that a replacement created with default permissions would be noticed
  // below.
  ASSERT_EQ(chmod(FileOf("sales").c_str(), 0640), 0);
  std::string before = Read("sales");
  // Opened before the change: the descriptor stays with the old file even after another one takes
  // over its name.
  int old_fd = open(FileOf("sales").c_str(), O_RDONLY);
  ASSERT_GE(old_fd, 0);
  ASSERT_EQ(cfg_setconfig_ivalue("sales", "NBTHREADS", 4), 1u);

  // The old file was never truncated or written: whoever had it open still reads it whole.
  std::string old_text(before.size() + 10, '\0');
  // The buffer is ten bytes longer than the old text, so growth of the old file would show in the
  // count as well.
  ssize_t n = pread(old_fd, old_text.data(), old_text.size(), 0);
  close(old_fd);
  ASSERT_EQ(n, static_cast<ssize_t>(before.size()));
  EXPECT_EQ(old_text.substr(0, n), before);

  struct stat st;
  ASSERT_EQ(stat(FileOf("sales").c_str(), &st), 0);
  // The mask removes the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Entries(), 4u) << "only ., .., registry and sales.cfg remain";

  // A write that fails half-way (the file size limit stands in for a full
  // disk) leaves the old file whole and no temporary file behind.
  before = Read("sales");
  // Writing past the size limit raises SIGXFSZ, which ends the process by default. When it is
  // ignored the write fails with an error instead, and that is the case to be tested.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit tiny = saved;
  // Sixteen bytes are less than the rewritten text needs. Only the soft limit is lowered, so it
  // can be raised again without privileges.
  tiny.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  KvStatus status = cfg_setconfig_ivalue("sales", "NBTHREADS", 5);
  // Restored before anything is checked, because the limit holds for the whole process and would
  // also hit later writes.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  EXPECT_EQ(status, STS_CFG_FILEOPENERR);
  EXPECT_EQ(Read("sales"), before);
  EXPECT_EQ(Entries(), 4u);
}

TEST_F(CfgFileTest, DataFilesAndMirrorsAreSetAndRemoved) {
  Write("sales", "NAME: sales\n# the files\nPATH: /d/a 100M\n");
  // The unit is accepted in lower case and written as M.
  ASSERT_EQ(cfg_setconfig_silo("sales", "/d/b", "/m/b", 200, 'm'), 1u);
  // /d/a is in the list already, so its capacity changes from 100M to 1G in place and no second
  // entry appears.
  ASSERT_EQ(cfg_setconfig_silo("sales", "/d/a", nullptr, 1, 'G'), 1u);
  // Paths with blanks are quoted on writing, since a blank otherwise ends the path.
  ASSERT_EQ(cfg_setconfig_silo("sales", "/d/with blank", "/m/with blank", 50, 'M'), 1u);
  EXPECT_EQ(Read("sales"),
            " NAME: sales\n# the files\n PATH: \n /d/a 1G,\n /d/b | /m/b 200M,\n"
            " \"/d/with blank\" | \"/m/with blank\" 50M\n");
  ASSERT_EQ(cfg_read_config_file("sales", Collect), 1u) << Joined();

  // A path in use as a main file cannot serve as a mirror too.
  EXPECT_EQ(cfg_setconfig_silo("sales", "/d/c", "/d/a", 100, 'M'), STS_CFG_DUPFILE);
  EXPECT_EQ(cfg_setconfig_silo("sales", "/d/c", nullptr, 100, 'X'), STS_CFG_INVCONFIGFILE);

  // Removing a main entry keeps its second copy as a file of its own;
  // removing a second copy clears the main entry's mirror.
  ASSERT_EQ(cfg_unsetconfig_silo("sales", "/d/b"), 1u);
  // The main entry keeps its place and its 50M.
  ASSERT_EQ(cfg_unsetconfig_silo("sales", "/m/with blank"), 1u);
  EXPECT_EQ(Read("sales"),
            " NAME: sales\n# the files\n PATH: \n /d/a 1G,\n /m/b 200M,\n \"/d/with blank\" 50M\n");

  KvStatus missing = cfg_unsetconfig_silo("sales", "/d/none");
  // The low three bits are masked off on both sides, so this checks the code apart from them;
  // whether the status counts as a failure is checked on its own.
  EXPECT_EQ(missing & ~7u, STS_CFG_NOFILE & ~7u);
  EXPECT_FALSE(KV_STS_SUCCESS(missing)) << "a missing file is a failure";
  EXPECT_FALSE(KV_STS_SUCCESS(cfg_unsetconfig_silo("sales", nullptr)));
  EXPECT_FALSE(KV_STS_SUCCESS(cfg_setconfig_silo("sales", nullptr, nullptr, 1, 'K')));

  // The last file removed leaves the list's comments and a file that says why it fails.
  for (const char* path : {"/d/a", "/d/with blank", "/m/b"})
    ASSERT_EQ(cfg_unsetconfig_silo("sales", path), 1u);
  // With the last file the PATH statement disappears too, but the comment above it stays.
  EXPECT_EQ(Read("sales"), " NAME: sales\n# the files\n");
  EXPECT_EQ(cfg_read_config_file("sales", Collect), STS_CFG_FATAL);
  // Adding a file to a text without PATH has to create the statement again, after which the file
  // passes the checks.
  ASSERT_EQ(cfg_setconfig_silo("sales", "/d/new", nullptr, 100, 'M'), 1u);
  EXPECT_EQ(cfg_read_config_file("sales", Collect), 1u) << Joined();
}

TEST_F(CfgFileTest, AnalysisReportsFaultyLines) {
  struct Case {
    const char* text;
    std::vector<std::string> expected;
  } cases[] = {
      {"NAME: sales\n# comment\nFOO: 1\nBAR: 2\nPAGESIZ: 8\nPATH: /d/a 100M\n",
       {"CFG-I-UNKNOWNQUA, Qualifier FOO unknown at line 3",
        "CFG-I-UNKNOWNQUA, Qualifier BAR unknown at line 4"}},
      {"NAME: sales\nPAGESIZ:\nNBTHREADS: 3\nFOO: 1\n", {"CFG-I-NOVALUEQUA, No value for PAGESIZ at line 2"}},
      {"NAME: sales\nPATH: /d/a 100M,\n /d/b\nFOO: 1\n",
       {"CFG-I-REQUIREDCAP, Capacity required for /d/b at line 3"}},
      {"NAME: sales\nPATH: /d/a 100M,\n", {"CFG-I-INVFORMAT, End of file unexpected"}},
      {"NAME: sales\nPATH: /d/a 100M\n /d/b 100M\n",
       {"CFG-I-INVFILESPEC, Invalid file specification  /d/b at line 3"}},
      {"NAME: sales\nPATH: \"/d/a b\" | /m/a 100M, /d/c 5G\nPAGESIZ: 8\n", {}},
  };
  for (const Case& c : cases) {
    messages.clear();
    Write("sales", c.text);
    // The result is 1 even for a faulty text; the faults are told only through the callback.
    EXPECT_EQ(cfg_analyse_config_file("sales", Collect), 1u) << c.text;
    // The whole list is compared, so an extra message fails the case as much as a missing one.
    EXPECT_EQ(messages, c.expected) << c.text;
  }
  messages.clear();
  EXPECT_EQ(cfg_analyse_config_file("nosuch", Collect), STS_CFG_CONFIGNOTFOUND);
  // A missing file is told both by the status and by a message.
  EXPECT_EQ(messages, std::vector<std::string>{"CFG-I-INVFILE, Config File not found"});
  EXPECT_EQ(cfg_analyse_config_file("_x", Collect), STS_CFG_INVDATABASENAME);
  // Without a callback the status is still returned.
  EXPECT_EQ(cfg_analyse_config_file("nosuch", nullptr), STS_CFG_CONFIGNOTFOUND);
}

}  // namespace cfgfile_test

// Tests of the environment, the settings lookup and the exit helpers.
#include "kvbase/settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace settings_test {

// Fixed codes: SS NORMAL (S) and SS ABORT (F).
constexpr KvStatus kSsNormal = 0x0BE88011;
constexpr KvStatus kSsAbort = 0x0BE88054;

// A private store file named by KORVANE_REGISTRY in a fresh directory.
class SettingsTest : public ::testing::Test {
 protected:
  // mkdtemp rewrites the X's in place, so dir has to be a writable array. The store is only named
  // here, not created: a test that skips WriteStore runs against a missing file.
  void SetUp() override {
    char dir[] = "/tmp/kvsettingsXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    store_ = dir_ + "/registry";
    setenv("KORVANE_REGISTRY", store_.c_str(), 1);
  }
  // The store goes first because rmdir removes only an empty directory. In tests that never wrote
  // a store the unlink simply fails, and its result is ignored.
  void TearDown() override {
    unlink(store_.c_str());
    rmdir(dir_.c_str());
  }
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the next lookup opens it. Truncation replaces the previous store instead of adding to it.
  void WriteStore(const std::string& text) { std::ofstream(store_, std::ios::trunc) << text; }
  std::string ReadStore() {
    std::ifstream in(store_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // A variable name unique to this run, so runs never see each other's.
  std::string Name(const std::string& base) {
    // The counter is shared by all fixtures in the process, and a fixture takes its number on the
    // first call. Repeated calls with one base in a test therefore give the same name: in process
    // 42 the first fixture gets KVTEST_BOTH_42_1 each time. The process id keeps parallel runs
    // apart.
    static int runs = 0;
    if (run_ == 0) run_ = ++runs;
    return "KVTEST_" + base + "_" + std::to_string(getpid()) + "_" + std::to_string(run_);
  }

  // Zero means no number has been taken yet; the counter starts handing out at 1.
  int run_ = 0;

  std::string dir_;
  std::string store_;
};

TEST_F(SettingsTest, EnvironmentFirstThenStoreCopiedIntoEnvironment) {
  const std::string both = Name("BOTH");
  const std::string stored = Name("STORED");
  WriteStore("# installation settings\n\n" + both + "=from-store\n" + stored + "=/opt/kv\n");
  setenv(both.c_str(), "from-env", 1);

  const char* value = kvs_getenv_registry(both.c_str());
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "from-env");

  // This has to come before the lookup, which itself puts the variable into the environment.
  EXPECT_EQ(getenv(stored.c_str()), nullptr);
  value = kvs_getenv_registry(stored.c_str());
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "/opt/kv");
  // Compares addresses, not text.
  EXPECT_EQ(value, getenv(stored.c_str())) << "the environment's copy is returned";

  // Later lookups no longer need the store.
  unlink(store_.c_str());
  // A lookup that still opened the store would print the missing-file warning, so empty output
  // shows that the environment answered.
  testing::internal::CaptureStderr();
  EXPECT_STREQ(kvs_getenv_registry(stored.c_str()), "/opt/kv");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  EXPECT_EQ(kvs_getenv_registry(Name("NOWHERE").c_str()), nullptr);
}

// No store is written at first, so opening it fails with errno 2, ENOENT. Each of the three calls
// has to print its own warning line, which is why the expected text is the line repeated three
// times.
TEST_F(SettingsTest, MissingStoreWarnsWithErrno) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(kvs_getenv_registry(Name("ANY").c_str()), nullptr);
  EXPECT_EQ(getinKorvaneRegistryKey("ANY"), nullptr);
  EXPECT_EQ(setinKorvaneRegistryKey("ANY", "x"), 0);
  const std::string line = "Warning: cannot open HKEY_LOCAL_MACHINE\\SOFTWARE\\KORVANE registry key (2)\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), line + line + line);

  // A present store without the value stays silent.
  WriteStore("OTHER=1\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(getinKorvaneRegistryKey("ANY"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(SettingsTest, StoreNamesIgnoreCaseAndValuesAreBounded) {
  // The longest value that is still returned is one character below the limit. A value of exactly
  // the limit counts as not found and is not cut short.
  const std::string at_limit(KVS_REGISTRY_VALUE_MAX - 1, 'v');
  const std::string too_long(KVS_REGISTRY_VALUE_MAX, 'w');
  WriteStore(
      "  # Korvane_Home=/commented\nkorvane_home=/first\r\nKORVANE_HOME=/second\n"
      "EDGE=" +
      at_limit + "\nLONG=" + too_long + "\nEMPTY=\nSPACED = keeps  blanks \n");
  struct Case {
    const char* name;
    const char* expected;  // null: not found
  };
  // The first matching line wins, so /second is never returned. A carriage return before the line
  // end is dropped, blanks around the name are ignored, and blanks in the value are kept. A mere
  // prefix such as KORVANE does not match.
  const Case cases[] = {
      {"KORVANE_HOME", "/first"},
      {"Korvane_Home", "/first"},
      {"EDGE", at_limit.c_str()},
      {"LONG", nullptr},
      {"EMPTY", ""},
      {"SPACED", " keeps  blanks "},
      {"KORVANE", nullptr},
      {"#", nullptr},
  };
  for (const Case& c : cases) {
    const char* got = getinKorvaneRegistryKey(c.name);
    if (c.expected == nullptr) {
      EXPECT_EQ(got, nullptr) << c.name;
    } else {
      ASSERT_NE(got, nullptr) << c.name;
      EXPECT_STREQ(got, c.expected) << c.name;
    }
  }
}

TEST_F(SettingsTest, WritesAndDeletesKeepOtherLines) {
  WriteStore("# keep me\nA=1\nb=2\nB=3\n");
  // The names b and B are the same setting, so the write replaces b=2 in place, takes the new
  // spelling and drops the duplicate B=3. A name not yet present goes at the end.
  EXPECT_EQ(setinKorvaneRegistryKey("B", "20"), 1);
  EXPECT_EQ(setinKorvaneRegistryKey("NEW", "x y"), 1);
  EXPECT_EQ(ReadStore(), "# keep me\nA=1\nB=20\nNEW=x y\n");
  EXPECT_STREQ(getinKorvaneRegistryKey("b"), "20");

  EXPECT_EQ(unsetinKorvaneRegistryKey("a"), 1);
  EXPECT_EQ(unsetinKorvaneRegistryKey("a"), 0) << "nothing left to delete";
  EXPECT_EQ(ReadStore(), "# keep me\nB=20\nNEW=x y\n");

  // A line end in the value or '=' in the name would forge other settings.
  EXPECT_EQ(setinKorvaneRegistryKey("C", "1\nKORVANE_HOME=/evil"), 0);
  EXPECT_EQ(setinKorvaneRegistryKey("C=D", "1"), 0);
  EXPECT_EQ(ReadStore(), "# keep me\nB=20\nNEW=x y\n");
}

TEST_F(SettingsTest, StoreReadsOnOtherThreadsLeaveOursAlone) {
  WriteStore("MINE=main thread\nTHEIRS=other thread\n");
  const char* mine = getinKorvaneRegistryKey("MINE");
  ASSERT_NE(mine, nullptr);
  std::thread other([] { EXPECT_STREQ(getinKorvaneRegistryKey("THEIRS"), "other thread"); });
  // Joining first guarantees that the other thread's read has finished before the earlier pointer
  // is checked again.
  other.join();
  EXPECT_STREQ(mine, "main thread");
}

TEST(KvsSetenv, PutsEntriesAndRefusesBadNames) {
  const std::string name = "KVTEST_SETENV_" + std::to_string(getpid());
  EXPECT_EQ(kvs_setenv(name.c_str(), "one"), kSsNormal);
  // Held across the next kvs_setenv to check that replacing a value does not invalidate pointers
  // already given out.
  const char* first = kvs_getenv(name.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first, "one");
  EXPECT_EQ(kvs_setenv(name.c_str(), "two"), kSsNormal);
  EXPECT_STREQ(kvs_getenv(name.c_str()), "two");
  EXPECT_STREQ(first, "one") << "an earlier value stays readable";

  EXPECT_EQ(kvs_setenv("", "x"), kSsAbort);
  EXPECT_EQ(kvs_setenv("A=B", "x"), kSsAbort);
  // Had "A=B" been accepted as a name, the entry "A=B=x" would define a variable A.
  EXPECT_EQ(kvs_getenv("A"), nullptr);
}

// Runs fn in a child process with standard output sent to a file; returns
// the child's exit status and what it printed.
template <typename Fn>
std::pair<int, std::string> RunCapturingStdout(Fn fn) {
  char path[] = "/tmp/kvexitXXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  // Text still buffered at the fork would be copied into the child and could end up in the
  // captured output.
  fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    dup2(fd, STDOUT_FILENO);
    fn();
    // Reached only if fn returns. The odd status makes that differ from the expected exit status
    // of 1.
    _exit(99);
  }
  int status = 0;
  waitpid(child, &status, 0);
  std::string out;
  char buffer[256];
  ssize_t got;
  // Parent and child share one file offset through the fork, so after the child's writes it stands
  // at the end of the output.
  lseek(fd, 0, SEEK_SET);
  while ((got = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(got));
  close(fd);
  unlink(path);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(ExitHelpers, PrintAndExitWithOne) {
  auto error = RunCapturingStdout([] { exit_error("cannot go on"); });
  EXPECT_EQ(error.first, 1);
  EXPECT_EQ(error.second, "cannot go on\n");

  // The percent sign checks that the text is printed as it is and not used as a printf format.
  auto usage = RunCapturingStdout([] { exit_insuf_args("kv_tool <db> [100%]"); });
  EXPECT_EQ(usage.first, 1);
  EXPECT_EQ(usage.second, "Wrong number of arguments, command syntax is:\nkv_tool <db> [100%]\n");
}

}  // namespace settings_test

// Host, user and process information: facts of this machine checked for form
// and against the system, the password prompt over a pipe, directory listing
// and creation, sleeping and process statistics.
#include "kvbase/sysinfo.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace sysinfo_test {

// Gives an empty string when the directory cannot be determined.
std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

// The pattern is a local array because mkdtemp writes the chosen name over the X's. Failure gives
// an empty string, which callers must rule out before they build paths from the result.
std::string MakeTempDir() {
  char pattern[] = "/tmp/kvsys_XXXXXX";
  return mkdtemp(pattern) != nullptr ? pattern : "";
}

// The path is placed between single quotes in a shell command, so it must not contain a single
// quote itself. Names made by MakeTempDir meet that.
void RemoveTree(const std::string& dir) {
  const std::string command = "rm -rf '" + dir + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

// Works out the expected name separately from gethostname: first the domain is dropped, then the
// label is limited to 15 characters. A host called "verylonghostname01.lan" becomes
// "verylonghostname01" and then "verylonghostnam".
TEST(SysInfoTest, NodeNameIsTheHostsFirstLabel) {
  char host[256] = {};
  // One byte is held back so that the zeroed array stays terminated even if the host name fills
  // the rest.
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  std::string expected(host, std::strcspn(host, "."));
  expected = expected.substr(0, 15);

  char buffer[SYSINFO_NAME_BUF];
  EXPECT_EQ(SysInfoNodeName(buffer), buffer);
  EXPECT_EQ(std::string(buffer), expected);
  EXPECT_LE(std::strlen(buffer), 15u);

  SysInfoUpperNodeName(buffer);
  std::string upper = expected;
  // The cast matters because toupper is undefined for negative values, which a plain char above
  // 127 can have.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(std::string(buffer), upper);
}

TEST(SysInfoTest, SystemWords) {
  char buffer[SYSINFO_NAME_BUF];
  EXPECT_STREQ(SysInfoSysName(buffer), "Linux");
  // regex_match must cover the whole string, so just the first two numbers of the release may be
  // left in the buffer, such as "6.8" for "6.8.0-generic".
  EXPECT_TRUE(std::regex_match(SysInfoRelease(buffer), std::regex("[0-9]+\\.[0-9]+"))) << buffer;
  struct utsname names;
  ASSERT_EQ(uname(&names), 0);
  // Needs the release still in the buffer, so it has to come before the machine name overwrites
  // it.
  EXPECT_EQ(std::string(names.release).rfind(buffer, 0), 0u);  // a prefix of the kernel release
  SysInfoMachine(buffer);
  EXPECT_GT(std::strlen(buffer), 0u);
  EXPECT_LE(std::strlen(buffer), 15u);
}

// Hardware addresses of the non-loopback interfaces, as the kernel lists them.
std::set<std::string> InterfaceAddresses() {
  std::set<std::string> addresses;
  FILE* list = popen("cat /sys/class/net/*/address 2>/dev/null", "r");
  if (list == nullptr) return addresses;
  char line[64];
  while (std::fgets(line, sizeof line, list) != nullptr) {
    std::string hex;
    for (const char* p = line; *p != '\0'; ++p) {
      // Keeps the digits and drops colons and the line end, so "02:42:ac:11:00:02" becomes
      // "0242AC110002", the form in which SysInfoSystemId writes an address.
      if (std::isxdigit(static_cast<unsigned char>(*p))) hex += static_cast<char>(std::toupper(*p));
    }
    // Twelve digits are a six-byte hardware address. Empty and longer addresses of other interface
    // kinds are left out, and so is the all-zero one of the loopback device.
    if (hex.size() == 12 && hex != "000000000000") addresses.insert(hex);
  }
  pclose(list);
  return addresses;
}

TEST(SysInfoTest, SystemIdIsAnInterfaceAddress) {
  // Room for 12 digits and the terminator. The start text shows whether a failed call really
  // empties the buffer.
  char buffer[13] = "unchanged";
  const int found = SysInfoSystemId(buffer, 7);
  const std::set<std::string> addresses = InterfaceAddresses();
  // Finding nothing is a valid result only on a machine where the kernel lists no usable address
  // either, as can happen in a container.
  if (!found) {
    EXPECT_STREQ(buffer, "");
    EXPECT_TRUE(addresses.empty()) << "an interface has an address but none was found";
    return;
  }
  EXPECT_EQ(found, 1);
  EXPECT_TRUE(std::regex_match(buffer, std::regex("[0-9A-F]{12}"))) << buffer;
  EXPECT_STRNE(buffer, "000000000000");
  EXPECT_TRUE(addresses.count(buffer)) << buffer;
}

TEST(UserInfoTest, ProcessUserName) {
  char buffer[KVS_USERNAME_BUF];
  std::memset(buffer, 'X', sizeof buffer);
  const struct passwd* entry = getpwuid(geteuid());
  const int result = process_username(buffer);
  // The effective user may have no entry in the user database. The call then has to report failure
  // and leave an empty name, not the filler.
  if (entry == nullptr) {
    EXPECT_EQ(static_cast<KvStatus>(result), STS_SS_ABORT);
    EXPECT_STREQ(buffer, "");
    return;
  }
  EXPECT_EQ(result, 1);
  EXPECT_EQ(std::string(buffer), std::string(entry->pw_name).substr(0, 31));
  // The filler put an X here, so a zero means that the field's last byte is written even when the
  // name is short.
  EXPECT_EQ(buffer[31], '\0');
}

TEST(UserInfoTest, UserNameFieldIsCutWithAWarning) {
  char field[KVS_USERNAME_BUF];
  const std::string long_name(40, 'u');
  testing::internal::CaptureStdout();
  // Forty characters are cut to 31, which leaves the last of the 32 bytes for the terminator. The
  // function returns the field itself, and the warning goes to standard output, which is why that
  // is captured.
  ASSERT_EQ(kvs_getusername(field, long_name.c_str()), field);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Warning: user name truncated to 31 characters: " + std::string(31, 'u') + "\n");
  EXPECT_EQ(std::string(field), std::string(31, 'u'));

  testing::internal::CaptureStdout();
  std::memset(field, 'X', sizeof field);
  ASSERT_EQ(kvs_getusername(field, "scott"), field);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Compares all 32 bytes: 5 of the name and 27 zeros. The field is padded to its end, so nothing
  // of its earlier contents remains behind a short name.
  EXPECT_EQ(std::string(field, sizeof field), "scott" + std::string(27, '\0'));

  EXPECT_EQ(kvs_getusername(nullptr, "scott"), nullptr);
  EXPECT_EQ(kvs_getusername(field, nullptr), nullptr);
}

// Runs the prompt on `input` through a pipe and collects what it wrote.
struct PromptRun {
  kvbase::KvPasswordOutcome outcome;
  std::string field;  // the 32-byte destination
  std::string prompts;
  std::string warnings;
};

// Feeds the whole input into a pipe before the prompt starts reading. The input therefore has to
// fit into the pipe's buffer, 65536 bytes by default on Linux, or the write would block with no
// reader running.
PromptRun RunPrompt(const char* user, int kind, const std::string& input) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  // Closing the writing end lets the prompt see the end of input; otherwise an answer without a
  // line end would make it wait forever.
  close(fds[1]);
  char* prompt_text = nullptr;
  size_t prompt_size = 0;
  char* warn_text = nullptr;
  size_t warn_size = 0;
  FILE* prompts = open_memstream(&prompt_text, &prompt_size);
  FILE* warnings = open_memstream(&warn_text, &warn_size);
  char field[KVS_USERNAME_BUF];
  std::memset(field, 'X', sizeof field);
  PromptRun run;
  run.outcome = kvbase::KvPromptPassword(user, field, kind, fds[0], prompts, warnings);
  // Memory streams must be flushed or closed before their text pointers may be used, and the
  // buffers then belong to the caller, who frees them below.
  std::fclose(prompts);
  std::fclose(warnings);
  close(fds[0]);
  // Assigned with an explicit length so that the zero padding becomes part of the string and can
  // be compared.
  run.field.assign(field, sizeof field);
  run.prompts = prompt_text;
  run.warnings = warn_text;
  std::free(prompt_text);
  std::free(warn_text);
  return run;
}

// Builds the expected 32-byte field, zero-padded. The password must not be longer than the field,
// since the subtraction would wrap around.
std::string Field(const std::string& password) {
  return password + std::string(KVS_USERNAME_BUF - password.size(), '\0');
}

// Kinds 6 to 9 ask twice, the others once. The even ones from 2 to 8 split into pairs only in
// wording, so the table spells out each text; 0 and 5 have none of their own and act like 1. The
// line end after a prompt is written by the function, not echoed from the input.
TEST(PasswordPromptTest, PromptsByKind) {
  using kvbase::KvPasswordOutcome;
  const struct {
    int kind;
    std::string input;
    std::string prompts;
  } cases[] = {
      {1, "pw\n", "Please enter your KORVANE password: \n"},
      {2, "pw\n", "Please enter KORVANE password for bob: \n"},
      {3, "pw\n", "Please enter your old KORVANE password: \n"},
      {4, "pw\n", "Please enter old KORVANE password for bob: \n"},
      {6, "pw\npw\n", "Please enter your KORVANE password: \nPlease confirm your KORVANE password: \n"},
      {7, "pw\npw\n", "Please enter your new KORVANE password: \nPlease confirm your KORVANE password: \n"},
      {8, "pw\npw\n", "Please enter KORVANE password for bob: \nPlease confirm KORVANE password for bob: \n"},
      {9, "pw\npw\n",
       "Please enter new KORVANE password for bob: \nPlease confirm KORVANE password for bob: \n"},
      {0, "pw\n", "Please enter your KORVANE password: \n"},
      {5, "pw\n", "Please enter your KORVANE password: \n"},
  };
  for (const auto& c : cases) {
    const PromptRun run = RunPrompt("bob", c.kind, c.input);
    EXPECT_EQ(run.outcome, KvPasswordOutcome::kEntered) << c.kind;
    EXPECT_EQ(run.prompts, c.prompts) << c.kind;
    EXPECT_EQ(run.field, Field("pw")) << c.kind;
    EXPECT_EQ(run.warnings, "");
  }
}

// An answer ends at a carriage return, a line feed or the end of input. Two equal empty answers
// count as empty and not as a mismatch, while a missing second answer does not match "one". Unless
// a password was entered, the field must come back as zeros, so no part of a refused answer stays
// in it.
TEST(PasswordPromptTest, AnswersAndTheirEnds) {
  using kvbase::KvPasswordOutcome;
  const struct {
    int kind;
    std::string input;
    KvPasswordOutcome outcome;
    std::string password;
  } cases[] = {
      {1, "secret\rrest", KvPasswordOutcome::kEntered, "secret"},
      {1, "secret", KvPasswordOutcome::kEntered, "secret"},  // end of input ends the answer
      {1, "\n", KvPasswordOutcome::kEmpty, ""},
      {1, "", KvPasswordOutcome::kEmpty, ""},
      {8, "one\ntwo\n", KvPasswordOutcome::kMismatch, ""},
      {8, "one\n", KvPasswordOutcome::kMismatch, ""},  // no second answer at all
      {6, "\n\n", KvPasswordOutcome::kEmpty, ""},
  };
  for (const auto& c : cases) {
    const PromptRun run = RunPrompt("bob", c.kind, c.input);
    EXPECT_EQ(run.outcome, c.outcome) << c.input;
    EXPECT_EQ(run.field, Field(c.password)) << c.input;
  }
}

TEST(PasswordPromptTest, LongAnswersAreCutWithAWarning) {
  const std::string password(40, 'p');
  // Both answers are too long, yet a single warning is expected for the pair.
  PromptRun run = RunPrompt("bob", 8, password + "\n" + password + "\n");
  EXPECT_EQ(run.outcome, kvbase::KvPasswordOutcome::kEntered);
  EXPECT_EQ(run.field, std::string(31, 'p') + '\0');
  EXPECT_EQ(run.warnings, "Warning: password truncated to 31 characters\n");

  // Answers that agree in their first 31 characters but not beyond differ.
  run = RunPrompt("bob", 8, password + "a\n" + password + "b\n");
  EXPECT_EQ(run.outcome, kvbase::KvPasswordOutcome::kMismatch);

  // An endless line is not read without bound.
  run = RunPrompt(nullptr, 1, std::string(60000, 'q'));
  EXPECT_EQ(run.outcome, kvbase::KvPasswordOutcome::kEntered);
  EXPECT_EQ(run.field, std::string(31, 'q') + '\0');
}

// Runs kvs_getuserpwd in a child that has no terminal, with `input` as its
// standard input and KORVANE_PASSWORD set to `variable` (unset when null).
// Returns the child's exit code: 0 for the password "pw", 2 for no password,
// 3 for another password, 1 when the prompt ended it.
int PromptWithoutTerminal(int kind, const std::string& input, const char* variable = nullptr) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    setsid();  // no controlling terminal: /dev/tty cannot be opened
    if (variable != nullptr) {
      setenv("KORVANE_PASSWORD", variable, 1);
    } else {
      // Removes a value inherited from the environment of the test run, which would otherwise
      // decide the result.
      unsetenv("KORVANE_PASSWORD");
    }
    // The child still holds the reading end here, so the write cannot fail for want of a reader;
    // the short input waits in the pipe until it becomes standard input.
    if (write(fds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) _exit(4);
    close(fds[1]);
    dup2(fds[0], STDIN_FILENO);
    if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr)) _exit(4);
    char field[KVS_USERNAME_BUF];
    const char* password = kvs_getuserpwd("bob", field, kind);
    // _exit skips the exit handlers and stdio buffers copied from the parent by fork, which would
    // otherwise run or be written twice.
    if (password == nullptr) _exit(2);
    _exit(std::strcmp(password, "pw") == 0 ? 0 : 3);
  }
  close(fds[0]);
  close(fds[1]);
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Standard input carries a script or data: its first line is never the password. A
// login takes KORVANE_PASSWORD instead; other prompts never do.
TEST(PasswordPromptTest, WithoutATerminalNeverReadsStandardInput) {
  EXPECT_EQ(PromptWithoutTerminal(1, "pw\n"), 2);
  EXPECT_EQ(PromptWithoutTerminal(2, "pw\n"), 2);
  // The input and the variable differ on purpose: reading "px" from standard input would end in 3,
  // taking "pw" from the variable ends in 0.
  EXPECT_EQ(PromptWithoutTerminal(1, "px\n", "pw"), 0);
  EXPECT_EQ(PromptWithoutTerminal(2, "", "pw"), 0);
  // A variable that is set but empty counts as no password.
  EXPECT_EQ(PromptWithoutTerminal(2, "", ""), 2);
  // Kind 8 asks for confirmation and is not a login, so it gets no password although both the
  // variable and the input offer one.
  EXPECT_EQ(PromptWithoutTerminal(8, "pw\npw\n", "pw"), 2);
}

TEST(DirectoryTest, ListsEveryEntryWithoutMovingTheProcess) {
  const std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  for (const char* name : {"a", "b.cfg", "c"}) std::ofstream(dir + "/" + name) << "x";
  const std::string cwd = CurrentDirectory();

  kvs_dirlist* listing = nullptr;
  ASSERT_EQ(kvs_open_directory(dir.c_str(), &listing), STS_SS_NORMAL);
  EXPECT_EQ(CurrentDirectory(), cwd);
  std::vector<std::string> names;
  kvs_dirent* entry = nullptr;
  int32_t expected_number = 0;
  // Entries are numbered from 0 without gaps, and "." and ".." are counted among them. Their order
  // is up to the file system, so the names are sorted before they are compared.
  while (kvs_read_directory(listing, &entry) == STS_SS_NORMAL) {
    EXPECT_EQ(entry->number, expected_number++);
    names.emplace_back(entry->name);
  }
  // Reading again after the end gives the same status as the read that ended the loop.
  EXPECT_EQ(kvs_read_directory(listing, &entry), STS_SS_ABORT);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a", "b.cfg", "c"}));
  EXPECT_EQ(kvs_close_directory(listing), STS_SS_NORMAL);

  EXPECT_EQ(kvs_open_directory(nullptr, &listing), STS_SS_BADPARAM);
  EXPECT_EQ(kvs_open_directory((dir + "/missing").c_str(), &listing), STS_SS_ABORT);
  EXPECT_EQ(kvs_read_directory(nullptr, &entry), STS_SS_BADPARAM);
  EXPECT_EQ(kvs_close_directory(nullptr), STS_SS_BADPARAM);
  RemoveTree(dir);
}

TEST(DirectoryTest, CreatesMissingParents) {
  const std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  std::string path = dir + "/a/b/c/";
  // The argument has to be writable, since the function edits the path in place. The string object
  // does not notice the shortening and keeps its old size, which is why the next check goes
  // through c_str.
  ASSERT_EQ(kvs_create_directory(path.data()), STS_SS_NORMAL);
  EXPECT_STREQ(path.c_str(), (dir + "/a/b/c").c_str());  // the trailing "/" is removed in place
  struct stat st;
  ASSERT_EQ(stat((dir + "/a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  std::string existing = dir + "/a/b";
  // A directory that already exists counts as success, and so does the empty path below.
  EXPECT_EQ(kvs_create_directory(existing.data()), STS_SS_NORMAL);
  char empty[] = "";
  EXPECT_EQ(kvs_create_directory(empty), STS_SS_NORMAL);
  char relative[] = "a/b";
  EXPECT_EQ(kvs_create_directory(relative), STS_SS_RELATIV);
  EXPECT_EQ(STS_SS_RELATIV, 0x0BE8804Au);
  // A relative path must be refused before anything is created, so not even its first part may
  // appear in the current directory.
  EXPECT_NE(access("a", F_OK), 0);

  std::ofstream(dir + "/file") << "x";
  std::string under_file = dir + "/file/sub";
  // A regular file stands where a parent directory is needed, so creation cannot go on and must
  // report it.
  EXPECT_EQ(kvs_create_directory(under_file.data()), STS_SS_ABORT);
  RemoveTree(dir);
}

TEST(SleepTest, MillisecondSleep) {
  const auto start = std::chrono::steady_clock::now();
  // The second argument is in nanoseconds: 5000000 is 5 ms. It counts in whole milliseconds, so
  // the 999999 below comes to 0.
  EXPECT_EQ(kvs_process_usleep(0, 5000000), 1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5));
  EXPECT_EQ(kvs_process_sleep(0), 1);
  EXPECT_EQ(kvs_process_usleep(0, 999999), 1);  // below one millisecond: no sleep
}

// Runs the sleeper in a child because the call is not expected to come back. If it did, the child
// would exit and waitpid would return its process id.
TEST(SleepTest, NegativeSecondsNeverReturn) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    kvs_process_sleep(-1);
    _exit(0);
  }
  usleep(200 * 1000);
  int status = 0;
  // WNOHANG makes waitpid return 0 while the child is still running, so the test does not hang
  // along with it.
  EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the sleeper returned";
  kill(child, SIGKILL);
  // Collects the killed child so that it does not remain as a zombie.
  waitpid(child, &status, 0);
}

// Joins the two parts into one count. The minutes are widened before multiplying because 36
// minutes are already 2,160,000,000 microseconds, more than 32 signed bits can hold.
int64_t Micros(const kvs_interval& iv) { return int64_t{iv.minutes} * 60000000 + iv.microseconds; }

TEST(PstatTest, NullRecordGivesZeroIntervals) {
  // Both start at nonzero values, so the zeros below must have been written by the call.
  kvs_interval elapsed{1, 1};
  kvs_interval cpu{1, 1};
  EXPECT_EQ(pstat_time(nullptr, &elapsed, &cpu), 1);
  EXPECT_EQ(Micros(elapsed), 0);
  // The sum alone could hide minutes and microseconds that cancel out, so one part is checked
  // separately.
  EXPECT_EQ(elapsed.microseconds, 0);
  EXPECT_EQ(Micros(cpu), 0);
}

TEST(PstatTest, MeasuresElapsedAndCpuTime) {
  // Given null, pstat_init supplies the record itself, and pstat_free releases it at the end.
  // Given a record, it fills that one and returns it; own stays a local variable and is not freed.
  pstat* record = pstat_init(nullptr);
  ASSERT_NE(record, nullptr);
  pstat own;
  ASSERT_EQ(pstat_init(&own), &own);
  // Busy for a while, then idle for a while.
  const auto start = std::chrono::steady_clock::now();
  // volatile keeps the compiler from dropping the additions, which are there to use processor
  // time.
  volatile uint64_t spin = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(30)) spin = spin + 1;
  kvs_process_usleep(0, 20000000);

  kvs_interval elapsed;
  kvs_interval cpu;
  EXPECT_EQ(pstat_time(record, &elapsed, &cpu), 1);
  // 30 ms of work and 20 ms of sleep give at least 50000 microseconds. Both records were started
  // before the work began, so the same bound holds for own below.
  EXPECT_GE(Micros(elapsed), 50000);
  EXPECT_GT(Micros(cpu), 0);
  // The busy loop runs on one thread, so processor time should not exceed elapsed time; the extra
  // 20 ms allow for a coarser processor clock.
  EXPECT_LE(Micros(cpu), Micros(elapsed) + 20000);
  EXPECT_GE(elapsed.microseconds, 0);
  // Whole minutes are carried over, so the rest stays below 60000000.
  EXPECT_LT(elapsed.microseconds, 60000000);
  // A null pointer for the processor time is accepted when only the elapsed time is wanted.
  EXPECT_EQ(pstat_time(&own, &elapsed, nullptr), 1);
  EXPECT_GE(Micros(elapsed), 50000);
  pstat_free(record);
}

}  // namespace sysinfo_test

// Tests of the log-line writers: layout, continuation lines, bounds and flushing.
#include "kvbase/msglog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace msglog_test {

// A stream that records every write it receives, so a test can tell how many writes an
// entry took and whether it reached the file without an explicit close.
struct WriteRecorder {
  std::vector<std::string> writes;

  static ssize_t Write(void* cookie, const char* data, size_t size) {
    static_cast<WriteRecorder*>(cookie)->writes.emplace_back(data, size);
    return static_cast<ssize_t>(size);
  }

  FILE* Open() {
    cookie_io_functions_t io = {nullptr, &WriteRecorder::Write, nullptr, nullptr};
    FILE* f = fopencookie(this, "w", io);
    setvbuf(f, nullptr, _IOFBF, 8192);  // fully buffered: only the flush may write
    return f;
  }

  std::string All() const {
    std::string all;
    for (const std::string& w : writes) all += w;
    return all;
  }
};

const char kStamp[] = R"(\d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)\. \d{4} \d\d:\d\d:\d\d)";

class MsgLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    out_ = recorder_.Open();
    ASSERT_NE(out_, nullptr);
  }
  void TearDown() override { fclose(out_); }

  WriteRecorder recorder_;
  FILE* out_ = nullptr;
};

TEST_F(MsgLogTest, OneTextIsOneStampedLineWrittenAndFlushedAtOnce) {
  EXPECT_EQ(msglog_putmsg(out_, nullptr, nullptr, "Server started"), 0);
  ASSERT_EQ(recorder_.writes.size(), 1u);
  EXPECT_TRUE(std::regex_match(recorder_.writes[0], std::regex(std::string(kStamp) + " Server started\n")))
      << recorder_.writes[0];
}

TEST_F(MsgLogTest, FurtherTextsAreContinuationLinesOfTheSameWrite) {
  EXPECT_EQ(msglog_putmsgs(out_, nullptr, nullptr, 3, "first", "second", "third"), 0);
  const char* const texts[] = {"one", "two"};
  EXPECT_EQ(msglog_putmsgl(out_, nullptr, nullptr, 2, texts), 0);
  ASSERT_EQ(recorder_.writes.size(), 2u);
  const std::string indent(16, ' ');
  EXPECT_TRUE(std::regex_match(recorder_.writes[0], std::regex(std::string(kStamp) + " first\n" + indent +
                                                               "second\n" + indent + "third\n")))
      << recorder_.writes[0];
  EXPECT_TRUE(
      std::regex_match(recorder_.writes[1], std::regex(std::string(kStamp) + " one\n" + indent + "two\n")))
      << recorder_.writes[1];
}

TEST_F(MsgLogTest, OverlongTextsAreCutOrDroppedAndTheEntryStillEndsItsLine) {
  const std::string long_text(600, 'x');
  msglog_putmsg(out_, nullptr, nullptr, long_text.c_str());
  const std::string fits(400, 'a');
  const std::string too_long(100, 'b');
  msglog_putmsgs(out_, nullptr, nullptr, 3, fits.c_str(), too_long.c_str(), "dropped too");
  ASSERT_EQ(recorder_.writes.size(), 2u);

  const std::string& cut = recorder_.writes[0];
  EXPECT_EQ(cut.size(), 511u);
  EXPECT_EQ(cut.back(), '\n');
  EXPECT_EQ(cut.find('\n'), cut.size() - 1);

  // A continuation line that does not fit is dropped with those after it.
  const std::string& entry = recorder_.writes[1];
  EXPECT_EQ(entry.back(), '\n');
  EXPECT_NE(entry.find(fits), std::string::npos);
  EXPECT_EQ(entry.find('b'), std::string::npos);
  EXPECT_EQ(entry.find("dropped"), std::string::npos);
}

TEST_F(MsgLogTest, StatusEntriesCarryTheFormattedMessages) {
  msglog_putsts(out_, nullptr, nullptr, STS_KORVANE_INVALOP, 2, "KvGetValue", "INITED");
  msglog_putstss(out_, nullptr, nullptr, 2, STS_CFG_NOVALUEQUA, 2, "PAGESIZ", static_cast<intptr_t>(7),
                 STS_SS_NORMAL, 0);
  const intptr_t groups[] = {
      STS_KORVANE_ARRAYTOOSMALL, 1, 12, STS_CFG_INVQUA, 1, reinterpret_cast<intptr_t>("CACHESIZ")};
  msglog_putstsl(out_, nullptr, nullptr, 2, groups);
  ASSERT_EQ(recorder_.writes.size(), 3u);
  const std::string indent(16, ' ');
  EXPECT_TRUE(std::regex_match(
      recorder_.writes[0],
      std::regex(std::string(kStamp) +
                 " KORVANE-E-INVALOP, Invalid operation\\. Function \"KvGetValue\" is not allowed in this "
                 "context \\(INITED\\)\n")))
      << recorder_.writes[0];
  EXPECT_TRUE(std::regex_match(
      recorder_.writes[1],
      std::regex(std::string(kStamp) + " CFG-I-NOVALUEQUA, No value for PAGESIZ at line 7\n" + indent +
                 "SS-Ne-NORMAL, Normal successful completion\n")))
      << recorder_.writes[1];
  EXPECT_TRUE(std::regex_match(
      recorder_.writes[2],
      std::regex(std::string(kStamp) + " KORVANE-E-ARRAYTOOSMALL, Array too small - 12 elements needed\n" +
                 indent + "CFG-I-INVQUA, Invalid value for CACHESIZ\n")))
      << recorder_.writes[2];
}

// Whatever a text holds, an entry has exactly the lines its writer makes: a peer's name
// with a line end in it cannot pass off a line of its own as a genuine entry.
TEST_F(MsgLogTest, ControlCharactersOfTextsAreEscapedWhateverTheWriter) {
  const char forged[] = "x\n14 Dec. 2026 11:59:59 User eve given privilege 2 by admin";
  msglog_putmsg(out_, nullptr, nullptr, forged);
  msglog_putmsgs(out_, nullptr, nullptr, 2, "Client dropped", "host a\rb\tc\x1b[2J\x7f");
  msglog_putsts(out_, nullptr, nullptr, STS_CFG_INVQUA, 1, forged);
  msglog_putmsg(out_, nullptr, nullptr, "closing line end kept\n");
  ASSERT_EQ(recorder_.writes.size(), 4u);
  const std::string indent(16, ' ');
  const std::string escaped = R"(x\\n14 Dec\. 2026 11:59:59 User eve given privilege 2 by admin)";
  EXPECT_TRUE(std::regex_match(recorder_.writes[0], std::regex(std::string(kStamp) + " " + escaped + "\n")))
      << recorder_.writes[0];
  EXPECT_TRUE(std::regex_match(recorder_.writes[1], std::regex(std::string(kStamp) + " Client dropped\n" +
                                                               indent + R"(host a\\rb\\tc\\x1b\[2J\\x7f)" + "\n")))
      << recorder_.writes[1];
  EXPECT_TRUE(std::regex_match(recorder_.writes[2],
                               std::regex(std::string(kStamp) + " CFG-I-INVQUA, Invalid value for " + escaped + "\n")))
      << recorder_.writes[2];
  EXPECT_TRUE(std::regex_match(recorder_.writes[3],
                               std::regex(std::string(kStamp) + " closing line end kept\n\n")))
      << recorder_.writes[3];
}

// Viewers that read the log as Unicode break lines at U+0085, U+2028 and U+2029 too, and
// those that read it as Latin-1 at a lone 0x85: these are escaped, other characters stay.
TEST_F(MsgLogTest, UnicodeLineBreakersAreEscapedAndOtherCharactersKept) {
  const struct {
    const char* text;
    const char* logged;
  } cases[] = {
      {"a\xe2\x80\xa8" "14 Dec.", R"(a\xe2\x80\xa814 Dec.)"},   // U+2028
      {"a\xe2\x80\xa9" "b", R"(a\xe2\x80\xa9b)"},                // U+2029
      {"a\xc2\x85" "b", R"(a\xc2\x85b)"},                        // U+0085
      {"a\xc2\x9b" "2J", R"(a\xc2\x9b2J)"},                      // another C1 control
      {"a\x85" "b", R"(a\x85b)"},                                // a lone byte, read as Latin-1
      {"Jos\xc3\xa9 \xe2\x80\x93 \xe2\x82\xac", "Jos\xc3\xa9 \xe2\x80\x93 \xe2\x82\xac"},  // é – €
      {"\xf0\x9f\x98\x80 \xe2\x80", "\xf0\x9f\x98\x80 \xe2\\x80"},  // a 4-byte form; a cut one
      {"caf\xe9", "caf\xe9"},                                    // Latin-1 é
  };
  for (const auto& c : cases) {
    recorder_.writes.clear();
    msglog_putmsg(out_, nullptr, nullptr, c.text);
    ASSERT_EQ(recorder_.writes.size(), 1u);
    const std::string& entry = recorder_.writes[0];
    const size_t blank = entry.find(' ', entry.find(':') + 6);
    EXPECT_EQ(entry.substr(blank + 1), std::string(c.logged) + "\n") << c.logged;
  }
}

TEST_F(MsgLogTest, MutexIsHeldOnlyAroundTheWrite) {
  kvs_mutex mutex;
  ASSERT_EQ(kvs_mutex_init(&mutex), 0);
  EXPECT_EQ(msglog_putmsg(out_, nullptr, &mutex, "with a mutex"), 0);
  EXPECT_EQ(recorder_.writes.size(), 1u);
  // Released afterwards: another thread can take it at once.
  int other = -1;
  std::thread([&] {
    other = pthread_mutex_trylock(&mutex);
    if (other == 0) kvs_mutex_unlock(&mutex);
  }).join();
  EXPECT_EQ(other, 0);
  kvs_mutex_destroy(&mutex);
  EXPECT_EQ(msglog_putmsg(nullptr, nullptr, nullptr, "no stream"), EOF);
}

// Builds a non-English locale into dir; returns its name, or "" when the machine cannot.
std::string BuildFrenchLocale(const std::string& dir) {
  if (access("/usr/bin/localedef", X_OK) != 0) return "";
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    std::string target = dir + "/fr_FR.UTF-8";
    execl("/usr/bin/localedef", "localedef", "-i", "fr_FR", "-f", "UTF-8", target.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // localedef exits 1 for warnings with the locale made, above that with none.
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return "";
  struct stat st;
  if (stat((dir + "/fr_FR.UTF-8").c_str(), &st) != 0) return "";
  return "fr_FR.UTF-8";
}

TEST_F(MsgLogTest, MonthNamesStayEnglishUnderAnotherTimeLocale) {
  char tmpl[] = "/tmp/kvmsglog.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string name = BuildFrenchLocale(dir);
  if (name.empty()) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "no second locale can be built on this machine";
  }
  setenv("LOCPATH", dir.c_str(), 1);
  const char* previous = setlocale(LC_TIME, nullptr);
  const std::string saved = previous ? previous : "C";
  ASSERT_NE(setlocale(LC_TIME, name.c_str()), nullptr);
  // The locale is in force: the C library's own month names are French now.
  char month[32];
  struct tm december = {};
  december.tm_mon = 11;
  strftime(month, sizeof month, "%b", &december);
  EXPECT_STRNE(month, "Dec");

  msglog_putmsg(out_, nullptr, nullptr, "locale");
  setlocale(LC_TIME, saved.c_str());
  unsetenv("LOCPATH");
  ASSERT_EQ(recorder_.writes.size(), 1u);
  EXPECT_TRUE(std::regex_match(recorder_.writes[0], std::regex(std::string(kStamp) + " locale\n")))
      << recorder_.writes[0];
  std::filesystem::remove_all(dir);
}

}  // namespace msglog_test

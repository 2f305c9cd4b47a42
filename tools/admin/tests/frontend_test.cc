// The front end's argument readers, on a state whose messages go to a memory stream.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "kvadmin/frontend.h"
#include "kvbase/sysinfo.h"

namespace {

using kvadmin::AdminState;
using kvadmin::kAdminContinue;

// A state whose error and output streams are captured.
class CapturedState {
 public:
  // Both streams of the state are the same memory stream, so errors and normal output land in one
  // text in the order they were written. The C library stores the buffer's address and length in
  // err_text_ and err_size_, which is why these must stay members for as long as the stream is
  // open.
  CapturedState() {
    err_ = open_memstream(&err_text_, &err_size_);
    state.err = err_;
    state.out = err_;
  }
  // The stream is closed before the buffer is freed, because closing still flushes into the buffer
  // and may move it. The buffer of open_memstream belongs to the caller, hence the explicit free.
  ~CapturedState() {
    std::fclose(err_);
    std::free(err_text_);
  }
  // The address and length are current only after a flush or a close, so the flush comes first.
  // Nothing is reset here: a second call returns everything written since construction.
  std::string Messages() {
    std::fflush(err_);
    return std::string(err_text_, err_size_);
  }
  AdminState state;

 private:
  std::FILE* err_;
  char* err_text_ = nullptr;
  size_t err_size_ = 0;
};

// The name is returned as a std::string, so it no longer depends on the local buffer once the
// function returns.
std::string NodeName() {
  char node[SYSINFO_NAME_BUF];
  return SysInfoNodeName(node);
}

TEST(AdminDatabaseArgument, AcceptedForms) {
  struct Case {
    const char* argument;
    const char* user;
    const char* database;
    const char* host;  // null: this node
    int port;
  } cases[] = {
      {"sales", "", "sales", nullptr, 0},
      {"bob:sales", "bob", "sales", nullptr, 0},
      {"sales@", "", "sales", nullptr, 0},
      {"sales@h1", "", "sales", "h1", 0},
      {"sales@h1:5001", "", "sales", "h1", 5001},
      {"sales@:0x1389", "", "sales", nullptr, 5001},
      {"sales@h:010", "", "sales", "h", 8},
      {"bob:abcdefghijkl@h:7", "bob", "abcdefghijkl", "h", 7},
      {"a1b2", "", "a1b2", nullptr, 0},
  };
  // The port follows C notation: 0x1389 is 4096 + 768 + 128 + 9 = 5001, and 010 is octal 8. An
  // empty host, as in "sales@" or "sales@:0x1389", gives this node, and a missing port gives 0.
  // The name abcdefghijkl has 12 characters, the longest length accepted.
  for (const Case& c : cases) {
    // A new state for each case keeps a user, host or port of the previous row from satisfying the
    // checks of this one.
    CapturedState captured;
    EXPECT_EQ(kvadmin::AdminReadDatabase(captured.state, c.argument), kAdminContinue) << c.argument;
    EXPECT_EQ(captured.state.user, c.user) << c.argument;
    EXPECT_EQ(captured.state.database, c.database) << c.argument;
    EXPECT_EQ(captured.state.host, c.host != nullptr ? c.host : NodeName()) << c.argument;
    EXPECT_EQ(captured.state.port, c.port) << c.argument;
    EXPECT_EQ(captured.Messages(), "") << c.argument;
  }
}

TEST(AdminDatabaseArgument, RefusedForms) {
  struct Case {
    const char* argument;
    const char* message;
  } cases[] = {
      {nullptr, "unspecified database\n"},
      {"", "unspecified database\n"},
      {"sales@h:50x", "Error:Invalid port addr:50x\n"},
      {"sales@h:99999999999", "Numerical result out of range\n"},
      {"abcdefghijklm", "The database name should not exceed 12 characters\n"},
      {"1sales", "Invalid database name: Only letters and digits allowed\n"},
      {"bob:", "Invalid database name: Only letters and digits allowed\n"},
      {"@h", "Invalid database name: Only letters and digits allowed\n"},
  };
  // An empty argument is reported as unspecified, but "bob:" and "@h" do hold text, so their empty
  // name fails the letters-and-digits check instead. The name abcdefghijklm has 13 characters, one
  // above the limit. The range message is the C library's text for ERANGE.
  for (const Case& c : cases) {
    CapturedState captured;
    EXPECT_EQ(kvadmin::AdminReadDatabase(captured.state, c.argument), 1) << (c.argument ? c.argument : "null");
    EXPECT_EQ(captured.Messages(), c.message) << (c.argument ? c.argument : "null");
  }
}

// A name too long for its field is refused, even when quiet: cut, it would be another
// user's name.
TEST(AdminDatabaseArgument, LongUserIsRefusedNeverCut) {
  // 32 is the first length above the limit of 31, and 40 lies well past it.
  for (const size_t length : {32u, 40u}) {
    const std::string user(length, 'u');
    // Verbosity -1 silences the password warning in the test below, but must not silence this
    // error.
    for (const int verbosity : {0, -1}) {
      CapturedState captured;
      captured.state.verbosity = verbosity;
      EXPECT_EQ(kvadmin::AdminReadDatabase(captured.state, (user + ":sales").c_str()), 1) << length;
      // The refused name must leave the field empty, with no leading part of it stored.
      EXPECT_EQ(captured.state.user, "");
      EXPECT_EQ(captured.Messages(), "Error: user name longer than 31 characters: " + user + "\n");
    }
  }
  // Exactly 31 characters is the boundary that still fits, and it is stored whole without a
  // message.
  CapturedState fits;
  EXPECT_EQ(kvadmin::AdminReadDatabase(fits.state, (std::string(31, 'u') + ":sales").c_str()), kAdminContinue);
  EXPECT_EQ(fits.state.user, std::string(31, 'u'));
  EXPECT_EQ(fits.Messages(), "");
}

TEST(AdminPasswordArgument, FlagValueAndTruncation) {
  CapturedState none;
  // A null value stands for the option given without a password: the flag is set although the
  // password stays empty, so the two cases can be told apart.
  kvadmin::AdminReadPassword(none.state, nullptr);
  EXPECT_TRUE(none.state.password_flag);
  EXPECT_EQ(none.state.password, "");

  CapturedState longer;
  // Unlike a user name, a password that is too long is cut to 31 characters and accepted, with a
  // warning at normal verbosity.
  kvadmin::AdminReadPassword(longer.state, std::string(40, 'p').c_str());
  EXPECT_EQ(longer.state.password, std::string(31, 'p'));
  EXPECT_EQ(longer.Messages(), "Warning: password too long, trucated to 31 characters\n");

  CapturedState quiet;
  quiet.state.verbosity = -1;
  // 32 characters is the shortest password that gets cut. At verbosity -1 the cut still happens,
  // but without the warning.
  kvadmin::AdminReadPassword(quiet.state, std::string(32, 'p').c_str());
  EXPECT_EQ(quiet.state.password, std::string(31, 'p'));
  EXPECT_EQ(quiet.Messages(), "");

  // The text is a writable array because the argument is overwritten in place. Its length is kept:
  // six letters become six x characters.
  char shown[] = "secret";
  kvadmin::AdminHideArgument(shown);
  EXPECT_STREQ(shown, "xxxxxx");
}

TEST(AdminSizeArgument, UnitsAndInvalidSizes) {
  struct Case {
    const char* text;
    int32_t kilobytes;
  } cases[] = {
      {nullptr, 0},     {"5", 5},         {"5k", 5},           {"5K", 5},         {"10M", 10240},
      {"10m", 10240},   {"2G", 2097152},  {"2g", 2097152},     {"5x", 0},         {"0x10", 16},
      {"1G", 1048576},  {"2047G", 2146435072}, {"2048G", 0},   {"3000G", 0},      {"-5", 0},
      {"99999999999999999999", 0},
  };
  // The result is in kilobytes, so 10M is 10 * 1024 = 10240 and a bare number counts as kilobytes
  // already. 2047G is 2047 * 1048576 = 2146435072, which still fits an int32_t, while 2048G would
  // be 2147483648, one too many, and gives 0. Null, negative and malformed sizes give 0 as well.
  for (const Case& c : cases) {
    EXPECT_EQ(kvadmin::AdminReadSize(c.text), c.kilobytes) << (c.text ? c.text : "null");
  }
}

TEST(AdminBanner, FirstLineAndHostLine) {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  kvadmin::AdminPrintBanner(out);
  // Closing the stream brings text and size up to date, so it has to happen before the banner is
  // copied from them.
  std::fclose(out);
  const std::string banner(text, size);
  std::free(text);
  const std::string first = "KORVANE Version 7.0.9 (32bit Edition) - Oct 10 2005.\n";
  // This is an assertion that ends the test, because substr below throws when the banner is
  // shorter than its first line.
  ASSERT_EQ(banner.substr(0, first.size()), first);
  const std::string second = banner.substr(first.size());
  // rfind with position 0 can match just at the start, which makes it a prefix test. The rest of
  // the line depends on the machine, so it is checked in pieces.
  EXPECT_EQ(second.rfind(NodeName() + " - Linux ", 0), 0u) << second;
  EXPECT_NE(second.find(" - 8664 - "), std::string::npos) << second;
  EXPECT_NE(second.find("CPU"), std::string::npos) << second;
  EXPECT_EQ(second.back(), '\n');
}

}  // namespace

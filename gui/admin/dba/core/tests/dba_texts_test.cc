// The administration tool's texts: the log view's tail, the NAME of a configuration
// text, whole files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kvdba/dba_texts.h"
#include "kvsadm/kvsadm.h"

namespace kvdba {
namespace {

class TextFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kvdba-texts-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
    return dir_ + "/" + name;
  }
  std::string dir_;
};

TEST_F(TextFile, LogTailOfALargeFileStartsAtALineWithinTheLimit) {
  std::string text;
  std::string last;
  for (int i = 0; text.size() < 20000; ++i) {
    last = "line " + std::to_string(i) + " of the server log";
    text += last + "\n";
  }
  const std::string tail = LogTail(Write("big.log", text));
  EXPECT_LE(tail.size(), 8192u);
  EXPECT_GT(tail.size(), 8000u);
  EXPECT_EQ(tail.rfind("line ", 0), 0u) << tail.substr(0, 40);
  // Every line feed got its carriage return, and the text ends as the file does.
  EXPECT_EQ(tail.find("\n"), tail.find("\r\n") + 1);
  EXPECT_NE(tail.find(" of the server log\r\n"), std::string::npos);
  EXPECT_TRUE(tail.ends_with("\n" + last + "\r\n"));
}

TEST_F(TextFile, LogTailCases) {
  struct Case {
    std::string content;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"a\nb\r\nc", "a\r\nb\r\nc"},
      // One long line: its last characters, without looping or growing.
      {std::string(10000, 'x'), std::string(8192, 'x')},
      // A long last line after a short one: the last characters as well.
      {"short\n" + std::string(9000, 'y'), std::string(8192, 'y')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogTail(Write("case.log", c.content)), c.expected) << c.content.substr(0, 20);
  }
  EXPECT_EQ(LogTail(dir_ + "/missing.log"), "");
}

TEST_F(TextFile, AppendsShowAtTheNextRead) {
  const std::string path = Write("grow.log", "first\n");
  EXPECT_EQ(LogTail(path), "first\r\n");
  std::ofstream(path, std::ios::app) << "second without line feed";
  EXPECT_EQ(LogTail(path), "first\r\nsecond without line feed");
}

TEST_F(TextFile, WholeFilesAreKeptWhole) {
  // Larger than the dialogs' old text room: nothing of its head is lost.
  std::string text = "NAME: big\n";
  while (text.size() < 40000) text += "# comment line to make the file long\n";
  const std::string path = Write("big.cfg", text);
  std::string read;
  ASSERT_EQ(ReadWholeFile(path, &read), 1u);
  EXPECT_EQ(read, text);
  ASSERT_EQ(WriteWholeFile(dir_ + "/copy.cfg", read), 1u);
  std::string copy;
  ASSERT_EQ(ReadWholeFile(dir_ + "/copy.cfg", &copy), 1u);
  EXPECT_EQ(copy, text);
  EXPECT_EQ(ReadWholeFile(dir_ + "/none.cfg", &read), STS_ADM_READFAIL);
  EXPECT_EQ(WriteWholeFile(dir_ + "/no/dir.cfg", "x"), STS_ADM_WRITEFAIL);
}

TEST(ConfigText, NameForms) {
  struct Case {
    const char* text;
    const char* name;
  } cases[] = {
      {"PAGESIZ: 8\nNAME : mydb\n", "mydb"},
      {"NAME: mydb\n", "mydb"},
      {"NAME:mydb\n", "mydb"},
      {"NAME :mydb\n", "mydb"},
      {"# no name here\nPAGESIZ: 8\n", ""},
      {"NAME\n", ""},
      // The scan goes on after an occurrence that is no keyword.
      {"# NAMES are below\nNAME: second\n", "second"},
      {"NAME: a/../../x\n", "a/../../x"},
  };
  for (const Case& c : cases) EXPECT_EQ(ConfigTextName(c.text), c.name) << c.text;
  // A word longer than any name is cut when read, never overrun.
  EXPECT_EQ(ConfigTextName("NAME: " + std::string(5000, 'a')).size(), 255u);
}

TEST(ConfigText, NewDatabaseNames) {
  for (const char* good : {"mydb", "a", "abcdefghijkl", "Db12"}) EXPECT_TRUE(ValidNewDatabaseName(good)) << good;
  for (const char* bad : {"", "abcdefghijklm", "1db", "a/../x", "my db", "..", "a.b"}) {
    EXPECT_FALSE(ValidNewDatabaseName(bad)) << bad;
  }
}

}  // namespace
}  // namespace kvdba

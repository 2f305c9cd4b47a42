// The editor's window-free logic: history, command rules, statement splitting, the
// dialogs' checks, status texts and the schema tool's error file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "editor_test_support.h"
#include "kveditor/browse_history.h"
#include "kveditor/editor_commands.h"
#include "kveditor/editor_texts.h"
#include "kveditor/odl_tool.h"
#include "kveditor/sql_splitter.h"

namespace kveditor {
namespace {

// These tests pin down the editor's rules that need neither a window nor a server. Most call a
// function with plain values and compare its result, often through a table of cases where
// SCOPED_TRACE or a streamed message names the failing row. The dialog checks return an error
// text, or nothing when the input is accepted, and hand the parsed value back through a pointer.
// The last tests run the schema tool as a real process, with small shell scripts in a temporary
// directory taking its place.
TEST(BrowseHistoryTest, InsertsAfterCurrentAndMovesToKnownObjects) {
  BrowseHistory h;
  EXPECT_TRUE(h.Enter(10));
  EXPECT_TRUE(h.Enter(20));
  EXPECT_TRUE(h.Enter(30));
  // The history stands at 30 after the three entries, so one step back makes 20 current. The 25
  // then goes between 20 and 30, and nothing after it is lost.
  h.Previous();  // at 20
  EXPECT_TRUE(h.Enter(25));
  EXPECT_EQ(h.objects(), (std::vector<KvOid>{10, 20, 25, 30}));
  EXPECT_EQ(h.current(), 25u);
  // False means that nothing was added. The known object becomes current where it is, at position
  // 0, and the count stays 4.
  EXPECT_FALSE(h.Enter(10));  // no duplicate: moves there
  EXPECT_EQ(h.count(), 4);
  EXPECT_EQ(h.position(), 0);
}

TEST(BrowseHistoryTest, WalksCircularlyAndDeletesModuloCount) {
  BrowseHistory h;
  for (KvOid id : {1, 2, 3}) h.Enter(id);
  h.Next();
  EXPECT_EQ(h.current(), 1u);  // last -> first
  h.Previous();
  EXPECT_EQ(h.current(), 3u);  // first -> last
  // Position 2 of three objects is removed, leaving two, and 2 modulo 2 gives position 0, which
  // holds object 1.
  h.RemoveCurrent();           // the last of several: to the first
  EXPECT_EQ(h.current(), 1u);
  // Prune drops the objects for which the predicate is true, so 1 goes although it is the current
  // one, and 2 remains.
  h.Prune([](KvOid id) { return id == 1; });
  EXPECT_EQ(h.objects(), std::vector<KvOid>{2});
  // Removing the only object must not compute a remainder by zero. An empty history reports
  // position 0 and object 0.
  h.RemoveCurrent();
  EXPECT_TRUE(h.empty());
  EXPECT_EQ(h.position(), 0);
  EXPECT_EQ(h.current(), 0u);
}

TEST(EditorCommandsTest, EnablingRulesPerState) {
  // The four states build on each other: no connection, a connection that can only read with one
  // object in the history, one that may write with two objects, and the same with a transaction
  // open. Fields not named keep their defaults.
  CommandState offline;
  CommandState reading{.connected = true, .history_count = 1};
  CommandState writable{.connected = true, .transactions_possible = true, .history_count = 2};
  CommandState in_transaction = writable;
  in_transaction.transaction_open = true;
  struct Case {
    int id;
    bool offline, reading, writable, in_transaction;
  } cases[] = {
      {kCmdConnect, true, false, false, false},         {kCmdDisconnect, false, true, true, false},
      {kCmdSetTime, false, true, true, false},          {kCmdClassInstances, false, true, true, true},
      {kCmdExportOdl, false, false, true, true},        {kCmdCreate, false, false, true, true},
      {kCmdEdit, false, false, true, false},            {kCmdDelete, false, false, false, true},
      {kCmdPrevious, false, false, true, true},         {kCmdCommit, false, false, false, true},
      {kCmdCommitAndName, false, false, false, true},   {kCmdClearBrowsed, false, true, true, true},
      {kCmdPreferences, true, true, true, true},        {kCmdLastInstances, false, false, false, false},
      {kCmdCopy, false, false, false, false},
  };
  // Each row is checked against all four states. Connecting, disconnecting and setting the time
  // are off inside a transaction, while commit and delete are on only there. Edit is off there
  // too, because the transaction it would open already exists.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(IsCommandEnabled(c.id, offline), c.offline);
    EXPECT_EQ(IsCommandEnabled(c.id, reading), c.reading);
    EXPECT_EQ(IsCommandEnabled(c.id, writable), c.writable);
    EXPECT_EQ(IsCommandEnabled(c.id, in_transaction), c.in_transaction);
  }
  // In Windows menu text a doubled ampersand shows as one and a single ampersand marks the access
  // key, so this entry reads Commit & Name with N as its key.
  EXPECT_EQ(FindCommand(kCmdCommitAndName)->entry, "Commit && &Name");
  EXPECT_EQ(ToolBarCommands().size(), 15u);
}

// A statement ends at the first semicolon outside quotes and comments, and what follows on the
// same line, blanks or a line comment, still belongs to it. Within BEGIN and END the inner
// semicolons do not count: END IF and END LOOP close their own blocks, and only the END that
// matches the first BEGIN finishes the statement, even without a semicolon. A text with no
// semicolon is taken whole.
TEST(SqlSplitterTest, StatementLengths) {
  struct Case {
    const char* text;
    const char* first;
  } cases[] = {
      {"select a from b; select c from d", "select a from b; "},
      {"select ';' from b; x", "select ';' from b; "},
      {"select \"a;'\" from b;x", "select \"a;'\" from b;"},
      {"select 'say \"hi;' from b;x", "select 'say \"hi;' from b;"},
      {"select a -- note; here\n;x", "select a -- note; here\n;"},
      {"select /* ; */ a;x", "select /* ; */ a;"},
      {"  -- lead\n  select a; -- tail\nnext", "  -- lead\n  select a; -- tail\n"},
      {"no semicolon at all", "no semicolon at all"},
      {"create method m() BEGIN\n  IF x THEN\n    y;\n  END IF;\n  LOOP\n    z;\n  END LOOP;\nEND;\nselect 1;",
       "create method m() BEGIN\n  IF x THEN\n    y;\n  END IF;\n  LOOP\n    z;\n  END LOOP;\nEND;\n"},
      {"BEGIN\n  BEGIN\n    a;\n  END;\n  b;\nEND\nselect 2;", "BEGIN\n  BEGIN\n    a;\n  END;\n  b;\nEND\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The length is turned back into the text it covers, so a failure shows where the cut fell and
    // not just two numbers.
    EXPECT_EQ(std::string(c.text, NextStatementLength(c.text)), c.first);
  }
}

TEST(EditorTextsTest, StatusReportsAndTitle) {
  // Success yields no text at all, which lets a caller report any status without testing it first.
  EXPECT_FALSE(StatusReportText(STS_KORVANE_SUCCESS, "p", "h", "d", "e").has_value());
  // An unknown database gets a text built from its name and host, and the error text x is left
  // out. An aborted check puts its own words before the error text, and a deadlock passes that
  // text on as it is. The prefix and a line break come first each time, even when the prefix is
  // empty.
  EXPECT_EQ(*StatusReportText(STS_KORVANE_NOSUCHDB, "", "box", "db", "x"), "\r\nDatabase db not found on Host box");
  EXPECT_EQ(*StatusReportText(STS_KORVANE_CHECKERRORABORT, "P", "h", "d", "bad"), "P\r\nTransaction aborted, bad");
  EXPECT_EQ(*StatusReportText(STS_KORVANE_DEADLOCKABORT, "", "h", "d", "dl"), "\r\ndl");
  EXPECT_EQ(TitleText(true, "db", "box"), "Connected to db at box");
  EXPECT_EQ(TitleText(false, "", ""), "No database selected");
}

TEST(EditorTextsTest, DialogChecks) {
  KvOid id = 0;
  // Blanks around the number are dropped and the prefix may be in capitals.
  EXPECT_TRUE(ParseObjectIdentifier(" 0XEF45 ", &id));
  EXPECT_EQ(id, 0xef45u);
  // Decimal reading stops at the first character that is not a digit, so 123abc gives 123. Input
  // without a leading digit, such as zz below, is refused.
  EXPECT_TRUE(ParseObjectIdentifier("123abc", &id));
  EXPECT_EQ(id, 123u);
  EXPECT_TRUE(ParseObjectIdentifier("0x", &id));  // too short for hexadecimal: decimal 0
  EXPECT_EQ(id, 0u);
  // Three characters are enough to be read as hexadecimal, but g is no such digit, so nothing can
  // be parsed.
  EXPECT_FALSE(ParseObjectIdentifier("0xg", &id));
  EXPECT_FALSE(ParseObjectIdentifier("zz", &id));

  int32_t max = 0;
  // A maximum of -1 stands outside the comparison with the minimum, so it is accepted with a
  // minimum of 5. An empty field counts as 0, which passes only because the minimum is 0 as well.
  EXPECT_FALSE(CheckCardinality(5, " -1 ", &max).has_value());
  EXPECT_EQ(max, -1);
  EXPECT_FALSE(CheckCardinality(0, "", &max).has_value());
  EXPECT_EQ(max, 0);
  EXPECT_EQ(*CheckCardinality(3, "2", &max),
            "Maximum value should be greater or equal to Minimum value\r\nor equal to -1");
  // Unlike an object identifier, a maximum has to be a number to its last character, so 2x is
  // refused instead of read as 2.
  EXPECT_EQ(*CheckCardinality(0, "2x", &max), "Format not recognized:\r\nMaximum value should be an integer");
  EXPECT_EQ(*CheckCardinality(-1, "2", &max), "Minimum value should be greater or equal to 0");

  std::string name;
  EXPECT_EQ(*CheckVersionName("   ", &name), "Enter a name between 1 and 20 characters");
  // The name is trimmed before its length is judged, and the trimmed form is what the caller
  // receives. That is why three blanks count as an empty name above.
  EXPECT_FALSE(CheckVersionName("  v1 ", &name).has_value());
  EXPECT_EQ(name, "v1");
  EXPECT_TRUE(CheckConnectionFields("", "db").has_value());
  EXPECT_FALSE(CheckConnectionFields("h", "db").has_value());
  EXPECT_EQ(*CheckPreferences(-1, 100), "offset should be greater than 0");
  // The second value may go up to and including 1000; 1001 is the first one refused.
  EXPECT_FALSE(CheckPreferences(0, 1000).has_value());
  EXPECT_TRUE(CheckPreferences(0, 1001).has_value());
}

TEST(EditorTextsTest, GeometryAndTypeSelection) {
  // A value of 80 characters still fits on one line, and the 81st makes it multi-line even without
  // a line break.
  EXPECT_FALSE(IsMultiLineValue(std::string(80, 'a')));
  EXPECT_TRUE(IsMultiLineValue(std::string(81, 'a')));
  EXPECT_EQ(FormColumnWidth(200), 260);
  EXPECT_EQ(FormColumnWidth(500), 462);
  EXPECT_TRUE(ClipSavedRect({100, 100, 500, 109}, 1024, 768).empty());  // 9 px high
  EXPECT_TRUE(ClipSavedRect({2000, 100, 2500, 400}, 1024, 768).empty());  // a missing monitor
  // The rectangle runs past the right edge of a screen 1024 wide. It is cut there and keeps 124 of
  // its 300 pixels, enough not to be dropped like the two above.
  WindowRect kept = ClipSavedRect({900, 100, 1200, 400}, 1024, 768);
  EXPECT_EQ(kept.right, 1024);
  EXPECT_TRUE(TypeNameSelected("INTEGER", "INTEGER"));
  // The name must stand as a whole word: the parentheses in LIST(INTEGER) set it apart, but an
  // underscore counts as part of the word, and INT is only the start of INTEGER.
  EXPECT_TRUE(TypeNameSelected("INTEGER", "LIST(INTEGER)"));
  EXPECT_FALSE(TypeNameSelected("INTEGER", "INTEGER_LIST"));
  EXPECT_FALSE(TypeNameSelected("INT", "INTEGER"));
}

// What is saved for a window placed at the clip of its saved rectangle: the clip holds for
// one run; what the user changed is kept.
TEST(EditorTextsTest, TheSavedRectangleOutlivesTheCut) {
  struct Case {
    // The fields follow the run in order: the rectangle read from the profile, the clip at which
    // the window was placed, where it is at the end, and what must be saved.
    WindowRect saved, placed, now, remembered;
  };
  // The saved window measures 1200 by 900 and its clip 924 by 718. When it is moved to 0,0 with
  // the clip's size, the full size is saved again. When it ends 600 wide and 718 high, only the
  // width was changed, so the height returns to 900 and the bottom is 50 + 900 = 950.
  const WindowRect big{100, 50, 1300, 950}, big_cut{100, 50, 1024, 768};
  // This window is 500 wide and its clip 424. A final width of 446 lies between the two and does
  // not count as a resize, so moving it to 30 saves a right edge of 30 + 500 = 530. Widths of 300
  // and 600 lie outside that span and are kept as they are.
  const WindowRect left{-76, 0, 424, 450}, left_cut{0, 0, 424, 450};
  // A profile's rectangle wider than any coordinate span: held to the coordinates.
  const WindowRect huge{INT32_MIN, 0, INT32_MAX, 500}, huge_cut{0, 0, 1024, 500};
  const Case cases[] = {
      {{10, 20, 510, 420}, {10, 20, 510, 420}, {10, 20, 510, 420}, {10, 20, 510, 420}},  // nothing cut
      {{10, 20, 510, 420}, {10, 20, 510, 420}, {30, 40, 530, 440}, {30, 40, 530, 440}},  // moved
      {{10, 20, 510, 420}, {10, 20, 510, 420}, {10, 20, 410, 520}, {10, 20, 410, 520}},  // resized
      {big, big_cut, big_cut, big},                                                      // left as shown
      {big, big_cut, {0, 0, 924, 718}, {0, 0, 1200, 900}},                               // moved
      {big, big_cut, {100, 50, 700, 450}, {100, 50, 700, 450}},                          // made smaller
      {big, big_cut, {100, 50, 700, 768}, {100, 50, 700, 950}},                          // narrower only
      {left, left_cut, left_cut, left},                                                  // at the corner
      {left, left_cut, {0, 0, 446, 450}, left},                                          // widened to its minimum
      {left, left_cut, {30, 20, 476, 470}, {30, 20, 530, 470}},                          // moved from there
      {left, left_cut, {0, 0, 300, 450}, {0, 0, 300, 450}},                              // made narrower
      {left, left_cut, {0, 0, 600, 450}, {0, 0, 600, 450}},                              // made wider
      {huge, huge_cut, huge_cut, huge},                                                  // left as shown
      {huge, huge_cut, {30, 0, 1054, 500}, {30, 0, INT32_MAX, 500}},                     // moved
  };
  for (const Case& c : cases) {
    const WindowRect got = RememberedRect(c.saved, c.placed, c.now);
    // Comparing the rectangles as vectors lets gtest print the four coordinates when they differ.
    EXPECT_EQ((std::vector<int32_t>{got.left, got.top, got.right, got.bottom}),
              (std::vector<int32_t>{c.remembered.left, c.remembered.top, c.remembered.right, c.remembered.bottom}))
        << c.now.left << "," << c.now.top << "," << c.now.right << "," << c.now.bottom;
  }
}

// A rectangle saved off the screen gives its size alone, cut to the screen; what is saved
// after the run is that size where the window is now, unless the user resized it.
TEST(EditorTextsTest, AnOffScreenPlaceKeepsTheSize) {
  auto rect = [](const WindowRect& r) { return std::vector<int32_t>{r.left, r.top, r.right, r.bottom}; };
  EXPECT_EQ(rect(SavedSize({2000, 1500, 2600, 2000}, 1024, 768)), (std::vector<int32_t>{0, 0, 600, 500}));
  // The size is 1500 by 900, more than the screen in both directions, so it comes back as the full
  // 1024 by 768. The origin is 0,0 because the saved place is of no use.
  EXPECT_EQ(rect(SavedSize({3000, -900, 4500, 0}, 1024, 768)), (std::vector<int32_t>{0, 0, 1024, 768}));
  EXPECT_TRUE(SavedSize({2000, 1500, 2009, 2000}, 1024, 768).empty());  // 9 px wide
  EXPECT_TRUE(SavedSize({}, 1024, 768).empty());                       // none saved
  EXPECT_EQ(rect(SavedSize({INT32_MIN, 0, INT32_MAX, 600}, 1024, 768)), (std::vector<int32_t>{0, 0, 1024, 600}));

  struct Case {
    WindowRect saved, sized, now, remembered;
  };
  // Width and height are judged apart. The window was opened at 1024 by 768, so ending at 800 by
  // 768 keeps the new width but restores the saved height of 900, which puts the bottom at 20 +
  // 900 = 920.
  const WindowRect big{3000, 100, 4500, 1000}, big_cut{0, 0, 1024, 768};
  const Case cases[] = {
      {{2000, 1500, 2600, 2000}, {0, 0, 600, 500}, {40, 30, 640, 530}, {40, 30, 640, 530}},  // left as shown
      {{2000, 1500, 2600, 2000}, {0, 0, 600, 500}, {40, 30, 440, 530}, {40, 30, 440, 530}},  // made narrower
      {big, big_cut, {0, 0, 1024, 768}, {0, 0, 1500, 900}},                                 // cut, left as shown
      {big, big_cut, {10, 20, 810, 788}, {10, 20, 810, 920}},                               // narrower only
      {{0, 0, INT32_MAX, 500}, {0, 0, 1024, 500}, {100, 0, 1124, 500}, {100, 0, INT32_MAX, 500}},  // held in range
      {{INT32_MIN, 2000, INT32_MAX, 2500}, big_cut, {-100, 0, 924, 500}, {-100, 0, INT32_MAX, 500}},  // from the left
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rect(RememberedSize(c.saved, c.sized, c.now)), rect(c.remembered)) << ::testing::PrintToString(rect(c.now));
  }
}

// A temporary directory holding files the test writes, removed at the end.
class TempDir {
 public:
  // mkdtemp writes the unique name over the X characters, so the template has to be a writable
  // array and not a string literal.
  TempDir() {
    char name[] = "/tmp/kveditor_testXXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string File(const std::string& name, const std::string& content, bool executable = false) const {
    std::string p = path_ + "/" + name;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement. A
    // script must be closed for writing before it can be run.
    std::ofstream(p, std::ios::binary) << content;
    if (executable) chmod(p.c_str(), 0755);
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(ErrorFileTest, TailStartsAtALineWithCrLf) {
  TempDir dir;
  std::string lines;
  // Ten lines of 14 bytes and thirty of 15 make 590 bytes, more than the 400 allowed, so the
  // beginning has to be dropped.
  for (int i = 0; i < 40; ++i) lines += "line number " + std::to_string(i) + "\n";
  std::string text;
  ASSERT_TRUE(ReadErrorFile(dir.File("err", lines), &text));
  EXPECT_LE(text.size(), 400u);
  EXPECT_GT(text.size(), 300u);
  // The last line is 14 characters plus CR and LF, 16 in all, so finding it at size minus 16
  // proves that the end of the file is complete.
  EXPECT_EQ(text.rfind("line number 39\r\n"), text.size() - 16);
  EXPECT_EQ(text.compare(0, 5, "line "), 0);  // cut at a line start
  EXPECT_EQ(text.find("\n\n"), std::string::npos);
  // Each line feed gets exactly one carriage return; converting twice would leave two in a row.
  EXPECT_EQ(text.find("\r\r"), std::string::npos);

  // No line feeds at all: nothing can be dropped, everything stays.
  std::string one_line(600, 'x');
  ASSERT_TRUE(ReadErrorFile(dir.File("flat", one_line), &text));
  EXPECT_EQ(text, one_line);
  EXPECT_FALSE(ReadErrorFile(dir.path() + "/missing", &text));
}

class OdlRecorder : public OdlReporter {
 public:
  void ShowErrorDialog(const std::string& text) override { shown.push_back(text); }
  std::vector<std::string> shown;
};

// Error files the tool was given, read back from the arguments the stand-in saved.
std::string ErrorFileNamedIn(const std::string& args_file) {
  std::ifstream in(args_file);
  std::string word, previous;
  while (std::getline(in, word)) {
    if (previous == "-errfile") return word;
    previous = word;
  }
  return std::string();
}

TEST(OdlToolTest, FailingToolShowsErrorTailAndRemovesTheFile) {
  TempDir dir;
  std::string args = dir.path() + "/args";
  std::string tool = dir.File("kv_odl_standin",
                              "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + args +
                                  "'\nwhile [ \"$1\" != -errfile ]; do shift; done\n"
                                  "printf 'first\\nsecond problem\\n' > \"$2\"\nexit 2\n",
                              true);
  testing::RecordingUi ui;
  OdlRecorder reporter;
  EXPECT_FALSE(RunOdlTool(ui, reporter, true, "db", "host", "/x/my schema.odl", tool));
  ASSERT_EQ(reporter.shown.size(), 1u);
  EXPECT_EQ(reporter.shown[0], "first\r\nsecond problem\r\n");
  std::ifstream saved(args);
  std::vector<std::string> words;
  for (std::string w; std::getline(saved, w);) words.push_back(w);
  ASSERT_EQ(words.size(), 6u);
  EXPECT_EQ(words[1], "db@host");
  EXPECT_EQ(words[4], "-odl");
  EXPECT_EQ(words[5], "/x/my schema.odl");  // one argument, no shell quoting
  // The file must be gone once RunOdlTool returns, even though the tool failed: its text has
  // already reached the reporter.
  EXPECT_NE(access(ErrorFileNamedIn(args).c_str(), F_OK), 0);
  EXPECT_EQ(ui.wait_depth, 0);
}

TEST(OdlToolTest, MissingToolAndSilentFailure) {
  TempDir dir;
  testing::RecordingUi ui;
  OdlRecorder reporter;
  // A tool that cannot be started is reported through the ui and not the reporter, because there
  // is no error file to show.
  EXPECT_FALSE(RunOdlTool(ui, reporter, false, "db", "host", "in.odl", dir.path() + "/no_such_tool"));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "Unable to start kv_odl,\ncheck your PATH setting.\n");

  std::string quiet = dir.File("quiet", "#!/bin/sh\nexit 0\n", true);
  // Exit status 0 with nothing written counts as success. The single message is still the one from
  // the first run, and the reporter, shared by both runs, has been given nothing.
  EXPECT_TRUE(RunOdlTool(ui, reporter, false, "db", "host", "in.odl", quiet));
  EXPECT_EQ(ui.messages.size(), 1u);
  EXPECT_TRUE(reporter.shown.empty());
}

}  // namespace
}  // namespace kveditor

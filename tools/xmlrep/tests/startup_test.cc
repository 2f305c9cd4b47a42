// Start-up of kv_xmlrep without any server: every refusal with its message, its ending
// (exit status 1 or an abnormal end) and no loader thread started.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run_loader.h"
#include "startup.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kLoader = KV_XMLREP_PROGRAM_PATH;

// Gives each test a scratch tree of its own: home/log for the logs, rec for recovery files,
// doc.xml as input, load.cfg as configuration and err for the child's captured standard error. A
// test writes the configuration, runs the real program through Run and judges it by its ending,
// its messages and the files left in the tree.
class LoaderStartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X characters in place; a string literal's
    // pointer would not do.
    char pattern[] = "/tmp/kvxmlrep-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ + "/home/log");
    fs::create_directories(root_ + "/rec");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a child can read it. The other one-line writes here rely on the same.
    std::ofstream(root_ + "/doc.xml") << "<?kv_xml container?>\n<KvContainer>\n</KvContainer>\n";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Each call overwrites the same load.cfg, so a test that runs several configurations must run
  // the child before it asks for the next one.
  std::string Config(const std::string& text) {
    const std::string path = root_ + "/load.cfg";
    std::ofstream(path) << text;
    return path;
  }
  // The child inherits nothing else, so with_home = false leaves KORVANE_HOME undefined even when
  // the shell running the tests has it set.
  std::vector<std::string> Environment(bool with_home = true) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "KORVANE_PORTMON_ADDR=tcp-1"};
    if (with_home) env.push_back("KORVANE_HOME=" + root_ + "/home");
    return env;
  }
  kvxmlreptest::LoaderRun Run(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    return kvxmlreptest::RunLoader(kLoader, args, env, root_ + "/err");
  }

  std::string root_;
};

// The smallest complete configuration: a recovery directory, a commit value and one server. Cases
// append a line to it to spoil one thing, or write their own text to leave a line out.
std::string Good(const std::string& rec) {
  return "<recovery_path>" + rec + "</recovery_path>\n<commit>10</commit>\n<server>db1@localhost</server>\n";
}

TEST_F(LoaderStartUp, RefusalsEndBeforeAnyThread) {
  const std::string rec = root_ + "/rec";
  const std::string usage = std::string("0:  Usage:  ") + kLoader + " [-recover] -cfg <config_file> <xml_file>\n";
  const std::string pattern = kvxmlrep::kServerPattern;
  // One start-up attempt and how it must end. The members are filled by position in the table, so
  // a new one belongs at the end or every row has to change.
  struct Case {
    const char* name;
    std::string config;
    std::vector<std::string> args;  // "CFG" and "XML" stand for the files
    bool home = true;
    bool recovery_file = false;
    int exit_status = -1;  // -1: abnormal end
    std::string message;
  };
  const std::string long_line = "<commit>" + std::string(991, '1') + "</commit>\n";  // 1007 characters
  // The first five rows break the command line and expect the usage text with exit status 1; the
  // others pass that stage and expect an abnormal end. Where the message can't be known
  // beforehand, as with the address after a buffer overflow, the row holds only its fixed part.
  const std::vector<Case> cases = {
      {"too few", Good(rec), {"-cfg", "CFG"}, true, false, 1, usage},
      {"recover twice", Good(rec), {"-recover", "-recover", "CFG", "XML"}, true, false, 1, usage},
      {"option case", Good(rec), {"-CFG", "CFG", "XML"}, true, false, 1, usage},
      {"cfg value is an option", Good(rec), {"-cfg", "-recover", "XML"}, true, false, 1, usage},
      {"xml not last", Good(rec), {"XML", "-cfg", "CFG"}, true, false, 1, usage},
      {"no home", Good(rec), {"-cfg", "CFG", "XML"}, false, false, -1,
       "0:  environment variable \"KORVANE_HOME\" is undefined\n"},
      {"missing config", "", {"-cfg", "NOFILE", "XML"}, true, false, -1,
       "0:  ::OPEN:  " + std::string(strerror(ENOENT)) + " -- file \"" + root_ + "/none.cfg\"\n"},
      {"line limit", Good(rec) + long_line, {"-cfg", "CFG", "XML"}, true, false, -1, "0:  buffer overflow:  line, address "},
      {"bad server", Good(rec) + "<server>db.1@host</server>\n", {"-cfg", "CFG", "XML"}, true, false, -1,
       "0:  invalid server found in file " + root_ + "/load.cfg -- expecting string matching " + pattern +
           ", found instead \"db.1@host\"\n"},
      {"no recovery line", "<commit>10</commit>\n<server>a@b</server>\n", {"-cfg", "CFG", "XML"}, true, false, -1,
       "0:  recovery directory missing from file " + root_ + "/load.cfg\n"},
      {"no commit line", "<recovery_path>" + rec + "</recovery_path>\n<server>a@b</server>\n", {"-cfg", "CFG", "XML"},
       true, false, -1, "0:  commit value missing from file " + root_ + "/load.cfg\n"},
      {"commit without digit 1-9", Good(rec) + "<commit>00</commit>\n", {"-cfg", "CFG", "XML"}, true, false, -1,
       "0:  invalid commit value found in file " + root_ +
           "/load.cfg -- expecting string matching [1-9][0-9]*, found instead \"00\"\n"},
      {"commit not leading", Good(rec) + "<commit>x5</commit>\n", {"-cfg", "CFG", "XML"}, true, false, -1,
       "found instead \"x5\"\n"},
      {"recovery dir missing", "<recovery_path>" + root_ + "/gone</recovery_path>\n<commit>3</commit>\n",
       {"-cfg", "CFG", "XML"}, true, false, -1,
       "0:  ft_getfileinfo:  " + std::string(strerror(ENOENT)) + " -- file \"" + root_ + "/gone\"\n"},
      {"no server", "<recovery_path>" + rec + "</recovery_path>\n<commit>3</commit>\n", {"-cfg", "CFG", "XML"}, true,
       false, -1, "0:  server missing from file " + root_ + "/load.cfg\n"},
      {"recover without file", Good(rec), {"-recover", "-cfg", "CFG", "XML"}, true, false, -1,
       "0:  -recover option specified but can't find file \"" + rec + "/recovery.doc.xml\"\n"},
      {"file without recover", Good(rec), {"-cfg", "CFG", "XML"}, true, true, -1,
       "0:  -recover option not specified but found file \"" + rec + "/recovery.doc.xml\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Also written for the row that names NOFILE; that row just never passes it on.
    const std::string config = Config(c.config);
    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
      // Only whole words are replaced, so options go through unchanged. NOFILE becomes none.cfg,
      // which no test creates.
      args.push_back(arg == "CFG" ? config : arg == "XML" ? root_ + "/doc.xml" : arg == "NOFILE" ? root_ + "/none.cfg" : arg);
    }
    // The fixture is set up once for the whole table, not per row, so a recovery file left by an
    // earlier row would make a later one fail for the wrong reason. Removing an absent file is not
    // an error.
    fs::remove(rec + "/recovery.doc.xml");
    if (c.recovery_file) std::ofstream(rec + "/recovery.doc.xml") << "db1@localhost 0\n";
    const kvxmlreptest::LoaderRun run = Run(args, Environment(c.home));
    if (c.exit_status >= 0) {
      EXPECT_TRUE(run.exited);
      EXPECT_EQ(run.status, c.exit_status);
    } else {
      // An abnormal end is an abort, not just some signal: a crash by SIGSEGV would fail here.
      EXPECT_FALSE(run.exited);
      EXPECT_EQ(run.signal, SIGABRT);
    }
    // A search, not a comparison, because other output such as the configuration echo may come
    // before the message.
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // "starting..." is the text a loader thread logs; the test of a server named twice counts
    // threads by it.
    EXPECT_EQ(run.err.find("starting..."), std::string::npos) << run.err;
  }
}

// White space dropped everywhere, duplicates once, the last commit and recovery line
// win, other lines ignored; the echo shows every line read. The recovery file names a
// line with a bad server: the run ends there, after the whole echo.
TEST_F(LoaderStartUp, ConfigurationLinesAndEcho) {
  const std::string rec = root_ + "/rec";
  // "db1 @ local host" shrinks to db1@localhost and "2 5x" to 25x. The directory /nowhere does no
  // harm because the later recovery line replaces it before it is used. The last line has no
  // newline and must still be read.
  const std::string config = Config("<recovery_path>/nowhere</recovery_path>\n\n"
                                    "  <server> db1 @ local host </server>\n"
                                    "<server>db1@localhost</server>\n"
                                    "<comment>anything</comment>\n"
                                    "<commit>2 5x</commit>\n"
                                    "<recovery_path> " + rec + " </recovery_path>\n"
                                    "<server>db2@localhost</server>");
  // The first line is good: leading blanks are skipped and the words after the server don't spoil
  // it. The second is refused for its first word, so the message quotes "bad" and not the whole
  // line.
  std::ofstream(rec + "/recovery.doc.xml") << "   db2@localhost 7 extra\nbad line\n";
  const kvxmlreptest::LoaderRun run = Run({"-recover", "-cfg", config, root_ + "/doc.xml"}, Environment());
  EXPECT_FALSE(run.exited);
  const std::string log = root_ + "/home/log";
  // The number in brackets is the place the server would take in the list. The repeated db1 is
  // echoed as [1] but not added, so db2 is echoed as [1] too. Both recovery lines appear, although
  // only the last counts.
  const std::string expected = kvxmlrep::EchoLine("KORVANE_HOME", root_ + "/home") +
                               kvxmlrep::EchoLine("KORVANE_LOG", log) +
                               kvxmlrep::EchoLine("recovery dir", "/nowhere") +
                               kvxmlrep::EchoLine("server [0], (cfg file)", "db1@localhost") +
                               kvxmlrep::EchoLine("server [1], (cfg file)", "db1@localhost") +
                               kvxmlrep::EchoLine("commit value", "25x") + kvxmlrep::EchoLine("recovery dir", rec) +
                               kvxmlrep::EchoLine("server [1], (cfg file)", "db2@localhost") + "\n" +
                               kvxmlrep::EchoLine("xmlfile", root_ + "/doc.xml") +
                               kvxmlrep::EchoLine("server list", rec + "/recovery.doc.xml") +
                               kvxmlrep::EchoLine("logfile name", log + "/db1@localhost.log") +
                               kvxmlrep::EchoLine("logfile name", log + "/db2@localhost.log") +
                               "0:  invalid server found in file " + rec +
                               "/recovery.doc.xml -- expecting string matching " + kvxmlrep::kServerPattern +
                               ", found instead \"bad\"\n";
  // The whole of standard error is compared, so an extra, missing or reordered line fails the
  // test.
  EXPECT_EQ(run.err, expected);
  // The logs are opened before the recovery file's servers are checked, so they exist even though
  // the run ended there.
  EXPECT_TRUE(fs::exists(log + "/db2@localhost.log"));
  // The expected text above is built with EchoLine itself and would follow a change in its layout;
  // this literal pins the padding, tab and colon.
  EXPECT_EQ(kvxmlrep::EchoLine("KORVANE_HOME", "x"), "KORVANE_HOME                    \t: x\n");
}

// A server is the database it names, however it is spelt: database names without case, and
// any name of this computer for its host.
TEST(LoaderServers, ADatabaseIsTheSameWhicheverWayItIsNamed) {
  // Zeroed and one byte longer than gethostname is told, so the name is terminated even if it is
  // cut.
  char own[256] = {};
  ASSERT_EQ(gethostname(own, sizeof own - 1), 0);
  // Keeps the part before the first dot: "box.lan" gives "box". Without a dot, find returns npos
  // and substr keeps the whole name.
  const std::string host = std::string(own).substr(0, std::string(own).find('.'));
  const kvxmlrep::Kv_Xmlrep_Server xa = kvxmlrep::ServerFrom("xa@localhost", "cfg");
  for (const std::string& same : std::vector<std::string>{"XA@localhost", "xa@LOCALHOST", "Xa@" + host}) {
    EXPECT_TRUE(kvxmlrep::ServerFrom(same, "cfg") == xa) << same;
  }
  for (const char* other : {"xb@localhost", "xa@no-such-host-anywhere"}) {
    EXPECT_FALSE(kvxmlrep::ServerFrom(other, "cfg") == xa) << other;
  }
  // A host that is not this computer is still compared without case.
  EXPECT_TRUE(kvxmlrep::ServerFrom("xa@No-Such-Host-Anywhere", "cfg") ==
              kvxmlrep::ServerFrom("XA@no-such-host-anywhere", "cfg"));
}

// The second spelling of a database is said and dropped: one log, one thread.
TEST_F(LoaderStartUp, AServerNamedTwiceIsLoadedOnce) {
  // Good already names db1@localhost, so the added line is the second spelling, and the first one
  // is kept.
  const std::string config = Config(Good(root_ + "/rec") + "<server>DB1@localhost</server>\n");
  const kvxmlreptest::LoaderRun run = Run({"-cfg", config, root_ + "/doc.xml"}, Environment());
  EXPECT_NE(run.err.find("0:  DB1@localhost names the same database as db1@localhost: it is loaded once\n"),
            std::string::npos)
      << run.err;
  size_t threads = 0;
  // Resuming one character after each hit finds every occurrence and ends when find returns npos.
  for (size_t at = run.err.find("starting..."); at != std::string::npos; at = run.err.find("starting...", at + 1)) {
    ++threads;
  }
  EXPECT_EQ(threads, 1u) << run.err;
  EXPECT_FALSE(fs::exists(root_ + "/home/log/DB1@localhost.log"));
}

// The line of 2100 characters ends the reading, so f@g after it is never seen and three servers
// remain. The repeated a@b is kept: reading does not merge duplicates.
TEST(LoaderRecoveryFile, ReadsFirstWordsAndStopsAtALongLine) {
  char pattern[] = "/tmp/kvxmlrep-rec-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string path = std::string(pattern) + "/recovery.x";
  std::ofstream(path) << "a@b 12\n  c@d\na@b\n" << std::string(2100, 'e') << "\nf@g\n";
  const std::vector<kvxmlrep::Kv_Xmlrep_Server> read = kvxmlrep::ReadRecoveryFile(path);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].text() + " " + std::to_string(read[0].committed), "a@b 12");
  EXPECT_EQ(read[1].text(), "c@d");
  EXPECT_EQ(read[2].text(), "a@b");

  // Written and read back; then updated as after a run.
  std::vector<kvxmlrep::Kv_Xmlrep_Server> list = {read[0], read[1]};
  kvxmlrep::WriteRecoveryFile(path, list);
  EXPECT_EQ(kvxmlreptest::FileText(path), "a@b 12\nc@d 0\n");
  kvxmlrep::Kv_Xmlrep_Server failed = read[1];
  failed.committed = 40;
  // Success marks a@b done and keeps its count of 12. The failed c@d takes its new count, 0 to 40.
  // The unknown x@y is appended by the first call and found by the second, so it is listed once.
  kvxmlrep::UpdateRecoveryList(&list, read[0], true);
  kvxmlrep::UpdateRecoveryList(&list, failed, false);
  kvxmlrep::Kv_Xmlrep_Server added;
  added.database = "x";
  added.host = "y";
  kvxmlrep::UpdateRecoveryList(&list, added, false);
  kvxmlrep::UpdateRecoveryList(&list, added, false);
  // A server that succeeded stays, marked done, until every one has.
  kvxmlrep::WriteRecoveryFile(path, list);
  EXPECT_EQ(kvxmlreptest::FileText(path), "a@b 12 done\nc@d 40\nx@y 0\n");
  const std::vector<kvxmlrep::Kv_Xmlrep_Server> again = kvxmlrep::ReadRecoveryFile(path);
  ASSERT_EQ(again.size(), 3u);
  EXPECT_TRUE(again[0].done);
  EXPECT_EQ(again[0].committed, 12);
  EXPECT_FALSE(again[1].done);
  EXPECT_EQ(again[1].committed, 40);
  fs::remove_all(pattern);
}

// A commit in doubt travels with its server: written after the committed count, read back,
// kept by the update after a failed run; a line whose doubt is unreadable or not beyond the
// committed count has none.
TEST(LoaderRecoveryFile, ACommitInDoubtIsWrittenReadAndKept) {
  char pattern[] = "/tmp/kvxmlrep-rec-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string path = std::string(pattern) + "/recovery.x";
  kvxmlrep::Kv_Xmlrep_Server doubt;
  doubt.database = "a";
  doubt.host = "b";
  doubt.committed = 4;
  doubt.pending_end = 8;
  doubt.pending_probe = 0x1f2e;
  kvxmlrep::Kv_Xmlrep_Server plain = doubt;
  plain.database = "c";
  plain.ClearDoubt();
  kvxmlrep::WriteRecoveryFile(path, {doubt, plain});
  EXPECT_EQ(kvxmlreptest::FileText(path), "a@b 4 8 0x1f2e\nc@b 4\n");

  // Appended after the two lines just written, giving five. d@b has an end but no probe, e@b's end
  // of 8 is not beyond its 9 commits, and f@b is a valid doubt from 1 to 2 with probe 0.
  std::ofstream(path, std::ios::app) << "d@b 4 8\ne@b 9 8 0x10\nf@b 1 2 0\n";
  const std::vector<kvxmlrep::Kv_Xmlrep_Server> read = kvxmlrep::ReadRecoveryFile(path);
  ASSERT_EQ(read.size(), 5u);
  EXPECT_TRUE(read[0].InDoubt());
  EXPECT_EQ(read[0].pending_end, 8);
  EXPECT_EQ(read[0].pending_probe, 0x1f2eu);
  for (size_t i : {1u, 2u, 3u}) EXPECT_FALSE(read[i].InDoubt()) << read[i].text();
  // A doubt without an object made: the batch is loaded again.
  EXPECT_TRUE(read[4].InDoubt());
  EXPECT_EQ(read[4].pending_probe, 0u);

  // The listed c@b has no doubt and the failed one has the same name with a doubt up to 8, so the
  // update must change the entry in place rather than add a second.
  std::vector<kvxmlrep::Kv_Xmlrep_Server> list = {plain};
  kvxmlrep::Kv_Xmlrep_Server failed = doubt;
  failed.database = "c";
  kvxmlrep::UpdateRecoveryList(&list, failed, false);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].pending_end, 8);
  EXPECT_EQ(list[0].pending_probe, 0x1f2eu);
  fs::remove_all(pattern);
}

}  // namespace

// kv_dts's command line: the argument table, the usage text byte for byte, and the exit
// status of jobs that end before they connect. No database.

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "csv_test_files.h"
#include "kvbase/sysinfo.h"
#include "kvcsv/dts.h"
#include "manager.h"

namespace {

using kvcsvtest::RunKvDts;

using kvcsvtest::TempFolder;

// Puts the program name in front, as argv[0], so the test cases list just the words a user types;
// an empty list gives a count of 1. The array has no null pointer after its last word, so the
// count is the only limit the parser gets. The array ends with this call, while the characters it
// points to belong to the caller.
int Parse(DTSmanager* manager, std::vector<const char*> words) {
  words.insert(words.begin(), "kv_dts");
  return manager->ParseArguments(static_cast<int>(words.size()), words.data());
}

// Returns a std::string, so the name is copied before the local buffer goes away. The connection
// cases use it as the expected host when the text has no @host part.
std::string NodeName() {
  char node[SYSINFO_NAME_BUF] = "";
  return SysInfoNodeName(node);
}

TEST(KvDtsArgumentsTest, UsageErrors) {
  // The bad ports cover three ways to fail: trailing text after valid digits (50x0), nothing after
  // the colon, and a number too large even for 64 bits. The words starting with '-' show that file
  // names and the database may not look like options.
  const std::vector<std::vector<const char*>> cases = {
      {},
      {"-d"},
      {"-d", "db"},  // no file
      {"-d", "-db", "import", "a.csv"},
      {"-d", "db", "import", "-a.csv"},
      {"-d", "db", "-o", "-opts.xml", "import", "a.csv"},
      {"-d", "db", "link", "-x.xrd"},
      {"-d", "db", "import"},
      {"-d", "db", "import", "a.csv", "-c"},
      {"-d", "db", "-c", "Person", "import", "a.csv"},  // -c before import
      {"-d", "db", "-sql", "SELECT a FROM b", "export", "a.csv"},  // -sql before export
      {"-d", "db", "export", "a.csv"},  // no statement and no options file
      {"-d", "db", "import", "a.csv", "-x"},
      {"-d", "db", "import", "a.csv", "extra"},
      {"-d", "db@host:50x0", "import", "a.csv"},
      {"-d", "db@host:", "import", "a.csv"},
      {"-d", "db@host:99999999999999999999", "import", "a.csv"},
      {"-d", "@host", "import", "a.csv"},  // no database
      {"-D", "db", "import", "a.csv"},  // words are case-sensitive
  };
  // Each case gets a new manager, so nothing set by one refused command line can affect the next.
  for (const auto& words : cases) {
    DTSmanager manager(true);
    std::string shown;
    for (const char* word : words) shown += std::string(word) + " ";
    EXPECT_EQ(Parse(&manager, words), DTS_USAGE) << shown;
  }
}

TEST(KvDtsArgumentsTest, ConnectionStrings) {
  // Exactly 31 characters, the longest user name the table expects to be accepted; adding one
  // more, the Z below, turns the same text into a usage error.
  const std::string user31(31, 'u');
  const struct {
    std::string text;
    const char* user;  // null: none
    // Null marks a text that must be refused; the other expected values of that row are then not
    // compared.
    const char* database;
    std::string host;
    // 0 when the text names no port. The prefix picks the number base: 0x1388 is 4096 + 768 + 128
    // + 8 = 5000, and 010 is octal, so 8.
    int port;
    // Expected to be true exactly in the accepted rows that name a user, although no case here
    // passes -p.
    bool prompt;
  } cases[] = {
      {"personnel", nullptr, "personnel", NodeName(), 0, false},
      {"personnel@db1", nullptr, "personnel", "db1", 0, false},
      {"personnel@db1:5000", nullptr, "personnel", "db1", 5000, false},
      {"personnel@db1:0x1388", nullptr, "personnel", "db1", 5000, false},
      {"personnel@db1:010", nullptr, "personnel", "db1", 8, false},
      {"ann:personnel@db1:5000", "ann", "personnel", "db1", 5000, true},
      {user31 + ":personnel", "uuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu", "personnel", NodeName(), 0, true},
      {"ann:personnel@h:o:st", nullptr, nullptr, "", 0, false},  // a port "o:st": usage
      // One character more than a user name has: refused, never cut to another user's name.
      {user31 + "Z:personnel", nullptr, nullptr, "", 0, false},
  };
  for (const auto& c : cases) {
    DTSmanager manager(true);
    const int status = Parse(&manager, {"-d", c.text.c_str(), "import", "a.csv"});
    if (c.database == nullptr) {
      EXPECT_EQ(status, DTS_USAGE) << c.text;
      continue;
    }
    // An assertion rather than an expectation: after a failed parse the arguments below would mean
    // nothing, so the test stops here.
    ASSERT_EQ(status, DTS_SUCCESS) << c.text;
    const DTSjobArguments& a = manager.arguments();
    // The "(none)" default keeps an unset user apart from an empty one, which an empty default
    // would hide.
    EXPECT_EQ(a.user.value_or("(none)"), c.user != nullptr ? c.user : "(none)") << c.text;
    EXPECT_EQ(a.database.value_or("(none)"), c.database) << c.text;
    EXPECT_EQ(a.host.value_or("(none)"), c.host) << c.text;
    EXPECT_EQ(a.port, c.port) << c.text;
    EXPECT_EQ(a.passwordPrompt, c.prompt) << c.text;
  }
}

TEST(KvDtsArgumentsTest, JobsAndTheirValues) {
  DTSmanager import(true);
  // Here -p stands without a user in the connection string and must still turn the password prompt
  // on. The -c word comes after the import file, the order that the usage cases require.
  ASSERT_EQ(Parse(&import, {"-d", "db", "-p", "-o", "o.xml", "import", "p.csv", "-c", "Person"}), DTS_SUCCESS);
  EXPECT_TRUE(import.arguments().importJob);
  EXPECT_TRUE(import.arguments().passwordPrompt);
  EXPECT_EQ(import.arguments().optionsFile.value_or(""), "o.xml");
  EXPECT_EQ(import.arguments().csvFile.value_or(""), "p.csv");
  EXPECT_EQ(import.options().import_options().className.value_or(""), "Person");

  DTSmanager exported(true);
  // The statement starts with "--" and must still be taken as the value of -sql, unlike file
  // names, which are refused when they start with '-'.
  ASSERT_EQ(Parse(&exported, {"-d", "db", "export", "out.csv", "-sql", "-- SELECT a FROM b"}), DTS_SUCCESS);
  EXPECT_TRUE(exported.arguments().exportJob);
  EXPECT_EQ(exported.options().export_options().selectStmt.value_or(""), "-- SELECT a FROM b");

  // Without -sql an options file may bring the statement.
  DTSmanager from_options(true);
  EXPECT_EQ(Parse(&from_options, {"-d", "db", "-o", "o.xml", "export", "out.csv"}), DTS_SUCCESS);

  DTSmanager link(true);
  // The job word and its file may come before -d; only job options such as -c and -sql are tied to
  // a place after their job.
  ASSERT_EQ(Parse(&link, {"link", "rel.xrd", "-d", "db"}), DTS_SUCCESS);
  EXPECT_TRUE(link.arguments().linkJob);
  EXPECT_EQ(link.arguments().xrdFile.value_or(""), "rel.xrd");
}

// Builds the expected text around the name the program was started with. Spaces at line ends, such
// as the one after "Usage:", are part of the exact comparison.
std::string Usage(const std::string& name) {
  // Begins and ends with a space, so the name and the job word can be joined to it directly.
  const std::string common = " -d [user:]database[@host[:port]] [-p] [-o <options file>] ";
  return "\nUsage: \n"
         "  Import: \n"
         "    " + name + common + "import <CSV file> [-c <class name>]\n"
         "\n  Export: \n"
         "    " + name + common + "export <CSV file> [-sql \"<SQL select>\"]\n"
         "\n  Link: \n"
         "    " + name + common + "link <XRD file>\n"
         "\n\t-d [user:]database[@host]  : the database to be accessed\n"
         "\n"
         "\t-p                         : allows the user to authenticate with a\n"
         "\t                             username/password.\n"
         "\t                             - if the '-p' option is used, it will\n"
         "\t                               be assumed that the current system user\n"
         "\t                               is known from the database, but a\n"
         "\t                               password will be asked.\n"
         "\t                             - if the '-p' option is not used, Korvane\n"
         "\t                               <user> is used for user name, and a\n"
         "\t                               password will be asked.\n"
         "\t                             - if the user is not defined and \n"
         "\t                               the '-p' option is not used, it will\n"
         "\t                               be assumed that the current system user\n"
         "\t                               is known from the database, and does not\n"
         "\t                               need password.\n"
         "\n"
         "\t-o <options file>          : The file containing the Import/Export options\n"
         "\t                             in XML format\n"
         "\n"
         "\timport <CSV file>          : The CSV file to be loaded\n"
         "\t-c <class name>            : The class name where the data will be loaded\n"
         "\t                             if different from the CSV filename\n"
         "\n"
         "\texport <CSV file>          : The CSV file to be generated\n"
         "\t-sql <SQL Select>          : The SQL select statement which filters data\n"
         "\t                             to be exported\n"
         "\n"
         "\tlink <XRD file>            : The XML Relationship Descriptors file describing\n"
         "\t                             how to establish relationship between entities\n"
         "\n\n";
}

TEST(KvDtsProgramTest, UsageTextAndStatus) {
  std::string output;
  EXPECT_EQ(RunKvDts("", &output), DTS_USAGE);
  EXPECT_EQ(output, Usage(KV_DTS_PROGRAM_PATH));
  // The same misplaced -c that the parser test refuses, now through the real program. The exact
  // comparison after it also needs output to hold this run's text alone, without the first run's.
  EXPECT_EQ(RunKvDts("-d db -c Person import a.csv", &output), DTS_USAGE);
  EXPECT_EQ(output, Usage(KV_DTS_PROGRAM_PATH));
}

// Jobs that fail before connecting exit with their status and print the failure text.
TEST(KvDtsProgramTest, ExitStatusIsTheJobStatus) {
  TempFolder folder;
  const std::string missing = folder.Path("missing.csv");
  std::string output;
  EXPECT_EQ(RunKvDts("-d db@localhost import " + missing, &output), DTS_FILE_ERROR);
  // The path appears twice at the start: first quoted as the job's file, then unquoted as the
  // beginning of the system's error text.
  EXPECT_EQ(output, "\"" + missing + "\" : " + missing +
                        ": No such file or directory\n\nData Import failed.\n\n\"" + missing +
                        "\" has not been loaded.\n\n");

  // Well-formed options with an export section but no statement. Giving -o gets the command past
  // the argument check, so the lack shows up later, as an options error instead of a usage error.
  const std::string options = folder.Write("o.xml", "<o><DTSexport><fieldName>YES</fieldName></DTSexport></o>\n");
  const std::string out = folder.Path("out.csv");
  EXPECT_EQ(RunKvDts("-d db@localhost -o " + options + " export " + out, &output), DTS_OPTIONS_ERROR);
  EXPECT_EQ(output, "\"" + out +
                        "\" : SQL Statement Missing: you need to provide a Select SQL statement to complete the "
                        "data export\nData Export failed.\n\n\"" + out + "\" has not been created.\n\n");

  const std::string xrd = folder.Path("rel.xrd");
  EXPECT_EQ(RunKvDts("-d db@localhost link " + xrd, &output), DTS_FILE_ERROR);
  // Searching backwards from position 0 can match only at the very start, so this checks a prefix
  // and leaves the rest of the output open.
  EXPECT_EQ(output.rfind("\"" + xrd + "\" : " + xrd + ": No such file or directory\n", 0), 0u) << output;
}

// A directory named as any file the job reads cannot be opened as one: status 4 with the
// system's text, before any connection. A connection that fails is no line's fault.
TEST(KvDtsProgramTest, DirectoriesAndConnectionFailures) {
  TempFolder folder;
  const std::string directory = folder.Path("sub");
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  // A real, readable file, so that in the cases using it the failure comes from the options
  // directory or the connection and not from the CSV file.
  const std::string csv = folder.Write("Rec.csv", "n\n1\n");
  // In the second row the two paths differ: the text opens with the CSV file as the job's file,
  // while the system error names the directory given as options.
  const struct {
    std::string arguments;
    std::string file;  // the job's file, which the failure text names
    std::string job;
  } cases[] = {
      {"import " + directory, directory, "Import failed.\n\n\"" + directory + "\" has not been loaded"},
      {"-o " + directory + " import " + csv, csv, "Import failed.\n\n\"" + csv + "\" has not been loaded"},
      {"link " + directory, directory, "Relationship failed.\n\n\"" + directory + "\" has not been loaded"},
  };
  for (const auto& c : cases) {
    std::string output;
    EXPECT_EQ(RunKvDts("-d db@localhost " + c.arguments, &output), DTS_FILE_ERROR) << c.arguments;
    EXPECT_EQ(output.rfind("\"" + c.file + "\" : " + directory + ": Is a directory\n\n", 0), 0u) << output;
    EXPECT_NE(output.find(c.job), std::string::npos) << output;
  }
  // Port 1 of this host: nothing answers there.
  std::string output;
  EXPECT_EQ(RunKvDts("-d db@localhost:1 import " + csv, &output), DTS_CLIENT_ERROR) << output;
  EXPECT_EQ(output.rfind("\"" + csv + "\" : Error: ", 0), 0u) << output;
  // The search covers the whole output, including the printed CSV path, so the temporary folder's
  // path must not contain this word either.
  EXPECT_EQ(output.find("line"), std::string::npos) << output;
}

// An options file that is no XML document: its XML failure names it, not the job's file,
// which the failure text names around it.
TEST(KvDtsProgramTest, AnOptionsFileThatIsNoXmlIsNamedInTheFailure) {
  TempFolder folder;
  // The length 9 counts the seven letters and both control bytes; the expected message quotes only
  // the letters.
  const std::string options = folder.Write("garbage.bin", std::string("garbage\x01\x02", 9));
  const std::string csv = folder.Write("Dept.csv", "deptno,dname\n10,Sales\n");
  const std::string out = folder.Path("out.csv");
  // Ends with a single newline, so the "failed" sentence follows on the next line with no blank
  // line between, unlike the text for a missing CSV file.
  const std::string failure =
      options + " : Error: KVXML-E-INVALXML, Invalid XML document: Parsing error around line 1: unexpected 'garbage'.\n";
  std::string output;
  EXPECT_EQ(RunKvDts("-d db@localhost -o " + options + " import " + csv, &output), DTS_OPTIONS_ERROR);
  EXPECT_EQ(output, "\"" + csv + "\" : " + failure + "Data Import failed.\n\n\"" + csv + "\" has not been loaded.\n\n");
  // The output file does not exist and need not: the same options failure must come back, with
  // only the job's own wording changed.
  EXPECT_EQ(RunKvDts("-d db@localhost -o " + options + " export " + out, &output), DTS_OPTIONS_ERROR);
  EXPECT_EQ(output, "\"" + out + "\" : " + failure + "Data Export failed.\n\n\"" + out + "\" has not been created.\n\n");
}

// Options files whose first token outgrows the reader's error text: refused as broken
// options, before any connection.
TEST(KvDtsProgramTest, OptionsFilesWithOverlongTokensAreOptionsErrors) {
  TempFolder folder;
  const std::string run(1 << 20, 'A');
  const std::string out = folder.Path("out.csv");
  // Three shapes: a bare run of 1000 characters, one of 1,048,576, and 1000 characters as an
  // element declaration's content inside a DOCTYPE, which takes the reader down a different path
  // than plain text.
  for (const std::string& text : {run.substr(0, 1000), run, "<!DOCTYPE o [<!ELEMENT o " + run.substr(0, 1000) + ">]>"}) {
    const std::string options = folder.Write("o.xml", text);
    std::string output;
    EXPECT_EQ(RunKvDts("-d db@localhost -o " + options + " export " + out, &output), DTS_OPTIONS_ERROR) << output;
    // Looks just for the closing sentence, since the reader's own wording for such long tokens is
    // not fixed by this test.
    EXPECT_NE(output.find("Data Export failed."), std::string::npos) << output;
  }
}

}  // namespace

// The command front end: arguments, their checks, the usage text, the summary text and
// the statuses that become exit codes.
#include "front_end.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kvbase/sysinfo.h"
#include "schema_test_support.h"

namespace kvschema_test {
namespace {

// Runs the command front end in process, without starting the tool. ParseArgs hands a command line
// to sdl_parse_arguments, which stores the options in the shared context behind ctx();
// sdl_check_arguments and sdl_selected_job take no arguments and answer from what was stored. A
// test that tries several command lines therefore calls ctx().Reset() between them, or options of
// the earlier line could show in the later one. The summary and parse tests skip the command line
// and set context fields directly.
class FrontEndTest : public SchemaTest {
 protected:
  // The program name goes in as argv[0] before the pointers are collected, because inserting it
  // moves the strings. The parameter is a copy, which gives the parser writable characters that
  // last until it returns. argv ends with a null pointer that argc does not count, as for main.
  bool ParseArgs(std::vector<std::string> args) {
    args.insert(args.begin(), "kv_sdl");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return sdl_parse_arguments(static_cast<int>(args.size()), argv.data());
  }
};

TEST_F(FrontEndTest, ArgumentsAndTheirChecks) {
  const std::string file = Path("s.odl");
  WriteFile(file, "");
  const std::string absent = Path("absent.odl");
  struct Case {
    std::vector<std::string> args;
    bool parses;
    SdlArgumentCheck check;  // when it parses
  };
  // Refusal happens at two levels. A malformed option, such as a port of 12x, an empty port or
  // 70000, already fails in the parser. A well-formed line with an unsuitable combination, such as
  // import without -d or parse with -d, parses and is turned down by the check. The last two rows
  // differ only in direction: export may name a file that does not exist yet, import may not.
  const Case cases[] = {
      {{}, true, kSdlArgumentsUsage},
      {{"-v", "-p", "-i"}, true, kSdlArgumentsUsage},
      {{"-d", "db@h:12x", "import", "-odl", file}, false, kSdlArgumentsUsage},
      {{"-d", "db@h:", "import", "-odl", file}, false, kSdlArgumentsUsage},
      {{"-d", "db@h:70000", "import", "-odl", file}, false, kSdlArgumentsUsage},
      {{"-d", "-odl", file}, false, kSdlArgumentsUsage},
      {{"-d", "db", "import"}, false, kSdlArgumentsUsage},
      {{"import", "-odl", file}, true, kSdlArgumentsUsage},
      {{"-d", "db", "parse", "-odl", file}, true, kSdlArgumentsUsage},
      {{"-d", "db", "import", "-odl", file, "stubgen", "-cxx", file}, true, kSdlArgumentsUsage},
      {{"parse", "-odl", file}, true, kSdlArgumentsOk},
      {{"stubgen", "-java", "-n", "com.example", file}, true, kSdlArgumentsOk},
      {{"stubgen", "-n", "pkg", "-java", file}, false, kSdlArgumentsUsage},
      {{"stubgen", "-eiffel", "-n", "pkg", file}, false, kSdlArgumentsUsage},
      {{"-cxx", "stubgen", file}, false, kSdlArgumentsUsage},
      {{"-d", "db", "stubgen", "-cxx", file}, true, kSdlArgumentsUsage},
      {{file, "-v"}, false, kSdlArgumentsUsage},
      {{"-d", "db", "import", "-odl", "-x"}, false, kSdlArgumentsUsage},
      {{"-d", "db", "export", "-odl", absent}, true, kSdlArgumentsOk},
      {{"-d", "db", "import", "-odl", absent}, true, kSdlArgumentsNoFile},
  };
  for (const Case& c : cases) {
    ctx().Reset();
    std::string joined;
    for (const std::string& arg : c.args) joined += arg + " ";
    ASSERT_EQ(ParseArgs(c.args), c.parses) << joined;
    // The check value in a row that does not parse is a filler that is not compared.
    if (!c.parses) continue;
    testing::internal::CaptureStderr();
    EXPECT_EQ(sdl_check_arguments(), c.check) << joined;
    const std::string err = testing::internal::GetCapturedStderr();
    // A usage result prints nothing here, just like an accepted line; of the outcomes in this
    // table, the missing file alone writes to stderr.
    EXPECT_EQ(err, c.check == kSdlArgumentsNoFile ? "\nError: File " + absent + " does not exist.\n\n" : "")
        << joined;
  }
}

// A schema file that is there but cannot be read says why, in the check of the command
// line (a directory opens, so it is tested as one) and in the parse driver, whose
// scanner's own handling of a failed read would end the process.
TEST_F(FrontEndTest, AFileThatCannotBeReadSaysWhy) {
  const std::string folder = Path("folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ctx().Reset();
  ASSERT_TRUE(ParseArgs({"parse", "-odl", folder}));
  testing::internal::CaptureStderr();
  EXPECT_EQ(sdl_check_arguments(), kSdlArgumentsNoFile);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nError: File " + folder + " cannot be read: Is a directory.\n\n");

  // The second half sets schema_file itself and calls parse() without the argument check, so the
  // driver has to detect the directory on its own.
  ctx().Reset();
  ctx().schema_file = folder;
  EXPECT_EQ(ctx().parse(), 0);
  EXPECT_STREQ(sdl_message(), "Is a directory");
  // The memory file of a process opens, and reading its first page fails.
  ctx().Reset();
  // Reading starts at offset 0, which stands for address 0 of the process. Nothing is mapped
  // there, so the read gives an input/output error although the open succeeded. This message
  // quotes the file name, while the one for the directory is the bare system text.
  ctx().schema_file = "/proc/self/mem";
  EXPECT_EQ(ctx().parse(), 0);
  EXPECT_STREQ(sdl_message(), "\"/proc/self/mem\" : Input/output error");
}

TEST_F(FrontEndTest, TheDatabaseOptionSplitsUserDatabaseHostAndPort) {
  // The port may be written in hexadecimal: 0x1F is 1 * 16 + 15 = 31. With no user before the
  // database, the user stays unset and no password is asked for.
  ASSERT_TRUE(ParseArgs({"-d", "db@somehost:0x1F", "import", "x.odl"}));
  EXPECT_EQ(ctx().database, "db");
  EXPECT_EQ(ctx().host, "somehost");
  EXPECT_EQ(ctx().port, 31);
  EXPECT_FALSE(ctx().user.has_value());
  EXPECT_EQ(ctx().ask_password, 0);
  // import with the file alone keeps both import flags: the ODL import runs.
  EXPECT_EQ(ctx().import_odl, 1);
  EXPECT_EQ(ctx().import_ddl, 1);
  EXPECT_EQ(sdl_selected_job(), kSdlJobImportOdl);

  ctx().Reset();
  // Only the first colon separates the user, so the rest, db:x, is the database name with its own
  // colon. Naming a user turns the password question on without -p. The user name of 31 characters
  // must come through uncut.
  ASSERT_TRUE(ParseArgs({"-d", std::string(31, 'u') + ":db:x", "-v", "import", "-ddl", "s.sql"}));
  EXPECT_EQ(ctx().user.value_or(""), std::string(31, 'u'));
  EXPECT_EQ(ctx().database, "db:x");
  EXPECT_EQ(ctx().ask_password, 1);
  char node[SYSINFO_NAME_BUF] = "";
  // Without an @host part, the host becomes the name that SysInfoNodeName returns.
  EXPECT_EQ(ctx().host, SysInfoNodeName(node));
  EXPECT_EQ(ctx().import_odl, 0);
  EXPECT_EQ(sdl_selected_job(), kSdlJobImportDdl);
  EXPECT_EQ(ctx().verbose, 1);

  ctx().Reset();
  // Here -v stands on both sides of the command word and verbose ends at 0, whereas the single -v
  // of the import line above gave 1.
  ASSERT_TRUE(ParseArgs({"-v", "parse", "-v", "-odl", "s.odl", "-errfile", "e.txt"}));
  EXPECT_EQ(ctx().verbose, 0);
  EXPECT_EQ(ctx().error_file, "e.txt");
  EXPECT_EQ(sdl_selected_job(), kSdlJobParseOdl);
}

TEST_F(FrontEndTest, UsageTextByteForByte) {
  FILE* out = tmpfile();
  ASSERT_NE(out, nullptr);
  sdl_usage(out, "./kv_sdl");
  // The stream still stands at its end after the writing, so ftell gives the length of the text.
  // It must be asked before rewind, which is also needed because a stream cannot go straight from
  // writing to reading.
  std::string text(static_cast<size_t>(ftell(out)), '\0');
  rewind(out);
  ASSERT_EQ(fread(text.data(), 1, text.size(), out), text.size());
  fclose(out);
  // The program path passed to sdl_usage appears unchanged in the command lines. Blanks count too,
  // such as the one after "Usage:".
  const std::string expected =
      "\n"
      "Usage: \n"
      "  Import: \n"
      "    ./kv_sdl -d [user:]database[@host[:port]] [-p] [-v] import -odl | -ddl <schema file>\n\n"
      "  Export: \n"
      "    ./kv_sdl -d [user:]database[@host[:port]] [-p] [-v] export -odl | -ddl <schema file>\n\n"
      "  Generate Stubs: \n"
      "    ./kv_sdl stubgen -cxx [-n namespace] | -java [-n package] | -eiffel <ODL file>\n\n"
      "  Parse: \n"
      "    ./kv_sdl parse -odl | -ddl <schema file>\n\n"
      "\t-d [user:]database[@host]  : the database to be accessed.\n\n"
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
      "\t                               need password.\n\n"
      "\t-v                         : displays the number of schema elements processed.\n\n"
      "\timport -odl <schema file>  : load the ODL class definitions into the database.\n\n"
      "\timport -ddl <schema file>  : load the SQL DDL script into the database.\n\n"
      "\texport -odl <schema file>  : generate the ODL class definitions from a database schema.\n\n"
      "\texport -ddl <schema file>  : generate the SQL DDL script from a database schema.\n\n"
      "\tstubgen -cxx [-n namespace] <ODL file>\n"
      "\t                           : create C++ files from the ODL class definitions.\n"
      "\t                           : with -n option, the clases are generated in the specified namespace.\n\n"
      "\tstubgen -java [-n package] <ODL file>\n"
      "\t                           : create Java files from the ODL class definitions.\n"
      "\t                           : with -n option, the clases are generated in the specified package.\n\n"
      "\tstubgen -eiffel <ODL file> : create Eiffel files from the ODL class definitions.\n\n"
      "\tparse -odl <schema file>   : parse the ODL class definitions.\n\n"
      "\tparse -ddl <schema file>   : parse the SQL DDL script.\n"
      "\n\n";
  EXPECT_EQ(text, expected);
}

TEST_F(FrontEndTest, SummaryTextCountsEachKindOnce) {
  ctx().schema_file = "s.odl";
  ctx().counts.classes = 2;
  ctx().counts.indexes = 1;
  // Kinds with a count of zero get no line, and a count of 1 takes the singular. The text is
  // allocated with malloc and belongs to the caller, hence the free after each comparison.
  char* text = sdl_summary_text(kSdlJobImportOdl);
  EXPECT_STREQ(text,
               "ODL class definition loading completed.\n2 classes imported\n1 index imported\n"
               "\"s.odl\" has been loaded.\n");
  free(text);
  // The initializer follows the field order of SdlJobCounts, which is not the order of the printed
  // lines. The 3 in second place is the number of indexes, yet it is printed third, after the
  // methods. The job picks the verb, here "exported" and "created".
  ctx().counts = SdlJobCounts{1, 3, 2, 1, 5};
  text = sdl_summary_text(kSdlJobExportDdl);
  EXPECT_STREQ(text,
               "SQL DDL script generation completed.\n1 class exported\n1 method exported\n3 indexes exported\n"
               "2 Entry-Point Dictionaries exported\n5 shared properties exported\n\"s.odl\" has been created.\n");
  free(text);
}

// A process can hand only the low byte of its status to the shell. For example, 0x861801C leaves
// 0x1C, which is 28, and 0x8618044 leaves 0x44, which is 68. None of the eight codes maps to 0,
// not even STS_KVODL_NORMAL, which gives 9. Renumbering a status changes what calling scripts see.
TEST_F(FrontEndTest, StatusesAndTheExitCodesTheShellSees) {
  struct Case {
    KvStatus status;
    uint32_t code;
    int exit_code;
  };
  const Case cases[] = {
      {STS_KVODL_NORMAL, 0x8618009, 9},   {STS_KVODL_ARGERR, 0x8618014, 20},  {STS_KVODL_GENERR, 0x861801C, 28},
      {STS_KVODL_GENODL, 0x8618024, 36},  {STS_KVODL_PARSERR, 0x861802C, 44}, {STS_KVODL_WRITEDB, 0x8618034, 52},
      {STS_KVODL_GENDDL, 0x861803C, 60},  {STS_KVODL_SQLERR, 0x8618044, 68},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.status, c.code);
    EXPECT_EQ(static_cast<int>(c.status & 0xFF), c.exit_code);
  }
  char text[KV_STS_MSG_SIZE];
  // The line is built from the facility name, a severity letter, the short name of the status and
  // its text.
  EXPECT_STREQ(sts_msgl_from_tab(sdl_facility(), text, STS_KVODL_WRITEDB, 0, nullptr),
               "KVODL-F-WRITEDB, Error in writing schema in database");
}

}  // namespace
}  // namespace kvschema_test

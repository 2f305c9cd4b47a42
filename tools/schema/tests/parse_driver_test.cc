// The parse driver over real files: syntax accepted and refused, the outcome and its
// message, diagnostics with their lines, stack exhaustion, and the preprocessor.
#include <sys/stat.h>

#include <string>

#include "live_server.h"
#include "schema_test_support.h"

namespace kvschema_test {
namespace {

using ParseDriverTest = SchemaTest;

// Runs schema texts through the real parse driver and compares the integer outcome, the text of
// sdl_message() and the diagnostics in the error file. The outcome is 0 for a failed parse, 1 for
// a clean one and 2 for one that succeeded with warnings. The context is shared by the whole
// process, so loops over unrelated texts call Reset() before each parse, while the error file
// stays on disk and keeps growing. The second fixture puts an external preprocessor, named by
// KORVANE_CPP, in front of the parser.
TEST_F(ParseDriverTest, WhatTheGrammarAcceptsAndRefuses) {
  struct Case {
    const char* text;
    int result;
  };
  // The pairs differ in one detail, which is what each pair pins down. "5-1" is refused and "5 -
  // 1" accepted, so the blanks around the minus matter; the separator line is accepted alone but
  // refused after an interface; the attribute needs its semicolon even before a closing brace.
  const Case cases[] = {
      {"", 1},
      // A file of header lines alone is an empty schema, also when the separator line ends it.
      {"KV_CLASS_SEPARATOR = \"_\";", 1},
      {"CXX_INCLUDE <a.h>\n# 3 \"x.odl\"\nCXX_INCLUDE \"b.h\"\n", 1},
      {"interface A : persistent {};\nKV_CLASS_SEPARATOR = \"_\";\n", 0},
      {"interface A : persistent {};\nclass B;\n", 0},
      {"#pragma once\ninterface A : persistent {};\n", 0},
      {"interface A : persistent {};\n// no line end", 0},
      {"const Long C = 5-1;\n", 0},
      {"const Long C = 5 - 1;\n", 1},
      // The standard subset parses and leaves no persistent class behind.
      {"module M { interface T : transient { attribute Long x; void f(in Long a) raises (E); }; };\n"
       "typedef Long Id; Struct P { Long a; }; Enum C { red, green }; exception E { Long code; };\n",
       1},
      {"interface A : persistent { attribute Long a; };\n", 1},
      {"interface A : persistent { attribute Long a }\n", 0},
  };
  for (const Case& c : cases) {
    // Several texts define A, and a class defined twice is an error, so each case has to start
    // from an empty context.
    ctx().Reset();
    EXPECT_EQ(Parse(c.text), c.result) << c.text << "\n" << Errors();
  }
  ctx().Reset();
  ASSERT_EQ(Parse("module M { interface T : transient { attribute Long x; }; };\n"), 1);
  // T is parsed but transient, so it must not show up in the class list.
  EXPECT_EQ(ctx().classes.Count(), 0u);
  ctx().Reset();
  ASSERT_EQ(Parse("KV_CLASS_SEPARATOR = \"::\";"), 1);
  // The value "::" differs from the "_" used elsewhere, so the check sees the text's own setting.
  EXPECT_EQ(ctx().class_separator, "::");
}

TEST_F(ParseDriverTest, ASyntaxErrorNamesTheFileTheLineAndTheToken) {
  EXPECT_EQ(Parse("interface A : persistent {\n  attribute Long a;\n  class b;\n};\n"), 0);
  // The line is that of the offending token, the third, and the file is the short odl_file name,
  // not the full path that was opened.
  EXPECT_EQ(Errors(), "\"t.odl\", line 3: Error: parse error near class\n");
  EXPECT_EQ(std::string(sdl_message()), "1 Error(s) detected\nODL class definition parsing failed.\n");
}

TEST_F(ParseDriverTest, LinesAfterALineMarkerCountFromIt) {
  EXPECT_EQ(Parse("interface A : persistent {};\n# 10 \"orig.odl\" 2\n\ninterface B : Q : persistent {};\n"), 0);
  // The checks after the parse report where the file names the element.
  EXPECT_EQ(Errors(),
            "\"orig.odl\", line 11: Error: Persistent class \"B\" inherits from class \"Q\" which is transient or "
            "undefined\n"
            "\"orig.odl\", line 11: Error: class 'Q' is not defined\n");
}

TEST_F(ParseDriverTest, UnterminatedCommentOrStringFailsTheParse) {
  EXPECT_EQ(Parse("interface A : persistent {};\n/* never closed"), 0);
  EXPECT_NE(Errors().find("\"t.odl\", line 2: Error: end of file inside a comment"), std::string::npos) << Errors();
  ctx().Reset();
  EXPECT_EQ(Parse("kv_attribute String s = \"open;\n"), 0);
  EXPECT_NE(Errors().find("end of file inside a string literal"), std::string::npos) << Errors();
}

// Zero bytes in comments and strings are read as any other character, one at a time (a
// run of them inside one token once cost the scanner the square of its length).
TEST_F(ParseDriverTest, RunsOfZeroBytesInCommentsAndStrings) {
  // About a million zero bytes. The count-and-character constructor is needed, because a C string
  // would end at the first zero.
  const std::string zeros(1 << 20, '\0');
  EXPECT_EQ(Parse("// " + zeros + "\n/* " + zeros + " */\ninterface A : persistent { attribute Long a; };\n"), 1)
      << Errors();
  ctx().Reset();
  EXPECT_EQ(Parse("interface A : persistent {};\n/* " + zeros + "\n"), 0);
  EXPECT_NE(Errors().find("\"t.odl\", line 3: Error: end of file inside a comment"), std::string::npos) << Errors();
  ctx().Reset();
  EXPECT_EQ(Parse("kv_attribute String s = \"" + zeros + "\n"), 0);
  EXPECT_NE(Errors().find("end of file inside a string literal"), std::string::npos) << Errors();
  ctx().Reset();
  EXPECT_EQ(Parse("KV_CLASS_SEPARATOR = \"_" + zeros + "\";"), 1) << Errors();
}

TEST_F(ParseDriverTest, DeepNestingExhaustsTheParserStack) {
  std::string text;
  // The modules are never closed, so the text is also incomplete. The message checked below shows
  // that the stack gave out at a module keyword before the end of the text was reached.
  for (int i = 0; i < 6000; ++i) text += "module M {\n";
  EXPECT_EQ(Parse(text), 0);
  // The failure output is cut to 200 characters to keep it readable.
  EXPECT_NE(Errors().find("Error: parser stack overflow near module"), std::string::npos) << Errors().substr(0, 200);
  // Nesting well inside the limit parses.
  ctx().Reset();
  std::string nested;
  for (int i = 0; i < 100; ++i) nested += "module M {\n";
  nested += "typedef Long T;\n";
  for (int i = 0; i < 100; ++i) nested += "};\n";
  EXPECT_EQ(Parse(nested), 1) << Errors();
}

TEST_F(ParseDriverTest, OutcomeAndMessageFollowErrorsWarningsHostAndIgnoreFlag) {
  const std::string warning = "interface Holder (extent holders) : persistent { attribute Long id; };\n";
  // The banner holds the full path of the schema file, which lies in the temporary directory of
  // this test, so it has to be put together at run time.
  const std::string banner =
      "1 Warning(s) detected\nODL loading failed for target `" + Path("t.odl") +
      "'\n*************************************************\n"
      "***                                           ***\n"
      "***    To ignore warnings, use `-i' option    ***\n"
      "***                                           ***\n"
      "*************************************************\n";
  struct Case {
    std::string text;
    const char* host;
    int ignore;
    int result;
    std::string message;
  };
  // Without a host the ignore flag changes nothing: both warning cases give 2. With a host the
  // same warning gives 2 if ignored and 0 with the banner if not. Errors give 0 whatever the flag
  // says. The missing superclass counts as two errors, one for the inheritance and one for the
  // undefined name.
  const Case cases[] = {
      {warning, "", 0, 2, "1 Warning(s) detected\n"},
      {warning, "", 1, 2, "1 Warning(s) detected\n"},
      {warning, "h", 1, 2, "1 Warning(s) detected\n `-i' option used: warnings ignored.\n"},
      {warning, "h", 0, 0, banner},
      {"interface Broken : Missing : persistent { attribute Long x; };\n", "", 0, 0,
       "2 Error(s) detected\nODL class definition parsing failed.\n"},
      {"interface B : Missing (key k) : persistent { attribute Long x; };\n", "h", 1, 0,
       "2 Error(s) , 1 Warning(s) detected\nODL class definition parsing failed.\n"},
  };
  for (const Case& c : cases) {
    ctx().Reset();
    // Host and flag are set after Reset(), so the case does not depend on what Reset() does to
    // them.
    ctx().host = c.host;
    ctx().ignore_warnings = c.ignore;
    EXPECT_EQ(Parse(c.text), c.result) << c.text;
    EXPECT_EQ(std::string(sdl_message()), c.message) << c.text;
  }
  // This can look back at earlier cases because Reset() does not empty the error file: the extent
  // warning comes from the first four cases, the key warning from the last.
  EXPECT_NE(Errors().find("\"t.odl\", line 1: Warning: extent has been specified for persistent class Holder\n"),
            std::string::npos)
      << Errors();
  EXPECT_NE(Errors().find("Warning: key[s] has been specified for persistent class B\n"), std::string::npos);
}

TEST_F(ParseDriverTest, TheErrorFileIsAppendedToAndWithoutOneErrorsGoToStderr) {
  WriteFile(Path("errors"), "earlier run\n");
  EXPECT_EQ(Parse("class\n"), 0);
  EXPECT_EQ(Errors(), "earlier run\n\"t.odl\", line 1: Error: parse error near class\n");
  ctx().Reset();
  // The steps of Parse() are written out here because Parse() would set error_file again, and the
  // point is a parse without one.
  WriteFile(Path("t.odl"), "class\n");
  ctx().schema_file = Path("t.odl");
  ctx().odl_file = "t.odl";
  // The capture has to start before the parse; fetching the text ends it.
  testing::internal::CaptureStderr();
  EXPECT_EQ(ctx().parse(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\"t.odl\", line 1: Error: parse error near class\n");
}

TEST_F(ParseDriverTest, AMissingSchemaFileFailsWithTheSystemText) {
  ctx().schema_file = Path("absent.odl");
  EXPECT_EQ(ctx().parse(), 0);
  EXPECT_EQ(std::string(sdl_message()), "No such file or directory");
  ctx().schema_file.clear();
  // An empty file name is not treated like a file that cannot be opened: the outcome is 1.
  EXPECT_EQ(ctx().parse(), 1);
}

// Adds a private TMPDIR inside the test directory, so that a temporary file left behind by a parse
// can be found by looking for an entry there.
class PreprocessorTest : public ParseDriverTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because it creates the directory that Path() builds on.
    ParseDriverTest::SetUp();
    std::filesystem::create_directory(Path("tmp"));
    env_.Set("TMPDIR", Path("tmp"));
  }
  // An executable script at `name`.
  std::string Script(const std::string& name, const std::string& body) {
    WriteFile(Path(name), "#!/bin/sh\n" + body);
    // A file written through a stream has no execute permission, and without it the script could
    // not be started.
    chmod(Path(name).c_str(), 0700);
    return Path(name);
  }
  bool TempDirEmpty() { return std::filesystem::is_empty(Path("tmp")); }

  kvtest::ScopedEnvironment env_;
};

TEST_F(PreprocessorTest, AFailingPreprocessorStopsTheParseAndLeavesNoTemporaryFile) {
  const std::string failing = Script("fails", "exit 3\n");
  // The shell kills itself, so the program ends by a signal and has no exit status of its own.
  const std::string killed = Script("killed", "kill -KILL $$\n");
  // Three ways to fail: a nonzero exit, death by a signal and a program that does not exist. The
  // same message is expected for all three.
  for (const std::string& program : {failing, killed, Path("absent-program")}) {
    env_.Set("KORVANE_CPP", program);
    EXPECT_EQ(Parse("interface A : persistent {};\n"), 0) << program;
    EXPECT_EQ(std::string(sdl_message()), "\"" + Path("t.odl") +
                                              "\" : Unable to preprocess the ODL file\nCheck KORVANE_CPP environment "
                                              "variable (KORVANE_CPP=" + program + ")");
    EXPECT_TRUE(TempDirEmpty()) << program;
  }
}

TEST_F(PreprocessorTest, TheSchemaPathReachesTheProgramAsOneArgumentWithoutAShell) {
  // Writes each argument on a line of its own, then the file itself.
  env_.Set("KORVANE_CPP", Script("pass", "printf '%s\\n' \"$@\" > '" + Path("argv") + "'\ncat \"$1\"\n"));
  // A shell would split this name at the blank and the semicolon and run the two substitutions.
  // Passed as a plain argument, it stays one file name.
  const std::string name = "a b;$(touch pwned)`touch pwned2`.odl";
  EXPECT_EQ(Parse("interface A : persistent {};\n", name), 1) << Errors();
  // The script's printf repeats its format for each argument, so a second argument would add a
  // second line here.
  EXPECT_EQ(ReadFile(Path("argv")), Path(name) + "\n");
  EXPECT_FALSE(std::filesystem::exists(Path("pwned")));
  EXPECT_FALSE(std::filesystem::exists("pwned2"));
  // The class can only come from the script's standard output, which shows that this output was
  // parsed.
  EXPECT_NE(Class("A"), nullptr);
  EXPECT_TRUE(TempDirEmpty());
}

TEST_F(PreprocessorTest, GnuCppOutputParsesAndErrorsNameTheSourceLine) {
  if (system("cpp --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no cpp on this machine";
  env_.Set("KORVANE_CPP", "cpp");
  EXPECT_EQ(Parse("#define NUMBER Long\n// a comment\ninterface A : persistent {\n  attribute NUMBER a;\n"
                  "  class b;\n};\n"),
            0);
  EXPECT_EQ(Errors(), "\"" + Path("t.odl") + "\", line 5: Error: parse error near class\n");
  ctx().Reset();
  EXPECT_EQ(Parse(ReadFile(std::string(KVODL_EXAMPLES_DIR) + "/library.odl")), 1) << Errors();
  EXPECT_EQ(ctx().classes.Count(), 4u);
  EXPECT_TRUE(TempDirEmpty());
}

}  // namespace
}  // namespace kvschema_test

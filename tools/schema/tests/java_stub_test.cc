// The Java stub generator: the files of the sample schema, the tokenizer of the merge, and
// the merge of existing files with its failures and restores.
#include "java_stub_generator.h"

#include "java_patcher.h"
#include "stub_test_support.h"

namespace kvschema_test {
namespace {

// Generates Java classes from small schemas and compares the files and the stderr text with what
// is expected. A test parses a schema into the shared context, runs JavaStubGenerator and reads
// the files back. If a class file with content is already there, the generator merges: the
// previous text ends up in a .java.old file while the new one is written, and a failed merge puts
// it back. Most merge tests therefore run the generator, edit its output and run it again. The
// tokenizer test drives JavaPatcher directly on two temporary files.
const std::vector<std::string> kSampleFiles = {"Party.java", "Organisation.java", "Person.java", "Document.java"};

constexpr const char kItemSchema[] = "interface Item : persistent { attribute Long code; };\n";
// The expected text holds the package com.one in two places, so it fits only runs with that
// package.
constexpr const char kWarning[] =
    "WARNING: Since you used the -p option to specify a package, you must\n"
    "         specify the package (or a list of packages, separated by commas,\n"
    "         colons, or semicolons) with KORVANE_STUBPATH. You may do this either\n"
    "         in the source code:\n"
    "           System.setProperty(\"KORVANE_STUBPATH\",\"com.one\");\n"
    "         or at runtime:\n"
    "           java -DKORVANE_STUBPATH=com.one com.MyCompany.MyProject.MyProgram ... \n\n";

class JavaStubTest : public StubTest {
 protected:
  // The variable is set again before each test because the warning test removes it. Without it,
  // runs with a package would add the warning to the stderr text that other tests compare.
  void SetUp() override {
    StubTest::SetUp();
    setenv("KVODL_QUIET", "1", 1);
  }

  // Parses `schema` and runs the generator with `package`; the generator's result.
  int GenerateWith(const std::string& schema, const std::string& package, std::string* err = nullptr) {
    // Reset drops the schema of the previous run, and the package is assigned on each call, so an
    // empty one also replaces an earlier one. The parse is checked with EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    ctx().Reset();
    EXPECT_EQ(ParseHere(schema), 1) << Errors();
    ctx().stub_namespace = package;
    return Generate<JavaStubGenerator>(err);
  }

  // Changes the first occurrence only. When the text is missing, ASSERT leaves just this helper:
  // the test is marked as failed but goes on with the text unedited.
  static void Replace(std::string* text, const std::string& from, const std::string& to) {
    const size_t at = text->find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text->replace(at, from.size(), to);
  }
};

TEST_F(JavaStubTest, SampleSchemaGivesTheGoldenFiles) {
  // ParseHere is called directly because GenerateWith has no parameter for the schema file name.
  ASSERT_EQ(ParseHere(SampleSchema(), "library.odl"), 1) << Errors();
  ASSERT_EQ(Generate<JavaStubGenerator>(), 1);
  ExpectGolden("java", kSampleFiles);
}

TEST_F(JavaStubTest, SampleSchemaInAPackageGivesTheGoldenFiles) {
  ASSERT_EQ(ParseHere(SampleSchema(), "library.odl"), 1) << Errors();
  ctx().stub_namespace = "com.example.library";
  ASSERT_EQ(Generate<JavaStubGenerator>(), 1);
  ExpectGolden("java_package", kSampleFiles);
}

TEST_F(JavaStubTest, ThePackageWarningUnlessQuiet) {
  std::string err;
  ASSERT_EQ(GenerateWith(kItemSchema, "com.one", &err), 1);
  EXPECT_EQ(err, "");
  unsetenv("KVODL_QUIET");
  // Removing the file makes the next run write a new one instead of merging.
  std::filesystem::remove("Item.java");
  ASSERT_EQ(GenerateWith(kItemSchema, "com.one", &err), 1);
  EXPECT_EQ(err, kWarning);
  // Even with the quiet variable gone, a run without a package gives no warning.
  ASSERT_EQ(GenerateWith(kItemSchema, "", &err), 1);
  EXPECT_EQ(err, "");
}

TEST_F(JavaStubTest, TokenizerCopiesWhiteSpaceAndComments) {
  // Inside a block comment "//" runs to the line end, so the first "*/" does not close it.
  const std::string input = "/* head\n * // a */ still comment\n */ package\t// note\na.b_c ; x*/y /**/{\n" +
                            std::string(520, 'w') + "\n/";
  FILE* old_file = tmpfile();
  FILE* new_file = tmpfile();
  ASSERT_NE(old_file, nullptr);
  ASSERT_NE(new_file, nullptr);
  fputs(input.c_str(), old_file);
  rewind(old_file);
  JavaPatcher patcher(old_file, new_file);
  struct Step {
    bool copy;
    const char* token;
    int line;  // after the token
  };
  const Step steps[] = {
      {true, "package", 3}, {false, "a.b_c", 4}, {true, ";", 4}, {true, "x", 4},
      {true, "y", 4},       {true, "{", 4},
  };
  std::string token;
  for (const Step& step : steps) {
    ASSERT_TRUE(patcher.NextToken(step.copy, &token));
    EXPECT_EQ(token, step.token);
    EXPECT_EQ(patcher.line(), step.line) << step.token;
  }
  // A word stops at 512 characters; the rest is the next token.
  ASSERT_TRUE(patcher.NextToken(true, &token));
  EXPECT_EQ(token, std::string(512, 'w'));
  ASSERT_TRUE(patcher.NextToken(true, &token));
  // 520 characters less the 512 of the first token leave 8.
  EXPECT_EQ(token, std::string(8, 'w'));
  // A slash that starts no comment is a token of its own, even as the last character of the input.
  ASSERT_TRUE(patcher.NextToken(true, &token));
  EXPECT_EQ(token, "/");
  EXPECT_FALSE(patcher.NextToken(true, &token));
  // What was copied: everything before each token read with copy, nothing of the tokens.
  std::string copied(static_cast<size_t>(ftell(new_file)), '\0');
  rewind(new_file);
  ASSERT_EQ(fread(copied.data(), 1, copied.size(), new_file), copied.size());
  EXPECT_EQ(copied, "/* head\n * // a */ still comment\n */   */ /**/\n\n");
  fclose(old_file);
  fclose(new_file);
}

TEST_F(JavaStubTest, MergeRewritesThePackageAndTheGeneratedSectionOnly) {
  ASSERT_EQ(GenerateWith(kItemSchema, "com.one"), 1);
  std::string edited = ReadFile("Item.java");
  Replace(&edited, "package com.one;", "/* lead */ package /* inside */ com.one ; // after");
  Replace(&edited, "public class Item extends", "import java.util.List;\n\npublic class Item extends");
  Replace(&edited, "    // END of kv_odl generated code\n",
          "    // END of kv_odl generated code\n    public int userMethod() { return 1; }\n");
  std::string with_junk = edited;
  // The junk sits between the BEGIN and END markers, so it must vanish and the cache ID comment
  // must return. That is why the expected text is built from edited, not from with_junk, while
  // userMethod after the END marker has to survive.
  Replace(&with_junk, "    /** Class <code>Item</code> cache ID */", "    junk inside the section\n");
  struct Case {
    const char* package;
    std::string expected_head;  // the edited package line becomes this
  };
  // Without a package, the words and the semicolon go but the text before each token stays. The
  // three blanks after the inner comment are the one before com.one, the one before the semicolon
  // and the one before the last comment.
  const Case cases[] = {
      // Another package: only the statement changes; comments before and after it stay.
      {"com.two", "/* lead */ package com.two; // after"},
      // No package: the statement goes, the comments inside it stay.
      {"", "/* lead */  /* inside */   // after"},
  };
  for (const Case& c : cases) {
    // Each case starts again from the com.one file, as the case before has rewritten it.
    WriteFile("Item.java", with_junk);
    std::string err;
    ASSERT_EQ(GenerateWith(kItemSchema, c.package, &err), 1) << err;
    std::string expected = edited;
    Replace(&expected, "/* lead */ package /* inside */ com.one ; // after", c.expected_head);
    EXPECT_EQ(MaskDates(ReadFile("Item.java")), MaskDates(expected)) << c.package;
    EXPECT_EQ(ReadFile("Item.java.old"), with_junk) << c.package;
  }
  // A file without a package statement gets one before its first token.
  std::string plain = edited;
  Replace(&plain, "/* lead */ package /* inside */ com.one ; // after", "");
  WriteFile("Item.java", plain);
  ASSERT_EQ(GenerateWith(kItemSchema, "com.three"), 1);
  std::string expected = plain;
  // The first token here is import, so the new statement goes after the leading comments and is
  // followed by an empty line.
  Replace(&expected, "import java.util.List;", "package com.three;\n\nimport java.util.List;");
  EXPECT_EQ(MaskDates(ReadFile("Item.java")), MaskDates(expected));
}

TEST_F(JavaStubTest, MergeReplacesTheSuperclass) {
  ASSERT_EQ(GenerateWith("interface Base : persistent {}; interface Item : Base : persistent {};\n", ""), 1);
  ASSERT_NE(ReadFile("Item.java").find("public class Item extends Base {\n"), std::string::npos);
  std::string err;
  // Item.java from the first run is still there, so this run has to change the extends clause of
  // an existing file. The first superclass listed wins, and KvThing is written with its
  // com.korvane.reflect prefix although the schema declares it too. The second superclass causes a
  // warning, not a failure.
  ASSERT_EQ(GenerateWith("interface KvThing : persistent {}; interface Other : persistent {};\n"
                         "interface Item : KvThing, Other : persistent {};\n",
                         "", &err),
            1);
  EXPECT_NE(ReadFile("Item.java").find("public class Item extends com.korvane.reflect.KvThing {\n"), std::string::npos);
  EXPECT_EQ(err,
            "WARNING: Class \"Item\" has more than one superclasses, will use only first superclass 'KvThing' "
            "polymorphism will not work as expected !\n");
}

TEST_F(JavaStubTest, FailedMergesRestoreThePreviousFile) {
  struct Case {
    const char* name;
    std::string from, to;  // the edit of the generated file
    std::string message;
  };
  const Case cases[] = {
      {"brace before extends", "public class Item extends com.korvane.reflect.KvObject {",
       "public class Item {\n    // extends nothing",
       "error: file Item.java.old: line 19: Invalid java input file, unexpected '{'\n"},
      {"BEGIN twice", "    // END of kv_odl generated code\n",
       "    // END of kv_odl generated code\n    // BEGIN kv_odl generated code\n",
       "error: file Item.java.old: The marker for the generation of accessors by kv_odl is specified twice\n"},
      {"no END", "    // END of kv_odl generated code\n", "",
       "error: file Item.java.old: The marker for the end of the generation of the accessors was not found\n"},
      {"no BEGIN", "    // BEGIN kv_odl generated code\n", "",
       "error: file Item.java.old: The marker for the generation of accessors by kv_odl was not found\n"},
      {"package without a name", "// Note", "package ;\n// Note",
       "error: file Item.java.old: line 8: Expecting identifier after 'package' keyword\n"},
      {"package without its semicolon", "// Note", "package a.b\n// Note",
       "error: file Item.java.old: line 20: Expecting ';'\n"},
  };
  for (const Case& c : cases) {
    // The previous case leaves its damaged file behind; without the removal the next run would try
    // to merge it and fail.
    std::filesystem::remove("Item.java");
    ASSERT_EQ(GenerateWith(kItemSchema, ""), 1) << c.name;
    std::string text = ReadFile("Item.java");
    Replace(&text, c.from, c.to);
    WriteFile("Item.java", text);
    std::string err;
    EXPECT_EQ(GenerateWith(kItemSchema, "", &err), 0) << c.name;
    EXPECT_EQ(err, c.message) << c.name;
    // After the failure the edited text is back under its own name and no .old copy remains, so
    // the user loses nothing and can correct the file and run again.
    EXPECT_EQ(ReadFile("Item.java"), text) << c.name;
    EXPECT_FALSE(Exists("Item.java.old")) << c.name;
  }
  // A file with nothing but comments has no extends declaration.
  WriteFile("Item.java", "// only a comment\n");
  std::string err;
  EXPECT_EQ(GenerateWith(kItemSchema, "", &err), 0);
  EXPECT_EQ(err, "error: file Item.java.old: Invalid java input file, no extends declaration\n");
  EXPECT_EQ(ReadFile("Item.java"), "// only a comment\n");
}

TEST_F(JavaStubTest, AnEmptyFileCountsAsAbsent) {
  // Were the empty file merged, the run would fail for want of an extends declaration, as it does
  // for a file with only a comment. Instead a complete class is written and no .old file is made.
  WriteFile("Item.java", "");
  ASSERT_EQ(GenerateWith(kItemSchema, ""), 1);
  EXPECT_FALSE(Exists("Item.java.old"));
  EXPECT_NE(ReadFile("Item.java").find("public class Item extends com.korvane.reflect.KvObject {"), std::string::npos);
}

TEST_F(JavaStubTest, AFileThatCannotBeWrittenFailsTheRunButNotTheOtherClasses) {
  // A link to a directory that does not exist: the file is absent and cannot be created.
  std::filesystem::create_symlink("missing/A.java", "A.java");
  std::string err;
  // The result is 0 because one class failed, but the loop over the classes goes on, so B still
  // gets its file.
  EXPECT_EQ(GenerateWith("interface A : persistent {}; interface B : persistent {};\n", "", &err), 0);
  EXPECT_EQ(err, "error: unable to open A.java in write mode\n");
  EXPECT_TRUE(Exists("B.java"));
}

TEST_F(JavaStubTest, OnlyClassesTheFileDefinesGetFiles) {
  ASSERT_EQ(ParseHere(kItemSchema), 1) << Errors();
  // Ghost is added to the context between parsing and generating, so it is a class that the schema
  // text does not define. GenerateWith cannot be used, since it does both steps in one call.
  ctx().Make<SchemaClass>("Ghost", false);
  ASSERT_EQ(Generate<JavaStubGenerator>(), 1);
  EXPECT_TRUE(Exists("Item.java"));
  EXPECT_FALSE(Exists("Ghost.java"));
}

}  // namespace
}  // namespace kvschema_test
